// Conversion between expressions and MultiPoly, and the text forms.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/multipoly.hpp"
#include "poly/node_id_set.hpp"
#include "poly/zeroth_power.hpp"

namespace talvoro {

namespace {

// One conversion of MultiPoly::from_expr. The pool is a DAG: a sum, product or power reached
// along several paths is converted on its first two visits and copied from the memo on the
// later ones (a node met only once is never copied).
class MultiPolyConverter {
 public:
  MultiPolyConverter(const ExprPool& pool, const IdList& vars) : pool_(pool), vars_(vars) {
    if (vars.size() > 8) {
      for (std::size_t i = 0; i < vars.size(); ++i) position_.try_emplace(vars[i], i);  // first position wins
    }
  }

  std::expected<MultiPolyTerms, ConversionError> convert(ExprId expr) {
    const NodeKind kind = pool_.kind(expr);
    const bool compound = kind == NodeKind::Add || kind == NodeKind::Mul || kind == NodeKind::Pow;
    if (compound && !memo_.empty()) {
      if (auto it = memo_.find(expr); it != memo_.end()) return it->second;
    }
    std::expected<MultiPolyTerms, ConversionError> out = convert_node(expr, kind);
    if (compound && out && !seen_.insert(expr)) memo_.insert_or_assign(expr, *out);
    return out;
  }

