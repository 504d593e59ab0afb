/*
 * Differentiates interned expressions by a logged rule walk, by reverse accumulation in grad and
 * by dual numbers in diff_forward. diff first tries a dense polynomial path through FLINT, falls
 * back to the Differentiator walk, and passes the result through the simplify hook if one is set.
 * These walks are iterative and not recursive, so deep expressions do not use up the call stack,
 * and they memoise by node id so that shared nodes are handled once. Function rules in the
 * registry can call back into diff_raw; a thread-local stack of contexts lets such nested calls
 * read the derivatives already found. Cancellation and budget stops surface as DiffError::Stopped.
 */
#include "diff/diff.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/cancel.hpp"
#include "kernel/arity.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include "poly/unipoly.hpp"
#include "primitive/primitive.hpp"

namespace talvoro {

// --- The error -------------------------------------------------------------------------------

std::string DiffError::message() const {
  // std::visit needs an overload for every alternative, so a new kind of error does not compile
  // until it has a message here.
  struct V {
    std::string operator()(const UnknownFunction& e) const {
      return "cannot differentiate unknown function '" + e.name + "'";
    }
    std::string operator()(const NonIntegerExponent&) const {
      return "cannot differentiate power with non-integer exponent";
    }
    std::string operator()(const ForwardUnknownFunction& e) const {
      return "diff_forward: unknown function '" + e.name + "'";
    }
    std::string operator()(const ForwardNonIntegerExponent&) const { return "diff_forward: non-integer exponent"; }
    std::string operator()(const Stopped& e) const { return e.error.message(); }
  };
  return std::visit(V{}, v_);
}

// The cases go by position in the variant, so reordering its alternatives would silently change
// the codes. Whatever lies past index 3 is read as Stopped and keeps the code of the budget error
// it carries.
std::string_view DiffError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-DIFF-001";
    case 1: return "E-DIFF-002";
    case 2: return "E-DIFF-003";
    case 3: return "E-DIFF-004";
    default: return std::get<Stopped>(v_).error.code();
  }
}

// Depends on the order of the alternatives just as code() does.
std::optional<std::string_view> DiffError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "register the function in PrimitiveRegistry, or use diff_forward with a custom rule";
    case 1: return "a power is differentiated only with an integer or rational exponent; write u^v as "
           "exp(v*log(u)), which differentiates by the chain rule";
    case 2: return "register the function in PrimitiveRegistry with diff_forward implemented";
    case 3: return "substitute concrete values first; diff_forward requires integer exponents";
    default: return std::get<Stopped>(v_).error.remediation();
  }
}

std::string diff_error_display(const DiffError& e) { return e.message(); }

namespace {

// Null means that results are returned unsimplified. Atomic because threads may differentiate
// while the hook is being set.
std::atomic<DiffSimplifyHook> g_simplify_hook{nullptr};

using Memo = absl::flat_hash_map<ExprId, ExprId>;

// One checkpoint per node: cancellation first, then a budget step.
std::optional<DiffError> checkpoint() {
  if (is_cancelled()) return DiffError(DiffError::Stopped{BudgetError(BudgetError::Cancelled{})});
  if (auto t = budget_tick(); !t) return DiffError(DiffError::Stopped{BudgetError(t.error())});
  return std::nullopt;
}

// Float is left out on purpose: a power with a Float exponent does not go through the power rule.
bool is_rational_number(const ExprPool& pool, ExprId id) {
  const NodeKind k = pool.kind(id);
  return k == NodeKind::Integer || k == NodeKind::Rational;
}

// Dereferences without a test, so id must be an Integer or Rational node; callers check that
// first.
BigRat number_value(const ExprPool& pool, ExprId id) { return *expr_as_rational(pool, id); }

// Computed exactly on rationals: 3 gives 2, and 1/2 gives -1/2.
ExprId minus_one_exponent(const ExprPool& pool, ExprId e) {
  BigRat n = number_value(pool, e);
  mpq_sub(n.get(), n.get(), BigRat::from_i64(1).get());
  return rational_to_expr(pool, std::move(n));
}

// --- diff ------------------------------------------------------------------------------------

// The active differentiation contexts of this thread, innermost last. A nested diff (from a
// primitive's forward rule) reads the memo of the innermost context of the same pool and
// variable, so every sub-expression is differentiated once per outermost call.
struct ContextEntry {
  // Shared so that a nested call can hold the memo it reads; diff_general_memo puts a non-owning
  // pointer here instead.
  std::shared_ptr<Memo> memo;
  const ExprPool* pool;
  ExprId var;
};

// One stack per thread, so a differentiation never sees the memo of another thread that is still
// being filled.
std::vector<ContextEntry>& context_stack() {
  thread_local std::vector<ContextEntry> stack;
  return stack;
}

// pop_back removes whichever entry is last, so guards must end in the reverse order of their
// creation, as block scope ensures. Copying is disabled because a copy would pop a second time.
class ContextGuard {
 public:
  explicit ContextGuard(ContextEntry e) { context_stack().push_back(std::move(e)); }
  ~ContextGuard() { context_stack().pop_back(); }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
};

// run drives the walk, children names the derivatives a node needs, and combine builds the node's
// own from them. Results go into own_; outer_, the memo of an enclosing call, is only read. Log
// steps are written by combine, so a memo hit adds none.
class Differentiator {
 public:
  Differentiator(const ExprPool& pool, ExprId var, Memo& own, const Memo* outer, DerivationLog& log)
      : pool_(pool), var_(var), own_(own), outer_(outer), log_(log) {}

  std::expected<ExprId, DiffError> run(ExprId root);

 private:
  std::optional<ExprId> lookup(ExprId id) const {
    if (auto it = own_.find(id); it != own_.end()) return it->second;
    if (outer_ != nullptr)
      if (auto it = outer_->find(id); it != outer_->end()) return it->second;
    return std::nullopt;
  }
  // Valid only once the node's derivative is in a memo, which the post-order of run provides for
  // the operands named by children.
  ExprId derivative_of(ExprId id) const { return *lookup(id); }
  // If var is not a Symbol it matches no node, and no derivative of 1 arises.
  bool is_var(ExprId id) const { return id == var_ && pool_.kind(id) == NodeKind::Symbol; }

  // The children whose derivatives the rule of `id` needs, in order; an error found before
  // any child is differentiated (a non-numeric exponent).
  std::optional<DiffError> children(ExprId id, IdList& out) const;
  // The rule of `id`, its children's derivatives known.
  std::expected<ExprId, DiffError> combine(ExprId id);
  void record(std::string_view rule, ExprId before, ExprId after) { log_.push_back({{}, rule, before, after}); }
  // Whether `id` holds the variable, memoised over the nodes: each is visited once per
  // differentiation.
  bool holds_var(ExprId id) const;
  // A function application or a power with a symbolic exponent free of the variable: a constant,
  // whose derivative is 0 whatever function it holds (ζ(3), Π(1/2; π/4 | 1/2), 2^y), without a
  // rule for the function or the chain rule's products with the arguments' zero derivatives
  // (which for Π at n = m divide by n − m).
  bool constant_application(ExprId id) const {
    // A power with a rational exponent is not handled here even when its base is constant; the
    // power rule takes it.
    const NodeKind k = pool_.kind(id);
    if (k != NodeKind::Func && !(k == NodeKind::Pow && !is_rational_number(pool_, pool_.pow_exp(id)))) return false;
    return !holds_var(id);
  }

