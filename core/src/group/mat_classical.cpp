// Generators of the classical matrix groups over GF(q), acting on row vectors from the right:
//   SL(n, q): the transvections I + β·E_{r,c} (r ≠ c, β in the power basis of GF(q) over GF(p));
//   GL(n, q): those and diag(ω, 1, …, 1), ω a primitive element;
//   Sp(2n, q) for J = [[0, I], [−I, 0]]: the symplectic transvections v ↦ v + β·(v·J·wᵀ)·w, one
//     per projective point w and basis element β, i.e. I + β·Jwᵀw;
//   a Singer cycle: the companion matrix of a primitive polynomial of degree n over GF(p),
//     whose powers act transitively on the non-zero vectors.
#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include "group/group_budget.hpp"
#include "group/mat_group.hpp"

namespace talvoro {

namespace {

// Size check shared by the four constructors; `what` picks the rule and also names the
// construction in the refusal. For "Sp" the matrices have degree 2n, so n is held against half the
// limit and the reported degree is 2n.
std::expected<void, MatGroupError> classical_refusals(std::string_view what, std::uint64_t n) {
  if (n == 0)
    return std::unexpected(MatGroupError::NoConstruction{
        what, what == "Sp" ? "n must be at least 1, giving 2n x 2n matrices" : "n must be at least 1"});
  if (what == "Sp") {
    if (n > kMatGroupMaxDegree / 2) {
      // The reported degree saturates: for n = 2^63 the product 2 * n would wrap to 0, so 2^64 - 1
      // is reported instead.
      const std::uint64_t m = n > (~std::uint64_t{0}) / 2 ? ~std::uint64_t{0} : 2 * n;
      return std::unexpected(MatGroupError::DegreeAboveLimit{m, kMatGroupMaxDegree});
    }
  } else if (n > kMatGroupMaxDegree) {
    return std::unexpected(MatGroupError::DegreeAboveLimit{n, kMatGroupMaxDegree});
  }
  return {};
}

// The n × n matrix with the given entries, row-major.
std::expected<GfMatrix, MatGroupError> classical_matrix(const FiniteField& f, std::uint64_t rows, std::uint64_t cols,
                                                        const std::vector<GfElem>& entries) {
  // Rows and columns may differ: symplectic() also builds 1 x m row vectors through here. Errors
  // of the field layer go through from_field, so a parked budget stop is not lost.
  auto m = GfMatrix::from_flat(f, rows, cols, entries);
  if (!m) return std::unexpected(MatGroupError::from_field(m.error()));
  return std::move(*m);
}

// Positions left default-constructed are the zero element, so callers only overwrite the entries
// in which their generator differs from the identity.
std::vector<GfElem> classical_identity_entries(std::uint64_t n) {
  std::vector<GfElem> e(n * n);
  for (std::uint64_t i = 0; i < n; ++i) e[i * n + i] = GfElem{1};
  return e;
}

}  // namespace

// For r ≠ c, E_{r,c} squares to zero, so (I + β·E)(I + γ·E) = I + (β + γ)·E. A basis of GF(q) over
// GF(p) therefore reaches every multiple of E_{r,c} without listing all q values. The list has n(n
// - 1) matrices per basis element: n = 3 over GF(4) gives 6 * 2 = 12. With n = 1 it is empty and
// the group is trivial.
std::expected<MatGroup, MatGroupError> MatGroup::special_linear(const FiniteField& field, std::uint64_t n) {
  if (auto r = classical_refusals("SL", n); !r) return std::unexpected(r.error());
  std::vector<GfMatrix> gens;
  const std::vector<GfElem> basis = power_basis(field);
  for (std::uint64_t r = 0; r < n; ++r)
    for (std::uint64_t c = 0; c < n; ++c) {
      if (r == c) continue;
      for (const GfElem& beta : basis) {
        std::vector<GfElem> e = classical_identity_entries(n);
        e[r * n + c] = beta;
        auto m = classical_matrix(field, n, n, e);
        if (!m) return std::unexpected(m.error());
        gens.push_back(std::move(*m));
      }
    }
  return create(field, n, std::move(gens));
}

// Extends the SL generators by one matrix of determinant ω, whose powers run through all non-zero
// determinants.
std::expected<MatGroup, MatGroupError> MatGroup::general_linear(const FiniteField& field, std::uint64_t n) {
  if (auto r = classical_refusals("GL", n); !r) return std::unexpected(r.error());
  auto omega = primitive_element(field);
  if (!omega) return std::unexpected(omega.error());
  auto sl = special_linear(field, n);
  if (!sl) return std::unexpected(sl.error());
  std::vector<GfMatrix> gens = std::move(sl->generators_);
  std::vector<GfElem> e = classical_identity_entries(n);
  e[0] = *omega;
  auto d = classical_matrix(field, n, n, e);
  if (!d) return std::unexpected(d.error());
  // Over GF(2) the primitive element is 1 and the diagonal matrix is the identity, so it is left
  // out.
  if (!is_identity_matrix(*d)) gens.push_back(std::move(*d));
  return create(field, n, std::move(gens));
}

std::expected<MatGroup, MatGroupError> MatGroup::symplectic(const FiniteField& field, std::uint64_t n) {
  if (auto r = classical_refusals("Sp", n); !r) return std::unexpected(r.error());
  const std::uint64_t m = 2 * n;
  const std::uint64_t p = field.characteristic();
  std::vector<GfElem> je(m * m);
  for (std::uint64_t i = 0; i < n; ++i) {
    je[i * m + n + i] = GfElem{1};
    // p - 1 is -1 in GF(p); in characteristic 2 it equals 1 and both blocks of J are the same.
    je[(n + i) * m + i] = field.element_from_int(p - 1);
  }
  auto j = classical_matrix(field, m, m, je);
  if (!j) return std::unexpected(j.error());
  const std::vector<GfElem> basis = power_basis(field);
  auto elements = field_elements(field);
  if (!elements) return std::unexpected(elements.error());
  const std::uint64_t q = elements->size();
  // count becomes q^m, the number of coordinate tuples to walk; it must fit in 64 bits because idx
  // is decoded from a single word.
  std::uint64_t count = 1;
  for (std::uint64_t t = 0; t < m; ++t)
    if (__builtin_mul_overflow(count, q, &count))
      return std::unexpected(MatGroupError::NoConstruction{"Sp", "q^{2n} does not fit in a machine word"});
  auto id = GfMatrix::identity(field, m);
  if (!id) return std::unexpected(MatGroupError::from_field(id.error()));
  std::vector<GfMatrix> gens;
  absl::flat_hash_set<MatrixKey> seen;
  std::vector<GfElem> coords(m);
  // idx is read as m digits in base q, lowest digit first: with q = 3 and m = 2, idx 5 selects
  // elements 2 and 1. Starting at 1 leaves out the tuple that takes element 0 everywhere, which
  // relies on field_elements listing zero first.
  for (std::uint64_t idx = 1; idx < count; ++idx) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    std::uint64_t rest = idx;
    for (std::uint64_t t = 0; t < m; ++t) {
      coords[t] = (*elements)[rest % q];
      rest /= q;
    }
    auto v = classical_matrix(field, 1, m, coords);
    if (!v) return std::unexpected(v.error());
    auto w = projective_normal_form(*v);
    if (!w) return std::unexpected(w.error());
    // All q - 1 scalar multiples of a vector share one normal form, so only the first of them
    // contributes generators. For q = 3 and m = 2 the 8 non-zero vectors leave 4 points.
    if (!seen.insert(matrix_key(*w)).second) continue;
    // R = J·wᵀ·w.
    auto jw = GfMatrix::mul(*j, w->transpose());
    if (!jw) return std::unexpected(MatGroupError::from_field(jw.error()));
    auto rm = GfMatrix::mul(*jw, *w);
    if (!rm) return std::unexpected(MatGroupError::from_field(rm.error()));
    // R·R = 0 because w·J·wᵀ = 0, so multiplying two of these transvections adds their β; the
    // basis elements are enough for all of GF(q).
    for (const GfElem& beta : basis) {
      auto br = rm->scalar_mul(beta);
      if (!br) return std::unexpected(MatGroupError::from_field(br.error()));
      auto t = GfMatrix::add(*id, *br);
      if (!t) return std::unexpected(MatGroupError::from_field(t.error()));
      if (!is_identity_matrix(*t)) gens.push_back(std::move(*t));
    }
  }
  return create(field, m, std::move(gens));
}

