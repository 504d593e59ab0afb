// The expansion pre-pass of simplify_expanded: the largest sub-expressions that are polynomials
// in commutative symbols with rational coefficients, and that hold something to multiply out,
// are converted into exact sparse polynomials (integer term maps over one common denominator),
// multiplied and raised there, and rebuilt as sums of monomials, one "expand_polynomial" step
// per rewritten node. Everything else is left to the rules. Size guards, the budget and
// cancellation only leave nodes unexpanded; the pre-pass never fails. A product or power that
// the memory checks refuse ends the expansion there (the rules do not run).
#include "flint/flint_cost.hpp"
#include "simplify/poly_expand.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/multipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}

struct IdHash {
  std::size_t operator()(ExprId id) const noexcept { return static_cast<std::size_t>(id * 0x9e3779b97f4a7c15ull); }
};

// (Σ terms) / denominator; gcd(denominator, coefficients) = 1 and the zero polynomial has
// denominator 1 after every sum, product and normalisation.
struct DenomPoly {
  MultiPolyTerms terms;
  BigInt denominator{1};
};
using PolyRef = std::shared_ptr<const DenomPoly>;

DenomPoly normalise_content(DenomPoly p) {
  if (mpz_cmp_ui(p.denominator.get(), 1) == 0) return p;
  if (p.terms.empty()) {
    p.denominator = BigInt(1);
    return p;
  }
  BigInt g = p.denominator;
  BigInt c;
  for (const auto& [e, coeff] : p.terms) {
    coeff.to_mpz(c.get());
    mpz_gcd(g.get(), g.get(), c.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) return p;
  }
  for (auto& [e, coeff] : p.terms) coeff = Coeff::divexact(coeff, g);
  mpz_divexact(p.denominator.get(), p.denominator.get(), g.get());
  return p;
}

DenomPoly generator_monomial(std::size_t i) {
  DenomPoly p;
  ExpVec e(i + 1, 0);
  e[i] = 1;
  p.terms.append_sorted(std::move(e), Coeff(std::int64_t{1}));
  return p;
}

MultiPolyTerms scaled(MultiPolyTerms t, const BigInt& k) {
  if (mpz_cmp_ui(k.get(), 1) == 0) return t;
  const Coeff kc(k);
  for (auto& [e, c] : t) c = Coeff::product(c, kc);
  return t;
}

std::size_t bit_length(mpz_srcptr z) { return mpz_sgn(z) == 0 ? 0 : mpz_sizeinbase(z, 2); }

bool same_poly(const DenomPoly& a, const DenomPoly& b) { return a.denominator == b.denominator && a.terms == b.terms; }

std::size_t poly_hash(const DenomPoly& p) {
  std::size_t h = mpz_get_ui(p.denominator.get()) * 31 + p.terms.size();
  for (const auto& [e, c] : p.terms) {
    for (std::size_t i = 0; i < e.size(); ++i) h = h * 1000003u ^ e[i];
    h = h * 1000003u ^ static_cast<std::size_t>(c.is_small() ? c.small_value() : mpz_get_ui(c.big_value()));
  }
  return h;
}

struct ExpandContext {
  IdList generators;
  const ExprPool& pool;
  std::unordered_map<ExprId, std::size_t, IdHash> generator_index;
  std::unordered_map<ExprId, PolyRef, IdHash> memo;  // null: not a polynomial
  std::unordered_map<ExprId, std::uint64_t, IdHash> work;
  std::uint64_t threshold = 1;
  bool aborted = false;

  std::uint64_t work_of(ExprId id) const {
    auto it = work.find(id);
    return it == work.end() ? 0 : it->second;
  }

  // A cancellation or budget stop aborts the pre-pass for good.
  bool checkpoint() {
    if (aborted) return false;
    if (is_cancelled() || !budget_tick()) {
      aborted = true;
      return false;
    }
    return true;
  }
};

PolyRef to_poly(ExpandContext& ctx, ExprId id);

PolyRef make(DenomPoly p) { return std::make_shared<const DenomPoly>(std::move(p)); }

