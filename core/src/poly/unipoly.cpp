#include "poly/unipoly.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "flint/flint_poly.hpp"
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
        for (ExprId child : pool_.args(e)) {
          if (auto m = monomial(child)) {
            const auto [k, c] = *m;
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
          for (slong i = 0; i < static_cast<slong>(t->length()); ++i) fmpz_add(a + i, a + i, b + i);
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
    fmpz_poly_mul(acc.get(), acc.get(), t.get());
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

bool is_zero(const BigInt& c) { return c.is_zero(); }
bool is_zero(const BigRat& c) { return c.sign() == 0; }
void add_into(BigInt& acc, const BigInt& c) { mpz_add(acc.get(), acc.get(), c.get()); }
void add_into(BigRat& acc, const BigRat& c) { mpq_add(acc.get(), acc.get(), c.get()); }
void mul_to(BigInt& out, const BigInt& a, const BigInt& b) { mpz_mul(out.get(), a.get(), b.get()); }
void mul_to(BigRat& out, const BigRat& a, const BigRat& b) { mpq_mul(out.get(), a.get(), b.get()); }

template <class C>
using SparseMap = std::map<std::uint32_t, C>;

template <class C>
void add_entry(SparseMap<C>& acc, std::uint32_t e, const C& c) {
  auto [it, inserted] = acc.try_emplace(e, c);
  if (inserted) return;
  add_into(it->second, c);
  if (is_zero(it->second)) acc.erase(it);
}

// a·b of two integer maps whose product is dense (fewer coefficients up to its degree than a
// quarter of the term pairs): FLINT's product of the dense forms, admitted as the dense path
// admits its products, read back into a map. (x + 1)^3000 squares maps of 1 501 terms, which
// term by term are 2.25 million insertions into a tree.
std::optional<std::expected<SparseMap<BigInt>, ConversionError>> sparse_mul_dense(const SparseMap<BigInt>& a,
                                                                                  const SparseMap<BigInt>& b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const std::uint64_t degree = std::uint64_t{a.rbegin()->first} + b.rbegin()->first;
  const double pairs = static_cast<double>(a.size()) * static_cast<double>(b.size());
  if (degree > kDenseDegreeLimit || pairs < 4096.0 || pairs < 4.0 * static_cast<double>(degree + 1)) return std::nullopt;
  if (degree > kPrecheckFrom) {
    if (auto ok = precheck_poly_alloc(degree); !ok) return std::unexpected(ok.error());
  }
  const auto dense = [](const SparseMap<BigInt>& m) {
    FlintPoly f;
    for (const auto& [e, c] : m) f.set_coefficient(e, c);
    return f;
  };
  FlintPoly fa = dense(a), fb = dense(b);
  const fmpz_poly_struct *pa = fa.get(), *pb = fb.get();
  const double bits = static_cast<double>(FLINT_ABS(_fmpz_vec_max_bits(pa->coeffs, pa->length)) +
                                          FLINT_ABS(_fmpz_vec_max_bits(pb->coeffs, pb->length))) +
                      std::log2(std::min(static_cast<double>(a.size()), static_cast<double>(b.size()))) + 1.0;
  const double bytes = static_cast<double>(degree + 1) * (bits / 8.0 + 8.0);
  if (bytes >= 1048576.0 && !product_allocation_fits(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))))
    return std::unexpected(ConversionError::degree_too_large());
  FlintPoly product;
  fmpz_poly_mul(product.get(), pa, pb);
  SparseMap<BigInt> out;
  const fmpz_poly_struct* r = product.get();
  for (slong i = 0; i < r->length; ++i)
    if (!fmpz_is_zero(r->coeffs + i)) out.emplace_hint(out.end(), static_cast<std::uint32_t>(i), fmpz_to_integer(r->coeffs + i));
  return out;
}

