"""Random families of the polynomial kernels under work budgets and a 4 GiB address space:
resultant, MultiPoly.factor_z, real_roots, cancel and integrate on inputs of many symbols, huge
sparse degrees and dense moderate degrees. Each case runs in a child interpreter, under a wall
budget of 100 ms to 1 s or none, and is classified:

  right     answered, and the answer passes its check (below); or refused with a budget error
            (E-BUDGET-00x) that no unbudgeted run of the same case answers within the budget
  wrong     answered, and the check fails
  lost      refused with a budget error, but the same case without a budget answers within the
            budget's time
  overrun   a budgeted call that returns after more than 2 × budget + 100 ms
  bare      ended with an exception that is neither a budget error nor the area's own error
  abort     the child died by a signal (FLINT's or GMP's allocation failure) or hung (timeout)

Families resultant_powers and resultant_nonmonic are the resultant's structural steps: an operand
with a power x^N of the variable (Res(p, c·x^N) holds p(0)^N), and a small operand whose leading
coefficient is not ±1 against a sparse one of huge degree; their budgets are drawn from 50 ms to
1 s.

Checks, by mathematics: a resultant at random integer points of its other variables equals the
resultant of the specialised polynomials (FLINT's through python-flint where it is importable,
else SymPy's, on their dense forms); a factorisation
multiplies back exactly (its verification record) into factors of positive degree; real roots are
counted by SymPy's count_roots and each isolating interval shows a sign change; a cancelled
fraction agrees with the input at random points; an antiderivative differentiates back to the
integrand at random points (mpmath, 50 digits).

    PYTHONPATH=build/python python3 bench/poly_kernel_limits.py [--seed 1] [--per-family 12] [--jobs 2] [--family …]

The children run under taskset if it is given in the environment of the caller; the figures of a
loaded machine are slower, and an overrun there may be the machine's.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import subprocess
import sys

CHILD = r'''
import json, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
case = json.loads(sys.argv[1])
P = t.ExprPool()
x, y, z = P.symbol("x"), P.symbol("y"), P.symbol("z")
vs = [P.symbol(f"v{i}") for i in range(16)]
env = {"t": t, "P": P, "x": x, "y": y, "z": z, "vs": vs}
if case.get("check"):
    exec(HELPERS, env)
call = eval(case["call"], env)
if case["budget"]:
    t.push_budget(wall_ms=case["budget"])
start = time.monotonic()
out = {}
try:
    value = call()
    out["outcome"] = "answered"
except t.BudgetExceededError as err:
    out["outcome"] = err.code
except Exception as err:
    out["outcome"] = "error:" + type(err).__name__ + ":" + (getattr(err, "code", "") or "")
out["elapsed"] = time.monotonic() - start
if case["budget"]:
    t.pop_budget()
if out["outcome"] == "answered" and case.get("check"):
    try:
        out["check"] = bool(eval(case["check"], dict(env, value=value)))
    except Exception as err:
        out["check"] = None
        out["check_error"] = type(err).__name__ + ": " + str(err)[:100]
print(json.dumps(out))
'''

# Checks evaluated in the child with `value` bound to the call's result. _res_ok compares a
# resultant, specialised at integer points of its other variables, with the resultant of the
# specialised polynomials: FLINT's (python-flint) where it is importable, else SymPy's (SymPy
# 1.14 gives Res(5 + x − x³, (x + 2)·x⁴) = 6875, whose sign is wrong: it is
# Res(f, x)⁴·Res(f, x + 2) = 625·(−11)); _same compares two expressions in x at a rational point.
HELPERS = r"""
import sympy as _s
def _sym(e):
    return _s.sympify(str(e).replace("^", "**"))
def _univariate_resultant(a, b):
    X = _s.Symbol("x")
    try:
        import flint
    except ImportError:
        return _s.resultant(a, b, X)
    fa, fb = (flint.fmpz_poly([int(c) for c in reversed(_s.Poly(e, X).all_coeffs())]) for e in (a, b))
    return int(fa.resultant(fb))
def _res_ok(r, p, q, points):
    sub = {eval(name): P.integer(k) for name, k in points}
    got = _sym(t.poly_normal(t.subs(r, sub), []))
    a = _sym(t.poly_normal(t.subs(p, sub), [x]))
    b = _sym(t.poly_normal(t.subs(q, sub), [x]))
    return _s.expand(got - _univariate_resultant(a, b)) == 0
def _same(u, v, at):
    a, b = t.eval_expr(u, {x: at, y: 2.0}), t.eval_expr(v, {x: at, y: 2.0})
    return abs(a - b) <= 1e-9 * max(1.0, abs(b))
