#include "solve/linear_numbers.hpp"

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <mpfr.h>
#include <flint/fmpq.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "flint/flint_int.hpp"
#include "flint/flint_rat.hpp"
#include "flint/mat.hpp"
#include "groebner/convert.hpp"
#include "groebner/stop.hpp"
#include "kernel/pool.hpp"
#include "matrix/integer_rref.hpp"

namespace talvoro {

namespace {

template <class T>
using Lnum = std::expected<T, SolverError>;

std::unexpected<SolverError> lnum_stopped(BudgetError e) {
  return std::unexpected(SolverError(SolverError::Stopped{std::move(e)}));
}

// A linear form over the unknowns: column → coefficient, column n (one past the unknowns) the
// constant term. Zero coefficients may be stored.
using LnumForm = absl::flat_hash_map<std::uint32_t, FlintRat>;
using LnumTerms = std::vector<std::pair<std::uint32_t, FlintRat>>;

// Powers of numbers whose value would have more bits than this are left to the general route,
// which refuses them or reads them as it always has.
constexpr double kLnumPowerBits = 1 << 16;

class LnumReader {
 public:
  LnumReader(const ExprPool& pool, std::span<const ExprId> vars) : pool_(pool), n_(static_cast<std::uint32_t>(vars.size())) {
    for (std::size_t j = 0; j < vars.size(); ++j) column_.emplace(vars[j], static_cast<std::uint32_t>(j));
  }

  // The form of one equation; absent when it is not affine in the unknowns with number
  // coefficients. The sum at the top is read into the row itself.
  Lnum<std::optional<LnumForm>> equation(ExprId e) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    LnumForm row;
    const FlintRat one(1);
    if (pool_.kind(e) == NodeKind::Add) {
      for (ExprId c : pool_.args(e)) {
        auto ok = add(c, one, row);
        if (!ok) return std::unexpected(std::move(ok.error()));
        if (!*ok) return std::optional<LnumForm>();
      }
    } else {
      auto ok = add(e, one, row);
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) return std::optional<LnumForm>();
    }
    return std::optional<LnumForm>(std::move(row));
  }

 private:
  // The value of a number, or of an integer power of one; absent for anything else, and for
  // what the general route is to judge (a power too large, a power of 0 with a negative
  // exponent, a float that is not finite).
  std::optional<FlintRat> constant(ExprId e) const {
    FlintRat v;
    switch (pool_.kind(e)) {
      case NodeKind::Integer: {
        const IntRef i = pool_.integer(e);
        if (i.is_small()) fmpq_set_si(v.get(), i.small_value(), 1);
        else fmpz_set_mpz(fmpq_numref(v.get()), i.mpz());
        return v;
      }
      case NodeKind::Rational: fmpq_set_mpq(v.get(), pool_.rational(e).get()); return v;
      case NodeKind::Float: {
        // As the polynomial conversion reads a float: the exact value of its nearest double.
        const double d = mpfr_get_d(pool_.float_value(e).get(), MPFR_RNDN);
        if (!std::isfinite(d)) return std::nullopt;
        BigRat q;
        mpq_set_d(q.get(), d);
        fmpq_set_mpq(v.get(), q.get());
        return v;
      }
      case NodeKind::Pow: {
        const ExprId k = pool_.pow_exp(e);
        if (pool_.kind(k) != NodeKind::Integer) return std::nullopt;
        const IntRef ki = pool_.integer(k);
        if (!ki.is_small()) return std::nullopt;
        const NodeKind bk = pool_.kind(pool_.pow_base(e));
        if (bk != NodeKind::Integer && bk != NodeKind::Rational) return std::nullopt;
        std::optional<FlintRat> base = constant(pool_.pow_base(e));
        if (!base) return std::nullopt;
        const std::int64_t power = ki.small_value();
        if (base->is_zero() && power < 0) return std::nullopt;
        const double bits = static_cast<double>(fmpz_bits(fmpq_numref(base->get())) + fmpz_bits(fmpq_denref(base->get())));
        if (bits * std::fabs(static_cast<double>(power)) > kLnumPowerBits) return std::nullopt;
        fmpq_pow_si(v.get(), base->get(), static_cast<slong>(power));
        return v;
      }
      default: return std::nullopt;
    }
  }

