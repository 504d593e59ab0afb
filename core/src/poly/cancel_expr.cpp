#include "poly/cancel_expr.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel.hpp"
#include "poly/node_id_set.hpp"
#include "poly/zeroth_power.hpp"

namespace talvoro {

namespace {

bool is_integer_node(const ExprPool& pool, ExprId id) { return pool.kind(id) == NodeKind::Integer; }

// Appends `id` unless present.
void add_generator(IdList& gens, absl::flat_hash_map<ExprId, std::size_t>& index, ExprId id) {
  if (index.contains(id)) return;
  index.emplace(id, gens.size());
  gens.push_back(id);
}

std::expected<RationalFunction, ConversionError> cancelled(MultiPoly n, MultiPoly d) {
  auto r = cancel_common_factor(std::move(n), std::move(d));
  if (!r) return std::unexpected(std::move(r.error()));
  return RationalFunction{std::move(r->first), std::move(r->second)};
}

MultiPoly one_over(const IdList& gens) { return MultiPoly::constant(gens, 1); }

// One operand of a sum or product: cancellation, a budget stop, or memory that the budget or the
// address space has no room for ends the conversion (DegreeTooLarge). A stop of the budget is
// parked in the thread's pending slot, a memory refusal kept in its refused-allocation slot: the
// caller reports either as the budget's error, not as a degree too large.
bool conversion_step() {
  if (!checkpoint_or_park()) return false;
  if (auto m = check_memory(); !m) {
    note_refused_allocation(m.error());
    return false;
  }
  return true;
}

// Copies below this size are left to the sampled memory checks of the conversion steps.
constexpr std::uint64_t kConversionCheckedCopy = 1u << 20;

// The bytes a copy of the polynomial's terms allocates: the term array, the exponent vectors
// too long to be kept in place, and the limbs of the coefficients that GMP holds.
std::uint64_t conversion_copy_bytes(const MultiPoly& p) {
  std::uint64_t bytes = p.terms.size() * sizeof(MultiPolyTerms::value_type) + p.vars.size() * sizeof(ExprId);
  for (const auto& [e, c] : p.terms) {
    if (e.size() > ExpVec::kInline) bytes += e.size() * sizeof(std::uint32_t);
    if (!c.is_small()) bytes += sizeof(__mpz_struct) + mpz_size(c.big_value()) * sizeof(mp_limb_t);
  }
  return bytes;
}

std::uint64_t conversion_copy_bytes(const RationalFunction& f) { return conversion_copy_bytes(f.numer) + conversion_copy_bytes(f.denom); }

// A copy of the polynomial with a checkpoint every 4 096 units (a term and a unit per eight limbs
// of its coefficient): a memo entry of (2x − 1)^24000 is 72 MB, a copy of 40 ms. Nothing when a
// stop comes first; the stop is parked for the conversion's next checkpoint.
std::optional<MultiPoly> conversion_copy_polled(const MultiPoly& p) {
  MultiPoly out{p.vars, {}};
  out.terms.reserve(p.terms.size());
  std::uint64_t units = 0;
  for (const auto& term : p.terms) {
    const Coeff& c = term.second;
    units += 1 + (c.is_small() ? 0 : mpz_size(c.big_value()) / 8);
    if (units >= 4096) {
      units = 0;
      if (!checkpoint_or_park()) return std::nullopt;
    }
    out.terms.append_sorted_copy(term);
  }
  return out;
}

// Memo entries of this many terms in all are freed by the release thread.
constexpr std::size_t kConversionReleasedMemoTerms = 4096;

// The conversion with a memo of shared sub-expressions (the result is a function of the node
// and the generator list alone).
class Converter {
 public:
  Converter(const ExprPool& pool, const IdList& gens) : pool_(pool), gens_(gens) {
    for (std::size_t j = 0; j < gens.size(); ++j) first_.try_emplace(gens[j], j);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // A memo of large intermediate results (the power (2x − 1)^24000 of a product, tens of
  // megabytes of GMP integers) would be freed on the calling thread after the conversion's last
  // checkpoint, whether it answered or stopped: the release thread frees it.
  ~Converter() {
    if (memo_terms_ >= kConversionReleasedMemoTerms) release_later(std::move(memo_), std::uint64_t{64} * memo_terms_);
  }

  std::expected<RationalFunction, ConversionError> convert(ExprId id) {
    if (auto it = memo_.find(id); it != memo_.end()) {
      // A shared sub-expression is handed out as a copy, which may be as large as the work
      // so far (a sum of 30 000 symbols stores vectors of up to 30 000 exponents per term):
      // it must fit before it is made, as every large allocation must.
      if (const std::uint64_t bytes = conversion_copy_bytes(it->second); bytes >= kConversionCheckedCopy && !allocation_fits(bytes))
        return std::unexpected(ConversionError::degree_too_large());
      return it->second;
    }
    auto r = convert_fresh(id);
    if (r && pool_.arity(id) > 0) {
      // The memo only saves work: a result without room for its copy is not kept. The copy is
      // made before the map is touched, because the map's insertion leaves a slot claimed but
      // unbuilt when the value's construction throws, and destroying the map then frees
      // garbage.
      const std::uint64_t bytes = conversion_copy_bytes(*r);
      const std::size_t terms = r->numer.terms.size() + r->denom.terms.size();
      if (bytes < kConversionCheckedCopy) {
        RationalFunction kept = *r;
        memo_.emplace(id, std::move(kept));
        memo_terms_ += terms;
      } else if (check_allocation(bytes)) {
        std::optional<MultiPoly> numer = conversion_copy_polled(r->numer);
        std::optional<MultiPoly> denom = numer ? conversion_copy_polled(r->denom) : std::nullopt;
        if (denom) {
          memo_.emplace(id, RationalFunction{std::move(*numer), std::move(*denom)});
          memo_terms_ += terms;
        }
      }
    }
    return r;
  }

 private:
  std::expected<RationalFunction, ConversionError> convert_fresh(ExprId id) {
    // One checkpoint per distinct node: a stop is parked for the caller, and the conversion
    // answers with the error of its memory refusals.
    if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
    if (auto it = first_.find(id); it != first_.end()) {
      MultiPoly n{gens_, {}};
      ExpVec e(it->second + 1, 0);
      e[it->second] = 1;
      n.terms.emplace(std::move(e), BigInt(1));
      return cancelled(std::move(n), one_over(gens_));
    }
    switch (pool_.kind(id)) {
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(id);
        return cancelled(multipoly_from_integer(q.numerator(), gens_), multipoly_from_integer(q.denominator(), gens_));
      }
      case NodeKind::Add: {
        // The polynomial summands are added all at once (one merge of their terms): adding
        // them one by one would copy the growing partial sum at every step.
        std::vector<MultiPolyTerms> polynomial;
        RationalFunction acc = rational_function_constant(0, gens_);
        for (ExprId c : pool_.args(id)) {
          if (!conversion_step()) return std::unexpected(ConversionError::degree_too_large());
          auto f = convert(c);
          if (!f) return f;
          if (f->is_polynomial()) {
            polynomial.push_back(std::move(f->numer.terms));
            continue;
          }
          auto s = RationalFunction::add(std::move(acc), std::move(*f));
          if (!s) return s;
          acc = std::move(*s);
        }
        RationalFunction sum{MultiPoly{gens_, MultiPoly::sum_terms(std::move(polynomial))}, MultiPoly::constant(gens_, 1)};
        return RationalFunction::add(std::move(sum), std::move(acc));
      }
      case NodeKind::Mul: {
        RationalFunction acc = rational_function_constant(1, gens_);
        for (ExprId c : pool_.args(id)) {
          if (!conversion_step()) return std::unexpected(ConversionError::degree_too_large());
          auto f = convert(c);
          if (!f) return f;
          auto s = RationalFunction::mul(std::move(acc), std::move(*f));
          if (!s) return s;
          acc = std::move(*s);
        }
        return acc;
      }
      case NodeKind::Pow: {
        const ExprId ex = pool_.pow_exp(id);
        if (!is_integer_node(pool_, ex)) return std::unexpected(ConversionError::non_constant_exponent());
        const IntRef v = pool_.integer(ex);
        std::int64_t n = 0;
        if (v.fits_i64())
          n = v.to_i64();
        else
          n = v.sign() < 0 ? INT64_MIN : INT64_MAX;  // the nearest bound
        // b^0 = 1 for a base with a value everywhere, which is then not converted.
        if (n == 0 && zeroth_power_is_one(pool_, pool_.pow_base(id))) return rational_function_constant(1, gens_);
        auto base = convert(pool_.pow_base(id));
        if (!base) return base;
        return rational_function_pow(std::move(*base), n, gens_);
      }
      default: {
        auto p = MultiPoly::from_expr(pool_, id, gens_);
        if (!p) return std::unexpected(std::move(p.error()));
        return cancelled(std::move(*p), one_over(gens_));
      }
    }
  }

