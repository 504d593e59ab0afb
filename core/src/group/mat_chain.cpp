// Deterministic recursive Schreier–Sims on row vectors. Level a stabilises e_{b_0}, …,
// e_{b_{a−1}}; processing it forms every Schreier generator h = u_i·s·u_E⁻¹ of its orbit and
// strong generators and sifts it through the levels below (stripping with the inverse
// transversals); a non-identity residue joins the levels it did not pass, a new level is added
// for it when it passed them all, and those levels are processed again, deepest first.
#include "group/mat_chain.hpp"

#include <deque>

#include <absl/container/flat_hash_set.h>

#include "group/group_budget.hpp"

namespace talvoro {

namespace {

// Holds the levels while they grow. run fills them and finish moves them out, so each is meant to
// be called once, in that order; after a failed run the levels may be incomplete.
class MatChainBuilder {
 public:
  MatChainBuilder(const FiniteField& field, std::uint64_t degree, std::uint64_t budget)
      : field_(field), d_(degree), budget_(budget == 0 ? 1 : budget) {}

  std::expected<void, MatGroupError> run(std::span<const GfMatrix> generators) {
    std::vector<GfMatrix> g;
    for (const GfMatrix& m : generators)
      if (!is_identity_matrix(m)) g.push_back(m.clone());
    // With only identities there is no level at all, and order() returns the empty product 1.
    if (g.empty()) return {};
    // The first base point is one that g[0] moves; the other generators may fix it. This has to
    // read g[0] before the list is moved into the level.
    if (auto r = add_level(g[0]); !r) return r;
    levels_[0].strong_generators = std::move(g);
    return process(0);
  }

  // Leaves the builder without its levels, hence the rvalue qualifier.
  MatStabilizerChain finish() && {
    MatStabilizerChain chain{field_, d_, {}, work_, budget_};
    for (MatChainLevel& l : levels_) chain.levels.push_back(std::move(l));
    return chain;
  }

 private:
  std::expected<void, MatGroupError> charge(std::uint64_t w) {
    // A sum that overflows is pinned to the largest value, so it cannot wrap round to a small
    // number and pass as cheap.
    if (__builtin_add_overflow(work_, w, &work_)) work_ = ~std::uint64_t{0};
    // Using up the budget exactly is allowed: with a budget of 10, work 10 passes and 11 stops the
    // build.
    if (work_ > budget_) return std::unexpected(MatGroupError::ChainBudgetExhausted{budget_});
    return {};
  }

  std::expected<GfMatrix, MatGroupError> mul(const GfMatrix& a, const GfMatrix& b) {
    auto p = GfMatrix::mul(a, b);
    if (!p) return std::unexpected(MatGroupError::from_field(p.error()));
    return std::move(*p);
  }

  std::expected<GfMatrix, MatGroupError> identity() {
    auto i = GfMatrix::identity(field_, d_);
    if (!i) return std::unexpected(MatGroupError::from_field(i.error()));
    return std::move(*i);
  }

  // Appends a level whose base vector is the first one h moves. It has no strong generators yet;
  // the caller adds them and then processes the level.
  std::expected<void, MatGroupError> add_level(const GfMatrix& h) {
    const std::optional<std::uint64_t> b = first_moved_basis_vector(h);
    if (!b) return std::unexpected(MatGroupError::Internal{"a non-identity matrix that fixes every standard basis vector"});
    // A residue that passed all levels fixes their base vectors, so the vector it moves must be
    // new. A match means that this invariant is broken.
    for (const MatChainLevel& l : levels_)
      if (l.base_index == *b)
        return std::unexpected(MatGroupError::Internal{"a sifted residue moved a basis vector that is already a base point"});
    MatChainLevel& l = levels_.emplace_back();
    l.base_index = *b;
    return reset_orbit(l);
  }

  // The orbit [e_b] with the identity as its transversal.
  std::expected<void, MatGroupError> reset_orbit(MatChainLevel& l) {
    auto e = unit_row_vector(field_, d_, l.base_index);
    if (!e) return std::unexpected(e.error());
    auto i1 = identity();
    if (!i1) return std::unexpected(i1.error());
    auto i2 = identity();
    if (!i2) return std::unexpected(i2.error());
    // The old contents go only after the calls that can fail, so an error leaves the level as it
    // was.
    l.orbit.clear();
    l.orbit_index.clear();
    l.schreier.clear();
    l.transversal.clear();
    l.inverse_transversal.clear();
    l.orbit_index.emplace(matrix_key(*e), 0);
    l.orbit.push_back(std::move(*e));
    // The base vector was reached by no generator. Its kAbsent entry matches no index k in
    // process, so none of its products is skipped by mistake.
    l.schreier.push_back({});
    l.transversal.push_back(std::move(*i1));
    l.inverse_transversal.push_back(std::move(*i2));
    return {};
  }

