/*
 * Computes the irreducible characters of a permutation group from its conjugacy classes, working
 * modulo a prime p and lifting the values to the cyclotomic field Q(ζ_e), e being the group's
 * exponent. CharacterTable::from_classes drives the work: it picks p and an e-th root of unity z
 * mod p, splits the space into common eigenvectors of the class multiplication matrices, scales
 * each to a character mod p and lifts it value by value. The sorted rows are handed out only after
 * verify() has confirmed degrees and both orthogonality relations in exact arithmetic. Failures
 * travel up as CharacterError, and the long loops poll the group budget so that a stop ends them
 * early.
 */
#include "group/character_table.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>
#include <fmt/format.h>

#include "ffield/gf_matrix.hpp"
#include "flint/flint_int.hpp"
#include "group/group_budget.hpp"
#include "group/mat_util.hpp"
#include "nfield/character_lift.hpp"
#include "nfield/number_field_flint.hpp"
#include "poly/fp_arith.hpp"

namespace talvoro {

namespace {

std::unexpected<CharacterError> chartab_internal(std::string detail) {
  return std::unexpected(CharacterError(CharacterError::Internal{std::move(detail)}));
}

// CheckFailed keeps only a view of the check's name, so callers pass a string literal; the detail
// text is owned.
std::unexpected<CharacterError> chartab_check(std::string_view check, std::string detail) {
  return std::unexpected(CharacterError(CharacterError::CheckFailed{check, std::move(detail)}));
}

// Goes through from_field so that a refused allocation parked on the thread surfaces as a budget
// stop.
std::unexpected<CharacterError> chartab_field(FiniteFieldError e) {
  return std::unexpected(CharacterError::from_field(std::move(e)));
}

std::unexpected<CharacterError> chartab_nf(NumberFieldError e) { return std::unexpected(CharacterError(std::move(e))); }

// The overloads take non-const references, so visiting the by-value parameter e lets them move the
// texts out. A failed check of the lift is reported under the name "eigenvalue multiplicity".
CharacterError chartab_from_lift(CharacterLiftError e) {
  struct Conv {
    CharacterError operator()(CharacterLiftInternal& x) const { return CharacterError::Internal{std::move(x.detail)}; }
    CharacterError operator()(CharacterLiftCheckFailed& x) const {
      return CharacterError::CheckFailed{"eigenvalue multiplicity", std::move(x.detail)};
    }
    CharacterError operator()(BudgetError& x) const { return std::move(x); }
  };
  return std::visit(Conv{}, e);
}

// A scratch element of a number field for the certificate's accumulations, which would otherwise
// make and drop a field element per term.
class ChartabScratch {
 public:
  // Starts at zero, which inner_product relies on when it adds into its accumulator. Only a
  // pointer to the field's context is kept, so the field must outlive the scratch element.
  explicit ChartabScratch(const NumberField& f) : nf_(nf_of(f)) {
    flint_thread_guard();
    nf_elem_init(v, nf_);
    nf_elem_zero(v, nf_);
  }
  // The element owns FLINT memory; a member-wise copy would have it cleared twice.
  ChartabScratch(const ChartabScratch&) = delete;
  ChartabScratch& operator=(const ChartabScratch&) = delete;
  ~ChartabScratch() { nf_elem_clear(v, nf_); }
  nf_elem_t v;

