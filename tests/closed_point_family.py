"""Seeded random limits, series, sums and integrals whose points, ends and constant arguments are
numbers written as closed forms, judged by mathematics.

A number r + s·π (rational r and s) is written through a random form: π as atan2(0, −1), arg(−1),
−i·log(−1), acos(−1), 2·asin 1, 4·atan 1, 6·asin(1/2), 3·acos(1/2), 2·arg(i), log(−1)/i, …; an
integer n as n times a form of 1 (cos i/cosh 1, (1 + i)²/(2i), log(−1)/(iπ), −e^(iπ), Γ(3)/2,
cosh 0, √4/2, log(e²)/2, log e, 2·atan2(1, 0)/π, …) or n − 1 plus one. Γ at half-integers
(Γ(1/2)² and 4·Γ(3/2)² are π, Γ(1/2)²/π is 1), which no enclosure separates from π and 1, are
among the forms too: they are read by the identity Γ(1/2) = √π and judged as any other.

- limit: lim g(x − c) as x → P (from either side or both), P a written number, c the same number
  written plainly or in another form, or a singular point of a function of x that P is (tan x at
  π/2, Γ(x) and ψ(x) at −n, log x at 0, 1/sin x at π); g a pole, a removable point or a regular
  function. Judged by mpmath along rays from the side asked at 150 digits (limit_families).
- series: the same functions expanded at P to order 3, judged against the function at P ± 10⁻⁴
  at 40 and at 80 digits.
- sum: Σ from lo to hi of a telescoping term 1/((k − c)(k − c + 1)), of c·k or of c^k, with lo
  and hi integers written as closed forms and c an integer (a pole of the term inside the range
  or next to it) or a form of π: judged by the exact sum of the terms (mpmath), and where a term
  is undefined the sum must be refused naming that.
- constant: x·U, x + U and U − U + x with U a function at a number that a closed form puts on or
  next to its singular set (tan(arg i), Γ(1 − Γ(3)), ψ(e^(iπ) + 1), log(cos(atan2(1, 0))),
  K(−e^(iπ)), atanh(cosh 0), 1/sin(acos(−1)), …; controls off it), through limit at 1, series
  at 1, sum_definite over k = 0..3 and integrate_definite over [0, 1]: where U has no value the
  expression is defined nowhere and the call must refuse naming that; elsewhere the value must
  agree with the numbers.
- integral: ∫ from a to b of 1/√(x − c), 1/√(c − x), log((x − c)²) and sin(x − c)/(x − c) (integrable
  at the end a = c, which is written as a closed form) and of 1/(x − c)² over an interval holding c
  at an end or inside (divergent), judged by the exact values (2√w, w·(2 log w − 2), Si w).

Verdicts: "right"; "wrong" (a value where there is none, or one that disagrees with the numbers);
"refused" (a defined question refused, or an undefined one refused without naming why);
"undecided" (a refusal of a question asked through a form marked undecidable; none is now).

    PYTHONPATH=build/python python3 tests/closed_point_family.py [count] [seed…] [-v] [-f NAME]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import budgets
import identity_zero_family as izf
import limit_families as lf
import mp_eval
from judges import quad_split, sort_verdicts
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)
mp_eval.FUNCS.setdefault("arg", mpmath.arg)
mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)

KINDS = ("right", "wrong", "refused", "undecided")
BUDGET_MS = 30000


# ---------------------------------------------------------------- numbers as closed forms

def pi_forms(p):
    """(name, expression, decidable): forms equal to π."""
    I, one, zero, two, q = p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2), p.rational
    return [
        ("atan2(0, −1)", t.atan2(zero, -one), True), ("arg(−1)", t.arg(-one), True),
        ("−i·log(−1)", -I * t.log(-one), True), ("acos(−1)", t.acos(-one), True),
        ("2·asin 1", two * t.asin(one), True), ("4·atan 1", p.integer(4) * t.atan(one), True),
        ("6·asin(1/2)", p.integer(6) * t.asin(q(1, 2)), True), ("3·acos(1/2)", p.integer(3) * t.acos(q(1, 2)), True),
        ("2·arg(i)", two * t.arg(I), True), ("log(−1)/i", t.log(-one) / I, True),
        ("atan2(0, −7/3)", t.atan2(zero, q(-7, 3)), True), ("−2·atan2(−1, 0)", -two * t.atan2(-one, zero), True),
        ("8·arg(2 + 2i)/2", p.integer(4) * t.arg(two + two * I), True),
        ("Γ(1/2)²", t.gamma(q(1, 2)) ** 2, True), ("4·Γ(3/2)²", p.integer(4) * t.gamma(q(3, 2)) ** 2, True),
        ("Γ(−1/2)²/4", t.gamma(q(-1, 2)) ** 2 / p.integer(4), True),
    ]


def one_forms(p):
    """(name, expression, decidable): forms equal to 1."""
    pi, I, one, zero, two = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0), p.integer(2)
    q = p.rational
    return [
        ("cos i/cosh 1", t.cos(I) / t.cosh(one), True), ("(1 + i)²/(2i)", (one + I) ** 2 / (two * I), True),
        ("log(−1)/(iπ)", t.log(-one) / (I * pi), True), ("−e^(iπ)", -t.exp(I * pi), True),
        ("Γ(3)/2", t.gamma(p.integer(3)) / two, True), ("cosh 0", t.cosh(zero), True),
        ("√4/2", t.sqrt(p.integer(4)) / two, True), ("log(e²)/2", t.log(t.exp(two)) / two, True),
        ("log e", t.log(t.exp(one)), True), ("2·atan2(1, 0)/π", two * t.atan2(one, zero) / pi, True),
        ("arg(−1)/π", t.arg(-one) / pi, True), ("i⁴", I ** 4, True), ("(√2)²/2", t.sqrt(two) ** 2 / two, True),
        ("e^(log 3)/3", t.exp(t.log(p.integer(3))) / p.integer(3), True),
        ("(1 + √2)(√2 − 1)", (one + t.sqrt(two)) * (t.sqrt(two) - one), True),
        ("2·sin(π/6)", two * t.sin(pi / 6), True), ("tan(π/4)", t.tan(pi / 4), True),
        ("Γ(1/2)²/π", t.gamma(q(1, 2)) ** 2 / pi, True), ("16·Γ(5/2)²/(9π)", 16 * t.gamma(q(5, 2)) ** 2 / (9 * pi), True),
    ]


def _number(p, q):
    q = Fraction(q)
    return p.integer(q.numerator) if q.denominator == 1 else p.rational(q.numerator, q.denominator)


class Value:
    """r + s·π with rational r and s."""

    def __init__(self, r, s=0):
        self.r, self.s = Fraction(r), Fraction(s)

    def __add__(self, o):
        return Value(self.r + o.r, self.s + o.s)

    def mp(self):
        return mpmath.mpf(self.r.numerator) / self.r.denominator + mpmath.mpf(self.s.numerator) / self.s.denominator * mpmath.pi

    def plain(self, p):
        pi = p.symbol("pi", t.Domain.Real)
        if self.s == 0:
            return _number(p, self.r)
        term = pi if self.s == 1 else _number(p, self.s) * pi
        return term if self.r == 0 else _number(p, self.r) + term

    def __repr__(self):
        return f"{self.r} + {self.s}·π" if self.s else f"{self.r}"


def written(p, rng, value, plain_ok=False):
    """(text, expression, decidable): value written through a random closed form."""
    if plain_ok and rng.random() < 0.25:
        return repr(value), value.plain(p), True
    if value.s != 0 and rng.random() < 0.75:
        name, d, ok = rng.choice(pi_forms(p))
        e = d if value.s == 1 else _number(p, value.s) * d
        return (f"{value.s}·{name} + {value.r}", e + _number(p, value.r) if value.r != 0 else e, ok)
    name, d, ok = rng.choice(one_forms(p))
    rest = Value(0, value.s).plain(p) if value.s != 0 else None
    if value.r == 0:
        # the form of 1 less 1, beside the multiple of π
        e = d - 1 if rest is None else rest + (d - 1)
        return (f"({name} − 1)" + ("" if rest is None else f" + {value.s}·π"), e, ok)
    if rng.random() < 0.5 and value.r.denominator == 1:
        e = _number(p, value.r - 1) + d if value.r != 1 else d
        text = f"{value.r - 1} + {name}"
    else:
        e = _number(p, value.r) * d if value.r != 1 else d
        text = f"{value.r}·{name}"
    if rest is not None:
        e, text = e + rest, f"{text} + {value.s}·π"
    return text, e, ok


def _budgeted(call):
    budgets.push_budget(wall_ms=BUDGET_MS)
    try:
        return call()
    finally:
        t.pop_budget()


ERRORS = (t.LimitError, t.SeriesError, t.SumError, t.IntegrationError, t.BudgetExceededError)


def _first(err):
    return str(err).splitlines()[0]


def _undecided(err, decidable):
    """A refusal of a question through a form no enclosure separates from its number: the
    library cannot be asked to prove the identity (Γ(1/2)² = π) it does not know."""
    return not decidable


# ---------------------------------------------------------------- limits and series at written points

def _point_functions(p):
    """(name, g(u), the offset of the singular point from the point): functions of u = x − c."""
    one, two = p.integer(1), p.integer(2)
    return [
        ("1/u", lambda u: 1 / u), ("1/u²", lambda u: u ** -2), ("sin u/u", lambda u: t.sin(u) / u),
        ("u/sin u", lambda u: u / t.sin(u)), ("(eᵘ − 1)/u", lambda u: (t.exp(u) - one) / u),
        ("(1 − cos u)/u²", lambda u: (one - t.cos(u)) / u ** 2), ("sin u/u²", lambda u: t.sin(u) / u ** 2),
        ("log(u²)", lambda u: t.log(u ** 2)), ("tan(u)/u", lambda u: t.tan(u) / u),
        ("1/(u − 1)", lambda u: 1 / (u - one)), ("eᵘ + u²", lambda u: t.exp(u) + u ** 2),
        ("u·log(u²)", lambda u: u * t.log(u ** 2)), ("(u + 2)/(u² + u)", lambda u: (u + two) / (u ** 2 + u)),
    ]


def _singular_functions(p, x):
    """(name, f(x), the point's value, plain point): functions of x at one of their singular points."""
    pi = p.symbol("pi", t.Domain.Real)
    return [
        ("tan x", t.tan(x), Value(0, Fraction(1, 2))), ("tan x", t.tan(x), Value(0, Fraction(-3, 2))),
        ("1/sin x", 1 / t.sin(x), Value(0, 1)), ("(x − π)/sin x", (x - pi) / t.sin(x), Value(0, 1)),
        ("cos x/(x − π/2)", t.cos(x) / (x - pi / 2), Value(0, Fraction(1, 2))),
        ("Γ(x)", t.gamma(x), Value(-2)), ("(x + 2)·Γ(x)", (x + 2) * t.gamma(x), Value(-2)),
        ("ψ(x)·(x + 1)", t.digamma(x) * (x + 1), Value(-1)), ("Γ(x)", t.gamma(x), Value(Fraction(1, 2))),
        ("log x", t.log(x), Value(0)), ("x·log x", x * t.log(x), Value(0)),
        ("sin x/(x − π)", t.sin(x) / (x - pi), Value(0, 1)), ("tan(x)·(x − π/2)", t.tan(x) * (x - pi / 2), Value(0, Fraction(1, 2))),
    ]


def point_cases(p, count, seed):
    """(op, label, e, x, point, plain point, direction, decidable)."""
    rng = random.Random(seed)
    x = p.symbol("x", t.Domain.Real)
    out = []
    for _ in range(count):
        op = rng.choice(["limit", "limit", "series"])
        direction = rng.choice([None, "+", "-"]) if op == "limit" else None
        if rng.random() < 0.55:
            name, g = rng.choice(_point_functions(p))
            c = Value(Fraction(rng.randint(-3, 3), rng.choice([1, 1, 2])), rng.choice([0, 1, 1, Fraction(1, 2), -1]))
            shift = rng.choice([Fraction(0)] * 4 + [Fraction(1), Fraction(-1, 2)])
            P = c + Value(shift)
            ctext, cexpr, cok = written(p, rng, c, plain_ok=True)
            ptext, pexpr, pok = written(p, rng, P)
            e = g(x - cexpr)
            label = f"{op} of {name}, u = x − ({ctext}), at {ptext}{direction or ''}"
            decidable = cok and pok
        else:
            name, e, P = rng.choice(_singular_functions(p, x))
            ptext, pexpr, decidable = written(p, rng, P)
            label = f"{op} of {name} at {ptext}{direction or ''}"
        out.append((op, label, e, x, pexpr, P.plain(p), direction, decidable))
    return out


def judge_point(case):
    op, label, e, x, point, plain, direction, decidable = case
    name = str(x.node()[1])
    with mpmath.workdps(60):
        if abs(mp_value(point) - mp_value(plain)) > mpmath.mpf(10) ** -50:
            return "wrong", f"{label}: the case is malformed, the point is not the number it stands for"
    call = (lambda pt: t.limit(e, x, pt, direction)) if op == "limit" else (lambda pt: t.series(e, x, pt, 3))
    try:
        got = _budgeted(lambda: call(point))
    except ERRORS as err:
        if _undecided(err, decidable):
            return "undecided", f"{label}: {_first(err)[:200]}"
        # A refusal is right where the question has no answer: a two-sided limit whose sides
        # differ, a series at a point where the function has no expansion of this kind.
        try:
            again = _budgeted(lambda: call(plain))
        except ERRORS as err2:
            if op == "limit":
                want = lf.behaviour(e, name, lf._rays(plain, direction))
                if want[0] is None:
                    return "right", f"{label}: refused where there is no limit ({_first(err)[:120]})"
            return "right", f"{label}: refused, as the plain point is ({_first(err2)[:100]})"
        shown = again.value if op == "limit" else again
        return "refused", f"{label}: {_first(err)[:200]}; at the plain point: {shown}"
    shown = got.value if op == "limit" else got
    sign = {"∞": 1, "(-1 * ∞)": -1, "(∞ * -1)": -1}.get(str(shown)) if op == "limit" else None
    if sign is not None:
        ok = _grows_to(e, name, plain, direction, sign)
    else:
        ok = izf._value_holds(op, got, e, x, plain, direction, {})
    if not ok:
        return "wrong", f"{label}: {shown} disagrees with the numbers"
    return "right", f"{label}: {shown}"


def _grows_to(e, name, point, direction, sign):
    """Whether e grows without bound with the sign `sign` as x approaches the real point from the
    side asked (both for none): real values of that sign whose size rises at each of the distances
    10⁻¹⁰, 10⁻²⁰, 10⁻⁴⁰, 10⁻⁸⁰ and passes 10 (log x at 0 is −184 at the last)."""
    with mpmath.workdps(200):
        c = mp_value(point)
        for side in {"+": [1], "-": [-1]}.get(direction, [1, -1]):
            try:
                vals = [mpmath.mpmathify(mp_value(e, {name: c + side * mpmath.mpf(10) ** -k})) for k in (10, 20, 40, 80)]
            except (ZeroDivisionError, ValueError):
                return False
            if any(abs(mpmath.im(v)) > 1e-30 * abs(v) or mpmath.sign(mpmath.re(v)) != sign for v in vals):
                return False
            if not all(abs(a) < abs(b) for a, b in zip(vals, vals[1:])) or abs(vals[-1]) < 10:
                return False
    return True


# ---------------------------------------------------------------- sums with written ends and poles

def sum_cases(p, count, seed):
    """(label, term, k, lo, hi, exact term (k ↦ mpmath or None where undefined), decidable)."""
    rng = random.Random(seed)
    k = p.symbol("k", t.Domain.Integer)
    out = []
    for _ in range(count):
        lo_v = rng.randint(-3, 3)
        hi_v = lo_v + rng.randint(0, 6)
        lo_t, lo_e, lo_ok = written(p, rng, Value(lo_v), plain_ok=True)
        hi_t, hi_e, hi_ok = written(p, rng, Value(hi_v), plain_ok=True)
        shape = rng.choice(["telescoping", "telescoping", "linear", "geometric"])
        if shape == "telescoping":
            if rng.random() < 0.7:
                c = Value(rng.randint(lo_v - 2, hi_v + 1))
            else:
                c = Value(Fraction(rng.randint(-2, 2), rng.choice([1, 2])), 1)
            c_t, c_e, c_ok = written(p, rng, c)
            term = 1 / ((k - c_e) * (k - c_e + 1))
            cm = c.mp

            def exact(j, cm=cm):
                d = (j - cm()) * (j - cm() + 1)
                return None if d == 0 else 1 / d
            text = f"1/((k − c)(k − c + 1)), c = {c_t}"
        elif shape == "linear":
            c = Value(0, 1) if rng.random() < 0.5 else Value(rng.randint(1, 4))
            c_t, c_e, c_ok = written(p, rng, c)
            term, text = c_e * k, f"c·k, c = {c_t}"
            exact = (lambda j, cm=c.mp: cm() * j)
        else:
            c = Value(rng.choice([2, 3, Fraction(1, 2)]))
            c_t, c_e, c_ok = written(p, rng, c)
            term, text = c_e ** k, f"c^k, c = {c_t}"
            exact = (lambda j, cm=c.mp: cm() ** j)
        label = f"Σ {text} over k = {lo_t} … {hi_t} ({lo_v} … {hi_v})"
        out.append((label, term, k, lo_e, hi_e, lo_v, hi_v, exact, lo_ok and hi_ok and c_ok))
    return out


def judge_sum(case):
    label, term, k, lo, hi, lo_v, hi_v, exact, decidable = case
    with mpmath.workdps(40):
        values = [exact(j) for j in range(lo_v, hi_v + 1)]
        want = None if any(v is None for v in values) else mpmath.fsum(values)
    try:
        got = _budgeted(lambda: t.sum_definite(term, k, lo, hi))
    except ERRORS as err:
        text = _first(err)
        if want is None:
            if "undefined" in text or "not defined" in text or "division by zero" in text:
                return "right", f"{label}: refused ({text[:120]})"
            if _undecided(err, decidable):
                return "undecided", f"{label}: {text[:200]}"
            return "refused", f"{label}: refused without naming the undefined term: {text[:200]}"
        if _undecided(err, decidable):
            return "undecided", f"{label}: {text[:200]}"
        return "refused", f"{label}: {text[:200]}"
    if want is None:
        return "wrong", f"{label}: answered {got.value} though a term of the sum is undefined"
    with mpmath.workdps(40):
        try:
            v = mp_value(got.value)
        except (ValueError, ZeroDivisionError, KeyError) as e:
            return "wrong", f"{label}: answered {got.value}, which has no value ({e})"
        if abs(v - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)):
            return "right", f"{label}: {got.value}"
        return "wrong", f"{label}: {got.value} = {mpmath.nstr(v, 15)}, want {mpmath.nstr(want, 15)}"


