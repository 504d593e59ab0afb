// Primitive functions: everything the system knows about one named function that `Func` nodes
// apply ("sin", "EllipticPi", "lambert_w", ...), behind one interface, and the registry that
// maps the names to them.
//
// A primitive is stateless: its operations are pure functions of their arguments and of the
// pool they are handed, and may run on any thread. An operation that has no rule for the
// arguments it is given answers absent; absence is never an error.
//
// The symbolic operations (display, simplify, diff_fwd, diff_rev) of the built-in primitives
// read the arguments their rule uses without testing the length of the list: every caller
// passes at least the minimum of the name's arity range (known_function_arity). The numeric
// operations test the count themselves.
//
// Derivative rules build expressions only through add, mul and interned Pow, Func, Integer,
// Rational and Symbol nodes, and simplify nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

class Primitive {
 public:
  virtual ~Primitive() = default;

  // The registry key, a static text.
  virtual std::string_view name() const noexcept = 0;
  // The text of the application to `args`.
  virtual std::string display(std::span<const ExprId> args, const ExprPool& pool) const = 0;
  // A value the application simplifies to.
  virtual std::optional<ExprId> simplify(std::span<const ExprId> args, const ExprPool& pool) const;
  // The derivative of the application with respect to the symbol `var`, chain rule included.
  virtual std::optional<ExprId> diff_fwd(std::span<const ExprId> args, ExprId var, const ExprPool& pool) const;
  // One contribution per argument: the adjoint times the partial derivative by that argument.
  virtual std::optional<std::vector<ExprId>> diff_rev(std::span<const ExprId> args, ExprId adjoint,
                                                      const ExprPool& pool) const;
  // The f64 value at a list of f64 arguments.
  virtual std::optional<double> numeric_f64(std::span<const double> args) const;
  // A ball enclosing the values at every point of a list of balls.
  virtual std::optional<Ball> numeric_ball(std::span<const Ball> args) const;
  // The Lean 4 lemma that certifies the derivative.
  virtual std::optional<std::string_view> lean_deriv_lemma() const noexcept;
};

// Capability bits, in the column order of the capability report.
using PrimitiveCaps = std::uint8_t;
inline constexpr PrimitiveCaps kCapSimplify = 0x01;
inline constexpr PrimitiveCaps kCapDiffFwd = 0x02;
inline constexpr PrimitiveCaps kCapDiffRev = 0x04;
inline constexpr PrimitiveCaps kCapNumericF64 = 0x08;
inline constexpr PrimitiveCaps kCapNumericBall = 0x10;
inline constexpr PrimitiveCaps kCapLowerLlvm = 0x20;  // defined and reported, never set
inline constexpr PrimitiveCaps kCapLean = 0x40;
inline constexpr PrimitiveCaps kCapTaylorModel = 0x80;

// A map from name to primitive and its stored capability bits. Immutable once built, so it
// may be read from any number of threads without locking.
class PrimitiveRegistry {
 public:
  struct Entry {
    std::shared_ptr<const Primitive> primitive;
    std::uint32_t caps = 0;
  };

  // The fifty built-in primitives in registration order; with `probe`, each entry's bits are
  // then set by probe_capabilities, otherwise they stay 0.
  static PrimitiveRegistry build(bool probe);
  // build(true).
  static PrimitiveRegistry make_default();

  // Inserts the primitive under its name with bits 0, replacing an entry of that name.
  void register_primitive(std::shared_ptr<const Primitive> primitive);

  const Entry* find(std::string_view name) const;
  std::size_t size() const noexcept;

  PrimitiveRegistry();
  ~PrimitiveRegistry();
  PrimitiveRegistry(PrimitiveRegistry&&) noexcept;
  PrimitiveRegistry& operator=(PrimitiveRegistry&&) noexcept;

