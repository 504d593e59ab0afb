/*
 * Answers queries on a CadError by dispatching on the variant v_, which holds either a plain
 * Message or an error raised by another module. Message gets its wording, code and advice here,
 * while the other alternatives mostly answer through their own methods. An exact-type lambda beats
 * the generic one, so a new alternative without its own lambda must supply the called method.
 */
#include "cad/cad.hpp"

namespace talvoro {

namespace {

// The using declaration is needed because call operators inherited from several bases would
// otherwise be ambiguous.
template <class... F>
struct CadOverloaded : F... {
  using F::operator()...;
};
template <class... F>
CadOverloaded(F...) -> CadOverloaded<F...>;

}  // namespace

// The view points into the stored text, so it must not outlive this error.
std::string_view CadError::refusal() const noexcept {
  if (const Message* m = std::get_if<Message>(&v_)) return m->text;
  return {};
}

// A budget stop may be held directly or wrapped in a DiffError or RealRootError; each is
// unwrapped, and other alternatives yield nullopt.
std::optional<BudgetError> CadError::stop() const {
  return std::visit(CadOverloaded{
                        [](const BudgetError& e) -> std::optional<BudgetError> { return e; },
                        [](const DiffError& e) -> std::optional<BudgetError> {
                          if (const auto* s = std::get_if<DiffError::Stopped>(&e.value())) return s->error;
                          return std::nullopt;
                        },
                        [](const RealRootError& e) -> std::optional<BudgetError> { return e.budget_error(); },
                        [](const auto&) -> std::optional<BudgetError> { return std::nullopt; },
                    },
                    v_);
}

std::string CadError::message() const {
  // A Message holding "x" gives "CAD: x" here but "x" from refusal().
  return std::visit(CadOverloaded{
                        [](const Message& m) { return "CAD: " + m.text; },
                        [](const auto& e) { return e.message(); },
                    },
                    v_);
}

std::string_view CadError::code() const noexcept {
  return std::visit(CadOverloaded{
                        [](const Message&) -> std::string_view { return "E-CAD-001"; },
                        [](const auto& e) -> std::string_view { return e.code(); },
                    },
                    v_);
}

std::optional<std::string_view> CadError::remediation() const noexcept {
  return std::visit(CadOverloaded{
                        [](const Message&) -> std::optional<std::string_view> {
                          return "use a purely polynomial constraint in one or two real variables with at most a "
                                 "2-quantifier prefix; deeper nesting and full multivariate QE are incremental";
                        },
                        [](const LogicError&) -> std::optional<std::string_view> { return std::nullopt; },
                        [](const auto& e) -> std::optional<std::string_view> { return e.remediation(); },
                    },
                    v_);
}

}  // namespace talvoro
