"""Random limits whose values leave the reals, and the mpmath judge they are held against.

Three families, each a list of (label, expression, point, direction):
- powers with complex exponents: products and quotients of (±x)^(p + iq), (c·x)^(p + iq) and
  integer powers of x at 0 from either side, and x^(p + iq) (q sometimes times a positive
  parameter a) beside powers of x and complex constants at ±∞;
- constants that are not real (c^(ib), i^i, e^(iθ), (−1)^q, …) or are real in disguise, times
  a power of x that vanishes or grows, at ±∞ and at 0 from either side;
- two-sided limits at 0 of sums and products of roots, fractional powers and logarithms of x,
  whose side below 0 may leave the reals.

The judge evaluates the expression with mpmath (principal branches, 130 digits) at points
approaching the limit point: 10^-10, 10^-20 and 10^-40 away from a finite point on each side
asked for, or ±10^10, ±10^20, ±10^40 at ±∞. A finite value is right when the last probe lies
within 10^-6 of it (relative to 1 + |value|) on every side; ±∞ is right when every probe is
real, of that sign, and growing in size; a refusal is counted apart."""
import random
from fractions import Fraction

import mpmath

import talvoro as t
from cut_family import mp_eval
from judges import keeps_moving, tends_to

A_VALUE = mpmath.mpf(7) / 5
# 1 − cos(10^-40) is 5·10^-81: the probes need digits beyond the cancellations near the point
DIGITS = 130


def _frac(P, q):
    return P.rational(q.numerator, q.denominator) if q.denominator != 1 else P.integer(q.numerator)


def complex_exponent_cases(P, x, count, seed):
    rng = random.Random(seed)
    I = P.imaginary_unit()
    a = P.symbol("a", t.Domain.Positive)
    inf = P.pos_infinity()
    zero = P.integer(0)
    cases = []

    def exponent():
        p = Fraction(rng.randint(-3, 3), rng.choice((1, 1, 2, 3)))
        q = Fraction(rng.choice((-2, -1, 1, 2)), rng.choice((1, 2)))
        qq = _frac(P, q) * (a if rng.random() < 0.2 else 1)
        return _frac(P, p) + qq * I

    for _ in range(count):
        if rng.random() < 0.7:
            # at 0 from a side: a product of one or two powers of ±x, c·x with a constant
            # exponent, times x^m
            e = P.integer(1)
            for _ in range(rng.choice((1, 1, 2))):
                base = rng.choice((x, -x, 2 * x, -3 * x, x**2, I * x))
                g = exponent()
                power = base**g
                if rng.random() < 0.4:
                    power = 1 / base ** (-g) if rng.random() < 0.5 else power
                if rng.random() < 0.3:
                    power = 1 / power  # (b^g)^-1, which no rule folds into b^(-g)
                e = e * power
            m = rng.choice((0, 0, 1, -1, 2))
            e = e * x**m if m >= 0 else e / x ** (-m)
            direction = rng.choice(("+", "-"))
            cases.append((f"{e} at 0{direction}", e, zero, direction))
        else:
            # at ±∞: x^g beside x^m and a complex constant
            g = exponent()
            m = rng.choice((0, 1, -1, -2))
            e = x**g * (x**m if m >= 0 else 1 / x ** (-m))
            if rng.random() < 0.3:
                e = e + rng.choice((P.integer(1), I, 2 - I))
            point = inf if rng.random() < 0.7 else -inf
            cases.append((f"{e} at {point}", e, point, None))
    return cases


def _constant_table(P):
    I = P.imaginary_unit()
    two, three = P.integer(2), P.integer(3)
    pi = P.symbol("pi", t.Domain.Real)
    half = P.rational(1, 2)
    return [
        two**I, I**I, three ** (I * half), t.exp(I * two), t.exp(I * pi / 3), P.integer(-1) ** P.rational(1, 3),
        (1 + I) ** I, two ** (-I), I**two, t.exp(I * pi), two**I * two ** (-I), (-two) ** half, I ** (I * two),
        t.exp(I * pi / 2) ** two, P.integer(5) ** (2 * I) * P.integer(5) ** (-2 * I) + 1, t.exp(2 * I) + t.exp(-2 * I),
    ]


def complex_constant_cases(P, x, count, seed):
    rng = random.Random(seed)
    inf = P.pos_infinity()
    zero = P.integer(0)
    table = _constant_table(P)
    cases = []
    for _ in range(count):
        c = rng.choice(table)
        shape = rng.randrange(5)
        if shape == 0:
            e, point, d = c * x ** rng.choice((1, 2, 3)), inf, None
        elif shape == 1:
            e, point, d = c * x ** rng.choice((1, 2, 3)), -inf, None
        elif shape == 2:
            e, point, d = c / x ** rng.choice((1, 2)), zero, rng.choice(("+", "-"))
        elif shape == 3:
            e, point, d = c * x + rng.choice((P.integer(1), x**2, -(x**2))), inf, None
        else:
            e, point, d = c / x + rng.choice((P.integer(1), c)), zero, "+"
        cases.append((f"{e} at {point}{d or ''}", e, point, d))
    return cases


