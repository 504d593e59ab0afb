// Gosper's algorithm over Q(p)(k): the antidifference of a hypergeometric term whose ratio
// t(k+1)/t(k) is a rational function of k with coefficients in Q(p), p one parameter of the term
// (binomial(n, k), x^k·k, Γ(k + a)) or the constant of its geometric part (π^k, √2^k, e^k).
//
// The walk reads the ratio factor by factor as the Q(k) walk does (term_ratio.cpp), in the field
// Q(p)(k) of the holonomic coefficient tower, and gathers the constant ratios of its geometric
// and exponential factors apart: c^(α·k + β) moves by c^α, e^(α·k + β) by e^α. When that constant
// is no rational function of the parameter, it is the parameter itself, a formal variable w
// standing for it; the certificate found over Q(w)(k) holds for w at that value when none of
// its denominators vanishes there, which is decided for a closed constant.
//
// The normal form, the degree bound and the polynomial equation are those of the Q(k) algorithm
// (gosper.cpp), with coefficients in Q(p); the equation is solved once, at the largest degree
// bound, by exact elimination over Q(p). The certificate R is checked to satisfy
// R(k+1)·ρ(k) − R(k) = 1 exactly before it is used. Every verdict is one for a generic value of
// a parameter symbol, as the other parametric answers of the summation are.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "holonomic/qfield.hpp"
#include "holonomic/zeilberger.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

namespace {

SumError pg_refusal(std::string reason) { return SumError::not_hypergeometric(std::move(reason)); }

QxyFrac pg_constant(const QxFrac& c) { return QxyFrac::from_poly(QxPoly::constant(c)); }

// f/g for a non-zero g.
QxyFrac pg_quotient(const QxyFrac& f, const QxyFrac& g) { return QxyFrac::reduce(QxPoly::mul(f.num, g.den), QxPoly::mul(f.den, g.num)); }

// u as α·k + β with α rational and β free of k: α, and nothing for any other u.
std::optional<BigRat> pg_slope(const ExprPool& pool, ExprId u, ExprId k) {
  // The part of u that holds k, over Q: u − (its terms free of k).
  IdList with_k;
  for (ExprId term : pool.kind(u) == NodeKind::Add ? IdList(pool.args(u).begin(), pool.args(u).end()) : IdList{u})
    if (occurs_in(pool, term, k)) with_k.push_back(term);
  if (with_k.empty()) return BigRat();
  auto p = unipoly::from_symbolic_cleared_scaled(pool, with_k.size() == 1 ? with_k[0] : add(pool, with_k), k);
  if (!p || p->poly.degree() != 1) return std::nullopt;
  const std::vector<BigInt> c = unipoly::coefficients(p->poly);
  if (!c[0].is_zero()) return std::nullopt;
  return BigRat(c[1], p->scale);
}

struct PgWalk {
  const ExprPool& pool;
  ExprId k;
  ExprId p;  // the parameter symbol, or the stand-in of the constant ratio
  // Factors of the constant part of the ratio, free of k, gathered apart.
  IdList constant;

  // The argument u = a·k + b of a gamma-type factor, a an integer, b in Q(p).
  std::expected<std::pair<std::int64_t, QxPoly>, SumError> affine(ExprId u) {
    auto f = QxyFrac::from_expr(pool, u, p, k, 0);
    if (!f || QxPoly::degree(f->den) != 0 || QxPoly::degree(f->num) > 1)
      return std::unexpected(pg_refusal("gamma argument must be linear in k with coefficients in the parameter: " +
                                        fmt_expr(pool, u)));
    const QxFrac d0 = QxPoly::coeff(f->den, 0);
    const QxPoly num = QxPoly::scale(f->num, QxFrac::new_coprime(d0.den, d0.num));
    const QxFrac slope = QxPoly::coeff(num, 1);
    std::int64_t a = 0;
    if (!slope.is_zero()) {
      if (slope.num.size() != 1 || slope.den.size() != 1)
        return std::unexpected(pg_refusal("gamma slope must be an integer"));
      BigRat s;
      mpq_div(s.get(), slope.num[0].get(), slope.den[0].get());
      if (!s.is_integer()) return std::unexpected(pg_refusal("gamma slope must be an integer"));
      if (!s.numerator().fits_i64() || mpz_cmpabs_ui(s.numerator().get(), 4096) > 0)
        return std::unexpected(pg_refusal("gamma slope"));
      a = mpz_get_si(s.numerator().get());
    }
    return std::pair{a, num};
  }

