#include "kernel/pretty.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/arity.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"

namespace talvoro {

namespace {

// Precedences of rendered texts; a child whose precedence is below what its parent needs is
// put in parentheses.
constexpr int kPrecQuantifier = 2;
constexpr int kPrecOr = 4;
constexpr int kPrecAnd = 6;
constexpr int kPrecRelation = 8;
constexpr int kPrecNot = 9;
constexpr int kPrecSum = 10;
constexpr int kPrecProduct = 20;
constexpr int kPrecNegative = 25;
constexpr int kPrecPow = 30;
constexpr int kPrecAtom = 100;

struct GreekName {
  std::string_view key;
  std::string_view latex;
  std::string_view unicode;
};

constexpr std::array kGreekNames = {
    GreekName{"alpha", R"(\alpha)", "α"},       GreekName{"beta", R"(\beta)", "β"},
    GreekName{"gamma", R"(\gamma)", "γ"},       GreekName{"delta", R"(\delta)", "δ"},
    GreekName{"epsilon", R"(\epsilon)", "ε"},   GreekName{"zeta", R"(\zeta)", "ζ"},
    GreekName{"eta", R"(\eta)", "η"},           GreekName{"theta", R"(\theta)", "θ"},
    GreekName{"iota", R"(\iota)", "ι"},         GreekName{"kappa", R"(\kappa)", "κ"},
    GreekName{"lambda", R"(\lambda)", "λ"},     GreekName{"mu", R"(\mu)", "μ"},
    GreekName{"nu", R"(\nu)", "ν"},             GreekName{"xi", R"(\xi)", "ξ"},
    GreekName{"pi", R"(\pi)", "π"},             GreekName{"rho", R"(\rho)", "ρ"},
    GreekName{"sigma", R"(\sigma)", "σ"},       GreekName{"tau", R"(\tau)", "τ"},
    GreekName{"upsilon", R"(\upsilon)", "υ"},   GreekName{"phi", R"(\phi)", "φ"},
    GreekName{"chi", R"(\chi)", "χ"},           GreekName{"psi", R"(\psi)", "ψ"},
    GreekName{"omega", R"(\omega)", "ω"},       GreekName{"Alpha", R"(\Alpha)", "Α"},
    GreekName{"Beta", R"(\Beta)", "Β"},         GreekName{"Gamma", R"(\Gamma)", "Γ"},
    GreekName{"Delta", R"(\Delta)", "Δ"},       GreekName{"Epsilon", R"(\Epsilon)", "Ε"},
    GreekName{"Zeta", R"(\Zeta)", "Ζ"},         GreekName{"Eta", R"(\Eta)", "Η"},
    GreekName{"Theta", R"(\Theta)", "Θ"},       GreekName{"Iota", R"(\Iota)", "Ι"},
    GreekName{"Kappa", R"(\Kappa)", "Κ"},       GreekName{"Lambda", R"(\Lambda)", "Λ"},
    GreekName{"Mu", R"(\Mu)", "Μ"},             GreekName{"Nu", R"(\Nu)", "Ν"},
    GreekName{"Xi", R"(\Xi)", "Ξ"},             GreekName{"Pi", R"(\Pi)", "Π"},
    GreekName{"Rho", R"(\Rho)", "Ρ"},           GreekName{"Sigma", R"(\Sigma)", "Σ"},
    GreekName{"Tau", R"(\Tau)", "Τ"},           GreekName{"Upsilon", R"(\Upsilon)", "Υ"},
    GreekName{"Phi", R"(\Phi)", "Φ"},           GreekName{"Chi", R"(\Chi)", "Χ"},
    GreekName{"Psi", R"(\Psi)", "Ψ"},           GreekName{"Omega", R"(\Omega)", "Ω"},
    GreekName{"lamda", R"(\lambda)", "λ"},      GreekName{"oo", R"(\infty)", "∞"},
    GreekName{"inf", R"(\infty)", "∞"},
};

const GreekName* greek(std::string_view name) {
  for (const GreekName& g : kGreekNames)
    if (g.key == name) return &g;
  return nullptr;
}

// Superscript form of a text made only of "+", "-" and decimal digits; nothing otherwise.
std::optional<std::string> superscript(std::string_view s) {
  static constexpr std::array<std::string_view, 10> kDigits = {"⁰", "¹", "²", "³", "⁴",
                                                               "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      out += kDigits[static_cast<std::size_t>(ch - '0')];
    } else if (ch == '+') {
      out += "⁺";
    } else if (ch == '-') {
      out += "⁻";
    } else {
      return std::nullopt;
    }
  }
  return out;
}

struct VulgarFraction {
  unsigned long num;
  unsigned long den;
  std::string_view glyph;
};

constexpr std::array kVulgarFractions = {
    VulgarFraction{1, 2, "½"},  VulgarFraction{1, 3, "⅓"}, VulgarFraction{1, 4, "¼"},
    VulgarFraction{1, 5, "⅕"},  VulgarFraction{1, 6, "⅙"}, VulgarFraction{1, 7, "⅐"},
    VulgarFraction{1, 8, "⅛"},  VulgarFraction{1, 9, "⅑"}, VulgarFraction{1, 10, "⅒"},
    VulgarFraction{2, 3, "⅔"},  VulgarFraction{2, 5, "⅖"}, VulgarFraction{3, 4, "¾"},
    VulgarFraction{3, 5, "⅗"},  VulgarFraction{3, 8, "⅜"}, VulgarFraction{4, 5, "⅘"},
    VulgarFraction{5, 6, "⅚"},  VulgarFraction{5, 8, "⅝"}, VulgarFraction{7, 8, "⅞"},
};

std::string decimal_text(mpz_srcptr v) {
  std::string s(mpz_sizeinbase(v, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v);
  s.resize(std::char_traits<char>::length(s.c_str()));
  return s;
}

bool starts_with_minus(std::string_view s) { return !s.empty() && s[0] == '-'; }

// True when the text is exactly one Unicode character (UTF-8 code point).
bool is_one_char(std::string_view s) {
  std::size_t lead_bytes = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++lead_bytes;
  return lead_bytes == 1;
}

// A text with its sign held apart: the form in which sums take their terms.
struct SignedText {
  bool negative;
  std::string text;
};

bool is_relation(PredicateKind k) { return static_cast<unsigned>(k) <= static_cast<unsigned>(PredicateKind::Ne); }

// The printer renders a node from the renderings of some of its descendants: its children,
// and for a product inside a sum or a power inside a product the children of those. It walks
// the expression with explicit stacks instead of recursion, so its native stack stays flat at
// any depth. A frame is opened for a node with the list of nodes whose renderings it needs
// (needs()); each of those is rendered in turn in a frame of its own, and when all are done
// combine() builds the node's rendering, taking the finished renderings through child() in
// the order needs() listed them.
class Printer {
 public:
  Printer(const ExprPool& pool, bool latex, bool enforced) : pool_(pool), latex_(latex), meter_(enforced) {}

  // The rendering of `root`; nothing when a check of the meter stopped the walk.
  std::optional<Rendered> run(ExprId root) {
    open(root);
    for (;;) {
      Frame& f = frames_.back();
      if (f.next < f.count) {
        const ExprId c = needs_[f.needs_at + f.next];
        ++f.next;
        if (is_leaf(pool_.kind(c))) {
          // A leaf needs nothing: rendered at once, without a frame.
          Rendered r = combine(c);
          if (meter_.error() || !meter_.step(r.text.size(), held_ + r.text.size())) return std::nullopt;
          held_ += r.text.size();
          results_.push_back(std::move(r));
        } else {
          open(c);  // invalidates f
        }
        continue;
      }
      const Frame done = f;
      std::uint64_t children_bytes = 0;
      for (std::size_t i = done.results_at; i < results_.size(); ++i) children_bytes += results_[i].text.size();
      // The node's text is about as long as its children's together, and building it may
      // take one more temporary of that size: count both before they are made.
      if (!meter_.before_piece(2 * children_bytes, held_)) return std::nullopt;
      cursor_ids_ = needs_.data() + done.needs_at;
      cursor_results_ = results_.data() + done.results_at;
      cursor_count_ = done.count;
      cursor_next_ = 0;
      Rendered r = combine(done.id);
      if (meter_.error()) return std::nullopt;
      TALVORO_ASSERT(cursor_next_ == cursor_count_, "display: a rendering left children unused");
      if (!meter_.step(r.text.size(), held_ + r.text.size())) return std::nullopt;
      held_ = held_ - children_bytes + r.text.size();
      results_.resize(done.results_at);
      needs_.resize(done.needs_at);
      frames_.pop_back();
      if (frames_.empty()) return r;
      results_.push_back(std::move(r));
    }
  }

  const std::optional<BudgetError>& budget_error() const noexcept { return meter_.error(); }

 private:
  struct Frame {
    ExprId id;
    std::size_t needs_at;    // where the node's list starts in needs_
    std::size_t results_at;  // where the renderings of that list start in results_
    std::size_t count;       // the length of the list
    std::size_t next;        // the first entry not yet rendered
  };

  static bool is_leaf(NodeKind k) {
    return k == NodeKind::Symbol || k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
  }

  void open(ExprId id) {
    const std::size_t at = needs_.size();
    needs(id);
    frames_.push_back(Frame{id, at, results_.size(), needs_.size() - at, 0});
  }

  // The next rendering of the frame being combined, which must be that of `id`.
  Rendered child(ExprId id) {
    TALVORO_ASSERT(cursor_next_ < cursor_count_ && cursor_ids_[cursor_next_] == id,
                   "display: a rendering asked for a child out of order");
    return std::move(cursor_results_[cursor_next_++]);
  }

  // --- The nodes each rendering needs, in the order combine() asks for them.

  void need(ExprId id) { needs_.push_back(id); }

  void needs(ExprId id) {
    const auto a = pool_.args(id);
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
        return;
      case NodeKind::Add:
        for (ExprId t : a) {
          switch (pool_.kind(t)) {
            case NodeKind::Mul: product_needs(pool_.args(t)); break;
            case NodeKind::Integer: case NodeKind::Rational: break;
            default: need(t); break;
          }
        }
        return;
      case NodeKind::Mul: product_needs(a); return;
      case NodeKind::Pow: power_needs(a[0], a[1]); return;
      case NodeKind::Func: function_needs(a); return;
      case NodeKind::Piecewise:
        for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
          need(a[i + 1]);
          need(a[i]);
        }
        need(a.back());
        return;
      case NodeKind::Predicate: {
        const PredicateKind k = pool_.predicate_kind(id);
        if (k == PredicateKind::True || k == PredicateKind::False) return;
        if (k == PredicateKind::Not && a.size() == 1) {
          need(a[0]);
          return;
        }
        for (ExprId c : a) need(c);
        return;
      }
      case NodeKind::Forall: case NodeKind::Exists:
        need(a[0]);
        need(a[1]);
        return;
      case NodeKind::BigO: need(a[0]); return;
      case NodeKind::RootSum:
        need(a[1]);
        need(a[0]);
        need(a[2]);
        return;
    }
  }

