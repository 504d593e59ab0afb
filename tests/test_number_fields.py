"""Number fields Q[x]/(f): arithmetic against SymPy's multiplication matrices, norms, traces
and minimal polynomials against their definitions, cyclotomic identities, texts and errors."""
import random
from fractions import Fraction

import pytest

import talvoro
from talvoro import NumberField, NumberFieldElement, NumberFieldError

sympy = pytest.importorskip("sympy")


def mult_matrix(f_coeffs, coords):
    """SymPy: the matrix of multiplication by Σ c_i a^i on the power basis of Q[x]/(f)."""
    x = sympy.symbols("x")
    f = sympy.Poly(list(reversed(f_coeffs)), x, domain="QQ")
    g = sympy.Poly(list(reversed([sympy.Rational(c.numerator, c.denominator) for c in coords])), x, domain="QQ")
    d = f.degree()
    cols = []
    for j in range(d):
        r = (g * sympy.Poly(x ** j, x, domain="QQ")).rem(f)
        col = list(reversed(r.all_coeffs()))
        cols.append(col + [0] * (d - len(col)))
    return sympy.Matrix(d, d, lambda i, j: cols[j][i])


FIELDS = [[-2, 0, 1], [1, 1, 1], [3, 0, 0, 2], [-5, 1, 0, 0, 3], [7, -3, 0, 1, 0, 1]]


@pytest.mark.parametrize("f", FIELDS)
def test_arithmetic_norm_trace_minpoly_against_multiplication_matrices(f):
    K = NumberField(f)
    rng = random.Random(sum(f))
    d = K.degree
    for _ in range(3):
        a = [Fraction(rng.randint(-6, 6), rng.randint(1, 4)) for _ in range(d)]
        b = [Fraction(rng.randint(-6, 6), rng.randint(1, 4)) for _ in range(d)]
        ea, eb = K.element(a), K.element(b)
        Ma, Mb = mult_matrix(K.defining_polynomial, a), mult_matrix(K.defining_polynomial, b)
        prod = (ea * eb).coefficients()
        expected = list(Ma * sympy.Matrix([c for c in b]))
        assert [sympy.Rational(c.numerator, c.denominator) for c in prod] == expected
        assert ea.norm() == Fraction(str(Ma.det()))
        assert ea.trace() == Fraction(str(Ma.trace()))
        mp = ea.minimal_polynomial()
        assert mp[-1] == 1 and d % (len(mp) - 1) == 0
        lam = sympy.symbols("lam")
        charpoly = Ma.charpoly(lam).as_expr()
        minpoly = sum(sympy.Rational(c.numerator, c.denominator) * lam ** i for i, c in enumerate(mp))
        assert sympy.rem(charpoly, minpoly, lam) == 0
        assert sympy.factor_list(minpoly)[1][0][1] == 1 and len(sympy.factor_list(minpoly)[1]) == 1
        if not ea.is_zero():
            assert ea * ea.inverse() == K.one()
            assert (eb / ea) * ea == eb
        assert ea - ea == K.zero() and -(-ea) == ea
        assert ea ** 3 == ea * ea * ea and ea ** 0 == K.one()


