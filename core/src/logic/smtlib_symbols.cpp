// The SMT-LIB error type, the symbol walk and the quoting of symbol names.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "kernel/pool.hpp"
#include "logic/smtlib.hpp"
#include "simplify/derivation.hpp"

namespace talvoro {

namespace {

// Indexed by the numeric value of the error kind, so the order must match the enumerators and
// kSmtRemediations; inserting an entry in one place alone shifts every later message. Each
// template has exactly one placeholder, filled with the error's text.
constexpr std::array<std::string_view, 7> kSmtTemplates = {
    "to_smtlib: unsupported expression: {}", "to_smtlib: unsupported domain: {}",
    "to_smtlib: unsupported function: {}",   "to_smtlib: unsupported power: {}",
    "to_smtlib: unusable logic: {}",         "to_smtlib: symbol conflict: {}",
    "to_smtlib: not a formula: {}",
};

// Same index as kSmtTemplates. Adjacent literals join into one entry, so a comma, not a line
// break, ends each hint.
constexpr std::array<std::string_view, 7> kSmtRemediations = {
    "the SMT-LIB fragment is polynomial (in)equalities over Int/Real symbols, boolean structure, quantifiers and "
    "Piecewise; rewrite the expression into that fragment, and use pool.rational(p, q) rather than a float literal",
    "declare the symbol over Real, Integer, Positive, NonNegative or NonZero; complex-domain symbols have no SMT-LIB "
    "arithmetic sort",
    "only `abs` has an exact SMT-LIB rendering today; substitute or approximate transcendental heads before "
    "exporting, or keep the query in-tree (prove_nonneg / decide)",
    "use a non-negative integer exponent no larger than talvoro_core::logic::smtlib::MAX_POW_EXPANSION; SMT-LIB 2 "
    "has no portable `^`, so powers are expanded into products and the expansion is bounded",
    "pass logic=\"auto\" (the default) and let the emitter pick, or name a logic at least as strong as the formula "
    "needs",
    "rename one of the symbols; SMT-LIB has one namespace, so two talvoro symbols that share a name but not a domain "
    "cannot both be declared",
    "pass a predicate or quantified Expr; build one with pool.gt/le/… or talvoro.And/Or/Not",
};

// The 41 words SMT-LIB 2 reserves, which a symbol may only use between bars.
constexpr std::array<std::string_view, 41> kSmtReserved = {
    "!",          "_",           "as",           "let",         "exists",     "forall",     "match",
    "par",        "assert",      "check-sat",    "declare-const", "declare-fun", "declare-sort", "define-fun",
    "define-sort", "exit",       "get-model",    "get-value",   "push",       "pop",        "set-info",
    "set-logic",  "set-option",  "Bool",         "Int",         "Real",       "true",       "false",
    "not",        "and",         "or",           "xor",         "ite",        "distinct",   "abs",
    "div",        "mod",         "to_real",      "to_int",      "is_int",     "divisible",
};

// The letter and digit ranges are spelled out so the answer doesn't depend on the locale. Bytes of
// non-ASCII characters fail both tests, which sends such names to the barred form.
bool smt_simple_symbol_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("~!@$%^&*_-+=<>.?/").find(c) != std::string_view::npos;
}

// Every child of a node in field order; nothing for the leaves.
std::span<const ExprId> smt_children(const ExprPool& pool, ExprId e) {
  // The leaf kinds are answered here so that pool.args is asked only about nodes that have
  // operands.
  switch (pool.kind(e)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return {};
    default: return pool.args(e);
  }
}

// Everything but Integer becomes Real, Complex included, so callers must reject Complex first, as
// smtlib_collect_symbols does.
SmtSort smt_sort_of(Domain d) { return d == Domain::Integer ? SmtSort::Int : SmtSort::Real; }

}  // namespace

std::string SmtError::message() const {
  // The template is picked at run time, so fmt can't check it while compiling; a second
  // placeholder in an entry would throw here.
  return fmt::format(fmt::runtime(kSmtTemplates[static_cast<std::size_t>(kind_)]), text_);
}

std::optional<std::string_view> SmtError::remediation() const noexcept {
  return kSmtRemediations[static_cast<std::size_t>(kind_)];
}

std::string smtlib_debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // would pass the control test below. As it is, they are copied unchanged and UTF-8 names stay
    // readable.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

