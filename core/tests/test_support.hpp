// Small helpers that several test files share.
#pragma once

#include <vector>

#include "kernel/number.hpp"
#include "primitive/primitive.hpp"
#include "validated/bounds.hpp"

namespace talvoro::test_support {

inline BigRat q(long n, long d = 1) { return BigRat::from_i64(n, d); }

// Rows of big integers from rows of machine integers.
inline std::vector<std::vector<BigInt>> Z(std::vector<std::vector<long>> r) {
  std::vector<std::vector<BigInt>> out;
  for (auto& row : r) {
    out.emplace_back();
    for (long v : row) out.back().emplace_back(v);
  }
  return out;
}

// The validated hooks for the length of one test: other tests of this program check the
// primitive registry without them.
struct ValidatedHooks {
  ValidatedHooks() { install_validated_hooks(); }
  ~ValidatedHooks() {
    set_taylor_model_support_hook(nullptr);
    set_ball_from_value_error_hook(nullptr);
  }
};

}  // namespace talvoro::test_support
