"""Integration over exponential and logarithmic towers and their radicals against SymPy, in one
run: talvoro.integrate against sympy.integrate and sympy.integrals.risch.risch_integrate on a
fixed table of 32 integrands (elementary and non-elementary), then four scaling families
x^n·e^x, log(x)^n, x^(2n+1)·exp(x^2) and x^n·exp(sqrt(x)).

Every antiderivative of every side is checked by numerical differentiation in mpmath (120 digits,
points 0.37, 1.42, 2.17 shifted by 0.11i): one that does not differentiate back is a wrong
answer. Outcomes per side: "ok" (a checked antiderivative; "special" for
SymPy's in terms of erf, Ei, li and the like), "proof" (talvoro's E-INT-004,
risch_integrate's NonElementaryIntegral), "decl" (a decline or an unevaluated Integral),
"WRONG", "timeout". A talvoro proof is counted false when a peer returns an antiderivative
built from elementary functions only (no erf, Ei, li, polylog, gamma …) that differentiates back.

    PYTHONPATH=build/python python3 bench/risch_peers.py [--repeat 3] [--timeout 30]

It prints per integrand the best time and outcome of each side, the counts, and the geometric
mean of peer time / talvoro time over the integrands both sides answer (an antiderivative or a
proof; above 1: talvoro is faster).
"""
import argparse
import math
import os
import signal
import sys
import time

import mpmath
import sympy
from sympy.integrals.risch import NonElementaryIntegral, risch_integrate

import talvoro

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from mp_eval import mp_value  # noqa: E402

mpmath.mp.dps = 120
POINTS = ("0.37", "1.42", "2.17")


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


# Builders in both namespaces: (x, exp, log, sqrt, rational).
INTEGRANDS = [
    ("x*exp(x^2)", lambda x, E, L, S, R: x * E(x**2)),
    ("x^3*exp(x^2)", lambda x, E, L, S, R: x**3 * E(x**2)),
    ("(2x+1)exp(x^2+x)", lambda x, E, L, S, R: (2 * x + 1) * E(x**2 + x)),
    ("exp(1/x)/x^2", lambda x, E, L, S, R: E(1 / x) / x**2),
    ("exp(x)exp(exp(x))", lambda x, E, L, S, R: E(x) * E(E(x))),
    ("log(x)^2", lambda x, E, L, S, R: L(x) ** 2),
    ("log(x)/x", lambda x, E, L, S, R: L(x) / x),
    ("x*log(x)^3", lambda x, E, L, S, R: x * L(x) ** 3),
    ("log(log(x))/x", lambda x, E, L, S, R: L(L(x)) / x),
    ("(log(x)+1/x)e^x", lambda x, E, L, S, R: (L(x) + 1 / x) * E(x)),
    ("e^x(x-1)/x^2", lambda x, E, L, S, R: E(x) * (x - 1) / x**2),
    ("x e^x/(x+1)^2", lambda x, E, L, S, R: x * E(x) / (x + 1) ** 2),
    ("sqrt(x)e^x+e^x/(2sqrt(x))", lambda x, E, L, S, R: S(x) * E(x) + E(x) / (2 * S(x))),
    ("sqrt(1+e^x)", lambda x, E, L, S, R: S(1 + E(x))),
    ("exp(sqrt(x))/sqrt(x)", lambda x, E, L, S, R: E(S(x)) / S(x)),
    ("e^x/sqrt(e^x+1)", lambda x, E, L, S, R: E(x) / S(E(x) + 1)),
    ("e^x sqrt(e^x+1)", lambda x, E, L, S, R: E(x) * S(E(x) + 1)),
    ("x^5 exp(x^2)", lambda x, E, L, S, R: x**5 * E(x**2)),
    ("x exp(sqrt(x))", lambda x, E, L, S, R: x * E(S(x))),
    ("log(x)e^x/x+log(x)^2/x", lambda x, E, L, S, R: L(x) * E(x) / x + L(x) ** 2 / x),
    ("exp(x^2)", lambda x, E, L, S, R: E(x**2)),
    ("exp(exp(x))", lambda x, E, L, S, R: E(E(x))),
    ("log(x)e^x", lambda x, E, L, S, R: L(x) * E(x)),
    ("exp(1/x)", lambda x, E, L, S, R: E(1 / x)),
    ("x exp(x^3)", lambda x, E, L, S, R: x * E(x**3)),
    ("exp(exp(x))/(exp(x)+1)", lambda x, E, L, S, R: E(E(x)) / (E(x) + 1)),
    ("x^2 exp(x^2)", lambda x, E, L, S, R: x**2 * E(x**2)),
    ("e^x log(x)^2", lambda x, E, L, S, R: E(x) * L(x) ** 2),
    ("e^x sqrt(x)", lambda x, E, L, S, R: E(x) * S(x)),
    ("x log(x) e^(x^2)", lambda x, E, L, S, R: x * L(x) * E(x**2)),
    ("e^x sqrt(1+sqrt(x))", lambda x, E, L, S, R: E(x) * S(1 + S(x))),
    ("e^x (x+1)^(1/3)", lambda x, E, L, S, R: E(x) * (x + 1) ** R(1, 3)),
]


