// MultiPolyTerms: the ordered map from exponent vectors to coefficients of a MultiPoly.
//
// A sorted array of (exponent vector, coefficient) pairs, ascending in the order of ExpVec
// (entry by entry, a proper prefix first), with the interface of an ordered map: lookups and
// insertions by key, iteration upward (the constant term first) and downward (rbegin: the
// greatest monomial first). Stored contiguously, so that polynomials converted from FLINT are
// built by appending and read without pointer chasing; an insertion inside the array costs a
// move of the entries behind it, so bulk work appends in order (append_sorted) or merges
// (MultiPoly::add_terms) instead of inserting term by term.
//
// The map itself allows zero coefficients; MultiPoly's invariants forbid them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "flint/exp_vec.hpp"
#include "poly/coeff.hpp"

namespace talvoro {

class MultiPolyTerms {
 public:
  using key_type = ExpVec;
  using mapped_type = Coeff;
  using value_type = std::pair<ExpVec, Coeff>;
  using Storage = std::vector<value_type>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;
  using reverse_iterator = Storage::reverse_iterator;
  using const_reverse_iterator = Storage::const_reverse_iterator;
  using size_type = std::size_t;

  MultiPolyTerms() = default;
  // Entries in any order; a later entry for a key already present replaces it.
  template <class It>
  MultiPolyTerms(It first, It last) {
    for (; first != last; ++first) insert_or_assign(end(), ExpVec(first->first), Coeff(first->second));
  }
  MultiPolyTerms(std::initializer_list<value_type> entries) : MultiPolyTerms(entries.begin(), entries.end()) {}

  size_type size() const noexcept { return v_.size(); }
  bool empty() const noexcept { return v_.empty(); }
  void clear() noexcept { v_.clear(); }
  void reserve(size_type n) { v_.reserve(n); }

  iterator begin() noexcept { return v_.begin(); }
  iterator end() noexcept { return v_.end(); }
  const_iterator begin() const noexcept { return v_.begin(); }
  const_iterator end() const noexcept { return v_.end(); }
  reverse_iterator rbegin() noexcept { return v_.rbegin(); }
  reverse_iterator rend() noexcept { return v_.rend(); }
  const_reverse_iterator rbegin() const noexcept { return v_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return v_.rend(); }

  iterator lower_bound(const ExpVec& k) { return std::lower_bound(v_.begin(), v_.end(), k, KeyLess{}); }
  const_iterator lower_bound(const ExpVec& k) const { return std::lower_bound(v_.begin(), v_.end(), k, KeyLess{}); }
  iterator find(const ExpVec& k) {
    auto it = lower_bound(k);
    return it != v_.end() && it->first == k ? it : v_.end();
  }
  const_iterator find(const ExpVec& k) const {
    auto it = lower_bound(k);
    return it != v_.end() && it->first == k ? it : v_.end();
  }
  bool contains(const ExpVec& k) const { return find(k) != end(); }
  const Coeff& at(const ExpVec& k) const { return find(k)->second; }

  // The entry of k, made with the coefficient 0 when missing; (its position, whether made).
  std::pair<iterator, bool> try_emplace(ExpVec k) { return emplace(std::move(k), Coeff()); }
  // Inserts (k, c) unless k is present; (the entry of k, whether inserted).
  std::pair<iterator, bool> emplace(ExpVec k, Coeff c) {
    if (v_.empty() || v_.back().first < k) {
      v_.emplace_back(std::move(k), std::move(c));
      return {std::prev(v_.end()), true};
    }
    auto it = lower_bound(k);
    if (it != v_.end() && it->first == k) return {it, false};
    return {v_.emplace(it, std::move(k), std::move(c)), true};
  }
  // As emplace; the hint only speeds up appending at the end.
  iterator emplace_hint(const_iterator, ExpVec k, Coeff c) { return emplace(std::move(k), std::move(c)).first; }
  iterator insert_or_assign(const_iterator, ExpVec k, Coeff c) {
    auto [it, inserted] = emplace(std::move(k), Coeff());
    it->second = std::move(c);
    return it;
  }
  // Appends an entry whose key is greater than every key present.
  void append_sorted(ExpVec k, Coeff c) { v_.emplace_back(std::move(k), std::move(c)); }
  // The same with the key and coefficient copied straight into the new entry.
  void append_sorted_copy(const ExpVec& k, const Coeff& c) { v_.emplace_back(k, c); }
  void append_sorted_copy(const ExpVec& k, Coeff&& c) { v_.emplace_back(k, std::move(c)); }
  // The same with a copy of an entry of another map; the new entry.
  value_type& append_sorted_copy(const value_type& t) { return v_.emplace_back(t); }
  // Appends an empty entry (the empty vector, coefficient 0) for the caller to fill with a key
  // greater than every key present.
  value_type& append_slot() { return v_.emplace_back(); }
  // Removes the last entry.
  void pop_back() { v_.pop_back(); }

  iterator erase(const_iterator pos) { return v_.erase(pos); }
  size_type erase(const ExpVec& k) {
    auto it = find(k);
    if (it == v_.end()) return 0;
    v_.erase(it);
    return 1;
  }
  // Removes the entries with a zero coefficient.
  void remove_zeros() {
    v_.erase(std::remove_if(v_.begin(), v_.end(), [](const value_type& t) { return t.second.is_zero(); }), v_.end());
  }

  friend bool operator==(const MultiPolyTerms& a, const MultiPolyTerms& b) { return a.v_ == b.v_; }

 private:
  struct KeyLess {
    bool operator()(const value_type& t, const ExpVec& k) const { return t.first < k; }
  };
  Storage v_;
};

}  // namespace talvoro
