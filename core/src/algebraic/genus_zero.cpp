// The coordinate vectors and conjugate places of Trager's criterion.
//
// Over a linear factor x − a the two places are (a, ±s·sqrt(d)) with P(a) = d·s², and the
// residue A0 ± B0·s·sqrt(d) has the coordinates A0 (at 1) and ±B0·s (at sqrt(d)). Over a
// quadratic factor m the place lies over a root α = s − h of m, s² = D, with β² = R(α) for
// R = P mod m; in the tower's primitive element θ the residue ρ0(α) + ρ1(α)·β is a polynomial
// in θ whose coefficients are the coordinates, and the automorphisms (or the closure's four
// sign choices) give its conjugates.
#include "algebraic/genus_zero.hpp"

#include <algorithm>

#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>

#include "algebraic/alg_tower.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"
#include "risch/algebraic_generator.hpp"

namespace talvoro {

namespace {

// An owned FLINT factorisation.
class GzFactorList {
 public:
  GzFactorList() {
    flint_thread_guard();
    fmpz_factor_init(f_);
  }
  ~GzFactorList() { fmpz_factor_clear(f_); }
  // The FLINT struct owns heap arrays that the destructor clears, so a copy would clear the same
  // arrays twice.
  GzFactorList(const GzFactorList&) = delete;
  GzFactorList& operator=(const GzFactorList&) = delete;
  fmpz_factor_struct* get() noexcept { return f_; }

