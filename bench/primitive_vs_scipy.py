"""The f64 special functions of the primitives against scipy.special, per point, on the same points.

    python3 bench/primitive_vs_scipy.py [build/bench/primitive_bench]

Runs the F64 benchmarks of primitive_bench (Google Benchmark, items per second) and times scipy's
ufuncs on the same 64-point grids (the best of several runs over an array of the points), then
prints the time per point of both and talvoro's time divided by scipy's (target: within 2x; the
incomplete elliptic integrals are only reported). scipy and numpy are needed for benchmarking only.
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


def scipy_ns_per_point(fn, xs, repeat=200):
    fn(xs)
    best = float("inf")
    for _ in range(20):
        t0 = time.perf_counter()
        for _ in range(repeat):
            fn(xs)
        best = min(best, (time.perf_counter() - t0) / repeat)
    return best / len(xs) * 1e9


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/primitive_bench"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "f64.json")
        subprocess.run([binary, "--benchmark_filter=BM_F64_", f"--benchmark_out={path}",
                        "--benchmark_out_format=json"], check=True, capture_output=True)
        with open(path) as f:
            results = json.load(f)
    ours = {}
    for b in results["benchmarks"]:
        ours[b["name"].removeprefix("BM_F64_")] = 1e9 / b["items_per_second"]
    print(f"{'function':14}{'talvoro ns':>12}{'scipy ns':>12}{'ratio':>9}")
    for name, ns in ours.items():
        if name in CASES:
            (lo, hi), fn = CASES[name]
            theirs = scipy_ns_per_point(fn, grid(lo, hi))
            note = "  (reported only)" if name in REPORTED_ONLY else ""
            print(f"{name:14}{ns:12.1f}{theirs:12.1f}{ns / theirs:9.2f}{note}")
        else:
            print(f"{name:14}{ns:12.1f}{'-':>12}{'-':>9}  (no scipy counterpart)")


if __name__ == "__main__":
    main()
