/*
 * Turns Python objects into GMP-backed integers, rationals and expression nodes, and turns exact
 * values back into Python ints and Fractions. Integer input takes the narrowest route that holds
 * it: a signed word, an unsigned word, then little-endian magnitude bytes with the sign put back
 * afterwards. The rational, text and expression readers build on that integer reader and differ in
 * the objects they accept and the exceptions they raise. Several helpers clear a failure so that
 * the next route can run, which makes the order of the attempts part of the result. Big ints are
 * measured against the thread's budget before their bytes are made.
 */
#include "convert.hpp"

#include <limits>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "budget/budget.hpp"
#include "domain.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro::py {

namespace {

// Plain comparisons keep the test independent of the locale. Bytes of multi-byte UTF-8 characters,
// which may be negative as char, match none of these blanks.
constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads obj as a signed 64-bit integer through the interpreter's integer protocol (which calls
// __index__ for objects that are not ints); a failure is discarded.
std::optional<std::int64_t> read_i64(Borrowed obj) noexcept {
  const long long v = PyLong_AsLongLong(obj.get());
  // -1 is also a legitimate value, so the pending exception is what tells a failure from the
  // integer -1. Clearing it hides whether the object had the wrong type or was outside 64 bits,
  // and callers have to find that out themselves.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// An attribute, or nothing with the failure discarded.
PyRef attribute_or_none(Borrowed obj, const char* name) noexcept {
  PyRef v = PyRef::steal(PyObject_GetAttrString(obj.get(), name));
  if (!v) PyErr_Clear();
  return v;
}

// An empty result stands for an empty str or for a failed encoding, and in the second case the
// exception stays pending. A caller has to test PyErr_Occurred() before using the text, as
// py_domain_arg does.
std::string utf8_of(Borrowed str) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str.get(), &n);
  if (s == nullptr) return {};
  return std::string(s, static_cast<std::size_t>(n));
}

// str() of the object as UTF-8; false with the error pending.
bool str_of(Borrowed obj, std::string& out) {
  PyRef s = PyRef::steal(PyObject_Str(obj.get()));
  if (!s) return false;
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &n);
  if (utf8 == nullptr) return false;
  // The length is passed along so that a NUL character inside the text does not cut it short.
  out.assign(utf8, static_cast<std::size_t>(n));
  return true;
}

PyRef raise_expected_int(Borrowed obj) { return bind::raise_type_error(fmt::format("expected an int, got {}", py_type_name(obj))); }

// Whether the object's type has an attribute `__index__` (looked up on the type). An
// AttributeError means no; any other failure is pending and reported as an error.
enum class Lookup : std::uint8_t { Yes, No, Error };
Lookup type_has_index(Borrowed obj) {
  // The interpreter looks special methods up on the type, so an `__index__` stored only on an
  // instance does not count here either.
  PyRef attr = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj.get())), "__index__"));
  if (attr) return Lookup::Yes;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return Lookup::No;
  }
  return Lookup::Error;
}

