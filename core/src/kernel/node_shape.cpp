#include "kernel/node_shape.hpp"

#include <string_view>

#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// The first code point of a UTF-8 text; nothing for an empty text or a malformed lead. Names
// in a pool are valid UTF-8 (the readers check it), so the continuation bytes are trusted to
// exist; a text cut short reads as malformed.
std::optional<char32_t> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

bool begins_lowercase(std::string_view name) {
  const auto c = first_code_point(name);
  return c && is_lowercase_code_point(*c);
}

}  // namespace

PatternShape pattern_shape(const ExprPool& pool, ExprId id) {
  const auto a = pool.args(id);
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const std::string_view name = pool.symbol_name(id);
      if (begins_lowercase(name)) return shape::Wildcard{std::string(name)};
      return shape::Literal{};
    }
    case NodeKind::Add: return shape::Add{IdList(a.begin(), a.end())};
    case NodeKind::Mul: return shape::Mul{IdList(a.begin(), a.end())};
    case NodeKind::Pow: return shape::Pow{a[0], a[1]};
    case NodeKind::Func: return shape::Func{std::string(pool.func_name(id)), IdList(a.begin(), a.end())};
    default: return shape::Literal{};
  }
}

std::optional<std::pair<std::string, std::string>> unary_symbol_application(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Func) return std::nullopt;
  const auto a = pool.args(id);
  if (a.size() != 1 || pool.kind(a[0]) != NodeKind::Symbol) return std::nullopt;
  return std::pair{std::string(pool.func_name(id)), std::string(pool.symbol_name(a[0]))};
}

}  // namespace talvoro
