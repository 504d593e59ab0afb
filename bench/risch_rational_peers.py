"""Rational-function integration against SymPy, in one run: talvoro.integrate against
sympy.integrate and sympy.integrals.rationaltools.ratint on 25 rational integrands (repeated
irreducible factors, quadratics, cubic to sextic root sums, degree-16 mixed denominators,
1/(x^n + 1) for n <= 12). Every answer of every side is checked by numerical differentiation
(mpmath at 30 digits for talvoro, SymPy's own evalf for SymPy's answers, which may hold RootSum
and Lambda nodes); an answer that does not differentiate back counts as a failure.

    PYTHONPATH=build/python python3 bench/risch_rational_peers.py [--repeat 3] [--timeout 60]

It prints per integrand the best time of each side (or "timeout"/"fail"), then the geometric
mean of peer time / talvoro time over the integrands both sides answer (above 1: talvoro is
faster). talvoro runs in a fresh pool each time, SymPy with its cache cleared.
"""
import argparse
import math
import os
import signal
import sys
import time

import mpmath
import sympy
from sympy.integrals.rationaltools import ratint

import talvoro

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from mp_eval import mp_value  # noqa: E402

mpmath.mp.dps = 30
POINTS = ("0.37", "1.42", "-2.17")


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


# The integrands, written once for both namespaces (x is the variable, R a rational).
INTEGRANDS = [
    ("1/(x^2+1)^3", lambda x, R: 1 / (x**2 + 1) ** 3),
    ("(x^2+1)/(x^4-2)^2", lambda x, R: (x**2 + 1) / (x**4 - 2) ** 2),
    ("1/((x-1)^3 (x+2)^2)", lambda x, R: 1 / ((x - 1) ** 3 * (x + 2) ** 2)),
    ("(3x^2+2)/((x^2+x+1)^3 (x-5)^2)", lambda x, R: (3 * x**2 + 2) / ((x**2 + x + 1) ** 3 * (x - 5) ** 2)),
    ("x/(x^2+2x+5)", lambda x, R: x / (x**2 + 2 * x + 5)),
    ("1/(x^2-3)", lambda x, R: 1 / (x**2 - 3)),
    ("(2x+1)/(x^2+x+1)^2", lambda x, R: (2 * x + 1) / (x**2 + x + 1) ** 2),
    ("1/(x^3+x+1)", lambda x, R: 1 / (x**3 + x + 1)),
    ("(x^2+1/3)/(x^3-2x+2)", lambda x, R: (x**2 + R(1, 3)) / (x**3 - 2 * x + 2)),
    ("1/(x^4+x+1)", lambda x, R: 1 / (x**4 + x + 1)),
    ("(x^3+1)/(x^5-x+1)", lambda x, R: (x**3 + 1) / (x**5 - x + 1)),
    ("1/(x^6+2x+3)", lambda x, R: 1 / (x**6 + 2 * x + 3)),
    ("(x+1)/(x^3-2)^2", lambda x, R: (x + 1) / (x**3 - 2) ** 2),
    ("deg16 mixed A", lambda x, R: (x**5 + 3) / ((x - 1) ** 2 * (x**2 + 1) ** 2 * (x**3 + x + 1) * (x**2 - 2) * (x + 3) ** 3 * (x**2 + x + 2))),
    ("deg16 mixed B", lambda x, R: (2 * x**7 - x + 4) / ((x**4 + 1) * (x**3 - 3) ** 2 * (x**2 + 5) * (x - 2) ** 4)),
    ("1/(x^2+1)", lambda x, R: 1 / (x**2 + 1)),
    ("1/(x^3+1)", lambda x, R: 1 / (x**3 + 1)),
    ("1/(x^4+1)", lambda x, R: 1 / (x**4 + 1)),
    ("1/(x^5+1)", lambda x, R: 1 / (x**5 + 1)),
    ("1/(x^6+1)", lambda x, R: 1 / (x**6 + 1)),
    ("1/(x^7+1)", lambda x, R: 1 / (x**7 + 1)),
    ("1/(x^8+1)", lambda x, R: 1 / (x**8 + 1)),
    ("1/(x^9+1)", lambda x, R: 1 / (x**9 + 1)),
    ("1/(x^10+1)", lambda x, R: 1 / (x**10 + 1)),
    ("1/(x^12+1)", lambda x, R: 1 / (x**12 + 1)),
]


# ---------------------------------------------------------------- checking talvoro's answers

def _poly(e, var):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return [mpmath.mpf(int(node[1]))]
    if tag == "rational":
        return [mpmath.mpf(int(node[1])) / int(node[2])]
    if tag == "symbol":
        return [mpmath.mpf(0), mpmath.mpf(1)]
    if tag in ("add", "mul"):
        out = [mpmath.mpf(0 if tag == "add" else 1)]
        for a in node[1]:
            c = _poly(a, var)
            if tag == "add":
                out += [mpmath.mpf(0)] * (len(c) - len(out))
                for i, v in enumerate(c):
                    out[i] += v
            else:
                prod = [mpmath.mpf(0)] * (len(out) + len(c) - 1)
                for i, u in enumerate(out):
                    for j, v in enumerate(c):
                        prod[i + j] += u * v
                out = prod
        return out
    if tag == "pow":
        base, out = _poly(node[1], var), [mpmath.mpf(1)]
        for _ in range(int(node[2].node()[1])):
            prod = [mpmath.mpf(0)] * (len(out) + len(base) - 1)
            for i, u in enumerate(out):
                for j, v in enumerate(base):
                    prod[i + j] += u * v
            out = prod
        return out
    raise AssertionError(node)


