/*
 * Computes on matrices over finite fields and on the numbers that describe their groups, keeping
 * no state between calls. Scalar arithmetic in the field is done through 1 × 1 matrices, so one
 * matrix type covers prime and extension fields alike. The element search lists the whole field
 * first, and that listing passes through the order cap before anything is allocated. Failures of
 * the field layer are wrapped as MatGroupError and handed up. The order formulas work on big
 * integers through GMP, apart from the field code.
 */
#include "group/mat_util.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ffield/gf_matrix_flint.hpp"
#include "group/group_budget.hpp"

namespace talvoro {

namespace {

// Exponents of the closed-form orders are clamped at 2^32 − 1 (the size bounds never reach it).
unsigned long matutil_exponent(std::uint64_t e) {
  // The minimum is taken before the cast, so the value also survives where unsigned long has 32
  // bits.
  return static_cast<unsigned long>(std::min<std::uint64_t>(e, 0xffffffffu));
}

// Wraps one element as a 1 × 1 matrix, which lets primitive_element multiply and
// projective_normal_form invert scalars with the matrix routines.
std::expected<GfMatrix, MatGroupError> matutil_scalar_matrix(const FiniteField& f, const GfElem& e) {
  auto m = GfMatrix::from_flat(f, 1, 1, std::span(&e, 1));
  if (!m) return std::unexpected(MatGroupError::from_field(m.error()));
  return std::move(*m);
}

}  // namespace

// Over GF(2^2) the row (1, x) gives the key 1, 0, 0, 1. Because the shape is left out, a 1 × 4 and
// a 2 × 2 matrix can share a key, so keys should be compared only between matrices of one shape.
MatrixKey matrix_key(const GfMatrix& m) {
  const std::uint64_t rows = m.rows(), cols = m.cols();
  const std::uint64_t k = m.field().degree();
  MatrixKey key;
  key.reserve(rows * cols * k);
  const GfMatrix::Storage& s = m.storage();
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < cols; ++j) {
      if (!s.ext) {
        key.push_back(nmod_mat_get_entry(s.prime(), static_cast<slong>(i), static_cast<slong>(j)));
        continue;
      }
      const GfElem e = m.entry_raw(i, j);
      // Trimmed elements differ in length, so the missing high coefficients are written as zeros.
      // Without the padding, entry boundaries would shift and different matrices could give equal
      // keys.
      for (std::uint64_t c = 0; c < k; ++c) key.push_back(c < e.size() ? e[c] : 0);
    }
  return key;
}

std::expected<std::uint64_t, MatGroupError> enumerable_field_order(const FiniteField& field) {
  const std::optional<unsigned __int128> q = field.order();
  if (!q)
    return std::unexpected(
        MatGroupError::FieldAboveCap{fmt::format("{}^{}", field.characteristic(), field.degree()), kMatGroupMaxFieldOrder});
  if (*q > kMatGroupMaxFieldOrder)
    return std::unexpected(MatGroupError::FieldAboveCap{BigInt::from_u128(*q).to_decimal(), kMatGroupMaxFieldOrder});
  // The cap check above makes this narrowing from 128 bits lossless.
  return static_cast<std::uint64_t>(*q);
}

std::expected<std::vector<GfElem>, MatGroupError> field_elements(const FiniteField& field) {
  auto q = enumerable_field_order(field);
  if (!q) return std::unexpected(q.error());
  const std::uint64_t p = field.characteristic(), k = field.degree();
  std::vector<GfElem> out;
  out.reserve(*q);
  for (std::uint64_t o = 0; o < *q; ++o) {
    // Over GF(3^2) number 5 has the digits 2 and 1, since 5 % 3 = 2 and 5 / 3 = 1, and so becomes
    // 2 + x.
    GfElem e(k);
    std::uint64_t rest = o;
    for (std::uint64_t i = 0; i < k; ++i) {
      e[i] = rest % p;
      rest /= p;
    }
    // Number 0 must become the empty vector, since zero is recognised elsewhere by empty().
    trim_gf_elem(e);
    out.push_back(std::move(e));
  }
  return out;
}

