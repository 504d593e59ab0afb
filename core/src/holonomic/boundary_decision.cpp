// The boundary decision of a Zeilberger certificate over a summation range.
#include <algorithm>
#include <climits>

#include "budget/budget.hpp"
#include "holonomic/boundary_eval.hpp"
#include "integrate/affine_point.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Caps (|slope of k_lo| + |slope of k_hi|) · order, the number of single summands needed to repair
// moving limits. For k = 0..n and order 2 that is (0 + 1) · 2 = 2. The cap also keeps the products
// shift * slope in decide_boundary far from overflow.
constexpr std::int64_t kBoundaryMaxCorrections = 256;

// A summation limit read as slope·n + offset.
struct AffineLimit {
  std::int64_t slope = 0;
  std::int64_t offset = 0;
};

// Failures found before the range has been compared leave valid_from empty; later ones pass the
// bound already computed.
BoundaryDecision bd_unknown(std::string reason, std::optional<std::int64_t> valid_from = std::nullopt) {
  return BoundaryDecision{valid_from, {}, BoundaryUnknown{std::move(reason)}};
}

// Accepts a limit that is affine in n with an integer constant and no k. The error string quotes
// the expression, and the caller prefixes which limit it was. The fits_i64 test has to precede
// mpz_get_si, which would otherwise return truncated bits.
std::expected<AffineLimit, std::string> bd_read_limit(const ExprPool& pool, ExprId limit, ExprId n, ExprId k) {
  auto f = AffineForm::from_expr(pool, limit, n, k);
  std::string shown = "`";
  shown += fmt_expr(pool, limit);
  shown += '`';
  if (!f) return std::unexpected(shown + " is not an integer-affine function of n");
  if (f->b != 0) return std::unexpected(shown + " depends on the summation index k");
  if (!f->c.is_integer()) return std::unexpected(shown + " has a non-integer constant part");
  const BigInt c = f->c.numerator();
  if (!c.fits_i64()) return std::unexpected(std::string("the constant part is too large"));
  return AffineLimit{f->a, mpz_get_si(c.get())};
}

// ⌈a/b⌉ for b > 0.
std::int64_t bd_ceil_div(std::int64_t a, std::int64_t b) {
  // Integer division truncates toward zero, which is already the ceiling for a negative quotient:
  // -7/2 gives -3. A positive inexact quotient needs the extra step: 7/2 gives 3, then 4.
  std::int64_t q = a / b;
  if (a % b != 0 && a > 0) ++q;
  return q;
}

// Orders the lines s·n + o by slope first and offset second, which is their order for all
// sufficiently large n. It says nothing about small n, where two lines may still be on the other
// side of their crossing.
bool bd_lex_le(const BigRat& s1, const BigRat& o1, const BigRat& s2, const BigRat& o2) {
  const int c = compare(s1, s2);
  if (c != 0) return c < 0;
  return compare(o1, o2) <= 0;
}

BigRat bd_eval(const std::vector<BigRat>& c, const BigRat& x) { return qpoly_eval(c, x); }

QxFrac bd_affine_qxfrac(const BigRat& s, const BigRat& o) {
  return QxFrac::add(QxFrac::mul(QxFrac::from_rational(s), QxFrac::from_poly(RatUniPoly::x())), QxFrac::from_rational(o));
}

// A candidate line k = slope·n + offset; both parts may be fractions, as a denominator such as 2k
// - n gives slope 1/2.
struct BdPole {
  BigRat slope, offset;
  friend bool operator==(const BdPole&, const BdPole&) = default;
};

