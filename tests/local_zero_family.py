"""Seeded random limits and series at a point c near which an argument is a number, though it is
no number everywhere, judged by mathematics.

The quantities Z below are constant on each interval where they are analytic, with different
constants on different intervals (piecewise constant, not an identity on the whole line):
atan x + atan(1/x) − π/2 (0 for x > 0, −π for x < 0), atan(tan x) − x (−kπ on ((k − ½)π,
(k + ½)π)), log x + log(1/x) (0 for x > 0, 2πi for x < 0), log(x²) − 2 log x (0, −2πi),
√x·√(1/x) − 1 (0, −2), atan x − atan((x − 1)/(x + 1)) − π/4 (0 for x > −1, −π below),
2 atan x − atan(2x/(1 − x²)) (0 on (−1, 1), ±π beyond). U is one of the functions of
identity_zero_family (Γ(−9 + Z), log Z, 1/Z, tan(π/2 + Z), ψ(−2 + Z), K(1 + Z), F(π/2 + Z | 1),
Π(2 + Z; π/4 | 1/3), …) at its singular point, or the same function off it, inside U − U + x,
0·U + 1/(x + 2), U⁰ or x^(U − U) (the controls also U + x and x·U + 1), and c is a point inside
one of the intervals (none at −2, where 1/(x + 2) has a pole of its own). Where U at the constant K of that interval has no finite value, U is
defined at no x near c, so neither is the expression: `limit` (from either side or both) and
`series` must refuse, naming the part that is not defined. Where it has one (Γ(−9 − π),
log(−π), tan(π/2 − 2)), the value must come through and agree with the numbers.

The judges: the case is first confirmed by the numbers (Z − K vanishes at points next to c at 30
and at 60 digits to the working precision; U at K has, or has not, a finite value in mpmath at
both); a limit value is held against mpmath along rays from the side asked at 150 digits
(limit_families), a series against the expression at c ± 10⁻⁴ at 40 and at 80 digits.
Verdicts: "right"; "wrong" (a value where there is none, or one that disagrees with the
numbers); "refused" (a defined case refused, or an undefined one refused without naming why).

    PYTHONPATH=build/python python3 tests/local_zero_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import identity_zero_family as izf
from judges import sort_verdicts
from mp_eval import mp_value

KINDS = ("right", "wrong", "refused")


def pieces(p, x):
    """(name, Z, [(c, K)]): points c inside an interval on which Z is the number K (as a talvoro
    expression)."""
    pi, one, two, q, I = p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2), p.rational, p.imaginary_unit()
    zero = p.integer(0)
    return [
        ("atan x + atan(1/x) − π/2", t.atan(x) + t.atan(1 / x) - pi / 2,
         [(one, zero), (q(1, 2), zero), (two, zero), (-one, -pi), (q(-3, 2), -pi)]),
        ("atan(tan x) − x", t.atan(t.tan(x)) - x,
         [(one, zero), (q(1, 2), zero), (-one, zero), (two, -pi), (p.integer(4), -pi), (p.integer(-3), pi)]),
        ("log x + log(1/x)", t.log(x) + t.log(1 / x),
         [(one, zero), (two, zero), (q(1, 2), zero), (-one, 2 * pi * I), (p.integer(-3), 2 * pi * I)]),
        ("log(x²) − 2 log x", t.log(x**2) - two * t.log(x),
         [(one, zero), (q(3, 2), zero), (-one, -2 * pi * I), (q(-1, 2), -2 * pi * I)]),
        ("√x·√(1/x) − 1", t.sqrt(x) * t.sqrt(1 / x) - one,
         [(one, zero), (two, zero), (q(1, 2), zero), (-one, -two), (p.integer(-3), -two)]),
        ("atan x − atan((x − 1)/(x + 1)) − π/4", t.atan(x) - t.atan((x - one) / (x + one)) - pi / 4,
         [(zero, zero), (one, zero), (q(-1, 2), zero), (q(-5, 2), -pi), (p.integer(-3), -pi)]),
        ("2 atan x − atan(2x/(1 − x²))", two * t.atan(x) - t.atan(two * x / (one - x**2)),
         [(zero, zero), (q(1, 2), zero), (q(-1, 3), zero), (two, pi), (p.integer(3), pi), (p.integer(-3), -pi)]),
    ]


def cases(p, count, seed):
    """(kind, label, payload): kind "undefined" or "control"; payload (op, e, x, point, direction,
    Z − K, U at K)."""
    rng = random.Random(seed)
    x = p.symbol("x", t.Domain.Real)
    zs, fs = pieces(p, x), izf.functions(p)
    out = []
    while len(out) < count:
        zname, z, points = rng.choice(zs)
        c, k = rng.choice(points)
        fname, at, off = rng.choice(fs)
        use_off = rng.random() < 0.25
        u_of = off if use_off else at
        u_at_k = u_of(k)
        try:
            undefined = izf.has_no_finite_value(u_at_k)
        except (KeyError, TypeError):
            continue  # a function mpmath does not give at a complex point: no judge here
        wname, wrap = rng.choice(izf._wrappers(p, x, not undefined))
        e = wrap(u_of(z))
        op = rng.choice(izf._ops(not undefined, wname))
        direction = rng.choice([None, "+", "-"]) if op == "limit" else None
        label = (f"{op} of {wname} with U = {fname}{' off its singular set' if use_off else ''}, Z = {zname} "
                 f"(= {k} near {c}), at {c}{direction or ''}")
        out.append(("undefined" if undefined else "control", label, (op, e, x, c, direction, z - k, u_at_k)))
    return out


def constant_near(d, name, c):
    """Whether Z − K vanishes at c ± 10⁻², c ± 10⁻³ to the working precision at 30 and 60 digits."""
    for dps in (30, 60):
        with mpmath.workdps(dps):
            cv = mp_value(c)
            for h in ("0.01", "-0.01", "0.001", "-0.001"):
                try:
                    v = mp_value(d, {name: cv + mpmath.mpf(h)})
                except (ZeroDivisionError, ValueError):
                    return False
                if abs(v) > mpmath.mpf(10) ** (5 - dps):
                    return False
    return True


def judge(case):
    kind, label, (op, e, x, point, direction, d, u_at_k) = case
    name = str(x.node()[1])
    if not constant_near(d, name, point):
        return "wrong", f"{label}: the case is malformed (Z is not the number K next to c)"
    try:
        got = izf._call(op, e, x, point, direction)
    except izf.ERRORS as err:
        if kind == "undefined":
            return izf._refusal(label, err, lambda text: "not defined" in text)
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    shown = got.value if op == "limit" else got
    if kind == "undefined":
        return "wrong", f"{label}: answered {shown} though U is defined at no x near {point}"
    ok = izf._value_holds(op, got, e, x, point, direction, {})
    return ("right" if ok else "wrong"), f"{label}: {shown}"


def tally(seed, count):
    return sort_verdicts((judge(case) for case in cases(t.ExprPool(), count, seed)), KINDS)


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1, 2, 3]:
        verdicts = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
        for kind in ("wrong", "refused"):
            for d in verdicts[kind][:8]:
                print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
