"""Integration against SymPy on the same integrands, in one run; every answer of every peer is
checked by numerical differentiation in mpmath (an answer that does not differentiate back is a
failure of the benchmark, not a decline).

    PYTHONPATH=build/python python3 bench/integrate_peers.py [--repeat 3] [--timeout 20]

SymPy and mpmath are needed (`pip install sympy mpmath`). Groups:

  indefinite   44 integrands typed from SymPy's integration tests and the engine's own cases:
               talvoro.integrate against sympy.integrate and, where it answers,
               sympy.integrals.manualintegrate
  risch-norman talvoro.experimental.integrate_parallel_risch against sympy's heurisch on 10
               exponential-logarithmic integrands
  definite     10 rational integrals over (−∞, ∞) and 11 on finite intervals:
               talvoro.integrate_definite against sympy.integrate with limits (values also
               checked against mpmath quadrature)

For each group it prints the answered/declined counts of each side and the geometric mean of
peer time / talvoro time over the integrands both answer (above 1: talvoro is faster). Times are
the best of --repeat runs; talvoro runs in a fresh pool each time, SymPy with its cache cleared.
"""
import argparse
import math
import os
import signal
import sys
import time

import mpmath
import sympy
from sympy.integrals.heurisch import heurisch
from sympy.integrals.manualintegrate import manualintegrate

import talvoro

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from mp_eval import mp_value  # noqa: E402

mpmath.mp.dps = 30
POINTS = (0.37, 0.91, 1.42, 2.17, 2.81)


class Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise Timeout()


signal.signal(signal.SIGALRM, _alarm)


def run_limited(fn, seconds):
    signal.alarm(seconds)
    try:
        return fn()
    finally:
        signal.alarm(0)


# ---------------------------------------------------------------- the two namespaces

class TalvoroNS:
    def __init__(self):
        self.pool = talvoro.ExprPool()
        self.x = self.pool.symbol("x")
        self.sin, self.cos, self.tan, self.exp, self.log = talvoro.sin, talvoro.cos, talvoro.tan, talvoro.exp, talvoro.log
        self.sqrt, self.atan, self.sinh, self.cosh = talvoro.sqrt, talvoro.atan, talvoro.sinh, talvoro.cosh
        self.oo = self.pool.pos_infinity()

    def R(self, p, q=1):
        return self.pool.rational(p, q) if q != 1 else self.pool.integer(p)


class SympyNS:
    def __init__(self):
        self.x = sympy.Symbol("x", real=True)
        self.sin, self.cos, self.tan, self.exp, self.log = sympy.sin, sympy.cos, sympy.tan, sympy.exp, sympy.log
        self.sqrt, self.atan, self.sinh, self.cosh = sympy.sqrt, sympy.atan, sympy.sinh, sympy.cosh
        self.oo = sympy.oo

    def R(self, p, q=1):
        return sympy.Rational(p, q)


