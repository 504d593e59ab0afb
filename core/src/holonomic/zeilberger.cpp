// Zeilberger's creative telescoping over Q(n)(k).
//
// For the order J let r_i = F(n+i, k)/F(n, k), L the lcm of their denominators and
// p_i = L·r_i (polynomials in k). Then Σ a_i·F(n+i, k) = (F/L)·Σ a_i·p_i, and the term F/L has
// the k-ratio A/B with A = num(ρ)·L and B = den(ρ)·L(k+1), ρ = F(n, k+1)/F(n, k). With the
// Gosper–Petkovšek form A/B = (a/b)·(C(k+1)/C(k)), the sum Σ a_i·F(n+i, k) is Gosper-summable
// exactly when a(k)·X(k+1) − b(k−1)·X(k) = C(k)·Σ a_i·p_i has a polynomial solution X, linear
// in the unknowns x_j and a_i together; then G = R·F with R = b(k−1)·X(k)/(C(k)·L(k)).
#include "holonomic/zeilberger.hpp"

#include <algorithm>

#include "budget/budget.hpp"
#include "holonomic/qfield.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

// The switch covers every Kind; the plain detail after it serves only a value outside the enum.
std::string HolonomicError::message() const {
  switch (kind_) {
    case Kind::NotProperHypergeometric: return "holonomic: not a proper hypergeometric term: " + detail_;
    case Kind::SearchExhausted: return "holonomic: search exhausted: " + detail_;
    case Kind::VerificationFailed: return "holonomic: certificate failed exact verification: " + detail_;
    case Kind::InvalidInput: return "holonomic: invalid input: " + detail_;
  }
  return detail_;
}

std::string_view HolonomicError::code() const noexcept {
  switch (kind_) {
    case Kind::NotProperHypergeometric: return "E-HOLO-001";
    case Kind::SearchExhausted: return "E-HOLO-002";
    case Kind::VerificationFailed: return "E-HOLO-003";
    case Kind::InvalidInput: return "E-HOLO-004";
  }
  return "E-HOLO-001";
}

std::optional<std::string_view> HolonomicError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotProperHypergeometric:
      return "rewrite the term as R(n,k)*z**k*w**n*prod(gamma(a*n + b*k + c)**e) with integer a, b and rational c; "
             "supported function heads are gamma, factorial, binomial, pochhammer";
    case Kind::SearchExhausted:
      return "raise max_order and/or max_degree in ZeilbergerOpts; if the term genuinely has no such recurrence within "
             "reach, Zeilberger's algorithm does not apply";
    case Kind::VerificationFailed: return "internal: report the term as a minimal failing example";
    case Kind::InvalidInput: return "n and k must be distinct symbols; max_order and max_degree must be positive";
  }
  return std::nullopt;
}

