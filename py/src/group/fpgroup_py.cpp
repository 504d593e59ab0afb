/*
 * Exposes five value types of the finitely presented group library to Python: a Python object
 * holds one C++ value, and its methods read that value through a typed accessor, call the library
 * and wrap the answer in a new Python object. Library failures arrive as std::expected errors and
 * become exceptions through fp_group_pyerr, while a failed Python call shows up as an empty PyRef
 * that is passed straight up. The class objects live in shared cells, so wrapping, operand checks
 * and registration agree on one type per class. Long computations follow a fixed order: convert
 * the arguments, run the library with the interpreter lock released, then wrap the result with the
 * lock held again. Word and FpGroup have constructors; the other three types are produced by
 * methods.
 */
#include "group/fpgroup_py.hpp"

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
#include "group/fp_group.hpp"
#include "group/group_py.hpp"
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Two uses are made of a cell: get(spec) yields a reference to the class for wrapping and
// registration, while type() takes no spec and may yield null, which the operand checks have to
// allow for.
bind::TypeCell g_word_class;
bind::TypeCell g_fp_group_class;
bind::TypeCell g_coset_table_class;
bind::TypeCell g_subgroup_presentation_class;
bind::TypeCell g_abelian_invariants_class;

// Declared ahead to break a circle: the wrappers need these getters, the getters need the class
// specs, and the specs refer to methods that call the wrappers.
PyRef word_class();
PyRef fp_group_class();
PyRef coset_table_class();
PyRef subgroup_presentation_class();
PyRef abelian_invariants_class();

// The accessors are given no chance to report a wrong type, so self has to be an instance of the
// matching class. Slots that may receive foreign operands therefore test with is_word and its
// siblings first. The reference points to the value held by the Python object and must not outlive
// it.
const Word& word_of(Borrowed self) { return bind::instance_value<Word>(self.get()); }
const FpGroup& fpg_of(Borrowed self) { return bind::instance_value<FpGroup>(self.get()); }
const CosetTable& table_of(Borrowed self) { return bind::instance_value<CosetTable>(self.get()); }
const SubgroupPresentation& pres_of(Borrowed self) { return bind::instance_value<SubgroupPresentation>(self.get()); }
const AbelianInvariants& ab_of(Borrowed self) { return bind::instance_value<AbelianInvariants>(self.get()); }

// Takes the class getter instead of the class, so a failure to obtain the class is handled here
// once for all wrappers. The reference in c keeps the class alive until the new instance exists.
template <class T>
PyRef wrap_in(PyRef (*cls)(), T value) {
  PyRef c = cls();
  if (!c) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(c.get()), std::move(value));
}

// These share the shape PyRef(T), by value, so that their addresses can be passed to fp_result.
// The parameter type must equal the success type of the library call: an index is a std::uint64_t
// and takes wrap_u64, a group order is a BigInt and takes wrap_bigint.
PyRef wrap_word(Word w) { return wrap_in(&word_class, std::move(w)); }
PyRef wrap_fp_group(FpGroup g) { return wrap_in(&fp_group_class, std::move(g)); }
PyRef wrap_coset_table(CosetTable t) { return wrap_in(&coset_table_class, std::move(t)); }
PyRef wrap_presentation(SubgroupPresentation p) { return wrap_in(&subgroup_presentation_class, std::move(p)); }
PyRef wrap_abelian(AbelianInvariants a) { return wrap_in(&abelian_invariants_class, std::move(a)); }
PyRef wrap_bigint(BigInt v) { return integer_to_py_int(v); }
PyRef wrap_u64(std::uint64_t v) { return bind::new_uint(v); }
PyRef wrap_perm_group(PermutationGroup g) { return wrap_permutation_group(std::move(g)); }

// Instances of subclasses count as words too. PyObject_TypeCheck needs a real type, so a null one
// from the cell answers false instead of being passed on.
bool is_word(PyObject* o) {
  PyTypeObject* t = g_word_class.type();
  return t != nullptr && PyObject_TypeCheck(o, t);
}

// Joins the two ways of failing: an error in r is raised and gives an empty PyRef, and a value is
// moved into wrap, which can still fail by itself. The body creates Python objects and needs the
// interpreter lock; callers may write without_gil inside the argument because the argument is
// fully evaluated, and the lock taken back, before the body starts.
template <class T>
PyRef fp_result(std::expected<T, FpGroupError> r, PyRef (*wrap)(T)) {
  if (!r) return bind::raise_instance(fp_group_pyerr(r.error()));
  return wrap(std::move(*r));
}

// The list gets its final size at once and is then filled by index. If a word cannot be wrapped,
// the early return drops the half-filled list; CPython accepts the null slots that remain when it
// frees it. An empty vector gives an empty list.
PyRef word_list(const std::vector<Word>& words) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(words.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < words.size(); ++i) {
    PyRef w = wrap_word(words[i]);
    if (!w) return {};
    // PyList_SET_ITEM takes over the reference and does not release an old entry, so it suits a
    // fresh list alone. The release() call gives up ownership; without it the reference would be
    // dropped twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), w.release());
  }
  return list;
}

// Rows are converted one at a time and need not have equal length. The inner list is complete
// before it is stored, so the outer list holds either finished rows or null slots.
PyRef int_rows(const std::vector<std::vector<std::uint64_t>>& rows) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyRef r = group_uint_list(rows[i]);
    if (!r) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), r.release());
  }
  return list;
}

PyRef str_list(const std::vector<std::string>& names) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyRef s = bind::new_str(names[i]);
    if (!s) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

// ---------------------------------------------------------------- Word

constexpr bind::Signature kWordNewSig{
    .name = "Word",
    .doc = "Word(letters=None)\n--\n\n"
           "An element of a free group: signed, 1-based letters (+k the k-th generator, -k its inverse), kept freely "
           "reduced. Not tied to a presentation."};

