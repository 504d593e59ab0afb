"""Algebraic-function integration against SymPy's integrate, in one run: genus-zero radicals
(roots of linear fractional radicands), arcsine forms, Euler substitutions, the rationalizing and
generator substitutions, the power pull-back, the one-generator and simple-radical Risch routes,
elliptic integrals (EllipticF/E/Pi in the answer, checked on the interval where they hold) and
integrands without an elementary antiderivative.

Every antiderivative of either side is checked by numerical differentiation in mpmath (60
digits) at real points of the integrand's real branch (given per row); one that does not
differentiate back is a wrong answer. Outcomes: "ok", "decl" (a decline, or an unevaluated
Integral), "WRONG", "timeout".

    PYTHONPATH=build/python python3 bench/algebraic_integration.py [--repeat 3] [--timeout 60]

It prints per row the best time and outcome of each side, the counts, and per group and over
all rows the geometric mean of SymPy time / talvoro time over the rows both sides answer.
"""
import argparse
import math
import os
import signal
import sys
import time

import mpmath
import sympy

import talvoro

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from mp_eval import mp_value  # noqa: E402

mpmath.mp.dps = 60


class Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise Timeout()


signal.signal(signal.SIGALRM, _alarm)

INNER = ("0.21", "-0.43", "0.67")  # inside (−1, 1)
LINE = ("-1.7", "0.37", "2.2")
POS = ("0.37", "1.42", "2.81")


class Ns:
    """The builders of one side: sqrt, cube root, rationals and the elementary functions."""

    def __init__(self, sqrt, cbrt, rat, exp, tan, sin, cos):
        self.sqrt, self.cbrt, self.rat, self.exp, self.tan, self.sin, self.cos = sqrt, cbrt, rat, exp, tan, sin, cos


def _log_weight(n, P, dP, u, du):
    # B·√P with B = (u·P'/(2P) − u')/(P − u²): the derivative of ½·log((√P − u)/(√P + u)).
    return (u * dP / (2 * P) - du) / (P - u**2) * n.sqrt(P)


