#include "series/tps_param.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/mpoly_mend.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/tps.hpp"

namespace talvoro {

namespace {

// The widest series one operation forms, and the number of term products (a term of one
// coefficient times a term of another) after which the route gives the expansion up.
constexpr std::int64_t kPtsMaxWidth = 32768;
constexpr std::uint64_t kPtsMaxTermProducts = 20'000'000;

// An owned FLINT context of polynomials over Q in the parameters, lexicographic order.
class PtsContext {
 public:
  explicit PtsContext(slong nvars) { fmpq_mpoly_ctx_init(ctx_, nvars, ORD_LEX); }
  ~PtsContext() { fmpq_mpoly_ctx_clear(ctx_); }
  PtsContext(const PtsContext&) = delete;
  PtsContext& operator=(const PtsContext&) = delete;
  const fmpq_mpoly_ctx_struct* get() const noexcept { return ctx_; }

 private:
  fmpq_mpoly_ctx_t ctx_;
};

// An owned polynomial of one context.
class PtsPoly {
 public:
  explicit PtsPoly(const fmpq_mpoly_ctx_struct* ctx) : ctx_(ctx) { fmpq_mpoly_init(p_, ctx_); }
  PtsPoly(const PtsPoly& o) : ctx_(o.ctx_) {
    fmpq_mpoly_init(p_, ctx_);
    fmpq_mpoly_set(p_, o.p_, ctx_);
  }
  PtsPoly(PtsPoly&& o) noexcept : ctx_(o.ctx_) {
    fmpq_mpoly_init(p_, ctx_);
    fmpq_mpoly_swap(p_, o.p_, ctx_);
  }
  PtsPoly& operator=(const PtsPoly& o) {
    if (this != &o) fmpq_mpoly_set(p_, o.p_, ctx_);
    return *this;
  }
  PtsPoly& operator=(PtsPoly&& o) noexcept {
    if (this != &o) fmpq_mpoly_swap(p_, o.p_, ctx_);
    return *this;
  }
  ~PtsPoly() {
    mend_after_unwind(p_);
    fmpq_mpoly_clear(p_, ctx_);
  }

  fmpq_mpoly_struct* get() noexcept { return p_; }
  const fmpq_mpoly_struct* get() const noexcept { return p_; }
  const fmpq_mpoly_ctx_struct* ctx() const noexcept { return ctx_; }
  bool is_zero() const noexcept { return fmpq_mpoly_is_zero(p_, ctx_) != 0; }
  std::uint64_t terms() const noexcept { return static_cast<std::uint64_t>(fmpq_mpoly_length(p_, ctx_)); }

 private:
  const fmpq_mpoly_ctx_struct* ctx_;
  fmpq_mpoly_t p_;
};

// An owned FLINT rational.
class PtsRat {
 public:
  PtsRat() { fmpq_init(q_); }
  explicit PtsRat(const BigRat& v) {
    fmpq_init(q_);
    fmpq_set_mpq(q_, v.get());
  }
  ~PtsRat() { fmpq_clear(q_); }
  PtsRat(const PtsRat&) = delete;
  PtsRat& operator=(const PtsRat&) = delete;
  fmpq* get() noexcept { return q_; }
  const fmpq* get() const noexcept { return q_; }

 private:
  fmpq_t q_;
};

// NeedsConstants: the expression needs a constant the generators do not hold yet (e^(1/7),
// sin 3, log(11/2), √2, 1/π); the pass has asked for it, and runs again with it as a generator.
enum class PtsFailure { Unsupported, NeedsMoreTerms, NeedsConstants };

// A truncated Laurent series: c[i] belongs to x^(start + i); exact below x^prec. Normal form as
// in the rational route: the first stored coefficient is non-zero, the zero series stores none
// and has start = prec.
struct PtsSeries {
  std::vector<PtsPoly> c;
  std::int64_t start = 0;
  std::int64_t prec = 0;

  bool is_zero() const noexcept { return c.empty(); }
  std::int64_t width() const noexcept { return prec - start; }
};

using PtsResult = std::expected<PtsSeries, PtsFailure>;
using PtsShared = std::expected<std::shared_ptr<const PtsSeries>, PtsFailure>;
using PtsVec = std::vector<PtsPoly>;

struct PtsWork {
  const ExprPool& pool;
  ExprId x;
  std::int64_t n;
  const fmpq_mpoly_ctx_struct* ctx;
  const absl::flat_hash_map<ExprId, slong>& params;
  const std::vector<ExprId>& gens;  // the expression of each generator, by index
  ExprId (*simplify_constant)(const ExprPool&, ExprId);
  std::uint64_t products = 0;  // term products so far, across the working truncations
  absl::flat_hash_map<ExprId, std::shared_ptr<const PtsSeries>> memo;
  absl::flat_hash_map<ExprId, bool> holds_x;
  std::vector<ExprId> requested;  // the constants this pass asked for
  bool halted = false;  // a decline came from a stop or the work bound, not from the expression
  PtsPoly scratch = PtsPoly(ctx);

  PtsPoly zero() const { return PtsPoly(ctx); }
  PtsPoly constant(const BigRat& v) const {
    PtsPoly p(ctx);
    PtsRat q(v);
    fmpq_mpoly_set_fmpq(p.get(), q.get(), ctx);
    return p;
  }
  PtsPoly constant_si(slong v) const {
    PtsPoly p(ctx);
    fmpq_mpoly_set_si(p.get(), v, ctx);
    return p;
  }

  // Cancellation, a refused budget tick or the work bound: the route declines.
  bool stop() {
    halted = halted || products > kPtsMaxTermProducts || is_cancelled() || !budget_tick().has_value();
    return halted;
  }

  // acc += f·a·b, counted against the work bound.
  void add_product(PtsPoly& acc, const PtsPoly& a, const PtsPoly& b, slong f = 1) {
    if (f == 0 || a.is_zero() || b.is_zero()) return;
    products += a.terms() * b.terms();
    fmpq_mpoly_mul(scratch.get(), a.get(), b.get(), ctx);
    if (f != 1) fmpq_mpoly_scalar_mul_si(scratch.get(), scratch.get(), f, ctx);
    fmpq_mpoly_add(acc.get(), acc.get(), scratch.get(), ctx);
  }
  void add_product(PtsPoly& acc, const PtsPoly& a, const PtsPoly& b, const fmpq* f) {
    if (fmpq_is_zero(f) || a.is_zero() || b.is_zero()) return;
    products += a.terms() * b.terms();
    fmpq_mpoly_mul(scratch.get(), a.get(), b.get(), ctx);
    fmpq_mpoly_scalar_mul_fmpq(scratch.get(), scratch.get(), f, ctx);
    fmpq_mpoly_add(acc.get(), acc.get(), scratch.get(), ctx);
  }
};

PtsSeries pts_zero(std::int64_t prec) {
  PtsSeries s;
  s.start = prec;
  s.prec = prec;
  return s;
}

// The series with coefficients `c` from x^start on, cut below prec, leading zeros dropped.
PtsSeries pts_make(std::int64_t start, PtsVec c, std::int64_t prec) {
  const std::int64_t w = std::max<std::int64_t>(prec - start, 0);
  if (static_cast<std::int64_t>(c.size()) > w) c.erase(c.begin() + w, c.end());
  std::size_t v = 0;
  while (v < c.size() && c[v].is_zero()) ++v;
  if (v == c.size()) return pts_zero(prec);
  c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(v));
  PtsSeries s;
  s.c = std::move(c);
  s.start = start + static_cast<std::int64_t>(v);
  s.prec = prec;
  return s;
}

// The coefficients of x^from .. x^(from + m - 1), zeros where the series stores none; nothing
// on a stop.
std::optional<PtsVec> pts_window(PtsWork& w, const PtsSeries& s, std::int64_t from, std::int64_t m) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(m, 0)));
  for (std::int64_t k = from; k < from + m; ++k) {
    if (w.stop()) return std::nullopt;
    const std::int64_t i = k - s.start;
    if (i >= 0 && i < static_cast<std::int64_t>(s.c.size())) out.push_back(s.c[static_cast<std::size_t>(i)]);
    else out.push_back(w.zero());
  }
  return out;
}

