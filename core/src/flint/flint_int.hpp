// The bottom layer of the FLINT bridge: FLINT integers and the per-thread cleanup guard.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// FlintInt owns one fmpz (FLINT's one-word integer: a small value inline, or a reference to a
// GMP integer kept by FLINT); it is a regular value. Conversions to and from the kernel's
// BigInt are exact and never fail.
#pragma once

#include <cstdint>
#include <string>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz.h>

#include "kernel/number.hpp"

namespace talvoro {

// Registers, on a thread's first FLINT use, the release of FLINT's per-thread caches
// (flint_cleanup) at the thread's exit. Called before every FLINT object initialisation; after
// the first call on a thread it is one compare of a thread-local byte.
void flint_thread_guard() noexcept;

class FlintInt {
 public:
  FlintInt() noexcept { flint_thread_guard(); fmpz_init(v_); }
  FlintInt(const FlintInt& o) { flint_thread_guard(); fmpz_init_set(v_, o.v_); }
  FlintInt(FlintInt&& o) noexcept { *v_ = *o.v_; fmpz_init(o.v_); }
  FlintInt& operator=(const FlintInt& o) { fmpz_set(v_, o.v_); return *this; }
  FlintInt& operator=(FlintInt&& o) noexcept { fmpz_swap(v_, o.v_); return *this; }
  ~FlintInt() { fmpz_clear(v_); }

  fmpz* get() noexcept { return v_; }
  const fmpz* get() const noexcept { return v_; }

 private:
  fmpz_t v_;
};

// FLINT's random state, initialised with FLINT's fixed seed (so a computation that draws from it
// repeats itself) and released with its owner.
class FlintRandom {
 public:
  FlintRandom() noexcept { flint_thread_guard(); flint_rand_init(state); }
  ~FlintRandom() { flint_rand_clear(state); }
  FlintRandom(const FlintRandom&) = delete;
  FlintRandom& operator=(const FlintRandom&) = delete;

  flint_rand_t state;
};

// The value of a GMP integer as an fmpz.
FlintInt integer_to_fmpz(const BigInt& v);
// The value of an fmpz as a GMP integer.
BigInt fmpz_to_integer(const fmpz* v);

// Appends the decimal text of `v` to `out` ("-123", "0"). Should FLINT give no text, "<err>"
// is appended, and "<utf8-err>" for text that is not UTF-8.
void fmt_fmpz(const fmpz* v, std::string& out);
// The decimal text of `v`, as fmt_fmpz writes it.
std::string fmpz_to_decimal(const fmpz* v);

// An approximation of log2 |v|, 0.0 for zero. Values of more than 1000 bits are shifted down
// to their leading 64 bits first, so the result never overflows the range of a double.
double integer_log2(const BigInt& v);

}  // namespace talvoro
