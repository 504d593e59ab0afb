// InternedSymbol: the id of a text in the engine's process-wide string interner.
//
// Equal texts get equal ids for the life of the process, ids are never 0 and never released,
// and the text of an id is a view that stays valid until the process ends. Interning takes a
// lock; reading the text of an id does not (the texts live in append-only, never-moving
// chunks). Names of sorts, functions, primitives and variables, string values and term heads
// are all symbols, so comparing them costs one word comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talvoro::egraph {

class InternedSymbol {
 public:
  // The default value (id 0) is "no symbol": a placeholder that no text ever interns to.
  constexpr InternedSymbol() = default;
  explicit InternedSymbol(std::string_view text);
  explicit InternedSymbol(const char* text) : InternedSymbol(std::string_view(text)) {}
  explicit InternedSymbol(const std::string& text) : InternedSymbol(std::string_view(text)) {}

  static constexpr InternedSymbol from_id(uint32_t id) {
    InternedSymbol s;
    s.id_ = id;
    return s;
  }
  constexpr uint32_t id() const { return id_; }
  constexpr bool valid() const { return id_ != 0; }
  // The text; "" for the placeholder.
  std::string_view text() const;
  std::string str() const { return std::string(text()); }
  bool empty_text() const;  // the interned empty text: the default ruleset and "no name"

  friend constexpr bool operator==(InternedSymbol a, InternedSymbol b) { return a.id_ == b.id_; }
  template <typename H>
  friend H AbslHashValue(H h, InternedSymbol s) {
    return H::combine(std::move(h), s.id_);
  }

 private:
  uint32_t id_ = 0;
};

InternedSymbol intern(std::string_view text);
// The interned empty text.
InternedSymbol empty_symbol();
// Number of distinct texts interned so far in the process.
std::size_t interned_count();

}  // namespace talvoro::egraph

template <>
struct std::hash<talvoro::egraph::InternedSymbol> {
  std::size_t operator()(talvoro::egraph::InternedSymbol s) const noexcept {
    // Ids are dense small integers; multiply to spread them over the word.
    return static_cast<std::size_t>(s.id()) * 0x9E3779B97F4A7C15ull;
  }
};