// Tries monic polynomials of degree n in a fixed order and returns the group of the first whose
// companion matrix has order exactly p^n - 1. The same field and n thus give the same generator.
std::expected<MatGroup, MatGroupError> MatGroup::singer_cycle(const FiniteField& field, std::uint64_t n) {
  if (auto r = classical_refusals("Singer", n); !r) return std::unexpected(r.error());
  auto q = enumerable_field_order(field);
  if (!q) return std::unexpected(q.error());
  // In degree 1 the matrix (ω) already has order q - 1. Handling it before the prime-field test
  // lets extension fields through for n = 1.
  if (n == 1) {
    auto omega = primitive_element(field);
    if (!omega) return std::unexpected(omega.error());
    auto c = classical_matrix(field, 1, 1, {*omega});
    if (!c) return std::unexpected(c.error());
    std::vector<GfMatrix> gens;
    gens.push_back(std::move(*c));
    return create(field, 1, std::move(gens));
  }
  if (field.degree() > 1)
    return std::unexpected(MatGroupError::NoConstruction{
        "Singer",
        "a primitive polynomial of degree n is searched for over GF(p) only; over a proper extension GF(p^k) this "
        "needs irreducibility testing that the GF(q) layer does not expose"});
  BigInt big_q;
  mpz_ui_pow_ui(big_q.get(), *q, static_cast<unsigned long>(n));
  // The comparison is made on the big integer, before Q is narrowed to 64 bits. From here on the
  // field is prime, so *q is p itself.
  if (mpz_cmp_ui(big_q.get(), kMatGroupMaxOrbit) > 0)
    return std::unexpected(MatGroupError::FieldAboveCap{big_q.to_decimal(), kMatGroupMaxOrbit});
  const std::uint64_t Q = mpz_get_ui(big_q.get());
  const std::uint64_t p = *q;
  const std::uint64_t N = Q - 1;
  const std::vector<std::uint64_t> primes = distinct_prime_factors(N);
  std::vector<std::uint64_t> c(n + 1);
  // The base-p digits of t are the coefficients below the leading 1, constant term first.
  for (std::uint64_t t = 0; t < Q; ++t) {
    if (auto stop = group_checkpoint()) return std::unexpected(MatGroupError(std::move(*stop)));
    std::uint64_t rest = t;
    for (std::uint64_t i = 0; i < n; ++i) {
      c[i] = rest % p;
      rest /= p;
    }
    c[n] = 1;
    // A zero constant term means x divides the polynomial, and its companion matrix would be
    // singular.
    if (c[0] == 0) continue;
    if (!FiniteField::with_defining_polynomial(p, c)) continue;
    std::vector<GfElem> entries(n * n);
    // Row i sends the i-th unit vector to the next one and the last row holds the negated
    // coefficients, so v -> v*M is multiplication by x modulo the polynomial. The outer % p keeps
    // a zero coefficient at 0 instead of p.
    for (std::uint64_t i = 0; i + 1 < n; ++i) entries[i * n + i + 1] = GfElem{1};
    for (std::uint64_t j = 0; j < n; ++j) entries[(n - 1) * n + j] = field.element_from_int((p - c[j] % p) % p);
    auto companion = classical_matrix(field, n, n, entries);
    if (!companion) return std::unexpected(companion.error());
    auto full = matrix_power(*companion, N);
    if (!full) return std::unexpected(full.error());
    bool accepted = is_identity_matrix(*full);
    for (std::size_t i = 0; accepted && i < primes.size(); ++i) {
      auto part = matrix_power(*companion, N / primes[i]);
      if (!part) return std::unexpected(part.error());
      accepted = !is_identity_matrix(*part);
    }
    if (!accepted) continue;
    std::vector<GfMatrix> gens;
    gens.push_back(std::move(*companion));
    return create(field, n, std::move(gens));
  }
  return std::unexpected(MatGroupError::Internal{"no primitive polynomial of degree n over GF(p) was found, but one exists"});
}

}  // namespace talvoro
