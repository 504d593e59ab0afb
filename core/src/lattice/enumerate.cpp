// Exact Fincke–Pohst enumeration and the lattice operations built on it: minimum, shortest,
// minimal and closest vectors, theta series and densities.
//
// The search runs on integers: with M the common denominator of the LDL multipliers and of
// the target, K a common multiple of the pivot denominators times M² and of the bound's
// denominator, every centre is kept as M·c_i, every squared length as K·Q, and the level
// interval { v : D_i·(v + c_i)² <= R } becomes { v : W_i·(M·v + C_i)² <= R·K } with
// W_i = D_i·K/M². The nodes, their order and the results are those of the rational search.
#include <algorithm>
#include <cmath>
#include <utility>

#include <gmp.h>

#include "budget/budget.hpp"
#include "kernel/fatal.hpp"
#include "lattice/lattice.hpp"

namespace talvoro {

namespace {

using EnErr = LatticeGeometryError;

// ⌈a / b⌉ and ⌊a / b⌋ for b > 0.
void enum_range_from_sqrt(BigInt& lo, BigInt& hi, const BigInt& s, const BigInt& centre, const BigInt& scale) {
  // Gives the integers v with |scale·v + centre| <= s. With s = 5, centre = 1 and scale = 2, lo =
  // ⌈−6/2⌉ = −3 and hi = ⌊4/2⌋ = 2. The range may be empty: s = 0 with the same centre and scale
  // gives lo = 0 and hi = −1, so a loop from lo to hi does nothing.
  BigInt t;
  mpz_neg(t.get(), s.get());
  mpz_sub(t.get(), t.get(), centre.get());
  mpz_cdiv_q(lo.get(), t.get(), scale.get());
  mpz_sub(t.get(), s.get(), centre.get());
  mpz_fdiv_q(hi.get(), t.get(), scale.get());
}

// The accumulator has to start at 1 or another positive value, since an lcm with zero stays zero.
void enum_lcm_den(BigInt& acc, const BigRat& q) { mpz_lcm(acc.get(), acc.get(), mpq_denref(q.get())); }

// State of one depth-first search over coefficient vectors x, from coordinate n − 1 down to 0. The
// scaled tables are fixed once enumerate() has filled them; centre and x change along the current
// path, so each level must undo its change to centre before it tries its next value.
struct EnumSearch {
  std::size_t n = 0;
  std::vector<std::vector<BigInt>> lml;  // ML·L[k][j]
  std::vector<BigInt> w;                 // W_i
  std::vector<BigInt> tt;                // MT·t_i (zero without a target)
  std::vector<BigInt> centre;            // M·c_i
  // M = ML·MT, where ML clears the denominators of the LDL multipliers and MT those of the target.
  BigInt m, mt, k;
  std::vector<BigInt> x;
  bool has_target = false;
  Enumerator* en = nullptr;
  EnumVisitor visitor;
  std::optional<EnErr> error;
  BigRat leaf_norm;

