// Groebner bases, parametric bases, ideals, differential elimination and DAE index reduction.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_mpoly.hpp"
#include "groebner/basis.hpp"
#include "groebner/buchberger.hpp"
#include "groebner/convert.hpp"
#include "groebner/dae.hpp"
#include "groebner/diffalg.hpp"
#include "groebner/f5.hpp"
#include "groebner/fglm.hpp"
#include "groebner/ideal.hpp"
#include "groebner/parametric.hpp"
#include "groebner/primary.hpp"
#include "groebner/reduce.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "ode/pantelides.hpp"

namespace talvoro::groebner_test {

namespace {

// A polynomial from text over named one-letter-or-longer variables: terms joined by + and -,
// each a product (*) of integers, fractions a/b and powers name^k.
GbPoly gbt_poly(const std::string& text, const std::vector<std::string>& vars) {
  // Terms are folded into p one at a time. For example "2*x - 1/3" over {x, y} first adds 2 at
  // exponents (1, 0), then -1/3 at (0, 0).
  GbPoly p;
  p.n_vars = vars.size();
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  // One pass reads one signed term. Spaces are skipped before the end test, so trailing blanks end
  // the loop instead of starting an empty term.
  while (true) {
    skip();
    if (i >= text.size()) break;
    int sign = 1;
    // A run of signs folds into one, each minus flipping it, so "- -x" reads as +x. A term with no
    // sign keeps +1, which is how the first term is usually written.
    while (i < text.size() && (text[i] == '+' || text[i] == '-' || text[i] == ' ')) {
      if (text[i] == '-') sign = -sign;
      ++i;
    }
    // Starting from the sign lets a term without digits work: "-x" gets the coefficient -1, and
    // "-3*x" becomes -1 times 3.
    BigRat coeff = BigRat::from_i64(sign);
    ExpVec e(vars.size(), 0);
    while (true) {
      skip();
      if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // The digits build up in a long, so literals must fit one. The denominator stays 1 unless
        // a slash follows, and a slash needs digits after it because den restarts from 0.
        long num = 0, den = 1;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) num = num * 10 + (text[i++] - '0');
        if (i < text.size() && text[i] == '/') {
          ++i;
          den = 0;
          while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) den = den * 10 + (text[i++] - '0');
        }
        // Multiplying instead of assigning allows several numbers in one term: "2*3*x" gives 6x.
        coeff = coeff * BigRat::from_i64(num, den);
      } else {
        std::string name;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) name += text[i++];
        const auto it = std::find(vars.begin(), vars.end(), name);
        // This also stops malformed text. A character that cannot start a factor, or a sign with
        // nothing after it as in "x +", leaves name empty, and the empty name is not found in
        // vars.
        if (it == vars.end()) throw std::runtime_error("unknown variable " + name);
        std::uint32_t k = 1;
        if (i < text.size() && text[i] == '^') {
          ++i;
          k = 0;
          while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) k = k * 10 + (text[i++] - '0');
        }
        // Adding to the exponent makes repeated factors combine, so "x*y*x" gives x^2*y.
        e[static_cast<std::size_t>(it - vars.begin())] += k;
      }
      skip();
      // Factors need an explicit *. Any other character ends the term and the outer loop starts a
      // new one, so "2 x" would read as 2 + x, not as 2x.
      if (i < text.size() && text[i] == '*') {
        ++i;
        continue;
      }
      break;
    }
    // Going through add merges like terms: "x + x" ends as the single term 2x, where a plain
    // insert into the term map would keep just one of them.
    p = GbPoly::add(p, GbPoly::monomial(e, coeff));
  }
  return p;
}

std::vector<GbPoly> gbt_polys(const std::vector<std::string>& texts, const std::vector<std::string>& vars) {
  std::vector<GbPoly> out;
  for (const auto& t : texts) out.push_back(gbt_poly(t, vars));
  return out;
}

// Fails the running test if the computation returns an error, then hands back an empty basis. The
// check is EXPECT because gtest's ASSERT macros need a function returning void, so callers that
// index the result must check its size first.
std::vector<GbPoly> gbt_basis(std::vector<GbPoly> polys, MonomialOrder order) {
  auto g = groebner_basis(std::move(polys), order);
  EXPECT_TRUE(g.has_value());
  return g ? *g : std::vector<GbPoly>{};
}

// A reduced basis as a set of its (monic) polynomials.
std::set<std::vector<std::pair<std::vector<std::uint32_t>, std::string>>> gbt_set(const std::vector<GbPoly>& b,
                                                                                  MonomialOrder order) {
  // Being a set, this ignores the order of the basis elements, so two algorithms that find the
  // same reduced basis in different orders compare equal. Duplicated elements would also collapse,
  // which is why some tests check size() separately.
  std::set<std::vector<std::pair<std::vector<std::uint32_t>, std::string>>> out;
  for (const GbPoly& g : b) {
    // Reduced bases are unique only up to a scalar per element. Dividing by the leading
    // coefficient removes that freedom: 2*x + 2 and 3*x + 3 both become x + 1. The order matters,
    // since it decides which term leads.
    const GbPoly m = GbPoly::make_monic(g, order);
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> terms;
    for (const auto& [e, c] : m.terms) {
      // With a null buffer GMP allocates the string itself, through malloc unless its allocators
      // are replaced, so it is released with free below. emplace_back has copied it into a
      // std::string by then.
      char* s = mpq_get_str(nullptr, 10, c.get());
      terms.emplace_back(std::vector<std::uint32_t>(e.begin(), e.end()), s);
      free(s);
    }
    out.insert(terms);
  }
  return out;
}

