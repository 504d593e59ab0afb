// Coordinate systems and vector calculus in orthogonal coordinates; 3-vector algebra.
//
// A chart is three coordinate symbols and their scale factors h₁, h₂, h₃; fields are given in
// physical components (the local orthonormal frame, right-handed: ê₁ × ê₂ = ê₃). The operators
// trust the chart: the constructors refuse repeated or non-symbol coordinates, and an embedded
// chart only after its tangent vectors are proved orthogonal and its scale factors non-zero.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

using Vec3 = std::array<ExprId, 3>;

class VectorError {
 public:
  enum class Kind : std::uint8_t {
    DiffFailed = 0,
    DuplicateCoordinate = 1,
    NotASymbol = 2,
    NotOrthogonal = 3,
    DegenerateScaleFactor = 4,
  };
  static VectorError diff_failed(std::string text) { return VectorError(Kind::DiffFailed, std::move(text)); }
  static VectorError duplicate(std::string text) { return VectorError(Kind::DuplicateCoordinate, std::move(text)); }
  static VectorError not_a_symbol(std::string text) { return VectorError(Kind::NotASymbol, std::move(text)); }
  static VectorError not_orthogonal(std::size_t i, std::size_t j, std::string text) {
    VectorError e(Kind::NotOrthogonal, std::move(text));
    e.i_ = i;
    e.j_ = j;
    return e;
  }
  static VectorError degenerate(bool identically_zero, std::size_t index, std::string text) {
    VectorError e(Kind::DegenerateScaleFactor, std::move(text));
    e.zero_ = identically_zero;
    e.i_ = index;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  VectorError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::size_t i_ = 0, j_ = 0;
  bool zero_ = false;
};

struct Coordinates {
  std::string label;
  Vec3 vars{};
  Vec3 scale_factors{};

  static std::expected<Coordinates, VectorError> cartesian(ExprId x, ExprId y, ExprId z, const ExprPool& pool);
  static std::expected<Coordinates, VectorError> cylindrical(ExprId rho, ExprId phi, ExprId z, const ExprPool& pool);
  static std::expected<Coordinates, VectorError> spherical(ExprId r, ExprId theta, ExprId phi, const ExprPool& pool);
  // The chart of an embedding r(u) = (x(u), y(u), z(u)), refused unless orthogonal and
  // non-degenerate.
  static std::expected<Coordinates, VectorError> from_embedding(const Vec3& coords, const Vec3& embedding,
                                                                std::string label, const ExprPool& pool);

  static bool is_unit_scale(const Coordinates& c, const ExprPool& pool);
  // The simplified product h₁·h₂·h₃.
  static ExprId volume_factor(const Coordinates& c, const ExprPool& pool);
};

std::expected<void, VectorError> check_distinct_coordinates(const Vec3& u, const ExprPool& pool);
Vec3 componentwise_products(const Vec3& a, const Vec3& b, const ExprPool& pool);

std::expected<Vec3, VectorError> gradient(ExprId f, const Coordinates& c, const ExprPool& pool);
std::expected<ExprId, VectorError> divergence(const Vec3& F, const Coordinates& c, const ExprPool& pool);
std::expected<Vec3, VectorError> curl(const Vec3& F, const Coordinates& c, const ExprPool& pool);
std::expected<ExprId, VectorError> laplacian(ExprId f, const Coordinates& c, const ExprPool& pool);
std::expected<Vec3, VectorError> vector_laplacian(const Vec3& F, const Coordinates& c, const ExprPool& pool);

ExprId vec3_dot(const Vec3& a, const Vec3& b, const ExprPool& pool);
Vec3 vec3_cross(const Vec3& a, const Vec3& b, const ExprPool& pool);
ExprId vec3_norm(const Vec3& v, const ExprPool& pool);
ExprId vec3_norm_squared(const Vec3& v, const ExprPool& pool);
Vec3 vec3_scale(ExprId s, const Vec3& v, const ExprPool& pool);

}  // namespace talvoro
