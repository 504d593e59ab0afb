/*
 * Parses call arguments into one borrowed slot per parameter and keeps the per-thread stack of
 * running calls. Both parsers, one for vectorcalls and one for a constructor's tuple and dict,
 * follow the same order: limit the positional count, fill the slots, place the keywords, then look
 * for missing required parameters. The first failure ends the parse with its exception pending.
 * The parameter tables they read are built ahead of the parse and never freed.
 */
#include "bind/function.hpp"

#include <deque>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kernel/fatal.hpp"

namespace talvoro::bind {

namespace detail {

const ParamTable& make_table(const Signature& sig, const ParamList& params) {
  // One per callable, kept for the process: its function object may be called at any time.
  static auto* tables = new std::deque<ParamTable>();
  // A deque does not move its elements when it grows at the end, so references handed out earlier
  // stay valid.
  ParamTable& table = tables->emplace_back();
  table.params = &params;
  table.display = sig.owner != nullptr ? fmt::format("{}.{}()", sig.owner, sig.name) : fmt::format("{}()", sig.name);
  for (std::size_t i = 0; i < params.count; ++i) {
    table.cnames[i] = std::string(params.params[i].name);
    PyObject* interned = PyUnicode_InternFromString(table.cnames[i].c_str());
    if (interned == nullptr) fatal("could not create a parameter name: " + pending_exception_text());
    // The table keeps this reference for good, so assign_keyword can compare names by address.
    table.names[i] = interned;
  }
  return table;
}

}  // namespace detail

namespace {

thread_local CallFrame* t_current_call = nullptr;

}  // namespace

CallFrame* current_call() noexcept { return t_current_call; }

CallScope::CallScope(PyObject* self, PyObject* const* slots, std::size_t count) noexcept {
  frame_.self = self;
  frame_.slots = slots;
  frame_.count = count;
  frame_.outer = t_current_call;
  // Frames are members of scopes and must be undone in reverse order, since the destructor simply
  // puts `outer` back.
  t_current_call = &frame_;
}

// The kept objects are released here, with the interpreter lock still held by the call.
CallScope::~CallScope() { t_current_call = frame_.outer; }

namespace {

PyRef raise_fmt_type_error(const std::string& text) { return raise_type_error(text); }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's way of listing missing names.
std::string quoted_list(const std::vector<const std::string*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += " ";
      if (i + 1 == names.size()) out += "and ";
    }
    out += "'" + *names[i] + "'";
  }
  return out;
}

bool report_missing(const detail::ParamTable& t, PyObject** slots) {
  std::vector<const std::string*> missing;
  // Keyword-only parameters are examined only when no positional one is missing, so one error
  // never mixes the two kinds.
  for (std::size_t i = 0; i < t.params->positional; ++i)
    if (t.params->params[i].required && slots[i] == nullptr) missing.push_back(&t.cnames[i]);
  const char* kind = "positional";
  if (missing.empty()) {
    kind = "keyword";
    for (std::size_t i = t.params->positional; i < t.params->count; ++i)
      if (t.params->params[i].required && slots[i] == nullptr) missing.push_back(&t.cnames[i]);
  }
  if (missing.empty()) return true;
  raise_fmt_type_error(fmt::format("{} missing {} required {} {}: {}", t.display, missing.size(), kind,
                                   missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)));
  return false;
}

bool report_too_many(const detail::ParamTable& t, Py_ssize_t nargs) {
  const char* verb = nargs == 1 ? "was" : "were";
  // With 1 required of 3 positional parameters, a call passing 4 reads "takes from 1 to 3
  // positional arguments but 4 were given"; when the two counts agree there is no range to show.
  if (t.params->required_positional == t.params->positional)
    raise_fmt_type_error(fmt::format("{} takes {} positional arguments but {} {} given", t.display, t.params->positional, nargs, verb));
  else
    raise_fmt_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given", t.display,
                                     t.params->required_positional, t.params->positional, nargs, verb));
  return false;
}

}  // namespace

namespace {

// The checks before the keywords: no parameters at all, or too many positional arguments.
bool check_positional(const detail::ParamTable& t, Py_ssize_t nargs, bool has_keywords) {
  if (t.params->count == 0) {
    if (nargs > 0) {
      raise_fmt_type_error(fmt::format("{} takes no arguments ({} given)", t.display, nargs));
      return false;
    }
    if (has_keywords) {
      raise_fmt_type_error(fmt::format("{} takes no keyword arguments", t.display));
      return false;
    }
    return true;
  }
  if (static_cast<std::size_t>(nargs) > t.params->positional) return report_too_many(t, nargs);
  return true;
}

bool assign_keyword(const detail::ParamTable& t, PyObject* key, PyObject* value, PyObject** slots) {
  std::size_t j = 0;
  // Keyword names from call sites are interned, so identity nearly always decides.
  while (j < t.params->count && t.names[j] != key) ++j;
  // A name built at run time may be an equal but different object, so a second pass compares the
  // text.
  if (j == t.params->count) {
    j = 0;
    while (j < t.params->count && PyUnicode_Compare(t.names[j], key) != 0) ++j;
    // PyUnicode_Compare returns -1 both for "less" and for failure, so the loop runs on and the
    // error is checked here, before `j` is used.
    if (PyErr_Occurred()) return false;
  }
  if (j == t.params->count) {
    PyRef text = PyRef::steal(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", t.display.c_str(), key));
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
    return false;
  }
  // Filled by a positional argument or an earlier keyword: with parameters (a, b), the call f(1,
  // a=2) finds slot 0 taken.
  if (slots[j] != nullptr) {
    raise_fmt_type_error(fmt::format("{} got multiple values for argument '{}'", t.display, t.cnames[j]));
    return false;
  }
  slots[j] = value;
  return true;
}

}  // namespace

bool parse_arguments(const detail::ParamTable& t, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** slots) noexcept {
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  try {
    // Has to come before the fill, where surplus positional arguments would land in keyword-only
    // slots or be dropped silently.
    if (!check_positional(t, nargs, nkw > 0)) return false;
    // The entry functions pass an uninitialised array, so slots without an argument are set to
    // null here.
    for (std::size_t i = 0; i < t.params->count; ++i) slots[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    // Keyword values follow the positional ones in `args`: for f(1, b=2), nargs is 1 and kwnames
    // is ("b",), so k = 0 reads args[1], which is 2.
    for (Py_ssize_t k = 0; k < nkw; ++k)
      if (!assign_keyword(t, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots)) return false;
    return report_missing(t, slots);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

bool parse_arguments(const detail::ParamTable& t, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept {
  const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  // An empty dict counts as no keywords, so a callable without parameters accepts it.
  const bool has_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
  try {
    if (!check_positional(t, nargs, has_keywords)) return false;
    for (std::size_t i = 0; i < t.params->count; ++i)
      slots[i] = i < static_cast<std::size_t>(nargs) ? PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)) : nullptr;
    if (has_keywords) {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      // The call's dict holds the values for as long as the call runs.
      while (PyDict_Next(kwargs, &pos, &key, &value))
        if (!assign_keyword(t, key, value, slots)) return false;
    }
    return report_missing(t, slots);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

PyRef new_module_function(Function& fn, Borrowed module) {
  // Builds the table now, so that a failure to make it shows here rather than in the first call.
  fn.prepare();
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module.get()));
  if (!module_name) return {};
  // The function object keeps a pointer to `fn.def`, not a copy, so `fn` must outlive it.
  return PyRef::steal(PyCMethod_New(&fn.def, module.get(), module_name.get(), nullptr));
}

}  // namespace talvoro::bind
