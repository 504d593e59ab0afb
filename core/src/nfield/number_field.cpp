/*
 * Builds number fields Q[x]/(f) on FLINT's number field module and computes with their elements
 * exactly. Every constructor of a field goes through create, which brings f to one canonical
 * integer form and fills a record shared by the copies of the field and by its elements. An
 * element pairs such a field with an owned FLINT value that is meaningful only together with the
 * field's context. Binary operations first compare the fields, then compute in the left operand's
 * context. Powers and minimal polynomials can grow costly, so they also consult the budget and
 * cancellation.
 */
#include "nfield/number_field.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <gmp.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "nfield/number_field_flint.hpp"
#include "ntheory/number_theory.hpp"

namespace talvoro {

static_assert(StructuredError<NumberFieldError>);

namespace {

// ---------------------------------------------------------------- small owning FLINT values

class NfQ {
 public:
  NfQ() { flint_thread_guard(); fmpq_init(v_); }
  ~NfQ() { fmpq_clear(v_); }
  // Copying is deleted in these three wrappers because a FLINT value may own heap memory: a
  // bitwise copy would make two destructors clear the same storage.
  NfQ(const NfQ&) = delete;
  NfQ& operator=(const NfQ&) = delete;
  fmpq* get() noexcept { return v_; }
  BigRat value() const {
    BigRat r;
    fmpq_get_mpq(r.get(), v_);
    return r;
  }

 private:
  fmpq_t v_;
};

class NfQPoly {
 public:
  NfQPoly() { flint_thread_guard(); fmpq_poly_init(v_); }
  ~NfQPoly() { fmpq_poly_clear(v_); }
  NfQPoly(const NfQPoly&) = delete;
  NfQPoly& operator=(const NfQPoly&) = delete;
  fmpq_poly_struct* get() noexcept { return v_; }

 private:
  fmpq_poly_t v_;
};

class NfQMat {
 public:
  NfQMat(slong r, slong c) { flint_thread_guard(); fmpq_mat_init(v_, r, c); }
  ~NfQMat() { fmpq_mat_clear(v_); }
  NfQMat(const NfQMat&) = delete;
  NfQMat& operator=(const NfQMat&) = delete;
  fmpq_mat_struct* get() noexcept { return v_; }

 private:
  fmpq_mat_t v_;
};

void nf_set_fmpq_from(fmpq* dst, const BigRat& r) { fmpq_set_mpq(dst, r.get()); }

std::string nf_rat_text(const BigRat& r) {
  char* s = mpq_get_str(nullptr, 10, r.get());
  std::string out(s);
  void (*freefunc)(void*, std::size_t) = nullptr;
  // GMP allocated the string with its current allocator, so it has to go back through the matching
  // free function, with the exact size including the terminator. A plain free would be wrong under
  // custom GMP memory functions.
  mp_get_memory_functions(nullptr, nullptr, &freefunc);
  freefunc(s, std::strlen(s) + 1);
  return out;
}

BigRat nf_abs(const BigRat& r) {
  BigRat out = r;
  mpq_abs(out.get(), out.get());
  return out;
}

std::vector<BigRat> nf_ints_to_rats(const std::vector<BigInt>& v) {
  std::vector<BigRat> out;
  out.reserve(v.size());
  for (const BigInt& c : v) out.emplace_back(c);
  return out;
}

// Saturation keeps an oversized estimate oversized: the maximum plus 1 stays the maximum, where
// wrapping would give 0 and slip under every limit in pow.
std::uint64_t nf_sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t nf_sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace

// ---------------------------------------------------------------- errors

std::string NumberFieldError::message() const {
  // The final else serves the one alternative not named above it, the cyclotomic order with its n
  // and max. A new alternative needs its own branch before that one.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EmptyDefiningPolynomial>)
          return "the defining polynomial is zero; a number field needs a polynomial of degree at least 1";
        else if constexpr (std::is_same_v<T, DegreeOutOfRange>)
          return fmt::format(
              "defining polynomial of degree {} is outside 1..={}; degree 0 would make Q[x]/(f) the zero ring, not a "
              "field",
              e.degree, e.max);
        else if constexpr (std::is_same_v<T, Reducible>)
          return fmt::format(
              "{} is reducible over Q ({} divides it), so Q[x]/(f) is a ring with zero divisors rather than a field",
              e.poly, e.factor);
        else if constexpr (std::is_same_v<T, MalformedCoefficient>)
          return fmt::format("{} is not a rational number", debug_quoted(e.text));
        else if constexpr (std::is_same_v<T, NotInvertible>)
          return "zero has no inverse and cannot be divided by";
        else if constexpr (std::is_same_v<T, FieldMismatch>)
          return fmt::format("operands live in different number fields: Q[x]/({}) and Q[x]/({})", e.lhs, e.rhs);
        else if constexpr (std::is_same_v<T, CoefficientCountMismatch>)
          return fmt::format(
              "element has {0} coefficients but the field has degree {1}; an element is a polynomial of degree < {1} "
              "in the generator",
              e.got, e.degree);
        else
          return fmt::format("Q(zeta_{}) is out of range: n must be at least 1 and phi(n) at most {}", e.n, e.max);
      },
      v_);
}