INDEFINITE = [
    lambda L: L.x ** 2,
    lambda L: L.R(3) * L.x ** 5 + L.x - L.R(7),
    lambda L: L.R(1) / L.x,
    lambda L: L.exp(L.x),
    lambda L: L.exp(L.R(3) * L.x),
    lambda L: L.x * L.exp(L.x),
    lambda L: L.x ** 2 * L.exp(L.x),
    lambda L: L.x * L.exp(L.R(2) * L.x),
    lambda L: L.sin(L.x),
    lambda L: L.cos(L.x),
    lambda L: L.sin(L.x) ** 2,
    lambda L: L.sin(L.x) * L.cos(L.x),
    lambda L: L.sin(L.R(2) * L.x) * L.cos(L.R(3) * L.x),
    lambda L: L.x * L.sin(L.x),
    lambda L: L.x ** 2 * L.cos(L.x),
    lambda L: L.x ** 2 * L.sin(L.R(3) * L.x + L.R(1)),
    lambda L: L.exp(L.x) * L.sin(L.x),
    lambda L: L.exp(L.R(2) * L.x) * L.cos(L.R(3) * L.x),
    lambda L: L.x * L.cos(L.x) * L.exp(L.x),
    lambda L: L.log(L.x),
    lambda L: L.x * L.log(L.x),
    lambda L: L.log(L.x) ** 2,
    lambda L: L.log(L.x) / L.x,
    lambda L: L.log(L.x) ** 2 / L.x,
    lambda L: L.R(1) / (L.x * L.log(L.x)),
    lambda L: L.R(2) * L.log(L.R(3) * L.x + L.R(1)) / (L.R(3) * L.x + L.R(1)),
    lambda L: L.atan(L.x),
    lambda L: L.tan(L.x) ** 2,
    lambda L: L.R(1) / L.cos(L.R(2) * L.x) ** 2,
    lambda L: L.R(1) / L.sin(L.x) ** 3,
    lambda L: L.R(2) * L.x * L.cos(L.x ** 2),
    lambda L: L.x * L.exp(L.x ** 2),
    lambda L: L.exp(L.x) / (L.R(1) + L.exp(L.x)),
    lambda L: L.R(1) / (L.R(1) + L.exp(L.x)),
    lambda L: L.cos(L.x) * L.exp(L.sin(L.x)),
    lambda L: L.exp(L.x) * (L.x ** 2 + L.R(1)) / (L.x + L.R(1)) ** 2,
    lambda L: L.x ** 2 * L.exp(L.x) * L.log(L.x) + L.x * L.exp(L.x),
    lambda L: L.R(1) / (L.R(2) * L.x + L.R(1)),
    lambda L: L.exp(L.x) / L.x,
    lambda L: L.sin(L.x) / L.x,
    lambda L: L.R(1) / L.log(L.x),
    lambda L: L.exp(-(L.x ** 2)),
    lambda L: L.x ** 2 * L.exp(-(L.x ** 2)),
    lambda L: L.log(L.x) / (L.x + L.R(1)),
]

RISCH_NORMAN = [
    lambda L: L.x * L.exp(L.x),
    lambda L: L.x * L.exp(L.x ** 2),
    lambda L: (L.x + L.R(1)) * L.exp(L.x),
    lambda L: L.log(L.x) ** 2,
    lambda L: L.x * L.log(L.x),
    lambda L: L.R(1) / (L.x * L.log(L.x)),
    lambda L: L.exp(L.x) / (L.R(1) + L.exp(L.x)),
    lambda L: L.R(1) / (L.R(1) + L.exp(L.x)),
    lambda L: L.exp(L.x) * (L.x ** 2 + L.R(1)) / (L.x + L.R(1)) ** 2,
    lambda L: L.x * L.exp(L.R(2) * L.x) + L.log(L.x) / L.x,
]

REAL_LINE = [
    lambda L: L.R(1) / (L.x ** 2 + L.R(1)),
    lambda L: L.R(1) / (L.x ** 2 + L.x + L.R(1)),
    lambda L: L.R(1) / (L.x ** 4 + L.R(1)),
    lambda L: L.R(1) / (L.x ** 4 + L.R(2)),
    lambda L: L.R(1) / (L.x ** 2 + L.R(1)) ** 3,
    lambda L: L.R(1) / (L.x ** 6 + L.R(1)),
    lambda L: L.x ** 2 / (L.x ** 4 + L.R(3) * L.x ** 2 + L.R(2)),
    lambda L: L.x / (L.x ** 2 + L.R(1)) ** 2,
    lambda L: (L.x ** 2 + L.R(3)) / (L.x ** 4 + L.R(5) * L.x ** 2 + L.R(4)),
    lambda L: L.R(1) / (L.x ** 2 + L.R(2) * L.x + L.R(5)),
]