  const ExprPool& pool_;
  ExprId var_;
  Memo& own_;
  const Memo* outer_;
  DerivationLog& log_;
  // Filled from const methods, hence mutable. The answers hold for this var_ only, so the map
  // belongs to this one object.
  mutable absl::flat_hash_map<ExprId, bool> holds_;
};

// Post-order walk: a compound node is answered on its second visit, once its arguments have been.
bool Differentiator::holds_var(ExprId root) const {
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    // A shared node can be pushed by two parents before it is answered; the later copy is dropped
    // here.
    if (holds_.contains(f.id)) {
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool_.kind(f.id);
    const bool compound = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
    // A child has a smaller id than its parent: nothing below the variable's id holds it.
    if (f.id < var_ || !compound) {
      // Ids below var_ are answered without a search. With var_ = 40, node 12 is false at once.
      // Leaves and kinds outside the four above, such as Piecewise, are left to occurs_in.
      holds_.emplace(f.id, f.id >= var_ && occurs_in(pool_, f.id, var_));
      stack.pop_back();
      continue;
    }
    const auto args = pool_.args(f.id);
    if (!f.expanded) {
      stack.back().expanded = true;
      for (ExprId a : args)
        if (!holds_.contains(a)) stack.push_back({a, false});
      continue;
    }
    // Every argument has an entry by now, because the first visit pushed the ones that lacked it.
    holds_.emplace(f.id, std::any_of(args.begin(), args.end(), [&](ExprId a) { return holds_.at(a); }));
    stack.pop_back();
  }
  return holds_.at(root);
}

std::optional<DiffError> Differentiator::children(ExprId id, IdList& out) const {
  // Since nothing is requested for a constant application, an unregistered function free of the
  // variable gives 0 and no error.
  if (is_var(id) || constant_application(id)) return std::nullopt;
  switch (pool_.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func: {
      const auto a = pool_.args(id);
      out.assign(a.begin(), a.end());
      return std::nullopt;
    }
    case NodeKind::Pow: {
      const ExprId e = pool_.pow_exp(id);
      if (!is_rational_number(pool_, e)) return DiffError(DiffError::NonIntegerExponent{});
      // b^0 has derivative 0 whatever b is, so the base is not visited and cannot cause an error.
      // combine must test the same case before it asks for the base's derivative.
      if (pool_.kind(e) == NodeKind::Integer && pool_.integer(e).is_zero()) return std::nullopt;
      out.push_back(pool_.pow_base(id));
      return std::nullopt;
    }
    case NodeKind::Piecewise: {
      const std::size_t n = pool_.piecewise_branch_count(id);
      // Only the values and the default are differentiated; the conditions are not visited.
      for (std::size_t i = 0; i < n; ++i) out.push_back(pool_.piecewise_value(id, i));
      out.push_back(pool_.piecewise_default(id));
      return std::nullopt;
    }
    case NodeKind::RootSum: out.push_back(pool_.root_sum_body(id)); return std::nullopt;
    default: return std::nullopt;
  }
}

// Forms one node's derivative from those of its operands and logs one step. The cases must agree
// with children: a derivative read here but not requested there would be missing from the memo.
std::expected<ExprId, DiffError> Differentiator::combine(ExprId id) {
  if (is_var(id)) {
    const ExprId one = expr_from_i64(pool_, 1);
    record("diff_identity", id, one);
    return one;
  }
  // Placed before the switch so that constant functions never reach the registry, where an unknown
  // name is an error.
  if (constant_application(id)) {
    const ExprId zero = expr_from_i64(pool_, 0);
    record("diff_const", id, zero);
    return zero;
  }
  switch (pool_.kind(id)) {
    case NodeKind::Add: {
      IdList terms;
      for (ExprId t : pool_.args(id)) terms.push_back(derivative_of(t));
      const ExprId d = add(pool_, std::move(terms));
      record("sum_rule", id, d);
      return d;
    }
    case NodeKind::Mul: {
      const auto factors = pool_.args(id);
      const std::size_t n = factors.size();
      // Without a nested product among the factors, every "all factors but one" list is already
      // in the constructor's order, and is interned as it stands.
      bool flat = true;
      for (ExprId f : factors)
        if (pool_.kind(f) == NodeKind::Mul) {
          flat = false;
          break;
        }
      IdList terms;
      terms.reserve(n);
      IdList others;
      for (std::size_t i = 0; i < n; ++i) {
        // A long product does much work inside a single node, so it polls for itself: with 200
        // factors at i = 63, 127 and 191.
        if (i % 64 == 63)
          if (auto stop = checkpoint()) return std::unexpected(*stop);
        // One term per occurrence is still needed: x·x·y gives x·y twice and x·x once. Reusing the
        // term saves building the product of the others again. terms.back() exists, because every
        // earlier index has pushed one.
        if (i > 0 && factors[i] == factors[i - 1]) {
          // A repeated factor gives the term of its first occurrence again.
          terms.push_back(terms.back());
          continue;
        }
        const ExprId di = derivative_of(factors[i]);
        if (n == 1) {
          terms.push_back(di);
        } else if (n == 2) {
          terms.push_back(mul(pool_, {di, factors[1 - i]}));
        } else {
          others.clear();
          others.reserve(n - 1);
          for (std::size_t j = 0; j < n; ++j)
            if (j != i) others.push_back(factors[j]);
          const ExprId o = flat ? pool_.intern(NodeKind::Mul, others) : mul(pool_, others);
          terms.push_back(mul(pool_, {di, o}));
        }
      }
      ExprId d;
      if (terms.empty()) d = expr_from_i64(pool_, 0);
      else if (terms.size() == 1) d = terms[0];
      else d = add(pool_, std::move(terms));
      record("product_rule", id, d);
      return d;
    }
    case NodeKind::Pow: {
      const ExprId b = pool_.pow_base(id), e = pool_.pow_exp(id);
      // Must come before the derivative of b is read, since children did not request it for
      // exponent 0.
      if (pool_.kind(e) == NodeKind::Integer && pool_.integer(e).is_zero()) {
        const ExprId zero = expr_from_i64(pool_, 0);
        record("power_rule_n0", id, zero);
        return zero;
      }
      const ExprId db = derivative_of(b);
      if (pool_.kind(e) == NodeKind::Integer && pool_.integer(e).is_one()) {
        record("power_rule_n1", id, db);
        return db;
      }
      const ExprId nm1 = minus_one_exponent(pool_, e);
      // For exponent 2 the reduced exponent is 1 and the base is used directly. So x^2 gives 2·x,
      // x^3 gives 3·x^2, and x^(1/2) gives 1/2·x^(-1/2).
      const bool square = pool_.kind(nm1) == NodeKind::Integer && pool_.integer(nm1).is_one();
      const ExprId p = square ? b : pow(pool_, b, nm1);
      // A factor of 1 is left out of the product; this is the frequent case where the base is the
      // variable itself.
      const bool db_one = pool_.kind(db) == NodeKind::Integer && pool_.integer(db).is_one();
      const ExprId d = db_one ? mul(pool_, {e, p}) : mul(pool_, {e, p, db});
      record("power_rule", id, d);
      return d;
    }
    case NodeKind::Func: {
      const auto args = pool_.args(id);
      const std::string_view name = pool_.func_name(id);
      if (args.size() == 1) {
        const ExprId u = args[0];
        const ExprId du = derivative_of(u);
        // Stays empty unless one of the five names below matches. An empty rule sends the node on
        // to the registry, as does any other number of arguments.
        std::string_view rule;
        ExprId d = 0;
        auto f = [&](std::string_view fname, ExprId v) {
          const ExprId a[] = {v};
          return pool_.intern_func(fname, a);
        };
        if (name == "sin") {
          d = mul(pool_, {f("cos", u), du});
          rule = "diff_sin";
        } else if (name == "cos") {
          const ExprId m1 = expr_from_i64(pool_, -1);
          d = mul(pool_, {m1, f("sin", u), du});
          rule = "diff_cos";
        } else if (name == "exp") {
          d = mul(pool_, {f("exp", u), du});
          rule = "diff_exp";
        } else if (name == "log") {
          d = mul(pool_, {du, pow(pool_, u, expr_from_i64(pool_, -1))});
          rule = "diff_log";
        } else if (name == "sqrt") {
          const ExprId two = expr_from_i64(pool_, 2);
          // Uses du·(2·sqrt(u))^(-1), which reuses the node for sqrt(u) instead of writing
          // u^(-1/2).
          const ExprId m = mul(pool_, {two, f("sqrt", u)});
          d = mul(pool_, {du, pow(pool_, m, expr_from_i64(pool_, -1))});
          rule = "diff_sqrt";
        }
        if (!rule.empty()) {
          record(rule, id, d);
          return d;
        }
      }
      // The registered rule may call back into diff_raw through the argument hook. That nested
      // call finds this walk's memo on the context stack and so does not repeat finished work.
      const auto r = call_registered_diff_fwd(shared_registry(), name, args, var_, pool_);
      if (!r) {
        // A primitive whose nested differentiation was stopped answers absent; the stop is
        // still in force (cancellation stays requested, an exhausted budget keeps failing).
        if (auto stop = checkpoint()) return std::unexpected(*stop);
        return std::unexpected(DiffError(DiffError::UnknownFunction{std::string(name)}));
      }
      record("diff_primitive_registry", id, *r);
      return *r;
    }
    case NodeKind::Piecewise: {
      const std::size_t n = pool_.piecewise_branch_count(id);
      std::vector<std::pair<ExprId, ExprId>> branches;
      branches.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        branches.emplace_back(pool_.piecewise_condition(id, i), derivative_of(pool_.piecewise_value(id, i)));
      // Each branch keeps its condition and only the values change, so the result has the same
      // cases as the input.
      const ExprId d = piecewise(pool_, std::move(branches), derivative_of(pool_.piecewise_default(id)));
      record("diff_piecewise", id, d);
      return d;
    }
    case NodeKind::RootSum: {
      // The polynomial and its bound variable are carried over unchanged; only the body is
      // replaced by its derivative.
      const ExprId a[] = {pool_.root_sum_poly(id), pool_.root_sum_var(id), derivative_of(pool_.root_sum_body(id))};
      const ExprId d = pool_.intern(NodeKind::RootSum, a);
      record("diff_root_sum", id, d);
      return d;
    }
    // Numbers and symbols other than the variable end here with derivative 0.
    default: {
      const ExprId zero = expr_from_i64(pool_, 0);
      record("diff_const", id, zero);
      return zero;
    }
  }
}

// Post-order over the nodes whose derivatives are needed, children in operand order, so that
// steps are logged and errors found in the order of the recursive definition.
std::expected<ExprId, DiffError> Differentiator::run(ExprId root) {
  pool_.kind(root);  // the id must exist
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  IdList kids;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.expanded) {
      if (auto stop = checkpoint()) return std::unexpected(*stop);
      // Also true for nodes that an enclosing differentiation has already done; nothing is logged
      // for them again.
      if (lookup(f.id)) {
        stack.pop_back();
        continue;
      }
      f.expanded = true;
      kids.clear();
      if (auto err = children(f.id, kids)) return std::unexpected(*err);
      // Pushed in reverse so that the first operand is popped first: for a + b + c the order of
      // work is a, b, c.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (!lookup(*it)) stack.push_back({*it, false});  // `f` is not used after this
      continue;
    }
    const ExprId id = f.id;
    stack.pop_back();
    if (lookup(id)) continue;  // reached through another path meanwhile
    // On a chain every node is expanded before the first is combined, so the combinations
    // (each building and interning the node's derivative) form one run as long as the chain:
    // 0.4 s without a checkpoint on a chain 2·10^5 levels deep. Each therefore polls the wall
    // clock and cancellation, counting no step (a step budget buys the same derivatives).
    if (is_cancelled() || budget_wall_elapsed())
      if (auto stop = checkpoint()) return std::unexpected(*stop);
    auto d = combine(id);
    if (!d) return std::unexpected(d.error());
    // Only finished derivatives are stored, so a run stopped halfway leaves a memo whose entries
    // can still be used.
    own_.emplace(id, *d);
  }
  return derivative_of(root);
}