// Gives the name back bare where the grammar allows it and between bars otherwise: x_1 stays as it
// is, while 2x, let and "a b" become |2x|, |let| and |a b|.
std::expected<std::string, SmtError> smtlib_quote_symbol(std::string_view name) {
  // Tested first because bars can't rescue these two characters; past this point every name has a
  // barred form.
  if (name.find('|') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::unexpected(SmtError(
        SmtError::Kind::SymbolConflict,
        fmt::format("symbol name {} contains '|' or '\\', which SMT-LIB 2 cannot quote", smtlib_debug_quoted(name))));
  // Must come before name[0] is read below.
  if (name.empty()) return std::string("||");
  bool plain = !(name[0] >= '0' && name[0] <= '9');
  for (const char c : name) plain = plain && smt_simple_symbol_char(c);
  // The comparison is case-sensitive: Int gets bars, int doesn't.
  for (std::string_view r : kSmtReserved) plain = plain && name != r;
  if (plain) return std::string(name);
  std::string barred;
  barred.reserve(name.size() + 2);
  barred += '|';
  barred.append(name);
  barred += '|';
  return barred;
}

namespace {

// Depth-first over every child in field order, calling visit(id) once per node reached; stops
// when visit answers false. Small expressions are walked as trees without bookkeeping; past
// kSmtPlainWalk nodes each distinct node is entered once, which keeps shared DAGs linear. A node
// met again adds nothing that its first visit did not, so both walks report alike.
template <class Visit>
bool smt_walk(const ExprPool& pool, ExprId root, Visit&& visit) {
  constexpr std::size_t kSmtPlainWalk = 256;
  absl::InlinedVector<ExprId, 32> stack{root};
  absl::flat_hash_set<ExprId> seen;
  std::size_t visited = 0;
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    // The counter rises on every pop, and the short circuit keeps the first 256 pops out of the
    // set. A node visited among those can therefore be visited once more later, so visitors must
    // tolerate repeats.
    if (++visited > kSmtPlainWalk && !seen.insert(e).second) continue;
    if (!visit(e)) return false;
    const auto children = smt_children(pool, e);
    // Pushed in reverse so that the first child is popped first; this order decides which of
    // several bad symbols gets reported.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

}  // namespace

// Adds to whatever decls already holds, so one map can gather symbols over several calls and
// conflicts between those expressions are caught too. On failure the entries added before the
// offending symbol remain in the map.
std::expected<void, SmtError> smtlib_collect_symbols(ExprId id, const ExprPool& pool, SmtDeclMap& decls) {
  std::optional<SmtError> error;
  smt_walk(pool, id, [&](ExprId e) {
    if (pool.kind(e) != NodeKind::Symbol) return true;
    const std::string_view name = pool.symbol_name(e);
    const Domain d = pool.symbol_domain(e);
    if (d == Domain::Complex) {
      error.emplace(SmtError::Kind::UnsupportedDomain,
                    fmt::format("symbol {} is Complex; SMT-LIB arithmetic is ordered and real", smtlib_debug_quoted(name)));
      return false;
    }
    auto it = decls.find(name);
    if (it == decls.end()) {
      // The owning string is built only for a new name; lookups use the view.
      decls.emplace(std::string(name), std::make_pair(smt_sort_of(d), d));
    } else if (it->second.second != d) {
      error.emplace(SmtError::Kind::SymbolConflict,
                    fmt::format("symbol {} occurs with domains {} and {}", smtlib_debug_quoted(name),
                                domain_display_name(it->second.second), domain_display_name(d)));
      return false;
    }
    return true;
  });
  // The walk's result can be ignored because the visitor stops it only after setting error.
  if (error) return std::unexpected(std::move(*error));
  return {};
}

bool smtlib_has_symbols(ExprId id, const ExprPool& pool) {
  // Single leaves are answered without setting up a walk.
  switch (pool.kind(id)) {
    case NodeKind::Symbol: return true;
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return false;
    default: break;
  }
  // The visitor stops at the first symbol, so a walk that was cut short means one was found, hence
  // the negation.
  return !smt_walk(pool, id, [&](ExprId e) { return pool.kind(e) != NodeKind::Symbol; });
}

}  // namespace talvoro
