/*
 * Exposes coordinate charts, quaternions and the 3-vector operations (products, norm, differential
 * operators) to Python on top of the core routines. A call unpacks its arguments into owned items,
 * settles on one ExprPool, converts the items to ids in that pool, runs the core routine and wraps
 * the resulting ids as Python objects tied to the same pool. Charts and quaternions each store
 * their ids beside a strong reference to that pool, because an id means nothing without it.
 * Throughout, an empty PyRef, a false or a null from an argument helper tells the caller to return
 * at once with the Python exception already set.
 */
#include "vector_classes.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "matrix/quaternion.hpp"
#include "matrix/vector.hpp"
#include "matrix_class.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

// The signature object itself is the template argument, so each signature has its own argument
// type and a handler can't be handed the arguments of another one.
template <const bind::Signature& S>
using Args = bind::Args<S>;


// Both converters only build the exception object. The caller still has to set it with
// bind::raise_instance, which also supplies the empty result to return.
PyRef vector_error_to_pyerr(const VectorError& e) { return core_error_to_pyerr(py_vector_error_type().borrow(), e); }
PyRef quaternion_error_to_pyerr(const QuaternionError& e) {
  return core_error_to_pyerr(py_quaternion_error_type().borrow(), e);
}

// The pool of an Expr or a DerivedResult, or null.
PyObject* pool_of_item(Borrowed o) {
  // The result is a borrowed pointer into the item, so callers keep the item alive for as long as
  // they use the pool. Null sets no exception: a plain number simply has no pool, and the search
  // moves on to the next item.
  if (is_expr(o)) return expr_view(o).pool;
  if (is_derived_result(o)) return derived_record(o).pool.get();
  return nullptr;
}

// The items of a sequence argument (a str is refused).
bool sequence_items(Borrowed seq, const char* param, std::vector<PyRef>& out) {
  // A negative length means the argument was refused with an exception set. The prefix then adds
  // the parameter name to that message, so the user sees which argument was wrong.
  const Py_ssize_t n = bind::sequence_length_for_list(seq);
  if (n < 0) {
    bind::prefix_argument_error(param);
    return false;
  }
  // The length is read once, before any item is fetched. Fetching can run Python code, so a
  // sequence that shrinks meanwhile ends in the error from PySequence_GetItem, and one that grows
  // has its extra items ignored.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef it = PyRef::steal(PySequence_GetItem(seq.get(), i));
    if (!it) return false;
    // Items are kept as owned references because a sequence may create them on the fly. Without
    // this, an item and the pool pointer borrowed from it could die before conversion. Items are
    // appended, so callers pass an empty vector.
    out.push_back(std::move(it));
  }
  return true;
}

// Turns exactly three items into ids of the given pool. The name goes into the count message as it
// stands: two items under "dot(a, b)" give "dot(a, b) takes exactly 3 components, got 2".
bool extract_vec3(std::string_view name, const std::vector<PyRef>& items, Borrowed pool, Vec3& out) {
  if (items.size() != 3) {
    bind::raise_type_error(fmt::format("{} takes exactly 3 components, got {}", name, items.size()));
    return false;
  }
  // Conversion stops at the first item that fails, which leaves the earlier slots of out already
  // written. Callers must not use out after a false result.
  for (std::size_t i = 0; i < 3; ++i)
    if (!expr_like_in_pool(pool, items[i].borrow(), out[i])) return false;
  return true;
}

// Wraps three ids as a new tuple of Expr objects, the form in which vector results are handed to
// Python.
PyRef vec_tuple(const Vec3& v, Borrowed pool) {
  PyRef t = PyRef::steal(PyTuple_New(3));
  if (!t) return {};
  for (std::size_t i = 0; i < 3; ++i) {
    PyRef e = wrap_expr(pool, v[i]);
    if (!e) return {};
    // PyTuple_SET_ITEM steals the reference, so e gives it up with release(); keeping it would
    // drop the reference twice. If a later component fails, the half-filled tuple is dropped, and
    // its deallocation skips the slots that are still null.
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return t;
}

// ================================================================ Coordinates

struct CoordinatesObject {
  // The chart holds ids for its symbols and scale factors, and the reference beside it keeps alive
  // the pool they belong to. The two must be set together and never from different pools.
  Coordinates chart;
  PyRef pool;
};

// Holds the Python class once coordinates_class() has asked for it. Until then type() can be null,
// which coordinates_state has to allow for.
bind::TypeCell g_coordinates;

// Null means "not a Coordinates" and sets no exception, so the caller decides what to raise.
// Instances of Python subclasses pass the check too. The pointer is borrowed from obj.
CoordinatesObject* coordinates_state(Borrowed obj) {
  PyTypeObject* type = g_coordinates.type();
  if (type == nullptr || !PyObject_TypeCheck(obj.get(), type)) return nullptr;
  return &bind::instance_value<CoordinatesObject>(obj.get());
}

// Takes over the chart and adds its own reference to the pool, so the caller's borrowed pool need
// not outlive the call. The object is made from the base class, even when a static constructor is
// called through a subclass.
PyRef new_coordinates(Coordinates c, Borrowed pool) {
  PyRef cls = coordinates_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), CoordinatesObject{std::move(c), pool.ref()});
}

// Shared tail of the three built-in charts, with the core factory passed in as a function pointer.
// The names must be in the same order as a, b and c, because they label the arguments in the pool
// check.
template <const bind::Signature& S>
PyRef chart_from_symbols(const Args<S>& args, const char* check_name, ExprView a, ExprView b, ExprView c,
                         std::expected<Coordinates, VectorError> (*make)(ExprId, ExprId, ExprId, const ExprPool&),
                         std::array<const char*, 3> names) {
  // This has to come before make: all three ids are read against the pool of a, and an id from
  // another pool would stand for an unrelated expression there.
  if (!check_same_pool(check_name, {PoolArg(names[0], a), PoolArg(names[1], b), PoolArg(names[2], c)})) return {};
  auto r = make(a.id, b.id, c.id, a.core());
  if (!r) return bind::raise_instance(vector_error_to_pyerr(r.error()));
  return new_coordinates(std::move(*r), a.pool_object());
}

