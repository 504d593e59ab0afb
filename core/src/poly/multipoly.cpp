// MultiPoly arithmetic: sums, products (direct or through FLINT), powers with their size
// check, total degree and partial derivatives.
#include "poly/multipoly.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <string>

#include <flint/fmpz_mpoly.h>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "kernel/fatal.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/poly_mul_steps.hpp"
#include "poly/multipoly_flint.hpp"

namespace talvoro {

namespace {

constexpr std::string_view kVarsMismatch = "MultiPoly arithmetic requires both operands to share the same variable list";

void assert_same_vars(const MultiPoly& a, const MultiPoly& b) {
  if (!MultiPoly::same_vars(a, b)) fatal(std::string(kVarsMismatch) + " (left and right lists differ)");
}

void debug_check(const MultiPoly& p) {
  TALVORO_DEBUG_ASSERT(p.is_canonical(), "MultiPoly: broken invariant (zero coefficient, trailing zero exponent, "
                                         "vector longer than the variable list, or total degree beyond 32 bits)");
  (void)p;
}

// The longest exponent vector (at least 1) and the largest exponent at each position.
struct DegreeProfile {
  std::size_t width = 1;
  std::vector<std::uint64_t> degrees;  // per position, `width` entries
  std::uint64_t total = 0;             // the largest total degree of a term
};

DegreeProfile profile(const MultiPolyTerms& t, std::size_t min_width = 1) {
  DegreeProfile d;
  d.width = min_width;
  for (const auto& [e, c] : t) d.width = std::max(d.width, e.size());
  d.degrees.assign(d.width, 0);
  for (const auto& [e, c] : t) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
      d.degrees[i] = std::max<std::uint64_t>(d.degrees[i], e[i]);
      s += e[i];
    }
    d.total = std::max(d.total, s);
  }
  return d;
}

std::uint64_t saturating_u64(double v) {
  if (!(v < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return v <= 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The size checks of products and powers: free below 1 MiB, else the peak of the
// multiplication must fit the budget and the machine (check_multiplication_peak). A refusal is
// DegreeTooLarge, the budget's reason kept in the thread's refused-allocation slot.
constexpr double kFreeProductBytes = 1048576.0;
constexpr double kMaxCoefficientBits = 2147483648.0;

std::expected<void, ConversionError> admit_coefficient_bits(double bits) {
  if (bits <= kMaxCoefficientBits) return {};
  (void)bits_allocation_fits(saturating_u64(bits), 1);
  return std::unexpected(ConversionError::degree_too_large(
      "a coefficient of about " + std::to_string(saturating_u64(bits)) + " bits, above 2^31"));
}

std::expected<void, ConversionError> admit_product_bytes(double bytes) {
  if (bytes < kFreeProductBytes) return {};
  if (bytes > 274877906944.0 && !probe_physical_memory()) {
    note_refused_allocation(BudgetError(BudgetError::ResultTooLarge{saturating_u64(bytes), 274877906944}));
    return std::unexpected(ConversionError::product_too_large(bytes));
  }
  // The memory only: the product's time is admitted by its own estimate (check_product_size),
  // which counts its term pairs; as an integer product of the bound on its size it was five
  // times the time of sparse products of sums in a dozen variables.
  if (auto room = check_multiplication_peak(saturating_u64(bytes)); !room) {
    note_refused_allocation(room.error());
    return std::unexpected(ConversionError::product_too_large(bytes));
  }
  return {};
}

// Bytes of one term of `width` exponents with a coefficient of `bits` bits.
double term_bytes(std::size_t width, double bits) {
  return 4.0 * static_cast<double>(width) + 64.0 + 8.0 * std::ceil(bits / 64.0);
}

// Bits of the largest coefficient.
double max_coeff_bits(const MultiPolyTerms& t) {
  std::size_t best = 0;
  for (const auto& [e, c] : t)
    best = std::max<std::size_t>(best, c.is_small() ? 64 : mpz_sizeinbase(CoeffView(c).get(), 2));
  return static_cast<double>(best);
}

MultiPolyTerms one_terms() {
  MultiPolyTerms t;
  t.append_sorted(ExpVec{}, Coeff(1));
  return t;
}

// With many variables the exponent vectors are long and mostly zero (a sum of n distinct
// variables holds vectors of every length up to n), and a plain comparison walks their runs of
// zeros again at every step of a sort. Compared through their non-zero entries (index, value)
// instead, two vectors are ordered at the first place where those lists differ: at different
// indices the vector whose entry comes first is the greater (the other has a 0 there, or ends
// before it), at the same index the larger value; when one list is a prefix of the other, the
// shorter list is the smaller vector, and equal lists order the vectors by length (trailing
// zeros make a proper prefix).
struct CombineSparse {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nonzero;  // all vectors, one after another
  std::vector<std::size_t> start;                                // vector i at [start[i], start[i + 1])
};

bool combine_sparse_less(const CombineSparse& sp, std::size_t i, const ExpVec& a, std::size_t j, const ExpVec& b) {
  std::size_t p = sp.start[i], q = sp.start[j];
  const std::size_t pe = sp.start[i + 1], qe = sp.start[j + 1];
  for (; p < pe && q < qe; ++p, ++q) {
    const auto [ia, va] = sp.nonzero[p];
    const auto [ib, vb] = sp.nonzero[q];
    if (ia != ib) return ia > ib;
    if (va != vb) return va < vb;
  }
  if (p < pe || q < qe) return q < qe;
  return a.size() < b.size();
}

// Sorts the entries by exponent vector and adds up equal ones, dropping zero sums.
MultiPolyTerms combine(std::vector<std::pair<ExpVec, Coeff>> entries) {
  auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (entries.size() <= 16) {
    // Insertion sort: stable, and without the buffer of the library's stable sort.
    for (std::size_t i = 1; i < entries.size(); ++i)
      for (std::size_t j = i; j > 0 && less(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
  } else {
    std::uint64_t width = 0, nonzero = 0;
    for (const auto& [e, c] : entries) {
      width = std::max<std::uint64_t>(width, e.size());
      for (std::uint32_t x : e) nonzero += x != 0;
    }
    if (width <= 16 || 4 * nonzero >= width * entries.size()) {
      std::stable_sort(entries.begin(), entries.end(), less);
    } else {
      CombineSparse sp;
      sp.nonzero.reserve(nonzero);
      sp.start.reserve(entries.size() + 1);
      for (const auto& [e, c] : entries) {
        sp.start.push_back(sp.nonzero.size());
        for (std::size_t k = 0; k < e.size(); ++k)
          if (e[k] != 0) sp.nonzero.emplace_back(static_cast<std::uint32_t>(k), e[k]);
      }
      sp.start.push_back(sp.nonzero.size());
      std::vector<std::size_t> order(entries.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return combine_sparse_less(sp, i, entries[i].first, j, entries[j].first);
      });
      std::vector<std::pair<ExpVec, Coeff>> sorted;
      sorted.reserve(entries.size());
      for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
      entries = std::move(sorted);
    }
  }
  MultiPolyTerms out;
  out.reserve(entries.size());
  // A unit per addition of two equal terms and per eight limbs of the sum: with coefficients of
  // thousands of bits these additions are most of a product's work after the pairs themselves.
  WorkMeter meter;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    Coeff sum = std::move(entries[i].second);
    while (j < entries.size() && entries[j].first == entries[i].first) {
      meter.step(static_cast<std::uint32_t>(1 + (sum.is_small() ? 0 : mpz_size(CoeffView(sum).get()) / 8)));
      sum.add(entries[j++].second);
    }
    if (!sum.is_zero()) out.append_sorted(std::move(entries[i].first), std::move(sum));
    i = j;
  }
  return out;
}

// The packed key of an exponent vector (ExpVec::packed_key4) where it has one: one comparison
// of two keys replaces the walk over the entries. Other vectors are compared entry by entry.
class MultiPolyMergeKey {
 public:
  explicit MultiPolyMergeKey(const ExpVec& e) noexcept : packed_(e.packed_key4(key_)), size_(e.size()) {}
  // The order of the vectors ea and eb whose keys are *this and o.
  std::strong_ordering compare(const MultiPolyMergeKey& o, const ExpVec& ea, const ExpVec& eb) const noexcept {
    if (!(packed_ && o.packed_)) [[unlikely]]
      return std::lexicographical_compare_three_way(ea.begin(), ea.end(), eb.begin(), eb.end());
    if (key_ != o.key_) return key_ < o.key_ ? std::strong_ordering::less : std::strong_ordering::greater;
    return size_ <=> o.size_;
  }

 private:
  unsigned __int128 key_ = 0;
  bool packed_;
  std::size_t size_;
};

}  // namespace

bool MultiPoly::is_canonical() const {
  const ExpVec* previous = nullptr;
  for (const auto& [e, c] : terms) {
    if (c.is_zero()) return false;
    if (!e.empty() && e.back() == 0) return false;
    if (e.size() > vars.size()) return false;
    if (exponent_sum(e) > kMaxExponent) return false;
    if (previous != nullptr && !(*previous < e)) return false;
    previous = &e;
  }
  return true;
}

double coeff_abs_sum_log2(const MultiPolyTerms& t) {
  BigInt sum;
  for (const auto& [e, c] : t) {
    const CoeffView v(c);
    if (c.sign() >= 0) mpz_add(sum.get(), sum.get(), v.get());
    else mpz_sub(sum.get(), sum.get(), v.get());
  }
  return integer_log2(sum);
}

// ---------------------------------------------------------------- term maps

void MultiPoly::add_term(MultiPolyTerms& acc, ExpVec e, Coeff c) {
  if (c.is_zero()) return;
  trim_exponents(e);
  auto [it, inserted] = acc.try_emplace(std::move(e));
  if (inserted) {
    it->second = std::move(c);
    return;
  }
  it->second.add(c);
  if (it->second.is_zero()) acc.erase(it);
}

MultiPolyTerms MultiPoly::add_terms(MultiPolyTerms a, MultiPolyTerms b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  // A few terms into a long map: insertions cost less than copying the whole map.
  if (a.size() < b.size()) std::swap(a, b);
  if (b.size() <= 8 && b.size() * 64 < a.size()) {
    for (auto& [e, c] : b) {
      auto [it, inserted] = a.try_emplace(e);
      if (inserted) {
        it->second = std::move(c);
        continue;
      }
      it->second.add(c);
      if (it->second.is_zero()) a.erase(it);
    }
    return a;
  }
  MultiPolyTerms out;
  out.reserve(a.size() + b.size());
  auto ia = a.begin(), ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      out.append_sorted(std::move(ia->first), std::move(ia->second));
      ++ia;
    } else if (ia == a.end() || ib->first < ia->first) {
      out.append_sorted(std::move(ib->first), std::move(ib->second));
      ++ib;
    } else {
      ia->second.add(ib->second);
      if (!ia->second.is_zero()) out.append_sorted(std::move(ia->first), std::move(ia->second));
      ++ia;
      ++ib;
    }
  }
  return out;
}

