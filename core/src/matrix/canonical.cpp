// The minimal polynomial, the Jordan form and the rational canonical form.
#include <algorithm>
#include <utility>

#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "matrix/detail.hpp"
#include "matrix/smith_qx.hpp"
#include "matrix/stop.hpp"
#include "matrix/zero_test.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

using namespace matrix_detail;

namespace {

ExprId canon_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

// p(M) for an integer polynomial p, built as Σ c_i·M^i (entries interned, not simplified).
Matrix poly_of_matrix(const UniPoly& p, const Matrix& m, const ExprPool& pool) {
  // The loop keeps P equal to M^i while acc holds the sum of the terms before i, so each power
  // costs one product with M. Entries stay raw expressions, which is why annihilates() simplifies
  // them before testing.
  const std::size_t n = m.rows;
  Matrix acc = Matrix::zeros(n, n, pool);
  Matrix P = Matrix::identity(n, pool);
  const std::int64_t deg = p.degree();
  for (std::int64_t i = 0; i <= deg; ++i) {
    checkpoint();
    const BigInt c = p.poly.coefficient(static_cast<std::uint64_t>(i));
    // A zero coefficient adds nothing to acc, but P must still move on to the next power below.
    if (!c.is_zero()) {
      const ExprId ce = integer_to_expr(pool, c);
      for (std::size_t k = 0; k < acc.entries.size(); ++k)
        acc.entries[k] = add(pool, {acc.entries[k], mul(pool, {ce, P.entries[k]})});
    }
    // No power beyond the degree is computed. The product is dereferenced unchecked, which holds
    // only for square M, where P and M have the same order.
    if (i < deg) P = *Matrix::mul(P, m, pool);
  }
  return acc;
}

// Whether p(M) vanishes: Zero in every entry; an undecided entry is reported.
std::expected<bool, LinearAlgebraError> annihilates(const UniPoly& p, const Matrix& m, const ExprPool& pool) {
  const Matrix v = poly_of_matrix(p, m, pool);
  // One entry proved nonzero settles the question. An undecided entry is never taken as zero or
  // nonzero: its note is recorded and the caller gets an error.
  for (ExprId e : v.entries) {
    const ExprId s = S(pool, e);
    const ZeroTest z = Z(pool, s);
    if (z == ZeroTest::NonZero) return false;
    if (z == ZeroTest::Unknown) {
      record_zero_test_note(pool, s, false);
      return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
    }
  }
  return true;
}

// The product takes its variable from a and ignores that of b, so both factors must be polynomials
// in the same variable.
UniPoly umul(const UniPoly& a, const UniPoly& b) {
  UniPoly r{FlintPoly(), a.var};
  fmpz_poly_mul(r.poly.get(), a.poly.get(), b.poly.get());
  return r;
}

// Plain repeated multiplication from the constant 1. With e = 0 it returns 1, which
// minimal_polynomial uses to try leaving a factor out altogether.
UniPoly upow(const UniPoly& f, std::uint32_t e) {
  UniPoly r{FlintPoly::from_i64s(std::vector<std::int64_t>{1}), f.var};
  for (std::uint32_t i = 0; i < e; ++i) r = umul(r, f);
  return r;
}

}  // namespace

// Terms are built from the constant upwards and zero coefficients are skipped: x² − 4 gives the
// terms −4 and 1·x², each simplified before the sum is. No terms at all give the integer 0, and a
// single term is returned without a surrounding sum.
ExprId matrix_detail::poly_to_expr(const UniPoly& p, ExprId x, const ExprPool& pool) {
  IdList terms;
  for (std::int64_t i = 0; i <= p.degree(); ++i) {
    const BigInt c = p.poly.coefficient(static_cast<std::uint64_t>(i));
    if (c.is_zero()) continue;
    const ExprId ce = integer_to_expr(pool, c);
    if (i == 0) terms.push_back(ce);
    else if (i == 1) terms.push_back(S(pool, mul(pool, {ce, x})));
    else terms.push_back(S(pool, mul(pool, {ce, pow(pool, x, canon_int(pool, i))})));
  }
  if (terms.empty()) return canon_int(pool, 0);
  if (terms.size() == 1) return S(pool, terms[0]);
  return S(pool, add(pool, std::move(terms)));
}

