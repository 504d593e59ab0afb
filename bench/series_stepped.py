"""The speed of the series kernels that run in steps with a checkpoint between them.

    PYTHONPATH=build/python python3 bench/series_stepped.py [--repeat 3]

Series of f(c·x) for an integer c (formed coefficient by coefficient over one denominator, where
FLINT's Newton iteration was one call of up to seconds), the composition and reversion of power
series read to n coefficients (the operands read into one polynomial over the lcm of their
denominators), products of two series whose coefficients grow with their index (taken in pieces
where the pieces pack about as many bits as the whole), each with no budget: the median thread CPU
time of --repeat runs, in milliseconds.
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
    args = ap.parse_args()
    for label, case in ([] if args.products_only else series_cases()):
        print(f"{label:48s} {timed(run_series(case), args.repeat):9.1f} ms", flush=True)
    for label, case in product_cases():
        print(f"{label:48s} {timed(run_product(case), args.repeat):9.1f} ms", flush=True)
    for label, call in ([] if args.products_only else fps_cases()):
        print(f"{label:48s} {timed(call, args.repeat):9.1f} ms", flush=True)


if __name__ == "__main__":
    main()