PtsResult pts_add(PtsWork& w, const PtsSeries& a, const PtsSeries& b) {
  const std::int64_t prec = std::min(a.prec, b.prec);
  const std::int64_t start = std::min({a.start, b.start, prec});
  const std::int64_t m = prec - start;
  if (m > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  auto sum = pts_window(w, a, start, m);
  if (!sum) return std::unexpected(PtsFailure::Unsupported);
  auto other = pts_window(w, b, start, m);
  if (!other) return std::unexpected(PtsFailure::Unsupported);
  for (std::size_t i = 0; i < sum->size(); ++i)
    fmpq_mpoly_add((*sum)[i].get(), (*sum)[i].get(), (*other)[i].get(), w.ctx);
  return pts_make(start, std::move(*sum), prec);
}

PtsResult pts_mul(PtsWork& w, const PtsSeries& a, const PtsSeries& b) {
  const std::int64_t start = a.start + b.start;
  const std::int64_t prec = std::min({w.n, a.start + b.prec, a.prec + b.start});
  if (a.is_zero() || b.is_zero() || start >= prec) return pts_zero(prec);
  const std::int64_t m = prec - start;
  if (m > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  const std::int64_t la = static_cast<std::int64_t>(a.c.size()), lb = static_cast<std::int64_t>(b.c.size());
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  if (la == 1 || lb == 1) {
    // A monomial factor c·x^k: the other series shifted, times c.
    const PtsPoly& c = la == 1 ? a.c[0] : b.c[0];
    const PtsVec& other = la == 1 ? b.c : a.c;
    const bool unit = fmpq_mpoly_is_one(c.get(), w.ctx) != 0;
    for (std::int64_t k = 0; k < std::min<std::int64_t>(m, static_cast<std::int64_t>(other.size())); ++k) {
      if (w.stop()) return std::unexpected(PtsFailure::Unsupported);
      PtsPoly acc = other[static_cast<std::size_t>(k)];
      if (!unit) {
        w.products += c.terms() * acc.terms();
        fmpq_mpoly_mul(acc.get(), acc.get(), c.get(), w.ctx);
      }
      out.push_back(std::move(acc));
    }
    return pts_make(start, std::move(out), prec);
  }
  for (std::int64_t k = 0; k < m; ++k) {
    if (w.stop()) return std::unexpected(PtsFailure::Unsupported);
    PtsPoly acc = w.zero();
    for (std::int64_t i = std::max<std::int64_t>(0, k - (lb - 1)); i <= std::min(k, la - 1); ++i)
      w.add_product(acc, a.c[static_cast<std::size_t>(i)], b.c[static_cast<std::size_t>(k - i)]);
    out.push_back(std::move(acc));
  }
  return pts_make(start, std::move(out), prec);
}

// u^r to m coefficients for a series u (from x^0) whose constant term is a non-zero rational
// u0, with `lead` = u0^r: from u·w' = r·u'·w, coefficient by coefficient
//   k·u0·w_k = Σ_{j=1..k} (r·j − (k − j))·u_j·w_{k−j}.
std::optional<PtsVec> pts_unit_power(PtsWork& w, const PtsVec& u, const BigRat& u0, const BigRat& r,
                                     const BigRat& lead, std::int64_t m) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  out.push_back(w.constant(lead));
  PtsRat rq(r), u0q(u0), factor;
  for (std::int64_t k = 1; k < m; ++k) {
    if (w.stop()) return std::nullopt;
    PtsPoly acc = w.zero();
    for (std::int64_t j = 1; j <= k && j < static_cast<std::int64_t>(u.size()); ++j) {
      const PtsPoly& uj = u[static_cast<std::size_t>(j)];
      if (uj.is_zero()) continue;
      fmpq_mul_si(factor.get(), rq.get(), j);
      fmpq_add_si(factor.get(), factor.get(), j - k);
      if (fmpq_is_zero(factor.get())) continue;
      w.add_product(acc, uj, out[static_cast<std::size_t>(k - j)], factor.get());
    }
    fmpq_mul_si(factor.get(), u0q.get(), k);
    fmpq_mpoly_scalar_div_fmpq(acc.get(), acc.get(), factor.get(), w.ctx);
    out.push_back(std::move(acc));
  }
  return out;
}

// The rational value of a constant polynomial, or nothing.
std::optional<BigRat> pts_rational_value(const PtsPoly& p) {
  if (fmpq_mpoly_is_fmpq(p.get(), p.ctx()) == 0) return std::nullopt;
  PtsRat q;
  fmpq_mpoly_get_fmpq(q.get(), p.get(), p.ctx());
  BigRat v;
  fmpq_get_mpq(v.get(), q.get());
  return v;
}

// a^k for a positive integer k by repeated squaring (any leading coefficient).
PtsResult pts_pow_positive(PtsWork& w, const PtsSeries& a, std::uint64_t k) {
  std::optional<PtsSeries> result;
  PtsSeries base = a;
  while (true) {
    if (k & 1u) {
      if (result) {
        auto p = pts_mul(w, *result, base);
        if (!p) return p;
        result = std::move(*p);
      } else {
        result = base;
      }
    }
    k >>= 1u;
    if (k == 0) break;
    auto sq = pts_mul(w, base, base);
    if (!sq) return sq;
    base = std::move(*sq);
  }
  return std::move(*result);
}

// ---------------------------------------------------------------- constants as generators
//
// A constant of the expression that is no rational (π, e, √2, sin 3, log(11/2), e^a) is one more
// generator of the coefficient ring, taken as an indeterminate: the map that sends each
// generator to its value is a ring homomorphism, so every sum and product the recurrences form
// is the true coefficient whatever relations the values satisfy (√2² = 2, e² = exp(2)). Only the
// decisions are made on values: a constant that is divided by must be proved not 0 by its
// enclosures, and a constant raised to a fractional power proved positive; a generator whose
// polynomial is not 0 but whose value is (√2² − 2) is never divided by, and where it stands in
// a coefficient the simplified coefficient is the 0 it is.

// Whether e holds the variable.
bool pts_holds_x(PtsWork& w, ExprId e) {
  if (auto it = w.holds_x.find(e); it != w.holds_x.end()) return it->second;
  bool out = false;
  switch (w.pool.kind(e)) {
    case NodeKind::Symbol: out = e == w.x; break;
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
    case NodeKind::Func:
      for (ExprId c : w.pool.args(e))
        if (pts_holds_x(w, c)) {
          out = true;
          break;
        }
      break;
    default: out = occurs_in(w.pool, e, w.x); break;
  }
  w.holds_x.emplace(e, out);
  return out;
}

// The expression of a polynomial in the generators, as written: Σ q·g₁^e₁·…, not simplified.
ExprId pts_poly_expr(const ExprPool& pool, const PtsPoly& p, const std::vector<ExprId>& gens) {
  if (p.is_zero()) return expr_from_i64(pool, 0);
  const slong len = fmpq_mpoly_length(p.get(), p.ctx());
  std::vector<ulong> exps(gens.size());
  IdList terms;
  terms.reserve(static_cast<std::size_t>(len));
  for (slong t = 0; t < len; ++t) {
    PtsRat q;
    fmpq_mpoly_get_term_coeff_fmpq(q.get(), p.get(), t, p.ctx());
    BigRat v;
    fmpq_get_mpq(v.get(), q.get());
    if (!gens.empty()) fmpq_mpoly_get_term_exp_ui(exps.data(), p.get(), t, p.ctx());
    IdList factors{rational_to_expr(pool, std::move(v))};
    for (std::size_t i = 0; i < gens.size(); ++i)
      if (exps[i] != 0)
        factors.push_back(exps[i] == 1 ? gens[i]
                                       : pow(pool, gens[i], expr_from_i64(pool, static_cast<std::int64_t>(exps[i]))));
    terms.push_back(factors.size() == 1 ? factors[0] : mul(pool, std::move(factors)));
  }
  return terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
}

ExprId pts_value_expr(PtsWork& w, const PtsPoly& p) {
  return w.simplify_constant(w.pool, pts_poly_expr(w.pool, p, w.gens));
}

// A closed constant: no symbol in it but π.
bool pts_closed(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return symbols.empty() && !occurs_in(pool, e, imaginary_unit(pool));
}

// Whether e may stand as a generator: a real expression of numbers, parameters and functions
// (no float, no imaginary unit, no point at infinity, nothing non-commutative) that is defined.
bool pts_admissible_constant(const ExprPool& pool, ExprId e) {
  const bool admissible = all_nodes(pool, e, [&](ExprId n) {
    switch (pool.kind(n)) {
      case NodeKind::Symbol:
        return pool.symbol_commutative(n) && !is_imaginary_unit(pool, n) && !is_non_finite_symbol(pool, n);
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: return true;
      default: return false;
    }
  });
  return admissible && !has_singular_form(pool, e) && !has_nonfinite_value(pool, e);
}

// The constant e (free of x) as a polynomial of the generators: a rational, a generator, or, for
// a constant not among them, the request to make it one (NeedsConstants).
std::expected<PtsPoly, PtsFailure> pts_constant(PtsWork& w, ExprId e) {
  const ExprId s = w.simplify_constant(w.pool, e);
  if (std::optional<BigRat> q = expr_as_rational(w.pool, s)) return w.constant(*q);
  if (auto it = w.params.find(s); it != w.params.end()) {
    PtsPoly g = w.zero();
    fmpq_mpoly_gen(g.get(), it->second, w.ctx);
    return g;
  }
  if (pts_holds_x(w, s) || !pts_admissible_constant(w.pool, s)) return std::unexpected(PtsFailure::Unsupported);
  if (std::find(w.requested.begin(), w.requested.end(), s) == w.requested.end()) w.requested.push_back(s);
  return std::unexpected(PtsFailure::NeedsConstants);
}

// 1/c for a constant polynomial c that is a non-zero rational or a closed constant its
// enclosures prove not 0.
std::expected<PtsPoly, PtsFailure> pts_inverse(PtsWork& w, const PtsPoly& c) {
  const auto exact = [&](const BigRat& q) -> std::expected<PtsPoly, PtsFailure> {
    if (q.sign() == 0) return std::unexpected(PtsFailure::Unsupported);
    BigRat inv;
    mpq_inv(inv.get(), q.get());
    return w.constant(inv);
  };
  if (std::optional<BigRat> q = pts_rational_value(c)) return exact(*q);
  const ExprId e = pts_value_expr(w, c);
  if (std::optional<BigRat> q = expr_as_rational(w.pool, e)) return exact(*q);
  if (!pts_closed(w.pool, e)) return std::unexpected(PtsFailure::Unsupported);
  const ConstantZeroVerdict z = decide_constant_zero(w.pool, e);
  w.halted = w.halted || z.stopped;
  if (z.kind != ConstantZero::NonZero) return std::unexpected(PtsFailure::Unsupported);
  return pts_constant(w, pow(w.pool, e, expr_from_i64(w.pool, -1)));
}

// Whether a constant polynomial is positive: a positive rational, or a closed constant whose
// real enclosures are.
bool pts_positive(PtsWork& w, const PtsPoly& c) {
  if (std::optional<BigRat> q = pts_rational_value(c)) return q->sign() > 0;
  const ExprId e = pts_value_expr(w, c);
  if (std::optional<BigRat> q = expr_as_rational(w.pool, e)) return q->sign() > 0;
  if (!pts_closed(w.pool, e)) return false;
  const std::optional<int> sign = real_constant_sign(w.pool, e);
  return sign && *sign > 0;
}

// Whether the constant polynomial c holds a generator that is a parameter (a generator that is
// no closed constant): its inverse and its fractional powers are no polynomials, and the powers
// of a series led by it decline, read off the polynomial before any node is made.
bool pts_holds_parameter(const PtsWork& w, const PtsPoly& c) {
  for (std::size_t i = 0; i < w.gens.size(); ++i)
    if (fmpq_mpoly_degree_si(c.get(), static_cast<slong>(i), w.ctx) > 0 && !pts_closed(w.pool, w.gens[i])) return true;
  return false;
}

// The constant c as a series.
PtsSeries pts_constant_series(PtsWork& w, PtsPoly c) {
  PtsVec v;
  v.push_back(std::move(c));
  return pts_make(0, std::move(v), w.n);
}

PtsResult pts_scale(PtsWork& w, const PtsSeries& s, const PtsPoly& c) {
  return pts_mul(w, s, pts_constant_series(w, c));
}

// (1 + v)^r to m coefficients for a window u from x^0 with u₀ = 1 and an exponent r that is a
// constant of the generators: k·w_k = Σ_{j=1..k} (r·j − (k − j))·u_j·w_{k−j}, w₀ = 1.
std::optional<PtsVec> pts_unit_power_poly(PtsWork& w, const PtsVec& u, const PtsPoly& r, std::int64_t m) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  out.push_back(w.constant_si(1));
  PtsPoly factor = w.zero();
  for (std::int64_t k = 1; k < m; ++k) {
    if (w.stop()) return std::nullopt;
    PtsPoly acc = w.zero();
    for (std::int64_t j = 1; j <= k && j < static_cast<std::int64_t>(u.size()); ++j) {
      const PtsPoly& uj = u[static_cast<std::size_t>(j)];
      if (uj.is_zero()) continue;
      fmpq_mpoly_scalar_mul_si(factor.get(), r.get(), j, w.ctx);
      fmpq_mpoly_add_si(factor.get(), factor.get(), j - k, w.ctx);
      if (factor.is_zero()) continue;
      PtsPoly term = w.zero();
      w.add_product(term, uj, out[static_cast<std::size_t>(k - j)]);
      w.add_product(acc, term, factor);
    }
    fmpq_mpoly_scalar_div_si(acc.get(), acc.get(), k, w.ctx);
    out.push_back(std::move(acc));
  }
  return out;
}

