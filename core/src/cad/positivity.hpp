// Positivity certificates: exact, re-checkable proofs that a polynomial is non-negative.
//
// search_sos_gram looks for a sum of squares p = Σ w_j·q_j² (w_j ≥ 0 rational) by, in this order,
// the diagonally dominant Gram cone (one exact LP), the positive-semidefinite Gram cone
// (numeric search, every candidate rounded and checked exactly), and Reznick multipliers
// (Σxᵢ²)^N·p for N = 1 … 4. certify_nonneg proves p ≥ 0 on {g_i ≥ 0} by a Handelman
// combination p = Σ c_α·Π g_i^{α_i}, c_α ≥ 0 (one exact LP), and without constraints is
// search_sos_gram. Every certificate returned has passed its exact re-check; every failure says
// what was and was not searched.
//
// Budget and cancellation: the searches check the thread's budget, the exact-arithmetic memory
// and the cancellation flag at their checkpoints; a stop parks its BudgetError on the thread
// (pending_budget_error_slot) and the search ends with its own refusal. Callers that report
// errors take the parked error first.
//
// This header is light: the certificate record (cad/sos_cert.hpp) is reached through the
// handle and the functions below.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;
struct PositivityCertificate;

enum class SosErrorKind : std::uint8_t {
  NotPolynomial = 0,       // E-SOS-001
  NoCertificate = 1,       // E-SOS-002
  Negative = 2,            // E-SOS-003
  InvalidInput = 3,        // E-SOS-004
  VerificationFailed = 4,  // E-SOS-005
};

class SosError {
 public:
  SosError(SosErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  SosErrorKind kind() const noexcept { return kind_; }
  // The message the display template is filled with.
  const std::string& detail() const noexcept { return message_; }
  // The display: "sos: not a polynomial: {}" and so on.
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const SosError&, const SosError&) = default;

 private:
  SosErrorKind kind_;
  std::string message_;
};

struct SosOpts {
  std::optional<std::uint32_t> basis_degree;  // absent: half the target's degree
  std::uint32_t level = 2;                    // the Handelman level (constrained claims)
};

// Certificates are immutable and may be shared between threads.
using CertificateHandle = std::shared_ptr<const PositivityCertificate>;

std::expected<CertificateHandle, SosError> search_sos_gram(const ExprPool& pool, ExprId target,
                                                           std::span<const ExprId> vars, const SosOpts& opts);
std::expected<CertificateHandle, SosError> search_handelman(const ExprPool& pool, ExprId target,
                                                            std::span<const ExprId> constraints,
                                                            std::span<const ExprId> vars, const SosOpts& opts);
// search_handelman, which hands a claim without constraints to search_sos_gram.
inline std::expected<CertificateHandle, SosError> certify_nonneg(const ExprPool& pool, ExprId target,
                                                                 std::span<const ExprId> constraints,
                                                                 std::span<const ExprId> vars, const SosOpts& opts) {
  return search_handelman(pool, target, constraints, vars, opts);
}

// What the bindings read of a certificate.
std::string_view certificate_kind_name(const PositivityCertificate& cert);
std::uint32_t certificate_degree(const PositivityCertificate& cert);
const std::vector<std::string>& certificate_log(const PositivityCertificate& cert);
std::size_t certificate_num_squares(const PositivityCertificate& cert);
std::string certificate_claim_text(const PositivityCertificate& cert);
std::string certificate_identity_text(const PositivityCertificate& cert);
// The right-hand side of the identity, interned in the pool the certificate was built in.
ExprId certificate_expression(const PositivityCertificate& cert, const ExprPool& pool);
// The exact re-check: nothing, or the failing check's text.
std::optional<std::string> certificate_verify_failure(const PositivityCertificate& cert);
// The Lean 4 file, or nothing when it cannot be rendered soundly.
std::optional<std::string> export_certificate(const PositivityCertificate& cert);

}  // namespace talvoro