def test_cyclotomic_identities():
    for n in [1, 2, 3, 8, 12, 30, 256]:
        K = NumberField.cyclotomic(n)
        z = K.generator()
        assert z ** n == K.one()
        assert all(z ** m != K.one() for m in range(1, n)) if n <= 30 else z ** (n // 2) != K.one()
        # The trace of a primitive n-th root of unity is mu(n); the norm of 1 − zeta_p is p.
        assert z.trace() == talvoro.moebius_mu(n)
        assert K.degree == len(talvoro.cyclotomic_polynomial_coeffs(n)) - 1
    for p in [2, 3, 5, 7, 13]:
        K = NumberField.cyclotomic(p)
        assert (K.one() - K.generator()).norm() == p
    big = NumberField.cyclotomic(2048)
    assert (big.degree, big.cyclotomic_order) == (1024, 2048)
    assert big.generator() ** 1024 == -big.one()


def test_texts_and_properties():
    K = NumberField([-2, 0, 1])
    assert (str(K), repr(K)) == ("Q[x]/(x^2 - 2)", "NumberField(x^2 - 2, degree=2)")
    a = K.generator()
    assert (str(a), repr(a)) == ("a", "NumberFieldElement(a)")
    T = K.with_variable("t")
    assert T == K and str(T.generator()) == "t" and repr(T) == "NumberField(x^2 - 2, degree=2)"
    assert str(K.element([Fraction(1, 2), -1])) == "-a + 1/2"
    assert str(NumberField([-3, 0, Fraction(3, 2)]).element([1, 0])) == "1"
    assert NumberField(["1/2", 0, 1]).defining_polynomial == [1, 0, 2]
    assert NumberField([Fraction(1, 2), 0, 1]).defining_polynomial == [1, 0, 2]
    assert K.polynomial_discriminant == 8 and K.cyclotomic_order is None and K.variable == "a"
    assert a * a == K.element([2]) and a ** -1 == K.element([0, Fraction(1, 2)])
    assert (a.norm(), a.trace(), a.minimal_polynomial()) == (Fraction(-2), Fraction(0), [-2, 0, 1])
    assert all(type(c) is Fraction for c in a.minimal_polynomial() + a.coefficients() + [a.norm()])
    assert K.element(["1/3"]).coefficients() == [Fraction(1, 3), Fraction(0)]
    assert K.element([]).is_zero() and K.one().is_one()
    assert a.field == K and a.field is not K
    assert NumberField([0, 1]).degree == 1
    assert NumberField([-1, 0, 2]) == NumberField([2, 0, -4])


@pytest.mark.parametrize("call,code,text", [
    (lambda: NumberField([-1, 0, 1]), "E-NUMF-003",
     "x^2 - 1 is reducible over Q (x - 1 divides it), so Q[x]/(f) is a ring with zero divisors rather than a field"),
    (lambda: NumberField([]), "E-NUMF-001", "the defining polynomial is zero"),
    (lambda: NumberField([0, 0]), "E-NUMF-001", "the defining polynomial is zero"),
    (lambda: NumberField([5]), "E-NUMF-002", "defining polynomial of degree 0 is outside 1..=1024"),
    (lambda: NumberField([0] * 1025 + [1]), "E-NUMF-002", "degree 1025"),
    (lambda: NumberField([0.5, 0, 1]), "E-NUMF-004", '"0.5" is not a rational number'),
    (lambda: NumberField.cyclotomic(0), "E-NUMF-008", "Q(zeta_0) is out of range"),
    (lambda: NumberField.cyclotomic(2187), "E-NUMF-008", "Q(zeta_2187) is out of range"),
    (lambda: NumberField([-2, 0, 1]).element([1, 2, 3]), "E-NUMF-007", "element has 3 coefficients but the field has degree 2"),
    (lambda: NumberField([-2, 0, 1]).zero().inverse(), "E-NUMF-005", "zero has no inverse"),
    (lambda: NumberField([-2, 0, 1]).zero() ** -1, "E-NUMF-005", "zero has no inverse"),
    (lambda: NumberField([-2, 0, 1]).one() / NumberField([-2, 0, 1]).zero(), "E-NUMF-005", "zero has no inverse"),
    (lambda: NumberField([-2, 0, 1]).one() + NumberField([-3, 0, 1]).one(), "E-NUMF-006",
     "operands live in different number fields: Q[x]/(x^2 - 2) and Q[x]/(x^2 - 3)"),
])
def test_refusals(call, code, text):
    with pytest.raises(NumberFieldError) as info:
        call()
    assert info.value.code == code and text in str(info.value) and info.value.remediation


def test_foreign_operands_hashing_and_budgets():
    K = NumberField([-2, 0, 1])
    a = K.generator()
    for bad in (lambda: a + 1, lambda: 1 + a, lambda: 2 ** a, lambda: hash(a), lambda: hash(K), lambda: a < a,
                lambda: NumberFieldElement()):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(TypeError, match="pow\\(\\) with a modulus is not defined"):
        pow(a, 2, 5)
    assert (a == NumberField([-3, 0, 1]).generator()) is False and (a == 1) is False
    with pytest.raises(talvoro.BudgetExceededError) as info:
        (a + K.one()) ** (2 ** 40)
    assert info.value.code == "E-BUDGET-006"
    talvoro.push_budget(max_bytes=1 << 16)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            (a + K.one()) ** (1 << 24)
    finally:
        talvoro.pop_budget()
    talvoro.push_budget(max_steps=3)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            NumberField.cyclotomic(64).generator().minimal_polynomial()
    finally:
        talvoro.pop_budget()


def test_registration_order_of_the_unit():
    names = talvoro.__all__
    i = names.index("NumberField")
    assert names[i:i + 15] == [
        "NumberField", "NumberFieldElement", "NumberFieldError", "ArithmeticError", "cyclotomic_polynomial_coeffs",
        "partition_number", "bernoulli_number", "euler_number", "harmonic_number", "stirling_first",
        "stirling_first_unsigned", "stirling_second", "moebius_mu", "divisor_sigma", "sum_of_squares"]
