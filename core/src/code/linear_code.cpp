/*
 * Builds linear codes over GF(q), counts their codewords by weight, and bounds the size of codes
 * with exact integers and rationals. Construction reduces the input to a row basis and computes
 * its orthogonal complement, so a code holds a generator and a parity check together. Weight
 * counts come from enumeration behind size checks, and Krawtchouk values then carry them to the
 * dual code or feed the Delsarte linear programmes. Failures travel as CodingError, while budget
 * stops are parked in a slot on the thread. Functions that return a bare number or polynomial give
 * zero on such a stop, so their callers must look at the slot.
 */
#include "code/linear_code.hpp"

#include <fmt/format.h>
#include <utility>

#include <gmp.h>

#include "budget/budget.hpp"
#include "cad/lp_exact.hpp"

namespace talvoro {

namespace {

// This table and the next are indexed by the numeric value of variant_, so an added or moved
// variant needs its entries at the same position in both.
constexpr std::string_view kCodingCodes[] = {"E-CODE-001", "E-CODE-002", "E-CODE-003", "E-CODE-004",
                                             "E-CODE-005", "E-CODE-006", "E-CODE-007", "E-CODE-008"};
constexpr std::string_view kCodingRemediations[] = {
    "give the code a positive length; a generator or parity-check matrix needs at least one column",
    "pass a minimum distance in 1..=n; d = 0 bounds nothing and d > n describes an empty code",
    "read the embedded E-GFQ code: the finite-field backend refused the elimination, usually for a field "
    "mismatch or a shape that does not conform",
    "reduce k, or accept that q^k codewords cannot be enumerated; there is no partial answer, because a "
    "truncated search reports an upper bound on d as if it were d",
    "reduce n below MAX_LP_LENGTH; the Delsarte programme is dense and exact, so its cost is superlinear in "
    "the length",
    "check the weight distribution: a linear code has A_0 = 1, no negative multiplicity, and a MacWilliams sum "
    "divisible by |C| at every index",
    "report this as a bug with n, d and q; the uncertified bound was withheld rather than returned, because an "
    "upper bound that is too small rules out codes that exist",
    "use an alphabet size of at least 2; for the enumeration paths the field must also be small enough to list "
    "element by element",
};


using LcResult = std::expected<GfMatrix, CodingError>;

// The non-zero rows of the reduced row echelon form of m.
LcResult lincode_row_basis(const GfMatrix& m) {
  if (m.rows() == 0) return m.clone();
  auto r = m.rref();
  if (!r) return std::unexpected(CodingError::backend_refused("rref", r.error()));
  // At full rank the echelon form has no zero row, so it is moved out instead of being copied.
  if (r->rank == m.rows()) return std::move(r->matrix);
  auto alloc = GfMatrix::zeros(m.field(), r->rank, m.cols());
  if (!alloc) return std::unexpected(CodingError::backend_refused("allocate the row basis", alloc.error()));
  // Echelon form puts the non-zero rows first, so copying the leading rank rows drops exactly the
  // zero ones.
  for (std::uint64_t i = 0; i < r->rank; ++i)
    for (std::uint64_t j = 0; j < m.cols(); ++j) (void)alloc->set_entry(i, j, r->matrix.entry_raw(i, j));
  return std::move(*alloc);
}

// A reduced-echelon basis of the vectors orthogonal to every row of b.
LcResult lincode_orthogonal_complement(const GfMatrix& b, std::uint64_t n) {
  // With no rows to be orthogonal to, the complement is the whole space, whose reduced basis is
  // the identity. The zero code therefore gets n parity checks.
  if (b.rows() == 0) {
    auto id = GfMatrix::identity(b.field(), n);
    if (!id) return std::unexpected(CodingError::backend_refused("identity", id.error()));
    return std::move(*id);
  }
  auto ker = b.nullspace();
  if (!ker) return std::unexpected(CodingError::backend_refused("nullspace", ker.error()));
  // transpose() returns a plain matrix and has no way to report a refusal, so the work is checked
  // before the call. The kernel vectors are its columns, and transposing turns them into the rows
  // that the row reduction expects.
  if (auto fits = check_gf_entry_work(b.field(), ker->rows(), ker->cols()); !fits)
    return std::unexpected(CodingError::backend_refused("transpose", fits.error()));
  GfMatrix kt = ker->transpose();
  if (!checkpoint_or_park())
    return std::unexpected(CodingError::backend_refused("transpose", FiniteFieldError::DimensionTooLarge{kt.rows(), kt.cols()}));
  return lincode_row_basis(kt);
}

std::expected<unsigned __int128, CodingError> lincode_checked_order(const FiniteField& f) {
  auto q = f.order();
  if (!q)
    return std::unexpected(CodingError::unusable_alphabet(fmt::format("{}^{}", f.characteristic(), f.degree()),
                                                          "the field order overflows a u128"));
  return *q;
}


// Counts the binary digits of v: 0 gives 0, 1 gives 1 and 5 gives 3. A value v is therefore below
// 2 to this length, which is what the size estimates rely on.
std::uint64_t lincode_bit_length(unsigned __int128 v) {
  std::uint64_t b = 0;
  while (v != 0) {
    ++b;
    v >>= 1;
  }
  return b;
}

// Whether a result of about e·b bits fits: past 2^31 bits, or refused by the memory budget,
// the budget error is parked on the thread and the answer is false.
bool lincode_park_if_too_large(std::uint64_t e, std::uint64_t b) {
  const std::uint64_t lim = std::uint64_t{1} << 31;
  std::optional<BudgetError> err;
  // The product of two 64-bit factors fits in 128 bits, so the comparison below sees the true
  // value and not a wrapped one.
  const unsigned __int128 eb = static_cast<unsigned __int128>(e) * b;
  if (eb > ~std::uint64_t{0} || eb > lim) {
    // The request is reported in bytes, rounded up. A bit count past 64 bits is reported as 2^61
    // bytes, which is 2^64 bits. The limit beside it, 256 MiB, is the same 2^31 bits as lim.
    const std::uint64_t req =
        eb > ~std::uint64_t{0} ? (std::uint64_t{1} << 61) : static_cast<std::uint64_t>((eb + 7) / 8);
    err = BudgetError(BudgetError::ResultTooLarge{req, std::uint64_t{256} << 20});
  } else {
    // Four times the result size is requested from the budget, not just the result. For e = 10 and
    // b = 3 the 30 bits round up to 4 bytes, and 16 bytes are checked.
    auto ok = check_allocation(4 * ((static_cast<std::uint64_t>(eb) + 7) / 8));
    if (!ok) err = ok.error();
  }
  if (!err) return true;
  pending_budget_error_slot() = *err;
  return false;
}

// A bound on the bits of C(m, j) for an integer m: C(m, j) <= 2^m for m >= 0, and for m < 0
// |C(m, j)| = C(|m| + j - 1, j), at most 2^(|m| + j) and at most (|m| + j)^|m|.
unsigned __int128 lincode_binomial_bits(__int128 m, std::uint64_t j) {
  if (m >= 0) return static_cast<unsigned __int128>(m) + 1;
  const auto am = static_cast<unsigned __int128>(-m);
  // The smaller of the two exponents is kept. For m = -3 and j = 2 the sum is 5 and the power form
  // is 3·3 = 9, so the answer is 5 + 1 = 6 bits; the true value C(4, 2) = 6 needs 3.
  const unsigned __int128 sum = am + j;
  const unsigned __int128 by_power = am * lincode_bit_length(sum);
  return (sum < by_power ? sum : by_power) + 1;
}

}  // namespace

// Numbers the field elements by reading g in base p, lowest digit first, as coefficients over the
// prime field. In GF(9) index 5 has digits 2, 1 and so names 2 + α. Index 0 gives an empty
// coefficient list, index 1 is the one element, and index p^c is α^c. Digits beyond the degree are
// dropped, so g should stay below the field order.
GfElem field_element_by_index(const FiniteField& f, std::uint64_t g) {
  const std::uint64_t p = f.characteristic();
  std::vector<std::uint64_t> coeffs;
  for (std::uint64_t i = 0; i < f.degree() && g != 0; ++i) {
    coeffs.push_back(g % p);
    g /= p;
  }
  return *f.element_from_coeffs(coeffs);
}

std::string_view CodingError::code() const noexcept { return kCodingCodes[static_cast<int>(variant_)]; }
std::string_view CodingError::remediation() const noexcept {
  return kCodingRemediations[static_cast<int>(variant_)];
}

CodingError CodingError::invalid_length(std::uint64_t n) {
  return {Variant::InvalidLength,
          fmt::format("a linear code needs a positive length; got n = {}, which leaves no coordinate for a "
                      "weight to count",
                      n)};
}
CodingError CodingError::invalid_distance(std::uint64_t d, std::uint64_t n) {
  return {Variant::InvalidDistance, fmt::format("the minimum distance must lie in 1..={}; got d = {}", n, d)};
}
// Wraps a finite-field error with the name of the step that hit it; the code and message of the
// backend stay readable inside the new message.
CodingError CodingError::backend_refused(std::string_view step, const FiniteFieldError& e) {
  return {Variant::BackendRefused,
          fmt::format("the GF(q) backend refused `{}`: {}: {}", step, e.code(), e.message())};
}
// The count and the cap arrive as text because a refused count may be too large for an integer
// type; callers then pass a form such as "q^k with q = ..., k = ...".
CodingError CodingError::too_many_codewords(std::string_view count, std::string_view cap, std::uint64_t n) {
  return {Variant::TooManyCodewords,
          fmt::format("exhaustive enumeration of {} codewords of length {} is past the cap ({}); there is no "
                      "partial answer, because a minimum distance from a truncated search is an upper bound on "
                      "the distance wearing the distance's name",
                      count, n, cap)};
}
CodingError CodingError::not_a_weight_distribution(std::string_view reason) {
  return {Variant::NotAWeightDistribution,
          fmt::format("this is not the weight distribution of a linear code: {}", reason)};
}
CodingError CodingError::lp_too_long(std::uint64_t n, std::uint64_t max) {
  return {Variant::LpTooLong, fmt::format("the Delsarte programme is capped at length {}; got n = {}", max, n)};
}
CodingError CodingError::uncertified(std::string_view reason) {
  return {Variant::Uncertified,
          fmt::format("the exact simplex did not certify a bound: {}; the Delsarte programme is feasible and bounded "
                      "by construction, so this is a bug and the (uncertified) number is withheld rather than returned",
                      reason)};
}
CodingError CodingError::unusable_alphabet(std::string_view q, std::string_view reason) {
  return {Variant::UnusableAlphabet, fmt::format("unusable alphabet size q = {}: {}", q, reason)};
}

// The row basis of m and its orthogonal complement; m spans the code or, with `spans_dual`, its dual.
std::expected<LinearCode, CodingError> LinearCode::from_spanning(const GfMatrix& m, bool spans_dual) {
  const std::uint64_t n = m.cols();
  // A matrix without columns is refused here, while one without rows is accepted: it spans the
  // zero code, or as a parity check leaves the full space.
  if (n == 0) return std::unexpected(CodingError::invalid_length(0));
  auto basis = lincode_row_basis(m);
  if (!basis) return std::unexpected(basis.error());
  auto complement = lincode_orthogonal_complement(*basis, n);
  if (!complement) return std::unexpected(complement.error());
  // The constructor takes the generator first and the parity check second. When m spans the dual,
  // its own basis is the parity check and the complement is the generator, so the two trade
  // places.
  if (spans_dual) return LinearCode(std::move(*complement), std::move(*basis), n);
  return LinearCode(std::move(*basis), std::move(*complement), n);
}

std::expected<LinearCode, CodingError> LinearCode::from_generator(const GfMatrix& g) { return from_spanning(g, false); }

std::expected<LinearCode, CodingError> LinearCode::from_parity_check(const GfMatrix& h) {
  return from_spanning(h, true);
}

std::expected<LinearCode, CodingError> LinearCode::repetition(const FiniteField& field, std::uint64_t n) {
  if (n == 0) return std::unexpected(CodingError::invalid_length(0));
  auto m = GfMatrix::zeros(field, 1, n);
  if (!m) return std::unexpected(CodingError::backend_refused("allocate the repetition code", m.error()));
  const GfElem one{1};
  for (std::uint64_t j = 0; j < n; ++j) (void)m->set_entry(0, j, one);
  return from_generator(*m);
}

std::expected<LinearCode, CodingError> LinearCode::golay_binary() {
  auto f = FiniteField::prime(2);
  if (!f) return std::unexpected(CodingError::backend_refused("allocate the Golay generator", f.error()));
  auto m = GfMatrix::zeros(*f, 12, 23);
  if (!m) return std::unexpected(CodingError::backend_refused("allocate the Golay generator", m.error()));
  // The coefficients, lowest power first, of 1 + x^2 + x^4 + x^5 + x^6 + x^10 + x^11, the
  // generator polynomial of the cyclic binary Golay code. Row i holds it shifted by i places; the
  // last row ends at column 11 + 11 = 22, the last of the 23.
  constexpr int g[12] = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1};
  const GfElem one{1};
  for (std::uint64_t i = 0; i < 12; ++i)
    for (std::uint64_t j = 0; j < 12; ++j)
      if (g[j] != 0) (void)m->set_entry(i, i + j, one);
  return from_generator(*m);
}

