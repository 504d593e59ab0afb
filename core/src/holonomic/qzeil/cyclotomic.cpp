// Cyclotomic arithmetic and the root-of-unity specialisation (see cyclotomic.hpp).
#include "holonomic/qzeil/cyclotomic.hpp"

#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "holonomic/qflint.hpp"

namespace talvoro {

// A recurrence over Q(q) is carried to a primitive d-th root of unity by working modulo the
// cyclotomic polynomial Phi_d. Powers of Phi_d are first divided out of numerator and denominator;
// their difference decides between zero, a pole and an ordinary residue. The main routine
// evaluates sums and coefficients exactly in Q(q), confirms that the recurrence holds there, maps
// both, and confirms it again in the quotient field. Only then does it look at individual terms.
// Failed checks come back as errors, while a pole or an undecided boundary is a status in the
// record, which the last function puts into words.
RatUniPoly cyclotomic_poly(std::uint32_t d) {
  holo_flint::ZPoly p;
  fmpz_poly_cyclotomic(p.get(), d == 0 ? 1 : d);
  std::vector<BigRat> c(static_cast<std::size_t>(fmpz_poly_length(p.get())));
  // Only numerators are written, as the coefficients are integers and a fresh BigRat has
  // denominator 1. For d = 6 the list is [1, -1, 1], that is q^2 - q + 1.
  for (std::size_t i = 0; i < c.size(); ++i) fmpz_get_mpz(mpq_numref(c[i].get()), p.get()->coeffs + i);
  return RatUniPoly(std::move(c));
}

// Splits f0 as phi^v times a cofactor that phi does not divide, and returns both. For phi = q - 1
// and f0 = (q - 1)^2·(q + 1) that is v = 2 and q + 1. Zero is divisible without end, so it has no
// valuation and gives none.
std::optional<std::pair<std::uint64_t, RatUniPoly>> cyclotomic_poly_valuation(const RatUniPoly& phi, const RatUniPoly& f0) {
  holo_flint::QPoly f, p, q;
  holo_flint::load(f, f0);
  if (f.is_zero()) return std::nullopt;
  holo_flint::load(p, phi);
  std::uint64_t v = 0;
  // Exact division by phi while it comes out (a zero phi divides nothing).
  while (!p.is_zero() && fmpq_poly_divides(q.get(), f.get(), p.get())) {
    // The quotient becomes the next dividend by a swap, without copying coefficients. When the
    // loop ends, f holds the cofactor.
    fmpq_poly_swap(f.get(), q.get());
    ++v;
  }
  return std::make_pair(v, holo_flint::unload(f));
}

std::optional<std::int64_t> cyclotomic_valuation(const RatUniPoly& phi, const QxFrac& x) {
  if (x.is_zero()) return std::nullopt;
  const auto vn = cyclotomic_poly_valuation(phi, x.num);
  const auto vd = cyclotomic_poly_valuation(phi, x.den);
  // The result is negative exactly when phi divides the denominator more often than the numerator:
  // 1/(q + 1) has valuation -1 at q + 1. vn needs no test because x is non-zero here.
  return static_cast<std::int64_t>(vn->first) - static_cast<std::int64_t>(vd ? vd->first : 0);
}

// Gives the image of x modulo phi: the empty polynomial for zero, none for a pole. Comparing
// valuations rather than testing the denominator alone keeps the answer right when num and den
// still share phi. With phi = q + 1, (q^2 - 1)/(q + 1) has valuation 1 on both sides, and the
// cofactors q - 1 and 1 give the residue -2.
std::optional<RatUniPoly> cyclotomic_specialize(const RatUniPoly& phi, const QxFrac& x) {
  if (x.is_zero()) return RatUniPoly();
  auto [vn, cn] = *cyclotomic_poly_valuation(phi, x.num);
  auto [vd, cd] = *cyclotomic_poly_valuation(phi, x.den);
  if (vn > vd) return RatUniPoly();
  if (vn < vd) return std::nullopt;
  // The residues modulo phi of both cofactors, on FLINT's polynomials.
  holo_flint::QPoly p, a, b, ra, rb;
  holo_flint::load(p, phi);
  holo_flint::load(a, cn);
  holo_flint::load(b, cd);
  fmpq_poly_rem(ra.get(), a.get(), p.get());
  fmpq_poly_rem(rb.get(), b.get(), p.get());
  // phi does not divide cd and a cyclotomic phi is irreducible over Q, so the residue of cd is
  // invertible.
  auto inv = RatUniPoly::inv_mod(phi, holo_flint::unload(rb));
  if (!inv) return std::nullopt;
  return RatUniPoly::mul_mod(phi, holo_flint::unload(ra), *inv);
}

std::string_view specialization_status_text(QRootOfUnitySpecialization::Status s) {
  switch (s) {
    case QRootOfUnitySpecialization::Status::Specializes: return "specializes";
    case QRootOfUnitySpecialization::Status::Obstructed: return "obstructed";
    case QRootOfUnitySpecialization::Status::Unknown: return "unknown";
  }
  return "unknown";
}

namespace {

using QKind = QHolonomicError::Kind;
using QStatus = QRootOfUnitySpecialization::Status;

std::optional<BudgetError> cy_poll() {
  // Returns the first reason to stop, asking about cancellation before budget and memory; none
  // means carry on.
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

// An obstructed record: the window, modulus and valuations kept, the specialised values dropped.
QRootOfUnitySpecialization cy_obstructed(QRootOfUnitySpecialization s, std::string reason) {
  s.status = QStatus::Obstructed;
  s.reason = std::move(reason);
  // The caller may have filled these lists in part when it met the pole, so they are emptied lest
  // a partial result be read as a full one.
  s.sums.clear();
  s.coefficients.clear();
  s.effective_support.clear();
  s.nonzero_terms = 0;
  s.is_termwise_regular = false;
  return s;
}

}  // namespace

std::expected<QRootOfUnitySpecialization, QHolonomicError> specialize_at_root_of_unity(
    const QZeilbergerCertificate& cert, std::uint32_t d, std::int64_t n) {
  // This keeps d = 0 out, which cyclotomic_poly would otherwise treat as 1.
  if (d < 1 || d > kMaxRootOfUnityOrder)
    return std::unexpected(QHolonomicError(
        QKind::InvalidInput, fmt::format("the order of the root of unity must be between 1 and {}, got {}", kMaxRootOfUnityOrder, d)));
  QRootOfUnitySpecialization out;
  out.modulus = cyclotomic_poly(d);
  out.n = n;
  out.d = d;
  // An undecided boundary is an ordinary result, not an error. It is returned before n is checked,
  // with modulus, n and d already filled in.
  if (const auto* u = std::get_if<QBoundaryUnknown>(&cert.boundary)) {
    out.status = QStatus::Unknown;
    out.reason =
        "the generic boundary verdict is already \"unknown\", so there is no proved Q(q) recurrence for the sum to "
        "specialise: " +
        u->reason;
    return out;
  }
  if (n < cert.n_min)
    return std::unexpected(QHolonomicError(
        QKind::InvalidInput,
        fmt::format("the boundary verdict covers n >= {}, so it cannot be specialised at n = {}", cert.n_min, n)));
  const std::uint64_t order = cert.order;
  std::int64_t last;
  // The unsigned comparison comes first so that the cast to signed keeps its value. Passing both
  // tests also means that every later n + i with i <= order fits. With n = INT64_MAX - 1, order 1
  // passes and order 2 is refused.
  if (order > static_cast<std::uint64_t>(INT64_MAX) || __builtin_add_overflow(n, static_cast<std::int64_t>(order), &last))
    return std::unexpected(QHolonomicError(
        QKind::Unsupported, fmt::format("the index n + {} leaves the range of signed 64-bit integers", order)));
  const RatUniPoly& phi = out.modulus;
  auto window = q_support_window(cert.term, n, cert.n_min);
  if (!window) return std::unexpected(window.error());
  out.window = *window;
  std::vector<QxFrac> sums;
  // A recurrence of this order links order + 1 consecutive sums, S(n) to S(n + order), stored so
  // that sums[i] belongs to n + i.
  for (std::uint64_t i = 0; i <= order; ++i) {
    auto s = q_sum_at(cert.term, n + static_cast<std::int64_t>(i), cert.n_min);
    if (!s) return std::unexpected(s.error());
    sums.push_back(std::move(*s));
  }
  // One coefficient per sum is required. The loops below use one index for both lists, so a longer
  // coefficient list would read past the end of sums.
  if (cert.coeff_polys.size() != order + 1)
    return std::unexpected(QHolonomicError(
        QKind::VerificationFailed,
        fmt::format("the certificate reports order {} but carries {} coefficients", order, cert.coeff_polys.size())));
  std::vector<QxFrac> coeffs;
  for (const QxPoly& p : cert.coeff_polys) {
    auto v = q_poly_at_q_power(p, n);
    if (!v) return std::unexpected(q_evaluation_stop(v.error()));
    coeffs.push_back(std::move(*v));
  }
  // Checks that the sum of a_i(q^n)·S(n + i) is exactly zero in Q(q) before anything is reduced
  // modulo phi. Afterwards a failure could be hidden, because any multiple of phi becomes zero.
  QxFrac premise = QxFrac::zero();
  for (std::size_t i = 0; i < coeffs.size(); ++i) premise = QxFrac::add(premise, QxFrac::mul(coeffs[i], sums[i]));
  if (!premise.is_zero())
    return std::unexpected(QHolonomicError(
        QKind::VerificationFailed,
        fmt::format("the proved Q(q) recurrence does not annihilate the exact q-series sums at n = {}; refusing to "
                    "specialise a premise that does not hold",
                    n)));
  // All valuations are recorded before the first possible obstruction, so an obstructed record
  // still carries the full list. A sum equal to zero gets an empty entry.
  for (const QxFrac& s : sums) out.valuations.push_back(cyclotomic_valuation(phi, s));
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    auto c = cyclotomic_specialize(phi, coeffs[i]);
    if (!c)
      return cy_obstructed(std::move(out),
                           fmt::format("the recurrence coefficient a_{}(q**{}) has Phi_{}-adic valuation {} (< 0), i.e. "
                                       "a pole at a primitive {}-th root of unity",
                                       i, n, d, *cyclotomic_valuation(phi, coeffs[i]), d));
    out.coefficients.push_back(std::move(*c));
  }
  // Sums come after coefficients, so when both have poles the reported reason names a coefficient.
  for (std::size_t j = 0; j < sums.size(); ++j) {
    auto c = cyclotomic_specialize(phi, sums[j]);
    if (!c)
      return cy_obstructed(std::move(out),
                           fmt::format("the sum S({}) has Phi_{}-adic valuation {} (< 0), i.e. a pole at a primitive "
                                       "{}-th root of unity",
                                       n + static_cast<std::int64_t>(j), d, *cyclotomic_valuation(phi, sums[j]), d));
    out.sums.push_back(std::move(*c));
  }
  // Repeats the recurrence check on the images, now modulo phi. An empty acc is the zero residue.
  RatUniPoly acc;
  for (std::size_t i = 0; i < out.coefficients.size(); ++i)
    acc = RatUniPoly::add_mod(phi, acc, RatUniPoly::mul_mod(phi, out.coefficients[i], out.sums[i]));
  if (!acc.empty())
    return std::unexpected(QHolonomicError(
        QKind::VerificationFailed,
        fmt::format("the specialised recurrence failed its own re-check in Q(zeta_{}) at n = {}; refusing to return it", d, n)));
  // Starts true and is cleared by the first bad term, which ends both loops. The sums can be
  // regular while their terms are not: at phi = q + 1, the terms 1/(q + 1) and -1/(q + 1) each
  // have a pole but add up to 0. A false value is therefore reported in the record and not treated
  // as an obstruction.
  out.is_termwise_regular = true;
  for (std::uint64_t j = 0; j <= order && out.is_termwise_regular; ++j) {
    const std::int64_t nj = n + static_cast<std::int64_t>(j);
    // The window is computed anew for each index, as the range of k may change with n.
    auto w = q_support_window(cert.term, nj, cert.n_min);
    if (!w) return std::unexpected(w.error());
    for (std::int64_t k = w->first; k <= w->second; ++k) {
      // Polled once per term, since windows can be long and each term needs exact arithmetic.
      if (auto stop = cy_poll()) return std::unexpected(q_evaluation_stop(*stop));
      auto v = q_term_value(cert.term, nj, k);
      if (!v) return std::unexpected(q_evaluation_stop(v.error()));
      // A term without a value counts against regularity just like one with a pole.
      if (!*v || !cyclotomic_specialize(phi, **v)) {
        out.is_termwise_regular = false;
        break;
      }
      // Leaves before ++k could overflow when the window ends at the largest 64-bit value.
      if (k == INT64_MAX) break;
    }
  }
  // The support figures describe the window of n alone, not those of the later sums S(n + 1)
  // onwards.
  for (std::int64_t k = window->first; k <= window->second; ++k) {
    if (auto stop = cy_poll()) return std::unexpected(q_evaluation_stop(*stop));
    auto v = q_term_value(cert.term, n, k);
    if (!v) return std::unexpected(q_evaluation_stop(v.error()));
    if (!*v || (*v)->is_zero()) {
      // The continue below would skip the check at the end of the body, so the overflow guard is
      // repeated here.
      if (k == INT64_MAX) break;
      continue;
    }
    ++out.nonzero_terms;
    auto sp = cyclotomic_specialize(phi, **v);
    // k is listed only if its term has an image and that image is non-zero, so a term divisible by
    // phi raises nonzero_terms but is left out here.
    if (sp && !sp->empty()) out.effective_support.push_back(k);
    if (k == INT64_MAX) break;
  }
  out.status = QStatus::Specializes;
  return out;
}

bool specialization_is_vacuous(const QRootOfUnitySpecialization& s) {
  // An empty coefficient list must be refused explicitly, as the loop below would find no
  // counterexample in it and report a vacuous recurrence.
  if (s.status != QStatus::Specializes || s.coefficients.empty()) return false;
  for (const RatUniPoly& c : s.coefficients)
    if (!c.empty()) return false;
  return true;
}

// Obstructed and undecided records return early with their own text, because the statements
// further down hold only after a successful specialisation.
std::vector<std::string> specialization_side_conditions(const QRootOfUnitySpecialization& s) {
  const std::string n = std::to_string(s.n), d = std::to_string(s.d);
  if (s.status == QStatus::Obstructed)
    return {"the specialisation at a primitive " + d + "-th root of unity is obstructed: " + s.reason +
                ". Nothing about the specialised sum or recurrence follows; the proved statement remains the Q(q) one "
                "with q transcendental",
            "an obstruction here is a proof that this route is blocked, not a proof that the specialised identity is "
            "false"};
  if (s.status == QStatus::Unknown)
    return {"the specialisation was not decided: " + s.reason + ". Nothing follows about q = zeta_" + d};
  std::vector<std::string> out;
  out.push_back("every coefficient a_i(q**" + n + ") and every sum S(" + n +
                "+i) was proved to have non-negative Phi_" + d +
                "-adic valuation, so the specialisation map at a primitive " + d +
                "-th root of unity is defined on all of them and carries the proved Q(q) recurrence to "
                "sum_i a_i(zeta^" + n + ")*S_zeta(" + n + "+i) = 0 in Q(zeta_" + d +
                "); the specialised identity was re-checked in exact cyclotomic arithmetic");
  // Tested before the leading coefficient, because a vacuous recurrence has a zero leading
  // coefficient as well and needs the stronger statement.
  if (specialization_is_vacuous(s))
    out.push_back("the specialised recurrence is VACUOUS: every a_i(zeta^" + n +
                  ") vanishes at a primitive " + d +
                  "-th root of unity, so the statement is 0 = 0 and constrains nothing. The specialised sum values "
                  "are still correct");
  else if (s.coefficients.empty() || s.coefficients.back().empty())
    out.push_back("the leading coefficient a_J(zeta^" + n + ") vanishes at a primitive " + d +
                  "-th root of unity, so the specialised recurrence does not determine the last value from the "
                  "earlier ones");
  if (!s.is_termwise_regular)
    out.push_back("at least one individual summand F(m, k) inside the window has a pole at a primitive " + d +
                  "-th root of unity: the reported S_zeta values are the images of the exact Q(q) sums, and are NOT "
                  "the sums of the specialised summands");
  // The comparison also keeps the unsigned subtraction below from wrapping. With 5 non-zero terms
  // and 3 in the effective support, the text reports 2 of the 5.
  if (s.effective_support.size() < s.nonzero_terms)
    out.push_back("the support shrank under specialisation: " +
                  std::to_string(s.nonzero_terms - s.effective_support.size()) + " of the " +
                  std::to_string(s.nonzero_terms) + " terms that are non-zero in Q(q) vanish at a primitive " + d +
                  "-th root of unity (the q-Lucas phenomenon). The sum is still over the same window; the vanishing "
                  "terms simply contribute nothing");
  out.push_back(
      "zeta_d is any primitive d-th root of unity: the statement is an identity in Q(zeta_d) = Q[q]/(Phi_d(q)), so it "
      "holds for every primitive d-th root at once, not for one chosen embedding");
  return out;
}

}  // namespace talvoro
