#include "kernel/construct.hpp"

#include <algorithm>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

namespace {

const IdList* same_kind_children(const ExprPool& pool, NodeKind kind, ExprId id) {
  const ExprNode& n = pool.get(id);
  if (kind_of(n) != kind) return nullptr;
  return kind == NodeKind::Add ? &std::get<node::Add>(n).args : &std::get<node::Mul>(n).args;
}

void sort_ids(IdList& v) {
  if (v.size() <= 20) {
    for (std::size_t i = 1; i < v.size(); ++i) {
      const ExprId x = v[i];
      std::size_t j = i;
      while (j > 0 && v[j - 1] > x) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = x;
    }
  } else {
    std::sort(v.begin(), v.end());
  }
}

ExprId relation(const ExprPool& pool, PredicateKind k, ExprId a, ExprId b) {
  return pool.intern(node::Predicate{k, {a, b}});
}

}  // namespace

namespace {

// Ids scanned or spliced between two checkpoints of the checked constructors.
constexpr std::size_t kIdsPerCheckpoint = 4096;

std::expected<void, BudgetTimeError> checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetTimeError::Cancelled{});
  return budget_tick();
}

// flatten_args, with a checkpoint every kIdsPerCheckpoint ids when `checked`.
std::expected<IdList, BudgetTimeError> flatten(const ExprPool& pool, NodeKind kind, IdList args, bool checked) {
  std::size_t work = 0;
  auto step = [&]() -> std::expected<void, BudgetTimeError> {
    if (!checked || ++work % kIdsPerCheckpoint != 0) return {};
    return checkpoint();
  };
  bool nested = false;
  for (ExprId c : args) {
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    if (same_kind_children(pool, kind, c)) {
      nested = true;
      break;
    }
  }
  if (!nested) return args;

  // Pending ids live on a stack so that they come off in left-to-right order; a nested node's
  // children are pushed in reverse and so come off next, before its remaining siblings.
  IdList result;
  IdList stack(args.rbegin(), args.rend());
  while (!stack.empty()) {
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    const ExprId id = stack.back();
    stack.pop_back();
    if (const IdList* kids = same_kind_children(pool, kind, id)) {
      if (result.size() + stack.size() + kids->size() > kFlattenCap) return args;
      stack.insert(stack.end(), kids->rbegin(), kids->rend());
    } else {
      result.push_back(id);
    }
  }
  return result;
}

ExprId add_flat(const ExprPool& pool, IdList args) {
  sort_ids(args);
  return pool.intern(node::Add{std::move(args)});
}

ExprId mul_flat(const ExprPool& pool, IdList args) {
  bool all_commutative = true;
  for (ExprId c : args)
    if (!pool.is_commutative(c)) {
      all_commutative = false;
      break;
    }
  if (all_commutative) sort_ids(args);
  return pool.intern(node::Mul{std::move(args)});
}

}  // namespace

IdList flatten_args(const ExprPool& pool, NodeKind kind, IdList args) {
  return *flatten(pool, kind, std::move(args), false);
}

ExprId add(const ExprPool& pool, IdList args) { return add_flat(pool, flatten_args(pool, NodeKind::Add, std::move(args))); }

ExprId mul(const ExprPool& pool, IdList args) { return mul_flat(pool, flatten_args(pool, NodeKind::Mul, std::move(args))); }

std::expected<ExprId, BudgetTimeError> add_checked(const ExprPool& pool, IdList args) {
  auto flat = flatten(pool, NodeKind::Add, std::move(args), true);
  if (!flat) return std::unexpected(flat.error());
  return add_flat(pool, std::move(*flat));
}

std::expected<ExprId, BudgetTimeError> mul_checked(const ExprPool& pool, IdList args) {
  auto flat = flatten(pool, NodeKind::Mul, std::move(args), true);
  if (!flat) return std::unexpected(flat.error());
  return mul_flat(pool, std::move(*flat));
}