// The reduced basis that FLINT's naive Buchberger algorithm and autoreduction give.
std::vector<GbPoly> gbt_flint_basis(const std::vector<GbPoly>& polys, std::size_t n, ordering_t ord) {
  fmpz_mpoly_ctx_t ctx;
  // The context fixes the variable count and the monomial order for the vectors created with it.
  // It must be initialised before them and cleared after them.
  fmpz_mpoly_ctx_init(ctx, static_cast<slong>(n), ord);
  fmpz_mpoly_vec_t F, G, H;
  fmpz_mpoly_vec_init(F, static_cast<slong>(polys.size()), ctx);
  fmpz_mpoly_vec_init(G, 0, ctx);
  fmpz_mpoly_vec_init(H, 0, ctx);
  std::vector<ulong> exp(n);
  for (std::size_t k = 0; k < polys.size(); ++k) {
    // FLINT's fmpz_mpoly holds integer coefficients, so each polynomial is scaled by the lcm of
    // its denominators. For x/2 + 3/4 the lcm is 4 and the terms become 4/2*1 = 2 and 4/4*3 = 3,
    // that is 2x + 3. The ideal over the rationals is unchanged.
    BigInt lcm(1L);
    for (const auto& [e, c] : polys[k].terms) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
    for (const auto& [e, c] : polys[k].terms) {
      BigInt v;
      // mpz_divexact is correct only when the division leaves no remainder. That holds here
      // because lcm is a multiple of every denominator of this polynomial.
      mpz_divexact(v.get(), lcm.get(), mpq_denref(c.get()));
      mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
      fmpz_t f;
      fmpz_init(f);
      fmpz_set_mpz(f, v.get());
      for (std::size_t i = 0; i < n; ++i) exp[i] = e[i];
      fmpz_mpoly_push_term_fmpz_ui(fmpz_mpoly_vec_entry(F, static_cast<slong>(k)), f, exp.data(), ctx);
      fmpz_clear(f);
    }
    // Pushing a term just appends it, in the iteration order of the term map, which need not be
    // the order of ctx. Sorting and then combining gives the canonical form that the other FLINT
    // routines expect.
    fmpz_mpoly_sort_terms(fmpz_mpoly_vec_entry(F, static_cast<slong>(k)), ctx);
    fmpz_mpoly_combine_like_terms(fmpz_mpoly_vec_entry(F, static_cast<slong>(k)), ctx);
  }
  // The naive algorithm gives a Groebner basis that may hold redundant elements. The autoreduction
  // takes such a basis as its input and returns the reduced one in H, so the two calls cannot be
  // swapped.
  fmpz_mpoly_buchberger_naive(G, F, ctx);
  fmpz_mpoly_vec_autoreduction_groebner(H, G, ctx);
  std::vector<GbPoly> out;
  for (slong k = 0; k < H->length; ++k) {
    const fmpz_mpoly_struct* p = fmpz_mpoly_vec_entry(H, k);
    GbPoly g;
    g.n_vars = n;
    for (slong t = 0; t < fmpz_mpoly_length(p, ctx); ++t) {
      fmpz_mpoly_get_term_exp_ui(exp.data(), p, t, ctx);
      ExpVec e(n, 0);
      for (std::size_t i = 0; i < n; ++i) e[i] = static_cast<std::uint32_t>(exp[i]);
      BigInt v;
      // The coefficient array runs parallel to the terms, so index t matches the exponents just
      // fetched. The coefficients are still integers and the result is not monic; gbt_set
      // normalises it before comparing.
      fmpz_get_mpz(v.get(), p->coeffs + t);
      g.terms.emplace(std::move(e), BigRat(v));
    }
    out.push_back(std::move(g));
  }
  fmpz_mpoly_vec_clear(F, ctx);
  fmpz_mpoly_vec_clear(G, ctx);
  fmpz_mpoly_vec_clear(H, ctx);
  fmpz_mpoly_ctx_clear(ctx);
  return out;
}

const std::vector<std::string> kGbtXYZ = {"x", "y", "z"};

}  // namespace

// Checks two algorithms against an independent one: FLINT vouches for groebner_basis, and
// groebner_basis then vouches for compute_f5. The seed is fixed, so with the same standard library
// a trial number in a failure message leads back to the same system.
TEST(GroebnerBuchberger, RandomIdealsAgreeWithFlintNaiveBuchberger) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> coeff(-3, 3), expo(0, 2), count(2, 3);
  const std::pair<MonomialOrder, ordering_t> orders[] = {
      {MonomialOrder::Lex, ORD_LEX}, {MonomialOrder::GrLex, ORD_DEGLEX}, {MonomialOrder::GrevLex, ORD_DEGREVLEX}};
  int skipped = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<GbPoly> polys;
    const int k = count(rng);
    for (int g = 0; g < k; ++g) {
      GbPoly p;
      p.n_vars = 3;
      // Up to three terms are drawn, with coefficients from -3 to 3 and exponents from 0 to 2. A
      // zero coefficient drops its term before exponents are drawn, and equal monomials merge or
      // cancel in add, so p can end up zero.
      for (int t = 0; t < 3; ++t) {
        const int c = coeff(rng);
        if (c == 0) continue;
        p = GbPoly::add(p, GbPoly::monomial(ExpVec{static_cast<std::uint32_t>(expo(rng)), static_cast<std::uint32_t>(expo(rng)),
                                                   static_cast<std::uint32_t>(expo(rng))},
                                            BigRat::from_i64(c)));
      }
      if (!p.is_zero()) polys.push_back(p);
    }
    if (polys.empty()) continue;
    for (const auto& [order, ford] : orders) {
      // Lex Buchberger and F5 on random systems can swell far beyond the grevlex work; such a
      // trial is stopped by a time budget and skipped rather than slowing the suite down.
      budget_push(Budget{.wall_limit = std::chrono::milliseconds(1500)});
      // The only expected failure is the time budget. The pop comes straight after the call,
      // before any branch, so each push is matched on every path and the FLINT run below is not
      // under this limit.
      auto ours_r = groebner_basis(polys, order);
      budget_pop();
      if (!ours_r) {
        ++skipped;
        continue;
      }
      const auto& ours = *ours_r;
      const auto theirs = gbt_flint_basis(polys, 3, ford);
      EXPECT_EQ(gbt_set(ours, order), gbt_set(theirs, order)) << "trial " << trial << " order " << int(order);
      // F5 gets its own allowance of 1500 ms, so a slow first algorithm does not eat into it.
      budget_push(Budget{.wall_limit = std::chrono::milliseconds(1500)});
      auto f5 = compute_f5(polys, order);
      budget_pop();
      if (!f5) {
        ++skipped;
        continue;
      }
      EXPECT_EQ(gbt_set(*f5, order), gbt_set(ours, order)) << "F5, trial " << trial;
    }
  }
  // Keeps the skipping from hollowing out the test. There are at most 40 trials times 3 orders =
  // 120 runs, and each adds at most one to skipped, so fewer than ten may be cut short.
  EXPECT_LT(skipped, 10);
}

TEST(GroebnerBuchberger, EdgeCasesOfTheBasis) {
  // No generators, or only zeros, describe the zero ideal, whose basis is empty rather than {0}.
  EXPECT_TRUE(gbt_basis({}, MonomialOrder::Lex).empty());
  GbPoly zero;
  zero.n_vars = 2;
  EXPECT_TRUE(gbt_basis({zero, zero}, MonomialOrder::Lex).empty());
  // A constant anywhere gives the basis 1.
  const auto unit = gbt_basis(gbt_polys({"x^2 - y", "x*y - 1", "y^2 - x", "x - 3"}, {"x", "y"}), MonomialOrder::GrevLex);
  ASSERT_EQ(unit.size(), 1u);
  EXPECT_EQ(unit[0].terms.size(), 1u);
  EXPECT_EQ(unit[0].terms.begin()->first, (ExpVec{0, 0}));
  // Duplicates and multiples collapse to one monic copy; coprime leading monomials make no pair.
  const auto dup = gbt_basis(gbt_polys({"2*x + 2", "x + 1", "3*x + 3"}, {"x"}), MonomialOrder::Lex);
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(gbt_set(dup, MonomialOrder::Lex), gbt_set(gbt_polys({"x + 1"}, {"x"}), MonomialOrder::Lex));
  const auto xy = gbt_basis(gbt_polys({"x", "y"}, {"x", "y"}), MonomialOrder::Lex);
  EXPECT_EQ(xy.size(), 2u);
  // Basis order: inputs first (in input order), then the elements found.
  const auto ordered = gbt_basis(gbt_polys({"x^2 - y", "x*y - x"}, {"x", "y"}), MonomialOrder::GrevLex);
  ASSERT_FALSE(ordered.empty());
  EXPECT_EQ(*GbPoly::leading_monomial(ordered[0], MonomialOrder::GrevLex), (ExpVec{2, 0}));
}