// Builds the parity check whose columns are one representative of each one-dimensional subspace of
// GF(q)^r. No two columns are proportional, so no non-zero codeword has weight below 3.
std::expected<LinearCode, CodingError> LinearCode::hamming(const FiniteField& field, std::uint32_t r) {
  // The length would be (q^r − 1)/(q − 1), which is 0 for r = 0 and 1 for r = 1. In both cases it
  // equals r, so the error can state that distance 3 does not fit length r.
  if (r <= 1) return std::unexpected(CodingError::invalid_distance(3, r));
  const auto qo = field.order();
  // A field order too large for 128 bits is replaced by the largest value. The first
  // multiplication still passes, and the second, which r >= 2 guarantees, is refused as an
  // overflow.
  const unsigned __int128 q = qo ? *qo : ~static_cast<unsigned __int128>(0);
  unsigned __int128 qr = 1;
  for (std::uint32_t i = 0; i < r; ++i) {
    if (qr > ~static_cast<unsigned __int128>(0) / q)
      return std::unexpected(CodingError::too_many_codewords(
          fmt::format("q^r with q = {}, r = {}", BigInt::from_u128(q).to_decimal(), r),
          fmt::format("at most {}", MAX_CODEWORDS), 0));
    qr *= q;
  }
  // The cap applies to the q^r vectors the loop below walks through, not to the smaller number of
  // columns that are kept.
  if (qr > MAX_CODEWORDS)
    return std::unexpected(CodingError::too_many_codewords(
        BigInt::from_u128(qr).to_decimal(), fmt::format("at most {} vectors to sieve for projective points", MAX_CODEWORDS),
        0));
  const auto qq = static_cast<std::uint64_t>(q);
  const auto total = static_cast<std::uint64_t>(qr);
  std::vector<std::vector<std::uint64_t>> columns;
  std::vector<std::uint64_t> digits(r);
  for (std::uint64_t l = 1; l < total; ++l) {
    if (!checkpoint_or_park())
      return std::unexpected(CodingError::too_many_codewords(BigInt::from_u128(qr).to_decimal(), "stopped by the budget", 0));
    // Writes l as r base-q digits, most significant first. Each digit is the index of a field
    // element and is translated when the matrix is filled.
    std::uint64_t v = l;
    for (std::uint32_t j = r; j-- > 0;) {
      digits[j] = v % qq;
      v /= qq;
    }
    // The search for the leading digit needs no bound because l starts at 1, so some digit is
    // non-zero.
    std::uint32_t lead = 0;
    while (digits[lead] == 0) ++lead;
    // Each line through the origin has exactly one vector whose first non-zero coordinate is 1.
    // For q = 3 and r = 2 the vectors 01, 10, 11 and 12 are kept, while 02, 20, 21 and 22 are
    // skipped as multiples, which gives length 4.
    if (digits[lead] == 1) columns.push_back(digits);
  }
  auto m = GfMatrix::zeros(field, r, columns.size());
  if (!m) return std::unexpected(CodingError::backend_refused("allocate the Hamming parity check", m.error()));
  for (std::uint64_t c = 0; c < columns.size(); ++c)
    for (std::uint32_t j = 0; j < r; ++j) (void)m->set_entry(j, c, field_element_by_index(field, columns[c][j]));
  return from_parity_check(*m);
}

