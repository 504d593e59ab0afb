/*
 * Constructs finite fields from a prime, a decimal text, a degree or an explicit defining
 * polynomial, and moves element coordinates into and out of FLINT. The constructors all pass
 * through prime() for the primality test. For degree 2 and up they then initialise a FLINT context
 * and copy its modulus back into the shared context, which handles afterwards see as const.
 * Elements are plain coordinate vectors, reduced modulo p and stripped of trailing zeros, so equal
 * elements have equal vectors. Failures come back as FiniteFieldError, whose code follows from the
 * position of its variant alternative.
 */
#include "ffield/finite_field.hpp"

#include <limits>

#include <fmt/format.h>

#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "ffield/finite_field_flint.hpp"
#include "flint/flint_int.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

static_assert(StructuredError<FiniteFieldError>);

// ---------------------------------------------------------------- errors

std::string FiniteFieldError::message() const {
  // The last branch takes whatever is left, which is DimensionTooLarge today. A new alternative
  // needs its own branch above it, or it would be given the matrix-size text if it has rows and
  // cols.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NotPrime>)
          return fmt::format("{} is not prime: GF(q) requires a prime characteristic", e.modulus);
        else if constexpr (std::is_same_v<T, ModulusTooLarge>)
          return fmt::format("characteristic {} does not fit in a 64-bit machine word", e.modulus);
        else if constexpr (std::is_same_v<T, DegreeOutOfRange>)
          return fmt::format("extension degree {} is outside 1..={}", e.degree, kMaxFiniteFieldDegree);
        else if constexpr (std::is_same_v<T, BadDefiningPolynomial>)
          return fmt::format("unusable defining polynomial: {}", e.reason);
        else if constexpr (std::is_same_v<T, MalformedElement>)
          return fmt::format(
              "element has {} coefficients but the field has degree {}; an element of GF(p^k) is a polynomial of "
              "degree < k",
              e.got, e.degree);
        else if constexpr (std::is_same_v<T, FieldMismatch>)
          return fmt::format("operands live over different fields: {} and {}", e.lhs, e.rhs);
        else if constexpr (std::is_same_v<T, DimensionMismatch>)
          return fmt::format("cannot {} a {}x{} matrix with a {}x{} matrix", e.op, e.lhs_rows, e.lhs_cols, e.rhs_rows,
                             e.rhs_cols);
        else if constexpr (std::is_same_v<T, NotSquare>)
          return fmt::format("{} requires a square matrix; this one is {}x{}", e.op, e.rows, e.cols);
        else if constexpr (std::is_same_v<T, Singular>)
          return fmt::format("the {}x{} matrix is singular over this field and has no inverse", e.rows, e.cols);
        else if constexpr (std::is_same_v<T, Inconsistent>)
          return "the linear system has no solution: the right-hand side is outside the column space";
        else if constexpr (std::is_same_v<T, IndexOutOfBounds>)
          return fmt::format("index ({}, {}) is outside a {}x{} matrix", e.i, e.j, e.rows, e.cols);
        else
          return fmt::format("a {}x{} matrix exceeds what the FLINT backend can address", e.rows, e.cols);
      },
      v_);
}

std::string_view FiniteFieldError::code() const noexcept {
  // The entries must stand in the order of the Variant alternatives: DegreeOutOfRange has index 2
  // and so yields E-GFQ-003. The assertion compares only the counts, so reordering the
  // alternatives would change published codes without a build error.
  static constexpr std::string_view kCodes[] = {"E-GFQ-001", "E-GFQ-002", "E-GFQ-003", "E-GFQ-004",
                                                "E-GFQ-005", "E-GFQ-006", "E-GFQ-007", "E-GFQ-008",
                                                "E-GFQ-009", "E-GFQ-010", "E-GFQ-011", "E-GFQ-012"};
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[v_.index()];
}

std::optional<std::string_view> FiniteFieldError::remediation() const noexcept { return remediation_for_code(code()); }

std::string ffield_error_display(const FiniteFieldError& e) { return e.message(); }

// ---------------------------------------------------------------- the context

FiniteField::Context::~Context() {
  // Prime fields hold no FLINT state, and clearing an uninitialised context would be undefined, so
  // the flag decides.
  if (has_fq) fq_nmod_ctx_clear(fq);
}

