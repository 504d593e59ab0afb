// The container kinds (presorts) of the built-in type information, with the primitive names
// each reserves.
#pragma once

#include <span>

#include "typeinfo.hpp"

namespace talvoro::egraph {

struct PresortEntry {
  const char* name;
  PresortConstructor constructor;
  std::span<const char* const> reserved;
};

// "Map", "Set", "Vec", "UnstableFn" and "MultiSet", in this order.
std::span<const PresortEntry> builtin_presorts();

}  // namespace talvoro::egraph
