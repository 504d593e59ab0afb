// The primitives: f64 conventions and values against FLINT's arb at 128 bits, the
// arbitrary-precision series against arb enclosures, the registry and its probes, the
// simplification hooks, displays and the node shapes of the derivative rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

// mpfr.h first: FLINT declares its MPFR conversions only after it
#include <mpfr.h>

#include <flint/acb.h>
#include <flint/acb_elliptic.h>
#include <flint/arb.h>
#include <flint/arb_hypgeom.h>

#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "primitive/rules.hpp"
#include "primitive/special.hpp"
#include "stopwatch.hpp"

namespace talvoro::primitive_test {
namespace {

// NaN is unequal to everything, itself included, so results that should be NaN are tested with
// std::isnan and never with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// --- arb references ----------------------------------------------------------------------------

struct PrimArb {
  // Initialised by both constructors and cleared by the destructor. Do not copy a PrimArb: the
  // implicit copy duplicates the raw struct, and two destructors would then clear the same number.
  arb_t v;
  PrimArb() { arb_init(v); }
  // A double converts to an arb exactly, with radius zero, so the reference is evaluated at the
  // very argument the tested function gets.
  explicit PrimArb(double x) { arb_init(v); arb_set_d(v, x); }
  ~PrimArb() { arb_clear(v); }
  // Drops the radius. At the 128 bits or more used here the enclosure is meant to be far narrower
  // than a double's rounding.
  double mid() const { return arf_get_d(arb_midref(v), ARF_RND_NEAR); }
};

// The complex counterpart, for the polygamma and elliptic functions that FLINT offers on acb
// numbers. It owns its value like PrimArb and must not be copied either.
struct Acb {
  acb_t v;
  Acb() { acb_init(v); }
  explicit Acb(double x) { acb_init(v); acb_set_d(v, x); }
  ~Acb() { acb_clear(v); }
  // The arguments in these tests are real and lie where the function is real, so only the real
  // part is compared.
  double re() const { return arf_get_d(arb_midref(acb_realref(v)), ARF_RND_NEAR); }
};

using ArbFn = void (*)(arb_t, const arb_t, slong);

// Evaluates f at 128 bits and rounds the midpoint to the nearest double, which puts the
// reference's own error well below the tolerances used here.
double ref(ArbFn f, double x) {
  PrimArb a(x), r;
  f(r.v, a.v, 128);
  return r.mid();
}

// The tolerance is relative for |want| above 1 and absolute below: with tol 1e-15, a value of 1e5
// may be off by 1e-10 and a value of 1e-8 by 1e-15. A NaN on either side fails, because
// comparisons with NaN are false. Equal infinities fail too, since their difference is NaN, so
// infinite results are checked with EXPECT_EQ.
void expect_rel(double got, double want, double tol, const char* what, double at) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << " at " << at;
}

// Goes through the shared registry by name, as opposed to calling a function such as gamma_f64
// directly. An empty result means that no value was given, which is different from a NaN result.
std::optional<double> f64(std::string_view name, std::initializer_list<double> args) {
  return call_registered_function(shared_registry(), name, std::span<const double>(args.begin(), args.size()));
}

// --- f64 conventions -------------------------------------------------------------------------

TEST(PrimitiveF64, StepConventions) {
  EXPECT_EQ(*f64("heaviside", {0.0}), 0.5);
  EXPECT_EQ(*f64("heaviside", {-0.0}), 0.5);
  EXPECT_TRUE(std::isnan(*f64("heaviside", {kNaN})));
  EXPECT_EQ(*f64("heaviside", {1e-300}), 1.0);
  EXPECT_EQ(*f64("heaviside", {-1e-300}), 0.0);
  // EXPECT_EQ treats 0.0 and -0.0 as equal, so only signbit shows that the sign of a zero has been
  // dropped.
  EXPECT_FALSE(std::signbit(*f64("sign", {-0.0})));
  EXPECT_TRUE(std::isnan(*f64("sign", {kNaN})));
  EXPECT_EQ(*f64("sign", {-5.0}), -1.0);
  EXPECT_FALSE(std::signbit(*f64("abs", {-0.0})));
  // Halves go away from zero, so 2.5 gives 3 and not the even 2. The value 0.49999999999999994 is
  // the largest double below 0.5; computing floor(x + 0.5) would give 1 for it, because the sum
  // rounds up to 1.
  const std::pair<double, double> rounds[] = {{0.5, 1}, {-0.5, -1}, {1.5, 2}, {2.5, 3}, {-2.5, -3},
                                              {0.49999999999999994, 0}, {-7.2, -7}};
  for (auto [x, r] : rounds) EXPECT_EQ(*f64("round", {x}), r) << x;
  // NaN in either position gives NaN, unlike std::fmin and std::fmax, which return the other
  // argument.
  EXPECT_TRUE(std::isnan(*f64("min", {kNaN, 3.0})));
  EXPECT_TRUE(std::isnan(*f64("min", {3.0, kNaN})));
  // The two zeros compare equal, and on such a tie the second argument is returned: -0.0 here, and
  // +0.0 with the order swapped on the next line.
  EXPECT_TRUE(std::signbit(*f64("min", {0.0, -0.0})));
  EXPECT_FALSE(std::signbit(*f64("min", {-0.0, 0.0})));
  EXPECT_TRUE(std::isnan(*f64("max", {kNaN, kNaN})));
  EXPECT_TRUE(std::isnan(*f64("max", {kNaN, -1.0})));
  EXPECT_TRUE(std::isnan(*f64("max", {-1.0, kNaN})));
  EXPECT_EQ(*f64("atan2", {1.0, -1.0}), 3 * M_PI / 4);
  // On the negative x axis the sign of a zero y chooses the side of the branch cut, hence π for
  // 0.0 and -π for -0.0.
  EXPECT_EQ(*f64("atan2", {0.0, -1.0}), M_PI);
  EXPECT_EQ(*f64("atan2", {-0.0, -1.0}), -M_PI);
  EXPECT_EQ(*f64("floor", {-0.5}), -1.0);
  EXPECT_EQ(*f64("ceil", {-0.5}), -0.0);
}

// A missing value, not NaN, is the answer for a wrong number of arguments, for a name that is not
// registered such as "ln" (the logarithm is "log"), and for diracdelta, which is registered but
// has no numeric rule.
TEST(PrimitiveF64, WrongCountsAreAbsentBeforeThePrimitiveRuns) {
  EXPECT_FALSE(f64("atan2", {1.0}));
  EXPECT_FALSE(f64("EllipticPi", {0.1, 0.2}));
  EXPECT_FALSE(f64("sin", {1.0, 2.0}));
  EXPECT_FALSE(f64("min", {1.0, 2.0, 3.0}));  // arity passes, the rule wants two
  EXPECT_FALSE(f64("exp", {}));
  EXPECT_FALSE(f64("ln", {1.0}));
  EXPECT_FALSE(f64("diracdelta", {1.0}));
  EXPECT_FALSE(f64("nope", {1.0}));
}

// Outside their real domain the elementary functions return what floating-point arithmetic gives:
// NaN for sqrt(-4), an infinity at a pole. Callers cannot use an absent result to detect a domain
// error here, as they can with digamma or the elliptic integrals.
TEST(PrimitiveF64, ElementaryDomainsAreNotChecked) {
  EXPECT_TRUE(std::isnan(*f64("sqrt", {-4.0})));
  EXPECT_TRUE(std::isnan(*f64("asin", {2.0})));
  EXPECT_EQ(*f64("log", {0.0}), -kInf);
  EXPECT_EQ(*f64("atanh", {1.0}), kInf);
  EXPECT_EQ(*f64("atanh", {-1.0}), -kInf);
  EXPECT_TRUE(std::isnan(*f64("atanh", {2.0})));
  EXPECT_TRUE(std::isnan(*f64("acosh", {0.5})));
  for (double x : {-0.9, -0.3, 1e-9, 0.4, 0.8}) expect_rel(*f64("atanh", {x}), std::atanh(x), 4e-16, "atanh", x);
}

TEST(PrimitiveF64, GammaFamilyAgainstArb) {
  for (double x : {0.5, -0.5, 1.0, 3.7, 10.25, -2.5, 30.0, 171.0})
    expect_rel(gamma_f64(x), ref(arb_hypgeom_gamma, x), 1e-13, "gamma", x);
  // Poles, minus infinity and overflow all give plus infinity. Γ(171) = 170! is still a finite
  // double, but Γ(172) = 171! is too large for one.
  for (double x : {0.0, -0.0, -1.0, -2.0, -kInf, 172.0, 1e300}) EXPECT_EQ(gamma_f64(x), kInf) << x;
  EXPECT_EQ(gamma_f64(kInf), kInf);  // Γ grows without bound, not NaN
  EXPECT_TRUE(std::isnan(gamma_f64(kNaN)));

  for (double x : {0.1, 1.0, 2.5, 17.0, -0.5, -3.3}) expect_rel(*digamma_f64(x), ref(arb_digamma, x), 1e-15, "digamma", x);
  for (double x : {0.0, -1.0, -2.0, kNaN}) EXPECT_FALSE(digamma_f64(x)) << x;

  for (double x : {-0.3, -0.36, 0.5, 1.0, M_E, 100.0, 1e10}) {
    PrimArb a(x), r;
    // Flags of 0 select the principal branch W0, the one that lambert_w0_f64 computes.
    arb_lambertw(r.v, a.v, 0, 128);
    expect_rel(*lambert_w0_f64(x), r.mid(), 1e-14, "lambert_w", x);
  }
  // This double is -1/e, the branch point, where W0 has a square-root singularity and a tiny
  // change in the argument is greatly magnified. The result must be -1 exactly.
  EXPECT_EQ(*lambert_w0_f64(-0.36787944117144233), -1.0);
  EXPECT_EQ(*lambert_w0_f64(0.0), 0.0);
  EXPECT_NEAR(*lambert_w0_f64(M_E), 1.0, 1e-15);
  // Below -1/e W0 has no real value, so -0.4 gives none. The two non-finite inputs are refused as
  // well.
  for (double x : {kNaN, -0.4, kInf}) EXPECT_FALSE(lambert_w0_f64(x)) << x;

  // 2.4048 is close to the first zero of J0. Bessel values never exceed 1 in size, so the
  // tolerance is absolute throughout and a result close to zero causes no trouble.
  for (double x : {0.0, 0.5, 2.4048, 7.0, -3.0, 100.0}) {
    PrimArb nu0(0.0), nu1(1.0), a(x), r;
    arb_hypgeom_bessel_j(r.v, nu0.v, a.v, 128);
    expect_rel(bessel_j0_f64(x), r.mid(), 1e-15, "J0", x);
    arb_hypgeom_bessel_j(r.v, nu1.v, a.v, 128);
    expect_rel(bessel_j1_f64(x), r.mid(), 1e-15, "J1", x);
  }
}

// Trigamma is the polygamma function of order 1, so s holds the order and z the argument.
double trigamma_ref(double x) {
  Acb s(1.0), z(x), r;
  acb_polygamma(r.v, s.v, z.v, 128);
  return r.re();
}

TEST(PrimitiveF64, TrigammaAgainstArb) {
  for (double x : {1.0, 0.5, 3.3, 40.0, 1e-3, -0.5, -2.75})
    expect_rel(*trigamma_f64(x), trigamma_ref(x), 1e-15, "trigamma", x);
  EXPECT_DOUBLE_EQ(*trigamma_f64(1.0), 1.6449340668482264);
  // Zero and the negative integers are poles. Unlike gamma, trigamma reports them as absent rather
  // than infinite, and it does the same for both infinities.
  for (double x : {0.0, -2.0, kNaN, kInf, -kInf}) EXPECT_FALSE(trigamma_f64(x)) << x;

  BigFloat half(600);
  mpfr_set_d(half.get(), 0.5, MPFR_RNDN);
  EXPECT_FALSE(trigamma_mpfr(half));  // more than 1,000,000 recurrence steps at 600 bits
  BigFloat at200(200);
  mpfr_set_d(at200.get(), 0.5, MPFR_RNDN);
  const auto r = trigamma_mpfr(at200);
  ASSERT_TRUE(r);
  // The result carries the precision of the argument; no separate precision is passed in.
  EXPECT_EQ(r->prec(), 200u);
  // ψ1(1/2) = π²/2
  BigFloat want(200);
  mpfr_const_pi(want.get(), MPFR_RNDN);
  mpfr_sqr(want.get(), want.get(), MPFR_RNDN);
  mpfr_div_2ui(want.get(), want.get(), 1, MPFR_RNDN);
  mpfr_sub(want.get(), want.get(), r->get(), MPFR_RNDN);
  EXPECT_LT(mpfr_get_d(want.get(), MPFR_RNDN), 1e-55);
}

TEST(PrimitiveF64, TrigammaRecurrenceStopsOnCancellation) {
  BigFloat x(450);  // about 120,000 recurrence steps
  mpfr_set_d(x.get(), 0.25, MPFR_RNDN);
  // The first call shows that this argument can be computed at all, so an absent result from the
  // second can only come from the cancellation request.
  ASSERT_TRUE(trigamma_mpfr(x));
  request_cancel();
  const auto r = trigamma_mpfr(x);
  // The request stays in force until cleared, and would stop long computations in later tests too.
  // It is therefore cleared before the result is checked.
  clear_cancel();
  EXPECT_FALSE(r);
}

TEST(PrimitiveF64, ErrorFunctionsAndInverseHyperbolic) {
  for (double x : {-3.0, -0.5, 0.0, 0.7, 2.2, 6.0}) {
    expect_rel(*f64("erf", {x}), ref(arb_hypgeom_erf, x), 1e-15, "erf", x);
    expect_rel(*f64("erfc", {x}), ref(arb_hypgeom_erfc, x), 1e-14, "erfc", x);
    // For results above 0.5 this tolerance is smaller than the distance to the next double, so
    // asinh has to agree with std::asinh bit for bit there.
    expect_rel(*f64("asinh", {x}), std::asinh(x), 1e-16, "asinh", x);
  }
}

// --- Elliptic integrals ---------------------------------------------------------------------

double acb_k(double m) {
  // The argument is the parameter m, which is k² in terms of the modulus k. The tested functions
  // use the same convention, and mixing the two would agree only at 0 and 1.
  Acb a(m), r;
  acb_elliptic_k(r.v, a.v, 128);
  return r.re();
}
double acb_e(double m) {
  Acb a(m), r;
  acb_elliptic_e(r.v, a.v, 128);
  return r.re();
}

TEST(PrimitiveF64, CompleteEllipticIntegrals) {
  EXPECT_DOUBLE_EQ(*elliptic_k_f64(0), 1.5707963267948966);
  EXPECT_DOUBLE_EQ(*elliptic_e_f64(0), 1.5707963267948966);
  // K grows without bound as m approaches 1 and is not real beyond it, so both cases are absent. E
  // is finite at 1, with value 1.
  EXPECT_FALSE(elliptic_k_f64(1));
  EXPECT_FALSE(elliptic_k_f64(2));
  EXPECT_EQ(*elliptic_e_f64(1), 1.0);
  // This is two doubles above 1. An argument that overshoots 1 by mere rounding is treated as 1,
  // while 1.5 is refused.
  EXPECT_EQ(*elliptic_e_f64(1.0000000000000004), 1.0);
  EXPECT_FALSE(elliptic_e_f64(1.5));
  EXPECT_TRUE(std::isnan(*elliptic_k_f64(kNaN)));
  for (double m : {-2.0, 0.3, 0.9, 0.999}) {
    expect_rel(*elliptic_k_f64(m), acb_k(m), 1e-14, "K", m);
    expect_rel(*elliptic_e_f64(m), acb_e(m), 1e-14, "E", m);
  }
}

TEST(PrimitiveF64, IncompleteEllipticIntegrals) {
  for (auto [phi, m] : {std::pair{0.7, 0.5}, {1.2, -3.0}, {-0.9, 0.8}, {2.5, 0.2}}) {
    Acb p(phi), mm(m), r;
    // The 0 before the precision says that the angle is in radians; with 1, FLINT would read it as
    // a multiple of π. The other two incomplete integrals take the same flag.
    acb_elliptic_e_inc(r.v, p.v, mm.v, 0, 128);
    expect_rel(*elliptic_e_incomplete_f64(phi, m), r.re(), 1e-10, "E(phi,m)", phi);
    acb_elliptic_f(r.v, p.v, mm.v, 0, 128);
    expect_rel(*elliptic_f_f64(phi, m), r.re(), 1e-10, "F", phi);
    Acb n(0.3);
    acb_elliptic_pi_inc(r.v, n.v, p.v, mm.v, 0, 128);
    expect_rel(*elliptic_pi_f64(0.3, phi, m), r.re(), 1e-10, "Pi", phi);
  }
  // At φ = π/2 the incomplete integral becomes the complete one, so two separate routines are
  // checked against each other for ten values of m from 0 to about 0.9.
  for (double m = 0; m <= 0.9; m += 0.1)
    EXPECT_NEAR(*elliptic_e_incomplete_f64(M_PI / 2, m), *elliptic_e_f64(m), 1e-11) << m;
  // Compared for exact equality, so the odd symmetry in φ has to hold to the last bit and not just
  // within a tolerance.
  EXPECT_EQ(*elliptic_f_f64(-0.8, 0.6), -*elliptic_f_f64(0.8, 0.6));
  // An empty range of integration gives 0 whatever the other arguments are, even m = 5, for which
  // the integrand soon stops being real.
  EXPECT_EQ(*elliptic_f_f64(0, 5.0), 0.0);
  EXPECT_EQ(*elliptic_pi_f64(7.0, 0, 0.2), 0.0);
  EXPECT_FALSE(elliptic_e_incomplete_f64(0.5, kInf));
  // With m = 1 the integrand is 1/cos t, which is finite up to φ = 1 but not integrable up to π/2.
  EXPECT_TRUE(elliptic_f_f64(1.0, 1.0));
  EXPECT_FALSE(elliptic_f_f64(M_PI / 2, 1.0));
  EXPECT_FALSE(elliptic_f_f64(0.5, kNaN));
}

TEST(PrimitiveF64, EllipticPiIsAbsentAcrossItsPole) {
  // 1 - 2·sin²t vanishes at t = π/4, inside [0, 1.2] but at no sample point of the quadrature
  EXPECT_FALSE(elliptic_pi_f64(2.0, 1.2, 0.3));
  // The integral is odd in φ, so a negative angle crosses the mirrored pole at -π/4 and must be
  // refused in the same way.
  EXPECT_FALSE(elliptic_pi_f64(2.0, -1.2, 0.3));
  // With n = 1 the pole lies exactly at the upper limit, since 1 - sin²t is zero at π/2; touching
  // it is enough for refusal.
  EXPECT_FALSE(elliptic_pi_f64(1.0, M_PI / 2, 0.3));
  // below the pole, and for n ≤ 0, the integral exists
  Acb n(2.0), p(0.7), m(0.3), r;
  acb_elliptic_pi_inc(r.v, n.v, p.v, m.v, 0, 128);
  expect_rel(*elliptic_pi_f64(2.0, 0.7, 0.3), r.re(), 1e-10, "Pi below its pole", 0.7);
  // For n = -5 the factor 1 + 5·sin²t is at least 1, so there is no pole even though φ = 3 goes
  // past π/2.
  EXPECT_TRUE(elliptic_pi_f64(-5.0, 3.0, 0.3));
}

TEST(PrimitiveF64, IncompleteIntegralsNextToTheirLogarithmicSingularities) {
  // F(φ | m) near m = 1, φ = π/2 and Π(n; φ | m) near n·sin²φ = 1 grow like the logarithm of the
  // distance; their values there are given at once, to the digits the arguments carry.
  const test_support::Stopwatch watch;
  for (auto [phi, m] : {std::pair{1.5707, 0.999999}, {1.5707963, 0.9999999999}, {1.2, 0.999}}) {
    Acb p(phi), mm(m), r;
    acb_elliptic_f(r.v, p.v, mm.v, 0, 128);
    expect_rel(*elliptic_f_f64(phi, m), r.re(), 1e-9, "F near its singularity", phi);
  }
  // 1 − 2·sin²φ ≈ 2d is found to within the rounding of sin²φ, about 10⁻¹⁶: a relative error of
  // 10⁻¹⁶/d that the value inherits, as a function of d that grows like log(1/d)
  for (double d : {1e-2, 1e-4, 1e-8, 1e-12}) {
    const double phi = M_PI / 4 - d;
    Acb n(2.0), p(phi), m(1.0 / 3), r;
    acb_elliptic_pi_inc(r.v, n.v, p.v, m.v, 0, 128);
    // The allowance follows the conditioning: at d = 1e-2 it is about 1.1e-12, while at d = 1e-12
    // the term 1e-15/d dominates and allows 1e-3.
    expect_rel(*elliptic_pi_f64(2.0, phi, 1.0 / 3), r.re(), 1e-12 + 1e-15 / d, "Pi next to its pole", d);
  }
  // The stopwatch is created before both loops, so this limit also covers the arb reference
  // values. An integrator that keeps subdividing near the singularity would exceed it.
  EXPECT_LT(watch.busy(), std::chrono::seconds(1));
}

// --- Fresnel and dilogarithm -----------------------------------------------------------------

TEST(PrimitiveF64, FresnelAgainstArb) {
  for (double x : {0.0, 0.3, 2.5, 5.999, 6.0, 10.0, 123.4, -3.0}) {
    PrimArb a(x), s, c;
    // The 1 before the precision selects the normalised integrals, with sin(πt²/2) and cos(πt²/2)
    // under the integral sign. S comes first and C second, in the same order as the pair under
    // test.
    arb_hypgeom_fresnel(s.v, c.v, a.v, 1, 128);
    const auto v = fresnel_f64(x);
    ASSERT_TRUE(v) << x;
    EXPECT_NEAR(v->first, s.mid(), 2e-16) << x;
    EXPECT_NEAR(v->second, c.mid(), 2e-16) << x;
  }
  for (double x : {kInf, -kInf, kNaN}) EXPECT_FALSE(fresnel_f64(x));
  for (double x : {0.7, 4.2, 8.9}) {
    EXPECT_EQ(fresnel_f64(-x)->first, -fresnel_f64(x)->first);
    EXPECT_EQ(fresnel_f64(-x)->second, -fresnel_f64(x)->second);
  }
  BigFloat zero(64);
  mpfr_set_zero(zero.get(), 1);
  const auto v = fresnel_values(zero, 64);
  ASSERT_TRUE(v);
  // Even at x = 0, where both integrals are exactly 0, the reported error is not zero but exactly
  // 2^-126, that is 2^-(64 + 62).
  EXPECT_EQ(mpfr_cmp_ui_2exp(v->err.get(), 1, -(64 + 62)), 0);
}

TEST(PrimitiveF64, FresnelValuesBoundTheirError) {
  for (double x : {0.9, 3.3, 5.5, 7.0, 40.0}) {
    BigFloat bx(256);
    mpfr_set_d(bx.get(), x, MPFR_RNDN);
    // Asks for 100 bits, while the argument holds 256 and the reference is computed with 300, so
    // the difference measured below is the error of the tested value alone.
    const auto v = fresnel_values(bx, 100);
    ASSERT_TRUE(v);
    PrimArb a(x), s, c;
    arb_hypgeom_fresnel(s.v, c.v, a.v, 1, 300);
    BigFloat d(300), ref_s(300);
    arf_get_mpfr(ref_s.get(), arb_midref(s.v), MPFR_RNDN);
    mpfr_sub(d.get(), v->s.get(), ref_s.get(), MPFR_RNDN);
    mpfr_abs(d.get(), d.get(), MPFR_RNDN);
    // The true error has to lie within the bound the function reports. The next check keeps that
    // bound from being uselessly large.
    EXPECT_LE(mpfr_cmp(d.get(), v->err.get()), 0) << x;
    // the asymptotic branch is limited by the smallest term of its series, about e^(-πx²/2)
    EXPECT_LT(mpfr_get_d(v->err.get(), MPFR_RNDU), 1e-29) << x;
  }
}

TEST(PrimitiveF64, DilogAgainstArb) {
  // The pair 0.5 and the double just above it checks both sides of that point for a jump in value.
  for (double x : {-50.0, -5.0, -1.0, -0.3, 0.3, 0.5, 0.5000000000000001, 0.9, 0.999}) {
    PrimArb a(x), r;
    arb_polylog_si(r.v, 2, a.v, 128);
    expect_rel(*dilog_f64(x), r.mid(), 1e-14, "dilog", x);
  }
  EXPECT_EQ(*dilog_f64(1.0), 1.6449340668482264);
  EXPECT_EQ(*dilog_f64(0.0), 0.0);
  // Li₂ is real only up to 1, and the first value is the next double after it, so no slack is
  // given for rounding here.
  for (double x : {1.0000000000000002, kNaN, kInf, -kInf}) EXPECT_FALSE(dilog_f64(x)) << x;
}

// --- Exponential integrals -----------------------------------------------------------------

TEST(PrimitiveF64, ExponentialIntegralsAgainstArb) {
  for (double x : {-50.0, -3.0, -1.0, -0.5, 0.5, 10.0, 44.9, 45.1, 100.0})
    expect_rel(*ei_f64(x), ref(arb_hypgeom_ei, x), 1e-13, "Ei", x);
  for (double x : {0.5, 3.0, 5.9, 6.1, 30.0, 200.0}) {
    expect_rel(si_f64(x), ref(arb_hypgeom_si, x), 1e-14, "Si", x);
    expect_rel(*ci_f64(x), ref(arb_hypgeom_ci, x), 1e-13, "Ci", x);
    expect_rel(shi_f64(x), ref(arb_hypgeom_shi, x), 1e-13, "Shi", x);
    expect_rel(*chi_f64(x), ref(arb_hypgeom_chi, x), 1e-13, "Chi", x);
  }
  for (double x : {0.5, 2.0, 100.0}) {
    PrimArb a(x), r;
    // The 0 before the precision asks for li(x) itself; with 1, FLINT would return the offset form
    // li(x) - li(2).
    arb_hypgeom_li(r.v, a.v, 0, 128);
    expect_rel(*li_f64(x), r.mid(), 1e-13, "li", x);
  }
  // The logarithmic singularities are given as -infinity: Ei, Ci and Chi at 0, and li at 1.
  // Arguments on the wrong side, such as Ci(-1), are absent instead. Si and Shi exist on the whole
  // line and therefore return a plain double.
  EXPECT_EQ(*ei_f64(0), -kInf);
  EXPECT_FALSE(ei_f64(kNaN));
  EXPECT_EQ(*ci_f64(0), -kInf);
  EXPECT_EQ(*ci_f64(kInf), 0.0);
  EXPECT_FALSE(ci_f64(-1));
  EXPECT_EQ(si_f64(0), 0.0);
  EXPECT_EQ(si_f64(kInf), M_PI / 2);
  EXPECT_EQ(si_f64(-kInf), -M_PI / 2);
  EXPECT_TRUE(std::isnan(si_f64(kNaN)));
  EXPECT_EQ(shi_f64(0), 0.0);
  EXPECT_TRUE(std::isnan(shi_f64(kNaN)));
  EXPECT_EQ(*chi_f64(0), -kInf);
  EXPECT_FALSE(chi_f64(-1));
  EXPECT_EQ(*li_f64(0), 0.0);
  EXPECT_EQ(*li_f64(1), -kInf);
  EXPECT_FALSE(li_f64(-1));
  for (double x : {0.3, 5.5, 7.5}) {
    EXPECT_EQ(si_f64(-x), -si_f64(x));
    EXPECT_EQ(shi_f64(-x), -shi_f64(x));
  }
}

TEST(PrimitiveSeries, ExpintSeriesEnclosesArb) {
  // Pairs each kind with its arb reference, so that the loop below can run the same checks for all
  // five functions.
  const std::pair<ExpIntKind, ArbFn> kinds[] = {{ExpIntKind::Ei, arb_hypgeom_ei}, {ExpIntKind::Si, arb_hypgeom_si},
                                                {ExpIntKind::Ci, arb_hypgeom_ci}, {ExpIntKind::Shi, arb_hypgeom_shi},
                                                {ExpIntKind::Chi, arb_hypgeom_chi}};
  for (const auto& [kind, fn] : kinds)
    for (double x : {-7.5, -0.25, 0.25, 1.0, 12.0, 60.0}) {
      BigFloat bx(128);
      mpfr_set_d(bx.get(), x, MPFR_RNDN);
      const auto e = expint_series(kind, bx, 128);
      // Ci and Chi contain a logarithm of x and are not real for negative arguments; the series
      // must refuse them, and there is nothing to compare.
      if (x < 0 && (kind == ExpIntKind::Ci || kind == ExpIntKind::Chi)) {
        EXPECT_FALSE(e);
        continue;
      }
      ASSERT_TRUE(e) << static_cast<int>(kind) << " " << x;
      PrimArb a(x), r;
      fn(r.v, a.v, 256);
      BigFloat ref_mid(256), d(256);
      arf_get_mpfr(ref_mid.get(), arb_midref(r.v), MPFR_RNDN);
      mpfr_sub(d.get(), e->mid.get(), ref_mid.get(), MPFR_RNDN);
      mpfr_abs(d.get(), d.get(), MPFR_RNDN);
      // The returned radius must cover the distance to the reference, which is computed with twice
      // the bits so that its own error does not matter.
      EXPECT_LE(mpfr_cmp(d.get(), e->rad.get()), 0) << static_cast<int>(kind) << " " << x;
      // tight: within a few ulps at 128 bits
      mpfr_div(d.get(), e->rad.get(), ref_mid.get(), MPFR_RNDN);
      EXPECT_LT(std::fabs(mpfr_get_d(d.get(), MPFR_RNDN)), 1e-34) << static_cast<int>(kind) << " " << x;
    }
  BigFloat zero(64);
  mpfr_set_zero(zero.get(), 1);
  EXPECT_TRUE(expint_series(ExpIntKind::Si, zero, 64)->mid.is_zero());
  EXPECT_TRUE(expint_series(ExpIntKind::Shi, zero, 64)->rad.is_zero());
  // Ei and Ci have no finite ball at 0, so here the singularity is absent, whereas the double
  // versions return -infinity. Si and Shi are exactly 0 there.
  EXPECT_FALSE(expint_series(ExpIntKind::Ei, zero, 64));
  EXPECT_FALSE(expint_series(ExpIntKind::Ci, zero, 64));
  BigFloat far(64);
  // At -720 the terms of the series grow to the order of e^720 while their sum is near e^-720.
  // Cancelling both takes 2·720·1.4427, about 2077, further bits.
  mpfr_set_d(far.get(), -720.0, MPFR_RNDN);
  EXPECT_FALSE(expint_series(ExpIntKind::Ei, far, 64));  // 2·720·log2(e) ≥ 2049 extra bits

  BigFloat two(64);
  mpfr_set_d(two.get(), 2.0, MPFR_RNDN);
  const auto li2 = li_eval(two, 100);
  ASSERT_TRUE(li2);
  PrimArb a(2.0), r;
  arb_hypgeom_li(r.v, a.v, 0, 200);
  EXPECT_NEAR(mpfr_get_d(li2->mid.get(), MPFR_RNDN), r.mid(), 1e-15);
}

// --- Ball rules --------------------------------------------------------------------------------

Ball point(double v, std::uint32_t p) {
  BigFloat m(p), r(p);
  mpfr_set_d(m.get(), v, MPFR_RNDN);
  // The radius can be zero because the callers use at least 64 bits, which hold any double
  // exactly. Below 53 bits the midpoint could be rounded and a zero radius would be false.
  mpfr_set_zero(r.get(), 1);
  return Ball(std::move(m), std::move(r), p);
}

Ball around(double v, double rad, std::uint32_t p) {
  // Starts from the exact point and replaces only the radius, so the ball is [v - rad, v + rad].
  Ball b = point(v, p);
  mpfr_set_d(b.rad.get(), rad, MPFR_RNDN);
  return b;
}

// Whether the ball contains the whole arb enclosure `ref`.
bool contains(const Ball& b, const arb_t ref) {
  arb_t ball;
  arb_init(ball);
  arf_set_mpfr(arb_midref(ball), b.mid.get());
  arf_t r;
  arf_init(r);
  arf_set_mpfr(r, b.rad.get());
  // arf_get_mag rounds upwards, so the arb ball is never smaller than the ball being tested, only
  // wider by a tiny amount.
  arf_get_mag(arb_radref(ball), r);
  const bool ok = arb_contains(ball, ref);
  // A failed EXPECT_TRUE shows nothing but "false", so both enclosures are printed here while they
  // still exist.
  if (!ok) {
    std::printf("ball ");
    arb_printd(ball, 30);
    std::printf("\nref  ");
    arb_printd(ref, 30);
    std::printf("\n");
  }
  arf_clear(r);
  arb_clear(ball);
  return ok;
}

std::optional<Ball> ball_by_name(std::string_view name, std::initializer_list<Ball> args) {
  return call_registered_ball(shared_registry(), name, std::span<const Ball>(args.begin(), args.size()));
}

TEST(PrimitiveBall, DomainsOfTheRegisteredRules) {
  EXPECT_TRUE(ball_by_name("sin", {point(1, 64)}));
  EXPECT_FALSE(ball_by_name("sin", {point(1, 64), point(1, 64)}));
  // The ball is [0, 1]. Touching 0 is enough for log to refuse it, while sqrt on the next line
  // accepts the same ball because it is defined at 0.
  EXPECT_FALSE(ball_by_name("log", {around(0.5, 0.5, 64)}));
  EXPECT_TRUE(ball_by_name("sqrt", {around(0.5, 0.5, 64)}));
  // This ball reaches down to -0.25, and a ball that lies only partly inside the domain is refused
  // as a whole. The asin ball reaches 1.1, the acosh ball 0.5, and the atanh ball touches the pole
  // at 1.
  EXPECT_FALSE(ball_by_name("sqrt", {around(0.5, 0.75, 64)}));
  EXPECT_FALSE(ball_by_name("asin", {around(0.9, 0.2, 64)}));
  EXPECT_FALSE(ball_by_name("acosh", {around(1.0, 0.5, 64)}));
  EXPECT_FALSE(ball_by_name("atanh", {around(0.5, 0.5, 64)}));
  for (std::string_view name : {"floor", "ceil", "abs"}) EXPECT_FALSE(ball_by_name(name, {point(1, 64), point(2, 64)}));
  // None of these names has a ball rule, so even a harmless point gives no result.
  for (std::string_view name : {"EllipticK", "sign", "round", "diracdelta", "re"})
    EXPECT_FALSE(ball_by_name(name, {point(0.5, 64)})) << name;
}

TEST(PrimitiveBall, Ceil) {
  const Ball c = ball_ceil(point(1.5, 64));
  EXPECT_EQ(mpfr_cmp_ui(c.mid.get(), 2), 0);
  EXPECT_LT(mpfr_get_d(c.rad.get(), MPFR_RNDU), 1e-17);
  for (double n : {-3.0, 0.0, 7.0}) {
    // The ball [n - 0.25, n + 0.25] has the integer n inside, where ceil jumps from n to n + 1.
    // For n = 7 the result must therefore contain both 7 and 8.
    const Ball b = ball_ceil(around(n, 0.25, 64));
    EXPECT_LE(b.lo_f64(), n);
    EXPECT_GE(b.hi_f64(), n + 1);
  }
}

TEST(PrimitiveBall, TrigammaBesselAgainstArb) {
  // The first ball, [0, 1], touches the pole at 0, and the second has the pole at -3 inside;
  // either is grounds for refusal.
  EXPECT_FALSE(ball_trigamma(around(0.5, 0.5, 64)));
  EXPECT_FALSE(ball_trigamma(around(-3.0, 0.1, 64)));
  // The ball [1, 2]. Trigamma decreases there from π²/6 = 1.6449… to π²/6 - 1 = 0.6449…, and the
  // result has to reach both ends.
  Ball wide = around(1.5, 0.5, 64);
  const auto t = ball_trigamma(wide);
  ASSERT_TRUE(t);
  EXPECT_LE(t->lo_f64(), 0.6449340668482264);
  EXPECT_GE(t->hi_f64(), 1.6449340668482264);
  // above about 590 bits the recurrence to the asymptotic threshold is refused
  EXPECT_FALSE(ball_trigamma(point(2.0, 1024)));
  for (std::uint32_t p : {64u, 256u})
    for (double x : {0.3, 2.0, 45.0}) {
      const auto b = ball_trigamma(point(x, p));
      ASSERT_TRUE(b);
      acb_t s, z, r;
      acb_init(s), acb_init(z), acb_init(r);
      acb_set_ui(s, 1);
      acb_set_d(z, x);
      // The reference has 64 bits more than the ball, so its enclosure is narrow enough to fit
      // inside when the ball is right.
      acb_polygamma(r, s, z, p + 64);
      EXPECT_TRUE(contains(*b, acb_realref(r))) << x << " at " << p;
      acb_clear(s), acb_clear(z), acb_clear(r);
    }
  const Ball j = ball_bessel_j(around(0, 0.1, 64), 0);
  EXPECT_EQ(mpfr_cmp_ui(j.mid.get(), 1), 0);
  // The radius is that of the argument plus rounding, as the slope of J0 is never above 1 in size.
  // The true variation over [-0.1, 0.1] is only about 0.0025, so this bound is valid but not
  // tight.
  EXPECT_GE(mpfr_get_d(j.rad.get(), MPFR_RNDU), 0.1);
  EXPECT_LT(mpfr_get_d(j.rad.get(), MPFR_RNDU), 0.1 + 1e-15);
  for (int order : {0, 1}) {
    PrimArb nu(order), a(3.7), r;
    arb_hypgeom_bessel_j(r.v, nu.v, a.v, 300);
    EXPECT_TRUE(contains(ball_bessel_j(point(3.7, 256), order), r.v));
  }
}

TEST(PrimitiveBall, ExponentialIntegralsAgainstArb) {
  struct Rule {
    std::optional<Ball> (*ball)(const Ball&);
    ArbFn ref;
  };
  const Rule rules[] = {{ball_ei, arb_hypgeom_ei}, {ball_si, arb_hypgeom_si}, {ball_ci, arb_hypgeom_ci},
                        {ball_shi, arb_hypgeom_shi}, {ball_chi, arb_hypgeom_chi}};
  for (const Rule& r : rules)
    for (double x : {0.4, 1.3, 17.0})
      for (std::uint32_t p : {64u, 256u}) {
        const Ball arg = around(x, 1e-6, p);
        const auto b = r.ball(arg);
        ASSERT_TRUE(b) << x;
        // The sample points stop at 0.9 of the radius, so rounding in x ± 0.9e-6 cannot carry them
        // out of the argument ball. The value at each has to lie in the one result ball.
        for (double t : {x - 0.9e-6, x, x + 0.9e-6}) {
          PrimArb a(t), v;
          r.ref(v.v, a.v, p + 64);
          EXPECT_TRUE(contains(*b, v.v)) << x << " at " << p;
        }
      }
  for (double x : {0.5, 3.0}) {
    PrimArb a(x), v;
    arb_hypgeom_li(v.v, a.v, 0, 200);
    EXPECT_TRUE(contains(*ball_li(point(x, 128)), v.v)) << x;
  }
  PrimArb a(-2.5), v;
  arb_hypgeom_ei(v.v, a.v, 200);
  EXPECT_TRUE(contains(*ball_ei(around(-2.5, 0.0, 128)), v.v));
  // The ball [0, 1] touches the singularity at 0, and so does the point ball on the next line. The
  // li ball has its singularity at 1 inside, and the ci ball reaches into negative arguments.
  EXPECT_FALSE(ball_ei(around(0.5, 0.5, 64)));
  EXPECT_FALSE(ball_ei(around(0.0, 0.0, 64)));
  EXPECT_FALSE(ball_ei(point(-800, 64)));
  EXPECT_FALSE(ball_li(around(1.0, 0.1, 64)));
  EXPECT_FALSE(ball_ci(around(0.1, 0.2, 64)));
  EXPECT_FALSE(ball_chi(around(0.0, 0.0, 64)));
  const auto si1 = ball_si(point(1.0, 64));
  ASSERT_TRUE(si1);
  EXPECT_NEAR(mpfr_get_d(si1->mid.get(), MPFR_RNDN), 0.946083070367183, 1e-15);
  // The slope of Si is sin(t)/t, at most 1, so an argument radius of 0.5 is carried over in full.
  EXPECT_GE(mpfr_get_d(ball_si(around(1.0, 0.5, 64))->rad.get(), MPFR_RNDU), 0.5);
}

// Turns a value with an error bound into a ball of p bits. It is given to fresnel_eval through a
// hook, because that function returns nothing until such a constructor is installed.
std::optional<Ball> test_ball_from_value_error(mpfr_srcptr value, mpfr_srcptr err, std::uint32_t p) {
  BigFloat mid(p), rad(p + 32);
  const int inexact = mpfr_set(mid.get(), value, MPFR_RNDN);
  mpfr_sub(rad.get(), value, mid.get(), MPFR_RNDU);
  mpfr_abs(rad.get(), rad.get(), MPFR_RNDU);
  // By the triangle inequality the exact result is no further from mid than the rounding of value
  // to p bits plus err.
  mpfr_add(rad.get(), rad.get(), err, MPFR_RNDU);
  (void)inexact;
  BigFloat r(p);
  // Reducing the radius from p + 32 to p bits rounds upwards, so the step cannot make the ball
  // smaller.
  mpfr_set(r.get(), rad.get(), MPFR_RNDU);
  Ball b(std::move(mid), std::move(r), p);
  ball_widen_rounding(b);
  return b;
}

TEST(PrimitiveBall, FresnelEval) {
  BigFloat x(128);
  mpfr_set_d(x.get(), -2.75, MPFR_RNDN);
  EXPECT_FALSE(fresnel_eval(x, 128));  // without the validated numerics' constructor
  set_ball_from_value_error_hook(test_ball_from_value_error);
  for (double v : {-2.75, 0.5, 6.5, 15.0}) {
    mpfr_set_d(x.get(), v, MPFR_RNDN);
    const auto pair = fresnel_eval(x, 128);
    ASSERT_TRUE(pair);
    PrimArb a(v), s, c;
    arb_hypgeom_fresnel(s.v, c.v, a.v, 1, 256);
    EXPECT_TRUE(contains(pair->first, s.v)) << v;
    EXPECT_TRUE(contains(pair->second, c.v)) << v;
  }
  mpfr_set_inf(x.get(), 1);
  EXPECT_FALSE(fresnel_eval(x, 128));
  // The hook stays installed until replaced. Removing it restores the state that the first check
  // of this test relies on, for instance when the tests are repeated in one process.
  set_ball_from_value_error_hook(nullptr);
}

// --- Registry --------------------------------------------------------------------------------

TEST(PrimitiveRegistryTest, BuildProbeAndReport) {
  // The argument false turns off probing; make_default below returns a registry whose capability
  // bits have been filled in.
  const PrimitiveRegistry unprobed = PrimitiveRegistry::build(false);
  EXPECT_EQ(unprobed.size(), 50u);
  // the stored bits stay 0 without probing (only the ball and Taylor-model bits are added when read)
  for (const auto& [name, bits] : registry_entries_sorted(unprobed)) {
    EXPECT_EQ(unprobed.find(name)->caps, 0u) << name;
    EXPECT_EQ(shared_registry().find(name)->caps, 0u) << name;
    // After masking out the ball bit nothing may remain, so an unprobed registry claims no
    // capability that still needs a probe.
    EXPECT_EQ(bits & ~std::uint32_t{kCapNumericBall}, 0u) << name;
  }

  const PrimitiveRegistry probed = PrimitiveRegistry::make_default();
  // Read from the lowest bit in the column order of the report below, 0x5E stands for diff_fwd,
  // diff_rev, numeric_f64, numeric_ball and lean. 0x0A for atan2 is diff_fwd and numeric_f64
  // alone.
  EXPECT_EQ(registry_capabilities(probed, "sin"), 0x5Eu);
  EXPECT_EQ(registry_capabilities(probed, "atan2"), 0x0Au);
  EXPECT_EQ(registry_capabilities(probed, "tanh") & kCapLean, 0u);  // sinh's lemma does not prove tanh'
  EXPECT_EQ(registry_capabilities(probed, "nope"), 0u);
  int lean = 0;
  for (const auto& [name, bits] : registry_entries_sorted(probed)) {
    EXPECT_EQ(bits & (kCapSimplify | kCapLowerLlvm), 0u) << name;
    lean += (bits & kCapLean) != 0;
  }
  EXPECT_EQ(lean, 10);
  for (std::string_view name : {"diracdelta", "conjugate", "re", "im", "arg"})
    EXPECT_EQ(registry_capabilities(probed, name) & 0x1E, 0u) << name;

  EXPECT_EQ(capability_report({}),
            "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean | "
            "taylor_model |\n|---|---|---|---|---|---|---|---|---|\n");
  // An empty report ends with a newline after the separator row, but with rows present nothing
  // follows the last one.
  const std::pair<std::string, std::uint32_t> row[] = {{"atan2", 0x0A}};
  EXPECT_EQ(capability_report(row),
            "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean | "
            "taylor_model |\n|---|---|---|---|---|---|---|---|---|\n| atan2 | ✗ | ✓ | ✗ | ✓ | ✗ | ✗ | ✗ | ✗ |");

  PrimitiveRegistry r = PrimitiveRegistry::make_default();
  // Registering a name a second time replaces its entry, so the size stays at 50. The probed bits
  // are lost, because registration does not probe.
  r.register_primitive(builtin_primitives()[0]);  // sin again: replaced, bits reset
  EXPECT_EQ(r.size(), 50u);
  EXPECT_EQ(r.find("sin")->caps, 0u);
  EXPECT_TRUE(find_primitive("EllipticPi"));
  EXPECT_FALSE(find_primitive("ln"));
}

// --- Symbolic operations ----------------------------------------------------------------------

class PrimitiveSymbolic : public ::testing::Test {
 protected:
  // Has to come before the symbols, which are interned in it while the fixture is being
  // constructed.
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId a = pool.intern_symbol("a", Domain::Real, true);