std::string_view NumberFieldError::code() const noexcept {
  // Indexed by the position in the variant, so the order here must follow the order of the
  // alternatives. The assertion below compares the counts and would not notice a swap.
  static constexpr std::string_view kCodes[] = {"E-NUMF-001", "E-NUMF-002", "E-NUMF-003", "E-NUMF-004",
                                                "E-NUMF-005", "E-NUMF-006", "E-NUMF-007", "E-NUMF-008"};
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[v_.index()];
}

std::optional<std::string_view> NumberFieldError::remediation() const noexcept { return remediation_for_code(code()); }

// ---------------------------------------------------------------- texts

std::string rational_polynomial_text(std::span<const BigRat> coeffs, std::string_view var) {
  std::string out;
  // Coefficients are stored from the constant term up and printed from the highest power down. The
  // sign goes into the separator and the absolute value into the term, so {-1, 0, 3/2} in x gives
  // "3/2*x^2 - 1".
  for (std::size_t k = coeffs.size(); k-- > 0;) {
    const BigRat& c = coeffs[k];
    if (c.sign() == 0) continue;
    if (out.empty()) {
      if (c.sign() < 0) out += "-";
    } else {
      out += c.sign() < 0 ? " - " : " + ";
    }
    const BigRat a = nf_abs(c);
    if (k == 0) {
      out += nf_rat_text(a);
    } else {
      if (!a.is_one()) out += nf_rat_text(a) + "*";
      out += var;
      if (k >= 2) out += fmt::format("^{}", k);
    }
  }
  return out.empty() ? std::string("0") : out;
}

std::optional<BigRat> parse_coefficient_text(std::string_view text) {
  // Whitespace is dropped everywhere, even between digits, so "1 / 2" reads as 1/2 and "1 2" as
  // 12. What remains must be an optional sign, digits, and optionally a slash with more digits.
  std::string t;
  for (char ch : text)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') t += ch;
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Digits with underscores allowed after the first digit.
  auto read_digits = [&](std::string& out) {
    // The first character must be a digit, so "_1", an empty text and the signed denominator in
    // "1/-2" are refused, while "1_000" reads as 1000.
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '_')) {
      if (t[i] != '_') out += t[i];
      ++i;
    }
    return true;
  };
  std::string num, den = "1";
  if (!read_digits(num)) return std::nullopt;
  if (i < t.size() && t[i] == '/') {
    ++i;
    den.clear();
    if (!read_digits(den)) return std::nullopt;
  }
  // Leftover characters reject the whole text: "1.5" stops at the point and yields nothing.
  if (i != t.size()) return std::nullopt;
  auto n = BigInt::parse_decimal(num);
  auto d = BigInt::parse_decimal(den);
  // The zero denominator is refused before the fraction is built, since a rational with
  // denominator 0 has no canonical form.
  if (!n || !d || d->is_zero()) return std::nullopt;
  if (negative) mpz_neg(n->get(), n->get());
  return BigRat(*n, *d);
}

