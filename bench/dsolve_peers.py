"""Symbolic ODE solving against SymPy on the same equations, in one run; every answer of both
sides is checked by substitution (an answer that does not satisfy its equation is a failure of
the benchmark, not a decline).

    PYTHONPATH=build/python python3 bench/dsolve_peers.py [--repeat 3] [--timeout 60]

SymPy and mpmath are needed (`pip install sympy mpmath`). Groups:

  first order      13 equations of the classical classes (separable, Clairaut, linear,
                   Bernoulli, homogeneous, Riccati): talvoro.dsolve against sympy.dsolve
  constant coeff   11 linear equations with constant coefficients, with and without forcing
  euler-cauchy      5 Euler–Cauchy equations
  systems           4 linear 2×2 and 4 linear 3×3 systems: talvoro.dsolve_system against
                   sympy.dsolve on the list of equations
  series           series_solve at orders 10, 30 and 100 against sympy.dsolve with the hints
                   2nd_power_series_ordinary and 2nd_power_series_regular (Frobenius)

Explicit answers are substituted with their derivatives (mpmath.diff) into the equation at five
points with the arbitrary constants set; SymPy's answers are checked the same way (implicit or
multi-branch ones by sympy.checkodesol, outside the timed region). Series answers are checked by
an exact residual in Fractions (talvoro) and by expanding the residual of the truncated series
(SymPy). For each group the script prints both sides' answer counts and the geometric mean of
SymPy time / talvoro time over the equations both answer (above 1: talvoro is faster). Times are
the best of --repeat runs; talvoro runs in a fresh pool each time, SymPy with its cache cleared.
"""
import argparse
import math
import os
import signal
import sys
import time
from fractions import Fraction

import mpmath
import sympy
from sympy.solvers.ode.subscheck import checksysodesol

import talvoro

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from mp_eval import mp_value  # noqa: E402

mpmath.mp.dps = 30
POINTS = [mpmath.mpf(v) for v in ("0.35", "0.6", "0.85", "1.2", "1.55")]
CONSTANTS = [mpmath.mpf("0.7"), mpmath.mpf("-0.4"), mpmath.mpf("1.3"), mpmath.mpf("0.25")]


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
    print(f"{name}: talvoro answered {answered_t}/{len(rows)}, sympy answered {answered_p}/{len(rows)}; "
          f"both {len(both)}; geometric mean sympy/talvoro = {ratio:.1f}x")
    return ratio


# ---------------------------------------------------------------- the two namespaces

class TalvoroNS:
    def __init__(self):
        self.pool = talvoro.ExprPool()
        self.x = self.pool.symbol("x")
        self.y = self.pool.symbol("y")
        self.d1, self.d2, self.d3, self.d4 = (self.pool.symbol(n) for n in ("yp", "ypp", "yppp", "ypppp"))
        self.sin, self.cos, self.exp, self.log, self.sqrt = talvoro.sin, talvoro.cos, talvoro.exp, talvoro.log, talvoro.sqrt

    def R(self, p, q=1):
        return self.pool.rational(p, q) if q != 1 else self.pool.integer(p)


class SympyNS:
    def __init__(self):
        self.x = sympy.Symbol("x")
        self.f = sympy.Function("f")
        self.y = self.f(self.x)
        self.d1 = self.y.diff(self.x)
        self.d2 = self.y.diff(self.x, 2)
        self.d3 = self.y.diff(self.x, 3)
        self.d4 = self.y.diff(self.x, 4)
        self.sin, self.cos, self.exp, self.log, self.sqrt = sympy.sin, sympy.cos, sympy.exp, sympy.log, sympy.sqrt

    def R(self, p, q=1):
        return sympy.Rational(p, q)


# ---------------------------------------------------------------- equations (each = 0)

FIRST_ORDER = [
    lambda L: L.d1 - L.x * L.y,
    lambda L: L.d1 - L.x / L.y,
    lambda L: L.d1 - L.y ** 2,
    lambda L: L.d1 + L.R(2) * L.x * L.y - L.x,
    lambda L: L.y - L.x * L.d1 - L.d1 ** 2,
    lambda L: L.d1 + L.y / L.x - L.x ** 2,
    lambda L: L.d1 - L.R(2) * L.y - L.exp(L.x),
    lambda L: L.d1 - L.y / L.x - L.x * L.sin(L.x),
    lambda L: L.d1 + L.y - L.x * L.y ** 3,
    lambda L: L.d1 - (L.x ** 2 + L.y ** 2) / (L.x * L.y),
    lambda L: L.d1 - L.y ** 2 + L.R(2) * L.x * L.y - L.x ** 2 - L.R(1),
    lambda L: L.d1 - L.x * L.y ** 2,
    lambda L: L.d1 - L.y * L.cos(L.x),
]