ExprId pow(const ExprPool& pool, ExprId base, ExprId exp) { return pool.intern(node::Pow{base, exp}); }
ExprId forall(const ExprPool& pool, ExprId var, ExprId body) { return pool.intern(node::Forall{var, body}); }
ExprId exists(const ExprPool& pool, ExprId var, ExprId body) { return pool.intern(node::Exists{var, body}); }
ExprId big_o(const ExprPool& pool, ExprId arg) { return pool.intern(node::BigO{arg}); }

ExprId piecewise(const ExprPool& pool, std::vector<std::pair<ExprId, ExprId>> branches, ExprId default_value) {
  return pool.intern(node::Piecewise{std::move(branches), default_value});
}

ExprId pred_lt(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Lt, a, b); }
ExprId pred_le(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Le, a, b); }
ExprId pred_gt(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Gt, a, b); }
ExprId pred_ge(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Ge, a, b); }
ExprId pred_eq(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Eq, a, b); }
ExprId pred_ne(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Ne, a, b); }
ExprId pred_and(const ExprPool& pool, IdList args) {
  return pool.intern(node::Predicate{PredicateKind::And, std::move(args)});
}
ExprId pred_or(const ExprPool& pool, IdList args) {
  return pool.intern(node::Predicate{PredicateKind::Or, std::move(args)});
}
ExprId pred_not(const ExprPool& pool, ExprId a) { return pool.intern(node::Predicate{PredicateKind::Not, {a}}); }
ExprId pred_true(const ExprPool& pool) { return pool.intern(node::Predicate{PredicateKind::True, {}}); }
ExprId pred_false(const ExprPool& pool) { return pool.intern(node::Predicate{PredicateKind::False, {}}); }

ExprId imaginary_unit(const ExprPool& pool) {
  return pool.intern(node::Symbol{"I", Domain::Complex, true});
}

ExprId pos_infinity(const ExprPool& pool) {
  return pool.intern(node::Symbol{"\xE2\x88\x9E", Domain::Positive, true});
}

bool is_imaginary_unit(const ExprPool& pool, ExprId id) {
  const auto* s = std::get_if<node::Symbol>(&pool.get(id));
  return s && s->name == "I" && s->domain == Domain::Complex;
}

ExprId expr_from_i64(const ExprPool& pool, std::int64_t v) { return pool.intern(node::Integer{BigInt::from_i64(v)}); }
ExprId expr_one(const ExprPool& pool) { return expr_from_i64(pool, 1); }
ExprId integer_to_expr(const ExprPool& pool, BigInt v) { return pool.intern(node::Integer{std::move(v)}); }

ExprId rational_to_expr(const ExprPool& pool, BigRat q) {
  if (q.is_integer()) return pool.intern(node::Integer{q.numerator()});
  return pool.intern(node::Rational{std::move(q)});
}

ExprId float_from_f64(const ExprPool& pool, std::uint32_t prec, double v) {
  TALVORO_ASSERT(prec != 0, "precision out of range");
  return pool.intern(node::Float{BigFloat::from_f64(prec, v)});
}

ExprId scale_by_rational(const ExprPool& pool, const BigRat& c, ExprId t) {
  if (c.is_one()) return t;
  return mul(pool, {rational_to_expr(pool, c), t});
}

ExprId rat_poly_to_expr(const ExprPool& pool, ExprId x, std::span<const BigRat> coeffs) {
  IdList terms;
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    if (coeffs[i].sign() == 0) continue;
    const ExprId c = rational_to_expr(pool, coeffs[i]);
    if (i == 0)
      terms.push_back(c);
    else if (i == 1)
      terms.push_back(mul(pool, {c, x}));
    else
      terms.push_back(mul(pool, {c, pow(pool, x, expr_from_i64(pool, static_cast<std::int64_t>(i)))}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

}  // namespace talvoro
