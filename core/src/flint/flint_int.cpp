#include "flint/flint_int.hpp"

#include <cmath>
#include <limits>
#include <string_view>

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

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

void fmt_fmpz(const fmpz* v, std::string& out) {
  char* text = fmpz_get_str(nullptr, 10, v);
  if (text == nullptr) {
    out += "<err>";
    return;
  }
  const std::string_view view(text);
  if (is_utf8(view)) out += view;
  else out += "<utf8-err>";
  flint_free(text);
}

std::string fmpz_to_decimal(const fmpz* v) {
  std::string out;
  fmt_fmpz(v, out);
  return out;
}

double integer_log2(const BigInt& v) {
  if (v.is_zero()) return 0.0;
  const std::size_t bits = mpz_sizeinbase(v.get(), 2);
  if (bits <= 1000) return std::log2(std::fabs(mpz_get_d(v.get())));
  // |v| = top * 2^(bits - 64) + lower bits, with top holding the leading 64 bits.
  BigInt top;
  mpz_abs(top.get(), v.get());
  mpz_tdiv_q_2exp(top.get(), top.get(), bits - 64);
  const double lead = static_cast<double>(mpz_getlimbn(top.get(), 0));
  return static_cast<double>(bits - 64) + std::log2(lead);
}

}  // namespace talvoro
