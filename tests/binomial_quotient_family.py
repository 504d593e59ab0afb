"""Seeded random quotients of binomials in several variables, for cancel and together.

A case is a monomial m in two to four variables, a common factor c (a small polynomial in the same
variables) and two binomials in m:
    n = c·v^i·(m^A − r),  d = c·v^j·(m^B − s),
with A = G·a, B = G·b, a and b coprime, and v^i, v^j monomials. Over Q[m], x^A − U^a and x^B − U^b
have the common factor x^G − U and no other (every root ζ of both has ζ^G = U·ω with ω^a = ω^b = 1,
so ω = 1; both are squarefree); r moved off U^a leaves them coprime. A Bezout relation in Q[m] stays
one after m is replaced by a monomial, so gcd(n, d) = c·v^min(i, j)·(m^G − U) (or without the
binomial), and its total degree is known. The judges are mathematics:
  * the answer f/g of cancel(n/d) satisfies f·d = g·n, multiplied out exactly by python-flint;
  * g has the total degree deg d − deg gcd(n, d): any g with f·d = g·n is a multiple of
    d/gcd(n, d), so equal degrees make f/g the fraction in lowest terms;
  * for together of a sum n1/d1 + n2/d2, f·d1·d2 = g·(n1·d2 + n2·d1), and f and g are coprime:
    for each variable, with the others at random residues, the images of f and g modulo the
    prime 2^61 − 1 have a constant gcd (a common factor of positive degree in that variable keeps it in
    the image unless a leading coefficient vanishes there, a chance of about deg/2^61).

    PYTHONPATH=build/python python3 tests/binomial_quotient_family.py [count] [seed]
"""
import math
import random
import sys
import time

import flint
import talvoro as t

PRIME = 2305843009213693951  # 2^61 − 1

# Common factors: exponent vectors (over the first variables) and coefficients (the last is none).
COMMON = [
    [((0, 0), -14), ((2, 3), -1)],          # −14 − x²y³
    [((1, 0), 1), ((0, 1), 2), ((0, 0), 3)],  # x + 2y + 3
    [((1, 1), 5), ((0, 0), -1)],            # 5xy − 1
    [((2, 0), 1), ((0, 2), 1), ((0, 0), 1)],  # x² + y² + 1
    [((0, 0), 1)],                          # 1
]


def monomial(rng, nvars):
    while True:
        e = [rng.choice([0, 0, 1, 1, 2, 3]) for _ in range(nvars)]
        if sum(1 for k in e if k) >= 2:
            return tuple(e)


def coprime_pair(rng, low, high):
    while True:
        a, b = rng.randint(low, high), rng.randint(low, high)
        if math.gcd(a, b) == 1 and a != b:
            return a, b


