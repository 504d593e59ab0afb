// The ansatz F = P/B + Σ d_j·log(p_j) of one Risch–Norman attempt, its linear system over Q, the
// sparse exact solve, and the assembly of the candidate from a solution.
#include <algorithm>
#include <map>

#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/norman_ring.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "poly/cancel.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// A constant term has the empty exponent vector as its key, since trailing zeros are stripped from
// keys throughout.
bool na_is_one(const MultiPoly& p) {
  return p.terms.size() == 1 && p.terms.begin()->first.empty() && p.terms.begin()->second.is_one();
}

MultiPoly na_mul(MultiPoly a, MultiPoly b) {
  auto r = MultiPoly::mul_owned(std::move(a), std::move(b));
  // The failure has no path back to the caller: an out-of-range product ends in fatal, not in a
  // decline.
  if (!r) fatal("Risch–Norman: polynomial product out of range");
  return std::move(*r);
}

}  // namespace

// Adds p as a log argument unless it is constant or already listed up to sign. The logs of x − 1
// and 1 − x have the same derivative, so keeping both would give two identical columns.
void add_log_candidate(std::vector<MultiPoly>& list, const MultiPoly& p) {
  if (MultiPoly::total_degree(p) == 0) return;
  const MultiPoly np = MultiPoly::neg(p);
  for (const MultiPoly& q : list) {
    // Comparing the term counts first also keeps the three-iterator std::equal calls from reading
    // past the end of p or np.
    if (q.vars != p.vars || q.terms.size() != p.terms.size()) continue;
    if (std::equal(q.terms.begin(), q.terms.end(), p.terms.begin()) ||
        std::equal(q.terms.begin(), q.terms.end(), np.terms.begin()))
      return;
  }
  list.push_back(p);
}

// Chooses the unknowns of the ansatz: all monomials of a box for the numerator P, and the
// arguments whose logs may appear. Both groups are capped because each entry becomes one column of
// the linear system.
NormanResult<AnsatzBasis> build_ansatz_basis(const ExpLogRing& ring, const MultiPoly& A, const MultiPoly& B) {
  const std::size_t n = ring.gens.size();
  std::vector<std::uint32_t> bounds(n);
  std::uint64_t product = 1;
  for (std::size_t j = 0; j < n; ++j) {
    // The box lets each generator rise one degree above what A and B suggest, since integration
    // can raise the degree. For A = 1 and B = x the bound is 2, giving the monomials 1, x and x².
    bounds[j] = multipoly_degree_in(A, j) + multipoly_degree_in(B, j) + 1;
    product *= bounds[j] + 1;
    // Testing inside the loop stops the product while it is still small, before further factors
    // could overflow it.
    if (product > 240) return std::unexpected(NormanError(NormanError::SizeCap{"ansatz monomial box"}));
  }
  AnsatzBasis basis;
  ExpVec cur(n, 0);
  for (;;) {
    ExpVec e = cur;
    while (!e.empty() && e.back() == 0) e.pop_back();
    basis.monomials.push_back(std::move(e));
    // Counts through the box like an odometer with the first generator fastest: bounds {1, 1} give
    // (0,0), (1,0), (0,1), (1,1). When every position is at its bound the carry runs off the end
    // and the loop stops.
    std::size_t j = 0;
    while (j < n && cur[j] == bounds[j]) cur[j++] = 0;
    if (j == n) break;
    ++cur[j];
  }
  std::sort(basis.monomials.begin(), basis.monomials.end());
  basis.monomials.erase(std::unique(basis.monomials.begin(), basis.monomials.end()), basis.monomials.end());
  auto fac = MultiPoly::factor_z(B);
  if (!fac) return std::unexpected(NormanError(NormanError::RingArithmetic{}));
  for (const auto& [f, m] : fac->second) {
    if (f.terms.size() == 1) {
      const ExpVec& v = f.terms.begin()->first;
      // A factor that is a product of exponential generators alone adds no new logarithm, because
      // log(exp(g)) is just g. For B = x·exp(x) only x is kept, while a sum such as exp(x) + 1
      // passes. Generator 0 has no entry in kinds, hence the shift by one.
      bool only_exp = !v.empty();
      for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0 && (i == 0 || i > ring.kinds.size() || ring.kinds[i - 1] != GeneratorKind::Exp)) only_exp = false;
      if (only_exp) continue;
    }
    add_log_candidate(basis.log_arguments, f);
  }
  // The first generator and each log generator are offered even when they do not divide B, which
  // lets terms such as log(log x) appear. Repeats are filtered out, and a candidate that is not
  // needed can get coefficient 0.
  add_log_candidate(basis.log_arguments, ring_monomial(ring.gens, ExpVec{1}));
  for (std::size_t i = 1; i < n; ++i)
    if (ring.kinds[i - 1] == GeneratorKind::Log) {
      ExpVec e(i + 1, 0);
      e[i] = 1;
      add_log_candidate(basis.log_arguments, ring_monomial(ring.gens, e));
    }
  const std::size_t total = basis.monomials.size() + basis.log_arguments.size();
  if (total > 240) return std::unexpected(NormanError(NormanError::SizeCap{"ansatz size"}));
  if (total == 0) return std::unexpected(NormanError(NormanError::AnsatzDidNotClose{}));
  return basis;
}