  // The lookup result is dereferenced unchecked, so name must be a registered primitive.
  const Primitive& prim(std::string_view name) { return *shared_registry().find(name)->primitive; }
  ExprId I(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId F(std::string_view name, IdList args) { return pool.intern_func(name, args); }
  std::optional<ExprId> simplify1(std::string_view name, ExprId arg) {
    const ExprId args[] = {arg};
    return prim(name).simplify(args, pool);
  }
  std::string display(std::string_view name, IdList args) { return prim(name).display(args, pool); }
  // Forward derivative with respect to x. A missing rule is recorded as a failure and id 0 is
  // returned, which lets the test go on to its next check.
  ExprId fwd(std::string_view name, IdList args) {
    auto r = prim(name).diff_fwd(args, x, pool);
    EXPECT_TRUE(r) << name;
    return r.value_or(0);
  }
};

TEST_F(PrimitiveSymbolic, Displays) {
  EXPECT_EQ(display("abs", {x}), "|x|");
  EXPECT_EQ(display("heaviside", {x}), "θ(x)");
  EXPECT_EQ(display("diracdelta", {x}), "δ(x)");
  EXPECT_EQ(display("gamma", {x}), "Γ(x)");
  EXPECT_EQ(display("digamma", {x}), "ψ(x)");
  EXPECT_EQ(display("trigamma", {x}), "ψ₁(x)");
  EXPECT_EQ(display("bessel_j0", {x}), "J₀(x)");
  EXPECT_EQ(display("dilog", {x}), "Li₂(x)");
  EXPECT_EQ(display("fresnels", {x}), "S(x)");
  EXPECT_EQ(display("lambert_w", {x}), "W(x)");
  EXPECT_EQ(display("EllipticE", {x}), "EllipticE(x)");
  // Arguments beyond those the display uses are dropped without complaint: the third one here, and
  // the second of sqrt below.
  EXPECT_EQ(display("EllipticE", {x, y, a}), "EllipticE(x, y)");
  EXPECT_EQ(display("EllipticPi", {x, y, a}), "EllipticPi(x, y, a)");
  EXPECT_EQ(display("atan2", {y, x}), "atan2(y, x)");
  EXPECT_EQ(display("sqrt", {x, y}), "sqrt(x)");
  EXPECT_EQ(display("re", {x}), "re(x)");
}

TEST_F(PrimitiveSymbolic, SimplificationHooks) {
  // Γ(n) = (n - 1)!, so 5 gives 24. The largest argument handled is 21, because 20! is the last
  // factorial that fits in a signed 64-bit integer; 22 stays unevaluated, as do the poles at 0 and
  // -3.
  EXPECT_EQ(simplify1("gamma", I(5)), I(24));
  EXPECT_EQ(simplify1("gamma", I(1)), I(1));
  EXPECT_EQ(simplify1("gamma", I(21)), I(2432902008176640000));
  for (std::int64_t n : {22, 0, -3}) EXPECT_FALSE(simplify1("gamma", I(n))) << n;
  EXPECT_FALSE(simplify1("gamma", rational_to_expr(pool, BigRat::from_i64(1, 2))));

  // ψ(n) = H(n-1) + ψ(1), exact: no Float appears
  EXPECT_FALSE(simplify1("digamma", I(1)));
  const ExprId psi1 = F("digamma", {I(1)});
  // ψ(3) = 1 + 1/2 + ψ(1). The harmonic part is an exact rational, and ψ(1) remains a function
  // node, which is also why simplifying ψ(1) itself gives nothing.
  EXPECT_EQ(simplify1("digamma", I(3)), add(pool, {I(1), rational_to_expr(pool, BigRat::from_i64(1, 2)), psi1}));
  EXPECT_TRUE(simplify1("digamma", I(20)));
  EXPECT_FALSE(simplify1("digamma", I(21)));
  for (ExprId t : pool.args(*simplify1("digamma", I(20)))) EXPECT_NE(pool.kind(t), NodeKind::Float);

  EXPECT_EQ(simplify1("lambert_w", I(0)), I(0));
  // The Float nearest to -1/e is recognised as the branch point and gives the exact integer -1.
  // The arguments -1 and -1/2 lie below it, where there is no real value.
  EXPECT_EQ(simplify1("lambert_w", float_from_f64(pool, 53, -0.36787944117144233)), I(-1));
  EXPECT_FALSE(simplify1("lambert_w", I(-1)));
  EXPECT_FALSE(simplify1("lambert_w", rational_to_expr(pool, BigRat::from_i64(-1, 2))));
  EXPECT_EQ(simplify1("dilog", I(0)), I(0));
  EXPECT_FALSE(simplify1("dilog", I(1)));
  EXPECT_FALSE(simplify1("dilog", x));
  // Only an exact integer zero is simplified; a Float zero is left alone, so an inexact input does
  // not turn into an exact result.
  EXPECT_FALSE(simplify1("dilog", float_from_f64(pool, 53, 0.0)));
}

// Expected trees are built in the same pool, where equal structure means an equal id, so comparing
// ids compares the exact shape. The factor 1 at the end of the forward results is the derivative
// of the argument from the chain rule; mul keeps it, which is why the derivative of cos has three
// factors.
TEST_F(PrimitiveSymbolic, DerivativeShapes) {
  const ExprId one = I(1), m1 = I(-1), two = I(2);
  EXPECT_EQ(fwd("sin", {x}), mul(pool, {F("cos", {x}), one}));
  EXPECT_EQ(fwd("cos", {x}), mul(pool, {m1, F("sin", {x}), one}));
  EXPECT_EQ(pool.arity(fwd("cos", {x})), 3u);
  EXPECT_EQ(fwd("tan", {x}), mul(pool, {add(pool, {one, pow(pool, F("tan", {x}), two)}), one}));
  EXPECT_EQ(fwd("heaviside", {x}), mul(pool, {F("diracdelta", {x}), one}));
  EXPECT_EQ(fwd("asinh", {x}), mul(pool, {one, pow(pool, F("sqrt", {add(pool, {pow(pool, x, two), one})}), m1)}));
  // acosh' keeps its two roots apart: √(x − 1)·√(x + 1) is −√(x² − 1) for x < −1
  const ExprId acosh_roots = mul(pool, {F("sqrt", {add(pool, {x, m1})}), F("sqrt", {add(pool, {x, one})})});
  EXPECT_EQ(fwd("acosh", {x}), mul(pool, {one, pow(pool, acosh_roots, m1)}));
  // In reverse mode y is the incoming adjoint. It multiplies the partial derivative directly, so
  // no factor 1 for the inner derivative appears.
  EXPECT_EQ(*prim("acosh").diff_rev(IdList{x}, y, pool), IdList{mul(pool, {y, pow(pool, acosh_roots, m1)})});

  // erf' is one flat product of 2, (sqrt(pi))^-1, exp(-x²) and 1; pi is the Real symbol "pi"
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId e = F("exp", {mul(pool, {m1, pow(pool, x, two)})});
  EXPECT_EQ(fwd("erf", {x}), mul(pool, {two, pow(pool, F("sqrt", {pi}), m1), e, one}));
  // The sign is merged into the single coefficient -2; a separate factor of -1 would be another
  // shape and so another id.
  EXPECT_EQ(fwd("erfc", {x}), mul(pool, {I(-2), pow(pool, F("sqrt", {pi}), m1), e, one}));
  EXPECT_EQ(fwd("fresnels", {x}),
            mul(pool, {F("sin", {mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), pi, pow(pool, x, two)})}), one}));
  EXPECT_EQ(fwd("dilog", {x}),
            mul(pool, {m1, F("log", {add(pool, {one, mul(pool, {m1, x})})}), pow(pool, x, m1), one}));
  EXPECT_EQ(fwd("Ei", {x}), mul(pool, {F("exp", {x}), pow(pool, x, m1), one}));
  EXPECT_EQ(fwd("li", {x}), mul(pool, {pow(pool, F("log", {x}), m1), one}));

  // d atan2(y, x)/dx = (x·0 + y·(-1·1))·(x² + y²)^-1
  const ExprId zero = I(0);
  EXPECT_EQ(prim("atan2").diff_fwd(IdList{y, x}, x, pool),
            mul(pool, {add(pool, {mul(pool, {x, zero}), mul(pool, {y, mul(pool, {m1, one})})}),
                       pow(pool, add(pool, {pow(pool, x, two), pow(pool, y, two)}), m1)}));
  EXPECT_FALSE(prim("atan2").diff_fwd(IdList{y}, x, pool));

  // dK/dm holds E(m), K(m) and 2·m·(1 + -1·m)
  const ExprId dk = fwd("EllipticK", {x});
  // The denominator 2m(1 - m) with m = x. Only the presence of the expected parts in the printed
  // text is checked, not the whole shape of the derivative.
  const ExprId r = mul(pool, {two, x, add(pool, {one, mul(pool, {m1, x})})});
  std::string text = fmt_expr(pool, dk);
  EXPECT_NE(text.find(fmt_expr(pool, r)), std::string::npos) << text;
  EXPECT_NE(text.find("EllipticE(x)"), std::string::npos);
  EXPECT_NE(text.find("EllipticK(x)"), std::string::npos);
}

