"""The speed of the series kernels that run in steps with a checkpoint between them.

    PYTHONPATH=build/python python3 bench/series_stepped.py [--repeat 3]
        [--products-only | --recurrences-only | --newton-only]

Series of f(c·x) for an integer c (formed coefficient by coefficient over one denominator, where
FLINT's Newton iteration was one call of up to seconds), exp of polynomials of few terms, powers
of bases of few terms and their products (by the coefficient recurrences of their differential
equations, where FLINT's exp, log and product were one call each), the composition and
reversion of power series read to n coefficients (the operands read into one polynomial over the
lcm of their denominators), products of two series whose coefficients grow with their index (taken in pieces
where the pieces pack about as many bits as the whole), exp of dense arguments, inverses and
logarithms of series (Newton's iterations in polled steps; beside each, python-flint's exp,
inverse or log series of the same argument, one FLINT call), each with no budget: the median
thread CPU time of --repeat runs, in milliseconds.
Run it on two builds to compare them (bench/README.md holds the figures).
"""
import argparse
import statistics
import time

import talvoro as t


def series_cases():
    for name, f in (("exp", t.exp), ("sin", t.sin), ("atan", t.atan), ("tan", t.tan)):
        for digits, order in ((10, 2000), (1000, 200), (100, 1000)):
            yield f"{name}(c·x), c of {digits} digits, order {order}", (f, digits, order)


def run_series(case):
    f, digits, order = case
    p = t.ExprPool()
    x = p.symbol("x")
    e = f(p.integer(10**digits + 7) * x)
    return lambda: t.series(e, x, p.integer(0), order)


def product_cases():
    # (f, c digits, g, d digits, order): the fuzz's series_constants shapes
    for f, a, g, b, order in (("log", 100, "sin", 167, 200), ("sin", 60, "exp", 90, 300),
                              ("log", 40, "sin", 60, 120), ("exp", 100, "sin", 10, 1000)):
        name = {"log": "log(1 + {}·x)"}.get(f, f + "({}·x)")
        yield f"{name.format('c')}·{g}(d·x), c, d of {a}, {b} digits, order {order}", (f, a, g, b, order)


def run_product(case):
    f, a, g, b, order = case
    p = t.ExprPool()
    x = p.symbol("x")
    fn = {"log": lambda e: t.log(1 + e), "sin": t.sin, "exp": t.exp}
    e = fn[f](p.integer(-(10**a) - 42) * x) * fn[g](p.integer(10**b + 3) * x)
    return lambda: t.series(e, x, p.integer(0), order)


def recurrence_cases():
    # exp of a polynomial of few terms, powers of a base of few terms and their products (the
    # fuzz's shapes), formed by the coefficient recurrence of their differential equations
    def poly(p, x, cs):
        return sum((p.integer(c) * x**k for k, c in enumerate(cs)), p.integer(0))

    short = [-8, -4, 5, -4, 3, -5, -1, -7, 4]
    dense = [(-1) ** k * (k % 7 + 1) for k in range(23)]
    yield "exp(x·(degree 8)), order 2000", (lambda p, x: t.exp(x * poly(p, x, short)), 2000)
    yield "exp(x·(degree 22)), order 2000", (lambda p, x: t.exp(x * poly(p, x, dense)), 2000)
    yield "(1 − 2x − x²)^(1/3), order 2000", (lambda p, x: (1 - 2 * x - x**2) ** p.rational(1, 3), 2000)
    yield "sqrt(1 + x + x²), order 2000", (lambda p, x: t.sqrt(1 + x + x**2), 2000)
    yield "(4 + x·(degree 11))^(−5/2), order 500", (
        lambda p, x: (4 + x * poly(p, x, [1, -1, 2, 3, -2, 1, 1, 5, -3, 2, 1, 1])) ** p.rational(-5, 2), 500)
    yield "(1 + c·x)^(−1/3), c of 100 digits, order 500", (
        lambda p, x: (1 + p.integer(10**100 + 7) * x) ** p.rational(-1, 3), 500)
    yield "exp(x·(degree 8))·(1 + x + x²)^(1/3), order 2000", (
        lambda p, x: t.exp(x * poly(p, x, short)) * (1 + x + x**2) ** p.rational(1, 3), 2000)
    yield "log(1 + x·(−7 + x − 2x²))·(degree 20), order 2000", (
        lambda p, x: t.log(1 + x * (-7 + x - 2 * x**2)) * poly(p, x, dense[:21]), 2000)
    # a series of large coefficients times a polynomial of small ones (coefficient by coefficient)
    small = [(-1) ** k * (3**37 * k + 11**17) for k in range(21)]
    yield "exp(c·x), c of 3001 digits, ·(degree 20), order 50", (
        lambda p, x: t.exp(p.integer(10**3000 + 7) * x) * poly(p, x, small), 50)