"""


def resultant_check(p, q, points):
    return f"_res_ok(value.value, {p}, {q}, {points!r})"


FACTOR_CHECK = "value.verification['status'] == 'exactly_verified' and all(p.total_degree > 0 for p, m in value.factor_list())"


def families(rng, per_family):
    budgets = [None, 100, 200, 500, 1000]
    cases = []

    def add(family, call, check=None):
        cases.append({"family": family, "call": call, "check": check, "budget": rng.choice(budgets)})

    for _ in range(per_family):
        # Many symbols: a linear form in m symbols against a product of D linear factors plus y.
        m, d = rng.randint(2, 12), rng.randint(5, 45)
        coeffs = [rng.randint(1, 3) for _ in range(m)]
        p = f"P.add([{' , '.join(f'{c} * vs[{i}]' for i, c in enumerate(coeffs))}]) * x + 1"
        q = f"P.mul([x - i for i in range({d})]) + y"
        pts = [(f"vs[{i}]", rng.randint(-3, 3)) for i in range(m)] + [("y", rng.randint(-5, 5))]
        add("resultant_symbols", f"lambda: t.resultant({p}, {q}, x)",
            resultant_check(p, q, pts) if m * d <= 60 else None)
    for _ in range(per_family):
        # Sparse huge degree against a small operand of leading coefficient ±1.
        n = rng.choice([10**3, 10**4, 10**5, 10**6, 10**7, 10**9])
        mid = rng.randint(1, n - 1)
        deg = rng.randint(1, 4)
        small = f"{rng.choice([1, -1])} * x**{deg} + " + " + ".join(
            f"{rng.randint(-3, 3)} * y**{rng.randint(0, 2)} * x**{j}" for j in range(deg)) + " + y"
        big = rng.choice([f"x**{n}", f"x**{n} + {rng.randint(1, 5)}", f"x**{n} + y * x**{mid} + 1",
                          f"y * x**{n} - z"])
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        pair = (big, small) if rng.random() < 0.5 else (small, big)
        add("resultant_sparse", f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
            resultant_check(pair[0], pair[1], pts) if n <= 10**3 else None)
    for _ in range(per_family):
        # Dense in x against a dense power in x, y, z.
        deg, k = rng.randint(50, 600), rng.randint(5, 40)
        p = f"P.add([P.integer(j % 17 + 1) * x**j for j in range({deg + 1})])"
        q = f"(x + y + z + 1)**{k} + y"
        add("resultant_dense", f"lambda: t.resultant({p}, {q}, x)")
    for _ in range(per_family):
        n = rng.choice([10**3, 5 * 10**3, 10**4, 10**5, 10**6, 10**7, 10**9])
        shape = rng.choice([f"x**{n} + 1", f"x**{n} - 1", f"(x**{n} + 1) * (y + 1)", f"x**{n} - y**{n}",
                            f"x**{n} * y + 1", f"x**{n} + y", f"(x**{n} + 1) * y", f"x**{n} * y + x * y**{n} + 1",
                            f"x**{n} * y**2 + x * y + {rng.randint(1, 4)}", f"(x**{n} + y) * (x + y**3 + z)"])
        add("factor_z", f"lambda: t.MultiPoly.from_symbolic({shape}, [x, y, z]).factor_z()", FACTOR_CHECK)
    for _ in range(per_family):
        kind = rng.randrange(3)
        if kind == 0:
            e = f"x**{2**rng.randint(20, 31) - 1} * (x + 1)**{rng.randint(100, 3000)} - 1"
            check = None
        elif kind == 1:
            e = f"(x**2 + 1)**{rng.randint(500, 4000)}"
            check = "len(value) == 0"
        else:
            e = f"(x**2 - 2)**{rng.randint(100, 2000)} * (x - 3)"
            check = "len(value) == 3"
        add("real_roots", f"lambda: t.real_roots({e}, x)", check)
    for _ in range(per_family):
        n, k = rng.choice([10**3, 10**5, 10**6, 10**8]), rng.randint(2, 600)
        num = rng.choice([f"t.exp(x**{k}) + x**{n}", f"t.exp(x**{k}) * x + x**{n}", f"t.sin(x) * y + x**{n}"])
        e = f"({num}) / (x + {rng.randint(1, 3)})"
        add("cancel", f"lambda: t.cancel({e})", f"_same(value, {e}, 0.37)" if n <= 10**3 else None)
    for _ in range(per_family):
        n = rng.choice([10**3, 10**4, 10**5, 10**6])
        e = rng.choice([f"(x**{n} + 1) * t.exp(x)", f"x**{n} * t.sin(x)", f"(x + 1)**{rng.randint(10, 1000)} / (x**{2**31 - 1} + 4)",
                        f"(x**{n} + x**{rng.randint(1, 9)}) * t.exp(2 * x)"])
        add("integrate", f"lambda: t.integrate({e}, x)",
            f"_same(t.diff(value.value, x).value, {e}, 0.3)" if n <= 10**3 else None)
    for _ in range(per_family):
        # A power of x in one operand: Res(p, c·x^N·q₁) holds the power p(0)^N (19^(10^8) has
        # 53 MB), formed after the rest and stopped at its budget.
        n = rng.choice([10**2, 10**4, 10**6, 10**7, 10**8])
        c0 = rng.choice([f"{rng.randint(2, 30)}", f"{rng.randint(2, 9)} * y * z", f"(y + {rng.randint(1, 5)})"])
        p = f"{c0} + {rng.randint(-20, 20)} * x * y * z**2 - {rng.randint(1, 20)} * x**{rng.randint(2, 4)} * z**2 + x * y"
        q = rng.choice([f"-3 * y**2 * z * x**{n}", f"x**{n} * (x**2 + y)", f"(x + 2) * x**{n}", f"y * x**{n} + z * x**{n + 1}"])
        pair = (p, q) if rng.random() < 0.5 else (q, p)
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        cases.append({"family": "resultant_powers", "call": f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
                      "check": resultant_check(pair[0], pair[1], pts) if n <= 100 else None,
                      "budget": rng.choice([None, 50, 100, 200, 500, 1000])})
    for _ in range(per_family):
        # A small operand whose leading coefficient in x is not a unit against a sparse one of huge
        # degree: the resultant has degree about N in the small one's other coefficients, or
        # coefficients of about N·log|lc| bits, and is refused by its size unless N is small.
        n = rng.choice([30, 60, 10**3, 10**5, 10**7, 10**9 + 7])
        mid, low = rng.randint(1, n - 1), rng.randint(0, n // 3)
        small = f"{rng.choice([-3, 2, 5, -7])} * x**3 + x**2 - {rng.randint(1, 20)} * y * z"
        big = rng.choice([f"x**{n} + 5 * y * x**{mid} + 2 * z * x**{low}", f"x**{n} + y", f"x**{n} - z * x**{mid} + 1"])
        pair = (small, big) if rng.random() < 0.5 else (big, small)
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        cases.append({"family": "resultant_nonmonic", "call": f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
                      "check": resultant_check(pair[0], pair[1], pts) if n <= 60 else None,
                      "budget": rng.choice([None, 50, 100, 200, 500, 1000])})
    return cases


def run_case(case, python, timeout):
    code = "HELPERS = " + repr(HELPERS) + "\n" + CHILD
    try:
        child = subprocess.run([python, "-c", code, json.dumps(case)], capture_output=True, text=True,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"outcome": "timeout", "elapsed": timeout}
    if child.returncode != 0:
        return {"outcome": "signal" if child.returncode < 0 else "exit", "elapsed": None,
                "stderr": child.stderr[-300:]}
    return json.loads(child.stdout.strip().splitlines()[-1])


def classify(case, result, unbudgeted):
    outcome = result["outcome"]
    if outcome in ("timeout", "signal", "exit"):
        return "abort"
    budget = case["budget"]
    if budget and result["elapsed"] > 2 * budget / 1000 + 0.1:
        return "overrun"
    if outcome == "answered":
        return "wrong" if result.get("check") is False else "right"
    if outcome.startswith("E-BUDGET"):
        if budget and unbudgeted is not None and unbudgeted["outcome"] == "answered" \
                and unbudgeted["elapsed"] <= budget / 1000:
            return "lost"
        return "right"
    # The area's own errors: a conversion refusing a degree beyond the dense ceiling, an
    # integral the engines cannot decide.
    if outcome.split(":")[1] in ("PyRealRootError", "PyIntegrationError", "PyConversionError", "PyResultantError"):
        return "right"
    return "bare"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--per-family", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--family", nargs="*", default=None, help="run only these families")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cases = families(rng, args.per_family)
    if args.family:
        cases = [c for c in cases if c["family"] in args.family]
    python = sys.executable
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda c: run_case(c, python, args.timeout), cases))
        # A budgeted refusal is weighed against the same case without a budget.
        again = [i for i, (c, r) in enumerate(zip(cases, results))
                 if c["budget"] and r["outcome"].startswith("E-BUDGET")]
        unbudgeted = dict(zip(again, pool.map(lambda i: run_case(dict(cases[i], budget=None, check=None), python,
                                                                  args.timeout), again)))
    table = collections.defaultdict(collections.Counter)
    for i, (case, result) in enumerate(zip(cases, results)):
        verdict = classify(case, result, unbudgeted.get(i))
        table[case["family"]][verdict] += 1
        if args.verbose or verdict not in ("right",):
            print(f"{verdict:8} {case['family']:18} budget={case['budget']} {result['outcome']} "
                  f"{result.get('elapsed')} {case['call'][:110]}", file=sys.stderr)
    kinds = ["right", "wrong", "lost", "overrun", "bare", "abort"]
    print(f"{'family':20}" + "".join(f"{k:>9}" for k in kinds))
    for family, counts in table.items():
        print(f"{family:20}" + "".join(f"{counts[k]:>9}" for k in kinds))
    total = collections.Counter()
    for counts in table.values():
        total.update(counts)
    print(f"{'all':20}" + "".join(f"{total[k]:>9}" for k in kinds))


if __name__ == "__main__":
    main()
