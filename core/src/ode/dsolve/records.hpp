// The records that the scalar ODE solvers exchange: the problem, one solution, the result,
// the per-call context (side conditions, notes and the caller's assumptions), the namer of the
// arbitrary constants and the outcome of one first-order class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "ode/ode_error.hpp"

namespace talvoro {

class ExprPool;

// The equation is read as `equation = 0`; y is a plain symbol standing for y(x) and derivs[k]
// the symbol standing for its (k+1)-th derivative. The length of derivs is the order.
struct DsolveProblem {
  ExprId equation = 0;
  ExprId x = 0;
  ExprId y = 0;
  IdList derivs;
};

enum class SolutionForm : std::uint8_t { Explicit = 0, Implicit = 1 };

struct DsolveSolution {
  IdList constants;  // the arbitrary constants, in creation order
  SolutionForm form = SolutionForm::Explicit;
  ExprId expr = 0;   // y(x) when explicit; the relation R with R = 0 when implicit
  std::string_view method;  // a static rule name
};

struct DsolveResult {
  std::vector<DsolveSolution> solutions;
  std::vector<Fact> side_conditions;
  std::vector<std::string> notes;
};

// Created empty for every call; the second- and higher-order solvers append to it.
struct DsolveContext {
  std::vector<Fact> side_conditions;
  std::vector<std::string> notes;
  const AssumptionContext* assumptions = nullptr;  // never null inside the solvers

  const std::vector<Fact>& facts() const;
};

// The arbitrary constants "C1", "C2", … of one call: names already used by the equation are
// skipped, and a failed method's names can be taken back.
struct ConstantNamer {
  std::vector<std::string> names;
  absl::flat_hash_set<std::string> taken;
  std::uint64_t counter = 1;

  // Taken: the names of every symbol of `expr` (through sums, products, powers and function
  // arguments).
  static ConstantNamer for_expr(const ExprPool& pool, ExprId expr);
  void reserve_names_of(const ExprPool& pool, ExprId expr);
};

// The next constant: a commutative Real symbol "C<counter>", skipping names already taken.
ExprId fresh_constant(ConstantNamer& namer, const ExprPool& pool);
// Forgets the names issued after the first `count` and sets the counter.
void rollback_constants(ConstantNamer& namer, std::uint64_t counter, std::size_t count);

// Adds the name of every Symbol at or below `expr` (through Add, Mul, Pow and Func) to `out`.
void collect_symbol_names(const ExprPool& pool, ExprId expr, absl::flat_hash_set<std::string>& out);

// The outcome of one first-order class.
struct ClassSolved {
  DsolveSolution solution;
};
struct ClassNotApplicable {};
struct ClassFailed {
  DsolveError error;
};
using ClassAttempt = std::variant<ClassSolved, ClassNotApplicable, ClassFailed>;

}  // namespace talvoro