 private:
  std::expected<MultiPolyTerms, ConversionError> convert_node(ExprId expr, NodeKind kind) {
    switch (kind) {
      case NodeKind::Symbol: {
        const auto pos = position(expr);
        if (!pos) return std::unexpected(ConversionError::unexpected_symbol(std::string(pool_.symbol_name(expr))));
        if (!count_exponents(*pos + 1)) return std::unexpected(ConversionError::degree_too_large());
        ExpVec e(*pos + 1, 0);
        e[*pos] = 1;
        MultiPolyTerms t;
        t.append_sorted(std::move(e), Coeff(1));
        return t;
      }
      case NodeKind::Integer: return constant(pool_.integer(expr).to_bigint());
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(expr);
        if (!q.is_integer()) return std::unexpected(ConversionError::non_integer_coefficient());
        return constant(q.numerator());
      }
      case NodeKind::Float: return std::unexpected(ConversionError::non_integer_coefficient());
      case NodeKind::Add: {
        // The children's terms are summed at once: adding them one by one into a growing
        // accumulator would copy it once per child.
        std::vector<MultiPolyTerms> parts;
        parts.reserve(pool_.arity(expr));
        for (ExprId child : pool_.args(expr)) {
          auto t = convert(child);
          if (!t) return t;
          parts.push_back(std::move(*t));
        }
        return MultiPoly::sum_terms(std::move(parts));
      }
      case NodeKind::Mul: {
        // The product of the children from left to right; 1·p = p, so the first child's
        // polynomial starts the accumulator. The total degree of a product is the sum of its
        // factors' (the leading forms multiply to a non-zero form), and that of a power b^n is
        // n·deg b: the children's bases are converted first and the sum of the degrees checked
        // against the exponent range before any power is expanded or product formed, so that
        // p^100·x^(2^32 − 50) is refused without expanding p^100.
        const auto children = pool_.args(expr);
        if (children.empty()) {
          MultiPolyTerms one;
          one.append_sorted(ExpVec{}, Coeff(1));
          return one;
        }
        std::vector<std::pair<MultiPolyTerms, std::uint32_t>> factors;
        factors.reserve(children.size());
        std::uint64_t degree = 0;
        for (ExprId child : children) {
          std::uint32_t n = 1;
          ExprId base = child;
          if (pool_.kind(child) == NodeKind::Pow && pool_.kind(pool_.pow_exp(child)) == NodeKind::Integer) {
            const IntRef e = pool_.integer(pool_.pow_exp(child));
            if (e.sign() >= 0 && e.is_small() && e.small_value() <= static_cast<std::int64_t>(kMaxExponent)) {
              n = static_cast<std::uint32_t>(e.small_value());
              base = pool_.pow_base(child);
            }
          }
          // b^0 is 1 for every b that has a value everywhere, 0 included (0^0 = 1, as
          // MultiPoly::pow gives): 3·y^0 with y = 0 is 3, and ((x + 1)^(10^9))^0 and sin(x)^0
          // are 1 without their bases being converted. A base undefined somewhere (1/y, log y)
          // is converted, and refused as it would be on its own.
          if (n == 0 && zeroth_power_is_one(pool_, base)) continue;
          auto t = convert(base);
          if (!t) return t;
          if (n == 0) continue;
          if (t->empty()) return MultiPolyTerms{};  // a zero factor
          std::uint64_t d = 0;
          for (const auto& [ev, c] : *t) d = std::max(d, exponent_sum(ev));
          degree += d * n;
          if (d * n > kMaxExponent || degree > kMaxExponent)
            return std::unexpected(ConversionError::exponent_too_large(std::max<std::uint64_t>(d * n, degree)));
          factors.emplace_back(std::move(*t), n);
        }
        std::optional<MultiPolyTerms> acc;
        for (auto& [t, n] : factors) {
          if (n != 1) {
            auto power = MultiPoly::pow(t, n);
            if (!power) return power;
            t = std::move(*power);
          }
          if (!acc) {
            acc = std::move(t);
            continue;
          }
          // A checkpoint per product: a product of many factors ((x − 1)(x − 2)···(x − 2000))
          // is a long sequence of products that are each too small for the size checks' time
          // estimate. A stop is parked and ends the conversion as DegreeTooLarge.
          if (!checkpoint_or_park()) return std::unexpected(ConversionError::degree_too_large());
          auto product = MultiPoly::mul_terms(*acc, t);
          if (!product) return product;
          acc = std::move(*product);
        }
        if (!acc) {
          MultiPolyTerms one;
          one.append_sorted(ExpVec{}, Coeff(1));
          return one;
        }
        return std::move(*acc);
      }
      case NodeKind::Pow: {
        // The exponent is examined before the base is converted.
        const ExprId exp = pool_.pow_exp(expr);
        if (pool_.kind(exp) != NodeKind::Integer) return std::unexpected(ConversionError::non_constant_exponent());
        const IntRef n = pool_.integer(exp);
        if (n.sign() < 0) return std::unexpected(ConversionError::negative_exponent());
        if (!n.is_small() || n.small_value() > static_cast<std::int64_t>(kMaxExponent))
          return std::unexpected(n.is_small() ? ConversionError::exponent_too_large(static_cast<std::uint64_t>(n.small_value()))
                                              : ConversionError::degree_too_large("an exponent of more than 64 bits"));
        if (n.sign() == 0 && zeroth_power_is_one(pool_, pool_.pow_base(expr))) return constant(BigInt(1L));
        auto base = convert(pool_.pow_base(expr));
        if (!base) return base;
        return MultiPoly::pow(*base, static_cast<std::uint32_t>(n.small_value()));
      }
      case NodeKind::Func:
        return std::unexpected(ConversionError::unsupported_function(std::string(pool_.func_name(expr))));
      case NodeKind::Piecewise:
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum:
        return std::unexpected(ConversionError::unsupported_function("piecewise_or_predicate"));
    }
    return std::unexpected(ConversionError::unsupported_function("piecewise_or_predicate"));
  }

  // Exponent vectors longer than the in-place ones are counted as they are made: with many
  // variables every term holds a vector as long as the position of its last variable, so a sum
  // of n distinct variables takes memory quadratic in n. Every 4 MiB of them (a few
  // milliseconds of making and zeroing them; 64 MiB took 0.1 s) the total is checked against the
  // budget's memory and the address space (a refusal is kept in the refused-allocation slot),
  // and a checkpoint is taken (a stop is parked in pending_budget_error_slot); either ends the
  // conversion as DegreeTooLarge.
  bool count_exponents(std::size_t entries) {
    if (entries <= ExpVec::kInline) return true;
    exponent_bytes_ += 4 * static_cast<std::uint64_t>(entries);
    if (exponent_bytes_ < next_check_) return true;
    next_check_ = exponent_bytes_ + kExponentCheckBytes;
    return allocation_fits(exponent_bytes_) && checkpoint_or_park();
  }

