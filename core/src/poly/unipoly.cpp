#include "poly/unipoly.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_steps.hpp"
#include "flint/power_recurrence.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/node_id_set.hpp"
#include "poly/poly_alloc.hpp"
#include "poly/sparse_to_flint.hpp"
#include "poly/zeroth_power.hpp"

namespace talvoro {

namespace {

// The dense path gives up above this degree for one product or power; the sparse path then
// builds the polynomial term by term.
constexpr std::uint64_t kDenseDegreeLimit = 4'194'304;
constexpr std::uint64_t kPrecheckFrom = 65'535;

void assert_same_var(const UniPoly& a, const UniPoly& b) {
  if (a.var != b.var) fatal("UniPoly arithmetic requires both operands to share the same variable");
}

// The ConversionError of a node that can never be part of a polynomial (the variable, numbers,
// sums, products and powers aside); nothing for those.
std::optional<ConversionError> shape_error(const ExprPool& pool, ExprId e, NodeKind kind) {
  switch (kind) {
    case NodeKind::Func: return ConversionError::unsupported_function(std::string(pool.func_name(e)));
    case NodeKind::Piecewise: return ConversionError::unsupported_function("Piecewise");
    case NodeKind::Predicate: return ConversionError::unsupported_function("Predicate");
    case NodeKind::BigO: return ConversionError::unsupported_function("BigO");
    case NodeKind::RootSum: return ConversionError::unsupported_function("RootSum");
    case NodeKind::Forall:
    case NodeKind::Exists: return ConversionError::unsupported_function("quantifier");
    case NodeKind::Float: return ConversionError::non_integer_coefficient();
    default: return std::nullopt;
  }
}

// The exponent of a Pow node, checked before its base is converted.
std::expected<std::uint32_t, ConversionError> power_exponent(const ExprPool& pool, ExprId pow_node) {
  const ExprId exp = pool.pow_exp(pow_node);
  if (pool.kind(exp) != NodeKind::Integer) return std::unexpected(ConversionError::non_constant_exponent());
  const IntRef n = pool.integer(exp);
  if (n.sign() < 0) return std::unexpected(ConversionError::negative_exponent());
  if (!n.is_small() || n.small_value() > static_cast<std::int64_t>(0xFFFFFFFFll))
    return std::unexpected(ConversionError::degree_too_large(
        "the exponent " + (n.is_small() ? std::to_string(n.small_value()) : std::string("of more than 64 bits")) +
        ", above u32::MAX = 4294967295"));
  return static_cast<std::uint32_t>(n.small_value());
}

// ---------------------------------------------------------------- the dense path

// An error, or (as an empty error) the signal that the polynomial is too large for the dense
// path and the sparse path must take over.
using DenseResult = std::expected<FlintPoly, std::optional<ConversionError>>;

class DenseConverter {
 public:
  DenseConverter(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  DenseResult convert(ExprId e) {
    const NodeKind kind = pool_.kind(e);
    const bool compound = kind == NodeKind::Add || kind == NodeKind::Mul || kind == NodeKind::Pow;
    if (compound) {
      if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    }
    DenseResult out = convert_node(e, kind);
    // A node's second computation stores it: shared sub-expressions are converted at most
    // twice and copied afterwards, and an unshared expression never stores anything.
    if (compound && out && !seen_.insert(e)) memo_.insert_or_assign(e, *out);
    return out;
  }

 private:
  DenseResult convert_node(ExprId e, NodeKind kind) {
    if (auto err = shape_error(pool_, e, kind)) return std::unexpected(std::move(err));
    switch (kind) {
      case NodeKind::Symbol: {
        if (e != var_) return std::unexpected(ConversionError::unexpected_symbol(std::string(pool_.symbol_name(e))));
        FlintPoly x;
        fmpz_poly_set_coeff_si(x.get(), 1, 1);
        return x;
      }
      case NodeKind::Integer: return constant(pool_.integer(e).to_bigint());
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(e);
        if (!q.is_integer()) return std::unexpected(ConversionError::non_integer_coefficient());
        return constant(q.numerator());
      }
      case NodeKind::Add: {
        // Each term is added into the coefficients it touches: a term c·x^k goes straight into
        // coefficient k, any other one over its own length. Adding whole polynomials (or
        // building x^k for every monomial) would cost the degree per term, quadratic in the
        // length of a dense sum.
        FlintPoly acc;
        WorkMeter meter;
        for (ExprId child : pool_.args(e)) {
          meter.step();
          if (auto m = monomial(child)) {
            const auto [k, c] = *m;
            // A long coefficient is a unit per four limbs more: the 12 001 terms of 9 500 bits of
            // an expanded (x² + x + 1)^6000 were 10 to 16 ms between polls at one unit a term.
            if (!c.is_small()) meter.step(static_cast<std::uint32_t>(std::min<std::size_t>(c.bit_length() / 256, kPollUnits)));
            if (k > kDenseDegreeLimit) return std::unexpected(std::nullopt);
            if (auto ok = reach_length(acc, k + 1); !ok) return std::unexpected(ok.error());
            add_coefficient(acc, k, c);
            continue;
          }
          auto t = convert(child);
          if (!t) return t;
          if (auto ok = reach_length(acc, t->length()); !ok) return std::unexpected(ok.error());
          fmpz* a = acc.get()->coeffs;
          const fmpz* b = t->get()->coeffs;
          for (slong i = 0; i < static_cast<slong>(t->length()); ++i) {
            meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(b + i) / 4, kPollUnits)));
            fmpz_add(a + i, a + i, b + i);
          }
        }
        _fmpz_poly_normalise(acc.get());
        return acc;
      }
      case NodeKind::Mul: {
        const auto args = pool_.args(e);
        if (args.empty()) return constant(BigInt(1L));
        auto acc = convert(args[0]);
        if (!acc) return acc;
        for (std::size_t i = 1; i < args.size(); ++i) {
          auto t = convert(args[i]);
          if (!t) return t;
          if (!acc->is_zero() && !t->is_zero()) {
            const std::uint64_t s = static_cast<std::uint64_t>(acc->degree()) + static_cast<std::uint64_t>(t->degree());
            if (s > kDenseDegreeLimit) return std::unexpected(std::nullopt);
            if (s > kPrecheckFrom) {
              if (auto ok = precheck_poly_alloc(s); !ok) return std::unexpected(ok.error());
            }
          }
          if (auto ok = multiply_into(*acc, *t); !ok) return std::unexpected(ok.error());
          // A long product of short factors is a checkpoint per factor.
          budget_poll();
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto n = power_exponent(pool_, e);
        if (!n) return std::unexpected(n.error());
        // b^0 = 1 for a base with a value everywhere, which is then not converted.
        if (*n == 0 && zeroth_power_is_one(pool_, pool_.pow_base(e))) return constant(BigInt(1L));
        auto base = convert(pool_.pow_base(e));
        if (!base) return base;
        if (base->degree() > 0) {
          const std::uint64_t s = static_cast<std::uint64_t>(*n) * static_cast<std::uint64_t>(base->degree());
          if (s > kDenseDegreeLimit) return std::unexpected(std::nullopt);
          if (auto ok = precheck_poly_alloc(s); !ok) return std::unexpected(ok.error());
        }
        if (*n == 1) return base;
        auto p = base->try_pow(*n);
        if (!p) return std::unexpected(ConversionError::degree_too_large());
        return std::move(*p);
      }
      default: return std::unexpected(ConversionError::unsupported_function("quantifier"));  // not reached
    }
  }

