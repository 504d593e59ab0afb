#include "flint/flint_cost.hpp"
#include "poly/resultant.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <absl/container/btree_set.h>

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
#include "poly/resultant_reduce.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

static_assert(StructuredError<ResultantError>);

std::string ResultantError::message() const {
  if (conversion_) {
    const std::string text = conversion_->message();
    return std::string(conversion_refusal_prefix(text)) + text;
  }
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

// log2 of the 1-norm of the coefficient vector, rounded up.
std::uint64_t multipoly_norm1_bits(const MultiPoly& p) {
  BigInt sum, c;
  for (const auto& [e, v] : p.terms) {
    v.to_mpz(c.get());
    mpz_abs(c.get(), c.get());
    mpz_add(sum.get(), sum.get(), c.get());
  }
  return mpz_sizeinbase(sum.get(), 2);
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

namespace {

// --- Bounds on the size of Res_x(p, q) in the other variables ------------------------------------

// The number of terms of Res_x(p, q) is bounded three ways, of which the least is taken. Let p
// and q have degrees n and d in x, and let A and B be the sets of exponent vectors in the other
// variables of the terms of p and of q. Every term of the Sylvester determinant is a product of
// d entries from the rows of p and n from those of q, so the resultant's exponents lie in the
// sumset of d copies of A and n of B: at most C(|A| + d − 1, d)·C(|B| + n − 1, n) of them (a
// sum of d vectors of A depends only on the multiset chosen). They also lie in the box of the
// degree bounds D_v = n·deg_v q + d·deg_v p, and below the total degree n·tdeg q + d·tdeg p
// (in the other variables), a simplex of C(T + m, m) points for m variables.
struct ResultantSize {
  double terms = 1.0;
  double bits = 0.0;   // of a coefficient: ‖p‖₁^d·‖q‖₁^n bounds its absolute value
  std::size_t width = 1;
};

// C(a + k − 1, k), stopping once it passes `cap`.
double res_multisets(double a, double k, double cap) {
  double c = 1.0;
  const double r = std::min(a - 1.0, k);  // C(a + k − 1, k) = C(a + k − 1, a − 1)
  const double top = a + k - 1.0;
  for (double i = 1.0; i <= r; i += 1.0) {
    c = c * (top - r + i) / i;
    if (c > cap) return cap;
  }
  return c;
}

ResultantSize resultant_size(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::size_t nv = p.vars.size();
  std::vector<double> dp(nv, 0), dq(nv, 0);
  double tp = 0, tq = 0;
  absl::btree_set<ExpVec> sp, sq;
  const auto scan = [&](const MultiPoly& m, std::vector<double>& deg, double& total, absl::btree_set<ExpVec>& support) {
    for (const auto& [e, c] : m.terms) {
      double t = 0;
      ExpVec rest = e;
      for (std::size_t i = 0; i < e.size(); ++i) {
        if (i == var) continue;
        deg[i] = std::max(deg[i], static_cast<double>(e[i]));
        t += e[i];
      }
      total = std::max(total, t);
      if (var < rest.size()) rest[var] = 0;
      while (!rest.empty() && rest.back() == 0) rest.pop_back();
      support.insert(std::move(rest));
    }
  };
  scan(p, dp, tp, sp);
  scan(q, dq, tq, sq);
  double n = 0, d = 0;
  for (const auto& [e, c] : p.terms) n = std::max(n, var < e.size() ? static_cast<double>(e[var]) : 0.0);
  for (const auto& [e, c] : q.terms) d = std::max(d, var < e.size() ? static_cast<double>(e[var]) : 0.0);
  ResultantSize out;
  double box = 1.0;
  std::size_t m = 0;
  for (std::size_t i = 0; i < nv; ++i) {
    if (i == var) continue;
    const double di = n * dq[i] + d * dp[i];
    box *= di + 1.0;
    if (di > 0) ++m;
  }
  const double total = n * tq + d * tp;
  const double simplex = res_multisets(static_cast<double>(m) + 1.0, total, box);
  const double sums = res_multisets(static_cast<double>(sp.size()), d, box) * res_multisets(static_cast<double>(sq.size()), n, box);
  out.terms = std::max(1.0, std::min({box, simplex, sums}));
  out.bits = d * static_cast<double>(multipoly_norm1_bits(p)) + n * static_cast<double>(multipoly_norm1_bits(q)) + 1.0;
  out.width = std::max<std::size_t>(nv, 1);
  return out;
}

// Bytes of the resultant as FLINT holds it and as it is read back: per term a packed exponent
// vector, the coefficient's limbs, and the map entry the terms are read into.
double resultant_bytes(const ResultantSize& s) {
  return s.terms * (std::ceil(s.bits / 64.0) * 8.0 + 8.0 * static_cast<double>(s.width) + 96.0);
}

std::uint64_t res_bytes_u64(double bytes) { return bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes); }

// --- The routes ---------------------------------------------------------------------------------

// The terms of a resultant over the whole variable list (the eliminated variable's exponent 0),
// or its error: flint_failure after a stop or a refused size (the budget error parked), or
// after a failure of FLINT; not_polynomial(degree_too_large) for an exponent beyond what the
// polynomials here hold.
using ResultantResult = std::expected<RawTermMap, ResultantError>;

ResultantResult resultant_stopped() { return std::unexpected(ResultantError::flint_failure()); }

// Res_x(p, q) of two non-zero polynomials free of the other variables, by the resultant modulo
// word primes; the dense coefficient lists admitted first.
ResultantResult resultant_univariate(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::uint64_t n = resultant_x_degree(p.terms, var), d = resultant_x_degree(q.terms, var);
  const double bytes = 40.0 * static_cast<double>(n + d + 2);
  if (bytes >= 1048576.0) {
    if (auto room = check_allocation(res_bytes_u64(bytes)); !room) {
      pending_budget_error_slot() = room.error();
      return resultant_stopped();
    }
  }
  const auto dense = [&](const MultiPoly& m, std::uint64_t deg) {
    IntCoeffs c(deg + 1);
    for (const auto& [e, v] : m.terms) c[var < e.size() ? e[var] : 0] = v.to_bigint();
    return c;
  };
  std::optional<BigInt> r = int_resultant_by_primes(dense(p, n), dense(q, d));
  if (!r) return resultant_stopped();
  RawTermMap out;
  if (!r->is_zero()) {
    RawExpVec constant;
    out.insert_or_assign(out.end(), std::move(constant), std::move(*r));
  }
  return out;
}

// Res_x(p, q) in the other variables: by evaluation at points modulo primes (resultant_eval.cpp),
// or by FLINT's subresultant algorithm in one call.
ResultantResult resultant_multivariate(const MultiPoly& mp, const MultiPoly& mq, std::size_t k) {
  const std::size_t nvars = mp.vars.size();
  // The result itself must fit, whichever route forms it.
  const ResultantSize size = resultant_size(mp, mq, k);
  const double result_bytes = resultant_bytes(size);
  if (result_bytes >= 1048576.0) {
    if (auto room = check_allocation(res_bytes_u64(result_bytes)); !room) {
      pending_budget_error_slot() = room.error();
      return resultant_stopped();
    }
  }

  // Two routes. Evaluation at points modulo primes (resultant_eval.cpp) is a sequence of small
  // steps between which the budget and cancellation are polled, with a time known in advance
  // (its estimate is close); but it works to the box of the degree bounds, whatever the
  // resultant's sparsity. FLINT's subresultant algorithm over the integer polynomials in the
  // other variables is one call that nothing interrupts, and its time is only guessed: seconds
  // to hours for dense polynomials of moderate degree, but far less than the evaluation when
  // the polynomials and their resultant are sparse in those variables.
  //
  // The sparse guess is 1 ns per n·d·(terms of p + terms of q), from sparse cases, and at least
  // the chain's products: min(n, d) steps, each multiplying the n + d coefficients of the
  // current pair by polynomials of up to the bounded size of the resultant, at about 15 ns per
  // term and word of coefficient (measured on (v₀ + … + v_{m−1})·x + 1 against a product of D
  // linear factors plus y: 0.01 s to 4.5 s for results of 5 000 to 3.4 million terms, the
  // bound on the terms about twice their number). When the dense
  // bound T on the resultant's terms is within that scale, the resultant is likely dense and
  // the chain's cost follows its size instead: about 40 ns per min(n, d)²·T·B, B the bits of
  // its coefficients by Hadamard's bound d·log2‖p‖₂ + n·log2‖q‖₂ (measured from 0.2 s to 53 s on
  // dense pairs, within a factor 3). Of a likely dense resultant the cheaper route is taken;
  // otherwise the evaluation unless the chain is guessed twenty times cheaper. The
  // subresultant's guess is checked against the wall time left, and its memory, the chain's
  // last members about the resultant's size each, against what remains.
  const std::optional<double> by_evaluation = resultant_by_evaluation_cost(mp, mq, k);
  std::uint64_t np = 0, nq = 0;
  for (const auto& [e, c] : mp.terms) np = std::max<std::uint64_t>(np, k < e.size() ? e[k] : 0);
  for (const auto& [e, c] : mq.terms) nq = std::max<std::uint64_t>(nq, k < e.size() ? e[k] : 0);
  const double n = static_cast<double>(np), d = static_cast<double>(nq);
  const double chain_guess = 15.0 * size.terms * (n + d) * std::min(n, d) * (std::ceil(size.bits / 64.0) + 1.0);
  const double plain_guess = n * d * static_cast<double>(mp.terms.size() + mq.terms.size());
  const double sparse_guess = std::max(plain_guess, chain_guess);
  const double dense_terms = resultant_dense_terms(mp, mq, k, np, nq);
  const bool likely_dense = dense_terms <= plain_guess;
  double subresultant_guess = sparse_guess;
  double subresultant_bytes = 3.0 * result_bytes;
  if (likely_dense) {
    const double bits = d * multipoly_norm2_bits(mp) + n * multipoly_norm2_bits(mq) + 1.0;
    subresultant_guess = std::max(sparse_guess, 40.0 * std::min(n, d) * std::min(n, d) * dense_terms * bits);
    subresultant_bytes = std::max(subresultant_bytes, 8.0 * dense_terms * (bits / 8.0 + 16.0));
  }
  const bool evaluate = by_evaluation && (likely_dense ? *by_evaluation <= subresultant_guess
                                                       : *by_evaluation <= 20.0 * subresultant_guess);
  if (evaluate) {
    std::optional<RawTermMap> raw = resultant_by_evaluation(mp, mq, k);
    if (!raw) return resultant_stopped();
    return std::move(*raw);
  }
  // Operands of degree 3 or more in x that fill a good part of the resultant's box, though not
  // enough to count as likely dense, are admitted by the chain's exact divisions as well: they
  // divide members of about the box's size by one another, at a cost that grows with the
  // product of their sizes, not with one size as the sparse guess counts. Measured on dense
  // operands of degree 3 to 5 in x and 10 to 40 in y and z (0.09 s to 4.5 s, boxes of 6 561 to
  // 58 081 terms): about 1.8 ps per min(n, d)²·T²·B, T the box and B the bits as above, within
  // a factor 1.6 either way; taken at 1.5 ps so that what is answered in time is not refused
  // (the sparse guess had said 24 ms of a call of 3.9 s). Sparse operands, whose box is far
  // larger than their terms, and operands of degree 2, whose chain has one division, keep the
  // sparse guess.
  if (!likely_dense && std::min(n, d) >= 3.0 && dense_terms <= 16.0 * plain_guess) {
    const double bits = d * multipoly_norm2_bits(mp) + n * multipoly_norm2_bits(mq) + 1.0;
    subresultant_guess =
        std::max(subresultant_guess, 1.5e-3 * std::min(n, d) * std::min(n, d) * dense_terms * dense_terms * bits);
  }
  const auto guess = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double, std::nano>(std::min(subresultant_guess, 1e18)));
  if (subresultant_bytes >= 1048576.0) {
    if (auto room = check_allocation(res_bytes_u64(subresultant_bytes)); !room) {
      pending_budget_error_slot() = room.error();
      return resultant_stopped();
    }
  }
  // FLINT's resultant is one call that no checkpoint reaches: the guess, of the reference
  // machine, at this machine's speed (admit_reference_seconds).
  if (auto time = admit_reference_seconds(std::chrono::duration<double>(guess).count()); !time) {
    pending_budget_error_slot() = BudgetError(time.error());
    return resultant_stopped();
  }
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(nvars);
  const FlintMPoly fp = multipoly_terms_to_flint(mp.terms, ctx);
  const FlintMPoly fq = multipoly_terms_to_flint(mq.terms, ctx);
  auto r = FlintMPoly::resultant(fp, fq, static_cast<std::int64_t>(k));
  if (!r) return resultant_stopped();
  std::optional<RawTermMap> raw = r->terms();
  if (!raw)
    return std::unexpected(ResultantError::not_polynomial(
        ConversionError::degree_too_large("the resultant has an exponent above u32::MAX = 4294967295")));
  if (!checkpoint_or_park()) return std::unexpected(ResultantError::flint_failure());
  return std::move(*raw);
}

bool free_of_other_variables(const MultiPoly& p, std::size_t var) {
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size(); ++i)
      if (i != var && e[i] != 0) return false;
  return true;
}

