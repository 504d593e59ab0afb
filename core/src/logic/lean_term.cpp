// The Lean term printer and the test on names.
#include <array>
#include <limits>

#include <fmt/format.h>
#include <mpfr.h>

#include "kernel/arity.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"
#include "kernel/unicode_properties.hpp"
#include "logic/lean.hpp"

namespace talvoro {

namespace {

// Words that are Lean keywords or tokens, or notations that the certificates' `open Real`
// and Mathlib give a meaning of their own (π is Real.pi, ℝ the reals): a symbol or binder so
// named would change or break the statement.
constexpr std::array<std::string_view, 87> kLeanReserved = {
    "_",          "at",          "by",         "do",         "else",         "end",          "fun",
    "from",       "have",        "if",         "import",     "in",           "let",          "match",
    "open",       "show",        "then",       "with",       "where",        "example",      "theorem",
    "lemma",      "def",         "axiom",      "axioms",     "instance",     "structure",    "class",
    "inductive",  "coinductive", "namespace",  "section",    "variable",     "universe",     "Type",
    "Sort",       "Prop",        "sorry",      "admit",      "calc",         "suffices",     "obtain",
    "return",     "for",         "unless",     "mut",        "try",          "catch",        "finally",
    "break",      "continue",    "deriving",   "private",    "protected",    "noncomputable", "partial",
    "unsafe",     "macro",       "macro_rules", "syntax",    "notation",     "infix",        "infixl",
    "infixr",     "prefix",      "postfix",    "local",      "scoped",       "set_option",   "attribute",
    "mutual",     "abbrev",      "opaque",     "export",     "hiding",       "renaming",     "extends",
    "forall",     "exists",      "this",       "using",      "λ",            "Π",            "Σ",
    "π",          "ℝ",           "ℕ",
};

// Consulted by write_func only for calls with exactly one argument. The Lean name can differ in
// more than the prefix: atan becomes Real.arctan and gamma becomes Real.Gamma.
constexpr std::string_view kLeanRealFunctions[][2] = {
    {"sin", "Real.sin"},   {"cos", "Real.cos"},   {"tan", "Real.tan"},       {"exp", "Real.exp"},
    {"log", "Real.log"},   {"sqrt", "Real.sqrt"}, {"sinh", "Real.sinh"},     {"cosh", "Real.cosh"},
    {"tanh", "Real.tanh"}, {"atan", "Real.arctan"}, {"asin", "Real.arcsin"}, {"gamma", "Real.Gamma"},
};

// The printer of one term: appends to `out`, checks with the meter as it goes.
class LeanTermPrinter {
 public:
  LeanTermPrinter(const ExprPool& pool, std::string& out) : pool_(pool), out_(out), meter_(true) {}

