"""Verified integrals and range bounds against peers, time and width side by side.

Run from the checkout after building:
    PYTHONPATH=build/python python3 bench/validated_peers.py

Peers (installed for benchmarking only): python-flint (`pip install python-flint`), mpmath, scipy.

verified_integral at tol 1e-9 and 1e-13 against
  - python-flint's rigorous acb.integral asked for the same width (target: within 2x),
  - mpmath quad at 15 and 30 digits (its error is only an estimate; target: faster than at 30),
  - scipy quad (time only, a floating-point estimate).
bound_on_box on expressions of 1 to 3 variables against
  - python-flint arb interval evaluation on a grid refined until its hull is as narrow (target:
    faster),
  - mpmath iv on the same kind of grid,
  - scipy's bounded minimisers (time only, no rigour).
Times are the best of a few runs, in milliseconds.
"""
import math
import time

import mpmath
import talvoro as t

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None
try:
    import scipy.integrate
    import scipy.optimize
except ImportError:  # pragma: no cover
    scipy = None


def best_ms(f, repeat=3):
    best = math.inf
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t0)
    return best * 1e3, out


pool = t.ExprPool()
x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")


# ---------------------------------------------------------------- integrals

def acb_fn(name):
    def f(u, analytic):
        if name == "gauss":
            return (-u * u).exp()
        if name == "lorentz":
            return 1 / (1 + u * u)
        if name == "semicircle":
            return (1 - u * u).sqrt(analytic=analytic)
        if name == "sinc":
            return u.sinc()
        if name == "j0":
            return u.bessel_j(0)
        raise ValueError(name)

    return f


INTEGRALS = [
    ("exp(-x^2) on [-2, 3]", t.exp(-x * x), -2, 3, "gauss", lambda s: mpmath.exp(-s * s)),
    ("1/(1+x^2) on [0, 1]", 1 / (1 + x * x), 0, 1, "lorentz", lambda s: 1 / (1 + s * s)),
    ("log(1+x)/x on [0, 1]", t.log(1 + x) / x, 0, 1, "log1p_over_x", lambda s: mpmath.log1p(s) / s if s else 1),
    ("sqrt(1-x^2) on [0, 1]", t.sqrt(1 - x * x), 0, 1, "semicircle", lambda s: mpmath.sqrt(1 - s * s)),
    ("sin(x)/x on [-1, 1]", t.sin(x) / x, -1, 1, "sinc", lambda s: mpmath.sinc(s)),
    ("J0 on [0, 10]", t.bessel_j0(x), 0, 10, "j0", lambda s: mpmath.besselj(0, s)),
]


def flint_integral(name, a, b, width):
    if flint is None:
        return None
    f = acb_fn(name)
    if name == "log1p_over_x":
        def f(u, analytic):  # noqa: F811 - log1p(u)/u = sum (-u)^k/(k+1), analytic for |u| < 1
            if abs(u) < 0.5:
                s = flint.acb(0)
                p = flint.acb(1)
                for k in range(90):
                    s += p / (k + 1)
                    p *= -u
                # the tail: |u|^90/(91 (1 - |u|)) <= 2^-89 for |u| < 1/2
                return s + flint.acb(flint.arb(0, 2.0 ** -89), flint.arb(0, 2.0 ** -89))
            return (1 + u).log(analytic=analytic) / u
    flint.ctx.prec = 128
    return flint.acb.integral(f, a, b, abs_tol=width / 4, rel_tol=width / 4, eval_limit=10**7)


def scipy_integral(fn, a, b):
    return scipy.integrate.quad(fn, a, b, epsabs=1e-13, epsrel=1e-13, limit=500)


def f64(name):
    return {
        "gauss": lambda s: math.exp(-s * s),
        "lorentz": lambda s: 1 / (1 + s * s),
        "log1p_over_x": lambda s: math.log1p(s) / s if s else 1.0,
        "semicircle": lambda s: math.sqrt(max(0.0, 1 - s * s)),
        "sinc": lambda s: math.sin(s) / s if s else 1.0,
        "j0": lambda s: float(mpmath.besselj(0, s)),
    }[name]


def run_integrals():
    print("verified_integral (ms, enclosure width; ratio = talvoro time / flint time)")
    print(f"{'integrand':24} {'tol':>6} {'talvoro':>9} {'width':>9} {'flint':>9} {'width':>9} {'ratio':>6}"
          f" {'mp15':>8} {'mp30':>8} {'scipy':>8}")
    for label, expr, a, b, fname, mfn in INTEGRALS:
        for tol in (1e-9, 1e-13):
            ms, enc = best_ms(lambda: t.verified_integral(expr, x, a, b, tol=tol))
            width = enc.width
            fl_ms, fl = (None, None)
            if flint is not None:
                try:
                    fl_ms, fl = best_ms(lambda: flint_integral(fname, a, b, max(width, tol)))
                except Exception as e:  # a peer that cannot do it is reported, not fatal
                    fl = e
            fl_w = (2 * float(fl.real.rad())) if fl is not None and not isinstance(fl, Exception) else None
            mp15 = mp30 = sc = None
            mpmath.mp.dps = 15
            mp15, _ = best_ms(lambda: mpmath.quad(mfn, [a, (a + b) / 2, b]), repeat=1)
            mpmath.mp.dps = 30
            mp30, _ = best_ms(lambda: mpmath.quad(mfn, [a, (a + b) / 2, b]), repeat=1)
            mpmath.mp.dps = 15
            if scipy is not None:
                sc, _ = best_ms(lambda: scipy_integral(f64(fname), a, b))
            ratio = f"{ms / fl_ms:6.2f}" if fl_ms else "   n/a"
            flt = f"{fl_ms:9.2f}" if fl_ms else "      n/a"
            flw = f"{fl_w:9.1e}" if fl_w is not None else "      n/a"
            print(f"{label:24} {tol:6.0e} {ms:9.2f} {width:9.1e} {flt} {flw} {ratio} {mp15:8.2f} {mp30:8.2f}"
                  f" {sc if sc is None else f'{sc:8.2f}'}")


