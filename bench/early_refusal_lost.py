"""Lost answers of budgeted calls: calls refused before their budget has passed although they
answer well within it without one, over the seeded early-refusal and budget-estimate families.

    PYTHONPATH=build/python python3 bench/early_refusal_lost.py [--seeds 200 201] [--count 40]
        [--kernels a,b,...] [--estimate-count 60] [--families early,estimate] [--scale 1]
        [--jobs 3] [--json FILE]

`early` is tests/early_refusal_family.py: per kernel, `--count` cases of each seed, each run
under its budget in a child interpreter and, unless it answered, again without one. `estimate` is
tests/budget_estimate_family.py: `--estimate-count` cases of each seed (exact linear algebra, gcd,
cancel and resultant of a long sparse operand), each answer case run without a budget and under
one, its values judged by mathematics. The verdicts are the families' own (see their
docstrings); the figures of interest are

  lost     refused before the budget had passed, where the call answers without a budget within
           half of it: a refusal on an estimate that the machine does not bear out;
  edge     the same where it answers within the budget (timing decides it);
  overrun  kept working past 2 × budget + 100 ms;
  wrong    a value that mathematics refutes (the early-refusal family judges the answers of the
           kernels it has a judge for).

Whether a call answers in time depends on the machine and its load, so these are figures to
record, not assertions: the tests (tests/test_budget_fuzz.py) check only the bound on how soon a
call stops and the answers given. `--scale` multiplies every budget (TALVORO_TEST_BUDGET_SCALE
in the children): scale k shows about what a machine k times faster shows at scale 1. `--jobs`
runs that many children at once; the figures of a busy machine are taken with more.
"""
import argparse
import json
import os
import subprocess
import sys
import time
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")

EARLY_COLUMNS = ("base", "answered", "stopped", "lost", "edge", "refused", "overrun", "wrong", "other")
ESTIMATE_COLUMNS = ("in_time", "right", "stopped", "lost", "edge", "refused", "overrun", "wrong", "error")


def _env(scale):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    env["TALVORO_TEST_BUDGET_SCALE"] = repr(scale)
    return env


# One seed of the budget-estimate family in a child: a JSON line per case.
ESTIMATE_CHILD = r"""
import json, sys
import budget_estimate_family as fam
seed, count = int(sys.argv[1]), int(sys.argv[2])
for index in range(count):
    case = fam.make_case(seed, index)
    record = fam.run_case(case)
    in_time = record["t0"] is not None and record["t0"] <= case["budget"] / 1000
    print(json.dumps(dict(record, index=index, seed=seed, op=case["op"], kind=case["kind"], budget=case["budget"],
                          in_time=in_time, describe=fam.describe(case))), flush=True)
"""


def run_early(kernel, seed, count, scale):
    """The records of one kernel at one seed of the early-refusal family, each with its verdict."""
    # The family reads the scale from the environment when it is imported: in a child.
    code = ("import json, sys; import early_refusal_family as fam\n"
            "for r in fam.run_kernel(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])):\n"
            "    v, base = fam.verdict(r)\n"
            "    print(json.dumps(dict(r, verdict=v, in_base=base)), flush=True)\n")
    proc = subprocess.run([sys.executable, "-c", code, kernel, str(seed), str(count)], capture_output=True, text=True,
                          env=_env(scale))
    records = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    if proc.returncode != 0:
        records.append({"case": None, "verdict": "other", "in_base": False, "budget": None,
                        "outcome": "runner failed: " + proc.stderr.strip()[-300:], "input": ""})
    for r in records:
        r["kernel"], r["seed"] = kernel, seed
    return records


def run_estimate(seed, count, scale):
    proc = subprocess.run([sys.executable, "-c", ESTIMATE_CHILD, str(seed), str(count)], capture_output=True,
                          text=True, env=_env(scale))
    records = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    if proc.returncode != 0:
        records.append({"index": None, "seed": seed, "op": "?", "verdict": "error", "in_time": False,
                        "outcome": "runner failed: " + proc.stderr.strip()[-300:], "describe": ""})
    return records


