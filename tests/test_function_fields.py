"""Hyperelliptic function fields: models, places and divisors, divisors of functions, divisor
classes against brute-force Jacobian orders over GF(p), Riemann–Roch spaces against the
Riemann–Roch theorem and the gap sequence at infinity, texts, errors and budgets."""
import subprocess
import sys
from fractions import Fraction

import pytest

import talvoro
from talvoro import (Divisor, DivisorClass, FunctionField, FunctionFieldElement, FunctionFieldError, Place,
                     RiemannRochSpace, riemann_roch)

P, INF = Place.finite, Place.infinity


def divisor(F, *terms):
    return Divisor(F, list(terms))


# ---------------------------------------------------------------- the model

def test_models_and_their_texts():
    F = FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1])
    assert (F.genus, F.curve_degree, F.is_imaginary, F.is_normalised) == (2, 5, True, True)
    assert (repr(F), F.normalisation(), F.curve()) == ("FunctionField(y² = x^5 + 1)", "Y = y (identity)",
                                                       [1, 0, 0, 0, 0, 1])
    E = FunctionField([[1, 0, 0, -1], [], [1]])
    assert E.curve() == [-1, 0, 0, 1] and E.genus == 1
    assert E.normalisation() == "Y = 1/2·(2·1·y + c₁(x)) / b(x), with deg c₁ = -1 and deg b = 0"
    assert FunctionField([[1, 0, 0, 0, 0, 1], [], [-1]]).genus == 2
    assert FunctionField([[1, 0, 0, 1], [], [1], [0, 0]]).curve_degree == 3
    S = FunctionField.hyperelliptic([0, 0, 1, 1])  # x²(x + 1)
    assert S.curve() == [1, 1] and S.genus == 0 and S.normalisation() == "Y = 1·y / b(x), with deg b = 1"
    G = FunctionField.hyperelliptic([Fraction(1, 2), 0, 0, "3/2"])
    assert all(isinstance(c, int) for c in G.curve())
    assert str(FunctionField.hyperelliptic([0, -1, 0, 1])) == "y² = x^3 + -1·x"
    assert FunctionField.hyperelliptic([1, 0, 0, 1]) == FunctionField([[-1, 0, 0, -1], [], [1]])
    assert FunctionField.hyperelliptic("12").curve() == [1, 2]
    assert FunctionField.__module__ == "builtins" and "FunctionField" in talvoro.__all__
    for bad in (lambda: hash(F), lambda: F < F):
        with pytest.raises(TypeError):
            bad()
    assert F.contains_point("1/2", Fraction(3, 2)) is False and F.contains_point(0, -1)
    with pytest.raises(TypeError, match="not a float"):
        F.contains_point(0.5, 1)
    with pytest.raises(ValueError, match="could not read `1.5` as an exact rational number"):
        F.contains_point("1.5", 1)


@pytest.mark.parametrize("call,detail", [
    (lambda: FunctionField([[1, 2], [1]]), "deg_y f = 1, but only quadratic models (deg_y f = 2) are implemented"),
    (lambda: FunctionField([]), "deg_y f = -1, but only quadratic models"),
    (lambda: FunctionField([[0], [], [], [1]]), "deg_y f = 3"),
    (lambda: FunctionField([[0, 1], [], [0, 1]]), "the y² coefficient has degree 1 in x"),
    (lambda: FunctionField.hyperelliptic([]), "identically zero"),
    (lambda: FunctionField.hyperelliptic([0, 0]), "identically zero"),
    (lambda: FunctionField.hyperelliptic([5]), "after removing square factors the discriminant is the constant 5"),
    (lambda: FunctionField([[0, 0, -2], [], [1]]), "after removing square factors the discriminant is the constant 2"),
    (lambda: FunctionField([[0, 0, 1], [0, -2], [1]]), "identically zero"),
])
def test_unsupported_models(call, detail):
    with pytest.raises(FunctionFieldError) as info:
        call()
    assert info.value.code == "E-FFLD-001" and detail in str(info.value)
    assert "\nRemediation: " in str(info.value)


# ---------------------------------------------------------------- places and divisors

