// Q(x), its gcd layer and the guard (see qx_frac.hpp).
#include "holonomic/qx_frac.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <variant>

#include <flint/fmpz_poly.h>

#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "flint/gcd_checked.hpp"
#include "holonomic/qflint.hpp"
#include "kernel/construct.hpp"

namespace talvoro {

namespace {

using holo_flint::QPoly;
using holo_flint::ZPoly;

// --- The guard records of the calling thread ---------------------------------------------------

struct QFieldGuardState {
  std::optional<std::uint64_t> counter;
  QFieldTrip trip;
};

// The function-local thread_local gives every thread its own record, built on first use with no
// counter and no trip. The accessors hand out references into this one object, so a write through
// them changes what the guard sees next.
QFieldGuardState& qfield_state() noexcept {
  thread_local QFieldGuardState s;
  return s;
}

// Steps 1 to 5 of a guarded step: count, then cancellation, budget and memory.
bool qfield_count_and_poll() {
  QFieldGuardState& s = qfield_state();
  if (!s.counter) return true;
  // Tested before the increment: once a trip is recorded, the counter keeps the value it had when
  // the guard tripped.
  if (!std::holds_alternative<std::monostate>(s.trip)) return false;
  if (*s.counter != UINT64_MAX) ++*s.counter;
  // The limit itself is still allowed: step 2000000 passes this test and step 2000001 records
  // QFieldStepTrip{2000001}.
  if (*s.counter > kQFieldMaxGuardSteps) {
    s.trip = QFieldStepTrip{*s.counter};
    return false;
  }
  // Cancellation is asked before the budget and memory, so a step that several of them would
  // refuse is recorded as Cancelled.
  if (is_cancelled()) {
    s.trip = BudgetError(BudgetError::Cancelled{});
    return false;
  }
  if (auto t = budget_tick(); !t) {
    s.trip = BudgetError(t.error());
    return false;
  }
  if (auto m = check_memory(); !m) {
    s.trip = m.error();
    return false;
  }
  return true;
}

// c made monic in place (both fmpq_poly scaled by 1/lc(d)); d must not be zero.
void qx_make_den_monic(QPoly& n, QPoly& d) {
  const slong deg = fmpq_poly_degree(d.get());
  // The leading coefficient is the stored integer over the common denominator, so it is 1 exactly
  // when the two agree: x + 1/2 is stored as {1, 2} over 2, and 2 equals 2.
  if (fmpz_equal(d.get()->coeffs + deg, d.get()->den)) return;  // leading coefficient 1
  fmpq_t lc;
  fmpq_init(lc);
  fmpq_poly_get_coeff_fmpq(lc, d.get(), deg);
  // Dividing both parts by the same lc keeps the quotient: 3 over 2x + 4 becomes 3/2 over x + 2.
  // lc is a separate copy, so changing d does not disturb it.
  fmpq_poly_scalar_div_fmpq(n.get(), n.get(), lc);
  fmpq_poly_scalar_div_fmpq(d.get(), d.get(), lc);
  fmpq_clear(lc);
}

// Turns a FLINT pair into a QxFrac, changing n and d in place. No gcd is taken here, so callers
// must cancel common factors first. A zero n gives 0 over 1 whatever d is; a zero d skips the
// scaling, because it has no leading coefficient to divide by.
QxFrac qx_from_flint(QPoly& n, QPoly& d) {
  if (n.is_zero()) return QxFrac::zero();
  if (!d.is_zero()) qx_make_den_monic(n, d);
  QxFrac out;
  out.num = holo_flint::unload(n);
  out.den = holo_flint::unload(d);
  return out;
}

bool qx_den_is_one(const RatUniPoly& d) { return d.size() == 1 && d[0].is_one(); }

// The length without trailing zeros, p itself left untouched: 0 for the zero polynomial, 1 for a
// non-zero constant, otherwise the degree plus one.
std::size_t qx_effective_length(const RatUniPoly& p) {
  std::size_t n = p.size();
  while (n > 0 && p[n - 1].sign() == 0) --n;
  return n;
}

// (p/g, q/g) on FLINT values for the guarded gcd g, when g is not constant and both divide.
void qx_cancel_flint(QPoly& p, QPoly& q) {
  // Non-zero constants are units over Q, so two operands can share a real factor only when both
  // have length 2 or more. Returning here also spends no guarded step.
  if (p.length() < 2 || q.length() < 2) return;
  QPoly g;
  holo_flint::guarded_gcd(g, p, q);
  if (g.length() < 2) return;
  QPoly a, b;
  // Both quotients are built in a and b before either operand is touched, so a failed division
  // leaves p and q as they were. Swapping only one of them would change the value of the fraction.
  if (!fmpq_poly_divides(a.get(), p.get(), g.get())) return;
  if (!fmpq_poly_divides(b.get(), q.get(), g.get())) return;
  fmpq_poly_swap(p.get(), a.get());
  fmpq_poly_swap(q.get(), b.get());
}

}  // namespace

// --- Guard -----------------------------------------------------------------------------------

std::optional<std::uint64_t>& qfield_guard_counter() noexcept { return qfield_state().counter; }
QFieldTrip& qfield_trip() noexcept { return qfield_state().trip; }
bool qfield_tripped() noexcept { return !std::holds_alternative<std::monostate>(qfield_state().trip); }

QFieldTrip take_qfield_trip() noexcept {
  QFieldTrip out = std::move(qfield_state().trip);
  // Moving from a variant leaves it holding the same alternative, so without this reset the record
  // would still read as tripped and later armed steps would refuse.
  qfield_state().trip = std::monostate{};
  return out;
}

bool qfield_entry_check() { return qfield_count_and_poll(); }

bool qfield_guard(std::uint64_t size) {
  // With the guard off this returns before the size test too, so operands of any size pass.
  if (!qfield_state().counter) return true;
  // The shared checks come first, so a trip already recorded is not overwritten by an operand trip
  // below. The size limit is inclusive: 1048576 passes and 1048577 trips.
  if (!qfield_count_and_poll()) return false;
  if (size > kQFieldMaxOperandBits) {
    qfield_state().trip = QFieldOperandTrip{size};
    return false;
  }
  return true;
}

QFieldGuardArm::QFieldGuardArm() {
  QFieldGuardState& s = qfield_state();
  // Only the counter is saved. A trip still recorded from earlier is dropped here, so it must be
  // taken before a new scope is armed.
  s.trip = std::monostate{};
  saved_ = s.counter;
  s.counter = 0;
}

// The trip is left in place, so the owner can still take it after the scope ends. If the restored
// counter is absent, a leftover trip does not stop guarded steps, because the absent counter is
// tested first.
QFieldGuardArm::~QFieldGuardArm() { qfield_state().counter = saved_; }

// --- Q(x) ------------------------------------------------------------------------------------

QxFrac QxFrac::zero() { return QxFrac{}; }
QxFrac QxFrac::one() { return QxFrac{RatUniPoly::from_i64s({1}), RatUniPoly::from_i64s({1})}; }

QxFrac QxFrac::from_rational(const BigRat& w) { return QxFrac{RatUniPoly::constant(w), RatUniPoly::from_i64s({1})}; }

QxFrac QxFrac::from_poly(RatUniPoly p) { return QxFrac{std::move(p), RatUniPoly::from_i64s({1})}; }

// With the denominator 1, reduce skips both of its gcd branches. What remains is the round trip
// through FLINT, which drops trailing zeros, and a zero p becomes 0 over 1.
QxFrac QxFrac::from_poly_reduced(RatUniPoly p) { return reduce(std::move(p), RatUniPoly::from_i64s({1})); }

namespace {

// Whether the integer numerators of a and b (both of length at least 2) are proved coprime by
// their images modulo one word prime dividing neither leading coefficient (a common factor over
// Q keeps its degree there). False says nothing. FLINT's gcd over Z of a coprime pair of length
// 2 000 takes 25 ms in one call, most of it the gcd modulo its first prime; here the reduction
// is metered and that gcd runs in steps with checkpoints. A stop throws inside a BudgetStopScope
// (see poll.hpp) and answers false elsewhere, as does any other refusal.
bool qx_coprime_modulo_prime(const fmpq_poly_struct* a, const fmpq_poly_struct* b) {
  // The numerators seen as integer polynomials, nothing copied.
  const fmpz_poly_struct na{a->coeffs, a->alloc, a->length};
  // Both views borrow the coefficient arrays and must not be cleared. Leaving out the common
  // denominators is harmless, since a non-zero constant factor does not change the degree of a gcd
  // over Q.
  const fmpz_poly_struct nb{b->coeffs, b->alloc, b->length};
  auto degree = gcd_degree_modulo_a_prime(&na, &nb);
  if (!degree) {
    const auto& v = degree.error().value();
    // Only these three errors count as a stop. Any other refusal just returns false, and reduce
    // then goes on to the full gcd.
    const bool stop = std::holds_alternative<BudgetError::WallClock>(v) || std::holds_alternative<BudgetError::Steps>(v) ||
                      std::holds_alternative<BudgetError::Cancelled>(v);
    if (stop && budget_stops_unwind()) throw BudgetRefusal(degree.error());
    return false;
  }
  // A positive degree may come from the prime alone: x and x + 3 are coprime over Q but equal
  // modulo 3. That is why only degree 0 is taken as proof.
  return *degree == 0;
}

}  // namespace

// Tries the cheap coprimality proof first and runs the full gcd only if that fails. The gcd is
// called directly and not through guarded_gcd, so a tripped guard does not leave this result
// unreduced. Example: (x^2 - 1)/(2x - 2) has g = x - 1, the quotients are x + 1 and 2, and making
// the denominator monic gives (x + 1)/2 over 1.
QxFrac QxFrac::reduce(RatUniPoly p, RatUniPoly q) {
  if (qx_effective_length(p) == 0) return zero();
  if (qx_effective_length(q) == 0) return QxFrac{qpoly_trim(std::move(p)), std::move(q)};
  QPoly fp, fq;
  holo_flint::load(fp, p);
  holo_flint::load(fq, q);
  if (fq.length() >= 2 && fp.length() >= 2 && qx_coprime_modulo_prime(fp.get(), fq.get())) return qx_from_flint(fp, fq);
  if (fq.length() >= 2 && fp.length() >= 1) {
    QPoly g;
    fmpq_poly_gcd(g.get(), fp.get(), fq.get());
    if (g.length() >= 2) {
      QPoly t;
      // t is scratch for both divisions: after the first swap it holds the old numerator, which
      // the second division overwrites.
      if (fmpq_poly_divides(t.get(), fp.get(), g.get())) fmpq_poly_swap(t.get(), fp.get());
      if (fmpq_poly_divides(t.get(), fq.get(), g.get())) fmpq_poly_swap(t.get(), fq.get());
    }
  }
  return qx_from_flint(fp, fq);
}

QxFrac QxFrac::new_coprime(RatUniPoly p, RatUniPoly q) {
  p = qpoly_trim(std::move(p));
  if (p.empty()) return zero();
  q = qpoly_trim(std::move(q));
  // The empty test has to come first, because back() needs at least one coefficient. Past this
  // line q is trimmed and non-empty, so its leading coefficient is non-zero and can be inverted.
  if (q.empty() || q.coeffs().back().is_one()) return QxFrac{std::move(p), std::move(q)};
  BigRat inv;
  mpq_inv(inv.get(), q.coeffs().back().get());
  return QxFrac{qpoly_scale(p, inv), qpoly_scale(q, inv)};
}

QxFrac QxFrac::add(const QxFrac& a, const QxFrac& b) {
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  // Constant denominators (the normal form makes them 1) need no gcd.
  const bool a_const = qx_effective_length(a.den) < 2, b_const = qx_effective_length(b.den) < 2;
  if (a_const && b_const && qx_den_is_one(a.den) && qx_den_is_one(b.den))
    return new_coprime(qpoly_add(a.num, b.num), a.den);
  QPoly an, ad, bn, bd, n, d, t;
  holo_flint::load(an, a.num);
  holo_flint::load(ad, a.den);
  holo_flint::load(bn, b.num);
  holo_flint::load(bd, b.den);
  // The sum over the plain product of the denominators. With coprime denominators it is already in
  // lowest terms, because a factor of ad divides neither an nor bd: 1/x + 1/(x + 1) gives (2x +
  // 1)/(x^2 + x). A refused gcd also ends here, which keeps the value exact but perhaps unreduced.
  auto plain_coprime = [&]() {
    fmpq_poly_mul(n.get(), an.get(), bd.get());
    fmpq_poly_mul(t.get(), bn.get(), ad.get());
    fmpq_poly_add(n.get(), n.get(), t.get());
    fmpq_poly_mul(d.get(), ad.get(), bd.get());
    return qx_from_flint(n, d);
  };
  if (a_const || b_const) return plain_coprime();
  // The gcd g of the denominators: the sum is (a.num·b' + b.num·a') / (a.den·b') with the
  // cofactors a' = a.den/g, b' = b.den/g, and only g can share a factor with that numerator.
  QPoly g, ac, bc;
  holo_flint::guarded_gcd(g, ad, bd);
  if (g.length() < 2) return plain_coprime();
  if (!fmpq_poly_divides(ac.get(), ad.get(), g.get()) || !fmpq_poly_divides(bc.get(), bd.get(), g.get()))
    return add_plain(a, b);
  // Traced for 1/(x(x + 1)) + 1/(x(x - 1)): g = x, ac = x + 1, bc = x - 1, so n = 2x and d = x(x +
  // 1)(x - 1). Then h = gcd(2x, x) = x, and the result is 2/(x^2 - 1).
  fmpq_poly_mul(n.get(), an.get(), bc.get());
  fmpq_poly_mul(t.get(), bn.get(), ac.get());
  fmpq_poly_add(n.get(), n.get(), t.get());
  // Terms that cancel end here, before a second guarded gcd is spent on a zero numerator.
  if (n.is_zero()) return zero();
  fmpq_poly_mul(d.get(), ad.get(), bc.get());
  QPoly h;
  holo_flint::guarded_gcd(h, n, g);
  if (h.length() >= 2) {
    QPoly nq, dq;
    if (fmpq_poly_divides(nq.get(), n.get(), h.get()) && fmpq_poly_divides(dq.get(), d.get(), h.get()))
      return qx_from_flint(nq, dq);
  }
  return qx_from_flint(n, d);
}

QxFrac QxFrac::add_plain(const QxFrac& a, const QxFrac& b) {
  return reduce(qpoly_add(qpoly_mul(a.num, b.den), qpoly_mul(b.num, a.den)), qpoly_mul(a.den, b.den));
}

QxFrac QxFrac::neg(QxFrac a) {
  // The sign goes on the numerator alone, which keeps the denominator monic.
  for (BigRat& c : a.num) mpq_neg(c.get(), c.get());
  a.num = qpoly_trim(std::move(a.num));
  return a;
}

QxFrac QxFrac::negated(const QxFrac& a) { return neg(a); }

QxFrac QxFrac::sub(const QxFrac& a, const QxFrac& b) { return add(a, neg(b)); }

QxFrac QxFrac::mul(const QxFrac& a, const QxFrac& b) {
  if (a.is_zero() || b.is_zero()) return zero();
  if (a == one()) return b;
  if (b == one()) return a;
  if (qx_den_is_one(a.den) && qx_den_is_one(b.den))
    return QxFrac{qpoly_mul(a.num, b.num), RatUniPoly::from_i64s({1})};
  QPoly an, ad, bn, bd;
  holo_flint::load(an, a.num);
  holo_flint::load(ad, a.den);
  holo_flint::load(bn, b.num);
  holo_flint::load(bd, b.den);
  // Cross-cancellation: each numerator against the other denominator, so the products are
  // formed from reduced factors and need no gcd of their own.
  qx_cancel_flint(an, bd);
  // For x/(x + 1) times (x + 1)/x^2, the first call turns x and x^2 into 1 and x, and this one
  // turns both x + 1 into 1, so the product is 1/x.
  qx_cancel_flint(bn, ad);
  QPoly n, d;
  fmpq_poly_mul(n.get(), an.get(), bn.get());
  fmpq_poly_mul(d.get(), ad.get(), bd.get());
  return qx_from_flint(n, d);
}

std::optional<QxFrac> QxFrac::div(const QxFrac& a, const QxFrac& b) {
  if (b.is_zero()) return std::nullopt;
  // Numerator and denominator of b are already coprime, so the reciprocal needs only a new monic
  // scaling and no gcd; mul does the cancelling against a.
  return mul(a, new_coprime(b.den, b.num));
}

std::optional<BigRat> QxFrac::eval(const QxFrac& a, const BigRat& r) {
  BigRat v = qpoly_eval(a.den.span(), r);
  // The test reads the stored denominator, so a value not in lowest terms also answers none at a
  // root of the factor its two parts still share.
  if (v.sign() == 0) return std::nullopt;
  BigRat out = qpoly_eval(a.num.span(), r);
  mpq_div(out.get(), out.get(), v.get());
  return out;
}

QxFrac QxFrac::shift_x(const QxFrac& a, std::int64_t s) {
  if (s == 0) return a;
  const BigRat one = BigRat::from_i64(1), sh = BigRat::from_i64(s);
  return reduce(RatUniPoly::compose_affine(a.num, one, sh), RatUniPoly::compose_affine(a.den, one, sh));
}

std::optional<std::pair<BigRat, BigRat>> QxFrac::linear_coeffs(const QxFrac& a) {
  // Trailing zeros are ignored in both parts. For 3 + 6x over the constant 2 the result is slope 3
  // and intercept 3/2.
  const std::size_t dl = qx_effective_length(a.den), nl = qx_effective_length(a.num);
  if (dl != 1 || nl > 2) return std::nullopt;
  const BigRat& d = a.den[0];
  BigRat slope, intercept;
  if (nl >= 2) mpq_div(slope.get(), a.num[1].get(), d.get());
  if (nl >= 1) mpq_div(intercept.get(), a.num[0].get(), d.get());
  return std::make_pair(std::move(slope), std::move(intercept));
}

// --- The gcd layer ---------------------------------------------------------------------------

RatUniPoly qx_gcd(const RatUniPoly& p, const RatUniPoly& q) {
  QPoly fp, fq, g;
  holo_flint::load(fp, p);
  holo_flint::load(fq, q);
  holo_flint::guarded_gcd(g, fp, fq);
  return holo_flint::unload(g);
}

ZxPoly qx_clear_denominators(const RatUniPoly& p) {
  QPoly f;
  holo_flint::load(f, p);
  ZxPoly out(static_cast<std::size_t>(f.length()));
  // load has already put p over the lcm of its denominators, so the stored integers are the answer
  // and the denominator is simply dropped: 1/3 + x/2 is held as {2, 3} over 6 and gives 2 + 3x.
  for (slong i = 0; i < f.length(); ++i) fmpz_get_mpz(out[static_cast<std::size_t>(i)].get(), f.get()->coeffs + i);
  return out;
}

std::pair<RatUniPoly, RatUniPoly> qx_cancel_common(const RatUniPoly& p, const RatUniPoly& q) {
  if (qx_effective_length(p) < 2 || qx_effective_length(q) < 2) return {p, q};
  QPoly fp, fq;
  holo_flint::load(fp, p);
  holo_flint::load(fq, q);
  QPoly g;
  holo_flint::guarded_gcd(g, fp, fq);
  // A refused gcd comes back as 1 and lands here as well. When the division does happen, g is
  // monic, so p and q keep their leading coefficients: 2x^2 - 2 and 3x - 3 give 2x + 2 and 3.
  if (g.length() < 2) return {p, q};
  QPoly a, b;
  if (!fmpq_poly_divides(a.get(), fp.get(), g.get()) || !fmpq_poly_divides(b.get(), fq.get(), g.get()))
    return {p, q};
  return {holo_flint::unload(a), holo_flint::unload(b)};
}

std::uint64_t operand_size(std::span<const BigInt> values) noexcept {
  std::uint64_t s = 0;
  for (const BigInt& v : values) {
    const std::uint64_t b = v.bit_length() + 1;
    // The comparison is made before adding, since s + b itself could wrap and turn a huge size
    // into a small one that passes the guard.
    s = (s > UINT64_MAX - b) ? UINT64_MAX : s + b;
  }
  return s;
}

namespace {

ZxPoly zx_trimmed(const ZxPoly& a) {
  std::size_t n = a.size();
  while (n > 0 && a[n - 1].sign() == 0) --n;
  return ZxPoly(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
}

// The gcd of the coefficients, from 0, stopping as soon as it reaches 1.
BigInt zx_content(const ZxPoly& a) {
  BigInt g;
  for (const BigInt& c : a) {
    // mpz_gcd never returns a negative value, so the content carries no sign: {6, -9} goes from 0
    // to 6 to 3. An empty list leaves 0.
    mpz_gcd(g.get(), g.get(), c.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) break;
  }
  return g;
}

}  // namespace

std::optional<ZxPoly> divide_all_exact(std::span<const BigInt> values, const BigInt& d) {
  if (d.is_zero()) return std::nullopt;
  ZxPoly out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // mpz_divexact gives a correct quotient only when there is no remainder, so divisibility is
    // tested first. A negative d is accepted and flips the signs, which zx_primitive_part relies
    // on.
    if (!mpz_divisible_p(values[i].get(), d.get())) return std::nullopt;
    mpz_divexact(out[i].get(), values[i].get(), d.get());
  }
  return zx_trimmed(out);
}

ZxPoly zx_primitive_part(const ZxPoly& a0) {
  ZxPoly a = zx_trimmed(a0);
  if (a.empty()) return a;
  BigInt c = zx_content(a);
  // Putting the sign into the divisor fixes content and sign in one division: {6, -4} has content
  // 2, c becomes -2, and the result is {-3, 2}.
  if (a.back().sign() < 0) mpz_neg(c.get(), c.get());
  if (auto q = divide_all_exact(a, c)) return std::move(*q);
  return a;
}

ZxPoly zx_scale(const ZxPoly& a, const BigInt& c) {
  if (c.is_zero()) return {};
  ZxPoly out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) mpz_mul(out[i].get(), a[i].get(), c.get());
  return zx_trimmed(out);
}

