// The commutant, the centre, normal closures and the derived subgroup of a matrix group.
//
// The commutant {X : gX = Xg for every generator g} is the right nullspace of a linear system in
// the d² entries of X. The centre of a small group is read off its element list; of a larger
// one, it is the set of invertible members of the commutant (which contains Z(G)), found by
// enumerating the commutant when it is small enough. The normal closure of S is grown by adding
// every conjugate g⁻¹·r·g (g a generator of G, r a generator found so far) that is not yet a
// member, until a whole pass adds nothing.
#include <absl/container/flat_hash_map.h>

#include "group/group_budget.hpp"
#include "group/mat_group.hpp"

namespace talvoro {

namespace {

// Multiplies and converts a field-layer error to MatGroupError, so that callers can pass the error
// on unchanged.
std::expected<GfMatrix, MatGroupError> matc_mul(const GfMatrix& a, const GfMatrix& b) {
  auto p = GfMatrix::mul(a, b);
  if (!p) return std::unexpected(MatGroupError::from_field(p.error()));
  return std::move(*p);
}

std::expected<GfMatrix, MatGroupError> matc_inverse(const GfMatrix& a) {
  auto p = a.inverse();
  if (!p) return std::unexpected(MatGroupError::from_field(p.error()));
  return std::move(*p);
}

}  // namespace

// Sets up one equation per generator and matrix position, with one unknown per entry of X, and
// reshapes each nullspace column into a d × d matrix. Two generators of degree 3 give an 18 × 9
// system.
std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::commutant_basis() const {
  const std::uint64_t d = degree_, dd = d * d;
  std::vector<GfMatrix> out;
  // Without generators there are no equations, so every d × d matrix commutes and the d² matrix
  // units are the basis.
  if (generators_.empty()) {
    for (std::uint64_t r = 0; r < d; ++r)
      for (std::uint64_t c = 0; c < d; ++c) {
        // A default GfElem is empty, which stands for zero, so only the one entry set below is
        // nonzero.
        std::vector<GfElem> e(dd);
        e[r * d + c] = GfElem{1};
        auto m = GfMatrix::from_flat(field_, d, d, e);
        if (!m) return std::unexpected(MatGroupError::from_field(m.error()));
        out.push_back(std::move(*m));
      }
    return out;
  }
  // Equation (g, r, c) of gX − Xg = 0 has the coefficient [l = c]·g[r][s] − [r = s]·g[l][c] on
  // X[s][l]; the two terms are assembled as two matrices and subtracted in GF(q).
  const std::uint64_t rows = generators_.size() * dd;
  // Both arrays are dense: two generators of degree 10 take 200 · 100 = 20000 entries in each.
  std::vector<GfElem> left(rows * dd), right(rows * dd);
  std::uint64_t row = 0;
  for (const GfMatrix& g : generators_) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    const std::vector<GfElem> ge = g.to_entries();
    for (std::uint64_t r = 0; r < d; ++r)
      for (std::uint64_t c = 0; c < d; ++c, ++row)
        for (std::uint64_t s = 0; s < d; ++s)
          for (std::uint64_t l = 0; l < d; ++l) {
            // X is flattened row by row, so for d = 3 the entry X[1][2] is column 5. The reshaping
            // of the kernel columns below relies on the same layout.
            const std::uint64_t col = s * d + l;
            // When l = c and r = s both terms fall on the same column. Separate arrays keep the
            // second from overwriting the first, and the subtraction combines them.
            if (l == c) left[row * dd + col] = ge[r * d + s];
            if (r == s) right[row * dd + col] = ge[l * d + c];
          }
  }
  auto a = GfMatrix::from_flat(field_, rows, dd, left);
  if (!a) return std::unexpected(MatGroupError::from_field(a.error()));
  auto b = GfMatrix::from_flat(field_, rows, dd, right);
  if (!b) return std::unexpected(MatGroupError::from_field(b.error()));
  auto system = GfMatrix::sub(*a, *b);
  if (!system) return std::unexpected(MatGroupError::from_field(system.error()));
  auto kernel = system->nullspace();
  if (!kernel) return std::unexpected(MatGroupError::from_field(kernel.error()));
  for (std::uint64_t j = 0; j < kernel->cols(); ++j) {
    std::vector<GfElem> e(dd);
    for (std::uint64_t i = 0; i < dd; ++i) e[i] = kernel->entry_raw(i, j);
    auto m = GfMatrix::from_flat(field_, d, d, e);
    if (!m) return std::unexpected(MatGroupError::from_field(m.error()));
    out.push_back(std::move(*m));
  }
  return out;
}

