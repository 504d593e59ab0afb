// The pieces of the e-graph bridge that meet the engine's own types: the encoder context with
// its two name maps and the decoder of extracted terms.
#pragma once

#include <optional>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "kernel/expr.hpp"
#include "termdag.hpp"

namespace talvoro {

class ExprPool;

// The state of one encoding: the names of the nodes written as opaque variables ("a0", "a1",
// ... in the order the encoders first meet them) and the map back, which the decoder uses.
struct EgraphEncoderContext {
  explicit EgraphEncoderContext(const ExprPool& p) : pool(p) {}
  const ExprPool& pool;
  absl::flat_hash_map<ExprId, std::string> symbol_names;
  absl::flat_hash_map<std::string, ExprId> reverse_names;
};

// Appends the term text of the expression in the tree form.
void egraph_encode_tree(EgraphEncoderContext& ctx, ExprId id, std::string& out);
// Appends the term text of the expression in the shared form (its children by bound name) and
// the binding lines of every sub-expression not bound yet.
void egraph_encode_shared(EgraphEncoderContext& ctx, ExprId id, std::string& out,
                          absl::flat_hash_map<ExprId, std::string>& bound_names, std::string& bindings);
// True when a compound sub-expression that the program writes occurs twice.
bool egraph_has_shared_subterm(const ExprPool& pool, ExprId root);

// The outcome of each decoded application term (none for a term that cannot be read back).
using EgraphDecodeMemo = absl::flat_hash_map<egraph::TermId, std::optional<ExprId>>;

// The expression of an extracted term: Num, Var, Add, Mul, Pow, Sin, Cos, Exp, Log, Sqrt and Fn
// applications become integers, the nodes the opaque names stand for, sums, products, powers and
// function applications; every chain of Add (or Mul) applications becomes one sum (product).
// Any other term gives none.
std::optional<ExprId> egraph_term_to_expr(const egraph::TermDag& dag, egraph::TermId index, const ExprPool& pool,
                                          const absl::flat_hash_map<std::string, ExprId>& names,
                                          EgraphDecodeMemo& memo);

}  // namespace talvoro