def test_places_and_divisors():
    F = FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1])
    D = Divisor(F, [(INF(), 2), (P(0, -1), 1), (P(-1, 0), 1)])
    assert [str(p) for p, _ in D.terms()] == ["(-1, 0)", "(0, -1)", "∞"]
    assert str(Divisor(F, [(P(0, 1), 2), (INF(), -3)])) == "2·(0, 1) + -3·∞"
    assert repr(Divisor(F, [(P(0, 1), 2), (INF(), -3)])) == "Divisor(2·(0, 1) + -3·∞)"
    Z = Divisor(F, [(P(0, 1), 1), (P(0, 1), -1)])
    assert (Z.is_zero, len(Z), str(Z), bool(Z)) == (True, 0, "0", False)
    assert Divisor(F).is_zero and Divisor(F, None).is_zero and Divisor.zero(F).degree == 0
    assert Divisor(F, [[P(0, 1), "3"]]).coefficient(P(0, 1)) == 3
    with pytest.raises(ValueError, match="could not read `2.0` as an integer"):
        Divisor(F, [(P(0, 1), 2.0)])
    with pytest.raises(TypeError, match="cannot be converted to 'Place'"):
        Divisor(F, [(1, 2)])
    with pytest.raises(FunctionFieldError, match=r"\(0, 2\) is not on the curve"):
        Divisor(F, [(P(0, 2), 0)])
    Pd, Qd = divisor(F, (P(0, 1), 1)), divisor(F, (P(0, -1), 1))
    assert Pd <= Pd + Qd and Pd < Pd + Qd and not (Pd <= Qd) and not (Qd <= Pd) and not (Pd >= Qd)
    assert not (Pd < Pd) and Pd <= Pd
    assert 0 * Pd == Divisor(F) and Pd * "2" == Pd + Pd and (-Pd).degree == -1 and Pd - Pd == Divisor(F)
    with pytest.raises(ValueError, match="could not read"):
        Pd * Qd
    G = FunctionField.hyperelliptic([2, 0, 0, 1])
    other = Divisor(G, [(INF(), 1)])
    assert not (Pd < other or Pd <= other or Pd > other or Pd >= other or Pd == other)
    with pytest.raises(FunctionFieldError, match="E-FFLD-009"):
        Pd + other
    assert P(1, 0).is_ramified and INF().is_ramified and INF().x is None
    assert P(Fraction(2, 4), 1).x == Fraction(1, 2) and type(P(Fraction(4, 2), 1).x) is int
    assert str(P(1, -2).involution()) == "(1, 2)" and INF().involution() == INF()
    assert len({P(0, 1), P(0, 1)}) == 1 and repr(INF()) == "Place(∞)"
    assert D.involution() != D and divisor(F, (P(-1, 0), 3), (INF(), 1)).involution() == divisor(F, (P(-1, 0), 3), (INF(), 1))
    with pytest.raises(TypeError):
        P(0, 1) < P(1, 1)
    with pytest.raises(TypeError):
        hash(D)
    even = FunctionField.hyperelliptic([1, 0, 0, 0, 1])
    with pytest.raises(FunctionFieldError) as info:
        Divisor(even, [])
    assert info.value.code == "E-FFLD-002" and "`Divisor`" in str(info.value)


def test_place_hash_is_siphash_of_its_text():
    # Python's own bytes hash is SipHash-1-3; with PYTHONHASHSEED=0 its key is zero.
    texts = ["(0, 1)", "∞", "(-1/2, 3/7)"]
    code = "import sys; print([hash(t.encode() + b'\\xff') for t in sys.argv[1:]])"
    out = subprocess.run([sys.executable, "-c", code, *texts], capture_output=True, text=True,
                         env={"PYTHONHASHSEED": "0"}).stdout.strip()
    expected = eval(out)
    got = [hash(P(0, 1)), hash(INF()), hash(P(Fraction(-1, 2), Fraction(3, 7)))]
    assert got == expected


# ---------------------------------------------------------------- functions and their divisors

