#include "integrate/by_parts.hpp"

namespace talvoro {

std::optional<ExprId> int_by_parts(const ExprPool&, ExprId, ExprId, DerivationLog&) { return std::nullopt; }

}  // namespace talvoro
