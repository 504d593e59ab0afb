// FLINT multivariate integer polynomials: shared contexts, owned polynomials, factorisations.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// FlintMPolyCtx is a counted handle to one FLINT context (fmpz_mpoly_ctx) with n variables in
// lexicographic order, the first variable most significant; the context is cleared with its
// last handle (the count is atomic, so the last handle may go on any thread). FlintMPoly owns
// one fmpz_mpoly and holds a handle to the context it lives in; a polynomial never moves to
// another context, and the two operands of every operation must share one context.
//
// Operations that FLINT may fail to carry out (gcd, exact division, power, resultant) answer
// absent, never an error: the callers decide what absence means.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include "flint/flint_int.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// An exponent vector with 64-bit entries, trailing zeros removed, and the ordered map of terms
// read from a FLINT polynomial (vectors compared entry by entry, a proper prefix first).
using RawExpVec = absl::InlinedVector<std::uint64_t, 4>;
using RawTermMap = absl::btree_map<RawExpVec, BigInt>;

class FlintMPolyCtx {
 public:
  // A context of n variables, lexicographic order. Callers pass max(variables, 1).
  static FlintMPolyCtx make(std::uint64_t n);

  const fmpz_mpoly_ctx_struct* get() const noexcept { return rec_->ctx; }
  std::uint64_t nvars() const noexcept { return rec_->n; }
  friend bool operator==(const FlintMPolyCtx& a, const FlintMPolyCtx& b) noexcept { return a.rec_ == b.rec_; }

 private:
  struct Record {
    fmpz_mpoly_ctx_t ctx;
    std::uint64_t n;
    explicit Record(std::uint64_t vars);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();
  };
  explicit FlintMPolyCtx(std::shared_ptr<Record> r) noexcept : rec_(std::move(r)) {}
  std::shared_ptr<Record> rec_;
};

class FlintMPoly {
 public:
  // The zero polynomial of `ctx`.
  explicit FlintMPoly(FlintMPolyCtx ctx);
  FlintMPoly(const FlintMPoly& o);
  FlintMPoly(FlintMPoly&& o) noexcept = default;
  FlintMPoly& operator=(const FlintMPoly& o);
  FlintMPoly& operator=(FlintMPoly&& o) noexcept;
  ~FlintMPoly();

  fmpz_mpoly_struct* get() noexcept { return p_.get(); }
  const fmpz_mpoly_struct* get() const noexcept { return p_.get(); }
  const FlintMPolyCtx& ctx() const noexcept { return ctx_; }
  std::uint64_t length() const noexcept { return static_cast<std::uint64_t>(fmpz_mpoly_length(p_.get(), ctx_.get())); }

  // Sorts the terms and combines like terms, after terms were pushed in any order.
  void normalize();

  static FlintMPoly mul(const FlintMPoly& a, const FlintMPoly& b);
  static FlintMPoly sub(const FlintMPoly& a, const FlintMPoly& b);
  // FLINT's gcd (non-negative leading coefficient); absent when FLINT reports failure, and when
  // its dense work was refused (mpoly_gcd_checked, gcd_checked.hpp), the refusal then kept in
  // the thread's refused-allocation slot (budget/budget.hpp).
  static std::optional<FlintMPoly> gcd(const FlintMPoly& a, const FlintMPoly& b);
  // The exact quotient a / b; absent when the division is not exact.
  static std::optional<FlintMPoly> divides(const FlintMPoly& a, const FlintMPoly& b);
  // The resultant with respect to variable `var`; absent when FLINT reports failure.
  static std::optional<FlintMPoly> resultant(const FlintMPoly& a, const FlintMPoly& b, std::int64_t var);
  static std::optional<FlintMPoly> pow(const FlintMPoly& a, std::uint64_t n);

  // The terms with 64-bit exponent vectors (trailing zeros removed, zero coefficients
  // skipped); absent when some exponent does not fit 64 bits.
  std::optional<RawTermMap> terms() const;