def test_divisors_of_functions():
    F3 = FunctionField.hyperelliptic([1, 0, 0, 1])
    x, y = FunctionFieldElement.x(F3), FunctionFieldElement.y(F3)
    assert str(x.divisor()) == "(0, -1) + (0, 1) + -2·∞"
    with pytest.raises(FunctionFieldError) as info:
        y.divisor()
    assert info.value.code == "E-FFLD-003"
    assert "the numerator has a norm that does not split into rational linear factors" in str(info.value)
    Fx = FunctionField.hyperelliptic([0, 1])
    assert str(FunctionFieldElement.y(Fx).divisor()) == "(0, 0) + -1·∞"
    assert str(FunctionFieldElement.x(Fx).divisor()) == "2·(0, 0) + -2·∞"
    F33 = FunctionField.hyperelliptic([3, 0, 0, 1])
    assert str(FunctionFieldElement(F33, [-1, 1]).divisor()) == "(1, -2) + (1, 2) + -2·∞"
    with pytest.raises(FunctionFieldError, match="a\\(x\\) = 3 is not a rational square"):
        FunctionFieldElement(FunctionField.hyperelliptic([2, 0, 0, 1]), [-1, 1]).divisor()
    # y − 1 on y² = x^5 + 1 and a quotient whose common factor cancels in the divisor.
    F5 = FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1])
    assert str(FunctionFieldElement(F5, [-1], [1]).divisor()) == "5·(0, 1) + -5·∞"
    assert FunctionFieldElement(F5, [2], None, [2]).divisor() == Divisor(F5)
    with pytest.raises(FunctionFieldError, match="E-FFLD-008"):
        FunctionFieldElement(F5, []).divisor()
    with pytest.raises(FunctionFieldError, match="a function-field element cannot have a zero denominator"):
        FunctionFieldElement(F5, [1, 2], d=[0, 0])
    with pytest.raises(FunctionFieldError, match="`divisor_of_function`"):
        FunctionFieldElement.x(FunctionField.hyperelliptic([1, 0, 0, 0, 1])).divisor()
    e = FunctionFieldElement(F5, [1, 0, 0], [0], [2, 0])
    assert (e.numerator_rational_part(), e.numerator_algebraic_part(), e.denominator()) == ([1], [], [2])
    assert FunctionFieldElement(F5, [Fraction(1, 2)]).numerator_rational_part() == [Fraction(1, 2)]
    assert FunctionFieldElement(F5, ["3"]).numerator_rational_part() == [3]
    xy = FunctionFieldElement.x(F5) * FunctionFieldElement.y(F5)
    assert (xy.numerator_rational_part(), xy.numerator_algebraic_part(), xy.denominator()) == ([], [0, 1], [1])
    assert (FunctionFieldElement.y(F5) * FunctionFieldElement.y(F5)).numerator_rational_part() == F5.curve()
    assert FunctionFieldElement.y(F5).numerator_norm() == [-1, 0, 0, 0, 0, -1]
    assert FunctionFieldElement(F5, [2], None, [2]) != FunctionFieldElement(F5, [1])
    assert repr(FunctionFieldElement.x(F5)) == 'FunctionFieldElement(p=["0", "1"], q=[], d=["1"])'
    with pytest.raises(TypeError):
        FunctionFieldElement.x(F5) * 2
    with pytest.raises(FunctionFieldError, match="E-FFLD-009"):
        FunctionFieldElement.x(F5) * FunctionFieldElement.x(F3)


# ---------------------------------------------------------------- divisor classes

