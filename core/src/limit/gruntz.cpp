#include "limit/gruntz.hpp"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rules.hpp"

namespace talvoro {

namespace {

std::uint32_t& depth_cell() noexcept {
  thread_local std::uint32_t depth = 0;
  return depth;
}

class DepthScope {
 public:
  DepthScope() noexcept : saved_(depth_cell()) { depth_cell() = saved_ + 1; }
  ~DepthScope() { depth_cell() = saved_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::uint32_t saved_;
};

using Map = absl::flat_hash_map<ExprId, ExprId>;

struct Candidate {
  ExprId node;
  ExprId arg;
};

ExprId gz_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ExprId gz_func1(const ExprPool& pool, std::string_view name, ExprId arg) {
  return pool.intern_func(name, std::span<const ExprId>(&arg, 1));
}

// e's node rebuilt over new children (Add, Mul, Pow or Func).
ExprId gz_rebuild(const ExprPool& pool, ExprId e, IdList kids) {
  switch (pool.kind(e)) {
    case NodeKind::Add: return add(pool, std::move(kids));
    case NodeKind::Mul: return mul(pool, std::move(kids));
    case NodeKind::Pow: return pow(pool, kids[0], kids[1]);
    default: return pool.intern(NodeKind::Func, kids, pool.head(e));
  }
}

bool is_zero_number(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

std::optional<BigRat> as_rational(const ExprPool& pool, ExprId e) { return expr_as_rational(pool, e); }

std::expected<ExprId, LimitError> limit_at_infinity(const ExprPool& pool, ExprId e, ExprId x) {
  return limit(e, x, pos_infinity(pool), LimitDirection::TwoSided, pool);
}

ExprId quotient(const ExprPool& pool, ExprId a, ExprId b) {
  return gz_simplified(pool, mul(pool, {a, pow(pool, b, expr_from_i64(pool, -1))}));
}

// Pre-order walk collecting exp(u) whose argument depends on x and tends to ±∞. Returns false
// when the limit of such an argument could not be found: that exponential may grow faster than
// every candidate, and treating it as a constant of the expansion in ω would be unsound.
bool collect_exponentials(const ExprPool& pool, ExprId root, ExprId x, std::vector<Candidate>& out) {
  IdSet visited;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    if (!visited.insert(e).second) continue;
    switch (pool.kind(e)) {
      case NodeKind::Pow:
      case NodeKind::Add:
      case NodeKind::Mul: {
        const auto args = pool.args(e);
        for (auto it = args.rbegin(); it != args.rend(); ++it) stack.push_back(*it);
        break;
      }
      case NodeKind::Func: {
        const auto args = pool.args(e);
        if (pool.func_name(e) == "exp" && args.size() == 1) {
          const ExprId u = args[0];
          if (contains_subexpr_rec(pool, u, x)) {
            auto l = limit_at_infinity(pool, u, x);
            if (!l) return false;
            if (is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l)) out.push_back({e, u});
          }
          stack.push_back(u);
          break;
        }
        for (auto it = args.rbegin(); it != args.rend(); ++it) stack.push_back(*it);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

std::optional<int> sign_at_infinity(const ExprPool& pool, ExprId coeff, ExprId x) {
  auto l = limit_at_infinity(pool, coeff, x);
  if (l) {
    const SignVerdict s = sign_hint(*l, pool);
    if (s == Sign::Positive) return 1;
    if (s == Sign::Negative) return -1;
    if (is_zero_number(pool, *l)) {
      auto l2 = limit_at_infinity(pool, gz_simplified(pool, pow(pool, coeff, expr_from_i64(pool, -1))), x);
      if (l2 && is_limit_pos_infinity(pool, *l2)) return 1;
      if (l2 && is_limit_neg_infinity(pool, *l2)) return -1;
    }
  }
  const SignVerdict s = sign_hint(coeff, pool);
  if (s == Sign::Positive) return 1;
  if (s == Sign::Negative) return -1;
  return std::nullopt;
}

// c·ω^q, the leading term of an expression as ω → 0+.
struct LeadingTerm {
  ExprId coeff;
  BigRat exponent;
};

// The lcm of the denominators of the rational exponents of ω in e (1 when all are integers, or
// when an exponent of ω is not a number).
std::uint64_t gruntz_omega_denominator_lcm(const ExprPool& pool, ExprId e, ExprId omega) {
  std::uint64_t l = 1;
  IdSet visited;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    const NodeKind k = pool.kind(id);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) continue;
    if (k == NodeKind::Pow && pool.pow_base(id) == omega) {
      if (auto q = as_rational(pool, pool.pow_exp(id))) {
        const unsigned long d = mpz_fits_ulong_p(mpq_denref(q->get())) ? mpz_get_ui(mpq_denref(q->get())) : 0;
        if (d == 0 || d > 64) return 1;
        l = std::lcm(l, std::uint64_t{d});
        if (l > 64) return 1;
      }
      continue;
    }
    for (ExprId c : pool.args(id)) stack.push_back(c);
  }
  return l;
}

// The leading term c·ω^q of e1 as ω → 0+, read off a monomial or the series in ω. Rational
// exponents (two MRV exponentials whose arguments grow in the ratio 1 : 2 give ω and ω^(1/2))
// are made integral by ω = w^L with L the lcm of their denominators; only the sign of q is
// kept.
std::optional<LeadingTerm> leading_term(const ExprPool& pool, ExprId e1, ExprId omega) {
  if (auto m = gruntz_detail::split_monomial(pool, e1, omega)) {
    return LeadingTerm{m->coeff, std::move(m->exponent)};
  }
  // The series is taken in a fresh symbol w with ω = w^L: x, which ω depends on, is then a
  // constant of the expansion.
  const ExprId var = pool.intern_symbol("__gz_w", Domain::Positive, true);
  const std::uint64_t l = gruntz_omega_denominator_lcm(pool, e1, omega);
  Map to_w;
  to_w[omega] = l > 1 ? gz_simplified(pool, pow(pool, var, expr_from_i64(pool, static_cast<std::int64_t>(l)))) : var;
  const ExprId body = gruntz_detail::rewrite_by_map(pool, e1, to_w, var);
  auto ser = series_expand(pool, body, var, expr_from_i64(pool, 0), kGruntzSeriesOrder);
  if (!ser) return std::nullopt;
  for (std::size_t i = 0; i < ser->coeffs.size(); ++i) {
    const ExprId s = gz_simplified(pool, ser->coeffs[i]);
    if (is_zero_number(pool, s)) continue;
    // A leading coefficient that is itself an indeterminate form (log 0, 1/0, tan at a pole)
    // says nothing about the limit.
    if (has_singular_form(pool, s) || has_nonfinite_value(pool, s) || has_constant_pole(s, pool)) return std::nullopt;
    if (contains_subexpr_rec(pool, s, var)) return std::nullopt;
    return LeadingTerm{s, BigRat::from_i64(ser->valuation + static_cast<std::int64_t>(i), static_cast<std::int64_t>(l))};
  }
  return std::nullopt;
}

// e with every log(A) whose argument depends on ω written as log c + q·log ω + log(A/(c·ω^q)),
// c·ω^q the leading term of A and log ω = ω_arg: the last logarithm tends to log 1 and has a
// series in ω, where log(A) had none. Inner logarithms are written first. Nothing when the
// leading term of an argument cannot be found.
std::optional<ExprId> gruntz_expand_logs(const ExprPool& pool, ExprId e, ExprId omega, ExprId omega_arg, Map& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (e == omega || !contains_subexpr_rec(pool, e, omega)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) {
    auto r = gruntz_expand_logs(pool, c, omega, omega_arg, memo);
    if (!r) return std::nullopt;
    kids.push_back(*r);
  }
  ExprId out;
  if (k == NodeKind::Func && pool.func_name(e) == "log" && kids.size() == 1 && contains_subexpr_rec(pool, kids[0], omega)) {
    const ExprId a = gz_simplified(pool, kids[0]);
    auto lt = leading_term(pool, a, omega);
    if (!lt) return std::nullopt;
    const ExprId q = rational_to_expr(pool, lt->exponent);
    // Expanded, so that the powers of ω in A cancel against ω^(−q) term by term.
    const ExprId scaled = simplify_expanded(
        mul(pool, {a, pow(pool, lt->coeff, expr_from_i64(pool, -1)), pow(pool, omega, mul(pool, {expr_from_i64(pool, -1), q}))}),
        pool).value;
    out = add(pool, {gz_func1(pool, "log", lt->coeff), mul(pool, {q, omega_arg}), gz_func1(pool, "log", scaled)});
  } else {
    out = gz_rebuild(pool, e, std::move(kids));
  }
  out = gz_simplified(pool, out);
  memo.emplace(e, out);
  return out;
}

// The rewrite of the MRV candidates through ω: exp(a) ↦ exp(a − c·ω_arg)·ω^c, c = lim a/ω_arg,
// the cofactor's argument rewritten by the same map. A cofactor's argument holds only
// candidates nested inside it, so the candidates are rewritten from the smallest up and each
// cofactor sees the complete images (cofactors included) of the candidates it contains.
std::expected<ExprId, LimitError> rewrite_in_omega(const ExprPool& pool, ExprId e0, const std::vector<Candidate>& mrv,
                                                   ExprId omega, ExprId omega_arg, ExprId x) {
  std::vector<Candidate> order = mrv;
  std::stable_sort(order.begin(), order.end(),
                   [&](const Candidate& a, const Candidate& b) { return pool.depth(a.node) < pool.depth(b.node); });
  Map map;
  for (const Candidate& cand : order) {
    if (cand.node == omega) {
      map[cand.node] = omega;
      continue;
    }
    ExprId c = expr_from_i64(pool, 1);
    if (cand.arg != omega_arg) {
      auto l = limit_at_infinity(pool, quotient(pool, cand.arg, omega_arg), x);
      if (!l) return std::unexpected(l.error());
      // Members of the MRV set grow alike: the ratio of their arguments tends to a non-zero
      // constant. Anything else (a comparison that was left undecided) leaves no power of ω
      // for the candidate.
      if (is_zero_number(pool, *l) || is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l) ||
          contains_subexpr_rec(pool, *l, x))
        return std::unexpected(LimitError(LimitError::NotComputable{}));
      c = *l;
    }
    const ExprId power = gz_simplified(pool, pow(pool, omega, c));
    const ExprId rest =
        cand.arg == omega_arg
            ? expr_from_i64(pool, 0)
            : gz_simplified(pool, add(pool, {cand.arg, mul(pool, {expr_from_i64(pool, -1), c, omega_arg})}));
    if (is_zero_number(pool, rest)) {
      map[cand.node] = power;
      continue;
    }
    const ExprId rest_rw = gruntz_detail::rewrite_by_map(pool, rest, map, omega);
    const ExprId cofactor = gz_simplified(pool, pool.intern_func("exp", std::span<const ExprId>(&rest_rw, 1)));
    map[cand.node] = gz_simplified(pool, mul(pool, {cofactor, power}));
  }
  return gruntz_detail::rewrite_by_map(pool, e0, map, omega);
}


// A constant limit value with exp(q·log c) (q rational, c closed) written as c^q, which the
// principal logarithm makes an identity for every c ≠ 0: (3^x + 5^x)^(1/x) ends as
// exp(log 5) and is reported as 5. Other values are returned as they are.
ExprId gz_fold_exp_of_log(const ExprPool& pool, ExprId v) {
  if (pool.kind(v) != NodeKind::Func || pool.func_name(v) != "exp" || pool.arity(v) != 1) return v;
  const ExprId arg = pool.args(v)[0];
  ExprId q = expr_from_i64(pool, 1), lg = arg;
  if (pool.kind(arg) == NodeKind::Mul && pool.arity(arg) == 2) {
    const auto f = pool.args(arg);
    if (pool.kind(f[0]) != NodeKind::Integer && pool.kind(f[0]) != NodeKind::Rational) return v;
    q = f[0];
    lg = f[1];
  }
  if (pool.kind(lg) != NodeKind::Func || pool.func_name(lg) != "log" || pool.arity(lg) != 1) return v;
  const ExprId c = pool.args(lg)[0];
  if (!is_closed_constant(c, pool)) return v;
  return gz_simplified(pool, pow(pool, c, q));
}

// The rate c of a term k·exp(c·x) (k and c free of x, k possibly absent), or nothing.
std::optional<std::pair<ExprId, ExprId>> gz_exp_rate(const ExprPool& pool, ExprId t, ExprId x) {
  IdList factors;
  if (pool.kind(t) == NodeKind::Mul) {
    const auto a = pool.args(t);
    factors.assign(a.begin(), a.end());
  } else {
    factors.push_back(t);
  }
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if (!contains_subexpr_rec(pool, factors[i], x)) continue;
    const ExprId f = factors[i];
    if (at || pool.kind(f) != NodeKind::Func || pool.func_name(f) != "exp" || pool.arity(f) != 1) return std::nullopt;
    at = i;
  }
  if (!at) return std::nullopt;
  const ExprId v = pool.args(factors[*at])[0];
  ExprId rate;
  if (v == x) {
    rate = expr_from_i64(pool, 1);
  } else if (pool.kind(v) == NodeKind::Mul) {
    IdList rest;
    bool seen = false;
    for (ExprId c : pool.args(v)) {
      if (c == x && !seen) seen = true;
      else if (contains_subexpr_rec(pool, c, x)) return std::nullopt;
      else rest.push_back(c);
    }
    if (!seen) return std::nullopt;
    rate = mul(pool, rest);
  } else {
    return std::nullopt;
  }
  factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(*at));
  return std::pair{mul(pool, factors), rate};
}

// log(A) for A = Σ k_j·exp(c_j·x) with constant k_j, c_j and a largest rate c > 0 among them:
// c·x + log(Σ k_j·exp((c_j − c)·x)). Both sides agree wherever A > 0; the right side keeps
// only the decaying exponentials, so exponentials whose rates have an irrational ratio (3^x and
// 5^x) no longer meet in one comparability class. Nothing for any other A.
std::optional<ExprId> gz_log_of_exp_sum(const ExprPool& pool, ExprId a, ExprId x) {
  constexpr std::nullopt_t plain = std::nullopt;
  if (pool.kind(a) != NodeKind::Add) return plain;
  std::vector<std::pair<ExprId, ExprId>> terms;
  for (ExprId t : pool.args(a)) {
    auto r = gz_exp_rate(pool, t, x);
    if (!r) return plain;
    terms.push_back(*r);
  }
  const ExprId minus_one = expr_from_i64(pool, -1);
  std::size_t top = 0;
  for (std::size_t j = 1; j < terms.size(); ++j)
    if (sign_under_assumptions(add(pool, {terms[j].second, mul(pool, {minus_one, terms[top].second})}), pool) ==
        Sign::Positive)
      top = j;
  const ExprId c = terms[top].second;
  if (sign_under_assumptions(c, pool) != Sign::Positive) return plain;
  IdList rest;
  for (const auto& [k, cj] : terms) {
    if (cj == c) {
      rest.push_back(k);
      continue;
    }
    const ExprId d = add(pool, {cj, mul(pool, {minus_one, c})});
    if (sign_under_assumptions(d, pool) != Sign::Negative) return plain;  // the order must be certain
    rest.push_back(mul(pool, {k, gz_func1(pool, "exp", mul(pool, {d, x}))}));
  }
  return add(pool, {mul(pool, {c, x}), gz_func1(pool, "log", add(pool, rest))});
}

// e with the exponentials that hide in other shapes written out, so that the comparison of
// growth sees them: sinh, cosh and tanh of an argument that depends on x through exp, and
// b^g with an exponent g that depends on x as exp(g·log b). Parts free of x are kept.
ExprId gruntz_exp_form(const ExprPool& pool, ExprId e, ExprId x, Map& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!contains_subexpr_rec(pool, e, x)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) kids.push_back(gruntz_exp_form(pool, c, x, memo));
  const ExprId one = expr_from_i64(pool, 1), minus_one = expr_from_i64(pool, -1);
  const ExprId half = pow(pool, expr_from_i64(pool, 2), minus_one);
  ExprId out;
  const std::string_view name = k == NodeKind::Func ? pool.func_name(e) : std::string_view{};
  if (k == NodeKind::Pow && contains_subexpr_rec(pool, kids[1], x)) {
    const ExprId log_base = gz_log_of_exp_sum(pool, kids[0], x).value_or(gz_func1(pool, "log", kids[0]));
    out = gz_func1(pool, "exp", mul(pool, {kids[1], log_base}));
  } else if (auto split = k == NodeKind::Func && kids.size() == 1 && name == "log"
                              ? gz_log_of_exp_sum(pool, kids[0], x) : std::nullopt) {
    out = *split;
  } else if (k == NodeKind::Func && kids.size() == 1 && (name == "sinh" || name == "cosh" || name == "tanh")) {
    const ExprId u = kids[0];
    const ExprId ep = gz_func1(pool, "exp", u), em = gz_func1(pool, "exp", mul(pool, {minus_one, u}));
    if (name == "sinh") {
      out = mul(pool, {half, add(pool, {ep, mul(pool, {minus_one, em})})});
    } else if (name == "cosh") {
      out = mul(pool, {half, add(pool, {ep, em})});
    } else {
      const ExprId e2 = gz_func1(pool, "exp", mul(pool, {expr_from_i64(pool, 2), u}));
      out = mul(pool, {add(pool, {e2, minus_one}), pow(pool, add(pool, {e2, one}), minus_one)});
    }
  } else {
    out = gz_rebuild(pool, e, std::move(kids));
  }
  memo.emplace(e, out);
  return out;
}

