// Asymptotic expansion at +∞ on the power scale, with a logarithm peel and a product peel, and
// the error type of the asymptotics family.
#include "series/asymptotic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

static_assert(StructuredError<AsymptoticError>);

// The case numbers are positions in AsymptoticError::Variant, so reordering its alternatives would
// shift the texts here and in remediation() and the entries of code() without a compile error. The
// default branch serves UnsupportedScale, index 4.
std::string AsymptoticError::message() const {
  switch (v_.index()) {
    case 0: return "n_terms must be >= 1";
    case 1: return "could not form a series of f(1/t) at t -> 0";
    case 2: return diff_error_display(std::get<Diff>(v_).error);
    case 3: return "numeric o()-gate rejected the asymptotic expansion";
    default: return "asymptotic scale not supported by current rules";
  }
}

std::string_view AsymptoticError::code() const noexcept {
  static constexpr std::string_view codes[] = {"E-ASYMPT-001", "E-ASYMPT-002", "E-ASYMPT-003", "E-ASYMPT-004",
                                               "E-ASYMPT-005"};
  // The index is not range-checked, so the table needs one entry for each alternative of the
  // variant, in the same order.
  return codes[v_.index()];
}

std::optional<std::string_view> AsymptoticError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "pass n_terms >= 1";
    case 1: return "the function may not be analytic/Laurent-expandable at infinity; try a simpler form or fewer terms";
    case 2: return "ensure all functions are registered primitives with differentiation rules";
    case 3:
      return "the expansion could not be numerically verified at large x; the function may have an oscillatory or "
             "non-power-scale tail";
    default:
      return "exp/log scale hierarchies and Gamma/Stirling asymptotics are out of scope for asymptotic_expand; "
             "power-scale (rational/algebraic) and single log/exp peels are supported. For the asymptotics of a "
             "*sum* use experimental.euler_maclaurin, which also reaches Stirling via the sum of log k";
  }
}

