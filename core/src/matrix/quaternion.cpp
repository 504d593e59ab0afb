/*
 * Quaternion algebra in two forms: symbolic operations on expressions interned in a pool, and
 * plain double kernels that convert between quaternions and row-major 3×3 rotation matrices. The
 * operations that divide by the norm go through require_nonzero_norm first and use the squared
 * norm it hands back, so a norm that cannot be decided is refused just as a zero one is. The
 * conversion from a matrix is numeric: entries are evaluated to doubles, checked for orthonormal
 * columns and determinant +1, passed to the kernel, and the result is turned back into a matrix
 * and compared before it is accepted.
 */
#include "matrix/quaternion.hpp"

#include <cmath>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/eval_f64.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId quat_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }
ExprId quat_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
// Builds e^(-1) unsimplified and without a zero check, so a caller has to establish first that e
// is non-zero.
ExprId inv(const ExprPool& pool, ExprId e) { return pow(pool, e, quat_int(pool, -1)); }
ExprId sqrt_of(const ExprPool& pool, ExprId e) { return pool.intern_func("sqrt", std::array<ExprId, 1>{e}); }

// The joining plus signs are fixed: a negative component keeps its own sign after the plus.
std::string quaternion_text(const Quaternion& q, const ExprPool& pool) {
  return fmt::format("{} + {}i + {}j + {}k", fmt_expr(pool, q.w), fmt_expr(pool, q.x), fmt_expr(pool, q.y),
                     fmt_expr(pool, q.z));
}

// Scientific notation with three digits after the point and a bare exponent: 2.000e-1.
std::string sci3(double v) {
  // For 0.2 this gives 2.000e-01, which splits into the mantissa 2.000 and the exponent -01;
  // dropping the sign and then the leading zero leaves 1, and the parts join again as 2.000e-1.
  std::string s = fmt::format("{:.3e}", v);
  const std::size_t e = s.find('e');
  // Infinities and NaN are printed without an exponent and go out as they are.
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string ex = s.substr(e + 1);
  bool neg = false;
  // The sign comes off before the zeros are stripped, as the loop looks only at the first
  // character. The loop keeps one digit, so an exponent of +00 becomes 0 and 1.0 prints as
  // 1.000e0.
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    neg = ex[0] == '-';
    ex.erase(0, 1);
  }
  while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + ex;
}

}  // namespace

std::string QuaternionError::message() const {
  switch (kind_) {
    case Kind::ZeroNorm:
      // One kind covers two outcomes of the zero test, a norm proven zero and a norm left
      // undecided; only the first may claim that the norm is zero.
      if (proven_zero_) return fmt::format("quaternion has zero norm (|q|² = `{}`); it has no inverse", text_);
      return fmt::format("|q|² = `{}` could not be shown to be non-zero, and this operation divides by it", text_);
    case Kind::ZeroVectorPart:
      return fmt::format("`{}` has zero vector part: it is the identity rotation, and every unit vector is an axis for it",
                         text_);
    case Kind::NotRotation: return "not a proper rotation matrix: " + text_;
  }
  return {};
}

std::string_view QuaternionError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-QUAT-001", "E-QUAT-002", "E-QUAT-003"};
  // The enumerator's value is the index, so the order of the table has to follow the values of
  // Kind, and a new kind needs its code here.
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::optional<std::string_view> QuaternionError::remediation() const noexcept {
  switch (kind_) {
    case Kind::ZeroNorm:
      return "use a non-zero quaternion; if the components are symbolic, substitute concrete values or declare the "
             "parameters so the norm can be decided";
    case Kind::ZeroVectorPart:
      return "the rotation is the identity — report the angle as 0 and pick whatever axis your convention prefers, "
             "explicitly, at the call site";
    case Kind::NotRotation:
      return "pass a 3×3 matrix of numbers with RᵀR = I and det R = +1; a reflection (det = −1) is not a rotation and "
             "has no quaternion";
  }
  return std::nullopt;
}

Quaternion quaternion_add(const Quaternion& a, const Quaternion& b, const ExprPool& pool) {
  return {quat_simp(pool, add(pool, {a.w, b.w})), quat_simp(pool, add(pool, {a.x, b.x})), quat_simp(pool, add(pool, {a.y, b.y})),
          quat_simp(pool, add(pool, {a.z, b.z}))};
}

