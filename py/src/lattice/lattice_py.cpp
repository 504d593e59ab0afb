/*
 * Exposes exact Euclidean lattices to Python as two classes, one for lattices and one for their
 * vectors. Input rows are converted entry by entry into exact rationals while the interpreter lock
 * is held; the core computation then runs without the lock, and its result is wrapped as a new
 * object or raised as a lattice error. Plain accessors skip the unlocked step and read the stored
 * lattice directly. Registration has to run first, because the wrapping helpers take their Python
 * types from two cells which it fills.
 */
#include "lattice/lattice_py.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// The cells are filled by register_lattice through get with the class specs. The wrappers call
// type(), which passes no spec, so they depend on that having happened.
bind::TypeCell g_lattice_class;
bind::TypeCell g_lattice_vector_class;

// Gives a direct reference into the Python object's own storage, without a type check. It is meant
// for methods, getters and slots of the class, which the interpreter calls with an instance of it;
// the reference lives as long as that object.
const Lattice& latpy_of(Borrowed self) { return bind::instance_value<Lattice>(self.get()); }
const LatticeVector& latpy_vec_of(Borrowed self) { return bind::instance_value<LatticeVector>(self.get()); }

// --- Exact entries --------------------------------------------------------------------------

// A base-10 rational text: optional sign at the start, digits, optionally "/" and digits; ASCII
// whitespace anywhere and underscores after the first digit are ignored.
std::optional<BigRat> latpy_parse_rational(const std::string& text) {
  // Signs and digits are collected separately: "-3/2" leaves num = "3", den = "2" and negative
  // set. The flags record how far the text has been read, which decides whether a later sign,
  // underscore or slash is still allowed.
  std::string num, den;
  bool negative = false, seen_sign = false, seen_digit = false, slash = false;
  for (char ch : text) {
    // The cast comes first because isspace has undefined behaviour for negative char values, and
    // the limit of 128 keeps a locale from treating other bytes as spaces.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 128 && std::isspace(c)) continue;
    // A sign counts only before the first digit and only once, so "+-3" and "3/-2" are both
    // refused.
    if ((ch == '+' || ch == '-') && !seen_sign && !seen_digit && !slash) {
      seen_sign = true;
      negative = ch == '-';
      continue;
    }
    if (ch >= '0' && ch <= '9') {
      seen_digit = true;
      (slash ? den : num).push_back(ch);
      continue;
    }
    // The flag stays set after the slash, so underscores are skipped in the denominator too:
    // "1_000/3" reads as 1000 over 3.
    if (ch == '_' && seen_digit) continue;
    // Needs at least one numerator digit and no earlier slash, so "/2" and "1/2/3" fall through to
    // the refusal below.
    if (ch == '/' && !slash && !num.empty()) {
      slash = true;
      continue;
    }
    return std::nullopt;
  }
  // Catches texts that broke no rule on the way but are incomplete, such as "", "-" and "3/".
  if (num.empty() || (slash && den.empty())) return std::nullopt;
  auto n = BigInt::parse_decimal(num);
  auto d = slash ? BigInt::parse_decimal(den) : std::optional<BigInt>(BigInt(1));
  // A zero denominator is refused here, before BigRat is built, so "1/0" is reported like any
  // other unreadable text.
  if (!n || !d || d->is_zero()) return std::nullopt;
  // Negates the numerator in place. The sign was kept out of num, so the decimal parser sees
  // digits alone.
  if (negative) mpz_neg(n->get(), n->get());
  return BigRat(*n, *d);
}