// Differentiates each ansatz term and returns the numerators together with the denominator shared
// by the monomial columns. An empty result means that the budget check stopped the work; the error
// itself is not passed on.
std::optional<std::pair<std::vector<AnsatzColumn>, MultiPoly>> build_ansatz_columns(const MultiPoly& B,
                                                                                     const ExpLogRing& ring,
                                                                                     const AnsatzBasis& basis) {
  std::vector<MultiPoly> Q;
  // These products and NB do not depend on the monomial, so they are formed once for all columns.
  for (const MultiPoly& P : ring.derivative_numerators) Q.push_back(na_mul(P, B));
  const MultiPoly NB = derivation_numerator(ring, B);
  std::vector<AnsatzColumn> cols;
  for (const ExpVec& m : basis.monomials) {
    if (!integration_budget_check()) return std::nullopt;
    MultiPoly num{ring.gens, {}};
    for (std::size_t j = 0; j < m.size(); ++j) {
      if (m[j] == 0) continue;
      ExpVec lowered = m;
      --lowered[j];
      while (!lowered.empty() && lowered.back() == 0) lowered.pop_back();
      auto t = MultiPoly::mul_term(Q[j], BigInt(static_cast<long>(m[j])), lowered);
      if (!t) fatal("Risch–Norman: monomial product out of range");
      num = MultiPoly::add(std::move(num), std::move(*t));
    }
    // By the quotient rule (m/B)′ = (m′·B − m·B′)/B², so the part with B′ is subtracted from the
    // sum above. With B = x, m = x² and x′ = 1 the sum is 2x², minus x² leaves x²; over B² that is
    // 1, the derivative of x.
    auto t = MultiPoly::mul_term(NB, BigInt(1L), m);
    if (!t) fatal("Risch–Norman: monomial product out of range");
    num = MultiPoly::sub(std::move(num), std::move(*t));
    cols.push_back(AnsatzColumn{std::move(num), m, std::nullopt, std::nullopt});
  }
  for (const MultiPoly& p : basis.log_arguments) {
    if (!integration_budget_check()) return std::nullopt;
    // The derivative of log(p) is p′/p, so this column has its own denominator, the ring's
    // denominator times p.
    cols.push_back(AnsatzColumn{derivation_numerator(ring, p), std::nullopt, p, na_mul(ring.denominator, p)});
  }
  MultiPoly md = na_mul(ring.denominator, na_mul(B, B));
  return std::pair{std::move(cols), std::move(md)};
}

// Multiplies the equation Σ c·column = A/B by a common multiple L of all denominators, leaving
// polynomials whose coefficients can be compared.
NormanResult<ClearedSystem> clear_denominators(const MultiPoly& monomial_denominator,
                                              const std::vector<AnsatzColumn>& columns, const MultiPoly& A,
                                              const MultiPoly& B) {
  // The order matters: the shared denominator first, then the columns' own in column order, B
  // last. The quotients are read back by these positions. The pointers refer to the caller's
  // objects, so nothing is copied.
  std::vector<const MultiPoly*> dens{&monomial_denominator};
  for (const AnsatzColumn& c : columns)
    if (c.own_denominator) dens.push_back(&*c.own_denominator);
  dens.push_back(&B);
  MultiPoly L = monomial_denominator;
  std::vector<MultiPoly> quot;
  std::size_t lcms = 0;
  for (;;) {
    quot.clear();
    std::optional<std::size_t> missing;
    for (std::size_t i = 0; i < dens.size(); ++i) {
      // Each growth of L invalidates the quotients found so far, so the pass starts again from the
      // first denominator.
      auto q = MultiPoly::divides(L, *dens[i]);
      if (!q) {
        missing = i;
        break;
      }
      quot.push_back(std::move(*q));
    }
    if (!missing) break;
    auto l = multipoly_lcm(L, *dens[*missing]);
    if (!l) return std::unexpected(NormanError(NormanError::RingArithmetic{}));
    L = std::move(*l);
    if (L.terms.size() > 2000) return std::unexpected(NormanError(NormanError::SizeCap{"common denominator"}));
    // Once a denominator divides L it also divides later multiples, so one growth per denominator
    // is enough. More than that means the lcm or the division is inconsistent, and the loop must
    // not go on.
    if (++lcms == dens.size() + 1) return std::unexpected(NormanError(NormanError::RingArithmetic{}));
  }
  ClearedSystem out;
  std::size_t li = 1;
  for (const AnsatzColumn& c : columns) {
    const MultiPoly& q = c.own_denominator ? quot[li++] : quot[0];
    out.columns.push_back(na_is_one(q) ? c.numerator : na_mul(c.numerator, q));
  }
  out.rhs = na_is_one(quot.back()) ? A : na_mul(A, quot.back());
  return out;
}

