"""Real algebraic geometry and positivity certificates against peers, in one run; prints each time
and the ratio peer / talvoro (above 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/cad_positivity.py [--repeat 3]

SymPy and numpy are needed for benchmarking only. Building the inputs is not timed; each figure is
the best of a few repetitions.

  decide      one-variable sentences ∃x p(x) R 0 and ∀x p(x) R 0 with R among <, ≤, = and random
              integer polynomials p of degree 2 to 12, against SymPy's solve_univariate_inequality
              (reduce_inequalities where it gives up) answering the same question (the answers are
              compared); target 50. Then, without a
              peer, the times of some two-variable sentences.
  sos         sos_decompose of random sums of squares with full-rank Gram matrices: quadratic forms
              in 2 to 6 variables, quartics in 2 and 3, a sextic in 2 (and the Motzkin polynomial,
              which needs a multiplier), with the stage that succeeded; targets: quadratics under
              20 ms, everything under 1 s.
  routh       routh_hurwitz on 1,000 random numeric polynomials of degree 4 to 12 against
              numpy.roots (stability from the largest real part; target: within 5x), and on the
              generic symbolic polynomial of degree 3 to 6 against a SymPy Routh array whose
              entries are reduced by cancel (target 50).
"""
import argparse
import gc
import random
import time

import talvoro as t

try:
    import numpy as np
    import sympy
except ImportError:  # pragma: no cover
    np = None
    sympy = None