  // Receives K·Q for the complete vector in x and divides K out again. The denominator is written
  // afresh for each leaf because canonicalizing the previous one may have reduced it. Lowest terms
  // are needed by the comparisons and the integer test below.
  void leaf(const BigInt& n_scaled) {
    mpz_set(mpq_numref(leaf_norm.get()), n_scaled.get());
    mpz_set(mpq_denref(leaf_norm.get()), k.get());
    mpq_canonicalize(leaf_norm.get());
    const BigRat& nn = leaf_norm;
    std::visit(
        [&](auto* v) {
          using V = std::remove_pointer_t<decltype(v)>;
          if constexpr (std::is_same_v<V, MinimumVisitor>) {
            // The zero vector always lies within the bound of a minimum search and would win with
            // norm 0.
            if (nn.sign() == 0) return;
            // A strictly smaller norm discards all that was gathered so far; an equal one adds to
            // it. The search radius does not shrink when best improves, so vectors of the final
            // minimum are counted whatever the order in which they turn up.
            if (!v->best || compare(nn, *v->best) < 0) {
              v->best = nn;
              v->count = 1;
              v->first = x;
              if (v->collect) v->vectors.assign(1, x);
            } else if (nn == *v->best) {
              ++v->count;
              if (v->collect) v->vectors.push_back(x);
            }
          } else if constexpr (std::is_same_v<V, ThetaVisitor>) {
            // The range test comes before mpz_get_ui, so the norm is a valid index into counts,
            // which must not be empty. A bad norm is noted in the visitor and does not stop the
            // search: the caller has to look at the visitor's error after enumerate() succeeds.
            if (nn.is_integer() && nn.sign() >= 0 &&
                mpz_cmp_ui(mpq_numref(nn.get()), static_cast<unsigned long>(v->counts.size() - 1)) <= 0) {
              BigInt& c = v->counts[mpz_get_ui(mpq_numref(nn.get()))];
              mpz_add_ui(c.get(), c.get(), 1);
            } else if (!v->error) {
              v->error = "an enumerated norm was not an integer in 0..=max_norm, despite an integral Gram matrix";
            }
          } else {
            // On a tie the vector reached first stays.
            if (!v->best || compare(nn, v->best->second) < 0) v->best.emplace(x, nn);
          }
        },
        visitor);
  }