// Gives each ring monomial that occurs on either side one row, since its coefficients must match.
// Columns 2x and x + 1 with right side 3x + 1 give the rows c1 = 1 and 2·c0 + c1 = 3.
NormanResult<SparseSystem> build_linear_system(const ClearedSystem& cleared) {
  std::map<ExpVec, std::size_t> rows;
  for (const MultiPoly& p : cleared.columns)
    for (const auto& [e, c] : p.terms) rows.emplace(e, 0);
  // A monomial found only on the right still needs a row: it has no entries and a nonzero right
  // side, which the solver reports as NoSolution.
  for (const auto& [e, c] : cleared.rhs.terms) rows.emplace(e, 0);
  if (rows.size() > 6000) return std::unexpected(NormanError(NormanError::SizeCap{"linear system"}));
  std::size_t idx = 0;
  for (auto& [e, i] : rows) i = idx++;
  SparseSystem sys;
  sys.rows.resize(rows.size());
  for (SparseRow& r : sys.rows) r.rhs = BigRat::from_i64(0);
  sys.column_count = cleared.columns.size();
  // Going through the columns in ascending order leaves each row's entries sorted by column, which
  // the solver relies on for its leading entries and its merge.
  for (std::size_t k = 0; k < cleared.columns.size(); ++k)
    for (const auto& [e, c] : cleared.columns[k].terms) sys.rows[rows.at(e)].entries.emplace_back(k, BigRat(c.to_bigint()));
  for (const auto& [e, c] : cleared.rhs.terms) sys.rows[rows.at(e)].rhs = BigRat(c.to_bigint());
  return sys;
}

// Sparse Gaussian elimination with exact rationals, then back substitution and a check. Rows are
// filed under the column of their first entry, so each step touches only the rows that start in
// the current column.
std::expected<std::vector<BigRat>, SparseSolveFailure> solve_sparse_rational(const SparseSystem& system) {
  constexpr std::size_t kCap = 50000;
  // The elimination works on a copy; the original rows are needed for the final check.
  std::vector<SparseRow> rows = system.rows;
  std::size_t nonzero = 0;
  for (const SparseRow& r : rows) nonzero += r.entries.size();
  if (nonzero > kCap) return std::unexpected(SparseSolveFailure::GaveUp);
  std::vector<std::vector<std::size_t>> lists(system.column_count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].entries.empty()) {
      if (rows[i].rhs.sign() != 0) return std::unexpected(SparseSolveFailure::NoSolution);
      continue;
    }
    lists[rows[i].entries.front().first].push_back(i);
  }
  std::vector<std::pair<std::size_t, std::size_t>> pivots;
  for (std::size_t c = 0; c < system.column_count; ++c) {
    std::vector<std::size_t>& list = lists[c];
    // No row starts in this column, so its unknown is free and keeps the value 0.
    if (list.empty()) continue;
    std::size_t pi = 0;
    // The shortest row becomes the pivot, which limits the new entries it can create in the
    // others.
    for (std::size_t k = 1; k < list.size(); ++k)
      if (rows[list[k]].entries.size() < rows[list[pi]].entries.size()) pi = k;
    const std::size_t prow = list[pi];
    SparseRow& P = rows[prow];
    BigRat inv;
    mpq_inv(inv.get(), P.entries.front().second.get());
    for (auto& [col, v] : P.entries) v = v * inv;
    P.rhs = P.rhs * inv;
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (k == pi) continue;
      if (!integration_budget_check()) return std::unexpected(SparseSolveFailure::Stopped);
      SparseRow& R = rows[list[k]];
      // Taken as a copy because the merge below moves entries out of R.
      const BigRat t = R.entries.front().second;
      std::vector<std::pair<std::size_t, BigRat>> merged;
      std::size_t a = 0, b = 0;
      while (a < R.entries.size() || b < P.entries.size()) {
        if (b == P.entries.size() || (a < R.entries.size() && R.entries[a].first < P.entries[b].first)) {
          merged.push_back(std::move(R.entries[a++]));
        } else if (a == R.entries.size() || P.entries[b].first < R.entries[a].first) {
          BigRat v = BigRat::from_i64(0) - t * P.entries[b].second;
          if (v.sign() != 0) merged.emplace_back(P.entries[b].first, std::move(v));
          ++b;
        } else {
          // The pivot starts with 1, so the leading entry gives t − t·1 = 0 and drops out. Leaving
          // out zeros is what moves the row on to a later column.
          BigRat v = R.entries[a].second - t * P.entries[b].second;
          if (v.sign() != 0) merged.emplace_back(R.entries[a].first, std::move(v));
          ++a;
          ++b;
        }
      }
      // The addition comes first so that the unsigned count cannot wrap when the row gets shorter.
      nonzero = nonzero + merged.size() - R.entries.size();
      R.entries = std::move(merged);
      R.rhs = R.rhs - t * P.rhs;
      if (nonzero > kCap) return std::unexpected(SparseSolveFailure::GaveUp);
      if (R.entries.empty()) {
        // The row now reads 0 = rhs, which no choice of unknowns can satisfy.
        if (R.rhs.sign() != 0) return std::unexpected(SparseSolveFailure::NoSolution);
        continue;
      }
      // The new leading column is always later than c, so the list being iterated does not change.
      lists[R.entries.front().first].push_back(list[k]);
    }
    pivots.emplace_back(prow, c);
  }
  std::vector<BigRat> value(system.column_count, BigRat::from_i64(0));
  // Runs backwards because a pivot row refers only to later columns, whose values must be known.
  // In the example 2·c0 + c1 = 3, c1 = 1 comes first, then c0 = 3/2 − 1/2·1 = 1.
  for (auto it = pivots.rbegin(); it != pivots.rend(); ++it) {
    const SparseRow& P = rows[it->first];
    BigRat v = P.rhs;
    for (std::size_t k = 1; k < P.entries.size(); ++k) v = v - P.entries[k].second * value[P.entries[k].first];
    value[it->second] = std::move(v);
  }
  for (const SparseRow& r : system.rows) {
    BigRat s = BigRat::from_i64(0);
    for (const auto& [col, a] : r.entries)
      if (value[col].sign() != 0) s = s + a * value[col];
    // A mismatch with the original rows is reported as GaveUp, not NoSolution, since it says
    // nothing about whether the system can be solved.
    if (!(s == r.rhs)) return std::unexpected(SparseSolveFailure::GaveUp);
  }
  return value;
}