 private:
  struct Deleter {
    void operator()(fmpz_mpoly_struct* p) const noexcept;
  };
  // The context must outlive the polynomial's clear: declared first, destroyed last.
  FlintMPolyCtx ctx_;
  std::unique_ptr<fmpz_mpoly_struct, Deleter> p_;
};

// A FLINT factorisation over the integers together with its context.
class FlintMPolyFactor {
 public:
  explicit FlintMPolyFactor(FlintMPolyCtx ctx);
  FlintMPolyFactor(const FlintMPolyFactor&) = delete;
  FlintMPolyFactor& operator=(const FlintMPolyFactor&) = delete;
  ~FlintMPolyFactor();

  // The factorisation of `p` (of the same context); false when FLINT reports failure or the
  // budget stopped it. A polynomial in one variable is factored from its terms
  // (factor_sparse_univariate.hpp): binomials and cyclotomic pieces without a dense copy, the
  // rest with checkpoints; its budget stop is parked on the thread (pending_budget_error_slot)
  // and kept in the refused-allocation slot. One in several variables is split first by steps
  // that need no dense work (mpoly_factor_large.cpp) — contents, exponents on a line (a
  // homogeneous polynomial in two variables is y^d·f(x/y)), an irreducible image; a piece in
  // two variables is then factored in checkpointed steps (mpoly_factor_bivariate.hpp), and only
  // the rest handed to FLINT's factoriser, one call that polls nothing, admitted by an
  // estimate of its time and memory (at once when that estimate is a few milliseconds).
  bool factor(const FlintMPoly& p);

  // The number of factors (FLINT's signed count, 0 when negative).
  std::uint64_t length() const noexcept;
  // Factor i; the fatal "factor index {i} out of range (len {n})" at or beyond the length.
  FlintMPoly base(std::uint64_t i) const;
  // FLINT's exponent of factor i (signed).
  std::int64_t exponent(std::uint64_t i) const;
  // The constant and its denominator.
  const fmpz* constant() const noexcept { return f_->constant; }
  const fmpz* constant_den() const noexcept { return f_->constant_den; }
  const FlintMPolyCtx& ctx() const noexcept { return ctx_; }

  // The factor indices in canonical order: ascending total degree, then the coefficients over
  // the union of the monomials in descending lexicographic order (a missing monomial counting
  // as 0, signed comparison, the first difference deciding, ascending), then the exponent.
  // FLINT's order 0, 1, ... when some factor's exponents do not fit 64 bits. An exponent above
  // 2^32 - 1 is exponent_overflow_panic.
  std::vector<std::uint64_t> canonical_order() const;

 private:
  // Appends the factors of q, a polynomial in the variable `var` alone, with their exponents
  // times `mult`, and multiplies the constant by q's content to the power `mult`.
  bool append_univariate(const FlintMPoly& q, slong var, ulong mult);
  // The same for any q, through the steps of mpoly_factor_large.cpp.
  bool factor_large(const FlintMPoly& q, ulong mult);
  // The same for q whose term i has the exponent vector k_i·plus + (K − k_i)·minus (K = max k_i,
  // min k_i = 0, plus − minus primitive): the factors V^d·F(U/V) of those F of Σ c_i·t^(k_i).
  bool append_line(const FlintMPoly& q, const std::vector<ulong>& k, const std::vector<ulong>& plus,
                   const std::vector<ulong>& minus, ulong mult);
  // Appends FLINT's factorisation of q (one call), exponents times `mult`.
  bool append_flint(const FlintMPoly& q, ulong mult);
  void append(const FlintMPoly& base, ulong e);
  void scale_constant(const fmpz* c, ulong mult);

  FlintMPolyCtx ctx_;
  std::unique_ptr<fmpz_mpoly_factor_struct> f_;
};

}  // namespace talvoro