  // Returns false on an error (stored in `error`).
  bool level(std::size_t i, const BigInt& r, const BigInt& a, bool sym) {
    // Every call counts as one node, before anything else is tested: a budget of 5 admits five
    // calls and the sixth fails.
    if (++en->nodes > en->node_budget) {
      error = EnErr(EnErr::EnumerationBudget{en->node_budget});
      return false;
    }
    // Polled at each node, so that a long search can be stopped between two steps.
    if (!checkpoint_or_park()) {
      error = EnErr(EnErr::Internal{"lattice enumeration stopped by the thread's budget or cancellation"});
      return false;
    }
    if (r.sign() < 0) return true;
    BigInt s, lo, hi, z, step, rest, acc, d;
    // Rounding down twice loses nothing, because M·v + C_i is an integer. For R = 50 and W_i = 7,
    // the quotient is 7 and s = 2, and 7·z² <= 50 indeed holds just for |z| <= 2. The division
    // needs W_i > 0, thus positive pivots.
    mpz_fdiv_q(s.get(), r.get(), w[i].get());
    mpz_sqrt(s.get(), s.get());
    enum_range_from_sqrt(lo, hi, s, centre[i], m);
    // While all higher coordinates are zero and there is no target, the centre is 0 and v and −v
    // lead to mirrored subtrees of equal norms. Keeping v >= 0 visits one vector of each pair ±x,
    // and the zero vector once.
    if (sym && lo.sign() < 0) mpz_set_ui(lo.get(), 0);
    for (BigInt v = lo; mpz_cmp(v.get(), hi.get()) <= 0; mpz_add_ui(v.get(), v.get(), 1)) {
      mpz_mul(z.get(), m.get(), v.get());
      mpz_add(z.get(), z.get(), centre[i].get());
      mpz_mul(step.get(), z.get(), z.get());
      mpz_mul(step.get(), step.get(), w[i].get());
      if (mpz_cmp(step.get(), r.get()) > 0) continue;
      mpz_set(x[i].get(), v.get());
      // acc grows by what rest loses, so their sum stays at the scaled bound on every path; at
      // level 0 acc is K times the full squared length.
      mpz_add(acc.get(), a.get(), step.get());
      if (i > 0) {
        // MT·(v − t_i)
        mpz_mul(d.get(), mt.get(), v.get());
        mpz_sub(d.get(), d.get(), tt[i].get());
        // Adds ML·L[i][j]·MT·(v − t_i) = M·L[i][j]·(v − t_i) to each lower centre, which makes
        // centre[j] equal to M·(−t_j + Σ L[k][j]·(x_k − t_k)) over the levels k > j already
        // chosen.
        for (std::size_t j = 0; j < i; ++j) mpz_addmul(centre[j].get(), lml[i][j].get(), d.get());
        mpz_sub(rest.get(), r.get(), step.get());
        // The symmetry cut holds below only while the path is all zeros; after the first non-zero
        // coordinate the lower ones need both signs.
        const bool ok = level(i - 1, rest, acc, sym && v.is_zero());
        // Integer arithmetic makes this an exact undo, so no error builds up over many values of
        // v. It runs before the result is tested, which restores the centres on failure too.
        for (std::size_t j = 0; j < i; ++j) mpz_submul(centre[j].get(), lml[i][j].get(), d.get());
        if (!ok) return false;
      } else {
        leaf(acc);
      }
    }
    mpz_set_ui(x[i].get(), 0);
    return true;
  }
};

}  // namespace

// Rational counterpart of the interval taken in EnumSearch::level, for d > 0. With d = 2, c = 1/2
// and r = 9: T = ⌊9/2·4⌋ = 18, s = 4, lo = ⌈−5/2⌉ = −2 and hi = ⌊3/2⌋ = 1. A negative r gives the
// empty range 1..0.
std::pair<BigInt, BigInt> level_range(const BigRat& d, const BigRat& c, const BigRat& r) {
  if (r.sign() < 0) return {BigInt(1), BigInt(0)};
  // T = ⌊(R/D)·q²⌋, s = ⌊√T⌋, lo = ⌈(−s − p)/q⌉, hi = ⌊(s − p)/q⌋ for c = p/q.
  BigRat ratio;
  mpq_div(ratio.get(), r.get(), d.get());
  BigInt q2, t, s, lo, hi;
  mpz_mul(q2.get(), mpq_denref(c.get()), mpq_denref(c.get()));
  mpz_mul(t.get(), mpq_numref(ratio.get()), q2.get());
  mpz_fdiv_q(t.get(), t.get(), mpq_denref(ratio.get()));
  mpz_sqrt(s.get(), t.get());
  BigInt p(c.numerator()), q(c.denominator());
  enum_range_from_sqrt(lo, hi, s, p, q);
  return {std::move(lo), std::move(hi)};
}

// Hands each vector with squared length (or squared distance to the target) at most bound, the
// bound included, to the visitor. symmetric may be set only without a target, as the ± pairing
// fails around a shifted centre. Rank 0 or a negative bound succeeds without a visit and leaves
// en.nodes as it was.
LatResult<void> enumerate(Enumerator& en, const BigRat& bound, const std::optional<std::vector<BigRat>>& target,
                          bool symmetric, EnumVisitor visitor) {
  const std::size_t n = en.pivots.size();
  if (n == 0 || bound.sign() < 0) return {};
  en.nodes = 0;
  EnumSearch st;
  st.n = n;
  st.en = &en;
  st.visitor = visitor;
  st.has_target = target.has_value();
  BigInt ml(1), mt(1), q(1);
  // Worked case: the Gram matrix [[2, 1], [1, 2]] has L[1][0] = 1/2 and pivots 2 and 3/2. With
  // bound 2 this gives ML = 2, MT = 1, M = 2, K = 2·4 = 8, W = {4, 3} and a scaled bound of 16.
  // The symmetric search then reaches (1, 0), (−1, 1) and (0, 1), each with acc = 16, that is norm
  // 2.
  for (std::size_t kk = 0; kk < n; ++kk)
    for (std::size_t j = 0; j < kk; ++j) enum_lcm_den(ml, en.l_factor[kk][j]);
  if (target)
    for (const BigRat& t : *target) enum_lcm_den(mt, t);
  for (const BigRat& d : en.pivots) enum_lcm_den(q, d);
  mpz_mul(st.m.get(), ml.get(), mt.get());
  st.mt = mt;
  BigInt m2;
  mpz_mul(m2.get(), st.m.get(), st.m.get());
  mpz_mul(st.k.get(), q.get(), m2.get());
  // The lcm with the bound's denominator makes R·K an integer and keeps K a multiple of M² and of
  // the pivot denominators, on which the exact divisions below rely.
  mpz_lcm(st.k.get(), st.k.get(), mpq_denref(bound.get()));
  st.lml.assign(n, std::vector<BigInt>(n));
  BigInt tmp;
  for (std::size_t kk = 0; kk < n; ++kk)
    for (std::size_t j = 0; j < kk; ++j) {
      // mpz_divexact is correct only when the division leaves no remainder; it does here because
      // ml is a multiple of this denominator.
      mpz_divexact(tmp.get(), ml.get(), mpq_denref(en.l_factor[kk][j].get()));
      mpz_mul(st.lml[kk][j].get(), tmp.get(), mpq_numref(en.l_factor[kk][j].get()));
    }
  st.w.assign(n, BigInt());
  for (std::size_t i = 0; i < n; ++i) {
    // W_i = D_i·K/M²
    mpz_divexact(tmp.get(), st.k.get(), m2.get());
    mpz_mul(tmp.get(), tmp.get(), mpq_numref(en.pivots[i].get()));
    mpz_divexact(st.w[i].get(), tmp.get(), mpq_denref(en.pivots[i].get()));
  }
  st.tt.assign(n, BigInt());
  st.centre.assign(n, BigInt());
  if (target)
    for (std::size_t i = 0; i < n; ++i) {
      mpz_divexact(tmp.get(), mt.get(), mpq_denref((*target)[i].get()));
      mpz_mul(st.tt[i].get(), tmp.get(), mpq_numref((*target)[i].get()));
      // M·(−t_i) = ML·(MT·(−t_i))
      mpz_mul(st.centre[i].get(), st.tt[i].get(), ml.get());
      mpz_neg(st.centre[i].get(), st.centre[i].get());
    }
  st.x.assign(n, BigInt());
  BigInt r;
  mpz_divexact(tmp.get(), st.k.get(), mpq_denref(bound.get()));
  mpz_mul(r.get(), tmp.get(), mpq_numref(bound.get()));
  // level() stores an error before each return of false that starts a failure, so the dereference
  // is valid. What the visitor gathered before a failure stays in it and is incomplete.
  if (!st.level(n - 1, r, BigInt(), symmetric)) return std::unexpected(std::move(*st.error));
  return {};
}

// Picks a lattice point by rounding one coordinate at a time from the last to the first, and
// returns its exact squared distance to the target. As that point attains the bound, an
// enumeration with this radius finds at least one vector. For one pivot 3 and target 7/5, xi = 1,
// diff = −2/5 and the bound is 12/25.
BigRat babai_bound(const Enumerator& en, const std::vector<BigRat>& target) {
  const std::size_t n = en.pivots.size();
  std::vector<BigRat> w(n), diff(n);
  for (std::size_t i = 0; i < n; ++i) mpq_neg(w[i].get(), target[i].get());
  BigRat neg, t;
  for (std::size_t i = n; i-- > 0;) {
    // w[i] now holds the centre c_i, complete because all higher coordinates have been rounded;
    // the best integer for this level is the one nearest to −c_i.
    mpq_neg(neg.get(), w[i].get());
    BigRat xi(round_half_up(neg));
    mpq_sub(diff[i].get(), xi.get(), target[i].get());
    for (std::size_t j = 0; j < i; ++j) {
      mpq_mul(t.get(), en.l_factor[i][j].get(), diff[i].get());
      mpq_add(w[j].get(), w[j].get(), t.get());
    }
  }
  // Evaluates Σ D_i·(diff_i + Σ L[k][i]·diff_k)² over k > i, the same form that the search
  // measures.
  BigRat total, e;
  for (std::size_t i = 0; i < n; ++i) {
    mpq_set(e.get(), diff[i].get());
    for (std::size_t kk = i + 1; kk < n; ++kk) {
      mpq_mul(t.get(), en.l_factor[kk][i].get(), diff[kk].get());
      mpq_add(e.get(), e.get(), t.get());
    }
    mpq_mul(e.get(), e.get(), e.get());
    mpq_mul(e.get(), e.get(), en.pivots[i].get());
    mpq_add(total.get(), total.get(), e.get());
  }
  return total;
}

// --- Lattice operations on lattice points ---------------------------------------------------

LatResult<EnumerationPrep> Lattice::prepare_enumeration(std::uint64_t budget) const {
  // Reduces the basis first so that the search tree is smaller, then factors the reduced Gram
  // matrix. Vectors found with this enumerator are therefore in reduced coordinates and need the
  // transform to get back to the lattice's own basis.
  const std::size_t n = rank();
  if (n > kLatticeMaxEnumRank) return std::unexpected(EnErr(EnErr::RankTooLarge{n, kLatticeMaxEnumRank}));
  auto red = lll_reduce_gram(gram_, BigRat::from_i64(99, 100));
  if (!red) return std::unexpected(red.error());
  auto f = ldl_decompose(red->gram, n);
  if (!f) return std::unexpected(f.error());
  EnumerationPrep prep;
  prep.enumerator.l_factor = std::move(f->l);
  prep.enumerator.pivots = std::move(f->d);
  prep.enumerator.node_budget = budget;
  prep.transform = std::move(red->transform);
  prep.reduced_gram = std::move(red->gram);
  return prep;
}

LatResult<ShortestVectorMemo> Lattice::search_minimum(std::uint64_t budget, bool collect_all) const {
  auto prep = prepare_enumeration(budget);
  if (!prep) return std::unexpected(prep.error());
  const std::size_t n = rank();
  // The diagonal holds the squared lengths of the reduced basis vectors. The smallest is attained
  // by a non-zero lattice vector, so the bound is never below the minimum. The rank must be at
  // least 1 here.
  BigRat r0 = prep->reduced_gram[0][0];
  for (std::size_t i = 1; i < n; ++i)
    if (compare(prep->reduced_gram[i][i], r0) < 0) r0 = prep->reduced_gram[i][i];
  MinimumVisitor vis;
  vis.collect = collect_all;
  if (auto e = enumerate(prep->enumerator, r0, std::nullopt, true, &vis); !e) return std::unexpected(e.error());
  if (!vis.best) return std::unexpected(EnErr(EnErr::NotPositiveDefinite{1}));
  ShortestVectorMemo memo;
  memo.vectors = collect_all ? std::move(vis.vectors) : std::vector<std::vector<BigInt>>{std::move(vis.first)};
  memo.minimum = std::move(*vis.best);
  // The symmetric search counted one vector of each pair ±x.
  memo.kissing_number = 2 * vis.count;
  memo.transform = std::move(prep->transform);
  return memo;
}

LatResult<const ShortestVectorMemo*> Lattice::shortest_vector_memo() const {
  // The pointer refers to the entry held by memo_. A failed search returns before set_once, so a
  // failure is not remembered and the next call searches again.
  if (const ShortestVectorMemo* m = memo_->get()) return m;
  auto fresh = search_minimum(kLatticeDefaultEnumNodeBudget, false);
  if (!fresh) return std::unexpected(fresh.error());
  return &memo_->set_once(std::move(*fresh));
}

// Computes the row vector x·U: x = (1, 2) with rows (1, 0) and (−1, 1) gives (−1, 2). The norm is
// taken from the caller and not recomputed.
LatticeVector Lattice::vector_from_reduced(const std::vector<BigInt>& x, const IntegerRows& u,
                                           const BigRat& norm) const {
  const std::size_t n = x.size();
  std::vector<BigInt> coeffs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i].is_zero()) continue;
    for (std::size_t j = 0; j < n; ++j) mpz_addmul(coeffs[j].get(), x[i].get(), u[i][j].get());
  }
  auto coords = coordinates_of(coeffs);
  return LatticeVector{std::move(coeffs), std::move(coords), norm};
}

