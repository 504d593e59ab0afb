"""A table of textbook exercises, each judged by mathematics.

The exercises are those of first courses in calculus (limits, derivatives, indefinite and
definite integrals, series), algebra (equations, factorisation, simplification, partial
fractions), linear algebra (determinants, inverses, eigenvalues, linear systems), differential
equations (first and second order) and sums. Every answer is judged by what it means, never by
its text: a derivative against mpmath's numerical derivative, an antiderivative by
differentiating it back, a definite integral against the textbook value or mpmath's quadrature,
a series by its Taylor coefficients, a solution by substituting it, a factorisation by
multiplying it out and testing each factor's irreducibility in SymPy, a solution of an ODE by
substituting it with random values of its constants, a sum against exact partial sums.

Each exercise ends in one of three verdicts: "right", "refused" (the library declined with one of
its errors, or, for a simplification or a decomposition, gave back an equal but not simpler
form), or "wrong" (a value that the judge refutes). `KNOWN_REFUSALS` names the exercises refused
today, with the reason; tests/test_textbook_exercises.py fails on any wrong answer and on a
refusal not listed there, and reports a listed one that now answers.

Run as a script to print the figures (`python3 tests/textbook_exercises.py [--isolated]`);
--isolated runs each exercise in a forked child that is killed after a minute, for builds where
an exercise might not end.
"""
import random
import sys
from dataclasses import dataclass
from fractions import Fraction
from typing import Callable

import mpmath

import talvoro as t
from mp_eval import FUNCS

# ---------------------------------------------------------------- numbers

mpmath.mp.dps = 30
TOL = mpmath.mpf(10) ** -18


def _root_sum_value(node, env):
    """Σ body(r) over the roots r of the polynomial of a RootSum, with multiplicity: the
    coefficients are read by interpolation at points on a circle, then mpmath finds the roots."""
    poly, var, body = node[1], node[2].node()[1], node[3]
    deg = _degree_in(poly, var)
    pts = [mpmath.expjpi(mpmath.mpf(2 * j) / (deg + 1)) * 2 for j in range(deg + 1)]
    vals = [value(poly, {**env, var: z}) for z in pts]
    coeffs = mpmath.lu_solve(mpmath.matrix([[z ** i for i in range(deg + 1)] for z in pts]), mpmath.matrix(vals))
    coeffs = [coeffs[i] for i in range(deg + 1)]
    while len(coeffs) > 1 and abs(coeffs[-1]) < mpmath.mpf(10) ** -20:
        coeffs.pop()
    roots = mpmath.polyroots(list(reversed(coeffs)), maxsteps=200, extraprec=60)
    return mpmath.fsum(value(body, {**env, var: r}) for r in roots)


def _degree_in(e, var):
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        return 1 if node[1] == var else 0
    if tag in ("integer", "rational", "float"):
        return 0
    if tag == "add":
        return max(_degree_in(a, var) for a in node[1])
    if tag == "mul":
        return sum(_degree_in(a, var) for a in node[1])
    if tag == "pow":
        base = _degree_in(node[1], var)
        return base * int(node[2].node()[1]) if base else 0
    return 0


FUNCTIONS = {
    **FUNCS,
    "erfc": mpmath.erfc, "EllipticK": mpmath.ellipk, "bessel_j0": lambda z: mpmath.besselj(0, z),
    "bessel_j1": lambda z: mpmath.besselj(1, z), "zeta": mpmath.zeta, "factorial": mpmath.factorial,
    "binomial": mpmath.binomial, "harmonic": mpmath.harmonic, "polygamma": mpmath.polygamma,
    "conjugate": mpmath.conj, "re": mpmath.re, "im": mpmath.im, "arg": mpmath.arg,
    "atan2": mpmath.atan2, "loggamma": mpmath.loggamma, "cbrt": FUNCS["cbrt"],
}
NODES = {"root_sum": _root_sum_value}


class Unjudged(Exception):
    """The judge met a node or function it cannot evaluate: the judge needs extending."""


class NotFinite(Exception):
    """A value that still holds the symbol ∞: no number, so never the right answer to an
    exercise whose answer is one."""


def value(e, env=None):
    from mp_eval import mp_value
    try:
        return mp_value(e, env or {}, funcs=FUNCTIONS, nodes=NODES)
    except KeyError as exc:
        if exc.args and exc.args[0] == "\u221e":
            raise NotFinite(f"{e} holds \u221e") from None
        raise Unjudged(f"cannot evaluate {e}: unknown {exc}") from None
    except AssertionError as exc:
        raise Unjudged(f"cannot evaluate {e}: {exc}") from None


def close(got, want, tol=TOL):
    return abs(got - want) <= tol * (1 + abs(want))


# ---------------------------------------------------------------- the table

@dataclass
class Exercise:
    area: str
    name: str
    run: Callable  # run(pool) -> (verdict, detail); may raise a library error (a refusal)

    @property
    def key(self):
        return f"{self.area}: {self.name}"


EXERCISES = []


def exercise(area, name):
    assert all(e.key != f"{area}: {name}" for e in EXERCISES), f"two {area} exercises named {name}"

    def register(run):
        EXERCISES.append(Exercise(area, name, run))
        return run
    return register


class S:
    """The symbols of one exercise's fresh pool."""

    def __init__(self, pool):
        self.p = pool
        self.x, self.y, self.z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
        self.a, self.b, self.c, self.d = (pool.symbol(n) for n in "abcd")
        self.k, self.n, self.t = pool.symbol("k"), pool.symbol("n"), pool.symbol("t")
        self.pi = pool.symbol("pi")
        self.E = t.exp(pool.integer(1))
        self.oo = pool.pos_infinity()

    def __call__(self, v):
        """A number of the pool: an int, a Fraction or an (n, d) pair."""
        if isinstance(v, tuple):
            return self.p.rational(*v)
        if isinstance(v, Fraction):
            return self.p.rational(v.numerator, v.denominator)
        return self.p.integer(v)


def verdict(ok, detail=""):
    return ("right", "") if ok else ("wrong", detail)


# ---- limits

def limit_exercise(name, f, point, want, direction=None):
    """lim f at point (from `direction`); `want` is an mpmath number or "+oo" / "-oo"."""
    @exercise("limit", name)
    def run(pool):
        s = S(pool)
        r = t.limit(f(s), s.x, point(s), direction).value
        if want in ("+oo", "-oo"):
            target = s.oo if want == "+oo" else -s.oo
            return verdict(r == target, f"{r}")
        if r == s.oo or r == -s.oo:
            return "wrong", f"{r}"
        return verdict(close(value(r), want), f"{r}")


P0 = lambda s: s(0)
PINF = lambda s: s.oo
NINF = lambda s: -s.oo
limit_exercise("sin(x)/x at 0", lambda s: t.sin(s.x) / s.x, P0, 1)
limit_exercise("(1 - cos x)/x^2 at 0", lambda s: (1 - t.cos(s.x)) / s.x ** 2, P0, mpmath.mpf(1) / 2)
limit_exercise("(e^x - 1)/x at 0", lambda s: (t.exp(s.x) - 1) / s.x, P0, 1)
limit_exercise("(1 + 1/x)^x at oo", lambda s: (1 + 1 / s.x) ** s.x, PINF, mpmath.e)
limit_exercise("x sin(1/x) at oo", lambda s: s.x * t.sin(1 / s.x), PINF, 1)
limit_exercise("(x^2 - 1)/(x - 1) at 1", lambda s: (s.x ** 2 - 1) / (s.x - 1), lambda s: s(1), 2)
limit_exercise("(sqrt(x + 1) - 1)/x at 0", lambda s: (t.sqrt(s.x + 1) - 1) / s.x, P0, mpmath.mpf(1) / 2)
limit_exercise("x log x at 0+", lambda s: s.x * t.log(s.x), P0, 0, "+")
limit_exercise("log(x)/x at oo", lambda s: t.log(s.x) / s.x, PINF, 0)
limit_exercise("x^x at 0+", lambda s: s.x ** s.x, P0, 1, "+")
limit_exercise("(3x^2 + 2x)/(5x^2 - 1) at oo", lambda s: (3 * s.x ** 2 + 2 * s.x) / (5 * s.x ** 2 - 1), PINF,
               mpmath.mpf(3) / 5)
