// A set of ExprIds for the conversions of expressions into polynomials: the first 16 members
// are kept inline and searched linearly, so small expressions convert without allocating; a
// 17th distinct id moves all of them into a hash set, which alone is used from then on.
#pragma once

#include <array>
#include <cstddef>

#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"

namespace talvoro {

class NodeIdSet {
 public:
  // True when `id` was not yet present.
  bool insert(ExprId id) {
    if (!spilled_) {
      for (std::size_t i = 0; i < count_; ++i)
        if (inline_[i] == id) return false;
      if (count_ < inline_.size()) {
        inline_[count_++] = id;
        return true;
      }
      spilled_ = true;
      hashed_.reserve(32);
      for (ExprId x : inline_) hashed_.insert(x);
    }
    return hashed_.insert(id).second;
  }
  bool empty() const noexcept { return !spilled_ && count_ == 0; }

 private:
  std::array<ExprId, 16> inline_{};
  std::size_t count_ = 0;
  bool spilled_ = false;
  absl::flat_hash_set<ExprId> hashed_;
};

}  // namespace talvoro
