"""Seeded random limits whose value is a function at a parameter expression where the function
may be singular: log u, log(u)², atanh(1 + u), u^i and u^(−1/2) of an argument u(x) that tends to
a parameter expression D(r) vanishing at one value r0 (r, r − 1, r² − 4, exp(r) − 1, √s − 2 with
s > 0, r³ + r), as D + x, D + x², D·(1 + x), D + sin x at 0 (from either side or both) and
D + 1/x, D + exp(−x) at +∞. The value F(D) holds only where D ≠ 0: at r0 the limit is −∞ for
log(D + x²) and there is none, or another one, for the rest.

The judge (mpmath, 150 digits, the rays of limit_families): the value agrees with the numbers
at two generic parameter values, and a side condition of the answer vanishes at r0 (or the value
holds at r0 as well). An answer is "right", "wrong" (a value that disagrees, or one that misses
the condition) or "refused".

    PYTHONPATH=build/python python3 tests/singular_parameter_family.py [count] [seed]
"""
import random
import sys

import mpmath

import talvoro as t
import limit_families as lf
from judges import count_verdicts, print_details
from mp_eval import mp_value


def singular_parameter_cases(p, count, seed):
    """(label, expr, x, point, direction, name, r0, generic values of the parameter)."""
    rng = random.Random(seed)
    x = p.symbol("x")
    r = p.symbol("r", t.Domain.Real)
    s = p.symbol("s", t.Domain.Positive)
    I = p.imaginary_unit()
    inf, zero = p.pos_infinity(), p.integer(0)
    out = []
    for _ in range(count):
        which = rng.randrange(6)
        if which == 0:
            D, name, r0 = r, "r", mpmath.mpf(0)
        elif which == 1:
            D, name, r0 = r - 1, "r", mpmath.mpf(1)
        elif which == 2:
            D, name, r0 = r * r - 4, "r", mpmath.mpf(2)
        elif which == 3:
            D, name, r0 = t.exp(r) - 1, "r", mpmath.mpf(0)
        elif which == 4:
            D, name, r0 = t.sqrt(s) - 2, "s", mpmath.mpf(4)
        else:
            D, name, r0 = r**3 + r, "r", mpmath.mpf(0)
        generic = [mpmath.mpf("0.37"), mpmath.mpf("2.9")] if name == "s" else [mpmath.mpf("0.37"), mpmath.mpf("-2.9")]
        arg = rng.choice(["D + x", "D + x^2", "D(1 + x)", "D + sin x", "D + 1/x", "D + exp(-x)"])
        point, direction = zero, rng.choice(["+", "-", None])
        if arg == "D + x":
            u = D + x
        elif arg == "D + x^2":
            u = D + x**2
        elif arg == "D(1 + x)":
            u = D * (1 + x)
        elif arg == "D + sin x":
            u = D + t.sin(x)
        elif arg == "D + 1/x":
            u, point, direction = D + 1 / x, inf, None
        else:
            u, point, direction = D + t.exp(-x), inf, None
        f = rng.choice(["log", "log^2", "atanh", "pow i", "pow -1/2"])
        if f == "log":
            e = t.log(u)
        elif f == "log^2":
            e = t.log(u) ** 2
        elif f == "atanh":
            e = t.atanh(1 + u)
        elif f == "pow i":
            e = u**I
        else:
            e = u ** p.rational(-1, 2)
        k = rng.choice([1, 2, -3])
        e = k * e if rng.random() < 0.5 else e + k
        out.append((f"{f} of {arg}, D = {D}, at {point}{direction or ''}", e, x, point, direction, name, r0, generic))
    return out


def judge(case):
    label, e, x, point, direction, name, r0, generic = case
    try:
        got = t.limit(e, x, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {str(err).splitlines()[0]}"
    rays = lf._rays(point, direction)
    for rv in generic:
        want = lf.behaviour(e, "x", rays, {name: rv})
        if want[0] is None:
            continue  # no limit at this parameter value either (a side on a cut); nothing to hold
        if not lf.judge_value(got.value, want, {name: rv}):
            return "wrong", f"{label}: got {got.value}, at {name} = {rv} numerically {want}"
    conditions = lf.side_conditions(got)
    for c in conditions:
        v = lf.condition_value(c, {name: r0})
        if v is not None and abs(v) < 1e-20:
            return "right", f"{label}: {got.value} under {conditions}"
    want = lf.behaviour(e, "x", rays, {name: r0})
    if lf.judge_value(got.value, want, {name: r0}):
        return "right", f"{label}: {got.value} holds at {name} = {r0} too"
    return "wrong", f"{label}: {got.value} under {conditions}, at {name} = {r0} numerically {want}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 200
    seed = int(argv[2]) if len(argv) > 2 else 1
    tally, shown = count_verdicts((judge(case) for case in singular_parameter_cases(t.ExprPool(), n, seed)),
                                  kept=("wrong", "refused"))
    print(f"functions at a parameter expression ({n}, seed {seed}): {tally}")
    print_details(shown, int(argv[3]) if len(argv) > 3 else 8)


if __name__ == "__main__":
    main(sys.argv)