  bool is_constant_kind(ExprId e) const {
    const NodeKind k = pool_.kind(e);
    if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float) return true;
    if (k != NodeKind::Pow) return false;
    const NodeKind bk = pool_.kind(pool_.pow_base(e));
    return bk == NodeKind::Integer || bk == NodeKind::Rational;
  }

  static void accumulate(LnumForm& form, std::uint32_t col, const FlintRat& a, const FlintRat& b) {
    form[col].addmul(a, b);
  }

  // form += scale·e; false when e is not an affine form with number coefficients. Sums below
  // the top are read once each and kept: a sum shared by several products is not read again,
  // so the work is bounded by the size of the expression as a graph.
  Lnum<bool> add(ExprId e, const FlintRat& scale, LnumForm& form) {
    if (auto ok = gb_inner_poll(polled_, 0); !ok) return lnum_stopped(std::move(ok.error()));
    switch (pool_.kind(e)) {
      case NodeKind::Symbol: {
        auto it = column_.find(e);
        if (it == column_.end()) return false;
        form[it->second] += scale;
        return true;
      }
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: {
        std::optional<FlintRat> v = constant(e);
        if (!v) return false;
        accumulate(form, n_, scale, *v);
        return true;
      }
      case NodeKind::Pow: {
        if (is_constant_kind(e)) {
          std::optional<FlintRat> v = constant(e);
          if (!v) return false;
          accumulate(form, n_, scale, *v);
          return true;
        }
        const ExprId k = pool_.pow_exp(e);
        if (pool_.kind(k) != NodeKind::Integer || !pool_.integer(k).is_one()) return false;
        return add(pool_.pow_base(e), scale, form);
      }
      case NodeKind::Mul: {
        FlintRat c = scale;
        std::optional<ExprId> other;
        for (ExprId f : pool_.args(e)) {
          if (is_constant_kind(f)) {
            std::optional<FlintRat> v = constant(f);
            if (!v) return false;
            c *= *v;
          } else if (other) {
            return false;  // a product of two factors that are not numbers
          } else {
            other = f;
          }
        }
        if (!other) {
          form[n_] += c;
          return true;
        }
        return add(*other, c, form);
      }
      case NodeKind::Add: {
        auto it = sums_.find(e);
        if (it == sums_.end()) {
          LnumForm inner;
          const FlintRat one(1);
          for (ExprId c : pool_.args(e)) {
            auto ok = add(c, one, inner);
            if (!ok || !*ok) return ok;
          }
          LnumTerms terms;
          terms.reserve(inner.size());
          for (auto& [col, v] : inner)
            if (!v.is_zero()) terms.emplace_back(col, std::move(v));
          it = sums_.emplace(e, std::move(terms)).first;
        }
        for (const auto& [col, v] : it->second) accumulate(form, col, scale, v);
        return true;
      }
      default: return false;
    }
  }

  const ExprPool& pool_;
  std::uint32_t n_;
  absl::flat_hash_map<ExprId, std::uint32_t> column_;
  absl::flat_hash_map<ExprId, LnumTerms> sums_;
  std::size_t polled_ = 0;
};

// The rows as integers, [A | c] each scaled by the least common multiple of its denominators;
// absent when no row has a non-zero coefficient of an unknown.
Lnum<std::optional<FlintMat>> lnum_matrix(const std::vector<LnumForm>& rows, std::size_t n) {
  FlintMat a(rows.size(), n + 1);
  bool has_unknown = false;
  FlintInt scale, t;
  std::size_t polled = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fmpz_one(scale.get());
    for (const auto& [col, v] : rows[i]) fmpz_lcm(scale.get(), scale.get(), fmpq_denref(v.get()));
    for (const auto& [col, v] : rows[i]) {
      if (auto ok = gb_inner_poll(polled, fmpz_size(scale.get())); !ok) return lnum_stopped(std::move(ok.error()));
      if (v.is_zero()) continue;
      has_unknown = has_unknown || col < n;
      fmpz_divexact(t.get(), scale.get(), fmpq_denref(v.get()));
      fmpz_mul(fmpz_mat_entry(a.get(), static_cast<slong>(i), static_cast<slong>(col)), t.get(), fmpq_numref(v.get()));
    }
  }
  if (!has_unknown) return std::optional<FlintMat>();
  return std::optional<FlintMat>(std::move(a));
}

