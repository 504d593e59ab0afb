/*
 * Exposes the conjugacy classes and ordinary character tables of permutation groups to Python as
 * three extension classes whose instances hold the native C++ value. Constructors and the heavier
 * methods convert their arguments under the interpreter lock, compute with the lock released, and
 * build Python objects only once it is held again. Native calls that can fail return std::expected
 * values; character_ok turns a failure into a pending Python error, and the caller then returns an
 * empty PyRef. The class objects come from shared type cells through accessor functions, which the
 * wrappers use to create new instances. register_character publishes the classes, the error type
 * and the numeric limits in the module.
 */
#include "group/character_py.hpp"

#include <string>

#include <fmt/format.h>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "group/character_table.hpp"
#include "group/conjugacy_classes.hpp"
#include "group/group_py.hpp"
#include "module.hpp"
#include "nfield/number_field_py.hpp"

namespace talvoro::py {

namespace {

using bind::Args;
using bind::Borrowed;
using bind::PyRef;

// One cell for each class object. The accessors at the end of the namespace pair each cell with
// its spec, so code that needs a class should call its accessor rather than read the cell first.
bind::TypeCell g_conjugacy_class_class;
bind::TypeCell g_conjugacy_classes_class;
bind::TypeCell g_character_table_class;

// Declared early to break a cycle: the wrappers below need the class objects, the specs need the
// slot and method tables, and those tables need functions that call the wrappers.
PyRef conjugacy_class_class();
PyRef conjugacy_classes_class();
PyRef character_table_class();

// These three accessors return references into the Python object itself, so a reference lasts only
// as long as self does. The template type must match the class whose slots and methods call the
// accessor.
const ConjugacyClass& cclass_of(Borrowed self) { return bind::instance_value<ConjugacyClass>(self.get()); }
const ConjugacyClasses& cclasses_of(Borrowed self) { return bind::instance_value<ConjugacyClasses>(self.get()); }
const CharacterTable& ctable_of(Borrowed self) { return bind::instance_value<CharacterTable>(self.get()); }

// A CharacterError as CharacterError (wrapped errors keep their code, text and remediation), a
// budget stop as BudgetExceededError.
PyRef character_pyerr(const CharacterError& err) {
  // The budget test has to come first, because the line below would report a budget stop as an
  // ordinary CharacterError.
  if (const BudgetError* b = err.budget()) return group_budget_pyerr(*b);
  return domain_error_to_pyerr(py_character_error_type(), err);
}

// Gate between a native result and the code that uses it. True means r holds a value and may be
// dereferenced; false means the Python error has been raised, so the caller must return its empty
// result at once and make no further Python calls. It touches the interpreter, so it must run
// after without_gil has returned, not inside the lambda.
template <class T>
bool character_ok(const std::expected<T, CharacterError>& r) {
  if (r) return true;
  bind::raise_instance(character_pyerr(r.error()));
  return false;
}

// Copies the class into the new object, so the object stays valid after the ConjugacyClasses or
// CharacterTable it was read from is gone.
PyRef wrap_conjugacy_class(const ConjugacyClass& c) {
  PyRef cls = conjugacy_class_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), ConjugacyClass(c));
}

// Takes its argument by value and moves it into the instance: a caller passing an lvalue pays for
// one copy and keeps its own value.
PyRef wrap_conjugacy_classes(ConjugacyClasses c) {
  PyRef cls = conjugacy_classes_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(c));
}

