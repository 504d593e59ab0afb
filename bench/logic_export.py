"""Logic and proof export against SymPy, in one run; prints each time and the ratio SymPy / talvoro
(above 1 means talvoro is faster; the target is 50 on both comparisons).

    PYTHONPATH=build/python python3 bench/logic_export.py [--repeat 3]

SymPy is needed for benchmarking only (`pip install sympy`). Each figure is the best of a few
repetitions over the same prebuilt inputs; building the formulas is not timed.

  3-CNF       satisfiable on random 3-CNF formulas over 20, 40 and 60 symbols at 4 clauses per
              symbol (every formula within the 4096-visit limit), against SymPy's satisfiable
              (algorithm "dpll2"); the verdicts are compared
  intervals   satisfiable on conjunctions of 60 comparisons of 12 real symbols with rational
              constants (half of them satisfiable), against SymPy's satisfiable with its linear
              real arithmetic theory
  smtlib      to_smtlib on 1,000 polynomial formulas (two comparisons of cubic polynomials in three
              symbols), against SymPy's smtlib_code

Then, without a peer: the Lean certificate of diff results of 50- and 200-term sums (milliseconds
per derivation step; the target is under 1 ms) and to_stablehlo on the same sums.
"""
import argparse
import gc
import random
import time
from fractions import Fraction

import talvoro as t

try:
    import sympy
    from sympy.logic.inference import satisfiable as sympy_satisfiable
    from sympy.printing.smtlib import smtlib_code
except ImportError:  # pragma: no cover
    sympy = None