  // Γ(u + shift)(k+1)/Γ(u + shift)(k) for u = a·k + b: Π_{j<a} (u + j) for a > 0, and
  // 1/Π_{j=1..m} (u − j) for a = −m < 0.
  std::expected<QxyFrac, SumError> gamma_ratio(ExprId u, std::int64_t shift) {
    auto ab = affine(u);
    if (!ab) return std::unexpected(ab.error());
    const auto& [a, arg0] = *ab;
    QxPoly arg = arg0;
    if (arg.c.empty()) arg.c.resize(1);
    arg.c[0] = QxFrac::add(arg.c[0], QxFrac::from_rational(BigRat::from_i64(shift)));
    arg = QxPoly::trim(std::move(arg));
    if (a == 0) return QxyFrac::one();
    QxPoly prod = QxPoly::one();
    const std::int64_t m = a > 0 ? a : -a;
    for (std::int64_t j = 0; j < m; ++j) {
      if (!checkpoint_or_park()) return std::unexpected(pg_refusal("gamma slope"));
      QxPoly f = arg;
      if (f.c.empty()) f.c.resize(1);
      f.c[0] = QxFrac::add(f.c[0], QxFrac::from_rational(BigRat::from_i64(a > 0 ? j : -(j + 1))));
      prod = QxPoly::mul(prod, QxPoly::trim(std::move(f)));
    }
    if (a > 0) return QxyFrac::reduce(std::move(prod), QxPoly::one());
    return QxyFrac::reduce(QxPoly::one(), std::move(prod));
  }

  // The constant ratio c^α of a geometric factor c^u (u = α·k + β), or e^α of e^u.
  std::expected<QxyFrac, SumError> geometric(std::optional<ExprId> base, ExprId u) {
    const auto alpha = pg_slope(pool, u, k);
    if (!alpha) return std::unexpected(pg_refusal("geometric exponent must be affine in k"));
    if (alpha->sign() == 0) return QxyFrac::one();
    // 0^k is 1 at k = 0 and 0 after: no ratio at all.
    if (base && pool.kind(*base) == NodeKind::Integer && pool.integer(*base).is_zero())
      return std::unexpected(pg_refusal("geometric term with zero base"));
    const ExprId a = rational_to_expr(pool, *alpha);
    // c^α with an integer α and c a rational function of the parameter is in Q(p).
    if (alpha->is_integer() && base && mpz_cmpabs_ui(alpha->numerator().get(), 32) <= 0)
      if (auto c = QxyFrac::from_expr(pool, *base, p, k, 0); c && !c->is_zero())
        if (auto r = QxyFrac::pow(*c, static_cast<std::int32_t>(mpz_get_si(alpha->numerator().get())))) return *r;
    const ExprId one[1] = {expr_from_i64(pool, 1)};
    constant.push_back(pow(pool, base ? *base : pool.intern_func("exp", one), a));
    return QxyFrac::one();
  }

