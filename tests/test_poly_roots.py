"""real_roots and RootInterval, residue, apart and apart_side_conditions.

Results are checked by mathematics: every interval is evaluated exactly (one sign change across
it, no root at a non-degenerate end, the known roots inside), residues are compared with values
computed by hand, and partial fractions are summed back at exact sample points.
"""
import math
import threading
from fractions import Fraction

import pytest

import budgets
import talvoro
from budgets import stop_bound
from talvoro import apart, apart_side_conditions, real_roots, residue


# ---------------------------------------------------------------- exact evaluation of expressions

def ev(e, env):
    """The exact value of an expression of integers, rationals, symbols, sums, products and integer
    powers, with the symbols bound in env (a dict from name to Fraction)."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return Fraction(int(node[1]))
    if tag == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return sum((ev(a, env) for a in node[1]), Fraction(0))
    if tag == "mul":
        out = Fraction(1)
        for a in node[1]:
            out *= ev(a, env)
        return out
    if tag == "pow":
        return ev(node[1], env) ** int(ev(node[2], env))
    raise AssertionError(f"unexpected node {node}")


def sign(v):
    return (v > 0) - (v < 0)


def exact(pair):
    return Fraction(int(pair[0]), int(pair[1]))


def check_isolation(poly, x, intervals, roots_inside):
    """Each interval holds one listed root (a float approximation within it), the sign of poly
    changes across each non-degenerate interval and its ends are not roots; exact roots vanish."""
    assert len(intervals) == len(roots_inside)
    lows = [exact(iv.lo_exact()) for iv in intervals]
    assert lows == sorted(lows)
    for iv, r in zip(intervals, roots_inside):
        lo, hi = exact(iv.lo_exact()), exact(iv.hi_exact())
        assert lo <= hi
        if lo == hi:
            assert ev(poly, {"x": lo}) == 0
            assert lo == r
            continue
        a, b = ev(poly, {"x": lo}), ev(poly, {"x": hi})
        assert a != 0 and b != 0 and sign(a) == -sign(b), (lo, hi)
        assert lo < r < hi, (lo, r, hi)


# ---------------------------------------------------------------- real_roots

SQRT2 = 2 ** 0.5


@pytest.mark.parametrize(
    "build, roots",
    [
        (lambda x: x**2 - 4, [-2, 2]),
        (lambda x: 4 - x**2, [-2, 2]),
        (lambda x: x**2 - 2, [-SQRT2, SQRT2]),
        (lambda x: x**3 - x, [-1, 0, 1]),
        (lambda x: (x - 1) * (x - 3) * (2 * x - 1), [Fraction(1, 2), 1, 3]),
        (lambda x: (3 * x - 2) * (5 * x - 7), [Fraction(2, 3), Fraction(7, 5)]),
        (lambda x: x**5 - 3 * x + 1, [-1.38879198, 0.33526699, 1.21486232]),
        (lambda x: (x - 1) * (x**2 - 2), [-SQRT2, 1, SQRT2]),
        (lambda x: x - 1048577, [1048577]),
        (lambda x: (x + 1048577) * (x - 600000), [-1048577, 600000]),
        (lambda x: x * (x - Fraction(1, 3)), [0, Fraction(1, 3)]),
        (lambda x: x**3 + x - 1, [0.6823278038]),
        (lambda x: x**7 - 5 * x - 100, [1.9566135]),
        # Roots near 0 or far out, close together: found without an internal step ceiling and
        # without a budget.
        (lambda x: (x - Fraction(1, 2**40)) * (x - Fraction(1, 2**39)), [Fraction(1, 2**40), Fraction(1, 2**39)]),
        (lambda x: (x - 10**30) * (x - 10**30 - 1), [10**30, 10**30 + 1]),
        (lambda x: (x + 10**30) * (x + 10**30 - 1) * (x - 3), [-10**30, 1 - 10**30, 3]),
        (lambda x: 10**60 * x**2 - 2, [-SQRT2 / 10**30, SQRT2 / 10**30]),
        (lambda x: (2**50 * x - 1) * (2**50 * x - 2) * (x**2 - 2), [-SQRT2, Fraction(1, 2**50), Fraction(2, 2**50), SQRT2]),
    ],
)
def test_real_roots_isolate_each_root_once(x, build, roots):
    poly = build(x)
    check_isolation(poly, x, real_roots(poly, x), roots)


def test_repeated_roots_appear_once(x):
    intervals = real_roots((x**2 - 2) ** 2 * (x - 5) ** 3, x)
    check_isolation((x**2 - 2) * (x - 5), x, intervals, [-SQRT2, SQRT2, 5])


def test_real_roots_exact_answers(x):
    def ends(p):
        return [(exact(iv.lo_exact()), exact(iv.hi_exact())) for iv in real_roots(p, x)]

    assert ends(x**2 - 4) == [(-2, -2), (2, 2)]
    assert ends(x**2 - 2) == [(-2, -1), (1, 2)]
    assert ends(x - 1048577) == [(1048577, 1048577)]
    # The interval around √2 no longer ends at the root 1 that is reported on its own.
    assert ends((x - 1) * (x**2 - 2)) == [(-2, -1), (1, 1), (Fraction(5, 4), Fraction(3, 2))]
    assert ends(x * (x**2 - 3)) == [(-2, -1), (0, 0), (1, 2)]
    assert ends(x**2 + 1) == []
    assert ends(x - x + 7) == []
    # One sign variation on a half-line whose sign at 1 differs from that at 0: the root lies
    # between them, with no Taylor shift.
    assert ends(x**3 + x - 1) == [(0, 1)]
    assert ends(2 * x**3 + x**2 + x - 1) == [(Fraction(1, 2), Fraction(1, 2))]
    # At degree 99999 one shift would need gigabytes: the three terms alone isolate the root.
    [(lo, hi)] = ends(x**99999 + x + 1)
    assert -1 < lo < hi < 0
    assert arb_sign_at({99999: 1, 1: 1, 0: 1}, lo) == -arb_sign_at({99999: 1, 1: 1, 0: 1}, hi)


def test_mignotte_polynomials(x):
    # x^n - 2(10x - 1)^2 has two roots within 10^-(n/2) of 1/10.
    for n in (5, 9, 16):
        poly = x**n - 2 * (10 * x - 1) ** 2
        intervals = real_roots(poly, x)
        assert len(intervals) in (2, 3, 4)
        for iv in intervals:
            lo, hi = exact(iv.lo_exact()), exact(iv.hi_exact())
            assert lo < hi
            assert sign(ev(poly, {"x": lo})) == -sign(ev(poly, {"x": hi})) != 0
        # The two close roots are separated.
        near = [iv for iv in intervals if exact(iv.lo_exact()) <= Fraction(1, 9) and exact(iv.hi_exact()) >= Fraction(1, 11)]
        assert len(near) == 2


def test_real_roots_errors(pool, x, y):
    with pytest.raises(talvoro.RealRootError) as info:
        real_roots(x - x, x)
    assert info.value.code == "E-ROOT-002"
    assert str(info.value) == (
        "[E-ROOT-002] zero polynomial has infinitely many roots (E-ROOT-002)\n"
        "Remediation: real_roots is only defined for non-zero polynomials"
    )
    for bad in (x * y + 1, talvoro.sin(x), x ** -1 + 1, pool.float(0.5) * x):
        with pytest.raises(talvoro.RealRootError) as info:
            real_roots(bad, x)
        assert info.value.code == "E-ROOT-001"
        assert str(info.value).startswith("[E-ROOT-001] not a polynomial: ")
        assert info.value.remediation == (
            "ensure the input is a polynomial expression with integer coefficients in a single variable")
    with pytest.raises(TypeError):
        real_roots(x**2 - 2)
    assert real_roots(2, x) == []  # the constant 2 has no root
    with pytest.raises(talvoro.PoolError):
        real_roots(x**2 - 2, talvoro.ExprPool().symbol("x"))


def test_real_roots_stop_under_the_budget(x):
    talvoro.push_budget(max_steps=3)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            real_roots(x**9 - 200 * x**2 + 40 * x - 2, x)
    finally:
        talvoro.pop_budget()


def test_root_interval_class(x):
    three_halves, unit = real_roots(2 * x - 3, x)[0], real_roots(x**2 - 2, x)[1]
    assert three_halves.lo_exact() == ("3", "2") == three_halves.hi_exact()
    assert three_halves.lo == three_halves.hi == 1.5
    assert repr(three_halves) == str(three_halves) == "RootInterval(1.5)"
    assert repr(unit) == "RootInterval(1, 2)"
    neg_third = real_roots(3 * x + 1, x)[0]
    assert neg_third.lo_exact() == ("-1", "3")
    assert neg_third.lo == float(Fraction(-1, 3))
    tiny = real_roots(10000000 * x - 1, x)[0]
    assert repr(tiny) == "RootInterval(0.0000001)"
    assert type(unit).__module__ == "talvoro"
    assert type(unit).__doc__.startswith("A closed rational interval")
    with pytest.raises(TypeError):
        talvoro.RootInterval()


# ---------------------------------------------------------------- residue

@pytest.mark.parametrize(
    "build, point, expected",
    [
        (lambda x: 1 / (x - 1), 1, 1),
        (lambda x: 1 / (x - 1), 2, 0),
        (lambda x: (x - 1) / (x - 1) ** 2, 1, 1),
        (lambda x: x / (x - 1) ** 3, 1, 0),
        (lambda x: x**2 / (x - 1) ** 3, 1, 1),
        (lambda x: 1 / (x**2 + 1), (0, 1), complex(0, -0.5)),
        (lambda x: 1 / (x**2 + 1), 1j, complex(0, -0.5)),
        (lambda x: 1 / (x**2 + 1) ** 2, 1j, complex(0, -0.25)),
        (lambda x: 1 / (x**2 + 1), -1j, complex(0, 0.5)),
        (lambda x: (3 * x + 1) / (2 * x - 1), Fraction(1, 2), Fraction(5, 4)),
        (lambda x: 1 / ((x - 2) ** 2 * (x + 1)), 2, Fraction(-1, 9)),
    ],
)
def test_residue_values(pool, x, build, point, expected):
    r = residue(build(x), x, point)
    # r is re + im·I with exact parts; evaluate it with I as a formal symbol.
    node = r.node()
    if isinstance(expected, complex):
        assert ev(r, {"I": Fraction(0)}) == Fraction(expected.real)
        im = ev(r, {"I": Fraction(1)}) - ev(r, {"I": Fraction(0)})
        assert im == Fraction(expected.imag)
    else:
        assert node[0] in ("integer", "rational")
        assert ev(r, {}) == Fraction(expected)


def test_residue_output_forms(pool, x):
    i = pool.imaginary_unit()
    assert residue(1 / (x**2 + 1), x, 1j) == pool.mul([pool.rational(-1, 2), i])
    assert residue(2 / (x**2 + 1), x, 1j) == pool.mul([pool.integer(-1), i])
    assert residue((x + 1) / (x**2 + 1), x, 1j).node()[0] == "add"
    # A purely imaginary residue of 1 is the bare symbol I; 3/2 is the Rational alone.
    assert residue(-2 / (x**2 + 1), x, 1j) == i
    assert residue(pool.rational(3, 2) / x, x, 0).node() == ["rational", "3", "2"]


def test_residue_errors(pool, x, y):
    cases = [
        (talvoro.sin(x), 0, "E-RESIDUE-001", "residue: not a rational function of the variable"),
        (y / x, 0, "E-RESIDUE-001", "residue: not a rational function of the variable"),
        (1 / x**33, 0, "E-RESIDUE-003", "residue: pole order 33 too high"),
    ]
    for expr, point, code, message in cases:
        with pytest.raises(talvoro.TalvoroError) as info:
            residue(expr, x, point)
        assert info.value.code == code
        assert str(info.value).startswith(f"[{code}] {message}")
    assert ev(residue(1 / x**32, x, 0), {}) == 0
    for point, name in ((0.5, "float"), (0.5 + 1j, "complex"), (x, "Expr"), ((1, 2, 3), "tuple"), ("1", "str")):
        with pytest.raises(talvoro.TalvoroError) as info:
            residue(1 / x, x, point)
        assert info.value.code == "E-RESIDUE-005"
        assert "residue: the point must be an exact constant in ℚ(i), got " in str(info.value)
        assert name in str(info.value)
    assert ev(residue(1 / (2 * x - 1), x, Fraction(1, 2)), {}) == Fraction(1, 2)


# ---------------------------------------------------------------- apart

SAMPLES = [Fraction(k, 7) for k in (-13, -5, 2, 9, 31)]


def assert_sums_back(expr, result, names=("x",), extra=None):
    for t in SAMPLES:
        env = {"x": t, **(extra or {})}
        try:
            want = ev(expr, env)
        except ZeroDivisionError:
            continue
        assert ev(result, env) == want, t


@pytest.mark.parametrize(
    "build",
    [
        lambda x: 1 / (x**3 - x),
        lambda x: x**2 / (x**2 + 1),
        lambda x: 1 / (2 * x + 1),
        lambda x: 1 / (x - 1) ** 2,
        lambda x: (x**5 + 2) / ((x - 1) ** 3 * (x**2 + 2) ** 2 * (3 * x + 5)),
        lambda x: (x**2 - 1) / (x - 1),
        lambda x: (x**4 + 3 * x) / (x**2 - 4),
        lambda x: 7 / (x**4 + 4),
        # integers beyond a machine word among the coefficients
        lambda x: (2**3000 * x + 1) / (x**2 + 1),
        lambda x: 1 / ((x - 2**100) * (x + 3**70)),
        lambda x: (x**3 + 10**40) / ((10**30 * x + 1) * (x**2 - 2) ** 2),
        lambda x: (-(2**64) * x**2 + 2**63) / (x**3 - 2**65),
        lambda x: (2**200 * x + 1) / ((x**10 - 3) * (x**9 + 2**70 * x + 1)),
        lambda x: 1 / ((x - 2**80) ** 3 * (x**15 + 7)),
        # a power of x in both numerator and denominator, taken out before the gcd
        lambda x: x**3 / (x**5 * (x + 1)),
        lambda x: x**4 * (x**2 + 3) / (x**2 * (x**2 + 3) * (2 * x - 1) ** 2),
        lambda x: x**6 * (x + 2) / (x**6 * (x**3 - 2)),
        lambda x: x**7 / (x**2 * (x**4 + 1)),
        lambda x: (x**3 + x**2) / (x**2 * (x + 1) ** 2 * (x**7 + 3 * x**5 + 1)),
        # repeated factors of high multiplicity beside others (the inverse lifted by Newton's
        # iteration), factors of equal degree, one block's numerator by exact division
        lambda x: 1 / ((x + 1) ** 30 * (x**2 + 2) ** 20),
        lambda x: (x**3 + 1) / ((2 * x - 1) ** 7 * (x**2 + x + 1) ** 5 * (x**3 - 2)),
        lambda x: (x + 5) / ((x - 1) ** 8 * (x + 1) ** 8),
        lambda x: x**4 / ((x**2 + 1) ** 9 * (x**2 + 3) ** 4 * (x - 5)),
        lambda x: 1 / ((3 * x + 1) ** 13 * (x**5 - x - 1) * (x**5 + 2) ** 2),
        # powers of monic integer factors of degree 64 and more, whose remainders take Newton's
        # division; a power of a factor that is not monic over Z beside them
        lambda x: (x**3 - 2) / ((x + 1) ** 70 * (x**2 + 2) ** 40),
        lambda x: (x**70 + 5) / ((x - 3) ** 66 * (2 * x - 1) ** 20 * (x**3 + x + 1) ** 25),
        # monomials with rational coefficients times dense factors, products of two monomials
        lambda x: (3 * x**12 / 7) * (x**3 + 2 * x + 5) / ((x + 1) ** 4 * (2 * x**9)),
        lambda x: (-7 * x**300) * (3 * x**200 / 5) / ((x**2 + 1) * (x - 3) ** 2 * x**498),
    ],
)
def test_apart_sums_back(x, build):
    expr = build(x)
    assert_sums_back(expr, apart(expr, x))
    assert apart_side_conditions() == []


def test_apart_of_a_monomial_times_a_long_factor(x):
    # The conversion scales a factor longer than one run of its scaled copy by a monomial with a
    # rational coefficient; the decomposition is checked modulo two primes at several points.
    expr = (5 * x**7 / 3) * (x**20000 - 6 * x**9000 + 3 * x + 1) / (x**3 * (x - 1) * (x + 1) / 4)
    result = apart(expr, x)
    for prime in (1000003, 2**61 - 1):
        for point in (2, 5, 12345, prime - 7):
            assert ev_mod(result, point, prime) == ev_mod(expr, point, prime), (prime, point)


def test_apart_shapes(pool, x):
    assert apart(x - x, x) == pool.integer(0)
    # A polynomial, or a quotient whose denominator cancels completely, stays a polynomial.
    assert apart((x**2 - 1) / (x - 1), x) == x + 1
    assert apart((2 * x + 2) / 2, x) == x + 1
    # The denominators are the monic irreducible factors; 1/(x - 1)^2 has no exponent -1 term.
    r = apart(1 / (2 * x + 1), x)
    assert r.node()[0] == "mul"
    assert apart(1 / (x - 1) ** 2, x).node()[0] == "mul"
    assert len(apart(1 / (x**3 - x), x).node()[1]) == 3
    # Two distinct rational poles of huge height: two simple fractions.
    assert len(apart(1 / ((x - 2**100) * (x + 3**70)), x).node()[1]) == 2


@pytest.mark.serial
@pytest.mark.parametrize("budget", [50, 200, 500, 1000])
def test_apart_of_a_sparse_denominator_of_degree_a_million_stops_in_time(pool, x, budget):
    # The denominator is written densely, a million rational coefficients, and each conversion,
    # gcd, quotient and scaling of it was one pass with no checkpoint inside: such passes, 0.1 s
    # to 0.3 s each, ran back to back past the deadline. They are polled now. Its factorisation
    # takes minutes; the stop names the budget.
    e = x**5 / (-7 * x**462980 - 13 * x**675590 + 6 * x**1000000)
    budgets.assert_stops(lambda: apart(e, x), budget)


def test_apart_over_an_irreducible_binomial_of_huge_degree(pool, x):
    # x^n + c irreducible over Q (Capelli): 1/(x·(x^n + c)) = 1/(c·x) − x^(n−1)/(c·(x^n + c)), two
    # terms, formed without writing x^n + c densely (refused as a 34 GB result at n = 2^20,
    # minutes at n = 8191).
    for n in [8191, 32768, 2**20, 2**23]:
        got = apart(1 / ((x**n - 5) * x), x)
        assert len(got.node()[1]) == 2
        for z in [Fraction(3, 7), Fraction(-2)]:
            # at x = z: −1/(5z) + z^(n−1)/(5(z^n − 5)) against 1/(z(z^n − 5)), exactly
            zn = z**n if n < 40000 else None
            if zn is not None:
                assert Fraction(-1, 5) / z + z ** (n - 1) / (5 * (zn - 5)) == 1 / (z * (zn - 5))
    # random binomial denominators, numerators and gcds against their closed forms, modulo a prime
    from binomial_kernel_family import cases, judge
    verdicts = [judge(pool, item) for item in cases(40, 44)]
    assert [d for v, s, d in verdicts if v != "right"] == []


def test_apart_errors(pool, x):
    with pytest.raises(ValueError) as info:
        apart(1 / (x - x), x)
    assert str(info.value) == "apart: input is not a rational function of the variable" or str(
        info.value) == "apart: zero denominator"
    with pytest.raises(ValueError) as info:
        apart(talvoro.sin(x) / (x + 1), x)
    assert str(info.value) == "apart: input is not a rational function of the variable"
    assert not isinstance(info.value, talvoro.TalvoroError)
    assert apart_side_conditions() == []
    # A rational function of low degree whose coefficients are too large to expand is refused by
    # that size, named, not as a shape that is no rational function.
    for huge in (pool.integer(3) ** pool.integer(10**8), pool.integer(-7) ** pool.integer(9 * 10**7)):
        with pytest.raises(ValueError) as info:
            apart(1 / ((x + huge) * (x + 1)), x)
        assert str(info.value).startswith("apart: the rational function's expanded form, of about"), str(info.value)
        assert "too large" in str(info.value)


def test_apart_side_conditions_are_per_thread(x):
    seen = []
    t = threading.Thread(target=lambda: seen.append(apart_side_conditions()))
    t.start()
    t.join()
    assert seen == [[]]


def test_apart_stops_under_the_budget(x):
    talvoro.push_budget(max_steps=2)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            apart(1 / ((x - 1) ** 4 * (x + 2) ** 3 * (x**2 + 3)), x)
    finally:
        talvoro.pop_budget()


# ---------------------------------------------------------------- apart with parameters

PARAMS = [{"a": Fraction(3, 2), "b": Fraction(-5, 3), "ka": Fraction(2), "ke": Fraction(-7, 4), "w": Fraction(5)},
          {"a": Fraction(-4), "b": Fraction(1, 9), "ka": Fraction(11, 3), "ke": Fraction(1, 2), "w": Fraction(-2, 7)}]


@pytest.mark.parametrize(
    "build, conditions",
    [
        (lambda s, v: 1 / ((s + v["ka"]) * (s + v["ke"])), ["(ka + (ke * -1)) ≠ 0"]),
        (lambda s, v: 1 / (s + v["a"]) ** 2, []),
        (lambda s, v: 1 / (v["a"] * s + v["b"]), ["a ≠ 0"]),
        (lambda s, v: (s**2 + 1) / v["a"], []),
        (lambda s, v: 1 / (s**2 + v["w"] ** 2), []),
        (lambda s, v: (s**3 + v["a"]) / (s + v["a"]), []),
        (lambda s, v: (s + v["b"]) / ((s + v["a"]) ** 2 * (s - 1) * (s**2 + v["w"])), None),
    ],
)
def test_apart_with_parameters_sums_back(pool, build, conditions):
    s = pool.symbol("s")
    syms = {n: pool.symbol(n) for n in ("a", "b", "ka", "ke", "w")}
    expr = build(s, syms)
    result = apart(expr, s)
    got = apart_side_conditions()
    if conditions is not None:
        assert got == conditions
    assert apart_side_conditions() == got  # repeated reads agree
    for env in PARAMS:
        for t in SAMPLES:
            full = {"s": t, **env}
            try:
                want = ev(expr, full)
            except ZeroDivisionError:
                continue
            assert ev(result, full) == want


def test_apart_parametric_shapes_and_refusals(pool):
    s, a = pool.symbol("s"), pool.symbol("a")
    assert apart(1 / (s + a) ** 2, s) == (s + a) ** -2
    assert apart((s - s) / (s + a), s) == pool.integer(0)
    assert apart(talvoro.exp(a) / (s + 1), s) == talvoro.exp(a) * (s + 1) ** -1
    apart(s**16 / (s + a), s)  # degree 16 is decomposed
    # Shapes that are no rational function of s are refused as such; rational functions beyond
    # degree 16 over Q(a) are refused by their size, named.
    for bad, degree in ((talvoro.sin(s) / (s + a), None), (1 / (s + a) ** 17, 17), (s**17 / (s + a), 18),
                        (s ** pool.rational(1, 2) / (s + a), None)):
        apart(1 / ((s + a) * (s + 2 * a + 1)), s)
        assert apart_side_conditions() != []
        with pytest.raises(ValueError) as info:
            apart(bad, s)
        if degree is None:
            assert str(info.value) == "apart: input is not a rational function of the variable"
        else:
            assert str(info.value).startswith(f"apart: the rational function, of degree up to {degree} in the variable")
            assert "too large" in str(info.value)
        assert apart_side_conditions() == []
    # A decomposition over Q after a parametric one empties the register.
    apart(1 / ((s + a) * (s - a)), s)
    assert apart_side_conditions() == ["a ≠ 0"]
    apart(1 / (s**2 - 1), s)
    assert apart_side_conditions() == []


# ---------------------------------------------------------------- refine_root

def test_refine_root(x, y):
    poly = x**2 - 2
    ball = talvoro.refine_root(poly, real_roots(poly, x)[1], x)
    assert ball.lo <= 2**0.5 <= ball.hi
    assert ball.mid == pytest.approx(1.4142135623730951, abs=3e-16)
    assert ball.rad < 1e-15
    exact = talvoro.refine_root(x**2 - 4, real_roots(x**2 - 4, x)[1], x)
    assert exact.is_exact and exact.mid == 2
    # The interval of √2 of (x − 1)(x² − 2) refines to √2, not to the root 1.
    cubic = (x - 1) * (x**2 - 2)
    b = talvoro.refine_root(cubic, real_roots(cubic, x)[2], x)
    assert b.lo <= 2**0.5 <= b.hi and b.hi - b.lo < 1e-14
    with pytest.raises(TypeError):
        talvoro.refine_root(poly, real_roots(poly, x)[1], x, 53)
    with pytest.raises(TypeError):
        talvoro.refine_root(poly, (1, 2), x)
    with pytest.raises(talvoro.RealRootError) as info:
        talvoro.refine_root(x * y, real_roots(poly, x)[1], x)
    assert info.value.code == "E-ROOT-001"
    with pytest.raises(talvoro.PoolError):
        talvoro.refine_root(poly, real_roots(poly, x)[1], talvoro.ExprPool().symbol("x"))



@pytest.mark.parametrize("poly_of, source_of, index", [
    (lambda x: x**2 + 1, lambda x: x**2 - 2, 1),          # no real root at all
    (lambda x: (x - 3)**2, lambda x: x**2 - 2, 1),        # a double root, outside [1, 2]
    (lambda x: x**2 - 5, lambda x: x**2 - 4, 1),          # the exact root 2 of another polynomial
])
def test_refine_root_refuses_an_interval_that_holds_no_root(x, poly_of, source_of, index):
    """An interval of another polynomial that holds no root of this one is refused, never enclosed."""
    interval = real_roots(source_of(x), x)[index]
    lo, hi = exact(interval.lo_exact()), exact(interval.hi_exact())
    with pytest.raises(talvoro.RealRootError) as info:
        talvoro.refine_root(poly_of(x), interval, x)
    assert info.value.code == "E-ROOT-003"
    # The interval truly holds no root: the polynomial keeps one sign on a fine exact grid of it and
    # its roots (±i, 3, ±√5) lie outside.
    values = [ev(poly_of(x), {"x": lo + (hi - lo) * Fraction(k, 64)}) for k in range(65)]
    assert len({sign(v) for v in values}) == 1 and 0 not in values


def test_refine_root_keeps_a_foreign_interval_that_holds_a_root(x):
    """The interval [1, 2] of √2 also holds the root √3 of x² − 3: it refines to √3."""
    b = talvoro.refine_root(x**2 - 3, real_roots(x**2 - 2, x)[1], x)
    assert b.lo <= 3**0.5 <= b.hi and b.hi - b.lo < 1e-14
    # (x² − 2)² keeps the same sign at both ends; the interval holds its double root √2.
    sq = talvoro.refine_root((x**2 - 2)**2, real_roots(x**2 - 2, x)[1], x)
    assert sq.lo <= 2**0.5 <= sq.hi

def test_apart_loops_tick_the_budget_and_poll_cancellation(pool, x):
    a = pool.symbol("a")
    # Products of repeated factors convert without powers (two ticks for the reciprocal), so
    # the stops below come from the decomposition's own loops.
    over_q = 1 / ((x - 1) * (x - 1) * (x - 1) * (x + 2) * (x + 2) * (x * x + 3))
    over_params = 1 / ((x - a) * (x - a) * (x + 2) * (x + a + 1))
    for expr in (over_q, over_params):
        assert_sums_back(expr, apart(expr, x), extra={"a": Fraction(5, 3)})
        talvoro.push_budget(max_steps=3)
        try:
            with pytest.raises(talvoro.BudgetExceededError) as info:
                apart(expr, x)
            assert info.value.code == "E-BUDGET-002"
        finally:
            talvoro.pop_budget()
        talvoro.request_cancel()
        try:
            with pytest.raises(talvoro.BudgetExceededError) as info:
                apart(expr, x)
            assert info.value.code == "E-BUDGET-003"
        finally:
            talvoro.clear_cancel()


@pytest.mark.serial
@pytest.mark.parametrize("convert", [lambda e, x, y: real_roots(e * (x + 1), x),
                                     lambda e, x, y: talvoro.expr_to_gbpoly(e * (x + y), [x, y])],
                         ids=["real_roots", "expr_to_gbpoly"])
def test_a_long_rational_constant_power_is_estimated_against_the_wall_budget(pool, x, y, convert):
    # (7/(2²⁰⁰ + 1))^(10⁶) has 2·10⁸ bits in its denominator: seconds of GMP work in the
    # conversion to a polynomial, estimated before it is begun. Each further run in a pool of
    # its own, so that no power an earlier one made serves it.
    def conversion():
        p = talvoro.ExprPool()
        u, v = p.symbol("x"), p.symbol("y")
        e = p.rational(7, 2**200 + 1) ** p.integer(10**6)
        return lambda: convert(e, u, v)
    budgets.assert_stops(conversion(), 50, remake=conversion)


# ---------------------------------------------------------------- binomials and trinomials of large degree

def arb_sign_at(coeffs, r):
    """The sign of sum c·r^e (coeffs: {e: c}) at the rational r, from python-flint balls of doubling
    precision (an independent judge: the value is a non-zero rational at every point asked)."""
    flint = pytest.importorskip("flint")
    old = flint.ctx.prec
    try:
        prec = 128
        while prec <= 1 << 16:
            flint.ctx.prec = prec
            q = flint.arb(flint.fmpq(r.numerator, r.denominator))
            v = sum((flint.arb(c) * q**e for e, c in coeffs.items()), flint.arb(0))
            if v > 0:
                return 1
            if v < 0:
                return -1
            prec *= 2
    finally:
        flint.ctx.prec = old
    raise AssertionError(f"sign undecided at {r}")


def check_sparse_isolation(coeffs, intervals, exact_roots=()):
    """Each interval is an exact listed root, or a sign change of the polynomial with ends that are
    not roots; the intervals are disjoint and sorted."""
    ends = [(exact(iv.lo_exact()), exact(iv.hi_exact())) for iv in intervals]
    for (lo, hi), nxt in zip(ends, ends[1:]):
        assert hi < nxt[0]
    for lo, hi in ends:
        if lo == hi:
            assert lo in exact_roots, lo
            assert sum(c * lo**e for e, c in coeffs.items()) == 0
            continue
        assert lo < hi
        assert arb_sign_at(coeffs, lo) == -arb_sign_at(coeffs, hi), (lo, hi)
    return ends


def test_binomials_of_large_degree_have_radical_roots(pool, x):
    import random
    flint = pytest.importorskip("flint")
    rng = random.Random(7401)
    cases = [(2**31 - 1, 1, -2), (100000, 1, -2), (4096, 3, 5), (10**9, -7, 7)]
    for _ in range(30):
        n = rng.choice([rng.randrange(4096, 200000), rng.randrange(10**6, 2**32 - 1)])
        cases.append((n, rng.choice([-1, 1]) * rng.randrange(1, 50), rng.choice([-1, 1]) * rng.randrange(1, 10**6)))
    for n, a, c in cases:
        intervals = real_roots(a * x**n + c, x)
        coeffs = {n: a, 0: c}
        ratio = Fraction(-c, a)
        expected = []
        if ratio > 0:
            expected = [1, -1] if n % 2 == 0 else [1]
        elif n % 2 == 1:
            expected = [-1]
        ends = check_sparse_isolation(coeffs, intervals, exact_roots=(1, -1) if abs(ratio) == 1 else ())
        assert len(ends) == len(expected), (n, a, c, ends)
        old_prec, flint.ctx.prec = flint.ctx.prec, 400
        try:
            root = flint.arb(flint.fmpq(abs(ratio.numerator), ratio.denominator)).root(n)
            for (lo, hi), s in zip(ends, sorted(expected)):
                # Each interval holds ±|c/a|^(1/n) (the ends are dyadic, exact at 400 bits).
                r = root if s > 0 else -root
                if lo == hi:
                    assert lo == s
                else:
                    lo_b = flint.arb(flint.fmpq(lo.numerator, lo.denominator))
                    hi_b = flint.arb(flint.fmpq(hi.numerator, hi.denominator))
                    assert lo_b < r < hi_b, (n, a, c, lo, hi)
        finally:
            flint.ctx.prec = old_prec
    # A root at 0 besides: x^3·(x^100000 − 2) has the roots 0 and ±2^(1/100000).
    ends = check_sparse_isolation({100003: 1, 3: -2}, real_roots(x**100003 - 2 * x**3, x), exact_roots=(0,))
    assert [lo for lo, hi in ends if lo == hi] == [0] and len(ends) == 3


def test_trinomials_of_large_degree(pool, x):
    import random
    rng = random.Random(7402)
    cases = []
    for _ in range(40):
        n = rng.choice([rng.randrange(4096, 50000), rng.randrange(10**6, 2**31)])
        m = rng.randrange(1, n)
        cases.append((n, m, rng.choice([-1, 1]) * rng.randrange(1, 30), rng.choice([-1, 1]) * rng.randrange(1, 10**4),
                      rng.choice([-1, 1]) * rng.randrange(1, 10**4)))
    # x^n − n·x + (n − 1) has the double root 1; x^n − 2x^m + 1 the simple root 1 and another.
    cases += [(5000, 1, 1, -5000, 4999), (100001, 50000, 1, -2, 1), (2**31 - 2, 2**30, 1, -3, 1)]
    for n, m, a, b, c in cases:
        coeffs = {n: a, m: b, 0: c}
        ends = check_sparse_isolation(coeffs, real_roots(a * x**n + b * x**m + c, x), exact_roots=(1, -1))
        # Descartes' rule bounds the roots of each sign by the sign changes of f(x) and f(−x).
        pos = [lo for lo, hi in ends if lo > 0]
        neg = [lo for lo, hi in ends if hi < 0]
        assert len(pos) + len(neg) == len(ends)
        def changes(s):
            return sum(1 for u, v in zip(s, s[1:]) if u * v < 0)
        assert len(pos) <= changes([c, b, a])
        assert len(neg) <= changes([c, b * (-1) ** m, a * (-1) ** n])
        # Every sign change on an independent grid (points near 1 on both sides, where the
        # roots of a trinomial of large degree crowd) lies in one of the intervals.
        grid = sorted({Fraction(1) + Fraction(s, 2**k) for k in (4, 8, 16, 24, 32, 40) for s in (-1, 1)}
                      | {Fraction(1, 2), Fraction(2), Fraction(10**4)})
        for side in (1, -1):
            pts = [side * p for p in grid]
            pts.sort()
            signs = [arb_sign_at(coeffs, p) if abs(p) != 1 else sign(sum(cv * p**e for e, cv in coeffs.items())) for p in pts]
            for p, q, sp, sq in zip(pts, pts[1:], signs, signs[1:]):
                if sp * sq < 0:
                    assert any(p <= lo and hi <= q or lo <= p <= hi or lo <= q <= hi for lo, hi in ends), (n, m, a, b, c, p, q)
    assert [(exact(iv.lo_exact()), exact(iv.hi_exact())) for iv in real_roots(x**5000 - 5000 * x + 4999, x)] == [(1, 1)]


def test_sparse_roots_respect_the_budget(x):
    got = budgets.outcome_under(lambda: real_roots(x**(2**31 - 1) - 3 * x**(2**30 + 7) + 1, x), max_steps=5)
    assert got.outcome.startswith("E-BUDGET"), got


def ev_mod(e, t, prime):
    """The value of an expression in x of integers, rationals, sums, products and integer powers
    at x = t modulo the prime."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return int(node[1]) % prime
    if tag == "rational":
        return int(node[1]) * pow(int(node[2]), -1, prime) % prime
    if tag == "symbol":
        return t % prime
    if tag == "add":
        return sum(ev_mod(a, t, prime) for a in node[1]) % prime
    if tag == "mul":
        out = 1
        for a in node[1]:
            out = out * ev_mod(a, t, prime) % prime
        return out
    if tag == "pow":
        return pow(ev_mod(node[1], t, prime), int(ev(node[2], {})), prime)
    raise AssertionError(f"unexpected node {node}")


