// The structural steps of the resultant (resultant_reduce.hpp).
#include "flint/flint_cost.hpp"
#include "poly/resultant_reduce.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>

#include "budget/budget.hpp"

namespace talvoro {

namespace {

using Kind = ResultantStep::Kind;

std::uint32_t resred_exp(const ExpVec& e, std::size_t var) { return var < e.size() ? e[var] : 0; }

void resred_trim(ExpVec& e) {
  while (!e.empty() && e.back() == 0) e.pop_back();
}

// The terms with x^j, x removed. Changing one entry of every vector by the same amount keeps
// their order (the first entry where two vectors differ is unchanged, and a trimmed vector
// orders like one padded with zeros), so the terms are appended in order.
MultiPolyTerms resred_x_coefficient(const MultiPolyTerms& t, std::size_t var, std::uint32_t j) {
  MultiPolyTerms out;
  for (const auto& [e, c] : t) {
    if (resred_exp(e, var) != j) continue;
    ExpVec v = e;
    if (var < v.size()) v[var] = 0;
    resred_trim(v);
    out.append_sorted(std::move(v), c);
  }
  return out;
}

// t with every exponent of x lowered by s (each is at least s).
MultiPolyTerms resred_x_shift_down(const MultiPolyTerms& t, std::size_t var, std::uint32_t s) {
  MultiPolyTerms out;
  out.reserve(t.size());
  for (const auto& [e, c] : t) {
    ExpVec v = e;
    v[var] -= s;
    resred_trim(v);
    out.append_sorted(std::move(v), c);
  }
  return out;
}

// t, free of x, times x^j.
MultiPolyTerms resred_with_x_power(const MultiPolyTerms& t, std::size_t var, std::uint32_t j) {
  if (j == 0) return t;
  MultiPolyTerms out;
  out.reserve(t.size());
  for (const auto& [e, c] : t) {
    ExpVec v = e;
    if (v.size() <= var) v.resize(var + 1, 0);
    v[var] = j;
    out.append_sorted(std::move(v), c);
  }
  return out;
}

MultiPolyTerms resred_constant(std::int64_t c) {
  MultiPolyTerms t;
  if (c != 0) t.append_sorted(ExpVec{}, Coeff(c));
  return t;
}

MultiPolyTerms resred_negated(MultiPolyTerms t) {
  for (auto& [e, c] : t) c.neg();
  return t;
}

ResultantStep resred_done(MultiPolyTerms v) {
  ResultantStep s;
  s.kind = Kind::Done;
  s.value = std::move(v);
  return s;
}

ResultantStep resred_reduced(MultiPolyTerms factor, MultiPoly p, MultiPoly q) {
  ResultantStep s;
  s.kind = Kind::Reduced;
  s.value = std::move(factor);
  s.p = std::move(p);
  s.q = std::move(q);
  return s;
}

// A failed product or power: Stopped when its refusal or a stop was parked, else NotApplied.
ResultantStep resred_failed() {
  ResultantStep s;
  s.kind = pending_budget_error_slot() ? Kind::Stopped : Kind::NotApplied;
  return s;
}

// --- Reduction modulo an operand whose leading coefficient in x is ±1 ------------------------------

// The largest degree of the small operand taken by the reduction: its residues are vectors of d
// polynomials in the other variables, and each product of two costs about 2d² products of them.
constexpr std::uint32_t kResredMaxModulusDegree = 64;

// b = lc·x^d + Σ low[i]·x^i with lc = ±1.
struct ResredModulus {
  std::size_t var = 0;
  std::uint32_t d = 0;
  int lc = 1;
  std::vector<MultiPolyTerms> low;  // free of x
};

// A residue modulo b: entry i multiplies x^i (i < d), each free of x.
using ResredResidue = std::vector<MultiPolyTerms>;

// The modulus of b when its leading coefficient in x is the constant ±1 and its degree is in
// 1 … kResredMaxModulusDegree.
std::optional<ResredModulus> resred_modulus(const MultiPolyTerms& b, std::size_t var) {
  const std::uint32_t d = resultant_x_degree(b, var);
  if (d == 0 || d > kResredMaxModulusDegree) return std::nullopt;
  const MultiPolyTerms lead = resred_x_coefficient(b, var, d);
  if (lead.size() != 1 || !lead.begin()->first.empty()) return std::nullopt;
  const Coeff& c = lead.begin()->second;
  if (!c.is_one() && !c.is_minus_one()) return std::nullopt;
  ResredModulus m;
  m.var = var;
  m.d = d;
  m.lc = c.is_one() ? 1 : -1;
  m.low.resize(d);
  for (std::uint32_t i = 0; i < d; ++i) m.low[i] = resred_x_coefficient(b, var, i);
  return m;
}

// The reduction's work so far, in products of pairs of terms. Residues modulo b grow in the
// other variables unless b's lower coefficients keep them small (x^e mod x^3 + y is the single
// term (−y)^(e div 3)·x^(e mod 3), but modulo x^4 + c(y, z)·x^3 + … the coefficients of x^168
// have thousands of terms): the reduction gives up once its work passes a cap, and the general
// routes, whose cost is known in advance, take the resultant instead. The cap is lifted for a
// degree beyond every dense route.
struct ResredWork {
  double pairs = 0;
  double cap = 0;  // 0: no cap
  bool gave_up = false;
};

constexpr double kResredWorkCap = 3e7;
// The degree from which no dense route is tried, whatever the reduction's work.
constexpr std::uint32_t kResredDenseDegree = std::uint32_t{1} << 22;

// acc += a·b (or −= when `subtract`), the product admitted first; false after a refusal or stop,
// or when the work passes its cap (gave_up set).
bool resred_addmul(MultiPolyTerms& acc, const MultiPolyTerms& a, const MultiPolyTerms& b, bool subtract,
                   ResredWork& work) {
  if (a.empty() || b.empty()) return true;
  work.pairs += static_cast<double>(a.size()) * static_cast<double>(b.size());
  if (work.cap > 0 && work.pairs > work.cap) {
    work.gave_up = true;
    return false;
  }
  if (!checkpoint_or_park()) return false;
  std::optional<MultiPolyTerms> prod = resultant_checked_mul(a, b);
  if (!prod) return false;
  acc = MultiPoly::merge_terms(acc, *prod, subtract);
  return true;
}

// u·v mod b: the schoolbook product, then x^t for t = 2d − 2 … d replaced by
// x^(t − d)·(−lc·Σ low[i]·x^i), since x^d ≡ −lc·Σ low[i]·x^i when lc = ±1.
std::optional<ResredResidue> resred_mul_mod(const ResredResidue& u, const ResredResidue& v, const ResredModulus& m,
                                            ResredWork& work) {
  const std::uint32_t d = m.d;
  ResredResidue prod(2 * d - 1);
  for (std::uint32_t i = 0; i < d; ++i)
    for (std::uint32_t j = 0; j < d; ++j)
      if (!resred_addmul(prod[i + j], u[i], v[j], false, work)) return std::nullopt;
  for (std::uint32_t t = 2 * d - 2; t >= d; --t) {
    if (prod[t].empty()) continue;
    const MultiPolyTerms top = std::move(prod[t]);
    prod[t].clear();
    for (std::uint32_t i = 0; i < d; ++i)
      if (!resred_addmul(prod[t - d + i], top, m.low[i], m.lc == 1, work)) return std::nullopt;
  }
  prod.resize(d);
  return prod;
}

// a mod b for a sparse in x: its x-coefficients a_e times x^e mod b, the powers found by
// repeated squaring, from one exponent to the next in ascending order.
std::optional<ResredResidue> resred_reduce(const MultiPolyTerms& a, const ResredModulus& m, ResredWork& work) {
  const std::size_t var = m.var;
  absl::btree_map<std::uint32_t, MultiPolyTerms> layers;
  for (const auto& [e, c] : a) {
    ExpVec v = e;
    const std::uint32_t j = resred_exp(v, var);
    if (var < v.size()) v[var] = 0;
    resred_trim(v);
    layers[j].append_sorted(std::move(v), c);  // each layer in order, as in resred_x_coefficient
  }
  const std::uint32_t d = m.d;
  ResredResidue one(d);
  one[0] = resred_constant(1);
  // x^(2^k) mod b for the bits of the steps between exponents, squared on demand.
  std::vector<ResredResidue> squares;
  auto square_of = [&](std::size_t k) -> const ResredResidue* {
    while (squares.size() <= k) {
      if (squares.empty()) {
        ResredResidue x(d);
        if (d == 1) {
          // x ≡ −lc·low[0].
          x[0] = m.lc == 1 ? resred_negated(m.low[0]) : m.low[0];
        } else {
          x[1] = resred_constant(1);
        }
        squares.push_back(std::move(x));
        continue;
      }
      std::optional<ResredResidue> s = resred_mul_mod(squares.back(), squares.back(), m, work);
      if (!s) return nullptr;
      squares.push_back(std::move(*s));
    }
    return &squares[k];
  };
  ResredResidue out(d), power = one;
  std::uint32_t at = 0;
  for (const auto& [j, coefficient] : layers) {
    // power = x^j mod b.
    for (std::uint32_t step = j - at, k = 0; step != 0; step >>= 1, ++k) {
      if ((step & 1) == 0) continue;
      const ResredResidue* s = square_of(k);
      if (s == nullptr) return std::nullopt;
      std::optional<ResredResidue> next = resred_mul_mod(power, *s, m, work);
      if (!next) return std::nullopt;
      power = std::move(*next);
    }
    at = j;
    for (std::uint32_t i = 0; i < d; ++i)
      if (!resred_addmul(out[i], coefficient, power[i], false, work)) return std::nullopt;
  }
  return out;
}

// Whether a (of degree n in x) is worth reducing modulo a polynomial of degree d: at least
// twice the degree, and few distinct powers of x against the degree (each costs a few products
// of residues), or a degree beyond any dense route.
bool resred_sparse_enough(const MultiPolyTerms& a, std::size_t var, std::uint32_t n, std::uint32_t d) {
  if (n < 2 * d) return false;
  std::vector<std::uint32_t> powers;
  for (const auto& [e, c] : a) powers.push_back(resred_exp(e, var));
  std::sort(powers.begin(), powers.end());
  const double distinct = static_cast<double>(std::unique(powers.begin(), powers.end()) - powers.begin());
  if (n > kResredDenseDegree) return true;
  return distinct * static_cast<double>(std::bit_width(n)) * 4.0 <= static_cast<double>(n);
}

MultiPolyTerms resred_residue_terms(const ResredResidue& r, std::size_t var) {
  std::vector<MultiPolyTerms> parts;
  for (std::uint32_t i = 0; i < r.size(); ++i)
    if (!r[i].empty()) parts.push_back(resred_with_x_power(r[i], var, i));
  return MultiPoly::sum_terms(std::move(parts));
}

// The bytes of a term map: an entry per term and the limbs of its coefficient.
std::uint64_t resred_terms_bytes(const MultiPolyTerms& t) {
  std::uint64_t bytes = 0;
  for (const auto& [e, c] : t) bytes += 64 + 4 * e.size() + (c.is_small() ? 0 : 8 * mpz_size(c.big_value()));
  return bytes;
}

// Σ a_i·u^i·v^(n − i) over the x-coefficients a_i of a (degree n), each power formed on its
// own: for a sparse in x, a few powers however large n is. Nothing after a refusal or a stop.
std::optional<MultiPolyTerms> resred_homogeneous_value(const MultiPolyTerms& a, std::size_t var, std::uint32_t n,
                                                       const MultiPolyTerms& u, const MultiPolyTerms& v) {
  absl::btree_map<std::uint32_t, MultiPolyTerms> layers;
  for (const auto& [e, c] : a) {
    ExpVec w = e;
    const std::uint32_t j = resred_exp(w, var);
    if (var < w.size()) w[var] = 0;
    resred_trim(w);
    layers[j].append_sorted(std::move(w), c);
  }
  MultiPolyTerms sum;
  for (const auto& [i, coefficient] : layers) {
    std::optional<MultiPolyTerms> ui = resultant_checked_pow(u, i);
    if (!ui) return std::nullopt;
    std::optional<MultiPolyTerms> vi = resultant_checked_pow(v, n - i);
    if (!vi) return std::nullopt;
    if (!checkpoint_or_park()) return std::nullopt;
    std::optional<MultiPolyTerms> t = resultant_checked_mul(*ui, *vi);
    if (!t) return std::nullopt;
    if (!checkpoint_or_park()) return std::nullopt;
    t = resultant_checked_mul(*t, coefficient);
    if (!t) return std::nullopt;
    // The running sum and the new part side by side while they merge.
    if (auto room = check_allocation(resred_terms_bytes(sum) + resred_terms_bytes(*t)); !room) {
      pending_budget_error_slot() = room.error();
      return std::nullopt;
    }
    sum = MultiPoly::merge_terms(sum, *t, false);
  }
  return sum;
}

}  // namespace

std::uint32_t resultant_x_degree(const MultiPolyTerms& t, std::size_t var) {
  std::uint32_t d = 0;
  for (const auto& [e, c] : t) d = std::max(d, resred_exp(e, var));
  return d;
}

std::uint32_t resultant_x_valuation(const MultiPolyTerms& t, std::size_t var) {
  if (t.empty()) return 0;
  std::uint32_t v = ~std::uint32_t{0};
  for (const auto& [e, c] : t) v = std::min(v, resred_exp(e, var));
  return v;
}

std::optional<MultiPolyTerms> resultant_checked_mul(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  RefusedAllocationScope scope;
  auto r = MultiPoly::mul_terms(a, b);
  if (r) return std::move(*r);
  if (const std::optional<BudgetError>& refused = refused_allocation()) pending_budget_error_slot() = *refused;
  return std::nullopt;
}

namespace {

// An estimate, in nanoseconds, of one product a·b of the powering below: the terms
// of the product (|a|·|b|, or the dense box of the summed degrees when that is smaller) each
// holding a coefficient of about bits(a) + bits(b) bits, formed at about 4 ns per bit of the
// result (GMP's squaring of one integer of 10^5 to 2·10^8 bits takes 1 to 3.4 ns per bit of its
// square, growing slowly with the size), plus 10 ns per pair of terms.
double resred_product_ns(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  const auto bits_of = [](const MultiPolyTerms& t) {
    double best = 1.0;
    for (const auto& [e, c] : t)
      best = std::max(best, c.is_small() ? 64.0 : static_cast<double>(mpz_sizeinbase(c.big_value(), 2)));
    return best;
  };
  const auto degrees_of = [](const MultiPolyTerms& t) {
    std::vector<double> d;
    for (const auto& [e, c] : t) {
      if (d.size() < e.size()) d.resize(e.size(), 0.0);
      for (std::size_t i = 0; i < e.size(); ++i) d[i] = std::max(d[i], static_cast<double>(e[i]));
    }
    return d;
  };
  const double pairs = static_cast<double>(a.size()) * static_cast<double>(b.size());
  std::vector<double> da = degrees_of(a), db = degrees_of(b);
  if (da.size() < db.size()) da.resize(db.size(), 0.0);
  double box = 1.0;
  for (std::size_t i = 0; i < da.size() && box < pairs; ++i) box *= da[i] + (i < db.size() ? db[i] : 0.0) + 1.0;
  return 10.0 * pairs + 4.0 * std::min(pairs, box) * (bits_of(a) + bits_of(b));
}

// a·b after a checkpoint and the wall estimate of the product; nothing, with the stop or the
// refused size parked, when either refuses.
std::optional<MultiPolyTerms> resred_timed_mul(const MultiPolyTerms& a, const MultiPolyTerms& b) {
  if (!checkpoint_or_park()) return std::nullopt;
  if (auto time = admit_reference_seconds(std::min(resred_product_ns(a, b), 1e18) * 1e-9); !time) {
    pending_budget_error_slot() = BudgetError(time.error());
    return std::nullopt;
  }
  return resultant_checked_mul(a, b);
}

}  // namespace

bool resultant_power_fits(const MultiPolyTerms& a, std::uint64_t n) {
  if (n > ~std::uint32_t{0}) return false;
  RefusedAllocationScope scope;
  if (MultiPoly::check_power_size(a, static_cast<std::uint32_t>(n))) return true;
  if (const std::optional<BudgetError>& refused = refused_allocation()) pending_budget_error_slot() = *refused;
  return false;
}

std::optional<MultiPolyTerms> resultant_checked_pow(const MultiPolyTerms& a, std::uint64_t n) {
  if (n > ~std::uint32_t{0}) return std::nullopt;
  if (!checkpoint_or_park()) return std::nullopt;
  // The size of the power first: a refusal names the size it would have.
  if (!resultant_power_fits(a, n)) return std::nullopt;
  if (n == 0) return resred_constant(1);
  if (n == 1 || a.empty()) return a;
  // By repeated squaring from the top bit down, each product estimated and admitted against the
  // wall time left before it is formed, so that a power of a hundred megabytes stops at its
  // budget instead of after its last squaring.
  MultiPolyTerms acc = a;
  for (int bit = std::bit_width(n) - 2; bit >= 0; --bit) {
    std::optional<MultiPolyTerms> square = resred_timed_mul(acc, acc);
    if (!square) return std::nullopt;
    acc = std::move(*square);
    if ((n >> bit) & 1) {
      std::optional<MultiPolyTerms> next = resred_timed_mul(acc, a);
      if (!next) return std::nullopt;
      acc = std::move(*next);
    }
  }
  return acc;
}

ResultantStep resultant_trivial_step(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  if (p.terms.empty() || q.terms.empty()) return resred_done({});
  const std::uint32_t n = resultant_x_degree(p.terms, var), d = resultant_x_degree(q.terms, var);
  if (n == 0 && d == 0) return resred_done(resred_constant(1));
  if (n == 0 || d == 0) {
    ResultantStep s = resred_done(resred_constant(1));
    s.power_base = n == 0 ? p.terms : q.terms;
    s.power_exponent = n == 0 ? d : n;
    return s;
  }
  const std::uint32_t kp = resultant_x_valuation(p.terms, var), kq = resultant_x_valuation(q.terms, var);
  if (kp > 0 && kq > 0) return resred_done({});
  if (kp > 0) {
    // Res(x, q) = q(0).
    ResultantStep s =
        resred_reduced(resred_constant(1), MultiPoly{p.vars, resred_x_shift_down(p.terms, var, kp)}, q);
    s.power_base = resred_x_coefficient(q.terms, var, 0);
    s.power_exponent = kp;
    return s;
  }
  if (kq > 0) {
    // Res(p, x) = (−1)^n·p(0).
    MultiPolyTerms p0 = resred_x_coefficient(p.terms, var, 0);
    if (n % 2 == 1) p0 = resred_negated(std::move(p0));
    ResultantStep s =
        resred_reduced(resred_constant(1), p, MultiPoly{q.vars, resred_x_shift_down(q.terms, var, kq)});
    s.power_base = std::move(p0);
    s.power_exponent = kq;
    return s;
  }
  return {};
}

ResultantStep resultant_linear_step(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::uint32_t n = resultant_x_degree(p.terms, var), d = resultant_x_degree(q.terms, var);
  if (n != 1 && d != 1) return {};
  // With l = c·x + e the linear one and a of degree m the other:
  //   Res(a, l) = (−1)^m·c^m·a(−e/c) = (−1)^m·Σ a_i·(−e)^i·c^(m − i),
  //   Res(l, a) = (−1)^m·Res(a, l) = Σ a_i·(−e)^i·c^(m − i).
  const bool q_linear = d == 1;
  const MultiPoly& l = q_linear ? q : p;
  const MultiPoly& a = q_linear ? p : q;
  const std::uint32_t m = q_linear ? n : d;
  const MultiPolyTerms c = resred_x_coefficient(l.terms, var, 1);
  const MultiPolyTerms minus_e = resred_negated(resred_x_coefficient(l.terms, var, 0));
  std::optional<MultiPolyTerms> value = resred_homogeneous_value(a.terms, var, m, minus_e, c);
  if (!value) return resred_failed();
  if (q_linear && m % 2 == 1) *value = resred_negated(std::move(*value));
  return resred_done(std::move(*value));
}

ResultantStep resultant_monic_reduction_step(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::uint32_t n = resultant_x_degree(p.terms, var), d = resultant_x_degree(q.terms, var);
  // Res(p, q) = (−1)^(n·d)·lc(q)^(n − deg r)·Res(q, r) with r = p mod q; or, the other way round,
  // lc(p)^(d − deg r)·Res(p, r) with r = q mod p.
  const bool reduce_p = n >= d;
  const MultiPoly& big = reduce_p ? p : q;
  const MultiPoly& small = reduce_p ? q : p;
  const std::uint32_t big_degree = reduce_p ? n : d, small_degree = reduce_p ? d : n;
  if (!resred_sparse_enough(big.terms, var, big_degree, small_degree)) return {};
  const std::optional<ResredModulus> m = resred_modulus(small.terms, var);
  if (!m) return {};
  ResredWork work;
  if (big_degree <= kResredDenseDegree) work.cap = kResredWorkCap;
  std::optional<ResredResidue> r = resred_reduce(big.terms, *m, work);
  if (!r) return work.gave_up ? ResultantStep{} : resred_failed();
  MultiPolyTerms rest = resred_residue_terms(*r, var);
  if (rest.empty()) return resred_done({});
  const std::uint32_t rest_degree = resultant_x_degree(rest, var);
  int sign = 1;
  if (m->lc == -1 && (big_degree - rest_degree) % 2 == 1) sign = -sign;
  if (reduce_p && (static_cast<std::uint64_t>(n) * d) % 2 == 1) sign = -sign;
  return resred_reduced(resred_constant(sign), small, MultiPoly{small.vars, std::move(rest)});
}

}  // namespace talvoro
