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
with their input, budget and time (--show prints every overrun in full). An overrun is judged by
wall-clock time; the "busy" column counts those whose lesser of wall-clock and CPU time passed
the bound too, as the tests judge them (tests/stopwatch.py): on a loaded machine a call can
wait for a core past its bound without working past it.

With --lost, every call stopped by a budget error is run again alone without a budget, in a child
under the same address-space limit: a stop of a call that answers there within its budget (by
the lesser of wall-clock and CPU time) is a lost answer, and the report counts them per kernel,
and apart those refused before the work by an estimate ("by est") from those stopped by the
clock (which on a loaded machine can stop a call that answers in time alone).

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


# One case without a budget: its outcome and the time it kept working.
UNBUDGETED = r"""
import json, os, resource, sys, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
import budget_fuzz_cases as cases
kernel, seed, case = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
budgets = [int(b) for b in sys.argv[4].split(",")]
budget, text, call = cases.build(t, kernel, seed, case, budgets)
began, cpu = time.monotonic(), time.process_time()
try:
    call()
    outcome = "answered"
except Exception as err:
    outcome = type(err).__name__ + " " + (getattr(err, "code", "") or "")
elapsed = time.monotonic() - began
print(json.dumps({"outcome": outcome, "busy": min(elapsed, time.process_time() - cpu)}))
"""


def answers_unbudgeted(kernel, seed, record, budgets):
    """Whether the case of `record` answers without a budget within its budget's time."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(HERE, "..", "tests"), env.get("PYTHONPATH", "")])
    args = [sys.executable, "-c", UNBUDGETED, kernel, str(seed), str(record["case"]), ",".join(map(str, budgets))]
    try:
        child = subprocess.run(args, capture_output=True, text=True, env=env, timeout=5 + 3 * record["budget"] / 1000)
    except subprocess.TimeoutExpired:
        return False
    lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return False
    got = json.loads(lines[-1])
    return got["outcome"] == "answered" and got["busy"] <= record["budget"] / 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=40)
    ap.add_argument("--kernels", default=",".join(budget_fuzz_cases.KERNELS))
    ap.add_argument("--budgets", default="50,100,200,500,1000")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--lost", action="store_true", help="rerun the stopped calls without a budget")
    args = ap.parse_args()
    budgets = [int(b) for b in args.budgets.split(",")]
    print(f"seed {args.seed}, {args.cases} cases per kernel, budgets {budgets} ms", flush=True)
    print(f"{'kernel':<18} {'in time':>8} {'answered':>9} {'stopped':>8} {'other':>6} {'overrun':>8} {'busy':>5}"
          + (f" {'lost':>5} {'by est':>6}" if args.lost else "") + "  worst", flush=True)
    totals = defaultdict(int)
    overruns = []
    lost = []
    for kernel in args.kernels.split(","):
        records = run_kernel(kernel, args.seed, args.cases, budgets)
        counts = defaultdict(int)
        worst = 0.0
        for r in records:
            limit = 2 * r["budget"] / 1000 + 0.1
            late = r["elapsed"] is None or r["elapsed"] > limit
            if r["elapsed"] is None or r.get("busy", r["elapsed"]) > limit:
                counts["busy"] += 1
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
        if args.lost:
            for r in records:
                if r["elapsed"] is not None and r["outcome"].startswith("E-BUDGET") \
                        and answers_unbudgeted(kernel, args.seed, r, budgets):
                    counts["lost"] += 1
                    counts["refused"] += 1 if r.get("estimated") else 0
                    lost.append((kernel, r))
        for k, v in counts.items():
            totals[k] += v
        print(f"{kernel:<18} {counts['in time']:>8} {counts['answered']:>9} {counts['stopped']:>8} "
              f"{counts['other']:>6} {counts['overrun']:>8} {counts['busy']:>5}"
              + (f" {counts['lost']:>5} {counts['refused']:>6}" if args.lost else "")
              + f"  {worst:.2f} of the bound", flush=True)
    print(f"{'all':<18} {totals['in time']:>8} {totals['answered']:>9} {totals['stopped']:>8} "
          f"{totals['other']:>6} {totals['overrun']:>8} {totals['busy']:>5}"
          + (f" {totals['lost']:>5} {totals['refused']:>6}" if args.lost else ""))
    for kernel, r in lost:
        print(f"LOST {kernel} seed={args.seed} case={r['case']} budget={r['budget']} ms outcome={r['outcome'][:40]} "
              f"{'refused by an estimate' if r.get('estimated') else 'stopped by the clock'} "
              f"input={r['input'][:200]}")
    for kernel, r in overruns:
        if args.show or len(overruns) <= 40:
            print(f"OVERRUN {kernel} seed={args.seed} case={r['case']} budget={r['budget']} ms "
                  f"elapsed={r['elapsed']} busy={r.get('busy')} outcome={r['outcome'][:80]} input={r['input'][:300]}")


if __name__ == "__main__":
    main()
