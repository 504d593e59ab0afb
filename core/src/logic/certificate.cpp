/*
 * Chooses the Lean text for a result and explains or locates its absence. Both text functions go
 * through certificate_choice and discard text that contains a placeholder proof; they differ in
 * how they treat an empty log and how they report no certificate. The reason and the blocking
 * steps are worked out separately, without building any text.
 */
#include "logic/certificate.hpp"

#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// The text of the deciding exporter; `derivation_when_empty` exports an empty log too.
std::string certificate_choice(const ExprPool& pool, std::span<const RewriteStep> log, ExprId result,
                               std::optional<ExprId> variable, const CertificateSources& s, bool derivation_when_empty) {
  // A source that is present settles the choice even if its exporter yields empty text: the log is
  // not tried as a fallback.
  if (s.antiderivative) return lean_integral_certificate(pool, result, (*s.antiderivative)[0], (*s.antiderivative)[1]);
  if (s.definite_integral) {
    const auto& d = *s.definite_integral;
    return lean_definite_integral_certificate(pool, d[0], d[1], d[2], d[3]);
  }
  if (s.tendsto) return lean_limit_certificate(pool, (*s.tendsto)[0], (*s.tendsto)[1], (*s.tendsto)[2]);
  if (s.gosper) return lean_sum_certificate(pool, s.gosper->summand, s.gosper->index, s.gosper->bounds, lean_summation());
  if (s.product) {
    const auto& p = *s.product;
    return lean_factorial_product_certificate(pool, p[0], p[1], p[2], p[3]);
  }
  // The empty text becomes nullopt in result_certificate; result_lean_text passes true and so
  // reaches the exporter.
  if (log.empty() && !derivation_when_empty) return {};
  // Without a variable the flag is false and the result only fills the argument.
  return lean_from_derivation(log, result, variable.has_value(), variable.value_or(result), pool);
}

}  // namespace

std::optional<std::string> result_certificate(const ExprPool& pool, std::span<const RewriteStep> log, ExprId result,
                                              std::optional<ExprId> variable, const CertificateSources& sources) {
  std::string text = certificate_choice(pool, log, result, variable, sources, false);
  // Lean accepts `sorry` and `admit` with just a warning, so such a text proves nothing.
  if (text.empty() || mentions_sorry_or_admit(text)) return std::nullopt;
  return text;
}

std::string result_lean_text(const ExprPool& pool, std::span<const RewriteStep> log, ExprId result,
                             std::optional<ExprId> variable, const CertificateSources& sources) {
  std::string text = certificate_choice(pool, log, result, variable, sources, true);
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

std::string_view certificate_withheld_reason(const CertificateSources& s, bool log_empty) noexcept {
  if (s.tendsto) return "withheld_tendsto_shape";
  if (s.gosper) return "withheld_gosper_shape";
  if (s.product) return "withheld_product_shape";
  if (s.antiderivative || s.definite_integral) return "withheld_integration_shape";
  if (!log_empty) return "withheld_uncertifiable_step";
  return "withheld_no_derivation";
}

std::vector<std::size_t> lean_blocking_steps(const ExprPool& pool, std::span<const RewriteStep> log,
                                             std::optional<ExprId> variable) {
  std::vector<std::size_t> out;
  // As above, the 0 is a filler for an absent variable, marked by the false flag.
  for (std::size_t i = 0; i < log.size(); ++i)
    if (!lean_rule_supported(log[i], variable.has_value(), variable.value_or(0), pool)) out.push_back(i);
  return out;
}

}  // namespace talvoro