// Without the argument the vector stays empty and Word::create receives no letters, which is how
// Word() becomes the identity. Errors in a single item are reported under the argument name; what
// the letters mean together is judged by Word::create after the loop.
PyRef word_new(PyTypeObject* type, const Args<kWordNewSig>& args) {
  std::vector<std::int32_t> letters;
  if (args.has<"letters">()) {
    Borrowed obj = args.given<"letters">();
    // A negative length signals failure with the exception already set, so it must be tested
    // before the cast to an unsigned size. The length is read once: if fetching an item runs
    // Python code that shortens a list, a later PySequence_GetItem fails, and items added
    // meanwhile are not read.
    const Py_ssize_t n = bind::sequence_length_for_list(obj);
    if (n < 0) {
      args.prefix_error<"letters">();
      return {};
    }
    letters.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
      std::int32_t x = 0;
      // The order of the tests matters: an empty item means the fetch failed, and it must not
      // reach the extraction. In both cases an exception is pending, and the prefix is added to
      // it.
      if (!item || !group_extract_i32(item.borrow(), x)) {
        args.prefix_error<"letters">();
        return {};
      }
      letters.push_back(x);
    }
  }
  auto w = Word::create(letters);
  if (!w) return bind::raise_instance(fp_group_pyerr(w.error()));
  // Builds the type that was called, so construction through a subclass gives an instance of that
  // subclass. The operators go through wrap_word instead and give plain Word objects.
  return bind::new_instance(type, std::move(*w));
}

// The first line of the doc text, closed by "--" and a blank line, is CPython's text signature,
// from which inspect reads the parameters. No other field names the parameters, so the names used
// with args.get and args.given have to be kept in step with that line.
constexpr bind::Signature kWordInverseSig{
    .name = "inverse", .doc = "inverse($self)\n--\n\nThe letters reversed and negated.", .owner = "Word"};
PyRef word_inverse(Borrowed self, const Args<kWordInverseSig>&) { return wrap_word(word_of(self).inverse()); }

constexpr bind::Signature kWordIsIdentitySig{
    .name = "is_identity", .doc = "is_identity($self)\n--\n\nTrue for the empty word.", .owner = "Word"};
PyRef word_is_identity(Borrowed self, const Args<kWordIsIdentitySig>&) {
  return bind::new_bool(word_of(self).is_identity());
}

constexpr bind::Signature kWordExpSumsSig{
    .name = "exponent_sums",
    .doc = "exponent_sums($self, rank)\n--\n\nPer generator k: the letters +k minus the letters -k.",
    .owner = "Word"};
// Counts with sign: letters 1, 2, 1, -2 with rank 3 give 2, 0, 0, where the last entry belongs to
// a generator that does not occur.
PyRef word_exponent_sums(Borrowed self, const Args<kWordExpSumsSig>& args) {
  std::uint64_t rank = 0;
  if (!args.get<"rank">(rank)) return {};
  const Word& w = word_of(self);
  // The result has one entry per generator however short the word is, so a huge rank could ask for
  // a huge list: Word([1]) with rank 10**12 passes the first test, as 1 <= 10**12, and goes on to
  // the storage check. If the rank is smaller than the largest letter, the check is skipped and
  // exponent_sums itself decides what to report.
  if (w.max_abs_letter() <= rank && !group_storage_ok(rank, 56)) return {};
  auto sums = w.exponent_sums(rank);
  if (!sums) return bind::raise_instance(fp_group_pyerr(sums.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(sums->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < sums->size(); ++i) {
    PyRef v = bind::new_int((*sums)[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

bind::Function g_word_methods[] = {
    bind::make_function<kWordInverseSig, word_inverse>(),
    bind::make_function<kWordIsIdentitySig, word_is_identity>(),
    bind::make_function<kWordExpSumsSig, word_exponent_sums>(),
};

// Copies the letters into new Python integers. Editing the list in Python leaves the word as it
// was, which matters because words are hashable and may be sitting in a dict.
PyRef word_letters_list(const Word& w) {
  const auto letters = w.letters();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(letters.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    PyRef v = bind::new_int(letters[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

PyRef word_get_letters(Borrowed self) { return word_letters_list(word_of(self)); }

// The null setter makes the attribute read-only. The all-null entry at the end is required, since
// CPython walks the table until it meets a null name.
PyGetSetDef kWordGetSet[] = {
    {"letters", &bind::getter_slot<word_get_letters>, nullptr, "The letters, a new list.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRef word_str(Borrowed self) { return bind::new_str(word_of(self).display()); }
// Writes the text of a constructor call: letters 1 and -2 give Word([1, -2]), and the identity
// gives Word([]).
PyRef word_repr(Borrowed self) {
  const Word& w = word_of(self);
  std::string text = "Word([";
  const auto letters = w.letters();
  for (std::size_t i = 0; i < letters.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(letters[i]);
  return bind::new_str(text + "])");
}

// CPython calls this slot directly, and an exception leaving a noexcept function would end the
// process, so the body runs inside bind::guarded. With no nb_bool slot in the table, Python also
// uses the length for truth tests, so a word of length 0 is false.
Py_ssize_t word_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(word_of(Borrowed(self)).size()); });
}

// Equal words must have equal hashes, so stable_hash may not depend on anything that the == of
// Word ignores.
Py_hash_t word_hash(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_hash_t {
    const auto h = static_cast<Py_hash_t>(word_of(Borrowed(self)).stable_hash());
    // A hash slot returns -1 to signal an exception, so a word whose hash happens to be -1 is
    // given -2, the same replacement CPython uses for its own integers.
    return h == -1 ? -2 : h;
  });
}

// NotImplemented is an answer, not an error: Python then tries the other operand. If that fails
// too, == falls back to identity, so a Word compared with a string is unequal, and an ordering
// such as < raises TypeError.
PyObject* word_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_word(a) || !is_word(b) || (op != Py_EQ && op != Py_NE)) return PyRef::from_borrowed(Py_NotImplemented);
    const bool equal = word_of(Borrowed(a)) == word_of(Borrowed(b));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

// CPython may call this slot with the Word on either side, so 3 * w arrives with a = 3 and both
// operands need the check. The operands keep their order, as free groups of rank 2 or more are not
// commutative.
PyObject* word_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_word(a) || !is_word(b)) return PyRef::from_borrowed(Py_NotImplemented);
    return wrap_word(word_of(Borrowed(a)).mul(word_of(Borrowed(b))));
  });
}

// A signed 32-bit integer or nothing (any conversion failure cleared).
std::optional<std::int32_t> word_operand_i32(PyObject* obj) {
  std::int32_t v = 0;
  if (group_extract_i32(Borrowed(obj), v)) return v;
  // The exception must be gone before the caller returns NotImplemented, because CPython treats a
  // result together with a pending exception as an internal error. An exponent outside 32 bits,
  // such as 2**40, is thus handled like an operand of an unsupported type.
  PyErr_Clear();
  return std::nullopt;
}

// The slot has three operands: m is None for w ** n and for pow(w, n). The Word need not be the
// first operand, since 2 ** w also leads here, so a is checked before it is read.
PyObject* word_power(PyObject* a, PyObject* b, PyObject* m) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_word(a)) return PyRef::from_borrowed(Py_NotImplemented);
    const std::optional<std::int32_t> e = word_operand_i32(b);
    if (!e) return PyRef::from_borrowed(Py_NotImplemented);
    // A modulus is refused in two ways. One that does not convert to a 32-bit integer gives
    // NotImplemented and Python's generic message; one that does gets the specific TypeError.
    if (m != Py_None) {
      if (!word_operand_i32(m)) return PyRef::from_borrowed(Py_NotImplemented);
      return bind::raise_type_error("pow() with a modulus is not defined for free-group words");
    }
    // Unlike mul, pow returns an expected value and can fail, so its result passes through
    // fp_result.
    return fp_result(word_of(Borrowed(a)).pow(*e), &wrap_word);
  });
}

