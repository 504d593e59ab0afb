/*
 * Builds the ring of x, exponentials and logarithms in which an integrand becomes a fraction of
 * polynomials, and converts expressions into it. Variable i of a polynomial is gens[i]: x first,
 * then one exponential for each lattice basis row, then the logarithms. The derivative of gens[i]
 * is derivative_numerators[i] over the shared denominator. build_exp_log_ring fixes the generators
 * first, since expr_to_ring is already used on the half-built ring to find those derivatives. A
 * tower whose independence cannot be shown is refused with an error.
 */
#include "integrate/norman_ring.hpp"

#include <algorithm>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "poly/cancel.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// Limits the recursion of both nr_collect and expr_to_ring. Depth starts at 0 and is refused when
// greater than this, so 256 still passes.
constexpr std::uint32_t kNormanMaxDepth = 256;

NormanError nr_outside(std::string t) { return NormanError::OutsideRing{std::move(t)}; }
NormanError nr_dependent(std::string t) { return NormanError::NotIndependent{std::move(t)}; }
NormanError nr_cap(std::string t) { return NormanError::SizeCap{std::move(t)}; }
// A failed ring operation; the stop when it failed because a memory check refused a product
// (the refusal kept in the thread's slot, budget/budget.hpp).
NormanError nr_arith() {
  if (const std::optional<BudgetError>& refused = refused_allocation()) return NormanError::Stopped{*refused};
  return NormanError::RingArithmetic{};
}

// Cancellation or a budget stop, checked once per node of the conversion and per factor of a
// power.
std::optional<NormanError> nr_stop() {
  if (auto b = integration_budget_check(); !b) return NormanError(NormanError::Stopped{b.error()});
  return std::nullopt;
}

// The monomial 1 has an empty exponent vector, so this is a single term with that key and
// coefficient 1. The zero polynomial has no terms and gives false.
bool nr_is_constant_one(const MultiPoly& p) {
  return p.terms.size() == 1 && p.terms.begin()->first.empty() && p.terms.begin()->second.is_one();
}

// The denominator must not be zero; ring_pow tests for a zero base before it swaps the two parts.
NormanResult<RationalFunction> nr_cancelled(MultiPoly n, MultiPoly d) {
  auto c = cancel_common_factor(std::move(n), std::move(d));
  if (!c) return std::unexpected(nr_arith());
  return RationalFunction{std::move(c->first), std::move(c->second)};
}

NormanResult<RationalFunction> nr_mul(RationalFunction a, RationalFunction b) {
  auto r = RationalFunction::mul(std::move(a), std::move(b));
  if (!r) return std::unexpected(nr_arith());
  return std::move(*r);
}

// Collection of the tower candidates: inner exponentials and logarithms before outer ones.
std::optional<NormanError> nr_collect(const ExprPool& pool, ExprId e, ExprId x, IdList& exp_args, IdList& log_nodes,
                                      IdList& log_args, std::uint32_t depth) {
  if (depth > kNormanMaxDepth) return nr_cap("expression nesting depth");
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
      // Only the integration variable is admitted, so an integrand with a symbolic parameter is
      // refused.
      if (e == x) return std::nullopt;
      return nr_outside("free symbol `" + std::string(pool.symbol_name(e)) + "` is outside the exp/log ring");
    case NodeKind::Integer:
    case NodeKind::Rational: return std::nullopt;
    case NodeKind::Float: return nr_outside("floating-point literal is outside the exp/log ring");
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (auto err = nr_collect(pool, c, x, exp_args, log_nodes, log_args, depth + 1)) return err;
      return std::nullopt;
    case NodeKind::Pow:
      // Only the kind of the exponent is tested here; its size is limited during conversion, in
      // ring_pow.
      if (pool.kind(pool.pow_exp(e)) != NodeKind::Integer) return nr_outside("non-integer exponent (radical or symbolic power)");
      if (auto err = nr_collect(pool, pool.pow_base(e), x, exp_args, log_nodes, log_args, depth + 1)) return err;
      return nr_collect(pool, pool.pow_exp(e), x, exp_args, log_nodes, log_args, depth + 1);
    case NodeKind::Func: {
      const std::string_view nm = pool.func_name(e);
      if ((nm == "exp" || nm == "log") && pool.arity(e) == 1) {
        const ExprId a = pool.args(e)[0];
        // The argument is visited before its own node is recorded, which gives the inner-first
        // order: log(log(x)) leaves log_nodes as log(x), then log(log(x)).
        if (auto err = nr_collect(pool, a, x, exp_args, log_nodes, log_args, depth + 1)) return err;
        if (nm == "exp") {
          if (std::find(exp_args.begin(), exp_args.end(), a) == exp_args.end()) exp_args.push_back(a);
        } else if (std::find(log_nodes.begin(), log_nodes.end(), e) == log_nodes.end()) {
          // log_nodes and log_args must stay parallel. The ring builder takes generators from the
          // first and their derivatives from the second, pairing them by position.
          log_nodes.push_back(e);
          log_args.push_back(a);
        }
        return std::nullopt;
      }
      return nr_outside("`" + std::string(nm) + "` is outside the exp/log ring");
    }
    default: return nr_outside("non-algebraic node is outside the exp/log ring");
  }
}

