/*
 * Builds expression nodes by arranging child ids into the order that the pool's intern call
 * receives, so the same ordered list stands for the same construction. Sums and products pass
 * through two stages: nested nodes of the same kind are spliced in, then the flat list is sorted,
 * for products only if the factors commute. The checked variants share both stages and differ only
 * in polling during the first. The remaining constructors pass their operands on in a fixed
 * layout, and the recognisers read such nodes back. The arithmetic helpers at the end are
 * compositions of these constructors.
 */
#include "kernel/construct.hpp"

#include <algorithm>
#include <utility>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"

namespace talvoro {

namespace {

bool is_kind(const ExprPool& pool, NodeKind kind, ExprId id) { return pool.kind(id) == kind; }

// Ascending order by three stable counting passes over 11-bit digits (fewer when the largest
// id is small). Long operand lists of sums are typically built by splicing many short sorted
// runs with heavy repetition, where a comparison sort spends most of its time.
void radix_sort_ids(IdList& v) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const ExprId top = *std::max_element(v.begin(), v.end());
  IdList tmp(v.size());
  std::vector<std::size_t> count(kBuckets);
  // One pass per digit that the largest id uses: for 5000, 5000 >> 11 is 2 and 5000 >> 22 is 0, so
  // two passes suffice. The bound on shift is tested first, so top is never shifted by 33.
  for (unsigned shift = 0; shift < 32 && (top >> shift) != 0; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (ExprId x : v) ++count[(x >> shift) & (kBuckets - 1)];
    std::size_t pos = 0;
    // Turns the counts into start positions: {2, 0, 3} becomes {0, 2, 2}, and pos ends at 5.
    for (std::size_t& c : count) pos += std::exchange(c, pos);
    // Reading v from left to right keeps ids with an equal digit in their previous order. Later
    // passes depend on this to preserve the order set by the lower digits.
    for (ExprId x : v) tmp[count[(x >> shift) & (kBuckets - 1)]++] = x;
    // After each pass v holds the newest order, so the result ends up in v for any number of
    // passes.
    v.swap(tmp);
  }
}

// Up to 20 ids use insertion sort and up to 256 use std::sort. Above that, a linear check first
// spares lists already in order, and only the others pay for the radix sort's buffers.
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
  } else if (v.size() <= 256) {
    std::sort(v.begin(), v.end());
  } else if (!std::is_sorted(v.begin(), v.end())) {
    radix_sort_ids(v);
  }
}

// The operands keep their given order and the relation travels in the payload, so a > b is not
// rewritten as b < a.
ExprId relation(const ExprPool& pool, PredicateKind k, ExprId a, ExprId b) {
  const ExprId args[2] = {a, b};
  return pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(k));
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
  // The count runs on across the scan and the splicing, so a checkpoint falls on the 4096th id
  // handled by the two loops together. Shorter work never reaches one.
  std::size_t work = 0;
  auto step = [&]() -> std::expected<void, BudgetTimeError> {
    if (!checked || ++work % kIdsPerCheckpoint != 0) return {};
    return checkpoint();
  };
  bool nested = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    if (i > 0 && args[i] == args[i - 1]) continue;  // a run of one id is looked at once
    if (is_kind(pool, kind, args[i])) {
      nested = true;
      break;
    }
  }
  // Without nesting the given list is the result, whatever its length; the cap is tested only
  // while splicing.
  if (!nested) return args;

  // Pending ids live on a stack so that they come off in left-to-right order; a nested node's
  // children are pushed in reverse and so come off next, before its remaining siblings.
  IdList result;
  IdList stack(args.rbegin(), args.rend());
  // For [a, S, d] with S = [b, c], a comes off first, then S is replaced by its children, and the
  // result is a, b, c, d.
  while (!stack.empty()) {
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    const ExprId id = stack.back();
    stack.pop_back();
    if (is_kind(pool, kind, id)) {
      const auto kids = pool.args(id);
      // The node itself is already off the stack, so the sum counts finished ids, pending ids and
      // its children. A total of 131072 goes on, while 131073 drops the partial result and returns
      // args, which must therefore stay unmodified until here.
      if (result.size() + stack.size() + kids.size() > kFlattenCap) return args;
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    } else {
      result.push_back(id);
    }
  }
  return result;
}

// The canonical form of a sum or product as the constructors leave it: children in ascending
// id order (a product only when every factor commutes), and no child of the node's own kind
// unless flattening gave up at its size cap. Checked in debug builds only.
[[maybe_unused]] bool is_canonical(const ExprPool& pool, NodeKind kind, const IdList& args, bool sorted) {
  if (sorted && !std::is_sorted(args.begin(), args.end())) return false;
  return *flatten(pool, kind, args, false) == args;  // nothing left to splice, or the cap was reached
}