PyRef word_invert(Borrowed self) { return wrap_word(word_of(self).inverse()); }

// A class that defines comparison does not inherit the default hash, so the hash slot has to stand
// next to the comparison slot for words to work as dict keys and set members.
const PyType_Slot kWordSlots[] = {
    {Py_tp_new, bind::make_constructor<kWordNewSig, word_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Word>)},
    {Py_tp_getset, kWordGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<word_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<word_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&word_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&word_hash)},
    {Py_sq_length, reinterpret_cast<void*>(&word_len)},
    {Py_nb_multiply, reinterpret_cast<void*>(&word_multiply)},
    {Py_nb_power, reinterpret_cast<void*>(&word_power)},
    {Py_nb_invert, reinterpret_cast<void*>(&bind::unary_slot<word_invert>)},
};

// The size is that of bind::Instance<Word>, not of Word, because the instance also carries the
// Python object header. The size, the deallocator and word_of must all name the same C++ type, as
// they rely on the same layout.
const bind::ClassSpec kWordSpec{
    .name = "talvoro.Word",
    .doc = kWordNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<Word>)),
    .methods = g_word_methods,
    .slots = kWordSlots,
};

// ---------------------------------------------------------------- FpGroup

constexpr bind::Signature kFpGroupNewSig{
    .name = "FpGroup",
    .doc = "FpGroup(generators, relators=None)\n--\n\n"
           "The finitely presented group on the named generators with the relators given as word texts, such as "
           "FpGroup(['a', 'b'], ['a^2', 'b^3', '(a*b)^5']) (the alternating group of degree 5)."};

// The names are converted before the relators, so a bad generator list is reported first. Without
// relators the vector stays empty, which presents the free group on the names. The relator texts
// are parsed by from_text against the names, and its failures are raised as library errors.
PyRef fp_group_new(PyTypeObject* type, const Args<kFpGroupNewSig>& args) {
  std::vector<std::string> names, relators;
  if (!args.get<"generators">(names)) return {};
  if (args.has<"relators">() && !args.get<"relators">(relators)) return {};
  auto g = FpGroup::from_text(std::move(names), relators);
  if (!g) return bind::raise_instance(fp_group_pyerr(g.error()));
  return bind::new_instance(type, std::move(*g));
}

constexpr bind::Signature kFpFreeSig{
    .name = "free", .doc = "free(rank)\n--\n\nThe free group on x1, ..., xn.", .owner = "FpGroup"};
// A static method, so the first parameter is unused. The rank is not limited here; a refusal by
// FpGroup::free comes back through fp_result.
PyRef fpg_free(Borrowed, const Args<kFpFreeSig>& args) {
  std::uint64_t rank = 0;
  if (!args.get<"rank">(rank)) return {};
  return fp_result(FpGroup::free(rank), &wrap_fp_group);
}

constexpr bind::Signature kFpParseSig{
    .name = "parse", .doc = "parse($self, text)\n--\n\nA word text in this group's generator names.", .owner = "FpGroup"};
// Generator names matter during parsing alone, as the resulting Word stores numbers: the text "b"
// gives the letter 2 in a group on a, b and the letter 1 in a group on b, a.
PyRef fpg_parse(Borrowed self, const Args<kFpParseSig>& args) {
  std::string text;
  if (!args.get<"text">(text)) return {};
  return fp_result(fpg_of(self).parse(text), &wrap_word);
}

constexpr bind::Signature kFpGeneratorSig{
    .name = "generator",
    .doc = "generator($self, index)\n--\n\nThe one-letter word of the generator (0-based index).",
    .owner = "FpGroup"};
// The index counts from 0 while letters count from 1, so generator(0) is the word with the single
// letter 1. Converting to an unsigned integer leaves the upper bound to be checked by the library.
PyRef fpg_generator(Borrowed self, const Args<kFpGeneratorSig>& args) {
  std::uint64_t index = 0;
  if (!args.get<"index">(index)) return {};
  return fp_result(fpg_of(self).generator(index), &wrap_word);
}

constexpr const char* kBareSubgroupText =
    "pass the subgroup generators as a list, e.g. [\"a*b\"], not as a bare string: iterating a string would read "
    "\"ab\" as two generators rather than one word";

