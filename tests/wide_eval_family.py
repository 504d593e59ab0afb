"""Seeded random expressions whose value is a finite double although a double overflows or
underflows on the way: Boltzmann factors and their ratios, log-sum-exp, tanh through sinh/cosh,
ratios of huge powers and of Γ values, cosh(t) − sinh(t), products of a tiny and a huge factor.
`eval_expr` must give the double nearest to the value (within one unit in the last place of
mpmath's value, which judges it at two precisions), with the symbols bound to doubles or the
numbers written in; controls at true poles (1/x at 0, log 0, Γ at a negative integer) must raise
E-EVAL-009, and a value beyond the largest double must raise, never return a number.

    PYTHONPATH=build/python python3 tests/wide_eval_family.py [count] [seed…]
"""
import math
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from judges import print_seeds, sort_verdicts
from mp_eval import mp_value

SHAPES = ("tanh", "log_exp", "pow_ratio", "gamma_ratio", "softplus", "cosh_minus_sinh", "log_sum_exp",
          "boltzmann_ratio", "tiny_times_huge", "bound_tanh", "bound_softplus", "pole", "beyond")


def case(p, rng, shape):
    """(expression, bindings for eval_expr, mpmath bindings by name, or None where a raise is due)."""
    I = p.integer
    x = p.symbol("x", t.Domain.Real)
    a = rng.randint(710, 6000)
    if shape == "tanh":
        return t.sinh(I(a)) / t.cosh(I(a)) * I(rng.choice([1, -1])), {}, {}
    if shape == "log_exp":
        return t.log(t.exp(I(a))) / I(rng.randint(1, 9)), {}, {}
    if shape == "pow_ratio":
        n, k = rng.randint(309, 2000), rng.randint(-300, 300)
        return I(10) ** n / I(10) ** (n - k) * I(3), {}, {}
    if shape == "gamma_ratio":
        n = rng.randint(172, 3000)
        return t.gamma(I(n)) / t.gamma(I(n - rng.randint(1, 3))), {}, {}
    if shape == "softplus":
        return t.log(I(1) + t.exp(I(a))), {}, {}
    if shape == "cosh_minus_sinh":
        # cosh(710) ≈ 1.117e308 is still a double, where the difference in doubles cancels to 0;
        # from 711 on cosh and sinh overflow and the value is the one the wide evaluation gives.
        b = rng.randint(711, 744)
        return t.cosh(I(b)) - t.sinh(I(b)), {}, {}
    if shape == "log_sum_exp":
        b = a + rng.randint(-40, 40)
        return t.log(t.exp(I(a)) + t.exp(I(b))), {}, {}
    if shape == "boltzmann_ratio":
        b = a + rng.randint(-600, 600)
        return t.exp(I(-a)) / t.exp(I(-b)), {}, {}
    if shape == "tiny_times_huge":
        return t.exp(I(-a)) * t.exp(I(a + rng.randint(-500, 500))), {}, {}
    if shape == "bound_tanh":
        v = rng.uniform(710, 5000)
        return t.sinh(x) / t.cosh(x), {x: v}, {"x": mpmath.mpf(v)}
    if shape == "bound_softplus":
        v = rng.uniform(710, 5000)
        return t.log(I(1) + t.exp(x)) - x / I(2), {x: v}, {"x": mpmath.mpf(v)}
    if shape == "pole":
        return rng.choice([(I(1) / x, {x: 0.0}), (t.log(x), {x: 0.0}), (t.gamma(x), {x: float(-rng.randint(0, 50))}),
                           (t.exp(I(a)) / x, {x: 0.0})]) + (None,)
    return rng.choice([t.exp(I(a)), I(10) ** a, t.gamma(I(a))]), {}, None


def _nearest_double(v):
    """The double nearest to the mpmath number v (subnormals included; ±inf past the largest)."""
    m, e = v.man_exp
    q = Fraction(-m if v < 0 else m) * Fraction(2) ** e
    try:
        return float(q)
    except OverflowError:
        return math.inf if q > 0 else -math.inf


def judge(p, rng, shape):
    e, bindings, env = case(p, rng, shape)
    label = f"{shape}: {e} at {bindings}"
    try:
        got = t.eval_expr(e, bindings)
    except t.DomainError as ex:
        return ("right" if env is None else "refused"), f"{label}: {str(ex)[:120]}"
    if env is None:
        return "wrong", f"{label}: gave {got}"
    wants = []
    # cosh(t) − sinh(t) cancels about 0.87·t digits.
    for dps in ((700, 760) if shape == "cosh_minus_sinh" else (60, 100)):
        with mpmath.workdps(dps):
            wants.append(mpmath.mpf(mp_value(e, env)))
    want, other = _nearest_double(wants[1]), _nearest_double(wants[0])
    assert want == other, label
    if got == want or (math.isfinite(want) and abs(got - want) <= math.ulp(want)):
        return "right", label
    return "wrong", f"{label}: gave {got}, the value is {want}"


def tally(seed, count):
    rng = random.Random(seed)
    p = t.ExprPool()
    return sort_verdicts(judge(p, rng, rng.choice(SHAPES)) for _ in range(count))


if __name__ == "__main__":
    args = sys.argv[1:]
    n = int(args[0]) if args else 200
    print_seeds(tally, n, shown=12, width=300, argv=[sys.argv[0]] + args[1:])
