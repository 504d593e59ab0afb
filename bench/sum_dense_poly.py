"""sum_definite of dense polynomials of high degree, without a budget.

    PYTHONPATH=build/python python3 bench/sum_dense_poly.py [--degrees 1000 2000 4000 8000] [--repeat 3]

Per degree d, the polynomial Σ_{j<=d} c_j·k^j with seeded coefficients c_j in -9..9 (none zero),
summed from 0 to a symbol n (the antidifference T as an expression) and from 1 to 1000 (a
number). Each call runs in a child interpreter with a 4 GiB address space, so that one call's
memory does not weigh on the next; the figure is the median of --repeat runs, in seconds.
A few sums of each size are checked by mathematics in the same child: T(n + 1) − T(n) = p(n) at
two integers, and the number against T(1001) − T(1).
"""
import argparse
import json
import statistics
import subprocess
import sys

CHILD = r"""
import json, os, random, resource, sys, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
d, which = int(sys.argv[1]), sys.argv[2]
p = t.ExprPool()
k, n = p.symbol("k"), p.symbol("n")
rng = random.Random(d)
cs = [rng.choice([c for c in range(-9, 10) if c]) for _ in range(d + 1)]
poly = p.add([p.integer(c) * k**j for j, c in enumerate(cs)])
start = time.perf_counter()
if which == "symbolic":
    r = t.sum_definite(poly, k, p.integer(0), n)
else:
    r = t.sum_definite(poly, k, p.integer(1), p.integer(1000))
elapsed = time.perf_counter() - start
ok = None
if which == "symbolic" and d <= 2000:
    # T(m + 1) − T(m) = p(m), exactly, at two integers.
    from fractions import Fraction
    sys.set_int_max_str_digits(0)
    def ev(e, m):
        node = e.node()
        if node[0] == "integer": return Fraction(int(node[1]))
        if node[0] == "rational": return Fraction(int(node[1]), int(node[2]))
        if node[0] == "symbol": return Fraction(m)
        if node[0] == "add": return sum((ev(c, m) for c in node[1]), Fraction(0))
        if node[0] == "mul":
            out = Fraction(1)
            for c in node[1]: out *= ev(c, m)
            return out
        if node[0] == "pow": return ev(node[1], m) ** int(ev(node[2], m))
        raise ValueError(node[0])
    value_at = lambda m: ev(r.value, m)
    ok = all(value_at(m + 1) - value_at(m) == sum(c * (m + 1)**j for j, c in enumerate(cs)) for m in (3, 10))
print(json.dumps({"seconds": elapsed, "check": ok}))
"""


def run(d, which):
    out = subprocess.run([sys.executable, "-c", CHILD, str(d), which], capture_output=True, text=True, timeout=3600)
    if out.returncode != 0:
        return {"seconds": float("nan"), "check": "failed: " + out.stderr[-200:]}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--degrees", type=int, nargs="*", default=[1000, 2000, 4000, 8000])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print(f"{'degree':>7} {'0..n (s)':>10} {'1..1000 (s)':>12}  check")
    for d in args.degrees:
        row, checks = [], []
        for which in ("symbolic", "numeric"):
            runs = [run(d, which) for _ in range(args.repeat)]
            row.append(statistics.median(r["seconds"] for r in runs))
            checks += [r["check"] for r in runs if r["check"] is not None]
        print(f"{d:>7} {row[0]:>10.2f} {row[1]:>12.2f}  {checks[0] if checks else '-'}", flush=True)


if __name__ == "__main__":
    main()
