"""Seeded random limits at points off the real axis whose functions meet their branch cuts, and
their judge by mpmath.

At a point c off the real axis a two-sided limit lets x come from every direction of the plane.
An argument u(x) = g₀ + s(x − c) with g₀ on the cut of f and s non-constant (h, h², sin 2h,
(1/2 − i)h², i·h, h³ − 2h, with h = x − c) then takes values on both sides of the cut, where f
takes different values: f(u) has no limit. The families are

- "cut": f(u) and simple wrappers of it (q + f, x·f, f²) for f with a cut (asin, acos, atan,
  asinh, acosh, atanh, lambert_w, dilog, Ei, li, Ci, Chi, EllipticK, EllipticE, log, √, powers),
  g₀ a point of the cut;
- "controls": the same functions with g₀ off the cut (on the line of the cut in the gap, or off
  the line), functions without a cut (digamma, gamma, erf, Si, Shi, fresnels, bessel_j0, ...),
  expressions whose values agree across the cut (cos √u, (√u)², exp(2 log u), √u·sinh √u),
  arguments built from moduli that stay on the line of the cut (log(−1 + |h|), whose values run
  along the cut and tend to the principal value), and branch points where the function is
  continuous (√h, asin(1 + h), lambert_w(−1/e + h), ...).

The judge evaluates the expression in mpmath (80 digits) at x = c + t·e^(iθ) for 12 directions
θ = πk/6 + 1/7 (k = 0 … 11; the offset keeps every direction off the line of the cut, where the
value on the cut itself is a convention) and t = 10^-24, 10^-32: a value when every direction
settles to one number, "none" when the directions settle to numbers that differ or grow without
bound, nothing decided otherwise. A value must agree with the number; where the directions
disagree a refusal is right and any value wrong; a refusal of a value counts as refused.

Three more families hold what else is met at such points:

- "poles": expressions holding a constant at a pole or singular point of its function
  (tan(π/2), tanh(iπ/2), Γ(−1), ψ(0), Ei(0), atanh(1), atan(i), 1/sin π, 1/cosh(iπ/2), ...) beside
  parts that vanish or not: defined nowhere, so every value is wrong and a refusal right; with
  the same functions at points that are no poles (tanh(iπ/3), Γ(−1/2)), and functions whose
  argument tends to a pole of theirs at the point ((x − c)·tanh x at c = iπ/2 + ikπ), judged by
  mpmath as above;
- "moduli": exponentials of arguments built from moduli (e^(±1/|h|^m)·h^j), powers w^q written
  exp(q·log w) beside w^(−q), judged by mpmath (+∞ when every direction grows, real and
  positive);
- "logq": quotients of products of logarithms of arguments that vanish at the point to known
  orders m_i (h, 2h, h², h + h², sin h, (1 − i)h³), with a factor R continuous there: the limit
  is R(c)·Π m_i^(k_i) when Σ k_i = 0 and 0 when it is negative, judged by that value (the
  approach is logarithmic, too slow for the numeric judge).

Run as a script to count the verdicts:
    PYTHONPATH=build/python python3 tests/cut_point_families.py [count] [seed] [family] [shown]
"""
import random
import sys
import time

import mpmath

import talvoro as t
from mp_eval import FUNCS, mp_value

# The functions mp_eval leaves out, added for the duration of one evaluation.
_EXTRA = {
    "EllipticK": mpmath.ellipk, "bessel_j0": lambda z: mpmath.besselj(0, z), "conjugate": mpmath.conj,
    "re": mpmath.re, "im": mpmath.im,
}


def _value(e, env=None):
    """mp_value with the functions of _EXTRA."""
    added = [k for k in _EXTRA if k not in FUNCS]
    FUNCS.update({k: _EXTRA[k] for k in added})
    try:
        return mp_value(e, env)
    finally:
        for k in added:
            del FUNCS[k]

_DIRECTIONS = tuple(mpmath.expj(mpmath.pi * k / 6 + mpmath.mpf(1) / 7) for k in range(12))
_STEPS = (mpmath.mpf(10) ** -24, mpmath.mpf(10) ** -32)
_DPS = 80


