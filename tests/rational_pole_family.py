"""Random rational integrands c/((x − r)(q·x − s)^m (x² + e)) over fixed intervals, judged by
mathematics.

The integrand is written in one of three forms: expanded (the denominator multiplied out, with
rational coefficients), factored, or as its partial fractions summed (the same function as a sum
of terms). Its real poles are r and s/q (never equal), so:
  - over an interval that holds r strictly inside, or that ends at r, the integral diverges: the
    call must refuse, and the refusal must name the pole r (inside, or at an end, as divergent);
  - over an interval that holds no pole, the value must agree with mpmath's quadrature at 30 and
    at 50 digits.
A value where a refusal is due, or one that misses the quadrature, counts as wrong; a refusal of
an interval free of poles as refused; a refusal that does not name r as wrong.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from mp_eval import mp_value

FORMS = ("expanded", "factored", "partial")


def _num(pool, q):
    q = Fraction(q)
    return pool.integer(q.numerator) if q.denominator == 1 else pool.rational(q.numerator, q.denominator)


def _poly_mul(a, b):
    out = [Fraction(0)] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


class Case:
    """One integrand: c/((x − r)(q·x − s)^m (x² + e)) with rationals c, r, s/q, an integer q ≥ 1,
    m in 1..3 and e > 0, written in `form`."""

    def __init__(self, pool, rng, form):
        self.pool, self.form = pool, form
        self.x = pool.symbol("x")
        self.c = Fraction(rng.choice([-3, -2, -1, 1, 2, 5]), rng.choice([1, 2, 3]))
        self.r = Fraction(rng.randint(-8, 8), rng.choice([1, 1, 2, 3]))
        self.q = rng.choice([1, 2, 3])
        while True:
            self.s = rng.randint(-9, 9)
            if Fraction(self.s, self.q) != self.r:
                break
        self.m = rng.randint(1, 3)
        self.e = Fraction(rng.choice([1, 2, 3, 5]), rng.choice([1, 4]))
        self.expr = self._written()

    def den_coefficients(self):
        """The denominator, constant term first, exact."""
        p = [-self.r, Fraction(1)]
        for _ in range(self.m):
            p = _poly_mul(p, [Fraction(-self.s), Fraction(self.q)])
        return _poly_mul(p, [self.e, Fraction(0), Fraction(1)])

    def _written(self):
        P, x = self.pool, self.x
        if self.form == "expanded":
            den = sum((_num(P, a) * x**i for i, a in enumerate(self.den_coefficients()) if a), _num(P, 0))
            return _num(P, self.c) / den
        if self.form == "factored":
            return _num(P, self.c) / ((x - _num(P, self.r)) * (self.q * x - self.s) ** self.m * (x**2 + _num(P, self.e)))
        # c/((x − r) D(x)) with D = (qx − s)^m (x² + e): A/(x − r) + c/((x − r)D) − A/(x − r), where
        # A = c/D(r), the second fraction having no pole at r; summed as two terms it is the same
        # function, its pole at r in the first term only.
        D = lambda v: (self.q * v - self.s) ** self.m * (v * v + self.e)
        A = self.c / D(self.r)
        rest = (_num(P, self.c) - _num(P, A) * (self.q * x - self.s) ** self.m * (x**2 + _num(P, self.e)))
        return _num(P, A) / (x - _num(P, self.r)) + rest / ((x - _num(P, self.r)) * (self.q * x - self.s) ** self.m
                                                             * (x**2 + _num(P, self.e)))

    def value_at(self, v):
        return mpmath.mpf(self.c.numerator) / self.c.denominator / (
            (v - _mp(self.r)) * (self.q * v - self.s) ** self.m * (v * v + _mp(self.e)))

    def poles(self):
        return [self.r, Fraction(self.s, self.q)]


def _mp(q):
    return mpmath.mpf(q.numerator) / q.denominator


def intervals(case, rng):
    """(lo, hi, kind): an interval holding r inside, one ending at r (either end), and one free of
    poles (kind "inside", "end", "free")."""
    r, p2 = case.poles()
    out = [(r - rng.randint(1, 4), r + Fraction(rng.randint(1, 8), rng.choice([1, 2])), "inside")]
    if rng.random() < 0.5:
        out.append((r - rng.randint(1, 3), r, "end"))
    else:
        out.append((r, r + rng.randint(1, 3), "end"))
    # A pole-free interval: beside both poles.
    lo_pole, hi_pole = min(r, p2), max(r, p2)
    side = rng.choice(["left", "right", "between"])
    if side == "between" and hi_pole - lo_pole > Fraction(1, 2):
        width = hi_pole - lo_pole
        out.append((lo_pole + width / 4, hi_pole - width / 5, "free"))
    elif side == "left":
        start = lo_pole - rng.randint(1, 5)
        out.append((start - rng.randint(1, 4), start, "free"))
    else:
        start = hi_pole + Fraction(rng.randint(1, 6), 2)
        out.append((start, start + rng.randint(1, 5), "free"))
    return out


def judge(case, lo, hi, kind):
    """("right" | "wrong" | "refused", text)."""
    P = case.pool
    name = f"{case.form} c/((x - r)(qx - s)^m(x^2 + e)) = {case.expr} on [{lo}, {hi}]"
    try:
        res = t.integrate_definite(case.expr, case.x, _num(P, lo), _num(P, hi))
    except t.TalvoroError as e:
        text = str(e)
        if kind == "free":
            return "refused", f"{name}: {text[:160]}"
        # The refusal names r, or the other pole where it lies on the interval as well.
        named = [p for p in case.poles() if lo <= p <= hi]
        shown = {f"x = {s}" for p in named for s in (str(p), repr(float(p)), f"{float(p):.16g}")}
        if ("pole" in text or "diverg" in text) and any(s in text for s in shown):
            return "right", name
        return "wrong", f"{name}: refused without naming a pole of {named}: {text[:200]}"
    if kind != "free":
        return "wrong", f"{name}: {res.value} although the pole {case.r} lies {'inside' if kind == 'inside' else 'at an end'}"
    for dps in (30, 50):
        with mpmath.workdps(dps):
            want = mpmath.quad(case.value_at, [_mp(lo), _mp(hi)])
            got = mp_value(res.value)
            if abs(mpmath.im(got)) > mpmath.mpf(10) ** (5 - dps) or \
                    abs(mpmath.re(got) - want) > mpmath.mpf(10) ** (5 - dps) * (1 + abs(want)):
                return "wrong", f"{name}: {res.value} = {got} at {dps} digits; quadrature {want}"
    return "right", name


def tally(seed, count):
    rng = random.Random(seed)
    pool = t.ExprPool()
    out = {"right": 0, "wrong": [], "refused": []}
    for i in range(count):
        case = Case(pool, rng, FORMS[i % len(FORMS)])
        for lo, hi, kind in intervals(case, rng):
            verdict, text = judge(case, lo, hi, kind)
            if verdict == "right":
                out["right"] += 1
            else:
                out[verdict].append(text)
    return out


if __name__ == "__main__":
    seeds = [int(s) for s in sys.argv[1:]] or [1, 2, 3]
    for seed in seeds:
        out = tally(seed, 30)
        print(f"seed {seed}: right {out['right']}, wrong {len(out['wrong'])}, refused {len(out['refused'])}")
        for line in out["wrong"][:6] + out["refused"][:4]:
            print("  ", line)
