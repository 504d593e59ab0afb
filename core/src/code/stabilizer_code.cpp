/*
 * Turns Pauli generators into checked stabilizer groups, derives logical operators from them and
 * searches for code distances. For a StabilizerCode, the generators become symplectic rows, and a
 * complement followed by a Gram–Schmidt pass splits these into logical pairs and a stabilizer
 * basis. CssCode::create instead starts from two check matrices and works by kernels, basis
 * extension and a pairing inverse. Both routes recheck their logicals before returning a code, and
 * both feed exhaustive_distance with vectors of 2n bits, x half first. Failures come back as
 * StabilizerError values, and the long loops poll the budget so that a stop can end them.
 */
#include "code/stabilizer_code.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "budget/budget.hpp"

namespace talvoro {

namespace {


// The error of a loop stopped by the budget or by cancellation: the stop itself is parked on
// the thread, and the bindings report it in place of this error.
StabilizerError stabcode_stopped() {
  return StabilizerError::inconsistent("the computation was stopped by the budget before it finished");
}

// Dot product over GF(2). Indices run over a, so b must be at least as long. For a = 1101 and b =
// 1011 the AND is 1001, two ones, and the result is 0.
std::uint8_t stabcode_parity_and(const Bits& a, const Bits& b) {
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc ^= a[i] & b[i];
  return acc & 1;
}

}  // namespace

// ---------------------------------------------------------------- stabilizer groups

StabResult<StabilizerGroup> StabilizerGroup::with_qubits(std::uint64_t n, std::vector<PauliOperator> gens) {
  // Refused before any row of width 2n is built.
  if (n > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(n));
  for (const PauliOperator& g : gens) {
    if (g.qubits() != n) return std::unexpected(StabilizerError::qubit_mismatch(n, g.qubits()));
    if (!g.is_hermitian())
      return std::unexpected(StabilizerError::malformed_pauli(
          fmt::format("{} is not Hermitian (phase exponent {}); a stabilizer generator is an observable, so its "
                      "phase must be \u00b11 on the Hermitian letters",
                      g.display(), g.phase())));
  }
  // An operator commutes with itself and the product is symmetric, so only i < j is tested: 4
  // generators need 6 products. The result is dereferenced untested, which relies on the loop
  // above having made all widths equal to n.
  for (std::size_t i = 0; i < gens.size(); ++i) {
    if (!checkpoint_or_park()) return std::unexpected(stabcode_stopped());
    for (std::size_t j = i + 1; j < gens.size(); ++j)
      if (*gens[i].symplectic_product(gens[j]) == 1) return std::unexpected(StabilizerError::anticommuting(i, j));
  }
  if (n == 0 || gens.empty()) {
    // On zero qubits every generator is +I or -I; -I would stabilize nothing.
    for (std::size_t i = 0; i < gens.size(); ++i)
      if (gens[i].phase() == 2) return std::unexpected(StabilizerError::minus_identity({i}));
    return StabilizerGroup(std::move(gens), n, 0);
  }
  std::vector<Bits> rows;
  rows.reserve(gens.size());
  // The symplectic row holds the letters without the sign: X and -X give the same row. The rank
  // below therefore says nothing about signs, which is why dependencies get a check of their own.
  for (const auto& g : gens) rows.push_back(g.symplectic());
  auto m = gf2_matrix_from_rows(rows, 2 * n);
  if (!m) return std::unexpected(m.error());
  auto r = m->rank();
  if (!r) return std::unexpected(StabilizerError::field(r.error()));
  const std::uint64_t rank = *r;
  if (rank < gens.size()) {
    // A dependency is a row vector y with y·M = 0, which is the kernel of the transpose.
    auto ker = m->transpose().nullspace();
    if (!ker) return std::unexpected(StabilizerError::field(ker.error()));
    auto deps = gf2_matrix_columns(*ker);
    if (!deps) return std::unexpected(deps.error());
    for (const Bits& y : *deps) {
      if (!checkpoint_or_park()) return std::unexpected(stabcode_stopped());
      std::vector<std::uint64_t> idx;
      for (std::size_t i = 0; i < y.size(); ++i)
        if (y[i]) idx.push_back(i);
      // An empty selection would multiply to the identity and prove nothing.
      if (idx.empty()) continue;
      PauliOperator prod = *PauliOperator::identity(n);
      for (auto i : idx) prod = *prod.multiply(gens[i]);
      if (prod.phase() == 2) return std::unexpected(StabilizerError::minus_identity(idx));
      // Exponents 1 and 3 stand for i and -i, which a product of commuting Hermitian operators
      // cannot reach, so this reports broken arithmetic and not bad input.
      if (prod.phase() != 0)
        return std::unexpected(StabilizerError::inconsistent(
            fmt::format("the product of generators {} is scalar with phase exponent {}, which commuting Hermitian "
                        "Paulis cannot be",
                        stabilizer_index_list(idx), prod.phase())));
    }
  }
  // The generators are kept as given, redundant ones included, with the rank beside them. A
  // syndrome thus has one bit per given generator, not per independent one.
  return StabilizerGroup(std::move(gens), n, rank);
}

StabResult<StabilizerGroup> StabilizerGroup::create(std::vector<PauliOperator> gens) {
  if (gens.empty())
    return std::unexpected(StabilizerError::dimension(
        "at least one generator, so that the qubit count is determined; use `StabilizerGroup::with_qubits(n, gens)` "
        "for the trivial group",
        "an empty generator list", "build a stabilizer group"));
  // Read before the list is moved away. Generators of another width are then refused inside
  // with_qubits.
  const std::uint64_t n = gens[0].qubits();
  return with_qubits(n, std::move(gens));
}

// Row i is generator i, with x bits in columns 0 to n-1 and z bits in n to 2n-1; signs are lost. X
// on qubit 0 with Z on qubit 1 gives 10|01.
StabResult<GfMatrix> StabilizerGroup::check_matrix() const {
  std::vector<Bits> rows;
  rows.reserve(generators_.size());
  for (const auto& g : generators_) rows.push_back(g.symplectic());
  return gf2_matrix_from_rows(rows, 2 * n_);
}

// Bit i is 1 when e anticommutes with generator i, so the order of the generators fixes the order
// of the bits. With ZZI and IZZ, an X on the middle qubit gives 11.
StabResult<Bits> StabilizerGroup::syndrome(const PauliOperator& e) const {
  if (e.qubits() != n_) return std::unexpected(StabilizerError::qubit_mismatch(n_, e.qubits()));
  Bits out;
  out.reserve(generators_.size());
  for (const auto& g : generators_) out.push_back(*g.symplectic_product(e));
  return out;
}

StabResult<bool> StabilizerGroup::centralizes(const PauliOperator& p) const {
  auto s = syndrome(p);
  if (!s) return std::unexpected(s.error());
  // With no generators the syndrome is empty and the answer is true for every operator of the
  // right width.
  return std::all_of(s->begin(), s->end(), [](std::uint8_t b) { return b == 0; });
}

// Membership counts the sign. The letters of p are first written as a product of generators by a
// linear solve, then that product is formed and compared with p. With XX and ZZ, both YY and -YY
// solve to y = (1, 1), but the product is -YY, so only -YY is a member.
StabResult<bool> StabilizerGroup::contains(const PauliOperator& p) const {
  if (p.qubits() != n_) return std::unexpected(StabilizerError::qubit_mismatch(n_, p.qubits()));
  if (n_ == 0 || generators_.empty()) return p.is_identity();
  auto c = check_matrix();
  if (!c) return std::unexpected(c.error());
  auto v = gf2_matrix_from_rows({p.symplectic()}, 2 * n_);
  if (!v) return std::unexpected(v.error());
  // The wanted relation is y·C = v with y on the left; transposing both sides puts the unknown on
  // the right, where solve expects it.
  auto y = c->transpose().solve(v->transpose());
  if (!y) {
    // This code is read as "no solution", meaning that the letters of p lie outside the span.
    // Other errors are real failures and are passed on.
    if (y.error().code() == "E-GFQ-010") return false;
    return std::unexpected(StabilizerError::field(y.error()));
  }
  auto cols = gf2_matrix_columns(*y);
  if (!cols) return std::unexpected(cols.error());
  PauliOperator prod = *PauliOperator::identity(n_);
  // Redundant generators allow several solutions y, but they give the same product, because
  // with_qubits accepted only dependencies that multiply to +I.
  for (std::size_t i = 0; i < (*cols)[0].size(); ++i)
    if ((*cols)[0][i]) prod = *prod.multiply(generators_[i]);
  return prod.eq(p);
}

// ---------------------------------------------------------------- distance search

namespace {

// Qubit j occupies bit j % 64 of word j / 64 in both x and z. XOR of two such values multiplies
// the operators up to phase, which the distance search can ignore.
struct StabcodePacked {
  std::vector<std::uint64_t> x, z;
};

// Expects v to hold 2n entries. 64 qubits take one word and 65 take two; zero qubits still get one
// word, so that word 0 can be read.
StabcodePacked stabcode_pack(const Bits& v, std::uint64_t n) {
  const std::uint64_t words = n == 0 ? 1 : (n + 63) / 64;
  StabcodePacked p{std::vector<std::uint64_t>(words, 0), std::vector<std::uint64_t>(words, 0)};
  for (std::uint64_t j = 0; j < n; ++j) {
    if (v[j] & 1) p.x[j / 64] |= std::uint64_t{1} << (j % 64);
    if (v[n + j] & 1) p.z[j / 64] |= std::uint64_t{1} << (j % 64);
  }
  return p;
}

// The OR counts a Y once, although it sets both bits. For X Y I Z, x = 1100 and z = 0101 give
// 1101, weight 3.
std::uint64_t stabcode_weight(const StabcodePacked& p) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) w += static_cast<std::uint64_t>(__builtin_popcountll(p.x[i] | p.z[i]));
  return w;
}

}  // namespace