// A vanishing denominator does no harm when gamma factors cancel it, so both R·F and F itself are
// evaluated on the line and each must come out zero or finite. A line with a fractional or
// oversized slope or offset cannot be passed to eval_at_line and is reported as not harmless.
bool bd_harmless(const QxyFrac& r, const HyperTerm& term, const BdPole& p) {
  if (!p.slope.is_integer() || !p.offset.is_integer() || !p.slope.numerator().fits_i64() ||
      !p.offset.numerator().fits_i64())
    return false;
  const std::int64_t s = mpz_get_si(mpq_numref(p.slope.get())), o = mpz_get_si(mpq_numref(p.offset.get()));
  auto finite = [](const BoundaryValue& v) {
    return std::holds_alternative<BoundaryZero>(v) || std::holds_alternative<BoundaryFinite>(v);
  };
  // With check false the n_start argument is not used.
  return finite(eval_at_line(r, term, 0, s, o, false, 0)) && finite(eval_at_line(QxyFrac::one(), term, 0, s, o, false, 0));
}

// The interior points k = s·n + o where a denominator vanishes identically and the telescoped G
// or the summand is not shown finite; none after a stop.
std::optional<std::vector<BdPole>> bd_certificate_poles(const std::vector<const QxPoly*>& dens, const QxyFrac& r,
                                                        const HyperTerm& term, const AffineLimit& lo,
                                                        const AffineLimit& hi) {
  std::vector<BdPole> found;
  if (lo.slope > hi.slope) return found;
  for (const QxPoly* dp : dens) {
    const QxPoly& d = *dp;
    if (QxPoly::degree(d) < 1) continue;
    // Lines are found from two samples: a root x12 at n = 12 and a root x12 + s at n = 13 fix the
    // line of slope s through both. The search therefore runs over rational roots at n = 12 and
    // tries slopes against n = 13.
    auto d12 = specialize_at(d, BigRat::from_i64(12)), d13 = specialize_at(d, BigRat::from_i64(13));
    if (!d12 || !d13) continue;
    // The range at n = 12, widened by 4 on each side. It is computed in 128 bits since slope * 12
    // may not fit in 64; the INT64/8 bounds below keep den * lo12 in range for den up to 4.
    const __int128 lo12 = static_cast<__int128>(lo.slope) * 12 + lo.offset - 4;
    const __int128 hi12 = static_cast<__int128>(hi.slope) * 12 + hi.offset + 4;
    if (lo12 > hi12 || hi12 - lo12 > 1024 || lo12 < INT64_MIN / 8 || hi12 > INT64_MAX / 8) continue;
    std::vector<BdPole> candidates;
    // Roots and slopes are tried as fractions with denominators 1 to 4. Unreduced forms such as
    // 2/2 repeat an earlier value, which is why candidates are checked for duplicates.
    for (std::int64_t den = 1; den <= 4; ++den)
      for (std::int64_t p = den * static_cast<std::int64_t>(lo12); p <= den * static_cast<std::int64_t>(hi12); ++p) {
        if (!checkpoint_or_park()) return std::nullopt;
        const BigRat x12 = BigRat::from_i64(p, den);
        if (bd_eval(*d12, x12).sign() != 0) continue;
        for (std::int64_t e = 1; e <= 4; ++e)
          for (std::int64_t t = e * lo.slope; t <= e * hi.slope; ++t) {
            const BigRat s = BigRat::from_i64(t, e);
            if (bd_eval(*d13, x12 + s).sign() != 0) continue;
            // Extends the line back to n = 0. For the denominator k - n, x12 = 12 and s = 1 give
            // offset 12 - 12 = 0, the line k = n.
            BdPole cand{s, x12 - BigRat::from_i64(12) * s};
            if (std::find(candidates.begin(), candidates.end(), cand) != candidates.end()) continue;
            // Two matching samples may be a coincidence, so the line is substituted exactly. (k -
            // 12)(k - 13) has roots 12 and 13 that suggest k = n, but (n - 12)(n - 13) is not
            // identically zero and the candidate is dropped.
            if (!QxPoly::eval_at(d, bd_affine_qxfrac(cand.slope, cand.offset)).is_zero()) continue;
            candidates.push_back(std::move(cand));
          }
      }
    for (BdPole& c : candidates) {
      // The summand and the telescoped term can share a denominator factor, so the same line may
      // arrive twice.
      if (std::find(found.begin(), found.end(), c) != found.end()) continue;
      // Integer-valued for infinitely many n: s·n + o ∈ Z has solutions exactly when
      // gcd(s·L, L) divides o·L, L = lcm(den s, den o).
      BigInt l, a, b, g;
      mpz_lcm(l.get(), mpq_denref(c.slope.get()), mpq_denref(c.offset.get()));
      mpz_divexact(a.get(), l.get(), mpq_denref(c.slope.get()));
      mpz_mul(a.get(), a.get(), mpq_numref(c.slope.get()));
      mpz_divexact(b.get(), l.get(), mpq_denref(c.offset.get()));
      mpz_mul(b.get(), b.get(), mpq_numref(c.offset.get()));
      mpz_gcd(g.get(), a.get(), l.get());
      // For k = n/2 + 1/2, L = 2, a = 1, b = 1 and g = 1, so it is an integer for odd n and is
      // kept. For k = n + 1/2, a = 2, b = 1 and g = 2 does not divide 1, so no integer k is hit.
      if (!mpz_divisible_p(b.get(), g.get())) continue;
      // Keeps lines that lie between the two limits, ends included, once n is large.
      if (!bd_lex_le(BigRat::from_i64(lo.slope), BigRat::from_i64(lo.offset), c.slope, c.offset) ||
          !bd_lex_le(c.slope, c.offset, BigRat::from_i64(hi.slope), BigRat::from_i64(hi.offset)))
        continue;
      if (bd_harmless(r, term, c)) continue;
      found.push_back(std::move(c));
    }
  }
  return found;
}

