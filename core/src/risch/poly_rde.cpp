#include "risch/poly_rde.hpp"

#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"
#include "risch/nf_flint.hpp"

namespace talvoro {

namespace {

bool polyrde_step_ok() {
  if (is_cancelled()) return false;
  return budget_tick().has_value();
}

// The memory of the coefficients still to come, watched while the recurrence runs
// (GrowthWatch): its coefficients grow like factorials (y' + y = x^100000 has y_i = ±100000!/i!,
// some 9 GB in all), and GMP aborts the process when an allocation fails. A refusal is parked
// in the Risch budget slot, where the exponential case finds it and reports it as the budget's
// stop.
bool polyrde_admit(GrowthWatch& growth, std::uint64_t left, const BigRat& last) {
  const std::uint64_t limbs = mpz_size(mpq_numref(last.get())) + mpz_size(mpq_denref(last.get()));
  if (auto room = growth.step(left, 8 * limbs + 32); !room) {
    risch_budget_error_slot() = room.error();
    return false;
  }
  return true;
}

}  // namespace

PolyRdeResult solve_poly_rde(std::int64_t k, const RatUniPoly& b0, const RatUniPoly& c0) {
  const RatUniPoly b = qpoly_trim(b0), c = qpoly_trim(c0);
  if (c.empty()) return {RdeVerdict::Solved, {}};
  if (b.empty()) return {RdeVerdict::Solved, qpoly_antiderivative(c)};
  if (k == 0) fatal("solve_poly_rde called with k=0: caller bug");
  const std::int64_t m = qpoly_degree(b), nn = qpoly_degree(c) - m;
  if (nn < 0) return {RdeVerdict::NoSolution, {}};
  const BigRat kk = BigRat::from_i64(k);
  BigRat l_inv;
  mpq_mul(l_inv.get(), kk.get(), b[static_cast<std::size_t>(m)].get());
  mpq_inv(l_inv.get(), l_inv.get());
  std::vector<BigRat> kb(static_cast<std::size_t>(m));
  for (std::int64_t j = 0; j < m; ++j) kb[static_cast<std::size_t>(j)] = kk * b[static_cast<std::size_t>(j)];
  std::vector<BigRat> y(static_cast<std::size_t>(nn) + 1);
  BigRat s, t;
  GrowthWatch growth;
  for (std::int64_t i = nn; i >= 0; --i) {
    if (!polyrde_step_ok()) return {RdeVerdict::Undecided, {}};
    const std::int64_t w = i + m;  // the power of x whose equation fixes y[i]
    s = qpoly_coeff(c, w);
    if (w + 1 <= nn) {
      mpq_set_si(t.get(), w + 1, 1);
      mpq_mul(t.get(), t.get(), y[static_cast<std::size_t>(w + 1)].get());
      mpq_sub(s.get(), s.get(), t.get());
    }
    for (std::int64_t j = 0; j < m; ++j) {
      if (w - j > nn) continue;
      mpq_mul(t.get(), kb[static_cast<std::size_t>(j)].get(), y[static_cast<std::size_t>(w - j)].get());
      mpq_sub(s.get(), s.get(), t.get());
    }
    mpq_mul(y[static_cast<std::size_t>(i)].get(), s.get(), l_inv.get());
    if (!polyrde_admit(growth, static_cast<std::uint64_t>(i), y[static_cast<std::size_t>(i)])) return {RdeVerdict::Undecided, {}};
  }
  // The recurrence fixed y from the equations of the powers x^m … x^(m+nn); those of the powers
  // below x^m decide whether y' + k·b·y = c holds. Each equation is checked in place, one
  // coefficient at a time with a checkpoint: y's coefficients grow like factorials, so the
  // product b·y and the derivative y' are as large as y itself and no single pass over them
  // may run unchecked.
  for (std::int64_t w = 0; w <= m + nn; ++w) {
    if (!polyrde_step_ok()) return {RdeVerdict::Undecided, {}};
    mpq_set_ui(s.get(), 0, 1);
    if (w + 1 <= nn) {
      mpq_set_si(t.get(), w + 1, 1);
      mpq_mul(s.get(), t.get(), y[static_cast<std::size_t>(w + 1)].get());
    }
    for (std::int64_t j = 0; j <= m && j <= w; ++j) {
      if (w - j > nn) continue;
      mpq_mul(t.get(), kk.get(), b[static_cast<std::size_t>(j)].get());
      mpq_mul(t.get(), t.get(), y[static_cast<std::size_t>(w - j)].get());
      mpq_add(s.get(), s.get(), t.get());
    }
    if (!mpq_equal(s.get(), qpoly_coeff(c, w).get())) return {RdeVerdict::NoSolution, {}};
  }
  return {RdeVerdict::Solved, qpoly_trim(RatUniPoly(std::move(y)))};
}

NfPolyRdeResult solve_poly_rde_k(const NfCtx& field, std::int64_t k, const NfPoly& b0, const NfPoly& c0) {
  const NfPoly b = nfpoly_trim(b0), c = nfpoly_trim(c0);
  if (c.empty()) return {RdeVerdict::Solved, {}};
  if (b.empty()) return {RdeVerdict::Solved, nfpoly_integrate(field, c)};
  if (k == 0) fatal("solve_poly_rde_k called with k=0: caller bug");
  using detail::NfElemF;
  const detail::NfFlintField& f = *field.flint;
  nf_struct* nf = f.get();
  const std::int64_t m = nfpoly_degree(b), nn = nfpoly_degree(c) - m;
  if (nn < 0) return {RdeVerdict::NoSolution, {}};
  const detail::NfPolyF bf = detail::nfpoly_load(f, b), cf = detail::nfpoly_load(f, c);
  NfElemF kk = detail::nf_elem_from_i64(f, k), l(f), l_inv(f);
  nf_elem_mul(l.get(), kk.get(), bf[static_cast<std::size_t>(m)].get(), nf);
  if (l.is_zero()) return {RdeVerdict::Undecided, {}};
  nf_elem_inv(l_inv.get(), l.get(), nf);
  std::vector<NfElemF> kb;
  for (std::int64_t j = 0; j < m; ++j) {
    kb.emplace_back(f);
    nf_elem_mul(kb.back().get(), kk.get(), bf[static_cast<std::size_t>(j)].get(), nf);
  }
  detail::NfPolyF y(static_cast<std::size_t>(nn) + 1, NfElemF(f));
  NfElemF s(f), t(f);
  for (std::int64_t i = nn; i >= 0; --i) {
    if (!polyrde_step_ok()) return {RdeVerdict::Undecided, {}};
    const std::int64_t w = i + m;
    if (w < static_cast<std::int64_t>(cf.size())) nf_elem_set(s.get(), cf[static_cast<std::size_t>(w)].get(), nf);
    else nf_elem_zero(s.get(), nf);
    if (w + 1 <= nn) {
      nf_elem_scalar_mul_si(t.get(), y[static_cast<std::size_t>(w + 1)].get(), static_cast<slong>(w + 1), nf);
      nf_elem_sub(s.get(), s.get(), t.get(), nf);
    }
    for (std::int64_t j = 0; j < m; ++j) {
      if (w - j > nn) continue;
      nf_elem_mul(t.get(), kb[static_cast<std::size_t>(j)].get(), y[static_cast<std::size_t>(w - j)].get(), nf);
      nf_elem_sub(s.get(), s.get(), t.get(), nf);
    }
    nf_elem_mul(y[static_cast<std::size_t>(i)].get(), s.get(), l_inv.get(), nf);
    if (auto m = check_memory(); !m) {
      risch_budget_error_slot() = m.error();
      return {RdeVerdict::Undecided, {}};
    }
  }
  NfPoly yy = detail::nfpoly_unload(y);
  NfPoly kby = nfpoly_mul(field, b, yy);
  kby = nfpoly_scale(field, kby, nf_from_i64(field, k));
  if (!nfpoly_eq(nfpoly_add(field, nfpoly_derivative(field, yy), kby), detail::nfpoly_unload(cf))) return {RdeVerdict::NoSolution, {}};
  return {RdeVerdict::Solved, std::move(yy)};
}

}  // namespace talvoro