// e with x replaced by exp(y), one move up the scale: log(exp(v)) becomes v, and powers and
// roots of exp(v) become exp(c·v), so that logarithms of x turn into y and powers of x into
// exponentials the comparison of growth can rank.
ExprId gruntz_move_up(const ExprPool& pool, ExprId e, ExprId x, ExprId y, Map& memo) {
  if (e == x) return gz_func1(pool, "exp", y);
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!contains_subexpr_rec(pool, e, x)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) kids.push_back(gruntz_move_up(pool, c, x, y, memo));
  auto exp_argument = [&](ExprId v) -> std::optional<ExprId> {
    if (pool.kind(v) == NodeKind::Func && pool.func_name(v) == "exp" && pool.arity(v) == 1) return pool.args(v)[0];
    return std::nullopt;
  };
  const std::string_view name = k == NodeKind::Func ? pool.func_name(e) : std::string_view{};
  const auto v = k == NodeKind::Pow || (k == NodeKind::Func && kids.size() == 1) ? exp_argument(kids[0]) : std::nullopt;
  ExprId out;
  if (v && k == NodeKind::Pow) out = gz_func1(pool, "exp", mul(pool, {*v, kids[1]}));
  else if (v && name == "log") out = *v;
  else if (v && (name == "sqrt" || name == "cbrt"))
    out = gz_func1(pool, "exp", mul(pool, {*v, pow(pool, expr_from_i64(pool, name == "sqrt" ? 2 : 3), expr_from_i64(pool, -1))}));
  else out = gz_rebuild(pool, e, std::move(kids));
  memo.emplace(e, out);
  return out;
}