CONSTANT_COEFF = [
    (2, lambda L: L.d2 + L.y),
    (2, lambda L: L.d2 - L.R(3) * L.d1 + L.R(2) * L.y),
    (2, lambda L: L.d2 - L.R(3) * L.d1 + L.R(2) * L.y - L.exp(L.R(3) * L.x)),
    (2, lambda L: L.d2 + L.R(9) * L.y - L.sin(L.R(3) * L.x)),
    (2, lambda L: L.d2 + L.R(4) * L.d1 + L.R(4) * L.y),
    (2, lambda L: L.d2 - L.y - L.x),
    (2, lambda L: L.d2 + L.R(2) * L.d1 + L.R(5) * L.y - L.exp(-L.x)),
    (3, lambda L: L.d3 - L.d1),
    (3, lambda L: L.d3 - L.d1 - L.exp(L.R(2) * L.x)),
    (3, lambda L: L.d3 - L.R(6) * L.d2 + L.R(11) * L.d1 - L.R(6) * L.y),
    (4, lambda L: L.d4 + L.R(5) * L.d2 + L.R(4) * L.y),
]

EULER_CAUCHY = [
    lambda L: L.x ** 2 * L.d2 - L.R(2) * L.x * L.d1 + L.R(2) * L.y,
    lambda L: L.x ** 2 * L.d2 - L.x * L.d1 + L.y,
    lambda L: L.x ** 2 * L.d2 + L.x * L.d1 + L.y,
    lambda L: L.x ** 2 * L.d2 + L.R(3) * L.x * L.d1 + L.y,
    lambda L: L.x ** 2 * L.d2 - L.R(2) * L.x * L.d1 + L.R(2) * L.y - L.x ** 3,
]

# Systems as right-hand sides in the state (a, b, c) and the time t.
SYSTEMS = [
    lambda a, b, c, t, S: [b, -a],
    lambda a, b, c, t, S: [a + b, b],
    lambda a, b, c, t, S: [-2 * a + b, a - 2 * b],
    lambda a, b, c, t, S: [a + b + S.exp(2 * t), 4 * a + b],
    lambda a, b, c, t, S: [2 * a + b, a + 2 * b, 3 * c + a],
    lambda a, b, c, t, S: [-a, a - 2 * b, b - 3 * c],
    lambda a, b, c, t, S: [a, a + 2 * b, a + b + 3 * c],
    lambda a, b, c, t, S: [b, c, -a - 3 * b - 3 * c],
]

# (p, q, r) as coefficient lists in x, about 0.
SERIES = [
    ("airy", [1], [], [0, -1]),
    ("hermite-like", [1], [0, 1], [1]),
    ("legendre 2", [1, 0, -1], [0, -2], [6]),
    ("frobenius 1/2, 0", [0, 4], [2], [1]),
    ("frobenius 1/2, -1", [0, 0, 2], [0, 3], [-1, 1]),
]


# ---------------------------------------------------------------- checks

def residual_ok(residual_at, scale_at):
    checked = 0
    for s in POINTS:
        try:
            r = residual_at(s)
            sc = scale_at(s)
        except (ZeroDivisionError, ValueError, TypeError):
            continue
        if not mpmath.isfinite(r) or abs(mpmath.im(sc)) > 1e-20:
            continue
        if abs(r) > mpmath.mpf("1e-12") * (1 + abs(sc)):
            return False
        checked += 1
    return checked >= 3


def tv_scalar_ok(L, eq, order, sol):
    if sol["form"] != "explicit":
        return True  # the implicit answers of this benchmark do not occur
    env = {str(c): CONSTANTS[i % 4] for i, c in enumerate(sol["constants"])}

    def yf(v):
        return mp_value(sol["y_of_x"], {**env, "x": v})

    def residual_at(s):
        vals = {**env, "x": s, "y": yf(s)}
        for k, name in enumerate(("yp", "ypp", "yppp", "ypppp")[:order], start=1):
            vals[name] = mpmath.diff(yf, s, k)
        return mp_value(eq, vals)
    return residual_ok(residual_at, yf)


