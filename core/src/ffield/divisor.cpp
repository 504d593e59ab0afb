/*
 * Implements arithmetic, comparison and text for divisors, kept as sorted maps from place to
 * multiplicity. Operations that may bring equal places together go through div_insert, which sums,
 * and then div_drop_zeros, which restores the rule that no stored multiplicity is zero. Equality,
 * the zero test and the size rely on that rule.
 */
#include "ffield/divisor.hpp"

#include <fmt/format.h>

#include "ffield/funcfield_util.hpp"

namespace talvoro {

Place Place::involution() const {
  if (infinite_) return infinity();
  BigRat ny = y_;
  mpq_neg(ny.get(), ny.get());
  return finite(x_, std::move(ny));
}

std::string Place::fmt() const {
  if (infinite_) return "∞";
  // Inside a member called fmt, the name before "::" still finds the library's namespace, because
  // that lookup ignores functions.
  return fmt::format("({}, {})", rat_text(x_), rat_text(y_));
}

int compare(const Place& a, const Place& b) noexcept {
  // The flags subtract to -1 when only b is infinite, which puts finite places first; two infinite
  // places compare equal without their coordinates being read.
  if (a.infinite_ || b.infinite_) return static_cast<int>(a.infinite_) - static_cast<int>(b.infinite_);
  if (const int c = compare(a.x_, b.x_); c != 0) return c;
  return compare(a.y_, b.y_);
}

namespace {

// A sum may come to zero and stay in the map, so callers must run div_drop_zeros before building a
// Divisor.
void div_insert(std::map<Place, BigInt>& m, const Place& p, const BigInt& k) {
  auto [it, inserted] = m.try_emplace(p, k);
  if (!inserted) mpz_add(it->second.get(), it->second.get(), k.get());
}

void div_drop_zeros(std::map<Place, BigInt>& m) {
  std::erase_if(m, [](const auto& kv) { return kv.second.is_zero(); });
}

}  // namespace

std::expected<Divisor, FunctionFieldError> Divisor::from_terms(const FunctionField& field,
                                                                std::vector<std::pair<Place, BigInt>> terms) {
  if (auto ok = field.require_odd_degree("Divisor"); !ok) return std::unexpected(ok.error());
  std::map<Place, BigInt> m;
  for (auto& [place, k] : terms) {
    if (!place.is_infinite() && !curve_has_point(field.curve(), place.x(), place.y()))
      return std::unexpected(FunctionFieldError::NotOnCurve{rat_text(place.x()), rat_text(place.y())});
    div_insert(m, place, k);
  }
  div_drop_zeros(m);
  return Divisor(field, std::move(m));
}

// Goes through from_terms for its degree check, so even the zero divisor is refused on an
// even-degree model.
std::expected<Divisor, FunctionFieldError> Divisor::zero(const FunctionField& field) { return from_terms(field, {}); }

std::expected<Divisor, FunctionFieldError> Divisor::add(const Divisor& a, const Divisor& b) {
  if (auto ok = check_same_function_field(a.field_, b.field_); !ok) return std::unexpected(ok.error());
  std::map<Place, BigInt> m = a.terms_;
  for (const auto& [p, k] : b.terms_) div_insert(m, p, k);
  div_drop_zeros(m);
  return Divisor(a.field_, std::move(m));
}

std::expected<Divisor, FunctionFieldError> Divisor::sub(const Divisor& a, const Divisor& b) { return add(a, b.neg()); }

// Negation keeps the places and cannot turn a non-zero multiplicity into zero, so no cleanup is
// needed.
Divisor Divisor::neg() const {
  std::map<Place, BigInt> m;
  for (const auto& [p, k] : terms_) {
    BigInt n = k;
    mpz_neg(n.get(), n.get());
    m.emplace(p, std::move(n));
  }
  return Divisor(field_, std::move(m));
}

Divisor Divisor::scale(const BigInt& n) const {
  // Multiplying by zero would store zero multiplicities; with a non-zero n no product vanishes.
  if (n.is_zero()) return Divisor(field_, {});
  std::map<Place, BigInt> m;
  for (const auto& [p, k] : terms_) {
    BigInt v;
    mpz_mul(v.get(), k.get(), n.get());
    m.emplace(p, std::move(v));
  }
  return Divisor(field_, std::move(m));
}

// The map is rebuilt because the order can change: (3, 4) and (3, -4) trade places. Points stay on
// the curve, since y² is the same for both signs.
Divisor Divisor::involution() const {
  std::map<Place, BigInt> m;
  for (const auto& [p, k] : terms_) div_insert(m, p.involution(), k);
  div_drop_zeros(m);
  return Divisor(field_, std::move(m));
}

BigInt Divisor::degree() const {
  BigInt d;
  for (const auto& kv : terms_) mpz_add(d.get(), d.get(), kv.second.get());
  return d;
}

// A place that is not stored has multiplicity zero; partial_cmp depends on this.
BigInt Divisor::coefficient(const Place& p) const {
  auto it = terms_.find(p);
  return it == terms_.end() ? BigInt() : it->second;
}

std::vector<std::pair<Place, BigInt>> Divisor::terms() const { return {terms_.begin(), terms_.end()}; }

std::vector<FiniteTerm> Divisor::finite_terms() const {
  std::vector<FiniteTerm> out;
  for (const auto& [p, k] : terms_)
    if (!p.is_infinite()) out.push_back(FiniteTerm{p.x(), p.y(), k});
  return out;
}

std::vector<Place> Divisor::support() const {
  std::vector<Place> out;
  for (const auto& kv : terms_) out.push_back(kv.first);
  return out;
}

bool Divisor::is_effective() const {
  for (const auto& kv : terms_)
    if (kv.second.sign() < 0) return false;
  return true;
}

// Both maps are sorted by the same place order and hold no zeros, so equal divisors match entry by
// entry. The size test also keeps the second iterator within its map.
bool Divisor::eq(const Divisor& o) const {
  if (!field_.same_curve(o.field_) || terms_.size() != o.terms_.size()) return false;
  for (auto a = terms_.begin(), b = o.terms_.begin(); a != terms_.end(); ++a, ++b)
    if (!(a->first == b->first) || !(a->second == b->second)) return false;
  return true;
}

// Compares multiplicities place by place over both supports, since a place missing from one side
// counts as zero there. For 2·P against P + Q, P gives greater and Q gives less, so the two are
// incomparable. Visiting a shared place twice changes nothing.
DivisorOrder Divisor::partial_cmp(const Divisor& o) const {
  if (!field_.same_curve(o.field_)) return DivisorOrder::Incomparable;
  bool less = false, greater = false;
  auto visit = [&](const Place& p) {
    const int c = compare(coefficient(p), o.coefficient(p));
    less |= c < 0;
    greater |= c > 0;
  };
  for (const auto& kv : terms_) visit(kv.first);
  for (const auto& kv : o.terms_) visit(kv.first);
  if (less && greater) return DivisorOrder::Incomparable;
  if (less) return DivisorOrder::Less;
  if (greater) return DivisorOrder::Greater;
  return DivisorOrder::Equal;
}

std::string Divisor::fmt() const {
  if (terms_.empty()) return "0";
  std::string out;
  for (const auto& [p, k] : terms_) {
    if (!out.empty()) out += " + ";
    // Only a multiplicity of exactly 1 is left out; -1 is written in full.
    if (mpz_cmp_ui(k.get(), 1) == 0) out += p.fmt();
    else out += k.to_decimal() + "·" + p.fmt();
  }
  return out;
}

}  // namespace talvoro
