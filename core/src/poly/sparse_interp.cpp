#include "poly/sparse_interp.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

static_assert(StructuredError<SparseInterpError>);

namespace {

using u128 = unsigned __int128;

std::string u128_decimal(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

bool stopped() { return pending_budget_error_slot().has_value(); }

// Refusals shared by both engines, before any oracle call.
std::optional<SparseInterpError> validate(std::uint64_t p, std::uint64_t t) {
  if (!is_prime_u64(p)) return SparseInterpError::invalid_prime(p);
  if (static_cast<u128>(p) <= static_cast<u128>(t) * 2) return SparseInterpError::prime_too_small(p, t);
  return std::nullopt;
}

// The value of Σ c·x^e at x.
std::uint64_t eval_terms(const FpTermList& terms, std::uint64_t x, std::uint64_t p) {
  std::uint64_t v = 0;
  for (const auto& [c, e] : terms) v = fp_add(v, fp_mul(c % p, fp_pow(x, e, p), p), p);
  return v;
}

}  // namespace

std::string SparseInterpError::message() const {
  switch (kind_) {
    case Kind::InvalidPrime: return fmt::format("invalid prime {}: must be a prime ≥ 3", prime_);
    case Kind::PrimeTooSmall:
      return fmt::format("prime {} is too small for term_bound {}: need prime > 2·T = {}", prime_, term_bound_,
                         u128_decimal(static_cast<u128>(term_bound_) * 2));
    case Kind::RootsNotFound:
      return "could not find the expected number of roots in F_p; the prime may be too small or the oracle is "
             "inconsistent";
    case Kind::SingularVandermonde: return "Vandermonde system is singular; try a different seed or a larger prime";
  }
  return {};
}

std::string_view SparseInterpError::code() const noexcept {
  switch (kind_) {
    case Kind::InvalidPrime: return "E-INTERP-001";
    case Kind::PrimeTooSmall: return "E-INTERP-002";
    case Kind::RootsNotFound: return "E-INTERP-003";
    case Kind::SingularVandermonde: return "E-INTERP-004";
  }
  return {};
}

std::optional<std::string_view> SparseInterpError::remediation() const noexcept {
  switch (kind_) {
    case Kind::InvalidPrime: return "choose a prime p ≥ 3, e.g. 1009, 32749, 1000003";
    case Kind::PrimeTooSmall: return "increase the prime so that p > 2 * term_bound";
    case Kind::RootsNotFound: return "choose a prime larger than the maximum degree in the polynomial";
    case Kind::SingularVandermonde: return "retry with a different seed or use a larger prime";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- Ben-Or/Tiwari

std::expected<FpTermList, SparseInterpError> ben_or_tiwari(const UniOracle& oracle, std::uint64_t term_bound,
                                                           std::uint64_t p, std::uint64_t omega, std::uint64_t& state) {
  const auto fail = std::unexpected(SparseInterpError::roots_not_found());
  // 1. The values at 1, ω, ω², … (the caller has made sure that 2T < p).
  const std::uint64_t count = term_bound * 2;
  if (!interp_allocation(count * 16)) return fail;
  std::vector<std::uint64_t> s;
  s.reserve(static_cast<std::size_t>(count));
  std::uint64_t point = 1 % p;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!interp_checkpoint()) return fail;
    s.push_back(oracle(point));
    point = fp_mul(point, omega, p);
  }

  // 2. Berlekamp-Massey: the shortest recurrence C with Σ C_i·s_(n−i) = 0.
  std::vector<std::uint64_t> c{1}, b{1};
  std::size_t l = 0, m = 1;
  std::uint64_t bd = 1;
  for (std::size_t n = 0; n < s.size(); ++n) {
    if (!interp_checkpoint()) return fail;
    std::uint64_t d = s[n] % p;
    const std::size_t upto = std::min(c.size() - 1, l);
    for (std::size_t i = 1; i <= upto; ++i) d = fp_add(d, fp_mul(c[i], s[n - i] % p, p), p);
    if (d == 0) {
      ++m;
      continue;
    }
    const std::uint64_t coef = fp_mul(d, fp_inv(bd, p), p);
    const std::vector<std::uint64_t> saved = c;
    if (c.size() < b.size() + m) c.resize(b.size() + m, 0);
    for (std::size_t i = 0; i < b.size(); ++i) c[i + m] = fp_sub(c[i + m], fp_mul(coef, b[i], p), p);
    if (2 * l <= n) {
      l = n + 1 - l;
      b = saved;
      bd = d;
      m = 1;
    } else {
      ++m;
    }
  }

  // 3. The number of terms.
  const std::size_t t = c.size() - 1;
  if (t == 0) return FpTermList{};

  // 4. The square-free part of the connection polynomial.
  FpPoly f = fp_poly_monic(c, p);
  while (true) {
    FpPoly df;
    for (std::size_t i = 1; i < f.size(); ++i) df.push_back(fp_mul(static_cast<std::uint64_t>(i) % p, f[i], p));
    df = fp_poly_trim(std::move(df));
    const FpPoly g = fp_poly_gcd(f, df, p);
    if (fp_poly_degree(g) < 1) break;
    f = fp_poly_monic(fp_poly_long_div(f, g, p)->first, p);
  }

  // 5.-7. Its distinct roots in F_p: the roots of gcd(f, x^p − x).
  std::vector<std::uint64_t> roots;
  if (fp_poly_degree(f) > 0) {
    FpPoly h = fp_poly_powmod({0, 1}, p, f, p);
    if (h.size() < 2) h.resize(2, 0);
    h[1] = fp_sub(h[1], 1 % p, p);
    h = fp_poly_trim(std::move(h));
    FpPoly g = fp_poly_gcd(f, h, p);
    if (fp_poly_degree(g) < 0) g = f;
    if (!fp_poly_roots(g, p, state, roots)) return fail;
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  }
  if (roots.size() < t) return fail;

  // 8. The roots are the reciprocals ω^(−e) of the term values ω^e.
  std::vector<std::uint32_t> exps;
  for (std::size_t j = 0; j < t; ++j) {
    if (roots[j] == 0) return fail;
    auto e = discrete_log(omega, fp_inv(roots[j], p), p);
    if (!e || *e >= (std::uint64_t{1} << 32)) return fail;
    exps.push_back(static_cast<std::uint32_t>(*e));
  }

  // 9. The coefficients: V[k][j] = (ω^k)^(e_j), V·c = (s_0 … s_(t−1)).
  if (!interp_allocation(static_cast<std::uint64_t>(t) * t * 8)) return fail;
  std::vector<std::vector<std::uint64_t>> v(t, std::vector<std::uint64_t>(t));
  std::uint64_t wk = 1 % p;
  for (std::size_t k = 0; k < t; ++k) {
    for (std::size_t j = 0; j < t; ++j) v[k][j] = fp_pow(wk, exps[j], p);
    wk = fp_mul(wk, omega, p);
  }
  std::vector<std::uint64_t> rhs(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(t));
  for (std::uint64_t& x : rhs) x %= p;
  auto coeffs = fp_gauss_jordan(std::move(v), std::move(rhs), p);
  if (!coeffs) return std::unexpected(SparseInterpError::singular_vandermonde());

  FpTermList out;
  for (std::size_t j = 0; j < t; ++j)
    if ((*coeffs)[j] != 0) out.emplace_back((*coeffs)[j], exps[j]);
  return out;
}

std::expected<FpTermList, SparseInterpError> sparse_interp_univariate(const UniOracle& oracle, std::uint64_t term_bound,
                                                                      std::uint64_t prime) {
  pending_budget_error_slot().reset();
  if (auto bad = validate(prime, term_bound)) return std::unexpected(*bad);
  if (term_bound == 0) return FpTermList{};
  const std::uint64_t omega = primitive_root(prime);
  std::uint64_t state = prime * 6364136223846793005ull;
  auto terms = ben_or_tiwari(oracle, term_bound, prime, omega, state);
  if (!terms) return terms;
  // The recurrence and the Vandermonde system are satisfied by the 2T values used; an oracle
  // with more than T terms can still fit them. Fresh points (0 among them, where x^(p−1) and 1
  // differ) refuse such a candidate instead of returning it.
  if (state == 0) state = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint64_t> points = random_nonzero_residues(state, 4, prime);
  points.push_back(0);
  for (std::uint64_t x : points) {
    if (!interp_checkpoint()) return std::unexpected(SparseInterpError::roots_not_found());
    if (eval_terms(*terms, x, prime) != oracle(x) % prime) return std::unexpected(SparseInterpError::roots_not_found());
  }
  return terms;
}

// ---------------------------------------------------------------- Zippel

namespace {

using Skeleton = std::map<ExpVec, std::uint64_t>;

class Zippel {
 public:
  // d[k] bounds the degree in variable k (one entry per variable).
  Zippel(const InterpOracle& oracle, std::size_t n, std::uint64_t t, std::vector<std::uint32_t> d, std::uint64_t p,
         std::uint64_t omega, std::uint64_t& state)
      : oracle_(oracle), n_(n), t_(t), d_(std::move(d)), p_(p), omega_(omega), state_(state) {
    for (std::uint32_t b : d_) d_max_ = std::max(d_max_, b);
  }

