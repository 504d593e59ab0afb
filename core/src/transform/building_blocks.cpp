/*
 * Builds expressions from ids held in an ExprPool and reads the shape of stored ones. Shape
 * reading runs from affine_in through linear_term to monomial_coefficient, which passes the
 * leftover operands to product_without and product_of. An empty optional signals failure; subs_one
 * and factorial_expr also leave a budget error in the thread's pending slot, which sets a stop
 * apart from an expression of the wrong shape.
 */
#include "transform/building_blocks.hpp"

#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "transform/side_conditions.hpp"
#include "transform/transform_error.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kTransformTextCap = 65536;

// Appends until the cap, then "…" once, and refuses every later write so the display stops.
class TransformCappedSink final : public TextSink {
 public:
  explicit TransformCappedSink(std::string& out) noexcept : out_(&out) {}
  bool write(std::string_view text) override {
    if (full_) return false;
    // Text that fits exactly still passes: with 65530 bytes stored, 6 more are taken whole, while
    // 10 more are cut to their first 6. The subtraction below cannot wrap, because the size stays
    // at or under the cap until full_ is set.
    if (out_->size() + text.size() > kTransformTextCap) {
      out_->append(text.substr(0, kTransformTextCap - out_->size()));
      out_->append("…");
      full_ = true;
      return false;
    }
    out_->append(text);
    return true;
  }

 private:
  std::string* out_;
  bool full_ = false;
};

}  // namespace

bool transform_stop_parked() { return pending_budget_error_slot().has_value(); }

bool transform_checkpoint() {
  if (transform_stop_parked()) return false;
  return checkpoint_or_park();
}

// The result of fmt_expr is dropped because a refused write is the normal end of a long text; what
// the sink gathered is the answer either way.
std::string transform_text(const ExprPool& pool, ExprId e) {
  std::string out;
  TransformCappedSink sink(out);
  (void)fmt_expr(pool, e, sink);
  return out;
}

std::optional<std::string> transform_variable_refusal(const ExprPool& pool, ExprId v, std::string_view role) {
  if (pool.kind(v) == NodeKind::Symbol) return std::nullopt;
  return "a transform in " + transform_text(pool, v) + ", which is not a symbol: the " + std::string(role) +
         " variable must be a symbol";
}

ExprId int_expr(const ExprPool& pool, std::int64_t v) { return expr_from_i64(pool, v); }

bool is_int_literal(const ExprPool& pool, ExprId e, std::int64_t v) { return e == expr_from_i64(pool, v); }

ExprId neg_expr(const ExprPool& pool, ExprId e) { return mul(pool, {expr_from_i64(pool, -1), e}); }

ExprId recip_expr(const ExprPool& pool, ExprId e) { return pow(pool, e, expr_from_i64(pool, -1)); }

ExprId simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

std::optional<ExprId> subs_one(const ExprPool& pool, ExprId e, ExprId from, ExprId to) {
  SubsMap m;
  m.emplace(from, to);
  auto r = subs(pool, e, m);
  if (!r) {
    // Parked only when the slot is empty, so an earlier stop stays the one on record.
    if (!transform_stop_parked()) pending_budget_error_slot() = BudgetError(r.error());
    return std::nullopt;
  }
  return *r;
}

ExprId product_of(const ExprPool& pool, IdList factors) {
  if (factors.empty()) return expr_from_i64(pool, 1);
  if (factors.size() == 1) return factors[0];
  return mul(pool, std::move(factors));
}

ExprId sum_of(const ExprPool& pool, IdList terms) {
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

// Removes by position, not by value, so a repeated factor survives: [x, a, x] with i = 0 leaves
// a·x. An i outside the span removes nothing.
ExprId product_without(const ExprPool& pool, std::span<const ExprId> factors, std::size_t i) {
  IdList rest;
  rest.reserve(factors.size());
  for (std::size_t j = 0; j < factors.size(); ++j)
    if (j != i) rest.push_back(factors[j]);
  return product_of(pool, std::move(rest));
}

IdList factor_list(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Mul) {
    const auto a = pool.args(e);
    return IdList(a.begin(), a.end());
  }
  return IdList{e};
}

IdList term_list(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Add) {
    const auto a = pool.args(e);
    return IdList(a.begin(), a.end());
  }
  return IdList{e};
}

ExprId func1(const ExprPool& pool, const char* name, ExprId arg) {
  return pool.intern_func(name, std::span<const ExprId>(&arg, 1));
}

std::optional<ExprId> func1_arg(const ExprPool& pool, ExprId e, const char* name) {
  if (pool.kind(e) != NodeKind::Func || pool.arity(e) != 1 || pool.func_name(e) != name) return std::nullopt;
  return pool.args(e)[0];
}

