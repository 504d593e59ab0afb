// The String sort: a value is the symbol of its text. "+" concatenates any number of strings;
// "replace" replaces every non-overlapping occurrence, the leftmost first.
#include "ast/utf8.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

InternedSymbol StringSort::name() const {
  static const InternedSymbol n("String");
  return n;
}

Literal StringSort::literal_of(Value v) const { return Literal::string(string_of(v)); }

Value string_value(InternedSymbol s) { return Value{s.id()}; }

InternedSymbol string_of(Value v) {
  // Symbol ids are 32 bits wide and start at 1. The test must precede the narrowing cast, or the
  // word 0x100000001 would pass as id 1.
  if (v.bits == 0 || v.bits > 0xFFFFFFFFu) engine_stop("called `Option::unwrap()` on a `None` value");
  return InternedSymbol::from_id(static_cast<uint32_t>(v.bits));
}

namespace {

// With no arguments the loop adds nothing and the result is the symbol of the empty text.
std::optional<Value> string_concat(std::span<const Value> a) {
  std::string out;
  for (Value v : a) out += string_of(v).text();
  return string_value(InternedSymbol(out));
}

std::optional<Value> string_replace(std::span<const Value> a) {
  std::string_view s = string_of(a[0]).text();
  std::string_view p = string_of(a[1]).text();
  std::string_view r = string_of(a[2]).text();
  std::string out;
  // find would match an empty pattern at pos without moving forward and loop forever, so this case
  // is separate: "ab" with "-" gives "-a-b-".
  if (p.empty()) {
    // r at every character boundary of s, both ends included.
    out += r;
    for (std::size_t i = 0; i < s.size();) {
      // Steps by whole characters, so r never lands inside a multi-byte sequence.
      std::size_t len = utf8_char_length(s, i);
      out += s.substr(i, len);
      out += r;
      i += len;
    }
    return string_value(InternedSymbol(out));
  }
  // pos is the start of the text not yet copied. Replacing "aa" by "b" in "aaa" matches at 0,
  // moves pos to 2, finds no more and appends the tail "a", giving "ba".
  std::size_t pos = 0;
  bool found = false;
  for (;;) {
    std::size_t at = s.find(p, pos);
    if (at == std::string_view::npos) break;
    found = true;
    out += s.substr(pos, at - pos);
    out += r;
    pos = at + p.size();
  }
  if (!found) return a[0];
  out += s.substr(pos);
  return string_value(InternedSymbol(out));
}

}  // namespace

void StringSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  register_primitive(env, std::make_shared<UniformPrimitive>(InternedSymbol("+"), std::nullopt, self, nullptr,
                                                             string_concat));
  // The 4 is three strings plus the result, which is what makes reading a[0] to a[2] valid.
  register_primitive(env,
                     std::make_shared<UniformPrimitive>(InternedSymbol("replace"), 4, self, nullptr, string_replace));
}

}  // namespace talvoro::egraph