// A list of n new objects item(0), …, item(n − 1); empty with the error pending when one fails.
template <class F>
PyRef character_list(std::size_t n, F&& item) {
  // PyList_New leaves the n slots null. An early return below may drop the list half filled, since
  // list deallocation skips null slots, but the list must not reach other code before the loop
  // ends.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return {};
  for (std::size_t i = 0; i < n; ++i) {
    PyRef v = item(i);
    if (!v) return {};
    // PyList_SET_ITEM steals the reference, hence release(). It does not drop an old entry, which
    // is right only because each slot is written once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// Builds fresh wrappers on each call, so two calls give distinct Python objects for the same
// class. Used by both classes() and iteration.
PyRef character_class_list(const ConjugacyClasses& cc) {
  return character_list(cc.count(), [&](std::size_t i) { return wrap_conjugacy_class(cc.classes()[i]); });
}

// Each value is cloned explicitly, so the list owns its elements and the table's row stays as it
// was.
PyRef character_value_list(const std::vector<NumberFieldElement>& values) {
  return character_list(values.size(), [&](std::size_t i) { return wrap_number_field_element(values[i].clone()); });
}

// The argument `group`: a PermutationGroup instance.
const PermutationGroup* character_group_argument(Borrowed obj) {
  // A null result tells the callers to return at once. The returned pointer refers to the value
  // held by the Python argument, so it must not be kept beyond the call.
  const PermutationGroup* g = permutation_group_from_py(obj);
  if (g == nullptr) bind::prefix_argument_error("group");
  return g;
}

// ---------------------------------------------------------------- ConjugacyClass

PyRef cc1_get_representative(Borrowed self) { return wrap_permutation(cclass_of(self).representative); }
PyRef cc1_get_size(Borrowed self) { return bind::new_uint(cclass_of(self).size); }
PyRef cc1_get_order(Borrowed self) { return bind::new_uint(cclass_of(self).element_order); }
// The centraliser order goes through the Integer conversion, unlike the size and element order,
// which are plain unsigned words. For the symmetric group on three points, the class of the three
// transpositions has centraliser order 6 / 3 = 2.
PyRef cc1_get_centraliser(Borrowed self) { return integer_to_py_int(cclass_of(self).centraliser_order); }

// The null setters make the attributes read-only from Python, and the all-null entry ends the
// table.
PyGetSetDef kConjugacyClassGetSet[] = {
    {"representative", &bind::getter_slot<cc1_get_representative>, nullptr,
     "The least member of the class (by image list).", nullptr},
    {"size", &bind::getter_slot<cc1_get_size>, nullptr, "The number of members.", nullptr},
    {"element_order", &bind::getter_slot<cc1_get_order>, nullptr, "The order of every member.", nullptr},
    {"centraliser_order", &bind::getter_slot<cc1_get_centraliser>, nullptr,
     "The order of the centraliser of a member, |G| / size.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRef cc1_repr(Borrowed self) {
  const ConjugacyClass& c = cclass_of(self);
  return bind::new_str(fmt::format("ConjugacyClass(representative={}, size={}, element_order={})",
                                   c.representative.display(), c.size, c.element_order));
}

// Instances are made by wrap_conjugacy_class, so tp_new is the slot that stands for a missing
// constructor. The dealloc slot must name the same C++ type as basicsize in the spec, because it
// destroys the value stored in that memory.
const PyType_Slot kConjugacyClassSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ConjugacyClass>)},
    {Py_tp_getset, kConjugacyClassGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<cc1_repr>)},
};

// basicsize covers the Python header and the embedded ConjugacyClass together. The value lives
// inside the object, not behind a separate pointer.
const bind::ClassSpec kConjugacyClassSpec{
    .name = "talvoro.ConjugacyClass",
    .doc = "One conjugacy class: its least member, size, element order and centraliser order.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ConjugacyClass>)),
    .slots = kConjugacyClassSlots,
};

// ---------------------------------------------------------------- ConjugacyClasses

constexpr bind::Signature kClassesNewSig{
    .name = "ConjugacyClasses",
    .doc = "ConjugacyClasses(group, cap=None)\n--\n\n"
           "The conjugacy classes of a permutation group, found by conjugating every element: at most cap elements "
           "(CHARACTER_DEFAULT_CLASS_CAP by default, CHARACTER_MAX_CLASS_CAP at most). Classes are ordered by "
           "element order, size and least member, so class 0 is the identity class."};

// Creates the instance from the type passed in rather than from the cell's class, so the type the
// caller invoked decides what is allocated.
PyRef conjugacy_classes_new(PyTypeObject* type, const Args<kClassesNewSig>& args) {
  const PermutationGroup* g = character_group_argument(args.given<"group">());
  if (g == nullptr) return {};
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  // An empty optional picks the default, while an explicit 0 counts as a given value and is passed
  // on as 0.
  const std::uint64_t c = cap.value_or(kCharacterDefaultClassCap);
  // The lambda may use only native data, since other Python threads can run meanwhile. g stays
  // valid because the caller's arguments keep the group object alive for the whole call.
  auto r = bind::without_gil([&] { return ConjugacyClasses::of_with_cap(*g, c); });
  if (!character_ok(r)) return {};
  return bind::new_instance(type, std::move(*r));
}