// The bits of the largest coefficient of a map (numerator and denominator together).
std::uint64_t sparse_max_bits(const SparseMap<BigInt>& m) {
  std::uint64_t out = 0;
  for (const auto& [e, c] : m) out = std::max<std::uint64_t>(out, c.bit_length());
  return out;
}
std::uint64_t sparse_max_bits(const SparseMap<BigRat>& m) {
  std::uint64_t out = 0;
  for (const auto& [e, c] : m)
    out = std::max<std::uint64_t>(out, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return out;
}

// The term-by-term product: about 0.2 µs per pair of terms (an insertion into a tree) and, for
// coefficients of b1 and b2 bits, about b1·b2/400 ns more for their product and sum (rationals
// reduce both by gcds: 2 µs a pair at a thousand bits); admitted against the wall time left and
// polled once per row when it is long; a stop is kept in the refused-allocation slot, as the
// memory checks' refusals are, and ends the conversion.
template <class C>
std::expected<SparseMap<C>, ConversionError> sparse_mul(const SparseMap<C>& a, const SparseMap<C>& b) {
  if constexpr (std::is_same_v<C, BigInt>) {
    if (auto dense = sparse_mul_dense(a, b)) return std::move(*dense);
  }
  const double pairs = static_cast<double>(a.size()) * static_cast<double>(b.size());
  const double per_pair = 200.0 + static_cast<double>(sparse_max_bits(a)) * static_cast<double>(sparse_max_bits(b)) / 400.0;
  const bool long_product = pairs * per_pair >= 1e6;
  if (long_product) {
    const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(1e-9 * per_pair * pairs, 1e9)));
    if (auto time = check_wall_estimate(estimate); !time) {
      note_refused_allocation(BudgetError(time.error()));
      return std::unexpected(ConversionError::degree_too_large());
    }
  }
  SparseMap<C> out;
  C c;
  for (const auto& [e1, c1] : a) {
    if (long_product) {
      if (auto tick = check_wall_estimate(std::chrono::nanoseconds{0}); !tick) {
        note_refused_allocation(BudgetError(tick.error()));
        return std::unexpected(ConversionError::degree_too_large());
      }
    }
    for (const auto& [e2, c2] : b) {
      mul_to(c, c1, c2);
      if (is_zero(c)) continue;
      const std::uint64_t e = std::uint64_t{e1} + e2;
      if (e > 0xFFFFFFFFull) return std::unexpected(ConversionError::degree_too_large());
      add_entry(out, static_cast<std::uint32_t>(e), c);
    }
  }
  return out;
}

template <class C>
std::expected<SparseMap<C>, ConversionError> sparse_pow(const SparseMap<C>& b, std::uint32_t n) {
  if (n == 0) return SparseMap<C>{{0u, C(BigInt(1L))}};
  if (n == 1) return b;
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
std::expected<void, ConversionError> sparse_power_estimate(const SparseMap<BigInt>& b, std::uint32_t n) {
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
    // The peak of the multiplications, not only the result (check_product_allocation).
    if (!product_allocation_fits(saturating_u64_of(bytes))) return std::unexpected(ConversionError::degree_too_large());
  }
  return {};
}

// The same estimate before a rational sparse power: over the least common denominator L of
// its coefficients b = B/L, so b^n = B^n / L^n has the numerators of the integer power and a
// denominator of n·log2 L bits.
std::expected<void, ConversionError> sparse_power_estimate(const SparseMap<BigRat>& b, std::uint32_t n) {
  if (n < 2 || b.empty()) return {};
  BigInt l(1L);
  for (const auto& [e, c] : b) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  SparseMap<BigInt> scaled;
  for (const auto& [e, c] : b) {
    BigInt v;
    mpz_divexact(v.get(), l.get(), mpq_denref(c.get()));
    mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
    scaled.emplace(e, std::move(v));
  }
  if (auto ok = sparse_power_estimate(scaled, n); !ok) return ok;
  const double bits = static_cast<double>(n) * integer_log2(l);
  if (bits > 2147483648.0) {
    (void)bits_allocation_fits(saturating_u64_of(bits), 1);
    return std::unexpected(ConversionError::degree_too_large());
  }
  if (bits >= 8388608.0 && !product_allocation_fits(saturating_u64_of(bits / 8.0)))
    return std::unexpected(ConversionError::degree_too_large());
  return {};
}

