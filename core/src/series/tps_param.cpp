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
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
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
  ~PtsPoly() { fmpq_mpoly_clear(p_, ctx_); }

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

enum class PtsFailure { Unsupported, NeedsMoreTerms };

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
  std::uint64_t products = 0;  // term products so far, across the working truncations
  absl::flat_hash_map<ExprId, std::shared_ptr<const PtsSeries>> memo;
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
  if (!u0) {
    // A leading coefficient in the parameters has no inverse or root in Q[params]; a positive
    // integer power is a product all the same.
    if (!r.is_integer() || r.sign() < 0) return std::unexpected(PtsFailure::Unsupported);
    const BigInt k = r.numerator();
    if (!k.fits_i64() || k.to_i64() > (std::int64_t{1} << 31)) return std::unexpected(PtsFailure::Unsupported);
    return pts_pow_positive(w, a, static_cast<std::uint64_t>(k.to_i64()));
  }
  auto lead = tps_exact_rational_power(*u0, r);
  if (!lead) return std::unexpected(PtsFailure::Unsupported);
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

// w_0 = w0 and k·w_k = Σ_{j=1..k} j·u_j·f_{k−j}: w0 plus the integral of u'·f, to m
// coefficients. With f null, f is the result itself: exp(u) = 1 + ∫ u'·exp(u).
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

PtsResult pts_apply(PtsWork& w, std::string_view name, const PtsSeries& u) {
  if (name == "sqrt") return pts_pow(w, u, BigRat::from_i64(1, 2));
  static constexpr std::string_view kKnown[] = {"exp",  "log",  "sin",  "cos",  "tan",   "sinh",
                                                "cosh", "tanh", "atan", "asin", "atanh", "asinh"};
  if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown))
    return std::unexpected(PtsFailure::Unsupported);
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
  switch (pool.kind(e)) {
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
      const bool sum = pool.kind(e) == NodeKind::Add;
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
      if (!r) break;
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
  if (!kept) {
    if (!out) return std::unexpected(out.error());
    kept = std::make_shared<const PtsSeries>(std::move(*out));
  }
  w.memo.emplace(e, kept);
  return kept;
}

// The parameters of g (its commutative symbols other than x, ascending ids), or nothing when g
// holds a node kind the route does not take or no parameter at all.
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
        // The named constants carry rules of their own (I² = −1, sin(pi) = 0, ...): they stay
        // with the symbolic routes.
        if (!pool.symbol_commutative(e) || is_imaginary_unit(pool, e)) return WalkStep::Stop;
        const std::string_view name = pool.symbol_name(e);
        if (name == "pi" || name == "E" || name == "\u221e" || name == "ImagUnit") return WalkStep::Stop;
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
  if (!taken || params.empty()) return std::nullopt;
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
  std::vector<ulong> exps(params.size());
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

// What the route knows of one expression: its parameters and context, and the series formed
// at the largest working truncation so far. The context outlives the series (members are
// destroyed last to first).
struct PtsEntry {
  bool declined = false;
  std::vector<ExprId> params;
  absl::flat_hash_map<ExprId, slong> index;
  std::unique_ptr<PtsContext> context;
  std::shared_ptr<const PtsSeries> series;
};

// The series of g to at least `order` coefficients from its start, into entry.series; false on
// a decline (entry.declined when the expression itself is the reason).
bool pts_expand_into(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order, PtsEntry& entry) {
  if (!entry.context) {
    bool halted = false;
    auto params = pts_parameters(pool, g, x, halted);
    if (!params) {
      entry.declined = !halted;
      return false;
    }
    entry.params = std::move(*params);
    for (std::size_t i = 0; i < entry.params.size(); ++i) entry.index.emplace(entry.params[i], static_cast<slong>(i));
    entry.context = std::make_unique<PtsContext>(static_cast<slong>(entry.params.size()));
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
    PtsWork w{pool, x, n, entry.context->get(), entry.index, products, {}};
    auto s = pts_of_expr(w, g);
    products = w.products;
    if (!s) {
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
                                                  ParamTpsMemo* memo) {
  if (order < 1 || order > 4096) return std::nullopt;
  PtsEntry local;
  PtsEntry* entry = &local;
  if (memo != nullptr) {
    auto& slot = memo->impl_->entries[g];
    if (!slot) slot = std::make_unique<PtsEntry>();
    entry = slot.get();
  }
  if (entry->declined || !pts_expand_into(pool, g, x, order, *entry)) return std::nullopt;
  const PtsSeries& s = *entry->series;
  const std::int64_t e = (!s.is_zero() && s.start < 0) ? s.start : 0;
  const std::int64_t f = e + order;
  if (e < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  // Every coefficient must be one term, with exponents a machine word holds, before the first
  // node is made: a declined series leaves the pool as it found it.
  const PtsPoly zero(entry->context->get());
  auto coeff = [&](std::int64_t k) -> const PtsPoly& {
    const std::int64_t i = k - s.start;
    if (s.is_zero() || i < 0 || i >= static_cast<std::int64_t>(s.c.size())) return zero;
    return s.c[static_cast<std::size_t>(i)];
  };
  auto stopped = [] { return is_cancelled() || !budget_tick().has_value(); };
  for (std::int64_t k = e; k < f; ++k) {
    const PtsPoly& c = coeff(k);
    if (c.terms() > 1 || stopped()) return std::nullopt;
    if (c.terms() == 1 && fmpq_mpoly_term_exp_fits_si(c.get(), 0, c.ctx()) == 0) return std::nullopt;
  }
  ParamTpsExpansion out;
  out.valuation = static_cast<std::int32_t>(e);
  out.coeffs.reserve(order);
  for (std::int64_t k = e; k < f; ++k) {
    // A stop here leaves the coefficients made so far in the pool; the symbolic routes then
    // meet the same stop and report it.
    if (stopped()) return std::nullopt;
    out.coeffs.push_back(pts_term_expr(pool, coeff(k), entry->params));
  }
  return out;
}

}  // namespace talvoro