// The memo of the innermost differentiation in the same pool and variable that is running on
// this thread (a derivative asked for while another is being formed), or none.
std::shared_ptr<const Memo> enclosing_memo(const ExprPool& pool, ExprId var) {
  // Pool and variable must both match: ids mean nothing in another pool, and derivatives in
  // another variable differ.
  auto& stack = context_stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (it->pool == &pool && it->var == var) return it->memo;
  return nullptr;
}

std::expected<Derivation, DiffError> diff_general(ExprId expr, ExprId var, const ExprPool& pool) {
  // Looked up before the guard below pushes this call's own entry; afterwards the search would
  // find the call's own empty memo first.
  const std::shared_ptr<const Memo> enclosing = enclosing_memo(pool, var);
  auto own = std::make_shared<Memo>();
  Derivation out;
  ContextGuard guard({own, &pool, var});
  Differentiator d(pool, var, *own, enclosing.get(), out.log);
  auto r = d.run(expr);
  if (!r) return std::unexpected(r.error());
  out.value = *r;
  return out;
}

// Applies the simplify hook to the value and appends its steps after the differentiation steps, so
// the log reads in the order of the work. A stop inside the hook discards the raw result.
std::expected<Derivation, DiffError> finish(const ExprPool& pool, Derivation raw) {
  const DiffSimplifyHook hook = g_simplify_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return raw;
  auto s = hook(pool, raw.value);
  if (!s) return std::unexpected(DiffError(DiffError::Stopped{s.error()}));
  raw.value = s->value;
  raw.log.insert(raw.log.end(), s->log.begin(), s->log.end());
  return raw;
}

