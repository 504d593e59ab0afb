"""Random limits whose expressions turn towards their limit only on the scale a huge or tiny
constant sets: x·log(1 + K/x) at +∞ turns at x ≈ K, (e^(K·x) − 1)/x at 0 at x ≈ 1/K, and
(sin(c·x) − c·x + (c·x)³/6)/x⁵ at 0 at x ≈ 1/c. The constants are 10^(10^j), e^(±10^j), Γ(10^j),
integers and rationals of 100 to 300 digits, and the reciprocals of some of them (log(1 + x/ε)·ε/x
and x/(x + ε) at 0 turn at x ≈ ε). Every value is
judged by mpmath at a precision past the cancellations of the case (or exactly, for rationals);
a value that differs is wrong. A refusal must not call the true value contradicted by the values
of the expression near the point: such a refusal is untrue and is counted apart.

Run as a script for tallies:

    PYTHONPATH=build/python python3 tests/scale_turn_limit_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import budgets
from mp_eval import mp_value

BUDGET_MS = 8000
DPS = 60
# 10^(10^5) has a hundred thousand digits
sys.set_int_max_str_digits(0)


def _budgeted(call):
    with budgets.budget(wall_ms=BUDGET_MS):
        return call()


def huge(p, rng):
    """(text, expression, mpmath value) of a positive constant far above 1."""
    kind = rng.choice(["pow10", "exp", "gamma", "digits"])
    if kind == "pow10":
        j = rng.randint(2, 5)
        return f"10^(10^{j})", p.integer(10) ** p.integer(10**j), mpmath.power(10, 10**j)
    if kind == "exp":
        n = rng.choice([10**3, 10**5, 10**8, 10**12, 3 * 10**14])
        return f"e^{n}", t.exp(p.integer(n)), mpmath.exp(n)
    if kind == "gamma":
        n = rng.choice([10**3, 10**6, 10**10, 10**15])
        return f"Γ({n})", t.gamma(p.integer(n)), mpmath.gamma(n)
    digits = rng.randint(100, 300)
    num = rng.randrange(10 ** (digits - 1), 10**digits)
    if rng.random() < 0.5:
        return f"{num}", p.integer(num), mpmath.mpf(num)
    den = rng.choice([3, 7, 11, 1000003])
    return f"{num}/{den}", p.rational(num, den), mpmath.mpf(num) / den


def exact_rational(text):
    """The rational a constant's text names, or None for a transcendental one."""
    if text[0].isdigit() and "^" not in text:
        return Fraction(text)
    return None


def case(p, rng):
    """(text, call, value, rational) of one random limit."""
    x = p.symbol("x")
    zero, inf = p.integer(0), p.pos_infinity()
    text, K, v = huge(p, rng)
    q = exact_rational(text)
    shape = rng.randrange(7)
    if shape == 0:
        return (f"limit(x·log(1 + {text}/x), x, ∞)", lambda: t.limit(x * t.log(1 + K / x), x, inf), v, q)
    if shape == 1:
        return (f"limit((e^({text}·x) − 1)/x, x, 0)", lambda: t.limit((t.exp(K * x) - 1) / x, x, zero), v, q)
    if shape == 2:
        # c of 100–300 digits only: c⁵ of Γ(10^15) would leave every number range
        if q is None:
            num = rng.randrange(10**99, 10**300)
            text, K, v, q = f"{num}", p.integer(num), mpmath.mpf(num), Fraction(num)
        c = K
        e = (t.sin(c * x) - c * x + (c * x) ** 3 / 6) / x**5
        return (f"limit((sin({text}·x) − {text}·x + ({text}·x)³/6)/x⁵, x, 0)", lambda: t.limit(e, x, zero),
                v**5 / 120, q**5 / 120)
    if shape == 3:
        # the reciprocal, a tiny constant ε: log(1 + x/ε)·ε/x at 0 turns at x ≈ ε
        eps = K ** p.integer(-1)
        return (f"limit(log(1 + x/ε)·ε/x, x, 0) with ε = 1/{text}",
                lambda: t.limit(t.log(1 + x / eps) * eps / x, x, zero), mpmath.mpf(1), Fraction(1))
    if shape == 5:
        # x/(x + ε) at 0 is 1 down to x ≈ ε and 0 from there on: from either side
        eps = K ** p.integer(-1)
        return (f"limit(x/(x + ε), x, 0) with ε = 1/{text}", lambda: t.limit(x / (x + eps), x, zero),
                mpmath.mpf(0), Fraction(0))
    if shape == 4:
        return (f"limit(x·sin({text}/x), x, ∞)", lambda: t.limit(x * t.sin(K / x), x, inf), v, q)
    return (f"limit((1 − cos({text}·x))/x², x, 0)", lambda: t.limit((1 - t.cos(K * x)) / x**2, x, zero),
            v**2 / 2, None if q is None else q**2 / 2)


def _close(got, want):
    return abs(got - want) <= mpmath.mpf(10) ** (20 - DPS) * max(1, abs(want))


def run_case(c):
    text, call, value, rational = c
    if "-v" in sys.argv:
        print("  case:", text[:160], flush=True)
    try:
        r = _budgeted(call)
    except t.BudgetExceededError as err:
        return "budget", f"{text[:160]}: {str(err).splitlines()[0][:300]}"
    except t.LimitError as err:
        why = str(err).splitlines()[0]
        return ("untrue" if "contradicted" in why else "refused"), f"{text[:160]}: {why[:400]}"
    node = r.value.node()
    if rational is not None and node[0] == "integer":
        ok = Fraction(int(node[1])) == rational
    elif rational is not None and node[0] == "rational":
        ok = Fraction(int(node[1]), int(node[2])) == rational
    else:
        with mpmath.workdps(DPS):
            ok = _close(mp_value(r.value), value)
    return ("right" if ok else "wrong"), f"{text[:160]}: {str(r.value)[:200]}"


def tally(seed, count):
    rng = random.Random(seed)
    out = {"right": [], "wrong": [], "refused": [], "untrue": [], "budget": []}
    for _ in range(count):
        p = t.ExprPool()
        with mpmath.workdps(DPS):
            c = case(p, rng)
        verdict, detail = run_case(c)
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "-v"]
    count = int(args[0]) if args else 40
    seeds = [int(s) for s in args[1:]] or [1, 2, 3]
    for seed in seeds:
        out = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in out.items()))
        for k in ("wrong", "untrue", "refused", "budget"):
            for d in out[k]:
                print(f"  {k}: {d}")
