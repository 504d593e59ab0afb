#include "poly/closed_reading.hpp"

#include <atomic>

namespace talvoro {

namespace {

std::atomic<ClosedConstantReading> g_closed_constant_reading{nullptr};

}  // namespace

void set_closed_constant_reading(ClosedConstantReading reading) noexcept { g_closed_constant_reading.store(reading); }

ExprId read_closed_constants(const ExprPool& pool, ExprId e) {
  const ClosedConstantReading reading = g_closed_constant_reading.load();
  return reading == nullptr ? e : reading(pool, e);
}

}  // namespace talvoro