LatResult<BigRat> Lattice::minimum() const {
  auto m = shortest_vector_memo();
  if (!m) return std::unexpected(m.error());
  return (*m)->minimum;
}

// Searches afresh and neither reads nor fills the memo, so the given budget really applies even
// when the minimum is already known.
LatResult<BigRat> Lattice::minimum_with_budget(std::uint64_t budget) const {
  auto m = search_minimum(budget, false);
  if (!m) return std::unexpected(m.error());
  return std::move(m->minimum);
}

namespace {

LatResult<LatticeVector> enum_first_vector(const Lattice& lat, const ShortestVectorMemo& m) {
  if (m.vectors.empty()) return std::unexpected(EnErr(EnErr::Reduction{LatticeError(LatticeError::EmptyBasis{})}));
  return lat.vector_from_reduced(m.vectors[0], m.transform, m.minimum);
}

}  // namespace

LatResult<LatticeVector> Lattice::shortest_vector() const {
  auto m = shortest_vector_memo();
  if (!m) return std::unexpected(m.error());
  return enum_first_vector(*this, **m);
}

LatResult<LatticeVector> Lattice::shortest_vector_with_budget(std::uint64_t budget) const {
  auto m = search_minimum(budget, false);
  if (!m) return std::unexpected(m.error());
  return enum_first_vector(*this, *m);
}