// Computes q^k as (p^m)^k in big integers, so it also works for a field order that does not fit
// 128 bits.
BigInt LinearCode::size() const {
  BigInt out;
  mpz_ui_pow_ui(out.get(), field().characteristic(), field().degree());
  mpz_pow_ui(out.get(), out.get(), dimension());
  return out;
}

// The parity check of a code generates its dual, so the two stored matrices are swapped without
// any new elimination.
LinearCode LinearCode::dual() const { return LinearCode(parity_check_.clone(), generator_.clone(), n_); }

// Appends a coordinate that makes the entries of each generator row sum to zero, and by linearity
// those of each codeword too. Over GF(3) the row 1 1 0 sums to 2 and gets the extra entry 1.
std::expected<LinearCode, CodingError> LinearCode::extend() const {
  const std::uint64_t k = dimension();
  auto e = GfMatrix::zeros(field(), k, n_ + 1);
  if (!e) return std::unexpected(CodingError::backend_refused("allocate the extended generator", e.error()));
  // The zero code has no rows to extend; its empty matrix with n + 1 columns goes straight to
  // from_generator.
  if (k > 0) {
    auto ones = GfMatrix::zeros(field(), n_, 1);
    if (!ones) return std::unexpected(CodingError::backend_refused("allocate the all-ones column", ones.error()));
    const GfElem one{1};
    for (std::uint64_t i = 0; i < n_; ++i) (void)ones->set_entry(i, 0, one);
    // Multiplying by a column of ones gives the row sums in one product; their negatives become
    // the last column.
    auto s = GfMatrix::mul(generator_, *ones);
    if (!s) return std::unexpected(CodingError::backend_refused("compute row sums", s.error()));
    const GfMatrix neg = s->neg();
    for (std::uint64_t i = 0; i < k; ++i) {
      for (std::uint64_t j = 0; j < n_; ++j) (void)e->set_entry(i, j, generator_.entry_raw(i, j));
      (void)e->set_entry(i, n_, neg.entry_raw(i, 0));
    }
  }
  // The wider matrix goes through the normal construction because the old parity check has the
  // wrong width and must be computed again.
  return from_generator(*e);
}

std::expected<bool, CodingError> LinearCode::contains(const GfMatrix& word) const {
  if (word.rows() != 1 || word.cols() != n_) return std::unexpected(CodingError::invalid_length(word.cols()));
  // No parity checks means that the code is the whole space, so any word of the right length
  // belongs to it.
  if (parity_check_.rows() == 0) return true;
  auto p = GfMatrix::mul(parity_check_, word.transpose());
  if (!p) return std::unexpected(CodingError::backend_refused("apply the parity check", p.error()));
  return p->is_zero();
}

// Tests G·Gᵀ = 0, which says that the rows are orthogonal to each other and to themselves; by
// bilinearity the same then holds for any two codewords.
std::expected<bool, CodingError> LinearCode::is_self_orthogonal() const {
  if (dimension() == 0) return true;
  auto p = GfMatrix::mul(generator_, generator_.transpose());
  if (!p) return std::unexpected(CodingError::backend_refused("multiply G by its transpose", p.error()));
  return p->is_zero();
}

std::expected<bool, CodingError> LinearCode::is_self_dual() const {
  // A self-orthogonal code lies inside its dual, of dimension n − k. When 2k = n the dimensions
  // agree and the two are equal, so the product test suffices. An odd length fails here before any
  // matrix work.
  if (2 * dimension() != n_) return false;
  return is_self_orthogonal();
}