  const ExprPool& pool_;
  const IdList& gens_;
  absl::flat_hash_map<ExprId, std::size_t> first_;
  absl::flat_hash_map<ExprId, RationalFunction> memo_;
  std::size_t memo_terms_ = 0;  // the terms of the memo's entries
};

}  // namespace

MultiPoly multipoly_from_integer(const BigInt& value, const IdList& gens) {
  MultiPoly p{gens, {}};
  if (!value.is_zero()) p.terms.emplace(ExpVec{}, value);
  return p;
}

RationalFunction rational_function_constant(std::int64_t c, const IdList& gens) {
  return RationalFunction{MultiPoly::constant(gens, c), MultiPoly::constant(gens, 1)};
}

void collect_generators(const ExprPool& pool, ExprId expr, IdList& gens) {
  absl::flat_hash_map<ExprId, std::size_t> index;
  for (std::size_t j = 0; j < gens.size(); ++j) index.try_emplace(gens[j], j);
  // A node met a second time adds nothing: its generators were appended at the first visit.
  NodeIdSet visited;
  std::vector<ExprId> stack{expr};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    const ExprId id = stack.back();
    stack.pop_back();
    switch (pool.kind(id)) {
      case NodeKind::Symbol: add_generator(gens, index, id); break;
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: break;
      case NodeKind::Add:
      case NodeKind::Mul: {
        if (!visited.insert(id)) break;
        const auto args = pool.args(id);
        for (std::size_t i = args.size(); i-- > 0;) stack.push_back(args[i]);  // children in stored order
        break;
      }
      case NodeKind::Pow:
        if (is_integer_node(pool, pool.pow_exp(id))) {
          if (visited.insert(id)) stack.push_back(pool.pow_base(id));
        } else {
          add_generator(gens, index, id);
        }
        break;
      default: add_generator(gens, index, id); break;
    }
  }
}

