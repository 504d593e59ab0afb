// Hamilton quaternions w + xi + yj + zk with symbolic components of one pool, and the numeric
// conversion of a rotation matrix into a quaternion.
//
// i² = j² = k² = ijk = −1; products keep the factor order (left operand's component first), so
// non-commutative component symbols stay in order. Every division by |q|² (inverse,
// normalisation, rotation, rotation matrix) first proves |q|² non-zero with the zero test; an
// undecided norm is refused like a zero one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"
#include "matrix/matrix.hpp"
#include "matrix/vector.hpp"

namespace talvoro {

class ExprPool;

struct Quaternion {
  ExprId w = 0, x = 0, y = 0, z = 0;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

class QuaternionError {
 public:
  enum class Kind : std::uint8_t { ZeroNorm = 0, ZeroVectorPart = 1, NotRotation = 2 };
  static QuaternionError zero_norm(std::string text, bool proven_zero) {
    QuaternionError e(Kind::ZeroNorm, std::move(text));
    e.proven_zero_ = proven_zero;
    return e;
  }
  static QuaternionError zero_vector_part(std::string text) { return QuaternionError(Kind::ZeroVectorPart, std::move(text)); }
  static QuaternionError not_rotation(std::string detail) { return QuaternionError(Kind::NotRotation, std::move(detail)); }

  Kind kind() const noexcept { return kind_; }
  bool proven_zero() const noexcept { return proven_zero_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  QuaternionError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  bool proven_zero_ = false;
};

Quaternion quaternion_add(const Quaternion& a, const Quaternion& b, const ExprPool& pool);
Quaternion quaternion_mul(const Quaternion& a, const Quaternion& b, const ExprPool& pool);
Quaternion quaternion_scale(const Quaternion& q, ExprId s, const ExprPool& pool);
Quaternion quaternion_conjugate(const Quaternion& q, const ExprPool& pool);
ExprId quaternion_norm_squared(const Quaternion& q, const ExprPool& pool);
std::expected<ExprId, QuaternionError> require_nonzero_norm(const Quaternion& q, const ExprPool& pool);
std::expected<Quaternion, QuaternionError> quaternion_from_rotation_matrix(const Matrix& m, const ExprPool& pool);

Quaternion quaternion_identity(const ExprPool& pool);
Quaternion quaternion_simplify(const Quaternion& q, const ExprPool& pool);
Quaternion quaternion_sub(const Quaternion& a, const Quaternion& b, const ExprPool& pool);
ExprId quaternion_norm(const Quaternion& q, const ExprPool& pool);
std::expected<Quaternion, QuaternionError> quaternion_inverse(const Quaternion& q, const ExprPool& pool);
std::expected<Quaternion, QuaternionError> quaternion_normalize(const Quaternion& q, const ExprPool& pool);
std::expected<Vec3, QuaternionError> quaternion_rotate(const Quaternion& q, const Vec3& v, const ExprPool& pool);
std::expected<std::pair<Vec3, ExprId>, QuaternionError> quaternion_to_axis_angle(const Quaternion& q,
                                                                                 const ExprPool& pool);
std::expected<Quaternion, QuaternionError> quaternion_from_axis_angle(const Vec3& axis, ExprId angle,
                                                                      const ExprPool& pool);
std::expected<Matrix, QuaternionError> quaternion_to_rotation_matrix(const Quaternion& q, const ExprPool& pool);

// The numeric kernels: nine doubles row-major, quaternions as (w, x, y, z).
using Rot3 = std::array<double, 9>;
using Quat4 = std::array<double, 4>;
Rot3 rotation_matrix_of_quaternion(const Quat4& q);
Quat4 quaternion_of_rotation_matrix(const Rot3& r);
double max_entry_discrepancy(const Rot3& a, const Rot3& b);

}  // namespace talvoro
