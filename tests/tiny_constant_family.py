"""Seeded random cases of constants that are tiny or huge but not 0 or undefined: a perturbation
ε = ±10^-k (k from 20 to 120, real or ε·i) of a number that is 0 in disguise or of a pole.

- tiny constants C: Z + ε with Z a zero in disguise (Γ(1/2)² − π, log e − 1, sin π, e^(iπ) + 1,
  ψ(1/2) − ψ(1) + 2 log 2, …), 1/Γ(−n + ε), 1/ψ(−n + ε), 1/tan(π/2 + ε);
- huge constants C: Γ(−n + ε), ψ(−n + ε), tan(π/2 + ε), 1/(Z + ε), and log(Z + ε) (whose
  argument is near log's singular point 0).

Each constant goes into one of the shapes below, as a divisor or as a factor, in `series`, `limit`
(also the sign of C/x at 0⁺), `integrate_definite` (the constant in the integrand's divisor, and
poles 1 + C and −C next to the ends of [0, 1]) and `sum_definite` (with a number and with a symbol
as the upper end). The perturbed arguments themselves (−n + ε, π/2 + ε, Z + ε) are also put where
a function is compared with its pole: f(x + a) in `limit` at 0 for f = Γ, ψ, tan, log, and in
`series` for Γ, tan and log (ψ's derivative, trigamma, has none here), and the telescoping
1/((k − j + C)(k − j + 1 + C)) summed over k = 1 … m with its poles j − C and j − 1 − C next to
integers of that range. A value is judged against
the exact value of the shape, computed from the constant in mpmath at two precisions, k + 40 and
k + 80 digits (at least 80), to 10^-25 relative. A refusal of such a case is "refused": the
constant is not 0 and the value exists (but where the pole 1 + C lies inside [0, 1], where
refusing is right). A sum that the summation refuses as not hypergeometric or not
Gosper-summable (a telescoping term with a transcendental constant in it, which it refuses for
sin 1 as well) is "unsupported": the refusal is about the term, not about the constant; so is a
definite integral of a constant that is not real refused as such (its route returns real values
only, and refuses log(−2)·x² alike).

The controls are the same shapes with ε = 0: a zero in disguise or a function at its pole. A
divisor 0, or a constant with no value anywhere in the expression, must be refused; a factor 0
(C·x with C = Γ(1/2)² − π) may be answered by 0 or refused; f(x + a) at a pole of f may be
refused or answered by an infinity, never by a number.

    PYTHONPATH=build/python python3 tests/tiny_constant_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import budgets
from mp_eval import mp_value
import undefined_constant_family as ucf

TOL_DIGITS = 25


def disguised_zeros(p):
    one, pi = p.integer(1), p.symbol("pi", t.Domain.Real)
    return ucf.real_zeros(p) + ucf.complex_zeros(p) + [t.log(t.exp(one)) - one, t.sin(pi), t.cos(pi / 2)]


def _epsilon(p, rng):
    """(ε as an expression, k): ±10^-k, times i in a third of the cases."""
    k = rng.randint(20, 120)
    e = p.integer(rng.choice([1, -1])) * p.integer(10) ** (-k)
    if rng.random() < 1 / 3:
        e = e * p.imaginary_unit()
    return e, k


def _constant(p, rng, eps):
    """(name, C, tiny): a constant built around eps (an expression, 0 for a control)."""
    pi, one = p.symbol("pi", t.Domain.Real), p.integer(1)
    n = p.integer(-rng.randint(0, 12))
    z = rng.choice(disguised_zeros(p))
    forms = [
        ("Z+e", lambda: z + eps, True),
        ("1/gamma(-n+e)", lambda: one / t.gamma(n + eps), True),
        ("1/digamma(-n+e)", lambda: one / t.digamma(n + eps), True),
        ("1/tan(pi/2+e)", lambda: one / t.tan(pi / 2 + eps), True),
        ("gamma(-n+e)", lambda: t.gamma(n + eps), False),
        ("digamma(-n+e)", lambda: t.digamma(n + eps), False),
        ("tan(pi/2+e)", lambda: t.tan(pi / 2 + eps), False),
        ("1/(Z+e)", lambda: one / (z + eps), False),
        ("log(Z+e)", lambda: t.log(z + eps), False),
    ]
    name, build, tiny = rng.choice(forms)
    return name, build(), tiny


SHAPES = ("series_div", "series_mul", "limit_div", "limit_mul", "limit_sign", "int_div", "int_den", "int_mul",
          "sum_div", "sum_sym")
# The shapes for tiny constants only: poles next to the ends of [0, 1].
POLE_SHAPES = ("int_pole", "int_pole0", "sum_pole")
# The functions compared with their poles: f(x + a) at 0, a next to a pole of f.
ARG_SHAPES = ("arg_limit", "arg_series")


def _argument(p, rng, eps):
    """(f name, f, a): a function and an argument next to one of its poles (at it for eps = 0)."""
    pi = p.symbol("pi", t.Domain.Real)
    n = p.integer(-rng.randint(0, 12))
    choice = rng.randrange(4)
    if choice == 0:
        return "gamma", t.gamma, n + eps
    if choice == 1:
        return "digamma", t.digamma, n + eps
    if choice == 2:
        return "tan", t.tan, pi / 2 + eps
    return "log", t.log, rng.choice(disguised_zeros(p)) + eps


def cases(p, count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        control = rng.random() < 0.25
        eps, k = _epsilon(p, rng)
        e = p.integer(0) if control else eps
        if rng.random() < 0.2:
            fname, f, a = _argument(p, rng, e)
            shape = "arg_limit" if fname == "digamma" else rng.choice(ARG_SHAPES)
            out.append(dict(name=fname + "(x+a)", f=f, fname=fname, c=a, tiny=False, k=k, control=control,
                            shape=shape, m=rng.randint(2, 6)))
            continue
        name, c, tiny = _constant(p, rng, e)
        shape = rng.choice(SHAPES + POLE_SHAPES if tiny else SHAPES)
        m = rng.randint(2, 6)
        out.append(dict(name=name, c=c, tiny=tiny, k=k, control=control, shape=shape, m=m, j=rng.randint(2, m)))
    return out


def _call(case, p):
    x, k, n = p.symbol("x", t.Domain.Real), p.symbol("k", t.Domain.Integer), p.symbol("n", t.Domain.Integer)
    c, shape, zero, one = case["c"], case["shape"], p.integer(0), p.integer(1)
    if shape == "series_div":
        return lambda: t.series(t.sin(x) / (x * c), x, zero, 3), (t.SeriesError,)
    if shape == "series_mul":
        return lambda: t.series(c * x / (one - x), x, zero, 3), (t.SeriesError,)
    if shape == "limit_div":
        return lambda: t.limit(t.sin(x) / (x * c), x, zero), (t.LimitError,)
    if shape == "limit_mul":
        return lambda: t.limit(c * (t.exp(x) - one) / x, x, zero), (t.LimitError,)
    if shape == "limit_sign":
        return lambda: t.limit(c / x, x, zero, "+"), (t.LimitError,)
    if shape == "arg_limit":
        return lambda: t.limit(case["f"](x + c), x, zero), (t.LimitError,)
    if shape == "arg_series":
        return lambda: t.series(case["f"](x + c), x, zero, 2), (t.SeriesError,)
    if shape == "int_div":
        return lambda: t.integrate_definite(x / c, x, zero, one), (t.IntegrationError,)
    if shape == "int_den":
        return lambda: t.integrate_definite(one / ((x + one) * c), x, zero, one), (t.IntegrationError,)
    if shape == "int_mul":
        return lambda: t.integrate_definite(c * x ** 2, x, zero, one), (t.IntegrationError,)
    if shape == "int_pole":
        return lambda: t.integrate_definite(one / (x - one - c), x, zero, one), (t.IntegrationError,)
    if shape == "int_pole0":
        return lambda: t.integrate_definite(one / (x + c), x, zero, one), (t.IntegrationError,)
    if shape == "sum_pole":
        u = k - p.integer(case["j"]) + c
        return lambda: t.sum_definite(one / (u * (u + one)), k, one, p.integer(case["m"])), (t.SumError,)
    if shape == "sum_div":
        return lambda: t.sum_definite(k / c, k, one, p.integer(case["m"])), (t.SumError,)
    return lambda: t.sum_definite(k * c, k, one, n), (t.SumError,)


def _divides(case):
    return case["shape"] in ("series_div", "limit_div", "int_div", "int_den", "sum_div") + POLE_SHAPES


def _pole_inside(C):
    """Whether the pole 1 + C of 1/(x − 1 − C), or −C of 1/(x + C), lies on [0, 1], where refusing
    is right."""
    return mpmath.im(C) == 0 and -1 <= mpmath.re(C) <= 0


def _constant_value(c, dps):
    """c in mpmath at dps digits. A zero in disguise in it is 0 but for the rounding of its
    pieces, which may leave an imaginary part of about 10^-dps (1 + e^(iπ) as 10^-97·i): such a
    part, far below every ε, is dropped, so that a real argument of log on its cut (1 + e^(iπ) −
    10^-56) is read on the cut, as it is."""
    with mpmath.workdps(dps):
        v = mpmath.mpmathify(mp_value(c))
        if abs(mpmath.im(v)) <= mpmath.mpf(10) ** (25 - dps) * max(1, abs(mpmath.re(v))):
            v = mpmath.re(v)
        return v


def _infinite(r):
    return "∞" in str(r.value)


def judge(case, p):
    call, errors = _call(case, p)
    k = case["k"]
    dps1 = max(80, k + 40)
    precisions = (dps1, dps1 + 40)
    budgets.push_budget(wall_ms=30000)
    why = ""
    try:
        r = call()
        refused = False
    except errors as ex:
        refused, r, why = True, None, str(ex)
    except t.BudgetError:
        return "refused"
    finally:
        t.pop_budget()
    if case["control"]:
        # ε = 0: a divisor 0 or an undefined constant is refused; a factor 0 may give 0; a
        # function at its pole has no finite limit or series there.
        if refused:
            return "right"
        if case["shape"] in ARG_SHAPES:
            return "right" if case["shape"] == "arg_limit" and _infinite(r) else "wrong"
        undefined = not case["tiny"] or "/" in case["name"]
        if undefined or _divides(case):
            return "wrong"
        # a factor that is 0: the value is 0
        if case["shape"] == "limit_sign":
            return "right" if str(r.value) == "0" else "wrong"
        got = _value_of(case, r, p, 60)
        return "right" if got is not None and all(abs(g) <= mpmath.mpf(10) ** -40 for g in got) else "wrong"
    C0 = _constant_value(case["c"], precisions[0])
    if case["shape"] in ("int_pole", "int_pole0") and _pole_inside(C0):
        return "right" if refused else "wrong"
    if case["shape"] == "limit_sign" and mpmath.im(C0) != 0:
        # C/x for C off the real axis grows in modulus with values that are not real
        if refused:
            return "right" if "not real" in why else "refused"
        return "right" if _infinite(r) else "wrong"
    if refused:
        if case["shape"].startswith("sum") and ("not hypergeometric" in why or "not Gosper-summable" in why):
            return "unsupported"
        if case["shape"].startswith("int") and mpmath.im(C0) != 0 and "returns real values only" in why:
            return "unsupported"
        return "refused"
    if case["shape"] == "limit_sign":
        want = "∞" if C0 > 0 else "(-1 * ∞)"
        return "right" if str(r.value) == want else "wrong"
    for dps in precisions:
        with mpmath.workdps(dps):
            C = _constant_value(case["c"], dps)
            got = _value_of(case, r, p, dps)
            if got is None:
                return "wrong"
            want = _wanted(case, C)
            for g, w in zip(got, want):
                if abs(g - w) > mpmath.mpf(10) ** -TOL_DIGITS * abs(w):
                    return "wrong"
    return "right"


# The points at which a series or a symbolic sum is compared with the expected function.
_XS = (mpmath.mpf(1) / 1000, -mpmath.mpf(1) / 700)
_NS = (5, 9)


def _value_of(case, r, p, dps):
    """The answer's values at the judging points, at dps digits; None where it cannot be read."""
    s = case["shape"]
    with mpmath.workdps(dps):
        try:
            if s.startswith("series"):
                return [mpmath.mpmathify(mp_value(r.truncated(), {"x": xv})) for xv in _XS]
            if s == "arg_series":
                # c0 + c1·x read at x = 0 and x = 1
                c0 = mpmath.mpmathify(mp_value(r.truncated(), {"x": mpmath.mpf(0)}))
                return [c0, mpmath.mpmathify(mp_value(r.truncated(), {"x": mpmath.mpf(1)})) - c0]
            if s == "sum_sym":
                return [mpmath.mpmathify(mp_value(r.value, {"n": mpmath.mpf(nv)})) for nv in _NS]
            return [mpmath.mpmathify(mp_value(r.value))]
        except (KeyError, ValueError, ZeroDivisionError, AssertionError):
            return None


