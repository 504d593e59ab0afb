// Closed forms of the boundary terms of a Zeilberger certificate and the decision of their sum.
#include "holonomic/boundary_eval.hpp"

#include <algorithm>
#include <climits>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Limits on the exact arithmetic. Passing one makes the helper give up with a failure or an empty
// result instead of computing a huge number: powers, gamma exponents, the index p of a pole at -p,
// the shift taken out of a gamma argument, and the argument of a sampled gamma.
constexpr std::int64_t kBoundaryMaxPow = 4096;
constexpr std::int32_t kBoundaryMaxGammaExp = 64;
constexpr std::int64_t kBoundaryMaxPoleIndex = 4096;
constexpr std::int64_t kBoundaryMaxFloor = 512;
constexpr std::int64_t kBoundaryMaxSampleArg = 4096;

// Requires b != 0. The callers divide by a nonzero gamma slope or by p!·b with b nonzero.
BigRat bnd_div(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

BigRat bnd_factorial(std::uint64_t m) {
  BigInt f;
  mpz_fac_ui(f.get(), m);
  return BigRat(f);
}

// The largest integer not above x.
BigInt bnd_floor(const BigRat& x) {
  BigInt q;
  mpz_fdiv_q(q.get(), mpq_numref(x.get()), mpq_denref(x.get()));
  return q;
}

BoundaryValue bnd_failed(std::string reason) { return BoundaryFailed{std::move(reason)}; }

// The first factor with A ≠ 0, e > 0 and an integer C that is infinite at an integer n >= n_start.
std::optional<std::pair<PieceGamma, std::int64_t>> bnd_first_infinite_factor(const std::vector<PieceGamma>& gammas,
                                                                              std::int64_t n_start) {
  for (const PieceGamma& g : gammas) {
    // With integer A and n, a fractional C keeps the argument off the integers, so such a factor
    // has no pole.
    if (g.a == 0 || g.e <= 0 || !g.c.is_integer()) continue;
    // Poles at the integers n with A·n + C <= 0.
    const BigRat bound = bnd_div(BigRat() - g.c, BigRat::from_i64(g.a));  // −C/A
    // A rising argument is nonpositive up to n = -C/A, so if any n >= n_start is a pole then
    // n_start is one. For gamma(n - 2) the bound is 2, and n_start = 1 already gives gamma(-1).
    if (g.a > 0) {
      if (compare(bound, BigRat::from_i64(n_start)) >= 0) return std::make_pair(g, n_start);
      continue;
    }
    // A falling argument reaches a pole sooner or later: gamma(3 - n) is infinite from n = 3 on.
    // The larger of that point and n_start is returned, with INT64_MAX in place of one that does
    // not fit.
    BigInt ceil;
    mpz_cdiv_q(ceil.get(), mpq_numref(bound.get()), mpq_denref(bound.get()));
    std::int64_t n = n_start;
    if (compare(ceil, BigInt::from_i64(n_start)) > 0) n = ceil.fits_i64() ? mpz_get_si(ceil.get()) : INT64_MAX;
    return std::make_pair(g, n);
  }
  return std::nullopt;
}

// The canonical form of one piece: every Γ(A·n + C) rewritten as Γ(A·n + f)·P(n) with
// f = C − floor(C) in [0, 1), constant gammas folded into the coefficient, factors of equal
// (A, f) merged. None when a floor, an inversion or a merge is out of range.
std::optional<BoundaryPiece> bnd_canonical(const BoundaryPiece& piece) {
  // Shifted gammas hide equal terms, so each argument is reduced to its fractional part and the
  // shift goes into the rational coefficient. gamma(n + 2) becomes gamma(n)·n·(n + 1), which can
  // then cancel against another multiple of gamma(n).
  BoundaryPiece out;
  out.base = piece.base;
  out.coefficient = piece.coefficient;
  for (const PieceGamma& g : piece.gammas) {
    const BigInt m_big = bnd_floor(g.c);
    if (!m_big.fits_i64()) return std::nullopt;
    const std::int64_t m = mpz_get_si(m_big.get());
    if (m < -kBoundaryMaxFloor || m > kBoundaryMaxFloor) return std::nullopt;
    const BigRat f = g.c - BigRat(m_big);
    if (g.a != 0 || f.sign() != 0) {
      // Γ(A·n + f + m) = Γ(A·n + f)·Π_{j=0}^{m−1}(A·n + f + j), or divided by Π_{j=m}^{−1} for m < 0.
      QxFrac p = QxFrac::one();
      const std::int64_t lo = m >= 0 ? 0 : m, hi = m >= 0 ? m : 0;
      for (std::int64_t j = lo; j < hi; ++j)
        p = QxFrac::mul(p, QxFrac::from_poly(RatUniPoly(std::vector<BigRat>{f + BigRat::from_i64(j),
                                                                            BigRat::from_i64(g.a)})));
      p = QxFrac::reduce(std::move(p.num), std::move(p.den));
      // For a negative shift the loop built the divisor, so numerator and denominator are swapped.
      // gamma(n - 1) has m = -1 and product n - 1, giving gamma(n)/(n - 1).
      if (m < 0) {
        if (p.is_zero()) return std::nullopt;
        p = QxFrac::new_coprime(p.den, p.num);
      }
      auto pe = QxFrac::pow(p, g.e);
      if (!pe) return std::nullopt;
      out.coefficient = QxFrac::mul(out.coefficient, *pe);
      out.gammas.push_back(PieceGamma{g.a, f, g.e});
      continue;
    }
    // Here the argument is the constant integer m. gamma(m) is a pole for m <= 0 and (m - 1)!
    // otherwise, so gamma(4) contributes 3! = 6 to the power e.
    if (m <= 0) return std::nullopt;
    auto v = boundary_rat_pow(bnd_factorial(static_cast<std::uint64_t>(m - 1)), g.e);
    if (!v) return std::nullopt;
    out.coefficient = QxFrac::mul(out.coefficient, QxFrac::from_rational(*v));
  }
  // Sorting puts equal (A, f) next to each other for the merge and lets two gamma lists be
  // compared element by element.
  std::stable_sort(out.gammas.begin(), out.gammas.end(), [](const PieceGamma& x, const PieceGamma& y) {
    if (x.a != y.a) return x.a < y.a;
    return compare(x.c, y.c) < 0;
  });
  std::vector<PieceGamma> merged;
  for (PieceGamma& g : out.gammas) {
    if (!merged.empty() && merged.back().a == g.a && merged.back().c == g.c) {
      std::int32_t sum;
      if (__builtin_add_overflow(merged.back().e, g.e, &sum)) return std::nullopt;
      merged.back().e = sum;
      continue;
    }
    merged.push_back(std::move(g));
  }
  // Exponents that summed to 0 mean the factors cancelled; leaving them in would keep equal shapes
  // from matching.
  std::erase_if(merged, [](const PieceGamma& g) { return g.e == 0; });
  out.gammas = std::move(merged);
  return out;
}

// The exact value of a piece at n; none when it is not a defined exact rational there. `zero`
// is set when a gamma pole in the denominator makes the piece 0.
std::optional<BigRat> bnd_sample(const BoundaryPiece& piece, std::int64_t n) {
  auto c = QxFrac::eval(piece.coefficient, BigRat::from_i64(n));
  if (!c) return std::nullopt;
  auto b = boundary_rat_pow(piece.base, n);
  if (!b) return std::nullopt;
  BigRat v = *c * *b;
  bool zero = false;
  for (const PieceGamma& g : piece.gammas) {
    const BigRat x = BigRat::from_i64(g.a) * BigRat::from_i64(n) + g.c;
    // Gamma at a fraction is in general not rational, so the sample is given up.
    if (!x.is_integer()) return std::nullopt;
    const BigInt xi = x.numerator();
    if (!xi.fits_i64()) return std::nullopt;
    const std::int64_t xv = mpz_get_si(xi.get());
    if (xv > kBoundaryMaxSampleArg) return std::nullopt;
    if (xv >= 1) {
      auto f = boundary_rat_pow(bnd_factorial(static_cast<std::uint64_t>(xv - 1)), g.e);
      if (!f) return std::nullopt;
      v = v * *f;
      continue;
    }
    // The argument is a pole. With a positive exponent the piece is infinite; with a negative one
    // it is zero, but the loop goes on because a later factor may be infinite or undefined, and
    // then the product is not 0.
    if (g.e > 0) return std::nullopt;
    zero = true;
  }
  if (zero) return BigRat();
  return v;
}

ExprId bnd_gamma_expr(const ExprPool& pool, const PieceGamma& g, ExprId n) {
  ExprId arg;
  if (g.a == 0) {
    arg = rational_to_expr(pool, g.c);
  } else {
    arg = g.a == 1 ? n : mul(pool, {pool.intern_integer(g.a), n});
    if (g.c.sign() != 0) arg = add(pool, {arg, rational_to_expr(pool, g.c)});
  }
  const ExprId gamma = pool.intern_func("gamma", {&arg, 1});
  return g.e == 1 ? gamma : pow(pool, gamma, pool.intern_integer(g.e));
}

}  // namespace

