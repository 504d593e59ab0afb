// FpGroupError: the error of the finitely presented groups (words, presentations, coset
// enumeration, Reidemeister–Schreier, abelian invariants, cohomology).
//
// Each own variant has its code ("E-FPGRP-001" … "E-FPGRP-014"), its message and a remediation
// text that the error carries itself. Three variants carry another error unchanged and report
// its code, message and remediation: a GroupError (met while building permutations from a coset
// table), a NormalFormError of the integer matrices, and a budget stop (time, steps,
// cancellation, a refused allocation), which the bindings raise as BudgetExceededError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "budget/budget.hpp"
#include "group/group_error.hpp"
#include "matrix/normal_form.hpp"

namespace talvoro {

class FpGroupError {
 public:
  struct InvalidLetter {  // E-FPGRP-001
    std::int64_t letter;  // a word letter, or the letter a generator index would have
    std::uint64_t rank;
  };
  struct MalformedPresentation {  // E-FPGRP-002
    std::string message;
  };
  struct Parse {  // E-FPGRP-003
    std::string message;
    std::uint64_t position;  // byte offset
  };
  struct CosetLimit {  // E-FPGRP-004
    std::uint64_t live, defined, cap;
  };
  struct Infinite {  // E-FPGRP-005
    std::string abelianisation;
  };
  struct CosetCapTooLarge {  // E-FPGRP-006
    std::uint64_t requested, ceiling;
  };
  struct CosetOutOfRange {  // E-FPGRP-007
    std::uint64_t coset, index;
  };
  struct CohomologyDegree {  // E-FPGRP-008
    std::uint64_t degree, max_degree;
  };
  struct CohomologyTooLarge {  // E-FPGRP-009
    std::string message;
  };
  struct MalformedModule {  // E-FPGRP-010
    std::string message;
  };
  struct NotAnAction {  // E-FPGRP-011
    std::string message;
  };
  struct Internal {  // E-FPGRP-012
    std::string message;
  };
  struct WordTooLong {  // E-FPGRP-013
    unsigned __int128 length;
    std::uint64_t cap;
  };
  struct MultiplicationTableTooLarge {  // E-FPGRP-014
    std::uint64_t order, cap;
  };
  using Variant = std::variant<InvalidLetter, MalformedPresentation, Parse, CosetLimit, Infinite, CosetCapTooLarge,
                               CosetOutOfRange, CohomologyDegree, CohomologyTooLarge, MalformedModule, NotAnAction,
                               Internal, WordTooLong, MultiplicationTableTooLarge, GroupError, NormalFormError,
                               BudgetError>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  FpGroupError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  static FpGroupError internal(std::string text) { return Internal{std::move(text)}; }
  static FpGroupError normal_form(NormalFormError e) { return FpGroupError(std::move(e)); }
  // A GroupError that carries a budget stop becomes the stop itself.
  static FpGroupError from_group(GroupError e);

  const Variant& value() const noexcept { return v_; }
  bool is_normal_form() const noexcept { return std::holds_alternative<NormalFormError>(v_); }
  const BudgetError* budget() const noexcept { return std::get_if<BudgetError>(&v_); }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

}  // namespace talvoro