// The forward rules' view of diff: the raw derivative, or absent.
std::optional<ExprId> argument_hook(const ExprPool& pool, ExprId expr, ExprId var) {
  // The reason for a failure is lost here, since the hook can only answer absent. combine makes up
  // for this by polling for a stop before it reports an unknown function.
  auto r = diff_raw(expr, var, pool);
  if (!r) return std::nullopt;
  return r->value;
}

}  // namespace

// Nested calls go to diff_raw and not to diff, so the derivatives of arguments are not simplified
// one by one.
void install_diff_hooks() noexcept { set_diff_argument_hook(&argument_hook); }

void set_diff_simplify_hook(DiffSimplifyHook hook) noexcept { g_simplify_hook.store(hook); }

namespace {

// --- The polynomial fast path -----------------------------------------------------------------

constexpr std::uint64_t kNotPolynomial = ~std::uint64_t{0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} - 1 : a + b; }
// Clamped one below kNotPolynomial, also when the exact product would equal it, so that a huge
// degree is not mistaken for the marker.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) || r == kNotPolynomial ? kNotPolynomial - 1 : r;
}

// An Integer exponent in 0 .. 2^32 - 1.
std::optional<std::uint64_t> small_exponent(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  // The upper bound is 2^32 - 1, which lets to_unipoly cast the exponent to 32 bits. fits_i64 is
  // asked first because to_i64 needs it.
  if (!v.fits_i64() || v.to_i64() < 0 || v.to_i64() > 4294967295) return std::nullopt;
  return static_cast<std::uint64_t>(v.to_i64());
}

// Negative integer exponents count too: x^(-2) is left to the power rule and does not enter the
// polynomial path.
bool is_var_power(const ExprPool& pool, ExprId id, ExprId var) {
  if (id == var) return true;
  return pool.kind(id) == NodeKind::Pow && pool.pow_base(id) == var && pool.kind(pool.pow_exp(id)) == NodeKind::Integer;
}

// The shapes the power rule handles as well: x^n, and c·x or c·x^n with numeric c.
bool fast_path_applies(const ExprPool& pool, ExprId expr, ExprId var) {
  if (expr == var) return false;
  switch (pool.kind(expr)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return false;
    case NodeKind::Pow: return !is_var_power(pool, expr, var);
    case NodeKind::Mul: {
      int var_factors = 0;
      bool numeric_rest = true;
      for (ExprId f : pool.args(expr)) {
        if (is_var_power(pool, f, var)) ++var_factors;
        else if (const NodeKind k = pool.kind(f); k != NodeKind::Integer && k != NodeKind::Rational && k != NodeKind::Float)
          numeric_rest = false;
      }
      // 3·x^2 has one variable factor and a numeric rest, so the rules take it. x·x^2 has two
      // variable factors and 3·(x + 1) has none, so both go on to the degree estimate.
      return !(var_factors == 1 && numeric_rest);
    }
    default: return true;
  }
}

// The degree of a polynomial expression in var, or kNotPolynomial; every polynomial node
// visited is stored in `degrees`. The walk stops at the first node that is not polynomial.
std::expected<std::uint64_t, DiffError> estimate_degree(const ExprPool& pool, ExprId root, ExprId var,
                                                       absl::flat_hash_map<ExprId, std::uint64_t>& degrees) {
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprId id = f.id;
    if (degrees.contains(id)) {
      stack.pop_back();
      continue;
    }
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    const NodeKind k = pool.kind(id);
    // Only var itself counts as a symbol; another symbol falls to the default case and ends the
    // walk as not polynomial.
    if (id == var && k == NodeKind::Symbol) {
      degrees.emplace(id, 1);
      stack.pop_back();
      continue;
    }
    switch (k) {
      // Rational and Float constants are not accepted, as FLINT's fmpz_poly has integer
      // coefficients only. An expression with the factor 1/2 therefore goes to the rules.
      case NodeKind::Integer:
        degrees.emplace(id, 0);
        stack.pop_back();
        continue;
      case NodeKind::Add:
      case NodeKind::Mul: {
        if (!f.expanded) {
          f.expanded = true;
          const auto a = pool.args(id);
          for (auto it = a.rbegin(); it != a.rend(); ++it)
            if (!degrees.contains(*it)) stack.push_back({*it, false});  // `f` is not used after this
          continue;
        }
        std::uint64_t d = 0;
        // This is an upper bound, as terms may cancel: (x + 1)^2 - x^2 is rated 2 though its
        // degree is 1. Sums take the maximum and products add, so (x^2 + 1)·x^3 is rated 5.
        for (ExprId c : pool.args(id)) d = k == NodeKind::Add ? std::max(d, degrees.at(c)) : saturating_add(d, degrees.at(c));
        degrees.emplace(id, d);
        stack.pop_back();
        continue;
      }
      case NodeKind::Pow: {
        // Tested before the base is visited, so a negative, fractional or symbolic exponent ends
        // the estimate at once. The exponent itself gets no entry in degrees.
        const auto n = small_exponent(pool, pool.pow_exp(id));
        if (!n) return kNotPolynomial;
        const ExprId b = pool.pow_base(id);
        if (!f.expanded) {
          f.expanded = true;
          if (!degrees.contains(b)) stack.push_back({b, false});
          continue;
        }
        // For (x^2 + 1)^3 this is 3·2 = 6; exponent 0 gives 0 whatever the base.
        degrees.emplace(id, saturating_mul(*n, degrees.at(b)));
        stack.pop_back();
        continue;
      }
      default: return kNotPolynomial;
    }
  }
  return degrees.at(root);
}

// A converted node: a monomial c·x^k, or a polynomial. Sums of monomials are the common case
// (expanded polynomials): they are added coefficient by coefficient into one dense vector, so
// that converting a sum costs its size and not its number of terms times its degree.
struct Converted {
  // Selects the fields that count: c and k when true, poly when false. k starts at 0, so an
  // Integer node only has to fill c.
  bool monomial = true;
  FlintInt c;  // small values without allocation
  std::uint64_t k = 0;
  UniPoly poly;
};

UniPoly monomial_poly(const FlintInt& c, std::uint64_t k, ExprId var) {
  UniPoly u = UniPoly::zero(var);
  u.poly.set_coefficient(k, c.get());
  return u;
}