  std::expected<QxyFrac, SumError> ratio(ExprId t, int depth) {
    if (depth > 200) return std::unexpected(pg_refusal("unsupported expression shape"));
    if (!checkpoint_or_park()) return std::unexpected(pg_refusal("unsupported expression shape"));
    if (!occurs_in(pool, t, k)) return QxyFrac::one();
    if (auto f = QxyFrac::from_expr(pool, t, p, k, 0); f && !f->is_zero())
      return pg_quotient(QxyFrac::shift_y(*f, 1), *f);
    switch (pool.kind(t)) {
      case NodeKind::Mul: {
        QxyFrac acc = QxyFrac::one();
        for (ExprId f : pool.args(t)) {
          auto r = ratio(f, depth + 1);
          if (!r) return r;
          acc = QxyFrac::mul(acc, *r);
        }
        return acc;
      }
      case NodeKind::Pow: {
        const ExprId base = pool.pow_base(t), ex = pool.pow_exp(t);
        if (!occurs_in(pool, base, k)) return geometric(base, ex);
        if (pool.kind(ex) != NodeKind::Integer) return std::unexpected(pg_refusal("non-integer exponent"));
        const IntRef n = pool.integer(ex);
        if (!n.fits_i64() || n.to_i64() < -64 || n.to_i64() > 64)
          return std::unexpected(pg_refusal("exponent too large"));
        auto r = ratio(base, depth + 1);
        if (!r) return r;
        auto q = QxyFrac::pow(*r, static_cast<std::int32_t>(n.to_i64()));
        if (!q) return std::unexpected(pg_refusal("exponent too large"));
        return *q;
      }
      case NodeKind::Func: {
        const std::string_view name = pool.func_name(t);
        const auto args = pool.args(t);
        if (name == "exp" && args.size() == 1) return geometric(std::nullopt, args[0]);
        if (name == "gamma" && args.size() == 1) return gamma_ratio(args[0], 0);
        if (name == "factorial" && args.size() == 1) return gamma_ratio(args[0], 1);
        if (name == "binomial" && args.size() == 2) {
          // binomial(a, b) = Γ(a + 1)/(Γ(b + 1)·Γ(a − b + 1))
          auto top = gamma_ratio(args[0], 1);
          if (!top) return top;
          auto low = gamma_ratio(args[1], 1);
          if (!low) return low;
          auto rest = gamma_ratio(add(pool, {args[0], mul(pool, {expr_from_i64(pool, -1), args[1]})}), 1);
          if (!rest) return rest;
          return pg_quotient(pg_quotient(*top, *low), *rest);
        }
        if (name == "pochhammer" && args.size() == 2) {
          auto up = gamma_ratio(add(pool, {args[0], args[1]}), 0);
          if (!up) return up;
          auto base = gamma_ratio(args[0], 0);
          if (!base) return base;
          return pg_quotient(*up, *base);
        }
        return std::unexpected(pg_refusal("unsupported hypergeometric factor `" + std::string(name) + "`"));
      }
      case NodeKind::Add:
        return std::unexpected(pg_refusal("a sum that is not a rational function of k and the parameter: " +
                                          fmt_expr(pool, t)));
      default: return std::unexpected(pg_refusal("unsupported expression shape"));
    }
  }
};

// The certificate R ∈ Q(p)(k) with R(k+1)·ρ(k) − R(k) = 1, or nothing when there is none of
// the degree Gosper's bound allows (or after a stop, parked).
std::optional<QxyFrac> pg_certificate(const QxyFrac& rho) {
  if (rho.is_zero()) return QxyFrac::zero();
  QxPoly A = rho.num, B = rho.den;
  if (QxPoly::is_zero(B)) return std::nullopt;
  const auto z = QxFrac::div(QxPoly::lead_coeff(A), QxPoly::lead_coeff(B));
  if (!z) return std::nullopt;
  A = QxPoly::monic(A);
  B = QxPoly::monic(B);
  QxPoly C = QxPoly::one();
  const std::int64_t H = std::max<std::int64_t>(QxPoly::degree(A) + QxPoly::degree(B), 1) + 32;
  for (std::int64_t j = 1; j <= H; ++j) {
    if (!checkpoint_or_park()) return std::nullopt;
    const QxPoly g = QxPoly::gcd(A, QxPoly::shift(B, j));
    if (QxPoly::degree(g) < 1) continue;
    auto a2 = QxPoly::exquo(A, g);
    auto b2 = QxPoly::exquo(B, QxPoly::shift(g, -j));
    if (!a2 || !b2) continue;
    A = std::move(*a2);
    B = std::move(*b2);
    for (std::int64_t i = 1; i <= j; ++i) C = QxPoly::mul(C, QxPoly::shift(g, -i));
    j = 0;  // the scan starts again at 1
  }
  const QxPoly a = QxPoly::scale(A, *z);
  const QxPoly b1 = QxPoly::shift(B, -1);
  // The degree bound of the polynomial solution x of a·x(k+1) − b(k−1)·x(k) = C.
  const std::int64_t da = QxPoly::degree(a), db = QxPoly::degree(b1), dc = QxPoly::degree(C);
  std::vector<std::int64_t> candidates;
  const QxFrac la = QxPoly::lead_coeff(a), lb = QxPoly::lead_coeff(b1);
  if (da != db || !(QxFrac::sub(la, lb).is_zero())) {
    candidates.push_back(dc - std::max(da, db));
  } else if (da == 0) {
    candidates.push_back(dc + 1);
  } else {
    candidates.push_back(dc - da + 1);
    const auto e = QxFrac::div(QxFrac::sub(QxPoly::coeff(b1, static_cast<std::size_t>(da - 1)),
                                           QxPoly::coeff(a, static_cast<std::size_t>(da - 1))),
                               la);
    if (e && e->num.size() <= 1 && e->den.size() == 1) {
      BigRat v;
      if (e->num.size() == 1) mpq_div(v.get(), e->num[0].get(), e->den[0].get());
      if (v.is_integer() && v.numerator().fits_i64()) candidates.push_back(v.numerator().to_i64());
    }
  }
  const std::int64_t N = *std::max_element(candidates.begin(), candidates.end());
  if (N < 0) return std::nullopt;
  if (auto ok = check_allocation(static_cast<std::uint64_t>(N + 1) * static_cast<std::uint64_t>(N + dc + da + db + 2) * 64);
      !ok) {
    pending_budget_error_slot() = ok.error();
    return std::nullopt;
  }
  // Columns L_j = a·(k+1)^j − b(k−1)·k^j for j = 0..N, one row per power of k.
  std::vector<QxPoly> cols;
  std::int64_t rows = dc + 1;
  for (std::int64_t j = 0; j <= N; ++j) {
    if (!checkpoint_or_park()) return std::nullopt;
    const QxPoly kj = QxPoly::monomial(static_cast<std::size_t>(j));
    cols.push_back(QxPoly::sub(QxPoly::mul(a, QxPoly::shift(kj, 1)), QxPoly::mul(b1, kj)));
    rows = std::max(rows, QxPoly::degree(cols.back()) + 1);
  }
  std::vector<std::vector<QxFrac>> m(static_cast<std::size_t>(rows), std::vector<QxFrac>(cols.size()));
  std::vector<QxFrac> rhs(static_cast<std::size_t>(rows));
  for (std::size_t e = 0; e < static_cast<std::size_t>(rows); ++e) {
    for (std::size_t j = 0; j < cols.size(); ++j) m[e][j] = QxPoly::coeff(cols[j], e);
    rhs[e] = QxPoly::coeff(C, e);
  }
  auto sol = solve_qx_system(std::move(m), std::move(rhs));
  if (!sol) return std::nullopt;
  QxPoly x;
  x.c = std::move(*sol);
  x = QxPoly::trim(std::move(x));
  if (QxPoly::is_zero(x)) return std::nullopt;
  const QxyFrac R = QxyFrac::reduce(QxPoly::mul(b1, x), C);
  // R(k+1)·ρ − R − 1 must vanish in Q(p)(k).
  const QxyFrac check = QxyFrac::sub(QxyFrac::sub(QxyFrac::mul(QxyFrac::shift_y(R, 1), rho), R), QxyFrac::one());
  if (!check.is_zero()) return std::nullopt;
  return R;
}

// The denominators in the parameter that the certificate divides by: those of its coefficients,
// and the leading coefficient of its denominator in k.
std::vector<RatUniPoly> pg_parameter_divisors(const QxyFrac& R) {
  std::vector<RatUniPoly> out;
  for (const QxPoly* part : {&R.num, &R.den})
    for (const QxFrac& c : part->c)
      if (!c.is_zero() && c.den.size() > 1) out.push_back(c.den);
  const QxFrac lead = QxPoly::lead_coeff(R.den);
  if (lead.num.size() > 1) out.push_back(lead.num);
  return out;
}

}  // namespace

