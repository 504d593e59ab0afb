#include "flint/flint_cost.hpp"
#include "solve/linear_param.hpp"

#include <flint/fmpz_vec.h>
#include <flint/mpoly.h>
#include <flint/nmod.h>
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <source_location>
#include <tuple>
#include <chrono>
#include <utility>
#include <variant>

#include "budget/budget.hpp"
#include "budget/release.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/mpoly_divides_steps.hpp"
#include "flint/mpoly_mul_steps.hpp"
#include "flint/mpoly_sub_steps.hpp"
#include "flint/nmod_steps.hpp"
#include "groebner/convert.hpp"
#include "groebner/stop.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"
#include "poly/rational_function.hpp"
#include "solve/param_backsub.hpp"

namespace talvoro {

namespace {

// A step that cannot go on: a stop (carried), or a FLINT operation that gave no answer (the
// system is then left to the general route).
struct LpsFail {
  std::optional<SolverError> stop;
};
template <class T>
using Lps = std::expected<T, LpsFail>;

bool lps_zero(const FlintMPoly& p) { return p.length() == 0; }

bool lps_is_unit(const FlintMPoly& p) { return fmpz_mpoly_is_one(p.get(), p.ctx().get()) != 0; }

// Two terms of a polynomial are two distinct monomials, so at least one of them is not 1: a
// polynomial is constant when it has at most one term and that term (if any) has no exponent.
// (Its total degree tells the same, by a pass over every term: 8.6 ms over 45 956 terms.)
bool lps_non_constant(const FlintMPoly& p) {
  return p.length() > 1 || (p.length() == 1 && !fmpz_mpoly_is_fmpz(p.get(), p.ctx().get()));
}

// A polynomial of the elimination that is done with: from this many terms on it goes to the
// release thread, whose frees of its integers would otherwise fall between two checkpoints (a
// row entry of 136 683 terms replaced by its reduction: 4.8 ms; the product of 82 874 terms
// subtracted from it: 2.4 ms). About 32 bytes a term.
constexpr std::uint64_t kLpsReleaseTerms = 16384;
void lps_discard(FlintMPoly& p) {
  if (const std::uint64_t terms = p.length(); terms >= kLpsReleaseTerms) release_later(std::move(p), 32 * terms);
}

// slot = value, the polynomial it held discarded as above.
void lps_replace(FlintMPoly& slot, FlintMPoly&& value) {
  FlintMPoly old = std::move(slot);
  slot = std::move(value);
  lps_discard(old);
}

// A checkpoint that the stretch probe names by its caller's place.
std::optional<LpsFail> lps_checkpoint(std::source_location where = std::source_location::current()) {
  if (auto s = gb_checkpoint(where); !s) return LpsFail{SolverError(SolverError::Stopped{std::move(s.error())})};
  return std::nullopt;
}

// Words per coefficient of the larger operand.
double lps_words(const FlintMPoly& a, const FlintMPoly& b) {
  const slong bits = std::max(FLINT_ABS(fmpz_mpoly_max_bits(a.get())), FLINT_ABS(fmpz_mpoly_max_bits(b.get())));
  return static_cast<double>(bits / 64 + 1);
}

// Before one FLINT operation on polynomials in the parameters that no checkpoint reaches, whose
// time is estimated at `ns` on the reference machine: a checkpoint, then the estimate at this
// machine's speed (admit_reference_seconds). The polynomials of an elimination grow to the size
// of the minors of the system (a million terms and more), where one operation takes seconds.
std::optional<LpsFail> lps_admit(double ns, std::source_location where = std::source_location::current()) {
  if (auto stop = lps_checkpoint(where)) return stop;
  if (ns < 1e6) return std::nullopt;
  if (auto time = admit_reference_seconds(std::min(ns, 9e18) * 1e-9, where); !time)
    return LpsFail{SolverError(SolverError::Stopped{BudgetError(time.error())})};
  return std::nullopt;
}

bool lps_wall_limited() {
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  return frame.has_value() && frame->wall_limit.has_value();
}

// Measured on about a thousand operations of the eliminations of sparse systems of 6 to 18
// equations in six parameters, per word of a coefficient: a gcd 0.05 to 13 µs per term of the
// operands, median 1 µs (FLINT picks Brown's, Zippel's or Hensel lifting; a gcd of 1 is the
// cheapest), taken as 2 µs; an exact division 0.03 to 1.5 µs per term of the dividend, median
// 0.14, taken as 0.5. A product costs per pair of terms what FLINT's method for it costs (see
// lps_mul_shape). Operands of one size differ a hundredfold in time, so no estimate is within a
// small factor of every case: these stand near the upper quartiles.
double lps_gcd_ns(const FlintMPoly& a, const FlintMPoly& b) {
  return 2000.0 * static_cast<double>(a.length() + b.length()) * lps_words(a, b);
}

// How FLINT multiplies two polynomials in the lexicographic order used here, by the tests that
// fmpz_mpoly_mul makes: Johnson's heap when one operand is short; a dense (Kronecker) product
// when the box of the product's exponents is much smaller than the number of pairs of terms;
// the array method when the box less the leading variable fits FLINT's array (at most 300 000
// cells, the leading variable's range at most 300); Johnson's heap otherwise.
enum class LpsMulMethod : std::uint8_t { Short, Dense, Array, Heap };
struct LpsMulShape {
  LpsMulMethod method = LpsMulMethod::Heap;
  double pairs = 0;
};
LpsMulShape lps_mul_shape(const FlintMPoly& a, const FlintMPoly& b) {
  LpsMulShape shape;
  const slong la = a.length(), lb = b.length();
  shape.pairs = static_cast<double>(la) * static_cast<double>(lb);
  if (std::min(la, lb) < 20 || std::max(la, lb) < 50) {
    shape.method = LpsMulMethod::Short;
    return shape;
  }
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  if (a.get()->bits > FLINT_BITS || b.get()->bits > FLINT_BITS) return shape;
  const slong nvars = ctx->minfo->nvars;
  std::vector<slong> da(static_cast<std::size_t>(nvars)), db(static_cast<std::size_t>(nvars));
  fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
  fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
  double box = 1, rest = 1;
  for (std::size_t i = 0; i < da.size(); ++i) {
    const double range = static_cast<double>(da[i] + db[i] + 1);
    box *= range;
    if (i > 0) rest *= range;
  }
  const bool one_word = mpoly_words_per_exp_sp(a.get()->bits, ctx->minfo) == 1 &&
                        mpoly_words_per_exp_sp(b.get()->bits, ctx->minfo) == 1;
  const bool try_array = nvars > 1 && nvars < 8 && one_word && box <= 5e7 && box / shape.pairs < 10;
  if (box < std::ldexp(1.0, FLINT_BITS / 3 + 16) && box < shape.pairs / (try_array ? 128 : 32)) {
    shape.method = LpsMulMethod::Dense;
    return shape;
  }
  if (try_array && static_cast<double>(da[0] + db[0] + 1) <= 300 && rest <= 300000)
    shape.method = LpsMulMethod::Array;
  return shape;
}

// Measured on the products of these eliminations (about 400 of more than 20 000 pairs, up to
// 2·10⁸ pairs), per pair of terms: the array method 5 to 9 ns on the large ones (more on small
// ones, where writing the terms of the product dominates), taken as 8; Johnson's heap 32 to 42 ns
// on the large ones, taken as 40; a short operand about 60 (a term of the product for every few
// pairs). The dense product is chosen only when it is expected to be faster than the array.
double lps_mul_ns(const FlintMPoly& a, const FlintMPoly& b) {
  const LpsMulShape shape = lps_mul_shape(a, b);
  const double per_pair = shape.method == LpsMulMethod::Heap    ? 40.0
                          : shape.method == LpsMulMethod::Short ? 60.0
                                                                : 8.0;
  return per_pair * shape.pairs * lps_words(a, b);
}
double lps_div_ns(const FlintMPoly& a, const FlintMPoly& b) {
  return 500.0 * static_cast<double>(a.length()) * lps_words(a, b);
}

// Whether an optional step (a gcd that only makes the next polynomials smaller) fits the wall
// time left at six times its estimate, the spread of most measured gcds above it, and, at 32
// times, the time a call may take past its limit (the limit again and 100 ms): single gcds in six
// parameters of a 13-equation system took 20 to 30 times the estimate (1.8 to 2.8 s against
// 96 ms) in one FLINT call that no checkpoint interrupts. Other stops are stops. Without a wall
// limit every step fits.
Lps<bool> lps_optional_fits(double ns, std::source_location where = std::source_location::current()) {
  if (auto stop = lps_checkpoint(where)) return std::unexpected(std::move(*stop));
  if (ns < 1e6) return true;
  auto time = check_wall_estimate(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(6.0 * ns, 9e18))), where);
  if (time) {
    const std::optional<BudgetFrame> frame = budget_frame_snapshot();
    if (!frame || !frame->wall_limit) return true;
    const double worst = 32.0 * ns - static_cast<double>(frame->wall_limit->count()) - 1e8;
    if (worst <= 0) return true;
    time = check_wall_estimate(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(worst, 9e18))), where);
    if (time) return true;
  }
  if (const auto* w = std::get_if<BudgetTimeError::WallClock>(&time.error().value()); w && w->estimated.count() > 0)
    return false;
  return std::unexpected(LpsFail{SolverError(SolverError::Stopped{BudgetError(time.error())})});
}

// Polynomials above this many terms are not factored (FLINT's factorisation cannot be stopped);
// for the side conditions such a polynomial counts as one factor, which makes the conditions
// stronger, never weaker.
constexpr std::uint64_t kLpsFactorTerms = 400;
// From this many terms of the longer operand, the gcd of a short polynomial and a long one is
// taken from the short one's factors (below, FLINT's gcd is fast: a few milliseconds).
constexpr slong kLpsLongTerms = 1000;

