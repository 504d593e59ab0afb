"""Integrals over rays and the whole line of g′(x)/(g(x) − c)^(k+1) for g among eˣ, e²ˣ, e⁻ˣ,
sinh x, tanh x, e^(x/2) + x, atan x and log(x² + 1), c a small rational and k 1 or 2. The integral
diverges exactly where g − c vanishes on the interval (found by sign changes of g − c over a grid
that reaches 10³⁰, as far as log(x² + 1) = 100 puts its zero); there a refusal is right and a
value is wrong. Elsewhere the value must equal the quadrature of du/(u − c)^(k+1) over the range
of u = g(x) (pieces on which g is monotone), which converges where quadrature in x does not (a
tail like 1/(x·log²x)). A refusal of a convergent integral counts as refused.

    PYTHONPATH=build/python python3 tests/transcendental_ray_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
from mp_eval import mp_value

# (name, builder, mpmath function, limit at −∞, limit at +∞, point splitting monotone pieces)
FUNCTIONS = [
    ("eˣ", lambda x: t.exp(x), mpmath.exp, 0, mpmath.inf, None),
    ("e²ˣ", lambda x: t.exp(2 * x), lambda s: mpmath.exp(2 * s), 0, mpmath.inf, None),
    ("e⁻ˣ", lambda x: t.exp(-x), lambda s: mpmath.exp(-s), mpmath.inf, 0, None),
    ("sinh", lambda x: t.sinh(x), mpmath.sinh, -mpmath.inf, mpmath.inf, None),
    ("tanh", lambda x: t.tanh(x), mpmath.tanh, -1, 1, None),
    ("e^(x/2) + x", lambda x: t.exp(x / 2) + x, lambda s: mpmath.exp(s / 2) + s, -mpmath.inf, mpmath.inf, None),
    ("atan", lambda x: t.atan(x), mpmath.atan, -mpmath.pi / 2, mpmath.pi / 2, None),
    ("log(x² + 1)", lambda x: t.log(x**2 + 1), lambda s: mpmath.log(s * s + 1), mpmath.inf, mpmath.inf, 0),
]
_GRID = sorted(set([mpmath.mpf(j) / 50 for j in range(-3000, 3001)] +
                   [sg * mpmath.mpf(10) ** (mpmath.mpf(j) / 50) for j in range(-150, 1500) for sg in (1, -1)]))


def cases(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        g = rng.choice(FUNCTIONS)
        num, den = rng.choice([-3, -1, 1, 2, 3, 5, 10, 25, 100]), rng.choice([1, 2, 4])
        k = rng.choice([1, 2])
        kind = rng.choice(["up", "down", "line"])
        v = rng.choice([-2, -1, 0, 1, 2, 3])
        yield g, (num, den), k, kind, v


def judge(pool, case):
    (name, build, gm, at_minus, at_plus, split), (num, den), k, kind, v = case
    x = pool.symbol("x")
    c = mpmath.mpf(num) / den
    g = build(x)
    f = t.diff(g, x).value / (g - pool.rational(num, den)) ** (k + 1)
    inf = pool.pos_infinity()
    lo, hi, mlo, mhi = {"up": (pool.integer(v), inf, mpmath.mpf(v), mpmath.inf),
                        "down": (-inf, pool.integer(v), -mpmath.inf, mpmath.mpf(v)),
                        "line": (-inf, inf, -mpmath.inf, mpmath.inf)}[kind]
    desc = f"g = {name}, c = {num}/{den}, k = {k}, over [{mlo}, {mhi}]"
    xs = [s for s in _GRID if mlo < s < mhi]
    xs = ([mlo] if mpmath.isfinite(mlo) else []) + xs + ([mhi] if mpmath.isfinite(mhi) else [])
    vals = [gm(s) - c for s in xs]
    diverges = any(a * b <= 0 for a, b in zip(vals, vals[1:]))
    try:
        r = t.integrate_definite(f, x, lo, hi)
    except t.IntegrationError as e:
        return ("right" if diverges else "refused"), f"{desc}: {str(e)[:200]}"
    if diverges:
        return "wrong", f"{desc}: {r.value}, where g − c vanishes on the interval"
    ends = lambda s: gm(s) if mpmath.isfinite(s) else (at_plus if s > 0 else at_minus)
    cuts = [mlo] + ([mpmath.mpf(split)] if split is not None and mlo < split < mhi else []) + [mhi]
    want = 0
    for s0, s1 in zip(cuts, cuts[1:]):
        u0, u1 = ends(s0), ends(s1)
        sign = 1
        if u0 > u1:
            u0, u1, sign = u1, u0, -1
        want += sign * mpmath.quad(lambda u: 1 / (u - c) ** (k + 1), [u0, u1])
    got = mp_value(r.value, {})
    if not abs(got - want) <= mpmath.mpf(10) ** -15 * (1 + abs(want)):
        return "wrong", f"{desc}: {r.value} = {mpmath.nstr(got, 15)}, quadrature {mpmath.nstr(want, 15)}"
    return "right", desc


def tally(seed, count):
    pool = t.ExprPool()
    out = {"right": [], "refused": [], "wrong": []}
    with mpmath.workdps(30):
        for case in cases(seed, count):
            verdict, detail = judge(pool, case)
            out[verdict].append(detail)
    return out


if __name__ == "__main__":
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    for seed in [int(s) for s in sys.argv[2:]] or [1, 2, 3]:
        out = tally(seed, count)
        print(f"seed {seed}: right {len(out['right'])}, wrong {len(out['wrong'])}, refused {len(out['refused'])}")
        for w in out["wrong"] + out["refused"]:
            print("  ", w)
