#include "poly/resultant.hpp"

#include <algorithm>
#include <chrono>

#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"
#include "poly/resultant_eval.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

static_assert(StructuredError<ResultantError>);

std::string ResultantError::message() const {
  if (conversion_) return "not a polynomial: " + conversion_->message();
  return "FLINT resultant computation failed (E-RES-003)";
}

std::string_view ResultantError::code() const noexcept { return conversion_ ? "E-RES-001" : "E-RES-003"; }

std::optional<std::string_view> ResultantError::remediation() const noexcept {
  if (conversion_) return "ensure both arguments are polynomial expressions with integer coefficients in the given variable";
  return std::nullopt;
}

namespace {

// The monomial c·Π vars[i]^e[i] as an expression: the coefficient first unless it is 1.
ExprId monomial_expr(const ExprPool& pool, const IdList& vars, const RawExpVec& e, const BigInt& c) {
  IdList factors;
  if (mpz_cmp_ui(c.get(), 1) != 0) factors.push_back(pool.intern_integer(c.get()));
  for (std::size_t i = 0; i < e.size() && i < vars.size(); ++i) {
    if (e[i] == 0) continue;
    if (e[i] == 1) {
      factors.push_back(vars[i]);
    } else {
      const BigInt k = BigInt::from_u64(e[i]);
      factors.push_back(pow(pool, vars[i], pool.intern_integer(k.get())));
    }
  }
  if (factors.empty()) return expr_from_i64(pool, 1);
  if (factors.size() == 1) return factors[0];
  return mul(pool, std::move(factors));
}

void trim(IntCoeffs& v) {
  while (!v.empty() && v.back().is_zero()) v.pop_back();
}

std::int64_t degree(const IntCoeffs& v) { return static_cast<std::int64_t>(v.size()) - 1; }

IntCoeffs negated(IntCoeffs v) {
  for (BigInt& c : v) mpz_neg(c.get(), c.get());
  return v;
}

IntCoeffs scaled(IntCoeffs v, const BigInt& k) {
  for (BigInt& c : v) mpz_mul(c.get(), c.get(), k.get());
  trim(v);
  return v;
}

BigInt power(const BigInt& b, std::int64_t e) {
  BigInt r;
  mpz_pow_ui(r.get(), b.get(), static_cast<unsigned long>(e));
  return r;
}

// ⌈log2 ‖v‖₂⌉ + 1, an upper bound for log2 of the 2-norm.
std::uint64_t resultant_norm_bits(const IntCoeffs& v) {
  BigInt sum, sq;
  for (const BigInt& c : v) {
    mpz_mul(sq.get(), c.get(), c.get());
    mpz_add(sum.get(), sum.get(), sq.get());
  }
  return mpz_sizeinbase(sum.get(), 2) / 2 + 1;
}

// log2 of the 2-norm of the coefficient vector, rounded up.
double multipoly_norm2_bits(const MultiPoly& p) {
  BigInt sum, sq, c;
  for (const auto& [e, v] : p.terms) {
    v.to_mpz(c.get());
    mpz_mul(sq.get(), c.get(), c.get());
    mpz_add(sum.get(), sum.get(), sq.get());
  }
  return static_cast<double>(mpz_sizeinbase(sum.get(), 2)) / 2.0 + 1.0;
}

// The number of terms of a dense polynomial of the degrees that bound Res_x(p, q) in the other
// variables: Π (n·deg_v q + d·deg_v p + 1).
double resultant_dense_terms(const MultiPoly& p, const MultiPoly& q, std::size_t var, std::uint64_t n, std::uint64_t d) {
  const std::size_t nv = p.vars.size();
  std::vector<double> dp(nv, 0), dq(nv, 0);
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size(); ++i) dp[i] = std::max(dp[i], static_cast<double>(e[i]));
  for (const auto& [e, c] : q.terms)
    for (std::size_t i = 0; i < e.size(); ++i) dq[i] = std::max(dq[i], static_cast<double>(e[i]));
  double terms = 1.0;
  for (std::size_t i = 0; i < nv; ++i)
    if (i != var) terms *= static_cast<double>(n) * dq[i] + static_cast<double>(d) * dp[i] + 1.0;
  return terms;
}

}  // namespace

