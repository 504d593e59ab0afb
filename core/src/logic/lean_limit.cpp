// Lean certificates of classical limits: a Filter.Tendsto statement closed by one Mathlib lemma
// or a short tactic, for the pairs (function, value) of a fixed table. The point the variable
// tends to is implied by the entry (0 for sin(x)/x, +∞ for every other one).
#include <fmt/format.h>

#include "kernel/expr_predicates.hpp"
#include "kernel/pool.hpp"
#include "logic/lean.hpp"
#include "series/service_routines.hpp"

namespace talvoro {

namespace {

// Prefix of each certificate. The open line lets the proofs below use short names such as
// tendsto_exp_atTop in place of Real.tendsto_exp_atTop.
constexpr std::string_view kLeanHeaderLimit =
    "import Mathlib.Tactic\n"
    "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Pow.Real\n"
    "import Mathlib.Analysis.SpecialFunctions.Pow.Deriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
    "import Mathlib.Analysis.Calculus.Deriv.Slope\n"
    "import Mathlib.Topology.Algebra.Order.LiminfLimsup\n"
    "\n"
    "open Real Filter Topology\n"
    "\n";

// Reads sin(x)/x as the slope of sin at 0, so the limit is the derivative there, cos 0 = 1.
// mul_comm absorbs the order in which the two factors were printed.
constexpr std::string_view kLeanSincProof =
    "by\n"
    "    have h := hasDerivAt_iff_tendsto_slope.mp (Real.hasDerivAt_sin (0 : ℝ))\n"
    "    simp only [cos_zero] at h\n"
    "    convert h using 1\n"
    "    ext x\n"
    "    simp [slope, sin_zero, sub_zero, smul_eq_mul, mul_comm]";

// Structural tests on pool nodes, with the variable compared by id. They match fixed shapes and do
// no algebra, so an equivalent expression stored in another form is simply not recognised. The
// pool is borrowed and must outlive the struct.
struct LeanLimitShapes {
  const ExprPool& pool;
  ExprId x;

  // An integer beyond 64 bits answers false here, before to_i64 is called on it.
  bool integer_is(ExprId id, std::int64_t v) const {
    if (pool.kind(id) != NodeKind::Integer) return false;
    const IntRef n = pool.integer(id);
    return n.fits_i64() && n.to_i64() == v;
  }

  bool is_reciprocal_of(ExprId node) const {
    return pool.kind(node) == NodeKind::Pow && pool.pow_base(node) == x && integer_is(pool.pow_exp(node), -1);
  }

  std::optional<std::int64_t> small_power_exponent(ExprId node) const {
    if (pool.kind(node) != NodeKind::Pow || pool.pow_base(node) != x || pool.kind(pool.pow_exp(node)) != NodeKind::Integer)
      return std::nullopt;
    const IntRef m = pool.integer(pool.pow_exp(node));
    // The lower bound of 1 keeps m - 1 non-negative where the caller prints it; 64 is still
    // accepted, 65 is not.
    if (!m.fits_i64() || m.to_i64() < 1 || m.to_i64() > 64) return std::nullopt;
    return m.to_i64();
  }

  // The factors come back in stored order, so callers test both arrangements.
  std::optional<std::pair<ExprId, ExprId>> two_factors(ExprId node) const {
    if (pool.kind(node) != NodeKind::Mul || pool.arity(node) != 2) return std::nullopt;
    return std::make_pair(pool.args(node)[0], pool.args(node)[1]);
  }

  bool is_exp_of(ExprId node, auto&& arg_ok) const {
    return pool.kind(node) == NodeKind::Func && pool.func_name(node) == "exp" && pool.arity(node) == 1 &&
           arg_ok(pool.args(node)[0]);
  }

  bool is_sinc(ExprId node) const {
    const auto f = two_factors(node);
    if (!f) return false;
    auto is_sin_x = [&](ExprId e) {
      return pool.kind(e) == NodeKind::Func && pool.func_name(e) == "sin" && pool.arity(e) == 1 && pool.args(e)[0] == x;
    };
    return (is_sin_x(f->first) && is_reciprocal_of(f->second)) || (is_sin_x(f->second) && is_reciprocal_of(f->first));
  }