  // Appends one subterm, recursing through the helpers below. A node with no Lean form here
  // becomes `sorry` in place, while its siblings still print. Once stopped_ is set each further
  // call returns at once, but the enclosing calls still append their brackets, so the text is then
  // incomplete and has to be discarded.
  void write(ExprId id, bool fold) {
    if (stopped_) return;
    const std::size_t before = out_.size();
    if (!meter_.step(0, out_.size())) return stop();
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: out_ += fmt::format("({} : ℝ)", lean_name(pool_.symbol_name(id))); break;
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        if (v.fits_i64()) out_ += fmt::format("({} : ℝ)", v.to_i64());
        else out_ += "sorry";
        break;
      }
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(id);
        // Both parts must fit a long, whose width depends on the platform, because they are read
        // with mpz_get_si.
        if (mpz_fits_slong_p(mpq_numref(q.get())) && mpz_fits_slong_p(mpq_denref(q.get())))
          out_ += fmt::format("({} / {} : ℝ)", mpz_get_si(mpq_numref(q.get())), mpz_get_si(mpq_denref(q.get())));
        else out_ += "sorry";
        break;
      }
      case NodeKind::Float: {
        const BigFloat& f = pool_.float_value(id);
        // lean_float_text needs a finite value: MPFR spells NaN and infinity as words, not digits.
        if (f.is_nan() || f.is_inf()) out_ += "sorry";
        else out_ += fmt::format("({} : ℝ)", lean_float_text(f));
        break;
      }
      case NodeKind::Add: write_joined(pool_.args(id), " + ", fold); break;
      case NodeKind::Mul: write_mul(id, fold); break;
      case NodeKind::Pow: write_pow(id, fold); break;
      case NodeKind::Func: write_func(id, fold); break;
      default: out_ += "sorry"; break;
    }
    // The amount is measured from `before`, so it covers the text of the children as well as the
    // node's own.
    if (!meter_.step(out_.size() - before, out_.size())) stop();
  }

  bool stopped() const noexcept { return stopped_; }

 private:
  // Parks the meter's error on the thread, if it has one, and latches the printer.
  void stop() {
    if (const auto& e = meter_.error()) pending_budget_error_slot() = *e;
    stopped_ = true;
  }

  // The outer brackets keep the grouping when the list is an operand: a sum inside a product
  // prints as ((x + y) * z), type ascriptions aside.
  void write_joined(std::span<const ExprId> items, std::string_view sep, bool fold) {
    out_ += "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += sep;
      write(items[i], fold);
    }
    out_ += ")";
  }

  bool is_integer(ExprId id, std::int64_t v) const {
    if (pool_.kind(id) != NodeKind::Integer) return false;
    const IntRef n = pool_.integer(id);
    return n.fits_i64() && n.to_i64() == v;
  }

  // With fold, a product holding exactly one factor -1, at whatever position, prints as a
  // negation: -1 * x gives (-x), and x * -1 * y gives (-(x * y)). Two such factors are left as a
  // plain product. At least two factors are required, so `rest` is never empty.
  void write_mul(ExprId id, bool fold) {
    const auto a = pool_.args(id);
    if (fold && a.size() >= 2) {
      std::size_t minus_ones = 0;
      for (ExprId c : a) minus_ones += is_integer(c, -1) ? 1 : 0;
      if (minus_ones == 1) {
        IdList rest;
        for (ExprId c : a)
          if (!is_integer(c, -1)) rest.push_back(c);
        out_ += "(-";
        if (rest.size() == 1) write(rest[0], true);
        else write_joined(rest, " * ", true);
        out_ += ")";
        return;
      }
    }
    write_joined(a, " * ", fold);
  }

  // The base is bracketed, then an integer exponent is written as a natural number: x^2 gives (x)
  // ^ (2 : ℕ), x^-1 gives (x)⁻¹, and x^-3 gives (x)⁻¹ ^ (3 : ℕ), where ⁻¹ binds tighter than ^.
  void write_pow(ExprId id, bool fold) {
    const ExprId base = pool_.pow_base(id), exp = pool_.pow_exp(id);
    out_ += "(";
    write(base, fold);
    out_ += ")";
    if (pool_.kind(exp) == NodeKind::Integer) {
      const IntRef n = pool_.integer(exp);
      if (n.sign() < 0 && n.fits_i64()) {  // -2^63 fits, so every magnitude up to 2^63 is here
        if (n.to_i64() == -1) out_ += "⁻¹";
        else out_ += "⁻¹ ^ (" + n.to_decimal().substr(1) + " : ℕ)";
        return;
      }
      if (n.sign() >= 0) {
        // Asked before the decimal text is built, since this exponent has no upper limit. A digit
        // carries about 3.32 bits, so a third of the bits slightly overestimates a long number:
        // 3000 bits give 1000, for at most 904 digits.
        if (!meter_.before_piece(n.bit_length() / 3, out_.size())) return stop();
        out_ += " ^ (" + n.to_decimal() + " : ℕ)";
        return;
      }
    }
    // Reached by non-integer exponents, and by integers below -2^63, which write turns into
    // `sorry`.
    out_ += " ^ ";
    write(exp, fold);
  }

  // A known function called with a count its arity rejects skips the table and prints under its
  // own name, as do names missing from the table.
  void write_func(ExprId id, bool fold) {
    const std::string_view name = pool_.func_name(id);
    const auto args = pool_.args(id);
    const std::optional<ArityRange> arity = known_function_arity(name);
    if (!arity || arity->accepts(args.size())) {
      for (const auto& [f, lean] : kLeanRealFunctions) {
        if (name == f && args.size() == 1) {
          out_ += std::string(lean) + " (";
          write(args[0], fold);
          out_ += ")";
          return;
        }
      }
    }
    out_ += lean_name(name) + " (";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out_ += ", ";
      write(args[i], fold);
    }
    out_ += ")";
  }

  const ExprPool& pool_;
  // The caller's string, which must outlive the printer.
  std::string& out_;
  PrintMeter meter_;
  bool stopped_ = false;
};

}  // namespace