# ---------------------------------------------------------------- range bounds

BOXES = [
    ("sin(x)+cos(3x) on [0,3]", t.sin(x) + t.cos(3 * x), [(x, 0, 3)]),
    ("exp(x)*sin(y) on [0,1]^2", t.exp(x) * t.sin(y), [(x, 0, 1), (y, 0, 1)]),
    ("x*y+y*z+z*x on [-1,1]^3", x * y + y * z + z * x, [(x, -1, 1), (y, -1, 1), (z, -1, 1)]),
]


def arb_eval(label, xs):
    # the same expressions in python-flint arb arithmetic
    if label.startswith("sin(x)"):
        return xs[0].sin() + (3 * xs[0]).cos()
    if label.startswith("exp(x)"):
        return xs[0].exp() * xs[1].sin()
    return xs[0] * xs[1] + xs[1] * xs[2] + xs[2] * xs[0]


def iv_eval(label, xs):
    iv = mpmath.iv
    if label.startswith("sin(x)"):
        return iv.sin(xs[0]) + iv.cos(3 * xs[0])
    if label.startswith("exp(x)"):
        return iv.exp(xs[0]) * iv.sin(xs[1])
    return xs[0] * xs[1] + xs[1] * xs[2] + xs[2] * xs[0]


def grid_hull(label, box, n, make, evaluate, lower, upper):
    lo, hi = math.inf, -math.inf
    dims = len(box)
    import itertools

    for idx in itertools.product(range(n), repeat=dims):
        xs = []
        for (v, a, b), i in zip(box, idx):
            xs.append(make(a + (b - a) * i / n, a + (b - a) * (i + 1) / n))
        r = evaluate(label, xs)
        lo = min(lo, lower(r))
        hi = max(hi, upper(r))
    return lo, hi


def refine_until(width, label, box, make, evaluate, lower, upper, limit):
    n = 1
    while True:
        lo, hi = grid_hull(label, box, n, make, evaluate, lower, upper)
        if hi - lo <= width or n ** len(box) >= limit:
            return n, hi - lo
        n *= 2


def run_boxes():
    print("\nbound_on_box (ms, width; flint/iv: a grid of boxes refined until its hull is as narrow)")
    print(f"{'expression':28} {'talvoro':>9} {'width':>9} {'flint':>9} {'grid':>6} {'width':>9} {'ratio':>6}"
          f" {'mp iv':>9} {'width':>9} {'scipy':>8}")
    for label, expr, box in BOXES:
        tol = 1e-6
        ms, enc = best_ms(lambda: t.bound_on_box(expr, box, tol=tol))
        target = enc.width
        fl = "      n/a"
        ratio = "   n/a"
        gw = ""
        if flint is not None:
            flint.ctx.prec = 128
            make = lambda a, b: flint.arb(a).union(flint.arb(b))  # noqa: E731
            lower = lambda r: float(r.lower())  # noqa: E731
            upper = lambda r: float(r.upper())  # noqa: E731
            fms, (n, w) = best_ms(lambda: refine_until(target, label, box, make, arb_eval, lower, upper, 4 * 10**6), 1)
            fl = f"{fms:9.1f}"
            gw = f"{n:6d} {w:9.1e}"
            ratio = f"{ms / fms:6.3f}"
        mk = lambda a, b: mpmath.iv.mpf([a, b])  # noqa: E731
        ivms, (n2, w2) = best_ms(lambda: refine_until(target, label, box, mk, iv_eval, lambda r: float(r.a),
                                                        lambda r: float(r.b), 2 * 10**4), 1)
        sc = None
        if scipy is not None:
            fn = {
                0: lambda v: math.sin(v[0]) + math.cos(3 * v[0]),
                1: lambda v: math.exp(v[0]) * math.sin(v[1]),
                2: lambda v: v[0] * v[1] + v[1] * v[2] + v[2] * v[0],
            }[BOXES.index((label, expr, box))]
            bounds = [(a, b) for _, a, b in box]
            start = [(a + b) / 2 for a, b in bounds]
            sc, _ = best_ms(lambda: (scipy.optimize.minimize(fn, start, bounds=bounds),
                                     scipy.optimize.minimize(lambda v: -fn(v), start, bounds=bounds)))
        print(f"{label:28} {ms:9.2f} {target:9.1e} {fl} {gw} {ratio} {ivms:9.1f} {w2:9.1e} {sc:8.2f}")


if __name__ == "__main__":
    run_integrals()
    run_boxes()
