/*
 * Exposes exact integer and modular algorithms to Python: factoring over F_p, lattice reduction,
 * integer relations, modular images and their lifting, number theory and quadratic characters.
 * Each binding copies its arguments into C++ values, calls the core, and turns either the result
 * into Python objects or the error into an exception instance that it raises. The longer searches
 * run without the interpreter lock, which is why nothing inside those lambdas touches a Python
 * object. A budget stop reaches the caller in one of two ways, inside the returned error or parked
 * on the calling thread, and the converters differ accordingly. An empty PyRef returned by a
 * binding means that a Python exception is pending.
 */
#include "exact_functions.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <mpfr.h>

#include "bind/error.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "bind/gil.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "flint/nmod.hpp"
#include "group/dirichlet_chi.hpp"
#include "modular/modular.hpp"
#include "ntheory/lll.hpp"
#include "ntheory/number_theory.hpp"
#include "ntheory/pslq.hpp"
#include "pool_checks.hpp"
#include "poly/multipoly.hpp"
#include "poly_classes.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- error converters

PyRef factor_error_to_pyerr(const FactorError& e) {
  // A budget stop parked by the factoriser is the more precise report.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_factor_error_type(), e);
}

PyRef number_theory_error_to_pyerr(const NumberTheoryError& e) {
  return core_error_to_pyerr(py_number_theory_error_type(), e);
}

// The failures of the integer functions that also stop on the budget: a wrapped number-theory
// error keeps its class, a budget stop becomes BudgetExceededError and a work cap
// ArithmeticError.
PyRef arithmetic_pyerr(const ArithmeticError& e) {
  // The error is a variant, so the alternatives that have their own Python class are tried first;
  // whatever remains is reported under the general arithmetic class. The budget stop arrives
  // inside the error here, so the thread's parked slot is not consulted.
  if (const auto* nt = std::get_if<NumberTheoryError>(&e.value())) return number_theory_error_to_pyerr(*nt);
  if (const auto* b = std::get_if<BudgetError>(&e.value())) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *b);
  return core_error_to_pyerr(py_arithmetic_error_type(), e);
}

// The reduction parks a budget stop and reports IterationLimit; the stop is raised instead.
PyRef lattice_error_to_pyerr(const LatticeError& e) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_lattice_error_type(), e);
}

PyRef pslq_error_to_pyerr(const PslqError& e) {
  // The parked stop has to be taken before the engine's own error is converted. Left in the slot,
  // it would be picked up by a later, unrelated call on this thread that looks there.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_pslq_error_type(), e);
}

// ---------------------------------------------------------------- argument conversions

// A Python int, or a str holding a decimal integer (optional sign; blanks and underscores
// after the first digit are ignored). Anything else, and a text that does not parse, is
// ValueError "invalid integer for {name}".
bool py_int_or_str_to_integer(Borrowed obj, const char* name, BigInt& out) {
  if (PyUnicode_Check(obj.get())) {
    std::string text;
    std::optional<BigInt> v;
    // Extraction can fail even for a str, for instance when it holds a lone surrogate that has no
    // UTF-8 form. That error is cleared, v stays empty, and the check below reports the same
    // ValueError as for a text that does not parse.
    if (bind::FromPy<std::string>::extract(obj, text)) v = parse_decimal_integer(text);
    else PyErr_Clear();
    if (!v) {
      bind::raise_value_error(std::string("invalid integer for ") + name);
      return false;
    }
    out = std::move(*v);
    return true;
  }
  // Whatever error the conversion left is replaced, so a wrong type is also reported as ValueError
  // under `name`, and not as TypeError. `out` is used by the callers only after a true return.
  if (!py_int_to_integer(obj, out)) {
    PyErr_Clear();
    bind::raise_value_error(std::string("invalid integer for ") + name);
    return false;
  }
  return true;
}

// A non-negative integer below 2^128; the interpreter's OverflowError wording otherwise.
bool extract_u128(Borrowed obj, BigInt& out) {
  if (!py_int_to_integer(obj, out)) return false;
  if (out.sign() < 0) {
    bind::raise_overflow_error("can't convert negative int to unsigned");
    return false;
  }
  // The sign is tested first, so a negative number gets its own wording whatever its size. 2^128 -
  // 1 has 128 bits and passes; 2^128 has 129 and is refused.
  if (out.bit_length() > 128) {
    bind::raise_overflow_error("int too big to convert");
    return false;
  }
  return true;
}

