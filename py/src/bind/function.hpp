// Functions and methods: one static description per callable, and the argument parser.
//
// A binding is written as
//
//   constinit bind::Signature kSymbolSig{
//       .name = "symbol",
//       .doc = "symbol($self, name, domain=None, commutative=None)\n--\n\nCreates ...",
//       .owner = "ExprPool"};                        // omitted for module functions
//   bind::PyRef py_symbol(bind::Borrowed self, const bind::Args& args) {
//     std::string_view name;
//     if (!args.get(0, name)) return {};            // TypeError "argument 'name': ..."
//     std::optional<bool> commutative;
//     if (!args.get_optional(2, commutative)) return {};
//     ...
//   }
//   bind::Function py_symbol_def = bind::make_function<kSymbolSig, py_symbol>();
//
// The parameters are read from the signature line of `doc` (the line CPython derives
// __text_signature__ from): names in order, "=..." marks an optional parameter, a bare "*"
// starts the keyword-only ones, a leading "$self"/"$cls"/"$module" is the receiver. The
// description is checked once, when the function object or class is created; a malformed one
// is a fatal assertion, so a mistake shows at import. Positional-only parameters and *args /
// **kwargs are not supported.
//
// Every callable uses METH_FASTCALL | METH_KEYWORDS. The parser fills one borrowed slot per
// parameter (null when not given) on the stack and allocates nothing unless it raises. Its
// TypeErrors are the interpreter's usual ones, written with the callable "name()" or
// "Owner.name()":
//   "{} takes no arguments ({} given)", "{} takes no keyword arguments"   (no parameters)
//   "{} takes {} positional arguments but {} {} given"
//   "{} takes from {} to {} positional arguments but {} {} given"
//   "{} got an unexpected keyword argument '{}'"
//   "{} got multiple values for argument '{}'"
//   "{} missing {} required positional|keyword argument(s): 'a', 'b', and 'c'"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/guard.hpp"
#include "bind/ref.hpp"

namespace talvoro::bind {

inline constexpr std::size_t kMaxParams = 32;

namespace detail {
// The parsed form of a signature line, built once per callable and kept for the process.
struct ParamTable {
  std::string display;                       // "name()" or "Owner.name()"
  std::size_t count = 0;                     // parameters, receiver excluded
  std::size_t positional = 0;                // parameters that may be given by position
  std::size_t required_positional = 0;       // leading positional parameters without default
  std::array<PyObject*, kMaxParams> names{}; // interned str, owned by the table
  std::array<bool, kMaxParams> required{};
  std::vector<std::string> cnames;
};
}  // namespace detail

struct Signature {
  const char* name = nullptr;   // the Python name
  const char* doc = nullptr;    // "name(params)\n--\n\ndocumentation"
  const char* owner = nullptr;  // the class name for methods, shown in argument errors
  detail::ParamTable* table = nullptr;  // filled by prepare()
};

// Parses and checks the description (once); a malformed one is a fatal assertion.
const detail::ParamTable& prepare(Signature& sig);

// The parsed arguments of one call. Slots hold borrowed references (the call's own) or null.
class Args {
 public:
  Args(const detail::ParamTable& table, PyObject* const* slots) noexcept : table_(&table), slots_(slots) {}

  std::size_t size() const noexcept { return table_->count; }
  // The argument as given, or a null handle when it was not given.
  Borrowed operator[](std::size_t i) const noexcept { return Borrowed(slots_[i]); }
  // Given and not None.
  bool has(std::size_t i) const noexcept { return slots_[i] != nullptr && slots_[i] != Py_None; }
  const char* name(std::size_t i) const noexcept { return table_->cnames[i].c_str(); }

  // Extracts parameter i (which must have been given: a required parameter, or one tested
  // with has()). On failure a TypeError is prefixed with "argument '{name}': " and false
  // is returned with the exception pending.
  template <class T>
  bool get(std::size_t i, T& out) const {
    if (FromPy<T>::extract(Borrowed(slots_[i]), out)) return true;
    prefix_argument_error(name(i));
    return false;
  }
  // The same for an optional parameter: absent or None leaves `out` empty.
  template <class T>
  bool get_optional(std::size_t i, std::optional<T>& out) const {
    out.reset();
    if (!has(i)) return true;
    T value{};
    if (!get(i, value)) return false;
    out.emplace(std::move(value));
    return true;
  }

 private:
  const detail::ParamTable* table_;
  PyObject* const* slots_;
};

// Fills slots[0 .. table.count) from a vectorcall; false with the TypeError pending.
bool parse_arguments(const detail::ParamTable& table, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** slots) noexcept;
// The same from a tuple of positional arguments and a dict of keyword arguments (either may be
// null), as constructors (tp_new) receive them.
bool parse_arguments(const detail::ParamTable& table, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept;

using Body = PyRef (*)(Borrowed self, const Args& args);

template <Signature& S, Body F>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyRef {
    const detail::ParamTable& table = S.table != nullptr ? *S.table : prepare(S);
    std::array<PyObject*, kMaxParams> slots;
    if (!parse_arguments(table, args, nargs, kwnames, slots.data())) return {};
    return F(Borrowed(self), Args(table, slots.data()));
  });
}

// A callable ready to become a module function or a method of a class.
struct Function {
  Signature* sig;
  PyMethodDef def;
};

// `flags` adds METH_STATIC or METH_CLASS for static and class methods.
template <Signature& S, Body F>
Function make_function(int flags = 0) {
  using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  Fast entry = &fastcall_entry<S, F>;
  return Function{&S, PyMethodDef{S.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
                                  METH_FASTCALL | METH_KEYWORDS | flags, S.doc}};
}

// Constructors. The description names the class and gives its constructor's signature:
//   constinit bind::Signature kExprPoolNewSig{.name = "ExprPool", .doc = "ExprPool()\n--\n\n"};
// which is also the class docstring (ClassSpec::doc), so that the class shows the text signature
// and argument errors read "ExprPool() takes no arguments (1 given)". The body receives the class
// being instantiated. Put {Py_tp_new, make_constructor<S, F>()} among the class's slots.
using ConstructorBody = PyRef (*)(PyTypeObject* type, const Args& args);

template <Signature& S, ConstructorBody F>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyRef {
    const detail::ParamTable& table = S.table != nullptr ? *S.table : prepare(S);
    std::array<PyObject*, kMaxParams> slots;
    if (!parse_arguments(table, args, kwargs, slots.data())) return {};
    return F(type, Args(table, slots.data()));
  });
}

template <Signature& S, ConstructorBody F>
void* make_constructor() {
  using New = PyObject* (*)(PyTypeObject*, PyObject*, PyObject*);
  New entry = &constructor_entry<S, F>;
  return reinterpret_cast<void*>(entry);
}

// A built-in function object for `fn` bound to `module` (its __self__ is the module and its
// __module__ the module's __name__).
PyRef new_module_function(Function& fn, Borrowed module);

}  // namespace talvoro::bind