TEST(GroebnerBuchberger, PairOrderAndCriteria) {
  // The variable is called lex but holds GrevLex, and the comparisons below depend on that order.
  const auto lex = MonomialOrder::GrevLex;
  // The values are the lcm, the two element indices, the sugar and the degree. So c and d differ
  // in sugar alone (3 against 4), and a and b differ in the first index alone.
  CriticalPair a{{1, 3}, 0, 3, 4, 4}, b{{1, 3}, 1, 3, 4, 4}, c{{1, 2}, 2, 3, 3, 3}, d{{1, 2}, 2, 3, 4, 3},
      e{{3, 1}, 0, 4, 4, 4};
  // Smaller sugar first, then smaller degree, then the smaller lcm, then the more recent older
  // element.
  EXPECT_TRUE(critical_pair_less(a, c, lex));
  EXPECT_TRUE(critical_pair_less(a, b, lex));
  // Both have sugar 4, so the degree decides: 3 for d against 4 for a, and d is taken first.
  EXPECT_TRUE(critical_pair_less(a, d, lex));
  EXPECT_TRUE(critical_pair_less(e, a, lex));  // x³y above xy³ in grevlex
  std::vector<CriticalPair> heap{a, b, c, d, e};
  std::make_heap(heap.begin(), heap.end(), CriticalPairLess{lex});
  EXPECT_EQ(heap.front().i, 2u);
  EXPECT_EQ(heap.front().sugar, 3u);
  // Taken in the order c, d, b, a, e.
  std::vector<std::pair<std::size_t, std::uint32_t>> taken;
  while (!heap.empty()) {
    // pop_heap moves the top pair to the back of the vector, so it must be read from there before
    // pop_back removes it.
    std::pop_heap(heap.begin(), heap.end(), CriticalPairLess{lex});
    taken.emplace_back(heap.back().i, heap.back().degree);
    heap.pop_back();
  }
  // The recorded values are the first index and the degree, which are equal for c and d and for a
  // and e. The sugar check on the front and the direct comparisons above are what tell those
  // apart.
  EXPECT_EQ(taken, (std::vector<std::pair<std::size_t, std::uint32_t>>{{2, 3}, {2, 3}, {1, 4}, {0, 4}, {0, 4}}));

  // Product criterion: coprime leading monomials give no candidate.
  std::vector<ExpVec> lms{{2, 0}, {0, 3}};
  std::vector<std::uint32_t> sugars{2, 3};
  // The leading monomials are x² and y³, with no variable in common. By Buchberger's product
  // criterion their S-polynomial reduces to zero, so the pair is not worth queueing.
  EXPECT_FALSE(pair_candidate(lms, sugars, lms[1], 0).has_value());
  // M criterion: with x² y, x y and the new x y², the pair with x² y (lcm x² y²) is dropped in
  // favour of the one with x y (lcm x y²).
  lms = {{2, 1}, {1, 1}, {1, 2}};
  sugars = {3, 2, 3};
  std::vector<CriticalPair> pairs;
  // The list starts empty and element 2 is the new one, so the candidates are (0, 2) and (1, 2).
  // The lcm x y² of the second divides the lcm x² y² of the first, which leaves one pair.
  update_pairs(lms, sugars, pairs, 2);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].i, 1u);
  // Chain criterion: (0, 1) with lcm x² y goes when x y divides it and differs from both lcms.
  lms = {{2, 0}, {0, 2}, {1, 1}};
  // With these leading monomials the pair (0, 1) has lcm x² y². It is divisible by x y, and the
  // lcms with the new element are x² y and x y², both different from it, so the pair can go. In
  // the next check x³ does not divide x² y², so the pair stays.
  EXPECT_FALSE(chain_criterion_keeps(lms, lms[2], 0, 1));
  EXPECT_TRUE(chain_criterion_keeps(lms, ExpVec{3, 0}, 0, 1));
}

TEST(GroebnerReduce, NormalFormsAndInterreduction) {
  const std::vector<std::string> v{"x", "y"};
  GbPoly zero;
  zero.n_vars = 2;
  EXPECT_TRUE(normal_form(zero, gbt_polys({"x"}, v), MonomialOrder::Lex)->is_zero());
  const GbPoly p = gbt_poly("x^2 + y", v);
  EXPECT_EQ(normal_form(p, {}, MonomialOrder::Lex)->terms, p.terms);
  // The divisor 7 has the leading monomial 1, which divides every term, so whatever the first
  // divisor leaves is removed too.
  EXPECT_TRUE(normal_form(p, gbt_polys({"y - x", "7"}, v), MonomialOrder::GrevLex)->is_zero());
  // Reduction repeats until no term is divisible: x² becomes 2x, then 4, and y is untouched,
  // giving y + 4.
  EXPECT_EQ(normal_form(p, gbt_polys({"x - 2"}, v), MonomialOrder::Lex)->terms, gbt_poly("y + 4", v).terms);
  EXPECT_EQ(interreduce(gbt_polys({"x", "x"}, v), MonomialOrder::Lex)->size(), 1u);
  auto one = interreduce(gbt_polys({"x", "1"}, v), MonomialOrder::Lex);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].terms, gbt_poly("1", v).terms);
  EXPECT_TRUE(interreduce({}, MonomialOrder::Lex)->empty());
  // The fraction-free remainder is an integer multiple of the rational one.
  DivisorTable table;
  table.order = MonomialOrder::Lex;
  table.fraction_free = true;
  table.push(gbt_poly("2*x - 1/3", v));
  IntKeyedPoly keyed;
  // The dividend is x + y, entered by order key because the keyed form is sorted by key instead of
  // by exponent vector.
  keyed.emplace(order_key(MonomialOrder::Lex, ExpVec{1, 0}), BigInt(1L));
  keyed.emplace(order_key(MonomialOrder::Lex, ExpVec{0, 1}), BigInt(1L));
  auto ff = reduce_fraction_free(std::move(keyed), table, 2, false, 0);
  ASSERT_TRUE(ff.has_value());
  // Clearing the divisor gives 6x - 1. Then 6*(x + y) - (6x - 1) = 6y + 1, whose monic form is y +
  // 1/6. Comparing monic forms leaves the routine free in which integer multiple it returns.
  EXPECT_EQ(GbPoly::make_monic(*ff, MonomialOrder::Lex).terms, gbt_poly("y + 1/6", v).terms);
  for (const auto& [e, c] : ff->terms) EXPECT_TRUE(c.is_integer());
  // Order keys sort exactly as the monomials do.
  const std::vector<ExpVec> monos{{0, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 3}, {3, 0}};
  for (MonomialOrder o : {MonomialOrder::Lex, MonomialOrder::GrLex, MonomialOrder::GrevLex})
    for (const ExpVec& a : monos)
      for (const ExpVec& b : monos) {
        // The pairs include each monomial with itself, where both sides must be false, so equal
        // monomials may not get keys that differ.
        EXPECT_EQ(order_key(o, a) < order_key(o, b), monomial_compare(o, a, b) < 0);
        // A keyed polynomial carries only keys, so the exponents have to be recoverable from them
        // for a result to be turned back into a GbPoly.
        EXPECT_EQ(key_to_monomial(o, order_key(o, a)), a);
      }
}

