/*
 * Integrates a quotient of polynomials whose coefficients lie in a number field K. The entry point
 * cancels the common factor, makes the denominator monic and splits off the polynomial part.
 * Hermite reduction then turns repeated denominator factors into derivatives of rational
 * functions, using a squarefree decomposition and partial fractions, and leaves a fraction with
 * squarefree denominator. The roots of that denominator give the logarithms, provided its reduced
 * degree is at most two and the roots are found in K. A failed step makes the whole computation
 * return none.
 */
#include "risch/k_rational_integrate.hpp"

#include <utility>

namespace talvoro {

namespace {

// A monic squarefree factor v that occurs with multiplicity k.
struct KSqfFactor {
  NfPoly v;
  std::int64_t k;
};

// Yun's squarefree decomposition of a monic f over K; none when a field operation fails or
// the iteration bound is reached.
std::optional<std::vector<KSqfFactor>> krat_squarefree(const NfCtx& k, const NfPoly& f) {
  std::vector<KSqfFactor> out;
  // A constant has no factors; hermite_reduce_k tests for this empty list.
  if (nfpoly_degree(f) < 1) return out;
  const NfPoly fp = nfpoly_derivative(k, f);
  auto g = nfpoly_gcd(k, f, fp);
  if (!g) return std::nullopt;
  if (nfpoly_degree(*g) == 0) {
    out.push_back({f, 1});
    return out;
  }
  // c is the product of the distinct factors, and d = f'/g - c' tells the multiplicities apart.
  // For f = x^2(x + 1): g = x, c = x^2 + x and d = x + 1. Pass 1 finds gcd x + 1, leaving c = x
  // and d = 0; pass 2 finds gcd x, so the factors are (x + 1, 1) and (x, 2).
  auto c = nfpoly_exact_div(k, f, *g), w = nfpoly_exact_div(k, fp, *g);
  if (!c || !w) return std::nullopt;
  NfPoly d = nfpoly_sub(k, *w, nfpoly_derivative(k, *c));
  // A multiplicity cannot exceed deg f, so a regular run ends before this bound.
  const std::int64_t bound = nfpoly_degree(f) + 3;
  for (std::int64_t i = 1;; ++i) {
    if (nfpoly_degree(*c) <= 0) break;
    if (i == bound) return std::nullopt;
    auto a = nfpoly_gcd(k, *c, d);
    if (!a) return std::nullopt;
    // A constant gcd means that no factor has multiplicity i; the pass still has to update d for
    // the next one.
    if (nfpoly_degree(*a) > 0) {
      auto am = nfpoly_make_monic(k, *a);
      if (!am) return std::nullopt;
      out.push_back({std::move(*am), i});
    }
    auto c2 = nfpoly_exact_div(k, *c, *a), d2 = nfpoly_exact_div(k, d, *a);
    if (!c2 || !d2) return std::nullopt;
    c = std::move(c2);
    d = nfpoly_sub(k, *d2, nfpoly_derivative(k, *c));
  }
  return out;
}

// Splits a0 over the product of ps into a sum of out[i]/ps[i], in the order of ps. The ps must be
// pairwise coprime and the fraction proper, since a polynomial part would be lost for a single p
// and land in the last numerator otherwise.
std::optional<std::vector<NfPoly>> krat_partial_fractions(const NfCtx& k, const NfPoly& a0,
                                                          const std::vector<NfPoly>& ps) {
  std::vector<NfPoly> out;
  if (ps.size() == 1) {
    auto r = nfpoly_rem(k, a0, ps[0]);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
    return out;
  }
  NfPoly a = nfpoly_trim(a0);
  for (std::size_t i = 0; i + 1 < ps.size(); ++i) {
    NfPoly rest{nf_from_i64(k, 1)};
    for (std::size_t j = i + 1; j < ps.size(); ++j) rest = nfpoly_mul(k, rest, ps[j]);
    auto x = nfpoly_xgcd(k, ps[i], rest);
    if (!x || nfpoly_degree(x->g) != 0) return std::nullopt;
    // With s·p + t·rest = 1, a·t mod p is the numerator over p. For 1/(x(x + 1)), p = x and rest =
    // x + 1 give t = 1 and ai = 1; the next numerator is (1 - (x + 1))/x = -1, hence 1/x - 1/(x +
    // 1).
    auto ai = nfpoly_rem(k, nfpoly_mul(k, a, x->t), ps[i]);
    if (!ai) return std::nullopt;
    auto next = nfpoly_exact_div(k, nfpoly_sub(k, a, nfpoly_mul(k, *ai, rest)), ps[i]);
    if (!next) return std::nullopt;
    a = std::move(*next);
    out.push_back(std::move(*ai));
  }
  out.push_back(std::move(a));
  return out;
}

}  // namespace

// Writes a/d as the sum of the derivatives of numer/denom over the terms, plus log_num/log_den.
// Expects a proper fraction with d already monic, as k_rational_integrate passes it, because a is
// not rescaled along with d.
std::optional<KHermiteResult> hermite_reduce_k(const NfCtx& k, const NfPoly& a, const NfPoly& d) {
  auto f = nfpoly_make_monic(k, d);
  if (!f) return std::nullopt;
  auto sqf = krat_squarefree(k, *f);
  if (!sqf) return std::nullopt;
  if (sqf->empty()) return KHermiteResult{{}, a, d};
  std::vector<NfPoly> powers;
  for (const KSqfFactor& s : *sqf) {
    auto p = nfpoly_pow(k, s.v, static_cast<std::uint32_t>(s.k));
    if (!p) return std::nullopt;
    powers.push_back(std::move(*p));
  }
  auto parts = krat_partial_fractions(k, a, powers);
  if (!parts) return std::nullopt;
  // The product of the distinct factors, each taken once, is the common denominator of what the
  // reduction leaves over.
  NfPoly r{nf_from_i64(k, 1)};
  for (const KSqfFactor& s : *sqf) r = nfpoly_mul(k, r, s.v);
  KHermiteResult out;
  for (std::size_t idx = 0; idx < sqf->size(); ++idx) {
    const NfPoly& v = (*sqf)[idx].v;
    const std::int64_t kk = (*sqf)[idx].k;
    auto rq = nfpoly_exact_div(k, r, v);
    if (!rq) return std::nullopt;
    NfPoly ak = nfpoly_trim((*parts)[idx]);
    if (kk >= 2) {
      // A/V^(j+1) = (B/V^j)' + A_new/V^j with B·j·V' ≡ −A (mod V).
      const NfPoly vp = nfpoly_derivative(k, v);
      std::vector<std::pair<NfPoly, std::int64_t>> steps;
      // Each step lowers the power of V under ak by one, so j runs down until ak stands over V
      // itself. For (x + 1)/x^2, j = 1 gives B = -1, inner = 1 and a new numerator (x + 1 - 1)/x =
      // 1: the derivative of -1/x, plus 1/x.
      for (std::int64_t j = kk - 1; j >= 1; --j) {
        const RatUniPoly c = nf_from_i64(k, j);
        const NfPoly jvp = nfpoly_scale(k, vp, c);
        auto s = nfpoly_rem(k, jvp, v);
        if (!s) return std::nullopt;
        // The inverse exists because V is squarefree in characteristic zero, hence coprime to V',
        // and j is not 0.
        auto inv = nfpoly_invmod(k, *s, v);
        if (!inv) return std::nullopt;
        auto b = nfpoly_rem(k, nfpoly_mul(k, nfpoly_scale(k, ak, nf_from_i64(k, -1)), *inv), v);
        if (!b) return std::nullopt;
        // This is B'·V - j·V'·B, the numerator of (B/V^j)' over V^(j+1). The choice of B makes ak
        // - inner divisible by V.
        const NfPoly inner =
            nfpoly_sub(k, nfpoly_mul(k, nfpoly_derivative(k, *b), v), nfpoly_scale(k, nfpoly_mul(k, vp, *b), c));
        auto next = nfpoly_exact_div(k, nfpoly_sub(k, ak, inner), v);
        if (!next) return std::nullopt;
        ak = std::move(*next);
        steps.emplace_back(std::move(*b), j);
      }
      for (auto& [b, j] : steps) {
        if (b.empty()) continue;
        auto vj = nfpoly_pow(k, v, static_cast<std::uint32_t>(j));
        if (!vj) return std::nullopt;
        out.terms.push_back({std::move(b), std::move(*vj), j});
      }
    }
    out.log_num = nfpoly_add(k, out.log_num, nfpoly_mul(k, ak, *rq));
  }
  out.log_num = nfpoly_trim(std::move(out.log_num));
  out.log_den = std::move(r);
  return out;
}

// The roots in K of a monic polynomial of degree 1 or 2. The linear case works over any K; the
// quadratic one needs K = Q(√d) and a discriminant that is a square there. None stands for an
// unsupported degree, a root not found in K or a double root.
std::optional<std::vector<RatUniPoly>> nfpoly_roots_deg2(const NfCtx& k, const NfPoly& p0, bool not_sqrt,
                                                         std::int64_t d) {
  const NfPoly p = nfpoly_trim(p0);
  const std::int64_t deg = nfpoly_degree(p);
  if (deg == 1) return std::vector<RatUniPoly>{nf_neg(k, p[0])};
  if (deg != 2) return std::nullopt;
  const RatUniPoly& c0 = p[0];
  const RatUniPoly& c1 = p[1];
  const RatUniPoly disc = nf_sub(k, nf_mul(k, c1, c1), nf_mul(k, nf_from_i64(k, 4), c0));
  if (not_sqrt || d == 0) return std::nullopt;  // K = Q(√d), and √0 generates no field
  const BigRat d0 = qpoly_coeff(disc, 0), d1 = qpoly_coeff(disc, 1);
  const BigRat dd = BigRat::from_i64(d);
  RatUniPoly s;
  if (d1.sign() != 0) {
    // (u + v·α)² = d0 + d1·α with α² = d: u² + d·v² = d0, 2uv = d1, so u² = (d0 ± √(d0² − d·d1²))/2.
    std::optional<BigRat> sn = rational_sqrt_exact(d0 * d0 - dd * d1 * d1);
    if (!sn) return std::nullopt;
    std::optional<BigRat> u;
    BigRat neg_sn;
    mpq_neg(neg_sn.get(), sn->get());
    // Both signs are needed. For the discriminant 3 + 2√2 with d = 2, sn = 1: the plus sign gives
    // u^2 = 2, not a rational square, while the minus sign gives u = 1 and v = 1, and (1 + √2)^2 =
    // 3 + 2√2.
    for (const BigRat& sigma : {*sn, neg_sn}) {
      const BigRat t = d0 + sigma;
      if (t.sign() < 0) continue;
      BigRat half;
      mpq_div_2exp(half.get(), t.get(), 1);
      u = rational_sqrt_exact(half);
      if (u && u->sign() != 0) break;
      u.reset();
    }
    if (!u) return std::nullopt;
    BigRat v;
    mpq_div(v.get(), d1.get(), (*u + *u).get());
    s = RatUniPoly(std::vector<BigRat>{*u, v});
  } else if (std::optional<BigRat> u = rational_sqrt_exact(d0)) {
    s = nf_reduce(k, RatUniPoly::constant(*u));
  } else {
    if (d0.sign() == 0) return std::nullopt;
    BigRat q;
    // A rational discriminant that is no rational square can still be d·w^2. For 8 and d = 2, w =
    // 2 and the square root is 2√2.
    mpq_div(q.get(), d0.get(), dd.get());
    std::optional<BigRat> w = rational_sqrt_exact(q);
    if (!w) return std::nullopt;
    s = RatUniPoly(std::vector<BigRat>{BigRat(), *w});
  }
  std::optional<RatUniPoly> h = nf_inv(k, nf_from_i64(k, 2));
  if (!h) return std::nullopt;
  RatUniPoly r1 = nf_mul(k, nf_add(k, nf_neg(k, c1), s), *h);
  RatUniPoly r2 = nf_mul(k, nf_sub(k, nf_neg(k, c1), s), *h);
  if (nfpoly_eq(NfPoly{r1}, NfPoly{r2})) return std::nullopt;
  return std::vector<RatUniPoly>{std::move(r1), std::move(r2)};
}

std::optional<KRationalIntegral> k_rational_integrate(const NfCtx& k, const AlgebraicGenerator& gen, const NfPoly& a0,
                                                      const NfPoly& d0) {
  const AlgebraicGenerator::Sqrt* sq = gen.as_sqrt();
  if (sq && sq->d == 0) return std::nullopt;
  const NfPoly a = nfpoly_trim(a0), d = nfpoly_trim(d0);
  if (nfpoly_degree(d) < 1) return std::nullopt;
  auto g = nfpoly_gcd(k, a, d);
  if (!g) return std::nullopt;
  auto a1 = nfpoly_exact_div(k, a, *g), d1 = nfpoly_exact_div(k, d, *g);
  if (!a1 || !d1) return std::nullopt;
  auto m = nfpoly_make_monic(k, *d1);
  if (!m) return std::nullopt;
  // The numerator takes the same factor that makes the denominator monic, so the value of the
  // fraction is unchanged.
  auto u = nf_inv(k, nfpoly_trim(*d1).back());
  if (!u) return std::nullopt;
  const NfPoly q0 = nfpoly_scale(k, *a1, *u);
  if (nfpoly_degree(*m) <= 0) return std::nullopt;
  auto qr = nfpoly_divrem(k, q0, *m);
  if (!qr) return std::nullopt;
  const NfPoly r = nfpoly_trim(qr->rem);
  if (r.empty()) return std::nullopt;
  auto h = hermite_reduce_k(k, r, *m);
  if (!h) return std::nullopt;
  KRationalIntegral out;
  const NfPoly n2 = nfpoly_trim(h->log_num);
  if (!n2.empty() && nfpoly_degree(h->log_den) > 0) {
    // The reduction can leave a factor with zero numerator in log_den. For 1/x^2 + 1/(x + 1) the
    // leftover is x over x(x + 1); cancelling gives 1/(x + 1), which keeps the degree low enough
    // for the root finder.
    auto g2 = nfpoly_gcd(k, n2, h->log_den);
    if (!g2) return std::nullopt;
    auto n3 = nfpoly_exact_div(k, n2, *g2), d3 = nfpoly_exact_div(k, h->log_den, *g2);
    if (!n3 || !d3) return std::nullopt;
    auto m3 = nfpoly_make_monic(k, *d3);
    if (!m3) return std::nullopt;
    if (nfpoly_degree(*m3) > 0) {
      const NfPoly m3p = nfpoly_derivative(k, *m3);
      auto roots = nfpoly_roots_deg2(k, *m3, sq == nullptr, sq ? sq->d : 0);
      // A partial set of roots would drop logarithms from the result, so the integral is given up
      // unless there is one root for each degree.
      if (!roots || static_cast<std::int64_t>(roots->size()) != nfpoly_degree(*m3)) return std::nullopt;
      for (RatUniPoly& rho : *roots) {
        // The residue of N3/M3 at the simple root ρ: N3(ρ)/M3'(ρ).
        auto binv = nf_inv(k, nfpoly_eval(k, m3p, rho));
        if (!binv) return std::nullopt;
        RatUniPoly coeff = nf_mul(k, nfpoly_eval(k, *n3, rho), *binv);
        if (!qpoly_is_zero(coeff)) out.logs.push_back({std::move(coeff), std::move(rho)});
      }
    }
  }
  const NfPoly p = nfpoly_integrate(k, nfpoly_trim(qr->quo));
  if (h->terms.empty()) {
    out.num = p;
    out.den = NfPoly{nf_from_i64(k, 1)};
    return out;
  }
  // A plain product, not the least common denominator: terms over x^2 and x give x^3. The returned
  // num/den therefore need not be in lowest terms.
  NfPoly l{nf_from_i64(k, 1)};
  for (const KHermiteTerm& t : h->terms) l = nfpoly_mul(k, l, t.denom);
  NfPoly n = nfpoly_mul(k, p, l);
  for (const KHermiteTerm& t : h->terms) {
    auto lq = nfpoly_exact_div(k, l, t.denom);
    if (!lq) return std::nullopt;
    n = nfpoly_add(k, n, nfpoly_mul(k, t.numer, *lq));
  }
  out.num = nfpoly_trim(std::move(n));
  out.den = std::move(l);
  return out;
}

}  // namespace talvoro
