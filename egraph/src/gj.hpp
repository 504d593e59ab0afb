// Query compilation and generic join.
//
// A rule's body (or the facts of a check) is a conjunction of atoms. Compiled once, it becomes a
// CompiledQuery: the atoms with their variables reduced to names, and the ordered map of the
// variables (a variable's position is its slot in a match's tuple) with the function atoms each
// occurs in. For each run over a set of timestamp ranges the compiled query and the current
// table sizes give a join program: a variable order chosen greedily and a flat list of
// instructions (constant constraints, intersections of lazy tries, primitive calls).
//
// evaluate_query runs a compiled query semi-naively: one pass per function atom, in which the
// atoms before it see only old rows, the atom itself only new ones and the atoms after it all
// rows, so that every match using a new row is found exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "core.hpp"
#include "lowering.hpp"

namespace talvoro::egraph {

class FunctionTable;

// An atom of a compiled query: its head and arguments whose variables are names.
using QueryAtom = GenericAtom<CallHead, InternedSymbol>;

struct VarInfo {
  std::vector<uint32_t> occurrences;  // function-atom numbers, one per argument occurrence
};

// A column constraint of an atom: the values in two columns are equal, or one column holds a
// constant. A column equal to the arity names the output.
struct ColumnConstraint {
  bool constant = false;
  uint32_t first = 0;   // equality: the earlier column; constant: the column
  uint32_t second = 0;  // equality: the later column
  Value value;          // constant
};

// What the join needs of a function atom whatever the ranges: its function, its literal
// arguments and the constraints every access of it carries.
struct QueryAtomPlan {
  InternedSymbol function;
  std::vector<std::pair<uint32_t, Value>> constants;  // (column, value) in column order
  std::vector<ColumnConstraint> constraints;
};

// A variable that occurs in function atoms: the distinct atoms (ascending), its first column in
// each, and the variables of those atoms' arguments (one entry per argument occurrence), whose
// intersection counts grow when it is ordered.
struct QueryVarPlan {
  InternedSymbol var;
  uint32_t slot = 0;
  std::vector<uint32_t> atoms;
  std::vector<uint32_t> columns;
  std::vector<uint32_t> neighbours;  // indexes into CompiledQuery::var_plans
};

struct JoinInstr;

struct CompiledQuery {
  std::vector<QueryAtom> atoms;
  tsl::ordered_map<InternedSymbol, VarInfo> vars;
  std::vector<uint32_t> function_atoms;   // positions in `atoms` of the function atoms, in order
  std::vector<uint32_t> primitive_atoms;  // positions of the primitive atoms
  std::vector<QueryAtomPlan> atom_plans;  // per function atom
  std::vector<QueryVarPlan> var_plans;    // the variables of function atoms, in slot order
  // The primitive calls, each scheduled once its inputs are bound: they follow the intersections
  // whatever the join order, since every variable of a function atom is bound by then.
  std::shared_ptr<const std::vector<JoinInstr>> calls;

  std::size_t slot_of(InternedSymbol var) const;  // a name the query lacks is an internal error
  std::string text() const;                       // the function atoms, then "where" and the primitives
};

// Every Var argument of the atoms, in order of first occurrence.
BoundVars collect_query_vars(std::span<const ResolvedAtom> atoms);
CompiledQuery compile_query(std::vector<ResolvedAtom> atoms, const BoundVars& vars);

// How a function atom is read at one level of its trie.
struct TrieAccess {
  const FunctionTable* function = nullptr;
  uint32_t lo = 0, hi = 0;  // rows with lo <= ts < hi
  uint32_t column = 0;
  bool include_subsumed = false;
  const std::vector<ColumnConstraint>* constraints = nullptr;  // owned by the compiled query
  std::string text() const;  // "function.column"
};

struct JoinInstr {
  enum class Kind : uint8_t { ConstrainConstant, Intersect, Call };
  Kind kind = Kind::Intersect;
  // Intersect
  const std::vector<uint32_t>* occurrences = nullptr;  // the variable's distinct atoms (its plan's)
  uint64_t intersected = 0;
  uint64_t size_estimate = 0;
  absl::InlinedVector<std::pair<uint32_t, TrieAccess>, 3> accesses;
  uint32_t value_idx = 0;
  InternedSymbol var;
  // ConstrainConstant
  TrieAccess access;
  uint32_t index = 0;
  Value val;
  // Call: the primitive, the arguments (the last is the result) and, per argument, its tuple slot
  // (a variable) or nothing (a literal, whose value is in arg_values)
  const SpecializedPrimitive* prim = nullptr;  // owned by the compiled query's atom
  std::vector<AtomArg> args;
  std::vector<std::optional<uint32_t>> arg_slots;
  std::vector<Value> arg_values;
  bool check = false;

  std::string text() const;
};

// The instructions are the constant constraints and the intersections; the query's primitive
// calls follow them.
struct JoinProgram {
  std::vector<JoinInstr> instrs;
  std::shared_ptr<const std::vector<JoinInstr>> calls;
  std::vector<InternedSymbol> var_order;
  std::vector<std::optional<uint32_t>> first_accessed_column;  // per function atom
  std::string text() const;
};

struct TsRange {
  uint32_t lo = 0, hi = 0;
};
inline constexpr TsRange kFullRange{0, 4294967295u};

// The join program for these ranges (one per function atom), or nothing when some function
// atom has no rows in its range.
std::optional<JoinProgram> build_join_program(const EGraph& egraph, const CompiledQuery& q,
                                              std::span<const TsRange> ranges, bool include_subsumed);

// Receives each match's tuple (one value per variable of the query); true asks to stop the pass.
using MatchCallback = absl::FunctionRef<bool(std::span<const Value>)>;

// All passes of a query: the matches that use at least one row with ts >= `timestamp`. The
// tables' column indexes are brought up to date first; nothing else in the engine changes.
void evaluate_query(EGraph& egraph, const CompiledQuery& q, uint32_t timestamp, bool include_subsumed,
                    MatchCallback callback);
// One pass of the join over the given ranges.
void join_pass(const EGraph& egraph, std::optional<uint32_t> focus_atom, std::span<const TsRange> ranges,
               const CompiledQuery& q, bool include_subsumed, MatchCallback callback);

// Resolved facts back in their unresolved form (for the messages of failed checks).
std::vector<Fact> unresolve_facts(std::span<const ResolvedFact> facts);

}  // namespace talvoro::egraph
