// Asymptotics of P-recursive sequences by Poincaré–Perron, with the fitted connection constant.
//
// Substituting u(n) ~ ρⁿ·n^α into Σ p_i(n)·u(n+i) and keeping the two highest powers of n gives
// χ(ρ) = 0 and ρ·χ′(ρ)·α + χ₁(ρ) = 0. The constant C of u(n) ~ C·ρⁿ·n^α is read off the exact
// terms: u(n)/(|ρ|ⁿ·n^α) at three large indices is extrapolated in 1/n (c = C + a/n + b/n²), and
// again from three smaller indices to measure how settled the value is.
#include "holonomic/asymptotics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#include <fmt/format.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "holonomic/qx_frac.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using AsyKind = AsymptoticsVerdict::Kind;

// Bounds the integers whose divisors are listed in the searches for rational and integer zeros;
// above it those searches give up instead of factoring.
constexpr std::uint64_t kAsyDivisorCap = std::uint64_t{1} << 34;
// Applies to the numerator and the denominator separately; asy_run ends early rather than keep a
// larger term.
constexpr std::size_t kAsyMaxTermBits = 4194304;
// Relative to the largest modulus. It decides both which roots count as equally large and whether
// the top root counts as real.
constexpr double kAsyModulusTolerance = 1e-6;
// The largest relative move between fit and refit at which the constant still counts as converged.
constexpr double kAsyDriftLimit = 1e-3;
// Offsets from n0 = max(start, 0). The largest one equals the 1024 that recurrence_asymptotics
// uses for the end of the run, and asy_fit spells the offsets out again in its text and result, so
// these places have to change together.
constexpr std::int64_t kAsyFitOffsets[] = {256, 512, 1024};
// The same triple halved, so the refit sees the sequence at smaller indices, where the 1/n
// corrections weigh more.
constexpr std::int64_t kAsyRefitOffsets[] = {128, 256, 512};
// None of these offsets occurs in the fit or refit triples, so the gate tests the constant at
// indices that did not produce it.
constexpr std::int64_t kAsyGateOffsets[] = {80, 160, 320, 640};

std::string asy_fixed(double x, int digits) { return fmt::format("{:.{}f}", x, digits); }

// Exponent notation with `digits` digits after the point and an exponent without padding:
// 1.250e-4.
std::string asy_exp(double x, int digits) {
  std::string s = fmt::format("{:.{}e}", x, digits);
  const auto e = s.find('e');
  // Infinity and NaN have no exponent part and are returned as formatted.
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), ex = s.substr(e + 1);
  bool neg = false;
  std::size_t i = 0;
  // The sign is taken off first so that the padding zeros behind it can be skipped. The last digit
  // is kept, so "e+00" becomes "e0" and "e-04" becomes "e-4".
  if (i < ex.size() && (ex[i] == '+' || ex[i] == '-')) neg = ex[i++] == '-';
  while (i + 1 < ex.size() && ex[i] == '0') ++i;
  return mant + "e" + (neg ? "-" : "") + ex.substr(i);
}