// An int of any size by its magnitude's bytes: negative or at least 2^64 values.
bool big_int_to_integer(Borrowed value, BigInt& out) {
  PyRef zero = bind::new_int(0);
  if (!zero) return false;
  // to_bytes refuses negative numbers unless asked for a signed form, so the sign is taken off
  // here and put back with mpz_neg after the import.
  const int negative = PyObject_RichCompareBool(value.get(), zero.get(), Py_LT);
  if (negative < 0) return false;
  PyRef magnitude = negative ? PyRef::steal(PyObject_CallMethod(value.get(), "__neg__", nullptr)) : value.ref();
  if (!magnitude) return false;
  PyRef bits = PyRef::steal(PyObject_CallMethod(magnitude.get(), "bit_length", nullptr));
  if (!bits) return false;
  // The byte count derived from this rounds up: 2^64 has 65 bits, so 65 / 8 + 1 = 9 bytes, and the
  // budget is asked for 3 * 9 = 27.
  const Py_ssize_t bit_length = PyLong_AsSsize_t(bits.get());
  if (bit_length == -1 && PyErr_Occurred()) return false;
  // A negative bit length (only from a subclass) is passed on for to_bytes to refuse.
  const Py_ssize_t byte_count = bit_length >= 0 ? bit_length / 8 + (bit_length % 8 != 0) : -1;
  // The bytes object, the GMP integer and the pool's copy of it.
  if (byte_count > 0 && !check_number_budget(3 * static_cast<std::uint64_t>(byte_count))) return false;
  PyRef bytes = PyRef::steal(PyObject_CallMethod(magnitude.get(), "to_bytes", "ns", byte_count, "little"));
  if (!bytes) return false;
  if (!PyBytes_Check(bytes.get())) {
    bind::raise_conversion_error(bytes, "PyBytes");
    return false;
  }
  BigInt r;
  // Order -1 with one-byte words reads the least significant byte first, which has to match the
  // "little" given to to_bytes above.
  mpz_import(r.get(), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())), -1, 1, 0, 0,
             PyBytes_AS_STRING(bytes.get()));
  if (negative) mpz_neg(r.get(), r.get());
  out = std::move(r);
  return true;
}

// The Python int of a canonical rational's numerator and denominator.
bool rational_parts(const BigRat& q, PyRef& num, PyRef& den) {
  num = integer_to_py_int(q.numerator());
  if (!num) return false;
  den = integer_to_py_int(q.denominator());
  return static_cast<bool>(den);
}

std::string rational_text(const BigRat& q) {
  if (q.is_integer()) return q.numerator().to_decimal();
  return q.numerator().to_decimal() + "/" + q.denominator().to_decimal();
}

// decimal.Decimal, imported on first need and kept for the process.
PyObject* decimal_class() {
  static PyObject* cell = nullptr;
  // A failed import leaves the cell null, so the next call tries again. The cell keeps its
  // reference, and callers get a borrowed pointer.
  if (cell == nullptr) {
    PyRef module = PyRef::steal(PyImport_ImportModule("decimal"));
    if (!module) return nullptr;
    PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), "Decimal"));
    if (!cls) return nullptr;
    if (cell == nullptr) cell = cls.release();  // importing may have run Python code meanwhile
  }
  return cell;
}

}  // namespace

std::string py_type_name(Borrowed obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.get()));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef module_text = module ? PyRef::steal(PyObject_Str(module.get())) : PyRef();
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!module_text || !name || !PyUnicode_Check(name.get())) {
    // The name is wanted for the message of another exception, so a failed lookup must not leave
    // its own one pending.
    PyErr_Clear();
    return "<unknown>";
  }
  const char* m = PyUnicode_AsUTF8(module_text.get());
  // The second conversion runs only when the first succeeded, so a null `n` stands for a failure
  // of either.
  const char* n = m != nullptr ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (n == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  return fmt::format("{}.{}", m, n);
}

// Three widths are tried in turn: 2^63 - 1 is read as a signed word, 2^63 as an unsigned word, and
// 2^64 or -2^63 - 1 goes through big_int_to_integer. An object that is not an int and fails the
// first read is replaced by what its `__index__` returns before the wider reads.
bool py_int_to_integer(Borrowed obj, BigInt& out) {
  PyRef value = obj.ref();
  if (auto v = read_i64(value)) {
    out = BigInt::from_i64(*v);
    return true;
  }
  if (!PyLong_Check(value.get())) {
    PyRef index = PyRef::steal(PyObject_CallMethod(value.get(), "__index__", nullptr));
    if (!index) {
      PyErr_Clear();
      raise_expected_int(obj);
      return false;
    }
    // The interpreter's own protocol requires __index__ to give an int; anything else (an
    // object whose __index__ returns itself, say) would send this conversion round forever.
    if (!PyLong_Check(index.get())) {
      raise_expected_int(obj);
      return false;
    }
    value = std::move(index);
    if (auto v = read_i64(value)) {
      out = BigInt::from_i64(*v);
      return true;
    }
  }
  // The largest unsigned word equals the error return value, so the pending exception decides here
  // too. Negative numbers also fail this read and reach the byte route together with those of 2^64
  // and above.
  const unsigned long long u = PyLong_AsUnsignedLongLong(value.get());
  if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    out = BigInt::from_u64(u);
    return true;
  }
  PyErr_Clear();
  return big_int_to_integer(value, out);
}

