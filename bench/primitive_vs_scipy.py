"""The f64 special functions of the primitives against scipy.special, per point, on the same points.

    python3 bench/primitive_vs_scipy.py [build/bench/primitive_bench]

Runs the F64 benchmarks of primitive_bench (Google Benchmark, items per second) and times scipy's
ufuncs on the same points (the best of several runs over an array of them), then prints the time
per point of both and talvoro's time divided by scipy's (target: within 3x; the incomplete
elliptic integrals are only reported). Two tables: the 64-point grids, and 10^6-point batches of
the Weyl sequence lo + (hi - lo)·frac(i·0.618…), formed by the same double operations on both
sides. scipy and numpy are needed for benchmarking only.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.special as sc

POINTS = 64


def grid(lo, hi):
    return lo + (hi - lo) * (np.arange(POINTS) + 0.5) / POINTS


# name: (range, scipy function of the grid), as in primitive_bench.cpp
CASES = {
    "gamma": ((0.1, 20), sc.gamma),
    "lambert_w": ((-0.3, 50), lambda x: sc.lambertw(x).real),
    "digamma": ((0.1, 20), sc.psi),
    "trigamma": ((0.1, 20), lambda x: sc.polygamma(1, x)),
    "bessel_j0": ((0, 30), sc.j0),
    "bessel_j1": ((0, 30), sc.j1),
    "erf": ((-3, 3), sc.erf),
    "Ei": ((0.1, 50), sc.expi),
    "Si": ((0.1, 20), lambda x: sc.sici(x)[0]),
    "Ci": ((0.1, 20), lambda x: sc.sici(x)[1]),
    "Shi": ((0.1, 20), lambda x: sc.shichi(x)[0]),
    "Chi": ((0.1, 20), lambda x: sc.shichi(x)[1]),
    "li": ((2, 100), lambda x: sc.expi(np.log(x))),
    "fresnel": ((0, 10), lambda x: sc.fresnel(x)[0]),
    "dilog": ((-5, 1), lambda x: sc.spence(1 - x)),
    "EllipticK": ((0, 0.99), sc.ellipk),
    "EllipticE": ((0, 0.99), sc.ellipe),
    "EllipticE_inc": ((0.1, 1.5), lambda x: sc.ellipeinc(x, 0.7)),
    "EllipticF": ((0.1, 1.5), lambda x: sc.ellipkinc(x, 0.7)),
}
REPORTED_ONLY = {"EllipticE_inc", "EllipticF", "EllipticPi"}


BATCH = 1_000_000


def batch(lo, hi):
    u = np.arange(BATCH, dtype=np.float64) * 0.6180339887498949
    return lo + (hi - lo) * (u - np.floor(u))


def scipy_ns_per_point(fn, xs, repeat=200, rounds=20):
    fn(xs)
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(repeat):
            fn(xs)
        best = min(best, (time.perf_counter() - t0) / repeat)
    return best / len(xs) * 1e9


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/primitive_bench"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "f64.json")
        subprocess.run([binary, "--benchmark_filter=BM_F64", f"--benchmark_out={path}",
                        "--benchmark_out_format=json"], check=True, capture_output=True)
        with open(path) as f:
            results = json.load(f)
    grids, batches = {}, {}
    for b in results["benchmarks"]:
        name = b["name"].split("/")[0]
        if name.startswith("BM_F64Batch_"):
            batches[name.removeprefix("BM_F64Batch_")] = 1e9 / b["items_per_second"]
        else:
            grids[name.removeprefix("BM_F64_")] = 1e9 / b["items_per_second"]
    report("64-point grids", grids, lambda lo, hi: (grid(lo, hi), 200, 20))
    report("10^6-point batches", batches, lambda lo, hi: (batch(lo, hi), 1, 5))


def report(title, ours, points):
    print(title)
    print(f"{'function':14}{'talvoro ns':>12}{'scipy ns':>12}{'ratio':>9}")
    for name, ns in ours.items():
        if name in CASES:
            (lo, hi), fn = CASES[name]
            xs, repeat, rounds = points(lo, hi)
            theirs = scipy_ns_per_point(fn, xs, repeat, rounds)
            note = "  (reported only)" if name in REPORTED_ONLY else ""
            print(f"{name:14}{ns:12.1f}{theirs:12.1f}{ns / theirs:9.2f}{note}")
        else:
            print(f"{name:14}{ns:12.1f}{'-':>12}{'-':>9}  (no scipy counterpart)")


if __name__ == "__main__":
    main()
