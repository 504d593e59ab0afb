"""Seeded random limits, sums and equations built by composing the pieces where complex values
and hidden zeros meet, and their judges by independent numerics.

- complex values: nested powers (b^g)^r, products of two complex powers, quotients mixing roots
  and exp(i·u), Log of products crossing the negative axis, powers with parameters of the
  domains Positive, Real and Complex; at 0 from either side or both, and at ±∞;
- zeros in disguise at complex points: f(z) − f(a) for f among sinh, cosh, exp, sin, cos, tan,
  log, sqrt and exp(i·z) at points a where f(a) is exact, inside quotients, compositions and
  products;
- divisors that vanish for one value r0 of a parameter r (Real, Positive or Complex): a value
  found for r in general must hold at r0 too, or come with a side condition that excludes r0;
- definite sums with bounds in n (2n, n − 3, −n, …) whose terms have poles in k − c·n;
- equations in a complex unknown with two transcendental functions: a returned solution must
  satisfy the equation, [] only where none exists.

Limits are judged along rays towards the point in mpmath at 150 digits, sums by exact summation
over a window of n, equations by substitution at 60 digits (and, for [], by a root search).

Run as a script to count the verdicts of each family:
    PYTHONPATH=build/python python3 tests/composed_families.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from limit_families import behaviour, condition_value, judge_value, side_conditions
from judges import VERDICTS, count_verdicts, tends_to
from mp_eval import mp_value


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


# ---------------------------------------------------------------- rays

def rays(p, point, direction):
    steps = [mpmath.mpf(10) ** -k for k in (12, 16, 20, 24)]
    with mpmath.workdps(150):
        if point == p.pos_infinity():
            return [[mpmath.mpf(10) ** k * (1 + mpmath.mpf(1) / 7) + mpmath.mpf(1) / 3 for k in (9, 13, 17, 21)]]
        if point == -p.pos_infinity():
            return [[-(mpmath.mpf(10) ** k) * (1 + mpmath.mpf(1) / 7) - mpmath.mpf(1) / 3 for k in (9, 13, 17, 21)]]
        a = mp_value(point)
        if mpmath.im(a) != 0:
            dirs = [1, 1j, mpmath.expjpi(mpmath.mpf(1) / 3), mpmath.expjpi(mpmath.mpf(-3) / 4)]
        else:
            dirs = {"+": [1], "-": [-1]}.get(direction, [1, -1])
        return [[a + d * h for h in steps] for d in dirs]


def judge_limit(p, case, env=None):
    """("right" | "wrong" | "refused" | "skip", detail) for (label, e, var, point, direction)."""
    label, e, var, point, direction = case[:5]
    name = var.node()[1]
    try:
        want = behaviour(e, name, rays(p, point, direction), env)
    except (KeyError, TypeError):
        return "skip", label
    try:
        got = t.limit(e, var, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {err.code}"
    if str(got.value) in ("∞", "(-1 * ∞)", "(∞ * -1)") and point not in (p.pos_infinity(), -p.pos_infinity()):
        # ±∞ at a finite point is a claim about a real variable: along the real line through it
        with mpmath.workdps(150):
            a = mp_value(point)
        real_rays = [[a + s * mpmath.mpf(10) ** -k for k in (12, 16, 20, 24)]
                     for s in {"+": [1], "-": [-1]}.get(direction, [1, -1])]
        want = behaviour(e, name, real_rays, env)
    elif want[0] is None and str(got.value) == "0":
        want = vanishing(p, e, name, point, direction, env)
    ok = judge_value(got.value, want, env)
    return ("right" if ok else "wrong"), f"{label}: got {got.value}, numerically {want}"


def deep_rays(p, point, direction):
    """Functions k ↦ the point 10^-k away from `point` along each direction of rays() (of size
    about 10^k towards ±∞), built at the working precision when called: a point such as iπ/2 is
    recomputed to as many digits as the depth needs."""
    if point == p.pos_infinity():
        return [lambda k: mpmath.mpf(10) ** k * (1 + mpmath.mpf(1) / 7) + mpmath.mpf(1) / 3]
    if point == -p.pos_infinity():
        return [lambda k: -(mpmath.mpf(10) ** k) * (1 + mpmath.mpf(1) / 7) - mpmath.mpf(1) / 3]
    with mpmath.workdps(30):
        complex_point = mpmath.im(mp_value(point)) != 0
    if complex_point:
        dirs = [lambda: 1, lambda: 1j, lambda: mpmath.expjpi(mpmath.mpf(1) / 3), lambda: mpmath.expjpi(mpmath.mpf(-3) / 4)]
    else:
        dirs = [lambda s=s: s for s in {"+": [1], "-": [-1]}.get(direction, [1, -1])]
    return [lambda k, d=d: mp_value(point) + d() * mpmath.mpf(10) ** -k for d in dirs]


def vanishing(p, e, name, point, direction, env):
    """("value", 0) when the modulus of e tends to 0 on every ray, else (None, None): it falls by a
    factor of 10 or more from probe to probe down to 10^-4 (slowly, as |x|^(1/3) under an
    oscillating phase), or, read out to 10^-384, like a power of the distance (e^(3π)·|x|^(1/6) is
    still 10^-3 at 10^-24)."""
    env = dict(env or {})
    quick = True
    with mpmath.workdps(150):
        for ray in rays(p, point, direction):
            try:
                mods = [abs(mp_value(e, dict(env, **{name: v}))) for v in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            if not all(b < a / 10 for a, b in zip(mods, mods[1:])) or mods[-1] > 1e-4:
                quick = False
    if quick:
        return "value", mpmath.mpf(0)
    for ray in deep_rays(p, point, direction):
        if not tends_to(lambda k: mp_value(e, dict(env, **{name: ray(k)})), 0):
            return None, None
    return "value", mpmath.mpf(0)


# ---------------------------------------------------------------- family 1: complex values

def complex_value_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    inf, zero = p.pos_infinity(), p.integer(0)
    a = p.symbol("a", t.Domain.Positive)

    def cexp():
        re = Fraction(rng.randint(-2, 3), rng.choice((1, 2, 3)))
        im = Fraction(rng.choice((-2, -1, 1, 2, 3)), rng.choice((1, 2)))
        return _q(p, re) + _q(p, im) * I

    out = []
    for _ in range(count):
        kind = rng.choice(["nested", "product", "sqrt_exp", "logprod", "param", "root2", "expi_inf", "quot"])
        d = rng.choice(["+", "-"])
        if kind == "nested":
            base = rng.choice((x, -x, 2 * x, x**2, I * x, -I * x, x**3))
            r = _q(p, Fraction(rng.choice((1, -1, 2, 3)), rng.choice((1, 2, 3))))
            g = cexp()
            m = rng.choice((0, 1, 2, -1))
            e = (base**g) ** r * x**m
            out.append((f"({base}^{g})^{r}·x^{m} at 0{d}", e, x, zero, d))
        elif kind == "product":
            b1 = rng.choice((x, -x, 3 * x, x**2))
            b2 = rng.choice((x, -2 * x, x**2, I * x))
            g1, g2 = cexp(), cexp()
            e = b1**g1 * b2**g2
            if rng.random() < 0.5:
                e = b1**g1 / b2**g2
            out.append((f"{e} at 0{d}", e, x, zero, d))
        elif kind == "sqrt_exp":
            shape = rng.randrange(6)
            c = _q(p, Fraction(rng.choice((1, -1, 2, 3)), rng.choice((1, 2))))
            if shape == 0:
                e, pt, dd = (t.exp(c * I * x) - 1) / t.sqrt(x), zero, d
            elif shape == 1:
                e, pt, dd = (t.exp(c * I * t.sqrt(x)) - 1) / t.sqrt(x), zero, d
            elif shape == 2:
                e, pt, dd = t.sqrt(x**2 + 1) / x * t.exp(c * I / x), inf, None
            elif shape == 3:
                e, pt, dd = (t.sqrt(x + 1) - t.sqrt(x)) * t.sqrt(x) * t.exp(c * I / x), inf, None
            elif shape == 4:
                e, pt, dd = t.sqrt(x) * (t.exp(c * I / t.sqrt(x)) - 1), inf, None
            else:
                e, pt, dd = t.exp(c * I * x) / t.sqrt(-x) * t.sqrt(x), zero, d
            out.append((f"{e} at {pt}{dd or ''}", e, x, pt, dd))
        elif kind == "logprod":
            u = rng.choice(((2 * I + x) * (3 * I - x), (1 + I * x) * (-1 + I * x), (-1 - x * x + I * x),
                            (I + x) ** 2, (x - 1) * (x + 1), (-I + x) * (-I - x), t.exp(3 * I) * (1 + x)))
            shift = rng.choice((p.integer(0), t.log(1 + x)))
            dd = rng.choice(["+", "-", None])
            e = t.log(u) - shift
            out.append((f"log({u}) - {shift} at 0{dd or ''}", e, x, zero, dd))
        elif kind == "param":
            q = _q(p, Fraction(rng.choice((1, -1, 2)), rng.choice((1, 2))))
            shape = rng.randrange(5)
            if shape == 0:
                e = x ** (a + q * I)
            elif shape == 1:
                e = x ** (a * I) * x ** (-a * I) + x
            elif shape == 2:
                e = (x**a) ** (q * I) * x
            elif shape == 3:
                e = (2 * x) ** (q * I * a) / (x ** (q * I * a))
            else:
                e = x ** (q * I) * x ** a
            out.append((f"{e} at 0+ (a = 7/5)", e, x, zero, "+"))
        elif kind == "root2":
            third = p.rational(1, 3)
            e = rng.choice(((x**3) ** third / x, t.sqrt(x) / t.sqrt(-x), t.sqrt(x) * t.sqrt(-x) / x,
                            t.sqrt(x) ** 2 / x, (x**2) ** third / x ** p.rational(2, 3), t.sqrt(-(x**2)) / x,
                            (x**3) ** third, t.sqrt(x**2 + x**3) / x, (-x) ** third * x ** third,
                            t.sqrt(x**3) / x, (t.sqrt(x) + t.sqrt(-x)) ** 2 / x))
            dd = rng.choice(["+", "-", None])
            out.append((f"{e} at 0{dd or ''}", e, x, zero, dd))
        elif kind == "expi_inf":
            c = _q(p, Fraction(rng.choice((1, -1, 2, -3)), rng.choice((1, 2))))
            e = rng.choice((x * (t.exp(c * I / x) - 1), x**2 * (t.exp(c * I / x) - 1 - c * I / x),
                            t.exp(c * I * x) / x, (1 + c * I / x) ** x, t.exp(c * I / x) ** x,
                            x * t.log(1 + c * I / x)))
            pt = rng.choice((inf, -inf))
            out.append((f"{e} at {pt}", e, x, pt, None))
        else:
            g = cexp()
            choices = [((1 + x) ** g - 1) / x, (t.exp(x) ** g - 1) / x, ((1 - x) ** g - (1 + x) ** g) / x]
            e = rng.choice(choices)
            dd = rng.choice(["+", "-", None])
            out.append((f"{e} at 0{dd or ''}", e, x, zero, dd))
    return out


# ---------------------------------------------------------------- family 2: zeros at complex points

def _points(p, z):
    """(f(z), a, f(a) exact): f(a) is a value the system knows exactly at a."""
    I, pi = p.imaginary_unit(), p.symbol("pi", t.Domain.Real)
    one, half = p.integer(1), p.rational(1, 2)
    s3 = t.sqrt(p.integer(3))
    return [
        (t.sinh(z), I * pi / 2, I),
        (t.sinh(z), -I * pi / 2, -I),
        (t.exp(z), I * pi, -one),
        (t.exp(z), I * pi / 2, I),
        (t.exp(2 * z), I * pi / 2, -one),
        (t.cosh(z), I * pi, -one),
        (t.cosh(z), I * pi / 3, half),
        (t.cos(z), I, t.cosh(one)),
        (t.sin(z), I, I * t.sinh(one)),
        (t.exp(I * z), I, t.exp(-one)),
        (t.exp(I * z), pi / 2, I),
        (t.log(z), I, I * pi / 2),
        (t.log(z), -I, -I * pi / 2),
        (t.sqrt(z), I, (1 + I) / t.sqrt(p.integer(2))),
        (t.tan(z), I, I * t.tanh(one)),
        (z**2, I, -one),
        (t.cosh(z), I * pi / 6, s3 / 2),
        (t.sin(z), pi / 6, half),
    ]


def disguised_cases(p, count, seed):
    rng = random.Random(seed)
    z = p.symbol("z")
    table = _points(p, z)
    out = []
    for _ in range(count):
        f, a, v = rng.choice(table)
        D = f - v
        m = rng.randint(0, 2)
        shape = rng.choice(["over", "under", "sin", "log", "product", "square", "sum", "regular"])
        if shape == "over":
            e = (z - a) ** m / D
        elif shape == "under":
            e = D / (z - a) ** max(m, 1)
        elif shape == "sin":
            e = t.sin(D) / D
        elif shape == "log":
            e = t.log(1 + D) / (z - a)
        elif shape == "product":
            f2, a2, v2 = rng.choice([c for c in table if str(c[1]) == str(a)] or [(f, a, v)])
            e = (z - a) ** 2 / (D * (f2 - v2))
        elif shape == "square":
            e = D**2 / (z - a) ** 2
        elif shape == "sum":
            e = 1 / D - 1 / ((z - a) * t.diff(f, z).value)
        else:
            e = (z - a) / (D + 1)
        out.append((f"{shape} {f} - ({v}) at {a}, m={m}", e, z, a, None))
    return out


# ---------------------------------------------------------------- family 3: parameter divisors

R_DOMAINS = {"Real": [mpmath.mpf("0.37"), mpmath.mpf("-1.3"), mpmath.mpf("2.71")],
             "Positive": [mpmath.mpf("0.37"), mpmath.mpf("1.9"), mpmath.mpf("2.71")],
             "Complex": [mpmath.mpf("0.37"), mpmath.mpc("-1.3", "0.4"), mpmath.mpc("0.5", "-2")]}


def parameter_cases(p, count, seed):
    """(label, e, x, point, direction, r name, r0, domain): D(r0) = 0 for the divisor D."""
    rng = random.Random(seed)
    x, inf, zero = p.symbol("x"), p.pos_infinity(), p.integer(0)
    out = []
    for _ in range(count):
        dom = rng.choice(list(R_DOMAINS))
        r = p.symbol("r", getattr(t.Domain, dom))
        k = Fraction(rng.randint(1, 3), rng.choice((1, 2)))
        if dom != "Positive" and rng.random() < 0.4:
            k = -k
        kk = _q(p, k)
        r0 = mpmath.mpf(k.numerator) / k.denominator
        d = rng.choice((r - kk, r**2 - kk**2, t.exp(r) - t.exp(kk), t.sin(r - kk), (r - kk) ** 2))
        shape = rng.choice(["x2", "ratio", "inf", "exp", "sqrt", "poly", "cos", "log"])
        point, direction = zero, rng.choice(["+", "-", None])
        if shape == "x2":
            e = x**2 / (x**2 + d * x)
        elif shape == "ratio":
            e = (d * x + x**2) / (d * x + x**3)
        elif shape == "inf":
            e, point, direction = (d * x**2 + x) / (d * x**2 + 1), inf, None
        elif shape == "exp":
            e = (t.exp(x) - 1 - x) / (d * x + x**2)
        elif shape == "sqrt":
            e, direction = t.sqrt(x) / (d + t.sqrt(x)), "+"
        elif shape == "poly":
            e, point, direction = (x**3 + 1) / (d * x**3 + x**2), inf, None
        elif shape == "cos":
            e = (1 - t.cos(x)) / (d * x + x**2)
        else:
            e = t.log(1 + x) * x / (d * x + t.sin(x) ** 2)
        out.append((f"{shape} [{dom}] d = {d}, r0 = {r0}", e, x, point, direction, r0, dom))
    return out


def judge_parameter(p, case):
    label, e, var, point, direction, r0, dom = case
    name = var.node()[1]
    try:
        got = t.limit(e, var, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {err.code}"
    for rv in R_DOMAINS[dom]:
        if abs(rv - r0) < 0.01:
            continue
        want = behaviour(e, name, rays(p, point, direction), {"r": rv})
        if want[0] is None:
            continue
        if not judge_value(got.value, want, {"r": rv}):
            return "wrong", f"{label}: got {got.value}, at r = {rv} numerically {want}"
    conditions = side_conditions(got)
    for c in conditions:
        v = condition_value(c, {"r": r0})
        if v is not None and abs(v) < 1e-20:
            return "right", ""
    try:
        with mpmath.workdps(40):
            mp_value(got.value, {"r": r0})
    except ZeroDivisionError:
        return "right", ""
    want = behaviour(e, name, rays(p, point, direction), {"r": r0})
    if want[0] is None or judge_value(got.value, want, {"r": r0}):
        return "right", ""
    return "wrong", f"{label}: {got.value} under {conditions}, at r = {r0} numerically {want}"


# ---------------------------------------------------------------- family 4: sums with bounds in n

def sum_cases(p, k, count, seed):
    """(term, lo, hi, domain name, label): telescoping rational terms with poles at integers (and
    hypergeometric ones with gamma poles), over ranges with bounds 2n, 3n, −2n, −n, n ± 3."""
    rng = random.Random(seed)
    import sum_ranges
    symbols = {dname: p.symbol("n", getattr(t.Domain, dname)) if dname else p.symbol("n")
               for dname in sum_ranges.DOMAINS}
    out = []
    for _ in range(count):
        dname = rng.choice(list(sum_ranges.DOMAINS))
        n = symbols[dname]
        a, b = rng.randint(-2, 2), rng.randint(-2, 2)
        lo, hi = rng.choice([(2 * n + a, 3 * n + b), (-2 * n + a, -n + b), (n - 3 + a, n + 3 + b), (-n + a, 2 * n + b),
                             (p.integer(a), 2 * n + b), (-n + a, p.integer(b)), (-2 * n + a, 2 * n + b),
                             (n - 3 + a, 2 * n + b)])
        s = rng.randint(-3, 3)
        shape = rng.randrange(5)
        if shape == 0:
            f = 1 / (k - s)
        elif shape == 1:
            f = 1 / ((k - s) * (k - s - rng.randint(1, 3)))
        elif shape == 2:
            f = (k + rng.randint(-2, 2)) / (k - s) ** 2
        elif shape == 3:
            f = 1 / (k * k - s * s) if s else 1 / (k * k - 1)
        else:
            f = None
        if f is None:
            r = rng.randint(-3, 3)
            term = (k - r) * t.gamma(k - r + 1) if rng.random() < 0.5 else t.gamma(k - r) * (k - r - 1)
        else:
            f1 = t.subs(f, {k: k + 1})
            term = t.cancel(f1 - f if rng.random() < 0.7 else 3 * f1 - f, [k])
            if rng.random() < 0.3:
                term = term * p.integer(3) ** k
        out.append((term, lo, hi, dname, f"{term} over [{lo}, {hi}] with n {dname or 'plain'}"))
    return out


# ---------------------------------------------------------------- family 5: two transcendental heads

def equation_cases(p, w, count, seed):
    """(label, equation): an equation in a complex unknown with two transcendental terms, mostly
    a quadratic or cubic in one head (its powers, or products of two of its values), with
    Gaussian rational coefficients."""
    rng = random.Random(seed)
    I = p.imaginary_unit()

    def gauss():
        re, im = _q(p, Fraction(rng.randint(-6, 6), rng.choice((1, 2)))), rng.choice((0, 0, 1, -2))
        return re + I * im if im else re

    out = []
    for _ in range(count):
        c1, c0 = gauss(), gauss()
        a = _q(p, Fraction(rng.choice((1, 2, -1, 3)), rng.choice((1, 1, 2))))
        b = rng.choice((p.integer(0), p.integer(0), I, p.integer(1)))
        head = rng.choice(["exp", "exp", "log", "pow2", "sin", "sinh", "expi"])
        K = {"exp": lambda: t.exp(a * w + b), "log": lambda: t.log(a * w + b), "pow2": lambda: p.integer(2) ** (a * w),
             "sin": lambda: t.sin(a * w + b), "sinh": lambda: t.sinh(a * w), "expi": lambda: t.exp(I * a * w)}[head]()
        shape = rng.randrange(6)
        if shape == 0:
            r1, r2 = gauss(), gauss()
            eq = K**2 - (r1 + r2) * K + r1 * r2
        elif shape == 1:
            eq = K**3 - c0
        elif shape == 2:
            eq = K * (K - c1) - c0 if rng.random() < 0.3 else K**2 - c0**2
        elif shape == 3:
            eq = t.exp(a * w) * t.exp(w) - c0 - 1
        elif shape == 4:
            eq = t.exp(2 * a * w) - c1 * t.exp(a * w) + c0
        else:
            eq = t.sin(w) + t.cos(w) - c0
        out.append((f"{eq} = 0", eq))
    return out


def _has_root(eq, name):
    """Whether mpmath's root search finds a zero of eq in the complex unknown: a point where the
    Newton step f/f' is negligible, not one where f merely decays (e^w as Re w → −∞)."""
    with mpmath.workdps(40):
        f = lambda v: mp_value(eq, {name: v})  # noqa: E731
        for s in (0.3 + 0.2j, -1 + 1j, 2 - 0.5j, 0.5j, 1.7, -2.2 - 1j):
            try:
                r = mpmath.findroot(f, mpmath.mpc(s), tol=1e-30, maxsteps=80)
                fr, slope = f(r), mpmath.diff(f, r)
            except (ValueError, ZeroDivisionError, OverflowError):
                continue
            if abs(fr) < 1e-20 and slope != 0 and abs(fr / slope) < 1e-20:
                return True
    return False


