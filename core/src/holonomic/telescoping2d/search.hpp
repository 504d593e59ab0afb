// Creative telescoping over m >= 1 bound indices: polynomials a_0(n), …, a_J(n) (a_J not zero)
// and rational certificates c_1, …, c_m with
//   Σ_{i=0}^{J} a_i(n)·F(n+i, x) = Σ_{t=1}^{m} Δ_t(c_t·F),  Δ_t G = G(x_t -> x_t + 1) − G,
// found by an ascending search over (order J, degree of the a_i, box degree of the certificate
// numerators) with a fixed certificate denominator, each probe one exact linear system over Q,
// and proved by checking the identity exactly in Q(n, x_1, …, x_m).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "holonomic/telescoping2d/term.hpp"

namespace talvoro {

struct Telescoping2dOpts {
  std::uint64_t max_order = 2;
  std::uint64_t max_a_degree = 2;
  std::uint64_t max_cert_degree = 3;
};

inline constexpr std::uint64_t kTelMaxAnsatzUnknowns = 400;                  // MAX_ANSATZ_UNKNOWNS
inline constexpr std::uint64_t kTelMaxCumulativeLargeProbeUnknowns = 300;    // MAX_CUMULATIVE_LARGE_PROBE_UNKNOWNS
inline constexpr std::uint64_t kTelLargeProbeUnknowns = 150;                 // LARGE_PROBE_UNKNOWNS

struct TelescopingMdCertificate {
  IdList coeffs;  // a_0 .. a_J
  IdList certs;   // c_1 .. c_m
  std::uint64_t order = 0;
};

struct Telescoping2dCertificate {
  IdList coeffs;
  std::uint64_t order = 0;
  ExprId cert1 = 0;
  ExprId cert2 = 0;
};

struct ProbeSolution {
  std::vector<TelPoly> coeffs;   // a_0 .. a_J in all m + 1 variables
  std::vector<TelRatFn> certs;   // c_t = P_t / A_t
  std::uint64_t order = 0;
};

std::expected<TelescopingMdCertificate, Telescoping2dError> telescope2d_search(ExprId term, ExprId n,
                                                                              std::span<const ExprId> indices,
                                                                              const ExprPool& pool,
                                                                              const Telescoping2dOpts& opts);
std::expected<Telescoping2dCertificate, Telescoping2dError> telescope2d_search_pair(ExprId term, ExprId n, ExprId j,
                                                                                   ExprId k, const ExprPool& pool,
                                                                                   const Telescoping2dOpts& opts);
TelescopingMdCertificate md_certificate_to_exprs(const ProbeSolution& s, ExprId n, std::span<const ExprId> indices,
                                                 const ExprPool& pool);

// One probe: the ansatz with the fixed denominators A_t = τ_t·w_0·…·w_J, its homogeneous system
// over Q (the identity times the lcm of its denominators, read coefficient by coefficient), the
// first null vector whose a_J block is not zero, made coprime integers with a positive last
// entry. None when there is no such vector; the checkpoint's error on a stop or when the size
// check of a product refuses it.
std::expected<std::optional<ProbeSolution>, Telescoping2dError> telescoping_ansatz_solve(
    std::uint64_t order, std::uint64_t m, std::uint64_t da, std::uint64_t dc, std::span<const TelPoly> us,
    std::span<const TelPoly> ws, std::span<const TelRatFn> rhos, std::size_t nvars);

// Rows of the system, one per monomial met, N rationals each.
using AnsatzSystem = std::map<TelExpVec, std::vector<BigRat>>;
void ansatz_system_add_column(AnsatzSystem& sys, std::size_t n, const TelPoly& column, std::size_t index);

// The number of unknowns (J+1)(d_a+1) + m·(d_c+1)^(m+1), saturating; none when the box size
// overflows.
std::optional<std::uint64_t> telescoping_unknowns(std::uint64_t order, std::uint64_t m, std::uint64_t da,
                                                  std::uint64_t dc);

}  // namespace talvoro