// ---------------------------------------------------------------- minimal polynomial

std::expected<std::pair<ExprId, ExprId>, LinearAlgebraError> minimal_polynomial(const Matrix& m,
                                                                                 const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(LinearAlgebraError::Kind::NotSquare);
  // The body runs inside stop_guard because checkpoint() and the _impl functions may unwind with
  // Stopped, which must not leave a public operation.
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::pair<ExprId, ExprId>, LinearAlgebraError> {
    auto cp = characteristic_polynomial_impl(m, pool);
    if (!cp) return std::unexpected(cp.error().to_linear_algebra());
    const auto [chi, lambda] = *cp;
    if (m.rows > 0)
      if (std::optional<std::vector<std::vector<BigRat>>> grid = rational_grid(m, pool)) {
        // FLINT's monic minimal polynomial, cleared to the primitive integer polynomial with a
        // positive leading coefficient (the product of the primitive factors below).
        const std::vector<BigRat> mp = rational_minpoly(*grid);
        // l becomes the least common multiple of the denominators, and each coefficient turns into
        // (l / den) · num. For x² − 5/6·x + 1/6, l is 6 and the integers are 1, −5, 6, which is
        // 6x² − 5x + 1.
        BigInt l(1);
        for (const BigRat& c : mp) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
        std::vector<BigInt> ints;
        BigInt g;
        for (const BigRat& c : mp) {
          BigInt v;
          mpz_divexact(v.get(), l.get(), mpq_denref(c.get()));
          mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
          mpz_gcd(g.get(), g.get(), v.get());
          ints.push_back(std::move(v));
        }
        // The leading coefficient 1 became l, which is positive, so g is not zero and the division
        // is exact. A gcd is never negative, so the leading sign stays positive.
        for (BigInt& v : ints) mpz_divexact(v.get(), v.get(), g.get());
        return std::make_pair(poly_to_expr(UniPoly{FlintPoly::from_integers(ints), lambda}, lambda, pool), lambda);
      }
    // This path serves matrices for which no rational grid was found: the characteristic
    // polynomial is factored over the integers and its exponents are lowered by testing.
    std::expected<UniPoly, ConversionError> u = unipoly::from_symbolic_cleared(pool, chi, lambda);
    if (!u) return std::unexpected(LinearAlgebraError::characteristic_polynomial(u.error()));
    auto f = FlintPoly::factor_with_content(*u);
    if (!f) return std::unexpected(LinearAlgebraError::factorization_failed(f.error()));
    // Without factors the loops below would yield the constant 1, so this case is reported as a
    // failure instead.
    if (f->factors.empty()) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    // The exponent of each factor found on its own: the smallest e ≤ m_f for which
    // f^e · Π_{g ≠ f} g^{m_g} annihilates M. The minimal polynomial divides the characteristic
    // polynomial, so its exponents are found one factor at a time instead of over all
    // Π (m_i + 1) products.
    const auto& fs = f->factors;
    std::vector<std::uint32_t> exps;
    // The start is the full multiplicities, whose product annihilates M by the Cayley–Hamilton
    // theorem.
    for (const auto& [g, k] : fs) exps.push_back(k);
    for (std::size_t i = 0; i < fs.size(); ++i) {
      UniPoly rest{FlintPoly::from_i64s(std::vector<std::int64_t>{1}), lambda};
      // Factors before i enter with their exponents already lowered, later ones with full
      // multiplicity. The product still annihilates M when f_i has its full exponent, and its
      // degree is smaller. With factors f³·g and minimal polynomial f²·g, the first round tries g,
      // f·g and f²·g and settles on 2; the second tries f² alone and keeps g.
      for (std::size_t j = 0; j < fs.size(); ++j)
        if (j != i) rest = umul(rest, upow(fs[j].first, exps[j]));
      // The full multiplicity is the default and is not tested, since it is known to work. The
      // loop tries only smaller exponents, in rising order, so the first success is the smallest.
      std::uint32_t chosen = fs[i].second;
      for (std::uint32_t e = 0; e < fs[i].second; ++e) {
        checkpoint();
        auto ok = annihilates(umul(rest, upow(fs[i].first, e)), m, pool);
        if (!ok) return std::unexpected(ok.error());
        if (*ok) {
          chosen = e;
          break;
        }
      }
      exps[i] = chosen;
    }
    UniPoly p{FlintPoly::from_i64s(std::vector<std::int64_t>{1}), lambda};
    for (std::size_t i = 0; i < fs.size(); ++i) p = umul(p, upow(fs[i].first, exps[i]));
    return std::make_pair(poly_to_expr(p, lambda, pool), lambda);
  });
}