// Logical vectors take indices 0 to a-1 and stabilizer vectors follow, so the low a bits of the
// selection d tell whether a logical takes part. The cap limits a + c, the number of vectors: a
// dimension of 22 already means 4,194,303 combinations.
StabResult<std::uint64_t> exhaustive_distance(const std::vector<Bits>& logical, const std::vector<Bits>& stabilizer,
                                              std::uint64_t n, std::uint64_t cap) {
  const std::uint64_t a = logical.size(), c = stabilizer.size();
  // Summed in 128 bits so that huge sizes cannot wrap to a small dimension and pass the test.
  const unsigned __int128 dim = static_cast<unsigned __int128>(a) + c;
  // The 64-bit Gray-code counter walks at most 2^63 combinations: a search of dimension 64 or
  // more is refused whatever the cap.
  if (dim > cap || dim >= 64) {
    const std::uint64_t shown = dim > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(dim);
    return std::unexpected(StabilizerError::distance_search_too_large(shown, std::min<std::uint64_t>(cap, 63)));
  }
  // Also makes sure that vecs[0], read below for the word count, exists.
  if (a == 0) return std::unexpected(StabilizerError::no_logical_qubits(n));
  std::vector<StabcodePacked> vecs;
  vecs.reserve(a + c);
  for (const auto& v : logical) vecs.push_back(stabcode_pack(v, n));
  for (const auto& v : stabilizer) vecs.push_back(stabcode_pack(v, n));
  // With a = 2 the mask is 0b11: the selection 0b0100 is a pure stabilizer product and is not
  // counted, while 0b0101 is.
  const std::uint64_t mask = a >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << a) - 1;
  std::uint64_t d = 0, best = std::numeric_limits<std::uint64_t>::max();
  // dim is at most 63 here, so the shift is defined. The walks start at step 1, which leaves out
  // the empty combination.
  const std::uint64_t total = std::uint64_t{1} << dim;
  const std::size_t words = vecs[0].x.size();
  if (words == 1) {
    // At most 64 qubits: each operator is one x word and one z word.
    std::vector<std::uint64_t> xs(a + c), zs(a + c);
    for (std::size_t i = 0; i < vecs.size(); ++i) xs[i] = vecs[i].x[0], zs[i] = vecs[i].z[0];
    std::uint64_t ax = 0, az = 0;
    // The budget is polled once per 65,536 steps, outside the inner loop, to keep that loop to a
    // few word operations.
    for (std::uint64_t block = 1; block < total; block += 0x10000) {
      if (!checkpoint_or_park()) return std::unexpected(stabcode_stopped());
      const std::uint64_t end = std::min(total, block + 0x10000);
      for (std::uint64_t step = block; step < end; ++step) {
        // Gray-code order: step s toggles the vector whose index is the number of trailing zeros
        // of s. Steps 1, 2, 3 toggle 0, 1, 0 and visit {0}, {0,1}, {1}, so each new combination
        // costs one XOR instead of a full product.
        const auto t = static_cast<std::uint64_t>(__builtin_ctzll(step));
        ax ^= xs[t];
        az ^= zs[t];
        d ^= std::uint64_t{1} << t;
        if ((d & mask) != 0) best = std::min<std::uint64_t>(best, static_cast<std::uint64_t>(__builtin_popcountll(ax | az)));
      }
    }
  } else {
    // The same walk for more than 64 qubits, with an inner loop over the words.
    StabcodePacked acc{std::vector<std::uint64_t>(words, 0), std::vector<std::uint64_t>(words, 0)};
    for (std::uint64_t step = 1; step < total; ++step) {
      if ((step & 0xffff) == 0 && !checkpoint_or_park()) return std::unexpected(stabcode_stopped());
      const auto t = static_cast<std::uint64_t>(__builtin_ctzll(step));
      const StabcodePacked& v = vecs[t];
      for (std::size_t i = 0; i < words; ++i) {
        acc.x[i] ^= v.x[i];
        acc.z[i] ^= v.z[i];
      }
      d ^= std::uint64_t{1} << t;
      if ((d & mask) != 0) best = std::min(best, stabcode_weight(acc));
    }
  }
  // Weight 0 means that a selection with a logical vector cancelled out, so the vectors were not
  // independent. The start value cannot survive a finished walk, since step 1 already selects
  // logical 0.
  if (best == 0 || best == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(StabilizerError::inconsistent(
        "the distance search found no non-trivial logical operator, or found one of weight 0"));
  return best;
}

