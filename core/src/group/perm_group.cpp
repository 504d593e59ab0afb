/*
 * Answers questions about a permutation group given by generators. Order, membership, listing and
 * random choice go through one stabilizer chain, built on first need and kept in a cell that later
 * calls read. Sifting moves a permutation down the chain's levels, undoing one coset
 * representative at each; listing and random choice go the other way, from the deepest level up,
 * multiplying representatives together. Orbits, transitivity and triviality are worked out from
 * the generators alone and never build the chain. Long loops ask the budget whether to stop and
 * pass that stop on as an error.
 */
#include "group/perm_group.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "group/group_budget.hpp"
#include "group/perm_kernels.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// The once-only chain cell: `ready` turns true after `outcome` was written, under the mutex,
// with the group's own outcome (a chain or a GroupError other than a budget stop).
struct PermutationGroup::ChainCell {
  // Held for the whole build, so threads that arrive meanwhile wait and then read the same result.
  std::mutex mutex;
  // Lets readers skip the mutex once the outcome stands; after that the outcome is not written
  // again.
  std::atomic<bool> ready{false};
  // Empty until a build ends with a result worth keeping, so it may be dereferenced only after
  // ready was seen true.
  std::optional<std::expected<StabilizerChain, GroupError>> outcome;
};

PermutationGroup::PermutationGroup(std::uint64_t degree, std::vector<Permutation> generators)
    : degree_(degree), generators_(std::move(generators)), cell_(std::make_shared<ChainCell>()) {}

// Every generator must have exactly the given degree, because the orbit loops index by point
// without checks. An empty list is accepted and gives the trivial group.
std::expected<PermutationGroup, GroupError> PermutationGroup::create(std::uint64_t degree,
                                                                     std::vector<Permutation> generators) {
  for (const Permutation& g : generators)
    if (g.degree() != degree) return std::unexpected(GroupError::DegreeMismatch{degree, g.degree()});
  return PermutationGroup(degree, std::move(generators));
}

// Returns a pointer into the cell, so the chain must not be used after the cell is gone. A stored
// error is returned again on each later call without another build.
std::expected<const StabilizerChain*, GroupError> PermutationGroup::stabilizer_chain() const {
  ChainCell& cell = *cell_;
  auto read = [&]() -> std::expected<const StabilizerChain*, GroupError> {
    if (!*cell.outcome) return std::unexpected(cell.outcome->error());
    return &**cell.outcome;
  };
  // The acquire load pairs with the release store below, so a reader that sees true also sees the
  // finished outcome.
  if (cell.ready.load(std::memory_order_acquire)) return read();
  std::lock_guard lock(cell.mutex);
  // Another thread may have finished the build while this one waited for the mutex. The mutex
  // already orders the memory, so a relaxed load is enough.
  if (cell.ready.load(std::memory_order_relaxed)) return read();
  std::expected<StabilizerChain, GroupError> built = [&]() -> std::expected<StabilizerChain, GroupError> {
    if (degree_ > kMaxBsgsDegree) return std::unexpected(GroupError::ChainDegreeLimit{degree_, kMaxBsgsDegree});
    return build_stabilizer_chain(degree_, generators_);
  }();
  // A budget stop says something about this call, not about the group. It is returned without
  // being stored, and ready stays false, so a later call can build again.
  if (!built && built.error().budget() != nullptr) return std::unexpected(std::move(built.error()));
  cell.outcome.emplace(std::move(built));
  // This must follow the write of outcome; the other order would let a reader without the lock
  // open an empty optional.
  cell.ready.store(true, std::memory_order_release);
  return read();
}

// Never starts a build. True means an outcome is stored, which may also be an error such as the
// degree limit.
bool PermutationGroup::chain_ready() const noexcept { return cell_->ready.load(std::memory_order_acquire); }

