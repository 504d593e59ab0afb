// The q-Zeilberger recurrence search (see search.hpp).
#include "holonomic/qzeil/search.hpp"

#include "holonomic/services.hpp"

#include <fmt/format.h>

#include <map>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

using QKind = QHolonomicError::Kind;

// --- Expressions -----------------------------------------------------------------------------

ExprId qs_sum(const ExprPool& pool, IdList terms) {
  // An empty list becomes 0 and a single term is returned unwrapped, so add gets at least two
  // terms.
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

bool qs_den_is_one(const QxPoly& d) { return QxPoly::degree(d) == 0 && QxPoly::coeff(d, 0) == QxFrac::one(); }

bool qs_den_is_one(const QxyPoly& d) { return QxyPoly::degree(d) == 0 && QxyPoly::lead_coeff(d) == QxyFrac::one(); }

}  // namespace

// Empty stands for q^0 = 1, so callers leave the factor out; j = 3 gives q^(3·v), and j = 1 gives
// q^v with no factor 1 in the exponent.
std::optional<ExprId> q_index_power(const ExprPool& pool, ExprId q, ExprId v, std::int64_t j) {
  if (j == 0) return std::nullopt;
  if (j == 1) return pow(pool, q, v);
  return pow(pool, q, mul(pool, {expr_from_i64(pool, j), v}));
}

// The coefficient at index j multiplies q^(j·n). Coefficients c0, 0, c2 give c0 + c2·q^(2·n); a
// zero polynomial ends as the expression 0.
ExprId q_poly_to_expr(const ExprPool& pool, ExprId q, ExprId n, const QxPoly& p) {
  IdList terms;
  for (std::size_t j = 0; j < p.c.size(); ++j) {
    if (p.c[j].is_zero()) continue;
    const ExprId c = QxFrac::to_expr(pool, q, p.c[j]);
    auto pw = q_index_power(pool, q, n, static_cast<std::int64_t>(j));
    terms.push_back(pw ? mul(pool, {c, *pw}) : c);
  }
  return qs_sum(pool, std::move(terms));
}

// The denominator is attached as a power −1, and left out when it is one.
ExprId q_coeff_to_expr(const ExprPool& pool, ExprId q, ExprId n, const QxyFrac& u) {
  const ExprId num = q_poly_to_expr(pool, q, n, u.num);
  if (qs_den_is_one(u.den)) return num;
  return mul(pool, {num, pow(pool, q_poly_to_expr(pool, q, n, u.den), expr_from_i64(pool, -1))});
}

// Same scheme as q_poly_to_expr, with q^k as the variable and fractions in q^n as coefficients.
ExprId q_zpoly_to_expr(const ExprPool& pool, ExprId q, ExprId n, ExprId k, const QxyPoly& p) {
  IdList terms;
  for (std::size_t m = 0; m < p.c.size(); ++m) {
    if (p.c[m].is_zero()) continue;
    const ExprId c = q_coeff_to_expr(pool, q, n, p.c[m]);
    auto pw = q_index_power(pool, q, k, static_cast<std::int64_t>(m));
    terms.push_back(pw ? mul(pool, {c, *pw}) : c);
  }
  return qs_sum(pool, std::move(terms));
}

ExprId q_cert_to_expr(const ExprPool& pool, ExprId q, ExprId n, ExprId k, const QxyzFrac& r) {
  const ExprId num = q_zpoly_to_expr(pool, q, n, k, r.num);
  if (qs_den_is_one(r.den)) return num;
  return mul(pool, {num, pow(pool, q_zpoly_to_expr(pool, q, n, k, r.den), expr_from_i64(pool, -1))});
}