# (group, label, builder(x, ns), points)
ROWS = [
    ("genus-zero", "sqrt(x)", lambda x, n: n.sqrt(x), POS),
    ("genus-zero", "1/(1+cbrt(x+1))", lambda x, n: 1 / (1 + n.cbrt(x + 1)), POS),
    ("genus-zero", "sqrt((x+1)/(x-1))", lambda x, n: n.sqrt((x + 1) / (x - 1)), ("1.3", "2.2", "3.7")),
    ("genus-zero", "x*(2x+3)^(1/4)", lambda x, n: x * (2 * x + 3) ** n.rat(1, 4), POS),
    ("genus-zero", "x^2/sqrt(x+1)", lambda x, n: x**2 / n.sqrt(x + 1), POS),
    ("arcsine", "1/sqrt(1-x^2)", lambda x, n: 1 / n.sqrt(1 - x**2), INNER),
    ("arcsine", "sqrt(1-x^2)", lambda x, n: n.sqrt(1 - x**2), INNER),
    ("arcsine", "x^3*sqrt(1-x^2)", lambda x, n: x**3 * n.sqrt(1 - x**2), INNER),
    ("arcsine", "x^2/sqrt(2x-x^2)", lambda x, n: x**2 / n.sqrt(2 * x - x**2), ("0.2", "0.7", "1.6")),
    ("arcsine", "1/sqrt(3-2x^2)", lambda x, n: 1 / n.sqrt(3 - 2 * x**2), ("-1.1", "0.3", "1.0")),
    ("Euler", "1/sqrt(x^2+1)", lambda x, n: 1 / n.sqrt(x**2 + 1), LINE),
    ("Euler", "sqrt(x^2+1)", lambda x, n: n.sqrt(x**2 + 1), LINE),
    ("Euler", "1/sqrt(2x^2+1)", lambda x, n: 1 / n.sqrt(2 * x**2 + 1), LINE),
    ("Euler", "1/sqrt(2x^2+3)", lambda x, n: 1 / n.sqrt(2 * x**2 + 3), LINE),
    ("Euler", "x^2/sqrt(x^2+4x+5)", lambda x, n: x**2 / n.sqrt(x**2 + 4 * x + 5), LINE),
    ("Euler", "1/(x*sqrt(x^2+1))", lambda x, n: 1 / (x * n.sqrt(x**2 + 1)), LINE),
    ("Euler", "1/(x*sqrt(3-2x^2))", lambda x, n: 1 / (x * n.sqrt(3 - 2 * x**2)), ("-1.1", "0.3", "1.0")),
    ("substitution", "sqrt(tan(x))", lambda x, n: n.sqrt(n.tan(x)), ("0.2", "0.5", "1.3")),
    ("substitution", "cbrt(e^(2x+1))/(1+cbrt(e^(2x+1)))",
     lambda x, n: n.cbrt(n.exp(2 * x + 1)) / (1 + n.cbrt(n.exp(2 * x + 1))), LINE),
    ("substitution", "e^x*sqrt(1+e^(2x))", lambda x, n: n.exp(x) * n.sqrt(1 + n.exp(2 * x)), LINE),
    ("substitution", "sqrt(tan(x)^2+1)", lambda x, n: n.sqrt(n.tan(x) ** 2 + 1), ("-1.2", "0.3", "1.1")),
    ("substitution", "cos(x)*sqrt(1+sin(x))", lambda x, n: n.cos(x) * n.sqrt(1 + n.sin(x)), LINE),
    ("pull-back", "x^5*sqrt(x^6+1)", lambda x, n: x**5 * n.sqrt(x**6 + 1), LINE),
    ("pull-back", "x*sqrt(x^4+1)", lambda x, n: x * n.sqrt(x**4 + 1), LINE),
    ("pull-back", "x^3/sqrt(x^4+1)", lambda x, n: x**3 / n.sqrt(x**4 + 1), LINE),
    ("one-generator", "x+sqrt(1-x^2)", lambda x, n: x + n.sqrt(1 - x**2), INNER),
    ("one-generator", "(2x+1)*sqrt(x^2+x+1)", lambda x, n: (2 * x + 1) * n.sqrt(x**2 + x + 1), LINE),
    ("one-generator", "x^3+(3x-2)*sqrt(2+x-x^2)", lambda x, n: x**3 + (3 * x - 2) * n.sqrt(2 + x - x**2),
     ("-0.7", "0.1", "0.9")),
    ("one-generator", "sqrt(x^2-1)", lambda x, n: n.sqrt(x**2 - 1), ("1.2", "1.9", "3.1")),
    ("one-generator", "x^2*sqrt(x^3+1)", lambda x, n: x**2 * n.sqrt(x**3 + 1), ("-0.5", "0.3", "1.1")),
    ("one-generator", "(5x^4+3x^2)/(2*sqrt(x^5+x^3+1))",
     lambda x, n: (5 * x**4 + 3 * x**2) / (2 * n.sqrt(x**5 + x**3 + 1)), ("0.2", "0.8", "1.5")),
    ("one-generator", "x^2+x^3*sqrt(x^4+1)", lambda x, n: x**2 + x**3 * n.sqrt(x**4 + 1), LINE),
    ("elliptic", "sqrt(x^3+1)", lambda x, n: n.sqrt(x**3 + 1), ("0.3", "1.1", "2.2")),
    ("elliptic", "1/sqrt(x^3-x)", lambda x, n: 1 / n.sqrt(x**3 - x), ("1.3", "2.1", "3.4")),
    ("elliptic", "1/sqrt(x^3+1)", lambda x, n: 1 / n.sqrt(x**3 + 1), ("-0.5", "0.3", "2.2")),
    ("elliptic", "1/sqrt(1-x^4)", lambda x, n: 1 / n.sqrt(1 - x**4), ("-0.6", "0.2", "0.7")),
    ("elliptic", "1/sqrt(x^4+5x^2+4)", lambda x, n: 1 / n.sqrt(x**4 + 5 * x**2 + 4), ("0.4", "1.3", "2.6")),
    ("elliptic", "x/sqrt(x^3+1)", lambda x, n: x / n.sqrt(x**3 + 1), ("-0.5", "0.3", "2.2")),
    ("elliptic", "sqrt(1-x^4)", lambda x, n: n.sqrt(1 - x**4), ("-0.6", "0.2", "0.7")),
    ("elliptic", "sqrt(x^3-x)", lambda x, n: n.sqrt(x**3 - x), ("1.3", "2.1", "3.4")),
    ("simple-radical", "x^2*cbrt(x^3+1)", lambda x, n: x**2 * n.cbrt(x**3 + 1), ("-2.1", "0.3", "1.4")),
    ("simple-radical", "x^3*(x^4+1)^(1/4)", lambda x, n: x**3 * (x**4 + 1) ** n.rat(1, 4), LINE),
    ("simple-radical", "1/(x^3*cbrt(x^3+1))", lambda x, n: 1 / (x**3 * n.cbrt(x**3 + 1)), ("0.4", "1.3", "2.2")),
    ("simple-radical", "x^2/(x^3+1)^(2/3)", lambda x, n: x**2 / (x**3 + 1) ** n.rat(2, 3), POS),
    ("simple-radical", "1/(x*cbrt(x^3+1))", lambda x, n: 1 / (x * n.cbrt(x**3 + 1)), POS),
    # logarithmic parts on genus-one curves: torsion residue divisors, the logarithm of a function
    # built from lines of a Weierstrass model
    ("genus-one log", "1/(x*sqrt(x^3+1))", lambda x, n: 1 / (x * n.sqrt(x**3 + 1)), ("0.4", "1.3", "2.2")),
    ("genus-one log", "B*sqrt(-5x^4+13x^3-5x^2+x), u=x+x^2",
     lambda x, n: ((x + x**2) * (1 - 10 * x + 39 * x**2 - 20 * x**3) / (2 * (x - 5 * x**2 + 13 * x**3 - 5 * x**4))
                   - (1 + 2 * x)) / (x - 5 * x**2 + 13 * x**3 - 5 * x**4 - (x + x**2) ** 2)
     * n.sqrt(x - 5 * x**2 + 13 * x**3 - 5 * x**4), ("0.15", "0.8", "1.7")),
    ("genus-one log", "B*sqrt(2x^4-12x^3+47x^2-72x+36), u=x^2",
     lambda x, n: (x**2 * (8 * x**3 - 36 * x**2 + 94 * x - 72) / (2 * (2 * x**4 - 12 * x**3 + 47 * x**2 - 72 * x + 36))
                   - 2 * x) / (x**4 - 12 * x**3 + 47 * x**2 - 72 * x + 36)
     * n.sqrt(2 * x**4 - 12 * x**3 + 47 * x**2 - 72 * x + 36), ("0.6", "2.5", "7.3")),
    # residues at the places over ∞ of a quartic: Chebyshev's pseudo-elliptic integral (order 8)
    # and B·√P = d/dx ½·log((√P − u)/(√P + u)) with u² − P of degree ≤ 1
    ("genus-one log at ∞", "x/sqrt(x^4+10x^2-96x-71)", lambda x, n: x / n.sqrt(x**4 + 10 * x**2 - 96 * x - 71),
     ("-3.1", "-1.2", "4.3", "7.9")),
    ("genus-one log at ∞", "B*sqrt((x^2+x)^2+3x-6), u=x^2+x",
     lambda x, n: _log_weight(n, (x**2 + x) ** 2 + 3 * x - 6, 4 * x**3 + 6 * x**2 + 2 * x + 3, x**2 + x, 2 * x + 1),
     ("-3.4", "1.3", "2.6", "5.2")),
    ("genus-one log at ∞", "B*sqrt(x^4+x^2-2x), u=x^2+1",
     lambda x, n: _log_weight(n, x**4 + x**2 - 2 * x, 4 * x**3 + 2 * x - 2, x**2 + 1, 2 * x), ("-2.2", "1.3", "3.9")),
    # logarithmic parts on curves of genus 2 and 3 with torsion residue divisors: the logarithm of
    # the function with divisor n·D (Coates' construction); weights of ½·log((y − u)/(y + u))
    ("genus-two log", "1/(x*sqrt(x^5+1))", lambda x, n: 1 / (x * n.sqrt(x**5 + 1)), ("-0.7", "0.4", "1.3", "2.2")),
    ("genus-two log", "B*sqrt(x^5-3x^4+2x^3+4), c=2",
     lambda x, n: (5 * x**4 - 12 * x**3 + 6 * x**2) / ((x**5 - 3 * x**4 + 2 * x**3 + 4) * (-x**3 * (x - 1) * (x - 2)))
     * n.sqrt(x**5 - 3 * x**4 + 2 * x**3 + 4), ("0.4", "1.3", "2.2")),
    ("genus-two log", "B*sqrt(4x^5+(x+1)^2), u=x+1",
     lambda x, n: ((x + 1) * (20 * x**4 + 2 * (x + 1)) / (2 * (4 * x**5 + (x + 1) ** 2)) - 1) / (4 * x**5)
     * n.sqrt(4 * x**5 + (x + 1) ** 2), ("0.4", "1.3", "2.2")),
    ("genus-two log", "B*sqrt(x^3(x-1)^2+(x+2)^2), u=x+2",
     lambda x, n: ((x + 2) * (3 * x**2 * (x - 1) ** 2 + 2 * x**3 * (x - 1) + 2 * (x + 2))
                   / (2 * (x**3 * (x - 1) ** 2 + (x + 2) ** 2)) - 1) / (x**3 * (x - 1) ** 2)
     * n.sqrt(x**3 * (x - 1) ** 2 + (x + 2) ** 2), ("0.4", "1.3", "2.2")),
    ("genus-two log", "B*sqrt(x^7+(x^2+1)^2), u=x^2+1 (genus 3)",
     lambda x, n: ((x**2 + 1) * (7 * x**6 + 4 * x * (x**2 + 1)) / (2 * (x**7 + (x**2 + 1) ** 2)) - 2 * x) / x**7
     * n.sqrt(x**7 + (x**2 + 1) ** 2), ("0.4", "1.3", "2.2")),
    # logarithmic parts with algebraic residues ±ρ at the places over x = a where P(a) is not a
    # square: on P = d·U² + (x − a)^k the function y − √d·U has divisor k·(a, √d·U(a)) − k·∞
    ("algebraic-residue log", "(3x+5)/(x*sqrt(x^5+2x^2+4x+2))",
     lambda x, n: (3 * x + 5) / (x * n.sqrt(x**5 + 2 * x**2 + 4 * x + 2)), ("0.3", "1.6", "3.7")),
    ("algebraic-residue log", "(x+3)/(x*sqrt(x^3+2x^2+4x+2))",
     lambda x, n: (x + 3) / (x * n.sqrt(x**3 + 2 * x**2 + 4 * x + 2)), ("0.3", "1.6", "3.7")),
    ("algebraic-residue log", "(3x+5)/(x*sqrt(x^5-2x^2-4x-2))",
     lambda x, n: (3 * x + 5) / (x * n.sqrt(x**5 - 2 * x**2 - 4 * x - 2)), ("2.1", "3.5", "6.2")),
    ("algebraic-residue log", "(x^2+4x+5)/((x-1)*sqrt((x-1)^5+3(x^2+1)^2))",
     lambda x, n: (x**2 + 4 * x + 5) / ((x - 1) * n.sqrt((x - 1) ** 5 + 3 * (x**2 + 1) ** 2)), ("-0.3", "1.6", "3.7")),
    # no elementary antiderivative: the correct outcome is a decline (talvoro proves it, E-INT-004)
    ("non-elementary", "x/sqrt(x^4+x+1)", lambda x, n: x / n.sqrt(x**4 + x + 1), LINE),
    ("non-elementary", "x/sqrt(4x^4+10x^2-96x-71)", lambda x, n: x / n.sqrt(4 * x**4 + 10 * x**2 - 96 * x - 71),
     ("-3.1", "-1.2", "4.3")),
    ("non-elementary", "sqrt(x^5+1)/(x^2+x+5)", lambda x, n: n.sqrt(x**5 + 1) / (x**2 + x + 5), POS),
    ("non-elementary", "1/((x-2)*sqrt(x^5+1))", lambda x, n: 1 / ((x - 2) * n.sqrt(x**5 + 1)), ("0.4", "1.3", "3.1")),
    ("non-elementary", "1/((x-3)*sqrt(x^3-2))", lambda x, n: 1 / ((x - 3) * n.sqrt(x**3 - 2)), ("1.5", "2.2", "4.1")),
    ("non-elementary", "1/sqrt(x^5+1)", lambda x, n: 1 / n.sqrt(x**5 + 1), POS),
    ("non-elementary", "sqrt(x^6+x+1)", lambda x, n: n.sqrt(x**6 + x + 1), POS),
    ("non-elementary", "(x^3+1)^(1/3)", lambda x, n: (x**3 + 1) ** n.rat(1, 3), POS),
]