def legendre(a, p):
    a %= p
    return 0 if a == 0 else (1 if pow(a, (p - 1) // 2, p) == 1 else -1)


def jacobian_order(a, p):
    """#J(F_p) of y² = a(x), deg a = 2g + 1, from the point counts over F_p and F_p² (g <= 2)."""
    deg = len(a) - 1
    g = (deg - 1) // 2
    n1 = 1 + sum(1 + legendre(sum(c * x ** i for i, c in enumerate(a)), p) for x in range(p))
    if g == 1:
        return n1
    # F_p² = F_p[t]/(t² − r) for a non-residue r.
    r = next(v for v in range(2, p) if legendre(v, p) == -1)

    def mul(u, v):
        return ((u[0] * v[0] + r * u[1] * v[1]) % p, (u[0] * v[1] + u[1] * v[0]) % p)

    def power(u, e):
        out = (1, 0)
        while e:
            if e & 1:
                out = mul(out, u)
            u = mul(u, u)
            e >>= 1
        return out

    n2 = 1
    q2 = p * p
    for x0 in range(p):
        for x1 in range(p):
            xv, acc, pw = (x0, x1), (0, 0), (1, 0)
            for c in a:
                acc = ((acc[0] + c * pw[0]) % p, (acc[1] + c * pw[1]) % p)
                pw = mul(pw, xv)
            if acc == (0, 0):
                n2 += 1
            elif power(acc, (q2 - 1) // 2) == (1, 0):
                n2 += 2
    return (n1 * n1 + n2) // 2 - p


def test_class_group_laws_and_orders():
    F = FunctionField.hyperelliptic([1, 0, 0, 1])  # y² = x³ + 1, torsion Z/6
    cls = {pt: DivisorClass.of(divisor(F, (P(*pt), 1), (INF(), -1))) for pt in [(-1, 0), (0, 1), (2, 3), (2, -3)]}
    orders = {pt: c.order() for pt, c in cls.items()}
    assert orders == {(-1, 0): 2, (0, 1): 3, (2, 3): 6, (2, -3): 6}
    for p in (5, 7, 11, 13, 17):
        n = jacobian_order([1, 0, 0, 1], p)
        assert all(n % o == 0 for o in orders.values())
    a, b, c = cls[(0, 1)], cls[(2, 3)], cls[(-1, 0)]
    ident = DivisorClass.identity(F)
    assert (a + b) + c == a + (b + c) and a + b == b + a and a - a == ident and -(-a) == a
    assert a * 0 == ident and a * "2" == a + a and 3 * a == ident and a * -1 == -a
    assert cls[(2, 3)] + cls[(2, -3)] == ident
    with pytest.raises(ValueError, match="could not read `2.5` as an integer"):
        a * 2.5
    with pytest.raises(TypeError):
        a + 1
    assert DivisorClass.of(b.reduced_divisor()) == b and bool(ident)
    assert repr(ident) == "DivisorClass([0])" and (ident.weight, ident.mumford_u(), ident.mumford_v()) == (0, [1], [])
    assert DivisorClass.of(divisor(F, (P(2, 3), 1), (P(2, -3), 1), (INF(), -2))).is_identity
    assert F.is_principal(FunctionFieldElement.x(F).divisor())
    assert F.canonical_divisor() == Divisor(F)
    assert str(FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1]).canonical_divisor()) == "2·∞"
    with pytest.raises(FunctionFieldError, match="E-FFLD-005"):
        F.is_principal(divisor(F, (P(0, 1), 1)))
    with pytest.raises(FunctionFieldError, match="E-FFLD-009"):
        F.is_principal(Divisor(FunctionField.hyperelliptic([2, 0, 0, 1]), [(INF(), 1)]))
    with pytest.raises(FunctionFieldError, match="E-FFLD-010"):
        a * 2 ** 64
    # Genus 2: y² = x^5 + 1, whose class (0, 1) − ∞ has order 5 since div(y − 1) = 5·(0, 1) − 5·∞.
    G = FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1])
    g2 = DivisorClass.of(divisor(G, (P(0, 1), 1), (INF(), -1)))
    assert (g2.order(), g2.is_torsion(), g2.weight) == (5, True, 1)
    assert 5 * g2 == DivisorClass.identity(G) and g2 * 5 == DivisorClass.identity(G)
    for p in (3, 7, 11, 13):
        assert jacobian_order([1, 0, 0, 0, 0, 1], p) % 5 == 0
    two = g2 + DivisorClass.of(divisor(G, (P(-1, 0), 1), (INF(), -1)))
    assert two.weight == 2 and DivisorClass.of(two.reduced_divisor()) == two
    assert two.order() % 2 == 0
    # A class of infinite order on y² = x³ + x + 1 (rank 1).
    R = FunctionField.hyperelliptic([1, 1, 0, 1])
    inf_cls = DivisorClass.of(divisor(R, (P(0, 1), 1), (INF(), -1)))
    assert inf_cls.is_torsion() is False
    with pytest.raises(FunctionFieldError) as info:
        inf_cls.order()
    assert info.value.code == "E-FFLD-007"
    with pytest.raises(FunctionFieldError, match="E-FFLD-002"):
        DivisorClass.identity(FunctionField.hyperelliptic([1, 0, 0, 0, 1]))
    with pytest.raises(FunctionFieldError, match="E-FFLD-005"):
        DivisorClass.of(divisor(G, (P(0, 1), 1)))


def test_undecided_orders_are_not_verdicts():
    # Every odd prime below 200 divides the leading coefficient c of c·x³ + 1, so the monic model
    # X³ + c² has a repeated root modulo each of them: no good prime is left.
    den = 1
    for q in range(3, 200, 2):
        if all(q % d for d in range(3, int(q ** 0.5) + 1, 2)):
            den *= q
    F = FunctionField.hyperelliptic([1, 0, 0, den])
    c = DivisorClass.of(divisor(F, (P(0, 1), 1), (INF(), -1)))
    for call in (c.order, c.is_torsion):
        with pytest.raises(FunctionFieldError) as info:
            call()
        assert info.value.code == "E-FFLD-006"
        assert "only 0 good prime(s) below 200" in str(info.value)


def test_budgets_and_cancellation_stop_class_arithmetic():
    R = FunctionField.hyperelliptic([1, 1, 0, 1])
    c = DivisorClass.of(divisor(R, (P(0, 1), 1), (INF(), -1)))
    talvoro.push_budget(max_steps=4)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            c * 2 ** 62
        assert info.value.code == "E-BUDGET-002"
    finally:
        talvoro.pop_budget()
    talvoro.request_cancel()
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            c.order()
        assert info.value.code == "E-BUDGET-003"
        with pytest.raises(talvoro.BudgetExceededError):
            riemann_roch(Divisor(R, [(P(0, 1), 3), (INF(), 1)]))
    finally:
        talvoro.clear_cancel()


