/*
 * Forwards a function name and its arguments to the shared primitive registry and returns the
 * answer unchanged.
 */
#include "simplify/primitive_hook.hpp"

#include "primitive/primitive.hpp"

namespace talvoro {

std::optional<ExprId> call_primitive_simplify(std::string_view name, std::span<const ExprId> args,
                                              const ExprPool& pool) {
  return call_registered_simplify(shared_registry(), name, args, pool);
}

}  // namespace talvoro