# ---------------------------------------------------------------- points

def points(p):
    """(label, c): points off the real axis."""
    I = p.imaginary_unit()
    s = lambda n: t.sqrt(p.integer(n))  # noqa: E731
    half = p.rational(1, 2)
    return [
        ("1+i", 1 + I), ("i", I), ("2i", 2 * I), ("-1+2i", -1 + 2 * I), ("1/2-3i/2", half - p.rational(3, 2) * I),
        ("i√2", I * s(2)), ("(1+i√7)/2", (1 + I * s(7)) / 2), ("e^(iπ/4)", (s(2) + I * s(2)) / 2),
    ]


def shapes(p, h):
    """(label, s(h)): non-constant arguments that vanish at h = 0."""
    I = p.imaginary_unit()
    return [
        ("h", h), ("h²", h**2), ("sin 2h", t.sin(2 * h)), ("(1/2-i)h²", (p.rational(1, 2) - I) * h**2),
        ("i·h", I * h), ("h³-2h", h**3 - 2 * h), ("-3h", -3 * h),
    ]


# ---------------------------------------------------------------- functions

def _r(p, num, den=1):
    return p.rational(num, den) if den != 1 else p.integer(num)


def cut_functions(p):
    """(name, f, points of the cut, points off it): the points as talvoro numbers."""
    I = p.imaginary_unit()
    r = lambda n, d=1: _r(p, n, d)  # noqa: E731
    E = t.exp(p.integer(1))
    third, three_halves = p.rational(1, 3), p.rational(3, 2)
    return [
        ("log", t.log, [r(-1), r(-2), r(-1, 2)], [r(2), r(1, 3), I - 1]),
        ("sqrt", t.sqrt, [r(-1), r(-4)], [r(3), 2 * I]),
        ("pow1/3", lambda u: u**third, [r(-1), r(-8)], [r(2), -I]),
        ("pow3/2", lambda u: u**three_halves, [r(-1), r(-2)], [r(1, 2), 1 + I]),
        ("asin", t.asin, [r(2), r(-2), r(3)], [r(1, 2), r(-1, 3), 2 * I]),
        ("acos", t.acos, [r(2), r(-3)], [r(1, 2), 3 * I]),
        ("atanh", t.atanh, [r(3), r(-2), r(2)], [r(1, 3), r(-1, 2), 2 * I]),
        ("acosh", t.acosh, [r(-2), r(1, 2), r(-1, 2), r(0)], [r(3), 2 * I]),
        ("atan", t.atan, [2 * I, -2 * I, 3 * I], [r(2), I / 2, r(-1)]),
        ("asinh", t.asinh, [2 * I, -3 * I], [r(2), -I / 3]),
        ("lambert_w", t.lambert_w, [r(-1), r(-2)], [r(1), r(-1, 4), I]),
        ("dilog", t.dilog, [r(2), r(3)], [r(1, 2), r(-2), 2 * I]),
        ("Ei", t.exp_integral_ei, [r(-1), r(-2)], [r(2), r(1, 2), I]),
        ("li", t.log_integral, [r(-1), r(1, 2)], [r(2), r(3), I]),
        ("Ci", t.cos_integral, [r(-1), r(-2)], [r(3), r(1, 2), I]),
        ("Chi", t.cosh_integral, [r(-1), r(-3)], [r(2), I]),
        ("EllipticK", t.elliptic_k, [r(2), r(3)], [r(1, 2), r(-2), I]),
        ("EllipticE", t.elliptic_e, [r(2), r(3)], [r(1, 2), r(-1), I]),
    ], E


def cut_free_functions(p):
    """(name, f, points): functions without a cut at these points (poles avoided)."""
    r = lambda n, d=1: _r(p, n, d)  # noqa: E731
    return [
        ("digamma", t.digamma, [r(-1, 2), r(2), r(-3, 2)]), ("gamma", t.gamma, [r(-1, 2), r(3), r(-5, 2)]),
        ("erf", t.erf, [r(2), r(-1)]), ("Si", t.sin_integral, [r(-1), r(2)]), ("Shi", t.sinh_integral, [r(-2), r(1)]),
        ("fresnels", t.fresnels, [r(-1), r(1, 2)]), ("bessel_j0", t.bessel_j0, [r(-2), r(3)]),
        ("trigamma", t.trigamma, [r(-1, 2), r(2)]), ("tanh", t.tanh, [r(-1), r(2)]), ("exp", t.exp, [r(-3)]),
    ]