  // A term c·x^k with a small integer c, as (k, c): the variable, a power of it, or such a
  // factor times one integer.
  std::optional<std::pair<std::uint64_t, IntRef>> monomial(ExprId e) const {
    auto power = [&](ExprId f) -> std::optional<std::uint64_t> {
      if (f == var_) return 1;
      if (pool_.kind(f) != NodeKind::Pow || pool_.pow_base(f) != var_) return std::nullopt;
      auto n = power_exponent(pool_, f);
      if (!n) return std::nullopt;
      return *n;
    };
    if (auto k = power(e)) return std::pair{*k, IntRef::small(1)};
    if (pool_.kind(e) != NodeKind::Mul) return std::nullopt;
    const auto args = pool_.args(e);
    if (args.size() != 2) return std::nullopt;
    for (int i = 0; i < 2; ++i) {
      if (pool_.kind(args[i]) != NodeKind::Integer) continue;
      if (auto k = power(args[1 - i])) return std::pair{*k, pool_.integer(args[i])};
    }
    return std::nullopt;
  }

  // acc · t. A factor c·x^k (x^100003, say) shifts and scales the other, where FLINT's product
  // would pack both into integers (seconds at that length); any other product of a megabyte or
  // more is estimated first (check_product_allocation), its refusal kept in the thread's
  // refused-allocation slot.
  static std::expected<void, ConversionError> multiply_into(FlintPoly& acc, const FlintPoly& t) {
    const auto monomial_of = [](const FlintPoly& p) -> std::optional<slong> {
      const fmpz_poly_struct* q = p.get();
      if (q->length == 0) return std::nullopt;
      for (slong i = 0; i + 1 < q->length; ++i)
        if (!fmpz_is_zero(q->coeffs + i)) return std::nullopt;
      return q->length - 1;
    };
    if (std::optional<slong> k = monomial_of(t)) {
      fmpz_poly_scalar_mul_fmpz(acc.get(), acc.get(), t.get()->coeffs + *k);
      fmpz_poly_shift_left(acc.get(), acc.get(), *k);
      return {};
    }
    if (std::optional<slong> k = monomial_of(acc)) {
      FlintInt c;
      fmpz_set(c.get(), acc.get()->coeffs + *k);
      fmpz_poly_scalar_mul_fmpz(acc.get(), t.get(), c.get());
      fmpz_poly_shift_left(acc.get(), acc.get(), *k);
      return {};
    }
    if (!acc.is_zero() && !t.is_zero()) {
      const fmpz_poly_struct *a = acc.get(), *b = t.get();
      const double bits = static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(a->coeffs, a->length)) +
                                              FLINT_ABS(_fmpz_vec_max_bits(b->coeffs, b->length))) +
                          std::log2(static_cast<double>(std::min(a->length, b->length))) + 1.0;
      const double bytes = static_cast<double>(a->length + b->length - 1) * (bits / 8.0 + 8.0);
      if (bytes >= 1048576.0 && !product_allocation_fits(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))))
        return std::unexpected(ConversionError::degree_too_large());
    }
    // (x² + 4)^3000 times (x − 1)^100 is one FLINT product of 0.18 s: taken in polled pieces.
    fmpz_poly_mul_polled(acc.get(), acc.get(), t.get());
    return {};
  }

  // Grows `acc` with zero coefficients to at least `len` of them (its length is then that of the
  // allocation, normalised by the caller); a large growth is checked first.
  static std::expected<void, std::optional<ConversionError>> reach_length(FlintPoly& acc, std::uint64_t len) {
    fmpz_poly_struct* a = acc.get();
    if (static_cast<std::uint64_t>(a->length) >= len) return {};
    if (len > kPrecheckFrom) {
      if (auto ok = precheck_poly_alloc(len); !ok) return std::unexpected(ok.error());
    }
    fmpz_poly_fit_length(a, static_cast<slong>(len));
    _fmpz_poly_set_length(a, static_cast<slong>(len));
    return {};
  }

  // Coefficient k += c.
  static void add_coefficient(FlintPoly& acc, std::uint64_t k, const IntRef& c) {
    fmpz* slot = acc.get()->coeffs + k;
    if (c.is_small()) {
      const std::int64_t v = c.small_value();
      if (v >= 0) fmpz_add_ui(slot, slot, static_cast<ulong>(v));
      else fmpz_sub_ui(slot, slot, static_cast<ulong>(-(v + 1)) + 1);
    } else if (fmpz_is_zero(slot)) {
      // The usual case, a coefficient met once: one copy.
      fmpz_set_mpz(slot, c.mpz());
    } else {
      FlintInt big;
      fmpz_set_mpz(big.get(), c.mpz());
      fmpz_add(slot, slot, big.get());
    }
  }

  static FlintPoly constant(const BigInt& v) {
    FlintPoly c;
    if (v.fits_i64()) fmpz_poly_set_si(c.get(), v.to_i64());
    else c.set_coefficient(0, v);
    return c;
  }

  const ExprPool& pool_;
  ExprId var_;
  NodeIdSet seen_;
  absl::flat_hash_map<ExprId, FlintPoly> memo_;
};

