/*
 * Builds orthogonal coordinate charts and applies gradient, divergence, curl and Laplacians to
 * symbolic fields on them. A chart comes from a fixed formula or from an embedding whose tangent
 * vectors are differentiated and tested; the operators then read only its variables and scale
 * factors and repeat none of those tests. Each operator differentiates, combines the terms with
 * the scale factors and simplifies the finished component, and the first failed derivative ends it
 * with a VectorError. The 3-vector helpers at the end are plain algebra; the embedding constructor
 * uses their dot product.
 */
#include "matrix/vector.hpp"

#include <fmt/format.h>

#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "matrix/zero_test.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId vec_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }
ExprId one(const ExprPool& pool) { return pool.intern_integer(1); }
// Compares ids, so only the interned integer 1 matches. An expression that merely equals 1 before
// simplification does not, and simply takes the general path.
bool is_one(const ExprPool& pool, ExprId e) { return e == one(pool); }

// Leaves out a factor that is the integer 1, so charts with unit scale factors do not build 1·x
// products before differentiating. The product is not simplified; callers do that where it
// matters.
ExprId unit_product(const ExprPool& pool, ExprId a, ExprId b) {
  if (is_one(pool, a)) return b;
  if (is_one(pool, b)) return a;
  return mul(pool, {a, b});
}

// Writes a/b as b⁻¹·a without testing b. The divisor must already be known not to vanish, which is
// why an embedded chart is tested when it is built.
ExprId div_by(const ExprPool& pool, ExprId a, ExprId b) {
  if (is_one(pool, b)) return a;
  return mul(pool, {pow(pool, b, pool.intern_integer(-1)), a});
}

// With b = 1 this returns a exactly as given, unsimplified. The callers pass the volume factor as
// a, which is already simplified.
ExprId div_simplified(const ExprPool& pool, ExprId a, ExprId b) {
  if (is_one(pool, b)) return a;
  return vec_simp(pool, div_by(pool, a, b));
}

// Carries a differentiation failure over as VectorError text. The derivative comes back
// unsimplified, so that callers can combine terms first and simplify once.
std::expected<ExprId, VectorError> vec_diff(const ExprPool& pool, ExprId e, ExprId q) {
  auto d = diff(e, q, pool);
  if (!d) return std::unexpected(VectorError::diff_failed(diff_error_display(d.error())));
  return d->value;
}

ExprId jacobian(const Coordinates& c, const ExprPool& pool) { return Coordinates::volume_factor(c, pool); }

}  // namespace

std::string VectorError::message() const {
  switch (kind_) {
    case Kind::DiffFailed: return "could not differentiate a field component: " + text_;
    case Kind::DuplicateCoordinate:
      return fmt::format("coordinate `{}` appears twice; the three coordinates must be distinct symbols", text_);
    case Kind::NotASymbol: return fmt::format("`{}` is not a symbol and cannot be used as a coordinate", text_);
    case Kind::NotOrthogonal:
      return fmt::format(
          "the embedding is not orthogonal: tangent vectors {} and {} have inner product `{}`, which was not shown to "
          "vanish",
          i_, j_, text_);
    case Kind::DegenerateScaleFactor:
      // i_ counts from 0 while the text counts from h1, hence the + 1. zero_ separates a factor
      // proved to vanish from one the zero test left undecided; both are refused.
      if (zero_) return fmt::format("scale factor h{} = `{}` is identically zero; the chart is degenerate", i_ + 1, text_);
      return fmt::format("scale factor h{} = `{}` could not be shown to be non-zero, and every operator divides by it",
                         i_ + 1, text_);
  }
  return {};
}

