"""Seeded random polynomials P(x, y) holding a zeroth power B^0 as a factor, through the
polynomial conversions and the operations built on them: MultiPoly, UniPoly and
RationalFunction conversion, MultiPoly gcd and factorisation, resultants, cancel and apart.

The base B is drawn from two kinds. Bases with a value everywhere (polynomials of huge degree
such as (x + 1)^(10^9), sin, exp, erf, abs and √ of polynomials, nested) make B^0 = 1 for every
x and y, so every operation must answer as for P itself. Bases undefined somewhere (1/y, log y,
tan x, Γ(y), x^y, atan x) make B^0 = 1 only where B is defined: a refusal is right, and an
answer must still be P's.

The judge is exact arithmetic at random rational points, never the library's own answer for P:
the MultiPoly's text is read back and evaluated, a factorisation multiplied back, a gcd checked
against the known common factor (gcd(P·(x + 2), (x + 2)·(y − 3)) is (x + 2) times gcd of P and
y − 3, which is y − 3 exactly when P vanishes at y = 3), a resultant against Res(f, x − r) =
(−1)^deg f·f(r), a cancelled or decomposed quotient against P/(x + 2)·(x + 3) evaluated.

    PYTHONPATH=build/python python3 tests/zeroth_power_family.py [count] [seed]
"""
import random
import re
import sys
from fractions import Fraction

import talvoro as t
from exact_eval import exact_eval


def defined_bases(p, x, y, rng):
    """Bases with a value for every complex x and y."""
    big = rng.choice([10**9, 2**31, 10**6 + 3, 4294967295])
    return [
        (x + 1) ** big,
        (x**2 + y) ** big * (y - 2),
        t.sin(x),
        t.exp(x * y) + x**3,
        t.erf(y - x) ** 7,
        t.abs(x - 2 * y),
        t.sqrt(x**2 + 1),
        t.cos(t.sin(x) + y ** (2**40)),
        p.integer(2) ** (x * y),
        (x + t.exp(y)) ** p.rational(3, 2),
        p.integer(0),
        x - x,
    ]


def undefined_bases(p, x, y, rng):
    """Bases undefined at some point."""
    return [
        1 / y,
        t.log(y),
        t.tan(x),
        t.gamma(y + 1),
        x**y,
        (x - 1) ** -3,
        t.atan(x),
        t.log(x**2 + 1) ** (10**9),
    ]


def random_poly(rng):
    """{(i, j): c} with 1 to 4 terms, degrees up to 4, coefficients in [-9, 9] \\ {0}."""
    out = {}
    for _ in range(rng.randint(1, 4)):
        out[(rng.randint(0, 4), rng.randint(0, 3))] = rng.choice([c for c in range(-9, 10) if c])
    return out


def poly_expr(p, x, y, poly):
    return p.add([p.integer(c) * x**i * y**j for (i, j), c in poly.items()])


def poly_value(poly, xv, yv):
    return sum((Fraction(c) * xv**i * yv**j for (i, j), c in poly.items()), Fraction(0))


def multipoly_value(text, env):
    """The value of a MultiPoly's text ("3x^2y - 4", or with positional names "x0^2x1") at env
    (a list of values in variable order, names x and y standing for positions 0 and 1)."""
    names = {"x": 0, "y": 1}
    total = Fraction(0)
    if text.strip() == "0":
        return total
    for term in text.replace(" - ", " + -").split(" + "):
        m = re.match(r"(-?)(\d*)(.*)", term.strip())
        c = Fraction(int(m.group(2) or 1) * (-1 if m.group(1) else 1))
        for var, k in re.findall(r"(x\d+|[xy])(?:\^(\d+))?", m.group(3)):
            c *= env[int(var[1:]) if len(var) > 1 else names[var]] ** int(k or 1)
        total += c
    return total


def points(rng, n=3):
    return [(Fraction(rng.randint(-20, 20), rng.randint(1, 5)), Fraction(rng.randint(-20, 20), rng.randint(1, 5)))
            for _ in range(n)]