namespace {

// A checkpoint of the search: cancellation, the budget tick and the memory check; a stop is
// parked on the thread.
bool zeil_checkpoint() {
  if (!checkpoint_or_park()) return false;
  // The memory check hands its error back, so it has to be parked here. Callers get only a bool
  // and build their error from the slot with zeil_stop_error.
  if (auto m = check_memory(); !m) {
    pending_budget_error_slot() = m.error();
    return false;
  }
  return true;
}

// A filled slot is how this file tells a stop from an ordinary failure, because the solver answers
// both with an empty result. This works only because zeilberger clears the slot on entry.
bool zeil_stop_parked() { return pending_budget_error_slot().has_value(); }

HolonomicError zeil_stop_error() {
  std::string text = "the Zeilberger search was stopped before it finished, and no certificate was found up to that "
                     "point \u2014 this is NOT a statement that none exists";
  // The slot is read but not cleared, so the typed budget error is still there for the caller of
  // zeilberger.
  if (const auto& e = pending_budget_error_slot()) text += ": " + e->message() + " [" + std::string(e->code()) + "]";
  return HolonomicError(HolonomicError::Kind::SearchExhausted, std::move(text));
}

HolonomicError zeil_refusal(const TermRefusal& r) {
  // A parked stop wins over the refusal, since the refusal may only be the result of work that was
  // cut short.
  if (zeil_stop_parked()) return zeil_stop_error();
  return HolonomicError(r.kind == TermRefusalKind::UnsupportedTerm ? HolonomicError::Kind::NotProperHypergeometric
                                                                   : HolonomicError::Kind::SearchExhausted,
                        r.message);
}

// Holds what depends on the order but not on the degree, so all cells of one order share it. When
// usable stays false, the probe treats every cell of that order as failed, not as an error.
struct ZeilOrderForm {
  bool usable = false;
  QxPoly a;           // A(k)
  QxPoly b_shifted;   // B(k − 1)
  QxPoly c;           // C(k)
  QxPoly l;           // L(k)
  std::vector<QxPoly> columns;    // P_i = p_i·C
  std::vector<QxPoly> x_columns;  // A·(k+1)^j − B(k−1)·k^j, grown as degrees are reached
};

// The cells of the grid in visiting order, produced one at a time.
class ZeilPlan {
 public:
  // max_order must be at least 1, which zeilberger checks: the cost bound in next is unsigned and
  // could wrap below zero otherwise.
  ZeilPlan(std::uint64_t max_order, std::uint64_t max_degree, bool minimal)
      : max_order_(max_order), max_degree_(max_degree), minimal_(minimal) {}

  std::optional<std::pair<std::uint64_t, std::uint64_t>> next() {
    // In minimal mode all degrees of one order are visited before the next order starts, so a hit
    // at order J comes after every lower order was tried in full.
    if (minimal_) {
      if (order_ > max_order_) return std::nullopt;
      auto cell = std::make_pair(order_, degree_);
      if (degree_ == max_degree_) {
        degree_ = 0;
        ++order_;
      } else {
        ++degree_;
      }
      return cell;
    }
    // Cost c = 3·(J − 1) + d, c = 0 .. 3·max_order + max_degree − 3; within one cost J ascending.
    const unsigned __int128 last = static_cast<unsigned __int128>(max_order_) * 3 + max_degree_ - 3;
    // One more order costs as much as three more degrees. With max_order 2 and max_degree 4 the
    // visit starts (1,0), (1,1), (1,2), (1,3), (2,0), (1,4), (2,1).
    while (cost_ <= last) {
      // The upper end keeps d from going negative: d = c - 3·(J - 1) >= 0 means J <= c/3 + 1.
      const unsigned __int128 jhi = std::min<unsigned __int128>(max_order_, cost_ / 3 + 1);
      // Orders start at 1, so j_ = 0 can mark a cost whose first order is not yet known.
      if (j_ == 0) {
        // The lower end keeps d within max_degree, rounding the division up. With max_degree 4 and
        // cost 6 it is (6 - 4 + 2)/3 + 1 = 2, since order 1 would need degree 6. Given max_order
        // >= 3, this cost yields (2,3) and (3,0).
        const unsigned __int128 jlo = cost_ > max_degree_ ? (cost_ - max_degree_ + 2) / 3 + 1 : 1;
        j_ = jlo;
      }
      if (j_ <= jhi) {
        const unsigned __int128 d = cost_ - 3 * (j_ - 1);
        auto cell = std::make_pair(static_cast<std::uint64_t>(j_), static_cast<std::uint64_t>(d));
        ++j_;
        return cell;
      }
      ++cost_;
      j_ = 0;
    }
    return std::nullopt;
  }

 private:
  std::uint64_t max_order_, max_degree_;
  bool minimal_;
  std::uint64_t order_ = 1, degree_ = 0;
  unsigned __int128 cost_ = 0, j_ = 0;
};

// Lifts an element of Q(n) to a fraction in k that is constant in k, so it can be multiplied with
// the ratios.
QxyFrac zeil_constant(const QxFrac& c) { return QxyFrac::from_poly(QxPoly::constant(c)); }

class ZeilSearch {
 public:
  // rho must be the k-ratio of the same term t, because build and the final check in probe combine
  // it with the n-shift ratios of t. The pool is kept by reference and has to outlive the search.
  ZeilSearch(const ExprPool& pool, ExprId term, ExprId n, ExprId k, HyperTerm t, QxyFrac rho)
      : pool_(pool), term_(term), n_(n), k_(k), t_(std::move(t)), rho_(std::move(rho)) {}

