/*
 * Tests the FLINT ball layout by building small values and reading them back through the header's
 * types and macros. Four checks run in a fixed order: complex matrix, real matrix, real ball,
 * complex ball. The first mismatch ends the run with its message, and holders with destructors
 * release the values on that early return too. The outcome is kept in a function-local static,
 * which the boolean query reduces to yes or no.
 */
#include "ball/arb_probe.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <flint/acb.h>
#include <flint/acb_mat.h>
#include <flint/arb.h>
#include <flint/arb_mat.h>
#include <fmt/format.h>

namespace talvoro {

namespace {

// The watched tail is what the header leaves of this buffer: a 32-byte header would leave bytes 32
// to 63 to check.
constexpr std::size_t kBufferBytes = 64;
constexpr unsigned char kFill = 0xAA;

// A 1 x 2 ball matrix built inside a buffer of known contents, so that a library that writes a
// larger matrix header than ours would show up as changed bytes past the header.
template <class MatStruct, void (*Init)(MatStruct*, slong, slong), void (*Clear)(MatStruct*)>
struct ProbeMatrix {
  alignas(std::max_align_t) unsigned char buffer[kBufferBytes];
  MatStruct* mat() { return reinterpret_cast<MatStruct*>(buffer); }
  ProbeMatrix() {
    static_assert(sizeof(MatStruct) <= kBufferBytes);
    // The fill has to precede Init, since tail_untouched compares against it afterwards.
    std::memset(buffer, kFill, sizeof buffer);
    // Two columns are the least that give neighbouring entries in one row, whose distance
    // run_probe compares with the entry size.
    Init(mat(), 1, 2);
  }
  ~ProbeMatrix() { Clear(mat()); }
  bool tail_untouched() const {
    return std::all_of(buffer + sizeof(MatStruct), buffer + kBufferBytes, [](unsigned char b) { return b == kFill; });
  }
};

struct ProbeArbValue {
  arb_t v;
  ProbeArbValue() { arb_init(v); }
  ~ProbeArbValue() { arb_clear(v); }
};

struct ProbeAcbValue {
  acb_t v;
  ProbeAcbValue() { acb_init(v); }
  ~ProbeAcbValue() { acb_clear(v); }
};

std::expected<void, std::string> run_probe() {
  {
    ProbeMatrix<acb_mat_struct, acb_mat_init, acb_mat_clear> m;
    // The casts to char pointers make the difference a count of bytes rather than of entries.
    const auto distance = reinterpret_cast<const char*>(acb_mat_entry_ptr(m.mat(), 0, 1)) -
                          reinterpret_cast<const char*>(acb_mat_entry_ptr(m.mat(), 0, 0));
    if (distance != static_cast<std::ptrdiff_t>(sizeof(acb_struct)))
      return std::unexpected(fmt::format("FLINT's acb_struct is {} bytes, this build assumes {}", distance, sizeof(acb_struct)));
    if (!m.tail_untouched())
      return std::unexpected(fmt::format(
          "acb_mat_init wrote past the {} bytes acb_mat_struct is assumed to occupy; the FLINT headers and "
          "library disagree", sizeof(acb_mat_struct)));
  }
  {
    ProbeMatrix<arb_mat_struct, arb_mat_init, arb_mat_clear> m;
    const auto distance = reinterpret_cast<const char*>(arb_mat_entry_ptr(m.mat(), 0, 1)) -
                          reinterpret_cast<const char*>(arb_mat_entry_ptr(m.mat(), 0, 0));
    if (distance != static_cast<std::ptrdiff_t>(sizeof(arb_struct)))
      return std::unexpected(fmt::format("FLINT's arb_struct is {} bytes, this build assumes {}", distance, sizeof(arb_struct)));
    if (!m.tail_untouched())
      return std::unexpected(fmt::format(
          "arb_mat_init wrote past the {} bytes arb_mat_struct is assumed to occupy; the FLINT headers and "
          "library disagree", sizeof(arb_mat_struct)));
  }
  {
    ProbeArbValue x;
    // 1.5 is exact in binary, so the midpoint must read back equal and the radius as 0, with no
    // tolerance.
    arb_set_d(x.v, 1.5);
    const double mid = arf_get_d(arb_midref(x.v), ARF_RND_NEAR);
    const double rad = mag_get_d(arb_radref(x.v));
    if (mid != 1.5 || rad != 0.0)
      return std::unexpected(fmt::format(
          "arb_struct field offsets disagree with FLINT: read mid={}, rad={} from a ball set to exactly 1.5", mid, rad));
  }
  {
    ProbeAcbValue z;
    // The parts differ in size and sign, so exchanged parts would read as re=-3.5, im=2.25 and
    // fail.
    acb_set_d_d(z.v, 2.25, -3.5);
    const double re = arf_get_d(arb_midref(acb_realref(z.v)), ARF_RND_NEAR);
    const double im = arf_get_d(arb_midref(acb_imagref(z.v)), ARF_RND_NEAR);
    if (re != 2.25 || im != -3.5)
      return std::unexpected(
          fmt::format("acb_struct field offsets disagree with FLINT: read re={}, im={} from 2.25 - 3.5i", re, im));
  }
  return {};
}

}  // namespace

const std::expected<void, std::string>& probe_ball_layout() {
  // Initialisation of a local static is thread-safe, and concurrent first callers wait for one
  // run. If run_probe throws, nothing is stored and the next call probes again.
  static const std::expected<void, std::string> outcome = run_probe();
  return outcome;
}

bool arb_backend_available() noexcept {
  try {
    // Building a failure message can allocate and throw, and an exception leaving this noexcept
    // function would terminate the process.
    return probe_ball_layout().has_value();
  } catch (...) {
    return false;  // the probe itself could not run (out of memory): the layer is not usable
  }
}

}  // namespace talvoro