// In the doc text, the call line followed by "--" and a blank line is the form CPython splits off
// as the text signature. Help tools then show it apart from the prose.
constexpr bind::Signature kCartesianSig{.name = "cartesian", .doc = "cartesian(x, y, z)\n--\n\nCartesian coordinates (x, y, z): scale factors (1, 1, 1).", .owner = "Coordinates"};
// The symbols are read as ExprViews, which carry their own pool. No pool has to be searched for
// here, only compared in chart_from_symbols.
PyRef coords_cartesian(Borrowed, const Args<kCartesianSig>& args) {
  ExprView x, y, z;
  if (!args.get<"x">(x) || !args.get<"y">(y) || !args.get<"z">(z)) return {};
  return chart_from_symbols(args, "Coordinates.cartesian", x, y, z, &Coordinates::cartesian, {"x", "y", "z"});
}

constexpr bind::Signature kCylindricalSig{.name = "cylindrical", .doc = "cylindrical(rho, phi, z)\n--\n\nCylindrical coordinates (ρ, φ, z), x = ρ cos φ, y = ρ sin φ: scale factors (1, ρ, 1).", .owner = "Coordinates"};
// The second and third symbols are phi and z, in that order. The order fixes which scale factor
// each one gets, so at ρ = 2 the factors are (1, 2, 1).
PyRef coords_cylindrical(Borrowed, const Args<kCylindricalSig>& args) {
  ExprView a, b, c;
  if (!args.get<"rho">(a) || !args.get<"phi">(b) || !args.get<"z">(c)) return {};
  return chart_from_symbols(args, "Coordinates.cylindrical", a, b, c, &Coordinates::cylindrical, {"rho", "phi", "z"});
}

constexpr bind::Signature kSphericalSig{.name = "spherical", .doc = "spherical(r, theta, phi)\n--\n\nSpherical coordinates (r, θ, φ) in the physics convention (θ polar from +z, φ azimuth): scale factors (1, r, r·sin θ).", .owner = "Coordinates"};
// Swapping theta and phi would give a different chart, since only the third scale factor contains
// sin θ. At r = 2 and θ = π/2 the factors are (1, 2, 2).
PyRef coords_spherical(Borrowed, const Args<kSphericalSig>& args) {
  ExprView a, b, c;
  if (!args.get<"r">(a) || !args.get<"theta">(b) || !args.get<"phi">(c)) return {};
  return chart_from_symbols(args, "Coordinates.spherical", a, b, c, &Coordinates::spherical, {"r", "theta", "phi"});
}

constexpr bind::Signature kFromEmbeddingSig{
    .name = "from_embedding",
    .doc = "from_embedding(coordinates, embedding, label=None)\n--\n\n"
           "Derives a chart from its Cartesian embedding (x(u), y(u), z(u)), verifying orthogonality before "
           "returning it: hᵢ = |∂r/∂uᵢ|, and a pair is accepted only when ∂r/∂uᵢ · ∂r/∂uⱼ is proven to vanish; an "
           "undecided inner product raises E-VEC-004 rather than being assumed away, since every formula of the vector "
           "functions is false on a skew chart.",
    .owner = "Coordinates"};
// Components may be plain numbers as long as one item among the six brings a pool. The items in cs
// and es stay owned until return, which keeps the borrowed pool pointer valid until
// new_coordinates takes its own reference.
PyRef coords_from_embedding(Borrowed, const Args<kFromEmbeddingSig>& args) {
  std::vector<PyRef> cs, es;
  // The raw objects are taken with given rather than converted by get, because their items can
  // only become ids once the pool is known.
  if (!sequence_items(args.given<"coordinates">(), "coordinates", cs) ||
      !sequence_items(args.given<"embedding">(), "embedding", es))
    return {};
  std::optional<std::string> label;
  if (!args.get<"label">(label)) return {};
  // Counts are checked before the pool search, so a wrong length is reported as such and not as a
  // missing pool. These messages also name the keyword, which the general one in extract_vec3
  // would not.
  if (cs.size() != 3)
    return bind::raise_type_error(fmt::format("Coordinates.from_embedding(coordinates=...) takes exactly 3 components, got {}", cs.size()));
  if (es.size() != 3)
    return bind::raise_type_error(fmt::format("Coordinates.from_embedding(embedding=...) takes exactly 3 components, got {}", es.size()));
  // The first pool found wins, with coordinates searched before the embedding. The null test
  // inside the loops keeps later items from replacing it; they are converted against the chosen
  // pool afterwards.
  PyObject* pool = nullptr;
  for (const PyRef& it : cs)
    if (pool == nullptr) pool = pool_of_item(it.borrow());
  for (const PyRef& it : es)
    if (pool == nullptr) pool = pool_of_item(it.borrow());
  if (pool == nullptr)
    return bind::raise_type_error(
        "Coordinates.from_embedding could not determine an ExprPool: at least one coordinate or embedding component "
        "must be an Expr");
  Vec3 u{}, x{};
  if (!extract_vec3("coordinates", cs, Borrowed(pool), u) || !extract_vec3("embedding", es, Borrowed(pool), x)) return {};
  // A missing label becomes "custom", which then shows up in label and repr. A chart whose
  // orthogonality isn't proven comes back as an error here, so no Coordinates object is made for
  // it.
  auto r = Coordinates::from_embedding(u, x, label.value_or("custom"), core_pool(Borrowed(pool)));
  if (!r) return bind::raise_instance(vector_error_to_pyerr(r.error()));
  return new_coordinates(std::move(*r), Borrowed(pool));
}

constexpr bind::Signature kVarsSig{.name = "vars", .doc = "vars($self)\n--\n\nThe three coordinate symbols, in constructor order.", .owner = "Coordinates"};
// Builds a fresh tuple on each call from the stored ids, so nothing Python does with the result
// can alter the chart.
PyRef coords_vars(Borrowed self, const Args<kVarsSig>&) {
  const CoordinatesObject& c = bind::instance_value<CoordinatesObject>(self.get());
  return vec_tuple(c.chart.vars, c.pool.borrow());
}