// Tries the conversions from strict to general: refuse floats, take integers directly, ask the
// shared exact converter, then read the object's text. A false return leaves a Python exception
// set; out is assigned only on success.
bool latpy_exact_entry(Borrowed obj, BigRat& out) {
  // Tested first because later steps might accept a float by its value or its text. Subclasses of
  // float are refused too, and so is a whole number such as 2.0.
  if (PyFloat_Check(obj.get())) {
    bind::raise_type_error(
        "lattice entries are exact: pass an int, a string like '3/2', or a fractions.Fraction, not a float");
    return false;
  }
  // Objects with __index__ are accepted along with int. Since bool is a subclass of int, True is
  // read as 1.
  if (PyLong_Check(obj.get()) || PyIndex_Check(obj.get())) {
    PyRef idx = PyRef::steal(PyNumber_Index(obj.get()));
    if (!idx) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    // The value -1 is both a legitimate entry and the error signal, so the pending exception
    // decides which one it is.
    if (v == -1 && PyErr_Occurred()) return false;
    // An integer beyond 64 bits, such as 2**70, sets overflow without raising. It is not an error:
    // control falls through to the general conversions below.
    if (overflow == 0) {
      out = BigRat::from_i64(v);
      return true;
    }
  }
  std::optional<BigRat> r;
  // There are two ways to get no number: false is a Python error and ends the call, while true
  // with an empty r means the converter did not take the object, so its text is tried next.
  if (!py_exact_to_rational(obj, r)) return false;
  if (r) {
    out = std::move(*r);
    return true;
  }
  // For a str this yields the string itself, which is how "3/2" arrives. Other objects are judged
  // by what their str() prints.
  PyRef s = PyRef::steal(PyObject_Str(obj.get()));
  if (!s) return false;
  std::string text;
  if (!bind::FromPy<std::string>::extract(s.borrow(), text)) return false;
  auto parsed = latpy_parse_rational(text);
  if (!parsed) {
    bind::raise_value_error("could not read `" + text + "` as an exact rational number");
    return false;
  }
  out = std::move(*parsed);
  return true;
}

// Appends to out and does not clear it. On failure the entries read so far stay there, so callers
// must drop the vector, as those here do by returning at once.
bool latpy_entry_list(Borrowed iterable, std::vector<BigRat>& out) {
  PyRef it = PyRef::steal(PyObject_GetIter(iterable.get()));
  if (!it) return false;
  // The rows may hold millions of entries: each is a unit of the work meter, whose stop unwinds
  // to the entry's guard as the budget error.
  WorkMeter meter;
  // PyIter_Next returns null both at the end and when the iterator raised, so the loop ends the
  // same way for both and the check after it tells them apart.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    meter.step();
    BigRat v;
    if (!latpy_exact_entry(item.borrow(), v)) return false;
    out.push_back(std::move(v));
  }
  return !PyErr_Occurred();
}

// Reads an iterable of iterables. Row lengths are not compared here, so uneven rows and an empty
// list go on to the core constructor as they are.
bool latpy_rows(Borrowed iterable, RationalRows& out) {
  PyRef it = PyRef::steal(PyObject_GetIter(iterable.get()));
  if (!it) return false;
  while (PyRef row = PyRef::steal(PyIter_Next(it.get()))) {
    // The row is added before it is read, so that latpy_entry_list can fill it in place through
    // out.back().
    out.emplace_back();
    if (!latpy_entry_list(row.borrow(), out.back())) return false;
  }
  return !PyErr_Occurred();
}

// --- Results --------------------------------------------------------------------------------


PyRef latpy_number_list(const std::vector<BigRat>& v) { return vector_to_py_list(v, rational_to_py_number); }
PyRef latpy_int_list(const std::vector<BigInt>& v) { return vector_to_py_list(v, integer_to_py_int); }
// Nests the two list builders: the outer one makes a list of rows, and latpy_number_list turns
// each row into a list of numbers.
PyRef latpy_matrix(const RationalRows& rows) { return vector_to_py_list(rows, latpy_number_list); }

// Leaves out the denominator of a whole number, so the results look like "4" or "3/2". Both repr
// functions use it.
std::string latpy_rational_text(const BigRat& q) {
  std::string s = q.numerator().to_decimal();
  if (!q.is_integer()) s += "/" + q.denominator().to_decimal();
  return s;
}

// Sets the Python exception and gives back the empty result, so a method can return this call
// directly.
PyRef latpy_raise(const LatticeGeometryError& e) { return bind::raise_instance(lattice_geometry_pyerr(e)); }

// Takes the lattice by value and moves it into the new Python object, which then owns it
// independently of the lattice it was computed from.
PyRef latpy_wrap_lattice(Lattice lat) {
  return bind::new_instance(g_lattice_class.type(), std::move(lat));
}

PyRef latpy_wrap_vector(LatticeVector v) {
  return bind::new_instance(g_lattice_vector_class.type(), std::move(v));
}

