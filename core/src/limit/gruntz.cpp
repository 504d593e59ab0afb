#include "limit/gruntz.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"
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

struct LeadingTerm {
  ExprId coeff;
  std::int32_t exponent;
};

std::optional<LeadingTerm> leading_term(const ExprPool& pool, ExprId e1, ExprId omega) {
  if (auto m = gruntz_detail::split_monomial(pool, e1, omega)) {
    const int s = m->exponent.sign();
    return LeadingTerm{m->coeff, s > 0 ? 1 : (s == 0 ? 0 : -1)};
  }
  auto ser = series_expand(pool, e1, omega, expr_from_i64(pool, 0), kGruntzSeriesOrder);
  if (!ser) return std::nullopt;
  for (std::size_t i = 0; i < ser->coeffs.size(); ++i) {
    const ExprId s = gz_simplified(pool, ser->coeffs[i]);
    if (is_zero_number(pool, s)) continue;
    // A leading coefficient that is itself an indeterminate form (log 0, 1/0, tan at a pole)
    // says nothing about the limit.
    if (has_singular_form(pool, s) || has_nonfinite_value(pool, s) || has_constant_pole(s, pool)) return std::nullopt;
    return LeadingTerm{s, static_cast<std::int32_t>(ser->valuation + static_cast<std::int64_t>(i))};
  }
  return std::nullopt;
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

// True when every function of e that depends on x is exp, log or a square or cube root, or has
// arguments with finite limits, and no exponent depends on x: the exp-log shape the comparison
// of exponentials relies on. A function such as sinh(x) hides exponential growth from the MRV
// set, and b^x is an exponential in disguise. A root is a power with a constant exponent: it
// keeps its argument in the same comparability class, so only the argument needs checking.
bool exp_log_shape(const ExprPool& pool, ExprId root, ExprId x) {
  IdSet visited;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    if (!visited.insert(e).second || !contains_subexpr_rec(pool, e, x)) continue;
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
  }
  return true;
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
  const ExprId e0 = run_rules(e, pool, gruntz_rules(), config).value;
  if (!exp_log_shape(pool, e0, x)) return Declined{};

  std::vector<Candidate> all;
  if (!collect_exponentials(pool, e0, x, all)) return Declined{};
  std::vector<Candidate> list;
  {
    IdSet seen;
    for (const Candidate& c : all)
      if (seen.insert(c.node).second) list.push_back(c);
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
  if (!lt) return Declined{};
  if (lt->exponent >= 1) return expr_from_i64(pool, 0);
  if (lt->exponent == 0) {
    auto l = limit_at_infinity(pool, lt->coeff, x);
    if (!l) return l.error();
    return *l;
  }
  auto s = sign_at_infinity(pool, lt->coeff, x);
  if (!s) {
    note_limit_blocker(pool, lt->coeff, x);
    return Declined{};
  }
  return signed_infinity(pool, *s);
}

}  // namespace talvoro