def wrappers(p, x):
    """(label, w): what is built around f(u)."""
    I = p.imaginary_unit()
    return [
        ("f", lambda f: f), ("f", lambda f: f), ("2+f", lambda f: 2 + f), ("x·f", lambda f: x * f),
        ("f²", lambda f: f**2), ("(1-i)f-x", lambda f: (1 - I) * f - x),
    ]


# ---------------------------------------------------------------- cases

def cases(p, count, seed, family="all"):
    """(label, expression, variable, point): the random families ("cut", "controls" or "all")."""
    rng = random.Random(seed)
    x = p.symbol("x")
    pts = points(p)
    table, E = cut_functions(p)
    free = cut_free_functions(p)
    ws = wrappers(p, x)
    out = []
    kinds = {"cut": ["cut"], "controls": ["off", "free", "agree", "moduli", "branch"],
             "all": ["cut", "cut", "cut", "off", "free", "agree", "moduli", "branch"]}[family]
    for _ in range(count):
        cl, c = rng.choice(pts)
        h = x - c
        sl, s = rng.choice(shapes(p, h))
        kind = rng.choice(kinds)
        if kind in ("cut", "off"):
            name, f, on, off = rng.choice(table)
            g0 = rng.choice(on if kind == "cut" else off)
            wl, w = rng.choice(ws)
            e = w(f(g0 + s))
            label = f"{wl}[{name}({g0} + {sl})]"
        elif kind == "free":
            name, f, at = rng.choice(free)
            g0 = rng.choice(at)
            wl, w = rng.choice(ws)
            e = w(f(g0 + s))
            label = f"{wl}[{name}({g0} + {sl})]"
        elif kind == "agree":
            g0 = p.integer(rng.choice([-1, -2, -3]))
            u = g0 + s
            label, e = rng.choice([
                ("cos √u", t.cos(t.sqrt(u))), ("(√u)²", t.sqrt(u) ** 2), ("exp(2 log u)", t.exp(2 * t.log(u))),
                ("√u·sinh √u", t.sqrt(u) * t.sinh(t.sqrt(u))), ("cosh √u + u", t.cosh(t.sqrt(u)) + u),
                ("√u·√u·x", t.sqrt(u) * t.sqrt(u) * x),
            ])
            label = f"{label}, u = {g0} + {sl}"
        elif kind == "moduli":
            m = t.abs(h)
            label, e = rng.choice([
                ("log(-1 + |h|)", t.log(-1 + m)), ("asin(2 + |h|²)", t.asin(2 + m**2)),
                ("atanh(3 - |h|)", t.atanh(3 - m)), ("√(-4 + |h|)·x", t.sqrt(-4 + m) * x),
                ("Ei(-1 + |h|)", t.exp_integral_ei(-1 + m)), ("lambert_w(-1 + 2|h|)", t.lambert_w(-1 + 2 * m)),
            ])
        else:
            # branch points at which the function stays continuous
            label, e = rng.choice([
                ("√h'", t.sqrt(s)), ("asin(1 + s)", t.asin(1 + s)), ("acos(-1 + s)", t.acos(-1 + s)),
                ("acosh(1 + s)", t.acosh(1 + s)), ("lambert_w(-1/e + s)", t.lambert_w(-1 / E + s)),
                ("dilog(1 + s)", t.dilog(1 + s)), ("EllipticE(1 + s)", t.elliptic_e(1 + s)),
                ("s^(3/2)", s ** p.rational(3, 2)),
            ])
            label = f"{label}, s = {sl}"
        out.append((f"{label} at {cl}", e, x, c))
    return out


