// The text of a free-group word under generator names.
//
// A word is its letters, signed and 1-based: +k is generator k, -k its inverse. The text is
// the word's runs of equal consecutive letters joined by "*": a run of one positive letter is
// the generator's name, any other run "name^e" with the signed run length ("a^2", "b^-1"); a
// letter beyond the names is named "x" and its number; the empty word is "1".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace talvoro {

std::string monomial_display(std::span<const std::int32_t> letters, std::span<const std::string> names);

}  // namespace talvoro