// A pre-order walk over the distinct nodes of root that depend on x. visit(e, stack) pushes
// the children it wants walked and may end the walk with a verdict, which is returned.
template <class Visit>
std::optional<bool> gz_walk_dependent(const ExprPool& pool, ExprId root, ExprId x, Visit&& visit) {
  IdSet visited;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    if (!visited.insert(e).second || !contains_subexpr_rec(pool, e, x)) continue;
    if (const std::optional<bool> verdict = visit(e, stack)) return verdict;
  }
  return std::nullopt;
}

// True when e holds, depending on x, a logarithm or a power of x with a non-integer exponent:
// the shapes in which x itself is the most rapidly varying term.
bool gruntz_has_log_scale(const ExprPool& pool, ExprId root, ExprId x) {
  return gz_walk_dependent(pool, root, x, [&](ExprId e, std::vector<ExprId>& stack) -> std::optional<bool> {
    const NodeKind k = pool.kind(e);
    if (k == NodeKind::Func) {
      const std::string_view name = pool.func_name(e);
      if (name == "log" || name == "sqrt" || name == "cbrt") return true;
    }
    if (k == NodeKind::Pow && pool.kind(pool.pow_exp(e)) != NodeKind::Integer) return true;
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func)
      for (ExprId c : pool.args(e)) stack.push_back(c);
    return std::nullopt;
  }).has_value();
}