def families():
    out = []
    for n in (5, 10, 20, 40):
        out.append((f"x^{n} e^x", lambda x, E, L, S, R, n=n: x**n * E(x)))
    for n in (5, 10, 20, 40):
        out.append((f"log(x)^{n}", lambda x, E, L, S, R, n=n: L(x) ** n))
    for n in (2, 5, 10, 20):
        out.append((f"x^{2 * n + 1} exp(x^2)", lambda x, E, L, S, R, n=n: x ** (2 * n + 1) * E(x**2)))
    for n in (1, 2, 3, 5):
        out.append((f"x^{n} exp(sqrt(x))", lambda x, E, L, S, R, n=n: x**n * E(S(x))))
    return out


# ---------------------------------------------------------------- talvoro

_TV_FUNCS = {"log": mpmath.log, "exp": mpmath.exp, "sqrt": mpmath.sqrt, "cbrt": mpmath.cbrt, "atan": mpmath.atan,
             "erf": mpmath.erf, "erfi": mpmath.erfi, "Ei": mpmath.ei, "li": mpmath.li,
             "dilog": lambda z: mpmath.polylog(2, z)}


def tv_eval(e, env):
    """e in mpmath at the values of env, its functions read in _TV_FUNCS; a node, function or
    symbol it cannot evaluate raises KeyError (the answer is then not checked)."""
    try:
        return mp_value(e, env, _TV_FUNCS)
    except AssertionError as err:
        raise KeyError(str(err)) from err


def differentiates_back(Fv, fv):
    for p in POINTS:
        z = mpmath.mpc(p, "0.11")
        want = fv(z)
        got = mpmath.diff(Fv, z)
        if abs(got - want) > mpmath.mpf(10) ** -12 * (abs(want) + 1):
            return False
    return True


def tv_once(build):
    pool = talvoro.ExprPool()
    x = pool.symbol("x")
    f = build(x, talvoro.exp, talvoro.log, talvoro.sqrt, lambda p, q: pool.rational(p, q))
    try:
        return f, talvoro.integrate(f, x).value, None
    except talvoro.IntegrationError as e:
        return f, None, e.code


def run_talvoro(build, repeat):
    best = math.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        f, F, code = tv_once(build)
        best = min(best, time.perf_counter() - t0)
    if F is None:
        return best, "proof" if code == "E-INT-004" else "decl"
    try:
        ok = differentiates_back(lambda s: tv_eval(F, {"x": s}), lambda s: tv_eval(f, {"x": s}))
    except KeyError:
        return best, "ok?"
    return best, "ok" if ok else "WRONG"


# ---------------------------------------------------------------- SymPy

_ELEMENTARY = (sympy.exp, sympy.log, sympy.sin, sympy.cos, sympy.tan, sympy.asin, sympy.acos, sympy.atan,
               sympy.sinh, sympy.cosh, sympy.tanh, sympy.asinh, sympy.acosh, sympy.atanh)


def is_elementary(F):
    return all(isinstance(a, _ELEMENTARY) for a in F.atoms(sympy.Function))


def sympy_outcome(F, f, x):
    if isinstance(F, NonElementaryIntegral):
        return "proof"
    if F is None or F.has(sympy.Integral):
        return "decl"
    Fl = sympy.lambdify(x, F, modules="mpmath")
    fl = sympy.lambdify(x, f, modules="mpmath")
    try:
        if not differentiates_back(Fl, fl):
            return "WRONG"
        return "ok" if is_elementary(F) else "special"
    except Exception:
        return "ok?"


def run_sympy(fn, build, timeout):
    x = sympy.Symbol("x")
    f = build(x, sympy.exp, sympy.log, sympy.sqrt, sympy.Rational)
    sympy.core.cache.clear_cache()
    t0 = time.perf_counter()
    try:
        F = run_limited(lambda: fn(f, x), timeout)
    except Timeout:
        return None, "timeout"
    except NotImplementedError:
        return time.perf_counter() - t0, "decl"
    except Exception:
        return time.perf_counter() - t0, "decl"
    return time.perf_counter() - t0, sympy_outcome(F, f, x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=30)
    args = ap.parse_args()
    peers = {"integrate": sympy.integrate, "risch_integrate": risch_integrate}
    for title, table in (("fixed table", INTEGRANDS), ("scaling families", families())):
        print(f"\n== {title}")
        print(f"{'integrand':28s} {'talvoro':>16s} " + " ".join(f"{n:>22s}" for n in peers))
        counts = {"talvoro": {}, **{n: {} for n in peers}}
        ratios = {n: [] for n in peers}
        for label, build in table:
            tt, tout = run_talvoro(build, args.repeat)
            counts["talvoro"][tout] = counts["talvoro"].get(tout, 0) + 1
            row = [f"{label:28s} {tt * 1e3:9.3f}ms {tout:>5s}"]
            for name, fn in peers.items():
                st, sout = run_sympy(fn, build, args.timeout)
                if sout == "ok" and tout == "proof":
                    counts["talvoro"]["FALSE PROOF"] = counts["talvoro"].get("FALSE PROOF", 0) + 1
                counts[name][sout] = counts[name].get(sout, 0) + 1
                row.append(f"{(st or 0) * 1e3:13.1f}ms {sout:>7s}")
                if st is not None and tout in ("ok", "proof") and sout in ("ok", "proof", "special"):
                    ratios[name].append(st / tt)
            print(" ".join(row), flush=True)
        for side, c in counts.items():
            print(f"{side}: " + ", ".join(f"{k} {v}" for k, v in sorted(c.items())))
        for name, rs in ratios.items():
            if rs:
                gm = math.exp(sum(math.log(r) for r in rs) / len(rs))
                print(f"sympy.{name} / talvoro: geometric mean {gm:.1f}x over {len(rs)} integrands both answer")


if __name__ == "__main__":
    main()
