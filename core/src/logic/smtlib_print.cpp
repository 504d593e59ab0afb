// SMT-LIB 2 text of formulas and of the arithmetic terms inside them.
//
// SMT-LIB does not mix the Int and Real sorts implicitly: every printed term carries whether it
// is Real, and in to-real mode an Int operand is wrapped in (to_real …) wherever a Real one is
// needed. Outside to-real mode integer numerals stand next to real terms as they are.
#include <vector>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"
#include "logic/smtlib.hpp"

namespace talvoro {

namespace {

using SmtText = std::expected<std::string, SmtError>;
using SmtTermResult = std::expected<SmtTerm, SmtError>;
using SmtSortResult = std::expected<bool, SmtError>;

SmtError smt_error(SmtError::Kind kind, std::string text) { return SmtError(kind, std::move(text)); }

// A failed budget or memory check of the meter: the error is parked for the binding, and the
// export ends with this refusal, which the binding never shows.
SmtError smt_stopped() { return smt_error(SmtError::Kind::UnsupportedExpression, "stopped by the budget or by cancellation"); }

// Adds produced bytes to the export's running total and lets the meter check it; a call with 0
// only polls. On failure the meter's error is parked for this thread and the caller has to return
// smt_stopped(). Enclosing nodes charge the text of their operands again, so the total grows with
// nesting and can exceed the length of the final script.
bool smt_step(SmtPrintContext& ctx, std::size_t produced) {
  if (ctx.meter == nullptr) return true;
  ctx.produced += produced;
  if (ctx.meter->step(produced, ctx.produced)) return true;
  if (const auto& e = ctx.meter->error()) pending_budget_error_slot() = *e;
  return false;
}

// The quoted spelling of a symbol, remembered for the few symbols a formula has.
std::expected<std::string, SmtError> smt_quoted_symbol(SmtPrintContext& ctx, ExprId id) {
  for (const auto& [sym, text] : ctx.quoted)
    if (sym == id) return text;
  std::expected<std::string, SmtError> q = smtlib_quote_symbol(ctx.pool.symbol_name(id));
  if (q && ctx.quoted.size() < 32) ctx.quoted.emplace_back(id, *q);
  return q;
}

// SMT-LIB numerals have no sign, so a negative value becomes a unary minus applied to its digits:
// -5 is printed as (- 5), with the leading '-' of the decimal text cut off.
std::string smt_int_numeral(const IntRef& v) {
  if (v.sign() < 0) {
    std::string digits = v.to_decimal();
    return "(- " + digits.substr(1) + ")";
  }
  return v.to_decimal();
}

std::string smt_bigint_numeral(const BigInt& v) {
  if (mpz_sgn(v.get()) < 0) return "(- " + v.to_decimal().substr(1) + ")";
  return v.to_decimal();
}

std::string smt_wrap_real(const SmtPrintContext& ctx, std::string text) {
  return ctx.to_real ? "(to_real " + text + ")" : text;
}

std::string smt_zero(const SmtPrintContext& ctx) { return smt_wrap_real(ctx, "0"); }
std::string smt_one(const SmtPrintContext& ctx) { return smt_wrap_real(ctx, "1"); }

// Wraps only an Int term that is wanted as Real, and only in to-real mode; a term that is already
// Real must not be wrapped, as to_real takes an Int.
std::string smt_coerce(const SmtPrintContext& ctx, std::string text, bool is_real, bool want_real) {
  if (want_real && !is_real && ctx.to_real) return "(to_real " + text + ")";
  return text;
}

std::string_view smt_node_description(NodeKind k) {
  switch (k) {
    case NodeKind::Symbol: return "a symbol";
    case NodeKind::Integer: return "an integer";
    case NodeKind::Rational: return "a rational";
    case NodeKind::Float: return "a float";
    case NodeKind::Add: return "a sum";
    case NodeKind::Mul: return "a product";
    case NodeKind::Pow: return "a power";
    case NodeKind::Func: return "a function application";
    case NodeKind::Piecewise: return "a piecewise expression";
    case NodeKind::Predicate: return "a predicate";
    case NodeKind::Forall: return "a universally quantified formula";
    case NodeKind::Exists: return "an existentially quantified formula";
    case NodeKind::BigO: return "a big-O remainder";
    case NodeKind::RootSum: return "a root sum";
  }
  return "a node";
}

// Conditions of a Piecewise and operands of a connective inside an atom are expressions, not
// formula nodes, so they are converted first and then take the same path as the main formula. They
// share its ctx, so features, bound names and byte counts accumulate in one place.
SmtText smt_print_predicate(ExprId id, SmtPrintContext& ctx) {
  std::expected<Formula, LogicError> f = formula_from_expr(id, ctx.pool);
  if (!f) {
    if (f.error().is_stop()) return std::unexpected(smt_stopped());
    return std::unexpected(smt_error(SmtError::Kind::NotAFormula, f.error().message()));
  }
  return smtlib_print_formula(*f, ctx);
}

// Appends the term to out and returns whether it is Real. Declared ahead because relations print
// terms while a Piecewise term prints conditions, which can contain relations again. On an error
// out may hold half a term, so the caller has to drop it.
SmtSortResult smt_write_term(ExprId id, SmtPrintContext& ctx, std::string& out);

// Wraps out[start, end) in (to_real …).
void smt_wrap_to_real(std::string& out, std::size_t start, std::size_t end) {
  // The closing bracket goes in first: inserting at start would shift end by nine characters.
  out.insert(end, ")");
  out.insert(start, "(to_real ");
}

// Writes both operands straight into one string and keeps their positions, since the sort of the
// right one is known only after the left is written. In to-real mode, x < y with Integer x and
// Real y first becomes "(< x y" and is then changed to (< (to_real x) y). Two Int operands stay
// unwrapped.
SmtText smt_print_relation(std::string_view op, std::span<const ExprId> args, SmtPrintContext& ctx) {
  if (args.size() != 2)
    return std::unexpected(smt_error(SmtError::Kind::NotAFormula, fmt::format("relation {} needs exactly 2 operands, got {}",
                                                                              smtlib_debug_quoted(op), args.size())));
  std::string out = "(";
  out += op;
  out += ' ';
  const std::size_t l0 = out.size();
  SmtSortResult l = smt_write_term(args[0], ctx, out);
  if (!l) return std::unexpected(std::move(l.error()));
  const std::size_t l1 = out.size();
  out += ' ';
  const std::size_t r0 = out.size();
  SmtSortResult r = smt_write_term(args[1], ctx, out);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*l != *r && ctx.to_real) {
    if (*l) smt_wrap_to_real(out, r0, out.size());
    else smt_wrap_to_real(out, l0, l1);
  }
  out += ')';
  return out;
}

SmtText smt_print_atom(const FormulaNode& n, SmtPrintContext& ctx) {
  switch (n.atom_kind) {
    case PredicateKind::Lt: return smt_print_relation("<", n.args, ctx);
    case PredicateKind::Le: return smt_print_relation("<=", n.args, ctx);
    case PredicateKind::Gt: return smt_print_relation(">", n.args, ctx);
    case PredicateKind::Ge: return smt_print_relation(">=", n.args, ctx);
    case PredicateKind::Eq: return smt_print_relation("=", n.args, ctx);
    case PredicateKind::Ne: {
      SmtText eq = smt_print_relation("=", n.args, ctx);
      if (!eq) return eq;
      return "(not " + *eq + ")";
    }
    case PredicateKind::And:
    case PredicateKind::Or: {
      std::vector<std::string> parts;
      for (ExprId a : n.args) {
        SmtText t = smt_print_predicate(a, ctx);
        if (!t) return t;
        parts.push_back(std::move(*t));
      }
      const bool is_and = n.atom_kind == PredicateKind::And;
      // An empty conjunction is true and an empty disjunction false, the neutral elements of the
      // two connectives; a single operand is returned without a connective around it.
      if (parts.empty()) return std::string(is_and ? "true" : "false");
      if (parts.size() == 1) return std::move(parts[0]);
      return fmt::format("({} {})", is_and ? "and" : "or", fmt::join(parts, " "));
    }
    case PredicateKind::Not: {
      if (n.args.size() != 1)
        return std::unexpected(
            smt_error(SmtError::Kind::NotAFormula, fmt::format("Not needs exactly 1 operand, got {}", n.args.size())));
      SmtText t = smt_print_predicate(n.args[0], ctx);
      if (!t) return t;
      return "(not " + *t + ")";
    }
    case PredicateKind::True: return std::string("true");
    case PredicateKind::False: return std::string("false");
  }
  return std::string("true");
}

// The checks and declarations a quantifier makes before its body is printed: the bound
// variable's sort and quoted name, or the error.
struct SmtBinder {
  std::string quoted;
  std::string sort;
  Domain domain = Domain::Real;
};

// Runs before the body is printed, so a quantifier's own error comes before one in its body. Every
// domain except Integer and Complex gets sort Real; what Positive, NonNegative or NonZero add is
// left to the guard around the body.
std::expected<SmtBinder, SmtError> smt_enter_quantifier(const FormulaNode& n, SmtPrintContext& ctx) {
  const std::string_view keyword = n.kind == FormulaKind::Forall ? "forall" : "exists";
  const ExprPool& pool = ctx.pool;
  if (pool.kind(n.var) != NodeKind::Symbol)
    return std::unexpected(smt_error(SmtError::Kind::NotAFormula, fmt::format("{} must bind a symbol, got {}", keyword,
                                                                              smt_node_description(pool.kind(n.var)))));
  const std::string_view name = pool.symbol_name(n.var);
  const Domain d = pool.symbol_domain(n.var);
  SmtBinder b;
  b.domain = d;
  if (d == Domain::Complex)
    return std::unexpected(smt_error(SmtError::Kind::UnsupportedDomain,
                                     fmt::format("symbol {} is Complex; SMT-LIB arithmetic is ordered and real",
                                                 smtlib_debug_quoted(name))));
  if (d == Domain::Integer) {
    ctx.features.uses_int = true;
    b.sort = "Int";
  } else {
    ctx.features.uses_real = true;
    b.sort = "Real";
  }
  ctx.features.quantified = true;
  std::expected<std::string, SmtError> q = smtlib_quote_symbol(name);
  if (!q) return std::unexpected(std::move(q.error()));
  b.quoted = std::move(*q);
  // The name is not removed when the quantifier ends: smtlib_write_script reads the set after
  // printing to find which symbols need no declaration.
  ctx.bound_names.insert(std::string(name));
  return b;
}

SmtSortResult smt_write_nary(std::string_view op, std::string_view identity, std::span<const ExprId> children,
                             SmtPrintContext& ctx, std::string& out) {
  if (children.empty()) {
    out += identity;
    return false;
  }
  // A product counts as nonlinear once two factors contain symbols: 2*x is linear, x*y and x*(y +
  // 1) are not. The test looks at symbols alone, so a factor counts even if its value does not
  // depend on them.
  if (op == "*") {
    std::size_t with_symbols = 0;
    for (ExprId c : children) with_symbols += smtlib_has_symbols(c, ctx.pool) ? 1 : 0;
    if (with_symbols > 1) ctx.features.nonlinear = true;
  }
  // One child is printed without the operator, as SMT-LIB's + and * take at least two arguments.
  if (children.size() == 1) return smt_write_term(children[0], ctx, out);
  out += '(';
  out += op;
  struct Piece {
    std::size_t start, end;
    bool is_real;
  };
  // Whether any child is Real is known only after the last one, so Int children are written bare
  // and wrapped afterwards by position. In to-real mode x + y + 1 with Integer x and Real y ends
  // as (+ (to_real x) y (to_real 1)).
  absl::InlinedVector<Piece, 8> pieces;
  bool real = false;
  for (ExprId c : children) {
    out += ' ';
    const std::size_t start = out.size();
    SmtSortResult r = smt_write_term(c, ctx, out);
    if (!r) return r;
    pieces.push_back(Piece{start, out.size(), *r});
    real = real || *r;
  }
  if (real && ctx.to_real) {
    // From the last piece back, so that the earlier positions stay valid.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
      if (!it->is_real) smt_wrap_to_real(out, it->start, it->end);
  }
  out += ')';
  return real;
}

// Writes a power as a product of copies of its base, and a negative power as one divided by that
// product. x^3 gives (* x x x); x^-2 with Integer x in to-real mode gives (/ (to_real 1) (to_real
// (* x x))), a Real term.
SmtSortResult smt_write_pow(ExprId id, SmtPrintContext& ctx, std::string& out) {
  const ExprPool& pool = ctx.pool;
  const ExprId base = pool.pow_base(id), exp = pool.pow_exp(id);
  if (pool.kind(exp) != NodeKind::Integer)
    return std::unexpected(smt_error(SmtError::Kind::UnsupportedPower, fmt::format("exponent must be an integer literal, got {}",
                                                                                   smt_node_description(pool.kind(exp)))));
  const IntRef e = pool.integer(exp);
  if (!e.fits_i64())
    return std::unexpected(
        smt_error(SmtError::Kind::UnsupportedPower, fmt::format("exponent {} does not fit in i64", e.to_decimal())));
  const std::int64_t n = e.to_i64();
  // The bound also keeps the negation of n below from overflowing, as the smallest i64 is turned
  // away here.
  if (n > MAX_POW_EXPANSION || n < -MAX_POW_EXPANSION)
    return std::unexpected(smt_error(
        SmtError::Kind::UnsupportedPower,
        fmt::format("|{}| exceeds MAX_POW_EXPANSION ({}); SMT-LIB 2 has no portable `^`, so powers are expanded into products",
                    n, MAX_POW_EXPANSION)));
  const bool base_has_symbols = smtlib_has_symbols(base, pool);
  std::string b;
  // The base is printed before the zero case is taken: x^0 gives 1, yet a float or a Complex
  // symbol in the base is still refused, and the sorts of its symbols are recorded in features.
  SmtSortResult base_real = smt_write_term(base, ctx, b);
  if (!base_real) return base_real;
  if (n == 0) {
    out += '1';
    return false;
  }
  const std::int64_t m = n < 0 ? -n : n;
  if (m >= 2 && base_has_symbols) ctx.features.nonlinear = true;
  // Charged before the copies are made, so a limit stops the expansion before its memory is taken:
  // a base of 1,000 bytes to the power 128 asks for 128,000 here. Powers nested in the base
  // multiply, which makes the early check matter.
  if (!smt_step(ctx, b.size() * static_cast<std::size_t>(m))) return std::unexpected(smt_stopped());
  if (n < 0) {
    ctx.features.uses_real = true;
    // Dividing by a term with symbols is nonlinear even for x^-1, which the test for m >= 2 above
    // does not catch.
    if (base_has_symbols) ctx.features.nonlinear = true;
    out += "(/ ";
    out += smt_one(ctx);
    out += ' ';
  }
  const std::size_t power_start = out.size();
  if (m == 1) {
    out += b;
  } else {
    out.reserve(out.size() + 4 + m * (b.size() + 1));
    out += "(*";
    for (std::int64_t i = 0; i < m; ++i) {
      out += ' ';
      out += b;
    }
    out += ')';
  }
  if (n > 0) return *base_real;
  if (!*base_real && ctx.to_real) smt_wrap_to_real(out, power_start, out.size());
  out += ')';
  return true;
}

SmtSortResult smt_write_piecewise(ExprId id, SmtPrintContext& ctx, std::string& out) {
  const ExprPool& pool = ctx.pool;
  const std::size_t count = pool.piecewise_branch_count(id);
  std::vector<std::string> conditions;
  std::vector<SmtTerm> values;
  // Conditions and values are printed in branch order, which also decides which error is reported
  // if several branches are unsupported. Nothing is joined yet, because one Real value or default
  // makes the whole term Real.
  for (std::size_t i = 0; i < count; ++i) {
    SmtText c = smt_print_predicate(pool.piecewise_condition(id, i), ctx);
    if (!c) return std::unexpected(std::move(c.error()));
    conditions.push_back(std::move(*c));
    SmtTermResult v = smtlib_print_term(pool.piecewise_value(id, i), ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  SmtTermResult d = smtlib_print_term(pool.piecewise_default(id), ctx);
  if (!d) return std::unexpected(std::move(d.error()));
  bool real = d->is_real;
  for (const SmtTerm& v : values) real = real || v.is_real;
  std::string text = real ? smt_coerce(ctx, std::move(d->text), d->is_real, true) : std::move(d->text);
  // Built from the last branch outwards, so the first condition ends up outermost and wins when
  // several hold: branches (c1, v1), (c2, v2) and default d give (ite c1 v1 (ite c2 v2 d)). Both
  // arms of an ite need one sort, hence the coercion of Int values when another is Real.
  for (std::size_t i = count; i-- > 0;) {
    std::string value = real ? smt_coerce(ctx, std::move(values[i].text), values[i].is_real, true) : std::move(values[i].text);
    text = fmt::format("(ite {} {} {})", conditions[i], value, text);
  }
  out += text;
  return real;
}

SmtSortResult smt_write_term(ExprId id, SmtPrintContext& ctx, std::string& out) {
  const ExprPool& pool = ctx.pool;
  if (!smt_step(ctx, 0)) return std::unexpected(smt_stopped());
  const std::size_t before = out.size();
  SmtSortResult real = false;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const Domain d = pool.symbol_domain(id);
      if (d == Domain::Complex)
        return std::unexpected(smt_error(SmtError::Kind::UnsupportedDomain,
                                         fmt::format("symbol {} is Complex; SMT-LIB arithmetic is ordered and real",
                                                     smtlib_debug_quoted(pool.symbol_name(id)))));
      std::expected<std::string, SmtError> q = smt_quoted_symbol(ctx, id);
      if (!q) return std::unexpected(std::move(q.error()));
      if (d == Domain::Integer) ctx.features.uses_int = true;
      else ctx.features.uses_real = true;
      out += *q;
      real = d != Domain::Integer;
      break;
    }
    case NodeKind::Integer: out += smt_int_numeral(pool.integer(id)); break;
    case NodeKind::Rational: {
      ctx.features.uses_real = true;
      const BigRat& q = pool.rational(id);
      // Both parts are wrapped in to-real mode, since / takes Real operands: -3/4 gives (/
      // (to_real (- 3)) (to_real 4)) there and (/ (- 3) 4) otherwise.
      out += fmt::format("(/ {} {})", smt_wrap_real(ctx, smt_bigint_numeral(q.numerator())),
                         smt_wrap_real(ctx, smt_bigint_numeral(q.denominator())));
      real = true;
      break;
    }
    case NodeKind::Float:
      return std::unexpected(smt_error(SmtError::Kind::UnsupportedExpression,
                                       fmt::format("float literal {}; a float is not an exact rational question, so "
                                                   "exporting it would change what is being asked",
                                                   fmt_expr(pool, id))));
    case NodeKind::Add: real = smt_write_nary("+", "0", pool.args(id), ctx, out); break;
    case NodeKind::Mul: real = smt_write_nary("*", "1", pool.args(id), ctx, out); break;
    case NodeKind::Pow: real = smt_write_pow(id, ctx, out); break;
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(id);
      const auto args = pool.args(id);
      if (name != "abs" || args.size() != 1)
        return std::unexpected(smt_error(SmtError::Kind::UnsupportedFunction, fmt::format("{}/{}", name, args.size())));
      // The argument goes to its own string because the Real form repeats it three times. SMT-LIB
      // defines abs on Int only, so a Real y is written as (ite (>= y 0) y (- y)), with the zero
      // wrapped in to-real mode.
      std::string a;
      SmtSortResult ar = smt_write_term(args[0], ctx, a);
      if (!ar) return ar;
      if (!*ar) out += "(abs " + a + ")";
      else out += fmt::format("(ite (>= {0} {1}) {0} (- {0}))", a, smt_zero(ctx));
      real = *ar;
      break;
    }
    case NodeKind::Piecewise: real = smt_write_piecewise(id, ctx, out); break;
    case NodeKind::Predicate:
      return std::unexpected(smt_error(SmtError::Kind::UnsupportedExpression,
                                       "a Bool-valued predicate used where an arithmetic term is required; SMT-LIB 2 "
                                       "does not coerce Bool to Int/Real"));
    case NodeKind::Forall:
    case NodeKind::Exists:
      return std::unexpected(
          smt_error(SmtError::Kind::UnsupportedExpression, "a quantified formula used where an arithmetic term is required"));
    case NodeKind::BigO:
      return std::unexpected(smt_error(SmtError::Kind::UnsupportedExpression,
                                       "O(...) is an asymptotic order bound, not a value an SMT solver can reason about"));
    case NodeKind::RootSum:
      return std::unexpected(smt_error(SmtError::Kind::UnsupportedExpression,
                                       "RootSum binds an algebraic-number placeholder; SMT-LIB 2 has no such term"));
  }
  // A failed operand passes through as it is, without a check that could put a stop in its place.
  // On success the length of this term alone is charged, not what out held before.
  if (real.has_value() && !smt_step(ctx, out.size() - before)) return std::unexpected(smt_stopped());
  return real;
}

}  // namespace