// True when every function of e that depends on x is exp, log or a square or cube root, or has
// arguments with finite limits, and no exponent depends on x: the exp-log shape the comparison
// of exponentials relies on. A function such as sinh(x) hides exponential growth from the MRV
// set, and b^x is an exponential in disguise. A root is a power with a constant exponent: it
// keeps its argument in the same comparability class, so only the argument needs checking.
bool exp_log_shape(const ExprPool& pool, ExprId root, ExprId x) {
  return !gz_walk_dependent(pool, root, x, [&](ExprId e, std::vector<ExprId>& stack) -> std::optional<bool> {
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) stack.push_back(c);
        break;
      case NodeKind::Pow:
        if (contains_subexpr_rec(pool, pool.pow_exp(e), x)) return false;
        stack.push_back(pool.pow_base(e));
        break;
      case NodeKind::Func: {
        const std::string_view name = pool.func_name(e);
        const auto args = pool.args(e);
        if ((name == "exp" || name == "log" || name == "sqrt" || name == "cbrt") && args.size() == 1) {
          stack.push_back(args[0]);
          break;
        }
        for (ExprId a : args) {
          if (!contains_subexpr_rec(pool, a, x)) continue;
          auto l = limit_at_infinity(pool, a, x);
          if (!l || is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l)) return false;
        }
        break;
      }
      default:
        break;
    }
    return std::nullopt;
  }).has_value();
}

}  // namespace

