"""Seeded random cases of constants that are tiny or huge but not 0 or undefined: a perturbation
ε = ±10^-k (k from 20 to 120, real or ε·i) of a number that is 0 in disguise or of a pole.

- tiny constants C: Z + ε with Z a zero in disguise (Γ(1/2)² − π, log e − 1, sin π, e^(iπ) + 1,
  ψ(1/2) − ψ(1) + 2 log 2, …), 1/Γ(−n + ε), 1/ψ(−n + ε), 1/tan(π/2 + ε);
- huge constants C: Γ(−n + ε), ψ(−n + ε), tan(π/2 + ε), 1/(Z + ε), and log(Z + ε) (whose
  argument is near log's singular point 0).

Each constant goes into one of the shapes below, as a divisor or as a factor, in `series`, `limit`,
`integrate_definite` (the constant in the integrand's divisor, and a pole 1 + C next to the end 1)
and `sum_definite` (with a number and with a symbol as the upper end). A value is judged against
the exact value of the shape, computed from the constant in mpmath at two precisions, k + 40 and
k + 80 digits (at least 80), to 10^-25 relative. A refusal of such a case is "refused": the
constant is not 0 and the value exists (but where the pole 1 + C lies inside [0, 1], where
refusing is right).

The controls are the same shapes with ε = 0: a zero in disguise or a function at its pole. A
divisor 0, or a constant with no value anywhere in the expression, must be refused; a factor 0
(C·x with C = Γ(1/2)² − π) may be answered by 0 or refused.

    PYTHONPATH=build/python python3 tests/tiny_constant_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
from mp_eval import mp_value
import undefined_constant_family as ucf

TOL_DIGITS = 25


def disguised_zeros(p):
    one, pi = p.integer(1), p.symbol("pi", t.Domain.Real)
    return ucf.real_zeros(p) + ucf.complex_zeros(p) + [t.log(t.exp(one)) - one, t.sin(pi), t.cos(pi / 2)]


def _epsilon(p, rng):
    """(ε as an expression, k): ±10^-k, times i in a third of the cases."""
    k = rng.randint(20, 120)
    e = p.integer(rng.choice([1, -1])) * p.integer(10) ** (-k)
    if rng.random() < 1 / 3:
        e = e * p.imaginary_unit()
    return e, k


def _constant(p, rng, eps):
    """(name, C, tiny): a constant built around eps (an expression, 0 for a control)."""
    pi, one = p.symbol("pi", t.Domain.Real), p.integer(1)
    n = p.integer(-rng.randint(0, 12))
    z = rng.choice(disguised_zeros(p))
    forms = [
        ("Z+e", lambda: z + eps, True),
        ("1/gamma(-n+e)", lambda: one / t.gamma(n + eps), True),
        ("1/digamma(-n+e)", lambda: one / t.digamma(n + eps), True),
        ("1/tan(pi/2+e)", lambda: one / t.tan(pi / 2 + eps), True),
        ("gamma(-n+e)", lambda: t.gamma(n + eps), False),
        ("digamma(-n+e)", lambda: t.digamma(n + eps), False),
        ("tan(pi/2+e)", lambda: t.tan(pi / 2 + eps), False),
        ("1/(Z+e)", lambda: one / (z + eps), False),
        ("log(Z+e)", lambda: t.log(z + eps), False),
    ]
    name, build, tiny = rng.choice(forms)
    return name, build(), tiny


SHAPES = ("series_div", "series_mul", "limit_div", "limit_mul", "int_div", "int_den", "int_mul", "sum_div",
          "sum_sym", "int_pole")


def cases(p, count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        control = rng.random() < 0.25
        eps, k = _epsilon(p, rng)
        name, c, tiny = _constant(p, rng, p.integer(0) if control else eps)
        shape = rng.choice(SHAPES if tiny else SHAPES[:-1])
        out.append(dict(name=name, c=c, tiny=tiny, k=k, control=control, shape=shape, m=rng.randint(2, 6)))
    return out


def _call(case, p):
    x, k, n = p.symbol("x", t.Domain.Real), p.symbol("k", t.Domain.Integer), p.symbol("n", t.Domain.Integer)
    c, shape, zero, one = case["c"], case["shape"], p.integer(0), p.integer(1)
    if shape == "series_div":
        return lambda: t.series(t.sin(x) / (x * c), x, zero, 3), (t.SeriesError,)
    if shape == "series_mul":
        return lambda: t.series(c * x / (one - x), x, zero, 3), (t.SeriesError,)
    if shape == "limit_div":
        return lambda: t.limit(t.sin(x) / (x * c), x, zero), (t.LimitError,)
    if shape == "limit_mul":
        return lambda: t.limit(c * (t.exp(x) - one) / x, x, zero), (t.LimitError,)
    if shape == "int_div":
        return lambda: t.integrate_definite(x / c, x, zero, one), (t.IntegrationError,)
    if shape == "int_den":
        return lambda: t.integrate_definite(one / ((x + one) * c), x, zero, one), (t.IntegrationError,)
    if shape == "int_mul":
        return lambda: t.integrate_definite(c * x ** 2, x, zero, one), (t.IntegrationError,)
    if shape == "int_pole":
        return lambda: t.integrate_definite(one / (x - one - c), x, zero, one), (t.IntegrationError,)
    if shape == "sum_div":
        return lambda: t.sum_definite(k / c, k, one, p.integer(case["m"])), (t.SumError,)
    return lambda: t.sum_definite(k * c, k, one, n), (t.SumError,)


def _series_values(r, x):
    """The truncated series as a function of x (the O term dropped)."""
    return r.truncated()


def _expected(case, C, xv=None):
    """The exact value of the shape for the constant's mpmath value C (at the working precision)."""
    s = case["shape"]
    if s == "series_div":
        return (mpmath.sin(xv) / xv) / C if xv is not None else None
    if s == "series_mul":
        return C * xv * (1 + xv)
    if s == "limit_div":
        return 1 / C
    if s == "limit_mul":
        return C
    if s == "int_div":
        return 1 / (2 * C)
    if s == "int_den":
        return mpmath.log(2) / C
    if s == "int_mul":
        return C / 3
    if s == "int_pole":
        return mpmath.log(-C) - mpmath.log(-1 - C)
    if s == "sum_div":
        m = case["m"]
        return mpmath.mpf(m * (m + 1) // 2) / C
    raise AssertionError(s)


def _divides(case):
    return case["shape"] in ("series_div", "limit_div", "int_div", "int_den", "sum_div")


def _pole_inside(C):
    return mpmath.im(C) == 0 and -1 <= mpmath.re(C) <= 0


def judge(case, p):
    call, errors = _call(case, p)
    k = case["k"]
    dps1 = max(80, k + 40)
    precisions = (dps1, dps1 + 40)
    t.push_budget(wall_ms=30000)
    try:
        r = call()
        refused = False
    except errors:
        refused, r = True, None
    except t.BudgetError:
        return "refused"
    finally:
        t.pop_budget()
    if case["control"]:
        # ε = 0: a divisor 0 or an undefined constant is refused; a factor 0 may give 0.
        undefined = not case["tiny"] or "/" in case["name"]
        if refused:
            return "right"
        if undefined or _divides(case) or case["shape"] == "int_pole":
            return "wrong"
        # a factor that is 0: the value is 0
        got = _value_of(case, r, p, 60)
        return "right" if got is not None and all(abs(g) <= mpmath.mpf(10) ** -40 for g in got) else "wrong"
    with mpmath.workdps(precisions[0]):
        C0 = mpmath.mpmathify(mp_value(case["c"]))
    if case["shape"] == "int_pole" and _pole_inside(C0):
        return "right" if refused else "wrong"
    if refused:
        return "refused"
    for dps in precisions:
        with mpmath.workdps(dps):
            C = mpmath.mpmathify(mp_value(case["c"]))
            got = _value_of(case, r, p, dps)
            if got is None:
                return "wrong"
            want = _wanted(case, C)
            for g, w in zip(got, want):
                if abs(g - w) > mpmath.mpf(10) ** -TOL_DIGITS * abs(w):
                    return "wrong"
    return "right"


# The points at which a series or a symbolic sum is compared with the expected function.
_XS = (mpmath.mpf(1) / 1000, -mpmath.mpf(1) / 700)
_NS = (5, 9)


def _value_of(case, r, p, dps):
    """The answer's values at the judging points, at dps digits; None where it cannot be read."""
    s = case["shape"]
    with mpmath.workdps(dps):
        try:
            if s.startswith("series"):
                return [mpmath.mpmathify(mp_value(r.truncated(), {"x": xv})) for xv in _XS]
            if s == "sum_sym":
                return [mpmath.mpmathify(mp_value(r.value, {"n": mpmath.mpf(nv)})) for nv in _NS]
            return [mpmath.mpmathify(mp_value(r.value))]
        except (KeyError, ValueError, ZeroDivisionError, AssertionError):
            return None


def _wanted(case, C):
    s = case["shape"]
    if s == "series_div":
        # sin x/(x·C) to O(x³): (1 − x²/6)/C, compared with the truncation itself
        return [(1 - xv ** 2 / 6) / C for xv in _XS]
    if s == "series_mul":
        return [C * (xv + xv ** 2) for xv in _XS]
    if s == "sum_sym":
        return [C * nv * (nv + 1) / 2 for nv in _NS]
    return [_expected(case, C)]


def tally(count, seed):
    p = t.ExprPool()
    ucf.use_pool(p)
    counts, wrong, refused = {}, [], []
    for c in cases(p, count, seed):
        v = judge(c, p)
        counts[v] = counts.get(v, 0) + 1
        if v == "wrong":
            wrong.append(c)
        elif v == "refused":
            refused.append(c)
    return counts, wrong, refused


def _show(c):
    return f"{c['shape']} {c['name']} k={c['k']} control={c['control']} C={c['c']}"


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    seeds = [int(s) for s in argv[2:]] or [1]
    for seed in seeds:
        counts, wrong, refused = tally(count, seed)
        print(f"seed {seed}: {counts}")
        for c in wrong[:8]:
            print("   wrong:", _show(c))
        for c in refused[:8]:
            print("   refused:", _show(c))


if __name__ == "__main__":
    main(sys.argv)
