// Towers of two quadratic-type extensions of the rationals, Q[t]/(m(t))[y]/(y² − e(t)), in which
// the residues of Trager's criterion live: a primitive element θ = y + k·t with its minimal
// polynomial and t, y as polynomials in θ; for the base t² − D the four automorphisms of a
// Galois quartic tower, or else the Galois closure of degree 8 with the conjugate
// y′ = sqrt(e0 − e1·t) written in it.
//
// Polynomials in θ are RatUniPoly in a variable Z. Every reduction "mod m" is the trimmed
// remainder; FLINT's rational polynomials do the arithmetic and its rational matrices solve the
// linear systems.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

// a + b·y with a, b polynomials in t reduced modulo m.
struct TowerElement {
  RatUniPoly a, b;
};

struct PrimitiveElement {
  RatUniPoly minpoly;     // monic, degree 2n, in Z
  RatUniPoly t_of_theta;  // t as a polynomial in θ, degree below 2n
  RatUniPoly y_of_theta;  // y as a polynomial in θ
};

struct GaloisQuarticTower {
  RatUniPoly minpoly, t_of_theta, y_of_theta;
  // The images of θ under id, τ (y ↦ −y), σ (t ↦ −t, y ↦ its conjugate) and σ·τ, mod minpoly.
  std::array<RatUniPoly, 4> automorphisms;
};

struct GaloisClosureTower {
  RatUniPoly minpoly;  // degree 8
  RatUniPoly t_of_theta, y_of_theta;
  RatUniPoly y_conjugate_of_theta;  // y′ with y′² = e0 − e1·t
};

// θ = y + k·t for the first k in 0..8 whose powers 1, θ, …, θ^(2n−1) are independent (n the
// degree of m ≥ 2); nothing when none is.
std::optional<PrimitiveElement> primitive_element(const RatUniPoly& m, const RatUniPoly& e);
// For m = t² − D and e of degree at most 1: the Galois quartic tower, or nothing when it is not
// Galois (or degenerate).
std::optional<GaloisQuarticTower> galois_quartic_tower(const RatUniPoly& m, const RatUniPoly& e);
// The Galois closure: the tower over Q(θ) by sqrt(N), N = e0² − D·e1², checked exactly.
std::optional<GaloisClosureTower> galois_closure_tower(const RatUniPoly& m, const RatUniPoly& e);

// (u, v) with (u + v·sqrt(d))² = a + b·sqrt(d), or nothing.
std::optional<std::pair<BigRat, BigRat>> quad_sqrt(const BigRat& a, const BigRat& b, const BigRat& d);
// f(g) mod m by Horner's rule, every product reduced.
RatUniPoly compose_mod(const RatUniPoly& f, const RatUniPoly& g, const RatUniPoly& m);
RatUniPoly square_mod(const RatUniPoly& a, const RatUniPoly& m);
// e0 + sign·e1·t for a polynomial t.
RatUniPoly conjugate_radicand(const BigRat& e0, const BigRat& e1, const RatUniPoly& t, int sign);
// [a_0 … a_(n−1), b_0 … b_(n−1)].
std::vector<BigRat> flatten_tower_element(const TowerElement& u, std::size_t n);
// x with Σ x_j·columns_j = rhs (n columns of n rationals), or nothing for a singular system.
std::optional<std::vector<BigRat>> solve_linear_system(const std::vector<std::vector<BigRat>>& columns,
                                                       const std::vector<BigRat>& rhs);

}  // namespace talvoro
