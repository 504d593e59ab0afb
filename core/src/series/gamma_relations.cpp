#include "series/gamma_relations.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr long kGammaLatticeMaxDenominator = 48;
constexpr long kGammaLatticeMaxShift = 512;
// Exponents past this (of a Γ value, or of a formula used in a reduction) are left alone: no
// product written by hand comes near, and the int64 arithmetic below stays far from overflow.
constexpr std::int64_t kGammaLatticeMaxEntry = std::int64_t{1} << 24;

// The identities among Γ(a/q), 0 < a < q, for one q, as the rows of a Hermite normal form.
// Column a − 1 (a = 1..q − 1) is the exponent of Γ(a/q); the exponents of the coefficient follow,
// each times 2q so that they are integers: sin(πa/q) for 0 < a < q/2, then π, then the primes of
// the formulas (2 and the primes dividing q). A row says ∏ Γ(a/q)^(row_a) = ∏ atom^(row/2q).
// The rows whose leading entry is a sine are identities among the coefficients alone (for q = 4,
// sin(π/4) = 2^(−1/2); for q = 5, sin(π/5)²·sin(2π/5)² = 5/16), which take sines out of a
// coefficient.
struct GammaLattice {
  long q = 0;
  std::vector<long> primes;
  long sines = 0;
  struct Row {
    long pivot = 0;
    std::vector<std::int64_t> entries;
  };
  std::vector<Row> rows;        // the rows whose leading entry lies among the Γ columns, in order
  std::vector<Row> sine_rows;   // the rows whose leading entry is a sine, in order
  bool usable = true;

  long gammas() const { return q - 1; }
  long width() const { return gammas() + 1 + static_cast<long>(primes.size()) + sines; }
  long sine_column(long a) const { return gammas() + (a - 1); }
  long pi_column() const { return gammas() + sines; }
  long prime_column(long p) const {
    const auto it = std::find(primes.begin(), primes.end(), p);
    return pi_column() + 1 + static_cast<long>(it - primes.begin());
  }
};

// The prime factors of n ≥ 1 (below 2^31) with their multiplicities, smallest first.
std::vector<std::pair<long, long>> gamma_lattice_factor(long n) {
  n_factor_t f;
  n_factor_init(&f);
  n_factor(&f, static_cast<ulong>(n), 1);
  std::vector<std::pair<long, long>> out;
  for (int i = 0; i < f.num; ++i) out.emplace_back(static_cast<long>(f.p[i]), static_cast<long>(f.exp[i]));
  std::sort(out.begin(), out.end());
  return out;
}

