// The determinant and all minors of a matrix of polynomials with rational coefficients, by a
// fraction-free Gauss–Jordan elimination of [A | I] over FLINT's multivariate integer
// polynomials (Bareiss: every quotient by the previous pivot is exact). A fast path: every
// refusal gives nothing and the inverse uses its general method.
#include <algorithm>
#include <limits>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "matrix/detail.hpp"
#include "poly/multipoly.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

namespace {

struct PolyFrac {
  MultiPoly num;
  BigInt den;
};

struct PolyMatrix {
  IdList vars;
  std::vector<FlintMPoly> entries;
  std::vector<BigInt> row_scales;
  FlintMPolyCtx ctx;
  std::size_t n;
};

constexpr std::uint64_t kSat = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kSat - b ? kSat : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSat / b ? kSat : a * b;
}

// True when the entry is not a polynomial.
bool collect_poly_vars(ExprId id, const ExprPool& pool, IdList& vars, absl::flat_hash_set<ExprId>& visited) {
  if (!visited.insert(id).second) return false;
  switch (pool.kind(id)) {
    case NodeKind::Symbol:
      if (!pool.symbol_commutative(id)) return true;
      vars.push_back(id);
      return false;
    case NodeKind::Integer:
    case NodeKind::Rational: return false;
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(id))
        if (collect_poly_vars(c, pool, vars, visited)) return true;
      return false;
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      if (pool.kind(e) != NodeKind::Integer || pool.integer(e).sign() < 0) return true;
      return collect_poly_vars(pool.pow_base(id), pool, vars, visited);
    }
    default: return true;
  }
}

std::uint64_t sum_term_count(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return 1;
  std::uint64_t n = 0;
  for (ExprId c : pool.args(id)) n = sat_add(n, sum_term_count(c, pool));
  return n;
}

struct Weight {
  std::uint64_t terms = 0;
  std::uint64_t weight = 0;
};
using WeightMap = absl::flat_hash_map<ExprId, Weight>;

void accumulate_sum_weights(ExprId id, std::uint64_t mult, const ExprPool& pool,
                            absl::flat_hash_map<ExprId, ExprId>& memo, WeightMap& map) {
  switch (pool.kind(id)) {
    case NodeKind::Add: {
      auto it = memo.find(id);
      if (it == memo.end()) it = memo.emplace(id, simplify(id, pool).value).first;
      const ExprId d = it->second;
      auto [w, inserted] = map.try_emplace(d);
      if (inserted) w->second = Weight{std::max(sum_term_count(id, pool), sum_term_count(d, pool)), 0};
      w->second.weight = sat_add(w->second.weight, mult);
      for (ExprId c : pool.args(id)) accumulate_sum_weights(c, mult, pool, memo, map);
      return;
    }
    case NodeKind::Mul:
      for (ExprId c : pool.args(id)) accumulate_sum_weights(c, mult, pool, memo, map);
      return;
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      std::uint64_t k = kSat;
      if (pool.kind(e) == NodeKind::Integer) {
        const IntRef v = pool.integer(e);
        if (v.sign() >= 0 && (v.is_small() || mpz_fits_ulong_p(v.mpz()))) k = v.is_small() ? static_cast<std::uint64_t>(v.small_value()) : mpz_get_ui(v.mpz());
      }
      accumulate_sum_weights(pool.pow_base(id), sat_mul(mult, k), pool, memo, map);
      return;
    }
    default: return;
  }
}

// t^w ≤ 4096 for every sum of weight at least 5.
bool estimate_ok(const WeightMap& total) {
  for (const auto& [id, w] : total) {
    if (w.weight < 5) continue;
    const std::uint64_t e = std::min<std::uint64_t>(w.weight, 0xffffffffULL);
    std::uint64_t base = w.terms, result = 1, k = e;
    while (k > 0) {
      if (k & 1) {
        if (base != 0 && result > kSat / base) return false;
        result *= base;
        if (result > 4096) return false;
      }
      k >>= 1;
      if (k > 0) {
        if (base != 0 && base > kSat / base) {
          if (base > 1) return false;
        } else {
          base *= base;
        }
      }
    }
    if (result > 4096) return false;
  }
  return true;
}