std::string asy_int_list(const std::vector<std::int64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// χ from the highest power down: "t^2 - t - 1", "2·t^3 + 1/2".
std::string asy_poly_text(const std::vector<BigRat>& c) {
  std::string s;
  for (std::size_t k = c.size(); k-- > 0;) {
    if (c[k].sign() == 0) continue;
    BigRat mag = c[k];
    mpq_abs(mag.get(), mag.get());
    // The first printed term carries a bare minus or nothing, later ones a spaced sign; the
    // magnitude is then printed without its sign.
    if (s.empty()) {
      if (c[k].sign() < 0) s += "-";
    } else {
      s += c[k].sign() < 0 ? " - " : " + ";
    }
    const std::string m = rational_text(mag);
    if (k == 0) {
      s += m;
    } else {
      const std::string t = k == 1 ? std::string("t") : "t^" + std::to_string(k);
      // A coefficient of 1 is left out before a power of t; the constant term above prints it,
      // since nothing else would stand there.
      s += mag.is_one() ? t : m + "\u00b7" + t;
    }
  }
  return s.empty() ? std::string("0") : s;
}

// Afterwards back() is the true leading coefficient, and the zero polynomial is the empty vector.
// Code that reads back() or a degree depends on this form.
std::vector<BigRat> asy_trim(std::vector<BigRat> p) {
  while (!p.empty() && p.back().sign() == 0) p.pop_back();
  return p;
}

BigRat asy_eval(const std::vector<BigRat>& p, const BigRat& x) { return qpoly_eval(p, x); }

// Horner's rule from the top coefficient, with each exact coefficient rounded to double; an empty
// polynomial evaluates to 0.
double asy_eval_f(const std::vector<BigRat>& p, double x) {
  double h = 0;
  for (std::size_t i = p.size(); i-- > 0;) h = h * x + mpq_get_d(p[i].get());
  return h;
}

std::vector<BigRat> asy_derivative(const std::vector<BigRat>& p) {
  std::vector<BigRat> d;
  derivative_coefficients(p, 1, p.size(), d);
  return d;
}

// The positive divisors of 1 <= m <= 2^34 ascending, from FLINT's factorisation.
std::vector<std::uint64_t> asy_divisors(std::uint64_t m) {
  fmpz_t x;
  fmpz_init_set_ui(x, m);
  fmpz_factor_t f;
  fmpz_factor_init(f);
  fmpz_factor(f, x);
  std::vector<std::uint64_t> out{1};
  for (slong i = 0; i < f->num; ++i) {
    const std::uint64_t prime = fmpz_get_ui(f->p + i);
    // Only the divisors found before this prime are multiplied by its powers, so no product is
    // listed twice. For m = 12 the list grows from 1 to 1, 2, 4 and then gains 3, 6, 12. Each
    // product divides m, so none overflows.
    const std::size_t before = out.size();
    std::uint64_t pw = 1;
    for (ulong e = 0; e < f->exp[i]; ++e) {
      pw *= prime;
      for (std::size_t j = 0; j < before; ++j) out.push_back(out[j] * pw);
    }
  }
  fmpz_factor_clear(f);
  fmpz_clear(x);
  std::sort(out.begin(), out.end());
  return out;
}

// The integer polynomial L·p and L.
std::vector<BigInt> asy_integer_coeffs(const std::vector<BigRat>& p) {
  // L is the least common multiple of the denominators, so each product is an integer and its
  // numerator is the whole value. For 1/2, 0, 2/3 it is 6 and the result is 3, 0, 4. The zeros of
  // the polynomial do not move; just the scaled coefficients are returned.
  BigInt l(1L);
  for (const BigRat& c : p) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> out;
  for (const BigRat& c : p) out.push_back((c * BigRat(l)).numerator());
  return out;
}

// Zero is refused as well, because every integer divides it and there would be no finite candidate
// list. A value that passes fits the mpz_get_ui calls that follow where unsigned long has 64 bits.
bool asy_in_cap(const BigInt& v) {
  BigInt a = v;
  mpz_abs(a.get(), a.get());
  return mpz_cmp_ui(a.get(), 1) >= 0 && mpz_cmp_ui(a.get(), kAsyDivisorCap) <= 0;
}

// ---------------------------------------------------------------- roots of χ

// The squarefree decomposition of a monic f by Yun's algorithm: factors by multiplicity 1, 2, ...
std::vector<std::pair<RatUniPoly, std::uint64_t>> asy_yun(const RatUniPoly& f) {
  // The invariant is that w is the product of the factors still to come, each once. The gcd of w
  // and z splits off those of the current multiplicity, and dividing it out leaves the higher
  // ones. All of it is rational arithmetic, so no multiplicity depends on rounding.
  std::vector<std::pair<RatUniPoly, std::uint64_t>> out;
  if (qpoly_degree(f) < 1) return out;
  const RatUniPoly df = qpoly_derivative(f);
  RatUniPoly g = qpoly_gcd(f, df);
  RatUniPoly w = RatUniPoly::div_rem(f, g).first;
  RatUniPoly y = RatUniPoly::div_rem(df, g).first;
  RatUniPoly z = RatUniPoly::sub(y, qpoly_derivative(w));
  for (std::uint64_t mult = 1; qpoly_degree(w) >= 1; ++mult) {
    g = qpoly_gcd(w, z);
    // A multiplicity that no root has yields the constant 1, which is still listed. For t^2 - 2t +
    // 1 the list is 1 with multiplicity 1, then t - 1 with multiplicity 2.
    out.emplace_back(g, mult);
    w = RatUniPoly::div_rem(w, g).first;
    y = RatUniPoly::div_rem(z, g).first;
    z = RatUniPoly::sub(y, qpoly_derivative(w));
  }
  return out;
}

// Splitting χ exactly before going to doubles means that each float factor has simple roots, which
// are much better conditioned than repeated ones. The list holds one entry per distinct root, with
// the exact multiplicity attached; nullopt means that the numeric root finder gave no result for a
// factor.
std::optional<std::vector<CharRoot>> asy_char_roots(const std::vector<BigRat>& chi) {
  RatUniPoly f = qpoly_monic(RatUniPoly::trim(RatUniPoly(chi)));
  std::vector<CharRoot> roots;
  for (const auto& [factor, mult] : asy_yun(f)) {
    if (qpoly_degree(factor) < 1) continue;
    std::vector<double> c;
    for (const BigRat& v : factor) c.push_back(mpq_get_d(v.get()));
    auto found = complex_poly_roots(c);
    if (!found) return std::nullopt;
    for (std::complex<double> z : *found) {
      // Newton polish on the same float factor.
      for (int step = 0; step < 8; ++step) {
        std::complex<double> p = 0, dp = 0;
        for (std::size_t i = c.size(); i-- > 0;) {
          // One Horner pass yields the value and the derivative. dp is updated first because it
          // needs p from before this coefficient.
          dp = dp * z + p;
          p = p * z + c[i];
        }
        // With a derivative this close to zero the quotient would throw z far away, so the present
        // value is kept.
        if (std::abs(dp) < 1e-300) break;
        const std::complex<double> delta = p / dp;
        z -= delta;
        // Ends the polish once the correction is negligible against the size of z; the added 1
        // keeps the threshold above zero for a root at 0.
        if ((std::abs(z) + 1) * 1e-18 > std::abs(delta)) break;
      }
      roots.push_back(CharRoot{z.real(), z.imag(), std::hypot(z.real(), z.imag()), mult});
    }
  }
  // The caller takes the first entry as the dominant root. Equal moduli stay in the order found,
  // lower multiplicities first.
  std::stable_sort(roots.begin(), roots.end(), [](const CharRoot& a, const CharRoot& b) { return a.modulus > b.modulus; });
  return roots;
}

// An imaginary part below 1e-12 would print as zero or nearly so at twelve digits and is dropped;
// otherwise the format supplies its sign, so no separate plus is added.
std::string asy_root_text(const CharRoot& r) {
  std::string s = std::fabs(r.im) < 1e-12 ? asy_fixed(r.re, 12)
                                          : asy_fixed(r.re, 12) + fmt::format("{:+.12f}", r.im) + "i";
  if (r.multiplicity > 1) s += " (multiplicity " + std::to_string(r.multiplicity) + ")";
  return s;
}

// Looks for an exact rational value behind the float rho. A nonzero rational root p/q in lowest
// terms has p dividing the lowest nonzero integer coefficient and q dividing the leading one. For
// 2t^2 - 3t + 1 the candidates are ±1 and ±1/2, and with rho near 1 the answer is 1. A missing
// result means no match or coefficients outside the cap, and the caller goes on with doubles.
std::optional<BigRat> asy_exact_root(const std::vector<BigRat>& chi, double rho) {
  const std::vector<BigInt> z = asy_integer_coeffs(asy_trim(chi));
  if (z.empty()) return std::nullopt;
  // Low zero coefficients just mean a factor t^k, that is, roots at 0; skipping them leaves the
  // nonzero roots unchanged.
  std::size_t low = 0;
  while (low < z.size() && z[low].is_zero()) ++low;
  if (!asy_in_cap(z[low]) || !asy_in_cap(z.back())) return std::nullopt;
  BigInt e = z[low], l = z.back();
  mpz_abs(e.get(), e.get());
  mpz_abs(l.get(), l.get());
  std::optional<BigRat> best;
  double best_dist = 0;
  // The tolerance is relative, with a floor of 1e-6 for values of rho below 1 in size.
  const double tol = std::max(std::fabs(rho), 1.0) * 1e-6;
  for (std::uint64_t p : asy_divisors(mpz_get_ui(e.get())))
    for (std::uint64_t q : asy_divisors(mpz_get_ui(l.get())))
      for (int sign : {1, -1}) {
        BigRat cand(BigInt::from_i64(sign * static_cast<std::int64_t>(p)), BigInt::from_u64(q));
        const double dist = std::fabs(mpq_get_d(cand.get()) - rho);
        if (dist > tol) continue;
        // The float distance only filters the candidates; a root is accepted when χ vanishes there
        // in exact arithmetic. The cheap test stands first so that few candidates reach this one.
        if (asy_eval(chi, cand).sign() != 0) continue;
        // Of several exact roots inside the tolerance the nearest to rho wins.
        if (!best || dist < best_dist) {
          best = cand;
          best_dist = dist;
        }
      }
  return best;
}

// ---------------------------------------------------------------- the run

// What the fit reads of the exact run, kept without storing every term.
struct AsyRun {
  std::int64_t start = 0;
  std::uint64_t length = 0;
  std::vector<BigRat> tail;  // the last min(length, J + 1) terms
  bool any_nonzero = false;
  // Meaningful only when any_nonzero is set; asy_zero_tail tests that flag first.
  std::int64_t last_nonzero = 0;
  absl::flat_hash_map<std::int64_t, BigRat> kept;  // the terms at the requested indices
};

// Adding in 128 bits avoids mixing a signed start with an unsigned offset; the sum itself has to
// fit int64.
std::int64_t asy_index(std::int64_t start, std::uint64_t i) {
  return static_cast<std::int64_t>(static_cast<__int128>(start) + static_cast<__int128>(i));
}

// The run up to n_last; none with fewer than J terms, or after a stop (parked; `stopped` set).
std::optional<AsyRun> asy_run(std::span<const std::vector<BigRat>> p, std::span<const BigRat> terms,
                              std::int64_t start, std::int64_t n_last, std::span<const std::int64_t> wanted,
                              bool& stopped) {
  const std::size_t j = p.size() - 1;
  // Each new term needs the J terms before it, so a shorter start cannot be continued.
  if (terms.size() < j) return std::nullopt;
  AsyRun run;
  run.start = start;
  std::vector<BigRat> window;  // the last J terms
  // Adds the term with the next index to all the records of the run. The copies for kept and tail
  // are made before v is moved into the window, so the move has to stay last; length grows at the
  // end because idx is computed from it.
  auto push = [&](BigRat v) {
    const std::int64_t idx = asy_index(start, run.length);
    if (v.sign() != 0) {
      run.any_nonzero = true;
      run.last_nonzero = idx;
    }
    if (std::find(wanted.begin(), wanted.end(), idx) != wanted.end()) run.kept.emplace(idx, v);
    run.tail.push_back(v);
    if (run.tail.size() > j + 1) run.tail.erase(run.tail.begin());
    if (j > 0) {
      window.push_back(std::move(v));
      if (window.size() > j) window.erase(window.begin());
    }
    ++run.length;
  };
  // Supplied terms are taken as given, not checked against the recurrence, and all of them are
  // recorded, even beyond n_last.
  for (const BigRat& t : terms) push(t);
  while (static_cast<__int128>(start) + run.length <= n_last) {
    // The budget is polled at lengths that are multiples of 1024, so the exact arithmetic can be
    // interrupted during a long run.
    if (run.length % 1024 == 0 && !checkpoint_or_park()) {
      stopped = true;
      return std::nullopt;
    }
    const std::int64_t m = asy_index(start, run.length);
    // Solving Σ p_i(n)·u(n+i) = 0 for the term at m = n + J needs n = m - J; window[i] is then
    // u(n+i).
    const BigRat n = BigRat::from_i64(m - static_cast<std::int64_t>(j));
    const BigRat lead = qpoly_eval(p[j], n);
    // A zero leading coefficient leaves the next term undetermined. The run is returned short, and
    // the caller notices from its length that n_last was not reached.
    if (lead.sign() == 0) break;
    BigRat acc;
    for (std::size_t i = 0; i < j; ++i) acc = acc + qpoly_eval(p[i], n) * window[i];
    BigRat u;
    // The quotient is negated because the sum moves to the other side. For u(n+2) - u(n+1) - u(n)
    // = 0 with window 1, 1 the sum is -2, the leading coefficient 1 and the new term 2.
    mpq_div(u.get(), acc.get(), lead.get());
    mpq_neg(u.get(), u.get());
    // The oversized term is dropped, not recorded, and the run ends short in the same way as at a
    // zero of the leading coefficient.
    if (mpz_sizeinbase(mpq_numref(u.get()), 2) > kAsyMaxTermBits ||
        mpz_sizeinbase(mpq_denref(u.get()), 2) > kAsyMaxTermBits)
      break;
    push(std::move(u));
  }
  return run;
}

// Requires J + 1 zeros at the end of the run, since J zeros in a row make the recurrence produce
// another zero wherever its leading coefficient is nonzero. With J = 2 and start 0, the run 3, 0,
// 0, 0 gives 1, the index after the last nonzero term; an entirely zero run gives start.
std::optional<std::int64_t> asy_zero_tail(const std::optional<AsyRun>& run, std::uint64_t j) {
  if (!run || run->tail.size() < j + 1) return std::nullopt;
  for (const BigRat& v : run->tail)
    if (v.sign() != 0) return std::nullopt;
  return run->any_nonzero ? run->last_nonzero + 1 : run->start;
}

// ---------------------------------------------------------------- sampling and the fit

constexpr mpfr_prec_t kAsyPrec = 192;

// Owns one 192-bit number and frees it on every return path. Copying is disabled because two
// objects would otherwise clear the same limbs.
struct AsyMpfr {
  mpfr_t v;
  AsyMpfr() { mpfr_init2(v, kAsyPrec); }
  ~AsyMpfr() { mpfr_clear(v); }
  AsyMpfr(const AsyMpfr&) = delete;
  AsyMpfr& operator=(const AsyMpfr&) = delete;
};

// log|ρ| at 192 bits, from the exact ρ when known.
void asy_log_abs_growth(mpfr_t out, const std::optional<BigRat>& exact, double rho) {
  // The result is later multiplied by indices above a thousand, which magnifies an error in the
  // logarithm by the same factor; the exact fraction therefore goes into the logarithm without
  // passing through a double. The growth rate must be nonzero here.
  if (exact) {
    AsyMpfr num, den;
    mpfr_set_z(num.v, mpq_numref(exact->get()), MPFR_RNDN);
    mpfr_abs(num.v, num.v, MPFR_RNDN);
    mpfr_set_z(den.v, mpq_denref(exact->get()), MPFR_RNDN);
    mpfr_log(num.v, num.v, MPFR_RNDN);
    mpfr_log(den.v, den.v, MPFR_RNDN);
    mpfr_sub(out, num.v, den.v, MPFR_RNDN);
    return;
  }
  mpfr_set_d(out, std::fabs(rho), MPFR_RNDN);
  mpfr_log(out, out, MPFR_RNDN);
}

// Computes u(n)/(|ρ|^n·n^α) at n0 plus each offset through logarithms, as u(n) and |ρ|^n can lie
// far outside the range of double while their ratio is moderate. There is no result when an index
// was not kept, a term is zero, or the samples do not look like a settling sequence.
std::optional<std::vector<std::pair<double, double>>> asy_samples(const AsyRun& run, std::int64_t n0,
                                                                  std::span<const std::int64_t> offsets, double alpha,
                                                                  const mpfr_t log_rho) {
  std::vector<double> logs;
  std::vector<std::int32_t> signs;
  std::vector<std::int64_t> indices;
  for (std::int64_t o : offsets) {
    const std::int64_t n = n0 + o;
    auto it = run.kept.find(n);
    if (it == run.kept.end() || it->second.sign() == 0) return std::nullopt;
    const BigRat& u = it->second;
    AsyMpfr a, b, t;
    mpfr_set_z(a.v, mpq_numref(u.get()), MPFR_RNDN);
    mpfr_abs(a.v, a.v, MPFR_RNDN);
    mpfr_log(a.v, a.v, MPFR_RNDN);
    mpfr_set_z(b.v, mpq_denref(u.get()), MPFR_RNDN);
    mpfr_log(b.v, b.v, MPFR_RNDN);
    mpfr_sub(a.v, a.v, b.v, MPFR_RNDN);  // log|u(n)|
    // Takes off n·log|ρ| and then α·log n; what remains is the logarithm of the sampled ratio. The
    // subtraction cancels large, nearly equal numbers, which is what the extra precision is for.
    mpfr_mul_si(t.v, log_rho, n, MPFR_RNDN);
    mpfr_sub(a.v, a.v, t.v, MPFR_RNDN);
    mpfr_set_si(t.v, n, MPFR_RNDN);
    mpfr_log(t.v, t.v, MPFR_RNDN);
    mpfr_mul_d(t.v, t.v, alpha, MPFR_RNDN);
    mpfr_sub(a.v, a.v, t.v, MPFR_RNDN);
    const double l = mpfr_get_d(a.v, MPFR_RNDN);
    if (!std::isfinite(l)) return std::nullopt;
    logs.push_back(l);
    signs.push_back(u.sign());
    indices.push_back(o);
  }
  // A settling ratio keeps one sign. The offsets in the three tables are even, so the sampled
  // indices share a parity and a negative ρ alone does not mix the signs.
  if (std::any_of(signs.begin(), signs.end(), [&](std::int32_t s) { return s != signs[0]; })) return std::nullopt;
  // A spread of 0.25 in the logarithm lets the largest sample exceed the smallest by a factor of
  // about 1.28. If the sequence is constant while ρ = 2, the logs at offsets 256 and 1024 differ
  // by 768·log 2, about 532, and the samples are refused.
  if (*std::max_element(logs.begin(), logs.end()) - *std::min_element(logs.begin(), logs.end()) > 0.25)
    return std::nullopt;
  std::vector<std::pair<double, std::int32_t>> t;
  for (std::size_t i = 0; i < logs.size(); ++i) t.emplace_back(logs[i], signs[i]);
  return signed_values_at(indices, std::move(t), n0);
}

// Extrapolates the constant from two index triples and compares the results. Nothing is returned,
// and log is left alone, when either triple has no usable samples or no extrapolation. A fit that
// has not converged is still returned, so that the caller can report its drift.
std::optional<ConnectionFit> asy_fit(const AsyRun& run, std::int64_t n0, double rho, const std::optional<BigRat>& exact,
                                     double alpha, std::vector<std::string>& log) {
  AsyMpfr log_rho;
  asy_log_abs_growth(log_rho.v, exact, rho);
  auto fit = asy_samples(run, n0, kAsyFitOffsets, alpha, log_rho.v);
  auto refit = asy_samples(run, n0, kAsyRefitOffsets, alpha, log_rho.v);
  if (!fit || !refit) return std::nullopt;
  auto c1 = extrapolate_three_points(*fit);
  auto c2 = extrapolate_three_points(*refit);
  if (!c1 || !c2) return std::nullopt;
  // Dividing by the larger magnitude makes the measure symmetric in the two constants, and the
  // test on scale avoids 0/0 when both vanish. Constants 2.000 and 2.001 give a drift of about
  // 5.0e-4, which is within the limit.
  double scale = std::fmax(std::fabs(*c1), std::fabs(*c2));
  const double drift = scale > 0 ? std::fabs(*c1 - *c2) / scale : 0.0;
  log.push_back("connection constant fitted from the exact terms at N = " +
                asy_int_list({n0 + 256, n0 + 512, n0 + 1024}) + ": C = " + plain_f64(*c1) + " (refit at N = " +
                asy_int_list({n0 + 128, n0 + 256, n0 + 512}) + " gave " + plain_f64(*c2) + ", a relative move of " +
                asy_exp(drift, 3) + ")");
  return ConnectionFit{*c1, static_cast<std::uint64_t>(n0 + 1024), *c2, static_cast<std::uint64_t>(n0 + 512), drift,
                       drift <= kAsyDriftLimit};
}

// Compares the fitted constant with fresh samples at the gate indices, using the same ρ and α. The
// caller emits a leading term only if rows come back.
std::optional<std::vector<VerificationRow>> asy_gate(const AsyRun& run, std::int64_t n0, double rho,
                                                     const std::optional<BigRat>& exact, double alpha, double c) {
  AsyMpfr log_rho;
  asy_log_abs_growth(log_rho.v, exact, rho);
  auto s = asy_samples(run, n0, kAsyGateOffsets, alpha, log_rho.v);
  if (!s) return std::nullopt;
  std::vector<double> points, refs;
  for (const auto& [n, v] : *s) {
    points.push_back(n);
    refs.push_back(v);
  }
  // The model is a single term whose value is c at every sample, because the growth factors were
  // already divided out of refs.
  const std::vector<std::vector<double>> rows{std::vector<double>(refs.size(), c)};
  if (fit_scale_terms(refs, rows) == 0) return std::nullopt;
  return eval_scale_model(points, refs, rows, 1);
}

ExprId asy_leading_term(const ExprPool& pool, const std::optional<BigRat>& rho_exact,
                        const std::optional<BigRat>& alpha_exact, ExprId n, double c, double rho, double alpha) {
  IdList factors{f64_to_exact_node(pool, c)};
  // The exact rational goes into the expression when there is one; otherwise the double is turned
  // into a node.
  const ExprId r = rho_exact ? rational_to_expr(pool, *rho_exact) : f64_to_exact_node(pool, rho);
  factors.push_back(pow(pool, r, n));
  if (alpha_exact) {
    // With α = 0 the factor n^0 would be 1 and is left out, so a purely geometric sequence gets no
    // power of n.
    if (alpha_exact->sign() != 0) factors.push_back(pow(pool, n, rational_to_expr(pool, *alpha_exact)));
  } else if (alpha != 0) {
    factors.push_back(pow(pool, n, f64_to_exact_node(pool, alpha)));
  }
  return simplify(mul(pool, factors), pool).value;
}

AsymptoticError asy_scale_error() { return AsymptoticError(AsymptoticError::UnsupportedScale{}); }

}  // namespace

