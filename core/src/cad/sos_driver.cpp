// The certificate searches: search_sos_gram (global claims) and search_handelman (claims on
// {g_i ≥ 0}).
//
// search_sos_gram tries ever more expensive shapes and logs each step: a constant target, a
// negative sample point, the parity of the degree, the diagonally dominant cone, the full PSD
// Gram cone at the same degree, and Reznick multipliers σ^N = (Σxᵢ²)^N, N = 1 … 4, searching
// σ^N·p (whose positivity implies p's away from the origin).
#include <utility>

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "cad/cad_checkpoint.hpp"
#include "cad/lp_exact.hpp"
#include "cad/sos_cert.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Limits the degree used by the two direct Gram searches. The multiplier search may go to a higher
// degree and is held back by the size of its basis instead.
constexpr std::uint32_t kMaxBasisDegree = 12;
// Must stay within the powers that cert_multiplier_of tries when it recovers σ^N; a higher power
// found here would be rejected by certificate_checked.
constexpr std::uint32_t kMultiplierMaxPower = 4;
// Compared with the number of monomials left after the reductions of gram_basis, not with the full
// basis size.
constexpr std::size_t kMultiplierBasisCap = 90;
// With m constraints there are C(m + level, level) products, so four constraints at level 8
// already give 495 columns in the linear program.
constexpr std::uint32_t kHandelmanMaxLevel = 8;

SosError sos_invalid(std::string text) { return SosError(SosErrorKind::InvalidInput, std::move(text)); }

// Keeps the order of vars, since polynomials and witness points refer to variables by position.
std::vector<std::string> sos_variable_names(const ExprPool& pool, std::span<const ExprId> vars) {
  std::vector<std::string> names;
  names.reserve(vars.size());
  for (ExprId v : vars) names.push_back(fmt_expr(pool, v));
  return names;
}

// Wraps the squares as one term with an empty constraint product. The constraints stay empty too,
// which makes the claim one over all real points. When the squares come from a multiplier search,
// σ^N is not recorded and certificate_verify has to recover it.
PositivityCertificate sos_certificate(std::span<const ExprId> vars, std::vector<std::string> names, RatPoly target,
                                      WeightedSquares squares, std::uint32_t degree, SosLog log) {
  PositivityCertificate cert;
  cert.variables.assign(vars.begin(), vars.end());
  cert.variable_names = std::move(names);
  cert.terms.push_back(CertificateTerm{{}, std::move(squares)});
  cert.log = std::move(log);
  cert.target = std::move(target);
  cert.degree = degree;
  cert.kind = CertificateKind::Sos;
  return cert;
}

// The squares add up to σ^N·p, and degree is the basis degree used for that product, not the one
// for p.
struct MultiplierFound {
  WeightedSquares squares;
  RatPoly sigma;
  std::uint32_t degree;
};

// Tries N = 1, 2, … and stops at the first σ^N·p that has a Gram certificate. An empty result can
// mean that the checkpoint stopped the work, that a basis was over the cap or that every power
// failed; the log tells the last two apart.
std::optional<MultiplierFound> multiplier_search(const RatPoly& p, std::size_t n, std::optional<std::uint32_t> basis_degree,
                                                 SosLog& log) {
  for (std::uint32_t big_n = 1; big_n <= kMultiplierMaxPower; ++big_n) {
    if (!positivity_checkpoint()) return std::nullopt;
    RatPoly sigma = ratpoly_pow(ratpoly_sum_of_variable_squares(n), big_n);
    const RatPoly s = ratpoly_mul_or_die(p, sigma);
    const std::uint32_t total = ratpoly_total_degree(s);
    // σ^N adds 2N to the degree, so the parity is that of p. search_sos_gram has already turned
    // odd degrees away.
    if (total % 2 != 0) continue;
    // Half the degree is the least basis degree that can reach the leading terms, so the option
    // can raise d but not lower it. For p of degree 6 and N = 1 the product has degree 8 and d =
    // 4; basis_degree 3 leaves 4, while 6 raises it to 6.
    std::uint32_t d = total / 2;
    if (basis_degree && *basis_degree > d) d = *basis_degree;
    const std::uint64_t full = monomial_basis_size(n, d);
    const std::size_t red = gram_basis(s, d).first.size();
    // Ends the search over all remaining powers, not just this one, and the log line says so.
    // Without that line the final message would read as if every power had been tried.
    if (red > kMultiplierBasisCap) {
      log.push_back(fmt::format(
          "multiplier search: N={} NOT SEARCHED — σ·p would need a degree-{} basis of {} monomials ({} before the "
          "homogeneity and half-Newton reductions), over the search budget of {}; stopping here, so no multiplier "
          "power from N={} up was searched at all",
          big_n, d, red, full, kMultiplierBasisCap, big_n));
      return std::nullopt;
    }
    log.push_back(fmt::format(
        "multiplier search: trying σ = (Σxᵢ²)^{}, searching the full PSD Gram cone for σ·p over the degree-{} "
        "monomial basis ({} monomials, {} before reduction)",
        big_n, d, red, full));
    // The Gram search writes its own lines to the same log, which is what the failure line below
    // refers to.
    if (std::optional<WeightedSquares> sq = sos_gram_search(s, d, log)) {
      log.push_back(fmt::format("multiplier search succeeded at N={}", big_n));
      return MultiplierFound{std::move(*sq), std::move(sigma), d};
    }
    log.push_back(fmt::format(
        "multiplier search: N={} produced no certificate (see the lines above for what ran at this power and what was "
        "skipped)",
        big_n));
  }
  return std::nullopt;
}