constexpr bind::Signature kClassesClassesSig{
    .name = "classes", .doc = "classes($self)\n--\n\nEvery class, in class order.", .owner = "ConjugacyClasses"};
PyRef classes_classes(Borrowed self, const Args<kClassesClassesSig>&) {
  return character_class_list(cclasses_of(self));
}

constexpr bind::Signature kClassesSizesSig{
    .name = "sizes", .doc = "sizes($self)\n--\n\nThe class sizes, in class order.", .owner = "ConjugacyClasses"};
PyRef classes_sizes(Borrowed self, const Args<kClassesSizesSig>&) { return group_uint_list(cclasses_of(self).sizes()); }

constexpr bind::Signature kClassesOrdersSig{
    .name = "element_orders",
    .doc = "element_orders($self)\n--\n\nThe element order of each class, in class order.",
    .owner = "ConjugacyClasses"};
PyRef classes_element_orders(Borrowed self, const Args<kClassesOrdersSig>&) {
  return group_uint_list(cclasses_of(self).element_orders());
}

constexpr bind::Signature kClassesClassOfSig{
    .name = "class_of",
    .doc = "class_of($self, element)\n--\n\nThe index of the class holding element.",
    .owner = "ConjugacyClasses"};
PyRef classes_class_of(Borrowed self, const Args<kClassesClassOfSig>& args) {
  // The conversion yields a pointer, with null for an argument that is not usable as a
  // permutation. That case is handled apart from the failure of class_of below, which arrives as a
  // CharacterError.
  const Permutation* p = permutation_from_py(args.given<"element">());
  if (p == nullptr) {
    bind::prefix_argument_error("element");
    return {};
  }
  auto r = cclasses_of(self).class_of(*p);
  if (!character_ok(r)) return {};
  return bind::new_uint(*r);
}

constexpr bind::Signature kClassesInverseSig{
    .name = "inverse_class",
    .doc = "inverse_class($self, index)\n--\n\nThe index of the class of the inverses of class index.",
    .owner = "ConjugacyClasses"};
PyRef classes_inverse_class(Borrowed self, const Args<kClassesInverseSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"index">(i)) return {};
  // The index is only converted here; whether it names a class is left to the native method, whose
  // error comes back through character_ok. The other methods taking an index work the same way.
  auto r = cclasses_of(self).inverse_class(i);
  if (!character_ok(r)) return {};
  return bind::new_uint(*r);
}

constexpr bind::Signature kClassesElementsSig{
    .name = "class_elements",
    .doc = "class_elements($self, index)\n--\n\nThe members of class index, sorted by image list.",
    .owner = "ConjugacyClasses"};
PyRef classes_class_elements(Borrowed self, const Args<kClassesElementsSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"index">(i)) return {};
  auto r = cclasses_of(self).class_elements(i);
  if (!character_ok(r)) return {};
  // The lambda refers to r, which is fine because character_list calls it before returning and
  // does not keep it.
  return character_list(r->size(), [&](std::size_t k) { return wrap_permutation((*r)[k]); });
}

constexpr bind::Signature kClassesCoeffSig{
    .name = "multiplication_coefficient",
    .doc = "multiplication_coefficient($self, i, j, k)\n--\n\n"
           "a_ijk: the number of pairs (x, y) in class i times class j with x*y the representative of class k.",
    .owner = "ConjugacyClasses"};
PyRef classes_coefficient(Borrowed self, const Args<kClassesCoeffSig>& args) {
  std::uint64_t i = 0, j = 0, k = 0;
  // The tests stop at the first argument that fails to convert, so no later conversion runs while
  // that error is pending.
  if (!args.get<"i">(i) || !args.get<"j">(j) || !args.get<"k">(k)) return {};
  const ConjugacyClasses& cc = cclasses_of(self);
  // On three points, the symmetric group has class 0 the identity, class 1 the three
  // transpositions and class 2 the two 3-cycles. Then a_112 is 3: for a fixed 3-cycle z, each
  // transposition x leaves exactly one y with x*y = z, and that y is a transposition.
  auto r = bind::without_gil([&] { return cc.multiplication_coefficient(i, j, k); });
  if (!character_ok(r)) return {};
  return bind::new_uint(*r);
}

