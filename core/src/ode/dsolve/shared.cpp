/*
 * Supplies the solvers with checked list operations, tests for zero and sign, and text and context
 * helpers. The slicing functions validate their bounds before they index, then append results in
 * order. The sign and non-zero tests answer conservatively: what they cannot prove comes back as
 * Unknown or false. The context helpers search before they append, so first-insertion order is
 * kept.
 */
#include "ode/dsolve/shared.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/stop.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

namespace {

void shared_check_range(std::size_t lo, std::size_t hi, std::size_t size) {
  TALVORO_ASSERT(lo <= hi && hi <= size, "index out of range");
}

}  // namespace

IdList matrix_row_slice(const Matrix& m, std::size_t row, std::size_t lo, std::size_t hi) {
  shared_check_range(lo, hi, m.cols);
  TALVORO_ASSERT(row < m.rows, "index out of range");
  IdList out;
  for (std::size_t j = lo; j < hi; ++j) out.push_back(m.entries[row * m.cols + j]);
  return out;
}

IdList row_vector_products(const ExprPool& pool, const ExprRows& rows, std::size_t k, const IdList& v, std::size_t lo,
                           std::size_t hi) {
  TALVORO_ASSERT(k < rows.size(), "index out of range");
  // The shorter of the row and v bounds the range, so neither is read past its end.
  shared_check_range(lo, hi, std::min(rows[k].size(), v.size()));
  IdList out;
  for (std::size_t i = lo; i < hi; ++i) out.push_back(mul(pool, {rows[k][i], v[i]}));
  return out;
}

IdList matrix_vector_product(const ExprPool& pool, const ExprRows& rows, const IdList& v, std::size_t n, std::size_t lo,
                             std::size_t hi) {
  shared_check_range(lo, hi, rows.size());
  IdList out;
  for (std::size_t k = lo; k < hi; ++k) {
    // A stop leaves the result shorter than hi − lo, so a caller must rule out a stop before
    // indexing it.
    if (!ode_detail::checkpoint()) break;
    out.push_back(expand_simplify(pool, add(pool, row_vector_products(pool, rows, k, v, 0, n))));
  }
  return out;
}

IdList diagonal_simplified(const ExprPool& pool, const Matrix& m, std::size_t lo, std::size_t hi) {
  shared_check_range(lo, hi, std::min(m.rows, m.cols));
  IdList out;
  // i·(cols + 1) equals i·cols + i, the diagonal in row-major storage: with 3 columns, i = 2 reads
  // entry 8.
  for (std::size_t i = lo; i < hi; ++i) out.push_back(expand_simplify(pool, m.entries[i * (m.cols + 1)]));
  return out;
}

IdList power_list(const ExprPool& pool, ExprId base, std::size_t lo, std::size_t hi) {
  TALVORO_ASSERT(lo <= hi, "index out of range");
  IdList out;
  for (std::size_t i = lo; i < hi; ++i) {
    // Exponent 0 bypasses pow, so the entry is 1 even for a base of 0.
    if (i == 0) out.push_back(int_node(pool, 1));
    else out.push_back(expand_simplify(pool, pow(pool, base, int_node(pool, static_cast<std::int64_t>(i)))));
  }
  return out;
}

std::vector<double> diagonal_quotients(std::span<const double> rhs, const F64Rows& rows, std::size_t lo,
                                       std::size_t hi) {
  shared_check_range(lo, hi, std::min(rhs.size(), rows.size()));
  std::vector<double> out;
  for (std::size_t k = lo; k < hi; ++k) {
    TALVORO_ASSERT(k < rows[k].size(), "index out of range");
    // A zero pivot yields an infinity or NaN here, which the caller has to handle.
    out.push_back(rhs[k] / rows[k][k]);
  }
  return out;
}

bool contains_symbol(const ExprPool& pool, ExprId expr) {
  return any_node(pool, expr, [&](ExprId e) { return pool.kind(e) == NodeKind::Symbol; });
}

bool is_provably_nonzero_constant(const ExprPool& pool, ExprId expr) {
  if (const std::optional<double> v = literal_to_f64(pool, expr)) return !(*v == 0.0);
  // False means not proven: an inconclusive zero test lands here too, so it must not be read as
  // zero.
  return !contains_symbol(pool, expr) && zero_test(pool, expr) == ZeroTest::NonZero;
}

FactSign sign_from_facts(std::span<const Fact> facts, const ExprPool& pool, ExprId expr) {
  // The expression and the facts go through the same normalisation, so that multiples written
  // differently can match.
  const ExprId e = distribute_powers_then_simplify(expr, pool);
  FactSign answer = FactSign::Unknown;
  for (const Fact& fact : facts) {
    if (fact.kind != FactKind::NonZero && fact.kind != FactKind::Positive) continue;
    // A stop discards even a NonZero already found.
    if (!ode_detail::checkpoint()) return FactSign::Unknown;
    const ExprId f = distribute_powers_then_simplify(fact.expr, pool);
    const std::optional<double> q = is_rational_multiple(pool, e, f);
    if (!q) continue;
    if (fact.kind == FactKind::NonZero) {
      // The scan goes on after a NonZero match because a later Positive fact says more.
      if (answer == FactSign::Unknown) answer = FactSign::NonZero;
    } else {
      // With a Positive fact on u, the expression −2·u has a negative ratio to it and is Negative.
      return *q > 0.0 ? FactSign::Positive : FactSign::Negative;
    }
  }
  return answer;
}

double max_modulus(double floor, std::span<const Cplx> first, std::span<const Cplx> second) {
  double m = floor;
  for (std::span<const Cplx> list : {first, second})
    for (const Cplx& z : list) {
      // hypot avoids overflow from squaring large parts; two empty lists leave floor as the
      // result.
      const double mod = std::hypot(z.re, z.im);
      if (!std::isnan(mod)) m = std::max(m, mod);
    }
  return m;
}

std::string truncate_message(std::string text) {
  constexpr std::size_t kLimit = 400;
  if (text.size() <= kLimit) return text;
  std::size_t cut = kLimit;
  // Back up over UTF-8 continuation bytes (10xxxxxx) so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  text.resize(cut);
  return text;
}

void push_note(DsolveContext& context, std::string text) {
  if (std::find(context.notes.begin(), context.notes.end(), text) == context.notes.end())
    context.notes.push_back(std::move(text));
}

void push_nonzero_condition(DsolveContext& context, ExprId expr) {
  // The domain is fixed to Real, so repeated conditions on one expression compare equal.
  const Fact f{FactKind::NonZero, Domain::Real, expr};
  if (std::find(context.side_conditions.begin(), context.side_conditions.end(), f) == context.side_conditions.end())
    context.side_conditions.push_back(f);
}

}  // namespace talvoro
