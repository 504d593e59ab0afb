// The engine's logging facade: diagnostic records with a level and a target ("brisel" for the
// command interpreter, the scheduler and the rebuild; "brisel::gj", "brisel::extract" and
// "brisel::actions" for the join, the extractor and the action machine).
//
// Logging is off until a sink is installed. Callers test log_enabled before they build a text,
// so a disabled level costs one relaxed atomic load. Nothing in the engine depends on the
// records. The sink and its level are process-wide; the sink must be safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvoro::egraph {

enum class LogLevel : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view text);

// Installs the sink with the most detailed level it receives (Off or a null sink: logging off).
void set_log_sink(LogSink sink, LogLevel max_level);

// True when records of this level are written (the target does not filter).
bool log_enabled(LogLevel level);
void log_write(LogLevel level, std::string_view target, std::string_view text);
// Hands buffered records out: the facade buffers nothing, so this only calls the sink with an
// empty text and level Off, which a sink may take as its flush signal.
void log_flush();

}  // namespace talvoro::egraph