namespace {

// The normal form of one order: built once per call and kept for all probes of that order.
struct QOrderForm {
  // Set as the last step of build_form; each early return there leaves it false, and run() then
  // skips the order's probes.
  bool usable = false;
  bool refused = false;  // a resource ceiling stopped its construction
  std::vector<QxyzFrac> ratios;
  QxyPoly lcm, gosper_a, gosper_b, gosper_c;
  // P_i = r_i·L·C for i = 0 .. J, so J+1 entries: solve_probe puts the last one on the right-hand
  // side and the others, negated, into the matrix.
  std::vector<QxyPoly> columns;
};

// A probe's outcome.
enum class QProbe : std::uint8_t { Found, NoSolution, Refused };

// Takes the pending state of the guarded arithmetic: a budget error there ends the search, a
// ceiling mark reports true (the probe is refused).
struct QsPending {
  std::optional<BudgetError> budget;
  bool ceiling = false;
};

QsPending qs_take_pending() {
  QsPending out;
  QFieldTrip a = take_qfield_trip();
  QzeilFieldTrip b = std::move(qzeil_field_trip());
  // A moved-from variant still holds its old alternative, so the slot has to be emptied explicitly
  // or the same trip would be seen again.
  qzeil_field_trip() = std::monostate{};
  if (auto* e = std::get_if<BudgetError>(&b)) out.budget = *e;
  else if (auto* e2 = std::get_if<BudgetError>(&a)) out.budget = *e2;
  // Set independently of the budget, so callers must test budget first.
  if (std::holds_alternative<QzeilCeilingTrip>(b) || std::holds_alternative<QFieldStepTrip>(a) ||
      std::holds_alternative<QFieldOperandTrip>(a))
    out.ceiling = true;
  return out;
}

void qs_clear_pending() {
  take_qfield_trip();
  qzeil_field_trip() = std::monostate{};
}

// Restores the guard and clears the pending state on every exit.
struct QsScope {
  // The destructor body runs before this member is destroyed, so the pending state is cleared
  // first and the guard is released after it.
  QFieldGuardArm arm;
  ~QsScope() { qs_clear_pending(); }
};

// State of one search. It keeps references to the term and the pool, which must outlive it; forms,
// ratios, probe counts and the cell total are carried from probe to probe.
class QSearch {
 public:
  QSearch(const QTerm& term, ExprId q, ExprId n, ExprId k, const ExprPool& pool, const QZeilbergerOpts& opts)
      : term_(term), q_(q), n_(n), k_(k), pool_(pool), opts_(opts) {}

  std::expected<QSearchResult, QHolonomicError> run();

 private:
  // Builds forms up to order j; an error ends the search.
  std::optional<QHolonomicError> build_forms(std::uint64_t j);
  std::optional<QHolonomicError> build_form(std::uint64_t j, QOrderForm& out);
  // Solves the probe's system; the solution in `x`.
  std::expected<QProbe, QHolonomicError> solve_probe(const QOrderForm& f, std::uint64_t j, std::uint64_t d,
                                                     std::vector<QxyFrac>& x);
  // The certificate of a solution; the result, none for a dropped probe, or an error.
  std::expected<std::optional<QSearchResult>, QHolonomicError> certify(const QOrderForm& f, std::uint64_t j,
                                                                       std::uint64_t d, const std::vector<QxyFrac>& x,
                                                                       bool& refused);
  std::optional<QHolonomicError> stage_end(bool& refused);
  // Orders count from 1: j = 0 would index before the start. A later call with a larger j may
  // reallocate, so the reference must not be kept.
  std::uint64_t& counter(std::uint64_t j) {
    if (counters_.size() < j) counters_.resize(j, 0);
    return counters_[j - 1];
  }