# ---------------------------------------------------------------- constants on singular sets

def constant_catalogue(p):
    """(name, U, defined?, decidable)."""
    pi, I, one, zero, two, q = (p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(0),
                                p.integer(2), p.rational)
    return [
        ("tan(arg i)", t.tan(t.arg(I)), False, True), ("tan(acos 0)", t.tan(t.acos(zero)), False, True),
        ("tan(asin 1)", t.tan(t.asin(one)), False, True), ("1/cos(atan2(1, 0))", 1 / t.cos(t.atan2(one, zero)), False, True),
        ("1/sin(acos(−1))", 1 / t.sin(t.acos(-one)), False, True), ("1/tan(arg(−1))", 1 / t.tan(t.arg(-one)), False, True),
        ("Γ(1 − Γ(3))", t.gamma(one - t.gamma(p.integer(3))), False, True), ("Γ(−cosh 0)", t.gamma(-t.cosh(zero)), False, True),
        ("Γ(e^(iπ))", t.gamma(t.exp(I * pi)), False, True), ("Γ(i² − 1)", t.gamma(I ** 2 - one), False, True),
        ("Γ((1 + i)²/(2i) − 3)", t.gamma((one + I) ** 2 / (two * I) - 3), False, True),
        ("Γ(−log(e²))", t.gamma(-t.log(t.exp(two))), False, True),
        ("ψ(e^(iπ) + 1)", t.digamma(t.exp(I * pi) + one), False, True), ("ψ(−2·arg(i)/π)", t.digamma(-two * t.arg(I) / pi), False, True),
        ("log(cos(atan2(1, 0)))", t.log(t.cos(t.atan2(one, zero))), False, True),
        ("log(e^(iπ) + 1)", t.log(t.exp(I * pi) + one), False, True), ("log(sin(arg(−1)))", t.log(t.sin(t.arg(-one))), False, True),
        ("1/(cos i/cosh 1 − 1)", 1 / (t.cos(I) / t.cosh(one) - one), False, True),
        ("1/(atan 1 − π/4)", 1 / (t.atan(one) - pi / 4), False, True),
        ("K(−e^(iπ))", t.elliptic_k(-t.exp(I * pi)), False, True), ("K(cosh 0)", t.elliptic_k(t.cosh(zero)), False, True),
        ("atanh(cosh 0)", t.atanh(t.cosh(zero)), False, True), ("atanh(−e^(iπ))", t.atanh(-t.exp(I * pi)), False, True),
        ("F(acos 0 | 1)", t.elliptic_f(t.acos(zero), one), False, True),
        ("F(asin 1 | cosh 0)", t.elliptic_f(t.asin(one), t.cosh(zero)), False, True),
        ("Π(2; atan 1 | 1/2)", t.elliptic_pi(two, t.atan(one), q(1, 2)), False, True),
        ("Π(4/3; 2·asin(1/2) | 1/3)", t.elliptic_pi(q(4, 3), two * t.asin(q(1, 2)), q(1, 3)), False, True),
        ("Γ(1 − Γ(1/2)²/π)", t.gamma(one - t.gamma(q(1, 2)) ** 2 / pi), False, False),
        # controls, off the singular sets
        ("tan(arg(1 + 2i))", t.tan(t.arg(one + two * I)), True, True), ("tan(acos(1/2))", t.tan(t.acos(q(1, 2))), True, True),
        ("1/sin(arg i)", 1 / t.sin(t.arg(I)), True, True), ("Γ(1/2 − Γ(3))", t.gamma(q(1, 2) - t.gamma(p.integer(3))), True, True),
        ("Γ(e^(iπ)/2)", t.gamma(t.exp(I * pi) / two), True, True), ("ψ(e^(iπ) + 3/2)", t.digamma(t.exp(I * pi) + q(3, 2)), True, True),
        ("log(cos(atan2(1, 1)))", t.log(t.cos(t.atan2(one, one))), True, True),
        ("log(e^(iπ) + 2)", t.log(t.exp(I * pi) + two), True, True),
        ("K(−e^(iπ)/2)", t.elliptic_k(-t.exp(I * pi) / two), True, True), ("atanh(cosh 0/2)", t.atanh(t.cosh(zero) / two), True, True),
        ("F(acos 0 | 1/2)", t.elliptic_f(t.acos(zero), q(1, 2)), True, True),
        ("Π(1/2; atan 1 | 1/2)", t.elliptic_pi(q(1, 2), t.atan(one), q(1, 2)), True, True),
        ("1/(cos i/cosh 1 − 2)", 1 / (t.cos(I) / t.cosh(one) - two), True, True),
        ("Γ(−log(e²)/4)", t.gamma(-t.log(t.exp(two)) / 4), True, True),
    ]


