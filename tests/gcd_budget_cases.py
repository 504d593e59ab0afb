"""The seeded families of test_gcd_budget_families.py, shared with its child interpreters."""
import math
from fractions import Fraction


def binomial_gcd(a, s1, b, s2):
    """gcd(y^a + s1, y^b + s2) as (g, s) for y^g + s, or None for 1. With g = gcd(a, b): the
    roots of y^a − 1 are the a-th roots of unity, so gcd(y^a − 1, y^b − 1) = y^g − 1; those of
    y^a + 1 are the 2a-th roots of unity that are not a-th roots, so y^a + 1 and y^b − 1 share
    (y^gcd(2a, b) − 1)/(y^g − 1), which is y^g + 1 when gcd(2a, b) = 2g and 1 otherwise; and
    y^a + 1, y^b + 1 share y^g + 1 when a/g and b/g are both odd, else nothing."""
    g = math.gcd(a, b)
    if s1 == -1 and s2 == -1:
        return g, -1
    if s1 == 1 and s2 == 1:
        return (g, 1) if (a // g) % 2 == 1 and (b // g) % 2 == 1 else None
    if s1 == -1:
        a, b = b, a
    return (g, 1) if math.gcd(2 * a, b) == 2 * g else None


def binomial_case(p, rng, low, high):
    """(f, g, expected gcd as an expression, variables) of the binomial family."""
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    s = rng.choice([1, int(10 ** rng.uniform(1, 4))])
    a = max(1, int(10 ** rng.uniform(low, high)) // s) * s
    b = max(1, int(10 ** rng.uniform(low, high)) // s) * s
    s1, s2 = rng.choice([1, -1]), rng.choice([1, -1])
    c = rng.randint(1, 6) * (rng.randint(1, 9) * x + rng.choice([rng.choice([-7, -2, 1, 3, 8]), y + rng.randint(1, 5), z - 2]))
    vs = rng.choice([[x, y, z], [y, x, z], [z, y, x]])
    common = binomial_gcd(a, s1, b, s2)
    want = c * (y ** common[0] + common[1]) if common else c
    return (y ** a + s1) * c, (y ** b + s2) * c, want, vs, f"(y^{a} {s1:+d})·C, (y^{b} {s2:+d})·C, C = {c}"


def long_sparse_case(rng):
    """(G, F) of the long sparse family as coefficient lists: G dense of degree 15, F of degree
    100 000 with 6 terms."""
    bits = rng.randint(34, 190)
    g = [rng.randint(-2**bits, 2**bits) for _ in range(16)]
    g[-1] = g[-1] or 1
    f = {0: rng.choice([-9, -4, 1, 3, 7]), 100000: rng.randint(1, 9)}
    while len(f) < 6:
        f[rng.randint(1, 99999)] = rng.choice([-1, 1]) * rng.randint(1, 9)
    return g, f


def divisible_by_7x2_minus_2(f):
    """Whether Σ c·x^k (a dict) vanishes modulo 7x² − 2, where x² ≡ 2/7: Σ c·(2/7)^(k // 2)·x^(k mod 2)."""
    even, odd = Fraction(0), Fraction(0)
    for k, c in f.items():
        term = c * Fraction(2, 7) ** (k // 2)
        if k % 2:
            odd += term
        else:
            even += term
    return even == 0 and odd == 0


def long_sparse_expected(g, f):
    """The coefficients of gcd(G·(7x² − 2), G·F) over Z with a positive leading coefficient: the
    contents' gcd is cont(G) (7x² − 2 is primitive), the primitive parts share pp(G) and 7x² − 2
    when it divides F (it is irreducible)."""
    h = list(g)
    if divisible_by_7x2_minus_2(f):
        h = [0] * (len(g) + 2)
        for i, c in enumerate(g):
            h[i] -= 2 * c
            h[i + 2] += 7 * c
    if h[-1] < 0:
        h = [-c for c in h]
    return h


def tall_poly(p, rng, vs, terms, tall):
    out = []
    for _ in range(terms):
        m = p.integer(rng.choice([-1, 1]) * rng.randint(1, 10 ** rng.randint(1, 6)))
        for v in vs:
            r = rng.random()
            m = m * v ** (0 if r < 0.3 else rng.randint(1, 9) if r < 1 - tall else rng.randint(65536, 2 ** rng.randint(17, 24)))
        out.append(m)
    return p.add(out)


def tall_case(t, p, rng):
    """(f, g) of the tall family as MultiPoly over 3 or 4 variables, and the primitive part of
    G and of −G as text."""
    vs = [p.symbol(n) for n in "xyzw"][:rng.choice([3, 4])]
    tall = rng.choice([0.1, 0.3, 0.5])
    g = tall_poly(p, rng, vs, rng.randint(30, 40), tall)
    a = tall_poly(p, rng, vs, rng.randint(3, 4), tall)
    b = a + rng.choice([-3, -2, -1, 1, 2, 5])
    mp = lambda e: t.MultiPoly.from_symbolic(e, vs)
    return mp(g * a), mp(g * b), {str(mp(g).primitive_part()), str(mp(-1 * g).primitive_part())}