  // Expects the negated variable as a product of x and the integer -1, in either order, inside
  // exp.
  bool is_exp_neg_var(ExprId node) const {
    return is_exp_of(node, [&](ExprId a) {
      const auto f = two_factors(a);
      return f && ((f->first == x && integer_is(f->second, -1)) || (f->second == x && integer_is(f->first, -1)));
    });
  }

  bool is_one_times_reciprocal(ExprId node) const {
    const auto f = two_factors(node);
    return f && ((integer_is(f->first, 1) && is_reciprocal_of(f->second)) ||
                 (integer_is(f->second, 1) && is_reciprocal_of(f->first)));
  }

  std::optional<std::int64_t> exp_integer_argument(ExprId node) const {
    if (pool.kind(node) != NodeKind::Func || pool.func_name(node) != "exp" || pool.arity(node) != 1) return std::nullopt;
    const ExprId a = pool.args(node)[0];
    if (pool.kind(a) != NodeKind::Integer || !pool.integer(a).fits_i64()) return std::nullopt;
    return pool.integer(a).to_i64();
  }

  std::optional<std::int64_t> reciprocal_multiple(ExprId node) const {
    const IntegerTimesReciprocal r = integer_times_reciprocal(pool, node, x);
    if (!r.matched) return std::nullopt;
    return r.k;
  }

  // (1 + k/x)^x: k.
  std::optional<std::int64_t> compound_interest_constant(ExprId node) const {
    // Traced on (1 + 3/x)^x: the exponent is x, the base is a two-term sum with a 1, the other
    // term is 3 * x⁻¹, and the result is 3.
    if (pool.kind(node) != NodeKind::Pow || pool.pow_exp(node) != x) return std::nullopt;
    const ExprId b = pool.pow_base(node);
    if (pool.kind(b) != NodeKind::Add || pool.arity(b) != 2) return std::nullopt;
    ExprId t = 0;
    if (integer_is(pool.args(b)[0], 1)) t = pool.args(b)[1];
    else if (integer_is(pool.args(b)[1], 1)) t = pool.args(b)[0];
    else return std::nullopt;
    // A bare x⁻¹ has no integer factor to read, so k = 1 is answered directly.
    if (is_reciprocal_of(t)) return 1;
    return reciprocal_multiple(t);
  }

