#include "sort/bignum.hpp"

#include <absl/hash/hash.h>

#include "store.hpp"

namespace talvoro::egraph {

std::string BigInt::to_string() const {
  std::string s(mpz_sizeinbase(v_, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v_);
  s.resize(std::char_traits<char>::length(s.c_str()));
  return s;
}

std::optional<BigInt> BigInt::from_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  BigInt r;
  std::string s(text);
  if (mpz_set_str(r.v_, s.c_str(), 10) != 0) return std::nullopt;
  return r;
}

std::optional<int64_t> BigInt::to_i64() const {
  if (!mpz_fits_slong_p(v_)) return std::nullopt;
  return static_cast<int64_t>(mpz_get_si(v_));
}

namespace {

// The sign, the size and at most eight limbs (the four lowest and the four highest): equal
// numbers hash alike, and numbers that differ only in their middle limbs are told apart by the
// store's equality test. Hashing every limb would cost more than the arithmetic of an addition.
std::size_t bignum_hash_mpz(mpz_srcptr z) {
  std::size_t n = mpz_size(z);
  const mp_limb_t* limbs = mpz_limbs_read(z);
  uint64_t h = (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(mpz_sgn(z) < 0);
  auto mix = [&h](uint64_t limb) {
    h = (h ^ limb) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  if (n <= 8) {
    for (std::size_t i = 0; i < n; ++i) mix(limbs[i]);
  } else {
    for (std::size_t i = 0; i < 4; ++i) mix(limbs[i]);
    for (std::size_t i = n - 4; i < n; ++i) mix(limbs[i]);
  }
  return static_cast<std::size_t>(h);
}

struct BigIntStoreHash {
  std::size_t operator()(const BigInt& x) const { return x.hash(); }
};
struct BigIntStoreEq {
  bool operator()(const BigInt& a, const BigInt& b) const { return a == b; }
};
struct BigRatStoreHash {
  std::size_t operator()(const BigRat& x) const { return x.hash(); }
};
struct BigRatStoreEq {
  bool operator()(const BigRat& a, const BigRat& b) const { return a == b; }
};

using BigIntStore = InternStore<BigInt, BigIntStoreHash, BigIntStoreEq>;
using BigRatStore = InternStore<BigRat, BigRatStoreHash, BigRatStoreEq>;

// Created on first use and never destroyed: values made by any engine stay valid until exit.
BigIntStore& bigint_store_instance() {
  static BigIntStore* store = new BigIntStore();
  return *store;
}
BigRatStore& bigrat_store_instance() {
  static BigRatStore* store = new BigRatStore();
  return *store;
}

}  // namespace

std::size_t BigInt::hash() const { return bignum_hash_mpz(v_); }

// Stored rationals are canonical, so hashing the canonical numerator and denominator hashes by
// value.
std::size_t BigRat::hash() const {
  return absl::HashOf(bignum_hash_mpz(mpq_numref(v_)), bignum_hash_mpz(mpq_denref(v_)));
}

const BigInt& bigint_load(Value v) { return bigint_store_instance().get(v.bits); }
Value bigint_store(BigInt&& x) { return Value{bigint_store_instance().intern(std::move(x))}; }
Value bigint_store_copy(const BigInt& x) { return Value{bigint_store_instance().intern(x)}; }
const BigRat& bigrat_load(Value v) { return bigrat_store_instance().get(v.bits); }
Value bigrat_store(BigRat&& x) { return Value{bigrat_store_instance().intern(std::move(x))}; }
Value bigrat_store_copy(const BigRat& x) { return Value{bigrat_store_instance().intern(x)}; }

std::optional<int64_t> rational_to_i64(const BigRat& r) {
  BigInt q;
  mpz_tdiv_q(q.get(), mpq_numref(r.get()), mpq_denref(r.get()));
  return q.to_i64();
}

}  // namespace talvoro::egraph