FINITE = [
    (lambda L: L.x ** 2, 0, 1),
    (lambda L: L.x * L.exp(L.x), 0, 1),
    (lambda L: L.sin(L.x), 0, 2),
    (lambda L: L.R(1) / (L.x + L.R(1)), 0, 1),
    (lambda L: L.log(L.x), 1, 3),
    (lambda L: L.x * L.cos(L.x), 0, 3),
    (lambda L: L.exp(L.R(2) * L.x), -1, 1),
    (lambda L: L.sin(L.x) ** 2, 0, 3),
    (lambda L: L.x ** 3 - L.R(2) * L.x, -2, 1),
    (lambda L: L.log(L.x) / L.x, 1, 2),
    # poles at x = 1 that cancel: the integrand is −1/(2(x + 1)), bounded on [0, 3]
    (lambda L: L.R(1) / (L.x ** 2 - L.R(1)) - L.R(1) / (L.R(2) * (L.x - L.R(1))), 0, 3),
]


# ---------------------------------------------------------------- checks

_MP = {
    "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "exp": mpmath.exp, "log": mpmath.log,
    "sqrt": mpmath.sqrt, "atan": mpmath.atan, "asin": mpmath.asin, "acos": mpmath.acos, "sinh": mpmath.sinh,
    "cosh": mpmath.cosh, "tanh": mpmath.tanh, "asinh": mpmath.asinh, "Si": mpmath.si, "Ci": mpmath.ci,
    "Ei": mpmath.ei, "Shi": mpmath.shi, "Chi": mpmath.chi, "li": mpmath.li, "erf": mpmath.erf,
    "fresnels": mpmath.fresnels, "fresnelc": mpmath.fresnelc, "dilog": lambda z: mpmath.polylog(2, z),
}


def tv_mp(e, xv):
    """e at x = xv in mpmath, its functions read in _MP; a node it cannot evaluate raises
    ValueError (the check then passes over the point)."""
    try:
        return mp_value(e, {"x": xv}, _MP)
    except AssertionError as err:
        raise ValueError(str(err)) from err


def derivative_matches(F_at, f_at):
    """dF/dx = f at the real points where f is finite; at least two points compared."""
    compared = 0
    for p in POINTS:
        try:
            want = f_at(mpmath.mpf(p))
            if not mpmath.isfinite(want) or abs(mpmath.im(want)) > 1e-20:
                continue
            got = mpmath.diff(F_at, mpmath.mpf(p))
        except (ZeroDivisionError, ValueError, TypeError):
            continue
        if abs(mpmath.re(got) - mpmath.re(want)) > 1e-9 * (abs(want) + 1):
            return False
        compared += 1
    return compared >= 2


def sympy_at(expr, xs):
    fn = sympy.lambdify(xs, expr, modules=["mpmath"])
    return lambda v: fn(v)


def best_time(fn, repeat):
    best, out = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def report(name, rows):
    both = [(tp, tt) for tp, tt in rows if tp is not None and tt is not None]
    answered_t = sum(1 for _, tt in rows if tt is not None)
    answered_p = sum(1 for tp, _ in rows if tp is not None)
    ratio = math.exp(sum(math.log(tp / tt) for tp, tt in both) / len(both)) if both else float("nan")
    print(f"{name}: talvoro answered {answered_t}/{len(rows)}, peer answered {answered_p}/{len(rows)}; "
          f"both {len(both)}; geometric mean peer/talvoro = {ratio:.1f}x")