// The sparse conversion over integer (C = BigInt) or rational (C = BigRat) coefficients; no
// memo. Rational nodes are refused on the integer path. Every power is estimated before it is
// formed.
template <class C>
class SparseConverter {
 public:
  SparseConverter(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<SparseMap<C>, ConversionError> convert(ExprId e) {
    const NodeKind kind = pool_.kind(e);
    if (auto err = shape_error(pool_, e, kind)) return std::unexpected(std::move(*err));
    switch (kind) {
      case NodeKind::Symbol:
        if (e != var_) return std::unexpected(ConversionError::unexpected_symbol(std::string(pool_.symbol_name(e))));
        return SparseMap<C>{{1u, C(BigInt(1L))}};
      case NodeKind::Integer: {
        BigInt v = pool_.integer(e).to_bigint();
        if (v.is_zero()) return SparseMap<C>{};
        return SparseMap<C>{{0u, C(v)}};
      }
      case NodeKind::Rational: {
        const BigRat& q = pool_.rational(e);
        if constexpr (std::is_same_v<C, BigInt>) {
          if (!q.is_integer()) return std::unexpected(ConversionError::non_integer_coefficient());
          return SparseMap<C>{{0u, q.numerator()}};
        } else {
          if (q.sign() == 0) return SparseMap<C>{};
          return SparseMap<C>{{0u, q}};
        }
      }
      case NodeKind::Add: {
        SparseMap<C> acc;
        for (ExprId child : pool_.args(e)) {
          auto t = convert(child);
          if (!t) return t;
          for (const auto& [x, c] : *t) add_entry(acc, x, c);
        }
        return acc;
      }
      case NodeKind::Mul: {
        SparseMap<C> acc{{0u, C(BigInt(1L))}};
        for (ExprId child : pool_.args(e)) {
          auto t = convert(child);
          if (!t) return t;
          auto p = sparse_mul(acc, *t);
          if (!p) return p;
          acc = std::move(*p);
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto n = power_exponent(pool_, e);
        if (!n) return std::unexpected(n.error());
        if (*n == 0 && zeroth_power_is_one(pool_, pool_.pow_base(e))) return SparseMap<C>{{0u, C(BigInt(1L))}};
        auto base = convert(pool_.pow_base(e));
        if (!base) return base;
        if (auto ok = sparse_power_estimate(*base, *n); !ok) return std::unexpected(ok.error());
        if constexpr (std::is_same_v<C, BigRat>) {
          // b = B/L over the lcm L of its denominators: b^n = B^n/L^n, the integer power taking
          // the dense products where they pay ((x − 1/3)^1000 is (3x − 1)^1000 over 3^1000).
          BigInt l(1L);
          for (const auto& [x, c] : *base) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
          if (mpz_cmp_ui(l.get(), 1) != 0 && *n > 1) {
            SparseMap<BigInt> scaled;
            for (const auto& [x, c] : *base) {
              BigInt v;
              mpz_divexact(v.get(), l.get(), mpq_denref(c.get()));
              mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
              scaled.emplace_hint(scaled.end(), x, std::move(v));
            }
            auto power = sparse_pow(scaled, *n);
            if (!power) return std::unexpected(power.error());
            BigInt ln;
            mpz_pow_ui(ln.get(), l.get(), *n);
            SparseMap<BigRat> out;
            for (auto& [x, c] : *power) out.emplace_hint(out.end(), x, BigRat(c, ln));
            return out;
          }
        }
        return sparse_pow(*base, *n);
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
  SparseConverter<BigInt> sparse(pool, var);
  auto m = sparse.convert(expr);
  if (!m) return std::unexpected(m.error());
  auto f = sparse_to_flint_poly_checked(*m);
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
  return ClearedUniPoly{UniPoly{std::move(*f), var}, std::move(cleared->scale)};
}

std::expected<ClearedSparsePoly, ConversionError> sparse_cleared(const ExprPool& pool, ExprId expr, ExprId var) {
  SparseConverter<BigRat> sparse(pool, var);
  auto m = sparse.convert(expr);
  if (!m) return std::unexpected(m.error());
  BigInt lcm(1L);
  for (const auto& [e, c] : *m) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
  ClearedSparsePoly out;
  const BigRat scale{lcm};
  for (const auto& [e, c] : *m) {
    const BigRat v = c * scale;
    if (v.sign() == 0) continue;
    if (!v.is_integer()) return std::unexpected(ConversionError::non_integer_coefficient());
    out.terms.emplace_hint(out.terms.end(), e, v.numerator());
  }
  out.scale = std::move(lcm);
  return out;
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
