// SMT-LIB 2 export of formulas: a complete script with the logic, the declarations of the free
// symbols and the assertions their domains imply, the formula's assertion, and optionally the
// commands that ask for a verdict and a model.
//
// The exportable fragment is polynomial equations and inequalities over symbols of sort Int
// (domain Integer) and Real (Real, Positive, NonNegative, NonZero), with rational constants,
// abs, Piecewise, the connectives and quantifiers. Everything else is refused with an SmtError;
// nothing is approximated (floats are refused, powers are expanded into products).
//
// The printers poll cancellation, tick the thread's budget and count the text they produce
// against the memory limits; a stop parks the check's error on the thread and ends the export
// with an SmtError, which the bindings replace by the parked error.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "logic/formula.hpp"

namespace talvoro {

class ExprPool;

// The error of the export (E-SMT-002): a variant and its text. The display text is the
// variant's template with the text in place; every variant has its own remediation.
class SmtError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedExpression = 0,
    UnsupportedDomain,
    UnsupportedFunction,
    UnsupportedPower,
    UnusableLogic,
    SymbolConflict,
    NotAFormula,
  };

  SmtError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::string message() const;
  std::string_view code() const noexcept { return "E-SMT-002"; }
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const SmtError&, const SmtError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

enum class SmtSort : std::uint8_t { Int, Real };

struct SmtDecl {
  std::string name;
  SmtSort sort = SmtSort::Real;
  Domain domain = Domain::Real;
  friend bool operator==(const SmtDecl&, const SmtDecl&) = default;
};

// Name -> (sort, domain), ordered by the bytes of the name; the first occurrence fixes an entry.
using SmtDeclMap = std::map<std::string, std::pair<SmtSort, Domain>, std::less<>>;

struct SmtFeatures {
  bool uses_int = false;
  bool uses_real = false;
  bool nonlinear = false;
  bool quantified = false;
  friend bool operator==(const SmtFeatures&, const SmtFeatures&) = default;
};

// The largest exponent a power may have: powers are written as products.
inline constexpr std::int64_t MAX_POW_EXPANSION = 128;

struct SmtOptions {
  std::optional<std::string> logic;  // absent: chosen automatically
  bool check_sat = true;
  bool get_model = true;
};

struct SmtScript {
  std::string text;
  std::string logic;
  std::vector<SmtDecl> declarations;
  SmtFeatures features;
};

// The script of a predicate or quantified expression; a LogicError of the conversion becomes
// NotAFormula with its message.
std::expected<std::string, SmtError> smtlib_export(ExprId id, const ExprPool& pool, const SmtOptions& options);

std::expected<SmtScript, SmtError> smtlib_write_script(const Formula& formula, const ExprPool& pool,
                                                      const SmtOptions& options);

// The symbols of an expression recorded in `decls` (every node kind is walked); a Complex
// symbol, or one name met with two domains, is an error.
std::expected<void, SmtError> smtlib_collect_symbols(ExprId id, const ExprPool& pool, SmtDeclMap& decls);

// Whether the expression contains a symbol.
bool smtlib_has_symbols(ExprId id, const ExprPool& pool);

// The SMT-LIB spelling of a symbol name: as it is when it is a simple symbol, between vertical
// bars otherwise; a name with "|" or a backslash cannot be written.
std::expected<std::string, SmtError> smtlib_quote_symbol(std::string_view name);

// The text in double quotes with quotes, backslashes and control characters escaped: how the
// export's messages show names.
std::string smtlib_debug_quoted(std::string_view text);

// ---------------------------------------------------------------- printing (used by the export)

class PrintMeter;

struct SmtPrintContext {
  const ExprPool& pool;
  bool to_real = false;
  SmtFeatures features;
  std::set<std::string> bound_names;
  PrintMeter* meter = nullptr;  // null: no checks
  std::uint64_t produced = 0;   // bytes of text made so far, counted against the memory limits
  std::vector<std::pair<ExprId, std::string>> quoted;  // the spellings of the symbols met so far
};

struct SmtTerm {
  std::string text;
  bool is_real = false;
};

std::expected<std::string, SmtError> smtlib_print_formula(const Formula& formula, SmtPrintContext& ctx);
std::expected<SmtTerm, SmtError> smtlib_print_term(ExprId id, SmtPrintContext& ctx);
// The guard a symbol's domain implies ("(> x 0)" and so on), or nothing for Real and Integer.
std::optional<std::string> smtlib_domain_guard(std::string_view quoted_name, Domain domain, bool is_real,
                                               const SmtPrintContext& ctx);

}  // namespace talvoro