// Divisors up to kLpsStepDivisionTerms terms divide in steps (the divisions by the factors of a
// row's content, by a pivot's factors and by the multipliers of earlier rows: a row of 74 496
// terms by a factor of 70 terms took 43 ms in one FLINT call, one of 18 968 terms by a pivot of
// 548 terms 18 ms), when the dividend holds kLpsStepDividendWords words of coefficients (about
// 15 ms in FLINT's one call; the steps cost 1.2 to 1.6 times the call, so shorter ones stay one
// call). Longer divisors, a whole entry of another row, are tried mostly where they do not
// divide, which the images show first. Known factors are divided out of a row in groups whose
// product stays under kLpsStepDivisorTerms terms: a longer divisor makes each step's products
// long too.
constexpr std::uint64_t kLpsStepDivisorTerms = 64;
constexpr std::uint64_t kLpsStepDivisionTerms = 4096;
constexpr double kLpsStepDividendWords = 16384;

FlintMPoly lps_normalized(FlintMPoly p) {
  fmpz_mpoly_primitive_part(p.get(), p.get(), p.ctx().get());
  if (fmpz_sgn(p.get()->coeffs) < 0) fmpz_mpoly_neg(p.get(), p.get(), p.ctx().get());
  return p;
}

// Whether a division is expected to be exact (a divisor known to divide, or chosen by its
// images) or may well fail (a trial division), which is first tested on images when large.
enum class LpsQuotient : std::uint8_t { MayFail, Expected };
Lps<std::optional<FlintMPoly>> lps_exact_quotient(const FlintMPoly& a, const FlintMPoly& b,
                                                  LpsQuotient expect = LpsQuotient::MayFail);

// gcd(a, b) of non-zero a and b when the shorter has at most kLpsFactorTerms terms: every
// irreducible factor of the gcd is one of the shorter's, so the gcd is the gcd of the integer
// contents times each of those factors to the power to which it divides both, that power found
// by exact divisions of the longer, a checkpoint before each. FLINT's gcd of a short polynomial
// and a long one evaluates the long one at every point of its interpolation in one call (66 and
// 16 947 terms in six parameters: 64 ms). Positive leading coefficient, as FLINT's gcd. Absent
// when the factorisation fails.
Lps<std::optional<FlintMPoly>> lps_gcd_by_factors(const FlintMPoly& a, const FlintMPoly& b) {
  const FlintMPoly& shorter = a.length() <= b.length() ? a : b;
  const FlintMPoly& longer = a.length() <= b.length() ? b : a;
  if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
  FlintMPolyFactor factors(shorter.ctx());
  if (!factors.factor(shorter)) {
    // A stop is a stop; a refusal of the factorisation by its own estimate of time or memory
    // leaves the gcd to FLINT, admitted by its own estimate.
    if (std::optional<BudgetError> parked = take_pending_budget_error()) {
      const auto* wall = std::get_if<BudgetError::WallClock>(&parked->value());
      const bool estimate = (wall && wall->estimated.count() > 0) ||
                            std::holds_alternative<BudgetError::Memory>(parked->value()) ||
                            std::holds_alternative<BudgetError::ResultTooLarge>(parked->value());
      if (!estimate) return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(*parked)})});
    }
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    return std::optional<FlintMPoly>();
  }
  const fmpz_mpoly_ctx_struct* ctx = shorter.ctx().get();
  FlintInt content, other;
  _fmpz_vec_content(content.get(), shorter.get()->coeffs, shorter.length());
  _fmpz_vec_content(other.get(), longer.get()->coeffs, longer.length());
  fmpz_gcd(content.get(), content.get(), other.get());
  FlintMPoly g(shorter.ctx());
  fmpz_mpoly_set_fmpz(g.get(), content.get(), ctx);
  // What the factors divided out so far leave of the longer: the longer itself until one divides
  // (a copy of a row of 10^5 terms takes milliseconds).
  std::optional<FlintMPoly> left;
  // A factor that is a parameter divides the longer as often as its least exponent there: one
  // scan of the exponents, where a division would copy every coefficient.
  std::optional<std::vector<ulong>> least;
  const std::size_t nvars = static_cast<std::size_t>(ctx->minfo->nvars);
  for (std::uint64_t i = 0; i < factors.length(); ++i) {
    const FlintMPoly base = lps_normalized(factors.base(i));
    const slong degree = fmpz_mpoly_total_degree_si(base.get(), ctx);
    if (degree <= 0) continue;
    if (base.length() == 1 && degree == 1) {
      if (!least) {
        least.emplace(nvars, std::numeric_limits<ulong>::max());
        std::vector<ulong> e(nvars);
        for (slong t = 0; t < longer.length(); ++t) {
          if (auto stop = t % 4096 == 0 ? lps_checkpoint() : std::nullopt) return std::unexpected(std::move(*stop));
          fmpz_mpoly_get_term_exp_ui(e.data(), longer.get(), t, ctx);
          for (std::size_t v = 0; v < nvars; ++v) (*least)[v] = std::min((*least)[v], e[v]);
        }
      }
      std::vector<ulong> e(nvars);
      fmpz_mpoly_get_term_exp_ui(e.data(), base.get(), 0, ctx);
      const std::size_t v = static_cast<std::size_t>(std::find(e.begin(), e.end(), 1) - e.begin());
      const ulong times = std::min<ulong>((*least)[v], static_cast<ulong>(factors.exponent(i)));
      for (ulong k = 0; k < times; ++k) g = FlintMPoly::mul(g, base);
      continue;
    }
    for (std::int64_t k = 0; k < factors.exponent(i); ++k) {
      auto q = lps_exact_quotient(left ? *left : longer, base);
      if (!q) return std::unexpected(std::move(q.error()));
      if (!*q) break;
      left = std::move(**q);
      g = FlintMPoly::mul(g, base);
    }
  }
  return std::optional<FlintMPoly>(std::move(g));
}

// The gcds of an elimination's rows are few distinct polynomials again and again: the factors
// that the rows share are the minors of the first steps, and an irreducible factor of some
// pivot recurs in the contents of every later row. A gcd of two large polynomials is built from
// the factors already met, each tried by exact divisions, and is proved complete by its degrees:
// deg_v gcd(a, b) is at most the degree of the gcd of the images of a and b in F_p[v] at a
// point of the other parameters (a common factor g divides both images, and its image keeps
// its degree in v where lc_v(a) does not vanish, which lc_v(g) divides). A product of known
// factors that divides both and reaches every bound is the gcd up to an integer, the gcd of the
// integer contents of the cofactors. FLINT's one call (20 to 150 ms on rows of thousands of
// terms, no checkpoint inside) is left for gcds with a factor not seen before.
// The proof needs only that the product divides both operands, so a base need not be
// irreducible: the part of a gcd that no known factor divides and that is too long to factor is
// kept whole.
struct LpsKnownFactors {
  // Primitive, positive leading coefficient, not a monomial, irreducible where it was short
  // enough to factor; most recently found first.
  std::vector<FlintMPoly> bases;
  // The multipliers that rows were scaled by (a pivot over its gcd with the row's entry), in the
  // same form (no monomial factor, not factored), most recent first; tried after the bases. By
  // Sylvester's identity the entries of a later row are divisible by the earlier pivot, and when
  // that pivot was reduced by a gcd before scaling a row, what recurs in the contents of the rows
  // derived from it is the reduced multiplier: a new factor of dozens to hundreds of terms that
  // no gcd found before, and whose gcd FLINT takes 15 to 50 ms to find in one call.
  std::vector<FlintMPoly> multipliers;
};
constexpr std::size_t kLpsKnownLimit = 64;

// Keeps a new entry in `list`, most recent first, dropping the oldest past kLpsKnownLimit.
void lps_keep_in(std::vector<FlintMPoly>& list, FlintMPoly base) {
  if (base.length() < 2) return;
  const auto same = [&](const FlintMPoly& k) { return fmpz_mpoly_equal(k.get(), base.get(), base.ctx().get()) != 0; };
  if (std::any_of(list.begin(), list.end(), same)) return;
  list.insert(list.begin(), std::move(base));
  if (list.size() > kLpsKnownLimit) list.pop_back();
}

void lps_keep_base(LpsKnownFactors& known, FlintMPoly base) { lps_keep_in(known.bases, std::move(base)); }

// Records the irreducible factors of the non-monomial part of p; p of more than
// kLpsLearnTerms terms is not factored (FLINT's factorisation has no checkpoint).
constexpr std::uint64_t kLpsLearnTerms = 100;
void lps_learn_irreducible(LpsKnownFactors& known, const FlintMPoly& p) {
  if (!lps_non_constant(p) || p.length() > kLpsLearnTerms || p.length() < 2) return;
  // Of total degree one: irreducible once primitive (most coefficients of a system).
  if (fmpz_mpoly_total_degree_si(p.get(), p.ctx().get()) == 1) {
    lps_keep_base(known, lps_normalized(p));
    return;
  }
  FlintMPolyFactor factors(p.ctx());
  if (!factors.factor(p)) {
    // Learning is optional: a refusal is dropped, and a stop comes again at the next checkpoint.
    (void)take_pending_budget_error();
    return;
  }
  for (std::uint64_t i = 0; i < factors.length(); ++i) lps_keep_base(known, lps_normalized(factors.base(i)));
}

// From this many terms a gcd found by FLINT is not taken apart (the divisions by the known
// factors would cost more than they save; the gcds of an elimination have a few hundred terms
// at most, the rare longer ones being a whole operand).
constexpr std::uint64_t kLpsLearnGcdTerms = 2000;

// Records what a gcd g found by FLINT adds to the known factors: g is divided by the known ones
// first (a gcd of large rows is mostly factors met before, times one new factor of a few dozen
// terms); the rest is factored when short, kept whole otherwise.
std::optional<LpsFail> lps_learn_factors(LpsKnownFactors& known, const FlintMPoly& g) {
  if (!lps_non_constant(g) || g.length() > kLpsLearnGcdTerms || g.length() < 2) return std::nullopt;
  FlintMPoly rest = lps_normalized(g);
  for (const FlintMPoly& c : known.bases) {
    if (rest.length() < 2) break;
    for (;;) {
      auto q = lps_exact_quotient(rest, c);
      // A division that FLINT gives up on only ends the learning; a stop is a stop.
      if (!q && q.error().stop) return std::move(q.error());
      if (!q) return std::nullopt;
      if (!*q) break;
      rest = std::move(**q);
    }
  }
  if (rest.length() < 2) return std::nullopt;
  if (rest.length() <= kLpsLearnTerms) {
    if (auto stop = lps_checkpoint()) return stop;
    lps_learn_irreducible(known, rest);
  } else {
    lps_keep_base(known, lps_normalized(std::move(rest)));
  }
  return std::nullopt;
}