 private:
  nf_struct* nf_;
};

// Every value of the rows lies in `field` (the raw FLINT loops below rely on it).
bool chartab_one_field(const NumberField& field, const std::vector<NumberFieldElement>& row) {
  // Compares the addresses of the field records: a value passes only if it shares this very
  // record, not merely an equal field.
  return std::all_of(row.begin(), row.end(),
                     [&](const NumberFieldElement& v) { return &v.field().record() == &field.record(); });
}

// A rational as "n" or "n/d".
std::string chartab_rational_text(const BigRat& r) {
  if (r.is_integer()) return r.numerator().to_decimal();
  return r.numerator().to_decimal() + "/" + r.denominator().to_decimal();
}

// Characters (Unicode scalar values) in UTF-8 text: every byte that does not continue one.
std::size_t chartab_char_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. "ζ" is the two
  // bytes CE B6 and counts as 1.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The matrix of `entries` (row-major residues) over the prime field.
std::expected<GfMatrix, CharacterError> chartab_matrix(const FiniteField& f, std::uint64_t rows, std::uint64_t cols,
                                                       const std::vector<std::uint64_t>& entries) {
  auto m = GfMatrix::from_flat_integers(f, rows, cols, entries);
  if (!m) return chartab_field(std::move(m.error()));
  return std::move(*m);
}

std::expected<std::vector<std::uint64_t>, CharacterError> chartab_prime_entries(const GfMatrix& m) {
  auto v = m.to_prime_entries();
  if (!v) return chartab_internal("a matrix over a prime field did not render as u64 entries");
  return std::move(*v);
}

// The distinct roots in [0, p) of the polynomial with ascending coefficients `c`, ascending.
std::expected<std::vector<std::uint64_t>, CharacterError> chartab_linear_roots(const std::vector<std::uint64_t>& c,
                                                                              std::uint64_t p) {
  // Factors the polynomial over GF(p) and keeps the factors of degree 1, whose roots are the
  // eigenvalues lying in GF(p). Irreducible factors of higher degree are passed over;
  // split_class_algebra notices the dimensions they leave uncovered.
  nmod_poly_t poly;
  nmod_poly_init(poly, p);
  for (std::size_t i = 0; i < c.size(); ++i) nmod_poly_set_coeff_ui(poly, static_cast<slong>(i), c[i]);
  nmod_poly_factor_t fac;
  nmod_poly_factor_init(fac);
  std::vector<std::uint64_t> roots;
  bool zero_lead = false;
  // A constant has degree 0 and the zero polynomial -1; both skip the factoring and give no roots.
  if (nmod_poly_degree(poly) >= 1) {
    nmod_poly_factor(fac, poly);
    for (slong i = 0; i < fac->num; ++i) {
      const nmod_poly_struct* g = fac->p + i;
      if (nmod_poly_degree(g) != 1) continue;
      const std::uint64_t a = nmod_poly_get_coeff_ui(g, 1), b = nmod_poly_get_coeff_ui(g, 0);
      if (a % p == 0) {
        // The error is only noted here and returned after the two clears below, so the FLINT
        // objects are released on this path too.
        zero_lead = true;
        break;
      }
      // The root of a·x + b is -b/a, with 1/a = a^(p-2) by Fermat, so p must be prime. For 3x + 2
      // mod 7 the inverse of 3 is 5 and -2 is 5, giving 25 = 4; indeed 3·4 + 2 = 14 = 0.
      const std::uint64_t ainv = fp_pow(a, p - 2, p);
      roots.push_back(fp_mul((p - b % p) % p, ainv, p));
    }
  }
  nmod_poly_factor_clear(fac);
  nmod_poly_clear(poly);
  if (zero_lead) return chartab_internal(fmt::format("tried to invert 0 modulo {}", p));
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// V ∩ E for subspaces given by column bases B_V (n × a) and B_E (n × b): the nullspace N of
// [B_V | B_E]; its first a rows Y give W = B_V·Y.
std::expected<GfMatrix, CharacterError> chartab_intersect(const FiniteField& f, const GfMatrix& bv,
                                                          const GfMatrix& be) {
  // A null vector (y, z) means B_V·y = -B_E·z, so B_V·y lies in both subspaces. As the columns of
  // each basis are independent, independent null vectors give independent columns of W, and the
  // number of columns of W is the dimension of the intersection.
  const std::uint64_t n = bv.rows(), a = bv.cols(), b = be.cols();
  auto ev = chartab_prime_entries(bv);
  if (!ev) return std::unexpected(ev.error());
  auto ee = chartab_prime_entries(be);
  if (!ee) return std::unexpected(ee.error());
  std::vector<std::uint64_t> stacked(n * (a + b));
  for (std::uint64_t i = 0; i < n; ++i) {
    // The entries are row-major, so the two bases are interleaved row by row: a entries of B_V,
    // then b of B_E.
    std::copy_n(ev->begin() + static_cast<std::ptrdiff_t>(i * a), a, stacked.begin() + static_cast<std::ptrdiff_t>(i * (a + b)));
    std::copy_n(ee->begin() + static_cast<std::ptrdiff_t>(i * b), b,
                stacked.begin() + static_cast<std::ptrdiff_t>(i * (a + b) + a));
  }
  auto s = chartab_matrix(f, n, a + b, stacked);
  if (!s) return std::unexpected(s.error());
  auto null = s->nullspace();
  if (!null) return chartab_field(std::move(null.error()));
  const std::uint64_t c = null->cols();
  auto en = chartab_prime_entries(*null);
  if (!en) return std::unexpected(en.error());
  std::vector<std::uint64_t> y(a * c);
  // In row-major order the first a·c entries of the nullspace matrix are exactly its first a rows.
  // With c = 0 nothing is copied, and the caller drops the resulting space of no columns.
  std::copy_n(en->begin(), a * c, y.begin());
  auto ym = chartab_matrix(f, a, c, y);
  if (!ym) return std::unexpected(ym.error());
  auto w = GfMatrix::mul(bv, *ym);
  if (!w) return chartab_field(std::move(w.error()));
  return std::move(*w);
}

}  // namespace

// Uses a^(p-2), which is the inverse only for prime p. A multiple of p has no inverse and is
// reported as Internal.
std::expected<std::uint64_t, CharacterError> inverse_mod_p(std::uint64_t a, std::uint64_t p) {
  if (p == 0 || a % p == 0) return chartab_internal(fmt::format("tried to invert 0 modulo {}", p));
  return fp_pow(a % p, p - 2, p);
}

// Searches p = k·e + 1 upwards from the first k with k·e > |G|. The condition p = 1 mod e puts the
// e-th roots of unity into GF(p); p > |G| makes class sizes invertible and lets a squared degree
// be read back from its residue. For S_3, e = 6 and |G| = 6 give k = 2 and p = 13.
std::expected<std::uint64_t, CharacterError> choose_dixon_prime(std::uint64_t e, std::uint64_t order) {
  if (e == 0) return chartab_internal("exp G came out as 0");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Adding 1 to this quotient would wrap to 0; it can occur only for e = 1 and the largest 64-bit
  // order.
  if (order / e == kMax)
    return std::unexpected(CharacterError(CharacterError::PrimeSearchFailed{e, 0, std::to_string(order)}));
  const std::uint64_t k0 = order / e + 1;
  // At most 200000 values of k are tried, the end being clamped so that the sum cannot wrap.
  const std::uint64_t k_end = k0 > kMax - 200000 ? kMax : k0 + 200000;
  std::uint64_t last = 0;
  for (std::uint64_t k = k0; k < k_end; ++k) {
    if (k > (kMax - 1) / e) break;  // k·e + 1 must fit
    const std::uint64_t cand = k * e + 1;
    last = cand;
    if (n_is_prime(cand)) return cand;
    if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
  }
  return std::unexpected(CharacterError(CharacterError::PrimeSearchFailed{e, last, std::to_string(order)}));
}

// For a g prime to p, z = g^((p-1)/e) has an order dividing e, so g is advanced until that order
// is exactly e. With p = 13 and e = 6, g = 2 gives z = 4; 4^3 = 12 and 4^2 = 3 both differ from 1,
// so 4 is returned.
std::expected<std::uint64_t, CharacterError> root_of_unity_mod_p(std::uint64_t p, std::uint64_t e) {
  if (e == 0 || p == 0 || (p - 1) % e != 0)
    return chartab_internal(fmt::format("{} does not divide p - 1 = {}", e, p == 0 ? 0 : p - 1));
  // Answered here because the search below skips z = 1, the only element of order 1.
  if (e == 1) return 1;
  const std::uint64_t q = (p - 1) / e;
  const std::vector<std::uint64_t> primes = distinct_prime_factors(e);
  // p = 1 passes the divisibility test, since e divides 0, and is turned away here.
  if (p > 2 && p - 1 >= e) {
    for (std::uint64_t g = 2; g < p; ++g) {
      if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
      const std::uint64_t z = fp_pow(g, q, p);
      if (z <= 1) continue;
      // An order that properly divides e also divides e/r for some prime r of e, so testing these
      // exponents suffices.
      if (std::any_of(primes.begin(), primes.end(), [&](std::uint64_t r) { return fp_pow(z, e / r, p) == 1; }))
        continue;
      // z^e equals g^(p-1), which is 1 for prime p; the test can fail only if p is not prime.
      if (fp_pow(z, e, p) != 1)
        return chartab_internal(fmt::format("{} has order not dividing {} in GF({})", z, e, p));
      return z;
    }
  }
  return chartab_internal(fmt::format("GF({}) has no element of order {} despite {} | p - 1", p, e, e));
}

// Begins with the whole space GF(p)^n and cuts every part by the eigenspaces of one class matrix
// after another, until n lines remain. Each line is returned as one vector of length n, its scale
// left arbitrary; from_classes normalises it.
std::expected<std::vector<std::vector<std::uint64_t>>, CharacterError> split_class_algebra(
    std::uint64_t p, std::uint64_t n,
    const std::function<std::expected<ClassMatrix, CharacterError>(std::uint64_t)>& matrix_at) {
  auto field = FiniteField::create(p, 1);
  if (!field) return chartab_field(std::move(field.error()));
  auto whole = GfMatrix::identity(*field, n);
  if (!whole) return chartab_field(std::move(whole.error()));
  std::vector<GfMatrix> spaces;
  spaces.push_back(std::move(*whole));
  // Stops as soon as there are n parts, so the remaining matrices, each costing a call of
  // matrix_at, are not requested.
  for (std::uint64_t k = 0; k < n && spaces.size() < n; ++k) {
    if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
    auto mk = matrix_at(k);
    if (!mk) return std::unexpected(mk.error());
    if (mk->size() != n) return chartab_internal(fmt::format("a class multiplication matrix has {} rows, not {}", mk->size(), n));
    std::vector<std::uint64_t> flat;
    flat.reserve(n * n);
    for (const auto& row : *mk) {
      if (row.size() != n)
        return chartab_internal(fmt::format("a class multiplication matrix row has {} entries, not {}", row.size(), n));
      for (std::uint64_t x : row) flat.push_back(x % p);
    }
    auto a = chartab_matrix(*field, n, n, flat);
    if (!a) return std::unexpected(a.error());
    auto cp = a->charpoly();
    if (!cp) return chartab_field(std::move(cp.error()));
    std::vector<std::uint64_t> coeffs;
    for (const GfElem& c : *cp) {
      // An element of GF(p) has at most one coefficient, and an empty coefficient list stands for
      // 0.
      if (c.size() > 1) return chartab_internal("a charpoly coefficient over a prime field was not a scalar");
      coeffs.push_back(c.empty() ? 0 : c[0] % p);
    }
    auto lambdas = chartab_linear_roots(coeffs, p);
    if (!lambdas) return std::unexpected(lambdas.error());

    std::vector<GfMatrix> eigenspaces;
    for (std::uint64_t lambda : *lambdas) {
      if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
      // Each eigenvalue is subtracted from a fresh copy, because flat is needed unshifted for the
      // next one. The nullspace of M - λI is then the eigenspace.
      std::vector<std::uint64_t> shifted = flat;
      for (std::uint64_t i = 0; i < n; ++i) shifted[i * n + i] = (shifted[i * n + i] + p - lambda) % p;
      auto s = chartab_matrix(*field, n, n, shifted);
      if (!s) return std::unexpected(s.error());
      auto e = s->nullspace();
      if (!e) return chartab_field(std::move(e.error()));
      if (e->cols() >= 1) eigenspaces.push_back(std::move(*e));
    }

    std::vector<GfMatrix> next;
    for (GfMatrix& v : spaces) {
      // A line cannot be divided further, so it is carried over without intersecting it.
      if (v.cols() == 1) {
        next.push_back(std::move(v));
        continue;
      }
      std::uint64_t covered = 0;
      for (const GfMatrix& e : eigenspaces) {
        if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
        auto w = chartab_intersect(*field, v, e);
        if (!w) return std::unexpected(w.error());
        if (w->cols() == 0) continue;
        covered += w->cols();
        next.push_back(std::move(*w));
      }
      // The pieces must fill the subspace. If one of dimension 3 meets the eigenspaces in
      // dimensions 1 and 1, only 2 are covered, which means the matrix is not diagonalisable over
      // GF(p) on it; going on would silently lose characters.
      if (covered != v.cols())
        return chartab_internal(fmt::format(
            "the eigenspaces of a class multiplication matrix cover {} of {} dimensions of an invariant subspace",
            covered, v.cols()));
    }
    spaces = std::move(next);
  }
  // The matrices may run out before all parts are lines. Then some characters were not separated,
  // and the number of parts found is reported against n.
  const bool lines = spaces.size() == n &&
                     std::all_of(spaces.begin(), spaces.end(), [](const GfMatrix& s) { return s.cols() == 1; });
  if (!lines) return std::unexpected(CharacterError(CharacterError::EigenspaceMismatch{spaces.size(), n}));
  std::vector<std::vector<std::uint64_t>> out;
  for (const GfMatrix& s : spaces) {
    // The basis is an n × 1 matrix, so its row-major entries are the vector itself.
    auto v = chartab_prime_entries(s);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

std::expected<CharacterTable, CharacterError> CharacterTable::create(const PermutationGroup& group,
                                                                     std::uint64_t cap) {
  auto classes = ConjugacyClasses::of_with_cap(group, cap);
  if (!classes) return std::unexpected(std::move(classes.error()));
  return from_classes(std::move(*classes));
}

// Only stores its arguments and checks nothing; from_classes must call verify() before the table
// is handed out.
CharacterTable CharacterTable::assemble(ConjugacyClasses classes, std::vector<std::vector<NumberFieldElement>> rows,
                                        std::vector<std::uint64_t> degrees, NumberField field,
                                        std::uint64_t exponent, std::uint64_t working_prime) {
  CharacterTable t(std::move(classes), std::move(field));
  t.rows_ = std::move(rows);
  t.degrees_ = std::move(degrees);
  t.exponent_ = exponent;
  t.working_prime_ = working_prime;
  return t;
}

// Takes the classes by value because the finished table keeps them. Everything up to the final
// assembly reads them in place.
std::expected<CharacterTable, CharacterError> CharacterTable::from_classes(ConjugacyClasses classes) {
  const std::uint64_t e = classes.exponent();
  // 1. The value field's degree φ(e) is bounded before any work.
  std::uint64_t phi = e;
  if (e != 0) {
    // Dividing before multiplying keeps each step exact and no larger than e: for e = 12 the value
    // goes 12, then 6 for the prime 2, then 4 for the prime 3.
    for (std::uint64_t q : distinct_prime_factors(e)) phi = phi / q * (q - 1);
    if (phi > kCharacterMaxExponentFieldDegree)
      return std::unexpected(
          CharacterError(CharacterError::ExponentFieldTooLarge{e, phi, kCharacterMaxExponentFieldDegree}));
  }
  // 2. Q(ζ_e) and its generator.
  auto field = NumberField::cyclotomic(e);
  if (!field) return chartab_nf(std::move(field.error()));
  const NumberFieldElement zeta = field->generator();
  // 3-5. |G| as a word, the working prime, ζ's image mod p.
  if (classes.group_order().bit_length() > 64)
    return chartab_internal(fmt::format("|G| = {} does not fit a 64-bit word", classes.group_order().to_decimal()));
  // mpz_get_ui returns only the low word, which is why the bit length is tested first.
  const std::uint64_t order = mpz_get_ui(classes.group_order().get());
  auto prime = choose_dixon_prime(e, order);
  if (!prime) return std::unexpected(prime.error());
  const std::uint64_t p = *prime;
  // Fixes which root z stands for ζ mod p. The same z goes into every lift, so all rows are lifted
  // under one reduction map.
  auto root = root_of_unity_mod_p(p, e);
  if (!root) return std::unexpected(root.error());
  const std::uint64_t z = *root;

  // 6-7. The common eigenvectors of the class matrices.
  const std::uint64_t n = classes.count();
  std::vector<std::vector<std::uint64_t>> vectors;
  if (n == 1) {
    // The trivial group needs no splitting; the vector (1) passes through the steps below and
    // gives degree 1 and value 1.
    vectors.push_back({1});
  } else {
    // The lambda borrows classes and is called only during the split, so classes must not be moved
    // before this returns.
    auto split = split_class_algebra(p, n, [&classes](std::uint64_t k) { return classes.multiplication_matrix(k); });
    if (!split) return std::unexpected(split.error());
    vectors = std::move(*split);
  }

  // 8. Per class: |C_j|⁻¹ mod p, the inverse class, the classes of the powers of g_j.
  std::vector<std::uint64_t> size_inv(n);
  std::vector<std::uint64_t> inverse(n);
  std::vector<std::vector<std::uint32_t>> power_map(n);
  for (std::uint64_t j = 0; j < n; ++j) {
    const ConjugacyClass& cls = classes.classes()[j];
    // p exceeds |G| and so every class size, hence the residue is not 0 and the inverse exists.
    auto inv = inverse_mod_p(cls.size % p, p);
    if (!inv) return std::unexpected(inv.error());
    size_inv[j] = *inv;
    auto ic = classes.inverse_class(j);
    if (!ic) return std::unexpected(ic.error());
    inverse[j] = *ic;
    // Starts at the identity, so power_map[j][t] is the class of g_j^t for t from 0 to the element
    // order minus 1.
    Permutation power = cls.representative.pow(0);
    for (std::uint64_t t = 0; t < cls.element_order; ++t) {
      if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
      auto c = classes.class_of(power);
      if (!c) return std::unexpected(c.error());
      power_map[j].push_back(static_cast<std::uint32_t>(*c));
      power = power.then(cls.representative);
    }
  }

  // 9. One character per eigenvector.
  struct Found {
    std::uint64_t degree;
    std::vector<NumberFieldElement> values;
    bool trivial;
    std::vector<std::vector<BigRat>> key;
    std::size_t index;
  };
  std::vector<Found> found;
  for (const std::vector<std::uint64_t>& v : vectors) {
    if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
    if (v.size() != n) return chartab_internal(fmt::format("an eigenvector has length {}, not {}", v.size(), n));
    // An eigenvector is fixed only up to a factor. Dividing by the entry of class 0, the identity,
    // makes w[j] the residue of |C_j|·χ(g_j)/χ(1).
    auto v0inv = inverse_mod_p(v[0], p);
    if (!v0inv) return std::unexpected(v0inv.error());
    std::vector<std::uint64_t> w(n);
    for (std::uint64_t j = 0; j < n; ++j) w[j] = fp_mul(v[j], *v0inv, p);
    std::uint64_t s = 0;
    for (std::uint64_t j = 0; j < n; ++j)
      s = (s + fp_mul(fp_mul(w[j], w[inverse[j]], p), size_inv[j], p)) % p;
    auto sinv = inverse_mod_p(s, p);
    if (!sinv) return std::unexpected(sinv.error());
    // The sum s equals |G|/χ(1)^2, so |G|/s is the squared degree. For the degree 2 character of
    // S_3 with p = 13, w = (1, 0, 12) on classes of sizes 1, 3 and 2 gives s = 8, whose inverse is
    // 5, and 6·5 = 30 = 4, so d = 2.
    const std::uint64_t q = fp_mul(order % p, *sinv, p);
    const std::uint64_t d = isqrt_u64(q);
    // The squared degree of a character is at most |G| < p, so its residue is the integer itself
    // and must be a perfect square.
    if (d == 0 || d * d != q || order % d != 0)
      return chartab_check("degree", fmt::format("chi(1)^2 lifted to {}, which is not the square of a divisor of |G| = {}",
                                                 q, order));
    std::vector<std::uint64_t> chibar(n);
    // Undoes the scaling of w to get the character's values mod p; the S_3 example gives (2, 0,
    // 12), that is 2, 0, -1.
    for (std::uint64_t j = 0; j < n; ++j) chibar[j] = fp_mul(fp_mul(d, w[j], p), size_inv[j], p);
    Found row{d, {}, true, {}, found.size()};
    for (std::uint64_t j = 0; j < n; ++j) {
      // The lift of χ(g_j) receives the values on all classes together with the classes of the
      // powers of g_j, since it needs χ along those powers.
      auto value = lift_character_value(*field, zeta, p, z, e, ModularCharacterData{d, chibar, power_map[j]});
      if (!value) return std::unexpected(chartab_from_lift(std::move(value.error())));
      row.trivial = row.trivial && value->is_one();
      // The coordinates are taken before the value is moved into the row, and padded to φ(e)
      // entries so that keys of different rows line up in the sort.
      row.key.push_back(padded_coordinates(*value, phi));
      row.values.push_back(std::move(*value));
    }
    found.push_back(std::move(row));
  }

  // 11. Trivial row first, then by degree, then by the values' coefficients, then discovery.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // The discovery index settles remaining ties, so the order is total and the same input gives
    // the same row numbers.
    if (a.trivial != b.trivial) return a.trivial;
    if (a.degree != b.degree) return a.degree < b.degree;
    for (std::size_t j = 0; j < a.key.size(); ++j)
      for (std::size_t c = 0; c < a.key[j].size() && c < b.key[j].size(); ++c)
        if (int r = compare(a.key[j][c], b.key[j][c]); r != 0) return r < 0;
    return a.index < b.index;
  });

  // 12. Assemble and certify.
  std::vector<std::vector<NumberFieldElement>> rows;
  std::vector<std::uint64_t> degrees;
  for (Found& f : found) {
    degrees.push_back(f.degree);
    rows.push_back(std::move(f.values));
  }
  CharacterTable table = assemble(std::move(classes), std::move(rows), std::move(degrees), std::move(*field), e, p);
  // A table that fails its certificate is dropped and only the error leaves this function.
  if (auto ok = table.verify(); !ok) return std::unexpected(std::move(ok.error()));
  return table;
}

// The pointer refers into the table and must not be used after the table is gone.
std::expected<const std::vector<NumberFieldElement>*, CharacterError> CharacterTable::character(
    std::uint64_t i) const {
  if (i >= rows_.size()) return std::unexpected(CharacterError(CharacterError::IndexOutOfRange{i, rows_.size()}));
  return &rows_[i];
}

std::expected<const NumberFieldElement*, CharacterError> CharacterTable::value(std::uint64_t i, std::uint64_t c) const {
  auto row = character(i);
  if (!row) return std::unexpected(row.error());
  if (c >= (*row)->size())
    return std::unexpected(CharacterError(CharacterError::IndexOutOfRange{c, (*row)->size()}));
  return &(**row)[c];
}

// Forms (1/|G|)·Σ |C_c|·χ_i(g_c)·χ_j(g_c⁻¹). Reading χ_j at the inverse class replaces complex
// conjugation. In S_3 the sign and the degree 2 character give 1·1·2 + 3·(-1)·0 + 2·1·(-1) = 0.
std::expected<BigRat, CharacterError> CharacterTable::inner_product(std::uint64_t i, std::uint64_t j) const {
  if (i >= rows_.size()) return std::unexpected(CharacterError(CharacterError::IndexOutOfRange{i, rows_.size()}));
  if (j >= rows_.size()) return std::unexpected(CharacterError(CharacterError::IndexOutOfRange{j, rows_.size()}));
  // The FLINT calls below interpret all operands in the one context nf and do not check where they
  // came from.
  if (!chartab_one_field(field_, rows_[i]) || !chartab_one_field(field_, rows_[j]))
    return chartab_internal("a table value does not lie in the table's field");
  nf_struct* nf = nf_of(field_);
  ChartabScratch acc(field_), term(field_);
  for (std::uint64_t c = 0; c < classes_.count(); ++c) {
    if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
    auto cstar = classes_.inverse_class(c);
    if (!cstar) return std::unexpected(cstar.error());
    auto a = value(i, c);
    if (!a) return std::unexpected(a.error());
    auto b = value(j, *cstar);
    if (!b) return std::unexpected(b.error());
    // Class sizes are at most the class cap, far inside a signed word.
    nf_elem_mul(term.v, (*a)->box().v, (*b)->box().v, nf);
    nf_elem_scalar_mul_si(term.v, term.v, static_cast<slong>(classes_.classes()[c].size), nf);
    nf_elem_add(acc.v, acc.v, term.v, nf);
  }
  const FlintInt order = integer_to_fmpz(classes_.group_order());
  NumberFieldElement result = NumberFieldElement::new_uninit(field_);
  // The division by |G| is done once on the whole sum rather than for each term.
  nf_elem_scalar_div_fmpz(result.box().v, acc.v, order.get(), nf);
  std::vector<BigRat> coords = result.coordinates();
  // The result is rational exactly when the coordinates of ζ and its higher powers vanish;
  // otherwise the constant coordinate alone would hide the error.
  for (std::size_t k = 1; k < coords.size(); ++k)
    if (coords[k].sign() != 0)
      return chartab_check("row orthogonality",
                           fmt::format("<chi_{}, chi_{}> came out as {}, which is not a rational number", i, j,
                                       result.display()));
  return coords.empty() ? BigRat() : coords[0];
}

// Runs the cheap tests of count and degrees first and the two orthogonality relations last. The
// first failure is returned, and nothing in the table is changed.
std::expected<void, CharacterError> CharacterTable::verify() const {
  const std::uint64_t r = rows_.size(), n = classes_.count();
  const BigInt& order = classes_.group_order();
  if (r != n)
    return chartab_check("character count", fmt::format("{} irreducible characters for {} conjugacy classes", r, n));
  for (const auto& row : rows_)
    if (!chartab_one_field(field_, row)) return chartab_internal("a table value does not lie in the table's field");
  BigInt sum;
  for (std::uint64_t i = 0; i < r; ++i) {
    // A row without a recorded degree counts as 0 and fails the next test.
    const std::uint64_t d = i < degrees_.size() ? degrees_[i] : 0;
    const BigInt dz = BigInt::from_u64(d);
    if (d == 0 || mpz_divisible_p(order.get(), dz.get()) == 0)
      return chartab_check("degree", fmt::format("chi_{}(1) = {} does not divide |G| = {}", i, d, order.to_decimal()));
    // Class 0 is the identity, so this column must repeat the recorded degrees.
    auto v = value(i, 0);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->eq(NumberFieldElement::from_rational(field_, BigRat(dz))))
      return chartab_check("degree",
                           fmt::format("chi_{}(1) is recorded as {} but the table holds {}", i, d, (*v)->display()));
    // The squares must add up to |G|; for S_3, 1 + 1 + 4 = 6.
    mpz_addmul(sum.get(), dz.get(), dz.get());
  }
  if (!(sum == order))
    return chartab_check("degree sum", fmt::format("the squared degrees sum to {}, not to |G| = {}", sum.to_decimal(),
                                                   order.to_decimal()));
  for (std::uint64_t i = 0; i < r; ++i)
    for (std::uint64_t j = 0; j < r; ++j) {
      auto ip = inner_product(i, j);
      if (!ip) return std::unexpected(ip.error());
      // A character has product 1 with itself and 0 with another; both orders of each pair are
      // tested.
      const bool ok = i == j ? ip->is_one() : ip->sign() == 0;
      if (!ok)
        return chartab_check("row orthogonality", fmt::format("<chi_{}, chi_{}> = {}, expected {}", i, j,
                                                              chartab_rational_text(*ip), i == j ? 1 : 0));
    }
  nf_struct* nf = nf_of(field_);
  ChartabScratch sum_c(field_), prod(field_);
  for (std::uint64_t c1 = 0; c1 < n; ++c1)
    for (std::uint64_t c2 = 0; c2 < n; ++c2) {
      auto c2star = classes_.inverse_class(c2);
      if (!c2star) return std::unexpected(c2star.error());
      // The accumulator is shared by all pairs of classes and would otherwise keep the previous
      // sum.
      nf_elem_zero(sum_c.v, nf);
      for (std::uint64_t i = 0; i < r; ++i) {
        auto a = value(i, c1);
        // If the first lookup failed, b takes over its error, so the one test below covers both.
        auto b = a ? value(i, *c2star) : a;
        if (!b) return std::unexpected(b.error());
        nf_elem_mul(prod.v, (*a)->box().v, (*b)->box().v, nf);
        nf_elem_add(sum_c.v, sum_c.v, prod.v, nf);
      }
      if (auto stop = group_checkpoint()) return std::unexpected(CharacterError(std::move(*stop)));
      // The sum over the characters is the centraliser order for equal classes and 0 otherwise.
      // For the transpositions of S_3 it is 1 + 1 + 0 = 2, matching 6/3.
      const BigInt expected = c1 == c2 ? classes_.classes()[c1].centraliser_order : BigInt();
      if (!nf_elem_equal_fmpz(sum_c.v, integer_to_fmpz(expected).get(), nf)) {
        NumberFieldElement s = NumberFieldElement::new_uninit(field_);
        nf_elem_set(s.box().v, sum_c.v, nf);
        return chartab_check("column orthogonality",
                             fmt::format("sum_i chi_i(g_{}) conj(chi_i(g_{})) = {}, expected {}", c1, c2, s.display(),
                                         expected.to_decimal()));
      }
    }
  return {};
}

// Builds all cells as text first, since a column's width is known only after its last row, then
// prints them padded. A column head is element order ^ class size, so the transpositions of S_3
// appear as "2^3".
std::string CharacterTable::render() const {
  std::vector<std::vector<std::string>> grid;
  std::vector<std::string> header{fmt::format("Q(zeta_{})", exponent_)};
  for (const ConjugacyClass& c : classes_.classes()) header.push_back(fmt::format("{}^{}", c.element_order, c.size));
  grid.push_back(std::move(header));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::vector<std::string> line{fmt::format("chi_{}", i)};
    for (const NumberFieldElement& v : rows_[i]) line.push_back(v.display());
    grid.push_back(std::move(line));
  }
  std::vector<std::size_t> width;
  for (const auto& line : grid)
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (width.size() <= k) width.push_back(0);
      width[k] = std::max(width[k], chartab_char_count(line[k]));
    }
  std::string out;
  for (const auto& line : grid) {
    std::string text;
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (k > 0) text += "  ";
      text += line[k];
      // Pads by characters, not bytes, so cells with multi-byte signs still align. The width is
      // the column's maximum, so the difference is not negative.
      text.append(width[k] - chartab_char_count(line[k]), ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace talvoro