BigInt nr_lcm(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_lcm(r.get(), a.get(), b.get());
  return r;
}

}  // namespace

// Exponent vectors drop trailing zeros, so an index past the end means degree 0. The zero
// polynomial also gives 0.
std::uint32_t multipoly_degree_in(const MultiPoly& p, std::size_t i) {
  std::uint32_t d = 0;
  for (const auto& [e, c] : p.terms)
    if (i < e.size()) d = std::max(d, e[i]);
  return d;
}

RationalFunction ring_one(const IdList& vars) { return RationalFunction{MultiPoly::constant(vars, 1), MultiPoly::constant(vars, 1)}; }

// Trailing zeros are trimmed so that equal monomials have equal keys: {0,1,0} becomes {0,1}, and
// an all-zero vector becomes the empty key of the constant 1.
MultiPoly ring_monomial(const IdList& vars, const ExpVec& exps) {
  ExpVec e = exps;
  while (!e.empty() && e.back() == 0) e.pop_back();
  MultiPoly out{vars, {}};
  out.terms.append_sorted(std::move(e), Coeff(1));
  return out;
}

NormanResult<RationalFunction> ring_from_numerator(const IdList& vars, MultiPoly p) {
  return nr_cancelled(std::move(p), MultiPoly::constant(vars, 1));
}

// Multiplies |n| times, checking for a stop before each product. A negative n first inverts the
// fraction: (x/(x+1))^-2 starts from (x+1)/x and ends as (x+1)^2/x^2. With n = 0 the result is 1,
// even for a zero base.
NormanResult<RationalFunction> ring_pow(const IdList& vars, RationalFunction r, std::int64_t n) {
  // Testing the range first bounds the loop and keeps -n from overflowing below.
  if (n > 64 || n < -64) return std::unexpected(nr_cap("exponent magnitude"));
  RationalFunction base = std::move(r);
  if (n < 0) {
    if (base.is_zero()) return std::unexpected(nr_arith());
    auto inv = nr_cancelled(std::move(base.denom), std::move(base.numer));
    if (!inv) return inv;
    base = std::move(*inv);
  }
  auto acc = ring_from_numerator(vars, MultiPoly::constant(vars, 1));
  if (!acc) return acc;
  RationalFunction result = std::move(*acc);
  const std::int64_t k = n < 0 ? -n : n;
  for (std::int64_t i = 0; i < k; ++i) {
    if (auto stop = nr_stop()) return std::unexpected(std::move(*stop));
    auto m = nr_mul(std::move(result), base);
    if (!m) return m;
    result = std::move(*m);
  }
  return result;
}