  const QTerm& term_;
  ExprId q_, n_, k_;
  const ExprPool& pool_;
  QZeilbergerOpts opts_;
  QxyzFrac rho_;
  QxyPoly rho_num_, rho_den_;
  std::vector<QxyzFrac> ratios_;  // r_0, r_1, ... as far as computed
  // A refused or unusable order still takes its slot, which keeps the index aligned and stops the
  // order from being built again.
  std::vector<QOrderForm> forms_;  // forms_[j - 1]
  std::vector<std::uint64_t> counters_;
  // Running total of equations × unknowns over the systems actually built, tested against the
  // cumulative ceiling.
  std::uint64_t cells_ = 0;
};

// Run after a block of arithmetic, before its values are trusted. It only ever raises `refused`,
// so a refusal set by the caller survives.
std::optional<QHolonomicError> QSearch::stage_end(bool& refused) {
  if (auto stop = qzeil_checkpoint()) return stop;
  QsPending p = qs_take_pending();
  if (p.budget) return qzeil_budget_stop(*p.budget);
  if (p.ceiling) refused = true;
  return std::nullopt;
}

std::optional<QHolonomicError> QSearch::build_forms(std::uint64_t j) {
  while (forms_.size() < j) {
    QOrderForm f;
    auto e = build_form(forms_.size() + 1, f);
    // A trip during the construction leaves placeholders in it: the form is not used, and an
    // error met on the way may be an artefact of them.
    QsPending p = qs_take_pending();
    if (p.budget) return qzeil_budget_stop(*p.budget);
    // The ceiling outranks the error in `e`, which is dropped here; the order counts as refused
    // and the search goes on.
    if (p.ceiling) {
      f.usable = false;
      f.refused = true;
    } else if (e) {
      return e;
    }
    forms_.push_back(std::move(f));
  }
  return std::nullopt;
}

std::optional<QHolonomicError> QSearch::build_form(std::uint64_t j, QOrderForm& out) {
  // Ratios are shared between orders: after order 1 has stored r_0 and r_1, order 2 computes only
  // r_2.
  for (std::uint64_t i = ratios_.size(); i <= j; ++i) {
    auto r = q_term_n_ratio(term_, static_cast<std::int64_t>(i));
    if (!r) return r.error();
    ratios_.push_back(std::move(*r));
  }
  out.ratios.assign(ratios_.begin(), ratios_.begin() + static_cast<std::ptrdiff_t>(j + 1));
  QxyPoly l = QxyPoly::one();
  for (const QxyzFrac& r : out.ratios) {
    if (auto stop = qzeil_checkpoint()) return stop;
    l = QxyPoly::lcm(l, r.den);
  }
  if (auto stop = qzeil_checkpoint()) return stop;
  if (QxyPoly::is_zero(l)) return std::nullopt;
  std::vector<QxyPoly> u;
  for (const QxyzFrac& r : out.ratios) {
    // u_i = r_i·L is a polynomial because L is a multiple of each denominator.
    auto c = QxyPoly::exquo(l, r.den);
    if (!c) return std::nullopt;
    u.push_back(QxyPoly::mul(r.num, *c));
  }
  // T(k) = F/L(q^k) has the k-quotient a0/b0 = N(z)·L(z) / (D(z)·L(q·z)).
  const QxyPoly a0 = QxyPoly::mul(rho_num_, l), b0 = QxyPoly::mul(rho_den_, QxyPoly::shift_k(l, 1));
  QxyPoly a, b, c = QxyPoly::one();
  if (QxyPoly::is_zero(a0)) {
    out.gosper_a = QxyPoly{};
    out.gosper_b = QxyPoly::one();
    out.gosper_c = QxyPoly::one();
  } else {
    if (QxyPoly::is_zero(b0)) return std::nullopt;
    // The loop below works on monic polynomials; the quotient z of the leading coefficients is
    // split off here and put back into gosper_a at the end.
    auto z = QxyFrac::div(QxyPoly::lead_coeff(a0), QxyPoly::lead_coeff(b0));
    if (!z) return std::nullopt;
    a = QxyPoly::monic(a0);
    b = QxyPoly::monic(b0);
    // The q-Gosper loop: remove every common factor of a(z) and b(q^j·z), j below the
    // dispersion bound, into c.
    const std::int64_t bound = std::max<std::int64_t>(QxyPoly::degree(a) + QxyPoly::degree(b), 1) + 17;
    for (std::int64_t jj = 0; jj < bound; ++jj) {
      const QxyPoly g = QxyPoly::gcd(a, QxyPoly::shift_k(b, jj));
      if (QxyPoly::degree(g) < 1) continue;
      auto an = QxyPoly::exquo(a, g);
      // g divides b(q^jj·z), so it is g shifted back by jj that divides b(z).
      auto bn = QxyPoly::exquo(b, QxyPoly::shift_k(g, -jj));
      if (!an || !bn) return std::nullopt;
      a = std::move(*an);
      b = std::move(*bn);
      // Removing g(z) from a and g(q^−jj·z) from b must be made up by c(q·z)/c(z). For jj = 2, c
      // gains g(z/q)·g(z/q²), and that quotient is g(z)/g(z/q²). For jj = 0 the factor simply
      // cancels and c is unchanged.
      for (std::int64_t i = 1; i <= jj; ++i) c = QxyPoly::mul(c, QxyPoly::shift_k(g, -i));
      // The increment makes this 0: the reduced pair is scanned afresh. The restarts end because
      // each removal lowers the degree of a by at least one.
      jj = -1;
    }
    out.gosper_a = QxyPoly::scale(a, *z);
    // With B(z) = b(z/q) the factor b(z) cancels in the shifted certificate, and the equation left
    // to solve is A(z)·X(q·z) − B(z)·X(z) = Σ a_i·P_i.
    out.gosper_b = QxyPoly::shift_k(b, -1);
    out.gosper_c = std::move(c);
  }
  out.lcm = std::move(l);
  for (const QxyPoly& ui : u) out.columns.push_back(QxyPoly::mul(ui, out.gosper_c));
  out.usable = true;
  return std::nullopt;
}

// The unknowns are the d+1 coefficients of X followed by a_0 .. a_{J−1}. The system is homogeneous
// in X and all a_i together, so a_J is set to 1, which moves P_J to the right-hand side. `x` is
// filled only on Found.
std::expected<QProbe, QHolonomicError> QSearch::solve_probe(const QOrderForm& f, std::uint64_t j, std::uint64_t d,
                                                            std::vector<QxyFrac>& x) {
  // Columns K_m = (A·q^m − B)·z^m (m = 0 .. d), then −P_0 .. −P_{J−1}; right-hand side P_J.
  // The number of equations is fixed by the degrees alone, so the ceilings are tested before any
  // column is formed: first with the lower bound that K_d gives, then exactly.
  const std::int64_t deg_a = QxyPoly::degree(f.gosper_a), deg_b = QxyPoly::degree(f.gosper_b);
  // deg(A·q^m − B): the top index where A_i·q^m and B_i differ. A_i·q^m = B_i holds for every m
  // when both are zero, for the single m with B_i/A_i = q^m when that quotient is a power of q,
  // and never otherwise.
  const std::int64_t top_ab = std::max(deg_a, deg_b);
  std::vector<std::int64_t> equal_at(static_cast<std::size_t>(top_ab + 1), -2);  // −1: always, −2: never
  for (std::int64_t i = 0; i <= top_ab; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    const QxyFrac ai = u < f.gosper_a.c.size() ? f.gosper_a.c[u] : QxyFrac::zero();
    const QxyFrac bi = u < f.gosper_b.c.size() ? f.gosper_b.c[u] : QxyFrac::zero();
    if (ai.is_zero() || bi.is_zero()) {
      equal_at[u] = ai.is_zero() && bi.is_zero() ? -1 : -2;
      continue;
    }
    const QxyFrac r = *QxyFrac::div(bi, ai);
    // A quotient that still depends on q^n can equal no q^m, so the entry stays at never.
    if (QxPoly::degree(r.num) != 0 || !(r.den == QxPoly::one())) continue;
    const QxFrac c = r.num.c[0];
    if (!(c.den == RatUniPoly::from_i64s({1}))) continue;
    // A power of q has a single nonzero coefficient, the last one, equal to 1: coefficients 0, 0,
    // 0, 1 are q^3, so this index cancels for m = 3 alone. Negative powers have a denominator and
    // were passed over above, as m is never negative.
    std::size_t nz = 0;
    for (const BigRat& x : c.num) nz += x.sign() != 0;
    if (nz == 1 && c.num.coeffs().back().is_one()) equal_at[u] = static_cast<std::int64_t>(c.num.size()) - 1;
  }
  // Returns −1 when A·q^m − B vanishes. With top_ab = 2 and equal_at = {−2, −2, 3}, m = 3 gives 1
  // and other m give 2.
  auto diff_degree = [&](std::uint64_t m) -> std::int64_t {
    for (std::int64_t i = top_ab; i >= 0; --i) {
      const std::int64_t e = equal_at[static_cast<std::size_t>(i)];
      if (e == -1 || (e >= 0 && static_cast<std::uint64_t>(e) == m)) continue;
      return i;
    }
    return -1;
  };
  std::int64_t e_max = 0;
  for (const QxyPoly& p : f.columns) e_max = std::max(e_max, QxyPoly::degree(p));
  // The highest power e needs e+1 equations: e = 4, d = 3, j = 2 make 5 × 6 = 30 cells. The
  // product is formed in 128 bits, and is narrowed for the cumulative test only once it has passed
  // the single-probe one.
  auto refused_by = [&](std::int64_t e) {
    const unsigned __int128 cells = static_cast<unsigned __int128>(e + 1) * (d + 1 + j);
    return cells > kQzeilMaxSystemCells || static_cast<std::uint64_t>(cells) + cells_ > kQzeilMaxCumulativeSystemCells;
  };
  if (const std::int64_t top = diff_degree(d); top >= 0 && refused_by(std::max(e_max, static_cast<std::int64_t>(d) + top)))
    return QProbe::Refused;
  // K_m has degree m + diff_degree(m), and a lower m can reach higher than K_d when the top term
  // of K_d cancels, so all of them are looked at.
  for (std::uint64_t m = 0; m <= d; ++m)
    if (const std::int64_t dm = diff_degree(m); dm >= 0) e_max = std::max(e_max, static_cast<std::int64_t>(m) + dm);
  if (refused_by(e_max)) return QProbe::Refused;
  const std::uint64_t rows = static_cast<std::uint64_t>(e_max) + 1, cols = d + 1 + j;
  // Counted once the system is accepted, and kept even if the elimination is refused later.
  cells_ += rows * cols;
  std::vector<QxyPoly> kcols;
  for (std::uint64_t m = 0; m <= d; ++m) {
    // X(q·z) turns z^m into q^m·z^m, which is where the factor q^m on A comes from.
    QxyPoly am = QxyPoly::scale(f.gosper_a, qzeil_wrap_value(q_power(static_cast<std::int64_t>(m))));
    QxyPoly zm;
    zm.c.resize(m + 1);
    zm.c[m] = QxyFrac::one();
    kcols.push_back(QxyPoly::mul(QxyPoly::sub(am, f.gosper_b), zm));
  }
  auto coeff = [](const QxyPoly& p, std::uint64_t e) { return e < p.c.size() ? p.c[e] : QxyFrac::zero(); };
  std::vector<std::vector<QxyFrac>> m(rows, std::vector<QxyFrac>(cols));
  std::vector<QxyFrac> rhs(rows);
  // Row e compares the coefficients of z^e on both sides; powers beyond a polynomial's length read
  // as zero.
  for (std::uint64_t e = 0; e < rows; ++e) {
    for (std::uint64_t c = 0; c <= d; ++c) m[e][c] = coeff(kcols[c], e);
    for (std::uint64_t i = 0; i < j; ++i) m[e][d + 1 + i] = QxyFrac::neg(coeff(f.columns[i], e));
    rhs[e] = coeff(f.columns[j], e);
  }
  // Gauss–Jordan elimination over Q(q)(q^n).
  std::vector<std::uint64_t> pivot_col;
  // Next pivot row, and at the end the rank.
  std::uint64_t r = 0;
  for (std::uint64_t c = 0; c < cols && r < rows; ++c) {
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    std::uint64_t p = r;
    while (p < rows && m[p][c].is_zero()) ++p;
    // No pivot in this column: its unknown is free, and the row r is tried again with the next
    // column.
    if (p == rows) continue;
    std::swap(m[p], m[r]);
    std::swap(rhs[p], rhs[r]);
    const QxyFrac inv = *QxyFrac::div(QxyFrac::one(), m[r][c]);
    for (std::uint64_t cc = c; cc < cols; ++cc) m[r][cc] = QxyFrac::mul(m[r][cc], inv);
    rhs[r] = QxyFrac::mul(rhs[r], inv);
    for (std::uint64_t i = 0; i < rows; ++i) {
      if (i == r || m[i][c].is_zero()) continue;
      if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
      // A copy is needed, because the first step of the inner loop overwrites m[i][c].
      const QxyFrac factor = m[i][c];
      for (std::uint64_t cc = c; cc < cols; ++cc) {
        if (m[r][cc].is_zero()) continue;
        m[i][cc] = QxyFrac::sub(m[i][cc], QxyFrac::mul(factor, m[r][cc]));
        // Entries can swell during elimination; the probe is given up at the first one above the
        // ceiling instead of carrying it into further products.
        if (qxy_size(m[i][cc]) > kQzeilMaxFieldElementTerms) return QProbe::Refused;
      }
      rhs[i] = QxyFrac::sub(rhs[i], QxyFrac::mul(factor, rhs[r]));
    }
    pivot_col.push_back(c);
    ++r;
  }
  // Rows past the rank have only zeros on the left, so a nonzero right side reads 0 = s and the
  // system has no solution.
  for (std::uint64_t i = r; i < rows; ++i)
    if (!rhs[i].is_zero()) return QProbe::NoSolution;
  // Free unknowns keep the value 0, which picks one particular solution.
  x.assign(cols, QxyFrac::zero());
  // The test reads i before the decrement, so the unsigned index stops cleanly after row 0. Going
  // upwards, the unknowns to the right of each pivot are already settled.
  for (std::uint64_t i = r; i-- > 0;) {
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    const std::uint64_t c = pivot_col[i];
    QxyFrac acc = rhs[i];
    for (std::uint64_t cc = c + 1; cc < cols; ++cc)
      if (!m[i][cc].is_zero() && !x[cc].is_zero()) acc = QxyFrac::sub(acc, QxyFrac::mul(m[i][cc], x[cc]));
    auto v = QxyFrac::div(acc, m[i][c]);
    if (!v) return QProbe::NoSolution;
    x[c] = std::move(*v);
  }
  return QProbe::Found;
}

// Turns a solution into recurrence coefficients and a certificate, then proves the pair.
// Arithmetic that tripped may hold placeholders, so each block ends in stage_end before its values
// are used. An empty result means a ceiling if `refused` is set, otherwise a dropped candidate.
std::expected<std::optional<QSearchResult>, QHolonomicError> QSearch::certify(const QOrderForm& f, std::uint64_t j,
                                                                              std::uint64_t d,
                                                                              const std::vector<QxyFrac>& x,
                                                                              bool& refused) {
  // Stage 1: a and R = B·X / (C·L).
  std::vector<QxyFrac> a(x.begin() + static_cast<std::ptrdiff_t>(d + 1), x.end());
  a.push_back(QxyFrac::one());
  QxyPoly xp;
  xp.c.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(d + 1));
  xp = QxyPoly::trim(std::move(xp));
  QxyzFrac r = QxyzFrac::reduce(QxyPoly::mul(f.gosper_b, xp), QxyPoly::mul(f.gosper_c, f.lcm));
  if (auto e = stage_end(refused)) return std::unexpected(*e);
  if (refused) return std::optional<QSearchResult>{};
  // Stage 2: clear the denominators in q^n.
  auto [polys, l1] = clear_denominators(a);
  // A zero leading coefficient would make this a recurrence of lower order than j.
  if (QxPoly::is_zero(polys.back())) return std::optional<QSearchResult>{};
  // The identity is linear in the a_i and R together, so R must take the same multiplier as the
  // coefficients.
  r = QxyzFrac::mul(r, QxyzFrac::from_coeff(l1));
  if (auto e = stage_end(refused)) return std::unexpected(*e);
  if (refused) return std::optional<QSearchResult>{};
  // Stage 3: clear the denominators in q and make the coefficients primitive integer
  // polynomials, the sign fixed by the top coefficient of a_J.
  std::vector<QxFrac> flat;
  for (const QxPoly& p : polys)
    for (const QxFrac& c : p.c) flat.push_back(c);
  const std::vector<RatUniPoly> cleared = lcm_denominators(flat);
  // One common factor was applied to the whole list, so any nonzero entry reveals it: 1/q and 1
  // cleared to 1 and q give m = q from the first entry. R is scaled by it once, hence the break.
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].is_zero()) continue;
    const QxFrac m = *QxFrac::div(QxFrac::from_poly(cleared[i]), flat[i]);
    r = QxyzFrac::mul(r, QxyzFrac::from_qx(m));
    break;
  }
  // The write-back must walk the polynomials in the order in which `flat` was filled, since `pos`
  // is the only link between the two.
  std::size_t pos = 0;
  for (QxPoly& p : polys) {
    for (QxFrac& c : p.c) c = QxFrac::from_poly(cleared[pos++]);
    p = QxPoly::trim(std::move(p));
  }
  // Stage 4: the left side Σ a_i·r_i.
  QxyzFrac lhs = QxyzFrac::zero();
  for (std::uint64_t i = 0; i <= j; ++i) {
    if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
    lhs = QxyzFrac::add(lhs, QxyzFrac::mul(QxyzFrac::from_coeff(QxyFrac::from_poly(polys[i])), f.ratios[i]));
  }
  if (auto e = stage_end(refused)) return std::unexpected(*e);
  if (refused) return std::optional<QSearchResult>{};
  // Stage 5: the check LHS = R(q·z)·ρ(z) − R(z).
  const QxyzFrac rhs = QxyzFrac::sub(QxyzFrac::mul(QxyzFrac::shift_k(r, 1), rho_), r);
  const bool holds = QxyzFrac::sub(lhs, rhs).is_zero();
  // A trip during the check could make the difference look like zero, so `holds` counts only after
  // this test.
  if (auto e = stage_end(refused)) return std::unexpected(*e);
  if (refused || !holds) return std::optional<QSearchResult>{};
  QSearchResult out;
  // The expressions are built before `polys` and `r` are moved into the result.
  for (const QxPoly& p : polys) out.coeffs.push_back(simplify_id(pool_, q_poly_to_expr(pool_, q_, n_, p)));
  out.coeff_polys = std::move(polys);
  out.certificate = simplify_id(pool_, q_cert_to_expr(pool_, q_, n_, k_, r));
  out.certificate_frac = std::move(r);
  out.order = j;
  for (std::uint64_t c : counters_) out.probes += c;
  // Minimality is claimed only if the probe counts show no gap for this order and the degree
  // bound.
  out.order_is_minimal = !q_order_probes_incomplete(j, counters_, opts_.max_degree);
  return std::optional<QSearchResult>(std::move(out));
}

