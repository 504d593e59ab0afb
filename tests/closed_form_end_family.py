"""Seeded random definite integrals whose ends, poles and constant arguments are numbers written
as closed forms: π as atan2(0, −1), arg(−1), Γ(1/2)², −i·log(−1), 2·atan2(1, 0), 2·arg(i),
4·atan2(1, 1), 4·arg(1 + i), −(4/3)·arg(−1 − i), acos(−1), 4·atan 1, atan2(1, −1) + atan2(1, 1);
1 as cos i/cosh 1, (1 + i)²/(2i), log(−1)/(iπ), −e^(iπ), Γ(1/2)²/π, arg(−1)/π, 2·atan2(1, 0)/π;
beside π and 1 written plainly as controls.

- ends: ∫ from a to b of g(x − P) with an end a = r₀ + r₁·D (D one of the forms above, r₀, r₁
  rational) and the other end b a plain number; P is the value of a moved by 0, ±10⁻⁸, ±1/10,
  ±1/2 or ±1 (so the singular point lies at the end, just inside or outside, or well away), or a
  plain number, and is itself written plainly or through another form (a coefficient of the
  integrand). g is one of 1/u, 1/u², (u² + 1)/u, 1/(u(u − 1)), sec u, tan u, csc u (poles: the
  integral diverges when one lies on [a, b]), log(u²) and atan(1/u) (integrable);
- undefined: x·U, x + U, U − U + x and 1/(x·Z) over [0, 1] or [1, 2], where U is a function at a
  singular point that a closed form puts it on (tan(atan2(1, 0)), tan(2·arg(1 + i)),
  F(arg(i) | 1), Π(2; atan2(1, 1) | 1/2), Γ(−arg(−1)/π), ψ(1 − atan2(0, −1)/π), log(arg(1)))
  and Z a closed form of 0 (atan2(0, −1) − π, arg(i) − π/2): defined nowhere, refused; beside
  controls off the singular sets (tan(atan2(1, 2)), F(arg(i)/2 | 1), Π(1/2; atan2(1, 1) | 1/2),
  Γ(arg(−1)/(2π)), …).

Judged by mathematics: the singular points are placed exactly (P − a is r + s·π with rational r
and s, 0 only where both are), an integral over a pole is divergent and must be refused, and a
convergent one is the mpmath quadrature split at its singular points at 30 digits, against which
a value (read with mpmath, atan2 and arg included) must agree to 12 digits. A value where there
is none is "wrong"; a convergent integral refused is "refused".

    PYTHONPATH=build/python python3 tests/closed_form_end_family.py [count] [seed…] [-v]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import mp_eval
from judges import quad_split
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)
mp_eval.FUNCS.setdefault("arg", mpmath.arg)

KINDS = ("right", "wrong", "refused")
POLE_SHAPES = ("pole", "pole2", "pole_num", "two", "sec", "tan", "csc")
SHAPES = POLE_SHAPES + ("log", "atan_inv")


# ---------------------------------------------------------------- numbers as closed forms

def pi_forms(p):
    """(name, expression) pairs, each equal to π."""
    pi, I, one, zero, two = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2)
    q = p.rational
    return [
        ("atan2(0, −1)", t.atan2(zero, -one)), ("arg(−1)", t.arg(-one)), ("Γ(1/2)²", t.gamma(q(1, 2)) ** 2),
        ("−i·log(−1)", -I * t.log(-one)), ("2·atan2(1, 0)", two * t.atan2(one, zero)), ("2·arg(i)", two * t.arg(I)),
        ("4·atan2(1, 1)", p.integer(4) * t.atan2(one, one)), ("4·arg(1 + i)", p.integer(4) * t.arg(one + I)),
        ("−(4/3)·arg(−1 − i)", q(-4, 3) * t.arg(-one - I)), ("acos(−1)", t.acos(-one)),
        ("4·atan 1", p.integer(4) * t.atan(one)), ("atan2(1, −1) + atan2(1, 1)", t.atan2(one, -one) + t.atan2(one, one)),
        ("atan2(0, −3)", t.atan2(zero, p.integer(-3))), ("4·Γ(3/2)²", p.integer(4) * t.gamma(q(3, 2)) ** 2), ("π", pi),
    ]


def one_forms(p):
    """(name, expression) pairs, each equal to 1."""
    pi, I, one, zero, two = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2)
    q = p.rational
    return [
        ("cos i/cosh 1", t.cos(I) / t.cosh(one)), ("(1 + i)²/(2i)", (one + I) ** 2 / (two * I)),
        ("log(−1)/(iπ)", t.log(-one) / (I * pi)), ("−e^(iπ)", -t.exp(I * pi)), ("Γ(1/2)²/π", t.gamma(q(1, 2)) ** 2 / pi),
        ("Γ(−1/2)²/(4π)", t.gamma(q(-1, 2)) ** 2 / (p.integer(4) * pi)),
        ("arg(−1)/π", t.arg(-one) / pi), ("2·atan2(1, 0)/π", two * t.atan2(one, zero) / pi), ("1", one),
    ]


def _number(p, q):
    return p.integer(q.numerator) if q.denominator == 1 else p.rational(q.numerator, q.denominator)


class Value:
    """r + s·π with rational r and s: the exact value of an end or of a singular point."""

    def __init__(self, r, s=Fraction(0)):
        self.r, self.s = Fraction(r), Fraction(s)

    def __add__(self, o):
        return Value(self.r + o.r, self.s + o.s)

    def __sub__(self, o):
        return Value(self.r - o.r, self.s - o.s)

    def is_zero(self):
        return self.r == 0 and self.s == 0

    def mp(self):
        return mpmath.mpf(self.r.numerator) / self.r.denominator + mpmath.mpf(self.s.numerator) / self.s.denominator * mpmath.pi

    def plain(self, p):
        """The value written plainly: r + s·π."""
        pi = p.symbol("pi", t.Domain.Real)
        if self.s == 0:
            return _number(p, self.r)
        term = pi if self.s == 1 else _number(p, self.s) * pi
        return term if self.r == 0 else _number(p, self.r) + term

    def __repr__(self):
        return f"{self.r} + {self.s}·π"


def _written(p, rng, value):
    """value (r + s·π) written through a closed form: r₀ + r₁·D with D a form of π or of 1."""
    if value.s != 0 and rng.random() < 0.7:
        name, d = rng.choice(pi_forms(p))
        expr = _number(p, value.s) * d
        return (f"{value.r} + {value.s}·{name}", expr + _number(p, value.r) if value.r != 0 else expr)
    name, d = rng.choice(one_forms(p))
    rest = Value(0, value.s).plain(p) if value.s != 0 else None
    expr = _number(p, value.r) * d if value.r not in (0, 1) else d
    if value.r == 0:
        expr = d - d if rest is None else rest + (d - p.integer(1))  # r = 0: the form of 1 less 1
        return (f"{value.s}·π + ({name} − 1)", expr)
    return (f"{value.r}·{name} + {value.s}·π", expr if rest is None else expr + rest)


# ---------------------------------------------------------------- integrals with ends as closed forms

def _pole_offsets():
    return [Fraction(0), Fraction(1, 10**8), Fraction(-1, 10**8), Fraction(1, 10), Fraction(-1, 10), Fraction(1, 2),
            Fraction(-1, 2), Fraction(1), Fraction(-1)]


def end_case(rng):
    """(shape, the end's value, the pole's value, the other end's value, how the pole is written)."""
    shape = rng.choice(SHAPES)
    a = Value(Fraction(rng.randint(-4, 4), rng.choice([1, 2, 3])), rng.choice([0, 1, 1, 1, Fraction(1, 2), -1, 2]))
    if a.s == 0 and a.r == 0:
        a = Value(0, 1)
    w = Fraction(rng.randint(1, 8), rng.choice([1, 2, 4]))
    b = Value(a.r + rng.choice([1, -1]) * w, a.s) if rng.random() < 0.5 else Value(a.r + rng.choice([1, -1]) * w)
    if rng.random() < 0.8:
        P = a + Value(rng.choice(_pole_offsets()))
    else:
        P = Value(Fraction(rng.randint(-6, 6), rng.choice([1, 2])), rng.choice([0, 0, 1, Fraction(1, 2)]))
    # sec, tan and csc of x − P have their singular points at P + π/2 + kπ and P + kπ: an end
    # at π/2 or π from P is among them
    if shape in ("sec", "tan") and rng.random() < 0.5:
        P = P - Value(0, Fraction(1, 2))
    written = rng.choice(["plain", "plain", "form"])
    swap = rng.random() < 0.3
    return shape, a, P, b, written, swap


def _g(shape, u):
    if shape == "pole":
        return 1 / u
    if shape == "pole2":
        return u ** -2
    if shape == "pole_num":
        return (u ** 2 + 1) / u
    if shape == "two":
        return 1 / (u * (u - 1))
    if shape == "sec":
        return 1 / t.cos(u)
    if shape == "tan":
        return t.tan(u)
    if shape == "csc":
        return 1 / t.sin(u)
    if shape == "log":
        return t.log(u ** 2)
    return t.atan(1 / u)


def _mp_g(shape, u):
    return {"pole": lambda: 1 / u, "pole2": lambda: u ** -2, "pole_num": lambda: (u ** 2 + 1) / u,
            "two": lambda: 1 / (u * (u - 1)), "sec": lambda: 1 / mpmath.cos(u), "tan": lambda: mpmath.tan(u),
            "csc": lambda: 1 / mpmath.sin(u), "log": lambda: mpmath.log(u ** 2), "atan_inv": lambda: mpmath.atan(1 / u)}[shape]()


def singular_points(shape, P, lo, hi):
    """The singular points of g(x − P) on [lo, hi] (mpmath numbers), with an exact Value where the
    point is P itself (so that a point at an end is told exactly)."""
    pm = P.mp()
    if shape in ("pole", "pole2", "pole_num", "log", "atan_inv"):
        return [(P, pm)]
    if shape == "two":
        return [(P, pm), (P + Value(1), pm + 1)]
    # P + kπ (csc) or P + π/2 + kπ (sec, tan) for the k that reach [lo, hi]
    shift = Fraction(0) if shape == "csc" else Fraction(1, 2)
    kmin = int(mpmath.floor((lo - pm) / mpmath.pi - shift)) - 1
    kmax = int(mpmath.ceil((hi - pm) / mpmath.pi - shift)) + 1
    return [(P + Value(0, k + shift), pm + (k + shift) * mpmath.pi) for k in range(kmin, kmax + 1)]


def wanted_end_case(case):
    """None where the integral diverges, else its value (mpmath, 30 digits)."""
    shape, a, P, b, _, _ = case
    with mpmath.workdps(50):
        am, bm = a.mp(), b.mp()
        lo, hi = min(am, bm), max(am, bm)
        lo_v, hi_v = (a, b) if am <= bm else (b, a)
        points = []
        for exact, pm in singular_points(shape, P, lo, hi):
            on = (exact - lo_v).is_zero() or (exact - hi_v).is_zero() or lo < pm < hi
            if on:
                if shape in POLE_SHAPES:
                    return None
                points.append(pm)
    with mpmath.workdps(30):
        pm = P.mp()
        v = quad_split(lambda x: _mp_g(shape, x - pm), lo, hi, points)
        return v if am <= bm else -v


def build_end_case(p, x, rng, case):
    shape, a, P, b, written, swap = case
    a_text, a_expr = _written(p, rng, a)
    if written == "form":
        p_text, p_expr = _written(p, rng, P)
    else:
        p_text, p_expr = repr(P), P.plain(p)
    f = _g(shape, x - p_expr)
    b_expr = b.plain(p)
    lower, upper = (b_expr, a_expr) if swap else (a_expr, b_expr)
    label = f"{shape} at P = {p_text} over [{'b' if swap else a_text}, {a_text if swap else 'b'}], b = {b}"
    return f, lower, upper, label


def judge_end_case(p, rng, case):
    shape, a, P, b, written, swap = case
    x = p.symbol("x", t.Domain.Real)
    f, lower, upper, label = build_end_case(p, x, rng, case)
    want = wanted_end_case(case)
    if swap and want is not None:
        want = -want
    try:
        r = t.integrate_definite(f, x, lower, upper)
    except (t.IntegrationError, t.BudgetExceededError) as e:
        if want is None:
            return "right", label
        return "refused", f"{label}: {str(e)[:300]}"
    if want is None:
        return "wrong", f"{label}: answered {r.value} where the integral diverges"
    with mpmath.workdps(30):
        try:
            got = mp_value(r.value)
        except (ValueError, ZeroDivisionError, KeyError) as e:
            return "wrong", f"{label}: answered {r.value}, which has no value ({e})"
        if abs(got - want) <= mpmath.mpf(10) ** -12 * (1 + abs(want)):
            return "right", label
        return "wrong", f"{label}: {r.value} = {mpmath.nstr(got, 15)}, want {mpmath.nstr(want, 15)}"


# ---------------------------------------------------------------- undefined numbers through closed forms

def undefined_catalogue(p):
    """(name, expression, defined?): functions put on (or off) their singular sets by closed forms."""
    pi, I, one, zero, two = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2)
    q = p.rational
    return [
        ("tan(atan2(1, 0))", t.tan(t.atan2(one, zero)), False),
        ("tan(2·arg(1 + i))", t.tan(two * t.arg(one + I)), False),
        ("tan(arg(i))", t.tan(t.arg(I)), False),
        ("F(arg(i) | 1)", t.elliptic_f(t.arg(I), one), False),
        ("F(atan2(1, 0) | 1)", t.elliptic_f(t.atan2(one, zero), one), False),
        ("Π(2; atan2(1, 1) | 1/2)", t.elliptic_pi(two, t.atan2(one, one), q(1, 2)), False),
        ("Π(2; arg(1 + i) | 1/3)", t.elliptic_pi(two, t.arg(one + I), q(1, 3)), False),
        ("Γ(−arg(−1)/π)", t.gamma(-t.arg(-one) / pi), False),
        ("Γ(−2·atan2(0, −1)/π)", t.gamma(-two * t.atan2(zero, -one) / pi), False),
        ("ψ(1 − atan2(0, −1)/π)", t.digamma(one - t.atan2(zero, -one) / pi), False),
        ("log(arg(1))", t.log(t.arg(one)), False),
        ("log(atan2(0, 1))", t.log(t.atan2(zero, one)), False),
        # controls
        ("tan(atan2(1, 2))", t.tan(t.atan2(one, two)), True),
        ("tan(arg(1 + 2i))", t.tan(t.arg(one + two * I)), True),
        ("F(arg(i)/2 | 1)", t.elliptic_f(t.arg(I) / two, one), True),
        ("F(atan2(1, 0) | 1/2)", t.elliptic_f(t.atan2(one, zero), q(1, 2)), True),
        ("Π(1/2; atan2(1, 1) | 1/2)", t.elliptic_pi(q(1, 2), t.atan2(one, one), q(1, 2)), True),
        ("Γ(arg(−1)/(2π))", t.gamma(t.arg(-one) / (two * pi)), True),
        ("Γ(−arg(−1)/(2π))", t.gamma(-t.arg(-one) / (two * pi)), True),
        ("ψ(atan2(0, −1)/π)", t.digamma(t.atan2(zero, -one) / pi), True),
        ("log(arg(−1))", t.log(t.arg(-one)), True),
    ]


