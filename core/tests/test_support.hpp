// Small helpers that several test files share.
#pragma once

#include "kernel/number.hpp"
#include "primitive/primitive.hpp"
#include "validated/bounds.hpp"

namespace talvoro::test_support {

inline BigRat q(long n, long d = 1) { return BigRat::from_i64(n, d); }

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
