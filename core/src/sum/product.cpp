// Products of rational functions in gamma form: ∏ (a·k + b) = a^count·Γ(hi + b/a + 1)/Γ(lo + b/a).
#include "sum/product.hpp"

#include <vector>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "sum/defined.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

FmtResult ProductError::fmt(TextSink& sink) const {
  std::string_view head;
  switch (kind_) {
    case Kind::UnsupportedTerm: head = "product: unsupported term shape: "; break;
    case Kind::FactorisationFailed: head = "product: polynomial factorisation failed"; break;
    case Kind::NonLinearIrreducible: head = "product: term has a non-linear irreducible factor over \u2124"; break;
    case Kind::BoundSubstitution: head = "product: bound substitution: "; break;
  }
  // The payload is written as it stands, without quoting.
  if (!sink.write(head)) return std::unexpected(SinkError{});
  if (!detail_.empty() && !sink.write(detail_)) return std::unexpected(SinkError{});
  return {};
}

std::string ProductError::message() const {
  std::string out;
  StringSink sink(out);
  (void)fmt(sink);
  return out;
}

std::string_view ProductError::code() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedTerm: return "E-PROD-001";
    case Kind::FactorisationFailed: return "E-PROD-002";
    case Kind::NonLinearIrreducible: return "E-PROD-003";
    case Kind::BoundSubstitution: return "E-PROD-004";
  }
  return "E-PROD-001";
}

std::optional<std::string_view> ProductError::remediation() const noexcept {
  return "supported: \u220f q(k) for q \u2208 \u211a(k) factoring into \u2124-linear terms; no irreducible quadratics in k";
}

