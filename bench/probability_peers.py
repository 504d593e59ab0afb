"""Probability against sympy.stats on the same queries, in one run; every answer of either side
is checked numerically against mpmath (quadrature or sums of the defining integral) or
scipy.stats, so an answer that fails its check counts as wrong, never as answered.

    PYTHONPATH=build/python python3 bench/probability_peers.py [--repeat 2] [--timeout 30]
                                                                [--points 1000000]

SymPy, mpmath, scipy and numpy are needed. The nine families (Normal, LogNormal, Uniform,
Exponential, Gamma, Beta, Bernoulli, Binomial, Poisson) are queried twice, with numeric
parameters and with symbolic ones (sampled at the same values for the check). Groups: mean,
variance, raw moments 1–6 (one input: the six moments), skewness, excess kurtosis, pdf, cdf,
entropy, moment generating function, characteristic function and E[max(X − K, 0)]. talvoro's
time includes its quadrature check of every closed form; SymPy runs with its cache cleared. For
each group it prints the answered/declined/wrong counts of each side and the geometric mean of
SymPy time / talvoro time over the inputs both answer correctly (above 1: talvoro is faster).

Then the numeric part: the pdf and cdf that talvoro returns, compiled with compile_expr and
evaluated at --points points with call_batch_buffer, against scipy.stats' vectorised pdf/cdf on
the same array (ratio talvoro time / scipy time; the goal is at most 2).
"""
import argparse
import math
import os
import signal
import sys
import time

import mpmath
import numpy as np
import scipy.stats as st
import sympy
import sympy.stats as ss

import talvoro as tv

# The tests' mpmath walker: talvoro's answers are evaluated independently of its own evaluator.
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


# ---------------------------------------------------------------- evaluation of talvoro answers

def close(a, b, tol=1e-9):
    try:
        a, b = complex(a), complex(b)
    except (TypeError, ValueError):
        return False
    return abs(a - b) <= tol * max(1.0, abs(b))


# ---------------------------------------------------------------- the families

# name, parameter names, values (as fractions p/q), scipy twin, support kind
FAMILIES = [
    ("Normal", ["mu", "sigma"], [(1, 2), (3, 2)], lambda v: st.norm(v[0], v[1]), "real"),
    ("LogNormal", ["mu", "sigma"], [(1, 4), (1, 2)], lambda v: st.lognorm(s=v[1], scale=math.exp(v[0])), "pos"),
    ("Uniform", ["a", "b"], [(-1, 1), (3, 1)], lambda v: st.uniform(v[0], v[1] - v[0]), "int"),
    ("Exponential", ["lam"], [(2, 1)], lambda v: st.expon(scale=1 / v[0]), "pos"),
    ("Gamma", ["k", "theta"], [(3, 1), (4, 5)], lambda v: st.gamma(v[0], scale=v[1]), "pos"),
    ("Beta", ["alpha", "beta"], [(2, 1), (3, 1)], lambda v: st.beta(v[0], v[1]), "int"),
    ("Bernoulli", ["p"], [(1, 3)], lambda v: st.bernoulli(v[0]), "disc"),
    ("Binomial", ["n", "p"], [(6, 1), (2, 5)], lambda v: st.binom(int(v[0]), v[1]), "disc"),
    ("Poisson", ["lam"], [(5, 2)], lambda v: st.poisson(v[0]), "disc"),
]


def values(fam):
    return [p / q for p, q in fam[2]]


def symbolic_names(fam):
    # Binomial keeps a literal n on both sides (talvoro refuses a symbolic n).
    return [n for n in fam[1] if not (fam[0] == "Binomial" and n == "n")]


def tv_law(fam, symbolic):
    pool = tv.ExprPool()
    args = []
    for name, (p, q) in zip(fam[1], fam[2]):
        if symbolic and name in symbolic_names(fam):
            args.append(pool.symbol(name))
        else:
            args.append(pool.rational(p, q) if q != 1 else pool.integer(p))
    return pool, getattr(tv, fam[0])(*args)


def sp_law(fam, symbolic):
    args = []
    for name, (p, q) in zip(fam[1], fam[2]):
        if symbolic and name in symbolic_names(fam):
            positive = not (name == "mu" or name == "a")
            args.append(sympy.Symbol(name, positive=positive) if positive else sympy.Symbol(name, real=True))
        else:
            args.append(sympy.Rational(p, q))
    ctor = getattr(ss, fam[0])
    if fam[0] == "Bernoulli":
        return ctor("X", args[0])
    if fam[0] == "Binomial":
        return ctor("X", args[0], args[1])
    return ctor("X", *args)


def env_of(fam):
    return {name: mpmath.mpf(p) / q for name, (p, q) in zip(fam[1], fam[2])}


# ---------------------------------------------------------------- truth by mpmath