namespace {

// The packed keys of the exponent vectors of `t` in order, when every vector has one and no
// trailing zero entry (as in every MultiPoly): then the keys alone order the terms. False
// otherwise.
bool multipoly_packed_keys(const MultiPolyTerms& t, std::vector<unsigned __int128>& keys) {
  keys.resize(t.size());
  unsigned __int128* k = keys.data();
  bool ok = true;
  for (const auto& [e, c] : t) {
    ok &= e.packed_key4(*k++);
    ok &= e.empty() || e.back() != 0;
  }
  return ok;
}

// a + b, or a − b, of two term maps read in place. Each step copies the smaller leading term
// (a's on a tie) and then corrects the copy: on a tie the other coefficient is added (the
// entry dropped when the sum is 0), a term of b is negated in a difference. The choice of
// the source is a select rather than a branch, so the unpredictable comparison outcome costs
// no jump for the terms found in one operand only. With packed keys computed beforehand (one
// pass over each operand, independent steps), a step waits on one load and one comparison.
template <bool Subtract>
MultiPolyTerms multipoly_merge_impl(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  MultiPolyTerms out;
  out.reserve(a.size() + b.size());
  auto ia = a.begin(), ib = b.begin();
  const auto a_end = a.end(), b_end = b.end();
  auto take = [&](bool from_a, bool from_b) {
    MultiPolyTerms::value_type& t = out.append_sorted_copy(from_a ? *ia : *ib);
    if (from_a && from_b) {
      if constexpr (Subtract) t.second.sub(ib->second);
      else t.second.add(ib->second);
      if (t.second.is_zero()) out.pop_back();
    } else if constexpr (Subtract) {
      if (from_b) t.second.neg();
    }
    ia += from_a;
    ib += from_b;
  };
  std::vector<unsigned __int128> ka, kb;
  if (multipoly_packed_keys(a, ka) && multipoly_packed_keys(b, kb)) {
    const unsigned __int128* pa = ka.data();
    const unsigned __int128* pb = kb.data();
    while (ia != a_end && ib != b_end) {
      const unsigned __int128 x = *pa, y = *pb;
      const bool from_a = x <= y, from_b = y <= x;
      pa += from_a;
      pb += from_b;
      take(from_a, from_b);
    }
  } else {
    while (ia != a_end && ib != b_end) {
      const std::strong_ordering order =
          MultiPolyMergeKey(ia->first).compare(MultiPolyMergeKey(ib->first), ia->first, ib->first);
      take(order <= 0, order >= 0);
    }
  }
  for (; ia != a_end; ++ia) out.append_sorted_copy(*ia);
  for (; ib != b_end; ++ib) {
    MultiPolyTerms::value_type& t = out.append_sorted_copy(*ib);
    if constexpr (Subtract) t.second.neg();
  }
  return out;
}

}  // namespace

