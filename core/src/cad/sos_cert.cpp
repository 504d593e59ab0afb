/*
 * Expands, re-checks and prints positivity certificates in exact rational arithmetic, and looks
 * for counterexamples on a small grid of points. A finished record goes to certificate_checked,
 * which runs certificate_verify and only then freezes it behind a shared const handle. The check
 * expands the terms and compares the sum with the target, or with the target times a power of σ
 * that is recovered by trial because the record does not store it. The text and expression
 * functions read the same record and rely on its constraint indices being in range, which
 * certificate_verify tests.
 */
#include "cad/sos_cert.hpp"

#include <utility>

#include <fmt/format.h>

#include "cad/cad_checkpoint.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

// ---------------------------------------------------------------- SosError

std::string SosError::message() const {
  switch (kind_) {
    case SosErrorKind::NotPolynomial: return "sos: not a polynomial: " + message_;
    case SosErrorKind::NoCertificate: return "sos: no certificate found: " + message_;
    case SosErrorKind::Negative: return "sos: the target is negative somewhere: " + message_;
    case SosErrorKind::InvalidInput: return "sos: invalid input: " + message_;
    case SosErrorKind::VerificationFailed: return "sos: certificate failed exact verification: " + message_;
  }
  // Reached only when kind_ holds a value outside the cases above; the text then goes out without
  // a prefix.
  return message_;
}

std::string_view SosError::code() const noexcept {
  switch (kind_) {
    case SosErrorKind::NotPolynomial: return "E-SOS-001";
    case SosErrorKind::NoCertificate: return "E-SOS-002";
    case SosErrorKind::Negative: return "E-SOS-003";
    case SosErrorKind::InvalidInput: return "E-SOS-004";
    case SosErrorKind::VerificationFailed: return "E-SOS-005";
  }
  // A kind outside the cases shares the code of a failed verification.
  return "E-SOS-005";
}

