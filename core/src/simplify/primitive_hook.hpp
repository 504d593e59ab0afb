// The simplification hook of a function's primitive, looked up in the process-wide primitive
// registry by name: the simplified application, or nothing when the primitive has nothing to
// simplify or the registry holds no primitive of that name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

std::optional<ExprId> call_primitive_simplify(std::string_view name, std::span<const ExprId> args,
                                              const ExprPool& pool);

}  // namespace talvoro