constexpr bind::Signature kScaleSig{.name = "scale_factors", .doc = "scale_factors($self)\n--\n\nThe three scale factors (h₁, h₂, h₃).", .owner = "Coordinates"};
PyRef coords_scale_factors(Borrowed self, const Args<kScaleSig>&) {
  const CoordinatesObject& c = bind::instance_value<CoordinatesObject>(self.get());
  return vec_tuple(c.chart.scale_factors, c.pool.borrow());
}

// CPython calls this slot directly from C and it is noexcept, so an escaping C++ exception would
// end the process. The body therefore runs inside bind::guarded, as do the other slot functions
// here.
PyObject* coords_label(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_str(bind::instance_value<CoordinatesObject>(self).chart.label); });
}

// Shows the label and symbols but not the scale factors. A chart labelled custom over u, v and w
// prints as "Coordinates(custom, (u, v, w))".
PyObject* coords_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const CoordinatesObject& c = bind::instance_value<CoordinatesObject>(self);
    const ExprPool& pool = core_pool(c.pool.borrow());
    return bind::new_str(fmt::format("Coordinates({}, ({}, {}, {}))", c.chart.label, fmt_expr(pool, c.chart.vars[0]),
                              fmt_expr(pool, c.chart.vars[1]), fmt_expr(pool, c.chart.vars[2])));
  });
}

// The null setter makes label read-only from Python. The row of nulls ends the table, since
// CPython walks it until it meets a null name.
PyGetSetDef kCoordsGetSet[] = {
    {"label", &coords_label, nullptr, "The chart's name, for diagnostics.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The four chart builders are static, so they receive neither an instance nor the class. The last
// two read the state of self and must stay ordinary methods.
bind::Function g_coords_methods[] = {
    bind::make_function<kCartesianSig, coords_cartesian>(METH_STATIC),
    bind::make_function<kCylindricalSig, coords_cylindrical>(METH_STATIC),
    bind::make_function<kSphericalSig, coords_spherical>(METH_STATIC),
    bind::make_function<kFromEmbeddingSig, coords_from_embedding>(METH_STATIC),
    bind::make_function<kVarsSig, coords_vars>(),
    bind::make_function<kScaleSig, coords_scale_factors>(),
};

// The type given to instance_dealloc must match the one in basicsize and in each instance_value
// call. Otherwise the stored chart and its pool reference would be destroyed as the wrong type.
const PyType_Slot kCoordsSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CoordinatesObject>)},
    {Py_tp_getset, kCoordsGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&coords_repr)},
};

const bind::ClassSpec kCoordsSpec{
    .name = "talvoro.experimental.Coordinates",
    .doc = "An orthogonal coordinate system: three coordinate symbols and their scale factors. Build one with "
           "`cartesian`, `cylindrical`, `spherical` or `from_embedding`. There is no constructor taking scale "
           "factors directly: the three built-in charts carry textbook values, and anything else must come from an "
           "embedding whose orthogonality has been proven (E-VEC-004 when it cannot be). Vector fields are given in "
           "physical components, the local orthonormal frame, which is what an engineer means by the ρ component.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<CoordinatesObject>)),
    .methods = g_coords_methods,
    .slots = kCoordsSlots,
};

// ================================================================ vector functions

const CoordinatesObject* coords_arg(Borrowed obj, const char* param) {
  // Adds to coordinates_state the exception its callers need, with the parameter name in front.
  // The returned pointer lies inside the argument object, so it lasts only while the call holds
  // its arguments.
  CoordinatesObject* c = coordinates_state(obj);
  if (c == nullptr) {
    bind::raise_conversion_error(obj, "Coordinates");
    bind::prefix_argument_error(param);
  }
  return c;
}

// The pool of the first Expr or DerivedResult among the items of a, then b.
PyObject* vectors_pool(const std::vector<PyRef>& a, const std::vector<PyRef>& b) {
  // Null means that both lists hold only poolless items, as in dot([1, 2, 3], [4, 5, 6]). The
  // callers answer that with no_pool.
  for (const PyRef& it : a)
    if (PyObject* p = pool_of_item(it.borrow())) return p;
  for (const PyRef& it : b)
    if (PyObject* p = pool_of_item(it.borrow())) return p;
  return nullptr;
}

// Returns the empty result of raising, so a caller can raise and leave in one statement.
PyRef no_pool(std::string_view name) {
  return bind::raise_type_error(fmt::format("{} could not determine an ExprPool: at least one component must be an Expr", name));
}

// Turns a core result into its Python form: an error is raised, a Vec3 becomes a tuple and a
// single id becomes one Expr. The choice is made at compile time because wrap_expr takes one id
// and would not compile for a Vec3. The error test must come first, since reading the value of a
// failed std::expected is undefined.
template <class R>
PyRef vec_result(const std::expected<R, VectorError>& r, Borrowed pool) {
  if (!r) return bind::raise_instance(vector_error_to_pyerr(r.error()));
  if constexpr (std::is_same_v<R, Vec3>) return vec_tuple(*r, pool);
  else return wrap_expr(pool, *r);
}

constexpr bind::Signature kDotSig{.name = "dot", .doc = "dot(a, b)\n--\n\n`experimental.dot(a, b)` — Σ aᵢbᵢ in an orthonormal frame."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> ex.dot([x, pool.integer(1), pool.integer(0)], [pool.integer(2), x, pool.integer(5)])\n"
    "(x * 3)"};
// For [x, 1, 0] and [2, x, 5] the sum is 2x + x + 0, which simplifies to 3x. The core product
// returns a bare id and no error, so the result is wrapped directly without vec_result.
PyRef py_dot(Borrowed, const Args<kDotSig>& args) {
  std::vector<PyRef> a, b;
  if (!sequence_items(args.given<"a">(), "a", a) || !sequence_items(args.given<"b">(), "b", b)) return {};
  PyObject* pool = vectors_pool(a, b);
  if (pool == nullptr) return no_pool("dot(a, b)");
  // Both vectors are converted against the one pool found above, so a plain number in either list
  // becomes an expression of that pool.
  Vec3 x{}, y{};
  if (!extract_vec3("dot(a, b)", a, Borrowed(pool), x) || !extract_vec3("dot(a, b)", b, Borrowed(pool), y)) return {};
  return wrap_expr(Borrowed(pool), vec3_dot(x, y, core_pool(Borrowed(pool))));
}