MultiPolyTerms raw_to_terms(const RawTermMap& raw, bool& fits) {
  MultiPolyTerms out;
  fits = true;
  for (const auto& [e, c] : raw) {
    std::uint64_t total = 0;
    ExpVec v;
    for (std::uint64_t x : e) {
      total += x;
      if (x > kMaxExponent || total > kMaxExponent) {
        fits = false;
        return {};
      }
      v.push_back(static_cast<std::uint32_t>(x));
    }
    out.append_sorted(std::move(v), Coeff(c));
  }
  return out;
}

RawTermMap terms_to_raw(const MultiPolyTerms& t) {
  RawTermMap out;
  for (const auto& [e, c] : t) {
    RawExpVec v;
    for (std::uint32_t x : e) v.push_back(x);
    out.insert_or_assign(out.end(), std::move(v), c.to_bigint());
  }
  return out;
}

// Res_x(p, q) over p's variable list, x at position k: the structural steps (resultant_reduce.hpp)
// first, each leaving a smaller resultant or settling it; what is left goes to the univariate
// route when the other variables are gone, else to the multivariate routes. The powers the
// steps take (q(0)^k for a power of x in p, c^d for an operand c free of x) are admitted by
// their size at once but formed only after the rest: a rest that is zero needs none of them
// (Res(x^(10^8)·(x − 1), (x − 1)·(y + 2)) = 0, though (y + 2)^(10^8) would not fit), and a rest
// refused by its size is refused before seconds go into a power of a hundred megabytes.
ResultantResult resultant_terms(MultiPoly a, MultiPoly b, std::size_t k) {
  MultiPolyTerms factor;
  factor.append_sorted(ExpVec{}, Coeff(1));
  std::vector<std::pair<MultiPolyTerms, std::uint32_t>> powers;
  std::optional<BudgetError> too_large;  // the refusal of a power, until the rest is known
  const auto is_one = [](const MultiPolyTerms& t) {
    return t.size() == 1 && t.begin()->first.empty() && t.begin()->second.is_one();
  };
  // An exponent beyond 32 bits (no refusal parked) is one the polynomials here cannot hold.
  const auto failed_product = [&]() -> ResultantResult {
    if (pending_budget_error_slot()) return std::unexpected(ResultantError::flint_failure());
    return std::unexpected(ResultantError::not_polynomial(ConversionError::degree_too_large(
        "a power or product of the resultant's factors has an exponent above u32::MAX = 4294967295")));
  };
  // factor·value.
  const auto times_factor = [&](MultiPolyTerms value) -> std::expected<MultiPolyTerms, ResultantError> {
    if (is_one(factor)) return value;
    std::optional<MultiPolyTerms> r = resultant_checked_mul(factor, value);
    if (r) return std::move(*r);
    auto e = failed_product();
    return std::unexpected(e.error());
  };
  // value times the pending powers, each formed now (repeated squaring, every product
  // admitted against the time left); nothing is formed for a zero value.
  const auto with_powers = [&](MultiPolyTerms value) -> ResultantResult {
    if (value.empty()) return RawTermMap{};
    for (const auto& [base, n] : powers) {
      std::optional<MultiPolyTerms> power = resultant_checked_pow(base, n);
      if (!power) return failed_product();
      if (is_one(*power)) continue;
      std::optional<MultiPolyTerms> next = resultant_checked_mul(value, *power);
      if (!next) return failed_product();
      value = std::move(*next);
    }
    return terms_to_raw(value);
  };
  for (;;) {
    if (!checkpoint_or_park()) return resultant_stopped();
    ResultantStep step = resultant_trivial_step(a, b, k);
    if (step.kind == ResultantStep::Kind::NotApplied) step = resultant_linear_step(a, b, k);
    if (step.kind == ResultantStep::Kind::NotApplied) step = resultant_monic_reduction_step(a, b, k);
    if (step.kind == ResultantStep::Kind::Stopped) return resultant_stopped();
    if (step.kind == ResultantStep::Kind::NotApplied) break;
    if (step.power_exponent > 0) {
      if (step.power_base.empty()) return RawTermMap{};  // 0^k
      // A power too large to form refuses a non-zero resultant; of a Reduced step, whose rest
      // may be zero, the refusal waits for the rest.
      if (!too_large && !resultant_power_fits(step.power_base, step.power_exponent)) {
        if (step.kind == ResultantStep::Kind::Done || !pending_budget_error_slot()) return failed_product();
        too_large = pending_budget_error_slot();
        pending_budget_error_slot().reset();
      }
      powers.emplace_back(std::move(step.power_base), step.power_exponent);
    }
    auto next = times_factor(std::move(step.value));
    if (!next) return std::unexpected(next.error());
    if (step.kind == ResultantStep::Kind::Done) return with_powers(std::move(*next));
    factor = std::move(*next);
    a = std::move(step.p);
    b = std::move(step.q);
  }
  ResultantResult rest = free_of_other_variables(a, k) && free_of_other_variables(b, k)
                             ? resultant_univariate(a, b, k)
                             : resultant_multivariate(a, b, k);
  if (rest && rest->empty()) return rest;
  if (rest && too_large) {
    pending_budget_error_slot() = too_large;
    return resultant_stopped();
  }
  if (!rest || (is_one(factor) && powers.empty())) return rest;
  bool fits = true;
  MultiPolyTerms rest_terms = raw_to_terms(*rest, fits);
  if (!fits)
    return std::unexpected(ResultantError::not_polynomial(
        ConversionError::degree_too_large("the resultant has an exponent above u32::MAX = 4294967295")));
  auto full = times_factor(std::move(rest_terms));
  if (!full) return std::unexpected(full.error());
  return with_powers(std::move(*full));
}

}  // namespace