MultiPolyTerms MultiPoly::merge_terms(const MultiPolyTerms& a, const MultiPolyTerms& b, bool subtract) {
  return subtract ? multipoly_merge_impl<true>(a, b) : multipoly_merge_impl<false>(a, b);
}

MultiPolyTerms MultiPoly::sum_terms(std::vector<MultiPolyTerms> parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::move(parts[0]);
  if (parts.size() == 2) return add_terms(std::move(parts[0]), std::move(parts[1]));
  std::size_t n = 0;
  for (const MultiPolyTerms& p : parts) n += p.size();
  std::vector<std::pair<ExpVec, Coeff>> entries;
  entries.reserve(n);
  for (MultiPolyTerms& p : parts)
    for (auto& [e, c] : p) entries.emplace_back(std::move(e), std::move(c));
  return combine(std::move(entries));
}

std::expected<MultiPolyTerms, ConversionError> MultiPoly::mul_terms_direct(const MultiPolyTerms& a,
                                                                             const MultiPolyTerms& b) {
  std::vector<std::pair<ExpVec, Coeff>> entries;
  if (b.empty() || a.empty()) return MultiPolyTerms{};
  if (a.size() == 1 && b.size() == 1) {
    // Two monomials: the usual step of converting a product of factors.
    auto e = exponents_add_checked(a.begin()->first, b.begin()->first);
    if (!e) return std::unexpected(e.error());
    trim_exponents(*e);
    MultiPolyTerms out;
    Coeff c = Coeff::product(a.begin()->second, b.begin()->second);
    if (!c.is_zero()) out.append_sorted(std::move(*e), std::move(c));
    return out;
  }
  entries.reserve(a.size() * b.size());
  // One unit per pair and per eight limbs of its operands: a product of two coefficients of
  // thousands of bits is a unit of work many times over.
  WorkMeter meter;
  for (const auto& [ea, ca] : a) {
    const std::size_t la = mpz_size(CoeffView(ca).get());
    for (const auto& [eb, cb] : b) {
      meter.step(static_cast<std::uint32_t>(1 + (la + mpz_size(CoeffView(cb).get())) / 8));
      Coeff c = Coeff::product(ca, cb);
      if (c.is_zero()) continue;
      auto e = exponents_add_checked(ea, eb);
      if (!e) return std::unexpected(e.error());
      trim_exponents(*e);
      entries.emplace_back(std::move(*e), std::move(c));
    }
  }
  return combine(std::move(entries));
}

std::expected<void, ConversionError> MultiPoly::check_product_size(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  if (a.empty() || b.empty()) return {};
  // Every coefficient of a·b is a sum of at most min(|a|, |b|) products of a coefficient of a
  // and one of b, and there are at most |a|·|b| terms, never more than the dense box of the
  // summed degrees.
  const double ta = static_cast<double>(a.size()), tb = static_cast<double>(b.size());
  const double bits = max_coeff_bits(a) + max_coeff_bits(b) + std::log2(std::min(ta, tb)) + 1.0;
  if (auto ok = admit_coefficient_bits(bits); !ok) return ok;
  std::size_t width = 1;
  for (const auto& [e, c] : a) width = std::max(width, e.size());
  for (const auto& [e, c] : b) width = std::max(width, e.size());
  if (ta * tb * term_bytes(width, bits) < kFreeProductBytes) return {};
  const DegreeProfile da = profile(a, width);
  const DegreeProfile db = profile(b, width);
  double dense = 1.0;
  for (std::size_t i = 0; i < width && dense < ta * tb; ++i)
    dense *= static_cast<double>(da.degrees[i]) + static_cast<double>(db.degrees[i]) + 1.0;
  if (auto ok = admit_product_bytes(std::min(ta * tb, dense) * term_bytes(width, bits)); !ok) return ok;
  // The time of FLINT's multiplication, one call without a checkpoint: a term pair at a time
  // (its heap method, about 1 ns per pair and word), or by Kronecker substitution and a fast
  // univariate product over the dense box when that is shorter (about 1 ns per word of the box
  // and doubling: (x + 2y + 1)^114 squared in 30 ms); taken as 3 ns per unit.
  // At this machine's speed (admit_reference_seconds).
  const double words = std::ceil(bits / 64.0) + 1.0;
  const double seconds = 3e-9 * words * std::min(ta * tb, 2.0 * dense * std::log2(dense + 2.0));
  if (seconds < 1e-3) return {};
  if (auto time = admit_reference_seconds(seconds); !time) {
    note_refused_allocation(BudgetError(time.error()));
    return std::unexpected(ConversionError::degree_too_large());
  }
  return {};
}

namespace {

// Whether a polynomial in one variable of `terms` terms and degree `degree` is dense enough to be
// multiplied as a dense vector: at least half its coefficients non-zero.
bool multipoly_dense_enough(std::size_t terms, std::uint64_t degree) { return degree + 1 <= 2 * static_cast<std::uint64_t>(terms); }

// The checkpoints of a copy of coefficients: one after every 4 096 short coefficients, or
// sooner by their limbs. The copy of a long coefficient is an allocation and a pass over its
// limbs, often on pages touched for the first time: the 6 001 coefficients of (2x − 3)^6000 (10 MB)
// took 11 to 17 ms to copy.
class CoefficientCopyPace {
 public:
  // Counts a coefficient of `limbs` limbs; false at a stop (parked).
  bool step(std::size_t limbs) {
    units_ += kPerCoefficient + limbs;
    if (units_ < kUnitsPerCheckpoint) return true;
    units_ = 0;
    return checkpoint_or_park();
  }