// One constant of guess_relation as an MPFR number of `prec` bits, rounded to nearest.
bool constant_to_float(Borrowed item, std::uint32_t prec, BigFloat& out) {
  // An int is tested before the float path so that it goes through BigInt and is rounded once, to
  // the precision of `out`. Through a double, 2^53 + 1 would already have lost its last bit. A
  // bool is an int to Python, so True counts as 1.
  if (PyLong_Check(item.get())) {
    BigInt n;
    if (!py_int_to_integer(item, n)) return false;
    mpfr_set_z(out.get(), n.get(), MPFR_RNDN);
    return true;
  }
  if (!PyUnicode_Check(item.get())) {
    // Takes a float or an object that converts to one. The result can be no sharper than the
    // double: 0.1 arrives as the nearest binary fraction, while the string "0.1" is rounded at the
    // full working precision. As -1.0 is also a legal value, only a pending error marks a failure.
    const double d = PyFloat_AsDouble(item.get());
    if (!(d == -1.0 && PyErr_Occurred())) {
      mpfr_set_d(out.get(), d, MPFR_RNDN);
      return true;
    }
    PyErr_Clear();
    bind::raise_type_error("each constant must be a float or decimal string");
    return false;
  }
  // Trailing blanks must go, because the parse below is accepted only if it consumes the whole
  // text.
  PyRef stripped = PyRef::steal(PyObject_CallMethod(item.get(), "strip", nullptr));
  std::string text;
  if (!stripped || !bind::FromPy<std::string>::extract(stripped.borrow(), text)) {
    PyErr_Clear();
    bind::raise_value_error("could not parse decimal string as floating constant");
    return false;
  }
  char* end = nullptr;
  if (!text.empty()) mpfr_strtofr(out.get(), text.c_str(), &end, 10, MPFR_RNDN);
  // `end` must reach the end of the text: "3.14abc" stops at the "a" and is refused, and so is a
  // text with an embedded NUL, since its size counts past the point where the C string ends. An
  // empty text skips the parse and leaves `end` null, so it is tested first.
  if (text.empty() || end != text.c_str() + text.size()) {
    bind::raise_value_error("could not parse decimal string as floating constant");
    return false;
  }
  return true;
}

PyRef decimal_str(const std::string& text) {
  return bind::new_str(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---------------------------------------------------------------- UniPolyFactorModP

bind::TypeCell g_factor_mod_p_class;

// Returns a reference into the Python object, with no type check. It is valid while `self` lives,
// and `self` must be a UniPolyFactorModP.
ModularFactorization& factor_mod_p(Borrowed self) { return bind::instance_value<ModularFactorization>(self.get()); }

PyRef get_unit(Borrowed self) { return bind::new_uint(factor_mod_p(self).unit); }
PyRef get_modulus(Borrowed self) { return bind::new_uint(factor_mod_p(self).modulus); }

PyGetSetDef kFactorModPGetSet[] = {
    {"unit", &bind::getter_slot<get_unit>, nullptr, "The leading coefficient of the input modulo p.", nullptr},
    {"modulus", &bind::getter_slot<get_modulus>, nullptr, "The prime p.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kFactorListSig{
    .name = "factor_list",
    .doc = "factor_list($self)\n--\n\n"
           "The monic factors mod p with multiplicities: a new list of (residues, multiplicity) pairs, the residues "
           "of a factor constant term first; the input equals unit times the product of f**e.",
    .owner = "UniPolyFactorModP"};
// Builds fresh lists on every call, so Python code may change what it gets without altering the
// stored factorisation. For x^2 + 1 over F_5 the stored residues [2, 1] and [3, 1] mean x + 2 and
// x + 3, whose product x^2 + 5x + 6 is x^2 + 1 modulo 5.
PyRef factor_list(Borrowed self, const Args<kFactorListSig>&) {
  const ModularFactorization& f = factor_mod_p(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(f.factors.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < f.factors.size(); ++i) {
    const auto& [residues, e] = f.factors[i];
    PyRef coefficients = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(residues.size())));
    if (!coefficients) return {};
    for (std::size_t k = 0; k < residues.size(); ++k) {
      PyRef r = bind::new_uint(residues[k]);
      if (!r) return {};
      // PyList_SET_ITEM takes over the reference, hence release(). A new list starts with null
      // slots, which its deallocation accepts, so an early return may drop a partly filled one.
      PyList_SET_ITEM(coefficients.get(), static_cast<Py_ssize_t>(k), r.release());
    }
    PyRef m = bind::new_uint(e);
    if (!m) return {};
    // Unlike the list macro, PyTuple_Pack takes references of its own, so `coefficients` and `m`
    // keep theirs and release them at the end of the iteration.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, coefficients.get(), m.get()));
    if (!pair) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

bind::Function g_factor_mod_p_methods[] = {bind::make_function<kFactorListSig, factor_list>()};

const PyType_Slot kFactorModPSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ModularFactorization>)},
    {Py_tp_getset, kFactorModPGetSet},
};

const bind::ClassSpec kFactorModPSpec{
    .name = "UniPolyFactorModP",
    .doc = "The factorisation of a univariate polynomial over F_p made by factor_univariate_mod_p: the unit (the "
           "leading coefficient modulo p), the monic factors with their multiplicities, and the modulus p. It "
           "cannot be constructed from Python and never changes.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ModularFactorization>)),
    .methods = g_factor_mod_p_methods,
    .slots = kFactorModPSlots,
};

// ---------------------------------------------------------------- factorisation modulo p, LLL, relations

constexpr bind::Signature kFactorModPSig{
    .name = "factor_univariate_mod_p",
    .doc = "factor_univariate_mod_p(coeffs, modulus)\n--\n\n"
           "Factors the polynomial with the integer coefficients coeffs (constant term first) over F_p, p = modulus. "
           "Returns a UniPolyFactorModP. FactorError E-POLY-009 when p is not prime, E-POLY-008 when the polynomial "
           "is zero mod p."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> f = tv.factor_univariate_mod_p([1, 0, 1], 5)\n"
           ">>> f.factor_list()\n"
           "[([2, 1], 1), ([3, 1], 1)]"};
PyRef py_factor_univariate_mod_p(Borrowed, const Args<kFactorModPSig>& args) {
  std::vector<std::int64_t> coeffs;
  std::uint64_t modulus = 0;
  if (!args.get<"coeffs">(coeffs) || !args.get<"modulus">(modulus)) return {};
  // `coeffs` and `modulus` are C++ copies by now, so the factoriser can run while other threads
  // change the Python list. The lock is held again before the error or the result becomes a Python
  // object.
  auto f = bind::without_gil([&] { return factor_univariate_mod_p(coeffs, modulus); });
  if (!f) return bind::raise_instance(factor_error_to_pyerr(f.error()));
  PyRef cls = uni_poly_factor_mod_p_class();
  if (!cls) return {};
  // The factorisation is moved into the new object, so `f` must not be read after this line.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(*f));
}

constexpr bind::Signature kLllRowsSig{
    .name = "lat_lll_reduce_rows",
    .doc = "lat_lll_reduce_rows(rows, delta_num=None, delta_den=None)\n--\n\n"
           "LLL-reduced integer rows (entries of any size): the rows returned span the same lattice and are "
           "size-reduced and satisfy the Lovász condition for δ = delta_num/delta_den (3/4 unless both are given and "
           "delta_den is non-zero). Dependent rows (a generating set) reduce to zero rows, which come first, one per "
           "dependency; the rows after them are a basis of the lattice. The reduction runs without the interpreter "
           "lock. LatticeError E-LAT-001 to E-LAT-004."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.lat_lll_reduce_rows([[1, 1, 1], [-1, 0, 2], [3, 5, 6]])\n"
           "[[0, 1, 0], [1, 0, 1], [-1, 0, 2]]"};
// A checkpoint of the rows' conversions: the budget's exception at a stop, else nothing.
PyRef lll_rows_checkpoint() {
  // Cancellation is looked at first, so a cancelled call stops even when its time budget would
  // still allow a tick. Both causes take the same error type and leave through the same conversion
  // below.
  std::expected<void, BudgetTimeError> tick =
      is_cancelled() ? std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{})) : budget_tick();
  if (tick) return {};
  // Wrapping the time error in BudgetError gives the common BudgetExceededError. The instance is
  // only returned, and the caller must raise it.
  return budget_error_to_pyerr(py_budget_exceeded_error_type(), BudgetError(tick.error()));
}

