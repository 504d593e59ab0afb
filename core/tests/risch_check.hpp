// Test support for the Risch code: evaluation of expressions at complex points in ball
// arithmetic (FLINT's acb, 256 bits), RootSum nodes included, their roots taken exactly by
// qqbar; and the check that an antiderivative differentiates back to its integrand.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmp.h>
#include <flint/acb.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/qqbar.h>

#include "diff/diff.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro::risch_test_support {

// Confirms numerically that one expression is the derivative of another. The mismatch check
// differentiates the candidate, binds the variable to fixed complex points, evaluates both sides
// and compares them. The general evaluator and the RootSum evaluator call each other, the second
// adding a binding for its own variable at each root. Whatever cannot be evaluated travels up as
// nullopt and ends as a text, while an empty text means agreement.
inline constexpr slong kRischCheckPrec = 256;

// Gives FLINT's C-style acb_t value semantics, so it can live in a map or an optional. Each object
// owns one initialised acb_t and clears it once. No move operations are declared, so moving one
// makes a full copy.
class RischAcb {
 public:
  RischAcb() { acb_init(v_); }
  RischAcb(double re, double im) { acb_init(v_); acb_set_d_d(v_, re, im); }
  RischAcb(const RischAcb& o) { acb_init(v_); acb_set(v_, o.v_); }
  // The target is already initialised, so it is only overwritten; a second acb_init here would
  // leak its storage. Self-assignment is fine because acb_set allows both arguments to be the
  // same.
  RischAcb& operator=(const RischAcb& o) { acb_set(v_, o.v_); return *this; }
  ~RischAcb() { acb_clear(v_); }
  acb_ptr get() { return v_; }
  acb_srcptr get() const { return v_; }

 private:
  acb_t v_;
};

using RischBindings = std::map<ExprId, RischAcb>;

// Declared ahead because the RootSum evaluator below calls it, and it calls that evaluator in
// turn.
inline std::optional<RischAcb> risch_eval_acb(const ExprPool& pool, ExprId e, const RischBindings& b);

inline std::optional<RischAcb> risch_eval_root_sum(const ExprPool& pool, ExprId e, const RischBindings& b) {
  const ExprId var = pool.root_sum_var(e);
  std::optional<RatUniPoly> p = expr_to_qpoly(pool, pool.root_sum_poly(e), var);
  // A constant has no roots to sum over, and the zero polynomial may not be passed to the root
  // finder, so both stop here.
  if (!p || qpoly_degree(*p) < 1) return std::nullopt;
  fmpq_poly_t fp;
  fmpq_poly_init(fp);
  for (std::size_t i = 0; i < p->size(); ++i) {
    fmpq_t c;
    fmpq_init(c);
    fmpq_set_mpq(c, (*p)[i].get());
    fmpq_poly_set_coeff_fmpq(fp, static_cast<slong>(i), c);
    fmpq_clear(c);
  }
  const slong d = fmpq_poly_degree(fp);
  qqbar_ptr roots = _qqbar_vec_init(d);
  // The root finder writes as many roots as the degree, repeated ones listed with their
  // multiplicity, so the vector must have exactly d entries.
  qqbar_roots_fmpq_poly(roots, fp, 0);
  RischAcb total;
  // A failure inside the loop sets a flag instead of returning, so that the roots and the
  // polynomial are still cleared below.
  bool ok = true;
  for (slong i = 0; i < d && ok; ++i) {
    RischAcb z;
    qqbar_get_acb(z.get(), roots + i, kRischCheckPrec);
    // The copy lets the root shadow an outer binding of the same symbol inside the body only; the
    // caller's bindings stay as they are.
    RischBindings inner = b;
    inner.insert_or_assign(var, z);
    auto v = risch_eval_acb(pool, pool.root_sum_body(e), inner);
    if (!v) ok = false;
    else acb_add(total.get(), total.get(), v->get(), kRischCheckPrec);
  }
  _qqbar_vec_clear(roots, d);
  fmpq_poly_clear(fp);
  if (!ok) return std::nullopt;
  return total;
}