// ---------------------------------------------------------------- Jordan form

Matrix block_diagonal(const std::vector<Matrix>& blocks, const ExprPool& pool) {
  std::size_t n = 0;
  for (const Matrix& b : blocks) n += b.rows;
  Matrix out = Matrix::zeros(n, n, pool);
  // g is the row and column offset of the current block, so every block must be square. Blocks of
  // order 2 and 1 put the entry of the second at (2, 2).
  std::size_t g = 0;
  for (const Matrix& b : blocks) {
    for (std::size_t i = 0; i < b.rows; ++i)
      for (std::size_t j = 0; j < b.cols; ++j) out.entries[(g + i) * n + g + j] = b.at(i, j);
    g += b.rows;
  }
  return out;
}

namespace {

// Returns the plain product of s copies, with s = 0 giving the identity. The entries are not
// simplified here; jordan_form does that on the result.
Matrix power_of(const Matrix& nmat, std::size_t s, const ExprPool& pool) {
  Matrix x = Matrix::identity(nmat.rows, pool);
  for (std::size_t k = 0; k < s; ++k) {
    checkpoint();
    x = *Matrix::mul(x, nmat, pool);
  }
  return x;
}

Matrix simplify_all(Matrix m, const ExprPool& pool) {
  for (ExprId& e : m.entries) e = S(pool, e);
  return m;
}

}  // namespace