 private:
  static constexpr std::size_t kPerCoefficient = 8;
  static constexpr std::size_t kUnitsPerCheckpoint = 4096 * kPerCoefficient;
  std::size_t units_ = 0;
};

// The dense vector of a polynomial in one variable (the first) of degree `degree` into `out`;
// false at a stop (parked).
bool multipoly_univariate_to_flint(FlintPoly& out, const MultiPolyTerms& t, std::uint64_t degree) {
  fmpz_poly_fit_length(out.get(), static_cast<slong>(degree) + 1);
  CoefficientCopyPace pace;
  for (const auto& [e, c] : t) {
    const CoeffView v(c);
    if (!pace.step(mpz_size(v.get()))) return false;
    fmpz_set_mpz(out.get()->coeffs + (e.empty() ? 0 : e[0]), v.get());
  }
  _fmpz_poly_set_length(out.get(), static_cast<slong>(degree) + 1);
  _fmpz_poly_normalise(out.get());
  return true;
}

// a·b for a and b in one variable (the first), both dense, through the stepped product modulo
// word primes when it applies (flint/poly_mul_steps.hpp); nothing when it does not, an error when
// a stop came (parked, reported as the budget's by the caller).
std::optional<std::expected<MultiPolyTerms, ConversionError>> multipoly_mul_univariate_steps(const MultiPolyTerms& a,
                                                                                           const MultiPolyTerms& b,
                                                                                           std::uint64_t degree_a,
                                                                                           std::uint64_t degree_b) {
  if (!multipoly_dense_enough(a.size(), degree_a) || !multipoly_dense_enough(b.size(), degree_b)) return std::nullopt;
  // The dense operands and the product go to the release thread when large: their integers'
  // frees (12 001 coefficients of 19 000 bits for (x² + x + 1)^6000 times a short factor) would
  // follow the last checkpoint of the copy out.
  FlintPoly fa, fb, product;
  // Sized by the larger of the leading and the middle coefficient (the middle ones are the
  // longest of a power such as (x + 1)^n).
  const auto bytes = [](const FlintPoly& q) {
    const fmpz_poly_struct* r = q.get();
    if (r->length == 0) return std::uint64_t{0};
    const std::size_t limbs = std::max(fmpz_size(r->coeffs + r->length - 1), fmpz_size(r->coeffs + r->length / 2));
    return static_cast<std::uint64_t>(r->length) * (8 + 8 * limbs);
  };
  constexpr std::uint64_t kReleaseLaterBytes = std::uint64_t{1} << 20;
  ReleaseWhenLarge fa_at_exit(fa, kReleaseLaterBytes, bytes);
  ReleaseWhenLarge fb_at_exit(fb, kReleaseLaterBytes, bytes);
  ReleaseWhenLarge product_at_exit(product, kReleaseLaterBytes, bytes);
  if (!multipoly_univariate_to_flint(fa, a, degree_a) || !multipoly_univariate_to_flint(fb, b, degree_b))
    return std::expected<MultiPolyTerms, ConversionError>(std::unexpected(ConversionError::degree_too_large()));
  if (!fmpz_poly_mul_wants_steps(fa.get(), fb.get())) return std::nullopt;
  if (!fmpz_poly_mul_steps(product.get(), fa.get(), fb.get()))
    return std::expected<MultiPolyTerms, ConversionError>(std::unexpected(ConversionError::degree_too_large()));
  MultiPolyTerms out;
  const slong len = product.get()->length;
  out.reserve(static_cast<std::size_t>(len));
  CoefficientCopyPace pace;
  for (slong i = 0; i < len; ++i) {
    const fmpz* c = product.get()->coeffs + i;
    if (!pace.step(fmpz_size(c)))
      return std::expected<MultiPolyTerms, ConversionError>(std::unexpected(ConversionError::degree_too_large()));
    if (fmpz_is_zero(c)) continue;
    auto& slot = out.append_slot();
    const std::uint32_t exponent = static_cast<std::uint32_t>(i);
    slot.first.assign_narrow(&exponent, i == 0 ? 0 : 1);
    if (!COEFF_IS_MPZ(*c)) slot.second = Coeff(static_cast<std::int64_t>(*c));
    else slot.second = Coeff::from_mpz(COEFF_TO_PTR(*c));
  }
  return std::expected<MultiPolyTerms, ConversionError>(std::move(out));
}

}  // namespace

std::expected<MultiPolyTerms, ConversionError> MultiPoly::mul_terms(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  if (auto ok = check_product_size(a, b); !ok) return std::unexpected(ok.error());
  const unsigned __int128 pairs = static_cast<unsigned __int128>(a.size()) * b.size();
  // A monomial times a polynomial is one pass over the polynomial; FLINT would first pack every
  // exponent vector of both at the full width.
  if (pairs < 128 || a.size() == 1 || b.size() == 1) return mul_terms_direct(a, b);
  std::size_t width = 1;
  for (const auto& [e, c] : a) width = std::max(width, e.size());
  for (const auto& [e, c] : b) width = std::max(width, e.size());
  const DegreeProfile da = profile(a, width);
  const DegreeProfile db = profile(b, width);
  // The product of the unique greatest monomials of a and b in an order led by variable i
  // (or by the total degree) is the unique greatest monomial of the product, so it cannot
  // cancel: a sum beyond 32 bits is certain to overflow, and the direct loop would only find
  // that out after forming the product.
  for (std::size_t i = 0; i < width; ++i)
    if (da.degrees[i] + db.degrees[i] > kMaxExponent)
      return std::unexpected(ConversionError::exponent_too_large(da.degrees[i] + db.degrees[i]));
  if (da.total + db.total > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large(da.total + db.total));
  // In one variable with large coefficients, FLINT's product is one long call: it is taken in
  // steps modulo word primes instead.
  if (width == 1)
    if (auto stepped = multipoly_mul_univariate_steps(a, b, da.degrees[0], db.degrees[0])) return std::move(*stepped);

  const FlintMPolyCtx ctx = FlintMPolyCtx::make(width);
  const FlintMPoly fa = multipoly_terms_to_flint(a, ctx);
  const FlintMPoly fb = multipoly_terms_to_flint(b, ctx);
  // A short operand (up to 16 terms) times a long one: FLINT's heap method, a few passes over the
  // long one. FLINT's own choice there is its dense route, a univariate product, whose time is
  // erratic with large coefficients ((x + 1)^4999 times 7 or 8 terms in 0.25 s, times 6 terms in
  // 2 ms, times 10 in 40 ms).
  FlintMPoly flint_product(ctx);
  if (std::min(a.size(), b.size()) <= 16) fmpz_mpoly_mul_johnson(flint_product.get(), fa.get(), fb.get(), ctx.get());
  else flint_product = FlintMPoly::mul(fa, fb);
  auto product = flint_mpoly_to_sparse(flint_product);
  if (!product) return mul_terms_direct(a, b);
  return std::move(*product);
}

