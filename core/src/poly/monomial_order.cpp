#include "poly/monomial_order.hpp"

#include <string>

namespace talvoro {

std::optional<MonomialOrder> parse_monomial_order(std::string_view name) {
  // Every accepted name is ASCII, and the only non-ASCII character whose lower-case form is
  // ASCII (U+212A KELVIN SIGN, lower-cased to "k") gives a letter none of the names has; so
  // a name with a non-ASCII character never matches, and ASCII lower-casing decides the rest.
  std::string lower;
  lower.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  if (lower == "lex") return MonomialOrder::Lex;
  if (lower == "grlex") return MonomialOrder::GrLex;
  if (lower == "grevlex" || lower == "degrevlex") return MonomialOrder::GrevLex;
  return std::nullopt;
}

}  // namespace talvoro
