"""A seeded budget fuzz across the kernels: every budgeted call must end, answered or with a
budget error, within 2 × budget + 100 ms.

    PYTHONPATH=build/python python3 bench/budget_fuzz.py [--seed S] [--cases N] [--kernels a,b,...]
        [--budgets 50,100,200,500,1000] [--show]

For each kernel, N inputs are drawn from a generator seeded by (seed, kernel, case): huge sparse
polynomials (degrees up to 2^30, a few terms) and moderate dense ones (degrees 20 to 8 000,
coefficients up to a few hundred bits), rational functions, products and sums of them, linear
systems with parameters, matrices over parameters. Each case runs under a wall budget drawn from
--budgets, in a child interpreter whose address space is limited to 4 GiB (cases of one kernel
share a child; a child that dies or hangs is replaced and the case counted as an overrun). The
report gives, per kernel, the calls that ended in time, answered and stopped, and the overruns
with their input, budget and time (--show prints every overrun in full).

The generators live in tests/budget_fuzz_cases.py, which the test suite runs on a few cases.
"""
import argparse
import json
import os
import subprocess
import sys
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import budget_fuzz_cases  # noqa: E402


def run_kernel(kernel, seed, cases, budgets, timeout_slack=30.0):
    """The records of `cases` calls of one kernel, in as many children as hangs or deaths need."""
    records = []
    start_case = 0
    while start_case < cases:
        args = [sys.executable, "-c", budget_fuzz_cases.CHILD, kernel, str(seed), str(start_case), str(cases),
                ",".join(map(str, budgets))]
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([os.path.join(HERE, "..", "tests"), env.get("PYTHONPATH", "")])
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        got = []
        # A case may take 2·budget + 0.1 s and the child a second to start; a hang is cut off.
        deadline = time.monotonic() + timeout_slack + (cases - start_case) * (2 * max(budgets) / 1000 + 2)
        try:
            out, err = proc.communicate(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        for line in out.splitlines():
            if line.startswith("{"):
                got.append(json.loads(line))
        records.extend(got)
        done = start_case + len(got)
        if done >= cases:
            break
        # The case after the last reported one hung or killed the child.
        spec = budget_fuzz_cases.describe(kernel, seed, done, budgets)
        records.append(dict(spec, elapsed=None, outcome="child died or hung: " + (err or "").strip()[-200:]))
        start_case = done + 1
    return records


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=40)
    ap.add_argument("--kernels", default=",".join(budget_fuzz_cases.KERNELS))
    ap.add_argument("--budgets", default="50,100,200,500,1000")
    ap.add_argument("--show", action="store_true")
    args = ap.parse_args()
    budgets = [int(b) for b in args.budgets.split(",")]
    print(f"seed {args.seed}, {args.cases} cases per kernel, budgets {budgets} ms", flush=True)
    print(f"{'kernel':<18} {'in time':>8} {'answered':>9} {'stopped':>8} {'other':>6} {'overrun':>8}  worst",
          flush=True)
    totals = defaultdict(int)
    overruns = []
    for kernel in args.kernels.split(","):
        records = run_kernel(kernel, args.seed, args.cases, budgets)
        counts = defaultdict(int)
        worst = 0.0
        for r in records:
            limit = 2 * r["budget"] / 1000 + 0.1
            late = r["elapsed"] is None or r["elapsed"] > limit
            if late:
                counts["overrun"] += 1
                overruns.append((kernel, r))
            else:
                counts["in time"] += 1
                kind = ("answered" if r["outcome"] == "answered"
                        else "stopped" if r["outcome"].startswith("E-BUDGET") else "other")
                counts[kind] += 1
            if r["elapsed"] is not None:
                worst = max(worst, r["elapsed"] / limit)
        for k, v in counts.items():
            totals[k] += v
        print(f"{kernel:<18} {counts['in time']:>8} {counts['answered']:>9} {counts['stopped']:>8} "
              f"{counts['other']:>6} {counts['overrun']:>8}  {worst:.2f} of the bound", flush=True)
    print(f"{'all':<18} {totals['in time']:>8} {totals['answered']:>9} {totals['stopped']:>8} "
          f"{totals['other']:>6} {totals['overrun']:>8}")
    for kernel, r in overruns:
        if args.show or len(overruns) <= 40:
            print(f"OVERRUN {kernel} seed={args.seed} case={r['case']} budget={r['budget']} ms "
                  f"elapsed={r['elapsed']} outcome={r['outcome'][:80]} input={r['input'][:300]}")


if __name__ == "__main__":
    main()
