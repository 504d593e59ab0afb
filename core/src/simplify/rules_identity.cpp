// Identity and flattening rules: nested sums and products spliced, neutral operands dropped,
// products with a zero factor and powers with exponent 0 or 1 collapsed, a factor -1
// distributed over a sum, and the square root of an even power of a real base.
#include <cstdint>
#include <vector>

#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "simplify/engine.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro::simp {

namespace {

MaybeRewrite flatten(ExprId id, const ExprPool& pool, NodeKind kind, std::string_view name) {
  if (pool.kind(id) != kind) return std::nullopt;
  const auto args = pool.args(id);
  bool nested = false;
  for (std::size_t i = 0; i < args.size() && !nested; ++i)
    if (i == 0 || args[i] != args[i - 1]) nested = pool.kind(args[i]) == kind;  // a run is looked at once
  if (!nested) return std::nullopt;
  // A sum of a series' terms has 10^5 operands and more (its splice and construction, 10 ms at
  // 131 072): the splice is on the work meter, whose stop the engine takes as the rule declining,
  // and the construction polls as it scans, a stop ending the pass as at the engine's checkpoints.
  IdList out;
  out.reserve(args.size() + 4);
  WorkMeter meter;
  for (ExprId a : args) {
    if (pool.kind(a) == kind) {
      const auto inner = pool.args(a);
      meter.step(1 + static_cast<std::uint32_t>(inner.size() / 16));
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      meter.step();
      out.push_back(a);
    }
  }
  const auto built = kind == NodeKind::Add ? add_checked(pool, std::move(out)) : mul_checked(pool, std::move(out));
  if (!built) {
    mark_node_loop_stop();
    return std::nullopt;
  }
  const ExprId r = *built;
  if (r == id) return std::nullopt;
  return one_step(name, id, r);
}

}  // namespace

MaybeRewrite flatten_mul(ExprId id, const ExprPool& pool) { return flatten(id, pool, NodeKind::Mul, "flatten_mul"); }
MaybeRewrite flatten_add(ExprId id, const ExprPool& pool) { return flatten(id, pool, NodeKind::Add, "flatten_add"); }

MaybeRewrite add_zero(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto args = pool.args(id);
  bool any = false;
  for (std::size_t i = 0; i < args.size() && !any; ++i)
    if (i == 0 || args[i] != args[i - 1]) any = is_zero_int(pool, args[i]);
  if (!any) return std::nullopt;
  IdList keep;
  keep.reserve(args.size());
  for (ExprId a : args)
    if (!is_zero_int(pool, a)) keep.push_back(a);
  if (keep.size() == args.size()) return std::nullopt;
  ExprId r;
  if (keep.empty()) r = int_node(pool, 0);
  else if (keep.size() == 1) r = keep[0];
  else r = add(pool, std::move(keep));
  if (r == id) return std::nullopt;
  return one_step("add_zero", id, r);
}

MaybeRewrite mul_one(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto args = pool.args(id);
  bool any = false;
  for (std::size_t i = 0; i < args.size() && !any; ++i)
    if (i == 0 || args[i] != args[i - 1]) any = is_one_int(pool, args[i]);
  if (!any) return std::nullopt;
  IdList keep;
  keep.reserve(args.size());
  for (ExprId a : args)
    if (!is_one_int(pool, a)) keep.push_back(a);
  if (keep.size() == args.size()) return std::nullopt;
  ExprId r;
  if (keep.empty()) r = int_node(pool, 1);
  else if (keep.size() == 1) r = keep[0];
  else r = mul(pool, std::move(keep));
  if (r == id) return std::nullopt;
  return one_step("mul_one", id, r);
}

MaybeRewrite mul_zero(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto args = pool.args(id);
  bool zero = false;
  for (ExprId a : args) zero |= is_zero_int(pool, a);
  if (!zero) return std::nullopt;
  for (ExprId a : args)
    if (is_zero_reciprocal(pool, a)) return std::nullopt;
  if (pool.has_non_finite(id)) return std::nullopt;
  return one_step("mul_zero", id, int_node(pool, 0));
}