limit_exercise("tan(x)/x at 0", lambda s: t.tan(s.x) / s.x, P0, 1)
limit_exercise("(x - sin x)/x^3 at 0", lambda s: (s.x - t.sin(s.x)) / s.x ** 3, P0, mpmath.mpf(1) / 6)
limit_exercise("(1 + 2/x)^x at oo", lambda s: (1 + 2 / s.x) ** s.x, PINF, mpmath.e ** 2)
limit_exercise("sqrt(x^2 + x) - x at oo", lambda s: t.sqrt(s.x ** 2 + s.x) - s.x, PINF, mpmath.mpf(1) / 2)
limit_exercise("(2^x - 1)/x at 0", lambda s: (s(2) ** s.x - 1) / s.x, P0, mpmath.log(2))
limit_exercise("atan(x) at oo", lambda s: t.atan(s.x), PINF, mpmath.pi / 2)
limit_exercise("1/x at 0+", lambda s: 1 / s.x, P0, "+oo", "+")
limit_exercise("1/x at 0-", lambda s: 1 / s.x, P0, "-oo", "-")
limit_exercise("sin(3x)/sin(5x) at 0", lambda s: t.sin(3 * s.x) / t.sin(5 * s.x), P0, mpmath.mpf(3) / 5)
limit_exercise("(1 - cos 2x)/(x sin x) at 0", lambda s: (1 - t.cos(2 * s.x)) / (s.x * t.sin(s.x)), P0, 2)
limit_exercise("e^(1/x) at 0-", lambda s: t.exp(1 / s.x), P0, 0, "-")
limit_exercise("(tan x - sin x)/x^3 at 0", lambda s: (t.tan(s.x) - t.sin(s.x)) / s.x ** 3, P0, mpmath.mpf(1) / 2)
limit_exercise("x (e^(1/x) - 1) at oo", lambda s: s.x * (t.exp(1 / s.x) - 1), PINF, 1)
limit_exercise("(1 - x)^(1/x) at 0", lambda s: (1 - s.x) ** (1 / s.x), P0, 1 / mpmath.e)
limit_exercise("sin(x)/(x - pi) at pi", lambda s: t.sin(s.x) / (s.x - s.pi), lambda s: s.pi, -1)
limit_exercise("x (e^(1/x) - 1) at oo written pool.symbol('\u221e')", lambda s: s.x * (t.exp(1 / s.x) - 1),
               lambda s: s.p.symbol("\u221e"), 1)
limit_exercise("x^2 sin(1/x) at 0", lambda s: s.x ** 2 * t.sin(1 / s.x), P0, 0)


# ---- derivatives

def derivative_exercise(name, f, points=(0.3, 0.7, 1.6)):
    """d/dx f, against mpmath's numerical derivative of f at the points."""
    @exercise("derivative", name)
    def run(pool):
        s = S(pool)
        e = f(s)
        d = t.diff(e, s.x).value
        for v in points:
            v = mpmath.mpf(v)
            want = mpmath.diff(lambda u: value(e, {"x": u}), v)
            got = value(d, {"x": v})
            if not close(got, want, mpmath.mpf(10) ** -15):
                return "wrong", f"{d} at x = {v}: {got} against {want}"
        return "right", ""


derivative_exercise("sin x cos x", lambda s: t.sin(s.x) * t.cos(s.x))
derivative_exercise("e^(x^2)", lambda s: t.exp(s.x ** 2))
derivative_exercise("log(x^2 + 1)", lambda s: t.log(s.x ** 2 + 1))
derivative_exercise("x e^x", lambda s: s.x * t.exp(s.x))
derivative_exercise("tan x", lambda s: t.tan(s.x))
derivative_exercise("sqrt(1 + x^2)", lambda s: t.sqrt(1 + s.x ** 2))
derivative_exercise("atan(x^2)", lambda s: t.atan(s.x ** 2))
derivative_exercise("x^x", lambda s: s.x ** s.x)
derivative_exercise("sin(x)/x", lambda s: t.sin(s.x) / s.x)
derivative_exercise("e^-x sin 2x", lambda s: t.exp(-s.x) * t.sin(2 * s.x))
derivative_exercise("log(log x)", lambda s: t.log(t.log(s.x)), points=(1.5, 2.5, 4))
derivative_exercise("asin x", lambda s: t.asin(s.x), points=(0.1, 0.3, 0.8))
derivative_exercise("(x^2 + 1)^10", lambda s: (s.x ** 2 + 1) ** 10)
derivative_exercise("1/cos x", lambda s: 1 / t.cos(s.x))
derivative_exercise("x^2 log x", lambda s: s.x ** 2 * t.log(s.x))
derivative_exercise("e^(sin x)", lambda s: t.exp(t.sin(s.x)))
derivative_exercise("sqrt(x) log x", lambda s: t.sqrt(s.x) * t.log(s.x))
derivative_exercise("atan(1/x)", lambda s: t.atan(1 / s.x))
derivative_exercise("log(sin x)", lambda s: t.log(t.sin(s.x)))
derivative_exercise("x^3 e^(-2x)", lambda s: s.x ** 3 * t.exp(-2 * s.x))
derivative_exercise("erf x", lambda s: t.erf(s.x))
derivative_exercise("acos(2x)", lambda s: t.acos(2 * s.x), points=(0.1, 0.2, 0.4))
derivative_exercise("x^(1/3)", lambda s: s.x ** s((1, 3)))
derivative_exercise("2^x", lambda s: s(2) ** s.x)


# ---- indefinite integrals

def antiderivative_exercise(name, f, points=(0.3, 0.7, 1.3)):
    """∫ f dx, judged by differentiating the answer back at the points (mpmath.diff)."""
    @exercise("integral", name)
    def run(pool):
        s = S(pool)
        e = f(s)
        F = t.integrate(e, s.x).value
        for v in points:
            v = mpmath.mpf(v)
            got = mpmath.diff(lambda u: value(F, {"x": u}), v)
            want = value(e, {"x": v})
            if not close(got, want, mpmath.mpf(10) ** -14):
                return "wrong", f"{F}: d/dx at {v} is {got}, the integrand {want}"
        return "right", ""