namespace {

// The bytes of p^n (p of two terms or more): its terms at most the number of monomials of degree
// n in |p| variables and at most the box of its exponents, each of the bits of the n-th power of
// the sum of |p|'s coefficients. The exponents of p^n in a variable are sums of n of p's: between
// n·lo and n·hi, and all congruent to n·lo modulo the gcd g of p's exponents less lo, so at most
// n·(hi − lo)/g + 1 of them (the box of the degrees alone counted x^30, x^40, x^92, x^100 to the
// 50th power as 5 001 exponents in x, not 2 501, and refused powers of a few tenths of a second
// on an estimate of their size that was four times too large).
struct MultiPolyPowerSize {
  double bytes = 0.0;
  double bits = 0.0;
};

MultiPolyPowerSize multipoly_power_size(const MultiPolyTerms& p, std::uint32_t n) {
  const std::size_t m = p.size();
  const DegreeProfile d = profile(p);
  std::vector<std::uint64_t> lo(d.width, std::numeric_limits<std::uint64_t>::max()), step(d.width, 0);
  for (const auto& [e, c] : p)
    for (std::size_t i = 0; i < d.width; ++i) lo[i] = std::min<std::uint64_t>(lo[i], i < e.size() ? e[i] : 0);
  for (const auto& [e, c] : p)
    for (std::size_t i = 0; i < d.width; ++i) step[i] = std::gcd(step[i], (i < e.size() ? e[i] : 0) - lo[i]);
  double dense = 1.0;
  for (std::size_t i = 0; i < d.width; ++i)
    if (step[i] != 0) dense *= static_cast<double>(n) * static_cast<double>((d.degrees[i] - lo[i]) / step[i]) + 1.0;

  double terms;
  if (m >= 2) {
    double c = 1.0;
    bool capped = false;
    for (std::size_t k = 1; k < m; ++k) {
      c = c * (static_cast<double>(n) + static_cast<double>(k)) / static_cast<double>(k);
      if (c >= dense) {
        capped = true;
        break;
      }
    }
    terms = capped ? dense : c;
  } else {
    terms = std::min(dense, 1.0);
  }
  MultiPolyPowerSize out;
  out.bits = coeff_abs_sum_log2(p) * static_cast<double>(n);
  out.bytes = std::max(terms, 1.0) * term_bytes(d.width, out.bits);
  return out;
}

}  // namespace

std::expected<void, ConversionError> MultiPoly::check_power_size(const MultiPolyTerms& p, std::uint32_t n) {
  const std::size_t m = p.size();
  if (n <= 1 || m == 0) return {};
  if (m == 1) {
    // A monomial: one term of 4d + 64 bytes and the coefficient's limbs (the general estimate
    // below with T = 1), usually far below the 1 MiB from which the budget is asked.
    const auto& [e, c] = *p.begin();
    const double bits = (c.is_small() ? std::log2(std::fabs(static_cast<double>(c.small_value())))
                                      : coeff_abs_sum_log2(p)) * static_cast<double>(n);
    if (auto ok = admit_coefficient_bits(bits); !ok) return ok;
    // The power of the coefficient is one GMP call that no checkpoint reaches: its squarings,
    // the last of them a product of half the result by itself, take about twice that product
    // (3^(10^6) in 11 ms, 3^(10^8) in 1.9 s), admitted at the rate of a product timed here.
    if (bits >= 1e6) {
      const double seconds = is_budget_active() ? 2.0 * product_seconds(saturating_u64(bits / 8.0)) : 0.0;
      const auto estimate =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3e9)));
      if (auto time = admit_measured_call(estimate, 1.25); !time) {
        note_refused_allocation(BudgetError(time.error()));
        return std::unexpected(ConversionError::degree_too_large());
      }
    }
    if (term_bytes(std::max<std::size_t>(e.size(), 1), bits) < kFreeProductBytes) return {};
  }
  const MultiPolyPowerSize size = multipoly_power_size(p, n);
  if (auto ok = admit_coefficient_bits(size.bits); !ok) return ok;
  // The memory of the power and of its products, not its time: pow forms it by recurrences whose
  // work is metered (a checkpoint stops them), and admits the one FLINT call it may fall back on
  // by its own estimate. The size is a bound (every coefficient as large as the largest), and its
  // time as a product of that size was up to 13 times the recurrence's: it refused powers of half
  // a second under 1 s, and of 64 ms under 200 ms.
  const double bytes = size.bytes;
  if (bytes < kFreeProductBytes) return {};
  if (bytes > 274877906944.0 && !probe_physical_memory()) {
    note_refused_allocation(BudgetError(BudgetError::ResultTooLarge{saturating_u64(bytes), 274877906944}));
    return std::unexpected(ConversionError::product_too_large(bytes));
  }
  if (auto room = check_multiplication_peak(saturating_u64(bytes)); !room) {
    note_refused_allocation(room.error());
    return std::unexpected(ConversionError::product_too_large(bytes));
  }
  return {};
}

std::expected<MultiPolyTerms, ConversionError> MultiPoly::pow_by_squaring(const MultiPolyTerms& p, std::uint32_t n) {
  if (n == 0) return one_terms();
  if (n == 1) return p;
  if (p.size() == 1) {
    // A monomial: its exponents times n, its coefficient to the n-th power. Squaring would
    // stop on the same exponent overflow, since the exponents only grow.
    const auto& [e, c] = *p.begin();
    ExpVec out_e = e;
    std::uint64_t total = 0;
    for (std::uint32_t& x : out_e) {
      const std::uint64_t v = std::uint64_t{x} * n;
      if (v > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large(v));
      x = static_cast<std::uint32_t>(v);
      total += v;
    }
    if (total > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large(total));
    BigInt power;
    const CoeffView v(c);
    mpz_pow_ui(power.get(), v.get(), n);
    MultiPolyTerms out;
    out.append_sorted(std::move(out_e), Coeff(power));
    return out;
  }
  auto half = pow_by_squaring(p, n / 2);
  if (!half) return half;
  auto square = mul_terms_direct(*half, *half);
  if (!square || n % 2 == 0) return square;
  return mul_terms_direct(*square, p);
}

