"""Seeded random budgeted calls across the kernels that decide before some long step whether it can
end in time: is a call refused before its budget has passed although it answers well within it?

Each case runs its call under a wall budget B and, unless it answered, again without a budget
(in a fresh pool, cancelled from a timer once 1.2·B has passed, so t0 is known up to B). Verdicts:
  answered  answered under the budget;
  stopped   a budget error once the budget had passed;
  lost      an error (a budget error or the kernel's refusal of a size) before the budget had
            passed, where the call answers without a budget within B/2;
  edge      the same where it answers within B (timing decides it);
  refused   the same where it does not answer within B;
  overrun   kept working past 2·B + 100 ms;
  other     any other failure under the budget.
The base of the lost share is the calls that answer within their budget without one (answered
under it within B, or t0 ≤ B).

The inputs are the cross-kernel budget fuzz's (tests/budget_fuzz_cases.py), drawn at other seeds,
and these kernels' own: univariate factorisation (dense products, sparse operands, binomials
times small factors), multivariate products and factorisations of moderate size, powers of sparse
polynomials, lattice reduction of random bases, integer relations among values of constants,
sequences (harmonic and Bernoulli numbers, divisor sums of high powers), linear algebra over
finite fields, constant-coefficient ODEs of high order, and expansions of products.

Each kernel's cases run in a child interpreter with a 4 GiB address space (a child that dies or
hangs is replaced, the case counted as "other").

    PYTHONPATH=build/python python3 tests/early_refusal_family.py [count] [seed] [kernel,kernel,...]
"""
import json
import os
import subprocess
import sys
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import budget_fuzz_cases  # noqa: E402
from budgets import SCALE  # noqa: E402

# The budgets of the cases, in milliseconds, before the factor TALVORO_TEST_BUDGET_SCALE (see
# tests/budgets.py): at scale k a case sees about what a machine k times faster sees at scale 1.
BUDGETS = [20, 50, 100, 200, 500, 1000]


# --- generators of this family: (t, p, rng) → (input text, call) ----------------------------------

def _dense(p, rng, x, degree, bits):
    return p.add([p.integer(rng.randint(-(2**bits), 2**bits) or 1) * x**j for j in range(degree + 1)])


def _sparse(p, rng, x, top, terms, bits):
    exps = sorted(rng.sample(range(1, top), terms - 2)) + [top]
    return p.add([p.integer(rng.randint(1, 2**bits))] +
                 [p.integer(rng.choice([-1, 1]) * rng.randint(1, 2**bits)) * x**e for e in exps])