// For x and x^2+x the gcd is x, the quotient x+1 and the result x^2+x. The result is used as a
// common denominator, so a constant factor does no harm.
std::optional<MultiPoly> multipoly_lcm(const MultiPoly& a, const MultiPoly& b) {
  if (nr_is_constant_one(a)) return b;
  if (nr_is_constant_one(b)) return a;
  if (a.vars == b.vars && a.terms.size() == b.terms.size() &&
      std::equal(a.terms.begin(), a.terms.end(), b.terms.begin()))
    return a;
  auto g = MultiPoly::gcd(a, b);
  // Without a gcd the plain product serves: it is still a common multiple, only not the least one.
  if (!g) return MultiPoly::mul_owned(a, b);
  auto q = MultiPoly::divides(b, *g);
  if (!q) return std::nullopt;
  return MultiPoly::mul_owned(a, std::move(*q));
}

// Writes a as a sum of rational coefficients times distinct atoms: the terms 2x, x/3 and 5 give x
// with 7/3 and 1 with 5. Only the top sum and the top product of each term are opened, so 2*(x+1)
// yields the atom x+1, not x and 1. A float factor gives nullopt.
std::optional<std::vector<std::pair<ExprId, BigRat>>> split_exp_argument(const ExprPool& pool, ExprId a) {
  IdList terms;
  if (pool.kind(a) == NodeKind::Add) terms.assign(pool.args(a).begin(), pool.args(a).end());
  else terms.push_back(a);
  std::vector<std::pair<ExprId, BigRat>> out;
  for (ExprId t : terms) {
    BigRat c = BigRat::from_i64(1);
    IdList fs, rest;
    if (pool.kind(t) == NodeKind::Mul) fs.assign(pool.args(t).begin(), pool.args(t).end());
    else fs.push_back(t);
    for (ExprId f : fs) {
      if (pool.kind(f) == NodeKind::Integer) c = c * BigRat(pool.integer(f).to_bigint());
      else if (pool.kind(f) == NodeKind::Rational) c = c * pool.rational(f);
      else if (pool.kind(f) == NodeKind::Float) return std::nullopt;
      else rest.push_back(f);
    }
    // A purely numeric term belongs to the atom 1. Atoms are matched by id, here and in the ring,
    // so the remaining factors are rebuilt through the pool.
    const ExprId atom = rest.empty() ? int_node(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, rest);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == atom; });
    if (it != out.end()) it->second = it->second + c;
    else out.emplace_back(atom, c);
  }
  // Terms that cancelled must go, or they would add useless columns to the lattice. An empty
  // result stands for argument 0, which exp_to_ring turns into 1.
  std::erase_if(out, [](const auto& p) { return p.second.sign() == 0; });
  return out;
}

