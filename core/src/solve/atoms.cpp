/*
 * Searches an expression for functions of an unknown x, collects them as atoms and substitutes one
 * sub-expression for another. Each entry point runs a walk object with its own memo. The
 * collectors use the mention tests to reject nested atoms, and those in turn use the occurrence
 * test to see whether an argument involves x. Running past the depth limit or into a budget stop
 * gives the cautious answer: the tests say yes, the collectors fail and the replacement returns
 * nothing.
 */
#include "solve/atoms.hpp"

#include <mpfr.h>

#include <array>
#include <span>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// A memo key of a node reached at a depth (at most 257, nine bits).
std::uint64_t atoms_key(ExprId e, std::uint32_t d) { return (std::uint64_t{e} << 9) | d; }

// The operands the walks follow: the children of Add and Mul, base and exponent of Pow, the
// arguments of Func; nothing for every other kind.
std::span<const ExprId> atoms_operands(const ExprPool& pool, ExprId e) {
  // Other kinds are opaque to the occurrence walk: a target inside a Piecewise, for example, is
  // not found.
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
    case NodeKind::Func: return pool.args(e);
    default: return {};
  }
}

struct OccursWalk {
  const ExprPool& pool;
  ExprId target;
  // Keyed by depth as well as node, because the limit affects the answer: a node without the
  // target gives false near the top, but true where its own operands would lie beyond the limit.
  absl::flat_hash_map<std::uint64_t, bool> memo;

  // Looks strictly below e; a caller that wants e itself to count must compare it with the target
  // first, as depends_on does.
  bool run(ExprId e, std::uint32_t d) {
    const std::span<const ExprId> kids = atoms_operands(pool, e);
    if (kids.empty()) return false;
    if (auto it = memo.find(atoms_key(e, d)); it != memo.end()) return it->second;
    bool out = !checkpoint_or_park();  // after a stop the target counts as occurring
    for (std::size_t i = 0; i < kids.size() && !out; ++i)
      out = kids[i] == target || d + 1 > kAtomDepthLimit || run(kids[i], d + 1);
    memo.emplace(atoms_key(e, d), out);
    return out;
  }
};

// The argument is x itself or x occurs in it.
bool atoms_arg_depends(const ExprPool& pool, ExprId a, ExprId x) { return a == x || occurs_in_shallow(pool, a, x, 0); }

struct MentionsWalk {
  const ExprPool& pool;
  ExprId x;
  bool any_transcendental;
  absl::flat_hash_map<std::uint64_t, bool> memo;

  // The narrow set serves the exp and log collector, the wide one the other two.
  bool head_in_set(std::string_view name) const {
    if (any_transcendental) return is_transcendental_head(name);
    return name == "ln" || name == "exp" || name == "log";
  }

  bool run(ExprId e, std::uint32_t d) {
    const NodeKind k = pool.kind(e);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return false;
    if (auto it = memo.find(atoms_key(e, d)); it != memo.end()) return it->second;
    bool out = !checkpoint_or_park();
    // A matching head counts only if x is in its arguments, so exp(2) is no mention by itself. The
    // argument test starts again from depth 0 and does not use up this walk's allowance. Heads
    // that do not match are still searched inside, which finds the exp in f(exp(x)).
    if (!out && k == NodeKind::Func && head_in_set(pool.func_name(e)))
      for (ExprId a : pool.args(e))
        if (atoms_arg_depends(pool, a, x)) {
          out = true;
          break;
        }
    const std::span<const ExprId> kids = pool.args(e);
    for (std::size_t i = 0; i < kids.size() && !out; ++i) out = d + 1 > kAtomDepthLimit || run(kids[i], d + 1);
    memo.emplace(atoms_key(e, d), out);
    return out;
  }
};

enum class CollectorKind : std::uint8_t { Invertible, Exp, ExpLog };

// The collectors' shared walk. A node that succeeded at some depth succeeds at every smaller
// depth too, so a revisit no deeper than a recorded success is skipped (its atoms are already
// in the list, and the solver removes repeats keeping the first).
template <class Atom>
struct CollectWalk {
  const ExprPool& pool;
  ExprId x;
  CollectorKind kind;
  // Atoms are appended as they are met and not taken back on failure, so after a false result the
  // list may hold a partial collection.
  std::vector<Atom>& out;
  absl::flat_hash_map<ExprId, std::uint32_t> succeeded;  // node -> deepest successful depth

  // The atom for the head `name` with argument a, or nothing when the name is not a head of
  // this collector.
  bool is_head(std::string_view name) const {
    switch (kind) {
      case CollectorKind::Invertible: return invertible_head(name).has_value();
      case CollectorKind::Exp: return name == "exp";
      default: return name == "exp" || name == "ln" || name == "log";
    }
  }

