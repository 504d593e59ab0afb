"""The resultant cases of the seeded budget fuzz, run twice: under their budget and without one.

    PYTHONPATH=build/python:tests python3 bench/resultant_budget_family.py [--seed S] [--cases N]
        [--budgets 50,100,200,500,1000] [--show]

For each case of tests/budget_fuzz_cases.py's resultant kernel (dense bivariate operands plus z,
and sparse ones of huge degree), one child interpreter (address space 4 GiB) calls it under its
wall budget and another calls it without a budget, the latter cut off after half the budget and
a second (its answer is then counted as not within half the budget). The report counts

  in time   ended, answered or stopped, within 2 × budget + 100 ms of busy time (the wall-clock
            or the CPU time of the call, whichever is less, as tests/stopwatch.py explains);
  overrun   took longer;
  lost      answered without a budget within half the budget, but refused under it;
  checked   answers compared with the resultant of the operands specialised at a random integer
            point (y, z), computed here modulo the prime 2^61 − 1 by Euclid's algorithm
            (Res(a, b) = lc(a)^(deg b − deg r)·Res(a, r) for r = b mod a, and Res(a, c) = c^deg a
            for a constant c), the huge powers of x reduced by repeated squaring. The answer,
            specialised, is the Sylvester determinant of the operands' degrees m and n in x; where
            a leading coefficient vanishes at the point (or modulo the prime) the specialised
            operand has a lower degree, and Res_(m,n)(a, b) = lc(a)^(n − deg b)·Res(a, b) for b
            of lower degree, (−1)^(n(m − deg a))·lc(b)^(m − deg a)·Res(a, b) for a, and 0 for both.
"""
import argparse
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import budget_fuzz_cases  # noqa: E402

P = (1 << 61) - 1

# The child: runs cases [start, stop) under their budget (mode "budget") or without (mode
# "free"), and prints per case the outcome, the times and, for an answer, the operands and the
# resultant specialised at a point drawn from the case's seed.
CHILD = r"""
import json, os, random, re, resource, sys, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
import budget_fuzz_cases as cases
seed, start, stop, mode = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
budgets = [int(b) for b in sys.argv[5].split(",")]
for case in range(start, stop):
    # As cases.build does, keeping the pool to name y and z in it.
    rng = cases._rng(seed, "resultant", case)
    budget = rng.choice(budgets)
    pool = t.ExprPool()
    text, call = cases.KERNELS["resultant"](t, pool, rng)
    if mode == "budget":
        t.push_budget(wall_ms=budget)
    began, cpu = time.monotonic(), time.process_time()
    value = None
    try:
        value = call()
        outcome = "answered"
    except t.BudgetExceededError as err:
        outcome = err.code
    except Exception as err:
        outcome = type(err).__name__ + " " + (getattr(err, "code", "") or "")
    elapsed = time.monotonic() - began
    busy = min(elapsed, time.process_time() - cpu)
    if mode == "budget":
        t.pop_budget()
    rec = {"case": case, "budget": budget, "elapsed": elapsed, "busy": busy, "outcome": outcome, "input": text}
    if value is not None:
        # The operands are read back from the call's closure (a, b, x in the generator).
        cell = dict(zip(call.__code__.co_freevars, (c.cell_contents for c in call.__closure__)))
        a, b = cell["a"], cell["b"]
        rng = random.Random(1000 * seed + case)
        yv, zv = rng.randint(-50, 50), rng.randint(-50, 50)
        at = {pool.symbol("y"): pool.integer(yv), pool.symbol("z"): pool.integer(zv)}
        spec = lambda e, vs: str(t.poly_normal(t.subs(e, at), vs))
        x = cell["x"]
        # The degrees in x before the point is put in: those of the Sylvester matrix.
        deg = lambda e: max((int(k or 1) for k in re.findall(r"x(?:\^(\d+))?",
                             str(t.MultiPoly.from_symbolic(e, [x, pool.symbol("y"), pool.symbol("z")])))), default=0)
        rec.update(at=[yv, zv], a=spec(a, [x]), b=spec(b, [x]), value=spec(value.value, []), deg_a=deg(a), deg_b=deg(b))
    print(json.dumps(rec), flush=True)
"""