  // One attempt: the verified skeleton, or the error that ended it.
  std::expected<Skeleton, SparseInterpError> attempt() {
    Skeleton skeleton;
    nodes_.clear();
    ++attempts_;
    if (n_ == 0) {
      const std::uint64_t v = call({});
      if (v != 0) skeleton.emplace(ExpVec{}, v);
      return verify(std::move(skeleton));
    }
    const std::vector<std::uint64_t> anchor = random_nonzero_residues(state_, n_, p_);

    // The first variable from the restriction g(x) = f(x, a_2, …, a_n).
    std::vector<std::uint64_t> point(anchor);
    auto g = [&](std::uint64_t x) {
      point[0] = x;
      return call(point);
    };
    FpTermList first;
    const std::uint32_t d0 = d_[0];
    if (d0 > static_cast<std::uint32_t>(t_)) {
      // Discrete logarithms give exponents modulo p − 1 only: with a degree bound that does not
      // fit below p − 1 the exponents cannot be recovered, whatever the attempt.
      if (d0 > p_ - 2) return std::unexpected(unrecoverable());
      auto bt = ben_or_tiwari(g, t_, p_, omega_, state_);
      if (!bt) return std::unexpected(bt.error());
      for (const auto& [c, e] : *bt)
        if (e > d0) return std::unexpected(SparseInterpError::roots_not_found());
      first = std::move(*bt);
    } else {
      // Newton's divided differences: the values, the nodes, the differences and the expanded
      // form, d0 + 1 words each (its time, quadratic in d0, is polled as it goes).
      if (!interp_allocation((static_cast<std::uint64_t>(d0) + 1) * 32))
        return std::unexpected(SparseInterpError::singular_vandermonde());
      std::vector<std::uint64_t> values;
      const std::vector<std::uint64_t> nodes = nodes_for(d0);
      for (std::uint64_t v = 0; v <= d0; ++v) values.push_back(g(nodes[v]));
      first = fp_dense_interpolate_at(nodes, values, p_);
    }
    for (const auto& [c, e] : first)
      if (c != 0) skeleton.emplace(ExpVec{e}, c);

    for (std::size_t k = 1; k < n_ && !skeleton.empty(); ++k) {
      auto next = add_variable(skeleton, k, anchor);
      if (!next) return std::unexpected(next.error());
      skeleton = std::move(*next);
    }
    return verify(std::move(skeleton));
  }

