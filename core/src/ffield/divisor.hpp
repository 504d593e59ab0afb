// Degree-one places of a hyperelliptic function field and divisors: finite formal
// Z-combinations of such places on the imaginary (odd-degree) model.
//
// A Place is a value with no link to a field: a finite point (x, y) in the coordinates of the
// normalised model, or the single place at infinity. Places are totally ordered (finite places
// by x then y, infinity last); that order governs every listing and text of a divisor.
//
// A Divisor holds its own copy of the field and an ordered map from place to a non-zero
// arbitrary-precision multiplicity. Every finite place in it lies on y² = a(x), and the field
// has odd degree. Operations build new divisors and leave their operands unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffield/function_field.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class Place {
 public:
  static Place finite(BigRat x, BigRat y) { return Place(false, std::move(x), std::move(y)); }
  static Place infinity() { return Place(true, BigRat(), BigRat()); }

  bool is_infinite() const noexcept { return infinite_; }
  // Only for a finite place.
  const BigRat& x() const noexcept { return x_; }
  const BigRat& y() const noexcept { return y_; }
  // (x, −y); infinity maps to itself.
  Place involution() const;
  // Infinity and the finite places with y = 0.
  bool is_ramified() const noexcept { return infinite_ || y_.sign() == 0; }
  // "∞" or "(x, y)".
  std::string fmt() const;

  // The place order: negative, zero or positive.
  friend int compare(const Place& a, const Place& b) noexcept;
  friend bool operator==(const Place& a, const Place& b) noexcept { return compare(a, b) == 0; }
  friend bool operator<(const Place& a, const Place& b) noexcept { return compare(a, b) < 0; }

 private:
  Place(bool inf, BigRat x, BigRat y) : infinite_(inf), x_(std::move(x)), y_(std::move(y)) {}
  bool infinite_;
  BigRat x_, y_;
};

enum class DivisorOrder { Less, Equal, Greater, Incomparable };

struct FiniteTerm {
  BigRat x, y;
  BigInt multiplicity;
};

class Divisor {
 public:
  // Terms in any order, duplicates summed, zero multiplicities dropped; EvenDegreeModel
  // ("Divisor") before any place is looked at, then NotOnCurve for the first finite place off
  // the curve.
  static std::expected<Divisor, FunctionFieldError> from_terms(const FunctionField& field,
                                                               std::vector<std::pair<Place, BigInt>> terms);
  static std::expected<Divisor, FunctionFieldError> zero(const FunctionField& field);

  const FunctionField& field() const noexcept { return field_; }
  const std::map<Place, BigInt>& map() const noexcept { return terms_; }

  static std::expected<Divisor, FunctionFieldError> add(const Divisor& a, const Divisor& b);
  static std::expected<Divisor, FunctionFieldError> sub(const Divisor& a, const Divisor& b);
  Divisor neg() const;
  Divisor scale(const BigInt& n) const;
  Divisor involution() const;

  BigInt degree() const;
  BigInt coefficient(const Place& p) const;
  std::vector<std::pair<Place, BigInt>> terms() const;
  std::vector<FiniteTerm> finite_terms() const;
  std::vector<Place> support() const;
  bool is_effective() const;
  bool is_zero() const noexcept { return terms_.empty(); }
  std::size_t size() const noexcept { return terms_.size(); }

  bool eq(const Divisor& o) const;
  DivisorOrder partial_cmp(const Divisor& o) const;
  // "0", or the terms joined by " + " ("2·(-1, 0) + (3, 4) + -1·∞").
  std::string fmt() const;

 private:
  Divisor(FunctionField f, std::map<Place, BigInt> t) : field_(std::move(f)), terms_(std::move(t)) {}
  FunctionField field_;
  std::map<Place, BigInt> terms_;
};

}  // namespace talvoro