LatResult<std::uint64_t> Lattice::kissing_number() const {
  auto m = shortest_vector_memo();
  if (!m) return std::unexpected(m.error());
  return (*m)->kissing_number;
}

LatResult<std::uint64_t> Lattice::kissing_number_with_budget(std::uint64_t budget) const {
  auto m = search_minimum(budget, false);
  if (!m) return std::unexpected(m.error());
  return m->kissing_number;
}

// Needs its own search because the memo keeps one vector only. Each vector is followed directly by
// its negative, which restores the half that the symmetric search left out.
LatResult<std::vector<LatticeVector>> Lattice::minimal_vectors(std::uint64_t budget) const {
  auto m = search_minimum(budget, true);
  if (!m) return std::unexpected(m.error());
  std::vector<LatticeVector> out;
  out.reserve(m->vectors.size() * 2);
  for (const auto& v : m->vectors) {
    LatticeVector lv = vector_from_reduced(v, m->transform, m->minimum);
    LatticeVector neg = lv;
    for (BigInt& c : neg.coefficients) mpz_neg(c.get(), c.get());
    if (neg.coordinates)
      for (BigRat& c : *neg.coordinates) mpq_neg(c.get(), c.get());
    out.push_back(std::move(lv));
    out.push_back(std::move(neg));
  }
  return out;
}

