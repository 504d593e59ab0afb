// Monomial orders of the Groebner machinery and the parsing of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro {

enum class MonomialOrder : std::uint8_t { Lex = 0, GrLex = 1, GrevLex = 2 };

// The order named, after full Unicode lower-casing, exactly "lex", "grlex", "grevlex" or
// "degrevlex"; none for any other text (blanks included). Callers substitute their own default.
std::optional<MonomialOrder> parse_monomial_order(std::string_view name);

}  // namespace talvoro