UniPoly as_poly(Converted&& v, ExprId var) {
  return v.monomial ? monomial_poly(v.c, v.k, var) : std::move(v.poly);
}

// The polynomial of a node whose polynomial nodes and degrees `degrees` holds: sums add,
// products multiply, powers raise by UniPoly's size-checked power; nothing on a refusal, and
// nothing when the dense polynomials held for the nodes outgrow the expression. Each node's
// polynomial is held until the walk ends, so a sum of n powers (x0 + x)^k holds about n²/2
// coefficients, of n bits each for x0 ≠ 0, where the differentiation rules need a few nodes per
// term: beyond 64 coefficients per node of the expression (and of the result's length), plus
// 2^20, the conversion stops. Past 1 MiB held, the memory checks (the byte budget, the address
// space) run after every node, each product and power having been asked before it was formed;
// a refusal stops the conversion too. Every node is a checkpoint.
std::expected<std::optional<UniPoly>, DiffError> to_unipoly(
    const ExprPool& pool, ExprId root, ExprId var, const absl::flat_hash_map<ExprId, std::uint64_t>& degrees) {
  absl::flat_hash_map<ExprId, Converted> memo;
  memo.reserve(degrees.size());
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  // The reference points into a flat_hash_map and lasts only until the next insertion, which comes
  // after the switch below has finished with it.
  auto take = [&](ExprId id) -> const Converted& { return memo.at(id); };
  // With 100 polynomial nodes and degree 50 this is 64·150 + 1,048,576 = 1,058,176 coefficients.
  const std::uint64_t ceiling =
      saturating_add(saturating_mul(64, saturating_add(degrees.size(), degrees.at(root))), std::uint64_t{1} << 20);
  std::uint64_t held_coefficients = 0;
  std::uint64_t held_bytes = 0;
  // Counts the coefficients of a dense polynomial about to be formed; false past the ceiling.
  auto admit_dense = [&](std::uint64_t length) {
    // The count only grows, because the polynomials stay in memo until the walk ends.
    held_coefficients = saturating_add(held_coefficients, length);
    return held_coefficients <= ceiling;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprId id = f.id;
    if (memo.contains(id)) {
      stack.pop_back();
      continue;
    }
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    const NodeKind k = pool.kind(id);

    if (!f.expanded && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow)) {
      f.expanded = true;
      // Only the base of a power is converted; its exponent is read directly as an integer further
      // down.
      const auto a = k == NodeKind::Pow ? pool.args(id).first(1) : pool.args(id);
      for (auto it = a.rbegin(); it != a.rend(); ++it)
        if (!memo.contains(*it)) stack.push_back({*it, false});  // `f` is not used after this
      continue;
    }
    stack.pop_back();
    Converted out;
    switch (k) {
      // This can only be var, since the degree estimate has already turned away every other
      // symbol.
      case NodeKind::Symbol:
        fmpz_one(out.c.get());
        out.k = 1;
        break;
      case NodeKind::Integer: {
        const IntRef v = pool.integer(id);
        if (v.is_small()) fmpz_set_si(out.c.get(), v.small_value());
        else fmpz_set_mpz(out.c.get(), v.mpz());
        break;
      }
      case NodeKind::Add: {
        const std::uint64_t deg = degrees.at(id);
        if (!admit_dense(deg + 1)) return std::nullopt;
        FlintPoly acc;
        fmpz_poly_fit_length(acc.get(), static_cast<slong>(deg + 1));
        // The length is set up front so that terms can be added in place. The estimated degree
        // bounds every operand, so v.k and q->length stay within the deg + 1 slots.
        _fmpz_poly_set_length(acc.get(), static_cast<slong>(deg + 1));
        fmpz* coeffs = acc.get()->coeffs;
        for (ExprId t : pool.args(id)) {
          const Converted& v = take(t);
          if (v.monomial) {
            fmpz_add(coeffs + v.k, coeffs + v.k, v.c.get());
          } else {
            const fmpz_poly_struct* q = v.poly.poly.get();
            _fmpz_vec_add(coeffs, coeffs, q->coeffs, q->length);
          }
        }
        // Cancelled leading terms are cut off here. The test for a single term relies on it, since
        // it takes the last remaining position as the exponent.
        _fmpz_poly_normalise(acc.get());
        // A sum that collapses to one term (x0 + x with x0 = 0, say) stays a monomial, so that
        // its powers do too.
        slong nonzero = 0;
        // Stops at the second non-zero coefficient, so for a typical sum it looks at just a few
        // entries.
        for (slong i = 0; i < acc.get()->length && nonzero < 2; ++i) nonzero += fmpz_is_zero(coeffs + i) ? 0 : 1;
        if (nonzero == 1) {
          out.k = static_cast<std::uint64_t>(acc.get()->length - 1);
          fmpz_set(out.c.get(), coeffs + out.k);
          break;
        }
        out.monomial = false;
        out.poly = UniPoly{std::move(acc), var};
        break;
      }
      case NodeKind::Mul: {
        fmpz_one(out.c.get());
        for (ExprId factor : pool.args(id)) {
          const Converted& v = take(factor);
          // Monomials multiply without a dense vector: 3·x·x^2 becomes c = 3, k = 3. From the
          // first polynomial factor on, the running product is dense.
          if (out.monomial && v.monomial) {
            fmpz_mul(out.c.get(), out.c.get(), v.c.get());
            out.k += v.k;
            continue;
          }
          if (!admit_dense(degrees.at(id) + 1)) return std::nullopt;
          // Reads out.monomial before it is cleared below. The old product is moved out, as the
          // multiplication replaces it.
          const UniPoly a = out.monomial ? monomial_poly(out.c, out.k, var) : std::move(out.poly);
          auto r = unipoly::mul(a, v.monomial ? monomial_poly(v.c, v.k, var) : v.poly);
          // A refused size is not an error: the empty result sends the expression to the
          // differentiation rules instead.
          if (!r) return std::nullopt;
          out.monomial = false;
          out.poly = std::move(*r);
        }
        break;
      }
      case NodeKind::Pow: {
        const auto n = small_exponent(pool, pool.pow_exp(id));
        const Converted& b = take(pool.pow_base(id));
        if (b.monomial && fmpz_is_pm1(b.c.get())) {  // (±x^k)^n stays a monomial
          // Only the parity of n matters for the sign: (-x^2)^5 gives -1 and k = 10, and n = 0
          // gives 1 and k = 0. Other coefficients grow with n and so take the size-checked power
          // below.
          fmpz_pow_ui(out.c.get(), b.c.get(), static_cast<ulong>(*n & 1));
          out.k = b.k * *n;
          break;
        }
        if (!admit_dense(degrees.at(id) + 1)) return std::nullopt;
        auto r = unipoly::pow(b.monomial ? monomial_poly(b.c, b.k, var) : b.poly, static_cast<std::uint32_t>(*n));
        if (!r) return std::nullopt;
        out.monomial = false;
        out.poly = std::move(*r);
        break;
      }
      default: return std::nullopt;
    }
    if (!out.monomial) {
      const fmpz_poly_struct* q = out.poly.poly.get();
      // Counts every coefficient at the size of the largest one, at least one limb, plus two
      // words: 1000 coefficients of one limb count as 24,000 bytes.
      const std::uint64_t limbs = static_cast<std::uint64_t>(std::max<slong>(fmpz_poly_max_limbs(q), 1));
      held_bytes = saturating_add(held_bytes, saturating_mul(static_cast<std::uint64_t>(q->length), 8 * (limbs + 2)));
      if (held_bytes >= (std::uint64_t{1} << 20) && !check_memory().has_value()) return std::nullopt;
    }
    memo.emplace(id, std::move(out));
  }
  return as_poly(std::move(memo.at(root)), var);
}