constexpr bind::Signature kClassesMatrixSig{
    .name = "multiplication_matrix",
    .doc = "multiplication_matrix($self, k)\n--\n\nThe class multiplication matrix M_k, M_k[i][j] = a_kij.",
    .owner = "ConjugacyClasses"};
PyRef classes_matrix(Borrowed self, const Args<kClassesMatrixSig>& args) {
  std::uint64_t k = 0;
  if (!args.get<"k">(k)) return {};
  const ConjugacyClasses& cc = cclasses_of(self);
  // The argument k is the first index of a_kij, not the last, so row i, column j holds
  // multiplication_coefficient(k, i, j). In the three-point example, k = 1 gives the rows [0, 1,
  // 0], [3, 0, 3] and [0, 2, 0].
  auto r = bind::without_gil([&] { return cc.multiplication_matrix(k); });
  if (!character_ok(r)) return {};
  return character_list(r->size(), [&](std::size_t i) { return group_uint_list((*r)[i]); });
}

// Each entry ties a signature to its handler at compile time. The handler's Args type must name
// the same signature, because argument lookup by name depends on it.
bind::Function g_conjugacy_classes_methods[] = {
    bind::make_function<kClassesClassesSig, classes_classes>(),
    bind::make_function<kClassesSizesSig, classes_sizes>(),
    bind::make_function<kClassesOrdersSig, classes_element_orders>(),
    bind::make_function<kClassesClassOfSig, classes_class_of>(),
    bind::make_function<kClassesInverseSig, classes_inverse_class>(),
    bind::make_function<kClassesElementsSig, classes_class_elements>(),
    bind::make_function<kClassesCoeffSig, classes_coefficient>(),
    bind::make_function<kClassesMatrixSig, classes_matrix>(),
};

PyRef classes_get_degree(Borrowed self) { return bind::new_uint(cclasses_of(self).degree()); }
PyRef classes_get_exponent(Borrowed self) { return bind::new_uint(cclasses_of(self).exponent()); }
PyRef classes_get_order(Borrowed self) { return integer_to_py_int(cclasses_of(self).group_order()); }

PyGetSetDef kConjugacyClassesGetSet[] = {
    {"degree", &bind::getter_slot<classes_get_degree>, nullptr, "The degree of the group.", nullptr},
    {"exponent", &bind::getter_slot<classes_get_exponent>, nullptr, "exp G, the lcm of the element orders.",
     nullptr},
    {"group_order", &bind::getter_slot<classes_get_order>, nullptr, "The exact order of the group.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The full symmetric group on three points prints as ConjugacyClasses(degree=3, order=6,
// classes=3).
PyRef classes_repr(Borrowed self) {
  const ConjugacyClasses& cc = cclasses_of(self);
  return bind::new_str(fmt::format("ConjugacyClasses(degree={}, order={}, classes={})", cc.degree(),
                                   cc.group_order().to_decimal(), cc.count()));
}

// The slot is noexcept, so an exception leaving it would end the process; the body therefore runs
// inside guarded. The same holds for the other slots written directly against PyObject pointers.
// Python also uses the length for truth tests.
Py_ssize_t classes_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(cclasses_of(Borrowed(self)).count()); });
}

PyObject* classes_item(PyObject* self, Py_ssize_t index) noexcept {
  return bind::guarded([&]() -> PyRef {
    const ConjugacyClasses& cc = cclasses_of(Borrowed(self));
    const auto n = static_cast<Py_ssize_t>(cc.count());
    // The interpreter has already added the length to a negative index.
    if (index < 0 || index >= n) return bind::raise_error(PyExc_IndexError, "ConjugacyClasses index out of range");
    // The range test above keeps the cast from wrapping a negative index and keeps the subscript
    // within the vector. Each access makes a new wrapper, so code should not compare the results
    // by identity.
    return wrap_conjugacy_class(cc.classes()[static_cast<std::size_t>(index)]);
  });
}