antiderivative_exercise("1/x", lambda s: 1 / s.x)
antiderivative_exercise("x e^x", lambda s: s.x * t.exp(s.x))
antiderivative_exercise("x^2 e^x", lambda s: s.x ** 2 * t.exp(s.x))
antiderivative_exercise("x sin x", lambda s: s.x * t.sin(s.x))
antiderivative_exercise("e^x sin x", lambda s: t.exp(s.x) * t.sin(s.x))
antiderivative_exercise("log x", lambda s: t.log(s.x))
antiderivative_exercise("x log x", lambda s: s.x * t.log(s.x))
antiderivative_exercise("1/(1 + x^2)", lambda s: 1 / (1 + s.x ** 2))
antiderivative_exercise("1/(x^2 - 1)", lambda s: 1 / (s.x ** 2 - 1), points=(1.5, 2, 3))
antiderivative_exercise("1/sqrt(1 - x^2)", lambda s: 1 / t.sqrt(1 - s.x ** 2), points=(0.1, 0.4, 0.8))
antiderivative_exercise("1/sqrt(x^2 + 1)", lambda s: 1 / t.sqrt(s.x ** 2 + 1))
antiderivative_exercise("tan x", lambda s: t.tan(s.x))
antiderivative_exercise("1/cos(x)^2", lambda s: 1 / t.cos(s.x) ** 2)
antiderivative_exercise("sin(x)^2", lambda s: t.sin(s.x) ** 2)
antiderivative_exercise("cos(x)^3", lambda s: t.cos(s.x) ** 3)
antiderivative_exercise("1/(x (x + 1))", lambda s: 1 / (s.x * (s.x + 1)))
antiderivative_exercise("(2x + 3)/(x^2 + 3x + 2)", lambda s: (2 * s.x + 3) / (s.x ** 2 + 3 * s.x + 2))
antiderivative_exercise("x/(x^2 + 1)", lambda s: s.x / (s.x ** 2 + 1))
antiderivative_exercise("1/(x^2 + 2x + 5)", lambda s: 1 / (s.x ** 2 + 2 * s.x + 5))
antiderivative_exercise("x^3/(x^2 + 1)", lambda s: s.x ** 3 / (s.x ** 2 + 1))
antiderivative_exercise("e^x/(1 + e^x)", lambda s: t.exp(s.x) / (1 + t.exp(s.x)))
antiderivative_exercise("1/(x log x)", lambda s: 1 / (s.x * t.log(s.x)), points=(1.5, 2, 3))
antiderivative_exercise("x atan x", lambda s: s.x * t.atan(s.x))
antiderivative_exercise("asin x", lambda s: t.asin(s.x), points=(0.1, 0.4, 0.8))
antiderivative_exercise("1/(x^4 - 1)", lambda s: 1 / (s.x ** 4 - 1), points=(1.5, 2, 3))
antiderivative_exercise("cosh x", lambda s: t.cosh(s.x))
antiderivative_exercise("x cosh x", lambda s: s.x * t.cosh(s.x))
antiderivative_exercise("sin 2x cos 3x", lambda s: t.sin(2 * s.x) * t.cos(3 * s.x))
antiderivative_exercise("1/(1 + cos x)", lambda s: 1 / (1 + t.cos(s.x)))
antiderivative_exercise("e^-x cos x", lambda s: t.exp(-s.x) * t.cos(s.x))
antiderivative_exercise("x^2 sin x", lambda s: s.x ** 2 * t.sin(s.x))
antiderivative_exercise("1/(x^3 + 1)", lambda s: 1 / (s.x ** 3 + 1))
antiderivative_exercise("1/cos x", lambda s: 1 / t.cos(s.x))
antiderivative_exercise("x e^(x^2)", lambda s: s.x * t.exp(s.x ** 2))
antiderivative_exercise("log(x)^2", lambda s: t.log(s.x) ** 2)
antiderivative_exercise("1/(x^4 + 1)", lambda s: 1 / (s.x ** 4 + 1))
antiderivative_exercise("x^2 sqrt(x^3 + 1)", lambda s: s.x ** 2 * t.sqrt(s.x ** 3 + 1))
antiderivative_exercise("sin(x)^3", lambda s: t.sin(s.x) ** 3)
antiderivative_exercise("e^(2x) cos(3x)", lambda s: t.exp(2 * s.x) * t.cos(3 * s.x))
antiderivative_exercise("sqrt(1 - x^2)", lambda s: t.sqrt(1 - s.x ** 2), points=(0.1, 0.4, 0.8))
antiderivative_exercise("1/(e^x + 1)", lambda s: 1 / (t.exp(s.x) + 1))


# ---- definite integrals

def definite_exercise(name, f, lo, hi, want):
    """∫_lo^hi f dx against the textbook value `want` (an mpmath number)."""
    @exercise("definite integral", name)
    def run(pool):
        s = S(pool)
        r = t.integrate_definite(f(s), s.x, lo(s), hi(s)).value
        return verdict(close(value(r), want), f"{r}")


Z = lambda s: s(0)
ONE = lambda s: s(1)
PI = lambda s: s.pi
definite_exercise("sin x on [0, pi]", lambda s: t.sin(s.x), Z, PI, 2)
definite_exercise("e^-x on [0, oo)", lambda s: t.exp(-s.x), Z, PINF, 1)
definite_exercise("e^(-x^2) on the line", lambda s: t.exp(-s.x ** 2), NINF, PINF, mpmath.sqrt(mpmath.pi))
definite_exercise("1/(1 + x^2) on [0, 1]", lambda s: 1 / (1 + s.x ** 2), Z, ONE, mpmath.pi / 4)
definite_exercise("log x on [1, e]", lambda s: t.log(s.x), ONE, lambda s: s.E, 1)
definite_exercise("sin(x)^2 on [0, pi/2]", lambda s: t.sin(s.x) ** 2, Z, lambda s: s.pi / 2, mpmath.pi / 4)
definite_exercise("x e^-x on [0, oo)", lambda s: s.x * t.exp(-s.x), Z, PINF, 1)
definite_exercise("1/(1 + x^2) on [0, oo)", lambda s: 1 / (1 + s.x ** 2), Z, PINF, mpmath.pi / 2)
definite_exercise("1/(x^2 + 4) on the line", lambda s: 1 / (s.x ** 2 + 4), NINF, PINF, mpmath.pi / 2)
definite_exercise("sqrt x on [0, 1]", lambda s: t.sqrt(s.x), Z, ONE, mpmath.mpf(2) / 3)
definite_exercise("1/sqrt(1 - x^2) on [0, 1]", lambda s: 1 / t.sqrt(1 - s.x ** 2), Z, ONE, mpmath.pi / 2)
definite_exercise("log x on [0, 1]", lambda s: t.log(s.x), Z, ONE, -1)
definite_exercise("1/x^2 on [1, oo)", lambda s: 1 / s.x ** 2, ONE, PINF, 1)
definite_exercise("cos(x)^2 on [0, 2 pi]", lambda s: t.cos(s.x) ** 2, Z, lambda s: 2 * s.pi, mpmath.pi)
definite_exercise("x sin x on [0, pi]", lambda s: s.x * t.sin(s.x), Z, PI, mpmath.pi)
definite_exercise("x^3/(x^4 + 1) on [0, 1]", lambda s: s.x ** 3 / (s.x ** 4 + 1), Z, ONE, mpmath.log(2) / 4)
definite_exercise("tan x on [0, pi/4]", lambda s: t.tan(s.x), Z, lambda s: s.pi / 4, mpmath.log(2) / 2)
definite_exercise("e^(-2x) sin x on [0, oo)", lambda s: t.exp(-2 * s.x) * t.sin(s.x), Z, PINF, mpmath.mpf(1) / 5)
definite_exercise("|x| on [-1, 1]", lambda s: t.abs(s.x), lambda s: s(-1), ONE, 1)
definite_exercise("atan x on [0, 1]", lambda s: t.atan(s.x), Z, ONE, mpmath.pi / 4 - mpmath.log(2) / 2)
definite_exercise("x^2 e^-x on [0, oo)", lambda s: s.x ** 2 * t.exp(-s.x), Z, PINF, 2)
definite_exercise("cos x/(1 + sin x) on [0, pi/2]", lambda s: t.cos(s.x) / (1 + t.sin(s.x)), Z, lambda s: s.pi / 2,
                  mpmath.log(2))