// Takes one of two routes by group order: filter the full element list, or run through all linear
// combinations of the commutant basis and keep those that belong to the group. Either way the
// identity is among the results.
std::expected<std::vector<GfMatrix>, MatGroupError> MatGroup::centre_elements() const {
  auto order = this->order();
  if (!order) return std::unexpected(order.error());
  std::vector<GfMatrix> out;
  if (mpz_cmp_ui(order->get(), kMatGroupDefaultElementCap) <= 0) {
    auto all = elements_with_cap(kMatGroupDefaultElementCap);
    if (!all) return std::unexpected(all.error());
    for (GfMatrix& z : *all) {
      if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
      bool central = true;
      // Commuting with the generators is enough, since the elements of the group are products of
      // them. The loop ends at the first generator that fails.
      for (std::size_t i = 0; central && i < generators_.size(); ++i) {
        auto zg = matc_mul(z, generators_[i]);
        if (!zg) return std::unexpected(zg.error());
        auto gz = matc_mul(generators_[i], z);
        if (!gz) return std::unexpected(gz.error());
        central = zg->eq(*gz);
      }
      if (central) out.push_back(std::move(z));
    }
    return out;
  }
  auto basis = commutant_basis();
  if (!basis) return std::unexpected(basis.error());
  auto elements = field_elements(field_);
  if (!elements) return std::unexpected(elements.error());
  const std::uint64_t q = elements->size(), m = basis->size();
  BigInt count;
  // The commutant has q^m members. The exponent is held to 32 bits so that the cast keeps its
  // value even where unsigned long is that narrow.
  mpz_ui_pow_ui(count.get(), q, static_cast<unsigned long>(std::min<std::uint64_t>(m, 0xffffffffu)));
  if (mpz_cmp_ui(count.get(), kMatGroupMaxCommutantElements) > 0)
    return std::unexpected(MatGroupError::CommutantAboveCap{m, count.to_decimal(), kMatGroupMaxCommutantElements});
  // The count has passed the cap test, so it fits the integer and nothing is cut off.
  const std::uint64_t total = mpz_get_ui(count.get());
  for (std::uint64_t idx = 0; idx < total; ++idx) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    auto sum = GfMatrix::zeros(field_, degree_, degree_);
    if (!sum) return std::unexpected(MatGroupError::from_field(sum.error()));
    std::uint64_t rest = idx;
    // The digits of idx in base q choose the coefficients, so each combination comes up exactly
    // once. With q = 3 and m = 2, idx 5 gives 5 % 3 = 2 and then 1: field element 2 for the first
    // basis matrix, element 1 for the second.
    for (std::uint64_t c = 0; c < m; ++c) {
      const GfElem& a = (*elements)[rest % q];
      rest /= q;
      if (a.empty()) continue;
      auto term = (*basis)[c].scalar_mul(a);
      if (!term) return std::unexpected(MatGroupError::from_field(term.error()));
      auto next = GfMatrix::add(*sum, *term);
      if (!next) return std::unexpected(MatGroupError::from_field(next.error()));
      *sum = std::move(*next);
    }
    auto det = sum->determinant();
    if (!det) return std::unexpected(MatGroupError::from_field(det.error()));
    // An empty determinant is zero. A singular combination solves the commuting equations but
    // cannot lie in a group of invertible matrices.
    if (det->empty()) continue;
    // Commuting is not enough: a scalar matrix commutes with the whole group and may still lie
    // outside it.
    auto member = contains(*sum);
    if (!member) return std::unexpected(member.error());
    if (*member) out.push_back(std::move(*sum));
  }
  return out;
}

// Uses the full list of central elements as generators, so the generating set is usually far from
// minimal. Errors of either route come through unchanged.
std::expected<MatGroup, MatGroupError> MatGroup::centre() const {
  auto z = centre_elements();
  if (!z) return std::unexpected(z.error());
  auto g = create(field_, degree_, std::move(*z));
  if (!g) return std::unexpected(g.error());
  g->budget_ = budget_;
  return std::move(*g);
}