std::string_view VectorError::code() const noexcept {
  // Indexed by the numeric value of Kind, so the entries must stay in enumerator order and a new
  // Kind needs a new entry here.
  static constexpr std::string_view kCodes[] = {"E-VEC-001", "E-VEC-002", "E-VEC-003", "E-VEC-004", "E-VEC-005"};
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::optional<std::string_view> VectorError::remediation() const noexcept {
  switch (kind_) {
    case Kind::DiffFailed:
      return "the field contains a function with no differentiation rule; register it in PrimitiveRegistry or rewrite "
             "the component";
    case Kind::DuplicateCoordinate:
      return "pass three distinct coordinate symbols, e.g. Coordinates::cylindrical(rho, phi, z)";
    case Kind::NotASymbol: return "build each coordinate with `pool.symbol(..)` before constructing Coordinates";
    case Kind::NotOrthogonal:
      return "these formulas hold only for orthogonal charts; supply an orthogonal embedding, or work in Cartesian "
             "coordinates and transform the result by hand";
    case Kind::DegenerateScaleFactor:
      return "restrict the chart to a region where the scale factor is non-zero, or re-parametrise; a chart that "
             "collapses a direction has no unique orthonormal frame there";
  }
  return std::nullopt;
}

// Reports the first problem in a fixed order: the first two coordinates are fully checked before
// the third is looked at. For (x, x, 3) the error is the duplicate x, not the non-symbol 3.
// Equality is by id, so two symbols count as the same coordinate only when they are the same pool
// node.
std::expected<void, VectorError> check_distinct_coordinates(const Vec3& u, const ExprPool& pool) {
  auto sym = [&](ExprId e) { return pool.kind(e) == NodeKind::Symbol; };
  if (!sym(u[0])) return std::unexpected(VectorError::not_a_symbol(fmt_expr(pool, u[0])));
  if (!sym(u[1])) return std::unexpected(VectorError::not_a_symbol(fmt_expr(pool, u[1])));
  if (u[0] == u[1]) return std::unexpected(VectorError::duplicate(fmt_expr(pool, u[0])));
  if (!sym(u[2])) return std::unexpected(VectorError::not_a_symbol(fmt_expr(pool, u[2])));
  if (u[0] == u[2]) return std::unexpected(VectorError::duplicate(fmt_expr(pool, u[0])));
  if (u[1] == u[2]) return std::unexpected(VectorError::duplicate(fmt_expr(pool, u[1])));
  return {};
}

std::expected<Coordinates, VectorError> Coordinates::cartesian(ExprId x, ExprId y, ExprId z, const ExprPool& pool) {
  if (auto ok = check_distinct_coordinates({x, y, z}, pool); !ok) return std::unexpected(ok.error());
  const ExprId o = one(pool);
  return Coordinates{"cartesian", {x, y, z}, {o, o, o}};
}

std::expected<Coordinates, VectorError> Coordinates::cylindrical(ExprId rho, ExprId phi, ExprId z, const ExprPool& pool) {
  if (auto ok = check_distinct_coordinates({rho, phi, z}, pool); !ok) return std::unexpected(ok.error());
  const ExprId o = one(pool);
  // Only the angle φ has a scale factor other than 1: a step dφ at radius ρ covers a length ρ·dφ.
  return Coordinates{"cylindrical", {rho, phi, z}, {o, rho, o}};
}

std::expected<Coordinates, VectorError> Coordinates::spherical(ExprId r, ExprId theta, ExprId phi, const ExprPool& pool) {
  if (auto ok = check_distinct_coordinates({r, theta, phi}, pool); !ok) return std::unexpected(ok.error());
  const ExprId o = one(pool);
  // θ is the polar angle, so the circle swept by φ has radius r·sin θ. As a length this needs
  // r·sin θ ≥ 0, which holds for r ≥ 0 and 0 ≤ θ ≤ π; no such range is checked here.
  const ExprId h3 = mul(pool, {r, pool.intern_func("sin", std::array<ExprId, 1>{theta})});
  return Coordinates{"spherical", {r, theta, phi}, {o, r, h3}};
}

// Derives the chart from the embedding itself: tangent vectors first, then orthogonality of each
// pair, then the scale factors as tangent lengths. For (ρ·cos φ, ρ·sin φ, z) the φ tangent is
// (−ρ·sin φ, ρ·cos φ, 0), whose squared length is ρ².
std::expected<Coordinates, VectorError> Coordinates::from_embedding(const Vec3& u, const Vec3& emb, std::string label,
                                                                    const ExprPool& pool) {
  if (auto ok = check_distinct_coordinates(u, pool); !ok) return std::unexpected(ok.error());
  std::array<Vec3, 3> T{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      auto d = vec_diff(pool, emb[k], u[i]);
      if (!d) return std::unexpected(d.error());
      // T[i] is the tangent vector along coordinate i, and k runs over the Cartesian components.
      // Simplifying here keeps the inner products below small.
      T[i][k] = vec_simp(pool, *d);
    }
  // The inner product is symmetric, so these three pairs cover every off-diagonal one.
  static constexpr std::array<std::pair<std::size_t, std::size_t>, 3> kPairs = {{{0, 1}, {0, 2}, {1, 2}}};
  for (auto [i, j] : kPairs) {
    const ExprId ip = vec3_dot(T[i], T[j], pool);
    // Unknown is refused together with NonZero: the operators have no cross terms, so an unproved
    // right angle could give wrong results without any error.
    if (zero_test(pool, ip) != ZeroTest::Zero)
      return std::unexpected(VectorError::not_orthogonal(i, j, fmt_expr(pool, ip)));
  }
  Vec3 h{};
  for (std::size_t i = 0; i < 3; ++i) {
    const ExprId s = vec3_dot(T[i], T[i], pool);
    // The test runs on the squared length, which vanishes exactly when its root does and spares
    // the test a square root.
    const ZeroTest z = zero_test(pool, s);
    // Computed before the verdict is examined because the error message quotes the root, not its
    // square.
    const ExprId root = vec_simp(pool, pool.intern_func("sqrt", std::array<ExprId, 1>{s}));
    if (z != ZeroTest::NonZero) return std::unexpected(VectorError::degenerate(z == ZeroTest::Zero, i, fmt_expr(pool, root)));
    h[i] = root;
  }
  return Coordinates{std::move(label), u, h};
}

// Requires the literal integer 1 in each position. A factor that equals 1 in another form gives
// false, which only sends vector_laplacian down its longer general route.
bool Coordinates::is_unit_scale(const Coordinates& c, const ExprPool& pool) {
  for (ExprId h : c.scale_factors)
    if (pool.kind(h) != NodeKind::Integer || !pool.integer(h).is_one()) return false;
  return true;
}

ExprId Coordinates::volume_factor(const Coordinates& c, const ExprPool& pool) {
  return vec_simp(pool, mul(pool, {c.scale_factors[0], c.scale_factors[1], c.scale_factors[2]}));
}

// The products are left unsimplified; vec3_dot simplifies their sum in one go.
Vec3 componentwise_products(const Vec3& a, const Vec3& b, const ExprPool& pool) {
  return {mul(pool, {a[0], b[0]}), mul(pool, {a[1], b[1]}), mul(pool, {a[2], b[2]})};
}

// Component i is (1/hᵢ)·∂f/∂uᵢ. In cylindrical coordinates f = φ gives (0, 1/ρ, 0).
std::expected<Vec3, VectorError> gradient(ExprId f, const Coordinates& c, const ExprPool& pool) {
  Vec3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto d = vec_diff(pool, f, c.vars[i]);
    if (!d) return std::unexpected(d.error());
    out[i] = vec_simp(pool, div_by(pool, *d, c.scale_factors[i]));
  }
  return out;
}