// ---------------------------------------------------------------- the sparse paths

using SparseMap = std::map<std::uint32_t, BigInt>;

// The work units of a pass over a coefficient of `limbs` limbs (budget/poll.hpp): one, and one
// more per four limbs.
std::uint32_t coefficient_units(std::size_t limbs) {
  return static_cast<std::uint32_t>(1 + std::min<std::size_t>(limbs / 4, kPollUnits));
}

void add_entry(SparseMap& acc, std::uint32_t e, const BigInt& c) {
  auto [it, inserted] = acc.try_emplace(e, c);
  if (inserted) return;
  mpz_add(it->second.get(), it->second.get(), c.get());
  if (it->second.is_zero()) acc.erase(it);
}

// The dense polynomial of a map, and the map of a dense polynomial, polled per coefficient.
FlintPoly sparse_map_dense(const SparseMap& m) {
  FlintPoly f;
  if (m.empty()) return f;
  fmpz_poly_fit_length(f.get(), static_cast<slong>(m.rbegin()->first) + 1);
  WorkMeter meter;
  for (const auto& [e, c] : m) {
    meter.step(coefficient_units(mpz_size(c.get())));
    f.set_coefficient(e, c);
  }
  return f;
}

// The terms of r, at exponents shift + i·stride for its coefficient i (which must fit 32 bits).
// Each coefficient of r is freed once read, on the same meter: r is a temporary, and its
// destructor would free the 75 MB of (3x − 1)^20000 in one stretch of 15 ms.
SparseMap map_of(fmpz_poly_struct* r, std::uint64_t shift = 0, std::uint64_t stride = 1) {
  SparseMap out;
  WorkMeter meter;
  for (slong i = 0; i < r->length; ++i) {
    meter.step(coefficient_units(fmpz_size(r->coeffs + i)));
    if (!fmpz_is_zero(r->coeffs + i)) {
      out.emplace_hint(out.end(), static_cast<std::uint32_t>(shift + static_cast<std::uint64_t>(i) * stride),
                       fmpz_to_integer(r->coeffs + i));
      fmpz_zero(r->coeffs + i);
    }
  }
  _fmpz_poly_set_length(r, 0);
  return out;
}

