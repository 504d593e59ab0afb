/*
 * Exercises saving an expression pool to a file, loading it back, and the byte form of a DAG of
 * chosen roots. Both formats share a 20-byte header and the same node records; a pool file holds
 * the whole pool in id order, while DAG bytes hold what the roots reach, in walk order, followed
 * by a trailer of root indices. Expected bytes are assembled by hand, so the layout is checked
 * apart from the writer, and the same builder makes damaged inputs with known errors. A sample
 * pool of varied nodes feeds the round trips, the concurrent save and the random damage. Cancel
 * flag, budget stack, umask and working directory outlive a single test, so whatever changes them
 * puts them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"

namespace talvoro::pool_persist_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------------------------ helpers

// Little-endian byte builder for hand-made files.
struct B {
  // Bytes written so far; the appenders return the builder itself, so a file reads as one chained
  // expression ending in `.b`.
  Bytes b;
  B& u8(std::uint8_t v) { b.push_back(v); return *this; }
  // The lowest byte goes first whatever the host's byte order: 0x01020304 is appended as 04 03 02
  // 01.
  B& u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); return *this; }
  B& u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); return *this; }
  // Appends without a length, for magics, cut-off fields and trailing junk; text() is the form
  // with the 32-bit length in front.
  B& raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  B& text(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
  B& bytes(const Bytes& o) { b.insert(b.end(), o.begin(), o.end()); return *this; }
  // Magic 4, version 4, a zero word 4 and the record count 8 make 20 bytes. The count is taken as
  // given and not compared with the records that follow, so a test can declare a wrong one.
  B& header(std::string_view magic, std::uint32_t version, std::uint64_t count) {
    return raw(magic).u32(version).u32(0).u64(count);
  }
  // Records of common kinds.
  B& symbol(std::string_view name, std::uint8_t domain = 0, int comm = 1) {
    // Tag 0, then the domain byte. A negative `comm` leaves the commutative byte out, which is the
    // layout of files before version 4; other values are written as they are, so 2 or 255 can be
    // tried too.
    u8(0).u8(domain);
    if (comm >= 0) u8(static_cast<std::uint8_t>(comm));
    return text(name);
  }
  // The shape of sums (tag 4) and products (tag 5): tag, number of children, then one 32-bit
  // record index per child. Nothing checks that an index points to an earlier record.
  B& list(std::uint8_t tag, std::initializer_list<std::uint32_t> ids) {
    u8(tag).u32(static_cast<std::uint32_t>(ids.size()));
    for (auto i : ids) u32(i);
    return *this;
  }
};

class TempDir {
 public:
  // mkdtemp writes the unique suffix over the X characters in place, so the template must be a
  // mutable string. The directory is new for each object, which keeps tests running in parallel
  // out of each other's files.
  TempDir() {
    std::string tmpl = testing::TempDir() + "talvoro_persist_XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (p == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = p;
  }
  ~TempDir() {
    // The error_code overload reports failure by value, so the destructor does not throw while a
    // failed test unwinds.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }
  // Directory iteration has no fixed order, so the names are sorted and a test can compare them
  // with a literal list. This is how tests show that no temporary file stayed behind.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(path_)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  std::string path_;
};

// Truncates an existing file, so a shorter input leaves no tail of the one before it. The stream
// closes on return, and a load that follows sees all the bytes.
void write_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Stream buffer iterators copy raw bytes without skipping white space. A file that cannot be
// opened reads as empty.
Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Interns the symbol node directly, with domain and commutativity spelled out, because both are
// part of what a file must preserve.
ExprId persist_sym(const ExprPool& p, std::string name, Domain d = Domain::Real, bool comm = true) {
  return p.intern(node::Symbol{std::move(name), d, comm});
}

ExprId persist_flt(const ExprPool& p, std::uint32_t prec, double v) { return float_from_f64(p, prec, v); }

// The parse result is dereferenced at once, so the text must be a valid decimal integer.
ExprId big_int(const ExprPool& p, const char* decimal) { return integer_to_expr(p, *BigInt::parse_decimal(decimal)); }

// Both texts must be valid decimals and `d` must not be zero. A negative denominator is allowed:
// "22" over "-7" becomes -22/7 in the record layout test.
ExprId rat(const ExprPool& p, const char* n, const char* d) {
  return rational_to_expr(p, BigRat(*BigInt::parse_decimal(n), *BigInt::parse_decimal(d)));
}

// Thread 2 at step 17 gives "w2_17". The separator keeps the names of different threads apart:
// without it, thread 1 at step 11 and thread 11 at step 1 would share one.
std::string fmt_name(int t, int i) {
  std::string s(1, 'w');
  s.append(std::to_string(t)).append(1, '_').append(std::to_string(i));
  return s;
}

// Copies the argument ids into an owned list, which can be compared with a literal.
IdList ids_of(const ExprPool& p, ExprId id) {
  const auto a = p.args(id);
  return IdList(a.begin(), a.end());
}

// Field-by-field equality of two nodes whose children are compared as ids.
bool same_node(const ExprNode& a, const ExprNode& b) {
  // The variant index is compared first, so that each std::get on `b` below names the alternative
  // `b` really holds and cannot throw.
  if (a.index() != b.index()) return false;
  if (const auto* f = std::get_if<node::Float>(&a)) {
    const auto& g = std::get<node::Float>(b);
    // Precision belongs to the node: 1.5 at 53 bits and 1.5 at 64 bits are different even though
    // the values compare equal.
    if (f->value.prec() != g.value.prec()) return false;
    // mpfr_equal_p is false when an operand is NaN, so two NaNs have to be matched before it is
    // asked.
    if (f->value.is_nan() || g.value.is_nan()) return f->value.is_nan() && g.value.is_nan();
    // mpfr_equal_p takes -0 and +0 as equal; comparing the sign bits as well tells them apart.
    return mpfr_equal_p(f->value.get(), g.value.get()) && f->value.sign_bit() == g.value.sign_bit();
  }
  if (const auto* s = std::get_if<node::Symbol>(&a)) {
    const auto& t = std::get<node::Symbol>(b);
    return s->name == t.name && s->domain == t.domain && s->commutative == t.commutative;
  }
  if (const auto* i = std::get_if<node::Integer>(&a)) return i->value == std::get<node::Integer>(b).value;
  if (const auto* q = std::get_if<node::Rational>(&a)) return q->value == std::get<node::Rational>(b).value;
  if (const auto* f = std::get_if<node::Func>(&a)) {
    // A matching name is not enough, so control falls through to the child lists below, where
    // arity and argument order are compared. Predicates go the same way after their kind.
    if (f->name != std::get<node::Func>(b).name) return false;
  }
  if (const auto* pr = std::get_if<node::Predicate>(&a)) {
    if (pr->kind != std::get<node::Predicate>(b).kind) return false;
  }
  // Children are compared as raw ids, not by structure. That is right only when both pools number
  // their nodes alike, as a pool and its loaded copy do.
  IdList ca, cb;
  for_each_child(a, [&](ExprId c) { ca.push_back(c); });
  for_each_child(b, [&](ExprId c) { cb.push_back(c); });
  if (const auto* pw = std::get_if<node::Piecewise>(&a))
    if (pw->branches.size() != std::get<node::Piecewise>(b).branches.size()) return false;
  return ca == cb;
}

// Every node of `a` is at the same id in `b`, with the same derived facts.
void expect_same_pools(const ExprPool& a, const ExprPool& b) {
  // A fatal assertion here returns from this helper only, not from the calling test. The lengths
  // must agree before the loop asks `b` for ids taken from `a`.
  ASSERT_EQ(a.len(), b.len());
  for (ExprId id = 0; id < a.len(); ++id) {
    ASSERT_TRUE(same_node(a.get_node_clone(id), b.get_node_clone(id))) << "id " << id;
    // Depth, commutativity and the other facts are not fields of a record; the loader has to
    // derive them again, so equal nodes alone would not show that they came back.
    EXPECT_EQ(a.depth(id), b.depth(id)) << "id " << id;
    EXPECT_EQ(a.is_commutative(id), b.is_commutative(id)) << "id " << id;
    EXPECT_EQ(a.has_non_finite(id), b.has_non_finite(id)) << "id " << id;
    EXPECT_EQ(a.nonzero_hint(id), b.nonzero_hint(id)) << "id " << id;
  }
}

// Sets the value at its final precision instead of going through a double, which reaches values
// such as a 1001-bit pi or 3·2^-100000. The callback is a plain function pointer, so the lambdas
// passed in cannot capture.
ExprId float_with(const ExprPool& p, std::uint32_t prec, void (*set)(mpfr_ptr)) {
  BigFloat f(prec);
  set(f.get());
  return p.intern(node::Float{std::move(f)});
}

// A pool holding every node kind: symbols of every domain (non-commutative ones too), integers
// and rationals of every size and sign, floats at odd precisions with every special value,
// sums, products, powers, functions, piecewise expressions, every predicate kind, quantifiers,
// an order term and a root sum.
std::vector<ExprId> build_sample(const ExprPool& p) {
  // The order of construction fixes the ids, and the round trips compare ids, so moving a line
  // here renumbers the nodes consistently on both sides. The returned list mixes leaves with nodes
  // built on top of them, so as DAG roots many are also children of other roots.
  std::vector<ExprId> r;
  const ExprId x = persist_sym(p, "x"), y = persist_sym(p, "y", Domain::Positive), n = persist_sym(p, "n", Domain::Integer);
  const ExprId z = persist_sym(p, "z", Domain::Complex), u = persist_sym(p, "u", Domain::NonNegative), v = persist_sym(p, "v", Domain::NonZero);
  const ExprId A = persist_sym(p, "A", Domain::Real, false), Bn = persist_sym(p, "B", Domain::Complex, false);
  // A name of several multi-byte characters: its length field counts bytes, 5 here, not
  // characters.
  const ExprId alpha = persist_sym(p, "\xCE\xB1\xE2\x82\x81");  // "α₁"
  const ExprId inf = pos_infinity(p), I = imaginary_unit(p), empty_name = persist_sym(p, "");
  r.insert(r.end(), {x, y, n, z, u, v, A, Bn, alpha, inf, I, empty_name});

  const ExprId zero = expr_from_i64(p, 0), two = expr_from_i64(p, 2), m7 = expr_from_i64(p, -7);
  const ExprId i64min = expr_from_i64(p, std::numeric_limits<std::int64_t>::min());
  // This value and the next one are far outside 64 bits, so they take the big-integer path both
  // when written and when parsed.
  const ExprId huge = big_int(p, "1606938044258990275541962092341162602522202993782792835301376");  // 2^200
  const ExprId neg_huge = big_int(p, "-100000000000000000000000000000000000000000000000001");
  r.insert(r.end(), {zero, two, m7, i64min, huge, neg_huge});
  const ExprId half3 = rat(p, "3", "2"), m22_7 = rat(p, "-22", "7");
  // The sign is given on the denominator, which makes the constructor move it to the numerator
  // before the node is stored.
  const ExprId big_q = rat(p, "1606938044258990275541962092341162602522202993782792835301377", "-3");
  r.insert(r.end(), {half3, m22_7, big_q});

  // The next block covers signed zeros, NaNs and infinities at one precision, then values that
  // must be rounded to fit. At 1 bit, 3.0 lies midway between 2 and 4 and becomes 4.
  r.push_back(persist_flt(p, 53, 1.5));
  r.push_back(persist_flt(p, 53, -0.0));
  r.push_back(persist_flt(p, 53, std::nan("")));
  r.push_back(persist_flt(p, 53, -std::nan("")));
  r.push_back(persist_flt(p, 53, INFINITY));
  r.push_back(persist_flt(p, 53, -INFINITY));
  r.push_back(persist_flt(p, 1, 3.0));
  r.push_back(persist_flt(p, 5, -17.0));
  r.push_back(persist_flt(p, 113, 0.1));
  r.push_back(persist_flt(p, 7, 1e-300));
  r.push_back(persist_flt(p, 64, 1e300));
  r.push_back(float_with(p, 1001, [](mpfr_ptr f) { mpfr_const_pi(f, MPFR_RNDN); }));
  r.push_back(float_with(p, 99999, [](mpfr_ptr f) { mpfr_sqrt_ui(f, 2, MPFR_RNDN); }));
  r.push_back(float_with(p, 200, [](mpfr_ptr f) {
    mpfr_set_ui(f, 3, MPFR_RNDN);
    mpfr_mul_2si(f, f, -100000, MPFR_RNDN);  // far outside double range
  }));

  const ExprId sum = add(p, {y, x, two});
  const ExprId prod = mul(p, {y, x});
  // The same two non-commutative factors in both orders: a loader that sorted factors would change
  // one of these products. The third mixes in a commutative one.
  const ExprId nc1 = mul(p, {Bn, A}), nc2 = mul(p, {A, Bn}), nc3 = mul(p, {x, A});
  const ExprId pw = pow(p, x, two), pw2 = pow(p, y, half3);
  r.insert(r.end(), {sum, prod, nc1, nc2, nc3, pw, pw2});
  // Functions with one argument, with none, and with a repeated argument; the last shows that
  // arguments are kept as a list and not as a set.
  const ExprId sin_x = p.intern(node::Func{"sin", {x}});
  const ExprId f0 = p.intern(node::Func{"f", {}});
  const ExprId g = p.intern(node::Func{"g", {x, y, x}});
  r.insert(r.end(), {sin_x, f0, g});

  const ExprId lt = pred_lt(p, x, zero), le = pred_le(p, x, y), gt = pred_gt(p, x, zero);
  const ExprId ge = pred_ge(p, y, x), eq = pred_eq(p, n, two), ne = pred_ne(p, x, y);
  const ExprId a = pred_and(p, {lt, ne}), o = pred_or(p, {gt, eq, le}), no = pred_not(p, ge);
  const ExprId t = pred_true(p), f = pred_false(p), a0 = pred_and(p, {});
  r.insert(r.end(), {lt, le, gt, ge, eq, ne, a, o, no, t, f, a0});

  r.push_back(piecewise(p, {{lt, m7}, {gt, sin_x}}, zero));
  // A piecewise with no branches is only its default, so its record carries a branch count of 0.
  r.push_back(piecewise(p, {}, x));
  r.push_back(forall(p, x, gt));
  r.push_back(exists(p, n, eq));
  r.push_back(big_o(p, pow(p, x, expr_from_i64(p, 3))));
  const ExprId poly = add(p, {pow(p, x, two), expr_from_i64(p, -2)});
  r.push_back(p.intern(node::RootSum{poly, x, p.intern(node::Func{"log", {x}})}));
  // r.back() is the root sum pushed just before; the argument is evaluated in full before
  // push_back changes the vector. `sum` is itself a sum, so this one also goes through flattening.
  r.push_back(add(p, {r.back(), big_o(p, x), sum}));
  return r;
}

// Compares the full text besides the kind, because the message carries the offending tag, index or
// number. A changed wording must be changed here as well.
void expect_error(const IoError& e, IoError::Kind kind, const std::string& message) {
  EXPECT_EQ(e.kind(), kind) << e.message();
  EXPECT_EQ(e.message(), message);
}

// Reuses one file name in the directory, so each call replaces the previous input. The result is
// returned unjudged, since callers expect success as often as failure.
LoadPoolResult load_bytes(const TempDir& dir, const Bytes& b) {
  const std::string path = dir / "in.pool";
  write_file(path, b);
  return load_pool(path);
}

// The record of one node as dag_to_bytes writes it: the bytes between header and trailer.
Bytes last_record(const ExprPool& p, ExprId id) {
  // The slice drops the 20-byte header and the 8-byte trailer, which is a root count and one root
  // index. With a node that has children, the slice would hold their records too.
  auto bytes = dag_to_bytes(p, std::vector<ExprId>{id});
  EXPECT_TRUE(bytes.has_value());
  Bytes all = *bytes;
  // For a leaf, its record is the only one.
  return Bytes(all.begin() + 20, all.end() - 8);
}

std::string float_text(std::uint32_t prec, void (*set)(mpfr_ptr)) {
  ExprPool p;
  const Bytes rec = last_record(p, float_with(p, prec, set));
  // tag, precision, length, text
  EXPECT_EQ(rec[0], 3);
  // Puts the little-endian word together again. The top byte is cast before the shift, because a
  // byte of 128 or more shifted by 24 as an int would run into the sign bit.
  std::uint32_t got_prec = rec[1] | rec[2] << 8 | rec[3] << 16 | static_cast<std::uint32_t>(rec[4]) << 24;
  EXPECT_EQ(got_prec, prec);
  // Tag 1, precision 4 and text length 4 put the first character at offset 9.
  return std::string(rec.begin() + 9, rec.end());
}

// ------------------------------------------------------------------ pool files: round trips

TEST(PoolFile, RoundTripKeepsEveryNodeIdAndDerivedFact) {
  TempDir dir;
  ExprPool p;
  build_sample(p);
  const std::string path = dir / "sample.pool";
  ASSERT_TRUE(save_pool(p, path).has_value());
  auto loaded = load_pool(path);
  ASSERT_TRUE(loaded.has_pool()) << (loaded.is_error() ? loaded.error().message() : "not found");
  // Takes the pool out of the result, after which the test works on it directly.
  auto q = loaded.take_pool();
  expect_same_pools(p, *q);

  // The loaded pool is an ordinary pool: it saves to the same bytes and can be extended.
  const std::string again = dir / "again.pool";
  ASSERT_TRUE(save_pool(*q, again).has_value());
  // Equal bytes after a second save show that loading neither reorders nor renormalises what the
  // first save wrote.
  EXPECT_EQ(read_file(path), read_file(again));
  EXPECT_EQ(persist_sym(*q, "x"), persist_sym(p, "x"));
  // An existing name keeps its old id, and a new one gets the next free id, which equals the old
  // length because ids are dense from 0. A loader that restored the nodes but not the lookup by
  // content would fail one of these two checks.
  EXPECT_EQ(persist_sym(*q, "fresh"), p.len());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"again.pool", "sample.pool"}));
}

TEST(PoolFile, EmptyPoolIsTheTwentyByteHeader) {
  TempDir dir;
  ExprPool p;
  ASSERT_TRUE(save_pool(p, dir / "e.pool").has_value());
  // The header alone is the complete file: a pool file has no trailer, unlike DAG bytes, which end
  // in a root count even when it is 0.
  EXPECT_EQ(read_file(dir / "e.pool"), B{}.header("TVOP", 5, 0).b);
  auto r = load_pool(dir / "e.pool");
  ASSERT_TRUE(r.has_pool());
  EXPECT_EQ(r.take_pool()->len(), 0u);
}

TEST(PoolFile, RecordLayoutOfEveryFieldEncoding) {
  // x (symbol, Complex, non-commutative), -12 (integer), -22/7, sum, f(x, -12), piecewise,
  // x^-12 and O(x) in id order, checked byte for byte.
  TempDir dir;
  // Each line below interns exactly one new node, so ids run from 0 for x to 7 for the order term
  // and can be written as literals in the expected records.
  ExprPool p;
  const ExprId x = persist_sym(p, "x", Domain::Complex, false);
  const ExprId k = expr_from_i64(p, -12);
  const ExprId q = rat(p, "22", "-7");
  // Built as k + x, yet the expected record lists 0 then 1: the children are stored in the pool's
  // canonical order, not in the order they were passed.
  const ExprId s = add(p, {k, x});
  p.intern(node::Func{"f", {x, k}});
  piecewise(p, {{x, k}}, q);
  pow(p, x, k);
  big_o(p, s);
  ASSERT_TRUE(save_pool(p, dir / "l.pool").has_value());
  B want;
  // Sums and functions carry a child count. A power (tag 6) and an order term (tag 12) have a
  // fixed number of children and carry none. The piecewise has one branch, condition 0 with value
  // 1, and then its default 2.
  want.header("TVOP", 5, 8)
      .symbol("x", 1, 0)
      .u8(1).text("-12")
      .u8(2).text("-22").text("7")
      .list(4, {0, 1})
      .u8(7).text("f").u32(2).u32(0).u32(1)
      .u8(8).u32(1).u32(0).u32(1).u32(2)
      .u8(6).u32(0).u32(1)
      .u8(12).u32(3);
  EXPECT_EQ(read_file(dir / "l.pool"), want.b);
}

TEST(PoolFile, PredicateKindsUseTheFileNumbering) {
  // `file` is the byte expected on disk for a kind in memory. Keeping the two as separate columns
  // means that reordering the enum cannot silently change the file format. The lambdas give
  // predicates of other arities the same signature.
  struct Case { ExprId (*make)(const ExprPool&, ExprId, ExprId); PredicateKind kind; std::uint8_t file; };
  const Case cases[] = {
      {pred_eq, PredicateKind::Eq, 0}, {pred_ne, PredicateKind::Ne, 1}, {pred_lt, PredicateKind::Lt, 2},
      {pred_le, PredicateKind::Le, 3}, {pred_gt, PredicateKind::Gt, 4}, {pred_ge, PredicateKind::Ge, 5},
      {[](const ExprPool& p, ExprId a, ExprId b) { return pred_and(p, {a, b}); }, PredicateKind::And, 6},
      {[](const ExprPool& p, ExprId a, ExprId b) { return pred_or(p, {a, b}); }, PredicateKind::Or, 7},
      {[](const ExprPool& p, ExprId a, ExprId) { return pred_not(p, a); }, PredicateKind::Not, 8},
      {[](const ExprPool& p, ExprId, ExprId) { return pred_true(p); }, PredicateKind::True, 9},
      {[](const ExprPool& p, ExprId, ExprId) { return pred_false(p); }, PredicateKind::False, 10},
  };
  for (const auto& c : cases) {
    ExprPool p;
    const ExprId a = persist_sym(p, "a"), b = persist_sym(p, "b");
    const ExprId id = c.make(p, a, b);
    auto bytes = dag_to_bytes(p, std::vector<ExprId>{id});
    ASSERT_TRUE(bytes.has_value());
    // The predicate is the last record; its kind byte follows the tag.
    const std::size_t at = bytes->size() - 8 - 4 * p.args(id).size() - 4 - 1;
    // `at` is counted from the end: 8 bytes of trailer, 4 per argument, 4 for the argument count
    // and 1 for the kind itself. For a < b that is 8 + 8 + 4 + 1 = 21 bytes back, with tag 9 just
    // before it.
    EXPECT_EQ((*bytes)[at - 1], 9) << static_cast<int>(c.kind);
    EXPECT_EQ((*bytes)[at], c.file) << static_cast<int>(c.kind);

    // Read back: the file byte becomes the memory kind again.
    ExprPool q;
    // The writer and the reader each map between the two numberings; reading into a fresh pool
    // catches a mistake in one of them that the byte check alone would miss.
    auto roots = dag_from_bytes(q, *bytes);
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ(q.predicate_kind((*roots)[0]), c.kind);
  }
}

TEST(PoolFile, FloatTextsAreExactRadix16) {
  struct Case { std::uint32_t prec; void (*set)(mpfr_ptr); const char* text; };
  // The digit count depends only on the precision, 1 + ceil((p - 1) / 4): 14 at 53 bits, 2 at 4 or
  // 5 bits, 1 at 1 bit. An exponent after "@" counts powers of 16, so 0.5 is 8·16^-1 and 2^60 is
  // 16^15. 2^52 = 16^13 fills its 14 digits exactly and is written as an integer, while 2^56 would
  // need 15 and switches to the exponent form.
  const Case cases[] = {
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 1.5, MPFR_RNDN); }, "1.8000000000000"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 255, MPFR_RNDN); }, "ff.000000000000"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 0.5, MPFR_RNDN); }, "8.0000000000000@-1"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 0x1p60, MPFR_RNDN); }, "1.0000000000000@15"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, -1.5, MPFR_RNDN); }, "-1.8000000000000"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 0x1p52, MPFR_RNDN); }, "10000000000000"},
      {53, [](mpfr_ptr f) { mpfr_set_d(f, 0x1p56, MPFR_RNDN); }, "1.0000000000000@14"},
      {1, [](mpfr_ptr f) { mpfr_set_d(f, 3.0, MPFR_RNDN); }, "4"},          // one digit, no point
      {1, [](mpfr_ptr f) { mpfr_set_d(f, 0x1p-8, MPFR_RNDN); }, "1@-2"},   // one digit, exponent
      {5, [](mpfr_ptr f) { mpfr_set_d(f, -17.0, MPFR_RNDN); }, "-11"},      // e equals m
      {4, [](mpfr_ptr f) { mpfr_set_d(f, 0.0625, MPFR_RNDN); }, "1.0@-1"},
      {53, [](mpfr_ptr f) { mpfr_set_zero(f, 1); }, "0"},
      {53, [](mpfr_ptr f) { mpfr_set_nan(f); }, "@NaN@"},
      {53, [](mpfr_ptr f) { mpfr_set_inf(f, 1); }, "@inf@"},
      {53, [](mpfr_ptr f) { mpfr_set_inf(f, -1); }, "-@inf@"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.prec, c.set), c.text) << c.text;
}

TEST(PoolFile, FloatsReadBackExactlyAtEveryPrecision) {
  // Random values at precisions 1 .. 300 (every residue of p - 1 modulo 4) and a few large
  // exponents: the text must give back exactly the value at its declared precision.
  std::mt19937_64 rng(7);
  // All the floats share one pool and one byte string; they stay separate nodes because each has
  // its own precision.
  ExprPool p;
  std::vector<ExprId> ids;
  for (std::uint32_t prec = 1; prec <= 300; ++prec) {
    BigFloat f(prec);
    mpfr_set_ui(f.get(), rng(), MPFR_RNDN);
    // Setting the lowest bit keeps the divisor from being 0, which would turn the value into an
    // infinity or NaN.
    mpfr_div_ui(f.get(), f.get(), static_cast<unsigned long>(rng() | 1), MPFR_RNDN);
    // Scales by a power of two between -2000 and 2000, which goes beyond the range of a double on
    // both sides while the random digits stay as they are.
    mpfr_mul_2si(f.get(), f.get(), static_cast<long>(rng() % 4001) - 2000, MPFR_RNDN);
    if (rng() & 1) mpfr_neg(f.get(), f.get(), MPFR_RNDN);
    ids.push_back(p.intern(node::Float{std::move(f)}));
  }
  auto bytes = dag_to_bytes(p, ids);
  ASSERT_TRUE(bytes.has_value());
  ExprPool q;
  auto roots = dag_from_bytes(q, *bytes);
  ASSERT_TRUE(roots.has_value());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Roots come back in the order in which they were requested, so position i names the same
    // float in both pools.
    const auto& a = p.float_value(ids[i]);
    const auto& b = q.float_value((*roots)[i]);
    EXPECT_EQ(b.prec(), a.prec());
    // Checks the precision of the number underneath as well as the recorded one: a value parsed at
    // another precision could still compare equal.
    EXPECT_EQ(mpfr_get_prec(b.get()), static_cast<mpfr_prec_t>(a.prec()));
    EXPECT_TRUE(mpfr_equal_p(a.get(), b.get())) << "precision " << a.prec();
  }
}

// ------------------------------------------------------------------ versions and reading rules

TEST(PoolFile, VersionRules) {
  TempDir dir;
  // A version-3 symbol has no commutative byte and is commutative.
  {
    // Domain byte 2 is Integer. If the reader expected a commutative byte here, it would take the
    // first byte of the name's length for it and misread the rest.
    auto r = load_bytes(dir, B{}.header("TVOP", 3, 1).symbol("A", 2, -1).b);
    ASSERT_TRUE(r.has_pool());
    auto p = r.take_pool();
    EXPECT_EQ(p->symbol_name(0), "A");
    EXPECT_EQ(p->symbol_domain(0), Domain::Integer);
    EXPECT_TRUE(p->symbol_commutative(0));
  }
  // From version 4 on, the byte: 0 false, anything else true.
  for (std::uint32_t v : {4u, 5u}) {
    for (auto [byte, comm] : {std::pair{0, false}, {1, true}, {2, true}, {255, true}}) {
      // Fails if a reader compares the byte with 1 instead of with 0, since 2 and 255 must count
      // as true as well.
      auto r = load_bytes(dir, B{}.header("TVOP", v, 1).symbol("A", 0, byte).b);
      ASSERT_TRUE(r.has_pool());
      EXPECT_EQ(r.take_pool()->symbol_commutative(0), comm) << byte;
    }
  }
  // Tags by version: Forall/Exists from 2, BigO from 3, RootSum from 5.
  struct TagCase { std::uint8_t tag; std::uint32_t first_version; };
  // A tag that is newer than the file's declared version is reported exactly like an unknown tag,
  // so each tag is tried in all five versions.
  for (auto [tag, first] : {TagCase{10, 2}, {11, 2}, {12, 3}, {13, 5}}) {
    for (std::uint32_t v = 1; v <= 5; ++v) {
      B f;
      // The symbol itself must follow the version under test, or the reader would fail on record 0
      // before it reaches the tag. The operands all point to that symbol: one for tag 12, two for
      // 10 and 11, three for 13.
      f.header("TVOP", v, 2).symbol("x", 0, v >= 4 ? 1 : -1).u8(tag).u32(0);
      if (tag != 12) f.u32(0);
      if (tag == 13) f.u32(0);
      auto r = load_bytes(dir, f.b);
      if (v >= first) {
        EXPECT_TRUE(r.has_pool()) << int(tag) << " v" << v;
      } else {
        ASSERT_TRUE(r.is_error());
        expect_error(r.error(), IoError::Kind::BadTag, "pool file has unknown node tag " + std::to_string(tag));
      }
    }
  }
  // One below the oldest version, one above the newest, and the largest 32-bit value, which must
  // be printed as unsigned.
  for (std::uint32_t v : {0u, 6u, 0xFFFFFFFFu}) {
    auto r = load_bytes(dir, B{}.header("TVOP", v, 0).b);
    ASSERT_TRUE(r.is_error());
    expect_error(r.error(), IoError::Kind::UnsupportedVersion,
                 "unsupported pool file version " + std::to_string(v) + "; run `talvoro migrate-pool`");
  }
}

// Each malformed record list gives the same error from a pool file and from DAG bytes.
TEST(PoolFile, MalformedRecordsGiveTheirErrors) {
  using K = IoError::Kind;
  // `records` leaves out the header, so that the same bytes can be put behind either magic.
  // `count` is what the header will declare.
  struct Case { const char* what; std::uint64_t count; Bytes records; K kind; std::string message; };
  const std::string invalid = "pool file has invalid numeric: ";
  // Each input has one defect, and the error names the first field that breaks a rule. Text is
  // checked as UTF-8 before it is parsed as a number, so a lone FF in an integer is BadUtf8 and
  // not BadNumeric. A reference must be smaller than its own record number, which is why node 0
  // cannot refer to node 0.
  std::vector<Case> cases = {
      {"bad domain", 1, B{}.u8(0).u8(6).u8(1).text("x").b, K::BadDomain, "pool file has unknown domain tag 6"},
      {"bad tag", 1, B{}.u8(14).u32(0).b, K::BadTag, "pool file has unknown node tag 14"},
      {"bad tag 255", 1, B{}.u8(255).u32(0).b, K::BadTag, "pool file has unknown node tag 255"},
      {"bad predicate kind", 1, B{}.u8(9).u8(11).u32(0).b, K::BadPredicateKind, "pool file has unknown predicate kind 11"},
      {"bad utf8", 1, B{}.symbol("\xC0\xAF").b, K::BadUtf8, "pool file contains invalid UTF-8"},
      {"surrogate", 1, B{}.u8(7).text("\xED\xA0\x80").u32(0).b, K::BadUtf8, "pool file contains invalid UTF-8"},
      {"integer", 1, B{}.u8(1).text("12a").b, K::BadNumeric, invalid + "integer: 12a"},
      {"integer blank", 1, B{}.u8(1).text(" 1").b, K::BadNumeric, invalid + "integer:  1"},
      {"empty integer", 1, B{}.u8(1).text("").b, K::BadNumeric, invalid + "integer: "},
      {"integer text not utf8", 1, B{}.u8(1).text("\xFF").b, K::BadUtf8, "pool file contains invalid UTF-8"},
      {"numerator", 1, B{}.u8(2).text("x").text("y").b, K::BadNumeric, invalid + "numer: x"},
      {"denominator", 1, B{}.u8(2).text("1").text("y").b, K::BadNumeric, invalid + "denom: y"},
      {"zero denominator", 1, B{}.u8(2).text("1").text("0").b, K::BadNumeric, invalid + "rational 1/0"},
      {"float precision 0", 1, B{}.u8(3).u32(0).text("1").b, K::BadNumeric,
       invalid + "float precision 0 bits is outside 1..=16777216"},
      {"float precision 2^24+1, text never read", 1, B{}.u8(3).u32((1u << 24) + 1).b, K::BadNumeric,
       invalid + "float precision 16777217 bits is outside 1..=16777216"},
      {"float text", 1, B{}.u8(3).u32(53).text("zz").b, K::BadNumeric, invalid + "float: zz"},
      {"float blank", 1, B{}.u8(3).u32(53).text(" 1").b, K::BadNumeric, invalid + "float:  1"},
      {"float double point", 1, B{}.u8(3).u32(53).text("1.2.3").b, K::BadNumeric, invalid + "float: 1.2.3"},
      {"float empty exponent", 1, B{}.u8(3).u32(53).text("1@").b, K::BadNumeric, invalid + "float: 1@"},
      {"self reference", 1, B{}.list(4, {0}).b, K::Io,
       "io error: pool file node 0 refers to node 0, which is not an earlier node"},
      {"later reference", 2, B{}.symbol("x").u8(6).u32(0).u32(7).b, K::Io,
       "io error: pool file node 1 refers to node 7, which is not an earlier node"},
      {"piecewise default", 2, B{}.symbol("x").u8(8).u32(1).u32(0).u32(0).u32(1).b, K::Io,
       "io error: pool file node 1 refers to node 1, which is not an earlier node"},
      {"text longer than the rest", 1, B{}.u8(1).u32(100).raw("12").b, K::Truncated, "pool file truncated or incomplete"},
      {"list longer than the rest", 1, B{}.u8(4).u32(4).u32(0).u32(0).b, K::Truncated, "pool file truncated or incomplete"},
      {"piecewise longer than the rest", 1, B{}.u8(8).u32(2).u32(0).u32(0).u32(0).b, K::Truncated,
       "pool file truncated or incomplete"},
      {"record cut", 2, B{}.symbol("x").u8(6).u32(0).b, K::Truncated, "pool file truncated or incomplete"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = load_bytes(dir, B{}.header("TVOP", 5, c.count).bytes(c.records).b);
    ASSERT_TRUE(r.is_error());
    expect_error(r.error(), c.kind, c.message);
    ExprPool p;
    // The DAG form needs a trailer, here an empty root list of four bytes. Those bytes do not
    // rescue the truncated cases: the list that declares 4 children needs 16 bytes and finds 8 + 4
    // = 12.
    auto d = dag_from_bytes(p, B{}.header("TVOD", 5, c.count).bytes(c.records).u32(0).b);
    ASSERT_FALSE(d.has_value());
    expect_error(d.error(), c.kind, c.message);
  }
}

TEST(PoolFile, HeaderErrors) {
  TempDir dir;
  using K = IoError::Kind;
  const std::string truncated = "pool file truncated or incomplete";
  struct Case { const char* what; Bytes bytes; K kind; std::string message; };
  // The checks run in file order. Four wrong bytes already give BadMagic, while fewer than four
  // can only be truncated. The smallest record is 5 bytes, a tag and one word, so 2 declared
  // records cannot fit in the 8 bytes of one symbol. In the last case 5·c wraps round to 4 in 64
  // bits.
  const Case cases[] = {
      {"empty", {}, K::Truncated, truncated},
      {"three bytes", B{}.raw("TVO").b, K::Truncated, truncated},
      {"bad magic", B{}.raw("TVOD").b, K::BadMagic, "not an talvoro pool file (bad magic)"},
      {"magic only", B{}.raw("TVOP").b, K::Truncated, truncated},
      {"no count", B{}.raw("TVOP").u32(5).u32(0).u32(0).b, K::Truncated, truncated},
      {"count beyond the bytes", B{}.header("TVOP", 5, 2).symbol("x").b, K::Truncated, truncated},
      {"count overflowing 5 x c", B{}.header("TVOP", 5, ~std::uint64_t{0} / 5 + 1).b, K::Truncated, truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = load_bytes(dir, c.bytes);
    ASSERT_TRUE(r.is_error());
    expect_error(r.error(), c.kind, c.message);
  }
}

TEST(PoolFile, CountBeyondTheIdSpaceIsRefusedBeforeAllocating) {
  // 2^32 records fit the byte budget of a sparse file of 5 x 2^32 bytes after the header.
  TempDir dir;
  // The real content is only the 20-byte header; the rest is a hole that reads as zeros and takes
  // hardly any disk space.
  const std::string path = dir / "big.pool";
  write_file(path, B{}.header("TVOP", 5, std::uint64_t{1} << 32).b);
  if (::truncate(path.c_str(), static_cast<off_t>(20 + 5 * (std::uint64_t{1} << 32))) != 0)
    GTEST_SKIP() << "no sparse files here";
  // The size check passes, since the file has exactly 5 bytes per declared record, so only the
  // limit on ids can refuse it. Reserving room for 2^32 nodes first would exhaust the memory of
  // many machines.
  auto r = load_pool(path);
  ASSERT_TRUE(r.is_error());
  expect_error(r.error(), IoError::Kind::Io,
               "io error: pool file declares 4294967296 nodes, more than an ExprId can address");
  EXPECT_EQ(r.error().code(), "E-IO-001");
}

TEST(PoolFile, RationalsAreBroughtToLowestTerms) {
  TempDir dir;
  auto r = load_bytes(dir, B{}.header("TVOP", 5, 3)
                               .u8(2).text("6").text("4")
                               .u8(2).text("-1").text("-2")
                               .u8(2).text("5").text("1").b);
  ASSERT_TRUE(r.has_pool());
  auto p = r.take_pool();
  // 6/4 is reduced to 3/2 and -1/-2 loses both signs. 5/1 is not kept as a rational at all: record
  // 2 reads back as an integer node. A loader that stored the pairs as written would break the
  // rule that equal values share one node.
  EXPECT_EQ(p->rational(0), BigRat::from_i64(3, 2));
  EXPECT_EQ(p->rational(1), BigRat::from_i64(1, 2));
  EXPECT_EQ(p->integer(2).to_bigint(), BigInt(5));
}

TEST(PoolFile, FloatsReadInEveryAcceptedForm) {
  TempDir dir;
  auto r = load_bytes(dir, B{}.header("TVOP", 5, 6)
                               .u8(3).u32(53).text("1.8")
                               .u8(3).u32(53).text("@inf@")
                               .u8(3).u32(53).text("-0")
                               .u8(3).u32(53).text("-@NaN@")
                               .u8(3).u32(8).text("FF.8")          // rounds to 256 at 8 bits
                               .u8(3).u32(54).text("1@99999999999999999999").b);
  // Had two of the six records merged, the ids below would shift. The last one therefore uses 54
  // bits: its huge exponent overflows to +inf, which at 53 bits would be the same node as record
  // 1.
  ASSERT_TRUE(r.has_pool());
  auto p = r.take_pool();
  EXPECT_EQ(mpfr_cmp_d(p->float_value(0).get(), 1.5), 0);
  const auto& inf = p->float_value(1);
  EXPECT_TRUE(inf.is_inf() && !inf.sign_bit());
  const auto& z = p->float_value(2);
  EXPECT_TRUE(z.is_zero() && !z.sign_bit());  // interning drops the sign of zero
  const auto& nan = p->float_value(3);
  EXPECT_TRUE(nan.is_nan() && !nan.sign_bit());
  // FF.8 is 255.5, midway between the 8-bit neighbours 255 and 256; rounding to even picks 256.
  // Upper-case digits are accepted on input.
  EXPECT_EQ(mpfr_cmp_d(p->float_value(4).get(), 256.0), 0);
  EXPECT_TRUE(p->float_value(5).is_inf());
  EXPECT_TRUE(p->has_non_finite(1));
}

TEST(PoolFile, SumsAreReinternedThroughTheConstructors) {
  TempDir dir;
  // x, y, x+y stored as [y, x], then again as [x, y], then f of the second sum.
  auto r = load_bytes(dir, B{}.header("TVOP", 5, 5)
                               .symbol("x").symbol("y")
                               .list(4, {1, 0}).list(4, {0, 1})
                               .u8(7).text("f").u32(1).u32(3)
                               .raw("trailing bytes are ignored").b);
  // The text after the last record does no harm, because reading stops once the declared number of
  // records is done.
  ASSERT_TRUE(r.has_pool());
  auto p = r.take_pool();
  // Indices in a file count records, not ids. The function refers to record 3, the second sum,
  // which was merged into id 2, so its argument must come out as 2. From the first merge on, the
  // reader needs a table from record number to id.
  EXPECT_EQ(p->len(), 4u);  // both sums are one node, so f takes id 3 for record 4
  EXPECT_EQ(ids_of(*p, 2), (IdList{0, 1}));
  EXPECT_EQ(ids_of(*p, 3), (IdList{2}));
  // A nested sum is flattened, a one-element product is its element.
  auto r2 = load_bytes(dir, B{}.header("TVOP", 5, 6)
                                .symbol("x").symbol("y").symbol("z")
                                .list(4, {2, 1}).list(4, {3, 0}).list(5, {4}).b);
  ASSERT_TRUE(r2.has_pool());
  auto p2 = r2.take_pool();
  // Record 3 is y + z and record 4 adds x to it; flattening gives x + y + z with the children 0,
  // 1, 2. The product of that single sum adds no node, so six records leave five nodes.
  EXPECT_EQ(ids_of(*p2, 4), (IdList{0, 1, 2}));
  EXPECT_EQ(p2->len(), 5u);
}

TEST(PoolFile, InternDecodedNodeMapsIndicesInFieldOrder) {
  // Stand for the ids that records 0, 1 and 2 received. They differ from their own positions, so
  // an index left untranslated shows up at once.
  const std::vector<ExprId> ids = {10, 20, 30};
  // Every field is an index before the call and an id after it: branch (0, 1) becomes (10, 20),
  // (2, 0) becomes (30, 10), and default 1 becomes 20.
  auto n = intern_decoded_node(node::Piecewise{{{0, 1}, {2, 0}}, 1}, ids, 3);
  ASSERT_TRUE(n.has_value());
  const auto& pw = std::get<node::Piecewise>(*n);
  EXPECT_EQ(pw.branches, (std::vector<std::pair<ExprId, ExprId>>{{10, 20}, {30, 10}}));
  EXPECT_EQ(pw.default_value, 20u);
  // Three records exist, so index 3 is the first that is out of range. The message gives the
  // number of the record being read, passed as the last argument, and the index at fault.
  auto bad = intern_decoded_node(node::RootSum{0, 3, 1}, ids, 3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "io error: pool file node 3 refers to node 3, which is not an earlier node");
  // A leaf has no indices to translate, so it succeeds even with an empty table.
  auto leaf = intern_decoded_node(node::Symbol{"s", Domain::Real, true}, {}, 0);
  ASSERT_TRUE(leaf.has_value());
}

TEST(PoolFile, LoadOutcomes) {
  TempDir dir;
  // A missing file is an outcome of its own and not an error, so a caller can start with a fresh
  // pool without inspecting an error code.
  EXPECT_TRUE(load_pool(dir / "missing.pool").is_not_found());
  // The length is passed explicitly to keep the NUL inside the string. No file can have such a
  // name, so loading says not found, whereas saving to it reports an error.
  EXPECT_TRUE(load_pool(std::string("a\0b", 3)).is_not_found());
  // A directory exists and can be opened, so it is not reported as missing; it yields no header
  // bytes and counts as truncated.
  auto d = load_pool(dir.path());
  ASSERT_TRUE(d.is_error());
  expect_error(d.error(), IoError::Kind::Truncated, "pool file truncated or incomplete");
  // A FIFO is opened without waiting for a writer and reads as empty.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = load_pool(fifo);
  ASSERT_TRUE(f.is_error());
  EXPECT_EQ(f.error().kind(), IoError::Kind::Truncated);
  // An unreadable file is an operating-system failure.
  if (::geteuid() != 0) {
    // This part is skipped for root, whose reads are not stopped by permission bits.
    const std::string locked = dir / "locked.pool";
    write_file(locked, B{}.header("TVOP", 5, 0).b);
    ::chmod(locked.c_str(), 0);
    auto l = load_pool(locked);
    ASSERT_TRUE(l.is_error());
    expect_error(l.error(), IoError::Kind::Io, "io error: Permission denied (os error 13)");
    // The raw errno stays available beside the message, so callers need not parse the text.
    EXPECT_EQ(l.error().os_error(), EACCES);
  }
}

TEST(IoErrorTest, CodesAndRemediations) {
  struct Case { IoError e; const char* code; const char* remediation; };
  // Codes and remediations are what users and scripts see, so they are pinned literally. A null
  // remediation in the table means that the error must offer none.
  const Case cases[] = {
      {IoError::io("x"), "E-IO-001", nullptr},
      {IoError::bad_magic(), "E-IO-002",
       "file is not an talvoro pool; check the path or regenerate with ExprPool::checkpoint()"},
      {IoError::unsupported_version(9), "E-IO-003",
       "run the `talvoro migrate-pool` CLI to upgrade the file, or regenerate from source"},
      {IoError::truncated(), "E-IO-004",
       "file was truncated (likely a crash during checkpoint); rerun from source and checkpoint again"},
      {IoError::bad_utf8(), "E-IO-005", nullptr},
      {IoError::bad_domain(7), "E-IO-006", nullptr},
      {IoError::bad_tag(99), "E-IO-007", nullptr},
      {IoError::bad_predicate_kind(12), "E-IO-008", nullptr},
      {IoError::bad_numeric("t"), "E-IO-009", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.code(), c.code);
    if (c.remediation)
      EXPECT_EQ(c.e.remediation(), std::optional<std::string_view>(c.remediation));
    else
      EXPECT_FALSE(c.e.remediation().has_value()) << c.code;
  }
  // The text is the system's own message for the number, followed by the number itself.
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "io error: No such file or directory (os error 2)");
}

// ------------------------------------------------------------------ saving

TEST(PoolSave, ReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  ExprPool p;
  build_sample(p);
  const std::string target = dir / "p.pool";
  write_file(target, B{}.raw("old content").b);
  // Files at the old fixed temporary name, and a link there, are neither followed nor touched.
  const std::string victim = dir / "victim";
  write_file(victim, B{}.raw("keep").b);
  // A writer that used the fixed name "p.pool.tmp" would follow this link and overwrite `victim`.
  // The save must choose another name, leave the link in place and put the finished file over the
  // target.
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(save_pool(p, target).has_value());
  EXPECT_EQ(read_file(victim), B{}.raw("keep").b);
  // The link and its target are both still listed and nothing else is, so the temporary file used
  // for the save is gone.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.pool", "p.pool.tmp", "victim"}));
  auto r = load_pool(target);
  ASSERT_TRUE(r.has_pool());
  expect_same_pools(p, *r.take_pool());

  // A trailing "/" is not a component: the temporary file still goes beside the target's name.
  const std::string sub = dir / "sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  // With the slash dropped, the file name is still "q.pool", so the temporary lands in `sub`. The
  // rename keeps the path as given and fails, and the emptiness check after it shows that the
  // temporary was removed.
  auto slash = save_pool(p, sub + "/q.pool/");
  ASSERT_FALSE(slash.has_value());  // a file cannot be renamed onto "q.pool/"
  EXPECT_TRUE(fs::is_empty(sub));
}

TEST(PoolSave, NewFileTakesTheUmaskedMode) {
  TempDir dir;
  ExprPool p;
  // The umask belongs to the whole process, so it is restored right after the save and before an
  // assertion can leave the test. 0666 without the bits of 027 is 0640, as expected below; a
  // temporary file left at mode 0600 would fail.
  const mode_t old = ::umask(027);
  auto r = save_pool(p, dir / "m.pool");
  ::umask(old);
  ASSERT_TRUE(r.has_value());
  struct stat st;
  ASSERT_EQ(::stat((dir / "m.pool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(PoolSave, FailuresAreIoErrorsAndLeaveNoTemporaryFile) {
  TempDir dir;
  ExprPool p;
  persist_sym(p, "x");
  // Rename onto a non-empty directory.
  const std::string target = dir / "d";
  // Holds one file, so the directory could not be replaced even by another directory. The save
  // writes its temporary beside it, fails at the rename and must delete the temporary.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  write_file(target + "/inside", B{}.raw("x").b);
  auto r = save_pool(p, target);
  ASSERT_FALSE(r.has_value());
  expect_error(r.error(), IoError::Kind::Io, "io error: Is a directory (os error 21)");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"d"}));
  // A missing directory fails at creation.
  auto m = save_pool(p, dir / "no/such/p.pool");
  ASSERT_FALSE(m.has_value());
  expect_error(m.error(), IoError::Kind::Io, "io error: No such file or directory (os error 2)");
  // A NUL byte cannot be part of a path.
  auto z = save_pool(p, std::string("a\0b", 3));
  ASSERT_FALSE(z.has_value());
  expect_error(z.error(), IoError::Kind::Io, "io error: path contains a NUL byte");
  // A path without a file name puts the temporary inside it; the rename then fails.
  auto dd = save_pool(p, target + "/..");
  ASSERT_FALSE(dd.has_value());
  EXPECT_EQ(dd.error().kind(), IoError::Kind::Io);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"d"}));
}

TEST(PoolSave, EmptyPathFailsAtTheRenameInTheCurrentDirectory) {
  TempDir dir;
  ExprPool p;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // An empty path has no directory part, so the temporary goes to the current directory. Moving
  // into an empty one makes a leftover visible and keeps it out of the directory the tests were
  // started from.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto r = save_pool(p, "");
  // The listing is taken and the old working directory restored before the checks, because a
  // failed assertion would otherwise leave later tests in a directory that has been deleted.
  const auto names = dir.names();
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(r.has_value());
  expect_error(r.error(), IoError::Kind::Io, "io error: No such file or directory (os error 2)");
  EXPECT_TRUE(names.empty());
}

TEST(PoolSave, LengthsBeyondThirtyTwoBitsAreRefused) {
  // 2^32 - 1 still fits and 2^32 is the first value that does not. Testing the helper directly
  // avoids having to build a four-gigabyte name or argument list.
  EXPECT_EQ(detail::field_length(0xFFFFFFFFull, "bytes").value(), 0xFFFFFFFFu);
  auto e = detail::field_length(0x100000000ull, "bytes");
  ASSERT_FALSE(e.has_value());
  expect_error(e.error(), IoError::Kind::Io,
               "io error: 4294967296 bytes do not fit a pool file's 32-bit length field (at most 4294967295)");
}

TEST(PoolSave, SavingWhileOtherThreadsInternGivesConsistentPrefixes) {
  TempDir dir;
  ExprPool p;
  build_sample(p);
  // Counts the workers still running; each lowers it once after its last step, and the loop below
  // watches it to keep saving for as long as nodes are being added.
  std::atomic<int> running{4};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // Symbols are new for each thread and step, while the integers and floats are the same
        // across threads, so both fresh inserts and races for the same node take place during the
        // saves.
        const ExprId s = persist_sym(p, fmt_name(t, i));
        add(p, {s, expr_from_i64(p, i)});
        mul(p, {s, s, float_from_f64(p, 53, i * 0.5)});
      }
      --running;
    });
  // At least three rounds run even if the workers finish early, and at least one more follows each
  // time the counter is still above 0, so saves really overlap with interning.
  for (int round = 0; round < 3 || running.load() > 0; ++round) {
    const std::string path = dir / "c.pool";
    ASSERT_TRUE(save_pool(p, path).has_value());
    auto r = load_pool(path);
    ASSERT_TRUE(r.has_pool()) << (r.is_error() ? r.error().message() : "");
    auto q = r.take_pool();
    // A save captures the first so many nodes, and the pool may have grown since, hence "at most".
    // Each loaded node must equal the live one at the same id, which fails if a save wrote a node
    // before its children or left a gap.
    ASSERT_LE(q->len(), p.len());
    for (ExprId id = 0; id < q->len(); ++id) ASSERT_TRUE(same_node(p.get_node_clone(id), q->get_node_clone(id))) << id;
  }
  for (auto& w : workers) w.join();
}

// ------------------------------------------------------------------ DAG bytes

TEST(DagBytes, ExactLayouts) {
  ExprPool p;
  // x gets id 0 and y id 1 in the pool. The indices in the bytes below are positions in the record
  // stream, which agree with the ids only when the walk happens to meet the nodes in that order.
  const ExprId x = persist_sym(p, "x"), y = persist_sym(p, "y");
  // A single symbol.
  EXPECT_EQ(dag_to_bytes(p, std::vector<ExprId>{x}).value(),
            B{}.header("TVOD", 5, 1).symbol("x").u32(1).u32(0).b);
  // x * x writes x once.
  const ExprId xx = mul(p, {x, x});
  // The product refers to record 0 twice. The trailer says one root, and its index is 1, because
  // children are written before the node that uses them.
  EXPECT_EQ(dag_to_bytes(p, std::vector<ExprId>{xx}).value(),
            B{}.header("TVOD", 5, 2).symbol("x").list(5, {0, 0}).u32(1).u32(1).b);
  // Records follow the walk, not the ids: f(y, x) writes y first although x is older.
  const ExprId f = p.intern(node::Func{"f", {y, x}});
  // y is record 0 and x is record 1 here, so the function's arguments are 0 and 1 although their
  // pool ids are 1 and 0.
  EXPECT_EQ(dag_to_bytes(p, std::vector<ExprId>{f}).value(),
            B{}.header("TVOD", 5, 3).symbol("y").symbol("x").u8(7).text("f").u32(2).u32(0).u32(1).u32(1).u32(2).b);
  // Repeated roots: records once, trailer per occurrence.
  EXPECT_EQ(dag_to_bytes(p, std::vector<ExprId>{x, x}).value(),
            B{}.header("TVOD", 5, 1).symbol("x").u32(2).u32(0).u32(0).b);
  // No roots.
  EXPECT_EQ(dag_to_bytes(p, std::vector<ExprId>{}).value(), B{}.header("TVOD", 5, 0).u32(0).b);
  // An id the pool never handed out is a broken invariant.
  EXPECT_THROW((void)dag_to_bytes(p, std::vector<ExprId>{999}), FatalAssertion);
}

TEST(DagBytes, RoundTripOfEveryKindIntoNewAndSharedPools) {
  ExprPool p;
  const auto roots = build_sample(p);
  auto bytes = dag_to_bytes(p, roots);
  ASSERT_TRUE(bytes.has_value());

  // Into a fresh pool: the same DAG, so writing it again gives the same bytes.
  ExprPool q;
  auto got = dag_from_bytes(q, *bytes);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), roots.size());
  // The bytes do not depend on pool ids, only on structure and the order of the roots, so a copy
  // in another pool must serialise identically.
  EXPECT_EQ(dag_to_bytes(q, *got).value(), *bytes);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ(q.depth((*got)[i]), p.depth(roots[i]));
    EXPECT_EQ(q.is_commutative((*got)[i]), p.is_commutative(roots[i]));
  }

  // Into the pool it came from: the same ids, no new node.
  const auto before = p.len();
  // Interning finds an existing node for each record, so the roots come back with their original
  // ids and the length must not change.
  auto same = dag_from_bytes(p, *bytes);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, roots);
  EXPECT_EQ(p.len(), before);

  // Into a pool that already holds a sub-expression: its id is reused.
  ExprPool r;
  // An unrelated symbol takes id 0 first, which pushes x and y to 1 and 2. Record numbers and ids
  // then disagree, and a reader that confused them would return wrong children.
  const ExprId z = persist_sym(r, "zz");
  const ExprId x = persist_sym(r, "x");
  const ExprId y = persist_sym(r, "y", Domain::Positive);
  ExprPool src;
  const ExprId sx = persist_sym(src, "x"), sy = persist_sym(src, "y", Domain::Positive);
  const ExprId e = pow(src, add(src, {sx, sy}), sx);
  auto eb = dag_to_bytes(src, std::vector<ExprId>{e}).value();
  auto er = dag_from_bytes(r, eb);
  ASSERT_TRUE(er.has_value());
  const ExprId pw = (*er)[0];
  EXPECT_EQ(r.pow_exp(pw), x);
  // The base comes back as a sum of the symbols that were already in this pool, in its own id
  // order, rather than of new copies.
  EXPECT_EQ(ids_of(r, r.pow_base(pw)), (IdList{x, y}));
  EXPECT_NE(z, x);
}

TEST(DagBytes, DeepChainsNeedNoRecursion) {
  ExprPool p;
  ExprId e = persist_sym(p, "x");
  // Each step wraps the previous node once more, giving a chain 200000 deep. A writer, reader or
  // depth computation that recursed per level could use up the thread's stack.
  for (int i = 0; i < 200000; ++i) e = big_o(p, e);
  auto bytes = dag_to_bytes(p, std::vector<ExprId>{e});
  ASSERT_TRUE(bytes.has_value());
  ExprPool q;
  auto got = dag_from_bytes(q, *bytes);
  ASSERT_TRUE(got.has_value());
  // x alone has depth 1, and each of the 200000 wrappers adds 1.
  EXPECT_EQ(q.depth((*got)[0]), 200001u);
}

TEST(DagBytes, HeaderAndTrailerErrors) {
  using K = IoError::Kind;
  const std::string truncated = "pool file truncated or incomplete";
  // One complete symbol record, so that the trailer cases below fail in the trailer and not in the
  // records.
  const Bytes one = B{}.symbol("x").b;
  struct Case { const char* what; Bytes bytes; K kind; std::string message; };
  // The order of the checks shows in the kinds: a wrong version is reported even when the header
  // ends right after it. A count of 1 with only 4 bytes left fails before a record is read, since
  // a record takes at least 5. With one node, the only valid root index is 0.
  const Case cases[] = {
      {"three bytes", B{}.raw("TVO").b, K::Truncated, truncated},
      {"pool magic", B{}.header("TVOP", 5, 0).u32(0).b, K::BadMagic, "not an talvoro pool file (bad magic)"},
      {"magic only", B{}.raw("TVOD").b, K::Truncated, truncated},
      {"version before length", B{}.raw("TVOD").u32(6).b, K::UnsupportedVersion,
       "unsupported pool file version 6; run `talvoro migrate-pool`"},
      {"short header", B{}.raw("TVOD").u32(5).u32(0).b, K::Truncated, truncated},
      {"count beyond the bytes", B{}.header("TVOD", 5, 1).u32(0).b, K::Truncated, truncated},
      {"no trailer", B{}.header("TVOD", 5, 1).bytes(one).b, K::Truncated, truncated},
      {"roots beyond the bytes", B{}.header("TVOD", 5, 1).bytes(one).u32(2).u32(0).b, K::Truncated, truncated},
      {"root outside", B{}.header("TVOD", 5, 1).bytes(one).u32(1).u32(1).b, K::Io,
       "io error: expression DAG root 1 is not one of its 1 nodes"},
      {"rootsum in version 4", B{}.header("TVOD", 4, 2).symbol("x").u8(13).u32(0).u32(0).u32(0).u32(1).u32(1).b,
       K::BadTag, "pool file has unknown node tag 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExprPool p;
    auto r = dag_from_bytes(p, c.bytes);
    ASSERT_FALSE(r.has_value());
    expect_error(r.error(), c.kind, c.message);
  }
  // Records decoded before an error stay in the pool, which remains usable; trailing bytes
  // after the trailer are ignored.
  ExprPool p;
  auto bad = dag_from_bytes(p, B{}.header("TVOD", 5, 2).symbol("x").u8(99).u32(0).b);
  ASSERT_FALSE(bad.has_value());
  // There is no rollback: the symbol read before the bad tag stays interned. The next call reads
  // the same symbol, finds it at id 0 and returns it once per entry in the trailer.
  EXPECT_EQ(p.len(), 1u);
  auto ok = dag_from_bytes(p, B{}.header("TVOD", 5, 1).symbol("x").u32(3).u32(0).u32(0).u32(0).raw("junk").b);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<ExprId>{0, 0, 0}));
}

// ------------------------------------------------------------------ bounds on hostile input

TEST(HostileInput, FloatPrecisionIsBoundedByTheInputSize) {
  // Special values at maximal precision cost 2 MiB of limbs for ten bytes each: their total
  // precision is bounded by the input's size plus a constant.
  B f;
  const std::uint32_t max_prec = 1u << 24;
  // The quotient plus one already exceeds the constant part of the allowance; one further record
  // covers the share granted for the input's own bytes and the small decrease in precision from
  // record to record.
  const std::uint32_t records = static_cast<std::uint32_t>(kFloatBitsBase / max_prec) + 2;
  f.header("TVOD", 5, records);
  // Lowering the precision by one each time keeps the zeros from merging into a single node, which
  // would cost memory only once. A record is 10 bytes: tag, precision, length and one digit.
  for (std::uint32_t i = 0; i < records; ++i) f.u8(3).u32(max_prec - i).text("0");
  f.u32(0);
  ExprPool p;
  auto r = dag_from_bytes(p, f.b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::BadNumeric);
  // Recomputed from the same constants as the check itself, so tuning them does not break the
  // test. The size is that of the whole input, header and trailer included.
  const std::uint64_t limit = kFloatBitsPerInputByte * f.b.size() + kFloatBitsBase;
  EXPECT_EQ(r.error().message(), "pool file has invalid numeric: float precisions add up to more than " +
                                     std::to_string(limit) + " bits, too many for " +
                                     std::to_string(f.b.size()) + " bytes of input");
  // The refusal comes before the last float is created, which is the point of the limit: the
  // memory is not spent first.
  EXPECT_LT(p.len(), records);
}

TEST(HostileInput, SavedFloatsAtMaximalPrecisionStillLoad) {
  TempDir dir;
  ExprPool p;
  // With the lowest bit set, no trailing digits can be dropped: the text has 1 + ceil((2^24 - 1) /
  // 4) = 4194305 hex digits. The zero and the NaN after it add nearly as many bits each for a few
  // bytes of text, so the allowance must be wide enough for all three together.
  float_with(p, 1u << 24, [](mpfr_ptr f) {  // 1 + one unit in the last place: every digit written
    mpfr_set_ui(f, 1, MPFR_RNDN);
    mpfr_nextabove(f);
  });
  float_with(p, 1u << 24, [](mpfr_ptr f) { mpfr_set_zero(f, 1); });
  float_with(p, (1u << 24) - 1, [](mpfr_ptr f) { mpfr_set_nan(f); });
  ASSERT_TRUE(save_pool(p, dir / "f.pool").has_value());
  auto r = load_pool(dir / "f.pool");
  ASSERT_TRUE(r.has_pool()) << r.error().message();
  expect_same_pools(p, *r.take_pool());
}

TEST(HostileInput, SplicingIntoSumsIsBoundedByTheInputSize) {
  // One sum of 100k terms, then small records naming it twice: each makes add splice the first
  // one's 100k children before flattening gives up at its 131072 cap.
  constexpr std::uint32_t kTerms = 100000;
  // Builds x, one sum naming it 100000 times, and `records` small sums of that sum with itself. A
  // small record is 1 + 4 + 2·4 = 13 bytes, the figure used for `per_record` below, yet each costs
  // a copy of 100000 ids.
  auto make = [&](std::uint64_t records) {
    B f;
    f.header("TVOD", 5, 2 + records).symbol("x");
    f.u8(4).u32(kTerms);
    for (std::uint32_t i = 0; i < kTerms; ++i) f.u32(0);
    for (std::uint64_t i = 0; i < records; ++i) f.list(4, {1, 1});
    f.u32(1).u32(1);
    return f.b;
  };
  // The fewest records whose splices pass the allowance, their own bytes counted.
  const std::uint64_t base_bytes = make(0).size(), per_record = 13;
  // Both sides grow with n, because each added record also brings 13 bytes of allowance. The
  // search ends since 100000 ids per record outweigh that gain. The fixed part is 400041 bytes,
  // nearly all of it the child list of the large sum.
  std::uint64_t n = 1;
  while (n * kTerms <= kSplicedIdsPerInputByte * (base_bytes + n * per_record) + kSplicedIdsBase) ++n;

  const Bytes over = make(n);
  ExprPool p;
  auto r = dag_from_bytes(p, over);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::Io);
  // Uses the size of the actual input, which equals base_bytes + 13n, the quantity the loop above
  // worked with.
  const std::uint64_t limit = kSplicedIdsPerInputByte * over.size() + kSplicedIdsBase;
  EXPECT_EQ(r.error().message(), "io error: pool file sums and products splice more than " +
                                     std::to_string(limit) + " nested terms, too many for " +
                                     std::to_string(over.size()) + " bytes of input");
  // One record fewer stays inside the allowance: the work is counted as flattening does it.
  ExprPool q;
  // Tests the boundary from below: together with the refusal at n, this pins the count to exactly
  // 100000 ids per record. Counting both operands of a small sum would already refuse this input.
  EXPECT_TRUE(dag_from_bytes(q, make(n - 1)).has_value());
  // A product of the sums splices nothing.
  B g;
  // Same large sum, but used by a product. Flattening merges a child only into a parent of the
  // same kind, so the product keeps two references and the allowance is not touched.
  g.header("TVOD", 5, 3).symbol("x").u8(4).u32(kTerms);
  for (std::uint32_t i = 0; i < kTerms; ++i) g.u32(0);
  g.list(5, {1, 1}).u32(1).u32(2);
  ExprPool m;
  EXPECT_TRUE(dag_from_bytes(m, g.b).has_value());
}

TEST(HostileInput, LongReadsStopWhenCancelled) {
  // Clears the flag when the test is left, including through a failed assertion; a flag left set
  // would cancel reads in later tests.
  struct ClearCancel { ~ClearCancel() { clear_cancel(); } } guard;
  TempDir dir;
  ExprPool p;
  std::vector<ExprId> roots;
  // Three polling intervals of distinct integers, so that a read has checkpoints well before its
  // end and the pool does not shrink through merging.
  for (int i = 0; i < 3 * static_cast<int>(kCancelPollRecords); ++i) roots.push_back(expr_from_i64(p, i));
  ASSERT_TRUE(save_pool(p, dir / "c.pool").has_value());
  const Bytes dag = dag_to_bytes(p, roots).value();

  request_cancel();
  auto r = load_pool(dir / "c.pool");
  ASSERT_TRUE(r.is_error());
  expect_error(r.error(), IoError::Kind::Io, "io error: pool file read cancelled");
  ExprPool q;
  auto d = dag_from_bytes(q, dag);
  ASSERT_FALSE(d.has_value());
  expect_error(d.error(), IoError::Kind::Io, "io error: pool file read cancelled");
  // The flag is looked at once per kCancelPollRecords records. It was set before the call, so
  // exactly the first block is interned when the first poll sees it.
  EXPECT_EQ(q.len(), kCancelPollRecords);
  // The stop is parked on the thread as the cancellation budget error.
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-003");

  clear_cancel();
  EXPECT_TRUE(load_pool(dir / "c.pool").has_pool());
  // The same pool is used again after the cancelled read: the records already interned are found
  // again, and the rest are added.
  EXPECT_TRUE(dag_from_bytes(q, dag).has_value());

  // A step budget stops a long read at a checkpoint, with the step error parked.
  budget_push(Budget{.max_steps = 1});
  // One step is allowed and the file spans three polling intervals, so the limit is passed during
  // the read. The budget is popped before the checks, so a failed assertion does not leave it on
  // the thread's stack.
  auto b = load_pool(dir / "c.pool");
  budget_pop();
  ASSERT_TRUE(b.is_error());
  expect_error(b.error(), IoError::Kind::Io, "io error: pool file read stopped by the thread's budget");
  // The returned IoError only says that the budget stopped the read; which limit it was is in the
  // parked error, and taking it leaves nothing behind for a later call on this thread.
  auto steps = take_pending_budget_error();
  ASSERT_TRUE(steps.has_value());
  EXPECT_EQ(steps->code(), "E-BUDGET-002");
}

// Corrupted versions of realistic inputs only ever load or fail with an IoError.
TEST(HostileInput, CorruptedInputsOnlyEverFailCleanly) {
  TempDir dir;
  ExprPool p;
  const auto roots = build_sample(p);
  // Keep the file small enough for thousands of loads: leave out the 99999-bit float.
  std::vector<ExprId> small;
  for (ExprId r : roots)
    if (!(p.kind(r) == NodeKind::Float && p.float_value(r).prec() > 2000)) small.push_back(r);
  // Copying through the DAG bytes gives a pool with just the kept nodes and what they refer to;
  // saving `p` itself would bring the large float back.
  ExprPool sp;
  ASSERT_TRUE(dag_from_bytes(sp, dag_to_bytes(p, small).value()).has_value());
  const std::string src = dir / "src.pool";
  ASSERT_TRUE(save_pool(sp, src).has_value());
  const Bytes file = read_file(src);
  // Naming each node of the small pool as a root makes the trailer long, so random damage also
  // hits root indices and not only records.
  const Bytes dag = dag_to_bytes(sp, [&] {
    std::vector<ExprId> all(sp.len());
    for (ExprId i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }()).value();

  std::size_t loaded = 0, failed = 0;
  auto try_file = [&](const Bytes& b) {
    // A placeholder, because the assignment happens inside ASSERT_NO_THROW. Since the file exists,
    // not-found is a wrong answer, and the check below also catches a result that was never
    // assigned.
    LoadPoolResult r = PoolNotFound{};
    ASSERT_NO_THROW(r = load_bytes(dir, b));
    ASSERT_FALSE(r.is_not_found());
    if (r.is_error()) {
      ++failed;
      EXPECT_FALSE(r.error().message().empty());
    } else {
      ++loaded;
    }
  };
  auto try_dag = [&](const Bytes& b) {
    ExprPool q;
    std::expected<std::vector<ExprId>, IoError> r = std::vector<ExprId>{};
    ASSERT_NO_THROW(r = dag_from_bytes(q, b));
    if (r) {
      ++loaded;
      // A successful read must hand out only ids that the pool knows, even when the indices in the
      // input were damaged.
      for (ExprId id : *r) ASSERT_TRUE(q.contains(id));
    } else {
      ++failed;
    }
  };

  // Every truncation.
  for (std::size_t n = 0; n < file.size(); ++n) {
    try_file(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    // A fatal assertion inside the lambda leaves only the lambda, so the loop has to ask whether
    // one fired and end the test itself.
    if (HasFatalFailure()) return;
  }
  for (std::size_t n = 0; n < dag.size(); ++n) {
    try_dag(Bytes(dag.begin(), dag.begin() + static_cast<std::ptrdiff_t>(n)));
    if (HasFatalFailure()) return;
  }
  // Seeded random damage: byte flips, overwrites with extreme values, insertions and deletions.
  std::mt19937_64 rng(20240611);
  // Takes the input by value, so edits do not pile up from one trial to the next. The seed is
  // fixed, which makes a failing trial repeatable.
  auto damage = [&](Bytes b) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Between 1 and 4 edits. The emptiness test guards the remainder by b.size() in the next line,
    // since deletions can shrink the input.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: b[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: b[at] = (rng() & 1) ? 0xFF : 0x00; break;
        // Inserting or deleting a byte shifts all that follows, so later lengths, tags and indices
        // are read from the wrong place. The in-place edits above test single fields instead.
        case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        case 4: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
      }
    }
    return b;
  };
  for (int i = 0; i < 1500; ++i) {
    try_file(damage(file));
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 3000; ++i) {
    try_dag(damage(dag));
    if (HasFatalFailure()) return;
  }
  // Guards the test itself: if each damaged input failed, or none did, one of the two outcomes
  // would go unexercised.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace talvoro::pool_persist_test
