#include "group/group_error.hpp"

#include <ostream>

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

namespace {

// The last point of {0, …, degree − 1}; 0 for degree 0.
std::uint64_t grouperr_last_point(std::uint64_t degree) { return degree == 0 ? 0 : degree - 1; }

struct GroupErrMessage {
  std::string operator()(const GroupError::NotAPermutation& e) const {
    return fmt::format("not a permutation of {{0, …, {}}}: {}", grouperr_last_point(e.degree), e.detail);
  }
  std::string operator()(const GroupError::DegreeMismatch& e) const {
    return fmt::format(
        "permutation degrees disagree: {} and {}. Degrees are not padded automatically; use "
        "`Permutation::extend_degree` to embed the smaller one",
        e.left, e.right);
  }
  std::string operator()(const GroupError::PointOutOfRange& e) const {
    return fmt::format("point {} is outside {{0, …, {}}} (degree {}); note that points are 0-based here", e.point,
                       grouperr_last_point(e.degree), e.degree);
  }
  std::string operator()(const GroupError::ElementCapExceeded& e) const {
    return fmt::format(
        "the group has order {}, above the enumeration cap of {}; its order is known exactly but its elements will "
        "not be listed",
        e.order, e.cap);
  }
  std::string operator()(const GroupError::ChainDegreeLimit& e) const {
    return fmt::format(
        "degree {} exceeds the Schreier–Sims limit of {}: this chain stores an explicit transversal permutation per "
        "orbit point",
        e.degree, e.limit);
  }
  std::string operator()(const GroupError::NotAvailable& e) const {
    return fmt::format("{}({}) is not available: {}", e.constructor, e.n, e.reason);
  }
};

}  // namespace

std::string GroupError::message() const { return std::visit(GroupErrMessage{}, v_); }

std::string_view GroupError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-GRP-001", "E-GRP-002", "E-GRP-003",
                                                "E-GRP-004", "E-GRP-005", "E-GRP-006"};
  return kCodes[v_.index()];
}

std::optional<std::string_view> GroupError::remediation() const noexcept { return remediation_for_code(code()); }

std::ostream& operator<<(std::ostream& out, const GroupError& e) { return out << e.message(); }

}  // namespace talvoro