def run_recurrence(case):
    build, order = case
    p = t.ExprPool()
    x = p.symbol("x")
    e = build(p, x)
    return lambda: t.series(e, x, p.integer(0), order)


def newton_cases():
    # exp of arguments of many terms, inverses and logarithms of series with a constant term:
    # (label, (kind, coefficients {k: Fraction}, order))
    from fractions import Fraction
    import random
    rng = random.Random(7)
    c = 10**95 + 24
    xlog = {1 + k: Fraction((-1) ** (k + 1) * c**k, k) for k in range(1, 199)}
    yield "exp(x·log(1 + c·x)), c of 95 digits, order 200", ("exp", xlog, 200)
    yield "exp(degree 40, 60-bit denominators), order 300", (
        "exp", {k: Fraction(rng.randint(-(2**40), 2**40), rng.randint(1, 2**60)) for k in range(1, 41)}, 300)
    yield "exp(degree 100, digits), order 1000", ("exp", {k: Fraction(rng.randint(-9, 9)) for k in range(1, 101)}, 1000)
    yield "exp(degree 60, a/b with b ≤ 30), order 1000", (
        "exp", {k: Fraction(rng.randint(-50, 50), rng.randint(1, 30)) for k in range(1, 61)}, 1000)
    digits = {k: Fraction(rng.randint(-9, 9)) for k in range(1, 61)}
    yield "1/(3 + x·log(1 + c·x)), c of 95 digits, order 200", ("inverse", {0: Fraction(3), **xlog}, 200)
    yield "1/(3 + degree 60, digits), order 2000", ("inverse", {0: Fraction(3), **digits}, 2000)
    yield "log(1 + x·log(1 + c·x)), c of 95 digits, order 200", ("log", {0: Fraction(1), **xlog}, 200)
    yield "log(1 + degree 60, digits), order 2000", ("log", {0: Fraction(1), **digits}, 2000)


def run_newton(case):
    kind, coeffs, order = case
    p = t.ExprPool()
    x = p.symbol("x")
    arg = p.integer(0)
    for k, v in sorted(coeffs.items()):
        arg = arg + p.rational(v.numerator, v.denominator) * x**k
    e = {"exp": t.exp, "log": t.log, "inverse": lambda a: a ** p.integer(-1)}[kind](arg)
    return lambda: t.series(e, x, p.integer(0), order)


def run_newton_flint(case):
    import flint
    kind, coeffs, order = case
    flint.ctx.cap = max(flint.ctx.cap, order)
    a = flint.fmpq_series([flint.fmpq(coeffs.get(k, 0).numerator, coeffs.get(k, 0).denominator)
                           for k in range(order)], prec=order)
    return {"exp": a.exp, "log": a.log, "inverse": a.inv}[kind]


def fps_cases():
    for n in (256, 512, 1024):
        yield f"Fps exp∘sin to {n}", (lambda n=n: t.Fps.exp_series().compose(t.Fps.sin_series()).coeffs(n))
        yield f"Fps revert(sin) to {n}", (lambda n=n: t.Fps.sin_series().revert().coeffs(n))


def timed(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.thread_time()
        call()
        times.append(time.thread_time() - start)
    return statistics.median(times) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--products-only", action="store_true", help="only the products of two series")
    ap.add_argument("--recurrences-only", action="store_true", help="only the series formed by recurrences")
    ap.add_argument("--newton-only", action="store_true", help="only exp, inverses and logs of dense series")
    args = ap.parse_args()
    if args.newton_only:
        for label, case in newton_cases():
            ours, theirs = timed(run_newton(case), args.repeat), timed(run_newton_flint(case), args.repeat)
            print(f"{label:48s} {ours:9.1f} ms   python-flint {theirs:9.1f} ms", flush=True)
        return
    for label, case in recurrence_cases():
        if not args.products_only:
            print(f"{label:48s} {timed(run_recurrence(case), args.repeat):9.1f} ms", flush=True)
    if args.recurrences_only:
        return
    for label, case in ([] if args.products_only else series_cases()):
        print(f"{label:48s} {timed(run_series(case), args.repeat):9.1f} ms", flush=True)
    for label, case in product_cases():
        print(f"{label:48s} {timed(run_product(case), args.repeat):9.1f} ms", flush=True)
    for label, call in ([] if args.products_only else fps_cases()):
        print(f"{label:48s} {timed(call, args.repeat):9.1f} ms", flush=True)


if __name__ == "__main__":
    main()