namespace {

// The parameter of a term: its one symbol other than k, else π where the term holds it
// (Γ(k + π), (k + π)·π^k), else a stand-in for the constant ratio of its geometric part
// (√2^k, e^k); `closed` when it is no symbol of the term's own.
struct PgParameter {
  ExprId p;
  ExprId stand_in;
  ExprId pi;
  bool closed;
};

// Whether π enters the ratio of t: anywhere in a part that holds k, except as a constant
// factor of a product (π·k! moves as k! does).
bool pg_pi_in_ratio(const ExprPool& pool, ExprId t, ExprId k, ExprId pi, int depth = 0) {
  if (!occurs_in(pool, t, pi)) return false;
  if (!occurs_in(pool, t, k)) return false;
  if (depth > 200) return true;
  switch (pool.kind(t)) {
    case NodeKind::Mul:
    case NodeKind::Add:
      for (ExprId c : pool.args(t))
        if (occurs_in(pool, c, k) ? pg_pi_in_ratio(pool, c, k, pi, depth + 1)
                                  : pool.kind(t) == NodeKind::Add && occurs_in(pool, c, pi))
          return true;
      return false;
    case NodeKind::Pow:
      if (!occurs_in(pool, pool.pow_base(t), k)) return occurs_in(pool, pool.pow_base(t), pi);
      return pg_pi_in_ratio(pool, pool.pow_base(t), k, pi, depth + 1);
    default: return true;
  }
}

std::expected<PgParameter, SumError> pg_parameter(const ExprPool& pool, ExprId t, ExprId k) {
  IdList symbols;
  collect_free_symbols(pool, t, symbols);
  IdList params;
  for (ExprId s : symbols)
    if (s != k && !is_imaginary_unit(pool, s) && pool.symbol_name(s) != "pi") params.push_back(s);
  if (params.size() > 1)
    return std::unexpected(pg_refusal("the term ratio lies in no field Q(p)(k) of one parameter p: it holds both " +
                                      fmt_expr(pool, params[0]) + " and " + fmt_expr(pool, params[1])));
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId stand_in = pool.intern_symbol("__sum_ratio_constant", Domain::Complex, true);
  const ExprId p = !params.empty() ? params[0] : pg_pi_in_ratio(pool, t, k, pi) ? pi : stand_in;
  return PgParameter{p, stand_in, pi, params.empty()};
}

// The ratio of a term over Q(p)(k), and the constant the stand-in is (when the constant ratio
// of the geometric part is no rational function of p).
struct PgRatio {
  QxyFrac rho;
  std::optional<ExprId> constant;
};

std::expected<PgRatio, SumError> pg_ratio(const ExprPool& pool, ExprId t, ExprId k, const PgParameter& par) {
  PgWalk walk{pool, k, par.p, {}};
  auto rho = walk.ratio(t, 0);
  if (!rho) return std::unexpected(rho.error());
  PgRatio out{std::move(*rho), std::nullopt};
  if (walk.constant.empty()) return out;
  // The constant part of the ratio: a rational function of p joins ρ; any other constant is
  // the parameter itself when ρ holds none.
  const ExprId c = simplify(walk.constant.size() == 1 ? walk.constant[0] : mul(pool, walk.constant), pool).value;
  if (!checkpoint_or_park()) return std::unexpected(SumError::not_gosper_summable());
  if (auto f = QxyFrac::from_expr(pool, c, par.p, k, 0); f && !f->is_zero()) {
    out.rho = QxyFrac::mul(out.rho, *f);
  } else if (par.p == par.stand_in) {
    out.constant = c;
    out.rho = QxyFrac::mul(out.rho, pg_constant(QxFrac::from_poly(RatUniPoly::x())));
  } else {
    return std::unexpected(pg_refusal("the term ratio lies in no field Q(p)(k) of one parameter p: it holds both " +
                                      fmt_expr(pool, par.p) + " and " + fmt_expr(pool, c)));
  }
  return out;
}

// The certificate of ratio ρ as an expression in k (and the parameter), with the divisors in a
// parameter symbol; for a closed parameter, proved to hold at the constant it stands for.
std::expected<ParametricCertificate, SumError> pg_solve(const ExprPool& pool, ExprId k, const PgParameter& par,
                                                        const PgRatio& ratio) {
  auto R = pg_certificate(ratio.rho);
  if (!R) return std::unexpected(SumError::not_gosper_summable());
  const ExprId p = par.p;
  ExprId r = QxyFrac::to_expr(pool, p, k, *R);
  IdList divisors;
  if (!par.closed)
    for (const RatUniPoly& d : pg_parameter_divisors(*R)) {
      const ExprId dv = simplify(rat_poly_to_expr(pool, p, d.span()), pool).value;
      if (std::find(divisors.begin(), divisors.end(), dv) == divisors.end()) divisors.push_back(dv);
    }
  SubsMap back;
  if (ratio.constant) back.emplace(par.stand_in, *ratio.constant);
  if (par.closed) {
    // The identity, found for a generic p, holds at the constant p stands for where no divisor of
    // the certificate vanishes there.
    for (const RatUniPoly& d : pg_parameter_divisors(*R)) {
      ExprId dv = rat_poly_to_expr(pool, p, d.span());
      if (!back.empty()) {
        auto v = subs(pool, dv, back);
        if (!v) return std::unexpected(SumError::not_gosper_summable());
        dv = *v;
      }
      dv = simplify(dv, pool).value;
      if (!checkpoint_or_park()) return std::unexpected(SumError::not_gosper_summable());
      IdList left;
      collect_free_symbols(pool, dv, left);
      const bool closed = std::all_of(left.begin(), left.end(), [&](ExprId s) {
        return is_imaginary_unit(pool, s) || s == par.pi;
      });
      if (closed && decide_constant_zero(pool, dv).kind != ConstantZero::NonZero)
        return std::unexpected(pg_refusal("the certificate found for a generic constant ratio divides by " +
                                          fmt_expr(pool, dv) + ", which is not proved to be non-zero"));
    }
  }
  if (!back.empty()) {
    auto s = subs(pool, r, back);
    if (!s) return std::unexpected(SumError::not_gosper_summable());
    r = *s;
  }
  return ParametricCertificate{r, std::move(divisors)};
}

// ---------------------------------------------------------------- classes of a sum
//
// The parts h_i of a sum that are similar (h_i/h_j a rational function of k) add up to one
// hypergeometric term h_j·F: the quotient is read factor by factor, the gamma factors of one
// slope whose offsets differ by integers written over the least of them (Γ(s·k + b + n) =
// Γ(s·k + b)·Π_{j<n} (s·k + b + j)) and the geometric ratios multiplied out, and it is rational
// exactly when every gamma class and the geometric ratio cancel. Terms of different classes are
// linearly independent over Q(p)(k), so the sum has an antidifference exactly when each class
// term has one.

struct PcGamma {
  std::int64_t slope;
  QxPoly arg;  // s·k + b, the offset b in Q(p)
  std::int64_t exp;
};

struct PcFactors {
  IdList geo;        // the constant ratios c^α of the geometric factors
  IdList geo_exp;    // the exponents α of the exponential factors e^(α·k + β)
  IdList const_exp;  // and their exponents β
  IdList constants;  // the factors free of k
  std::vector<PcGamma> gammas;
  QxyFrac rat = QxyFrac::one();
};

// Whether d ∈ Q(p) is an integer, and which.
std::optional<std::int64_t> pc_integer(const QxFrac& d) {
  if (d.is_zero()) return 0;
  if (d.num.size() != 1 || d.den.size() != 1) return std::nullopt;
  BigRat v;
  mpq_div(v.get(), d.num[0].get(), d.den[0].get());
  if (!v.is_integer() || !v.numerator().fits_i64()) return std::nullopt;
  return v.numerator().to_i64();
}

class PcReader {
 public:
  PcReader(const ExprPool& pool, ExprId k, ExprId p) : pool_(pool), k_(k), p_(p) {}