// For the str "1_000" the word read fails and the type has no `__index__`, so the text goes to the
// parser, which gives 1000. The float 2.0 ends in the OverflowError because its text contains a
// point.
bool py_index_to_integer(Borrowed obj, BigInt& out) {
  if (auto v = read_i64(obj)) {
    out = BigInt::from_i64(*v);
    return true;
  }
  if (PyLong_Check(obj.get())) return py_int_to_integer(obj, out);
  switch (type_has_index(obj)) {
    case Lookup::Yes: return py_int_to_integer(obj, out);
    case Lookup::Error: return false;
    case Lookup::No: break;
  }
  std::string text;
  if (!str_of(obj, text)) return false;
  if (auto parsed = parse_decimal_integer(text)) {
    out = std::move(*parsed);
    return true;
  }
  bind::raise_overflow_error(fmt::format("integer literal out of range or invalid: {}", text));
  return false;
}

PyRef integer_to_py_int(const BigInt& v) {
  mpz_srcptr z = v.get();
  // Zero has no limbs, so it would miss the one-limb case below, and mpz_export writes no bytes
  // for it.
  if (mpz_sgn(z) == 0) return bind::new_int(0);
  constexpr mp_limb_t kHigh = mp_limb_t{1} << 63;
  static_assert(sizeof(mp_limb_t) == 8, "one limb is one 64-bit word");
  if (mpz_size(z) == 1) {
    const mp_limb_t m = mpz_getlimbn(z, 0);
    if (mpz_sgn(z) > 0) {
      if (m < kHigh) return bind::new_int(static_cast<long long>(m));
      return bind::new_uint(m);
    }
    // Magnitudes up to 2^63 are signed words; 2^63 itself is the most negative one.
    if (m < kHigh) return bind::new_int(-static_cast<long long>(m));
    // Negating 2^63 as a long long would overflow, so the minimum is named directly. Larger
    // one-limb magnitudes, such as that of -(2^63 + 1), fall through to the byte route.
    if (m == kHigh) return bind::new_int(std::numeric_limits<long long>::min());
  }
  // mpz_sizeinbase is exact for base 2, so the export fills the whole uninitialised bytes object:
  // 2^64 has 65 bits, and (65 + 7) / 8 = 9 bytes. The export drops the sign, which is why a
  // negative value is negated at the end.
  const std::size_t byte_count = (mpz_sizeinbase(z, 2) + 7) / 8;
  PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(byte_count)));
  if (!bytes) return {};
  std::size_t written = 0;
  mpz_export(PyBytes_AS_STRING(bytes.get()), &written, -1, 1, 0, 0, z);
  PyRef magnitude = PyRef::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "from_bytes", "Os",
                                                     bytes.get(), "little"));
  if (!magnitude || mpz_sgn(z) > 0) return magnitude;
  return PyRef::steal(PyObject_CallMethod(magnitude.get(), "__neg__", nullptr));
}