  // What counts as nested depends on the collector: exp(sin(x)) is one atom for the exp and log
  // collector, whose test ignores sin, but makes the other two fail.
  bool nested(ExprId a) const {
    return kind == CollectorKind::ExpLog ? mentions_exp_log_of(pool, a, x, 0) : mentions_transcendental_of(pool, a, x, 0);
  }

  void append(ExprId node, std::string_view name, ExprId a) {
    if constexpr (std::is_same_v<Atom, InvertibleAtom>) {
      // The dereference relies on the caller having checked is_head, which for this collector
      // means that invertible_head has a value.
      out.push_back(InvertibleAtom{node, *invertible_head(name), a});
    } else if constexpr (std::is_same_v<Atom, ExpAtom>) {
      out.push_back(ExpAtom{node, a});
    } else {
      out.push_back(KernelAtom{node, a, name != "exp"});
    }
  }

  // c^E with a rational base c > 0, c ≠ 1, and an exponent E of x: the exponential of E·log c
  // on the principal branch, an Exp atom with that argument. Any other power with an exponent
  // of x fails.
  bool constant_base_power(ExprId e) {
    // For example 2^x becomes an Exp atom with argument x·log(2), whose node is the power itself.
    // x^x fails because its base is no number, (-2)^x because its base is negative, and 2^sin(x)
    // because its exponent is nested.
    if constexpr (std::is_same_v<Atom, InvertibleAtom>) {
      const ExprId base = pool.pow_base(e), ex = pool.pow_exp(e);
      const NodeKind bk = pool.kind(base);
      const bool positive = (bk == NodeKind::Integer && pool.integer(base).sign() > 0 && !(pool.integer(base).fits_i64() &&
                                                                                           pool.integer(base).to_i64() == 1)) ||
                            (bk == NodeKind::Rational && pool.rational(base).sign() > 0);
      if (!positive || nested(ex)) return false;
      const ExprId log_base = pool.intern_func("log", std::span<const ExprId>(&base, 1));
      out.push_back(InvertibleAtom{e, InvertibleHead::Exp, mul(pool, {ex, log_base})});
      return true;
    }
    return false;
  }

  bool all(std::span<const ExprId> kids, std::uint32_t d) {
    for (ExprId c : kids)
      if (!run(c, d + 1)) return false;
    return true;
  }

  bool run(ExprId e, std::uint32_t d) {
    // Tested before the kind, so even a symbol or a number beyond the limit fails the collection.
    if (d >= kAtomDepthLimit + 1) return false;
    const NodeKind k = pool.kind(e);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return true;
    if (auto it = succeeded.find(e); it != succeeded.end() && d <= it->second) return true;
    if (!checkpoint_or_park()) return false;
    bool ok = false;
    // Only the invertible collector treats an exponent of x specially; for the others a power is
    // walked like a sum, through base and exponent. A power such as x^2 takes that way here too,
    // since its exponent is free of x.
    if (k == NodeKind::Pow && kind == CollectorKind::Invertible && atoms_arg_depends(pool, pool.pow_exp(e), x)) {
      ok = constant_base_power(e);
    } else if (k != NodeKind::Func) {
      ok = all(pool.args(e), d);
    } else {
      const std::string_view name = pool.func_name(e);
      const std::span<const ExprId> args = pool.args(e);
      bool dep = false;
      for (ExprId a : args)
        if (atoms_arg_depends(pool, a, x)) {
          dep = true;
          break;
        }
      // A head free of x is a constant and gives no atom, though its arguments are still walked. A
      // head of x must have exactly one argument, so a two-argument log involving x fails.
      if (is_head(name)) {
        if (!dep) {
          ok = all(args, d);
        } else if (args.size() == 1 && !nested(args[0])) {
          append(e, name, args[0]);
          ok = true;
        }
      } else if (!dep) {
        ok = all(args, d);
      } else {
        // Another function of x: only the Lambert collector looks inside one that is not a
        // transcendental head (a user-named function, say).
        ok = kind == CollectorKind::Exp && !is_transcendental_head(name) && all(args, d);
      }
    }
    // Failures need no record, since the first one ends the whole walk. After a success at depth
    // 3, a visit at depth 5 walks the node again and raises the record to 5, so a later visit at 4
    // is skipped.
    if (ok) {
      auto [it, inserted] = succeeded.try_emplace(e, d);
      if (!inserted && it->second < d) it->second = d;
    }
    return ok;
  }
};

struct ReplaceWalk {
  const ExprPool& pool;
  ExprId target, replacement;
  absl::flat_hash_map<std::uint64_t, std::optional<ExprId>> memo;

