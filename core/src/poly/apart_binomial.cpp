#include "poly/apart_binomial.hpp"

#include <map>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "budget/budget.hpp"
#include "flint/factor_binomial.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace {

// The dense decomposition is quick below this degree; from it on, a binomial denominator takes
// the sparse route.
constexpr std::int64_t kSparseApartDegree = 256;
// Terms of the answer (and steps to form them) beyond which the sparse route gives way.
constexpr double kSparseApartSteps = 4194304.0;

// Whether e holds x^m for an integer m with |m| ≥ kSparseApartDegree; each node once.
bool has_high_power_of(const ExprPool& pool, ExprId e, ExprId x) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const NodeKind k = pool.kind(id);
    if (k == NodeKind::Pow && pool.pow_base(id) == x && pool.kind(pool.pow_exp(id)) == NodeKind::Integer) {
      const IntRef m = pool.integer(pool.pow_exp(id));
      if (!m.fits_i64() || m.to_i64() >= kSparseApartDegree || m.to_i64() <= -kSparseApartDegree) return true;
    }
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow)
      for (ExprId c : pool.args(id)) stack.push_back(c);
  }
  return false;
}

using SparseQ = std::map<std::uint64_t, BigRat>;

void accumulate(SparseQ& into, std::uint64_t e, const BigRat& v) {
  auto [it, inserted] = into.try_emplace(e);
  mpq_add(it->second.get(), it->second.get(), v.get());
  if (it->second.sign() == 0) into.erase(it);
}

ExprId sparse_qpoly_to_expr(const ExprPool& pool, const SparseQ& p, ExprId x) {
  IdList terms;
  for (const auto& [i, c] : p) terms.push_back(qpoly_term_to_expr(pool, c, i, x));
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

}  // namespace