// Records a multiplier a row was scaled by among the known multipliers: its primitive part
// without its monomial factor (a common monomial of the operands is counted apart by the degree
// bounds), less the known bases that divide it. Not factored: the divisions that try it need
// only that it divides. Multipliers of more than kLpsStepDivisionTerms terms are not kept.
std::optional<LpsFail> lps_keep_multiplier(LpsKnownFactors& known, const FlintMPoly& a) {
  // Only those that divide long rows in polled steps: a longer divisor is one FLINT call on rows
  // of thousands of terms.
  if (a.length() < 2 || static_cast<std::uint64_t>(a.length()) > kLpsStepDivisionTerms || !lps_non_constant(a))
    return std::nullopt;
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  if (!fmpz_mpoly_degrees_fit_si(a.get(), ctx)) return std::nullopt;
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  std::vector<ulong> least(nv, std::numeric_limits<ulong>::max()), e(nv);
  for (std::uint64_t t = 0; t < a.length(); ++t) {
    if (auto stop = t % 4096 == 0 ? lps_checkpoint() : std::nullopt) return stop;
    fmpz_mpoly_get_term_exp_ui(e.data(), a.get(), static_cast<slong>(t), ctx);
    for (std::size_t v = 0; v < nv; ++v) least[v] = std::min(least[v], e[v]);
  }
  // The exponents are small: fmpz values that need no clearing.
  std::vector<fmpz> shift(nv), stride(nv, 1);
  for (std::size_t v = 0; v < nv; ++v) shift[v] = static_cast<fmpz>(least[v]);
  FlintMPoly base(a.ctx());
  fmpz_mpoly_deflate(base.get(), a.get(), shift.data(), stride.data(), ctx);
  // Less the known bases it holds: a gcd from which those are divided first must still find
  // the multiplier's new part whole.
  std::vector<slong> db(nv), dc(nv);
  fmpz_mpoly_degrees_si(db.data(), base.get(), ctx);
  for (const FlintMPoly& c : known.bases) {
    if (base.length() < 2) return std::nullopt;
    // A base of a higher degree in some parameter cannot divide: no trial division then.
    fmpz_mpoly_degrees_si(dc.data(), c.get(), ctx);
    bool fits = true;
    for (std::size_t v = 0; v < nv; ++v) fits = fits && dc[v] <= db[v];
    if (!fits) continue;
    for (;;) {
      auto q = lps_exact_quotient(base, c);
      if (!q && q.error().stop) return std::move(q.error());
      if (!q) return std::nullopt;
      if (!*q) break;
      base = std::move(**q);
      fmpz_mpoly_degrees_si(db.data(), base.get(), ctx);
    }
  }
  lps_keep_in(known.multipliers, lps_normalized(std::move(base)));
  return std::nullopt;
}

// A coordinate r of a point with no zero coordinate modulo mod.n, drawn from `state` (advanced),
// with its powers r^e and inverse powers r^(−e) for e < top.
ulong lps_coordinate_powers(std::uint64_t& state, nmod_t mod, std::size_t top, std::vector<ulong>& power,
                            std::vector<ulong>& inverse) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const ulong r = 1 + (state >> 2) % (mod.n - 1);
  const ulong r_inv = nmod_inv(r, mod);
  power.assign(top, 1);
  inverse.assign(top, 1);
  for (std::size_t e = 1; e < top; ++e) {
    power[e] = nmod_mul(power[e - 1], r, mod);
    inverse[e] = nmod_mul(inverse[e - 1], r_inv, mod);
  }
  return r;
}

// The bounds of the gcd's degrees: per parameter v the degree of gcd(a, b) modulo a word prime
// at a point of the other parameters, taken where the image of a or of b keeps its degree in v
// (a parameter absent from either has bound 0); and the least exponent of each parameter over
// the terms of both (their common monomial factor). One pass over the terms evaluates the images
// in every parameter at once: a term's value at the full point divided by its own parameter's
// power. Absent when no point of a few keeps a degree. The images' gcds are kept with their
// points: a factor of gcd(a, b) has an image there that divides them.
struct LpsGcdBounds {
  std::vector<slong> degree;
  std::vector<ulong> least;
  ulong prime = 0;
  // Per parameter v: the coefficients of the gcd of the images in v (none for a parameter
  // absent from either), and the point of the parameters at which they were taken.
  std::vector<std::vector<ulong>> image_gcd, point;
};
Lps<std::optional<LpsGcdBounds>> lps_gcd_bounds(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  if (lps_zero(a) || lps_zero(b)) return std::optional<LpsGcdBounds>();
  if (!fmpz_mpoly_degrees_fit_si(a.get(), ctx) || !fmpz_mpoly_degrees_fit_si(b.get(), ctx))
    return std::optional<LpsGcdBounds>();
  std::vector<slong> da(nv), db(nv);
  fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
  fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
  LpsGcdBounds bounds{std::vector<slong>(nv, 0), std::vector<ulong>(nv, std::numeric_limits<ulong>::max())};
  // The images are as long as the degrees; these are small in an elimination.
  for (std::size_t v = 0; v < nv; ++v)
    if (std::max(da[v], db[v]) > 4096) return std::optional<LpsGcdBounds>();
  const ulong prime = UWORD(0x7fffffffffffffe7);  // the largest prime below 2^63
  nmod_t mod;
  nmod_init(&mod, prime);
  bounds.prime = prime;
  bounds.image_gcd.resize(nv);
  bounds.point.resize(nv);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(a.length()) << 20) ^
                        static_cast<std::uint64_t>(b.length());
  std::vector<bool> settled(nv, false);
  for (std::size_t v = 0; v < nv; ++v) settled[v] = da[v] == 0 || db[v] == 0;
  // With no parameter in both, no monomial is common either.
  if (std::all_of(settled.begin(), settled.end(), [](bool s) { return s; })) bounds.least.assign(nv, 0);
  std::vector<ulong> exps(nv);
  std::size_t polled = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (std::all_of(settled.begin(), settled.end(), [](bool s) { return s; })) break;
    // A point with no zero coordinate, its powers and their inverses.
    std::vector<std::vector<ulong>> power(nv), inverse(nv);
    std::vector<ulong> point(nv);
    for (std::size_t u = 0; u < nv; ++u)
      point[u] = lps_coordinate_powers(state, mod, static_cast<std::size_t>(std::max(da[u], db[u])) + 1, power[u],
                                       inverse[u]);
    // images[0] of a, images[1] of b: per parameter, coefficients by its exponent.
    std::vector<std::vector<ulong>> images[2];
    for (int side = 0; side < 2; ++side) {
      const FlintMPoly& f = side == 0 ? a : b;
      const std::vector<slong>& df = side == 0 ? da : db;
      auto& image = images[side];
      image.resize(nv);
      for (std::size_t v = 0; v < nv; ++v)
        if (!settled[v]) image[v].assign(static_cast<std::size_t>(df[v]) + 1, 0);
      for (slong t = 0; t < fmpz_mpoly_length(f.get(), ctx); ++t) {
        const fmpz* c = f.get()->coeffs + t;
        if (auto ok = gb_inner_poll(polled, 4 * nv + fmpz_size(c)); !ok)
          return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(ok.error())})});
        fmpz_mpoly_get_term_exp_ui(exps.data(), f.get(), t, ctx);
        if (attempt == 0)
          for (std::size_t u = 0; u < nv; ++u) bounds.least[u] = std::min(bounds.least[u], exps[u]);
        ulong value = fmpz_get_nmod(c, mod);
        for (std::size_t u = 0; u < nv; ++u) value = nmod_mul(value, power[u][exps[u]], mod);
        for (std::size_t v = 0; v < nv; ++v) {
          if (settled[v]) continue;
          ulong& slot = image[v][exps[v]];
          slot = nmod_add(slot, nmod_mul(value, inverse[v][exps[v]], mod), mod);
        }
      }
    }
    for (std::size_t v = 0; v < nv; ++v) {
      if (settled[v]) continue;
      if (images[0][v].back() == 0 && images[1][v].back() == 0) continue;  // another point
      if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
      NmodPoly x(prime), y(prime), g(prime);
      for (int side = 0; side < 2; ++side) {
        nmod_poly_struct* q = side == 0 ? x.p : y.p;
        const std::vector<ulong>& c = images[side][v];
        nmod_poly_fit_length(q, static_cast<slong>(c.size()));
        std::copy(c.begin(), c.end(), q->coeffs);
        q->length = static_cast<slong>(c.size());
        _nmod_poly_normalise(q);
      }
      nmod_poly_gcd(g.p, x.p, y.p);
      bounds.degree[v] = nmod_poly_degree(g.p);
      bounds.image_gcd[v].assign(g.p->coeffs, g.p->coeffs + g.p->length);
      bounds.point[v] = point;
      settled[v] = true;
    }
  }
  if (!std::all_of(settled.begin(), settled.end(), [](bool s) { return s; })) return std::optional<LpsGcdBounds>();
  return std::optional<LpsGcdBounds>(std::move(bounds));
}

// Whether c may divide gcd(a, b): false when, for some parameter v of c, the image of c at the
// point of v's bound does not divide the gcd of the images there (c | gcd(a, b) makes c's image
// divide the image of gcd(a, b), which divides both images). One pass over c's terms a
// parameter, in place of a trial division of a long row that fails.
// The image of c in F_p[v] at the point of v's bound.
void lps_image_in(const FlintMPoly& c, const LpsGcdBounds& bound, std::size_t v, NmodPoly& image) {
  const fmpz_mpoly_ctx_struct* ctx = c.ctx().get();
  const std::size_t nv = bound.point[v].size();
  nmod_t mod;
  nmod_init(&mod, bound.prime);
  std::vector<ulong> e(nv);
  nmod_poly_zero(image.p);
  for (std::uint64_t t = 0; t < c.length(); ++t) {
    fmpz_mpoly_get_term_exp_ui(e.data(), c.get(), static_cast<slong>(t), ctx);
    ulong value = fmpz_get_nmod(c.get()->coeffs + t, mod);
    for (std::size_t u = 0; u < nv; ++u)
      if (u != v) value = nmod_mul(value, nmod_pow_ui(bound.point[v][u], e[u], mod), mod);
    const slong at = static_cast<slong>(e[v]);
    nmod_poly_set_coeff_ui(image.p, at, nmod_add(nmod_poly_get_coeff_ui(image.p, at), value, mod));
  }
}