  // The form of order J (building the forms of the orders below it first).
  std::expected<const ZeilOrderForm*, HolonomicError> form(std::uint64_t order) {
    // Order J is stored at index J - 1, and the orders are built without gaps. The returned
    // pointer holds only until forms_ grows again.
    while (forms_.size() < order) {
      auto f = build(forms_.size() + 1);
      if (!f) return std::unexpected(f.error());
      forms_.push_back(std::move(*f));
    }
    return &forms_[order - 1];
  }

  // The verified certificate of cell (J, d), none when the cell fails; an error after a stop.
  std::expected<std::optional<ZeilbergerCertificate>, HolonomicError> probe(std::uint64_t order, std::uint64_t degree);

 private:
  std::expected<ZeilOrderForm, HolonomicError> build(std::uint64_t order);
  std::expected<const QxyFrac*, HolonomicError> ratio(std::uint64_t i) {
    // Entry i is F(n+i, k)/F(n, k), computed once and reused by later orders. The vector may move
    // when it grows, so a returned pointer must not be kept across another call.
    while (ratios_.size() <= i) {
      auto r = HyperTerm::n_shift_ratio(t_, static_cast<std::int64_t>(ratios_.size()));
      if (!r) return std::unexpected(zeil_refusal(r.error()));
      ratios_.push_back(std::move(*r));
    }
    return &ratios_[i];
  }

