// Low-degree cohomology H^d(G, M), d = 0, 1, 2, of a finite finitely presented group by the
// inhomogeneous standard cochain complex over the elements of G.
//
// The elements are the cosets of the trivial subgroup (0 the identity); the action of every
// element is built by a breadth-first walk of the Cayley graph, whose closing edges certify that
// every relator acts as the identity; the coboundaries δ^{d−1}, δ^d are integer matrices; the
// cocycles Z^d are the preimage of 0 under δ^d into M^(n^(d+1)), and H^d = Z^d / (B^d + R^d),
// R^d the relations of the module in each coordinate, reduced by Hermite and Smith forms.
//
// Cochains of degree a are integer vectors of length k·n^a; the coordinate of (g_1, …, g_a; i)
// is ((g_1·n + g_2)·n + … + g_a)·k + i.
#include <fmt/format.h>

#include "group/fp_group.hpp"
#include "group/group_budget.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kCohoMaxActionBits = 20;
constexpr std::size_t kCohoMaxProductBits = 128;

FpGroupError coho_malformed(std::string text) { return FpGroupError::MalformedModule{std::move(text)}; }
FpGroupError coho_too_large(std::string text) { return FpGroupError::CohomologyTooLarge{std::move(text)}; }

// k·n^e with the two overflow refusals.
std::expected<std::uint64_t, FpGroupError> cochain_dimension(std::uint64_t k, std::uint64_t n, std::uint64_t e) {
  std::uint64_t power = 1;
  for (std::uint64_t i = 0; i < e; ++i)
    if (__builtin_mul_overflow(power, n, &power))
      return std::unexpected(coho_too_large(fmt::format("|G|^{} overflows for |G| = {}", e, n)));
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(k, power, &out))
    return std::unexpected(coho_too_large(fmt::format("rank(M)*|G|^{} overflows for |G| = {}", e, n)));
  return out;
}

// The relations of the cochain group of degree a: the invariants repeated n^a times.
std::vector<BigInt> cochain_relations(const std::vector<BigInt>& invariants, std::uint64_t count) {
  std::vector<BigInt> out;
  out.reserve(count * invariants.size());
  for (std::uint64_t t = 0; t < count; ++t) out.insert(out.end(), invariants.begin(), invariants.end());
  return out;
}

// Row i of P reduced into 0..d_i−1 when d_i > 0.
void coho_reduce_rows(IntRows& p, const std::vector<BigInt>& d) {
  for (std::size_t i = 0; i < p.size(); ++i)
    if (d[i].sign() > 0)
      for (BigInt& v : p[i]) mpz_fdiv_r(v.get(), v.get(), d[i].get());
}

using ElementMatrices = std::vector<IntRows>;

// A(x) for every element x by a breadth-first walk: A(y) = A(x)·G_j for y = x·g_j, and an edge
// that reaches an element already known must reproduce its matrix.
std::expected<ElementMatrices, FpGroupError> element_action_matrices(
    const std::vector<std::vector<std::uint64_t>>& act, std::uint64_t n, const GModule& m) {
  const std::uint64_t k = m.invariants.size();
  ElementMatrices a(n);
  std::vector<bool> known(n, false);
  IntRows id(k, std::vector<BigInt>(k));
  for (std::uint64_t i = 0; i < k; ++i) mpz_set_ui(id[i][i].get(), 1);
  coho_reduce_rows(id, m.invariants);
  a[0] = std::move(id);
  known[0] = true;
  std::vector<std::uint64_t> queue{0};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    const std::uint64_t x = queue[q];
    if (!known[x]) return std::unexpected(FpGroupError::internal(fmt::format("element {} dequeued without an action matrix", x)));
    for (std::size_t j = 0; j < m.actions.size(); ++j) {
      const std::uint64_t y = act[x][j];
      const IntRows& g = m.actions[j];
      IntRows p(k, std::vector<BigInt>(k));
      for (std::uint64_t r = 0; r < k; ++r)
        for (std::uint64_t c = 0; c < k; ++c)
          for (std::uint64_t t = 0; t < k; ++t) mpz_addmul(p[r][c].get(), a[x][r][t].get(), g[t][c].get());
      coho_reduce_rows(p, m.invariants);
      for (const auto& row : p)
        for (const BigInt& v : row)
          if (v.bit_length() > kCohoMaxProductBits)
            return std::unexpected(FpGroupError::NotAnAction{
                "the matrix products grow without bound, so the generators cannot have finite order on M"});
      if (known[y]) {
        if (a[y] != p)
          return std::unexpected(FpGroupError::NotAnAction{fmt::format(
              "A(g*x) != A(g)*A(x) for element {} and generator {}, so some relator does not act as the identity on M",
              x, j)});
        continue;
      }
      a[y] = std::move(p);
      known[y] = true;
      queue.push_back(y);
    }
  }
  if (queue.size() != n)
    return std::unexpected(FpGroupError::internal(fmt::format("Cayley graph walk reached {} of {} elements", queue.size(), n)));
  return a;
}

