// Lean certificates of sums (Gosper's antidifference telescoping) and of the factorial product.
//
// In a sum certificate the index k is a natural number while summand, antidifference and closed
// form are real: lean_cast_term writes an expression over the index with every occurrence cast
// "(k : ℝ)" and exponents that involve the index kept natural-number expressions. It accepts only
// what these certificates prove: exact numbers, the index, sums, products and powers.
#include <mutex>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "logic/lean.hpp"

namespace talvoro {

// Turns a finite sum, an antidifference or the product 1·2·…·n into the text of a Lean file that
// states the identity and gives a tactic proof. For a sum, the caller passes in the summation
// engines; the certificate asks them for an antidifference G of the summand F, checks the shape of
// both, prints them over the reals and fills one of two templates. The shape checks also pick the
// tactics, because index denominators and index exponents need different proofs. Helpers refuse
// with nullopt or false, and the public certificate functions turn a refusal into an empty string.
// Expression depth is checked before the recursive shape checks and printers run.
const std::string_view LEAN_HEADER_SUM =
    "import Mathlib.Tactic\n"
    "import Mathlib.Algebra.BigOperators.Intervals\n"
    "import Mathlib.Algebra.BigOperators.Group.Finset\n"
    "\n"
    "open Finset\n"
    "\n";

namespace {

// ================================================================ the summation engines

std::mutex& lean_summation_lock() {
  // Function-local, so it is built on first use and can be called during static initialisation of
  // another translation unit.
  static std::mutex m;
  return m;
}

LeanSummation& lean_summation_slot() {
  static LeanSummation engines;
  return engines;
}

// ================================================================ printing over the index

std::optional<std::string> lean_cast_child(const ExprPool& pool, ExprId c, ExprId v, std::string_view name);

// The index itself must be caught by lean_cast_child before this is reached: a bare symbol has no
// case here and ends in nullopt, which is how other symbols are refused.
std::optional<std::string> lean_cast_node_impl(const ExprPool& pool, ExprId node, ExprId v, std::string_view name) {
  switch (pool.kind(node)) {
    case NodeKind::Integer: {
      const IntRef n = pool.integer(node);
      if (!n.fits_i64()) return std::nullopt;
      return fmt::format("({} : ℝ)", n.to_i64());
    }
    case NodeKind::Rational: {
      const BigRat& q = pool.rational(node);
      // mpz_get_si is only meaningful for values that fit a signed long, so both parts are tested
      // first.
      if (!mpz_fits_slong_p(mpq_numref(q.get())) || !mpz_fits_slong_p(mpq_denref(q.get()))) return std::nullopt;
      // The ascription covers the whole quotient, so 1/2 is real division; between naturals it
      // would round down to 0.
      return fmt::format("({} / {} : ℝ)", mpz_get_si(mpq_numref(q.get())), mpz_get_si(mpq_denref(q.get())));
    }
    case NodeKind::Add:
    case NodeKind::Mul: {
      std::string out = "(";
      const auto args = pool.args(node);
      for (std::size_t i = 0; i < args.size(); ++i) {
        std::optional<std::string> t = lean_cast_child(pool, args[i], v, name);
        if (!t) return std::nullopt;
        if (i > 0) out += pool.kind(node) == NodeKind::Add ? " + " : " * ";
        out += *t;
      }
      return out + ")";
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(node), e = pool.pow_exp(node);
      const std::optional<std::string> b = lean_cast_child(pool, base, v, name);
      if (!b) return std::nullopt;
      // The bare name keeps the exponent in ℕ: 2^k becomes "((2 : ℝ)) ^ k", the form that pow_succ
      // rewrites.
      if (e == v) return fmt::format("({}) ^ {}", *b, name);
      if (contains_symbol(pool, e, v)) {
        std::optional<std::string> et = render_infix_node(pool, e, v, name);
        if (!et) return std::nullopt;
        return fmt::format("({}) ^ {}", *b, *et);
      }
      // Exponent -1 gives "(b)⁻¹" and -3 gives "(b)⁻¹ ^ (3 : ℕ)", where substr(1) drops the minus
      // sign. A negative exponent beyond 64 bits matches neither branch, falls through to
      // lean_cast_term and is refused there as an integer that does not fit.
      if (pool.kind(e) == NodeKind::Integer) {
        const IntRef n = pool.integer(e);
        if (n.sign() < 0 && n.fits_i64()) {
          if (n.to_i64() == -1) return fmt::format("({})⁻¹", *b);
          return fmt::format("({})⁻¹ ^ ({} : ℕ)", *b, n.to_decimal().substr(1));
        }
        if (n.sign() >= 0) return fmt::format("({}) ^ ({} : ℕ)", *b, n.to_decimal());
      }
      // Reached by exponents free of the index that are not plain integers, such as 1/2, which
      // therefore become real exponents.
      std::optional<std::string> et = lean_cast_term(pool, e, v, name);
      if (!et) return std::nullopt;
      return fmt::format("({}) ^ {}", *b, *et);
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> lean_cast_child(const ExprPool& pool, ExprId c, ExprId v, std::string_view name) {
  if (c == v) return fmt::format("({} : ℝ)", name);
  return lean_cast_node_impl(pool, c, v, name);
}

// ================================================================ shape predicates

struct LeanSumShape {
  const ExprPool& pool;
  ExprId k;

  // Holds when the tree is built from exact numbers, k, sums, products and powers alone. The bare
  // index fails as a root, since only children are compared with k, so callers test for it
  // separately.
  bool index_arithmetic(ExprId node) const {
    switch (pool.kind(node)) {
      case NodeKind::Integer: case NodeKind::Rational: return true;
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow:
        for (ExprId c : pool.args(node))
          if (c != k && !index_arithmetic(c)) return false;
        return true;
      default: return false;
    }
  }

  // Looks for a negative integer power whose base involves k. For k⁻¹·(k+1)⁻¹ it is true, while
  // 2⁻¹ does not count because its base is constant.
  bool index_denominator(ExprId node) const {
    switch (pool.kind(node)) {
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func:
        for (ExprId c : pool.args(node))
          if (index_denominator(c)) return true;
        return false;
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(node), e = pool.pow_exp(node);
        if (pool.kind(e) == NodeKind::Integer && pool.integer(e).sign() < 0 && (b == k || contains_symbol(pool, b, k)))
          return true;
        return index_denominator(b) || index_denominator(e);
      }
      default: return false;
    }
  }

  // True as soon as some exponent involves k. Once that test fails for a power, its exponent is
  // free of k, so only the base is left to search.
  bool index_exponent(ExprId node) const {
    switch (pool.kind(node)) {
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func:
        for (ExprId c : pool.args(node))
          if (index_exponent(c)) return true;
        return false;
      case NodeKind::Pow: {
        const ExprId e = pool.pow_exp(node);
        if (e == k || contains_symbol(pool, e, k)) return true;
        return index_exponent(pool.pow_base(node));
      }
      default: return false;
    }
  }

  // Where k occurs in an exponent, the base must be an integer literal of at most 64 bits and
  // absolute value at least 2. So 2^k and (-3)^k pass, while k^k and (1/2)^k are refused. Powers
  // with constant exponents are only searched for nested cases.
  bool exponential_bases_ok(ExprId node) const {
    switch (pool.kind(node)) {
      case NodeKind::Add: case NodeKind::Mul:
        for (ExprId c : pool.args(node))
          if (!exponential_bases_ok(c)) return false;
        return true;
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(node), e = pool.pow_exp(node);
        if (e == k || contains_symbol(pool, e, k)) {
          if (pool.kind(b) != NodeKind::Integer) return false;
          const IntRef n = pool.integer(b);
          if (n.bit_length() > 64) return false;
          if (n.fits_i64() && n.to_i64() > -2 && n.to_i64() < 2) return false;  // 1^k, 0^k, (-1)^k
          return exponential_bases_ok(e);
        }
        return exponential_bases_ok(b) && exponential_bases_ok(e);
      }
      default: return true;
    }
  }

  // The closed form may hold exact numbers, the symbolic upper bound and arithmetic of these.
  bool closed_form_ok(ExprId c, ExprId hi, bool hi_is_name) const {
    switch (pool.kind(c)) {
      case NodeKind::Integer: case NodeKind::Rational: return true;
      // A symbol is accepted only if it is the upper bound, because that is the one variable the
      // emitted example declares.
      case NodeKind::Symbol: return hi_is_name && c == hi && pool.symbol_name(c) != "∞";
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow:
        for (ExprId a : pool.args(c))
          if (a == k || !closed_form_ok(a, hi, hi_is_name)) return false;
        return true;
      default: return false;
    }
  }
};

// One end of the interval: when is_name is set, name holds the Lean identifier and number stays 0;
// otherwise number holds the value and name is empty.
struct LeanSumBound {
  bool is_name = false;
  std::uint64_t number = 0;
  std::string name;
};

// Accepts a symbol that can stand for a natural-number variable, or a non-negative integer literal
// within 64 signed bits. The symbol pi is a constant and ∞ is no natural, so both are refused, as
// are compound bounds such as n + 1.
std::optional<LeanSumBound> lean_classify_sum_bound(const ExprPool& pool, ExprId node) {
  if (pool.kind(node) == NodeKind::Symbol) {
    const std::string_view n = pool.symbol_name(node);
    if (n == "pi" || n == "∞") return std::nullopt;
    return LeanSumBound{true, 0, lean_name(n)};
  }
  if (pool.kind(node) == NodeKind::Integer) {
    const IntRef v = pool.integer(node);
    if (v.sign() < 0 || !v.fits_i64()) return std::nullopt;
    return LeanSumBound{false, static_cast<std::uint64_t>(v.to_i64()), {}};
  }
  return std::nullopt;
}

bool lean_is_or_contains_infinity(const ExprPool& pool, ExprId node) {
  return node == pos_infinity(pool) || contains_infinity(pool, node);
}

std::string lean_bound_text(const LeanSumBound& b) { return b.is_name ? b.name : std::to_string(b.number); }

// Parenthesised for a name so that it can be used as a function argument: n gives "(n + 1)" and 5
// gives "6". The addition cannot wrap, since classified numbers fit a signed 64-bit integer.
std::string lean_successor_text(const LeanSumBound& b) {
  return b.is_name ? fmt::format("({} + 1)", b.name) : std::to_string(b.number + 1);
}

// Expects g written over t and f over k. The first example states the step identity for one k; the
// second sums it over range n, rewriting each F(k) as G(k+1) − G(k) and closing with
// sum_range_sub.
std::string lean_indefinite_sum_file(const std::string& g, const std::string& f, const std::string& bound_name,
                                     bool geometric) {
  std::string text(LEAN_HEADER_SUM);
  text += "-- Gosper antidifference: G(k+1) − G(k) = F(k)\n";
  text += fmt::format(
      "example (k : ℕ) :\n    (fun t : ℕ => {0}) (k + 1) - (fun t : ℕ => {0}) k = {1} := by\n  {2}\n", g, f,
      geometric ? "simp\n  try rw [pow_succ]\n  ring" : "simp\n  ring");
  text += "\n";
  text += "-- The difference telescopes on Finset.range.\n";
  // The replacement tactics carry their own four-space indents after the first line, which must
  // match the indent in front of {3}, because Lean's tactic blocks depend on columns.
  text += fmt::format(
      "example (n : ℕ) :\n"
      "    ∑ {0} ∈ range n, {1} = (fun t : ℕ => {2}) n - (fun t : ℕ => {2}) 0 := by\n"
      "  let G : ℕ → ℝ := fun t => {2}\n"
      "  have hΔ : ∀ k : ℕ, G (k + 1) - G k = {1} := by\n"
      "    {3}\n"
      "  calc\n"
      "    ∑ {0} ∈ range n, {1}\n"
      "        = ∑ k ∈ range n, (G (k + 1) - G k) := sum_congr rfl fun k _ => (hΔ k).symm\n"
      "    _ = G n - G 0 := sum_range_sub G n\n"
      "    _ = (fun t : ℕ => {2}) n - (fun t : ℕ => {2}) 0 := by simp [G]\n",
      bound_name, f, g, geometric ? "intro k\n    simp [G, pow_succ]\n    ring" : "intro k\n    simp [G]\n    ring");
  return text;
}

// Builds the proof in three stages: hΔ is the step identity, htel telescopes it over the interval
// to G(hi+1) − G(lo), and the calc block links the sum to the closed form. The caller must ensure
// that lo is a number, that lo is at most 1 when hi is a name, that lo does not exceed a numeric
// hi, and that lo is at least 1 when there is a denominator.
std::string lean_definite_sum_file(const std::string& g, const std::string& f, const std::string& bound_name,
                                   bool has_denominator, bool geometric, const LeanSumBound& lo, const LeanSumBound& hi,
                                   const std::string& closed) {
  const std::string lo_text = lean_bound_text(lo), hi_text = lean_bound_text(hi);
  const std::string interval = fmt::format("Icc ({} : ℕ) {}", lo_text, hi_text);
  const std::string head = hi.is_name ? fmt::format("example ({} : ℕ)", hi.name) : std::string("example");
  const std::string succ = lean_successor_text(hi);
  std::string htel;
  // sum_range_sub only speaks about sums over range, so Icc is first turned into the half-open Ico
  // up to hi + 1. From 0 that is already a range; other lower bounds need a shift of the index.
  if (lo.number == 0) {
    htel = fmt::format("    rw [← Nat.Ico_succ_right, Nat.Ico_zero_eq_range]\n    exact sum_range_sub G ({})\n", succ);
  } else if (lo.number == 1) {
    htel = fmt::format(
        "    rw [← Nat.Ico_succ_right, sum_Ico_eq_sum_range]\n"
        "    try simp only [Nat.succ_sub_one]\n"
        "    convert sum_range_sub (fun i => G (i + 1)) {} using 1\n"
        "    try simp [add_assoc, add_comm, add_left_comm]\n",
        hi_text);
  } else {
    // Only numeric upper bounds get here, as the count hi − lo + 1 is computed now. For 3..7 it is
    // 5, so the shifted telescope runs from G (3 + 0) to G (3 + 5), that is G 8 − G 3.
    htel = fmt::format(
        "    rw [← Nat.Ico_succ_right, sum_Ico_eq_sum_range]\n"
        "    convert sum_range_sub (fun i => G ({} + i)) {} using 1\n"
        "    try simp [add_assoc, add_comm, add_left_comm]\n",
        lo.number, hi.number - lo.number + 1);
  }
  // With a denominator the identity is claimed only inside the interval, because Lean defines
  // division by zero as 0. For F = 1/(k(k+1)) and G = −1/k, k = 0 would give G(1) − G(0) = −1 but
  // F(0) = 0. Membership in the interval yields the k ≠ 0 that field_simp needs.
  const std::string statement = has_denominator ? fmt::format("∀ k ∈ {}, G (k + 1) - G k = {}", interval, f)
                                                : fmt::format("∀ k : ℕ, G (k + 1) - G k = {}", f);
  const std::string proof = has_denominator
                                ? "intro k hk\n    have hk0 : k ≠ 0 := by\n      rw [mem_Icc] at hk\n      omega\n    simp "
                                  "[G]\n    field_simp [hk0]\n    ring"
                                : geometric ? "intro k\n    simp [G, pow_succ]\n    ring"
                                            : "intro k\n    simp [G]\n    ring";
  // hΔ takes the membership proof hk only in its restricted form, so this term has to match the
  // statement chosen above. The symm is there because the calc step goes from F to the difference.
  const std::string step =
      has_denominator ? "sum_congr rfl fun k hk => (hΔ k hk).symm" : "sum_congr rfl fun k _ => (hΔ k).symm";
  std::string text(LEAN_HEADER_SUM);
  text += fmt::format("-- Σ_{{k={0}..{1}}} F(k) = G(hi+1) − G(lo)  (Gosper antidifference; Finset.sum telescope)\n",
                      lo_text, hi_text);
  // {10} ends with its own newline, which is why calc follows it on the same template line. The
  // closing tactics sit under try, so one that has nothing left to do does not fail the proof.
  text += fmt::format(
      "{0} :\n"
      "    ∑ {1} ∈ {2}, {3} = {4} := by\n"
      "  let G : ℕ → ℝ := fun t => {5}\n"
      "  have hΔ : {6} := by\n"
      "    {7}\n"
      "  have htel : ∑ k ∈ {2}, (G (k + 1) - G k) = {8} - {9} := by\n"
      "{10}  calc\n"
      "    ∑ {1} ∈ {2}, {3}\n"
      "        = ∑ k ∈ {2}, (G (k + 1) - G k) := {11}\n"
      "    _ = {8} - {9} := htel\n"
      "    _ = {4} := by\n"
      "        simp [G]\n"
      "        try simp [pow_zero]\n"
      "        try field_simp\n"
      "        try ring\n"
      "        try norm_num\n",
      head, bound_name, interval, f, closed, g, statement, proof, "G " + succ, "G " + lo_text, htel, step);
  return text;
}

bool lean_sum_depth_ok(const ExprPool& pool, std::initializer_list<ExprId> ids) {
  for (ExprId id : ids)
    if (pool.depth(id) > kLeanMaxDepth) return false;
  return true;
}

}  // namespace

// Replaces the whole set of engines under the lock, so a concurrent reader sees either the old set
// or the new one.
void set_lean_summation(LeanSummation engines) {
  std::lock_guard<std::mutex> g(lean_summation_lock());
  lean_summation_slot() = std::move(engines);
}

// The copy is made while the lock is held; the caller can then use it without locking, and a later
// replacement does not affect it.
LeanSummation lean_summation() {
  std::lock_guard<std::mutex> g(lean_summation_lock());
  return lean_summation_slot();
}

// A node equal to v gives false, which is why callers pair this with an equality test when the
// root counts too.
bool contains_symbol(const ExprPool& pool, ExprId node, ExprId v) {
  // Below node, every kind of child.
  return node != v && any_node(pool, node, [&](ExprId e) { return e == v; }, WalkInto::All);
}

// Depth-checked entry to the casting printer. v need not be the summation index: the closed form
// is printed through here with the symbolic upper bound as v.
std::optional<std::string> lean_cast_term(const ExprPool& pool, ExprId node, ExprId v, std::string_view name) {
  if (pool.depth(node) > kLeanMaxDepth) return std::nullopt;
  return lean_cast_child(pool, node, v, name);
}

// Prints an exponent as a natural-number expression, without casts: k + 1 stays "(k + 1)".
// Negative integers are refused because subtraction in ℕ stops at 0, and rationals and nested
// powers have no form here. A root equal to v is handled by the caller.
std::optional<std::string> render_infix_node(const ExprPool& pool, ExprId node, ExprId v, std::string_view name) {
  switch (pool.kind(node)) {
    case NodeKind::Integer: {
      const IntRef n = pool.integer(node);
      if (n.sign() < 0 || !n.fits_i64()) return std::nullopt;
      return n.to_decimal();
    }
    case NodeKind::Add:
    case NodeKind::Mul: {
      std::string out = "(";
      const auto args = pool.args(node);
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += pool.kind(node) == NodeKind::Add ? " + " : " * ";
        if (args[i] == v) {
          out += name;
          continue;
        }
        std::optional<std::string> t = render_infix_node(pool, args[i], v, name);
        if (!t) return std::nullopt;
        out += *t;
      }
      return out + ")";
    }
    default: return std::nullopt;
  }
}

// Returns the file text, or an empty string as soon as a requirement fails. The engine's G passes
// the same depth and shape checks as the summand before it is printed.
std::string lean_sum_certificate(const ExprPool& pool, ExprId summand, ExprId index, const SumBounds& bounds,
                                 const LeanSummation& engines) {
  const ExprId f = summand, k = index;
  if (pool.kind(k) != NodeKind::Symbol || !engines.indefinite) return {};
  if (!lean_sum_depth_ok(pool, {f}) || (bounds.definite && !lean_sum_depth_ok(pool, {bounds.lo, bounds.hi}))) return {};
  const LeanSumShape shape{pool, k};
  if (f != k && !shape.index_arithmetic(f)) return {};
  const std::optional<ExprId> g = engines.indefinite(pool, f, k);
  if (!g || !lean_sum_depth_ok(pool, {*g})) return {};
  if (*g != k && !shape.index_arithmetic(*g)) return {};
  const bool has_denominator = shape.index_denominator(f) || shape.index_denominator(*g);
  bool geometric = false;
  // The proof templates cover either index denominators or index exponents, not both together, so
  // a mixture such as 2^k/k is refused.
  if (shape.index_exponent(f) || shape.index_exponent(*g)) {
    if (has_denominator || !shape.exponential_bases_ok(f) || !shape.exponential_bases_ok(*g)) return {};
    geometric = true;
  }
  const std::optional<std::string> g_text = *g == k ? std::optional<std::string>("(t : ℝ)") : lean_cast_term(pool, *g, k, "t");
  const std::optional<std::string> f_text = lean_cast_term(pool, f, k, "k");
  if (!g_text || !f_text) return {};
  // A constant summand leaves the binder unused, and the underscore keeps Lean's unused-variable
  // linter quiet.
  const std::string bound_name = f == k || contains_symbol(pool, f, k) ? "k" : "_k";
  std::string file;
  if (bounds.definite) {
    const ExprId lo_id = bounds.lo, hi_id = bounds.hi;
    if (lean_is_or_contains_infinity(pool, lo_id) || lean_is_or_contains_infinity(pool, hi_id)) return {};
    if (lo_id == k || hi_id == k) return {};
    const std::optional<LeanSumBound> lo = lean_classify_sum_bound(pool, lo_id);
    if (!lo) return {};
    const std::optional<LeanSumBound> hi = lean_classify_sum_bound(pool, hi_id);
    if (!hi || lo->is_name) return {};
    // With a symbolic upper bound the identity must hold for every natural n, including 0. From
    // lower bound 1, n = 0 gives an empty sum and G 1 − G 1 = 0; from 2 the sum is still 0 but G 1
    // − G 2 need not be. Numeric bounds just have to be in order.
    if (hi->is_name ? lo->number > 1 : lo->number > hi->number) return {};
    // The proof derives k ≠ 0 from the lower bound, which a bound of 0 cannot supply.
    if (has_denominator && lo->number < 1) return {};
    if (!engines.definite) return {};
    const std::optional<ExprId> c = engines.definite(pool, f, k, lo_id, hi_id);
    if (!c || !lean_sum_depth_ok(pool, {*c}) || *c == k || !shape.closed_form_ok(*c, hi_id, hi->is_name)) return {};
    std::optional<std::string> closed;
    // With a numeric upper bound the closed form holds no symbols. With a symbolic one, the bound
    // is a natural number in Lean, so each occurrence outside an exponent needs the cast to ℝ.
    if (!hi->is_name) {
      closed = lean_term(pool, *c);
    } else {
      const std::string m = symbol_name_or_empty(pool, hi_id);
      if (m.empty()) return {};
      closed = lean_cast_term(pool, *c, hi_id, lean_name(m));
    }
    if (!closed) return {};
    file = lean_definite_sum_file(*g_text, *f_text, bound_name, has_denominator, geometric, *lo, *hi, *closed);
  } else {
    // The indefinite template states its identity for every natural k, including 0, so there is no
    // way to obtain k ≠ 0.
    if (has_denominator) return {};
    file = lean_indefinite_sum_file(*g_text, *f_text, bound_name, geometric);
  }
  // Lean accepts a sorry with no more than a warning, so a file that mentions one would not count
  // as a proof.
  if (file.empty() || mentions_sorry_or_admit(file)) return {};
  return file;
}

// Covers just the product of k itself from 1, stated in ℕ with no casts or engines. An upper bound
// of 5 gives "∏ k ∈ Icc (1 : ℕ) 5, k = Nat.factorial 5".
std::string lean_factorial_product_certificate(const ExprPool& pool, ExprId factor, ExprId index, ExprId lower,
                                               ExprId upper) {
  if (factor != index) return {};
  for (ExprId b : {lower, upper})
    if (lean_is_or_contains_infinity(pool, b)) return {};
  if (lower == index || upper == index) return {};
  const std::optional<LeanSumBound> lo = lean_classify_sum_bound(pool, lower);
  if (!lo || lo->is_name || lo->number != 1) return {};
  const std::optional<LeanSumBound> hi = lean_classify_sum_bound(pool, upper);
  // A numeric upper bound below 1 is refused, but a symbolic n may still be 0: the product is then
  // empty and equals 1 = 0!.
  if (!hi || (!hi->is_name && hi->number < 1)) return {};
  const std::string n = lean_bound_text(*hi);
  const std::string head = hi->is_name ? fmt::format("example ({} : ℕ)", hi->name) : std::string("example");
  std::string text(LEAN_HEADER_SUM);
  text += "-- ∏_{k=1}^{n} k = n!  (Mathlib Finset.prod_Ico_id_eq_factorial)\n";
  // The library lemma is stated for Ico 1 (n + 1), so the closed interval is rewritten to that
  // form before exact can match.
  text += fmt::format("{0} : ∏ k ∈ Icc (1 : ℕ) {1}, k = Nat.factorial {1} := by\n  rw [← Nat.Ico_succ_right]\n  exact "
                      "prod_Ico_id_eq_factorial {1}\n",
                      head, n);
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

}  // namespace talvoro
