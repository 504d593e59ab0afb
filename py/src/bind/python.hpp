// The one way binding code includes the CPython headers: lengths in the C API are Py_ssize_t.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