// a·b of two integer maps whose product is dense (fewer coefficients up to its degree than a
// quarter of the term pairs): FLINT's product of the dense forms, admitted as the dense path
// admits its products, read back into a map. (x + 1)^3000 squares maps of 1 501 terms, which
// term by term are 2.25 million insertions into a tree.
std::optional<std::expected<SparseMap, ConversionError>> sparse_mul_dense(const SparseMap& a, const SparseMap& b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const std::uint64_t degree = std::uint64_t{a.rbegin()->first} + b.rbegin()->first;
  const double pairs = static_cast<double>(a.size()) * static_cast<double>(b.size());
  if (degree > kDenseDegreeLimit || pairs < 4096.0 || pairs < 4.0 * static_cast<double>(degree + 1)) return std::nullopt;
  if (degree > kPrecheckFrom) {
    if (auto ok = precheck_poly_alloc(degree); !ok) return std::unexpected(ok.error());
  }
  FlintPoly fa = sparse_map_dense(a), fb = sparse_map_dense(b);
  const fmpz_poly_struct *pa = fa.get(), *pb = fb.get();
  const double bits = static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(pa->coeffs, pa->length)) +
                                          FLINT_ABS(_fmpz_vec_max_bits(pb->coeffs, pb->length))) +
                      std::log2(std::min(static_cast<double>(a.size()), static_cast<double>(b.size()))) + 1.0;
  const double bytes = static_cast<double>(degree + 1) * (bits / 8.0 + 8.0);
  if (bytes >= 1048576.0 && !product_allocation_fits(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))))
    return std::unexpected(ConversionError::degree_too_large());
  FlintPoly product;
  fmpz_poly_mul_polled(product.get(), pa, pb);
  return map_of(product.get());
}

// The bits of the largest coefficient of a map.
std::uint64_t sparse_max_bits(const SparseMap& m) {
  std::uint64_t out = 0;
  for (const auto& [e, c] : m) out = std::max<std::uint64_t>(out, c.bit_length());
  return out;
}