std::uint32_t gruntz_depth() noexcept { return depth_cell(); }

bool contains_subexpr_rec(const ExprPool& pool, ExprId e, ExprId target) {
  IdSet visited;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (id == target) return true;
    if (!visited.insert(id).second) continue;
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
        for (ExprId c : pool.args(id)) stack.push_back(c);
        break;
      default:
        break;
    }
  }
  return false;
}

namespace gruntz_detail {

ExprId rewrite_by_map(const ExprPool& pool, ExprId e, const Map& map, ExprId omega) {
  Map memo;
  // An explicit post-order walk: a node is rebuilt once its children are done.
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{e, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprId id = f.id;
    if (memo.contains(id)) {
      stack.pop_back();
      continue;
    }
    if (auto it = map.find(id); it != map.end()) {
      memo.emplace(id, it->second);
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool.kind(id);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      memo.emplace(id, id);
      stack.pop_back();
      continue;
    }
    if (!f.expanded) {
      f.expanded = true;
      for (ExprId c : pool.args(id))
        if (!memo.contains(c)) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    const auto args = pool.args(id);
    IdList kids;
    kids.reserve(args.size());
    for (ExprId c : args) kids.push_back(memo.at(c));
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = gz_simplified(pool, add(pool, std::move(kids))); break;
      case NodeKind::Mul: out = gz_simplified(pool, mul(pool, std::move(kids))); break;
      case NodeKind::Pow: {
        const ExprId b = kids[0], p = kids[1];
        if (pool.kind(b) == NodeKind::Pow &&
            (pool.kind(p) == NodeKind::Integer || pool.pow_base(b) == omega)) {
          const ExprId merged = gz_simplified(pool, mul(pool, {pool.pow_exp(b), p}));
          out = gz_simplified(pool, pow(pool, pool.pow_base(b), merged));
        } else {
          out = gz_simplified(pool, pow(pool, b, p));
        }
        break;
      }
      default: out = gz_simplified(pool, pool.intern(NodeKind::Func, kids, pool.head(id))); break;
    }
    memo.emplace(id, out);
  }
  return memo.at(e);
}

std::optional<Monomial> split_monomial(const ExprPool& pool, ExprId t, ExprId omega) {
  if (t == omega) return Monomial{expr_from_i64(pool, 1), BigRat::from_i64(1)};
  switch (pool.kind(t)) {
    case NodeKind::Mul: {
      IdList coeffs;
      BigRat q;
      bool any = false;
      for (ExprId f : pool.args(t)) {
        if (auto m = split_monomial(pool, f, omega)) {
          any = true;
          mpq_add(q.get(), q.get(), m->exponent.get());
          if (!(pool.kind(m->coeff) == NodeKind::Integer && pool.integer(m->coeff).is_one())) coeffs.push_back(m->coeff);
        } else {
          // A factor that still depends on ω is not a constant of the monomial: the series in ω
          // must decide.
          if (contains_subexpr_rec(pool, f, omega)) return std::nullopt;
          coeffs.push_back(f);
        }
      }
      if (!any) return std::nullopt;
      ExprId c;
      if (coeffs.empty()) c = expr_from_i64(pool, 1);
      else if (coeffs.size() == 1) c = coeffs[0];
      else c = gz_simplified(pool, mul(pool, std::move(coeffs)));
      return Monomial{c, std::move(q)};
    }
    case NodeKind::Pow: {
      auto p = as_rational(pool, pool.pow_exp(t));
      if (!p) return std::nullopt;
      const ExprId b = pool.pow_base(t);
      if (b == omega) return Monomial{expr_from_i64(pool, 1), std::move(*p)};
      auto inner = split_monomial(pool, b, omega);
      if (!inner) return std::nullopt;
      return Monomial{gz_simplified(pool, pow(pool, inner->coeff, pool.pow_exp(t))), inner->exponent * *p};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace gruntz_detail

LimitOutcome gruntz_limit(const ExprPool& pool, ExprId e, ExprId x) {
  if (depth_cell() >= kGruntzMaxDepth) return Declined{};
  if (auto stop = limit_checkpoint(pool)) return *stop;
  DepthScope depth;

  SimplifyConfig config;
  config.max_iterations = 100;
  config.expand = false;
  ExprId e0 = run_rules(e, pool, gruntz_rules(), config).value;
  {
    Map memo;
    const ExprId written = gruntz_exp_form(pool, e0, x, memo);
    if (written != e0) e0 = run_rules(written, pool, gruntz_rules(), config).value;
  }
  if (!exp_log_shape(pool, e0, x)) return Declined{};

  std::vector<Candidate> all;
  if (!collect_exponentials(pool, e0, x, all)) return Declined{};
  std::vector<Candidate> list;
  {
    IdSet seen;
    for (const Candidate& c : all)
      if (seen.insert(c.node).second) list.push_back(c);
  }
  if (list.empty() && gruntz_has_log_scale(pool, e0, x)) {
    // x itself is the most rapidly varying term: move up, x → exp(x), and compare again (the
    // logarithms of x become x). The nesting counter bounds the moves.
    // The new variable is declared positive, as x is near +∞: log(exp(y)) is then y.
    const ExprId y = pool.intern_symbol("__gz_up", Domain::Positive, true);
    Map memo;
    const ExprId up = gz_simplified(pool, gruntz_move_up(pool, e0, x, y, memo));
    if (up != e0) {
      auto l = limit_at_infinity(pool, up, y);
      if (l) return *l;
      if (l.error().is<LimitError::RefinementDepth>()) return l.error();
    }
  }
  if (list.empty()) {
    if (e0 != e) {
      auto l = limit_at_infinity(pool, e0, x);
      if (!l) return l.error();
      return *l;
    }
    return Declined{};
  }

  // The MRV set: a candidate is dominated when its argument is o(the argument of another).
  std::vector<bool> dominated(list.size(), false);
  if (list.size() > 1) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (dominated[k]) continue;
      for (std::size_t l = 0; l < list.size() && !dominated[k]; ++l) {
        if (l == k) continue;
        if (auto stop = limit_checkpoint(pool)) return *stop;
        if (list[k].arg == list[l].arg) continue;
        auto r = limit_at_infinity(pool, quotient(pool, list[k].arg, list[l].arg), x);
        if (r && is_zero_number(pool, *r)) dominated[k] = true;
      }
    }
  }
  std::vector<Candidate> mrv;
  for (std::size_t k = 0; k < list.size(); ++k)
    if (!dominated[k]) mrv.push_back(list[k]);
  if (mrv.empty()) return Declined{};

  // ω: an MRV exponential whose argument tends to −∞, else exp(−a₀) for the first.
  ExprId omega = 0, omega_arg = 0;
  bool found = false;
  for (const Candidate& c : mrv) {
    auto l = limit_at_infinity(pool, c.arg, x);
    if (!l) return l.error();
    if (is_limit_neg_infinity(pool, *l)) {
      omega = c.node;
      omega_arg = c.arg;
      found = true;
      break;
    }
  }
  if (!found) {
    omega_arg = gz_simplified(pool, mul(pool, {expr_from_i64(pool, -1), mrv[0].arg}));
    omega = gz_simplified(pool, pool.intern_func("exp", std::span<const ExprId>(&omega_arg, 1)));
  }

  auto e1 = rewrite_in_omega(pool, e0, mrv, omega, omega_arg, x);
  if (!e1) return Declined{};
  auto lt = leading_term(pool, *e1, omega);
  if (!lt) {
    Map memo;
    auto e2 = gruntz_expand_logs(pool, *e1, omega, omega_arg, memo);
    if (e2 && *e2 != *e1) lt = leading_term(pool, *e2, omega);
  }
  if (!lt) return Declined{};
  if (lt->exponent.sign() > 0) return expr_from_i64(pool, 0);
  if (lt->exponent.sign() == 0) {
    auto l = limit_at_infinity(pool, lt->coeff, x);
    if (!l) return l.error();
    return gz_fold_exp_of_log(pool, *l);
  }
  auto s = sign_at_infinity(pool, lt->coeff, x);
  if (!s) {
    note_limit_blocker(pool, lt->coeff, x);
    return Declined{};
  }
  return signed_infinity(pool, *s);
}

}  // namespace talvoro