std::vector<std::uint64_t> StabilizerChain::base() const {
  std::vector<std::uint64_t> out;
  out.reserve(levels.size());
  for (const ChainLevel& l : levels) out.push_back(l.base_point);
  return out;
}

// By the orbit-stabilizer theorem the order is the product of the orbit lengths: lengths 4, 3 and
// 2 give 24. A chain without levels gives 1.
BigInt StabilizerChain::order() const {
  BigInt r(1);
  for (const ChainLevel& l : levels) mpz_mul_ui(r.get(), r.get(), static_cast<unsigned long>(l.orbit.size()));
  return r;
}

namespace {

// Strips g through the levels; the number of levels passed. The transversal row of the next
// level is found (from the one image it needs) before the current product is formed, and
// prefetched, so that its memory arrives while the current level's product is computed.
std::uint64_t permgroup_strip(const StabilizerChain& c, std::vector<PermPoint>& g) {
  const std::size_t levels = c.levels.size();
  if (levels == 0) return 0;
  std::uint32_t pos = c.levels[0].position[g[c.levels[0].base_point]];
  for (std::size_t i = 0; i < levels; ++i) {
    // The base point's image lies outside this level's orbit, so no representative can undo it. g
    // keeps the product of the levels passed so far.
    if (pos == OrbitTransversal::kNotInOrbit) return i;
    const PermPoint* row = c.levels[i].inverse_transversal[pos].images().data();
    std::uint32_t next = OrbitTransversal::kNotInOrbit;
    if (i + 1 < levels) {
      const ChainLevel& l = c.levels[i + 1];
      // row[g[b]] is where the next base point b will go once this level's product is formed, so
      // the next lookup needs only this one image.
      next = l.position[row[g[l.base_point]]];
      if (next != OrbitTransversal::kNotInOrbit) {
        const char* p = reinterpret_cast<const char*>(l.inverse_transversal[next].images().data());
        for (std::size_t off = 0; off < g.size() * sizeof(PermPoint); off += 64) __builtin_prefetch(p + off);
      }
    }
    // Multiplying by the inverse representative brings this level's base point back to itself. It
    // overwrites g, so the lookup for the next level has to be read before it.
    detail::permgather_apply(g.data(), row, g.size());
    pos = next;
  }
  return levels;
}

}  // namespace

// Passing all levels is not enough for membership; what remains must also be the identity. With no
// levels the residue is p itself, and only the identity is a member.
SiftResult StabilizerChain::sift(const Permutation& p) const {
  TALVORO_ASSERT(p.degree() == degree, "a sifted permutation has the chain's degree");
  std::vector<PermPoint> g(p.images().begin(), p.images().end());
  const std::uint64_t level = permgroup_strip(*this, g);
  Permutation residue = Permutation::from_images(std::move(g));
  const bool member = residue.is_identity();
  return SiftResult{std::move(residue), level, member};
}

bool StabilizerChain::contains(const Permutation& p) const {
  TALVORO_ASSERT(p.degree() == degree, "a sifted permutation has the chain's degree");
  // The buffer is kept per thread, so repeated tests of one degree need no new allocation and
  // threads do not share it.
  thread_local std::vector<PermPoint> g;
  g.assign(p.images().begin(), p.images().end());
  if (permgroup_strip(*this, g) < levels.size()) return false;
  for (std::size_t i = 0; i < g.size(); ++i)
    if (g[i] != i) return false;
  return true;
}

std::expected<std::vector<std::uint64_t>, GroupError> PermutationGroup::base() const {
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  return (*chain)->base();
}