definite_exercise("1/(x^4 + 1) on [0, oo)", lambda s: 1 / (s.x ** 4 + 1), Z, PINF, mpmath.pi / (2 * mpmath.sqrt(2)))
definite_exercise("x^2/(x^6 + 1) on [0, 1]", lambda s: s.x ** 2 / (s.x ** 6 + 1), Z, ONE, mpmath.pi / 12)
definite_exercise("(x^2 + 1)/(x^4 + 1) on [0, 1]", lambda s: (s.x ** 2 + 1) / (s.x ** 4 + 1), Z, ONE,
                  mpmath.pi / (2 * mpmath.sqrt(2)))
definite_exercise("1/(2 - cos x) on [0, pi]", lambda s: 1 / (2 - t.cos(s.x)), Z, PI, mpmath.pi / mpmath.sqrt(3))
definite_exercise("1/(x (x + 1)) on [1, oo)", lambda s: 1 / (s.x * (s.x + 1)), ONE, PINF, mpmath.log(2))
definite_exercise("e^x on (-oo, 0]", lambda s: t.exp(s.x), NINF, Z, 1)
definite_exercise("e^-x on [0, oo) with oo written pool.symbol('\u221e')", lambda s: t.exp(-s.x), Z,
                  lambda s: s.p.symbol("\u221e"), 1)
definite_exercise("1/(1 + x^2) on the line with oo written pool.symbol('\u221e')", lambda s: 1 / (1 + s.x ** 2),
                  lambda s: -s.p.symbol("\u221e"), lambda s: s.p.symbol("\u221e"), mpmath.pi)
definite_exercise("1/sqrt(x) on [0, 4]", lambda s: 1 / t.sqrt(s.x), Z, lambda s: s(4), 4)


# ---- series

def series_exercise(name, f, point, order):
    """The Taylor polynomial of f about the point to the given order, compared with mpmath's
    Taylor coefficients at more points than the polynomial has coefficients."""
    @exercise("series", name)
    def run(pool):
        s = S(pool)
        e, a = f(s), point(s)
        trunc = t.series(e, s.x, a, order).truncated()
        am = value(a)
        coeffs = mpmath.taylor(lambda u: value(e, {"x": u}), am, order - 1)
        for j in range(order + 3):
            h = mpmath.mpf(j + 1) / (4 * (order + 3))
            want = mpmath.fsum(c * h ** i for i, c in enumerate(coeffs))
            got = value(trunc, {"x": am + h})
            if not close(got, want, mpmath.mpf(10) ** -12):
                return "wrong", f"{trunc} at h = {h}: {got} against {want}"
        return "right", ""


series_exercise("e^x about 0 to order 6", lambda s: t.exp(s.x), P0, 6)
series_exercise("sin x about 0 to order 8", lambda s: t.sin(s.x), P0, 8)
series_exercise("log(1 + x) about 0 to order 6", lambda s: t.log(1 + s.x), P0, 6)
series_exercise("1/(1 - x) about 0 to order 6", lambda s: 1 / (1 - s.x), P0, 6)
series_exercise("sqrt(1 + x) about 0 to order 5", lambda s: t.sqrt(1 + s.x), P0, 5)
series_exercise("atan x about 0 to order 8", lambda s: t.atan(s.x), P0, 8)
series_exercise("tan x about 0 to order 8", lambda s: t.tan(s.x), P0, 8)
series_exercise("e^x sin x about 0 to order 6", lambda s: t.exp(s.x) * t.sin(s.x), P0, 6)
series_exercise("1/(1 + x^2) about 0 to order 8", lambda s: 1 / (1 + s.x ** 2), P0, 8)
series_exercise("e^(-x^2) about 0 to order 8", lambda s: t.exp(-s.x ** 2), P0, 8)
series_exercise("log x about 1 to order 5", lambda s: t.log(s.x), lambda s: s(1), 5)
series_exercise("sin x about pi/2 to order 6", lambda s: t.sin(s.x), lambda s: s.pi / 2, 6)
series_exercise("(1 + x)^(1/3) about 0 to order 4", lambda s: (1 + s.x) ** s((1, 3)), P0, 4)
series_exercise("asin x about 0 to order 7", lambda s: t.asin(s.x), P0, 7)
series_exercise("cos(x)^2 about 0 to order 6", lambda s: t.cos(s.x) ** 2, P0, 6)
series_exercise("e^x/(1 - x) about 0 to order 5", lambda s: t.exp(s.x) / (1 - s.x), P0, 5)


# ---- equations

def solve_exercise(name, eqs, unknowns, roots):
    """solve(eqs, unknowns): every solution substitutes to 0 and the solutions are the textbook
    ones (`roots`: a list of tuples of mpmath numbers, in the order of the unknowns)."""
    @exercise("solve", name)
    def run(pool):
        s = S(pool)
        es, vs = eqs(s), unknowns(s)
        sols = t.solve(es, vs)
        if not isinstance(sols, list):
            return "refused", "no finite list of solutions (a Groebner basis)"
        names = [v.node()[1] for v in vs]
        got = []
        for sol in sols:
            env = {n: value(sol[v]) for n, v in zip(names, vs)}
            for e in es:
                r = value(e, env)
                if not close(r, 0, mpmath.mpf(10) ** -15):
                    return "wrong", f"{sol} leaves {e} = {r}"
            got.append(tuple(env[n] for n in names))
        unmatched = [r for r in roots if not any(all(close(g, w) for g, w in zip(gs, r)) for gs in got)]
        extra = [g for g in got if not any(all(close(gg, w) for gg, w in zip(g, r)) for r in roots)]
        return verdict(not unmatched and not extra, f"{sols}: missing {unmatched}, extra {extra}")


X = lambda s: [s.x]
XY = lambda s: [s.x, s.y]
R = mpmath.mpf
solve_exercise("x^2 - 5x + 6 = 0", lambda s: [s.x ** 2 - 5 * s.x + 6], X, [(2,), (3,)])
solve_exercise("x^2 + 1 = 0 (no real root)", lambda s: [s.x ** 2 + 1], X, [])
solve_exercise("x^2 = 2", lambda s: [s.x ** 2 - 2], X, [(mpmath.sqrt(2),), (-mpmath.sqrt(2),)])
solve_exercise("x^2 + 2x - 1 = 0", lambda s: [s.x ** 2 + 2 * s.x - 1], X,
               [(-1 + mpmath.sqrt(2),), (-1 - mpmath.sqrt(2),)])
solve_exercise("2x^2 - 3x - 2 = 0", lambda s: [2 * s.x ** 2 - 3 * s.x - 2], X, [(2,), (R(-1) / 2,)])
solve_exercise("x + y = 3, x - y = 1", lambda s: [s.x + s.y - 3, s.x - s.y - 1], XY, [(2, 1)])
solve_exercise("x^2 + y^2 = 25, x - y = 1", lambda s: [s.x ** 2 + s.y ** 2 - 25, s.x - s.y - 1], XY,
               [(4, 3), (-3, -4)])