// A^ρ = c^ρ·x^(ρs)·(1 + v)^ρ for a series A = c·x^s·(1 + v), where c^ρ is no rational: ρ a
// rational r (c without a rational ρ-th root, or c no rational) or, with `rho` given, a constant
// of the generators whose expression is `rho_expr`. A fractional or symbolic power needs s = 0
// and c proved positive (its principal value is then c^ρ·(1 + v)^ρ near 0); a negative one a c
// proved not 0.
PtsResult pts_pow_scaled(PtsWork& w, const PtsSeries& a, const std::optional<BigRat>& r, const PtsPoly* rho,
                         ExprId rho_expr) {
  if (a.is_zero()) return std::unexpected(PtsFailure::NeedsMoreTerms);
  if (pts_holds_parameter(w, a.c[0])) return std::unexpected(PtsFailure::Unsupported);
  std::int64_t d = 0;
  if (r) {
    const std::optional<std::int64_t> start = tps_power_start(a.start, *r);
    if (!start) return std::unexpected(PtsFailure::Unsupported);
    d = *start;
  } else if (a.start != 0) {
    return std::unexpected(PtsFailure::Unsupported);
  }
  const PtsPoly& c = a.c[0];
  if ((!r || !r->is_integer()) && !pts_positive(w, c)) return std::unexpected(PtsFailure::Unsupported);
  auto inv = pts_inverse(w, c);
  // Both constants are asked for in one pass; 1^ρ is 1.
  const std::optional<BigRat> c_value = pts_rational_value(c);
  auto lead = c_value && c_value->is_one() ? std::expected<PtsPoly, PtsFailure>(w.constant_si(1))
                                           : pts_constant(w, pow(w.pool, pts_value_expr(w, c), rho_expr));
  if (!inv) return std::unexpected(inv.error());
  if (!lead) return std::unexpected(lead.error());
  std::int64_t md = 0;
  if (__builtin_add_overflow(a.width(), d, &md)) return std::unexpected(PtsFailure::Unsupported);
  const std::int64_t prec = std::min(w.n, md);
  if (d >= prec) return pts_zero(prec);
  const std::int64_t m = prec - d;
  if (m > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  auto u = pts_window(w, a, a.start, m);
  if (!u) return std::unexpected(PtsFailure::Unsupported);
  // (1 + v): its constant term is 1 exactly, whatever c·c⁻¹ is as a polynomial.
  (*u)[0] = w.constant_si(1);
  for (std::size_t k = 1; k < u->size(); ++k) {
    if ((*u)[k].is_zero()) continue;
    w.products += (*u)[k].terms() * inv->terms();
    fmpq_mpoly_mul((*u)[k].get(), (*u)[k].get(), inv->get(), w.ctx);
  }
  std::optional<PtsVec> body = r ? pts_unit_power(w, *u, BigRat::from_i64(1), *r, BigRat::from_i64(1), m)
                                 : pts_unit_power_poly(w, *u, *rho, m);
  if (!body) return std::unexpected(PtsFailure::Unsupported);
  for (PtsPoly& b : *body) {
    if (b.is_zero()) continue;
    w.products += b.terms() * lead->terms();
    fmpq_mpoly_mul(b.get(), b.get(), lead->get(), w.ctx);
  }
  return pts_make(d, std::move(*body), prec);
}

// A^r for a rational r.
PtsResult pts_pow(PtsWork& w, const PtsSeries& a, const BigRat& r) {
  if (r.sign() == 0) return std::unexpected(PtsFailure::Unsupported);
  if (a.is_zero()) {
    if (auto p = tps_zero_power_prec(a.prec, r)) return pts_zero(std::min(w.n, *p));
    return std::unexpected(PtsFailure::NeedsMoreTerms);
  }
  const std::int64_t s = a.start;
  const std::optional<std::int64_t> start = tps_power_start(s, r);
  if (!start) return std::unexpected(PtsFailure::Unsupported);
  const std::int64_t d = *start;
  const std::optional<BigRat> u0 = pts_rational_value(a.c[0]);
  if (!u0 && r.is_integer() && r.sign() > 0) {
    // A positive integer power is a product, whatever the leading coefficient.
    const BigInt k = r.numerator();
    if (!k.fits_i64() || k.to_i64() > (std::int64_t{1} << 31)) return std::unexpected(PtsFailure::Unsupported);
    return pts_pow_positive(w, a, static_cast<std::uint64_t>(k.to_i64()));
  }
  std::optional<BigRat> lead;
  if (u0) lead = tps_exact_rational_power(*u0, r);
  // A leading coefficient that is no rational, or one without a rational r-th root: c^r and 1/c
  // are constants of their own.
  if (!lead) {
    if (pts_holds_parameter(w, a.c[0])) return std::unexpected(PtsFailure::Unsupported);
    return pts_pow_scaled(w, a, r, nullptr, rational_to_expr(w.pool, r));
  }
  std::int64_t md = 0;
  if (__builtin_add_overflow(a.width(), d, &md)) return std::unexpected(PtsFailure::Unsupported);
  const std::int64_t prec = std::min(w.n, md);
  if (d >= prec) return pts_zero(prec);
  if (prec - d > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  const auto u = pts_window(w, a, s, prec - d);
  if (!u) return std::unexpected(PtsFailure::Unsupported);
  auto body = pts_unit_power(w, *u, *u0, r, *lead, prec - d);
  if (!body) return std::unexpected(PtsFailure::Unsupported);
  return pts_make(d, std::move(*body), prec);
}

PtsVec pts_integral_of(PtsWork& w, const PtsVec& u, const PtsVec* f, slong w0, std::int64_t m, bool& stopped) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  out.push_back(w.constant_si(w0));
  const PtsVec& g = f != nullptr ? *f : out;
  for (std::int64_t k = 1; k < m; ++k) {
    if (w.stop()) {
      stopped = true;
      return out;
    }
    PtsPoly acc = w.zero();
    for (std::int64_t j = 1; j <= k; ++j)
      w.add_product(acc, u[static_cast<std::size_t>(j)], g[static_cast<std::size_t>(k - j)], j);
    fmpq_mpoly_scalar_div_si(acc.get(), acc.get(), k, w.ctx);
    out.push_back(std::move(acc));
  }
  return out;
}

// The pair sin(u), cos(u) (sign −1) or sinh(u), cosh(u) (sign +1), to m coefficients:
// k·s_k = Σ j·u_j·c_{k−j}, k·c_k = sign·Σ j·u_j·s_{k−j}.
bool pts_sin_cos(PtsWork& w, const PtsVec& u, std::int64_t m, slong sign, PtsVec& s, PtsVec& c) {
  s.clear();
  c.clear();
  s.push_back(w.zero());
  c.push_back(w.constant_si(1));
  for (std::int64_t k = 1; k < m; ++k) {
    if (w.stop()) return false;
    PtsPoly sk = w.zero(), ck = w.zero();
    for (std::int64_t j = 1; j <= k; ++j) {
      const PtsPoly& uj = u[static_cast<std::size_t>(j)];
      if (uj.is_zero()) continue;
      w.add_product(sk, uj, c[static_cast<std::size_t>(k - j)], j);
      w.add_product(ck, uj, s[static_cast<std::size_t>(k - j)], j * sign);
    }
    fmpq_mpoly_scalar_div_si(sk.get(), sk.get(), k, w.ctx);
    fmpq_mpoly_scalar_div_si(ck.get(), ck.get(), k, w.ctx);
    s.push_back(std::move(sk));
    c.push_back(std::move(ck));
  }
  return true;
}

// 1 + sign·u² to m coefficients (u vanishing at 0).
PtsVec pts_one_plus_square(PtsWork& w, const PtsVec& u, std::int64_t m, slong sign, bool& stopped) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  for (std::int64_t k = 0; k < m; ++k) {
    if (w.stop()) {
      stopped = true;
      return out;
    }
    PtsPoly acc = k == 0 ? w.constant_si(1) : w.zero();
    PtsPoly sq = w.zero();
    for (std::int64_t j = 0; j <= k; ++j)
      w.add_product(sq, u[static_cast<std::size_t>(j)], u[static_cast<std::size_t>(k - j)]);
    fmpq_mpoly_scalar_mul_si(sq.get(), sq.get(), sign, w.ctx);
    fmpq_mpoly_add(acc.get(), acc.get(), sq.get(), w.ctx);
    out.push_back(std::move(acc));
  }
  return out;
}