std::shared_ptr<const GammaLattice> build_gamma_lattice(long q) {
  auto lattice = std::make_shared<GammaLattice>();
  GammaLattice& L = *lattice;
  L.q = q;
  L.primes.push_back(2);
  for (const auto& [p, e] : gamma_lattice_factor(q))
    if (p != 2) L.primes.push_back(p);
  L.sines = (q - 1) / 2;
  const long w = L.width(), two_q = 2 * q;
  std::vector<std::vector<std::int64_t>> relations;
  const auto gamma_at = [&](std::vector<std::int64_t>& row, long j, std::int64_t by) {
    if (j < q) row[j - 1] += by;  // j = q is Γ(1) = 1
  };
  // Reflection: Γ(a/q)·Γ(1 − a/q) = π / sin(πa/q).
  for (long a = 1; 2 * a < q; ++a) {
    std::vector<std::int64_t> row(w, 0);
    gamma_at(row, a, 1);
    gamma_at(row, q - a, 1);
    row[L.pi_column()] += two_q;
    row[L.sine_column(a)] -= two_q;
    relations.push_back(std::move(row));
  }
  // Γ(1/2) = √π.
  if (q % 2 == 0) {
    std::vector<std::int64_t> row(w, 0);
    gamma_at(row, q / 2, 1);
    row[L.pi_column()] += q;
    relations.push_back(std::move(row));
  }
  // Multiplication by m | q at z = b/q, 0 < z ≤ 1/m:
  // Γ(z)·Γ(z + 1/m)···Γ(z + (m − 1)/m) = (2π)^((m − 1)/2)·m^(1/2 − mz)·Γ(mz).
  for (long m = 2; m <= q; ++m) {
    if (q % m != 0) continue;
    const auto factors = gamma_lattice_factor(m);
    for (long b = 1; b <= q / m; ++b) {
      std::vector<std::int64_t> row(w, 0);
      for (long k = 0; k < m; ++k) gamma_at(row, b + k * (q / m), 1);
      gamma_at(row, m * b, -1);
      row[L.pi_column()] += (m - 1) * q;
      row[L.prime_column(2)] += (m - 1) * q;
      for (const auto& [p, e] : factors) row[L.prime_column(p)] += e * (q - 2 * m * b);
      relations.push_back(std::move(row));
    }
  }
  if (relations.empty()) return lattice;
  fmpz_mat_t A, H;
  fmpz_mat_init(A, static_cast<slong>(relations.size()), w);
  fmpz_mat_init(H, static_cast<slong>(relations.size()), w);
  for (std::size_t i = 0; i < relations.size(); ++i)
    for (long j = 0; j < w; ++j) fmpz_set_si(fmpz_mat_entry(A, i, j), relations[i][j]);
  fmpz_mat_hnf(H, A);
  for (slong i = 0; i < fmpz_mat_nrows(H); ++i) {
    long pivot = -1;
    for (long j = 0; j < w && pivot < 0; ++j)
      if (!fmpz_is_zero(fmpz_mat_entry(H, i, j))) pivot = j;
    if (pivot < 0 || pivot >= L.pi_column()) continue;
    GammaLattice::Row row;
    row.pivot = pivot;
    row.entries.resize(w);
    for (long j = 0; j < w; ++j) {
      const fmpz* x = fmpz_mat_entry(H, i, j);
      if (fmpz_bits(x) > 24) L.usable = false;
      else row.entries[j] = fmpz_get_si(x);
    }
    (pivot < L.gammas() ? L.rows : L.sine_rows).push_back(std::move(row));
  }
  fmpz_mat_clear(H);
  fmpz_mat_clear(A);
  return lattice;
}

// The lattice for q, built once per thread and q.
std::shared_ptr<const GammaLattice> gamma_lattice_for(long q) {
  thread_local absl::flat_hash_map<long, std::shared_ptr<const GammaLattice>> cache;
  auto& slot = cache[q];
  if (!slot) slot = build_gamma_lattice(q);
  return slot;
}

// A Γ at a rational point p = a/q + n: the index a and the rational Γ(p)/Γ(a/q), by the
// recurrence (∏ (a/q + k) over 0 ≤ k < n for n > 0, 1/∏ (a/q − k) over 1 ≤ k ≤ −n for n < 0).
struct GammaPoint {
  long index = 0;
  BigRat ratio = BigRat::from_i64(1);
};

// The point r (a non-integer whose denominator divides q) read as above; nothing when it lies
// more than the shift bound past (0, 1).
std::optional<GammaPoint> gamma_point_of(const BigRat& r, long q) {
  if (r.is_integer() || mpz_cmp_ui(r.denominator().get(), static_cast<unsigned long>(q)) > 0 ||
      q % static_cast<long>(mpz_get_ui(r.denominator().get())) != 0)
    return std::nullopt;
  BigInt j;
  mpz_mul_ui(j.get(), r.numerator().get(), static_cast<unsigned long>(q / static_cast<long>(mpz_get_ui(r.denominator().get()))));
  BigInt shift_z, a_z;
  mpz_fdiv_qr_ui(shift_z.get(), a_z.get(), j.get(), static_cast<unsigned long>(q));
  if (mpz_cmpabs_ui(shift_z.get(), static_cast<unsigned long>(kGammaLatticeMaxShift)) > 0) return std::nullopt;
  const long shift = mpz_get_si(shift_z.get()), a = static_cast<long>(mpz_get_ui(a_z.get()));
  GammaPoint point;
  point.index = a;
  const BigRat s = BigRat::from_i64(a, q);
  for (long k = 0; k < shift; ++k) point.ratio = point.ratio * (s + BigRat::from_i64(k));
  if (shift < 0) {
    BigRat below = BigRat::from_i64(1);
    for (long k = 1; k <= -shift; ++k) below = below * (s - BigRat::from_i64(k));
    mpq_inv(point.ratio.get(), below.get());
  }
  return point;
}