def best_of(fn, repeat):
    """The best time of `repeat` runs. SymPy's caches are emptied before each run: a user's new
    formula meets no cached result, and talvoro keeps none."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        if sympy is not None:
            sympy.core.cache.clear_cache()
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def report(name, ours, peer):
    if peer is None:
        print(f"{name:34s} talvoro {ours * 1e3:10.3f} ms")
    else:
        print(f"{name:34s} talvoro {ours * 1e3:10.3f} ms   sympy {peer * 1e3:10.3f} ms   ratio {peer / ours:8.1f}x")


def cnf_instances(rng, n, m, count):
    out = []
    for _ in range(count):
        clauses = []
        for _ in range(m):
            vs = rng.sample(range(n), 3)
            clauses.append([(v, rng.random() < 0.5) for v in vs])
        out.append(clauses)
    return out


def bench_cnf(repeat, rng):
    for n in (20, 40, 60):
        instances = cnf_instances(rng, n, 4 * n, 10)
        pool = t.ExprPool()
        syms = [pool.symbol(f"v{i}") for i in range(n)]
        ours_f = [pool.pred_and([pool.pred_or([t.Not(syms[v]) if neg else syms[v] for v, neg in c]) for c in cl])
                  for cl in instances]
        ours_time, ours_answers = best_of(lambda: [t.satisfiable(f) for f in ours_f], repeat)
        verdicts = ["unknown" if a is None else ("unsat" if a is False else "sat") for a in ours_answers]
        peer_time = None
        if sympy is not None:
            ss = sympy.symbols(f"v0:{n}")
            peer_f = [sympy.And(*[sympy.Or(*[sympy.Not(ss[v]) if neg else ss[v] for v, neg in c]) for c in cl])
                      for cl in instances]
            peer_time, peer_answers = best_of(lambda: [sympy_satisfiable(f, algorithm="dpll2") for f in peer_f],
                                              repeat)
            peer_verdicts = ["unsat" if a is False else "sat" for a in peer_answers]
            assert all(v == p or v == "unknown" for v, p in zip(verdicts, peer_verdicts)), (verdicts, peer_verdicts)
        counts = {v: verdicts.count(v) for v in sorted(set(verdicts))}
        report(f"3-CNF n={n} m={4 * n} x10 {counts}", ours_time, peer_time)


def bench_intervals(repeat, rng):
    pool = t.ExprPool()
    k = 12
    syms = [pool.symbol(f"x{i}") for i in range(k)]
    rels = ["lt", "le", "gt", "ge"]
    specs = []
    for f in range(20):
        # Bounds on the correct side of a centre per symbol; every other formula also gets one
        # bound on the wrong side, which makes it unsatisfiable.
        centres = [Fraction(rng.randint(-40, 40), rng.randint(1, 8)) for _ in range(k)]
        atoms = []
        for _ in range(60):
            i = rng.randrange(k)
            r = rng.choice(rels)
            off = Fraction(rng.randint(1, 20), rng.randint(1, 8))
            atoms.append((i, r, centres[i] + off if r in ("lt", "le") else centres[i] - off))
        if f % 2:
            i = rng.randrange(k)
            atoms[rng.randrange(60)] = (i, "lt", centres[i] - 1)
            atoms[rng.randrange(60)] = (i, "gt", centres[i] + 1)
        specs.append(atoms)
    ours_f = [pool.pred_and([getattr(pool, r)(syms[i], pool.rational(c.numerator, c.denominator)) for i, r, c in a])
              for a in specs]
    ours_time, ours_answers = best_of(lambda: [t.satisfiable(f) for f in ours_f], repeat)
    verdicts = ["unknown" if a is None else ("unsat" if a is False else "sat") for a in ours_answers]
    peer_time = None
    if sympy is not None:
        ss = sympy.symbols(f"x0:{k}", real=True)
        ops = {"lt": lambda a, b: a < b, "le": lambda a, b: a <= b, "gt": lambda a, b: a > b, "ge": lambda a, b: a >= b}
        peer_f = [sympy.And(*[ops[r](ss[i], sympy.Rational(c.numerator, c.denominator)) for i, r, c in a])
                  for a in specs]
        peer_time, peer_answers = best_of(lambda: [sympy_satisfiable(f, use_lra_theory=True) for f in peer_f], repeat)
        peer_verdicts = ["unsat" if a is False else "sat" for a in peer_answers]
        assert all(v == p or v == "unknown" for v, p in zip(verdicts, peer_verdicts)), (verdicts, peer_verdicts)
    counts = {v: verdicts.count(v) for v in sorted(set(verdicts))}
    report(f"intervals 60 atoms x20 {counts}", ours_time, peer_time)


def bench_smtlib(repeat, rng):
    def poly_spec():
        return [(rng.randint(-9, 9) or 1, rng.randint(0, 3), rng.randint(0, 2), rng.randint(0, 1)) for _ in range(4)]

    specs = [(poly_spec(), rng.randint(-5, 5), poly_spec(), rng.randint(-5, 5)) for _ in range(1000)]
    pool = t.ExprPool()
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")

    def ours_poly(spec):
        out = None
        for c, a, b, d in spec:
            term = pool.integer(c) * x ** a * y ** b * z ** d
            out = term if out is None else out + term
        return out

    ours_f = [t.And(pool.gt(ours_poly(p), pool.integer(c)), pool.le(ours_poly(q), pool.integer(d)))
              for p, c, q, d in specs]
    ours_time, _ = best_of(lambda: [t.to_smtlib(f) for f in ours_f], repeat)
    peer_time = None
    if sympy is not None:
        sx, sy, sz = sympy.symbols("x y z", real=True)
        def peer_poly(spec):
            return sum(c * sx ** a * sy ** b * sz ** d for c, a, b, d in spec)
        peer_f = [sympy.And(peer_poly(p) > c, peer_poly(q) <= d) for p, c, q, d in specs]
        peer_time, _ = best_of(lambda: [smtlib_code(f) for f in peer_f], repeat)
    report("to_smtlib 1000 polynomial formulas", ours_time, peer_time)


def bench_lean_and_stablehlo(repeat, rng):
    for n in (50, 200):
        pool = t.ExprPool()
        x = pool.symbol("x")
        terms = []
        for i in range(n):
            kind = i % 3
            c = pool.integer(rng.randint(1, 9))
            if kind == 0:
                terms.append(c * x ** (i % 7 + 2))
            elif kind == 1:
                terms.append(c * t.sin(x))
            else:
                terms.append(t.exp(x) * c)
        f = pool.add(terms)
        d = t.diff(f, x)
        steps = len(d.steps)
        cert_time, cert = best_of(lambda: d.certificate, repeat)
        status = "certificate" if cert else d.certificate_status["reason"]
        print(f"{'Lean certificate, ' + str(n) + '-term sum':34s} {cert_time * 1e3:10.3f} ms for {steps} steps: "
              f"{cert_time * 1e3 / max(steps, 1):.4f} ms per step ({status})")
        hlo_time, hlo = best_of(lambda: t.to_stablehlo(f, [x]), repeat)
        print(f"{'to_stablehlo, ' + str(n) + '-term sum':34s} {hlo_time * 1e3:10.3f} ms, {hlo.count(chr(10)) - 4} "
              f"instructions")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    bench_cnf(args.repeat, rng)
    bench_intervals(args.repeat, rng)
    bench_smtlib(args.repeat, rng)
    bench_lean_and_stablehlo(args.repeat, rng)


if __name__ == "__main__":
    main()
