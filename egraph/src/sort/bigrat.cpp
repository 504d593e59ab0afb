// The BigRat sort: exact rationals of any size in canonical form (lowest terms, positive
// denominator), each a Value indexing the process-wide store. A value is written back as
// (bigrat (from-string "n") (from-string "d")), which evaluates to the same value.
#include <mpfr.h>

#include "extract.hpp"
#include "sort/bignum.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "termdag.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

InternedSymbol BigRatSort::name() const {
  static const InternedSymbol n("BigRat");
  return n;
}

std::optional<std::pair<Cost, TermId>> BigRatSort::extract_term(EGraph&, Value v, Extractor&, TermDag& dag) const {
  const BigRat& r = bigrat_load(v);
  InternedSymbol from_string("from-string");
  auto part = [&](mpz_srcptr z) {
    BigInt x;
    mpz_set(x.get(), z);
    TermId lit = dag.make_lit(Literal::string(InternedSymbol(x.to_string())));
    return dag.make_app(from_string, {lit});
  };
  TermId n = part(mpq_numref(r.get()));
  TermId d = part(mpq_denref(r.get()));
  return std::pair<Cost, TermId>{1, dag.make_app(InternedSymbol("bigrat"), {n, d})};
}

namespace {

using RatArgs = std::span<const Value>;
const BigRat& bigrat_arg(RatArgs a, std::size_t i) { return bigrat_load(a[i]); }

// Computes into a scratch rational of the thread (canonical, as every mpq operation leaves it)
// and stores a copy only when the result is new.
template <class F>
std::optional<Value> bigrat_make(F&& f) {
  thread_local BigRat scratch;
  f(scratch.get());
  return bigrat_store_copy(scratch);
}

BigRat bigrat_from_integer(mpz_srcptr z) {
  BigRat r;
  mpq_set_z(r.get(), z);
  return r;
}

std::optional<Value> bigrat_test(bool holds) {
  if (holds) return kUnitValue;
  return std::nullopt;
}

int bigrat_cmp(RatArgs a) { return mpq_cmp(bigrat_arg(a, 0).get(), bigrat_arg(a, 1).get()); }

std::optional<Value> bigrat_add(RatArgs a) {
  return bigrat_make([&](mpq_ptr r) { mpq_add(r, bigrat_arg(a, 0).get(), bigrat_arg(a, 1).get()); });
}
std::optional<Value> bigrat_sub(RatArgs a) {
  return bigrat_make([&](mpq_ptr r) { mpq_sub(r, bigrat_arg(a, 0).get(), bigrat_arg(a, 1).get()); });
}
std::optional<Value> bigrat_mul(RatArgs a) {
  return bigrat_make([&](mpq_ptr r) { mpq_mul(r, bigrat_arg(a, 0).get(), bigrat_arg(a, 1).get()); });
}
std::optional<Value> bigrat_div(RatArgs a) {
  if (bigrat_arg(a, 1).sign() == 0) return std::nullopt;
  return bigrat_make([&](mpq_ptr r) { mpq_div(r, bigrat_arg(a, 0).get(), bigrat_arg(a, 1).get()); });
}
// "min" gives b when b < a, else a; "max" gives a when b < a, else b.
std::optional<Value> bigrat_min(RatArgs a) { return bigrat_cmp(a) > 0 ? a[1] : a[0]; }
std::optional<Value> bigrat_max(RatArgs a) { return bigrat_cmp(a) > 0 ? a[0] : a[1]; }
std::optional<Value> bigrat_neg(RatArgs a) {
  return bigrat_make([&](mpq_ptr r) { mpq_neg(r, bigrat_arg(a, 0).get()); });
}
std::optional<Value> bigrat_abs(RatArgs a) {
  if (bigrat_arg(a, 0).sign() >= 0) return a[0];
  return bigrat_neg(a);
}
std::optional<Value> bigrat_floor(RatArgs a) {
  BigInt q;
  mpz_fdiv_q(q.get(), mpq_numref(bigrat_arg(a, 0).get()), mpq_denref(bigrat_arg(a, 0).get()));
  return bigrat_store(bigrat_from_integer(q.get()));
}
std::optional<Value> bigrat_ceil(RatArgs a) {
  BigInt q;
  mpz_cdiv_q(q.get(), mpq_numref(bigrat_arg(a, 0).get()), mpq_denref(bigrat_arg(a, 0).get()));
  return bigrat_store(bigrat_from_integer(q.get()));
}
// The nearest integer, halves away from zero: t = n / d truncated; the fraction is half or more
// when 2|r| >= d.
std::optional<Value> bigrat_round(RatArgs a) {
  const BigRat& x = bigrat_arg(a, 0);
  mpz_srcptr n = mpq_numref(x.get());
  mpz_srcptr d = mpq_denref(x.get());
  BigInt t, r;
  mpz_tdiv_qr(t.get(), r.get(), n, d);
  mpz_abs(r.get(), r.get());
  mpz_mul_2exp(r.get(), r.get(), 1);
  if (mpz_cmp(r.get(), d) >= 0) {
    if (mpz_sgn(n) >= 0)
      mpz_add_ui(t.get(), t.get(), 1);
    else
      mpz_sub_ui(t.get(), t.get(), 1);
  }
  return bigrat_store(bigrat_from_integer(t.get()));
}
std::optional<Value> bigrat_make_from(RatArgs a) {
  const BigInt& n = bigint_load(a[0]);
  const BigInt& d = bigint_load(a[1]);
  if (d.sign() == 0) return std::nullopt;  // no rational: no result, as "/" answers a zero divisor
  BigRat r;
  mpq_set_num(r.get(), n.get());
  mpq_set_den(r.get(), d.get());
  mpq_canonicalize(r.get());
  return bigrat_store(std::move(r));
}
std::optional<Value> bigrat_numer(RatArgs a) {
  BigInt n;
  mpz_set(n.get(), mpq_numref(bigrat_arg(a, 0).get()));
  return bigint_store(std::move(n));
}
std::optional<Value> bigrat_denom(RatArgs a) {
  BigInt d;
  mpz_set(d.get(), mpq_denref(bigrat_arg(a, 0).get()));
  return bigint_store(std::move(d));
}

// The double nearest to the rational, ties to even, subnormals included: MPFR rounds once into
// 53 bits within the exponent range of doubles and subnormalises.
double bigrat_to_double(mpq_srcptr q) {
  mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  int inexact = mpfr_set_q(x, q, MPFR_RNDN);
  inexact = mpfr_subnormalize(x, inexact, MPFR_RNDN);
  double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

std::optional<Value> bigrat_to_f64(RatArgs a) { return f64_value(bigrat_to_double(bigrat_arg(a, 0).get())); }

std::optional<Value> bigrat_pow(RatArgs a) {
  const BigRat& base = bigrat_arg(a, 0);
  const BigRat& exp = bigrat_arg(a, 1);
  if (mpz_cmp_ui(mpq_denref(exp.get()), 1) != 0) return std::nullopt;
  if (base.sign() == 0) {
    if (exp.sign() == 0) return bigrat_store(bigrat_from_integer(BigInt(1).get()));
    if (exp.sign() > 0) return a[0];
    return std::nullopt;
  }
  BigRat b = base;
  BigRat e = exp;
  if (e.sign() < 0) {
    mpq_inv(b.get(), b.get());
    mpq_neg(e.get(), e.get());
  }
  auto k = rational_to_i64(e);
  if (!k) return std::nullopt;
  if (*k == 0) return bigrat_store(bigrat_from_integer(BigInt(1).get()));
  // (n/d)^k = n^k / d^k stays in lowest terms. |n^k| has at least (bits(n) - 1) * k + 1 bits:
  // a result beyond the bit limit gives no result.
  uint64_t kk = static_cast<uint64_t>(*k);
  for (mpz_srcptr part : {mpq_numref(b.get()), mpq_denref(b.get())}) {
    uint64_t bits = mpz_sizeinbase(part, 2);
    if (bits > 1 && (kk >= kBigResultBitLimit || (bits - 1) * kk >= kBigResultBitLimit)) return std::nullopt;
  }
  BigRat r;
  if (mpz_cmpabs_ui(mpq_numref(b.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(b.get()), 1) == 0) {
    mpq_set_si(r.get(), (mpz_sgn(mpq_numref(b.get())) < 0 && (kk & 1)) ? -1 : 1, 1);
  } else {
    mpz_pow_ui(mpq_numref(r.get()), mpq_numref(b.get()), kk);
    mpz_pow_ui(mpq_denref(r.get()), mpq_denref(b.get()), kk);
  }
  return bigrat_store(std::move(r));
}

bool bigrat_is_one(const BigRat& x) {
  return mpz_cmp_ui(mpq_numref(x.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(x.get()), 1) == 0;
}

// log and cbrt are defined here only where the result is rational and known: log 1 = 0 and
// cbrt 1 = 1; elsewhere no result, as sqrt answers a value without a rational root.
std::optional<Value> bigrat_log(RatArgs a) {
  if (!bigrat_is_one(bigrat_arg(a, 0))) return std::nullopt;
  return bigrat_store(BigRat());
}
std::optional<Value> bigrat_cbrt(RatArgs a) {
  if (!bigrat_is_one(bigrat_arg(a, 0))) return std::nullopt;
  return a[0];
}
std::optional<Value> bigrat_sqrt(RatArgs a) {
  const BigRat& x = bigrat_arg(a, 0);
  if (x.sign() <= 0) return std::nullopt;
  mpz_srcptr n = mpq_numref(x.get());
  mpz_srcptr d = mpq_denref(x.get());
  if (!mpz_perfect_square_p(n) || !mpz_perfect_square_p(d)) return std::nullopt;
  return bigrat_make([&](mpq_ptr r) {
    mpz_sqrt(mpq_numref(r), n);
    mpz_sqrt(mpq_denref(r), d);
  });
}
std::optional<Value> bigrat_lt(RatArgs a) { return bigrat_test(bigrat_cmp(a) < 0); }
std::optional<Value> bigrat_gt(RatArgs a) { return bigrat_test(bigrat_cmp(a) > 0); }
std::optional<Value> bigrat_le(RatArgs a) { return bigrat_test(bigrat_cmp(a) <= 0); }
std::optional<Value> bigrat_ge(RatArgs a) { return bigrat_test(bigrat_cmp(a) >= 0); }

}  // namespace

void BigRatSort::register_sort_primitives(const SortRef&, TypeEnvironment& env) const {
  SortRef q = env.sort_by_type<BigRatSort>();
  SortRef z = env.sort_by_type<BigIntSort>();
  SortRef f = env.sort_by_type<F64Sort>();
  SortRef u = env.sort_by_type<UnitSort>();
  auto fixed = [&](const char* name, std::vector<SortRef> sorts, PrimitiveFn fn) {
    register_primitive(env, std::make_shared<FixedPrimitive>(name, std::move(sorts), fn));
  };
  fixed("+", {q, q, q}, bigrat_add);
  fixed("-", {q, q, q}, bigrat_sub);
  fixed("*", {q, q, q}, bigrat_mul);
  fixed("/", {q, q, q}, bigrat_div);
  fixed("min", {q, q, q}, bigrat_min);
  fixed("max", {q, q, q}, bigrat_max);
  fixed("neg", {q, q}, bigrat_neg);
  fixed("abs", {q, q}, bigrat_abs);
  fixed("floor", {q, q}, bigrat_floor);
  fixed("ceil", {q, q}, bigrat_ceil);
  fixed("round", {q, q}, bigrat_round);
  fixed("bigrat", {z, z, q}, bigrat_make_from);
  fixed("numer", {q, z}, bigrat_numer);
  fixed("denom", {q, z}, bigrat_denom);
  fixed("to-f64", {q, f}, bigrat_to_f64);
  fixed("pow", {q, q, q}, bigrat_pow);
  fixed("log", {q, q}, bigrat_log);
  fixed("sqrt", {q, q}, bigrat_sqrt);
  fixed("cbrt", {q, q}, bigrat_cbrt);
  fixed("<", {q, q, u}, bigrat_lt);
  fixed(">", {q, q, u}, bigrat_gt);
  fixed("<=", {q, q, u}, bigrat_le);
  fixed(">=", {q, q, u}, bigrat_ge);
}

}  // namespace talvoro::egraph