void reduce_frac(PolyFrac& f) {
  BigInt g = MultiPoly::integer_content(f.num);
  mpz_gcd(g.get(), g.get(), f.den.get());
  if (mpz_cmp_ui(g.get(), 1) > 0) {
    f.num = MultiPoly::div_exact_integer(f.num, g);
    mpz_divexact(f.den.get(), f.den.get(), g.get());
  }
}

std::optional<PolyFrac> expr_to_poly_frac(ExprId e, const IdList& vars, const ExprPool& pool,
                                          absl::flat_hash_map<ExprId, PolyFrac>& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  PolyFrac out{MultiPoly{vars, {}}, BigInt(1)};
  switch (pool.kind(e)) {
    case NodeKind::Symbol: {
      auto it = std::find(vars.begin(), vars.end(), e);
      if (it == vars.end()) return std::nullopt;
      const std::size_t k = static_cast<std::size_t>(it - vars.begin());
      ExpVec ev(k + 1, 0);
      ev[k] = 1;
      out.num.terms.emplace(std::move(ev), Coeff(1));
      break;
    }
    case NodeKind::Integer: {
      const BigInt z = pool.integer(e).to_bigint();
      if (!z.is_zero()) out.num.terms.emplace(ExpVec{}, Coeff(z));
      break;
    }
    case NodeKind::Rational: {
      const BigRat& q = pool.rational(e);
      out.num.terms.emplace(ExpVec{}, Coeff(q.numerator()));
      out.den = q.denominator();
      break;
    }
    case NodeKind::Add: {
      for (ExprId c : pool.args(e)) {
        std::optional<PolyFrac> f = expr_to_poly_frac(c, vars, pool, memo);
        if (!f) return std::nullopt;
        BigInt l;
        mpz_lcm(l.get(), out.den.get(), f->den.get());
        BigInt a, b;
        mpz_divexact(a.get(), l.get(), out.den.get());
        mpz_divexact(b.get(), l.get(), f->den.get());
        MultiPoly x = mpz_cmp_ui(a.get(), 1) == 0 ? out.num : *MultiPoly::mul(out.num, MultiPoly{vars, {{ExpVec{}, Coeff(a)}}});
        MultiPoly y = mpz_cmp_ui(b.get(), 1) == 0 ? f->num : *MultiPoly::mul(f->num, MultiPoly{vars, {{ExpVec{}, Coeff(b)}}});
        out.num = MultiPoly::add(std::move(x), std::move(y));
        out.den = std::move(l);
      }
      break;
    }
    case NodeKind::Mul: {
      out.num.terms.emplace(ExpVec{}, Coeff(1));
      for (ExprId c : pool.args(e)) {
        std::optional<PolyFrac> f = expr_to_poly_frac(c, vars, pool, memo);
        if (!f) return std::nullopt;
        auto p = MultiPoly::mul(out.num, f->num);
        if (!p) return std::nullopt;
        out.num = std::move(*p);
        mpz_mul(out.den.get(), out.den.get(), f->den.get());
      }
      break;
    }
    case NodeKind::Pow: {
      auto p = MultiPoly::from_expr(pool, e, vars);
      if (!p) return std::nullopt;
      out.num = std::move(*p);
      break;
    }
    default: return std::nullopt;
  }
  reduce_frac(out);
  memo.emplace(e, out);
  return out;
}

