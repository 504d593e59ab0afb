// The fixed table of argument counts of the built-in function names.
//
// A `Func` node may carry any name and any number of arguments; only the names below are
// built in, and for those the number of arguments is part of the function's meaning. The
// table is consulted by the pool's `func` entry (which refuses a wrong count) and by the
// pretty printers (which use special forms only for accepted counts).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

// The argument counts a built-in function accepts: from `min` to `max`, or at least `min`
// when `max` is absent.
struct ArityRange {
  std::size_t min;
  std::optional<std::size_t> max;

  bool accepts(std::size_t count) const noexcept { return count >= min && (!max || count <= *max); }
  friend bool operator==(const ArityRange&, const ArityRange&) = default;
};

// The accepted argument counts of a built-in function name (exact, case-sensitive match of
// the whole name); nothing for a name that is not built in. Pure and never fails.
std::optional<ArityRange> known_function_arity(std::string_view name);

// The refusal of an argument count for a built-in name.
struct ArityError {
  std::string name;
  std::size_t given;
  std::size_t min;
  std::optional<std::size_t> max;

  // "{name} takes {arity} {argument|arguments}, got {given}", e.g. "sqrt takes 1 argument, got 0"
  // or "min takes at least 2 arguments, got 1".
  std::string message() const;
};

// The refusal of `count` arguments for `name`: present only when the name is built in and the
// count lies outside its range. Unknown names accept any count.
std::optional<ArityError> arity_error(std::string_view name, std::size_t count);

}  // namespace talvoro
