/*
 * Does exact arithmetic on sparse rational polynomials, renders them as display text, Lean text or
 * pool expressions, and converts expressions back into them. Sums and products go through
 * ratpoly_add_term, which merges like terms and drops those that cancel. Exponent overflow ends in
 * a null result, a refusal text or a fatal assertion, depending on the entry point. The conversion
 * walks the expression with its own stack and checks the estimated size of products and powers
 * before computing them, so a costly input ends in a refusal. Its budget errors travel through a
 * thread slot, because the returned error is only text.
 */
#include "cad/sos_ratpoly.hpp"

#include <limits>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "cad/cad_checkpoint.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/conversion_error.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace {

// Held in 64 bits so that sums of 32-bit exponents can be compared with it before they are
// narrowed.
constexpr std::uint64_t kRatPolyMaxExponent = 0xFFFFFFFFull;

// The entrywise sum, the shorter vector padded with zeros; nothing when an entry or the total
// degree passes 2^32 - 1.
std::optional<SosExponents> ratpoly_exponents_add(const SosExponents& a, const SosExponents& b) {
  const SosExponents& longer = a.size() >= b.size() ? a : b;
  const SosExponents& shorter = a.size() >= b.size() ? b : a;
  SosExponents out(longer.begin(), longer.end());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The sum is formed in 64 bits, where two 32-bit entries cannot wrap: 4294967295 + 1 gives
    // 4294967296 and is refused instead of becoming 0.
    const std::uint64_t e = std::uint64_t{out[i]} + (i < shorter.size() ? shorter[i] : 0u);
    if (e > kRatPolyMaxExponent) return std::nullopt;
    out[i] = static_cast<std::uint32_t>(e);
    total += e;
  }
  // Entries that fit singly can still have too large a total: (3000000000, 0) plus (0, 3000000000)
  // passes the loop, but its total of 6000000000 is refused.
  if (total > kRatPolyMaxExponent) return std::nullopt;
  return out;
}

std::uint64_t ratpoly_exponent_total(const SosExponents& e) {
  std::uint64_t s = 0;
  for (std::uint32_t v : e) s += v;
  return s;
}

// ratpoly_monomial and ratpoly_add_term accept exponent vectors without checking their total, so
// the degree functions check it here before narrowing.
std::uint32_t ratpoly_checked_total(const SosExponents& e) {
  const std::uint64_t s = ratpoly_exponent_total(e);
  if (s > kRatPolyMaxExponent) exponent_overflow_panic();
  return static_cast<std::uint32_t>(s);
}

void ratpoly_require_index(bool ok) { TALVORO_ASSERT(ok, "index out of range"); }

// The bits of the largest coefficient (numerator and denominator together).
std::uint64_t ratpoly_coefficient_bits(const RatPoly& p) {
  std::uint64_t best = 0;
  for (const auto& [e, c] : p.terms) {
    // For -3/4 this is 2 + 3 = 5 bits, as the sign does not count. The zero polynomial keeps the
    // result at 0.
    const std::uint64_t b = fmpz_bits(fmpq_numref(c.get())) + fmpz_bits(fmpq_denref(c.get()));
    best = std::max(best, b);
  }
  return best;
}

// The exact-arithmetic pre-check of a product a·b: its coefficients need at most the sum of the
// operands' coefficient sizes plus the bits of the number of term pairs.
std::expected<void, BudgetError> ratpoly_product_check(const RatPoly& a, const RatPoly& b) {
  // Like terms merge, so the number of pairs is an upper bound on the number of terms in the
  // product.
  const std::uint64_t pairs = static_cast<std::uint64_t>(a.terms.size()) * b.terms.size();
  // The 64 covers the bit length of the pair count, which is itself a 64-bit number.
  const std::uint64_t bits = ratpoly_coefficient_bits(a) + ratpoly_coefficient_bits(b) + 64;
  return check_bits_allocation(bits, pairs);
}