  // f^e into `out`; false for a factor it does not read.
  bool read(ExprId f, std::int64_t e, PcFactors& out, int depth = 0) {
    if (depth > 100 || !checkpoint_or_park()) return false;
    if (!occurs_in(pool_, f, k_)) {
      out.constants.push_back(e == 1 ? f : pow(pool_, f, pool_.intern_integer(e)));
      return true;
    }
    if (auto r = QxyFrac::from_expr(pool_, f, p_, k_, 0); r && !r->is_zero() && e >= -32 && e <= 32) {
      auto q = QxyFrac::pow(*r, static_cast<std::int32_t>(e));
      if (!q) return false;
      out.rat = QxyFrac::mul(out.rat, *q);
      return true;
    }
    switch (pool_.kind(f)) {
      case NodeKind::Mul:
        for (ExprId g : pool_.args(f))
          if (!read(g, e, out, depth + 1)) return false;
        return true;
      case NodeKind::Pow: {
        const ExprId base = pool_.pow_base(f), ex = pool_.pow_exp(f);
        if (!occurs_in(pool_, base, k_)) return geometric(base, ex, e, out);
        if (pool_.kind(ex) != NodeKind::Integer || !pool_.integer(ex).fits_i64()) return false;
        const std::int64_t n = pool_.integer(ex).to_i64();
        if (n < -64 || n > 64) return false;
        return read(base, e * n, out, depth + 1);
      }
      case NodeKind::Func: {
        const std::string_view name = pool_.func_name(f);
        const auto args = pool_.args(f);
        const ExprId one = pool_.intern_integer(std::int64_t{1});
        if (name == "exp" && args.size() == 1) return exponential(args[0], e, out);
        if (name == "gamma" && args.size() == 1) return gamma(args[0], e, out);
        if (name == "factorial" && args.size() == 1) return gamma(add(pool_, {args[0], one}), e, out);
        if (name == "binomial" && args.size() == 2) {
          const ExprId rest = add(pool_, {args[0], mul(pool_, {pool_.intern_integer(std::int64_t{-1}), args[1]}), one});
          return gamma(add(pool_, {args[0], one}), e, out) && gamma(add(pool_, {args[1], one}), -e, out) &&
                 gamma(rest, -e, out);
        }
        if (name == "pochhammer" && args.size() == 2)
          return gamma(add(pool_, {args[0], args[1]}), e, out) && gamma(args[0], -e, out);
        return false;
      }
      default: return false;
    }
  }