// The value of a guard at the solution.
Lnum<FlintRat> lnum_guard_value(const GbPoly& g, const std::vector<FlintRat>& values) {
  FlintRat acc, term, c, pw;
  std::size_t polled = 0;
  for (const auto& [e, k] : g.terms) {
    fmpq_set_mpq(c.get(), k.get());
    term = c;
    for (std::size_t j = 0; j < e.size() && j < values.size(); ++j) {
      if (e[j] == 0) continue;
      if (auto ok = gb_inner_poll(polled, fmpz_size(fmpq_numref(term.get())));
          !ok)
        return lnum_stopped(std::move(ok.error()));
      fmpq_pow_si(pw.get(), values[j].get(), static_cast<slong>(e[j]));
      term *= pw;
    }
    acc += term;
  }
  return acc;
}

BigRat lnum_bigrat(const fmpz* num, const fmpz* den) {
  FlintRat v;
  fmpq_set_fmpz_frac(v.get(), num, den);
  BigRat out;
  fmpq_get_mpq(out.get(), v.get());
  return out;
}

Lnum<std::optional<SolveOutcome>> lnum_solve(const ExprPool& pool, const FlintMat& a, std::span<const GbPoly> guards,
                                             std::span<const ExprId> vars) {
  const std::size_t n = vars.size();
  auto red = integer_rref_stepped(a);
  if (!red) return lnum_stopped(std::move(red.error()));
  const fmpz_mat_struct* r = red->r.get();
  const fmpz* den = red->den.get();
  const auto rank = static_cast<std::size_t>(red->rank);
  std::vector<std::size_t> pivot(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    std::size_t j = i == 0 ? 0 : pivot[i - 1] + 1;
    while (fmpz_is_zero(fmpz_mat_entry(r, static_cast<slong>(i), static_cast<slong>(j)))) ++j;
    pivot[i] = j;
  }
  // The pivot of the constant column can only be the last: the row reads 0 = den.
  if (rank > 0 && pivot[rank - 1] == n) return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::NoSolutions{}});

  if (rank == n) {
    // Every unknown a pivot: row k reads den·x_k + R[k][n] = 0.
    std::vector<FlintRat> values(n);
    FlintInt neg;
    std::size_t polled = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const fmpz* c = fmpz_mat_entry(r, static_cast<slong>(k), static_cast<slong>(n));
      // A gcd of den's size brings the value to lowest terms.
      if (auto ok = gb_inner_poll(polled, 4 * fmpz_size(den) + fmpz_size(c)); !ok) return lnum_stopped(std::move(ok.error()));
      fmpz_neg(neg.get(), c);
      fmpq_set_fmpz_frac(values[k].get(), neg.get(), den);
    }
    for (const GbPoly& g : guards) {
      auto v = lnum_guard_value(g, values);
      if (!v) return std::unexpected(std::move(v.error()));
      if (v->is_zero()) return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::Solutions{}});
    }
    IdList tuple;
    tuple.reserve(n);
    BigRat q;
    for (const FlintRat& v : values) {
      if (auto ok = gb_inner_poll(polled, fmpz_size(fmpq_denref(v.get()))); !ok) return lnum_stopped(std::move(ok.error()));
      fmpq_get_mpq(q.get(), v.get());
      tuple.push_back(pool.intern_rational(q.get()));
    }
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    return std::optional<SolveOutcome>(SolveOutcome{SolveOutcome::Solutions{{std::move(tuple)}}});
  }

  // Free unknowns: the rows of the form, each monic (its pivot entry is den), over the unknowns.
  // Every term of a basis polynomial stores one exponent per unknown, so the rows of a wide
  // system take up to rank·(n − rank + 1)·n exponents: their memory is admitted before they are
  // written.
  {
    std::uint64_t terms = 0;
    for (std::size_t i = 0; i < rank; ++i)
      for (std::size_t j = pivot[i]; j <= n; ++j)
        terms += fmpz_is_zero(fmpz_mat_entry(r, static_cast<slong>(i), static_cast<slong>(j))) ? 0 : 1;
    const double bytes = static_cast<double>(terms) * (4.0 * static_cast<double>(n) + 96.0 + 16.0 * static_cast<double>(fmpz_size(den)));
    if (auto room = check_allocation(bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes)); !room)
      return lnum_stopped(std::move(room.error()));
  }
  std::vector<GbPoly> generators;
  generators.reserve(rank);
  std::size_t polled = 0;
  for (std::size_t i = 0; i < rank; ++i) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    GbPoly g;
    g.n_vars = n;
    // The map orders exponent vectors entry by entry: the constant first, then the unknowns from
    // the last, so each term goes at the end.
    for (std::size_t j = n + 1; j-- > 0;) {
      const fmpz* e = fmpz_mat_entry(r, static_cast<slong>(i), static_cast<slong>(j));
      if (fmpz_is_zero(e)) continue;
      if (auto ok = gb_inner_poll(polled, fmpz_size(e) + n / 16); !ok) return lnum_stopped(std::move(ok.error()));
      ExpVec key(n, 0);
      if (j < n) key[j] = 1;
      g.terms.emplace_hint(g.terms.end(), std::move(key), lnum_bigrat(e, den));
    }
    generators.push_back(std::move(g));
  }
  // As the Groebner route does for a basis: every guard is a condition.
  for (const GbPoly& guard : guards)
    if (std::optional<ExprId> e = gbpoly_to_expr(guard, vars, pool)) record_side_condition(*e);
  return std::optional<SolveOutcome>(
      SolveOutcome{SolveOutcome::Ideal{GroebnerBasis{std::move(generators), MonomialOrder::Lex}}});
}

}  // namespace