def differentiates_back(Fv, fv, points):
    for p in points:
        z = mpmath.mpf(p)
        want = fv(z)
        got = mpmath.diff(Fv, z)
        if abs(got - want) > mpmath.mpf(10) ** -20 * (abs(want) + 1):
            return False
    return True


def run_talvoro(build, points, repeat):
    best, F, f = math.inf, None, None
    for _ in range(repeat):
        pool = talvoro.ExprPool()
        x = pool.symbol("x")
        ns = Ns(talvoro.sqrt, lambda e: pool.func("cbrt", [e]), pool.rational, talvoro.exp, talvoro.tan, talvoro.sin,
                talvoro.cos)
        f = build(x, ns)
        t0 = time.perf_counter()
        try:
            F = talvoro.integrate(f, x).value
        except talvoro.IntegrationError:
            F = None
        best = min(best, time.perf_counter() - t0)
    if F is None:
        return best, "decl"
    ok = differentiates_back(lambda s: mp_value(F, {"x": s}), lambda s: mp_value(f, {"x": s}), points)
    return best, "ok" if ok else "WRONG"


def run_sympy(build, points, timeout):
    x = sympy.Symbol("x")
    ns = Ns(sympy.sqrt, sympy.cbrt, sympy.Rational, sympy.exp, sympy.tan, sympy.sin, sympy.cos)
    f = build(x, ns)
    sympy.core.cache.clear_cache()
    signal.alarm(timeout)
    t0 = time.perf_counter()
    try:
        F = sympy.integrate(f, x)
    except Timeout:
        return None, "timeout"
    except Exception:
        return time.perf_counter() - t0, "decl"
    finally:
        signal.alarm(0)
    elapsed = time.perf_counter() - t0
    if F.has(sympy.Integral):
        return elapsed, "decl"
    Fl = sympy.lambdify(x, F, modules="mpmath")
    fl = sympy.lambdify(x, f, modules="mpmath")
    try:
        return elapsed, "ok" if differentiates_back(Fl, fl, points) else "WRONG"
    except Exception:
        return elapsed, "ok?"