// Grows the subgroup until it is closed under conjugation by the generators. Each added matrix was
// not yet a member, so the order at least doubles every time and the loop must end.
std::expected<MatGroup, MatGroupError> MatGroup::normal_closure(std::span<const GfMatrix> subset) const {
  // The starting list: no identities, each matrix once. A repeat is a matrix of the same shape
  // and field with the same key; anything else stays, so that the validation below reports it.
  std::vector<GfMatrix> gens;
  absl::flat_hash_map<MatrixKey, std::size_t> first;
  for (const GfMatrix& m : subset) {
    if (is_identity_matrix(m)) continue;
    MatrixKey key = matrix_key(m);
    if (const auto it = first.find(key); it != first.end()) {
      const GfMatrix& kept = gens[it->second];
      if (kept.rows() == m.rows() && kept.cols() == m.cols() && kept.field().same_field(m.field())) continue;
    } else {
      first.emplace(std::move(key), gens.size());
    }
    // The caller keeps its matrices; the list holds its own copies.
    gens.push_back(m.clone());
  }
  // Each new generator list passes through create, and the result takes over this group's budget_.
  auto rebuild = [&](std::vector<GfMatrix> list) -> std::expected<MatGroup, MatGroupError> {
    auto n = create(field_, degree_, std::move(list));
    if (!n) return std::unexpected(n.error());
    n->budget_ = budget_;
    return std::move(*n);
  };
  auto n = rebuild(std::move(gens));
  if (!n) return std::unexpected(n.error());
  // Conjugation does nothing in the trivial group, so the generated subgroup is the answer. The
  // test comes after the rebuild so that errors in the subset are still reported.
  if (generators_.empty()) return std::move(*n);
  std::vector<GfMatrix> inverses;
  for (const GfMatrix& g : generators_) {
    auto inv = matc_inverse(g);
    if (!inv) return std::unexpected(inv.error());
    inverses.push_back(std::move(*inv));
  }
  for (;;) {
    // The generator list grows during the pass. Only those present at its start are conjugated
    // now; later ones wait for the next pass, which added guarantees. The indexes rely on create
    // keeping the listed matrices in order.
    const std::size_t snapshot = n->generators_.size();
    if (snapshot == 0) return std::move(*n);
    bool added = false;
    for (std::size_t gi = 0; gi < generators_.size(); ++gi)
      for (std::size_t ri = 0; ri < snapshot; ++ri) {
        if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
        auto left = matc_mul(inverses[gi], n->generators_[ri]);
        if (!left) return std::unexpected(left.error());
        auto c = matc_mul(*left, generators_[gi]);
        if (!c) return std::unexpected(c.error());
        if (is_identity_matrix(*c)) continue;
        // Tests against the subgroup as grown so far in this pass, so a conjugate already covered
        // by a recent addition is not added again.
        auto member = n->contains(*c);
        if (!member) return std::unexpected(member.error());
        if (*member) continue;
        std::vector<GfMatrix> list;
        list.reserve(n->generators_.size() + 1);
        // Copies rather than moves, because n must stay whole until the larger group has been
        // built.
        for (const GfMatrix& m : n->generators_) list.push_back(m.clone());
        list.push_back(std::move(*c));
        auto grown = rebuild(std::move(list));
        if (!grown) return std::unexpected(grown.error());
        *n = std::move(*grown);
        added = true;
      }
    // A pass without additions shows that each generator of G conjugates n into itself; n is
    // finite, so it is mapped onto itself and is normal.
    if (!added) return std::move(*n);
  }
}

// Forms the commutators g_i⁻¹·g_j⁻¹·g_i·g_j of the generators and hands them to normal_closure.
// The closure step is needed because these commutators alone may generate a smaller group.
std::expected<MatGroup, MatGroupError> MatGroup::derived_subgroup() const {
  std::vector<GfMatrix> commutators;
  std::vector<GfMatrix> inverses;
  for (const GfMatrix& g : generators_) {
    auto inv = matc_inverse(g);
    if (!inv) return std::unexpected(inv.error());
    inverses.push_back(std::move(*inv));
  }
  // Pairs with i < j suffice: a generator commutes with itself, and swapping the two gives the
  // inverse commutator. Three generators give three pairs; a single one gives none and so the
  // trivial group.
  for (std::size_t i = 0; i < generators_.size(); ++i)
    for (std::size_t j = i + 1; j < generators_.size(); ++j) {
      if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
      auto a = matc_mul(inverses[i], inverses[j]);
      if (!a) return std::unexpected(a.error());
      auto b = matc_mul(*a, generators_[i]);
      if (!b) return std::unexpected(b.error());
      auto c = matc_mul(*b, generators_[j]);
      if (!c) return std::unexpected(c.error());
      if (!is_identity_matrix(*c)) commutators.push_back(std::move(*c));
    }
  return normal_closure(commutators);
}

// The derived subgroup lies inside the group, so equal finite orders mean that the two are equal.
std::expected<bool, MatGroupError> MatGroup::is_perfect() const {
  auto derived = derived_subgroup();
  if (!derived) return std::unexpected(derived.error());
  auto inner = derived->order();
  if (!inner) return std::unexpected(inner.error());
  auto outer = order();
  if (!outer) return std::unexpected(outer.error());
  return *inner == *outer;
}

}  // namespace talvoro