constexpr bind::Signature kCrossSig{.name = "cross", .doc = "cross(a, b)\n--\n\n`experimental.cross(a, b)` — a × b in a right-handed orthonormal frame, so that ê₁ × ê₂ = ê₃."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> one, zero = pool.integer(1), pool.integer(0)\n"
    ">>> ex.cross([one, zero, zero], [zero, one, zero])\n"
    "(0, 0, 1)"};
// Argument order matters, since swapping a and b flips the sign. For (1, 0, 0) and (0, 1, 0) the
// third component is 1·1 − 0·0 = 1 and the other two vanish.
PyRef py_cross(Borrowed, const Args<kCrossSig>& args) {
  std::vector<PyRef> a, b;
  if (!sequence_items(args.given<"a">(), "a", a) || !sequence_items(args.given<"b">(), "b", b)) return {};
  PyObject* pool = vectors_pool(a, b);
  if (pool == nullptr) return no_pool("cross(a, b)");
  Vec3 x{}, y{};
  if (!extract_vec3("cross(a, b)", a, Borrowed(pool), x) || !extract_vec3("cross(a, b)", b, Borrowed(pool), y)) return {};
  return vec_tuple(vec3_cross(x, y, core_pool(Borrowed(pool))), Borrowed(pool));
}

constexpr bind::Signature kNormSig{.name = "norm", .doc = "norm(a)\n--\n\n`experimental.norm(a)` — √(a·a), the Euclidean length of a real 3-vector."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> ex.norm([pool.integer(3), pool.integer(4), pool.integer(0)])\n"
    "5"};
PyRef py_norm(Borrowed, const Args<kNormSig>& args) {
  std::vector<PyRef> a;
  if (!sequence_items(args.given<"a">(), "a", a)) return {};
  // With a single vector, the second list of the pool search is simply empty. For [3, 4, 0] the
  // result is √(9 + 16 + 0) = 5, provided the numbers come from a pool.
  PyObject* pool = vectors_pool(a, {});
  if (pool == nullptr) return no_pool("norm(a)");
  Vec3 x{};
  if (!extract_vec3("norm(a)", a, Borrowed(pool), x)) return {};
  return wrap_expr(Borrowed(pool), vec3_norm(x, core_pool(Borrowed(pool))));
}

// One body for the operators on a scalar field; the core function is a template argument and R
// decides whether a tuple or a single Expr comes back. The pool is the chart's own, so f may be a
// plain number and needs no Expr in it.
template <class R, std::expected<R, VectorError> (*Op)(ExprId, const Coordinates&, const ExprPool&), const bind::Signature& S>
PyRef scalar_field_op(const Args<S>& args) {
  const CoordinatesObject* c = coords_arg(args.template given<"coords">(), "coords");
  if (c == nullptr) return {};
  ExprId f = 0;
  if (!expr_like_in_pool(c->pool.borrow(), args.template given<"f">(), f)) return {};
  return vec_result(Op(f, c->chart, core_pool(c->pool.borrow())), c->pool.borrow());
}

// Counterpart of scalar_field_op for a field with three components, which are read in the order of
// the chart's symbols. The name serves only the message for a wrong component count.
template <class R, std::expected<R, VectorError> (*Op)(const Vec3&, const Coordinates&, const ExprPool&), const bind::Signature& S>
PyRef vector_field_op(const Args<S>& args, std::string_view name) {
  std::vector<PyRef> items;
  // The field is unpacked before the chart is checked, so when both arguments are bad the error
  // about the field is the one reported.
  if (!sequence_items(args.template given<"field">(), "field", items)) return {};
  const CoordinatesObject* c = coords_arg(args.template given<"coords">(), "coords");
  if (c == nullptr) return {};
  Vec3 F{};
  if (!extract_vec3(name, items, c->pool.borrow(), F)) return {};
  return vec_result(Op(F, c->chart, core_pool(c->pool.borrow())), c->pool.borrow());
}

