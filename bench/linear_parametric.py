"""Linear systems with parameter coefficients: talvoro.solve against sympy.solve and sympy.linsolve.

    PYTHONPATH=build/python taskset -c 0 python3 bench/linear_parametric.py [--cap SECONDS] [--sizes 8 10 12 16]
        [--shape-sizes 4 5 6 8]

Each system has n unknowns u0 … u(n−1); equation i is
    u_i + Σ_j c_ij·p_ij·u_j / q_ij + c_i·r_i = 0
over one or two other unknowns j (two or three for the "dense" systems), with random rationals c
and parameters p, q, r drawn from {a, b, c, d, k, l} (fixed seeds, three systems per size). A further system in the shape of the
classic eight-unknown test with symbolic coefficients (x1 = l/(3k), x2 = 1, x3 in terms of x4,
x6, x8 with coefficients b_i/l, …) is timed as well.

Then systems that are not square or singular, with coefficients of degree at most one in the six
parameters (tests/linear_family.py, each equation over two or three unknowns): "over" has n + 2
consistent equations (one solution), "singular" n equations of which one is a combination of the
others (a line of solutions), "under" n − 2 equations. A unique solution is compared by its values
at the point; a family of solutions by substituting SymPy's parametrised solution (in its free
unknowns) into talvoro's basis, which must vanish identically, and by the dimension (unknowns less
basis elements against SymPy's free unknowns). linsolve is timed beside solve on every system.

Every measurement runs in its own process, stopped at the cap (60 s unless told otherwise); a call
that takes less than 0.2 s is repeated and the best time kept. The two answers are compared at a
rational point of the parameters in exact arithmetic. Ratios are SymPy time / talvoro time,
summarised by their geometric mean.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

SHAPES = ["over", "singular", "under"]

PARAMS = "abcdkl"
POINT = {"a": Fraction(3, 7), "b": Fraction(-5, 3), "c": Fraction(11, 13), "d": Fraction(2, 9),
         "k": Fraction(-7, 5), "l": Fraction(13, 4)}


# How many other unknowns an equation holds: "sparse" is the shape of the systems on which SymPy
# answers in a fraction of a second at eight unknowns, "dense" has about one more per equation.
OTHERS = {"sparse": [1, 2], "dense": [2, 2, 3]}


def random_system_text(n, seed, density="sparse"):
    """The equations as text (SymPy syntax), and the unknowns."""
    rng = random.Random(seed)
    us = [f"u{i}" for i in range(n)]
    eqs = []
    for i in range(n):
        others = rng.sample([j for j in range(n) if j != i], rng.choice(OTHERS[density]))
        terms = [us[i]]
        for j in others:
            c = Fraction(rng.choice([-1, 1]) * rng.randint(1, 9), rng.randint(1, 7))
            p, q = rng.choice(PARAMS), rng.choice(PARAMS)
            terms.append(f"Rational({c.numerator}, {c.denominator})*{p}*{us[j]}/{q}")
        c = Fraction(rng.choice([-1, 1]) * rng.randint(1, 9), rng.randint(1, 7))
        terms.append(f"Rational({c.numerator}, {c.denominator})*{rng.choice(PARAMS)}")
        eqs.append(" + ".join(terms))
    return eqs, us


def classic_system_text():
    """Eight unknowns, symbolic coefficients b_i, k, l; triangular-ish and sparse."""
    xs = [f"x{i}" for i in range(1, 9)]
    eqs = [
        "x1 - l/(3*k)",
        "x2 - 1",
        "x3 - (Rational(715, 14)*b15*x8/l + Rational(35, 6)*b6*x4/l - Rational(33, 2)*b11*x6/l)",
        "x4 - (Rational(21, 4)*b2*x5/l - Rational(7, 3)*b9*x7/l + Rational(5, 2)*b4*x1)",
        "x5 - (Rational(3, 5)*b3*x2/k + Rational(9, 7)*b7*x8/l)",
        "x6 - (Rational(11, 3)*b5*x1/l - Rational(13, 4)*b8*x5/k + b1*x3/l)",
        "x7 - (Rational(17, 6)*b10*x2/l + Rational(2, 9)*b12*x6/k)",
        "x8 - (Rational(19, 8)*b13*x7/l - Rational(4, 11)*b14*x1/k + l/k)",
    ]
    return eqs, xs


def shape_system_text(shape, n, seed):
    """A system of the family of tests/linear_family.py, sparse: two or three unknowns per
    equation."""
    import linear_family
    rows = linear_family.random_system(random.Random(seed * 1000 + n), shape, n, sparse=True)
    return linear_family.system_texts(rows, n)


def system_text(name):
    if name == "classic":
        return classic_system_text()
    parts = name.split("-")
    if parts[0] in SHAPES:
        return shape_system_text(parts[0], int(parts[1]), int(parts[2]))
    return random_system_text(int(parts[0]), int(parts[1]), parts[2] if len(parts) > 2 else "sparse")


def names_of(eqs, unknowns):
    import re
    found = set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", " ".join(eqs))) - {"Rational"}
    return sorted(found - set(unknowns)), unknowns


def sympy_text(expr_text):
    return expr_text.replace("^", "**")


def best_time(fn):
    best, total, result = None, 0.0, None
    for _ in range(20):
        t = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
        total += dt
        if total > 0.2:
            break
    return best, result


def point_value(name):
    """The parameter's coordinate of the comparison point; b1 … b15 of the classic system take
    1/(i + 2)."""
    if name in POINT:
        return POINT[name]
    return Fraction(1, int(name[1:]) + 2)


def value_at_point(text, params):
    """The exact value of an answer's text at the comparison point (SymPy only reads it)."""
    import sympy
    env = {p: sympy.Symbol(p) for p in params}
    e = sympy.sympify(text.replace("^", "**"), locals=env)
    point = {env[p]: sympy.Rational(point_value(p).numerator, point_value(p).denominator) for p in params}
    return str(e.subs(point))


