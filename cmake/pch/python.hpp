// Precompiled for the bindings: the interpreter's headers first (they must precede the standard
// library's, and are included with Py_ssize_t lengths as everywhere in the bindings), then the
// common external headers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "common.hpp"