// The derivative as a FLINT polynomial when expr is a dense polynomial in var, or nothing.
std::expected<std::optional<Derivation>, DiffError> polynomial_fast_path(ExprId expr, ExprId var,
                                                                         const ExprPool& pool) {
  if (pool.kind(var) != NodeKind::Symbol || !fast_path_applies(pool, expr, var)) return std::nullopt;
  absl::flat_hash_map<ExprId, std::uint64_t> degrees;
  degrees.reserve(64);
  const auto degree = estimate_degree(pool, expr, var, degrees);
  if (!degree) return std::unexpected(degree.error());
  if (*degree == kNotPolynomial) return std::nullopt;
  // dense enough: degree + 1 at most twice the number of distinct polynomial nodes
  const std::uint64_t terms = *degree == kNotPolynomial - 1 ? *degree : *degree + 1;
  // x^1000 + 1 has four nodes (the sum, the power, x and 1), and 1001 > 8 sends it to the rules.
  // x^2 + x + 1 also has four, and 3 ≤ 8 keeps it here.
  if (terms > 2 * static_cast<std::uint64_t>(degrees.size())) return std::nullopt;
  auto converted = to_unipoly(pool, expr, var, degrees);
  if (!converted) return std::unexpected(converted.error());
  std::optional<UniPoly>& poly = *converted;
  if (!poly) return std::nullopt;
  Derivation out;
  out.value = unipoly::to_expr(poly->derivative(), pool);
  // The whole derivative is logged as one step, so a log from this path shows no single rules.
  out.log.push_back({{}, "diff_univariate_poly", expr, out.value});
  return out;
}

}  // namespace

// An error here is a stop and ends the call; an empty result only means that the fast path does
// not apply, and the rules take over.
std::expected<Derivation, DiffError> diff_raw(ExprId expr, ExprId var, const ExprPool& pool) {
  auto fast = polynomial_fast_path(expr, var, pool);
  if (!fast) return std::unexpected(fast.error());
  if (*fast) return std::move(**fast);
  return diff_general(expr, var, pool);
}

// The caller keeps the memo between calls. Its keys are bare expression ids, so it must only be
// reused with the same pool and the same variable. The log is dropped on return.
std::expected<ExprId, DiffError> diff_general_memo(ExprId expr, ExprId var, const ExprPool& pool, DiffMemo& memo) {
  const std::shared_ptr<const Memo> enclosing = enclosing_memo(pool, var);
  // The caller owns the memo; the context entry only refers to it for nested differentiations.
  std::shared_ptr<Memo> own(std::shared_ptr<Memo>{}, &memo);
  DerivationLog log;
  ContextGuard guard({own, &pool, var});
  Differentiator d(pool, var, memo, enclosing.get(), log);
  return d.run(expr);
}

std::expected<ExprId, DiffError> diff_raw_memo(ExprId expr, ExprId var, const ExprPool& pool, DiffMemo& memo) {
  auto fast = polynomial_fast_path(expr, var, pool);
  if (!fast) return std::unexpected(fast.error());
  // A result of the fast path is returned without being stored in the caller's memo.
  if (*fast) return (*fast)->value;
  return diff_general_memo(expr, var, pool, memo);
}

std::expected<Derivation, DiffError> diff(ExprId expr, ExprId var, const ExprPool& pool) {
  auto raw = diff_raw(expr, var, pool);
  if (!raw) return raw;
  return finish(pool, std::move(*raw));
}

// --- grad ------------------------------------------------------------------------------------