  // One entry per run of equal non-numeric factors: the base of a power with a negative
  // integer exponent (it goes to the denominator), else the factor.
  void product_needs(std::span<const ExprId> args) {
    ExprId previous = 0;
    bool have_previous = false;
    for (ExprId f : args) {
      const NodeKind k = pool_.kind(f);
      if (k == NodeKind::Integer || k == NodeKind::Rational) continue;
      if (have_previous && f == previous) continue;
      previous = f;
      have_previous = true;
      need(has_negative_integer_exponent(f) ? pool_.pow_base(f) : f);
    }
  }

  void power_needs(ExprId base, ExprId exp) {
    need(base);
    if (is_unit_fraction_exponent(exp)) return;  // a radical
    const bool int_exp = pool_.kind(exp) == NodeKind::Integer;
    if (latex_ && int_exp && mpz_cmp_si(pool_.integer(exp).mpz(), -1) == 0) return;
    if (!latex_ && int_exp) return;
    need(exp);
  }

  // Every notation of a function, special or not, is written from all its arguments in order
  // (the special ones only for argument counts that the function accepts).
  void function_needs(std::span<const ExprId> args) {
    for (ExprId c : args) need(c);
  }

  bool has_negative_integer_exponent(ExprId f) const {
    return pool_.kind(f) == NodeKind::Pow && pool_.kind(pool_.pow_exp(f)) == NodeKind::Integer &&
           pool_.integer(pool_.pow_exp(f)).sign() < 0;
  }