// The truncated product of two windows from x^0, m coefficients.
std::optional<PtsVec> pts_mul_windows(PtsWork& w, const PtsVec& a, const PtsVec& b, std::int64_t m) {
  PtsVec out;
  out.reserve(static_cast<std::size_t>(m));
  for (std::int64_t k = 0; k < m; ++k) {
    if (w.stop()) return std::nullopt;
    PtsPoly acc = w.zero();
    for (std::int64_t j = 0; j <= k; ++j)
      w.add_product(acc, a[static_cast<std::size_t>(j)], b[static_cast<std::size_t>(k - j)]);
    out.push_back(std::move(acc));
  }
  return out;
}

// The functions of an argument that vanishes at 0 (log: of one whose constant term is 1).
PtsResult pts_apply_at_zero(PtsWork& w, std::string_view name, const PtsSeries& u) {
  if (u.prec < 1) return std::unexpected(PtsFailure::NeedsMoreTerms);
  const std::int64_t m = std::min(w.n, u.prec);
  if (m > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  if (name == "log") {
    if (u.is_zero() || u.start != 0 || fmpq_mpoly_is_one(u.c[0].get(), w.ctx) == 0)
      return std::unexpected(PtsFailure::Unsupported);
  } else if (!u.is_zero() && u.start < 1) {
    return std::unexpected(PtsFailure::Unsupported);
  }
  if (w.stop()) return std::unexpected(PtsFailure::Unsupported);
  const auto window = pts_window(w, u, 0, m);
  if (!window) return std::unexpected(PtsFailure::Unsupported);
  const PtsVec& uw = *window;
  const auto fail = std::unexpected(PtsFailure::Unsupported);
  bool stopped = false;
  PtsVec out;
  if (name == "exp") {
    out = pts_integral_of(w, uw, nullptr, 1, m, stopped);
  } else if (name == "log") {
    // log(u)' = u'/u: the integral of u'·u^(−1).
    auto inv = pts_unit_power(w, uw, BigRat::from_i64(1), BigRat::from_i64(-1), BigRat::from_i64(1), m);
    if (!inv) return fail;
    out = pts_integral_of(w, uw, &*inv, 0, m, stopped);
  } else if (name == "sin" || name == "cos" || name == "sinh" || name == "cosh" || name == "tan" ||
             name == "tanh") {
    const bool hyperbolic = name == "sinh" || name == "cosh" || name == "tanh";
    PtsVec s, c;
    if (!pts_sin_cos(w, uw, m, hyperbolic ? 1 : -1, s, c)) return fail;
    if (name == "sin" || name == "sinh") out = std::move(s);
    else if (name == "cos" || name == "cosh") out = std::move(c);
    else {
      auto inv = pts_unit_power(w, c, BigRat::from_i64(1), BigRat::from_i64(-1), BigRat::from_i64(1), m);
      if (!inv) return fail;
      auto q = pts_mul_windows(w, s, *inv, m);
      if (!q) return fail;
      out = std::move(*q);
    }
  } else {
    // atan, atanh: the integral of u'/(1 ± u²); asin, asinh: of u'/sqrt(1 ∓ u²).
    const slong sign = (name == "atan" || name == "asinh") ? 1 : -1;
    const BigRat r = (name == "atan" || name == "atanh") ? BigRat::from_i64(-1) : BigRat::from_i64(-1, 2);
    const PtsVec v = pts_one_plus_square(w, uw, m, sign, stopped);
    if (stopped) return fail;
    auto f = pts_unit_power(w, v, BigRat::from_i64(1), r, BigRat::from_i64(1), m);
    if (!f) return fail;
    out = pts_integral_of(w, uw, &*f, 0, m, stopped);
  }
  if (stopped) return fail;
  return pts_make(0, std::move(out), m);
}


constexpr std::string_view kPtsFunctions[] = {"exp",  "log",  "sin",  "cos",  "tan",   "sinh",
                                              "cosh", "tanh", "atan", "asin", "atanh", "asinh"};

// log(c₀ + v) = log c₀ + log(1 + v/c₀) for a constant term c₀ proved positive (off the cut).
PtsResult pts_log_shifted(PtsWork& w, const PtsSeries& u, std::int64_t m) {
  const PtsPoly& c0 = u.c[0];
  if (pts_holds_parameter(w, c0) || !pts_positive(w, c0)) return std::unexpected(PtsFailure::Unsupported);
  auto inv = pts_inverse(w, c0);
  const ExprId c0e = pts_value_expr(w, c0);
  auto l0 = pts_constant(w, w.pool.intern_func("log", std::span<const ExprId>(&c0e, 1)));
  if (!inv) return std::unexpected(inv.error());
  if (!l0) return std::unexpected(l0.error());
  auto uw = pts_window(w, u, 0, m);
  if (!uw) return std::unexpected(PtsFailure::Unsupported);
  (*uw)[0] = w.constant_si(1);
  for (std::size_t k = 1; k < uw->size(); ++k) {
    if ((*uw)[k].is_zero()) continue;
    w.products += (*uw)[k].terms() * inv->terms();
    fmpq_mpoly_mul((*uw)[k].get(), (*uw)[k].get(), inv->get(), w.ctx);
  }
  auto lv = pts_apply_at_zero(w, "log", pts_make(0, std::move(*uw), m));
  if (!lv) return lv;
  return pts_add(w, *lv, pts_constant_series(w, std::move(*l0)));
}

// f(c₀ + v) for an argument whose constant term c₀ is not 0 (as a polynomial), by the addition
// theorems: e^(c₀ + v) = e^c₀·e^v, sin(c₀ + v) = sin c₀·cos v + cos c₀·sin v, cos(c₀ + v) =
// cos c₀·cos v − sin c₀·sin v (sinh and cosh alike, with + for cosh), tan = sin/cos; and for the
// inverse functions f(c₀) plus the integral of u′·f′(u), f′(u) = (1 ± u²)^r.
PtsResult pts_apply_shifted(PtsWork& w, std::string_view name, const PtsSeries& u, std::int64_t m) {
  const ExprId c0e = pts_value_expr(w, u.c[0]);
  const auto at_c0 = [&](std::string_view f) {
    return pts_constant(w, w.pool.intern_func(f, std::span<const ExprId>(&c0e, 1)));
  };
  if (name == "tan" || name == "tanh") {
    const bool hyperbolic = name == "tanh";
    auto s = pts_apply_shifted(w, hyperbolic ? "sinh" : "sin", u, m);
    if (!s) return s;
    auto c = pts_apply_shifted(w, hyperbolic ? "cosh" : "cos", u, m);
    if (!c) return c;
    auto inv = pts_pow(w, *c, BigRat::from_i64(-1));
    if (!inv) return inv;
    return pts_mul(w, *s, *inv);
  }
  if (name == "atan" || name == "atanh" || name == "asin" || name == "asinh") {
    const bool plus = name == "atan" || name == "asinh";
    const BigRat r = (name == "atan" || name == "atanh") ? BigRat::from_i64(-1) : BigRat::from_i64(-1, 2);
    auto a0 = at_c0(name);
    if (!a0) return std::unexpected(a0.error());
    auto sq = pts_mul(w, u, u);
    if (!sq) return sq;
    auto signed_sq = plus ? std::move(sq) : pts_scale(w, *sq, w.constant_si(-1));
    if (!signed_sq) return signed_sq;
    auto q = pts_add(w, pts_constant_series(w, w.constant_si(1)), *signed_sq);
    if (!q) return q;
    // atanh and asin are real only inside (−1, 1): 1 − c₀² must be proved positive.
    if (!plus && (q->is_zero() || q->start != 0 || !pts_positive(w, q->c[0])))
      return std::unexpected(PtsFailure::Unsupported);
    auto f = pts_pow(w, *q, r);
    if (!f) return f;
    const std::int64_t pm = std::min(m, f->prec + 1);
    if (pm < 1) return std::unexpected(PtsFailure::NeedsMoreTerms);
    auto uw = pts_window(w, u, 0, pm);
    auto fw = pts_window(w, *f, 0, pm);
    if (!uw || !fw) return std::unexpected(PtsFailure::Unsupported);
    bool stopped = false;
    PtsVec out = pts_integral_of(w, *uw, &*fw, 0, pm, stopped);
    if (stopped) return std::unexpected(PtsFailure::Unsupported);
    out[0] = std::move(*a0);
    return pts_make(0, std::move(out), pm);
  }
  auto vw = pts_window(w, u, 0, m);
  if (!vw) return std::unexpected(PtsFailure::Unsupported);
  (*vw)[0] = w.zero();
  const PtsSeries v = pts_make(0, std::move(*vw), m);
  if (name == "exp") {
    auto e0 = at_c0("exp");
    if (!e0) return std::unexpected(e0.error());
    auto ev = pts_apply_at_zero(w, "exp", v);
    if (!ev) return ev;
    return pts_scale(w, *ev, *e0);
  }
  const bool hyperbolic = name == "sinh" || name == "cosh";
  // Both constants are asked for in one pass.
  auto s0 = at_c0(hyperbolic ? "sinh" : "sin");
  auto k0 = at_c0(hyperbolic ? "cosh" : "cos");
  if (!s0) return std::unexpected(s0.error());
  if (!k0) return std::unexpected(k0.error());
  auto sv = pts_apply_at_zero(w, hyperbolic ? "sinh" : "sin", v);
  if (!sv) return sv;
  auto cv = pts_apply_at_zero(w, hyperbolic ? "cosh" : "cos", v);
  if (!cv) return cv;
  const bool sine = name == "sin" || name == "sinh";
  auto first = pts_scale(w, *cv, sine ? *s0 : *k0);
  if (!first) return first;
  PtsPoly other = sine ? *k0 : *s0;
  if (name == "cos") fmpq_mpoly_neg(other.get(), other.get(), w.ctx);
  auto second = pts_scale(w, *sv, other);
  if (!second) return second;
  return pts_add(w, *first, *second);
}

PtsResult pts_apply(PtsWork& w, std::string_view name, const PtsSeries& u) {
  if (name == "sqrt") return pts_pow(w, u, BigRat::from_i64(1, 2));
  if (std::find(std::begin(kPtsFunctions), std::end(kPtsFunctions), name) == std::end(kPtsFunctions))
    return std::unexpected(PtsFailure::Unsupported);
  if (u.prec < 1) return std::unexpected(PtsFailure::NeedsMoreTerms);
  const std::int64_t m = std::min(w.n, u.prec);
  if (m > kPtsMaxWidth) return std::unexpected(PtsFailure::Unsupported);
  // A pole of the argument is an essential singularity of every one of these functions.
  if (!u.is_zero() && u.start < 0) return std::unexpected(PtsFailure::Unsupported);
  const bool constant_term = !u.is_zero() && u.start == 0;
  if (name == "log") {
    if (!constant_term) return std::unexpected(PtsFailure::Unsupported);
    if (fmpq_mpoly_is_one(u.c[0].get(), w.ctx) == 0) return pts_log_shifted(w, u, m);
  } else if (constant_term) {
    if (w.stop()) return std::unexpected(PtsFailure::Unsupported);
    return pts_apply_shifted(w, name, u, m);
  }
  return pts_apply_at_zero(w, name, u);
}

// The series of a power whose exponent is no rational: b^u = e^(u·log b) for a constant base
// b > 0 (the principal power), and A^ρ for an exponent ρ free of x.
PtsResult pts_pow_of_expr(PtsWork& w, ExprId base, ExprId ex);

PtsShared pts_of_expr(PtsWork& w, ExprId e) {
  if (auto it = w.memo.find(e); it != w.memo.end()) return it->second;
  if (w.stop()) return std::unexpected(PtsFailure::Unsupported);
  const ExprPool& pool = w.pool;
  PtsResult out = std::unexpected(PtsFailure::Unsupported);
  std::shared_ptr<const PtsSeries> kept;  // an operand passed on as it is
  auto single = [&](PtsPoly p) {
    PtsVec v;
    v.push_back(std::move(p));
    return pts_make(0, std::move(v), w.n);
  };
  const NodeKind kind = pool.kind(e);
  // A function or a root free of x is a constant of the expansion (e, sin 3, √2, |a|): a
  // generator. Integer powers of constants stay powers of their generators (π², (1 + √2)⁻¹).
  const bool integer_power = kind == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer;
  if ((kind == NodeKind::Func || (kind == NodeKind::Pow && !integer_power)) && !pts_holds_x(w, e)) {
    auto c = pts_constant(w, e);
    if (!c) return std::unexpected(c.error());
    out = single(std::move(*c));
  } else {
    switch (kind) {
      case NodeKind::Symbol:
        if (e == w.x) {
          PtsVec v;
          v.push_back(w.constant_si(1));
          out = pts_make(1, std::move(v), w.n);
        } else if (auto it = w.params.find(e); it != w.params.end()) {
          PtsPoly g = w.zero();
          fmpq_mpoly_gen(g.get(), it->second, w.ctx);
          out = single(std::move(g));
        }
        break;
      case NodeKind::Integer:
        out = single(w.constant(BigRat(pool.integer(e).to_bigint())));
        break;
      case NodeKind::Rational:
        out = single(w.constant(pool.rational(e)));
        break;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = kind == NodeKind::Add;
        std::shared_ptr<const PtsSeries> acc;
        for (ExprId c : pool.args(e)) {
          auto t = pts_of_expr(w, c);
          if (!t) return t;
          if (!acc) {
            acc = std::move(*t);
            continue;
          }
          auto r = sum ? pts_add(w, *acc, **t) : pts_mul(w, *acc, **t);
          if (!r) return std::unexpected(r.error());
          acc = std::make_shared<const PtsSeries>(std::move(*r));
        }
        kept = std::move(acc);
        break;
      }
      case NodeKind::Pow: {
        const ExprId base = pool.pow_base(e);
        const ExprId ex = pool.pow_exp(e);
        const std::optional<BigRat> r = expr_as_rational(pool, ex);
        if (!r) {
          out = pts_pow_of_expr(w, base, ex);
          break;
        }
        if (base == w.x && r->is_integer()) {
          const IntRef k = pool.integer(ex);
          if (k.fits_i64()) {
            const std::int64_t kv = k.to_i64();
            if (kv > 0 || (kv < 0 && kv > std::numeric_limits<std::int64_t>::min() + kPtsMaxWidth &&
                           w.n - kv <= kPtsMaxWidth)) {
              PtsVec v;
              v.push_back(w.constant_si(1));
              out = pts_make(kv, std::move(v), w.n);
            }
            break;
          }
        }
        auto b = pts_of_expr(w, base);
        if (!b) return b;
        out = pts_pow(w, **b, *r);
        break;
      }
      case NodeKind::Func: {
        if (pool.arity(e) != 1) break;
        auto a = pts_of_expr(w, pool.args(e)[0]);
        if (!a) return a;
        out = pts_apply(w, pool.func_name(e), **a);
        break;
      }
      default:
        break;
    }
  }
  if (!kept) {
    if (!out) return std::unexpected(out.error());
    kept = std::make_shared<const PtsSeries>(std::move(*out));
  }
  w.memo.emplace(e, kept);
  return kept;
}