def constant_cases(p, count, seed):
    rng = random.Random(seed)
    x, k = p.symbol("x", t.Domain.Real), p.symbol("k", t.Domain.Integer)
    out = []
    cat = constant_catalogue(p)
    for _ in range(count):
        name, u, defined, decidable = rng.choice(cat)
        shape = rng.choice(["v·U", "v + U", "U − U + v"])
        op = rng.choice(["limit", "series", "sum", "integral"])
        v = k if op == "sum" else x
        e = {"v·U": lambda: v * u, "v + U": lambda: v + u, "U − U + v": lambda: u - u + v}[shape]()
        ends = (p.integer(0), p.integer(1), p.integer(3))
        out.append((op, f"{op} of {shape} with U = {name}", e, v, u, shape, defined, decidable, ends))
    return out


def judge_constant(case):
    op, label, e, v, u, shape, defined, decidable, (zero, one, three) = case
    # (mpmath's Π at its pole, n·sin²φ = 1, integrates for minutes: those are placed exactly by
    # their labels, 2·sin²(π/4) = (4/3)·sin²(π/3) = 1)
    if (defined or "Π" not in label) and izf.has_no_finite_value(u) == defined:
        return "wrong", f"{label}: the case is malformed (U is not as labelled)"
    try:
        if op == "limit":
            got = _budgeted(lambda: t.limit(e, v, one))
        elif op == "series":
            got = _budgeted(lambda: t.series(e, v, one, 3))
        elif op == "sum":
            got = _budgeted(lambda: t.sum_definite(e, v, zero, three))
        else:
            got = _budgeted(lambda: t.integrate_definite(e, v, zero, one))
    except ERRORS as err:
        text = _first(err)
        if not defined:
            if "not defined" in text or "undefined" in text or "singular" in text:
                return "right", f"{label}: refused ({text[:120]})"
            if _undecided(err, decidable):
                return "undecided", f"{label}: {text[:200]}"
            return "refused", f"{label}: refused without naming the undefined part: {text[:200]}"
        return "refused", f"{label}: {text[:200]}"
    shown = got if op == "series" else got.value
    if not defined:
        return "wrong", f"{label}: answered {shown} though U has no value"
    with mpmath.workdps(40):
        c = mp_value(u)
        f = {"v·U": lambda s: s * c, "v + U": lambda s: s + c, "U − U + v": lambda s: s}[shape]
        if op == "limit":
            want = f(mpmath.mpf(1))
        elif op == "sum":
            want = mpmath.fsum(f(mpmath.mpf(j)) for j in range(4))
        elif op == "integral":
            want = mpmath.quad(f, [0, 1])
        else:
            for s in (mpmath.mpf("1.0001"), mpmath.mpf("0.9999")):
                if abs(mp_value(got.truncated(), {str(v.node()[1]): s}) - f(s)) > mpmath.mpf(10) ** -8:
                    return "wrong", f"{label}: {shown} disagrees with the numbers at {s}"
            return "right", f"{label}: {shown}"
        try:
            have = mp_value(got.value)
        except (ValueError, ZeroDivisionError, KeyError) as ex:
            return "wrong", f"{label}: answered {shown}, which has no value ({ex})"
        if abs(have - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)):
            return "right", f"{label}: {shown}"
        return "wrong", f"{label}: {shown} = {mpmath.nstr(have, 15)}, want {mpmath.nstr(want, 15)}"