// Computes (1/J)·Σ ∂(J/hᵢ·Fᵢ)/∂uᵢ with J = h₁h₂h₃. For the cylindrical field (ρ, 0, 0), J = ρ and
// the first term is ∂(ρ·ρ)/∂ρ = 2ρ, so the result is 2.
std::expected<ExprId, VectorError> divergence(const Vec3& F, const Coordinates& c, const ExprPool& pool) {
  const ExprId J = jacobian(c, pool);
  IdList t;
  for (std::size_t i = 0; i < 3; ++i) {
    // The weight has to be inside the derivative, since it may depend on the coordinate.
    // Simplifying it first cancels hᵢ against J, for example ρ/ρ for the φ term.
    const ExprId w = div_simplified(pool, J, c.scale_factors[i]);
    auto d = vec_diff(pool, unit_product(pool, w, F[i]), c.vars[i]);
    if (!d) return std::unexpected(d.error());
    t.push_back(*d);
  }
  return vec_simp(pool, div_by(pool, add(pool, std::move(t)), J));
}

// Component i is (∂ⱼ(hₖFₖ) − ∂ₖ(hⱼFⱼ))/(hⱼhₖ). For the cylindrical field (0, ρ, 0) the z component
// is ∂(ρ·ρ)/∂ρ divided by ρ, which is 2.
std::expected<Vec3, VectorError> curl(const Vec3& F, const Coordinates& c, const ExprPool& pool) {
  Vec3 out{};
  // Cyclic triples (i, j, k) of a right-handed frame; swapping j and k in one of them would flip
  // the sign of that component.
  static constexpr std::array<std::array<std::size_t, 3>, 3> kIdx = {{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}};
  for (const auto& [i, j, k] : kIdx) {
    auto a = vec_diff(pool, unit_product(pool, c.scale_factors[k], F[k]), c.vars[j]);
    if (!a) return std::unexpected(a.error());
    auto b = vec_diff(pool, unit_product(pool, c.scale_factors[j], F[j]), c.vars[k]);
    if (!b) return std::unexpected(b.error());
    const ExprId n = add(pool, {*a, mul(pool, {pool.intern_integer(-1), *b})});
    const ExprId d = vec_simp(pool, unit_product(pool, c.scale_factors[j], c.scale_factors[k]));
    out[i] = vec_simp(pool, div_by(pool, n, d));
  }
  return out;
}