// Runs a core lattice call without the interpreter lock, with the thread's parked budget slot
// emptied first, so that a stop reported afterwards belongs to this call.
template <class F>
auto latpy_core(F&& f) {
  pending_budget_error_slot().reset();
  // The callable runs without the interpreter lock, so it may use core values but must not touch
  // Python objects. Callers convert their arguments before this call and their results after it.
  return bind::without_gil(std::forward<F>(f));
}

// Common ending for the methods that produce a lattice: the core's error is raised, or its lattice
// is moved into a fresh object.
PyRef latpy_lattice_result(LatResult<Lattice> r) {
  if (!r) return latpy_raise(r.error());
  return latpy_wrap_lattice(std::move(*r));
}

// --- Lattice: static constructors -----------------------------------------------------------

constexpr bind::Signature kFromBasisSig{
    .name = "from_basis",
    .doc = "from_basis(rows)\n--\n\nThe lattice spanned by the basis rows (exact entries: ints, Fractions or texts "
           "such as '3/2'), with Gram matrix B·Bᵀ and the rows kept as its basis.",
    .owner = "Lattice"};
// Uses given rather than get because the raw argument is walked by latpy_rows. The rows are fully
// copied into C++ values before the lock is released, so Python code changing the list meanwhile
// has no effect.
PyRef lat_from_basis(Borrowed, const Args<kFromBasisSig>& args) {
  RationalRows rows;
  if (!latpy_rows(args.given<"rows">(), rows)) return {};
  return latpy_lattice_result(latpy_core([&] { return Lattice::from_basis(rows); }));
}

constexpr bind::Signature kFromGramSig{
    .name = "from_gram",
    .doc = "from_gram(rows)\n--\n\nThe lattice with this symmetric positive-definite Gram matrix "
           "G[i][j] = <b_i, b_j> (exact entries); it has no basis.",
    .owner = "Lattice"};
// Same conversion as lat_from_basis; symmetry and positive definiteness are not examined at this
// level, and what the core reports becomes the exception.
PyRef lat_from_gram(Borrowed, const Args<kFromGramSig>& args) {
  RationalRows rows;
  if (!latpy_rows(args.given<"rows">(), rows)) return {};
  return latpy_lattice_result(latpy_core([&] { return Lattice::from_gram(rows); }));
}

constexpr bind::Signature kZnSig{
    .name = "zn", .doc = "zn(n)\n--\n\nThe integer lattice Z^n with its standard basis.", .owner = "Lattice"};
// Extraction into an unsigned 64-bit value is the only check on n made here. Limits on the rank
// belong to the core call, whose error is passed on; the same holds for lat_a_n and lat_d_n.
PyRef lat_zn(Borrowed, const Args<kZnSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return latpy_lattice_result(latpy_core([&] { return Lattice::zn(n); }));
}

constexpr bind::Signature kAnSig{
    .name = "a_n", .doc = "a_n(n)\n--\n\nThe root lattice A_n in Z^(n+1) (A_2 is the hexagonal lattice).",
    .owner = "Lattice"};
PyRef lat_a_n(Borrowed, const Args<kAnSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return latpy_lattice_result(latpy_core([&] { return Lattice::a_n(n); }));
}

constexpr bind::Signature kDnSig{
    .name = "d_n", .doc = "d_n(n)\n--\n\nThe checkerboard lattice D_n in Z^n, n >= 2.", .owner = "Lattice"};
// The documented lower limit of 2 is not tested here, so a smaller n is handed to the core like
// any other value.
PyRef lat_d_n(Borrowed, const Args<kDnSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return latpy_lattice_result(latpy_core([&] { return Lattice::d_n(n); }));
}

constexpr bind::Signature kE8Sig{
    .name = "e8", .doc = "e8()\n--\n\nThe root lattice E8 with a basis of simple roots in Q^8: even, unimodular, "
                         "240 vectors of norm 2.",
    .owner = "Lattice"};
PyRef lat_e8(Borrowed, const Args<kE8Sig>&) { return latpy_lattice_result(latpy_core([] { return Lattice::e8(); })); }

constexpr bind::Signature kLeechSig{
    .name = "leech",
    .doc = "leech()\n--\n\nThe Leech lattice from its Gram matrix (no basis): even, unimodular, minimum 4, "
           "196560 vectors of norm 4; verified before it is returned.",
    .owner = "Lattice"};