// The constant a series free of x stands for: its coefficient of x⁰, or nothing (the zero series,
// or one that holds x after all).
std::optional<PtsPoly> pts_constant_of(PtsWork& w, const PtsSeries& s) {
  if (s.is_zero() || s.start != 0 || s.prec < 1) return std::nullopt;
  for (std::size_t k = 1; k < s.c.size(); ++k)
    if (!s.c[k].is_zero()) return std::nullopt;
  return s.c[0];
}

PtsResult pts_pow_of_expr(PtsWork& w, ExprId base, ExprId ex) {
  const auto unsupported = std::unexpected(PtsFailure::Unsupported);
  if (pts_holds_x(w, ex)) {
    if (pts_holds_x(w, base)) return unsupported;
    auto b = pts_of_expr(w, base);
    if (!b) return std::unexpected(b.error());
    const std::optional<PtsPoly> bc = pts_constant_of(w, **b);
    if (!bc || !pts_positive(w, *bc)) return unsupported;
    const ExprId be = pts_value_expr(w, *bc);
    auto log_b = pts_constant(w, w.pool.intern_func("log", std::span<const ExprId>(&be, 1)));
    if (!log_b) return std::unexpected(log_b.error());
    auto u = pts_of_expr(w, ex);
    if (!u) return std::unexpected(u.error());
    auto scaled = pts_scale(w, **u, *log_b);
    if (!scaled) return scaled;
    return pts_apply(w, "exp", *scaled);
  }
  auto rs = pts_of_expr(w, ex);
  if (!rs) return std::unexpected(rs.error());
  const std::optional<PtsPoly> rho = pts_constant_of(w, **rs);
  if (!rho) return unsupported;
  auto b = pts_of_expr(w, base);
  if (!b) return std::unexpected(b.error());
  if (std::optional<BigRat> q = pts_rational_value(*rho)) return pts_pow(w, **b, *q);
  return pts_pow_scaled(w, **b, std::nullopt, &*rho, pts_value_expr(w, *rho));
}