// The summands are brought to the lcm of their denominators and merged in one pass (one sort of
// all their terms): adding them one by one would copy the growing partial sum at every step,
// quadratic in a sum of many distinct monomials. Each summand is a checkpoint, and the merged
// term list is asked of the memory checks first: every term holds an exponent per generator up
// to its last one.
PolyRef sum_poly(ExpandContext& ctx, ExprId id) {
  const ExprPool& pool = ctx.pool;
  std::vector<PolyRef> parts;
  std::uint64_t w = 0;
  std::uint64_t terms = 0;
  std::uint64_t exponents = 0;
  BigInt l(1);
  auto merged_bytes = [&] { return sat_add(sat_mul(terms, sizeof(std::pair<ExpVec, Coeff>)), sat_mul(exponents, 4)); };
  // The summands themselves take about what the merged list will: whenever their size doubles,
  // the merged list must still fit.
  std::uint64_t next_check = std::uint64_t{1} << 20;
  for (ExprId a : pool.args(id)) {
    if (!ctx.checkpoint()) return nullptr;
    PolyRef p = to_poly(ctx, a);
    if (!p) return nullptr;
    w = sat_add(w, ctx.work_of(a));
    terms = sat_add(terms, p->terms.size());
    for (const auto& [e, c] : p->terms) exponents = sat_add(exponents, e.size());
    if (merged_bytes() >= next_check) {
      if (!allocation_fits(merged_bytes())) return nullptr;
      next_check = sat_mul(merged_bytes(), 2);
    }
    mpz_lcm(l.get(), l.get(), p->denominator.get());
    parts.push_back(std::move(p));
  }
  ctx.work[id] = w;
  if (parts.empty()) return make(DenomPoly{});
  if (parts.size() == 1) return parts[0];
  if (!allocation_fits(merged_bytes())) return nullptr;
  // The merge sorts all the terms by their exponent vectors, about log2(terms) comparisons per
  // term that each walk up to a vector's length: with many generators one call of seconds.
  // Its time (about 1 ns per entry and comparison on the reference machine) is admitted at this
  // machine's speed first (admit_reference_seconds); a refusal is kept in the refused-allocation
  // slot like the memory checks' refusals.
  if (exponents > (std::uint64_t{1} << 20)) {
    const double seconds = 1e-9 * static_cast<double>(exponents) * std::log2(static_cast<double>(terms));
    if (auto time = admit_reference_seconds(std::min(seconds, 1e9)); !time) {
      note_refused_allocation(BudgetError(time.error()));
      return nullptr;
    }
  }
  std::vector<MultiPolyTerms> scaled_parts;
  scaled_parts.reserve(parts.size());
  BigInt k;
  for (const PolyRef& p : parts) {
    mpz_divexact(k.get(), l.get(), p->denominator.get());
    scaled_parts.push_back(scaled(p->terms, k));
  }
  DenomPoly sum;
  sum.terms = MultiPoly::sum_terms(std::move(scaled_parts));
  sum.denominator = std::move(l);
  return make(normalise_content(std::move(sum)));
}

// A plain power of one generator: one term, denominator 1, coefficient +1, one non-zero exponent.
bool plain_generator_power(const DenomPoly& p) {
  if (p.terms.size() != 1 || mpz_cmp_ui(p.denominator.get(), 1) != 0) return false;
  const auto& [e, c] = *p.terms.begin();
  if (!c.is_one()) return false;
  int nonzero = 0;
  for (std::size_t i = 0; i < e.size(); ++i) nonzero += e[i] != 0;
  return nonzero == 1;
}

std::optional<BigRat> poly_constant(const DenomPoly& p) {
  if (p.terms.empty()) return BigRat();
  if (p.terms.size() != 1 || p.terms.begin()->first.size() != 0) return std::nullopt;
  return BigRat(p.terms.begin()->second.to_bigint(), p.denominator);
}

std::size_t constant_bits(const BigRat& q) {
  return std::max(bit_length(mpq_numref(q.get())), bit_length(mpq_denref(q.get())));
}