def work(name, peer):
    """The best time and the answer: ["values", value at the point per unknown], ["basis",
    generator texts] or ["none"] for talvoro; ["values", …], ["family", the value text per
    unknown, in its free unknowns] or ["none"] for SymPy."""
    eqs, unknowns = system_text(name)
    params, _ = names_of(eqs, unknowns)
    if peer == "talvoro":
        import talvoro
        pool = talvoro.ExprPool()
        env = {s: pool.symbol(s) for s in params + unknowns}
        env["Rational"] = Fraction
        exprs = [eval(e, {}, env) for e in eqs]
        vs = [env[u] for u in unknowns]
        t, sols = best_time(lambda: talvoro.solve(exprs, vs))
        if isinstance(sols, talvoro.GroebnerBasis):
            return t, ["basis", [str(g) for g in sols.to_exprs()]]
        if sols == []:
            return t, ["none"]
        if len(sols) != 1:
            return t, ["unexpected", len(sols)]
        return t, ["values", [value_at_point(str(sols[0][v]), params) for v in vs]]
    import sympy
    env = {s: sympy.Symbol(s) for s in params + unknowns}
    exprs = [sympy.sympify(e, locals=env) for e in eqs]
    vs = [env[u] for u in unknowns]
    if peer == "linsolve":
        t, sols = best_time(lambda: sympy.linsolve(exprs, vs))
        if sols == sympy.S.EmptySet:
            return t, ["none"]
        [sol] = list(sols)
        values = dict(zip(vs, sol))
    else:
        t, sols = best_time(lambda: sympy.solve(exprs, vs, dict=True))
        if not sols:
            return t, ["none"]
        if len(sols) != 1:
            return t, ["unexpected", len(sols)]
        values = {v: sols[0].get(v, v) for v in vs}
    if all(not (values[v].free_symbols & set(vs)) for v in vs):
        return t, ["values", [value_at_point(str(values[v]), params) for v in vs]]
    return t, ["family", [str(values[v]) for v in vs]]