  const ExprPool& pool_;
  ExprId term_, n_, k_;
  HyperTerm t_;
  QxyFrac rho_;
  std::vector<QxyFrac> ratios_;
  std::vector<ZeilOrderForm> forms_;
};

std::expected<ZeilOrderForm, HolonomicError> ZeilSearch::build(std::uint64_t order) {
  ZeilOrderForm f;
  QxPoly l = QxPoly::one();
  // Besides collecting the lcm, this loop fills ratios_ up to the order; the next loop and probe
  // index that vector directly.
  for (std::uint64_t i = 0; i <= order; ++i) {
    if (!zeil_checkpoint()) return std::unexpected(zeil_stop_error());
    auto r = ratio(i);
    if (!r) return std::unexpected(r.error());
    l = QxPoly::lcm(l, (*r)->den);
  }
  if (QxPoly::is_zero(l)) return f;
  std::vector<QxPoly> p;
  for (std::uint64_t i = 0; i <= order; ++i) {
    // Each denominator should divide the lcm, so the division is expected to be exact. If it is
    // not, the form is returned unusable.
    auto q = QxPoly::exquo(QxPoly::mul(l, ratios_[i].num), ratios_[i].den);
    if (!q) return f;
    p.push_back(std::move(*q));
  }
  // Dividing F by L multiplies its k-ratio by L(k)/L(k+1), so L goes into the numerator and its
  // shift into the denominator.
  QxPoly a = QxPoly::mul(rho_.num, l);
  QxPoly b = QxPoly::mul(rho_.den, QxPoly::shift(l, 1));
  QxPoly c = QxPoly::one();
  // With A = 0 there are no common factors to remove, so b and C are 1 and a stays 0.
  if (QxPoly::is_zero(a)) {
    b = QxPoly::one();
  } else {
    if (QxPoly::is_zero(b)) return f;
    // The quotient of the leading coefficients is set aside so that the gcd steps work on monic
    // polynomials. It is put back into a after the loop; without that, a/b would differ from A/B
    // by a constant factor.
    auto z = QxFrac::div(QxPoly::lead_coeff(a), QxPoly::lead_coeff(b));
    if (!z) return f;
    a = QxPoly::monic(a);
    b = QxPoly::monic(b);
    const std::int64_t s = QxPoly::degree(a) + QxPoly::degree(b);
    // The bound is fixed from the starting degrees: degrees 2 and 3 give shifts 0 to 37. A common
    // factor at a larger shift stays in a and b, which leaves A/B = (a/b)·C(k+1)/C(k) intact.
    const std::int64_t h_end = std::max<std::int64_t>(s, 1) + 33;
    for (std::int64_t h = 0; h < h_end; ++h) {
      if (!zeil_checkpoint()) return std::unexpected(zeil_stop_error());
      // g collects the factors that a(k) shares with b(k+h), so g(k) divides a and g(k-h) divides
      // b.
      const QxPoly g = QxPoly::gcd(a, QxPoly::shift(b, h));
      if (QxPoly::degree(g) < 1) continue;
      auto a2 = QxPoly::exquo(a, g);
      auto b2 = QxPoly::exquo(b, QxPoly::shift(g, -h));
      if (!a2 || !b2) return f;
      a = std::move(*a2);
      b = std::move(*b2);
      // C takes up g(k)/g(k-h), the quotient just removed from a/b. For h = 2 it gains
      // g(k-1)·g(k-2), and C(k+1)/C(k) then gains g(k)/g(k-2). At h = 0 the factor simply cancels.
      // Each restart has lowered the degree of a by at least one, so the loop ends.
      for (std::int64_t i = 1; i <= h; ++i) c = QxPoly::mul(c, QxPoly::shift(g, -i));
      h = -1;  // start again at h = 0
    }
    a = QxPoly::scale(a, *z);
  }
  f.usable = true;
  f.b_shifted = QxPoly::shift(b, -1);
  for (QxPoly& pi : p) f.columns.push_back(QxPoly::mul(pi, c));
  f.a = std::move(a);
  f.c = std::move(c);
  f.l = std::move(l);
  return f;
}

// One cell is a linear system over Q(n) for the coefficients of X and of the recurrence together.
// A solution is turned into R, cleared of denominators and checked exactly. A cell without a
// certificate gives an empty optional; the error path is for stops and refusals.
std::expected<std::optional<ZeilbergerCertificate>, HolonomicError> ZeilSearch::probe(std::uint64_t order,
                                                                                    std::uint64_t degree) {
  auto fp = form(order);
  if (!fp) return std::unexpected(fp.error());
  // The form is fetched again by index because form returns a const pointer and x_columns grows
  // below.
  ZeilOrderForm& f = forms_[order - 1];
  if (!f.usable) return std::nullopt;
  // Column j does not depend on the degree of the cell, so a higher degree only appends the
  // missing ones. Column 0 is A(k) - B(k-1).
  while (f.x_columns.size() <= degree) {
    if (!zeil_checkpoint()) return std::unexpected(zeil_stop_error());
    const std::size_t j = f.x_columns.size();
    const QxPoly kj = QxPoly::monomial(j);
    f.x_columns.push_back(QxPoly::sub(QxPoly::mul(f.a, QxPoly::shift(kj, 1)), QxPoly::mul(f.b_shifted, kj)));
  }
  // Columns x_0 .. x_d, then −P_0 .. −P_{J−1}; right-hand side P_J.
  std::vector<QxPoly> cols(f.x_columns.begin(), f.x_columns.begin() + static_cast<std::ptrdiff_t>(degree + 1));
  // a_J is fixed at 1, which moves P_J to the right-hand side and the other P_i, negated, to the
  // left. This loses no relation of true order J, as its coefficients may be divided by a_J in
  // Q(n).
  for (std::uint64_t i = 0; i < order; ++i) cols.push_back(QxPoly::scale(f.columns[i], QxFrac::from_rational(BigRat::from_i64(-1))));
  const QxPoly& rhs_poly = f.columns[order];
  // Starting at 0 leaves at least one row even when all columns are zero. The loop over f.columns
  // also covers P_J, so the right-hand side is not cut off.
  std::int64_t e_max = 0;
  for (std::uint64_t j = 0; j <= degree; ++j) e_max = std::max(e_max, QxPoly::degree(cols[j]));
  for (const QxPoly& p : f.columns) e_max = std::max(e_max, QxPoly::degree(p));
  const auto rows = static_cast<std::size_t>(e_max + 1);
  // The size is checked before the matrix is allocated, and a refusal ends the search as a stop
  // instead of counting as a failed cell.
  if (auto ok = check_allocation(static_cast<std::uint64_t>(rows) * cols.size() * 64); !ok) {
    pending_budget_error_slot() = ok.error();
    return std::unexpected(zeil_stop_error());
  }
  std::vector<std::vector<QxFrac>> m(rows, std::vector<QxFrac>(cols.size()));
  std::vector<QxFrac> rhs(rows);
  for (std::size_t e = 0; e < rows; ++e) {
    // Row e compares the coefficients of k^e on both sides.
    for (std::size_t j = 0; j < cols.size(); ++j) m[e][j] = QxPoly::coeff(cols[j], e);
    rhs[e] = QxPoly::coeff(rhs_poly, e);
  }
  auto sol = solve_qx_system(std::move(m), std::move(rhs));
  if (!sol) {
    // The solver returns nothing both for an inconsistent system and for a stop; only the slot
    // tells them apart.
    if (zeil_stop_parked()) return std::unexpected(zeil_stop_error());
    return std::nullopt;
  }
  QxPoly x;
  // The first degree + 1 entries are the coefficients of X, the rest a_0 to a_{J-1}. The fixed a_J
  // = 1 is appended below.
  x.c.assign(sol->begin(), sol->begin() + static_cast<std::ptrdiff_t>(degree + 1));
  x = QxPoly::trim(std::move(x));
  std::vector<QxFrac> a(sol->begin() + static_cast<std::ptrdiff_t>(degree + 1), sol->end());
  a.push_back(QxFrac::one());
  QxyFrac r = QxyFrac::reduce(QxPoly::mul(f.b_shifted, x), QxPoly::mul(f.c, f.l));
  std::vector<RatUniPoly> c = lcm_denominators(a);
  if (std::all_of(c.begin(), c.end(), [](const RatUniPoly& p) { return qpoly_is_zero(p); })) return std::nullopt;
  if (qpoly_is_zero(c.back())) return std::nullopt;
  // Since a_J was 1, its cleared value is the factor by which all coefficients were multiplied, so
  // R needs the same factor. For a = (1/(n+1), 1) the coefficients become (1, n+1) and R is
  // multiplied by n+1.
  r = QxyFrac::mul(r, zeil_constant(QxFrac::from_poly(c.back())));
  // Σ c_i·r_i − (R(k+1)·ρ − R) must vanish in Q(n)(k).
  QxyFrac total = QxyFrac::zero();
  for (std::uint64_t i = 0; i <= order; ++i)
    total = QxyFrac::add(total, QxyFrac::mul(zeil_constant(QxFrac::from_poly(c[i])), ratios_[i]));
  // The telescoping identity divided by F(n, k): G(n, k+1)/F(n, k) is R(k+1)·rho and G(n, k)/F(n,
  // k) is R.
  const QxyFrac tele = QxyFrac::sub(QxyFrac::mul(QxyFrac::shift_y(r, 1), rho_), r);
  // A certificate leaves this method only after the identity has held exactly. A mismatch counts
  // as a failed cell, and the search goes on.
  if (!QxyFrac::sub(total, tele).is_zero()) return std::nullopt;
  ZeilbergerCertificate cert;
  for (const RatUniPoly& ci : c) cert.coeffs.push_back(rat_poly_to_expr(pool_, n_, ci.span()));
  cert.order = order;
  cert.certificate = QxyFrac::to_expr(pool_, n_, k_, r);
  cert.derivation.push_back(RewriteStep{{}, "zeilberger_certificate", term_, cert.certificate});
  return cert;
}

}  // namespace