std::expected<ResultantOutcome, ResultantError> resultant(const ExprPool& pool, ExprId p, ExprId q, ExprId var) {
  OrderedIdSet symbols;
  collect_symbols_into(pool, p, symbols);
  collect_symbols_into(pool, q, symbols);
  symbols.insert(var);
  const IdList vars(symbols.begin(), symbols.end());
  std::size_t k = 0;
  while (vars[k] != var) ++k;

  // A conversion stopped by a checkpoint (the stop parked) or by a refused size check (the
  // refusal kept) is the budget's error, not a polynomial that is none.
  std::optional<MultiPoly> mp, mq;
  {
    RefusedAllocationScope refusals;
    for (auto [expr, out] : {std::pair{p, &mp}, std::pair{q, &mq}}) {
      auto converted = MultiPoly::from_expr(pool, expr, vars);
      if (!converted) {
        if (auto refused = take_refused_allocation(); refused && !pending_budget_error_slot()) {
          pending_budget_error_slot() = *refused;
        }
        return std::unexpected(ResultantError::not_polynomial(converted.error()));
      }
      *out = std::move(*converted);
    }
  }

  pending_budget_error_slot().reset();
  ResultantResult raw = resultant_terms(std::move(*mp), std::move(*mq), k);
  if (!raw) return std::unexpected(raw.error());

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
  for (const auto& [e, c] : reduced) {
    if (monomials.size() % 4096 == 4095 && !checkpoint_or_park()) return std::unexpected(ResultantError::flint_failure());
    monomials.push_back(monomial_expr(pool, rest, e, c));
  }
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