  // Rebuilds bottom-up, and one operand without a result leaves the whole expression without one.
  // The replacement is returned as it stands and not searched, so it may contain the target
  // without causing a loop.
  std::optional<ExprId> run(ExprId e, std::uint32_t d) {
    if (e == target) return replacement;
    if (d > kAtomDepthLimit) return std::nullopt;
    const NodeKind k = pool.kind(e);
    // Other kinds come back unchanged, even when the target lies inside them.
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
    if (auto it = memo.find(atoms_key(e, d)); it != memo.end()) return it->second;
    std::optional<ExprId> out;
    if (checkpoint_or_park()) {
      IdList kids;
      bool ok = true;
      for (ExprId c : pool.args(e)) {
        std::optional<ExprId> r = run(c, d + 1);
        if (!r) {
          ok = false;
          break;
        }
        kids.push_back(*r);
      }
      if (ok) {
        switch (k) {
          case NodeKind::Add: out = add(pool, std::move(kids)); break;
          case NodeKind::Mul: out = mul(pool, std::move(kids)); break;
          case NodeKind::Pow: out = pow(pool, kids[0], kids[1]); break;
          default: out = pool.intern_func(pool.func_name(e), kids); break;
        }
      }
    }
    memo.emplace(atoms_key(e, d), out);
    return out;
  }
};

}  // namespace

// A head missing here but known as transcendental, such as asinh, makes the invertible collection
// fail when its argument involves x.
std::optional<InvertibleHead> invertible_head(std::string_view name) {
  using H = InvertibleHead;
  static constexpr std::array<std::pair<std::string_view, H>, 12> kHeads = {{
      {"sin", H::Sin},   {"cos", H::Cos},   {"tan", H::Tan},   {"sinh", H::Sinh}, {"cosh", H::Cosh}, {"tanh", H::Tanh},
      {"exp", H::Exp},   {"log", H::Log},   {"ln", H::Log},    {"asin", H::Asin}, {"acos", H::Acos}, {"atan", H::Atan}}};
  for (const auto& [n, h] : kHeads)
    if (n == name) return h;
  return std::nullopt;
}

bool is_transcendental_head(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kHeads = {"ln",   "exp",  "log",   "sin",   "cos",   "tan",
                                                              "asin", "acos", "atan",  "sinh",  "cosh",  "tanh",
                                                              "asinh", "acosh", "atanh", "lambert_w"};
  for (std::string_view h : kHeads)
    if (h == name) return true;
  return false;
}

bool occurs_in_shallow(const ExprPool& pool, ExprId e, ExprId target, std::uint32_t depth) {
  OccursWalk w{pool, target, {}};
  return w.run(e, depth);
}

bool depends_on(const ExprPool& pool, ExprId e, ExprId target, std::uint32_t depth) {
  return depth > kAtomDepthLimit || e == target || occurs_in_shallow(pool, e, target, depth);
}

// Looks at the node alone and simplifies nothing, so a sum that would cancel to zero is not a
// literal zero. A float is compared as a double, where negative zero also equals 0.0.
bool is_literal_zero(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).is_zero();
    case NodeKind::Rational: return pool.rational(e).sign() == 0;
    case NodeKind::Float: return mpfr_get_d(pool.float_value(e).get(), MPFR_RNDN) == 0.0;
    default: return false;
  }
}

bool mentions_exp_log_of(const ExprPool& pool, ExprId e, ExprId x, std::uint32_t depth) {
  MentionsWalk w{pool, x, false, {}};
  return w.run(e, depth);
}

bool mentions_transcendental_of(const ExprPool& pool, ExprId e, ExprId x, std::uint32_t depth) {
  MentionsWalk w{pool, x, true, {}};
  return w.run(e, depth);
}

bool collect_invertible_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<InvertibleAtom>& out) {
  CollectWalk<InvertibleAtom> w{pool, x, CollectorKind::Invertible, out, {}};
  return w.run(e, 0);
}

bool collect_exp_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<ExpAtom>& out) {
  CollectWalk<ExpAtom> w{pool, x, CollectorKind::Exp, out, {}};
  return w.run(e, 0);
}

bool collect_exp_log_atoms(const ExprPool& pool, ExprId e, ExprId x, std::vector<KernelAtom>& out) {
  CollectWalk<KernelAtom> w{pool, x, CollectorKind::ExpLog, out, {}};
  return w.run(e, 0);
}

// An empty result means that the limit or a stop was met, not that the target is absent; without
// the target the rebuilt expression is returned.
std::optional<ExprId> replace_subexpr(const ExprPool& pool, ExprId e, ExprId target, ExprId replacement) {
  ReplaceWalk w{pool, target, replacement, {}};
  return w.run(e, 0);
}

}  // namespace talvoro
