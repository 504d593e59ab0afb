/*
 * Decides whether an expression is identically zero, answering Zero, NonZero or Unknown. The
 * expression is simplified, then tried as a literal, by its structure, by interval evaluation at
 * sample points and by a chain of symbolic rewrites. Sampling can only prove NonZero and the chain
 * can only prove Zero, so whatever neither settles stays Unknown. Separately, a per-thread slot
 * keeps one note about an undecided quantity, from which a refusal message is made: recording
 * replaces the note and taking it empties the slot.
 */
#include "matrix/zero_test.hpp"

#include <mpfr.h>

#include <utility>

#include <fmt/format.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "simplify/egraph/bridge.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

// Limits on recursion and on expression size. Reaching one costs an answer, not correctness: the
// step concerned gives no verdict, leaves its input unchanged or assumes the cautious case.
constexpr std::uint32_t kStructuralDepth = 8;
constexpr std::uint32_t kSqrtRewriteDepth = 8;
constexpr std::uint32_t kNonFiniteDepth = 7;
constexpr std::size_t kProbeSymbols = 144;
constexpr std::size_t kProbeNodes = 250000;
constexpr std::size_t kCancelSymbols = 12;
constexpr std::size_t kCancelNodes = 4000;
constexpr std::uint32_t kProbePrec = 128;
constexpr std::uint64_t kSeed0 = 0x2545f4914f6cdd1dULL;
constexpr std::uint64_t kSeedStep = 0xbf58476d1ce4e5b9ULL;
constexpr std::uint64_t kSymbolStep = 0x9e3779b97f4a7c15ULL;

bool is_non_finite_name(std::string_view n) {
  return n == "infinity" || n == "inf" || n == "oo" || n == "zoo" || n == "nan" || n == "NaN";
}

