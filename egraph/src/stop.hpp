// Stops: the faults that end the engine's current command instead of returning an error value.
//
// Two kinds reach here. Broken invariants that checked programs cannot produce (a primitive
// given the wrong number of arguments, a missing store entry, "Ambiguous resolution for {}")
// and the few faults that program data can provoke and that have no result to give (a BigInt
// shift by a negative amount). Both carry a fixed text. The command runner catches an
// EngineStop around every command and turns it into the engine error that ends the command;
// nothing in the engine lets one end the process.
//
// The checkpoint hook lets the embedding code bound long front-end and engine work: loops whose
// length comes from the program call checkpoint(), which calls the installed hook every few
// hundred calls. The hook may throw to abandon the work (the bridge throws its budget error);
// every structure of the engine is exception-safe.
#pragma once

#include <stdexcept>
#include <string>

namespace talvoro::egraph {

class EngineStop : public std::runtime_error {
 public:
  explicit EngineStop(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void engine_stop(const std::string& text);

using CheckpointHook = void (*)();
// Installs the hook for the calling thread (nullptr removes it); returns the previous one.
CheckpointHook set_checkpoint_hook(CheckpointHook hook);

namespace detail {
extern thread_local unsigned checkpoint_countdown;
void checkpoint_slow();
}  // namespace detail

inline void checkpoint() {
  if (--detail::checkpoint_countdown == 0) detail::checkpoint_slow();
}

// Calls the hook now (at every command, ruleset step, rebuild pass and extractor pass).
inline void checkpoint_now() { detail::checkpoint_slow(); }

}  // namespace talvoro::egraph
