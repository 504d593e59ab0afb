/*
 * Builds a matrix group from checked generators and answers questions about its order, membership
 * and elements. create() admits only invertible matrices of the right shape and field, which the
 * later algorithms rely on. Order, base, strong generators, sifting and listing go through
 * stabilizer_chain(), which builds the chain at first use and keeps the outcome in a cell held by
 * the group. Random elements come from a seeded walk on the generators and need no chain.
 */
#include "group/mat_group.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "group/group_budget.hpp"

namespace talvoro {

namespace {

// The bytes of a list of `count` d × d matrices, saturating.
std::uint64_t matgrp_list_bytes(std::uint64_t count, const FiniteField& f, std::uint64_t d) {
  // On overflow the estimate becomes the largest 64-bit value, so check_allocation does not see a
  // small wrapped size.
  std::uint64_t out = 0;
  return __builtin_mul_overflow(count, gf_matrix_estimate(f.degree(), GfShape{d, d}), &out) ? ~std::uint64_t{0} : out;
}

}  // namespace

// Holds the chain or its lasting error. `outcome` is written once, under the mutex, before `ready`
// turns true; readers that see `ready` may use it without the lock.
struct MatGroup::ChainCell {
  std::mutex mutex;
  std::atomic<bool> ready{false};
  std::optional<std::expected<MatStabilizerChain, MatGroupError>> outcome;
};

// Each group built here starts with an empty cell, so a chain is not carried over to a group with
// other generators or another budget.
MatGroup::MatGroup(FiniteField field, std::uint64_t degree, std::vector<GfMatrix> generators, std::uint64_t budget)
    : field_(std::move(field)),
      degree_(degree),
      generators_(std::move(generators)),
      budget_(budget),
      cell_(std::make_shared<ChainCell>()) {}

// Squareness is tested first, so comparing the rows alone then settles the dimension.
std::expected<void, MatGroupError> MatGroup::check_element_shape(const GfMatrix& m) const {
  if (m.rows() != m.cols()) return std::unexpected(MatGroupError::NonSquareElement{m.rows(), m.cols()});
  if (m.rows() != degree_) return std::unexpected(MatGroupError::WrongDimension{degree_, m.rows()});
  return check_group_field(field_, m.field());
}

std::expected<MatGroup, MatGroupError> MatGroup::create(const FiniteField& field, std::uint64_t degree,
                                                        std::vector<GfMatrix> generators) {
  if (degree == 0 || degree > kMatGroupMaxDegree)
    return std::unexpected(MatGroupError::DegreeAboveLimit{degree, kMatGroupMaxDegree});
  // The group starts without generators so that its own check_element_shape can test them; they
  // are stored only after all have passed. An empty list is accepted and gives the trivial group.
  MatGroup g(field, degree, {}, kMatGroupMaxSchreierWork);
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (auto r = g.check_element_shape(generators[i]); !r) return std::unexpected(r.error());
    auto det = generators[i].determinant();
    if (!det) return std::unexpected(MatGroupError::from_field(det.error()));
    // An empty GfElem is the zero element, so this is the test for determinant 0. The reported
    // index counts from 0.
    if (det->empty()) return std::unexpected(MatGroupError::SingularGenerator{i});
  }
  g.generators_ = std::move(generators);
  return g;
}

MatGroup MatGroup::clone() const {
  std::vector<GfMatrix> gens;
  gens.reserve(generators_.size());
  for (const GfMatrix& m : generators_) gens.push_back(m.clone());
  return MatGroup(field_, degree_, std::move(gens), budget_);
}

// A budget of 0 is raised to 1. The clone has a fresh cell, so a ChainBudgetExhausted outcome
// cached in the old group does not block a new attempt with a larger budget.
MatGroup MatGroup::with_budget(std::uint64_t budget) const {
  MatGroup g = clone();
  g.budget_ = budget == 0 ? 1 : budget;
  return g;
}

std::expected<GfMatrix, MatGroupError> MatGroup::identity() const {
  auto i = GfMatrix::identity(field_, degree_);
  if (!i) return std::unexpected(MatGroupError::from_field(i.error()));
  return std::move(*i);
}

