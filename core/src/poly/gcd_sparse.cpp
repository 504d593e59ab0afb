#include "poly/gcd_sparse.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "kernel/error.hpp"

namespace talvoro {

static_assert(StructuredError<SparseGcdError>);

std::string SparseGcdError::message() const {
  if (std::holds_alternative<IncompatibleVariables>(v_)) return "polynomials have incompatible variable lists";
  if (const auto* e = std::get_if<SparseInterpError>(&v_)) return "interpolation step failed: " + e->message();
  return "CRT lifting failed: " + std::get<ModularError>(v_).message();
}

std::string_view SparseGcdError::code() const noexcept {
  if (std::holds_alternative<IncompatibleVariables>(v_)) return "E-INTERP-010";
  if (std::holds_alternative<SparseInterpError>(v_)) return "E-INTERP-011";
  return "E-INTERP-012";
}

std::optional<std::string_view> SparseGcdError::remediation() const noexcept {
  if (std::holds_alternative<IncompatibleVariables>(v_))
    return "ensure both polynomials share the same variable list in the same order";
  if (std::holds_alternative<SparseInterpError>(v_)) return "retry with a larger term_bound, degree_bound, or a different seed";
  return "provide more primes or use a larger prime product threshold";
}

FpPoly fp_sparse_eval(const MultiPolyFp& poly, std::span<const std::uint64_t> point) {
  const std::uint64_t p = poly.modulus;
  std::size_t d = 0;
  for (const auto& [e, c] : poly.terms) d = std::max<std::size_t>(d, e.empty() ? 0 : e[0]);
  FpPoly out(poly.terms.empty() ? 1 : d + 1, 0);
  for (const auto& [e, c] : poly.terms) {
    std::uint64_t t = c % p;
    for (std::size_t j = 1; j < e.size(); ++j) {
      if (e[j] == 0) continue;
      const std::uint64_t v = j - 1 < point.size() ? point[j - 1] : 0;
      t = fp_mul(t, fp_pow(v % p, e[j], p), p);
    }
    const std::size_t k = e.empty() ? 0 : e[0];
    out[k] = fp_add(out[k], t, p);
  }
  return fp_poly_trim(std::move(out));
}

InterpOracle gcd_image_coefficient(const MultiPolyFp& f_p, const MultiPolyFp& g_p, std::uint64_t p, std::size_t k) {
  return [&f_p, &g_p, p, k](std::span<const std::uint64_t> point) -> std::uint64_t {
    const FpPoly h = fp_poly_gcd(fp_sparse_eval(f_p, point), fp_sparse_eval(g_p, point), p);
    return k < h.size() ? h[k] : 0;
  };
}

namespace {

constexpr std::uint64_t kFlintDegree = 1'048'576;
constexpr int kExtraPrimes = 4;
// Primes whose interpolation may fail before the failure is reported.
constexpr int kImageAttempts = 6;
// The first prime tried is at least this large. The oracle's univariate gcd at a point is wrong
// when the two evaluated inputs happen to share another root there, which happens with
// probability about deg²/p: with primes near 2T or D, as small as the interpolation allows,
// most interpolations of dense-ish inputs fail. Above 2^30 such points are rare and the
// verification of the interpolation catches them; fewer primes are needed for the bound, too.
constexpr std::uint64_t kMinPrime = std::uint64_t{1} << 30;

using TermMap = std::map<ExpVec, BigInt>;

TermMap to_map(const MultiPolyTerms& t) {
  TermMap out;
  for (const auto& [e, c] : t) out.emplace_hint(out.end(), e, c.to_bigint());
  return out;
}

MultiPoly normalized(MultiPoly p) {
  p = MultiPoly::primitive_part(p);
  if (!p.terms.empty() && p.terms.rbegin()->second.sign() < 0) p = MultiPoly::neg(std::move(p));
  return p;
}

// The coefficients of p as a polynomial in its first variable: x1-exponent → polynomial in
// x2 … xn (the first entry of every vector set to 0).
std::map<std::uint32_t, MultiPoly> x1_coefficients(const MultiPoly& p) {
  std::map<std::uint32_t, MultiPoly> out;
  for (const auto& [e, c] : p.terms) {
    const std::uint32_t k = e.empty() ? 0 : e[0];
    ExpVec rest = e;
    if (!rest.empty()) rest[0] = 0;
    trim_exponents(rest);
    auto [it, inserted] = out.try_emplace(k, MultiPoly{p.vars, {}});
    it->second.terms.emplace(std::move(rest), c);
  }
  return out;
}

// The gcd of p's coefficients in x1 (a polynomial in x2 … xn, primitive over Z, positive at
// its greatest monomial); absent when FLINT fails.
std::optional<MultiPoly> x1_content(const MultiPoly& p) {
  std::optional<MultiPoly> g;
  for (auto& [k, c] : x1_coefficients(p)) {
    if (!g) {
      g = normalized(c);
    } else {
      g = MultiPoly::gcd(*g, c);
      if (!g) return std::nullopt;
      *g = normalized(std::move(*g));
    }
    if (g->terms.size() == 1 && g->terms.begin()->first.empty()) break;  // the constant 1
  }
  return g;
}

MultiPoly x1_leading_coefficient(const MultiPoly& p) { return std::prev(x1_coefficients(p).end())->second; }

BigInt abs_sum(const MultiPolyTerms& t) {
  BigInt s;
  for (const auto& [e, c] : t) {
    const CoeffView v(c);
    if (c.sign() >= 0) mpz_add(s.get(), s.get(), v.get());
    else mpz_sub(s.get(), s.get(), v.get());
  }
  return s;
}

// The value of a polynomial in x2 … xn over F_p at a point of x2 … xn.
std::uint64_t eval_fp(const MultiPolyFp& poly, std::span<const std::uint64_t> point) {
  const FpPoly v = fp_sparse_eval(poly, point);
  return v[0];  // poly has no x1
}

struct Image {
  MultiPolyFp poly;
  std::uint64_t prime;
};

// The sparse modular algorithm proper, on inputs primitive in x1 (no common factor in
// x2 … xn). The candidate is lifted from the images, made primitive in x1 and checked by
// division; nothing when no candidate divides both within the extra primes.
class ModularGcd {
 public:
  ModularGcd(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound, std::uint32_t degree_bound,
             std::uint64_t seed)
      : f_(f), g_(g), seed_(seed), fmap_(to_map(f.terms)), gmap_(to_map(g.terms)) {
    const std::size_t n = f.vars.size();
    // γ = gcd(lc_x1(f), lc_x1(g)): the leading coefficient of the gcd divides it, so γ times
    // the monic gcd at a point is the value of a polynomial with integer coefficients.
    const MultiPoly lf = x1_leading_coefficient(f), lg = x1_leading_coefficient(g);
    // (FLINT's gcd keeps the gcd of the integer contents: lc(gcd) divides γ over the integers.)
    auto gamma = MultiPoly::gcd(lf, lg);
    gamma_ = gamma ? std::move(*gamma) : MultiPoly::constant(f.vars, 1);
    gamma_map_ = to_map(gamma_.terms);
    lf_map_ = to_map(lf.terms);
    lg_map_ = to_map(lg.terms);
    // The scaled gcd has at most |γ| times the terms and deg γ more degree in each variable.
    std::uint64_t extra_degree = 0;
    for (const auto& [e, c] : gamma_.terms)
      for (std::size_t i = 1; i < e.size(); ++i) extra_degree = std::max<std::uint64_t>(extra_degree, e[i]);
    const unsigned __int128 t = static_cast<unsigned __int128>(term_bound) * std::max<std::size_t>(gamma_.terms.size(), 1);
    term_bound_ = t > 0x3FFFFFFFFFFFFFFFull ? 0x3FFFFFFFFFFFFFFFull : static_cast<std::uint64_t>(t);
    const std::uint64_t d = std::uint64_t{degree_bound} + extra_degree;
    degree_bound_ = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
    BigInt bf = mignotte_bound_of_terms(fmap_), bg = mignotte_bound_of_terms(gmap_);
    bound_ = compare(bf, bg) >= 0 ? bf : bg;
    mpz_mul_2exp(bound_.get(), bound_.get(), 1);
    mpz_mul(bound_.get(), bound_.get(), abs_sum(gamma_.terms).get());
    mpz_mul(content_product_.get(), MultiPoly::integer_content(f).get(), MultiPoly::integer_content(g).get());
    tail_vars_.assign(f.vars.begin() + (n > 0 ? 1 : 0), f.vars.end());
  }

