// ExpVec: the exponent vector of the sparse polynomials over the integers (MultiPoly) and over
// prime fields (MultiPolyFp), shared by the modular methods and the polynomial module.
//
// One unsigned 32-bit exponent per variable, entry i for variable i. Vectors compare entry by
// entry from the first, a proper prefix first (std::lexicographical_compare). Needs no FLINT.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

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
  // Replaces the entries by the n values at src, each narrowed to 32 bits (the caller has
  // checked that they fit).
  template <class T>
  void assign_narrow(const T* src, std::size_t n) {
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) data_[i] = static_cast<std::uint32_t>(src[i]);
    size_ = static_cast<std::uint32_t>(n);
  }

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
    if (n <= kInline) {
      // The usual short vector: a loop of known bound, which the compiler unrolls in place
      // rather than calling memcpy.
      for (std::size_t i = 0; i < kInline; ++i)
        if (i < n) data_[i] = src[i];
    } else {
      std::memcpy(data_, src, n * sizeof(std::uint32_t));
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  void steal(ExpVec& o) noexcept {
    size_ = o.size_;
    if (o.data_ != o.inline_) {
      data_ = o.data_;
      cap_ = o.cap_;
      o.data_ = o.inline_;
      o.cap_ = kInline;
    } else if (size_ != 0) {
      // An inline vector holds at most kInline exponents; the bound is stated so that the
      // compiler need not prove it.
      std::memcpy(inline_, o.inline_, std::min<std::size_t>(size_, kInline) * sizeof(std::uint32_t));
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
  std::uint32_t inline_[kInline];  // only the first size_ entries are ever read
};

}  // namespace talvoro