// Looks at the generators only and builds no chain; with no generators the answer is true.
bool MatGroup::is_trivial() const {
  for (const GfMatrix& m : generators_)
    if (!is_identity_matrix(m)) return false;
  return true;
}

// The returned pointer refers into the cell and is valid only while the cell lives. Once `ready`
// is set the outcome is not written again, so the pointer is not invalidated by later calls.
std::expected<const MatStabilizerChain*, MatGroupError> MatGroup::stabilizer_chain() const {
  ChainCell& cell = *cell_;
  auto read = [&]() -> std::expected<const MatStabilizerChain*, MatGroupError> {
    if (!*cell.outcome) return std::unexpected(cell.outcome->error());
    return &**cell.outcome;
  };
  // The acquire load pairs with the release store below, which makes the finished outcome visible
  // along with the flag.
  if (cell.ready.load(std::memory_order_acquire)) return read();
  std::lock_guard lock(cell.mutex);
  // Another thread may have finished the build while this one waited for the mutex; without the
  // second look the chain would be built twice and the pointers already given out would dangle.
  if (cell.ready.load(std::memory_order_relaxed)) return read();
  auto built = build_mat_chain(field_, degree_, generators_, budget_);
  // `ready` stays false here, so a cancelled or timed-out build is repeated by the next caller
  // instead of being remembered as the group's answer.
  if (!built && built.error().is_transient()) return std::unexpected(std::move(built.error()));
  cell.outcome.emplace(std::move(built));
  cell.ready.store(true, std::memory_order_release);
  return read();
}

std::expected<BigInt, MatGroupError> MatGroup::order() const {
  auto c = stabilizer_chain();
  if (!c) return std::unexpected(c.error());
  return (*c)->order();
}

std::expected<std::vector<std::uint64_t>, MatGroupError> MatGroup::base() const {
  auto c = stabilizer_chain();
  if (!c) return std::unexpected(c.error());
  return (*c)->base();
}

std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::strong_generators() const {
  auto c = stabilizer_chain();
  if (!c) return std::unexpected(c.error());
  return chain_strong_generators(**c);
}

std::expected<MatSiftResult, MatGroupError> MatGroup::sift(const GfMatrix& m) const {
  auto c = stabilizer_chain();
  if (!c) return std::unexpected(c.error());
  return mat_chain_sift(**c, m);
}

// A matrix of the wrong shape or field is an error, but a singular one of the right shape is
// simply not a member. It is answered before sifting, which works with group elements.
std::expected<bool, MatGroupError> MatGroup::contains(const GfMatrix& m) const {
  if (auto r = check_element_shape(m); !r) return std::unexpected(r.error());
  auto det = m.determinant();
  if (!det) return std::unexpected(MatGroupError::from_field(det.error()));
  if (det->empty()) return false;
  auto s = sift(m);
  if (!s) return std::unexpected(s.error());
  return s->is_member;
}

std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::elements_with_cap(std::uint64_t cap) const {
  auto c = stabilizer_chain();
  if (!c) return std::unexpected(c.error());
  const MatStabilizerChain& chain = **c;
  const BigInt order = chain.order();
  // Compared as a big integer, so the narrowing to 64 bits happens only once the order is known to
  // be at most cap.
  if (mpz_cmp_ui(order.get(), static_cast<unsigned long>(cap)) > 0)
    return std::unexpected(MatGroupError::ElementsAboveCap{order.to_decimal(), cap});
  const std::uint64_t count = mpz_get_ui(order.get());
  if (auto a = check_allocation(matgrp_list_bytes(count, field_, degree_)); !a)
    return std::unexpected(MatGroupError(a.error()));
  auto id = identity();
  if (!id) return std::unexpected(id.error());
  std::vector<GfMatrix> list;
  list.push_back(std::move(*id));
  // Each level multiplies the list by its transversal: transversals of sizes 4 and 2 take it from
  // 1 to 4 to 8 elements. Each group element has exactly one such factorisation, so no duplicates
  // need removing. The later level's factor stands on the left because a row vector meets the left
  // factor first.
  for (const MatChainLevel& l : chain.levels) {
    std::vector<GfMatrix> next;
    next.reserve(list.size() * l.transversal.size());
    for (const GfMatrix& t : l.transversal)
      for (const GfMatrix& e : list) {
        if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
        auto p = GfMatrix::mul(t, e);
        if (!p) return std::unexpected(MatGroupError::from_field(p.error()));
        next.push_back(std::move(*p));
      }
    list = std::move(next);
  }
  return list;
}

