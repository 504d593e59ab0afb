/*
 * Maps function names to primitives, calls their operations by name, and finds out by trial which
 * operations each one supports. A by-name call passes through lookup_checked, which tests the
 * argument count and supplies the cube root, and then reaches the primitive; an unknown name, a
 * rejected count and a missing rule all come back as an absent optional. Process-wide state
 * includes three atomic hooks, a memo of ball verdicts and two lazily built registries. The
 * differentiation hook has to be set before the probed registry is first used, since its stored
 * bits are fixed then. The closing helpers build expression nodes and apply the chain rule.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "ball/eval.hpp"
#include "kernel/arity.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "primitive/rules.hpp"

namespace talvoro {

// --- Interface defaults ------------------------------------------------------------------

std::optional<ExprId> Primitive::simplify(std::span<const ExprId>, const ExprPool&) const { return std::nullopt; }
// These defaults let a primitive override just the operations it has rules for; the probes below
// read an absent answer as a clear capability bit.
std::optional<ExprId> Primitive::diff_fwd(std::span<const ExprId>, ExprId, const ExprPool&) const {
  return std::nullopt;
}
std::optional<std::vector<ExprId>> Primitive::diff_rev(std::span<const ExprId>, ExprId, const ExprPool&) const {
  return std::nullopt;
}
std::optional<double> Primitive::numeric_f64(std::span<const double>) const { return std::nullopt; }
std::optional<Ball> Primitive::numeric_ball(std::span<const Ball>) const { return std::nullopt; }
std::optional<std::string_view> Primitive::lean_deriv_lemma() const noexcept { return std::nullopt; }

// --- Registry ------------------------------------------------------------------------------

// Keys are the static texts that the primitives' `name` returns; absl's hash is keyed per
// process.
struct PrimitiveRegistry::Impl {
  // The keys are views, so the text behind each name has to outlive the map. Entries sit inside
  // the table itself: an insertion can rehash it and leave pointers obtained from find dangling.
  absl::flat_hash_map<std::string_view, Entry> map;
};

PrimitiveRegistry::PrimitiveRegistry() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the header, because destroying or moving the unique_ptr needs Impl to
// be a complete type.
PrimitiveRegistry::~PrimitiveRegistry() = default;
// A moved-from registry holds a null impl_, so it may only be destroyed or assigned to; find and
// size would dereference null.
PrimitiveRegistry::PrimitiveRegistry(PrimitiveRegistry&&) noexcept = default;
PrimitiveRegistry& PrimitiveRegistry::operator=(PrimitiveRegistry&&) noexcept = default;

void PrimitiveRegistry::register_primitive(std::shared_ptr<const Primitive> primitive) {
  // The key is taken before the handle is moved into the entry, since the move leaves `primitive`
  // null. A null handle is not accepted.
  const std::string_view key = primitive->name();
  // Replacing an entry also resets its bits to 0, so probing has to come after registration.
  impl_->map.insert_or_assign(key, Entry{std::move(primitive), 0});
}

const PrimitiveRegistry::Entry* PrimitiveRegistry::find(std::string_view name) const {
  // The result points into the map: it is valid while the registry lives and nothing more is
  // registered.
  auto it = impl_->map.find(name);
  return it == impl_->map.end() ? nullptr : &it->second;
}

std::size_t PrimitiveRegistry::size() const noexcept { return impl_->map.size(); }

namespace {

// A new built-in needs a place here, with the array length raised to match, as well as in its add_
// function: builtin_primitives copies out just the names listed here.
constexpr std::array<std::string_view, 50> kRegistrationOrder = {
    "sin",       "cos",       "exp",        "log",       "sqrt",       "tan",       "sinh",       "cosh",
    "tanh",      "asin",      "acos",       "atan",      "asinh",      "acosh",     "atanh",      "erf",
    "erfc",      "EllipticK", "EllipticE",  "EllipticF", "EllipticPi", "abs",       "sign",       "heaviside",
    "diracdelta", "floor",    "ceil",       "round",     "atan2",      "gamma",     "lambert_w",  "digamma",
    "bessel_j0", "bessel_j1", "min",        "max",       "conjugate",  "re",        "im",         "arg",
    "Ei",        "li",        "Si",         "Ci",        "Shi",        "Chi",       "fresnels",   "fresnelc",
    "dilog",     "trigamma"};

}  // namespace

std::vector<std::shared_ptr<const Primitive>> builtin_primitives() {
  // The groups append in their own order; the loop below then picks the handles out in
  // kRegistrationOrder, so the order of these calls does not show in the result.
  prim::PrimitiveList all;
  prim::add_elementary(all);
  prim::add_inverse_hyperbolic(all);
  prim::add_elliptic(all);
  prim::add_step(all);
  prim::add_gamma_family(all);
  prim::add_expint(all);
  prim::add_fresnel_dilog(all);
  std::vector<std::shared_ptr<const Primitive>> ordered;
  ordered.reserve(kRegistrationOrder.size());
  for (std::string_view name : kRegistrationOrder) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p->name() == name; });
    // A listed name that no group supplied is a programming error, so it stops the process instead
    // of yielding a shorter list.
    if (it == all.end()) fatal("built-in primitive missing");
    ordered.push_back(*it);
  }
  return ordered;
}

PrimitiveRegistry PrimitiveRegistry::build(bool probe) {
  PrimitiveRegistry r;
  for (auto& p : builtin_primitives()) r.register_primitive(std::move(p));
  // The bits are written straight into the stored entries. The map's iteration order does not
  // matter, as each primitive is probed independently.
  if (probe)
    for (auto& [name, entry] : r.impl_->map) entry.caps = probe_capabilities(*entry.primitive);
  return r;
}

PrimitiveRegistry PrimitiveRegistry::make_default() { return build(true); }

bool registry_contains(const PrimitiveRegistry& registry, std::string_view name) {
  return registry.find(name) != nullptr;
}

// The completed bits are returned but not stored back. The Taylor-model hook is asked at each
// call, so a hook installed later still shows up here.
std::uint32_t registry_capabilities(const PrimitiveRegistry& registry, std::string_view name) {
  const auto* e = registry.find(name);
  if (e == nullptr) return 0;
  return probe_taylor_model(e->primitive->name(), e->caps, *e->primitive);
}

std::vector<std::pair<std::string, std::uint32_t>> registry_entries_sorted(const PrimitiveRegistry& registry) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  out.reserve(registry.size());
  // Names are copied into strings, so the list stays usable after the registry is gone. The sort
  // below is needed because hash order can differ from one process to the next.
  for (const auto& [name, entry] : registry.impl().map)
    out.emplace_back(std::string(name), probe_taylor_model(name, entry.caps, *entry.primitive));
  // std::string compares as unsigned bytes: a prefix first, upper case before lower case.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string capability_report(std::span<const std::pair<std::string, std::uint32_t>> entries) {
  std::string out =
      "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean | taylor_model |\n"
      "|---|---|---|---|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The line feed goes before every row but the first, as the heading already ends with one;
    // this leaves none after the last row.
    if (i > 0) out += '\n';
    out += "| ";
    out += entries[i].first;
    // Bit n fills capability column n, so the heading must follow the order of the kCap constants.
    // Bits 0x0A, for example, tick bits 1 and 3: diff_fwd and numeric_f64.
    for (int bit = 0; bit < 8; ++bit) {
      out += " | ";
      out += (entries[i].second & (1u << bit)) ? "\u2713" : "\u2717";
    }
    out += " |";
  }
  return out;
}

namespace {

// The entry of the kernel's real cube root, which no registry holds (rules.hpp).
const PrimitiveRegistry::Entry& cube_root_entry() {
  // The aliasing constructor with an empty owner gives a non-null handle that owns nothing. No
  // deleter ever runs, so the cube root object itself must live as long as any copy of the handle.
  static const PrimitiveRegistry::Entry kEntry{
      std::shared_ptr<const Primitive>(std::shared_ptr<const Primitive>{}, &prim::cube_root_primitive()), 0};
  return kEntry;
}

// Returns null both for a rejected count and for an unregistered name, which callers cannot tell
// apart.
const PrimitiveRegistry::Entry* lookup_checked(const PrimitiveRegistry& registry, std::string_view name,
                                               std::size_t count) {
  // A name with no known arity range passes this test with any count, even 0, and the primitive
  // has to judge the list itself.
  if (auto range = known_function_arity(name); range && !range->accepts(count)) return nullptr;
  const PrimitiveRegistry::Entry* e = registry.find(name);
  // The map is asked first, so a "cbrt" registered by a caller takes precedence over the kernel's
  // own.
  if (e == nullptr && name == "cbrt" && count == 1) return &cube_root_entry();
  return e;
}

}  // namespace

std::optional<double> call_registered_function(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const double> args) {
  const auto* e = lookup_checked(registry, name, args.size());
  return e ? e->primitive->numeric_f64(args) : std::nullopt;
}

std::optional<ExprId> call_registered_diff_fwd(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const ExprId> args, ExprId var, const ExprPool& pool) {
  const auto* e = lookup_checked(registry, name, args.size());
  // An empty list can get past lookup_checked when the name has no known arity range. Symbolic
  // rules may read args[0] untested, so it is stopped here.
  if (e == nullptr || args.empty()) return std::nullopt;
  return e->primitive->diff_fwd(args, var, pool);
}

std::optional<Ball> call_registered_ball(const PrimitiveRegistry& registry, std::string_view name,
                                         std::span<const Ball> args) {
  const auto* e = lookup_checked(registry, name, args.size());
  return e ? e->primitive->numeric_ball(args) : std::nullopt;
}

std::optional<Ball> ball_eval_by_name(std::string_view name, std::span<const Ball> args) {
  return call_registered_ball(shared_registry(), name, args);
}

std::optional<ExprId> call_registered_simplify(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const ExprId> args, const ExprPool& pool) {
  const auto* e = lookup_checked(registry, name, args.size());
  if (e == nullptr || args.empty()) return std::nullopt;
  return e->primitive->simplify(args, pool);
}

// --- Probes --------------------------------------------------------------------------------

std::uint32_t probe_capabilities(const Primitive& primitive) {
  // A set bit means that at least one probe input got an answer, not that all inputs do. The
  // numeric_ball and taylor_model bits are left to probe_taylor_model.
  std::uint32_t bits = 0;
  // One to three arguments, first whole numbers from 1 up, then fractions below 1 for functions
  // that decline the first group.
  static constexpr double l1[] = {1.0}, l2[] = {1.0, 2.0}, l3[] = {1.0, 2.0, 3.0}, l4[] = {0.5},
                          l5[] = {0.5, 0.3}, l6[] = {0.2, 0.3, 0.4};
  const std::span<const double> f64_lists[] = {l1, l2, l3, l4, l5, l6};
  // Presence is what counts, not the value: atanh at 1.0 computes 2/0 and returns infinity, which
  // still sets the bit.
  for (auto list : f64_lists)
    if (primitive.numeric_f64(list)) {
      bits |= kCapNumericF64;
      break;
    }

  // A private pool keeps the probe symbols and the expressions built from them out of any caller's
  // pool; all of them go when the function returns.
  ExprPool scratch;
  const ExprId x = scratch.intern_symbol("_probe", Domain::Real, true);
  const ExprId y = scratch.intern_symbol("_probe_y", Domain::Real, true);
  const ExprId z = scratch.intern_symbol("_probe_z", Domain::Real, true);
  const ExprId a1[] = {x}, a2[] = {x, y}, a3[] = {x, y, z};
  const std::span<const ExprId> lists[] = {a1, a2, a3};
  for (auto list : lists)
    if (primitive.simplify(list, scratch)) {
      bits |= kCapSimplify;
      break;
    }
  // Each list is paired with every symbol in it, so a rule that handles only some of its arguments
  // is still found.
  const std::pair<std::span<const ExprId>, ExprId> calls[] = {{a1, x}, {a2, x}, {a2, y},
                                                             {a3, x}, {a3, y}, {a3, z}};
  // UnaryChain::diff_fwd needs diff_argument, so without a registered hook this bit stays clear
  // for such primitives.
  for (const auto& [list, v] : calls)
    if (primitive.diff_fwd(list, v, scratch)) {
      bits |= kCapDiffFwd;
      break;
    }
  // The second member of each pair serves here as the adjoint, not as the variable; any node would
  // do, since only presence is tested.
  for (const auto& [list, v] : calls)
    if (primitive.diff_rev(list, v, scratch)) {
      bits |= kCapDiffRev;
      break;
    }
  if (primitive.lean_deriv_lemma()) bits |= kCapLean;
  return bits;
}

namespace {

// Null means not registered. The setters' stores pair with the acquire loads, so a thread that
// sees a hook also sees what was written before it was set.
std::atomic<TaylorModelSupportHook> g_taylor_hook{nullptr};
std::atomic<BallFromValueErrorHook> g_ball_from_value_error_hook{nullptr};
std::atomic<DiffArgumentHook> g_diff_hook{nullptr};

}  // namespace

void set_taylor_model_support_hook(TaylorModelSupportHook hook) noexcept { g_taylor_hook.store(hook); }
void set_ball_from_value_error_hook(BallFromValueErrorHook hook) noexcept { g_ball_from_value_error_hook.store(hook); }

std::optional<Ball> ball_from_value_error(mpfr_srcptr value, mpfr_srcptr err, std::uint32_t p) {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces the hook in between.
  const BallFromValueErrorHook hook = g_ball_from_value_error_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return std::nullopt;
  return hook(value, err, p);
}

// Only the pointer is stored here; shared_registry is built at the first ball evaluation that
// reaches ball_eval_by_name.
void install_primitive_hooks() noexcept { set_ball_function_hook(&ball_eval_by_name); }
void set_diff_argument_hook(DiffArgumentHook hook) noexcept { g_diff_hook.store(hook); }

std::optional<ExprId> diff_argument(const ExprPool& pool, ExprId expr, ExprId var) {
  const DiffArgumentHook hook = g_diff_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return std::nullopt;
  return hook(pool, expr, var);
}

namespace {

// Whether the primitive answers numeric_ball on the probe points (exact 128-bit point balls).
bool probe_ball(const Primitive& primitive) {
  static constexpr double l1[] = {1.0}, l2[] = {1.0, 2.0}, l3[] = {1.0, 2.0, 3.0}, l4[] = {0.5},
                          l5[] = {0.5, 0.3}, l6[] = {0.2, 0.3, 0.4};
  const std::span<const double> lists[] = {l1, l2, l3, l4, l5, l6};
  for (auto list : lists) {
    std::vector<Ball> balls;
    for (double v : list) {
      // 128 bits hold any double exactly, so the ball for 0.3 is centred on the double nearest
      // 0.3, not on 3/10. Both numbers are made afresh for each value because they are moved into
      // the ball.
      BigFloat mid(128), rad(128);
      mpfr_set_d(mid.get(), v, MPFR_RNDN);
      mpfr_set_zero(rad.get(), 1);
      balls.emplace_back(std::move(mid), std::move(rad), 128);
    }
    if (primitive.numeric_ball(balls)) return true;
  }
  return false;
}

// The ball verdicts per name, for the life of the process. The probe runs without the lock;
// two threads may probe one name at once, with equal verdicts.
struct BallProbeMemo {
  std::shared_mutex lock;
  // Keyed by name alone: the first verdict for a name answers for any primitive later passed under
  // it. The keys own their text, so callers may pass short-lived views.
  absl::flat_hash_map<std::string, bool> verdicts;
};

BallProbeMemo& ball_probe_memo() {
  static BallProbeMemo* memo = new BallProbeMemo;  // never destroyed: read from any thread until exit
  return *memo;
}

}  // namespace

std::uint32_t probe_taylor_model(std::string_view name, std::uint32_t bits, const Primitive& primitive) {
  // Support at any one of the arities 1 to 3 is enough. With no hook the incoming bit is left as
  // it was, not cleared.
  if (const TaylorModelSupportHook hook = g_taylor_hook.load(std::memory_order_acquire))
    for (std::size_t k = 1; k <= 3; ++k)
      if (hook(name, k)) {
        bits |= kCapTaylorModel;
        break;
      }
  BallProbeMemo& memo = ball_probe_memo();
  std::string key(name);
  {
    // The shared lock ends with this block, before the probe; std::shared_mutex is not recursive,
    // so holding it while a primitive runs would forbid the primitive from coming back here.
    std::shared_lock read(memo.lock);
    if (auto it = memo.verdicts.find(key); it != memo.verdicts.end()) return it->second ? bits | kCapNumericBall : bits;
  }
  const bool verdict = probe_ball(primitive);
  {
    std::unique_lock write(memo.lock);
    // Another thread may have stored the same name since the lookup; assigning over it is harmless
    // because the verdicts agree.
    memo.verdicts.insert_or_assign(std::move(key), verdict);
  }
  return verdict ? bits | kCapNumericBall : bits;
}

// --- Shared registries -----------------------------------------------------------------------

const PrimitiveRegistry& shared_probed_registry() {
  // Code reached from a probe must not call this function: re-entering the initialiser of a local
  // static on the same thread is undefined behaviour.
  static const PrimitiveRegistry r = PrimitiveRegistry::build(true);
  return r;
}

const PrimitiveRegistry& shared_registry() {
  // Stored bits stay 0 here, so registry_capabilities on this registry can report only
  // taylor_model and numeric_ball.
  static const PrimitiveRegistry r = PrimitiveRegistry::build(false);
  return r;
}

// Returns null for an unknown name. No count is given, so "cbrt" is answered whatever the caller
// means to apply it to.
std::shared_ptr<const Primitive> find_primitive(std::string_view name) {
  const auto* e = shared_probed_registry().find(name);
  if (e == nullptr && name == "cbrt") return cube_root_entry().primitive;
  return e ? e->primitive : nullptr;
}

// --- Rule helpers --------------------------------------------------------------------------

namespace prim {

ExprId int_node(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

ExprId rat_node(const ExprPool& pool, std::int64_t num, std::int64_t den) {
  return rational_to_expr(pool, BigRat::from_i64(num, den));
}

// Pi enters the rules as a symbol, not a rounded number, so factors such as 2·(sqrt(pi))^-1 stay
// exact.
ExprId pi_node(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }

ExprId func1(const ExprPool& pool, std::string_view name, ExprId arg) {
  const ExprId a[] = {arg};
  return pool.intern_func(name, a);
}

ExprId funcn(const ExprPool& pool, std::string_view name, std::initializer_list<ExprId> args) {
  // The span views the initializer list's temporary array, which lasts only for the duration of
  // the call.
  return pool.intern_func(name, std::span<const ExprId>(args.begin(), args.size()));
}

ExprId pow_node(const ExprPool& pool, ExprId base, ExprId exp) { return talvoro::pow(pool, base, exp); }

ExprId mul_of(const ExprPool& pool, std::initializer_list<ExprId> factors) { return talvoro::mul(pool, IdList(factors)); }

ExprId add_of(const ExprPool& pool, std::initializer_list<ExprId> terms) { return talvoro::add(pool, IdList(terms)); }

// Quotients are written as powers: 1/b becomes b^-1, as in (sqrt(u^2 + 1))^-1 for asinh.
ExprId recip(const ExprPool& pool, ExprId b) {
  const ExprId m1 = int_node(pool, -1);
  return pow_node(pool, b, m1);
}

std::string display_call(const ExprPool& pool, std::string_view prefix, std::span<const ExprId> args,
                         std::size_t shown, std::string_view suffix) {
  std::string out(prefix);
  // `shown` caps the list: with shown = 1 and two arguments only the first is printed. The prefix
  // brings its own opening bracket, as in "asinh(".
  const std::size_t n = std::min(shown, args.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    fmt_expr(pool, args[i], out);
  }
  out += suffix;
  return out;
}

std::optional<ExprId> UnaryChain::diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const {
  if (args.empty() || (exactly_one() && args.size() != 1)) return std::nullopt;
  // The inner derivative comes first, so nothing is built for the outer factor when the argument
  // cannot be differentiated.
  const auto du = diff_argument(pool, args[0], var);
  if (!du) return std::nullopt;
  const ExprId g = local(args[0], pool);
  // The flag sets only the order of the factors: asinh gives du·(sqrt(u^2 + 1))^-1, while erf puts
  // its local factor before du.
  return derivative_first() ? mul_of(pool, {*du, g}) : mul_of(pool, {g, *du});
}

std::optional<std::vector<ExprId>> UnaryChain::diff_rev(std::span<const ExprId> args, ExprId adjoint,
                                                        const ExprPool& pool) const {
  if (args.empty() || (exactly_one() && args.size() != 1)) return std::nullopt;
  const ExprId g = local(args[0], pool);
  // One contribution, for args[0], with the adjoint first whatever derivative_first says. The
  // argument itself is not differentiated, so no hook is needed.
  return std::vector<ExprId>{mul_of(pool, {adjoint, g})};
}

}  // namespace prim

}  // namespace talvoro
