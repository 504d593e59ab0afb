"""A few cases of the seeded cross-kernel budget fuzz (bench/budget_fuzz.py runs many): huge sparse
and moderate dense inputs under wall budgets of 50 ms to 1 s (scaled by TALVORO_TEST_BUDGET_SCALE,
tests/budgets.py), each kernel's cases in a child interpreter with a 4 GiB address space; then
cases of larger runs and single calls that overran before, and the early-refusal family's cases
that estimates once refused. Every call must end, answered or with a budget error or the kernel's
own refusal, within budgets.stop_bound of the budget it ran under (twice it and 100 ms of the
time the child kept working), and an answer the family judges must be right. Whether a call
answers in time depends on the machine: that is a figure of bench/early_refusal_lost.py, not
asserted here.
"""
import json
import subprocess
import sys

import pytest

import budget_fuzz_cases
import budgets
from test_budget import needs_address_space_limit

KERNELS = ["apart", "cancel", "poly_normal", "product_definite", "sum_definite", "sum_indefinite", "series",
           "series_constants", "limit", "real_roots", "solve", "integrate", "gcd_sparse", "multipoly_gcd",
           "unipoly_gcd", "groebner", "matrix_det", "matrix_inverse", "resultant"]
SEED = 20251
CASES = 4
BUDGETS = [50, 100, 200, 500, 1000]

# What a child reports that is no answer, budget error or refusal of the kernel's own: the process
# ran out of memory unchecked, broke an invariant, or died.
FAULTS = ("MemoryError", "Fatal", "SystemError", "child died")


def child_env():
    import os
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH", "")])
    return env


def run_cases(kernel, seed=SEED, start=0, stop=CASES):
    scaled = ",".join(repr(budgets.scaled(b)) for b in BUDGETS)
    child = subprocess.run([sys.executable, "-c", budget_fuzz_cases.CHILD, kernel, str(seed), str(start), str(stop),
                            scaled], capture_output=True, text=True, timeout=600, env=child_env())
    assert child.returncode == 0, (kernel, child.stderr[-400:])
    return [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]


def assert_in_time(kernel, r):
    assert r["busy"] < budgets.stop_bound(r["budget"]), (kernel, r)
    assert not any(s in r["outcome"] for s in FAULTS), (kernel, r)


@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("kernel", KERNELS)
def test_budgeted_calls_end_in_time(kernel):
    records = run_cases(kernel)
    assert len(records) == CASES, records
    for r in records:
        assert_in_time(kernel, r)


# Cases of the larger runs that overran before: rational integrands whose logarithmic part solved
# a linear system of order 60 in one call of several seconds (seed 2), or checked r(φ) = 0 without
# a checkpoint (seed 3, case 21); (x + 1)^5000 times a polynomial of seven terms, whose product
# took FLINT's slow univariate route (seed 3, case 14); products whose term held 2^(2^31 − 1)
# (seed 3, case 16) or was expanded densely at degree 2·12345678 (seed 3, case 35); resultants of
# dense operands of degree 60 in x and y (plus z in one), by evaluation at about 440 000 points,
# whose interpolation through all of them is one call of seconds (seeds 1, 2 and 4); a linear
# system of 13 equations in six parameters whose optional row-content gcd, estimated at 96 ms, ran
# 2 to 3 s in one FLINT call (seed 31, case 36).
@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("kernel,seed,case", [("integrate", 2, 4), ("integrate", 2, 26), ("integrate", 3, 14),
                                              ("integrate", 3, 21), ("product_definite", 3, 16),
                                              ("product_definite", 3, 35), ("resultant", 1, 7),
                                              ("resultant", 1, 26), ("resultant", 2, 16), ("resultant", 4, 23),
                                              ("solve", 31, 36)])
def test_cases_that_overran_end_in_time(kernel, seed, case):
    records = run_cases(kernel, seed, case, case + 1)
    assert len(records) == 1, records
    assert_in_time(kernel, records[0])