PyRef rational_to_py_fraction(const BigRat& q) {
  PyRef num, den;
  if (!rational_parts(q, num, den)) return {};
  PyRef module = PyRef::steal(PyImport_ImportModule("fractions"));
  if (!module) return {};
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), "Fraction"));
  if (!cls) return {};
  // Fraction(num, den) reduces its parts by the interpreter's gcd, which is quadratic in their
  // size: seconds for H_n at n = 10^6, whose numerator and denominator have 1.4 million bits each,
  // against 1.5 s for H_n itself. Large parts proved coprime by GMP's gcd (subquadratic) go to the
  // constructors that take coprime parts as they are, _from_coprime_ints (Python 3.12 on) or
  // _normalize=False (3.11), where the interpreter has one.
  mpz_srcptr qn = mpq_numref(q.get()), qd = mpq_denref(q.get());
  // The two sizes are added, so the gcd is paid for only when numerator and denominator together
  // pass 8192 bits.
  const bool large = mpz_sizeinbase(qn, 2) + mpz_sizeinbase(qd, 2) > 8192;
  bool coprime = false;
  if (large && mpz_sgn(qd) > 0) {
    mpz_t g;
    mpz_init(g);
    mpz_gcd(g, qn, qd);
    coprime = mpz_cmp_ui(g, 1) == 0;
    mpz_clear(g);
  }
  // The shortcut constructors keep the parts as given, so parts not shown to be coprime with a
  // positive denominator must go through the constructor that normalises them.
  if (!coprime) return PyRef::steal(PyObject_CallFunctionObjArgs(cls.get(), num.get(), den.get(), nullptr));
  if (PyObject_HasAttrString(cls.get(), "_from_coprime_ints")) {
    return PyRef::steal(PyObject_CallMethod(cls.get(), "_from_coprime_ints", "OO", num.get(), den.get()));
  }
  PyRef args = PyRef::steal(PyTuple_Pack(2, num.get(), den.get()));
  PyRef kwargs = PyRef::steal(Py_BuildValue("{s:O}", "_normalize", Py_False));
  if (args && kwargs) {
    if (PyRef out = PyRef::steal(PyObject_Call(cls.get(), args.get(), kwargs.get()))) return out;
    // A TypeError is taken to mean that the constructor does not know the `_normalize` keyword,
    // and the ordinary call below is used instead. Other exceptions are passed on.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return {};
    PyErr_Clear();
  } else {
    return {};
  }
  return PyRef::steal(PyObject_CallFunctionObjArgs(cls.get(), num.get(), den.get(), nullptr));
}

PyRef rational_to_py_number(const BigRat& q) {
  if (q.is_integer()) return integer_to_py_int(q.numerator());
  return rational_to_py_fraction(q);
}

bool exact_binding_value(Borrowed obj, BigRat& out) {
  if (auto v = read_i64(obj)) {
    out = BigRat::from_i64(*v);
    return true;
  }
  // An int beyond 64 bits comes through here as well, because a Python int has itself as numerator
  // and 1 as denominator.
  std::optional<BigInt> num = py_int_attribute(obj, "numerator");
  std::optional<BigInt> den = py_int_attribute(obj, "denominator");
  if (!num || !den) {
    bind::raise_type_error(fmt::format("exact bindings must be int or fractions.Fraction, got {}", py_type_name(obj)));
    return false;
  }
  if (den->is_zero()) {
    bind::raise_value_error("exact binding denominator must be non-zero");
    return false;
  }
  out = BigRat(*num, *den);
  return true;
}

bool py_exact_to_rational(Borrowed obj, std::optional<BigRat>& out) {
  out.reset();
  if (PyLong_Check(obj.get())) {
    BigInt n;
    if (!py_int_to_integer(obj, n)) return false;
    out.emplace(n);
    return true;
  }
  PyRef num = attribute_or_none(obj, "numerator");
  PyRef den = attribute_or_none(obj, "denominator");
  // True with `out` empty means "not an exact number" and is no error; py_exact_to_text then falls
  // back to str(). Testing for real ints keeps out attributes that merely offer `__index__`, which
  // py_int_to_integer would accept.
  if (!num || !den || !PyLong_Check(num.get()) || !PyLong_Check(den.get())) return true;
  BigInt n, d;
  if (!py_int_to_integer(num, n) || !py_int_to_integer(den, d)) return false;
  if (!d.is_zero()) out.emplace(n, d);
  return true;
}

