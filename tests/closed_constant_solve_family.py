"""The equations of tests/param_solve_family.py with their numbers written as closed forms: the
head's argument α·x + β carries a closed form of 0 (sin π, e^(iπ) + 1, (1 + i)² − 2i,
atan2(0, −1) − π, arg(−1) − π, cos(π/2), √2² − 2, log(−1) − iπ), the constant c of the right side
is c·D or c + Z (D a closed form of 1: cos i/cosh 1, −e^(iπ), 2·atan2(1, 0)/π, log(−1)/(iπ)) and
its coefficient k is k·D. The equation is the same function of x and a as its plain twin, so
param_solve_family's judge applies unchanged: existence and the samples are read from the plain
numbers, the solutions substituted at 60 digits (mpmath reads atan2 and arg), the side conditions
at the samples.

    PYTHONPATH=build/python python3 tests/closed_constant_solve_family.py [count] [seed…]
"""
import cmath
import contextlib
import math
import random
import sys

import mpmath

import mp_eval
import param_solve_family as plain
import talvoro as t
from judges import count_in_domains

mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)
mp_eval.FUNCS.setdefault("arg", mpmath.arg)


def zeros(p):
    """Closed forms of 0."""
    i, one, zero, pi = p.imaginary_unit(), p.integer(1), p.integer(0), p.symbol("pi", t.Domain.Real)
    return [t.sin(pi), t.exp(i * pi) + 1, (one + i) ** 2 - 2 * i, t.atan2(zero, -one) - pi, t.arg(-one) - pi,
            t.cos(pi / 2), t.sqrt(p.integer(2)) ** 2 - 2, t.log(-one) - i * pi]


def ones(p):
    """Closed forms of 1."""
    i, one, zero, pi = p.imaginary_unit(), p.integer(1), p.integer(0), p.symbol("pi", t.Domain.Real)
    return [t.cos(i) / t.cosh(one), -t.exp(i * pi), 2 * t.atan2(one, zero) / pi, t.log(-one) / (i * pi), one]


class _Heads:
    """The talvoro module as param_solve_family's judge sees it, with a closed form of 0 added to
    the argument of every head function."""

    def __init__(self, pool, rng):
        self.pool, self.rng = pool, rng

    def __getattr__(self, name):
        f = getattr(t, name)
        if name not in plain.HEADS:
            return f
        return lambda u: f(u + self.rng.choice(zeros(self.pool)))


def _names(lib, original):
    out = original(lib)
    if lib is mpmath:
        out.update(atan2=mpmath.atan2, arg=mpmath.arg)
    if lib is cmath:
        out.update(atan2=lambda y, x: math.atan2(complex(y).real, complex(x).real), arg=cmath.phase,
                   gamma=lambda z: math.gamma(complex(z).real))
    return out


def _holds_exactly(holds):
    """param_solve_family's test of a side condition at a sample, with a verdict that rests on
    rounding read again at DPS digits: a condition written with closed forms reads 2 − √2² as
    −4.4·10⁻¹⁶ in floating point, and at a = 2 the condition −2/3·(2 + acosh(2 − a/2) − √2²) > 0,
    0 there, would pass and have the solution 0 judged outside the positive domain."""

    def condition_holds(cond, env, names, robust):
        held = holds(cond, env, names, robust)
        if robust or not held or holds(cond, env, names, True):
            return held
        with mpmath.workdps(plain.DPS):
            scope = {**_names(mpmath, plain._names), **{k: mpmath.mpf(v) for k, v in env.items()}}
            try:
                value = mpmath.mpc(eval(cond[1], scope))
            except (ZeroDivisionError, ValueError):
                return False
            eps = mpmath.mpf(10) ** (20 - plain.DPS) * (1 + abs(value))
            if cond[0] == "ne":
                return abs(value) > eps
            if abs(value.imag) > eps:
                return False
            return {"gt": value.real > eps, "ge": value.real >= -eps, "real": True}[cond[0]]

    return condition_holds


@contextlib.contextmanager
def _disguised(pool, rng):
    """param_solve_family with the talvoro side of each equation written through closed forms."""
    rhs, names, lib, holds = plain.rhs, plain._names, plain.t, plain.condition_holds

    def disguised_rhs(shape, c, k, a):
        if not isinstance(a, t.Expr):
            return rhs(shape, c, k, a)
        q = lambda v: pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)
        cd = q(c) * rng.choice(ones(pool)) if rng.random() < 0.5 else q(c) + rng.choice(zeros(pool))
        return rhs(shape, cd, q(k) * rng.choice(ones(pool)), a)

    plain.rhs, plain._names, plain.t = disguised_rhs, lambda m: _names(m, names), _Heads(pool, rng)
    plain.condition_holds = _holds_exactly(holds)
    try:
        yield
    finally:
        plain.rhs, plain._names, plain.t, plain.condition_holds = rhs, names, lib, holds


def run(seed, count, domains=plain.DOMAINS):
    """(counts, details of the wrong and refused) over `count` cases, each in every domain."""
    rng = random.Random(seed + 7)

    def judge(pool, case, domain):
        with _disguised(pool, rng):
            return plain.judge(pool, case, domain, plain.COARSE_GRIDS)

    return count_in_domains(seed, count, plain.random_case, judge, domains, ("wrong", "refused"))


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    count = args[0] if args else 60
    for seed in args[1:] or [1]:
        counts, details = run(seed, count)
        print(f"seed {seed}: {counts}", flush=True)
        for kind in ("wrong", "refused"):
            for d in details[kind][:8]:
                print(f"   {kind}: {str(d)[:400]}")