def root_cases(P, x, count, seed):
    rng = random.Random(seed)
    zero = P.integer(0)
    I = P.imaginary_unit()
    third = P.rational(1, 3)
    parts = [
        lambda: t.sqrt(x), lambda: 1 / t.sqrt(x), lambda: x ** third, lambda: 1 / x**third,
        lambda: t.sqrt(x**2), lambda: t.sqrt(x**3), lambda: x ** P.rational(2, 3),
        lambda: x ** P.rational(3, 2), lambda: t.log(x), lambda: t.sqrt(-x), lambda: 1 / t.sqrt(-x),
        lambda: t.sqrt(x) * t.sqrt(-x), lambda: t.sqrt(x**2) / x, lambda: t.sqrt(1 - t.cos(x)),
        lambda: t.sqrt(t.sin(x)), lambda: x * t.log(x), lambda: I * t.sqrt(x), lambda: t.sqrt(x**4 + x**5),
    ]
    cases = []
    for _ in range(count):
        e = rng.choice(parts)()
        op = rng.randrange(4)
        if op == 1:
            e = e + rng.choice(parts)()
        elif op == 2:
            e = e * rng.choice((x, x**2, 1 / x, P.integer(3), t.sin(x)))
        elif op == 3:
            e = e + rng.choice((x, P.integer(1), x**2))
        cases.append((f"{e} at 0", e, zero, None))
    return cases


def _probes(point, direction):
    """(side sign, points) for each side to check."""
    ks = (10, 20, 40)
    if point is None:
        raise ValueError
    if point == "+inf":
        return [[mpmath.mpf(10) ** k for k in ks]]
    if point == "-inf":
        return [[-mpmath.mpf(10) ** k for k in ks]]
    sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
    return [[point + s * mpmath.mpf(10) ** -k for k in ks] for s in sides]


def _deep_rays(where, direction):
    """For each side of _probes(where, direction), the map from a size s ≥ 1 to the point of that
    side at distance 1/s from the finite point `where`, or at ±s towards ±∞."""
    if where == "+inf":
        return [lambda s: s]
    if where == "-inf":
        return [lambda s: -s]
    return [lambda s, sign=sign: where + sign / s for sign in {"+": [1], "-": [-1], None: [1, -1]}[direction]]


def judge(P, x, e, point, direction, value=None, error=None):
    """'right', 'wrong', 'refused' or 'skip' for the answer to limit(e, x, point, direction)."""
    inf = P.pos_infinity()
    if point == inf:
        where = "+inf"
    elif point == -inf:
        where = "-inf"
    else:
        where = mpmath.mpf(0) if point == P.integer(0) else mp_eval(point)
    env = {"a": A_VALUE}
    with mpmath.workdps(DIGITS):
        try:
            sides = [[mp_eval(e, dict(env, x=v)) for v in pts] for pts in _probes(where, direction)]
        except (ValueError, ZeroDivisionError, OverflowError):
            return "skip"
        if error is not None:
            return "refused"
        if value == inf or value == -inf:
            sign = 1 if value == inf else -1
            for near in sides:
                for v in near:
                    if abs(mpmath.im(v)) > mpmath.mpf(10) ** -20 * (1 + abs(v)) or sign * mpmath.re(v) <= 0:
                        return "wrong"
                if not abs(near[-1]) > abs(near[0]) > 1:
                    return "wrong"
            return "right"
        got = mp_eval(value, env)
        for near, ray in zip(sides, _deep_rays(where, direction)):
            if abs(near[-1] - got) <= mpmath.mpf(10) ** -6 * (1 + abs(got)):
                continue
            # e^(2π)·|x|^(1/6) is still 10^-4 at 10^-40: read the approach far beyond the probes
            # (from 0 or towards ±∞: a point known to 130 digits cannot be approached to 10^-384)
            exact_point = where in ("+inf", "-inf") or where == 0
            if not exact_point or not tends_to(lambda k: mp_eval(e, dict(env, x=ray(mpmath.mpf(10) ** k))),
                                               lambda: mp_eval(value, env)):
                return "wrong"
        return "right"


def unsettled(P, x, e, point, direction):
    """Whether the values of e do not settle on some side asked for — evidence for a refusal that
    says the limit does not exist: growing without bound or still moving by a tenth of their size
    between 10^-20 and 10^-40 (10^20 and 10^40 at ±∞); two-sided, two sides whose last values
    differ; or, read along |x| = e^-t (e^t at ±∞) for t out to 820, moving as much in the last
    window of t as in the first — a term whose argument turns like r·log|x| does so for every
    rate r, however small its modulus beside the rest."""
    inf = P.pos_infinity()
    where = "+inf" if point == inf else "-inf" if point == -inf else mpmath.mpf(0)
    env = {"a": A_VALUE}
    with mpmath.workdps(DIGITS):
        sides = [[mp_eval(e, dict(env, x=v)) for v in pts] for pts in _probes(where, direction)]
        for near in sides:
            size = max(abs(v) for v in near)
            if size > 1e6 or abs(near[-1] - near[-2]) > size / 10:
                return True
        if len(sides) == 2 and abs(sides[0][-1] - sides[1][-1]) > max(abs(sides[0][-1]), 1) / 10:
            return True
    return any(keeps_moving(lambda u, ray=ray: mp_eval(e, dict(env, x=ray(mpmath.exp(u)))))
               for ray in _deep_rays(where, direction))


def run_family(P, x, cases):
    """(counts, wrong cases) over the cases: every answer judged."""
    counts = {"right": 0, "wrong": 0, "refused": 0, "skip": 0}
    wrong = []
    for label, e, point, d in cases:
        try:
            r = t.limit(e, x, point, d)
        except t.LimitError as err:
            counts[judge(P, x, e, point, d, error=err)] += 1
            continue
        verdict = judge(P, x, e, point, d, value=r.value)
        counts[verdict] += 1
        if verdict == "wrong":
            wrong.append((label, str(r.value)))
    return counts, wrong