fq_nmod_ctx_struct* ctx_ptr(const FiniteField& f) {
  // Callers must branch on the degree first, since a prime field has no FLINT context to hand out.
  if (!f.context().has_fq) fatal("ctx_ptr called on a prime field");
  return f.context().fq;
}

NmodPoly::NmodPoly(std::uint64_t p) {
  // The guard runs ahead of the FLINT initialisation. with_defining_polynomial makes no guard call
  // of its own and relies on this one, because it builds an NmodPoly before its other FLINT work.
  flint_thread_guard();
  nmod_poly_init(v_, p);
}

// Takes the bare context pointer and no share in its ownership, so a handle of the field must
// outlive the element. A prime field ends in the fatal call of ctx_ptr.
FqElem::FqElem(const FiniteField& f) : ctx_(ctx_ptr(f)) {
  flint_thread_guard();
  fq_nmod_init(v_, ctx_);
}

void fq_set_coords(fq_nmod_struct* dst, std::span<const std::uint64_t> coords, const fq_nmod_ctx_struct* ctx) {
  // Zeroing first removes higher coefficients left from an earlier value. The coordinates are then
  // written directly, with no reduction by the defining polynomial, so the caller must pass at
  // most k of them, each below p.
  fq_nmod_zero(dst, ctx);
  for (std::size_t i = 0; i < coords.size(); ++i) nmod_poly_set_coeff_ui(dst, static_cast<slong>(i), coords[i]);
}

GfElem fq_get_coords(const fq_nmod_struct* v, std::uint64_t p, std::uint64_t k, const char* overflow_text) {
  const slong len = nmod_poly_length(v);
  // A reduced element has at most k coefficients. A longer one means a broken internal value, so
  // it is fatal, with the text supplied by the caller.
  if (len < 0 || static_cast<std::uint64_t>(len) > k) fatal(overflow_text);
  GfElem out(static_cast<std::size_t>(len));
  for (slong i = 0; i < len; ++i) out[static_cast<std::size_t>(i)] = nmod_poly_get_coeff_ui(v, i) % p;
  trim_gf_elem(out);
  return out;
}

namespace {

// The modulus read back from FLINT's context: coefficients 0 .. degree of its defining
// polynomial.
std::vector<std::uint64_t> ffield_read_modulus(const fq_nmod_ctx_struct* ctx) {
  const nmod_poly_struct* m = fq_nmod_ctx_modulus(ctx);
  const slong d = nmod_poly_degree(m);
  std::vector<std::uint64_t> out;
  // The bound includes d, so the leading 1 is kept and a field of degree k has k + 1 words.
  // GF(2^2) gives {1, 1, 1} for x² + x + 1.
  for (slong i = 0; i <= d; ++i) out.push_back(nmod_poly_get_coeff_ui(m, i));
  return out;
}

bool ffield_is_prime(std::uint64_t p) { return p > 1 && n_is_prime(p) != 0; }

// Unicode white space at either end of a UTF-8 text, as Python's str.isspace sees it.
bool ffield_space_code_point(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the code point starting at text[i] (malformed bytes count as one non-space unit).
std::uint32_t ffield_decode(std::string_view t, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(t[i]);
  // Tests the bounds before reading, so a sequence cut off by the end of the text falls through to
  // the one-byte case at the bottom.
  auto cont = [&](std::size_t j) { return j < t.size() && (static_cast<unsigned char>(t[j]) & 0xc0) == 0x80; };
  if (b < 0x80) return len = 1, b;
  // The lead byte supplies the high bits and each continuation byte six more. For C2 A0 this is (2
  // << 6) | 0x20 = 0xa0, the no-break space.
  if ((b & 0xe0) == 0xc0 && cont(i + 1)) return len = 2, ((b & 0x1fu) << 6) | (t[i + 1] & 0x3fu);
  if ((b & 0xf0) == 0xe0 && cont(i + 1) && cont(i + 2))
    return len = 3, ((b & 0x0fu) << 12) | ((t[i + 1] & 0x3fu) << 6) | (t[i + 2] & 0x3fu);
  if ((b & 0xf8) == 0xf0 && cont(i + 1) && cont(i + 2) && cont(i + 3))
    return len = 4, ((b & 0x07u) << 18) | ((t[i + 1] & 0x3fu) << 12) | ((t[i + 2] & 0x3fu) << 6) | (t[i + 3] & 0x3fu);
  // The replacement value is not in the space list, so trimming stops at such a byte and leaves it
  // in the text.
  return len = 1, 0xfffd;
}

std::string_view ffield_trim_unicode(std::string_view t) {
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t len = 1;
    if (!ffield_space_code_point(ffield_decode(t, start, len))) break;
    start += len;
  }
  // From the end: step back over continuation bytes to each code point's first byte.
  std::size_t end = t.size();
  // Stopping at start keeps the two scans from crossing, so a text of nothing but white space
  // gives an empty view.
  while (end > start) {
    std::size_t s = end - 1;
    while (s > start && (static_cast<unsigned char>(t[s]) & 0xc0) == 0x80 && end - s < 4) --s;
    std::size_t len = 1;
    const std::uint32_t c = ffield_decode(t, s, len);
    // The forward decode must end exactly at end. In C2 A0 A0 the step back reaches C2, whose
    // sequence covers only two of the three bytes, so the stray last byte stops the trimming and
    // is not dropped as part of a space.
    if (s + len != end || !ffield_space_code_point(c)) break;
    end = s;
  }
  return t.substr(start, end - start);
}

}  // namespace