// Finds integers q[j] such that a is the sum of q[j] times the argument of exponential generator
// j; exp(a) is then the product of those generator powers. With exp(x/2) and exp(x/3) in the
// tower, scale is 6 and the generator is exp(x/6), so exp(x/2) has w = 3 and becomes its cube.
NormanResult<RationalFunction> exp_to_ring(const ExpLogRing& ring, const ExprPool& pool, ExprId a) {
  auto split = split_exp_argument(pool, a);
  if (!split) return std::unexpected(nr_outside("exponential argument is not a ℚ-combination of atoms"));
  std::vector<BigRat> v(ring.atoms.size(), BigRat::from_i64(0));
  for (const auto& [atom, c] : *split) {
    auto it = std::find(ring.atoms.begin(), ring.atoms.end(), atom);
    if (it == ring.atoms.end()) return std::unexpected(nr_dependent("exponential argument uses an atom outside the reduced basis"));
    v[static_cast<std::size_t>(it - ring.atoms.begin())] = v[static_cast<std::size_t>(it - ring.atoms.begin())] + c;
  }
  std::vector<BigInt> w;
  for (const BigRat& r : v) {
    const BigRat s = r * BigRat(ring.scale);
    // A fraction left after scaling cannot be an integer combination of the integer basis rows.
    if (!s.is_integer()) return std::unexpected(nr_dependent("exponential argument falls outside the reduced lattice"));
    w.push_back(s.numerator());
  }
  // Rows are used in pivot order. A later row is zero in all earlier pivot columns, so a column
  // cleared once stays cleared and each quotient is final.
  std::vector<BigInt> q(ring.basis.size());
  for (std::size_t j = 0; j < ring.basis.size(); ++j) {
    const std::size_t p = ring.pivot_columns[j];
    if (w[p].sign() == 0) continue;
    if (!mpz_divisible_p(w[p].get(), ring.basis[j][p].get()))
      return std::unexpected(nr_dependent("exponential argument falls outside the lattice"));
    mpz_divexact(q[j].get(), w[p].get(), ring.basis[j][p].get());
    for (std::size_t c = 0; c < w.size(); ++c) mpz_submul(w[c].get(), q[j].get(), ring.basis[j][c].get());
  }
  // The pivot columns are zero by now, but other columns may not be; any remainder means exp(a) is
  // not a product of generator powers.
  for (const BigInt& r : w)
    if (r.sign() != 0) return std::unexpected(nr_dependent("exponential argument falls outside the lattice"));
  RationalFunction result = ring_one(ring.gens);
  for (std::size_t j = 0; j < q.size(); ++j) {
    if (q[j].sign() == 0) continue;
    if (!mpz_fits_slong_p(q[j].get())) return std::unexpected(nr_cap("exponential power"));
    // Basis row j belongs to gens[j + 1] because x holds index 0.
    ExpVec e(j + 2, 0);
    e[j + 1] = 1;
    auto mono = ring_from_numerator(ring.gens, ring_monomial(ring.gens, e));
    if (!mono) return mono;
    auto pw = ring_pow(ring.gens, std::move(*mono), mpz_get_si(q[j].get()));
    if (!pw) return pw;
    auto m = nr_mul(std::move(result), std::move(*pw));
    if (!m) return m;
    result = std::move(*m);
  }
  return result;
}

// Converts bottom-up, combining the fractions of the children. Nodes must be built from the ring's
// generators, apart from exponentials, which may be any integer combination of the basis
// arguments.
NormanResult<RationalFunction> expr_to_ring(const ExpLogRing& ring, const ExprPool& pool, ExprId e, std::uint32_t depth) {
  if (depth > kNormanMaxDepth) return std::unexpected(nr_cap("expression nesting depth"));
  if (auto stop = nr_stop()) return std::unexpected(std::move(*stop));
  // This lookup must come before the switch on kind: x and the logarithms are recognised only
  // here, and the cases below refuse them. It compares ids, so a logarithm written differently is
  // not found.
  if (auto it = std::find(ring.gens.begin(), ring.gens.end(), e); it != ring.gens.end()) {
    const std::size_t i = static_cast<std::size_t>(it - ring.gens.begin());
    ExpVec v(i + 1, 0);
    v[i] = 1;
    return ring_from_numerator(ring.gens, ring_monomial(ring.gens, v));
  }
  auto refused = [](std::string d) { return std::unexpected(nr_outside(d + " is not a generator of the ring")); };
  switch (pool.kind(e)) {
    case NodeKind::Symbol: return refused("symbol `" + std::string(pool.symbol_name(e)) + "`");
    case NodeKind::Integer:
      return RationalFunction{MultiPoly::constant_integer(ring.gens, pool.integer(e).to_bigint()),
                              MultiPoly::constant(ring.gens, 1)};
    case NodeKind::Rational: {
      const BigRat& q = pool.rational(e);
      return nr_cancelled(MultiPoly::constant_integer(ring.gens, q.numerator()),
                          MultiPoly::constant_integer(ring.gens, q.denominator()));
    }
    case NodeKind::Float: return refused("floating-point literal");
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      // Starts from 0/1 for a sum and 1/1 for a product.
      RationalFunction acc = is_add ? RationalFunction{MultiPoly{ring.gens, {}}, MultiPoly::constant(ring.gens, 1)}
                                    : ring_one(ring.gens);
      for (ExprId c : pool.args(e)) {
        auto r = expr_to_ring(ring, pool, c, depth + 1);
        if (!r) return r;
        auto s = is_add ? RationalFunction::add(std::move(acc), std::move(*r))
                        : RationalFunction::mul(std::move(acc), std::move(*r));
        if (!s) return std::unexpected(nr_arith());
        acc = std::move(*s);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      // The fit is tested before to_i64 is called; ring_pow then refuses magnitudes above 64, so
      // x^100 ends in a size cap error.
      if (pool.kind(ex) != NodeKind::Integer || !pool.integer(ex).fits_i64())
        return std::unexpected(nr_outside("non-integer exponent"));
      auto b = expr_to_ring(ring, pool, pool.pow_base(e), depth + 1);
      if (!b) return b;
      return ring_pow(ring.gens, std::move(*b), pool.integer(ex).to_i64());
    }
    case NodeKind::Func:
      if (pool.func_name(e) == "exp" && pool.arity(e) == 1) return exp_to_ring(ring, pool, pool.args(e)[0]);
      return refused("`" + std::string(pool.func_name(e)) + "`");
    default: return refused("non-algebraic node");
  }
}

