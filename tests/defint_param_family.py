"""Random definite integrals with parameters, judged by mathematics.

Integrands whose poles move with one or two parameters: through the arguments of tan, sin, cos,
sinh, cosh, exp and log (tan(φ·x), 1/sin(x + φ), e^x/(e^x − φ), cos x/(sin x − φ), 1/log(x/φ),
sinh x/(cosh x − φ), …), through rational denominators (1/(x − φ)^k, x/(x² − ψ), x^(n−1)/(x^n − φ)
of degree n up to 20), numerators that cancel the pole at some parameter values ((x − c)/(x − φ),
cos x·(sin x − c)/(sin x − φ)), and controls whose poles no admissible value brings onto the
interval (tan(x/(a² + 2)) on [0, 1]). The intervals are fixed, have an end that moves with the
parameter, or are rays [v, ∞) and (−∞, v] with a fixed or moving end. Parameters are real,
positive, non-zero or integer.

Every pole of each integrand is known in closed form here (the branches (k + 1/2)π/φ of tan(φ·x),
log φ for φ > 0, ±acos φ + 2kπ, …), so whether the integral converges at a parameter value is
decided by mpmath at 30 digits: it diverges when a pole that the numerator does not cancel lies
on the closed interval, or when a tail at an infinite end does not decay. The parameter values
examined are a grid of the domain and the values at which a pole meets an end of the interval or
its middle (found by bisection on each branch of poles), with neighbours on both sides of each.

Judgement of a call:

* a value with side conditions is wrong when at some examined value where the conditions hold the
  integral diverges, or differs from mpmath's quadrature (split at the points where the integrand's
  terms blow up and cancel); a value without conditions must hold at every examined admissible
  value; conditions that hold at no examined value where the integral converges are wrong too;
* a refusal that names a value ("This holds at a = …") is wrong when that value is not admissible
  or puts no pole on the closed interval (within the rounding of f64 values); a refusal that calls
  the integral divergent for every value while it converges for some is wrong; any other refusal
  is right when the integral diverges at some admissible value, and is counted as "refused" when
  it converges at every one.

Run as a script: `python3 tests/defint_param_family.py [count] seed…` prints right / wrong /
refused for each seed, with the wrong and refused cases.
"""
import itertools
import math
import random
import re
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import budgets
from judges import judge_integral_refusal, quad_split

mp = mpmath
DPS = 30
K = 14  # branches k = −K … K of periodic families of poles

DOMAINS = {
    "real": t.Domain.Real,
    "positive": t.Domain.Positive,
    "nonzero": t.Domain.NonZero,
    "integer": t.Domain.Integer,
}


def admissible(dom, v):
    if dom == "positive":
        return v > 0
    if dom == "nonzero":
        return v != 0
    if dom == "integer":
        return v == int(v)
    return True


# ----------------------------------------------------------------------------------------------
# mpmath evaluation of talvoro expressions, compiled once into closures

_FUNCS = {
    "exp": mp.exp, "log": mp.log, "sqrt": mp.sqrt, "sin": mp.sin, "cos": mp.cos, "tan": mp.tan,
    "sinh": mp.sinh, "cosh": mp.cosh, "tanh": mp.tanh, "atan": mp.atan, "asin": mp.asin, "acos": mp.acos,
    "atanh": mp.atanh, "asinh": mp.asinh, "acosh": mp.acosh, "abs": abs, "li": mp.li, "Ei": mp.ei,
    "Si": mp.si, "Ci": mp.ci, "Shi": mp.shi, "Chi": mp.chi, "cot": mp.cot, "sec": mp.sec, "csc": mp.csc,
    "coth": mp.coth, "sign": mp.sign, "erf": mp.erf, "dilog": lambda z: mp.polylog(2, z),
    "lambert_w": mp.lambertw, "atan2": mp.atan2,
}


def compile_mp(e):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        v = int(node[1])
        return lambda env: mp.mpf(v)
    if tag == "rational":
        n, d = int(node[1]), int(node[2])
        return lambda env: mp.mpf(n) / d
    if tag == "float":
        v = node[1]
        return lambda env: mp.mpf(v)
    if tag == "symbol":
        name = node[1]
        if name == "pi":
            return lambda env: +mp.pi
        if name == "I":
            return lambda env: mp.mpc(0, 1)
        if name == "E":
            return lambda env: +mp.e
        return lambda env: env[name]
    if tag == "add":
        parts = [compile_mp(a) for a in node[1]]
        return lambda env: mp.fsum(p(env) for p in parts)
    if tag == "mul":
        parts = [compile_mp(a) for a in node[1]]

        def prod(env):
            r = mp.mpf(1)
            for p in parts:
                r *= p(env)
            return r

        return prod
    if tag == "pow":
        b, x = compile_mp(node[1]), compile_mp(node[2])
        return lambda env: mp.power(b(env), x(env))
    if tag == "func":
        fn = _FUNCS[node[1]]
        args = [compile_mp(a) for a in node[2]]
        return lambda env: fn(*[a(env) for a in args])
    if tag == "rootsum":
        raise ValueError("RootSum")
    raise ValueError(f"unexpected node {tag}")