namespace {

// Every codeword of a code over GF(p^m) is a GF(p)-combination of the K = k·m vectors α^c·g_r
// (g_r the generator rows, α^c the basis of GF(p^m) over GF(p)), written as flat vectors of n·m
// prime-field residues. The p-ary modular Gray code visits all p^K combinations so that step s
// adds basis vector t once, t the position of the lowest non-zero base-p digit of s; the weight
// is kept up to date from the residues that change, so a step costs one sparse vector addition.
struct LincodeSweep {
  // p is the characteristic, m the degree and total the number of codewords, p^K. The basis must
  // hold K vectors, or the digit position t would run past its end.
  std::uint64_t p, m, total;
  // Non-zero entries of each basis vector: (flat position, residue).
  std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> basis;
  // Borrowed from the caller, which must provide n + 1 zeroed entries and keep them alive during
  // the run.
  std::vector<std::uint64_t>* counts;

  // Walks through the codewords from the zero word and tallies each weight. A stop returns false
  // with the tallies half done, so the caller must discard them.
  bool run(std::uint64_t n) {
    std::vector<std::uint64_t> word(n * m, 0);
    // Counts the non-zero residues within each field symbol. A symbol adds to the weight as long
    // as this is above zero, so over GF(p^m) the weight counts symbols and not residues.
    std::vector<std::uint32_t> nonzero_in_symbol(n, 0);
    std::uint64_t weight = 0;
    ++(*counts)[0];
    for (std::uint64_t s = 1; s < total; ++s) {
      if ((s & 1023) == 0 && !checkpoint_or_park()) return false;
      std::uint64_t t = 0;
      // Counts how often p divides s. For p = 3 the steps 1 to 9 give t = 0, 0, 1, 0, 0, 1, 0, 0,
      // 2.
      for (std::uint64_t u = s; u % p == 0; u /= p) ++t;
      for (const auto& [pos, val] : basis[t]) {
        const std::uint64_t old = word[pos];
        std::uint64_t nw = old + val;
        // Both summands are below p, so a single subtraction reduces the sum.
        if (nw >= p) nw -= p;
        word[pos] = nw;
        const std::uint32_t sym = m == 1 ? pos : static_cast<std::uint32_t>(pos / m);
        // val is never zero, so the old and new residues differ and cannot both be zero. The
        // weight moves when the first residue of a symbol appears or its last one vanishes; a
        // change between two non-zero residues leaves it alone.
        if (old == 0) {
          if (nonzero_in_symbol[sym]++ == 0) ++weight;
        } else if (nw == 0) {
          if (--nonzero_in_symbol[sym] == 0) --weight;
        }
      }
      ++(*counts)[weight];
    }
    return true;
  }
};

// A binary code of length at most 64: every codeword packed in one machine word, the messages
// walked in Gray-code order so that each step adds (xors) exactly one generator row.
bool lincode_binary_gray_sweep(const GfMatrix& g, std::uint64_t n, std::vector<std::uint64_t>& counts) {
  const std::uint64_t k = g.rows();
  std::vector<std::uint64_t> rows(k, 0);
  for (std::uint64_t r = 0; r < k; ++r)
    for (std::uint64_t j = 0; j < n; ++j)
      if (!g.entry_raw(r, j).empty()) rows[r] |= std::uint64_t{1} << j;
  std::uint64_t word = 0;
  ++counts[0];
  // The shift needs k below 64; the caller compares 2^k with its caps before coming here.
  const std::uint64_t total = std::uint64_t{1} << k;
  for (std::uint64_t t = 1; t < total; ++t) {
    if ((t & 1023) == 0 && !checkpoint_or_park()) return false;
    // The number of trailing zeros of t picks the row to flip. For t = 1, 2, 3 these are rows 0,
    // 1, 0, giving r0, r0 + r1 and r1: with the zero word, the four combinations of two rows.
    word ^= rows[static_cast<std::uint64_t>(__builtin_ctzll(t))];
    ++counts[static_cast<std::uint64_t>(__builtin_popcountll(word))];
  }
  return true;
}

// Caps the product at the largest 128-bit value instead of wrapping, so an oversized estimate
// still compares as too large. The test of a for zero also guards the division.
unsigned __int128 lincode_saturating_mul(unsigned __int128 a, unsigned __int128 b) {
  constexpr auto top = ~static_cast<unsigned __int128>(0);
  if (a != 0 && b > top / a) return top;
  return a * b;
}

}  // namespace

std::expected<std::vector<std::uint64_t>, CodingError> LinearCode::weight_distribution_capped(
    unsigned __int128 cap) const {
  auto qo = lincode_checked_order(field());
  if (!qo) return std::unexpected(qo.error());
  const unsigned __int128 q = *qo;
  const std::uint64_t k = dimension();
  const std::uint64_t m = field().degree();
  const std::uint64_t p = field().characteristic();
  const std::string cap_text = fmt::format("at most {} codewords", BigInt::from_u128(cap).to_decimal());
  // Builds q^k with an overflow check before each multiplication. The size checks from here on
  // come before the counts are allocated and the sweep starts, so a refusal costs little and never
  // leaves a partial distribution.
  unsigned __int128 count = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    if (count > ~static_cast<unsigned __int128>(0) / q)
      return std::unexpected(CodingError::too_many_codewords(
          fmt::format("q^k with q = {}, k = {}", BigInt::from_u128(q).to_decimal(), k), cap_text, n_));
    count *= q;
  }
  const std::string count_text = BigInt::from_u128(count).to_decimal();
  if (count > cap) return std::unexpected(CodingError::too_many_codewords(count_text, cap_text, n_));
  // Estimates one update for each residue of each codeword. A binary code with k = 12 and n = 23
  // gives 4096·23·1 = 94208.
  const unsigned __int128 work = lincode_saturating_mul(lincode_saturating_mul(count, n_), m);
  if (work > MAX_ENUMERATION_WORK)
    return std::unexpected(CodingError::too_many_codewords(
        count_text,
        fmt::format("at most {} coordinate updates; this needs {}", MAX_ENUMERATION_WORK, BigInt::from_u128(work).to_decimal()),
        n_));
  const unsigned __int128 table_words = lincode_saturating_mul(lincode_saturating_mul(q, k), n_ * m);
  if (table_words > MAX_ENUMERATION_WORK)
    return std::unexpected(CodingError::too_many_codewords(
        count_text,
        fmt::format("the table of scalar multiples would need {} words, past {}", BigInt::from_u128(table_words).to_decimal(),
                    MAX_ENUMERATION_WORK),
        n_));
  std::vector<std::uint64_t> counts(n_ + 1, 0);
  auto stopped = [&] {
    return std::unexpected(CodingError::too_many_codewords(count_text, "stopped by the budget", n_));
  };
  // The zero code contains just the zero word, so its distribution is a single 1 at weight 0.
  if (k == 0) {
    counts[0] = 1;
    return counts;
  }
  // Words of up to 64 bits fit a machine word and take the xor sweep; other fields and longer
  // codes use the general one.
  if (q == 2 && n_ <= 64) {
    if (!lincode_binary_gray_sweep(generator_, n_, counts)) return stopped();
    return counts;
  }
  // The basis vectors α^c·g_r, c = 0..m-1 (α^c is the element numbered p^c).
  LincodeSweep sweep{p, m, static_cast<std::uint64_t>(count), {}, &counts};
  // pc runs through the powers of p, the indices of 1, α, α^2 and so on. For GF(9) it takes the
  // values 1 and 3. The two loops push k·m vectors, which matches total because q^k = p^(k·m).
  std::uint64_t pc = 1;
  for (std::uint64_t c = 0; c < m; ++c, pc *= p) {
    if (!checkpoint_or_park()) return stopped();
    auto scaled = generator_.scalar_mul(field_element_by_index(field(), pc));
    if (!scaled) return std::unexpected(CodingError::backend_refused("scale the generator", scaled.error()));
    const std::vector<GfElem> entries = scaled->to_entries();
    for (std::uint64_t r = 0; r < k; ++r) {
      std::vector<std::pair<std::uint32_t, std::uint64_t>> sparse;
      for (std::uint64_t j = 0; j < n_; ++j) {
        const GfElem& x = entries[r * n_ + j];
        // An element's coefficient list can be shorter than m; the missing high coefficients are
        // zeros and need no entry in the sparse list.
        for (std::uint64_t e = 0; e < x.size() && e < m; ++e)
          if (x[e] != 0) sparse.emplace_back(static_cast<std::uint32_t>(j * m + e), x[e]);
      }
      sweep.basis.push_back(std::move(sparse));
    }
  }
  if (!sweep.run(n_)) return stopped();
  return counts;
}

