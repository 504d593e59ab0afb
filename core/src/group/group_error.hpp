// The errors of permutations and permutation groups. The message holds neither the code nor the
// remediation (the Python layer adds both, and the errors of character tables, finitely
// presented and matrix groups that wrap a GroupError show its message unchanged); it ends
// without a full stop or line break. Each of the six own variants carries its remediation text
// itself. A seventh variant carries a budget stop (time, steps, cancellation, a refused
// allocation) of the group algorithms, which report it with the budget error's own code, message
// and remediation and which the chain caches never keep.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "budget/budget.hpp"

namespace talvoro {

class GroupError {
 public:
  struct NotAPermutation {  // E-GRP-001
    std::uint64_t degree;   // the number of points of the rejected image list
    std::string detail;     // which image is wrong
  };
  struct DegreeMismatch {  // E-GRP-002
    std::uint64_t left, right;
  };
  struct PointOutOfRange {  // E-GRP-003
    std::uint64_t point, degree;
  };
  struct ElementCapExceeded {  // E-GRP-004
    std::string order;         // the exact group order in decimal digits
    std::uint64_t cap;
  };
  struct ChainDegreeLimit {  // E-GRP-005
    std::uint64_t degree, limit;
  };
  struct NotAvailable {  // E-GRP-006
    std::string_view constructor;
    std::uint64_t n;
    std::string_view reason;
  };
  using Variant = std::variant<NotAPermutation, DegreeMismatch, PointOutOfRange, ElementCapExceeded, ChainDegreeLimit,
                               NotAvailable, BudgetError>;

  GroupError(NotAPermutation v) : v_(std::move(v)) {}
  GroupError(DegreeMismatch v) : v_(v) {}
  GroupError(PointOutOfRange v) : v_(v) {}
  GroupError(ElementCapExceeded v) : v_(std::move(v)) {}
  GroupError(ChainDegreeLimit v) : v_(v) {}
  GroupError(NotAvailable v) : v_(v) {}
  GroupError(BudgetError v) : v_(std::move(v)) {}

  // The carried budget stop, or null for the six own variants.
  const BudgetError* budget() const noexcept { return std::get_if<BudgetError>(&v_); }

  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// Writes the message; the stream's failure state is the sink's own and is left as it is.
std::ostream& operator<<(std::ostream& out, const GroupError& e);

}  // namespace talvoro