ISSUE_CHILD = r"""
import json, os, resource, sys, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
p = t.ExprPool()
x, k, n = p.symbol("x"), p.symbol("k"), p.symbol("n")
budget, text = float(sys.argv[1]), sys.argv[2]
t.push_budget(wall_ms=budget)
began, cpu = time.monotonic(), time.process_time()
try:
    eval(text)
    outcome = "answered"
except t.BudgetExceededError as err:
    outcome = err.code
except Exception as err:
    outcome = type(err).__name__ + " " + (getattr(err, "code", "") or "")
elapsed = time.monotonic() - began
print(json.dumps({"budget": budget, "elapsed": elapsed, "busy": min(elapsed, time.process_time() - cpu),
                  "outcome": outcome}))
"""


# Single calls that ran for seconds past their budgets: a product of 3 000 linear factors plus 1
# converted one factor at a time, product terms of huge degree expanded or holding a constant of
# 2^31 bits, a polynomial of degree 2^25 copied and differentiated densely, (x + 1)^5000 times
# seven terms multiplied by FLINT's slow univariate route, the text of a Risch equation's expanded
# coefficient of thousands of digits written into a message after the budget had run out.
@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("budget,call", [
    (100, "t.apart(1 / (p.mul([x - i for i in range(1, 3001)]) + 1), x)"),
    (1000, "t.product_definite(k**12345678 + k**100003, k, p.integer(1), n)"),
    (100, "t.product_definite((k**12345678 - k**7) * (k**2 + 2) / (k**12345678 - k), k, p.integer(1), n)"),
    (100, "t.product_indefinite((2 * k + 2)**-2147483647 * (k**100 + 3 * k), k)"),
    # The same kind whose degree passes 2^40: (k^12345678 − k^7)^(2^31 − 1) was read as of no
    # known degree, and its base written densely for 10 s before the power's size was refused.
    (500, "t.product_definite((k**12345678 - k**7)**-2147483647 * (k**100000 + 1)**1048576 / (k**100000 + 3), "
          "k, p.integer(1), n)"),
    (50, "t.real_roots(x**33554432 - 104 * x**1581534, x)"),
    (100, "t.real_roots((x - p.rational(1, 3))**20000 + 1, x)"),
    (50, "t.integrate((x + 1)**5000 * (16 - 10*x + 10*x**2 + 9*x**3 + 13*x**4 - 13*x**6), x)"),
    (100, "t.integrate((x + 1)**5000 * (3*x**2 - 2*x + 5), x)"),
    (500, "t.integrate((3*x + 2)**12000 * t.exp(-3*x), x)"),
])
def test_single_calls_that_overran_end_in_time(budget, call):
    child = subprocess.run([sys.executable, "-c", ISSUE_CHILD, repr(budgets.scaled(budget)), call],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, (call, child.stderr[-400:])
    r = json.loads(child.stdout.strip().splitlines()[-1])
    assert_in_time(call, r)


# The seeded family of budgeted calls that decide before a long step whether it can end in time
# (tests/early_refusal_family.py), at the seeds where estimates once refused calls that answer
# within half their budget without one: seed 61 of the powers of sparse polynomials (case 8, a
# power estimated at 1.45 s under 1 s that takes 0.4 s), seed 6 of the series of large constants
# (case 36, a product by a polynomial of 3 terms estimated as a Kronecker product at 730 ms under
# 1 s, where the series answers in 0.44 s), seeds 60 and 117 of the matrices over finite fields
# (inverses and determinants of 120 × 120 over GF(3²) and GF((2³¹ − 1)⁴) refused in 50 µs, and
# case 13 of seed 117, an inverse estimated at 17 ms that took 150 ms in one FLINT call under a
# budget of 20 ms). What holds on any machine is asserted: each call ends within the bound of the
# budget it ran under, and an answer is right (the family judges these kernels' answers by
# mathematics and python-flint).
@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("kernel,seed,cases", [("sparse_power", 61, 9), ("multipoly_factor", 63, 12),
                                               ("gf_matrix", 60, 10), ("gf_matrix", 117, 14),
                                               ("series_constants", 6, 37)])
def test_early_refusal_family(kernel, seed, cases):
    import early_refusal_family as fam
    records = fam.run_kernel(kernel, seed, cases)
    assert [r["case"] for r in records] == list(range(cases)), records
    for record in records:
        assert record["budget"] is not None, (kernel, seed, record)
        assert record["busy"] < budgets.stop_bound(record["budget"]), (kernel, seed, record)
        assert not any(s in record["outcome"] for s in FAULTS), (kernel, seed, record)
        assert fam.verdict(record)[0] != "wrong", (kernel, seed, record)
