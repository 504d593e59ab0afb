"""The integral transforms against SymPy on the same inputs, in one run; every answer of either
side is checked numerically in mpmath (an answer that fails its check counts as wrong, never as
answered).

    PYTHONPATH=build/python python3 bench/transforms_peers.py [--repeat 3] [--timeout 30]

SymPy and mpmath are needed (`pip install sympy mpmath`). Groups:

  laplace          33 forward pairs: talvoro.laplace_transform against sympy.laplace_transform
                   (noconds=True); checked against quadrature of ∫₀^∞ f(t)e^{−st}dt at s = 7.3
  inverse-laplace  20 rational functions (two with delays): talvoro.inverse_laplace_transform
                   against sympy.inverse_laplace_transform (noconds=True); each f(t) transformed
                   back by quadrature at s = 4.3
  fourier          12 pairs: talvoro.fourier_transform against sympy.fourier_transform (both
                   ∫ f(x)e^{−2πixξ}dx); checked against quadrature at ξ = 0.37 and −0.61
  z                10 sequences: talvoro.z_transform against sympy.summation of a[n]·z^(−n) over
                   n ≥ 0; checked against the truncated sum at z = 5

For each group it prints the answered/declined/wrong counts of each side and the geometric mean
of SymPy time / talvoro time over the inputs both answer correctly (above 1: talvoro is faster).
Times are the best of --repeat runs; talvoro runs in a fresh pool each time, SymPy with its
cache cleared.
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

mpmath.mp.dps = 30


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
        self.t, self.s = self.pool.symbol("t"), self.pool.symbol("s")
        self.x, self.xi = self.pool.symbol("x"), self.pool.symbol("xi")
        self.n, self.z = self.pool.symbol("n"), self.pool.symbol("z")
        self.pi, self.I = self.pool.symbol("pi"), self.pool.imaginary_unit()
        self.exp, self.sin, self.cos = talvoro.exp, talvoro.sin, talvoro.cos
        self.sinh, self.cosh, self.abs = talvoro.sinh, talvoro.cosh, talvoro.abs
        self.theta, self.delta = talvoro.heaviside, talvoro.dirac_delta

    def R(self, p, q=1):
        return self.pool.rational(p, q) if q != 1 else self.pool.integer(p)


class SympyNS:
    def __init__(self):
        self.t, self.s = sympy.Symbol("t", positive=True), sympy.Symbol("s")
        self.x, self.xi = sympy.Symbol("x", real=True), sympy.Symbol("xi", real=True)
        self.n, self.z = sympy.Symbol("n", integer=True, nonnegative=True), sympy.Symbol("z")
        self.pi, self.I = sympy.pi, sympy.I
        self.exp, self.sin, self.cos = sympy.exp, sympy.sin, sympy.cos
        self.sinh, self.cosh, self.abs = sympy.sinh, sympy.cosh, sympy.Abs
        self.theta, self.delta = sympy.Heaviside, sympy.DiracDelta

    def R(self, p, q=1):
        return sympy.Rational(p, q)


LAPLACE = [
    lambda N: N.R(7), lambda N: N.t, lambda N: N.t**3, lambda N: N.t**7,
    lambda N: N.exp(2 * N.t), lambda N: N.exp(-3 * N.t), lambda N: N.sin(3 * N.t), lambda N: N.cos(N.t),
    lambda N: N.sinh(2 * N.t), lambda N: N.cosh(5 * N.t), lambda N: N.t * N.exp(-N.t),
    lambda N: N.t**2 * N.exp(3 * N.t), lambda N: N.exp(-N.t) * N.sin(2 * N.t),
    lambda N: N.exp(2 * N.t) * N.cos(3 * N.t), lambda N: N.t * N.sin(N.t), lambda N: N.t**2 * N.cos(2 * N.t),
    lambda N: N.t * N.sinh(N.t), lambda N: N.theta(N.t - 2), lambda N: N.theta(N.t - 1) * N.t,
    lambda N: N.delta(N.t - 3), lambda N: 1 + N.t + N.t**2, lambda N: 3 * N.sin(2 * N.t) - 4 * N.cos(2 * N.t),
    lambda N: N.exp(-N.t) * N.cosh(N.t), lambda N: N.t**3 * N.exp(-2 * N.t), lambda N: N.sin(N.t) * N.exp(N.t) * N.t,
    lambda N: 5 * N.exp(-4 * N.t) + 2 * N.t**4, lambda N: N.cosh(N.t) * N.t**2,
    lambda N: N.t * N.exp(-N.t) * N.cos(N.t), lambda N: N.theta(N.t - 3) * (2 * N.t - 5),
    lambda N: N.exp(-2 * N.t) * N.sinh(3 * N.t), lambda N: N.t**5 * N.sin(N.t),
    lambda N: N.sinh(N.t) + N.cosh(N.t) * N.exp(-N.t), lambda N: N.exp(-N.t * N.R(1, 2)) * N.sin(N.t),
]

INVERSE_LAPLACE = [
    lambda N: 1 / (N.s + 3), lambda N: 1 / (N.s + 3) ** 3, lambda N: 5 / N.s, lambda N: 1 / (N.s**2 + 4),
    lambda N: 1 / (N.s**2 + 2 * N.s + 5), lambda N: (3 * N.s + 1) / (N.s**2 + 2 * N.s + 5),
    lambda N: N.s / (N.s**2 - 2), lambda N: N.s / (N.s**2 - 4), lambda N: 1 / (N.s**2 + 1) ** 2,
    lambda N: (N.s + 2) / (N.s**2 + 2 * N.s + 2) ** 2, lambda N: 1 / (N.s**3 + N.s),
    lambda N: 1 / (N.s * (N.s + 1) * (N.s + 2)), lambda N: (N.s**2 + 1) / ((N.s + 1) ** 2 * (N.s**2 + 2 * N.s + 3)),
    lambda N: N.exp(-2 * N.s) / N.s, lambda N: 3 * N.exp(-N.s) / (N.s + 1) ** 2, lambda N: 1 / (N.s**2 * (N.s + 1)),
    lambda N: (2 * N.s + 3) / (N.s**2 + 3 * N.s + 2), lambda N: 1 / ((N.s + 1) * (N.s**2 + 1)),
    lambda N: N.s**2 / (N.s**2 + 1) ** 2, lambda N: 6 / (N.s + 2) ** 4,
]

FOURIER = [
    lambda N: N.exp(-N.x**2), lambda N: 3 * N.exp(-2 * N.x**2), lambda N: N.exp(-(N.x - 1) ** 2),
    lambda N: N.exp(-N.x**2 + 2 * N.x), lambda N: N.theta(N.x) * N.exp(-2 * N.x), lambda N: N.exp(-3 * N.abs(N.x)),
    lambda N: 2 / (1 + 4 * N.pi**2 * N.x**2), lambda N: N.exp(2 * N.pi * N.I * N.x) * N.exp(-N.x**2),
    lambda N: N.exp(-N.x**2) + 4 * N.exp(-N.abs(N.x)), lambda N: 5 * N.theta(N.x) * N.exp(-N.x),
    lambda N: N.exp(-(N.x - 1) * (N.x + 2)), lambda N: N.exp(-4 * N.x**2) * N.exp(2 * N.pi * N.I * 3 * N.x),
]

ZSEQ = [
    lambda N: N.R(5), lambda N: N.n, lambda N: N.n**2, lambda N: N.R(2) ** N.n, lambda N: N.n * N.R(2) ** N.n,
    lambda N: N.sin(2 * N.n), lambda N: N.n * N.sin(N.n), lambda N: N.n**2 * N.R(3) ** N.n,
    lambda N: 1 + 3 * N.n - N.n**2 + N.R(-2) ** N.n, lambda N: N.R(1, 2) ** N.n * N.cos(3 * N.n),
]


# ---------------------------------------------------------------- numerical values of answers

def _theta(x):
    x = mpmath.re(x)
    return mpmath.mpf(1) if x > 0 else (mpmath.mpf(0) if x < 0 else mpmath.mpf(1) / 2)


_FUNCS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "sinh": mpmath.sinh, "cosh": mpmath.cosh,
          "acos": mpmath.acos, "abs": abs, "heaviside": _theta}


def tv_value(e, env):
    """e in mpmath at the values of env, its functions read in _FUNCS."""
    return mp_value(e, env, _FUNCS)


def sp_value(e, env):
    v = sympy.N(e.subs(env), 30)
    return mpmath.mpc(complex(v)) if not v.is_real else mpmath.mpf(str(v))


def close(a, b, tol=1e-12):
    return abs(a - b) <= tol * max(1, abs(a), abs(b))


# ---------------------------------------------------------------- groups

class Group:
    def __init__(self, name, cases, tv_call, sp_call, sp_declined, truth, check_tv, check_sp):
        self.name, self.cases = name, cases
        self.tv_call, self.sp_call, self.sp_declined = tv_call, sp_call, sp_declined
        self.truth, self.check_tv, self.check_sp = truth, check_tv, check_sp


def laplace_group():
    sv = mpmath.mpf("7.3")  # inside every region of convergence of the table

    def truth(k):
        N = TalvoroNS()
        f = LAPLACE[k](N)
        if "diracdelta" in str(f):
            return mpmath.exp(-3 * sv)
        return mpmath.quad(lambda tt: tv_value(f, {"t": tt}) * mpmath.exp(-sv * tt), [0, 1, 2, 3, mpmath.inf])

    return Group(
        "laplace", LAPLACE,
        lambda N, f: talvoro.laplace_transform(f, N.t, N.s),
        lambda N, f: sympy.laplace_transform(f, N.t, N.s, noconds=True),
        lambda r: r.has(sympy.LaplaceTransform),
        truth,
        lambda N, r, want: close(tv_value(r, {"s": sv}), want),
        lambda N, r, want: close(sp_value(r, {N.s: sympy.Float(str(sv), 30)}), want))


def inverse_laplace_group():
    sv = mpmath.mpf("4.3")

    def back(value_at):
        return mpmath.quad(lambda tt: value_at(tt) * mpmath.exp(-sv * tt), [0, 1, 2, 3, mpmath.inf])

    def sp_back(N, r):
        f = sympy.lambdify(N.t, r, modules=[{"Heaviside": lambda x, *h: _theta(x), "DiracDelta": lambda x, *k: 0}, "mpmath"])
        return back(lambda tt: f(tt))

    return Group(
        "inverse-laplace", INVERSE_LAPLACE,
        lambda N, F: talvoro.inverse_laplace_transform(F, N.s, N.t),
        lambda N, F: sympy.inverse_laplace_transform(F, N.s, N.t, noconds=True),
        lambda r: r.has(sympy.InverseLaplaceTransform) or r.has(sympy.DiracDelta),
        lambda k: tv_value(INVERSE_LAPLACE[k](TalvoroNS()), {"s": sv}),
        lambda N, r, want: close(back(lambda tt: tv_value(r, {"t": tt})), want),
        lambda N, r, want: close(sp_back(N, r), want))


def fourier_group():
    points = (mpmath.mpf("0.37"), mpmath.mpf("-0.61"))

    def truth(k):
        f = FOURIER[k](TalvoroNS())
        out = []
        for xv in points:
            g = lambda u: tv_value(f, {"x": u}) * mpmath.expjpi(-2 * u * xv)
            if k == 6:  # decays like 1/x²: summed period by period
                w = 2 * mpmath.pi * abs(xv)
                out.append(mpmath.quadosc(g, [0, mpmath.inf], omega=w) + mpmath.quadosc(lambda u: g(-u), [0, mpmath.inf], omega=w))
            else:
                out.append(mpmath.quad(g, [-mpmath.inf, -1, 0, 1, mpmath.inf]))
        return out

    return Group(
        "fourier", FOURIER,
        lambda N, f: talvoro.fourier_transform(f, N.x, N.xi),
        lambda N, f: sympy.fourier_transform(f, N.x, N.xi),
        lambda r: r.has(sympy.FourierTransform),
        truth,
        lambda N, r, want: all(close(tv_value(r, {"xi": p}), w, 1e-10) for p, w in zip(points, want)),
        lambda N, r, want: all(close(sp_value(r, {N.xi: sympy.Float(str(p), 30)}), w, 1e-10) for p, w in zip(points, want)))


def z_group():
    zv = mpmath.mpf(5)

    def truth(k):
        a = ZSEQ[k](TalvoroNS())
        return mpmath.fsum(tv_value(a, {"n": mpmath.mpf(m)}) * zv ** (-m) for m in range(600))

    return Group(
        "z", ZSEQ,
        lambda N, a: talvoro.z_transform(a, N.n, N.z),
        lambda N, a: sympy.summation(a * N.z ** (-N.n), (N.n, 0, sympy.oo)),
        lambda r: r.subs(sympy.Symbol("z"), 5).has(sympy.Sum),
        truth,
        lambda N, r, want: close(tv_value(r, {"z": zv}), want),
        lambda N, r, want: close(sp_value(r, {N.z: sympy.Integer(5)}), want))


def best_time(fn, repeat):
    best, result = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def run_group(g, repeat, timeout):
    counts = {"talvoro": [0, 0, 0], "sympy": [0, 0, 0]}  # answered, declined, wrong
    ratios = []
    for k, build in enumerate(g.cases):
        want = g.truth(k)
        # talvoro: a fresh pool per run, the expression built outside the timing.
        times, tv_ok = [], False
        for _ in range(repeat):
            N = TalvoroNS()
            f = build(N)
            start = time.perf_counter()
            try:
                r = g.tv_call(N, f)
            except talvoro.TransformError:
                r = None
            times.append(time.perf_counter() - start)
        if r is None:
            counts["talvoro"][1] += 1
        elif g.check_tv(N, r, want):
            counts["talvoro"][0] += 1
            tv_ok = True
        else:
            counts["talvoro"][2] += 1
            print(f"  WRONG talvoro {g.name}[{k}]: {r}")
        tv_time = min(times)

        S = SympyNS()
        f = build(S)
        sp_ok, sp_time = False, math.inf
        try:
            def once():
                sympy.core.cache.clear_cache()
                return run_limited(lambda: g.sp_call(S, f), timeout)
            sp_time, r = best_time(once, repeat)
        except Timeout:
            r = None
            print(f"  sympy timed out on {g.name}[{k}]")
        except Exception as e:  # SymPy raising is a decline
            r = None
            print(f"  sympy raised on {g.name}[{k}]: {type(e).__name__}: {e}")
        if r is None or g.sp_declined(r):
            counts["sympy"][1] += 1
        elif g.check_sp(S, r, want):
            counts["sympy"][0] += 1
            sp_ok = True
        else:
            counts["sympy"][2] += 1
            print(f"  wrong sympy {g.name}[{k}]: {r}")
        if tv_ok and sp_ok:
            ratios.append(sp_time / tv_time)
    gm = math.exp(sum(map(math.log, ratios)) / len(ratios)) if ratios else float("nan")
    print(f"{g.name:16s} cases {len(g.cases):3d}   talvoro answered/declined/wrong {counts['talvoro']}   "
          f"sympy {counts['sympy']}   SymPy/talvoro geometric mean over {len(ratios)} both answer: {gm:.1f}x")
    return counts, gm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=30)
    args = ap.parse_args()
    wrong = 0
    for g in (laplace_group(), inverse_laplace_group(), fourier_group(), z_group()):
        counts, _ = run_group(g, args.repeat, args.timeout)
        wrong += counts["talvoro"][2]
    if wrong:
        raise SystemExit(f"talvoro gave {wrong} wrong answers")


if __name__ == "__main__":
    main()