  // Rebuilds the orbit from scratch, since the strong generators may have grown. At each position,
  // e_b times the transversal matrix equals the orbit vector; sifting depends on this.
  std::expected<void, MatGroupError> recompute(MatChainLevel& l) {
    if (auto r = reset_orbit(l); !r) return r;
    // The orbit grows inside the loop and its size is read again each time, which makes this a
    // breadth-first search that ends when no new vector turns up.
    for (std::size_t pos = 0; pos < l.orbit.size(); ++pos) {
      if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
      for (std::size_t k = 0; k < l.strong_generators.size(); ++k) {
        const GfMatrix& s = l.strong_generators[k];
        auto w = mul(l.orbit[pos], s);
        if (!w) return std::unexpected(w.error());
        MatrixKey key = matrix_key(*w);
        if (l.orbit_index.contains(key)) {
          if (auto c = charge(2); !c) return c;
          continue;
        }
        // Tested only for a new vector, so an orbit of exactly the cap is accepted and the next
        // vector is refused.
        if (l.orbit.size() >= kMatGroupMaxOrbit)
          return std::unexpected(MatGroupError::OrbitAboveCap{kMatGroupMaxOrbit + 1, kMatGroupMaxOrbit});
        // e_b·u_pos·s = orbit[pos]·s = w, so the product is the transversal matrix of the new
        // vector.
        auto u = mul(l.transversal[pos], s);
        if (!u) return std::unexpected(u.error());
        auto inv = u->inverse();
        if (!inv) return std::unexpected(MatGroupError::from_field(inv.error()));
        // The size before the push is the position of the new vector, so this must come before the
        // orbit grows.
        l.orbit_index.emplace(std::move(key), static_cast<std::uint32_t>(l.orbit.size()));
        l.orbit.push_back(std::move(*w));
        l.schreier.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(pos)});
        l.transversal.push_back(std::move(*u));
        l.inverse_transversal.push_back(std::move(*inv));
        if (auto c = charge(2); !c) return c;
      }
    }
    return {};
  }

  // Strips g through the levels from `from` on; the level where it stopped.
  std::expected<std::size_t, MatGroupError> sift(GfMatrix& g, std::size_t from) {
    // Row b of g is the image e_b·g. Multiplying by the inverse transversal of that image brings
    // e_b back to itself, and the earlier base vectors stay fixed because this level's generators
    // fix them. g is changed in place and ends as the residue.
    std::size_t i = from;
    for (; i < levels_.size(); ++i) {
      const MatChainLevel& l = levels_[i];
      auto v = matrix_row(g, l.base_index);
      if (!v) return std::unexpected(v.error());
      const auto it = l.orbit_index.find(matrix_key(*v));
      if (it == l.orbit_index.end()) break;
      auto next = mul(g, l.inverse_transversal[it->second]);
      if (!next) return std::unexpected(next.error());
      g = std::move(*next);
    }
    return i;
  }

  // Makes level a and those below it complete. By Schreier's lemma the products h generate the
  // stabilizer of the base vector, so each must sift to the identity through the deeper levels;
  // one that does not is added there.
  std::expected<void, MatGroupError> process(std::size_t a) {
    if (auto r = recompute(levels_[a]); !r) return r;
    MatChainLevel& l = levels_[a];
    // The recursion changes only levels deeper than a, so this level's orbit and generators stay
    // the same throughout the loops.
    const std::size_t count = l.strong_generators.size();
    for (std::size_t i = 0; i < l.orbit.size(); ++i)
      for (std::size_t k = 0; k < count; ++k) {
        if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
        const GfMatrix& s = l.strong_generators[k];
        auto y = mul(l.orbit[i], s);
        if (!y) return std::unexpected(y.error());
        const auto it = l.orbit_index.find(matrix_key(*y));
        if (it == l.orbit_index.end())
          return std::unexpected(MatGroupError::Internal{"a generator carried an orbit point outside its own orbit"});
        const std::uint32_t e = it->second;
        // This is the step that discovered point e, so u_e was built as u_i·s and h would be the
        // identity.
        if (l.schreier[e].generator == k && l.schreier[e].from == i) continue;
        auto us = mul(l.transversal[i], s);
        if (!us) return std::unexpected(us.error());
        auto h = mul(*us, l.inverse_transversal[e]);
        if (!h) return std::unexpected(h.error());
        if (auto c = charge(4); !c) return c;
        if (is_identity_matrix(*h)) continue;
        // h already fixes the base vector of level a, so sifting starts one level deeper.
        auto j = sift(*h, a + 1);
        if (!j) return std::unexpected(j.error());
        if (auto c = charge(levels_.size()); !c) return c;
        if (is_identity_matrix(*h)) continue;
        // The residue passed all levels without becoming the identity, so no base vector tells it
        // apart yet. The new level gets index *j, which the two loops below then include.
        if (*j == levels_.size())
          if (auto r = add_level(*h); !r) return r;
        // The residue fixes the base vectors of levels a to *j − 1, so it belongs to the
        // generators of levels a + 1 to *j.
        for (std::size_t m = a + 1; m <= *j; ++m) levels_[m].strong_generators.push_back(h->clone());
        // Runs from *j down to a + 1: with a = 0 and *j = 2 it processes level 2, then level 1.
        // The deeper level goes first because the shallower one sifts through it.
        for (std::size_t m = *j + 1; m-- > a + 1;)
          if (auto r = process(m); !r) return r;
      }
    return {};
  }