// ---------------------------------------------------------------- fields

NumberField::Record::~Record() {
  // The flag is set right after nf_init in create. A record destroyed before that point holds no
  // FLINT context, and clearing it would read uninitialised memory.
  if (has_nf) nf_clear(nf);
}

std::expected<NumberField, NumberFieldError> NumberField::create(std::span<const BigRat> coeffs,
                                                                std::optional<std::uint64_t> cyclotomic_order,
                                                                bool test_irreducibility) {
  // Trailing zeros do not count towards the degree: {1, 2, 0} is 2x + 1. The trimming also
  // guarantees a non-zero leading coefficient, so the content g below is non-zero and the exact
  // divisions are defined.
  std::size_t len = coeffs.size();
  while (len > 0 && coeffs[len - 1].sign() == 0) --len;
  if (len == 0) return std::unexpected(NumberFieldError::EmptyDefiningPolynomial{});
  // Clear denominators, remove the content, make the leading coefficient positive.
  BigInt l(1);
  // Example: {3/2, 0, -3/4} has l = 4 and becomes {6, 0, -3} with content 3. The negative leading
  // coefficient turns g into -3, and the result is {-2, 0, 1}, that is x^2 - 2. Rational multiples
  // of one polynomial thus end in the same form, which NumberField::eq relies on.
  for (std::size_t i = 0; i < len; ++i) mpz_lcm(l.get(), l.get(), mpq_denref(coeffs[i].get()));
  std::vector<BigInt> ints(len);
  BigInt g(0);
  for (std::size_t i = 0; i < len; ++i) {
    mpz_divexact(ints[i].get(), l.get(), mpq_denref(coeffs[i].get()));
    mpz_mul(ints[i].get(), ints[i].get(), mpq_numref(coeffs[i].get()));
    mpz_gcd(g.get(), g.get(), ints[i].get());
  }
  if (ints.back().sign() < 0) mpz_neg(g.get(), g.get());
  for (auto& c : ints) mpz_divexact(c.get(), c.get(), g.get());
  const std::uint64_t degree = len - 1;
  if (degree < 1 || degree > kMaxNumberFieldDegree)
    return std::unexpected(NumberFieldError::DegreeOutOfRange{static_cast<std::int64_t>(degree), kMaxNumberFieldDegree});

  FlintPoly f = FlintPoly::from_integers(ints);
  // A polynomial of degree 1 is irreducible, so it needs no factoring. Callers that pass false
  // must already know that f is irreducible, because inversion depends on it.
  if (test_irreducibility && degree >= 2) {
    auto fac = f.factor();
    if (!fac) fatal("NumberField::create: a non-zero polynomial has a factorisation");
    // Irreducible means one factor with exponent 1. The exponent matters: (x^2 + 1)^2 has a single
    // distinct factor but is reducible.
    if (fac->factors.size() != 1 || fac->factors[0].second != 1) {
      const FlintPoly& first = fac->factors.front().first;
      std::vector<BigRat> fc;
      for (std::uint64_t i = 0; i < first.length(); ++i) fc.emplace_back(first.coefficient(i));
      return std::unexpected(NumberFieldError::Reducible{rational_polynomial_text(nf_ints_to_rats(ints), "x"),
                                                         rational_polynomial_text(fc, "x")});
    }
  }
  auto rec = std::make_shared<Record>();
  // This is the discriminant of the polynomial, which can differ from that of the field by a
  // square factor: x^2 - 8 gives 32, while the field Q(√2) has discriminant 8.
  FlintInt disc;
  fmpz_poly_discriminant(disc.get(), f.get());
  rec->polynomial_discriminant = fmpz_to_integer(disc.get());
  {
    NfQPoly q;
    fmpq_poly_set_fmpz_poly(q.get(), f.get());
    // The context keeps its own copy of the polynomial, so the temporary q may die at the end of
    // this block.
    nf_init(rec->nf, q.get());
    rec->has_nf = true;
  }
  rec->defining_polynomial = std::move(ints);
  rec->cyclotomic_order = cyclotomic_order;
  rec->degree = degree;
  return NumberField(std::move(rec));
}

