#include "poly/apart_param.hpp"

namespace talvoro {

std::expected<ParametricApart, ApartError> apart_parametric(const ExprPool&, ExprId, ExprId) {
  return std::unexpected(ApartError(ApartError::Kind::NotRationalFunction));
}

}  // namespace talvoro
