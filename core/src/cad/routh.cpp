// The Routh–Hurwitz analysis of a characteristic polynomial whose coefficients may involve free
// parameters.
//
// The Routh array starts with the coefficients of even and odd index from the top, and every
// later entry is c_{j−1} = (b₀·a_j − a₀·b_j) / b₀ from the two rows above it. The polynomial is
// Hurwitz stable exactly when every first-column entry is positive, so the condition is the
// conjunction of entry > 0. Each entry is a rational function of the parameters; the atom
// compares its cancelled numerator with 0, which is the same test as long as the denominator is
// positive: the denominators are products of earlier first-column entries, positive under the
// earlier atoms, and this is checked by exact division (else the numerator is multiplied by the
// denominator, whose square is positive).
//
// Two refinements keep the condition right: a polynomial with a negative numeric leading
// coefficient is analysed as −p (the same roots), and a first-column entry that is exactly zero is
// never divided by — a zero there rules out stability, so the rows below are zero and the
// condition is False.
#include <limits>
#include <utility>

#include <absl/container/node_hash_map.h>

#include "cad/cad_checkpoint.hpp"
#include "cad/cad_internal.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

CadError routh_refusal(std::string_view text) { return CadError::message(text); }

// The checkpoint of the analysis: the positivity engines' one, and a product or power of the
// coefficients that a memory check of the polynomial types refused since the analysis began
// (budget/budget.hpp). The normal forms and fractions then fall back to unexpanded entries,
// and every later row would meet the same refusal; it is parked as the checkpoint parks.
bool routh_checkpoint() {
  if (!positivity_checkpoint()) return false;
  if (std::optional<BudgetError> refused = take_refused_allocation()) {
    pending_budget_error_slot() = std::move(*refused);
    return false;
  }
  return true;
}

bool routh_is_integer(const ExprPool& pool, ExprId id, std::int64_t v) {
  if (pool.kind(id) != NodeKind::Integer) return false;
  const IntRef i = pool.integer(id);
  return i.is_small() && i.small_value() == v;
}

bool routh_free_of(const ExprPool& pool, ExprId e, ExprId var) {
  if (e == var) return false;
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e))
        if (!routh_free_of(pool, c, var)) return false;
      return true;
    default: {
      OrderedIdSet syms;
      collect_symbols_into(pool, e, syms);
      return !syms.contains(var);
    }
  }
}