std::expected<std::vector<BigInt>, CodingError> LinearCode::weight_distribution() const {
  auto d = weight_distribution_capped(MAX_CODEWORDS);
  if (!d) return std::unexpected(d.error());
  std::vector<BigInt> out;
  out.reserve(d->size());
  for (auto v : *d) out.push_back(BigInt::from_u64(v));
  return out;
}

// In a linear code the difference of two codewords is again a codeword, so the minimum distance is
// the smallest non-zero weight. The zero code has none and yields an empty optional, which is not
// an error.
std::expected<std::optional<std::uint64_t>, CodingError> LinearCode::minimum_distance() const {
  auto d = weight_distribution_capped(MAX_CODEWORDS);
  if (!d) return std::unexpected(d.error());
  for (std::uint64_t i = 1; i < d->size(); ++i)
    if ((*d)[i] != 0) return std::optional<std::uint64_t>(i);
  return std::optional<std::uint64_t>();
}

BigInt generalized_binomial(const BigInt& m, std::uint64_t j) {
  // GMP extends C(m, j) to negative m by C(m, j) = (-1)^j C(j - m - 1, j).
  BigInt out;
  mpz_bin_ui(out.get(), m.get(), j);
  return out;
}

// Sums (-1)^j·C(x, j)·C(n − x, k − j)·(q − 1)^(k − j) over j. For k = 1, x = 1, n = 3, q = 2 the
// terms are 2 and -1, so the value is 1. A refusal or stop returns zero, which is also a
// legitimate value; the two differ only by the parked budget error.
BigInt krawtchouk_value(std::uint64_t k, std::int64_t x, std::uint64_t n, std::uint64_t q) {
  const BigInt bx = BigInt::from_i64(x);
  BigInt nx = BigInt::from_u64(n);
  mpz_sub(nx.get(), nx.get(), bx.get());
  BigInt sum, term, pw;
  // C(x, j) vanishes for 0 <= x < j and C(n - x, k - j) for 0 <= n - x < k - j: only
  // lo <= j <= hi contribute.
  const __int128 xx = x, rest = static_cast<__int128>(n) - x;
  std::uint64_t lo = 0, hi = k;
  // For n = 3, k = 3 and x = 1, hi drops to 1 and lo rises to 3 − 2 = 1, so one term remains. With
  // x in 0..n, lo passes hi exactly when k > n, and the sum is zero.
  if (xx >= 0 && static_cast<unsigned __int128>(xx) < hi) hi = static_cast<std::uint64_t>(xx);
  if (rest >= 0 && static_cast<unsigned __int128>(rest) < k) lo = k - static_cast<std::uint64_t>(rest);
  if (lo > hi) return sum;
  // Each term is below 2^bits; refuse a sum too large to hold before computing it.
  const unsigned __int128 bits = static_cast<unsigned __int128>(k - lo) * lincode_bit_length(q) +
                                 lincode_binomial_bits(xx, hi) + lincode_binomial_bits(rest, k - lo) +
                                 lincode_bit_length(hi - lo + 1);
  const std::uint64_t top = ~std::uint64_t{0};
  // The bit bound is 128 bits wide, so it is clamped to 64 before the call; a clamped value is far
  // past the limit and is still refused.
  if (!lincode_park_if_too_large(1, bits > top ? top : static_cast<std::uint64_t>(bits))) return sum;
  for (std::uint64_t j = lo;; ++j) {
    // A stop returns a fresh zero and not the partial sum, which could be taken for a real value.
    if ((j & 255) == 0 && !checkpoint_or_park()) return BigInt();
    const BigInt c1 = generalized_binomial(bx, j);
    const BigInt c2 = generalized_binomial(nx, k - j);
    mpz_mul(term.get(), c1.get(), c2.get());
    mpz_ui_pow_ui(pw.get(), q - 1, k - j);
    mpz_mul(term.get(), term.get(), pw.get());
    if (j % 2 == 1)
      mpz_sub(sum.get(), sum.get(), term.get());
    else
      mpz_add(sum.get(), sum.get(), term.get());
    // Testing at the end of the body lets hi be the largest 64-bit value without j wrapping
    // around.
    if (j == hi) break;
  }
  return sum;
}