// Empty when |e| exceeds the cap or when 0 is raised to a negative power; 0^0 is 1 because e == 0
// is tested first. The cap also makes -e free of overflow.
std::optional<BigRat> boundary_rat_pow(const BigRat& x, std::int64_t e) {
  if (e > kBoundaryMaxPow || e < -kBoundaryMaxPow) return std::nullopt;
  if (e == 0) return BigRat::from_i64(1);
  if (x.sign() == 0) {
    if (e < 0) return std::nullopt;
    return BigRat();
  }
  BigRat out;
  const unsigned long ue = static_cast<unsigned long>(e < 0 ? -e : e);
  mpz_pow_ui(mpq_numref(out.get()), mpq_numref(x.get()), ue);
  mpz_pow_ui(mpq_denref(out.get()), mpq_denref(x.get()), ue);
  mpq_canonicalize(out.get());
  // Inverting after the power keeps the sign right: (-2/3)^-3 goes through -8/27 to -27/8.
  if (e < 0) mpq_inv(out.get(), out.get());
  return out;
}

// Counts how many times (k - r) divides the polynomial and returns the cofactor as well. The
// cofactor's value at r is the leading coefficient there, which eval_at_line needs once the zeros
// have been taken out.
std::pair<std::uint64_t, QxPoly> root_multiplicity(const QxPoly& p0, const QxFrac& r) {
  QxPoly p = QxPoly::trim(p0);
  std::uint64_t m = 0;
  while (QxPoly::degree(p) >= 1) {
    // Synthetic division by (k − r).
    const std::size_t d = static_cast<std::size_t>(QxPoly::degree(p));
    QxPoly q;
    q.c.assign(d, QxFrac::zero());
    QxFrac acc = p.c[d];
    // acc ends as the remainder p(r), while q collects the quotient. For k^2 - 1 and r = 1, q
    // becomes k + 1 and acc is 0, so the root counts once; the next pass leaves remainder 2 and
    // stops with k + 1 in p.
    for (std::size_t i = d; i-- > 0;) {
      q.c[i] = acc;
      acc = QxFrac::add(p.c[i], QxFrac::mul(acc, r));
    }
    if (!acc.is_zero()) break;
    p = QxPoly::trim(std::move(q));
    ++m;
  }
  return {m, std::move(p)};
}

