/*
 * Turns the alternative an error holds into a message, a code and a remediation. Messages come
 * from a visitor that formats the fields of the held alternative. Code and remediation come from
 * one constant table indexed by variant position, so the rows and the order of the alternatives
 * have to change together. The group, normal-form and budget errors stand after the last row and
 * answer with their own text, code and remediation. A group error that carries a budget stop is
 * unwrapped on conversion, so that the stop is found directly in the variant.
 */
#include "group/fp_error.hpp"

#include <fmt/format.h>

#include "kernel/number.hpp"

namespace talvoro {

namespace {

// std::visit calls the overload matching the held alternative, so a new alternative in the variant
// needs its own operator() here. The three carried errors pass their message through with no
// prefix.
struct FpErrText {
  std::string operator()(const FpGroupError::InvalidLetter& e) const {
    return fmt::format(
        "word letter {} names no generator of a presentation with {} of them; letters are signed and 1-based (+1 is "
        "the first generator, -1 its inverse) and 0 is not a letter",
        e.letter, e.rank);
  }
  std::string operator()(const FpGroupError::MalformedPresentation& e) const {
    return "malformed presentation: " + e.message;
  }
  std::string operator()(const FpGroupError::Parse& e) const {
    return fmt::format("cannot parse word at byte {}: {}", e.position, e.message);
  }
  std::string operator()(const FpGroupError::CosetLimit& e) const {
    // The arguments follow the sentence, not the field order: live = 3, defined = 10, cap = 10
    // reads "within 10 cosets (3 live of 10 defined)".
    return fmt::format(
        "coset enumeration did not complete within {} cosets ({} live of {} defined); this is NOT a claim that the "
        "group is infinite, nor that it is finite",
        e.cap, e.live, e.defined);
  }
  std::string operator()(const FpGroupError::Infinite& e) const {
    return fmt::format(
        "the group is infinite: its abelianisation is {}, which has an infinite cyclic factor, so no finite order "
        "exists to report",
        e.abelianisation);
  }
  std::string operator()(const FpGroupError::CosetCapTooLarge& e) const {
    return fmt::format(
        "a coset cap of {} is above the ceiling of {} for this rank; the table costs 2 * rank machine words per coset",
        e.requested, e.ceiling);
  }
  std::string operator()(const FpGroupError::CosetOutOfRange& e) const {
    // The range is half-open because index counts the cosets: with index 6 the text says 0..6 and
    // the last valid coset is 5.
    return fmt::format("coset {} is outside 0..{}; cosets are 0-based and coset 0 is the subgroup H itself", e.coset,
                       e.index);
  }
  std::string operator()(const FpGroupError::CohomologyDegree& e) const {
    // Here the bound itself is valid, hence "..=": a max_degree of 2 prints 0..=2, unlike the
    // half-open range of the coset message.
    return fmt::format("group cohomology is implemented for degrees 0..={}; H^{} is not available", e.max_degree,
                       e.degree);
  }
  std::string operator()(const FpGroupError::CohomologyTooLarge& e) const {
    return "cohomology computation too large: " + e.message;
  }
  std::string operator()(const FpGroupError::MalformedModule& e) const { return "malformed module: " + e.message; }
  std::string operator()(const FpGroupError::NotAnAction& e) const {
    return "the supplied matrices do not define an action of this group on this module: " + e.message;
  }
  std::string operator()(const FpGroupError::Internal& e) const {
    return "internal fp-group invariant violated: " + e.message;
  }
  std::string operator()(const FpGroupError::WordTooLong& e) const {
    // The length is a 128-bit count, since nested exponents multiply: (a^(2^40))^(2^40) would have
    // 2^80 letters. It is turned into decimal text through BigInt, while the cap fits 64 bits and
    // is formatted directly.
    return fmt::format(
        "this word would have {} letters, above the cap {}; exponents nest, so the ceiling is on the length of the "
        "result and not on any one exponent",
        BigInt::from_u128(e.length).to_decimal(), e.cap);
  }
  std::string operator()(const FpGroupError::MultiplicationTableTooLarge& e) const {
    // Numbered fields let the order appear three times from one argument; fmt does not allow
    // mixing them with plain {} in the same string.
    return fmt::format(
        "|G| = {0} is above the multiplication-table cap {1}; the table is {0}^2 words and {0}^2 transversal traces",
        e.order, e.cap);
  }
  std::string operator()(const GroupError& e) const { return e.message(); }
  std::string operator()(const NormalFormError& e) const { return e.message(); }
  std::string operator()(const BudgetError& e) const { return e.message(); }
};

// Code and remediation of the own variants, by variant position.
struct FpErrRow {
  // Both views point at string literals, so for the own variants the returned text stays valid
  // after the error object is gone.
  std::string_view code;
  std::string_view remediation;
};

// Row n belongs to the alternative at variant index n: CosetLimit is the fourth alternative, index
// 3, and so gets E-FPGRP-004. Inserting or moving an alternative without its row would silently
// pair errors with the wrong code and advice. The carried errors have indices 14 to 16 and no row.
constexpr FpErrRow kFpErrRows[] = {
    {"E-FPGRP-001",
     "build words with `FreeGroup::word`, `FreeGroup::parse` or `Word::generator`, whose letters are checked against "
     "the rank"},
    {"E-FPGRP-002",
     "generator names must be non-empty and pairwise distinct, and the rank must be at most MAX_FREE_RANK"},
    {"E-FPGRP-003",
     "the syntax is a product of powers of generator names and parenthesised sub-words, e.g. `a^2`, `(a*b)^5`, "
     "`a*b^-1*a^-1*b`; `1` is the identity"},
    {"E-FPGRP-004",
     "raise `max_cosets` if the group may simply be large, or use `abelian_invariants()` — which always terminates — "
     "to look for an infinite cyclic factor; do NOT read this as evidence either way about finiteness"},
    {"E-FPGRP-005",
     "ask for `abelian_invariants()` rather than `order()`, or pass to a finite-index subgroup or a finite quotient"},
    {"E-FPGRP-006", "lower the cap, or reduce the number of generators — the table is 2 * rank words wide per coset"},
    {"E-FPGRP-007", "cosets are 0-based: the valid range is 0..index()"},
    {"E-FPGRP-008",
     "only H^0, H^1 and H^2 are implemented; H^2 is the one that classifies central extensions, and higher degrees "
     "need a resolution this module does not build"},
    {"E-FPGRP-009",
     "use a smaller group or a smaller module: the degree-(d+1) cochain group has rank(M) * |G|^(d+1) generators, "
     "so the cost is cubic in |G| for H^2"},
    {"E-FPGRP-010",
     "invariants are non-negative (0 means a Z summand, d >= 1 means Z/d), and there must be one square "
     "rank-by-rank action matrix per group generator"},
    {"E-FPGRP-011",
     "check that every relator's matrix product is the identity on M and that each generator's matrix maps the "
     "relation lattice into itself; for a trivial action use `GModule::trivial`, which cannot fail either check"},
    {"E-FPGRP-012", "this is a bug: please report it with the presentation that produced it"},
    {"E-FPGRP-013",
     "exponents nest, so the cap is on the length of the resulting word and not on any one exponent; reduce the "
     "exponent or the length of the base word"},
    {"E-FPGRP-014",
     "the table is |G|^2 words and |G|^2 transversal traces; use `permutation_group()`, whose degree is |G| rather "
     "than |G|^2, or take a smaller quotient"},
};

}  // namespace

// budget() on the result looks only at the variant's own BudgetError alternative, so a stop left
// inside a GroupError would go unnoticed by callers that test for it. Use this rather than the
// converting constructor for group errors.
FpGroupError FpGroupError::from_group(GroupError e) {
  // b points to an error owned by e, so the stop is copied out while e is still alive.
  if (const BudgetError* b = e.budget()) return FpGroupError(*b);
  return FpGroupError(std::move(e));
}

std::string FpGroupError::message() const { return std::visit(FpErrText{}, v_); }

std::string_view FpGroupError::code() const noexcept {
  return std::visit(
      [&](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        // The branch is chosen at compile time: the own structs have no code() to call, and the
        // carried types must never reach the table, whose last index is 13.
        if constexpr (std::is_same_v<T, GroupError> || std::is_same_v<T, NormalFormError> ||
                      std::is_same_v<T, BudgetError>)
          return e.code();
        else
          return kFpErrRows[v_.index()].code;
      },
      v_);
}

// An own variant always yields a text, as every row has one; for a carried error the result is
// whatever that error reports.
std::optional<std::string_view> FpGroupError::remediation() const noexcept {
  return std::visit(
      [&](const auto& e) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, GroupError> || std::is_same_v<T, NormalFormError> ||
                      std::is_same_v<T, BudgetError>)
          return e.remediation();
        else
          return kFpErrRows[v_.index()].remediation;
      },
      v_);
}

}  // namespace talvoro