std::optional<PolyMatrix> prepare_poly_matrix(const Matrix& m, const ExprPool& pool) {
  const std::size_t n = m.rows;
  IdList vars;
  absl::flat_hash_set<ExprId> visited;
  for (ExprId e : m.entries)
    if (collect_poly_vars(e, pool, vars, visited)) return std::nullopt;
  if (vars.empty()) return std::nullopt;
  absl::flat_hash_map<ExprId, ExprId> simp_memo;
  WeightMap total;
  for (std::size_t i = 0; i < n; ++i) {
    WeightMap row;
    for (std::size_t j = 0; j < n; ++j) {
      WeightMap entry;
      accumulate_sum_weights(m.at(i, j), 1, pool, simp_memo, entry);
      for (const auto& [k, w] : entry) {
        auto [it, ins] = row.try_emplace(k, w);
        if (!ins) it->second.weight = std::max(it->second.weight, w.weight);
      }
    }
    for (const auto& [k, w] : row) {
      auto [it, ins] = total.try_emplace(k, w);
      if (!ins) it->second.weight = sat_add(it->second.weight, w.weight);
    }
  }
  if (!estimate_ok(total)) return std::nullopt;
  absl::flat_hash_map<ExprId, PolyFrac> memo;
  std::vector<PolyFrac> fracs;
  for (ExprId e : m.entries) {
    std::optional<PolyFrac> f = expr_to_poly_frac(e, vars, pool, memo);
    if (!f) return std::nullopt;
    fracs.push_back(std::move(*f));
  }
  PolyMatrix pm{vars, {}, {}, FlintMPolyCtx::make(vars.size()), n};
  std::vector<ulong> exps(vars.size());
  for (std::size_t i = 0; i < n; ++i) {
    BigInt s(1);
    for (std::size_t j = 0; j < n; ++j) mpz_lcm(s.get(), s.get(), fracs[i * n + j].den.get());
    for (std::size_t j = 0; j < n; ++j) {
      const PolyFrac& f = fracs[i * n + j];
      BigInt factor;
      mpz_divexact(factor.get(), s.get(), f.den.get());
      FlintMPoly p(pm.ctx);
      for (const auto& [ev, c] : f.num.terms) {
        std::fill(exps.begin(), exps.end(), 0);
        for (std::size_t k = 0; k < ev.size(); ++k) exps[k] = ev[k];
        BigInt v = c.to_bigint();
        mpz_mul(v.get(), v.get(), factor.get());
        FlintInt fv = integer_to_fmpz(v);
        fmpz_mpoly_push_term_fmpz_ui(p.get(), fv.get(), exps.data(), pm.ctx.get());
      }
      p.normalize();
      pm.entries.push_back(std::move(p));
    }
    pm.row_scales.push_back(std::move(s));
  }
  return pm;
}

bool is_zero(const FlintMPoly& p) { return fmpz_mpoly_is_zero(p.get(), p.ctx().get()) != 0; }

std::optional<ExprId> poly_to_expr_scaled(const PolyMatrix& pm, const FlintMPoly& p, const BigInt& c,
                                          const ExprPool& pool) {
  std::optional<RawTermMap> terms = p.terms();
  if (!terms) return std::nullopt;
  if (terms->empty()) return pool.intern_integer(std::int64_t{0});
  IdList out;
  for (const auto& [ev, coef] : *terms) {
    IdList factors;
    BigRat q(coef, c);
    if (!q.is_one()) factors.push_back(rational_to_expr(pool, q));
    for (std::size_t k = 0; k < ev.size(); ++k) {
      if (ev[k] == 0) continue;
      TALVORO_ASSERT(k < pm.vars.size(), "exponent position beyond the variable list");
      factors.push_back(ev[k] == 1 ? pm.vars[k]
                                   : pow(pool, pm.vars[k], integer_to_expr(pool, BigInt::from_u64(ev[k]))));
    }
    if (factors.empty()) out.push_back(pool.intern_integer(1));
    else if (factors.size() == 1) out.push_back(factors[0]);
    else out.push_back(mul(pool, std::move(factors)));
  }
  const ExprId sum = out.size() == 1 ? out[0] : add(pool, std::move(out));
  return simplify_expanded(sum, pool).value;
}

// Exact quotients of at least this many term pairs (terms of the dividend times terms of the
// divisor) are taken in steps under a wall budget: FLINT's division is one call of 4 to 7 ns
// per pair on these operands (the largest of a 9×9 matrix in four parameters, 5 902 terms by
// 474, took 10 to 14 ms), where the steps took 4 ms in all.
constexpr double kSteppedDivisionPairs = 2.5e5;