  static MultiPolyTerms constant(const BigInt& v) {
    MultiPolyTerms t;
    if (!v.is_zero()) t.append_sorted(ExpVec{}, Coeff(v));
    return t;
  }

  // The first position of the symbol in the variable list.
  std::optional<std::size_t> position(ExprId symbol) const {
    if (!position_.empty()) {
      auto it = position_.find(symbol);
      if (it == position_.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < vars_.size(); ++i)
      if (vars_[i] == symbol) return i;
    return std::nullopt;
  }

  const ExprPool& pool_;
  const IdList& vars_;
  absl::flat_hash_map<ExprId, std::size_t> position_;
  NodeIdSet seen_;
  absl::flat_hash_map<ExprId, MultiPolyTerms> memo_;
  static constexpr std::uint64_t kExponentCheckBytes = std::uint64_t{4} << 20;
  std::uint64_t exponent_bytes_ = 0;
  std::uint64_t next_check_ = kExponentCheckBytes;
};

// The name of variable i in the text forms.
std::string variable_name(const MultiPoly& p, const ExprPool* pool, std::size_t i) {
  if (pool != nullptr && i < p.vars.size() && pool->kind(p.vars[i]) == NodeKind::Symbol)
    return std::string(pool->symbol_name(p.vars[i]));
  return fmt::format("x{}", i);
}

std::string display(const MultiPoly& p, const ExprPool* pool) {
  if (p.terms.empty()) return "0";
  std::string out;
  bool first = true;
  for (const auto& [e, c] : p.terms) {
    const bool negative = c.sign() < 0;
    if (first) {
      if (negative) out += '-';
    } else {
      out += negative ? " - " : " + ";
    }
    first = false;
    if (e.empty() || !(c.is_one() || c.is_minus_one())) {
      std::string digits = c.to_decimal();
      out += negative ? digits.substr(1) : digits;
    }
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i] == 0) continue;
      out += variable_name(p, pool, i);
      if (e[i] != 1) fmt::format_to(std::back_inserter(out), "^{}", e[i]);
    }
  }
  return out;
}

}  // namespace

std::expected<MultiPoly, ConversionError> MultiPoly::from_expr(const ExprPool& pool, ExprId expr, IdList vars) {
  MultiPolyConverter conv(pool, vars);
  auto terms = conv.convert(expr);
  if (!terms) return std::unexpected(terms.error());
  return MultiPoly{std::move(vars), std::move(*terms)};
}