TEST(GroebnerFglm, StaircaseConversionAndLimits) {
  const std::vector<std::string> v{"x", "y"};
  const auto G = gbt_basis(gbt_polys({"x^2 - 1", "y^2 - 1"}, v), MonomialOrder::GrevLex);
  auto st = staircase_monomials(G, 2);
  ASSERT_TRUE(st.has_value());
  // The staircase holds the monomials divisible by neither x² nor y², 2 * 2 = 4 of them, in
  // ascending order. They form a vector space basis of the quotient ring.
  EXPECT_EQ(*st, (std::vector<ExpVec>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_TRUE(is_zero_dimensional(G, 2));
  // Finitely many solutions need a pure power of each variable among the leading monomials. With
  // x² alone, y is free. By the same rule the empty basis qualifies for zero variables but not for
  // one.
  EXPECT_FALSE(is_zero_dimensional(gbt_polys({"x^2"}, v), 2));
  EXPECT_TRUE(is_zero_dimensional({}, 0));
  EXPECT_FALSE(is_zero_dimensional({}, 1));
  // n = 1 returns the input; a constant gives [1]; a staircase past degree 50 gives up.
  auto same = fglm_grevlex_to_lex(gbt_polys({"x^3 - 2"}, {"x"}), 1);
  EXPECT_EQ((**same).size(), 1u);
  auto unit = fglm_grevlex_to_lex(gbt_polys({"1"}, v), 2);
  ASSERT_TRUE(unit->has_value());
  EXPECT_EQ((**unit)[0].terms, gbt_poly("1", v).terms);
  // The staircase is 1, x, ..., x^50, which is 51 monomials. Declining is not an error, so the
  // outer layer holds a value while the inner one is empty.
  auto high = fglm_grevlex_to_lex(gbt_polys({"x^51 - 1", "y - 1"}, v), 2);
  ASSERT_TRUE(high.has_value());
  EXPECT_FALSE(high->has_value());
  // Cyclic-4 (positive-dimensional) and a zero-dimensional system: lex by FGLM agrees with
  // lex Buchberger.
  const std::vector<std::string> w{"a", "b", "c"};
  // The degree-two parts vanish together only at the origin, so by Bézout there are 2 * 2 * 2 = 8
  // solutions counted with multiplicity. The quotient thus has dimension 8, well under the limit
  // tried above.
  const auto sys = gbt_polys({"a^2 + b*c - 1", "b^2 + a*c - 2", "c^2 + a*b - 3"}, w);
  auto lex = GroebnerBasis::compute_lex(sys);
  ASSERT_TRUE(lex.has_value());
  EXPECT_EQ(gbt_set(lex->generators, MonomialOrder::Lex), gbt_set(gbt_basis(sys, MonomialOrder::Lex), MonomialOrder::Lex));
  IncrementalEchelon ech;
  ech.columns = 2;
  // An empty inner optional means the row was independent and has been added. A dependent row
  // instead returns its coefficients over the rows inserted before it.
  EXPECT_FALSE(ech.insert({BigRat::from_i64(1), BigRat::from_i64(2)}).value().has_value());
  EXPECT_FALSE(ech.insert({BigRat::from_i64(0), BigRat::from_i64(1)}).value().has_value());
  auto inserted = ech.insert({BigRat::from_i64(3), BigRat::from_i64(4)});
  ASSERT_TRUE(inserted.has_value());
  auto& dep = *inserted;
  ASSERT_TRUE(dep.has_value());
  // The coefficients follow insertion order: 3*(1, 2) - 2*(0, 1) = (3, 4).
  EXPECT_EQ((*dep)[0], BigRat::from_i64(3));
  EXPECT_EQ((*dep)[1], BigRat::from_i64(-2));
}

TEST(GroebnerF5, SignaturesAndCyclicFour) {
  const std::vector<std::string> v{"x", "y"};
  LabelledPoly a{{ExpVec{0, 0}, 0}, gbt_poly("x^2 - y", v)};
  LabelledPoly b{{ExpVec{0, 0}, 1}, gbt_poly("x*y - 1", v)};
  auto s = spair_signature(a, b, MonomialOrder::GrevLex);
  ASSERT_TRUE(s.has_value());
  // lcm x²y: multipliers y (for a) and x (for b); x·e_1 > y·e_0 lexicographically.
  EXPECT_EQ(s->index, 1u);
  EXPECT_EQ(s->monomial, (ExpVec{1, 0}));
  // At equal index the exponents are compared from the first variable on: 0 < 1, so y³ lies below
  // x y². At equal monomial, as in the next line, the smaller index is the smaller signature.
  EXPECT_LT(signature_compare({ExpVec{0, 3}, 0}, {ExpVec{1, 2}, 0}), 0);
  EXPECT_LT(signature_compare({ExpVec{1, 0}, 0}, {ExpVec{1, 0}, 1}), 0);
  // Zero generators count for the signature index; all-zero input gives nothing.
  GbPoly zero;
  zero.n_vars = 2;
  EXPECT_TRUE(compute_f5({zero}, MonomialOrder::Lex)->empty());
  const std::vector<std::string> c4{"a", "b", "c", "d"};
  const auto cyc = gbt_polys({"a + b + c + d", "a*b + b*c + c*d + d*a", "a*b*c + b*c*d + c*d*a + d*a*b",
                              "a*b*c*d - 1"},
                             c4);
  // Cyclic-4 has infinitely many solutions, so neither order can lean on a finite staircase, and
  // F5 must reach the same reduced basis as Buchberger by itself.
  for (MonomialOrder o : {MonomialOrder::GrevLex, MonomialOrder::Lex}) {
    auto f5 = compute_f5(cyc, o);
    ASSERT_TRUE(f5.has_value());
    EXPECT_EQ(gbt_set(*f5, o), gbt_set(gbt_basis(cyc, o), o));
  }
}

TEST(GroebnerBasisOps, EliminationRecomputesOffTheFastPath) {
  const std::vector<std::string> v{"t", "x", "y"};
  const auto sys = gbt_polys({"t^2 - x", "t^3 - y"}, v);
  auto grevlex = GroebnerBasis::compute(sys, MonomialOrder::GrevLex);
  // Index 0 is t. The equations say x = t² and y = t³, so x³ = t⁶ = y² is the relation left once t
  // is gone. The generators keep three exponents, with t at zero, which is why the expected
  // polynomial is written over v.
  auto e = GroebnerBasis::eliminate(*grevlex, {0});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(gbt_set(e->generators, MonomialOrder::GrevLex), gbt_set(gbt_polys({"x^3 - y^2"}, v), MonomialOrder::GrevLex));
  auto lex = GroebnerBasis::compute_lex(sys);
  // In lex with t first, the basis elements free of t already generate the elimination ideal, so
  // picking them out is enough. A grevlex basis gives no such guarantee.
  auto fast = GroebnerBasis::eliminate(*lex, {0});
  EXPECT_EQ(gbt_set(fast->generators, MonomialOrder::Lex), gbt_set(gbt_polys({"x^3 - y^2"}, v), MonomialOrder::Lex));
  EXPECT_EQ(GroebnerBasis::eliminate(*lex, {})->generators.size(), lex->generators.size());
  for (const GbPoly& g : lex->generators) EXPECT_TRUE(*GroebnerBasis::contains(*lex, g));
}

TEST(GroebnerParametric, CoefficientArithmetic) {
  auto p = ParamPoly::generator(0, 2), q = ParamPoly::generator(1, 2);
  auto one = ParamPoly::constant(BigInt(1L), 2);
  // reduce puts the fraction into lowest terms with a normalised sign, so equal coefficients have
  // equal num and den and can be compared field by field below.
  auto c = [&](ParamPoly n, ParamPoly d) { return ParamCoeff::reduce(std::move(n), std::move(d)); };
  // 1/p + 1/p = 2/p; 1/p − 1/p = 0.
  auto inv_p = c(one, p);
  auto two_p = ParamCoeff::add(inv_p, inv_p);
  EXPECT_EQ(two_p.num, ParamPoly::constant(BigInt(2L), 2));
  EXPECT_EQ(two_p.den, p);
  EXPECT_TRUE(ParamCoeff::add(inv_p, ParamCoeff::neg(inv_p)).is_zero());
  // p/(p·q + p) = 1/(q + 1); a denominator −p − 1 turns positive.
  auto r = c(p, ParamPoly::add(ParamPoly::mul(p, q), p));
  EXPECT_TRUE(r.num.is_one());
  EXPECT_EQ(r.den, ParamPoly::add(q, one));
  // The minus moves to the numerator: 1/(-p - 1) is stored as -1/(p + 1).
  auto s = c(one, ParamPoly::neg(ParamPoly::add(p, one)));
  EXPECT_EQ(s.den, ParamPoly::add(p, one));
  EXPECT_EQ(s.num, ParamPoly::neg(one));
  // ((p + 1)/p)·(p/(p + 1)) = 1.
  EXPECT_TRUE(ParamCoeff::mul(c(ParamPoly::add(p, one), p), c(p, ParamPoly::add(p, one))).is_one());
  // Gcds and exact divisions.
  auto k = [](long v, std::uint64_t n) { return ParamPoly::constant(BigInt(v), n); };
  auto p1 = ParamPoly::generator(0, 1);
  // The integer content takes part in the gcd: gcd(6, 4) = 2, giving 2p rather than p.
  EXPECT_EQ(int_mpoly_gcd(ParamPoly::mul(k(6, 1), p1), ParamPoly::mul(k(4, 1), p1)), ParamPoly::mul(k(2, 1), p1));
  // With a zero argument the result is p, not 6p: both the content 6 and the sign of the other
  // argument are dropped.
  EXPECT_EQ(int_mpoly_gcd(k(0, 1), ParamPoly::mul(k(-6, 1), p1)), p1);
  EXPECT_EQ(int_mpoly_gcd(k(4, 1), k(6, 1)), k(2, 1));
  auto six_p_3 = ParamPoly::add(ParamPoly::mul(k(6, 1), p1), k(3, 1));
  EXPECT_EQ(*int_mpoly_divexact(six_p_3, k(3, 1)), ParamPoly::add(ParamPoly::mul(k(2, 1), p1), k(1, 1)));
  // Division is over the integers. 4 divides neither 6 nor 3, so there is no quotient, and a zero
  // divisor is likewise answered with an empty optional.
  EXPECT_FALSE(int_mpoly_divexact(six_p_3, k(4, 1)).has_value());
  EXPECT_FALSE(int_mpoly_divexact(six_p_3, k(0, 1)).has_value());
  // Evaluation at a pole.
  auto pole = ParamCoeff::reduce(k(1, 1), ParamPoly::add(p1, k(-2, 1)));
  const BigRat two[] = {BigRat::from_i64(2)}, three[] = {BigRat::from_i64(3)};
  // The denominator p - 2 is zero at p = 2, so there is no value. At p = 3 it is 1 and the value
  // is 1.
  EXPECT_FALSE(ParamCoeff::evaluate(pole, two).has_value());
  EXPECT_EQ(*ParamCoeff::evaluate(pole, three), BigRat::from_i64(1));
  // Condition factors.
  EXPECT_TRUE(ParamPoly::irreducible_factors(k(5, 1)).empty());
  // Factors come back without content, sign or multiplicity: 2p - 2 gives p - 1, 1 - p² gives p -
  // 1 and p + 1 in that order, and p³ gives p once.
  auto f1 = ParamPoly::irreducible_factors(ParamPoly::add(ParamPoly::mul(k(2, 1), p1), k(-2, 1)));
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_EQ(f1[0], ParamPoly::add(p1, k(-1, 1)));
  auto f2 = ParamPoly::irreducible_factors(ParamPoly::add(k(1, 1), ParamPoly::neg(ParamPoly::mul(p1, p1))));
  ASSERT_EQ(f2.size(), 2u);
  EXPECT_EQ(f2[0], ParamPoly::add(p1, k(-1, 1)));
  EXPECT_EQ(f2[1], ParamPoly::add(p1, k(1, 1)));
  auto f3 = ParamPoly::irreducible_factors(ParamPoly::mul(p1, ParamPoly::mul(p1, p1)));
  ASSERT_EQ(f3.size(), 1u);
  EXPECT_EQ(f3[0], p1);
}

TEST(GroebnerParametric, BasisConditionsAndSpecialisation) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  const IdList vars{x, y}, params{a};
  auto conv = [&](ExprId e) { return *expr_to_param_gbpoly(pool, e, vars, params); };
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId e1 = add(pool, {mul(pool, {a, x}), mul(pool, {minus_one, y})});
  const ExprId e2 = add(pool, {x, y, minus_one});
  // The first equation gives x = y/a, which divides by a. Substituting leaves ((a + 1)/a)*y = 1,
  // which divides by a + 1. Those two divisors are the conditions, and the solution is x = 1/(a +
  // 1), y = a/(a + 1).
  auto B = parametric_groebner_basis({conv(e1), conv(e2)}, MonomialOrder::Lex);
  ASSERT_TRUE(B.has_value());
  ASSERT_EQ(B->conditions.size(), 2u);
  auto a_poly = ParamPoly::generator(0, 1);
  EXPECT_EQ(B->conditions[0], ParamPoly::add(a_poly, ParamPoly::constant(BigInt(1L), 1)));
  EXPECT_EQ(B->conditions[1], a_poly);
  const BigRat at3[] = {BigRat::from_i64(3)};
  auto s = ParametricGroebnerBasis::specialize(*B, at3);
  ASSERT_TRUE(s.has_value());
  // At a = 3 neither condition vanishes, and the formulas give x = 1/4 and y = 3/4, hence the
  // monic elements x - 1/4 and y - 3/4.
  std::vector<GbPoly> expect{GbPoly::add(gbt_poly("x", {"x", "y"}), GbPoly::constant(BigRat::from_i64(-1, 4), 2)),
                             GbPoly::add(gbt_poly("y", {"x", "y"}), GbPoly::constant(BigRat::from_i64(-3, 4), 2))};
  EXPECT_EQ(gbt_set(*s, MonomialOrder::Lex), gbt_set(expect, MonomialOrder::Lex));
  // Each point makes exactly one of a + 1 and a zero, which is the count the message must report.
  for (long bad : {-1L, 0L}) {
    const BigRat pt[] = {BigRat::from_i64(bad)};
    auto r = ParametricGroebnerBasis::specialize(*B, pt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "E-PARAMGB-004");
    EXPECT_NE(r.error().message().find(": 1 of the basis"), std::string::npos);
  }
  // At a = 0 the specialised system is (−y, x + y − 1) with basis (x − 1, y), which the
  // specialised generators generate: verification accepts. At a = −1 they have poles.
  const BigRat at0[] = {BigRat::from_i64(0)}, at_m1[] = {BigRat::from_i64(-1)};
  auto verified = ParametricGroebnerBasis::specialize_verified(*B, at0);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(gbt_set(*verified, MonomialOrder::Lex), gbt_set(gbt_polys({"x - 1", "y"}, {"x", "y"}), MonomialOrder::Lex));
  EXPECT_EQ(ParametricGroebnerBasis::specialize_verified(*B, at_m1).error().code(), "E-PARAMGB-004");
  auto wrong = ParametricGroebnerBasis::specialize(*B, {});
  EXPECT_EQ(wrong.error().message(), "specialisation needs one value per parameter: expected 1, got 0");
  // Errors of the computation.
  EXPECT_EQ(parametric_groebner_basis({}, MonomialOrder::Lex).error().code(), "E-PARAMGB-001");
  // The variable counts agree (2 and 2) but the parameter counts are 1 and 2. The first generator
  // sets the expected shape, even though both are zero polynomials.
  auto mismatch = parametric_groebner_basis({ParametricGbPoly::zero(2, 1), ParametricGbPoly::zero(2, 2)}, MonomialOrder::Lex);
  EXPECT_EQ(mismatch.error().message(), "generator shape mismatch: expected 2 variables and 1 parameters, got 2 and 2");
  // (1/a)·x − 1 records a and normalises to x − a.
  const ExprId inv_a = pow(pool, a, minus_one);
  auto C = parametric_groebner_basis({conv(add(pool, {mul(pool, {inv_a, x}), minus_one}))}, MonomialOrder::Lex);
  ASSERT_EQ(C->conditions.size(), 1u);
  EXPECT_EQ(C->conditions[0], a_poly);
  // Ideal comparison and extension.
  const ExprId ax1 = add(pool, {mul(pool, {a, x}), minus_one});
  // This is a*(a*x - 1). Since a is invertible in the coefficient field Q(a), it generates the
  // same ideal as a*x - 1.
  const ExprId a2x = add(pool, {mul(pool, {a, a, x}), mul(pool, {minus_one, a})});
  auto D1 = parametric_groebner_basis({*expr_to_param_gbpoly(pool, ax1, IdList{x}, params)}, MonomialOrder::Lex);
  auto D2 = parametric_groebner_basis({*expr_to_param_gbpoly(pool, a2x, IdList{x}, params)}, MonomialOrder::Lex);
  EXPECT_TRUE(*ParametricGroebnerBasis::equals_ideal(*D1, *D2));
  // D1 has one ring variable and B has two. The comparison still succeeds and answers false.
  EXPECT_FALSE(*ParametricGroebnerBasis::equals_ideal(*D1, *B));
  auto ext = ParametricGroebnerBasis::extend_vars(*D1, 2);
  EXPECT_EQ(ext.n_vars, 3u);
  // New variables are appended after the existing ones, so x keeps position 0 and its exponent
  // vector (1) becomes (1, 0, 0).
  EXPECT_EQ(ext.generators[0].terms.rbegin()->first, (ExpVec{1, 0, 0}));
}

TEST(GroebnerParametric, VerifiedSpecialisationOnTheLocus) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId a = pool.intern_symbol("a", Domain::Real, true), c = pool.intern_symbol("c", Domain::Real, true);
  const ExprId d = pool.intern_symbol("d", Domain::Real, true);
  const ExprId m1 = pool.intern_integer(std::int64_t{-1});
  const IdList vars{x, y}, params{a, c, d};
  auto conv = [&](ExprId e) { return *expr_to_param_gbpoly(pool, e, vars, params); };
  auto B = parametric_groebner_basis({conv(add(pool, {mul(pool, {a, x}), mul(pool, {m1, y})})),
                                      conv(add(pool, {mul(pool, {c, x}), mul(pool, {d, y}), m1}))},
                                     MonomialOrder::Lex);
  ASSERT_TRUE(B.has_value());
  // In the order a, c, d this sets a = 0, c = 1, d = 1. In general x = 1/(c + a*d) and y = a/(c +
  // a*d), which are finite here (1 and 0). The plain form refuses because the recorded condition a
  // vanishes, while the verified form checks the actual system and accepts.
  const BigRat pt[] = {BigRat::from_i64(0), BigRat::from_i64(1), BigRat::from_i64(1)};
  EXPECT_EQ(ParametricGroebnerBasis::specialize(*B, pt).error().code(), "E-PARAMGB-004");
  auto v = ParametricGroebnerBasis::specialize_verified(*B, pt);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(gbt_set(*v, MonomialOrder::Lex), gbt_set(gbt_polys({"x - 1", "y"}, {"x", "y"}), MonomialOrder::Lex));
  const BigRat two[] = {BigRat::from_i64(0), BigRat::from_i64(1)};
  EXPECT_EQ(ParametricGroebnerBasis::specialize_verified(*B, two).error().message(),
            "specialisation needs one value per parameter: expected 3, got 2");
}