def compile_mp_at(e, var, env):
    """e as a function of the one number bound to the symbol `var`, the other symbols fixed at the
    values of env: the same arithmetic as compile_mp, but every subexpression free of `var` is
    evaluated once here (at the working precision of the call), so that a quadrature evaluating
    the integrand at many points does only the arithmetic that depends on the point."""
    def build(e):
        """(True, value) for a subexpression free of var, (False, function of the point) else."""
        node = e.node()
        tag = node[0]
        if tag == "symbol" and node[1] == var:
            return False, lambda s: s
        if tag not in ("add", "mul", "pow", "func"):
            return True, compile_mp(e)(env)
        kids = [build(k) for k in (node[1] if tag in ("add", "mul") else node[1:3] if tag == "pow" else node[2])]
        if all(c for c, _ in kids):
            vals = [v for _, v in kids]
            if tag == "add":
                return True, mp.fsum(vals)
            if tag == "mul":
                r = mp.mpf(1)
                for v in vals:
                    r *= v
                return True, r
            if tag == "pow":
                return True, mp.power(*vals)
            return True, _FUNCS[node[1]](*vals)
        consts = [v for c, v in kids if c]
        fns = [v for c, v in kids if not c]
        if tag == "add":
            if len(fns) + len(consts) > 2:
                return False, lambda s: mp.fsum([*consts, *(f(s) for f in fns)])
            if consts:
                c, f = consts[0], fns[0]
                return False, lambda s: f(s) + c
            f, g = fns
            return False, lambda s: f(s) + g(s)
        if tag == "mul":
            c = mp.mpf(1)
            for v in consts:
                c *= v
            if len(fns) == 1:
                f = fns[0]
                return False, lambda s: c * f(s)

            def prod(s):
                r = c
                for f in fns:
                    r *= f(s)
                return r

            return False, prod
        if tag == "pow":
            (bc, b), (xc, x) = kids
            if xc and x == int(x):
                k = int(x)
                return False, lambda s: b(s) ** k
            if xc:
                return False, lambda s: mp.power(b(s), x)
            if bc:
                return False, lambda s: mp.power(b, x(s))
            return False, lambda s: mp.power(b(s), x(s))
        fn = _FUNCS[node[1]]
        parts = [(lambda s, v=v: v) if c else v for c, v in kids]
        return False, lambda s: fn(*[p(s) for p in parts])

    is_const, v = build(e)
    return (lambda s: v) if is_const else v


# ----------------------------------------------------------------------------------------------
# side conditions as printed ("(1 + (p * -1)) > 0", "(p + -1/2) ≠ 0")

_COND = re.compile(r"^(.*) (>|≥|<|≤|≠|=) 0$")


def condition_fn(text):
    m = _COND.match(text)
    if not m:
        return None
    body, rel = m.group(1), m.group(2)
    body = body.replace("^", "**")
    body = re.sub(r"(?<![\w.])(\d+)(?![\w.])", r"mpf(\1)", body)
    scope = {"mpf": mp.mpf, **{k: v for k, v in _FUNCS.items()}}
    try:
        code = compile(body, "<condition>", "eval")
    except SyntaxError:
        return None

    def value(env):
        local = dict(scope)
        local.update(env)
        local["pi"] = +mp.pi
        local["E"] = +mp.e
        return eval(code, {"__builtins__": {}}, local)  # noqa: S307

    return value, rel


def conditions_hold(fns, env):
    """True / False, or None when a condition sits on its boundary (within rounding)."""
    for value, rel in fns:
        try:
            v = value(env)
        except (ZeroDivisionError, ValueError, TypeError):
            return False
        if isinstance(v, mp.mpc):
            if abs(v.imag) > mp.mpf(10) ** -20:
                return False
            v = v.real
        if abs(v) < mp.mpf(10) ** -20:
            return None
        ok = {">": v > 0, "≥": v >= 0, "<": v < 0, "≤": v <= 0, "≠": v != 0, "=": v == 0}[rel]
        if not ok:
            return False
    return True


# ----------------------------------------------------------------------------------------------
# integrand families: f(φ), its poles as (branch, location) pairs for the value of φ, the points
# where terms cancel, whether a tail toward ±∞ diverges

def _lin(rng):
    c = Fraction(rng.choice([1, 1, 2, -1, 3])) / rng.choice([1, 1, 2])
    d = Fraction(rng.choice([0, 0, 1, -1, 2])) / rng.choice([1, 2])
    return c, d


def _q(pool, v):
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


def _ks(M, center=0):
    """The branches k = −K … K of a periodic family of poles, and as many around the branch
    `center` (the one nearest x = 0 when φ moves the family far: the poles 81 + kπ of
    1/tan(x − a²) at a = −9 reach [−1, −1/2] at k = −26)."""
    k0 = int(M.nint(center)) if M.isfinite(center) else 0
    return sorted(set(range(-K, K + 1)) | set(range(k0 - K, k0 + K + 1)))


class Family:
    """One integrand shape in the quantity φ (a number, or a tuple of numbers for two)."""

    def __init__(self, name, build, poles, periodic=False, cancels=None, tail=None, positive_x=False,
                 removable=None, phi_ok=None):
        self.name = name
        self.build = build          # (pool, x, φ expr) -> f
        self.poles = poles          # (φ, M) -> [(branch, location)]
        self.periodic = periodic    # (φ) -> bool: infinitely many poles along the line
        self.cancels = cancels      # (φ, location, M) -> bool: the numerator cancels that pole
        self.tail = tail            # (φ, side) -> bool: the tail toward side·∞ diverges
        self.positive_x = positive_x
        self.removable = removable  # (φ, M) -> points where terms blow up and cancel
        self.phi_ok = phi_ok        # (φ) -> bool: the integrand is defined (real) for this φ


def _tan_lin(phi, M):
    return [] if phi == 0 else [(k, (k + _half(M)) * M.pi / phi) for k in _ks(M)]


def _half(M):
    return mp.mpf(1) / 2


def _near(u, v):
    return abs(u - v) < mp.mpf(10) ** -(DPS - 5)