// The Hamilton product, with each subtraction written as a factor of -1. It does not commute, so
// the order of the operands matters: i·j has z = a.x·b.y = 1, which is k, while j·i has z =
// -a.y·b.x = -1.
Quaternion quaternion_mul(const Quaternion& a, const Quaternion& b, const ExprPool& pool) {
  const ExprId m = quat_int(pool, -1);
  const ExprId w = add(pool, {mul(pool, {a.w, b.w}), mul(pool, {m, a.x, b.x}), mul(pool, {m, a.y, b.y}), mul(pool, {m, a.z, b.z})});
  const ExprId x = add(pool, {mul(pool, {a.w, b.x}), mul(pool, {a.x, b.w}), mul(pool, {a.y, b.z}), mul(pool, {m, a.z, b.y})});
  const ExprId y = add(pool, {mul(pool, {a.w, b.y}), mul(pool, {m, a.x, b.z}), mul(pool, {a.y, b.w}), mul(pool, {a.z, b.x})});
  const ExprId z = add(pool, {mul(pool, {a.w, b.z}), mul(pool, {a.x, b.y}), mul(pool, {m, a.y, b.x}), mul(pool, {a.z, b.w})});
  const ExprId sw = quat_simp(pool, w), sx = quat_simp(pool, x), sy = quat_simp(pool, y), sz = quat_simp(pool, z);
  return {sw, sx, sy, sz};
}

Quaternion quaternion_scale(const Quaternion& q, ExprId s, const ExprPool& pool) {
  return {quat_simp(pool, mul(pool, {s, q.w})), quat_simp(pool, mul(pool, {s, q.x})), quat_simp(pool, mul(pool, {s, q.y})),
          quat_simp(pool, mul(pool, {s, q.z}))};
}

// The vector part is negated and simplified; w is passed through exactly as given.
Quaternion quaternion_conjugate(const Quaternion& q, const ExprPool& pool) {
  const ExprId m = quat_int(pool, -1);
  return {q.w, quat_simp(pool, mul(pool, {m, q.x})), quat_simp(pool, mul(pool, {m, q.y})), quat_simp(pool, mul(pool, {m, q.z}))};
}

ExprId quaternion_norm_squared(const Quaternion& q, const ExprPool& pool) {
  const ExprId two = quat_int(pool, 2);
  return quat_simp(pool, add(pool, {pow(pool, q.w, two), pow(pool, q.x, two), pow(pool, q.y, two), pow(pool, q.z, two)}));
}

// Gives the simplified |q|² so that callers divide by the very expression that was tested. Only a
// proven NonZero passes; the flag in the error records whether the norm was proven zero or merely
// undecided.
std::expected<ExprId, QuaternionError> require_nonzero_norm(const Quaternion& q, const ExprPool& pool) {
  const ExprId n = quaternion_norm_squared(q, pool);
  const ZeroTest z = zero_test(pool, n);
  if (z == ZeroTest::NonZero) return n;
  return std::unexpected(QuaternionError::zero_norm(fmt_expr(pool, n), z == ZeroTest::Zero));
}

Quaternion quaternion_identity(const ExprPool& pool) { return {quat_int(pool, 1), quat_int(pool, 0), quat_int(pool, 0), quat_int(pool, 0)}; }

Quaternion quaternion_simplify(const Quaternion& q, const ExprPool& pool) {
  const ExprId w = quat_simp(pool, q.w), x = quat_simp(pool, q.x), y = quat_simp(pool, q.y), z = quat_simp(pool, q.z);
  return {w, x, y, z};
}

Quaternion quaternion_sub(const Quaternion& a, const Quaternion& b, const ExprPool& pool) {
  // The negated b is simplified component by component before the sum is simplified.
  return quaternion_add(a, quaternion_scale(b, quat_int(pool, -1), pool), pool);
}

// Nothing is divided here, so a zero or undecided norm is no error.
ExprId quaternion_norm(const Quaternion& q, const ExprPool& pool) {
  return quat_simp(pool, sqrt_of(pool, quaternion_norm_squared(q, pool)));
}

// The inverse is the conjugate over |q|²: for (1, 1, 1, 1) the squared norm is 4 and the result is
// (1/4, -1/4, -1/4, -1/4).
std::expected<Quaternion, QuaternionError> quaternion_inverse(const Quaternion& q, const ExprPool& pool) {
  auto n = require_nonzero_norm(q, pool);
  if (!n) return std::unexpected(n.error());
  return quaternion_scale(quaternion_conjugate(q, pool), inv(pool, *n), pool);
}