// A product split into the rational factor, the exponents of Γ(a/q), the exponents of the
// coefficient's atoms and the other factors.
struct GammaSplit {
  BigRat rational = BigRat::from_i64(1);
  std::vector<std::int64_t> gammas;
  std::vector<BigRat> atoms;
  std::map<long, BigRat> primes;  // positive rational powers written beside the Γ values, by prime
  BigRat pi = BigRat::from_i64(0);
  IdList others;
  bool any = false;
  bool failed = false;
};

class GammaReducer {
 public:
  GammaReducer(const ExprPool& pool, std::shared_ptr<const GammaLattice> lattice,
               absl::flat_hash_map<ExprId, GammaPoint> points)
      : pool_(pool), L_(std::move(lattice)), points_(std::move(points)) {}

  // The product t as its coefficient and its reduced Γ monomial; nothing when t has no Γ at a
  // rational point among its factors or the reduction would leave the exponents' range.
  // With `any_product`, a product with no Γ in it is written out too, its powers of π and of
  // primes in the same form as the coefficients: the terms of a sum are then compared alike.
  std::optional<std::pair<ExprId, ExprId>> reduce(ExprId t, bool any_product = false, bool* had_gamma = nullptr) const {
    GammaSplit s;
    s.gammas.assign(L_->gammas(), 0);
    s.atoms.assign(L_->width() - L_->gammas(), BigRat::from_i64(0));
    split(t, 1, s);
    if ((!s.any && !any_product) || s.failed || !reduce_exponents(s)) return std::nullopt;
    if (had_gamma) *had_gamma = s.any;
    return std::pair{coefficient(s), monomial(s)};
  }

 private:
  static bool rational_power(BigRat& acc, const BigRat& base, std::int64_t k) {
    if (k == 0) return true;
    if (base.sign() == 0) return k > 0 ? (acc = BigRat::from_i64(0), true) : false;
    const std::uint64_t n = static_cast<std::uint64_t>(k < 0 ? -k : k);
    if ((base.numerator().bit_length() + base.denominator().bit_length()) * n > 200000) return false;
    BigInt num = base.numerator(), den = base.denominator();
    mpz_pow_ui(num.get(), num.get(), n);
    mpz_pow_ui(den.get(), den.get(), n);
    BigRat p = k > 0 ? BigRat(num, den) : BigRat(den, num);
    acc = acc * p;
    return true;
  }

  // The point of a Γ application: those of the constant as found, and the ones the reduction
  // writes (Γ(a/q) in lowest terms) read from their literal arguments.
  std::optional<GammaPoint> point_of(ExprId f) const {
    if (const auto it = points_.find(f); it != points_.end()) return it->second;
    if (pool_.arity(f) != 1 || pool_.func_name(f) != "gamma") return std::nullopt;
    const std::optional<BigRat> r = expr_as_rational(pool_, pool_.args(f)[0]);
    return r ? gamma_point_of(*r, L_->q) : std::nullopt;
  }

  void split(ExprId f, std::int64_t k, GammaSplit& s) const {
    if (s.failed) return;
    if (!checkpoint_or_park()) {
      s.failed = true;
      return;
    }
    switch (pool_.kind(f)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
        if (const std::optional<BigRat> r = expr_as_rational(pool_, f); r && rational_power(s.rational, *r, k)) return;
        break;
      case NodeKind::Mul:
        for (const ExprId a : pool_.args(f)) split(a, k, s);
        return;
      case NodeKind::Pow: {
        const ExprId e = pool_.pow_exp(f);
        if (pool_.kind(e) == NodeKind::Integer && pool_.integer(e).fits_i64()) {
          const std::int64_t m = pool_.integer(e).to_i64();
          if (m != 0 && std::abs(m) <= kGammaLatticeMaxEntry && std::abs(k) <= kGammaLatticeMaxEntry / std::abs(m)) {
            split(pool_.pow_base(f), k * m, s);
            return;
          }
        }
        break;
      }
      case NodeKind::Func:
        if (const std::optional<GammaPoint> point = point_of(f)) {
          std::int64_t& slot = s.gammas[point->index - 1];
          if (!rational_power(s.rational, point->ratio, k) || std::abs(slot + k) > kGammaLatticeMaxEntry) {
            s.failed = true;
            return;
          }
          slot += k;
          s.any = true;
          return;
        }
        break;
      default: break;
    }
    std::map<long, BigRat> primes = s.primes;
    BigRat pi = s.pi;
    if (pool_.kind(f) != NodeKind::Integer && pool_.kind(f) != NodeKind::Rational &&
        absorb(f, BigRat::from_i64(k), primes, pi)) {
      s.primes = std::move(primes);
      s.pi = std::move(pi);
      return;
    }
    s.others.push_back(k == 1 ? f : pow(pool_, f, expr_from_i64(pool_, k)));
  }