// The exact quotient a / b (absent when b does not divide a) by long division in the variable
// v over the other variables, the highest coefficient of the quotient first:
//   a = Σ a_i v^i, b = Σ b_j v^j (degree d in v, leading coefficient b_d),
//   q_k = r_(k+d) / b_d, then r_(k+j) -= q_k·b_j for j < d,
// where r starts as a; b divides a exactly when every q_k is an exact quotient and the
// remainder r_0 … r_(d-1) is zero. Every coefficient of the quotient is one checkpoint (a poll
// of the clock; absent when it says stop): the products are those of FLINT's division, in
// pieces of about 1/(deg_v a − d + 1) of it.
std::optional<FlintMPoly> divides_in_steps(const FlintMPoly& a, const FlintMPoly& b, slong v) {
  const FlintMPolyCtx& ctx = a.ctx();
  const slong da = fmpz_mpoly_degree_si(a.get(), v, ctx.get()), db = fmpz_mpoly_degree_si(b.get(), v, ctx.get());
  if (db < 0) return std::nullopt;
  if (da < 0) return FlintMPoly(ctx);
  if (da < db) return std::nullopt;
  const auto coefficient = [&](const FlintMPoly& p, slong i) {
    FlintMPoly c(ctx);
    const ulong e = static_cast<ulong>(i);
    fmpz_mpoly_get_coeff_vars_ui(c.get(), p.get(), &v, &e, 1, ctx.get());
    return c;
  };
  std::vector<FlintMPoly> r, bc;
  r.reserve(static_cast<std::size_t>(da) + 1);
  bc.reserve(static_cast<std::size_t>(db) + 1);
  for (slong i = 0; i <= da; ++i) r.push_back(coefficient(a, i));
  for (slong j = 0; j <= db; ++j) bc.push_back(coefficient(b, j));
  const FlintMPoly& lead = bc[static_cast<std::size_t>(db)];
  FlintMPoly q(ctx), vk(ctx);
  for (slong k = da - db; k >= 0; --k) {
    if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
    FlintMPoly& top = r[static_cast<std::size_t>(k + db)];
    if (fmpz_mpoly_is_zero(top.get(), ctx.get())) continue;
    std::optional<FlintMPoly> qk = FlintMPoly::divides(top, lead);
    if (!qk) return std::nullopt;
    for (slong j = 0; j < db; ++j) {
      const FlintMPoly& bj = bc[static_cast<std::size_t>(j)];
      if (fmpz_mpoly_is_zero(bj.get(), ctx.get())) continue;
      FlintMPoly& rj = r[static_cast<std::size_t>(k + j)];
      rj = FlintMPoly::sub(rj, FlintMPoly::mul(*qk, bj));
    }
    fmpz_mpoly_gen(vk.get(), v, ctx.get());
    fmpz_mpoly_pow_ui(vk.get(), vk.get(), static_cast<ulong>(k), ctx.get());
    fmpz_mpoly_mul(qk->get(), qk->get(), vk.get(), ctx.get());
    fmpz_mpoly_add(q.get(), q.get(), qk->get(), ctx.get());
  }
  for (slong j = 0; j < db; ++j)
    if (!fmpz_mpoly_is_zero(r[static_cast<std::size_t>(j)].get(), ctx.get())) return std::nullopt;
  return q;
}

// The variable of b's highest degree (the first of them), by which divides_in_steps cuts the
// division into the most pieces.
slong division_variable(const FlintMPoly& b) {
  const FlintMPolyCtx& ctx = b.ctx();
  slong best = 0, best_degree = -1;
  for (slong v = 0; v < static_cast<slong>(ctx.nvars()); ++v) {
    const slong d = fmpz_mpoly_degree_si(b.get(), v, ctx.get());
    if (d > best_degree) {
      best = v;
      best_degree = d;
    }
  }
  return best;
}

}  // namespace