namespace {

// Small blocks freed one by one (the coefficients below, released as they are interned) are
// kept by the C allocator in per-size lists that its next large allocation or free merges all
// at once: after the 300 000 coefficients of (x + y + z + 1)^120 that merge is about 8 ms, and it
// fell inside the interning of the sum. A large allocation at each checkpoint of the loop merges
// the blocks freed since the last one, a few thousand at a time.
void merge_freed_small_blocks() {
  void* volatile block = std::malloc(4096);
  std::free(block);
}

// The expression of p; with `polled`, a checkpoint every 4096 terms, and none at a stop. With
// `release` (p is a MultiPoly the caller gives up) each coefficient is freed once interned, and
// the terms before the sum is formed.
template <class Poly>
std::optional<ExprId> multipoly_to_expr(Poly& p, const ExprPool& pool, bool polled, bool release) {
  if (p.terms.empty()) return expr_from_i64(pool, 0);
  IdList summands;
  summands.reserve(p.terms.size());
  IdList factors;
  // A unit of work per node interned, and per eight limbs of the coefficient, which interning
  // hashes and copies (the expansion of a power of degree 24 000 is a second of it): a term
  // c·x^i·y^j·z^k is 8 units ((x + y + z + 1)^120 interns 317 750 of them).
  WorkMeter meter;
  // At a stop, the terms not yet read (hundreds of thousands of GMP integers after a large power,
  // tens of milliseconds of frees) go to the release thread instead of the caller's unwinding.
  // A term and a coefficient of a few limbs: 64 bytes.
  const auto term_bytes = [](const MultiPolyTerms& t) { return std::uint64_t{64} * t.size(); };
  MultiPolyTerms* rest = nullptr;
  if constexpr (!std::is_const_v<Poly>)
    if (release) rest = &p.terms;
  ReleaseOnUnwind on_stop(rest, term_bytes);
  for (auto& [e, c] : p.terms) {
    if (polled && summands.size() % 4096 == 4095) {
      if (!checkpoint_or_park()) {
        if (rest != nullptr) release_later(std::move(*rest), term_bytes(*rest));
        return std::nullopt;
      }
      if (rest != nullptr) merge_freed_small_blocks();
    }
    std::uint32_t units = 2 + static_cast<std::uint32_t>(c.is_small() ? 0 : mpz_size(CoeffView(c).get()) / 8);
    for (std::size_t i = 0; i < e.size() && i < p.vars.size(); ++i) units += e[i] > 1 ? 2 : e[i];
    meter.step(units);
    factors.clear();
    if (!c.is_one()) factors.push_back(c.is_small() ? pool.intern_integer(c.small_value()) : pool.intern_integer(c.big_value()));
    if constexpr (!std::is_const_v<Poly>)
      if (release) c = Coeff();
    for (std::size_t i = 0; i < e.size() && i < p.vars.size(); ++i) {
      if (e[i] == 0) continue;
      factors.push_back(e[i] == 1 ? p.vars[i] : talvoro::pow(pool, p.vars[i], pool.intern_integer(static_cast<std::int64_t>(e[i]))));
    }
    if (factors.empty()) summands.push_back(expr_from_i64(pool, 1));
    else if (factors.size() == 1) summands.push_back(factors[0]);
    else summands.push_back(talvoro::mul(pool, factors));
  }
  if (summands.size() == 1) return summands[0];
  if (!polled) return talvoro::add(pool, std::move(summands));
  // The terms' own storage (12 MB after (x + y + z + 1)^120, whose unmapping is 4 ms) goes to the
  // release thread, and the small blocks freed since the last checkpoint are merged before the
  // next, so that the sum's construction is all that is left after it.
  if constexpr (!std::is_const_v<Poly>)
    if (release) {
      release_later(std::move(p.terms), term_bytes(p.terms));
      p.terms = MultiPolyTerms();
      merge_freed_small_blocks();
    }
  if (!checkpoint_or_park()) return std::nullopt;
  // The scan for nested sums polls too: it reads every summand's node.
  auto sum = add_checked(pool, std::move(summands));
  if (!sum) {
    pending_budget_error_slot() = BudgetError(sum.error());
    return std::nullopt;
  }
  return *sum;
}

}  // namespace

ExprId MultiPoly::to_expr(const MultiPoly& p, const ExprPool& pool) { return *multipoly_to_expr(p, pool, false, false); }

std::optional<ExprId> MultiPoly::to_expr_polled(const MultiPoly& p, const ExprPool& pool) {
  return multipoly_to_expr(p, pool, true, false);
}

std::optional<ExprId> MultiPoly::to_expr_polled(MultiPoly&& p, const ExprPool& pool) {
  return multipoly_to_expr(p, pool, true, true);
}

std::expected<ExprId, ConversionError> poly_normal(const ExprPool& pool, ExprId expr, IdList vars) {
  auto p = MultiPoly::from_expr(pool, expr, std::move(vars));
  if (!p) return std::unexpected(p.error());
  // An expansion can have hundreds of thousands of terms ((x0 + … + x5 + 1)^20 has 230 230):
  // its expression is built with checkpoints, and a stop is parked and reported as the budget's.
  const std::optional<ExprId> built = MultiPoly::to_expr_polled(std::move(*p), pool);
  if (!built) return std::unexpected(ConversionError::degree_too_large());
  return *built;
}

std::string multipoly_display(const MultiPoly& p, const ExprPool& pool) { return display(p, &pool); }

std::string multipoly_display_positional(const MultiPoly& p) { return display(p, nullptr); }

}  // namespace talvoro