def geo(rs):
    return math.exp(sum(math.log(r) for r in rs) / len(rs)) if rs else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()
    print(f"{'row':38s} {'talvoro':>16s} {'sympy.integrate':>22s} {'ratio':>9s}")
    counts = {"talvoro": {}, "sympy": {}}
    ratios = {}
    for group, label, build, points in ROWS:
        tt, tout = run_talvoro(build, points, args.repeat)
        st, sout = run_sympy(build, points, args.timeout)
        counts["talvoro"][tout] = counts["talvoro"].get(tout, 0) + 1
        counts["sympy"][sout] = counts["sympy"].get(sout, 0) + 1
        ratio = ""
        if tout == "ok" and sout == "ok":
            ratios.setdefault(group, []).append(st / tt)
            ratio = f"{st / tt:8.0f}x"
        elif tout == "ok" and sout == "timeout":
            ratio = f">{args.timeout / tt:7.0f}x"
        print(f"{label:38s} {tt * 1e3:9.2f}ms {tout:>5s} {(st or 0) * 1e3:13.1f}ms {sout:>7s} {ratio:>9s}", flush=True)
    for side, c in counts.items():
        print(f"{side}: " + ", ".join(f"{k} {v}" for k, v in sorted(c.items())))
    for group, rs in ratios.items():
        print(f"{group}: sympy.integrate / talvoro geometric mean {geo(rs):.0f}x over {len(rs)} rows both answer")
    every = [r for rs in ratios.values() for r in rs]
    print(f"all: sympy.integrate / talvoro geometric mean {geo(every):.0f}x over {len(every)} rows both answer")


if __name__ == "__main__":
    main()