// One permutation can be a strong generator on several levels, so the lists are joined, sorted and
// stripped of duplicates. The result is in sorted order, not level order.
std::expected<std::vector<Permutation>, GroupError> PermutationGroup::strong_generators() const {
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  std::vector<Permutation> out;
  for (const ChainLevel& l : (*chain)->levels) out.insert(out.end(), l.strong_generators.begin(), l.strong_generators.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<BigInt, GroupError> PermutationGroup::order() const {
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  return (*chain)->order();
}

std::expected<SiftResult, GroupError> PermutationGroup::sift(const Permutation& p) const {
  if (p.degree() != degree_) return std::unexpected(GroupError::DegreeMismatch{degree_, p.degree()});
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  return (*chain)->sift(p);
}

std::expected<bool, GroupError> PermutationGroup::contains(const Permutation& p) const {
  if (p.degree() != degree_) return std::unexpected(GroupError::DegreeMismatch{degree_, p.degree()});
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  return (*chain)->contains(p);
}

std::expected<std::vector<Permutation>, GroupError> PermutationGroup::elements_with_cap(std::uint64_t cap) const {
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  const StabilizerChain& c = **chain;
  // The caller's cap can only lower the built-in limit.
  const std::uint64_t effective = std::min(cap, kMaxElementCap);
  const BigInt order = c.order();
  if (mpz_cmp_ui(order.get(), static_cast<unsigned long>(effective)) > 0)
    return std::unexpected(GroupError::ElementCapExceeded{order.to_decimal(), effective});
  // The comparison above bounds the order by the cap, so it fits an integer and the memory
  // estimate can be made before the list grows.
  const std::uint64_t count = mpz_get_ui(order.get());
  // One image vector and its bookkeeping per element.
  if (auto a = check_allocation(count * (4 * degree_ + 48)); !a) return std::unexpected(GroupError(a.error()));
  std::vector<Permutation> list{Permutation::identity(degree_)};
  // Starts with the identity and multiplies each element of the deeper stabilizer by each
  // representative of the level above. Each group element has one such factorisation, so none
  // appears twice. Orbit lengths 3 and 2 make the list grow from 1 to 2 to 6.
  for (std::size_t i = c.levels.size(); i-- > 0;) {
    const ChainLevel& l = c.levels[i];
    std::vector<Permutation> next;
    next.reserve(list.size() * l.orbit.size());
    for (const Permutation& p : list)
      for (std::size_t pos = 0; pos < l.orbit.size(); ++pos) {
        if (auto stop = group_checkpoint()) return std::unexpected(GroupError(std::move(*stop)));
        next.push_back(p.then(l.transversal[pos]));
      }
    list = std::move(next);
  }
  return list;
}

// Advances the caller's state and returns a mixed copy of it. Unsigned arithmetic wraps modulo
// 2^64, which the scheme relies on.
std::uint64_t splitmix64_next(std::uint64_t& state) noexcept {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Draws one representative per level, deepest first, and multiplies them. The same seed on the
// same chain gives the same element; changing the order of the draws would change the results for
// existing seeds.
std::expected<Permutation, GroupError> PermutationGroup::random_element(std::uint64_t seed) const {
  auto chain = stabilizer_chain();
  if (!chain) return std::unexpected(chain.error());
  const StabilizerChain& c = **chain;
  std::uint64_t state = seed;
  Permutation g = Permutation::identity(degree_);
  for (std::size_t i = c.levels.size(); i-- > 0;) {
    const ChainLevel& l = c.levels[i];
    const std::uint64_t z = splitmix64_next(state);
    g = g.then(l.transversal[z % l.orbit.size()]);
  }
  return g;
}

// Breadth-first search that records, for each new point, the generator and the point it was
// reached from. The caller must ensure point < degree, since it indexes the tables directly.
std::expected<OrbitTransversal, GroupError> orbit_with_schreier_vector(std::uint64_t degree,
                                                                       std::span<const Permutation> generators,
                                                                       std::uint64_t point) {
  OrbitTransversal o;
  o.base_point = point;
  o.degree = degree;
  o.position.assign(degree, OrbitTransversal::kNotInOrbit);
  o.schreier.assign(degree, SchreierEntry{});
  o.orbit.push_back(static_cast<PermPoint>(point));
  o.position[point] = 0;
  // The orbit is also the work queue: points added in the body are reached later by the same loop.
  for (std::size_t pos = 0; pos < o.orbit.size(); ++pos) {
    if (auto stop = group_checkpoint()) return std::unexpected(GroupError(std::move(*stop)));
    // Copied by value, because push_back below may move the vector's storage.
    const PermPoint x = o.orbit[pos];
    for (std::size_t k = 0; k < generators.size(); ++k) {
      const PermPoint y = generators[k][x];
      if (o.position[y] != OrbitTransversal::kNotInOrbit) continue;
      o.position[y] = static_cast<std::uint32_t>(o.orbit.size());
      o.schreier[y] = SchreierEntry{static_cast<std::uint32_t>(k), x};
      o.orbit.push_back(y);
    }
  }
  return o;
}

// Must be given the same generator list, in the same order, as the search that filled the Schreier
// vector, since only indices are stored there.
std::optional<Permutation> OrbitTransversal::transversal_element(std::uint64_t point,
                                                                 std::span<const Permutation> generators) const {
  if (!in_orbit(point)) return std::nullopt;
  // u_point = g_{k1}·g_{k2}·…: the generators on the path from the base point, first applied first.
  std::vector<std::uint32_t> path;
  for (std::uint64_t y = point; y != base_point;) {
    const SchreierEntry& e = schreier[y];
    TALVORO_ASSERT(e.present(), "a discovered point has a transversal element");
    path.push_back(e.generator);
    y = e.from;
  }
  std::vector<PermPoint> u(degree);
  for (std::uint64_t i = 0; i < degree; ++i) u[i] = static_cast<PermPoint>(i);
  // The path was collected from the point back to the base point, so it is applied in reverse.
  // With base point 0 and the single generator (0 1 2), point 2 has path length two, and g·g sends
  // 0 to 2.
  for (std::size_t j = path.size(); j-- > 0;) {
    const Permutation& g = generators[path[j]];
    for (PermPoint& x : u) x = g[x];
  }
  return Permutation::from_images(std::move(u));
}

std::expected<OrbitTransversal, GroupError> PermutationGroup::orbit_transversal(std::uint64_t point) const {
  if (point >= degree_) return std::unexpected(GroupError::PointOutOfRange{point, degree_});
  return orbit_with_schreier_vector(degree_, generators_, point);
}

// Starting points ascend and each orbit is sorted, so orbits come in order of their least point.
// Fixed points appear as orbits of length one.
std::expected<std::vector<std::vector<std::uint64_t>>, GroupError> PermutationGroup::orbits() const {
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<bool> seen(degree_, false);
  std::vector<std::uint64_t> orbit;
  for (std::uint64_t i = 0; i < degree_; ++i) {
    if (seen[i]) continue;
    orbit.assign(1, i);
    seen[i] = true;
    for (std::size_t pos = 0; pos < orbit.size(); ++pos) {
      if (auto stop = group_checkpoint()) return std::unexpected(GroupError(std::move(*stop)));
      for (const Permutation& g : generators_) {
        const std::uint64_t y = g[orbit[pos]];
        if (!seen[y]) {
          seen[y] = true;
          orbit.push_back(y);
        }
      }
    }
    std::sort(orbit.begin(), orbit.end());
    out.push_back(orbit);
  }
  return out;
}

std::expected<bool, GroupError> PermutationGroup::is_transitive() const {
  // Degree 0 has no point 0, and orbit_transversal would report it as out of range.
  if (degree_ == 0) return false;
  auto o = orbit_transversal(0);
  if (!o) return std::unexpected(o.error());
  // One orbit suffices: if point 0 reaches every point, there is no other orbit.
  return o->orbit.size() == degree_;
}

bool PermutationGroup::is_trivial() const noexcept {
  return std::all_of(generators_.begin(), generators_.end(), [](const Permutation& g) { return g.is_identity(); });
}

}  // namespace talvoro
