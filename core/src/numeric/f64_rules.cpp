/*
 * Rounds exact numbers once to doubles and picks the rule by which a power is computed. Both forms
 * of literal_to_f64, for a pool node and for a node copy, send an Integer, Rational or Float to
 * the same conversions, so either route gives the same bits. A rational takes a plain division
 * when both parts are exact doubles, and MPFR otherwise. The exponent helpers tell a caller
 * whether a power is a short product or needs its exact integer exponent beside the rounded one.
 */
#include "numeric/f64_rules.hpp"

#include <variant>

#include "kernel/pool.hpp"
#include "numeric/services.hpp"

namespace talvoro {

namespace {

// Rounds an MPFR value set at 53 bits (with its ternary value) once more as IEEE double
// arithmetic would for a result in the subnormal range, inside the exponent range of doubles.
double subnormal_aware(mpq_srcptr q) {
  // The exponent range is MPFR's own shared state, not part of x, so it is saved here and put back
  // before returning.
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  // MPFR significands lie in [1/2, 1), so the least subnormal 2^-1074 is 0.5 * 2^-1073, and
  // doubles end below 2^1024.
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  // The ternary t records which way this rounding went; mpfr_subnormalize needs it to avoid
  // rounding twice in the wrong direction.
  int t = mpfr_set_q(x, q, MPFR_RNDN);
  t = mpfr_check_range(x, t, MPFR_RNDN);
  mpfr_subnormalize(x, t, MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

}  // namespace

double rational_to_f64_nearest(mpq_srcptr q) {
  mpz_srcptr num = mpq_numref(q);
  mpz_srcptr den = mpq_denref(q);
  // Both parts exact in f64: one correctly rounded IEEE division.
  if ((mpz_sgn(num) == 0 || mpz_sizeinbase(num, 2) <= 53) && mpz_sizeinbase(den, 2) <= 53)
    return mpz_get_d(num) / mpz_get_d(den);
  return subnormal_aware(q);
}

std::optional<double> literal_to_f64(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return integer_f64_nearest(pool.integer(id).mpz());
    case NodeKind::Rational: return rational_to_f64_nearest(pool.rational(id).get());
    case NodeKind::Float: return mpfr_to_f64_nearest(pool.float_value(id).get());
    default: return std::nullopt;
  }
}

std::optional<double> literal_to_f64(const ExprNode& node) {
  if (const auto* i = std::get_if<node::Integer>(&node)) return integer_f64_nearest(i->value.get());
  if (const auto* r = std::get_if<node::Rational>(&node)) return rational_to_f64_nearest(r->value.get());
  if (const auto* f = std::get_if<node::Float>(&node)) return mpfr_to_f64_nearest(f->value.get());
  return std::nullopt;
}

std::int8_t small_integer_exponent(const ExprPool& pool, ExprId exponent) {
  if (pool.kind(exponent) != NodeKind::Integer) return kNoSmallExponent;
  const IntRef n = pool.integer(exponent);
  if (!n.is_small()) return kNoSmallExponent;
  const std::int64_t v = n.small_value();
  return v >= -1 && v <= 3 ? static_cast<std::int8_t>(v) : kNoSmallExponent;
}

std::int8_t small_integer_exponent(const ExprNode& exponent) {
  const auto* i = std::get_if<node::Integer>(&exponent);
  // A value too wide for 64 bits cannot lie in -1 to 3, so the test precedes the conversion.
  if (i == nullptr || !i->value.fits_i64()) return kNoSmallExponent;
  const std::int64_t v = i->value.to_i64();
  return v >= -1 && v <= 3 ? static_cast<std::int8_t>(v) : kNoSmallExponent;
}

double pow_f64_large_rule(double b, double e, mpz_srcptr exact) { return pow_with_exact_exponent(exact, b, e); }

mpz_srcptr exact_integer_exponent(const ExprNode& exponent) {
  if (const auto* i = std::get_if<node::Integer>(&exponent)) return i->value.get();
  if (const auto* r = std::get_if<node::Rational>(&exponent))
    if (r->value.is_integer()) return mpq_numref(r->value.get());
  return nullptr;
}

}  // namespace talvoro