bool py_exact_to_text(Borrowed obj, std::string& out) {
  std::optional<BigRat> q;
  if (!py_exact_to_rational(obj, q)) return false;
  // Fraction(3, 2) gives "3/2" and the int 5 gives "5". Decimal("1.50") has no numerator attribute
  // and keeps its own text, "1.50".
  if (q) {
    out = rational_text(*q);
    return true;
  }
  return str_of(obj, out);
}

bool py_int_or_str_to_decimal(Borrowed obj, std::string& out) {
  if (PyLong_Check(obj.get())) {
    BigInt n;
    if (!py_int_to_integer(obj, n)) return false;
    out = n.to_decimal();
    return true;
  }
  return str_of(obj, out);
}

bool py_to_rational(Borrowed obj, BigRat& out) {
  constexpr std::string_view kZeroDenominator = "Fps coefficient denominator is zero";
  if (auto v = read_i64(obj)) {
    out = BigRat::from_i64(*v);
    return true;
  }
  // (3, 4) is read as 3/4. A pair with an entry outside 64 bits is not taken here, and as a plain
  // tuple has no numerator it ends in the TypeError at the bottom.
  if (PyTuple_Check(obj.get()) && PyTuple_GET_SIZE(obj.get()) == 2) {
    auto n = read_i64(Borrowed(PyTuple_GET_ITEM(obj.get(), 0)));
    auto d = n ? read_i64(Borrowed(PyTuple_GET_ITEM(obj.get(), 1))) : std::nullopt;
    if (n && d) {
      if (*d == 0) {
        bind::raise_error(PyExc_ZeroDivisionError, kZeroDenominator);
        return false;
      }
      out = BigRat::from_i64(*n, *d);
      return true;
    }
  }
  PyRef num = attribute_or_none(obj, "numerator");
  PyRef den = attribute_or_none(obj, "denominator");
  if (num && den) {
    BigInt n, d;
    if (!py_int_to_integer(num, n)) {
      PyErr_Clear();
      bind::raise_type_error("invalid numerator: expected an int");
      return false;
    }
    if (!py_int_to_integer(den, d)) {
      PyErr_Clear();
      bind::raise_type_error("invalid denominator: expected an int");
      return false;
    }
    if (d.is_zero()) {
      bind::raise_error(PyExc_ZeroDivisionError, kZeroDenominator);
      return false;
    }
    out = BigRat(n, d);
    return true;
  }
  // Python ints have both attributes read above, so an int gets this far only when one of those
  // reads failed.
  if (PyLong_Check(obj.get())) {
    BigInt n;
    if (!py_int_to_integer(obj, n)) return false;
    out = BigRat(n);
    return true;
  }
  std::string text;
  if (!str_of(obj, text)) return false;
  if (auto parsed = parse_decimal_integer(text)) {
    out = BigRat(*parsed);
    return true;
  }
  bind::raise_type_error(fmt::format("cannot coerce {} to a rational", text));
  return false;
}

// The text " - 1_0 0" is reduced to "-100" before GMP sees it: blanks around the sign are skipped,
// and after the first digit underscores and blanks are dropped.
std::optional<BigInt> parse_decimal_integer(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_ascii_space(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    while (i < n && is_ascii_space(text[i])) ++i;
  }
  // Asking for a digit at this point refuses "", "-", "_1" and "+-1".
  if (i == n || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::string digits;
  digits.reserve(n - i + 1);
  // A "+" is dropped because mpz_set_str does not accept one. The extra character reserved above
  // is for this "-".
  if (negative) digits += '-';
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != '_' && !is_ascii_space(c)) {
      return std::nullopt;
    }
  }
  BigInt r;
  // The text is only digits after the optional "-", which GMP always accepts.
  if (mpz_set_str(r.get(), digits.c_str(), 10) != 0) return std::nullopt;
  return r;
}

