// The Risch–Norman ("parallel Risch") heuristic: posit F = P/B + Σ d_j·log(p_j) over a bounded
// box of monomials of the exp/log ring of the integrand, equate coefficients of F′ = f, solve
// one linear system over Q, and pass the candidate through a d/dx F = f gate. Every failure is a
// decline with a reason, never a proof that no elementary antiderivative exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

class NormanError {
 public:
  struct OutsideRing {
    std::string text;
    friend bool operator==(const OutsideRing&, const OutsideRing&) = default;
  };
  struct NotIndependent {
    std::string text;
    friend bool operator==(const NotIndependent&, const NotIndependent&) = default;
  };
  struct AnsatzDidNotClose {
    friend bool operator==(const AnsatzDidNotClose&, const AnsatzDidNotClose&) = default;
  };
  struct SolverGaveUp {
    friend bool operator==(const SolverGaveUp&, const SolverGaveUp&) = default;
  };
  struct SizeCap {
    std::string label;
    friend bool operator==(const SizeCap&, const SizeCap&) = default;
  };
  struct RingArithmetic {
    friend bool operator==(const RingArithmetic&, const RingArithmetic&) = default;
  };
  struct GateFailed {
    friend bool operator==(const GateFailed&, const GateFailed&) = default;
  };
  // Cancellation or the thread's budget stopped the attempt, or a memory check refused a
  // product of the ring arithmetic.
  struct Stopped {
    BudgetError error;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  using Variant = std::variant<OutsideRing, NotIndependent, AnsatzDidNotClose, SolverGaveUp, SizeCap, RingArithmetic,
                               GateFailed, Stopped>;

  template <class T>
  NormanError(T v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  std::string display() const;
  friend bool operator==(const NormanError&, const NormanError&) = default;

 private:
  Variant v_;
};

enum class NormanVerification : std::uint8_t { Exact = 0, Numeric = 1 };

struct NormanSolved {
  ExprId antiderivative = 0;
  NormanVerification verification = NormanVerification::Exact;
};

using NormanOutcome = std::variant<NormanSolved, NormanError>;

NormanOutcome integrate_parallel_risch_core(const ExprPool& pool, ExprId f, ExprId x);

}  // namespace talvoro
