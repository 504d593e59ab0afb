#!/usr/bin/env python3
"""Writes the tables that the BigInt and BigRat tests check the engine against.

Results are computed with Python's int and fractions.Fraction; "none" marks an operation that
has no result. Run from this directory: python3 make_bignum_tables.py
"""
import random
from fractions import Fraction

rng = random.Random(20240611)


def rand_int():
    bits = rng.choice([1, 8, 63, 64, 65, 128, 300, 700])
    v = rng.getrandbits(bits)
    return -v if rng.random() < 0.5 else v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def bigint_rows():
    rows = []
    specials = [0, 1, -1, 2**63 - 1, -(2**63), 2**64, -(2**64) + 3]
    values = specials + [rand_int() for _ in range(40)]
    for _ in range(80):
        a, b = rng.choice(values), rng.choice(values)
        for op in ["+", "-", "*", "/", "%", "&", "|", "^", "min", "max", "<", "<=", "bool-="]:
            if op in "/%" and b == 0:
                r = "none"
            elif op == "/":
                r = trunc_div(a, b)
            elif op == "%":
                r = a - b * trunc_div(a, b)
            elif op == "<":
                r = "unit" if a < b else "none"
            elif op == "<=":
                r = "unit" if a <= b else "none"
            elif op == "bool-=":
                r = "true" if a == b else "false"
            else:
                r = {"+": a + b, "-": a - b, "*": a * b, "&": a & b, "|": a | b, "^": a ^ b,
                     "min": min(a, b), "max": max(a, b)}[op]
            rows.append(f"{op} {a} {b} {r}")
        k = rng.choice([0, 1, 5, 63, 64, 100])
        rows.append(f"<< {a} {k} {a << k}")
        rows.append(f">> {a} {k} {a >> k}")
        rows.append(f"not-Z {a} 0 {~a}")
        rows.append(f"bits {a} 0 {abs(a).bit_length()}")
    return rows


def rand_frac():
    num = rand_int()
    den = rand_int()
    while den == 0:
        den = rand_int()
    return Fraction(num, den)


def round_half_away(x):
    t = abs(x.numerator) // x.denominator
    if 2 * (abs(x.numerator) - t * x.denominator) >= x.denominator:
        t += 1
    return t if x >= 0 else -t


def ftext(x):
    return f"{x.numerator}/{x.denominator}"


def float_hex(x):
    try:
        return float(x).hex()
    except OverflowError:
        return "inf" if x > 0 else "-inf"


def bigrat_rows():
    rows = []
    # Conversions at the ends of the double range: subnormals, ties to even, overflow.
    for x in [Fraction(1, 2**1074), Fraction(3, 2**1075), Fraction(1, 2**1076), Fraction(-5, 2**1076),
              Fraction(2**1024), Fraction(-(2**1030), 3), Fraction(2**1024 - 2**970), Fraction(1, 3),
              Fraction(2**53 + 1), Fraction(10**400 + 1, 10**399)]:
        rows.append(f"to-f64 {ftext(x)} 0 {float_hex(x)}")
    specials = [Fraction(0), Fraction(1), Fraction(-1), Fraction(1, 2), Fraction(-5, 2), Fraction(9, 4),
                Fraction(7, 3), Fraction(-7, 3), Fraction(2**64, 3), Fraction(-(10**30), 7)]
    values = specials + [rand_frac() for _ in range(40)]
    for _ in range(80):
        a, b = rng.choice(values), rng.choice(values)
        for op in ["+", "-", "*", "/", "min", "max", "<", ">="]:
            if op == "/" and b == 0:
                r = "none"
            elif op == "<":
                r = "unit" if a < b else "none"
            elif op == ">=":
                r = "unit" if a >= b else "none"
            else:
                r = ftext({"+": a + b, "-": a - b, "*": a * b, "/": a / b if b else 0,
                           "min": b if b < a else a, "max": a if b < a else b}[op])
            rows.append(f"{op} {ftext(a)} {ftext(b)} {r}")
        rows.append(f"neg {ftext(a)} 0 {ftext(-a)}")
        rows.append(f"abs {ftext(a)} 0 {ftext(abs(a))}")
        rows.append(f"floor {ftext(a)} 0 {ftext(Fraction(a.numerator // a.denominator))}")
        rows.append(f"ceil {ftext(a)} 0 {ftext(Fraction(-((-a.numerator) // a.denominator)))}")
        rows.append(f"round {ftext(a)} 0 {ftext(Fraction(round_half_away(a)))}")
        rows.append(f"to-f64 {ftext(a)} 0 {float_hex(a)}")
        e = rng.choice([-3, -1, 0, 1, 2, 5])
        if a == 0 and e < 0:
            r = "none"
        else:
            r = ftext(a ** e)
        rows.append(f"pow {ftext(a)} {e}/1 {r}")
        sq = a * a
        rows.append(f"sqrt {ftext(sq)} 0 {ftext(abs(a)) if a != 0 else 'none'}")
    return rows


with open("bigint_table.txt", "w") as f:
    f.write("\n".join(bigint_rows()) + "\n")
with open("bigrat_table.txt", "w") as f:
    f.write("\n".join(bigrat_rows()) + "\n")
