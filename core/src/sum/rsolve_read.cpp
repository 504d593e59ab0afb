// Reading a recurrence equation into its shifts, constant coefficients and polynomial
// right-hand side, and the expression operations the solver shares.
#include <absl/container/flat_hash_set.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "sum/rsolve.hpp"

namespace talvoro {

// Nonlinear is the one variant whose text is fixed: it drops any detail, while the others append
// theirs.
std::string RsolveError::message() const {
  switch (kind_) {
    case Kind::Parse: return "rsolve: " + detail_;
    case Kind::Nonlinear: return "rsolve: nonlinear term in sequence variable";
    case Kind::NonPolynomialRhs: return "rsolve: non-polynomial rhs: " + detail_;
    case Kind::Unsupported: return "rsolve: unsupported: " + detail_;
    case Kind::InitialValues: return "rsolve: initial values: " + detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators, since each of them returns in
  // the switch.
  return detail_;
}

std::string_view RsolveError::code() const noexcept {
  switch (kind_) {
    case Kind::Parse: return "E-RSOLVE-001";
    case Kind::Nonlinear: return "E-RSOLVE-002";
    case Kind::NonPolynomialRhs: return "E-RSOLVE-003";
    case Kind::Unsupported: return "E-RSOLVE-004";
    case Kind::InitialValues: return "E-RSOLVE-005";
  }
  return "E-RSOLVE-001";
}

std::optional<std::string_view> RsolveError::remediation() const noexcept {
  switch (kind_) {
    case Kind::Parse:
      return "write the recurrence as a sum of pool.func(seq, [n \u00b1 integer]) shifts plus a polynomial in n, then "
             "call rsolve(equation, n, seq_name)";
    case Kind::Nonlinear: return "each addend may contain at most one sequence application; avoid products like n*f(n)";
    case Kind::NonPolynomialRhs: return "clear denominators; the rhs must be a polynomial in the recurrence index";
    case Kind::Unsupported:
      return "order > 2 non-homogeneous systems and some characteristic factorizations are not implemented yet";
    case Kind::InitialValues: return "pass exactly order-many initial samples as a dict n \u2192 Expr value";
  }
  return std::nullopt;
}

IdList flatten_addends(const ExprPool& pool, ExprId id) { return sum_operands(pool, id); }
IdList flatten_factors(const ExprPool& pool, ExprId id) { return product_operands(pool, id); }

bool mentions_function(const ExprPool& pool, ExprId id, std::string_view name) {
  return any_node(pool, id, [&](ExprId e) { return pool.kind(e) == NodeKind::Func && pool.func_name(e) == name; });
}

// Works on the simplified form and adds up a (slope, constant) pair per addend, recursing into
// each one, so 2·n + 3 gives (2, 0) + (0, 3) = (2, 3). One addend that cannot be read refuses the
// whole expression. A symbolic constant is refused as well: n + a has no pair, because both parts
// must be rational numbers.
std::optional<std::pair<BigRat, BigRat>> recurrence_affine_in(const ExprPool& pool, ExprId id, ExprId n) {
  const ExprId s = simplify(id, pool).value;
  if (s == n) return std::make_pair(BigRat::from_i64(1), BigRat());
  switch (pool.kind(s)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return std::make_pair(BigRat(), *expr_as_rational(pool, s));
    case NodeKind::Add: {
      BigRat c1, c0;
      for (ExprId t : pool.args(s)) {
        if (t == n) {
          c1 = c1 + BigRat::from_i64(1);
          continue;
        }
        auto p = recurrence_affine_in(pool, t, n);
        if (!p) return std::nullopt;
        c1 = c1 + p->first;
        c0 = c0 + p->second;
      }
      return std::make_pair(std::move(c1), std::move(c0));
    }
    case NodeKind::Mul: {
      const auto a = pool.args(s);
      // Only number times n, in either order, counts as a product here; a·n and 2·a·n are refused.
      if (a.size() != 2) return std::nullopt;
      for (int i = 0; i < 2; ++i)
        if (a[i] == n) {
          const ExprId other = a[1 - i];
          if (pool.kind(other) == NodeKind::Integer || pool.kind(other) == NodeKind::Rational)
            return std::make_pair(*expr_as_rational(pool, other), BigRat());
        }
      return std::nullopt;
    }
    case NodeKind::Pow:
      if (pool.pow_base(s) == n && pool.kind(pool.pow_exp(s)) == NodeKind::Integer &&
          pool.integer(pool.pow_exp(s)).is_one())
        return std::make_pair(BigRat::from_i64(1), BigRat());
      return std::nullopt;
    default: return std::nullopt;
  }
}

// When the substitution is stopped, the budget error is parked in the pending slot and expr comes
// back unchanged, still holding n. A caller has to look at the parked error before it takes the
// result for the value at k.
ExprId substitute_integer(const ExprPool& pool, ExprId expr, ExprId n, std::int64_t k) {
  SubsMap m;
  m.emplace(n, pool.intern_integer(k));
  auto r = subs(pool, expr, m);
  if (!r) {
    pending_budget_error_slot() = BudgetError(r.error());
    return expr;
  }
  return simplify(*r, pool).value;
}

// The range is half-open, so from = 0 and to = 2 give C0 and C1, and from >= to gives an empty
// list.
IdList constant_symbols(const ExprPool& pool, std::size_t from, std::size_t to) {
  IdList out;
  for (std::size_t i = from; i < to; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'C');
    out.push_back(pool.intern_symbol(name, Domain::Real, true));
  }
  return out;
}

namespace {

ExprId rread_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

RsolveError rread_parse(std::string text) { return RsolveError(RsolveError::Kind::Parse, std::move(text)); }

}  // namespace

// The equation is an expression equal to zero. Each addend is either a number times one f(n + s),
// collected by shift, or a term of the right-hand side, which is negated once all are read. For
// f(n + 1) − 2·f(n) − n the shifts are {0: −2, 1: 1}, so the order is 1, the coefficients are [1,
// −2], and the right-hand side n becomes n − 1 once the highest shift is moved to f(n).
std::expected<NormalisedRecurrence, RsolveError> read_recurrence(const ExprPool& pool, ExprId equation, ExprId n,
                                                                 std::string_view seq_name) {
  const ExprId eq = rread_simplify(pool, equation);
  std::map<std::int64_t, BigRat> shifts;
  IdList rhs_terms;
  for (ExprId addend : flatten_addends(pool, eq)) {
    if (!checkpoint_or_park()) return std::unexpected(RsolveError(RsolveError::Kind::Unsupported, "stopped"));
    BigRat coefficient = BigRat::from_i64(1);
    IdList others;
    std::optional<std::int64_t> shift;
    for (ExprId f : flatten_factors(pool, addend)) {
      const NodeKind kind = pool.kind(f);
      if (kind == NodeKind::Integer || kind == NodeKind::Rational) {
        coefficient = coefficient * *expr_as_rational(pool, f);
        continue;
      }
      // Applications of other functions, and powers such as f(n)^2, are not sequence terms at this
      // point; they go with the remaining factors.
      if (kind != NodeKind::Func || pool.func_name(f) != seq_name) {
        others.push_back(f);
        continue;
      }
      if (pool.arity(f) != 1) return std::unexpected(rread_parse("sequence applications must have exactly one index argument"));
      // A second application in the same product, as in f(n)·f(n − 1).
      if (shift) return std::unexpected(RsolveError(RsolveError::Kind::Nonlinear));
      auto aff = recurrence_affine_in(pool, pool.args(f)[0], n);
      if (!aff)
        return std::unexpected(rread_parse("sequence index must be an affine integer shift of the recurrence variable"));
      // Refuses f(2·n), and also f(3), whose slope is 0.
      if (!aff->first.is_one())
        return std::unexpected(rread_parse("recurrence variable must appear with coefficient 1 in each index"));
      if (!aff->second.is_integer()) return std::unexpected(rread_parse("index shift must be an integer"));
      const BigInt c0 = aff->second.numerator();
      // The range is tested before the conversion because mpz_get_si silently truncates a value
      // that does not fit.
      if (!c0.fits_i64())
        return std::unexpected(RsolveError(RsolveError::Kind::Unsupported,
                                           "index shift " + c0.to_decimal() +
                                               " is too large (recurrence order is limited to " +
                                               std::to_string(kRsolveMaxOrder) + ")"));
      shift = mpz_get_si(c0.get());
    }
    // Checked only after all factors are read, since the other factor may stand before or after
    // the application. This keeps the coefficients plain rationals: both n·f(n) and a·f(n) are
    // refused.
    if (shift && !others.empty()) return std::unexpected(RsolveError(RsolveError::Kind::Nonlinear));
    if (shift) {
      // Applications with the same shift add up. A sum of 0 keeps its entry, so it still counts
      // when the lowest and highest shifts are taken.
      auto [it, fresh] = shifts.try_emplace(*shift, coefficient);
      if (!fresh) it->second = it->second + coefficient;
      continue;
    }
    const ExprId c = rational_to_expr(pool, coefficient);
    if (others.empty()) {
      rhs_terms.push_back(c);
    } else if (others.size() == 1) {
      rhs_terms.push_back(coefficient.is_one() ? others[0] : rread_simplify(pool, mul(pool, {c, others[0]})));
    } else {
      IdList all;
      if (!coefficient.is_one()) all.push_back(c);
      all.insert(all.end(), others.begin(), others.end());
      rhs_terms.push_back(rread_simplify(pool, mul(pool, all)));
    }
  }
  if (shifts.empty()) return std::unexpected(rread_parse("no sequence term in equation"));
  const std::int64_t s_min = shifts.begin()->first, s_max = shifts.rbegin()->first;
  // The difference of two 64-bit shifts can need 65 bits, so it is formed in 128 bits. The limit
  // is enforced before the coefficient vector is sized from it.
  const __int128 span = static_cast<__int128>(s_max) - s_min;
  if (span > static_cast<__int128>(kRsolveMaxOrder)) {
    BigInt d = BigInt::from_i64(s_max);
    BigInt lo = BigInt::from_i64(s_min);
    mpz_sub(d.get(), d.get(), lo.get());
    return std::unexpected(RsolveError(RsolveError::Kind::Unsupported, "recurrence order " + d.to_decimal() +
                                                                           " exceeds the supported maximum " +
                                                                           std::to_string(kRsolveMaxOrder)));
  }
  NormalisedRecurrence rec;
  rec.order = static_cast<std::uint64_t>(span);
  rec.max_shift = s_max;
  // Shifts that do not occur keep the coefficient 0: f(n + 2) − f(n) gives [1, 0, −1].
  rec.coefficients.assign(rec.order + 1, BigRat());
  for (const auto& [s, q] : shifts) {
    BigRat& slot = rec.coefficients[static_cast<std::size_t>(s_max - s)];
    slot = slot + q;
  }
  // Everything below divides by c_0, so a highest shift whose coefficients cancelled has to be
  // refused first.
  if (rec.coefficients[0].sign() == 0)
    return std::unexpected(rread_parse("leading coefficient of f(n) vanishes after normalization"));
  ExprId rhs = pool.intern_integer(std::int64_t{0});
  if (!rhs_terms.empty()) {
    const ExprId sum = rread_simplify(pool, add(pool, rhs_terms));
    // The collected terms stood on the same side as the sequence terms, hence the change of sign.
    rhs = rread_simplify(pool, mul(pool, {sum, pool.intern_integer(std::int64_t{-1})}));
  }
  if (s_max != 0) {
    // Negated as a BigInt because −s_max overflows 64 bits when s_max is the smallest 64-bit
    // integer.
    BigInt neg = BigInt::from_i64(s_max);
    mpz_neg(neg.get(), neg.get());
    const ExprId shifted = rread_simplify(pool, add(pool, {n, integer_to_expr(pool, neg)}));
    SubsMap m;
    m.emplace(n, shifted);
    auto r = subs(pool, rhs, m);
    if (!r) {
      pending_budget_error_slot() = BudgetError(r.error());
      return std::unexpected(RsolveError(RsolveError::Kind::Unsupported, "stopped"));
    }
    rhs = rread_simplify(pool, *r);
  }
  rec.rhs = rhs;
  // Catches applications the factor loop did not see, such as f(n)^2 or f(n) inside another
  // function's argument.
  if (mentions_function(pool, rhs, seq_name))
    return std::unexpected(rread_parse("right-hand side still references the sequence"));
  auto poly = unipoly::from_symbolic_cleared_scaled(pool, rhs, n);
  if (!poly) return std::unexpected(RsolveError(RsolveError::Kind::NonPolynomialRhs, poly.error().message()));
  const BigRat scale(poly->scale);
  // The polynomial read has integer coefficients and equals scale times the right-hand side, so
  // one division by scale·c_0 gives r(n)/c_0. With r = n/2 + 1/3 cleared to 3·n + 2 at scale 6 and
  // c_0 = 2, dividing by 12 gives n/4 + 1/6.
  BigRat c0_times_scale = scale * rec.coefficients[0];
  std::vector<BigRat> r;
  for (BigInt& v : unipoly::coefficients(poly->poly)) {
    BigRat q(v);
    mpq_div(q.get(), q.get(), c0_times_scale.get());
    r.push_back(std::move(q));
  }
  rec.normalised_rhs = RatUniPoly::trim(RatUniPoly(std::move(r)));
  // The first entry is c_0/c_0 = 1, so index j in normalised matches index j in coefficients.
  for (const BigRat& c : rec.coefficients) {
    BigRat a;
    mpq_div(a.get(), c.get(), rec.coefficients[0].get());
    rec.normalised.push_back(std::move(a));
  }
  return rec;
}

}  // namespace talvoro