PyRef lat_leech(Borrowed, const Args<kLeechSig>&) {
  return latpy_lattice_result(latpy_core([] { return Lattice::leech(); }));
}

// --- Lattice: methods -----------------------------------------------------------------------

constexpr bind::Signature kDeterminantSig{
    .name = "determinant", .doc = "determinant($self)\n--\n\ndet G, the squared covolume, exact.", .owner = "Lattice"};
// Reads straight from the lattice with the lock held and has no error branch, unlike the searches
// below, which go through latpy_core.
PyRef lat_determinant(Borrowed self, const Args<kDeterminantSig>&) {
  return rational_to_py_number(latpy_of(self).determinant());
}

constexpr bind::Signature kCovolumeSig{
    .name = "covolume", .doc = "covolume($self)\n--\n\nsqrt(det G) as a float.", .owner = "Lattice"};
PyRef lat_covolume(Borrowed self, const Args<kCovolumeSig>&) {
  return PyRef::steal(PyFloat_FromDouble(latpy_of(self).covolume()));
}

constexpr bind::Signature kGramMatrixSig{
    .name = "gram_matrix", .doc = "gram_matrix($self)\n--\n\nThe Gram matrix as a list of rows of exact numbers.",
    .owner = "Lattice"};
PyRef lat_gram_matrix(Borrowed self, const Args<kGramMatrixSig>&) { return latpy_matrix(latpy_of(self).gram()); }

constexpr bind::Signature kBasisSig{
    .name = "basis",
    .doc = "basis($self)\n--\n\nThe basis rows in ambient coordinates, or None for a lattice built from a Gram "
           "matrix.",
    .owner = "Lattice"};
// The basis is optional. A lattice made from a Gram matrix has none, and None lets the caller tell
// this from an empty list.
PyRef lat_basis(Borrowed self, const Args<kBasisSig>&) {
  const auto& b = latpy_of(self).basis();
  return b ? latpy_matrix(*b) : PyRef::none();
}

constexpr bind::Signature kDualSig{
    .name = "dual", .doc = "dual($self)\n--\n\nThe dual lattice: Gram matrix G⁻¹, and the dual basis when there is a "
                           "basis.",
    .owner = "Lattice"};
// The reference into self stays valid while the lock is released, because the interpreter's caller
// holds self for the length of the method call. The other methods that use latpy_core rely on this
// too.
PyRef lat_dual(Borrowed self, const Args<kDualSig>&) {
  const Lattice& lat = latpy_of(self);
  return latpy_lattice_result(latpy_core([&] { return lat.dual(); }));
}

constexpr bind::Signature kLllReducedSig{
    .name = "lll_reduced",
    .doc = "lll_reduced($self)\n--\n\nThe same lattice with an LLL-reduced basis (an integer basis by FLINT's "
           "reduction, δ = 3/4), or an LLL-reduced Gram matrix (δ = 99/100) otherwise.",
    .owner = "Lattice"};
// Returns a new Python object; the lattice behind self is reached through a const reference.
PyRef lat_lll_reduced(Borrowed self, const Args<kLllReducedSig>&) {
  const Lattice& lat = latpy_of(self);
  return latpy_lattice_result(latpy_core([&] { return lat.lll_reduced(); }));
}

constexpr bind::Signature kMinimumSig{
    .name = "minimum",
    .doc = "minimum($self, budget=None)\n--\n\nThe squared norm of a shortest non-zero vector, exact. Without a "
           "budget the default search runs once per lattice and is kept; with one a fresh search runs under it.",
    .owner = "Lattice"};
// An omitted budget and a budget of 0 are different cases: None leaves the optional empty and
// selects lat.minimum(), while 0 is a present value and selects minimum_with_budget(0).
PyRef lat_minimum(Borrowed self, const Args<kMinimumSig>& args) {
  std::optional<std::uint64_t> budget;
  if (!args.get<"budget">(budget)) return {};
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return budget ? lat.minimum_with_budget(*budget) : lat.minimum(); });
  if (!r) return latpy_raise(r.error());
  return rational_to_py_number(*r);
}

