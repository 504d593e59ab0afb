/*
 * Checks results, error codes and message texts of finite-field, matrix, polynomial, modulo-p and
 * function-field arithmetic on inputs that can be worked by hand. Coefficient lists run from the
 * constant term upwards, and a field element drops its trailing zeros, so zero is the empty list.
 * A matrix allocation refused by the budget parks the detailed error in a shared slot, while
 * divisor-class operations carry it in the error they return. Budgets, cancellation and that slot
 * outlive a single test, so the fixture clears them before and after each one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "ffield/divisor.hpp"
#include "ffield/ff_element.hpp"
#include "ffield/finite_field.hpp"
#include "ffield/funcfield_util.hpp"
#include "ffield/function_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/mumford.hpp"
#include "ffield/mumford_modp.hpp"
#include "ffield/riemann_roch.hpp"

namespace talvoro::ffield_test {
namespace {

class FfldTest : public ::testing::Test {
 protected:
  void SetUp() override { ffld_reset(); }
  void TearDown() override { ffld_reset(); }
  static void ffld_reset() {
    // Pops whatever is still pushed, since a failed ASSERT can leave a test before its own
    // budget_pop.
    while (budget_pop() > 0) {
    }
    clear_cancel();
    pending_budget_error_slot().reset();
  }
};

// Dereferences the result at once, so it is meant only for a prime p and a supported degree.
// Refusals are tested through FiniteField itself.
FiniteField ffld_field(std::uint64_t p, std::uint32_t k = 1) { return *FiniteField::create(p, k); }

BigRat ffld_q(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }

// Trims leading zeros, so that equal polynomials also have equal coefficient lists.
RatUniPoly ffld_poly(std::initializer_list<std::int64_t> c) { return qpoly_trim(RatUniPoly::from_i64s(c)); }

std::string ffld_error_text(const FiniteFieldError& e) { return e.message(); }

// ---------------------------------------------------------------- finite fields

TEST_F(FfldTest, FieldConstructionRefusals) {
  struct FfldCtorCase {
    std::expected<FiniteField, FiniteFieldError> got;
    const char* code;
    const char* text;
  };
  // x² + 1 equals (x + 1)² modulo 2, hence reducible.
  const std::uint64_t coeffs_reducible[] = {1, 0, 1};
  // Both coefficients are multiples of 3, so the polynomial vanishes on reduction and its degree
  // is reported as −1.
  const std::uint64_t coeffs_zero[] = {3, 6};
  const std::uint64_t coeffs_not_monic[] = {1, 0, 3};
  std::vector<FfldCtorCase> cases;
  cases.push_back({FiniteField::prime(4), "E-GFQ-001", "4 is not prime: GF(q) requires a prime characteristic"});
  cases.push_back({FiniteField::prime(1), "E-GFQ-001", "1 is not prime: GF(q) requires a prime characteristic"});
  // The number is 2^64, one more than the largest 64-bit value. It is refused for its size, before
  // any question of primality.
  cases.push_back({FiniteField::from_decimal("18446744073709551616"), "E-GFQ-002",
                   "characteristic 18446744073709551616 does not fit in a 64-bit machine word"});
  cases.push_back({FiniteField::from_decimal(" -7 "), "E-GFQ-001", "-7 is not prime: GF(q) requires a prime characteristic"});
  cases.push_back({FiniteField::from_decimal(""), "E-GFQ-001", " is not prime: GF(q) requires a prime characteristic"});
  // The degree is examined before the characteristic: 4 is not prime either, yet the message is
  // about degree 0. The next case keeps 4 with a valid degree and gets the primality message.
  cases.push_back({FiniteField::create(4, 0), "E-GFQ-003", "extension degree 0 is outside 1..=64"});
  cases.push_back({FiniteField::create(4, 2), "E-GFQ-001", "4 is not prime: GF(q) requires a prime characteristic"});
  cases.push_back({FiniteField::with_defining_polynomial(2, coeffs_reducible), "E-GFQ-004",
                   "unusable defining polynomial: x^2 + 1 is reducible over GF(2); the quotient ring would have zero "
                   "divisors"});
  cases.push_back({FiniteField::with_defining_polynomial(3, coeffs_zero), "E-GFQ-004",
                   "unusable defining polynomial: degree -1 after reduction mod 3; a defining polynomial must have "
                   "degree >= 1"});
  cases.push_back({FiniteField::with_defining_polynomial(7, coeffs_not_monic), "E-GFQ-004",
                   "unusable defining polynomial: leading coefficient is 3, not 1; scale the polynomial by the inverse "
                   "of 3 mod 7 to make it monic"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.text;
    EXPECT_EQ(c.got.error().code(), c.code);
    EXPECT_EQ(ffld_error_text(c.got.error()), c.text);
    EXPECT_TRUE(c.got.error().remediation().has_value());
  }
  // This is x^65, one degree above the limit. It is also reducible, but the degree error comes
  // first.
  std::vector<std::uint64_t> deg65(66, 0);
  deg65[65] = 1;
  EXPECT_EQ(FiniteField::with_defining_polynomial(2, deg65).error().code(), "E-GFQ-003");
}

TEST_F(FfldTest, FieldIdentityOrderAndElements) {
  // Modulo 2 the list becomes 1, 1, 0, 1, 0, 0, and without its trailing zeros it is x³ + x + 1.
  const std::uint64_t m1[] = {3, 1, 2, 1, 0, 0};
  auto f = *FiniteField::with_defining_polynomial(2, m1);
  EXPECT_EQ(f.modulus(), (std::vector<std::uint64_t>{1, 1, 0, 1}));
  EXPECT_TRUE(f.same_field(*FiniteField::with_defining_polynomial(2, std::vector<std::uint64_t>{1, 1, 0, 1})));
  // x³ + x² + 1 also defines a field of 8 elements, but its elements have other coordinates, so
  // the two are not the same field here.
  EXPECT_FALSE(f.same_field(*FiniteField::with_defining_polynomial(2, std::vector<std::uint64_t>{1, 0, 1, 1})));
  EXPECT_TRUE(ffld_field(2, 3).same_field(ffld_field(2, 3)));
  EXPECT_EQ(*FiniteField::from_decimal(" +0007 ")->order(), 7u);
  EXPECT_EQ(FiniteField::with_defining_polynomial(7, std::vector<std::uint64_t>{1, 3})->degree(), 1u);
  // Orders against exact powers.
  EXPECT_EQ(*ffld_field(2, 64).order(), static_cast<unsigned __int128>(1) << 64);
  EXPECT_TRUE(ffld_field(65537, 7).order().has_value());
  // An order must fit in 128 bits. 65537 is 2^16 + 1, so its eighth power just exceeds 2^128,
  // while the seventh is only slightly above 2^112.
  EXPECT_FALSE(ffld_field(65537, 8).order().has_value());
  EXPECT_TRUE(ffld_field(18446744073709551557ULL, 2).order().has_value());
  EXPECT_FALSE(ffld_field(18446744073709551557ULL, 3).order().has_value());
  // Elements.
  EXPECT_EQ(*f.element_from_coeffs(std::vector<std::uint64_t>{1, 2, 0}), (GfElem{1}));
  // Coordinates are refused by their count, four for a degree-3 field, even though they are all
  // zero.
  EXPECT_EQ(f.element_from_coeffs(std::vector<std::uint64_t>{0, 0, 0, 0}).error().code(), "E-GFQ-005");
  EXPECT_EQ(f.render(GfElem{}), "0");
  EXPECT_EQ(ffld_field(7, 3).render(GfElem{1, 0, 3}), "3*a^2 + 1");
  EXPECT_EQ(render_poly_terms(std::vector<std::uint64_t>{0, 0, 1}, "x"), "x^2");
  EXPECT_EQ(pad_coeffs(GfElem{1}, 3), (GfElem{1, 0, 0}));
}

// ---------------------------------------------------------------- matrices

TEST_F(FfldTest, AllocationCheck) {
  // `over` has 2^32 + 2^16 entries. `huge` has no entries at all and is still refused, so a check
  // of the product alone would not be enough.
  const GfShape square{65536, 65536}, over{65536, 65537}, huge{std::uint64_t{1} << 63, 0};
  EXPECT_EQ(gf_matrix_estimate(2, GfShape{10, 10}), 6480u);
  EXPECT_EQ(gf_matrix_estimate(1, GfShape{10, 10}), 880u);
  auto e1 = check_gf_matrix_alloc(1, std::span(&over, 1));
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().message(), "a 65536x65537 matrix exceeds what the FLINT backend can address");
  // The shape was refused for its size, not by a budget, so nothing is parked.
  EXPECT_FALSE(pending_budget_error_slot().has_value());
  EXPECT_FALSE(check_gf_matrix_alloc(1, std::span(&huge, 1)));
  (void)square;
  // A budget below the estimate parks its error and names the largest shape.
  budget_push(Budget{.max_bytes = 1000});
  auto z = GfMatrix::zeros(ffld_field(2), 1000, 1000);
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().code(), "E-GFQ-012");
  EXPECT_TRUE(pending_budget_error_slot().has_value());
  budget_pop();
  EXPECT_TRUE(GfMatrix::zeros(ffld_field(2), 3, 3).has_value());
  // Nothing here took the parked error out, yet the slot is empty once a later allocation has
  // succeeded. An old error therefore cannot be mistaken for a new one.
  EXPECT_FALSE(pending_budget_error_slot().has_value());
}

TEST_F(FfldTest, FlatIntegersAndPrimeEntries) {
  const FiniteField f4 = ffld_field(2, 2);
  const std::vector<std::uint64_t> vals = {1, 0, 3, 1};
  auto m = *GfMatrix::from_flat_integers(f4, 2, 2, vals);
  // Integers are reduced modulo the characteristic, so the 3 reads back as 1.
  EXPECT_EQ(*m.to_prime_entries(), (std::vector<std::uint64_t>{1, 0, 1, 1}));
  ASSERT_TRUE(m.set_entry(0, 1, GfElem{0, 1}));
  // The entry {0, 1} is the field's generator, which lies outside GF(2), so the matrix can no
  // longer be read as plain integers.
  EXPECT_FALSE(m.to_prime_entries().has_value());
  EXPECT_EQ(GfMatrix::from_flat_integers(f4, 2, 3, vals).error().message(), "cannot fill a 2x3 matrix with a 4x1 matrix");
  // set_entry reports the indices before a malformed element.
  EXPECT_EQ(m.set_entry(2, 0, GfElem{1, 1, 1}).error().code(), "E-GFQ-011");
  EXPECT_EQ(m.set_entry(1, 0, GfElem{1, 1, 1}).error().code(), "E-GFQ-005");
}

TEST_F(FfldTest, EliminationExamples) {
  const FiniteField f5 = ffld_field(5);
  // The second row is twice the first, so the rank is 1 and one row of the echelon form must
  // vanish.
  auto a = *GfMatrix::from_flat_integers(f5, 2, 2, std::vector<std::uint64_t>{1, 2, 2, 4});
  auto r = *a.rref();
  EXPECT_EQ(*r.matrix.to_prime_entries(), (std::vector<std::uint64_t>{1, 2, 0, 0}));
  // Modulo 5, the first row gives 3·(2, 4) = (1, 2), and the second gives (1, 2) + 2·(2, 4) = (0,
  // 0).
  EXPECT_EQ(*r.transform.to_prime_entries(), (std::vector<std::uint64_t>{0, 3, 1, 2}));
  EXPECT_EQ(r.pivots, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(GfMatrix::mul(r.transform, a)->eq(r.matrix));
  // Empty shapes.
  auto z = *GfMatrix::zeros(f5, 0, 3);
  auto rz = *z.rref();
  EXPECT_EQ(rz.matrix.rows(), 0u);
  EXPECT_EQ(rz.transform.rows(), 0u);
  // A matrix without columns has kernel vectors of length 0, so the basis has no rows.
  EXPECT_EQ(GfMatrix::zeros(f5, 3, 0)->nullspace()->rows(), 0u);
  // GF(3^2): the characteristic-polynomial path of the determinant.
  const FiniteField f9 = ffld_field(3, 2);
  auto one = *GfMatrix::from_flat(f9, 1, 1, std::vector<GfElem>{GfElem{0, 1}});
  // For the single entry a the polynomial is x − a, and −1 is 2 modulo 3, which gives the constant
  // term {0, 2}. The determinant below turns the sign back and returns a.
  EXPECT_EQ(*one.charpoly(), (std::vector<GfElem>{GfElem{0, 2}, GfElem{1}}));
  EXPECT_EQ(*one.determinant(), (GfElem{0, 1}));
  for (const FiniteField& f : {ffld_field(3), f9}) {
    // The diagonal 1, 2, 2 has product 4, which is 1 modulo 3. The odd side means a missing sign
    // change in the characteristic-polynomial path would show.
    auto d = *GfMatrix::from_flat_integers(f, 3, 3, std::vector<std::uint64_t>{1, 0, 0, 0, 2, 0, 0, 0, 2});
    EXPECT_EQ(*d.determinant(), (GfElem{1}));
  }
  auto rect = *GfMatrix::zeros(f9, 2, 3);
  EXPECT_EQ(rect.determinant().error().message(), "determinant requires a square matrix; this one is 2x3");
  EXPECT_EQ(rect.inverse().error().message(), "inverse requires a square matrix; this one is 2x3");
}

// ---------------------------------------------------------------- polynomial utilities

TEST_F(FfldTest, PolynomialUtilities) {
  // x² − 1 divided by x − 1 gives x + 1 with remainder 0.
  auto [q, r] = synthetic_division(ffld_poly({-1, 0, 1}).coeffs(), ffld_q(1));
  EXPECT_EQ(RatUniPoly(q), ffld_poly({1, 1}));
  EXPECT_EQ(r.sign(), 0);
  // With x = 1 + t, x² becomes 1 + 2t + t².
  EXPECT_EQ(RatUniPoly(taylor_coefficients(ffld_poly({0, 0, 1}), ffld_q(1))), ffld_poly({1, 2, 1}));
  const RatUniPoly p = ffld_poly({2, -3, 0, 1});  // (x − 1)²(x + 2)
  EXPECT_EQ(*root_multiplicity(p, ffld_q(1)), 2u);
  // Zero is a valid answer for a point that is not a root. The zero polynomial below has no finite
  // multiplicity and gives no answer.
  EXPECT_EQ(*root_multiplicity(p, ffld_q(0)), 0u);
  EXPECT_FALSE(root_multiplicity(RatUniPoly(), ffld_q(0)));
  EXPECT_EQ(deflate_root(p, ffld_q(1), 2), ffld_poly({2, 1}));
  EXPECT_EQ(*rational_sqrt(ffld_q(9, 4)), ffld_q(3, 2));
  EXPECT_FALSE(rational_sqrt(ffld_q(2)));
  EXPECT_FALSE(rational_sqrt(ffld_q(-1)));
  // (x − 1)²(x + 1/2), roots ascending.
  auto roots = *rational_roots_with_multiplicities(qpoly_mul(ffld_poly({1, -2, 1}), RatUniPoly({ffld_q(1, 2), ffld_q(1)})));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].root, ffld_q(-1, 2));
  EXPECT_EQ(roots[1].multiplicity, 2u);
  // x² + 1 does not split over the rationals, so there is no result. A nonzero constant does
  // split, with an empty list of roots.
  EXPECT_FALSE(rational_roots_with_multiplicities(ffld_poly({1, 0, 1})));
  EXPECT_TRUE(rational_roots_with_multiplicities(ffld_poly({5}))->empty());
  // No size bound on the roots: 10^11·(x − 1) and x − 10^12 split.
  EXPECT_EQ(rational_roots_with_multiplicities(ffld_poly({-100000000000, 100000000000}))->size(), 1u);
  EXPECT_EQ((*rational_roots_with_multiplicities(ffld_poly({-1000000000000, 1})))[0].root, ffld_q(1000000000000));
  // Normalisation steps.
  auto [sa, sb] = square_free_split(ffld_poly({0, 4, -8, 4}));
  // The input is 4x(x − 1)², split as a·b² with the constant 4 kept in a.
  EXPECT_EQ(sa, ffld_poly({0, 4}));
  EXPECT_EQ(sb, ffld_poly({-1, 1}));
  // The scale k satisfies new = k²·old, so y² = a(x) keeps its shape when y is scaled by k. Here 8
  // + 8x³ times (1/2)² is 2 + 2x³, and below x/2 times 2² is 2x.
  auto [na, nk] = normalise_content(ffld_poly({8, 0, 0, 8}));
  EXPECT_EQ(na, ffld_poly({2, 0, 0, 2}));
  EXPECT_EQ(nk, ffld_q(1, 2));
  auto [ha, hk] = normalise_content(RatUniPoly({ffld_q(0), ffld_q(1, 2)}));
  EXPECT_EQ(ha, ffld_poly({0, 2}));
  EXPECT_EQ(hk, ffld_q(2));
  EXPECT_EQ(truncated_product(ffld_poly({1, 1}).coeffs(), ffld_poly({1, 1}).coeffs(), 4),
            (RatSeries{ffld_q(1), ffld_q(2), ffld_q(1), ffld_q(0)}));
  // One equation in three unknowns leaves two free. Each basis vector sets one free unknown to 1
  // and the other to 0, so the first coordinates are −2 and −3.
  auto ns = *rational_nullspace({{ffld_q(1), ffld_q(2), ffld_q(3)}}, 3);
  ASSERT_EQ(ns.size(), 2u);
  EXPECT_EQ(ns[0], (std::vector<BigRat>{ffld_q(-2), ffld_q(1), ffld_q(0)}));
  EXPECT_EQ(ns[1], (std::vector<BigRat>{ffld_q(-3), ffld_q(0), ffld_q(1)}));
  // Without equations the whole space is the kernel. The column count is passed separately because
  // an empty list of rows cannot supply it.
  EXPECT_EQ(rational_nullspace({}, 3)->size(), 3u);
}

TEST_F(FfldTest, LocalExpansions) {
  const RatUniPoly cubic = ffld_poly({1, 0, 0, 1}), nodal = ffld_poly({0, -1, 0, 1});
  auto ordinary = *local_expansion(cubic, Place::finite(ffld_q(0), ffld_q(1)), 4);
  // Near (0, 1), y is the square root of 1 + t³, which starts 1 + t³/2.
  EXPECT_EQ(ordinary.second, (RatSeries{ffld_q(1), ffld_q(0), ffld_q(0), ffld_q(1, 2)}));
  auto branch = *local_expansion(nodal, Place::finite(ffld_q(0), ffld_q(0)), 4);
  // At (0, 0) y vanishes and serves as the parameter t. From x³ − x = t² follows x = −t² + x³, and
  // the correction x³ begins only at t^6, beyond the four terms kept.
  EXPECT_EQ(branch.first, (RatSeries{ffld_q(0), ffld_q(0), ffld_q(-1), ffld_q(0)}));
  EXPECT_EQ(branch.second, (RatSeries{ffld_q(0), ffld_q(1), ffld_q(0), ffld_q(0)}));
  // Long expansions satisfy y² = a(x) to every order.
  for (const auto& [a, place] : {std::pair{cubic, Place::finite(ffld_q(2), ffld_q(3))},
                                 std::pair{nodal, Place::finite(ffld_q(1), ffld_q(0))}}) {
    auto xy = *local_expansion(a, place, 30);
    auto pw = series_powers(xy.first, 4, 30);
    EXPECT_TRUE(check_local_expansion(a, place, xy.first, xy.second, pw, 30).has_value());
  }
  EXPECT_EQ(local_expansion(cubic, Place::infinity(), 3).error().message(),
            "a result was computed and then withheld because it failed its own consistency check: a local expansion "
            "was requested at infinity");
}

// ---------------------------------------------------------------- modulo p

TEST_F(FfldTest, ModularHelpers) {
  // A denominator divisible by p has no inverse modulo p, so there is no residue to return.
  EXPECT_FALSE(rational_mod_p(ffld_q(1, 3), 3));
  EXPECT_EQ(*rational_mod_p(ffld_q(-1), 5), 4u);
  // The inverse of 3 modulo 5 is 2, and 2·2 is 4.
  EXPECT_EQ(*rational_mod_p(ffld_q(2, 3), 5), 4u);
  EXPECT_EQ(*rational_mod_p(ffld_q(7), 7), 0u);
  // The coefficient 5 vanishes modulo 5, and the result is trimmed down to the constant 1.
  EXPECT_EQ(*qpoly_mod_p(ffld_poly({1, 0, 5}), 5), (FpPoly{1}));
  // The derivative of x³ is 3x², which is zero modulo 3 even though x³ is not constant.
  EXPECT_EQ(fp_poly_derivative(FpPoly{0, 0, 0, 1}, 3), FpPoly{});
  EXPECT_EQ(fp_poly_divrem(FpPoly{1, 2}, FpPoly{0, 0, 1}, 7).second, (FpPoly{1, 2}));
  EXPECT_EQ(fp_poly_gcd_by_divrem(FpPoly{6, 0, 1}, FpPoly{6, 1}, 7), (FpPoly{6, 1}));
  const FpXgcd x = fp_poly_xgcd(FpPoly{2}, FpPoly{}, 5);
  EXPECT_EQ(x.g, (FpPoly{1}));
  // The gcd is made monic, so the cofactor includes the scaling: 3·2 is 6, which is 1 modulo 5.
  EXPECT_EQ(x.s, (FpPoly{3}));
  // y² = x^5 + 1 over GF(11): D + (−D) is the identity, D + identity is D.
  const FpCurve c{FpPoly{1, 0, 0, 0, 0, 1}, 11, 2};
  // A pair (u, v) represents a class: the point (0, 1) has u = x and v = 1, and the identity has u
  // = 1 and v = 0.
  const FpMumford d = fp_mumford_of_point(11, 0, 1), id{FpPoly{1}, FpPoly{}};
  EXPECT_EQ(cantor_add_mod_p(c, d, fp_mumford_negate(11, d)).u, (FpPoly{1}));
  EXPECT_EQ(cantor_add_mod_p(c, d, id).u, d.u);
  EXPECT_EQ(fp_mumford_mul(c, 2, d).u, cantor_add_mod_p(c, d, d).u);
  const auto o = *class_order_mod_p(c, d);
  EXPECT_TRUE(o.found);
  EXPECT_EQ(o.order, 5u);  // y − 1 has divisor 5·(0, 1) − 5·∞
  // reconstruct_order: agreeing prime-to-p parts, a contradiction, a prime seen only at itself.
  const std::pair<std::uint64_t, std::uint64_t> agree[] = {{3, 10}, {7, 10}, {11, 10}};
  // Neither prime divides 4 or 8, so both powers of 2 count as evidence, and 2² against 2³ cannot
  // be reconciled.
  const std::pair<std::uint64_t, std::uint64_t> clash[] = {{3, 4}, {7, 8}};
  const std::pair<std::uint64_t, std::uint64_t> excess_at_self[] = {{3, 6}, {5, 2}};
  const std::pair<std::uint64_t, std::uint64_t> self_only[] = {{3, 3}};
  EXPECT_EQ(*reconstruct_order(agree), 10u);
  EXPECT_FALSE(reconstruct_order(clash));
  EXPECT_FALSE(reconstruct_order(excess_at_self));  // v_3(6) = 1 at p = 3 exceeds v_3(2) = 0
  // The order seen at p = 3 has only a factor 3, which is left out at that prime. What remains is
  // 1.
  EXPECT_EQ(reconstruct_order(self_only), std::optional<std::uint64_t>(1));
}

// ---------------------------------------------------------------- function fields

TEST_F(FfldTest, ClassArithmeticStopsOnTheBudget) {
  const FunctionField f = *FunctionField::hyperelliptic(ffld_poly({1, 1, 0, 1}));  // y² = x³ + x + 1
  auto d = *Divisor::from_terms(f, {{Place::finite(ffld_q(0), ffld_q(1)), BigInt(1)}, {Place::infinity(), BigInt(-1)}});
  auto c = *DivisorClass::of(d);
  // Four steps cannot be enough for a multiple of 2^62, even by repeated doubling.
  budget_push(Budget{.max_steps = 4});
  auto big = c.mul(BigInt::from_u64(std::uint64_t{1} << 62));
  ASSERT_FALSE(big);
  // The budget error travels inside the returned error here, so the pending slot need not be
  // consulted.
  ASSERT_NE(big.error().budget_error(), nullptr);
  EXPECT_EQ(big.error().code(), "E-BUDGET-002");
  // Popped before the cancellation, so the second failure can only come from the cancel request,
  // as its different code confirms.
  budget_pop();
  request_cancel();
  auto cancelled = c.order();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "E-BUDGET-003");
}

TEST_F(FfldTest, RiemannRochRefusesAHugeDenominator) {
  // Equal multiplicities at both places above x = 0 keep the unknowns and the equations small
  // while h = x^m would be enormous.
  const FunctionField f = *FunctionField::hyperelliptic(ffld_poly({1, 0, 0, 1}));
  const BigInt m = BigInt::from_i64(100000);
  // Twice −m, so the degrees 100000 + 100000 − 200000 sum to zero.
  BigInt minus = BigInt::from_i64(-200000);
  auto d = *Divisor::from_terms(f, {{Place::finite(ffld_q(0), ffld_q(1)), m},
                                    {Place::finite(ffld_q(0), ffld_q(-1)), m},
                                    {Place::infinity(), minus}});
  auto r = riemann_roch(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "too large for this implementation: the Riemann–Roch denominator would have degree 100000");
}

TEST_F(FfldTest, DivisorOfFunctionAtLargeRationalRoots) {
  // y² = x: div(x − 10^12) = 2·(10^12, 10^6) − 2·∞ once the roots are not bounded by 2^34.
  const FunctionField f = *FunctionField::hyperelliptic(ffld_poly({0, 1}));
  // The arguments stand for the plain function x − 10^12: no y part and denominator 1.
  auto e = *FunctionFieldElement::create(f, ffld_poly({-1000000000000, 1}), RatUniPoly(), qpoly_one());
  auto d = *e.divisor();
  // At x = 10^12 the curve gives y = ±10^6, so the zeros are two separate places with multiplicity
  // 1 each, printed with the negative y first. Together with −2 at infinity the degree is 0.
  EXPECT_EQ(d.fmt(), "(1000000000000, -1000000) + (1000000000000, 1000000) + -2·∞");
}

}  // namespace
}  // namespace talvoro::ffield_test