 private:
  // The slope α and the constant β of an exponent u = α·k + β.
  std::optional<std::pair<BigRat, ExprId>> affine_exponent(ExprId u) {
    const auto alpha = pg_slope(pool_, u, k_);
    if (!alpha) return std::nullopt;
    SubsMap at_zero;
    at_zero.emplace(k_, pool_.intern_integer(std::int64_t{0}));
    auto beta = subs(pool_, u, at_zero);
    if (!beta) return std::nullopt;
    return std::pair{*alpha, simplify(*beta, pool_).value};
  }

  // (c^(α·k + β))^e: the ratio c^(α·e) and the constant c^(β·e).
  bool geometric(ExprId base, ExprId u, std::int64_t e, PcFactors& out) {
    const auto ab = affine_exponent(u);
    if (!ab) return false;
    const ExprId scale = pool_.intern_integer(e);
    const auto power = [&](ExprId x) { return pow(pool_, base, simplify(mul(pool_, {x, scale}), pool_).value); };
    if (ab->first.sign() != 0) out.geo.push_back(power(rational_to_expr(pool_, ab->first)));
    out.constants.push_back(power(ab->second));
    return true;
  }

  // (e^(α·k + β))^e, kept in the exponents, which add up: e^(α·e) and e^(β·e).
  bool exponential(ExprId u, std::int64_t e, PcFactors& out) {
    const auto ab = affine_exponent(u);
    if (!ab) return false;
    const ExprId scale = pool_.intern_integer(e);
    if (ab->first.sign() != 0) out.geo_exp.push_back(rational_to_expr(pool_, ab->first * BigRat::from_i64(e)));
    out.const_exp.push_back(mul(pool_, {ab->second, scale}));
    return true;
  }

  bool gamma(ExprId u, std::int64_t e, PcFactors& out) {
    if (!occurs_in(pool_, u, k_)) {
      const ExprId arg[1] = {u};
      out.constants.push_back(pow(pool_, pool_.intern_func("gamma", arg), pool_.intern_integer(e)));
      return true;
    }
    auto f = QxyFrac::from_expr(pool_, u, p_, k_, 0);
    if (!f || QxPoly::degree(f->den) != 0 || QxPoly::degree(f->num) != 1) return false;
    const QxFrac d0 = QxPoly::coeff(f->den, 0);
    const QxPoly num = QxPoly::scale(f->num, QxFrac::new_coprime(d0.den, d0.num));
    const auto s = pc_integer(QxPoly::coeff(num, 1));
    if (!s || *s == 0 || *s > 4096 || *s < -4096) return false;
    out.gammas.push_back(PcGamma{*s, num, e});
    return true;
  }