// Returns K_k as a polynomial in x, constant coefficient first, built up from K_0 = 1 by the
// recurrence below. For n = 3 and q = 2 the first step gives 3 − 2x and the second 3 − 6x + 2x^2.
// A degree above n, a refusal or a stop gives the zero polynomial.
std::vector<BigRat> krawtchouk_poly(std::uint64_t k, std::uint64_t n, std::uint64_t q) {
  if (n < k) return {BigRat()};
  // (m+1) K_{m+1} = (m + (q-1)(n-m) - q x) K_m - (q-1)(n-m+1) K_{m-1}.
  std::vector<BigRat> prev;            // K_{m-1}, empty for K_{-1} = 0
  std::vector<BigRat> cur{BigRat(BigInt(1))};  // K_m
  // c0 holds the constant part of the factor on K_m, c1 the factor on K_{m-1}, and t is scratch
  // space.
  BigRat c0, c1, t;
  // Every coefficient is below (q (n + k))^k in size, and there are k + 1 of them (with the two
  // previous polynomials kept beside them).
  const std::uint64_t coeff_bits = lincode_bit_length(q) + lincode_bit_length(static_cast<unsigned __int128>(n) + k);
  if (!lincode_park_if_too_large(k, coeff_bits)) return {BigRat()};
  if (auto room = check_bits_allocation(k * coeff_bits, 3 * (k + 1)); !room) {
    pending_budget_error_slot() = room.error();
    return {BigRat()};
  }
  for (std::uint64_t m = 0; m < k; ++m) {
    if (!checkpoint_or_park()) return {BigRat()};
    BigInt a = BigInt::from_u64(q - 1);
    mpz_mul_ui(a.get(), a.get(), n - m);
    mpz_add_ui(a.get(), a.get(), m);
    BigInt b = BigInt::from_u64(q - 1);
    mpz_mul_ui(b.get(), b.get(), n - m + 1);
    mpq_set_z(c0.get(), a.get());
    mpq_set_z(c1.get(), b.get());
    // Multiplying by x raises the degree by one, so coefficient i feeds position i through c0 and
    // position i + 1 through -q.
    std::vector<BigRat> next(cur.size() + 1);
    for (std::size_t i = 0; i < cur.size(); ++i) {
      mpq_mul(t.get(), cur[i].get(), c0.get());
      mpq_add(next[i].get(), next[i].get(), t.get());
      mpq_set_ui(t.get(), q, 1);
      mpq_mul(t.get(), t.get(), cur[i].get());
      mpq_sub(next[i + 1].get(), next[i + 1].get(), t.get());
    }
    for (std::size_t i = 0; i < prev.size(); ++i) {
      mpq_mul(t.get(), prev[i].get(), c1.get());
      mpq_sub(next[i].get(), next[i].get(), t.get());
    }
    mpq_set_ui(t.get(), m + 1, 1);
    // The division by m + 1 is why the coefficients are rationals: for k = n = 3 and q = 2 the
    // leading one is -4/3, although the values at integers are integers.
    for (auto& c : next) mpq_div(c.get(), c.get(), t.get());
    prev = std::move(cur);
    cur = std::move(next);
  }
  return cur;
}

namespace {

std::expected<void, CodingError> lincode_check_parameters(std::uint64_t n, std::uint64_t d, std::uint64_t q) {
  if (n == 0) return std::unexpected(CodingError::invalid_length(0));
  if (d == 0 || d > n) return std::unexpected(CodingError::invalid_distance(d, n));
  if (q < 2)
    return std::unexpected(
        CodingError::unusable_alphabet(fmt::format("{}", q), "an alphabet needs at least two symbols"));
  return {};
}

// Refuses q^e before computing it when the result would not fit the budget: the budget
// error is parked on the thread and the answer is LpTooLong.
std::expected<void, CodingError> lincode_result_guard(std::uint64_t e, std::uint64_t q) {
  // The bits of q times e overestimate the size of q^e. For q = 2, b is 2, so exponents above 2^30
  // are refused whatever memory is available.
  const std::uint64_t b = lincode_bit_length(q);
  if (lincode_park_if_too_large(e, b)) return {};
  return std::unexpected(CodingError::lp_too_long(e, (std::uint64_t{1} << 31) / b));
}

}  // namespace

// Deleting d − 1 coordinates leaves the words of a code with distance d distinct, so there are at
// most q^(n−d+1) of them. For n = 7, d = 3, q = 2 that is 32.
std::expected<BigInt, CodingError> singleton_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q) {
  if (auto ok = lincode_check_parameters(n, d, q); !ok) return std::unexpected(ok.error());
  if (auto ok = lincode_result_guard(n - d + 1, q); !ok) return std::unexpected(ok.error());
  BigInt out;
  mpz_ui_pow_ui(out.get(), q, n - d + 1);
  return out;
}

// Balls of radius t around the codewords do not overlap, so q^n divided by the ball volume bounds
// their number. For n = 7, d = 3, q = 2 the radius is 1, the volume 1 + 7 = 8 and the bound 128/8
// = 16.
std::expected<BigInt, CodingError> hamming_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q) {
  if (auto ok = lincode_check_parameters(n, d, q); !ok) return std::unexpected(ok.error());
  if (auto ok = lincode_result_guard(n, q); !ok) return std::unexpected(ok.error());
  const std::uint64_t t = (d - 1) / 2;
  BigInt volume(1), term(1);
  for (std::uint64_t i = 1; i <= t; ++i) {
    if ((i & 255) == 0) (void)checkpoint_or_park();
    // Turns C(n, i−1)·(q−1)^(i−1) into C(n, i)·(q−1)^i. The division must come after both
    // multiplications: C(n, i−1)·(n−i+1) equals i·C(n, i), and mpz_divexact_ui gives a correct
    // result only when i divides the value.
    mpz_mul_ui(term.get(), term.get(), q - 1);
    mpz_mul_ui(term.get(), term.get(), n - i + 1);
    mpz_divexact_ui(term.get(), term.get(), i);
    mpz_add(volume.get(), volume.get(), term.get());
  }
  BigInt out;
  mpz_ui_pow_ui(out.get(), q, n);
  mpz_fdiv_q(out.get(), out.get(), volume.get());
  return out;
}

// Entry i of c is the number of words of weight i, so the length is one less than the number of
// entries. A_0 = 1 together with non-negative counts also makes the total at least 1, so
// macwilliams() can divide by it.
std::expected<WeightEnumerator, CodingError> WeightEnumerator::create(std::uint64_t q, std::vector<BigInt> c) {
  if (c.empty()) return std::unexpected(CodingError::invalid_length(0));
  if (q < 2) return std::unexpected(CodingError::unusable_alphabet(fmt::format("{}", q),
                                                                   "an alphabet needs at least two symbols"));
  if (!(c[0] == BigInt(1)))
    return std::unexpected(CodingError::not_a_weight_distribution(fmt::format(
        "A_0 = {} but a linear code contains the zero word exactly once", c[0].to_decimal())));
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].sign() < 0)
      return std::unexpected(CodingError::not_a_weight_distribution(
          fmt::format("A_{} = {} is negative", i, c[i].to_decimal())));
  return WeightEnumerator(q, std::move(c));
}

std::expected<WeightEnumerator, CodingError> WeightEnumerator::from_code(const LinearCode& code) {
  auto qo = lincode_checked_order(code.field());
  if (!qo) return std::unexpected(qo.error());
  if (*qo > ~static_cast<std::uint64_t>(0))
    return std::unexpected(CodingError::unusable_alphabet(
        BigInt::from_u128(*qo).to_decimal(), "the weight enumerator's Krawtchouk transform needs q to fit a u64"));
  auto d = code.weight_distribution();
  if (!d) return std::unexpected(d.error());
  return create(static_cast<std::uint64_t>(*qo), std::move(*d));
}

BigInt WeightEnumerator::size() const {
  BigInt s;
  for (const auto& a : coefficients_) mpz_add(s.get(), s.get(), a.get());
  return s;
}

std::optional<std::uint64_t> WeightEnumerator::minimum_distance() const {
  for (std::size_t i = 1; i < coefficients_.size(); ++i)
    if (!coefficients_[i].is_zero()) return i;
  return std::nullopt;
}

