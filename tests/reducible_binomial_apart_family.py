"""Seeded random partial fractions over sparse denominators of huge degree: N/(x^k·Q) with Q a
reducible binomial x^n − R^d (d | n, R rational, R = ±1 among them: all the cyclotomic factors),
x^n + 4w^4 (4 | n, Sophie Germain's trinomial factors), an irreducible binomial, a trinomial
x^(2m) + a·x^m + b (split or not over Q), or a product of such in powers of one x^g (repeated
factors among them: (x^n − R²)·(x^(n/2) + R) and (x^n + c)²), n up to 2^20, and N a few random
terms (sometimes a factor of Q, which cancels).

The judge is mathematics, not the library:
  - the answer equals the input at random points modulo a 61-bit prime;
  - it has apart's form: monomials of the polynomial part, terms d·x^(−j) (d a number), and terms
    A·F^(−e) over distinct monic bases F with deg A < deg F, one term per (F, e);
  - every base F = Ψ(x^s) (s the gcd of its exponents) is irreducible over Q, proved by Capelli's
    theorem: for α a root of Ψ and K = Q(α), Ψ(x^s) is irreducible exactly when Ψ is and x^s − α
    is irreducible over K, that is when α is no p-th power in K for a prime p | s and, if 4 | s,
    no −4β^4; the first holds exactly when Ψ(x^p) is irreducible over Q, and Ψ(x^4) is reducible
    when the second fails. So F is irreducible when Ψ and the Ψ(x^p) (p | s) and, for 4 | s,
    Ψ(x^4) are; these are polynomials of low degree, factored by python-flint, or cyclotomic
    (fmpz_poly.is_cyclotomic: Φ_r(x^p) is irreducible exactly when p | r), or, for a large prime
    p, proved by the norm N(α) = ±Ψ(0)/lc(Ψ) being no p-th power in Q.
With value, form and irreducible distinct bases, the answer is the unique decomposition over Q.

Each case runs under a wall budget (default 20 s); a stop counts as refused.

    PYTHONPATH=build/python python3 tests/reducible_binomial_apart_family.py [count] [seed] [budget_ms] [--mixed]

With --mixed the denominators hold factors in different powers of x instead (mixed_case): a
binomial beside factors of low degree, two binomials, a binomial with a trinomial and a factor of
low degree.
"""
import math
import random
import sys
import time
from fractions import Fraction

import flint
import talvoro as t
import budgets

from binomial_kernel_family import PRIME, mod_values

# ---------------------------------------------------------------- cases

SMALL_PRIMES = [2, 3, 5, 7]


def smooth(rng, top):
    """A random n from 256 to top whose primes are small (keeps the cyclotomic factors of x^n − 1
    short); below degree 256 apart takes its dense route, which is not the subject here."""
    while True:
        n = 1
        for _ in range(rng.randint(8, 24)):
            p = rng.choice([2, 2, 2, 3, 3, 5, 7])
            if n * p > top:
                break
            n *= p
        if n >= 256:
            return n


def ratio(rng):
    return Fraction(rng.choice([1, 2, 3, 5, 6, 7, 10]) * rng.choice([1, -1]), rng.choice([1, 1, 2, 3, 5]))