  std::expected<std::optional<MultiPoly>, SparseGcdError> run() {
    std::uint64_t candidate = std::max<std::uint64_t>(2 * term_bound_ + 2, std::uint64_t{degree_bound_} + 2);
    candidate = std::max(candidate, kMinPrime);
    BigInt modulus(1L);
    std::int64_t best_degree = -2;  // the x1-degree of the kept images
    int extra = -1;                 // primes added after the first lift
    int failed_images = 0;          // primes whose interpolation failed
    for (; candidate != 0; ++candidate) {
      if (!interp_checkpoint()) return std::unexpected(SparseGcdError(SparseInterpError::roots_not_found()));
      const std::uint64_t p = candidate;
      if (p < 1'000'004) {
        if (!is_prime_u64(p) || std::find(taken_.begin(), taken_.end(), p) != taken_.end()) continue;
        if (!content_product_.is_zero() && mpz_divisible_ui_p(content_product_.get(), p)) continue;
      }
      auto fp = reduce_terms_mod_p(f_.vars, fmap_, p);
      auto gp = reduce_terms_mod_p(f_.vars, gmap_, p);
      if (!fp || !gp || fp->terms.empty() || gp->terms.empty()) continue;
      taken_.push_back(p);
      // A prime that kills a leading coefficient in x1 (or γ) cannot give an image of the gcd.
      auto lfp = reduce_terms_mod_p(f_.vars, lf_map_, p);
      auto lgp = reduce_terms_mod_p(f_.vars, lg_map_, p);
      auto gammap = reduce_terms_mod_p(f_.vars, gamma_map_, p);
      if (lfp->terms.empty() || lgp->terms.empty() || gammap->terms.empty()) continue;

      auto image = image_mod(*fp, *gp, *gammap, p);
      if (!image) {
        // A failed interpolation at one prime (its random points collided, or met points
        // where the oracle's univariate gcd is too large) says nothing about the next prime:
        // new points are tried there, a bounded number of times. A budget stop ends at once.
        if (pending_budget_error_slot() || ++failed_images >= kImageAttempts) return std::unexpected(image.error());
        continue;
      }
      const std::int64_t degree = image->second;
      // Images of larger degree in x1 come from unlucky primes; a smaller degree shows that
      // every image kept so far was unlucky.
      if (best_degree != -2 && degree > best_degree) continue;
      if (degree < best_degree || best_degree == -2) {
        images_.clear();
        modulus = BigInt(1L);
        best_degree = degree;
        extra = -1;
      }
      images_.push_back({std::move(image->first), p});
      mpz_mul_ui(modulus.get(), modulus.get(), p);
      if (compare(modulus, bound_) <= 0) continue;

      auto lifted = lift();
      if (!lifted) return std::unexpected(SparseGcdError(lifted.error()));
      if (*lifted) return lifted;
      if (++extra >= kExtraPrimes) return std::optional<MultiPoly>{};
    }
    return std::optional<MultiPoly>{};
  }

