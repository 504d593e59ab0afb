// The FLINT side of the holonomic coefficient fields: owned fmpq_poly, fmpz_poly and
// fmpz_mpoly values and the conversions between them and the tower's exact types.
//
// Exposes FLINT types: include it only from the .cpp files of this module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_poly.h>

#include "flint/flint_int.hpp"
#include "flint/mpoly_mend.hpp"
#include "holonomic/qx_poly.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro::holo_flint {

// An owned fmpq_poly: integer numerators over one positive common denominator, canonical.
class QPoly {
 public:
  QPoly() noexcept { flint_thread_guard(); fmpq_poly_init(p_); }
  QPoly(const QPoly&) = delete;
  QPoly& operator=(const QPoly&) = delete;
  ~QPoly() { fmpq_poly_clear(p_); }
  fmpq_poly_struct* get() noexcept { return p_; }
  const fmpq_poly_struct* get() const noexcept { return p_; }
  slong length() const noexcept { return fmpq_poly_length(p_); }
  bool is_zero() const noexcept { return fmpq_poly_is_zero(p_) != 0; }

 private:
  fmpq_poly_t p_;
};

// An owned fmpz_poly.
class ZPoly {
 public:
  ZPoly() noexcept { flint_thread_guard(); fmpz_poly_init(p_); }
  ZPoly(const ZPoly&) = delete;
  ZPoly& operator=(const ZPoly&) = delete;
  ZPoly(ZPoly&& o) noexcept {
    fmpz_poly_init(p_);
    fmpz_poly_swap(p_, o.p_);
  }
  ZPoly& operator=(ZPoly&& o) noexcept {
    fmpz_poly_swap(p_, o.p_);
    return *this;
  }
  ~ZPoly() { fmpz_poly_clear(p_); }
  fmpz_poly_struct* get() noexcept { return p_; }
  const fmpz_poly_struct* get() const noexcept { return p_; }

 private:
  fmpz_poly_t p_;
};

// A FLINT multivariate context of `n` variables (lexicographic, variable 0 most significant),
// owned for a scope.
class MCtx {
 public:
  explicit MCtx(slong n) noexcept {
    flint_thread_guard();
    fmpz_mpoly_ctx_init(c_, n, ORD_LEX);
  }
  MCtx(const MCtx&) = delete;
  MCtx& operator=(const MCtx&) = delete;
  ~MCtx() { fmpz_mpoly_ctx_clear(c_); }
  const fmpz_mpoly_ctx_struct* get() const noexcept { return c_; }

 private:
  fmpz_mpoly_ctx_t c_;
};

// An owned fmpz_mpoly of a context that outlives it.
class MPoly {
 public:
  explicit MPoly(const MCtx& ctx) noexcept : ctx_(ctx.get()) { fmpz_mpoly_init(p_, ctx_); }
  // A zero polynomial in the context of `like`.
  struct SameCtx {};
  MPoly(SameCtx, const MPoly& like) noexcept : ctx_(like.ctx_) { fmpz_mpoly_init(p_, ctx_); }
  MPoly(const MPoly&) = delete;
  MPoly& operator=(const MPoly&) = delete;
  MPoly(MPoly&& o) noexcept : ctx_(o.ctx_) {
    fmpz_mpoly_init(p_, ctx_);
    fmpz_mpoly_swap(p_, o.p_, ctx_);
  }
  ~MPoly() {
    mend_after_unwind(p_);
    fmpz_mpoly_clear(p_, ctx_);
  }
  fmpz_mpoly_struct* get() noexcept { return p_; }
  const fmpz_mpoly_struct* get() const noexcept { return p_; }
  const fmpz_mpoly_ctx_struct* ctx() const noexcept { return ctx_; }
  bool is_zero() const noexcept { return fmpz_mpoly_is_zero(p_, ctx_) != 0; }

 private:
  const fmpz_mpoly_ctx_struct* ctx_;
  fmpz_mpoly_t p_;
};

// The canonical fmpq_poly of p (zeros at the top ignored).
void load(QPoly& out, const RatUniPoly& p);
RatUniPoly unload(const QPoly& p);
// The numerators of a canonical fmpq_poly as an integer polynomial (that is L·p, L the lcm of
// the coefficient denominators).
void load_z(ZPoly& out, std::span<const BigInt> a);
ZxPoly unload_z(const fmpz_poly_struct* p);
// The operand size (sum of bit lengths + 1) of the coefficients.
std::uint64_t operand_size_z(const fmpz_poly_struct* p) noexcept;
std::uint64_t operand_size_mpoly(const fmpz_mpoly_struct* p, const fmpz_mpoly_ctx_struct* ctx) noexcept;

// The monic gcd of two canonical fmpq_poly under the guard (operand size of both numerators):
// 1 when the guard refuses; the conventions of qx_gcd for zero and constant operands.
void guarded_gcd(QPoly& g, const QPoly& a, const QPoly& b);

// Z[x][y] in a two-variable context (variable 0 is y, variable 1 is x) and back.
void zxy_load(MPoly& out, const ZxyPoly& p);
ZxyPoly zxy_unload(const MPoly& p);

// zxy_gcd(a, b) and, when its y-degree is at least 1, the exact cofactors a/g and b/g (each
// none when the guarded division is refused or not exact), in one FLINT context. a and b are
// trimmed and non-zero.
struct ZxyGcdCofactors {
  ZxyPoly g;
  std::optional<ZxyPoly> ua, ub;
};
ZxyGcdCofactors zxy_gcd_cofactors(const ZxyPoly& a, const ZxyPoly& b);

}  // namespace talvoro::holo_flint