// The term-by-term product: about 0.2 µs per pair of terms (an insertion into a tree) and, for
// coefficients of b1 and b2 bits, about b1·b2/400 ns more for their product and sum; polled once
// per row when it is long, and refused at once only where that estimate passes four times the
// time left (check_polled_estimate); a stop is kept in the refused-allocation slot, as the memory
// checks' refusals are, and ends the conversion.
std::expected<SparseMap, ConversionError> sparse_mul(const SparseMap& a, const SparseMap& b) {
  if (auto dense = sparse_mul_dense(a, b)) return std::move(*dense);
  const double pairs = static_cast<double>(a.size()) * static_cast<double>(b.size());
  const double per_pair = 200.0 + static_cast<double>(sparse_max_bits(a)) * static_cast<double>(sparse_max_bits(b)) / 400.0;
  const bool long_product = pairs * per_pair >= 1e6;
  if (long_product) {
    const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(1e-9 * per_pair * pairs, 1e9)));
    if (auto time = check_polled_estimate(estimate); !time) {
      note_refused_allocation(BudgetError(time.error()));
      return std::unexpected(ConversionError::degree_too_large());
    }
  }
  SparseMap out;
  BigInt c;
  for (const auto& [e1, c1] : a) {
    if (long_product) {
      if (auto tick = check_wall_estimate(std::chrono::nanoseconds{0}); !tick) {
        note_refused_allocation(BudgetError(tick.error()));
        return std::unexpected(ConversionError::degree_too_large());
      }
    }
    for (const auto& [e2, c2] : b) {
      mpz_mul(c.get(), c1.get(), c2.get());
      if (c.is_zero()) continue;
      const std::uint64_t e = std::uint64_t{e1} + e2;
      if (e > 0xFFFFFFFFull) return std::unexpected(ConversionError::degree_too_large());
      add_entry(out, static_cast<std::uint32_t>(e), c);
    }
  }
  return out;
}

// b^n by the recurrence of the coefficients of a power (flint/power_recurrence.hpp), polled as
// it goes, when b written x^v·q(x^g) has q of degree at most 128: then the power is dense in
// x^g, and FLINT's squarings of it would be single calls that no checkpoint reaches ((3x − 1)^20000
// is 1.3 s of them, the recurrence 30 ms). Nothing when the recurrence does not apply.
std::optional<std::expected<SparseMap, ConversionError>> sparse_pow_by_recurrence(const SparseMap& b, std::uint32_t n) {
  if (b.size() < 2 || n < 2) return std::nullopt;
  const std::uint64_t v = b.begin()->first, top = b.rbegin()->first;
  std::uint64_t g = 0;
  for (const auto& [e, c] : b) g = std::gcd(g, e - v);
  const std::uint64_t d = (top - v) / g;
  if (d > 128) return std::nullopt;
  if (top * n > 0xFFFFFFFFull) return std::unexpected(ConversionError::degree_too_large());
  FlintPoly q;
  fmpz_poly_fit_length(q.get(), static_cast<slong>(d) + 1);
  for (const auto& [e, c] : b) q.set_coefficient((e - v) / g, c);
  FlintPoly power;
  if (!fmpz_poly_pow_by_recurrence(power.get(), q.get(), n)) return std::nullopt;
  return map_of(power.get(), v * n, g);
}

std::expected<SparseMap, ConversionError> sparse_pow(const SparseMap& b, std::uint32_t n) {
  if (n == 0) return SparseMap{{0u, BigInt(1L)}};
  if (n == 1) return b;
  if (auto r = sparse_pow_by_recurrence(b, n)) return std::move(*r);
  auto h = sparse_pow(b, n / 2);
  if (!h) return h;
  auto sq = sparse_mul(*h, *h);
  if (!sq || n % 2 == 0) return sq;
  return sparse_mul(*sq, b);
}