# ---------------------------------------------------------------- integrals at written ends

def integral_cases(p, count, seed):
    rng = random.Random(seed)
    x = p.symbol("x", t.Domain.Real)
    out = []
    for _ in range(count):
        c = Value(Fraction(rng.randint(-3, 3), rng.choice([1, 2])), rng.choice([0, 1, Fraction(1, 2), -1]))
        w = Fraction(rng.randint(1, 6), rng.choice([1, 2]))
        shape = rng.choice(["rsqrt", "rsqrt_left", "log_sq", "pole2", "pole2_inside", "x_over"])
        at_text, at_e, at_ok = written(p, rng, c)
        c_text, c_e, c_ok = written(p, rng, c, plain_ok=True)
        u = x - c_e
        if shape == "rsqrt":
            f, lo, hi = 1 / t.sqrt(u), at_e, (c + Value(w)).plain(p)
            want = lambda w=w: 2 * mpmath.sqrt(mpmath.mpf(w.numerator) / w.denominator)
        elif shape == "rsqrt_left":
            f, lo, hi = 1 / t.sqrt(-u), (c + Value(-w)).plain(p), at_e
            want = lambda w=w: 2 * mpmath.sqrt(mpmath.mpf(w.numerator) / w.denominator)
        elif shape == "log_sq":
            f, lo, hi = t.log(u ** 2), at_e, (c + Value(w)).plain(p)
            want = lambda w=w: (lambda W: 2 * (W * mpmath.log(W) - W))(mpmath.mpf(w.numerator) / w.denominator)
        elif shape == "pole2":
            f, lo, hi = u ** -2, at_e, (c + Value(w)).plain(p)
            want = lambda: None
        elif shape == "pole2_inside":
            f, lo, hi = u ** -2, (c + Value(-w)).plain(p), at_e + w.numerator / p.integer(w.denominator)
            want = lambda: None
        else:
            # (x − c)/(x − c): 1 wherever it is defined, integrable over any interval
            f, lo, hi = t.sin(u) / u, at_e, (c + Value(w)).plain(p)
            want = lambda w=w: mpmath.si(mpmath.mpf(w.numerator) / w.denominator)
        label = f"∫ {shape} with c = {c_text} ({c}), the end at c written {at_text}, w = {w}"
        out.append((label, f, x, lo, hi, want, at_ok and c_ok))
    return out