void lps_image_gcd(const LpsGcdBounds& bound, std::size_t v, NmodPoly& g) {
  const std::vector<ulong>& gv = bound.image_gcd[v];
  nmod_poly_fit_length(g.p, static_cast<slong>(gv.size()));
  std::copy(gv.begin(), gv.end(), g.p->coeffs);
  g.p->length = static_cast<slong>(gv.size());
  _nmod_poly_normalise(g.p);
}

bool lps_may_divide(const FlintMPoly& c, const LpsGcdBounds& bound, const std::vector<slong>& dc) {
  const std::size_t nv = dc.size();
  for (std::size_t v = 0; v < nv; ++v) {
    if (dc[v] <= 0 || bound.image_gcd[v].empty()) continue;
    NmodPoly image(bound.prime), g(bound.prime), r(bound.prime);
    lps_image_in(c, bound, v, image);
    if (nmod_poly_is_zero(image.p)) continue;  // no information at this point
    lps_image_gcd(bound, v, g);
    if (nmod_poly_degree(image.p) > nmod_poly_degree(g.p)) return false;
    nmod_poly_rem(r.p, g.p, image.p);
    if (!nmod_poly_is_zero(r.p)) return false;
  }
  return true;
}

// After c has been divided out of both operands: the images' gcds of the cofactors are those of
// the operands over c's images (a/c and b/c have the images of a and b over that of c), so a
// further power of c is tested against what is left. Where the quotient is not exact (it always
// is) the parameter's test is dropped, which only makes the test weaker.
void lps_remove_image(const FlintMPoly& c, LpsGcdBounds& bound, const std::vector<slong>& dc) {
  for (std::size_t v = 0; v < dc.size(); ++v) {
    if (dc[v] <= 0 || bound.image_gcd[v].empty()) continue;
    NmodPoly image(bound.prime), g(bound.prime), q(bound.prime), r(bound.prime);
    lps_image_in(c, bound, v, image);
    if (nmod_poly_is_zero(image.p)) continue;
    lps_image_gcd(bound, v, g);
    if (nmod_poly_degree(image.p) > nmod_poly_degree(g.p)) {
      bound.image_gcd[v].clear();
      continue;
    }
    nmod_poly_divrem(q.p, r.p, g.p, image.p);
    if (!nmod_poly_is_zero(r.p)) {
      bound.image_gcd[v].clear();
      continue;
    }
    bound.image_gcd[v].assign(q.p->coeffs, q.p->coeffs + q.p->length);
  }
}

// gcd(a, b) of non-zero a and b from the known factors, proved by the degree bounds; absent
// when the known factors do not reach the bounds. Positive leading coefficient, integer content
// included, as FLINT's gcd.
Lps<std::optional<FlintMPoly>> lps_gcd_from_known(const FlintMPoly& a, const FlintMPoly& b,
                                                  const LpsKnownFactors& known) {
  auto bounds = lps_gcd_bounds(a, b);
  if (!bounds) return std::unexpected(std::move(bounds.error()));
  if (!*bounds) return std::optional<FlintMPoly>();
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  LpsGcdBounds& bound = **bounds;
  // The common monomial factor reaches the bound of a parameter at once when nothing else is left.
  std::vector<slong> reached(nv);
  for (std::size_t v = 0; v < nv; ++v) {
    reached[v] = static_cast<slong>(bound.least[v]);
    if (reached[v] > bound.degree[v]) return std::optional<FlintMPoly>();  // an unlucky image
  }
  std::vector<slong> dc(nv);
  // The shorter operand S = c·x^m·P (P primitive, no monomial factor) whose P reaches every
  // bound with the common monomial: when P divides the longer, L = P·Q, the gcd is
  // P·x^least·gcd(c, cont(Q)) (least the common monomial of S and L, which is that of S and Q).
  // One division in place of FLINT's gcd of two long polynomials, where a row's entry is a
  // multiple of the pivot.
  {
    const FlintMPoly& shorter = a.length() <= b.length() ? a : b;
    const FlintMPoly& longer = a.length() <= b.length() ? b : a;
    fmpz_mpoly_degrees_si(dc.data(), shorter.get(), ctx);
    bool reaches = lps_non_constant(shorter);
    std::vector<ulong> own(nv, std::numeric_limits<ulong>::max()), e(nv);
    for (std::uint64_t t = 0; reaches && t < shorter.length(); ++t) {
      if (auto stop = t % 4096 == 0 ? lps_checkpoint() : std::nullopt) return std::unexpected(std::move(*stop));
      fmpz_mpoly_get_term_exp_ui(e.data(), shorter.get(), static_cast<slong>(t), ctx);
      for (std::size_t v = 0; v < nv; ++v) own[v] = std::min(own[v], e[v]);
    }
    for (std::size_t v = 0; v < nv && reaches; ++v)
      reaches = dc[v] - static_cast<slong>(own[v]) + static_cast<slong>(bound.least[v]) == bound.degree[v];
    if (reaches) {
      // The exponents are small: fmpz values that need no clearing.
      std::vector<fmpz> shift(nv), stride(nv, 1);
      for (std::size_t v = 0; v < nv; ++v) shift[v] = static_cast<fmpz>(own[v]);
      FlintMPoly candidate(a.ctx());
      fmpz_mpoly_deflate(candidate.get(), shorter.get(), shift.data(), stride.data(), ctx);
      candidate = lps_normalized(std::move(candidate));
      auto q = lps_exact_quotient(longer, candidate);
      if (!q) return std::unexpected(std::move(q.error()));
      if (*q) {
        if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
        FlintInt content, other;
        _fmpz_vec_content(content.get(), shorter.get()->coeffs, shorter.length());
        _fmpz_vec_content(other.get(), (**q).get()->coeffs, (**q).length());
        fmpz_gcd(content.get(), content.get(), other.get());
        FlintMPoly monomial(a.ctx());
        fmpz_mpoly_set_coeff_fmpz_ui(monomial.get(), content.get(), bound.least.data(), ctx);
        return std::optional<FlintMPoly>(FlintMPoly::mul(candidate, monomial));
      }
    }
  }
  FlintMPoly product(a.ctx());
  fmpz_mpoly_one(product.get(), ctx);
  // What the groups divided out so far leave of the operands: the operands themselves until a
  // group is divided out (a copy of two long rows took 10 ms, mostly for a gcd that the known
  // factors do not reach).
  std::optional<FlintMPoly> left[2];
  const auto rest = [&](int side) -> const FlintMPoly& {
    return left[side] ? *left[side] : side == 0 ? a : b;
  };
  std::vector<const FlintMPoly*> candidates;
  candidates.reserve(known.bases.size() + known.multipliers.size());
  for (const FlintMPoly& c : known.bases) candidates.push_back(&c);
  for (const FlintMPoly& c : known.multipliers) candidates.push_back(&c);
  // The candidates are chosen by their images first (each power of one tested against what the
  // earlier ones leave of the images' gcds), and divided out of the operands only once they reach
  // every bound: in groups whose product stays short enough for the polled division, one pass
  // over each long operand a group. A group that does not divide (an image that misled) leaves
  // the gcd to FLINT.
  std::vector<FlintMPoly> groups;
  for (const FlintMPoly* candidate : candidates) {
    const FlintMPoly& c = *candidate;
    if (reached == bound.degree) break;
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    fmpz_mpoly_degrees_si(dc.data(), c.get(), ctx);
    bool fits = true;
    for (std::size_t v = 0; v < nv; ++v) fits = fits && reached[v] + dc[v] <= bound.degree[v];
    if (!fits || !lps_may_divide(c, bound, dc)) continue;
    for (bool again = false;; again = true) {
      fits = true;
      for (std::size_t v = 0; v < nv; ++v) fits = fits && reached[v] + dc[v] <= bound.degree[v];
      if (!fits) break;
      if (again && !lps_may_divide(c, bound, dc)) break;
      if (groups.empty() || static_cast<std::uint64_t>(groups.back().length()) * c.length() > kLpsStepDivisorTerms)
        groups.push_back(c);
      else
        groups.back() = FlintMPoly::mul(groups.back(), c);
      for (std::size_t v = 0; v < nv; ++v) reached[v] += dc[v];
      lps_remove_image(c, bound, dc);
    }
  }
  if (reached != bound.degree) return std::optional<FlintMPoly>();
  for (const FlintMPoly& group : groups) {
    // The shorter first: a division that fails, fails soonest there.
    const int first = rest(0).length() <= rest(1).length() ? 0 : 1;
    auto q1 = lps_exact_quotient(rest(first), group, LpsQuotient::Expected);
    if (!q1) return std::unexpected(std::move(q1.error()));
    if (!*q1) return std::optional<FlintMPoly>();
    auto q2 = lps_exact_quotient(rest(1 - first), group, LpsQuotient::Expected);
    if (!q2) return std::unexpected(std::move(q2.error()));
    if (!*q2) return std::optional<FlintMPoly>();
    left[first] = std::move(**q1);
    left[1 - first] = std::move(**q2);
    product = FlintMPoly::mul(product, group);
  }
  if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
  FlintInt content, other;
  _fmpz_vec_content(content.get(), rest(0).get()->coeffs, rest(0).length());
  _fmpz_vec_content(other.get(), rest(1).get()->coeffs, rest(1).length());
  fmpz_gcd(content.get(), content.get(), other.get());
  FlintMPoly monomial(a.ctx());
  fmpz_mpoly_set_coeff_fmpz_ui(monomial.get(), content.get(), bound.least.data(), ctx);
  return std::optional<FlintMPoly>(FlintMPoly::mul(product, monomial));
}

