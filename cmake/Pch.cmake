# Precompiled headers: each library and test program parses the external headers that nearly all
# of its translation units include (the standard library, fmt, Abseil, GMP, MPFR, FLINT, and the
# interpreter's or GoogleTest's headers where they are used) once, into a precompiled header,
# instead of once per translation unit. The headers are listed in cmake/pch/; sources keep their
# own includes, so -DTALVORO_PCH=OFF builds the same code.
option(TALVORO_PCH "Precompile the external headers of each library and test program" ON)

# talvoro_precompile(<target> <header>): <header> is a file of cmake/pch/.
function(talvoro_precompile target header)
  if(TALVORO_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  endif()
endfunction()