constexpr bind::Signature kGradientSig{.name = "gradient", .doc = "gradient(f, coords)\n--\n\n`experimental.gradient(f, coords)` — ∇f in physical components."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> c = ex.Coordinates.cartesian(*(pool.symbol(n) for n in \"xyz\"))\n"
    ">>> ex.gradient(x ** 2, c)\n"
    "((x * 2), 0, 0)"};
// R is Vec3 here, so vec_result returns a tuple. For x² in a Cartesian chart it holds 2x, 0 and 0.
PyRef py_gradient(Borrowed, const Args<kGradientSig>& args) { return scalar_field_op<Vec3, &gradient, kGradientSig>(args); }

constexpr bind::Signature kLaplacianSig{.name = "laplacian", .doc = "laplacian(f, coords)\n--\n\n`experimental.laplacian(f, coords)` — the scalar Laplacian ∇²f."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> X, Y, Z = (pool.symbol(n) for n in \"xyz\")\n"
    ">>> ex.laplacian(X ** 2 + Y ** 2, ex.Coordinates.cartesian(X, Y, Z))\n"
    "4"};
// R is ExprId, so the result is one Expr. For X² + Y² in a Cartesian chart it is 2 + 2 + 0 = 4.
PyRef py_laplacian(Borrowed, const Args<kLaplacianSig>& args) { return scalar_field_op<ExprId, &laplacian, kLaplacianSig>(args); }

constexpr bind::Signature kDivergenceSig{.name = "divergence", .doc = "divergence(field, coords)\n--\n\n`experimental.divergence(field, coords)` — ∇·F."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> X, Y, Z = (pool.symbol(n) for n in \"xyz\")\n"
    ">>> ex.divergence([X, Y, Z], ex.Coordinates.cartesian(X, Y, Z))\n"
    "3"};
// Three components go in and one expression comes out: for (X, Y, Z) in a Cartesian chart the sum
// is 1 + 1 + 1 = 3.
PyRef py_divergence(Borrowed, const Args<kDivergenceSig>& args) {
  return vector_field_op<ExprId, &divergence, kDivergenceSig>(args, "divergence(field=...)");
}

constexpr bind::Signature kCurlSig{.name = "curl", .doc = "curl(field, coords)\n--\n\n`experimental.curl(field, coords)` — ∇×F in a right-handed frame."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> import talvoro.experimental as ex\n"
    ">>> X, Y, Z = (pool.symbol(n) for n in \"xyz\")\n"
    ">>> ex.curl([-Y, X, pool.integer(0)], ex.Coordinates.cartesian(X, Y, Z))\n"
    "(0, 0, 2)"};
// For (−Y, X, 0) in a Cartesian chart the third component is ∂X/∂X − ∂(−Y)/∂Y = 1 + 1 = 2, and the
// first two are zero.
PyRef py_curl(Borrowed, const Args<kCurlSig>& args) { return vector_field_op<Vec3, &curl, kCurlSig>(args, "curl(field=...)"); }

constexpr bind::Signature kVectorLaplacianSig{
    .name = "vector_laplacian",
    .doc = "vector_laplacian(field, coords)\n--\n\n`experimental.vector_laplacian(field, coords)` — ∇²F, defined as "
           "∇(∇·F) − ∇×(∇×F).\n\nIn Cartesian coordinates that equals the componentwise scalar Laplacian and is "
           "computed that way; in every other chart it does not, and applying `laplacian` to each physical component "
           "there is a silent error, and this function exists so that nobody has to."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> import talvoro.experimental as ex\n"
           ">>> X, Y, Z = (pool.symbol(n) for n in \"xyz\")\n"
           ">>> zero, c = pool.integer(0), ex.Coordinates.cartesian(X, Y, Z)\n"
           ">>> ex.vector_laplacian([X ** 2, zero, zero], c)\n"
           "(2, 0, 0)"};
// The difference from the componentwise Laplacian comes from unit vectors that turn from point to
// point. The cylindrical field (1, 0, 0) has constant components, whose scalar Laplacians are 0,
// yet the ρ component of its vector Laplacian is −1/ρ².
PyRef py_vector_laplacian(Borrowed, const Args<kVectorLaplacianSig>& args) {
  return vector_field_op<Vec3, &vector_laplacian, kVectorLaplacianSig>(args, "vector_laplacian(field=...)");
}

// ================================================================ Quaternion

struct QuaternionObject {
  // Four component ids, kept with the pool that gives them meaning. Methods build new objects
  // rather than change this one, so a quaternion stays as it was made.
  Quaternion q;
  PyRef pool;
};

bind::TypeCell g_quaternion;

// Like coordinates_state, it returns null without setting an exception. The operators depend on
// that, because NotImplemented must be returned with no error pending.
QuaternionObject* quaternion_state(Borrowed obj) {
  PyTypeObject* type = g_quaternion.type();
  if (type == nullptr || !PyObject_TypeCheck(obj.get(), type)) return nullptr;
  return &bind::instance_value<QuaternionObject>(obj.get());
}

// Does no type check, so it is only for self in methods and unary slots, where CPython has already
// checked the type. Other objects have to go through quaternion_state.
QuaternionObject& qstate(Borrowed self) { return bind::instance_value<QuaternionObject>(self.get()); }
const ExprPool& qpool(const QuaternionObject& q) { return core_pool(q.pool.borrow()); }

// Makes a plain Quaternion, so an operation on an instance of a Python subclass doesn't return the
// subclass. Only the constructor respects the requested type.
PyRef new_quaternion(const Quaternion& q, Borrowed pool) {
  PyRef cls = quaternion_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), QuaternionObject{q, pool.ref()});
}

// Same scheme as vec_result, with three outcomes. The last branch takes whatever is neither a
// Quaternion nor a Vec3 to be a matrix, so a further result type needs its own branch ahead of it.
template <class T>
PyRef quat_result(const std::expected<T, QuaternionError>& r, Borrowed pool) {
  if (!r) return bind::raise_instance(quaternion_error_to_pyerr(r.error()));
  if constexpr (std::is_same_v<T, Quaternion>) return new_quaternion(*r, pool);
  else if constexpr (std::is_same_v<T, Vec3>) return vec_tuple(*r, pool);
  else return new_matrix(*r, pool);
}

constexpr bind::Signature kQuatNewSig{
    .name = "Quaternion",
    .doc = "Quaternion(w, x, y, z, pool=None)\n--\n\n"
           "A Hamilton quaternion w + xi + yj + zk with symbolic components. i² = j² = k² = ijk = −1, so ij = k and "
           "ji = −k and `*` does not commute. `rotate` is the active rotation v ↦ q v q⁻¹ in a right-handed frame; "
           "the product q1·q2 applies q2 first, and the rotation matrix of q1·q2 equals the matrix product of the "
           "rotation matrices of q1 and q2, in that order."};
// An explicit pool= takes precedence over the pools of the components; otherwise the first of w,
// x, y, z that has one supplies it. Quaternion(1, 0, 0, 0) alone therefore raises a TypeError,
// while adding pool=p makes it work.
PyRef quat_new(PyTypeObject* type, const Args<kQuatNewSig>& args) {
  PyObject* pool = nullptr;
  if (args.has<"pool">()) {
    Borrowed p = args.given<"pool">();
    if (!is_expr_pool(p)) {
      bind::raise_conversion_error(p, "ExprPool");
      Args<kQuatNewSig>::prefix_error<"pool">();
      return {};
    }
    pool = p.get();
  } else {
    for (Borrowed c : {args.given<"w">(), args.given<"x">(), args.given<"y">(), args.given<"z">()})
      if (pool == nullptr) pool = pool_of_item(c);
  }
  if (pool == nullptr)
    return bind::raise_type_error(
        "Quaternion could not determine an ExprPool: pass at least one Expr component, or the pool= keyword");
  Quaternion q;
  // The chain stops at the first component that fails and returns, so q is only used once all four
  // fields have been written.
  if (!expr_like_in_pool(Borrowed(pool), args.given<"w">(), q.w) || !expr_like_in_pool(Borrowed(pool), args.given<"x">(), q.x) ||
      !expr_like_in_pool(Borrowed(pool), args.given<"y">(), q.y) || !expr_like_in_pool(Borrowed(pool), args.given<"z">(), q.z))
    return {};
  // The instance is made from the type CPython passed in, which lets Python subclasses be
  // constructed. The pool pointer is borrowed from the arguments, so the object takes a reference
  // of its own.
  return bind::new_instance(type, QuaternionObject{q, PyRef::from_borrowed(pool)});
}

constexpr bind::Signature kIdentitySig{.name = "identity", .doc = "identity(pool)\n--\n\nThe multiplicative identity ``1``.", .owner = "Quaternion"};
// The pool is a required argument because the components are the constants 1, 0, 0, 0, and there
// is no Expr to take one from.
PyRef quat_identity(Borrowed, const Args<kIdentitySig>& args) {
  Borrowed p = args.given<"pool">();
  if (!is_expr_pool(p)) {
    bind::raise_conversion_error(p, "ExprPool");
    Args<kIdentitySig>::prefix_error<"pool">();
    return {};
  }
  return new_quaternion(quaternion_identity(core_pool(p)), p);
}

constexpr bind::Signature kFromAxisAngleSig{
    .name = "from_axis_angle",
    .doc = "from_axis_angle(axis, angle)\n--\n\n``q = cos(θ/2) + sin(θ/2)·û`` for a rotation of ``angle`` about\n``axis``, right-handed.",
    .owner = "Quaternion"};
// The axis is searched for a pool first and then the angle, so the axis [0, 0, 1] works with a
// symbolic angle. A turn by π about that axis gives w = cos(π/2) = 0 and z = sin(π/2) = 1, thus
// (0, 0, 0, 1).
PyRef quat_from_axis_angle(Borrowed, const Args<kFromAxisAngleSig>& args) {
  std::vector<PyRef> axis;
  if (!sequence_items(args.given<"axis">(), "axis", axis)) return {};
  PyObject* pool = nullptr;
  for (const PyRef& it : axis)
    if (pool == nullptr) pool = pool_of_item(it.borrow());
  if (pool == nullptr) pool = pool_of_item(args.given<"angle">());
  if (pool == nullptr)
    return bind::raise_type_error(
        "Quaternion.from_axis_angle could not determine an ExprPool: the axis or the angle must contain an Expr");
  Vec3 u{};
  if (!extract_vec3("Quaternion.from_axis_angle(axis)", axis, Borrowed(pool), u)) return {};
  ExprId angle = 0;
  if (!expr_like_in_pool(Borrowed(pool), args.given<"angle">(), angle)) return {};
  return quat_result(quaternion_from_axis_angle(u, angle, core_pool(Borrowed(pool))), Borrowed(pool));
}

constexpr bind::Signature kFromRotSig{.name = "from_rotation_matrix", .doc = "from_rotation_matrix(m)\n--\n\nThe quaternion of a numeric 3×3 rotation matrix, with 53-bit `Float` components.", .owner = "Quaternion"};
PyRef quat_from_rotation_matrix(Borrowed, const Args<kFromRotSig>& args) {
  // matrix_state reports a wrong type only by null, so the conversion error is raised here. The
  // quaternion is built in the matrix's own pool.
  MatrixObject* m = matrix_state(args.given<"m">());
  if (m == nullptr) {
    bind::raise_conversion_error(args.given<"m">(), "Matrix");
    Args<kFromRotSig>::prefix_error<"m">();
    return {};
  }
  return quat_result(quaternion_from_rotation_matrix(m->m, core_pool(m->pool.borrow())), m->pool.borrow());
}

// The field to read is a template argument, so one getter body serves w, x, y and z, and the
// getset table needs no closure data.
template <ExprId Quaternion::*Field>
PyObject* quat_component(PyObject* self, void*) noexcept {
  return bind::guarded([&] {
    const QuaternionObject& q = bind::instance_value<QuaternionObject>(self);
    return wrap_expr(q.pool.borrow(), q.q.*Field);
  });
}

PyGetSetDef kQuatGetSet[] = {
    {"w", &quat_component<&Quaternion::w>, nullptr, "The real part ``w``.", nullptr},
    {"x", &quat_component<&Quaternion::x>, nullptr, "The ``i`` component.", nullptr},
    {"y", &quat_component<&Quaternion::y>, nullptr, "The ``j`` component.", nullptr},
    {"z", &quat_component<&Quaternion::z>, nullptr, "The ``k`` component.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kComponentsSig{.name = "components", .doc = "components($self)\n--\n\nTuple (w, x, y, z) of `Expr`, scalar first.", .owner = "Quaternion"};
PyRef quat_components(Borrowed self, const Args<kComponentsSig>&) {
  const QuaternionObject& q = qstate(self);
  PyRef t = PyRef::steal(PyTuple_New(4));
  if (!t) return {};
  // Fixes the order with the scalar first, as in the constructor. Some libraries put it last, so
  // code that exchanges components with them has to reorder.
  const std::array<ExprId, 4> c{q.q.w, q.q.x, q.q.y, q.q.z};
  for (std::size_t i = 0; i < 4; ++i) {
    PyRef e = wrap_expr(q.pool.borrow(), c[i]);
    if (!e) return {};
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return t;
}

constexpr bind::Signature kVectorPartSig{.name = "vector_part", .doc = "vector_part($self)\n--\n\nTuple (x, y, z) of `Expr`.", .owner = "Quaternion"};
PyRef quat_vector_part(Borrowed self, const Args<kVectorPartSig>&) {
  const QuaternionObject& q = qstate(self);
  return vec_tuple({q.q.x, q.q.y, q.q.z}, q.pool.borrow());
}

constexpr bind::Signature kConjugateSig{.name = "conjugate", .doc = "conjugate($self)\n--\n\n``q̄ = w − xi − yj − zk``", .owner = "Quaternion"};
// Conjugation only flips three signs and has no error result, so the value goes straight to
// new_quaternion. The inverse and normalize methods can fail and go through quat_result instead.
PyRef quat_conjugate(Borrowed self, const Args<kConjugateSig>&) {
  const QuaternionObject& q = qstate(self);
  return new_quaternion(quaternion_conjugate(q.q, qpool(q)), q.pool.borrow());
}

constexpr bind::Signature kNormSqSig{.name = "norm_squared", .doc = "norm_squared($self)\n--\n\n|q|² = w² + x² + y² + z², simplified.", .owner = "Quaternion"};
// For components 1, 2, 3, 4 this gives 1 + 4 + 9 + 16 = 30, and norm gives √30.
PyRef quat_norm_squared(Borrowed self, const Args<kNormSqSig>&) {
  const QuaternionObject& q = qstate(self);
  return wrap_expr(q.pool.borrow(), quaternion_norm_squared(q.q, qpool(q)));
}

constexpr bind::Signature kQNormSig{.name = "norm", .doc = "norm($self)\n--\n\n|q| = sqrt(|q|²), simplified.", .owner = "Quaternion"};
PyRef quat_norm(Borrowed self, const Args<kQNormSig>&) {
  const QuaternionObject& q = qstate(self);
  return wrap_expr(q.pool.borrow(), quaternion_norm(q.q, qpool(q)));
}

constexpr bind::Signature kInverseSig{.name = "inverse", .doc = "inverse($self)\n--\n\n``q⁻¹ = q̄/|q|²``", .owner = "Quaternion"};
// For (0, 2, 0, 0) the conjugate is −2i and |q|² is 4, so the inverse is −i/2. A quaternion the
// core can't invert comes back as an error and is raised.
PyRef quat_inverse(Borrowed self, const Args<kInverseSig>&) {
  const QuaternionObject& q = qstate(self);
  return quat_result(quaternion_inverse(q.q, qpool(q)), q.pool.borrow());
}

constexpr bind::Signature kNormalizeSig{.name = "normalize", .doc = "normalize($self)\n--\n\n``q/|q|``", .owner = "Quaternion"};
// For (3, 0, 4, 0) the norm is √(9 + 16) = 5, which gives (3/5, 0, 4/5, 0).
PyRef quat_normalize(Borrowed self, const Args<kNormalizeSig>&) {
  const QuaternionObject& q = qstate(self);
  return quat_result(quaternion_normalize(q.q, qpool(q)), q.pool.borrow());
}

constexpr bind::Signature kRotateSig{
    .name = "rotate",
    .doc = "rotate($self, v)\n--\n\nThe active rotation v ↦ q v q⁻¹ of a 3-vector; `q` need not be a unit quaternion, "
           "the operator being invariant under `q ↦ λq`.",
    .owner = "Quaternion"};
// The vector is converted in the quaternion's own pool, so its components may be plain numbers.
// With q = k and v = (1, 0, 0), k·i·k⁻¹ = −i, so the result is (−1, 0, 0), a half turn about z.
// Scaling q by λ changes nothing, because λ cancels against the 1/λ in q⁻¹.
PyRef quat_rotate(Borrowed self, const Args<kRotateSig>& args) {
  const QuaternionObject& q = qstate(self);
  std::vector<PyRef> items;
  if (!sequence_items(args.given<"v">(), "v", items)) return {};
  Vec3 v{};
  if (!extract_vec3("Quaternion.rotate(v)", items, q.pool.borrow(), v)) return {};
  return quat_result(quaternion_rotate(q.q, v, qpool(q)), q.pool.borrow());
}

constexpr bind::Signature kToRotSig{.name = "to_rotation_matrix", .doc = "to_rotation_matrix($self)\n--\n\nThe 3×3 :class:`~talvoro.Matrix` ``R`` with ``R @ v == q.rotate(v)``", .owner = "Quaternion"};
PyRef quat_to_rotation_matrix(Borrowed self, const Args<kToRotSig>&) {
  const QuaternionObject& q = qstate(self);
  return quat_result(quaternion_to_rotation_matrix(q.q, qpool(q)), q.pool.borrow());
}

constexpr bind::Signature kToAxisAngleSig{.name = "to_axis_angle", .doc = "to_axis_angle($self)\n--\n\n``(axis, angle)`` with ``angle = 2·atan2(|v|, w)`` and ``axis = v/|v|``", .owner = "Quaternion"};
PyRef quat_to_axis_angle(Borrowed self, const Args<kToAxisAngleSig>&) {
  const QuaternionObject& q = qstate(self);
  // The core returns a pair of different kinds, which quat_result has no branch for, so the error
  // and the two values are handled here. For q = k, |v| = 1 and w = 0, so the angle is 2·atan2(1,
  // 0) = π and the axis is (0, 0, 1).
  auto r = quaternion_to_axis_angle(q.q, qpool(q));
  if (!r) return bind::raise_instance(quaternion_error_to_pyerr(r.error()));
  PyRef axis = vec_tuple(r->first, q.pool.borrow());
  PyRef angle = wrap_expr(q.pool.borrow(), r->second);
  if (!axis || !angle) return {};
  // PyTuple_Pack takes references of its own, so axis and angle are passed without release() and
  // still drop theirs on return. That is the opposite of PyTuple_SET_ITEM.
  return PyRef::steal(PyTuple_Pack(2, axis.get(), angle.get()));
}

constexpr bind::Signature kQSimplifySig{.name = "simplify", .doc = "simplify($self)\n--\n\nSimplify all four components.", .owner = "Quaternion"};
// Returns a new quaternion and leaves self as it is, so the caller has to keep the result.
PyRef quat_simplify(Borrowed self, const Args<kQSimplifySig>&) {
  const QuaternionObject& q = qstate(self);
  return new_quaternion(quaternion_simplify(q.q, qpool(q)), q.pool.borrow());
}

// One body for three operators: 0 adds, 1 subtracts and anything else multiplies. The operands
// keep their order, which matters for the product: i·j = k but j·i = −k.
template <int Op>
PyObject* quat_binary(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    QuaternionObject* x = quaternion_state(Borrowed(a));
    QuaternionObject* y = quaternion_state(Borrowed(b));
    // CPython may call this slot with the quaternion on either side, so both operands are checked.
    // NotImplemented lets the other operand's type try, and Python raises a TypeError if that
    // fails too. A plain number isn't accepted as a scale factor by this code.
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    // Pools are compared by object identity. The core takes only one pool, so ids of y from
    // another pool would be misread as expressions of x's.
    if (x->pool.get() != y->pool.get()) return bind::raise_instance(pool_error(kMixedPoolsMessage));
    const ExprPool& pool = qpool(*x);
    Quaternion r = Op == 0 ? quaternion_add(x->q, y->q, pool)
                           : (Op == 1 ? quaternion_sub(x->q, y->q, pool) : quaternion_mul(x->q, y->q, pool));
    return new_quaternion(r, x->pool.borrow());
  });
}

PyObject* quat_neg(PyObject* a) noexcept {
  return bind::guarded([&]() -> PyRef {
    const QuaternionObject& q = qstate(Borrowed(a));
    // There is no separate negation in use here: the quaternion is scaled by −1, which must first
    // exist as an expression in the same pool.
    return new_quaternion(quaternion_scale(q.q, qpool(q).intern_integer(-1), qpool(q)), q.pool.borrow());
  });
}

// Components appear in constructor order without the pool, so the identity prints as
// "Quaternion(1, 0, 0, 0)".
PyObject* quat_repr(PyObject* a) noexcept {
  return bind::guarded([&]() -> PyRef {
    const QuaternionObject& q = qstate(Borrowed(a));
    const ExprPool& pool = qpool(q);
    return bind::new_str(fmt::format("Quaternion({}, {}, {}, {})", fmt_expr(pool, q.q.w), fmt_expr(pool, q.q.x),
                              fmt_expr(pool, q.q.y), fmt_expr(pool, q.q.z)));
  });
}

// Handles == and != only. Ordering operators get NotImplemented, which Python turns into a
// TypeError, as quaternions have no order.
PyObject* quat_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (op == Py_EQ) {
      QuaternionObject* x = quaternion_state(Borrowed(a));
      QuaternionObject* y = quaternion_state(Borrowed(b));
      if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
      // Quaternions from different pools compare unequal and raise nothing, unlike arithmetic on
      // them. The pool test comes first because equal ids in two pools don't mean equal
      // expressions.
      return bind::new_bool(x->pool.get() == y->pool.get() && x->q == y->q);
    }
    if (op == Py_NE) {
      // Asks Python for == and inverts the answer, so an __eq__ overridden in a subclass also
      // governs !=. Against a non-quaternion that knows no such comparison, == falls back to
      // identity and gives False, so != gives True.
      PyRef eq = PyRef::steal(PyObject_RichCompare(a, b, Py_EQ));
      if (!eq) return {};
      // The == result can be any object, and its truth test can raise. That case is −1, which has
      // to be passed on as an error and not read as true.
      const int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return {};
      return bind::new_bool(truth == 0);
    }
    return PyRef::steal(bind::not_implemented());
  });
}