// The subgroup argument: None, or an iterable of Word objects and word texts.
bool subgroup_words(const FpGroup& g, Borrowed obj, std::vector<Word>& out) {
  // An argument that was not given and an explicit None both leave the vector empty, which stands
  // for the trivial subgroup.
  if (!obj || obj.is_none()) return true;
  // This test has to come before PyObject_GetIter, which accepts a string and would deliver its
  // characters one by one.
  if (PyUnicode_Check(obj.get())) {
    bind::raise_type_error(kBareSubgroupText);
    return false;
  }
  PyRef it = PyRef::steal(PyObject_GetIter(obj.get()));
  if (!it) return false;
  // PyIter_Next returns null both at the end and on an error, so the loop stops in either case and
  // the final check tells them apart.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    if (is_word(item.get())) {
      // The word is copied because item gives up its reference on the next turn, and because the
      // enumeration later reads the words without the interpreter lock. A Word knows no group, so
      // a letter beyond the rank of g is not noticed at this point.
      out.push_back(word_of(item.borrow()));
    } else if (PyUnicode_Check(item.get())) {
      std::string text;
      if (!bind::FromPy<std::string>::extract(item.borrow(), text)) return false;
      auto w = g.parse(text);
      if (!w) {
        bind::raise_instance(fp_group_pyerr(w.error()));
        return false;
      }
      out.push_back(std::move(*w));
    } else {
      bind::raise_type_error("subgroup generators must be Word objects or strings");
      return false;
    }
  }
  // A pending exception means that the iterator failed midway. The vector may then already hold
  // some words, so callers must not use it after a false result.
  return !PyErr_Occurred();
}

// max_cosets, then the subgroup; the default cap when none is given.
template <const bind::Signature& S>
bool enumeration_args(const FpGroup& g, const Args<S>& args, std::vector<Word>& subgroup, std::uint64_t& cap) {
  std::optional<std::uint64_t> given;
  // The word template is needed since the type of args depends on S; without it the < would be
  // read as a comparison.
  if (!args.template get<"max_cosets">(given)) return false;
  if (!subgroup_words(g, args.template given<"subgroup">(), subgroup)) return false;
  // The optional keeps "not given" apart from zero: a cap of 0 is passed on as it is and not
  // replaced by the default, which depends on the rank.
  cap = given.value_or(default_max_cosets(g.rank()));
  return true;
}

constexpr bind::Signature kFpOrderSig{
    .name = "order",
    .doc = "order($self, max_cosets=None)\n--\n\nThe group order: proved infinite by an infinite cyclic factor of "
           "the abelianisation, else the number of cosets of the trivial subgroup.",
    .owner = "FpGroup"};
// Takes no subgroup, so it applies the default cap itself by the same rule as enumeration_args.
// For the relators a^2, b^3, (a*b)^5 the abelianisation is trivial and proves nothing infinite, so
// the cosets are counted, 60 in all.
PyRef fpg_order(Borrowed self, const Args<kFpOrderSig>& args) {
  std::optional<std::uint64_t> given;
  if (!args.get<"max_cosets">(given)) return {};
  const FpGroup& g = fpg_of(self);
  const std::uint64_t cap = given.value_or(default_max_cosets(g.rank()));
  // The lambda reads g without the lock. That works because the caller's reference keeps self
  // alive during the call and the methods bound here leave an FpGroup unchanged. Code added to
  // such a lambda must not touch Python objects.
  return fp_result(bind::without_gil([&] { return g.order(cap); }), &wrap_bigint);
}

constexpr bind::Signature kFpIndexSig{
    .name = "index",
    .doc = "index($self, subgroup=None, max_cosets=None)\n--\n\n[G : H] for H generated by Word objects or word "
           "texts (None: the trivial subgroup).",
    .owner = "FpGroup"};
// In the group of order 60 from the class doc, a has order 2, so the subgroup generated by "a" has
// index 60 / 2 = 30. The words are converted before the lock is released, since that step walks
// Python objects.
PyRef fpg_index(Borrowed self, const Args<kFpIndexSig>& args) {
  const FpGroup& g = fpg_of(self);
  std::vector<Word> subgroup;
  std::uint64_t cap = 0;
  if (!enumeration_args(g, args, subgroup, cap)) return {};
  return fp_result(bind::without_gil([&] { return g.index(subgroup, cap); }), &wrap_u64);
}

constexpr bind::Signature kFpCosetTableSig{
    .name = "coset_table",
    .doc = "coset_table($self, subgroup=None, max_cosets=None)\n--\n\nThe complete coset table of H by Todd-Coxeter "
           "(HLT with lookahead).",
    .owner = "FpGroup"};
// The returned object answers index, image, trace, transversal and permutation queries from one
// enumeration, whereas the index and permutation_group methods of the group take the words and the
// cap anew on each call.
PyRef fpg_coset_table(Borrowed self, const Args<kFpCosetTableSig>& args) {
  const FpGroup& g = fpg_of(self);
  std::vector<Word> subgroup;
  std::uint64_t cap = 0;
  if (!enumeration_args(g, args, subgroup, cap)) return {};
  return fp_result(bind::without_gil([&] { return g.coset_table(subgroup, cap); }), &wrap_coset_table);
}

constexpr bind::Signature kFpPermGroupSig{
    .name = "permutation_group",
    .doc = "permutation_group($self, subgroup=None, max_cosets=None)\n--\n\nThe action of G on the cosets of H.",
    .owner = "FpGroup"};
// The points are the cosets, so the degree is the index of H. The action need not be faithful: its
// kernel is the largest normal subgroup of G inside H, and for H = G a single point is left.
PyRef fpg_permutation_group(Borrowed self, const Args<kFpPermGroupSig>& args) {
  const FpGroup& g = fpg_of(self);
  std::vector<Word> subgroup;
  std::uint64_t cap = 0;
  if (!enumeration_args(g, args, subgroup, cap)) return {};
  return fp_result(bind::without_gil([&] { return g.permutation_group(subgroup, cap); }), &wrap_perm_group);
}

constexpr bind::Signature kFpMulTableSig{
    .name = "multiplication_table",
    .doc = "multiplication_table($self)\n--\n\nRow i, column j: the product of elements i and j (i first), elements "
           "numbered by the cosets of the trivial subgroup, 0 the identity; at most 1024 elements.",
    .owner = "FpGroup"};
// Offers no max_cosets argument, so the size limit rests with the library, and exceeding it is
// reported as one of its errors.
PyRef fpg_multiplication_table(Borrowed self, const Args<kFpMulTableSig>&) {
  const FpGroup& g = fpg_of(self);
  auto t = bind::without_gil([&] { return g.multiplication_table(); });
  // The error is raised by hand because int_rows takes its rows by const reference and does not
  // fit the by-value wrap parameter of fp_result.
  if (!t) return bind::raise_instance(fp_group_pyerr(t.error()));
  return int_rows(*t);
}