TEST(GroebnerIdeal, OperationsDecompositionsAndRadicals) {
  const std::vector<std::string> v{"x", "y"};
  auto I = ideal_intersection(gbt_polys({"x"}, v), gbt_polys({"y"}, v), MonomialOrder::Lex);
  EXPECT_EQ(gbt_set(I->generators, MonomialOrder::Lex), gbt_set(gbt_polys({"x*y"}, v), MonomialOrder::Lex));
  // Multiplying by the common denominator 4 turns (1/2, 0, 3/4) into (2, 0, 3) and keeps the zero
  // in its place.
  auto model = integer_model(std::vector<BigRat>{BigRat::from_i64(1, 2), BigRat::from_i64(0), BigRat::from_i64(3, 4)});
  EXPECT_EQ(*model, (std::vector<BigInt>{BigInt(2L), BigInt(0L), BigInt(3L)}));
  // All-zero coefficients give no integer model, reported as an empty optional.
  EXPECT_FALSE(integer_model(std::vector<BigRat>{BigRat::from_i64(0), BigRat::from_i64(0)}).has_value());
  // Entry i of the map is the new position of variable i, so {1, 0} swaps x and y and x²y becomes
  // y²x.
  EXPECT_EQ(remap_variables(gbt_poly("x^2*y", v), std::vector<std::size_t>{1, 0}, 2).terms, gbt_poly("x*y^2", v).terms);
  // Monomial ceiling: exactly the limit passes, one more is refused.
  std::vector<ExpVec> gens;
  // Eight products of two variables each, with no variable shared. A component takes one variable
  // from each product, which gives 2^8 = 256 choices.
  for (std::uint32_t k = 0; k < 8; ++k) {
    ExpVec e(16, 0);
    e[2 * k] = 1;
    e[2 * k + 1] = 1;
    gens.push_back(e);
  }
  std::vector<std::vector<ExpVec>> out;
  EXPECT_TRUE(*monomial_irreducible_decomposition(gens, 16, out));
  EXPECT_EQ(out.size(), 256u);
  // Starting with one entry already in the output makes the total 257. The refusal is a plain
  // false inside a successful result, so the ceiling applies to the accumulated list and not just
  // to one call.
  std::vector<std::vector<ExpVec>> more(1);
  EXPECT_FALSE(*monomial_irreducible_decomposition(gens, 16, more));
  // Refusal slot: a refusal parks its kind beside the Failed error; taking it empties it, and
  // the next call starts from an empty slot.
  const std::vector<std::string> w{"x", "y", "z"};
  // Setting y = x leaves x² = z², a pair of lines through the origin. The solution set is
  // infinite, and this case is refused rather than decomposed.
  auto refused = primary_decomposition(gbt_polys({"x*y - z^2", "x - y"}, w), MonomialOrder::Lex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "E-IDEAL-004");
  auto slot = take_ideal_refusal();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->kind, RefusalKind::PrimaryDecomposition);
  EXPECT_EQ(slot->message, refused.error().message());
  EXPECT_FALSE(take_ideal_refusal().has_value());
  auto rad = radical(gbt_polys({"x*y - z^2", "x - y"}, w), MonomialOrder::Lex);
  ASSERT_FALSE(rad.has_value());
  EXPECT_EQ(take_ideal_refusal()->kind, RefusalKind::Radical);
  // A stale refusal is planted by hand, and the successful call after it must leave the slot
  // empty, otherwise a caller could pick up a reason that belongs to earlier work.
  set_ideal_refusal("left over", RefusalKind::Radical);
  EXPECT_TRUE(primary_decomposition(gbt_polys({"x^2 - 1"}, w), MonomialOrder::Lex).has_value());
  EXPECT_FALSE(take_ideal_refusal().has_value());
  auto empty = primary_decomposition({}, MonomialOrder::Lex);
  EXPECT_EQ(empty.error().code(), "E-IDEAL-001");
  GbPoly three;
  three.n_vars = 3;
  // The generators have 2 and 3 variables, and the mismatch is reported even though the second one
  // is zero.
  auto mixed = radical({gbt_poly("x", v), three}, MonomialOrder::Lex);
  EXPECT_EQ(mixed.error().code(), "E-IDEAL-002");
}