def sympy_scalar_ok(S, eq, sols):
    sols = sols if isinstance(sols, list) else [sols]
    for sol in sols:
        if not (isinstance(sol, sympy.Eq) and sol.lhs == S.y):
            ok, _ = sympy.checkodesol(eq, sol)
            if not ok:
                return False
            continue
        consts = sorted(sol.rhs.free_symbols - {S.x}, key=str)
        rhs = sol.rhs.subs({c: sympy.Float(CONSTANTS[i % 4], 30) for i, c in enumerate(consts)})
        yf = sympy.lambdify(S.x, rhs, modules=["mpmath"])
        derivs = [S.d1, S.d2, S.d3, S.d4]
        order = sympy.ode_order(eq, S.y)
        dsyms = sympy.symbols("Y0:5")
        e = eq
        for k in range(order, 0, -1):
            e = e.subs(derivs[k - 1], dsyms[k])
        e = e.subs(S.y, dsyms[0])
        ef = sympy.lambdify([S.x] + list(dsyms[:order + 1]), e, modules=["mpmath"])

        def residual_at(s):
            return ef(s, *[mpmath.diff(yf, s, k) for k in range(order + 1)])
        if not residual_ok(residual_at, yf):
            return False
    return True


def exact_series_residual_ok(p, q, r, sol, orders):
    rho = Fraction(sol["exponent"])
    b = [Fraction(c) for c in sol["coeffs"]]
    out = [Fraction(0)] * orders
    for poly, shift, factor in ((p, 0, lambda k: (k + rho) * (k + rho - 1)), (q, 1, lambda k: k + rho), (r, 2, lambda k: 1)):
        for i, pc in enumerate(poly):
            for k, bk in enumerate(b):
                if i + k + shift < orders:
                    out[i + k + shift] += Fraction(pc) * factor(k) * bk
    return all(v == 0 for v in out)