std::expected<QSearchResult, QHolonomicError> QSearch::run() {
  auto k = q_term_k_ratio(term_);
  bool any_refused = false;
  // A trip while forming the quotient leaves placeholders in it: nothing can be proved with it,
  // and an error met on the way may be an artefact of them.
  if (QsPending p = qs_take_pending(); p.budget) {
    return std::unexpected(qzeil_budget_stop(*p.budget));
  } else if (p.ceiling) {
    // The walk below is then skipped altogether, and the search ends in the exhausted message with
    // its note on ceilings.
    any_refused = true;
  }
  if (!k && !any_refused) return std::unexpected(k.error());
  if (k) rho_ = std::move(*k);
  rho_num_ = rho_.num;
  rho_den_ = rho_.den;
  std::optional<QHolonomicError> error;
  std::optional<QSearchResult> result;
  bool ceiling_stop = false;
  // The callback returns true to go on to the next pair, and false once an error, a result or the
  // step ceiling ends the walk.
  if (!any_refused) qzeil_walk_plan(opts_.max_order, opts_.max_degree, opts_.minimal, [&](std::uint64_t j, std::uint64_t d) {
    if (auto stop = qzeil_checkpoint()) {
      error = *stop;
      return false;
    }
    // Unlike a refused probe, this ends the whole walk.
    if (qfield_guard_counter().value_or(0) > kQFieldMaxGuardSteps) {
      ceiling_stop = true;
      return false;
    }
    // Counted before the form is known to be usable, so skipped and refused pairs are included in
    // the totals.
    ++counter(j);
    // Marks left by an earlier probe must not refuse this one.
    qs_clear_pending();
    if (auto e = build_forms(j)) {
      error = *e;
      return false;
    }
    // The reference holds for the whole probe, since forms_ grows only in build_forms.
    const QOrderForm& f = forms_[j - 1];
    if (!f.usable) {
      if (f.refused) any_refused = true;
      return true;
    }
    std::vector<QxyFrac> x;
    auto probe = solve_probe(f, j, d, x);
    if (!probe) {
      error = probe.error();
      return false;
    }
    bool refused = *probe == QProbe::Refused;
    // A trip inside the solver may have produced a false Found or NoSolution, so it is turned into
    // a refusal before the outcome is read.
    if (auto e = stage_end(refused)) {
      error = *e;
      return false;
    }
    if (refused) {
      any_refused = true;
      return true;
    }
    if (*probe != QProbe::Found) return true;
    auto cert = certify(f, j, d, x, refused);
    if (!cert) {
      error = cert.error();
      return false;
    }
    // A candidate dropped by certify does not end the search; only a ceiling is remembered for the
    // final message.
    if (refused) any_refused = true;
    if (*cert) {
      result = std::move(**cert);
      return false;
    }
    return true;
  });
  if (error) return std::unexpected(*error);
  if (result) return std::move(*result);
  std::string msg = fmt::format("no verified q-recurrence of order <= {} with certificate degree <= {} in q^k was found",
                                opts_.max_order, opts_.max_degree);
  // Without a refusal the message stops at the bounds; with one it must say that some pairs were
  // not tried to the end.
  if (any_refused || ceiling_stop)
    msg += fmt::format(
        " (at least one (order, degree) combination within these bounds was refused by this module's resource "
        "ceilings rather than attempted \u2014 MAX_SYSTEM_CELLS = {} equations x unknowns for any single probe, "
        "MAX_CUMULATIVE_SYSTEM_CELLS = {} across the whole search, MAX_FIELD_ELEMENT_TERMS = {} rational numbers in "
        "any one coefficient of the linear system; so this is NOT a statement that no q-recurrence exists within "
        "these bounds)",
        kQzeilMaxSystemCells, kQzeilMaxCumulativeSystemCells, kQzeilMaxFieldElementTerms);
  return std::unexpected(QHolonomicError(QKind::SearchExhausted, std::move(msg)));
}

}  // namespace

std::expected<QSearchResult, QHolonomicError> qzeil_search(const QTerm& term, ExprId q, ExprId n, ExprId k,
                                                           const ExprPool& pool, const QZeilbergerOpts& opts) {
  if (opts.max_order == 0 || opts.max_degree == 0)
    return std::unexpected(QHolonomicError(QKind::InvalidInput, "max_order and max_degree must both be at least 1"));
  // The state used by the guarded arithmetic outlives a call, so leftovers from earlier work are
  // cleared before the first checkpoint can see them.
  pending_budget_error_slot().reset();
  qs_clear_pending();
  if (auto stop = qzeil_checkpoint()) return std::unexpected(*stop);
  // Declared before the search, so the guard is armed during run() and is released only after the
  // search object is gone, on error returns too.
  QsScope scope;
  QSearch search(term, q, n, k, pool, opts);
  return search.run();
}

}  // namespace talvoro