// The loop relies on utf8_next_code_point to advance i. Digits may not come first, so x1 passes
// while 1x and a.b fail, as do malformed UTF-8 and the empty name.
bool is_lean_identifier(std::string_view name) noexcept {
  if (name.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const std::optional<char32_t> c = utf8_next_code_point(name, i);
    if (!c) return false;
    const bool ok = *c == U'_' || is_alphabetic_code_point(*c) || (!first && is_numeric_code_point(*c));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Reserved words match whole and case-sensitively: `end` becomes `sorry`, `ending` stays.
std::string lean_name(std::string_view name) {
  if (!is_lean_identifier(name)) return "sorry";
  for (std::string_view r : kLeanReserved)
    if (name == r) return "sorry";
  return std::string(name);
}

std::string lean_float_text(const BigFloat& value) {
  if (value.is_zero()) return "0";
  mpfr_exp_t e = 0;
  // Zero digits requested means as many as reading the value back exactly needs. The result stands
  // for 0.DIGITS times 10^e.
  char* raw = mpfr_get_str(nullptr, &e, 10, 0, value.get(), MPFR_RNDN);
  std::string digits(raw);
  mpfr_free_str(raw);
  std::string sign;
  // The sign must go first, because e counts digits only.
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  const auto n = static_cast<mpfr_exp_t>(digits.size());
  // The point falls inside or right after the digits: 125 with e = 2 gives 12.5, with e = 3 gives
  // 125.
  if (e >= 1 && e <= n) {
    if (e == n) return sign + digits;
    return sign + digits.substr(0, static_cast<std::size_t>(e)) + "." + digits.substr(static_cast<std::size_t>(e));
  }
  // Moving the point past the first digit lowers the exponent by one: 125 with e = 0 gives
  // 1.25e-1.
  return sign + digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(static_cast<long long>(e) - 1);
}

// The depth is tested first because write recurses once per level. A stopped print gives up its
// partial text for a single `sorry`.
std::string lean_term(const ExprPool& pool, ExprId id, bool fold_negation) {
  if (pool.depth(id) > kLeanMaxDepth) return "sorry";
  std::string out;
  LeanTermPrinter printer(pool, out);
  printer.write(id, fold_negation);
  if (printer.stopped()) return "sorry";
  return out;
}

// Only `a` is tested for 0 or 1; otherwise `b` is what gets printed, with negations unfolded.
std::string lean_zero_one_or_term(const ExprPool& pool, ExprId a, ExprId b) {
  if (pool.kind(a) == NodeKind::Integer) {
    const IntRef v = pool.integer(a);
    if (v.is_zero()) return "(0 : ℝ)";
    if (v.is_one()) return "(1 : ℝ)";
  }
  return lean_term(pool, b, false);
}

// A substring search, so a longer name such as admittance counts too.
bool mentions_sorry_or_admit(std::string_view text) noexcept {
  return text.find("sorry") != std::string_view::npos || text.find("admit") != std::string_view::npos;
}

}  // namespace talvoro