namespace {

// Holds the sum of the contributions each node has received so far. No entry means that nothing
// has reached the node, which grad reports as 0.
class Adjoints {
 public:
  explicit Adjoints(const ExprPool& pool) : pool_(pool) {}
  void add_to(ExprId x, ExprId c) {
    auto [it, fresh] = map_.try_emplace(x, c);
    if (!fresh) it->second = add(pool_, {it->second, c});
  }
  std::optional<ExprId> get(ExprId x) const {
    auto it = map_.find(x);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const ExprPool& pool_;
  Memo map_;
};

// The local derivative of the seven functions grad differentiates itself.
std::optional<ExprId> grad_local(const ExprPool& pool, std::string_view name, ExprId u) {
  // The results below leave out the derivative of u. grad multiplies them by the node's adjoint
  // and passes the product on to u, which then handles its own inside.
  auto f = [&](std::string_view fname, ExprId v) {
    const ExprId a[] = {v};
    return pool.intern_func(fname, a);
  };
  if (name == "sin") return f("cos", u);
  if (name == "cos") return mul(pool, {expr_from_i64(pool, -1), f("sin", u)});
  if (name == "exp") return f("exp", u);
  if (name == "log") return pow(pool, u, expr_from_i64(pool, -1));
  // The derivative of tan is 1/cos(u)^2, written as a single power of cos(u).
  if (name == "tan") return pow(pool, f("cos", u), expr_from_i64(pool, -2));
  if (name == "sqrt") {
    const ExprId m = mul(pool, {expr_from_i64(pool, 2), f("sqrt", u)});
    return pow(pool, m, expr_from_i64(pool, -1));
  }
  if (name == "atan") {
    const ExprId s = add(pool, {expr_from_i64(pool, 1), pow(pool, u, expr_from_i64(pool, 2))});
    return pow(pool, s, expr_from_i64(pool, -1));
  }
  return std::nullopt;
}

}  // namespace

// Reverse accumulation: the result starts with adjoint 1, and each node passes its adjoint, times
// its local derivative, to its operands. For x·y + x, the product and x each get 1 from the sum;
// the product then gives y to x and x to y, which leaves y + 1 and x.
std::expected<std::vector<ExprId>, DiffError> grad(ExprId expr, std::span<const ExprId> vars, const ExprPool& pool) {
  if (vars.empty()) return std::vector<ExprId>{};
  // Read backwards, this list puts a node after all of its parents, so its adjoint is complete
  // when it is used.
  IdList order = postorder_list(pool, expr);
  Adjoints adj(pool);
  adj.add_to(expr, expr_from_i64(pool, 1));

  // The distinct symbol variables, for constructs differentiated by diff.
  IdList symbol_vars;
  // Duplicates must go: through_diff adds one contribution per entry, so a variable listed twice
  // would receive its partial twice.
  for (ExprId v : vars)
    if (pool.kind(v) == NodeKind::Symbol && std::find(symbol_vars.begin(), symbol_vars.end(), v) == symbol_vars.end())
      symbol_vars.push_back(v);

  // A construct without a reverse rule: each variable's partial from diff, times the adjoint.
  auto through_diff = [&](ExprId node, ExprId a) -> std::optional<DiffError> {
    // The partials are added straight to the variables and the node's operands get nothing from
    // it, so no path is counted twice.
    for (ExprId v : symbol_vars) {
      if (!occurs_in(pool, node, v)) continue;
      auto d = diff_raw(node, v, pool);
      if (!d) return d.error();
      adj.add_to(v, mul(pool, {a, d->value}));
    }
    return std::nullopt;
  };

  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    const ExprId node = *it;
    const auto a_opt = adj.get(node);
    // Nodes that no adjoint has reached, such as the exponent of a power, have nothing to pass on.
    if (!a_opt) continue;
    const ExprId a = *a_opt;
    switch (pool.kind(node)) {
      case NodeKind::Add:
        for (ExprId t : pool.args(node)) adj.add_to(t, a);
        break;
      case NodeKind::Mul: {
        const auto fs = pool.args(node);
        const std::size_t n = fs.size();
        // A repeated factor needs no special case: in x·x each position adds x, and the two sum to
        // the derivative.
        for (std::size_t i = 0; i < n; ++i) {
          if (i % 64 == 63)
            if (auto stop = checkpoint()) return std::unexpected(*stop);
          ExprId o;
          if (n == 1) {
            o = expr_from_i64(pool, 1);
          } else if (n == 2) {
            o = fs[1 - i];
          } else {
            IdList others;
            others.reserve(n - 1);
            for (std::size_t j = 0; j < n; ++j)
              if (j != i) others.push_back(fs[j]);
            o = mul(pool, std::move(others));
          }
          adj.add_to(fs[i], mul(pool, {a, o}));
        }
        break;
      }
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(node), e = pool.pow_exp(node);
        // A numeric exponent passes a·e·b^(e-1) to the base: x^3 with adjoint 1 gives 3·x^2. A
        // symbolic exponent goes through diff_raw and is an error only if the power holds one of
        // the symbol variables.
        if (is_rational_number(pool, e)) {
          adj.add_to(b, mul(pool, {a, e, pow(pool, b, minus_one_exponent(pool, e))}));
        } else if (auto err = through_diff(node, a)) {
          return std::unexpected(*err);
        }
        break;
      }
      case NodeKind::Func: {
        const auto args = pool.args(node);
        const std::string_view name = pool.func_name(node);
        if (args.size() == 1)
          if (auto local = grad_local(pool, name, args[0])) {
            adj.add_to(args[0], mul(pool, {a, *local}));
            break;
          }
        std::optional<std::vector<ExprId>> contributions;
        // The primitive's own reverse rule is asked only if the argument count fits the known
        // arity, or if no arity is known. Otherwise, and when the rule gives no answer,
        // through_diff takes the node.
        if (auto range = known_function_arity(name); !range || range->accepts(args.size()))
          if (const auto* e = shared_registry().find(name); e && !args.empty())
            contributions = e->primitive->diff_rev(args, a, pool);
        if (contributions) {
          // Bounded by both lengths, so a rule that answers with a list of another size does not
          // cause a read past the end.
          for (std::size_t i = 0; i < contributions->size() && i < args.size(); ++i)
            adj.add_to(args[i], (*contributions)[i]);
        } else if (auto err = through_diff(node, a)) {
          return std::unexpected(*err);
        }
        break;
      }
      case NodeKind::Piecewise:
      case NodeKind::RootSum:
        if (auto err = through_diff(node, a)) return std::unexpected(*err);
        break;
      default: break;
    }
  }
  std::vector<ExprId> out;
  out.reserve(vars.size());
  // Answers follow the order of vars, repeats included. A variable that is not a symbol can also
  // be asked for; it gets the adjoint gathered at that node.
  for (ExprId v : vars) out.push_back(adj.get(v).value_or(expr_from_i64(pool, 0)));
  return out;
}

// --- diff_forward ------------------------------------------------------------------------------

namespace {

struct Dual {
  ExprId value;
  ExprId tangent;
};

// Walks the expression like Differentiator, but carries a value and a tangent for each node. It
// keeps its own memo, reads none from enclosing calls and logs no steps.
class Forward {
 public:
  Forward(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}
  std::expected<Dual, DiffError> run(ExprId root);

 private:
  bool is_var(ExprId id) const { return id == var_ && pool_.kind(id) == NodeKind::Symbol; }
  std::optional<DiffError> children(ExprId id, IdList& out) const;
  std::expected<Dual, DiffError> combine(ExprId id);
  // Requires that id has been combined. The reference stays good during combine, as memo_ grows
  // only after it returns.
  const Dual& pair(ExprId id) const { return memo_.find(id)->second; }

  const ExprPool& pool_;
  ExprId var_;
  absl::flat_hash_map<ExprId, Dual> memo_;
};

std::optional<DiffError> Forward::children(ExprId id, IdList& out) const {
  if (is_var(id)) return std::nullopt;
  switch (pool_.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      const auto a = pool_.args(id);
      out.assign(a.begin(), a.end());
      return std::nullopt;
    }
    case NodeKind::Pow:
      // There is no shortcut for constants here: 2^y is refused even when differentiating by x,
      // where diff gives 0.
      if (!is_rational_number(pool_, pool_.pow_exp(id))) return DiffError(DiffError::ForwardNonIntegerExponent{});
      out.push_back(pool_.pow_base(id));
      return std::nullopt;
    case NodeKind::Func:
      // Only functions of one argument are supported, so others are refused before their arguments
      // are visited.
      if (pool_.arity(id) != 1)
        return DiffError(DiffError::ForwardUnknownFunction{std::string(pool_.func_name(id))});
      out.push_back(pool_.args(id)[0]);
      return std::nullopt;
    case NodeKind::Piecewise: {
      const std::size_t n = pool_.piecewise_branch_count(id);
      for (std::size_t i = 0; i < n; ++i) out.push_back(pool_.piecewise_value(id, i));
      out.push_back(pool_.piecewise_default(id));
      return std::nullopt;
    }
    case NodeKind::RootSum: out.push_back(pool_.root_sum_body(id)); return std::nullopt;
    default: return std::nullopt;
  }
}