def test_apart_of_a_large_degree_factor(pool, x):
    import random
    # 1/((x^n + 1)·x) = 1/x − x^(n−1)/(x^n + 1): at the degree 8192 that was refused, and above.
    # The sum is compared with the input at random points modulo a 127-bit prime (exact
    # arithmetic in the field; the dense numerators make exact rational values slow).
    rng = random.Random(7403)
    prime = 2**127 - 1
    for n in (8191, 8192, 8193, 10000):
        e = 1 / ((x**n + 1) * x)
        r = apart(e, x)
        for _ in range(3):
            t = rng.randrange(2, prime)
            assert ev_mod(r, t, prime) == ev_mod(e, t, prime)
    assert apart(1 / ((x**8192 + 1) * x), x) == 1 / x - x**8191 / (x**8192 + 1)
    # A rational function whose expansion is beyond the sizes handled is refused by its size.
    with pytest.raises(ValueError) as info:
        apart(1 / ((x + 1) ** 9000 * (x + 2)), x)
    assert str(info.value).startswith("apart: the rational function, of degree up to 9001 in the variable")


def test_apart_over_reducible_binomials_of_huge_degree(pool, x):
    # x^(2m) − b² = (x^m − b)(x^m + b) gives −1/(b²x) + x^(m−1)/(2b²(x^m − b)) + x^(m−1)/(2b²(x^m + b)),
    # an answer of three terms that the dense decomposition took 27 s and 35 s to reach at
    # 2m = 16384; x^10000 + 4 splits by Sophie Germain's identity into two trinomials in x^2500.
    from reducible_binomial_apart_family import parse_answer, judge
    for m, b in [(8192, Fraction(3)), (8192, Fraction(1, 8)), (2**19, Fraction(5, 7))]:
        got = apart(1 / (x * (x ** (2 * m) - pool.rational((b * b).numerator, (b * b).denominator))), x)
        poly, over_x, over = parse_answer(pool, got)
        assert poly == {} and over_x == {1: -1 / (b * b)}
        want = {((0, -s * b), (m, Fraction(1))): {1: {m - 1: 1 / (2 * b * b)}} for s in (1, -1)}
        assert {key: terms for key, (_, terms) in over.items()} == want
    cases = [
        ({0: Fraction(1)}, 6, [({10000: Fraction(1), 0: Fraction(4)}, 1)]),
        # x^12288 − 1/27: X^3 − (1/3)^3 for X = x^4096, a linear and a quadratic factor in X
        ({0: Fraction(1), 5000: Fraction(-2)}, 2, [({12288: Fraction(1), 0: Fraction(-1, 27)}, 1)]),
        # x^(2^20) − 1: the cyclotomic factors x ± 1 and x^(2^j) + 1, twenty-one of them
        ({0: Fraction(1)}, 1, [({2**20: Fraction(1), 0: Fraction(-1)}, 1)]),
        # x^15015 − 1: 32 cyclotomic factors, up to degree 5760 and dense
        ({3: Fraction(1), 20000: Fraction(1, 2)}, 0, [({15015: Fraction(1), 0: Fraction(-1)}, 1)]),
        # x^32822 − 1 = Φ1·Φ2·Φ16411·Φ32822: products modulo the dense factors of degree 16410
        # take their remainders by Newton's division with a precomputed inverse
        ({3: Fraction(1)}, 2, [({32822: Fraction(1), 0: Fraction(-1)}, 1)]),
        # x^30795 − 1 (30795 = 3·5·2053) and x^16411 + 1: remainders modulo the cyclotomic factors
        # Φ30795 and Φ32822 of degrees 16416 and 16410 in passes over their binomials
        ({2: Fraction(1), 7: Fraction(-5)}, 3, [({30795: Fraction(1), 0: Fraction(-1)}, 1)]),
        ({1: Fraction(1), 20000: Fraction(2)}, 0, [({16411: Fraction(1), 0: Fraction(1)}, 1)]),
        # x^882000 − 7^35: the factor 7^4·Φ_5(x^25200/7) stays one factor of degree 100800
        ({1: Fraction(1)}, 0, [({882000: Fraction(1), 0: Fraction(-7**35)}, 1)]),
        # (x^6480 − 1)·(x + 1): fifty cyclotomic factors, Φ2 twice; multiplied out, four terms
        # that only a dense factorisation of degree 6481 split (75 s)
        ({1: Fraction(-3), 13: Fraction(2)}, 0, [({6480: Fraction(1), 0: Fraction(-1)}, 1), ({1: Fraction(1), 0: Fraction(1)}, 1)]),
        ({0: Fraction(-3)}, 0, [({12600: Fraction(1), 0: Fraction(1000)}, 1),
                                ({2: Fraction(1), 1: Fraction(1), 0: Fraction(1)}, 1)]),
    ]
    for num, k, factors in cases:
        ok, why = judge(pool, (num, k, factors), 17)
        assert ok, (factors, why)