constexpr bind::Signature kFpAbelianSig{
    .name = "abelian_invariants",
    .doc = "abelian_invariants($self)\n--\n\nG/[G, G] from the Smith form of the relation matrix; always terminates.",
    .owner = "FpGroup"};
// Needs no coset cap, as it works from the relators' exponent sums and enumerates nothing. The
// free group of rank 2 gives a free rank of 2 and no torsion.
PyRef fpg_abelian_invariants(Borrowed self, const Args<kFpAbelianSig>&) {
  const FpGroup& g = fpg_of(self);
  return fp_result(bind::without_gil([&] { return g.abelian_invariants(); }), &wrap_abelian);
}

constexpr bind::Signature kFpRelationMatrixSig{
    .name = "relation_matrix",
    .doc = "relation_matrix($self)\n--\n\nOne row per relator: the exponent sum of each generator.",
    .owner = "FpGroup"};
// The relators a^2, b^3, (a*b)^5 give the rows [2, 0], [0, 3] and [5, 5]; a group without relators
// gives an empty list. The entries can be negative, which is why the lists are built here with
// new_int and not with the unsigned helper int_rows.
PyRef fpg_relation_matrix(Borrowed self, const Args<kFpRelationMatrixSig>&) {
  const auto rows = fpg_of(self).relation_matrix();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows[i].size())));
    if (!row) return {};
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      PyRef v = bind::new_int(rows[i][j]);
      if (!v) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), v.release());
    }
    // The row is handed over once it is full. If an entry fails earlier, row and list are both
    // still owned here and are freed by the return.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

constexpr bind::Signature kFpSubPresSig{
    .name = "subgroup_presentation",
    .doc = "subgroup_presentation($self, subgroup=None, max_cosets=None)\n--\n\nA Reidemeister-Schreier presentation "
           "of H on generators y1, y2, ... (not simplified).",
    .owner = "FpGroup"};
// The generators are Schreier generators and nothing is simplified away, so the presentation grows
// with the index. The standard count for index n and r generators is n(r - 1) + 1, which is 3 for
// n = 2 and r = 2.
PyRef fpg_subgroup_presentation(Borrowed self, const Args<kFpSubPresSig>& args) {
  const FpGroup& g = fpg_of(self);
  std::vector<Word> subgroup;
  std::uint64_t cap = 0;
  if (!enumeration_args(g, args, subgroup, cap)) return {};
  return fp_result(bind::without_gil([&] { return g.subgroup_presentation(subgroup, cap); }), &wrap_presentation);
}

constexpr bind::Signature kFpCohomologySig{
    .name = "cohomology",
    .doc = "cohomology($self, degree, invariants, action=None)\n--\n\nH^degree(G, M) for degree 0, 1, 2, with "
           "M = Z/d1 + ... + Z/dk (0 a Z summand) and one k x k integer matrix per generator acting on the left of "
           "column vectors (None: the trivial action).",
    .owner = "FpGroup"};
// Builds the module M first and then computes with the lock released. For invariants [0] and no
// action M is Z, and degree 1 gives the homomorphisms from G to Z, so the free group of rank 2
// yields a free rank of 2.
PyRef fpg_cohomology(Borrowed self, const Args<kFpCohomologySig>& args) {
  std::uint64_t degree = 0;
  std::vector<std::int64_t> invariants;
  if (!args.get<"degree">(degree) || !args.get<"invariants">(invariants)) return {};
  // The nesting is generator, then row, then entry. None stands for the trivial action, while an
  // empty list counts as an action with no matrices and takes the other branch.
  std::optional<std::vector<std::vector<std::vector<std::int64_t>>>> action;
  if (!args.get<"action">(action)) return {};
  const FpGroup& g = fpg_of(self);
  std::vector<BigInt> inv;
  // Invariants and matrix entries are read as signed 64-bit integers and widened here, so larger
  // values are already refused during argument conversion, although the library computes with
  // BigInt.
  for (std::int64_t d : invariants) inv.push_back(BigInt::from_i64(d));
  // Called on the spot, so that both ways of building the module end in one expected value with
  // one error check. Each path moves inv once, and inv must not be used after this point.
  auto module = [&]() -> std::expected<GModule, FpGroupError> {
    // The trivial action needs the rank, as there is one matrix per generator. The other branch
    // passes on as many matrices as the caller gave, and their number is not compared with the
    // rank here.
    if (!action) return GModule::trivial(std::move(inv), g.rank());
    std::vector<IntRows> matrices;
    for (const auto& m : *action) {
      IntRows rows;
      for (const auto& r : m) {
        std::vector<BigInt> row;
        for (std::int64_t v : r) row.push_back(BigInt::from_i64(v));
        rows.push_back(std::move(row));
      }
      matrices.push_back(std::move(rows));
    }
    return GModule::create(std::move(inv), std::move(matrices));
  }();
  if (!module) return bind::raise_instance(fp_group_pyerr(module.error()));
  // Capturing the module by reference is fine because without_gil delivers its result before the
  // local goes out of scope. The degree is passed on as given, so an unsupported one comes back as
  // a library error.
  return fp_result(bind::without_gil([&] { return g.cohomology(degree, *module); }), &wrap_abelian);
}

// METH_STATIC belongs to free alone, whose function ignores self. The other functions hand self to
// fpg_of and must stay instance methods.
bind::Function g_fp_group_methods[] = {
    bind::make_function<kFpFreeSig, fpg_free>(METH_STATIC),
    bind::make_function<kFpParseSig, fpg_parse>(),
    bind::make_function<kFpGeneratorSig, fpg_generator>(),
    bind::make_function<kFpOrderSig, fpg_order>(),
    bind::make_function<kFpIndexSig, fpg_index>(),
    bind::make_function<kFpCosetTableSig, fpg_coset_table>(),
    bind::make_function<kFpPermGroupSig, fpg_permutation_group>(),
    bind::make_function<kFpMulTableSig, fpg_multiplication_table>(),
    bind::make_function<kFpAbelianSig, fpg_abelian_invariants>(),
    bind::make_function<kFpRelationMatrixSig, fpg_relation_matrix>(),
    bind::make_function<kFpSubPresSig, fpg_subgroup_presentation>(),
    bind::make_function<kFpCohomologySig, fpg_cohomology>(),
};