double expansion_size_estimate(const ExprPool& pool, ExprId expr) {
  // Per node, in the log2 domain: the number of terms and the coefficient-magnitude sum.
  struct Size {
    double log_terms = 0;
    double log_coeffs = 0;
    // A bound on the total degree in the generators of the numerator and the denominator
    // together, and whether there is a denominator (a power with a negative exponent).
    double degree = 0;
    bool fraction = false;
  };
  const auto log2_sum = [](double a, double b) {  // log2(2^a + 2^b)
    const double hi = std::max(a, b), lo = std::min(a, b);
    return hi + std::log2(1.0 + std::exp2(lo - hi));
  };
  NodeIdSet visited;
  std::vector<ExprId> order;
  std::vector<std::pair<ExprId, bool>> stack{{expr, false}};
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    auto [id, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      order.push_back(id);
      continue;
    }
    if (!visited.insert(id)) continue;
    stack.push_back({id, true});
    const NodeKind k = pool.kind(id);
    if (k == NodeKind::Add || k == NodeKind::Mul)
      for (ExprId c : pool.args(id)) stack.push_back({c, false});
    else if (k == NodeKind::Pow && is_integer_node(pool, pool.pow_exp(id)))
      stack.push_back({pool.pow_base(id), false});
  }
  // A term stores one exponent per generator: the symbols and the nodes that are no polynomial
  // operations (functions, powers with other exponents, floats...).
  double generators = 0;
  for (ExprId id : order) {
    const NodeKind k = pool.kind(id);
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Integer || k == NodeKind::Rational) continue;
    if (k == NodeKind::Pow && is_integer_node(pool, pool.pow_exp(id))) continue;
    generators += 1;
  }
  absl::flat_hash_map<ExprId, Size> size;
  double worst = 0;
  for (ExprId id : order) {
    meter.step();
    Size z;
    switch (pool.kind(id)) {
      case NodeKind::Integer: {
        const IntRef v = pool.integer(id);
        z.log_coeffs = v.is_zero() ? 0 : static_cast<double>(v.bit_length());
        break;
      }
      case NodeKind::Rational: {
        const BigRat& q = pool.rational(id);
        z.log_coeffs = static_cast<double>(q.numerator().bit_length() + q.denominator().bit_length());
        break;
      }
      case NodeKind::Add: {
        bool first = true;
        for (ExprId c : pool.args(id)) {
          const Size& s = size.at(c);
          z.log_terms = first ? s.log_terms : log2_sum(z.log_terms, s.log_terms);
          z.log_coeffs = first ? s.log_coeffs : log2_sum(z.log_coeffs, s.log_coeffs);
          // Fractions add over the product of their denominators: degrees add then.
          z.fraction = z.fraction || s.fraction;
          z.degree = z.fraction ? z.degree + s.degree : std::max(z.degree, s.degree);
          first = false;
        }
        break;
      }
      case NodeKind::Mul:
        for (ExprId c : pool.args(id)) {
          z.log_terms += size.at(c).log_terms;
          z.log_coeffs += size.at(c).log_coeffs;
          z.degree += size.at(c).degree;
          z.fraction = z.fraction || size.at(c).fraction;
        }
        break;
      case NodeKind::Pow: {
        const ExprId ex = pool.pow_exp(id);
        if (!is_integer_node(pool, ex)) break;
        const IntRef v = pool.integer(ex);
        const double n = v.fits_i64() ? std::fabs(static_cast<double>(v.to_i64())) : 1e300;
        const Size& b = size.at(pool.pow_base(id));
        // log2 C(n + T − 1, T − 1), T the terms of the base.
        const double t = std::exp2(std::min(b.log_terms, 1000.0));
        z.log_terms = b.log_terms == 0 ? 0 : (std::lgamma(n + t) - std::lgamma(n + 1) - std::lgamma(t)) / std::numbers::ln2;
        z.log_coeffs = n * b.log_coeffs;
        z.degree = n * b.degree;
        z.fraction = b.fraction || v.sign() < 0;
        break;
      }
      default: z.degree = 1; break;
    }
    // Terms that collide are collected: a polynomial of total degree D in G generators has at
    // most C(D + G, G) terms, whatever the count of products and powers says (a product of n
    // linear factors in one variable has n + 1 terms, not 2^n).
    if (z.degree < 1e300) {
      const double collected = (std::lgamma(z.degree + generators + 1) - std::lgamma(z.degree + 1) -
                                std::lgamma(generators + 1)) / std::numbers::ln2;
      z.log_terms = std::min(z.log_terms, collected);
    }
    size.emplace(id, z);
    // Each term: its exponent vector and limbs of the coefficient, about log_coeffs bits.
    const double bytes = std::exp2(std::min(z.log_terms, 1000.0)) * (z.log_coeffs / 8.0 + 24.0 + 4.0 * generators);
    worst = std::max(worst, bytes);
  }
  return worst;
}