namespace {

// p^n for p in one variable with at least two terms, by the recurrence of the coefficients of a
// power (J. C. P. Miller's): with p = x^v·q(x^g), q = Σ b_i y^i of degree D and b_0 ≠ 0, the
// coefficients c_k of q^n = Σ c_k y^k satisfy
//     k·b_0·c_k = Σ_{i=1}^{min(D,k)} ((n + 1)·i − k)·b_i·c_{k−i},   c_0 = b_0^n,
// from (q^n)'·q = n·q'·q^n, and each quotient is exact. That is n·D coefficients of a few
// multiplications by the b_i each, in a loop of our own whose work is metered: FLINT's power is
// one call that no checkpoint reaches ((x² + x + 1)^24000 ran a second in it). Nothing when
// the base is not of that shape or q is of degree above 128: up to there the recurrence takes
// about FLINT's time; at degree 256 FLINT's powering by fast products is several times faster.
std::optional<MultiPolyTerms> univariate_power_by_recurrence(const MultiPolyTerms& p, std::uint32_t n) {
  if (p.size() < 2 || n < 2) return std::nullopt;
  std::vector<std::pair<std::uint64_t, const Coeff*>> terms;
  for (const auto& [e, c] : p) {
    if (e.size() > 1) return std::nullopt;
    terms.emplace_back(e.empty() ? 0 : e[0], &c);
  }
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint64_t v = terms.front().first;
  std::uint64_t g = 0;
  for (const auto& t : terms) g = std::gcd(g, t.first - v);
  const std::uint64_t D = (terms.back().first - v) / g;
  if (D == 0 || D > 128) return std::nullopt;
  // The non-zero b_i, i ≥ 1, and b_0.
  std::vector<std::pair<std::uint64_t, BigInt>> b;
  for (std::size_t j = 1; j < terms.size(); ++j) {
    BigInt bj;
    mpz_set(bj.get(), CoeffView(*terms[j].second).get());
    b.emplace_back((terms[j].first - v) / g, std::move(bj));
  }
  BigInt b0;
  mpz_set(b0.get(), CoeffView(*terms.front().second).get());
  const std::uint64_t length = static_cast<std::uint64_t>(n) * D + 1;
  std::vector<BigInt> c(length);
  mpz_pow_ui(c[0].get(), b0.get(), n);
  WorkMeter meter;
  BigInt sum, divisor;
  for (std::uint64_t k = 1; k < length; ++k) {
    mpz_set_ui(sum.get(), 0);
    std::size_t limbs = 0;
    for (const auto& [i, bi] : b) {
      if (i > k) break;
      // (n + 1)·i − k, of at most 41 bits in magnitude: (n + 1)·i < 2^32·257.
      const std::int64_t factor = static_cast<std::int64_t>((std::uint64_t{n} + 1) * i) - static_cast<std::int64_t>(k);
      if (factor == 0 || mpz_sgn(c[k - i].get()) == 0) continue;
      mpz_mul(divisor.get(), bi.get(), c[k - i].get());
      if (factor > 0) mpz_addmul_ui(sum.get(), divisor.get(), static_cast<unsigned long>(factor));
      else mpz_submul_ui(sum.get(), divisor.get(), static_cast<unsigned long>(-factor));
      limbs += mpz_size(c[k - i].get());
    }
    mpz_mul_ui(divisor.get(), b0.get(), static_cast<unsigned long>(k));
    mpz_divexact(c[k].get(), sum.get(), divisor.get());
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(limbs / 4, kPollUnits)));
  }
  MultiPolyTerms out;
  out.reserve(length);
  for (std::uint64_t k = 0; k < length; ++k) {
    meter.step(static_cast<std::uint32_t>(1 + mpz_size(c[k].get()) / 8));
    if (mpz_sgn(c[k].get()) == 0) continue;
    const std::uint64_t e = v * n + k * g;
    ExpVec ev;
    if (e != 0) ev.push_back(static_cast<std::uint32_t>(e));
    // Taken from c[k], not copied: the copies and then the frees of c's integers were 10 to 17 ms
    // for (x + 1)^10000 with no checkpoint between them.
    out.append_sorted(std::move(ev), Coeff::take_mpz(c[k].get()));
  }
  return out;
}

// The fmpz slots of a power under construction, cleared however the construction ends.
struct PowerCoeffs {
  std::vector<fmpz> c;
  PowerCoeffs() = default;
  PowerCoeffs(PowerCoeffs&& o) noexcept : c(std::move(o.c)) {}
  PowerCoeffs(const PowerCoeffs&) = delete;
  PowerCoeffs& operator=(const PowerCoeffs&) = delete;
  ~PowerCoeffs() {
    for (fmpz& v : c) fmpz_clear(&v);
  }
};

