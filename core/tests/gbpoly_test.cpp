// GbPoly: monomial orders, leading terms, arithmetic, and factorisation over the rationals.
#include <gtest/gtest.h>

#include "kernel/fatal.hpp"
#include "poly/gbpoly.hpp"
#include "poly/monomial_order.hpp"
#include "test_support.hpp"

namespace talvoro::gbpoly_test {
namespace {

using test_support::q;

// Terms are summed one by one, so repeated exponent vectors would merge instead of replacing each
// other. Since p is replaced by each sum, the variable count is set again at the end; each
// exponent vector should have n entries.
GbPoly gb(std::size_t n, std::initializer_list<std::pair<ExpVec, BigRat>> ts) {
  GbPoly p;
  p.n_vars = n;
  for (const auto& [e, c] : ts) p = GbPoly::add(p, GbPoly::monomial(e, c));
  p.n_vars = n;
  return p;
}

// Letter case is ignored and DegRevLex is another name for GrevLex. The match is otherwise exact:
// a trailing space is not trimmed, and empty text gives no order.
TEST(MonomialOrders, ParseNames) {
  EXPECT_EQ(parse_monomial_order("LEX"), MonomialOrder::Lex);
  EXPECT_EQ(parse_monomial_order("Lex"), MonomialOrder::Lex);
  EXPECT_EQ(parse_monomial_order("grlex"), MonomialOrder::GrLex);
  EXPECT_EQ(parse_monomial_order("DegRevLex"), MonomialOrder::GrevLex);
  EXPECT_EQ(parse_monomial_order("grevlex"), MonomialOrder::GrevLex);
  for (const char* bad : {"revlex", "grevlex ", "", "le\u212A"}) EXPECT_FALSE(parse_monomial_order(bad)) << bad;
}

TEST(MonomialOrders, CompareTable) {
  using O = MonomialOrder;
  // Lex decides on the first exponent that differs, so x beats y^5; GrLex compares total degree
  // first, 1 against 5, and reverses the result.
  EXPECT_GT(monomial_compare(O::Lex, {1, 0}, {0, 5}), 0);
  EXPECT_LT(monomial_compare(O::GrLex, {1, 0}, {0, 5}), 0);
  EXPECT_GT(monomial_compare(O::GrevLex, {1, 1, 0}, {1, 0, 1}), 0);
  EXPECT_GT(monomial_compare(O::Lex, {1, 1, 0}, {1, 0, 1}), 0);
  // Both monomials have degree 3. Lex prefers the larger first exponent, 2 over 1, while GrevLex
  // ranks lower the one with the larger last exponent, 1 over 0, so the two orders disagree.
  EXPECT_GT(monomial_compare(O::Lex, {2, 0, 1}, {1, 2, 0}), 0);
  EXPECT_LT(monomial_compare(O::GrevLex, {2, 0, 1}, {1, 2, 0}), 0);
  EXPECT_EQ(monomial_compare(O::GrevLex, {2, 1}, {2, 1}), 0);
}

TEST(GbPolyArith, MonicSumsAndConstants) {
  GbPoly p = gb(2, {{{2, 0}, q(3)}, {{0, 1}, q(-6)}});
  // Under Lex the leading term is 3x², so every coefficient is divided by 3 and -6y becomes -2y.
  // The zero polynomial has no leading coefficient to divide by and comes back as zero.
  GbPoly m = GbPoly::make_monic(p, MonomialOrder::Lex);
  EXPECT_EQ(m.terms.at(ExpVec{2, 0}), q(1));
  EXPECT_EQ(m.terms.at(ExpVec{0, 1}), q(-2));
  EXPECT_TRUE(GbPoly::make_monic(GbPoly::constant(q(0), 2), MonomialOrder::GrevLex).is_zero());
  EXPECT_TRUE(GbPoly::add(p, GbPoly::neg(p)).is_zero());
  GbPoly c0 = GbPoly::constant(q(0), 3);
  EXPECT_TRUE(c0.is_zero());
  EXPECT_EQ(c0.n_vars, 3u);
  GbPoly c5 = GbPoly::constant(q(5), 3);
  EXPECT_EQ(c5.terms.begin()->first, (ExpVec{0, 0, 0}));
  // A zero coefficient stores no term, yet the variable count is still taken from the exponent
  // vector.
  GbPoly z = GbPoly::monomial({2, 0}, q(0));
  EXPECT_TRUE(z.is_zero());
  EXPECT_EQ(z.n_vars, 2u);
  GbPoly one = gb(2, {{{1, 3}, q(7, 2)}});
  for (MonomialOrder o : {MonomialOrder::Lex, MonomialOrder::GrLex, MonomialOrder::GrevLex}) {
    auto t = GbPoly::leading_term(one, o);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->first, (ExpVec{1, 3}));
  }
}

TEST(GbPolyArith, ProductsAndTermShiftsCheckOverflow) {
  GbPoly a = gb(2, {{{1, 0}, q(1)}, {{0, 1}, q(1)}});
  GbPoly b = gb(2, {{{1, 0}, q(1)}, {{0, 1}, q(-1)}});
  // The cross terms xy and -xy cancel and must be removed, not kept with coefficient 0, hence the
  // count of two.
  GbPoly ab = GbPoly::mul(a, b);  // x² − y²
  EXPECT_EQ(ab.terms.size(), 2u);
  EXPECT_EQ(ab.terms.at(ExpVec{2, 0}), q(1));
  EXPECT_EQ(ab.terms.at(ExpVec{0, 2}), q(-1));
  GbPoly s = GbPoly::mul_term(a, {2, 1}, q(3));
  EXPECT_EQ(s.terms.at(ExpVec{3, 1}), q(3));
  EXPECT_EQ(s.terms.at(ExpVec{2, 2}), q(3));
  // Each exponent is 2^31. In the first product they fall on different variables, so only the
  // total degree reaches 2^32 and overflows 32 bits; in the second the exponent of x itself does.
  GbPoly high = gb(2, {{{0x80000000u, 0}, q(1)}});
  EXPECT_THROW((void)GbPoly::mul(high, GbPoly::monomial({0, 0x80000000u}, q(1))), FatalAssertion);
  EXPECT_THROW((void)GbPoly::mul_term(high, {0x80000000u, 0}, q(1)), FatalAssertion);
}

TEST(FactorSparseRational, MonicFactorsInCanonicalOrder) {
  // Zero has no factorisation, and neither does a polynomial in no variables. A non-zero constant
  // in two variables succeeds with an empty list, because constant factors are not reported.
  EXPECT_FALSE(factor_sparse_rational(GbPoly::constant(q(0), 2), MonomialOrder::Lex));
  EXPECT_FALSE(factor_sparse_rational(GbPoly::constant(q(1), 0), MonomialOrder::Lex));
  EXPECT_TRUE(factor_sparse_rational(GbPoly::constant(q(5, 3), 2), MonomialOrder::Lex)->empty());

  // The input is ½(x - y)(x + y); the ½ is dropped and both factors are monic.
  auto f = factor_sparse_rational(gb(2, {{{2, 0}, q(1, 2)}, {{0, 2}, q(-1, 2)}}), MonomialOrder::Lex);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].first.terms.at(ExpVec{0, 1}), q(-1));  // x − y first
  EXPECT_EQ((*f)[1].first.terms.at(ExpVec{0, 1}), q(1));

  // 3x²y gives y once and x twice, with y listed first; the second member of each pair is the
  // multiplicity.
  auto g = factor_sparse_rational(gb(2, {{{2, 1}, q(3)}}), MonomialOrder::Lex);
  ASSERT_EQ(g->size(), 2u);
  EXPECT_EQ((*g)[0].first.terms.begin()->first, (ExpVec{0, 1}));
  EXPECT_EQ((*g)[0].second, 1u);
  EXPECT_EQ((*g)[1].first.terms.begin()->first, (ExpVec{1, 0}));
  EXPECT_EQ((*g)[1].second, 2u);

  // This is (x + 1)³ expanded, so one factor with multiplicity 3 is expected, not three equal
  // entries.
  auto h = factor_sparse_rational(gb(1, {{{3}, q(1)}, {{2}, q(3)}, {{1}, q(3)}, {{0}, q(1)}}), MonomialOrder::Lex);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].second, 3u);

  // 4x² + 2y does not factor further, so it is only divided by its GrLex leading coefficient 4,
  // giving x² + ½y.
  auto k = factor_sparse_rational(gb(2, {{{2, 0}, q(4)}, {{0, 1}, q(2)}}), MonomialOrder::GrLex);
  ASSERT_EQ(k->size(), 1u);
  EXPECT_EQ((*k)[0].first.terms.at(ExpVec{2, 0}), q(1));
  EXPECT_EQ((*k)[0].first.terms.at(ExpVec{0, 1}), q(1, 2));
}

}  // namespace
}  // namespace talvoro::gbpoly_test