std::optional<std::uint32_t> routh_degree(const ExprPool& pool, ExprId e, ExprId var) {
  if (e == var) return 1;
  if (routh_free_of(pool, e, var)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      if (pool.pow_base(e) != var) return std::nullopt;
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef v = pool.integer(ex);
      if (!v.is_small() || v.small_value() < 0 || v.small_value() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
      return static_cast<std::uint32_t>(v.small_value());
    }
    case NodeKind::Mul: {
      std::uint64_t sum = 0;
      for (ExprId c : pool.args(e)) {
        auto d = routh_degree(pool, c, var);
        if (!d) return std::nullopt;
        sum += *d;
        if (sum > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      }
      return static_cast<std::uint32_t>(sum);
    }
    case NodeKind::Add: {
      std::uint32_t best = 0;
      for (ExprId c : pool.args(e)) {
        auto d = routh_degree(pool, c, var);
        if (!d) return std::nullopt;
        best = std::max(best, *d);
      }
      return best;
    }
    default: return std::nullopt;
  }
}

std::expected<std::pair<std::uint32_t, ExprId>, CadError> routh_monomial(const ExprPool& pool, ExprId t, ExprId var) {
  const ExprId one = pool.intern_integer(std::int64_t{1});
  if (t == var) return std::pair{std::uint32_t{1}, one};
  if (routh_free_of(pool, t, var)) return std::pair{std::uint32_t{0}, t};
  switch (pool.kind(t)) {
    case NodeKind::Mul: {
      std::uint64_t power = 0;
      IdList coeffs;
      for (ExprId f : pool.args(t)) {
        if (routh_free_of(pool, f, var)) {
          coeffs.push_back(f);
          continue;
        }
        auto m = routh_monomial(pool, f, var);
        if (!m) return m;
        power += m->first;
        if (power > std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(routh_refusal("Routh: degree overflow in monomial"));
        if (!routh_is_integer(pool, m->second, 1)) coeffs.push_back(m->second);
      }
      const ExprId c = coeffs.empty() ? one : (coeffs.size() == 1 ? coeffs[0] : mul(pool, std::move(coeffs)));
      return std::pair{static_cast<std::uint32_t>(power), c};
    }
    case NodeKind::Pow: {
      if (pool.pow_base(t) == var) {
        const ExprId ex = pool.pow_exp(t);
        if (pool.kind(ex) != NodeKind::Integer)
          return std::unexpected(routh_refusal("Routh: analysis variable raised to a non-integer power"));
        const IntRef v = pool.integer(ex);
        if (!v.is_small() || v.small_value() < 0 || v.small_value() > std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(routh_refusal("Routh: exponent of analysis variable is not a small non-negative integer"));
        return std::pair{static_cast<std::uint32_t>(v.small_value()), one};
      }
      break;
    }
    default: break;
  }
  return std::unexpected(routh_refusal("Routh: characteristic polynomial is not polynomial in the analysis variable"));
}

// The monomials of e, their coefficients gathered per power: each coefficient is formed once, as
// one sum of its terms, when every term has been seen. (Adding each term to the sum built so far
// would intern a new sum per term, quadratic in the length of a long coefficient.)
std::expected<void, CadError> routh_collect_terms(const ExprPool& pool, ExprId e, ExprId var,
                                                  std::vector<IdList>& terms) {
  if (pool.kind(e) == NodeKind::Add) {
    const auto args = pool.args(e);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i % 64 == 0 && !routh_checkpoint()) return std::unexpected(cad_stopped());
      if (auto r = routh_collect_terms(pool, args[i], var, terms); !r) return r;
    }
    return {};
  }
  auto m = routh_monomial(pool, e, var);
  if (!m) return std::unexpected(std::move(m.error()));
  if (m->first >= terms.size()) return std::unexpected(routh_refusal("Routh: internal degree miscount while collecting coefficients"));
  terms[m->first].push_back(m->second);
  return {};
}

std::expected<void, CadError> routh_collect(const ExprPool& pool, ExprId e, ExprId var, IdList& coeffs) {
  std::vector<IdList> terms(coeffs.size());
  if (auto r = routh_collect_terms(pool, e, var, terms); !r) return r;
  for (std::size_t k = 0; k < coeffs.size(); ++k) {
    IdList& t = terms[k];
    if (t.empty()) continue;
    if (!routh_is_integer(pool, coeffs[k], 0)) t.insert(t.begin(), coeffs[k]);
    coeffs[k] = t.size() == 1 ? t[0] : add(pool, std::move(t));
  }
  return {};
}

// The entries as reduced fractions of the parameters (RationalFunction, the normal form of
// cancel_num_den), kept per expression: entries are tested for zero, divided by and read for the
// condition several times, and every new entry is computed from the fractions of its four
// operands rather than by reducing a nest of fractions again.
class RouthFractions {
 public:
  RouthFractions(const ExprPool& pool, const IdList& params) : pool_(pool), params_(params) {}

  // The fraction of e over exactly the parameters; none when e needs other generators.
  const RationalFunction* fraction(ExprId e) {
    if (params_.empty()) return nullptr;
    auto it = memo_.find(e);
    if (it == memo_.end()) {
      std::optional<RationalFunction> rf;
      auto r = rational_function_from_expr(pool_, e, params_);
      if (r && r->second == params_) rf = std::move(r->first);
      it = memo_.emplace(e, std::move(rf)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  // (numerator, denominator) as expressions.
  std::optional<std::pair<ExprId, ExprId>> of(ExprId e) {
    if (const RationalFunction* r = fraction(e))
      return std::pair{MultiPoly::to_expr(r->numer, pool_), MultiPoly::to_expr(r->denom, pool_)};
    auto nd = cancel_num_den(pool_, e, params_);
    if (!nd) return std::nullopt;
    return std::move(*nd);
  }

  // The expression of a fraction: the numerator alone over the denominator 1, else num·den^−1.
  ExprId expression(RationalFunction r) {
    const ExprId num = MultiPoly::to_expr(r.numer, pool_);
    const bool whole = r.denom.terms.size() == 1 && r.denom.terms.begin()->first.empty() &&
                       r.denom.terms.begin()->second.is_one();
    const ExprId out =
        whole ? num
              : mul(pool_, {num, pow(pool_, MultiPoly::to_expr(r.denom, pool_), pool_.intern_integer(std::int64_t{-1}))});
    memo_.emplace(out, std::move(r));
    return out;
  }

  // The entry normalised over the parameters when that succeeds (numbers are exact already): a
  // polynomial in its expanded form, a fraction as its reduced numerator over its denominator.
  ExprId normal(ExprId e) {
    if (params_.empty()) return e;
    if (auto n = poly_normal(pool_, e, params_)) return *n;
    if (const RationalFunction* r = fraction(e)) return expression(*r);
    return e;
  }

  // a₀/b₀, the multiplier of a row: (b₀·a_j − a₀·b_j)/b₀ = a_j − (a₀/b₀)·b_j.
  std::optional<RationalFunction> ratio(ExprId a0, ExprId b0) {
    const RationalFunction *fa0 = fraction(a0), *fb0 = fraction(b0);
    if (!fa0 || !fb0) return std::nullopt;
    auto q = RationalFunction::div(*fa0, *fb0);
    if (!q) return std::nullopt;
    return std::move(*q);
  }

  // a_j − ratio·b_j from the fractions of the operands; none without them.
  std::optional<ExprId> entry(const RationalFunction& ratio, ExprId aj, ExprId bj) {
    const RationalFunction *faj = fraction(aj), *fbj = fraction(bj);
    if (!faj || !fbj) return std::nullopt;
    auto prod = RationalFunction::mul(ratio, *fbj);
    if (!prod) return std::nullopt;
    auto diff = RationalFunction::sub(*faj, std::move(*prod));
    if (!diff) return std::nullopt;
    return expression(std::move(*diff));
  }

  // Exactly zero: the Integer 0, or a fraction whose reduced numerator is 0.
  bool is_zero(ExprId e) {
    if (auto q = expr_as_rational(pool_, e)) return q->sign() == 0;
    if (const RationalFunction* r = fraction(e)) return r->is_zero();
    auto nd = cancel_num_den(pool_, e, params_);
    return nd && routh_is_integer(pool_, nd->first, 0);
  }

 private:
  const ExprPool& pool_;
  const IdList& params_;
  // Node-based: the fractions handed out stay where they are while others are added.
  absl::node_hash_map<ExprId, std::optional<RationalFunction>> memo_;
};

// The sign of a denominator known from the earlier first-column atoms: +1 (or −1) when it is a
// positive (negative) number times a product of earlier atoms, nothing otherwise.
std::optional<int> routh_denominator_sign(const ExprPool& pool, ExprId den, const IdList& earlier, const IdList& params) {
  if (auto q = expr_as_rational(pool, den)) return q->sign();
  auto d = MultiPoly::from_expr(pool, den, params);
  if (!d) return std::nullopt;
  MultiPoly rest = std::move(*d);
  for (ExprId y : earlier) {
    auto p = MultiPoly::from_expr(pool, y, params);
    if (!p || p->is_zero()) continue;
    while (true) {
      std::optional<MultiPoly> q = MultiPoly::divides(rest, *p);
      if (!q) break;
      rest = std::move(*q);
    }
  }
  if (rest.terms.size() == 1 && rest.terms.begin()->first.empty()) return rest.terms.begin()->second.sign();
  return std::nullopt;
}

}  // namespace

std::expected<RouthReport, CadError> routh_analysis(const ExprPool& pool, ExprId poly, ExprId var) {
  RefusedAllocationScope refusals;
  std::optional<std::uint32_t> deg = routh_degree(pool, poly, var);
  if (!deg) return std::unexpected(routh_refusal("Routh: not a polynomial in the analysis variable"));
  if (*deg > kRouthMaxDegree) return std::unexpected(routh_refusal("Routh: characteristic polynomial degree exceeds the supported cap"));
  const ExprId zero = pool.intern_integer(std::int64_t{0});
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  IdList coeffs(*deg + 1, zero);
  if (auto r = routh_collect(pool, poly, var, coeffs); !r) return std::unexpected(std::move(r.error()));
  OrderedIdSet syms;
  collect_symbols_into(pool, poly, syms);
  syms.erase(var);
  const IdList params(syms.begin(), syms.end());
  if (!params.empty()) {
    for (ExprId& c : coeffs) {
      auto n = poly_normal(pool, c, params);
      if (!routh_checkpoint()) return std::unexpected(cad_stopped());
      if (!n) return std::unexpected(CadError(std::move(n.error())));
      c = *n;
    }
  }
  // Leading coefficients that are exactly zero do not count towards the degree.
  RouthFractions fractions(pool, params);
  while (coeffs.size() > 1 && fractions.is_zero(coeffs.back())) coeffs.pop_back();
  const std::uint32_t d = static_cast<std::uint32_t>(coeffs.size() - 1);
  RouthReport report;
  report.degree = d;
  if (d == 0) {
    // A constant c₀ ≠ 0 has no roots at all, so it is stable; the zero polynomial vanishes
    // everywhere, the right half-plane included.
    const ExprId c0 = coeffs[0];
    report.first_column = {c0};
    report.rows = {{c0}};
    if (auto q = expr_as_rational(pool, c0)) report.condition = q->sign() == 0 ? Formula::falsity() : Formula::truth();
    else if (fractions.is_zero(c0)) report.condition = Formula::falsity();
    else report.condition = Formula::atom(PredicateKind::Ne, {c0, zero});
    if (!routh_checkpoint()) return std::unexpected(cad_stopped());
    return report;
  }
  // −p has the roots of p: analyse it when the leading coefficient is a negative number.
  if (auto lc = expr_as_rational(pool, coeffs.back()); lc && lc->sign() < 0) {
    for (ExprId& c : coeffs) {
      if (auto q = expr_as_rational(pool, c)) {
        BigRat neg = *q;
        mpq_neg(neg.get(), neg.get());
        c = rational_to_expr(pool, std::move(neg));
      } else {
        c = fractions.normal(mul(pool, {minus_one, c}));
      }
    }
  }
  const std::size_t width = d / 2 + 1;
  IdList row0(width, zero), row1(width, zero);
  for (std::uint32_t i = 0; i <= d; ++i) {
    const ExprId c = coeffs[d - i];
    (i % 2 == 0 ? row0 : row1)[i / 2] = c;
  }
  report.rows.push_back(std::move(row0));
  report.rows.push_back(std::move(row1));
  bool vanished = false;
  for (std::uint32_t k = 2; k <= d; ++k) {
    const IdList& a = report.rows[k - 2];
    const IdList& b = report.rows[k - 1];
    IdList row(width, zero);
    if (!routh_checkpoint()) return std::unexpected(cad_stopped());
    if (vanished || fractions.is_zero(b[0])) {
      vanished = true;
      report.rows.push_back(std::move(row));
      continue;
    }
    const std::optional<RationalFunction> ratio = fractions.ratio(a[0], b[0]);
    for (std::size_t j = 1; j <= width; ++j) {
      if (!routh_checkpoint()) return std::unexpected(cad_stopped());
      const ExprId aj = j < a.size() ? a[j] : zero;
      const ExprId bj = j < b.size() ? b[j] : zero;
      const auto qa0 = expr_as_rational(pool, a[0]), qb0 = expr_as_rational(pool, b[0]);
      const auto qaj = expr_as_rational(pool, aj), qbj = expr_as_rational(pool, bj);
      if (qa0 && qb0 && qaj && qbj) {
        BigRat v = *qb0 * *qaj - *qa0 * *qbj;
        mpq_div(v.get(), v.get(), qb0->get());
        row[j - 1] = rational_to_expr(pool, std::move(v));
        continue;
      }
      if (ratio) {
        if (std::optional<ExprId> e = fractions.entry(*ratio, aj, bj)) {
          row[j - 1] = *e;
          continue;
        }
      }
      const ExprId s = add(pool, {mul(pool, {b[0], aj}), mul(pool, {minus_one, mul(pool, {a[0], bj})})});
      const ExprId entry = routh_is_integer(pool, b[0], 1) ? s : mul(pool, {s, pow(pool, b[0], minus_one)});
      row[j - 1] = fractions.normal(entry);
    }
    report.rows.push_back(std::move(row));
  }
  // The first column and the condition.
  std::optional<Formula> condition;
  IdList earlier;
  bool zero_entry = false;
  for (const IdList& row : report.rows) {
    ExprId x = row[0];
    if (routh_is_integer(pool, x, 1)) {
      report.first_column.push_back(x);
      continue;
    }
    if (fractions.is_zero(x)) {
      zero_entry = true;
      report.first_column.push_back(zero);
      continue;
    }
    if (const std::optional<std::pair<ExprId, ExprId>> nd = fractions.of(x)) {
      x = nd->first;
      const std::optional<int> den_sign = routh_denominator_sign(pool, nd->second, earlier, params);
      if (!den_sign) x = fractions.normal(mul(pool, {nd->first, nd->second}));
      else if (*den_sign < 0) x = fractions.normal(mul(pool, {minus_one, nd->first}));
    }
    const ExprId y = simplify(x, pool).value;
    if (!routh_checkpoint()) return std::unexpected(cad_stopped());
    report.first_column.push_back(y);
    if (routh_is_integer(pool, y, 1)) continue;
    earlier.push_back(y);
    Formula atom = Formula::atom(PredicateKind::Gt, {y, zero});
    condition = condition ? formula_and(std::move(*condition), std::move(atom)) : std::move(atom);
  }
  if (!routh_checkpoint()) return std::unexpected(cad_stopped());
  report.condition = zero_entry ? Formula::falsity() : (condition ? std::move(*condition) : Formula::truth());
  return report;
}

}  // namespace talvoro