// Gauss-Jordan elimination over Q(n), on copies that it overwrites. It returns one solution with
// the free unknowns at 0, or nothing when the system is inconsistent or the run was stopped. A
// system without rows gives an empty vector.
std::optional<std::vector<QxFrac>> solve_qx_system(std::vector<std::vector<QxFrac>> m, std::vector<QxFrac> rhs) {
  const std::size_t rows = m.size(), cols = rows ? m[0].size() : 0;
  std::size_t r = 0;
  std::vector<std::optional<std::size_t>> pivot_col_of_row(rows);
  for (std::size_t c = 0; c < cols && r < rows; ++c) {
    if (!zeil_checkpoint()) return std::nullopt;
    // The arithmetic is exact, so the first nonzero entry can serve as pivot and no size
    // comparison is needed.
    std::size_t i = r;
    while (i < rows && m[i][c].is_zero()) ++i;
    // A column without a pivot belongs to a free unknown; r stays put, so the next column tries
    // the same row.
    if (i == rows) continue;
    std::swap(m[i], m[r]);
    std::swap(rhs[i], rhs[r]);
    const QxFrac inv = *QxFrac::div(QxFrac::one(), m[r][c]);
    // Starting at c is enough, because the entries of this row to the left are already zero.
    for (std::size_t j = c; j < cols; ++j) m[r][j] = QxFrac::mul(m[r][j], inv);
    rhs[r] = QxFrac::mul(rhs[r], inv);
    for (std::size_t o = 0; o < rows; ++o) {
      if (o == r || m[o][c].is_zero()) continue;
      // The factor has to be a copy: the loop overwrites m[o][c] in its first step.
      const QxFrac factor = m[o][c];
      for (std::size_t j = c; j < cols; ++j)
        if (!m[r][j].is_zero()) m[o][j] = QxFrac::sub(m[o][j], QxFrac::mul(factor, m[r][j]));
      rhs[o] = QxFrac::sub(rhs[o], QxFrac::mul(factor, rhs[r]));
    }
    ++r;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    bool all_zero = true;
    for (std::size_t j = 0; j < cols && all_zero; ++j) all_zero = m[i][j].is_zero();
    // Such a row reads 0 = nonzero, so no solution exists.
    if (all_zero && !rhs[i].is_zero()) return std::nullopt;
  }
  std::vector<QxFrac> x(cols, QxFrac::zero());
  // Each nonzero row determines the unknown of its first nonzero entry. With x_0 + 2·x_1 = 3 as
  // the only row, x_1 is free and stays 0, so x_0 = 3.
  for (std::size_t i = rows; i-- > 0;) {
    std::size_t j = 0;
    while (j < cols && m[i][j].is_zero()) ++j;
    if (j == cols) continue;
    QxFrac v = rhs[i];
    for (std::size_t l = j + 1; l < cols; ++l)
      if (!m[i][l].is_zero() && !x[l].is_zero()) v = QxFrac::sub(v, QxFrac::mul(m[i][l], x[l]));
    x[j] = *QxFrac::div(v, m[i][j]);
  }
  return x;
}

