// The matrix exponential: diagonal shortcut, P·e^D·P⁻¹ for a diagonalisable matrix, Putzer's
// expansion over the eigenvalue list otherwise, and the independent numeric gate that every
// closed form built from eigenvalues passes before it is returned.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "matrix/detail.hpp"
#include "matrix/stop.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/complex_eval.hpp"

namespace talvoro {

using namespace matrix_detail;

namespace {

ExprId exp_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

// Float counts as a literal here, so the gap oracle can clear a floating-point difference through
// the literal verdict as well as an exact one.
bool is_literal_number(const ExprPool& pool, ExprId e) {
  const NodeKind k = pool.kind(e);
  return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
}

}  // namespace

// ---------------------------------------------------------------- the gap oracle

std::pair<bool, ExprId> GapOracle::operator()(ExprId la, ExprId lb, const ExprPool& pool) const {
  const ExprId d = S(pool, add(pool, {la, mul(pool, {lb, exp_int(pool, -1)})}));
  // Equal ids are the same eigenvalue, so no zero test is needed; the difference is still returned
  // to fill the pair.
  if (la == lb) return {false, d};
  const ZeroTest z = Z(pool, d);
  if (z == ZeroTest::Zero) return {false, d};
  const bool nonzero_literal = is_literal_number(pool, d) && literal_zero_verdict(pool, d) == ZeroTest::NonZero;
  // A divisor needs no hypothesis only if it is a non-zero literal, or is symbol-free and proved
  // NonZero. Eigenvalues 3 and 1 give 2, and nothing is recorded; a and 1 give a − 1, which is
  // recorded even when the test says NonZero, because a = 1 would make it vanish.
  if (!nonzero_literal && (!free_symbols(pool, d).empty() || z != ZeroTest::NonZero))
    if (std::find(recorded_.begin(), recorded_.end(), d) == recorded_.end()) recorded_.push_back(d);
  // An undecided difference also ends here: the pair is treated as distinct, and the recorded
  // expression carries the assumption.
  return {true, d};
}

// ---------------------------------------------------------------- Putzer

namespace {

// One summand coef·t^pow·e^(lam·t). A vector of these is one scalar function r_k(t) of the
// expansion.
struct PutzerTerm {
  std::uint64_t pow;
  ExprId coef;
  ExprId lam;
};

BigInt factorial(std::uint64_t m) {
  BigInt f;
  mpz_fac_ui(f.get(), m);
  return f;
}

}  // namespace

std::expected<std::optional<Matrix>, BudgetError> putzer_exp_checked(const Matrix& a,
                                                                     const std::vector<ExprId>& eigenvalues, ExprId t,
                                                                     PutzerGapFn gap, const ExprPool& pool) {
  // Emptied first, so that an error parked by earlier work on this thread cannot be reported as
  // the cause of a stop in this call.
  pending_budget_error_slot().reset();
  try {
    std::optional<Matrix> r = putzer_exp(a, eigenvalues, t, gap, pool);
    // One last checkpoint after the expansion, so a stop that arises behind its final inner
    // checkpoint is returned instead of the matrix.
    checkpoint();
    return r;
  } catch (const Stopped&) {
    // Taking the error also empties the slot. A stop with nothing parked is reported as a
    // cancellation.
    std::optional<BudgetError> stop = take_pending_budget_error();
    return std::unexpected(stop ? *stop : BudgetError(BudgetError::Cancelled{}));
  }
}

// Computes e^(A·t) = Σ r_k(t)·P_k, where P_0 = I, P_(k+1) = (A − λ_k·I)·P_k, r_0 = e^(λ_0·t), and
// r_k' = λ_k·r_k + r_(k−1) with r_k(0) = 0. The matrix must be square and the list must hold
// exactly n eigenvalues, repeated by multiplicity, since each one drives one step. For eigenvalues
// 2 and 3, r_1 = e^(3t) − e^(2t), so the result is e^(2t)·I + (e^(3t) − e^(2t))·(A − 2I).
std::optional<Matrix> putzer_exp(const Matrix& a, const std::vector<ExprId>& eigenvalues, ExprId t, PutzerGapFn gap,
                                 const ExprPool& pool) {
  if (eigenvalues.empty()) return std::nullopt;
  const std::size_t n = a.rows;
  std::vector<std::vector<PutzerTerm>> r;
  r.push_back({PutzerTerm{0, exp_int(pool, 1), eigenvalues[0]}});
  for (std::size_t k = 1; k < eigenvalues.size(); ++k) {
    const ExprId lambda = eigenvalues[k];
    // This reference points into r and is invalidated if r reallocates, so r may grow only after
    // the loop over prev is done.
    const std::vector<PutzerTerm>& prev = r.back();
    std::vector<PutzerTerm> next;
    for (const PutzerTerm& term : prev) {
      checkpoint();
      const auto [distinct, d] = gap(term.lam, lambda, pool);
      const std::uint64_t m = term.pow;
      if (distinct) {
        // y' = λy + c·t^m·e^{μt}, y(0) = 0, for μ ≠ λ (d = μ − λ).
        BigInt s(1);
        // Repeated integration by parts: s runs through (−1)^j·m!/(m−j)!, and each pass lowers the
        // power of t and raises the power of d. For m = 2, s is 1, −2, 2, which gives c·(t²/d −
        // 2t/d² + 2/d³)·e^(μt).
        for (std::uint64_t j = 0; j <= m; ++j) {
          checkpoint();
          if (j > 0) {
            mpz_mul_ui(s.get(), s.get(), m - j + 1);
            mpz_neg(s.get(), s.get());
          }
          const ExprId dj = pow(pool, d, integer_to_expr(pool, BigInt::from_u64(j + 1)));
          next.push_back(PutzerTerm{m - j, E(pool, mul(pool, {term.coef, integer_to_expr(pool, s), pow(pool, dj, exp_int(pool, -1))})),
                                    term.lam});
        }
        // The constant of integration, −(−1)^m·m!/d^(m+1), carried by e^(λt). It cancels the j = m
        // term at t = 0, which keeps y(0) = 0; for m = 2 it is −2c/d³.
        BigInt h = factorial(m);
        if ((m + 1) % 2 == 1) mpz_neg(h.get(), h.get());
        const ExprId dm = pow(pool, d, integer_to_expr(pool, BigInt::from_u64(m + 1)));
        next.push_back(PutzerTerm{0, E(pool, mul(pool, {term.coef, integer_to_expr(pool, h), pow(pool, dm, exp_int(pool, -1))})),
                                  lambda});
      } else {
        // With μ = λ the exponentials cancel and only t^m is integrated: c·t² becomes c·t³/3. The
        // term is stored under lambda rather than term.lam, so two ids proved equal continue as
        // one and can merge below.
        const ExprId inv = pow(pool, integer_to_expr(pool, BigInt::from_u64(m + 1)), exp_int(pool, -1));
        next.push_back(PutzerTerm{m + 1, E(pool, mul(pool, {term.coef, inv})), lambda});
      }
    }
    std::vector<PutzerTerm> merged;
    for (PutzerTerm& x : next) {
      // Different powers in prev yield the same lower powers, so terms with equal power and equal
      // eigenvalue id are added up. Without this the term count would grow faster at each
      // eigenvalue.
      auto it = std::find_if(merged.begin(), merged.end(), [&](const PutzerTerm& y) { return y.pow == x.pow && y.lam == x.lam; });
      if (it != merged.end()) it->coef = E(pool, add(pool, {it->coef, x.coef}));
      else merged.push_back(x);
    }
    std::vector<PutzerTerm> kept;
    for (PutzerTerm& x : merged) {
      checkpoint();
      // Only a coefficient proved zero is dropped; an undecided one stays, since losing it could
      // change the result.
      if (Z(pool, x.coef) != ZeroTest::Zero) kept.push_back(x);
    }
    r.push_back(std::move(kept));
  }
  Matrix P = Matrix::identity(n, pool);
  std::vector<ExprId> R(n * n, exp_int(pool, 0));
  for (std::size_t k = 0; k < r.size(); ++k) {
    checkpoint();
    IdList terms;
    for (const PutzerTerm& x : r[k]) {
      IdList factors{x.coef};
      if (x.pow != 0) factors.push_back(pow(pool, t, integer_to_expr(pool, BigInt::from_u64(x.pow))));
      // The factor e^(0·t) = 1 is left out when the eigenvalue is proved zero, just as t^0 is left
      // out above.
      if (Z(pool, x.lam) != ZeroTest::Zero)
        factors.push_back(pool.intern_func("exp", std::array<ExprId, 1>{E(pool, mul(pool, {x.lam, t}))}));
      terms.push_back(mul(pool, std::move(factors)));
    }
    const ExprId rk = E(pool, add(pool, std::move(terms)));
    // P still holds P_k at this point; it must be added in before the block below advances it to
    // P_(k+1).
    for (std::size_t i = 0; i < n * n; ++i) R[i] = add(pool, {R[i], mul(pool, {rk, P.entries[i]})});
    // The sum ends at P_(n−1), so the last eigenvalue needs no further product.
    if (k + 1 < n) {
      Matrix next = Matrix::zeros(n, n, pool);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
          checkpoint();
          IdList s;
          for (std::size_t l = 0; l < n; ++l) {
            // Entry (i, l) of A − λ_k·I: the eigenvalue is subtracted on the diagonal only. The
            // products go into a separate matrix because later entries still read the old P.
            const ExprId ail = l == i ? add(pool, {a.at(i, l), mul(pool, {exp_int(pool, -1), eigenvalues[k]})}) : a.at(i, l);
            s.push_back(mul(pool, {ail, P.at(l, j)}));
          }
          next.entries[i * n + j] = E(pool, add(pool, std::move(s)));
        }
      P = std::move(next);
    }
  }
  for (ExprId& e : R) {
    checkpoint();
    e = E(pool, e);
  }
  return Matrix::from_entries(n, n, std::move(R));
}