PyObject* classes_iter(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyRef list = character_class_list(cclasses_of(Borrowed(self)));
    if (!list) return {};
    // The iterator holds its own reference to the list, so it outlives the local handle. It walks
    // a snapshot with all wrappers built in advance, and needs nothing more from self.
    return PyRef::steal(PyObject_GetIter(list.get()));
  });
}

// With both sequence slots present, the interpreter adds the length to a negative index before it
// calls classes_item, so cc[-1] on three classes arrives as 2.
const PyType_Slot kConjugacyClassesSlots[] = {
    {Py_tp_new, bind::make_constructor<kClassesNewSig, conjugacy_classes_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ConjugacyClasses>)},
    {Py_tp_getset, kConjugacyClassesGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<classes_repr>)},
    {Py_tp_iter, reinterpret_cast<void*>(&classes_iter)},
    {Py_sq_length, reinterpret_cast<void*>(&classes_len)},
    {Py_sq_item, reinterpret_cast<void*>(&classes_item)},
};

const bind::ClassSpec kConjugacyClassesSpec{
    .name = "talvoro.ConjugacyClasses",
    .doc = kClassesNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<ConjugacyClasses>)),
    .methods = g_conjugacy_classes_methods,
    .slots = kConjugacyClassesSlots,
};

// ---------------------------------------------------------------- CharacterTable

constexpr bind::Signature kTableNewSig{
    .name = "CharacterTable",
    .doc = "CharacterTable(group, cap=None)\n--\n\n"
           "The ordinary character table of a permutation group of order at most cap "
           "(CHARACTER_DEFAULT_TABLE_CAP by default), by Dixon-Schneider, with exact values in Q(zeta_e), "
           "e = exp G. Row 0 is the trivial character and the others ascend by degree; every table has passed "
           "its row and column orthogonality checks."};

PyRef character_table_new(PyTypeObject* type, const Args<kTableNewSig>& args) {
  const PermutationGroup* g = character_group_argument(args.given<"group">());
  if (g == nullptr) return {};
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  const std::uint64_t c = cap.value_or(kCharacterDefaultTableCap);
  // Takes the same path as the ConjugacyClasses constructor, but with the table's own default cap.
  // The table computes its classes itself; from_classes is the route for a caller who already has
  // them.
  auto r = bind::without_gil([&] { return CharacterTable::create(*g, c); });
  if (!character_ok(r)) return {};
  return bind::new_instance(type, std::move(*r));
}

constexpr bind::Signature kTableFromClassesSig{
    .name = "from_classes",
    .doc = "from_classes(classes)\n--\n\nThe table of already computed conjugacy classes (copied, not changed).",
    .owner = "CharacterTable"};
PyRef table_from_classes(Borrowed, const Args<kTableFromClassesSig>& args) {
  ConjugacyClasses* cc = nullptr;
  // Makes sure the class exists before its cell is used for the instance check on the next line.
  if (!conjugacy_classes_class()) return {};
  if (!bind::extract_instance(args.given<"classes">(), g_conjugacy_classes_class, "ConjugacyClasses", cc)) {
    bind::prefix_argument_error("classes");
    return {};
  }
  // The copy is made while the lock is still held, and the computation then consumes the copy. The
  // caller's object is left unchanged, and the lambda does not depend on it once the lock is
  // released.
  ConjugacyClasses copy = *cc;
  auto r = bind::without_gil([&] { return CharacterTable::from_classes(std::move(copy)); });
  if (!character_ok(r)) return {};
  // A static method receives no type, so the result is an instance of CharacterTable itself,
  // whereas the constructor uses the type it was called on.
  PyRef cls = character_table_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(*r));
}

constexpr bind::Signature kTableClassesSig{
    .name = "classes",
    .doc = "classes($self)\n--\n\nA copy of the conjugacy classes indexing the columns.",
    .owner = "CharacterTable"};
PyRef table_classes(Borrowed self, const Args<kTableClassesSig>&) {
  return wrap_conjugacy_classes(ctable_of(self).classes());
}