std::string gamma_factor_text(const PieceGamma& g) {
  std::string arg;
  if (g.a == 0) {
    arg = rational_text(g.c);
  } else {
    arg = g.a == 1 ? std::string("n") : std::to_string(g.a) + "*n";
    if (g.c.sign() > 0) arg += " + " + rational_text(g.c);
    if (g.c.sign() < 0) arg += " - " + rational_text(BigRat() - g.c);
  }
  return "gamma(" + arg + ")^" + std::to_string(g.e);
}

// Empty for the zero polynomial and when all coefficients vanish at v, since then every k would
// look like a root.
std::optional<std::vector<BigRat>> specialize_at(const QxPoly& d, const BigRat& v) {
  const std::int64_t deg = QxPoly::degree(d);
  if (deg < 0) return std::nullopt;
  auto c = QxPoly::coeff_values_at(d, v, static_cast<std::size_t>(deg));
  if (!c) return std::nullopt;
  if (std::all_of(c->begin(), c->end(), [](const BigRat& x) { return x.sign() == 0; })) return std::nullopt;
  return c;
}

// Evaluates r(n,k)·F(n+shift,k) on k = slope·n + offset; the shift applies to F and not to r. It
// tracks the order ord of the value in the distance from the line: zeros of the rational part
// raise it, gamma poles lower it, and its final sign separates zero, finite and pole. Rational
// zeros and gamma poles must be counted together, as they can cancel.
BoundaryValue eval_at_line(const QxyFrac& r, const HyperTerm& term, std::int64_t shift, std::int64_t slope,
                           std::int64_t offset, bool check, std::int64_t n_start) {
  const QxyFrac v = QxyFrac::reduce(QxPoly::mul(QxPoly::shift_x(term.rational.num, shift), r.num),
                                    QxPoly::mul(QxPoly::shift_x(term.rational.den, shift), r.den));
  if (v.is_zero()) return BoundaryZero{};
  const QxFrac line = QxFrac::add(QxFrac::mul(QxFrac::from_rational(BigRat::from_i64(slope)), QxFrac::from_poly(RatUniPoly::x())),
                                  QxFrac::from_rational(BigRat::from_i64(offset)));
  auto [m_num, num] = root_multiplicity(v.num, line);
  auto [m_den, den] = root_multiplicity(v.den, line);
  std::int64_t ord = static_cast<std::int64_t>(m_num) - static_cast<std::int64_t>(m_den);
  const QxFrac nv = QxPoly::eval_at(num, line), dv = QxPoly::eval_at(den, line);
  if (dv.is_zero()) return bnd_failed("the rational part's denominator vanishes identically at the endpoint");
  auto value = QxFrac::div(nv, dv);
  if (!value) return bnd_failed("the rational part is not invertible at the endpoint");
  auto cks = boundary_rat_pow(term.z, slope), cko = boundary_rat_pow(term.z, offset),
       cni = boundary_rat_pow(term.w, shift);
  if (!cks || !cko || !cni) return bnd_failed("an exponential factor has an unmanageable exponent");
  BoundaryPiece piece;
  // The n-dependent part of the powers goes into the base and the constant part into the
  // coefficient. With z = 2, w = 3, slope 1, offset 1 and shift 2, 2^(n+1)·3^(n+2) is stored as
  // base 6 and constant 18.
  piece.base = *cks * term.w;
  piece.coefficient = QxFrac::mul(*value, QxFrac::from_rational(*cko * *cni));
  for (const GammaFactor& g : term.gamma_factors) {
    if (g.e > kBoundaryMaxGammaExp || g.e < -kBoundaryMaxGammaExp)
      return bnd_failed("a gamma factor has an unmanageable exponent");
    std::int64_t bs, a_total, ai, bo, aibo;
    if (__builtin_mul_overflow(g.b, slope, &bs) || __builtin_add_overflow(g.a, bs, &a_total) ||
        __builtin_mul_overflow(g.a, shift, &ai) || __builtin_mul_overflow(g.b, offset, &bo) ||
        __builtin_add_overflow(ai, bo, &aibo))
      return bnd_failed("a gamma argument overflowed");
    const BigRat c = BigRat::from_i64(aibo) + g.c;
    // The argument no longer depends on n and sits on a pole, so the factor is replaced by its
    // leading term near the line.
    if (a_total == 0 && c.is_integer() && c.sign() <= 0) {
      if (g.b == 0) return bnd_failed("the summand has a gamma factor at a pole independent of k");
      const BigInt p_big = (BigRat() - c).numerator();
      if (!p_big.fits_i64() || mpz_get_si(p_big.get()) > kBoundaryMaxPoleIndex)
        return bnd_failed("a gamma pole index is too large");
      const std::int64_t p = mpz_get_si(p_big.get());
      // Γ(−p + b·ε) ≈ ρ/ε with ρ = (−1)^p/(p!·b).
      BigRat rho = bnd_div(BigRat::from_i64(p % 2 == 0 ? 1 : -1), bnd_factorial(static_cast<std::uint64_t>(p)) * BigRat::from_i64(g.b));
      auto re = boundary_rat_pow(rho, g.e);
      if (!re) return bnd_failed("a gamma residue has an unmanageable exponent");
      piece.coefficient = QxFrac::mul(piece.coefficient, QxFrac::from_rational(*re));
      // A reciprocal gamma has e < 0 and raises the order. With gamma(n-k+1)^-1 at k = n + 1 the
      // argument is 0, ord goes from 0 to 1, and the value is zero, as for a binomial coefficient
      // outside its support.
      ord -= g.e;
      continue;
    }
    piece.gammas.push_back(PieceGamma{a_total, c, g.e});
  }
  if (ord < 0) return BoundaryPole{-ord};
  if (ord == 0 && !piece.coefficient.is_zero()) return BoundaryFinite{std::move(piece)};
  // The zero was found for generic n. A remaining gamma factor may still be infinite at some
  // integer n >= n_start, so callers that rely on the zero at each such n ask for this check.
  if (check)
    if (auto f = bnd_first_infinite_factor(piece.gammas, n_start))
      return bnd_failed("the value was read off as an exact zero, but its factor " + gamma_factor_text(f->first) +
                        " is infinite at n = " + std::to_string(f->second) +
                        ", an integer in the domain the verdict covers, and a zero times an infinity is not a zero");
  return BoundaryZero{};
}