// Each read builds new Python objects, so changing a returned list does not change the group. Code
// that loops over the generators or relators does better to fetch the list once.
PyRef fpg_get_rank(Borrowed self) { return bind::new_uint(fpg_of(self).rank()); }
PyRef fpg_get_generators(Borrowed self) { return str_list(fpg_of(self).generators()); }
PyRef fpg_get_relators(Borrowed self) { return word_list(fpg_of(self).relators()); }

PyGetSetDef kFpGroupGetSet[] = {
    {"rank", &bind::getter_slot<fpg_get_rank>, nullptr, "The number of generators.", nullptr},
    {"generators", &bind::getter_slot<fpg_get_generators>, nullptr, "The generator names, a new list.", nullptr},
    {"relators", &bind::getter_slot<fpg_get_relators>, nullptr, "The relators as Word objects, a new list.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool is_fp_group(PyObject* o) {
  PyTypeObject* t = g_fp_group_class.type();
  return t != nullptr && PyObject_TypeCheck(o, t);
}

// Equality of two presentations cannot mean isomorphism, which is undecidable in general, so a
// False here does not prove that the groups differ as groups.
PyObject* fpg_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_fp_group(a) || !is_fp_group(b) || (op != Py_EQ && op != Py_NE))
      return PyRef::from_borrowed(Py_NotImplemented);
    const bool equal = fpg_of(Borrowed(a)) == fpg_of(Borrowed(b));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

PyRef fpg_str(Borrowed self) { return bind::new_str(fpg_of(self).display()); }
PyRef fpg_repr(Borrowed self) { return bind::new_str("FpGroup(" + fpg_of(self).display() + ")"); }

// Groups can be compared but not hashed: the hash slot raises TypeError, so an FpGroup cannot be a
// dict key or a set member.
const PyType_Slot kFpGroupSlots[] = {
    {Py_tp_new, bind::make_constructor<kFpGroupNewSig, fp_group_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<FpGroup>)},
    {Py_tp_getset, kFpGroupGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<fpg_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<fpg_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&fpg_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

const bind::ClassSpec kFpGroupSpec{
    .name = "talvoro.FpGroup",
    .doc = kFpGroupNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<FpGroup>)),
    .methods = g_fp_group_methods,
    .slots = kFpGroupSlots,
};

// ---------------------------------------------------------------- CosetTable

constexpr bind::Signature kCtRowsSig{
    .name = "rows",
    .doc = "rows($self)\n--\n\nThe table: per coset, the images under x1, x1^-1, x2, x2^-1, ...",
    .owner = "CosetTable"};
// The columns come in pairs: letter +k is in column 2(k - 1) and letter -k in the one after it.
// With two generators, the image of coset c under letter -2 is rows()[c][3].
PyRef ct_rows(Borrowed self, const Args<kCtRowsSig>&) { return int_rows(table_of(self).rows()); }

constexpr bind::Signature kCtImageSig{
    .name = "image",
    .doc = "image($self, coset, letter)\n--\n\nThe coset that coset goes to under a signed, 1-based letter.",
    .owner = "CosetTable"};
// The letter is signed and goes through the same 32-bit extraction as the letters of a Word. That
// helper knows nothing of argument names, so the prefix is added by hand. Whether the coset and
// the letter exist in the table is left to image.
PyRef ct_image(Borrowed self, const Args<kCtImageSig>& args) {
  std::uint64_t coset = 0;
  if (!args.get<"coset">(coset)) return {};
  std::int32_t letter = 0;
  if (!group_extract_i32(args.given<"letter">(), letter)) {
    args.prefix_error<"letter">();
    return {};
  }
  return fp_result(table_of(self).image(coset, letter), &wrap_u64);
}

constexpr bind::Signature kCtTraceSig{
    .name = "trace",
    .doc = "trace($self, coset, word)\n--\n\nThe coset reached from coset by reading the word left to right.",
    .owner = "CosetTable"};
PyRef ct_trace(Borrowed self, const Args<kCtTraceSig>& args) {
  std::uint64_t coset = 0;
  if (!args.get<"coset">(coset)) return {};
  Borrowed w = args.given<"word">();
  // The check must come before word_of, which would otherwise read a foreign object as a Word.
  // Texts are not accepted here; they have to go through FpGroup.parse, which knows the generator
  // names.
  if (!is_word(w.get())) {
    bind::raise_conversion_error(w, "Word");
    args.prefix_error<"word">();
    return {};
  }
  return fp_result(table_of(self).trace(coset, word_of(w)), &wrap_u64);
}

constexpr bind::Signature kCtTransversalSig{
    .name = "transversal",
    .doc = "transversal($self)\n--\n\nA Schreier transversal: per coset a shortest word leading from coset 0 to it.",
    .owner = "CosetTable"};
// Position i holds the word for coset i, so trace(0, transversal()[i]) gives i back, and position
// 0 holds the empty word.
PyRef ct_transversal(Borrowed self, const Args<kCtTransversalSig>&) { return word_list(table_of(self).transversal()); }

constexpr bind::Signature kCtPermutationsSig{
    .name = "permutations",
    .doc = "permutations($self)\n--\n\nThe action of each generator on the cosets.",
    .owner = "CosetTable"};