// Identity and the two from_ builders are static because they create a quaternion without having
// one. The remaining entries read self through qstate.
bind::Function g_quat_methods[] = {
    bind::make_function<kIdentitySig, quat_identity>(METH_STATIC),
    bind::make_function<kFromAxisAngleSig, quat_from_axis_angle>(METH_STATIC),
    bind::make_function<kFromRotSig, quat_from_rotation_matrix>(METH_STATIC),
    bind::make_function<kComponentsSig, quat_components>(),
    bind::make_function<kVectorPartSig, quat_vector_part>(),
    bind::make_function<kConjugateSig, quat_conjugate>(),
    bind::make_function<kNormSqSig, quat_norm_squared>(),
    bind::make_function<kQNormSig, quat_norm>(),
    bind::make_function<kInverseSig, quat_inverse>(),
    bind::make_function<kNormalizeSig, quat_normalize>(),
    bind::make_function<kRotateSig, quat_rotate>(),
    bind::make_function<kToRotSig, quat_to_rotation_matrix>(),
    bind::make_function<kToAxisAngleSig, quat_to_axis_angle>(),
    bind::make_function<kQSimplifySig, quat_simplify>(),
};

// The number given to quat_binary must match its slot: 0 for add, 1 for subtract, 2 for multiply.
// The hash slot is filled explicitly so that hash() raises a TypeError, which means quaternions
// can't be dict keys or set members.
const PyType_Slot kQuatSlots[] = {
    {Py_tp_new, bind::make_constructor<kQuatNewSig, quat_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<QuaternionObject>)},
    {Py_tp_getset, kQuatGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&quat_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&quat_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_add, reinterpret_cast<void*>(&quat_binary<0>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&quat_binary<1>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&quat_binary<2>)},
    {Py_nb_negative, reinterpret_cast<void*>(&quat_neg)},
};