// ---------------------------------------------------------------- constructors

std::expected<FiniteField, FiniteFieldError> FiniteField::prime(std::uint64_t p) {
  // Zero and one are refused here too. The other constructors depend on this test, because FLINT's
  // contexts need a prime modulus and do their arithmetic on that assumption.
  if (!ffield_is_prime(p)) return std::unexpected(FiniteFieldError::NotPrime{fmt::format("{}", p)});
  auto c = std::make_shared<Context>();
  c->p = p;
  c->k = 1;
  return FiniteField(std::move(c));
}

std::expected<FiniteField, FiniteFieldError> FiniteField::from_decimal(std::string_view text) {
  const std::string_view t = ffield_trim_unicode(text);
  auto all_digits = [](std::string_view s) {
    // An empty digit string is not a number, so blank text and a lone "+" end as NotPrime.
    if (s.empty()) return false;
    for (char ch : s)
      if (ch < '0' || ch > '9') return false;
    return true;
  };
  const bool plus = !t.empty() && t.front() == '+';
  const std::string_view digits = plus ? t.substr(1) : t;
  if (all_digits(digits)) {
    // Before each step v is below 2^64, so v * 10 + 9 stays far inside 128 bits and the limit can
    // be tested after the addition. The text 18446744073709551616, which is 2^64, is caught at its
    // last digit.
    unsigned __int128 v = 0;
    bool fits = true;
    for (char ch : digits) {
      v = v * 10 + static_cast<unsigned>(ch - '0');
      if (v > std::numeric_limits<std::uint64_t>::max()) {
        fits = false;
        break;
      }
    }
    // A number that fits gets its verdict from prime(), so "+4" is reported as 4. Leading zeros do
    // no harm: "007" gives GF(7).
    if (fits) return prime(static_cast<std::uint64_t>(v));
    // An oversized number with a leading "+" does not return here but goes on to the NotPrime
    // result below.
    if (!plus) return std::unexpected(FiniteFieldError::ModulusTooLarge{std::string(t)});
  }
  return std::unexpected(FiniteFieldError::NotPrime{std::string(t)});
}

std::expected<FiniteField, FiniteFieldError> FiniteField::create(std::uint64_t p, std::uint32_t k) {
  if (k < 1 || k > kMaxFiniteFieldDegree) return std::unexpected(FiniteFieldError::DegreeOutOfRange{k});
  auto base = prime(p);
  // For k = 1 the prime field is the answer and no FLINT context is made. For larger k, base has
  // served only as the primality check.
  if (!base || k == 1) return base;
  flint_thread_guard();
  auto c = std::make_shared<Context>();
  c->p = p;
  c->k = k;
  fq_nmod_ctx_init_ui(c->fq, p, static_cast<slong>(k), c->generator.c_str());
  // Set only after the initialisation has succeeded, and before the modulus is read. Reading it
  // allocates, and if that throws, the destructor already knows to clear the FLINT context.
  c->has_fq = true;
  // FLINT picks the polynomial in this constructor, so it has to be read back. same_field and the
  // display text work from this copy.
  c->modulus = ffield_read_modulus(c->fq);
  return FiniteField(std::move(c));
}