def zeroth_power_cases(p, count, seed):
    rng = random.Random(seed)
    x, y = p.symbol("x"), p.symbol("y")
    out = []
    ops = ["multipoly", "unipoly", "ratfn", "gcd", "factor", "resultant", "cancel", "apart"]
    for _ in range(count):
        defined = rng.random() < 0.7
        base = rng.choice(defined_bases(p, x, y, rng) if defined else undefined_bases(p, x, y, rng))
        poly = random_poly(rng)
        op = rng.choice(ops)
        if op in ("unipoly", "apart"):
            poly = {(i, 0): c for (i, j), c in poly.items()}
        out.append((op, defined, base, poly, rng.randint(0, 2**32)))
    return out


def judge(p, case):
    """'right', 'wrong' or 'refused', and a line of detail."""
    op, defined, base, poly, seed = case
    rng = random.Random(seed)
    x, y = p.symbol("x"), p.symbol("y")
    P = poly_expr(p, x, y, poly)
    zero_power = base ** p.integer(0)
    # The zeroth power as a factor of the product, and as a standalone factor of a sum.
    e = P * zero_power if rng.random() < 0.5 else zero_power * P + x - x * zero_power
    label = f"{op}: ({P})·({base})^0"
    try:
        ok = run(op, p, x, y, e, poly, rng)
    except (t.TalvoroError, ValueError, ArithmeticError) as err:
        return ("right" if not defined else "refused"), f"{label}: {str(err).splitlines()[0][:120]}"
    return ("right" if ok else "wrong"), label


def run(op, p, x, y, e, poly, rng):
    pts = points(rng)
    if op == "multipoly":
        text = str(t.MultiPoly.from_symbolic(e, [x, y]))
        return all(multipoly_value(text, [a, b]) == poly_value(poly, a, b) for a, b in pts)
    if op == "unipoly":
        cs = t.UniPoly.from_symbolic(e, x).coefficients()
        return all(sum(Fraction(c) * a**k for k, c in enumerate(cs)) == poly_value(poly, a, 0) for a, _ in pts)
    if op == "ratfn":
        rf = t.RationalFunction.from_symbolic(e, x + 2, [x, y])
        n, d = str(rf.numer()), str(rf.denom())
        return all(multipoly_value(n, [a, b]) * (a + 2) == poly_value(poly, a, b) * multipoly_value(d, [a, b])
                   for a, b in pts if a != -2)
    if op == "gcd":
        f = t.MultiPoly.from_symbolic(e * (x + 2), [x, y])
        g = t.MultiPoly.from_symbolic((x + 2) * (y - 3), [x, y])
        text = str(f.gcd(g))
        # P is not zero at y = 3 for every x unless y − 3 divides P.
        shares = all(poly_value(poly, Fraction(k), 3) == 0 for k in range(6))
        want = (lambda a, b: (a + 2) * (b - 3)) if shares else (lambda a, b: a + 2)
        return all(abs(multipoly_value(text, [a, b])) == abs(want(a, b)) for a, b in pts)
    if op == "factor":
        fz = t.MultiPoly.from_symbolic(e, [x, y]).factor_z()
        for a, b in pts:
            v = Fraction(int(fz.unit))
            for f, m in fz.factor_list():
                v *= multipoly_value(str(f), [a, b]) ** m
            if v != poly_value(poly, a, b):
                return False
        return True
    if op == "resultant":
        r = Fraction(rng.randint(-6, 6))
        value = t.resultant(e, x - p.integer(int(r)), x).value
        degree = max(i for (i, j), c in poly.items())
        return all(exact_eval(value, {"y": b}) == (-1) ** degree * poly_value(poly, r, b) for _, b in pts
                   if any(c for (i, j), c in poly.items() if i == degree))
    quotient = e * (x + 3) / (x + 2)
    got = t.cancel(quotient) if op == "cancel" else t.apart(quotient, x)
    return all(exact_eval(got, {"x": a, "y": b}) == poly_value(poly, a, b) * (a + 3) / (a + 2) for a, b in pts if a != -2)


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 1
    pool = t.ExprPool()
    tally = {"right": 0, "wrong": 0, "refused": 0}
    shown = []
    for case in zeroth_power_cases(pool, n, seed):
        verdict, detail = judge(pool, case)
        tally[verdict] += 1
        if verdict != "right":
            shown.append(f"{verdict}: {detail}")
    print(f"zeroth powers in polynomial conversions ({n}, seed {seed}): {tally}")
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