MaybeRewrite pow_zero(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  if (!is_zero_int(pool, pool.pow_exp(id))) return std::nullopt;
  const ExprId b = pool.pow_base(id);
  if (is_zero_int(pool, b)) return std::nullopt;  // 0^0 is constant folding's
  return one_step("pow_zero", id, int_node(pool, 1), {Fact{FactKind::NonZero, Domain::Real, b}});
}

MaybeRewrite pow_one(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  if (!is_one_int(pool, pool.pow_exp(id))) return std::nullopt;
  return one_step("pow_one", id, pool.pow_base(id));
}

MaybeRewrite distribute_neg_over_add(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto args = pool.args(id);
  if (args.size() != 2) return std::nullopt;
  auto is_minus_one = [&](ExprId a) {
    if (is_minus_one_int(pool, a)) return true;
    return pool.kind(a) == NodeKind::Rational && mpq_cmp_si(pool.rational(a).get(), -1, 1) == 0;
  };
  ExprId sum;
  if (is_minus_one(args[0])) sum = args[1];
  else if (is_minus_one(args[1])) sum = args[0];
  else return std::nullopt;
  if (pool.kind(sum) != NodeKind::Add || pool.arity(sum) < 2) return std::nullopt;
  // -(Σ c_i·t_i) as Σ (−c_i)·t_i. The sum may be the expansion of a long power, thousands of
  // terms whose coefficients have thousands of digits (each negated and interned afresh): the
  // walk is a checkpoint every 64 terms and the construction polls as it scans.
  const auto sum_args = pool.args(sum);
  IdList terms;
  terms.reserve(sum_args.size());
  for (std::size_t i = 0; i < sum_args.size(); ++i) {
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    const ExprId t = sum_args[i];
    CoefficientSplit s = split_numeric_coefficient(pool, t, true);
    BigRat c = BigRat::from_i64(1);
    if (s.coefficient) {
      if (const BigInt* n = std::get_if<BigInt>(&*s.coefficient)) c = BigRat(*n);
      else c = std::get<BigRat>(*s.coefficient);
    }
    mpq_neg(c.get(), c.get());
    terms.push_back(scale_term(pool, c, s.rest));
  }
  const auto built = add_checked(pool, std::move(terms));
  if (!built) {
    mark_node_loop_stop();
    return std::nullopt;
  }
  const ExprId r = *built;
  if (r == id) return std::nullopt;
  return one_step("distribute_neg_over_add", id, r);
}

MaybeRewrite sqrt_of_even_power(ExprId id, const ExprPool& pool) {
  ExprId inner;
  if (pool.kind(id) == NodeKind::Pow) {
    const ExprId e = pool.pow_exp(id);
    if (pool.kind(e) != NodeKind::Rational) return std::nullopt;
    if (mpq_cmp_ui(pool.rational(e).get(), 1, 2) != 0) return std::nullopt;
    inner = pool.pow_base(id);
  } else if (auto a = func1(pool, id, "sqrt")) {
    inner = *a;
  } else {
    return std::nullopt;
  }
  if (pool.kind(inner) != NodeKind::Pow) return std::nullopt;
  const ExprId n = pool.pow_exp(inner);
  if (pool.kind(n) != NodeKind::Integer) return std::nullopt;
  const IntRef nv = pool.integer(n);
  if (nv.sign() <= 0) return std::nullopt;
  BigInt h = nv.to_bigint();
  if (!mpz_even_p(h.get())) return std::nullopt;
  mpz_fdiv_q_2exp(h.get(), h.get(), 1);
  const ExprId u = pool.pow_base(inner);
  Fact cond;
  if (mpz_even_p(h.get()) && structurally_real(pool, u, 4)) cond = Fact{FactKind::InDomain, Domain::Real, u};
  else if (structurally_nonnegative(pool, u, 4)) cond = Fact{FactKind::InDomain, Domain::NonNegative, u};
  else return std::nullopt;
  const ExprId r = mpz_cmp_ui(h.get(), 1) == 0 ? u : pow(pool, u, integer_to_expr(pool, std::move(h)));
  if (r == id) return std::nullopt;
  return one_step("sqrt_of_even_power", id, r, {cond});
}

}  // namespace talvoro::simp
