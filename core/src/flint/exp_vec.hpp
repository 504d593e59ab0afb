// ExpVec: the exponent vector of the sparse polynomials over the integers (MultiPoly) and over
// prime fields (MultiPolyFp), shared by the modular methods and the polynomial module.
//
// One unsigned 32-bit exponent per variable, entry i for variable i. Vectors compare entry by
// entry from the first, a proper prefix first (std::lexicographical_compare). Needs no FLINT.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace talvoro {

// A vector of 32-bit exponents that keeps up to kInline entries in place (most polynomials
// have few variables) and moves to the heap beyond. A regular value type of 32 bytes: the
// in-place entries share their storage with the heap pointer, so that the term arrays of the
// sparse polynomials stay compact.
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
  [[gnu::always_inline]] ExpVec(const ExpVec& o) {
    if (o.is_inline()) [[likely]] copy_inline(o);
    else copy_from_heap(o);
  }
  ExpVec(ExpVec&& o) noexcept { steal(o); }
  ExpVec& operator=(const ExpVec& o) {
    if (this == &o) return *this;
    if (is_inline() && o.is_inline()) {
      copy_inline(o);
    } else {
      size_ = 0;
      assign_range(o.data(), o.size_);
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
  std::uint32_t* data() noexcept { return is_inline() ? inline_ : heap_; }
  const std::uint32_t* data() const noexcept { return is_inline() ? inline_ : heap_; }
  std::uint32_t* begin() noexcept { return data(); }
  std::uint32_t* end() noexcept { return data() + size_; }
  const std::uint32_t* begin() const noexcept { return data(); }
  const std::uint32_t* end() const noexcept { return data() + size_; }
  std::uint32_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint32_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint32_t back() const noexcept { return data()[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* fresh = new std::uint32_t[n];  // n > cap_ >= kInline
    if (is_inline()) {
      std::memcpy(fresh, inline_, sizeof inline_);
    } else {
      if (size_ != 0) std::memcpy(fresh, heap_, size_ * sizeof(std::uint32_t));
      delete[] heap_;
    }
    heap_ = fresh;
    cap_ = static_cast<std::uint32_t>(n);
  }
  void push_back(std::uint32_t v) {
    if (size_ == cap_) reserve(std::size_t{cap_} * 2);
    data()[size_++] = v;
  }
  void pop_back() noexcept { --size_; }
  void resize(std::size_t n, std::uint32_t v = 0) {
    reserve(n);
    std::uint32_t* d = data();
    for (std::size_t i = size_; i < n; ++i) d[i] = v;
    size_ = static_cast<std::uint32_t>(n);
  }
  void clear() noexcept { size_ = 0; }
  // Replaces the entries by the n values at src, each narrowed to 32 bits (the caller has
  // checked that they fit).
  template <class T>
  void assign_narrow(const T* src, std::size_t n) {
    reserve(n);
    std::uint32_t* d = data();
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint32_t>(src[i]);
    size_ = static_cast<std::uint32_t>(n);
  }

  // For an in-place vector of at most four entries, the entries as one 128-bit number: entry
  // 0 in the most significant 32 bits, missing entries 0. The numeric order of two keys is the
  // order of their vectors once the shorter is extended by zeros; a vector and its extensions
  // by zeros (equal keys) are ordered by their sizes. False for other vectors.
  bool packed_key4(unsigned __int128& key) const noexcept {
    if (!is_inline() || size_ > 4) return false;
    std::uint64_t w[2];
    std::memcpy(w, inline_, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
      // A little-endian word holds its first entry in the low half: swap the halves.
      w[0] = std::rotl(w[0], 32);
      w[1] = std::rotl(w[1], 32);
    }
    const unsigned __int128 all = (static_cast<unsigned __int128>(w[0]) << 64) | w[1];
    key = all & key4_mask(size_);
    return true;
  }

  friend bool operator==(const ExpVec& a, const ExpVec& b) noexcept {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator<(const ExpVec& a, const ExpVec& b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // In place exactly while the capacity is kInline: reserve only ever grows it.
  bool is_inline() const noexcept { return cap_ == kInline; }
  // The in-place storage copied whole (entries beyond the size included, as bytes): a few
  // word moves instead of a loop over the size. Both vectors are in place.
  void copy_inline(const ExpVec& o) noexcept {
    std::memcpy(inline_, o.inline_, sizeof inline_);
    size_ = o.size_;
  }
  [[gnu::noinline]] void copy_from_heap(const ExpVec& o) { assign_range(o.heap_, o.size_); }
  // The bits of the first n ≤ 4 entries in a key of packed_key4.
  static unsigned __int128 key4_mask(std::uint32_t n) noexcept {
    return n == 0 ? 0 : ~static_cast<unsigned __int128>(0) << (32 * (4 - n));
  }
  void assign_fill(std::size_t n, std::uint32_t v) {
    reserve(n);
    std::fill_n(data(), n, v);
    size_ = static_cast<std::uint32_t>(n);
  }
  void assign_range(const std::uint32_t* src, std::size_t n) {
    reserve(n);
    if (n != 0) std::memcpy(data(), src, n * sizeof(std::uint32_t));
    size_ = static_cast<std::uint32_t>(n);
  }
  void steal(ExpVec& o) noexcept {
    size_ = o.size_;
    cap_ = o.cap_;
    if (o.is_inline()) {
      std::memcpy(inline_, o.inline_, sizeof inline_);
    } else {
      heap_ = o.heap_;
      o.cap_ = kInline;
    }
    o.size_ = 0;
  }
  void release() noexcept {
    if (!is_inline()) delete[] heap_;
    cap_ = kInline;
    size_ = 0;
  }

  std::uint32_t size_ = 0;
  std::uint32_t cap_ = kInline;  // kInline: the entries are in inline_; more: in heap_
  union {
    std::uint32_t inline_[kInline]{};  // only the first size_ entries are meaningful
    std::uint32_t* heap_;            // cap_ entries
  };
};

static_assert(sizeof(ExpVec) == 32, "ExpVec: two words of size and capacity, then 24 bytes of entries or a pointer");

}  // namespace talvoro