PyRef decimal_str_to_py_int(Borrowed text) {
  PyRef stripped = PyRef::steal(PyObject_CallMethod(text.get(), "strip", nullptr));
  if (!stripped) return {};
  if (!PyUnicode_Check(stripped.get())) return bind::raise_conversion_error(stripped, "PyString");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(stripped.get(), &size);
  if (utf8 == nullptr) return {};
  if (auto parsed = parse_decimal_integer(std::string_view(utf8, static_cast<std::size_t>(size))))
    return integer_to_py_int(*parsed);
  const Py_ssize_t length = PyUnicode_GetLength(text.get());
  if (length < 0) return {};
  // Cutting the str instead of its UTF-8 bytes cannot split a character.
  PyRef shown = PyRef::steal(PyUnicode_Substring(text.get(), 0, std::min<Py_ssize_t>(length, 64)));
  if (!shown) return {};
  return bind::raise_error_with_str(PyExc_ValueError, "invalid decimal integer: ", shown);
}

bool extract_u64_or_overflow(Borrowed obj, std::optional<std::uint64_t>& out) {
  out.reset();
  std::uint64_t v = 0;
  if (bind::FromPy<std::uint64_t>::extract(obj, v)) {
    out = v;
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();
  return true;
}

bool extract_u32_or_overflow(Borrowed obj, std::optional<std::uint32_t>& out) {
  out.reset();
  const long long v = PyLong_AsLongLong(obj.get());
  if (v == -1 && PyErr_Occurred()) {
    // 4294967296 and -1 both fit the signed 64-bit read and are turned away by the range test
    // below, so this exception is met only by numbers beyond 64 bits.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    return true;
  }
  if (v >= 0 && v <= static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
    out = static_cast<std::uint32_t>(v);
  return true;
}

bool intern_py_integer(const ExprPool& pool, Borrowed obj, ExprId& out) {
  BigInt n;
  if (!py_index_to_integer(obj, n)) return false;
  out = integer_to_expr(pool, std::move(n));
  return true;
}

std::optional<BigInt> py_int_attribute(Borrowed obj, const char* name) {
  PyRef value = attribute_or_none(obj, name);
  if (!value) return std::nullopt;
  BigInt n;
  if (!py_int_to_integer(value, n)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return n;
}

NumberOutcome py_number_to_expr(const ExprPool& pool, Borrowed obj, ExprId& out) {
  PyObject* o = obj.get();
  // 1. float (and subclasses): always a 53-bit Float, also for integral values.
  if (PyFloat_Check(o)) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return NumberOutcome::Error;
    out = float_from_f64(pool, 53, v);
    return NumberOutcome::Number;
  }
  // 2. int, bool included.
  if (PyLong_Check(o)) {
    if (!intern_py_integer(pool, obj, out)) return NumberOutcome::Error;
    return NumberOutcome::Number;
  }
  // 3. __index__, looked up on the type; a raising __index__ only means "try the next way".
  switch (type_has_index(obj)) {
    case Lookup::Error: return NumberOutcome::Error;
    case Lookup::No: break;
    case Lookup::Yes: {
      // Calling the method here separates two failures: one in `__index__` itself moves on to the
      // next route, while one in interning its result is returned as an error.
      PyRef index = PyRef::steal(PyObject_CallMethod(o, "__index__", nullptr));
      if (!index) {
        PyErr_Clear();
        break;
      }
      if (!intern_py_integer(pool, index, out)) return NumberOutcome::Error;
      return NumberOutcome::Number;
    }
  }
  // 4. A rational: numerator and denominator, or a Decimal's exact integer ratio.
  PyRef num = attribute_or_none(obj, "numerator");
  PyRef den = attribute_or_none(obj, "denominator");
  bool have_pair = num && den;
  if (!have_pair) {
    // Decimal has as_integer_ratio but neither attribute. Decimal("0.1") gives (1, 10) and so
    // becomes the exact rational 1/10 instead of a rounded float.
    PyObject* decimal = decimal_class();
    if (decimal == nullptr) return NumberOutcome::Error;
    const int is_decimal = PyObject_IsInstance(o, decimal);
    if (is_decimal < 0) return NumberOutcome::Error;
    if (is_decimal) {
      PyRef ratio = PyRef::steal(PyObject_CallMethod(o, "as_integer_ratio", nullptr));
      if (!ratio) {
        PyErr_Clear();  // NaN and infinities: the float protocol below reads them
      } else if (PyTuple_Check(ratio.get()) && PyTuple_GET_SIZE(ratio.get()) == 2) {
        num = PyRef::from_borrowed(PyTuple_GET_ITEM(ratio.get(), 0));
        den = PyRef::from_borrowed(PyTuple_GET_ITEM(ratio.get(), 1));
        have_pair = true;
      }
    }
  }
  // A pair whose parts are not real ints is left unused, and the object gets its last chance with
  // the float protocol.
  if (have_pair && PyLong_Check(num.get()) && PyLong_Check(den.get())) {
    BigInt n, d;
    if (!py_index_to_integer(num, n) || !py_index_to_integer(den, d)) return NumberOutcome::Error;
    if (d.is_zero()) {
      bind::raise_error(PyExc_ZeroDivisionError, "rational with a zero denominator");
      return NumberOutcome::Error;
    }
    out = rational_to_expr(pool, BigRat(n, d));
    return NumberOutcome::Number;
  }
  // 5. The float protocol (__float__, then __index__).
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return NumberOutcome::NoNumber;
  }
  out = float_from_f64(pool, 53, v);
  return NumberOutcome::Number;
}

bool py_domain_arg(Borrowed obj, Domain& out) {
  if (obj.is_none()) {
    out = Domain::Real;
    return true;
  }
  PyRef cls = domain_class();
  if (!cls) return false;
  if (PyObject_TypeCheck(obj.get(), reinterpret_cast<PyTypeObject*>(cls.get()))) {
    out = domain_of(obj);
    return true;
  }
  if (PyUnicode_Check(obj.get())) {
    const std::string text = utf8_of(obj);
    if (PyErr_Occurred()) return false;  // lone surrogates cannot be UTF-8
    if (text == "complex") out = Domain::Complex;
    else if (text == "integer") out = Domain::Integer;
    else if (text == "positive") out = Domain::Positive;
    else if (text == "nonneg" || text == "nonnegative") out = Domain::NonNegative;
    else if (text == "nonzero") out = Domain::NonZero;
    else out = Domain::Real;
    return true;
  }
  bind::raise_type_error("domain must be a str (e.g. 'real') or talvoro.Domain");
  return false;
}

bool check_number_budget(std::uint64_t bytes) {
  static constexpr std::uint64_t kUncheckedBytes = 4096;
  // 4095 bytes pass at once; 4096 is the first size put to check_allocation.
  if (bytes < kUncheckedBytes) return true;
  auto c = check_allocation(bytes);
  if (c) return true;
  bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), c.error()));
  return false;
}

bool check_precision_bits(std::uint32_t bits) {
  if (bits >= 1 && bits <= kMaxFloatPrecisionBits) return true;
  bind::raise_value_error(fmt::format("precision must be between 1 and {} bits (got {})", kMaxFloatPrecisionBits, bits));
  return false;
}

namespace {

constexpr bind::Signature kDecimalToIntSig{
    .name = "_decimal_to_int",
    .doc = "_decimal_to_int(s)\n--\n\n"
           "Parses a decimal integer string into an int, with no limit on the number of digits (the "
           "interpreter's int() refuses strings of more than 4300 digits by default). Used by the Python "
           "wrappers of binding functions that return their integers as decimal strings.",
};

PyRef py_decimal_to_int(Borrowed, const bind::Args<kDecimalToIntSig>& args) {
  std::string_view text;
  if (!args.get<"s">(text)) return {};
  if (!check_number_budget(text.size())) return {};  // about 0.42 bytes per digit, twice
  // The Python object is passed on, not the view, because the error message is cut from its
  // characters.
  return decimal_str_to_py_int(args.given<"s">());
}

}  // namespace

bind::Function py_decimal_to_int_def = bind::make_function<kDecimalToIntSig, py_decimal_to_int>();

}  // namespace talvoro::py