 private:
  // The image modulo p (γ times the gcd made monic in x1) and its degree in x1.
  std::expected<std::pair<MultiPolyFp, std::int64_t>, SparseGcdError> image_mod(const MultiPolyFp& fp,
                                                                                const MultiPolyFp& gp,
                                                                                const MultiPolyFp& gammap,
                                                                                std::uint64_t p) {
    const std::size_t n = f_.vars.size();
    std::uint64_t s = (p * 0x9E3779B97F4A7C15ull) ^ (p + seed_);
    if (s == 0) s = 0xDEADBEEFCAFEBABEull;
    // The degree in x1 at two random points: a point where the leading coefficients vanish
    // shows a smaller degree, never a larger one.
    std::int64_t degree = -1;
    for (int probe = 0; probe < 2; ++probe) {
      const std::vector<std::uint64_t> point = random_nonzero_residues(s, n > 0 ? n - 1 : 0, p);
      degree = std::max(degree, fp_poly_degree(fp_poly_gcd(fp_sparse_eval(fp, point), fp_sparse_eval(gp, point), p)));
    }
    MultiPolyFp image;
    image.vars = f_.vars;
    image.modulus = p;
    if (n <= 1) {
      const FpPoly h = fp_poly_gcd(fp_sparse_eval(fp, {}), fp_sparse_eval(gp, {}), p);
      const std::uint64_t gamma = eval_fp(gammap, {});
      for (std::size_t i = 0; i < h.size(); ++i) {
        const std::uint64_t c = fp_mul(h[i], gamma, p);
        if (c == 0) continue;
        ExpVec e;
        if (i > 0) e.push_back(static_cast<std::uint32_t>(i));
        image.terms.emplace(std::move(e), c);
      }
      return std::pair{std::move(image), fp_poly_degree(h)};
    }
    for (std::int64_t i = 0; i <= std::max<std::int64_t>(degree, 0); ++i) {
      const InterpOracle monic = gcd_image_coefficient(fp, gp, p, static_cast<std::size_t>(i));
      const InterpOracle scaled = [&](std::span<const std::uint64_t> point) {
        return fp_mul(monic(point), eval_fp(gammap, point), p);
      };
      auto coeff = zippel_interpolate(scaled, tail_vars_, term_bound_, degree_bound_, p, p + seed_ + 1 + static_cast<std::uint64_t>(i));
      if (!coeff) return std::unexpected(SparseGcdError(coeff.error()));
      for (const auto& [e, c] : coeff->terms) {
        ExpVec key;
        key.push_back(static_cast<std::uint32_t>(i));
        for (std::uint32_t x : e) key.push_back(x);
        trim_exponents(key);
        image.terms.emplace(std::move(key), c);
      }
    }
    return std::pair{std::move(image), degree};
  }