inline std::optional<RischAcb> risch_eval_acb(const ExprPool& pool, ExprId e, const RischBindings& b) {
  const slong prec = kRischCheckPrec;
  RischAcb out;
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      fmpz_t z;
      fmpz_init(z);
      fmpz_set_mpz(z, pool.integer(e).mpz());
      acb_set_fmpz(out.get(), z);
      fmpz_clear(z);
      return out;
    }
    case NodeKind::Rational: {
      fmpq_t q;
      fmpq_init(q);
      fmpq_set_mpq(q, pool.rational(e).get());
      acb_set_fmpq(out.get(), q, prec);
      fmpq_clear(q);
      return out;
    }
    case NodeKind::Symbol: {
      auto it = b.find(e);
      if (it == b.end()) return std::nullopt;
      return it->second;
    }
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      // Starts from the neutral element, so a node without arguments would give 0 for a sum and 1
      // for a product.
      acb_set_ui(out.get(), is_add ? 0 : 1);
      for (ExprId c : pool.args(e)) {
        auto v = risch_eval_acb(pool, c, b);
        if (!v) return std::nullopt;
        if (is_add) acb_add(out.get(), out.get(), v->get(), prec);
        else acb_mul(out.get(), out.get(), v->get(), prec);
      }
      return out;
    }
    case NodeKind::Pow: {
      auto base = risch_eval_acb(pool, pool.pow_base(e), b);
      auto ex = risch_eval_acb(pool, pool.pow_exp(e), b);
      if (!base || !ex) return std::nullopt;
      // An integer exponent that fits is applied by acb_pow_si, without going through a complex
      // logarithm. Other exponents use the principal branch of acb_pow.
      if (pool.kind(pool.pow_exp(e)) == NodeKind::Integer && pool.integer(pool.pow_exp(e)).fits_i64()) {
        const std::int64_t n = pool.integer(pool.pow_exp(e)).to_i64();
        acb_pow_si(out.get(), base->get(), n, prec);
      } else {
        acb_pow(out.get(), base->get(), ex->get(), prec);
      }
      return out;
    }
    case NodeKind::Func: {
      if (pool.arity(e) != 1) return std::nullopt;
      auto a = risch_eval_acb(pool, pool.args(e)[0], b);
      if (!a) return std::nullopt;
      const std::string name(pool.func_name(e));
      // These FLINT functions take principal branches, so both sides of a comparison are cut in
      // the same places. Any other name gives nullopt rather than a wrong value.
      if (name == "log") acb_log(out.get(), a->get(), prec);
      else if (name == "sqrt") acb_sqrt(out.get(), a->get(), prec);
      else if (name == "atan") acb_atan(out.get(), a->get(), prec);
      else if (name == "exp") acb_exp(out.get(), a->get(), prec);
      else return std::nullopt;
      return out;
    }
    case NodeKind::RootSum: return risch_eval_root_sum(pool, e, b);
    default: return std::nullopt;
  }
}

// |a − b| <= 1e-30 · (1 + |b|), on the midpoints.
inline bool risch_close(const RischAcb& a, const RischAcb& b) {
  RischAcb d;
  acb_sub(d.get(), a.get(), b.get(), kRischCheckPrec);
  // The difference is formed at 256 bits and only then rounded to double; subtracting doubles
  // would leave errors near 1e-16, far above the tolerance. The sum of the absolute parts replaces
  // the modulus, so 3 + 4i counts as 7, not 5.
  const double err = std::abs(arf_get_d(arb_midref(acb_realref(d.get())), ARF_RND_NEAR)) +
                     std::abs(arf_get_d(arb_midref(acb_imagref(d.get())), ARF_RND_NEAR));
  const double mag = std::abs(arf_get_d(arb_midref(acb_realref(b.get())), ARF_RND_NEAR)) +
                     std::abs(arf_get_d(arb_midref(acb_imagref(b.get())), ARF_RND_NEAR));
  // A NaN makes this comparison false and so counts as a mismatch.
  return err <= 1e-30 * (1.0 + mag);
}

// The derivative of F with respect to x equals f at a few complex points; the text says where
// it does not.
inline std::string risch_antiderivative_mismatch(const ExprPool& pool, ExprId big_f, ExprId f, ExprId x) {
  auto d = diff_raw(big_f, x, pool);
  if (!d) return "diff failed";
  // Every point has a nonzero imaginary part, which keeps clear of poles and branch points on the
  // real axis.
  static const std::array<std::array<double, 2>, 4> kPoints{{{0.37, 0.71}, {1.73, -0.29}, {-2.11, 0.43}, {0.05, -1.9}}};
  for (const auto& p : kPoints) {
    RischBindings bind;
    bind.insert_or_assign(x, RischAcb(p[0], p[1]));
    auto lhs = risch_eval_acb(pool, d->value, bind);
    auto rhs = risch_eval_acb(pool, f, bind);
    if (!lhs) return "derivative not evaluable";
    if (!rhs) return "integrand not evaluable";
    if (!risch_close(*lhs, *rhs)) return "mismatch at " + std::to_string(p[0]) + "+" + std::to_string(p[1]) + "i";
  }
  return "";
}

}  // namespace talvoro::risch_test_support