PolyRef product_poly(ExpandContext& ctx, ExprId id) {
  const ExprPool& pool = ctx.pool;
  std::vector<PolyRef> factors;
  std::uint64_t v = 0;
  for (ExprId f : pool.args(id)) {
    PolyRef p = to_poly(ctx, f);
    if (!p) return nullptr;
    v = sat_add(v, ctx.work_of(f));
    factors.push_back(std::move(p));
  }
  // A factor repeated five times or more is a power in disguise: left to the rules unless it
  // is a small constant or a plain power of one generator.
  if (factors.size() >= 5) {
    std::unordered_map<std::size_t, std::vector<std::pair<const DenomPoly*, std::size_t>>> groups;
    for (const PolyRef& f : factors) {
      auto& bucket = groups[poly_hash(*f)];
      bool found = false;
      for (auto& [q, count] : bucket) {
        if (same_poly(*q, *f)) {
          ++count;
          found = true;
          break;
        }
      }
      if (!found) bucket.emplace_back(f.get(), 1);
    }
    for (const auto& [h, bucket] : groups) {
      for (const auto& [q, count] : bucket) {
        if (count < 5) continue;
        if (auto c = poly_constant(*q); c && count * constant_bits(*c) <= 65536) continue;
        if (plain_generator_power(*q)) continue;
        return nullptr;
      }
    }
  }
  std::uint64_t w = 1;
  for (const PolyRef& f : factors) w = sat_mul(w, std::max<std::uint64_t>(1, f->terms.size()));
  ctx.work[id] = sat_add(w, v);
  std::stable_sort(factors.begin(), factors.end(),
                   [](const PolyRef& a, const PolyRef& b) { return a->terms.size() < b->terms.size(); });
  DenomPoly acc = *factors[0];
  for (std::size_t k = 1; k < factors.size(); ++k) {
    const DenomPoly& f = *factors[k];
    if (!ctx.checkpoint()) return nullptr;
    // mul_terms asks the memory checks first (MultiPoly::check_product_size).
    auto prod = MultiPoly::mul_terms(acc.terms, f.terms);
    if (!prod) return nullptr;
    DenomPoly next;
    next.terms = std::move(*prod);
    mpz_mul(next.denominator.get(), acc.denominator.get(), f.denominator.get());
    acc = normalise_content(std::move(next));
  }
  return make(std::move(acc));
}

ExprId from_poly(const DenomPoly& p, const IdList& generators, const ExprPool& pool);

PolyRef power_poly(ExpandContext& ctx, ExprId id) {
  const ExprPool& pool = ctx.pool;
  const ExprId b = pool.pow_base(id);
  const IntRef ev = pool.integer(pool.pow_exp(id));
  if (ev.sign() <= 0 || !ev.is_small() || ev.small_value() >= (std::int64_t{1} << 32)) return nullptr;
  const std::uint64_t e = static_cast<std::uint64_t>(ev.small_value());
  PolyRef p = to_poly(ctx, b);
  if (!p) return nullptr;
  if (e == 1) {
    ctx.work[id] = ctx.work_of(b);
    return p;
  }
  const std::uint64_t t = p->terms.size();
  if (e >= 5) {
    if (t >= 2) {
      std::uint64_t count = 1;
      for (std::uint64_t k = 0; k < e; ++k) {
        count = sat_mul(count, t);
        if (count > 4096) return nullptr;
      }
    }
    // Only a base already in expanded form is raised here: ((x + 1)^2 + 1)^5 is left to the rules.
    if (from_poly(*p, ctx.generators, pool) != b) return nullptr;
  }
  if (t <= 1) {
    if (auto c = poly_constant(*p)) {
      if (e * constant_bits(*c) > 65536) return nullptr;
    } else {
      const auto& [ex, coeff] = *p->terms.begin();
      int nonzero = 0;
      for (std::size_t i = 0; i < ex.size(); ++i) nonzero += ex[i] != 0;
      if (nonzero != 1 || mpz_cmp_ui(p->denominator.get(), 1) != 0) return nullptr;
      if (coeff.is_minus_one()) {
        if (e % 2 == 1) return nullptr;
      } else if (!coeff.is_one()) {
        const CoeffView cv(coeff);
        if (e * bit_length(cv.get()) > 65536) return nullptr;
      }
    }
  }
  if (!ctx.checkpoint()) return nullptr;
  // t^e, saturating: a single term stays 1 whatever the exponent (x^(2^31 - 1) takes no loop of
  // 2^31 steps), and a longer base saturates within 64 factors.
  std::uint64_t w = 1;
  if (t >= 2)
    for (std::uint64_t k = 0; k < e && w != kU64Max; ++k) w = sat_mul(w, t);
  ctx.work[id] = sat_add(w, ctx.work_of(b));
  if (mpz_cmp_ui(p->denominator.get(), 1) != 0 && e * bit_length(p->denominator.get()) > 2147483648ull) return nullptr;
  auto terms = MultiPoly::pow(p->terms, static_cast<std::uint32_t>(e));
  if (!terms) return nullptr;
  DenomPoly r;
  r.terms = std::move(*terms);
  mpz_pow_ui(r.denominator.get(), p->denominator.get(), static_cast<unsigned long>(e));
  return make(std::move(r));
}