  struct Impl;
  const Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The fifty built-in primitives in registration order (a new handle each).
std::vector<std::shared_ptr<const Primitive>> builtin_primitives();

bool registry_contains(const PrimitiveRegistry& registry, std::string_view name);
// The complete bits of a registered name (the stored bits, completed by probe_taylor_model);
// 0 for a name that is not registered.
std::uint32_t registry_capabilities(const PrimitiveRegistry& registry, std::string_view name);
// (name, complete bits) of every entry, sorted by the bytes of the name.
std::vector<std::pair<std::string, std::uint32_t>> registry_entries_sorted(const PrimitiveRegistry& registry);
// The Markdown table of a sorted entry list (no line feed after the last row).
std::string capability_report(std::span<const std::pair<std::string, std::uint32_t>> entries);

// By-name calls: absent when the name is known with another argument count, when it is not
// registered, or when the primitive has no rule. "cbrt" of one argument, the real cube root,
// is the kernel's own function: these calls (and find_primitive) answer it from a registry
// that holds no entry of that name, though it is none of the fifty.
std::optional<double> call_registered_function(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const double> args);
std::optional<ExprId> call_registered_diff_fwd(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const ExprId> args, ExprId var, const ExprPool& pool);
std::optional<Ball> call_registered_ball(const PrimitiveRegistry& registry, std::string_view name,
                                         std::span<const Ball> args);
// call_registered_ball on the shared registry: what ball evaluation of expressions calls.
std::optional<Ball> ball_eval_by_name(std::string_view name, std::span<const Ball> args);
std::optional<ExprId> call_registered_simplify(const PrimitiveRegistry& registry, std::string_view name,
                                               std::span<const ExprId> args, const ExprPool& pool);

// The bits simplify, diff_fwd, diff_rev, numeric_f64 and lean of one primitive, found by
// calling it on fixed inputs.
std::uint32_t probe_capabilities(const Primitive& primitive);
// `bits` with taylor_model and numeric_ball added where they hold (both memoised per name for
// the life of the process).
std::uint32_t probe_taylor_model(std::string_view name, std::uint32_t bits, const Primitive& primitive);

// The process-wide registries, each built once on first use and then read without locking.
// The probed one serves the f64 evaluators and find_primitive; the others are built without
// probing (only their entries are observable) and serve differentiation, the integration
// gate, ball evaluation and the simplifier's primitive rule.
const PrimitiveRegistry& shared_probed_registry();
const PrimitiveRegistry& shared_registry();

// The primitive registered under `name` in the shared probed registry; no arity test.
std::shared_ptr<const Primitive> find_primitive(std::string_view name);

// --- Hooks, registered at start-up ----------------------------------------------------------

// Installs the primitives as the function evaluator of ball evaluation (ball/eval.hpp).
void install_primitive_hooks() noexcept;

// Differentiation of an argument inside a forward rule: the derivative of `expr` with respect
// to `var`, or absent when it fails (the error is dropped). Registered by diff/.
using DiffArgumentHook = std::optional<ExprId> (*)(const ExprPool& pool, ExprId expr, ExprId var);
void set_diff_argument_hook(DiffArgumentHook hook) noexcept;
// The derivative through the registered hook; absent while none is registered.
std::optional<ExprId> diff_argument(const ExprPool& pool, ExprId expr, ExprId var);

// Whether the validated Taylor-model evaluator encloses the primitive `name` at arity k.
// Registered by the validated numerics; while none is registered, no name is supported.
using TaylorModelSupportHook = bool (*)(std::string_view name, std::size_t arity);
void set_taylor_model_support_hook(TaylorModelSupportHook hook) noexcept;

// A ball from a value and an absolute error bound at p bits. Registered by the validated
// numerics; while none is registered, fresnel_eval is absent.
using BallFromValueErrorHook = std::optional<Ball> (*)(mpfr_srcptr value, mpfr_srcptr err, std::uint32_t p);
void set_ball_from_value_error_hook(BallFromValueErrorHook hook) noexcept;
std::optional<Ball> ball_from_value_error(mpfr_srcptr value, mpfr_srcptr err, std::uint32_t p);

}  // namespace talvoro