std::expected<NumberField, NumberFieldError> NumberField::from_strings(std::span<const std::string> texts) {
  std::vector<BigRat> coeffs;
  coeffs.reserve(texts.size());
  for (const std::string& t : texts) {
    auto r = parse_coefficient_text(t);
    if (!r) return std::unexpected(NumberFieldError::MalformedCoefficient{t});
    coeffs.push_back(std::move(*r));
  }
  // Polynomials that arrive as text are unvetted, hence the irreducibility test is on.
  return create(coeffs, std::nullopt, true);
}

namespace {

// phi(n), or nothing when it does not fit 64 bits (it always does for a 64-bit n).
std::optional<std::uint64_t> nf_euler_phi(std::uint64_t n) {
  FlintInt a, r;
  fmpz_set_ui(a.get(), n);
  fmpz_euler_phi(r.get(), a.get());
  if (!fmpz_abs_fits_ui(r.get())) return std::nullopt;
  return fmpz_get_ui(r.get());
}

}  // namespace

std::expected<NumberField, NumberFieldError> NumberField::cyclotomic(std::uint64_t n) {
  if (n == 0) return std::unexpected(NumberFieldError::CyclotomicOrderOutOfRange{0, kMaxNumberFieldDegree});
  // The degree of the field is phi(n), not n, so the limit applies to phi: n = 30 gives degree 8.
  // The check precedes the construction of the coefficients, whose number grows with phi(n).
  const auto phi = nf_euler_phi(n);
  if (!phi || *phi > kMaxNumberFieldDegree)
    return std::unexpected(NumberFieldError::CyclotomicOrderOutOfRange{n, kMaxNumberFieldDegree});
  auto coeffs = cyclotomic_polynomial_coeffs(n);
  if (!coeffs) fatal("cyclotomic_polynomial: " + coeffs.error().message());
  // Cyclotomic polynomials are irreducible over Q, so the factoring is skipped.
  return create(nf_ints_to_rats(*coeffs), n, false);
}

NumberField NumberField::with_variable(std::string name) const {
  // Renaming builds a new record instead of changing the shared one, which would rename the
  // variable for every existing copy and element. The polynomial is unchanged, so elements of both
  // fields still compare and combine.
  auto rebuilt = create(nf_ints_to_rats(rec_->defining_polynomial), rec_->cyclotomic_order, false);
  if (!rebuilt) fatal("a field that exists can be rebuilt from its own polynomial");
  // The write below goes into the record itself, so nobody else may hold it yet.
  if (rebuilt->rec_.use_count() != 1) fatal("freshly built, not yet shared");
  rebuilt->rec_->variable = std::move(name);
  return std::move(*rebuilt);
}

const std::vector<BigInt>& NumberField::defining_polynomial() const noexcept { return rec_->defining_polynomial; }
const std::string& NumberField::variable() const noexcept { return rec_->variable; }
std::optional<std::uint64_t> NumberField::cyclotomic_order() const noexcept { return rec_->cyclotomic_order; }
std::uint64_t NumberField::degree() const noexcept { return rec_->degree; }
const BigInt& NumberField::discriminant() const noexcept { return rec_->polynomial_discriminant; }

std::string NumberField::polynomial_text(std::string_view var) const {
  return rational_polynomial_text(nf_ints_to_rats(rec_->defining_polynomial), var);
}

std::string NumberField::display() const { return "Q[x]/(" + polynomial_text("x") + ")"; }

// Equality means the same canonical polynomial, not isomorphism: x^2 - 2 and x^2 - 8 both generate
// Q(√2) but count as different fields. The variable name and the cyclotomic order play no part.
// The pointer comparison is a shortcut for copies of one field.
bool NumberField::eq(const NumberField& o) const noexcept {
  return rec_ == o.rec_ || rec_->defining_polynomial == o.rec_->defining_polynomial;
}