// Tries the elements in turn and counts multiplications until each returns to one. In GF(5) the
// element 1 has order 1, while 2 runs through 2, 4, 3, 1 and has order 4 = q − 1, so 2 is
// returned.
std::expected<GfElem, MatGroupError> primitive_element(const FiniteField& field) {
  auto elements = field_elements(field);
  if (!elements) return std::unexpected(elements.error());
  const std::uint64_t q = elements->size();
  // Number 0 is the zero element, whose powers never reach one, so the search starts at 1.
  for (std::uint64_t o = 1; o < q; ++o) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    auto e = matutil_scalar_matrix(field, (*elements)[o]);
    if (!e) return std::unexpected(e.error());
    GfMatrix power = e->clone();
    std::uint64_t order = 1;
    // The order of e: the first power equal to one.
    while (!is_identity_matrix(power)) {
      // The order of a non-zero element divides q − 1, so this limit is not met in a field; it
      // keeps the loop finite if the arithmetic breaks that rule.
      if (order >= q) return std::unexpected(MatGroupError::Internal{"an element of GF(q)* has multiplicative order above q"});
      auto next = GfMatrix::mul(power, *e);
      if (!next) return std::unexpected(MatGroupError::from_field(next.error()));
      power = std::move(*next);
      ++order;
    }
    if (order == q - 1) return (*elements)[o];
  }
  return std::unexpected(MatGroupError::Internal{"GF(q)* is cyclic but no generator was found"});
}

// Non-zero multiples of one vector get the same form, so it can stand for the line they span. Over
// GF(5), (0, 2, 3) is multiplied by 3, the inverse of 2, and becomes (0, 1, 4).
std::expected<GfMatrix, MatGroupError> projective_normal_form(const GfMatrix& v) {
  const std::uint64_t rows = v.rows(), cols = v.cols();
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < cols; ++j) {
      const GfElem c = v.entry_raw(i, j);
      if (c.empty()) continue;
      // A leading one needs no inverse, so a vector already in normal form is only cloned.
      if (c.size() == 1 && c[0] == 1) return v.clone();
      auto cm = matutil_scalar_matrix(v.field(), c);
      if (!cm) return std::unexpected(cm.error());
      auto inv = cm->inverse();
      if (!inv) return std::unexpected(MatGroupError::from_field(inv.error()));
      auto scaled = v.scalar_mul(inv->entry_raw(0, 0));
      if (!scaled) return std::unexpected(MatGroupError::from_field(scaled.error()));
      return std::move(*scaled);
    }
  return std::unexpected(MatGroupError::ZeroVector{});
}

// For e = 6 the low bit is clear, then base becomes m² and is multiplied in, then m⁴ is multiplied
// in, giving m⁶. For e = 0 the identity is returned.
std::expected<GfMatrix, MatGroupError> matrix_power(const GfMatrix& m, std::uint64_t e) {
  auto result = GfMatrix::identity(m.field(), m.rows());
  if (!result) return std::unexpected(MatGroupError::from_field(result.error()));
  GfMatrix base = m.clone();
  auto times = [&](GfMatrix& acc, const GfMatrix& by) -> std::expected<void, MatGroupError> {
    auto p = GfMatrix::mul(acc, by);
    if (!p) return std::unexpected(MatGroupError::from_field(p.error()));
    acc = std::move(*p);
    return {};
  };
  if (e & 1)
    if (auto r = times(*result, base); !r) return std::unexpected(r.error());
  // Stopping at 1 avoids a last squaring that nothing would use.
  while (e > 1) {
    auto sq = GfMatrix::mul(base, base);
    if (!sq) return std::unexpected(MatGroupError::from_field(sq.error()));
    base = std::move(*sq);
    e >>= 1;
    if (e & 1)
      if (auto r = times(*result, base); !r) return std::unexpected(r.error());
  }
  return std::move(*result);
}

std::vector<GfElem> power_basis(const FiniteField& field) {
  std::vector<GfElem> out;
  for (std::uint64_t i = 0; i < field.degree(); ++i) {
    // The one sits in the last slot, so degree 3 gives {1}, {0, 1}, {0, 0, 1}.
    GfElem e(i + 1, 0);
    e[i] = 1 % field.characteristic();
    trim_gf_elem(e);
    out.push_back(std::move(e));
  }
  return out;
}

bool is_identity_matrix(const GfMatrix& m) {
  // This test has to come first, because first_moved_basis_vector also returns nothing for a
  // non-square matrix.
  if (m.rows() != m.cols()) return false;
  return !first_moved_basis_vector(m).has_value();
}

// Row i is the image of e_i when row vectors are multiplied by m on the right. The scan ends at
// the first wrong entry, so most non-identity matrices need little reading.
std::optional<std::uint64_t> first_moved_basis_vector(const GfMatrix& m) {
  if (m.rows() != m.cols()) return std::nullopt;
  const std::uint64_t n = m.rows();
  const GfMatrix::Storage& s = m.storage();
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j) {
      bool ok;
      if (!s.ext) {
        const std::uint64_t v = nmod_mat_get_entry(s.prime(), static_cast<slong>(i), static_cast<slong>(j));
        ok = v == (i == j ? 1u : 0u);
      } else {
        const GfElem e = m.entry_raw(i, j);
        ok = i == j ? (e.size() == 1 && e[0] == 1) : e.empty();
      }
      if (!ok) return i;
    }
  return std::nullopt;
}