// From the resultants modulo word primes that divide neither leading coefficient (the degrees,
// and so the Sylvester matrices, stay the same), combined by Chinese remaindering until the
// product of the primes passes twice Hadamard's bound ‖a‖₂^deg b · ‖b‖₂^deg a on |res|.
std::optional<BigInt> int_resultant_by_primes(const IntCoeffs& a, const IntCoeffs& b) {
  const std::uint64_t bits =
      degree(b) * resultant_norm_bits(a) + degree(a) * resultant_norm_bits(b) + 2;
  if (auto room = check_bits_allocation(bits, 4); !room) {
    pending_budget_error_slot() = room.error();
    return std::nullopt;
  }
  BigInt r, modulus(1L);
  ulong p = UWORD(1) << 62;
  while (mpz_sizeinbase(modulus.get(), 2) <= bits) {
    if (!checkpoint_or_park()) return std::nullopt;
    p = n_nextprime(p, 1);
    if (mpz_fdiv_ui(a.back().get(), p) == 0 || mpz_fdiv_ui(b.back().get(), p) == 0) continue;
    ResultantNmodPoly ap(p), bp(p);
    for (std::size_t i = 0; i < a.size(); ++i) nmod_poly_set_coeff_ui(ap.get(), static_cast<slong>(i), mpz_fdiv_ui(a[i].get(), p));
    for (std::size_t i = 0; i < b.size(); ++i) nmod_poly_set_coeff_ui(bp.get(), static_cast<slong>(i), mpz_fdiv_ui(b[i].get(), p));
    const ulong rp = nmod_poly_resultant(ap.get(), bp.get());
    // r ← r + modulus·t with t ≡ (rp − r)/modulus (mod p).
    const ulong r_mod = mpz_fdiv_ui(r.get(), p);
    const ulong inverse = n_invmod(mpz_fdiv_ui(modulus.get(), p), p);
    const ulong diff = rp >= r_mod ? rp - r_mod : rp + (p - r_mod);
    const ulong t = static_cast<ulong>(static_cast<unsigned __int128>(diff) * inverse % p);
    mpz_addmul_ui(r.get(), modulus.get(), t);
    mpz_mul_ui(modulus.get(), modulus.get(), p);
  }
  // The symmetric residue: |res| is below half the modulus.
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), modulus.get(), 1);
  if (mpz_cmp(r.get(), half.get()) > 0) mpz_sub(r.get(), r.get(), modulus.get());
  return r;
}

std::optional<IntCoeffs> int_prem(const IntCoeffs& a, const IntCoeffs& b) {
  if (b.empty()) return std::nullopt;
  if (degree(b) > degree(a)) return a;
  const BigInt f = power(b.back(), degree(a) - degree(b) + 1);
  if (f.is_zero()) return IntCoeffs{};
  IntCoeffs s = scaled(a, f);
  BigInt q, t;
  while (degree(s) >= degree(b)) {
    if (!mpz_divisible_p(s.back().get(), b.back().get())) return std::nullopt;
    mpz_tdiv_q(q.get(), s.back().get(), b.back().get());
    const std::size_t shift = static_cast<std::size_t>(degree(s) - degree(b));
    for (std::size_t j = 0; j < b.size(); ++j) {
      mpz_mul(t.get(), q.get(), b[j].get());
      mpz_sub(s[shift + j].get(), s[shift + j].get(), t.get());
    }
    trim(s);
  }
  return s;
}

std::optional<IntCoeffs> exact_div_scalar(const IntCoeffs& v, const BigInt& d) {
  if (d.is_zero()) return std::nullopt;
  IntCoeffs out;
  out.reserve(v.size());
  for (const BigInt& c : v) {
    if (!mpz_divisible_p(c.get(), d.get())) return std::nullopt;
    BigInt q;
    mpz_tdiv_q(q.get(), c.get(), d.get());
    out.push_back(std::move(q));
  }
  trim(out);
  return out;
}