PolyRef to_poly(ExpandContext& ctx, ExprId id) {
  if (ctx.aborted) return nullptr;
  if (auto it = ctx.memo.find(id); it != ctx.memo.end()) return it->second;
  const ExprPool& pool = ctx.pool;
  PolyRef out;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      if (!pool.symbol_commutative(id) || is_imaginary_unit(pool, id) || pool.has_non_finite(id)) break;
      auto [it, fresh] = ctx.generator_index.try_emplace(id, ctx.generators.size());
      if (fresh) ctx.generators.push_back(id);
      out = make(generator_monomial(it->second));
      break;
    }
    case NodeKind::Integer: {
      DenomPoly p;
      const IntRef v = pool.integer(id);
      if (!v.is_zero()) p.terms.append_sorted(ExpVec(), Coeff::from_mpz(v.mpz()));
      out = make(std::move(p));
      break;
    }
    case NodeKind::Rational: {
      const BigRat& q = pool.rational(id);
      DenomPoly p;
      p.terms.append_sorted(ExpVec(), Coeff::from_mpz(mpq_numref(q.get())));
      mpz_set(p.denominator.get(), mpq_denref(q.get()));
      out = make(std::move(p));
      break;
    }
    case NodeKind::Add: out = sum_poly(ctx, id); break;
    case NodeKind::Mul: out = product_poly(ctx, id); break;
    case NodeKind::Pow:
      if (pool.kind(pool.pow_exp(id)) == NodeKind::Integer) out = power_poly(ctx, id);
      break;
    default: break;
  }
  if (ctx.aborted) return nullptr;
  ctx.memo.emplace(id, out);
  return out;
}

ExprId from_poly(const DenomPoly& p, const IdList& generators, const ExprPool& pool) {
  if (p.terms.empty()) return pool.intern_integer(std::int64_t{0});
  IdList terms;
  terms.reserve(p.terms.size());
  BigInt num;
  for (const auto& [e, c] : p.terms) {
    c.to_mpz(num.get());
    BigRat q(num, p.denominator);
    IdList factors;
    if (!q.is_one()) factors.push_back(pool.intern_rational(q.get()));
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i] == 0) continue;
      const ExprId g = generators.at(i);
      factors.push_back(e[i] == 1 ? g : pow(pool, g, pool.intern_integer(static_cast<std::int64_t>(e[i]))));
    }
    if (factors.empty()) terms.push_back(pool.intern_integer(std::int64_t{1}));
    else if (factors.size() == 1) terms.push_back(factors[0]);
    else terms.push_back(mul(pool, std::move(factors)));
  }
  return terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
}

using EstimateMemo = absl::flat_hash_map<ExprId, std::uint64_t>;