// FLINT's gcd picks among its algorithms by estimates that go wrong on rows of an elimination
// whose gcd is a large part of them (409 and 652 terms with a gcd of 267: 35 ms in fmpz_mpoly_gcd,
// 3 ms in its Zippel variant, the sparse interpolation of fmpz_mpoly_gcd_zippel2), while on the
// long rows that variant is what it chooses anyway (the same time within a few percent). Taken
// first for operands that share at least two parameters, all of small degrees (no dense image
// is large); the checked gcd, with FLINT's own choice, where it gives up or for one parameter.
constexpr slong kLpsZippelDegree = 64;
bool lps_zippel_first(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  if (lps_zero(a) || lps_zero(b) || ctx->minfo->nvars < 2) return false;
  if (!fmpz_mpoly_degrees_fit_si(a.get(), ctx) || !fmpz_mpoly_degrees_fit_si(b.get(), ctx)) return false;
  std::vector<slong> da(static_cast<std::size_t>(ctx->minfo->nvars)), db(da.size());
  fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
  fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
  std::size_t shared = 0;
  for (std::size_t v = 0; v < da.size(); ++v) {
    if (std::max(da[v], db[v]) > kLpsZippelDegree) return false;
    shared += da[v] > 0 && db[v] > 0;
  }
  return shared >= 2;
}

Lps<FlintMPoly> lps_gcd(const FlintMPoly& a, const FlintMPoly& b) {
  // A short operand: the gcd from its factors, in steps.
  if (!lps_zero(a) && !lps_zero(b) && static_cast<std::uint64_t>(std::min(a.length(), b.length())) <= kLpsFactorTerms &&
      std::max(a.length(), b.length()) >= kLpsLongTerms) {
    auto g = lps_gcd_by_factors(a, b);
    if (!g) return std::unexpected(std::move(g.error()));
    if (*g) return std::move(**g);
  }
  if (auto stop = lps_admit(lps_gcd_ns(a, b))) return std::unexpected(std::move(*stop));
  if (lps_zippel_first(a, b)) {
    FlintMPoly z(a.ctx());
    if (fmpz_mpoly_gcd_zippel2(z.get(), a.get(), b.get(), a.ctx().get())) return z;
  }
  auto g = mpoly_gcd_checked(a, b);
  if (!g) return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(g.error())})});
  if (!*g) return std::unexpected(LpsFail{});
  return std::move(**g);
}

// From this many terms of the two operands together, a gcd is first sought among the known
// factors (below, FLINT's gcd takes about a millisecond or less).
constexpr std::uint64_t kLpsKnownTerms = 300;

// The gcd of an optional step (one that only keeps the rows small): from the known factors when
// they make it; else FLINT's when it fits the time left (lps_optional_fits), its factors then
// learnt; absent when it does not fit.
Lps<std::optional<FlintMPoly>> lps_optional_gcd(const FlintMPoly& a, const FlintMPoly& b, LpsKnownFactors& known) {
  if (!lps_zero(a) && !lps_zero(b) && a.length() + b.length() >= kLpsKnownTerms) {
    auto g = lps_gcd_from_known(a, b, known);
    if (!g) return std::unexpected(std::move(g.error()));
    if (*g) return g;
  }
  auto affordable = lps_optional_fits(lps_gcd_ns(a, b));
  if (!affordable) return std::unexpected(std::move(affordable.error()));
  if (!*affordable) return std::optional<FlintMPoly>();
  auto g = lps_gcd(a, b);
  if (!g) return std::unexpected(std::move(g.error()));
  if (a.length() + b.length() >= kLpsKnownTerms) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    if (auto stop = lps_learn_factors(known, *g)) return std::unexpected(std::move(*stop));
  }
  return std::optional<FlintMPoly>(std::move(*g));
}

// a·b. A product estimated past 1 ms is made in steps that the budget can stop where its shape
// allows (most of the elimination's long ones: dense in few parameters); otherwise it is one
// FLINT call, admitted first by its estimate. The estimates of these products run up to twice
// short of their time, and the steps cost what FLINT's one call costs (measured on the products
// of 5 to 25 ms of these eliminations: 1.00 to 1.04 times).
Lps<FlintMPoly> lps_mul(const FlintMPoly& a, const FlintMPoly& b) {
  const double ns = lps_mul_ns(a, b);
  if (ns >= 1e6 && fmpz_mpoly_mul_steps_fit(a.get(), b.get(), a.ctx().get())) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    FlintMPoly out(a.ctx());
    if (fmpz_mpoly_mul_steps(out.get(), a.get(), b.get(), a.ctx().get())) return out;
    // Stopped: the poll parked its error.
    if (std::optional<BudgetError> parked = take_pending_budget_error())
      return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(*parked)})});
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    return std::unexpected(LpsFail{});
  }
  if (auto stop = lps_admit(ns)) return std::unexpected(std::move(*stop));
  return FlintMPoly::mul(a, b);
}

// a − b, in steps that the budget can stop: the rows of a large elimination reach hundreds of
// thousands of terms of many words each.
Lps<FlintMPoly> lps_sub(const FlintMPoly& a, const FlintMPoly& b) {
  FlintMPoly out(a.ctx());
  if (fmpz_mpoly_sub_steps(out.get(), a.get(), b.get(), a.ctx().get())) return out;
  if (std::optional<BudgetError> parked = take_pending_budget_error())
    return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(*parked)})});
  if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
  return std::unexpected(LpsFail{});
}

// From this many words of coefficients of the dividend, a division that may fail is first
// tested on images (a pass over the terms costs a tenth of the division or less; a failing
// division of a row of 10^5 terms by another row took 40 to 50 ms in one FLINT call).
constexpr double kLpsImageTestWords = 4096;

// Whether the images of a and b (non-zero) modulo a word prime show that b does not divide a.
// Evaluating every parameter but v at a point is a ring homomorphism onto F_p[v], so b | a makes
// the image of b divide that of a, for every v and every point; the images in every parameter
// come from one pass over the terms of each (a term's value at the full point over its own
// parameter's power, as for the degree bounds). False when no image tells: a proof of
// non-divisibility, never of divisibility.
Lps<bool> lps_image_refutes(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const std::size_t nv = static_cast<std::size_t>(ctx->minfo->nvars);
  if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
  if (nv == 0 || !fmpz_mpoly_degrees_fit_si(a.get(), ctx) || !fmpz_mpoly_degrees_fit_si(b.get(), ctx)) return false;
  std::vector<slong> da(nv), db(nv);
  fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
  fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
  if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
  for (std::size_t v = 0; v < nv; ++v) {
    if (db[v] > da[v]) return true;
    if (da[v] > 4096) return false;  // images as long as the degrees: left to the division
  }
  const ulong prime = UWORD(0x7fffffffffffffe7);  // the largest prime below 2^63
  nmod_t mod;
  nmod_init(&mod, prime);
  std::uint64_t state = 0x2545f4914f6cdd1dULL ^ (static_cast<std::uint64_t>(a.length()) << 24) ^
                        static_cast<std::uint64_t>(b.length());
  // A point with no zero coordinate, the powers of its coordinates and their inverses.
  std::vector<std::vector<ulong>> power(nv), inverse(nv);
  for (std::size_t u = 0; u < nv; ++u)
    lps_coordinate_powers(state, mod, static_cast<std::size_t>(da[u]) + 1, power[u], inverse[u]);
  // images[0] of a, images[1] of b: per parameter that b holds, coefficients by its exponent.
  std::vector<std::vector<ulong>> images[2];
  std::vector<ulong> exps(nv);
  std::size_t polled = 0;
  for (int side = 0; side < 2; ++side) {
    const FlintMPoly& f = side == 0 ? a : b;
    const std::vector<slong>& df = side == 0 ? da : db;
    auto& image = images[side];
    image.resize(nv);
    for (std::size_t v = 0; v < nv; ++v)
      if (db[v] > 0) image[v].assign(static_cast<std::size_t>(df[v]) + 1, 0);
    for (slong t = 0; t < f.length(); ++t) {
      const fmpz* c = f.get()->coeffs + t;
      if (auto ok = gb_inner_poll(polled, 4 * nv + fmpz_size(c)); !ok)
        return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(ok.error())})});
      fmpz_mpoly_get_term_exp_ui(exps.data(), f.get(), t, ctx);
      ulong value = fmpz_get_nmod(c, mod);
      for (std::size_t u = 0; u < nv; ++u) value = nmod_mul(value, power[u][exps[u]], mod);
      for (std::size_t v = 0; v < nv; ++v) {
        if (db[v] == 0) continue;
        ulong& slot = image[v][exps[v]];
        slot = nmod_add(slot, nmod_mul(value, inverse[v][exps[v]], mod), mod);
      }
    }
  }
  for (std::size_t v = 0; v < nv; ++v) {
    if (db[v] == 0) continue;
    NmodPoly x(prime), y(prime), r(prime);
    for (int side = 0; side < 2; ++side) {
      nmod_poly_struct* q = side == 0 ? x.p : y.p;
      const std::vector<ulong>& c = images[side][v];
      nmod_poly_fit_length(q, static_cast<slong>(c.size()));
      std::copy(c.begin(), c.end(), q->coeffs);
      q->length = static_cast<slong>(c.size());
      _nmod_poly_normalise(q);
    }
    if (nmod_poly_is_zero(y.p) || nmod_poly_is_zero(x.p)) continue;  // no information at this point
    if (nmod_poly_degree(y.p) > nmod_poly_degree(x.p)) return true;
    nmod_poly_rem(r.p, x.p, y.p);
    if (!nmod_poly_is_zero(r.p)) return true;
  }
  return false;
}