// Generators are matched by id, so the raw derivative is simplified before conversion, as the
// driver does with the integrand. The ring needs its generators and lattice for this, but not yet
// its derivatives.
NormanResult<RationalFunction> ring_derivative_of(const ExpLogRing& ring, const ExprPool& pool, ExprId e, ExprId x) {
  auto d = diff_raw(e, x, pool);
  if (!d) return std::unexpected(nr_arith());
  return expr_to_ring(ring, pool, simplify(d->value, pool).value, 0);
}

// Applies the chain rule, summing the partial derivative in each generator times that generator's
// derivative numerator. The result is to be read over ring.denominator. With generators x and t =
// log(x), the denominator is x and the numerators are x and 1, so x*t gives x*t + x, which over x
// is t + 1.
MultiPoly derivation_numerator(const ExpLogRing& ring, const MultiPoly& p) {
  MultiPoly out{ring.gens, {}};
  for (std::size_t i = 0; i < ring.gens.size(); ++i) {
    MultiPoly d = MultiPoly::derivative(p, i);
    if (d.is_zero()) continue;
    auto prod = MultiPoly::mul_owned(std::move(d), ring.derivative_numerators.at(i));
    // The return type carries no error, so a failed product goes to fatal instead of back to the
    // caller.
    if (!prod) fatal("derivation_numerator: product out of range");
    out = MultiPoly::add(std::move(out), std::move(*prod));
  }
  return out;
}