// Evaluates the sum of A_i·x^(n−i)·y^i. For the counts 1, 0, 0, 1 at x = 2 and y = 3 the running
// sums are 1, 2, 4 and 8 + 27 = 35. A refusal or stop gives zero with the budget error parked.
BigInt WeightEnumerator::evaluate(const BigInt& x, const BigInt& y) const {
  const std::uint64_t n = length();
  BigInt sum, py(1), term;
  // The value has at most about n·max(bits(x), bits(y)) + bits(max A_i) + log2(n + 1) bits.
  std::uint64_t coeff_bits = 0;
  for (const auto& a : coefficients_) coeff_bits = std::max<std::uint64_t>(coeff_bits, mpz_sizeinbase(a.get(), 2));
  const std::uint64_t var_bits = std::max(mpz_sizeinbase(x.get(), 2), mpz_sizeinbase(y.get(), 2));
  if (!lincode_park_if_too_large(n + 1, var_bits + 1) || !lincode_park_if_too_large(1, coeff_bits + 64)) return sum;
  // Homogeneous Horner: s_0 = A_0, s_i = s_{i-1}·x + A_i·y^i, and W(x, y) = s_n.
  for (std::uint64_t i = 0; i <= n; ++i) {
    if ((i & 255) == 0 && !checkpoint_or_park()) return BigInt();
    // Both products come before the test for a zero coefficient, because the powers of x and y
    // must advance at each index, also where nothing is added.
    if (i > 0) {
      mpz_mul(sum.get(), sum.get(), x.get());
      mpz_mul(py.get(), py.get(), y.get());
    }
    if (coefficients_[i].is_zero()) continue;
    mpz_mul(term.get(), coefficients_[i].get(), py.get());
    mpz_add(sum.get(), sum.get(), term.get());
  }
  return sum;
}

// Checks that the MacWilliams sums are non-negative. It leaves out the division by the size, which
// is positive and cannot change a sign, so divisibility plays no part in the answer.
bool WeightEnumerator::is_dual_feasible() const {
  const std::uint64_t n = length();
  for (std::uint64_t k = 0; k <= n; ++k) {
    BigInt s;
    for (std::uint64_t i = 0; i <= n; ++i) {
      if (coefficients_[i].is_zero()) continue;
      BigInt kv = krawtchouk_value(k, static_cast<std::int64_t>(i), n, q_);
      mpz_addmul(s.get(), coefficients_[i].get(), kv.get());
    }
    if (s.sign() < 0) return false;
  }
  return true;
}

// Computes the weight counts of the dual code as B_j = (1/|C|)·Σ A_i·K_j(i). The length-3 binary
// repetition code has counts 1, 0, 0, 1 and size 2; its sums 2, 0, 6, 0 give 1, 0, 3, 0, the
// even-weight code.
std::expected<WeightEnumerator, CodingError> WeightEnumerator::macwilliams() const {
  const std::uint64_t n = length();
  const BigInt total = size();
  std::vector<BigInt> out;
  out.reserve(n + 1);
  for (std::uint64_t j = 0; j <= n; ++j) {
    BigInt s;
    for (std::uint64_t i = 0; i <= n; ++i) {
      if (coefficients_[i].is_zero()) continue;
      BigInt kv = krawtchouk_value(j, static_cast<std::int64_t>(i), n, q_);
      mpz_addmul(s.get(), coefficients_[i].get(), kv.get());
    }
    BigInt quo, rem;
    mpz_tdiv_qr(quo.get(), rem.get(), s.get(), total.get());
    if (!rem.is_zero())
      return std::unexpected(CodingError::not_a_weight_distribution(fmt::format(
          "the MacWilliams sum at j = {} is {}, which is not divisible by |C| = {}; for a linear code over "
          "GF({}) it always is, so this input is not one",
          j, s.to_decimal(), total.to_decimal(), q_)));
    // The remainder is zero at this point, so the quotient is exact and has the sign of the sum.
    if (quo.sign() < 0)
      return std::unexpected(CodingError::not_a_weight_distribution(
          fmt::format("the transform gives B_{} = {} < 0", j, quo.to_decimal())));
    out.push_back(std::move(quo));
  }
  return create(q_, std::move(out));
}

}  // namespace talvoro