constexpr bind::Signature kShortestVectorSig{
    .name = "shortest_vector",
    .doc = "shortest_vector($self, budget=None)\n--\n\nA LatticeVector attaining the minimum.",
    .owner = "Lattice"};
// Chooses between the two core calls as lat_minimum does, but hands back a vector object, whose
// norm is the minimum itself.
PyRef lat_shortest_vector(Borrowed self, const Args<kShortestVectorSig>& args) {
  std::optional<std::uint64_t> budget;
  if (!args.get<"budget">(budget)) return {};
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return budget ? lat.shortest_vector_with_budget(*budget) : lat.shortest_vector(); });
  if (!r) return latpy_raise(r.error());
  return latpy_wrap_vector(std::move(*r));
}

constexpr bind::Signature kKissingSig{
    .name = "kissing_number",
    .doc = "kissing_number($self, budget=None)\n--\n\nThe number of vectors attaining the minimum.",
    .owner = "Lattice"};
// The count comes back as a Python int. For Z^2 it is 4, from the vectors (±1, 0) and (0, ±1).
PyRef lat_kissing_number(Borrowed self, const Args<kKissingSig>& args) {
  std::optional<std::uint64_t> budget;
  if (!args.get<"budget">(budget)) return {};
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return budget ? lat.kissing_number_with_budget(*budget) : lat.kissing_number(); });
  if (!r) return latpy_raise(r.error());
  return bind::new_uint(*r);
}

constexpr bind::Signature kMinimalVectorsSig{
    .name = "minimal_vectors",
    .doc = "minimal_vectors($self, budget=None)\n--\n\nEvery vector attaining the minimum as LatticeVectors, each "
           "followed by its negative.",
    .owner = "Lattice"};
PyRef lat_minimal_vectors(Borrowed self, const Args<kMinimalVectorsSig>& args) {
  std::optional<std::uint64_t> budget;
  if (!args.get<"budget">(budget)) return {};
  const Lattice& lat = latpy_of(self);
  // Here the core has one entry point that takes a budget, so None is replaced by the default
  // constant, and passing that constant explicitly runs the same call.
  auto r = latpy_core([&] { return lat.minimal_vectors(budget.value_or(kLatticeDefaultEnumNodeBudget)); });
  if (!r) return latpy_raise(r.error());
  // The lambda takes each vector by const reference and copies it into its own Python object, so
  // the list's items are independent of r.
  return vector_to_py_list(*r, [](const LatticeVector& v) { return latpy_wrap_vector(v); });
}

constexpr bind::Signature kThetaSeriesSig{
    .name = "theta_series",
    .doc = "theta_series($self, max_norm, budget=None)\n--\n\nThe counts of lattice vectors of squared norm "
           "0, 1, ..., max_norm (entry 0 is 1); needs an integral Gram matrix and max_norm <= 1000000.",
    .owner = "Lattice"};
// The list has max_norm + 1 entries, indexed by squared norm. For Z^1 and max_norm 4 it is [1, 2,
// 0, 0, 2]: the zero vector, then ±1 at index 1 and ±2 at index 4.
PyRef lat_theta_series(Borrowed self, const Args<kThetaSeriesSig>& args) {
  std::uint64_t max_norm = 0;
  std::optional<std::uint64_t> budget;
  if (!args.get<"max_norm">(max_norm) || !args.get<"budget">(budget)) return {};
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return lat.theta_series(max_norm, budget.value_or(kLatticeDefaultEnumNodeBudget)); });
  if (!r) return latpy_raise(r.error());
  return latpy_int_list(*r);
}

constexpr bind::Signature kClosestVectorSig{
    .name = "closest_vector",
    .doc = "closest_vector($self, target, budget=None)\n--\n\nA LatticeVector closest to the target (exact entries "
           "in ambient coordinates); its norm is the squared distance <v - t, v - t>.",
    .owner = "Lattice"};
PyRef lat_closest_vector(Borrowed self, const Args<kClosestVectorSig>& args) {
  std::optional<std::uint64_t> budget;
  // The budget is read before the target, so a bad budget fails without consuming the target when
  // that is a one-shot iterator.
  if (!args.get<"budget">(budget)) return {};
  std::vector<BigRat> target;
  if (!latpy_entry_list(args.given<"target">(), target)) return {};
  const Lattice& lat = latpy_of(self);
  // The target's length is not compared with the lattice's dimension here; the vector goes to the
  // core as read, and a failure comes back through r.
  auto r = latpy_core([&] { return lat.closest_vector(target, budget.value_or(kLatticeDefaultEnumNodeBudget)); });
  if (!r) return latpy_raise(r.error());
  return latpy_wrap_vector(std::move(*r));
}