// Only the memory estimate is reported as an error; exponent overflow is still fatal here. Callers
// must therefore bound the degree first, as RatPolyConverter::power does.
std::expected<RatPoly, BudgetError> ratpoly_checked_mul(const RatPoly& a, const RatPoly& b) {
  if (auto ok = ratpoly_product_check(a, b); !ok) return std::unexpected(ok.error());
  return ratpoly_mul_or_die(a, b);
}

// p^k by squaring, with the memory pre-check before every product.
std::expected<RatPoly, BudgetError> ratpoly_checked_pow(const RatPoly& p, std::uint32_t k) {
  // Starting from 1 makes the zeroth power 1 for every base, the zero polynomial included.
  RatPoly result = ratpoly_constant(p.n, FlintRat(1));
  if (k == 0) return result;
  RatPoly base = p;
  if (k & 1u) {
    auto r = ratpoly_checked_mul(result, base);
    if (!r) return r;
    result = std::move(*r);
  }
  // After each squaring, base is p raised to a power of two no larger than the original k, so no
  // intermediate degree exceeds that of the result. For k = 6, base becomes p^2 with k = 3 and
  // result p^2, then p^4 with k = 1 and result p^6.
  while (k > 1) {
    auto sq = ratpoly_checked_mul(base, base);
    if (!sq) return sq;
    base = std::move(*sq);
    k /= 2;
    if (k & 1u) {
      auto r = ratpoly_checked_mul(result, base);
      if (!r) return r;
      result = std::move(*r);
    }
  }
  return result;
}

bool ratpoly_has_nonzero_entry(const SosExponents& e) {
  for (std::uint32_t v : e)
    if (v != 0) return true;
  return false;
}

// piece(e, c, with_coefficient) for every term, largest exponent vector first; the coefficient is
// left out exactly when it is 1 on a non-constant monomial.
template <class Piece>
void ratpoly_descending_pieces(const RatPoly& p, Piece&& piece) {
  for (auto it = p.terms.rbegin(); it != p.terms.rend(); ++it) {
    const auto& [e, c] = *it;
    // The constant term 1 keeps its coefficient, since otherwise nothing would be written for it.
    // A coefficient of -1 is also passed on, so -x is displayed as -1*x.
    piece(e, c, !(ratpoly_has_nonzero_entry(e) && c.is_one()));
  }
}

}  // namespace

// ---------------------------------------------------------------- construction and arithmetic

RatPoly ratpoly_constant(std::size_t n, const FlintRat& c) {
  RatPoly p;
  p.n = n;
  // The key gets all n zeros, because vectors of different length are different keys even when
  // they differ only in trailing zeros.
  if (!c.is_zero()) p.terms.emplace(SosExponents(n, 0u), c);
  return p;
}

// The caller must supply n entries in e: (1) and (1, 0) would be stored as two separate terms and
// never merge.
RatPoly ratpoly_monomial(std::size_t n, SosExponents e, const FlintRat& c) {
  RatPoly p;
  p.n = n;
  if (!c.is_zero()) p.terms.emplace(std::move(e), c);
  return p;
}

RatPoly ratpoly_sum_of_variable_squares(std::size_t n) {
  RatPoly p;
  p.n = n;
  for (std::size_t i = 0; i < n; ++i) {
    SosExponents e(n, 0u);
    e[i] = 2;
    // Each i gives a different key, so plain insertion is enough and no terms need merging.
    p.terms.emplace(std::move(e), FlintRat(1));
  }
  return p;
}

void ratpoly_add_term(RatPoly& p, SosExponents e, const FlintRat& c) {
  if (c.is_zero()) return;
  auto it = p.terms.find(e);
  if (it == p.terms.end()) {
    p.terms.emplace(std::move(e), c);
    return;
  }
  it->second += c;
  // Erasing a cancelled term keeps zero coefficients out of the map. Without this, is_zero and the
  // equality comparison would give wrong answers after, say, 2*x + -2*x.
  if (it->second.is_zero()) p.terms.erase(it);
}

