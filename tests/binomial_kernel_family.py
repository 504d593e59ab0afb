"""Seeded random binomials of huge degree through the polynomial kernels: gcds (MultiPoly and
UniPoly), cancel and apart, with exponents up to 2^23, random signs and rational constants.

The cases are built so that their answers are known by mathematics, not by the library:
  gcd     f = x^A − r, g = x^B − s with A = G·a, B = G·b (a, b coprime). When r = U^a and s = U^b
          for a rational U, every root of x^G − U is a common root and binomials with a non-zero
          constant are squarefree, so gcd = x^G − U; when r is moved off ±U^a while s = U^b, a
          common root would need u = x^G with u^b = s, so u = ±U, and u^a = r: impossible, the
          gcd is 1. The answer is checked to be x^G − U (up to a unit) or 1.
  cancel  (x^A − r)·x^i/((x^B − s)·x^j): in lowest terms the common x^G − U (or nothing) is gone.
          Checked modulo a 61-bit prime at random points: numerator·(x^B − s)·x^j equals
          denominator·(x^A − r)·x^i, and the denominator's degree is B + j − min(i, j) − deg gcd.
  apart   N/(x^k·(x^n + c)) with x^n + c irreducible over Q (c a rational that is no p-th power
          for p | n, nor −4w^4), n from 256 to 2^23: the answer must equal the input modulo the
          prime at random points, and be apart's form: terms d/x^j (d a number, 1 ≤ j ≤ k), one
          A/(x^n + c) with deg A < n, and a polynomial part.

    PYTHONPATH=build/python python3 tests/binomial_kernel_family.py [count] [seed]
"""
import math
import random
import sys
import time
from fractions import Fraction

import flint
import talvoro as t

PRIME = 2305843009213693951  # 2^61 − 1


def mod_value(expr, env, p=PRIME):
    """The value of an expression of numbers, symbols, sums, products and integer powers
    modulo p at env (symbol name → residue); ZeroDivisionError where a denominator vanishes."""
    return mod_values(expr, [env], p)[0]


def _pow_mod(b, e, p):
    # FLINT's word-size modular power is ten times Python's pow on a 61-bit modulus.
    return int(flint.nmod(b, p) ** e) if p < 2**63 else pow(b, e, p)


def _monomial(expr):
    """(symbol name, exponent, integer coefficient) of c·x^e with e ≥ 0, else None."""
    node = expr.node()
    coeff = 1
    if node[0] == "mul" and len(node[1]) == 2:
        c = node[1][0].node()
        if c[0] != "integer":
            return None
        coeff, node = int(c[1]), node[1][1].node()
    if node[0] == "symbol":
        return node[1], 1, coeff
    if node[0] == "pow":
        base, e = node[1].node(), node[2].node()
        if base[0] == "symbol" and e[0] == "integer" and int(e[1]) >= 0:
            return base[1], int(e[1]), coeff
    return None


def mod_values(expr, envs, p=PRIME):
    """mod_value at each of several points, in one walk of the expression (a cancelled
    numerator can have 10^5 terms)."""
    node = expr.node()
    kind = node[0]
    if kind == "symbol":
        return [env[node[1]] % p for env in envs]
    if kind == "integer":
        return [int(node[1]) % p] * len(envs)
    if kind == "rational":
        d = int(node[2]) % p
        if d == 0:
            raise ZeroDivisionError
        return [int(node[1]) * pow(d, -1, p) % p] * len(envs)
    if kind == "add":
        out = [0] * len(envs)
        dense = {}  # symbol → {exponent: coefficient} of the terms c·x^e, evaluated by FLINT
        for a in node[1]:
            term = _monomial(a) if p < 2**63 else None
            if term is None:
                out = [(u + v) for u, v in zip(out, mod_values(a, envs, p))]
            else:
                name, e, c = term
                terms = dense.setdefault(name, {})
                terms[e] = terms.get(e, 0) + c
        for name, terms in dense.items():
            if max(terms) > 8 * len(terms) + 64:  # sparse: term by term
                values = [sum(c * _pow_mod(env[name] % p, e, p) for e, c in terms.items()) for env in envs]
            else:
                poly = flint.nmod_poly([terms.get(i, 0) % p for i in range(max(terms) + 1)], p)
                values = [int(poly(env[name] % p)) for env in envs]
            out = [u + v for u, v in zip(out, values)]
        return [u % p for u in out]
    if kind == "mul":
        out = [1] * len(envs)
        for a in node[1]:
            out = [u * v % p for u, v in zip(out, mod_values(a, envs, p))]
        return out
    if kind == "pow":
        e = int(node[2].node()[1])
        out = []
        for b in mod_values(node[1], envs, p):
            if e < 0:
                if b == 0:
                    raise ZeroDivisionError
                b = pow(b, -1, p)
            out.append(_pow_mod(b, abs(e), p))
        return out
    raise ValueError(f"unexpected node {kind}")