  // m for x^m (x itself is m = 1).
  std::optional<std::int64_t> power_of_var(ExprId node) const {
    if (node == x) return 1;
    return small_power_exponent(node);
  }
};

struct LeanLimitEntry {
  std::string proof;
  std::string_view source;
  std::string_view label;
};

}  // namespace

std::string lean_limit_certificate(const ExprPool& pool, ExprId g, ExprId var, ExprId limit) {
  // Rejects deep expressions before they are rendered; an empty string means no certificate.
  if (pool.depth(g) > kLeanMaxDepth || pool.depth(limit) > kLeanMaxDepth) return {};
  const ExprId x = var, l = limit;
  const std::string n = lean_name(symbol_name_or_x(pool, x));
  const std::string gt = lean_term(pool, g, true);
  const bool at_infinity = pool.kind(l) == NodeKind::Symbol && pool.symbol_name(l) == "∞";
  const bool at_zero = pool.kind(l) == NodeKind::Integer && pool.integer(l).is_zero();
  std::string target, display;
  if (at_infinity) {
    target = "Filter.atTop";
    display = "+∞";
  } else {
    display = lean_zero_one_or_term(pool, l, l);
    // nhds takes its point as one argument, so a display without a leading parenthesis gets a pair
    // of its own.
    target = !display.empty() && display[0] == '(' ? fmt::format("(nhds {})", display) : fmt::format("(nhds ({}))", display);
  }
  const LeanLimitShapes s{pool, x};
  constexpr std::string_view kAtTop = "Filter.atTop";
  constexpr std::string_view kPlusInf = "x→+∞";
  std::optional<LeanLimitEntry> e;
  // The first matching entry wins, and each test pairs the shape of g with the claimed limit, so a
  // known function with a different value yields nothing.
  if (s.integer_is(l, 1) && s.is_sinc(g)) {
    // The source is the punctured neighbourhood of 0, which is what the slope lemma speaks of. The
    // braces in {0} are Lean's set notation; they survive because this text is passed to
    // fmt::format as an argument and not as the format string.
    e = LeanLimitEntry{std::string(kLeanSincProof), "(nhdsWithin (0 : ℝ) ({0} : Set ℝ)ᶜ)", "x→0"};
  } else if (auto k = s.compound_interest_constant(g); k && s.exp_integer_argument(l) == k) {
    // Reached only if the k read from g equals the one read from the limit: (1 + 3/x)^x needs
    // exp(3). A limit of another shape gives nullopt, which never equals a set k.
    e = LeanLimitEntry{fmt::format("by\n    simpa [div_eq_mul_inv, one_div, mul_comm] using tendsto_one_plus_div_rpow_exp ({} : ℝ)", *k),
                       kAtTop, kPlusInf};
  } else if (at_zero && s.is_exp_neg_var(g)) {
    e = LeanLimitEntry{"tendsto_exp_neg_atTop_nhds_zero", kAtTop, kPlusInf};
  } else if (auto f = s.two_factors(g); at_zero && f &&
             ((s.power_of_var(f->first) && s.is_exp_neg_var(f->second)) ||
              (s.power_of_var(f->second) && s.is_exp_neg_var(f->first)))) {
    // One of the two orders has already matched, so the dereference is valid; the first is tested
    // again to learn which factor is the power. x^3 * exp(-x) gives m = 3, x * exp(-x) gives m =
    // 1.
    const std::int64_t m = s.power_of_var(f->first) && s.is_exp_neg_var(f->second) ? *s.power_of_var(f->first)
                                                                                     : *s.power_of_var(f->second);
    e = LeanLimitEntry{fmt::format("by\n    simpa [mul_comm] using tendsto_pow_mul_exp_neg_atTop_nhds_zero {}", m), kAtTop,
                       kPlusInf};
  } else if (at_infinity && s.is_exp_of(g, [&](ExprId a) { return a == x; })) {
    e = LeanLimitEntry{"tendsto_exp_atTop", kAtTop, kPlusInf};
  } else if (at_infinity && g == x) {
    e = LeanLimitEntry{"tendsto_id", kAtTop, kPlusInf};
  } else if (auto m = s.small_power_exponent(g); at_infinity && m) {
    // The lemma needs a proof that the exponent is not zero. For x^3 the text is Nat.succ_ne_zero
    // 2, which states that the successor of 2, that is 3, is non-zero.
    e = LeanLimitEntry{fmt::format("tendsto_pow_atTop (Nat.succ_ne_zero {})", *m - 1), kAtTop, kPlusInf};
  } else if (at_zero && (s.is_reciprocal_of(g) || s.is_one_times_reciprocal(g))) {
    e = LeanLimitEntry{"by\n    simpa [mul_one] using tendsto_inv_atTop_zero", kAtTop, kPlusInf};
  }
  if (!e) return {};
  std::string text(kLeanHeaderLimit);
  // Doubled braces print as single ones, so the label appears as lim_{x→+∞}.
  text += fmt::format("-- Filter.Tendsto certificate: lim_{{{}}} f(x) = {}\n", e->label, display);
  text += fmt::format("example : Filter.Tendsto (fun ({} : ℝ) => {}) {} {} :=\n", n, gt, e->source, target);
  text += "  " + e->proof + "\n";
  // Lean accepts sorry with only a warning, so a text that mentions it is withheld instead of
  // passing for a proof.
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

}  // namespace talvoro