 private:
  fmpz_factor_t f_;
};

// A trimmed polynomial may be shorter than the index asked for, and the zero polynomial may hold
// no coefficients, so a missing one reads as 0.
BigRat gz_coeff(const RatUniPoly& p, std::size_t i) { return i < p.size() ? p[i] : BigRat(); }

// r(t + c) for r of degree at most 1.
RatUniPoly gz_shift_linear(const RatUniPoly& r, const BigRat& c) {
  // r0 + r1·(t + c) regrouped by powers of t; 2 + 3t with c = −1 gives −1 + 3t. Coefficients above
  // r1 are ignored, so a higher degree would be cut silently.
  const BigRat r0 = gz_coeff(r, 0), r1 = gz_coeff(r, 1);
  return qpoly_trim(RatUniPoly({r0 + r1 * c, r1}));
}

// (r0 + r1·S) mod q.
RatUniPoly gz_eval_linear_mod(const RatUniPoly& r, const RatUniPoly& S, const RatUniPoly& q) {
  return qpoly_trim(poly_rem(qpoly_add(RatUniPoly::constant(gz_coeff(r, 0)), qpoly_scale(S, gz_coeff(r, 1))), q));
}

RatUniPoly gz_mul_mod(const RatUniPoly& a, const RatUniPoly& b, const RatUniPoly& q) {
  return qpoly_trim(poly_rem(qpoly_mul(a, b), q));
}

RatUniPoly gz_add_constant(const RatUniPoly& a, const BigRat& c) { return qpoly_add(a, RatUniPoly::constant(c)); }

// Coordinates past the end of p stay zero and those at dim or beyond are dropped; a residue
// already reduced modulo a polynomial of degree dim loses nothing.
ResidueVector gz_padded(const RatUniPoly& p, std::uint64_t dim) {
  ResidueVector v(dim);
  for (std::size_t i = 0; i < p.size() && i < dim; ++i) v[i] = p[i];
  return v;
}

// A rational residue lies on the basis element 1, which is coordinate 0 in both constructions.
// in.dim must be set before the call, because it fixes the vector length.
void gz_embed_rational_places(TragerInput& in, const std::vector<PlaceResidue>& places) {
  for (const PlaceResidue& p : places) {
    ResidueVector v(in.dim);
    v[0] = p.residue;
    in.rational_vectors.push_back(std::move(v));
  }
}

ConjugatePlace gz_place(RatUniPoly modulus, RatUniPoly x, RatUniPoly y) {
  return ConjugatePlace{std::move(modulus), std::move(x), std::move(y), BigInt(), false};
}

TragerVerdict gz_verdict(const RatUniPoly& P, const std::vector<PlaceResidue>& places, const std::optional<TragerInput>& in) {
  if (!in) return kTragerOutOfScope;
  return trager_log_part(2, P, places, in->rational_vectors, in->places, in->place_vectors, in->dim);
}

}  // namespace

// The product numerator·denominator differs from v by the square of the denominator, so both have
// the same squarefree part. For 8/3 it is 24 = 2³·3, giving 6, and (8/3)/6 = (2/3)². The sign is
// kept, so −12 gives −3, and 0 gives 0.
BigInt squarefree_kernel(const BigRat& v) {
  BigInt n;
  mpz_mul(n.get(), mpq_numref(v.get()), mpq_denref(v.get()));
  if (n.sign() == 0) return n;
  const int sign = n.sign();
  FlintInt fn = integer_to_fmpz(n);
  fmpz_abs(fn.get(), fn.get());
  GzFactorList fac;
  fmpz_factor(fac.get(), fn.get());
  BigInt k(1);
  // Only primes of odd exponent survive, each taken once; even powers are squares.
  for (slong i = 0; i < fac.get()->num; ++i)
    if (fac.get()->exp[i] % 2 == 1) mpz_mul(k.get(), k.get(), fmpz_to_integer(fac.get()->p + i).get());
  if (sign < 0) mpz_neg(k.get(), k.get());
  return k;
}

// Works in two passes: the first finds each root and the distinct kernels, which fix the
// dimension; the second writes vectors of that length. One unsuitable family rejects the whole
// input.
std::optional<TragerInput> trager_input_degree_one(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                                   const std::vector<AlgebraicPlaceFamily>& families) {
  struct Root {
    BigRat a, v;
    BigInt d;
  };
  std::vector<Root> roots;
  std::vector<BigInt> kernels;
  for (const AlgebraicPlaceFamily& fam : families) {
    const RatUniPoly m = qpoly_trim(fam.min_poly);
    if (fam.degree != 1 || qpoly_degree(m) != 1) return std::nullopt;
    BigRat a;
    mpq_div(a.get(), m[0].get(), m[1].get());
    mpq_neg(a.get(), a.get());
    const BigRat v = qpoly_eval(P.span(), a);
    // At a root of P the two places coincide, and d would be 0, the divisor of the second pass.
    if (v.sign() == 0) return std::nullopt;
    BigInt d = squarefree_kernel(v);
    // Families with the same kernel share one coordinate; the position in this list, plus one, is
    // that coordinate.
    if (std::find(kernels.begin(), kernels.end(), d) == kernels.end()) kernels.push_back(d);
    roots.push_back(Root{a, v, std::move(d)});
  }
  TragerInput in;
  in.dim = 1 + kernels.size();
  gz_embed_rational_places(in, rational_places);
  for (std::size_t f = 0; f < families.size(); ++f) {
    const Root& r = roots[f];
    BigRat w;
    // d carries the sign of P(a), so the quotient is a positive square: P(a) = 12 has d = 3, w = 4
    // and s = 2.
    mpq_div(w.get(), r.v.get(), BigRat(r.d).get());
    if (w.sign() < 0) return std::nullopt;
    auto s = rational_sqrt_exact(w);
    if (!s) return std::nullopt;
    const BigRat A0 = gz_coeff(qpoly_trim(families[f].residue_rational_part), 0);
    const BigRat B0 = gz_coeff(qpoly_trim(families[f].residue_y_part), 0);
    const std::size_t j = static_cast<std::size_t>(std::find(kernels.begin(), kernels.end(), r.d) - kernels.begin());
    BigRat negd;
    mpq_set_z(negd.get(), r.d.get());
    mpq_neg(negd.get(), negd.get());
    // The place is written over t² − d with y = ±s·t. With a value 12, A0 = 1 and B0 = 1/2, the
    // vectors hold 1 and ±1, meaning the residues 1 ± sqrt(3).
    for (int sign : {+1, -1}) {
      const BigRat ss = sign > 0 ? *s : BigRat::from_i64(-1) * *s;
      in.places.push_back(gz_place(RatUniPoly({negd, BigRat(), BigRat::from_i64(1)}), RatUniPoly::constant(r.a),
                                   RatUniPoly({BigRat(), ss})));
      ResidueVector vec(in.dim);
      vec[0] = A0;
      vec[j + 1] = B0 * ss;
      in.place_vectors.push_back(std::move(vec));
    }
  }
  return in;
}

std::optional<TragerInput> trager_input_degree_two(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                                   const std::vector<AlgebraicPlaceFamily>& families) {
  if (families.size() != 1 || families[0].degree != 2) return std::nullopt;
  const AlgebraicPlaceFamily& fam = families[0];
  const RatUniPoly m = qpoly_trim(fam.min_poly);
  if (qpoly_degree(m) != 2) return std::nullopt;
  // Completes the square: m divided by its leading coefficient is (x + h)² − D. For 2x² + 4x − 2,
  // h = 1, q0 = −1 and D = 2, so the roots are −1 ± sqrt(2).
  BigRat h, q0;
  mpq_div(h.get(), m[1].get(), m[2].get());
  mpq_div_2exp(h.get(), h.get(), 1);
  mpq_div(q0.get(), m[0].get(), m[2].get());
  const BigRat D = h * h - q0;
  BigRat negD, negh;
  mpq_neg(negD.get(), D.get());
  mpq_neg(negh.get(), h.get());
  const RatUniPoly M({negD, BigRat(), BigRat::from_i64(1)});
  // P and its remainder agree at the roots of m, and the remainder has degree at most 1, as the
  // linear shift requires. E is then β² written in s.
  const RatUniPoly R = qpoly_trim(qpoly_divrem(P, m).rem);
  const RatUniPoly E = gz_shift_linear(R, negh);
  const RatUniPoly rho0 = gz_shift_linear(fam.residue_rational_part, negh);
  const RatUniPoly rho1 = gz_shift_linear(fam.residue_y_part, negh);
  TragerInput in;
  if (auto g = galois_quartic_tower(M, E)) {
    const RatUniPoly& mu = g->minpoly;
    in.dim = static_cast<std::uint64_t>(std::max<std::int64_t>(qpoly_degree(mu), 1));
    // The residue ρ0 + ρ1·β as a polynomial in θ, reduced so that its coefficients are the
    // coordinates.
    const RatUniPoly c = qpoly_trim(poly_rem(
        qpoly_add(compose_mod(rho0, g->t_of_theta, mu), gz_mul_mod(compose_mod(rho1, g->t_of_theta, mu), g->y_of_theta, mu)),
        mu));
    // The same image is substituted into s, β and the residue, so each place stays paired with the
    // vector at its index. Adding −h turns s back into x.
    for (const RatUniPoly& img : g->automorphisms) {
      in.places.push_back(gz_place(mu, gz_add_constant(compose_mod(g->t_of_theta, img, mu), negh),
                                   compose_mod(g->y_of_theta, img, mu)));
      in.place_vectors.push_back(gz_padded(compose_mod(c, img, mu), in.dim));
    }
  } else {
    auto cl = galois_closure_tower(M, E);
    if (!cl) return std::nullopt;
    const RatUniPoly& mu = cl->minpoly;
    in.dim = static_cast<std::uint64_t>(std::max<std::int64_t>(qpoly_degree(mu), 1));
    const RatUniPoly& T = cl->t_of_theta;
    const RatUniPoly negT = qpoly_scale(T, BigRat::from_i64(-1));
    const RatUniPoly& Y = cl->y_of_theta;
    const RatUniPoly& Yc = cl->y_conjugate_of_theta;
    const RatUniPoly negY = qpoly_scale(Y, BigRat::from_i64(-1)), negYc = qpoly_scale(Yc, BigRat::from_i64(-1));
    // Changing the sign of β changes only the product term, so a1 ± p1 and a2 ± p2 cover the four
    // conjugates. Over −s the ordinate is Yc, not Y.
    const RatUniPoly a1 = gz_eval_linear_mod(rho0, T, mu), p1 = gz_mul_mod(gz_eval_linear_mod(rho1, T, mu), Y, mu);
    const RatUniPoly a2 = gz_eval_linear_mod(rho0, negT, mu), p2 = gz_mul_mod(gz_eval_linear_mod(rho1, negT, mu), Yc, mu);
    // s and y are references to polynomials of this block, which outlive the array.
    const struct {
      const RatUniPoly& s;
      const RatUniPoly& y;
      RatUniPoly residue;
    } four[] = {{T, Y, qpoly_add(a1, p1)}, {T, negY, qpoly_sub(a1, p1)}, {negT, Yc, qpoly_add(a2, p2)},
                {negT, negYc, qpoly_sub(a2, p2)}};
    for (const auto& pl : four) {
      in.places.push_back(gz_place(mu, gz_add_constant(pl.s, negh), pl.y));
      in.place_vectors.push_back(gz_padded(qpoly_trim(pl.residue), in.dim));
    }
  }
  // This comes last because the dimension is known only once a tower has been chosen.
  gz_embed_rational_places(in, rational_places);
  return in;
}

TragerVerdict trager_residues_degree_one(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                         const std::vector<AlgebraicPlaceFamily>& families) {
  return gz_verdict(P, rational_places, trager_input_degree_one(P, rational_places, families));
}

TragerVerdict trager_residues_degree_two(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                         const std::vector<AlgebraicPlaceFamily>& families) {
  return gz_verdict(P, rational_places, trager_input_degree_two(P, rational_places, families));
}

}  // namespace talvoro