def gen_unipoly_factor(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.35:
        e = p.mul([_dense(p, rng, x, rng.choice([5, 20, 60, 150]), rng.choice([4, 30])) for _ in range(rng.randint(2, 4))])
    elif r < 0.55:
        e = _sparse(p, rng, x, rng.choice([1000, 10**4, 10**5, 10**6]), rng.randint(3, 6), rng.choice([1, 8]))
    elif r < 0.8:
        n = rng.choice([60, 210, 1024, 5040, 10**4, 10**5])
        e = (x**n + rng.choice([1, -1, 2, -4])) * _dense(p, rng, x, rng.choice([1, 3, 10]), 4)
    else:
        e = p.mul([(x - rng.randint(-99, 99)) ** rng.randint(1, 3) for _ in range(rng.choice([10, 50, 200]))])
    up = t.UniPoly.from_symbolic(e, x)
    return str(e)[:300], lambda: up.factor_z()


def _dense3(p, rng, xs, degree, bits, density):
    terms = [p.integer(rng.randint(-(2**bits), 2**bits) or 1) * xs[0]**i * xs[1]**j * xs[2]**k
             for i in range(degree + 1) for j in range(degree + 1 - i) for k in range(degree + 1 - i - j)
             if rng.random() < density]
    return p.add(terms + [xs[0]**degree])


def gen_multipoly_factor(t, p, rng):
    xs = [p.symbol(v) for v in "xyz"]
    r = rng.random()
    if r < 0.5:
        e = p.mul([_dense3(p, rng, xs, rng.choice([2, 4, 6, 9]), rng.choice([3, 20]), rng.choice([0.2, 0.6]))
                   for _ in range(rng.randint(2, 3))])
    elif r < 0.75:
        e = (_dense3(p, rng, xs, rng.choice([2, 3, 5]), 4, 0.5)) ** rng.randint(2, 4) * (xs[1] + rng.randint(1, 9))
    else:
        a = rng.choice([60, 300, 1000, 4000])
        e = (xs[0]**a - xs[1]**rng.choice([2, 3, 30])) * (xs[0] * xs[2] + rng.randint(1, 5)) * (xs[1] + xs[2])
    mp = t.MultiPoly.from_symbolic(e, xs)
    return str(e)[:300], lambda: mp.factor_z()


def gen_sparse_power(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    base = _sparse(p, rng, x, rng.choice([100, 10**4, 10**6]), rng.randint(3, 8), rng.choice([1, 20, 100]))
    if rng.random() < 0.3:
        base = base + y * rng.randint(1, 9)
    e = base ** rng.choice([5, 20, 50, 100, 200])
    vs = [x, y]
    return str(e)[:300], lambda: t.MultiPoly.from_symbolic(e, vs)


def gen_expand(t, p, rng):
    xs = [p.symbol(f"x{i}") for i in range(rng.choice([3, 6, 12]))]
    r = rng.random()
    if r < 0.5:
        e = p.add([rng.randint(1, 9) * v for v in xs] + [p.integer(1)]) ** rng.choice([4, 8, 12, 20])
    else:
        e = p.mul([p.add([rng.randint(-9, 9) * rng.choice(xs) * rng.choice(xs) for _ in range(rng.randint(2, 6))]
                         + [p.integer(rng.randint(1, 9))]) for _ in range(rng.choice([3, 6, 10, 16]))])
    return str(e)[:300], lambda: t.poly_normal(e, xs)


def gen_lattice(t, p, rng):
    n = rng.choice([5, 10, 20, 40, 60, 80])
    bits = rng.choice([10, 50, 200, 600])
    if rng.random() < 0.5:
        rows = [[rng.randint(-(2**bits), 2**bits) for _ in range(n)] for _ in range(n)]
    else:
        # A knapsack-like basis: identity beside a column of large numbers.
        rows = [[int(i == j) for j in range(n)] + [rng.randint(0, 2**bits)] for i in range(n)]
    return f"{n} rows of {bits} bits", lambda: t.lat_lll_reduce_rows(rows)


def gen_guess_relation(t, p, rng):
    import mpmath
    bits = rng.choice([64, 200, 600, 2000, 6000])
    mpmath.mp.prec = bits + 20
    k = rng.choice([3, 5, 8, 12, 20])
    base = rng.choice([mpmath.pi, mpmath.e, mpmath.sqrt(2), mpmath.log(2), mpmath.zeta(3)])
    if rng.random() < 0.5:
        values = [mpmath.nstr(base**i, int(bits * 0.30103) + 5) for i in range(k)]
    else:
        values = [mpmath.nstr(mpmath.mpf(rng.randint(1, 10**6)).sqrt() if i else 1, int(bits * 0.30103) + 5)
                  for i in range(k)]
    return f"{k} values at {bits} bits", lambda: t.guess_relation(values, precision_bits=bits)


def gen_sequence(t, p, rng):
    r = rng.random()
    if r < 0.35:
        n = rng.choice([1000, 10**4, 5 * 10**4, 10**5, 3 * 10**5, 10**6])
        return f"harmonic_number({n})", lambda: t.harmonic_number(n)
    if r < 0.7:
        n = rng.choice([500, 2000, 5000, 10**4, 2 * 10**4, 5 * 10**4])
        return f"bernoulli_number({n})", lambda: t.bernoulli_number(n)
    if r < 0.85:
        n, k = rng.choice([10**6, 2**40, 10**12 + 39]), rng.choice([10**3, 10**4, 10**5, 10**6])
        return f"divisor_sigma({n}, {k})", lambda: t.divisor_sigma(n, k)
    n = rng.choice([10**4, 10**5, 10**6])
    return f"partition_number({n})", lambda: t.partition_number(n)


def gen_gf_matrix(t, p, rng):
    k = rng.choice([1, 1, 2, 4, 8])
    prime = rng.choice([2, 3, 101, 65537, 2**31 - 1, 2**61 - 1])
    field = t.FiniteField(prime, k)
    n = rng.choice([20, 60, 120, 250, 400]) if k == 1 else rng.choice([10, 30, 60, 120])

    def el():
        return rng.randrange(prime) if k == 1 else [rng.randrange(prime) for _ in range(k)]
    m = t.GfMatrix(field, [[el() for _ in range(n)] for _ in range(n)])
    op = rng.choice(["rref", "determinant", "rank", "inverse", "charpoly", "mul"])
    call = {"rref": m.rref, "determinant": m.determinant, "rank": m.rank, "charpoly": m.charpoly,
            "inverse": lambda: m.inverse(), "mul": lambda: m.mul(m)}[op]
    return f"{op} of {n}×{n} over GF({prime}^{k})", call


def gen_dsolve(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    # The characteristic polynomial as a product of factors D − r and D² + b² (repeated roots
    # included), so that the equation is in the class solved.
    poly = [1]
    while len(poly) - 1 < rng.choice([2, 4, 8, 12, 20]):
        factor = [-rng.randint(-4, 4), 1] if rng.random() < 0.6 else [rng.randint(1, 5) ** 2, 0, 1]
        poly = [sum(poly[i] * factor[k - i] for i in range(len(poly)) if 0 <= k - i < len(factor))
                for k in range(len(poly) + len(factor) - 1)]
    order = len(poly) - 1
    ds = [p.symbol(f"d{i}") for i in range(1, order + 1)]
    forcing = rng.choice([p.integer(0), x ** rng.choice([3, 10, 30]), t.exp(2 * x) * x ** rng.choice([1, 5]),
                          t.sin(x) * x ** rng.choice([0, 4])])
    eq = p.add([p.integer(c) * v for c, v in zip(poly, [y] + ds) if c]) - forcing
    return f"order {order} forcing {forcing}", lambda: t.dsolve(eq, x, y, ds)


def gen_sum_poly(t, p, rng):
    k, n = p.symbol("k"), p.symbol("n")
    r = rng.random()
    if r < 0.5:
        term = _dense(p, rng, k, rng.choice([50, 200, 600, 1500, 3000]), rng.choice([2, 30]))
    else:
        term = (k + rng.randint(1, 9)) ** rng.choice([100, 500, 1000, 2000]) * rng.choice([1, k])
    return str(term)[:300], lambda: t.sum_definite(term, k, p.integer(0), n)


KERNELS = dict(budget_fuzz_cases.KERNELS)
KERNELS.update({
    "unipoly_factor": gen_unipoly_factor,
    "multipoly_factor": gen_multipoly_factor,
    "sparse_power": gen_sparse_power,
    "expand": gen_expand,
    "lattice": gen_lattice,
    "guess_relation": gen_guess_relation,
    "sequence": gen_sequence,
    "gf_matrix": gen_gf_matrix,
    "dsolve": gen_dsolve,
    "sum_poly": gen_sum_poly,
})


def build(t, kernel, seed, case):
    """The budget, the input's text and the call of one case, in a fresh pool."""
    rng = budget_fuzz_cases._rng(seed, kernel, case)
    budget = rng.choice(BUDGETS) * SCALE
    p = t.ExprPool()
    text, call = KERNELS[kernel](t, p, rng)
    return budget, text, call


# --- the child: each case under its budget, then (unless it answered) without one ----------------

CHILD = r"""
import json, os, resource, sys, threading, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
import early_refusal_family as fam
from stopwatch import Stopwatch
kernel, seed, start, stop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def outcome_of(call):
    try:
        call()
        return "answered", ""
    except t.BudgetExceededError as err:
        return err.code, str(err)[:300]
    except Exception as err:
        return type(err).__name__ + " " + (getattr(err, "code", "") or ""), str(err)[:300]

for case in range(start, stop):
    budget, text, call = fam.build(t, kernel, seed, case)
    t.push_budget(wall_ms=budget)
    watch = Stopwatch()
    try:
        outcome, message = outcome_of(call)
    finally:
        t.pop_budget()
    record = {"case": case, "budget": budget, "wall": watch.wall(), "busy": watch.busy(), "outcome": outcome,
              "message": message, "input": text, "t0": None, "plain": None}
    print("B" + json.dumps(record), flush=True)
    if outcome != "answered":
        _, _, call = fam.build(t, kernel, seed, case)
        timer = threading.Timer(1.2 * budget / 1000 + 0.02, t.request_cancel)
        watch = Stopwatch()
        timer.start()
        try:
            plain, _ = outcome_of(call)
        finally:
            timer.cancel()
            t.clear_cancel()
        record["t0"], record["plain"] = watch.busy(), plain
    print("U" + json.dumps(record), flush=True)
"""


def run_kernel(kernel, seed, count, start=0):
    """The records of cases start … count − 1 of `kernel` at `seed`."""
    records = []
    while start < count:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([HERE, env.get("PYTHONPATH", "")])
        proc = subprocess.Popen([sys.executable, "-c", CHILD, kernel, str(seed), str(start), str(count)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        try:
            out, err = proc.communicate(timeout=60 + (count - start) * (2 * 2 * max(BUDGETS) * SCALE / 1000 + 3))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        done = {}
        for line in out.splitlines():
            if line[:1] in "BU" and line[1:2] == "{":
                r = json.loads(line[1:])
                if line[0] == "U" or r["case"] not in done:
                    done[r["case"]] = (line[0], r)
        for case in sorted(done):
            records.append(done[case][1])
        last = max(done) if done else start - 1
        if last + 1 >= count and all(kind == "U" for kind, _ in done.values()):
            break
        # The case after the last complete one hung or killed the child (its budgeted record,
        # when there is one, is kept without t0).
        if done and done[last][0] == "B":
            records[-1]["plain"] = "child died or hung: " + (err or "").strip()[-160:]
            start = last + 1
        else:
            records.append({"case": last + 1, "budget": None, "wall": None, "busy": None, "t0": None, "message": "",
                            "outcome": "child died or hung: " + (err or "").strip()[-160:], "input": "",
                            "plain": None})
            start = last + 2
    return records


def verdict(r):
    """The verdict of a record, and whether it belongs to the base (answers within its budget
    without one)."""
    budget = r["budget"]
    if budget is None:
        return "other", False
    b = budget / 1000
    if r["busy"] > 2 * b + 0.1:
        return "overrun", False
    t0 = r["t0"] if r["plain"] == "answered" else None
    if r["outcome"] == "answered":
        return "answered", r["busy"] <= b or (t0 is not None and t0 <= b)
    in_base = t0 is not None and t0 <= b
    if r["wall"] >= b and r["outcome"].startswith("E-BUDGET"):
        return "stopped", in_base
    if r["wall"] < b and (r["outcome"].startswith("E-BUDGET") or t0 is not None):
        if t0 is not None and t0 <= b / 2:
            return "lost", True
        if t0 is not None and t0 <= b:
            return "edge", True
        return "refused", False
    return "other", in_base


def tally(seed, count, kernels, verbose=True):
    totals = defaultdict(int)
    lost = []
    for kernel in kernels:
        counts = defaultdict(int)
        for r in run_kernel(kernel, seed, count):
            v, base = verdict(r)
            counts[v] += 1
            counts["base"] += base
            if v in ("lost", "edge", "overrun", "other"):
                lost.append((kernel, v, r))
        for k, v in counts.items():
            totals[k] += v
        if verbose:
            print(f"{kernel:<18} " + " ".join(f"{k}={counts[k]}" for k in
                                              ("base", "answered", "stopped", "lost", "edge", "refused", "overrun",
                                               "other")), flush=True)
    return totals, lost


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    kernels = sys.argv[3].split(",") if len(sys.argv) > 3 else list(KERNELS)
    began = time.perf_counter()
    totals, lost = tally(seed, count, kernels)
    print(f"seed {seed}, {count} cases per kernel, {time.perf_counter() - began:.0f} s: "
          + " ".join(f"{k}={totals[k]}" for k in ("base", "answered", "stopped", "lost", "edge", "refused", "overrun",
                                                  "other")))
    for kernel, v, r in lost:
        print(f"{v.upper()} {kernel} seed={seed} case={r['case']} budget={r['budget']} wall={r['wall']:.4f} "
              f"busy={r['busy']:.4f} t0={r['t0']} outcome={r['outcome']} message={r['message'][:160]!r} "
              f"input={r['input'][:200]}")


if __name__ == "__main__":
    main()