// ---------------------------------------------------------------- the gate

namespace {

using Cx = std::complex<double>;
using CMat = Eigen::MatrixXcd;

std::optional<CMat> eval_matrix_complex(const Matrix& m, const ExprPool& pool, const ComplexBindings& b) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.rows);
  CMat out(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) {
      ComplexMemo memo;
      std::expected<Cplx, EvalError> v =
          eval_complex_rec(m.at(static_cast<std::size_t>(i), static_cast<std::size_t>(j)), pool, b, memo);
      // One entry that fails or is not finite voids the whole sample, so the caller never compares
      // a partly filled matrix.
      if (!v || !std::isfinite(v->re) || !std::isfinite(v->im)) return std::nullopt;
      out(i, j) = Cx(v->re, v->im);
    }
  return out;
}

// The largest row sum of absolute values. A row whose sum is NaN is passed over, but an infinite
// sum is returned, hence the finiteness check on the norm in the gate.
double row_norm(const CMat& a) {
  double best = 0.0;
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    double s = 0.0;
    for (Eigen::Index j = 0; j < a.cols(); ++j) s += std::hypot(a(i, j).real(), a(i, j).imag());
    if (!std::isnan(s)) best = std::max(best, s);
  }
  return best;
}

}  // namespace

// Compares the closed form with a scaling-and-squaring value at up to three sample points. A
// message means a disagreement was found. No value means that none was: samples that cannot be
// evaluated are skipped, and mismatched shapes are not compared.
std::optional<std::string> verify_matrix_exp(const Matrix& a, const Matrix& e, const ExprPool& pool) {
  if (a.rows != a.cols || e.rows != e.cols || a.rows != e.rows) return std::nullopt;
  IdList syms;
  for (ExprId x : a.entries) collect_free_symbols(pool, x, syms);
  for (ExprId x : e.entries) collect_free_symbols(pool, x, syms);
  // Sorting and removing duplicates gives each symbol of either matrix one index, so both are
  // evaluated under the same bindings.
  std::sort(syms.begin(), syms.end());
  syms.erase(std::unique(syms.begin(), syms.end()), syms.end());
  static constexpr std::array<std::array<double, 5>, 3> kPoints = {
      {{1.7, 0.6, -2.3, 1.1, 0.4}, {0.37, -1.9, 0.83, 2.7, 1.3}, {-0.85, 1.45, 0.21, -0.62, 2.05}}};
  const Eigen::Index n = static_cast<Eigen::Index>(a.rows);
  for (const auto& point : kPoints) {
    ComplexBindings b;
    // The five values repeat when there are more symbols: the sixth gets the same number as the
    // first.
    for (std::size_t m = 0; m < syms.size(); ++m) b[syms[m]] = Cplx{point[m % 5], 0.0};
    std::optional<CMat> ah = eval_matrix_complex(a, pool, b);
    std::optional<CMat> eh = eval_matrix_complex(e, pool, b);
    if (!ah || !eh) continue;
    const double nu = row_norm(*ah);
    if (!std::isfinite(nu)) continue;
    double s = 0.0;
    // Picks s so that the norm of A/2^s is at most 0.5. A norm of 3 gives log2(6) ≈ 2.58, so s = 3
    // and the scaled norm is 0.375.
    if (nu > 0.5) s = std::ceil(std::log2(2.0 * nu));
    s = std::clamp(s, 0.0, 4294967295.0);
    // Norms above 2^59 would need more than 60 squarings; such a sample is skipped.
    if (s > 60) continue;
    const CMat g = *ah * std::ldexp(1.0, -static_cast<int>(s));
    CMat sum = CMat::Identity(n, n), term = CMat::Identity(n, n);
    // Taylor series, with term = g^i/i!. At norm 0.5 or less, what is cut off after 20 terms lies
    // far below double precision.
    for (int i = 1; i <= 20; ++i) {
      term = (term * g).eval();
      term /= static_cast<double>(i);
      sum += term;
    }
    // Undoes the scaling through e^A = (e^(A/2^s))^(2^s), one squaring for each halving.
    for (int i = 0; i < static_cast<int>(s); ++i) sum = (sum * sum).eval();
    if (!sum.allFinite()) continue;
    // The tolerance follows the larger of the two norms, but never falls below 1e-7. At w = 500,
    // entries may differ by 5e-5, whatever the size of the single entry.
    double w = std::max({row_norm(sum), row_norm(*eh), 1.0});
    const double tol = w * 1e-7;
    for (Eigen::Index i = 0; i < n; ++i)
      for (Eigen::Index j = 0; j < n; ++j) {
        const Cx ce = (*eh)(i, j), cs = sum(i, j);
        if (std::hypot(ce.real() - cs.real(), ce.imag() - cs.imag()) > tol)
          return fmt::format(
              "the closed-form e^A disagrees with e^A computed by scaling and squaring: at entry ({}, {}) the closed "
              "form is {} + {}i and the independent value is {} + {}i (matrix norm {:.6f}). Refusing rather than "
              "returning a matrix that is not the exponential it claims to be",
              i, j, shortest_decimal(ce.real()), shortest_decimal(ce.imag()), shortest_decimal(cs.real()),
              shortest_decimal(cs.imag()), w);
      }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the exponential

Matrix exp_diagonal(const Matrix& m, const ExprPool& pool) {
  // The result is zero off the diagonal whatever m holds there, so m must already be known to be
  // diagonal.
  const std::size_t n = m.rows;
  Matrix r = Matrix::zeros(n, n, pool);
  const std::vector<ExprId> d = simplified_diagonal(m, 0, n, pool);
  for (std::size_t i = 0; i < n; ++i)
    r.entries[i * n + i] = S(pool, pool.intern_func("exp", std::array<ExprId, 1>{d[i]}));
  return r;
}

namespace {

std::expected<Matrix, LinearAlgebraError> exp_gate(const Matrix& m, Matrix c, const ExprPool& pool) {
  // A mismatch parks its message as the refusal and returns UnsupportedField; otherwise the
  // candidate passes through unchanged.
  if (std::optional<std::string> refusal = verify_matrix_exp(m, c, pool)) {
    refuse_matrix_exp(MatrixExpRefusalKind::Mismatch, std::move(*refusal));
    return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
  }
  return c;
}

// An undecided entry counts as not zero, so the diagonal and triangular shortcuts are taken only
// on proof.
bool entry_zero(const ExprPool& pool, ExprId e) { return Z(pool, S(pool, e)) == ZeroTest::Zero; }

// Tries the routes in order: diagonal, diagonalisable, then Putzer. The last two end in exp_gate,
// and their assumptions are recorded only once the gate has accepted the result.
std::expected<Matrix, LinearAlgebraError> matrix_exp_impl(const Matrix& m, const ExprPool& pool) {
  clear_matrix_exp_state();
  if (m.rows != m.cols) return std::unexpected(LinearAlgebraError::Kind::NotSquare);
  const std::size_t n = m.rows;
  if (n == 0) return exp_diagonal(m, pool);
  bool diagonal = true;
  for (std::size_t i = 0; i < n && diagonal; ++i)
    for (std::size_t j = 0; j < n && diagonal; ++j) {
      if (i == j) continue;
      checkpoint();
      if (!entry_zero(pool, m.at(i, j))) diagonal = false;
    }
  if (diagonal) return exp_diagonal(m, pool);
  // A failed diagonalisation is not an error here; control falls through to Putzer, which also
  // handles defective matrices.
  if (auto pd = diagonalize_impl(m, pool)) {
    const auto& [P, D] = *pd;
    const Matrix e = exp_diagonal(D, pool);
    std::expected<Matrix, MatrixError> q = inverse_impl(P, pool);
    if (!q) return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    // P⁻¹ is det(P)⁻¹·adj(P): when det(P) is not a rational constant the answer holds where it
    // does not vanish, and that hypothesis is recorded like the eigenvalue gaps.
    std::vector<ExprId> assumed;
    for (const Fact& f : take_matrix_inverse_side_conditions()) assumed.push_back(f.expr);
    std::expected<Matrix, MatrixError> pe = Matrix::mul(P, e, pool);
    std::expected<Matrix, MatrixError> c = Matrix::mul(*pe, *q, pool);
    auto gated = exp_gate(m, std::move(*c), pool);
    if (gated) record_matrix_exp_side_conditions(std::move(assumed));
    return gated;
  }
  std::vector<ExprId> list;
  // With lower true this tests the entries below the diagonal, so success means upper triangular;
  // with false it tests those above.
  auto scan_zero = [&](bool lower) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        if (lower ? j >= i : j <= i) continue;
        checkpoint();
        if (!entry_zero(pool, m.at(i, j))) return false;
      }
    return true;
  };
  if (scan_zero(true) || scan_zero(false)) {
    // The eigenvalues of a triangular matrix are its diagonal entries, already repeated by
    // multiplicity. The rows (2, 1) and (0, 2) give the list 2, 2, so r_1 = t·e^(2t) and the
    // exponential is e² times the rows (1, 1) and (0, 1).
    for (std::size_t i = 0; i < n; ++i) list.push_back(S(pool, m.at(i, i)));
  } else {
    auto ev = eigenvals_impl(m, pool);
    if (!ev) return std::unexpected(ev.error().to_linear_algebra());
    for (const auto& [v, k] : *ev) {
      const ExprId sv = S(pool, v);
      for (std::uint64_t i = 0; i < k; ++i) list.push_back(sv);
    }
    // Putzer needs one eigenvalue per step, so a list that does not add up to n is refused.
    if (list.size() != n) return std::unexpected(LinearAlgebraError::minimal_polynomial_degree(n));
  }
  auto check = check_spectrum(m, list, pool);
  // Two separate outcomes: an error means the list was refused and leaves a spectrum note, while
  // an unconfirmed check means no probe could be completed.
  if (!check) {
    record_spectrum_note(std::move(check.error()));
    return std::unexpected(LinearAlgebraError::minimal_polynomial_degree(n));
  }
  if (!check->confirmed) {
    refuse_matrix_exp(MatrixExpRefusalKind::SpectrumUnconfirmed,
                      fmt::format("the eigenvalues of this {0}×{0} matrix could not be evaluated at any sample, so "
                                  "nothing confirms they are its spectrum — and Putzer's expansion of e^A is built "
                                  "entirely on them. Refusing rather than returning a matrix whose correctness rests "
                                  "on an unchecked eigenvalue list",
                                  n));
    return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
  }
  std::vector<ExprId> gaps;
  // The oracle writes into gaps by reference, so gaps must outlive it and may be moved from only
  // after the expansion.
  GapOracle oracle(gaps);
  // With t = 1 the expansion gives e^A itself.
  std::optional<Matrix> pz = putzer_exp(m, list, exp_int(pool, 1), oracle, pool);
  if (!pz) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
  for (ExprId& e : pz->entries) e = S(pool, e);
  auto gated = exp_gate(m, std::move(*pz), pool);
  if (gated) record_matrix_exp_side_conditions(std::move(gaps));
  return gated;
}

}  // namespace

std::expected<Matrix, LinearAlgebraError> matrix_exp(const Matrix& m, const ExprPool& pool) {
  // A budget stop or cancellation inside the guard comes back as UnsupportedField, the same kind
  // as a refusal; the parked budget error tells them apart.
  auto r = stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                      [&] { return matrix_exp_impl(m, pool); });
  if (!r) {
    // Nothing of a failed call survives in the side-condition register.
    std::vector<Fact> dropped = take_matrix_exp_side_conditions();
    (void)dropped;
  }
  return r;
}

}  // namespace talvoro