std::expected<void, NumberFieldError> check_same_number_field(const NumberField& a, const NumberField& b) {
  if (a.eq(b)) return {};
  return std::unexpected(NumberFieldError::FieldMismatch{a.polynomial_text("x"), b.polynomial_text("x")});
}

std::expected<std::vector<BigInt>, ArithmeticError> cyclotomic_polynomial_coeffs(std::uint64_t n) {
  // For n = 0 the result is the constant polynomial 1, which keeps zero away from the totient.
  if (n == 0) return std::vector<BigInt>{BigInt(1)};
  constexpr std::uint64_t kCap = std::uint64_t{1} << 24;
  // The result has phi(n) + 1 coefficients, so the cap is checked before FLINT starts to build it.
  const auto phi = nf_euler_phi(n);
  if (!phi || *phi > kCap) return std::unexpected(ArithmeticError::WorkCap{"cyclotomic_polynomial (degree phi(n))", kCap});
  FlintPoly p;
  fmpz_poly_cyclotomic(p.get(), n);
  std::vector<BigInt> out;
  out.reserve(p.length());
  for (std::uint64_t i = 0; i < p.length(); ++i) out.push_back(p.coefficient(i));
  return out;
}

// ---------------------------------------------------------------- elements

NumberFieldElement::NumberFieldElement(NumberField f, std::unique_ptr<Box> b) noexcept
    : field_(std::move(f)), box_(std::move(b)) {}

NumberFieldElement::NumberFieldElement(NumberFieldElement&& o) noexcept = default;

// The swap keeps each value with the field whose context initialised it. The old value of this
// element moves into o and is cleared there with its own context.
NumberFieldElement& NumberFieldElement::operator=(NumberFieldElement&& o) noexcept {
  std::swap(field_, o.field_);
  std::swap(box_, o.box_);
  return *this;
}

NumberFieldElement::~NumberFieldElement() {
  // A moved-from element has no box and nothing to clear. Otherwise the clearing happens here in
  // the body, while field_ still holds the context that nf_elem_clear needs; the members are
  // released afterwards.
  if (box_) nf_elem_clear(box_->v, nf_of(field_));
}

NumberFieldElement NumberFieldElement::new_uninit(const NumberField& field) {
  flint_thread_guard();
  auto b = std::make_unique<Box>();
  // FLINT chooses the storage layout of an element from the degree of the field, so a value may be
  // used only with a context of the same polynomial. The callers write the value right after this.
  nf_elem_init(b->v, nf_of(field));
  return NumberFieldElement(field, std::move(b));
}

NumberFieldElement NumberFieldElement::clone() const {
  NumberFieldElement out = new_uninit(field_);
  nf_elem_set(out.box_->v, box_->v, nf_of(field_));
  return out;
}