def _wanted(case, C):
    """The exact values of the shape for the constant's mpmath value C (at the working precision)."""
    s = case["shape"]
    if s == "series_div":
        # sin x/(x·C) to O(x³): (1 − x²/6)/C, compared with the truncation itself
        return [(1 - xv ** 2 / 6) / C for xv in _XS]
    if s == "series_mul":
        return [C * (xv + xv ** 2) for xv in _XS]
    if s == "sum_sym":
        return [C * nv * (nv + 1) / 2 for nv in _NS]
    if s in ARG_SHAPES:
        f = {"gamma": mpmath.gamma, "digamma": mpmath.digamma, "tan": mpmath.tan, "log": mpmath.log}[case["fname"]]
        d = {"gamma": lambda a: mpmath.gamma(a) * mpmath.digamma(a), "digamma": lambda a: mpmath.psi(1, a),
             "tan": lambda a: 1 + mpmath.tan(a) ** 2, "log": lambda a: 1 / a}[case["fname"]]
        return [f(C)] if s == "arg_limit" else [f(C), d(C)]
    if s == "sum_pole":
        j, m = case["j"], case["m"]
        return [1 / (1 - j + C) - 1 / (m + 1 - j + C)]
    return [{
        "limit_div": lambda: 1 / C,
        "limit_mul": lambda: C,
        "int_div": lambda: 1 / (2 * C),
        "int_den": lambda: mpmath.log(2) / C,
        "int_mul": lambda: C / 3,
        "int_pole": lambda: mpmath.log(-C) - mpmath.log(-1 - C),
        "int_pole0": lambda: mpmath.log(1 + C) - mpmath.log(C),
        "sum_div": lambda: mpmath.mpf(case["m"] * (case["m"] + 1) // 2) / C,
    }[s]()]


def tally(count, seed):
    p = t.ExprPool()
    ucf.use_pool(p)
    counts, wrong, refused = {}, [], []
    for c in cases(p, count, seed):
        v = judge(c, p)
        counts[v] = counts.get(v, 0) + 1
        if v == "wrong":
            wrong.append(c)
        elif v == "refused":
            refused.append(c)
    return counts, wrong, refused


def _show(c):
    return f"{c['shape']} {c['name']} k={c['k']} control={c['control']} C={c['c']}"


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    seeds = [int(s) for s in argv[2:]] or [1]
    for seed in seeds:
        counts, wrong, refused = tally(count, seed)
        print(f"seed {seed}: {counts}")
        for c in wrong[:8]:
            print("   wrong:", _show(c))
        for c in refused[:8]:
            print("   refused:", _show(c))


if __name__ == "__main__":
    main(sys.argv)
