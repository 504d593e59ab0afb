"""Seeded random series whose expression holds a part free of the variable built with a function
that has no derivative rule, or a power with a symbolic exponent, judged by mathematics.

- constant parts: P(a) one of |a|, |a − 1|, sign a, ⌊a⌋, ⌈2a⌉, 2^a, max(a, 1), √|a|,
  heaviside(a − 1/2), |a|^(1/3), each free of x, inside P·x, P·sin x, e^(P·x), 1/(1 + P·x),
  sin(P·x)/x, P + cos x, x·eˣ·P, P·log(1 + x) about 0 and P·log x, e^(P·(x − 1)) about 1.
  Being free of x, P is a constant of the expansion: its derivative in x is 0 whatever its
  functions are, so the series must come through, and agree with the expression at x = c ± 10⁻⁴
  at 40 and at 80 digits for several values of a (away from the jumps of P).
- functions of x itself: |x|, x·|x|, sign(x)·x, heaviside(x) about 0 jump or kink there and have
  no series holding on both sides: a refusal is the answer. |x + 1|·sin x, |x − 1|,
  ⌊x + 1/2⌋·x and sign(x + 2)·eˣ about 0 are analytic there (each equals one branch near 0) and
  must come through, agreeing with the numbers.

Verdicts: "right"; "wrong" (a series that disagrees with the numbers, or one where there is
none); "refused" (a series that exists refused).

    PYTHONPATH=build/python python3 tests/constant_part_series_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import identity_zero_family as izf
from judges import sort_verdicts

KINDS = ("right", "wrong", "refused")
# Values of a away from the jumps of every P (0, 1/2, 1 and the half-integers of ⌈2a⌉).
SAMPLES = [mpmath.mpf(v) for v in ("-1.7", "-0.6", "0.3", "0.8", "1.3", "2.4")]


def constant_parts(p, a):
    one, two, q = p.integer(1), p.integer(2), p.rational
    return [
        ("|a|", t.abs(a)),
        ("|a − 1|", t.abs(a - one)),
        ("sign a", t.sign(a)),
        ("⌊a⌋", t.floor(a)),
        ("⌈2a⌉", t.ceil(two * a)),
        ("2^a", two**a),
        ("max(a, 1)", t.max(a, one)),
        ("√|a|", t.sqrt(t.abs(a))),
        ("heaviside(a − 1/2)", t.heaviside(a - q(1, 2))),
        ("|a|^(1/3)", t.abs(a) ** q(1, 3)),
    ]


def forms(p, x):
    """(text, point, build of P): expressions about 0 or 1."""
    one, zero = p.integer(1), p.integer(0)
    return [
        ("P·x", zero, lambda c: c * x),
        ("P·sin x", zero, lambda c: c * t.sin(x)),
        ("e^(P·x)", zero, lambda c: t.exp(c * x)),
        ("1/(1 + P·x)", zero, lambda c: 1 / (one + c * x)),
        ("sin(P·x)/x", zero, lambda c: t.sin(c * x) / x),
        ("P + cos x", zero, lambda c: c + t.cos(x)),
        ("x·eˣ·P", zero, lambda c: x * t.exp(x) * c),
        ("P·log(1 + x)", zero, lambda c: c * t.log(one + x)),
        ("P·log x", one, lambda c: c * t.log(x)),
        ("e^(P·(x − 1))", one, lambda c: t.exp(c * (x - one))),
    ]


def functions_of_x(p, x):
    """(text, expression about 0, whether a series holds on both sides of 0)."""
    one, two, q = p.integer(1), p.integer(2), p.rational
    return [
        ("|x|", t.abs(x), False),
        ("x·|x|", x * t.abs(x), False),
        ("sign(x)·x", t.sign(x) * x, False),
        ("heaviside(x)", t.heaviside(x), False),
        ("|x + 1|·sin x", t.abs(x + one) * t.sin(x), True),
        ("|x − 1|", t.abs(x - one), True),
        ("⌊x + 1/2⌋·x", t.floor(x + q(1, 2)) * x, True),
        ("sign(x + 2)·eˣ", t.sign(x + two) * t.exp(x), True),
    ]


def cases(p, count, seed):
    rng = random.Random(seed)
    x, a = p.symbol("x", t.Domain.Real), p.symbol("a", t.Domain.Real)
    parts, shapes, own = constant_parts(p, a), forms(p, x), functions_of_x(p, x)
    out = []
    for _ in range(count):
        if rng.random() < 0.25:
            text, e, exists = rng.choice(own)
            out.append(("own" if exists else "none", f"series of {text} about 0", (e, x, p.integer(0))))
            continue
        ptext, part = rng.choice(parts)
        ftext, point, build = rng.choice(shapes)
        out.append(("constant", f"series of {ftext.replace('P', ptext)} about {point}", (build(part), x, point)))
    return out


def judge(case):
    kind, label, (e, x, point) = case
    try:
        got = izf._budgeted(lambda: t.series(e, x, point, 4))
    except izf.ERRORS as err:
        first = str(err).splitlines()[0]
        if kind == "none":
            return "right", f"{label}: refused ({first[:160]})"
        return "refused", f"{label}: {first[:200]}"
    if kind == "none":
        return "wrong", f"{label}: answered {got}, though no series holds on both sides"
    name = str(x.node()[1])
    for av in (SAMPLES if kind == "constant" else SAMPLES[:1]):
        try:
            ok = izf._series_holds(got, e, name, point, {"a": av})
        except (ZeroDivisionError, ValueError, OverflowError, KeyError):
            ok = False
        if not ok:
            return "wrong", f"{label}: {got} disagrees with the numbers at a = {av}"
    return "right", f"{label}: {got}"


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