// ---------------------------------------------------------------- stabilizer codes

StabResult<StabilizerCode> StabilizerCode::create(std::vector<PauliOperator> generators) {
  auto g = StabilizerGroup::create(std::move(generators));
  if (!g) return std::unexpected(g.error());
  return from_group(std::move(*g));
}

// An empty list is accepted here, unlike in create; the rank is then 0 and from_group expects n
// logical pairs.
StabResult<StabilizerCode> StabilizerCode::with_qubits(std::uint64_t n, std::vector<PauliOperator> generators) {
  auto g = StabilizerGroup::with_qubits(n, std::move(generators));
  if (!g) return std::unexpected(g.error());
  return from_group(std::move(*g));
}

// With r = rank(S), the operators commuting with S form a space of dimension 2n - r. Gram–Schmidt
// splits it into n - r anticommuting pairs, the logicals, and a radical of dimension r, which is S
// itself. For n = 5 and four independent generators that is 6 = 2·1 + 4, so k = 1.
StabResult<StabilizerCode> StabilizerCode::from_group(StabilizerGroup group) {
  const std::uint64_t n = group.qubits();
  std::vector<Bits> rows;
  for (const auto& g : group.generators()) rows.push_back(g.symplectic());
  auto centralizer = symplectic_complement(rows, n);
  if (!centralizer) return std::unexpected(centralizer.error());
  auto basis = symplectic_gram_schmidt(*centralizer, n);
  if (!basis) return std::unexpected(basis.error());
  const std::uint64_t k = n - group.rank();
  if (basis->pairs.size() != k)
    return std::unexpected(StabilizerError::inconsistent(
        fmt::format("symplectic Gram\u2013Schmidt on the centralizer produced {} hyperbolic pairs, but n \u2212 "
                    "rank(S) = {}",
                    basis->pairs.size(), k)));
  if (basis->radical.size() != group.rank())
    return std::unexpected(StabilizerError::inconsistent(fmt::format(
        "the radical of the centralizer has dimension {}, but rank(S) = {}", basis->radical.size(), group.rank())));
  StabilizerCode code(std::move(group));
  const auto half = static_cast<std::ptrdiff_t>(n);
  // Each vector is cut at n into its x and z halves. Which member of a pair is called X is only a
  // choice; the pairing holds either way.
  for (const auto& [u, v] : basis->pairs) {
    code.logical_x_.push_back(*PauliOperator::hermitian(Bits(u.begin(), u.begin() + half), Bits(u.begin() + half, u.end()), false));
    code.logical_z_.push_back(*PauliOperator::hermitian(Bits(v.begin(), v.begin() + half), Bits(v.begin() + half, v.end()), false));
  }
  // An independent basis of S without signs, of size rank(S) even when the generators are
  // redundant. The logical-error test and the exact distance search rely on it.
  code.stabilizer_basis_ = std::move(basis->radical);
  const auto& gens = code.group_.generators();
  const char* names[] = {"X", "Z"};
  const std::vector<PauliOperator>* sides[] = {&code.logical_x_, &code.logical_z_};
  // Rechecks the finished operators against the original generators, not against the derived
  // basis.
  for (int s = 0; s < 2; ++s)
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = 0; j < gens.size(); ++j)
        if (*gens[j].symplectic_product((*sides[s])[i]) == 1)
          return std::unexpected(StabilizerError::inconsistent(
              fmt::format("logical {}_{} anticommutes with stabilizer generator {}", names[s], i, j)));
  // The relations asked for are those of k separate qubits: X_i anticommutes with Z_i and with no
  // other logical.
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) {
      const std::uint8_t want = i == j ? 1 : 0;
      if (*code.logical_x_[i].symplectic_product(code.logical_z_[j]) != want)
        return std::unexpected(
            StabilizerError::inconsistent(fmt::format("\u27e8X_{}, Z_{}\u27e9 is not {}", i, j, want)));
      if (i != j && (*code.logical_x_[i].symplectic_product(code.logical_x_[j]) == 1 ||
                     *code.logical_z_[i].symplectic_product(code.logical_z_[j]) == 1))
        return std::unexpected(
            StabilizerError::inconsistent(fmt::format("logical pairs {} and {} are not independent", i, j)));
    }
  return code;
}