  bool halted() const { return stopped(); }

 private:
  static SparseInterpError unrecoverable() { return SparseInterpError::roots_not_found(); }

  // The first d + 1 sample nodes, for a variable of degree bound d.
  std::vector<std::uint64_t> nodes_for(std::uint32_t d) {
    const std::vector<std::uint64_t>& all = sample_nodes();
    return std::vector<std::uint64_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(d) + 1);
  }

  // The d + 1 values of each variable its dense interpolation samples (d the largest degree
  // bound; a variable of a smaller bound takes the first ones). The first attempt takes
  // 1 … d + 1; an oracle can be wrong at fixed points (a sparse gcd's univariate gcd gains a
  // factor where the two inputs share an extra root, at the same small values for every prime
  // and seed), so every later attempt draws distinct non-zero nodes at random.
  // Chosen once per attempt, when first needed (after the caller's allocation check).
  const std::vector<std::uint64_t>& sample_nodes() {
    if (!nodes_.empty()) return nodes_;
    const std::uint64_t count = std::uint64_t{d_max_} + 1;
    nodes_.assign(count, 0);
    for (std::uint64_t v = 0; v < count; ++v) nodes_[v] = (v + 1) % p_;
    if (attempts_ == 1 || count >= p_ - 1) return nodes_;
    for (int draw = 0; draw < 8; ++draw) {
      std::vector<std::uint64_t> r = random_nonzero_residues(state_, count, p_);
      absl::flat_hash_set<std::uint64_t> seen(r.begin(), r.end());
      if (seen.size() == count) {
        nodes_ = std::move(r);
        break;
      }
    }
    return nodes_;
  }

