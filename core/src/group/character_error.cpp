/*
 * Gives a CharacterError its text, code and remediation by asking which alternative of its variant
 * is held. Errors carried over from the group and field areas and budget stops supply their own
 * code, while the own variants take code and remediation from one table indexed by variant
 * position, so the table rows and the alternatives in the header must stay in the same order.
 * Messages come from a visitor instead. The two factories act earlier, when a lower layer's error
 * is wrapped: they unpack a budget stop so that budget() can see it.
 */
#include "group/character_error.hpp"

#include <fmt/format.h>

#include "kernel/error.hpp"

namespace talvoro {

namespace {

// Visitor for message(): carried errors pass their own text through, and the own variants are
// formatted from the numbers they stored when the failure was found.
struct CharErrText {
  std::string operator()(const GroupError& e) const { return e.message(); }
  std::string operator()(const NumberFieldError& e) const { return e.message(); }
  std::string operator()(const FiniteFieldError& e) const { return e.message(); }
  std::string operator()(const CharacterError::ClassCapExceeded& e) const {
    return fmt::format(
        "the group has order {}, above the conjugacy-class enumeration cap of {}; classes here are found by "
        "conjugating every element, so its order is known exactly but its classes will not be listed",
        e.order, e.cap);
  }
  std::string operator()(const CharacterError::CapAboveCeiling& e) const {
    return fmt::format("a conjugacy-class cap of {} is above the hard ceiling of {}", e.cap, e.ceiling);
  }
  // Positional arguments are used because the exponent is printed three times; exponent 7 with
  // degree 6 reads "exp G = 7", "Q(zeta_7)" and "phi(7) = 6".
  std::string operator()(const CharacterError::ExponentFieldTooLarge& e) const {
    return fmt::format(
        "exp G = {0}, so character values live in Q(zeta_{0}) of degree phi({0}) = {1}, above this module's ceiling "
        "of {2}",
        e.exponent, e.degree, e.ceiling);
  }
  // The bound is the last candidate tested by the prime search, or 0 when not even one candidate
  // could be formed in 64 bits.
  std::string operator()(const CharacterError::PrimeSearchFailed& e) const {
    return fmt::format("no prime p = 1 (mod {}) with p > {} was found at or below {}", e.exponent, e.order, e.bound);
  }
  std::string operator()(const CharacterError::NotAnElement& e) const {
    return fmt::format("{} is not an element of this group", e.element);
  }
  std::string operator()(const CharacterError::IndexOutOfRange& e) const {
    return fmt::format("class index {} is out of range: this group has {} conjugacy classes", e.index, e.count);
  }
  std::string operator()(const CharacterError::CheckFailed& e) const {
    return fmt::format("the computed result failed its own {} check and was withheld: {}", e.check, e.detail);
  }
  std::string operator()(const CharacterError::EigenspaceMismatch& e) const {
    return fmt::format("the class multiplication matrices split the space into {} common eigenspaces, not the {} "
                       "required",
                       e.found, e.required);
  }
  std::string operator()(const CharacterError::Internal& e) const {
    return fmt::format("internal character-table invariant violated: {}", e.detail);
  }
  std::string operator()(const BudgetError& e) const { return e.message(); }
};

// Both views refer to string literals, so what code() and remediation() return stays valid after
// the error object is gone.
struct CharErrRow {
  std::string_view code;
  std::string_view remediation;
};

// Rows for the own variants, by variant position minus 3.
constexpr CharErrRow kCharErrRows[] = {
    {"E-CHAR-001",
     "use `order()` and the stabilizer chain instead, or raise the cap with `ConjugacyClasses::of_with_cap` if |G| "
     "elements really fit in memory; there is no partial class partition on offer"},
    {"E-CHAR-002",
     "the ceiling bounds memory, not patience: the class lookup holds one degree-n images array per group element. "
     "Work with a smaller group, or with a quotient or subgroup whose table you actually need"},
    {"E-CHAR-003",
     "exp G drives the field, so a large cyclic factor is the usual cause; the cap is on phi(exp G) and not on |G| "
     "at all, so a group of small exponent passes this ceiling at any order and meets the |G| cap instead, while a "
     "cyclic group of order 1000 is refused here despite being small"},
    {"E-CHAR-004",
     "this is a search-bound miss rather than a mathematical obstruction — Dirichlet guarantees such a prime exists; "
     "report the group as a bug"},
    {"E-CHAR-005",
     "test with `PermutationGroup::contains` first; note that points are 0-based here and composition is "
     "left-to-right, so a generator transcribed from GAP needs `Permutation::from_cycles_one_based`"},
    {"E-CHAR-006", "class indices run over 0..len(), with class 0 always the identity class"},
    {"E-CHAR-007",
     "this is a defect in talvoro, not in the input: the orthogonality relations are implied by the group axioms, so "
     "a violation means the table is wrong. Report the generators as a minimal failing example"},
    {"E-CHAR-008",
     "report the generators as a minimal failing example; with p prime to |G| and p = 1 mod exp G the class algebra "
     "is split semisimple, so this cannot happen for a correct implementation"},
    {"E-CHAR-009", "report the generators as a minimal failing example"},
};

}  // namespace

// The budget stop is copied out before e is moved. Left inside the GroupError it would still be
// reported, but budget() would return null and callers could not tell a stop from a group error.
CharacterError CharacterError::from_group(GroupError e) {
  if (const BudgetError* b = e.budget()) return CharacterError(*b);
  return CharacterError(std::move(e));
}

// Only a DimensionTooLarge error empties the thread's slot. For another field error the slot is
// not touched, and when the slot is empty the DimensionTooLarge error itself is carried on.
CharacterError CharacterError::from_field(FiniteFieldError e) {
  if (std::holds_alternative<FiniteFieldError::DimensionTooLarge>(e.value()))
    if (std::optional<BudgetError> parked = take_pending_budget_error()) return CharacterError(std::move(*parked));
  return CharacterError(std::move(e));
}

std::string CharacterError::message() const { return std::visit(CharErrText{}, v_); }

// The carried errors sit at variant positions 0 to 2 and BudgetError at 12, so after the four
// tests the position is 3 to 11. ClassCapExceeded at 3 gives row 0, "E-CHAR-001"; Internal at 11
// gives row 8, "E-CHAR-009".
std::string_view CharacterError::code() const noexcept {
  if (const auto* g = std::get_if<GroupError>(&v_)) return g->code();
  if (const auto* n = std::get_if<NumberFieldError>(&v_)) return n->code();
  if (const auto* f = std::get_if<FiniteFieldError>(&v_)) return f->code();
  // This test must come before the table lookup: position 12 would select row 9, one past the last
  // row.
  if (const BudgetError* b = budget()) return b->code();
  return kCharErrRows[v_.index() - 3].code;
}

// Follows the same order of tests as code(). The two field errors are looked up by their code, and
// an own variant yields a text in every case.
std::optional<std::string_view> CharacterError::remediation() const noexcept {
  if (const auto* g = std::get_if<GroupError>(&v_)) return g->remediation();
  if (const auto* n = std::get_if<NumberFieldError>(&v_)) return remediation_for_code(n->code());
  if (const auto* f = std::get_if<FiniteFieldError>(&v_)) return remediation_for_code(f->code());
  if (const BudgetError* b = budget()) return b->remediation();
  return kCharErrRows[v_.index() - 3].remediation;
}

}  // namespace talvoro