std::uint64_t expansion_estimate(ExprId id, const ExprPool& pool, EstimateMemo& memo) {
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  std::uint64_t est = 0;
  switch (pool.kind(id)) {
    case NodeKind::Mul: {
      std::uint64_t c = 1;
      std::uint64_t below = 0;
      for (ExprId f : pool.args(id)) {
        c = sat_mul(c, term_count_estimate(pool, f));
        below = sat_add(below, expansion_estimate(f, pool, memo));
      }
      est = sat_add(c < 2 ? 0 : c, below);
      break;
    }
    case NodeKind::Pow: {
      est = expansion_estimate(pool.pow_base(id), pool, memo);
      const ExprId e = pool.pow_exp(id);
      if (pool.kind(e) == NodeKind::Integer) {
        const IntRef n = pool.integer(e);
        if (n.is_small() && n.small_value() >= 2 && n.small_value() < (std::int64_t{1} << 32)) {
          const std::uint64_t w = term_count_estimate(pool, id);
          if (w >= 2) est = sat_add(est, w);
        }
      }
      break;
    }
    case NodeKind::Add: case NodeKind::Func:
      for (ExprId a : pool.args(id)) est = sat_add(est, expansion_estimate(a, pool, memo));
      break;
    default: break;
  }
  memo.emplace(id, est);
  return est;
}

ExprId expand_prepass(ExprId id, ExpandContext& ctx, absl::flat_hash_map<ExprId, ExprId>& rewrites,
                      DerivationLog& log, EstimateMemo& estimates) {
  if (auto it = rewrites.find(id); it != rewrites.end()) return it->second;
  const ExprPool& pool = ctx.pool;
  ExprId result = id;
  if (expansion_estimate(id, pool, estimates) >= ctx.threshold) {
    if (PolyRef p = to_poly(ctx, id)) {
      if (ctx.work_of(id) >= ctx.threshold) {
        const ExprId r = from_poly(*p, ctx.generators, pool);
        if (r != id) {
          log.push_back(RewriteStep{{}, "expand_polynomial", id, r});
          result = r;
        }
      }
    } else if (pool.kind(id) == NodeKind::Add || pool.kind(id) == NodeKind::Func) {
      const auto args = pool.args(id);
      IdList next;
      next.reserve(args.size());
      bool changed = false;
      for (ExprId a : args) {
        next.push_back(expand_prepass(a, ctx, rewrites, log, estimates));
        changed |= next.back() != a;
      }
      if (changed)
        result = pool.kind(id) == NodeKind::Add ? add(pool, std::move(next))
                                                : pool.intern(NodeKind::Func, next, pool.head(id));
    }
  }
  rewrites.emplace(id, result);
  return result;
}

}  // namespace

SimplifyResult simplify_expanded(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = default_rules(SimplifyConfig{{}, 100, true});
  DerivationLog log;
  ExprId start = expr;
  EstimateMemo estimates;
  if (pool.depth(expr) <= 256 && expansion_estimate(expr, pool, estimates) != 0) {
    ExpandContext ctx{{}, pool, {}, {}, {}, 1, false};
    absl::flat_hash_map<ExprId, ExprId> rewrites;
    RefusedAllocationScope refusals;
    start = expand_prepass(expr, ctx, rewrites, log, estimates);
    if (refused_allocation()) {
      // A product or power whose expansion the memory checks refused: the rules would build the
      // same sum of monomials out of expression nodes, larger still. The expansion ends where
      // the pre-pass left it, as under a budget stop; the refusal stays in the slot for the
      // callers that report it.
      return SimplifyResult{start, std::move(log)};
    }
  }
  SimplifyResult run = run_rules(start, pool, kRules, SimplifyConfig{{}, 100, true});
  for (RewriteStep& s : run.log) log.push_back(std::move(s));
  run.log = std::move(log);
  return run;
}

ExprId distribute_powers_then_simplify(ExprId expr, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  const ExprId d = distribute_integer_powers(expr, pool, memo);
  return simplify_expanded(d, pool).value;
}

}  // namespace talvoro
