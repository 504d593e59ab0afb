// Functions and methods: one static description per callable, and the argument parser.
//
// A binding is written as
//
//   constexpr bind::Signature kSymbolSig{
//       .name = "symbol",
//       .doc = "symbol($self, name, domain=None, commutative=None)\n--\n\nCreates ...",
//       .owner = "ExprPool"};                        // omitted for module functions
//   bind::PyRef py_symbol(bind::Borrowed self, const bind::Args<kSymbolSig>& args) {
//     std::string_view name;
//     if (!args.get<"name">(name)) return {};         // TypeError "argument 'name': ..."
//     std::optional<bool> commutative;
//     if (!args.get<"commutative">(commutative)) return {};
//     ...
//   }
//   bind::Function py_symbol_def = bind::make_function<kSymbolSig, py_symbol>();
//
// Arguments are read by the names of the signature line (bind/signature.hpp), never by
// position. A name that the line does not have, a malformed line, or a body registered with
// another description than the one its Args names, is a compile error; so reordering or
// renaming the parameters of a line cannot silently bind a body to the wrong argument.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/guard.hpp"
#include "bind/ref.hpp"
#include "bind/signature.hpp"

namespace talvoro::bind {

namespace detail {

// The parameters of S, read from its signature line when the binding is compiled.
template <const Signature& S>
inline constexpr ParamList kParams = parse_signature(S);

// The run-time side of one callable: its display name and interned parameter names, made
// once and kept for the process (the function object may be called at any time).
struct ParamTable {
  const ParamList* params = nullptr;
  std::string display;                        // "name()" or "Owner.name()"
  std::array<PyObject*, kMaxParams> names{};  // interned str
  std::array<std::string, kMaxParams> cnames;
};

// Builds the table (the names' interning failing is a fatal assertion).
const ParamTable& make_table(const Signature& sig, const ParamList& params);

template <const Signature& S>
const ParamTable& table() {
  static const ParamTable& t = make_table(S, kParams<S>);
  return t;
}

}  // namespace detail

// The call this thread is serving: its receiver and parsed argument slots, for conversions that
// need to see the rest of the call (a Python number read as an expression is made in the pool of
// the call's other expressions). Objects such a conversion makes are kept alive in the frame for
// the length of the call, so that borrowed views of them stay valid. A call that re-enters the
// module (a callback calling a binding) stacks a new frame and restores the outer one after it.
struct CallFrame {
  PyObject* self = nullptr;
  PyObject* const* slots = nullptr;
  std::size_t count = 0;
  std::string_view param;  // the parameter being extracted (Args::get), empty otherwise
  std::vector<PyRef> keep;
  CallFrame* outer = nullptr;
};

// The innermost frame of this thread, or null outside any call.
CallFrame* current_call() noexcept;

class CallScope {
 public:
  CallScope(PyObject* self, PyObject* const* slots, std::size_t count) noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallFrame frame_;
};

// The parsed arguments of one call of the callable described by S. Slots hold borrowed
// references (the call's own) or null for a parameter that was not given.
template <const Signature& S>
class Args {
  static constexpr const ParamList& kList = detail::kParams<S>;

  template <Name N>
  static consteval std::size_t index() {
    constexpr std::size_t i = kList.index_of(N.view());
    static_assert(i < kList.count, "the binding's signature line has no parameter of this name");
    return i;
  }

 public:
  explicit Args(PyObject* const* slots) noexcept : slots_(slots) {}

  // The argument as given, or a null handle when it was not given.
  template <Name N>
  Borrowed given() const noexcept {
    return Borrowed(slots_[index<N>()]);
  }
  // Given and not None.
  template <Name N>
  bool has() const noexcept {
    PyObject* p = slots_[index<N>()];
    return p != nullptr && p != Py_None;
  }