TEST(GroebnerBudget, StopsAreErrorsNotPartialBases) {
  const std::vector<std::string> c4{"a", "b", "c", "d"};
  const auto cyc = gbt_polys({"a + b + c + d", "a*b + b*c + c*d + d*a", "a*b*c + b*c*d + c*d*a + d*a*b",
                              "a*b*c*d - 1"},
                             c4);
  budget_push(Budget{.max_steps = 30});
  auto g = groebner_basis(cyc, MonomialOrder::GrevLex);
  auto f = compute_f5(cyc, MonomialOrder::GrevLex);
  // The limit is lifted before any ASSERT. A failing ASSERT leaves the test function at once, and
  // the step limit would then stay in force for the tests that run later.
  budget_pop();
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(std::holds_alternative<BudgetError::Steps>(g.error().value()));
  EXPECT_FALSE(f.has_value());
  // The request is made before the computation starts, so it is seen at a check inside. It is
  // cleared before the ASSERT because it would otherwise outlive this test.
  request_cancel();
  auto h = GroebnerBasis::compute_lex(cyc);
  clear_cancel();
  ASSERT_FALSE(h.has_value());
  EXPECT_TRUE(std::holds_alternative<BudgetError::Cancelled>(h.error().value()));
}

TEST(GroebnerDiffAlg, RosenfeldGroebnerRounds) {
  ExprPool pool;
  const ExprId t = pool.intern_symbol("t", Domain::Real, true), x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId dx = pool.intern_symbol("dx/dt", Domain::Real, true);
  const ExprId m1 = pool.intern_integer(std::int64_t{-1});
  DAE dae;
  dae.time_var = t;
  dae.variables = {x};
  dae.derivatives = {dx};
  // The equation is x' - x = 0, written with the derivative as a symbol of its own. Position i in
  // derivatives belongs to position i in variables.
  dae.equations = {add(pool, {dx, mul(pool, {m1, x})})};
  auto r = rosenfeld_groebner(dae, pool, MonomialOrder::GrevLex, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->consistent);
  // One round was allowed and used, so the result may be incomplete. Stopping at the round limit
  // sets truncated and is not an error.
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->prolongation_rounds, 1u);
  ASSERT_EQ(r->working_dae.variables.size(), 2u);
  EXPECT_EQ(r->working_dae.variables[1], dx);
  // Prolongation turned dx/dt into a variable, which needs a derivative of its own. The new name
  // wraps the old one in "d" and "/dt", giving "ddx/dt/dt".
  EXPECT_EQ(pool.symbol_name(r->working_dae.derivatives[1]), "ddx/dt/dt");
  EXPECT_EQ(r->variables.size(), 4u);  // t, x, dx/dt, ddx/dt/dt
  EXPECT_EQ(r->variables[0], t);
  // Budget 0: the basis of the input, truncated.
  auto r0 = rosenfeld_groebner(dae, pool, MonomialOrder::GrevLex, 0);
  EXPECT_TRUE(r0->truncated);
  EXPECT_EQ(r0->prolongation_rounds, 0u);
  // A contradiction.
  DAE bad = dae;
  // x = 1 and x = 2 together put the constant 1 into the ideal. A contradiction is a valid answer,
  // so the call succeeds with consistent set to false and without a basis or components.
  bad.equations = {add(pool, {x, m1}), add(pool, {x, pool.intern_integer(std::int64_t{-2})})};
  auto rb = rosenfeld_groebner(bad, pool, MonomialOrder::GrevLex, 8);
  ASSERT_TRUE(rb.has_value());
  EXPECT_FALSE(rb->consistent);
  EXPECT_FALSE(rb->final_basis.has_value());
  EXPECT_TRUE(rb->components.empty());
  // Errors.
  DAE none = dae;
  none.equations.clear();
  EXPECT_EQ(rosenfeld_groebner(none, pool, MonomialOrder::GrevLex, 8).error().message(), "empty equation system");
  DAE trans = dae;
  trans.equations = {pool.intern_func("sin", IdList{x})};
  auto rt = rosenfeld_groebner(trans, pool, MonomialOrder::GrevLex, 8);
  EXPECT_EQ(rt.error().message(), "not a polynomial: not a polynomial: function 'sin' is not a polynomial");
  EXPECT_EQ(rt.error().code(), "E-DIFFALG-001");
  // The parametric variant with elimination: minimal stops at the first informative round.
  const ExprId k = pool.intern_symbol("k", Domain::Real, true);
  const ExprId y = pool.intern_symbol("y", Domain::Real, true), dy = pool.intern_symbol("dy/dt", Domain::Real, true);
  DAE two;
  two.time_var = t;
  two.variables = {x, y};
  two.derivatives = {dx, dy};
  // The system is x' = k*y, y' = x. Differentiating the first equation and using the second gives
  // x'' = k*x, a relation free of y of the kind the elimination looks for.
  two.equations = {add(pool, {dx, mul(pool, {m1, k, y})}), add(pool, {dy, mul(pool, {m1, x})})};
  RosenfeldGroebnerOpts opts;
  opts.eliminate = {y};
  opts.max_prolong_rounds = 3;
  opts.order = MonomialOrder::Lex;
  opts.minimal = true;
  auto rp = rosenfeld_groebner_parametric(two, pool, {k}, opts);
  ASSERT_TRUE(rp.has_value());
  ASSERT_TRUE(rp->minimal_prolongation_rounds.has_value());
  EXPECT_EQ(*rp->minimal_prolongation_rounds, rp->prolongation_rounds);
  EXPECT_TRUE(rp->truncated);
  // The parameter k lives in the coefficients, so it must not show up among the ring variables.
  EXPECT_EQ(std::count(rp->variables.begin(), rp->variables.end(), k), 0);
}