def truth_integral(fam, g, kinks=()):
    ref = fam[3](values(fam))
    kind = fam[4]
    if kind == "disc":
        hi = 60 if fam[0] != "Binomial" else int(values(fam)[0])
        return mpmath.fsum(g(k) * mpmath.mpf(float(ref.pmf(k))) for k in range(hi + 1))
    dens = lambda v: mpmath.mpf(float(ref.pdf(float(v))))
    if fam[0] == "Normal":
        m, s = values(fam)
        dens = lambda v: mpmath.npdf(v, m, s)
    lo, hi = ref.support()
    pts = [mpmath.mpf(lo) if math.isfinite(lo) else -mpmath.inf, *[k for k in kinks if lo < k < hi],
           mpmath.mpf(hi) if math.isfinite(hi) else mpmath.inf]
    return mpmath.quad(lambda v: g(v) * dens(v), pts)


X0, T0, K0 = 0.7, 0.3, 1.1


def query_truth(fam, kind):
    ref = fam[3](values(fam))
    if kind == "mean":
        return truth_integral(fam, lambda v: v)
    if kind == "variance":
        m = truth_integral(fam, lambda v: v)
        return truth_integral(fam, lambda v: (v - m) ** 2)
    if kind == "moments":
        return [truth_integral(fam, lambda v, n=n: v**n) for n in range(1, 7)]
    if kind == "skewness":
        return float(ref.stats(moments="s"))
    if kind == "kurtosis":
        return float(ref.stats(moments="k"))
    if kind == "pdf":
        return float(ref.pmf(1)) if fam[4] == "disc" else float(ref.pdf(X0))
    if kind == "cdf":
        return float(ref.cdf(X0))
    if kind == "entropy":
        return float(ref.entropy())
    if kind == "mgf":
        return truth_integral(fam, lambda v: mpmath.exp(T0 * v))
    if kind == "cf":
        return complex(truth_integral(fam, lambda v: mpmath.exp(1j * T0 * v)))
    if kind == "call":
        return truth_integral(fam, lambda v: max(v - K0, 0), kinks=(K0,))
    raise AssertionError(kind)


# ---------------------------------------------------------------- the two sides


def tv_query(fam, symbolic, kind):
    pool, d = tv_law(fam, symbolic)
    x, t = pool.symbol("x"), pool.symbol("t")
    if kind == "mean":
        return d.mean(), {}
    if kind == "variance":
        return d.variance(), {}
    if kind == "moments":
        return [d.moment(n) for n in range(1, 7)], {}
    if kind == "skewness":
        return d.skewness(), {}
    if kind == "kurtosis":
        return d.excess_kurtosis(), {}
    if kind == "pdf":
        return d.pdf(x), {"x": 1 if fam[4] == "disc" else X0}
    if kind == "cdf":
        return d.cdf(x), {"x": X0}
    if kind == "entropy":
        return d.entropy(), {}
    if kind == "mgf":
        return d.moment_generating_function(t), {"t": T0}
    if kind == "cf":
        return d.characteristic_function(t), {"t": T0}
    if kind == "call":
        k = pool.rational(11, 10)
        return tv.expectation(tv.max(x - k, pool.integer(0)), x, d), {}
    raise AssertionError(kind)


def sp_query(fam, symbolic, kind):
    X = sp_law(fam, symbolic)
    x, t = sympy.Symbol("x", real=True), sympy.Symbol("t", real=True)
    if kind == "mean":
        return ss.E(X), {}
    if kind == "variance":
        return ss.variance(X), {}
    if kind == "moments":
        return [ss.E(X**n) for n in range(1, 7)], {}
    if kind == "skewness":
        return ss.skewness(X), {}
    if kind == "kurtosis":
        return ss.kurtosis(X) - 3, {}
    if kind == "pdf":
        return ss.density(X)(x), {"x": 1 if fam[4] == "disc" else X0}
    if kind == "cdf":
        return ss.cdf(X)(x), {"x": X0}
    if kind == "entropy":
        return ss.entropy(X), {}
    if kind == "mgf":
        return ss.moment_generating_function(X)(t), {"t": T0}
    if kind == "cf":
        return ss.characteristic_function(X)(t), {"t": T0}
    if kind == "call":
        return ss.E(sympy.Max(X - sympy.Rational(11, 10), 0)), {}
    raise AssertionError(kind)


def tv_value(e, fam, extra):
    env = env_of(fam)
    env.update({k: mpmath.mpf(v) for k, v in extra.items()})
    return mp_value(e, env)


def sp_value(e, fam, extra):
    subs = {sympy.Symbol(n, positive=True): v for n, v in env_of(fam).items()}
    subs.update({sympy.Symbol(n, real=True): v for n, v in env_of(fam).items()})
    subs.update({sympy.Symbol(k, real=True): v for k, v in extra.items()})
    return complex(sympy.N(e.subs(subs), 20))


