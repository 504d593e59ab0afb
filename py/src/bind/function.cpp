#include "bind/function.hpp"

#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "kernel/fatal.hpp"

namespace talvoro::bind {

namespace {

[[noreturn]] void bad_description(const Signature& sig, std::string_view why) {
  fatal(fmt::format("binding description of {}{}{}: {}", sig.owner ? sig.owner : "", sig.owner ? "." : "",
                    sig.name ? sig.name : "<unnamed>", why));
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits the text between the parentheses of a signature line at the commas that are not
// inside brackets or quotes (defaults such as "(1, 2)" or "','" stay whole).
std::vector<std::string_view> split_params(std::string_view inner) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(inner.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(inner.substr(start));
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

}  // namespace

const detail::ParamTable& prepare(Signature& sig) {
  if (sig.table != nullptr) return *sig.table;
  if (sig.name == nullptr || sig.doc == nullptr) bad_description(sig, "name and documentation are required");
  const std::string_view doc(sig.doc);
  const std::string_view name(sig.name);
  // The interpreter takes "name(...)\n--\n\n" as the text signature; anything else would leave
  // the function without one, silently.
  if (doc.substr(0, name.size()) != name || doc.size() <= name.size() || doc[name.size()] != '(')
    bad_description(sig, "the documentation must begin with the signature line \"name(...)\"");
  const std::size_t close = doc.find(")\n--\n\n");
  if (close == std::string_view::npos || doc.find('\n') != close + 1)
    bad_description(sig, "the signature line must end with \")\" followed by a line \"--\" and an empty line");

  // One per callable, kept for the process: its function object may be called at any time.
  static auto* tables = new std::deque<detail::ParamTable>();
  detail::ParamTable* table = &tables->emplace_back();
  table->display = sig.owner != nullptr ? fmt::format("{}.{}()", sig.owner, sig.name) : fmt::format("{}()", sig.name);
  bool keyword_only = false;
  bool seen_default = false;
  std::size_t index = 0;
  for (std::string_view p : split_params(doc.substr(name.size() + 1, close - name.size() - 1))) {
    if (p.empty()) bad_description(sig, "empty parameter in the signature line");
    if (p.front() == '$') {
      if (index != 0 || table->count != 0) bad_description(sig, "the receiver must come first");
      ++index;
      continue;
    }
    ++index;
    if (p == "*") {
      if (keyword_only) bad_description(sig, "two '*' markers");
      keyword_only = true;
      continue;
    }
    if (p == "/" || p.front() == '*') bad_description(sig, "positional-only parameters, *args and **kwargs are not supported");
    const std::size_t eq = p.find('=');
    const std::string_view pname = trim(p.substr(0, eq));
    const bool required = eq == std::string_view::npos;
    if (!is_identifier(pname)) bad_description(sig, fmt::format("bad parameter name '{}'", pname));
    if (table->count == kMaxParams) bad_description(sig, "too many parameters");
    for (const std::string& other : table->cnames)
      if (other == pname) bad_description(sig, fmt::format("parameter '{}' appears twice", pname));
    if (!keyword_only) {
      if (required && seen_default)
        bad_description(sig, "a required positional parameter follows one with a default");
      seen_default = seen_default || !required;
      ++table->positional;
      if (required) ++table->required_positional;
    }
    table->required[table->count] = required;
    table->cnames.emplace_back(pname);
    PyObject* interned = PyUnicode_InternFromString(table->cnames.back().c_str());
    if (interned == nullptr) fatal("could not create a parameter name: " + pending_exception_text());
    table->names[table->count] = interned;
    ++table->count;
  }
  if (keyword_only && table->positional == table->count)
    bad_description(sig, "'*' must be followed by a keyword-only parameter");
  sig.table = table;
  return *table;
}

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
  for (std::size_t i = 0; i < t.positional; ++i)
    if (t.required[i] && slots[i] == nullptr) missing.push_back(&t.cnames[i]);
  const char* kind = "positional";
  if (missing.empty()) {
    kind = "keyword";
    for (std::size_t i = t.positional; i < t.count; ++i)
      if (t.required[i] && slots[i] == nullptr) missing.push_back(&t.cnames[i]);
  }
  if (missing.empty()) return true;
  raise_fmt_type_error(fmt::format("{} missing {} required {} {}: {}", t.display, missing.size(), kind,
                                   missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)));
  return false;
}

bool report_too_many(const detail::ParamTable& t, Py_ssize_t nargs) {
  const char* verb = nargs == 1 ? "was" : "were";
  if (t.required_positional == t.positional)
    raise_fmt_type_error(fmt::format("{} takes {} positional arguments but {} {} given", t.display, t.positional, nargs, verb));
  else
    raise_fmt_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given", t.display,
                                     t.required_positional, t.positional, nargs, verb));
  return false;
}

}  // namespace

namespace {

// The checks before the keywords: no parameters at all, or too many positional arguments.
bool check_positional(const detail::ParamTable& t, Py_ssize_t nargs, bool has_keywords) {
  if (t.count == 0) {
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
  if (static_cast<std::size_t>(nargs) > t.positional) return report_too_many(t, nargs);
  return true;
}

bool assign_keyword(const detail::ParamTable& t, PyObject* key, PyObject* value, PyObject** slots) {
  std::size_t j = 0;
  // Keyword names from call sites are interned, so identity nearly always decides.
  while (j < t.count && t.names[j] != key) ++j;
  if (j == t.count) {
    j = 0;
    while (j < t.count && PyUnicode_Compare(t.names[j], key) != 0) ++j;
    if (PyErr_Occurred()) return false;
  }
  if (j == t.count) {
    PyRef text = PyRef::steal(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", t.display.c_str(), key));
    if (text) PyErr_SetObject(PyExc_TypeError, text.get());
    return false;
  }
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
    if (!check_positional(t, nargs, nkw > 0)) return false;
    for (std::size_t i = 0; i < t.count; ++i) slots[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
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
  const bool has_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
  try {
    if (!check_positional(t, nargs, has_keywords)) return false;
    for (std::size_t i = 0; i < t.count; ++i)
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
  prepare(*fn.sig);
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module.get()));
  if (!module_name) return {};
  return PyRef::steal(PyCMethod_New(&fn.def, module.get(), module_name.get(), nullptr));
}

}  // namespace talvoro::bind
