// The inside of an Fps, shared by the series operations and the expression bridge.
#pragma once

#include <optional>
#include <vector>

#include "series/fps.hpp"

namespace talvoro {

namespace fps_detail {

// The coefficients computed so far and a single-thread reader/writer state: 0 free, k > 0
// read by k readers, -1 written.
struct Memo {
  std::vector<BigRat> values;
  mutable int access = 0;
};

// What an expression series reports beside its coefficients.
struct Status {
  std::optional<FpsError> first_failure;
};

}  // namespace fps_detail

struct Fps::Rule {
  CoeffRule fn;
};

}  // namespace talvoro
