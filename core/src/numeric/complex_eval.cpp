/*
 * Evaluates an expression to a complex double with an explicit stack, and holds the power, root,
 * arccosine and named-function formulas that the walk applies. A frame is entered once, pushes one
 * operand at a time and is resumed with that operand's value in rv_; finished nodes go to the
 * caller's memo, so a shared subexpression is computed once. Exact integer exponents go to
 * repeated squaring and others through log and polar_exp. A failure is parked in err_ and ends the
 * walk at once. Infinities and NaNs may pass between nodes; eval_complex tests the finished
 * result.
 */
#include "numeric/complex_eval.hpp"

// GCC 12 reports the variant inside an EvalError moved into std::unexpected as possibly
// uninitialised (a known false positive of its -Wmaybe-uninitialized on std::variant).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"
#include "numeric/services.hpp"

namespace talvoro {

namespace {

// Signed zeros compare equal to 0, so -0 parts count as zero; a NaN part does not.
bool is_zero(Cplx z) { return z.re == 0.0 && z.im == 0.0; }

// z^m by squaring from the lowest bit up: acc *= z at every set bit, z squared between bits.
Cplx pow_unsigned(Cplx z, std::uint64_t m) {
  Cplx acc{1.0, 0.0};
  double a = z.re;
  double b = z.im;
  for (;;) {
    // For m = 5 (binary 101) acc takes z, skips z^2 and then takes z^4. The braces build the whole
    // product from the old acc before it is overwritten.
    if ((m & 1u) != 0) acc = Cplx{a * acc.re - acc.im * b, a * acc.im + acc.re * b};
    m >>= 1;
    if (m == 0) break;
    // Both new parts must be computed from the old a and b before either is replaced.
    const double na = a * a - b * b;
    const double nb = a * b + a * b;
    a = na;
    b = nb;
  }
  return acc;
}

// exp(u) (cos v, sin v) with sin v and cos v from one sincos call.
Cplx polar_exp(double u, double v) {
  double s;
  double c;
  sincos(v, &s, &c);
  const double e = std::exp(u);
  return Cplx{c * e, e * s};
}

}  // namespace

// z^0 is 1 for every z, 0 included. A negative n takes the reciprocal of z^|n| as conj(r) / |r|^2:
// for 2^-2, r = 4, s = 16 and the result is 0.25.
std::expected<Cplx, EvalError> complex_pow_int(Cplx z, std::int64_t n) {
  if (n == 0) return Cplx{1.0, 0.0};
  if (n > 0) return pow_unsigned(z, static_cast<std::uint64_t>(n));
  if (is_zero(z)) return std::unexpected(EvalError(EvalError::ZeroToNegativePower{}));
  // Negating n itself would overflow at -2^63; n + 1 can be negated, and the missing 1 is added
  // back in unsigned arithmetic.
  const std::uint64_t m = static_cast<std::uint64_t>(-(n + 1)) + 1u;  // |n|, also for n = -2^63
  const Cplx r = pow_unsigned(z, m);
  const double s = r.im * r.im + r.re * r.re;
  // The test is on |r|^2, so r = 1e200 overflows s and gives NonFinite although r is finite.
  if (std::isfinite(s) && s > 0.0) return Cplx{r.re / s, -r.im / s};
  return std::unexpected(EvalError(EvalError::NonFinite{}));
}

std::expected<Cplx, EvalError> complex_pow_exact(Cplx z, mpz_srcptr n) {
  if (mpz_fits_slong_p(n)) return complex_pow_int(z, mpz_get_si(n));
  if (z.im != 0.0 || std::isnan(z.im)) return std::unexpected(EvalError(EvalError::Unsupported{"unrepresentable_exponent"}));
  const double p = integer_f64_nearest(n);
  double r;
  // A double this large is always an even integer, so pow alone would lose the sign of an odd
  // power. The magnitude is raised instead and the parity read from the exact n: (-1)^(2^64 + 1)
  // gives pow(1, 2^64) = 1, then -1.
  if (std::isfinite(z.re) && std::signbit(z.re)) {
    r = std::pow(-z.re, p);
    if (mpz_odd_p(n)) r = -r;
  } else {
    r = std::pow(z.re, p);
  }
  return Cplx{r, 0.0};
}

std::expected<Cplx, EvalError> complex_pow(Cplx z, Cplx w) {
  const double a = z.re, b = z.im, c = w.re, d = w.im;
  // log 0 does not exist, so a zero base is settled here: 0 for a positive real exponent, an error
  // for the rest, 0^0 and 0^i included.
  if (is_zero(z)) {
    if (d == 0.0 && c > 0.0) return Cplx{0.0, 0.0};
    return std::unexpected(EvalError(EvalError::ZeroToNegativePower{}));
  }
  const double L = std::log(std::sqrt(b * b + a * a));
  const double t = std::atan2(b, a);
  // u + iv is w times log z. For z = -1 and w = 0.5, L = 0 and t = π, so u = 0 and v = π/2, which
  // is i up to rounding.
  const double u = c * L - d * t;
  const double v = t * c + d * L;
  return polar_exp(u, v);
}

Cplx complex_sqrt(Cplx z) {
  // Without this exit L would be -infinity and L * 0.0 a NaN in v.
  if (is_zero(z)) return Cplx{0.0, 0.0};
  const double a = z.re, b = z.im;
  const double L = std::log(std::sqrt(b * b + a * a));
  const double t = std::atan2(b, a);
  // The product of 0.5 + 0i with L + ti, term by term, so that an infinite L makes v NaN.
  const double u = L * 0.5 - t * 0.0;
  const double v = t * 0.5 + L * 0.0;
  return polar_exp(u, v);
}

// q is z^2, r is 1 - z^2, s its square root and g the logarithm's argument i z + s. For z = 2, r =
// -3, s = i√3 and g = i(2 + √3), so the result is about 0 + 1.317i.
std::expected<Cplx, EvalError> complex_acos(Cplx z) {
  // π/2 + i log(i z + sqrt(1 - z^2)).
  const double a = z.re, b = z.im;
  const Cplx q{a * a - b * b, a * b + a * b};
  const Cplx r{(-q.re - q.im * 0.0) + 1.0, q.re * 0.0 - q.im};
  Cplx s{0.0, 0.0};
  if (!is_zero(r)) {
    const double ri = r.im + 0.0;  // -0 becomes +0: the cut of sqrt is approached from above
    const double L = std::log(std::sqrt(r.re * r.re + ri * ri));
    const double t = std::atan2(ri, r.re);
    const double u = L * 0.5 - t * 0.0;
    const double v = t * 0.5 + L * 0.0;
    s = polar_exp(u, v);
  }
  const Cplx g{(a * 0.0 - b) + s.re, (b * 0.0 + a) + s.im};
  // In exact arithmetic g is never 0, since that would need -z^2 = 1 - z^2; a zero here is
  // cancellation in rounding and leaves no logarithm to take.
  if (is_zero(g)) return std::unexpected(EvalError(EvalError::Unsupported{"branch_cut"}));
  const double M = std::log(std::sqrt(g.re * g.re + g.im * g.im));
  const double T = std::atan2(g.im, g.re);
  return Cplx{1.5707963267948966 + (0.0 * M - T), 0.0 + (0.0 * T + M)};
}

namespace {

std::expected<Cplx, EvalError> named_function(std::string_view name, Cplx z) {
  const double a = z.re, b = z.im;
  if (name == "re") return Cplx{a, 0.0};
  if (name == "im") return Cplx{b, 0.0};
  if (name == "conjugate") return Cplx{a, -b};
  if (name == "sin" || name == "cos") {
    double s;
    double c;
    sincos(a, &s, &c);
    if (name == "sin") return Cplx{std::cosh(b) * s, std::sinh(b) * c};
    return Cplx{std::cosh(b) * c, std::sinh(b) * (-s)};
  }
  if (name == "exp") {
    const double e = std::exp(a);
    return Cplx{std::cos(b) * e, e * std::sin(b)};
  }
  if (name == "log") {
    if (is_zero(z)) return std::unexpected(EvalError(EvalError::Unsupported{"branch_cut"}));
    return Cplx{std::log(std::sqrt(b * b + a * a)), std::atan2(b, a)};
  }
  if (name == "arg") {
    // Stricter than log above: log(-1) takes its angle from atan2, while arg(-1) and arg(0) are
    // refused.
    if (a <= 0.0 && b == 0.0) return std::unexpected(EvalError(EvalError::Unsupported{"branch_cut"}));
    return Cplx{std::atan2(b, a), 0.0};
  }
  if (name == "sqrt") return complex_sqrt(z);
  if (name == "cbrt") {
    // The real cube root on the real line (negative for a negative argument), the principal
    // cube root elsewhere.
    if (b == 0.0) return Cplx{std::cbrt(a), 0.0};
    return polar_exp(std::log(std::sqrt(a * a + b * b)) / 3.0, std::atan2(b, a) / 3.0);
  }
  if (name == "acos") return complex_acos(z);
  return std::unexpected(EvalError(EvalError::UnknownFunction{std::string(name)}));
}

// The names are literals, so the string_view kept in Unsupported never dangles. Other kinds that
// enter does not evaluate, such as Piecewise, read "unknown".
std::string_view kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Forall: return "Forall";
    case NodeKind::Exists: return "Exists";
    case NodeKind::BigO: return "BigO";
    case NodeKind::RootSum: return "RootSum";
    default: return "unknown";
  }
}