std::expected<ResultantOutcome, ResultantError> resultant(const ExprPool& pool, ExprId p, ExprId q, ExprId var) {
  OrderedIdSet symbols;
  collect_symbols_into(pool, p, symbols);
  collect_symbols_into(pool, q, symbols);
  symbols.insert(var);
  const IdList vars(symbols.begin(), symbols.end());
  std::size_t k = 0;
  while (vars[k] != var) ++k;

  // Only var: the resultant modulo primes, which the budget and cancellation can stop.
  if (vars.size() == 1) {
    auto up = unipoly::from_symbolic(pool, p, var);
    if (!up) return std::unexpected(ResultantError::not_polynomial(up.error()));
    auto uq = unipoly::from_symbolic(pool, q, var);
    if (!uq) return std::unexpected(ResultantError::not_polynomial(uq.error()));
    IntCoeffs a = unipoly::coefficients(*up), b = unipoly::coefficients(*uq);
    trim(a);
    trim(b);
    if (!a.empty() && !b.empty()) {
      pending_budget_error_slot().reset();
      std::optional<BigInt> r = int_resultant_by_primes(a, b);
      if (!r) return std::unexpected(ResultantError::flint_failure());
      const ExprId value = pool.intern_integer(r->get());
      return ResultantOutcome{value, PolyStep{"Resultant", p, value}};
    }
  }

  auto mp = MultiPoly::from_expr(pool, p, vars);
  if (!mp) return std::unexpected(ResultantError::not_polynomial(mp.error()));
  auto mq = MultiPoly::from_expr(pool, q, vars);
  if (!mq) return std::unexpected(ResultantError::not_polynomial(mq.error()));

  // Two routes. Evaluation at points modulo primes (resultant_eval.cpp) is a sequence of small
  // steps between which the budget and cancellation are polled, with a time known in advance
  // (its estimate is close). FLINT's subresultant algorithm over the integer polynomials in the
  // other variables is one call that nothing interrupts, and its time is only guessed: seconds
  // to hours for dense polynomials of moderate degree, but far less than the evaluation when
  // the polynomials and their resultant are sparse in those variables (the evaluation works to
  // the bounds of a dense result).
  //
  // The sparse guess is 1 ns per n·d·(terms of p + terms of q), from sparse cases. When the
  // dense bound T on the resultant's terms is within that scale, the resultant is likely dense
  // and the chain's cost follows its size instead: about 40 ns per min(n, d)²·T·B, B the bits of
  // its coefficients by Hadamard's bound d·log2‖p‖₂ + n·log2‖q‖₂ (measured from 0.2 s to 53 s on
  // dense pairs, within a factor 3). Of a likely dense resultant the cheaper route is taken;
  // otherwise the evaluation unless its estimate passes 1000 seconds and the guess is smaller.
  // The subresultant's guess is checked against the wall time left.
  pending_budget_error_slot().reset();
  const std::optional<double> by_evaluation = resultant_by_evaluation_cost(*mp, *mq, k);
  std::uint64_t np = 0, nq = 0;
  for (const auto& [e, c] : mp->terms) np = std::max<std::uint64_t>(np, k < e.size() ? e[k] : 0);
  for (const auto& [e, c] : mq->terms) nq = std::max<std::uint64_t>(nq, k < e.size() ? e[k] : 0);
  const double n = static_cast<double>(np), d = static_cast<double>(nq);
  const double sparse_guess = n * d * static_cast<double>(mp->terms.size() + mq->terms.size());
  const double dense_terms = resultant_dense_terms(*mp, *mq, k, np, nq);
  const bool likely_dense = dense_terms <= sparse_guess;
  double subresultant_guess = sparse_guess;
  double subresultant_bytes = 0;  // the chain's last members, about the resultant's size each
  if (likely_dense) {
    const double bits = d * multipoly_norm2_bits(*mp) + n * multipoly_norm2_bits(*mq) + 1.0;
    subresultant_guess = std::max(sparse_guess, 40.0 * std::min(n, d) * std::min(n, d) * dense_terms * bits);
    subresultant_bytes = 8.0 * dense_terms * (bits / 8.0 + 16.0);
  }
  const bool evaluate =
      by_evaluation && (likely_dense ? *by_evaluation <= subresultant_guess
                                     : *by_evaluation <= 1e12 || *by_evaluation <= subresultant_guess);
  std::optional<RawTermMap> raw;
  if (evaluate) {
    raw = resultant_by_evaluation(*mp, *mq, k);
    if (!raw) return std::unexpected(ResultantError::flint_failure());
  } else {
    const auto guess = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::nano>(std::min(subresultant_guess, 1e18)));
    if (subresultant_bytes >= 1048576.0) {
      if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(subresultant_bytes, 1.8e19))); !room) {
        pending_budget_error_slot() = room.error();
        return std::unexpected(ResultantError::flint_failure());
      }
    }
    if (auto time = check_wall_estimate(guess); !time) {
      pending_budget_error_slot() = BudgetError(time.error());
      return std::unexpected(ResultantError::flint_failure());
    }
    const FlintMPolyCtx ctx = FlintMPolyCtx::make(vars.size());
    const FlintMPoly fp = multipoly_terms_to_flint(mp->terms, ctx);
    const FlintMPoly fq = multipoly_terms_to_flint(mq->terms, ctx);
    auto r = FlintMPoly::resultant(fp, fq, static_cast<std::int64_t>(k));
    if (!r) return std::unexpected(ResultantError::flint_failure());
    raw = r->terms();
    if (!raw) return std::unexpected(ResultantError::not_polynomial(ConversionError::degree_too_large()));
    if (!checkpoint_or_park()) return std::unexpected(ResultantError::flint_failure());
  }

  IdList rest;
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (i != k) rest.push_back(vars[i]);
  RawTermMap reduced;
  for (const auto& [e, c] : *raw) {
    RawExpVec v;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (i != k) v.push_back(e[i]);
    while (!v.empty() && v.back() == 0) v.pop_back();
    auto [it, inserted] = reduced.try_emplace(std::move(v), c);
    if (!inserted) {
      mpz_add(it->second.get(), it->second.get(), c.get());
      if (it->second.is_zero()) reduced.erase(it);
    }
  }
  IdList monomials;
  for (const auto& [e, c] : reduced) monomials.push_back(monomial_expr(pool, rest, e, c));
  ExprId value;
  if (monomials.empty()) value = expr_from_i64(pool, 0);
  else if (monomials.size() == 1) value = monomials[0];
  else value = add(pool, std::move(monomials));
  return ResultantOutcome{value, PolyStep{"Resultant", p, value}};
}

