/*
 * Gates and forwards log records through two process-wide atomics, a level and a sink pointer.
 * They are stored separately, so a reader may see one change before the other; log_write therefore
 * still checks the pointer for null after the level test.
 */
#include "log.hpp"

#include <atomic>

namespace talvoro::egraph {
namespace {
std::atomic<uint8_t> log_facade_level{0};
std::atomic<LogSink> log_facade_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
  log_facade_sink.store(sink, std::memory_order_relaxed);
  log_facade_level.store(sink == nullptr ? 0 : static_cast<uint8_t>(max_level), std::memory_order_relaxed);
}

bool log_enabled(LogLevel level) {
  // Off is 0 and would pass the comparison at any stored level, so it is rejected separately.
  return static_cast<uint8_t>(level) <= log_facade_level.load(std::memory_order_relaxed) && level != LogLevel::Off;
}

void log_write(LogLevel level, std::string_view target, std::string_view text) {
  if (!log_enabled(level)) return;
  if (LogSink sink = log_facade_sink.load(std::memory_order_relaxed)) sink(level, target, text);
}

void log_flush() {
  if (LogSink sink = log_facade_sink.load(std::memory_order_relaxed)) sink(LogLevel::Off, {}, {});
}

}  // namespace talvoro::egraph
