// The contract of every core error, and the error catalogue.
//
// Every failure a core operation reports is a value of an error type of its area. Each such
// type meets StructuredError:
//   message()     its display text, one line, without the code;
//   code()        a static code "E-<AREA>-<NNN>", fixed per variant, never computed from data;
//   remediation() an optional static text telling the user what to do.
// The Python boundary shows them as "[code] message\nRemediation: remediation".
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoro {

template <class E>
concept StructuredError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
  { e.code() } -> std::convertible_to<std::string_view>;
  { e.remediation() } -> std::convertible_to<std::optional<std::string_view>>;
};

// The class of failure a catalogue row reports.
enum class ErrorKind : std::uint8_t {
  InvalidInput = 0,       // malformed arguments, outside what the operation accepts
  Impossible = 1,         // well-formed, but the object does not exist or was not proved to
  Unsupported = 2,        // outside what the implemented methods cover
  ResourceLimit = 3,      // a cap, a budget, or a failing environment (I/O, truncated file)
  InternalDefect = 4,     // a consistency check failed and the result was withheld
};

struct CatalogueEntry {
  std::string_view code;
  std::string_view owner;  // the error type owning the code
  std::optional<std::string_view> remediation;
  ErrorKind kind;
};

// The static, read-only catalogue of every core error code.
std::span<const CatalogueEntry> error_catalogue();

// The remediation of the row whose code equals `code` exactly; nothing when the row has none
// or no row has that code.
std::optional<std::string_view> remediation_for_code(std::string_view code);

}  // namespace talvoro
