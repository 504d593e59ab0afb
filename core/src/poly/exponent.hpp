// Exponent vectors of sparse polynomials and their checked arithmetic.
//
// An exponent vector holds one unsigned 32-bit exponent per variable, entry i for variable i.
// In a MultiPoly term map trailing zero entries are never stored: the constant monomial is the
// empty vector and x0·x2² is (1, 0, 2). Vectors compare entry by entry from the first, a proper
// prefix first (std::lexicographical_compare), which with trimmed vectors is the lexicographic
// order of monomials with the first variable most significant.
//
// Every term of a polynomial keeps its total degree (the sum of its entries) within 32 bits;
// arithmetic that would leave that range reports E-POLY-004 where it can, and otherwise stops
// with exponent_overflow_panic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <type_traits>

#include "poly/conversion_error.hpp"

namespace talvoro {

// A vector of 32-bit exponents that keeps up to kInline entries in place (most polynomials
// have few variables) and moves to the heap beyond. A regular value type.
class ExpVec {
 public:
  static constexpr std::uint32_t kInline = 6;
  using value_type = std::uint32_t;
  using iterator = std::uint32_t*;
  using const_iterator = const std::uint32_t*;

  ExpVec() noexcept = default;
  ExpVec(std::size_t n, std::uint32_t v) { assign_fill(n, v); }
  ExpVec(std::initializer_list<std::uint32_t> xs) { assign_range(xs.begin(), xs.size()); }
  template <class It>
    requires(!std::is_integral_v<It>)
  ExpVec(It first, It last) {
    reserve(static_cast<std::size_t>(last - first));
    for (; first != last; ++first) push_back(static_cast<std::uint32_t>(*first));
  }
  ExpVec(const ExpVec& o) { assign_range(o.data_, o.size_); }
  ExpVec(ExpVec&& o) noexcept { steal(o); }
  ExpVec& operator=(const ExpVec& o) {
    if (this != &o) {
      size_ = 0;
      assign_range(o.data_, o.size_);
    }
    return *this;
  }
  ExpVec& operator=(ExpVec&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~ExpVec() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint32_t* data() noexcept { return data_; }
  const std::uint32_t* data() const noexcept { return data_; }
  std::uint32_t* begin() noexcept { return data_; }
  std::uint32_t* end() noexcept { return data_ + size_; }
  const std::uint32_t* begin() const noexcept { return data_; }
  const std::uint32_t* end() const noexcept { return data_ + size_; }
  std::uint32_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint32_t operator[](std::size_t i) const noexcept { return data_[i]; }
  std::uint32_t back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* fresh = new std::uint32_t[n];
    if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(std::uint32_t));
    if (data_ != inline_) delete[] data_;
    data_ = fresh;
    cap_ = static_cast<std::uint32_t>(n);
  }
  void push_back(std::uint32_t v) {
    if (size_ == cap_) reserve(std::size_t{cap_} * 2);
    data_[size_++] = v;
  }
  void pop_back() noexcept { --size_; }
  void resize(std::size_t n, std::uint32_t v = 0) {
    reserve(n);
    for (std::size_t i = size_; i < n; ++i) data_[i] = v;
    size_ = static_cast<std::uint32_t>(n);
  }
  void clear() noexcept { size_ = 0; }

  friend bool operator==(const ExpVec& a, const ExpVec& b) noexcept {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator<(const ExpVec& a, const ExpVec& b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void assign_fill(std::size_t n, std::uint32_t v) {
    reserve(n);
    std::fill_n(data_, n, v);
    size_ = static_cast<std::uint32_t>(n);
  }
  void assign_range(const std::uint32_t* src, std::size_t n) {
    reserve(n);
    if (n != 0) std::memcpy(data_, src, n * sizeof(std::uint32_t));
    size_ = static_cast<std::uint32_t>(n);
  }
  void steal(ExpVec& o) noexcept {
    size_ = o.size_;
    if (o.data_ != o.inline_) {
      data_ = o.data_;
      cap_ = o.cap_;
      o.data_ = o.inline_;
      o.cap_ = kInline;
    } else {
      std::memcpy(inline_, o.inline_, sizeof(inline_));
    }
    o.size_ = 0;
  }
  void release() noexcept {
    if (data_ != inline_) delete[] data_;
    data_ = inline_;
    cap_ = kInline;
    size_ = 0;
  }

  std::uint32_t* data_ = inline_;  // inline_ or a heap array of cap_ entries
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = kInline;
  std::uint32_t inline_[kInline] = {};
};

inline constexpr std::uint64_t kMaxExponent = 0xFFFFFFFFull;

// The fatal assertion of an exponent or total degree beyond 32 bits where no error value can
// be reported.
[[noreturn]] void exponent_overflow_panic();

// a + b entry by entry, the shorter counting as padded with zeros; the result has the longer
// length and keeps any trailing zeros. DegreeTooLarge (E-POLY-004) when an entry or the total
// degree of the sum passes 4294967295.
std::expected<ExpVec, ConversionError> exponents_add_checked(const ExpVec& a, const ExpVec& b);

// Removes trailing zero entries in place.
inline void trim_exponents(ExpVec& e) {
  while (!e.empty() && e.back() == 0) e.pop_back();
}

// The sum of the entries, exactly.
inline std::uint64_t exponent_sum(const ExpVec& e) {
  std::uint64_t s = 0;
  for (std::uint32_t x : e) s += x;
  return s;
}

}  // namespace talvoro
