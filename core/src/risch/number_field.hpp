// A number field K = Q(α) = Q[z]/(m), its elements, and polynomials over it.
//
// NfCtx is built only from an irreducible m (nf_ctx_new refuses anything else), so every
// non-zero element has an inverse: a reducible m would make zero divisors of elements, and a
// division that failed on one would be taken for a mathematical verdict by the callers.
// An element is a RatUniPoly of coordinates in the power basis 1, α, ..., α^(d-1) (d = deg m);
// every operation that builds one reduces it modulo m, inputs need not be reduced or trimmed.
// An NfPoly is a polynomial over K in some variable, the coefficient of the i-th power at index
// i; results are trimmed (no zero element at the top), inputs need not be.
//
// The Euclidean operations poll the cancellation flag and tick the thread's budget once per
// quotient term (nfpoly_divrem) and once per remainder step (nfpoly_gcd), and so does the
// inverse of an element of large height (once per prime of its modular computation); a stop
// answers none and the budget error is dropped, like a zero divisor. Element arithmetic runs on
// FLINT's nf type; the polynomial loops are ours, over FLINT elements loaded once per call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace detail {
class NfFlintField;
}

struct NfCtx {
  RatUniPoly minpoly;  // m, trimmed, irreducible over Q, degree >= 1 (not necessarily monic)
  std::shared_ptr<const detail::NfFlintField> flint;  // FLINT's field of m, shared by copies

  std::int64_t degree() const noexcept { return qpoly_degree(minpoly); }
};

// The field of m; none unless m is irreducible over Q of degree at least 1.
std::optional<NfCtx> nf_ctx_new(const RatUniPoly& minpoly);

using NfPoly = std::vector<RatUniPoly>;

// --- Elements --------------------------------------------------------------------------------

// Every coordinate is zero (the empty element included); no reduction is applied.
bool nf_is_zero(const RatUniPoly& a) noexcept;
RatUniPoly nf_from_i64(const NfCtx& k, std::int64_t n);
RatUniPoly nf_mul(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly nf_add(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly nf_sub(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly nf_neg(const NfCtx& k, const RatUniPoly& a);
// a reduced modulo m.
RatUniPoly nf_reduce(const NfCtx& k, const RatUniPoly& a);
// The inverse of a non-zero element (qpoly_invmod of a modulo m); none for zero, and none when
// the budget or cancellation stops the inverse of an element of large height.
std::optional<RatUniPoly> nf_inv(const NfCtx& k, const RatUniPoly& a);
// The d×d matrix (rows of entries) of multiplication by p: column j holds the coordinates of
// p·α^j.
std::vector<std::vector<BigRat>> nf_mul_matrix(const NfCtx& k, const RatUniPoly& p);
// The trace of p over Q (the trace of nf_mul_matrix(p)).
BigRat nf_trace(const NfCtx& k, const RatUniPoly& p);

// --- Polynomials over K ----------------------------------------------------------------------

// The index of the last element that is not zero; -1 when there is none.
std::int64_t nfpoly_degree(const NfPoly& p) noexcept;
NfPoly nfpoly_trim(NfPoly p);
NfPoly nfpoly_add(const NfCtx& k, const NfPoly& a, const NfPoly& b);
NfPoly nfpoly_sub(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// s·a; zero for a zero s.
NfPoly nfpoly_scale(const NfCtx& k, const NfPoly& a, const RatUniPoly& s);
NfPoly nfpoly_mul(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// a^n by repeated squaring, one cancellation poll and budget tick per squaring step; none when
// stopped, or when max(deg a, 1)·n passes 8192. The constant 1 for n = 0.
std::optional<NfPoly> nfpoly_pow(const NfCtx& k, const NfPoly& a, std::uint32_t n);
// a over its leading coefficient; the zero polynomial stays zero.
std::optional<NfPoly> nfpoly_make_monic(const NfCtx& k, const NfPoly& a);

struct NfPolyDivRem {
  NfPoly quo, rem;
};
// None for a zero divisor and when cancellation or the budget stops the division.
std::optional<NfPolyDivRem> nfpoly_divrem(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// The quotient when b divides a exactly.
std::optional<NfPoly> nfpoly_exact_div(const NfCtx& k, const NfPoly& a, const NfPoly& b);
std::optional<NfPoly> nfpoly_rem(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// The monic gcd by the Euclidean algorithm with monic remainders; none for two zero polynomials
// and when stopped.
std::optional<NfPoly> nfpoly_gcd(const NfCtx& k, const NfPoly& a, const NfPoly& b);

struct NfPolyXgcd {
  NfPoly g, s, t;
};
// g = s·a + t·b with g monic; (0, 1, 0) for two zero polynomials; none when stopped.
std::optional<NfPolyXgcd> nfpoly_xgcd(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// r with r·a ≡ 1 modulo b, reduced modulo b; none unless gcd(a, b) = 1, and when stopped.
std::optional<NfPoly> nfpoly_invmod(const NfCtx& k, const NfPoly& a, const NfPoly& b);
// The antiderivative with constant term 0.
NfPoly nfpoly_integrate(const NfCtx& k, const NfPoly& a);
NfPoly nfpoly_derivative(const NfCtx& k, const NfPoly& a);
// Equal as stored: element by element after trimming, without reduction modulo m.
bool nfpoly_eq(const NfPoly& a, const NfPoly& b);
// p(t) by Horner's rule.
RatUniPoly nfpoly_eval(const NfCtx& k, const NfPoly& p, const RatUniPoly& t);

}  // namespace talvoro