  std::uint64_t call(std::span<const std::uint64_t> point) {
    if (!interp_checkpoint()) return 0;
    return oracle_(point);
  }

  // Adds variable x_(k+1) to a skeleton over x_1 … x_k.
  std::expected<Skeleton, SparseInterpError> add_variable(const Skeleton& skeleton, std::size_t k,
                                                          const std::vector<std::uint64_t>& anchor) {
    const auto singular = std::unexpected(SparseInterpError::singular_vandermonde());
    std::vector<ExpVec> mono;
    for (const auto& [e, c] : skeleton) mono.push_back(e);
    const std::size_t l = mono.size();
    if (l > t_) return singular;

    // Monomial values m_j at a random point r, non-zero and pairwise distinct.
    std::vector<std::uint64_t> r, m(l);
    bool distinct = false;
    for (int draw = 0; draw < 16 && !distinct; ++draw) {
      r = random_nonzero_residues(state_, k, p_);
      absl::flat_hash_set<std::uint64_t> seen;
      distinct = true;
      for (std::size_t j = 0; j < l && distinct; ++j) {
        std::uint64_t v = 1 % p_;
        for (std::size_t i = 0; i < mono[j].size(); ++i)
          if (mono[j][i] != 0) v = fp_mul(v, fp_pow(r[i], mono[j][i], p_), p_);
        m[j] = v;
        distinct = v != 0 && seen.insert(v).second;
      }
    }
    if (!distinct) return singular;

    const std::uint32_t dk = d_[k];
    if (!interp_allocation(static_cast<std::uint64_t>(l) * l * 8 + (static_cast<std::uint64_t>(dk) + 1) * l * 8))
      return singular;
    std::vector<std::vector<std::uint64_t>> v(l, std::vector<std::uint64_t>(l));
    std::vector<std::vector<std::uint64_t>> prefixes(l);
    for (std::size_t i = 0; i < l; ++i) {
      for (std::size_t j = 0; j < l; ++j) v[i][j] = fp_pow(m[j], i + 1, p_);
      for (std::size_t t = 0; t < k; ++t) prefixes[i].push_back(fp_pow(r[t], i + 1, p_));
    }

    std::vector<std::vector<std::uint64_t>> samples(l);
    std::vector<std::uint64_t> point(n_);
    const std::vector<std::uint64_t> nodes = nodes_for(dk);
    for (std::uint64_t s = 0; s <= dk; ++s) {
      const std::uint64_t x = nodes[s];
      std::vector<std::uint64_t> b(l);
      for (std::size_t i = 0; i < l; ++i) {
        std::copy(prefixes[i].begin(), prefixes[i].end(), point.begin());
        point[k] = x;
        for (std::size_t t = k + 1; t < n_; ++t) point[t] = anchor[t];
        b[i] = call(point);
      }
      if (halted()) return singular;
      auto c = fp_gauss_jordan(v, std::move(b), p_);
      if (!c) return singular;
      for (std::size_t j = 0; j < l; ++j) samples[j].push_back((*c)[j]);
    }

    Skeleton out;
    for (std::size_t j = 0; j < l; ++j) {
      for (const auto& [c, e] : fp_dense_interpolate_at(nodes, samples[j], p_)) {
        ExpVec key = mono[j];
        key.push_back(e);
        out.emplace(std::move(key), c);
      }
    }
    return out;
  }