  // Whether f^e is a product of rational powers of π and of primes (f built from π, positive
  // rationals of at most 31 bits, products, rational powers and square roots of these, all
  // positive, so that (b^r)^e = b^(re) and √(ab) = √a·√b), its exponents added to those given:
  // π·√2 and 2^(1/2)·π, √3⁻¹ and 3^(−1/2) are then written alike.
  bool absorb(ExprId f, const BigRat& e, std::map<long, BigRat>& primes, BigRat& pi) const {
    if (!checkpoint_or_park()) return false;
    switch (pool_.kind(f)) {
      case NodeKind::Symbol:
        if (pool_.symbol_name(f) != "pi") return false;
        pi = pi + e;
        return true;
      case NodeKind::Integer:
      case NodeKind::Rational: {
        const std::optional<BigRat> r = expr_as_rational(pool_, f);
        if (!r || r->sign() <= 0) return false;
        for (int side = 0; side < 2; ++side) {
          const BigInt part = side == 0 ? r->numerator() : r->denominator();
          if (part.bit_length() > 31) return false;
          for (const auto& [p, m] : gamma_lattice_factor(static_cast<long>(mpz_get_si(part.get())))) {
            BigRat& slot = primes.try_emplace(p, BigRat::from_i64(0)).first->second;
            slot = slot + e * BigRat::from_i64(side == 0 ? m : -m);
          }
        }
        return true;
      }
      case NodeKind::Mul:
        for (const ExprId a : pool_.args(f))
          if (!absorb(a, e, primes, pi)) return false;
        return true;
      case NodeKind::Pow: {
        const std::optional<BigRat> r = expr_as_rational(pool_, pool_.pow_exp(f));
        return r && absorb(pool_.pow_base(f), e * *r, primes, pi);
      }
      case NodeKind::Func:
        return pool_.arity(f) == 1 && pool_.func_name(f) == "sqrt" &&
               absorb(pool_.args(f)[0], e * BigRat::from_i64(1, 2), primes, pi);
      default: return false;
    }
  }

  // The exponents brought to the representative of their class: for each row of the normal
  // form, the multiple that puts the pivot's exponent in [0, pivot) is taken out, the row's
  // coefficient exponents put in. Then the sines of the coefficient are taken out by the
  // identities among the coefficients, each to the rational power that cancels its leading sine
  // (all atoms are positive, so any real power of such an identity holds).
  bool reduce_exponents(GammaSplit& s) const {
    const long g = L_->gammas();
    const BigRat scale = BigRat::from_i64(1, 2 * L_->q);
    for (const GammaLattice::Row& row : L_->rows) {
      const std::int64_t h = row.entries[row.pivot];
      const std::int64_t v = s.gammas[row.pivot];
      std::int64_t k = v / h;
      if (v % h != 0 && v < 0) --k;
      if (k == 0) continue;
      const BigRat kr = BigRat::from_i64(k) * scale;
      for (long j = 0; j < L_->width(); ++j) {
        if (row.entries[j] == 0) continue;
        if (j >= g) {
          s.atoms[j - g] = s.atoms[j - g] + kr * BigRat::from_i64(row.entries[j]);
          continue;
        }
        std::int64_t step;
        if (__builtin_mul_overflow(row.entries[j], k, &step) || __builtin_sub_overflow(s.gammas[j], step, &s.gammas[j]) ||
            std::abs(s.gammas[j]) > kGammaLatticeMaxEntry * kGammaLatticeMaxEntry)
          return false;
      }
    }
    for (const GammaLattice::Row& row : L_->sine_rows) {
      BigRat& lead = s.atoms[row.pivot - g];
      if (lead.sign() == 0) continue;
      // t = lead / (entry/2q): the power of the identity that cancels the leading sine.
      BigRat t = lead * BigRat::from_i64(2 * L_->q, row.entries[row.pivot]);
      for (long j = row.pivot; j < L_->width(); ++j)
        if (row.entries[j] != 0) s.atoms[j - g] = s.atoms[j - g] - t * scale * BigRat::from_i64(row.entries[j]);
    }
    return true;
  }

