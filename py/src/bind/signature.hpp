// The static description of a callable and the compile-time reading of its signature line.
//
// A description is a constexpr Signature: the Python name, the documentation beginning with
// the signature line ("name(params)\n--\n\n...", the line CPython derives __text_signature__
// from) and, for methods, the owning class. parse_signature reads the parameters from that
// line: names in order, "=..." marks a parameter with a default, a bare "*" starts the
// keyword-only ones, a leading "$self"/"$cls"/"$module" is the receiver. Positional-only
// parameters and *args / **kwargs are not supported.
//
// The bindings evaluate it only in constant expressions (bind/function.hpp), so a malformed
// line stops the build: the evaluation reaches a call of signature_line_error, and the
// compiler points at the call, whose argument says what is wrong.
//
// Name<N> carries a parameter name as a template argument, so that `args.get<"prec">(out)`
// names the parameter it reads and the name is looked up in the line when the binding is
// compiled.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace talvoro::bind {

inline constexpr std::size_t kMaxParams = 32;

struct Signature {
  const char* name = nullptr;   // the Python name
  const char* doc = nullptr;    // "name(params)\n--\n\ndocumentation"
  const char* owner = nullptr;  // the class name for methods, shown in argument errors
};

template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&s)[N]) {  // NOLINT: made from a string literal on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

struct Param {
  std::string_view name;  // a view into the documentation literal
  bool required = false;  // no default
};

struct ParamList {
  std::array<Param, kMaxParams> params{};
  std::size_t count = 0;                // parameters, receiver excluded
  std::size_t positional = 0;           // parameters that may be given by position
  std::size_t required_positional = 0;  // leading positional parameters without default

  // The index of the parameter `name`, or `count` when there is none.
  constexpr std::size_t index_of(std::string_view name) const {
    std::size_t i = 0;
    while (i < count && params[i].name != name) ++i;
    return i;
  }
};

namespace detail {

// Never defined and not constexpr: reaching a call in a constant evaluation is the compile
// error that reports a malformed description.
void signature_line_error(const char* why);

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view cstr(const char* s) { return s == nullptr ? std::string_view() : std::string_view(s); }

}  // namespace detail

// The parameters of the description's signature line. Commas inside brackets or quotes do
// not split (defaults such as "(1, 2)" or "','" stay whole).
constexpr ParamList parse_signature(const Signature& sig) {
  using detail::signature_line_error;
  const std::string_view name = detail::cstr(sig.name);
  const std::string_view doc = detail::cstr(sig.doc);
  if (name.empty() || doc.empty()) signature_line_error("name and documentation are required");
  // The interpreter takes "name(...)\n--\n\n" as the text signature; anything else would leave
  // the function without one, silently.
  if (doc.substr(0, name.size()) != name || doc.size() <= name.size() || doc[name.size()] != '(')
    signature_line_error("the documentation must begin with the signature line \"name(...)\"");
  const std::size_t close = doc.find(")\n--\n\n");
  if (close == std::string_view::npos || doc.find('\n') != close + 1)
    signature_line_error("the signature line must end with \")\" followed by a line \"--\" and an empty line");

  ParamList out;
  bool keyword_only = false;
  bool seen_default = false;
  bool seen_any = false;
  auto take = [&](std::string_view p) {
    if (p.empty()) signature_line_error("empty parameter in the signature line");
    if (p.front() == '$') {
      if (seen_any) signature_line_error("the receiver must come first");
      seen_any = true;
      return;
    }
    seen_any = true;
    if (p == "*") {
      if (keyword_only) signature_line_error("two '*' markers");
      keyword_only = true;
      return;
    }
    if (p == "/" || p.front() == '*')
      signature_line_error("positional-only parameters, *args and **kwargs are not supported");
    const std::size_t eq = p.find('=');
    const std::string_view pname = detail::trim(p.substr(0, eq));
    const bool required = eq == std::string_view::npos;
    if (!detail::is_identifier(pname)) signature_line_error("bad parameter name");
    if (out.count == kMaxParams) signature_line_error("too many parameters");
    if (out.index_of(pname) != out.count) signature_line_error("a parameter name appears twice");
    if (!keyword_only) {
      if (required && seen_default) signature_line_error("a required positional parameter follows one with a default");
      seen_default = seen_default || !required;
      ++out.positional;
      if (required) ++out.required_positional;
    }
    out.params[out.count++] = Param{pname, required};
  };

  const std::string_view inner = doc.substr(name.size() + 1, close - name.size() - 1);
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  bool any_comma = false;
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
      take(detail::trim(inner.substr(start, i - start)));
      start = i + 1;
      any_comma = true;
    }
  }
  const std::string_view last = detail::trim(inner.substr(start));
  if (!last.empty() || any_comma) take(last);
  if (keyword_only && out.positional == out.count)
    signature_line_error("'*' must be followed by a keyword-only parameter");
  return out;
}

}  // namespace talvoro::bind
