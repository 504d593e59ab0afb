// Compiled functions from Python: `compile_expr`, `jit_is_available`, the classes `CompiledFn`
// (single-point calls and the four batch methods) and `CompileCache`, and the conversion of
// compilation errors.
//
// Compiling and single-point calls keep the interpreter lock. The list batch `call_batch_raw`
// keeps it too; `call_batch_raw_par` and both buffer methods release it while the core
// evaluates. The buffer methods read C-contiguous float64 inputs and write a C-contiguous
// output in place, holding the buffers for the whole call; they copy only where the result
// would change otherwise (an input overlapping the output at another offset, an output that is
// not C-contiguous).
#pragma once

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "jit/native.hpp"

namespace talvoro::py {

extern bind::Function py_compile_expr_def;
extern bind::Function py_jit_is_available_def;

bind::PyRef compiled_fn_class();
bind::PyRef compile_cache_class();

// A compilation error as a Python exception: the unbound-symbols note parked by the failed
// compilation becomes JitError E-JIT-005 with its message and remediation; any other error a
// RuntimeError carrying the error's text. Takes the interpreter lock for its duration.
bind::PyRef jit_error_to_pyerr(const JitError& err);

}  // namespace talvoro::py