constexpr bind::Signature kTableFieldSig{
    .name = "field", .doc = "field($self)\n--\n\nThe value field Q(zeta_e).", .owner = "CharacterTable"};
PyRef table_field(Borrowed self, const Args<kTableFieldSig>&) { return wrap_number_field(ctable_of(self).field()); }

constexpr bind::Signature kTableDegreesSig{
    .name = "degrees", .doc = "degrees($self)\n--\n\nThe degrees chi_i(1), in row order.", .owner = "CharacterTable"};
PyRef table_degrees(Borrowed self, const Args<kTableDegreesSig>&) { return group_uint_list(ctable_of(self).degrees()); }

constexpr bind::Signature kTableCharacterSig{
    .name = "character",
    .doc = "character($self, i)\n--\n\nRow i: chi_i on every class, in class order.",
    .owner = "CharacterTable"};
PyRef table_character(Borrowed self, const Args<kTableCharacterSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"i">(i)) return {};
  auto r = ctable_of(self).character(i);
  if (!character_ok(r)) return {};
  // Two dereferences: the first unwraps the expected, the second follows the pointer inside it to
  // the table's row. character_value_list then clones the entries, so nothing in Python points
  // into the table.
  return character_value_list(**r);
}

constexpr bind::Signature kTableValueSig{
    .name = "value",
    .doc = "value($self, i, c)\n--\n\nchi_i at the representative of class c.",
    .owner = "CharacterTable"};
PyRef table_value(Borrowed self, const Args<kTableValueSig>& args) {
  std::uint64_t i = 0, c = 0;
  if (!args.get<"i">(i) || !args.get<"c">(c)) return {};
  auto r = ctable_of(self).value(i, c);
  if (!character_ok(r)) return {};
  return wrap_number_field_element((*r)->clone());
}

constexpr bind::Signature kTableTableSig{
    .name = "table", .doc = "table($self)\n--\n\nEvery row, in row order.", .owner = "CharacterTable"};
PyRef table_table(Borrowed self, const Args<kTableTableSig>&) {
  const CharacterTable& t = ctable_of(self);
  // A row that fails gives an empty PyRef, which the outer character_list treats as a failed item,
  // so the rows already built are released and the error stays pending.
  return character_list(t.count(), [&](std::size_t i) { return character_value_list(t.rows()[i]); });
}

constexpr bind::Signature kTableInnerSig{
    .name = "inner_product",
    .doc = "inner_product($self, i, j)\n--\n\n<chi_i, chi_j> = (1/|G|) sum_c |K_c| chi_i(g_c) chi_j(g_c^-1), exact, as "
           "a Fraction.",
    .owner = "CharacterTable"};
PyRef table_inner_product(Borrowed self, const Args<kTableInnerSig>& args) {
  std::uint64_t i = 0, j = 0;
  if (!args.get<"i">(i) || !args.get<"j">(j)) return {};
  const CharacterTable& t = ctable_of(self);
  // On three points the degree-2 character has values 2, 0, -1 on classes of sizes 1, 3, 2. Its
  // product with itself is (1*4 + 3*0 + 2*1) / 6 = 1, and with the trivial character it is (2 + 0
  // - 2) / 6 = 0.
  auto r = bind::without_gil([&] { return t.inner_product(i, j); });
  if (!character_ok(r)) return {};
  return rational_to_py_fraction(*r);
}

constexpr bind::Signature kTableVerifySig{
    .name = "verify",
    .doc = "verify($self)\n--\n\nRe-runs the certificate (character count, degrees, row and column orthogonality).",
    .owner = "CharacterTable"};
PyRef table_verify(Borrowed self, const Args<kTableVerifySig>&) {
  const CharacterTable& t = ctable_of(self);
  // Success carries no data, so Python receives None; a failed check appears as an exception, not
  // as a False result.
  auto r = bind::without_gil([&] { return t.verify(); });
  if (!character_ok(r)) return {};
  return PyRef::none();
}

