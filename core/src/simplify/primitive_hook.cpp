#include "simplify/primitive_hook.hpp"

namespace talvoro {

// The primitive registry is not part of the library yet: no primitive has a hook to call.
std::optional<ExprId> call_primitive_simplify(std::string_view, std::span<const ExprId>, const ExprPool&) {
  return std::nullopt;
}

}  // namespace talvoro