// Works in three stages: read the rows into BigInt vectors, reduce them, and write the result as
// new lists. The first and last stages hold the interpreter lock and check the budget once per
// row, since they can be long for large input. The argument conversion keeps the entries as Python
// objects, so that each one is read under these checkpoints.
PyRef py_lat_lll_reduce_rows(Borrowed, const Args<kLllRowsSig>& args) {
  std::vector<std::vector<PyRef>> rows;
  std::optional<std::int64_t> num, den;
  if (!args.get<"rows">(rows) || !args.get<"delta_num">(num) || !args.get<"delta_den">(den)) return {};
  IntegerRows input(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row of large entries takes microseconds per entry to read: a checkpoint per row.
    if (PyRef stop = lll_rows_checkpoint()) return bind::raise_instance(std::move(stop));
    // `rows` owns references to the entries. PyNumber_Index may run an `__index__` written in
    // Python, and such code can change the caller's lists without freeing an entry that is still
    // to be read.
    for (const PyRef& item : rows[i]) {
      // The interpreter's integer protocol, so its TypeError names what was given.
      PyRef index = PyRef::steal(PyNumber_Index(item.get()));
      BigInt v;
      if (!index || !py_int_to_integer(index.borrow(), v)) {
        Args<kLllRowsSig>::prefix_error<"rows">();
        return {};
      }
      input[i].push_back(std::move(v));
    }
  }
  // Both parts must be given: delta_num=99 alone still means 3/4, while 99 with 100 gives 99/100.
  // A zero denominator also falls back to 3/4, so no fraction with denominator 0 is built.
  const BigRat delta = num && den && *den != 0 ? BigRat(BigInt::from_i64(*num), BigInt::from_i64(*den))
                                               : BigRat::from_i64(3, 4);
  // The reduction runs without the interpreter lock; its budget and cancellation are this thread's.
  auto reduced = bind::without_gil([&] { return lll_reduce(input, delta); });
  if (!reduced) return bind::raise_instance(lattice_error_to_pyerr(reduced.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(reduced->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < reduced->size(); ++i) {
    // Returning here drops the rows written so far; the caller gets the budget exception and no
    // partial result.
    if (PyRef stop = lll_rows_checkpoint()) return bind::raise_instance(std::move(stop));
    const std::vector<BigInt>& r = (*reduced)[i];
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r.size())));
    if (!row) return {};
    for (std::size_t j = 0; j < r.size(); ++j) {
      PyRef v = integer_to_py_int(r[j]);
      if (!v) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), v.release());
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

