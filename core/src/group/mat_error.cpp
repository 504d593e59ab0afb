/*
 * Turns a MatGroupError into its message, code and remediation, and converts errors of the field
 * and permutation layers into it. The text comes from a visitor over the variant, while code and
 * remediation first ask a carried error and otherwise read a table by the variant's index. That
 * ties the table's row order to the order of alternatives in the header. The two converters unwrap
 * budget stops on the way in, and is_transient() depends on this to tell a stopped computation
 * from a lasting answer about the group.
 */
#include "group/mat_error.hpp"

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

namespace {

// Visitor for std::visit with one overload per alternative, so a new alternative in the header
// needs its overload here as well as a table row.
struct MatErrText {
  std::string operator()(const FiniteFieldError& e) const { return e.message(); }
  std::string operator()(const GroupError& e) const { return e.message(); }
  std::string operator()(const MatGroupError::NonSquareElement& e) const {
    return fmt::format("a matrix-group element must be square; got {}x{}", e.rows, e.cols);
  }
  std::string operator()(const MatGroupError::WrongDimension& e) const {
    return fmt::format(
        "this group acts in dimension {}; got something of dimension {}. Degrees are not padded automatically",
        e.expected, e.got);
  }
  std::string operator()(const MatGroupError::WrongField& e) const {
    return fmt::format(
        "this group is over {} and the matrix is over {}; two isomorphic fields with different defining polynomials "
        "are different fields here",
        e.group_field, e.matrix_field);
  }
  std::string operator()(const MatGroupError::SingularGenerator& e) const {
    return fmt::format("generator {} is singular, so it is not an invertible matrix and generates no group", e.index);
  }
  std::string operator()(const MatGroupError::DegreeAboveLimit& e) const {
    return fmt::format("degree {} exceeds the matrix-group limit of {}", e.degree, e.limit);
  }
  // `passed` is the count at which the search gave up, not the orbit's length: orbit_of_point
  // reports the cap plus one and drops the partial orbit.
  std::string operator()(const MatGroupError::OrbitAboveCap& e) const {
    return fmt::format(
        "an orbit on vectors passed {} points, above the cap of {}; the stabilizer chain stores a transversal matrix "
        "per orbit point",
        e.passed, e.cap);
  }
  std::string operator()(const MatGroupError::ChainBudgetExhausted& e) const {
    return fmt::format(
        "Schreier–Sims exhausted its budget of {} matrix operations without completing the chain; no order is "
        "reported, because an incomplete chain reports a proper divisor of the true order",
        e.budget);
  }
  // The order comes as decimal text because a group order may not fit in 64 bits;
  // elements_with_cap fills it from a BigInt.
  std::string operator()(const MatGroupError::ElementsAboveCap& e) const {
    return fmt::format(
        "the group has order {}, above the enumeration cap of {}; its order is known exactly but its elements will "
        "not be listed",
        e.order, e.cap);
  }
  std::string operator()(const MatGroupError::FieldAboveCap& e) const {
    return fmt::format("this operation enumerates GF(q) itself and q = {} is above the cap of {}", e.q, e.cap);
  }
  // Both fields are string_views that own nothing, so whoever builds this error must pass text
  // that outlives it, such as the string literals used by the classical constructors.
  std::string operator()(const MatGroupError::NoConstruction& e) const {
    return fmt::format("no {} construction here: {}", e.what, e.reason);
  }
  std::string operator()(const MatGroupError::CommutantAboveCap& e) const {
    return fmt::format(
        "the algebra commuting with the generators has GF(q)-dimension {}, so enumerating it means {} matrices, above "
        "the cap of {}",
        e.dimension, e.count, e.cap);
  }
  std::string operator()(const MatGroupError::ZeroVector&) const {
    return "the zero vector spans no 1-dimensional subspace and has no canonical scaling";
  }
  std::string operator()(const MatGroupError::Internal& e) const {
    return fmt::format("internal matrix-group invariant violated: {}", e.what);
  }
  std::string operator()(const BudgetError& e) const { return e.message(); }
};

// One table row; the views refer to string literals, which is why code() and remediation() can
// hand them out without tying them to the error's lifetime.
struct MatErrRow {
  std::string_view code;
  std::string_view remediation;
};

// Rows for the own variants, by variant position minus 2.
constexpr MatErrRow kMatErrRows[] = {
    {"E-MATGRP-001", "group elements are d x d matrices; pass a square matrix"},
    {"E-MATGRP-002",
     "build the matrix at the group's degree; vectors are 1 x d row vectors, since the action here is v -> v*M"},
    {"E-MATGRP-003",
     "build the matrix over the same FiniteField object the group was built with, or rebuild the group over the "
     "matrix's field"},
    {"E-MATGRP-004", "check the determinant of every generator before building the group"},
    {"E-MATGRP-005",
     "the matrix-group algorithms here store explicit transversals and are built for small degrees; GL(d, q) for "
     "large d needs the Aschbacher/constructive recognition machinery, which is not implemented"},
    {"E-MATGRP-006",
     "an orbit on vectors is bounded by q^d - 1, so this is a cap on q^d rather than on |G|; use a smaller field or "
     "degree, or work with the projective action, whose orbits are (q - 1) times smaller"},
    {"E-MATGRP-007",
     "raise the budget with `MatGroup::with_budget` (Python `with_budget`) if the group really is this large, or "
     "supply a smaller generating set; no order is reported, because an incomplete chain reports a proper divisor of "
     "the true one"},
    {"E-MATGRP-008",
     "use `order()`, `contains()` or `random_element()` instead of listing the elements, or raise the cap with "
     "`elements_with_cap`"},
    {"E-MATGRP-009",
     "orbits, order and membership do not enumerate GF(q); the operations that do (projective point lists, "
     "classical constructors, the centre) need a small q"},
    {"E-MATGRP-010",
     "build the group from explicit generators with `MatGroup::new`; the classical constructors here cover GL, SL, "
     "Sp and Singer cycles only"},
    {"E-MATGRP-011",
     "a large centralizing algebra means the module is very reducible; split it first, or compute the centre of a "
     "smaller group"},
    {"E-MATGRP-012", "pass a non-zero row vector; the zero vector is fixed by every matrix"},
    {"E-MATGRP-013", "this is a bug: please report it with the generators that produced it"},
};

}  // namespace

