// Start-up of the module `talvoro`: what populate_module adds, and how.
//
// populate_module runs the registration order (registration.cpp), one step after the other;
// the first step that fails ends the start-up with its Python error. Every name reaches the
// module through add_to_module, which also appends it to `__all__`, so `__all__` lists the
// names in the order in which they were added.
#pragma once

#include <cstdint>
#include <span>

#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// Appends `name` (a str) to the module's `__all__` (creating the list when the module has
// none) and binds `object` to it. False with the Python error pending on failure; a failure
// to append to `__all__` is the fatal assertion "could not append __name__ to __all__".
bool add_to_module(Borrowed module, Borrowed name, PyRef object);
bool add_to_module(Borrowed module, const char* name, PyRef object);

// One step of the registration order.
struct RegistrationStep {
  enum class Kind : std::uint8_t {
    Action,          // run(module) for its effect; its result is not examined
    Registration,    // run(module) adds its own names; false ends the start-up
    Function,        // a module function, added under its __name__
    Class,           // object() gives the class, added under `name`
    ExceptionClass,  // object() gives the class, added under its __name__ without "Py"
    BoolConstant,    // `name` bound to bool(value)
    IntConstant,     // `name` bound to int(value)
  };
  Kind kind;
  const char* name = nullptr;
  bind::Function* function = nullptr;
  PyRef (*object)() = nullptr;
  bool (*run)(Borrowed module) = nullptr;
  std::uint32_t value = 0;
};

// The steps in the order in which populate_module runs them.
std::span<const RegistrationStep> registration_order();

bool populate_module(Borrowed module);

// The module functions of the start-up itself.
extern bind::Function py_version_def;
extern bind::Function py_build_features_def;

}  // namespace talvoro::py
