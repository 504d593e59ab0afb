// Which Lean certificate a result carries: the choice among a result's certificate sources, the
// reason reported when none is given, and the steps that block a derivation's certificate.
//
// A result carries at most one source besides its derivation: an antiderivative (integrand and
// variable; the antiderivative is the result itself), a definite integral (integrand, variable,
// lower and upper bound), a limit (function, variable, limit value), a sum (summand, index and
// its bounds) or a product (factor, index, lower and upper bound).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "logic/lean.hpp"

namespace talvoro {

class ExprPool;

struct GosperCertificateSource {
  ExprId summand = 0;
  ExprId index = 0;
  SumBounds bounds;
};

struct CertificateSources {
  std::optional<std::array<ExprId, 2>> antiderivative;     // integrand, variable
  std::optional<std::array<ExprId, 4>> definite_integral;  // integrand, variable, lower, upper
  std::optional<std::array<ExprId, 3>> tendsto;            // function, variable, limit value
  std::optional<GosperCertificateSource> gosper;
  std::optional<std::array<ExprId, 4>> product;  // factor, index, lower, upper
};

// The certificate of a result: the exporter of the first source present (antiderivative,
// definite integral, limit, sum, product) decides; without a source, the derivation's own
// export when the log is not empty (in derivative mode when `variable` is set). Nothing when
// the deciding text is empty or mentions "sorry" or "admit".
std::optional<std::string> result_certificate(const ExprPool& pool, std::span<const RewriteStep> log, ExprId result,
                                              std::optional<ExprId> variable, const CertificateSources& sources);

// What `to_lean` gives for a result: the same choice, except that an empty log without a source
// gives the derivation file "-- No rewrite steps recorded.", and no certificate the empty text.
std::string result_lean_text(const ExprPool& pool, std::span<const RewriteStep> log, ExprId result,
                             std::optional<ExprId> variable, const CertificateSources& sources);

// Why a result has no certificate: the kind of its source ("withheld_tendsto_shape",
// "withheld_gosper_shape", "withheld_product_shape", "withheld_integration_shape"), else
// "withheld_uncertifiable_step" for a non-empty log and "withheld_no_derivation" for an empty one.
std::string_view certificate_withheld_reason(const CertificateSources& sources, bool log_empty) noexcept;

// The steps of a log whose rule the Lean export refuses, with their 0-based positions.
std::vector<std::size_t> lean_blocking_steps(const ExprPool& pool, std::span<const RewriteStep> log,
                                             std::optional<ExprId> variable);

}  // namespace talvoro