LatResult<std::vector<BigInt>> Lattice::theta_series(std::uint64_t max_norm, std::uint64_t budget) const {
  if (max_norm > kLatticeMaxThetaNorm)
    return std::unexpected(EnErr(EnErr::InvalidParameter{"theta series bound exceeds MAX_THETA_NORM"}));
  // With integer Gram entries every integer vector has an integer norm, which lets the visitor use
  // norms as indices.
  for (std::size_t i = 0; i < rank(); ++i)
    for (std::size_t j = 0; j < rank(); ++j)
      if (!gram_[i][j].is_integer()) return std::unexpected(EnErr(EnErr::NonIntegralGram{i, j}));
  auto prep = prepare_enumeration(budget);
  if (!prep) return std::unexpected(prep.error());
  ThetaVisitor vis;
  vis.counts.assign(max_norm + 1, BigInt());
  if (auto e = enumerate(prep->enumerator, BigRat(BigInt::from_u64(max_norm)), std::nullopt, true, &vis); !e)
    return std::unexpected(e.error());
  if (vis.error) return std::unexpected(EnErr(EnErr::Internal{*vis.error}));
  // Entries above 0 hold one vector of each pair. For the Gram matrix [[2, 1], [1, 2]] and
  // max_norm 2, the counts 1, 0, 3 become 1, 0, 6; entry 0 is set to 1 since the zero vector is
  // its own negative.
  for (std::size_t i = 1; i < vis.counts.size(); ++i) mpz_mul_2exp(vis.counts[i].get(), vis.counts[i].get(), 1);
  mpz_set_ui(vis.counts[0].get(), 1);
  return std::move(vis.counts);
}