// True when e commutes with the generators but lies outside S, signs ignored. The test is whether
// e raises the rank of the stabilizer basis. With ZZI and IZZ, ZII lifts it from 2 to 3 and is a
// logical error; ZIZ leaves it at 2 and is not.
StabResult<bool> StabilizerCode::is_logical_error(const PauliOperator& e) const {
  auto central = group_.centralizes(e);
  if (!central) return std::unexpected(central.error());
  // A non-zero syndrome means that the error is detected, which is not a logical error.
  if (!*central) return false;
  const std::uint64_t cols = 2 * n();
  auto r1 = gf2_rank(stabilizer_basis_, cols);
  if (!r1) return std::unexpected(r1.error());
  std::vector<Bits> rows = stabilizer_basis_;
  rows.push_back(e.symplectic());
  auto r2 = gf2_rank(rows, cols);
  if (!r2) return std::unexpected(r2.error());
  return *r1 < *r2;
}

namespace {

std::vector<Bits> stabcode_logical_vectors(const std::vector<PauliOperator>& xs, const std::vector<PauliOperator>& zs) {
  std::vector<Bits> out;
  for (const auto& p : xs) out.push_back(p.symplectic());
  for (const auto& p : zs) out.push_back(p.symplectic());
  return out;
}

}  // namespace