namespace talvoro {

namespace {

// K_k(i) for k, i = 0..n: row k holds K_k(0), ..., K_k(n).
std::vector<std::vector<BigRat>> delsarte_table(std::uint64_t n, std::uint64_t q) {
  // The table is computed once and serves both linear programmes. A refused or stopped entry shows
  // up as a plain zero, so the parked error must be checked before the table is used.
  std::vector<std::vector<BigRat>> t(n + 1);
  for (std::uint64_t k = 0; k <= n; ++k) {
    t[k].reserve(n + 1);
    for (std::uint64_t i = 0; i <= n; ++i)
      t[k].push_back(BigRat(krawtchouk_value(k, static_cast<std::int64_t>(i), n, q), BigInt(1)));
  }
  return t;
}

std::string delsarte_rational_text(const BigRat& r) {
  std::string s = r.numerator().to_decimal();
  if (!r.is_integer()) s += "/" + r.denominator().to_decimal();
  return s;
}

std::string_view delsarte_status_name(LpOutcome o) {
  switch (o) {
    case LpOutcome::Optimal: return "Optimal";
    case LpOutcome::Infeasible: return "Infeasible";
    case LpOutcome::Unbounded: return "Unbounded";
    case LpOutcome::Exhausted: return "Exhausted";
    case LpOutcome::Stopped: return "Stopped";
  }
  return "Stopped";
}

}  // namespace

// Rechecks the dual solution from fresh Krawtchouk values. Weights y_k >= 0 with Σ y_k·K_k(i) <=
// -1 for each i from d to n prove by weak duality that a code has at most 1 + Σ y_k·K_k(0) words.
// That total must equal the stored optimum exactly.
bool DelsarteBound::verify_certificate() const {
  if (certificate_.size() != n_) return false;
  for (const auto& y : certificate_)
    if (y.sign() < 0) return false;
  const BigRat minus_one = BigRat::from_i64(-1);
  for (std::uint64_t i = d_; i <= n_; ++i) {
    BigRat s;
    for (std::uint64_t k = 1; k <= n_; ++k) {
      // The certificate starts at k = 1, so y_k sits at index k − 1.
      const BigRat& y = certificate_[k - 1];
      if (y.sign() == 0) continue;
      s = s + y * BigRat(krawtchouk_value(k, static_cast<std::int64_t>(i), n_, q_), BigInt(1));
    }
    if (compare(s, minus_one) > 0) return false;
  }
  BigRat total = BigRat::from_i64(1);
  for (std::uint64_t k = 1; k <= n_; ++k)
    if (certificate_[k - 1].sign() != 0)
      total = total + certificate_[k - 1] * BigRat(krawtchouk_value(k, 0, n_, q_), BigInt(1));
  return total == optimum_;
}

// Rechecks the primal solution as a possible weight distribution: one zero word, no weights from 1
// to d − 1, no negative entry, non-negative transforms, and a sum equal to the optimum.
bool DelsarteBound::verify_distribution() const {
  if (distribution_.size() != n_ + 1) return false;
  if (!distribution_[0].is_one()) return false;
  for (const auto& a : distribution_)
    if (a.sign() < 0) return false;
  for (std::uint64_t i = 1; i < d_ && i <= n_; ++i)
    if (distribution_[i].sign() != 0) return false;
  // The transform at k = 0 is left out: K_0 is 1 everywhere, so that sum is a total of entries
  // already known to be non-negative.
  for (std::uint64_t k = 1; k <= n_; ++k) {
    BigRat s;
    for (std::uint64_t i = 0; i <= n_; ++i)
      if (distribution_[i].sign() != 0)
        s = s + distribution_[i] * BigRat(krawtchouk_value(k, static_cast<std::int64_t>(i), n_, q_), BigInt(1));
    if (s.sign() < 0) return false;
  }
  BigRat total;
  for (const auto& a : distribution_) total = total + a;
  return total == optimum_;
}

// Solves the primal and dual programmes separately and returns a bound only if their optima agree
// and both solutions pass their own checks. For n = d = 3 and q = 2 the primal gives A_3 = 1 and
// the dual also reaches 1, so both values are 2.
std::expected<DelsarteBound, CodingError> delsarte_lp_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q) {
  // Clears an error left by earlier work, so that the test after the table sees only what building
  // this table parked.
  pending_budget_error_slot().reset();
  if (n == 0) return std::unexpected(CodingError::invalid_length(0));
  if (d == 0 || d > n) return std::unexpected(CodingError::invalid_distance(d, n));
  if (q < 2) return std::unexpected(CodingError::unusable_alphabet(fmt::format("{}", q), "an alphabet needs at least two symbols"));
  if (n > MAX_LP_LENGTH) return std::unexpected(CodingError::lp_too_long(n, MAX_LP_LENGTH));
  const auto table = delsarte_table(n, q);
  if (pending_budget_error_slot().has_value()) return std::unexpected(CodingError::lp_too_long(n, MAX_LP_LENGTH));
  const std::string name = fmt::format("A_{}({}, {})", q, n, d);
  // Variable j stands for A_{d+j}; the weights from 1 to d − 1 are zero by definition and get no
  // variable.
  const std::uint64_t vars = n - d + 1;
  // Primal: maximise sum_{i>=d} A_i subject to sum_i K_k(i) A_i >= -K_k(0) for k = 1..n, stated
  // as -sum_i K_k(i) A_i <= K_k(0): the right-hand sides are positive, so A = 0 is a starting
  // vertex.
  LpProblem primal(vars);
  // The solver minimises, so maximising the sum is stated with coefficients of -1.
  for (std::uint64_t j = 0; j < vars; ++j) primal.set_objective(j, BigRat::from_i64(-1));
  for (std::uint64_t k = 1; k <= n; ++k) {
    std::vector<BigRat> row;
    row.reserve(vars);
    for (std::uint64_t i = d; i <= n; ++i) row.push_back(BigRat() - table[k][i]);
    primal.add_constraint(std::move(row), LpRelation::Le, table[k][0]);
  }
  LpStatus ps = lp_solve_exact(primal);
  if (ps.outcome == LpOutcome::Stopped) return std::unexpected(CodingError::lp_too_long(n, MAX_LP_LENGTH));
  if (!ps.is_optimal())
    return std::unexpected(CodingError::uncertified(fmt::format(
        "the primal programme for {} returned {}, but it is feasible (A = 0 works) and bounded (Σ A_i ≤ q^n − 1)",
        name, delsarte_status_name(ps.outcome))));
  // Both values start at 1 to count the zero word, which is not a variable in either programme.
  BigRat primal_value = BigRat::from_i64(1);
  for (const auto& a : ps.point) primal_value = primal_value + a;
  // Dual: minimise sum_k K_k(0) y_k subject to sum_k K_k(i) y_k <= -1 for i = d..n.
  LpProblem dual(n);
  for (std::uint64_t k = 1; k <= n; ++k) dual.set_objective(k - 1, table[k][0]);
  for (std::uint64_t i = d; i <= n; ++i) {
    std::vector<BigRat> row;
    row.reserve(n);
    for (std::uint64_t k = 1; k <= n; ++k) row.push_back(table[k][i]);
    dual.add_constraint(std::move(row), LpRelation::Le, BigRat::from_i64(-1));
  }
  LpStatus ds = lp_solve_exact(dual);
  if (ds.outcome == LpOutcome::Stopped) return std::unexpected(CodingError::lp_too_long(n, MAX_LP_LENGTH));
  if (!ds.is_optimal())
    return std::unexpected(CodingError::uncertified(
        fmt::format("the dual programme for {} returned {}; by LP duality it must have an optimum whenever the "
                    "primal does",
                    name, delsarte_status_name(ds.outcome))));
  BigRat dual_value = BigRat::from_i64(1);
  for (std::uint64_t k = 1; k <= n; ++k) dual_value = dual_value + ds.point[k - 1] * table[k][0];
  // The optima are exact rationals, so they are compared for equality without a tolerance.
  if (!(dual_value == primal_value))
    return std::unexpected(CodingError::uncertified(
        fmt::format("strong duality failed for {}: the primal optimum is {} and the dual optimum is {}", name,
                    delsarte_rational_text(primal_value), delsarte_rational_text(dual_value))));
  DelsarteBound b;
  b.n_ = n;
  b.d_ = d;
  b.q_ = q;
  b.distribution_.assign(n + 1, BigRat());
  b.distribution_[0] = BigRat::from_i64(1);
  for (std::uint64_t j = 0; j < vars; ++j) b.distribution_[d + j] = ps.point[j];
  // A code has a whole number of words, so the optimum is rounded down. This has to come before
  // the next line, which moves primal_value away.
  mpz_fdiv_q(b.bound_.get(), primal_value.numerator().get(), primal_value.denominator().get());
  b.optimum_ = std::move(primal_value);
  b.certificate_ = std::move(ds.point);
  // The checks read the stored fields, so they run after the object is filled in; if one fails,
  // the object is dropped and an error returned.
  if (!b.verify_certificate())
    return std::unexpected(CodingError::uncertified(
        fmt::format("the dual certificate for {} failed its own exact feasibility check; the bound it would have "
                    "supported is not proved and is withheld",
                    name)));
  if (!b.verify_distribution())
    return std::unexpected(CodingError::uncertified(
        fmt::format("the primal vertex for {} is not feasible for the programme it was supposed to optimise", name)));
  return b;
}

}  // namespace talvoro