NumberFieldElement NumberField::one() const {
  NumberFieldElement e = NumberFieldElement::new_uninit(*this);
  nf_elem_one(e.box().v, rec_->nf);
  return e;
}
NumberFieldElement NumberField::zero() const {
  NumberFieldElement e = NumberFieldElement::new_uninit(*this);
  nf_elem_zero(e.box().v, rec_->nf);
  return e;
}
// The class of x modulo f. In a field of degree 1 it is a rational number: for 2x - 3 it is 3/2.
NumberFieldElement NumberField::generator() const {
  NumberFieldElement e = NumberFieldElement::new_uninit(*this);
  nf_elem_gen(e.box().v, rec_->nf);
  return e;
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::from_rationals(const NumberField& field,
                                                                                      std::span<const BigRat> coords) {
  // Too many coordinates are an error and are not reduced modulo f. Fewer are accepted: the
  // missing higher ones count as zero, and an empty span gives the zero element.
  if (coords.size() > field.degree())
    return std::unexpected(NumberFieldError::CoefficientCountMismatch{coords.size(), field.degree()});
  NumberFieldElement e = new_uninit(field);
  NfQPoly q;
  NfQ c;
  for (std::size_t i = 0; i < coords.size(); ++i) {
    nf_set_fmpq_from(c.get(), coords[i]);
    fmpq_poly_set_coeff_fmpq(q.get(), static_cast<slong>(i), c.get());
  }
  nf_elem_set_fmpq_poly(e.box_->v, q.get(), nf_of(field));
  return e;
}

NumberFieldElement NumberFieldElement::from_rational(const NumberField& field, const BigRat& r) {
  auto e = from_rationals(field, std::span(&r, 1));
  if (!e) fatal("one coefficient always fits a field of degree >= 1");
  return std::move(*e);
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::from_strings(const NumberField& field,
                                                                                    std::span<const std::string> texts) {
  std::vector<BigRat> coords;
  for (const std::string& t : texts) {
    auto r = parse_coefficient_text(t);
    if (!r) return std::unexpected(NumberFieldError::MalformedCoefficient{t});
    coords.push_back(std::move(*r));
  }
  // The count is checked here, after parsing, so a malformed text is reported before an excess of
  // coefficients.
  return from_rationals(field, coords);
}

std::vector<BigRat> NumberFieldElement::coordinates() const {
  std::vector<BigRat> out;
  // The result has exactly degree() entries, constant term first, with zeros included.
  const std::uint64_t d = field_.degree();
  out.reserve(d);
  NfQ c;
  for (std::uint64_t i = 0; i < d; ++i) {
    nf_elem_get_coeff_fmpq(c.get(), box_->v, static_cast<slong>(i), nf_of(field_));
    out.push_back(c.value());
  }
  return out;
}

// The norm is the product of the conjugates and the trace below their sum, both rational. In
// Q[x]/(x^2 - 2), the element 1 + a has norm (1 + √2)(1 - √2) = -1 and trace 2.
BigRat NumberFieldElement::norm() const {
  NfQ r;
  nf_elem_norm(r.get(), box_->v, nf_of(field_));
  return r.value();
}

BigRat NumberFieldElement::trace() const {
  NfQ r;
  nf_elem_trace(r.get(), box_->v, nf_of(field_));
  return r.value();
}

bool NumberFieldElement::is_zero() const { return nf_elem_is_zero(box_->v, nf_of(field_)) != 0; }
bool NumberFieldElement::is_one() const { return nf_elem_is_one(box_->v, nf_of(field_)) != 0; }

// Elements of different fields are simply unequal here, whereas arithmetic on them is an error.
// Equal fields have equal polynomials, so either context can read both values.
bool NumberFieldElement::eq(const NumberFieldElement& o) const {
  if (!field_.eq(o.field_)) return false;
  return nf_elem_equal(box_->v, o.box_->v, nf_of(field_)) != 0;
}

std::string NumberFieldElement::display() const { return rational_polynomial_text(coordinates(), field_.variable()); }

std::expected<std::vector<BigRat>, BudgetError> NumberFieldElement::minimal_polynomial() const {
  // The minimal polynomial of x is that of its multiplication matrix on the power basis:
  // column j holds the coordinates of x·a^j.
  const std::uint64_t d = field_.degree();
  nf_struct* nf = nf_of(field_);
  NfQMat m(static_cast<slong>(d), static_cast<slong>(d));
  // At the start of pass j this holds a^j. For x = a modulo x^2 - 2 the columns are (0, 1) and (2,
  // 0), and the matrix has minimal polynomial x^2 - 2; for x = 3 the matrix is 3 times the
  // identity and the result is x - 3.
  NumberFieldElement power = field_.one();
  NumberFieldElement col = new_uninit(field_);
  NumberFieldElement gen = field_.generator();
  NfQ c;
  for (std::uint64_t j = 0; j < d; ++j) {
    // Each column costs one budget step. A stop discards the partly filled matrix through its
    // wrapper's destructor.
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    nf_elem_mul(col.box_->v, box_->v, power.box_->v, nf);
    for (std::uint64_t i = 0; i < d; ++i) {
      nf_elem_get_coeff_fmpq(c.get(), col.box_->v, static_cast<slong>(i), nf);
      fmpq_set(fmpq_mat_entry(m.get(), static_cast<slong>(i), static_cast<slong>(j)), c.get());
    }
    nf_elem_mul(power.box_->v, power.box_->v, gen.box_->v, nf);
  }
  NfQPoly mp;
  fmpq_mat_minpoly(mp.get(), m.get());
  // The returned list runs from the constant term up and ends in 1, the monic leading coefficient.
  fmpq_poly_make_monic(mp.get(), mp.get());
  std::vector<BigRat> out;
  const slong len = fmpq_poly_length(mp.get());
  for (slong i = 0; i < len; ++i) {
    fmpq_poly_get_coeff_fmpq(c.get(), mp.get(), i);
    out.push_back(c.value());
  }
  return out;
}

// ---------------------------------------------------------------- arithmetic

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::add(const NumberFieldElement& a,
                                                                           const NumberFieldElement& b) {
  // FLINT does not compare the fields itself, and values of different layouts would be misread.
  // The result belongs to the left operand's field, so when two equal fields differ in variable
  // name it prints with the left name. The same holds for sub, mul and div.
  if (auto ok = check_same_number_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  NumberFieldElement r = new_uninit(a.field_);
  nf_elem_add(r.box_->v, a.box_->v, b.box_->v, nf_of(a.field_));
  return r;
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::sub(const NumberFieldElement& a,
                                                                           const NumberFieldElement& b) {
  if (auto ok = check_same_number_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  NumberFieldElement r = new_uninit(a.field_);
  nf_elem_sub(r.box_->v, a.box_->v, b.box_->v, nf_of(a.field_));
  return r;
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::mul(const NumberFieldElement& a,
                                                                           const NumberFieldElement& b) {
  if (auto ok = check_same_number_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  NumberFieldElement r = new_uninit(a.field_);
  nf_elem_mul(r.box_->v, a.box_->v, b.box_->v, nf_of(a.field_));
  return r;
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::div(const NumberFieldElement& a,
                                                                           const NumberFieldElement& b) {
  if (auto ok = check_same_number_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  // In a field zero is the one element without an inverse, so this test is enough. It comes before
  // FLINT is called, because the library treats division by zero as a fatal condition.
  if (b.is_zero()) return std::unexpected(NumberFieldError::NotInvertible{});
  NumberFieldElement r = new_uninit(a.field_);
  nf_elem_div(r.box_->v, a.box_->v, b.box_->v, nf_of(a.field_));
  return r;
}

NumberFieldElement NumberFieldElement::neg() const {
  NumberFieldElement r = new_uninit(field_);
  nf_elem_neg(r.box_->v, box_->v, nf_of(field_));
  return r;
}

std::expected<NumberFieldElement, NumberFieldError> NumberFieldElement::inverse() const {
  if (is_zero()) return std::unexpected(NumberFieldError::NotInvertible{});
  NumberFieldElement r = new_uninit(field_);
  nf_elem_inv(r.box_->v, box_->v, nf_of(field_));
  return r;
}

namespace {

// The height of an element: the largest bits(|p|) + bits(q) over its coordinates p/q.
std::uint64_t nf_height(const NumberFieldElement& y) {
  std::uint64_t h = 0;
  for (const BigRat& c : y.coordinates()) {
    // GMP reports one digit for zero, so a zero numerator is counted as 0 bits by hand. Example:
    // -3/4 counts 2 + 3 = 5, and the zero element has height 1 from its denominators.
    const std::uint64_t bits = mpz_sgn(mpq_numref(c.get())) == 0 ? 0 : mpz_sizeinbase(mpq_numref(c.get()), 2);
    h = std::max(h, nf_sat_add(bits, mpz_sizeinbase(mpq_denref(c.get()), 2)));
  }
  return h;
}

}  // namespace

// Raises to the power in one FLINT call when a size estimate is small, and otherwise by square and
// multiply with a budget check before each product. The estimate steers the choice of route and
// does not limit the result.
std::expected<NumberFieldElement, BudgetError> NumberFieldElement::pow(std::uint64_t e) const {
  nf_struct* nf = nf_of(field_);
  auto direct = [&] {
    NumberFieldElement r = new_uninit(field_);
    nf_elem_pow(r.box_->v, box_->v, e, nf);
    return r;
  };
  // These results do not grow with e, so they skip the estimate, which would be huge for 1 raised
  // to a large power.
  if (e <= 1 || is_zero() || is_one()) return direct();
  const std::uint64_t d = field_.degree();
  std::uint64_t hbits = 0;
  for (const BigInt& c : field_.defining_polynomial()) hbits = std::max<std::uint64_t>(hbits, c.bit_length());
  // Headroom for one product beyond the sum of the two heights: reducing modulo f can enlarge the
  // coordinates, by more for a higher degree and larger coefficients of f.
  const std::uint64_t slack = nf_sat_add(nf_sat_mul(d, nf_sat_add(hbits, 1)), 64);
  const std::uint64_t estimate = nf_sat_mul(e, nf_sat_add(slack, nf_height(*this)));
  std::uint64_t cells = 0;
  // Example: for 1 + a modulo x^2 + 2, hbits = 2, slack = 2·3 + 64 = 70 and the height is 2, so
  // cells = 72·3·e and exponents up to 310689 go direct. A saturated estimate overflows this
  // product, as d + 1 is at least 2, and takes the checked route.
  if (!__builtin_mul_overflow(estimate, d + 1, &cells) && cells <= (std::uint64_t{1} << 26)) return direct();

  // Square and multiply, each product admitted by the memory budget before it is formed.
  const std::uint64_t width = std::max<std::uint64_t>(1, nf_sat_mul(4, d + 1));
  auto admit = [&](std::uint64_t bits) -> std::expected<void, BudgetError> {
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    // Rounds up without adding 7 first, which would wrap for a saturated bit count. With d = 2,
    // 100 bits make 13 bytes, and the budget is asked for 13·12 = 156.
    const std::uint64_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    // The ceiling of 2^31 bits per height applies whatever the memory budget allows, and it also
    // stops saturated values.
    if (bits > (std::uint64_t{1} << 31))
      return std::unexpected(BudgetError(BudgetError::ResultTooLarge{bytes, std::uint64_t{1} << 28}));
    return check_allocation(nf_sat_mul(bytes, width));
  };
  NumberFieldElement acc = field_.one();
  NumberFieldElement base = clone();
  std::uint64_t i = e;
  // On entry to each pass acc·base^i equals the wanted power. For e = 13, i runs through 13, 6, 3,
  // 1 and acc becomes x, x^5 and x^13.
  for (;;) {
    if (i & 1) {
      if (auto ok = admit(nf_sat_add(nf_sat_add(nf_height(acc), nf_height(base)), slack)); !ok)
        return std::unexpected(ok.error());
      nf_elem_mul(acc.box_->v, acc.box_->v, base.box_->v, nf);
    }
    // Returning before the next squaring avoids forming the largest square, which nothing would
    // use.
    if (i < 2) return acc;
    i >>= 1;
    const std::uint64_t k = nf_height(base);
    if (auto ok = admit(nf_sat_add(nf_sat_mul(2, k), slack)); !ok) return std::unexpected(ok.error());
    nf_elem_mul(base.box_->v, base.box_->v, base.box_->v, nf);
    const std::uint64_t o = nf_height(base);
    // When squaring raised the height by more than the headroom, growth is taken as real and
    // projected over the remaining exponent: k = 1000, o = 2000 and i = 10^7 project 10^10 bits,
    // so a hopeless power is refused early. A root of unity has powers of bounded height, so it
    // can pass without this projection even for a large e.
    if (o > nf_sat_add(k, slack))
      if (auto ok = admit(nf_sat_mul(i, o - k)); !ok) return std::unexpected(ok.error());
  }
}

}  // namespace talvoro