def binomial_case(rng, nvars, max_exponent=8192):
    """(nvars, m, c, iv, jv, A, r, B, s, shared): the operands n, d described above; `shared`
    says whether m^G − U divides both."""
    m = monomial(rng, nvars)
    G = rng.choice([1, 2, 3, 8, rng.randint(1, 64), rng.randint(100, 1000)])
    top = max(2, max_exponent // G)
    a, b = coprime_pair(rng, max(1, top // 16), top)
    U = rng.choice([1, -1])
    r, s = U**a, U**b
    shared = True
    if rng.random() < 0.25:
        r, shared = rng.choice([2, -3, 5]), False
    common = [(tuple(list(e) + [0] * (nvars - len(e))), k) for e, k in rng.choice(COMMON)]
    iv = tuple(rng.choice([0, 0, 1, 2]) for _ in range(nvars))
    jv = tuple(rng.choice([0, 0, 1, 2]) for _ in range(nvars))
    return nvars, m, common, iv, jv, G * a, r, G * b, s, (G if shared else 0)


# ---------------------------------------------------------------- polynomials as {exponents: coefficient}

def p_mul(f, g):
    out = {}
    for e1, c1 in f.items():
        for e2, c2 in g.items():
            e = tuple(u + v for u, v in zip(e1, e2))
            out[e] = out.get(e, 0) + c1 * c2
    return {e: c for e, c in out.items() if c}


def p_add(f, g):
    out = dict(f)
    for e, c in g.items():
        out[e] = out.get(e, 0) + c
    return {e: c for e, c in out.items() if c}


def binomial(m, k, r):
    return p_add({tuple(k * u for u in m): 1}, {tuple(0 for _ in m): -r})


def operands(case):
    nvars, m, common, iv, jv, A, r, B, s, _ = case
    c = dict(common)
    n = p_mul(p_mul(c, {iv: 1}), binomial(m, A, r))
    d = p_mul(p_mul(c, {jv: 1}), binomial(m, B, s))
    return n, d


def total_degree(f):
    return max(sum(e) for e in f)


def gcd_degree(case):
    nvars, m, common, iv, jv, A, r, B, s, G = case
    return total_degree(dict(common)) + sum(min(u, v) for u, v in zip(iv, jv)) + G * sum(m)


def to_expr(pool, xs, f):
    terms = []
    for e, c in sorted(f.items()):
        factors = [pool.integer(c)] + [x**k for x, k in zip(xs, e) if k]
        terms.append(pool.mul(factors))
    return pool.add(terms)


def from_expr(expr, names):
    """{exponents: coefficient} of an expanded polynomial expression over the symbols `names`."""
    index = {n: i for i, n in enumerate(names)}

    def term(node):
        e, c = [0] * len(names), 1
        for a in (node[1] if node[0] == "mul" else [node]):
            part = a.node() if hasattr(a, "node") else a
            if part[0] == "integer":
                c *= int(part[1])
            elif part[0] == "symbol":
                e[index[part[1]]] += 1
            elif part[0] == "pow":
                base, k = part[1].node(), part[2].node()
                assert base[0] == "symbol" and k[0] == "integer" and int(k[1]) > 0, part
                e[index[base[1]]] += int(k[1])
            else:
                raise ValueError(f"not an expanded polynomial: {part[0]}")
        return tuple(e), c

    node = expr.node()
    out = {}
    for a in (node[1] if node[0] == "add" else [expr]):
        e, c = term(a.node())
        out[e] = out.get(e, 0) + c
    return {e: c for e, c in out.items() if c}


def split_fraction(expr, names):
    """(numerator, denominator) of cancel's answer: N·D^(−1), N, or 0."""
    one = {tuple(0 for _ in names): 1}
    node = expr.node()
    if node[0] == "mul":
        dens = [a for a in node[1] if a.node()[0] == "pow" and a.node()[2].node() == ["integer", "-1"]]
        if len(dens) == 1:
            num = one
            for a in node[1]:
                if a != dens[0]:
                    num = p_mul(num, from_expr(a, names))
            return num, from_expr(dens[0].node()[1], names)
    return from_expr(expr, names), one


def flint_poly(f, nvars):
    ctx = flint.fmpz_mpoly_ctx.get(tuple(names_of(nvars)), "lex")
    return ctx.from_dict(f)


def equal_products(lhs, rhs, nvars):
    """Whether the products of the polynomials `lhs` and `rhs` (lists of factors) are equal,
    multiplied exactly by python-flint."""
    def product(factors):
        out = flint_poly({tuple(0 for _ in range(nvars)): 1}, nvars)
        for f in factors:
            out *= flint_poly(f, nvars)
        return out
    return product(lhs) == product(rhs)


def image(f, var, point):
    """f with every variable but `var` at the point's residues, as a polynomial modulo the prime."""
    coeffs = {}
    for e, c in f.items():
        v = c % PRIME
        for i, (z, k) in enumerate(zip(point, e)):
            if i != var and k:
                v = v * pow(z, k, PRIME) % PRIME
        coeffs[e[var]] = (coeffs.get(e[var], 0) + v) % PRIME
    top = max(coeffs)
    return flint.nmod_poly([coeffs.get(k, 0) for k in range(top + 1)], PRIME)


def coprime(f, g, nvars, rng):
    """Whether f and g have no common factor of positive degree, by images in each variable, and
    no common integer factor."""
    if math.gcd(math.gcd(*f.values()), math.gcd(*g.values())) != 1:
        return False
    for var in range(nvars):
        if not any(e[var] for e in f) or not any(e[var] for e in g):
            continue
        point = [rng.randint(2, PRIME - 2) for _ in range(nvars)]
        if image(f, var, point).gcd(image(g, var, point)).degree() > 0:
            return False
    return True


# ---------------------------------------------------------------- judges

def names_of(nvars):
    return [f"v{i}" for i in range(nvars)]


def cancel_call(case):
    """cancel(n/d) of the case in a new pool, as a call of no arguments returning the answer."""
    nvars = case[0]
    pool = t.ExprPool()
    xs = [pool.symbol(n) for n in names_of(nvars)]
    n, d = operands(case)
    e = to_expr(pool, xs, n) / to_expr(pool, xs, d)
    return lambda: t.cancel(e)


def judge_cancel(case, answer):
    """None when the answer is n/d in lowest terms, else what is wrong."""
    nvars = case[0]
    n, d = operands(case)
    f, g = split_fraction(answer, names_of(nvars))
    if not equal_products([f, d], [g, n], nvars):
        return "f·d ≠ g·n"
    want = total_degree(d) - gcd_degree(case)
    if total_degree(g) != want:
        return f"denominator of degree {total_degree(g)}, not {want}"
    return None


def together_case(rng, nvars, max_exponent=4096):
    """Two binomial quotients over the same monomial and common factor: n1/d1 + n2/d2."""
    one = binomial_case(rng, nvars, max_exponent)
    two = list(binomial_case(rng, nvars, max_exponent))
    two[0], two[1], two[2] = one[0], one[1], one[2]
    return one, tuple(two)


def together_call(pair):
    nvars = pair[0][0]
    pool = t.ExprPool()
    xs = [pool.symbol(n) for n in names_of(nvars)]
    parts = []
    for case in pair:
        n, d = operands(case)
        parts.append(to_expr(pool, xs, n) / to_expr(pool, xs, d))
    e = pool.add(parts)
    return lambda: t.together(e)


def judge_together(pair, answer, seed):
    nvars = pair[0][0]
    (n1, d1), (n2, d2) = operands(pair[0]), operands(pair[1])
    f, g = split_fraction(answer, names_of(nvars))
    if not equal_products([f, d1, d2], [g, p_add(p_mul(n1, d2), p_mul(n2, d1))], nvars):
        return "f·d1·d2 ≠ g·(n1·d2 + n2·d1)"
    if not coprime(f, g, nvars, random.Random(seed)):
        return "not in lowest terms"
    return None


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 20
    seed = int(argv[2]) if len(argv) > 2 else 1
    rng = random.Random(seed)
    for i in range(count):
        nvars = rng.choice([2, 3, 4])
        if rng.random() < 0.6:
            case = binomial_case(rng, nvars)
            start = time.perf_counter()
            got = cancel_call(case)()
            took = time.perf_counter() - start
            verdict = judge_cancel(case, got)
        else:
            case = together_case(rng, nvars)
            start = time.perf_counter()
            got = together_call(case)()
            took = time.perf_counter() - start
            verdict = judge_together(case, got, i)
        print(f"{i:3d} {took:7.3f}s {verdict or 'right'} {case if verdict or took > 2 else ''}")


if __name__ == "__main__":
    main(sys.argv)