namespace {

using Err = AsymptoticError;

ExprId asym_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// The symbol takes the place of 1/x while x tends to +∞, hence the Positive domain; the sqrt rule
// of split_rec also relies on t > 0.
ExprId expansion_symbol(const ExprPool& pool) { return pool.intern_symbol("__asy_t", Domain::Positive, true); }

ExprId fn1(const ExprPool& pool, std::string_view name, ExprId a) {
  return pool.intern_func(name, std::span<const ExprId>(&a, 1));
}

// Samples e at t = 1e-6 in place of taking a limit. A non-finite value counts as no value, unlike
// in value_at, which passes infinities and NaN on to callers that test for them.
std::optional<double> value_near_zero(const ExprPool& pool, ExprId e, ExprId t) {
  auto v = eval_f64_opt(e, F64Bindings{{t, 1e-6}}, pool);
  if (!v || !*v || !std::isfinite(**v)) return std::nullopt;
  return **v;
}

std::optional<double> value_at(const ExprPool& pool, ExprId e, ExprId x, double xv) {
  auto v = eval_f64_opt(e, F64Bindings{{x, xv}}, pool);
  if (!v || !*v) return std::nullopt;
  return **v;
}

// Recognises exact zeros only; expand_at_infinity follows it with a numeric test for zeros that
// did not simplify to a number node.
bool is_zero_number(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

using Split = std::optional<std::pair<std::int64_t, ExprId>>;

// Writes g as t^k·h bottom-up: each case splits its operands first and then combines their
// exponents and regular parts. One operand that cannot be split makes the whole expression fail.
// For sqrt(t^-2 + t^-1) the sum gives (-2, 1 + t) and the root halves the exponent, giving (-1,
// sqrt(1 + t)).
Split split_rec(const ExprPool& pool, ExprId g, ExprId t) {
  if (g == t) return std::make_pair(std::int64_t{1}, expr_from_i64(pool, 1));
  switch (pool.kind(g)) {
    case NodeKind::Add: {
      const auto args = pool.args(g);
      if (args.empty()) return std::nullopt;
      std::vector<std::pair<std::int64_t, ExprId>> parts;
      for (ExprId c : args) {
        auto s = split_rec(pool, c, t);
        if (!s) return std::nullopt;
        parts.push_back(*s);
      }
      // The smallest exponent is factored out, so the other terms keep a non-negative power of t.
      // It is only a lower bound on the order of the sum, because leading parts may cancel: cos(t)
      // - 1 gives k = 0 although it vanishes like t^2. The valuation of the later series makes up
      // the difference.
      std::int64_t lo = parts[0].first;
      for (const auto& p : parts) lo = std::min(lo, p.first);
      IdList terms;
      for (const auto& [k, h] : parts) {
        if (k == lo) terms.push_back(h);
        else terms.push_back(asym_simplified(pool, mul(pool, {pow(pool, t, expr_from_i64(pool, k - lo)), h})));
      }
      return std::make_pair(lo, asym_simplified(pool, add(pool, std::move(terms))));
    }
    case NodeKind::Mul: {
      std::int64_t k = 0;
      IdList hs;
      for (ExprId c : pool.args(g)) {
        auto s = split_rec(pool, c, t);
        // Exponents of factors add up; a sum outside the 64-bit range is refused instead of
        // wrapping.
        if (!s || __builtin_add_overflow(k, s->first, &k)) return std::nullopt;
        hs.push_back(s->second);
      }
      return std::make_pair(k, asym_simplified(pool, mul(pool, std::move(hs))));
    }
    case NodeKind::Pow: {
      auto b = split_rec(pool, pool.pow_base(g), t);
      if (!b) return std::nullopt;
      const ExprId q = pool.pow_exp(g);
      auto qv = expr_as_rational(pool, q);
      if (!qv) return std::nullopt;
      // (t^m·h)^q becomes t^(m·q)·h^q, which stays on the integer scale only if m·q is whole: m =
      // -2 with q = 1/2 gives -1, while m = -1 with q = 1/2 is refused. An exponent that is not a
      // rational number has already been refused above.
      BigRat mq = BigRat::from_i64(b->first) * *qv;
      if (!mq.is_integer()) return std::nullopt;
      const BigInt k = mq.numerator();
      if (!k.fits_i64()) return std::nullopt;
      return std::make_pair(k.to_i64(), asym_simplified(pool, pow(pool, b->second, q)));
    }
    case NodeKind::Func: {
      const auto args = pool.args(g);
      if (args.size() != 1) return std::nullopt;
      auto a = split_rec(pool, args[0], t);
      if (!a) return std::nullopt;
      const std::string_view name = pool.func_name(g);
      const std::int64_t m = a->first;
      if (name == "sin" || name == "cos" || name == "tan" || name == "exp" || name == "sinh" || name == "cosh" ||
          name == "tanh" || name == "gamma") {
        // A negative m means the argument may grow without bound as t tends to 0, where these
        // functions have no expansion in powers of t.
        if (m < 0) return std::nullopt;
        // gamma of an argument that tends to 0 is at its pole: no part regular at t = 0. (At
        // m = 0 the argument's value may be a pole too, or tan's; the expansion's coefficient
        // test finds those.)
        if (m > 0 && name == "gamma") return std::nullopt;
        // For m > 0 the factor t^m goes back inside the function, since sin(t^m·h) is not
        // t^m·sin(h). The result therefore has exponent 0, even for functions that vanish at 0.
        ExprId inner = a->second;
        if (m > 0) inner = asym_simplified(pool, mul(pool, {pow(pool, t, expr_from_i64(pool, m)), a->second}));
        return std::make_pair(std::int64_t{0}, asym_simplified(pool, fn1(pool, name, inner)));
      }
      if (name == "log") {
        // A nonzero m would leave a log(t) term, which no power of t can express;
        // asymptotic_expand peels that logarithm off instead. With m = 0 the argument must still
        // have a finite nonzero value near t = 0.
        if (m != 0) return std::nullopt;
        auto v = value_near_zero(pool, a->second, t);
        if (!v || *v == 0) return std::nullopt;
        return std::make_pair(std::int64_t{0}, asym_simplified(pool, fn1(pool, "log", a->second)));
      }
      if (name == "sqrt") {
        // Only an even m keeps the exponent whole, and the division by 2 is then exact for
        // negative m too. Taking t^(m/2) out of the root needs t > 0.
        if (m % 2 != 0) return std::nullopt;
        return std::make_pair(m / 2, asym_simplified(pool, fn1(pool, "sqrt", a->second)));
      }
      return std::nullopt;
    }
    default:
      // Numbers, other symbols and the remaining node kinds go into h unchanged with exponent 0.
      return std::make_pair(std::int64_t{0}, g);
  }
}

}  // namespace

std::optional<std::pair<std::int64_t, ExprId>> asymptotic_series_at_infinity(const ExprPool& pool, ExprId g, ExprId t) {
  return split_rec(pool, asym_simplified(pool, g), t);
}

// Simplifies, folds the children, rebuilds the node and simplifies again, so that a zero uncovered
// deep inside can reach the functions above it: cos(sin(0)) becomes cos(0) and then 1. Functions
// of several arguments are returned without folding their arguments.
ExprId fold_at_zero(const ExprPool& pool, ExprId e) {
  const ExprId s = asym_simplified(pool, e);
  switch (pool.kind(s)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow: {
      IdList kids;
      for (ExprId c : pool.args(s)) kids.push_back(fold_at_zero(pool, c));
      ExprId rebuilt;
      if (pool.kind(s) == NodeKind::Add) rebuilt = add(pool, std::move(kids));
      else if (pool.kind(s) == NodeKind::Mul) rebuilt = mul(pool, std::move(kids));
      else rebuilt = pow(pool, kids[0], kids[1]);
      return asym_simplified(pool, rebuilt);
    }
    case NodeKind::Func: {
      const auto args = pool.args(s);
      if (args.size() != 1) return s;
      const ExprId a = fold_at_zero(pool, args[0]);
      const std::string_view name = pool.func_name(s);
      if (pool.kind(a) == NodeKind::Integer && pool.integer(a).is_zero()) {
        if (name == "sin" || name == "tan" || name == "sinh" || name == "tanh") return expr_from_i64(pool, 0);
        if (name == "cos" || name == "exp" || name == "cosh") return expr_from_i64(pool, 1);
      }
      return asym_simplified(pool, fn1(pool, name, a));
    }
    default:
      return s;
  }
}

// Substitutes x = 1/t, splits off t^k, expands the regular part h around t = 0 and turns each
// c·t^e back into c·x^(-e). For sqrt(x^2 + x) the split is (-1, sqrt(1 + t)) and the series 1 +
// t/2 - t^2/8 gives x, 1/2 and -1/(8x). The result may be an empty list, which callers must handle
// apart from an error.
std::expected<std::vector<std::pair<std::int64_t, ExprId>>, AsymptoticError> expand_at_infinity(const ExprPool& pool,
                                                                                              ExprId f, ExprId x,
                                                                                              std::uint32_t order) {
  const ExprId t = expansion_symbol(pool);
  auto sub = subs(pool, f, SubsMap{{x, pow(pool, t, expr_from_i64(pool, -1))}});
  if (!sub) {
    pending_budget_error_slot() = BudgetError(sub.error());
    return std::unexpected(Err(Err::SeriesAtInfinity{}));
  }
  const ExprId g = asym_simplified(pool, *sub);
  auto split = asymptotic_series_at_infinity(pool, g, t);
  if (!split) return std::unexpected(Err(Err::SeriesAtInfinity{}));
  auto ser = series_expand(pool, split->second, t, expr_from_i64(pool, 0), order);
  if (!ser) return std::unexpected(Err(Err::SeriesAtInfinity{}));
  // A coefficient that is an indeterminate form (a function at its pole, such as tan(pi/2) or
  // gamma(0), times 0) is no number: folding it would make it one (0·tan(pi/2) folds to 0).
  if (first_indeterminate(pool, ser->coeffs)) return std::unexpected(Err(Err::SeriesAtInfinity{}));
  if (ser->stopped) {
    // The coefficients a stopped expansion lacks are unknown, not zero.
    if (ser->stopped->budget) pending_budget_error_slot() = BudgetError(*ser->stopped->budget);
    return std::unexpected(Err(Err::SeriesAtInfinity{}));
  }
  std::vector<std::pair<std::int64_t, ExprId>> out;
  for (std::size_t i = 0; i < ser->coeffs.size(); ++i) {
    const ExprId h = fold_at_zero(pool, ser->coeffs[i]);
    if (is_zero_number(pool, h)) continue;
    // Catches a constant that is zero but was not simplified to a zero number; kept as a term, it
    // would make numeric_o_gate stop at the term after it.
    if (auto v = eval_f64_opt(h, {}, pool); v && *v && **v == 0.0) continue;
    // The power of t has three parts: the factor split off, the order at which the series of h
    // starts, and the position within the coefficients. Leaving out the valuation would misplace
    // every term of an h that vanishes at t = 0.
    const std::int64_t e = split->first + ser->valuation + static_cast<std::int64_t>(i);
    ExprId mono;
    if (e == -1) mono = x;
    else if (e == 0) mono = expr_from_i64(pool, 1);
    else mono = pow(pool, x, expr_from_i64(pool, -e));
    out.emplace_back(-e, asym_simplified(pool, mul(pool, {h, mono})));
  }
  // Callers cut the list to its first n entries and numeric_o_gate compares neighbours, so the
  // dominant term has to come first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// Adds the terms one by one and stops at the first that fails, because a later term means nothing
// without those before it. Each term must not outgrow its predecessor, and the remainder after it
// must be comparable to the term itself. An f without a finite value at one of the points yields
// no terms at all.
std::vector<ExprId> numeric_o_gate(const ExprPool& pool, ExprId f, ExprId x, const std::vector<ExprId>& terms) {
  if (terms.empty()) return {};
  constexpr double kPoints[3] = {100.0, 1e4, 1e6};
  double fv[3];
  for (int i = 0; i < 3; ++i) {
    auto v = value_at(pool, f, x, kPoints[i]);
    if (!v || !std::isfinite(*v)) return {};
    fv[i] = *v;
  }
  // A term that cannot be evaluated at one point reads NaN at all three.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 3>> vals;
  for (ExprId term : terms) {
    std::array<double, 3> row{};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      auto v = value_at(pool, term, x, kPoints[i]);
      if (v) row[static_cast<std::size_t>(i)] = *v;
      else ok = false;
    }
    vals.push_back(ok ? row : std::array<double, 3>{nan, nan, nan});
  }
  double A = 0, B = 0, C = 0;
  std::vector<ExprId> kept;
  for (std::size_t j = 0; j < terms.size(); ++j) {
    const double a = vals[j][0], b = vals[j][1], c = vals[j][2];
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) break;
    if (j >= 1) {
      const double ap = vals[j - 1][0], bp = vals[j - 1][1], cp = vals[j - 1][2];
      // The ratios below divide by the previous term, so a predecessor that is zero at a sample
      // point ends the prefix.
      if (ap == 0 || bp == 0 || cp == 0) break;
      // The size ratio of neighbouring terms may not exceed 1 nor increase from one point to the
      // next; the factor 1.000000001 leaves room for rounding when the ratio is constant. For x
      // followed by 1/2 the ratios are 0.005, 0.00005 and 0.0000005.
      const double alpha = std::fabs(a / ap), beta = std::fabs(b / bp), gamma = std::fabs(c / cp);
      if (!(alpha <= 1 && beta <= 1 && beta <= 1.000000001 * alpha && gamma <= 1 && gamma <= 1.000000001 * beta))
        break;
    }
    A += a;
    B += b;
    C += c;
    const double da = std::fabs(fv[0] - A), db = std::fabs(fv[1] - B), dc = std::fabs(fv[2] - C);
    // Relative remainders, measured against the term just added; a term equal to zero is measured
    // against 1 to avoid dividing by zero.
    const double ra = da / (a != 0 ? std::fabs(a) : 1.0);
    const double rb = db / (b != 0 ? std::fabs(b) : 1.0);
    const double rc = dc / (c != 0 ? std::fabs(c) : 1.0);
    // The remainder may be up to 8 times the term, and its relative size may grow at most 8-fold
    // between points. With f = sqrt(x^2 + x) and terms x and 1/2, the remainder at x = 100 is
    // about 0.00124 against a limit of 4. The 1e-12 absorbs rounding when the expansion is exact.
    const bool ok = da <= 8 * std::fabs(a) + 1e-12 && db <= 8 * std::fabs(b) + 1e-12 && rb <= 8 * ra + 1e-12 &&
                    dc <= 8 * std::fabs(c) + 1e-12 && rc <= 8 * rb + 1e-12;
    if (!ok) break;
    kept.push_back(terms[j]);
  }
  return kept;
}