// The cases cover the named kinds; the return after the switch gives a value outside them a
// defined result.
std::string_view asymptotics_verdict_name(const AsymptoticsVerdict& v) noexcept {
  switch (v.kind) {
    case AsyKind::SingleDominantRoot: return "single_dominant_root";
    case AsyKind::EqualModulusRoots: return "equal_modulus_roots";
    case AsyKind::RepeatedDominantRoot: return "repeated_dominant_root";
    case AsyKind::DegenerateLeadingCoefficient: return "degenerate_leading_coefficient";
    case AsyKind::EventuallyZero: return "eventually_zero";
  }
  return "single_dominant_root";
}

// Only the fields that belong to the kind are read, such as modulus and count for equal moduli or
// zero_from for a vanishing sequence, so whoever sets the kind has to fill those first.
std::string asymptotics_verdict_reason(const AsymptoticsVerdict& v) {
  switch (v.kind) {
    case AsyKind::SingleDominantRoot:
      return "the characteristic polynomial has a unique root of largest modulus and it is simple and real, so "
             "Poincar\u00e9\u2013Perron gives a single growth law";
    case AsyKind::EqualModulusRoots:
      return std::to_string(v.count) + " distinct characteristic roots share the largest modulus " +
             plain_f64(v.modulus) +
             "; the solutions carry an oscillating factor and no single power law describes them, so no growth rate "
             "is claimed";
    case AsyKind::RepeatedDominantRoot:
      return "the dominant characteristic root has multiplicity " + std::to_string(v.multiplicity) +
             ", so \u03c7'(\u03c1) = 0 and the polynomial exponent is not given by the simple formula; the true "
             "behaviour carries extra powers of n that are not computed here";
    case AsyKind::DegenerateLeadingCoefficient:
      return "the leading coefficient p_" + std::to_string(v.order) +
             "(n) has degree below the maximum over the coefficients, so the characteristic polynomial has degree " +
             std::to_string(v.chi_degree) + " < " + std::to_string(v.order) +
             " and a root has escaped to infinity; this is outside Poincar\u00e9's theorem and needs the full "
             "Birkhoff\u2013Trjitzinsky theory";
    case AsyKind::EventuallyZero:
      return "the sequence is zero for every index from " + std::to_string(v.zero_from) + " on, so it has no growth rate";
  }
  return {};
}