std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::random_elements(std::uint64_t seed,
                                                                              std::uint64_t count) const {
  auto acc = identity();
  if (!acc) return std::unexpected(acc.error());
  if (auto a = check_allocation(matgrp_list_bytes(count, field_, degree_)); !a)
    return std::unexpected(MatGroupError(a.error()));
  std::vector<GfMatrix> out;
  // Without generators there is nothing to fill the slots with, and i % n below would divide by
  // zero; the only element is the identity.
  if (generators_.empty()) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
      out.push_back(acc->clone());
    }
    return out;
  }
  const std::uint64_t n = generators_.size();
  // At least 10 slots, or twice the generators: n = 3 gives 10, n = 6 gives 12. Every generator
  // thus gets a slot at the start.
  const std::uint64_t m = n <= 5 ? 10 : 2 * n;
  std::vector<GfMatrix> slots;
  slots.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) slots.push_back(generators_[i % n].clone());
  // SplitMix64 whose state starts one increment past the seed.
  std::uint64_t state = seed + 0x9E3779B97F4A7C15ull;
  // One step of product replacement: slot i is multiplied by slot j or its inverse, on either
  // side, and the result is multiplied into the accumulator. As j differs from i, the old slot can
  // be recovered, so the slots keep generating the same group. Four draws are taken per step in a
  // fixed order, which makes the walk depend on the seed alone.
  auto step = [&]() -> std::expected<void, MatGroupError> {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    const std::uint64_t i = splitmix64_next(state) % m;
    std::uint64_t j = splitmix64_next(state) % m;
    // With j equal to i, an inverted step would turn the slot into the identity and could lose a
    // generator. The next slot is taken instead, wrapping round: with m = 10, i = 9 gives j = 0.
    if (j == i) j = (i + 1) % m;
    const bool invert = (splitmix64_next(state) & 1) != 0;
    const bool left = (splitmix64_next(state) & 1) != 0;
    GfMatrix x = slots[j].clone();
    if (invert) {
      auto inv = slots[j].inverse();
      if (!inv) return std::unexpected(MatGroupError::from_field(inv.error()));
      x = std::move(*inv);
    }
    auto s = left ? GfMatrix::mul(x, slots[i]) : GfMatrix::mul(slots[i], x);
    if (!s) return std::unexpected(MatGroupError::from_field(s.error()));
    slots[i] = std::move(*s);
    auto a = GfMatrix::mul(*acc, slots[i]);
    if (!a) return std::unexpected(MatGroupError::from_field(a.error()));
    *acc = std::move(*a);
    return {};
  };
  // Mixes the slots before anything is returned: 500 steps for m = 10, then m further steps before
  // each output.
  for (std::uint64_t w = 0; w < 50 * m; ++w)
    if (auto r = step(); !r) return std::unexpected(r.error());
  for (std::uint64_t c = 0; c < count; ++c) {
    for (std::uint64_t w = 0; w < m; ++w)
      if (auto r = step(); !r) return std::unexpected(r.error());
    out.push_back(acc->clone());
  }
  return out;
}

// Equals the first entry of random_elements(seed, k) for any k ≥ 1, since the count does not
// influence the walk.
std::expected<GfMatrix, MatGroupError> MatGroup::random_element(std::uint64_t seed) const {
  auto r = random_elements(seed, 1);
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return identity();
  return std::move(r->front());
}

}  // namespace talvoro