// Tries the plain power scale first and falls through to a peel when that gives no terms or the
// gate keeps none. The log and product peels depend on the top node of the simplified f and end in
// a return, so at most one of them runs. Fewer than n terms may come back, but a successful answer
// is never empty.
std::expected<std::vector<ExprId>, AsymptoticError> asymptotic_expand(const ExprPool& pool, ExprId f, ExprId x,
                                                                      std::uint64_t n) {
  if (n == 0) return std::unexpected(Err(Err::NTerms{}));
  const ExprId f1 = asym_simplified(pool, f);
  const auto capped = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 40)); };
  // Saturating n first keeps 2·n_sat + 8 from wrapping in 64 bits; capped then limits the order to
  // 40. So n = 5 asks for order 18 and n = 20 for order 40.
  const std::uint64_t n_sat = std::min<std::uint64_t>(n, 0xFFFFFFFFull);

  // The power route.
  {
    // The order exceeds n because zero coefficients use up orders without giving terms, as every
    // second one does for an even function.
    auto r = expand_at_infinity(pool, f1, x, capped(2 * n_sat + 8));
    if (r && !r->empty()) {
      std::vector<ExprId> cand;
      for (std::size_t i = 0; i < r->size() && i < n; ++i) cand.push_back((*r)[i].second);
      auto kept = numeric_o_gate(pool, f1, x, cand);
      if (!kept.empty()) return kept;
    }
  }
  const ExprId t = expansion_symbol(pool);
  // The logarithm peel: log(u) with u growing like x^|P|.
  if (pool.kind(f1) == NodeKind::Func && pool.func_name(f1) == "log" && pool.arity(f1) == 1) {
    const ExprId u = pool.args(f1)[0];
    auto sub = subs(pool, u, SubsMap{{x, pow(pool, t, expr_from_i64(pool, -1))}});
    if (!sub) {
      pending_budget_error_slot() = BudgetError(sub.error());
      return std::unexpected(Err(Err::UnsupportedScale{}));
    }
    const ExprId g = asym_simplified(pool, *sub);
    // Here u = t^(-p)·h with p >= 1, so log(u) = p·log(x) + log(u/x^p), and the second logarithm
    // has an argument without that growth. For log(x^2 + x), p = 2, the head is 2·log(x), and
    // log(1 + 1/x) supplies 1/x, -1/(2x^2) and so on. The minimum 64-bit value is refused because
    // it cannot be negated.
    auto split = asymptotic_series_at_infinity(pool, g, t);
    if (!split || split->first > -1 || split->first == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(Err(Err::UnsupportedScale{}));
    const std::int64_t p = -split->first;
    const ExprId w = pow(pool, pow(pool, x, expr_from_i64(pool, p)), expr_from_i64(pool, -1));
    const ExprId v = asym_simplified(pool, mul(pool, {u, w}));
    const ExprId l = fn1(pool, "log", v);
    const ExprId head = asym_simplified(pool, mul(pool, {expr_from_i64(pool, p), fn1(pool, "log", x)}));
    auto r = expand_at_infinity(pool, l, x, capped(n_sat + 6));
    if (!r) return std::unexpected(r.error());
    std::vector<ExprId> cand{head};
    // The head takes one of the n places, hence i + 1 < n. An empty expansion is acceptable here,
    // since the head alone may be the full answer, as for log(x).
    for (std::size_t i = 0; i < r->size() && i + 1 < n; ++i)
      if (!(pool.kind((*r)[i].second) == NodeKind::Integer && pool.integer((*r)[i].second).is_zero()))
        cand.push_back((*r)[i].second);
    auto kept = numeric_o_gate(pool, f1, x, cand);
    if (!kept.empty()) return kept;
    return std::unexpected(Err(Err::UnsupportedScale{}));
  }
  // The product peel: one factor log(x) or exp(g(x)).
  if (pool.kind(f1) == NodeKind::Mul) {
    std::optional<ExprId> peeled;
    IdList rest;
    for (ExprId c : pool.args(f1)) {
      const bool qualifies =
          pool.kind(c) == NodeKind::Func && pool.arity(c) == 1 &&
          ((pool.func_name(c) == "log" && pool.args(c)[0] == x) ||
           (pool.func_name(c) == "exp" && occurs_in(pool, pool.args(c)[0], x)));
      // Only the first qualifying factor is peeled; a second one stays in rest and has to pass the
      // power expansion there.
      if (qualifies && !peeled) peeled = c;
      else rest.push_back(c);
    }
    if (!peeled) return std::unexpected(Err(Err::UnsupportedScale{}));
    const ExprId r = rest.empty() ? expr_from_i64(pool, 1) : asym_simplified(pool, mul(pool, IdList(rest)));
    auto terms = expand_at_infinity(pool, r, x, capped(2 * n_sat + 8));
    if (!terms) return std::unexpected(terms.error());
    if (terms->empty()) return std::unexpected(Err(Err::UnsupportedScale{}));
    std::vector<ExprId> cand;
    // Multiplying every term by the same peeled factor leaves the ratios between neighbours
    // unchanged, so the descending order of the expansion carries over to the products.
    for (std::size_t i = 0; i < terms->size() && i < n; ++i)
      cand.push_back(asym_simplified(pool, mul(pool, {*peeled, (*terms)[i].second})));
    const ExprId whole = asym_simplified(pool, mul(pool, IdList(pool.args(f1).begin(), pool.args(f1).end())));
    // The gate runs on the full product, not on the remaining factors, because the candidates
    // already contain the peeled factor.
    auto kept = numeric_o_gate(pool, whole, x, cand);
    if (!kept.empty()) return kept;
    return std::unexpected(Err(Err::UnsupportedScale{}));
  }
  return std::unexpected(Err(Err::UnsupportedScale{}));
}

}  // namespace talvoro