def tv_indefinite(build, repeat, entry):
    def once():
        L = TalvoroNS()
        f = build(L)
        try:
            return L, f, entry(f, L.x)
        except (talvoro.IntegrationError, talvoro.BudgetExceededError):
            return L, f, None
    t, (L, f, r) = best_time(once, repeat)
    return t, L, f, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=20)
    args = ap.parse_args()
    wrong = []

    def sympy_indefinite(build, fn, label):
        S = SympyNS()
        f = build(S)

        def once():
            sympy.core.cache.clear_cache()
            return run_limited(lambda: fn(f, S.x), args.timeout)
        try:
            t, F = best_time(once, args.repeat)
        except Timeout:
            return None, "timeout"
        except Exception as e:  # noqa: BLE001 - a peer's internal error counts as a decline
            return None, type(e).__name__
        if F is None or F.has(sympy.Integral):
            return None, "declined"
        if not derivative_matches(sympy_at(F, S.x), sympy_at(f, S.x)):
            wrong.append((label, "sympy", str(F)))
            return None, "wrong"
        return t, None

    # indefinite
    rows, manual_rows = [], []
    for i, build in enumerate(INDEFINITE):
        t, L, f, r = tv_indefinite(build, args.repeat, lambda f, x: talvoro.integrate(f, x).value)
        tt = None
        if r is not None:
            if derivative_matches(lambda v: tv_mp(r, v), lambda v: tv_mp(f, v)):
                tt = t
            else:
                wrong.append((i, "talvoro", r.display_unicode()))
        tp, why = sympy_indefinite(build, lambda f, x: sympy.integrate(f, x), i)
        tm, _ = sympy_indefinite(build, lambda f, x: manualintegrate(f, x), i)
        rows.append((tp, tt))
        manual_rows.append((tm, tt))
        print(f"  [{i:2d}] {f.display_unicode():40.40s} talvoro {'%.2e s' % tt if tt else 'declined':12s} "
              f"sympy {'%.2e s' % tp if tp else why}")
    report("indefinite vs sympy.integrate", rows)
    report("indefinite vs manualintegrate", manual_rows)

    # Risch–Norman
    rows = []
    for i, build in enumerate(RISCH_NORMAN):
        def entry(f, x):
            r = talvoro.integrate_parallel_risch(f, x)
            return r.antiderivative() if r.solved else None
        t, L, f, r = tv_indefinite(build, args.repeat, entry)
        tt = None
        if r is not None:
            if derivative_matches(lambda v: tv_mp(r, v), lambda v: tv_mp(f, v)):
                tt = t
            else:
                wrong.append((f"rn{i}", "talvoro", r.display_unicode()))
        tp, why = sympy_indefinite(build, lambda f, x: heurisch(f, x), f"rn{i}")
        rows.append((tp, tt))
    report("integrate_parallel_risch vs heurisch", rows)

    # definite
    def definite_group(cases, label):
        rows = []
        for i, (build, a, b) in enumerate(cases):
            def once():
                L = TalvoroNS()
                f = build(L)
                lo = -L.oo if a is None else L.R(a)
                hi = L.oo if b is None else L.R(b)
                try:
                    return f, talvoro.integrate_definite(f, L.x, lo, hi).value
                except (talvoro.IntegrationError, talvoro.BudgetExceededError):
                    return f, None
            t, (f, v) = best_time(once, args.repeat)
            quad = mpmath.quad(lambda s: tv_mp(f, s), [mpmath.mpf(a) if a is not None else -mpmath.inf,
                                                      mpmath.mpf(b) if b is not None else mpmath.inf])
            tt = None
            if v is not None:
                if abs(tv_mp(v, 0) - quad) <= 1e-9 * (abs(quad) + 1):
                    tt = t
                else:
                    wrong.append((f"{label}{i}", "talvoro", v.display_unicode()))
            S = SympyNS()
            fs = build(S)
            lo = -S.oo if a is None else S.R(a)
            hi = S.oo if b is None else S.R(b)

            def sonce():
                sympy.core.cache.clear_cache()
                return run_limited(lambda: sympy.integrate(fs, (S.x, lo, hi)), args.timeout)
            tp = None
            try:
                ts, vs = best_time(sonce, args.repeat)
                if not vs.has(sympy.Integral):
                    if abs(complex(vs.evalf(30)) - complex(quad)) <= 1e-9 * (abs(quad) + 1):
                        tp = ts
                    else:
                        wrong.append((f"{label}{i}", "sympy", str(vs)))
            except Exception:  # noqa: BLE001 - timeouts and peer errors count as declines
                pass
            rows.append((tp, tt))
        return rows

    report("definite over (−∞, ∞)", definite_group([(b, None, None) for b in REAL_LINE], "rl"))
    report("definite on finite intervals", definite_group(FINITE, "fi"))
    if wrong:
        print("WRONG ANSWERS:")
        for w in wrong:
            print("  ", w)
    else:
        print("no wrong answer from any peer")


if __name__ == "__main__":
    main()