namespace {

ExprId prod_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ProductError prod_unsupported(std::string reason) { return ProductError::unsupported_term(std::move(reason)); }

std::expected<QxFrac, ProductError> prod_convert(const ExprPool& pool, ExprId expr, ExprId k) {
  if (!checkpoint_or_park()) return std::unexpected(prod_unsupported("the computation was stopped"));
  // Symbols and numbers are fixed points of the simplifier.
  const NodeKind leaf = pool.kind(expr);
  const bool is_leaf = leaf == NodeKind::Symbol || leaf == NodeKind::Integer || leaf == NodeKind::Rational;
  const ExprId s = is_leaf ? expr : prod_simplify(pool, expr);
  if (s == k) return QxFrac::reduce(RatUniPoly::x(), RatUniPoly::from_i64s({1}));
  switch (pool.kind(s)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return QxFrac::from_rational(*expr_as_rational(pool, s));
    case NodeKind::Add: {
      auto c = unipoly::from_symbolic_cleared_scaled(pool, s, k);
      if (!c) return std::unexpected(prod_unsupported("polynomial expected in k: " + c.error().message()));
      std::vector<BigRat> coeffs;
      const BigRat scale(c->scale);
      for (BigInt& v : unipoly::coefficients(c->poly)) {
        BigRat q(v);
        mpq_div(q.get(), q.get(), scale.get());
        coeffs.push_back(std::move(q));
      }
      return QxFrac::reduce(RatUniPoly::trim(RatUniPoly(std::move(coeffs))), RatUniPoly::from_i64s({1}));
    }
    case NodeKind::Mul: {
      QxFrac acc = QxFrac::one();
      for (ExprId c : pool.args(s)) {
        auto v = prod_convert(pool, c, k);
        if (!v) return v;
        acc = QxFrac::reduce(RatUniPoly::mul(acc.num, v->num), RatUniPoly::mul(acc.den, v->den));
      }
      return QxFrac::reduce(std::move(acc.num), std::move(acc.den));
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(s);
      if (pool.kind(ex) != NodeKind::Integer) return std::unexpected(prod_unsupported("non-constant exponent"));
      const IntRef n = pool.integer(ex);
      if (!n.fits_i64() || n.to_i64() < INT32_MIN || n.to_i64() > INT32_MAX)
        return std::unexpected(prod_unsupported("exponent out of range"));
      auto base = prod_convert(pool, pool.pow_base(s), k);
      if (!base) return base;
      std::int64_t e = n.to_i64();
      QxFrac b = std::move(*base);
      if (e < 0) {
        if (b.is_zero()) return std::unexpected(prod_unsupported("invert zero"));
        b = QxFrac::reduce(b.den, b.num);
        if (e == INT32_MIN) return std::unexpected(prod_unsupported("exp"));
        e = -e;
      }
      if (e == 0) return QxFrac::one();
      // b is in normal form, so b.num^e / b.den^e is too.
      auto pn = sum_poly_pow(b.num, static_cast<std::uint64_t>(e));
      if (!pn) return std::unexpected(prod_unsupported("exponent out of range"));
      auto pd = sum_poly_pow(b.den, static_cast<std::uint64_t>(e));
      if (!pd) return std::unexpected(prod_unsupported("exponent out of range"));
      return QxFrac::reduce(std::move(*pn), std::move(*pd));
    }
    case NodeKind::Symbol:
      return std::unexpected(prod_unsupported("free symbol `" + std::string(pool.symbol_name(s)) +
                                              "` \u2014 term must be unary rational in k"));
    default:
      return std::unexpected(prod_unsupported("expression is not a rational function of k with integer poly factors"));
  }
}

struct ProdCleared {
  UniPoly poly;
  BigInt scale;
};

std::expected<ProdCleared, ProductError> prod_clear_denominators(const RatUniPoly& p, ExprId k) {
  BigInt l(1L);
  for (const BigRat& c : p)
    if (c.sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> ints;
  const BigRat scale(l);
  for (const BigRat& c : p) {
    const BigRat v = c * scale;
    if (!v.is_integer()) return std::unexpected(prod_unsupported("could not clear denominators"));
    ints.push_back(v.numerator());
  }
  return ProdCleared{UniPoly{FlintPoly::from_integers(ints), k}, std::move(l)};
}

std::expected<UniPolyFactorization, ProductError> prod_factor(const UniPoly& u) {
  auto f = FlintPoly::factor_with_content(u);
  if (!f) return std::unexpected(ProductError::factorisation_failed());
  return std::move(*f);
}

// The constant contribution v^(x·e) of a factor of degree 0 (none for v = 1 or an even power of −1).
std::optional<ExprId> prod_constant_power(const ExprPool& pool, const BigInt& v, std::uint32_t e, ExprId x) {
  if (mpz_cmp_si(v.get(), 1) == 0) return std::nullopt;
  if (mpz_cmp_si(v.get(), -1) == 0) {
    if (e % 2 == 0) return std::nullopt;
    return pow(pool, pool.intern_integer(std::int64_t{-1}), x);
  }
  return pow(pool, integer_to_expr(pool, v), prod_simplify(pool, mul(pool, {x, pool.intern_integer(e)})));
}

ExprId prod_combine(const ExprPool& pool, const IdList& parts) {
  if (parts.empty()) return pool.intern_integer(std::int64_t{1});
  if (parts.size() == 1) return prod_simplify(pool, parts[0]);
  return prod_simplify(pool, mul(pool, parts));
}

std::expected<ExprId, ProductError> prod_indefinite_factors(const ExprPool& pool, const UniPolyFactorization& f,
                                                            ExprId k) {
  IdList parts;
  if (mpz_cmp_si(f.content.get(), 1) != 0) parts.push_back(pow(pool, integer_to_expr(pool, f.content), k));
  for (const auto& [factor, e] : f.factors) {
    const std::int64_t d = factor.degree();
    if (d <= 0) {
      const BigInt v = d < 0 ? BigInt(1L) : factor.poly.coefficient(0);
      if (auto c = prod_constant_power(pool, v, e, k)) parts.push_back(*c);
      continue;
    }
    if (d >= 2) return std::unexpected(ProductError::non_linear_irreducible());
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    if (a.is_zero()) return std::unexpected(prod_unsupported("degenerate linear"));
    const BigRat r(b, a);
    parts.push_back(pow(pool, integer_to_expr(pool, a), prod_simplify(pool, mul(pool, {k, pool.intern_integer(e)}))));
    const ExprId arg = prod_simplify(pool, add(pool, {k, rational_to_expr(pool, r)}));
    parts.push_back(pow(pool, pool.intern_func("gamma", {&arg, 1}), pool.intern_integer(e)));
  }
  return prod_combine(pool, parts);
}

// Integer bounds lo <= hi of a definite product, when both are literals.
struct ProdRange {
  std::int64_t lo = 0, hi = 0;
};

std::optional<std::int64_t> prod_i64_literal(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

ExprId prod_gamma(const ExprPool& pool, ExprId arg) { return pool.intern_func("gamma", {&arg, 1}); }

ExprId prod_gamma_of(const ExprPool& pool, const BigRat& v) { return prod_gamma(pool, rational_to_expr(pool, v)); }

std::string prod_factor_text(const ExprPool& pool, const UniPoly& f) { return fmt_expr(pool, unipoly::to_expr(f, pool)); }

std::expected<ExprId, ProductError> prod_definite_factors(const ExprPool& pool, const UniPolyFactorization& f,
                                                          ExprId lo, ExprId hi, ExprId count,
                                                          const std::optional<ProdRange>& range) {
  IdList parts;
  if (mpz_cmp_si(f.content.get(), 1) != 0) parts.push_back(pow(pool, integer_to_expr(pool, f.content), count));
  const auto lo_literal = prod_i64_literal(pool, lo), hi_literal = prod_i64_literal(pool, hi);
  for (const auto& [factor, e] : f.factors) {
    const std::int64_t d = factor.degree();
    if (d <= 0) {
      const BigInt v = d < 0 ? BigInt(1L) : factor.poly.coefficient(0);
      if (auto c = prod_constant_power(pool, v, e, count)) parts.push_back(*c);
      continue;
    }
    if (d >= 2) return std::unexpected(ProductError::non_linear_irreducible());
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    if (a.is_zero()) return std::unexpected(prod_unsupported("degenerate linear"));
    const BigRat r(b, a);
    const BigRat r1 = r + BigRat::from_i64(1);
    parts.push_back(
        pow(pool, integer_to_expr(pool, a), prod_simplify(pool, mul(pool, {count, pool.intern_integer(e)}))));
    if (e == 0) continue;
    ExprId ratio;
    // Only hi is a literal and every factor k + r up to it is negative (hi + r < 0): the
    // reflected quotient (−1)^count·Γ(1 − lo − r)/Γ(−hi − r) is the same function of lo as
    // Γ(hi + r + 1)/Γ(lo + r) (Γ(x)·Γ(1 − x) = π/sin(πx), and the sines differ by the sign
    // (−1)^count), without the pole of Γ(hi + r + 1) at an integer <= 0.
    if (r.is_integer() && !range && hi_literal && (BigRat::from_i64(*hi_literal) + r).sign() < 0) {
      const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
      const ExprId one_minus_r = rational_to_expr(pool, BigRat::from_i64(1) - r);
      const ExprId top = prod_gamma(pool, prod_simplify(pool, add(pool, {one_minus_r, mul(pool, {lo, minus_one})})));
      const ExprId bottom = prod_gamma_of(pool, BigRat() - (BigRat::from_i64(*hi_literal) + r));
      ratio = prod_simplify(pool, mul(pool, {pow(pool, minus_one, count), top, pow(pool, bottom, minus_one)}));
    } else if (r.is_integer() && range) {
      const BigRat lo_r = BigRat::from_i64(range->lo) + r;
      const BigRat hi_r = BigRat::from_i64(range->hi) + r;
      if (hi_r.sign() < 0) {
        // Every factor k + r is negative: ∏ (k + r) = (−1)^count·(−hi−r)···(−lo−r).
        const BigRat one = BigRat::from_i64(1);
        BigRat top = one - lo_r, bottom = BigRat() - hi_r;
        ratio = prod_simplify(pool, mul(pool, {pow(pool, pool.intern_integer(std::int64_t{-1}), count), prod_gamma_of(pool, top),
                                               pow(pool, prod_gamma_of(pool, bottom), pool.intern_integer(std::int64_t{-1}))}));
      } else {
        // The range lies above the root (a root inside it was refused or answered before).
        ratio = prod_simplify(pool, mul(pool, {prod_gamma_of(pool, hi_r + BigRat::from_i64(1)),
                                               pow(pool, prod_gamma_of(pool, lo_r), pool.intern_integer(std::int64_t{-1}))}));
      }
    } else {
      if (r.is_integer() && lo_literal && (BigRat::from_i64(*lo_literal) + r).sign() <= 0)
        return std::unexpected(ProductError::bound_substitution(
            "the factor " + prod_factor_text(pool, factor) + " vanishes at k = " + rational_text(BigRat() - r) +
            ", which is not below the lower bound " + fmt_expr(pool, lo) + ", and the range up to " +
            fmt_expr(pool, hi) + " may or may not reach it, so the product is not the gamma quotient: gamma(" +
            rational_text(BigRat::from_i64(*lo_literal) + r) + ") would sit at a pole"));
      const ExprId up = prod_gamma(pool, prod_simplify(pool, add(pool, {hi, rational_to_expr(pool, r1)})));
      const ExprId down = prod_gamma(pool, prod_simplify(pool, add(pool, {lo, rational_to_expr(pool, r)})));
      ratio = prod_simplify(pool, mul(pool, {up, pow(pool, down, pool.intern_integer(std::int64_t{-1}))}));
    }
    parts.push_back(pow(pool, ratio, pool.intern_integer(e)));
  }
  return prod_combine(pool, parts);
}

// The first linear factor with an integer root m, lo <= m <= hi.
std::optional<std::pair<std::string, std::int64_t>> prod_root_in_range(const ExprPool& pool,
                                                                        const UniPolyFactorization& f,
                                                                        const ProdRange& range) {
  for (const auto& [factor, e] : f.factors) {
    if (factor.degree() != 1) continue;
    const BigInt a = factor.poly.coefficient(1), b = factor.poly.coefficient(0);
    BigInt q, rem, nb;
    mpz_neg(nb.get(), b.get());
    mpz_tdiv_qr(q.get(), rem.get(), nb.get(), a.get());
    if (!rem.is_zero() || !q.fits_i64()) continue;
    const std::int64_t m = mpz_get_si(q.get());
    if (range.lo <= m && m <= range.hi) return std::make_pair(prod_factor_text(pool, factor), m);
  }
  return std::nullopt;
}

ProductResult prod_result(std::string_view rule, ExprId before, ExprId value) {
  ProductResult r;
  r.steps.push_back(RewriteStep{{}, rule, before, value});
  r.value = value;
  return r;
}

ExprId prod_assemble(const ExprPool& pool, const BigInt& l1, const BigInt& l2, ExprId exponent, ExprId n, ExprId d) {
  const BigRat c(l2, l1);
  IdList parts;
  if (!c.is_one()) parts.push_back(pow(pool, rational_to_expr(pool, c), exponent));
  parts.push_back(n);
  parts.push_back(pow(pool, d, pool.intern_integer(std::int64_t{-1})));
  return mul(pool, parts);
}

}  // namespace

std::expected<QxFrac, ProductError> product_term_to_qxfrac(const ExprPool& pool, ExprId term, ExprId k) {
  return prod_convert(pool, term, k);
}

ExprId strip_unit_factors(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Pow) {
    const ExprId b = pool.pow_base(id);
    if (pool.kind(b) == NodeKind::Integer && pool.integer(b).is_one()) return pool.intern_integer(std::int64_t{1});
    return id;
  }
  if (pool.kind(id) != NodeKind::Mul) return id;
  IdList kept;
  for (ExprId c : pool.args(id)) {
    const ExprId s = strip_unit_factors(pool, c);
    if (pool.kind(s) == NodeKind::Integer && pool.integer(s).is_one()) continue;
    kept.push_back(s);
  }
  if (kept.empty()) return pool.intern_integer(std::int64_t{1});
  if (kept.size() == 1) return kept[0];
  return mul(pool, kept);
}

std::expected<ProductResult, ProductError> product_indefinite(const ExprPool& pool, ExprId term, ExprId k) {
  pending_budget_error_slot().reset();
  auto q = prod_convert(pool, term, k);
  if (!q) return std::unexpected(q.error());
  if (q->is_zero()) return std::unexpected(prod_unsupported("indefinite product of zero unsupported"));
  auto c1 = prod_clear_denominators(q->num, k);
  if (!c1) return std::unexpected(c1.error());
  auto c2 = prod_clear_denominators(q->den, k);
  if (!c2) return std::unexpected(c2.error());
  auto f1 = prod_factor(c1->poly);
  if (!f1) return std::unexpected(f1.error());
  auto f2 = prod_factor(c2->poly);
  if (!f2) return std::unexpected(f2.error());
  auto n = prod_indefinite_factors(pool, *f1, k);
  if (!n) return std::unexpected(n.error());
  auto d = prod_indefinite_factors(pool, *f2, k);
  if (!d) return std::unexpected(d.error());
  const ExprId value = prod_simplify(pool, prod_assemble(pool, c1->scale, c2->scale, k, *n, *d));
  return prod_result("product_indefinite", term, value);
}

std::expected<ProductResult, ProductError> product_definite(const ExprPool& pool, ExprId term, ExprId k, ExprId lo,
                                                            ExprId hi) {
  pending_budget_error_slot().reset();
  auto q = prod_convert(pool, term, k);
  if (!q) return std::unexpected(q.error());
  const auto lo_v = prod_i64_literal(pool, lo), hi_v = prod_i64_literal(pool, hi);
  if (lo_v && hi_v && *lo_v > *hi_v)
    return prod_result("product_definite_empty", term, prod_simplify(pool, pool.intern_integer(std::int64_t{1})));
  if (q->is_zero()) return prod_result("product_definite_zero", term, prod_simplify(pool, pool.intern_integer(std::int64_t{0})));
  auto c1 = prod_clear_denominators(q->num, k);
  if (!c1) return std::unexpected(c1.error());
  auto c2 = prod_clear_denominators(q->den, k);
  if (!c2) return std::unexpected(c2.error());
  auto f1 = prod_factor(c1->poly);
  if (!f1) return std::unexpected(f1.error());
  auto f2 = prod_factor(c2->poly);
  if (!f2) return std::unexpected(f2.error());
  std::optional<ProdRange> range;
  if (lo_v && hi_v) {
    range = ProdRange{*lo_v, *hi_v};
    // A vanishing denominator makes a term undefined, whatever the numerator does.
    if (auto root = prod_root_in_range(pool, *f2, *range))
      return std::unexpected(ProductError::bound_substitution(
          "the denominator factor " + root->first + " vanishes at k = " + std::to_string(root->second) +
          ", inside the range " + std::to_string(*lo_v) + ".." + std::to_string(*hi_v) +
          ": that term of the product is a division by zero, so the product has no value"));
    if (prod_root_in_range(pool, *f1, *range))
      return prod_result("product_definite_zero", term, prod_simplify(pool, pool.intern_integer(std::int64_t{0})));
  }
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId count = prod_simplify(pool, add(pool, {hi, mul(pool, {lo, minus_one}), pool.intern_integer(std::int64_t{1})}));
  auto n = prod_definite_factors(pool, *f1, lo, hi, count, range);
  if (!n) return std::unexpected(n.error());
  auto d = prod_definite_factors(pool, *f2, lo, hi, count, range);
  if (!d) return std::unexpected(d.error());
  const ExprId value =
      strip_unit_factors(pool, prod_simplify(pool, prod_assemble(pool, c1->scale, c2->scale, count, *n, *d)));
  // The value read at literal bounds holds no gamma at a pole and no division by zero.
  const UndefinedPart bad = sum_undefined_part(pool, value);
  if (bad.stopped) return std::unexpected(prod_unsupported("the computation was stopped"));
  if (bad.node)
    return std::unexpected(ProductError::bound_substitution(
        "the gamma quotient " + fmt_expr(pool, value) + " holds " + fmt_expr(pool, prod_simplify(pool, *bad.node)) +
        ", which is undefined: a term of the product is undefined for some integer between the bounds, or the "
        "quotient is not the product there"));
  return prod_result("product_definite", term, value);
}

}  // namespace talvoro