  std::uint64_t evaluate(const Skeleton& skeleton, const std::vector<std::uint64_t>& q) const {
    std::uint64_t value = 0;
    for (const auto& [e, c] : skeleton) {
      std::uint64_t term = c % p_;
      for (std::size_t t = 0; t < e.size(); ++t)
        if (e[t] != 0) term = fp_mul(term, fp_pow(q[t], e[t], p_), p_);
      value = fp_add(value, term, p_);
    }
    return value;
  }

  // Six random non-zero points. (Not zero coordinates: the oracles of the sparse gcd are
  // polynomials only away from the zeros of leading coefficients.)
  std::expected<Skeleton, SparseInterpError> verify(Skeleton skeleton) {
    std::vector<std::vector<std::uint64_t>> points;
    for (int i = 0; i < 6; ++i) points.push_back(random_nonzero_residues(state_, n_, p_));
    for (const auto& q : points) {
      const std::uint64_t expected = call(q) % p_;
      if (halted() || evaluate(skeleton, q) != expected) return std::unexpected(SparseInterpError::singular_vandermonde());
    }
    return skeleton;
  }

  const InterpOracle& oracle_;
  std::size_t n_;
  std::uint64_t t_;
  std::vector<std::uint32_t> d_;
  std::uint32_t d_max_ = 0;
  std::uint64_t p_;
  std::uint64_t omega_;
  std::uint64_t& state_;
  std::vector<std::uint64_t> nodes_;
  int attempts_ = 0;
};

}  // namespace

std::expected<MultiPolyFp, SparseInterpError> zippel_interpolate(const InterpOracle& oracle, IdList vars,
                                                                 std::uint64_t term_bound, std::uint32_t degree_bound,
                                                                 std::uint64_t prime, std::uint64_t seed) {
  std::vector<std::uint32_t> bounds(vars.size(), degree_bound);
  return zippel_interpolate_bounded(oracle, std::move(vars), term_bound, bounds, prime, seed);
}

std::expected<MultiPolyFp, SparseInterpError> zippel_interpolate_bounded(const InterpOracle& oracle, IdList vars,
                                                                         std::uint64_t term_bound,
                                                                         std::span<const std::uint32_t> degree_bounds,
                                                                         std::uint64_t prime, std::uint64_t seed) {
  TALVORO_ASSERT(degree_bounds.size() == vars.size(), "zippel_interpolate_bounded: one degree bound per variable");
  pending_budget_error_slot().reset();
  if (auto bad = validate(prime, term_bound)) return std::unexpected(*bad);
  const std::uint64_t omega = primitive_root(prime);
  std::uint64_t state = seed == 0 ? 0xDEADBEEFCAFEBABEull : seed;
  Zippel engine(oracle, vars.size(), term_bound, std::vector<std::uint32_t>(degree_bounds.begin(), degree_bounds.end()),
                prime, omega, state);
  const std::uint32_t degree_bound =
      degree_bounds.empty() ? 0 : *std::max_element(degree_bounds.begin(), degree_bounds.end());
  SparseInterpError last = SparseInterpError::singular_vandermonde();
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto skeleton = engine.attempt();
    if (skeleton) {
      MultiPolyFp out;
      out.vars = std::move(vars);
      out.modulus = prime;
      for (auto& [e, c] : *skeleton) {
        if (c % prime == 0) continue;
        ExpVec key = e;
        while (!key.empty() && key.back() == 0) key.pop_back();
        out.terms.emplace(std::move(key), c % prime);
      }
      return out;
    }
    last = skeleton.error();
    if (engine.halted()) break;
    // An exponent beyond what discrete logarithms can recover fails every attempt alike.
    if (last.kind() == SparseInterpError::Kind::RootsNotFound && degree_bound > static_cast<std::uint32_t>(term_bound) &&
        degree_bound > prime - 2)
      break;
  }
  return std::unexpected(last);
}

}  // namespace talvoro
