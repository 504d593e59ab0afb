// Quoted texts in the displays of result objects.
#pragma once

#include <string>
#include <string_view>

namespace talvoro::py {

// The text between double quotes: backslashes before double quotes and backslashes, escape
// sequences for control characters (\n, \r, \t, \0, and \u{..} for the other C0 and C1 controls).
std::string quoted_text(std::string_view text);

}  // namespace talvoro::py