FAMILIES = {
    # transcendental, with an elementary antiderivative
    "tan(φx)": Family("tan(φx)", lambda P, x, f: t.tan(f * x), _tan_lin, periodic=lambda phi: phi != 0),
    "tan(x+φ)": Family("tan(x+φ)", lambda P, x, f: t.tan(x + f),
                       lambda phi, M: [(k, (k + _half(M)) * M.pi - phi) for k in _ks(M, phi / M.pi)], periodic=lambda phi: True),
    "1/sin(x+φ)": Family("1/sin(x+φ)", lambda P, x, f: 1 / t.sin(x + f),
                         lambda phi, M: [(k, k * M.pi - phi) for k in _ks(M, phi / M.pi)], periodic=lambda phi: True),
    "1/cos(φx)": Family("1/cos(φx)", lambda P, x, f: 1 / t.cos(f * x), _tan_lin, periodic=lambda phi: phi != 0),
    "1/tan(x-φ)": Family("1/tan(x-φ)", lambda P, x, f: 1 / t.tan(x - f),
                         lambda phi, M: [(k, k * M.pi + phi) for k in _ks(M, -phi / M.pi)], periodic=lambda phi: True),
    "1/sin(x+φ)^2": Family("1/sin(x+φ)^2", lambda P, x, f: 1 / t.sin(x + f) ** 2,
                           lambda phi, M: [(k, k * M.pi - phi) for k in _ks(M, phi / M.pi)], periodic=lambda phi: True),
    "1/cos(x+φ)^2": Family("1/cos(x+φ)^2", lambda P, x, f: 1 / t.cos(x + f) ** 2,
                           lambda phi, M: [(k, (k + _half(M)) * M.pi - phi) for k in _ks(M, phi / M.pi)],
                           periodic=lambda phi: True),
    "e^x/(e^x-φ)": Family("e^x/(e^x-φ)", lambda P, x, f: t.exp(x) / (t.exp(x) - f),
                          lambda phi, M: [(0, M.log(phi))] if phi > 0 else [],
                          tail=lambda phi, side: side > 0 or phi == 0),
    "e^x/(e^x-e^φ)": Family("e^x/(e^x-e^φ)", lambda P, x, f: t.exp(x) / (t.exp(x) - t.exp(f)),
                            lambda phi, M: [(0, phi)], tail=lambda phi, side: side > 0),
    "cos/(sin-φ)": Family("cos/(sin-φ)", lambda P, x, f: t.cos(x) / (t.sin(x) - f),
                          lambda phi, M: ([] if abs(phi) > 1 else
                                          [((k, 0), M.asin(phi) + 2 * k * M.pi) for k in _ks(M)] +
                                          [((k, 1), M.pi - M.asin(phi) + 2 * k * M.pi) for k in _ks(M)]),
                          periodic=lambda phi: abs(phi) <= 1, tail=lambda phi, side: True),
    "sin/(cos-φ)": Family("sin/(cos-φ)", lambda P, x, f: t.sin(x) / (t.cos(x) - f),
                          lambda phi, M: ([] if abs(phi) > 1 else
                                          [((k, 0), M.acos(phi) + 2 * k * M.pi) for k in _ks(M)] +
                                          [((k, 1), -M.acos(phi) + 2 * k * M.pi) for k in _ks(M)]),
                          periodic=lambda phi: abs(phi) <= 1, tail=lambda phi, side: True),
    "cos/(sin-sinφ)": Family("cos/(sin-sinφ)", lambda P, x, f: t.cos(x) / (t.sin(x) - t.sin(f)),
                             lambda phi, M: [((k, 0), phi + 2 * k * M.pi) for k in _ks(M, -phi / (2 * M.pi))] +
                             [((k, 1), M.pi - phi + 2 * k * M.pi) for k in _ks(M, phi / (2 * M.pi))],
                             periodic=lambda phi: True, tail=lambda phi, side: True),
    "sinh/(cosh-φ)": Family("sinh/(cosh-φ)", lambda P, x, f: t.sinh(x) / (t.cosh(x) - f),
                            lambda phi, M: [] if phi < 1 else [(0, M.acosh(phi)), (1, -M.acosh(phi))],
                            tail=lambda phi, side: True),
    "cosh/(sinh-φ)": Family("cosh/(sinh-φ)", lambda P, x, f: t.cosh(x) / (t.sinh(x) - f),
                            lambda phi, M: [(0, M.asinh(phi))], tail=lambda phi, side: True),
    "1/log(x/φ)": Family("1/log(x/φ)", lambda P, x, f: 1 / t.log(x / f), lambda phi, M: [(0, phi)],
                         positive_x=True, tail=lambda phi, side: True, phi_ok=lambda phi: phi > 0),
    "1/(x-log φ)": Family("1/(x-log φ)", lambda P, x, f: 1 / (x - t.log(f)), lambda phi, M: [(0, M.log(phi))],
                          phi_ok=lambda phi: phi > 0, tail=lambda phi, side: True),
    "cos(sin-c)/(sin-φ)": Family("cos(sin-c)/(sin-φ)",
                                 lambda P, x, f: t.cos(x) * (t.sin(x) - P.rational(1, 2)) / (t.sin(x) - f),
                                 lambda phi, M: ([] if abs(phi) > 1 else
                                                 [((k, 0), M.asin(phi) + 2 * k * M.pi) for k in _ks(M)] +
                                                 [((k, 1), M.pi - M.asin(phi) + 2 * k * M.pi) for k in _ks(M)]),
                                 periodic=lambda phi: abs(phi) <= 1 and not _near(phi, mp.mpf(1) / 2),
                                 cancels=lambda phi, loc, M: _near(phi, mp.mpf(1) / 2), tail=lambda phi, side: True),
    # rational denominators
    "1/(x-φ)": Family("1/(x-φ)", lambda P, x, f: 1 / (x - f), lambda phi, M: [(0, phi)], tail=lambda phi, s: True),
    "1/(x-φ)^2": Family("1/(x-φ)^2", lambda P, x, f: 1 / (x - f) ** 2, lambda phi, M: [(0, phi)]),
    "(x+2)/(x-φ)^3": Family("(x+2)/(x-φ)^3", lambda P, x, f: (x + 2) / (x - f) ** 3, lambda phi, M: [(0, phi)],
                            cancels=lambda phi, loc, M: False),
    "x/(x^2-φ)": Family("x/(x^2-φ)", lambda P, x, f: x / (x**2 - f),
                        lambda phi, M: [] if phi < 0 else ([(0, M.sqrt(phi)), (1, -M.sqrt(phi))] if phi > 0 else
                                                           [(0, M.mpf(0))]),
                        tail=lambda phi, s: True),
    "x/(x^2-φ)^2": Family("x/(x^2-φ)^2", lambda P, x, f: x / (x**2 - f) ** 2,
                          lambda phi, M: [] if phi < 0 else ([(0, M.sqrt(phi)), (1, -M.sqrt(phi))] if phi > 0 else
                                                             [(0, M.mpf(0))])),
    "(x-1)/(x-φ)": Family("(x-1)/(x-φ)", lambda P, x, f: (x - 1) / (x - f), lambda phi, M: [(0, phi)],
                          cancels=lambda phi, loc, M: _near(phi, 1), tail=lambda phi, s: True),
    "x^16/(x^17-φ)": Family("x^16/(x^17-φ)", lambda P, x, f: x**16 / (x**17 - f),
                            lambda phi, M: [(0, (1 if phi >= 0 else -1) * M.power(abs(phi), M.mpf(1) / 17))],
                            tail=lambda phi, s: True),
    "x^19/(x^20-φ)": Family("x^19/(x^20-φ)", lambda P, x, f: x**19 / (x**20 - f),
                            lambda phi, M: [] if phi < 0 else [(0, M.power(phi, M.mpf(1) / 20)),
                                                               (1, -M.power(phi, M.mpf(1) / 20))],
                            tail=lambda phi, s: True),
    "(2x+φ)/(x^2+φx+1)": Family("(2x+φ)/(x^2+φx+1)", lambda P, x, f: (2 * x + f) / (x**2 + f * x + 1),
                                lambda phi, M: [] if phi * phi < 4 else
                                [(0, (-phi + M.sqrt(phi * phi - 4)) / 2), (1, (-phi - M.sqrt(phi * phi - 4)) / 2)],
                                tail=lambda phi, s: True),
    "(2x+φ)/(x^2+φx+1)^2": Family("(2x+φ)/(x^2+φx+1)^2", lambda P, x, f: (2 * x + f) / (x**2 + f * x + 1) ** 2,
                                  lambda phi, M: [] if phi * phi < 4 else
                                  [(0, (-phi + M.sqrt(phi * phi - 4)) / 2), (1, (-phi - M.sqrt(phi * phi - 4)) / 2)]),
    "e^x/(e^x-φ)^2": Family("e^x/(e^x-φ)^2", lambda P, x, f: t.exp(x) / (t.exp(x) - f) ** 2,
                            lambda phi, M: [(0, M.log(phi))] if phi > 0 else [],
                            tail=lambda phi, side: side < 0 and phi == 0),
    "sinh/(cosh-φ)^2": Family("sinh/(cosh-φ)^2", lambda P, x, f: t.sinh(x) / (t.cosh(x) - f) ** 2,
                              lambda phi, M: [] if phi < 1 else [(0, M.acosh(phi)), (1, -M.acosh(phi))]),
}

