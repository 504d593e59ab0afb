"""Random limits at points that are rational multiples of powers of π, the point and the
expression spelling the same number differently: Γ(k + 1/2) = (2k)!/(4^k·k!)·√π, c·√π, c·π^(1/2),
√(c²·π), c·e^(log(π)/2), and for other powers π^q, (√π)^(2q), √(π^(2q)), π·√π. Each expression
has a removable singularity at the point, whose limit mpmath gives from the number itself:
(x² − P²)/(x − P) → 2P, sin(x − P)/(x − P) → 1, (e^x − e^P)/(x − P) → e^P,
(x − P)/(log x − log P) → P (P > 0) and 1/(x − P) − 1/(x − P') + 1 → 1, with P and P' two
spellings. A value that differs is wrong; a refusal is counted as refused: every case has a value.

Run as a script for tallies:

    PYTHONPATH=build/python python3 tests/pi_power_point_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction
from math import factorial

import mpmath

import talvoro as t
from mp_eval import mp_value

DPS = 40


def _num(p, q):
    q = Fraction(q)
    return p.integer(q.numerator) if q.denominator == 1 else p.rational(q.numerator, q.denominator)


def spellings(p, rng):
    """Two spellings of one number c·π^q (c rational, q a half-integer or an integer), and its
    mpmath value."""
    pi = p.symbol("pi", t.Domain.Real)
    if rng.random() < 0.6:
        # Γ(k + 1/2) and its friends: c·√π
        k = rng.randint(-3, 3)
        c = Fraction(factorial(2 * k), 4**k * factorial(k)) if k >= 0 else Fraction((-4) ** -k * factorial(-k), factorial(-2 * k))
        forms = [
            t.gamma(_num(p, Fraction(2 * k + 1, 2))),
            _num(p, c) * t.sqrt(pi),
            _num(p, c) * pi ** p.rational(1, 2),
            _num(p, c) * t.exp(t.log(pi) / 2),
        ]
        if c > 0:
            forms.append(t.sqrt(_num(p, c * c) * pi))
        value = c * mpmath.sqrt(mpmath.pi)
    else:
        n = rng.choice([-3, -1, 1, 2, 3, 4])  # π^(n/2)
        c = rng.choice([Fraction(1), Fraction(2), Fraction(-1, 3), Fraction(3, 4)])
        q = Fraction(n, 2)
        forms = [_num(p, c) * pi ** _num(p, q), _num(p, c) * t.sqrt(pi) ** p.integer(n)]
        if n > 0:
            forms.append(_num(p, c) * t.sqrt(pi ** p.integer(n)))
        if n == 3:
            forms.append(_num(p, c) * pi * t.sqrt(pi))
        value = c * mpmath.pi ** q
    a, b = rng.sample(forms, 2)
    return a, b, value


def case(p, rng):
    """(text, call, mpmath value) of one random limit."""
    x = p.symbol("x")
    with mpmath.workdps(DPS):
        P, Q, v = spellings(p, rng)
        shapes = [
            ("(x² − Q²)/(x − P)", (x**2 - Q**2) / (x - P), 2 * v),
            ("sin(x − Q)/(x − P)", t.sin(x - Q) / (x - P), mpmath.mpf(1)),
            ("(e^x − e^Q)/(x − P)", (t.exp(x) - t.exp(Q)) / (x - P), mpmath.exp(v)),
            ("1/(x − P) − 1/(x − Q) + 1", 1 / (x - P) - 1 / (x - Q) + 1, mpmath.mpf(1)),
        ]
        if v > 0:
            shapes.append(("(x − Q)/(log x − log P)", (x - Q) / (t.log(x) - t.log(P)), v))
        name, e, want = rng.choice(shapes)
        point = rng.choice([P, Q])
    text = f"limit({name}, x, {point}) with P = {P}, Q = {Q}"
    return text, (lambda: t.limit(e, x, point)), want


def run_case(c):
    text, call, want = c
    try:
        r = call()
    except t.LimitError as err:
        return "refused", f"{text}: {str(err).splitlines()[0][:300]}"
    with mpmath.workdps(DPS):
        got = mp_value(r.value)
        ok = abs(got - want) <= mpmath.mpf(10) ** (10 - DPS) * max(1, abs(want))
    return ("right" if ok else "wrong"), f"{text}: {r.value}"


def tally(seed, count):
    rng = random.Random(seed)
    out = {"right": [], "wrong": [], "refused": []}
    for _ in range(count):
        verdict, detail = run_case(case(t.ExprPool(), rng))
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = sys.argv[1:]
    count = int(args[0]) if args else 60
    for seed in [int(s) for s in args[1:]] or [1, 2, 3]:
        out = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in out.items()))
        for k in ("wrong", "refused"):
            for d in out[k]:
                print(f"  {k}: {d}")