// p^n for any p of at least two terms, by the same recurrence read through a weight: a
// derivation D = Σ_v W_v·x_v·∂/∂x_v sends a monomial x^E to w(E)·x^E, and from D(p^n)·p =
// n·D(p)·p^n, with b_0·x^(e_0) the term of p of least weight and δ_i = w(e_i) − w(e_0) > 0 for
// the others, the coefficient of the monomial of p^n of weight n·w(e_0) + u is
//     c_u = Σ_{i ≥ 1} ((n + 1)·δ_i − u)·b_i·c_{u − δ_i} / (b_0·u),   c_0 = b_0^n,
// an exact quotient. The weights are the mixed-radix keys of the exponent box of p^n (per
// variable the exponents of p^n lie between n·lo and n·hi, in steps of the gcd of p's exponents
// less lo), which differ on distinct monomials of the box and order them lexicographically, so
// the terms come out in the order of MultiPolyTerms. The monomials of p^n of positive weight are
// δ_i + u' for terms u' already found: a heap of the next candidate of every term of p yields them
// in increasing order, about |p| coefficient products per term of p^n, as FLINT's powering does,
// but in a loop of our own whose work is metered (FLINT's power is one call that no checkpoint
// reaches: (x + y + z + 1)^120 ran half a second in it). Nothing when the box's keys times n + 1
// leave 62 bits, where the caller takes FLINT's powering.
std::optional<MultiPolyTerms> sparse_power_by_recurrence(const MultiPolyTerms& p, std::uint32_t n) {
  const std::size_t m = p.size();
  if (m < 2 || n < 2 || m > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::size_t width = 1;
  for (const auto& [e, c] : p) width = std::max(width, e.size());
  const auto exponent = [](const ExpVec& e, std::size_t v) -> std::uint64_t { return v < e.size() ? e[v] : 0; };
  std::vector<std::uint64_t> lo(width, std::numeric_limits<std::uint64_t>::max()), step(width, 0), radix(width, 1);
  std::vector<std::uint64_t> hi(width, 0);
  for (const auto& [e, c] : p)
    for (std::size_t v = 0; v < width; ++v) {
      lo[v] = std::min(lo[v], exponent(e, v));
      hi[v] = std::max(hi[v], exponent(e, v));
    }
  for (const auto& [e, c] : p)
    for (std::size_t v = 0; v < width; ++v) step[v] = std::gcd(step[v], exponent(e, v) - lo[v]);
  // radix[v]: the number of exponents of p^n in variable v; weight[v]: the place value of v.
  constexpr unsigned __int128 kKeyCap = static_cast<unsigned __int128>(1) << 62;
  std::vector<std::int64_t> weight(width, 1);
  unsigned __int128 box = 1;
  for (std::size_t v = width; v-- > 0;) {
    radix[v] = step[v] == 0 ? 1 : std::uint64_t{n} * ((hi[v] - lo[v]) / step[v]) + 1;
    weight[v] = static_cast<std::int64_t>(box);
    box *= radix[v];
    if (box * (static_cast<unsigned __int128>(n) + 1) >= kKeyCap) return std::nullopt;
  }
  // The terms of p by weight, relative to the least.
  struct Term {
    std::int64_t key;
    const Coeff* c;
  };
  std::vector<Term> f;
  f.reserve(m);
  for (const auto& [e, c] : p) {
    std::int64_t key = 0;
    for (std::size_t v = 0; v < width; ++v)
      if (step[v] != 0) key += static_cast<std::int64_t>((exponent(e, v) - lo[v]) / step[v]) * weight[v];
    f.push_back({key, &c});
  }
  std::sort(f.begin(), f.end(), [](const Term& a, const Term& b) { return a.key < b.key; });
  const std::int64_t base_key = f[0].key;
  std::vector<std::int64_t> delta(m);
  std::vector<FlintInt> b(m);
  for (std::size_t i = 0; i < m; ++i) {
    delta[i] = f[i].key - base_key;
    const CoeffView cv(*f[i].c);
    fmpz_set_mpz(b[i].get(), cv.get());
  }
  // b_i·((n + 1)·δ_i − u) in one word where it fits (the common case of small coefficients).
  std::vector<char> b_small(m);
  for (std::size_t i = 0; i < m; ++i) b_small[i] = !COEFF_IS_MPZ(*b[i].get());
  const std::int64_t n1 = static_cast<std::int64_t>(n) + 1;

  std::vector<std::int64_t> keys;  // u of the terms found, increasing
  PowerCoeffs out;
  keys.push_back(0);
  out.c.emplace_back();
  fmpz_init(&out.c.back());
  fmpz_pow_ui(&out.c.back(), b[0].get(), n);
  // The heap: (candidate u, i) with candidate δ_i + keys[next[i]]; a term of p whose next
  // partner is not found yet waits in `waiting`.
  using Cand = std::pair<std::int64_t, std::uint32_t>;
  std::vector<Cand> heap;
  std::vector<std::size_t> next(m, 0);
  std::vector<std::uint32_t> waiting, popped;
  const auto push = [&](std::uint32_t i) {
    heap.emplace_back(delta[i] + keys[next[i]], i);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  };
  for (std::uint32_t i = 1; i < m; ++i) push(i);
  FlintInt sum, t, divisor;
  // A stop leaves up to hundreds of thousands of coefficients here and in `result`: the release
  // thread frees them, not the unwinding (fmpz_clear puts each on this thread's list of free
  // integers, which the end of the work then frees one by one).
  const auto coeff_bytes = [](const PowerCoeffs& o) { return std::uint64_t{48} * o.c.size(); };
  ReleaseOnUnwind out_on_stop(&out, coeff_bytes);
  MultiPolyTerms result;
  const auto term_bytes = [](const MultiPolyTerms& r) { return std::uint64_t{64} * r.size(); };
  ReleaseOnUnwind result_on_stop(&result, term_bytes);
  WorkMeter meter;
  while (!heap.empty()) {
    const std::int64_t u = heap.front().first;
    popped.clear();
    fmpz_zero(sum.get());
    std::uint32_t units = 1;
    while (!heap.empty() && heap.front().first == u) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      const std::uint32_t i = heap.back().second;
      heap.pop_back();
      popped.push_back(i);
      const fmpz* c = &out.c[next[i]];
      const std::int64_t factor = n1 * delta[i] - u;
      if (factor != 0) {
        std::int64_t small = 0;
        if (b_small[i] && !__builtin_mul_overflow(factor, static_cast<std::int64_t>(*b[i].get()), &small)) {
          fmpz_addmul_si(sum.get(), c, small);
        } else {
          fmpz_mul_si(t.get(), c, factor);
          fmpz_addmul(sum.get(), t.get(), b[i].get());
        }
      }
      units += 1 + static_cast<std::uint32_t>(fmpz_size(c) / 8);
      ++next[i];
    }
    if (!fmpz_is_zero(sum.get())) {
      fmpz_mul_si(divisor.get(), b[0].get(), u);
      keys.push_back(u);
      out.c.emplace_back();
      fmpz_init(&out.c.back());
      fmpz_divexact(&out.c.back(), sum.get(), divisor.get());
      // Every term of p waiting for a partner now has one.
      for (std::uint32_t i : waiting) push(i);
      waiting.clear();
    }
    for (std::uint32_t i : popped) {
      if (next[i] < keys.size()) push(i);
      else waiting.push_back(i);
    }
    meter.step(std::min<std::uint32_t>(units, kPollUnits));
  }
  result.reserve(keys.size());
  std::vector<std::uint32_t> digits(width);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    meter.step(static_cast<std::uint32_t>(1 + fmpz_size(&out.c[k]) / 8));
    std::uint64_t key = static_cast<std::uint64_t>(keys[k] + static_cast<std::int64_t>(n) * base_key);
    for (std::size_t v = 0; v < width; ++v) {
      const std::uint64_t w = static_cast<std::uint64_t>(weight[v]);
      const std::uint64_t digit = key / w;
      key -= digit * w;
      digits[v] = static_cast<std::uint32_t>(std::uint64_t{n} * lo[v] + digit * step[v]);
    }
    std::size_t len = width;
    while (len > 0 && digits[len - 1] == 0) --len;
    auto& slot = result.append_slot();
    slot.first.assign_narrow(digits.data(), len);
    fmpz* c = &out.c[k];
    if (!COEFF_IS_MPZ(*c)) slot.second = Coeff(static_cast<std::int64_t>(*c));
    else slot.second = Coeff::from_mpz(COEFF_TO_PTR(*c));
    // Freed here, under the meter, rather than all at once when `out` dies.
    fmpz_zero(c);
  }
  return result;
}

}  // namespace

