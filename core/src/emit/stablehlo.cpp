/*
 * Lowers an expression to StableHLO text by a recursive walk. Each emit call appends the lines
 * that compute its node and returns the name holding the result, so operands are defined before
 * the line that uses them. The emitter's methods share the line list, the name counter and the
 * failure field. A failure does not break off the walk: a fresh name with no definition is
 * returned in place of a value, and to_stablehlo looks at the failure field afterwards and drops
 * the whole text.
 */
#include "emit/stablehlo.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "ball/constant.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"
#include "numeric/f64_rules.hpp"

namespace talvoro {

namespace {

constexpr std::uint32_t kStableHloMaxDepth = 2048;

// Tests ASCII bytes only, so a name with any byte from 0x80 up takes the quoted form in
// hlo_symbol.
bool hlo_bare_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$' && c != '.') return false;
  return true;
}

// @name, or @"…" with quotes, backslashes and control characters escaped.
std::string hlo_symbol(std::string_view name) {
  if (hlo_bare_identifier(name)) return fmt::format("@{}", name);
  std::string out = "@\"";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      // Two hex digits after the backslash, so a newline becomes \0A. Bytes from 0x80 up fall to
      // the last branch and are copied unchanged.
      out += fmt::format("\\{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

class HloEmitter {
 public:
  HloEmitter(const ExprPool& pool) : pool_(pool), meter_(true) {}

  std::vector<std::string> lines;
  std::optional<std::string> failure;
  // Filled by to_stablehlo with the inputs before the walk; emit reads it but adds nothing.
  // Storing a computed node here would change how shared subexpressions are written.
  absl::flat_hash_map<ExprId, std::string> names;

  std::string fresh() { return fmt::format("%v{}", counter_++); }

  // The running byte total is raised before the meter sees it, so the check includes this line.
  // After a stop the meter is no longer asked, and the line is still stored although the text will
  // be dropped.
  void push_line(std::string line) {
    bytes_ += line.size();
    if (!stopped_ && !meter_.step(line.size(), bytes_)) stop();
    lines.push_back(std::move(line));
  }

  // Returns the name of a new constant. For NaN or an infinity it records the failure and returns
  // a name that no line defines, so callers may go on without testing the result.
  std::string emit_constant(double v) {
    if (!std::isfinite(v)) {
      failure = fmt::format("non-finite constant: {}", std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf");
      return fresh();
    }
    std::string n = fresh();
    push_line(fmt::format("{} = stablehlo.constant dense<{}> : tensor<f64>", n, stablehlo_f64_text(v)));
    return n;
  }

  std::string emit(ExprId id) {
    // Once stopped, each further call returns here, which lets the recursion unwind without
    // visiting more nodes or calling stop again.
    if (stopped_) return fresh();
    // Looked up before the node kind, so a compound expression given as an input stands for its
    // whole subtree, and a symbol is accepted only through this lookup.
    if (auto it = names.find(id); it != names.end()) return it->second;
    if (!meter_.step(0, bytes_)) {
      stop();
      return fresh();
    }
    switch (pool_.kind(id)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return emit_constant(*literal_to_f64(pool_, id));
      case NodeKind::Add: return emit_chain(id, "add");
      case NodeKind::Mul: return emit_chain(id, "multiply");
      case NodeKind::Pow: return emit_pow(id);
      case NodeKind::Func: return emit_func(id);
      default:
        failure = "unsupported expression node";
        return fresh();
    }
  }

  bool stopped() const noexcept { return stopped_; }

 private:
  void stop() {
    if (const auto& e = meter_.error()) pending_budget_error_slot() = *e;
    stopped_ = true;
    failure = "stopped";
  }

  // Emits all operands first, then folds them from left to right: a + b + c becomes t1 = a + b,
  // then t2 = t1 + c. A single operand gives back its own name with no operation. The node must
  // have at least one argument, because parts[0] is read unconditionally.
  std::string emit_chain(ExprId id, std::string_view op) {
    std::vector<std::string> parts;
    for (ExprId c : pool_.args(id)) parts.push_back(emit(c));
    std::string acc = parts[0];
    for (std::size_t j = 1; j < parts.size(); ++j) {
      std::string t = fresh();
      push_line(fmt::format("{} = stablehlo.{} {}, {} : tensor<f64>", t, op, acc, parts[j]));
      acc = std::move(t);
    }
    return acc;
  }

  // Lowers the base first, then picks a form by the exponent: -1 becomes a division, 0 the
  // constant 1, 2 a product, and an odd integer that no double holds exactly gets separate sign
  // handling. Everything else, including exponent 1, goes to the general power operation.
  std::string emit_pow(ExprId id) {
    const ExprId b = pool_.pow_base(id), e = pool_.pow_exp(id);
    const std::string nb = emit(b);
    if (pool_.kind(e) == NodeKind::Integer) {
      const IntRef n = pool_.integer(e);
      if (n.fits_i64()) {
        const std::int64_t v = n.to_i64();
        if (v == -1) {
          const std::string c = emit_constant(1.0);
          std::string r = fresh();
          push_line(fmt::format("{} = stablehlo.divide {}, {} : tensor<f64>", r, c, nb));
          return r;
        }
        // The base's lines are already in the text and stay there unused, so a base that cannot be
        // lowered still makes the export fail.
        if (v == 0) return emit_constant(1.0);
        if (v == 2) {
          std::string r = fresh();
          push_line(fmt::format("{} = stablehlo.multiply {}, {} : tensor<f64>", r, nb, nb));
          return r;
        }
      }
      // For example, 2^53 + 1 is odd but rounds to 2^53, and (-1)^(2^53) would give 1. Here p =
      // |-1|^(2^53) = 1, q = -1, and the select takes q because the base is below zero. Huge even
      // exponents need none of this, since their result has no sign to lose.
      if (mpz_odd_p(n.mpz()) && !integer_fits_f64_exactly(n.mpz())) {
        // The nearest double of a huge odd exponent is even, which would lose the sign of a
        // negative base: |b|^e negated where b < 0.
        const std::string ne = emit(e);
        const std::string a = fresh();
        push_line(fmt::format("{} = stablehlo.abs {} : tensor<f64>", a, nb));
        const std::string p = fresh();
        push_line(fmt::format("{} = stablehlo.power {}, {} : tensor<f64>", p, a, ne));
        const std::string q = fresh();
        push_line(fmt::format("{} = stablehlo.negate {} : tensor<f64>", q, p));
        const std::string z = emit_constant(0.0);
        const std::string c = fresh();
        // Strictly less than, so a zero base selects p, the value that was not negated.
        push_line(fmt::format("{} = stablehlo.compare LT, {}, {}, FLOAT : (tensor<f64>, tensor<f64>) -> tensor<i1>", c, nb, z));
        std::string r = fresh();
        push_line(fmt::format("{} = stablehlo.select {}, {}, {} : tensor<i1>, tensor<f64>", r, c, q, p));
        return r;
      }
    }
    const std::string ne = emit(e);
    std::string r = fresh();
    push_line(fmt::format("{} = stablehlo.power {}, {} : tensor<f64>", r, nb, ne));
    return r;
  }

  std::string unary(std::string_view op, const std::string& x) {
    std::string r = fresh();
    push_line(fmt::format("{} = stablehlo.{} {} : tensor<f64>", r, op, x));
    return r;
  }

  std::string emit_func(ExprId id) {
    const std::string_view name = pool_.func_name(id);
    std::vector<std::string> args;
    for (ExprId a : pool_.args(id)) args.push_back(emit(a));
    // Pairs of the expression's function name and the StableHLO operation that computes it. tan,
    // sinh and cosh are absent because they are built from several operations below; a new
    // function of that kind must also be added to the test for known names.
    static constexpr std::string_view kUnary[][2] = {{"sin", "sine"}, {"cos", "cosine"}, {"exp", "exponential"},
                                                     {"log", "log"},  {"abs", "abs"},    {"sqrt", "sqrt"},
                                                     {"tanh", "tanh"}};
    const bool known = name == "tan" || name == "sinh" || name == "cosh" ||
                       std::any_of(std::begin(kUnary), std::end(kUnary), [&](const auto& u) { return u[0] == name; });
    if (!known) {
      failure = fmt::format("unsupported function: {}", name);
      return fresh();
    }
    // A recognised function applied to nothing has no first argument to lower.
    if (args.empty()) {
      failure = "unsupported expression node";
      return fresh();
    }
    // Reserved before the helper lines, so names need not appear in numeric order: tan of %arg0 on
    // an empty counter writes %v1 and %v2 for sine and cosine, then defines %v0 as their quotient.
    const std::string r = fresh();
    const std::string& x = args[0];
    for (const auto& [f, op] : kUnary) {
      if (f == name) {
        push_line(fmt::format("{} = stablehlo.{} {} : tensor<f64>", r, op, x));
        return r;
      }
    }
    if (name == "tan") {
      const std::string s = unary("sine", x);
      const std::string c = unary("cosine", x);
      push_line(fmt::format("{} = stablehlo.divide {}, {} : tensor<f64>", r, s, c));
      return r;
    }
    // sinh x = (e^x − e^−x)/2, cosh x = (e^x + e^−x)/2.
    const std::string e1 = unary("exponential", x);
    const std::string m = unary("negate", x);
    const std::string e2 = unary("exponential", m);
    const std::string d = fresh();
    push_line(fmt::format("{} = stablehlo.{} {}, {} : tensor<f64>", d, name == "sinh" ? "subtract" : "add", e1, e2));
    const std::string k = emit_constant(2.0);
    push_line(fmt::format("{} = stablehlo.divide {}, {} : tensor<f64>", r, d, k));
    return r;
  }

  const ExprPool& pool_;
  PrintMeter meter_;
  std::uint64_t counter_ = 0;
  std::uint64_t bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace

// Expects a finite value; emit_constant turns the others away before calling. Zero is tested apart
// because it lies below the 1e-4 limit, and negative zero keeps its sign as "-0.0".
std::string stablehlo_f64_text(double v) {
  char buf[64];
  const double a = std::fabs(v);
  const bool plain = v == 0.0 || (a >= 1e-4 && a < 1e16);
  std::string text;
  if (plain) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    text.assign(buf, r.ptr);
  } else {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    std::string exponent = s.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    const std::size_t nz = exponent.find_first_not_of('0');
    // to_chars writes a signed exponent of at least two digits, so the sign is taken off first and
    // then the leading zeros: 1.5e-07 becomes 1.5e-7, and 1e+20 becomes 1e20.
    exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
    text = s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  if (text.find('.') == std::string::npos) {
    // The point belongs to the mantissa, so with an exponent it goes in front of the "e": 1e20
    // becomes 1.0e20, while a plain 2 becomes 2.0.
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string::npos) text += ".0";
    else text.insert(e, ".0");
  }
  return text;
}

std::string to_stablehlo(ExprId expr, std::span<const ExprId> inputs, std::string_view fn_name, const ExprPool& pool) {
  if (pool.depth(expr) > kStableHloMaxDepth) return {};
  HloEmitter em(pool);
  for (std::size_t i = 0; i < inputs.size(); ++i) em.names[inputs[i]] = fmt::format("%arg{}", i);
  const std::string r = em.emit(expr);
  // Must come before the text is built, since after a failure the lines may refer to names that
  // were never defined.
  if (em.failure) return {};
  std::vector<std::string> params;
  for (std::size_t i = 0; i < inputs.size(); ++i) params.push_back(fmt::format("%arg{}: tensor<f64>", i));
  // Doubled braces are fmt's escape for single ones. If the expression is itself an input, there
  // are no lines and the function returns its argument directly.
  return fmt::format("module {{\n  func.func {}({}) -> tensor<f64> {{\n    {}\n    return {} : tensor<f64>\n  }}\n}}",
                     hlo_symbol(fn_name), fmt::join(params, ", "), fmt::join(em.lines, "\n    "), r);
}

}  // namespace talvoro
