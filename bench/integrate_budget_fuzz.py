"""Seeded budget fuzz of integrate and integrate_definite: every budgeted call must end, answered
or with a budget error, within 2 × budget + 100 ms.

    PYTHONPATH=build/python python3 bench/integrate_budget_fuzz.py [--seeds 1 2 3] [--count 120] [--jobs 2]
    PYTHONPATH=build/python python3 bench/integrate_budget_fuzz.py --case 5:17 --repeat 3
    PYTHONPATH=build/python python3 bench/integrate_budget_fuzz.py --family towers [--seeds 1 2 3]

An overrun is run again alone (--recheck times, one at a time): a stop that came late only while
the machine was busy with other work is not a step that fails to tick the budget, and is counted
as in time when a rerun ends in time.

Each case runs alone in a child interpreter (a call that ignores its budget cannot hold up the
others, and the child's import and one-time set-up are not timed). The integrands are polynomial powers of moderate
and large degree ((x + 1)^5000, (2x − 3)^700, (x² + x + 1)^300, dense random polynomials of
degree up to 2000) times exponentials, sines and cosines, logarithms, square roots, arctangents,
rational functions and other powers; budgets are 50, 100, 200, 500 or 1000 ms. Prints one line
per overrun and the counts in time / overrun per seed.

The family `towers` takes a large integer (30 to 3000 digits) times a power whose exponent grows
with x ((1 + 1/x)^(x^20), (x + 2)^(x^3), …) beside a dense polynomial of degree 30 to 50 000 with
random coefficients, as a sum, a product or both, on intervals that hold 0, a pole of the base or
neither: its values leave the floating-point range at some points of the interval and its powers
leave the real line at others, so each sample of the scans walks the whole expression on the
complex principal branch.
"""
import argparse
import random
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

BUDGETS_MS = [50, 100, 200, 500, 1000]
DEGREES = [40, 150, 600, 1500, 3000, 5000, 12000]
BASES = ["x + 1", "2*x - 3", "x**2 + 1", "x**2 + x + 1", "3*x + 2", "x - 1/2"]
FACTORS = [
    "exp(x)", "exp(2*x)", "exp(-3*x)", "sin(x)", "cos(3*x)", "sin(x)*cos(x)", "log(x)", "log(x + 2)",
    "1/(x + 2)", "1/(x**2 + 1)", "1/(x + 2)**2", "x**7", "(x + 2)**{m}", "sqrt(x)", "atan(x)",
    "exp(x)*sin(x)", "exp(x**2)", "1/(x - 3)", "(x**2 + 3)**-{m}", "x**{m}*exp(x)", "log(x)**2",
]


# The degrees of the dense polynomial beside a tower.
TOWER_DEGREES = [30, 45, 60, 400, 4000, 12000, 50000]
TOWERS = ["(1 + 1/x)**(x**{m})", "(1 + 3/x)**(x**{m})", "(x + 2)**(x**{m})", "(1 + 1/x)**(x**{m} + 1)",
          "x**(x**{m})", "(2 - 1/x)**(x**{m})"]


def tower_case(seed, i):
    """(integrand source, definite bounds, budget in ms) of case i of the seed in the family
    `towers`."""
    rng = random.Random(seed * 100019 + i)
    ms = rng.choice(BUDGETS_MS)
    digits = rng.choice([30, 200, 300, 3000])
    big = rng.randrange(10 ** (digits - 1), 10**digits) if rng.random() < 0.7 else 10 ** (digits - 1)
    tower = rng.choice(TOWERS).format(m=rng.choice([2, 3, 20, 60]))
    d = rng.choice(TOWER_DEGREES)
    bits = rng.choice([3, 20, 64])
    coeffs = [rng.randint(-2**bits, 2**bits) for _ in range(d + 1)]
    coeffs[-1] = coeffs[-1] or 1
    poly = f"P.add([P.integer(c) * x**k for k, c in enumerate({coeffs})])"
    big = f"P.integer({big})"
    src = rng.choice([f"{big}*{tower} + {poly}", f"{tower}*({big} + {poly})", f"{big}*{tower}*{poly}",
                      f"{big}*{tower} + {poly}*{tower}"])
    bounds = rng.choice([("1", "2"), ("0", "1"), ("-1/2", "1/3"), ("1/2", "3"), ("-1", "1"), ("-3", "-2")])
    return src, bounds, ms