// The search has 2k logical and n - k stabilizer vectors, so its dimension is n + k and this is
// what the cap limits. For n = 5, k = 1 it walks 63 combinations.
StabResult<Distance> StabilizerCode::minimum_distance_with_cap(std::uint64_t cap) const {
  if (k() == 0) return std::unexpected(StabilizerError::no_logical_qubits(n()));
  auto d = exhaustive_distance(stabcode_logical_vectors(logical_x_, logical_z_), stabilizer_basis_, n(), cap);
  if (!d) return std::unexpected(d.error());
  return Distance{*d, true};
}

// Stabilizer vectors are left out, so the weights found belong to real logical operators but may
// not be the least; hence exact is false.
StabResult<Distance> StabilizerCode::distance_upper_bound() const {
  if (k() == 0) return std::unexpected(StabilizerError::no_logical_qubits(n()));
  const auto logical = stabcode_logical_vectors(logical_x_, logical_z_);
  // Above 20 vectors, that is k > 10, even the products of logicals are skipped and just the
  // single vectors are weighed.
  if (logical.size() > 20) {
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (const auto& v : logical) best = std::min(best, stabcode_weight(stabcode_pack(v, n())));
    return Distance{best, false};
  }
  // Passing the vector count as the cap means the size test cannot refuse these at most 20
  // vectors.
  auto d = exhaustive_distance(logical, {}, n(), logical.size());
  if (!d) return std::unexpected(d.error());
  return Distance{*d, false};
}

// ---------------------------------------------------------------- CSS codes