// The output mix of the SplitMix64 generator. It has no state, so a sample depends only on the
// trial number and the symbol's position, and repeated runs use the same points.
std::uint64_t splitmix_output(std::uint64_t h) {
  std::uint64_t z = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// π at 128 bits with the radius |π₂₅₆ − π₁₂₈|.
Ball pi_probe_ball() {
  BigFloat hi(256), lo(kProbePrec);
  mpfr_const_pi(hi.get(), MPFR_RNDN);
  mpfr_const_pi(lo.get(), MPFR_RNDN);
  BigFloat rad(kProbePrec);
  mpfr_sub(rad.get(), hi.get(), lo.get(), MPFR_RNDN);
  mpfr_abs(rad.get(), rad.get(), MPFR_RNDN);
  return ball_from_parts(std::move(lo), rad, kProbePrec);
}

// Evaluates e with 128-bit balls, which enclose the true value, at up to three points. One ball
// that excludes 0 proves e is not identically zero. Balls that contain 0 prove nothing, so this
// gives NonZero or no verdict. NonZero does not mean free of roots: x − 1 qualifies although it
// vanishes at 1.
std::optional<ZeroTest> probe(const ExprPool& pool, ExprId e) {
  std::optional<PolynomialSymbols> syms = free_symbols_sorted(pool, e);
  if (!syms) return std::nullopt;
  if (syms->symbols.size() > kProbeSymbols || syms->visited > kProbeNodes) return std::nullopt;
  for (std::uint64_t t = 0; t < 3; ++t) {
    const std::uint64_t s = kSeed0 + t * kSeedStep;
    // Denominators 1021, 1028 and 1035 for the three trials, so the trials sample different
    // fractions.
    const std::int64_t den = 1021 + 7 * static_cast<std::int64_t>(t);
    BallEnv env = ball_env_new(kProbePrec);
    for (std::size_t k = 0; k < syms->symbols.size(); ++k) {
      const ExprId sym = syms->symbols[k];
      const std::uint64_t h = s + static_cast<std::uint64_t>(k) * kSymbolStep;
      const std::uint64_t j = splitmix_output(h) % 7919;
      // The symbol named pi stands for a constant. An arbitrary sample in its place would make
      // identities such as sin(pi) = 0 look false.
      if (pool.symbol_name(sym) == "pi") {
        ball_env_bind(env, sym, pi_probe_ball());
      } else if (pool.symbol_domain(sym) == Domain::Integer) {
        BigFloat v(kProbePrec);
        // Integer symbols get integers from 7 to 983, exact at this precision. A fractional sample
        // could refute an identity that holds only on the integers.
        mpfr_set_ui(v.get(), static_cast<unsigned long>(j % 977 + 7), MPFR_RNDN);
        ball_env_bind(env, sym, ball_from_mpfr(std::move(v), false, kProbePrec));
      } else {
        // The numerator runs from 733 to 8651, so in the first trial the samples lie between about
        // 0.72 and 8.47. They are positive, which suits symbols assumed positive.
        BigRat q = BigRat::from_i64(static_cast<std::int64_t>(j) + 733, den);
        BigFloat v(kProbePrec);
        const int ternary = mpfr_set_q(v.get(), q.get(), MPFR_RNDN);
        // A nonzero ternary value means MPFR rounded the quotient; passing that on lets the ball
        // account for the rounding error.
        ball_env_bind(env, sym, ball_from_mpfr(std::move(v), ternary != 0, kProbePrec));
      }
    }
    std::optional<Ball> b = eval_ball(env, e, pool);
    // A point where evaluation fails or overflows says nothing about e, so the next trial is used.
    if (!b || b->is_nonfinite()) continue;
    const BigFloat lo = ball_lower(*b);
    const BigFloat hi = ball_upper(*b);
    if (lo.is_nan() || hi.is_nan()) continue;
    // Both comparisons are strict: a ball that merely touches 0 still allows the value 0.
    if (mpfr_sgn(lo.get()) > 0 || mpfr_sgn(hi.get()) < 0) return ZeroTest::NonZero;
  }
  return std::nullopt;
}

// False covers both a nonzero literal and an expression that is no literal at all, so it must not
// be read as proof of NonZero.
bool literal_is_zero(const ExprPool& pool, ExprId e) {
  std::optional<ZeroTest> v = literal_zero_verdict(pool, e);
  return v && *v == ZeroTest::Zero;
}

// Reads a verdict off the top node by testing its parts through zero_test_core, which calls back
// here one level deeper. No result means that the shape alone does not decide; the caller then
// goes on to the probe.
std::optional<ZeroTest> structural(const ExprPool& pool, ExprId e, std::uint32_t depth) {
  switch (pool.kind(e)) {
    case NodeKind::Func: {
      std::span<const ExprId> a = pool.args(e);
      if (a.size() != 1) return std::nullopt;
      const std::string_view name = pool.func_name(e);
      if (name == "exp") {
        // exp has no zero at finite arguments, but exp(−∞) is 0, so a possible infinity inside the
        // argument withholds the verdict.
        if (may_contain_non_finite(pool, a[0], 0)) return std::nullopt;
        return ZeroTest::NonZero;
      }
      if (name == "sqrt") {
        // A square root vanishes exactly when its radicand does, so the verdict carries over
        // unchanged.
        const ZeroTest v = zero_test_core(pool, a[0], depth + 1);
        if (v == ZeroTest::Unknown) return std::nullopt;
        return v;
      }
      return std::nullopt;
    }
    case NodeKind::Pow: {
      const ExprId n = pool.pow_exp(e);
      if (pool.kind(n) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(n);
      if (!k.fits_i64()) return std::nullopt;
      const std::int64_t v = k.to_i64();
      // A positive integer power vanishes exactly when its base does.
      if (v > 0) {
        const ZeroTest b = zero_test_core(pool, pool.pow_base(e), depth + 1);
        if (b == ZeroTest::Unknown) return std::nullopt;
        return b;
      }
      // A nonzero base has a nonzero reciprocal power. A zero base makes the power undefined
      // rather than zero, so it yields no verdict.
      if (v < 0) {
        if (zero_test_core(pool, pool.pow_base(e), depth + 1) == ZeroTest::NonZero) return ZeroTest::NonZero;
        return std::nullopt;
      }
      return std::nullopt;
    }
    case NodeKind::Mul: {
      // Every factor is examined, because a zero factor settles the product even beside an
      // undecided one: {Unknown, Zero} gives Zero, while {NonZero, Unknown} gives no verdict.
      bool any_zero = false;
      bool all_nonzero = true;
      for (ExprId f : pool.args(e)) {
        const ZeroTest v = zero_test_core(pool, f, depth + 1);
        if (v == ZeroTest::Zero) any_zero = true;
        if (v != ZeroTest::NonZero) all_nonzero = false;
      }
      if (any_zero) return ZeroTest::Zero;
      if (all_nonzero) return ZeroTest::NonZero;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ZeroTest> literal_zero_verdict(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).is_zero() ? ZeroTest::Zero : ZeroTest::NonZero;
    case NodeKind::Rational: return pool.rational(id).sign() == 0 ? ZeroTest::Zero : ZeroTest::NonZero;
    case NodeKind::Float: return pool.float_value(id).is_zero() ? ZeroTest::Zero : ZeroTest::NonZero;
    default: return std::nullopt;
  }
}

// Errs towards true: subtrees below the depth limit and node kinds not listed count as possibly
// non-finite. Only a false result is a statement to rely on.
bool may_contain_non_finite(const ExprPool& pool, ExprId id, std::uint32_t depth) {
  if (depth > kNonFiniteDepth) return true;
  switch (pool.kind(id)) {
    case NodeKind::Symbol: return is_non_finite_name(pool.symbol_name(id));
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return false;
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func:
      for (ExprId c : pool.args(id))
        if (may_contain_non_finite(pool, c, depth + 1)) return true;
      return false;
    case NodeKind::Pow:
      return may_contain_non_finite(pool, pool.pow_base(id), depth + 1) ||
             may_contain_non_finite(pool, pool.pow_exp(id), depth + 1);
    default: return true;
  }
}

// Recognises both spellings of a square root, sqrt(x) and x^(1/2), and returns x. Other fractional
// exponents such as 3/2 do not match.
std::optional<ExprId> sqrt_radicand(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Func && pool.func_name(id) == "sqrt" && pool.arity(id) == 1) return pool.args(id)[0];
  if (pool.kind(id) == NodeKind::Pow) {
    const ExprId n = pool.pow_exp(id);
    if (pool.kind(n) == NodeKind::Rational) {
      const BigRat& q = pool.rational(n);
      if (mpz_cmp_ui(mpq_numref(q.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(q.get()), 2) == 0) return pool.pow_base(id);
    }
  }
  return std::nullopt;
}

// Exact numbers only. A Float is left out, so callers do not mistake a rounded value for an exact
// rational.
std::optional<BigRat> rational_literal(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return BigRat(pool.integer(id).to_bigint());
  if (pool.kind(id) == NodeKind::Rational) return pool.rational(id);
  return std::nullopt;
}

std::optional<ExprId> imaginary_unit_power(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  const ExprId b = pool.pow_base(id);
  if (pool.kind(b) != NodeKind::Symbol || pool.symbol_name(b) != "I" || pool.symbol_domain(b) != Domain::Complex)
    return std::nullopt;
  return pool.pow_exp(id);
}

// Rebuilds the tree bottom-up, turning an integer power of a square root of a non-negative
// rational into a rational power: sqrt(2)^2 becomes 2^(2/2) = 2, and sqrt(5)^3 becomes 5^(3/2).
// This exposes cancellations that the earlier steps may miss. Roots of symbols and of negative
// numbers keep their form, and subtrees below the depth limit are returned as they are.
ExprId rewrite_sqrt_powers(const ExprPool& pool, ExprId id, std::uint32_t depth) {
  if (depth > kSqrtRewriteDepth) return id;
  switch (pool.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList kids;
      for (ExprId c : pool.args(id)) kids.push_back(rewrite_sqrt_powers(pool, c, depth + 1));
      return pool.kind(id) == NodeKind::Add ? add(pool, std::move(kids)) : mul(pool, std::move(kids));
    }
    case NodeKind::Func: {
      IdList kids;
      for (ExprId c : pool.args(id)) kids.push_back(rewrite_sqrt_powers(pool, c, depth + 1));
      return pool.intern_func(pool.func_name(id), kids);
    }
    case NodeKind::Pow: {
      const ExprId c = rewrite_sqrt_powers(pool, pool.pow_base(id), depth + 1);
      const ExprId m = rewrite_sqrt_powers(pool, pool.pow_exp(id), depth + 1);
      if (std::optional<ExprId> x = sqrt_radicand(pool, c); x && pool.kind(m) == NodeKind::Integer) {
        if (std::optional<BigRat> q = rational_literal(pool, *x); q && q->sign() >= 0) {
          BigRat half(pool.integer(m).to_bigint(), BigInt(2));
          return pow(pool, rational_to_expr(pool, *q), rational_to_expr(pool, half));
        }
      }
      return pow(pool, c, m);
    }
    default: return id;
  }
}

// Puts the expression through rational-function cancellation and checks for a literal 0. The size
// limits are far tighter than the probe's. False means not shown, which includes too large and not
// convertible.
bool zero_by_cancellation(const ExprPool& pool, ExprId id) {
  std::optional<PolynomialSymbols> syms = free_symbols_sorted(pool, id);
  if (!syms || syms->symbols.size() > kCancelSymbols || syms->visited > kCancelNodes) return false;
  std::expected<ExprId, ConversionError> c = cancel(pool, id, IdList{});
  if (!c) return false;
  return literal_is_zero(pool, simplify(*c, pool).value);
}

// Runs the tests in order and returns the first verdict. The probe comes before the symbolic chain
// so that an expression it proves nonzero skips the rewriting. From the structural depth limit on,
// only the structural step is dropped; the others still run. A BudgetStop thrown inside passes
// through to the caller.
ZeroTest zero_test_core(const ExprPool& pool, ExprId e, std::uint32_t depth) {
  if (std::optional<ZeroTest> v = literal_zero_verdict(pool, e)) return *v;
  if (depth < kStructuralDepth)
    if (std::optional<ZeroTest> v = structural(pool, e, depth)) return *v;
  if (std::optional<ZeroTest> v = probe(pool, e)) return *v;
  // The symbolic chain: only a literal zero ends it.
  const ExprId e1 = simplify_expanded(e, pool).value;
  if (literal_is_zero(pool, e1)) return ZeroTest::Zero;
  if (literal_is_zero(pool, simplify_log_exp(e, pool, {}).value)) return ZeroTest::Zero;
  if (literal_is_zero(pool, simplify_log_exp(e1, pool, {}).value)) return ZeroTest::Zero;
  if (literal_is_zero(pool, simplify_trig_normal_form(e, pool).value)) return ZeroTest::Zero;
  const ExprId e2 = rewrite_sqrt_powers(pool, e, 0);
  // Equal ids mean that the rewrite changed nothing, so repeating the expansion would be wasted;
  // cancellation on e itself still follows.
  if (e2 != e) {
    if (literal_is_zero(pool, simplify_expanded(e2, pool).value)) return ZeroTest::Zero;
    if (zero_by_cancellation(pool, e2)) return ZeroTest::Zero;
  }
  if (zero_by_cancellation(pool, e)) return ZeroTest::Zero;
  return ZeroTest::Unknown;
}

// Simplifies once up front, whereas the recursive tests on subexpressions work on the parts as
// they stand.
ZeroTest zero_test(const ExprPool& pool, ExprId id) {
  // The test has no error result: a budget stop met by one of its walks leaves it undecided.
  try {
    return zero_test_core(pool, simplify(id, pool).value, 0);
  } catch (const BudgetStop&) {
    return ZeroTest::Unknown;
  }
}

void install_zero_test_hooks() noexcept {
  // The hook answers yes or no, so Unknown is reported as not zero; only a proved zero counts.
  set_egraph_zero_test_hook([](const ExprPool& pool, ExprId id) { return zero_test(pool, id) == ZeroTest::Zero; });
}

// ---------------------------------------------------------------- the note

std::string ZeroTestNote::message() const {
  if (determinant)
    return fmt::format(
        "cannot decide whether the determinant `{}` is zero; refusing to report an inverse that assumes it is not", text);
  return fmt::format(
      "cannot decide whether the entry `{}` is zero; refusing rather than report a rank, a factorisation or a "
      "minimal polynomial that silently assumes an answer",
      text);
}

// Must follow the same flag as message() and remediation(), so that code, text and advice describe
// the same refusal.
std::string_view ZeroTestNote::code() const noexcept { return determinant ? "E-MAT-004" : "E-LINALG-010"; }

std::optional<std::string_view> ZeroTestNote::remediation() const noexcept {
  if (determinant)
    return "rewrite the entries into a form whose determinant's vanishing is decidable, or substitute concrete values";
  return "rewrite the entry into a form whose vanishing is decidable, or substitute concrete values for the parameters";
}

namespace {

// The slot with its exclusive-access flag: a nested access is a broken invariant.
struct NoteSlot {
  std::optional<ZeroTestNote> note;
  bool busy = false;
};
// One slot per thread, so operations running on different threads do not overwrite each other's
// note.
thread_local NoteSlot t_note;

// Holds the busy flag for its own lifetime and gives access to the note. A second SlotAccess on
// the same thread while one is alive ends in fatal(), so nothing that might touch the note may run
// inside such a scope.
class SlotAccess {
 public:
  SlotAccess() {
    if (t_note.busy) fatal("zero-test note: already borrowed");
    t_note.busy = true;
  }
  ~SlotAccess() { t_note.busy = false; }
  std::optional<ZeroTestNote>& operator*() { return t_note.note; }
};

}  // namespace

namespace {

// The most of the undecided quantity's text a note keeps. The quantity can be any entry an
// elimination built, whose text may run to hundreds of millions of characters (every shared
// subexpression is written at each occurrence): the message shows its beginning and says it
// is cut.
constexpr std::size_t kNoteTextLimit = 1000;

// A sink that takes the first `limit` bytes and then refuses, which ends the display's walk.
class PrefixSink final : public TextSink {
 public:
  PrefixSink(std::string& out, std::size_t limit) noexcept : out_(&out), limit_(limit) {}
  bool write(std::string_view text) override {
    // Does not wrap below zero: the string starts empty and write() never takes it past the limit.
    const std::size_t room = limit_ - out_->size();
    if (text.size() <= room) {
      out_->append(text);
      return true;
    }
    // May split a multi-byte character; note_text repairs the end afterwards.
    out_->append(text.substr(0, room));
    cut_ = true;
    return false;
  }
  bool cut() const noexcept { return cut_; }

 private:
  std::string* out_;
  std::size_t limit_;
  bool cut_ = false;
};

// Displays the expression through the limited sink, so the work stops soon after the limit instead
// of writing out the whole text.
std::string note_text(const ExprPool& pool, ExprId id) {
  std::string text;
  PrefixSink sink(text, kNoteTextLimit);
  (void)fmt_expr(pool, id, sink);
  if (!sink.cut()) return text;
  // Back to the start of a character, so that the text stays valid UTF-8.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The loop above removed the trailing continuation bytes, and this removes their lead byte. A
  // final character that happened to be complete is dropped too, if it is not ASCII, which costs
  // one character at most.
  if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
  text += fmt::format("… (cut after {} characters; the expression is {} levels deep)", text.size(),
                      pool.depth(id));
  return text;
}

}  // namespace

// The text is built before the slot is opened, so the display walk does not run while the note is
// marked busy.
void record_zero_test_note(const ExprPool& pool, ExprId id, bool determinant) {
  ZeroTestNote n{note_text(pool, id), determinant};
  set_zero_test_note(std::move(n));
}

// Replaces a note that is already there; the slot keeps only the latest.
void set_zero_test_note(ZeroTestNote note) {
  SlotAccess s;
  *s = std::move(note);
}

void clear_zero_test_note() {
  SlotAccess s;
  (*s).reset();
}

std::optional<ZeroTestNote> take_zero_test_note() {
  SlotAccess s;
  // A moved-from optional still counts as holding a value, so the reset that follows is what
  // actually empties the slot. Without it the next take would return a hollow note.
  std::optional<ZeroTestNote> out = std::move(*s);
  (*s).reset();
  return out;
}

}  // namespace talvoro