  // Extracts the parameter N into `out`. A parameter with a default that was not given leaves
  // `out` as it is. On failure a TypeError is prefixed with "argument '{name}': " and false
  // is returned with the exception pending.
  template <Name N, class T>
  bool get(T& out) const {
    constexpr std::size_t i = index<N>();
    if constexpr (!kList.params[i].required)
      if (slots_[i] == nullptr) return true;
    if (CallFrame* frame = current_call()) frame->param = kList.params[i].name;
    if (FromPy<T>::extract(Borrowed(slots_[i]), out)) return true;
    prefix_argument_error(N.text);
    return false;
  }
  // The same into an optional: absent or None leaves `out` empty.
  template <Name N, class T>
  bool get(std::optional<T>& out) const {
    out.reset();
    if (!has<N>()) return true;
    T value{};
    if (!get<N>(value)) return false;
    out.emplace(std::move(value));
    return true;
  }

  // Prefixes the pending TypeError with "argument '{name}': ", for conversions made by hand.
  template <Name N>
  static void prefix_error() noexcept {
    (void)index<N>();
    prefix_argument_error(N.text);
  }

  // f(name, value) for every given argument, in the order of the signature line.
  template <class F>
  void for_each_given(F&& f) const {
    for (std::size_t i = 0; i < kList.count; ++i)
      if (slots_[i] != nullptr) f(kList.params[i].name, Borrowed(slots_[i]));
  }

 private:
  PyObject* const* slots_;
};

// Fills slots[0 .. count) from a vectorcall; false with the TypeError pending.
bool parse_arguments(const detail::ParamTable& table, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** slots) noexcept;
// The same from a tuple of positional arguments and a dict of keyword arguments (either may be
// null), as constructors (tp_new) receive them.
bool parse_arguments(const detail::ParamTable& table, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept;

template <const Signature& S>
using Body = PyRef (*)(Borrowed self, const Args<S>& args);

namespace detail {
template <const Signature& S>
using Slots = std::array<PyObject*, (kParams<S>.count > 0 ? kParams<S>.count : 1)>;
}  // namespace detail

template <const Signature& S, Body<S> F>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyRef {
    const detail::ParamTable& table = detail::table<S>();
    detail::Slots<S> slots;
    if (!parse_arguments(table, args, nargs, kwnames, slots.data())) return {};
    CallScope scope(self, slots.data(), detail::kParams<S>.count);
    return F(Borrowed(self), Args<S>(slots.data()));
  });
}

// A callable ready to become a module function or a method of a class.
struct Function {
  const detail::ParamTable& (*prepare)();  // makes the run-time table (once)
  PyMethodDef def;
};

// `flags` adds METH_STATIC or METH_CLASS for static and class methods.
template <const Signature& S, Body<S> F>
Function make_function(int flags = 0) {
  using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  Fast entry = &fastcall_entry<S, F>;
  return Function{&detail::table<S>,
                  PyMethodDef{S.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
                              METH_FASTCALL | METH_KEYWORDS | flags, S.doc}};
}

// Constructors. The description names the class and gives its constructor's signature:
//   constexpr bind::Signature kExprPoolNewSig{.name = "ExprPool", .doc = "ExprPool()\n--\n\n"};
// which is also the class docstring (ClassSpec::doc), so that the class shows the text signature
// and argument errors read "ExprPool() takes no arguments (1 given)". The body receives the class
// being instantiated. Put {Py_tp_new, make_constructor<S, F>()} among the class's slots.
template <const Signature& S>
using ConstructorBody = PyRef (*)(PyTypeObject* type, const Args<S>& args);

template <const Signature& S, ConstructorBody<S> F>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyRef {
    const detail::ParamTable& table = detail::table<S>();
    detail::Slots<S> slots;
    if (!parse_arguments(table, args, kwargs, slots.data())) return {};
    CallScope scope(nullptr, slots.data(), detail::kParams<S>.count);
    return F(type, Args<S>(slots.data()));
  });
}

template <const Signature& S, ConstructorBody<S> F>
void* make_constructor() {
  using New = PyObject* (*)(PyTypeObject*, PyObject*, PyObject*);
  New entry = &constructor_entry<S, F>;
  return reinterpret_cast<void*>(entry);
}

// A built-in function object for `fn` bound to `module` (its __self__ is the module and its
// __module__ the module's __name__).
PyRef new_module_function(Function& fn, Borrowed module);

}  // namespace talvoro::bind