// from_classes is the one static entry: it is called on the class and ignores its self argument.
bind::Function g_character_table_methods[] = {
    bind::make_function<kTableFromClassesSig, table_from_classes>(METH_STATIC),
    bind::make_function<kTableClassesSig, table_classes>(),
    bind::make_function<kTableFieldSig, table_field>(),
    bind::make_function<kTableDegreesSig, table_degrees>(),
    bind::make_function<kTableCharacterSig, table_character>(),
    bind::make_function<kTableValueSig, table_value>(),
    bind::make_function<kTableTableSig, table_table>(),
    bind::make_function<kTableInnerSig, table_inner_product>(),
    bind::make_function<kTableVerifySig, table_verify>(),
};

PyRef table_get_exponent(Borrowed self) { return bind::new_uint(ctable_of(self).exponent()); }
PyRef table_get_prime(Borrowed self) { return bind::new_uint(ctable_of(self).working_prime()); }

PyGetSetDef kCharacterTableGetSet[] = {
    {"exponent", &bind::getter_slot<table_get_exponent>, nullptr, "e = exp G; the values lie in Q(zeta_e).", nullptr},
    {"working_prime", &bind::getter_slot<table_get_prime>, nullptr, "The prime p the computation ran over.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The symmetric group on three points prints as CharacterTable(order=6, classes=3, degrees=[1, 1,
// 2]). The character values are left to str(), which renders the table.
PyRef table_repr(Borrowed self) {
  const CharacterTable& t = ctable_of(self);
  return bind::new_str(fmt::format("CharacterTable(order={}, classes={}, degrees=[{}])",
                                   t.classes().group_order().to_decimal(), t.classes().count(),
                                   fmt::join(t.degrees(), ", ")));
}

PyRef table_str(Borrowed self) { return bind::new_str(ctable_of(self).render()); }

Py_ssize_t table_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(ctable_of(Borrowed(self)).count()); });
}

// Only the length slot is filled, with no item or iterator slot, so rows are reached through
// character(i) or table() rather than by subscript.
const PyType_Slot kCharacterTableSlots[] = {
    {Py_tp_new, bind::make_constructor<kTableNewSig, character_table_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CharacterTable>)},
    {Py_tp_getset, kCharacterTableGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<table_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<table_str>)},
    {Py_sq_length, reinterpret_cast<void*>(&table_len)},
};

const bind::ClassSpec kCharacterTableSpec{
    .name = "talvoro.CharacterTable",
    .doc = kTableNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<CharacterTable>)),
    .methods = g_character_table_methods,
    .slots = kCharacterTableSlots,
};

// Defined last because each accessor needs its complete spec. The class is requested from the cell
// on each call, and an empty result means it could not be obtained, which is why callers test it.
PyRef conjugacy_class_class() { return g_conjugacy_class_class.get(kConjugacyClassSpec); }
PyRef conjugacy_classes_class() { return g_conjugacy_classes_class.get(kConjugacyClassesSpec); }
PyRef character_table_class() { return g_character_table_class.get(kCharacterTableSpec); }

}  // namespace

// Returns false at the first failure and does not remove names already added, so the caller must
// treat false as a failed module setup.
bool register_character(Borrowed module) {
  for (auto [name, get] : {std::pair{"ConjugacyClass", &conjugacy_class_class},
                           std::pair{"ConjugacyClasses", &conjugacy_classes_class},
                           std::pair{"CharacterTable", &character_table_class}}) {
    PyRef cls = get();
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  if (!add_to_module(module, "CharacterError", py_character_error_type())) return false;
  // The braced list needs one common pair type, so a further constant must have the same integer
  // type as these four or be cast to it.
  for (auto [name, value] : {std::pair{"CHARACTER_DEFAULT_CLASS_CAP", kCharacterDefaultClassCap},
                             std::pair{"CHARACTER_MAX_CLASS_CAP", kCharacterMaxClassCap},
                             std::pair{"CHARACTER_DEFAULT_TABLE_CAP", kCharacterDefaultTableCap},
                             std::pair{"CHARACTER_MAX_EXPONENT_FIELD_DEGREE", kCharacterMaxExponentFieldDegree}}) {
    PyRef v = bind::new_uint(value);
    if (!v || !add_to_module(module, name, std::move(v))) return false;
  }
  return true;
}

}  // namespace talvoro::py