std::expected<Dual, DiffError> Forward::combine(ExprId id) {
  if (is_var(id)) return Dual{id, expr_from_i64(pool_, 1)};
  switch (pool_.kind(id)) {
    case NodeKind::Add: {
      // The sum is built up term by term from 0, values and tangents side by side.
      ExprId v = expr_from_i64(pool_, 0), t = expr_from_i64(pool_, 0);
      std::size_t i = 0;
      for (ExprId c : pool_.args(id)) {
        if (++i % 64 == 0)
          if (auto stop = checkpoint()) return std::unexpected(*stop);
        const Dual& d = pair(c);
        v = add(pool_, {v, d.value});
        t = add(pool_, {t, d.tangent});
      }
      return Dual{v, t};
    }
    case NodeKind::Mul: {
      ExprId v = expr_from_i64(pool_, 1), t = expr_from_i64(pool_, 0);
      std::size_t i = 0;
      for (ExprId c : pool_.args(id)) {
        if (++i % 64 == 0)
          if (auto stop = checkpoint()) return std::unexpected(*stop);
        const Dual& d = pair(c);
        // The new tangent needs the product of the earlier factors, so it is formed before v is
        // updated. For x·x, the first factor gives v = x, t = 1, and the second gives t = x·1 +
        // x·1.
        const ExprId nt = add(pool_, {mul(pool_, {v, d.tangent}), mul(pool_, {d.value, t})});
        v = mul(pool_, {v, d.value});
        t = nt;
      }
      return Dual{v, t};
    }
    case NodeKind::Pow: {
      const ExprId e = pool_.pow_exp(id);
      const Dual& b = pair(pool_.pow_base(id));
      if (pool_.kind(e) == NodeKind::Integer) {
        // Answered without using the base, which also avoids forming the power b^(-1).
        if (pool_.integer(e).is_zero()) return Dual{expr_from_i64(pool_, 1), expr_from_i64(pool_, 0)};
        // b^1 is the base itself, so its pair is handed on unchanged.
        if (pool_.integer(e).is_one()) return b;
      }
      const ExprId v = pow(pool_, b.value, e);
      const ExprId t = mul(pool_, {e, pow(pool_, b.value, minus_one_exponent(pool_, e)), b.tangent});
      return Dual{v, t};
    }
    case NodeKind::Func: {
      const std::string_view name = pool_.func_name(id);
      const Dual& u = pair(pool_.args(id)[0]);
      auto f = [&](std::string_view fname, ExprId x) {
        const ExprId a[] = {x};
        return pool_.intern_func(fname, a);
      };
      const ExprId m1 = expr_from_i64(pool_, -1);
      if (name == "sin") return Dual{f("sin", u.value), mul(pool_, {f("cos", u.value), u.tangent})};
      if (name == "cos") return Dual{f("cos", u.value), mul(pool_, {m1, f("sin", u.value), u.tangent})};
      if (name == "exp") {
        const ExprId e = f("exp", u.value);
        return Dual{e, mul(pool_, {e, u.tangent})};
      }
      if (name == "log") return Dual{f("log", u.value), mul(pool_, {u.tangent, pow(pool_, u.value, m1)})};
      if (name == "sqrt") {
        const ExprId s = f("sqrt", u.value);
        const ExprId m = mul(pool_, {expr_from_i64(pool_, 2), s});
        return Dual{s, mul(pool_, {u.tangent, pow(pool_, m, m1)})};
      }
      if (name == "atan") {
        const ExprId s = add(pool_, {expr_from_i64(pool_, 1), pow(pool_, u.value, expr_from_i64(pool_, 2))});
        return Dual{f("atan", u.value), mul(pool_, {u.tangent, pow(pool_, s, m1)})};
      }
      // No registry is consulted: a function outside the six above is an error, even when its
      // argument is free of the variable.
      return std::unexpected(DiffError(DiffError::ForwardUnknownFunction{std::string(name)}));
    }
    case NodeKind::Piecewise: {
      // branch by branch, the conditions unchanged, as diff does
      const std::size_t n = pool_.piecewise_branch_count(id);
      std::vector<std::pair<ExprId, ExprId>> branches;
      branches.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        branches.emplace_back(pool_.piecewise_condition(id, i), pair(pool_.piecewise_value(id, i)).tangent);
      // The value is the node itself and is not rebuilt from the branch values; only the tangents
      // go into a new piecewise.
      return Dual{id, piecewise(pool_, std::move(branches), pair(pool_.piecewise_default(id)).tangent)};
    }
    case NodeKind::RootSum: {
      const Dual& body = pair(pool_.root_sum_body(id));
      // Both sums share the polynomial and the bound variable and differ only in the body, one
      // holding its value and the other its tangent.
      const ExprId pv[] = {pool_.root_sum_poly(id), pool_.root_sum_var(id), body.value};
      const ExprId pt[] = {pool_.root_sum_poly(id), pool_.root_sum_var(id), body.tangent};
      return Dual{pool_.intern(NodeKind::RootSum, pv), pool_.intern(NodeKind::RootSum, pt)};
    }
    default: return Dual{id, expr_from_i64(pool_, 0)};
  }
}

std::expected<Dual, DiffError> Forward::run(ExprId root) {
  pool_.kind(root);
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  IdList kids;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.expanded) {
      if (auto stop = checkpoint()) return std::unexpected(*stop);
      if (memo_.contains(f.id)) {
        stack.pop_back();
        continue;
      }
      f.expanded = true;
      kids.clear();
      if (auto err = children(f.id, kids)) return std::unexpected(*err);
      // Reverse order again, so that the first operand is combined first and its error is the one
      // reported.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (!memo_.contains(*it)) stack.push_back({*it, false});  // `f` is not used after this
      continue;
    }
    const ExprId id = f.id;
    stack.pop_back();
    if (memo_.contains(id)) continue;
    auto d = combine(id);
    if (!d) return std::unexpected(d.error());
    memo_.emplace(id, *d);
  }
  return pair(root);
}

}  // namespace

// Only the tangent of the pair is returned; the rebuilt value is dropped.
std::expected<Derivation, DiffError> diff_forward(ExprId expr, ExprId var, const ExprPool& pool) {
  Forward fw(pool, var);
  auto d = fw.run(expr);
  if (!d) return std::unexpected(d.error());
  Derivation out;
  out.value = d->tangent;
  const DiffSimplifyHook hook = g_simplify_hook.load(std::memory_order_acquire);
  // Kept aside because the diff_forward step comes first in the log but can only be written once
  // the final value is known.
  DerivationLog simplifier_steps;
  if (hook != nullptr) {
    auto s = hook(pool, out.value);
    if (!s) return std::unexpected(DiffError(DiffError::Stopped{s.error()}));
    out.value = s->value;
    simplifier_steps = std::move(s->log);
  }
  // This step leads from the input straight to the simplified tangent; the simplifier's own steps
  // follow it.
  out.log.push_back({{}, "diff_forward", expr, out.value});
  out.log.insert(out.log.end(), simplifier_steps.begin(), simplifier_steps.end());
  return out;
}

}  // namespace talvoro