solve_exercise("(x - 1)/(x + 1) = 2", lambda s: [(s.x - 1) / (s.x + 1) - 2], X, [(-3,)])
solve_exercise("e^x = 5", lambda s: [t.exp(s.x) - 5], X, [(mpmath.log(5),)])
solve_exercise("log x = 2", lambda s: [t.log(s.x) - 2], X, [(mpmath.e ** 2,)])
solve_exercise("x^3 - 6x^2 + 11x - 6 = 0", lambda s: [s.x ** 3 - 6 * s.x ** 2 + 11 * s.x - 6], X,
               [(1,), (2,), (3,)])
solve_exercise("x^4 - 5x^2 + 4 = 0", lambda s: [s.x ** 4 - 5 * s.x ** 2 + 4], X, [(1,), (-1,), (2,), (-2,)])
solve_exercise("3^x = 81", lambda s: [s(3) ** s.x - 81], X, [(4,)])
solve_exercise("x^2 - 4x + 4 = 0", lambda s: [s.x ** 2 - 4 * s.x + 4], X, [(2,)])
solve_exercise("x y = 6, x + y = 5", lambda s: [s.x * s.y - 6, s.x + s.y - 5], XY, [(2, 3), (3, 2)])
solve_exercise("x + y + z = 6, x - y = -1, 2x - z = -1",
               lambda s: [s.x + s.y + s.z - 6, s.x - s.y + 1, 2 * s.x - s.z + 1], lambda s: [s.x, s.y, s.z],
               [(1, 2, 3)])
solve_exercise("1/x + 1/(x + 1) = 1", lambda s: [1 / s.x + 1 / (s.x + 1) - 1], X,
               [((1 + mpmath.sqrt(5)) / 2,), ((1 - mpmath.sqrt(5)) / 2,)])
solve_exercise("x^3 = 8", lambda s: [s.x ** 3 - 8], X, [(2,)])


# ---- factorisation over the integers

def _multipoly_sympy(f):
    """A MultiPoly's printed form (variables x0, x1, juxtaposed factors) as a SymPy expression."""
    import re
    import sympy
    text = repr(f)[len("MultiPoly("):-1].replace("^", "**")
    text = re.sub(r"(x\d)(?=x\d)", r"\1*", text)
    text = re.sub(r"(\d)(?=x)", r"\1*", text)
    return sympy.sympify(text)


def factor_exercise(name, poly, variables=1):
    """The factors multiply back to the polynomial and each is irreducible over ℚ (SymPy)."""
    @exercise("factor", name)
    def run(pool):
        import sympy
        s = S(pool)
        e = poly(s)
        if variables == 1:
            fac = t.UniPoly.from_symbolic(e, s.x).factor_z()
            X_ = sympy.Symbol("x")
            factors = [(sympy.Poly(list(reversed(f.coefficients())), X_), m) for f, m in fac.factor_list()]
            want = sympy.Poly(sympy.sympify(str(e).replace("^", "**")), X_)
        else:
            fac = t.MultiPoly.from_symbolic(e, [s.x, s.y]).factor_z()
            x0, x1 = sympy.symbols("x0 x1")
            factors = [(sympy.Poly(_multipoly_sympy(f), x0, x1), m) for f, m in fac.factor_list()]
            want = sympy.Poly(sympy.sympify(str(e).replace("^", "**")).subs({"x": x0, "y": x1}), x0, x1)
        product = sympy.Integer(fac.unit)
        for f, m in factors:
            if f.total_degree() < 1 or not f.is_irreducible:
                return "wrong", f"factor {f} is not an irreducible non-constant polynomial"
            product *= f.as_expr() ** m
        return verdict(sympy.expand(product - want.as_expr()) == 0, f"{fac.factor_list()} times {fac.unit}")


factor_exercise("x^2 - 1", lambda s: s.x ** 2 - 1)
factor_exercise("x^3 - 1", lambda s: s.x ** 3 - 1)
factor_exercise("x^4 - 1", lambda s: s.x ** 4 - 1)
factor_exercise("6x^2 + x - 2", lambda s: 6 * s.x ** 2 + s.x - 2)
factor_exercise("x^4 + 4", lambda s: s.x ** 4 + 4)
factor_exercise("x^6 - 1", lambda s: s.x ** 6 - 1)
factor_exercise("x^3 + x^2 + x + 1", lambda s: s.x ** 3 + s.x ** 2 + s.x + 1)
factor_exercise("x^3 - 3x^2 + 3x - 1", lambda s: s.x ** 3 - 3 * s.x ** 2 + 3 * s.x - 1)
factor_exercise("x^5 - x", lambda s: s.x ** 5 - s.x)
factor_exercise("x^2 - y^2", lambda s: s.x ** 2 - s.y ** 2, variables=2)
factor_exercise("x^3 + y^3", lambda s: s.x ** 3 + s.y ** 3, variables=2)
factor_exercise("x^2 + 2xy + y^2", lambda s: s.x ** 2 + 2 * s.x * s.y + s.y ** 2, variables=2)


# ---- simplification and partial fractions

def _size(e):
    node = e.node()
    tag = node[0]
    if tag in ("add", "mul"):
        return 1 + sum(_size(a) for a in node[1])
    if tag == "pow":
        return 1 + _size(node[1]) + _size(node[2])
    if tag == "func":
        return 1 + sum(_size(a) for a in node[2])
    return 1


def _same_function(a, b, points):
    for v in points:
        env = {"x": mpmath.mpf(v), "y": mpmath.mpf(v) / 3 + 1}
        if not close(value(a, env), value(b, env), mpmath.mpf(10) ** -20):
            return False
    return True


def simplify_exercise(name, f, target, how, points=(0.3, 0.9, 1.7)):
    """how(f) equals f at the points (else wrong) and is at most as large as the textbook
    `target` (else it is counted as not simplified, a refusal)."""
    @exercise("simplify", name)
    def run(pool):
        s = S(pool)
        e = f(s)
        r = how(e)
        r = r.value if hasattr(r, "value") else r
        if not _same_function(r, e, points):
            return "wrong", f"{r} differs from {e}"
        if _size(r) > _size(target(s)):
            return "refused", f"left as {r}"
        return "right", ""


simplify_exercise("sin^2 + cos^2", lambda s: t.sin(s.x) ** 2 + t.cos(s.x) ** 2, lambda s: s(1), t.simplify_trig)
simplify_exercise("(x^2 - 1)/(x - 1)", lambda s: (s.x ** 2 - 1) / (s.x - 1), lambda s: s.x + 1, t.cancel)
simplify_exercise("(x + 1)^2 - x^2 - 2x", lambda s: (s.x + 1) ** 2 - s.x ** 2 - 2 * s.x, lambda s: s(1),
                  t.simplify_expanded)
simplify_exercise("1/x + 1/y", lambda s: 1 / s.x + 1 / s.y, lambda s: (s.x + s.y) / (s.x * s.y), t.together)
simplify_exercise("sin 2x - 2 sin x cos x", lambda s: t.sin(2 * s.x) - 2 * t.sin(s.x) * t.cos(s.x), lambda s: s(0),
                  t.simplify_trig)