TEST_F(PrimitiveSymbolic, ReverseContributions) {
  // The symbol a serves as the incoming adjoint. The result has one contribution for each argument
  // the rule uses, in argument order, or is absent where there is no rule.
  auto rev = [&](std::string_view name, IdList args) { return prim(name).diff_rev(args, a, pool); };
  // The reverse rule of sin reads its first argument only, so an extra one adds no contribution.
  // EllipticE likewise returns two contributions for three arguments.
  EXPECT_EQ(rev("sin", {x, y})->size(), 1u);
  EXPECT_EQ(*rev("sin", {x}), IdList{mul(pool, {a, F("cos", {x})})});
  // atan2 can be differentiated forwards but has no reverse rule, which matches its 0x0A
  // capability bits.
  EXPECT_FALSE(rev("atan2", {y, x}));
  EXPECT_FALSE(rev("abs", {x}));
  EXPECT_EQ(rev("EllipticE", {x, y})->size(), 2u);
  EXPECT_EQ(rev("EllipticE", {x, y, a})->size(), 2u);
  EXPECT_EQ(rev("EllipticF", {x, y})->size(), 2u);
  const ExprId n = pool.intern_symbol("n", Domain::Real, true);
  const auto p = elliptic_pi_partials(n, x, y, pool);
  // The contributions must follow the order of the arguments n, φ, m; a swap would send a
  // derivative to the wrong variable.
  EXPECT_EQ(*rev("EllipticPi", {n, x, y}), (IdList{mul(pool, {a, p.by_n}), mul(pool, {a, p.by_phi}), mul(pool, {a, p.by_m})}));
  // Strictness about the argument count differs between rules: gamma and fresnels refuse a second
  // argument, while lambert_w accepts it both forwards and in reverse.
  EXPECT_FALSE(rev("gamma", {x, y}));
  EXPECT_FALSE(rev("fresnels", {x, y}));
  EXPECT_TRUE(rev("lambert_w", {x, y}));
  EXPECT_FALSE(prim("gamma").diff_fwd(IdList{x, y}, x, pool));
  EXPECT_TRUE(prim("lambert_w").diff_fwd(IdList{x, y}, x, pool));
  EXPECT_FALSE(prim("trigamma").diff_fwd(IdList{x}, x, pool));
  for (std::string_view name : {"re", "im", "arg", "conjugate", "diracdelta"}) {
    EXPECT_FALSE(rev(name, {x})) << name;
    EXPECT_FALSE(prim(name).diff_fwd(IdList{x}, x, pool)) << name;
  }
}

}  // namespace
}  // namespace talvoro::primitive_test
