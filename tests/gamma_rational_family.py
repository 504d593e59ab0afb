"""Seeded random constants built from Γ at rational points that the classical identities relate:
the recurrence Γ(r + 1) = r·Γ(r), the reflection Γ(r)·Γ(1 − r) = π/sin(πr) (at denominators 2,
3, 4 and 6, where sin(πr) is 2^x·3^y), and the multiplication formula
Γ(z)·Γ(z + 1/m)···Γ(z + (m − 1)/m) = (2π)^((m − 1)/2)·m^(1/2 − mz)·Γ(mz) for m = 2, 3.

A case is a random product B of Γ values times random integer powers of a few instances of the
formulas: P = B·∏ L_i^(e_i) (each L_i the Γ side of a formula) and its value E = B·∏ R_i^(e_i)
(R_i the other side, written with π, powers of primes and Γ), all with one common denominator
(4, 6, 8 or 12), so that Z = P − E (or P/E − 1) is 0 exactly. The shape written is one of those two,
and Z is 0 or moved by 10⁻³⁰, by a relative 10⁻³⁰ of E, or by 1/7. Z is then used

- as a divisor in a limit: lim_{x→0} 1/(x + Z) (a pole for Z = 0, the number 1/Z otherwise);
- as an end of a definite integral: ∫ from 1 + Z² to 3 of dx/(x − 1) (divergent for Z = 0,
  log(2/Z²) otherwise);
- in a sum: Σ_{k=1}^{3} 1/((k − 1 + Z)(k − 2 + Z)) (undefined at k = 1 for Z = 0; the value of the
  three terms otherwise).

Judged by mathematics: the generator checks with mpmath at 80 digits that the zero cases are 0 to
10⁻⁶⁰ and the others are not; a value must agree with the mpmath value to 25 digits, a zero must
be refused as a pole, divergence or undefined term ("right"); a value where there is none, or a
refusal naming a pole that is not there, is "wrong"; a zero case refused as not decided is
"undecided" (the formulas decide every case here); any other refusal of a number is "refused".

    PYTHONPATH=build/python python3 tests/gamma_rational_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from mp_eval import mp_value

KINDS = ("right", "wrong", "refused", "undecided")
USES = ("limit", "integral", "sum")
_SINE = {  # sin(π·a/q) as (exponent of 2, exponent of 3) at the denominators where it is 2^x·3^y
    Fraction(1, 2): (Fraction(0), Fraction(0)), Fraction(1, 3): (Fraction(-1), Fraction(1, 2)),
    Fraction(1, 4): (Fraction(-1, 2), Fraction(0)), Fraction(1, 6): (Fraction(-1), Fraction(0)),
}


class Value:
    """A number rational·π^pi·∏ p^(e_p)·∏ Γ(r)^(n_r), kept as exact exponents."""

    def __init__(self):
        self.rational, self.pi, self.primes, self.gammas = Fraction(1), Fraction(0), {}, {}

    def times(self, other, power=1):
        out = Value()
        out.rational = self.rational * other.rational ** power
        out.pi = self.pi + other.pi * power
        out.primes, out.gammas = dict(self.primes), dict(self.gammas)
        for p, e in other.primes.items():
            out.primes[p] = out.primes.get(p, 0) + e * power
        for r, e in other.gammas.items():
            out.gammas[r] = out.gammas.get(r, 0) + e * power
        return out


def _gamma(r, e=1):
    v = Value()
    v.gammas[r] = e
    return v


def _sine(r):
    r = min(r % 1, 1 - r % 1)
    return _SINE.get(r)


def formula(rng, q):
    """One instance of a formula at denominator q: (Γ side, other side) as Values."""
    while True:
        kind = rng.choice(["recurrence", "reflection", "multiplication"])
        r = Fraction(rng.randrange(1, q), q) + rng.choice([0, 0, 1, -1, 2])
        if r.denominator == 1:
            continue
        if kind == "recurrence":  # Γ(r + 1) = r·Γ(r)
            rhs = _gamma(r)
            rhs.rational = r
            return _gamma(r + 1), rhs
        if kind == "reflection":  # Γ(s)·Γ(1 − s) = π/sin(πs), s in (0, 1)
            s = r % 1
            sine = _sine(s)
            if sine is None:
                continue
            rhs = Value()
            rhs.pi = Fraction(1)
            rhs.primes = {2: -sine[0], 3: -sine[1]}
            return _gamma(s).times(_gamma(1 - s)), rhs
        m = rng.choice([2, 3])
        if (q * m) % 1 or q % m:
            continue
        z = Fraction(rng.randrange(1, q // m + 1), q)
        if (m * z).denominator == 1 and m * z != 1:
            continue
        lhs = Value()
        for k in range(m):
            lhs = lhs.times(_gamma(z + Fraction(k, m)))
        rhs = Value()
        rhs.pi = Fraction(m - 1, 2)
        rhs.primes = {2: Fraction(m - 1, 2)}
        rhs.primes[m] = rhs.primes.get(m, 0) + Fraction(1, 2) - m * z
        if m * z != 1:
            rhs = rhs.times(_gamma(m * z))
        return lhs, rhs


def _num(p, f):
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def expr(p, v):
    pi = p.symbol("pi", t.Domain.Real)
    out = _num(p, v.rational)
    if v.pi:
        out = out * (t.sqrt(pi) ** int(2 * v.pi) if v.pi.denominator == 2 else pi ** _num(p, v.pi))
    for b, e in sorted(v.primes.items()):
        if e:
            out = out * (t.sqrt(p.integer(b)) ** int(2 * e) if e.denominator == 2 else p.integer(b) ** _num(p, e))
    for r, e in sorted(v.gammas.items()):
        if e:
            out = out * t.gamma(_num(p, r)) ** p.integer(e)
    return out


def mp_of(v):
    out = mpmath.mpf(v.rational.numerator) / v.rational.denominator * mpmath.pi ** (mpmath.mpf(v.pi.numerator) / v.pi.denominator)
    for b, e in v.primes.items():
        out *= mpmath.mpf(b) ** (mpmath.mpf(e.numerator) / e.denominator)
    for r, e in v.gammas.items():
        out *= mpmath.gamma(mpmath.mpf(r.numerator) / r.denominator) ** e
    return out


def case(rng):
    q = rng.choice([4, 6, 8, 12])
    base = Value()
    for _ in range(rng.randrange(0, 3)):
        r = Fraction(rng.randrange(1, q), q) + rng.choice([0, 1, -1])
        if r.denominator != 1:
            base = base.times(_gamma(r), rng.choice([1, -1, 2]))
    lhs, rhs = base, base
    for _ in range(rng.randrange(1, 4)):
        L, R = formula(rng, q)
        e = rng.choice([1, 1, -1, 2])
        lhs, rhs = lhs.times(L, e), rhs.times(R, e)
    shape = rng.choice(["difference", "quotient"])
    move = rng.choice(["zero", "zero", "tiny", "relative", "seventh"])
    return q, lhs, rhs, shape, move, rng.choice(USES)


def built(p, c):
    q, lhs, rhs, shape, move, use = c
    P, E = expr(p, lhs), expr(p, rhs)
    with mpmath.workdps(80):
        mp_P, mp_E = mp_of(lhs), mp_of(rhs)
        Z = P - E if shape == "difference" else P / E - 1
        want = mp_P - mp_E if shape == "difference" else mp_P / mp_E - 1
        assert abs(want) < mpmath.mpf(10) ** -60 * (1 + abs(mp_P)), (str(Z), want)
        if move == "tiny":
            Z, want = Z + p.rational(1, 10 ** 30), want + mpmath.mpf(10) ** -30
        elif move == "relative":
            Z = Z + E * p.rational(1, 10 ** 30) if shape == "difference" else Z + p.rational(1, 10 ** 30)
            want = want + (mp_E if shape == "difference" else 1) * mpmath.mpf(10) ** -30
        elif move == "seventh":
            Z, want = Z + p.rational(1, 7), want + mpmath.mpf(1) / 7
    return Z, want


def judge(p, c):
    """(verdict, detail) of one case."""
    q, lhs, rhs, shape, move, use = c
    x, k = p.symbol("x", t.Domain.Real), p.symbol("k", t.Domain.Integer)
    Z, want = built(p, c)
    zero = move == "zero"
    one, three = p.integer(1), p.integer(3)
    try:
        with mpmath.workdps(80):
            if use == "limit":
                got = t.limit(1 / (x + Z), x, p.integer(0)).value
                exact = 1 / want
            elif use == "integral":
                # Over [1 + Z², 3] for Z ≠ 0 (Z² > 0 whatever the sign): log(2/Z²).
                got = t.integrate_definite(1 / (x - 1), x, one + Z * Z, three).value
                exact = mpmath.log(2 / want ** 2)
            else:
                got = t.sum_definite(1 / ((k - 1 + Z) * (k - 2 + Z)), k, one, three).value
                exact = mpmath.fsum(1 / ((j - 1 + want) * (j - 2 + want)) for j in (1, 2, 3))
            if zero:
                return "wrong", f"{use}: a value {str(got)[:80]} for the zero {Z}"
            v = mp_value(got)
            ok = abs(v - exact) <= mpmath.mpf(10) ** -25 * (1 + abs(exact))
            return ("right" if ok else "wrong"), f"{use}: {mpmath.nstr(v, 20)} against {mpmath.nstr(exact, 20)} for {Z}"
    except (t.LimitError, t.IntegrationError, t.SumError) as err:
        text = str(err)
        undecided = "not decided" in text or "no enclosure" in text or "could not be computed" in text
        if zero:
            pole = "pole" in text or "diverg" in text or "undefined at k = 1" in text or "two-sided" in text
            if pole and not undecided:
                return "right", ""
            return ("undecided" if undecided else "refused"), f"{use}: {text[:200]} for the zero {Z}"
        if "undefined at k" in text or "pole at x = 1" in text or "two-sided limit undefined" in text:
            return "wrong", f"{use}: a pole named for the nonzero {Z}: {text[:200]}"
        return ("undecided" if undecided else "refused"), f"{use}: {text[:200]} for {Z}"


def tally(seed, count):
    p = t.ExprPool()
    rng = random.Random(seed)
    out = {kind: 0 for kind in KINDS}
    details = []
    for _ in range(count):
        c = case(rng)
        verdict, detail = judge(p, c)
        out[verdict] += 1
        if verdict != "right":
            details.append(f"{verdict}: {detail}")
    return out, details


if __name__ == "__main__":
    args = [a for a in sys.argv[1:]]
    count = int(args[0]) if args else 60
    for seed in [int(a) for a in args[1:]] or [1]:
        out, details = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {v}" for k, v in out.items()))
        for d in details:
            print("   " + d)
