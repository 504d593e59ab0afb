// The f64 special functions return the bits of their multiple-precision evaluations: each is
// compared with MPFR on a large random sample that includes the hard regions (zeros, poles,
// tiny and huge arguments, and points where the value lies next to a rounding boundary).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <mpfr.h>

#include "primitive/double_double.hpp"
#include "primitive/special.hpp"

namespace talvoro::special_f64_test {
namespace {

using F64 = std::function<std::optional<double>(double)>;

// Exact-bits comparison, NaN and absent included.
bool same_bits(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

// Uniform points on each range, log-uniform points over a span of binades, and the listed
// points with their neighbours a few ulps away.
struct Sample {
  std::vector<std::pair<double, double>> ranges;
  int per_range = 0;
  std::pair<int, int> binades{0, 0};  // log-uniform magnitudes 2^lo .. 2^hi (both signs if negative_too)
  int log_points = 0;
  bool negative_too = false;
  std::vector<double> specials;
};

std::vector<double> sample_points(const Sample& s, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  for (const auto& [lo, hi] : s.ranges) {
    std::uniform_real_distribution<double> u(lo, hi);
    for (int i = 0; i < s.per_range; ++i) out.push_back(u(rng));
  }
  std::uniform_real_distribution<double> e(s.binades.first, s.binades.second);
  for (int i = 0; i < s.log_points; ++i) {
    const double v = std::exp2(e(rng));
    out.push_back(s.negative_too && (rng() & 1) ? -v : v);
  }
  for (double c : s.specials) {
    double up = c, down = c;
    out.push_back(c);
    for (int i = 0; i < 40; ++i) {
      up = std::nextafter(up, INFINITY);
      down = std::nextafter(down, -INFINITY);
      out.push_back(up);
      out.push_back(down);
    }
  }
  return out;
}

std::optional<double> mpfr53(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
  BigFloat v(53);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  f(v.get(), v.get(), MPFR_RNDN);
  return mpfr_get_d(v.get(), MPFR_RNDN);
}

struct F64Case {
  std::string name;
  F64 fast;
  F64 reference;
  Sample sample;
};

// ψ at the poles is absent on both paths; the reference answers NaN there.
std::optional<double> digamma_reference(double x) {
  if (std::isnan(x) || (x <= 0 && x - std::trunc(x) == 0)) return std::nullopt;
  return mpfr53(mpfr_digamma, x);
}

std::optional<double> trigamma_reference(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  BigFloat v(96);
  mpfr_set_d(v.get(), x, MPFR_RNDN);
  const auto r = trigamma_mpfr(v);
  if (!r) return std::nullopt;
  return mpfr_get_d(r->get(), MPFR_RNDN);
}

// The Fresnel values as the multiple-precision path has always formed them: the midpoints of
// the 96-bit enclosures, rounded to the nearest doubles.
std::optional<double> fresnel_reference(double x, bool sine) {
  if (!std::isfinite(x)) return std::nullopt;
  BigFloat bx(96);
  mpfr_set_d(bx.get(), x, MPFR_RNDN);
  const auto v = fresnel_values(bx, 96);
  if (!v) return std::nullopt;
  BigFloat m(96);
  mpfr_set(m.get(), sine ? v->s.get() : v->c.get(), MPFR_RNDN);
  const double d = mpfr_get_d(m.get(), MPFR_RNDN);
  return v->negative ? -d : d;
}

std::vector<F64Case> f64_cases() {
  std::vector<F64Case> out;
  out.push_back({"digamma", digamma_f64, digamma_reference,
                 Sample{{{0, 20}, {1.3, 1.6}, {-30, 0}, {20, 1e6}},
                        20000,
                        {-1100, 1100},
                        20000,
                        true,
                        // the positive zero of ψ, the ends of the table and of its shifted
                        // part, midpoints between centres, the asymptotic threshold, integers, a
                        // pole's neighbourhood, the ends of the fast range
                        {1.4616321449683622, 31.0 / 32, 20.03125, 20, 1.0 / 32, 1.0 / 64, 1.03125, 10, 9, 11, 1,
                         2, 0.5, -2.0000001, -0.5, 0x1p-500, 0x1p1000, 1e-300, 5e-324}}});
  out.push_back({"trigamma", trigamma_f64, trigamma_reference,
                 Sample{{{0, 20}, {-30, 0}, {20, 1e6}},
                        10000,
                        {-1100, 1100},
                        10000,
                        true,
                        {10, 9, 11, 1, 2, 0.5, -2.0000001, -0.5, 0x1p-500, 0x1p1000, 1e-300, 5e-324}}});
  const auto bessel = [](int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
    return [f](double x) -> std::optional<double> { return mpfr53(f, x); };
  };
  // the zeros of J0 and J1 up to 30, the table's centres and the midpoints between them, the
  // end of the table
  const std::vector<double> bessel_specials = {
      2.404825557695773,  5.520078110286311,  8.653727912911013,  11.791534439014281, 14.930917708487787,
      18.071063967910924, 21.21163662987926,  24.352471530749302, 27.493479132040253, 3.8317059702075125,
      7.015586669815619,  10.173468135062722, 13.323691936314223, 16.470630050877634, 19.615858510468243,
      22.760084380592772, 25.903672087618382, 29.046828534916855, 0.0625, 0.125, 1.0625, 29.9375, 30,
      0x1p-250, 1e-300, 5e-324,
      // zeros of J0 and J1 beyond the Taylor table, the end of the expansion's range
      30.634606468431976, 33.77582021357357, 1001.3827831590725, 32.18967991097440, 0x1p19};
  const Sample bessel_sample{{{-30, 30}, {0, 0.2}, {30, 100}, {-1e4, 1e4}, {5e5, 6e5}}, 20000, {-1100, 1100}, 10000,
                             true, bessel_specials};
  out.push_back({"bessel_j0", [](double x) -> std::optional<double> { return bessel_j0_f64(x); }, bessel(mpfr_j0),
                 bessel_sample});
  out.push_back({"bessel_j1", [](double x) -> std::optional<double> { return bessel_j1_f64(x); }, bessel(mpfr_j1),
                 bessel_sample});
  // the centres' spacing is 1/64: points next to centres and midpoints, the ends of the fast
  // range, the switch of the multiple-precision path at 6
  // the end of the asymptotic expansion's range, and points where πx²/2 is near a multiple of π/4
  const std::vector<double> fresnel_specials = {1.0 / 128, 1.0 / 64, 3.0 / 128, 6, 9.9921875, 10, 0x1p-250, 1e-300,
                                                0x1p100, 12, 1e3, 0x1p26, 0x1p27 + 1};
  const Sample fresnel_sample{{{-10, 10}, {0, 0.05}, {10, 1e4}, {-1e8, -10}}, 8000, {-1100, 1100}, 2000, true,
                              fresnel_specials};
  out.push_back({"fresnel_s",
                 [](double x) -> std::optional<double> {
                   const auto v = fresnel_f64(x);
                   return v ? std::optional(v->first) : std::nullopt;
                 },
                 [](double x) { return fresnel_reference(x, true); }, fresnel_sample});
  out.push_back({"fresnel_c",
                 [](double x) -> std::optional<double> {
                   const auto v = fresnel_f64(x);
                   return v ? std::optional(v->second) : std::nullopt;
                 },
                 [](double x) { return fresnel_reference(x, false); }, fresnel_sample});
  return out;
}

TEST(SpecialF64, FastValuesAreTheMultiplePrecisionBits) {
  std::uint32_t seed = 4301;
  for (const F64Case& c : f64_cases()) {
    int mismatches = 0;
    for (double x : sample_points(c.sample, seed++)) {
      const auto got = c.fast(x), want = c.reference(x);
      if (!same_bits(got, want) && ++mismatches <= 5)
        ADD_FAILURE() << c.name << "(" << std::hexfloat << x << ") = " << got.value_or(NAN) << ", MPFR gives "
                      << want.value_or(NAN);
    }
    EXPECT_EQ(mismatches, 0) << c.name;
  }
}

// The same comparison with the portable double-double arithmetic (no fused multiply-add), on
// every fourth point of the samples.
TEST(SpecialF64, PortableArithmeticGivesTheSameBits) {
  struct Restore {
    ~Restore() { dd::set_fma_allowed(true); }
  } restore;
  dd::set_fma_allowed(false);
  std::uint32_t seed = 4301;
  for (const F64Case& c : f64_cases()) {
    const std::vector<double> xs = sample_points(c.sample, seed++);
    int mismatches = 0;
    for (std::size_t i = 0; i < xs.size(); i += 4)
      if (!same_bits(c.fast(xs[i]), c.reference(xs[i])) && ++mismatches <= 5)
        ADD_FAILURE() << c.name << "(" << std::hexfloat << xs[i] << ")";
    EXPECT_EQ(mismatches, 0) << c.name;
  }
}

TEST(SpecialF64, NonFiniteArguments) {
  for (const F64Case& c : f64_cases())
    for (double x : {NAN, INFINITY, -INFINITY}) EXPECT_TRUE(same_bits(c.fast(x), c.reference(x))) << c.name << " " << x;
}

}  // namespace
}  // namespace talvoro::special_f64_test