StabilizerError css_rank_excess_error(std::uint64_t rank_x, std::uint64_t rank_z, std::uint64_t n) {
  // Added in 128 bits so that the message shows the true sum.
  const std::string text = BigInt::from_u128(static_cast<unsigned __int128>(rank_x) + rank_z).to_decimal();
  return StabilizerError::inconsistent(
      fmt::format("rank(H_X) + rank(H_Z) = {} exceeds n = {}, which the CSS condition forbids", text, n));
}

namespace {

StabResult<std::vector<Bits>> css_kernel_basis(const GfMatrix& m) {
  // A matrix without rows imposes no condition, so its kernel is the whole space: three columns
  // give 100, 010, 001.
  if (m.rows() == 0) {
    std::vector<Bits> units;
    for (std::uint64_t i = 0; i < m.cols(); ++i) {
      Bits e(m.cols(), 0);
      e[i] = 1;
      units.push_back(std::move(e));
    }
    return units;
  }
  auto ker = m.nullspace();
  if (!ker) return std::unexpected(StabilizerError::field(ker.error()));
  return gf2_matrix_columns(*ker);
}

// Returns the candidates that raise the rank over base, in their given order. With base {110} and
// candidates 110, 011, 101, only 011 is kept, since 101 = 110 ^ 011.
StabResult<std::vector<Bits>> css_extend_basis(std::vector<Bits> base, const std::vector<Bits>& candidates,
                                                std::uint64_t c) {
  auto r = gf2_rank(base, c);
  if (!r) return std::unexpected(r.error());
  std::uint64_t rank = *r;
  std::vector<Bits> kept;
  for (const Bits& cand : candidates) {
    if (!checkpoint_or_park()) return std::unexpected(stabcode_stopped());
    // Added on trial and taken back when the rank stands still, so rank always matches the rows in
    // base.
    base.push_back(cand);
    auto nr = gf2_rank(base, c);
    if (!nr) return std::unexpected(nr.error());
    if (*nr > rank) {
      rank = *nr;
      kept.push_back(cand);
    } else {
      base.pop_back();
    }
  }
  return kept;
}

// Replaces the Z vectors by sums of themselves so that x_i·z_j = 1 exactly when i = j. With G =
// x·zᵀ, the new set is the transposed inverse of G applied to zs. For G = 11/01, which is its own
// inverse, the result is z_0 and z_0 ^ z_1.
StabResult<std::vector<Bits>> css_pair_logicals(const std::vector<Bits>& xs, const std::vector<Bits>& zs,
                                                std::uint64_t n, std::uint64_t k) {
  if (k == 0) return std::vector<Bits>{};
  std::vector<Bits> g(k, Bits(k));
  for (std::uint64_t i = 0; i < k; ++i)
    for (std::uint64_t j = 0; j < k; ++j) g[i][j] = stabcode_parity_and(xs[i], zs[j]);
  auto gm = gf2_matrix_from_rows(g, k);
  if (!gm) return std::unexpected(gm.error());
  auto inv = gm->inverse();
  if (!inv) {
    if (inv.error().code() == "E-GFQ-009")
      return std::unexpected(StabilizerError::inconsistent(
          "the pairing matrix \u27e8X\u0304_i, Z\u0304_j\u27e9 is singular; the symplectic form is degenerate on the "
          "logical quotient, which cannot happen for a valid CSS pair"));
    return std::unexpected(StabilizerError::field(inv.error()));
  }
  auto ginv = gf2_matrix_rows(*inv);
  if (!ginv) return std::unexpected(ginv.error());
  std::vector<Bits> out(k, Bits(n, 0));
  // The index [j][i] is the transpose at work: row a of G times column i of the inverse gives the
  // identity entry (a, i).
  for (std::uint64_t i = 0; i < k; ++i)
    for (std::uint64_t j = 0; j < k; ++j)
      if ((*ginv)[j][i])
        for (std::uint64_t t = 0; t < n; ++t) out[i][t] ^= zs[j][t];
  return out;
}

// Whether m·vᵀ = 0 for the row vector v.
StabResult<bool> css_annihilates(const GfMatrix& m, const Bits& v) {
  if (m.rows() == 0) return true;
  auto row = gf2_matrix_from_rows({v}, v.size());
  if (!row) return std::unexpected(row.error());
  auto prod = GfMatrix::mul(m, row->transpose());
  if (!prod) return std::unexpected(StabilizerError::field(prod.error()));
  return prod->is_zero();
}

PauliOperator css_operator(const Bits& x, const Bits& z) { return *PauliOperator::hermitian(x, z, false); }

}  // namespace

