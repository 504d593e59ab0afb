// The entry point of the extension module and its start-up.
#include "module.hpp"

#include <atomic>
#include <cstring>

#include "ball/arb_probe.hpp"
#include "bind/error.hpp"
#include "bind/guard.hpp"
#include "budget_functions.hpp"
#include "calculus.hpp"
#include "kernel/fatal.hpp"
#include "simplify_functions.hpp"
#include "sum/sum_bindings.hpp"
#include "validated/bounds.hpp"

#ifndef TALVORO_CORE_VERSION
#error "TALVORO_CORE_VERSION must be defined by the build"
#endif
#if !defined(TALVORO_HAS_EGRAPH) || !defined(TALVORO_HAS_GROEBNER) || !defined(TALVORO_HAS_JIT) || \
    !defined(TALVORO_HAS_PARALLEL) || !defined(TALVORO_HAS_THETA)
#error "the facility flags must be defined by the build (py/CMakeLists.txt)"
#endif

namespace talvoro::py {

namespace {

// Single-phase initialisation without per-module state: everything the module keeps lives in
// process-wide cells, so the module object itself is created once and reused.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "talvoro",  // m_name; the interpreter qualifies it as the package's submodule
    "",         // m_doc
    0,          // m_size
    nullptr,    // m_methods: populate_module adds every function
    nullptr, nullptr, nullptr, nullptr,
};

// The module API version the module is created with: the stable ABI's.
constexpr int kModuleApiVersion = 3;

// The interpreter that first initialised the module; -1 until one has. The module's cells
// (classes, exception classes, the module itself) belong to that interpreter's objects, so
// no other interpreter may use them.
std::atomic<std::int64_t> g_interpreter_id{-1};

// The module object after the first successful start-up, kept for the process.
PyObject* g_module = nullptr;

PyRef module_object() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  const std::int64_t id = PyInterpreterState_GetID(interp);
  if (id == -1) return {};
  std::int64_t expected = -1;
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id)
    return bind::raise_error(PyExc_ImportError,
                             "talvoro does not support sub-interpreters: it can be imported in one interpreter per "
                             "process only");
  if (g_module != nullptr) return PyRef::from_borrowed(g_module);
  install_core_hooks();
  PyRef module = PyRef::steal(PyModule_Create2(&g_module_def, kModuleApiVersion));
  if (!module) return {};
  install_calculus_hooks();
  install_validated_hooks();
  install_summation_hooks();
  if (!populate_module(module)) return {};  // the half-filled module is released here
  g_module = PyRef(module).release();
  return module;
}

constexpr bind::Signature kVersionSig{
    .name = "version",
    .doc = "version()\n--\n\nReturns the talvoro-core version string.",
};

constexpr bind::Signature kBuildFeaturesSig{
    .name = "_build_features",
    .doc = "_build_features()\n--\n\n"
           "Reports which optional facilities are compiled into this module, as a dict from feature name to "
           "bool: the e-graph simplifier, Groebner bases, the native code generator and its just-in-time layer "
           "(\"asmjit\", \"asmjit_jit\"), parallel execution, the ball arithmetic backend (\"arb_backend\", "
           "probed on first use) and Riemann theta functions. Names that are False are facilities this build "
           "does not have.",
};

PyRef py_version(Borrowed, const bind::Args<kVersionSig>&) { return bind::new_str(TALVORO_CORE_VERSION); }

PyRef py_build_features(Borrowed, const bind::Args<kBuildFeaturesSig>&) {
  const bool arb = arb_backend_available();
  // A facility is True only when its code is compiled into the module (the build's flags).
  // The native code generator of the compiler is asmjit; "jit", "llvm_jit" and "cuda" name
  // facilities no build of this module has.
  const struct {
    const char* key;
    bool value;
  } features[] = {
      {"egraph", TALVORO_HAS_EGRAPH != 0},
      {"groebner", TALVORO_HAS_GROEBNER != 0},
      {"jit", false},
      {"asmjit", TALVORO_HAS_JIT != 0},
      {"llvm_jit", false},
      {"asmjit_jit", TALVORO_HAS_JIT != 0},
      {"parallel", TALVORO_HAS_PARALLEL != 0},
      {"cuda", false},
      {"arb_backend", arb},
      {"riemann_theta", TALVORO_HAS_THETA != 0},
  };
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& f : features)
    if (PyDict_SetItemString(dict.get(), f.key, f.value ? Py_True : Py_False) < 0) return {};
  return dict;
}

bool add_step(Borrowed module, const RegistrationStep& step) {
  using Kind = RegistrationStep::Kind;
  switch (step.kind) {
    case Kind::Action:
      step.run(module);
      return true;
    case Kind::Registration:
      return step.run(module);
    case Kind::Function: {
      PyRef fn = bind::new_module_function(*step.function, module);
      if (!fn) return false;
      PyRef name = PyRef::steal(PyObject_GetAttrString(fn.get(), "__name__"));
      if (!name) return false;
      if (!PyUnicode_Check(name.get())) {
        bind::raise_type_error("a module function's __name__ must be a str");
        return false;
      }
      return add_to_module(module, name, std::move(fn));
    }
    case Kind::Class: {
      PyRef cls = step.object();
      return cls && add_to_module(module, step.name, std::move(cls));
    }
    case Kind::ExceptionClass: {
      PyRef cls = step.object();
      if (!cls) return false;
      const char* full = reinterpret_cast<PyTypeObject*>(cls.get())->tp_name;  // "talvoro.PyPoolError"
      const char* short_name = std::strrchr(full, '.');
      short_name = short_name != nullptr ? short_name + 1 : full;
      if (std::strncmp(short_name, "Py", 2) == 0) short_name += 2;
      return add_to_module(module, short_name, std::move(cls));
    }
    case Kind::BoolConstant:
      return add_to_module(module, step.name, bind::new_bool(step.value != 0));
    case Kind::IntConstant: {
      PyRef value = bind::new_uint(step.value);
      if (!value) {
        PyErr_Clear();
        fatal("could not create the int object of a module constant");
      }
      return add_to_module(module, step.name, std::move(value));
    }
  }
  return true;
}

}  // namespace

bind::Function py_version_def = bind::make_function<kVersionSig, py_version>();
bind::Function py_build_features_def = bind::make_function<kBuildFeaturesSig, py_build_features>();

bool populate_module(Borrowed module) {
  for (const RegistrationStep& step : registration_order())
    if (!add_step(module, step)) return false;
  return add_checkpoint_stretch_probe(module) && add_allocation_fault_injection(module);
}

}  // namespace talvoro::py

PyMODINIT_FUNC PyInit_talvoro() {
  return talvoro::bind::guarded([] { return talvoro::py::module_object(); });
}