// stage counts the operands already taken by a sum or product; for a power, 0 waits for the base
// and 1 for the exponent. acc is the running sum or product, or the base. kind is a placeholder
// until enter sets it.
struct CplxFrame {
  ExprId id;
  NodeKind kind;
  std::uint32_t stage;
  Cplx acc;
};

class ComplexMachine {
 public:
  ComplexMachine(const ExprPool& pool, const ComplexBindings& bindings, ComplexMemo& memo)
      : pool_(pool), bindings_(bindings), memo_(memo) {}

  std::expected<Cplx, EvalError> run(ExprId root) {
    frames_.push_back(CplxFrame{root, NodeKind::Symbol, 0, {}});
    bool child_done = false;
    while (!frames_.empty()) {
      // Frames are addressed by index because a push may reallocate the vector.
      const std::size_t top = frames_.size() - 1;
      bool finished;
      if (!child_done) {
        if (!checkpoint_.step()) return std::unexpected(EvalError(EvalError::Stopped{checkpoint_.take_stop()}));
        finished = enter(top);
      } else {
        finished = resume(top);
      }
      // fail also returns true, so the error must be tested before the frame is popped as
      // finished.
      if (err_) return std::unexpected(std::move(*err_));
      if (finished) {
        frames_.pop_back();
        child_done = true;
      } else {
        child_done = false;
      }
    }
    return rv_;
  }