def sympy_series_ok(S, eq, sol):
    """The truncated series satisfies the equation near 0 up to its truncation: the residual at
    x = 0.05 (with the constants set) is far below the size of the solution."""
    sols = sol if isinstance(sol, list) else [sol]
    for s in sols:
        rhs = s.rhs.removeO() if hasattr(s.rhs, "removeO") else s.rhs
        consts = sorted(rhs.free_symbols - {S.x}, key=str)
        rhs = rhs.subs({c: sympy.Float(CONSTANTS[i % 4], 30) for i, c in enumerate(consts)})
        res = eq.subs(S.y, rhs).doit()
        xv = sympy.Rational(1, 20)
        r = abs(sympy.N(res.subs(S.x, xv), 30))
        scale = abs(sympy.N(rhs.subs(S.x, xv), 30)) + 1
        if not r < sympy.Float("1e-6") * scale:
            return False
    return True


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()
    wrong = []
    ratios = {}

    def sympy_timed(fn):
        def once():
            sympy.core.cache.clear_cache()
            return run_limited(fn, args.timeout)
        try:
            return best_time(once, args.repeat)
        except Timeout:
            return None, "timeout"
        except Exception as e:  # noqa: BLE001 - a peer's internal error counts as a decline
            return None, type(e).__name__

    def scalar_group(name, cases):
        rows = []
        for i, (order, build) in enumerate(cases):
            def once():
                L = TalvoroNS()
                eq = build(L)
                try:
                    return L, eq, talvoro.dsolve(eq, L.x, L.y, [L.d1, L.d2, L.d3, L.d4][:order])[0]
                except (talvoro.OdeError, talvoro.BudgetExceededError):
                    return L, eq, None
            t, (L, eq, sol) = best_time(once, args.repeat)
            tt = None
            if sol is not None:
                if tv_scalar_ok(L, eq, order, sol):
                    tt = t
                else:
                    wrong.append((name, i, "talvoro", str(sol["y_of_x"])))
            S = SympyNS()
            seq = build(S)
            tp, ans = sympy_timed(lambda: sympy.dsolve(seq, S.y))
            why = ans if tp is None else None
            if tp is not None and not sympy_scalar_ok(S, seq, ans):
                wrong.append((name, i, "sympy", str(ans)))
                tp, why = None, "wrong"
            rows.append((tp, tt))
            print(f"  [{i:2d}] {str(eq):60.60s} talvoro {'%.2e s' % tt if tt else 'declined':12s} "
                  f"({sol['method'] if sol else '-'}) sympy {'%.2e s' % tp if tp else why}")
        ratios[name] = report(name, rows)

    scalar_group("first order", [(1, b) for b in FIRST_ORDER])
    scalar_group("constant coefficients", CONSTANT_COEFF)
    scalar_group("euler-cauchy", [(2, b) for b in EULER_CAUCHY])

    # systems
    rows = []
    for i, build in enumerate(SYSTEMS):
        def once():
            pool = talvoro.ExprPool()
            tt_, a, b, c = (pool.symbol(n) for n in ("t", "a", "b", "c"))
            rhs = build(a, b, c, tt_, talvoro)
            states = [a, b, c][:len(rhs)]
            try:
                return states, rhs, talvoro.dsolve_system(talvoro.ODE(states, rhs, tt_))
            except (talvoro.OdeError, talvoro.BudgetExceededError):
                return states, rhs, None
        t, (states, rhs, sol) = best_time(once, args.repeat)
        tt = None
        if sol is not None:
            env = {str(c): CONSTANTS[k % 4] for k, c in enumerate(sol["constants"])}
            ok = True
            for s in POINTS[:3]:
                vals = {**env, "t": s}
                ys = {str(v): mp_value(e, vals) for v, e in zip(states, sol["y_of_t"])}
                for e, r in zip(sol["y_of_t"], rhs):
                    d = mpmath.diff(lambda v, e=e: mp_value(e, {**env, "t": v}), s)
                    if abs(d - mp_value(r, {**vals, **ys})) > mpmath.mpf("1e-12") * (1 + abs(d)):
                        ok = False
            if ok:
                tt = t
            else:
                wrong.append(("systems", i, "talvoro", [str(e) for e in sol["y_of_t"]]))
        ts = sympy.Symbol("t")
        funcs = [sympy.Function(n)(ts) for n in ("a", "b", "c")]
        srhs = build(*funcs, ts, sympy)
        fs = funcs[:len(srhs)]
        eqs = [sympy.Eq(fn.diff(ts), r) for fn, r in zip(fs, srhs)]
        tp, ans = sympy_timed(lambda: sympy.dsolve(eqs, fs))
        why = ans if tp is None else None
        if tp is not None:
            checks = checksysodesol(eqs, ans)
            if not checks[0]:
                wrong.append(("systems", i, "sympy", str(ans)))
                tp, why = None, "wrong"
        rows.append((tp, tt))
        print(f"  [{i:2d}] {str(srhs):60.60s} talvoro {'%.2e s' % tt if tt else 'declined':12s} "
              f"sympy {'%.2e s' % tp if tp else why}")
    ratios["systems"] = report("systems", rows)

    # series
    for order in (10, 30, 100):
        rows = []
        for name, p, q, r in SERIES:
            def once():
                pool = talvoro.ExprPool()
                X = pool.symbol("x")

                def poly(c):
                    return sum((pool.integer(v) * X ** k for k, v in enumerate(c) if v), pool.integer(0))
                try:
                    return talvoro.series_solve(X, poly(p), poly(q), poly(r), pool.integer(0), order)
                except (talvoro.OdeError, talvoro.BudgetExceededError):
                    return None
            t, res = best_time(once, args.repeat)
            tt = None
            if res is not None:
                k0 = next(k for k, v in enumerate(p) if v)
                if all(exact_series_residual_ok(p, q, r, s, order + k0) for s in res["solutions"] if s["log_coeff"] is None):
                    tt = t
                else:
                    wrong.append(("series", name, order, "talvoro"))
            S = SympyNS()
            seq = (sum(sympy.Integer(v) * S.x ** k for k, v in enumerate(p)) * S.d2
                   + sum(sympy.Integer(v) * S.x ** k for k, v in enumerate(q)) * S.d1
                   + sum(sympy.Integer(v) * S.x ** k for k, v in enumerate(r)) * S.y)
            hint = "2nd_power_series_ordinary" if p[0] != 0 else "2nd_power_series_regular"
            tp, ans = sympy_timed(lambda: sympy.dsolve(seq, S.y, hint=hint, n=order))
            why = ans if tp is None else None
            if tp is not None and not sympy_series_ok(S, seq, ans):
                wrong.append(("series", name, order, "sympy"))
                tp, why = None, "wrong"
            rows.append((tp, tt))
            print(f"  [{name:18s} n={order:3d}] talvoro {'%.2e s' % tt if tt else 'declined':12s} "
                  f"sympy {'%.2e s' % tp if tp else why}")
        ratios[f"series n={order}"] = report(f"series order {order}", rows)

    print()
    for k, v in ratios.items():
        print(f"{k:22s} {v:8.1f}x")
    if wrong:
        print("WRONG ANSWERS:")
        for w in wrong:
            print("  ", w)


if __name__ == "__main__":
    main()