std::expected<Quaternion, QuaternionError> quaternion_normalize(const Quaternion& q, const ExprPool& pool) {
  auto n = require_nonzero_norm(q, pool);
  if (!n) return std::unexpected(n.error());
  // The root of a non-zero norm is itself non-zero, so the test on |q|² covers this division: (3,
  // 0, 4, 0) has |q|² = 25 and is scaled by 1/5 to (3/5, 0, 4/5, 0).
  return quaternion_scale(q, inv(pool, quat_simp(pool, sqrt_of(pool, *n))), pool);
}

// Computes q·p·q⁻¹ with the true inverse, so q need not have unit length. With q = (1, 0, 0, 1), a
// quarter turn about z, and v = (1, 0, 0), q·p is (0, 1, 1, 0), the inverse is (1/2, 0, 0, -1/2),
// and the product gives (0, 1, 0).
std::expected<Vec3, QuaternionError> quaternion_rotate(const Quaternion& q, const Vec3& v, const ExprPool& pool) {
  auto n = require_nonzero_norm(q, pool);
  if (!n) return std::unexpected(n.error());
  // Built from the norm already at hand; calling quaternion_inverse would compute and test it a
  // second time.
  const Quaternion qi = quaternion_scale(quaternion_conjugate(q, pool), inv(pool, *n), pool);
  const Quaternion p{quat_int(pool, 0), v[0], v[1], v[2]};
  const Quaternion r = quaternion_mul(quaternion_mul(q, p, pool), qi, pool);
  // The scalar part of q·p·q⁻¹ equals that of p, which is zero, so dropping r.w loses nothing.
  return Vec3{r.x, r.y, r.z};
}

std::expected<std::pair<Vec3, ExprId>, QuaternionError> quaternion_to_axis_angle(const Quaternion& q,
                                                                                 const ExprPool& pool) {
  const Vec3 v{q.x, q.y, q.z};
  const ExprId L = vec3_dot(v, v, pool);
  // The axis is v divided by its length, so anything short of a proven non-zero length is refused.
  if (zero_test(pool, L) != ZeroTest::NonZero)
    return std::unexpected(QuaternionError::zero_vector_part(quaternion_text(q, pool)));
  const ExprId s = quat_simp(pool, sqrt_of(pool, L));
  const Vec3 axis = vec3_scale(inv(pool, s), v, pool);
  // atan2 depends only on the ratio of |v| to w, so q need not be normalized. As |v| is positive
  // for real components, the angle lies between 0 and 2π: (1, 0, 0, 1) gives 2·atan2(1, 1) = π/2
  // about (0, 0, 1).
  const ExprId angle = quat_simp(pool, mul(pool, {quat_int(pool, 2), pool.intern_func("atan2", std::array<ExprId, 2>{s, q.w})}));
  return std::make_pair(axis, angle);
}

std::expected<Quaternion, QuaternionError> quaternion_from_axis_angle(const Vec3& axis, ExprId angle,
                                                                      const ExprPool& pool) {
  const ExprId N = vec3_dot(axis, axis, pool);
  const ZeroTest z = zero_test(pool, N);
  // A zero axis is reported through the zero-norm error, with the axis's squared length as its
  // text.
  if (z != ZeroTest::NonZero) return std::unexpected(QuaternionError::zero_norm(fmt_expr(pool, N), z == ZeroTest::Zero));
  // Equal integers intern to the same id, so comparing ids recognizes a squared length of 1, and
  // such an axis is used as it stands. Otherwise it is scaled to unit length: (0, 0, 2) has N = 4
  // and becomes (0, 0, 1).
  const Vec3 u = N == quat_int(pool, 1) ? axis : vec3_scale(inv(pool, quat_simp(pool, sqrt_of(pool, N))), axis, pool);
  // The half angle is needed because q acts on both sides in q·p·q⁻¹ and so turns a vector by
  // twice its own angle. The factor is an exact rational, which keeps an exact angle exact.
  const ExprId h = mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), angle});
  const ExprId c = quat_simp(pool, pool.intern_func("cos", std::array<ExprId, 1>{h}));
  const ExprId sn = quat_simp(pool, pool.intern_func("sin", std::array<ExprId, 1>{h}));
  return Quaternion{c, quat_simp(pool, mul(pool, {sn, u[0]})), quat_simp(pool, mul(pool, {sn, u[1]})), quat_simp(pool, mul(pool, {sn, u[2]}))};
}