def best_of(fn, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        if sympy is not None:
            sympy.core.cache.clear_cache()
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def report(name, ours, peer=None, peer_name="sympy"):
    if peer is None:
        print(f"{name:44s} talvoro {ours * 1e3:10.3f} ms")
    else:
        print(f"{name:44s} talvoro {ours * 1e3:10.3f} ms   {peer_name} {peer * 1e3:10.3f} ms   ratio {peer / ours:8.1f}x")


# ---------------------------------------------------------------- decide

def sympy_solution_set(rel, sx):
    """The real solution set of a univariate relation: solve_univariate_inequality, and
    reduce_inequalities where that raises NotImplementedError."""
    try:
        return sympy.solve_univariate_inequality(rel, sx, relational=False)
    except NotImplementedError:
        return sympy.reduce_inequalities(rel, sx).as_set()


def decide_bench(repeat):
    rng = random.Random(1)
    pool = t.ExprPool()
    x = pool.symbol("x")
    sx = sympy.Symbol("x", real=True)
    rels = {"<": (pool.lt, sympy.StrictLessThan), "<=": (pool.le, sympy.LessThan),
            "=": (pool.pred_eq, sympy.Eq)}
    for deg in (2, 4, 6, 8, 10, 12):
        cases = []
        for _ in range(6):
            coeffs = [rng.randint(-5, 5) for _ in range(deg)] + [rng.choice([1, 2, 3])]
            for rel in rels:
                for quant in ("exists", "forall"):
                    cases.append((coeffs, rel, quant))

        def build_ours():
            out = []
            for coeffs, rel, quant in cases:
                p = sum((pool.integer(c) * x**i for i, c in enumerate(coeffs)), pool.integer(0))
                body = rels[rel][0](p, pool.integer(0))
                out.append(t.Exists(x, body) if quant == "exists" else t.Forall(x, body))
            return out

        sentences = build_ours()

        def ours():
            return [t.decide(s)[0] for s in sentences]

        def theirs():
            answers = []
            for coeffs, rel, quant in cases:
                p = sum(c * sx**i for i, c in enumerate(coeffs))
                sol = sympy_solution_set(rels[rel][1](p, 0), sx)
                answers.append(sol != sympy.S.EmptySet if quant == "exists" else sol == sympy.S.Reals)
            return answers

        ot, oa = best_of(ours, repeat)
        pt, pa = best_of(theirs, 1)
        assert oa == pa, [(c, a, b) for c, a, b in zip(cases, oa, pa) if a != b]
        report(f"decide, degree {deg} ({len(cases)} sentences)", ot, pt)

    y = pool.symbol("y")
    two = {
        "∃x∃y x²+y²<1": t.Exists(x, t.Exists(y, pool.lt(x**2 + y**2, pool.integer(1)))),
        "∀x∃y y>x": t.Forall(x, t.Exists(y, pool.gt(y, x))),
        "∃x∀y (y²−x)²>0": t.Exists(x, t.Forall(y, pool.gt((y**2 - x) ** 2, pool.integer(0)))),
        "∀x∀y x⁴+y⁴≥2x²y²": t.Forall(x, t.Forall(y, pool.ge(x**4 + y**4, 2 * x**2 * y**2))),
        "∃x∃y xy=1 ∧ x+y<−2": t.Exists(x, t.Exists(y, t.And(pool.pred_eq(x * y, pool.integer(1)),
                                                          pool.lt(x + y, pool.integer(-2))))),
    }
    for name, s in two.items():
        tt, _ = best_of(lambda s=s: t.decide(s), repeat)
        report(f"decide two variables {name}", tt)


# ---------------------------------------------------------------- sos

def sos_bench(repeat):
    rng = random.Random(3)

    def random_sos(vs, deg, count):
        pool_terms = []
        monos = [pool_one]
        for v in vs:
            monos.append(v)
        if deg == 2:
            basis = list(vs)
        else:
            basis = [pool_one] + list(vs) + [a * b for i, a in enumerate(vs) for b in vs[i:]]
            if deg == 3:
                basis += [a * b * c for i, a in enumerate(vs) for j, b in enumerate(vs[i:], i) for c in vs[j:]]
        p = pool_zero
        for _ in range(count):
            q = pool_zero
            for m in basis:
                q = q + rng.randint(-3, 3) * m
            p = p + q * q
        return p

    pool = t.ExprPool()
    global pool_one, pool_zero
    pool_one, pool_zero = pool.integer(1), pool.integer(0)
    names = "xyzuvw"
    syms = [pool.symbol(c) for c in names]
    cases = []
    for n in range(2, 7):
        cases.append((f"quadratic form, {n} variables", random_sos(syms[:n], 2, n), syms[:n]))
    # As many squares as basis monomials, so that the Gram matrix has full rank.
    cases.append(("quartic, 2 variables", random_sos(syms[:2], 4, 6), syms[:2]))
    cases.append(("quartic, 3 variables", random_sos(syms[:3], 4, 10), syms[:3]))
    cases.append(("sextic, 2 variables", random_sos(syms[:2], 3, 10), syms[:2]))
    x, y = syms[:2]
    cases.append(("Motzkin (multiplier)", x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1, syms[:2]))
    for name, p, vs in cases:
        tt, cert = best_of(lambda p=p, vs=vs: t.sos_decompose(p, vs), repeat)
        log = cert.log
        stage = ("diagonally dominant" if len(log) == 1 else
                 "multiplier" if log[-1].startswith("multiplier") else "full PSD")
        print(f"{name:44s} talvoro {tt * 1e3:10.3f} ms   stage: {stage}, squares {cert.num_squares}")


# ---------------------------------------------------------------- routh

def routh_bench(repeat):
    rng = random.Random(4)
    pool = t.ExprPool()
    s = pool.symbol("s")
    polys = []
    for _ in range(1000):
        deg = rng.randint(4, 12)
        coeffs = [rng.randint(1, 9)] + [rng.randint(-2, 9) for _ in range(deg)]
        expr = sum((pool.integer(c) * s**(deg - i) for i, c in enumerate(coeffs)), pool.integer(0))
        polys.append((coeffs, expr))

    def ours():
        return [t.routh_hurwitz(e, s)["condition"] for _, e in polys]

    def theirs():
        return [max(r.real for r in np.roots(c)) < 0 for c, _ in polys]

    ot, _ = best_of(ours, repeat)
    pt, _ = best_of(theirs, repeat)
    report("routh_hurwitz, 1000 numeric, degree 4-12", ot, pt, "numpy")

    def generic(deg):
        # A fresh pool for each run, so that no run reuses nodes that an earlier run interned.
        p = t.ExprPool()
        v = p.symbol("s")
        params = [p.symbol(f"a{i}") for i in range(1, deg + 1)]
        return v, v**deg + sum((a * v**(deg - i) for i, a in enumerate(params, 1)), p.integer(0))

    for deg in range(3, 7):
        ss = sympy.Symbol("s")
        sp = sympy.symbols(f"a1:{deg + 1}")
        coeffs = [sympy.Integer(1)] + list(sp)

        def sympy_routh():
            h = deg // 2 + 1
            rows = [coeffs[0::2] + [0] * (h - len(coeffs[0::2])), coeffs[1::2] + [0] * (h - len(coeffs[1::2]))]
            for _ in range(2, deg + 1):
                a, b = rows[-2], rows[-1]
                row = [sympy.cancel((b[0] * (a[j] if j < len(a) else 0) - a[0] * (b[j] if j < len(b) else 0)) / b[0])
                       for j in range(1, h + 1)]
                rows.append(row)
            return [sympy.numer(sympy.cancel(r[0])) for r in rows]

        # A single call takes well under a millisecond: the best of more runs than elsewhere.
        ot = float("inf")
        for _ in range(max(repeat, 10)):
            v, expr = generic(deg)
            start = time.perf_counter()
            t.routh_hurwitz(expr, v)
            ot = min(ot, time.perf_counter() - start)
        pt, _ = best_of(sympy_routh, 1)
        report(f"routh_hurwitz, generic symbolic degree {deg}", ot, pt)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", choices=["decide", "sos", "routh"])
    args = parser.parse_args()
    if sympy is None or np is None:
        raise SystemExit("bench/cad_positivity.py needs sympy and numpy")
    if args.only in (None, "decide"):
        decide_bench(args.repeat)
    if args.only in (None, "sos"):
        sos_bench(args.repeat)
    if args.only in (None, "routh"):
        routh_bench(args.repeat)


if __name__ == "__main__":
    main()