def binomial_factor(rng, top):
    """(n, c) for x^n + c, of a kind drawn at random."""
    kind = rng.choice(["power", "power", "unit", "germain", "irreducible"])
    if kind == "unit":
        return smooth(rng, top), Fraction(rng.choice([-1, 1]))
    if kind == "germain":
        n = 4 * smooth(rng, top // 4)
        w = Fraction(rng.choice([1, 1, 2, 3]), rng.choice([1, 1, 2, 3]))
        return n, 4 * w**4
    if kind == "irreducible":
        n = rng.choice([smooth(rng, top), rng.randint(256, top)])
        return n, Fraction(rng.choice([2, 3, 5, 7, 11]) * rng.choice([1, -1]), rng.choice([1, 3, 5, 7]))
    # x^n − R^d with d | n; R^d kept below 2^200.
    n = smooth(rng, top)
    divisors = [d for d in range(2, min(n, 64) + 1) if n % d == 0]
    d = rng.choice(divisors) if divisors else 1
    R = ratio(rng)
    while abs(R.numerator) ** d > 2**200 or R.denominator**d > 2**200:
        R = Fraction(rng.choice([1, -1]))
    return n, -(R**d)


def trinomial_factor(rng, top):
    """(m, a, b) for x^(2m) + a·x^m + b: cyclotomic-like, split over Q, or random."""
    m = smooth(rng, top // 2)
    kind = rng.choice(["cyclotomic", "split", "random"])
    if kind == "cyclotomic":
        return m, Fraction(rng.choice([-1, 1])), Fraction(1)
    if kind == "split":
        r1, r2 = ratio(rng), ratio(rng)
        while r1 == r2:
            r2 += 1
        return m, -(r1 + r2), r1 * r2
    return m, Fraction(rng.randint(-5, 5)), Fraction(rng.choice([2, 3, 5, 7, 8, 11]) * rng.choice([1, -1]))


def case(rng, top=1 << 14):
    """(numerator {e: c}, k, [(factor terms {e: c}, multiplicity)]): a factor list in x^g."""
    shape = rng.choice(["binomial", "binomial", "binomial", "trinomial", "product", "repeat", "square"])
    if rng.random() < 0.2:
        top = 1 << 20
    factors = []
    if shape == "binomial":
        n, c = binomial_factor(rng, top)
        factors.append(({n: Fraction(1), 0: c}, 1))
    elif shape == "trinomial":
        m, a, b = trinomial_factor(rng, top)
        factors.append(({2 * m: Fraction(1), m: a, 0: b}, 1))
    elif shape == "product":
        # Two binomials in powers of one x^g: x^(g·i) + c1 and x^(g·j) + c2.
        g = smooth(rng, top // 8)
        for _ in range(2):
            _, c = binomial_factor(rng, 1024)
            factors.append(({g * rng.choice([1, 2, 3, 4]): Fraction(1), 0: c}, 1))
    elif shape == "repeat":
        # (x^n − R²)·(x^(n/2) + R): the second divides the first.
        n = 2 * smooth(rng, top // 2)
        R = ratio(rng)
        factors += [({n: Fraction(1), 0: -R * R}, 1), ({n // 2: Fraction(1), 0: R}, 1)]
    else:
        n, c = binomial_factor(rng, top // 2)
        factors.append(({n: Fraction(1), 0: c}, 2))
    degree = sum(max(f) * m for f, m in factors)
    k = rng.choice([0, 0, 1, 1, 2, 3, 6, rng.randint(1, 300)])
    num = {}
    for _ in range(rng.randint(1, 3)):
        e = rng.choice([0, 1, rng.randint(0, degree + k), degree + k + rng.randint(0, 2 * degree),
                        rng.randint(0, 40)])
        num[e] = Fraction(rng.choice([-3, -1, 1, 2, 5]), rng.choice([1, 1, 2, 7]))
    if rng.random() < 0.15:
        # N times a factor of Q: the quotient cancels.
        f, _ = factors[0]
        num = poly_mul(num, f)
    return num, k, factors


# Factors of low degree whose roots lie on the unit circle (their inverses modulo a factor of
# huge degree stay of moderate size), written beside the sparse ones.
CYCLOTOMIC_LOW = [{1: Fraction(1), 0: Fraction(-1)}, {1: Fraction(1), 0: Fraction(1)}, {2: Fraction(1), 0: Fraction(1)},
                  {2: Fraction(1), 1: Fraction(1), 0: Fraction(1)}, {2: Fraction(1), 1: Fraction(-1), 0: Fraction(1)},
                  {4: Fraction(1), 0: Fraction(1)}]


def mixed_case(rng, top=1 << 13):
    """(numerator, k, factors) like case(), with factors that are no powers of one x^g: a binomial
    beside factors of low degree that may divide it ((x^n − 1)·(x + 1)²), two binomials in
    different powers of x, a binomial, a trinomial and a factor of low degree."""
    shape = rng.choice(["shared", "beside", "two", "three"])
    unit = lambda: Fraction(rng.choice([1, -1]))
    factors = []
    if shape == "shared":
        n = 2 * smooth(rng, top // 2)
        factors.append(({n: Fraction(1), 0: Fraction(-1)}, 1))
        factors.append((rng.choice(CYCLOTOMIC_LOW[:4]), rng.choice([1, 1, 2])))
    elif shape == "beside":
        n = smooth(rng, top)
        factors.append(({n: Fraction(1), 0: unit()}, 1))
        for _ in range(rng.randint(1, 2)):
            factors.append((rng.choice(CYCLOTOMIC_LOW), rng.choice([1, 1, 2])))
    elif shape == "two":
        for _ in range(2):
            factors.append(({rng.randint(256, top // 2): Fraction(1), 0: unit()}, 1))
    else:
        n = smooth(rng, top // 2)
        m = smooth(rng, top // 4)
        factors += [({n: Fraction(1), 0: unit()}, 1), ({2 * m: Fraction(1), m: unit(), 0: Fraction(1)}, 1),
                    (rng.choice(CYCLOTOMIC_LOW), 1)]
    merged = {}
    for f, mult in factors:
        key = tuple(sorted(f.items()))
        merged[key] = merged.get(key, 0) + mult
    factors = [(dict(key), mult) for key, mult in merged.items()]
    degree = sum(max(f) * mult for f, mult in factors)
    k = rng.choice([0, 0, 1, 2, rng.randint(1, 40)])
    num = {}
    for _ in range(rng.randint(1, 3)):
        e = rng.choice([0, 1, rng.randint(0, degree + k), degree + k + rng.randint(0, degree), rng.randint(0, 40)])
        num[e] = Fraction(rng.choice([-3, -1, 1, 2, 5]), rng.choice([1, 1, 2, 7]))
    return num, k, factors


def poly_mul(a, b):
    out = {}
    for e1, c1 in a.items():
        for e2, c2 in b.items():
            out[e1 + e2] = out.get(e1 + e2, 0) + c1 * c2
    return {e: c for e, c in out.items() if c}


def frac_mod(q, p=PRIME):
    return q.numerator % p * pow(q.denominator % p, -1, p) % p


def sparse_mod(terms, z, p=PRIME):
    return sum(frac_mod(Fraction(c)) * pow(z, e, p) for e, c in terms.items()) % p


def expr_of_terms(pool, x, terms):
    return pool.add([pool.rational(c.numerator, c.denominator) * x**e for e, c in sorted(terms.items())])


def input_expr(pool, x, item):
    num, k, factors = item
    den = x**k if k else pool.integer(1)
    for f, m in factors:
        den = den * expr_of_terms(pool, x, f) ** m
    return expr_of_terms(pool, x, num) / den


# ---------------------------------------------------------------- the judge

def sparse_of(expr):
    """{e: Fraction} of a polynomial expression in one symbol (sums, products, rationals, powers
    with non-negative integer exponents); None for anything else."""
    node = expr.node()
    kind = node[0]
    if kind == "integer":
        v = Fraction(int(node[1]))
        return {0: v} if v else {}
    if kind == "rational":
        return {0: Fraction(int(node[1]), int(node[2]))}
    if kind == "symbol":
        return {1: Fraction(1)}
    if kind == "pow":
        e = node[2].node()
        if e[0] != "integer" or int(e[1]) < 0 or node[1].node()[0] != "symbol":
            return None
        return {int(e[1]): Fraction(1)}
    if kind in ("add", "mul"):
        out = {0: Fraction(1)} if kind == "mul" else {}
        for a in node[1]:
            s = sparse_of(a)
            if s is None:
                return None
            if kind == "mul":
                out = poly_mul(out, s)
            else:
                for e, c in s.items():
                    out[e] = out.get(e, 0) + c
        return {e: c for e, c in out.items() if c}
    return None


def flint_of(terms):
    """The primitive integer polynomial of a sparse rational one, as fmpz_poly."""
    den = math.lcm(*[c.denominator for c in terms.values()])
    coeffs = [0] * (max(terms) + 1)
    for e, c in terms.items():
        coeffs[e] = int(c * den)
    g = math.gcd(*coeffs)
    return flint.fmpz_poly([v // g for v in coeffs])


def primes_of(n):
    out, p = [], 2
    while p * p <= n:
        if n % p == 0:
            out.append(p)
            while n % p == 0:
                n //= p
        p += 1
    if n > 1:
        out.append(n)
    return out


def iroot(z, p):
    """⌊z^(1/p)⌋ for z ≥ 0, by Newton's iteration on integers."""
    if z < 2:
        return z
    r = 1 << (z.bit_length() // p + 1)
    while True:
        s = ((p - 1) * r + z // r ** (p - 1)) // p
        if s >= r:
            return r
        r = s


def is_pth_power(q, p):
    if q < 0 and p % 2 == 0:
        return False
    return all(iroot(abs(z), p) ** p == abs(z) for z in (q.numerator, q.denominator))


def flint_irreducible(poly):
    _, fs = poly.factor()
    return len(fs) == 1 and fs[0][1] == 1


def composed_irreducible(psi, p):
    """Whether psi(x^p) is irreducible (psi irreducible), p a prime or 4; None when unproved."""
    r = psi.is_cyclotomic()
    if r:
        return r % (2 if p == 4 else p) == 0
    if psi.degree() * p <= 600:
        coeffs = psi.coeffs()
        inflated = [0] * (psi.degree() * p + 1)
        for i, c in enumerate(coeffs):
            inflated[i * p] = int(c)
        return flint_irreducible(flint.fmpz_poly(inflated))
    # α = β^p in Q(α) makes the norm N(α) = N(β)^p a p-th power in Q.
    norm = Fraction((-1) ** psi.degree() * int(psi.coeffs()[0]), int(psi.leading_coefficient()))
    return True if p != 4 and not is_pth_power(norm, p) else None


def irreducible(terms):
    """Whether the sparse polynomial is proved irreducible over Q (None when unproved)."""
    s = 0
    for e in terms:
        s = math.gcd(s, e)
    psi = flint_of({e // s: c for e, c in terms.items()})
    if psi.is_cyclotomic():
        base = True
    elif psi.degree() <= 600:
        base = flint_irreducible(psi)
    else:
        return None
    if not base:
        return False
    checks = primes_of(s) + ([4] if s % 4 == 0 else [])
    verdicts = [composed_irreducible(psi, p) for p in checks]
    if False in verdicts:
        return False
    return None if None in verdicts else True


def parse_answer(pool, expr):
    """(polynomial terms, {j: d} over x^j, {(base key): (base terms, {e: numerator terms})}), or a
    text saying what is not in apart's form."""
    children = expr.node()[1] if expr.node()[0] == "add" else [expr]
    poly, over_x, over = {}, {}, {}
    for term in children:
        factors = term.node()[1] if term.node()[0] == "mul" else [term]
        negative = [f for f in factors if f.node()[0] == "pow" and f.node()[2].node()[0] == "integer"
                    and int(f.node()[2].node()[1]) < 0]
        if not negative:
            s = sparse_of(term)
            if s is None:
                return f"not a polynomial term: {term}"
            for e, c in s.items():
                poly[e] = poly.get(e, 0) + c
            continue
        if len(negative) != 1:
            return f"several denominators in {term}"
        base, e = negative[0].node()[1], -int(negative[0].node()[2].node()[1])
        rest = [f for f in factors if f is not negative[0] and f != negative[0]]
        numerator = sparse_of(pool.mul(rest)) if rest else {0: Fraction(1)}
        if numerator is None or not numerator:
            return f"bad numerator in {term}"
        if base.node()[0] == "symbol":
            if list(numerator) != [0] or e in over_x:
                return f"bad term over x: {term}"
            over_x[e] = numerator[0]
            continue
        b = sparse_of(base)
        if b is None or len(b) < 2:
            return f"bad base in {term}"
        key = tuple(sorted(b.items()))
        entry = over.setdefault(key, (b, {}))
        if e in entry[1]:
            return f"two terms over the same power in {term}"
        entry[1][e] = numerator
    return poly, over_x, over


def judge(pool, item, seed):
    num, k, factors = item
    x = pool.symbol("x")
    e = input_expr(pool, x, item)
    got = t.apart(e, x)
    rng = random.Random(seed)
    points = [rng.randint(2, PRIME - 2) for _ in range(3)]
    values = mod_values(got, [{"x": z} for z in points])
    for z, v in zip(points, values):
        d = pow(z, k, PRIME)
        for f, m in factors:
            d = d * pow(sparse_mod(f, z), m, PRIME) % PRIME
        if d == 0:
            continue
        if v != sparse_mod(num, z) * pow(d, -1, PRIME) % PRIME:
            return False, "the sum differs from the input"
    parsed = parse_answer(pool, got)
    if isinstance(parsed, str):
        return False, parsed
    _, over_x, over = parsed
    if any(j > k for j in over_x):
        return False, "a power of x beyond the input's"
    for key, (base, terms) in over.items():
        top = max(base)
        if base[top] != 1:
            return False, f"base not monic: {key[:3]}"
        if any(max(a) >= top for a in terms.values()):
            return False, f"numerator degree not below its base's {top}"
        verdict = irreducible(base)
        if verdict is not True:
            return False, f"base of degree {top} {'reducible' if verdict is False else 'not proved irreducible'}"
    return True, ""


def cases(count, seed, make=None):
    rng = random.Random(seed)
    make = make or case
    return [(make(rng), rng.randint(0, 2**32)) for _ in range(count)]


def run(pool, item, budget_ms=20000):
    case_, seed = item
    start = time.perf_counter()
    budgets.push_budget(wall_ms=budget_ms)
    try:
        ok, why = judge(pool, case_, seed)
        verdict, detail = ("right" if ok else "wrong"), why
    except (t.TalvoroError, ValueError, ArithmeticError) as err:
        verdict, detail = "refused", str(err).splitlines()[0][:160]
    finally:
        t.pop_budget()
    return verdict, time.perf_counter() - start, f"{describe(case_)}: {detail}"


def describe(case_):
    num, k, factors = case_
    shown = " · ".join(f"({' + '.join(f'{c}x^{e}' for e, c in sorted(f.items(), reverse=True))})^{m}"
                       for f, m in factors)
    return f"N = {dict(sorted(num.items()))}, x^{k} · {shown}"


def main(argv):
    mixed = "--mixed" in argv
    argv = [a for a in argv if a != "--mixed"]
    count = int(argv[1]) if len(argv) > 1 else 60
    seed = int(argv[2]) if len(argv) > 2 else 1
    budget = int(argv[3]) if len(argv) > 3 else 20000
    pool = t.ExprPool()
    tally = {"right": 0, "wrong": 0, "refused": 0}
    shown, slowest = [], 0.0
    for item in cases(count, seed, mixed_case if mixed else None):
        verdict, secs, detail = run(pool, item, budget)
        tally[verdict] += 1
        slowest = max(slowest, secs)
        if verdict != "right":
            shown.append(f"{verdict} ({secs:.1f} s): {detail}"[:400])
    print(f"reducible binomial apart ({count}, seed {seed}): {tally}, slowest {slowest:.2f} s")
    for s in shown[:12]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