std::expected<ZeilbergerCertificate, HolonomicError> zeilberger(const ExprPool& pool, ExprId term, ExprId n, ExprId k,
                                                                const ZeilbergerOpts& opts, bool minimal) {
  // A stop left over from an earlier call on this thread would otherwise be taken for a stop of
  // this search.
  pending_budget_error_slot().reset();
  if (n == k)
    return std::unexpected(HolonomicError(HolonomicError::Kind::InvalidInput,
                                          "the outer index n and the summation index k must be distinct symbols"));
  if (pool.kind(n) != NodeKind::Symbol || pool.kind(k) != NodeKind::Symbol)
    return std::unexpected(
        HolonomicError(HolonomicError::Kind::InvalidInput, "the outer index n and the summation index k must be symbols"));
  if (opts.max_order == 0 || opts.max_degree == 0)
    return std::unexpected(
        HolonomicError(HolonomicError::Kind::InvalidInput, "max_order and max_degree must both be at least 1"));
  auto t = HyperTerm::from_expr(pool, term, n, k, 0);
  if (!t) return std::unexpected(zeil_refusal(t.error()));
  auto rho = HyperTerm::k_ratio(*t);
  if (!rho) return std::unexpected(zeil_refusal(rho.error()));
  ZeilSearch search(pool, term, n, k, std::move(*t), std::move(*rho));
  ZeilPlan plan(opts.max_order, opts.max_degree, minimal);
  std::vector<std::uint64_t> counters;
  while (auto cell = plan.next()) {
    if (!zeil_checkpoint()) return std::unexpected(zeil_stop_error());
    const auto [order, degree] = *cell;
    // The diagonal plan can reach order 2 before order 1 is finished, so cells are counted per
    // order. The probe about to run is counted too, so a successful cell is part of cert.probes.
    if (counters.size() < order) counters.resize(order, 0);
    ++counters[order - 1];
    auto found = search.probe(order, degree);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    ZeilbergerCertificate cert = std::move(**found);
    for (std::uint64_t c : counters) cert.probes += c;
    cert.order_is_minimal = true;
    // The order is called minimal only if every lower order was tried at all max_degree + 1
    // degrees, so the claim holds within that degree bound. With max_degree 4, a hit at (2,0) in
    // the diagonal plan follows 4 of the 5 cells of order 1, and the flag becomes false. At order
    // 1 the loop is empty.
    for (std::uint64_t j = 1; j < order; ++j)
      if (counters[j - 1] != opts.max_degree + 1) cert.order_is_minimal = false;
    return cert;
  }
  return std::unexpected(HolonomicError(
      HolonomicError::Kind::SearchExhausted,
      "no verified P-recursive relation of order <= " + std::to_string(opts.max_order) + " with certificate degree <= " +
          std::to_string(opts.max_degree) + " in k was found for " + fmt_expr(pool, term)));
}