std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> jordan_form(const Matrix& m, const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(LinearAlgebraError::Kind::NotSquare);
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> {
    const std::size_t n = m.rows;
    auto ev = eigenvals_impl(m, pool);
    if (!ev) return std::unexpected(ev.error().to_linear_algebra());
    std::vector<Matrix> chosen, blocks;
    for (const auto& [lambda, mult] : *ev) {
      // N is M shifted by this eigenvalue. The null spaces of its powers give the block sizes, and
      // their vectors give the chains.
      const Matrix N = shifted_matrix(m, lambda, pool);
      // d[k] is the dimension of the null space of N^k, starting with d[0] = 0 for the identity.
      std::vector<std::size_t> d{0};
      Matrix X = Matrix::identity(n, pool);
      for (std::uint64_t k = 1; k <= mult; ++k) {
        checkpoint();
        // Simplifying after every product keeps the entries of N^k small and gives the zero tests
        // of the null space a reduced form to decide.
        X = simplify_all(*Matrix::mul(X, N, pool), pool);
        auto basis = nullspace_basis_impl(X, pool, false);
        if (!basis) {
          record_zero_test_note(pool, basis.error(), false);
          return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
        }
        d.push_back(basis->size());
      }
      // r[k] = d[k] − d[k − 1] counts the blocks of size at least k, so r[k] − r[k + 1] counts
      // those of size exactly k. The extra slot r[mult + 1] stays 0 and is read at k = mult. With
      // d = 0, 2, 3, 3 the values r[1..3] are 2, 1, 0, giving one block of size 1 and one of size
      // 2.
      std::vector<std::int64_t> r(mult + 2, 0);
      for (std::uint64_t k = 1; k <= mult; ++k)
        r[k] = static_cast<std::int64_t>(d[k]) - static_cast<std::int64_t>(d[k - 1]);
      std::vector<std::size_t> sizes;
      for (std::uint64_t k = 1; k <= mult; ++k)
        for (std::int64_t c = 0; c < r[k] - r[k + 1]; ++c) sizes.push_back(k);
      // Sorting through reverse iterators puts the largest size first. A short chain picked
      // earlier could use up the eigenvector that a longer chain must end in.
      std::sort(sizes.rbegin(), sizes.rend());
      for (std::size_t s : sizes) {
        // A chain of length s starts from a vector that N^s sends to zero, so the candidates come
        // from this null space.
        const Matrix Xs = simplify_all(power_of(N, s, pool), pool);
        auto K = nullspace_basis_impl(Xs, pool, false);
        if (!K) {
          record_zero_test_note(pool, K.error(), false);
          return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
        }
        if (K->empty()) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
        std::optional<std::vector<Matrix>> accepted, fallback;
        for (auto it = K->rbegin(); it != K->rend() && !accepted; ++it) {
          checkpoint();
          std::vector<Matrix> chain{*it};
          for (std::size_t k = 1; k < s; ++k) chain.push_back(simplify_all(*Matrix::mul(N, chain.back(), pool), pool));
          // The chain was built as v, N·v, …, N^(s−1)·v. Reversed, it begins with the eigenvector,
          // and each later column is sent by N to the one before it, which matches the ones above
          // the diagonal in the block.
          std::reverse(chain.begin(), chain.end());
          // A head N^(s−1)·v proved zero means that v only generates a shorter chain, so the
          // candidate is skipped. An undecided entry counts as nonzero here; the proof at the end
          // still has to pass.
          bool head_zero = true;
          for (ExprId e : chain.front().entries)
            if (Z(pool, S(pool, e)) != ZeroTest::Zero) {
              head_zero = false;
              break;
            }
          if (head_zero) continue;
          // The first chain with a usable head is kept in case none is accepted as independent of
          // the columns chosen so far. The final rank check then decides.
          if (!fallback) fallback = chain;
          if (columns_independent(chosen, chain, pool)) accepted = chain;
        }
        // If every head was zero, only one vector is added. For s > 1 that leaves too few columns,
        // and the count check below reports NullspaceFailed.
        std::vector<Matrix> chain = accepted ? *accepted : (fallback ? *fallback : std::vector<Matrix>{K->back()});
        chosen.insert(chosen.end(), chain.begin(), chain.end());
        Matrix block = Matrix::zeros(s, s, pool);
        for (std::size_t i = 0; i < s; ++i) {
          block.entries[i * s + i] = lambda;
          if (i + 1 < s) block.entries[i * s + i + 1] = canon_int(pool, 1);
        }
        blocks.push_back(std::move(block));
      }
    }
    // P needs exactly n columns. Fewer arise when the chains found do not fill the whole space.
    if (chosen.size() != n) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    // A 0×0 matrix has no columns to assemble, so the empty matrix is used directly.
    std::optional<Matrix> P = n == 0 ? std::optional<Matrix>(Matrix{}) : Matrix::from_columns(chosen);
    if (!P) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    // The pair is returned only when it is proved: P of full rank (an undecided rank reports
    // its entry) and M·P = P·J entry by entry.
    auto red = rref_impl(*P, pool);
    if (!red) return std::unexpected(red.error());
    if (red->pivots.size() < n) return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    // The blocks were appended in the same order as their chains, so the columns of P line up with
    // the diagonal of J.
    Matrix J = block_diagonal(blocks, pool);
    if (!similarity_holds(m, *P, J, pool)) return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    return std::make_pair(std::move(*P), std::move(J));
  });
}

// ---------------------------------------------------------------- rational canonical form

namespace {

// Folds nested sums and products of numbers into one constant polynomial, so 1/2 + 2·3 becomes
// 13/2 without prior simplification. Any other node, a power or a symbol included, gives nullopt,
// which rational_canonical_form reports as NonRationalEntry.
std::optional<RatUniPoly> rational_constant_poly(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return RatUniPoly::constant(expr_rational(pool, e));
    case NodeKind::Add: {
      RatUniPoly s;
      for (ExprId c : pool.args(e)) {
        auto v = rational_constant_poly(pool, c);
        if (!v) return std::nullopt;
        s = RatUniPoly::add(s, *v);
      }
      return s;
    }
    case NodeKind::Mul: {
      RatUniPoly p = RatUniPoly::constant(BigRat::from_i64(1));
      for (ExprId c : pool.args(e)) {
        auto v = rational_constant_poly(pool, c);
        if (!v) return std::nullopt;
        p = RatUniPoly::mul(p, *v);
      }
      return p;
    }
    default: return std::nullopt;
  }
}