  const ExprPool& pool_;
  ExprId k_, p_;
};

// Γ(a + n)/Γ(a) for the argument a (a polynomial s·k + b) and an integer n: Π_{j<n} (a + j), or
// 1/Π_{n≤j<0} (a + j).
QxyFrac pc_rising(const QxPoly& a, std::int64_t n) {
  QxPoly prod = QxPoly::one();
  for (std::int64_t j = n > 0 ? 0 : n; j < (n > 0 ? n : 0); ++j) {
    QxPoly f = a;
    if (f.c.empty()) f.c.resize(1);
    f.c[0] = QxFrac::add(f.c[0], QxFrac::from_rational(BigRat::from_i64(j)));
    prod = QxPoly::mul(prod, QxPoly::trim(std::move(f)));
  }
  return n > 0 ? QxyFrac::reduce(std::move(prod), QxPoly::one()) : QxyFrac::reduce(QxPoly::one(), std::move(prod));
}

// c as r·K^m, m a small integer and r the factors of c that are no power of K: K itself, K^n,
// e^b for K = e^a (m = b/a), B^β for K = B^α (m = β/α) and B for K = B^α (m = 1/α). Nothing
// where such an m is no integer.
std::optional<std::pair<ExprId, std::int32_t>> pc_power_of(const ExprPool& pool, ExprId c, ExprId K) {
  BigRat m;
  IdList rest;
  const auto exponent_of = [&](ExprId f) -> std::optional<BigRat> {
    if (f == K) return BigRat::from_i64(1);
    const bool k_exp = pool.kind(K) == NodeKind::Func && pool.func_name(K) == "exp" && pool.arity(K) == 1;
    if (k_exp && pool.kind(f) == NodeKind::Func && pool.func_name(f) == "exp" && pool.arity(f) == 1) {
      const ExprId ratio = simplify(mul(pool, {pool.args(f)[0], pow(pool, pool.args(K)[0], expr_from_i64(pool, -1))}), pool).value;
      return expr_as_rational(pool, ratio);
    }
    // K = B^α (α = 1 for any other K) against f = B^β or B.
    ExprId kb = K;
    BigRat ka = BigRat::from_i64(1);
    if (pool.kind(K) == NodeKind::Pow)
      if (auto a = expr_as_rational(pool, pool.pow_exp(K))) {
        kb = pool.pow_base(K);
        ka = *a;
      }
    ExprId fb = f;
    BigRat fa = BigRat::from_i64(1);
    if (pool.kind(f) == NodeKind::Pow)
      if (auto a = expr_as_rational(pool, pool.pow_exp(f))) {
        fb = pool.pow_base(f);
        fa = *a;
      }
    if (fb == kb && ka.sign() != 0) {
      BigRat q;
      mpq_div(q.get(), fa.get(), ka.get());
      return q;
    }
    if (fb == K) return fa;
    return std::nullopt;
  };
  for (ExprId f : pool.kind(c) == NodeKind::Mul ? IdList(pool.args(c).begin(), pool.args(c).end()) : IdList{c}) {
    if (auto e = exponent_of(f)) m = m + *e;
    else rest.push_back(f);
  }
  if (!m.is_integer() || mpz_cmpabs_ui(m.numerator().get(), 64) > 0) return std::nullopt;
  const ExprId r = rest.empty() ? expr_from_i64(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, rest);
  return std::pair{r, static_cast<std::int32_t>(mpz_get_si(m.numerator().get()))};
}

// What the quotient of two parts is: rational (F), of another class, or not decided.
enum class PcVerdict : std::uint8_t { Similar, Different, Unknown };

// The quotient h_i/h_j from the factors of h_i (e = 1) and h_j (e = −1) read together.
std::pair<PcVerdict, QxyFrac> pc_quotient(const ExprPool& pool, ExprId k, const PgParameter& par,
                                          const std::optional<ExprId>& stand_for, const PcFactors& f) {
  QxyFrac F = f.rat;
  // The gamma factors by class: one slope, offsets that differ by integers.
  std::vector<bool> used(f.gammas.size(), false);
  for (std::size_t i = 0; i < f.gammas.size(); ++i) {
    if (used[i]) continue;
    // The class of i, with the least offset as its base.
    std::vector<std::pair<std::size_t, std::int64_t>> members;  // (index, offset − offset_i)
    for (std::size_t j = i; j < f.gammas.size(); ++j) {
      if (used[j] || f.gammas[j].slope != f.gammas[i].slope) continue;
      const auto d = pc_integer(QxFrac::sub(QxPoly::coeff(f.gammas[j].arg, 0), QxPoly::coeff(f.gammas[i].arg, 0)));
      if (!d) continue;
      members.emplace_back(j, *d);
      used[j] = true;
    }
    std::int64_t total = 0, least = 0;
    for (const auto& [j, d] : members) {
      total += f.gammas[j].exp;
      least = std::min(least, d);
    }
    // A class left over is no rational function of k for a generic parameter.
    if (total != 0) return {PcVerdict::Different, F};
    QxPoly base = f.gammas[i].arg;
    if (base.c.empty()) base.c.resize(1);
    base.c[0] = QxFrac::add(base.c[0], QxFrac::from_rational(BigRat::from_i64(least)));
    base = QxPoly::trim(std::move(base));
    for (const auto& [j, d] : members) {
      if (d - least > 1024) return {PcVerdict::Unknown, F};
      auto r = QxyFrac::pow(pc_rising(base, d - least), static_cast<std::int32_t>(f.gammas[j].exp));
      if (!r) return {PcVerdict::Unknown, F};
      F = QxyFrac::mul(F, *r);
    }
  }
  // The geometric ratios must cancel, those of e^(α·k) by their exponents.
  if (!f.geo_exp.empty()) {
    const ExprId a = simplify(add(pool, f.geo_exp), pool).value;
    if (a != pool.intern_integer(std::int64_t{0})) return {PcVerdict::Different, F};
  }
  if (!f.geo.empty()) {
    const ExprId g = simplify(f.geo.size() == 1 ? f.geo[0] : mul(pool, f.geo), pool).value;
    if (g != pool.intern_integer(std::int64_t{1})) {
      if (auto q = QxyFrac::from_expr(pool, g, par.p, k, 0); q && !QxyFrac::sub(*q, QxyFrac::one()).is_zero())
        return {PcVerdict::Different, F};
      IdList left;
      collect_free_symbols(pool, g, left);
      if (std::all_of(left.begin(), left.end(), [&](ExprId s) { return is_imaginary_unit(pool, s) || s == par.pi; })) {
        const ExprId d = simplify(add(pool, {g, pool.intern_integer(std::int64_t{-1})}), pool).value;
        const ConstantZero z = decide_constant_zero(pool, d).kind;
        if (z == ConstantZero::NonZero) return {PcVerdict::Different, F};
        if (z != ConstantZero::Zero) return {PcVerdict::Unknown, F};
      } else {
        return {PcVerdict::Unknown, F};
      }
    }
  }
  // The constants, as an element of Q(p) (the stand-in written for the constant it is).
  IdList constants = f.constants;
  if (!f.const_exp.empty()) {
    const ExprId arg[1] = {simplify(add(pool, f.const_exp), pool).value};
    constants.push_back(pool.intern_func("exp", arg));
  }
  if (!constants.empty()) {
    ExprId c = simplify(constants.size() == 1 ? constants[0] : mul(pool, constants), pool).value;
    std::optional<QxyFrac> q = QxyFrac::from_expr(pool, c, par.p, k, 0);
    if (!q && stand_for) {
      // c as r·K^m with r in Q(p): K^m then is w^m.
      if (auto m = pc_power_of(pool, c, *stand_for)) {
        if (auto r = QxyFrac::from_expr(pool, m->first, par.p, k, 0))
          if (auto w = QxyFrac::pow(pg_constant(QxFrac::from_poly(RatUniPoly::x())), m->second))
            q = QxyFrac::mul(*r, *w);
      }
    }
    if (!q || q->is_zero()) return {PcVerdict::Unknown, F};
    F = QxyFrac::mul(F, *q);
  }
  return {PcVerdict::Similar, F};
}

}  // namespace