// Sorting has to follow flattening, since splicing can break the order: [5, S] with S = [2, 9]
// flattens to [5, 2, 9] and is interned as [2, 5, 9].
ExprId add_flat(const ExprPool& pool, IdList args) {
  sort_ids(args);
  TALVORO_DEBUG_ASSERT(is_canonical(pool, NodeKind::Add, args, true), "add: summands not flattened and sorted");
  return pool.intern(NodeKind::Add, args);
}

// A single non-commuting factor fixes the order of the whole list, including the factors that do
// commute.
ExprId mul_flat(const ExprPool& pool, IdList args) {
  bool all_commutative = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && args[i] == args[i - 1]) continue;
    if (!pool.is_commutative(args[i])) {
      all_commutative = false;
      break;
    }
  }
  if (all_commutative) sort_ids(args);
  TALVORO_DEBUG_ASSERT(is_canonical(pool, NodeKind::Mul, args, all_commutative), "mul: factors not flattened and sorted");
  return pool.intern(NodeKind::Mul, args);
}

}  // namespace

IdList flatten_args(const ExprPool& pool, NodeKind kind, IdList args) {
  // With checked false the step function cannot return an error, so the result always holds a
  // value.
  return *flatten(pool, kind, std::move(args), false);
}

ExprId add(const ExprPool& pool, IdList args) { return add_flat(pool, flatten_args(pool, NodeKind::Add, std::move(args))); }

ExprId mul(const ExprPool& pool, IdList args) { return mul_flat(pool, flatten_args(pool, NodeKind::Mul, std::move(args))); }

// A stop is returned before anything is interned. Sorting and interning in add_flat run without
// checkpoints.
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

// Child 0 is the base and child 1 the exponent; code that reads the node relies on these
// positions.
ExprId pow(const ExprPool& pool, ExprId base, ExprId exp) {
  const ExprId a[2] = {base, exp};
  return pool.intern(NodeKind::Pow, a);
}
ExprId forall(const ExprPool& pool, ExprId var, ExprId body) {
  const ExprId a[2] = {var, body};
  return pool.intern(NodeKind::Forall, a);
}
ExprId exists(const ExprPool& pool, ExprId var, ExprId body) {
  const ExprId a[2] = {var, body};
  return pool.intern(NodeKind::Exists, a);
}
ExprId big_o(const ExprPool& pool, ExprId arg) {
  const ExprId a[1] = {arg};
  return pool.intern(NodeKind::BigO, a);
}

// Branches are stored flat as c0, v0, c1, v1, ..., default, so two branches give five children.
// The count is always odd and the default is last, which is how readers find it without a separate
// branch count.
ExprId piecewise(const ExprPool& pool, std::vector<std::pair<ExprId, ExprId>> branches, ExprId default_value) {
  IdList a;
  a.reserve(2 * branches.size() + 1);
  for (const auto& [c, v] : branches) {
    a.push_back(c);
    a.push_back(v);
  }
  a.push_back(default_value);
  return pool.intern(NodeKind::Piecewise, a);
}

ExprId pred_lt(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Lt, a, b); }
ExprId pred_le(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Le, a, b); }
ExprId pred_gt(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Gt, a, b); }
ExprId pred_ge(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Ge, a, b); }
ExprId pred_eq(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Eq, a, b); }
ExprId pred_ne(const ExprPool& pool, ExprId a, ExprId b) { return relation(pool, PredicateKind::Ne, a, b); }
// Unlike add and mul, the operands are neither flattened nor sorted before interning.
ExprId pred_and(const ExprPool& pool, IdList args) {
  return pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(PredicateKind::And));
}
ExprId pred_or(const ExprPool& pool, IdList args) {
  return pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(PredicateKind::Or));
}
ExprId pred_not(const ExprPool& pool, ExprId a) {
  const ExprId args[1] = {a};
  return pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(PredicateKind::Not));
}
ExprId pred_true(const ExprPool& pool) {
  return pool.intern(NodeKind::Predicate, {}, static_cast<std::uint32_t>(PredicateKind::True));
}
ExprId pred_false(const ExprPool& pool) {
  return pool.intern(NodeKind::Predicate, {}, static_cast<std::uint32_t>(PredicateKind::False));
}

ExprId imaginary_unit(const ExprPool& pool) { return pool.intern_symbol("I", Domain::Complex, true); }

ExprId pos_infinity(const ExprPool& pool) { return pool.intern_symbol("\xE2\x88\x9E", Domain::Positive, true); }