def zero_forms(p):
    """(name, expression, is it 0?)."""
    pi, I, one, zero, two = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2)
    return [
        ("atan2(0, −1) − π", t.atan2(zero, -one) - pi, True), ("arg(i) − π/2", t.arg(I) - pi / two, True),
        ("4·atan2(1, 1) − π", p.integer(4) * t.atan2(one, one) - pi, True),
        ("atan2(0, −1) − 3", t.atan2(zero, -one) - p.integer(3), False),
        ("arg(i) − 1", t.arg(I) - one, False),
    ]


def undefined_case(rng, p):
    if rng.random() < 0.75:
        name, u, defined = rng.choice(undefined_catalogue(p))
        shape = rng.choice(["x·U", "x + U", "U − U + x", "x²·U"])
    else:
        name, u, is_zero = rng.choice(zero_forms(p))
        defined, shape = not is_zero, "1/(x·Z)"
    lo = rng.choice([0, 1])
    return name, u, defined, shape, lo


def judge_undefined_case(p, case):
    name, u, defined, shape, lo = case
    x = p.symbol("x", t.Domain.Real)
    if shape == "x·U":
        f = x * u
    elif shape == "x + U":
        f = x + u
    elif shape == "U − U + x":
        f = u - u + x
    elif shape == "x²·U":
        f = x ** 2 * u
    else:
        f = 1 / (x * u)
    lo_, hi_ = (1, 2) if shape == "1/(x·Z)" else (lo, lo + 1)
    label = f"{shape} with {name} over [{lo_}, {hi_}]"
    try:
        r = t.integrate_definite(f, x, p.integer(lo_), p.integer(hi_))
    except (t.IntegrationError, t.BudgetExceededError) as e:
        return ("refused", f"{label}: {str(e)[:300]}") if defined else ("right", label)
    if not defined:
        return "wrong", f"{label}: answered {r.value}, though the integrand is defined nowhere"
    with mpmath.workdps(30):
        c = mp_value(u)
        fm = {"x·U": lambda s: s * c, "x + U": lambda s: s + c, "U − U + x": lambda s: s,
              "x²·U": lambda s: s ** 2 * c, "1/(x·Z)": lambda s: 1 / (s * c)}[shape]
        want = mpmath.quad(fm, [lo_, hi_])
        got = mp_value(r.value)
        if abs(got - want) <= mpmath.mpf(10) ** -12 * (1 + abs(want)):
            return "right", label
        return "wrong", f"{label}: {r.value} = {mpmath.nstr(got, 15)}, want {mpmath.nstr(want, 15)}"


# ---------------------------------------------------------------- the family

def verdicts(count, seed):
    """(verdict, detail) for `count` cases of seed `seed`: about four in five with closed-form ends."""
    rng = random.Random(seed)
    p = t.ExprPool()
    for _ in range(count):
        if rng.random() < 0.8:
            yield judge_end_case(p, rng, end_case(rng))
        else:
            yield judge_undefined_case(p, undefined_case(rng, p))


def tally(count, seed):
    out = {k: [] for k in KINDS}
    for verdict, detail in verdicts(count, seed):
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 100
    for seed in [int(a) for a in args[1:]] or [1, 2, 3]:
        out = tally(count, seed)
        print(f"seed {seed}: right {len(out['right'])}, wrong {len(out['wrong'])}, refused {len(out['refused'])}")
        for kind in ("wrong", "refused") if "-v" in sys.argv else ("wrong",):
            for line in out[kind][:20]:
                print(f"   {kind}: {line[:400]}")