// The parameters of g (its commutative symbols other than x, ascending ids, π among them), or
// nothing when g holds a node kind the route does not take.
std::optional<std::vector<ExprId>> pts_parameters(const ExprPool& pool, ExprId g, ExprId x, bool& halted) {
  std::vector<ExprId> params;
  const bool taken = preorder_walk(pool, g, [&](ExprId e) {
    if (is_cancelled() || !budget_tick().has_value()) {
      halted = true;
      return WalkStep::Stop;
    }
    switch (pool.kind(e)) {
      case NodeKind::Symbol: {
        if (e == x) return WalkStep::Enter;
        // The imaginary unit and the point at infinity carry rules of their own (I² = −1): they
        // stay with the symbolic routes. π is a constant like any other.
        if (!pool.symbol_commutative(e) || is_imaginary_unit(pool, e)) return WalkStep::Stop;
        if (const std::string_view name = pool.symbol_name(e); name == "E" || name == "\u221e" || name == "ImagUnit")
          return WalkStep::Stop;
        params.push_back(e);
        return WalkStep::Enter;
      }
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: return WalkStep::Enter;
      default: return WalkStep::Stop;
    }
  });
  if (!taken) return std::nullopt;
  std::sort(params.begin(), params.end());
  return params;
}

// The expression of a coefficient of at most one term: 0, the rational, or the monomial's
// powers (ascending symbol ids) times the rational when it is not 1.
ExprId pts_term_expr(const ExprPool& pool, const PtsPoly& p, const std::vector<ExprId>& params) {
  if (p.is_zero()) return expr_from_i64(pool, 0);
  PtsRat q;
  fmpq_mpoly_get_term_coeff_fmpq(q.get(), p.get(), 0, p.ctx());
  BigRat v;
  fmpq_get_mpq(v.get(), q.get());
  std::vector<ulong> exps(std::max<std::size_t>(params.size(), 1));
  fmpq_mpoly_get_term_exp_ui(exps.data(), p.get(), 0, p.ctx());
  IdList factors;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (exps[i] == 0) continue;
    factors.push_back(exps[i] == 1 ? params[i]
                                   : pow(pool, params[i], expr_from_i64(pool, static_cast<std::int64_t>(exps[i]))));
  }
  const bool unit = mpz_cmp_ui(mpq_numref(v.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(v.get()), 1) == 0;
  if (factors.empty()) return rational_to_expr(pool, std::move(v));
  if (unit && factors.size() == 1) return factors[0];
  if (!unit) factors.push_back(rational_to_expr(pool, std::move(v)));
  return mul(pool, std::move(factors));
}