// Puts every log line on its own indented row under the explanation. The degree e is the one of
// the direct searches; the degrees used with multipliers appear only in the trace.
std::string sos_undecided_message(std::uint32_t e, const SosLog& log) {
  std::string trace;
  for (const std::string& line : log) trace += "\n  - " + line;
  return fmt::format(
      "undecided, not a refutation — no diagonally dominant or general PSD Gram matrix over the degree-{} monomial "
      "basis reproduces p, and no Reznick multiplier (Σxᵢ²)^N up to N={} that was actually searched made σ·p SOS "
      "either. None of this is a proof that p is not SOS (with or without a multiplier), and still less that p is not "
      "non-negative — only that no certificate of these shapes was found at this size. Read the trace below before "
      "treating this as exhaustive: a line marked NOT SEARCHED is a budget that fired, not a search that came up "
      "empty. Raise basis_degree, or fall back to talvoro.decide.\n{}{}",
      e, kMultiplierMaxPower, "what the search actually did:", trace);
}

}  // namespace

// Runs the steps from cheapest to most expensive and returns at the first one that decides.
// Whatever a search finds goes through certificate_checked, and a failed check is returned as an
// error at once; it does not fall through to the next search.
std::expected<CertificateHandle, SosError> search_sos_gram(const ExprPool& pool, ExprId target,
                                                           std::span<const ExprId> vars, const SosOpts& opts) {
  if (vars.empty()) return std::unexpected(sos_invalid("at least one variable is required"));
  // Clears a budget error left by an earlier search, so that it is not taken for one raised by
  // this call.
  pending_budget_error_slot().reset();
  std::vector<std::string> names = sos_variable_names(pool, vars);
  std::expected<RatPoly, std::string> conv = ratpoly_from_expr(pool, target, vars);
  if (!conv) return std::unexpected(SosError(SosErrorKind::NotPolynomial, std::move(conv.error())));
  RatPoly p = std::move(*conv);
  const std::size_t n = vars.size();
  SosLog log;
  // A constant needs no Gram search: 7 is certified as 7·1², with the constant as the weight and 1
  // as the square.
  if (std::optional<FlintRat> c = ratpoly_as_constant(p)) {
    if (c->sign() < 0)
      return std::unexpected(SosError(SosErrorKind::Negative, "the target is the negative constant " + rational_text(*c)));
    log.push_back("target is the non-negative constant " + rational_text(*c));
    WeightedSquares one;
    one.push_back(WeightedSquare{ratpoly_constant(n, FlintRat(1)), *c});
    PositivityCertificate cert = sos_certificate(vars, std::move(names), std::move(p), std::move(one), 0, std::move(log));
    return certificate_checked(std::move(cert));
  }
  const std::uint32_t v = ratpoly_total_degree(p);
  // Sampling comes before the parity test so that a false claim is reported as false. For x³ the
  // point x = −1 gives Negative, while x³ + 100 is positive at all nine samples and ends in the
  // odd-degree answer below.
  if (std::optional<std::vector<FlintRat>> w = find_negative_witness(p, {}, n))
    return std::unexpected(SosError(
        SosErrorKind::Negative,
        fmt::format("p({}) = {} < 0", witness_point_text(names, *w), rational_text(ratpoly_eval(p, *w)))));
  if (v % 2 != 0)
    return std::unexpected(SosError(
        SosErrorKind::NoCertificate,
        fmt::format("total degree {} is odd, so p cannot be a sum of squares (no witness point was found on the "
                    "sampling grid, so this is a statement about the SOS question, not a claim that p is negative)",
                    v)));
  // Unlike in multiplier_search, a given basis_degree is used as it is, even below v/2. Squares
  // over a basis of degree e reach degree 2e at most, so too small a value makes both direct
  // searches fail.
  const std::uint32_t e = opts.basis_degree ? *opts.basis_degree : v / 2;
  if (e > kMaxBasisDegree)
    return std::unexpected(sos_invalid(
        "basis_degree above 12 is refused: the monomial basis (and the exact LP over it) grows too fast to be useful"));
  log.push_back(fmt::format("searching the diagonally dominant cone over the degree-{} monomial basis", e));
  // Names, polynomial and log are moved only inside the successful branch, so the later steps
  // still find them intact when this search fails.
  if (std::optional<WeightedSquares> sq = dd_gram_search(p, e))
    return certificate_checked(sos_certificate(vars, std::move(names), std::move(p), std::move(*sq), e, std::move(log)));
  log.push_back("diagonally dominant search failed; trying the full PSD Gram cone directly");
  // A symmetric diagonally dominant matrix with a non-negative diagonal is positive semidefinite,
  // so this cone contains the one just searched and can succeed where that one failed.
  if (std::optional<WeightedSquares> sq = sos_gram_search(p, e, log)) {
    log.push_back("full PSD Gram search succeeded (p is SOS but its Gram matrix is not diagonally dominant)");
    return certificate_checked(sos_certificate(vars, std::move(names), std::move(p), std::move(*sq), e, std::move(log)));
  }
  // The certificate keeps p as its target although the squares add up to σ^N·p; the verification
  // bridges the gap by finding N again.
  if (std::optional<MultiplierFound> m = multiplier_search(p, n, opts.basis_degree, log))
    return certificate_checked(
        sos_certificate(vars, std::move(names), std::move(p), std::move(m->squares), m->degree, std::move(log)));
  // Also reached when a checkpoint cut the multiplier search short, so this result means undecided
  // and nothing more.
  return std::unexpected(SosError(SosErrorKind::NoCertificate, sos_undecided_message(e, log)));
}