std::optional<std::pair<ExprId, std::vector<ExprId>>> poly_det_and_minors_of(const Matrix& m, const ExprPool& pool,
                                                                            bool& singular) {
  singular = false;
  std::optional<PolyMatrix> pm = prepare_poly_matrix(m, pool);
  if (!pm) return std::nullopt;
  const std::size_t n = pm->n, w = 2 * n;
  std::vector<FlintMPoly> a;
  a.reserve(n * w);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) a.push_back(pm->entries[i * n + j]);
    for (std::size_t j = 0; j < n; ++j) {
      FlintMPoly e(pm->ctx);
      if (i == j) fmpz_mpoly_one(e.get(), pm->ctx.get());
      a.push_back(std::move(e));
    }
  }
  auto at = [&](std::size_t i, std::size_t j) -> FlintMPoly& { return a[i * w + j]; };
  bool sign = false;
  std::optional<FlintMPoly> prev;
  slong prev_variable = 0;
  // The large exact divisions go in steps under a wall budget (divides_in_steps), as one FLINT
  // call otherwise.
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  const bool stepped = frame && frame->wall_limit;
  for (std::size_t k = 0; k < n; ++k) {
    if (is_cancelled()) return std::nullopt;
    if (!budget_tick()) return std::nullopt;
    if (is_zero(at(k, k))) {
      std::size_t r = k + 1;
      while (r < n && is_zero(at(r, k))) ++r;
      if (r == n) {
        singular = true;
        return std::nullopt;
      }
      for (std::size_t j = 0; j < w; ++j) std::swap(at(r, j), at(k, j));
      sign = !sign;
    }
    const FlintMPoly p = at(k, k);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      // A row is 2n products and exact divisions of polynomials that grow to the size of the
      // matrix's minors: the step of one pivot, n rows of them, is too long for one checkpoint.
      if (is_cancelled() || !budget_tick()) return std::nullopt;
      const FlintMPoly f = at(i, k);
      for (std::size_t j = 0; j < w; ++j) {
        if (j == k) continue;
        FlintMPoly& aij = at(i, j);
        const FlintMPoly& bkj = at(k, j);
        if (is_zero(aij) && is_zero(bkj)) continue;
        // And each entry's two products and division, up to tens of milliseconds for a 9×9
        // matrix in four parameters, a poll of the clock that counts no step (the caller's own
        // route then meets the stop at its first tick), before each of the three.
        if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
        FlintMPoly t = FlintMPoly::mul(p, aij);
        if (!is_zero(bkj) && !is_zero(f)) {
          if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
          t = FlintMPoly::sub(t, FlintMPoly::mul(f, bkj));
        }
        if (prev) {
          if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
          std::optional<FlintMPoly> q;
          if (stepped && static_cast<double>(t.length()) * static_cast<double>(prev->length()) >= kSteppedDivisionPairs)
            q = divides_in_steps(t, *prev, prev_variable);
          else
            q = FlintMPoly::divides(t, *prev);
          if (!q) return std::nullopt;
          t = std::move(*q);
        }
        aij = std::move(t);
      }
      fmpz_mpoly_zero(at(i, k).get(), pm->ctx.get());
    }
    prev = p;
    prev_variable = division_variable(p);
  }
  FlintMPoly D = at(n - 1, n - 1);
  if (sign) {
    fmpz_mpoly_neg(D.get(), D.get(), pm->ctx.get());
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) fmpz_mpoly_neg(at(i, n + j).get(), at(i, n + j).get(), pm->ctx.get());
  }
  BigInt P(1);
  for (const BigInt& s : pm->row_scales) mpz_mul(P.get(), P.get(), s.get());
  // The n² + 1 expressions are each a walk over thousands of terms whose simplification, once
  // the clock has run out, leaves them as they are and goes on to the next: the clock is read
  // before each, so that a stop there ends the work.
  if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
  std::optional<ExprId> det = poly_to_expr_scaled(*pm, D, P, pool);
  if (!det) return std::nullopt;
  std::vector<ExprId> minors(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    BigInt qi;
    mpz_divexact(qi.get(), P.get(), pm->row_scales[i].get());
    for (std::size_t j = 0; j < n; ++j) {
      if (is_cancelled() || budget_wall_elapsed()) return std::nullopt;
      FlintMPoly b = at(j, n + i);
      if ((i + j) % 2 == 1) fmpz_mpoly_neg(b.get(), b.get(), pm->ctx.get());
      std::optional<ExprId> e = poly_to_expr_scaled(*pm, b, qi, pool);
      if (!e) return std::nullopt;
      minors[i * n + j] = *e;
    }
  }
  return std::make_pair(*det, std::move(minors));
}

}  // namespace talvoro