std::expected<GfMatrix, MatGroupError> unit_row_vector(const FiniteField& field, std::uint64_t d, std::uint64_t i) {
  if (i >= d) return std::unexpected(MatGroupError::WrongDimension{d, i + 1});
  auto v = GfMatrix::zeros(field, 1, d);
  if (!v) return std::unexpected(MatGroupError::from_field(v.error()));
  const GfElem one{1};
  if (auto r = v->set_entry(0, i, one); !r) return std::unexpected(MatGroupError::from_field(r.error()));
  return std::move(*v);
}

std::expected<GfMatrix, MatGroupError> matrix_row(const GfMatrix& m, std::uint64_t i) {
  if (i >= m.rows()) return std::unexpected(MatGroupError::Internal{"row index outside a matrix whose shape was already checked"});
  std::vector<GfElem> row;
  row.reserve(m.cols());
  for (std::uint64_t j = 0; j < m.cols(); ++j) row.push_back(m.entry_raw(i, j));
  auto v = GfMatrix::from_flat(m.field(), 1, m.cols(), row);
  if (!v) return std::unexpected(MatGroupError::from_field(v.error()));
  return std::move(*v);
}

std::expected<GfElem, MatGroupError> single_entry(const GfMatrix& m) {
  if (m.rows() == 0 || m.cols() == 0) return std::unexpected(MatGroupError::Internal{"a 1x1 matrix with no entry"});
  return m.entry_raw(0, 0);
}

// qn stays q^n while qi runs through q^i. For q = 2 and n = 2 the factors are 4 − 1 and 4 − 2,
// giving 6; for n = 0 the product is 1.
BigInt gl_order(const BigInt& q, std::uint64_t n) {
  BigInt result(1), qn, qi(1), term;
  mpz_pow_ui(qn.get(), q.get(), matutil_exponent(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    mpz_sub(term.get(), qn.get(), qi.get());
    mpz_mul(result.get(), result.get(), term.get());
    mpz_mul(qi.get(), qi.get(), q.get());
  }
  return result;
}

BigInt sl_order(const BigInt& q, std::uint64_t n) {
  // Without this case the empty product 1 would be divided by q − 1, which is not exact for q > 2.
  if (n == 0) return BigInt(1);
  BigInt result = gl_order(q, n), qm1;
  mpz_sub_ui(qm1.get(), q.get(), 1);
  // Exact division is allowed because the factor for i = n − 1 is q^(n−1)·(q − 1). For q = 3 and n
  // = 2 this is 48 / 2 = 24.
  mpz_divexact(result.get(), result.get(), qm1.get());
  return result;
}

// Here n is half the matrix size: q = 3 and n = 1 gives 3·(9 − 1) = 24, the order for 2 × 2
// matrices.
BigInt sp_order(const BigInt& q, std::uint64_t n) {
  BigInt result, term;
  // n * n would wrap from n = 2^32 on, so such n take the largest value, which the exponent clamp
  // then cuts down.
  const std::uint64_t nn = n > 0xffffffffu ? ~std::uint64_t{0} : n * n;
  mpz_pow_ui(result.get(), q.get(), matutil_exponent(nn));
  for (std::uint64_t i = 1; i <= n; ++i) {
    mpz_pow_ui(term.get(), q.get(), matutil_exponent(2 * i));
    mpz_sub_ui(term.get(), term.get(), 1);
    mpz_mul(result.get(), result.get(), term.get());
  }
  return result;
}

std::vector<std::uint64_t> distinct_prime_factors(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  // An overflowing square saturates, so the loop ends for a large prime n instead of going on with
  // a wrapped square.
  auto square = [](std::uint64_t j) {
    std::uint64_t s;
    return __builtin_mul_overflow(j, j, &s) ? ~std::uint64_t{0} : s;
  };
  // Each divisor found is prime, since smaller primes are already divided out. For 360, removing 2
  // leaves 45, removing 3 leaves 5, and 4·4 > 5 ends the loop.
  for (std::uint64_t j = 2; square(j) <= n; ++j) {
    if (n % j != 0) continue;
    out.push_back(j);
    while (n % j == 0) n /= j;
  }
  // What remains above 1 has no divisor up to its square root, so it is the last and largest
  // prime.
  if (n > 1) out.push_back(n);
  return out;
}

std::expected<void, MatGroupError> check_group_field(const FiniteField& group, const FiniteField& other) {
  if (group.same_field(other)) return {};
  return std::unexpected(MatGroupError::WrongField{group.display(), other.display()});
}

}  // namespace talvoro