  ExprId coefficient(const GammaSplit& s) const {
    IdList factors;
    const long g = L_->gammas();
    const ExprId pi = pool_.intern_symbol("pi", Domain::Real, true);
    const auto put = [&](ExprId base, const BigRat& e) {
      if (e.sign() != 0) factors.push_back(pow(pool_, base, rational_to_expr(pool_, e)));
    };
    put(pi, s.atoms[L_->pi_column() - g] + s.pi);
    // Each prime to a power in [0, 1), its whole part moved into the rational factor.
    std::map<long, BigRat> primes = s.primes;
    for (const long p : L_->primes) {
      BigRat& slot = primes.try_emplace(p, BigRat::from_i64(0)).first->second;
      slot = slot + s.atoms[L_->prime_column(p) - g];
    }
    BigRat rational = s.rational;
    for (const auto& [p, e] : primes) {
      BigInt whole;
      mpz_fdiv_q(whole.get(), e.numerator().get(), e.denominator().get());
      if (mpz_cmpabs_ui(whole.get(), 4096) > 0) {
        put(expr_from_i64(pool_, p), e);
        continue;
      }
      const long w = mpz_get_si(whole.get());
      if (w != 0 && !rational_power(rational, BigRat::from_i64(p), w)) {
        put(expr_from_i64(pool_, p), e);
        continue;
      }
      put(expr_from_i64(pool_, p), e - BigRat(whole));
    }
    factors.insert(factors.begin(), rational_to_expr(pool_, std::move(rational)));
    for (long a = 1; a <= L_->sines; ++a) {
      const ExprId angle = mul(pool_, {rational_to_expr(pool_, BigRat::from_i64(a, L_->q)), pi});
      const ExprId args[1] = {angle};
      put(pool_.intern_func("sin", args), s.atoms[L_->sine_column(a) - g]);
    }
    factors.insert(factors.end(), s.others.begin(), s.others.end());
    return mul(pool_, std::move(factors));
  }

  ExprId monomial(const GammaSplit& s) const {
    IdList factors;
    for (long a = 1; a < L_->q; ++a) {
      const std::int64_t e = s.gammas[a - 1];
      if (e == 0) continue;
      const ExprId args[1] = {rational_to_expr(pool_, BigRat::from_i64(a, L_->q))};
      const ExprId gamma = pool_.intern_func("gamma", args);
      factors.push_back(e == 1 ? gamma : pow(pool_, gamma, expr_from_i64(pool_, e)));
    }
    return factors.empty() ? expr_one(pool_) : mul(pool_, std::move(factors));
  }

  const ExprPool& pool_;
  std::shared_ptr<const GammaLattice> L_;
  absl::flat_hash_map<ExprId, GammaPoint> points_;
};

// The terms of t grouped by their reduced monomials, in the order the monomials first appear.
// `changed` is set where some term had a Γ at a rational point.
std::vector<std::pair<ExprId, IdList>> gamma_grouped_terms(const ExprPool& pool, const GammaReducer& reducer,
                                                           ExprId t, bool& changed) {
  std::vector<std::pair<ExprId, IdList>> groups;
  const auto terms = pool.kind(t) == NodeKind::Add ? IdList(pool.args(t).begin(), pool.args(t).end()) : IdList{t};
  for (const ExprId term : terms) {
    ExprId coefficient = term, monomial = expr_one(pool);
    bool had_gamma = false;
    if (const auto r = reducer.reduce(term, true, &had_gamma)) {
      std::tie(coefficient, monomial) = *r;
      changed = changed || had_gamma;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == monomial; });
    if (it == groups.end()) {
      groups.emplace_back(monomial, IdList{});
      it = groups.end() - 1;
    }
    it->second.push_back(coefficient);
  }
  return groups;
}

}  // namespace

ExprId closed_node_over(const ExprPool& pool, ExprId n, const IdList& args) {
  const auto operands = pool.args(n);
  if (std::equal(args.begin(), args.end(), operands.begin(), operands.end())) return n;
  switch (pool.kind(n)) {
    case NodeKind::Add: return add(pool, args);
    case NodeKind::Mul: return mul(pool, args);
    case NodeKind::Pow: return pow(pool, args[0], args[1]);
    default: return pool.intern(NodeKind::Func, args, pool.head(n));
  }
}

