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
  const ExprNode& n = pool.get(id);
  switch (kind_of(n)) {
    case NodeKind::Symbol: {
      const auto& s = std::get<node::Symbol>(n);
      if (begins_lowercase(s.name)) return shape::Wildcard{s.name};
      return shape::Literal{};
    }
    case NodeKind::Add: return shape::Add{std::get<node::Add>(n).args};
    case NodeKind::Mul: return shape::Mul{std::get<node::Mul>(n).args};
    case NodeKind::Pow: {
      const auto& p = std::get<node::Pow>(n);
      return shape::Pow{p.base, p.exp};
    }
    case NodeKind::Func: {
      const auto& f = std::get<node::Func>(n);
      return shape::Func{f.name, f.args};
    }
    default: return shape::Literal{};
  }
}

std::optional<std::pair<std::string, std::string>> unary_symbol_application(const ExprPool& pool, ExprId id) {
  const ExprNode& n = pool.get(id);
  const auto* f = std::get_if<node::Func>(&n);
  if (f == nullptr || f->args.size() != 1) return std::nullopt;
  const auto* s = std::get_if<node::Symbol>(&pool.get(f->args[0]));
  if (s == nullptr) return std::nullopt;
  return std::pair{f->name, s->name};
}

}  // namespace talvoro