RatPoly ratpoly_add(const RatPoly& a, const RatPoly& b) {
  RatPoly out = a;
  for (const auto& [e, c] : b.terms) ratpoly_add_term(out, e, c);
  return out;
}

RatPoly ratpoly_sub(const RatPoly& a, const RatPoly& b) {
  RatPoly out = a;
  for (const auto& [e, c] : b.terms) ratpoly_add_term(out, e, -c);
  return out;
}

RatPoly ratpoly_scale(const RatPoly& p, const FlintRat& c) {
  RatPoly out;
  out.n = p.n;
  // Returning early matters, because the loop below would store a zero coefficient for every term.
  if (c.is_zero()) return out;
  // The keys arrive in ascending order, so the end hint spares a search per insertion. A product
  // of two nonzero rationals is nonzero, so no term has to be dropped.
  for (const auto& [e, v] : p.terms) out.terms.emplace_hint(out.terms.end(), e, v * c);
  return out;
}

std::optional<RatPoly> ratpoly_mul(const RatPoly& a, const RatPoly& b) {
  RatPoly out;
  out.n = a.n;
  if (a.is_zero() || b.is_zero()) return out;
  FlintRat prod;
  for (const auto& [e1, c1] : a.terms) {
    for (const auto& [e2, c2] : b.terms) {
      std::optional<SosExponents> e = ratpoly_exponents_add(e1, e2);
      // One overflowing pair rejects the whole product, even if its term would have cancelled
      // later.
      if (!e) return std::nullopt;
      fmpq_mul(prod.get(), c1.get(), c2.get());
      // Pairs with equal exponents meet here: in (x + y)*(x - y) the terms x*y and -x*y cancel,
      // which leaves x^2 and -y^2.
      ratpoly_add_term(out, std::move(*e), prod);
    }
  }
  return out;
}

RatPoly ratpoly_mul_or_die(const RatPoly& a, const RatPoly& b) {
  std::optional<RatPoly> r = ratpoly_mul(a, b);
  if (!r) exponent_overflow_panic();
  return std::move(*r);
}

// Follows the same steps as ratpoly_checked_pow but without memory estimates, so the caller has to
// keep the size of the result in bounds.
RatPoly ratpoly_pow(const RatPoly& p, std::uint32_t k) {
  RatPoly result = ratpoly_constant(p.n, FlintRat(1));
  if (k == 0) return result;
  RatPoly base = p;
  if (k & 1u) result = ratpoly_mul_or_die(result, base);
  while (k > 1) {
    base = ratpoly_mul_or_die(base, base);
    k /= 2;
    if (k & 1u) result = ratpoly_mul_or_die(result, base);
  }
  return result;
}

std::optional<FlintRat> ratpoly_as_constant(const RatPoly& p) {
  if (p.is_zero()) return FlintRat(0);
  if (p.terms.size() != 1) return std::nullopt;
  const auto& [e, c] = *p.terms.begin();
  // A single term is not enough: 3*x has one term too, and only an all-zero exponent vector makes
  // it a constant.
  if (ratpoly_has_nonzero_entry(e)) return std::nullopt;
  return c;
}

// The zero polynomial reports degree 0, just like a nonzero constant; callers that must tell them
// apart need is_zero.
std::uint32_t ratpoly_total_degree(const RatPoly& p) {
  std::uint32_t best = 0;
  for (const auto& [e, c] : p.terms) best = std::max(best, ratpoly_checked_total(e));
  return best;
}

std::optional<std::uint32_t> ratpoly_homogeneous_degree(const RatPoly& p) {
  if (p.is_zero()) return 0u;
  // The first term sets the degree that all others must match: x^2 + x*y gives 2, while x^2 + x
  // gives nothing. Zero counts as homogeneous of degree 0.
  const std::uint32_t d = ratpoly_checked_total(p.terms.begin()->first);
  for (const auto& [e, c] : p.terms)
    if (ratpoly_checked_total(e) != d) return std::nullopt;
  return d;
}