TEST(GroebnerDae, PantelidesAndIndexReduction) {
  ExprPool pool;
  const ExprId t = pool.intern_symbol("t", Domain::Real, true);
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId dx = pool.intern_symbol("dx", Domain::Real, true), dy = pool.intern_symbol("dy", Domain::Real, true);
  const ExprId m1 = pool.intern_integer(std::int64_t{-1});
  DAE dae;
  dae.time_var = t;
  dae.variables = {x, y};
  dae.derivatives = {dx, dy};
  dae.equations = {add(pool, {dx, mul(pool, {m1, y})}), add(pool, {y, mul(pool, {m1, x})})};
  auto p = pantelides(dae, pool);
  ASSERT_TRUE(p.has_value());
  // The first equation can be matched to x through dx and the second to y. All equations are
  // matched without differentiating, hence index 0 and zero counts.
  EXPECT_EQ(*p->dae.index, 0u);
  EXPECT_EQ(p->differentiation_counts, (std::vector<std::uint64_t>{0, 0}));
  // A variable and its derivative symbol share a column: dx − 1 = 0 is matched through x.
  DAE shared = dae;
  shared.equations = {add(pool, {dx, m1}), add(pool, {y, mul(pool, {m1, x})})};
  auto q = pantelides(shared, pool);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q->dae.index, 0u);
  EXPECT_EQ(q->total_differentiations, 0u);
  // Unmatchable: IndexTooHigh, and the driver falls back on differential elimination.
  DAE over = dae;
  over.variables = {x};
  over.derivatives = {dx};
  // Two equations compete for the single variable x, so one stays unmatched however often it is
  // differentiated.
  over.equations = {add(pool, {x, m1}), add(pool, {x, pool.intern_integer(std::int64_t{-2})})};
  auto o = pantelides(over, pool);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message(), "DAE structural index too high (> 10)");
  auto red = dae_index_reduce(over, pool, MonomialOrder::GrevLex);
  ASSERT_TRUE(red.has_value());
  ASSERT_FALSE(red->is_pantelides());
  // The fallback itself succeeds and finds what matching cannot: x = 1 and x = 2 contradict each
  // other.
  EXPECT_FALSE(std::get<RosenfeldGroebnerResult>(red->value).consistent);
  auto ok = dae_index_reduce(dae, pool, MonomialOrder::GrevLex);
  EXPECT_TRUE(ok->is_pantelides());
  // A function diff does not know.
  DAE unknown = over;
  unknown.equations = {pool.intern_func("mystery", IdList{x})};
  auto u = pantelides(unknown, pool);
  // Both outcomes are accepted, since the single equation may be matched without being
  // differentiated. Only a failure is checked, for the prefix that marks a differentiation error.
  if (!u) {
    EXPECT_NE(u.error().message().find("differentiation error: "), std::string::npos);
  }
  // The total derivative and the promotion of jets.
  auto d = dae_total_derivative(mul(pool, {x, x}), {x}, {dx}, t, pool);
  ASSERT_TRUE(d.has_value());
  // The derivative of x*x with respect to t goes through the chain rule, so the symbol dx has to
  // appear in the result.
  EXPECT_TRUE(dae_occurs(pool, *d, dx));
  IdList V{x}, D{dx};
  // V and D are extended in place and stay parallel: dx becomes the second variable and its new
  // derivative symbol takes the same position in D.
  derivative_symbols(V, D, dx, pool);
  ASSERT_EQ(V.size(), 2u);
  EXPECT_EQ(V[1], dx);
  EXPECT_EQ(pool.symbol_name(D[1]), "ddx/dt");
}

