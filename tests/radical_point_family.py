"""Seeded random limits at points that are sums of square roots: c = ±√a ± √b (± √d) with
distinct square-free a, b, d, P the minimal polynomial of c (degree 4 or 8, from SymPy), and
F(P(x))/(x − c) at c from either side or both for F(u) = log(1 + u), u, exp(u) − 1, sin u. The
limit is P'(c), an element of Q(√a, √b, √d) that mpmath evaluates at 50 digits from P's
coefficients.

Each call runs under a wall budget in a child process (one child per budget, the calls one after
another) and must end within 2 × budget + 100 ms, answered or with a budget error; an answer must
be P'(c).

    PYTHONPATH=build/python python3 tests/radical_point_family.py [count] [seed] [budget_ms]
"""
import json
import random
import subprocess
import sys

from stopwatch import CHILD_PATH

import mpmath

try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None

SQUAREFREE = [2, 3, 5, 6, 7, 10, 11, 13]
FORMS = ["log(1 + P)", "P", "exp(P) - 1", "sin(P)"]


def radical_point_cases(count, seed):
    """(signs·radicands, coefficients of P from the top, form, direction)."""
    rng = random.Random(seed)
    out = []
    y = sympy.symbols("y")
    while len(out) < count:
        k = rng.choice([2, 3, 3])
        rads = rng.sample(SQUAREFREE, k)
        signs = [1] + [rng.choice([1, -1]) for _ in range(k - 1)]
        c = sum(s * sympy.sqrt(r) for s, r in zip(signs, rads))
        P = sympy.Poly(sympy.minimal_polynomial(c, y), y)
        if P.degree() != 2**k:
            continue  # a product of the radicands is a square: a smaller field
        out.append((list(zip(signs, rads)), [int(a) for a in P.all_coeffs()], rng.choice(FORMS),
                    rng.choice(["+", "-", None])))
    return out


CHILD = CHILD_PATH + r"""
import json, resource, sys, time, talvoro as t
from stopwatch import Stopwatch
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
cases, budget = json.loads(sys.argv[1]), float(sys.argv[2])
out = []
for signs_rads, coeffs, form, direction in cases:
    p = t.ExprPool()
    x = p.symbol("x")
    c = sum(s * t.sqrt(p.integer(r)) for s, r in signs_rads)
    P = sum(a * x ** (len(coeffs) - 1 - i) for i, a in enumerate(coeffs) if a)
    F = {"log(1 + P)": t.log(1 + P), "P": P, "exp(P) - 1": t.exp(P) - 1, "sin(P)": t.sin(P)}[form]
    watch = Stopwatch()
    t.push_budget(wall_ms=budget)
    try:
        got = str(t.limit(F / (x - c), x, c, direction).value)
    except t.BudgetExceededError as err:
        got = err.code
    except t.LimitError as err:
        got = "refused: " + str(err).splitlines()[0][:160]
    finally:
        t.pop_budget()
    out.append((got, watch.wall(), watch.busy()))
print(json.dumps(out))
"""


def derivative_at(signs_rads, coeffs):
    with mpmath.workdps(50):
        c = sum(s * mpmath.sqrt(r) for s, r in signs_rads)
        n = len(coeffs) - 1
        return sum((n - i) * a * c ** (n - i - 1) for i, a in enumerate(coeffs) if n - i > 0)


def run(cases, budget_ms, python=sys.executable, env=None):
    """[(case, value or error text, wall-clock seconds, busy seconds)] from one child (the busy
    time is what a bound on how soon the call stops counts: see stopwatch.py). The child pushes
    `budget_ms` as given: a caller with a budget written as a number passes budgets.scaled(ms)."""
    child = subprocess.run([python, "-c", CHILD, json.dumps(cases), str(budget_ms)], capture_output=True, text=True,
                           timeout=len(cases) * (2 * budget_ms / 1000 + 5) + 60, env=env)
    assert child.returncode == 0, child.stderr[-2000:]
    return [(case, got, wall, busy) for case, (got, wall, busy) in zip(cases, json.loads(child.stdout))]


def judge(case, got, secs, budget_ms):
    """(in time, "right" | "wrong" | "budget" | "refused")."""
    in_time = secs <= 2 * budget_ms / 1000 + 0.1
    if got.startswith("E-BUDGET"):
        return in_time, "budget"
    if got.startswith("refused"):
        return in_time, "refused"
    import talvoro as t
    from mp_eval import mp_value
    p = t.ExprPool()
    want = derivative_at(case[0], case[1])
    try:
        value = t.parse(got, p) if hasattr(t, "parse") else None
    except Exception:  # noqa: BLE001 - an unreadable answer is judged by its text below
        value = None
    with mpmath.workdps(50):
        if value is not None:
            v = mp_value(value)
        else:
            body = got.replace("^", "**").replace("sqrt", "mpmath.sqrt")
            v = eval(body, {"mpmath": mpmath})  # noqa: S307 - a displayed number
        ok = abs(v - want) <= mpmath.mpf(10) ** -30 * (1 + abs(want))
    return in_time, ("right" if ok else "wrong")


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 1
    import budgets
    budget = budgets.scaled(float(argv[3]) if len(argv) > 3 else 8000)
    tally = {"right": 0, "wrong": 0, "budget": 0, "refused": 0, "overrun": 0}
    worst = 0.0
    shown = []
    for case, got, _, secs in run(radical_point_cases(n, seed), budget):
        in_time, verdict = judge(case, got, secs, budget)
        tally[verdict] += 1
        worst = max(worst, secs)
        if not in_time:
            tally["overrun"] += 1
        if verdict in ("wrong", "refused") or not in_time:
            shown.append(f"{case}: {got} after {secs:.2f}s")
    print(f"limits at sums of roots ({n}, seed {seed}, budget {budget:.0f} ms): {tally}, slowest {worst:.2f}s")
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