// Position i belongs to the letter i + 1, and the length is the rank, not the number of cosets.
PyRef ct_permutations(Borrowed self, const Args<kCtPermutationsSig>&) {
  auto p = table_of(self).permutations();
  if (!p) return bind::raise_instance(fp_group_pyerr(p.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(p->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < p->size(); ++i) {
    // The vector is a local result that is not read again, so the permutations are moved out one
    // by one instead of copied.
    PyRef v = wrap_permutation(std::move((*p)[i]));
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

constexpr bind::Signature kCtPermGroupSig{
    .name = "permutation_group",
    .doc = "permutation_group($self)\n--\n\nThe permutation group of the action on the cosets.",
    .owner = "CosetTable"};
// Works from the finished table, so it takes neither a subgroup nor a cap, and it runs with the
// interpreter lock held.
PyRef ct_permutation_group(Borrowed self, const Args<kCtPermGroupSig>&) {
  return fp_result(table_of(self).permutation_group(), &wrap_perm_group);
}

bind::Function g_coset_table_methods[] = {
    bind::make_function<kCtRowsSig, ct_rows>(),
    bind::make_function<kCtImageSig, ct_image>(),
    bind::make_function<kCtTraceSig, ct_trace>(),
    bind::make_function<kCtTransversalSig, ct_transversal>(),
    bind::make_function<kCtPermutationsSig, ct_permutations>(),
    bind::make_function<kCtPermGroupSig, ct_permutation_group>(),
};

// The number of cosets defined can be larger than the index, because coincidences merge cosets
// during the enumeration. The difference shows how much extra work the enumeration did.
PyRef ct_get_index(Borrowed self) { return bind::new_uint(table_of(self).index()); }
PyRef ct_get_rank(Borrowed self) { return bind::new_uint(table_of(self).rank()); }
PyRef ct_get_defined(Borrowed self) { return bind::new_uint(table_of(self).cosets_defined()); }
PyRef ct_get_coincidences(Borrowed self) { return bind::new_uint(table_of(self).coincidences()); }
PyRef ct_get_max_cosets(Borrowed self) { return bind::new_uint(table_of(self).max_cosets()); }
// The strategy is one constant for all tables, so self is not read.
PyRef ct_get_strategy(Borrowed) { return bind::new_str(kCosetStrategy); }

PyGetSetDef kCosetTableGetSet[] = {
    {"index", &bind::getter_slot<ct_get_index>, nullptr, "[G : H], the number of cosets.", nullptr},
    {"rank", &bind::getter_slot<ct_get_rank>, nullptr, "The number of generators of G.", nullptr},
    {"cosets_defined", &bind::getter_slot<ct_get_defined>, nullptr, "The cosets defined by the enumeration.", nullptr},
    {"coincidences", &bind::getter_slot<ct_get_coincidences>, nullptr, "The coincidences processed.", nullptr},
    {"max_cosets", &bind::getter_slot<ct_get_max_cosets>, nullptr, "The coset cap in force.", nullptr},
    {"strategy", &bind::getter_slot<ct_get_strategy>, nullptr, "The enumeration strategy.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Prints the counters and not the rows, which keeps the text short for large tables.
PyRef ct_repr(Borrowed self) {
  const CosetTable& t = table_of(self);
  return bind::new_str(fmt::format("CosetTable(index={}, rank={}, cosets_defined={}, coincidences={})", t.index(),
                                   t.rank(), t.cosets_defined(), t.coincidences()));
}

// There is no constructor slot, as tables are made by wrap_coset_table. There is no comparison
// slot either, so == between two tables is Python's default test for the same object, even if
// their rows agree.
const PyType_Slot kCosetTableSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CosetTable>)},
    {Py_tp_getset, kCosetTableGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<ct_repr>)},
};

const bind::ClassSpec kCosetTableSpec{
    .name = "talvoro.CosetTable",
    .doc = "A complete coset table of a subgroup H of a finitely presented group (from FpGroup.coset_table).",
    .basicsize = static_cast<int>(sizeof(bind::Instance<CosetTable>)),
    .methods = g_coset_table_methods,
    .slots = kCosetTableSlots,
};

// ---------------------------------------------------------------- SubgroupPresentation

constexpr bind::Signature kSpPresentationSig{
    .name = "presentation",
    .doc = "presentation($self)\n--\n\nThe presentation of H on y1, y2, ... as a new FpGroup.",
    .owner = "SubgroupPresentation"};
// The stored presentation is copied, because the accessor gives a const reference and the wrapper
// takes its argument by value. The new FpGroup can therefore be kept after this object is gone.
PyRef sp_presentation(Borrowed self, const Args<kSpPresentationSig>&) {
  return wrap_fp_group(pres_of(self).presentation);
}

constexpr bind::Signature kSpWordsSig{
    .name = "generator_words",
    .doc = "generator_words($self)\n--\n\nGenerator yi as a word in the parent group's generators.",
    .owner = "SubgroupPresentation"};
// Position i holds the word for the generator y(i + 1). The words use the parent's letters, so
// they can be passed to the parent group's methods but not read in the group that presentation
// returns.
PyRef sp_generator_words(Borrowed self, const Args<kSpWordsSig>&) { return word_list(pres_of(self).generator_words); }

bind::Function g_subgroup_presentation_methods[] = {
    bind::make_function<kSpPresentationSig, sp_presentation>(),
    bind::make_function<kSpWordsSig, sp_generator_words>(),
};

PyRef sp_get_index(Borrowed self) { return bind::new_uint(pres_of(self).index); }
// The rank is derived from the list of generator words, so it matches the length of
// generator_words().
PyRef sp_get_rank(Borrowed self) { return bind::new_uint(pres_of(self).generator_words.size()); }

PyGetSetDef kSubgroupPresentationGetSet[] = {
    {"index", &bind::getter_slot<sp_get_index>, nullptr, "[G : H].", nullptr},
    {"rank", &bind::getter_slot<sp_get_rank>, nullptr, "The number of Schreier generators.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRef sp_repr(Borrowed self) {
  const SubgroupPresentation& p = pres_of(self);
  return bind::new_str(fmt::format("SubgroupPresentation(index={}, rank={}, relators={})", p.index,
                                   p.generator_words.size(), p.presentation.relators().size()));
}

const PyType_Slot kSubgroupPresentationSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SubgroupPresentation>)},
    {Py_tp_getset, kSubgroupPresentationGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<sp_repr>)},
};

const bind::ClassSpec kSubgroupPresentationSpec{
    .name = "talvoro.SubgroupPresentation",
    .doc = "A Reidemeister-Schreier presentation of a finite-index subgroup (from FpGroup.subgroup_presentation).",
    .basicsize = static_cast<int>(sizeof(bind::Instance<SubgroupPresentation>)),
    .methods = g_subgroup_presentation_methods,
    .slots = kSubgroupPresentationSlots,
};

// ---------------------------------------------------------------- AbelianInvariants

constexpr bind::Signature kAbOrderSig{
    .name = "order",
    .doc = "order($self)\n--\n\nThe order, or None for an infinite group (a proof, not a failure to decide).",
    .owner = "AbelianInvariants"};
// An infinite group yields the Python value None, which is a proper result; an empty PyRef would
// instead tell Python that an exception is set. Free rank 0 with torsion 2, 12 gives 24, while
// free rank 1 gives None whatever the torsion is.
PyRef ab_order(Borrowed self, const Args<kAbOrderSig>&) {
  const std::optional<BigInt> o = ab_of(self).order();
  if (!o) return PyRef::none();
  return integer_to_py_int(*o);
}