def dense_power(pool, x, e):
    """x^e written as (x^200)^q·x^r: the same rational function, but with no power of x of
    degree 256 or more, so that apart takes its dense route."""
    if e < 256:
        return x**e if e else pool.integer(1)
    return (x**200) ** (e // 200) * (x ** (e % 200) if e % 200 else pool.integer(1))


@pytest.mark.parametrize(
    "num, k, factors",
    [
        ({0: 1}, 1, [({1024: 1, 0: -9}, 1)]),                       # (x^512 − 3)(x^512 + 3)
        ({0: 1, 700: 3}, 3, [({600: 1, 0: Fraction(-1, 64)}, 1)]),  # x^300 ∓ 1/8, with a polynomial part
        ({1: 2}, 6, [({1000: 1, 0: 4}, 1)]),                        # Sophie Germain's trinomials
        ({0: 1, 5: -1}, 2, [({720: 1, 0: -1}, 1)]),                  # cyclotomic factors
        ({0: 1}, 0, [({300: 1, 0: -4}, 1), ({150: 1, 0: 2}, 1)]),    # x^150 + 2 twice over
        ({7: 1}, 1, [({256: 1, 0: 3}, 2)]),                           # a square
        ({0: 1}, 0, [({520: 1, 260: 1, 0: 1}, 1)]),                   # Φ3(x^260)
        ({0: 1, 900: 1}, 0, [({600: 1, 300: -5, 0: 6}, 1)]),          # (x^300 − 2)(x^300 − 3)
        ({0: -3, 300: 1}, 2, [({600: 1, 0: -9}, 1), ({257: 1, 0: 1}, 1)]),  # cancels x^300 − 3
        ({0: 1}, 0, [({512: 1, 0: 1}, 1), ({256: 1, 0: -2}, 1)]),      # Φ1024 and x^256 − 2
        # factors in different powers of x, written apart: the product has no binomial factors
        # to read off, the factors one by one have
        ({1: -3, 13: 2}, 0, [({720: 1, 0: -1}, 1), ({1: 1, 0: 1}, 1)]),              # (x + 1)² in all
        ({0: 1, 400: 1}, 1, [({300: 1, 0: 2}, 1), ({2: 1, 0: 3}, 1)]),              # beside x² + 3
        ({1: 1}, 0, [({256: 1, 0: -1}, 1), ({1: 1, 0: -1}, 2), ({2: 1, 1: 1, 0: 1}, 1)]),
        ({5: 1}, 0, [({300: 1, 0: -4}, 1), ({257: 1, 0: 1}, 1)]),                   # strides 2 and 1
        ({0: 2}, 3, [({261: 1, 0: 1}, 1), ({300: 1, 150: -1, 0: 1}, 1), ({4: 1, 0: 1}, 1)]),
    ],
)
def test_apart_over_a_sparse_denominator_is_the_dense_decomposition(pool, x, num, k, factors):
    # The same rational function written with high powers of x (the sparse route) and with powers
    # below degree 256 only (the dense route of the specified algorithm): the answers are the same
    # expression.
    def build(power):
        def poly(terms):
            return pool.add([pool.rational(Fraction(c).numerator, Fraction(c).denominator) * power(e)
                             for e, c in sorted(terms.items())])
        den = power(k)
        for f, m in factors:
            den = den * poly(f) ** m
        return poly(num) / den
    sparse = apart(build(lambda e: x**e if e else pool.integer(1)), x)
    assert sparse == apart(build(lambda e: dense_power(pool, x, e)), x)


@pytest.mark.parametrize("seed", [5, 6])
def test_apart_over_random_sparse_denominators(pool, seed):
    # Reducible and irreducible binomials, Sophie Germain's and other trinomials, products in one
    # x^g with repeated factors, of degree up to 2^20: the answer sums back to the input modulo a
    # prime, has apart's form, and its denominators are proved irreducible by Capelli's theorem.
    from reducible_binomial_apart_family import cases, run
    verdicts = [run(pool, item) for item in cases(30, seed)]
    assert [d for v, s, d in verdicts if v != "right"] == []


@pytest.mark.parametrize("seed", [1, 2])
def test_apart_over_random_denominators_of_factors_in_different_powers(pool, seed):
    # A binomial beside factors of low degree (some dividing it), two binomials in different
    # powers of x, a binomial with a trinomial and a factor of low degree: judged as above.
    from reducible_binomial_apart_family import cases, mixed_case, run
    verdicts = [run(pool, item) for item in cases(30, seed, mixed_case)]
    assert [d for v, s, d in verdicts if v != "right"] == []


@pytest.mark.serial
@pytest.mark.parametrize("budget", [50, 200, 1000])
def test_apart_over_sparse_denominators_stops_under_the_budget(pool, x, budget):
    # x^255255 − 1 has 64 cyclotomic factors, up to degree 92160 (4 s to answer); (x^45045 − 1)·
    # (x^45045 + 2) and (x^15015 + 1)² need inverses modulo dense factors of degree 5760 and more;
    # x^3/(8x^265993 − 8x^10^6) powers of x modulo Φ734007, of degree 489 336 (one remainder of
    # FLINT's over Q took 0.5 s). Each call answers or stops within twice its budget and 100 ms.
    for e in [1 / (x * (x**255255 - 1)), 1 / (x * (x**45045 - 1) * (x**45045 + 2)), 1 / (x * (x**15015 + 1) ** 2),
              x**3 / (8 * x**265993 - 8 * x**1000000)]:
        got = budgets.outcome_under(lambda: apart(e, x), wall_ms=budget)
        assert got.outcome in ("answered", "E-BUDGET-001") and got.busy < stop_bound(got.budget_ms), got


def test_apart_over_sparse_denominators_ticks_the_budget_and_polls_cancellation(x):
    talvoro.push_budget(max_steps=20)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            apart(1 / (x * (x**15015 + 1) ** 2), x)
        assert info.value.code == "E-BUDGET-002"
    finally:
        talvoro.pop_budget()
    talvoro.request_cancel()
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            apart(1 / (x * (x**16384 - 9)), x)
        assert info.value.code == "E-BUDGET-003"
    finally:
        talvoro.clear_cancel()


def test_factor_of_a_binomial_whose_factor_norms_decide_nothing(pool, x):
    # x^882000 − 7^35 = ∏_{e | 35} 7^φ(e)·Φ_e(x^25200/7): for e = 5 the norm 7^4 of the root 7ζ5 is a
    # square and N/(−4)^4 = (7/4)^4 a fourth power, so irreducibility is read from the factors of
    # h(x^2) and h(x^4), of degree 8 and 16, instead of a dense polynomial of degree 100800 (more
    # than 30 s before). The factors multiply back, and each is irreducible by Capelli's theorem.
    import random
    from binomial_kernel_family import PRIME
    from reducible_binomial_apart_family import irreducible, sparse_mod
    from test_polynomials import terms_of
    f = talvoro.MultiPoly.from_symbolic(x**882000 - pool.integer(7**35), [x]).factor_z()
    assert f.unit == "1"
    factors = [({e[0]: Fraction(c) for e, c in terms_of(p, 1).items()}, k) for p, k in f.factor_list()]
    rng = random.Random(3)
    for _ in range(3):
        z = rng.randrange(2, PRIME)
        product = 1
        for terms, k in factors:
            product = product * pow(sparse_mod(terms, z), k, PRIME) % PRIME
        assert product == (pow(z, 882000, PRIME) - 7**35) % PRIME
    assert sorted(max(terms) for terms, _ in factors) == [25200, 100800, 151200, 604800]
    assert all(irreducible(terms) is True for terms, _ in factors)

def test_refine_root_of_a_binomial_of_large_degree(x):
    flint = pytest.importorskip("flint")
    n = 2**31 - 1
    poly = x**n - 2
    [iv] = real_roots(poly, x)
    ball = talvoro.refine_root(poly, iv, x)
    old, flint.ctx.prec = flint.ctx.prec, 200
    try:
        root = flint.arb(2).root(n)
        assert ball.lo <= float(root.mid()) <= ball.hi
        assert float(ball.hi) - float(ball.lo) < 1e-14
    finally:
        flint.ctx.prec = old
    # An interval that holds no root of the polynomial is refused; an exact root stands.
    far = real_roots(x**3 - 27, x)[0]
    with pytest.raises(talvoro.RealRootError) as info:
        talvoro.refine_root(poly, far, x)
    assert info.value.code == "E-ROOT-003"
    one = [i for i in real_roots(x**(10**9) - 3 * x**(5 * 10**8) + 2, x) if exact(i.lo_exact()) == 1]
    assert len(one) == 1
    b = talvoro.refine_root(x**(10**9) - 3 * x**(5 * 10**8) + 2, one[0], x)
    assert b.lo <= 1 <= b.hi


# ---------------------------------------------------------------- coefficients written as closed forms

# Forms of 1 that the reading of closed constants proves to be 1.
ONE_FORMS = [
    ("e^(iπ) + 2", lambda p, pi, i: talvoro.exp(i * pi) + 2),
    ("cos i/cosh 1", lambda p, pi, i: talvoro.cos(i) / talvoro.cosh(p.integer(1))),
    ("log(e²)/2", lambda p, pi, i: talvoro.log(talvoro.exp(p.integer(2))) / 2),
    ("2·atan2(1, 0)/π", lambda p, pi, i: 2 * talvoro.atan2(p.integer(1), p.integer(0)) / pi),
    ("(1 + √2)(√2 − 1)", lambda p, pi, i: (1 + talvoro.sqrt(p.integer(2))) * (talvoro.sqrt(p.integer(2)) - 1)),
    ("(1 + i)²/(2i)", lambda p, pi, i: (1 + i) ** 2 / (2 * i)),
]


@pytest.mark.parametrize("name, one", ONE_FORMS)
def test_coefficients_written_as_closed_forms_are_the_numbers_they_are(pool, x, name, one):
    # A coefficient D = 1 written as a closed form made apart decompose over Q(D) (an answer
    # holding e^(iπ), under the hypothesis e^(iπ) + 3 ≠ 0), residue refuse the function as not
    # rational, and real_roots refuse the polynomial ("function 'exp' cannot appear"). Each now
    # answers as for the plain coefficient, and the answer is checked by the numbers.
    pi, i = pool.symbol("pi", talvoro.Domain.Real), pool.imaginary_unit()
    D = one(pool, pi, i)
    f, plain = (x + 3 * D) / ((x - D - 1) * (x + D) ** 2), (x + 3) / ((x - 2) * (x + 1) ** 2)
    parts = apart(f, x)
    assert parts == apart(plain, x), (name, str(parts))
    assert apart_side_conditions() == []
    for q in (Fraction(1, 3), Fraction(-7, 2), Fraction(5)):
        assert ev(parts, {"x": q}) == (q + 3) / ((q - 2) * (q + 1) ** 2)
    # Residues at the simple pole 2 and the double pole −1: 5/9 and −5/9 (the Laurent series of
    # (x + 3)/(x − 2) at −1 is −2/3 − (5/9)(x + 1) + …).
    assert residue(f, x, 2) == pool.rational(5, 9)
    assert residue(f, x, -1) == pool.rational(-5, 9)
    square = x**2 - 4 * D
    check_isolation(x**2 - 4, x, real_roots(square, x), [-2, 2])
    assert talvoro.refine_root(square, real_roots(square, x)[1], x).contains(2)


def test_a_coefficient_that_is_no_rational_number_keeps_its_decomposition(pool, x):
    # π and √2 are no rational numbers in disguise: the decomposition is over Q(π) as before,
    # under π + 1 ≠ 0, and π written atan2(0, −1) is that same question.
    pi = pool.symbol("pi", talvoro.Domain.Real)
    parts = apart(1 / ((x - pi) * (x + 1)), x)
    assert apart_side_conditions() == ["(pi + 1) ≠ 0"]
    assert apart(1 / ((x - talvoro.atan2(pool.integer(0), pool.integer(-1))) * (x + 1)), x) == parts
    for q in (Fraction(1, 3), Fraction(-7, 2)):
        got = float(talvoro.eval_expr(parts, {x: float(q), pi: math.pi}))
        assert abs(got - 1 / ((float(q) - math.pi) * (float(q) + 1))) < 1e-12
    with pytest.raises(talvoro.TalvoroError, match="E-RESIDUE-001"):
        residue(1 / ((x - pi) * (x + 1)), x, -1)


@pytest.mark.parametrize("seed", [55, 56])
def test_random_rational_functions_with_coefficients_written_as_closed_forms(seed):
    """tests/closed_coefficient_family.py: apart, residue, real_roots and UniPoly.from_symbolic of
    random rational functions and polynomials with coefficients in random closed forms give the
    values of the plain function (exact arithmetic, residues from its Laurent series) and the plain
    function's answers; only the forms with Γ(1/2)², which no enclosure proves rational, may be
    refused."""
    import closed_coefficient_family
    for name, verdicts in closed_coefficient_family.tally(seed, 20, ("apart", "residue", "roots", "poly")).items():
        for kind in ("wrong", "unread", "refused"):
            assert not verdicts[kind], (name, kind, verdicts[kind])


# ---------------------------------------------------------------- long coefficients, random cases
#
# The signs at points and the squarefree part's passes work a coefficient or a product at a time
# (so that a budget can stop them); these cases check them against exact arithmetic on random
# polynomials whose real roots are known: products of linear factors with random rational roots
# (some repeated, some huge, one at 0) and of quadratics x² + c, c > 0, that add none, times a
# random content.

def _random_root_poly(x, rng):
    roots = []
    for _ in range(rng.randint(1, 6)):
        num = rng.choice([rng.randint(-9, 9), rng.randint(-2**80, 2**80)])
        den = rng.choice([1, rng.randint(1, 50), rng.randint(1, 2**70)])
        roots.append(Fraction(num, den))
    if rng.random() < 0.3:
        roots.append(Fraction(0))
    poly = rng.choice([1, 6, 2**64 + 13, rng.randint(2, 10**30)])
    for r in roots:
        poly = poly * (r.denominator * x - r.numerator) ** rng.choice([1, 1, 2, 3])
    for _ in range(rng.randint(0, 2)):
        poly = poly * (x**2 + rng.choice([1, 3, rng.randint(1, 2**90)]))
    return poly, sorted(set(roots))


@pytest.mark.parametrize("seed", range(6))
def test_real_roots_of_random_polynomials_with_long_coefficients(x, seed):
    import random
    rng = random.Random(f"long-coefficients:{seed}")
    for _ in range(8):
        poly, roots = _random_root_poly(x, rng)
        squarefree = 1
        for r in roots:
            squarefree = squarefree * (r.denominator * x - r.numerator)
        check_isolation(squarefree, x, real_roots(poly, x), roots)


def test_real_roots_of_constants_and_powers_of_a_rational_linear_factor(pool, x):
    # Degree 0 has no root; the zero polynomial is refused by name.
    assert real_roots(pool.integer(7), x) == []
    with pytest.raises(Exception, match="zero"):
        real_roots(x - x, x)
    # (x − 1/3)^n ± 1: the power is formed over one common denominator; x − 1/3 = ±1 at a real
    # root, so n even with + has none, with − the two roots −2/3 and 4/3, n odd with + only −2/3.
    third = pool.rational(1, 3)
    assert real_roots((x - third) ** 60 + 1, x) == []
    check_isolation((3 * x + 2) * (3 * x - 4), x, real_roots((x - third) ** 60 - 1, x),
                    [Fraction(-2, 3), Fraction(4, 3)])
    check_isolation(3 * x + 2, x, real_roots((x - third) ** 61 + 1, x), [Fraction(-2, 3)])
    check_isolation(3 * x - 1, x, real_roots((x - third) ** 400 * (x + 5) ** 0, x), [Fraction(1, 3)])


@pytest.mark.parametrize("n", [1000, 3000])
def test_real_roots_of_long_powers_of_a_rational_linear_factor_less_one(pool, x, n):
    # (3x − 1)^n − 3^n has coefficients of 2 600 (n = 1 000) and 7 800 bits (n = 3 000): the
    # bisection's shifts are divided into halves whose products are cut in chunks of bits, and
    # at n = 3 000 the halves' additions by Horner's rule run in polled blocks. The real roots
    # are those of x − 1/3 = ±1.
    third = pool.rational(1, 3)
    check_isolation((3 * x + 2) * (3 * x - 4), x, real_roots((x - third) ** n - 1, x),
                    [Fraction(-2, 3), Fraction(4, 3)])


@pytest.mark.parametrize("seed", range(4))
def test_unipoly_gcd_of_coprime_operands_with_contents_is_the_gcd_of_the_contents(pool, x, seed):
    # Coprime operands with contents: their gcd is the gcd of the contents, which python-flint's
    # gcd confirms; the coefficients are long and the shortest one comes anywhere.
    flint = pytest.importorskip("flint")
    import random
    rng = random.Random(f"coprime-contents:{seed}")
    for _ in range(6):
        g = rng.choice([1, 2, 6, 3**40, rng.randint(2, 2**100)])
        ca, cb = g * rng.randint(1, 2**30), g * rng.randint(1, 2**30)
        n = rng.choice([1, 40, rng.randint(300, 600)])
        a = [rng.randint(-2**300, 2**300) for _ in range(n)] + [rng.randint(1, 2**300)]
        b = [rng.randint(-2**300, 2**300) for _ in range(n + 1)] + [rng.randint(1, 2**300)]
        a[rng.randrange(len(a))] = rng.choice([1, -1, 7])
        fa, fb = flint.fmpz_poly([ca * c for c in a]), flint.fmpz_poly([cb * c for c in b])
        expected = fa.gcd(fb)
        ua, ub = (talvoro.UniPoly.from_symbolic(pool.add([pool.integer(int(c)) * x**i for i, c in enumerate(f.coeffs())]), x)
                  for f in (fa, fb))
        got = ua.gcd(ub)
        assert [int(c) for c in got.coefficients()] == [int(c) for c in expected.coeffs()]


# ---------------------------------------------------------------- long shifts and large powers
#
# The bisection shifts polynomials of a few hundred terms and thousands of bits in steps (halves
# shifted apart and joined by one product each); these cases have known real roots: rational
# linear factors (some near 0 and far out, which take the large shifts of the lower bound) times
# Π (x² + j), which adds none and makes the square-free part long.

@pytest.mark.parametrize("seed", range(3))
def test_real_roots_through_long_taylor_shifts(pool, x, seed):
    import random
    rng = random.Random(f"long-shifts:{seed}")
    roots = {Fraction(rng.randint(-400, 400), rng.choice([1, 3, 7])) for _ in range(rng.randint(1, 12))}
    roots |= set(rng.sample([Fraction(1, 2**40), Fraction(-3, 2**20), Fraction(10**9 + 7), Fraction(0)], 2))
    roots = sorted(roots)
    squarefree = 1
    for r in roots:
        squarefree = squarefree * (r.denominator * x - r.numerator)
    m = rng.choice([120, 200])
    positive = pool.mul([x**2 + j for j in range(1, m + 1)])
    check_isolation(squarefree, x, real_roots(squarefree * positive, x), roots)


@pytest.mark.serial
@pytest.mark.parametrize("budget", [100, 300])
def test_real_roots_through_long_taylor_shifts_stop_in_time(pool, x, budget):
    # The bisection's shifts of a polynomial of degree 1 231 with coefficients of thousands of
    # bits, stopped where the budget passes.
    e = pool.mul([7 * x - r for r in range(-45, 46, 3)]) * pool.mul([x**2 + j for j in range(1, 601)])
    budgets.assert_stops(lambda: real_roots(e, x), budget)


@pytest.mark.serial
@pytest.mark.parametrize("budget", [20, 100, 300])
def test_real_roots_of_a_sparse_input_of_degree_2_20_stop_in_time_over_a_reused_heap(pool, x, budget):
    # Its dense form, the derivative and the gcd's copies without their power of x are arrays of
    # 2^20 coefficients, made zero in polled pieces. The heap is first left with a free block of
    # 100 MB below a live one, so that the arrays come from memory that held other data (which
    # the allocator's own zeroing cleared in one pass).
    import os
    junk = [os.urandom(1000) for _ in range(100000)]
    fence = os.urandom(1000)
    del junk
    e = -79 * x**52655 - 35 * x**284946 + 159 * x**354147 - 76 * x**453828 - 54 * x**1048576
    budgets.assert_stops(lambda: real_roots(e, x), budget)
    assert len(fence) == 1000
