"""Seeded random gcds and cancellations of binomials of huge degree times cofactors of low degree in
the same variable: f = c_f·(h_f·x^A + l_f) against g = c_g·(h_g·x^B + l_g), as in (y^a + 1)·(y + 2)
against (y^b − 1)·(y + 2).

The binomials are built to share a binomial often (A = G·a, B = G·b with l/h = −U^a and −U^b), and
the cofactors are products of small factors drawn from a list that holds cyclotomic ones (x ± 1,
x² + 1, x² ± x + 1, …) that divide such binomials, a factor x, factors with roots off the unit
circle, and repeats, so that a cofactor's factor can divide the other operand's binomial, meet the
common binomial, or repeat beyond it. The judge is python-flint's gcd of the dense operands
(fmpz_poly.gcd, positive leading coefficient and the contents' gcd, as UniPoly.gcd), compared
coefficient by coefficient; for MultiPoly.gcd the same polynomial; for cancel, numerator·g equals
denominator·f at random points modulo a 61-bit prime and the denominator's degree is
deg g − deg gcd.

    PYTHONPATH=build/python python3 tests/cofactor_binomial_family.py [count] [seed] [max_degree]
"""
import random
import sys
import time

import flint
import talvoro as t

from binomial_kernel_family import PRIME, mod_values

# Small factors as coefficient lists, lowest first.
FACTORS = [
    [1, 1], [-1, 1], [2, 1], [-3, 1], [1, 2], [-2, 3], [3, 2],        # linear
    [1, 0, 1], [1, 1, 1], [1, -1, 1], [-2, 0, 1], [2, 0, 3],            # quadratic
    [1, 1, 1, 1, 1], [1, -1, 1, -1, 1], [1, 0, 0, 0, 1], [1, 1, 0, 1],  # Φ5, Φ10, Φ8, x³ + x² + 1
    [0, 1],                                                             # x
]


def poly_mul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        if u:
            for j, v in enumerate(b):
                out[i + j] += u * v
    return out


def cofactor(rng):
    c = [rng.choice([1, 1, 1, -1, 2, 3])]
    for _ in range(rng.choice([0, 1, 1, 2, 2, 3])):
        c = poly_mul(c, rng.choice(FACTORS))
    return c


def case(rng, max_degree):
    """(c_f, h_f, l_f, A, c_g, h_g, l_g, B): binomial coefficients h·x^n + l."""
    low = max(65536 // 2, max_degree // 64)
    G = rng.choice([1, 2, 3, 4, 6, 12, rng.randint(1, 64), rng.randint(1, 4096)])
    while True:
        a, b = rng.randint(max(1, low // G), max_degree // G), rng.randint(1, max_degree // G)
        if max(a, b) * G >= 65536:
            break
    U = rng.choice([1, -1, 1, -1, 2, -2]) if max(a, b) <= 40 else rng.choice([1, -1])
    scale_f, scale_g = rng.choice([1, 1, 2, 3]), rng.choice([1, 1, 2, -1])
    h_f, l_f = scale_f, -scale_f * U**a
    h_g, l_g = scale_g, -scale_g * U**b
    if rng.random() < 0.3:
        l_f = rng.choice([1, -1, 2, -3])
    return cofactor(rng), h_f, l_f, G * a, cofactor(rng), h_g, l_g, G * b


def terms_of(c, h, l, n):
    """{exponent: coefficient} of c·(h·x^n + l)."""
    out = {}
    for i, v in enumerate(c):
        if v:
            out[i] = out.get(i, 0) + v * l
            out[i + n] = out.get(i + n, 0) + v * h
    return {e: v for e, v in out.items() if v}


def expr_of(p, x, terms):
    return p.add([p.integer(v) * x**e for e, v in sorted(terms.items())])


def flint_poly(terms):
    coeffs = [0] * (max(terms) + 1)
    for e, v in terms.items():
        coeffs[e] = v
    return flint.fmpz_poly(coeffs)


def judge(p, item, which):
    (cf, hf, lf, A, cg, hg, lg, B), seed = item
    x = p.symbol("x")
    tf, tg = terms_of(cf, hf, lf, A), terms_of(cg, hg, lg, B)
    want = flint_poly(tf).gcd(flint_poly(tg))
    want_terms = {e: int(v) for e, v in enumerate(want.coeffs()) if v}
    f, g = expr_of(p, x, tf), expr_of(p, x, tg)
    if which == "unipoly":
        got = t.UniPoly.from_symbolic(f, x).gcd(t.UniPoly.from_symbolic(g, x))
        return [int(v) for v in got.coefficients()] == [int(v) for v in want.coeffs()]
    if which == "multipoly":
        got = t.MultiPoly.from_symbolic(f, [x]).gcd(t.MultiPoly.from_symbolic(g, [x]))
        return repr(got) == repr(t.MultiPoly.from_symbolic(expr_of(p, x, want_terms), [x]))
    got = t.cancel(f / g)
    node = got.node()
    num, den = got, None
    if node[0] == "mul":
        dens = [a for a in node[1] if a.node()[0] == "pow" and int(a.node()[2].node()[1]) == -1]
        if len(dens) == 1:
            den = dens[0].node()[1]
            num = p.mul([a for a in node[1] if a != dens[0]])
    rng = random.Random(seed)
    points = [rng.randint(2, PRIME - 2) for _ in range(3)]
    envs = [{"x": z} for z in points]
    nums = mod_values(num, envs)
    dens = mod_values(den, envs) if den is not None else [1] * len(points)
    for z, nz, dz in zip(points, nums, dens):
        fz = sum(v * pow(z, e, PRIME) for e, v in tf.items()) % PRIME
        gz = sum(v * pow(z, e, PRIME) for e, v in tg.items()) % PRIME
        if nz * gz % PRIME != dz * fz % PRIME:
            return False
    got_degree = 0 if den is None else t.UniPoly.from_symbolic(den, x).degree
    return got_degree == max(tg) - want.degree()


def cases(count, seed, max_degree=1 << 18):
    rng = random.Random(seed)
    return [(rng.choice(["unipoly", "multipoly", "cancel"]), (case(rng, max_degree), rng.randint(0, 2**32)))
            for _ in range(count)]


def run(p, kind, item):
    start = time.perf_counter()
    try:
        verdict = "right" if judge(p, item, kind) else "wrong"
        detail = ""
    except (t.TalvoroError, ValueError, ArithmeticError) as err:
        verdict, detail = "refused", str(err).splitlines()[0][:160]
    return verdict, time.perf_counter() - start, f"{kind} {item[0]}: {detail}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 60
    seed = int(argv[2]) if len(argv) > 2 else 1
    max_degree = int(argv[3]) if len(argv) > 3 else 1 << 18
    pool = t.ExprPool()
    tally = {"right": 0, "wrong": 0, "refused": 0}
    slow, shown = {}, []
    for kind, item in cases(n, seed, max_degree):
        verdict, secs, detail = run(pool, kind, item)
        tally[verdict] += 1
        slow[kind] = max(slow.get(kind, 0), secs)
        if verdict != "right":
            shown.append(f"{verdict}: {detail}"[:300])
    print(f"cofactor binomials ({n}, seed {seed}, degree ≤ {max_degree}): {tally}, slowest " +
          ", ".join(f"{k} {v:.2f}s" for k, v in sorted(slow.items())))
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