std::optional<std::uint64_t> small_nonneg_int(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (v.sign() < 0) return std::nullopt;
  // A small value is read directly. A larger one needs the fits test before mpz_get_ui, which
  // would return just the low bits of a number that is too big.
  if (v.is_small()) return static_cast<std::uint64_t>(v.small_value());
  if (mpz_fits_ulong_p(v.mpz()) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(mpz_get_ui(v.mpz()));
}

std::optional<ExprId> factorial_expr(const ExprPool& pool, std::uint64_t n) {
  // log2(n!) = lgamma(n + 1)/ln 2, rounded up, as the size the allocation check judges.
  const double bits = std::ceil(std::lgamma(static_cast<double>(n) + 1.0) / std::numbers::ln2) + 1.0;
  // Casting a double of 2^64 or more to uint64_t is undefined, so sizes from 1.8e19, just below
  // 2^64, are clamped. For n = 5, log2(120) ≈ 6.91 rounds up to 7 and the extra 1 asks for 8 bits,
  // where 120 needs 7.
  const std::uint64_t want = bits >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bits);
  if (auto ok = check_bits_allocation(want, 1); !ok) {
    if (!transform_stop_parked()) pending_budget_error_slot() = ok.error();
    return std::nullopt;
  }
  FlintInt f;
  fmpz_fac_ui(f.get(), static_cast<ulong>(n));
  return integer_to_expr(pool, fmpz_to_integer(f.get()));
}

// ---------------------------------------------------------------- recognisers

std::optional<ExprId> monomial_coefficient(const ExprPool& pool, ExprId e, ExprId key, ExprId var) {
  if (e == key) return expr_from_i64(pool, 1);
  if (pool.kind(e) != NodeKind::Mul) return std::nullopt;
  const auto ops = pool.args(e);
  std::size_t at = ops.size();
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i] == key) {
      at = i;
      break;
    }
  if (at == ops.size()) return std::nullopt;
  // Another operand containing var means the cofactor is not constant: in a stored x·x with key x,
  // the second x fails the match here. With key x² and var x, 3·x² gives 3.
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (i != at && occurs_in(pool, ops[i], var)) return std::nullopt;
  return product_without(pool, ops, at);
}

std::optional<AffineParts> linear_term(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return AffineParts{expr_from_i64(pool, 1), expr_from_i64(pool, 0)};
  if (!occurs_in(pool, e, x)) return AffineParts{expr_from_i64(pool, 0), e};
  if (auto k = monomial_coefficient(pool, e, x, x)) return AffineParts{*k, expr_from_i64(pool, 0)};
  return std::nullopt;
}

std::optional<AffineParts> affine_in(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return AffineParts{expr_from_i64(pool, 1), expr_from_i64(pool, 0)};
  if (!occurs_in(pool, e, x)) return AffineParts{expr_from_i64(pool, 0), e};
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      IdList ks, cs;
      for (ExprId t : pool.args(e)) {
        if (!occurs_in(pool, t, x)) {
          cs.push_back(t);
          continue;
        }
        // An x-dependent term must be x itself or a product holding x as an operand, so a term
        // such as sin(x) ends the whole match. Terms x, a·x and b give k = 1 + a and c = b.
        auto lt = linear_term(pool, t, x);
        if (!lt || !is_int_literal(pool, lt->c, 0)) return std::nullopt;
        ks.push_back(lt->k);
      }
      // With no x-free term, sum_of turns the empty list into the literal 0, which a caller can
      // test by id.
      return AffineParts{sum_of(pool, std::move(ks)), sum_of(pool, std::move(cs))};
    }
    case NodeKind::Mul: {
      auto lt = linear_term(pool, e, x);
      if (lt && is_int_literal(pool, lt->c, 0)) return lt;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> check_unilateral_shift(const ExprPool& pool, ExprId a, SideConditions& sc) {
  // A rational literal settles the sign at once: −2 is refused, while 0 and 3 pass without adding
  // a fact.
  if (auto v = rational_literal(pool, a)) {
    if (v->sign() < 0)
      return std::string(kUnilateralRefutedPrefix) + "shift a = " + transform_text(pool, a) +
             " must be ≥ 0 for unilateral Heaviside/Dirac";
    return std::nullopt;
  }
  if (is_provably_negative(pool, a))
    return std::string(kUnilateralRefutedPrefix) + "shift a = " + transform_text(pool, a) +
           " is known to be negative; the unilateral Heaviside/Dirac rule needs a ≥ 0";
  // The sign is still open here, so the shift is accepted and a ≥ 0 becomes a condition on the
  // result.
  push_side_condition(pool, sc, Fact{FactKind::InDomain, Domain::NonNegative, a});
  return std::nullopt;
}

}  // namespace talvoro