std::expected<SubresultantOutcome, ResultantError> subresultant_prs(const ExprPool& pool, ExprId p, ExprId q,
                                                                    ExprId var) {
  auto up = unipoly::from_symbolic(pool, p, var);
  if (!up) return std::unexpected(ResultantError::not_polynomial(up.error()));
  auto uq = unipoly::from_symbolic(pool, q, var);
  if (!uq) return std::unexpected(ResultantError::not_polynomial(uq.error()));
  UniPoly* a_poly = &*up;
  UniPoly* b_poly = &*uq;
  if (a_poly->degree() < b_poly->degree()) std::swap(a_poly, b_poly);

  std::vector<IntCoeffs> sequence{unipoly::coefficients(*a_poly), unipoly::coefficients(*b_poly)};
  const IntCoeffs& a = sequence[0];
  const IntCoeffs b = sequence[1];
  auto finish = [&]() -> std::expected<SubresultantOutcome, ResultantError> {
    IdList ids;
    for (const IntCoeffs& c : sequence) ids.push_back(unipoly::to_expr(UniPoly{FlintPoly::from_integers(c), var}, pool));
    return SubresultantOutcome{ids, PolyStep{"SubresultantPRS", ids.front(), ids.back()}};
  };
  if (b.size() < 2 || a.empty()) return finish();

  const auto fail = std::unexpected(ResultantError::flint_failure());
  std::int64_t delta = degree(a) - degree(b);
  BigInt s = delta == 0 ? BigInt(1L) : power(b.back(), delta);
  IntCoeffs prev = b;
  auto r = int_prem(a, negated(b));
  if (!r) return fail;
  IntCoeffs rem = std::move(*r);
  while (!rem.empty()) {
    delta = degree(prev) - degree(rem);
    IntCoeffs c;
    if (delta <= 1) {
      c = rem;
    } else {
      // Lazard's shortcut: lc(R)^(δ−1)·R / s^(δ−1).
      auto shrunk = exact_div_scalar(scaled(rem, power(rem.back(), delta - 1)), power(s, delta - 1));
      if (!shrunk) return fail;
      c = std::move(*shrunk);
    }
    sequence.push_back(c);
    if (degree(rem) == 0) break;
    auto pr = int_prem(prev, negated(rem));
    if (!pr) return fail;
    BigInt divisor = power(s, delta);
    mpz_mul(divisor.get(), divisor.get(), prev.back().get());
    auto next = exact_div_scalar(*pr, divisor);
    if (!next) return fail;
    prev = std::move(c);
    s = prev.back();
    rem = std::move(*next);
  }
  return finish();
}

}  // namespace talvoro