 private:
  const ExprPool& pool_;
  const ComplexBindings& bindings_;
  ComplexMemo& memo_;
  std::vector<CplxFrame> frames_;
  Cplx rv_;
  std::optional<EvalError> err_;
  detail::WalkCheckpoint checkpoint_;

  bool fail(EvalError e) {
    err_.emplace(std::move(e));
    return true;
  }
  bool done(ExprId id, Cplx v) {
    memo_[id] = v;
    rv_ = v;
    return true;
  }
  bool done(ExprId id, std::expected<Cplx, EvalError> v) {
    if (!v) return fail(std::move(v.error()));
    return done(id, *v);
  }
  void push(ExprId id) { frames_.push_back(CplxFrame{id, NodeKind::Symbol, 0, {}}); }

  bool enter(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    if (auto it = memo_.find(id); it != memo_.end()) {
      rv_ = it->second;
      return true;
    }
    const NodeKind k = pool_.kind(id);
    frames_[fi].kind = k;
    switch (k) {
      case NodeKind::Symbol:
        // Bindings come first, so a bound "pi" or "I" takes its bound value rather than the
        // constant.
        if (!bindings_.empty())
          if (auto b = bindings_.find(id); b != bindings_.end()) return done(id, b->second);
        if (is_imaginary_unit(pool_, id)) return done(id, Cplx{0.0, 1.0});
        if (pool_.symbol_name(id) == "pi") return done(id, Cplx{kPi, 0.0});
        return fail(EvalError::UnboundSymbol{id});
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        return done(id, Cplx{*literal_to_f64(pool_, id), 0.0});
      case NodeKind::Add:
      case NodeKind::Mul: {
        frames_[fi].acc = k == NodeKind::Add ? Cplx{0.0, 0.0} : Cplx{1.0, 0.0};
        const std::span<const ExprId> args = pool_.args(id);
        if (args.empty()) return done(id, frames_[fi].acc);
        push(args[0]);
        return false;
      }
      case NodeKind::Pow:
        // Only the base is pushed: resume looks at the exponent node first, so that an exact
        // integer exponent is never turned into a double.
        push(pool_.pow_base(id));
        return false;
      case NodeKind::Func: {
        const std::span<const ExprId> args = pool_.args(id);
        if (args.size() != 1) return fail(EvalError::UnknownFunction{std::string(pool_.func_name(id))});
        push(args[0]);
        return false;
      }
      default:
        return fail(EvalError::Unsupported{kind_name(k)});
    }
  }

