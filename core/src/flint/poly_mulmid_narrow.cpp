#include "flint/poly_mulmid_narrow.hpp"

#include <algorithm>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>
#include <flint/mpn_extras.h>

#include "flint/mpn_mul_steps.hpp"

namespace talvoro {

flint_bitcnt_t poly_mulmid_narrow_bits(const fmpz* a, slong la, const fmpz* b, slong lb, slong hi) {
  la = std::min(la, hi);
  lb = std::min(lb, hi);
  if (la <= 0 || lb <= 0) return 0;
  // prefix[j] = the largest bits of b_0 .. b_j; a zero b_j counts as 0 bits, which bounds it too
  // (|b_j| < 2^0).
  std::vector<flint_bitcnt_t> prefix(static_cast<std::size_t>(lb));
  flint_bitcnt_t top_b = 0;
  for (slong j = 0; j < lb; ++j) {
    top_b = std::max<flint_bitcnt_t>(top_b, fmpz_bits(b + j));
    prefix[static_cast<std::size_t>(j)] = top_b;
  }
  // |a_i·b_j| < 2^(bits a_i + bits b_j), and a coefficient below hi sums at most min(la, lb) such
  // products.
  flint_bitcnt_t pair = 0, top_a = 0;
  bool any = false;
  for (slong i = 0; i < la; ++i) {
    const flint_bitcnt_t bits = fmpz_bits(a + i);
    top_a = std::max(top_a, bits);
    if (bits == 0) continue;
    const slong j = std::min<slong>(lb, hi - i) - 1;
    if (j < 0 || prefix[static_cast<std::size_t>(j)] == 0) continue;
    any = true;
    pair = std::max(pair, bits + prefix[static_cast<std::size_t>(j)]);
  }
  if (!any) return 0;
  const flint_bitcnt_t terms = FLINT_BIT_COUNT(static_cast<ulong>(std::min(la, lb)));
  return std::max(pair + terms, std::max(top_a, top_b) + 1) + 1;
}

bool poly_mulmid_narrow(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong lo, slong hi, bool steps) {
  _fmpz_vec_zero(res, hi - lo);
  la = std::min(la, hi);
  lb = std::min(lb, hi);
  // Leading zeros: the packed operands are positive when their top coefficient is (a negative one
  // is packed negated and the product's sign restored on unpacking).
  while (la > 0 && fmpz_is_zero(a + la - 1)) --la;
  while (lb > 0 && fmpz_is_zero(b + lb - 1)) --lb;
  if (la == 0 || lb == 0 || lo >= la + lb - 1) return true;
  const flint_bitcnt_t w = poly_mulmid_narrow_bits(a, la, b, lb, hi);
  if (w == 0) return true;
  const int neg_a = fmpz_sgn(a + la - 1) > 0 ? 0 : -1;
  const int neg_b = fmpz_sgn(b + lb - 1) > 0 ? 0 : -1;
  const slong limbs_a = static_cast<slong>((w * static_cast<flint_bitcnt_t>(la) - 1) / FLINT_BITS + 1);
  const slong limbs_b = static_cast<slong>((w * static_cast<flint_bitcnt_t>(lb) - 1) / FLINT_BITS + 1);
  auto* packed = static_cast<ulong*>(flint_calloc(static_cast<std::size_t>(limbs_a + limbs_b), sizeof(ulong)));
  auto* product = static_cast<ulong*>(flint_malloc(static_cast<std::size_t>(limbs_a + limbs_b) * sizeof(ulong)));
  _fmpz_poly_bit_pack(packed, a, la, w, neg_a);
  _fmpz_poly_bit_pack(packed + limbs_a, b, lb, w, neg_b);
  const mp_limb_t* longer = limbs_a >= limbs_b ? packed : packed + limbs_a;
  const mp_limb_t* shorter = limbs_a >= limbs_b ? packed + limbs_a : packed;
  const slong limbs_long = std::max(limbs_a, limbs_b), limbs_short = std::min(limbs_a, limbs_b);
  if (steps && mpn_mul_wants_steps(limbs_long, limbs_short)) {
    if (!mpn_mul_steps(product, longer, limbs_long, shorter, limbs_short)) {
      flint_free(product);
      flint_free(packed);
      return false;
    }
  } else {
    flint_mpn_mul(product, longer, limbs_long, shorter, limbs_short);
  }
  // Only the coefficients the product has: above la + lb − 2 the window is zero.
  const slong top = std::min<slong>(hi, la + lb - 1);
  _fmpz_poly_bit_unpack(res, lo, top, product, w, neg_a ^ neg_b);
  flint_free(product);
  flint_free(packed);
  return true;
}

}  // namespace talvoro