# ---------------------------------------------------------------- Riemann–Roch spaces

def check_basis(space, D):
    for u in space.basis():
        try:
            assert (u.divisor() + D).is_effective
        except FunctionFieldError as e:
            assert e.code == "E-FFLD-003"


@pytest.mark.parametrize("a", [[1, 0, 0, 1], [1, 0, 0, 0, 0, 1], [0, -1, 0, 0, 0, 0, 0, 1]])
def test_riemann_roch_dimensions_at_infinity_follow_the_gap_sequence(a):
    F = FunctionField.hyperelliptic(a)
    g = F.genus
    gaps = set(range(1, 2 * g, 2))
    for n in range(0, 4 * g + 3):
        D = Divisor(F, [(INF(), n)])
        space = riemann_roch(D)
        assert space.dimension == len(space) == sum(1 for m in range(n + 1) if m not in gaps)
        if n > 2 * g - 2:
            assert space.dimension == n + 1 - g
        check_basis(space, D)


def test_riemann_roch_examples_and_refusals():
    F = FunctionField.hyperelliptic([1, 0, 0, 1])
    basis = riemann_roch(Divisor(F, [(INF(), 3)])).basis()
    assert [(u.numerator_rational_part(), u.numerator_algebraic_part()) for u in basis] == [([1], []), ([0, 1], []), ([], [1])]
    zero = riemann_roch(Divisor.zero(F))
    assert isinstance(zero, RiemannRochSpace) and repr(zero) == "RiemannRochSpace(dim=1, D=0)"
    N = FunctionField.hyperelliptic([0, -1, 0, 1])
    s2 = riemann_roch(Divisor(N, [(P(0, 0), 2)]))
    assert [u.denominator() for u in s2.basis()] == [[0, 1], [0, 1]] and s2.dimension == 2
    s3 = Divisor(N, [(P(0, 0), 3)]).riemann_roch()
    assert s3.dimension == 3 and [u.denominator() for u in s3.basis()] == [[0, 0, 1]] * 3
    neg = riemann_roch(Divisor(F, [(P(0, 1), -1)]))
    assert neg.dimension == 0 and neg.basis() == [] and not neg
    for D in [Divisor(F, [(P(0, 1), 2), (P(2, 3), 1), (INF(), 1)]), Divisor(F, [(P(-1, 0), 3), (P(0, -1), -1)]),
              Divisor(N, [(P(1, 0), 4), (P(0, 0), -1), (INF(), 2)])]:
        space = riemann_roch(D)
        assert space.dimension == (D.degree if D.degree > 0 else 0) or D.degree == 0  # genus 1
        assert space.divisor() == D
        check_basis(space, D)
    with pytest.raises(FunctionFieldError, match="would have 5000 unknowns"):
        riemann_roch(Divisor(F, [(INF(), 5000)]))
    with pytest.raises(FunctionFieldError, match="would have 4097 equations"):
        riemann_roch(Divisor(F, [(P(0, 1), -4097)]))
    with pytest.raises(FunctionFieldError, match="deg D = 9223372036854775808 does not fit"):
        riemann_roch(Divisor(F, [(P(0, 1), 2 ** 63)]))
    with pytest.raises(FunctionFieldError, match="multiplicity 9223372036854775808 at \\(0, 1\\) does not fit"):
        riemann_roch(Divisor(F, [(P(0, 1), 2 ** 63), (P(2, 3), -1)]))
    with pytest.raises(FunctionFieldError, match="the multiplicity at infinity does not fit"):
        riemann_roch(Divisor(F, [(INF(), 2 ** 63), (P(2, 3), -1)]))
    with pytest.raises(FunctionFieldError, match="the Riemann–Roch denominator would have degree 100000"):
        riemann_roch(Divisor(F, [(P(0, 1), 100000), (P(0, -1), 100000), (INF(), -200000)]))
    with pytest.raises(TypeError, match="argument 'divisor'"):
        riemann_roch(3)


def test_registration_order_of_the_unit():
    names = talvoro.__all__
    i = names.index("FunctionField")
    assert names[i:i + 8] == ["FunctionField", "Place", "Divisor", "DivisorClass", "FunctionFieldElement",
                              "RiemannRochSpace", "riemann_roch", "FunctionFieldError"]
    with pytest.raises(TypeError, match="No constructor defined"):
        DivisorClass()