std::optional<std::string> smtlib_domain_guard(std::string_view quoted_name, Domain domain, bool is_real,
                                               const SmtPrintContext& ctx) {
  // The zero must have the symbol's sort: (> y (to_real 0)) for a Real symbol in to-real mode,
  // plain 0 for an Int one.
  const std::string zero = is_real ? smt_zero(ctx) : std::string("0");
  switch (domain) {
    case Domain::Positive: return fmt::format("(> {} {})", quoted_name, zero);
    case Domain::NonNegative: return fmt::format("(>= {} {})", quoted_name, zero);
    case Domain::NonZero: return fmt::format("(not (= {} {}))", quoted_name, zero);
    default: return std::nullopt;
  }
}

SmtTermResult smtlib_print_term(ExprId id, SmtPrintContext& ctx) {
  std::string text;
  SmtSortResult r = smt_write_term(id, ctx, text);
  if (!r) return std::unexpected(std::move(r.error()));
  return SmtTerm{std::move(text), *r};
}

SmtText smtlib_print_formula(const Formula& formula, SmtPrintContext& ctx) {
  // Depth-first over the formula's nodes: a quantifier's checks run when it is entered (before
  // its body), every other node is printed after its operands, left before right.
  struct Visit {
    std::uint32_t node;
    bool entered;
    SmtBinder binder;
  };
  std::vector<Visit> stack{{formula.root_index(), false, {}}};
  std::vector<std::string> done;
  while (!stack.empty()) {
    // Moved out before any push, as a push may reallocate the stack and leave a reference into it
    // dangling; n refers into the formula and is unaffected.
    Visit v = std::move(stack.back());
    stack.pop_back();
    const FormulaNode& n = formula.node(v.node);
    if (!v.entered) {
      switch (n.kind) {
        case FormulaKind::And:
        case FormulaKind::Or:
          // The node goes back first and its left operand last, so the stack yields left, right,
          // then the node again with entered set. By then the texts of both operands are on top of
          // done.
          stack.push_back(Visit{v.node, true, {}});
          stack.push_back(Visit{n.right, false, {}});
          stack.push_back(Visit{n.left, false, {}});
          continue;
        case FormulaKind::Not:
          stack.push_back(Visit{v.node, true, {}});
          stack.push_back(Visit{n.left, false, {}});
          continue;
        case FormulaKind::Forall:
        case FormulaKind::Exists: {
          std::expected<SmtBinder, SmtError> b = smt_enter_quantifier(n, ctx);
          if (!b) return std::unexpected(std::move(b.error()));
          stack.push_back(Visit{v.node, true, std::move(*b)});
          stack.push_back(Visit{n.left, false, {}});
          continue;
        }
        default: break;
      }
    }
    std::string text;
    switch (n.kind) {
      case FormulaKind::And:
      case FormulaKind::Or: {
        // The right operand was finished last, so it is on top and has to be taken first; swapping
        // the two would reverse the printed order.
        std::string r = std::move(done.back());
        done.pop_back();
        std::string l = std::move(done.back());
        done.pop_back();
        text = fmt::format("({} {} {})", n.kind == FormulaKind::And ? "and" : "or", l, r);
        break;
      }
      case FormulaKind::Not:
        text = "(not " + done.back() + ")";
        done.pop_back();
        break;
      case FormulaKind::True: text = "true"; break;
      case FormulaKind::False: text = "false"; break;
      case FormulaKind::Forall:
      case FormulaKind::Exists: {
        const bool is_forall = n.kind == FormulaKind::Forall;
        std::string body = std::move(done.back());
        done.pop_back();
        const bool is_real = v.binder.sort == "Real";
        // The guard limits the variable to its domain: for Positive x, forall gives (=> (> x 0) P)
        // and exists gives (and (> x 0) P). Swapped, forall would be false because x = 0 fails the
        // guard, and exists would be true for the same reason.
        if (std::optional<std::string> guard = smtlib_domain_guard(v.binder.quoted, v.binder.domain, is_real, ctx))
          body = fmt::format("({} {} {})", is_forall ? "=>" : "and", *guard, body);
        text = fmt::format("({} (({} {})) {})", is_forall ? "forall" : "exists", v.binder.quoted, v.binder.sort, body);
        break;
      }
      case FormulaKind::Atom: {
        SmtText t = smt_print_atom(n, ctx);
        if (!t) return t;
        text = std::move(*t);
        break;
      }
    }
    if (!smt_step(ctx, text.size())) return std::unexpected(smt_stopped());
    done.push_back(std::move(text));
  }
  // Each node removes the texts of its operands and adds one, so exactly the root's text is left.
  return std::move(done.back());
}

}  // namespace talvoro