// Shared body for float-valued queries that can fail. The member pointer selects the core method,
// so lock handling and error conversion stay in one place; a method with another result type or
// with arguments needs its own body.
PyRef latpy_float_query(Borrowed self, LatResult<double> (Lattice::*fn)() const) {
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return (lat.*fn)(); });
  if (!r) return latpy_raise(r.error());
  return PyRef::steal(PyFloat_FromDouble(*r));
}

constexpr bind::Signature kCenterDensitySig{
    .name = "center_density",
    .doc = "center_density($self)\n--\n\nδ = (λ₁²/4)^(n/2) / sqrt(det G) as a float.",
    .owner = "Lattice"};
// For Z^2 the shortest squared norm is 1 and det G is 1, so the value is (1/4)^1 / 1 = 0.25.
PyRef lat_center_density(Borrowed self, const Args<kCenterDensitySig>&) {
  return latpy_float_query(self, &Lattice::center_density);
}

constexpr bind::Signature kCenterDensityExactSig{
    .name = "center_density_exact",
    .doc = "center_density_exact($self)\n--\n\nThe centre density as an exact number when it is rational, else None.",
    .owner = "Lattice"};
PyRef lat_center_density_exact(Borrowed self, const Args<kCenterDensityExactSig>&) {
  const Lattice& lat = latpy_of(self);
  auto r = latpy_core([&] { return lat.center_density_exact(); });
  if (!r) return latpy_raise(r.error());
  // There are two layers to unwrap: r holds either an error or an optional, and the optional is
  // empty when the density is irrational. Z^2 gives 1/4, while A_2 gives (2/4) / sqrt(3) and so
  // None.
  return *r ? rational_to_py_number(**r) : PyRef::none();
}

constexpr bind::Signature kPackingDensitySig{
    .name = "packing_density",
    .doc = "packing_density($self)\n--\n\nΔ = δ·V_n, V_n the volume of the unit n-ball, as a float.",
    .owner = "Lattice"};
// Continuing with Z^2, the centre density 0.25 times the unit disc's area π gives about 0.785.
PyRef lat_packing_density(Borrowed self, const Args<kPackingDensitySig>&) {
  return latpy_float_query(self, &Lattice::packing_density);
}

constexpr bind::Signature kHermiteSig{
    .name = "hermite_invariant",
    .doc = "hermite_invariant($self)\n--\n\nγ = λ₁² / (det G)^(1/n) as a float.",
    .owner = "Lattice"};
// For A_2, with shortest squared norm 2, determinant 3 and rank 2, this is 2 / sqrt(3), about
// 1.155.
PyRef lat_hermite_invariant(Borrowed self, const Args<kHermiteSig>&) {
  return latpy_float_query(self, &Lattice::hermite_invariant);
}

// Pairs each signature with its implementation; a method missing here is not visible from Python.
// The constructors carry METH_STATIC because they are called on the class without an instance,
// which is why their first parameter is unnamed and unused.
bind::Function g_lattice_methods[] = {
    bind::make_function<kFromBasisSig, lat_from_basis>(METH_STATIC),
    bind::make_function<kFromGramSig, lat_from_gram>(METH_STATIC),
    bind::make_function<kZnSig, lat_zn>(METH_STATIC),
    bind::make_function<kAnSig, lat_a_n>(METH_STATIC),
    bind::make_function<kDnSig, lat_d_n>(METH_STATIC),
    bind::make_function<kE8Sig, lat_e8>(METH_STATIC),
    bind::make_function<kLeechSig, lat_leech>(METH_STATIC),
    bind::make_function<kDeterminantSig, lat_determinant>(),
    bind::make_function<kCovolumeSig, lat_covolume>(),
    bind::make_function<kGramMatrixSig, lat_gram_matrix>(),
    bind::make_function<kBasisSig, lat_basis>(),
    bind::make_function<kDualSig, lat_dual>(),
    bind::make_function<kLllReducedSig, lat_lll_reduced>(),
    bind::make_function<kMinimumSig, lat_minimum>(),
    bind::make_function<kShortestVectorSig, lat_shortest_vector>(),
    bind::make_function<kKissingSig, lat_kissing_number>(),
    bind::make_function<kMinimalVectorsSig, lat_minimal_vectors>(),
    bind::make_function<kThetaSeriesSig, lat_theta_series>(),
    bind::make_function<kClosestVectorSig, lat_closest_vector>(),
    bind::make_function<kCenterDensitySig, lat_center_density>(),
    bind::make_function<kCenterDensityExactSig, lat_center_density_exact>(),
    bind::make_function<kPackingDensitySig, lat_packing_density>(),
    bind::make_function<kHermiteSig, lat_hermite_invariant>(),
};

