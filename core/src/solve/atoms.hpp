// Structural walks of the transcendental solver: occurrence tests that follow only sums,
// products, powers and function applications, the collectors of its candidate atoms, and the
// replacement of one subexpression by another.
//
// None of them simplifies. Every recursion is bounded at 256 levels below the node it starts
// from; reaching the limit makes an occurrence test answer true, a collector fail and a
// replacement give nothing, so a caller declines rather than answering from a partial walk.
// The walks memoise per call (by node and depth), so shared subexpressions cost once per depth,
// and they poll cancellation and tick the budget through checkpoint_or_park: after a stop every
// walk answers conservatively and the parked error is for the solver's entry to take.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint32_t kAtomDepthLimit = 256;

// The functions that the transcendental solver undoes by the principal branch of an inverse.
// Lambert stands for u·e^u, which no single head names; the collectors never report it.
enum class InvertibleHead : std::uint8_t { Sin, Cos, Tan, Sinh, Cosh, Tanh, Exp, Log, Asin, Acos, Atan, Lambert };

// A power c^E of a rational c > 0 (c ≠ 1) is collected as the Exp atom of argument E·log c.
struct InvertibleAtom {
  ExprId node = 0;
  InvertibleHead head = InvertibleHead::Sin;
  ExprId arg = 0;
};
struct ExpAtom {
  ExprId node = 0;
  ExprId arg = 0;
};
struct KernelAtom {
  ExprId node = 0;
  ExprId arg = 0;
  bool is_log = false;  // "ln" or "log"; false for "exp"
};

// The head that a function name denotes: sin cos tan sinh cosh tanh exp asin acos atan, and
// "ln" and "log" for Log; nothing for every other name.
std::optional<InvertibleHead> invertible_head(std::string_view name);

// The sixteen names: ln exp log sin cos tan asin acos atan sinh cosh tanh asinh acosh atanh lambert_w.
bool is_transcendental_head(std::string_view name);

// target is a proper descendant of e through Add, Mul, Pow and Func, or the depth limit was
// reached; e itself is never compared with target.
bool occurs_in_shallow(const ExprPool& pool, ExprId e, ExprId target, std::uint32_t depth = 0);
// e is target, the depth is above 256, or occurs_in_shallow.
bool depends_on(const ExprPool& pool, ExprId e, ExprId target, std::uint32_t depth = 0);
// An Integer or Rational equal to 0, or a Float whose nearest double is 0.
bool is_literal_zero(const ExprPool& pool, ExprId e);
// Below e lies an "ln", "exp" or "log" application (any transcendental head) with an argument
// that is or contains x.
bool mentions_exp_log_of(const ExprPool& pool, ExprId e, ExprId x, std::uint32_t depth = 0);
bool mentions_transcendental_of(const ExprPool& pool, ExprId e, ExprId x, std::uint32_t depth = 0);

// The collectors append in depth-first order (repeats of one shared node included) and fail
// when e depends on x in a way their method cannot use.
bool collect_invertible_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<InvertibleAtom>& out);
bool collect_exp_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<ExpAtom>& out);
bool collect_exp_log_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<KernelAtom>& out);

// e with every occurrence of target replaced (rebuilt through the kernel's constructors);
// nothing when the depth limit is passed below a node that is not the target.
std::optional<ExprId> replace_subexpr(const ExprPool& pool, ExprId e, ExprId target, ExprId replacement);

}  // namespace talvoro
