// Literals of the rule language: Int, Float, String, Bool and Unit, in this variant order.
//
// Equality and hashing are those of terms and atom arguments: integers and booleans by value,
// strings by symbol, every Unit equal, and floats as ordered floats (every NaN equals every NaN,
// otherwise numeric equality, so 0.0 equals -0.0). Values of the f64 sort are compared by bit
// pattern instead; that is the sort's business, not the literal's.
#pragma once

#include <cstdint>
#include <string>

#include "symbol.hpp"

namespace talvoro::egraph {

class Literal {
 public:
  enum class Kind : uint8_t { Int, Float, String, Bool, Unit };

  constexpr Literal() : kind_(Kind::Unit), int_(0) {}
  static constexpr Literal integer(int64_t v) {
    Literal l;
    l.kind_ = Kind::Int;
    l.int_ = v;
    return l;
  }
  static Literal floating(double v) {
    Literal l;
    l.kind_ = Kind::Float;
    l.float_ = v;
    return l;
  }
  static Literal string(InternedSymbol s) {
    Literal l;
    l.kind_ = Kind::String;
    l.int_ = 0;
    l.string_ = s;
    return l;
  }
  static constexpr Literal boolean(bool b) {
    Literal l;
    l.kind_ = Kind::Bool;
    l.int_ = b ? 1 : 0;
    return l;
  }
  static constexpr Literal unit() { return Literal(); }

  Kind kind() const { return kind_; }
  int64_t as_int() const { return int_; }
  double as_float() const { return float_; }
  InternedSymbol as_string() const { return string_; }
  bool as_bool() const { return int_ != 0; }

  friend bool operator==(const Literal& a, const Literal& b);
  std::size_t hash() const;
  template <typename H>
  friend H AbslHashValue(H h, const Literal& l) {
    return H::combine(std::move(h), l.hash());
  }

  // The literal's program text (see write_literal).
  std::string to_string() const;

 private:
  Kind kind_;
  union {
    int64_t int_;
    double float_;
    InternedSymbol string_;
  };
};

// Program text of a literal: decimal integers; floats in the shortest round-trip form without
// exponent ("NaN", "inf", "-inf"), with ".0" appended when the text is an integer that fits 64
// bits; strings between double quotes without escaping; "true"/"false"; "()".
void write_literal(std::string& out, const Literal& l);
// The float text alone, as above.
void write_float_text(std::string& out, double v);
// Text between double quotes with backslash escapes for the double quote, the backslash, tab,
// carriage return, line feed, NUL, and \u{hex} for every other non-printable character.
void write_quoted_escaped(std::string& out, std::string_view text);

}  // namespace talvoro::egraph