std::expected<Matrix, QuaternionError> quaternion_to_rotation_matrix(const Quaternion& q, const ExprPool& pool) {
  auto n = require_nonzero_norm(q, pool);
  if (!n) return std::unexpected(n.error());
  const ExprId two = quat_int(pool, 2), m = quat_int(pool, -1);
  auto sq = [&](ExprId c) { return pow(pool, c, two); };
  auto t2 = [&](ExprId a, ExprId b) { return mul(pool, {two, a, b}); };
  auto tm2 = [&](ExprId a, ExprId b) { return mul(pool, {m, two, a, b}); };
  const ExprId w = q.w, x = q.x, y = q.y, z = q.z;
  // Row-major entries in the homogeneous form, where each is a sum of degree-two terms. They are
  // |q|² times the rotation's entries, so the division by the norm below makes the result right
  // for a q of any non-zero length.
  std::array<ExprId, 9> e = {
      add(pool, {sq(w), sq(x), mul(pool, {m, sq(y)}), mul(pool, {m, sq(z)})}),
      add(pool, {t2(x, y), tm2(w, z)}),
      add(pool, {t2(x, z), t2(w, y)}),
      add(pool, {t2(x, y), t2(w, z)}),
      add(pool, {sq(w), mul(pool, {m, sq(x)}), sq(y), mul(pool, {m, sq(z)})}),
      add(pool, {t2(y, z), tm2(w, x)}),
      add(pool, {t2(x, z), tm2(w, y)}),
      add(pool, {t2(y, z), t2(w, x)}),
      add(pool, {sq(w), mul(pool, {m, sq(x)}), mul(pool, {m, sq(y)}), sq(z)})};
  const ExprId ni = inv(pool, *n);
  std::vector<std::vector<ExprId>> rows(3);
  // k / 3 picks the row and the order of the pushes sets the column: k = 5 is the third push into
  // rows[1], entry (1,2).
  for (std::size_t k = 0; k < 9; ++k) rows[k / 3].push_back(quat_simp(pool, mul(pool, {ni, e[k]})));
  auto r = Matrix::from_rows(std::move(rows));
  if (!r) return std::unexpected(QuaternionError::not_rotation(r.error().message()));
  return std::move(*r);
}

// ---------------------------------------------------------------- numeric kernels

Rot3 rotation_matrix_of_quaternion(const Quat4& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // The caller has to pass a non-zero q: the reciprocal of n scales every entry, and no test is
  // made here.
  const double n = ((w * w + x * x) + y * y) + z * z;
  const double m = 1.0 / n;
  Rot3 r;
  r[0] = (w * w + x * x - y * y - z * z) * m;
  r[4] = (w * w - x * x + y * y - z * z) * m;
  r[8] = (w * w - x * x - y * y + z * z) * m;
  r[1] = 2 * (x * y - w * z) * m;
  r[3] = 2 * (x * y + w * z) * m;
  r[2] = 2 * (x * z + w * y) * m;
  r[6] = 2 * (x * z - w * y) * m;
  r[5] = 2 * (y * z - w * x) * m;
  r[7] = 2 * (y * z + w * x) * m;
  return r;
}