std::expected<MultiPolyTerms, ConversionError> MultiPoly::pow(const MultiPolyTerms& p, std::uint32_t n) {
  if (auto ok = check_power_size(p, n); !ok) return std::unexpected(ok.error());
  if (n == 0) return one_terms();
  const std::size_t m = p.size();
  if (n == 1 || m < 2) return pow_by_squaring(p, n);
  // m^n < 16, with overflow counting as large.
  unsigned __int128 naive = 1;
  for (std::uint32_t i = 0; i < n && naive < 16; ++i) naive *= m;
  if (naive < 16) return pow_by_squaring(p, n);

  // As for products: the n-th power of the greatest monomial in an order led by one variable
  // (or by the total degree) survives in p^n, so these powers certainly overflow.
  const DegreeProfile d = profile(p);
  for (std::uint64_t deg : d.degrees)
    if (static_cast<unsigned __int128>(deg) * n > kMaxExponent)
      return std::unexpected(ConversionError::exponent_too_large(saturating_u64(static_cast<double>(deg) * n)));
  if (static_cast<unsigned __int128>(d.total) * n > kMaxExponent)
    return std::unexpected(ConversionError::exponent_too_large(saturating_u64(static_cast<double>(d.total) * n)));

  if (auto power = univariate_power_by_recurrence(p, n)) return std::move(*power);
  // A square is a product, which FLINT may form by a fast univariate product of a Kronecker
  // substitution (as its powering does for n = 2).
  if (n > 2)
    if (auto power = sparse_power_by_recurrence(p, n)) return std::move(*power);
  // FLINT's powering is one call that no checkpoint reaches: admitted on its result's size, at
  // the rate of a product timed here (check_product_allocation).
  if (!product_allocation_fits(saturating_u64(multipoly_power_size(p, n).bytes)))
    return std::unexpected(ConversionError::product_too_large(multipoly_power_size(p, n).bytes));
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(d.width);
  const FlintMPoly base = multipoly_terms_to_flint(p, ctx);
  auto power = FlintMPoly::pow(base, n);
  if (!power) return pow_by_squaring(p, n);
  auto back = flint_mpoly_to_sparse(*power);
  if (!back) return pow_by_squaring(p, n);
  return std::move(*back);
}

// ---------------------------------------------------------------- polynomials

MultiPoly MultiPoly::constant(IdList vars, std::int64_t c) {
  MultiPoly out{std::move(vars), {}};
  if (c != 0) out.terms.append_sorted(ExpVec{}, Coeff(c));
  return out;
}

MultiPoly MultiPoly::constant_integer(IdList vars, BigInt c) {
  MultiPoly out{std::move(vars), {}};
  if (!c.is_zero()) out.terms.append_sorted(ExpVec{}, Coeff(c));
  return out;
}

std::optional<MultiPoly> MultiPoly::mul_term(const MultiPoly& q, const BigInt& c, const ExpVec& e) {
  if (e.size() > q.vars.size()) fatal("MultiPoly::mul_term: exponent vector longer than the variable list");
  MultiPoly out{q.vars, {}};
  if (c.is_zero()) return out;
  const Coeff k(c);
  std::uint64_t e_total = 0;
  for (std::uint32_t v : e) e_total += v;
  out.terms.reserve(q.terms.size());
  // Adding one vector to every key keeps the lexicographic order of the keys, so the products
  // are appended in order.
  for (const auto& [v, a] : q.terms) {
    const std::size_t n = std::max(v.size(), e.size());
    ExpVec w;
    w.resize(n);
    std::uint64_t total = e_total;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t s = std::uint64_t{i < v.size() ? v[i] : 0u} + (i < e.size() ? e[i] : 0u);
      if (s > 0xFFFFFFFFu) return std::nullopt;
      w[i] = static_cast<std::uint32_t>(s);
      total += i < v.size() ? v[i] : 0u;
    }
    if (total > 0xFFFFFFFFu) return std::nullopt;
    while (w.size() > 0 && w.back() == 0) w.pop_back();
    out.terms.append_sorted(std::move(w), Coeff::product(a, k));
  }
  debug_check(out);
  return out;
}

MultiPoly MultiPoly::add(MultiPoly a, MultiPoly b) {
  assert_same_vars(a, b);
  a.terms = add_terms(std::move(a.terms), std::move(b.terms));
  debug_check(a);
  return a;
}

MultiPoly MultiPoly::sub(MultiPoly a, MultiPoly b) {
  assert_same_vars(a, b);
  for (auto& [e, c] : b.terms) c.neg();
  a.terms = add_terms(std::move(a.terms), std::move(b.terms));
  debug_check(a);
  return a;
}

MultiPoly MultiPoly::sum_of(const MultiPoly& a, const MultiPoly& b) {
  assert_same_vars(a, b);
  MultiPoly out{a.vars, merge_terms(a.terms, b.terms, false)};
  debug_check(out);
  return out;
}

MultiPoly MultiPoly::difference_of(const MultiPoly& a, const MultiPoly& b) {
  assert_same_vars(a, b);
  MultiPoly out{a.vars, merge_terms(a.terms, b.terms, true)};
  debug_check(out);
  return out;
}

MultiPoly MultiPoly::neg(MultiPoly a) {
  for (auto& [e, c] : a.terms) c.neg();
  return a;
}

std::expected<MultiPoly, ConversionError> MultiPoly::mul(const MultiPoly& a, const MultiPoly& b) {
  assert_same_vars(a, b);
  auto t = mul_terms(a.terms, b.terms);
  if (!t) return std::unexpected(t.error());
  MultiPoly out{a.vars, std::move(*t)};
  debug_check(out);
  return out;
}

std::optional<MultiPoly> MultiPoly::mul_owned(MultiPoly a, MultiPoly b) {
  auto r = mul(a, b);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::uint32_t MultiPoly::total_degree(const MultiPoly& a) {
  std::uint64_t best = 0;
  for (const auto& [e, c] : a.terms) {
    const std::uint64_t s = exponent_sum(e);
    if (s > kMaxExponent) exponent_overflow_panic();
    best = std::max(best, s);
  }
  return static_cast<std::uint32_t>(best);
}

MultiPoly MultiPoly::derivative(const MultiPoly& a, std::size_t i) {
  std::vector<std::pair<ExpVec, Coeff>> entries;
  for (const auto& [e, c] : a.terms) {
    if (i >= e.size() || e[i] == 0) continue;
    ExpVec ne = e;
    const std::uint32_t k = ne[i];
    ne[i] = k - 1;
    trim_exponents(ne);
    Coeff nc = c;
    nc.mul_ui(k);
    entries.emplace_back(std::move(ne), std::move(nc));
  }
  return MultiPoly{a.vars, combine(std::move(entries))};
}

}  // namespace talvoro