// X logicals are vectors in the kernel of H_Z that lie outside the row space of H_X, and Z
// logicals the reverse. Two 3 by 7 matrices of rank 3 leave k = 7 - 3 - 3 = 1.
StabResult<CssCode> CssCode::create(const GfMatrix& hx, const GfMatrix& hz) {
  // Characteristic 2 alone would let GF(4) through; degree 1 is needed too.
  for (const GfMatrix* m : {&hx, &hz})
    if (m->field().characteristic() != 2 || m->field().degree() != 1)
      return std::unexpected(StabilizerError::not_gf2(m->field().display()));
  if (hx.cols() != hz.cols())
    return std::unexpected(StabilizerError::dimension(fmt::format("H_Z with {} columns, matching H_X", hx.cols()),
                                                      fmt::format("{} columns", hz.cols()), "build a CSS code"));
  const std::uint64_t n = hx.cols();
  if (n > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(n));
  // Entry (i, j) is the parity of the overlap of X check i and Z check j. Checks 1100 and 0110
  // share one qubit, so the entry is 1 and they anticommute.
  auto p = GfMatrix::mul(hx, hz.transpose());
  if (!p) return std::unexpected(StabilizerError::field(p.error()));
  if (!p->is_zero()) {
    auto rows = gf2_matrix_rows(*p);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t i = 0; i < rows->size(); ++i)
      for (std::size_t j = 0; j < (*rows)[i].size(); ++j)
        if ((*rows)[i][j]) return std::unexpected(StabilizerError::css_condition(i, j));
    return std::unexpected(StabilizerError::inconsistent("H_X \u00b7 H_Z\u1d40 is non-zero but no non-zero entry was found"));
  }
  auto rank_x = hx.rank();
  if (!rank_x) return std::unexpected(StabilizerError::field(rank_x.error()));
  auto rank_z = hz.rank();
  if (!rank_z) return std::unexpected(StabilizerError::field(rank_z.error()));
  const std::uint64_t rx = *rank_x, rz = *rank_z;
  // Tested before the subtraction below, which would wrap in unsigned arithmetic.
  if (rx + rz > n) return std::unexpected(css_rank_excess_error(rx, rz, n));
  const std::uint64_t k = n - rx - rz;
  auto hx_rows = gf2_matrix_rows(hx);
  if (!hx_rows) return std::unexpected(hx_rows.error());
  auto hz_rows = gf2_matrix_rows(hz);
  if (!hz_rows) return std::unexpected(hz_rows.error());
  auto xcand = css_kernel_basis(hz);
  if (!xcand) return std::unexpected(xcand.error());
  auto xs = css_extend_basis(*hx_rows, *xcand, n);
  if (!xs) return std::unexpected(xs.error());
  auto zcand = css_kernel_basis(hx);
  if (!zcand) return std::unexpected(zcand.error());
  auto zs = css_extend_basis(*hz_rows, *zcand, n);
  if (!zs) return std::unexpected(zs.error());
  // ker(H_Z) has dimension n - rz and contains the rows of H_X of rank rx, so k vectors must
  // remain. The pairing below indexes both lists up to k and needs this.
  if (xs->size() != k || zs->size() != k)
    return std::unexpected(StabilizerError::inconsistent(fmt::format(
        "expected {} logical operators of each type, got {} X-type and {} Z-type", k, xs->size(), zs->size())));
  auto zpaired = css_pair_logicals(*xs, *zs, n, k);
  if (!zpaired) return std::unexpected(zpaired.error());
  CssCode code(hx.clone(), hz.clone());
  code.n_ = n;
  code.x_rank_ = rx;
  code.z_rank_ = rz;
  code.logical_x_bits_ = std::move(*xs);
  code.logical_z_bits_ = std::move(*zpaired);
  // Self-check: the logicals commute with the other type's stabilizers and pair as the identity.
  for (std::size_t i = 0; i < k; ++i) {
    auto ok = css_annihilates(code.hz_, code.logical_x_bits_[i]);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok)
      return std::unexpected(StabilizerError::inconsistent(
          fmt::format("X-type logical {} does not commute with every Z stabilizer", i)));
  }
  // Checks the vectors after pairing; sums of vectors in the kernel of H_X stay in it.
  for (std::size_t i = 0; i < k; ++i) {
    auto ok = css_annihilates(code.hx_, code.logical_z_bits_[i]);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok)
      return std::unexpected(StabilizerError::inconsistent(
          fmt::format("Z-type logical {} does not commute with every X stabilizer", i)));
  }
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) {
      const std::uint8_t want = i == j ? 1 : 0;
      if (stabcode_parity_and(code.logical_x_bits_[i], code.logical_z_bits_[j]) != want)
        return std::unexpected(StabilizerError::inconsistent(
            fmt::format("\u27e8X\u0304_{}, Z\u0304_{}\u27e9 is not {}", i, j, want)));
    }
  return code;
}