std::expected<FiniteField, FiniteFieldError> FiniteField::with_defining_polynomial(
    std::uint64_t p, std::span<const std::uint64_t> coeffs) {
  auto base = prime(p);
  if (!base) return base;
  std::vector<std::uint64_t> red(coeffs.begin(), coeffs.end());
  // Reduction has to precede the degree computation, since leading coefficients divisible by p
  // vanish. Over p = 5 the input {1, 0, 5} becomes {1}, of degree 0, and is refused.
  for (auto& c : red) c %= p;
  while (!red.empty() && red.back() == 0) red.pop_back();
  // The subtraction is signed so that a polynomial reduced to nothing gets degree −1 and fails the
  // next test, where an unsigned value would wrap.
  const std::int64_t d = static_cast<std::int64_t>(red.size()) - 1;
  if (d <= 0)
    return std::unexpected(FiniteFieldError::BadDefiningPolynomial{
        fmt::format("degree {} after reduction mod {}; a defining polynomial must have degree >= 1", d, p)});
  if (static_cast<std::uint64_t>(d) > kMaxFiniteFieldDegree)
    return std::unexpected(FiniteFieldError::DegreeOutOfRange{static_cast<std::uint64_t>(d)});
  // The quotient by a linear polynomial is GF(p) itself, so the prime field is returned. This
  // comes before the monic test, so 2x + 1 over GF(5) is accepted.
  if (d == 1) return base;
  if (red.back() != 1)
    return std::unexpected(FiniteFieldError::BadDefiningPolynomial{fmt::format(
        "leading coefficient is {0}, not 1; scale the polynomial by the inverse of {0} mod {1} to make it monic",
        red.back(), p)});
  NmodPoly poly(p);
  for (std::size_t i = 0; i < red.size(); ++i) nmod_poly_set_coeff_ui(poly.get(), static_cast<slong>(i), red[i]);
  // Only an irreducible polynomial gives a field. x² + 1 passes over GF(3), but over GF(5) it
  // equals (x + 2)(x + 3) and is refused.
  if (nmod_poly_is_irreducible(poly.get()) == 0)
    return std::unexpected(FiniteFieldError::BadDefiningPolynomial{fmt::format(
        "{} is reducible over GF({}); the quotient ring would have zero divisors", render_poly_terms(red, "x"), p)});
  auto c = std::make_shared<Context>();
  c->p = p;
  c->k = static_cast<std::uint64_t>(d);
  fq_nmod_ctx_init_modulus(c->fq, poly.get(), c->generator.c_str());
  c->has_fq = true;
  c->modulus = ffield_read_modulus(c->fq);
  return FiniteField(std::move(c));
}

// ---------------------------------------------------------------- queries

std::uint64_t FiniteField::characteristic() const noexcept { return ctx_->p; }
std::uint64_t FiniteField::degree() const noexcept { return ctx_->k; }
const std::vector<std::uint64_t>& FiniteField::modulus() const noexcept { return ctx_->modulus; }
const std::string& FiniteField::generator() const noexcept { return ctx_->generator; }

bool FiniteField::same_field(const FiniteField& o) const noexcept {
  // Comparing the moduli matters because coordinates depend on them: GF(9) by x² + 1 and by x² +
  // 2x + 2 are isomorphic, yet the same vector means different elements. Prime fields both have an
  // empty modulus, so equal p is enough.
  return ctx_ == o.ctx_ || (ctx_->p == o.ctx_->p && ctx_->k == o.ctx_->k && ctx_->modulus == o.ctx_->modulus);
}

std::string FiniteField::display() const {
  return ctx_->k == 1 ? fmt::format("GF({})", ctx_->p) : fmt::format("GF({}^{})", ctx_->p, ctx_->k);
}

std::string FiniteField::display_with_modulus() const {
  if (ctx_->k == 1) return display();
  return fmt::format("GF({}^{}) [{}]", ctx_->p, ctx_->k, render_poly_terms(ctx_->modulus, "x"));
}