  FiniteField field_;
  std::uint64_t d_;
  std::uint64_t budget_;
  std::uint64_t work_ = 0;
  std::deque<MatChainLevel> levels_;  // levels keep their place while new ones are added
};

}  // namespace

// On failure the builder is dropped with its partial levels, so the caller gets either a finished
// chain or an error.
std::expected<MatStabilizerChain, MatGroupError> build_mat_chain(const FiniteField& field, std::uint64_t degree,
                                                                 std::span<const GfMatrix> generators,
                                                                 std::uint64_t budget) {
  MatChainBuilder b(field, degree, budget);
  if (auto r = b.run(generators); !r) return std::unexpected(std::move(r.error()));
  return std::move(b).finish();
}

// The order is the product of the orbit lengths, by the orbit–stabilizer theorem: orbits of 8 and
// 6 vectors give 48.
BigInt MatStabilizerChain::order() const {
  BigInt r(1);
  for (const MatChainLevel& l : levels) mpz_mul_ui(r.get(), r.get(), static_cast<unsigned long>(l.orbit.size()));
  return r;
}

std::vector<std::uint64_t> MatStabilizerChain::base() const {
  std::vector<std::uint64_t> out;
  for (const MatChainLevel& l : levels) out.push_back(l.base_index);
  return out;
}

// Works on a copy, so m is unchanged, and uses the same stripping step as the builder.
std::expected<MatSiftResult, MatGroupError> mat_chain_sift(const MatStabilizerChain& chain, const GfMatrix& m) {
  if (m.rows() != m.cols()) return std::unexpected(MatGroupError::NonSquareElement{m.rows(), m.cols()});
  if (m.rows() != chain.degree) return std::unexpected(MatGroupError::WrongDimension{chain.degree, m.rows()});
  if (auto f = check_group_field(chain.field, m.field()); !f) return std::unexpected(f.error());
  GfMatrix g = m.clone();
  std::uint64_t level = 0;
  for (; level < chain.levels.size(); ++level) {
    const MatChainLevel& l = chain.levels[level];
    auto v = matrix_row(g, l.base_index);
    if (!v) return std::unexpected(v.error());
    const auto it = l.orbit_index.find(matrix_key(*v));
    if (it == l.orbit_index.end()) break;
    auto next = GfMatrix::mul(g, l.inverse_transversal[it->second]);
    if (!next) return std::unexpected(MatGroupError::from_field(next.error()));
    g = std::move(*next);
  }
  // Passing all levels does not prove membership; the residue must also be the identity. A chain
  // without levels lets any matrix through, yet only the identity is a member.
  const bool member = is_identity_matrix(g);
  return MatSiftResult{std::move(g), level, member};
}

std::expected<std::vector<GfMatrix>, MatGroupError> chain_base_vectors(const MatStabilizerChain& chain) {
  std::vector<GfMatrix> out;
  for (const MatChainLevel& l : chain.levels) {
    auto row = unit_row_vector(chain.field, chain.degree, l.base_index);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

std::vector<GfMatrix> chain_strong_generators(const MatStabilizerChain& chain) {
  std::vector<GfMatrix> out;
  // The builder stores one residue in several levels, so repeats are normal; the first occurrence
  // decides the position.
  absl::flat_hash_set<MatrixKey> seen;
  for (const MatChainLevel& l : chain.levels)
    for (const GfMatrix& g : l.strong_generators)
      if (seen.insert(matrix_key(g)).second) out.push_back(g.clone());
  return out;
}

}  // namespace talvoro
