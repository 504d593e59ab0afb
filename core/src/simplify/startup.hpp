// What the simplifier registers at start-up with the modules that call it through hooks:
// differentiation finishes every derivative with `simplify`.
#pragma once

namespace talvoro {

// Idempotent; the module initialisation calls it once.
void install_simplifier_hooks() noexcept;

}  // namespace talvoro