std::uint64_t saturating_u64_of(double v) {
  if (!(v < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return v <= 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The size estimate before an integer sparse power: refused when a coefficient could pass 2^31
// bits, or when the estimated bytes fail the budget's allocation check.
std::expected<void, ConversionError> sparse_power_estimate(const SparseMap& b, std::uint32_t n) {
  if (n < 2 || b.empty()) return {};
  const double dense = static_cast<double>(b.rbegin()->first) * n + 1.0;
  double terms = 1.0;
  if (b.size() > 1) {
    for (std::size_t i = 1; i < b.size(); ++i) {
      terms = terms * (static_cast<double>(n) + static_cast<double>(i)) / static_cast<double>(i);
      if (terms >= dense) {
        terms = dense;
        break;
      }
    }
  }
  BigInt sum;
  for (const auto& [e, c] : b) {
    if (c.sign() >= 0) mpz_add(sum.get(), sum.get(), c.get());
    else mpz_sub(sum.get(), sum.get(), c.get());
  }
  const double bits = static_cast<double>(n) * integer_log2(sum);
  if (bits > 2147483648.0) {
    (void)bits_allocation_fits(saturating_u64_of(bits), 1);
    return std::unexpected(ConversionError::degree_too_large());
  }
  const double bytes = std::max(terms, 1.0) * (std::ceil(bits / 64.0) * 8.0 + 48.0);
  if (bytes >= 1048576.0) {
    if (bytes > 274877906944.0 && !probe_physical_memory()) return std::unexpected(ConversionError::degree_too_large());
    // The peak of the multiplications, not only the result (check_multiplication_peak), and not
    // their time: the power is formed by its recurrence or by squarings in polled pieces, and
    // its size is a bound (every coefficient as large as the largest), as a product five times
    // the time of (x − 1/3)^20000 and of its real roots.
    if (auto room = check_multiplication_peak(saturating_u64_of(bytes)); !room) {
      note_refused_allocation(room.error());
      return std::unexpected(ConversionError::degree_too_large());
    }
  }
  return {};
}

// A polynomial over Q as integer terms over one positive denominator: num / den.
struct ClearedMap {
  SparseMap num;
  BigInt den{1L};
};

// Divides num and den by the gcd of den and num's content, so that den is the least common
// denominator of the coefficients of num / den (a prime dividing it and every coefficient of num
// is divided out). The gcd falls to 1 at the first coefficient prime to den, most often the first.
void reduce_cleared(ClearedMap& m) {
  if (mpz_cmp_ui(m.den.get(), 1) == 0) return;
  BigInt g = m.den;
  WorkMeter meter;
  for (const auto& [e, c] : m.num) {
    meter.step(coefficient_units(mpz_size(c.get())));
    mpz_gcd(g.get(), g.get(), c.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) return;
  }
  if (m.num.empty()) {
    m.den = BigInt(1L);
    return;
  }
  for (auto& [e, c] : m.num) {
    meter.step(coefficient_units(mpz_size(c.get())));
    mpz_divexact(c.get(), c.get(), g.get());
  }
  mpz_divexact(m.den.get(), m.den.get(), g.get());
}

// The sparse conversion over the integers (kRational false: a rational number is refused) or
// over Q, as integer terms over a common denominator: no gcd of coefficients is taken on the
// way but the one pass of reduce_cleared per sum, product and power (the canonical rationals of
// (x − 1/3)^20000 took a gcd of 30 000-bit numbers per coefficient three times over, 24 s). No
// memo. Every power is estimated before it is formed; the passes over terms are polled.
template <bool kRational>
class SparseConverter {
 public:
  SparseConverter(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<ClearedMap, ConversionError> convert(ExprId e) {
    const NodeKind kind = pool_.kind(e);
    if (auto err = shape_error(pool_, e, kind)) return std::unexpected(std::move(*err));
    switch (kind) {
      case NodeKind::Symbol:
        if (e != var_) return std::unexpected(ConversionError::unexpected_symbol(std::string(pool_.symbol_name(e))));
        return ClearedMap{SparseMap{{1u, BigInt(1L)}}};
      case NodeKind::Integer: {
        BigInt v = pool_.integer(e).to_bigint();
        if (v.is_zero()) return ClearedMap{};
        return ClearedMap{SparseMap{{0u, std::move(v)}}};
      }
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(e);
        if (q.sign() == 0) return ClearedMap{};
        if constexpr (!kRational) {
          if (!q.is_integer()) return std::unexpected(ConversionError::non_integer_coefficient());
        }
        return ClearedMap{SparseMap{{0u, q.numerator()}}, q.denominator()};
      }
      case NodeKind::Add: {
        std::vector<ClearedMap> parts;
        BigInt l(1L);
        for (ExprId child : pool_.args(e)) {
          auto t = convert(child);
          if (!t) return t;
          mpz_lcm(l.get(), l.get(), t->den.get());
          parts.push_back(std::move(*t));
        }
        // The largest part over the common denominator is taken over whole, the others added
        // to it: copying the terms of (x − 1/3)^20000 and freeing the part after is 15 ms.
        ClearedMap acc;
        std::size_t largest = parts.size();
        for (std::size_t i = 0; i < parts.size(); ++i)
          if (mpz_cmp(parts[i].den.get(), l.get()) == 0 &&
              (largest == parts.size() || parts[i].num.size() > parts[largest].num.size()))
            largest = i;
        if (largest < parts.size()) acc.num = std::move(parts[largest].num);
        WorkMeter meter;
        BigInt scale, c;
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (i == largest) continue;
          const ClearedMap& t = parts[i];
          const bool same = mpz_cmp(t.den.get(), l.get()) == 0;
          if (!same) mpz_divexact(scale.get(), l.get(), t.den.get());
          for (const auto& [x, v] : t.num) {
            meter.step(coefficient_units(mpz_size(v.get())));
            if (same) {
              add_entry(acc.num, x, v);
            } else {
              mpz_mul(c.get(), v.get(), scale.get());
              add_entry(acc.num, x, c);
            }
          }
        }
        acc.den = std::move(l);
        reduce_cleared(acc);
        return acc;
      }
      case NodeKind::Mul: {
        ClearedMap acc{SparseMap{{0u, BigInt(1L)}}};
        for (ExprId child : pool_.args(e)) {
          auto t = convert(child);
          if (!t) return t;
          auto p = sparse_mul(acc.num, t->num);
          if (!p) return std::unexpected(p.error());
          acc.num = std::move(*p);
          mpz_mul(acc.den.get(), acc.den.get(), t->den.get());
          budget_poll();
        }
        reduce_cleared(acc);
        return acc;
      }
      case NodeKind::Pow: {
        auto n = power_exponent(pool_, e);
        if (!n) return std::unexpected(n.error());
        if (*n == 0 && zeroth_power_is_one(pool_, pool_.pow_base(e))) return ClearedMap{SparseMap{{0u, BigInt(1L)}}};
        auto base = convert(pool_.pow_base(e));
        if (!base) return base;
        if (auto ok = sparse_power_estimate(base->num, *n); !ok) return std::unexpected(ok.error());
        // b = B/L gives b^n = B^n/L^n: the denominator's size is checked as a coefficient's.
        if (*n > 1 && mpz_cmp_ui(base->den.get(), 1) != 0) {
          const double bits = static_cast<double>(*n) * integer_log2(base->den);
          if (bits > 2147483648.0) {
            (void)bits_allocation_fits(saturating_u64_of(bits), 1);
            return std::unexpected(ConversionError::degree_too_large());
          }
          if (bits >= 8388608.0 && !product_allocation_fits(saturating_u64_of(bits / 8.0)))
            return std::unexpected(ConversionError::degree_too_large());
        }
        auto power = sparse_pow(base->num, *n);
        if (!power) return std::unexpected(power.error());
        ClearedMap out{std::move(*power)};
        mpz_pow_ui(out.den.get(), base->den.get(), *n);
        return out;
      }
      default: return std::unexpected(ConversionError::unsupported_function("quantifier"));  // not reached
    }
  }

 private:
  const ExprPool& pool_;
  ExprId var_;
};

}  // namespace

namespace unipoly {

std::expected<UniPoly, ConversionError> from_symbolic(const ExprPool& pool, ExprId expr, ExprId var) {
  {
    DenseConverter dense(pool, var);
    auto p = dense.convert(expr);
    if (p) return UniPoly{std::move(*p), var};
    if (p.error()) return std::unexpected(std::move(*p.error()));
  }
  SparseConverter<false> sparse(pool, var);
  auto m = sparse.convert(expr);
  if (!m) return std::unexpected(m.error());
  auto f = sparse_to_flint_poly_checked(m->num);
  if (!f) return std::unexpected(f.error());
  return UniPoly{std::move(*f), var};
}

std::expected<UniPoly, ConversionError> from_symbolic_cleared(const ExprPool& pool, ExprId expr, ExprId var) {
  auto r = from_symbolic_cleared_scaled(pool, expr, var);
  if (!r) return std::unexpected(r.error());
  return std::move(r->poly);
}

std::expected<ClearedUniPoly, ConversionError> from_symbolic_cleared_scaled(const ExprPool& pool, ExprId expr,
                                                                            ExprId var) {
  auto direct = from_symbolic(pool, expr, var);
  if (direct) return ClearedUniPoly{std::move(*direct), BigInt(1L)};
  if (direct.error().kind() != ConversionError::Kind::NonIntegerCoefficient) return std::unexpected(direct.error());
  auto cleared = sparse_cleared(pool, expr, var);
  if (!cleared) return std::unexpected(cleared.error());
  auto f = sparse_to_flint_poly_checked(cleared->terms);
  if (!f) return std::unexpected(f.error());
  // The terms freed on the work meter: those of (x − 1/3)^20000 hold 75 MB, 12 ms to free.
  WorkMeter meter;
  for (auto it = cleared->terms.begin(); it != cleared->terms.end();) {
    meter.step(coefficient_units(mpz_size(it->second.get())));
    it = cleared->terms.erase(it);
  }
  return ClearedUniPoly{UniPoly{std::move(*f), var}, std::move(cleared->scale)};
}

std::expected<ClearedSparsePoly, ConversionError> sparse_cleared(const ExprPool& pool, ExprId expr, ExprId var) {
  SparseConverter<true> sparse(pool, var);
  auto m = sparse.convert(expr);
  if (!m) return std::unexpected(m.error());
  return ClearedSparsePoly{std::move(m->num), std::move(m->den)};
}

std::vector<BigInt> coefficients(const UniPoly& p) {
  std::vector<BigInt> out;
  const std::uint64_t n = p.poly.length();
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(p.poly.coefficient(i));
  return out;
}

ExprId to_expr(const UniPoly& p, const ExprPool& pool) {
  const std::vector<BigInt> cs = coefficients(p);
  IdList terms;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const BigInt& c = cs[i];
    if (c.is_zero()) continue;
    if (i == 0) {
      terms.push_back(integer_to_expr(pool, c));
      continue;
    }
    const ExprId power = i == 1 ? p.var : talvoro::pow(pool, p.var, pool.intern_integer(static_cast<std::int64_t>(i)));
    if (mpz_cmp_si(c.get(), 1) == 0) terms.push_back(power);
    else if (mpz_cmp_si(c.get(), -1) == 0) terms.push_back(talvoro::mul(pool, {expr_from_i64(pool, -1), power}));
    else terms.push_back(talvoro::mul(pool, {integer_to_expr(pool, c), power}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return talvoro::add(pool, std::move(terms));
}

UniPoly add(const UniPoly& a, const UniPoly& b) {
  assert_same_var(a, b);
  UniPoly out{FlintPoly(), a.var};
  fmpz_poly_add(out.poly.get(), a.poly.get(), b.poly.get());
  return out;
}

UniPoly sub(const UniPoly& a, const UniPoly& b) {
  assert_same_var(a, b);
  UniPoly out{FlintPoly(), a.var};
  fmpz_poly_sub(out.poly.get(), a.poly.get(), b.poly.get());
  return out;
}

std::expected<UniPoly, ConversionError> mul(const UniPoly& a, const UniPoly& b) {
  if (!a.is_zero() && !b.is_zero()) {
    const std::uint64_t s = static_cast<std::uint64_t>(std::max<std::int64_t>(a.degree(), 0)) +
                            static_cast<std::uint64_t>(std::max<std::int64_t>(b.degree(), 0));
    if (auto ok = precheck_poly_alloc(s); !ok) return std::unexpected(ok.error());
  }
  assert_same_var(a, b);
  UniPoly out{FlintPoly(), a.var};
  fmpz_poly_mul(out.poly.get(), a.poly.get(), b.poly.get());
  return out;
}

std::expected<UniPoly, ConversionError> pow(const UniPoly& p, std::uint32_t n) {
  const std::uint64_t d = static_cast<std::uint64_t>(std::max<std::int64_t>(p.degree(), 0));
  const unsigned __int128 s = static_cast<unsigned __int128>(d) * n;
  if (s > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(ConversionError::degree_too_large());
  if (auto ok = precheck_poly_alloc(static_cast<std::uint64_t>(s)); !ok) return std::unexpected(ok.error());
  auto r = p.poly.try_pow(n);
  if (!r) return std::unexpected(ConversionError::degree_too_large());
  return UniPoly{std::move(*r), p.var};
}

UniPoly lcm(const UniPoly& a, const UniPoly& b) {
  assert_same_var(a, b);
  FlintPoly product;
  fmpz_poly_mul(product.get(), a.poly.get(), b.poly.get());
  const FlintPoly g = FlintPoly::gcd(a.poly, b.poly);
  return UniPoly{FlintPoly::divide(product, g), a.var};
}

}  // namespace unipoly

std::expected<ExprId, ConversionError> horner_expr(const ExprPool& pool, ExprId expr, ExprId var) {
  auto p = unipoly::from_symbolic(pool, expr, var);
  if (!p) return std::unexpected(p.error());
  const std::vector<BigInt> cs = unipoly::coefficients(*p);
  if (cs.empty()) return expr_from_i64(pool, 0);
  ExprId acc = integer_to_expr(pool, cs.back());
  for (std::size_t k = cs.size() - 1; k-- > 0;)
    acc = add(pool, {integer_to_expr(pool, cs[k]), mul(pool, {var, acc})});
  return acc;
}

}  // namespace talvoro
