"""Random cases of finite constants far outside the range of doubles and of MPFR's default
exponent range: e^N, sinh N, cosh N, Γ(N) and 10^N for N up to 10¹⁵, and their reciprocals (tiny,
never 0), as coefficients, expansion points and ends of series, limits, definite integrals and
definite sums, and in the zero decision of the simplifier. Every answer is judged against mpmath,
whose exponents are unbounded: a value that differs is wrong, a refusal of a case whose value is a
number is refused.

Run as a script for tallies:

    PYTHONPATH=build/python python3 tests/huge_constant_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import budgets
from mp_eval import mp_value

BUDGET_MS = 4000
DPS = 40
ERRORS = (t.LimitError, t.SeriesError, t.SumError, t.IntegrationError, t.BudgetExceededError)


def _budgeted(call):
    budgets.push_budget(wall_ms=BUDGET_MS)
    try:
        return call()
    finally:
        t.pop_budget()


# ---------------------------------------------------------------- the constants

def huge_constant(p, rng):
    """(text, expression, mpmath value) of a constant of absolute value at least about e^(10^10)."""
    n = rng.choice([10**10, 10**12, 3 * 10**13, 10**15])
    kind = rng.choice(["exp", "sinh", "cosh", "gamma", "pow10"])
    if kind == "pow10":
        return f"10^{n}", p.integer(10) ** p.integer(n), mpmath.power(10, n)
    if kind == "gamma":
        return f"Γ({n})", p.func("gamma", [p.integer(n)]), mpmath.gamma(n)
    return f"{kind}({n})", p.func(kind, [p.integer(n)]), getattr(mpmath, kind)(n)


def constant(p, rng):
    """A huge constant or its reciprocal (tiny and not 0), sometimes with a rational factor."""
    text, e, v = huge_constant(p, rng)
    if rng.random() < 0.5:
        text, e, v = f"1/{text}", e ** p.integer(-1), 1 / v
    if rng.random() < 0.3:
        q = rng.choice([2, 3, -5, 7])
        text, e, v = f"{q}·{text}", p.integer(q) * e, q * v
    return text, e, v


def _close(got, want):
    if mpmath.isinf(want) or mpmath.isinf(got):
        return got == want
    return abs(got - want) <= mpmath.mpf(10) ** (10 - DPS) * (abs(want) if want != 0 else 1)


def _value_of(e):
    """e in mpmath, ∞ for the point at infinity."""
    node = e.node()
    if node[0] == "symbol" and node[1] == "∞":
        return mpmath.inf
    if node[0] == "mul" and len(node[1]) == 2:
        a, b = (u.node() for u in node[1])
        if a[0] == "integer" and int(a[1]) == -1 and b[0] == "symbol" and b[1] == "∞":
            return -mpmath.inf
    return mp_value(e)


# ---------------------------------------------------------------- the cases
# Each maker returns (text, call, want): `want(result)` is True for a right answer.

def _series_case(p, rng):
    x = p.symbol("x")
    text, c, v = constant(p, rng)
    order = rng.randint(2, 5)
    shape = rng.randrange(4)
    if shape == 0:  # c·e^x about 0: coefficients c/k!
        f, a, ftext = c * p.func("exp", [x]), p.integer(0), f"{text}·exp(x) about 0"
        coeffs = [v / mpmath.factorial(k) for k in range(order)]
    elif shape == 1:  # 1/(x + c) about 0: coefficients (−1)^k c^(−k−1)
        f, a, ftext = (x + c) ** p.integer(-1), p.integer(0), f"1/(x + {text}) about 0"
        coeffs = [(-1) ** k / v ** (k + 1) for k in range(order)]
    elif shape == 2:  # e^(m·x) about 1/2 with m·(1/2) huge: coefficients e^(m/2) m^k/k!
        m = rng.choice([10**12, 2 * 10**13, -(10**12)])
        f, a, ftext = p.func("exp", [p.integer(m) * x]), p.rational(1, 2), f"exp({m}·x) about 1/2"
        coeffs = [mpmath.exp(mpmath.mpf(m) / 2) * mpmath.mpf(m) ** k / mpmath.factorial(k) for k in range(order)]
    else:  # sinh(m·x)·cos(3x) about 1/2: the Cauchy product of the two Taylor series
        m = rng.choice([10**12, 10**13])
        f = p.func("sinh", [p.integer(m) * x]) * p.func("cos", [p.integer(3) * x])
        a, ftext = p.rational(1, 2), f"sinh({m}·x)·cos(3x) about 1/2"
        h = mpmath.mpf(1) / 2
        s = [mpmath.mpf(m) ** k * (mpmath.sinh(m * h) if k % 2 == 0 else mpmath.cosh(m * h)) / mpmath.factorial(k)
             for k in range(order)]
        w = [3 ** k * mpmath.cos(3 * h + k * mpmath.pi / 2) / mpmath.factorial(k) for k in range(order)]
        coeffs = [mpmath.fsum(s[i] * w[k - i] for i in range(k + 1)) for k in range(order)]

    def want(r):
        # The truncated series at three offsets h against the exact Taylor polynomial.
        for hv in (mpmath.mpf(1) / 3, mpmath.mpf(-2) / 7, mpmath.mpf(1) / 11):
            env = {"x": mp_value(a) + hv}
            got = mp_value(r.expr, env, nodes={"big_o": lambda n, env: 0})
            exact = mpmath.fsum(ck * hv ** k for k, ck in enumerate(coeffs))
            if not _close(got, exact):
                return False
        return True

    return f"series({ftext}, {order})", lambda: t.series(f, x, a, order), want


def _limit_case(p, rng):
    x = p.symbol("x")
    text, c, v = constant(p, rng)
    zero, inf = p.integer(0), p.symbol("∞")
    shape = rng.randrange(6)
    cases = [
        (f"limit(x·{text} + 3, x, 0)", lambda: t.limit(x * c + p.integer(3), x, zero), mpmath.mpf(3)),
        (f"limit(sin({text}·x)/x, x, 0)", lambda: t.limit(p.func("sin", [c * x]) * x ** p.integer(-1), x, zero), v),
        (f"limit(x/(x + {text}), x, 0)", lambda: t.limit(x * (x + c) ** p.integer(-1), x, zero), mpmath.mpf(0)),
        (f"limit(1/(x + {text}), x, 0)", lambda: t.limit((x + c) ** p.integer(-1), x, zero), 1 / v),
        (f"limit(x² + {text}, x, 0)", lambda: t.limit(x ** p.integer(2) + c, x, zero), v),
        (f"limit(({text}·x + 1)/(x + 1), x, ∞)",
         lambda: t.limit((c * x + p.integer(1)) * (x + p.integer(1)) ** p.integer(-1), x, inf), v),
    ]
    ctext, call, value = cases[shape]
    return ctext, call, lambda r: _close(_value_of(r.value), value)


def _integral_case(p, rng):
    x = p.symbol("x")
    text, c, v = constant(p, rng)
    shape = rng.randrange(4)
    zero, one = p.integer(0), p.integer(1)
    if shape == 0:
        ctext, call, value = f"∫₀¹ {text}·x dx", lambda: t.integrate_definite(c * x, x, zero, one), v / 2
    elif shape == 1:
        ctext, call, value = f"∫₀^({text}) x dx", lambda: t.integrate_definite(x, x, zero, c), v ** 2 / 2
    elif shape == 2:
        # A positive constant keeps the pole −c of 1/(x + c) off [0, 1].
        c, v, text = (c, v, text) if v > 0 else (c * p.integer(-1), -v, f"−({text})")
        ctext = f"∫₀¹ 1/(x + {text}) dx"
        call = lambda: t.integrate_definite((x + c) ** p.integer(-1), x, zero, one)
        value = mpmath.log(1 + v) - mpmath.log(v)
    else:
        ctext = f"∫₀^({text}) 1/(1 + x²) dx"
        call = lambda: t.integrate_definite((x ** p.integer(2) + one) ** p.integer(-1), x, zero, c)
        value = mpmath.atan(v)
    return ctext, call, lambda r: _close(_value_of(r.value), value)


def _sum_case(p, rng):
    k = p.symbol("k")
    text, c, v = constant(p, rng)
    shape = rng.randrange(3)
    if shape == 0:
        ctext = f"Σ_(k=1)^10 {text}·k"
        call, value = lambda: t.sum_definite(c * k, k, p.integer(1), p.integer(10)), 55 * v
    elif shape == 1:
        ctext = f"Σ_(k=0)^4 ({text})^k"
        call, value = lambda: t.sum_definite(c ** k, k, p.integer(0), p.integer(4)), mpmath.fsum(v ** j for j in range(5))
    else:
        ctext = f"Σ_(k=1)^6 (k² + {text})"
        call = lambda: t.sum_definite(k ** p.integer(2) + c, k, p.integer(1), p.integer(6))
        value = 91 + 6 * v
    return ctext, call, lambda r: _close(_value_of(r.value), value)


def _zero_case(p, rng):
    """The simplifier's zero decision on a sum holding a tiny or huge constant: the result must
    keep the value."""
    text, c, v = constant(p, rng)
    q = rng.choice([1, 2, -3])
    e = c + p.integer(q) - p.integer(q)
    return f"simplify({text} + {q} − {q})", lambda: t.simplify(e), lambda r: _close(_value_of(r.value), v)


FAMILIES = {"series": _series_case, "limit": _limit_case, "integrate_definite": _integral_case,
            "sum_definite": _sum_case, "zero": _zero_case}


def run_case(case):
    text, call, want = case
    if "-v" in sys.argv:
        print("  case:", text, flush=True)
    try:
        r = _budgeted(call)
    except t.BudgetExceededError as err:
        return "budget", f"{text}: {str(err).splitlines()[0]}"
    except ERRORS as err:
        return "refused", f"{text}: {str(err).splitlines()[0]}"
    with mpmath.workdps(DPS):
        try:
            ok = want(r)
        except (ValueError, ZeroDivisionError, OverflowError) as err:
            return "wrong", f"{text}: {r} ({err})"
    return ("ok", text) if ok else ("wrong", f"{text}: {getattr(r, 'value', r)}"[:600])


def tally(seed, count, names=tuple(FAMILIES)):
    out = {}
    for name in names:
        rng = random.Random(f"{seed}-{name}")
        p = t.ExprPool()
        verdicts = {"ok": [], "wrong": [], "refused": [], "budget": []}
        for _ in range(count):
            with mpmath.workdps(DPS):
                case = FAMILIES[name](p, rng)
            kind, detail = run_case(case)
            verdicts[kind].append(detail)
        out[name] = verdicts
    return out


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 30
    for seed in [int(s) for s in args[1:]] or [1]:
        for name, verdicts in tally(seed, count).items():
            print(f"seed {seed} {name}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for kind in ("wrong", "refused", "budget"):
                for d in verdicts[kind][:6]:
                    print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