// Needs a trimmed f of degree k ≥ 1, coefficients constant term first. Ones go below the diagonal
// and −c_i / lc into the last column: x² − 3x + 2 gives the rows (0, −2) and (1, 3). Dividing by
// the leading coefficient means f need not be monic.
Matrix companion_block(const RatUniPoly& f, const ExprPool& pool) {
  const std::size_t k = f.size() - 1;
  Matrix b = Matrix::zeros(k, k, pool);
  const BigRat& lc = f.coeffs().back();
  for (std::size_t i = 1; i < k; ++i) b.entries[i * k + i - 1] = canon_int(pool, 1);
  for (std::size_t i = 0; i < k; ++i) {
    BigRat q;
    mpq_div(q.get(), f.coeffs()[i].get(), lc.get());
    b.entries[i * k + k - 1] = S(pool, mul(pool, {canon_int(pool, -1), rational_to_expr(pool, q)}));
  }
  return b;
}

// Drops a zero-test note left by a nested operation, so that this error is not returned together
// with a note about some entry.
LinearAlgebraError unsupported_own() {
  clear_zero_test_note();
  return LinearAlgebraError::Kind::UnsupportedField;
}

}  // namespace

std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> rational_canonical_form(const Matrix& m,
                                                                                      const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(LinearAlgebraError::Kind::NotSquare);
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> {
    const std::size_t n = m.rows;
    // These rows hold xI − M, whose Smith form over ℚ[x] carries the invariant factors of M on its
    // diagonal.
    std::vector<std::vector<RatUniPoly>> rows(n, std::vector<RatUniPoly>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        std::optional<RatUniPoly> c = rational_constant_poly(pool, m.at(i, j));
        if (!c) return std::unexpected(LinearAlgebraError::Kind::NonRationalEntry);
        RatUniPoly neg_c = RatUniPoly::scale(*c, BigRat::from_i64(-1));
        rows[i][j] = i == j ? RatUniPoly::add(RatUniPoly::x(), neg_c) : std::move(neg_c);
      }
    auto xm = RatPolyMatrix::from_rows(std::move(rows));
    if (!xm) return std::unexpected(unsupported_own());
    checkpoint();
    const RatPolyMatrix sm = smith_form_qx(*xm);
    checkpoint();
    std::vector<RatUniPoly> fs;
    for (std::size_t i = 0; i < std::min(sm.rows, sm.cols); ++i) {
      // Constant diagonal entries are units and contribute no block, so only factors of positive
      // degree are kept.
      RatUniPoly d = RatUniPoly::trim(sm.at(i, i));
      if (RatUniPoly::degree(d) >= 1) fs.push_back(std::move(d));
    }
    if (fs.empty()) return std::unexpected(unsupported_own());
    std::vector<Matrix> blocks;
    for (const RatUniPoly& f : fs) {
      // companion_block divides by this coefficient, so a zero must be caught first.
      if (f.coeffs().back().sign() == 0) return std::unexpected(unsupported_own());
      blocks.push_back(companion_block(f, pool));
    }
    const Matrix C = block_diagonal(blocks, pool);
    // f(M) by Horner's rule.
    auto matrix_polynomial = [&](const RatUniPoly& f) -> std::optional<Matrix> {
      // The loop runs from the leading coefficient down: for x² − 3x + 2 fm becomes I, then M −
      // 3I, then M² − 3M + 2I. A polynomial without coefficients gives the zero matrix.
      Matrix fm = Matrix::zeros(n, n, pool);
      for (auto it = f.coeffs().rbegin(); it != f.coeffs().rend(); ++it) {
        checkpoint();
        auto prod = Matrix::mul(fm, m, pool);
        if (!prod) return std::nullopt;
        fm = std::move(*prod);
        const ExprId c = rational_to_expr(pool, *it);
        for (std::size_t i = 0; i < n; ++i) fm.entries[i * n + i] = add(pool, {fm.entries[i * n + i], c});
        fm = simplify_all(std::move(fm), pool);
      }
      return fm;
    };
    // Each invariant factor f of degree k takes a chain w, M·w, …, M^(k−1)·w with f(M)·w = 0,
    // independent of the chains taken so far; the chains span ℚⁿ and make M·P = P·C. The largest
    // factor is served first (its chains are the scarcest), and each factor tries the kernel of
    // f(M) (a basis and sums of pairs of it) and the images q(M)·e_a, q(M)·(e_a + e_b) of
    // q = f_last / f.
    std::vector<std::vector<Matrix>> chains(fs.size());
    // Chains are stored by factor index, while chosen collects them in the order served, largest
    // factor first, for the independence test.
    std::vector<Matrix> chosen;
    for (std::size_t idx = fs.size(); idx-- > 0;) {
      const RatUniPoly& f = fs[idx];
      const std::int64_t k = RatUniPoly::degree(f);
      if (k < 1) return std::unexpected(unsupported_own());
      // Each invariant factor divides the last one, so the remainder must be empty. Then
      // f(M)·q(M)·u = f_last(M)·u = 0, which puts every image q(M)·u into the kernel of f(M).
      auto [q, rem] = RatUniPoly::div_rem(fs.back(), f);
      if (!rem.empty()) return std::unexpected(unsupported_own());
      std::optional<Matrix> fm = matrix_polynomial(f);
      std::optional<Matrix> qm = matrix_polynomial(q);
      if (!fm || !qm) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
      auto kernel = nullspace_basis_impl(*fm, pool, false);
      if (!kernel) return std::unexpected(unsupported_own());
      std::vector<Matrix> candidates = *kernel;
      // Sums are needed because a basis vector may generate too short a chain. For M = diag(1, 2)
      // the only factor is x² − 3x + 2; M maps either unit vector to a multiple of itself, but (1,
      // 1) gives (1, 1), (1, 2), which are independent.
      for (std::size_t a = 0; a < kernel->size(); ++a)
        for (std::size_t b = a + 1; b < kernel->size(); ++b) {
          auto sum = Matrix::add((*kernel)[a], (*kernel)[b], pool);
          if (!sum) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
          candidates.push_back(simplify_all(std::move(*sum), pool));
        }
      for (std::size_t a = 0; a < n; ++a) {
        // Starting at b = a includes the single vector e_a, so n = 3 yields six candidates here.
        for (std::size_t b = a; b < n; ++b) {
          Matrix u = standard_basis_vector(a, n, pool);
          if (b != a) u.entries[b] = canon_int(pool, 1);
          auto w = Matrix::mul(*qm, u, pool);
          if (!w) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
          candidates.push_back(simplify_all(std::move(*w), pool));
        }
      }
      bool found = false;
      for (const Matrix& w : candidates) {
        checkpoint();
        // The chain stays in the order w, M·w, …, because each column being sent to the next is
        // what the ones below the diagonal of the companion block express.
        std::vector<Matrix> chain{w};
        for (std::int64_t j = 1; j < k; ++j) {
          auto wj = Matrix::mul(m, chain.back(), pool);
          if (!wj) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
          chain.push_back(simplify_all(std::move(*wj), pool));
        }
        // The first candidate independent of all earlier chains is taken, and earlier choices are
        // not revisited.
        if (columns_independent(chosen, chain, pool)) {
          chosen.insert(chosen.end(), chain.begin(), chain.end());
          chains[idx] = std::move(chain);
          found = true;
          break;
        }
      }
      if (!found) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    }
    // The columns in the order of the blocks of C.
    chosen.clear();
    for (std::vector<Matrix>& chain : chains) chosen.insert(chosen.end(), chain.begin(), chain.end());
    if (chosen.size() != n) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    std::optional<Matrix> P = Matrix::from_columns(chosen);
    if (!P) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    if (P->rows != n || P->cols != n || C.rows != n || C.cols != n)
      return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    if (!similarity_holds(m, *P, C, pool)) return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    // The equation M·P = P·C alone would also hold for P = 0, so full rank must be shown as well
    // before P counts as a change of basis.
    auto red = rref_impl(*P, pool);
    if (!red) return std::unexpected(red.error());
    if (red->pivots.size() != n) return std::unexpected(LinearAlgebraError::Kind::SimilarityTransformFailed);
    return std::make_pair(std::move(*P), C);
  });
}

}  // namespace talvoro