// The first point of the range where the summand has a pole; none when there is none. A stop
// gives the point {INT64_MIN, INT64_MIN} (the caller checks the parked slot).
std::optional<std::pair<std::int64_t, std::int64_t>> bd_undefined_point(const HyperTerm& term, AffineLimit lo,
                                                                        AffineLimit hi) {
  // For a reversed range the points of interest are those strictly between the limits, k_hi + 1 ..
  // k_lo - 1, with the additions saturated. The one reversed shape decide_boundary lets through is
  // k_hi = k_lo - 1, for which this yields the same empty range again and the scan finds nothing.
  if (hi.slope < lo.slope || (hi.slope == lo.slope && hi.offset < lo.offset)) {
    const AffineLimit a{hi.slope, hi.offset == INT64_MAX ? INT64_MAX : hi.offset + 1};
    const AffineLimit b{lo.slope, lo.offset == INT64_MIN ? INT64_MIN : lo.offset - 1};
    lo = a;
    hi = b;
  }
  if (lo.slope > hi.slope) return std::nullopt;
  // A rational denominator that involves k can vanish on a line of any slope, so it forces every
  // slope to be scanned. Otherwise a slope is worth scanning when some gamma factor can sit on a
  // pole there.
  const bool rational_den = QxPoly::degree(term.rational.den) >= 1;
  auto sat_add = [](std::int64_t x, std::int64_t y) {
    std::int64_t r;
    if (__builtin_add_overflow(x, y, &r)) return y > 0 ? INT64_MAX : INT64_MIN;
    return r;
  };
  for (std::int64_t s = lo.slope;; ++s) {
    bool scanned = rational_den;
    for (const GammaFactor& g : term.gamma_factors) {
      if (g.e <= 0 || g.b == 0) continue;
      // On k = s·n + o the gamma argument grows like (a + b·s)·n. When that coefficient is 0 the
      // argument is constant and may be a pole for every n: a = 1, b = -1, s = 1 is such a case.
      // Factors with e <= 0 cannot make the summand infinite.
      __int128 v = static_cast<__int128>(g.a) + static_cast<__int128>(g.b) * s;
      if (v == 0) scanned = true;
    }
    if (scanned) {
      // The lower limit bounds the offsets from below and the upper limit bounds them from above,
      // so the scan starts at one or ends at the other. For a slope strictly between them any
      // fixed offset is inside the range once n is large, hence a window around 0.
      std::int64_t from, to;
      if (s == lo.slope) {
        from = lo.offset;
        to = sat_add(lo.offset, 64);
        if (lo.slope == hi.slope) to = std::min(to, hi.offset);
      } else if (s == hi.slope) {
        from = sat_add(hi.offset, -64);
        to = hi.offset;
      } else {
        from = -64;
        to = 64;
      }
      for (std::int64_t o = from; o <= to; ++o) {
        if (!checkpoint_or_park()) return std::make_pair(INT64_MIN, INT64_MIN);
        if (std::holds_alternative<BoundaryPole>(eval_at_line(QxyFrac::one(), term, 0, s, o, false, 0)))
          return std::make_pair(s, o);
        // Leaves before ++o can overflow; the slope loop ends the same way at hi.slope.
        if (o == INT64_MAX) break;
      }
    }
    if (s == hi.slope) break;
  }
  return std::nullopt;
}