def pole_cases(p, count, seed):
    """(label, expression, variable, point, expected): expected "undefined" for an expression
    holding a constant pole, None where mpmath judges."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    half = p.rational(1, 2)
    poles = [
        ("tan(π/2)", lambda k: t.tan((2 * k + 1) * pi * half)), ("tanh(iπ/2)", lambda k: t.tanh((2 * k + 1) * I * pi * half)),
        ("Γ(-k)", lambda k: t.gamma(p.integer(-abs(k)))), ("ψ(-k)", lambda k: t.digamma(p.integer(-abs(k)))),
        ("ψ1(-k)", lambda k: t.trigamma(p.integer(-abs(k)))), ("Ei(0)", lambda k: t.exp_integral_ei(p.integer(0))),
        ("Ci(0)", lambda k: t.cos_integral(p.integer(0))), ("li(1)", lambda k: t.log_integral(p.integer(1))),
        ("atanh(±1)", lambda k: t.atanh(p.integer(1 if k % 2 else -1))), ("atan(±i)", lambda k: t.atan(I if k % 2 else -I)),
        ("1/sin(kπ)", lambda k: 1 / t.sin(k * pi)), ("1/sinh(ikπ)", lambda k: 1 / t.sinh(k * I * pi)),
        ("1/cos(π/2)", lambda k: 1 / t.cos((2 * k + 1) * pi * half)),
        ("1/cosh(iπ/2)", lambda k: 1 / t.cosh((2 * k + 1) * I * pi * half)),
        ("EllipticK(1)", lambda k: t.elliptic_k(p.integer(1))),
    ]
    regular = [
        ("tan(π/3)", lambda k: t.tan(pi / 3)), ("tanh(iπ/3)", lambda k: t.tanh(I * pi / 3)),
        ("Γ(-1/2)", lambda k: t.gamma(-half)), ("ψ(-3/2)", lambda k: t.digamma(p.rational(-3, 2))),
        ("atanh(1/2)", lambda k: t.atanh(half)), ("atan(2i)", lambda k: t.atan(2 * I)),
        ("1/cosh(iπ/3)", lambda k: 1 / t.cosh(I * pi / 3)),
    ]
    pts = points(p)
    out = []
    for _ in range(count):
        kind = rng.choice(["pole", "pole", "regular", "tanh"])
        if kind == "tanh":
            k = rng.choice([-1, 0, 1])
            c = (2 * k + 1) * I * pi * half
            h = x - c
            label, e = rng.choice([
                ("(x-c)·tanh x", h * t.tanh(x)), ("(x-c)²·tanh(x)²", h**2 * t.tanh(x) ** 2),
                ("tanh(x)·sin(x-c)", t.tanh(x) * t.sin(h)), ("(x-c)²/tanh x", h**2 / t.tanh(x)),
                ("1/tanh x", 1 / t.tanh(x)), ("tanh(x)+1/(x-c)", t.tanh(x) + 1 / h),
                ("(x-c)·tanh(x) + x", h * t.tanh(x) + x),
            ])
            out.append((f"{label} at c = {2 * k + 1}iπ/2", e, x, c, None))
            continue
        cl, c = rng.choice(pts)
        h = x - c
        name, f = rng.choice(poles if kind == "pole" else regular)
        P = f(rng.choice([0, 1, 2, -1]))
        label, e = rng.choice([
            ("(x-c)·P", h * P), ("P·x", P * x), ("(x-c)/(P·x + 1)", h / (P * x + 1)), ("x + P·(x-c)²", x + P * h**2),
            ("sin(x-c)·P", t.sin(h) * P), ("(x-c)/(f(x)-P)", h / (t.exp(x) - P)),
        ])
        out.append((f"{label}, P = {name}, at {cl}", e, x, c, "undefined" if kind == "pole" else None))
    return out


def moduli_cases(p, count, seed):
    """(label, expression, variable, point, None): exponentials of moduli and powers written
    through logarithms."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pts = points(p)
    half = p.rational(1, 2)
    out = []
    for _ in range(count):
        cl, c = rng.choice(pts)
        h = x - c
        kind = rng.choice(["exp", "exp", "log", "mixed"])
        if kind == "exp":
            sign = rng.choice([1, -1])
            m = rng.choice([p.integer(1), p.integer(2), half])
            j = rng.choice([0, 1, 2, -1])
            e = t.exp(sign / t.abs(h) ** m) * (h**j if j else 1)
            label = f"exp({sign}/|h|^{m})·h^{j}"
        elif kind == "log":
            w = rng.choice([h, 2 * h, h + h**2, (1 - I) * h, t.sin(h), x])
            q = rng.choice([p.integer(1), p.integer(2), half, p.integer(-1), p.rational(1, 3)])
            r = rng.choice([p.integer(0), x, h, t.sin(x)])
            e = t.exp(q * t.log(w) + r) / w**q
            label = f"exp({q}·log w + r)/w^{q}, w = {w}, r = {r}"
        else:
            e = rng.choice([
                (h * t.exp(1 / t.sqrt(t.abs(h))) * t.exp(-1 / t.sqrt(t.abs(h)))),
                t.exp(-1 / t.abs(h) ** 2) / h, h * t.sin(1 / t.abs(h)), t.abs(h) ** 2 * t.log(t.abs(h)),
                t.exp(1 / t.abs(h + h**2)) * t.exp(-1 / t.abs(h)),
            ])
            label = str(e)
        out.append((f"{label} at {cl}", e, x, c, None))
    return out


