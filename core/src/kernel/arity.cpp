/*
 * Holds the accepted argument counts of the known functions and turns a wrong count into an error
 * with readable text. arity_error looks the name up through known_function_arity and copies the
 * limits into an ArityError, whose message method later words them. A name that is not in the
 * table produces no error here.
 */
#include "kernel/arity.hpp"

#include <array>

namespace talvoro {

namespace {

// One table row; both limits are inclusive.
struct ArityEntry {
  std::string_view name;
  std::size_t min;
  std::size_t max;  // kUnbounded: no maximum
};

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// The array size is deduced from the rows, so adding one needs no count changed. Names are
// case-sensitive and should stay unique, since the scan stops at the first match.
constexpr std::array kArityTable = {
    ArityEntry{"EllipticE", 1, 2},  ArityEntry{"EllipticF", 2, 2},  ArityEntry{"EllipticPi", 3, 3},
    ArityEntry{"atan2", 2, 2},      ArityEntry{"min", 2, kUnbounded}, ArityEntry{"max", 2, kUnbounded},
    ArityEntry{"ln", 1, 1},         ArityEntry{"re", 1, 1},         ArityEntry{"im", 1, 1},
    ArityEntry{"Ei", 1, 1},         ArityEntry{"li", 1, 1},         ArityEntry{"Si", 1, 1},
    ArityEntry{"Ci", 1, 1},         ArityEntry{"sin", 1, 1},        ArityEntry{"cos", 1, 1},
    ArityEntry{"tan", 1, 1},        ArityEntry{"exp", 1, 1},        ArityEntry{"log", 1, 1},
    ArityEntry{"abs", 1, 1},        ArityEntry{"arg", 1, 1},        ArityEntry{"erf", 1, 1},
    ArityEntry{"Shi", 1, 1},        ArityEntry{"Chi", 1, 1},        ArityEntry{"sinh", 1, 1},
    ArityEntry{"cosh", 1, 1},       ArityEntry{"tanh", 1, 1},       ArityEntry{"asin", 1, 1},
    ArityEntry{"acos", 1, 1},       ArityEntry{"atan", 1, 1},       ArityEntry{"sqrt", 1, 1},
    ArityEntry{"sign", 1, 1},       ArityEntry{"ceil", 1, 1},       ArityEntry{"erfc", 1, 1},
    ArityEntry{"asinh", 1, 1},      ArityEntry{"acosh", 1, 1},      ArityEntry{"atanh", 1, 1},
    ArityEntry{"floor", 1, 1},      ArityEntry{"round", 1, 1},      ArityEntry{"gamma", 1, 1},
    ArityEntry{"dilog", 1, 1},      ArityEntry{"digamma", 1, 1},    ArityEntry{"trigamma", 1, 1},
    ArityEntry{"fresnels", 1, 1},   ArityEntry{"fresnelc", 1, 1},   ArityEntry{"heaviside", 1, 1},
    ArityEntry{"conjugate", 1, 1},  ArityEntry{"lambert_w", 1, 1},  ArityEntry{"bessel_j0", 1, 1},
    ArityEntry{"bessel_j1", 1, 1},  ArityEntry{"EllipticK", 1, 1},  ArityEntry{"diracdelta", 1, 1},
};

}  // namespace

std::optional<ArityRange> known_function_arity(std::string_view name) {
  // Fifty-one short names: a linear scan comparing lengths first is as fast as a hash lookup.
  for (const ArityEntry& e : kArityTable) {
    if (e.name == name) {
      // The sentinel stays private to the table: callers see an empty max when there is no upper
      // limit, as for "min".
      return ArityRange{e.min, e.max == kUnbounded ? std::nullopt : std::optional<std::size_t>(e.max)};
    }
  }
  return std::nullopt;
}

std::optional<ArityError> arity_error(std::string_view name, std::size_t count) {
  const std::optional<ArityRange> range = known_function_arity(name);
  // An unknown name and an accepted count both return nullopt, so a caller that must tell them
  // apart has to ask known_function_arity.
  if (!range || range->accepts(count)) return std::nullopt;
  return ArityError{std::string(name), count, range->min, range->max};
}

// Picks the wording by the shape of the range: "min takes at least 2 arguments, got 1", "sin takes
// 1 argument, got 2", "EllipticE takes 1 or 2 arguments, got 3".
std::string ArityError::message() const {
  std::string out = name;
  out += " takes ";
  // Tested first because the later branches dereference max.
  if (!max) {
    out += "at least ";
    out += std::to_string(min);
  } else if (*max == min) {
    out += std::to_string(min);
  } else if (*max == min + 1) {
    out += std::to_string(min);
    out += " or ";
    out += std::to_string(*max);
  } else {
    out += std::to_string(min);
    out += " to ";
    out += std::to_string(*max);
  }
  // Singular for exactly one argument; an empty max compares unequal to 1, so an open range takes
  // the plural.
  out += (min == 1 && max == std::optional<std::size_t>(1)) ? " argument" : " arguments";
  out += ", got ";
  out += std::to_string(given);
  return out;
}

}  // namespace talvoro