// One generator per matrix row, X rows before Z rows and redundant rows included; this order fixes
// the syndrome bits of the converted code.
std::vector<PauliOperator> CssCode::stabilizer_generators() const {
  std::vector<PauliOperator> out;
  const Bits zero(n_, 0);
  const auto xrows = gf2_matrix_rows(hx_), zrows = gf2_matrix_rows(hz_);
  for (const Bits& r : *xrows) out.push_back(css_operator(r, zero));
  for (const Bits& r : *zrows) out.push_back(css_operator(zero, r));
  return out;
}

std::vector<PauliOperator> CssCode::logical_x() const {
  std::vector<PauliOperator> out;
  for (const Bits& b : logical_x_bits_) out.push_back(css_operator(b, Bits(n_, 0)));
  return out;
}

std::vector<PauliOperator> CssCode::logical_z() const {
  std::vector<PauliOperator> out;
  for (const Bits& b : logical_z_bits_) out.push_back(css_operator(Bits(n_, 0), b));
  return out;
}

// The converted code finds its own logicals by Gram–Schmidt, so they may differ from the ones
// stored here; only k is compared.
StabResult<StabilizerCode> CssCode::to_stabilizer_code() const {
  auto sc = StabilizerCode::with_qubits(n_, stabilizer_generators());
  if (!sc) return sc;
  if (sc->k() != k())
    return std::unexpected(StabilizerError::inconsistent(
        fmt::format("the CSS parameters give k = {}, but n \u2212 rank(S) = {}", k(), sc->k())));
  return sc;
}

// Dropping the X or Z part of a mixed operator never adds weight, and one of the parts is still a
// logical, so searching the two types apart is exact. For n = 7, k = 1 and ranks of 3 this means
// twice 15 combinations instead of 255. The cap applies to each search.
StabResult<Distance> CssCode::minimum_distance_with_cap(std::uint64_t cap) const {
  if (k() == 0) return std::unexpected(StabilizerError::no_logical_qubits(n_));
  // Redundant rows are removed first: each would double the walk, and a dependent set could use up
  // the cap.
  auto bx = gf2_row_basis(*gf2_matrix_rows(hx_), n_);
  if (!bx) return std::unexpected(bx.error());
  auto bz = gf2_row_basis(*gf2_matrix_rows(hz_), n_);
  if (!bz) return std::unexpected(bz.error());
  // (x | 0) for the X type, (0 | z) for the Z type.
  auto lift = [&](const std::vector<Bits>& vs, bool z_side) {
    std::vector<Bits> out;
    for (const Bits& v : vs) {
      Bits s(2 * n_, 0);
      std::copy(v.begin(), v.end(), s.begin() + (z_side ? static_cast<std::ptrdiff_t>(n_) : 0));
      out.push_back(std::move(s));
    }
    return out;
  };
  auto dx = exhaustive_distance(lift(logical_x_bits_, false), lift(*bx, false), n_, cap);
  if (!dx) return std::unexpected(dx.error());
  auto dz = exhaustive_distance(lift(logical_z_bits_, true), lift(*bz, true), n_, cap);
  if (!dz) return std::unexpected(dz.error());
  return Distance{std::min(*dx, *dz), true};
}

StabResult<Distance> CssCode::distance_upper_bound() const {
  if (k() == 0) return std::unexpected(StabilizerError::no_logical_qubits(n_));
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  // Weighs only the stored vectors, with no products tried. Each is purely X or purely Z, so its
  // count of ones is its weight.
  for (const auto* side : {&logical_x_bits_, &logical_z_bits_})
    for (const Bits& b : *side)
      best = std::min<std::uint64_t>(best, static_cast<std::uint64_t>(std::count(b.begin(), b.end(), 1)));
  return Distance{best, false};
}

}  // namespace talvoro