constexpr bind::Signature kGuessRelationSig{
    .name = "guess_relation",
    .doc = "guess_relation(constants, precision_bits=664, max_abs_coeff=None)\n--\n\n"
           "An integer relation [aᵢ] with Σ aᵢ·constantᵢ ≈ 0 among the constants (a list of ints, floats or decimal "
           "strings), found by lattice reduction at min(precision_bits, 16384) bits; None when there is none whose "
           "coefficients stay within max_abs_coeff."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> import math\n"
           ">>> tv.guess_relation([math.pi, 1.0, math.pi / 2 + 3])\n"
           "[1, 6, -2]"};
// The precision is read and checked before the first BigFloat is made, because it sets the size of
// each number. The constants come next, and the relation search sees only their MPFR values.
PyRef py_guess_relation(Borrowed, const Args<kGuessRelationSig>& args) {
  // Repeats the default in the signature text; the two must change together.
  std::uint32_t precision = 664;
  if (!args.get<"precision_bits">(precision)) return {};
  // Stays empty when no bound is given, which is distinct from a bound of 0.
  std::optional<BigInt> bound;
  if (args.has<"max_abs_coeff">()) {
    BigInt b;
    if (!extract_u128(args.given<"max_abs_coeff">(), b)) {
      Args<kGuessRelationSig>::prefix_error<"max_abs_coeff">();
      return {};
    }
    bound = std::move(b);
  }
  if (!check_precision_bits(precision)) return {};
  Borrowed constants = args.given<"constants">();
  // The item macros below do no checking of their own and are valid only on a real list, so a
  // tuple or other sequence is refused here.
  if (!PyList_Check(constants.get())) return bind::raise_type_error("constants must be a list");
  std::vector<BigFloat> values;
  // Reading a constant can run Python code, such as a `__float__` method, that changes the list.
  // The size is therefore read again on every pass, and the item is held by a reference of its own
  // while it is converted.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(constants.get()); ++i) {
    PyRef item = PyRef::from_borrowed(PyList_GET_ITEM(constants.get(), i));
    BigFloat v(precision);
    if (!constant_to_float(item.borrow(), precision, v)) return {};
    values.push_back(std::move(v));
  }
  auto relation = guess_integer_relation(values, precision, bound);
  if (!relation) return bind::raise_instance(pslq_error_to_pyerr(relation.error()));
  // There are three outcomes: an error was raised above, an empty optional means that no relation
  // was found and gives None, and otherwise the coefficients follow in the order of the constants.
  // For π, 1 and π/2 + 3 the answer [1, 6, -2] checks as π + 6 - (π + 6) = 0.
  if (!*relation) return PyRef::none();
  const std::vector<BigInt>& a = **relation;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(a.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < a.size(); ++i) {
    PyRef v = integer_to_py_int(a[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// ---------------------------------------------------------------- modular methods

PyRef modular_error_to_pyerr(const ModularError& e) { return core_error_to_pyerr(py_modular_error_type(), e); }

// The terms of a MultiPoly as the ordered map the modular routines read.
std::map<ExpVec, BigInt> term_map(const MultiPoly& p) {
  std::map<ExpVec, BigInt> out;
  // The hint says that each key belongs at the end, which makes the insertion cheap when the terms
  // already come in ascending order. It is only a hint: in another order the map would still be
  // sorted correctly, just more slowly.
  for (const auto& [e, c] : p.terms) out.emplace_hint(out.end(), e, c.to_bigint());
  return out;
}

constexpr bind::Signature kModularReduceSig{
    .name = "modular_reduce",
    .doc = "modular_reduce(poly, p)\n--\n\n"
           "The MultiPoly poly with every coefficient reduced into [0, p) and zero terms dropped, as a MultiPolyFp "
           "over the same variables. ModularError E-MOD-001 when p is not a prime."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.modular_reduce(tv.MultiPoly.from_symbolic(7 * x + 12, [x]), 5)\n"
           "MultiPolyFp(2 + 2*x0 (mod 5))"};
// `poly` points into an object that the arguments keep alive, so it stays valid for the whole
// call. The result takes the pool of the input, because its variable ids have a meaning only
// there. Modulo 5, 7x + 12 becomes 2x + 2.
PyRef py_modular_reduce(Borrowed, const Args<kModularReduceSig>& args) {
  const MultiPolyObject* poly = multi_poly_arg(args.given<"poly">());
  if (poly == nullptr) {
    Args<kModularReduceSig>::prefix_error<"poly">();
    return {};
  }
  std::uint64_t p = 0;
  if (!args.get<"p">(p)) return {};
  auto r = reduce_terms_mod_p(poly->poly.vars, term_map(poly->poly), p);
  if (!r) return bind::raise_instance(modular_error_to_pyerr(r.error()));
  return new_multi_poly_fp(std::move(*r), poly->pool.borrow());
}

constexpr bind::Signature kModularLiftSig{
    .name = "modular_lift_crt",
    .doc = "modular_lift_crt(polys, primes)\n--\n\n"
           "The MultiPoly whose coefficients are congruent to those of polys[i] modulo primes[i] for every i, in "
           "the symmetric range of the product M of the primes (r - M when r > M // 2). Each image must have the "
           "modulus it is paired with; a prime given twice counts once when its images agree. ModularError "
           "E-MOD-002 (incompatible variables or moduli), E-MOD-003 (no images)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> f = tv.MultiPoly.from_symbolic(7 * x + 12, [x])\n"
           ">>> tv.modular_lift_crt([tv.modular_reduce(f, 5), tv.modular_reduce(f, 7)], [5, 7])\n"
           "MultiPoly(12 + 7x0)"};
PyRef py_modular_lift_crt(Borrowed, const Args<kModularLiftSig>& args) {
  std::vector<PyRef> items;
  if (!args.get<"polys">(items)) return {};
  std::vector<const MultiPolyFpObject*> polys;
  // These are plain pointers into the objects owned by `items`, so `items` must outlive every use
  // of `polys`, down to the return.
  polys.reserve(items.size());
  for (const PyRef& item : items) {
    const MultiPolyFpObject* fp = multi_poly_fp_arg(item.borrow());
    if (fp == nullptr) {
      Args<kModularLiftSig>::prefix_error<"polys">();
      return {};
    }
    polys.push_back(fp);
  }
  std::vector<std::uint64_t> primes;
  if (!args.get<"primes">(primes)) return {};
  // The pairing loop below reads primes[i] for every image, so unequal lengths have to be refused
  // before it.
  if (polys.size() != primes.size()) return bind::raise_value_error("polys and primes must have the same length");
  // Variable ids mean something only in their own pool: images from two pools do not combine.
  std::vector<PyObject*> pools;
  for (const MultiPolyFpObject* fp : polys) pools.push_back(fp->pool.get());
  if (!check_same_pool("modular_lift_crt",
                       {PoolArg("polys", std::span<PyObject* const>(pools.data(), pools.size()))}))
    return {};
  std::vector<ModularImage> images;
  images.reserve(polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) images.push_back(ModularImage{polys[i]->poly, primes[i]});
  // For 7x + 12 the images are 2x + 2 modulo 5 and 5 modulo 7, where the x term has vanished and
  // counts as 0. Modulo 35 the constant is 12 and the coefficient of x is 7; both are at most 17
  // and stay. A residue of 32 would become 32 - 35 = -3.
  auto r = lift_crt(images);
  if (!r) {
    // The stop is looked for only after a failure, and ahead of the ModularError, which would
    // otherwise hide that the budget ran out.
    if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
    return bind::raise_instance(modular_error_to_pyerr(r.error()));
  }
  MultiPoly lifted{std::move(r->vars), MultiPolyTerms(r->terms.begin(), r->terms.end())};
  // front() needs at least one image. An empty input does not get this far, because it is reported
  // as E-MOD-003 by the lift. Since all images share one pool, the first one's pool serves for the
  // result.
  return new_multi_poly(std::move(lifted), polys.front()->pool.borrow());
}

constexpr bind::Signature kMignotteSig{
    .name = "modular_mignotte_bound",
    .doc = "modular_mignotte_bound(poly)\n--\n\n"
           "2^d times the sum of the absolute values of the coefficients of the MultiPoly poly (d its total "
           "degree), as a decimal str: a bound on the coefficients of every factor of poly. \"1\" for zero."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.modular_mignotte_bound(tv.MultiPoly.from_symbolic(x ** 2 - 3 * x + 2, [x]))\n"
           "'24'"};
PyRef py_modular_mignotte_bound(Borrowed, const Args<kMignotteSig>& args) {
  const MultiPolyObject* poly = multi_poly_arg(args.given<"poly">());
  if (poly == nullptr) {
    Args<kMignotteSig>::prefix_error<"poly">();
    return {};
  }
  // For x^2 - 3x + 2 the degree is 2 and the absolute coefficients sum to 1 + 3 + 2 = 6, so the
  // bound is 4 * 6 = 24. It is returned as text, whatever its size.
  return decimal_str(mignotte_bound_of_terms(term_map(poly->poly)).to_decimal());
}

constexpr bind::Signature kRationalReconstructionSig{
    .name = "modular_rational_reconstruction",
    .doc = "modular_rational_reconstruction(n_str, m_str)\n--\n\n"
           "(a_str, b_str) with a/b ≡ n mod m, |a| and b at most ⌊√(m/2)⌋ and b a unit modulo m, or None. n and m "
           "are ints or decimal strings."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.modular_rational_reconstruction(\"6\", \"11\")\n"
           "('1', '2')"};
PyRef py_modular_rational_reconstruction(Borrowed, const Args<kRationalReconstructionSig>& args) {
  BigInt n, m;
  // The conversions run left to right and stop at the first failure, so a bad n is reported even
  // when m is bad too. The messages say "n" and "m", not the parameter names.
  if (!py_int_or_str_to_integer(args.given<"n_str">(), "n", n) ||
      !py_int_or_str_to_integer(args.given<"m_str">(), "m", m))
    return {};
  const auto r = bind::without_gil([&] { return rational_reconstruction(n, m); });
  // The core returns a plain optional, in which a stopped search and a missing fraction look the
  // same. The parked stop must therefore be checked before an empty result is turned into None.
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  // With n = 6 and m = 11 the limit is ⌊√5.5⌋ = 2, and 1/2 fits because 2 * 6 = 12 ≡ 1 modulo 11.
  // The pair is then ('1', '2').
  if (!r) return PyRef::none();
  PyRef a = decimal_str(r->first.to_decimal());
  PyRef b = decimal_str(r->second.to_decimal());
  if (!a || !b) return {};
  return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
}

constexpr bind::Signature kLuckyPrimeSig{
    .name = "modular_select_lucky_prime",
    .doc = "modular_select_lucky_prime(avoid_divisor_str, used)\n--\n\n"
           "The smallest prime not in used that does not divide the given integer (0: no constraint), searched up "
           "to 1000000."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.modular_select_lucky_prime(\"30\", [])\n"
           "7"};
PyRef py_modular_select_lucky_prime(Borrowed, const Args<kLuckyPrimeSig>& args) {
  std::vector<std::uint64_t> used;
  if (!args.get<"used">(used)) return {};
  BigInt avoid;
  if (!py_int_or_str_to_integer(args.given<"avoid_divisor_str">(), "avoid_divisor", avoid)) return {};
  // For 30 = 2 * 3 * 5 and nothing used the answer is 7; with 7 in `used` it is 11.
  return bind::new_uint(select_lucky_prime(avoid, used));
}

// ---------------------------------------------------------------- number theory

template <const bind::Signature& S, bind::Name N>
bool decimal_arg(const Args<S>& args, std::string& out) {
  // Turns the argument named N into decimal text, the form in which the number-theory functions
  // below take their big integers. The `template` keyword is needed because the type of `args`
  // depends on S. After a false return the binding returns an empty PyRef at once.
  return py_int_or_str_to_decimal(args.template given<N>(), out);
}

constexpr bind::Signature kIsPrimeSig{
    .name = "nt_isprime",
    .doc = "nt_isprime(n)\n--\n\nWhether n is prime, proved (Pocklington's or Morrison's theorem when n - 1 or n + 1 is mostly made of small primes, else the Jacobi-sum test, with checkpoints throughout); n must be positive."
           " Raises NumberTheoryError E-NT-002 when n is not positive."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.nt_isprime(97), tv.nt_isprime(91)\n"
           "(True, False)"};
PyRef py_nt_isprime(Borrowed, const Args<kIsPrimeSig>& args) {
  std::string n;
  if (!decimal_arg<kIsPrimeSig, "n">(args, n)) return {};
  // `n` is an owned string, so the proof can run without the lock. A composite number is an
  // ordinary false result; only a refused input or a stopped proof goes through the error branch.
  auto r = bind::without_gil([&] { return isprime_decimal(n); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return bind::new_bool(*r);
}

constexpr bind::Signature kFactorintSig{
    .name = "nt_factorint",
    .doc = "nt_factorint(n)\n--\n\n"
           "(sign, [(prime as decimal text, exponent), …]) with the primes of |n| ascending. Inside a budget the "
           "search stops with BudgetExceededError when the budget runs out."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.nt_factorint(360)\n"
           "(1, [('2', 3), ('3', 2), ('5', 1)])"};
// The sign is kept apart from the factors, so 360 gives 1 with 2^3, 3^2 and 5. Primes leave as
// text because they may exceed any machine integer, while the exponents become Python ints.
PyRef py_nt_factorint(Borrowed, const Args<kFactorintSig>& args) {
  std::string n;
  if (!decimal_arg<kFactorintSig, "n">(args, n)) return {};
  auto r = bind::without_gil([&] { return factorint_decimal(n); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->factors.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->factors.size(); ++i) {
    PyRef p = decimal_str(r->factors[i].first);
    PyRef e = bind::new_uint(r->factors[i].second);
    // One test serves both objects: if either is null, the PyRef of the other one releases it on
    // return.
    if (!p || !e) return {};
    PyRef pair = PyRef::steal(PyTuple_Pack(2, p.get(), e.get()));
    if (!pair) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  PyRef sign = bind::new_int(r->sign);
  if (!sign) return {};
  return PyRef::steal(PyTuple_Pack(2, sign.get(), list.get()));
}

constexpr bind::Signature kNextPrimeSig{
    .name = "nt_nextprime",
    .doc = "nt_nextprime(n, proved=True)\n--\n\n"
           "The next prime after n as decimal text (\"2\" below 2), proved when proved is True."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.nt_nextprime(100)\n"
           "'101'"};
PyRef py_nt_nextprime(Borrowed, const Args<kNextPrimeSig>& args) {
  std::string n;
  if (!decimal_arg<kNextPrimeSig, "n">(args, n)) return {};
  // Starts with the default that the signature text shows, so the two have to be kept equal. `n`
  // is read first, so its error wins when both arguments are bad.
  bool proved = true;
  if (!args.get<"proved">(proved)) return {};
  auto r = bind::without_gil([&] { return nextprime_decimal(n, proved); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return decimal_str(*r);
}

constexpr bind::Signature kTotientSig{
    .name = "nt_totient", .doc = "nt_totient(n)\n--\n\nEuler's φ(n) as decimal text; n must be positive."
                                 " Raises NumberTheoryError E-NT-002 when n is not positive."
                                 "\n\nExample:\n\n"
                                 ">>> import talvoro as tv\n"
                                 ">>> tv.nt_totient(36)\n"
                                 "'12'"};
PyRef py_nt_totient(Borrowed, const Args<kTotientSig>& args) {
  std::string n;
  if (!decimal_arg<kTotientSig, "n">(args, n)) return {};
  // For 36 = 2^2 * 3^2 the result is 36 * 1/2 * 2/3 = 12.
  auto r = bind::without_gil([&] { return totient_decimal(n); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return decimal_str(*r);
}

constexpr bind::Signature kJacobiSig{
    .name = "nt_jacobi", .doc = "nt_jacobi(a, n)\n--\n\nThe Jacobi symbol (a | n), one of -1, 0, 1, for odd n > 1."
                                " Raises NumberTheoryError E-NT-002 when n is even or not above 1."
                                "\n\nExample:\n\n"
                                ">>> import talvoro as tv\n"
                                ">>> tv.nt_jacobi(2, 7), tv.nt_jacobi(3, 7)\n"
                                "(1, -1)"};
PyRef py_nt_jacobi(Borrowed, const Args<kJacobiSig>& args) {
  std::string a, n;
  if (!decimal_arg<kJacobiSig, "a">(args, a) || !decimal_arg<kJacobiSig, "n">(args, n)) return {};
  // The error type here is NumberTheoryError itself, not the variant, so it goes straight to its
  // own converter and no budget case arises. Modulo 7 the non-zero squares are 1, 2 and 4, hence
  // (2 | 7) = 1 and (3 | 7) = -1.
  auto r = jacobi_symbol(a, n);
  if (!r) return bind::raise_instance(number_theory_error_to_pyerr(r.error()));
  return bind::new_int(*r);
}

constexpr bind::Signature kNthRootSig{
    .name = "nt_nthroot_mod",
    .doc = "nt_nthroot_mod(a, k, p)\n--\n\n"
           "A k-th root of a modulo the prime p as decimal text: the modular square root for k = 2, else "
           "a^(k⁻¹ mod (p−1)) when gcd(k, p−1) = 1."
           " Raises NumberTheoryError E-NT-003 when a has no k-th root modulo p."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.nt_nthroot_mod(2, 2, 7)\n"
           "'3'"};
PyRef py_nt_nthroot_mod(Borrowed, const Args<kNthRootSig>& args) {
  // Unlike a and p, the exponent k is a 64-bit unsigned value. It is read first, so a bad k is
  // reported before a bad a or p.
  std::uint64_t k = 0;
  if (!args.get<"k">(k)) return {};
  std::string a, p;
  if (!decimal_arg<kNthRootSig, "a">(args, a) || !decimal_arg<kNthRootSig, "p">(args, p)) return {};
  // For a = 2, k = 2, p = 7 the root 3 checks as 9 ≡ 2. For k = 5 the inverse of 5 modulo 6 is 5
  // and the root is 2^5 = 32 ≡ 4, which checks as 4^5 = 1024 ≡ 2.
  auto r = bind::without_gil([&] { return nthroot_mod_decimal(a, k, p); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return decimal_str(*r);
}

constexpr bind::Signature kDiscreteLogSig{
    .name = "nt_discrete_log",
    .doc = "nt_discrete_log(residue, base, modulus)\n--\n\n"
           "The smallest e ≥ 0 with base^e ≡ residue modulo a prime, as decimal text. The search stops with "
           "BudgetExceededError when the budget runs out or cancellation is requested."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.nt_discrete_log(8, 3, 17)\n"
           "'10'"};
PyRef py_nt_discrete_log(Borrowed, const Args<kDiscreteLogSig>& args) {
  std::string residue, base, modulus;
  if (!decimal_arg<kDiscreteLogSig, "residue">(args, residue) || !decimal_arg<kDiscreteLogSig, "base">(args, base) ||
      !decimal_arg<kDiscreteLogSig, "modulus">(args, modulus))
    return {};
  // For residue 8, base 3 and modulus 17: 3^2 = 9 and 3^8 ≡ 16, so 3^10 ≡ 16 * 9 = 144 ≡ 8, and
  // the result is '10'.
  auto r = bind::without_gil([&] { return discrete_log_decimal(residue, base, modulus); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return decimal_str(*r);
}

// ---------------------------------------------------------------- DirichletChi

// The class docstring carries the annotated text signature; the constructor's parameter table
// is parsed from a plain one.
constexpr const char* kDirichletChiDoc =
    "DirichletChi(conductor:int)\n--\n\n"
    "The quadratic Dirichlet character modulo an odd square-free conductor q ≥ 3, matching the Jacobi symbol "
    "(· | q) on residues coprime to q and 0 otherwise.";
constexpr bind::Signature kDirichletChiNewSig{.name = "DirichletChi", .doc = "DirichletChi(conductor)\n--\n\n"};
// The object is made only after the conductor has been accepted, so no half-built character can be
// seen from Python. It is an instance of the `type` that Python passes in, not of a class looked
// up here.
PyRef dirichlet_chi_new_py(PyTypeObject* type, const Args<kDirichletChiNewSig>& args) {
  std::string q;
  if (!decimal_arg<kDirichletChiNewSig, "conductor">(args, q)) return {};
  // The square-free test factors q: release the lock, as the factoriser stops on the budget.
  auto r = bind::without_gil([&] { return dirichlet_chi_new(q); });
  if (!r) return bind::raise_instance(arithmetic_pyerr(r.error()));
  return bind::new_instance(type, std::move(*r));
}

// No type check is made: `self` must be a DirichletChi. The reference points into the object and
// is valid while that lives.
const DirichletChi& chi_of(Borrowed self) { return bind::instance_value<DirichletChi>(self.get()); }

constexpr bind::Signature kChiEvalSig{
    .name = "eval",
    .doc = "eval($self, n)\n--\n\nχ(n) = (n | q), the Jacobi symbol: -1, 0 or 1, for any integer n (0 when n "
           "shares a factor with q).",
    .owner = "DirichletChi"};
PyRef chi_eval(Borrowed self, const Args<kChiEvalSig>& args) {
  std::string n;
  if (!decimal_arg<kChiEvalSig, "n">(args, n)) return {};
  // The sign follows from the factors of q: for q = 15, χ(2) = (2 | 3)(2 | 5) = (-1)(-1) = 1, and
  // χ(3) = 0 because 3 divides 15.
  auto r = dirichlet_chi_eval(chi_of(self), n);
  if (!r) return bind::raise_instance(number_theory_error_to_pyerr(r.error()));
  return bind::new_int(*r);
}

// Python calls this directly and it is noexcept, so a C++ exception that left it would end the
// process. Building the text allocates and can throw, which is why the work runs inside
// bind::guarded; chi_repr does the same.
PyObject* chi_conductor(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_str(chi_of(Borrowed(self)).conductor.to_decimal()); });
}

PyObject* chi_repr(PyObject* self) noexcept {
  return bind::guarded(
      [&] { return bind::new_str("DirichletChi(" + chi_of(Borrowed(self)).conductor.to_decimal() + ")"); });
}

PyGetSetDef kChiGetSet[] = {
    {"conductor", &chi_conductor, nullptr, "The conductor q as decimal text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_chi_methods[] = {bind::make_function<kChiEvalSig, chi_eval>()};

const PyType_Slot kChiSlots[] = {
    {Py_tp_new, bind::make_constructor<kDirichletChiNewSig, dirichlet_chi_new_py>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DirichletChi>)},
    {Py_tp_getset, kChiGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&chi_repr)},
};

const bind::ClassSpec kChiSpec{
    .name = "talvoro.DirichletChi",
    .doc = kDirichletChiDoc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<DirichletChi>)),
    .methods = g_chi_methods,
    .slots = kChiSlots,
};

bind::TypeCell g_dirichlet_chi_class;

}  // namespace

PyRef dirichlet_chi_class() { return g_dirichlet_chi_class.get(kChiSpec); }

PyRef uni_poly_factor_mod_p_class() { return g_factor_mod_p_class.get(kFactorModPSpec); }

// These definitions stand outside the unnamed namespace so that other translation units can refer
// to them. Each ties a body to its signature, and the bodies fetch arguments by name, so renaming
// a parameter means changing the signature text and the matching get or given calls together.
bind::Function py_factor_univariate_mod_p_def = bind::make_function<kFactorModPSig, py_factor_univariate_mod_p>();
bind::Function py_lat_lll_reduce_rows_def = bind::make_function<kLllRowsSig, py_lat_lll_reduce_rows>();
bind::Function py_guess_relation_def = bind::make_function<kGuessRelationSig, py_guess_relation>();
bind::Function py_modular_reduce_def = bind::make_function<kModularReduceSig, py_modular_reduce>();
bind::Function py_modular_lift_crt_def = bind::make_function<kModularLiftSig, py_modular_lift_crt>();
bind::Function py_modular_mignotte_bound_def = bind::make_function<kMignotteSig, py_modular_mignotte_bound>();
bind::Function py_modular_rational_reconstruction_def =
    bind::make_function<kRationalReconstructionSig, py_modular_rational_reconstruction>();
bind::Function py_modular_select_lucky_prime_def = bind::make_function<kLuckyPrimeSig, py_modular_select_lucky_prime>();
bind::Function py_nt_isprime_def = bind::make_function<kIsPrimeSig, py_nt_isprime>();
bind::Function py_nt_factorint_def = bind::make_function<kFactorintSig, py_nt_factorint>();
bind::Function py_nt_nextprime_def = bind::make_function<kNextPrimeSig, py_nt_nextprime>();
bind::Function py_nt_totient_def = bind::make_function<kTotientSig, py_nt_totient>();
bind::Function py_nt_jacobi_def = bind::make_function<kJacobiSig, py_nt_jacobi>();
bind::Function py_nt_nthroot_mod_def = bind::make_function<kNthRootSig, py_nt_nthroot_mod>();
bind::Function py_nt_discrete_log_def = bind::make_function<kDiscreteLogSig, py_nt_discrete_log>();

}  // namespace talvoro::py