def table(title, key, columns, records, count_of):
    rows = defaultdict(lambda: defaultdict(int))
    for r in records:
        count_of(rows[r[key]], r)
    width = max([len(title)] + [len(str(k)) for k in rows])
    print(f"{title:<{width}} " + " ".join(f"{c:>8}" for c in columns))
    totals = defaultdict(int)
    for name in sorted(rows):
        print(f"{name:<{width}} " + " ".join(f"{rows[name][c]:>8}" for c in columns))
        for c in columns:
            totals[c] += rows[name][c]
    print(f"{'all':<{width}} " + " ".join(f"{totals[c]:>8}" for c in columns), flush=True)
    return totals


def count_early(row, r):
    row[r["verdict"]] += 1
    row["base"] += bool(r["in_base"])


def count_estimate(row, r):
    row[r["verdict"]] += 1
    row["in_time"] += bool(r["in_time"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, nargs="*", default=[200, 201])
    ap.add_argument("--count", type=int, default=40, help="cases per kernel and seed (early-refusal family)")
    ap.add_argument("--kernels", help="early-refusal kernels (default: all)")
    ap.add_argument("--estimate-count", type=int, default=60, help="cases per seed (budget-estimate family)")
    ap.add_argument("--families", default="early,estimate")
    ap.add_argument("--scale", type=float, default=1.0, help="factor of every budget")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--json", help="also write every record to this file")
    args = ap.parse_args()
    families = args.families.split(",")
    sys.path.insert(0, TESTS)
    import early_refusal_family
    kernels = args.kernels.split(",") if args.kernels else list(early_refusal_family.KERNELS)
    began = time.perf_counter()
    early, estimate = [], []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = []
        if "estimate" in families:
            jobs += [("estimate", pool.submit(run_estimate, seed, args.estimate_count, args.scale))
                     for seed in args.seeds]
        if "early" in families:
            jobs += [("early", pool.submit(run_early, kernel, seed, args.count, args.scale))
                     for kernel in kernels for seed in args.seeds]
        for family, job in jobs:
            (early if family == "early" else estimate).extend(job.result())
    print(f"seeds {args.seeds}, budgets ×{args.scale:g}, {args.jobs} children at once, "
          f"{time.perf_counter() - began:.0f} s")
    if "early" in families:
        print(f"\nearly-refusal family, {args.count} cases per kernel and seed")
        table("kernel", "kernel", EARLY_COLUMNS, early, count_early)
        for r in early:
            if r["verdict"] in ("lost", "edge", "overrun", "wrong", "other"):
                print(f"  {r['verdict'].upper()} {r['kernel']} {r['seed']}:{r['case']} budget={r['budget']} "
                      f"wall={r.get('wall')} busy={r.get('busy')} t0={r.get('t0')} outcome={r['outcome'][:60]} "
                      f"message={r.get('message', '')[:120]!r} input={r['input'][:140]}")
    if "estimate" in families:
        print(f"\nbudget-estimate family, {args.estimate_count} cases per seed")
        table("op", "op", ESTIMATE_COLUMNS, estimate, count_estimate)
        for r in estimate:
            if r["verdict"] in ("lost", "edge", "overrun", "wrong", "error"):
                print(f"  {r['verdict'].upper()} {r['seed']}:{r['index']} {r['describe'][:140]} t0={r['t0']} "
                      f"wall={r['wall']} busy={r['busy']} outcome={str(r['outcome'])[:80]}")
    if args.json:
        with open(args.json, "w") as out:
            for r in early:
                out.write(json.dumps(dict(r, family="early")) + "\n")
            for r in estimate:
                out.write(json.dumps(dict(r, family="estimate")) + "\n")


if __name__ == "__main__":
    main()