def case(seed, i, family="powers"):
    """(integrand source, definite bounds or None, budget in ms) of case i of the seed."""
    if family == "towers":
        return tower_case(seed, i)
    rng = random.Random(seed * 100003 + i)
    ms = rng.choice(BUDGETS_MS)
    shape = rng.choice(["power", "power", "power", "dense", "rational"])
    m = rng.choice([2, 3, 5, 40, 300])
    if shape == "power":
        n = rng.choice(DEGREES)
        src = f"({rng.choice(BASES)})**{n} * {rng.choice(FACTORS).format(m=m)}"
    elif shape == "dense":
        d = rng.choice([50, 200, 800, 2000])
        coeffs = [rng.randint(-9, 9) for _ in range(d + 1)]
        coeffs[-1] = coeffs[-1] or 1
        poly = " + ".join(f"({c})*x**{k}" for k, c in enumerate(coeffs) if c)
        src = f"({poly}) * {rng.choice(FACTORS).format(m=m)}"
    else:
        n = rng.choice(DEGREES)
        src = f"({rng.choice(BASES)})**{n} / (({rng.choice(BASES)})**{rng.choice([1, 2, 7, 60])} + {rng.randint(1, 5)})"
    bounds = rng.choice([None, None, ("0", "1"), ("1", "2"), ("-1/2", "1/3")])
    return src, bounds, ms


CHILD = r"""
import sys, time
import talvoro as t
src = sys.stdin.read()
lo, hi, ms = sys.argv[1], sys.argv[2], float(sys.argv[3])
P = t.ExprPool()
x = P.symbol("x")
env = {"x": x, "exp": t.exp, "sin": t.sin, "cos": t.cos, "log": t.log, "sqrt": t.sqrt, "atan": t.atan}
def num(s):
    if "/" in s:
        a, b = s.split("/")
        return P.rational(int(a), int(b))
    return P.integer(int(s))
# every "/" divides expressions: 1/2 is the rational, not a float
f = eval(src.replace("/", "*P.integer(1)/"), {"P": P, **env})
# The process's one-time set-up (the numeric tables that the primitive registry builds on its
# first use, about 0.1 s) is paid before the budget starts: it is not a step of the call.
t.integrate_definite(t.sin(x) * x, x, P.integer(0), P.integer(1))
t.push_budget(wall_ms=ms)
start = time.perf_counter()
try:
    if lo == "-":
        t.integrate(f, x)
    else:
        t.integrate_definite(f, x, num(lo), num(hi))
    out = "answered"
except t.BudgetExceededError:
    out = "budget"
except Exception as e:
    out = type(e).__name__
took = time.perf_counter() - start
t.pop_budget()
print(out, took)
"""


def run(seed, i, timeout, family="powers"):
    """(source, bounds, budget ms, outcome, seconds) of case i of the seed, in a child."""
    src, bounds, ms = case(seed, i, family)
    lo, hi = bounds or ("-", "-")
    start = time.perf_counter()
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, lo, hi, str(ms)], input=src, capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return src, bounds, ms, "hang", time.perf_counter() - start
    if p.returncode != 0:
        return src, bounds, ms, f"exit {p.returncode}: {p.stderr.strip()[-200:]}", None
    out, took = p.stdout.split()
    return src, bounds, ms, out, float(took)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, nargs="*", default=[1, 2, 3])
    ap.add_argument("--count", type=int, default=120)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--recheck", type=int, default=2)
    ap.add_argument("--case", help="seed:index of one case to run alone")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--family", choices=["powers", "towers"], default="powers")
    args = ap.parse_args()
    late_at = lambda ms, took: took is None or took > 2 * ms / 1000 + 0.1  # noqa: E731
    if args.case:
        seed, i = (int(v) for v in args.case.split(":"))
        for _ in range(args.repeat):
            src, bounds, ms, out, took = run(seed, i, args.timeout, args.family)
            print(f"{src[:200]} on {bounds or 'indefinite'} under {ms} ms: {out} after {took} s")
        return
    for seed in args.seeds:
        with ThreadPoolExecutor(args.jobs) as ex:
            results = list(ex.map(lambda i: run(seed, i, args.timeout, args.family), range(args.count)))
        late = 0
        outcomes = {}
        for i, (src, bounds, ms, out, took) in enumerate(results):
            outcomes[out.split(":")[0]] = outcomes.get(out.split(":")[0], 0) + 1
            if not late_at(ms, took):
                continue
            again = [run(seed, i, args.timeout, args.family)[4] for _ in range(args.recheck)]
            if any(not late_at(ms, a) for a in again):
                continue
            late += 1
            shown = src if len(src) < 120 else src[:117] + "..."
            print(f"  overrun {seed}:{i}: {shown} on {bounds or 'indefinite'} under {ms} ms: {out} after "
                  f"{took if took is None else round(took, 2)} s (alone: {again})", flush=True)
        print(f"seed {seed}: in time {len(results) - late}, overrun {late}; outcomes {outcomes}", flush=True)


if __name__ == "__main__":
    main()