std::expected<RationalFunction, ConversionError> rational_function_pow(RationalFunction f, std::int64_t n,
                                                                       const IdList& gens) {
  if (n == 0) return rational_function_constant(1, gens);
  const std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  if (m >= (std::uint64_t{1} << 32)) return std::unexpected(ConversionError::degree_too_large());
  if (n < 0) {
    if (f.is_zero()) return std::unexpected(ConversionError::denominator_is_zero());
    auto r = cancelled(std::move(f.denom), std::move(f.numer));
    if (!r) return r;
    f = std::move(*r);
  }
  // f is in lowest terms with its denominator's greatest term positive, and so is
  // (numer^m, denom^m): coprime polynomials have coprime powers (Z[x, ...] is a UFD), and the
  // greatest term of a power is the power of the greatest term. The powers are formed directly,
  // each after its size check (MultiPoly::pow), with no gcd on the way.
  // A stop is parked, as at the conversion's other checkpoints.
  if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
  const auto e = static_cast<std::uint32_t>(m);
  auto pn = MultiPoly::pow(f.numer.terms, e);
  if (!pn) return std::unexpected(pn.error());
  if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
  auto pd = MultiPoly::pow(f.denom.terms, e);
  if (!pd) return std::unexpected(pd.error());
  return RationalFunction{MultiPoly{f.numer.vars, std::move(*pn)}, MultiPoly{f.denom.vars, std::move(*pd)}};
}