def run(seed, start, stop, mode, budgets, timeout):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(HERE, "..", "tests"), env.get("PYTHONPATH", "")])
    proc = subprocess.Popen([sys.executable, "-c", CHILD, str(seed), str(start), str(stop), mode,
                             ",".join(map(str, budgets))], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


# --- the judge: resultants modulo P of univariate polynomials given as {exponent: coefficient} ---

def parse_sparse(text):
    """{exponent: coefficient mod P} of a polynomial in x written as a sum of terms c*x^e."""
    import sympy
    X = sympy.Symbol("x")
    e = sympy.expand(sympy.sympify(text.replace("^", "**"), locals={"x": X}))
    out = {}
    for term, c in e.as_coefficients_dict().items():
        if term == 1:
            k = 0
        else:
            base, k = term.as_base_exp()
            assert base == X, text[:80]
            k = int(k)
        out[k] = (out.get(k, 0) + int(c)) % P
    return {k: c for k, c in out.items() if c}


def dense_mod(a):
    """The dense coefficient list (low to high) of a small sparse polynomial."""
    d = max(a) if a else 0
    out = [0] * (d + 1)
    for k, c in a.items():
        out[k] = c
    while out and out[-1] == 0:
        out.pop()
    return out


def pmod(u, m):
    """u mod m, dense lists modulo P, m monic-invertible."""
    u = list(u)
    inv = pow(m[-1], P - 2, P)
    while len(u) >= len(m):
        c = u[-1] * inv % P
        s = len(u) - len(m)
        for i, mc in enumerate(m):
            u[s + i] = (u[s + i] - c * mc) % P
        while u and u[-1] == 0:
            u.pop()
    return u


def pmul(u, v):
    out = [0] * (len(u) + len(v) - 1) if u and v else []
    for i, a in enumerate(u):
        if a:
            for j, b in enumerate(v):
                out[i + j] = (out[i + j] + a * b) % P
    return out


def sparse_mod(b, m):
    """A sparse polynomial (possibly of huge degree) reduced modulo the small dense m."""
    acc = []
    for k, c in b.items():
        r, base, e = [1], pmod([0, 1], m) if len(m) > 2 else pmod([0, 1], m), k
        while e:
            if e & 1:
                r = pmod(pmul(r, base), m)
            base = pmod(pmul(base, base), m)
            e >>= 1
        term = [c * t % P for t in r]
        acc = [((acc[i] if i < len(acc) else 0) + (term[i] if i < len(term) else 0)) % P
               for i in range(max(len(acc), len(term)))]
    while acc and acc[-1] == 0:
        acc.pop()
    return acc


def res_mod(a, b):
    """Res(a, b) mod P of dense lists a, b (low to high), deg a ≥ 1."""
    if not b:
        return 0
    if len(b) == 1:
        return pow(b[0], len(a) - 1, P)
    if len(a) == 1:
        return pow(a[0], len(b) - 1, P)
    if len(a) > len(b):
        sign = -1 if ((len(a) - 1) * (len(b) - 1)) % 2 else 1
        return sign * res_mod(b, a) % P
    r = pmod(b, a)
    if not r:
        return 0
    return pow(a[-1], len(b) - len(r), P) * res_mod(a, r) % P


def res_sparse(a, b):
    """Res(a, b) mod P of non-zero sparse polynomials at their own degrees."""
    da, db = max(a), max(b)
    if da == 0:
        return pow(a[0], db, P)
    if db == 0:
        return pow(b[0], da, P)
    if da <= db:
        small, big, swap = a, b, False
    else:
        small, big, swap = b, a, True
    m = dense_mod(small)
    r = sparse_mod(big, m)
    # Res(small, big) = lc(small)^(deg big − deg r)·Res(small, r); Res(a, b) = (−1)^(da·db) Res(b, a).
    if not r:
        value = 0
    else:
        value = pow(m[-1], max(big) - (len(r) - 1), P) * res_mod(m, r) % P
    if swap and (da * db) % 2:
        value = -value % P
    return value


def judge(rec):
    """Whether the answer matches, modulo P, the Sylvester determinant of the operands' degrees
    in x taken at the point."""
    a, b = parse_sparse(rec["a"]), parse_sparse(rec["b"])
    m, n = rec["deg_a"], rec["deg_b"]
    if not a or not b:
        value = 0
    else:
        da, db = max(a), max(b)
        value = res_sparse(a, b)
        if da < m and db < n:
            value = 0
        elif da < m:
            value = (-1) ** (n * (m - da)) * pow(b[db], m - da, P) * value % P
        elif db < n:
            value = pow(a[da], n - db, P) * value % P
    return int(rec["value"]) % P == value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=40)
    ap.add_argument("--budgets", default="50,100,200,500,1000")
    ap.add_argument("--show", action="store_true")
    args = ap.parse_args()
    budgets = [int(b) for b in args.budgets.split(",")]
    counts = dict(in_time=0, overrun=0, answered=0, stopped=0, other=0, lost=0, checked=0, wrong=0,
                  free_answered_in_half=0)
    lines = []
    budgeted = {}
    start = 0
    while start < args.cases:
        got = run(args.seed, start, args.cases, "budget", budgets, 30 + 3 * (args.cases - start))
        for r in got:
            budgeted[r["case"]] = r
        # A child that died or hung leaves its case unreported; the next child starts after it.
        start = (got[-1]["case"] + 2) if got else start + 1
    for case in range(args.cases):
        rec = budgeted.get(case)
        budget = budget_fuzz_cases._rng(args.seed, "resultant", case).choice(budgets)
        if rec is None:
            counts["overrun"] += 1
            lines.append(f"case {case}: child died or hung under {budget} ms")
            continue
        bound = 2 * budget / 1000 + 0.1
        kind = "answered" if rec["outcome"] == "answered" else (
            "stopped" if rec["outcome"].startswith("E-BUDGET") else "other")
        counts[kind] += 1
        if rec["busy"] <= bound:
            counts["in_time"] += 1
        else:
            counts["overrun"] += 1
            lines.append(f"case {case}: OVERRUN {rec['outcome']} busy {rec['busy']:.3f} s (wall "
                         f"{rec['elapsed']:.3f} s) on {budget} ms: {rec['input'][:90]}")
        free = run(args.seed, case, case + 1, "free", budgets, 1.5 + budget / 2000)
        free = free[0] if free else None
        in_half = free is not None and free["outcome"] == "answered" and free["elapsed"] <= budget / 2000
        counts["free_answered_in_half"] += in_half
        if in_half and kind != "answered":
            counts["lost"] += 1
            lines.append(f"case {case}: LOST {rec['outcome']} after {rec['elapsed']:.3f} s on {budget} ms; "
                         f"answered in {free['elapsed']:.3f} s without a budget")
        for r in (rec, free):
            if r is not None and r["outcome"] == "answered":
                ok = judge(r)
                counts["checked"] += 1
                if not ok:
                    counts["wrong"] += 1
                    lines.append(f"case {case}: WRONG value at {r['at']}: {r['input'][:90]}")
        if args.show:
            fe = f"{free['outcome']} {free['elapsed']:.3f} s" if free else "cut off"
            lines.append(f"case {case}: {budget} ms → {rec['outcome']} {rec['elapsed']:.3f} s "
                         f"(busy {rec['busy']:.3f}); free: {fe}")
    print(f"seed {args.seed}, {args.cases} cases: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    for line in lines:
        print("  " + line)


if __name__ == "__main__":
    main()