def frac_mod(q, p=PRIME):
    return q.numerator % p * pow(q.denominator % p, -1, p) % p


def binomial_mod(A, r, z, p=PRIME):
    """x^A − r at x = z modulo p."""
    return (pow(z, A, p) - frac_mod(r, p)) % p


def rational(rng, size):
    return Fraction(rng.choice([-1, 1]) * rng.randint(1, size), rng.randint(1, size))


def gcd_case(rng):
    """(A, r, B, s, G, U or None)."""
    G = rng.choice([1, 2, 3, 7, 64, 1000, rng.randint(1, 5000)])
    while True:
        a, b = rng.randint(1, 2**23 // G), rng.randint(1, 2**23 // G)
        if math.gcd(a, b) == 1:
            break
    # U = ±1 for any a and b; another U only where U^a stays small.
    if a <= 40 and b <= 40 and rng.random() < 0.5:
        U = rational(rng, 5)
    else:
        U = Fraction(rng.choice([-1, 1]))
    r, s = U**a, U**b
    shared = rng.random() < 0.6
    if not shared:
        r = rng.choice([r + rng.choice([-3, -1, 1, 2]), 2 * r, -r if a % 2 == 0 else 3 * r])
        if r == 0 or abs(r) == abs(U**a) and r == U**a:
            r = r + 5
        # −U^a with a even (and s = U^b) would also need x^G = −U, i.e. (−U)^b = s: b even.
        if r == -U**a and b % 2 == 0:
            r = r + 5
    return G * a, r, G * b, s, G, (U if shared else None)


def binomial_expr(p, x, A, r):
    return x**A - p.rational(r.numerator, r.denominator) if r.denominator != 1 else x**A - p.integer(r.numerator)


def judge_gcd(p, case, which):
    A, r, B, s, G, U = case
    x = p.symbol("x")
    # Integer binomials: d·x^A − n for r = n/d.
    f_e = r.denominator * x**A - p.integer(r.numerator)
    g_e = s.denominator * x**B - p.integer(s.numerator)
    if which == "unipoly":
        h = t.UniPoly.from_symbolic(f_e, x).gcd(t.UniPoly.from_symbolic(g_e, x))
        degree = h.degree
        got_root = None if degree == 0 else Fraction(-int(h.coefficients()[0]), int(h.leading_coeff))
        terms = sum(1 for c in h.coefficients() if c) if degree < 10**6 else None
    else:
        h = t.MultiPoly.from_symbolic(f_e, [x]).gcd(t.MultiPoly.from_symbolic(g_e, [x]))
        text = str(h).replace(" ", "")
        degree, got_root, terms = parse_binomial_text(text)
    if U is None:
        return degree == 0
    return degree == G and got_root == U and terms == 2


def parse_binomial_text(text):
    """(degree, root u, terms) of 'n + dx^g' style MultiPoly text for d·x^g − n (or a constant)."""
    if "x" not in text:
        return 0, None, 1
    parts = text.replace("-", "+-").lstrip("+").split("+")
    const, lead, degree = Fraction(0), None, 0
    for part in parts:
        if "x" in part:
            coef, _, power = part.partition("x")
            c = int(coef) if coef not in ("", "-") else (-1 if coef == "-" else 1)
            degree = int(power[1:]) if power.startswith("^") else 1
            lead = c
        else:
            const = Fraction(int(part))
    return degree, -const / lead, len(parts)


def cancel_case(rng):
    A, r, B, s, G, U = gcd_case(rng)
    # Keep the reduced quotient short: the cofactors have A/G and B/G terms.
    if U is not None and A // G + B // G > 20000:
        U = None
        r = r + 7
    return A, r, B, s, G, U, rng.randint(0, 3), rng.randint(0, 3)


def judge_cancel(p, case, rng):
    A, r, B, s, G, U, i, j = case
    x = p.symbol("x")
    e = binomial_expr(p, x, A, r) * x**i / (binomial_expr(p, x, B, s) * x**j)
    got = t.cancel(e)
    node = got.node()
    # num·den^(−1), or a polynomial
    num, den = got, None
    if node[0] == "mul":
        dens = [a for a in node[1] if a.node()[0] == "pow" and int(a.node()[2].node()[1]) == -1]
        if len(dens) == 1:
            den = dens[0].node()[1]
            num = p.mul([a for a in node[1] if a is not dens[0] and a != dens[0]])
    for _ in range(3):
        z = rng.randint(2, PRIME - 2)
        env = {"x": z}
        lhs = mod_value(num, env) * binomial_mod(B, s, z) * pow(z, j, PRIME) % PRIME
        rhs = (mod_value(den, env) if den is not None else 1) * binomial_mod(A, r, z) * pow(z, i, PRIME) % PRIME
        if lhs != rhs:
            return False
    want_degree = B + j - min(i, j) - (G if U is not None else 0)
    got_degree = 0 if den is None else t.UniPoly.from_symbolic(den, x).degree
    return got_degree == want_degree


def irreducible_constant(rng, n):
    """c with x^n + c irreducible over Q: −c = ±q for a prime q (no p-th power for any p, and
    c = 4w^4 would need 4 | q)."""
    q = rng.choice([2, 3, 5, 7, 11, 13]) * rng.choice([1, 1, 1])
    den = rng.choice([1, 1, 3, 5, 7])
    while den == q:
        den = 2
    c = Fraction(q * rng.choice([-1, 1]), den)
    if c > 0 and n % 4 == 0 and q == 2:
        c = -c  # x^n + 2·... stays clear of −4w^4 by sign; keep simple
    return c


def apart_case(rng):
    n = rng.choice([256, 300, 511, 4096, 8191, 8192, 32768, 2**20, rng.randint(256, 2**23)])
    k = rng.choice([0, 1, 1, 2, 3, 5])
    c = irreducible_constant(rng, n)
    num = {}
    for _ in range(rng.randint(1, 3)):
        e = rng.choice([0, 1, rng.randint(0, n + k - 1), n + k + rng.randint(0, 3 * n)])
        num[e] = rng.choice([-3, -1, 1, 2, 5])
    if k == 0 and all(e >= n for e in num):
        num[0] = 1
    return n, k, c, num


def judge_apart(p, case, rng):
    n, k, c, num = case
    x = p.symbol("x")
    N = p.add([p.integer(v) * x**e for e, v in num.items()])
    C = p.rational(c.numerator, c.denominator)
    got = t.apart(N / (x**k * (x**n + C)), x)
    for _ in range(3):
        z = rng.randint(2, PRIME - 2)
        env = {"x": z}
        want = sum(v * pow(z, e, PRIME) for e, v in num.items()) % PRIME
        d = pow(z, k, PRIME) * ((pow(z, n, PRIME) + frac_mod(c)) % PRIME) % PRIME
        if d == 0:
            continue
        if mod_value(got, env) != want * pow(d, -1, PRIME) % PRIME:
            return False
    return apart_form(got, n, k)


def apart_form(expr, n, k):
    """Whether each term is a polynomial, d·x^(−j) with 1 ≤ j ≤ k, or A·(x^n + c)^(−1) with
    deg A < n (at most one such term)."""
    terms = expr.node()[1] if expr.node()[0] == "add" else [expr]
    over_b = 0
    for term in terms:
        factors = term.node()[1] if term.node()[0] == "mul" else [term]
        negative = [f for f in factors if f.node()[0] == "pow" and int(f.node()[2].node()[1]) < 0]
        if not negative:
            continue
        if len(negative) != 1:
            return False
        base, e = negative[0].node()[1], int(negative[0].node()[2].node()[1])
        rest = [f for f in factors if f != negative[0]]
        if base.node()[0] == "symbol":
            if not (1 <= -e <= k) or any(f.node()[0] not in ("integer", "rational") for f in rest):
                return False
        else:
            over_b += 1
            if e != -1 or str(base).count("x^") != (1 if n > 1 else 0) or f"x^{n}" not in str(base):
                return False
            if any(f"x^{m}" in str(rest) for m in range(n, n + 4)):
                return False
    return over_b <= 1


def cases(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        kind = rng.choice(["multipoly_gcd", "unipoly_gcd", "cancel", "apart"])
        if kind.endswith("gcd"):
            out.append((kind, gcd_case(rng), rng.randint(0, 2**32)))
        elif kind == "cancel":
            out.append((kind, cancel_case(rng), rng.randint(0, 2**32)))
        else:
            out.append((kind, apart_case(rng), rng.randint(0, 2**32)))
    return out


def judge(p, item):
    kind, case, seed = item
    rng = random.Random(seed)
    start = time.perf_counter()
    try:
        if kind == "multipoly_gcd":
            ok = judge_gcd(p, case, "multipoly")
        elif kind == "unipoly_gcd":
            ok = judge_gcd(p, case, "unipoly")
        elif kind == "cancel":
            ok = judge_cancel(p, case, rng)
        else:
            ok = judge_apart(p, case, rng)
        verdict = "right" if ok else "wrong"
        detail = ""
    except (t.TalvoroError, ValueError, ArithmeticError) as err:
        verdict, detail = "refused", str(err).splitlines()[0][:160]
    return verdict, time.perf_counter() - start, f"{kind} {case}: {detail}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 1
    pool = t.ExprPool()
    tally = {"right": 0, "wrong": 0, "refused": 0}
    slow, shown = {}, []
    for item in cases(n, seed):
        verdict, secs, detail = judge(pool, item)
        tally[verdict] += 1
        slow[item[0]] = max(slow.get(item[0], 0), secs)
        if verdict != "right":
            shown.append(f"{verdict}: {detail}"[:300])
    print(f"binomial kernels ({n}, seed {seed}): {tally}, slowest " +
          ", ".join(f"{k} {v:.2f}s" for k, v in sorted(slow.items())))
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