# controls: no admissible value of the parameter puts a pole on the line. (build, poles, periodic
# poles along the line, decays toward +∞ so that a ray [v, ∞) converges)
CONTROLS = {
    "tan(x/(a^2+2))": (lambda P, x, a: t.tan(x / (a**2 + 2)),
                       lambda env, M: [(k, (k + _half(M)) * M.pi * (env["a"] ** 2 + 2)) for k in _ks(M)], True, False),
    "x/(x^2+a^2+1)": (lambda P, x, a: x / (x**2 + a**2 + 1), lambda env, M: [], False, False),
    "x/(x^2+a^2+1)^2": (lambda P, x, a: x / (x**2 + a**2 + 1) ** 2, lambda env, M: [], False, True),
    "cos/(sin+a^2+2)": (lambda P, x, a: t.cos(x) / (t.sin(x) + a**2 + 2), lambda env, M: [], False, False),
    "e^x/(e^x+a^2)": (lambda P, x, a: t.exp(x) / (t.exp(x) + a**2), lambda env, M: [], False, False),
    "e^x/(e^x+a^2)^2": (lambda P, x, a: t.exp(x) / (t.exp(x) + a**2) ** 2, lambda env, M: [], False, True),
    "1/cos(x/(a^2+2))^2": (lambda P, x, a: 1 / t.cos(x / (a**2 + 2)) ** 2,
                           lambda env, M: [(k, (k + _half(M)) * M.pi * (env["a"] ** 2 + 2)) for k in _ks(M)], True,
                           False),
    "sinh/(cosh+a^2)": (lambda P, x, a: t.sinh(x) / (t.cosh(x) + a**2), lambda env, M: [], False, False),
    "sinh/(cosh+a^2)^2": (lambda P, x, a: t.sinh(x) / (t.cosh(x) + a**2) ** 2, lambda env, M: [], False, True),
}


# ----------------------------------------------------------------------------------------------
# cases

class Case:
    def __init__(self, pool, x, params, doms, f, lo_e, hi_e, lo_fn, hi_fn, poles_fn, periodic_fn, tail_fn,
                 removable_fn, label, ok_fn=None):
        self.pool, self.x, self.params, self.doms = pool, x, params, doms
        self.f, self.lo_e, self.hi_e = f, lo_e, hi_e
        self.lo_fn, self.hi_fn = lo_fn, hi_fn
        self.poles_fn, self.periodic_fn, self.tail_fn = poles_fn, periodic_fn, tail_fn
        self.removable_fn = removable_fn
        self.label = label
        self.ok_fn = ok_fn or (lambda env: True)

    def diverges(self, env, tol=None):
        """Whether the integral diverges at env (mpmath numbers), or None where the integrand is not
        defined for these values."""
        if not self.ok_fn(env):
            return None
        lo, hi = self.lo_fn(env), self.hi_fn(env)
        if lo > hi:
            lo, hi = hi, lo
        if tol is None:
            tol = mp.mpf(10) ** -(DPS - 5)
        infinite = mp.isinf(lo) or mp.isinf(hi)
        if infinite and self.periodic_fn(env):
            return True
        if mp.isinf(lo) and self.tail_fn(env, -1):
            return True
        if mp.isinf(hi) and self.tail_fn(env, 1):
            return True
        for key, c in self.poles_fn(env, mp):
            band = tol * (1 + abs(c))
            if lo + band < c < hi - band:
                return True
            if lo - band <= c <= hi + band and self._meets_nearby(env, key, tol):
                return True
        return False

    def _meets_nearby(self, env, key, tol):
        """Whether the pole `key`, a hair off the interval at env, meets it for parameter values
        within tol·(1 + |value|) of env: env then stands for a value where a pole meets an end
        (a root the examiner found to working precision), not for a value near which the pole
        only passes close to an end, as a tiny positive a puts the pole a² + 2 just above 2."""
        shifts = [dict(env)]
        for name, v in env.items():
            if name in self.params:
                for sign in (-1, 1):
                    near = dict(env)
                    near[name] = v + sign * tol * (1 + abs(v))
                    shifts.append(near)
        # the values are exact binary numbers: at four times the working precision a pole that
        # only passes within 10^-30 of an end is seen off it
        with mp.workdps(4 * mp.mp.dps):
            for near in shifts:
                try:
                    if not self.ok_fn(near):
                        continue
                    lo, hi = self.lo_fn(near), self.hi_fn(near)
                    poles = dict(self.poles_fn(near, mp))
                except (ValueError, ZeroDivisionError):
                    continue
                if lo > hi:
                    lo, hi = hi, lo
                if key in poles and lo <= poles[key] <= hi:
                    return True
        return False