// The matrix of δ^a: one row per coordinate of C^a, one column per coordinate of C^(a+1); row r
// is the image of the unit cochain e_r.
std::expected<IntRows, FpGroupError> coboundary_matrix(std::uint64_t a, std::uint64_t n, std::uint64_t k,
                                                       const std::vector<std::vector<std::uint64_t>>& mul,
                                                       const ElementMatrices& am) {
  auto rows = cochain_dimension(k, n, a);
  if (!rows) return std::unexpected(rows.error());
  auto cols = cochain_dimension(k, n, a + 1);
  if (!cols) return std::unexpected(cols.error());
  IntRows d(*rows, std::vector<BigInt>(*cols));
  auto coord = [&](std::initializer_list<std::uint64_t> g, std::uint64_t i) {
    std::uint64_t c = 0;
    for (std::uint64_t x : g) c = c * n + x;
    return c * k + i;
  };
  auto add = [&](std::uint64_t row, std::uint64_t col, long v) {
    if (v > 0)
      mpz_add_ui(d[row][col].get(), d[row][col].get(), static_cast<unsigned long>(v));
    else
      mpz_sub_ui(d[row][col].get(), d[row][col].get(), static_cast<unsigned long>(-v));
  };
  const std::uint64_t tuples = *cols / k;
  for (std::uint64_t t = 0; t < tuples; ++t) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    // The tuple (g_1, …, g_(a+1)) of this column block, g_1 most significant.
    std::uint64_t g[3] = {0, 0, 0};
    std::uint64_t rest = t;
    for (std::uint64_t s = a + 1; s-- > 0;) {
      g[s] = rest % n;
      rest /= n;
    }
    for (std::uint64_t o = 0; o < k; ++o) {
      const std::uint64_t c = t * k + o;
      const IntRows& act = am[g[0]];
      for (std::uint64_t e = 0; e < k; ++e) {
        const std::uint64_t row = a == 0 ? e : a == 1 ? coord({g[1]}, e) : coord({g[1], g[2]}, e);
        mpz_add(d[row][c].get(), d[row][c].get(), act[o][e].get());
      }
      if (a == 0) {
        add(o, c, -1);
      } else if (a == 1) {
        add(coord({mul[g[0]][g[1]]}, o), c, -1);
        add(coord({g[0]}, o), c, 1);
      } else {
        add(coord({mul[g[0]][g[1]], g[2]}, o), c, -1);
        add(coord({g[0], mul[g[1]][g[2]]}, o), c, 1);
        add(coord({g[0], g[1]}, o), c, -1);
      }
    }
  }
  return d;
}

}  // namespace

std::expected<GModule, FpGroupError> GModule::create(std::vector<BigInt> invariants, std::vector<IntRows> actions) {
  const std::uint64_t k = invariants.size();
  if (k == 0) return std::unexpected(coho_malformed("a module needs at least one generator"));
  if (k > kMaxModuleRank)
    return std::unexpected(coho_malformed(fmt::format("rank {} exceeds MAX_MODULE_RANK ({})", k, kMaxModuleRank)));
  for (std::uint64_t i = 0; i < k; ++i)
    if (invariants[i].sign() < 0)
      return std::unexpected(coho_malformed(fmt::format("invariant {} is {}; use 0 for a Z summand and d >= 1 for Z/d",
                                                        i, invariants[i].to_decimal())));
  BigInt v;
  for (std::size_t m = 0; m < actions.size(); ++m) {
    const IntRows& a = actions[m];
    if (a.size() != k)
      return std::unexpected(coho_malformed(fmt::format("action matrix {} has {} rows, expected {}", m, a.size(), k)));
    for (std::size_t r = 0; r < k; ++r) {
      if (a[r].size() != k)
        return std::unexpected(coho_malformed(
            fmt::format("row {} of action matrix {} has {} entries, expected {}", r, m, a[r].size(), k)));
      for (const BigInt& x : a[r])
        if (x.bit_length() > kCohoMaxActionBits)
          return std::unexpected(coho_malformed(fmt::format("action matrix {} has an entry of {} bits, above the {}-bit limit",
                                                            m, x.bit_length(), kCohoMaxActionBits)));
    }
    // A must map the relation lattice (spanned by d_i·e_i) into itself.
    for (std::uint64_t i = 0; i < k; ++i) {
      if (invariants[i].is_zero()) continue;
      for (std::uint64_t q = 0; q < k; ++q) {
        mpz_mul(v.get(), invariants[i].get(), a[q][i].get());
        const bool ok = invariants[q].is_zero() ? v.is_zero() : mpz_divisible_p(v.get(), invariants[q].get()) != 0;
        if (!ok)
          return std::unexpected(FpGroupError::NotAnAction{fmt::format(
              "generator {}'s matrix does not respect the module's relations: entry ({},{}) is {} and {} * that is not "
              "0 in Z/{}",
              m, q, i, a[q][i].to_decimal(), invariants[i].to_decimal(), invariants[q].to_decimal())});
      }
    }
  }
  return GModule{std::move(invariants), std::move(actions)};
}