std::expected<RationalFunction, ConversionError> expr_to_rational_function(const ExprPool& pool, ExprId expr,
                                                                           const IdList& gens) {
  Converter c(pool, gens);
  return c.convert(expr);
}

std::expected<std::pair<RationalFunction, IdList>, ConversionError> rational_function_from_expr(
    const ExprPool& pool, ExprId expr, const IdList& vars) {
  IdList gens = vars;
  collect_generators(pool, expr, gens);
  auto f = expr_to_rational_function(pool, expr, gens);
  if (!f) return std::unexpected(std::move(f.error()));
  return std::pair{std::move(*f), std::move(gens)};
}

std::expected<std::pair<ExprId, ExprId>, ConversionError> cancel_num_den(const ExprPool& pool, ExprId expr,
                                                                         const IdList& vars) {
  auto r = rational_function_from_expr(pool, expr, vars);
  if (!r) return std::unexpected(std::move(r.error()));
  // A quotient in lowest terms can have millions of terms ((x^(2^26) − 1)/(x^32 − 1)): its
  // expression is built with checkpoints, and a stop is parked and reported as the budget's.
  const std::optional<ExprId> num = MultiPoly::to_expr_polled(r->first.numer, pool);
  if (!num) return std::unexpected(ConversionError::degree_too_large());
  const std::optional<ExprId> den = MultiPoly::to_expr_polled(r->first.denom, pool);
  if (!den) return std::unexpected(ConversionError::degree_too_large());
  return std::pair{*num, *den};
}

std::expected<ExprId, ConversionError> cancel(const ExprPool& pool, ExprId expr, const IdList& vars) {
  auto nd = cancel_num_den(pool, expr, vars);
  if (!nd) return std::unexpected(std::move(nd.error()));
  const auto [num, den] = *nd;
  if (pool.kind(num) == NodeKind::Integer && pool.integer(num).is_zero()) return num;
  if (pool.kind(den) == NodeKind::Integer && pool.integer(den).is_one()) return num;
  return mul(pool, {num, pow(pool, den, expr_from_i64(pool, -1))});
}

}  // namespace talvoro