std::optional<double> max_relative_error(const RecurrenceAsymptotics& r) {
  if (r.verification.empty()) return std::nullopt;
  std::optional<double> best;
  for (const VerificationRow& row : r.verification) {
    // Any comparison with NaN is false, so a NaN taken as the first value would block all later
    // ones; such rows are skipped.
    if (std::isnan(row.relative_error)) continue;
    if (!best || row.relative_error > *best) best = row.relative_error;
  }
  // Rows exist but none has a usable error. NaN keeps this case apart from the empty result for no
  // rows at all.
  if (!best) return std::numeric_limits<double>::quiet_NaN();
  return best;
}

AsymptoticReport to_asymptotic_report(const RecurrenceAsymptotics& r) {
  AsymptoticReport out;
  // Without a leading term the report still carries the hypotheses and the derivation, with an
  // empty term list.
  if (r.leading_term) out.terms.push_back(*r.leading_term);
  out.hypotheses = r.hypotheses;
  out.verification = r.verification;
  out.derivation = r.derivation;
  out.method = "poincare-perron";
  out.variable = r.n;
  out.rigor = AsymptoticRigor::NumericallyConsistent;
  return out;
}

// Takes coeffs[i] as p_i(n) in Σ p_i(n)·u(n+i) = 0 and terms as u(start), u(start+1) and so on. An
// exact stage finds χ, its roots and the verdict; only a single simple real dominant root leads on
// to ρ, α and the numeric stage. Cases outside that theory still return a result whose verdict
// explains them, while unusable input returns an error.
std::expected<RecurrenceAsymptotics, AsymptoticError> recurrence_asymptotics(const ExprPool& pool,
                                                                             std::span<const ExprId> coeffs, ExprId n,
                                                                             std::span<const BigRat> terms,
                                                                             std::int64_t start) {
  // Clears whatever an earlier call parked, so that a stop found there afterwards comes from this
  // run.
  pending_budget_error_slot().reset();
  if (coeffs.size() < 2) return std::unexpected(AsymptoticError(AsymptoticError::NTerms{}));
  std::vector<std::vector<BigRat>> p;
  for (ExprId c : coeffs) {
    auto f = expr_to_dense_rational_poly(pool, c, n);
    if (!f) return std::unexpected(asy_scale_error());
    const std::vector<BigRat> den = asy_trim(f->den);
    // A denominator that still contains n means the coefficient is not a polynomial. A constant
    // one is divided into the numerator, which keeps the coefficients exact.
    if (den.size() != 1) return std::unexpected(asy_scale_error());
    p.push_back(asy_trim(div_coeffs_by(f->num, den[0])));
  }
  while (p.size() > 2 && p.back().empty()) p.pop_back();
  // Zero polynomials at the top were dropped to lower the order, but two coefficients are always
  // kept, so the last can still be zero here. Past this line p[j] is nonzero, as the later code
  // assumes.
  if (p.back().empty()) return std::unexpected(AsymptoticError(AsymptoticError::NTerms{}));
  RecurrenceAsymptotics out;
  out.n = n;
  const std::size_t j = p.size() - 1;
  std::size_t d = 0;
  for (const auto& pi : p) d = std::max(d, poly_degree(pi));
  out.order = j;
  out.coefficient_degree = d;
  out.derivation.push_back(fmt::format("recurrence of order {} with coefficient polynomials of degree at most {}", j, d));
  std::vector<BigRat> chi(j + 1), chi1;
  // Each entry is the coefficient of n^d, with 0 for a p_i of lower degree. For (n+2)·u(n+1) -
  // (4n+2)·u(n) = 0 we have d = 1, χ = t - 4 and χ₁ = 2t - 2.
  for (std::size_t i = 0; i <= j; ++i) chi[i] = qpoly_coeff(RatUniPoly(p[i]), static_cast<std::int64_t>(d));
  // With constant coefficients there is no next lower power; chi1 stays empty and is read as zero,
  // which gives α = 0.
  if (d >= 1) {
    chi1.resize(j + 1);
    for (std::size_t i = 0; i <= j; ++i) chi1[i] = qpoly_coeff(RatUniPoly(p[i]), static_cast<std::int64_t>(d - 1));
  }
  out.char_poly = chi;
  out.char_poly_sub = chi1;
  out.derivation.push_back("characteristic polynomial \u03c7(t) = " + asy_poly_text(chi));

  // Integer zeros of the leading coefficient.
  const std::vector<BigRat>& lead = p[j];
  // An integer zero divides the lowest nonzero coefficient of the scaled polynomial, so trying its
  // divisors with both signs is exhaustive. For n^2 - n - 6 and start 0 the divisors 1, 2, 3, 6
  // yield only 3, as -2 lies before start.
  if (poly_degree(lead) >= 1) {
    const std::vector<BigInt> z = asy_integer_coeffs(lead);
    std::size_t low = 0;
    while (low < z.size() && z[low].is_zero()) ++low;
    std::vector<std::int64_t> found;
    // A zero constant coefficient means that n itself divides the polynomial. The divisor search
    // cannot produce 0, so it is added by hand.
    if (low > 0 && start <= 0) found.push_back(0);
    if (asy_in_cap(z[low])) {
      BigInt c0 = z[low];
      mpz_abs(c0.get(), c0.get());
      for (std::uint64_t dv : asy_divisors(mpz_get_ui(c0.get()))) {
        for (std::int64_t cand : {static_cast<std::int64_t>(dv), -static_cast<std::int64_t>(dv)}) {
          if (cand < start) continue;
          if (qpoly_eval(lead, BigRat::from_i64(cand)).sign() != 0) continue;
          if (std::find(found.begin(), found.end(), cand) == found.end()) found.push_back(cand);
        }
      }
    } else {
      // Without the divisor list the zeros found may not be all of them; finish_hypotheses then
      // records the point as assumed instead of checked.
      out.singular_indices_complete = false;
    }
    std::sort(found.begin(), found.end());
    out.singular_indices = found;
    if (!found.empty())
      out.derivation.push_back("the leading coefficient p_" + std::to_string(j) + "(n) vanishes at n \u2208 " +
                               asy_int_list(found) + "; Poincar\u00e9\u2013Perron is applied beyond the largest of them");
  }

  // Reads out when it is called, not when it is defined, so the verdict, the fit and
  // follows_dominant_root must have their final values by then.
  auto finish_hypotheses = [&]() {
    auto& h = out.hypotheses;
    h.push_back(hypothesis_checked("every coefficient of the recurrence is a polynomial in n with rational "
                                   "coefficients, so the characteristic polynomial is exact"));
    if (!out.singular_indices_complete) {
      h.push_back(hypothesis_assumed("the leading coefficient p_" + std::to_string(j) +
                                     "(n) was not proved free of integer zeros: its coefficients were too large to "
                                     "factor within the search cap"));
    } else if (!out.singular_indices.empty()) {
      h.push_back(hypothesis_checked("the leading coefficient p_" + std::to_string(j) +
                                     "(n) is non-zero for every integer n > " +
                                     std::to_string(out.singular_indices.back()) +
                                     "; its integer zeros were enumerated exactly and are " +
                                     asy_int_list(out.singular_indices)));
    } else {
      h.push_back(hypothesis_checked("the leading coefficient p_" + std::to_string(j) +
                                     "(n) is non-zero for every integer n \u2265 " + std::to_string(start) +
                                     "; its integer zeros were enumerated exactly and there are none"));
    }
    h.push_back(hypothesis_checked("the multiplicity of every characteristic root is exact \u2014 it is read off the "
                                   "squarefree decomposition of \u03c7 over \u211a, not from clustering numeric roots"));
    h.push_back(hypothesis_assumed("the roots of \u03c7 were located numerically, so the separation of their moduli "
                                   "\u2014 which is what decides whether Poincar\u00e9\u2013Perron applies \u2014 is "
                                   "judged against a relative tolerance of 1e-6 rather than proved"));
    h.push_back(hypothesis_checked(out.verdict.kind == AsyKind::SingleDominantRoot
                                       ? std::string("the growth rate \u03c1 and the polynomial exponent \u03b1 are "
                                                     "derived from the recurrence by Poincar\u00e9\u2013Perron; neither "
                                                     "of them was fitted")
                                       : asymptotics_verdict_reason(out.verdict)));
    // There are three states: unset means the question was not examined, true that the samples
    // settled and false that they did not.
    if (!out.follows_dominant_root) {
      h.push_back(hypothesis_assumed(
          "the sequence's component along the dominant characteristic root is non-zero; Poincar\u00e9's conclusion is "
          "only that u(n+1)/u(n) tends to *some* root, and this was not checked \u2014 no terms were supplied, or the "
          "verdict left no dominant root to check against"));
    } else if (*out.follows_dominant_root) {
      h.push_back(hypothesis_checked("the sequence's component along the dominant characteristic root is non-zero: "
                                     "u(N)/(\u03c1^N\u00b7N^\u03b1) was computed from the exact terms and settles"));
    } else {
      h.push_back(hypothesis_checked("the sequence's component along the dominant characteristic root is zero \u2014 "
                                     "it grows more slowly than the recurrence's generic solution, so \u03c1 is not its "
                                     "growth rate"));
    }
    if (!out.fit) {
      h.push_back(hypothesis_checked("no numerically fitted connection constant is part of this result"));
    } else if (!out.fit->converged) {
      h.push_back(hypothesis_checked("no connection constant is claimed: the two extrapolations disagree by " +
                                     asy_exp(out.fit->drift, 3) + " relative, so the fit has not converged"));
    } else {
      h.push_back(hypothesis_assumed(
          "the connection constant was fitted numerically from the exact terms, not derived; extrapolating again from "
          "a smaller triple of indices moved it by " +
          asy_exp(out.fit->drift, 3) + " relative, within the 1e-3 required"));
    }
  };
  // Clears the numeric results before the hypotheses are written, because these are worded from
  // the fields. The eventually-zero path needs this most, as it arrives with growth rate and
  // exponent already set.
  auto finish_without_fit = [&]() {
    out.growth_rate.reset();
    out.polynomial_exponent.reset();
    out.growth_rate_exact.reset();
    out.polynomial_exponent_exact.reset();
    out.fit.reset();
    out.leading_term.reset();
    out.follows_dominant_root.reset();
    out.verification.clear();
    finish_hypotheses();
    return out;
  };

  // The leading polynomial has a lower degree than some other coefficient. For u(n+1) - (n+1)·u(n)
  // = 0, solved by n!, χ is the constant -1 although the order is 1.
  if (chi[j].sign() == 0) {
    const std::size_t chi_deg = poly_degree(asy_trim(chi));
    out.verdict.kind = AsyKind::DegenerateLeadingCoefficient;
    out.verdict.chi_degree = chi_deg;
    out.verdict.order = j;
    // The roots are extra information on this path, so a failure to find them leaves the list
    // empty and is no error.
    if (auto roots = asy_char_roots(chi)) out.roots = std::move(*roots);
    out.derivation.push_back(fmt::format("deg p_{} = {} < {}, so deg \u03c7 = {} < {}", j, poly_degree(lead), d, chi_deg, j));
    return finish_without_fit();
  }
  auto roots = asy_char_roots(chi);
  // Written as a negated comparison so that a NaN modulus is refused along with zero; with a
  // modulus of 0 there is no growth rate to take a logarithm of.
  if (!roots || roots->empty() || !((*roots)[0].modulus > 0)) return std::unexpected(asy_scale_error());
  out.roots = std::move(*roots);
  {
    std::string list;
    for (const CharRoot& r : out.roots) list += (list.empty() ? "" : ", ") + asy_root_text(r);
    out.derivation.push_back("roots of \u03c7, modulus-descending: " + list);
  }
  const CharRoot& top = out.roots[0];
  const double big_m = top.modulus;
  // The top root counts itself, so 1 means it is alone. Each distinct root counts once whatever
  // its multiplicity, and roots such as 1 and -1 give 2.
  const std::uint64_t dominant = static_cast<std::uint64_t>(std::count_if(
      out.roots.begin(), out.roots.end(),
      [&](const CharRoot& r) { return std::fabs(r.modulus - big_m) <= kAsyModulusTolerance * big_m; }));
  // Equal moduli are tested before multiplicity, so a repeated root that shares its modulus with
  // another is reported as the former.
  if (dominant > 1) {
    out.verdict.kind = AsyKind::EqualModulusRoots;
    out.verdict.modulus = big_m;
    out.verdict.count = dominant;
  } else if (top.multiplicity > 1) {
    out.verdict.kind = AsyKind::RepeatedDominantRoot;
    out.verdict.multiplicity = top.multiplicity;
  } else if (std::fabs(top.im) > kAsyModulusTolerance * big_m) {
    // χ has real coefficients, so a root that is not real comes with its conjugate of the same
    // modulus; hence the fixed count of 2.
    out.verdict.kind = AsyKind::EqualModulusRoots;
    out.verdict.modulus = big_m;
    out.verdict.count = 2;
  }
  if (out.verdict.kind != AsyKind::SingleDominantRoot) {
    out.derivation.push_back(asymptotics_verdict_reason(out.verdict));
    return finish_without_fit();
  }
  const double rho = top.re;
  const std::optional<BigRat> rho_exact = asy_exact_root(chi, rho);
  std::optional<BigRat> alpha_exact;
  double alpha = 0;
  if (rho_exact) {
    // Solves ρ·χ'(ρ)·α + χ₁(ρ) = 0 for α. With χ = t - 4 and χ₁ = 2t - 2 the root is 4, the
    // denominator 4 and χ₁(4) = 6, so α = -3/2.
    const BigRat den = *rho_exact * asy_eval(asy_derivative(chi), *rho_exact);
    if (den.sign() != 0) {
      BigRat a = chi1.empty() ? BigRat() : asy_eval(chi1, *rho_exact);
      mpq_div(a.get(), a.get(), den.get());
      mpq_neg(a.get(), a.get());
      alpha = mpq_get_d(a.get());
      alpha_exact = std::move(a);
    }
  }
  // Reached when ρ has no exact value, as for t^2 - t - 1; the same formula is then evaluated in
  // doubles, and a zero or non-finite denominator is refused.
  if (!alpha_exact) {
    const double den = rho * asy_eval_f(asy_derivative(chi), rho);
    if (den == 0 || !std::isfinite(den)) return std::unexpected(asy_scale_error());
    alpha = -(chi1.empty() ? 0.0 : asy_eval_f(chi1, rho)) / den;
    if (!std::isfinite(alpha)) return std::unexpected(asy_scale_error());
  }
  if (alpha == 0) alpha = 0.0;  // no negative zero in the texts
  out.derivation.push_back(rho_exact ? "dominant root \u03c1 = " + rational_text(*rho_exact) + " (exact), simple"
                                     : "dominant root \u03c1 \u2248 " + asy_fixed(rho, 15) + " , simple");
  out.derivation.push_back(alpha_exact ? "polynomial exponent \u03b1 = \u2212\u03c7\u2081(\u03c1)/(\u03c1\u00b7\u03c7'(\u03c1)) = " +
                                             rational_text(*alpha_exact) + " (exact)"
                                       : "polynomial exponent \u03b1 = \u2212\u03c7\u2081(\u03c1)/(\u03c1\u00b7\u03c7'(\u03c1)) \u2248 " +
                                             asy_fixed(alpha, 15));
  // These values belong to the recurrence and stay set even if no constant can be fitted below;
  // only finish_without_fit takes them back.
  out.growth_rate = rho;
  out.polynomial_exponent = alpha;
  out.growth_rate_exact = rho_exact;
  out.polynomial_exponent_exact = alpha_exact;
  // The numeric stage.
  const std::int64_t n0 = std::max<std::int64_t>(start, 0);
  const std::int64_t n_last = n0 + 1024;
  // Some offsets occur in two tables; the list is only searched for membership, so repeats do no
  // harm.
  std::vector<std::int64_t> wanted;
  for (auto offs : {std::span<const std::int64_t>(kAsyFitOffsets), std::span<const std::int64_t>(kAsyRefitOffsets),
                    std::span<const std::int64_t>(kAsyGateOffsets)})
    for (std::int64_t o : offs) wanted.push_back(n0 + o);
  bool stopped = false;
  auto run = asy_run(p, terms, start, n_last, wanted, stopped);
  // The returned error only ends the call; the budget stop itself has been parked by asy_run.
  if (stopped) return std::unexpected(asy_scale_error());
  // Tested before the fit, because a sequence that ends in zeros has no logarithms to sample and
  // its growth verdict must be replaced.
  if (auto zero_from = asy_zero_tail(run, j)) {
    out.verdict.kind = AsyKind::EventuallyZero;
    out.verdict.zero_from = *zero_from;
    out.derivation.push_back(asymptotics_verdict_reason(out.verdict));
    return finish_without_fit();
  }
  if (!run) {
    out.derivation.push_back(fmt::format(
        "no connection constant: {} initial terms were supplied and {} are needed to run the recurrence forward",
        terms.size(), j));
  } else if (static_cast<__int128>(run->start) + run->length <= n_last) {
    // The next index is start + length, so the last one reached is one less. Here, as with too few
    // initial terms, follows_dominant_root stays unset.
    out.derivation.push_back(fmt::format(
        "no connection constant: the recurrence could only be run forward to n = {}, short of the n = {} the fit needs "
        "\u2014 the leading coefficient vanishes at an integer in range, or the terms outgrew the size cap",
        static_cast<std::int64_t>(static_cast<__int128>(run->start) + run->length - 1), n_last));
  } else {
    out.fit = asy_fit(*run, n0, rho, rho_exact, alpha, out.derivation);
    if (!out.fit) {
      out.derivation.push_back("the sequence does not follow the dominant characteristic root: u(N)/(\u03c1^N\u00b7N^\u03b1) "
                               "does not settle, so its dominant component is zero and no connection constant is "
                               "claimed");
      // The samples were available but gave no fit. The rate and exponent remain as facts about
      // the recurrence, and this flag says that they do not describe the given sequence.
      out.follows_dominant_root = false;
    } else {
      out.follows_dominant_root = true;
      // An unconverged fit still counts as following the root, but it yields neither verification
      // rows nor a leading term.
      if (out.fit->converged) {
        if (auto rows = asy_gate(*run, n0, rho, rho_exact, alpha, out.fit->connection_constant)) {
          out.verification = std::move(*rows);
          out.leading_term =
              asy_leading_term(pool, rho_exact, alpha_exact, n, out.fit->connection_constant, rho, alpha);
          out.derivation.push_back("u(n) ~ C\u00b7\u03c1\u207f\u00b7n^\u03b1 with the derived \u03c1, \u03b1 and the fitted C = " +
                                   plain_f64(out.fit->connection_constant));
        } else {
          out.derivation.push_back("the fitted constant did not survive the numeric gate, so no leading term is emitted");
        }
      }
    }
  }
  finish_hypotheses();
  return out;
}

}  // namespace talvoro