absl::flat_hash_map<ExprId, bool> closed_constant_nodes(const ExprPool& pool, const IdList& order) {
  absl::flat_hash_map<ExprId, bool> closed;
  for (const ExprId n : order) {
    bool c = true;
    switch (pool.kind(n)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: break;
      case NodeKind::Symbol: c = pool.symbol_name(n) == "pi" || is_imaginary_unit(pool, n); break;
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
        for (ExprId a : pool.args(n)) c = c && closed.at(a);
        break;
      default: c = false; break;
    }
    closed.emplace(n, c);
  }
  return closed;
}

std::optional<IdList> gamma_relation_coefficients(const ExprPool& pool, ExprId c) {
  IdList order = postorder_list(pool, c);
  const absl::flat_hash_map<ExprId, bool> closed = closed_constant_nodes(pool, order);
  // The Γ applications at rational non-integer points, and their common denominator.
  std::vector<std::pair<ExprId, BigRat>> found;
  long q = 1;
  for (const ExprId n : order) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.func_name(n) != "gamma" || !closed.at(n)) continue;
    const ExprId arg = pool.args(n)[0];
    std::optional<BigRat> r = expr_as_rational(pool, arg);
    if (!r) r = expr_as_rational(pool, simplify(arg, pool).value);
    if (!r || r->is_integer()) continue;
    const BigInt d = r->denominator();
    if (mpz_cmp_ui(d.get(), static_cast<unsigned long>(kGammaLatticeMaxDenominator)) > 0) return std::nullopt;
    q = std::lcm(q, static_cast<long>(mpz_get_ui(d.get())));
    if (q > kGammaLatticeMaxDenominator) return std::nullopt;
    found.emplace_back(n, std::move(*r));
  }
  if (found.empty()) {
    // No Γ at a rational point: the pass still writes the powers of π and of primes alike
    // (√2 and 2^(1/2), √π·π^(−1/2) and 1), where c has a root or a fractional power to write.
    const bool roots = std::any_of(order.begin(), order.end(), [&](ExprId n) {
      if (pool.kind(n) == NodeKind::Func) return pool.arity(n) == 1 && pool.func_name(n) == "sqrt";
      return pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational;
    });
    if (!roots) return std::nullopt;
  }
  const std::shared_ptr<const GammaLattice> lattice = gamma_lattice_for(q);
  if (!lattice->usable) return std::nullopt;
  absl::flat_hash_map<ExprId, GammaPoint> points;
  for (const auto& [n, r] : found) {
    std::optional<GammaPoint> point = gamma_point_of(r, q);
    if (!point) return std::nullopt;
    points.emplace(n, std::move(*point));
  }
  const GammaReducer reducer(pool, lattice, std::move(points));
  // Bottom-up: every closed product, power and Γ application with its Γ values reduced, every
  // closed sum with the terms of one monomial taken together.
  absl::flat_hash_map<ExprId, ExprId> done;
  for (const ExprId n : order) {
    if (!checkpoint_or_park()) return std::nullopt;
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      done.emplace(n, n);
      continue;
    }
    const auto operands = pool.args(n);
    IdList args;
    for (ExprId a : operands) args.push_back(done.at(a));
    ExprId rebuilt = closed_node_over(pool, n, args);
    if (closed.at(n)) {
      if (pool.kind(rebuilt) == NodeKind::Add) {
        bool changed = false;
        const auto groups = gamma_grouped_terms(pool, reducer, rebuilt, changed);
        if (changed) {
          IdList terms;
          for (const auto& [monomial, coefficients] : groups)
            terms.push_back(mul(pool, {add(pool, coefficients), monomial}));
          rebuilt = add(pool, std::move(terms));
        }
      } else if (const auto r = reducer.reduce(rebuilt, k != NodeKind::Func || pool.func_name(rebuilt) == "sqrt")) {
        // Products, powers and roots without Γ too, so that the arguments of functions around
        // them are written alike: e^(Γ(1/3)·Γ(2/3)) and e^(2π/√3) then have the same argument.
        rebuilt = mul(pool, {r->first, r->second});
      }
    }
    done.emplace(n, rebuilt);
  }
  bool changed = false;
  const auto groups = gamma_grouped_terms(pool, reducer, done.at(c), changed);
  if (!changed && done.at(c) == c) return std::nullopt;
  IdList out;
  for (const auto& [monomial, coefficients] : groups) out.push_back(add(pool, coefficients));
  return out;
}

}  // namespace talvoro