// Builds the expression from the solved coefficients; columns and solution are parallel, and
// columns with coefficient 0 are left out.
ExprId assemble_antiderivative(const ExpLogRing& ring, const std::vector<AnsatzColumn>& columns,
                               const std::vector<BigRat>& solution, const MultiPoly& B, const ExprPool& pool) {
  // Polynomial coefficients are integers, so the monomial part is scaled by the lcm of its
  // denominators: 1/2 and 1/3 give D = 6 and the coefficients 3 and 2, and the factor 1/6 is
  // applied at the end. Log coefficients stay out of D because each scales its own term.
  BigInt D(1L);
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (columns[k].monomial && solution[k].sign() != 0) mpz_lcm(D.get(), D.get(), mpq_denref(solution[k].get()));
  MultiPoly N{ring.gens, {}};
  IdList terms;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!columns[k].monomial || solution[k].sign() == 0) continue;
    const BigRat scaled = solution[k] * BigRat(D);
    auto t = MultiPoly::mul_term(ring_monomial(ring.gens, *columns[k].monomial), scaled.numerator(), ExpVec{});
    N = MultiPoly::add(std::move(N), std::move(*t));
  }
  if (!N.is_zero()) {
    MultiPoly Np{ring.gens, {}}, Bp = MultiPoly::constant(ring.gens, 1);
    if (auto c = cancel_common_factor(N, B)) {
      Np = std::move(c->first);
      Bp = std::move(c->second);
    }
    ExprId rational = MultiPoly::to_expr(Np, pool);
    if (!na_is_one(Bp)) rational = mul_of(pool, {rational, recip(pool, MultiPoly::to_expr(Bp, pool))});
    BigRat invD(BigInt(1L), D);
    terms.push_back(scale_by_rational(pool, invD, rational));
  }
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!columns[k].log_argument || solution[k].sign() == 0) continue;
    terms.push_back(scale_by_rational(pool, solution[k], fn1(pool, "log", MultiPoly::to_expr(*columns[k].log_argument, pool))));
  }
  // With all coefficients zero the candidate is 0, and a single term is used as it is instead of
  // being wrapped in a sum.
  const ExprId F = terms.empty() ? int_node(pool, 0) : terms.size() == 1 ? terms[0] : add(pool, terms);
  return simplify(F, pool).value;
}

}  // namespace talvoro::integ