// Forms G = R·F, the function whose difference in k equals the recurrence applied to the term.
ExprId zeilberger_boundary_term(const ExprPool& pool, const ZeilbergerCertificate& cert, ExprId term) {
  return simplify(mul(pool, {cert.certificate, term}), pool).value;
}

// Tests F(n+1, k) - F(n, k) = G(n, k+1) - G(n, k). True means the identity was established; false
// may also mean that it could not be decided, or that a substitution failed and parked its error.
// The slot is not cleared on entry.
bool verify_wz_pair(const ExprPool& pool, ExprId f, ExprId g, ExprId n, ExprId k) {
  auto simp = [&](ExprId e) { return simplify(e, pool).value; };
  const ExprId one = pool.intern_integer(std::int64_t{1}), minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId k1 = simp(add(pool, {k, one})), n1 = simp(add(pool, {n, one}));
  auto shifted = [&](ExprId e, ExprId var, ExprId by) -> std::optional<ExprId> {
    SubsMap m;
    m.emplace(var, by);
    auto r = subs(pool, e, m);
    if (!r) {
      pending_budget_error_slot() = BudgetError(r.error());
      return std::nullopt;
    }
    return simp(*r);
  };
  auto fn1 = shifted(f, n, n1);
  auto gk1 = shifted(g, k, k1);
  if (!fn1 || !gk1) return false;
  const ExprId df = simp(add(pool, {*fn1, mul(pool, {f, minus_one})}));
  const ExprId dg = simp(add(pool, {*gk1, mul(pool, {g, minus_one})}));
  // Equal ids settle the question without reading the differences as fractions, so this also
  // covers differences that are not rational functions.
  if (df == dg) return true;
  auto qf = QxyFrac::from_expr(pool, df, n, k, 0);
  auto qg = QxyFrac::from_expr(pool, dg, n, k, 0);
  // Past this point both differences must be readable as rational functions of n and k; a pair
  // that keeps a gamma or exponential part after simplification can be confirmed only by the id
  // comparison above.
  if (!qf || !qg) return false;
  return QxyFrac::sub(*qf, *qg).is_zero();
}

}  // namespace talvoro