// Projects the target onto the span, rewrites the projection in reduced coordinates, and searches
// around it within the Babai distance. The norm of the result is the squared distance to the
// target, not the vector's own squared length.
LatResult<LatticeVector> Lattice::closest_vector(const std::vector<BigRat>& target, std::uint64_t budget) const {
  if (!basis_) return std::unexpected(EnErr(EnErr::NoBasis{}));
  const RationalRows& b = *basis_;
  const std::size_t n = rank(), m = b[0].size();
  if (target.size() != m) return std::unexpected(EnErr(EnErr::DimensionMismatch{m, target.size()}));
  BigRat t;
  std::vector<BigRat> y(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < m; ++c) {
      mpq_mul(t.get(), b[i][c].get(), target[c].get());
      mpq_add(y[i].get(), y[i].get(), t.get());
    }
  // With y = B·t, the coefficients G⁻¹·y are those of the orthogonal projection of t in the
  // lattice's basis.
  auto ginv = rational_inverse(gram_, n);
  if (!ginv) return std::unexpected(ginv.error());
  std::vector<BigRat> coef(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      mpq_mul(t.get(), (*ginv)[i][j].get(), y[j].get());
      mpq_add(coef[i].get(), coef[i].get(), t.get());
    }
  auto prep = prepare_enumeration(budget);
  if (!prep) return std::unexpected(prep.error());
  // Coefficients change basis by the inverse transform: the reduced basis is U·B, so coef·B =
  // (coef·U⁻¹)·(U·B).
  RationalRows uq(n, std::vector<BigRat>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) mpq_set_z(uq[i][j].get(), prep->transform[i][j].get());
  auto uinv = rational_inverse(uq, n);
  if (!uinv) return std::unexpected(uinv.error());
  std::vector<BigRat> reduced_target(n);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      mpq_mul(t.get(), coef[i].get(), (*uinv)[i][j].get());
      mpq_add(reduced_target[j].get(), reduced_target[j].get(), t.get());
    }
  const BigRat r0 = babai_bound(prep->enumerator, reduced_target);
  ClosestVisitor vis;
  if (auto e = enumerate(prep->enumerator, r0, reduced_target, false, &vis); !e) return std::unexpected(e.error());
  if (!vis.best) return std::unexpected(EnErr(EnErr::NotPositiveDefinite{1}));
  // The search measures the distance to the projection p of t onto the span; the distance to t
  // itself adds |t − p|² (zero when the lattice has full rank).
  BigRat norm = vis.best->second;
  // For the basis (1, 1) and target (2, 0), coef = 1, the search finds distance 0 to the
  // projection (1, 1), and the residue (1, −1) adds 2.
  for (std::size_t c = 0; c < m; ++c) {
    BigRat e = target[c];
    for (std::size_t i = 0; i < n; ++i) {
      mpq_mul(t.get(), coef[i].get(), b[i][c].get());
      mpq_sub(e.get(), e.get(), t.get());
    }
    mpq_mul(e.get(), e.get(), e.get());
    mpq_add(norm.get(), norm.get(), e.get());
  }
  return vector_from_reduced(vis.best->first, prep->transform, norm);
}