// ---------------------------------------------------------------- Handelman

namespace {

// Same rule as cert_product, applied before a certificate exists: the empty list gives 1 and a
// repeated index gives a power.
RatPoly constraint_products(const std::vector<std::size_t>& indices, const std::vector<RatPoly>& constraints,
                            std::size_t n) {
  RatPoly prod = ratpoly_constant(n, FlintRat(1));
  for (std::size_t i : indices) {
    TALVORO_ASSERT(i < constraints.size(), "index out of range");
    prod = ratpoly_mul_or_die(prod, constraints[i]);
  }
  return prod;
}

}  // namespace

// Looks for coefficients c_k ≥ 0 with p = Σ c_k·(product of constraints), as a linear program with
// one unknown per product and one equation per monomial. For p = x − x² with constraints x and 1 −
// x at level 2, the product of list {0, 1} is p itself, so c = 1 there and 0 elsewhere solves it.
std::expected<CertificateHandle, SosError> search_handelman(const ExprPool& pool, ExprId target,
                                                            std::span<const ExprId> constraint_ids,
                                                            std::span<const ExprId> vars, const SosOpts& opts) {
  // Without constraints the claim is global, and the level is then ignored.
  if (constraint_ids.empty()) return search_sos_gram(pool, target, vars, opts);
  pending_budget_error_slot().reset();
  if (vars.empty()) return std::unexpected(sos_invalid("at least one variable is required"));
  const std::uint32_t level = opts.level;
  if (level == 0 || level > kHandelmanMaxLevel) return std::unexpected(sos_invalid("level must be between 1 and 8"));
  std::vector<std::string> names = sos_variable_names(pool, vars);
  const std::size_t n = vars.size();
  std::expected<RatPoly, std::string> conv = ratpoly_from_expr(pool, target, vars);
  if (!conv) return std::unexpected(SosError(SosErrorKind::NotPolynomial, std::move(conv.error())));
  RatPoly p = std::move(*conv);
  std::vector<RatPoly> gs;
  gs.reserve(constraint_ids.size());
  for (ExprId g : constraint_ids) {
    std::expected<RatPoly, std::string> gc = ratpoly_from_expr(pool, g, vars);
    if (!gc) return std::unexpected(SosError(SosErrorKind::NotPolynomial, std::move(gc.error())));
    gs.push_back(std::move(*gc));
  }
  if (std::optional<std::vector<FlintRat>> w = find_negative_witness(p, gs, n))
    return std::unexpected(SosError(SosErrorKind::Negative,
                                    fmt::format("p({}) = {} < 0 at a point satisfying every constraint",
                                                witness_point_text(names, *w), rational_text(ratpoly_eval(p, *w)))));
  // The multisets of constraint indices up to the level, by length, each length extending the
  // lists of the one before by every index from their last one on.
  const std::size_t m = gs.size();
  // The empty list stands for the product 1, which lets the combination contain a positive
  // constant. Two constraints at level 2 give {}, {0}, {1}, {0,0}, {0,1} and {1,1}.
  std::vector<std::vector<std::size_t>> lists{{}};
  std::size_t begin = 0;
  for (std::uint32_t len = 1; len <= level; ++len) {
    // Fixed before the loop, because lists grows inside it and the new entries belong to the next
    // length.
    const std::size_t end = lists.size();
    for (std::size_t k = begin; k < end; ++k) {
      // Starting at the last index keeps each list non-decreasing, so {0,1} arises from {0} and
      // its twin {1,0} is not built.
      const std::size_t from = lists[k].empty() ? 0 : lists[k].back();
      // Asks for the room needed by all extensions of this list before any of them is made. The
      // detailed error goes to the pending slot, since the SosError carries only a general text.
      if (auto ok = check_list_growth(lists.size() + (m - from), sizeof(std::size_t) * len); !ok) {
        pending_budget_error_slot() = ok.error();
        return std::unexpected(SosError(SosErrorKind::NoCertificate, "stopped by the budget or by cancellation"));
      }
      for (std::size_t i = from; i < m; ++i) {
        // A copy is taken because push_back may move the storage of lists and would leave a
        // reference to lists[k] dangling.
        std::vector<std::size_t> next = lists[k];
        next.push_back(i);
        lists.push_back(std::move(next));
      }
    }
    begin = end;
  }
  std::vector<RatPoly> products;
  products.reserve(lists.size());
  absl::btree_map<SosExponents, std::size_t> row_of;
  // The monomials of p need rows even when no product contains them. Such a row reads 0 =
  // coefficient and correctly makes the system unsolvable.
  for (const auto& [e, c] : p.terms) row_of.emplace(e, 0);
  for (const std::vector<std::size_t>& l : lists) {
    if (!positivity_checkpoint())
      return std::unexpected(SosError(SosErrorKind::NoCertificate, "stopped by the budget or by cancellation"));
    products.push_back(constraint_products(l, gs, n));
    // A monomial that occurs only in products gets a row with right side 0, which forces its
    // contributions to cancel.
    for (const auto& [e, c] : products.back().terms) row_of.emplace(e, 0);
  }
  std::size_t next_row = 0;
  // Rows can be numbered only now that all monomials are known; the zeros stored until here were
  // placeholders.
  for (auto& [e, idx] : row_of) idx = next_row++;
  std::vector<std::vector<BigRat>> rows(row_of.size(), std::vector<BigRat>(products.size()));
  for (std::size_t k = 0; k < products.size(); ++k)
    for (const auto& [e, c] : products[k].terms) rows[row_of.at(e)][k] = fmpq_to_rational(c.get());
  LpProblem lp(products.size());
  // Each row index occurs once in the map, so every row is moved out exactly once.
  for (const auto& [e, idx] : row_of)
    lp.add_constraint(std::move(rows[idx]), LpRelation::Eq, fmpq_to_rational(ratpoly_coeff(p, e).get()));
  const LpStatus st = lp_solve_exact(lp);
  // Any status other than optimal is reported as undecided, because failing at this level does not
  // refute the claim.
  if (!st.is_optimal())
    return std::unexpected(SosError(
        SosErrorKind::NoCertificate,
        fmt::format("undecided, not a refutation — no non-negative combination of constraint products up to level {} "
                    "reproduces the target. Raise level, or the claim may need a Putinar-style certificate with SOS "
                    "(not merely non-negative constant) multipliers. Record this as unknown, not as a closed branch",
                    level)));
  PositivityCertificate cert;
  cert.variables.assign(vars.begin(), vars.end());
  cert.variable_names = std::move(names);
  cert.constraints = std::move(gs);
  // lists, products and the solution point share the index k. The indices inside lists[k] still
  // fit, since gs was moved into the certificate in its original order.
  for (std::size_t k = 0; k < lists.size(); ++k) {
    // Unused products are left out. For the zero target every coefficient may be 0, and the empty
    // certificate then expands to 0 as required.
    if (st.point[k].sign() == 0) continue;
    WeightedSquares one;
    // The coefficient becomes the weight of the constant square 1², so this certificate passes the
    // same checker as a Gram certificate, including its test for negative weights.
    one.push_back(WeightedSquare{ratpoly_constant(n, FlintRat(1)), rational_to_fmpq(st.point[k])});
    cert.terms.push_back(CertificateTerm{lists[k], std::move(one)});
  }
  cert.log.push_back(fmt::format("Handelman search over {} constraint products up to level {}", lists.size(), level));
  cert.target = std::move(p);
  cert.degree = level;
  cert.kind = CertificateKind::Handelman;
  return certificate_checked(std::move(cert));
}

}  // namespace talvoro