// Expects a rotation matrix. For a unit quaternion the trace is 4w² - 1, and 1 + r00 - r11 - r22
// is 4x², with y and z alike, so s is four times the size of the chosen component. The others come
// from sums or differences of mirrored entries, such as r21 - r12 = 4wx, divided by s.
Quat4 quaternion_of_rotation_matrix(const Rot3& r) {
  const double r00 = r[0], r01 = r[1], r02 = r[2], r10 = r[3], r11 = r[4], r12 = r[5], r20 = r[6], r21 = r[7],
               r22 = r[8];
  const double t = r00 + r11 + r22;
  // A positive trace means w² > 1/4, so s is above 2 and the divisions stay well conditioned.
  if (t > 0) {
    const double s = 2 * std::sqrt(t + 1);
    return {s / 4, (r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s};
  }
  // Here w² is at most 1/4, so the largest of x, y and z has a square of at least 1/4; the largest
  // diagonal entry finds it and again keeps s at 2 or more. The half turn diag(1, -1, -1) has s =
  // 4 and gives (0, 1, 0, 0). Ties fall through to a later branch that is just as large.
  if (r00 > r11 && r00 > r22) {
    const double s = 2 * std::sqrt(1 + r00 - r11 - r22);
    return {(r21 - r12) / s, s / 4, (r01 + r10) / s, (r02 + r20) / s};
  }
  if (r11 > r22) {
    const double s = 2 * std::sqrt(1 + r11 - r00 - r22);
    return {(r02 - r20) / s, (r01 + r10) / s, s / 4, (r12 + r21) / s};
  }
  const double s = 2 * std::sqrt(1 + r22 - r00 - r11);
  return {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, s / 4};
}

double max_entry_discrepancy(const Rot3& a, const Rot3& b) {
  double best = 0.0;
  for (std::size_t k = 0; k < 9; ++k) {
    const double d = std::abs(a[k] - b[k]);
    if (!std::isnan(d)) best = std::max(best, d);
  }
  return best;
}

std::expected<Quaternion, QuaternionError> quaternion_from_rotation_matrix(const Matrix& m, const ExprPool& pool) {
  if (m.rows != 3 || m.cols != 3)
    return std::unexpected(QuaternionError::not_rotation(fmt::format("expected a 3×3 matrix, got {}×{}", m.rows, m.cols)));
  Eigen::Matrix3d R;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // Evaluated with no bindings, so exact constants become doubles while an entry with a free
      // symbol yields no value.
      auto v = eval_expr_f64(m.at(i, j), F64Bindings{}, pool);
      if (!v || !std::isfinite(*v))
        return std::unexpected(QuaternionError::not_rotation(fmt::format(
            "entry ({},{}) = `{}` is not a finite number; the branch selection is a comparison between entries and "
            "there is none to make on a symbol",
            i, j, fmt_expr(pool, m.at(i, j)))));
      R(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = *v;
    }
  constexpr double kTol = 1e-9;
  // Columns orthonormal: the entries of RᵀR − I, each dot product summed in row order.
  double worst = 0.0;
  auto col_dot = [&](int a, int b) { return (R(0, a) * R(0, b) + R(1, a) * R(1, b)) + R(2, a) * R(2, b); };
  const double checks[6] = {std::abs(col_dot(0, 0) - 1), std::abs(col_dot(1, 1) - 1), std::abs(col_dot(2, 2) - 1),
                            std::abs(col_dot(0, 1)),      std::abs(col_dot(0, 2)),      std::abs(col_dot(1, 2))};
  // The diagonal checks come from sums of squares of finite entries, so overflow makes them
  // infinite, never NaN. An off-diagonal NaN passed over here therefore comes with an infinite
  // diagonal check, which still fails the tolerance.
  for (double c : checks)
    if (!std::isnan(c)) worst = std::max(worst, c);
  if (worst > kTol)
    return std::unexpected(QuaternionError::not_rotation(
        fmt::format("columns are not orthonormal: worst |RᵀR − I| entry is {} (tolerance 1e-9)", sci3(worst))));
  // Orthonormal columns alone also admit reflections: diag(1, 1, -1) passes the checks above with
  // a worst entry of 0, and only its determinant of -1 tells it apart.
  const double det = R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0)) +
                     (R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) - R(0, 1) * (R(2, 2) * R(1, 0) - R(1, 2) * R(2, 0)));
  if (std::abs(det - 1) > kTol)
    return std::unexpected(QuaternionError::not_rotation(fmt::format(
        "det R = {:.6f}, not +1; an orthogonal matrix with det = −1 is a reflection and is not in the image of the "
        "quaternion rotation map",
        det)));
  Rot3 r;
  // Copied by index because Eigen stores a Matrix3d by columns, while the kernels read Rot3 by
  // rows.
  for (int k = 0; k < 9; ++k) r[static_cast<std::size_t>(k)] = R(k / 3, k % 3);
  const Quat4 q = quaternion_of_rotation_matrix(r);
  // q and -q give the same matrix, so this comparison does not depend on which sign the kernel
  // chose.
  const double d = max_entry_discrepancy(rotation_matrix_of_quaternion(q), r);
  if (d > kTol)
    return std::unexpected(QuaternionError::not_rotation(fmt::format(
        "the recovered quaternion does not reproduce the matrix (worst entry discrepancy {} > 1e-9)", sci3(d))));
  // The components are 53-bit floats even for exact input: the identity has trace 3 and s = 4, and
  // returns 1, 0, 0, 0 as floats.
  return Quaternion{float_from_f64(pool, 53, q[0]), float_from_f64(pool, 53, q[1]), float_from_f64(pool, 53, q[2]),
                    float_from_f64(pool, 53, q[3])};
}

}  // namespace talvoro
