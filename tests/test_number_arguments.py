# Python ints and fractions.Fraction given where an expression is expected: each stands for the
# exact number in the pool of the call's other expressions.
import math
import random
from fractions import Fraction

import pytest

import talvoro as tv
from talvoro import ExprPool


def value_of(r):
    return r.value if isinstance(r, tv.DerivedResult) else r


def exact(pool, q):
    q = Fraction(q)
    return pool.rational(q.numerator, q.denominator)


def entry_points(pool):
    x, k = pool.symbol("x"), pool.symbol("k")
    # (name, call with the numbers a, b, expected exact value as a Fraction)
    return [
        ("integrate_definite", lambda a, b: tv.integrate_definite(x ** 2, x, a, b),
         lambda a, b: (Fraction(b) ** 3 - Fraction(a) ** 3) / 3),
        ("sum_definite", lambda a, b: tv.sum_definite(k, k, a, b),
         lambda a, b: Fraction((a + b) * (b - a + 1), 2)),
        ("product_definite", lambda a, b: tv.product_definite(k + 1, k, a, b),
         lambda a, b: Fraction(math.factorial(b + 1), math.factorial(a))),
        ("limit", lambda a, b: tv.limit(x ** 2 + b * x, x, a),
         lambda a, b: Fraction(a) ** 2 + b * Fraction(a)),
        ("subs", lambda a, b: value_of(tv.simplify(tv.subs(x ** 3 - x, {x: a}))),
         lambda a, b: Fraction(a) ** 3 - Fraction(a)),
    ]


@pytest.mark.parametrize("index", range(5))
def test_python_numbers_as_bounds_points_and_values(index):
    rng = random.Random(2026 + index)
    pool = ExprPool()
    name, call, expected = entry_points(pool)[index]
    for _ in range(6):
        if name in ("sum_definite",):
            a = rng.randint(-20, 20)
            b = a + rng.randint(0, 30)
        elif name == "product_definite":
            a, b = 1, rng.randint(1, 12)
        else:
            a = rng.choice([rng.randint(-10**30, 10**30), Fraction(rng.randint(-50, 50), rng.randint(1, 40))])
            b = rng.randint(-9, 9) if name == "limit" else a + Fraction(rng.randint(1, 50), rng.randint(1, 9))
        got = value_of(call(a, b))
        want = expected(a, b)
        assert got == exact(pool, want), (name, a, b, got)
        # The same call with the numbers made by hand gives the same expression.
        made = value_of(call(exact(pool, a), exact(pool, b) if name != "limit" else b))
        assert made == got


def test_numbers_take_the_pool_of_the_other_arguments():
    pool, other = ExprPool(), ExprPool()
    x = pool.symbol("x")
    r = tv.integrate_definite(x, x, 0, 10 ** 50)  # an int of any size stays exact
    assert r.value == pool.integer(10 ** 100 // 2)
    assert tv.limit(other.symbol("y") * 2, other.symbol("y"), Fraction(1, 3)).value == other.rational(2, 3)


@pytest.mark.parametrize("value, shown", [(True, "bool"), (1.5, "float"), ("1", "str"), (1 + 2j, "complex")])
def test_other_python_objects_are_still_refused(value, shown):
    pool = ExprPool()
    x = pool.symbol("x")
    with pytest.raises(TypeError, match=f"^argument 'point': '{shown}' object cannot be converted to 'Expr'$"):
        tv.limit(x, x, value)


def test_a_call_of_numbers_alone_names_the_missing_pool():
    with pytest.raises(TypeError, match="no other argument of this call is an expression"):
        tv.exp(1)
    with pytest.raises(TypeError, match="no other argument of this call is an expression"):
        tv.subs(Fraction(1, 2), {})


@pytest.mark.parametrize("call", [
    lambda x: tv.diff(x, 1), lambda x: tv.integrate(x, 2), lambda x: tv.integrate_definite(x, 1, 0, 1),
    lambda x: tv.limit(x, 3, 0), lambda x: tv.sum_definite(x, 1, 0, 4), lambda x: tv.series(x, 2, 0, 3),
])
def test_a_number_is_never_read_as_a_variable(call):
    pool = ExprPool()
    with pytest.raises(TypeError, match=r"^argument '(var|k)': 'int' object cannot be converted to 'Expr'$"):
        call(pool.symbol("x"))


def test_pool_methods_take_expressions_only():
    pool = ExprPool()
    with pytest.raises(TypeError, match=r"^argument 'b': 'int' object cannot be converted to 'Expr'$"):
        pool.lt(pool.symbol("x"), 0)