def _phi_expr(pool, a, c, d):
    return _q(pool, c) * a + _q(pool, d) if d else _q(pool, c) * a


def random_case(rng, pool, x):
    dom = rng.choice(list(DOMAINS))
    a = pool.symbol("a", DOMAINS[dom])
    b = pool.symbol("b", DOMAINS[dom])
    kind = rng.choices(["fixed", "fixed2", "control", "moving", "ray"], weights=[10, 3, 2, 4, 4])[0]
    # the interval: fixed ends, a moving end s·a + d, or a ray
    lo = Fraction(rng.choice([-2, -1, 0, 0, 1, 2])) / rng.choice([1, 2])
    width = Fraction(rng.choice([1, 2, 3, 1])) / rng.choice([1, 2])
    if kind == "control":
        name = rng.choice(list(CONTROLS))
        build, poles, periodic, ray_ok = CONTROLS[name]
        f = build(pool, x, a)
        if ray_ok and rng.random() < 0.5:
            lo_e, hi_e = _q(pool, lo), pool.pos_infinity()
            lo_fn, hi_fn = (lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator), (lambda env: mp.inf)
        else:
            hi = lo + width
            lo_e, hi_e = _q(pool, lo), _q(pool, hi)
            lo_fn = lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator
            hi_fn = lambda env, hi=hi: mp.mpf(hi.numerator) / hi.denominator
        return Case(pool, x, ["a"], {"a": dom}, f, lo_e, hi_e, lo_fn, hi_fn,
                    lambda env, M, poles=poles: poles(env, M), lambda env, periodic=periodic: periodic,
                    lambda env, side: False, lambda env: [], f"control {name}")
    if kind == "fixed2":
        # two parameters
        shape = rng.choice(["1/(x-a-b)", "1/(x-a+2b)^2", "tan(ax+b)", "e^x/(e^x-a-b)", "cos/(sin-ab)",
                            "1/sin(x+a-b)"])
        if shape == "1/(x-a-b)":
            f, pf = 1 / (x - a - b), (lambda env, M: [(0, env["a"] + env["b"])])
            per = lambda env: False
        elif shape == "1/(x-a+2b)^2":
            f, pf = 1 / (x - a + 2 * b) ** 2, (lambda env, M: [(0, env["a"] - 2 * env["b"])])
            per = lambda env: False
        elif shape == "tan(ax+b)":
            f = t.tan(a * x + b)
            pf = lambda env, M: [] if env["a"] == 0 else [(k, ((k + _half(M)) * M.pi - env["b"]) / env["a"])
                                                           for k in _ks(M)]
            per = lambda env: env["a"] != 0
        elif shape == "e^x/(e^x-a-b)":
            f = t.exp(x) / (t.exp(x) - a - b)
            pf = lambda env, M: [(0, M.log(env["a"] + env["b"]))] if env["a"] + env["b"] > 0 else []
            per = lambda env: False
        elif shape == "cos/(sin-ab)":
            f = t.cos(x) / (t.sin(x) - a * b)
            pf = lambda env, M: ([] if abs(env["a"] * env["b"]) > 1 else
                                 [((k, 0), M.asin(env["a"] * env["b"]) + 2 * k * M.pi) for k in _ks(M)] +
                                 [((k, 1), M.pi - M.asin(env["a"] * env["b"]) + 2 * k * M.pi) for k in _ks(M)])
            per = lambda env: True
        else:
            f = 1 / t.sin(x + a - b)
            pf = lambda env, M: [(k, k * M.pi - env["a"] + env["b"]) for k in _ks(M, (env["a"] - env["b"]) / M.pi)]
            per = lambda env: True
        hi = lo + width
        return Case(pool, x, ["a", "b"], {"a": dom, "b": dom}, f, _q(pool, lo), _q(pool, hi),
                    lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator,
                    lambda env, hi=hi: mp.mpf(hi.numerator) / hi.denominator, pf, per, lambda env, s: True,
                    lambda env: [], f"two {shape}")
    fam = FAMILIES[rng.choice(list(FAMILIES))]
    c, d = _lin(rng)
    square = rng.random() < 0.15
    if fam.positive_x or (fam.phi_ok is not None and dom != "positive"):
        # a quantity that must be positive: a for a positive parameter, else a² + 1/4
        square = dom != "positive"
        c, d = (Fraction(1), Fraction(0)) if dom == "positive" else (Fraction(1), Fraction(1, 4))
    if square:
        phi_e = a**2 + _q(pool, d) if d else a**2
        phi_fn = lambda env, d=d: env["a"] ** 2 + mp.mpf(d.numerator) / d.denominator
    else:
        phi_e = _phi_expr(pool, a, c, d)
        phi_fn = lambda env, c=c, d=d: (mp.mpf(c.numerator) / c.denominator) * env["a"] + mp.mpf(d.numerator) / d.denominator
    f = fam.build(pool, x, phi_e)
    if fam.positive_x:
        lo = Fraction(rng.choice([1, 1, 2, 3])) / rng.choice([1, 2, 4])
    label_phi = ("a^2" if square else f"{c}a") + (f"+{d}" if d else "")
    def poles_fn(env, M, fam=fam, phi_fn=phi_fn):
        phi = phi_fn(env)
        return [(k, c) for k, c in fam.poles(phi, M) if not (fam.cancels and fam.cancels(phi, c, M))]

    periodic_fn = lambda env, fam=fam, phi_fn=phi_fn: bool(fam.periodic and fam.periodic(phi_fn(env)))
    tail_fn = lambda env, side, fam=fam, phi_fn=phi_fn: bool(fam.tail and fam.tail(phi_fn(env), side))
    ok_fn = (lambda env, fam=fam, phi_fn=phi_fn: fam.phi_ok(phi_fn(env))) if fam.phi_ok else None
    if kind in ("fixed", "fixed2"):
        hi = lo + width
        return Case(pool, x, ["a"], {"a": dom}, f, _q(pool, lo), _q(pool, hi),
                    lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator,
                    lambda env, hi=hi: mp.mpf(hi.numerator) / hi.denominator, poles_fn, periodic_fn, tail_fn,
                    lambda env: [], f"fixed {fam.name} φ={label_phi}", ok_fn)
    if kind == "moving":
        # one end s·a + e (the integrand keeps its parameter, or loses it: φ a number)
        if rng.random() < 0.5:
            k0 = Fraction(rng.choice([1, 2, -1, 3])) / rng.choice([1, 2])
            if fam.phi_ok or fam.positive_x:
                k0 = abs(k0) + 1
            f = fam.build(pool, x, _q(pool, k0))
            k0m = _mpf_of(k0)
            poles_fn = lambda env, M, fam=fam, k0m=k0m: [(k, c) for k, c in fam.poles(k0m, M)
                                                         if not (fam.cancels and fam.cancels(k0m, c, M))]
            periodic_fn = lambda env, fam=fam, k0m=k0m: bool(fam.periodic and fam.periodic(k0m))
            tail_fn = lambda env, side, fam=fam, k0m=k0m: bool(fam.tail and fam.tail(k0m, side))
            ok_fn = None
            label_phi = f"{k0}"
        s = Fraction(rng.choice([1, 2, -1, 1])) / rng.choice([1, 1, 2])
        e = Fraction(rng.choice([0, 1, -1, 2])) / rng.choice([1, 2])
        if fam.positive_x:
            # keep the moving end positive: s·a² + e with e > 0
            s, e = abs(s), abs(e) + Fraction(1, 2)
            moving = _q(pool, s) * a**2 + _q(pool, e)
            mfn = lambda env, s=s, e=e: (mp.mpf(s.numerator) / s.denominator) * env["a"] ** 2 + mp.mpf(e.numerator) / e.denominator
        else:
            moving = _q(pool, s) * a + _q(pool, e) if e else _q(pool, s) * a
            mfn = lambda env, s=s, e=e: (mp.mpf(s.numerator) / s.denominator) * env["a"] + mp.mpf(e.numerator) / e.denominator
        fixed_fn = lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator
        if rng.random() < 0.7:
            lo_e, hi_e, lo_fn, hi_fn = _q(pool, lo), moving, fixed_fn, mfn
        else:
            lo_e, hi_e, lo_fn, hi_fn = moving, _q(pool, lo), mfn, fixed_fn
        return Case(pool, x, ["a"], {"a": dom}, f, lo_e, hi_e, lo_fn, hi_fn, poles_fn, periodic_fn, tail_fn,
                    lambda env: [], f"moving {fam.name} φ={label_phi}", ok_fn)
    # a ray [v, ∞) or (−∞, v], v fixed or moving
    up = rng.random() < 0.6
    if fam.positive_x:
        up = True
    if rng.random() < 0.5:
        v_e, v_fn = _q(pool, lo), (lambda env, lo=lo: mp.mpf(lo.numerator) / lo.denominator)
    else:
        s = Fraction(rng.choice([1, 2, -1])) / rng.choice([1, 2])
        e = Fraction(rng.choice([0, 1, -1])) / rng.choice([1, 2])
        if fam.positive_x:
            v_e = _q(pool, abs(s)) * a**2 + _q(pool, abs(e) + 1)
            v_fn = lambda env, s=abs(s), e=abs(e) + 1: (mp.mpf(s.numerator) / s.denominator) * env["a"] ** 2 + mp.mpf(e.numerator) / e.denominator
        else:
            v_e = _q(pool, s) * a + _q(pool, e) if e else _q(pool, s) * a
            v_fn = lambda env, s=s, e=e: (mp.mpf(s.numerator) / s.denominator) * env["a"] + mp.mpf(e.numerator) / e.denominator
    inf = pool.pos_infinity()
    if up:
        lo_e, hi_e, lo_fn, hi_fn = v_e, inf, v_fn, (lambda env: mp.inf)
    else:
        lo_e, hi_e, lo_fn, hi_fn = -inf, v_e, (lambda env: -mp.inf), v_fn
    return Case(pool, x, ["a"], {"a": dom}, f, lo_e, hi_e, lo_fn, hi_fn, poles_fn, periodic_fn, tail_fn,
                lambda env: [], f"ray {fam.name} φ={label_phi}", ok_fn)