std::uint32_t ratpoly_degree_in(const RatPoly& p, std::size_t i) {
  std::uint32_t best = 0;
  for (const auto& [e, c] : p.terms) {
    // The index is checked against each term, so the zero polynomial returns 0 for any i.
    ratpoly_require_index(i < e.size());
    best = std::max(best, e[i]);
  }
  return best;
}

// The lookup needs the full-length key; a vector with its trailing zeros left off finds nothing
// and reads as coefficient 0.
FlintRat ratpoly_coeff(const RatPoly& p, const SosExponents& e) {
  auto it = p.terms.find(e);
  return it == p.terms.end() ? FlintRat(0) : it->second;
}

FlintRat ratpoly_eval(const RatPoly& p, std::span<const FlintRat> point) {
  FlintRat sum, term, power;
  for (const auto& [e, c] : p.terms) {
    term = c;
    for (std::size_t i = 0; i < e.size(); ++i) {
      // Variables with exponent 0 are skipped, so the point only has to reach the last variable
      // that occurs. For 2*x^2*y at (3, 1/2), term goes from 2 to 18 to 9.
      if (e[i] == 0) continue;
      ratpoly_require_index(i < point.size());
      fmpq_pow_si(power.get(), point[i].get(), static_cast<slong>(e[i]));
      term *= power;
    }
    sum += term;
  }
  return sum;
}

// ---------------------------------------------------------------- texts and expressions

std::string rational_text(const FlintRat& q) { return fmpq_to_text(q.get()); }

void append_rational_lean(std::string& out, const FlintRat& c) {
  if (c.is_integer()) {
    out += fmt::format("({} : ℝ)", fmpz_to_decimal(fmpq_numref(c.get())));
  } else {
    // Numerator and denominator each carry their own type, so Lean reads a division of reals and
    // not the truncating division of naturals.
    out += fmt::format("(({} : ℝ) / ({} : ℝ))", fmpz_to_decimal(fmpq_numref(c.get())),
                       fmpz_to_decimal(fmpq_denref(c.get())));
  }
}

ExprId rational_to_expr(const ExprPool& pool, const FlintRat& q) {
  if (q.is_integer()) {
    if (fmpz_fits_si(fmpq_numref(q.get()))) return pool.intern_integer(fmpz_get_si(fmpq_numref(q.get())));
    return integer_to_expr(pool, fmpz_to_integer(fmpq_numref(q.get())));
  }
  // This calls the overload for the kernel's own rational type, not this function again.
  return rational_to_expr(pool, fmpq_to_rational(q.get()));
}

std::string ratpoly_display(const RatPoly& p, std::span<const std::string> names) {
  if (p.is_zero()) return "0";
  std::string out;
  ratpoly_descending_pieces(p, [&](const SosExponents& e, const FlintRat& c, bool with_coefficient) {
    if (!out.empty()) out += " + ";
    if (with_coefficient) {
      out += rational_text(c);
      // The star is written only when a variable follows: a constant gives 3/2, while 3/2 times
      // x^2*y gives 3/2*x^2*y.
      if (ratpoly_has_nonzero_entry(e)) out += '*';
    }
    bool first_var = true;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i] == 0) continue;
      ratpoly_require_index(i < names.size());
      if (!first_var) out += '*';
      first_var = false;
      out += names[i];
      if (e[i] > 1) out += fmt::format("^{}", e[i]);
    }
  });
  return out;
}