// The class reuses the constructor's doc text, so the signature shown for the class and the one of
// its constructor can't drift apart.
const bind::ClassSpec kQuatSpec{
    .name = "talvoro.experimental.Quaternion",
    .doc = kQuatNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<QuaternionObject>)),
    .methods = g_quat_methods,
    .slots = kQuatSlots,
};

}  // namespace

// These two are the way to get the classes, and new_coordinates and new_quaternion call them too.
// An instance made there therefore implies that the cell holds its type, which the checks in
// coordinates_state and quaternion_state need.
PyRef coordinates_class() { return g_coordinates.get(kCoordsSpec); }
PyRef quaternion_class() { return g_quaternion.get(kQuatSpec); }

// The handlers above sit in an unnamed namespace, so these objects are what other code links
// against to reach them. Each must pair a signature with the handler written for it, since the
// handler's parameter type depends on that signature.
bind::Function py_gradient_def = bind::make_function<kGradientSig, py_gradient>();
bind::Function py_divergence_def = bind::make_function<kDivergenceSig, py_divergence>();
bind::Function py_curl_def = bind::make_function<kCurlSig, py_curl>();
bind::Function py_laplacian_def = bind::make_function<kLaplacianSig, py_laplacian>();
bind::Function py_vector_laplacian_def = bind::make_function<kVectorLaplacianSig, py_vector_laplacian>();
bind::Function py_dot_def = bind::make_function<kDotSig, py_dot>();
bind::Function py_cross_def = bind::make_function<kCrossSig, py_cross>();
bind::Function py_norm_def = bind::make_function<kNormSig, py_norm>();

}  // namespace talvoro::py