std::expected<GModule, FpGroupError> GModule::trivial(std::vector<BigInt> invariants, std::uint64_t generator_count) {
  // The invariants are validated before any matrix is built.
  if (auto probe = create(invariants, {}); !probe) return std::unexpected(probe.error());
  const std::uint64_t k = invariants.size();
  IntRows id(k, std::vector<BigInt>(k));
  for (std::uint64_t i = 0; i < k; ++i) mpz_set_ui(id[i][i].get(), 1);
  return create(std::move(invariants), std::vector<IntRows>(generator_count, id));
}

std::expected<AbelianInvariants, FpGroupError> FpGroup::cohomology(std::uint64_t degree, const GModule& module) const {
  if (degree > kMaxCohomologyDegree) return std::unexpected(FpGroupError::CohomologyDegree{degree, kMaxCohomologyDegree});
  if (module.actions.size() != rank())
    return std::unexpected(coho_malformed(fmt::format(
        "the module carries {} action matrices but the presentation has {} generators", module.actions.size(), rank())));
  auto ab = abelian_invariants();
  if (!ab) return std::unexpected(ab.error());
  if (ab->free_rank > 0) return std::unexpected(FpGroupError::Infinite{fmt_abelian_invariants(*ab)});
  auto table = coset_table({}, default_max_cosets(rank()));
  if (!table) return std::unexpected(table.error());
  const std::uint64_t n = table->index();
  const std::uint64_t k = module.invariants.size();
  if (n > kMaxCohomologyGroupOrder)
    return std::unexpected(
        coho_too_large(fmt::format("|G| = {} is above MAX_COHOMOLOGY_GROUP_ORDER ({})", n, kMaxCohomologyGroupOrder)));
  auto top = cochain_dimension(k, n, degree + 1);
  if (!top) return std::unexpected(top.error());
  if (*top > kMaxCochainDimension)
    return std::unexpected(coho_too_large(
        fmt::format("the degree-{} cochain group has rank(M)*|G|^{} = {} generators, above MAX_COCHAIN_DIMENSION ({})",
                    degree + 1, degree + 1, *top, kMaxCochainDimension)));

  std::vector<std::vector<std::uint64_t>> act(n, std::vector<std::uint64_t>(rank()));
  for (std::uint64_t x = 0; x < n; ++x)
    for (std::uint64_t j = 0; j < rank(); ++j) {
      auto y = table->image(x, static_cast<std::int64_t>(j + 1));
      if (!y) return std::unexpected(y.error());
      act[x][j] = *y;
    }
  auto mul = table->transversal_products();
  if (!mul) return std::unexpected(mul.error());
  auto am = element_action_matrices(act, n, module);
  if (!am) return std::unexpected(am.error());

  auto dd = coboundary_matrix(degree, n, k, *mul, *am);
  if (!dd) return std::unexpected(dd.error());
  const std::uint64_t dim = dd->size();
  std::vector<BigInt> top_relations = cochain_relations(module.invariants, *top / k);
  auto cocycles = blocked_preimage(*dd, dim, dim, *top, top_relations);
  if (!cocycles) return std::unexpected(cocycles.error());

  IntRows boundaries;
  if (degree >= 1) {
    auto below = coboundary_matrix(degree - 1, n, k, *mul, *am);
    if (!below) return std::unexpected(below.error());
    boundaries = std::move(*below);
  }
  const std::vector<BigInt> relations = cochain_relations(module.invariants, dim / k);
  for (std::uint64_t j = 0; j < dim; ++j) {
    if (relations[j].sign() <= 0) continue;
    std::vector<BigInt> r(dim);
    r[j] = relations[j];
    boundaries.push_back(std::move(r));
  }
  return quotient_invariants(dim, *cocycles, boundaries);
}

}  // namespace talvoro