simplify_exercise("(x^3 - 1)/(x - 1)", lambda s: (s.x ** 3 - 1) / (s.x - 1), lambda s: s.x ** 2 + s.x + 1, t.cancel)
simplify_exercise("e^x e^y", lambda s: t.exp(s.x) * t.exp(s.y), lambda s: t.exp(s.x + s.y), t.simplify_log_exp)
simplify_exercise("cosh^2 - sinh^2", lambda s: t.cosh(s.x) ** 2 - t.sinh(s.x) ** 2, lambda s: s(1), t.simplify_trig)
simplify_exercise("tan x cos x", lambda s: t.tan(s.x) * t.cos(s.x), lambda s: t.sin(s.x), t.simplify_trig)
simplify_exercise("2(x + 1) - 2x", lambda s: 2 * (s.x + 1) - 2 * s.x, lambda s: s(2), t.simplify)
simplify_exercise("(x^2 + 2x + 1)/(x + 1)", lambda s: (s.x ** 2 + 2 * s.x + 1) / (s.x + 1), lambda s: s.x + 1,
                  t.cancel)
simplify_exercise("cos^2 - sin^2 - cos 2x", lambda s: t.cos(s.x) ** 2 - t.sin(s.x) ** 2 - t.cos(2 * s.x),
                  lambda s: s(0), t.simplify_trig)
simplify_exercise("x (x + 1) - x^2", lambda s: s.x * (s.x + 1) - s.x ** 2, lambda s: s.x, t.simplify_expanded)
simplify_exercise("(x^2 - y^2)/(x - y)", lambda s: (s.x ** 2 - s.y ** 2) / (s.x - s.y), lambda s: s.x + s.y, t.cancel)


def apart_exercise(name, f, terms):
    """apart(f) equals f and has the textbook number of terms (else it counts as not decomposed)."""
    @exercise("apart", name)
    def run(pool):
        s = S(pool)
        e = f(s)
        r = t.apart(e, s.x)
        if not _same_function(r, e, (0.37, 2.3, 5.1)):
            return "wrong", f"{r} differs from {e}"
        node = r.node()
        count = len(node[1]) if node[0] == "add" else 1
        return ("right", "") if count == terms else ("refused", f"{count} terms: {r}")


apart_exercise("1/(x (x + 1))", lambda s: 1 / (s.x * (s.x + 1)), 2)
apart_exercise("(x + 3)/((x - 1)(x + 2))", lambda s: (s.x + 3) / ((s.x - 1) * (s.x + 2)), 2)
apart_exercise("1/(x^2 - 1)", lambda s: 1 / (s.x ** 2 - 1), 2)
apart_exercise("(2x + 1)/(x + 1)^2", lambda s: (2 * s.x + 1) / (s.x + 1) ** 2, 2)
apart_exercise("x^2/(x^2 - 1)", lambda s: s.x ** 2 / (s.x ** 2 - 1), 3)
apart_exercise("1/(x (x^2 + 1))", lambda s: 1 / (s.x * (s.x ** 2 + 1)), 2)
apart_exercise("(3x + 5)/(x^2 + 4x + 3)", lambda s: (3 * s.x + 5) / (s.x ** 2 + 4 * s.x + 3), 2)
apart_exercise("1/(x^3 - x)", lambda s: 1 / (s.x ** 3 - s.x), 3)
apart_exercise("(x^2 + 1)/(x (x - 1)^2)", lambda s: (s.x ** 2 + 1) / (s.x * (s.x - 1) ** 2), 2)  # B/(x - 1) is 0
apart_exercise("(x^2 + 2)/(x (x - 1)^2)", lambda s: (s.x ** 2 + 2) / (s.x * (s.x - 1) ** 2), 3)
apart_exercise("5/((x - 2)(x + 3))", lambda s: 5 / ((s.x - 2) * (s.x + 3)), 2)


# ---- linear algebra

def _matrix(s, rows):
    return t.Matrix([[e if isinstance(e, t.Expr) else s(e) for e in row] for row in rows])


def _numeric(rows, env):
    def entry(e):
        if isinstance(e, t.Expr):
            return value(e, env)
        q = Fraction(*e) if isinstance(e, tuple) else Fraction(e)
        return mpmath.mpf(q.numerator) / q.denominator
    return mpmath.matrix([[entry(e) for e in row] for row in rows])


SYMBOL_VALUES = {"a": mpmath.mpf("0.37"), "b": mpmath.mpf("-1.3"), "c": mpmath.mpf("2.9"), "d": mpmath.mpf("0.81")}


def det_exercise(name, rows):
    @exercise("linear algebra", "det " + name)
    def run(pool):
        s = S(pool)
        r = rows(s)
        d = _matrix(s, r).det()
        want = mpmath.det(_numeric(r, SYMBOL_VALUES))
        return verdict(close(value(d, SYMBOL_VALUES), want), f"{d}")


def inverse_exercise(name, rows):
    @exercise("linear algebra", "inverse " + name)
    def run(pool):
        s = S(pool)
        r = rows(s)
        inv = _matrix(s, r).inverse().to_list()
        m = _numeric(r, SYMBOL_VALUES) * _numeric(inv, SYMBOL_VALUES)
        ok = all(close(m[i, j], 1 if i == j else 0) for i in range(m.rows) for j in range(m.cols))
        return verdict(ok, f"{inv}")


def eigen_exercise(name, rows):
    """The eigenvalues with multiplicity are those of mpmath.eig, as a multiset."""
    @exercise("linear algebra", "eigenvalues " + name)
    def run(pool):
        s = S(pool)
        r = rows(s)
        ev = _matrix(s, r).eigenvals()
        got = []
        for lam, mult in ev.items():
            got += [value(lam)] * mult
        want = list(mpmath.eig(_numeric(r, {}))[0])
        if len(got) != len(want):
            return "wrong", f"{ev}"
        for w in want:
            i = next((i for i, g in enumerate(got) if close(g, w, mpmath.mpf(10) ** -12)), None)
            if i is None:
                return "wrong", f"{ev} misses {w}"
            got.pop(i)
        return "right", ""


det_exercise("3x3", lambda s: [[2, -1, 0], [1, 3, 2], [0, 1, 4]])
det_exercise("triangular 4x4", lambda s: [[2, 1, 5, 7], [0, 3, 1, 2], [0, 0, -1, 4], [0, 0, 0, 5]])
det_exercise("[[a, b], [c, d]]", lambda s: [[s.a, s.b], [s.c, s.d]])
det_exercise("Vandermonde in a, b, c", lambda s: [[1, s.a, s.a ** 2], [1, s.b, s.b ** 2], [1, s.c, s.c ** 2]])
det_exercise("singular 3x3", lambda s: [[1, 2, 3], [4, 5, 6], [7, 8, 9]])
det_exercise("4x4 of small integers", lambda s: [[1, 0, 2, -1], [3, 0, 0, 5], [2, 1, 4, -3], [1, 0, 5, 0]])
inverse_exercise("[[2, 1], [1, 1]]", lambda s: [[2, 1], [1, 1]])
inverse_exercise("3x3", lambda s: [[1, 2, 3], [0, 1, 4], [5, 6, 0]])
inverse_exercise("[[a, b], [c, d]]", lambda s: [[s.a, s.b], [s.c, s.d]])
inverse_exercise("Hilbert 3x3", lambda s: [[1, (1, 2), (1, 3)], [(1, 2), (1, 3), (1, 4)], [(1, 3), (1, 4), (1, 5)]])
inverse_exercise("rotation by a", lambda s: [[t.cos(s.a), -t.sin(s.a)], [t.sin(s.a), t.cos(s.a)]])
eigen_exercise("[[2, 1], [1, 2]]", lambda s: [[2, 1], [1, 2]])
eigen_exercise("[[4, 1], [2, 3]]", lambda s: [[4, 1], [2, 3]])
eigen_exercise("[[1, 2], [2, 1]]", lambda s: [[1, 2], [2, 1]])
eigen_exercise("[[2, 0, 0], [0, 3, 4], [0, 4, 9]]", lambda s: [[2, 0, 0], [0, 3, 4], [0, 4, 9]])
eigen_exercise("rotation [[0, -1], [1, 0]]", lambda s: [[0, -1], [1, 0]])
eigen_exercise("[[1, 1], [0, 1]]", lambda s: [[1, 1], [0, 1]])
eigen_exercise("[[6, -2], [-2, 9]]", lambda s: [[6, -2], [-2, 9]])
eigen_exercise("3x3 with eigenvalues 1, 2, 3", lambda s: [[2, 0, 0], [1, 2, -1], [1, 0, 1]])
eigen_exercise("[[1, 2], [3, 4]]", lambda s: [[1, 2], [3, 4]])
solve_exercise("linear 3x3: x + 2y + 3z = 14, 2x - y + z = 3, 3x + y - z = 2",
               lambda s: [s.x + 2 * s.y + 3 * s.z - 14, 2 * s.x - s.y + s.z - 3, 3 * s.x + s.y - s.z - 2],
               lambda s: [s.x, s.y, s.z], [(1, 2, 3)])