std::expected<ParametricCertificate, SumError> parametric_gosper_certificate(const ExprPool& pool, ExprId t,
                                                                             ExprId k) {
  auto par = pg_parameter(pool, t, k);
  if (!par) return std::unexpected(par.error());
  auto ratio = pg_ratio(pool, t, k, *par);
  if (!ratio) return std::unexpected(ratio.error());
  return pg_solve(pool, k, *par, *ratio);
}

std::optional<std::expected<std::vector<ParametricClassCertificate>, SumError>> parametric_class_certificates(
    const ExprPool& pool, ExprId t, ExprId k) {
  using Out = std::optional<std::expected<std::vector<ParametricClassCertificate>, SumError>>;
  if (pool.kind(t) != NodeKind::Add) return std::nullopt;
  auto par = pg_parameter(pool, t, k);
  // (a sum whose parts hold two parameters is refused as its parts are, naming both)
  if (!par) return Out(std::unexpected(std::move(par.error())));
  struct Class {
    ExprId head;
    std::optional<ExprId> stand_for;
    QxyFrac F;
    IdList parts;
  };
  std::vector<Class> classes;
  PcReader reader(pool, k, par->p);
  for (ExprId part : pool.args(t)) {
    if (!checkpoint_or_park()) return Out(std::unexpected(SumError::not_gosper_summable()));
    if (!occurs_in(pool, part, k)) return std::nullopt;
    bool placed = false;
    for (Class& c : classes) {
      PcFactors f;
      if (!reader.read(part, 1, f) || !reader.read(c.head, -1, f)) return std::nullopt;
      auto [verdict, q] = pc_quotient(pool, k, *par, c.stand_for, f);
      if (verdict == PcVerdict::Unknown) return std::nullopt;
      if (verdict == PcVerdict::Different) continue;
      c.F = QxyFrac::add(c.F, q);
      c.parts.push_back(part);
      placed = true;
      break;
    }
    if (placed) continue;
    // A new class, headed by this part; the constant its stand-in is, read from its ratio.
    auto ratio = pg_ratio(pool, part, k, *par);
    if (!ratio) return std::nullopt;
    classes.push_back(Class{part, ratio->constant, QxyFrac::one(), {part}});
  }
  std::vector<ParametricClassCertificate> out;
  for (const Class& c : classes) {
    if (c.F.is_zero()) continue;
    auto ratio = pg_ratio(pool, c.head, k, *par);
    if (!ratio) return std::nullopt;
    // The class is head·F: its ratio is the head's times F(k + 1)/F(k).
    ratio->rho = QxyFrac::mul(ratio->rho, pg_quotient(QxyFrac::shift_y(c.F, 1), c.F));
    auto cert = pg_solve(pool, k, *par, *ratio);
    if (!cert) {
      if (cert.error().kind() == SumError::Kind::NotHypergeometric) return std::nullopt;
      return Out(std::unexpected(std::move(cert.error())));
    }
    out.push_back(ParametricClassCertificate{c.parts.size() == 1 ? c.parts[0] : add(pool, c.parts), std::move(*cert)});
  }
  return Out(std::move(out));
}

}  // namespace talvoro