std::string ratpoly_to_lean(const RatPoly& p, std::span<const std::string> names) {
  if (p.is_zero()) return "(0 : ℝ)";
  std::string out = "(";
  ratpoly_descending_pieces(p, [&](const SosExponents& e, const FlintRat& c, bool with_coefficient) {
    // The opening parenthesis is already in out, so a length above 1 means that a term has been
    // written. For x^2 - 2*y the result is ((x : ℝ) ^ (2 : ℕ) + (-2 : ℝ) * (y : ℝ)).
    if (out.size() > 1) out += " + ";
    bool first_factor = true;
    if (with_coefficient) {
      append_rational_lean(out, c);
      first_factor = false;
    }
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i] == 0) continue;
      ratpoly_require_index(i < names.size());
      if (!first_factor) out += " * ";
      first_factor = false;
      out += e[i] == 1 ? fmt::format("({} : ℝ)", names[i]) : fmt::format("({} : ℝ) ^ ({} : ℕ)", names[i], e[i]);
    }
  });
  out += ')';
  return out;
}

ExprId ratpoly_to_expr(const RatPoly& p, std::span<const ExprId> vars, const ExprPool& pool) {
  if (p.is_zero()) return pool.intern_integer(std::int64_t{0});
  IdList terms;
  ratpoly_descending_pieces(p, [&](const SosExponents& e, const FlintRat& c, bool with_coefficient) {
    IdList factors;
    if (with_coefficient) factors.push_back(rational_to_expr(pool, c));
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i] == 0) continue;
      ratpoly_require_index(i < vars.size());
      factors.push_back(e[i] == 1 ? vars[i] : pow(pool, vars[i], pool.intern_integer(std::int64_t{e[i]})));
    }
    // There is always at least one factor, because a constant term keeps its coefficient. A single
    // factor is used as it is, without a product node around it.
    terms.push_back(factors.size() == 1 ? factors[0] : mul(pool, std::move(factors)));
  });
  return terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
}

// ---------------------------------------------------------------- conversion from expressions

namespace {

// "{} (E-POLY-004)" with the display of the conversion's overflow case.
std::string ratpoly_overflow_text() {
  return fmt::format("{} (E-POLY-004)", ConversionError::degree_too_large().message());
}
// Shared by both ways of stopping: a failed checkpoint in open and a refused size estimate in
// park.
constexpr std::string_view kRatPolyStopped = "stopped by the budget or by cancellation";

std::string_view ratpoly_kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Func: return "function application";
    case NodeKind::Piecewise: return "piecewise";
    case NodeKind::Predicate: return "predicate";
    case NodeKind::Forall:
    case NodeKind::Exists: return "quantifier";
    case NodeKind::BigO: return "big-O";
    case NodeKind::RootSum: return "root sum";
    default: return "unknown";
  }
}

// One node of the conversion in progress: its id, the next operand to convert, and the value
// accumulated from the operands converted so far (the sum, the product, or for a power its
// integer exponent).
struct RatPolyFrame {
  ExprId id;
  std::size_t next = 0;
  RatPoly acc;
  std::int64_t exponent = 0;
};

// Converts depth first with an explicit stack, so deeply nested input does not use up the call
// stack. The loop in run looks at the top frame: open starts a child, combine folds a finished
// child into its parent, and finish hands on a completed node.
class RatPolyConverter {
 public:
  RatPolyConverter(const ExprPool& pool, std::span<const ExprId> vars) : pool_(pool), vars_(vars) {}

  std::expected<RatPoly, std::string> run(ExprId root) {
    // A leaf as root is finished inside open with the stack empty; result_ is then already set and
    // the loop does not run.
    if (auto e = open(root); !e) return std::unexpected(std::move(e.error()));
    while (!stack_.empty()) {
      RatPolyFrame& f = stack_.back();
      const std::span<const ExprId> args = pool_.args(f.id);
      const NodeKind kind = pool_.kind(f.id);
      // A power has only its base converted, as open has already read the exponent into the frame.
      const std::size_t count = kind == NodeKind::Pow ? 1 : args.size();
      if (f.next < count) {
        const ExprId child = kind == NodeKind::Pow ? pool_.pow_base(f.id) : args[f.next];
        // A node shared by several parents is converted for the first and read from here for the
        // others. combine advances f.next, so the loop moves on to the next operand.
        if (auto it = memo_.find(child); it != memo_.end()) {
          const RatPoly value = it->second;
          if (auto e = combine(f, value); !e) return std::unexpected(std::move(e.error()));
          continue;
        }
        // open may push a frame and reallocate stack_, which leaves f dangling, so the loop starts
        // over and fetches the top frame again.
        if (auto e = open(child); !e) return std::unexpected(std::move(e.error()));
        continue;
      }
      RatPoly done = std::move(f.acc);
      const ExprId id = f.id;
      // The value and id are taken out before the pop destroys the frame, and the pop comes before
      // finish, which expects the parent on top of the stack.
      stack_.pop_back();
      if (auto e = finish(id, std::move(done)); !e) return std::unexpected(std::move(e.error()));
    }
    return std::move(result_);
  }

