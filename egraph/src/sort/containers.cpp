#include "sort/containers.hpp"

namespace talvoro::egraph {

std::span<const PresortEntry> builtin_presorts() { return {}; }

}  // namespace talvoro::egraph