std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_number_equations(const ExprPool& pool,
                                                                                      std::span<const ExprId> equations,
                                                                                      std::span<const ExprId> vars) {
  if (vars.empty() || equations.empty()) return std::optional<SolveOutcome>();
  LnumReader reader(pool, vars);
  std::vector<LnumForm> rows;
  rows.reserve(equations.size());
  for (ExprId e : equations) {
    auto row = reader.equation(e);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<SolveOutcome>();
    rows.push_back(std::move(**row));
  }
  auto a = lnum_matrix(rows, vars.size());
  if (!a) return std::unexpected(std::move(a.error()));
  if (!*a) return std::optional<SolveOutcome>();
  rows.clear();
  return lnum_solve(pool, **a, {}, vars);
}

std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_number_numerators(
    const ExprPool& pool, std::span<const GbPoly> numerators, std::span<const GbPoly> guards,
    std::span<const ExprId> vars) {
  const std::size_t n = vars.size();
  if (n == 0 || numerators.empty()) return std::optional<SolveOutcome>();
  std::vector<LnumForm> rows;
  rows.reserve(numerators.size());
  std::size_t polled = 0;
  for (const GbPoly& p : numerators) {
    if (p.n_vars != n) return std::optional<SolveOutcome>();
    LnumForm row;
    for (const auto& [e, c] : p.terms) {
      if (auto ok = gb_inner_poll(polled, e.size() / 16); !ok) return lnum_stopped(std::move(ok.error()));
      std::uint32_t col = static_cast<std::uint32_t>(n);
      for (std::size_t j = 0; j < e.size(); ++j) {
        if (e[j] == 0) continue;
        if (e[j] != 1 || col != n) return std::optional<SolveOutcome>();
        col = static_cast<std::uint32_t>(j);
      }
      fmpq_set_mpq(row[col].get(), c.get());
    }
    rows.push_back(std::move(row));
  }
  auto a = lnum_matrix(rows, n);
  if (!a) return std::unexpected(std::move(a.error()));
  if (!*a) return std::optional<SolveOutcome>();
  rows.clear();
  return lnum_solve(pool, **a, guards, vars);
}

}  // namespace talvoro