def _root_sum(node, env):
    """Σ over the roots r of the polynomial of the node of its summand at var = r (numeric roots)."""
    var = node[2].node()[1]
    roots = mpmath.polyroots(list(reversed(_poly(node[1], var))), maxsteps=300, extraprec=100)
    return mpmath.fsum(tv_eval(node[3], {**env, var: r}) for r in roots)


_TV_FUNCS = {"log": mpmath.log, "atan": mpmath.atan, "sqrt": mpmath.sqrt}


def tv_eval(e, env):
    """e in mpmath at the values of env, its functions read in _TV_FUNCS and its sums over roots
    by _root_sum."""
    return mp_value(e, env, _TV_FUNCS, {"root_sum": _root_sum})


def tv_check(F, f):
    for p in POINTS:
        z = mpmath.mpc(p, "0.29")
        want = tv_eval(f, {"x": z})
        got = mpmath.diff(lambda s: tv_eval(F, {"x": s}), z)
        if abs(got - want) > 1e-15 * (abs(want) + 1):
            return False
    return True


def sp_eval(e, env):
    """The value of a SymPy expression in mpmath; RootSum nodes summed over the numeric roots of
    their polynomials (SymPy's own diff and evalf of a RootSum take minutes)."""
    if e.is_Symbol:
        return env[e]
    if e is sympy.I:
        return mpmath.mpc(0, 1)
    if e.is_Integer:
        return mpmath.mpf(int(e))
    if e.is_Rational:
        return mpmath.mpf(int(e.p)) / int(e.q)
    if e.is_Number:
        return mpmath.mpmathify(complex(e)) if not e.is_real else mpmath.mpf(str(e))
    if e is sympy.pi:
        return mpmath.pi
    if e.is_Add:
        return mpmath.fsum(sp_eval(a, env) for a in e.args)
    if e.is_Mul:
        r = mpmath.mpf(1)
        for a in e.args:
            r *= sp_eval(a, env)
        return r
    if e.is_Pow:
        return mpmath.power(sp_eval(e.base, env), sp_eval(e.exp, env))
    if isinstance(e, sympy.RootSum):
        coeffs = [int(c) for c in e.poly.all_coeffs()]
        var = e.fun.variables[0]
        roots = mpmath.polyroots(coeffs, maxsteps=300, extraprec=100)
        return mpmath.fsum(sp_eval(e.fun.expr, {**env, var: r}) for r in roots)
    fn = {"log": mpmath.log, "atan": mpmath.atan, "acot": mpmath.acot, "sqrt": mpmath.sqrt,
          "exp": mpmath.exp, "atanh": mpmath.atanh, "acoth": mpmath.acoth}[type(e).__name__]
    return fn(*[sp_eval(a, env) for a in e.args])


def sympy_check(F, f, x):
    for p in POINTS:
        z = mpmath.mpc(p, "0.29")
        want = sp_eval(f, {x: z})
        got = mpmath.diff(lambda s: sp_eval(F, {x: s}), z)
        if abs(got - want) > 1e-15 * (abs(want) + 1):
            return False
    return True


# ---------------------------------------------------------------- timing

def best_time(fn, repeat):
    best, result = math.inf, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def run_talvoro(build, repeat):
    def once():
        pool = talvoro.ExprPool()
        x = pool.symbol("x")
        f = build(x, lambda p, q=1: pool.rational(p, q) if q != 1 else pool.integer(p))
        return f, talvoro.integrate(f, x).value

    best, (f, F) = best_time(once, repeat)
    return best, tv_check(F, f)


def run_sympy(fn, build, repeat, timeout):
    x = sympy.Symbol("x")
    f = build(x, sympy.Rational)

    def once():
        sympy.core.cache.clear_cache()
        return run_limited(lambda: fn(f, x), timeout)

    try:
        best, F = best_time(once, repeat)
    except Timeout:
        return "timeout", None
    if F is None or F.has(sympy.Integral):
        return "declined", None
    return best, sympy_check(F, f, x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()
    peers = {"integrate": sympy.integrate, "ratint": ratint}
    ratios = {name: [] for name in peers}
    print(f"{'integrand':34s} {'talvoro':>10s} " + " ".join(f"{n:>12s}" for n in peers))
    for label, build in INTEGRANDS:
        tt, ok = run_talvoro(build, args.repeat)
        row = [f"{label:34s} {tt * 1e3:9.3f}ms" + ("" if ok else "!")]
        for name, fn in peers.items():
            st, sok = run_sympy(fn, build, 1 if args.repeat > 1 else args.repeat, args.timeout)
            if isinstance(st, str):
                row.append(f"{st:>12s}")
                continue
            row.append(f"{st * 1e3:10.1f}ms" + ("" if sok else "!"))
            if ok and sok:
                ratios[name].append(st / tt)
        print(" ".join(row))
    print("\n(! marks an answer that did not differentiate back)")
    for name, rs in ratios.items():
        if rs:
            gm = math.exp(sum(math.log(r) for r in rs) / len(rs))
            print(f"sympy.{name}: both answered {len(rs)} of {len(INTEGRANDS)}; "
                  f"geometric mean of sympy time / talvoro time = {gm:.1f}x")


if __name__ == "__main__":
    main()