def _mpf_of(v):
    return mp.mpf(v.numerator) / v.denominator if isinstance(v, Fraction) else mp.mpf(v)


# ----------------------------------------------------------------------------------------------
# parameter values to examine

def _grid(dom):
    if dom == "integer":
        far = sorted({int(60 * 1.1 ** k) for k in range(1, 170)})
        return [Fraction(k) for k in range(-60, 61)] + [Fraction(s * v) for v in far for s in (1, -1)]
    g = [Fraction(k, 16) for k in range(-8 * 16, 8 * 16 + 1)] + [Fraction(s * v) for v in (10, 13, 20, 35, 60)
                                                                   for s in (1, -1)]
    g += [Fraction(1, 1000), Fraction(-1, 1000), Fraction(1, 64), Fraction(-1, 64)]
    return [v for v in g if admissible(dom, v)]


def _float_env(case, env):
    return {k: float(v) for k, v in env.items()}


def _branch_roots(case, pname, others, dom):
    """Values of the parameter `pname` (the others fixed) at which a pole meets an end of the
    interval or its middle, and neighbours of each on both sides."""
    if dom == "integer":
        return []
    grid = [i / 32 for i in range(-20 * 32, 20 * 32 + 1)]
    far = [20 * 1.1 ** k for k in range(1, 160)]
    grid = sorted([-v for v in far] + grid + far)

    def poles_at(v):
        env = dict(others)
        env[pname] = mp.mpf(v)
        try:
            if not case.ok_fn(env):
                return None
            lo, hi = case.lo_fn(env), case.hi_fn(env)
            ps = dict(case.poles_fn(env, mp))
        except (ValueError, ZeroDivisionError):
            return None
        return ps, lo, hi

    with mp.workdps(15):
        samples = [poles_at(v) for v in grid]
    # The first 40 crossings along the grid are examined; the search stops there (a periodic
    # family moved by a² crosses the ends hundreds of times over the grid).
    def crossings():
        for i in range(len(grid) - 1):
            s0, s1 = samples[i], samples[i + 1]
            if s0 is None or s1 is None:
                continue
            for key, c0 in s0[0].items():
                if key not in s1[0]:
                    continue
                c1 = s1[0][key]
                for which in ("lo", "hi", "mid"):
                    def gap(s, c):
                        lo, hi = s[1], s[2]
                        if which == "lo":
                            return None if mp.isinf(lo) else c - lo
                        if which == "hi":
                            return None if mp.isinf(hi) else c - hi
                        if mp.isinf(lo) or mp.isinf(hi):
                            return None
                        return c - (lo + hi) / 2
                    g0, g1 = gap(s0, c0), gap(s1, c1)
                    if g0 is None or g1 is None or (g0 > 0) == (g1 > 0) or abs(c1 - c0) > 2:
                        continue
                    lo_v, hi_v = mp.mpf(grid[i]), mp.mpf(grid[i + 1])
                    ok = True
                    for _ in range(110):
                        mid = (lo_v + hi_v) / 2
                        s = poles_at(mid)
                        if s is None or key not in s[0]:
                            ok = False
                            break
                        gm = gap(s, s[0][key])
                        if gm is None:
                            ok = False
                            break
                        if (gm > 0) == (g0 > 0):
                            lo_v = mid
                        else:
                            hi_v = mid
                    if not ok:
                        continue
                    root = (lo_v + hi_v) / 2
                    # a root at a simple rational (0, 1/2) is that rational: the bisection leaves it
                    # some 10^-32 away, on one side of the end it stands for
                    fr = Fraction(mp.nstr(root, 25)).limit_denominator(1000)
                    if abs(mp.mpf(fr.numerator) / fr.denominator - root) < mp.mpf(10) ** -(DPS - 6):
                        root = mp.mpf(fr.numerator) / fr.denominator
                    yield root, which
    out = list(itertools.islice(crossings(), 40))
    vals = []
    for root, which in out:
        vals.append(root)
        for delta in (mp.mpf(1) / 8, mp.mpf(1) / 1000):
            vals += [root - delta, root + delta]
    return [v for v in vals if admissible(dom, v)]


