#include "numeric/services.hpp"

#include <cmath>
#include <string_view>

#include <mpfr.h>

#include "kernel/arity.hpp"
#include "kernel/pool.hpp"

// INTERIM: these stand in for the kernel's constant evaluation and the primitive registry
// until those land; they are replaced by calls of the real services.

namespace talvoro {

double integer_f64_nearest(mpz_srcptr z) {
  if (mpz_sgn(z) == 0) return 0.0;
  if (mpz_sizeinbase(z, 2) <= 53) return mpz_get_d(z);
  mpfr_t t;
  mpfr_init2(t, 53);
  mpfr_set_z(t, z, MPFR_RNDN);
  const double d = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return d;
}

bool integer_f64_exact(mpz_srcptr z) {
  if (mpz_sgn(z) == 0 || mpz_sizeinbase(z, 2) <= 53) return true;
  const double d = integer_f64_nearest(z);
  if (std::isinf(d)) return false;
  mpz_t back;
  mpz_init_set_d(back, d);
  const bool eq = mpz_cmp(back, z) == 0;
  mpz_clear(back);
  return eq;
}

double pow_with_exact_exponent(mpz_srcptr n, double b, double e) {
  if (n == nullptr) return std::pow(b, e);
  const double m = integer_f64_nearest(n);
  if (std::isfinite(b) && std::signbit(b)) {
    const double r = std::pow(-b, m);
    return mpz_odd_p(n) ? -r : r;
  }
  return std::pow(b, m);
}

Truth constant_predicate_truth(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Predicate) return Truth::Undecided;
  switch (pool.predicate_kind(id)) {
    case PredicateKind::True: return Truth::True;
    case PredicateKind::False: return Truth::False;
    default: return Truth::Undecided;
  }
}

namespace {

struct Entry {
  std::string_view name;
  std::size_t arity;
  double (*f1)(double);
  double (*f2)(double, double);
};

double f_abs(double x) { return std::fabs(x); }
double f_sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }
double f_round(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }
double f_atanh(double x) {
  double t = x + x;
  t = t / (1.0 - x);
  t = std::log1p(t);
  return t * 0.5;
}
double f_min(double p, double q) { return std::isnan(q) ? p : (p < q ? p : q); }
double f_max(double p, double q) { return std::isnan(q) ? p : (p > q ? p : q); }
double f_atan2(double p, double q) { return std::atan2(p, q); }

#define F1(n, f) Entry{n, 1, [](double x) { return f(x); }, nullptr}
const Entry kEntries[] = {
    F1("sin", std::sin),   F1("cos", std::cos),     F1("exp", std::exp),     F1("log", std::log),
    F1("sqrt", std::sqrt), F1("tan", std::tan),     F1("sinh", std::sinh),   F1("cosh", std::cosh),
    F1("tanh", std::tanh), F1("asin", std::asin),   F1("acos", std::acos),   F1("atan", std::atan),
    F1("asinh", std::asinh), F1("acosh", std::acosh), Entry{"atanh", 1, f_atanh, nullptr},
    F1("erf", std::erf),   F1("erfc", std::erfc),   Entry{"abs", 1, f_abs, nullptr},
    Entry{"sign", 1, f_sign, nullptr}, F1("floor", std::floor), F1("ceil", std::ceil),
    Entry{"round", 1, f_round, nullptr}, Entry{"atan2", 2, nullptr, f_atan2},
    Entry{"min", 2, nullptr, f_min},   Entry{"max", 2, nullptr, f_max},
};
#undef F1

const Entry* find_entry(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

std::optional<double> PrimitiveF64::operator()(std::span<const double> args) const {
  const Entry* e = static_cast<const Entry*>(primitive);
  if (args.size() != e->arity) return std::nullopt;
  return e->arity == 1 ? e->f1(args[0]) : e->f2(args[0], args[1]);
}

std::optional<PrimitiveF64> find_primitive_f64(std::string_view name) {
  const Entry* e = find_entry(name);
  if (e == nullptr) return std::nullopt;
  return PrimitiveF64{e};
}

std::optional<double> call_function_f64(std::string_view name, std::span<const double> args) {
  if (auto range = known_function_arity(name); range && !range->accepts(args.size())) return std::nullopt;
  auto f = find_primitive_f64(name);
  if (!f) return std::nullopt;
  return (*f)(args);
}

std::optional<std::vector<BigInt>> cleared_integer_coefficients(const ExprPool&, ExprId, ExprId) {
  return std::nullopt;
}

std::expected<std::vector<BigInt>, ConversionError> integer_polynomial_coefficients(const ExprPool&, ExprId, ExprId) {
  return std::unexpected(ConversionError::unsupported_function("interim"));
}

std::expected<ExprId, ConversionError> horner_form(const ExprPool&, ExprId, ExprId) {
  return std::unexpected(ConversionError::unsupported_function("interim"));
}

}  // namespace talvoro
