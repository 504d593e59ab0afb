"""The random family of linear systems with coefficients of degree at most one in six parameters
(tests/linear_family.py): square, over-determined, singular, under-determined and inconsistent
systems in 4 … 8 unknowns, each solved under a wall budget and judged exactly at rational points.

    PYTHONPATH=build/python taskset -c 0-5 python3 bench/linear_family.py [--count 20] [--seed 2026]
        [--budget-ms 8000] [--jobs 3] [--sparse]

Every system runs in its own process (address space limited to 4 GiB, killed at three times the
budget); it counts as right, wrong, refused (a SolverError or the budget) or unfinished (killed).
Prints the counts per shape and size, the wrong ones, and the median and largest time of solve
(the Python call, result conversion included) per shape over the answered systems.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import linear_family  # noqa: E402


def worker(seed, index, budget_ms, sparse):
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    shape, n, rows = linear_family.cases(seed, COUNT, sparse=sparse)[index]
    verdict, detail, seconds = linear_family.solve_and_judge(rows, n, seed + index, wall_ms=budget_ms)
    print(json.dumps([verdict, detail, seconds]))


COUNT = 20


def run_one(args, index):
    cmd = [sys.executable, __file__, "--worker", str(args.seed), str(index), str(args.budget_ms), str(args.count),
           "sparse" if args.sparse else "dense"]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=3 * args.budget_ms / 1000 + 5)
    except subprocess.TimeoutExpired:
        return ["unfinished", "killed", None]
    if p.returncode != 0:
        return ["unfinished", (p.stderr.strip().splitlines() or ["crashed"])[-1][:120], None]
    return json.loads(p.stdout.strip().splitlines()[-1])


def main():
    global COUNT
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        COUNT = int(sys.argv[5])
        worker(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[6] == "sparse")
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=20, help="systems per shape and size")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--budget-ms", type=int, default=8000)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--shapes", nargs="*", default=linear_family.SHAPES)
    ap.add_argument("--sparse", action="store_true", help="two or three unknowns per independent equation")
    args = ap.parse_args()
    COUNT = args.count
    all_cases = linear_family.cases(args.seed, args.count, sparse=args.sparse)
    indices = [i for i, c in enumerate(all_cases) if c[0] in args.shapes]
    with ThreadPoolExecutor(args.jobs) as ex:
        results = list(ex.map(lambda i: run_one(args, i), indices))
    table, times, wrong = {}, {}, []
    for i, (verdict, detail, dt) in zip(indices, results):
        shape, n, _ = all_cases[i]
        table.setdefault((shape, n), {"right": 0, "wrong": 0, "refused": 0, "unfinished": 0})[verdict] += 1
        if dt is not None and verdict != "refused":
            times.setdefault(shape, []).append(dt)
        if verdict == "wrong":
            wrong.append((i, shape, n, detail))
    print(f"seed {args.seed}, {args.count} per shape and size{', sparse' if args.sparse else ''}, "
          f"budget {args.budget_ms} ms\n")
    print(f"{'shape':24} {'n':>2} {'right':>6} {'wrong':>6} {'refused':>8} {'unfinished':>11}")
    totals = {"right": 0, "wrong": 0, "refused": 0, "unfinished": 0}
    for (shape, n), c in table.items():
        print(f"{shape:24} {n:>2} {c['right']:>6} {c['wrong']:>6} {c['refused']:>8} {c['unfinished']:>11}")
        for k in totals:
            totals[k] += c[k]
    print(f"{'total':27} {totals['right']:>6} {totals['wrong']:>6} {totals['refused']:>8} {totals['unfinished']:>11}")
    print()
    for shape, ts in times.items():
        print(f"{shape:24} answered: median {statistics.median(ts) * 1e3:.0f} ms, max {max(ts) * 1e3:.0f} ms")
    slow = sorted(((dt, i) for i, (v, _, dt) in zip(indices, results) if dt is not None), reverse=True)[:5]
    print("slowest:", ", ".join(f"#{i} {all_cases[i][0]} {all_cases[i][1]}: {dt:.2f} s" for dt, i in slow))
    for i, (verdict, detail, _) in zip(indices, results):
        if verdict in ("refused", "unfinished"):
            print(verdict.upper(), i, all_cases[i][0], all_cases[i][1], detail)
    for w in wrong[:20]:
        print("WRONG", w)


if __name__ == "__main__":
    main()
