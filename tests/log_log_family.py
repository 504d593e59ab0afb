"""Seeded random limits of quotients of a small power of log u and a power of log log u, whose
value is known by construction and which the last numeric check of `limit` can get wrong.

With A = (log u)^q (q from 1/200 to 1/10) and B = (log log u)^m (m from 6 to 40), A grows faster
than B: their quotient A/B = e^(q·y)/y^m, y = log log u, tends to +∞. It falls first, though,
until q·y = m·log y, which for q = 1/100 and m = 28 is y ≈ 2.8·10⁴, u = e^(e^(28000)); up to
there B is the larger by far, and the probes of the check (u up to 2^(2^48), y ≤ 33) see only the
values of B's terms. So

    s·(α·A + β·B)/(γ·A + δ·B) [+ 1/log u]   →   s·α/γ     (γ ≠ 0),

while every probe shows the values near s·β/δ (or growing, for δ = 0). The quotient is taken at
+∞ (u = x), −∞ (u = −x), 0+ (u = 1/x) and 0− (u = −1/x): the limit does not change. An answer is
"right" when it is that value exactly, "wrong" when it is another, "refused by the check" when
the numeric check of the value found refuses it, "refused" otherwise.

    PYTHONPATH=build/python python3 tests/log_log_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction

import talvoro as t
from judges import LIMIT_VERDICTS, count_verdicts, judge_exact_limit, print_details


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def _place(p, rng):
    """(label, u, point, direction) for one of the four places where u → +∞."""
    x = p.symbol("x")
    where = rng.choice(["+inf", "-inf", "0+", "0-"])
    if where == "+inf":
        return where, x, p.pos_infinity(), None
    if where == "-inf":
        return where, -x, p.mul([p.integer(-1), p.pos_infinity()]), None
    if where == "0+":
        return where, 1 / x, p.integer(0), "+"
    return where, -1 / x, p.integer(0), "-"


def cases(p, count, seed):
    """(label, expr, var, point, direction, want) with want ("value", s·α/γ)."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        q = Fraction(1, rng.choice([10, 20, 50, 100, 100, 200]))
        m = rng.choice([6, 10, 16, 20, 28, 28, 40])
        alpha = Fraction(rng.choice([1, 1, 2, -1, 3]), rng.choice([1, 1, 2]))
        gamma = Fraction(rng.choice([1, 1, -1, 2, 5]), rng.choice([1, 1, 3]))
        beta = Fraction(rng.choice([1, -1, 2, 7, -3]))
        delta = Fraction(rng.choice([-1, 1, -2, 3, 0]))
        if alpha * delta == beta * gamma:
            delta += 1
        scale = Fraction(rng.choice([1, 1, 1, 2, -3, 5]), rng.choice([1, 1, 4]))
        addend = rng.random() < 0.25
        where, u, point, direction = _place(p, rng)
        L = t.log(u)
        A = L ** _q(p, q)
        B = t.log(L) ** m
        e = (_q(p, alpha) * A + _q(p, beta) * B) / (_q(p, gamma) * A + _q(p, delta) * B)
        if scale != 1:
            e = _q(p, scale) * e
        if addend:
            e = e + 1 / L
        want = ("value", scale * alpha / gamma)
        label = (f"{scale}*({alpha}*A + {beta}*B)/({gamma}*A + {delta}*B){' + 1/log u' if addend else ''}, "
                 f"A = log(u)^({q}), B = log(log u)^{m}, at {where}")
        out.append((label, e, x, point, direction, want))
    return out


def judge(case):
    """("right" | "wrong" | "refused by the check" | "refused", detail)."""
    label, e, var, point, direction, want = case
    return judge_exact_limit(label, want, lambda: t.limit(e, var, point, direction))


def tally(count, seed):
    return count_verdicts((judge(c) for c in cases(t.ExprPool(), count, seed)), LIMIT_VERDICTS,
                          ("wrong", "refused by the check", "refused"))


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 40
    for seed in [int(s) for s in argv[2:]] or [1]:
        counts, details = tally(count, seed)
        print(f"seed {seed}: {counts}", flush=True)
        print_details(details, 6)


if __name__ == "__main__":
    main(sys.argv)