// a / b when b divides a, none when it does not. By a short divisor in steps that the budget
// can stop (a row of 132 520 terms by a binomial: 180 ms in one FLINT call); otherwise admitted
// first, then one FLINT call: the dense (array) division, much faster on the dense polynomials
// of an elimination when their degrees are small, or the heap division where the box of the
// exponents is much larger than the dividend.
Lps<std::optional<FlintMPoly>> lps_exact_quotient(const FlintMPoly& a, const FlintMPoly& b, LpsQuotient expect) {
  // The words of coefficients of the dividend are at least its terms: from kLpsStepDividendWords
  // terms on, both thresholds below are passed whatever the coefficients' sizes, and their pass
  // over the dividend (3.7 ms over 132 520 terms) is spared.
  static_assert(kLpsImageTestWords <= kLpsStepDividendWords);
  const auto terms = static_cast<double>(a.length());
  const double words = terms >= kLpsStepDividendWords
                           ? terms
                           : terms * static_cast<double>(FLINT_ABS(fmpz_mpoly_max_bits(a.get())) / 64 + 1);
  if (expect == LpsQuotient::MayFail && words >= kLpsImageTestWords && !lps_zero(a) && !lps_zero(b)) {
    auto refuted = lps_image_refutes(a, b);
    if (!refuted) return std::unexpected(std::move(refuted.error()));
    if (*refuted) return std::optional<FlintMPoly>();
  }
  // The steps by a divisor past kLpsStepDivisorTerms terms cost up to twice the call: only where
  // a wall limit may stop the work.
  const std::uint64_t step_terms = lps_wall_limited() ? kLpsStepDivisionTerms : kLpsStepDivisorTerms;
  if (static_cast<std::uint64_t>(b.length()) <= step_terms && words >= kLpsStepDividendWords) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    FlintMPoly q(a.ctx());
    switch (fmpz_mpoly_divides_steps(q, a, b)) {
      case MpolyDividesSteps::Exact:
        return std::optional<FlintMPoly>(std::move(q));
      case MpolyDividesSteps::Inexact:
        return std::optional<FlintMPoly>();
      case MpolyDividesSteps::Stopped:
        break;
    }
    if (std::optional<BudgetError> parked = take_pending_budget_error())
      return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(*parked)})});
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    return std::unexpected(LpsFail{});
  }
  if (auto stop = lps_admit(lps_div_ns(a, b))) return std::unexpected(std::move(*stop));
  FlintMPoly q(a.ctx());
  if (fmpz_mpoly_divides_one_call(q, a, b)) return std::optional<FlintMPoly>(std::move(q));
  return std::optional<FlintMPoly>();
}

Lps<FlintMPoly> lps_divides(const FlintMPoly& a, const FlintMPoly& b) {
  if (lps_is_unit(b)) return a;
  auto q = lps_exact_quotient(a, b, LpsQuotient::Expected);
  if (!q) return std::unexpected(std::move(q.error()));
  if (!*q) return std::unexpected(LpsFail{});
  return std::move(**q);
}

// One equation of the system: columns 0 … n−1 hold the coefficients of the unknowns and column
// n the constant term, the numerator scaled to integer coefficients. The elimination records on
// each row what it did to it, for the determinants: the non-constant contents it divided out and
// the non-constant multipliers it scaled the row by (subtracting a multiple of another row
// changes no determinant).
struct LpsRow {
  std::vector<FlintMPoly> entries;
  std::vector<FlintMPoly> contents, multipliers;
};

// Divides every non-zero entry of the row by d when d divides them all (nothing changes
// otherwise).
Lps<bool> lps_divide_row_by(LpsRow& row, const FlintMPoly& d) {
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < row.entries.size(); ++j)
    if (!lps_zero(row.entries[j])) order.push_back(j);
  // Shortest entries first: a division that fails, fails soonest there.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return row.entries[x].length() < row.entries[y].length();
  });
  std::vector<FlintMPoly> quotients;
  for (std::size_t j : order) {
    auto q = lps_exact_quotient(row.entries[j], d);
    if (!q) return std::unexpected(std::move(q.error()));
    if (!*q) return false;
    quotients.push_back(std::move(**q));
  }
  for (std::size_t k = 0; k < order.size(); ++k) lps_replace(row.entries[order[k]], std::move(quotients[k]));
  return true;
}

// Divides the row by the gcd of its entries (integer content included). `expected` is a likely
// factor of that gcd, tried first by exact division: after an elimination step the entries of a
// row are, as in Bareiss' method, multiples of the previous step's pivot, and a gcd of large
// polynomials that is not 1 costs far more than the division.
std::optional<LpsFail> lps_remove_content(LpsRow& row, LpsKnownFactors& known, const FlintMPoly* expected = nullptr) {
  if (expected && lps_non_constant(*expected)) {
    auto divided = lps_divide_row_by(row, *expected);
    if (!divided) return std::move(divided.error());
    if (*divided) row.contents.push_back(*expected);
  }
  // Shortest entries first: their gcd is the cheapest and most often already 1. An entry that
  // the running gcd divides leaves it unchanged, which an exact division shows more cheaply than
  // a gcd.
  std::vector<const FlintMPoly*> order;
  for (const FlintMPoly& e : row.entries)
    if (!lps_zero(e)) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const FlintMPoly* x, const FlintMPoly* y) { return x->length() < y->length(); });
  std::optional<FlintMPoly> g;
  for (const FlintMPoly* entry : order) {
    if (auto stop = lps_checkpoint()) return stop;
    const FlintMPoly& e = *entry;
    if (!g) {
      g = e;
      if (fmpz_sgn(g->get()->coeffs) < 0) fmpz_mpoly_neg(g->get(), g->get(), g->ctx().get());
    } else {
      bool divides = false;
      if (lps_non_constant(*g)) {
        auto q = lps_exact_quotient(e, *g);
        if (!q) return std::move(q.error());
        divides = q->has_value();
      }
      if (divides) continue;
      // The content is optional too: a row keeps it where its gcd would not fit the time left.
      auto next = lps_optional_gcd(*g, e, known);
      if (!next) return std::move(next.error());
      if (!*next) return std::nullopt;
      g = std::move(**next);
    }
    if (lps_is_unit(*g)) return std::nullopt;
  }
  if (!g) return std::nullopt;
  if (lps_non_constant(*g)) row.contents.push_back(*g);
  for (FlintMPoly& e : row.entries) {
    if (lps_zero(e)) continue;
    auto q = lps_divides(e, *g);
    if (!q) return std::move(q.error());
    lps_replace(e, std::move(*q));
  }
  return std::nullopt;
}

// The rows of the system; absent when an equation has degree above one in the unknowns.
Lps<std::optional<std::vector<LpsRow>>> lps_matrix(std::span<const GbPoly> numerators, std::size_t n_vars,
                                                   const FlintMPolyCtx& ctx) {
  const std::size_t n_params = ctx.nvars();
  std::vector<LpsRow> rows;
  std::vector<ulong> exps(n_params, 0);
  FlintInt coeff;
  for (const GbPoly& g : numerators) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    BigInt scale = BigInt::from_i64(1);
    for (const auto& [e, c] : g.terms) {
      const BigInt d = c.denominator();
      mpz_lcm(scale.get(), scale.get(), d.get());
    }
    LpsRow row;
    for (std::size_t j = 0; j <= n_vars; ++j) row.entries.emplace_back(ctx);
    for (const auto& [e, c] : g.terms) {
      std::size_t column = n_vars;
      std::uint64_t degree = 0;
      for (std::size_t j = 0; j < n_vars && j < e.size(); ++j)
        if (e[j] != 0) {
          degree += e[j];
          column = j;
        }
      if (degree > 1) return std::optional<std::vector<LpsRow>>();
      std::fill(exps.begin(), exps.end(), 0);
      for (std::size_t j = n_vars; j < e.size(); ++j) exps[j - n_vars] = e[j];
      BigInt ci;
      mpz_divexact(ci.get(), scale.get(), c.denominator().get());
      mpz_mul(ci.get(), ci.get(), c.numerator().get());
      fmpz_set_mpz(coeff.get(), ci.get());
      fmpz_mpoly_push_term_fmpz_ui(row.entries[column].get(), coeff.get(), exps.data(), ctx.get());
    }
    for (FlintMPoly& p : row.entries) p.normalize();
    rows.push_back(std::move(row));
  }
  return rows;
}

struct LpsPivot {
  std::size_t row = 0, column = 0;
};

// How the pivot is chosen: anywhere in the remaining block (Markowitz), or in its leftmost
// column that is not zero (for the echelon form in the order of the unknowns).
enum class LpsPivoting : std::uint8_t { Markowitz, Leftmost };

// The pivot among the rows that take part and are not used yet, in a column not used yet: of
// least Markowitz cost (the product of the other non-zero entries in its row and in its column,
// a bound on the fill-in), then in the row with the smallest contents removed so far, then of
// least degree in the parameters, then of fewest terms, then in the shortest row; with Leftmost
// only the leftmost column with a non-zero entry is open. Absent when the remaining block is
// zero. The contents of a pivot row and the pivots are what the pivot minor is made of, and so
// the side conditions: of equal fill-in, the smaller ones are the better choice.
std::optional<LpsPivot> lps_choose_pivot(const std::vector<LpsRow>& rows, const std::vector<bool>& active,
                                         const std::vector<bool>& row_used, const std::vector<bool>& column_used,
                                         std::size_t n, LpsPivoting pivoting) {
  std::vector<std::uint64_t> column_count(n, 0);
  std::size_t leftmost = n;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!active[i]) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (lps_zero(rows[i].entries[j])) continue;
      ++column_count[j];
      if (!row_used[i] && !column_used[j]) leftmost = std::min(leftmost, j);
    }
  }
  if (leftmost == n) return std::nullopt;
  std::optional<LpsPivot> best;
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint64_t, std::uint64_t>;
  Key best_key{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!active[i] || row_used[i]) continue;
    std::uint64_t row_count = 0, row_terms = 0, content_terms = 0;
    for (const FlintMPoly& e : rows[i].entries)
      if (!lps_zero(e)) {
        ++row_count;
        row_terms += e.length();
      }
    for (const FlintMPoly& h : rows[i].contents) content_terms += h.length();
    const std::size_t first = pivoting == LpsPivoting::Leftmost ? leftmost : 0;
    const std::size_t last = pivoting == LpsPivoting::Leftmost ? leftmost + 1 : n;
    for (std::size_t j = first; j < last; ++j) {
      if (column_used[j] || lps_zero(rows[i].entries[j])) continue;
      const FlintMPoly& e = rows[i].entries[j];
      const Key key{(row_count - 1) * (column_count[j] - 1), content_terms,
                    fmpz_mpoly_total_degree_si(e.get(), e.ctx().get()), e.length(), row_terms};
      if (best && key >= best_key) continue;
      best = LpsPivot{i, j};
      best_key = key;
    }
  }
  return best;
}