# zeros at the point: (label, w(h), order)
def _vanishing(p, h):
    I = p.imaginary_unit()
    return [("h", h, 1), ("2h", 2 * h, 1), ("h²", h**2, 2), ("h+h²", h + h**2, 1), ("sin h", t.sin(h), 1),
            ("(1-i)h³", (1 - I) * h**3, 3), ("3h-h²", 3 * h - h**2, 1)]


def log_quotient_cases(p, count, seed):
    """(label, expression, variable, point, ("exact", value)): R·Π log(w_i)^(k_i) with Σ k_i ≤ 0."""
    rng = random.Random(seed)
    x = p.symbol("x")
    pts = points(p)
    out = []
    for _ in range(count):
        cl, c = rng.choice(pts)
        h = x - c
        ws = _vanishing(p, h)
        n = rng.choice([1, 1, 2])
        powers = []
        for _ in range(n):
            k = rng.choice([1, 2])
            powers.append((rng.choice(ws), k))
            powers.append((rng.choice(ws), -k))
        if rng.random() < 0.25:
            powers.append((rng.choice(ws), -1))
        r_label, R, R_at_c = rng.choice([("1", p.integer(1), p.integer(1)), ("x", x, c), ("e^x", t.exp(x), t.exp(c)),
                                          ("(1+x²)", 1 + x**2, 1 + c**2)])
        e = R
        weight = mpmath.mpf(1)
        total = 0
        for (wl, w, m), k in powers:
            e = e * t.log(w) ** k
            weight *= mpmath.mpf(m) ** k
            total += k
        label = f"{r_label}·" + "·".join(f"log({wl})^{k}" for (wl, _, _), k in powers)
        out.append((f"{label} at {cl}", e, x, c, ("exact", (R_at_c, weight if total == 0 else 0))))
    return out


# ---------------------------------------------------------------- the judge

def behaviour(e, name, c):
    """("value", L), ("none", why) or (None, None): what e does as x → c along the 12 directions."""
    seen = []
    with mpmath.workdps(_DPS):
        cv = mpmath.mpmathify(_value(c))
        for d in _DIRECTIONS:
            try:
                vals = [mpmath.mpmathify(_value(e, {name: cv + d * h})) for h in _STEPS]
            except (ZeroDivisionError, ValueError, OverflowError, TypeError):
                return None, None
            if not all(mpmath.isfinite(v) for v in vals):
                return None, None
            if abs(vals[0]) > 10**12 and abs(vals[1]) > 10 * abs(vals[0]):
                # (real and positive: +∞ from this direction)
                seen.append(("grows", abs(mpmath.im(vals[1])) < 10**-20 * abs(vals[1]) and mpmath.re(vals[1]) > 0))
            elif abs(vals[1] - vals[0]) <= mpmath.mpf(10) ** -8 * (1 + abs(vals[1])):
                seen.append(("value", vals[1]))
            else:
                seen.append((None, None))
    values = [v for k, v in seen if k == "value"]
    if all(k == "grows" for k, _ in seen) and all(pos for _, pos in seen):
        return "value", mpmath.inf
    if any(k == "grows" for k, _ in seen):
        return "none", "its modulus grows without bound"
    if len(values) >= 2:
        spread = max(abs(v - values[0]) for v in values)
        if spread > mpmath.mpf(10) ** -4 * (1 + abs(values[0])):
            return "none", f"directions settle to values {mpmath.nstr(spread, 3)} apart"
    if len(values) == len(seen):
        return "value", values[0]
    return None, None