// Resolves self to the lattice once, so each property function below works on a plain const
// Lattice&. Being noexcept, it depends on guarded to stop exceptions before they reach the
// interpreter.
template <PyRef (*Get)(const Lattice&)>
PyObject* lat_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(latpy_of(Borrowed(self))); });
}
PyRef lat_get_rank(const Lattice& l) { return bind::new_uint(l.rank()); }
PyRef lat_get_ambient(const Lattice& l) { return bind::new_uint(l.ambient_dimension()); }
PyRef lat_get_integral(const Lattice& l) { return bind::new_bool(l.is_integral()); }
PyRef lat_get_even(const Lattice& l) { return bind::new_bool(l.is_even()); }

// No row has a setter, so the properties are read-only. The final row of nulls marks the end for
// the interpreter.
PyGetSetDef kLatticeGetSet[] = {
    {"rank", &lat_getter<lat_get_rank>, nullptr, "The number of basis vectors.", nullptr},
    {"ambient_dimension", &lat_getter<lat_get_ambient>, nullptr,
     "The length of the basis rows, or the rank without a basis.", nullptr},
    {"is_integral", &lat_getter<lat_get_integral>, nullptr, "Every Gram entry is an integer.", nullptr},
    {"is_even", &lat_getter<lat_get_even>, nullptr, "Integral with every diagonal Gram entry even.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The determinant is printed as an exact number. For a_n(2) the text is Lattice(rank=2,
// ambient_dimension=3, determinant=3).
PyObject* lat_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const Lattice& l = latpy_of(Borrowed(self));
    const std::string text = "Lattice(rank=" + std::to_string(l.rank()) + ", ambient_dimension=" +
                             std::to_string(l.ambient_dimension()) + ", determinant=" +
                             latpy_rational_text(l.determinant()) + ")";
    return bind::new_str(text);
  });
}

// The tp_new entry replaces the one the type would otherwise inherit from object, which could make
// an instance without a Lattice constructed in its storage. Instances come from latpy_wrap_lattice
// instead.
const PyType_Slot kLatticeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Lattice>)},
    {Py_tp_getset, kLatticeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&lat_repr)},
};

// The size has to match the Instance type used by latpy_of and by the dealloc slot, since the
// Lattice is stored inside the Python object.
const bind::ClassSpec kLatticeSpec{
    .name = "talvoro.Lattice",
    .doc = "A Euclidean lattice in exact rational arithmetic, carried by its Gram matrix and, when built from one, "
           "its basis rows. Made by Lattice.from_basis, from_gram, zn, a_n, d_n, e8 and leech.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<Lattice>)),
    .methods = g_lattice_methods,
    .slots = kLatticeSlots,
};

// --- LatticeVector --------------------------------------------------------------------------

constexpr bind::Signature kVecCoefficientsSig{
    .name = "coefficients",
    .doc = "coefficients($self)\n--\n\nThe integer coefficients against the lattice's basis (or Gram rows).",
    .owner = "LatticeVector"};
// Coefficients are big integers, converted one by one to Python ints, so there is no 64-bit limit
// on them.
PyRef vec_coefficients(Borrowed self, const Args<kVecCoefficientsSig>&) {
  return latpy_int_list(latpy_vec_of(self).coefficients);
}