ZxPoly zx_sub(const ZxPoly& a, const ZxPoly& b) {
  ZxPoly out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) mpz_set(out[i].get(), a[i].get());
  for (std::size_t i = 0; i < b.size(); ++i) mpz_sub(out[i].get(), out[i].get(), b[i].get());
  return zx_trimmed(out);
}

ZxPoly zx_gcd(const ZxPoly& a0, const ZxPoly& b0) {
  if (!qfield_entry_check()) return {BigInt(1)};
  ZxPoly a = zx_trimmed(a0), b = zx_trimmed(b0);
  if (a.empty() || b.empty()) {
    // If both operands are zero, other is empty and its content is 0, so the result is the empty
    // polynomial. Otherwise the content is multiplied back onto the primitive part: {4, -6} gives
    // {-4, 6}, the same polynomial with a positive leading coefficient.
    const ZxPoly& other = a.empty() ? b : a;
    BigInt c = zx_content(other);
    mpz_abs(c.get(), c.get());
    return zx_scale(zx_primitive_part(other), c);
  }
  if (a.size() < b.size()) std::swap(a, b);
  const BigInt ca = zx_content(a), cb = zx_content(b);
  BigInt d;
  // The integer content is handled apart from the polynomial part and multiplied back at the end.
  // For 4x^2 - 4 and 6x + 6 the contents are 4 and 6, d = 2, the primitive parts have gcd x + 1,
  // and the result is 2x + 2.
  mpz_gcd(d.get(), ca.get(), cb.get());
  if (auto q = divide_all_exact(a, ca)) a = std::move(*q);
  if (auto q = divide_all_exact(b, cb)) b = std::move(*q);
  // After the swap b is the shorter operand, so this one test covers a constant on either side. A
  // primitive constant is 1 or -1, which leaves only d.
  if (b.size() == 1) return {d};
  // One guarded step over the primitive operands stands for the whole gcd, which FLINT computes.
  std::uint64_t size = operand_size(a);
  const std::uint64_t sb = operand_size(b);
  size = (size > UINT64_MAX - sb) ? UINT64_MAX : size + sb;
  // This is the second counted step of the call, after the entry check. A refusal gives 1 and
  // drops d as well.
  if (!qfield_guard(size)) return {BigInt(1)};
  ZPoly fa, fb, g;
  holo_flint::load_z(fa, a);
  holo_flint::load_z(fb, b);
  fmpz_poly_gcd(g.get(), fa.get(), fb.get());
  return zx_scale(holo_flint::unload_z(g.get()), d);
}

