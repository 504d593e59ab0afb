/*
 * Turns pooled expressions into the text of C functions. The three entry points at the end check
 * the names first. The Horner form then reads polynomial coefficients and builds its nested text
 * in a loop, while the other two run an Emitter over the expression DAG. The Emitter returns the
 * text of each root and gathers long subexpressions as local declarations, which the entry point
 * must print before any text that uses them. Failures come back as values, except a length
 * mismatch between variables and names, which is fatal.
 */
#include "emit/c_emit.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "emit/c_identifier.hpp"
#include "kernel/fatal.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/f64_rules.hpp"
#include "numeric/services.hpp"

namespace talvoro {

std::string CEmitError::message() const {
  // The budget case has to be ruled out first, because std::get on the Plain alternative throws
  // when the variant holds a BudgetError.
  if (const BudgetError* b = budget()) return b->message();
  const Plain& p = std::get<Plain>(v_);
  switch (p.kind) {
    case Kind::NoMathEquivalent: return fmt::format("function '{}' has no C math.h equivalent", p.payload);
    case Kind::NodeNotSupported: return fmt::format("expression node not supported in C emission: {}", p.payload);
    case Kind::SymbolNotListed:
      return fmt::format("symbol '{}' is not listed in the vars/var_names parameter", p.payload);
    default: return fmt::format("not a C identifier: {}", p.payload);
  }
}

std::string c_float_literal(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INFINITY" : "-INFINITY";
  // Zero lies below the 1e-4 bound of the plain form and would otherwise come out in scientific
  // form. The sign is kept because -0.0 and 0.0 behave differently, for instance as divisors.
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  // The shortest digits that read back as x, and the decimal exponent of the first one.
  char buf[64];
  // Scientific output has a fixed shape, one digit, an optional fraction, then a signed exponent,
  // so digits and exponent can be split apart and laid out again. For 1234.5 the text is
  // "1.2345e+03", giving digits "12345" and exponent 3.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = text.front() == '-';
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  // std::from_chars accepts a leading minus but not a plus, so a "+" after the "e" is stepped
  // over.
  std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  std::string out = negative ? "-" : "";
  const double mag = std::fabs(x);
  if (mag >= 1e-4 && mag < 1e16) {
    if (exponent >= 0) {
      // The number of digits before the point. With exponent 3 it is 4: digits "12" are padded to
      // "1200.0", and digits "12345" are split into "1234.5". The ".0" keeps the literal a double,
      // since a bare "1200" would be an int in C and could divide as one.
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      // An exponent of -4 puts three zeros after the point, so digits "15" become "0.00015".
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += "e" + std::to_string(exponent);
  return out;
}

namespace {

// The literal of an integer: exact "{}.0" up to 53 significant bits, else the nearest f64.
std::string integer_literal(mpz_srcptr z) {
  if (mpz_sgn(z) == 0 || mpz_sizeinbase(z, 2) <= 53) {
    // mpz_sizeinbase leaves out the sign and may overestimate by one in base 10. The two extra
    // bytes hold a minus sign and the terminating null, and the resize below cuts the string at
    // that null.
    std::string digits(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(digits.data(), 10, z);
    digits.resize(std::char_traits<char>::length(digits.c_str()));
    return digits + ".0";
  }
  return c_float_literal(integer_f64_nearest(z));
}

// Hoisted when at least 25 bytes, not parenthesised, and holding a character other than a
// letter, a digit, "-", "." or "_".
bool should_hoist(std::string_view t) {
  // A text that opens with a parenthesis, such as a sum or product, stays inline whatever its
  // length. The size test comes first, so front() is never called on an empty text.
  if (t.size() < 25 || t.front() == '(') return false;
  for (const char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) continue;  // bytes of a UTF-8 letter of a name
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '.' || c == '_';
    if (!plain) return true;
  }
  return false;
}

std::string_view relation_operator(PredicateKind k) {
  switch (k) {
    case PredicateKind::Lt: return "<";
    case PredicateKind::Le: return "<=";
    case PredicateKind::Gt: return ">";
    case PredicateKind::Ge: return ">=";
    case PredicateKind::Eq: return "==";
    // Receives whatever is not one of the five relations above. The Emitter deals with True,
    // False, And, Or and Not before it asks for an operator, so those do not arrive here.
    default: return "!=";
  }
}

// The C text of a one- or two-argument function, or nothing.
std::optional<std::string> function_text(std::string_view name, std::span<const std::string> a) {
  if (a.size() == 2) {
    if (name == "pow") return fmt::format("pow({}, {})", a[0], a[1]);
    if (name == "min") return fmt::format("fmin({}, {})", a[0], a[1]);
    if (name == "max") return fmt::format("fmax({}, {})", a[0], a[1]);
    if (name == "atan2") return fmt::format("atan2({}, {})", a[0], a[1]);
    return std::nullopt;
  }
  if (a.size() != 1) return std::nullopt;
  static constexpr std::string_view kSame[] = {"sin",  "cos",  "tan",  "exp",  "log",   "erf",   "asin",  "acos",
                                               "atan", "sinh", "cosh", "tanh", "sqrt",  "erfc",  "ceil",  "log2",
                                               "exp2", "cbrt", "floor", "round", "log10", "tgamma"};
  for (const std::string_view s : kSame)
    if (name == s) return fmt::format("{}({})", name, a[0]);
  if (name == "abs") return fmt::format("fabs({})", a[0]);
  if (name == "gamma") return fmt::format("tgamma({})", a[0]);
  // C has no sign function, so nested conditionals stand in for it. The argument's text is pasted
  // twice, which repeats its evaluation unless it was hoisted into a local.
  if (name == "sign") return fmt::format("(({0}) > 0.0 ? 1.0 : (({0}) < 0.0 ? -1.0 : 0.0))", a[0]);
  return std::nullopt;
}

// Renders nodes in post-order with an explicit stack, so deep expressions do not use up the
// thread's stack. One instance can render several roots in turn; the memo, the locals and their
// numbering carry over, so later roots reuse earlier locals. After a failure the stacks keep
// leftover entries, and the callers drop the instance.
class Emitter {
 public:
  Emitter(const ExprPool& pool, std::span<const ExprId> vars, std::span<const std::string> names) : pool_(pool) {
    if (vars.size() != names.size()) fatal("vars and var_names must have the same length");
    for (std::size_t i = 0; i < vars.size(); ++i) names_[vars[i]] = names[i];
  }

  // Each pass works on the top frame: enter it once, then push its next child or, when none is
  // left, finish it. A completed frame leaves exactly one text on the text stack, so the root's
  // text is the last one there. A node with n children takes n + 1 passes, and each pass ticks the
  // budget.
  std::expected<std::string, CEmitError> node(ExprId root) {
    push(root, false);
    while (!frames_.empty()) {
      if (!checkpoint_.step()) return std::unexpected(CEmitError(BudgetError(checkpoint_.take_stop())));
      Frame& f = frames_.back();
      if (!f.entered) {
        f.entered = true;
        f.base = texts_.size();
        if (auto done = enter(frames_.size() - 1)) {
          if (!*done) return std::unexpected(std::move(*err_));
          continue;
        }
      }
      // Children one at a time, in the order the text needs them.
      Frame& g = frames_.back();
      // The frame is fetched again and its stage advanced before the push, because pushing may
      // reallocate the frame vector and leave the reference dangling.
      if (auto c = next_child(g)) {
        ++g.stage;
        push(c->first, c->second);
        continue;
      }
      if (!finish(frames_.size() - 1)) return std::unexpected(std::move(*err_));
    }
    std::string out = std::move(texts_.back());
    texts_.pop_back();
    return out;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // The `cond` flag marks a node wanted as a C condition rather than as a double. `stage` counts
  // the children already requested, and `base` is the height of the text stack on entry, so the
  // texts above it belong to this frame's children.
  struct Frame {
    ExprId id;
    bool cond;
    bool entered = false;
    std::uint32_t stage = 0;
    std::size_t base = 0;
  };

  const ExprPool& pool_;
  // Keyed by node id, not by symbol name. The lookup comes before the test of the node's kind, so
  // a listed node of another kind is also replaced by its name in value position.
  IdMap<std::string> names_;
  // Holds the local's name for a hoisted node and the full text for others. Conditions are not
  // stored, so a shared predicate is rendered again at each use, though the values inside it are
  // found here.
  IdMap<std::string> memo_;
  std::vector<std::string> lines_;
  std::uint64_t counter_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::string> texts_;
  std::optional<CEmitError> err_;
  detail::WalkCheckpoint checkpoint_;
  std::uint64_t held_bytes_ = 0;

  void push(ExprId id, bool cond) { frames_.push_back(Frame{id, cond}); }
  bool fail(CEmitError::Kind k, std::string payload) {
    err_.emplace(k, std::move(payload));
    return false;
  }
  // The frame's text is complete: pop it and hand the text to the parent.
  void produce(std::string t) {
    frames_.pop_back();
    texts_.push_back(std::move(t));
  }

  // Handles the frames that need no children. nullopt: the frame has children; true: done;
  // false: failed.
  std::optional<bool> enter(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    if (frames_[fi].cond) {
      if (pool_.kind(id) != NodeKind::Predicate)
        return fail(CEmitError::Kind::NodeNotSupported, "expected a Predicate node in condition position");
      const std::size_t n = pool_.arity(id);
      switch (pool_.predicate_kind(id)) {
        case PredicateKind::True: produce("1"); return true;
        case PredicateKind::False: produce("0"); return true;
        // An empty conjunction is true and an empty disjunction false, as the evaluators take them.
        case PredicateKind::And: if (n == 0) { produce("1"); return true; } return std::nullopt;
        case PredicateKind::Or: if (n == 0) { produce("0"); return true; } return std::nullopt;
        case PredicateKind::Not:
          if (n == 0) return fail(CEmitError::Kind::NodeNotSupported, fmt_node_debug(pool_, id));
          return std::nullopt;
        default:
          if (n < 2) return fail(CEmitError::Kind::NodeNotSupported, fmt_node_debug(pool_, id));
          return std::nullopt;
      }
    }
    // Must stay ahead of the switch: without it a shared node would be rendered again for every
    // path that leads to it.
    if (auto it = memo_.find(id); it != memo_.end()) {
      produce(it->second);
      return true;
    }
    if (auto it = names_.find(id); it != names_.end()) {
      produce(it->second);
      return true;
    }
    switch (pool_.kind(id)) {
      case NodeKind::Symbol:
        return fail(CEmitError::Kind::SymbolNotListed, std::string(pool_.symbol_name(id)));
      case NodeKind::Integer: {
        const IntRef n = pool_.integer(id);
        return store(id, integer_literal(n.mpz()));
      }
      case NodeKind::Rational:
        return store(id, c_float_literal(rational_to_f64_nearest(pool_.rational(id).get())));
      case NodeKind::Float:
        return store(id, c_float_literal(mpfr_to_f64_nearest(pool_.float_value(id).get())));
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
      case NodeKind::Piecewise:
        return std::nullopt;
      default:
        return fail(CEmitError::Kind::NodeNotSupported, fmt_node_debug(pool_, id));
    }
  }

  std::optional<std::pair<ExprId, bool>> next_child(const Frame& f) const {
    const std::span<const ExprId> args = pool_.args(f.id);
    const std::uint32_t s = f.stage;
    if (f.cond) {
      switch (pool_.predicate_kind(f.id)) {
        case PredicateKind::And:
        case PredicateKind::Or:
          if (s < args.size()) return std::pair{args[s], true};
          return std::nullopt;
        case PredicateKind::Not:
          if (s < 1) return std::pair{args[0], true};
          return std::nullopt;
        default:  // relations read their first two arguments
          if (s < 2) return std::pair{args[s], false};
          return std::nullopt;
      }
    }
    if (pool_.kind(f.id) == NodeKind::Piecewise) {
      // The default first, then the branches from the last to the first, condition before value.
      const std::uint32_t branches = static_cast<std::uint32_t>(args.size() / 2);
      if (s == 0) return std::pair{args.back(), false};
      if (s > 2 * branches) return std::nullopt;
      // With two branches the arguments are c0, v0, c1, v1, default. Stage 0 takes the default,
      // stages 1 and 2 take c1 and v1 (i = 1), stages 3 and 4 take c0 and v0 (i = 0), and stage 5
      // ends the walk.
      const std::uint32_t i = branches - 1 - (s - 1) / 2;
      if ((s - 1) % 2 == 0) return std::pair{args[2 * i], true};
      return std::pair{args[2 * i + 1], false};
    }
    if (s < args.size()) return std::pair{args[s], false};
    return std::nullopt;
  }

  bool finish(std::size_t fi) {
    // A copy, not a reference, because produce() pops this frame.
    const Frame f = frames_[fi];
    std::vector<std::string> parts(std::make_move_iterator(texts_.begin() + static_cast<std::ptrdiff_t>(f.base)),
                                   std::make_move_iterator(texts_.end()));
    texts_.resize(f.base);
    std::size_t total = 0;
    for (const std::string& p : parts) total += p.size();
    if (total > (std::size_t{1} << 24)) {
      // Shared subexpressions that are not hoisted are copied into every parent's text, which
      // can grow exponentially with the depth: refuse what the machine cannot hold.
      if (auto ok = check_allocation(held_bytes_ + 2 * total); !ok) {
        err_.emplace(ok.error());
        return false;
      }
    }
    const ExprId id = f.id;
    if (f.cond) {
      const PredicateKind k = pool_.predicate_kind(id);
      std::string t;
      if (k == PredicateKind::And || k == PredicateKind::Or)
        t = "(" + fmt::format("{}", fmt::join(parts, k == PredicateKind::And ? " && " : " || ")) + ")";
      else if (k == PredicateKind::Not)
        t = "!(" + parts[0] + ")";
      else
        t = fmt::format("({}) {} ({})", parts[0], relation_operator(k), parts[1]);
      produce(std::move(t));
      return true;
    }
    switch (pool_.kind(id)) {
      case NodeKind::Add: return store(id, "(" + fmt::format("{}", fmt::join(parts, " + ")) + ")");
      case NodeKind::Mul: return store(id, "(" + fmt::format("{}", fmt::join(parts, " * ")) + ")");
      case NodeKind::Pow: return store(id, power_text(pool_.pow_exp(id), parts[0], parts[1]));
      case NodeKind::Func: {
        const std::string_view name = pool_.func_name(id);
        std::optional<std::string> t = function_text(name, parts);
        if (!t) return fail(CEmitError::Kind::NoMathEquivalent, std::string(name));
        return store(id, std::move(*t));
      }
      default: {  // Piecewise
        std::string acc = std::move(parts[0]);
        // Wraps from the inside out. Two branches give first "((c1) ? (v1) : (d))" and then "((c0)
        // ? (v0) : (...))" around it, so the first branch is tested first and the default is
        // reached last.
        for (std::size_t k = 1; k + 1 < parts.size(); k += 2)
          acc = fmt::format("(({}) ? ({}) : ({}))", parts[k], parts[k + 1], acc);
        return store(id, std::move(acc));
      }
    }
  }

  // The base is pasted without added parentheses. That works because the Emitter's value texts are
  // names, literals, calls or already parenthesised expressions.
  std::string power_text(ExprId exp, const std::string& b, const std::string& e) const {
    if (pool_.kind(exp) != NodeKind::Integer) return fmt::format("pow({}, {})", b, e);
    const IntRef n = pool_.integer(exp);
    if (n.is_small()) {
      switch (n.small_value()) {
        case -1: return fmt::format("(1.0 / {})", b);
        case 0: return "1.0";
        case 1: return b;
        case 2: return fmt::format("({0} * {0})", b);
        case 3: return fmt::format("({0} * {0} * {0})", b);
        default: break;
      }
    }
    if (integer_f64_exact(n.mpz())) return fmt::format("pow({}, {})", b, e);
    // The literal e may have lost the parity of an exponent beyond 2^53; the exact exponent
    // chooses the form.
    if (mpz_odd_p(n.mpz())) return fmt::format("copysign(pow(fabs({0}), {1}), {0})", b, e);
    return fmt::format("pow(fabs({}), {})", b, e);
  }

  // The value text of node `id`, hoisted into a local when it qualifies; remembered for later
  // uses of the node.
  bool store(ExprId id, std::string t) {
    // A node is stored after its children, so each local's line refers only to parameters and to
    // locals declared on earlier lines. Appending in this order keeps the generated C valid.
    if (should_hoist(t)) {
      std::string name = fmt::format("_t{}", counter_++);
      lines_.push_back(fmt::format("    double {} = {};", name, t));
      t = std::move(name);
    }
    held_bytes_ += t.size();
    memo_[id] = t;
    produce(std::move(t));
    return true;
  }
};

std::optional<CEmitError> check_names(std::string_view fn_name, std::span<const std::string> names) {
  if (!is_c_identifier(fn_name)) return CEmitError(CEmitError::Kind::NotAnIdentifier, std::string(fn_name));
  for (const std::string& n : names)
    if (!is_c_identifier(n)) return CEmitError(CEmitError::Kind::NotAnIdentifier, n);
  return std::nullopt;
}

std::string parameter_list(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "double " + names[i];
  }
  return out;
}

}  // namespace

std::expected<std::string, HornerEmitError> c_emit_horner(ExprId expr, ExprId var, std::string_view var_name,
                                                          std::string_view fn_name, const ExprPool& pool) {
  const std::string names[] = {std::string(var_name)};
  if (auto bad = check_names(fn_name, names)) return std::unexpected(HornerEmitError(*bad));
  auto coeffs = integer_polynomial_coefficients(pool, expr, var);
  if (!coeffs) return std::unexpected(HornerEmitError(coeffs.error()));
  // An empty coefficient list is the zero polynomial, whose function returns 0.0.
  std::string acc = "0.0";
  if (!coeffs->empty()) {
    acc = integer_literal(coeffs->back().get());
    // Starts from the highest coefficient and wraps downwards. For 1 + 2x + 3x^2 the text grows
    // from "3.0" to "2.0 + x * (3.0)" and then "1.0 + x * (2.0 + x * (3.0))".
    for (std::size_t k = coeffs->size() - 1; k-- > 0;)
      acc = fmt::format("{} + {} * ({})", integer_literal((*coeffs)[k].get()), var_name, acc);
  }
  return fmt::format("double {}(double {}) {{\n    return {};\n}}\n", fn_name, var_name, acc);
}

std::expected<std::string, CEmitError> c_emit_expr(ExprId expr, std::span<const ExprId> vars,
                                                   std::span<const std::string> var_names, std::string_view fn_name,
                                                   const ExprPool& pool) {
  if (vars.size() != var_names.size()) fatal("vars and var_names must have the same length");
  if (auto bad = check_names(fn_name, var_names)) return std::unexpected(*bad);
  Emitter em(pool, vars, var_names);
  auto t = em.node(expr);
  if (!t) return std::unexpected(t.error());
  std::string body;
  if (!em.lines().empty()) body = fmt::format("{}\n", fmt::join(em.lines(), "\n"));
  body += fmt::format("    return {};\n", *t);
  return fmt::format("double {}({}) {{\n{}}}\n", fn_name, parameter_list(var_names), body);
}

std::expected<std::string, CEmitError> c_emit_vec(std::span<const ExprId> exprs, std::span<const ExprId> vars,
                                                  std::span<const std::string> var_names, std::string_view fn_name,
                                                  const ExprPool& pool) {
  if (vars.size() != var_names.size()) fatal("vars and var_names must have the same length");
  if (auto bad = check_names(fn_name, var_names)) return std::unexpected(*bad);
  // One Emitter serves all the outputs, so a subexpression hoisted for out[0] is the same local in
  // out[1]. The locals are complete only after the last expression, which is why the assignments
  // are collected apart and printed after them.
  Emitter em(pool, vars, var_names);
  std::vector<std::string> outs;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    auto t = em.node(exprs[i]);
    if (!t) return std::unexpected(t.error());
    outs.push_back(fmt::format("    out[{}] = {};", i, *t));
  }
  std::string params = parameter_list(var_names);
  params += params.empty() ? "double *out" : ", double *out";
  std::string body;
  if (!em.lines().empty()) body = fmt::format("{}\n{}\n", fmt::join(em.lines(), "\n"), fmt::join(outs, "\n"));
  else body = fmt::format("{}\n", fmt::join(outs, "\n"));
  return fmt::format("void {}({}) {{\n{}}}\n", fn_name, params, body);
}

}  // namespace talvoro