// The most constants one expression may take as generators beside its parameters.
constexpr std::size_t kPtsMaxConstants = 64;

// What the route knows of one expression: its generators (the parameters, then the constants
// it needed) and context, and the series formed at the largest working truncation so far. The
// context outlives the series (members are destroyed last to first).
struct PtsEntry {
  bool declined = false;
  std::vector<ExprId> params;
  absl::flat_hash_map<ExprId, slong> index;
  // A generator is a constant (π, or one the series asked for): the coefficients are then
  // simplified expressions of any number of terms.
  bool constants = false;
  std::size_t constant_count = 0;
  std::unique_ptr<PtsContext> context;
  std::shared_ptr<const PtsSeries> series;

  void add_generator(const ExprPool& pool, ExprId g) {
    index.emplace(g, static_cast<slong>(params.size()));
    params.push_back(g);
    if (pool.kind(g) != NodeKind::Symbol || pool.symbol_name(g) == "pi") constants = true;
  }
  void new_context() {
    series.reset();
    context = std::make_unique<PtsContext>(static_cast<slong>(std::max<std::size_t>(params.size(), 1)));
  }
};

// The series of g to at least `order` coefficients from its start, into entry.series; false on
// a decline (entry.declined when the expression itself is the reason).
bool pts_expand_into(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order, PtsEntry& entry,
                     ExprId (*simplify_constant)(const ExprPool&, ExprId)) {
  if (!entry.context) {
    bool halted = false;
    auto params = pts_parameters(pool, g, x, halted);
    if (!params) {
      entry.declined = !halted;
      return false;
    }
    for (ExprId p : *params) entry.add_generator(pool, p);
    entry.new_context();
  }
  auto enough = [&](const PtsSeries& s) {
    const std::int64_t e = (!s.is_zero() && s.start < 0) ? s.start : 0;
    return s.prec >= e + static_cast<std::int64_t>(order);
  };
  if (entry.series && enough(*entry.series)) return true;
  // A few terms beyond the order asked for: a series call asks again for a Laurent series
  // (order minus its valuation) and once more for the term past the last, and those requests
  // are then met from the series kept.
  std::int64_t n = static_cast<std::int64_t>(order) + 4;
  const std::int64_t n_max = 2 * static_cast<std::int64_t>(order) + 128;
  std::uint64_t products = 0;
  while (n <= n_max) {
    PtsWork w{pool, x, n, entry.context->get(), entry.index, entry.params, simplify_constant, products};
    auto s = pts_of_expr(w, g);
    products = w.products;
    if (!s) {
      if (s.error() == PtsFailure::NeedsConstants) {
        // The pass asked for constants the generators lack: again with them as generators.
        if (w.halted || w.requested.empty() || entry.constant_count + w.requested.size() > kPtsMaxConstants)
          return false;
        for (ExprId c : w.requested)
          if (!entry.index.contains(c)) {
            entry.add_generator(pool, c);
            ++entry.constant_count;
          }
        entry.new_context();
        continue;
      }
      if (s.error() == PtsFailure::Unsupported) {
        entry.declined = !w.halted;
        return false;
      }
      n += n / 2 >= 9 ? n / 2 : 8;
      continue;
    }
    if (!enough(**s)) {
      const PtsSeries& got = **s;
      const std::int64_t e = (!got.is_zero() && got.start < 0) ? got.start : 0;
      n += e + static_cast<std::int64_t>(order) - got.prec;
      continue;
    }
    entry.series = std::move(*s);
    return true;
  }
  return false;
}

}  // namespace

