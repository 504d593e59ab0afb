// The SMT-LIB 2 script: symbol collection, the logic, the layout.
#include <array>
#include <vector>

#include <fmt/format.h>

#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"
#include "logic/smtlib.hpp"

namespace talvoro {

namespace {

// A row of the table of accepted logics: what each name allows. A true flag is permission, not a
// demand, so a linear formula passes under a nonlinear logic; smtlib_write_script compares the
// flags with the features the printer recorded.
struct SmtLogicCaps {
  std::string_view name;
  bool quantifiers;
  bool nonlinear;
  bool int_sort;
  bool real_sort;
};

// Covers each name the automatic choice can build (an optional QF_, L or N, then IA, RA or IRA,
// twelve in all) and three that can only be requested. The array size has to grow with a new row,
// and the row order is the order shown in the refusal of an unknown name.
constexpr std::array<SmtLogicCaps, 15> kSmtLogics = {{
    {"QF_LIA", false, false, true, false},  {"QF_NIA", false, true, true, false},
    {"QF_LRA", false, false, false, true},  {"QF_NRA", false, true, false, true},
    {"QF_LIRA", false, false, true, true},  {"QF_NIRA", false, true, true, true},
    {"LIA", true, false, true, false},      {"NIA", true, true, true, false},
    {"LRA", true, false, false, true},      {"NRA", true, true, false, true},
    {"LIRA", true, false, true, true},      {"NIRA", true, true, true, true},
    {"AUFLIRA", true, false, true, true},   {"AUFNIRA", true, true, true, true},
    {"ALL", true, true, true, true},
}};

// Deeper expressions are refused before printing: the term printer recurses once per level.
constexpr std::uint32_t kSmtMaxDepth = 2048;

const SmtLogicCaps* smt_find_logic(std::string_view name) {
  for (const SmtLogicCaps& c : kSmtLogics)
    if (c.name == name) return &c;
  return nullptr;
}

std::string smt_known_logics() {
  std::vector<std::string> names;
  for (const SmtLogicCaps& c : kSmtLogics) names.push_back(smtlib_debug_quoted(c.name));
  return fmt::format("[{}]", fmt::join(names, ", "));
}

SmtError smt_unusable(std::string text) { return SmtError(SmtError::Kind::UnusableLogic, std::move(text)); }

std::expected<void, SmtError> smt_collect_formula(const Formula& f, const ExprPool& pool, SmtDeclMap& decls) {
  // Pre-order: a quantifier's variable before its body, a node's terms in order, left operand
  // before right.
  std::expected<void, SmtError> failed;
  formula_walk(f, [&](const FormulaNode& n) {
    std::expected<void, SmtError> r;
    if (n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists) {
      r = smtlib_collect_symbols(n.var, pool, decls);
    } else if (n.kind == FormulaKind::Atom) {
      for (ExprId a : n.args)
        if (r = smtlib_collect_symbols(a, pool, decls); !r) break;
    }
    if (r) return FormulaWalk::Descend;
    failed = std::move(r);
    return FormulaWalk::Stop;
  });
  return failed;
}

bool smt_mentions(ExprId id, const ExprPool& pool, const std::string& name) {
  SmtDeclMap decls;
  (void)smtlib_collect_symbols(id, pool, decls);
  return decls.contains(name);
}

// Whether `name` occurs free: an atom mentions it, and no quantifier above binds it.
bool smt_occurs_free(const Formula& f, const ExprPool& pool, const std::string& name) {
  // One pass in index order, which needs every operand to have a smaller index than its parent.
  // For x < 1 and (exists x: x > 2) the atoms give true, Exists turns its own into false, and And
  // gives true || false = true: x occurs free.
  std::vector<bool> free(f.size(), false);
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    const FormulaNode& n = f.node(i);
    switch (n.kind) {
      case FormulaKind::And:
      case FormulaKind::Or: free[i] = free[n.left] || free[n.right]; break;
      case FormulaKind::Not: free[i] = free[n.left]; break;
      case FormulaKind::Forall:
      case FormulaKind::Exists: free[i] = !smt_mentions(n.var, pool, name) && free[n.left]; break;
      case FormulaKind::Atom:
        for (ExprId a : n.args) free[i] = free[i] || smt_mentions(a, pool, name);
        break;
      default: break;
    }
  }
  return free[f.root_index()];
}

}  // namespace