def examined_values(case, rng):
    """The parameter assignments to examine: (env, is_targeted)."""
    p0 = case.params[0]
    dom = case.doms[p0]
    envs = []
    if len(case.params) == 1:
        for v in _grid(dom):
            envs.append(({p0: _mpf_of(v)}, False))
        with mp.workdps(DPS):
            for v in _branch_roots(case, p0, {}, dom):
                envs.append(({p0: v}, True))
    else:
        p1 = case.params[1]
        coarse = [Fraction(k, 4) for k in range(-24, 25)] if dom != "integer" else [Fraction(k) for k in range(-12, 13)]
        coarse = [v for v in coarse if admissible(dom, v)]
        for u in coarse:
            for w in coarse:
                envs.append(({p0: _mpf_of(u), p1: _mpf_of(w)}, False))
        fixed = [v for v in (Fraction(1), Fraction(-1), Fraction(1, 2), Fraction(2), Fraction(-3, 2)) if admissible(dom, v)]
        with mp.workdps(DPS):
            for w in fixed:
                for v in _branch_roots(case, p0, {p1: _mpf_of(w)}, dom):
                    envs.append(({p0: v, p1: _mpf_of(w)}, True))
                for v in _branch_roots(case, p1, {p0: _mpf_of(w)}, dom):
                    envs.append(({p0: _mpf_of(w), p1: v}, True))
    return envs


# ----------------------------------------------------------------------------------------------
# judging

_HOLDS = re.compile(r"This holds at ([^;]*);")


def _named_values(text):
    m = _HOLDS.search(text)
    if not m:
        return None
    env = {}
    for part in m.group(1).split(", "):
        if " = " not in part:
            return None
        k, v = part.split(" = ", 1)
        try:
            env[k.strip()] = float(v)
        except ValueError:
            return None
    return env


def _value_by_substitution(case, value, env):
    """The value with the parameters replaced by the exact rationals of env and simplified, in
    mpmath; None unless every value of env is a simple rational and the result is finite."""
    subs = {}
    for name, v in env.items():
        fr = Fraction(mp.nstr(v, 25)).limit_denominator(1000)
        if abs(mp.mpf(fr.numerator) / fr.denominator - v) > mp.mpf(10) ** -20:
            return None
        sym = case.pool.symbol(name, DOMAINS[case.doms[name]])
        subs[sym] = _q(case.pool, fr)
    try:
        v = compile_mp(t.simplify(t.subs(value, subs)).value)({})
    except (ZeroDivisionError, ValueError, KeyError):
        return None
    return v if mp.isfinite(v) else None


def call(case, budget_ms):
    budgets.push_budget(wall_ms=budget_ms)
    try:
        return t.integrate_definite(case.f, case.x, case.lo_e, case.hi_e), None
    except (t.IntegrationError, t.BudgetExceededError) as e:
        return None, str(e).split("\nRemediation")[0]
    except Exception as e:  # noqa: BLE001 - any other exception is reported, not swallowed
        return None, f"EXCEPTION {type(e).__name__}: {e}"
    finally:
        t.pop_budget()


