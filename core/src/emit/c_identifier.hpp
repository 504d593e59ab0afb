// Which names may stand in emitted C source: a letter or "_", then letters, ASCII digits or
// "_", where a letter is any code point of the Unicode category Letter (compilers accept them
// in UTF-8 identifiers). The text is decoded as UTF-8; malformed UTF-8 is no identifier.
#pragma once

#include <string_view>

namespace talvoro {

bool is_letter_code_point(char32_t c) noexcept;
bool is_c_identifier(std::string_view name) noexcept;

}  // namespace talvoro