std::optional<std::expected<ExprId, ApartError>> apart_over_binomial(const ExprPool& pool, ExprId e, ExprId x) {
  using Result = std::optional<std::expected<ExprId, ApartError>>;
  if (!has_high_power_of(pool, e, x)) return std::nullopt;
  // The quotient in lowest terms over Z[x], sparse: the cancellation's conversion, whose gcds of
  // binomials follow Euclid's algorithm on the exponents.
  auto fraction = rational_function_from_expr(pool, e, IdList{x});
  if (!fraction) {
    if (std::optional<BudgetError> parked = take_pending_budget_error()) return Result(std::unexpected(ApartError(*parked)));
    if (const std::optional<BudgetError>& refused = refused_allocation()) return Result(std::unexpected(ApartError(*refused)));
    return std::nullopt;
  }
  if (fraction->second.size() != 1) return std::nullopt;  // other symbols or functions
  const MultiPoly& num = fraction->first.numer;
  const MultiPoly& den = fraction->first.denom;
  if (num.terms.empty() || den.terms.empty() || den.terms.size() > 2) return std::nullopt;
  const auto degree = [](const ExpVec& v) -> std::uint64_t { return v.empty() ? 0 : v[0]; };
  // den = b1·x^(k + n) + b0·x^k, or d·x^k.
  const std::uint64_t k = degree(den.terms.begin()->first);
  const bool binomial = den.terms.size() == 2;
  const std::uint64_t n = binomial ? degree(den.terms.rbegin()->first) - k : 0;
  if (!binomial && k == 0) return std::nullopt;  // a polynomial
  const BigInt lead = den.terms.rbegin()->second.to_bigint();
  BigRat c;  // x^n + c
  if (binomial) {
    BigInt b0 = den.terms.begin()->second.to_bigint(), a = lead, g;
    mpz_gcd(g.get(), a.get(), b0.get());
    mpz_divexact(a.get(), a.get(), g.get());
    mpz_divexact(b0.get(), b0.get(), g.get());
    if (a.sign() < 0) {
      mpz_neg(a.get(), a.get());
      mpz_neg(b0.get(), b0.get());
    }
    // The answer's denominators are the irreducible factors over Q: x^n + c must be one.
    if (!binomial_is_irreducible(a, b0, n)) return std::nullopt;
    mpq_set_num(c.get(), b0.get());
    mpq_set_den(c.get(), a.get());
  }
  // The steps: a term x^e of the numerator gives ⌊(e − k)/n⌋ terms of the polynomial part when
  // e ≥ k, and ⌈(k − e)/n⌉ of the part over x^k otherwise.
  double steps = 0;
  for (const auto& [ev, coef] : num.terms) {
    const std::uint64_t ex = degree(ev);
    if (!binomial) steps += 1.0;
    else if (ex >= k) steps += static_cast<double>((ex - k) / n) + 1.0;
    else steps += static_cast<double>((k - ex + n - 1) / n) + 1.0;
  }
  if (steps > kSparseApartSteps) return std::nullopt;

  // N/(lead·x^k·(x^n + c)) term by term, for w = coef/lead:
  //   w·x^e/(x^k·B), e ≥ k:  x^m/B = Σ_{i=1..q} (−c)^(i−1)·x^(m − i·n) + (−c)^q·x^(m − q·n)/B, m = e − k,
  //                          q = ⌊m/n⌋ (x^n ≡ −c modulo B);
  //   w/(x^j·B), j = k − e ≥ 1:  (1/c)·(1/x^j − 1/(x^(j−n)·B)), again while j − n ≥ 1, and for
  //                          j ≤ n the last term is x^(n − j)/B, of degree below n.
  // Without B, w·x^e/x^k is a term of the polynomial part (e ≥ k) or of the part over x^k.
  SparseQ polynomial, over_x, over_b;
  BigRat minus_c, inv_c;
  if (binomial) {
    mpq_neg(minus_c.get(), c.get());
    mpq_inv(inv_c.get(), c.get());
  }
  BigRat w, lead_q{lead};
  for (const auto& [ev, coef] : num.terms) {
    if (auto stop = apart_checkpoint(); !stop) return Result(std::unexpected(stop.error()));
    const std::uint64_t ex = degree(ev);
    w = BigRat(coef.to_bigint());
    mpq_div(w.get(), w.get(), lead_q.get());
    if (!binomial) {
      if (ex >= k) accumulate(polynomial, ex - k, w);
      else accumulate(over_x, k - ex, w);
      continue;
    }
    if (ex >= k) {
      std::uint64_t m = ex - k;
      while (m >= n) {
        if (auto stop = apart_checkpoint(); !stop) return Result(std::unexpected(stop.error()));
        m -= n;
        accumulate(polynomial, m, w);
        mpq_mul(w.get(), w.get(), minus_c.get());
      }
      accumulate(over_b, m, w);
      continue;
    }
    std::uint64_t j = k - ex;
    for (;;) {
      if (auto stop = apart_checkpoint(); !stop) return Result(std::unexpected(stop.error()));
      mpq_mul(w.get(), w.get(), inv_c.get());
      accumulate(over_x, j, w);
      mpq_neg(w.get(), w.get());
      if (j <= n) {
        accumulate(over_b, n - j, w);
        break;
      }
      j -= n;
    }
  }

  // The terms as apart writes them: the polynomial part, then d/x^j for the factor x and A/B for
  // the factor B (digits over a factor's powers, each a product of the digit and the power).
  IdList terms;
  if (!polynomial.empty()) terms.push_back(sparse_qpoly_to_expr(pool, polynomial, x));
  for (const auto& [j, d] : over_x) {
    if (auto stop = apart_checkpoint(); !stop) return Result(std::unexpected(stop.error()));
    const ExprId power = pow(pool, x, expr_from_i64(pool, -static_cast<std::int64_t>(j)));
    terms.push_back(mul(pool, {rational_to_expr(pool, d), power}));
  }
  if (!over_b.empty()) {
    SparseQ b_poly;
    b_poly.emplace(0, c);
    b_poly.emplace(n, BigRat::from_i64(1));
    const ExprId power = pow(pool, sparse_qpoly_to_expr(pool, b_poly, x), expr_from_i64(pool, -1));
    terms.push_back(mul(pool, {sparse_qpoly_to_expr(pool, over_b, x), power}));
  }
  if (terms.empty()) return Result(expr_from_i64(pool, 0));
  if (terms.size() == 1) return Result(terms[0]);
  return Result(add(pool, std::move(terms)));
}

}  // namespace talvoro