// --- Shared operations on Q(x) values and coefficient lists ------------------------------------

std::vector<RatUniPoly> lcm_denominators(std::span<const QxFrac> values) {
  RatUniPoly l = RatUniPoly::from_i64s({1});
  for (const QxFrac& v : values) {
    if (v.den.empty()) continue;
    const RatUniPoly g = qpoly_gcd(l, v.den);
    // Multiplying by only the part of v.den that l lacks keeps l a multiple of the denominators
    // seen so far: for x and then x^2, g = x and l becomes x * x. This makes the divisions by
    // v.den in the second loop exact.
    l = qpoly_mul(l, RatUniPoly::div_rem(v.den, g).first);
  }
  std::vector<RatUniPoly> out;
  out.reserve(values.size());
  for (const QxFrac& v : values) {
    if (v.den.empty()) {
      out.push_back(qpoly_trim(v.num));
      continue;
    }
    out.push_back(qpoly_trim(qpoly_mul(v.num, RatUniPoly::div_rem(l, v.den).first)));
  }
  // One common factor is applied to the whole list, so ratios between entries survive but absolute
  // scale does not: 1/x and 1/x^2 become x and 1.
  normalize_integer_content(out);
  return out;
}

void normalize_integer_content(std::vector<RatUniPoly>& polys) {
  // Traced for {2x/3, -4/3}: m = 3 gives {2x, -4}, g = 2 gives {x, -2}, and the negative leading
  // coefficient of the last polynomial turns the list into {-x, 2}.
  BigInt m(1);
  for (const RatUniPoly& p : polys)
    for (const BigRat& c : p) mpz_lcm(m.get(), m.get(), mpq_denref(c.get()));
  const BigRat mr(m);
  BigInt g;
  for (RatUniPoly& p : polys) {
    for (BigRat& c : p) {
      mpq_mul(c.get(), c.get(), mr.get());
      mpz_gcd(g.get(), g.get(), mpq_numref(c.get()));
    }
  }
  // When all coefficients are zero g stays 0, and this test then also keeps 1/g from being formed.
  if (mpz_cmp_ui(g.get(), 1) > 0) {
    const BigRat inv(BigInt(1), g);
    for (RatUniPoly& p : polys)
      for (BigRat& c : p) mpq_mul(c.get(), c.get(), inv.get());
  }
  for (auto it = polys.rbegin(); it != polys.rend(); ++it) {
    const std::size_t n = qx_effective_length(*it);
    if (n == 0) continue;
    if ((*it)[n - 1].sign() < 0)
      for (RatUniPoly& p : polys)
        for (BigRat& c : p) mpq_neg(c.get(), c.get());
    break;
  }
}