namespace {

// √q when q is the square of a rational.
std::optional<BigRat> enum_rational_sqrt(const BigRat& q) {
  // Testing numerator and denominator separately is valid only in lowest terms: 8/18 would be
  // rejected although it equals (2/3)².
  if (q.sign() < 0) return std::nullopt;
  BigInt a, b, rem;
  mpz_sqrtrem(a.get(), rem.get(), mpq_numref(q.get()));
  if (!rem.is_zero()) return std::nullopt;
  mpz_sqrtrem(b.get(), rem.get(), mpq_denref(q.get()));
  if (!rem.is_zero()) return std::nullopt;
  return BigRat(a, b);
}

}  // namespace

LatResult<std::optional<BigRat>> Lattice::center_density_exact() const {
  // δ = √((μ/4)ⁿ / det); for even n the square root of det must be rational, which is tested
  // before any search.
  const std::size_t n = rank();
  const BigRat det = determinant();
  std::optional<BigRat> root_det;
  // For even n, (μ/4)^(n/2) is rational, so the root of det alone decides. An empty optional means
  // an irrational density, while an error means that the search failed.
  if (n % 2 == 0) {
    root_det = enum_rational_sqrt(det);
    if (!root_det) return std::optional<BigRat>();
  }
  auto m = shortest_vector_memo();
  if (!m) return std::unexpected(m.error());
  BigRat quarter;
  mpq_div_2exp(quarter.get(), (*m)->minimum.get(), 2);
  BigRat acc = BigRat::from_i64(1);
  if (root_det) {
    for (std::size_t i = 0; i < n / 2; ++i) mpq_mul(acc.get(), acc.get(), quarter.get());
    mpq_div(acc.get(), acc.get(), root_det->get());
    return std::optional<BigRat>(std::move(acc));
  }
  // For odd n the root is taken of the whole quotient, as two irrational roots may cancel: rank 1
  // with μ = det = 4 gives √(1/4) = 1/2.
  for (std::size_t i = 0; i < n; ++i) mpq_mul(acc.get(), acc.get(), quarter.get());
  mpq_div(acc.get(), acc.get(), det.get());
  return enum_rational_sqrt(acc);
}

namespace {

LatResult<std::pair<double, double>> enum_min_and_det(const Lattice& lat) {
  auto m = lat.shortest_vector_memo();
  if (!m) return std::unexpected(m.error());
  return std::pair{mpq_get_d((*m)->minimum.get()), mpq_get_d(lat.determinant().get())};
}

}  // namespace

LatResult<double> Lattice::center_density() const {
  auto md = enum_min_and_det(*this);
  if (!md) return std::unexpected(md.error());
  const double n = static_cast<double>(rank());
  return std::pow(md->first * 0.25, n * 0.5) / std::sqrt(md->second);
}

LatResult<double> Lattice::hermite_invariant() const {
  auto md = enum_min_and_det(*this);
  if (!md) return std::unexpected(md.error());
  // Unchanged by scaling: a factor c on the Gram matrix multiplies μ by c and det by cⁿ.
  return md->first / std::pow(md->second, 1.0 / static_cast<double>(rank()));
}

LatResult<double> Lattice::packing_density() const {
  auto delta = center_density();
  if (!delta) return delta;
  const std::size_t n = rank();
  // Volume of the unit n-ball by V_n = V_{n−2}·2π/n, from V_0 = 1 or V_1 = 2. For n = 3 the loop
  // runs once, with k = 3, and gives 4π/3.
  double v = n % 2 == 0 ? 1.0 : 2.0;
  for (std::size_t k = (n % 2) + 2; k <= n; k += 2) v *= 6.283185307179586 / static_cast<double>(k);
  return *delta * v;
}

}  // namespace talvoro