struct ParamTpsMemo::Impl {
  absl::flat_hash_map<ExprId, std::unique_ptr<PtsEntry>> entries;
};

ParamTpsMemo::ParamTpsMemo() : impl_(std::make_unique<Impl>()) {}
ParamTpsMemo::~ParamTpsMemo() = default;

std::optional<ParamTpsExpansion> param_tps_series(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order,
                                                  ExprId (*simplify_constant)(const ExprPool&, ExprId),
                                                  ParamTpsMemo* memo) {
  if (order < 1 || order > 4096) return std::nullopt;
  PtsEntry local;
  PtsEntry* entry = &local;
  if (memo != nullptr) {
    auto& slot = memo->impl_->entries[g];
    if (!slot) slot = std::make_unique<PtsEntry>();
    entry = slot.get();
  }
  if (entry->declined || !pts_expand_into(pool, g, x, order, *entry, simplify_constant)) return std::nullopt;
  const PtsSeries& s = *entry->series;
  const std::int64_t e = (!s.is_zero() && s.start < 0) ? s.start : 0;
  const std::int64_t f = e + order;
  if (e < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  const PtsPoly zero(entry->context->get());
  auto coeff = [&](std::int64_t k) -> const PtsPoly& {
    const std::int64_t i = k - s.start;
    if (s.is_zero() || i < 0 || i >= static_cast<std::int64_t>(s.c.size())) return zero;
    return s.c[static_cast<std::size_t>(i)];
  };
  auto stopped = [] { return is_cancelled() || !budget_tick().has_value(); };
  ParamTpsExpansion out;
  out.valuation = static_cast<std::int32_t>(e);
  out.coeffs.reserve(order);
  if (entry->constants) {
    // Each coefficient is its value in the constants, simplified: a polynomial in them of any
    // number of terms, and 0 where the constants' relations make it so (√2² − 2).
    out.constants = true;
    for (std::int64_t k = e; k < f; ++k) {
      if (stopped()) return std::nullopt;
      out.coeffs.push_back(simplify_constant(pool, pts_poly_expr(pool, coeff(k), entry->params)));
    }
    return out;
  }
  // Every coefficient must be one term, with exponents a machine word holds, before the first
  // node is made: a declined series leaves the pool as it found it.
  for (std::int64_t k = e; k < f; ++k) {
    const PtsPoly& c = coeff(k);
    if (c.terms() > 1 || stopped()) return std::nullopt;
    if (c.terms() == 1 && fmpq_mpoly_term_exp_fits_si(c.get(), 0, c.ctx()) == 0) return std::nullopt;
  }
  for (std::int64_t k = e; k < f; ++k) {
    // A stop here leaves the coefficients made so far in the pool; the symbolic routes then
    // meet the same stop and report it.
    if (stopped()) return std::nullopt;
    out.coeffs.push_back(pts_term_expr(pool, coeff(k), entry->params));
  }
  return out;
}

}  // namespace talvoro
