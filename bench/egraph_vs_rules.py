"""simplify_egraph against the rule-based simplifiers simplify and simplify_trig on the same inputs;
prints each time and the size of each result (its expression tree, shared parts counted at every
occurrence).

    PYTHONPATH=build/python python3 bench/egraph_vs_rules.py [--repeat 3]

Inputs: Pythagorean identities inside products, sums and function arguments; shared DAGs; sums
of 10^2 to 10^5 terms. After the table:
  - on the trig inputs, how often simplify_egraph's result is smaller than simplify's (target:
    every time) and no larger than simplify_trig's (target: at least 80%);
  - the geometric mean over inputs of 10^3 nodes and more of simplify_egraph's time over
    simplify_trig's (target: at most 3);
  - the time per call of simplify_egraph on 10-node inputs with the engine cache warm (target: at
    most 200 microseconds).
Each figure is the best of a few repetitions, every repetition on the input built afresh in a
new pool (the pool remembers simplified nodes, which would favour later runs).
"""
import argparse
import math
import time

import talvoro


def tree_size(e, memo=None):
    """Nodes of the expression tree, a shared sub-expression counted at each occurrence."""
    memo = {} if memo is None else memo
    stack = [(e, False)]
    while stack:
        node, done = stack.pop()
        key = node
        if key in memo:
            continue
        kids = children(node)
        if done:
            memo[key] = 1 + sum(memo[k] for k in kids)
            continue
        stack.append((node, True))
        stack.extend((k, False) for k in kids if k not in memo)
    return memo[e]


def children(e):
    n = e.node()
    tag = n[0]
    if tag in ("add", "mul"):
        return list(n[1])
    if tag == "pow":
        return [n[1], n[2]]
    if tag == "func":
        return list(n[2])
    return []


def dag_size(e):
    seen = set()
    stack = [e]
    while stack:
        x = stack.pop()
        if x in seen:
            continue
        seen.add(x)
        stack.extend(children(x))
    return len(seen)


def best_time(build, fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        e = build(talvoro.ExprPool())
        t0 = time.perf_counter()
        result = fn(e).value
        best = min(best, time.perf_counter() - t0)
    return best, result


def trig_inputs():
    return [(name, lambda pool, name=name: build_trig(pool)[name]) for name in build_trig(talvoro.ExprPool())]


def build_trig(pool):
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    s2, c2 = talvoro.sin(x) ** 2, talvoro.cos(x) ** 2
    pyth = s2 + c2
    # A symbol made after the identity's terms sorts after them, so the identity's two terms are
    # the first two operands of the sum.
    w = pool.symbol("w")
    inputs = {
        "y*(sin^2+cos^2)": y * pyth,
        "exp(sin^2+cos^2)": talvoro.exp(pyth),
        "(sin^2+cos^2)^3*y": pyth ** 3 * y,
        "log(z*(sin(z)^2+cos(z)^2))": talvoro.log(z * (talvoro.sin(z) ** 2 + talvoro.cos(z) ** 2)),
        "sin*sin+cos*cos": talvoro.sin(x) * talvoro.sin(x) + talvoro.cos(x) * talvoro.cos(x),
        "sin(sin^2+cos^2)*y": talvoro.sin(pyth) * y,
        "sin^2+cos^2+w": pool.add([s2, c2, w]),
        "y+sin^2+cos^2": pool.add([y, s2, c2]),
    }
    for n in (10, 100, 1000):
        xs = [pool.symbol(f"t{i}") for i in range(n)]
        ys = [pool.symbol(f"u{i}") for i in range(n)]
        inputs[f"sum of {n} u*(sin(t)^2+cos(t)^2)"] = pool.add(
            [u * (talvoro.sin(t) ** 2 + talvoro.cos(t) ** 2) for t, u in zip(xs, ys)])
    return inputs


def build_dag(pool, n):
    # Depth about 3n: at most 682 levels pass the depth limit of 2048.
    d = pool.symbol("d0")
    for k in range(n):
        yk = pool.symbol(f"dy{k}")
        d = (d + yk) ** d * 1
    return d


def dag_inputs():
    return [(f"shared DAG ({n} levels)", lambda pool, n=n: build_dag(pool, n)) for n in (100, 300, 600)]


def build_sum(pool, n):
    xs = [pool.symbol(f"s{i}") for i in range(n)]
    return pool.add([v * 1 for v in xs] + [pool.integer(0)])


def sum_inputs():
    return [(f"sum of {n} x*1+0", lambda pool, n=n: build_sum(pool, n)) for n in (100, 1000, 10000, 100000)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    groups = [("trig", trig_inputs()), ("dag", dag_inputs()), ("sum", sum_inputs())]
    print(f"{'input':42} {'nodes':>7} {'egraph s':>10} {'size':>8} {'simplify s':>10} {'size':>8}"
          f" {'trig s':>10} {'size':>8}")
    smaller_than_simplify = 0
    no_larger_than_trig = 0
    trig_count = 0
    ratios = []
    for group, inputs in groups:
        for name, build in inputs:
            nodes = dag_size(build(talvoro.ExprPool()))
            rep = args.repeat if nodes < 20000 else 1
            talvoro.simplify_egraph(build(talvoro.ExprPool()))  # the engine cache is warm for every figure
            te, re = best_time(build, talvoro.simplify_egraph, rep)
            ts, rs = best_time(build, talvoro.simplify, rep)
            tt, rt = best_time(build, talvoro.simplify_trig, rep)
            se, ss, st = tree_size(re), tree_size(rs), tree_size(rt)
            print(f"{name:42} {nodes:7d} {te:10.5f} {se:8.3g} {ts:10.5f} {ss:8.3g} {tt:10.5f} {st:8.3g}", flush=True)
            if group == "trig":
                trig_count += 1
                smaller_than_simplify += se < ss
                no_larger_than_trig += se <= st
            if nodes >= 1000:
                ratios.append(te / tt)
    print()
    print(f"trig inputs: smaller than simplify on {smaller_than_simplify}/{trig_count} (target: all); "
          f"no larger than simplify_trig on {no_larger_than_trig}/{trig_count} "
          f"({100.0 * no_larger_than_trig / trig_count:.0f}%, target: at least 80%)")
    gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"simplify_egraph / simplify_trig time, geometric mean over {len(ratios)} inputs of 10^3 nodes and more: "
          f"{gm:.2f} (target: at most 3)")
    small = talvoro.ExprPool()
    x, y = small.symbol("x"), small.symbol("y")
    tens = [talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2 + x * y + 3, (x + 0) * (y * 1) + talvoro.exp(x) ** 2,
            talvoro.log(x * x ** -1 + y) * 2]
    per_call = []
    for e in tens:
        talvoro.simplify_egraph(e)
        calls = 300
        best = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            for _ in range(calls):
                talvoro.simplify_egraph(e)
            best = min(best, time.perf_counter() - t0)
        per_call.append(best / calls * 1e6)
    print("simplify_egraph on 10-node inputs, warm cache: "
          + ", ".join(f"{us:.0f}" for us in per_call) + " microseconds per call (target: at most 200)")


if __name__ == "__main__":
    main()