constexpr bind::Signature kVecCoordinatesSig{
    .name = "coordinates",
    .doc = "coordinates($self)\n--\n\nThe ambient coordinates as exact numbers, or None for a lattice built from a "
           "Gram matrix.",
    .owner = "LatticeVector"};
// None stands for a vector whose lattice has no ambient space to give coordinates in, so it must
// not be turned into an empty list.
PyRef vec_coordinates(Borrowed self, const Args<kVecCoordinatesSig>&) {
  const auto& c = latpy_vec_of(self).coordinates;
  return c ? latpy_number_list(*c) : PyRef::none();
}

constexpr bind::Signature kVecNormSig{
    .name = "norm",
    .doc = "norm($self)\n--\n\nThe squared norm <v, v>, or the squared distance <v - t, v - t> for a closest-vector "
           "answer.",
    .owner = "LatticeVector"};
// The value is squared, so callers wanting a length take the root themselves. For
// lat_closest_vector the same field holds the squared distance to the target.
PyRef vec_norm(Borrowed self, const Args<kVecNormSig>&) { return rational_to_py_number(latpy_vec_of(self).norm); }

bind::Function g_lattice_vector_methods[] = {
    bind::make_function<kVecCoefficientsSig, vec_coefficients>(),
    bind::make_function<kVecCoordinatesSig, vec_coordinates>(),
    bind::make_function<kVecNormSig, vec_norm>(),
};

// Coefficients are printed as quoted decimals and the norm is not, as in
// LatticeVector(coefficients=["1", "0"], norm=1). A vector without coefficients prints an empty
// pair of brackets.
PyObject* vec_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const LatticeVector& v = latpy_vec_of(Borrowed(self));
    std::string text = "LatticeVector(coefficients=[";
    for (std::size_t i = 0; i < v.coefficients.size(); ++i) {
      if (i > 0) text += ", ";
      text += "\"" + v.coefficients[i].to_decimal() + "\"";
    }
    text += "], norm=" + latpy_rational_text(v.norm) + ")";
    return bind::new_str(text);
  });
}

// Blocks direct construction as for Lattice; vectors are made by latpy_wrap_vector from search
// results. There is no getset slot, because this class offers its data through methods.
const PyType_Slot kLatticeVectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<LatticeVector>)},
    {Py_tp_repr, reinterpret_cast<void*>(&vec_repr)},
};

const bind::ClassSpec kLatticeVectorSpec{
    .name = "talvoro.LatticeVector",
    .doc = "A lattice vector: its coefficients, its ambient coordinates when the lattice has a basis, and its norm.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<LatticeVector>)),
    .methods = g_lattice_vector_methods,
    .slots = kLatticeVectorSlots,
};

}  // namespace

// Lies outside the unnamed namespace because it is reached through the header as well as from
// latpy_raise. It builds the exception object and leaves raising it to the caller.
PyRef lattice_geometry_pyerr(const LatticeGeometryError& err) {
  // A budget stop or cancellation is parked by the engine behind an Internal error.
  return domain_error_to_pyerr(py_lattice_geometry_error_type(), err, "E-LAT-014");
}

// Must succeed before any lattice function is used, since it fills both type cells. It stops at
// the first failure and returns false; names added before that point are not removed again.
bool register_lattice(Borrowed module) {
  PyRef lat = g_lattice_class.get(kLatticeSpec);
  if (!lat || !add_to_module(module, "Lattice", std::move(lat))) return false;
  PyRef vec = g_lattice_vector_class.get(kLatticeVectorSpec);
  if (!vec || !add_to_module(module, "LatticeVector", std::move(vec))) return false;
  if (!add_to_module(module, "LatticeGeometryError", py_lattice_geometry_error_type())) return false;
  if (!add_to_module(module, "LATTICE_MAX_ENUM_RANK", bind::new_uint(kLatticeMaxEnumRank))) return false;
  // Publishes the same constant that minimal_vectors, theta_series and closest_vector substitute
  // for a missing budget, so Python code can scale its own budget from the real default.
  if (!add_to_module(module, "LATTICE_DEFAULT_ENUM_NODE_BUDGET", bind::new_uint(kLatticeDefaultEnumNodeBudget)))
    return false;
  return add_to_module(module, "LATTICE_MAX_THETA_NORM", bind::new_uint(kLatticeMaxThetaNorm));
}

}  // namespace talvoro::py