  // The reference f dies when push reallocates, so each case updates f before it pushes and
  // returns right after.
  bool resume(std::size_t fi) {
    CplxFrame& f = frames_[fi];
    const ExprId id = f.id;
    switch (f.kind) {
      case NodeKind::Add: {
        f.acc = Cplx{f.acc.re + rv_.re, f.acc.im + rv_.im};
        const std::span<const ExprId> args = pool_.args(id);
        if (++f.stage == args.size()) return done(id, f.acc);
        push(args[f.stage]);
        return false;
      }
      case NodeKind::Mul: {
        const double c = rv_.re, d = rv_.im;
        f.acc = Cplx{f.acc.re * c - f.acc.im * d, f.acc.im * c + f.acc.re * d};
        const std::span<const ExprId> args = pool_.args(id);
        if (++f.stage == args.size()) return done(id, f.acc);
        push(args[f.stage]);
        return false;
      }
      case NodeKind::Pow: {
        const ExprId exp = pool_.pow_exp(id);
        if (f.stage == 0) {
          f.acc = rv_;
          const NodeKind ek = pool_.kind(exp);
          if (ek == NodeKind::Integer) {
            const IntRef n = pool_.integer(exp);
            return done(id, complex_pow_exact(f.acc, n.mpz()));
          }
          if (ek == NodeKind::Rational && pool_.rational(exp).is_integer())
            return done(id, complex_pow_exact(f.acc, mpq_numref(pool_.rational(exp).get())));
          f.stage = 1;
          push(exp);
          return false;
        }
        const Cplx z = f.acc;
        const Cplx w = rv_;
        // A computed exponent that is integral, such as a sum giving 2.0, also uses repeated
        // squaring. The strict bound 2^63 keeps the cast in range, and a NaN fails the comparison.
        if (w.im == 0.0 && std::fabs(w.re) < 9223372036854775808.0 && std::trunc(w.re) == w.re)
          return done(id, complex_pow_int(z, static_cast<std::int64_t>(w.re)));
        return done(id, complex_pow(z, w));
      }
      case NodeKind::Func:
        return done(id, named_function(pool_.func_name(id), rv_));
      default:
        return fail(EvalError::Unsupported{"unknown"});
    }
  }
};

}  // namespace

// The memo must come from the same pool and bindings; nodes finished before a failure stay in it.
std::expected<Cplx, EvalError> eval_complex_rec(ExprId id, const ExprPool& pool, const ComplexBindings& bindings,
                                                ComplexMemo& memo) {
  return ComplexMachine(pool, bindings, memo).run(id);
}

std::expected<Cplx, EvalError> eval_complex(ExprId expr, const ExprPool& pool, const ComplexBindings& bindings) {
  ComplexMemo memo;
  auto v = eval_complex_rec(expr, pool, bindings, memo);
  if (!v) return v;
  if (!std::isfinite(v->re) || !std::isfinite(v->im)) return std::unexpected(EvalError(EvalError::NonFinite{}));
  return v;
}

}  // namespace talvoro