std::optional<unsigned __int128> FiniteField::order() const noexcept {
  // Square and multiply over the bits of k. For p = 3 and k = 5 the result goes 1, 3, 243 while
  // base goes 3, 9, 81.
  unsigned __int128 result = 1, base = ctx_->p;
  std::uint64_t e = ctx_->k;
  bool base_overflowed = false;
  while (e > 0) {
    if (e & 1) {
      if (base_overflowed || __builtin_mul_overflow(result, base, &result)) return std::nullopt;
    }
    e >>= 1;
    // An overflowing square is only recorded here. The top bit of e is still to come, so that base
    // will be needed and the next set bit returns nullopt. The flag also stops further squaring of
    // the wrapped value.
    if (e > 0 && !base_overflowed) base_overflowed = __builtin_mul_overflow(base, base, &base);
  }
  return result;
}

// ---------------------------------------------------------------- elements

void trim_gf_elem(GfElem& e) noexcept {
  while (!e.empty() && e.back() == 0) e.pop_back();
}

std::expected<GfElem, FiniteFieldError> FiniteField::element_from_coeffs(std::span<const std::uint64_t> coeffs) const {
  // The length is tested before trimming, so {1, 0, 0} is refused in a field of degree 2 although
  // its last coordinate is zero.
  if (coeffs.size() > ctx_->k) return std::unexpected(FiniteFieldError::MalformedElement{coeffs.size(), ctx_->k});
  GfElem e(coeffs.begin(), coeffs.end());
  for (auto& c : e) c %= ctx_->p;
  trim_gf_elem(e);
  return e;
}

GfElem FiniteField::element_from_int(std::uint64_t n) const {
  const std::uint64_t r = n % ctx_->p;
  // Zero must be the empty vector, not {0}, to stay canonical.
  return r == 0 ? GfElem{} : GfElem{r};
}

std::vector<GfElem> FiniteField::elements_in_range(std::uint64_t a, std::uint64_t b) const {
  std::vector<GfElem> out;
  if (b <= a) return out;
  // The range is half open and b > a holds here, so the difference cannot wrap. The cap limits
  // what a huge range reserves up front; beyond 2^20 entries the vector grows as it is filled.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(b - a, 1u << 20)));
  // Values repeat with period p and are not deduplicated. For p = 3 the range 2 to 6 gives {2},
  // {}, {1}, {2}.
  for (std::uint64_t i = a; i < b; ++i) out.push_back(element_from_int(i));
  return out;
}

std::vector<std::uint64_t> FiniteField::reduce_all(std::span<const std::uint64_t> words) const {
  std::vector<std::uint64_t> out(words.begin(), words.end());
  // Unlike the element constructors this keeps zeros, so the output has the same length and
  // positions as the input.
  for (auto& w : out) w %= ctx_->p;
  return out;
}

std::string FiniteField::render(std::span<const std::uint64_t> element) const {
  // A prime-field element has at most one word, so only the first is read.
  if (ctx_->k == 1) return element.empty() ? std::string("0") : std::to_string(element[0]);
  return render_poly_terms(element, ctx_->generator);
}

GfElem pad_coeffs(std::span<const std::uint64_t> element, std::uint64_t k) {
  GfElem out(element.begin(), element.end());
  if (out.size() < k) out.resize(static_cast<std::size_t>(k), 0);
  return out;
}

std::string render_poly_terms(std::span<const std::uint64_t> coeffs, std::string_view var) {
  std::string out;
  // The decrement sits in the condition so that index 0 is visited and the unsigned counter is not
  // used after it wraps. {1, 0, 2} in x gives "2*x^2 + 1".
  for (std::size_t idx = coeffs.size(); idx-- > 0;) {
    const std::uint64_t c = coeffs[idx];
    if (c == 0) continue;
    if (!out.empty()) out += " + ";
    // The constant term is written out even when it is 1, while higher terms drop a coefficient of
    // 1.
    if (idx == 0) out += std::to_string(c);
    else if (idx == 1) out += c == 1 ? std::string(var) : fmt::format("{}*{}", c, var);
    else out += c == 1 ? fmt::format("{}^{}", var, idx) : fmt::format("{}*{}^{}", c, var, idx);
  }
  return out.empty() ? std::string("0") : out;
}

}  // namespace talvoro