bool is_imaginary_unit(const ExprPool& pool, ExprId id) {
  // Interned once, on the first call, and then used for every pool, so later calls compare ids
  // instead of text. The kind is tested before the symbol accessors are used.
  static const NameId kI = intern_name("I");
  return pool.kind(id) == NodeKind::Symbol && pool.symbol_name_id(id) == kI &&
         pool.symbol_domain(id) == Domain::Complex;
}

bool is_pos_infinity(ExprId e, const ExprPool& pool) {
  static const NameId kInfinity = intern_name("\xE2\x88\x9E");
  if (pool.kind(e) != NodeKind::Symbol || pool.symbol_name_id(e) != kInfinity) return false;
  const Domain d = pool.symbol_domain(e);
  return d == Domain::Positive || d == Domain::Real;
}

bool is_infinity_named(const ExprPool& pool, ExprId e) {
  static const NameId kInfinity = intern_name("\xE2\x88\x9E");
  return pool.kind(e) == NodeKind::Symbol && pool.symbol_name_id(e) == kInfinity;
}

bool is_neg_infinity(ExprId e, const ExprPool& pool) {
  // Exactly two factors are required, so 2·(−1)·∞ is not recognised.
  if (pool.kind(e) != NodeKind::Mul || pool.arity(e) != 2) return false;
  const auto f = pool.args(e);
  const auto minus_one = [&](ExprId c) {
    // The range test comes first so that to_i64 is reached only for integers that fit.
    return pool.kind(c) == NodeKind::Integer && pool.integer(c).fits_i64() && pool.integer(c).to_i64() == -1;
  };
  // Both orders are tested because mul sorts by id, so the position of −1 depends on the ids of
  // the two factors.
  return (minus_one(f[0]) && is_pos_infinity(f[1], pool)) || (minus_one(f[1]) && is_pos_infinity(f[0], pool));
}

ExprId expr_from_i64(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
ExprId expr_one(const ExprPool& pool) { return pool.intern_integer(1); }
ExprId integer_to_expr(const ExprPool& pool, BigInt v) { return pool.intern_integer(v.get()); }

ExprId rational_to_expr(const ExprPool& pool, BigRat q) { return pool.intern_rational(q.get()); }

ExprId float_from_f64(const ExprPool& pool, std::uint32_t prec, double v) {
  TALVORO_ASSERT(prec != 0, "precision out of range");
  return pool.intern_float(BigFloat::from_f64(prec, v));
}

// Going through mul splices a product operand: negating x·y gives one product of −1, x and y.
ExprId expr_neg(const ExprPool& pool, ExprId a) { return mul(pool, {pool.intern_integer(std::int64_t{-1}), a}); }

// The factors of a product a are spliced in, but the divisor stays whole inside the power: a/(x·y)
// becomes a·(x·y)^(−1).
ExprId expr_div(const ExprPool& pool, ExprId a, ExprId b) {
  return mul(pool, {a, pow(pool, b, pool.intern_integer(std::int64_t{-1}))});
}

ExprId scale_by_rational(const ExprPool& pool, const BigRat& c, ExprId t) {
  // Only 1 is special: c = 0 still yields the product 0·t.
  if (c.is_one()) return t;
  return mul(pool, {rational_to_expr(pool, c), t});
}

ExprId rat_poly_to_expr(const ExprPool& pool, ExprId x, std::span<const BigRat> coeffs) {
  IdList terms;
  // Interning a coefficient hashes and copies its limbs: a unit of work and one per eight limbs
  // (an antidifference of degree 4 000 has coefficients of thousands of limbs).
  WorkMeter meter;
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    if (coeffs[i].sign() == 0) continue;
    // Charged before interning: 100 numerator and 60 denominator limbs cost 1 + 160 / 8 = 21
    // units.
    meter.step(static_cast<std::uint32_t>(
        1 + (mpz_size(mpq_numref(coeffs[i].get())) + mpz_size(mpq_denref(coeffs[i].get()))) / 8));
    const ExprId c = rational_to_expr(pool, coeffs[i]);
    // Degrees 0 and 1 are handled apart because pow would keep x^0 and x^1 as they are.
    // Coefficients [3, 0, 1/2] give the terms 3 and (1/2)·x^2.
    if (i == 0)
      terms.push_back(c);
    else if (i == 1)
      terms.push_back(mul(pool, {c, x}));
    else
      terms.push_back(mul(pool, {c, pow(pool, x, expr_from_i64(pool, static_cast<std::int64_t>(i)))}));
  }
  // Covers both an empty span and coefficients that are all zero.
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  // The summands are reordered by id here, so the finished sum need not follow the degrees.
  return add(pool, std::move(terms));
}

}  // namespace talvoro