  // An exponent 1/n with n >= 2: the power is written as a radical.
  bool is_unit_fraction_exponent(ExprId exp) const {
    if (pool_.kind(exp) != NodeKind::Rational) return false;
    mpq_srcptr v = pool_.rational(exp).get();
    return mpz_cmp_ui(mpq_numref(v), 1) == 0 && mpz_cmp_ui(mpq_denref(v), 2) >= 0;
  }

  // Whether a piece of text of about `bytes` bytes may be made now: false once the meter has
  // stopped, or when the piece is long and a check before it fails.
  bool piece(std::uint64_t bytes) { return !meter_.error() && meter_.before_piece(bytes, held_); }

  // Decimal digits of a number (with or without its sign); empty when the meter stops them.
  std::string decimal(mpz_srcptr v) {
    if (!piece(mpz_sizeinbase(v, 10))) return {};
    return decimal_text(v);
  }

  std::string decimal_abs(mpz_srcptr v) {
    std::string s = decimal(v);
    if (!s.empty() && s[0] == '-') s.erase(0, 1);
    return s;
  }

  // The rendering of the node `id` from the renderings of the nodes that needs() listed for it,
  // which child() hands out in that order.
  Rendered combine(ExprId id) {
    const auto a = pool_.args(id);
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: return {symbol(std::string(pool_.symbol_name(id))), kPrecAtom};
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        return {decimal(v.mpz()), v.sign() < 0 ? kPrecNegative : kPrecAtom};
      }
      case NodeKind::Rational: return rational(pool_.rational(id).get());
      case NodeKind::Float: return floating(pool_.float_value(id).get());
      case NodeKind::Add: return sum(a);
      case NodeKind::Mul: {
        SignedText p = product(a);
        if (p.negative) p.text.insert(0, "-");
        return {std::move(p.text), kPrecProduct};
      }
      case NodeKind::Pow: return power(a[0], a[1]);
      case NodeKind::Func: return function(std::string(pool_.func_name(id)), a);
      case NodeKind::Piecewise: return piecewise(a);
      case NodeKind::Predicate: return predicate(pool_.predicate_kind(id), a);
      case NodeKind::Forall: return quantifier(latex_ ? R"(\forall )" : "∀", a[0], a[1]);
      case NodeKind::Exists: return quantifier(latex_ ? R"(\exists )" : "∃", a[0], a[1]);
      case NodeKind::BigO: {
        std::string x = child(a[0]).text;
        return {latex_ ? R"(\mathcal{O}\!\left()" + x + R"(\right))" : "O(" + x + ")", kPrecAtom};
      }
      case NodeKind::RootSum: return root_sum(a[0], a[1], a[2]);
    }
    return {std::string(), kPrecAtom};
  }

 private:
  std::string wrap(std::string_view t) const {
    std::string out;
    if (latex_) {
      out.reserve(t.size() + 13);
      out += R"(\left()";
      out += t;
      out += R"(\right))";
    } else {
      out.reserve(t.size() + 2);
      out += '(';
      out += t;
      out += ')';
    }
    return out;
  }

  // The text of a child, wrapped when its precedence is below `min_prec`.
  std::string wrapped_below(const Rendered& r, int min_prec) const {
    return r.prec < min_prec ? wrap(r.text) : r.text;
  }

  // LaTeX "^" for a one-digit exponent, "^{...}" otherwise; Unicode superscript digits.
  std::string exponent_suffix(const std::string& digits) const {
    if (!latex_) return *superscript(digits);  // decimal digits always convert
    if (digits.size() == 1) return "^" + digits;
    return "^{" + digits + "}";
  }

  std::string symbol(const std::string& name) const {
    if (const GreekName* g = greek(name)) return std::string(latex_ ? g->latex : g->unicode);
    if (!latex_) return name;
    // LaTeX subscripts: "base_rest" and "letters digits" become {base}_{rest}.
    const std::size_t us = name.find('_');
    if (us != std::string::npos) {
      const std::string_view base(name.data(), us);
      const std::string_view rest(name.data() + us + 1, name.size() - us - 1);
      const GreekName* g = greek(base);
      std::string out = "{";
      out += g ? g->latex : base;
      out += "}_{";
      out += rest;
      out += '}';
      return out;
    }
    std::size_t letters = 0;
    while (letters < name.size() && ((name[letters] >= 'a' && name[letters] <= 'z') ||
                                     (name[letters] >= 'A' && name[letters] <= 'Z')))
      ++letters;
    if (letters == 0 || letters == name.size()) return name;
    for (std::size_t i = letters; i < name.size(); ++i)
      if (name[i] < '0' || name[i] > '9') return name;
    const std::string_view base(name.data(), letters);
    const GreekName* g = greek(base);
    std::string out = "{";
    out += g ? g->latex : base;
    out += "}_{";
    out.append(name, letters);
    out += '}';
    return out;
  }

  // The text of |q| for a non-integer rational q: LaTeX \frac, Unicode a vulgar fraction
  // glyph where one exists, else "n/d".
  std::string rational_abs_text(mpq_srcptr q) {
    if (latex_) return R"(\frac{)" + decimal_abs(mpq_numref(q)) + "}{" + decimal(mpq_denref(q)) + "}";
    const mpz_srcptr num = mpq_numref(q);
    const mpz_srcptr den = mpq_denref(q);
    if (mpz_cmpabs_ui(num, 10) <= 0 && mpz_cmp_ui(den, 10) <= 0) {
      const unsigned long a = mpz_get_ui(num);  // mpz_get_ui gives the absolute value
      const unsigned long b = mpz_get_ui(den);
      for (const VulgarFraction& f : kVulgarFractions)
        if (f.num == a && f.den == b) return std::string(f.glyph);
    }
    return decimal_abs(num) + "/" + decimal(den);
  }

  // The text of |c| for a coefficient: decimal digits for an integer, else as a rational.
  std::string number_abs_text(mpq_srcptr c) {
    if (mpz_cmp_ui(mpq_denref(c), 1) == 0) return decimal_abs(mpq_numref(c));
    return rational_abs_text(c);
  }

  Rendered rational(mpq_srcptr q) {
    const bool neg = mpq_sgn(q) < 0;
    std::string t = number_abs_text(q);
    int prec = kPrecProduct;
    if (!latex_) {
      // A vulgar-fraction glyph binds like an atom; "n/d" like a quotient.
      prec = t.find('/') != std::string::npos ? kPrecProduct : kPrecAtom;
      if (neg) prec = std::min(prec, kPrecNegative);
    }
    if (neg) t.insert(0, "-");
    return {std::move(t), prec};
  }

  Rendered floating(mpfr_srcptr v) {
    if (!piece(mpfr_get_str_ndigits(10, mpfr_get_prec(v)))) return {};
    std::string t = fmt_float_literal(v);
    const std::size_t e = t.find_first_of("eE");
    if (latex_) {
      if (e != std::string::npos && e + 1 < t.size()) {
        std::string_view exp(t.data() + e + 1, t.size() - e - 1);
        if (exp.front() == '+') exp.remove_prefix(1);
        std::string out(t, 0, e);
        out += R"( \times 10^{)";
        out += exp;
        out += '}';
        return {std::move(out), kPrecProduct};
      }
    } else if (e != std::string::npos) {
      return {std::move(t), kPrecProduct};
    }
    const int prec = starts_with_minus(t) ? kPrecNegative : kPrecAtom;
    return {std::move(t), prec};
  }

  // A summand as a sign and the text of its absolute value.
  SignedText term(ExprId id) {
    switch (pool_.kind(id)) {
      case NodeKind::Mul: return product(pool_.args(id));
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        return {v.sign() < 0, decimal_abs(v.mpz())};
      }
      case NodeKind::Rational: {
        mpq_srcptr q = pool_.rational(id).get();
        return {mpq_sgn(q) < 0, number_abs_text(q)};
      }
      case NodeKind::Float: {
        Rendered r = child(id);
        if (starts_with_minus(r.text)) return {true, r.text.substr(1)};
        return {false, std::move(r.text)};
      }
      default: return {false, child(id).text};
    }
  }

  Rendered sum(std::span<const ExprId> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      SignedText t = term(args[i]);
      // Numeric terms are rendered here, without frames of their own: meter them as nodes.
      if (!meter_.step(t.text.size(), held_ + out.size() + t.text.size())) return {};
      if (i == 0) {
        if (t.negative) out += '-';
      } else {
        out += t.negative ? " - " : " + ";
      }
      out += t.text;
    }
    return {std::move(out), kPrecSum};
  }

  std::string join_factors(const std::vector<std::string>& texts) const {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& t = texts[i];
      if (i > 0) {
        if (!latex_) {
          out += "·";
        } else if (!t.empty() && ((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) {
          out += R"( \cdot )";  // juxtaposed digits would read as one number
        } else {
          out += ' ';
        }
      }
      out += t;
    }
    return out;
  }

  // A product as a sign and the text of its absolute value: the numeric factors multiplied
  // into one coefficient in front, repeated factors as powers, and factors with a negative
  // integer exponent moved to a denominator.
  SignedText product(std::span<const ExprId> args) {
    BigRat coeff = numeric_coefficient(args);
    std::vector<ExprId> others;
    others.reserve(args.size());
    for (ExprId f : args) {
      const NodeKind k = pool_.kind(f);
      if (k != NodeKind::Integer && k != NodeKind::Rational) others.push_back(f);
    }
    const bool negative = coeff.sign() < 0;
    mpq_abs(coeff.get(), coeff.get());

    std::vector<std::string> num;
    std::vector<std::string> den;
    for (std::size_t i = 0; i < others.size();) {
      std::size_t j = i + 1;
      while (j < others.size() && others[j] == others[i]) ++j;
      factor_run(others[i], j - i, num, den);
      i = j;
    }

    if (coeff.is_one()) {
      if (num.empty()) num.emplace_back("1");
    } else {
      num.insert(num.begin(), number_abs_text(coeff.get()));
    }

    std::string text;
    if (den.empty()) {
      text = join_factors(num);
    } else if (latex_) {
      text = R"(\frac{)" + join_factors(num) + "}{" + join_factors(den) + "}";
    } else if (den.size() == 1) {
      text = join_factors(num) + "/" + den[0];
    } else {
      text = "(" + join_factors(num) + ")/(" + join_factors(den) + ")";
    }
    return {negative, std::move(text)};
  }

  // The product of the Integer and Rational factors, 1 when there are none. Numerators and
  // denominators are multiplied apart, each in a balanced product tree, and the quotient is
  // reduced once at the end: folding factor by factor with a reduction each time costs time
  // quadratic in the size of the result.
  BigRat numeric_coefficient(std::span<const ExprId> args) {
    std::vector<BigInt> num;
    std::vector<BigInt> den;
    for (ExprId f : args) {
      const NodeKind k = pool_.kind(f);
      if ((k == NodeKind::Integer || k == NodeKind::Rational) && !meter_.step(0, held_)) return BigRat::from_i64(1);
      if (k == NodeKind::Integer) {
        num.push_back(pool_.integer(f).to_bigint());
      } else if (k == NodeKind::Rational) {
        mpq_srcptr q = pool_.rational(f).get();
        num.emplace_back();
        mpz_set(num.back().get(), mpq_numref(q));
        den.emplace_back();
        mpz_set(den.back().get(), mpq_denref(q));
      }
    }
    BigRat coeff = BigRat::from_i64(1);
    if (num.empty()) return coeff;
    mpz_swap(mpq_numref(coeff.get()), product_tree(num).get());
    if (!den.empty()) {
      mpz_swap(mpq_denref(coeff.get()), product_tree(den).get());
      mpq_canonicalize(coeff.get());
    }
    return coeff;
  }

  // The product of `v` (not empty), multiplying neighbours level by level; `v` is consumed.
  static BigInt& product_tree(std::vector<BigInt>& v) {
    std::size_t n = v.size();
    while (n > 1) {
      std::size_t m = 0;
      for (std::size_t i = 0; i + 1 < n; i += 2) mpz_mul(v[m++].get(), v[i].get(), v[i + 1].get());
      if (n % 2 == 1) mpz_swap(v[m++].get(), v[n - 1].get());
      n = m;
    }
    return v[0];
  }

  // One run of `count` equal factors, placed in the numerator or the denominator.
  void factor_run(ExprId f, std::size_t count, std::vector<std::string>& num, std::vector<std::string>& den) {
    if (pool_.kind(f) == NodeKind::Pow && pool_.kind(pool_.pow_exp(f)) == NodeKind::Integer &&
        pool_.integer(pool_.pow_exp(f)).sign() < 0) {
      {
        // base^e repeated `count` times is 1 / base^(|e| count).
        BigInt k;
        mpz_abs(k.get(), pool_.integer(pool_.pow_exp(f)).mpz());
        mpz_mul_ui(k.get(), k.get(), count);
        const bool k_is_one = mpz_cmp_ui(k.get(), 1) == 0;
        const Rendered b = child(pool_.pow_base(f));
        std::string t;
        if (latex_ && k_is_one) {
          t = (b.prec < kPrecProduct || starts_with_minus(b.text)) ? wrap(b.text) : b.text;
        } else {
          t = b.prec <= kPrecPow ? wrap(b.text) : b.text;
          if (!k_is_one) t += exponent_suffix(decimal(k.get()));
        }
        den.push_back(std::move(t));
        return;
      }
    }
    const Rendered r = child(f);
    if (count == 1) {
      num.push_back((r.prec < kPrecProduct || starts_with_minus(r.text)) ? wrap(r.text) : r.text);
      return;
    }
    std::string t = r.prec <= kPrecPow ? wrap(r.text) : r.text;
    t += exponent_suffix(std::to_string(count));
    num.push_back(std::move(t));
  }

  Rendered power(ExprId base, ExprId exp) {
    if (pool_.kind(exp) == NodeKind::Rational) {
      mpq_srcptr v = pool_.rational(exp).get();
      if (mpz_cmp_ui(mpq_numref(v), 1) == 0 && mpz_cmp_ui(mpq_denref(v), 2) >= 0) {
        // base^(1/n): a radical.
        const std::string n = decimal(mpq_denref(v));
        const Rendered b = child(base);
        if (latex_) {
          if (n == "2") return {R"(\sqrt{)" + b.text + "}", kPrecPow};
          return {R"(\sqrt[)" + n + "]{" + b.text + "}", kPrecPow};
        }
        std::string root;
        if (n == "2") {
          root = "√";
        } else if (n == "3") {
          root = "∛";
        } else if (n == "4") {
          root = "∜";
        } else {
          root = *superscript(n) + "√";
        }
        return {root + (b.prec <= kPrecPow ? wrap(b.text) : b.text), kPrecPow};
      }
    }
    std::optional<IntRef> ei;
    if (pool_.kind(exp) == NodeKind::Integer) ei = pool_.integer(exp);
    if (latex_ && ei && mpz_cmp_si(ei->mpz(), -1) == 0) {
      const Rendered b = child(base);
      const bool w = b.prec < kPrecProduct || starts_with_minus(b.text);
      return {R"(\frac{1}{)" + (w ? wrap(b.text) : b.text) + "}", kPrecPow};
    }
    const Rendered b = child(base);
    std::string out = b.prec <= kPrecPow ? wrap(b.text) : b.text;
    if (!latex_ && ei) {
      if (mpz_cmp_ui(ei->mpz(), 1) != 0) out += *superscript(decimal(ei->mpz()));
      return {std::move(out), kPrecPow};
    }
    const std::string e = child(exp).text;
    if (latex_) {
      out += is_one_char(e) ? "^" : "^{";
      out += e;
      if (!is_one_char(e)) out += '}';
    } else {
      out += "^(";
      out += e;
      out += ')';
    }
    return {std::move(out), kPrecPow};
  }

  static std::string latex_head(const std::string& name) {
    static constexpr std::pair<std::string_view, std::string_view> kHeads[] = {
        {"sin", R"(\sin)"}, {"cos", R"(\cos)"}, {"tan", R"(\tan)"},
        {"sinh", R"(\sinh)"}, {"cosh", R"(\cosh)"}, {"tanh", R"(\tanh)"},
        {"asin", R"(\arcsin)"}, {"acos", R"(\arccos)"}, {"atan", R"(\arctan)"},
        {"asinh", R"(\operatorname{arsinh})"}, {"acosh", R"(\operatorname{arcosh})"},
        {"atanh", R"(\operatorname{artanh})"}, {"log", R"(\ln)"}, {"gamma", R"(\Gamma)"},
        {"digamma", R"(\psi)"}, {"trigamma", R"(\psi_1)"}, {"dilog", R"(\operatorname{Li}_2)"},
        {"fresnels", "S"}, {"fresnelc", "C"}, {"lambert_w", "W"},
        {"bessel_j0", "J_0"}, {"bessel_j1", "J_1"},
    };
    for (const auto& [key, head] : kHeads)
      if (key == name) return std::string(head);
    std::string out = R"(\operatorname{)";
    for (char ch : name) {
      if (ch == '_') out += '\\';
      out += ch;
    }
    out += '}';
    return out;
  }

  static std::string unicode_name(const std::string& name) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"asin", "arcsin"}, {"acos", "arccos"}, {"atan", "arctan"}, {"log", "ln"},
        {"gamma", "Γ"}, {"digamma", "ψ"}, {"trigamma", "ψ₁"}, {"dilog", "Li₂"},
        {"fresnels", "S"}, {"fresnelc", "C"}, {"lambert_w", "W"}, {"bessel_j0", "J₀"},
        {"bessel_j1", "J₁"},
    };
    for (const auto& [key, shown] : kNames)
      if (key == name) return std::string(shown);
    return name;
  }

  Rendered function(const std::string& name, std::span<const ExprId> args) {
    const int prec = (name == "exp" || (!latex_ && name == "sqrt")) ? kPrecPow : kPrecAtom;
    const std::optional<ArityRange> arity = known_function_arity(name);
    const bool accepted = arity && arity->accepts(args.size());
    if (accepted) {
      if (std::optional<std::string> s = special_form(name, args)) return {std::move(*s), prec};
    }
    std::string out = latex_ ? latex_head(name) : (accepted ? unicode_name(name) : name);
    out += latex_ ? R"(\!\left()" : "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out += ", ";
      out += child(args[i]).text;
    }
    out += latex_ ? R"(\right))" : ")";
    return {std::move(out), prec};
  }

  // The special notations of abs, exp, sqrt, floor, ceil and (LaTeX) the elliptic integrals,
  // for an accepted argument count; nothing for any other name.
  std::optional<std::string> special_form(const std::string& name, std::span<const ExprId> args) {
    if (name == "abs") {
      const std::string a = child(args[0]).text;
      if (latex_) return R"(\left|)" + a + R"(\right|)";
      if (a.find('|') != std::string::npos) return "|(" + a + ")|";
      return "|" + a + "|";
    }
    if (name == "exp") {
      const std::string a = child(args[0]).text;
      if (latex_) return is_one_char(a) ? "e^" + a : "e^{" + a + "}";
      if (std::optional<std::string> s = superscript(a)) return "e" + *s;
      return "e^(" + a + ")";
    }
    if (name == "sqrt") {
      const Rendered a = child(args[0]);
      if (latex_) return R"(\sqrt{)" + a.text + "}";
      return "√" + (a.prec <= kPrecPow ? wrap(a.text) : a.text);
    }
    if (name == "floor") {
      const std::string a = child(args[0]).text;
      return latex_ ? R"(\lfloor )" + a + R"( \rfloor)" : "⌊" + a + "⌋";
    }
    if (name == "ceil") {
      const std::string a = child(args[0]).text;
      return latex_ ? R"(\lceil )" + a + R"( \rceil)" : "⌈" + a + "⌉";
    }
    if (!latex_) return std::nullopt;
    // Incomplete elliptic integrals take their arguments as (φ, m) and (n, φ, m): the usual
    // notations E(φ | m), F(φ | m) and Π(n; φ | m).
    // The arguments are taken one statement at a time: child() hands them out in order.
    if (name == "EllipticK") return R"(K\!\left()" + child(args[0]).text + R"(\right))";
    if (name == "EllipticE") {
      std::string out = R"(E\!\left()" + child(args[0]).text;
      if (args.size() == 1) return out + R"(\right))";
      out += R"(\,\middle|\,)";
      out += child(args[1]).text;
      return out + R"(\right))";
    }
    if (name == "EllipticF") {
      std::string out = R"(F\!\left()" + child(args[0]).text;
      out += R"(\,\middle|\,)";
      out += child(args[1]).text;
      return out + R"(\right))";
    }
    if (name == "EllipticPi") {
      std::string out = R"(\Pi\!\left()" + child(args[0]).text;
      out += ";";
      out += child(args[1]).text;
      out += R"(\,\middle|\,)";
      out += child(args[2]).text;
      return out + R"(\right))";
    }
    return std::nullopt;
  }

  Rendered piecewise(std::span<const ExprId> a) {
    std::string out = latex_ ? R"(\begin{cases} )" : "{ ";
    const std::string_view row_sep = latex_ ? R"( \\ )" : "\n  ";
    const std::string_view if_text = latex_ ? R"( & \text{if } )" : "  if ";
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
      out += child(a[i + 1]).text;
      out += if_text;
      out += child(a[i]).text;
      out += row_sep;
    }
    out += child(a.back()).text;
    out += latex_ ? R"( & \text{otherwise} \end{cases})" : "  otherwise }";
    return {std::move(out), kPrecAtom};
  }

  std::string_view predicate_operator(PredicateKind k) const {
    switch (k) {
      case PredicateKind::Lt: return "<";
      case PredicateKind::Le: return latex_ ? R"(\le)" : "≤";
      case PredicateKind::Gt: return ">";
      case PredicateKind::Ge: return latex_ ? R"(\ge)" : "≥";
      case PredicateKind::Eq: return "=";
      case PredicateKind::Ne: return latex_ ? R"(\ne)" : "≠";
      case PredicateKind::And: return latex_ ? R"(\land)" : "∧";
      case PredicateKind::Or: return latex_ ? R"(\lor)" : "∨";
      default: return latex_ ? R"(\lnot)" : "¬";
    }
  }

  Rendered predicate(PredicateKind kind, std::span<const ExprId> args) {
    if (kind == PredicateKind::True) return {latex_ ? R"(\top)" : "⊤", kPrecAtom};
    if (kind == PredicateKind::False) return {latex_ ? R"(\bot)" : "⊥", kPrecAtom};
    if (kind == PredicateKind::Not && args.size() == 1) {
      const Rendered a = child(args[0]);
      std::string out = latex_ ? R"(\lnot )" : "¬";
      out += a.prec <= kPrecNot ? wrap(a.text) : a.text;
      return {std::move(out), kPrecNot};
    }
    const int b = is_relation(kind)            ? kPrecRelation
                  : kind == PredicateKind::And ? kPrecAnd
                  : kind == PredicateKind::Or  ? kPrecOr
                                               : kPrecNot;
    const std::string_view op = predicate_operator(kind);
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) {
        out += ' ';
        out += op;
        out += ' ';
      }
      out += wrapped_below(child(args[i]), b);
    }
    return {std::move(out), b};
  }

  Rendered quantifier(std::string_view head, ExprId var, ExprId body) {
    std::string out(head);
    out += child(var).text;
    out += latex_ ? R"( \, . \, )" : ".";
    out += child(body).text;
    return {std::move(out), kPrecQuantifier};
  }

  Rendered root_sum(ExprId poly_id, ExprId var_id, ExprId body_id) {
    const std::string var = child(var_id).text;
    const std::string poly = child(poly_id).text;
    const std::string body = wrapped_below(child(body_id), kPrecProduct);
    if (latex_) return {R"(\sum_{)" + var + R"( \, : \, )" + poly + " = 0} " + body, kPrecSum};
    return {"∑_{" + var + ":" + poly + "=0} " + body, kPrecSum};
  }

  const ExprPool& pool_;
  bool latex_;
  PrintMeter meter_;
  std::uint64_t held_ = 0;  // bytes of the finished renderings waiting in results_

  std::vector<Frame> frames_;
  std::vector<ExprId> needs_;       // the lists of all open frames, one after the other
  std::vector<Rendered> results_;   // the finished renderings of those lists
  // The list and renderings of the frame being combined, and the next one child() hands out.
  const ExprId* cursor_ids_ = nullptr;
  Rendered* cursor_results_ = nullptr;
  std::size_t cursor_count_ = 0;
  std::size_t cursor_next_ = 0;
};

}  // namespace

Rendered latex_render(const ExprPool& pool, ExprId id) { return *Printer(pool, true, false).run(id); }
Rendered unicode_render(const ExprPool& pool, ExprId id) { return *Printer(pool, false, false).run(id); }

std::string to_latex(const ExprPool& pool, ExprId id) { return latex_render(pool, id).text; }
std::string to_unicode(const ExprPool& pool, ExprId id) { return unicode_render(pool, id).text; }

namespace {

std::expected<std::string, BudgetError> checked_text(const ExprPool& pool, ExprId id, bool latex) {
  Printer p(pool, latex, true);
  std::optional<Rendered> r = p.run(id);
  if (!r) return std::unexpected(*p.budget_error());
  return std::move(r->text);
}

}  // namespace

std::expected<std::string, BudgetError> to_latex_checked(const ExprPool& pool, ExprId id) {
  return checked_text(pool, id, true);
}

std::expected<std::string, BudgetError> to_unicode_checked(const ExprPool& pool, ExprId id) {
  return checked_text(pool, id, false);
}

}  // namespace talvoro