# ---- differential equations

def ode_exercise(name, equation, order, points=(0.3, 0.8, 1.4)):
    """dsolve(equation = 0) for y(x): a general solution (as many constants as the order) that
    substitutes to 0 for random values of its constants."""
    @exercise("ode", name)
    def run(pool):
        s = S(pool)
        ds = [pool.symbol("dy"), pool.symbol("d2y"), pool.symbol("d3y")][:order]
        eq = equation(s, s.y, *ds)
        sols = t.dsolve(eq, s.x, s.y, ds)
        sol = sols[0]
        if sol["y_of_x"] is None:
            raise Unjudged(f"implicit answer {sol['implicit_relation']}")
        if len(sol["constants"]) != order:
            return "wrong", f"{sol['y_of_x']} has {len(sol['constants'])} constants for order {order}"
        rng = random.Random(name)
        consts = {c.node()[1]: mpmath.mpf(rng.uniform(-2, 2)) for c in sol["constants"]}
        y = sol["y_of_x"]
        for v in points:
            v = mpmath.mpf(v)
            Y = lambda u: value(y, {**consts, "x": u})
            derivs = [mpmath.diff(Y, v, i) for i in range(order + 1)]
            env = {**consts, "x": v, "y": derivs[0]}
            env.update({d.node()[1]: derivs[i + 1] for i, d in enumerate(ds)})
            r = value(eq, env)
            if not close(r, 0, mpmath.mpf(10) ** -12 * (1 + sum(abs(d) for d in derivs))):
                return "wrong", f"{y} leaves {r} at x = {v}"
        return "right", ""


ode_exercise("y' = y", lambda s, y, dy: dy - y, 1)
ode_exercise("y' + y = 0", lambda s, y, dy: dy + y, 1)
ode_exercise("y' = x y", lambda s, y, dy: dy - s.x * y, 1)
ode_exercise("y' + 2y = e^x", lambda s, y, dy: dy + 2 * y - t.exp(s.x), 1)
ode_exercise("y' = y^2", lambda s, y, dy: dy - y ** 2, 1)
ode_exercise("x y' + y = x^2", lambda s, y, dy: s.x * dy + y - s.x ** 2, 1)
ode_exercise("x y' = x + y", lambda s, y, dy: s.x * dy - s.x - y, 1)
ode_exercise("y' - y = x", lambda s, y, dy: dy - y - s.x, 1)
ode_exercise("y' = y cos x", lambda s, y, dy: dy - y * t.cos(s.x), 1)
ode_exercise("y' + y/x = 1", lambda s, y, dy: dy + y / s.x - 1, 1)
ode_exercise("y'' + y = 0", lambda s, y, dy, d2y: d2y + y, 2)
ode_exercise("y'' - y = 0", lambda s, y, dy, d2y: d2y - y, 2)
ode_exercise("y'' - 3y' + 2y = 0", lambda s, y, dy, d2y: d2y - 3 * dy + 2 * y, 2)
ode_exercise("y'' + 2y' + y = 0", lambda s, y, dy, d2y: d2y + 2 * dy + y, 2)
ode_exercise("y'' + 4y = sin x", lambda s, y, dy, d2y: d2y + 4 * y - t.sin(s.x), 2)
ode_exercise("y'' - y = e^x", lambda s, y, dy, d2y: d2y - y - t.exp(s.x), 2)
ode_exercise("y'' + y = tan x", lambda s, y, dy, d2y: d2y + y - t.tan(s.x), 2)
ode_exercise("y'' + y' = x", lambda s, y, dy, d2y: d2y + dy - s.x, 2)
ode_exercise("x^2 y'' + x y' - y = 0", lambda s, y, dy, d2y: s.x ** 2 * d2y + s.x * dy - y, 2)
ode_exercise("y'' + 9y = 0", lambda s, y, dy, d2y: d2y + 9 * y, 2)
ode_exercise("y'' + 2y' + 5y = 0", lambda s, y, dy, d2y: d2y + 2 * dy + 5 * y, 2)
ode_exercise("y'' - 4y' + 4y = e^(2x)", lambda s, y, dy, d2y: d2y - 4 * dy + 4 * y - t.exp(2 * s.x), 2)
ode_exercise("y'' + y = x^2", lambda s, y, dy, d2y: d2y + y - s.x ** 2, 2)
ode_exercise("y''' - y = 0", lambda s, y, dy, d2y, d3y: d3y - y, 3)


# ---- sums, products and recurrences

def sum_exercise(name, term, lo, hi, want=None):
    """Σ_{k=lo}^{hi} term: with hi = n, compared with the exact partial sums for n = lo … lo + 6;
    with hi = ∞, with the textbook value `want`."""
    @exercise("sum", name)
    def run(pool):
        s = S(pool)
        f = term(s)
        h = hi(s)
        r = t.sum_definite(f, s.k, s(lo), h).value
        if want is not None:
            return verdict(close(value(r), want), f"{r}")
        for n in range(lo, lo + 7):
            exact = mpmath.fsum(value(f, {"k": mpmath.mpf(k), "x": mpmath.mpf("0.3")}) for k in range(lo, n + 1))
            got = value(r, {"n": mpmath.mpf(n), "x": mpmath.mpf("0.3")})
            if not close(got, exact):
                return "wrong", f"{r} at n = {n}: {got} against {exact}"
        return "right", ""


N = lambda s: s.n
sum_exercise("k for k = 1..n", lambda s: s.k, 1, N)
sum_exercise("k^2 for k = 1..n", lambda s: s.k ** 2, 1, N)
sum_exercise("k^3 for k = 1..n", lambda s: s.k ** 3, 1, N)
sum_exercise("2^k for k = 0..n", lambda s: s(2) ** s.k, 0, N)
sum_exercise("1/(k (k + 1)) for k = 1..n", lambda s: 1 / (s.k * (s.k + 1)), 1, N)
sum_exercise("(1/2)^k for k = 0..oo", lambda s: s((1, 2)) ** s.k, 0, PINF, 2)
sum_exercise("1/k^2 for k = 1..oo", lambda s: 1 / s.k ** 2, 1, PINF, mpmath.pi ** 2 / 6)
sum_exercise("1/k^4 for k = 1..oo", lambda s: 1 / s.k ** 4, 1, PINF, mpmath.pi ** 4 / 90)
sum_exercise("1/k^2 for k = 1..oo with oo written pool.symbol('\u221e')", lambda s: 1 / s.k ** 2, 1,
             lambda s: s.p.symbol("\u221e"), mpmath.pi ** 2 / 6)
