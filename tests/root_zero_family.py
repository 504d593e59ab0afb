"""Seeded random limits and series of functions at a point where a quantity Z, written with
principal roots of a base u that vanishes there, is a number on each side of the point, judged by
mathematics.

The quantities, for u = σ·(x − c)·w with σ = ±1 and w one of 1, 2, 1/3, x − c + 2 (positive near
c), are on the principal branches
  - 0 for every x: (√u)² − u, √u·√u − u, (u^(1/3))³ − u, u^(1/3)·u^(2/3) − u, (u^(1/4))⁴ − u,
    √(4u)·√u − 2u;
  - 0 where u > 0 and a number where u < 0: √u·√(1/u) − 1 (−2), u^(1/3)·(1/u)^(1/3) − 1
    (e^(2πi/3) − 1), √(u²)/u − 1 (−2);
  - 0 where u > 0 and no number where u < 0: (u²)^(1/4) − √u, √(u³) − u·√u, √u/√(1/u) − u.
U is one of the functions of identity_zero_family (Γ(−9 + Z), log Z, 1/Z, tan(π/2 + Z), ψ(−2 + Z),
K(1 + Z), F(π/2 + Z | 1), Π(2 + Z; π/4 | 1/3), …) at its singular point, or the same function off
it, inside U − U + x, 0·U + 1/(x + 2), U⁰ or x^(U − U) (the controls also U + x and x·U + 1).
The variable is real, or complex for the quantities that are 0 for every x; the point c is 0, ±1,
1/2 or 2.

Where U at the number Z is on a side has no finite value, U is defined at no x on that side: a
limit from that side, a two-sided limit and a series must be refused, naming the part that is not
defined. Where U has a value on the side asked, the limit must come through and agree with the
numbers (on a side where Z is no number, U of it is defined: Z ≠ 0 there; F and Π, undefined on a
region that such a Z may enter, are not asked there).

The judges: the case is first confirmed by the numbers (Z − K vanishes at points on its side at 30
and at 60 digits, on mpmath's principal branches); a limit value is held against mpmath along
rays from the side asked (limit_families), a series against the expression at c ± 10⁻⁴.
Verdicts: "right"; "wrong" (a value where there is none, or one that disagrees with the
numbers); "refused" (a defined case refused, or an undefined one refused without naming why).

    PYTHONPATH=build/python python3 tests/root_zero_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import identity_zero_family as izf
from judges import sort_verdicts
from mp_eval import mp_value

KINDS = ("right", "wrong", "refused")


def quantities(p):
    """(name, Z of u, K where u > 0, K where u < 0): K a talvoro number, or None where Z is no
    number on that side."""
    one, two, q, pi, I = p.integer(1), p.integer(2), p.rational, p.symbol("pi", t.Domain.Real), p.imaginary_unit()
    zero = p.integer(0)
    third = q(1, 3)
    return [
        ("(√u)² − u", lambda u: t.sqrt(u) ** 2 - u, zero, zero),
        ("√u·√u − u", lambda u: t.sqrt(u) * t.sqrt(u) - u, zero, zero),
        ("(u^(1/3))³ − u", lambda u: (u ** third) ** 3 - u, zero, zero),
        ("u^(1/3)·u^(2/3) − u", lambda u: u ** third * u ** q(2, 3) - u, zero, zero),
        ("(u^(1/4))⁴ − u", lambda u: (u ** q(1, 4)) ** 4 - u, zero, zero),
        ("√(4u)·√u − 2u", lambda u: t.sqrt(4 * u) * t.sqrt(u) - 2 * u, zero, zero),
        ("√u·√(1/u) − 1", lambda u: t.sqrt(u) * t.sqrt(1 / u) - one, zero, -two),
        ("u^(1/3)·(1/u)^(1/3) − 1", lambda u: u ** third * (1 / u) ** third - one, zero,
         t.exp(2 * pi * I / 3) - one),
        ("√(u²)/u − 1", lambda u: t.sqrt(u ** 2) / u - one, zero, -two),
        ("(u²)^(1/4) − √u", lambda u: (u ** 2) ** q(1, 4) - t.sqrt(u), zero, None),
        ("√(u³) − u·√u", lambda u: t.sqrt(u ** 3) - u * t.sqrt(u), zero, None),
        ("√u/√(1/u) − u", lambda u: t.sqrt(u) / t.sqrt(1 / u) - u, zero, None),
    ]


def _everywhere(k_pos, k_neg):
    return k_neg is not None and str(k_pos) == str(k_neg) == "0"


def _bases(p, x, c):
    """(name, u, σ, w): u = σ·(x − c)·w with w > 0 near c."""
    d = x - c
    return [
        ("x − c", d, 1), ("c − x", c - x, -1), ("2(x − c)", 2 * d, 1), ("(x − c)/3", d / 3, 1),
        ("(x − c)(x − c + 2)", d * (d + p.integer(2)), 1), ("(c − x)(x − c + 2)", (c - x) * (d + p.integer(2)), -1),
    ]


def _side_value(k_pos, k_neg, sigma, side):
    """K on the side of c (+1 above, −1 below) where u has the sign σ·side; "none" where Z is no
    number there."""
    k = k_pos if sigma * side > 0 else k_neg
    return "none" if k is None else k


def _undefined(u_of, k):
    if isinstance(k, str):
        return False
    return izf.has_no_finite_value(u_of(k))


def cases(p, count, seed):
    """(kind, label, payload): kind "undefined" or "control"; payload (op, e, x, point,
    direction, [(side, Z − K)])."""
    rng = random.Random(seed)
    points = [p.integer(0), p.integer(1), p.integer(-1), p.rational(1, 2), p.integer(2)]
    out = []
    while len(out) < count:
        zname, zof, k_pos, k_neg = rng.choice(quantities(p))
        domain = t.Domain.Complex if _everywhere(k_pos, k_neg) and rng.random() < 0.3 else t.Domain.Real
        x = p.symbol("x" if domain == t.Domain.Real else "z", domain)
        c = rng.choice(points)
        uname, u, sigma = rng.choice(_bases(p, x, c))
        z = zof(u)
        fname, at, off = rng.choice(izf.functions(p))
        use_off = rng.random() < 0.25
        u_of = off if use_off else at
        op = rng.choice(["limit", "limit", "limit", "series"])
        direction = rng.choice([None, "+", "-"]) if op == "limit" else None
        sides = [1, -1] if direction is None else [1 if direction == "+" else -1]
        ks = {s: _side_value(k_pos, k_neg, sigma, s) for s in sides}
        # F and Π at m = 1 are not defined on a whole region |φ| ≥ π/2, which an argument that is
        # no number enters on one side: a question of its own, not asked here.
        if fname in ("F", "Π") and "none" in [k for k in ks.values() if isinstance(k, str)]:
            continue
        try:
            undefined = any(_undefined(u_of, k) for k in ks.values())
        except (KeyError, TypeError):
            continue  # a function mpmath does not give at a complex point: no judge here
        # A control's series is asked only where Z is the same number on both sides.
        if not undefined and op == "series" and not _everywhere(k_pos, k_neg):
            continue
        wname, wrap = rng.choice(izf._wrappers(p, x, not undefined))
        if not undefined and op == "series" and wname.startswith("x^"):
            continue
        e = wrap(u_of(z))
        checks = [(s, z - k) for s, k in ks.items() if not isinstance(k, str)]
        label = (f"{op} of {wname} with U = {fname}{' off its singular set' if use_off else ''}, Z = {zname}, "
                 f"u = {uname} ({'complex' if domain == t.Domain.Complex else 'real'} {x}), at {c}{direction or ''}")
        out.append(("undefined" if undefined else "control", label, (op, e, x, c, direction, checks)))
    return out


def constant_on_side(d, name, c, side):
    """Whether Z − K vanishes at c + side·h for h = 10⁻², 10⁻³, 10⁻⁵ to the working precision at 30
    and 60 digits."""
    for dps in (30, 60):
        with mpmath.workdps(dps):
            cv = mp_value(c)
            for h in ("0.01", "0.001", "0.00001"):
                try:
                    v = mp_value(d, {name: cv + side * mpmath.mpf(h)})
                except (ZeroDivisionError, ValueError):
                    return False
                if abs(v) > mpmath.mpf(10) ** (5 - dps):
                    return False
    return True


def judge(case):
    kind, label, (op, e, x, point, direction, checks) = case
    name = str(x.node()[1])
    if not all(constant_on_side(d, name, point, side) for side, d in checks):
        return "wrong", f"{label}: the case is malformed (Z is not the number K on its side)"
    try:
        got = izf._call(op, e, x, point, direction)
    except izf.ERRORS as err:
        if kind == "undefined":
            return izf._refusal(label, err, lambda text: "not defined" in text)
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    shown = got.value if op == "limit" else got
    if kind == "undefined":
        return "wrong", f"{label}: answered {shown} though U is defined at no x on a side of {point}"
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