void derivative_coefficients(std::span<const BigRat> c, std::size_t lo, std::size_t hi, std::vector<BigRat>& out) {
  // Entries are appended and out is not cleared. The value i * c_i belongs to x^(i-1), so lo = 1
  // gives the derivative from its constant term on: {5, 3, 2} with hi = 3 appends 3 and 4. A hi
  // past the end stops at the last coefficient.
  for (std::size_t i = lo; i < hi && i < c.size(); ++i) {
    BigRat v = c[i];
    const BigRat k = BigRat::from_i64(static_cast<std::int64_t>(i));
    mpq_mul(v.get(), v.get(), k.get());
    out.push_back(std::move(v));
  }
}

std::vector<std::pair<double, double>> signed_values_at(std::span<const std::int64_t> indices,
                                                         std::vector<std::pair<double, std::int32_t>> terms,
                                                         std::int64_t offset) {
  std::vector<std::pair<double, double>> out;
  const std::size_t n = std::min(indices.size(), terms.size());
  out.reserve(n);
  // The position is summed in 128 bits, so offset plus index cannot overflow before the conversion
  // to double. With offset 10, index 2 and the term (0, -1) the pair is (12, -1).
  for (std::size_t i = 0; i < n; ++i)
    out.emplace_back(static_cast<double>(static_cast<__int128>(offset) + indices[i]),
                     static_cast<double>(terms[i].second) * std::exp(terms[i].first));
  return out;
}