// Computes (1/J)·Σ ∂(J/hᵢ²·∂f/∂uᵢ)/∂uᵢ, the divergence of the gradient with both divisions by hᵢ
// merged into one weight. For spherical f = r², J = r²·sin θ, the r term is ∂(2r³·sin θ)/∂r =
// 6r²·sin θ, and the result is 6.
std::expected<ExprId, VectorError> laplacian(ExprId f, const Coordinates& c, const ExprPool& pool) {
  const ExprId J = jacobian(c, pool);
  IdList t;
  for (std::size_t i = 0; i < 3; ++i) {
    auto g = vec_diff(pool, f, c.vars[i]);
    if (!g) return std::unexpected(g.error());
    const ExprId s = div_simplified(pool, J, unit_product(pool, c.scale_factors[i], c.scale_factors[i]));
    auto d = vec_diff(pool, unit_product(pool, s, *g), c.vars[i]);
    if (!d) return std::unexpected(d.error());
    t.push_back(*d);
  }
  return vec_simp(pool, div_by(pool, add(pool, std::move(t)), J));
}

std::expected<Vec3, VectorError> vector_laplacian(const Vec3& F, const Coordinates& c, const ExprPool& pool) {
  Vec3 out{};
  // With unit scale factors the frame does not turn from point to point, so the scalar Laplacian
  // of each component is the answer.
  if (Coordinates::is_unit_scale(c, pool)) {
    for (std::size_t i = 0; i < 3; ++i) {
      auto l = laplacian(F[i], c, pool);
      if (!l) return std::unexpected(l.error());
      out[i] = *l;
    }
    return out;
  }
  // In a curved frame the unit vectors vary too, so this uses grad(div F) − curl(curl F). For the
  // cylindrical field (ρ, 0, 0) the divergence is the constant 2 and the curl is zero, giving 0,
  // while the scalar Laplacian of ρ alone would give 1/ρ.
  auto D = divergence(F, c, pool);
  if (!D) return std::unexpected(D.error());
  auto G = gradient(*D, c, pool);
  if (!G) return std::unexpected(G.error());
  auto C1 = curl(F, c, pool);
  if (!C1) return std::unexpected(C1.error());
  auto C2 = curl(*C1, c, pool);
  if (!C2) return std::unexpected(C2.error());
  for (std::size_t i = 0; i < 3; ++i) out[i] = vec_simp(pool, add(pool, {(*G)[i], mul(pool, {pool.intern_integer(-1), (*C2)[i]})}));
  return out;
}

// Plain sum of products with no complex conjugation, so for complex components it is not a
// Hermitian inner product, and the norms built on it inherit that.
ExprId vec3_dot(const Vec3& a, const Vec3& b, const ExprPool& pool) {
  const Vec3 p = componentwise_products(a, b, pool);
  return vec_simp(pool, add(pool, {p[0], p[1], p[2]}));
}

// Uses the right-handed sign convention: (1, 0, 0) × (0, 1, 0) = (0, 0, 1). Each component is
// simplified separately.
Vec3 vec3_cross(const Vec3& a, const Vec3& b, const ExprPool& pool) {
  const ExprId m = pool.intern_integer(-1);
  return {vec_simp(pool, add(pool, {mul(pool, {a[1], b[2]}), mul(pool, {m, a[2], b[1]})})),
          vec_simp(pool, add(pool, {mul(pool, {a[2], b[0]}), mul(pool, {m, a[0], b[2]})})),
          vec_simp(pool, add(pool, {mul(pool, {a[0], b[1]}), mul(pool, {m, a[1], b[0]})}))};
}

ExprId vec3_norm(const Vec3& v, const ExprPool& pool) {
  return vec_simp(pool, pool.intern_func("sqrt", std::array<ExprId, 1>{vec3_dot(v, v, pool)}));
}

ExprId vec3_norm_squared(const Vec3& v, const ExprPool& pool) { return vec3_dot(v, v, pool); }

Vec3 vec3_scale(ExprId s, const Vec3& v, const ExprPool& pool) {
  return {vec_simp(pool, mul(pool, {s, v[0]})), vec_simp(pool, mul(pool, {s, v[1]})), vec_simp(pool, mul(pool, {s, v[2]}))};
}

}  // namespace talvoro