def judge_equation(p, w, case):
    label, eq = case
    try:
        sols = t.solve([eq], [w])
    except t.SolverError as err:
        return "refused", f"{label}: {str(err).splitlines()[0]}"
    if not isinstance(sols, list):
        return "wrong", f"{label}: not a list {sols!r}"
    if not sols:
        return ("wrong", f"{label}: [] but a root exists") if _has_root(eq, "w") else ("right", "")
    with mpmath.workdps(60):
        for s in sols:
            try:
                v = mp_value(s[w], {})
                res = mp_value(eq, {"w": v})
            except (KeyError, ZeroDivisionError, ValueError) as err:
                return "wrong", f"{label}: {s[w]} cannot be evaluated ({err!r})"
            if not abs(res) < mpmath.mpf(10) ** -30:
                return "wrong", f"{label}: {s[w]} leaves {mpmath.nstr(res, 5)}"
    return "right", ""


# ---------------------------------------------------------------- running

def tally(cases, judge_one):
    counts, details = count_verdicts((judge_one(c) for c in cases), VERDICTS + ("skip",))
    return counts, details["wrong"]


def families(n, seed):
    import sum_ranges

    def sums(p):
        k = p.symbol("k")
        return tally(sum_cases(p, k, n, seed),
                     lambda c: (lambda r: (r[0], r[1]))(sum_ranges.judge(p, k, c)))

    def eqs(p):
        w = p.symbol("w", t.Domain.Complex)
        return tally(equation_cases(p, w, n, seed), lambda c: judge_equation(p, w, c))

    return [
        ("complex values", lambda p: tally(complex_value_cases(p, n, seed), lambda c: judge_limit(p, c, {"a": mpmath.mpf(7) / 5}))),
        ("zeros at complex points", lambda p: tally(disguised_cases(p, n, seed), lambda c: judge_limit(p, c))),
        ("parameter divisors", lambda p: tally(parameter_cases(p, n, seed), lambda c: judge_parameter(p, c))),
        ("sums with bounds in n", sums),
        ("two transcendental heads", eqs),
    ]


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 7
    only = argv[3] if len(argv) > 3 else None
    for title, run in families(n, seed):
        if only and only not in title:
            continue
        counts, wrong = run(t.ExprPool())
        print(f"{title}: {counts}")
        for w in wrong[:40]:
            print("   wrong:", w[:300])


if __name__ == "__main__":
    main(sys.argv)