sum_exercise("k 2^k for k = 0..n", lambda s: s.k * s(2) ** s.k, 0, N)
sum_exercise("k k! for k = 1..n", lambda s: s.k * t.gamma(s.k + 1), 1, N)
sum_exercise("2k - 1 for k = 1..n", lambda s: 2 * s.k - 1, 1, N)
sum_exercise("x^k for k = 0..n", lambda s: s.x ** s.k, 0, N)
sum_exercise("1/((2k - 1)(2k + 1)) for k = 1..n", lambda s: 1 / ((2 * s.k - 1) * (2 * s.k + 1)), 1, N)
sum_exercise("k (k + 1) for k = 1..n", lambda s: s.k * (s.k + 1), 1, N)
sum_exercise("1/(k (k + 2)) for k = 1..n", lambda s: 1 / (s.k * (s.k + 2)), 1, N)
sum_exercise("(2/3)^k for k = 1..n", lambda s: s((2, 3)) ** s.k, 1, N)


def product_exercise(name, term, lo):
    @exercise("sum", "product of " + name)
    def run(pool):
        s = S(pool)
        f = term(s)
        r = t.product_definite(f, s.k, s(lo), s.n).value
        for n in range(lo, lo + 6):
            exact = mpmath.fprod(value(f, {"k": mpmath.mpf(k)}) for k in range(lo, n + 1))
            got = value(r, {"n": mpmath.mpf(n)})
            if not close(got, exact):
                return "wrong", f"{r} at n = {n}: {got} against {exact}"
        return "right", ""


product_exercise("k for k = 1..n", lambda s: s.k, 1)
product_exercise("(k + 1)/k for k = 1..n", lambda s: (s.k + 1) / s.k, 1)


def recurrence_exercise(name, equation, initials, order):
    """rsolve: the answer meets the recurrence for n = 0 … 7 and the initial values."""
    @exercise("sum", "recurrence " + name)
    def run(pool):
        s = S(pool)
        u = lambda m: pool.func("u", [s.n + m])
        eq = equation(s, u)
        r = t.rsolve(eq, s.n, "u", {i: s(v) for i, v in initials.items()})
        U = lambda m: value(r, {"n": mpmath.mpf(m)})
        for i, v in initials.items():
            if not close(U(i), v):
                return "wrong", f"{r}: u({i}) = {U(i)}, not {v}"
        from mp_eval import mp_value
        funcs = {**FUNCTIONS, "u": lambda arg: U(int(mpmath.nint(arg)))}
        for m in range(0, 8):
            res = mp_value(eq, {"n": mpmath.mpf(m)}, funcs=funcs, nodes=NODES)
            if not close(res, 0, mpmath.mpf(10) ** -15 * (1 + abs(U(m + order)))):
                return "wrong", f"{r} leaves {res} at n = {m}"
        return "right", ""


recurrence_exercise("Fibonacci", lambda s, u: u(2) - u(1) - u(0), {0: 0, 1: 1}, 2)
recurrence_exercise("u(n+1) = 2 u(n) + 1", lambda s, u: u(1) - 2 * u(0) - 1, {0: 0}, 1)
recurrence_exercise("u(n+2) = 4 u(n)", lambda s, u: u(2) - 4 * u(0), {0: 1, 1: 0}, 2)
recurrence_exercise("u(n+1) = u(n) + n", lambda s, u: u(1) - u(0) - s.n, {0: 0}, 1)
recurrence_exercise("u(n+2) - 5u(n+1) + 6u(n) = 0", lambda s, u: u(2) - 5 * u(1) + 6 * u(0), {0: 1, 1: 4}, 2)


# ---------------------------------------------------------------- known refusals
#
# The exercises refused today, each with the reason it is refused; the test fails when another
# one is refused and reports one of these that now answers.

KNOWN_REFUSALS = {
    "derivative: x^x": "a power whose exponent holds the variable has no differentiation rule (E-DIFF-002)",
    "derivative: 2^x": "a power whose exponent holds the variable has no differentiation rule (E-DIFF-002)",
    "solve: x^3 - 6x^2 + 11x - 6 = 0": "a univariate degree above 2 is not solved in closed form (E-SOLVE-002)",
    "solve: x^4 - 5x^2 + 4 = 0": "a univariate degree above 2 is not solved in closed form (E-SOLVE-002)",
    "solve: x^3 = 8": "a univariate degree above 2 is not solved in closed form (E-SOLVE-002)",
    "simplify: sin 2x - 2 sin x cos x": "simplify_trig leaves sin(2x) - sin(2x) uncollected",
    "simplify: cos^2 - sin^2 - cos 2x": "simplify_trig leaves cos(2x) - cos(2x) uncollected",
    "simplify: tan x cos x": "simplify_trig leaves cos(x)·cos(x)^-1 uncancelled",
    "simplify: 2(x + 1) - 2x": "simplify does not distribute 2 over x + 1, so the terms do not meet",
    "sum: (1/2)^k for k = 0..oo": "only the even p-series are summed to ∞ (E-SUM-002)",
}


# ---------------------------------------------------------------- running

def run_exercise(ex):
    """(verdict, detail) of one exercise in a fresh pool. A library error is a refusal; an
    exception of any other kind propagates (it is a fault of the table or of the judge)."""
    pool = t.ExprPool()
    try:
        return ex.run(pool)
    except Unjudged:
        raise
    except NotFinite as exc:
        return "wrong", str(exc)
    except (t.TalvoroError, ValueError) as exc:
        return "refused", f"{type(exc).__name__}: {str(exc).splitlines()[0][:160]}"


def _run_isolated(ex, seconds=60):
    import os
    import pickle
    import signal
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            out = run_exercise(ex)
        except BaseException as exc:  # noqa: BLE001
            out = ("error", f"{type(exc).__name__}: {exc}")
        os.write(w, pickle.dumps(out))
        os._exit(0)
    os.close(w)
    import select
    ready, _, _ = select.select([r], [], [], seconds)
    if not ready:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(r)
        return "refused", f"did not end within {seconds} s"
    data = b""
    while chunk := os.read(r, 65536):
        data += chunk
    os.close(r)
    os.waitpid(pid, 0)
    return pickle.loads(data) if data else ("error", "the child died")


def main(argv):
    isolated = "--isolated" in argv
    tally = {}
    rows = []
    for ex in EXERCISES:
        if isolated:
            v, detail = _run_isolated(ex)
        else:
            try:
                v, detail = run_exercise(ex)
            except Exception as exc:  # noqa: BLE001
                v, detail = "error", f"{type(exc).__name__}: {exc}"
        tally[v] = tally.get(v, 0) + 1
        rows.append((ex, v, detail))
        print(f"{v:8} {ex.area:18} {ex.name}" + (f"  — {detail}" if v != "right" else ""), flush=True)
    print()
    print(f"{len(EXERCISES)} exercises: " + ", ".join(f"{tally.get(k, 0)} {k}" for k in
                                                      ("right", "refused", "wrong", "error")))
    areas = sorted({ex.area for ex in EXERCISES})
    for area in areas:
        sub = [v for ex, v, _ in rows if ex.area == area]
        print(f"  {area:18} " + ", ".join(f"{sub.count(k)} {k}" for k in ("right", "refused", "wrong", "error")
                                          if sub.count(k)))


if __name__ == "__main__":
    main(sys.argv[1:])
