"""Seeded random limits of complex powers, powers of turning exponentials and bounded factors,
and their judge by mpmath.

Four families, each a list of (label, expression, point, direction, parameter):
- complex exponents: x^(p + iq) and (±x^m)^(p + iq·b) beside powers of x, at 0 from either side
  and at ±∞, with b a symbol of the domain Complex, Real or Positive (or none);
- powers of turning exponentials: (e^(i·c·log x))^(i·d), (e^(i·c·log x))^w and (e^(i·P(x)))^w
  for a polynomial P, times powers of x and bounded factors (2 + cos x, 2 + sin(1/x), …), at +∞
  (and at 0+ for the logarithmic argument), and (e^(i·c/x^n))^w beside them at 0 from either side;
- Log(e^u)/x^m for u linear or polynomial with complex coefficients, at +∞, sometimes times a
  bounded factor;
- bounded real factors beside complex powers at 0: B(x)·x^a/(−x)^(a + iq), B(x)·(±x)^(p + iq)·x^m.

The judge evaluates the expression in mpmath (principal branches, 220 digits) along rays of
points approaching the limit point: x = 10^k and 10^k·(1 + δ) for two small irrational δ (so that
an argument turning like log x or x³ is seen at unrelated phases), k up to 48 at ±∞ and 40 at
0. A finite value is right when every ray ends within 10^-6 of it (relative to 1 + |value|); ±∞
is right when every probe is real, of that sign and growing. With a parameter, an answer must
hold at every sample value of it in its domain. A refusal is counted apart, split by whether
the values settle (a limit that the engine could have proved) or not; a refusal that claims
that no limit exists where the values settle is wrong.

Run as a script to count the verdicts of each family:
    PYTHONPATH=build/python python3 tests/bounded_factor_families.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from cut_family import mp_eval
from judges import combine_rays, settled

DIGITS = 220
# parameter samples by domain; each answer must hold at all of them
SAMPLES = {
    "Complex": [mpmath.mpc("0.3", "0.2"), mpmath.mpc("-0.7", "1.9"), mpmath.mpc("1.1", "-0.4"),
                mpmath.mpc("0.45", "1.6"), mpmath.mpc("0.5", "9.3"), mpmath.mpc("-0.2", "-8.7")],
    "Real": [mpmath.mpf("0.3"), mpmath.mpf("-1.7"), mpmath.mpf("2.2")],
    "Positive": [mpmath.mpf("0.3"), mpmath.mpf("2.2")],
    None: [None],
}
DELTAS = [mpmath.mpf(0), (mpmath.sqrt(2) - 1) / 10, (mpmath.sqrt(5) - 2) / 3]


def _frac(P, q):
    q = Fraction(q)
    return P.rational(q.numerator, q.denominator) if q.denominator != 1 else P.integer(q.numerator)


def _rays(where, direction):
    if where in ("+inf", "-inf"):
        s = 1 if where == "+inf" else -1
        return [[s * mpmath.mpf(10) ** k * (1 + dl) for k in (8, 16, 32, 48)] for dl in DELTAS]
    sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
    return [[s * mpmath.mpf(10) ** -k * (1 + dl) for k in (10, 20, 30, 40)] for s in sides for dl in DELTAS]


def behaviour(e, where, direction, env):
    """("value", L), ("inf", ±1), ("unbounded", None) or (None, None) along every ray."""
    seen = []
    with mpmath.workdps(DIGITS):
        for ray in _rays(where, direction):
            try:
                vals = [mpmath.mpmathify(mp_eval(e, dict(env, x=p))) for p in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            if all(abs(v) > 10**6 for v in vals[-2:]) and abs(vals[-1]) > 100 * abs(vals[0]):
                if all(abs(mpmath.im(v)) < mpmath.mpf(10) ** -25 * abs(v) for v in vals):
                    s = {int(mpmath.sign(mpmath.re(v))) for v in vals}
                    seen.append(("inf", s.pop()) if len(s) == 1 else ("unbounded", None))
                else:
                    seen.append(("unbounded", None))
                continue
            seen.append(settled(vals, mpmath.mpf(10) ** -9))
    return combine_rays(seen, mpmath.mpf(10) ** -8)


def _approaches(e, where, direction, env, value):
    """Whether e ends within 10^-6 of `value` (relative to 1 + |value|) along every ray, closer
    at the last probe than at the first."""
    with mpmath.workdps(DIGITS):
        for ray in _rays(where, direction):
            try:
                gaps = [abs(mpmath.mpmathify(mp_eval(e, dict(env, x=p))) - value) for p in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return False
            if not (gaps[-1] <= mpmath.mpf(10) ** -6 * (1 + abs(value)) and gaps[-1] <= gaps[0]):
                return False
    return True


def _agrees(e, got, where, direction, env):
    text = str(got)
    if text in ("∞", "(-1 * ∞)", "(∞ * -1)"):
        kind, ref = behaviour(e, where, direction, env)
        return kind == "inf" and text == ("∞" if ref > 0 else text)
    try:
        with mpmath.workdps(DIGITS):
            v = mpmath.mpmathify(mp_eval(got, env))
    except (KeyError, ZeroDivisionError, ValueError, TypeError):
        return False
    return _approaches(e, where, direction, env, v)


def judge(P, case):
    """("right" | "wrong" | "refused settled" | "refused", detail)."""
    label, e, where, direction, (pname, domain) = case
    x = P.symbol("x")
    point = {"+inf": P.pos_infinity(), "-inf": -P.pos_infinity()}.get(where, P.integer(0))
    try:
        got = t.limit(e, x, point, direction).value
    except t.LimitError as err:
        kinds = [behaviour(e, where, direction, {} if sample is None else {pname: sample})[0]
                 for sample in SAMPLES[domain]]
        text = str(err).splitlines()[0]
        # a proof that no limit exists, for a value of the parameter where one does, is wrong
        if "does not exist" in text and any(k in ("value", "inf") for k in kinds):
            return "wrong", f"{label}: {text[:300]}, numerically {kinds}"
        # a limit for every value of the parameter, which a proof could have given
        settled = all(k in ("value", "inf") for k in kinds)
        return ("refused settled" if settled else "refused"), f"{label}: {err.code} {text[:200]}"
    for sample in SAMPLES[domain]:
        env = {} if sample is None else {pname: sample}
        if not _agrees(e, got, where, direction, env):
            return "wrong", f"{label}: got {got}, at {env} numerically {behaviour(e, where, direction, env)}"
    return "right", f"{label}: {got}"


# ---------------------------------------------------------------- families

def _parameter(P, rng):
    domain = rng.choice(["Complex", "Complex", "Real", "Positive", None])
    if domain is None:
        return P.integer(1), (None, None)
    return P.symbol("b", getattr(t.Domain, domain)), ("b", domain)


def complex_exponent_cases(P, count, seed):
    rng = random.Random(seed)
    x, I = P.symbol("x"), P.imaginary_unit()
    out = []
    for _ in range(count):
        b, param = _parameter(P, rng)
        p = Fraction(rng.randint(-4, 4), rng.choice((1, 2)))
        q = Fraction(rng.choice((-2, -1, 1, 2)), rng.choice((1, 2)))
        m = rng.choice((1, 2, 3))
        g = _frac(P, p) + _frac(P, q) * I * b
        base = rng.choice((x**m, -(x**m), x, -x, 2 * x))
        k = rng.choice((0, 1, -1, 2))
        shape = rng.randrange(3)
        if shape == 0:
            e = x**k * base**g
        elif shape == 1:
            e = x**k / base**g
        else:
            e = x**k * base**g * t.sqrt(-2 * x**3)
        where, direction = rng.choice([("0", "+"), ("0", "+"), ("0", "-"), ("+inf", None), ("-inf", None)])
        out.append((f"{e} at {where}{direction or ''}, b {param[1]}", e, where, direction, param))
    return out


def _bounded(P, x, rng, at_infinity):
    table = [P.integer(1), 2 + t.cos(x), 2 + t.sin(1 / x), 1 / (3 + t.sin(x)), -(2 + t.cos(x)), 3 - t.cos(1 / x)]
    return rng.choice(table)


def turning_power_cases(P, count, seed):
    rng = random.Random(seed)
    x, I = P.symbol("x"), P.imaginary_unit()
    out = []
    for _ in range(count):
        c = _frac(P, Fraction(rng.choice((1, -1, 2, -3)), rng.choice((1, 2))))
        shape = rng.randrange(4)
        if shape == 3:
            # at 0 from either side: exp(i·c/x^n), whose argument turns as x → 0
            inner = t.exp(I * c / x ** rng.choice((1, 2)))
            w = rng.choice([I, -I / 2, P.rational(1, 2), 1 + I, P.rational(-1, 3)])
            k = Fraction(rng.choice((-2, -1, 1, 2)), 1)
            e = rng.choice([P.integer(1), P.integer(-2)]) * x ** _frac(P, k) * _bounded(P, x, rng, False) * inner**w
            direction = rng.choice(("+", "-"))
            out.append((f"{e} at 0{direction}", e, "0", direction, (None, None)))
            continue
        if shape == 0:
            inner = t.exp(I * c * t.log(x))
            w = I * _frac(P, Fraction(rng.choice((1, -1, 2, -1)), rng.choice((1, 2))))
            where = rng.choice(["+inf", "+inf", "0"])
        elif shape == 1:
            inner = t.exp(I * c * t.log(x))
            w = rng.choice([P.rational(1, 2), 1 + I, P.rational(2, 3) - I / 2, P.rational(-1, 3)])
            where = "+inf"
        else:
            poly = rng.choice([x, x**2, x**3 + x, 2 * x**2 - x])
            inner = t.exp(I * c * poly)
            w = rng.choice([I, -I, I / 2, P.rational(1, 2), 1 + I, -2 * I])
            where = "+inf"
        k = Fraction(rng.choice((-2, -1, 1, 1, 2)), rng.choice((1, 2)))
        if where == "0":
            k = -k
        power = x ** _frac(P, k)
        factor = _bounded(P, x, rng, where == "+inf")
        coeff = rng.choice([P.integer(1), P.symbol("a", t.Domain.Positive), P.integer(-3)])
        e = coeff * power * factor * inner**w
        direction = "+" if where == "0" else None
        out.append((f"{e} at {where}", e, where, direction, ("a", "Positive") if "a" in str(coeff) else (None, None)))
    return out


def log_exp_cases(P, count, seed):
    rng = random.Random(seed)
    x, I = P.symbol("x"), P.imaginary_unit()
    out = []
    for _ in range(count):
        coeffs = [_frac(P, Fraction(rng.randint(-3, 3), rng.choice((1, 2)))) + _frac(P, Fraction(rng.randint(-3, 3), 1)) * I
                  for _ in range(3)]
        deg = rng.choice((1, 1, 2, 3))
        u = coeffs[0] * x**deg + coeffs[1] * x + coeffs[2]
        m = rng.choice((1, 2, 3, 4))
        e = t.log(t.exp(u)) / x**m
        if rng.random() < 0.3:
            e = e * _bounded(P, x, rng, True)
        out.append((f"{e} at +inf", e, "+inf", None, (None, None)))
    return out


def bounded_beside_complex_power_cases(P, count, seed):
    rng = random.Random(seed)
    x, I = P.symbol("x"), P.imaginary_unit()
    table = [2 + t.cos(x), 2 + t.sin(1 / x), 3 - t.cos(1 / x), -(2 + t.sin(1 / x)), 1 / (2 + t.cos(1 / x))]
    out = []
    for _ in range(count):
        B = rng.choice(table)
        a = _frac(P, Fraction(rng.randint(1, 5), 2))
        q = _frac(P, Fraction(rng.choice((1, -1, 2)), rng.choice((1, 2))))
        shape = rng.randrange(4)
        if shape == 3:
            # a real bounded factor beside a power that vanishes or grows, from either side
            m = rng.choice((1, -1, 2, -2, 3))
            e = B * x**m * rng.choice((P.integer(1), B, -1 / B))
            where, direction = rng.choice([("0", "+"), ("0", "-"), ("+inf", None), ("-inf", None)])
            out.append((f"{e} at {where}{direction or ''}", e, where, direction, (None, None)))
            continue
        if shape == 0:
            e = B * x**a / (-x) ** (a + q * I)
        elif shape == 1:
            p = _frac(P, Fraction(rng.randint(-3, 3), 2))
            m = rng.choice((0, 1, -1, 2))
            e = B * (rng.choice((x, -x))) ** (p + q * I) * x**m
        else:
            e = B * x ** (q * I)
        direction = rng.choice(("+", "+", "-"))
        out.append((f"{e} at 0{direction}", e, "0", direction, (None, None)))
    return out


FAMILIES = [
    ("complex exponents with parameters", complex_exponent_cases),
    ("powers of turning exponentials", turning_power_cases),
    ("Log(e^u)/x^m", log_exp_cases),
    ("bounded factors beside complex powers", bounded_beside_complex_power_cases),
]


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 60
    seed = int(argv[2]) if len(argv) > 2 else 7
    for title, make in FAMILIES:
        P = t.ExprPool()
        tally = {"right": 0, "wrong": 0, "refused settled": 0, "refused": 0}
        wrong, settled = [], []
        for case in make(P, n, seed):
            verdict, detail = judge(P, case)
            tally[verdict] += 1
            (wrong if verdict == "wrong" else settled if verdict == "refused settled" else []).append(detail)
        print(f"{title}: {tally}", flush=True)
        for w in wrong[:15]:
            print("   wrong:", w)
        for s in settled[:10]:
            print("   refused, settles:", s)


if __name__ == "__main__":
    main(sys.argv)