std::string bd_stop_reason() {
  return "the boundary decision was stopped by the budget or by cancellation before it finished";
}

}  // namespace

std::pair<ExprId, ExprId> default_limits(const ExprPool& pool, ExprId n) { return {pool.intern_integer(std::int64_t{0}), n}; }

std::string_view boundary_verdict_text(const BoundaryVerdict& v) noexcept {
  if (std::holds_alternative<BoundaryVanishes>(v)) return "vanishes";
  if (std::holds_alternative<BoundaryNonzero>(v)) return "nonzero";
  return "unknown";
}

// Sums the telescoping identity over k_lo(n)..k_hi(n) and collects everything that does not cancel
// as b(n): G at the two ends, plus the summands by which the range at n + i differs from the range
// at n. The order matters: limits are parsed and compared first, then interior poles and undefined
// summands are ruled out, because the end values mean nothing if the telescoping breaks in
// between. Each failure becomes an Unknown verdict.
BoundaryDecision decide_boundary(const ExprPool& pool, const ZeilbergerCertificate& cert, ExprId term, ExprId n,
                                 ExprId k, const std::optional<std::pair<ExprId, ExprId>>& limits) {
  if (!limits)
    return bd_unknown(
        "the summation limits were not supplied, so there is no range over which to evaluate the boundary; pass "
        "(k_lo, k_hi) \u2014 the usual choice is k = 0..n");
  auto t = HyperTerm::from_expr(pool, term, n, k, 0);
  if (!t) return bd_unknown("the summand did not re-parse as a proper hypergeometric term");
  auto r = QxyFrac::from_expr(pool, cert.certificate, n, k, 0);
  if (!r) return bd_unknown("the certificate did not re-parse as an element of Q(n)(k)");
  auto lo = bd_read_limit(pool, limits->first, n, k);
  if (!lo) return bd_unknown("lower limit k_lo: " + lo.error());
  auto hi = bd_read_limit(pool, limits->second, n, k);
  if (!hi) return bd_unknown("upper limit k_hi: " + hi.error());
  const std::uint64_t j = cert.order;
  // Computed in 128 bits: negating INT64_MIN would overflow, and two slopes of 2^63 times a 64-bit
  // order still fit.
  const unsigned __int128 corrections =
      (static_cast<unsigned __int128>(lo->slope < 0 ? -static_cast<__int128>(lo->slope) : lo->slope) +
       static_cast<unsigned __int128>(hi->slope < 0 ? -static_cast<__int128>(hi->slope) : hi->slope)) *
      j;
  if (corrections > static_cast<unsigned __int128>(kBoundaryMaxCorrections)) {
    const std::string shown =
        corrections > UINT64_MAX ? std::string("more than 18446744073709551615")
                                 : std::to_string(static_cast<std::uint64_t>(corrections));
    return bd_unknown("the summation limits move with n fast enough to need " + shown +
                      " correction terms, past the supported limit of " + std::to_string(kBoundaryMaxCorrections));
  }
  // k_hi - k_lo = da·n + db, so the sign of da tells whether the range eventually grows, stays or
  // shrinks.
  std::int64_t da, db;
  if (__builtin_sub_overflow(hi->slope, lo->slope, &da) || __builtin_sub_overflow(hi->offset, lo->offset, &db))
    return bd_unknown("the summation limits are too large to compare");
  const std::string backwards =
      "the declared summation range runs backwards there (k_hi < k_lo - 1), where a sum over it is 0 under the "
      "empty-sum reading and a signed sum under the reversed-sum reading, so no recurrence for it is claimed";
  std::optional<std::int64_t> valid_from;
  if (da == 0) {
    // A constant difference of -1 is accepted: the range is exactly empty and both readings of the
    // sum give 0.
    if (db <= -2) return bd_unknown("the range is empty at every n: " + backwards);
  } else if (da > 0) {
    // The smallest n with da·n + db >= −1.
    std::int64_t num;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(-1), db, &num))
      return bd_unknown("the summation limits are too large to compare");
    // For k = 3..n, da = 1 and db = -3, so num = 2 and the claim can start at n = 2, where 3..2 is
    // just empty. For k = 0..n the result is -1.
    valid_from = bd_ceil_div(num, da);
  } else {
    return bd_unknown("the range is empty for every sufficiently large n: " + backwards);
  }
  // G = R·F differs from F in its rational part alone, so the denominators of F and of this
  // product cover both functions.
  const QxyFrac grat = QxyFrac::mul(*r, t->rational);
  auto poles = bd_certificate_poles({&t->rational.den, &grat.den}, *r, *t, *lo, *hi);
  if (!poles) return bd_unknown(bd_stop_reason(), valid_from);
  if (!poles->empty()) {
    BoundaryDecision d;
    d.valid_from = valid_from;
    std::string list;
    for (const BdPole& p : *poles) {
      if (!list.empty()) list += ", ";
      list += AffinePoint{p.slope, p.offset}.display();
      d.certificate_poles.push_back(QxFrac::to_expr(pool, n, bd_affine_qxfrac(p.slope, p.offset)));
    }
    d.verdict = BoundaryUnknown{"the telescoped G(n,k) = R(n,k)*F(n,k) was not shown to be finite at the interior "
                                "point(s) k = " +
                                list +
                                ", which are integers inside the declared range for infinitely many n; the "
                                "telescoping breaks there and not at an endpoint"};
    return d;
  }
  if (auto bad = bd_undefined_point(*t, *lo, *hi)) {
    // The sentinel point counts as a stop when an error is parked as well.
    if (bad->first == INT64_MIN && bad->second == INT64_MIN && pending_budget_error_slot())
      return bd_unknown(bd_stop_reason(), valid_from);
    BoundaryDecision d;
    d.valid_from = valid_from;
    d.certificate_poles.push_back(QxFrac::to_expr(
        pool, n, bd_affine_qxfrac(BigRat::from_i64(bad->first), BigRat::from_i64(bad->second))));
    d.verdict = BoundaryUnknown{"the summand is undefined at k = " + affine_n_display(bad->first, bad->second) +
                                ", which lies inside the summation range k = " +
                                affine_n_display(lo->slope, lo->offset) + ".." +
                                affine_n_display(hi->slope, hi->offset) +
                                ": that term of S(n) is a division by zero, so the sum has no value and no "
                                "recurrence for it follows from the certificate"};
    return d;
  }
  const std::int64_t n_start = valid_from ? std::max<std::int64_t>(1, *valid_from) : 1;
  std::vector<BoundaryPiece> pieces;
  const QxFrac one = QxFrac::one(), minus_one = QxFrac::neg(QxFrac::one());
  auto offset_plus = [](std::int64_t b, std::int64_t j2) -> std::optional<std::int64_t> {
    std::int64_t v;
    if (__builtin_add_overflow(b, j2, &v)) return std::nullopt;
    return v;
  };
  {
    // Summing G(n,k+1) - G(n,k) for k = k_lo..k_hi leaves G(n,k_hi+1) - G(n,k_lo), hence the extra
    // 1 here and the coefficient -1 on the lower end.
    auto up = offset_plus(hi->offset, 1);
    if (!up) return bd_unknown("the summation limits are too large to compare", valid_from);
    if (auto f = push_boundary_piece(pieces, eval_at_line(*r, *t, 0, hi->slope, *up, true, n_start), one))
      return bd_unknown("G(n, k_hi+1) could not be evaluated: " + *f, valid_from);
    if (auto f = push_boundary_piece(pieces, eval_at_line(*r, *t, 0, lo->slope, lo->offset, true, n_start), minus_one))
      return bd_unknown("G(n, k_lo) could not be evaluated: " + *f, valid_from);
  }
  // Reads coeffs[0] to coeffs[order], so the certificate must carry order + 1 coefficients.
  for (std::uint64_t i = 0; i <= j; ++i) {
    if (!checkpoint_or_park()) return bd_unknown(bd_stop_reason(), valid_from);
    const std::string not_in_qn = "recurrence coefficient a_" + std::to_string(i) + "(n) is not an element of Q(n)";
    auto ai = QxyFrac::from_expr(pool, cert.coeffs[i], n, k, 0);
    // A coefficient must be free of k, or it could not be pulled out of the sum over k.
    if (!ai || QxPoly::degree(ai->num) > 0 || QxPoly::degree(ai->den) != 0) return bd_unknown(not_in_qn, valid_from);
    auto a = QxFrac::div(QxPoly::coeff(ai->num, 0), QxPoly::coeff(ai->den, 0));
    if (!a) return bd_unknown(not_in_qn, valid_from);
    if (a->is_zero()) continue;
    const QxFrac neg_a = QxFrac::negated(*a);
    const auto shift = static_cast<std::int64_t>(i);
    const std::int64_t m_hi = shift * hi->slope, m_lo = shift * lo->slope;
    // The upper limit at n + i is k_hi(n) + m_hi. When it moved up, the m_hi summands above
    // k_hi(n) belong to S(n+i) and are added; for k = 0..n and i = 2 these are F(n+2,n+1) and
    // F(n+2,n+2). When it moved down, offsets m_hi + 1..0 were counted too often and are
    // subtracted. For m_hi = 0 the loop runs from 1 to 0 and does nothing.
    const std::int64_t u_from = m_hi >= 1 ? 1 : m_hi + 1, u_to = m_hi >= 1 ? m_hi : 0;
    for (std::int64_t jj = u_from; jj <= u_to; ++jj) {
      auto off = offset_plus(hi->offset, jj);
      if (!off) return bd_unknown("the summation limits are too large to compare", valid_from);
      if (auto f = push_boundary_piece(pieces, eval_at_line(QxyFrac::one(), *t, shift, hi->slope, *off, true, n_start),
                                       m_hi >= 1 ? *a : neg_a))
        return bd_unknown("the upper range-shift correction failed: " + *f, valid_from);
    }
    // The mirror case: a lower limit that moved down adds offsets m_lo..-1, one that moved up
    // subtracts 0..m_lo - 1. With m_lo = 2 the summands at k_lo and k_lo + 1 are removed.
    const std::int64_t l_from = m_lo < 0 ? m_lo : 0, l_to = m_lo < 0 ? -1 : m_lo - 1;
    for (std::int64_t jj = l_from; jj <= l_to; ++jj) {
      auto off = offset_plus(lo->offset, jj);
      if (!off) return bd_unknown("the summation limits are too large to compare", valid_from);
      if (auto f = push_boundary_piece(pieces, eval_at_line(QxyFrac::one(), *t, shift, lo->slope, *off, true, n_start),
                                       m_lo < 0 ? *a : neg_a))
        return bd_unknown("the lower range-shift correction failed: " + *f, valid_from);
    }
  }
  BoundaryDecision d;
  d.verdict = decide_boundary_difference(pool, pieces, n, n_start);
  if (std::holds_alternative<BoundaryUnknown>(d.verdict)) {
    // Nothing was established from n_start on, so the bound of the range alone is reported.
    d.valid_from = valid_from;
    return d;
  }
  // The boundary values were read off in closed form, and checked, for n >= n_start only; below
  // it the relation can fail even where the range is fine (for k = 0..n at n = -1 the range is
  // empty while the range at n + 1 is not, and the closed forms do not see that), so nothing
  // below n_start is claimed.
  d.valid_from = n_start;
  // For k = 0..n, valid_from was -1 and n_start is 1, so the range is still fine just below the
  // claim and this is false. For k = 3..n both are 2 and it is true.
  d.backwards_below = valid_from && *valid_from == n_start;
  return d;
}

