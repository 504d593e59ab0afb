"""Seeded random rational functions of x whose poles and coefficients are written with real closed
constants: π (the symbol), e = exp(1), log 2, √2 and atan2(0, −1). The denominator is a product of
one to three factors of total degree 1 to 4: x − r (also squared) with r = r₀ + r₁·C, and
(x − r)² + s² with s rational or a constant; the numerator has random coefficients c₀ + c₁·C and
a degree up to that of the denominator, so that a polynomial part appears too.

- integrate: the antiderivative is differentiated by the library and F′ − f is evaluated by mpmath
  at 40 digits at five points off the poles; it must vanish to 30 digits.
- integrate_definite over a rational interval: an interval that holds a pole (r₁ ≠ 0 puts r off
  every rational end) diverges and must be refused; otherwise the value must agree to 25 digits
  with mpmath's quadrature split at the poles, at 40 digits.

A value that disagrees, or a value for a divergent integral, is "wrong"; a convergent integral or
an antiderivative refused is "refused".

    PYTHONPATH=build/python python3 tests/closed_constant_rational_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import mp_eval
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)

CONSTANTS = ("π", "e", "log 2", "√2", "atan2(0, −1)")


def constant(p, name):
    """(expression, mpmath value at the working precision) of a named constant."""
    one, two = p.integer(1), p.integer(2)
    return {
        "π": (p.symbol("pi", t.Domain.Real), mpmath.pi),
        "e": (t.exp(one), mpmath.e),
        "log 2": (t.log(two), mpmath.log(2)),
        "√2": (t.sqrt(two), mpmath.sqrt(2)),
        "atan2(0, −1)": (t.atan2(p.integer(0), -one), mpmath.pi),
    }[name]


def _q(rng, lo=-3, hi=3, dens=(1, 2, 3)):
    return Fraction(rng.randint(lo * 6, hi * 6), 6).limit_denominator(max(dens)) if rng.random() < 0.3 else \
        Fraction(rng.randint(lo, hi) * 1, 1) + Fraction(rng.randint(0, 2), rng.choice(dens))


class Num:
    """r₀ + r₁·C for a named constant C."""

    def __init__(self, r0, r1, c):
        self.r0, self.r1, self.c = r0, r1, c

    def expr(self, p):
        e, _ = constant(p, self.c)
        out = p.rational(self.r0.numerator, self.r0.denominator)
        if self.r1:
            out = out + p.rational(self.r1.numerator, self.r1.denominator) * e
        return out

    def mp(self):
        return mpmath.mpf(self.r0.numerator) / self.r0.denominator + \
            mpmath.mpf(self.r1.numerator) / self.r1.denominator * _CONST_MP[self.c]()

    def __repr__(self):
        if not self.r1:
            return str(self.r0)
        return f"{self.r0} + {self.r1}·{self.c}"


_CONST_MP = {"π": lambda: +mpmath.pi, "e": lambda: +mpmath.e, "log 2": lambda: mpmath.log(2),
             "√2": lambda: mpmath.sqrt(2), "atan2(0, −1)": lambda: +mpmath.pi}


def random_num(rng, c, zero_part=0.2):
    r1 = Fraction(0) if rng.random() < zero_part else Fraction(rng.choice([-2, -1, 1, 1, 2, 3]), rng.choice([1, 1, 2]))
    return Num(_q(rng), r1, c)


def make_case(rng):
    """(factors, numerator coefficients, interval): factors are ("lin", r, m) for (x − r)^m and
    ("quad", r, s) for (x − r)² + s²."""
    c = rng.choice(CONSTANTS)
    degree = rng.randint(1, 4)
    factors, left = [], degree
    while left > 0 and len(factors) < 3:
        kind = rng.choice(["lin", "lin", "quad"] if left >= 2 else ["lin"])
        if kind == "quad":
            s = random_num(rng, c, 0.6)
            if s.r0 == 0 and s.r1 == 0:
                s = Num(Fraction(1), Fraction(0), c)
            factors.append(("quad", random_num(rng, c), s))
            left -= 2
        else:
            m = 2 if left >= 2 and rng.random() < 0.25 else 1
            factors.append(("lin", random_num(rng, rng.choice([c, c, rng.choice(CONSTANTS)])), m))
            left -= m
    deg = sum(2 if f[0] == "quad" else f[2] for f in factors)
    ndeg = rng.randint(0, deg)
    numer = [random_num(rng, c, 0.4) for _ in range(ndeg + 1)]
    if all(n.r0 == 0 and n.r1 == 0 for n in numer):
        numer[0] = Num(Fraction(1), Fraction(0), c)
    lo = Fraction(rng.randint(-12, 8), rng.choice([1, 2, 3]))
    hi = lo + Fraction(rng.randint(1, 12), rng.choice([1, 2]))
    return factors, numer, (lo, hi)


def build(p, x, case):
    factors, numer, _ = case
    den = p.integer(1)
    for f in factors:
        if f[0] == "lin":
            den = den * (x - f[1].expr(p)) ** f[2]
        else:
            s = f[2].expr(p)
            den = den * ((x - f[1].expr(p)) ** 2 + s * s)
    num = p.integer(0)
    for k, c in enumerate(numer):
        num = num + c.expr(p) * x ** k
    return num / den


def mp_integrand(case):
    factors, numer, _ = case
    fs = [(f[0], f[1].mp(), f[2] if f[0] == "lin" else f[2].mp()) for f in factors]
    cs = [c.mp() for c in numer]

    def f(z):
        den = mpmath.mpf(1)
        for kind, r, m in fs:
            den *= (z - r) ** m if kind == "lin" else (z - r) ** 2 + m * m
        return mpmath.polyval(cs[::-1], z) / den
    return f


def real_poles(case):
    """The real poles (mpmath) and whether one of them sits exactly on a rational end."""
    factors, _, (lo, hi) = case
    poles, on_end = [], False
    for f in factors:
        if f[0] == "lin":
            poles.append(f[1].mp())
            if f[1].r1 == 0 and f[1].r0 in (lo, hi):
                on_end = True
    return poles, on_end


def label(case):
    factors, numer, (lo, hi) = case
    den = "·".join(f"(x − ({f[1]}))^{f[2]}" if f[0] == "lin" else f"((x − ({f[1]}))² + ({f[2]})²)" for f in factors)
    num = " + ".join(f"({c})·x^{k}" for k, c in enumerate(numer))
    return f"[{num}] / [{den}] over [{lo}, {hi}]"


def judge_indefinite(p, x, case):
    f = build(p, x, case)
    try:
        F = t.integrate(f, x).value
    except (t.IntegrationError, t.TalvoroError) as e:
        return "refused", f"∫ {label(case)}: {str(e)[:160]}"
    try:
        dF = t.diff(F, x).value
    except t.TalvoroError as e:
        return "wrong", f"∫ {label(case)}: the antiderivative {str(F)[:120]} has no derivative: {e}"
    with mpmath.workdps(40):
        g = mp_integrand(case)
        poles, _ = real_poles(case)
        tested = 0
        for z in (mpmath.mpf(-37) / 7, mpmath.mpf(-5) / 3, mpmath.mpf(3) / 11, mpmath.mpf(13) / 5, mpmath.mpf(47) / 6,
                  mpmath.mpf(-71) / 9, mpmath.mpf(29) / 3):
            if any(abs(z - r) < mpmath.mpf(1) / 100 for r in poles):
                continue
            try:
                got = mp_value(dF, {"x": z})
            except (ValueError, ZeroDivisionError, KeyError, TypeError) as e:
                return "wrong", f"∫ {label(case)}: F′ has no value at {z}: {e!r}; F = {str(F)[:160]}"
            want = g(z)
            if abs(got - want) > mpmath.mpf(10) ** -30 * (1 + abs(want)):
                return "wrong", f"∫ {label(case)}: F′ − f = {mpmath.nstr(got - want, 5)} at x = {z}; F = {str(F)[:160]}"
            tested += 1
            if tested == 5:
                break
    return "right", label(case)


def judge_definite(p, x, case):
    f = build(p, x, case)
    _, _, (lo, hi) = case
    with mpmath.workdps(40):
        poles, on_end = real_poles(case)
        lo_m, hi_m = mpmath.mpf(lo.numerator) / lo.denominator, mpmath.mpf(hi.numerator) / hi.denominator
        g = mp_integrand(case)
        divergent = on_end or any(lo_m < r < hi_m for r in poles)
        # A quadratic block (x − r)² + s² with small s is a peak of width |s| at r, which the
        # quadrature must be told of as it is of a pole.
        peaks = [f[1].mp() for f in case[0] if f[0] == "quad"]
        splits = sorted(v for v in poles + peaks if lo_m < v < hi_m)
        want = None if divergent else mpmath.quad(g, [lo_m] + splits + [hi_m])
    what = f"∫ {label(case)}"
    try:
        r = t.integrate_definite(f, x, p.rational(lo.numerator, lo.denominator), p.rational(hi.numerator, hi.denominator))
    except (t.IntegrationError, t.TalvoroError) as e:
        return ("right" if divergent else "refused"), f"{what}: {str(e)[:160]}"
    if divergent:
        return "wrong", f"{what}: a value {str(r.value)[:120]} for a divergent integral"
    with mpmath.workdps(40):
        try:
            got = mp_value(r.value)
        except (ValueError, ZeroDivisionError, KeyError, TypeError) as e:
            return "wrong", f"{what}: the value {str(r.value)[:120]} has no number: {e!r}"
        if abs(got - want) > mpmath.mpf(10) ** -25 * (1 + abs(want)):
            return "wrong", f"{what}: {mpmath.nstr(got, 20)} against the quadrature {mpmath.nstr(want, 20)}"
    return "right", what


def tally(seed, count):
    """{verdict: [details]} of `count` cases, each asked as an indefinite and a definite integral."""
    rng = random.Random(seed)
    out = {"right": [], "wrong": [], "refused": []}
    for _ in range(count):
        case = make_case(rng)
        p = t.ExprPool()
        x = p.symbol("x", t.Domain.Real)
        for judge in (judge_indefinite, judge_definite):
            verdict, detail = judge(p, x, case)
            out[verdict].append(detail)
    return out


if __name__ == "__main__":
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    for seed in [int(s) for s in sys.argv[2:]] or [1, 2, 3]:
        out = tally(seed, count)
        print(f"seed {seed}: right {len(out['right'])}, wrong {len(out['wrong'])}, refused {len(out['refused'])}")
        for kind in ("wrong", "refused"):
            for d in out[kind][:8]:
                print(f"   {kind}: {d}")