// row ← (p/g)·row − (m/g)·pivot_row, with p the pivot, m the row's entry in the pivot column
// and g their gcd; then the row's content is divided out.
std::optional<LpsFail> lps_eliminate(LpsRow& row, const LpsRow& pivot_row, std::size_t column,
                                     const FlintMPoly* expected_content, LpsKnownFactors& known) {
  std::vector<FlintMPoly>& entries = row.entries;
  const std::vector<FlintMPoly>& pivot = pivot_row.entries;
  // The common factor of the pivot and the entry keeps the row small; where its gcd would not fit
  // the time left, the row is scaled by the whole pivot instead (the same row space).
  auto g = lps_optional_gcd(pivot[column], entries[column], known);
  if (!g) return std::move(g.error());
  Lps<FlintMPoly> a = pivot[column], b = entries[column];
  if (*g) {
    a = lps_divides(pivot[column], **g);
    if (!a) return std::move(a.error());
    b = lps_divides(entries[column], **g);
    if (!b) return std::move(b.error());
  }
  const bool a_one = lps_is_unit(*a);
  if (lps_non_constant(*a)) {
    row.multipliers.push_back(*a);
    if (auto stop = lps_keep_multiplier(known, *a)) return stop;
  }
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (j == column) {
      fmpz_mpoly_zero(entries[j].get(), entries[j].ctx().get());
      continue;
    }
    const bool here = !lps_zero(entries[j]), there = !lps_zero(pivot[j]);
    if (!there) {
      if (here && !a_one) {
        auto scaled = lps_mul(*a, entries[j]);
        if (!scaled) return std::move(scaled.error());
        lps_replace(entries[j], std::move(*scaled));
      }
      continue;
    }
    auto t = lps_mul(*b, pivot[j]);
    if (!t) return std::move(t.error());
    if (here) {
      if (!a_one) {
        auto scaled = lps_mul(*a, entries[j]);
        if (!scaled) return std::move(scaled.error());
        lps_replace(entries[j], std::move(*scaled));
      }
      auto d = lps_sub(entries[j], *t);
      if (!d) return std::move(d.error());
      lps_replace(entries[j], std::move(*d));
    } else {
      auto d = lps_sub(FlintMPoly(entries[j].ctx()), *t);
      if (!d) return std::move(d.error());
      entries[j] = std::move(*d);
    }
    lps_discard(*t);
  }
  return lps_remove_content(row, known, expected_content);
}

// Gauss-Jordan elimination over the rows marked active: each pivot column is cleared in every
// other active row. pivot_column[i] is the pivot column of row i, n for a row that got none.
std::optional<LpsFail> lps_gauss_jordan(std::vector<LpsRow>& rows, const std::vector<bool>& active, std::size_t n,
                                        LpsPivoting pivoting, std::vector<std::size_t>& pivot_column,
                                        LpsKnownFactors& known) {
  std::vector<bool> row_used(rows.size(), false), column_used(n, false);
  pivot_column.assign(rows.size(), n);
  std::optional<FlintMPoly> previous_pivot;
  for (std::size_t step = 0; step < n; ++step) {
    if (auto stop = lps_checkpoint()) return stop;
    const std::optional<LpsPivot> pivot = lps_choose_pivot(rows, active, row_used, column_used, n, pivoting);
    if (!pivot) break;
    row_used[pivot->row] = column_used[pivot->column] = true;
    pivot_column[pivot->row] = pivot->column;
    const FlintMPoly* expected = previous_pivot ? &*previous_pivot : nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!active[i] || i == pivot->row || lps_zero(rows[i].entries[pivot->column])) continue;
      if (auto stop = lps_checkpoint()) return stop;
      if (auto f = lps_eliminate(rows[i], rows[pivot->row], pivot->column, expected, known)) return f;
    }
    // Its primitive part: the integer content of the pivot need not divide the next rows.
    previous_pivot = rows[pivot->row].entries[pivot->column];
    fmpz_mpoly_primitive_part(previous_pivot->get(), previous_pivot->get(), previous_pivot->ctx().get());
  }
  return std::nullopt;
}

struct LpsFactor {
  FlintMPoly base;
  std::int64_t exponent = 0;
};

void lps_add_factor(std::vector<LpsFactor>& out, FlintMPoly f, std::int64_t exponent) {
  if (!lps_non_constant(f)) return;
  f = lps_normalized(std::move(f));
  for (LpsFactor& g : out)
    if (fmpz_mpoly_equal(g.base.get(), f.get(), f.ctx().get())) {
      g.exponent += exponent;
      return;
    }
  out.push_back(LpsFactor{std::move(f), exponent});
}

void lps_add_factors(std::vector<LpsFactor>& out, const FlintMPoly& p) {
  if (!lps_non_constant(p)) return;
  if (p.length() <= kLpsFactorTerms) {
    FlintMPolyFactor f(p.ctx());
    if (f.factor(p)) {
      for (std::uint64_t i = 0; i < f.length(); ++i) lps_add_factor(out, f.base(i), f.exponent(i));
      return;
    }
  }
  lps_add_factor(out, p, 1);
}

// The distinct irreducible factors of a polynomial given as Π numerators / Π multipliers (the
// quotient is known to be a polynomial): those of the numerators, less the ones the multipliers
// take back (found by trial division, since every factor of a multiplier is among them).
Lps<std::vector<FlintMPoly>> lps_quotient_factors(const std::vector<const FlintMPoly*>& numerators,
                                                  const std::vector<const FlintMPoly*>& multipliers) {
  std::vector<LpsFactor> factors;
  for (const FlintMPoly* p : numerators) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    lps_add_factors(factors, *p);
  }
  for (const FlintMPoly* a : multipliers) {
    FlintMPoly rest = *a;
    for (LpsFactor& f : factors) {
      if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
      while (lps_non_constant(rest)) {
        auto q = lps_exact_quotient(rest, f.base);
        if (!q) return std::unexpected(std::move(q.error()));
        if (!*q) break;
        rest = std::move(**q);
        --f.exponent;
      }
    }
  }
  std::vector<FlintMPoly> out;
  for (LpsFactor& f : factors)
    if (f.exponent > 0) out.push_back(std::move(f.base));
  return out;
}

// The factors of the minor of [A | b] on the given rows and on their pivot columns (and the
// constant column when a row without pivot is among them): after the elimination that minor is
// triangular, its diagonal the rows' pivots (and that row's constant term), so it is
// ± Π diagonal · Π contents / Π multipliers over the rows.
Lps<std::vector<FlintMPoly>> lps_minor_factors(const std::vector<LpsRow>& rows, const std::vector<std::size_t>& which,
                                               const std::vector<std::size_t>& pivot_column) {
  std::vector<const FlintMPoly*> numerators, multipliers;
  for (std::size_t i : which) {
    numerators.push_back(&rows[i].entries[pivot_column[i]]);
    for (const FlintMPoly& h : rows[i].contents) numerators.push_back(&h);
    for (const FlintMPoly& a : rows[i].multipliers) multipliers.push_back(&a);
  }
  return lps_quotient_factors(numerators, multipliers);
}

MultiPoly lps_to_multipoly(const FlintMPoly& p, const IdList& params) {
  auto terms = flint_mpoly_to_sparse(p);
  TALVORO_ASSERT(terms.has_value(), "exponents of an elimination stay small");
  return MultiPoly{params, std::move(*terms)};
}

void lps_record_factors(const ExprPool& pool, const std::vector<FlintMPoly>& factors, const IdList& params) {
  for (const FlintMPoly& f : factors) record_nonzero_polynomial(pool, lps_to_multipoly(f, params));
}

// The value of a guard at the solution, over the parameters.
Lps<RationalFunction> lps_guard_value(const GbPoly& g, const std::vector<RationalFunction>& values,
                                      const IdList& params, std::size_t n_vars) {
  BigInt scale = BigInt::from_i64(1);
  for (const auto& [e, c] : g.terms) {
    const BigInt d = c.denominator();
    mpz_lcm(scale.get(), scale.get(), d.get());
  }
  RationalFunction acc{MultiPoly{params, {}}, MultiPoly::constant(params, 1)};
  for (const auto& [e, c] : g.terms) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    BigInt ci;
    mpz_divexact(ci.get(), scale.get(), c.denominator().get());
    mpz_mul(ci.get(), ci.get(), c.numerator().get());
    ExpVec pe;
    for (std::size_t j = n_vars; j < e.size(); ++j) pe.push_back(e[j]);
    trim_exponents(pe);
    MultiPolyTerms mono;
    MultiPoly::add_term(mono, std::move(pe), Coeff(ci));
    RationalFunction term{MultiPoly{params, std::move(mono)}, MultiPoly::constant(params, 1)};
    for (std::size_t j = 0; j < n_vars && j < e.size(); ++j) {
      if (e[j] == 0) continue;
      auto pw = rational_function_pow(values[j], e[j], params);
      if (!pw) return std::unexpected(LpsFail{});
      auto m = RationalFunction::mul(std::move(term), std::move(*pw));
      if (!m) return std::unexpected(LpsFail{});
      term = std::move(*m);
    }
    auto s = RationalFunction::add(std::move(acc), std::move(term));
    if (!s) return std::unexpected(LpsFail{});
    acc = std::move(*s);
  }
  return acc;
}

// The row as a polynomial over the unknowns followed by the parameters, made monic under lex;
// absent when a parameter's exponent does not fit 32 bits. The rows of a large elimination hold
// hundreds of thousands of terms with coefficients of many words (writing one took 80 ms), so the
// writing and the scaling poll the budget as they go.
Lps<std::optional<GbPoly>> lps_row_polynomial(const LpsRow& row, std::size_t n, std::size_t n_all) {
  auto stopped = [](BudgetError e) { return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(e)})}); };
  GbPoly out;
  out.n_vars = n_all;
  const std::size_t n_params = n_all - n;
  std::vector<ulong> exps(n_params, 0);
  std::size_t polled = 0;
  // FLINT's terms come in descending lex order and the columns in descending order of their
  // unknown (the constant column last), so every key is below the previous one: each is placed
  // just before it.
  auto hint = out.terms.end();
  for (std::size_t j = 0; j <= n; ++j) {
    const FlintMPoly& e = row.entries[j];
    const fmpz_mpoly_ctx_struct* ctx = e.ctx().get();
    for (slong i = 0; i < fmpz_mpoly_length(e.get(), ctx); ++i) {
      const fmpz* c_in = e.get()->coeffs + i;
      if (auto ok = gb_inner_poll(polled, fmpz_size(c_in)); !ok) return stopped(std::move(ok.error()));
      if (!fmpz_mpoly_term_exp_fits_ui(e.get(), i, ctx)) return std::optional<GbPoly>();
      fmpz_mpoly_get_term_exp_ui(exps.data(), e.get(), i, ctx);
      ExpVec key(n_all, 0);
      if (j < n) key[j] = 1;
      for (std::size_t v = 0; v < n_params; ++v) {
        if (exps[v] > std::numeric_limits<std::uint32_t>::max()) return std::optional<GbPoly>();
        key[n + v] = static_cast<std::uint32_t>(exps[v]);
      }
      BigInt c;
      fmpz_get_mpz(c.get(), c_in);
      hint = out.terms.emplace_hint(hint, std::move(key), BigRat(c));
    }
  }
  const std::optional<BigRat> lc = GbPoly::leading_coeff(out, MonomialOrder::Lex);
  if (!lc) return std::optional<GbPoly>(std::move(out));
  BigRat inv;
  mpq_inv(inv.get(), lc->get());
  for (auto& [e, c] : out.terms) {
    if (auto ok = gb_inner_poll(polled, mpz_size(mpq_numref(c.get()))); !ok) return stopped(std::move(ok.error()));
    mpq_mul(c.get(), c.get(), inv.get());
  }
  return std::optional<GbPoly>(std::move(out));
}

}  // namespace