// The thread's slot is read only for DimensionTooLarge, so another field error leaves a parked
// budget stop where it is. When the slot is empty the field error is kept as it came, and
// is_transient() still recognises it.
MatGroupError MatGroupError::from_field(FiniteFieldError e) {
  if (std::holds_alternative<FiniteFieldError::DimensionTooLarge>(e.value()))
    if (std::optional<BudgetError> parked = take_pending_budget_error()) return MatGroupError(std::move(*parked));
  return MatGroupError(std::move(e));
}

// b points into e, so the budget error is copied out before e goes away. A stop left inside a
// GroupError would be missed by budget(), and is_transient() would report it as lasting.
MatGroupError MatGroupError::from_group(GroupError e) {
  if (const BudgetError* b = e.budget()) return MatGroupError(*b);
  return MatGroupError(std::move(e));
}

// stabilizer_chain() asks this before it caches a failure: a transient error is returned but not
// stored, so a later call can try again. ChainBudgetExhausted is not transient, since the same
// generators and budget would run out again.
bool MatGroupError::is_transient() const noexcept {
  if (budget() != nullptr) return true;
  const auto* f = std::get_if<FiniteFieldError>(&v_);
  return f != nullptr && std::holds_alternative<FiniteFieldError::DimensionTooLarge>(f->value());
}

std::string MatGroupError::message() const { return std::visit(MatErrText{}, v_); }

// The carried errors must be handled before the table lookup. NonSquareElement has index 2 and
// reads row 0, Internal has index 14 and reads row 12, the last one. FiniteFieldError and
// GroupError at 0 and 1 would wrap below zero, and BudgetError at 15 would read past the end.
std::string_view MatGroupError::code() const noexcept {
  if (const auto* f = std::get_if<FiniteFieldError>(&v_)) return f->code();
  if (const auto* g = std::get_if<GroupError>(&v_)) return g->code();
  if (const BudgetError* b = budget()) return b->code();
  return kMatErrRows[v_.index() - 2].code;
}

// Uses the same order of tests as code(), for the same index arithmetic. A field error carries no
// remediation of its own here; its text is looked up by code.
std::optional<std::string_view> MatGroupError::remediation() const noexcept {
  if (const auto* f = std::get_if<FiniteFieldError>(&v_)) return remediation_for_code(f->code());
  if (const auto* g = std::get_if<GroupError>(&v_)) return g->remediation();
  if (const BudgetError* b = budget()) return b->remediation();
  return kMatErrRows[v_.index() - 2].remediation;
}

}  // namespace talvoro