def judge_integral(case):
    label, f, x, lo, hi, want_of, decidable = case
    with mpmath.workdps(30):
        want = want_of()
    try:
        got = _budgeted(lambda: t.integrate_definite(f, x, lo, hi))
    except ERRORS as err:
        text = _first(err)
        if _undecided(err, decidable):
            return "undecided", f"{label}: {text[:200]}"
        if want is None and any(w in text for w in ("pole", "diverg", "blows up")):
            return "right", f"{label}: refused ({text[:100]})"
        return "refused", f"{label}: {text[:200]}"
    if want is None:
        return "wrong", f"{label}: answered {got.value} where the integral diverges"
    with mpmath.workdps(30):
        try:
            have = mp_value(got.value)
        except (ValueError, ZeroDivisionError, KeyError) as e:
            return "wrong", f"{label}: answered {got.value}, which has no value ({e})"
        if abs(have - want) <= mpmath.mpf(10) ** -12 * (1 + abs(want)):
            return "right", f"{label}: {got.value}"
        return "wrong", f"{label}: {got.value} = {mpmath.nstr(have, 15)}, want {mpmath.nstr(want, 15)}"


# ---------------------------------------------------------------- the runs

FAMILIES = {
    "point": (point_cases, judge_point),
    "sum": (sum_cases, judge_sum),
    "constant": (constant_cases, judge_constant),
    "integral": (integral_cases, judge_integral),
}


def tally(seed, count, names=tuple(FAMILIES)):
    out = {}
    for i, name in enumerate(names):
        make, judge = FAMILIES[name]
        out[name] = sort_verdicts((judge(case) for case in make(t.ExprPool(), count, seed + i)), KINDS)
    return out


def main(argv):
    names = tuple(FAMILIES)
    if "-f" in argv:
        i = argv.index("-f")
        names = tuple(argv[i + 1].split(","))
        argv = argv[:i] + argv[i + 2:]
    verbose = "-v" in argv
    args = [a for a in argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 60
    for seed in [int(s) for s in args[1:]] or [1, 2, 3]:
        for name, verdicts in tally(seed, count, names).items():
            print(f"seed {seed} {name}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for kind in ("wrong", "refused", "undecided") if verbose else ("wrong", "refused"):
                for d in verdicts[kind][:12]:
                    print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
