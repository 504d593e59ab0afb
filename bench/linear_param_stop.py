"""How soon budgeted linear systems with parameters stop: cases of the cross-kernel fuzz's `solve`
generator (tests/budget_fuzz_cases.py, sparse systems of 6 to 16 equations with coefficients
rational in six parameters) under a list of wall budgets, each in a child interpreter.

    PYTHONPATH=build/python python3 bench/linear_param_stop.py [--cases 81:8 ...] [--budgets 900,1000,2000]

For each case and budget: the outcome (answered, or the budget's code and whether it was refused
on an estimate before the work, "est") and the calling thread's CPU time (tests/stopwatch.py),
against the bound 2 × budget + 100 ms. The elimination's products are single FLINT calls that no
checkpoint reaches, admitted by an estimate of their time (solve/linear_param.cpp); a low
estimate shows here as a stop past the bound.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")

CHILD = r"""
import json, sys
import talvoro as t
import budget_fuzz_cases as cases
from stopwatch import Stopwatch
seed, case, budget = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
_, text, call = cases.build(t, "solve", seed, case, [50, 100, 200, 500, 1000])
t.push_budget(wall_ms=budget)
watch = Stopwatch()
estimated = False
try:
    call()
    outcome = "answered"
except t.BudgetExceededError as err:
    outcome = err.code
    estimated = "would be passed" in str(err)
finally:
    busy = watch.busy()
    t.pop_budget()
print(json.dumps({"outcome": outcome, "estimated": estimated, "busy": busy, "input": text}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cases", nargs="*", default=["81:8"], help="seed:case of the fuzz's solve generator")
    ap.add_argument("--budgets", default="900,1000,1500,2000")
    args = ap.parse_args()
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    for spec in args.cases:
        seed, case = spec.split(":")
        for budget in map(int, args.budgets.split(",")):
            out = subprocess.run([sys.executable, "-c", CHILD, seed, case, str(budget)], capture_output=True,
                                 text=True, env=env, timeout=600)
            if out.returncode != 0:
                print(f"{spec} {budget:6d} ms  child failed: {out.stderr[-300:]}")
                continue
            r = json.loads(out.stdout.strip().splitlines()[-1])
            bound = 2 * budget / 1000 + 0.1
            mark = "OVER" if r["busy"] > bound else "ok"
            kind = " est" if r["estimated"] else ""
            print(f"{spec} {budget:6d} ms  {r['outcome']}{kind:4s}  {r['busy']:.3f} s (bound {bound:.2f} s) {mark}")


if __name__ == "__main__":
    main()
