/*
 * Turns a GroupError into its message, code and remediation text. All three depend on which
 * alternative the variant holds: the message comes from a visitor with one overload per
 * alternative, while code and remediation first ask for a carried budget stop and otherwise use
 * the variant's index in two parallel tables. The order of the alternatives in GroupError::Variant
 * is therefore also the order of both tables, and a change to one has to be made in all three.
 */
#include "group/group_error.hpp"

#include <ostream>

#include <fmt/format.h>


namespace talvoro {

namespace {

// The last point of {0, …, degree − 1}; 0 for degree 0.
std::uint64_t grouperr_last_point(std::uint64_t degree) { return degree == 0 ? 0 : degree - 1; }

// There is no catch-all overload, so a new alternative without its own text here stops the build.
struct GroupErrMessage {
  std::string operator()(const GroupError::NotAPermutation& e) const {
    // Doubled braces print as single ones: degree 4 gives {0, …, 3}.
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
  std::string operator()(const BudgetError& e) const { return e.message(); }
};

// Looked up by variant index, so PointOutOfRange at index 2 gives E-GRP-003. BudgetError has index
// 6, one past the end.
constexpr std::string_view kGroupErrCodes[] = {"E-GRP-001", "E-GRP-002", "E-GRP-003",
                                               "E-GRP-004", "E-GRP-005", "E-GRP-006"};

// Adjacent literals join into one entry, and only a comma ends it; a dropped comma would shift the
// later texts to the wrong error.
constexpr std::string_view kGroupErrRemediations[] = {
    "supply each of 0..n exactly once as an image; points are 0-based, so a cycle copied from GAP or the ATLAS needs "
    "`Permutation::from_cycles_one_based`",
    "embed the smaller permutation with `Permutation::extend_degree(n)` before composing, or rebuild both at the "
    "common degree",
    "points are 0-based: the valid range is 0..degree",
    "use `order()`, `contains()` or `random_element()` instead of listing the elements, or raise the cap with "
    "`elements_with_cap` if the list really fits in memory",
    "orbits and orbit representatives are available at any degree; only the stabilizer chain (and therefore "
    "`order`, `contains` and `elements`) is capped",
    "these constructors build the natural degree-n action; below the stated minimum that action is not faithful, so "
    "build the group by hand on the point set you actually mean",
};

}  // namespace

std::string GroupError::message() const { return std::visit(GroupErrMessage{}, v_); }

std::string_view GroupError::code() const noexcept {
  // Has to come before the lookup, because a budget stop has no row in the table.
  if (const BudgetError* b = budget()) return b->code();
  return kGroupErrCodes[v_.index()];
}

std::optional<std::string_view> GroupError::remediation() const noexcept {
  if (const BudgetError* b = budget()) return b->remediation();
  return kGroupErrRemediations[v_.index()];
}

std::ostream& operator<<(std::ostream& out, const GroupError& e) { return out << e.message(); }

}  // namespace talvoro