std::vector<std::string> boundary_side_conditions(const ExprPool& pool, const BoundaryDecision& decision,
                                                  std::string_view range_text) {
  std::vector<std::string> out;
  const std::string range(range_text);
  if (std::holds_alternative<BoundaryVanishes>(decision.verdict)) {
    out.push_back("the boundary difference for " + range +
                  " was proved to vanish in exact arithmetic, so the homogeneous recurrence sum_i a_i(n)*S(n+i) = 0 "
                  "holds for the sum; it is a statement about the integers n at which the summand, the certificate "
                  "and the sum are all defined");
  } else if (const auto* nz = std::get_if<BoundaryNonzero>(&decision.verdict)) {
    out.push_back("the boundary difference for " + range +
                  " does not vanish, so the recurrence for the sum is the inhomogeneous sum_i a_i(n)*S(n+i) = b(n) "
                  "with b(n) returned explicitly (b(" +
                  std::to_string(nz->witness_n) + ") != 0 in exact arithmetic); the HOMOGENEOUS recurrence is FALSE "
                                                  "for this sum");
  } else {
    out.push_back("the boundary difference for " + range + " could not be decided (" +
                  std::get<BoundaryUnknown>(decision.verdict).reason +
                  "); the certificate proves the telescoping identity in k and NOTHING follows about sum_k F(n,k) "
                  "until this is discharged independently");
  }
  // The two wordings differ in what they say about smaller n: a reversed range, or merely an
  // unchecked relation. A decision without valid_from adds neither.
  if (decision.valid_from && decision.backwards_below)
    out.push_back("this verdict is claimed for integers n >= " + std::to_string(*decision.valid_from) +
                  " only: the range " + range +
                  " runs backwards below that, where a sum over it is 0 under one reading and a signed sum under the "
                  "other, and the relation above is FALSE");
  else if (decision.valid_from)
    out.push_back("this verdict is claimed for integers n >= " + std::to_string(*decision.valid_from) +
                  " only: the boundary difference for " + range +
                  " was established from there on, and below that the relation was not checked and is not claimed");
  if (!decision.certificate_poles.empty()) {
    std::string points;
    for (ExprId p : decision.certificate_poles) {
      if (!points.empty()) points += ", ";
      points += fmt_expr(pool, p);
    }
    out.push_back("the telescoped G(n,k) = R(n,k)*F(n,k) was not shown to be finite at the interior point(s) k = " +
                  points + " of " + range + ", so the telescoping breaks inside the range and not at an endpoint");
  }
  return out;
}

}  // namespace talvoro
