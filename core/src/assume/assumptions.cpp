#include "assume/assumptions.hpp"

namespace talvoro {

namespace {
std::vector<AmbientFrame>& ambient_stack() noexcept {
  thread_local std::vector<AmbientFrame> frames;
  return frames;
}
}  // namespace

void push_ambient_assumptions(const AssumptionContext& context, const ExprPool& pool) {
  ambient_stack().push_back(AmbientFrame{context.predicates, context.facts, &pool});
}

void pop_ambient_assumptions() noexcept {
  auto& frames = ambient_stack();
  if (!frames.empty()) frames.pop_back();
}

std::span<const AmbientFrame> ambient_frames() noexcept { return ambient_stack(); }

}  // namespace talvoro