std::expected<SmtScript, SmtError> smtlib_write_script(const Formula& formula, const ExprPool& pool,
                                                      const SmtOptions& options) {
  // Collection comes first because the printer has to know before the first term whether to_real
  // is in use, and that depends on symbols anywhere in the formula.
  SmtDeclMap decls;
  if (auto r = smt_collect_formula(formula, pool, decls); !r) return std::unexpected(std::move(r.error()));

  const SmtLogicCaps* requested = options.logic ? smt_find_logic(*options.logic) : nullptr;
  // A requested logic with both sorts also switches to-real mode on, so y < 3 over a Real y
  // becomes (< y (to_real 3)). In a pure Real formula without such a request it stays (< y 3):
  // to_real belongs to the theory that has both sorts.
  bool to_real = requested != nullptr && requested->int_sort && requested->real_sort;
  for (const auto& [name, entry] : decls) to_real = to_real || entry.first == SmtSort::Int;

  PrintMeter meter(true);
  SmtPrintContext ctx{.pool = pool, .to_real = to_real, .meter = &meter};
  std::expected<std::string, SmtError> assertion = smtlib_print_formula(formula, ctx);
  if (!assertion) return std::unexpected(std::move(assertion.error()));

  SmtScript script;
  // The features and bound_names are filled in as a side effect of printing, so both can be read
  // only after the formula has been printed.
  script.features = ctx.features;
  for (const auto& [name, entry] : decls)
    if (!ctx.bound_names.contains(name)) script.declarations.push_back(SmtDecl{name, entry.first, entry.second});
  // A name is left out of the declarations if a quantifier binds it anywhere, so a free use of the
  // same name would have none; such a formula is refused here.
  for (const auto& [name, entry] : decls)
    if (ctx.bound_names.contains(name) && smt_occurs_free(formula, pool, name))
      return std::unexpected(SmtError(SmtError::Kind::SymbolConflict,
                                      fmt::format("symbol {} occurs both quantifier-bound and free", smtlib_debug_quoted(name))));

  const SmtFeatures& ft = script.features;
  if (!options.logic) {
    // Examples: x^2 < y with Integer x and Real y gives QF_NIRA, x/2 < 3 with Integer x gives
    // QF_LIRA because the rational counts as Real, and 1 < 2, which records neither sort, gives
    // QF_LRA.
    script.logic = std::string(ft.quantified ? "" : "QF_") + (ft.nonlinear ? "N" : "L") +
                   (ft.uses_int && !ft.uses_real ? "IA" : ft.uses_int ? "IRA" : "RA");
  } else {
    const std::string& name = *options.logic;
    const std::string quoted = smtlib_debug_quoted(name);
    // This test has to stay first, since the checks below read through requested. They refuse only
    // what the logic lacks; a broader logic than needed is accepted.
    if (requested == nullptr) return std::unexpected(smt_unusable(fmt::format("{} is not one of {}", quoted, smt_known_logics())));
    if (ft.quantified && !requested->quantifiers)
      return std::unexpected(smt_unusable(fmt::format("formula has quantifiers but {} is quantifier-free", quoted)));
    if (ft.nonlinear && !requested->nonlinear)
      return std::unexpected(smt_unusable(fmt::format("formula is nonlinear but {} is a linear logic", quoted)));
    if (ft.uses_int && !requested->int_sort)
      return std::unexpected(smt_unusable(fmt::format("formula has Int-sorted symbols but {} has no Int sort", quoted)));
    if (ft.uses_real && !requested->real_sort)
      return std::unexpected(smt_unusable(fmt::format("formula needs Real arithmetic but {} has no Real sort", quoted)));
    script.logic = name;
  }

  std::string& out = script.text;
  out = "; talvoro SMT-LIB 2 export\n";
  out += "(set-logic " + script.logic + ")\n";
  if (options.get_model) out += "(set-option :produce-models true)\n";
  std::vector<std::string> quoted_names;
  for (const SmtDecl& d : script.declarations) {
    std::expected<std::string, SmtError> q = smtlib_quote_symbol(d.name);
    if (!q) return std::unexpected(std::move(q.error()));
    out += fmt::format("(declare-fun {} () {})\n", *q, d.sort == SmtSort::Int ? "Int" : "Real");
    quoted_names.push_back(std::move(*q));
  }
  // Quantified variables get their guard inside the quantifier body; free symbols get theirs as
  // separate assertions, without which a Positive x could be given the value -1 in a model.
  for (std::size_t i = 0; i < script.declarations.size(); ++i) {
    const SmtDecl& d = script.declarations[i];
    if (auto guard = smtlib_domain_guard(quoted_names[i], d.domain, d.sort == SmtSort::Real, ctx))
      out += "(assert " + *guard + ")\n";
  }
  out += "(assert " + *assertion + ")\n";
  if (options.check_sat) out += "(check-sat)\n";
  if (options.get_model) out += "(get-model)\n";
  return script;
}

std::expected<std::string, SmtError> smtlib_export(ExprId id, const ExprPool& pool, const SmtOptions& options) {
  std::expected<Formula, LogicError> f = formula_from_expr(id, pool);
  if (!f) {
    if (f.error().is_stop())
      return std::unexpected(SmtError(SmtError::Kind::UnsupportedExpression, "stopped by the budget or by cancellation"));
    return std::unexpected(SmtError(SmtError::Kind::NotAFormula, f.error().message()));
  }
  // The limit is applied here and not in smtlib_write_script, so code that calls that one directly
  // has to keep its terms within a depth the recursive printer can take.
  if (pool.depth(id) > kSmtMaxDepth)
    return std::unexpected(SmtError(SmtError::Kind::UnsupportedExpression,
                                    fmt::format("expression nested more than {} levels deep", kSmtMaxDepth)));
  std::expected<SmtScript, SmtError> s = smtlib_write_script(*f, pool, options);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::move(s->text);
}

}  // namespace talvoro