constexpr bind::Signature kAbFiniteSig{
    .name = "is_finite", .doc = "is_finite($self)\n--\n\nTrue without Z summands.", .owner = "AbelianInvariants"};
PyRef ab_is_finite(Borrowed self, const Args<kAbFiniteSig>&) { return bind::new_bool(ab_of(self).is_finite()); }

constexpr bind::Signature kAbTrivialSig{
    .name = "is_trivial", .doc = "is_trivial($self)\n--\n\nTrue for the trivial group.", .owner = "AbelianInvariants"};
PyRef ab_is_trivial(Borrowed self, const Args<kAbTrivialSig>&) { return bind::new_bool(ab_of(self).is_trivial()); }

bind::Function g_abelian_methods[] = {
    bind::make_function<kAbOrderSig, ab_order>(),
    bind::make_function<kAbFiniteSig, ab_is_finite>(),
    bind::make_function<kAbTrivialSig, ab_is_trivial>(),
};

PyRef ab_get_free_rank(Borrowed self) { return bind::new_uint(ab_of(self).free_rank); }
// The factors are BigInt values and need integer_to_py_int, so the 64-bit list helpers do not
// serve here. Since each factor divides the next, Z/4 + Z/6 appears as 2, 12.
PyRef ab_get_torsion(Borrowed self) {
  const auto& t = ab_of(self).torsion;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(t.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < t.size(); ++i) {
    PyRef v = integer_to_py_int(t[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

PyGetSetDef kAbelianGetSet[] = {
    {"free_rank", &bind::getter_slot<ab_get_free_rank>, nullptr, "The number of Z summands.", nullptr},
    {"torsion", &bind::getter_slot<ab_get_torsion>, nullptr, "The invariant factors, each dividing the next.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool is_abelian(PyObject* o) {
  PyTypeObject* t = g_abelian_invariants_class.type();
  return t != nullptr && PyObject_TypeCheck(o, t);
}

// The free rank and a divisibility chain of invariant factors determine a finitely generated
// abelian group up to isomorphism, so comparing them settles more than comparing two FpGroup
// objects can.
PyObject* ab_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_abelian(a) || !is_abelian(b) || (op != Py_EQ && op != Py_NE))
      return PyRef::from_borrowed(Py_NotImplemented);
    const bool equal = ab_of(Borrowed(a)) == ab_of(Borrowed(b));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

PyRef ab_str(Borrowed self) { return bind::new_str(fmt_abelian_invariants(ab_of(self))); }
PyRef ab_repr(Borrowed self) { return bind::new_str("AbelianInvariants(" + fmt_abelian_invariants(ab_of(self)) + ")"); }

const PyType_Slot kAbelianSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<AbelianInvariants>)},
    {Py_tp_getset, kAbelianGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<ab_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<ab_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&ab_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

const bind::ClassSpec kAbelianSpec{
    .name = "talvoro.AbelianInvariants",
    .doc = "A finitely generated abelian group Z^free_rank + Z/d1 + ... + Z/dm, each d dividing the next.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<AbelianInvariants>)),
    .methods = g_abelian_methods,
    .slots = kAbelianSlots,
};

// These definitions stand after the specs they use. Since a getter can return an empty PyRef,
// callers test the result before using the class.
PyRef word_class() { return g_word_class.get(kWordSpec); }
PyRef fp_group_class() { return g_fp_group_class.get(kFpGroupSpec); }
PyRef coset_table_class() { return g_coset_table_class.get(kCosetTableSpec); }
PyRef subgroup_presentation_class() { return g_subgroup_presentation_class.get(kSubgroupPresentationSpec); }
PyRef abelian_invariants_class() { return g_abelian_invariants_class.get(kAbelianSpec); }

}  // namespace

// The budget test comes first, so a computation stopped by a limit is raised through the group
// module's shared budget conversion and can be told apart from a wrong input. The function returns
// the exception object and does not raise it; that is left to bind::raise_instance.
PyRef fp_group_pyerr(const FpGroupError& err) {
  if (const BudgetError* b = err.budget()) return group_budget_pyerr(*b);
  return domain_error_to_pyerr(py_fp_group_error_type(), err);
}

// Adds the classes, then the exception class, then the limit constants, and stops at the first
// failure with false. Names added before that stay in the module, so a caller has to treat false
// as a failed import.
bool register_fpgroup(Borrowed module) {
  // Deduction turns the string literals into const char*, so names of different length still give
  // one pair type, which a braced list in a range-for requires. A further class needs a getter
  // with the same signature.
  for (auto [name, get] : {std::pair{"Word", &word_class}, std::pair{"FpGroup", &fp_group_class},
                           std::pair{"CosetTable", &coset_table_class},
                           std::pair{"SubgroupPresentation", &subgroup_presentation_class},
                           std::pair{"AbelianInvariants", &abelian_invariants_class}}) {
    PyRef cls = get();
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  if (!add_to_module(module, "FpGroupError", py_fp_group_error_type())) return false;
  // The list compiles only while the constants share one integer type, so a new limit has to be
  // declared with the same type as the others.
  for (auto [name, value] : {std::pair{"FPGROUP_DEFAULT_MAX_COSETS", kFpDefaultMaxCosets},
                             std::pair{"FPGROUP_MAX_FREE_RANK", kMaxFreeRank},
                             std::pair{"FPGROUP_MAX_MODULE_RANK", kMaxModuleRank},
                             std::pair{"FPGROUP_MAX_COHOMOLOGY_GROUP_ORDER", kMaxCohomologyGroupOrder},
                             std::pair{"FPGROUP_MAX_COCHAIN_DIMENSION", kMaxCochainDimension},
                             std::pair{"FPGROUP_MAX_COHOMOLOGY_DEGREE", kMaxCohomologyDegree}}) {
    PyRef v = bind::new_uint(value);
    // The test of v comes before the move, so a failed conversion returns at once and
    // add_to_module never receives an empty reference.
    if (!v || !add_to_module(module, name, std::move(v))) return false;
  }
  return true;
}

}  // namespace talvoro::py