// Factors each logarithm argument and keeps its exponents as a matrix row; the logarithms pass if
// the rows are linearly independent. Arguments x, x+1 and x^2+x give (1,0), (0,1) and (1,1), of
// rank 2 for three logarithms, so they are refused. m is the number of exponential generators, at
// indices 1 to m.
std::optional<NormanError> check_log_independence(const ExpLogRing& ring, const ExprPool& pool, const IdList& log_args,
                                                  std::size_t m) {
  if (log_args.empty()) return std::nullopt;
  std::vector<MultiPoly> distinct;
  std::vector<std::vector<std::pair<std::size_t, std::int64_t>>> rows;
  // A factor is fixed only up to sign. If x-1 and 1-x had separate columns, dependent arguments
  // could look independent.
  auto same_up_to_sign = [](const MultiPoly& a, const MultiPoly& b) {
    if (a.vars != b.vars || a.terms.size() != b.terms.size()) return false;
    if (std::equal(a.terms.begin(), a.terms.end(), b.terms.begin())) return true;
    MultiPoly nb = MultiPoly::neg(b);
    return std::equal(a.terms.begin(), a.terms.end(), nb.terms.begin());
  };
  for (ExprId u : log_args) {
    auto r = expr_to_ring(ring, pool, u, 0);
    if (!r) return r.error();
    std::vector<std::pair<std::size_t, std::int64_t>> row;
    for (int side = 0; side < 2; ++side) {
      const MultiPoly& p = side == 0 ? r->numer : r->denom;
      auto fac = MultiPoly::factor_z(p);
      if (!fac) return nr_arith();
      for (const auto& [f, e] : fac->second) {
        // A constant factor only adds a constant to the logarithm, so it gets no column.
        if (MultiPoly::total_degree(f) == 0) continue;
        // A monomial in exponentials alone gets no column either: its logarithm is a combination
        // of their arguments plus a constant, as log(x*exp(x)) is log(x) + x. An argument with
        // nothing else leaves an empty row and so fails the rank test.
        if (f.terms.size() == 1) {
          const ExpVec& v = f.terms.begin()->first;
          bool only_exp = true;
          for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0 && (i == 0 || i > m)) only_exp = false;
          if (only_exp) continue;
        }
        std::size_t col = distinct.size();
        for (std::size_t c = 0; c < distinct.size(); ++c)
          if (same_up_to_sign(distinct[c], f)) col = c;
        if (col == distinct.size()) distinct.push_back(f);
        // Denominator factors count negatively: x/(x+1) gives +1 for x and -1 for x+1.
        row.emplace_back(col, side == 0 ? static_cast<std::int64_t>(e) : -static_cast<std::int64_t>(e));
      }
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::vector<BigRat>> M(rows.size(), std::vector<BigRat>(distinct.size(), BigRat::from_i64(0)));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (auto [c, e] : rows[i]) M[i][c] = M[i][c] + BigRat::from_i64(e);
  std::size_t rank = 0;
  // Gauss–Jordan elimination over the rationals; each column with a nonzero entry at or below the
  // current rank supplies one pivot.
  for (std::size_t c = 0; c < distinct.size() && rank < M.size(); ++c) {
    std::size_t piv = rank;
    while (piv < M.size() && M[piv][c].sign() == 0) ++piv;
    if (piv == M.size()) continue;
    std::swap(M[rank], M[piv]);
    for (std::size_t i = 0; i < M.size(); ++i) {
      if (i == rank || M[i][c].sign() == 0) continue;
      BigRat f;
      // The factor is computed before the row changes, since the loop below overwrites M[i][c] in
      // its first step.
      mpq_div(f.get(), M[i][c].get(), M[rank][c].get());
      for (std::size_t k = c; k < distinct.size(); ++k) M[i][k] = M[i][k] - f * M[rank][k];
    }
    ++rank;
  }
  if (rank == log_args.size()) return std::nullopt;
  return nr_dependent("the tower's logarithm arguments are multiplicatively dependent modulo constants");
}

// Collects the exponentials and logarithms of f, reduces the exponential arguments to a lattice
// basis, fixes the generators, then finds their derivatives and brings them to one denominator. f
// should already be simplified, as subexpressions are compared by id.
NormanResult<ExpLogRing> build_exp_log_ring(const ExprPool& pool, ExprId f, ExprId x) {
  IdList exp_args, log_nodes, log_args;
  if (auto err = nr_collect(pool, f, x, exp_args, log_nodes, log_args, 0)) return std::unexpected(*err);
  std::vector<std::vector<std::pair<ExprId, BigRat>>> splits;
  for (ExprId a : exp_args) {
    auto s = split_exp_argument(pool, a);
    if (!s) return std::unexpected(nr_outside("exponential argument is not a ℚ-combination of atoms"));
    splits.push_back(std::move(*s));
  }
  ExpLogRing ring;
  IdList other_atoms, log_atoms;
  bool has_one = false;
  const ExprId one = int_node(pool, 1);
  for (const auto& s : splits)
    for (const auto& [atom, c] : s) {
      if (atom == one) {
        has_one = true;
        continue;
      }
      const bool is_log = std::find(log_nodes.begin(), log_nodes.end(), atom) != log_nodes.end();
      IdList& l = is_log ? log_atoms : other_atoms;
      if (std::find(l.begin(), l.end(), atom) == l.end()) l.push_back(atom);
    }
  // The column order matters: other atoms, then logarithms, then 1. Elimination from the left thus
  // exposes any combination made of logarithms alone as a basis row of its own, which is tested
  // further down.
  ring.atoms = other_atoms;
  ring.atoms.insert(ring.atoms.end(), log_atoms.begin(), log_atoms.end());
  if (has_one) ring.atoms.push_back(one);
  if (ring.atoms.size() >= 17) return std::unexpected(nr_cap("exponential atom count"));
  // The lcm of all coefficient denominators, so each scaled row is integral; this is why only the
  // numerator is added to the row below.
  ring.scale = BigInt(1L);
  for (const auto& s : splits)
    for (const auto& [atom, c] : s) ring.scale = nr_lcm(ring.scale, c.denominator());
  std::vector<std::vector<BigInt>> rows;
  for (const auto& s : splits) {
    std::vector<BigInt> row(ring.atoms.size());
    for (const auto& [atom, c] : s) {
      const std::size_t idx = static_cast<std::size_t>(std::find(ring.atoms.begin(), ring.atoms.end(), atom) - ring.atoms.begin());
      const BigRat v = c * BigRat(ring.scale);
      mpz_add(row[idx].get(), row[idx].get(), mpq_numref(v.get()));
    }
    rows.push_back(std::move(row));
  }
  // Integer echelon basis of the lattice spanned by the rows.
  std::size_t r0 = 0;
  // Runs Euclid's algorithm on each column: the row with the smallest entry reduces the others
  // until one is left, which joins the basis. Only integer row steps are used, so the lattice
  // stays the same. For x/2 and x/3 the rows (3) and (2) become (1) and (0).
  for (std::size_t c = 0; c < ring.atoms.size(); ++c) {
    for (;;) {
      std::vector<std::size_t> Z;
      for (std::size_t r = r0; r < rows.size(); ++r)
        if (rows[r][c].sign() != 0) Z.push_back(r);
      if (Z.size() < 2) {
        if (Z.empty()) break;
        std::swap(rows[Z[0]], rows[r0]);
        // A positive pivot fixes the sign of the generator, so a lone exp(-x) is expressed through
        // exp(x).
        if (rows[r0][c].sign() < 0)
          for (BigInt& v : rows[r0]) mpz_neg(v.get(), v.get());
        ring.basis.push_back(rows[r0]);
        ring.pivot_columns.push_back(c);
        ++r0;
        break;
      }
      std::size_t p = Z[0];
      for (std::size_t r : Z)
        if (mpz_cmpabs(rows[r][c].get(), rows[p][c].get()) < 0) p = r;
      for (std::size_t r : Z) {
        if (r == p) continue;
        BigInt q;
        mpz_tdiv_q(q.get(), rows[r][c].get(), rows[p][c].get());
        if (q.sign() == 0) continue;
        // Starting at c is enough, as rows from r0 on are already zero in the earlier columns.
        for (std::size_t k = c; k < ring.atoms.size(); ++k) mpz_submul(rows[r][k].get(), q.get(), rows[p][k].get());
      }
    }
  }
  const std::size_t n_other = other_atoms.size(), n_log = log_atoms.size();
  // Such a row makes an exponential algebraic over the rest: exp(log(x)) is just x. Arguments x +
  // log(x) and x reduce to (1,1) and (0,1), and the second is refused. The column of 1 counts on
  // neither side, so exp(log(x) + 1) is refused too, while exp(1) passes as a generator with
  // derivative zero.
  for (const auto& row : ring.basis) {
    bool in_log = false, in_other = false;
    for (std::size_t c = 0; c < n_other; ++c) in_other = in_other || row[c].sign() != 0;
    for (std::size_t c = n_other; c < n_other + n_log; ++c) in_log = in_log || row[c].sign() != 0;
    if (in_log && !in_other)
      return std::unexpected(nr_dependent("an exponential argument is a ℚ-combination of the tower's logarithms"));
  }
  ring.gens.push_back(x);
  IdList s_args;
  // Turns each row back into an argument by dividing by scale. The resulting exponential need not
  // occur in f; those that do occur are reached through exp_to_ring.
  for (const auto& row : ring.basis) {
    IdList terms;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (row[c].sign() == 0) continue;
      const BigRat q(row[c], ring.scale);
      if (ring.atoms[c] == one) terms.push_back(rational_to_expr(pool, q));
      else if (q.is_one()) terms.push_back(ring.atoms[c]);
      else terms.push_back(mul_of(pool, {rational_to_expr(pool, q), ring.atoms[c]}));
    }
    const ExprId arg = simplify(terms.size() == 1 ? terms[0] : add(pool, terms), pool).value;
    s_args.push_back(arg);
    ring.gens.push_back(fn1(pool, "exp", arg));
    // kinds has no entry for x, so kinds[i] describes gens[i + 1].
    ring.kinds.push_back(GeneratorKind::Exp);
  }
  for (ExprId l : log_nodes) {
    ring.gens.push_back(l);
    ring.kinds.push_back(GeneratorKind::Log);
  }
  // The count includes x, leaving room for six exponentials and logarithms together.
  if (ring.gens.size() > 7) return std::unexpected(nr_cap("generator count"));
  for (std::size_t i = 0; i < ring.gens.size(); ++i)
    for (std::size_t j = i + 1; j < ring.gens.size(); ++j)
      if (ring.gens[i] == ring.gens[j])
        return std::unexpected(nr_dependent("two tower generators are the same expression"));
  // Filled in the order of gens: 1 for x, g*a' for g = exp(a), and u'/u for log(u). expr_to_ring
  // reads only the fields set above, so it works at this stage.
  std::vector<RationalFunction> derivs;
  derivs.push_back(ring_one(ring.gens));
  for (std::size_t j = 0; j < ring.basis.size(); ++j) {
    ExpVec e(j + 2, 0);
    e[j + 1] = 1;
    auto mono = ring_from_numerator(ring.gens, ring_monomial(ring.gens, e));
    if (!mono) return std::unexpected(mono.error());
    auto da = ring_derivative_of(ring, pool, s_args[j], x);
    if (!da) return std::unexpected(da.error());
    auto m = nr_mul(std::move(*mono), std::move(*da));
    if (!m) return std::unexpected(m.error());
    derivs.push_back(std::move(*m));
  }
  for (ExprId u : log_args) {
    auto du = ring_derivative_of(ring, pool, u, x);
    if (!du) return std::unexpected(du.error());
    auto uu = expr_to_ring(ring, pool, u, 0);
    if (!uu) return std::unexpected(uu.error());
    if (uu->is_zero()) return std::unexpected(nr_arith());
    auto q = RationalFunction::div(std::move(*du), std::move(*uu));
    if (!q) return std::unexpected(nr_arith());
    derivs.push_back(std::move(*q));
  }
  MultiPoly D = MultiPoly::constant(ring.gens, 1);
  for (const RationalFunction& d : derivs) {
    auto l = multipoly_lcm(D, d.denom);
    if (!l) return std::unexpected(nr_arith());
    D = std::move(*l);
  }
  // Each numerator is multiplied by D over its own denominator. For x and log(x) the derivatives
  // 1/1 and 1/x give D = x and the numerators x and 1.
  for (RationalFunction& d : derivs) {
    auto q = MultiPoly::divides(D, d.denom);
    if (!q) return std::unexpected(nr_arith());
    auto p = MultiPoly::mul_owned(std::move(d.numer), std::move(*q));
    if (!p) return std::unexpected(nr_arith());
    ring.derivative_numerators.push_back(std::move(*p));
  }
  ring.denominator = std::move(D);
  // Comes last of all, but needs only the generators and lattice, since it converts the logarithm
  // arguments and takes no derivative.
  if (auto err = check_log_independence(ring, pool, log_args, ring.basis.size())) return std::unexpected(*err);
  return ring;
}

}  // namespace talvoro::integ