def judge(case):
    """("right" | "wrong" | "refused" | "undecided", detail, seconds) for one case: (label,
    expression, variable, point) judged by mpmath, or with a fifth entry that says what is
    expected ("undefined": defined nowhere; ("exact", (R(c), w)): the value R(c)·w)."""
    label, e, var, point = case[:4]
    expected = case[4] if len(case) > 4 else None
    name = var.node()[1]
    if expected == "undefined":
        want = ("none", "it holds a constant that is not defined")
    elif expected is not None:
        with mpmath.workdps(_DPS):
            want = ("value", mpmath.mpmathify(_value(expected[1][0])) * expected[1][1])
    else:
        want = behaviour(e, name, point)
    start = time.perf_counter()
    try:
        got = t.limit(e, var, point)
    except t.LimitError as err:
        took = time.perf_counter() - start
        first = str(err).splitlines()[0]
        if want[0] == "none":
            return "right", f"{label}: refused ({want[1]}): {first}", took
        if want[0] is None:
            return "undecided", f"{label}: refused {err.code}", took
        return "refused", f"{label}: {first}, numerically {mpmath.nstr(want[1], 12)}", took
    took = time.perf_counter() - start
    if want[0] == "none":
        return "wrong", f"{label}: got {got.value}, but {want[1]}", took
    if want[0] is None:
        return "undecided", f"{label}: got {got.value}, numerically undecided", took
    if want[1] == mpmath.inf:
        verdict = "right" if str(got.value) == "∞" else "wrong"
        return verdict, f"{label}: got {got.value}, numerically +∞", took
    try:
        with mpmath.workdps(_DPS):
            v = _value(got.value)
    except (KeyError, ZeroDivisionError, ValueError, AssertionError, TypeError):
        return "wrong", f"{label}: got {got.value}, numerically {mpmath.nstr(want[1], 12)}", took
    if abs(v - want[1]) <= mpmath.mpf(10) ** -7 * (1 + abs(want[1])):
        return "right", f"{label}: {got.value}", took
    return "wrong", f"{label}: got {got.value}, numerically {mpmath.nstr(want[1], 12)}", took


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 300
    seed = int(argv[2]) if len(argv) > 2 else 1
    family = argv[3] if len(argv) > 3 else "all"
    shown = int(argv[4]) if len(argv) > 4 else 15
    tally = {"right": 0, "wrong": 0, "refused": 0, "undecided": 0}
    details = {k: [] for k in tally}
    start = time.perf_counter()
    slowest = []
    build = {"poles": pole_cases, "moduli": moduli_cases, "logq": log_quotient_cases}.get(family)
    pool = t.ExprPool()
    for case in (build(pool, n, seed) if build else cases(pool, n, seed, family)):
        verdict, detail, took = judge(case)
        tally[verdict] += 1
        details[verdict].append(detail)
        slowest.append((took, detail))
    slowest.sort(reverse=True)
    print(f"{family} seed {seed}: {tally}  ({time.perf_counter() - start:.1f} s, "
          f"slowest call {slowest[0][0]:.2f} s)")
    for kind in ("wrong", "refused", "undecided"):
        for d in details[kind][:shown]:
            print(f"   {kind}: {d}")
    for took, d in slowest[:3]:
        print(f"   slow {took:.2f} s: {d}")


if __name__ == "__main__":
    main(sys.argv)