// The views point at string literals, so they outlive the error object. The NoCertificate advice
// quotes the marker NOT SEARCHED, which multiplier_search writes into its log line, so the two
// wordings must change together.
std::optional<std::string_view> SosError::remediation() const noexcept {
  switch (kind_) {
    case SosErrorKind::NotPolynomial:
      return "positivity certificates are for polynomials in the listed variables; expand or clear denominators "
             "first, and pass every symbol that occurs as a variable";
    case SosErrorKind::NoCertificate:
      return "record this as unknown, not as a closed branch: read the 'what the search actually did' trace in the "
             "message first — a line marked NOT SEARCHED is a size ceiling that fired, not a search that came up "
             "empty — then raise basis_degree (unconstrained) or level (constrained); this is not a proof that no SOS "
             "decomposition exists, and still less that the inequality is false — talvoro.decide is the complete "
             "(and far more expensive) fallback";
    case SosErrorKind::Negative:
      return "the witness point in the message satisfies the constraints and makes the target negative; the claim "
             "is false as stated";
    case SosErrorKind::InvalidInput:
      return "pass at least one variable, and keep basis_degree/level within the supported range";
    case SosErrorKind::VerificationFailed:
      return "internal: report the target and constraints as a minimal failing example";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the identity

namespace {

// Multiplies the constraints named by the term, starting from 1, so an empty product gives 1 and a
// repeated index gives a power: {0, 0, 1} yields g_0²·g_1.
RatPoly cert_product(const PositivityCertificate& cert, const CertificateTerm& term) {
  const std::size_t n = cert.variables.size();
  RatPoly prod = ratpoly_constant(n, FlintRat(1));
  for (std::size_t i : term.product) {
    // An index out of range is a broken precondition here. certificate_verify reports the same
    // condition as an ordinary error, which is why it tests the indices before it expands
    // anything.
    TALVORO_ASSERT(i < cert.constraints.size(), "index out of range");
    prod = ratpoly_mul_or_die(prod, cert.constraints[i]);
  }
  return prod;
}

}  // namespace

// Sums product times weighted squares over the terms, without looking at the target or at the
// signs of the weights. A certificate with no terms expands to the zero polynomial.
RatPoly certificate_expand(const PositivityCertificate& cert) {
  const std::size_t n = cert.variables.size();
  RatPoly sum{n, {}};
  for (const CertificateTerm& term : cert.terms) {
    const RatPoly prod = cert_product(cert, term);
    const RatPoly squares = weighted_squares_expand(term.squares, n);
    const RatPoly piece = ratpoly_mul_or_die(prod, squares);
    for (const auto& [e, c] : piece.terms) ratpoly_add_term(sum, e, c);
  }
  return sum;
}

namespace {

// The multiplier of an expansion e already computed.
std::optional<RatPoly> cert_multiplier_of(const PositivityCertificate& cert, const RatPoly& e) {
  // An empty result has two meanings, no multiplier needed and no multiplier found, so a caller
  // must compare e with the target to tell them apart.
  if (e == cert.target) return std::nullopt;
  const RatPoly sigma = ratpoly_sum_of_variable_squares(cert.variables.size());
  RatPoly power = ratpoly_constant(cert.variables.size(), FlintRat(1));
  // The power grows by one factor of σ per round, so the first match is the least N. With one
  // variable, target x² and expansion x⁴, the first round gives x²·x² = x⁴ and returns x². The
  // bound 4 must not fall below kMultiplierMaxPower in the driver, or certificates found at the
  // higher powers would fail verification.
  for (int n = 1; n <= 4; ++n) {
    power = ratpoly_mul_or_die(power, sigma);
    if (ratpoly_mul_or_die(cert.target, power) == e) return power;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RatPoly> certificate_multiplier(const PositivityCertificate& cert) {
  return cert_multiplier_of(cert, certificate_expand(cert));
}

// Accepts a certificate only if its indices are in range, its weights are non-negative and its
// expansion matches exactly. The non-negativity of the constraints themselves is the hypothesis of
// the claim and is not tested here.
std::expected<void, std::string> certificate_verify(const PositivityCertificate& cert) {
  const std::size_t m = cert.constraints.size();
  for (const CertificateTerm& term : cert.terms) {
    for (std::size_t i : term.product)
      if (i >= m)
        return std::unexpected(fmt::format("certificate references constraint #{} but only {} were given", i, m));
    // A zero weight passes, since it adds nothing to the sum; one negative weight would break the
    // argument that the sum is non-negative.
    for (const WeightedSquare& ws : term.squares)
      if (ws.weight.sign() < 0) return std::unexpected(std::string("certificate contains a negative sum-of-squares weight"));
  }
  // Expanded once and shared with cert_multiplier_of, because the expansion is the costly part.
  const RatPoly e = certificate_expand(cert);
  const std::optional<RatPoly> mult = cert_multiplier_of(cert, e);
  if (!mult) {
    // Separates the plain identity, which needs no multiplier, from a mismatch, whose residual
    // target − e goes into the message.
    if (e == cert.target) return {};
    return std::unexpected(fmt::format("certificate does not re-expand to the target; residual = {}",
                                       ratpoly_display(ratpoly_sub(cert.target, e), cert.variable_names)));
  }
  // From here the multiplier is checked again on its own terms instead of being taken from the
  // trial loop: the product is recomputed, then the multiplier is compared with a freshly built
  // power of σ. Since σ has degree 2, N is half the degree, so d = 4 must give σ².
  const RatPoly lhs = ratpoly_mul_or_die(cert.target, *mult);
  if (!(lhs == e))
    return std::unexpected(fmt::format("certificate does not re-expand to target·multiplier; residual = {}",
                                       ratpoly_display(ratpoly_sub(lhs, e), cert.variable_names)));
  const std::uint32_t d = ratpoly_total_degree(*mult);
  if (d % 2 != 0) return std::unexpected(std::string("multiplier has odd degree, so it cannot be a power of a sum of squares"));
  if (!(*mult == ratpoly_pow(ratpoly_sum_of_variable_squares(cert.variables.size()), d / 2)))
    return std::unexpected(std::string(
        "multiplier is not recognised as (x_1^2 + ... + x_n^2)^N for any N, so its non-negativity is not established "
        "by this checker"));
  // At the origin σ^N is 0, so the identity gives no information about the target there and the
  // value has to be computed directly.
  const std::vector<FlintRat> origin(cert.variables.size());
  if (ratpoly_eval(cert.target, origin).sign() < 0)
    return std::unexpected(std::string(
        "target is negative at the origin, the one point the multiplier (x_1^2 + ... + x_n^2)^N cannot rule out"));
  return {};
}

// Takes the record by value and moves it into the handle only after the check passes, so a handle
// made here refers to a verified certificate that can no longer change through it.
std::expected<CertificateHandle, SosError> certificate_checked(PositivityCertificate cert) {
  if (auto ok = certificate_verify(cert); !ok) return std::unexpected(SosError(SosErrorKind::VerificationFailed, ok.error()));
  return std::make_shared<const PositivityCertificate>(std::move(cert));
}

// ---------------------------------------------------------------- texts

std::string_view certificate_kind_name(const PositivityCertificate& cert) {
  switch (cert.kind) {
    case CertificateKind::Sos: return "sos";
    case CertificateKind::Handelman: return "handelman";
    case CertificateKind::Putinar: return "putinar";
  }
  return "sos";
}

std::uint32_t certificate_degree(const PositivityCertificate& cert) { return cert.degree; }

const std::vector<std::string>& certificate_log(const PositivityCertificate& cert) { return cert.log; }

// Counts squares over all terms, so a Handelman certificate, with a single constant square per
// term, counts its products that have a non-zero coefficient.
std::size_t certificate_num_squares(const PositivityCertificate& cert) {
  std::size_t count = 0;
  for (const CertificateTerm& term : cert.terms) count += term.squares.size();
  return count;
}

std::string certificate_claim_text(const PositivityCertificate& cert) {
  const std::string target = ratpoly_display(cert.target, cert.variable_names);
  if (cert.constraints.empty())
    return fmt::format("0 <= {}  for all real {}", target, fmt::join(cert.variable_names, ", "));
  std::string joined;
  for (std::size_t i = 0; i < cert.constraints.size(); ++i) {
    if (i) joined += " and ";
    joined += "0 <= " + ratpoly_display(cert.constraints[i], cert.variable_names);
  }
  return fmt::format("{}  ==>  0 <= {}", joined, target);
}

// Writes each square as its own summand and repeats the term's constraint product in front of it.
// Weight 1/2, constraint x and square 1 give 1/2*(x)*(1)^2. The certificate is expanded again to
// learn whether a multiplier belongs on the left side.
std::string certificate_identity_text(const PositivityCertificate& cert) {
  std::string rhs;
  bool first = true;
  for (const CertificateTerm& term : cert.terms) {
    for (const WeightedSquare& ws : term.squares) {
      if (!first) rhs += " + ";
      first = false;
      if (!ws.weight.is_one()) {
        rhs += rational_text(ws.weight);
        rhs += '*';
      }
      for (std::size_t i : term.product) {
        TALVORO_ASSERT(i < cert.constraints.size(), "index out of range");
        rhs += '(';
        rhs += ratpoly_display(cert.constraints[i], cert.variable_names);
        rhs += ")*";
      }
      rhs += '(';
      rhs += ratpoly_display(ws.square, cert.variable_names);
      rhs += ")^2";
    }
  }
  // No square was written, so the sum is empty and its value is 0.
  if (first) rhs = "0";
  const std::string target = ratpoly_display(cert.target, cert.variable_names);
  if (std::optional<RatPoly> mult = certificate_multiplier(cert))
    return fmt::format("({}) * ({}) = {}", target, ratpoly_display(*mult, cert.variable_names), rhs);
  return fmt::format("{} = {}", target, rhs);
}

// Builds only the right side of the identity. For a multiplier certificate the result therefore
// equals target·σ^N and not the target.
ExprId certificate_expression(const PositivityCertificate& cert, const ExprPool& pool) {
  IdList pieces;
  for (const CertificateTerm& term : cert.terms) {
    for (const WeightedSquare& ws : term.squares) {
      IdList factors;
      if (!ws.weight.is_one()) factors.push_back(rational_to_expr(pool, ws.weight));
      for (std::size_t i : term.product) {
        TALVORO_ASSERT(i < cert.constraints.size(), "index out of range");
        factors.push_back(ratpoly_to_expr(cert.constraints[i], cert.variables, pool));
      }
      factors.push_back(pow(pool, ratpoly_to_expr(ws.square, cert.variables, pool), pool.intern_integer(std::int64_t{2})));
      pieces.push_back(factors.size() == 1 ? factors[0] : mul(pool, std::move(factors)));
    }
  }
  // An empty sum becomes the integer 0, and a single piece is returned as it is, without a sum
  // node around it.
  if (pieces.empty()) return pool.intern_integer(std::int64_t{0});
  return pieces.size() == 1 ? pieces[0] : add(pool, std::move(pieces));
}

std::optional<std::string> certificate_verify_failure(const PositivityCertificate& cert) {
  if (auto ok = certificate_verify(cert); !ok) return std::move(ok.error());
  return std::nullopt;
}

// ---------------------------------------------------------------- refutation by sampling

std::optional<std::vector<FlintRat>> find_negative_witness(const RatPoly& p, const std::vector<RatPoly>& constraints,
                                                           std::size_t n) {
  // The order matters: a smaller grid uses a prefix of this list, so five values stop at −1/2 and
  // three values are 0, 1 and −1.
  static const FlintRat kSamples[] = {FlintRat(0),     FlintRat(1),  FlintRat(-1), FlintRat(1, 2), FlintRat(-1, 2),
                                      FlintRat(2),     FlintRat(-2), FlintRat(3),  FlintRat(-3)};
  // Nine values per coordinate give 81 points for two variables, five give 625 for four, and three
  // give 19683 for nine.
  const std::uint64_t a = n < 3 ? 9 : (n <= 4 ? 5 : 3);
  std::uint64_t count = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Stops before the product can grow far past the cap or overflow. Ten variables would need
    // 59049 points, so from there on nothing is sampled and the empty result says nothing about
    // the sign of p.
    if (count > kWitnessGridCap / a + 1) return std::nullopt;
    count *= a;
  }
  if (count > kWitnessGridCap) return std::nullopt;
  std::vector<FlintRat> point(n);
  for (std::uint64_t t = 0; t < count; ++t) {
    // A stop by the checkpoint also returns nothing, so an empty result is never evidence that p
    // is non-negative.
    if (!positivity_checkpoint()) return std::nullopt;
    // Reads t as a number in base a whose lowest digit picks the first coordinate. With a = 9 and
    // two variables, t = 0 is the origin, t = 5 is (2, 0) and t = 10 is (1, 1).
    std::uint64_t digits = t;
    for (std::size_t j = 0; j < n; ++j) {
      point[j] = kSamples[digits % a];
      digits /= a;
    }
    bool feasible = true;
    for (const RatPoly& g : constraints)
      if (ratpoly_eval(g, point).sign() < 0) {
        feasible = false;
        break;
      }
    if (feasible && ratpoly_eval(p, point).sign() < 0) return point;
  }
  return std::nullopt;
}

// Pairs names and coordinates by position, so names must be at least as long as point.
std::string witness_point_text(const std::vector<std::string>& names, const std::vector<FlintRat>& point) {
  std::string out;
  for (std::size_t i = 0; i < point.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{} = {}", names[i], rational_text(point[i]));
  }
  return out;
}

}  // namespace talvoro