 private:
  // Starts a node: leaves are converted at once, inner nodes get a frame.
  std::expected<void, std::string> open(ExprId id) {
    if (!positivity_checkpoint()) return std::unexpected(std::string(kRatPolyStopped));
    const std::size_t n = vars_.size();
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: {
        for (std::size_t i = 0; i < n; ++i) {
          // The position in vars_ becomes the exponent index; if a symbol is listed twice, the
          // first position is used.
          if (vars_[i] == id) {
            SosExponents e(n, 0u);
            e[i] = 1;
            return finish(id, ratpoly_monomial(n, std::move(e), FlintRat(1)));
          }
        }
        return std::unexpected(fmt::format(
            "symbol `{}` is not among the declared variables; pass it in `vars` or eliminate it first",
            pool_.symbol_name(id)));
      }
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        FlintRat c;
        if (v.is_small()) {
          fmpq_set_si(c.get(), v.small_value(), 1);
        } else {
          // Only the numerator is written, so this relies on a fresh FlintRat having denominator
          // 1.
          fmpz_set_mpz(fmpq_numref(c.get()), v.mpz());
        }
        return finish(id, ratpoly_constant(n, c));
      }
      case NodeKind::Rational: return finish(id, ratpoly_constant(n, rational_to_fmpq(pool_.rational(id))));
      case NodeKind::Float:
        return std::unexpected(
            std::string("floating-point coefficients are not exact; rationalize them before certifying positivity"));
      // The accumulator starts as the neutral element, 0 for a sum and 1 for a product, so a node
      // without operands still gets the right value.
      case NodeKind::Add: stack_.push_back(RatPolyFrame{id, 0, RatPoly{n, {}}, 0}); return {};
      case NodeKind::Mul: stack_.push_back(RatPolyFrame{id, 0, ratpoly_constant(n, FlintRat(1)), 0}); return {};
      case NodeKind::Pow: {
        const ExprId exp = pool_.pow_exp(id);
        constexpr std::string_view kIntegerOnly = "only integer exponents are supported in positivity certificates";
        if (pool_.kind(exp) != NodeKind::Integer) return std::unexpected(std::string(kIntegerOnly));
        const IntRef v = pool_.integer(exp);
        // The 32-bit range lets power negate the exponent and multiply it by a degree in 64 bits
        // without wrapping.
        if (!v.is_small() || v.small_value() < std::numeric_limits<std::int32_t>::min() ||
            v.small_value() > std::numeric_limits<std::int32_t>::max())
          return std::unexpected(std::string(kIntegerOnly));
        stack_.push_back(RatPolyFrame{id, 0, RatPoly{n, {}}, v.small_value()});
        return {};
      }
      default:
        return std::unexpected(
            fmt::format("expression is not polynomial (node: {})", ratpoly_kind_name(pool_.kind(id))));
    }
  }

  // Folds a converted operand into its parent's frame.
  std::expected<void, std::string> combine(RatPolyFrame& f, const RatPoly& value) {
    ++f.next;
    switch (pool_.kind(f.id)) {
      case NodeKind::Add:
        for (const auto& [e, c] : value.terms) ratpoly_add_term(f.acc, e, c);
        return {};
      case NodeKind::Mul: {
        // The estimate must come before the multiplication. ratpoly_mul is used instead of
        // ratpoly_mul_or_die so that exponent overflow in the input ends as a refusal, not a fatal
        // assertion.
        if (auto ok = ratpoly_product_check(f.acc, value); !ok) return park(ok.error());
        std::optional<RatPoly> p = ratpoly_mul(f.acc, value);
        if (!p) return std::unexpected(ratpoly_overflow_text());
        f.acc = std::move(*p);
        return {};
      }
      default: {  // Pow: the base
        auto p = power(value, f.exponent);
        if (!p) return std::unexpected(std::move(p.error()));
        f.acc = std::move(*p);
        return {};
      }
    }
  }

  std::expected<RatPoly, std::string> power(const RatPoly& base, std::int64_t k) {
    const std::size_t n = vars_.size();
    if (k >= 0) {
      const std::uint64_t deg = ratpoly_total_degree(base);
      // This has to precede ratpoly_checked_pow, where overflow is fatal. With k = 2147483647,
      // degree 2 gives 4294967294 and passes, while degree 3 gives 6442450941 and is refused.
      if (deg * static_cast<std::uint64_t>(k) > kRatPolyMaxExponent) return std::unexpected(ratpoly_overflow_text());
      auto p = ratpoly_checked_pow(base, static_cast<std::uint32_t>(k));
      if (!p) return std::unexpected(park(p.error()).error());
      return std::move(*p);
    }
    std::optional<FlintRat> c = ratpoly_as_constant(base);
    if (!c)
      return std::unexpected(std::string(
          "a negative exponent is only polynomial when its base is constant; clear the denominator first (multiply "
          "through)"));
    // A negative power inverts the base, so zero must be refused before fmpq_pow_si is called.
    if (c->is_zero()) return std::unexpected(std::string("division by zero in the target polynomial"));
    const std::uint64_t mag = static_cast<std::uint64_t>(-k);
    // A power needs at most the size of its base times the exponent: for (2/3)^-5 the estimate is
    // (2 + 2)*5 + 64 = 84 bits, and the result 243/32 takes 14.
    const std::uint64_t bits = (fmpz_bits(fmpq_numref(c->get())) + fmpz_bits(fmpq_denref(c->get()))) * mag + 64;
    if (auto ok = check_bits_allocation(bits, 1); !ok) return std::unexpected(park(ok.error()).error());
    FlintRat r;
    fmpq_pow_si(r.get(), c->get(), static_cast<slong>(k));
    return ratpoly_constant(n, r);
  }

  // Always returns the refusal, so combine can pass it straight on, while power takes its error()
  // to fit another result type.
  std::expected<void, std::string> park(const BudgetError& e) {
    pending_budget_error_slot() = e;
    return std::unexpected(std::string(kRatPolyStopped));
  }

  std::expected<void, std::string> finish(ExprId id, RatPoly value) {
    // An empty stack means that id is the root, whose value goes to result_ and not into the memo.
    if (stack_.empty()) {
      result_ = std::move(value);
      return {};
    }
    auto [it, inserted] = memo_.emplace(id, std::move(value));
    (void)inserted;
    // The reference into memo_ stays valid only because combine inserts nothing there; an
    // insertion could rehash the table and move the value.
    return combine(stack_.back(), it->second);
  }

  // The pool and the variable list are borrowed and must outlive the converter.
  const ExprPool& pool_;
  std::span<const ExprId> vars_;
  // Holds the path from the root at the bottom to the node in progress at the top.
  std::vector<RatPolyFrame> stack_;
  absl::flat_hash_map<ExprId, RatPoly> memo_;
  RatPoly result_;
};

}  // namespace

std::expected<RatPoly, std::string> ratpoly_from_expr(const ExprPool& pool, ExprId id, std::span<const ExprId> vars) {
  // Each call needs a fresh converter: the stored polynomials depend on the order of vars, and run
  // moves the result out.
  RatPolyConverter conv(pool, vars);
  return conv.run(id);
}

}  // namespace talvoro