def judge(case, rng, budget_ms=20000):
    envs = examined_values(case, rng)
    name = f"{case.label}: ∫ {case.f} d{case.x} over [{case.lo_e}, {case.hi_e}] ({case.doms})"
    with mp.workdps(DPS):
        verdicts = [(env, case.diverges(env), tg) for env, tg in envs]
    defined = [(env, dv, tg) for env, dv, tg in verdicts if dv is not None]
    some_diverge = any(dv for _, dv, _ in defined)
    some_converge = any(dv is False for _, dv, _ in defined)
    r, text = call(case, budget_ms)
    if r is None:
        if text.startswith("EXCEPTION"):
            return "wrong", f"{name}: {text}"
        named = _named_values(text)
        if named is not None:
            for p in case.params:
                if p not in named:
                    return "wrong", f"{name}: refusal names no value of {p}: {text[:300]}"
                if not admissible(case.doms[p], Fraction(named[p])):
                    return "wrong", f"{name}: refused at an inadmissible value: {text[:300]}"
            with mp.workdps(DPS):
                env = {k: mp.mpf(v) for k, v in named.items() if k in case.params}
                dv = case.diverges(env, tol=mp.mpf(10) ** -9)
            if not dv:
                return "wrong", f"{name}: refused at a value where no pole lies on the interval: {text[:400]}"
            return "right", f"{name} (refused at a value with a pole)"
        return judge_integral_refusal(name, text, some_converge, some_diverge)
    conds = [c for s in r.steps for c in s["side_conditions"]]
    fns = []
    for c in conds:
        fn = condition_fn(c)
        if fn is None:
            return "wrong", f"{name}: unreadable condition {c!r} (value {r.value})"
        fns.append(fn)
    try:
        value = compile_mp(r.value)
    except (ValueError, KeyError) as e:
        return "wrong", f"{name}: value {r.value} not evaluable here ({e})"
    holding = []
    with mp.workdps(DPS):
        for env, dv, tg in defined:
            h = conditions_hold(fns, env)
            if not h:
                continue
            if dv:
                return "wrong", (f"{name}: {r.value} under {conds} at {dict((k, mp.nstr(v, 12)) for k, v in env.items())},"
                                 f" where the integral diverges")
            holding.append((env, tg))
    if some_converge and not holding:
        return "wrong", f"{name}: {r.value} under {conds}, which hold at no examined value where it converges"
    # values: the targeted ones (poles just outside) first, then a spread of grid values
    targeted = [e for e, tg in holding if tg]
    rest = [e for e, tg in holding if not tg]
    rng2 = random.Random(len(rest))
    chosen = rng2.sample(targeted, min(5, len(targeted))) + rng2.sample(rest, min(5, len(rest)))
    # small integers, where terms such as (1 − a²)·log|1 − a²| meet their removable points
    chosen += [e for e in rest if all(abs(v) <= 2 and v == int(v) for v in e.values())][:5]
    with mp.workdps(20):
        for env in chosen:
            lo, hi = case.lo_fn(env), case.hi_fn(env)
            sign = 1
            if lo > hi:
                lo, hi, sign = hi, lo, -1
            # a pole within 10^-8 of an end (a tiny positive a puts a² + 2 just above 2) leaves a
            # peak that quadrature at 20 digits does not resolve: no reference value there
            if any(min(abs(c - lo), abs(c - hi)) < mp.mpf(10) ** -8 * (1 + abs(c)) for _, c in case.poles_fn(env, mp)
                   if mp.isfinite(c) and mp.im(c) == 0):
                continue
            try:
                want = sign * quad_split(compile_mp_at(case.f, "x", env), lo, hi, case.removable_fn(env), piece=1)
            except (ZeroDivisionError, ValueError):
                continue
            try:
                got = value(env)
            except (ZeroDivisionError, ValueError):
                got = mp.nan
            if not mp.isfinite(want):
                continue
            if not mp.isfinite(got):
                # A value written with a removable singularity there (0·log 0 where the pole at an end
                # cancels): the value at that parameter is the simplified substitution.
                got = _value_by_substitution(case, r.value, env)
                if got is None:
                    return "wrong", f"{name}: {r.value} undefined at {env}; quadrature {want}"
            if not abs(got - want) <= mp.mpf(10) ** -9 * (1 + abs(want)):
                # A value whose terms cancel to far below their size ((φ − 1/2)·log|sin 2a − φ|
                # for φ = a² + 2 at a ≈ 10⁶ is 10¹³ of a value of 10⁻¹³) loses its digits at 20:
                # it is read again at 80 before it counts as wrong.
                with mp.workdps(80):
                    try:
                        again = value(env)
                    except (ZeroDivisionError, ValueError):
                        again = mp.nan
                if mp.isfinite(again):
                    got = again
            if not abs(got - want) <= mp.mpf(10) ** -9 * (1 + abs(want)):
                shown = {k: mp.nstr(v, 12) for k, v in env.items()}
                return "wrong", f"{name}: {r.value} under {conds} = {mp.nstr(got, 12)} at {shown}; quadrature {mp.nstr(want, 12)}"
    return "right", f"{name} (answered {r.value} under {conds})"


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    x = pool.symbol("x")
    return [random_case(rng, pool, x) for _ in range(count)], rng


def tally(seed, count, budget_ms=20000, verbose=False):
    pool = t.ExprPool()
    cases, rng = random_cases(pool, count, seed)
    out = {"right": [], "wrong": [], "refused": []}
    for i, case in enumerate(cases):
        verdict, detail = judge(case, rng, budget_ms)
        if verbose:
            print(f"  [{i}] {verdict}: {detail[:300]}", flush=True)
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    verbose = "-v" in sys.argv
    count = int(args[0]) if args else 100
    seeds = [int(s) for s in args[1:]] or [1, 2, 3]
    for seed in seeds:
        out = tally(seed, count, verbose=verbose)
        answered = sum(1 for d in out["right"] if "(answered " in d)
        print(f"seed {seed}: right {len(out['right'])} (answered {answered}), wrong {len(out['wrong'])}, "
              f"refused {len(out['refused'])}", flush=True)
        for w in out["wrong"]:
            print("   wrong:", w[:600])
        for w in out["refused"]:
            print("   refused:", w[:500])