namespace {

// min(a·b, 2^64 − 1).
std::uint64_t qx_sat_mul(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(p);
}

// C(n, k), saturating.
std::uint64_t qx_binomial_sat(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  unsigned __int128 r = 1;
  for (std::uint64_t i = 1; i <= k; ++i) {
    // After step i, r is C(n - k + i, i), so the division leaves no remainder: C(5, 2) runs 1, 4,
    // 10. r fits in 64 bits before the multiplication, so the product fits in 128.
    r = r * (n - k + i) / i;
    // The partial values never decrease, so passing the limit midway already settles that the
    // final value passes it too.
    if (r > UINT64_MAX) return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(r);
}

}  // namespace

bool holo_power_allowed(std::uint64_t terms, std::uint64_t degree, std::uint64_t nvars, std::uint64_t bits,
                        std::uint64_t e) {
  if (e <= 1 || terms == 0) return true;
  // The comparison with terms detects a wrapped sum and replaces it by the largest value.
  const std::uint64_t by_terms = qx_binomial_sat(terms + e - 1 < terms ? UINT64_MAX : terms + e - 1, e);
  std::uint64_t by_degree = 1;
  const std::uint64_t side = qx_sat_mul(degree, e) == UINT64_MAX ? UINT64_MAX : qx_sat_mul(degree, e) + 1;
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(nvars, 1); ++i) by_degree = qx_sat_mul(by_degree, side);
  // Both counts are upper bounds, so the smaller one is too. For 3 terms of 10 bits, degree 2, one
  // variable and e = 4: C(6, 4) = 15 against 2 * 4 + 1 = 9, so count is 9. Each coefficient takes
  // 4 * (10 + 2 + 1) = 52 bits, or 70 bytes with the overhead, which makes 630 bytes in total.
  const std::uint64_t count = std::min(by_terms, by_degree);
  // Coefficients: e·(bits + log2(terms) + 1) bits each, plus a fixed overhead per term.
  const std::uint64_t coeff_bits = qx_sat_mul(e, bits + static_cast<std::uint64_t>(std::bit_width(terms)) + 1);
  const std::uint64_t per_term = coeff_bits / 8 + 64;
  const std::uint64_t bytes = qx_sat_mul(count, per_term);
  if (bytes < (std::uint64_t{1} << 20)) return true;
  if (auto a = check_allocation(bytes); !a) {
    pending_budget_error_slot() = a.error();
    return false;
  }
  return true;
}

std::string rational_text(const BigRat& r) {
  if (r.is_integer()) return r.numerator().to_decimal();
  return r.numerator().to_decimal() + "/" + r.denominator().to_decimal();
}

}  // namespace talvoro
