// Formatted log records, formatted only when their level is enabled (for the .cpp files of the
// engine; the facade itself is log.hpp). Arguments are still evaluated: guard costly ones with
// log_enabled.
#pragma once

#include <utility>

#include <fmt/format.h>

#include "log.hpp"

namespace talvoro::egraph {

// An information record of the target "brisel" (the command interpreter, scheduler, rebuild).
template <class... A>
void log_info(fmt::format_string<A...> format, A&&... args) {
  if (log_enabled(LogLevel::Info)) log_write(LogLevel::Info, "brisel", fmt::format(format, std::forward<A>(args)...));
}

}  // namespace talvoro::egraph