TEST(GroebnerConvert, ExpressionsToPolynomialsAndBack) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true), y = pool.intern_symbol("y", Domain::Real, true);
  const ExprId z = pool.intern_symbol("z", Domain::Real, true);
  const IdList xy{x, y};
  auto p = expr_to_gbpoly_vars(pool, add(pool, {pow(pool, x, pool.intern_integer(std::int64_t{2})),
                                                mul(pool, {pool.intern_integer(std::int64_t{-3}), y})}),
                               xy);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->terms.size(), 2u);
  // Terms are kept in ascending order of their exponent vectors, so (0, 1) for y comes before (2,
  // 0) for x².
  EXPECT_EQ(p->terms.begin()->first, (ExpVec{0, 1}));
  auto back = gbpoly_to_expr(*p, xy, pool);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(expr_to_gbpoly_vars(pool, *back, xy)->terms, p->terms);
  // The last argument widens the ring: x is the only named variable, and the remaining two
  // exponents are filled with zeros.
  EXPECT_EQ(expr_to_gbpoly(pool, x, IdList{x}, 3)->terms.begin()->first, (ExpVec{1, 0, 0}));
  auto free_sym = expr_to_gbpoly_vars(pool, add(pool, {x, z}), xy);
  // display() puts "not a polynomial: " in front of the text, whereas message, used in the checks
  // below, holds the bare reason.
  EXPECT_EQ(free_sym.error().display(), "not a polynomial: free symbol 'z' not in variable list");
  auto neg = expr_to_gbpoly_vars(pool, pow(pool, x, pool.intern_integer(std::int64_t{-1})), xy);
  EXPECT_EQ(neg.error().message, "negative exponent -1 in polynomial");
  auto sym_exp = expr_to_gbpoly_vars(pool, pow(pool, x, y), xy);
  EXPECT_EQ(sym_exp.error().message, "symbolic or non-integer exponent");
  // 4294967296 is 2^32, one more than a 32-bit exponent can hold.
  auto big = expr_to_gbpoly_vars(pool, pow(pool, x, pool.intern_integer(std::int64_t{4294967296})), xy);
  EXPECT_NE(big.error().message.find("(E-POLY-004)"), std::string::npos);
  // Each exponent fits 32 bits by itself, but the two powers of y add up to 4294901760 + 65536 =
  // 2^32. The sum must be refused, as a wrapped exponent would silently drop y.
  auto prod = expr_to_gbpoly_vars(pool, mul(pool, {pow(pool, x, pool.intern_integer(std::int64_t{65536})),
                                                   pow(pool, y, pool.intern_integer(std::int64_t{4294901760})),
                                                   pow(pool, y, pool.intern_integer(std::int64_t{65536}))}),
                                  xy);
  EXPECT_FALSE(prod.has_value());
  EXPECT_EQ(expr_to_gbpoly_vars(pool, pool.intern_func("sin", IdList{x}), xy).error().message,
            "function 'sin' is not a polynomial");
  // Parametric conversions.
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  const ExprId m1 = pool.intern_integer(std::int64_t{-1});
  // The expression is a*x - 1/a. The negative power is allowed here because a is a parameter and
  // belongs to the coefficient field; the same power on x is refused in the next checks.
  auto pp = expr_to_param_gbpoly(pool, add(pool, {mul(pool, {a, x}), mul(pool, {m1, pow(pool, a, m1)})}), IdList{x}, IdList{a});
  ASSERT_TRUE(pp.has_value());
  EXPECT_EQ(pp->terms.size(), 2u);
  EXPECT_EQ(expr_to_param_gbpoly(pool, pow(pool, x, m1), IdList{x}, IdList{a}).error().message,
            "negative exponent -1 on a ring variable; only the coefficient field Q(params) admits denominators");
  EXPECT_EQ(expr_to_param_gbpoly(pool, z, IdList{x}, IdList{a}).error().message,
            "free symbol 'z' is neither a ring variable nor a parameter");
  const ExprId big2 = pow(pool, x, pool.intern_integer(std::int64_t{2147483648}));
  // The product node is interned directly with x^(2^31) listed twice, so each factor is in range
  // and the exponents reach 2^32 only when they are added.
  EXPECT_NE(expr_to_param_gbpoly(pool, pool.intern(node::Mul{IdList{big2, big2}}), IdList{x}, IdList{a})
                .error()
                .message.find("E-POLY-004"),
            std::string::npos);
}

}  // namespace talvoro::groebner_test