  // The candidate from the images kept, or nothing when it does not divide both inputs.
  std::expected<std::optional<MultiPoly>, ModularError> lift() {
    std::vector<ModularImage> images;
    for (const Image& im : images_) images.push_back({im.poly, im.prime});
    auto lifted = lift_crt(images);
    if (!lifted) return std::unexpected(lifted.error());
    MultiPoly h{f_.vars, MultiPolyTerms(lifted->terms.begin(), lifted->terms.end())};
    if (h.is_zero()) return std::optional<MultiPoly>{};
    // Remove γ/lc(gcd): the content of h in x1.
    if (f_.vars.size() > 1) {
      auto c = x1_content(h);
      if (!c) return std::optional<MultiPoly>{};
      if (!(c->terms.size() == 1 && c->terms.begin()->first.empty())) {
        auto q = MultiPoly::divides(h, *c);
        if (!q) return std::optional<MultiPoly>{};
        h = std::move(*q);
      }
    }
    h = normalized(std::move(h));
    if (!MultiPoly::divides(f_, h) || !MultiPoly::divides(g_, h)) return std::optional<MultiPoly>{};
    return std::optional<MultiPoly>{std::move(h)};
  }

  const MultiPoly& f_;
  const MultiPoly& g_;
  std::uint64_t seed_;
  TermMap fmap_, gmap_, gamma_map_, lf_map_, lg_map_;
  MultiPoly gamma_;
  std::uint64_t term_bound_ = 0;
  std::uint32_t degree_bound_ = 0;
  BigInt bound_;
  BigInt content_product_;
  IdList tail_vars_;
  std::vector<std::uint64_t> taken_;
  std::vector<Image> images_;
};

}  // namespace

std::expected<MultiPoly, SparseGcdError> sparse_gcd(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound,
                                                    std::uint32_t degree_bound, std::uint64_t seed) {
  pending_budget_error_slot().reset();
  if (!MultiPoly::same_vars(f, g)) return std::unexpected(SparseGcdError(SparseGcdError::IncompatibleVariables{}));
  if (f.is_zero()) return g;
  if (g.is_zero()) return f;

  auto flint_answer = [&]() -> std::optional<MultiPoly> {
    auto h = MultiPoly::gcd(f, g);
    if (!h) return std::nullopt;
    return normalized(std::move(*h));
  };
  const std::uint64_t df = MultiPoly::total_degree(f), dg = MultiPoly::total_degree(g);
  if (df > kFlintDegree || dg > kFlintDegree) {
    if (auto h = flint_answer()) return std::move(*h);
  }

  // gcd(f, g) = gcd(cont f, cont g) · gcd(pp f, pp g), contents taken in Z[x2 … xn].
  MultiPoly common = MultiPoly::constant(f.vars, 1);
  const MultiPoly* pf = &f;
  const MultiPoly* pg = &g;
  MultiPoly ppf, ppg;
  if (f.vars.size() > 1) {
    auto cf = x1_content(f), cg = x1_content(g);
    auto cfg = cf && cg ? MultiPoly::gcd(*cf, *cg) : std::nullopt;
    auto qf = cf ? MultiPoly::divides(f, *cf) : std::nullopt;
    auto qg = cg ? MultiPoly::divides(g, *cg) : std::nullopt;
    if (!cfg || !qf || !qg) {
      if (auto h = flint_answer()) return std::move(*h);
      return std::unexpected(SparseGcdError(ModularError::reconstruction_failed()));
    }
    common = normalized(std::move(*cfg));
    ppf = std::move(*qf);
    ppg = std::move(*qg);
    pf = &ppf;
    pg = &ppg;
  }

  ModularGcd engine(*pf, *pg, term_bound, degree_bound, seed);
  auto r = engine.run();
  if (!r) return std::unexpected(r.error());
  if (*r) {
    auto product = MultiPoly::mul(common, **r);
    if (product) return normalized(std::move(*product));
  }
  // No candidate divided both inputs: FLINT's gcd is the answer.
  if (auto h = flint_answer()) return std::move(*h);
  return std::unexpected(SparseGcdError(ModularError::reconstruction_failed()));
}

}  // namespace talvoro