std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_parametric(const ExprPool& pool,
                                                                                std::span<const GbPoly> numerators,
                                                                                std::span<const GbPoly> guards,
                                                                                std::span<const ExprId> all_vars,
                                                                                std::size_t n_vars) {
  using Result = std::expected<std::optional<SolveOutcome>, SolverError>;
  const Result decline{std::optional<SolveOutcome>()};
  auto answer = [](SolveOutcome o) { return Result{std::optional<SolveOutcome>(std::move(o))}; };
  const std::size_t n = n_vars, n_all = all_vars.size();
  if (n == 0 || numerators.empty() || n_all <= n) return decline;
  const IdList params(all_vars.begin() + static_cast<std::ptrdiff_t>(n), all_vars.end());
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(params.size());
  auto failed = [&](LpsFail f) -> Result {
    if (f.stop) return std::unexpected(std::move(*f.stop));
    return decline;
  };

  auto matrix = lps_matrix(numerators, n, ctx);
  if (!matrix) return failed(std::move(matrix.error()));
  if (!*matrix) return decline;
  std::vector<LpsRow>& rows = **matrix;
  const std::size_t m = rows.size();
  // The rows of a large elimination hold millions of terms when a stop comes (15 equations in
  // 15 unknowns: 80 ms of fmpz_mpoly_clear, each integer put on this thread's list of free
  // integers and freed again at the work's end): from 1 MiB on, the release thread frees them,
  // at a stop or at the answer. About 32 bytes a term.
  constexpr std::uint64_t kLargeRows = std::uint64_t{1} << 20;
  const auto row_bytes = [](const std::vector<LpsRow>& rs) {
    std::uint64_t terms = 0;
    for (const LpsRow& r : rs)
      for (const auto* part : {&r.entries, &r.contents, &r.multipliers})
        for (const FlintMPoly& e : *part) terms += static_cast<std::uint64_t>(e.length());
    return 32 * terms;
  };
  ReleaseWhenLarge rows_at_exit(rows, kLargeRows, row_bytes);

  LpsKnownFactors known;
  bool has_unknown = false;
  for (LpsRow& row : rows) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    if (auto f = lps_remove_content(row, known)) return failed(std::move(*f));
    for (std::size_t j = 0; j < n; ++j) has_unknown = has_unknown || !lps_zero(row.entries[j]);
  }
  // The factors of the system's own coefficients recur in the minors, and so in the gcds of
  // the elimination's rows: they are known from the start.
  for (const LpsRow& row : rows)
    for (const FlintMPoly& e : row.entries) {
      if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
      lps_learn_irreducible(known, e);
    }
  // Equations in the parameters alone: the Groebner route answers at no cost.
  if (!has_unknown) return decline;

  // With fewer equations than unknowns some unknowns are free, and the echelon form must have its
  // pivots in the leftmost columns possible; otherwise the pivots are chosen for sparsity, and
  // the order is restored below only when the rank falls short.
  const std::vector<bool> all_rows(m, true);
  const LpsPivoting first_pivoting = m < n ? LpsPivoting::Leftmost : LpsPivoting::Markowitz;
  std::optional<std::vector<LpsRow>> original;
  if (first_pivoting == LpsPivoting::Markowitz) original = rows;
  ReleaseWhenLarge original_at_exit(original, kLargeRows, [&](const std::optional<std::vector<LpsRow>>& o) {
    return o ? row_bytes(*o) : 0;
  });
  std::vector<std::size_t> pivot_column;
  if (auto f = lps_gauss_jordan(rows, all_rows, n, first_pivoting, pivot_column, known)) return failed(std::move(*f));
  std::vector<std::size_t> pivot_rows;
  std::optional<std::size_t> inconsistent;
  std::uint64_t inconsistent_weight = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (pivot_column[i] < n) {
      pivot_rows.push_back(i);
      continue;
    }
    if (lps_zero(rows[i].entries[n])) continue;
    // Of several rows left with a constant, the one whose own part of the minor looks smallest.
    std::uint64_t weight = 0;
    for (const FlintMPoly& h : rows[i].contents) weight += h.length();
    for (const FlintMPoly& a : rows[i].multipliers) weight += a.length();
    if (!inconsistent || weight < inconsistent_weight) {
      inconsistent = i;
      inconsistent_weight = weight;
    }
  }

  if (inconsistent) {
    // No solution wherever the minor on the pivot rows and this row (constant column included)
    // is non-zero: at a consistent point every minor of [A | b] of order rank + 1 vanishes.
    std::vector<std::size_t> which = pivot_rows;
    which.push_back(*inconsistent);
    std::vector<std::size_t> columns = pivot_column;
    columns[*inconsistent] = n;
    auto factors = lps_minor_factors(rows, which, columns);
    if (!factors) return failed(std::move(factors.error()));
    lps_record_factors(pool, *factors, params);
    return answer(SolveOutcome{SolveOutcome::NoSolutions{}});
  }

  if (pivot_rows.size() < n) {
    // Free unknowns: the echelon form in the order of the unknowns. After a Markowitz
    // elimination, the pivot rows (independent) are eliminated once more from their original
    // form with the pivots leftmost: exchanging pivot columns in the reduced rows instead
    // breaks the pattern of common factors that the elimination predicts (Bareiss), and costs
    // large gcds.
    if (original) {
      std::vector<bool> active(m, false);
      for (std::size_t i : pivot_rows) {
        active[i] = true;
        rows[i] = (*original)[i];
      }
      if (auto f = lps_gauss_jordan(rows, active, n, LpsPivoting::Leftmost, pivot_column, known)) return failed(std::move(*f));
    }
    std::vector<std::size_t> order = pivot_rows;
    for (std::size_t i : order)
      if (pivot_column[i] >= n) return decline;  // independent rows keep their rank; kept as a guard
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return pivot_column[x] < pivot_column[y]; });
    auto factors = lps_minor_factors(rows, order, pivot_column);
    if (!factors) return failed(std::move(factors.error()));
    std::vector<GbPoly> generators;
    for (std::size_t i : order) {
      if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
      auto g = lps_row_polynomial(rows[i], n, n_all);
      if (!g) return failed(std::move(g.error()));
      if (!*g) return decline;
      generators.push_back(std::move(**g));
    }
    lps_record_factors(pool, *factors, params);
    // As the Groebner route does for a basis: every guard is a condition.
    for (const GbPoly& guard : guards)
      if (std::optional<ExprId> e = gbpoly_to_expr(guard, all_vars, pool)) record_side_condition(*e);
    return answer(SolveOutcome{SolveOutcome::Ideal{GroebnerBasis{std::move(generators), MonomialOrder::Lex}}});
  }

  // One solution: x = −r/d for the row d·x + r = 0, the denominator's leading coefficient made
  // positive.
  std::vector<RationalFunction> values(n);
  for (std::size_t i : pivot_rows) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    FlintMPoly d = rows[i].entries[pivot_column[i]];
    FlintMPoly r = rows[i].entries[n];
    if (fmpz_sgn(d.get()->coeffs) > 0) fmpz_mpoly_neg(r.get(), r.get(), ctx.get());
    else fmpz_mpoly_neg(d.get(), d.get(), ctx.get());
    if (lps_zero(r)) fmpz_mpoly_one(d.get(), ctx.get());
    values[pivot_column[i]] = RationalFunction{lps_to_multipoly(r, params), lps_to_multipoly(d, params)};
  }

  // The guards at the solution: one that vanishes there leaves no solution. Otherwise the
  // solution is the only one wherever the pivot minor's determinant and the guards do not
  // vanish; every denominator of a value divides that determinant.
  std::vector<RationalFunction> guard_values;
  for (const GbPoly& guard : guards) {
    auto v = lps_guard_value(guard, values, params, n);
    if (!v) return failed(std::move(v.error()));
    if (v->is_zero()) return answer(SolveOutcome{SolveOutcome::Solutions{}});
    guard_values.push_back(std::move(*v));
  }
  // The values are written before any condition is recorded, so that a stop while writing them
  // leaves no conditions behind.
  IdList tuple;
  for (const RationalFunction& f : values) {
    // Writing a value as an expression interns every term of it: about 1 µs a term, taken as 2.
    const double terms = static_cast<double>(f.numer.terms.size() + f.denom.terms.size());
    if (auto stop = lps_admit(2000.0 * terms)) return failed(std::move(*stop));
    const ExprId top = MultiPoly::to_expr(f.numer, pool);
    tuple.push_back(f.is_polynomial() ? top : expr_div(pool, top, MultiPoly::to_expr(f.denom, pool)));
  }
  auto factors = lps_minor_factors(rows, pivot_rows, pivot_column);
  if (!factors) return failed(std::move(factors.error()));
  lps_record_factors(pool, *factors, params);
  for (const RationalFunction& v : guard_values) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    record_nonzero_factors(pool, v.numer);
  }

  return answer(SolveOutcome{SolveOutcome::Solutions{{std::move(tuple)}}});
}

}  // namespace talvoro
