#include "flint/flint_int.hpp"

#include <limits>

#include <flint/flint.h>

namespace talvoro {

namespace {

enum class GuardState : unsigned char { Unregistered, Registered, Destroyed };

thread_local GuardState t_guard = GuardState::Unregistered;

struct ThreadCleanup {
  ~ThreadCleanup() {
    t_guard = GuardState::Destroyed;
    flint_cleanup();
  }
};

}  // namespace

void flint_thread_guard() noexcept {
  if (t_guard != GuardState::Unregistered) [[likely]] return;
  // Constructing a thread_local with a destructor registers that destructor with the C
  // library's thread-exit machinery; it runs once, when this thread ends. A thread whose guard
  // already ran (FLINT used from a later thread-exit destructor) never registers again.
  static thread_local ThreadCleanup cleanup;
  (void)cleanup;
  t_guard = GuardState::Registered;
}

FlintInt integer_to_fmpz(const BigInt& v) {
  FlintInt out;
  const mpz_srcptr z = v.get();
  const int s = z->_mp_size;
  constexpr mp_limb_t kTop = mp_limb_t{1} << 63;
  if (s == 0) return out;
  if (s == 1 && z->_mp_d[0] < kTop) {
    fmpz_set_si(out.get(), static_cast<slong>(z->_mp_d[0]));
  } else if (s == -1 && z->_mp_d[0] <= kTop) {
    // Two's complement negation of the magnitude; covers -2^63 exactly.
    fmpz_set_si(out.get(), static_cast<slong>(~z->_mp_d[0] + 1));
  } else {
    fmpz_set_ui_array(out.get(), z->_mp_d, s < 0 ? -s : s);
    if (s < 0) fmpz_neg(out.get(), out.get());
  }
  return out;
}

BigInt fmpz_to_integer(const fmpz* v) {
  if (fmpz_fits_si(v)) return BigInt::from_i64(fmpz_get_si(v));
  BigInt out;
  fmpz_get_mpz(out.get(), v);
  return out;
}

}  // namespace talvoro