// Returns a reason on failure and nothing on success, including when an exact zero adds no piece.
std::optional<std::string> push_boundary_piece(std::vector<BoundaryPiece>& pieces, const BoundaryValue& value,
                                               const QxFrac& coefficient) {
  if (std::holds_alternative<BoundaryZero>(value)) return std::nullopt;
  if (const auto* f = std::get_if<BoundaryFinite>(&value)) {
    BoundaryPiece p = f->piece;
    p.coefficient = QxFrac::mul(p.coefficient, coefficient);
    if (!p.coefficient.is_zero()) pieces.push_back(std::move(p));
    return std::nullopt;
  }
  if (const auto* p = std::get_if<BoundaryPole>(&value))
    return "the value is unbounded there (pole of order " + std::to_string(p->order) +
           "), so the telescoped sum has no finite boundary value";
  return std::get<BoundaryFailed>(value).reason;
}

// Adds up the pieces whose canonical base and gamma factors agree. If all the sums are zero the
// difference vanishes identically, which also covers an empty list. A sum that stays nonzero is no
// proof by itself, since different shapes might still cancel, so a nonzero exact sample is
// required before Nonzero is returned.
BoundaryVerdict decide_boundary_difference(const ExprPool& pool, const std::vector<BoundaryPiece>& pieces, ExprId n,
                                           std::int64_t n_start) {
  struct Group {
    BoundaryPiece shape;  // its coefficient is the sum
  };
  std::vector<Group> groups;
  for (const BoundaryPiece& p : pieces) {
    auto c = bnd_canonical(p);
    if (!c) return BoundaryUnknown{"a boundary term could not be put in canonical hypergeometric form"};
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.shape.base == c->base && g.shape.gammas == c->gammas;
    });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(*c)});
    } else {
      it->shape.coefficient = QxFrac::add(it->shape.coefficient, c->coefficient);
    }
  }
  if (std::all_of(groups.begin(), groups.end(), [](const Group& g) { return g.shape.coefficient.is_zero(); }))
    return BoundaryVanishes{};
  std::optional<std::int64_t> witness;
  // Tries n_start to n_start + 15; one nonzero total is enough.
  for (std::int64_t i = 0; i < 16 && !witness; ++i) {
    std::int64_t at;
    if (__builtin_add_overflow(n_start, i, &at)) break;
    BigRat total;
    bool defined = true;
    // The original pieces are sampled, because the canonical form can be undefined where they are
    // not: gamma(2 - n) is 1 at n = 1, while its reduced form contains gamma(-n), a pole there.
    for (const BoundaryPiece& p : pieces) {
      auto v = bnd_sample(p, at);
      if (!v) {
        defined = false;
        break;
      }
      total = total + *v;
    }
    if (defined && total.sign() != 0) witness = at;
  }
  if (!witness)
    return BoundaryUnknown{
        "the boundary difference is an explicit closed form that neither cancelled structurally nor evaluated to "
        "anything nonzero at a sampled integer n; it may well vanish, but that was not proved"};
  IdList terms;
  // The closed form of b(n) is built from the merged groups, leaving out cancelled ones and a base
  // of 1.
  for (const Group& g : groups) {
    if (g.shape.coefficient.is_zero()) continue;
    IdList factors{QxFrac::to_expr(pool, n, g.shape.coefficient)};
    if (!g.shape.base.is_one()) factors.push_back(pow(pool, rational_to_expr(pool, g.shape.base), n));
    for (const PieceGamma& pg : g.shape.gammas) factors.push_back(bnd_gamma_expr(pool, pg, n));
    terms.push_back(mul(pool, factors));
  }
  const ExprId sum = terms.empty() ? pool.intern_integer(std::int64_t{0}) : terms.size() == 1 ? terms[0] : add(pool, terms);
  return BoundaryNonzero{*witness, simplify(sum, pool).value};
}

}  // namespace talvoro