def same_answer(name, ours, theirs):
    """Whether two answers describe the same solutions (exactly, at the comparison point)."""
    if ours[0] != "basis" or theirs[0] != "family":
        return ours == theirs
    import sympy
    eqs, unknowns = system_text(name)
    params, _ = names_of(eqs, unknowns)
    env = {s: sympy.Symbol(s) for s in params + unknowns}
    point = {env[p]: sympy.Rational(point_value(p).numerator, point_value(p).denominator) for p in params}
    family = {env[u]: sympy.sympify(v, locals=env).xreplace(point) for u, v in zip(unknowns, theirs[1])}
    free = set().union(*(v.free_symbols for v in family.values())) & {env[u] for u in unknowns}
    if len(unknowns) - len(ours[1]) != len(free):
        return False
    for g in ours[1]:
        at = sympy.sympify(sympy_text(g), locals=env).xreplace(point)
        if sympy.expand(sympy.together(at.xreplace(family))) != 0:
            return False
    return True


def measure(cap, name, peer):
    try:
        p = subprocess.run([sys.executable, __file__, "--worker", name, peer], capture_output=True, text=True,
                           timeout=cap)
    except subprocess.TimeoutExpired:
        return None, "cap"
    if p.returncode != 0:
        return None, (p.stderr.strip().splitlines() or ["failed"])[-1][:100]
    lines = p.stdout.strip().splitlines()
    return float(lines[0]), json.loads(lines[1])


def fmt(t, cap, note=None):
    if t is None:
        return f"> {cap:g} s" if note == "cap" else "failed"
    return f"{t * 1e3:.1f} ms" if t < 1 else f"{t:.2f} s"


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        t, ans = work(sys.argv[2], sys.argv[3])
        print(repr(t))
        print(json.dumps(ans))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--cap", type=float, default=60.0)
    ap.add_argument("--sizes", type=int, nargs="*", default=[8, 10, 12, 16])
    ap.add_argument("--dense-sizes", type=int, nargs="*", default=[8])
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--shape-sizes", type=int, nargs="*", default=[4, 5, 6, 8])
    ap.add_argument("--shape-seeds", type=int, default=1)
    args = ap.parse_args()
    print(f"cap per measurement: {args.cap:g} s; ratios = SymPy / talvoro; answers compared exactly at a point\n")
    print(f"{'system':14} {'talvoro':>11} {'solve':>11} {'linsolve':>11} {'ratio':>7} {'ratio':>7}  answers")
    names = [f"{n}-{seed}" for n in args.sizes for seed in range(args.seeds)]
    names += [f"{n}-{seed}-dense" for n in args.dense_sizes for seed in range(args.seeds)] + ["classic"]
    names += [f"{shape}-{n}-{seed}" for shape in SHAPES for n in args.shape_sizes for seed in range(args.shape_seeds)]
    ratios = {}
    for name in names:
        ours, ans = measure(args.cap, name, "talvoro")
        cells, verdicts = [], []
        for peer in ("sympy", "linsolve"):
            sy, sans = measure(args.cap, name, peer)
            both = ours is not None and sy is not None
            cells.append((fmt(sy, args.cap, sans), f"{sy / ours:.1f}x" if both else "—"))
            if both:
                group = name if name == "classic" else name.split("-")[0]
                if name.endswith("dense"):
                    group += " dense"
                ratios.setdefault((group, peer), []).append(sy / ours)
                verdicts.append("agree" if same_answer(name, ans, sans) else "DIFFER")
            elif ours is None:
                verdicts.append(str(ans))
        print(f"{name:14} {fmt(ours, args.cap, ans):>11} {cells[0][0]:>11} {cells[1][0]:>11} {cells[0][1]:>7} "
              f"{cells[1][1]:>7}  {', '.join(verdicts) or '—'}")
    print()
    for (group, peer), rs in ratios.items():
        print(f"{group:>10} vs {peer:8}: geometric mean {math.exp(sum(map(math.log, rs)) / len(rs)):.1f}x over {len(rs)}")


if __name__ == "__main__":
    main()