def check(values_, truth, evaluate):
    if isinstance(truth, list):
        return all(close(evaluate(v), w) for v, w in zip(values_, truth))
    return close(evaluate(values_), truth)


def timed(fn, repeat, timeout):
    best, result = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = run_limited(fn, timeout)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


GROUPS = ["mean", "variance", "moments", "skewness", "kurtosis", "pdf", "cdf", "entropy", "mgf", "cf", "call"]


def run_side(side, fam, symbolic, kind, repeat, timeout):
    """(seconds, 'ok' | 'declined' | 'wrong')."""
    truth = query_truth(fam, kind)
    try:
        if side == "talvoro":
            secs, (ans, extra) = timed(lambda: tv_query(fam, symbolic, kind), repeat, timeout)
            ok = check(ans, truth, lambda e: tv_value(e, fam, extra))
        else:
            def call():
                sympy.core.cache.clear_cache()
                return sp_query(fam, symbolic, kind)
            secs, (ans, extra) = timed(call, repeat, timeout)
            ok = check(ans, truth, lambda e: sp_value(e, fam, extra))
        return secs, "ok" if ok else "wrong"
    except Timeout:
        return None, "declined"
    except Exception:  # a refusal (ProbabilityError, NotImplementedError, …) or a value with no number
        return None, "declined"


def peers(repeat, timeout):
    print(f"talvoro {tv.version()}; sympy {sympy.__version__}; scipy {st.__name__}\n")
    print(f"{'group':10} {'talvoro ok/decl/wrong':>22} {'sympy ok/decl/wrong':>20} {'both':>5} {'geomean sympy/talvoro':>22}")
    for kind in GROUPS:
        counts = {"talvoro": [0, 0, 0], "sympy": [0, 0, 0]}
        ratios = []
        for fam in FAMILIES:
            for symbolic in (False, True):
                res = {}
                for side in ("talvoro", "sympy"):
                    secs, verdict = run_side(side, fam, symbolic, kind, repeat, timeout)
                    counts[side][["ok", "declined", "wrong"].index(verdict)] += 1
                    res[side] = (secs, verdict)
                if res["talvoro"][1] == "ok" and res["sympy"][1] == "ok":
                    ratios.append(res["sympy"][0] / res["talvoro"][0])
        gm = math.exp(sum(map(math.log, ratios)) / len(ratios)) if ratios else float("nan")
        c, s = counts["talvoro"], counts["sympy"]
        print(f"{kind:10} {c[0]:>12}/{c[1]}/{c[2]:<7} {s[0]:>10}/{s[1]}/{s[2]:<7} {len(ratios):>5} {gm:>22.3g}",
              flush=True)


def best_of(fn, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def batch(points, repeat):
    print(f"\ncompiled pdf/cdf at {points} points: talvoro call_batch_buffer time / scipy.stats vectorised time")
    print(f"{'family':12} {'pdf ratio':>10} {'cdf ratio':>10} {'max |diff|':>12}")
    rng = np.random.default_rng(7)
    for fam in FAMILIES:
        pool, d = tv_law(fam, False)
        x = pool.symbol("x")
        ref = fam[3](values(fam))
        if fam[4] == "disc":
            # The mass function holds on the support only: points from it.
            top = {"Bernoulli": 1, "Binomial": int(values(fam)[0])}.get(fam[0], 12)
            xs = rng.integers(0, top + 1, points).astype(np.float64)
            ref_pdf = ref.pmf
        else:
            lo, hi = ref.ppf(0.001), ref.ppf(0.999)
            xs = rng.uniform(lo, hi, points)
            ref_pdf = ref.pdf
        cells, diffs = [], []
        for which in ("pdf", "cdf"):
            try:
                e = d.pdf(x) if which == "pdf" else d.cdf(x)
            except tv.ProbabilityError:
                cells.append(f"{'-':>10}")
                continue
            f = tv.compile_expr(e, [x], expected_evals=points)
            out = np.empty(points)
            t_ours = best_of(lambda: f.call_batch_buffer([xs], out), repeat)
            peer = ref_pdf if which == "pdf" else ref.cdf
            t_peer = best_of(lambda: peer(xs), repeat)
            diffs.append(float(np.max(np.abs(out - peer(xs)))))
            cells.append(f"{t_ours / t_peer:>10.3g}")
        print(f"{fam[0]:12} {cells[0]} {cells[1]} {max(diffs) if diffs else float('nan'):>12.2g}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--timeout", type=int, default=30)
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--skip-peers", action="store_true")
    args = ap.parse_args()
    if not args.skip_peers:
        peers(args.repeat, args.timeout)
    batch(args.points, max(args.repeat, 3))


if __name__ == "__main__":
    main()
