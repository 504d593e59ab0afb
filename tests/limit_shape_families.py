"""Seeded random limits built from shapes that mix functions with branch cuts, poles and
essential singularities with other parts, and their judge by mpmath.

The families (each a generator of cases and a judge that looks only at numbers):

- "compose": at points c off the real axis, with h = x − c: functions with a cut inside sums and
  products (atanh(3 + h)·e^h + h²), a function of a cut function whose value lies on the outer
  cut (log(asin(−1/2 + h))), cut functions under functions that agree across the cut
  (exp(2·atanh(3 + h)), tanh(atanh(3 + h)), cosh(log(−1 + h)), |√(−1 + h)|, re log(−2 + h)),
  arguments that leave the line of the cut (g₀ + (1 + i)²·h) or are real along the imaginary
  direction (g₀ + i·h, g₀ + (i·h)²);
- "branch": arguments that tend to a branch point or an end of the cut at order 1, 2 or 3, alone
  and in quotients (√(h²)/h, (asin(1 + h²) − π/2)²/h², (lambert_w(−1/e + h³) + 1)²/h³);
- "cancel": differences of two values of a cut function that cancel or not (atanh(3 + h) −
  atanh(3 + 2h), log(−1 + h) + log(−1 − h)), (√u)² and √u·√(1/u) forms, cut functions times
  something that vanishes (h·atanh(3 + h));
- "poles": poles of tan, cot, sec, csc, tanh, coth, Γ, ψ and ψ' at complex points α·x + β = p,
  shifted and scaled: the residue (h·tan(αx + β)), a pole (refuse), the finite part
  (ψ(u) + 1/(u − p)), ratios and exponentials of residues;
- "essential": exponentials of 1/h beside moduli at complex points (e^(−1/|h|²)·e^(1/h) → 0,
  e^(−1/|h|)·cos(1/h): none), moduli alone (|h|²/h, conj(h)/h, h·|h|^i);
- "param": a real or positive parameter in the point and in the coefficients (atanh(a + h) at
  c = a·i, h·tan(x − a·i) at π/2 + a·i, log(r + h²) at i, asin(a + h) at 0 on the real line);
- "side": one-sided limits at real points where the argument runs along a cut or crosses its
  end (atanh(1 + x) + log(x)/2 at 0±, (asin(1 + x) − π/2)/√x, Ei(x) − log x, log(x²) − 2 log x);
- "late": limits at +∞ and 0+ that turn late, with nested logarithms and iterated exponentials
  (log(log(log u))^n/log(log u)^ε, exp(exp(ε·u))/exp(u^n), exp(exp(log(u)^α))/u^n,
  (1 + K/log(log u))^(log(log u)), exp(K·(e^u − e^(u + c·e^(−u))))), u = x or 1/x;
- "cutvalue": the special functions on their cuts (Ci, Chi, li, Ei, K, E): arguments that run
  along the cut at real points from either side or both, that reach it from above or below, and
  the combinations free of the cut (Ci(u) − log u, Chi(u) − log u, li(u) − Ei(log u)) at real
  points and off the real axis;
- "atanh": atanh of arguments that tend to its logarithmic points ±1 (±1 + s with s small, cos x,
  1/x at 1, tanh x at ∞), from inside and outside (−1, 1) and from off the real line, at real
  points from either side, at points off the real axis and at +∞, times what vanishes, beside
  logarithms that cancel its growth, over logarithms, in differences and exponentials.

The judge at a complex point evaluates the expression in mpmath (100 digits) at x = c + t·d
for twelve generic directions d and the four exact directions ±1, ±i (along which arguments of
the shapes above lie on their cuts, where each function takes its value on the cut: mpmath's
principal values, which are the conventions documented for talvoro: log and powers continuous
from above onto the negative reals, asin, acos, atanh from below onto (1, ∞) and from above onto
(−∞, −1), ...), t = 10^-24, 10^-32, 10^-40. At a real point it evaluates from the side asked
(both for a two-sided limit) along the real line, and at +∞ at x = 10^24, 10^32, 10^40. A value is known when every direction settles
to one number; "none" when the directions settle to different numbers or some grow without
bound (a pole at a complex point has no sign, so ±∞ there is no value); +∞ (or −∞) when every
direction grows real and positive (negative). Nothing is decided otherwise, and the case is
counted apart ("undecided"). Late turns are judged by the comparison of growth classes they are
built from and confirmed by mpmath far past the turn in formulas of log u.

A value is "right" when it agrees with the numbers, "wrong" otherwise (also a value where the
directions disagree); a refusal is "right" where there is no limit and "refused" where there is
one. With a parameter the value must hold (under its returned conditions) at every sampled
admissible value where they hold, and a refusal is right when some sampled value has no limit.

    PYTHONPATH=build/python python3 tests/limit_shape_families.py [family|all] [count] [seed] [shown]
"""
import random
import re
import sys
import time
from fractions import Fraction

import mpmath

import talvoro as t
from judges import run_families, run_timed
from mp_eval import FUNCS, mp_value

# mpmath's principal values are talvoro's on every cut, as FLINT's complex balls give them at
# exact points of it: Ei on the negative reals and li on (0, 1) the real function's value (the
# mean of the two sides), Ci and Chi on the negative reals and li on them from above
# (Ci(−1) = Ci(1) + iπ, li(−1) = Ei(iπ)), K and E on (1, ∞) from below (K(2) = (1 − i)·K(1/2)/√2).
_EXTRA = {
    "EllipticK": mpmath.ellipk, "EllipticE": mpmath.ellipe, "conjugate": mpmath.conj,
    "re": mpmath.re, "im": mpmath.im, "bessel_j0": lambda z: mpmath.besselj(0, z), "arg": mpmath.arg,
}
_DPS = 160


def value_of(e, env=None):
    saved = {k: FUNCS.get(k) for k in _EXTRA}
    FUNCS.update(_EXTRA)
    try:
        return mp_value(e, env)
    finally:
        for k, v in saved.items():
            if v is None:
                del FUNCS[k]
            else:
                FUNCS[k] = v


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


# ---------------------------------------------------------------- the judge

_GENERIC = tuple(mpmath.expj(mpmath.pi * k / 6 + mpmath.mpf(1) / 7) for k in range(12))
_EXACT = (mpmath.mpc(1, 0), mpmath.mpc(0, 1), mpmath.mpc(-1, 0), mpmath.mpc(0, -1))
_STEPS = tuple(mpmath.mpf(10) ** -k for k in (24, 32, 40))


def _classify(vals):
    """What one sequence of values does: ("value", v), ("grows", sign or None) or (None, None)."""
    if not all(mpmath.isfinite(v) for v in vals):
        return None, None
    a = [abs(v) for v in vals]
    if a[-2] > 10**10 and a[-1] > 10 * a[-2] and a[-2] > 10 * a[-3] / 1000:
        v = vals[-1]
        real = abs(mpmath.im(v)) < mpmath.mpf(10) ** -20 * abs(v)
        return "grows", (int(mpmath.sign(mpmath.re(v))) if real else None)
    if abs(vals[-1] - vals[-2]) <= mpmath.mpf(10) ** -9 * (1 + abs(vals[-1])) and \
            abs(vals[-2] - vals[-3]) <= mpmath.mpf(10) ** -5 * (1 + abs(vals[-1])):
        return "value", vals[-1]
    return None, None


def behaviour(e, env, sequences):
    """("value", L), ("inf", ±1), ("none", why) or (None, None) from the sequences of points
    (lists of bindings) that approach the limit point."""
    seen = []
    with mpmath.workdps(_DPS):
        for seq in sequences:
            try:
                vals = [mpmath.mpmathify(value_of(e, b)) for b in seq]
            except (ZeroDivisionError, ValueError, OverflowError, TypeError):
                seen.append(("fail", None))
                continue
            seen.append(_classify(vals))
    kinds = [k for k, _ in seen]
    if "fail" in kinds:
        # undefined along some direction (a pole hit exactly, a function mpmath refuses there)
        rest = [s for s in seen if s[0] != "fail"]
        if not rest:
            return None, None
        seen = rest
        kinds = [k for k, _ in seen]
    values = [v for k, v in seen if k == "value"]
    if all(k == "grows" for k in kinds):
        signs = {s for _, s in seen}
        if len(signs) == 1 and None not in signs:
            return "inf", signs.pop()
        return "none", "its modulus grows without bound in every direction, with no one sign"
    if "grows" in kinds and values:
        return "none", "some directions grow without bound, others settle"
    if len(values) >= 2:
        spread = max(abs(v - values[0]) for v in values)
        if spread > mpmath.mpf(10) ** -6 * (1 + abs(values[0])):
            return "none", f"directions settle to values {mpmath.nstr(spread, 3)} apart"
    if len(values) == len(seen):
        return "value", values[0]
    return None, None


def complex_sequences(name, c, env):
    with mpmath.workdps(_DPS):
        cv = mpmath.mpmathify(value_of(c, env))
        return [[dict(env, **{name: cv + d * s}) for s in _STEPS] for d in _GENERIC + _EXACT]


def real_sequences(name, r, side, env):
    with mpmath.workdps(_DPS):
        rv = mpmath.mpmathify(value_of(r, env))
        sides = {"+": [1], "-": [-1], None: [1, -1]}[side]
        return [[dict(env, **{name: rv + sg * s}) for s in _STEPS] for sg in sides]


def infinity_sequences(name, env):
    with mpmath.workdps(_DPS):
        return [[dict(env, **{name: 1 / s}) for s in _STEPS]]


def _is_real_point(c, env):
    with mpmath.workdps(_DPS):
        return mpmath.im(mpmath.mpmathify(value_of(c, env))) == 0


def _is_inf(got, sign):
    s = str(got)
    return s == "∞" if sign > 0 else s in ("(-1 * ∞)", "(∞ * -1)")


def agrees(got, want, env):
    kind, ref = want
    if kind == "inf":
        return _is_inf(got, ref)
    if kind != "value":
        return False
    try:
        with mpmath.workdps(_DPS):
            v = value_of(got, env)
    except (KeyError, ZeroDivisionError, ValueError, AssertionError, TypeError):
        return False
    return abs(v - ref) <= mpmath.mpf(10) ** -7 * (1 + abs(ref))


_COND = re.compile(r"^(.*?)\s*(≠|<=|>=|≤|≥|<|>|=)\s*(.*)$")
_CFUNCS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "log": mpmath.log, "sqrt": mpmath.sqrt,
           "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tan": mpmath.tan, "abs": abs, "atanh": mpmath.atanh,
           "re": mpmath.re, "im": mpmath.im}


def condition_holds(text, env):
    """Whether a displayed side condition holds at the parameter values env; None when it cannot
    be read."""
    m = _COND.match(text.strip())
    if not m:
        return None
    lhs, op, rhs = m.groups()
    scope = dict(_CFUNCS, pi=mpmath.pi, I=mpmath.mpc(0, 1), **env)
    try:
        with mpmath.workdps(40):
            a = eval(lhs.replace("^", "**"), {"__builtins__": {}}, scope)  # noqa: S307
            b = eval(rhs.replace("^", "**"), {"__builtins__": {}}, scope)  # noqa: S307
    except Exception:  # noqa: BLE001 - a condition of another shape
        return None
    d = a - b
    if op == "≠":
        return abs(d) > 1e-25
    if op == "=":
        return abs(d) <= 1e-25
    if abs(mpmath.im(d)) > 1e-25:
        return False
    d = mpmath.re(d)
    return {"<": d < 0, ">": d > 0, "<=": d <= 0, "≤": d <= 0, ">=": d >= 0, "≥": d >= 0}[op]


def side_conditions(result):
    out = []
    for step in result.steps:
        out.extend(step["side_conditions"])
    return out


def judge(case):
    """("right" | "wrong" | "refused" | "undecided", detail, seconds).

    A case is a dict: label, e, x, point, direction, kind ("complex", "real", "infinity" or "late"), and for
    parameters "params" (a list of environments: names to mpmath numbers), for late turns
    "want" (("value", Fraction | mpf) or ("inf", ±1))."""
    label, e, x, point, direction = case["label"], case["e"], case["x"], case["point"], case["direction"]
    name = x.node()[1]
    envs = case.get("params") or [{}]
    wants = []
    for env in envs:
        if case["kind"] == "late":
            wants.append(case["want"])
        elif case["kind"] == "infinity":
            wants.append(behaviour(e, env, infinity_sequences(name, env)))
        elif case["kind"] == "complex" and not _is_real_point(point, env):
            wants.append(behaviour(e, env, complex_sequences(name, point, env)))
        else:
            wants.append(behaviour(e, env, real_sequences(name, point, direction, env)))
    start = time.perf_counter()
    try:
        got = t.limit(e, x, point, direction) if direction else t.limit(e, x, point)
    except t.LimitError as err:
        took = time.perf_counter() - start
        first = str(err).splitlines()[0]
        nones = [w for w in wants if w[0] == "none"]
        if nones:
            return "right", f"{label}: refused ({nones[0][1]}): {first}", took
        if err.code == "E-LIMIT-006" and len({w[0] for w in wants}) > 1:
            # the limit is a value for some parameter values and infinite for others: asking for
            # the sign of the parameter is the answer
            return "right", f"{label}: refused, its kind changes with the parameter: {first}", took
        if any(w[0] is None for w in wants):
            return "undecided", f"{label}: refused {err.code}: {first}", took
        shown = "; ".join(f"{mpmath.nstr(w[1], 10)}" if w[0] == "value" else f"{w[0]} {w[1]}" for w in wants[:3])
        return "refused", f"{label}: {first}  [numerically {shown}]", took
    except t.TalvoroError as err:
        took = time.perf_counter() - start
        return "refused", f"{label}: other error {type(err).__name__}: {str(err).splitlines()[0]}", took
    took = time.perf_counter() - start
    conds = side_conditions(got)
    decided = 0
    for env, want in zip(envs, wants):
        held = [condition_holds(c, env) for c in conds]
        if any(h is False for h in held):
            continue  # the answer does not claim this parameter value
        if any(h is None for h in held):
            return "undecided", f"{label}: got {got.value} under unreadable {conds}", took
        if want[0] is None:
            continue
        if want[0] == "none":
            return "wrong", f"{label}: got {got.value} {conds or ''} at {env or ''}, but {want[1]}", took
        if not agrees(got.value, want, env):
            return "wrong", (f"{label}: got {got.value} {conds or ''} at {env or ''}, numerically "
                             f"{mpmath.nstr(want[1], 12) if want[0] == 'value' else want}"), took
        decided += 1
    if decided == 0:
        return "undecided", f"{label}: got {got.value} {conds or ''}, numerically undecided", took
    return "right", f"{label}: {got.value} {conds or ''}", took


# ---------------------------------------------------------------- points, shapes, functions

def complex_points(p):
    I = p.imaginary_unit()
    s = lambda n: t.sqrt(p.integer(n))  # noqa: E731
    return [
        ("2-i", 2 - I), ("-3i/2", p.rational(-3, 2) * I), ("1/3+i/2", p.rational(1, 3) + I / 2),
        ("√3+i", s(3) + I), ("-1-i", -1 - I), ("(√5-i)/2", (s(5) - I) / 2), ("i/3", I / 3),
        ("3+2i", 3 + 2 * I), ("(-1+i√3)/2", (-1 + I * s(3)) / 2),
    ]


def small_shapes(p, h):
    """(label, s(h), order): arguments that vanish at h = 0, with their order."""
    I = p.imaginary_unit()
    return [
        ("h", h, 1), ("(1+i)²h", (1 + I) ** 2 * h, 1), ("i·h", I * h, 1), ("(i·h)²", (I * h) ** 2, 2),
        ("h²", h**2, 2), ("-h³", -(h**3), 3), ("(2-i)h³", (2 - I) * h**3, 3), ("i·h²", I * h**2, 2),
        ("sin(h)²", t.sin(h) ** 2, 2), ("h+h²", h + h**2, 1), ("tan h", t.tan(h), 1), ("e^h-1", t.exp(h) - 1, 1),
        ("log(1+h)", t.log(1 + h), 1), ("h·e^h", h * t.exp(h), 1), ("sinh(i·h)", t.sinh(I * h), 1),
        ("h/(1-h)", h / (1 - h), 1), ("h²+h³", h**2 + h**3, 2), ("i·sin h", I * t.sin(h), 1),
    ]


def cut_table(p):
    """(name, f, points of the cut, points off it, branch points where f is continuous)."""
    I = p.imaginary_unit()
    r = lambda n, d=1: _q(p, Fraction(n, d))  # noqa: E731
    E = t.exp(p.integer(1))
    return [
        ("log", t.log, [r(-1), r(-2), r(-1, 3)], [r(2), I - 2], []),
        ("sqrt", t.sqrt, [r(-1), r(-4)], [r(3), -I], [r(0)]),
        ("pow1/3", lambda u: u ** p.rational(1, 3), [r(-1), r(-27)], [r(8)], [r(0)]),
        ("pow i", lambda u: u**I, [r(-1), r(-2)], [r(2)], []),
        ("asin", t.asin, [r(2), r(-3)], [r(1, 2), 2 * I], [r(1), r(-1)]),
        ("acos", t.acos, [r(3), r(-2)], [r(-1, 2)], [r(1), r(-1)]),
        ("atan", t.atan, [2 * I, -3 * I], [r(3), I / 2], []),
        ("asinh", t.asinh, [2 * I, -2 * I], [r(-1), I / 3], [I, -I]),
        ("acosh", t.acosh, [r(-2), r(0), r(1, 2), r(-1)], [r(2)], [r(1)]),
        ("atanh", t.atanh, [r(2), r(-3), r(3)], [r(1, 2), 3 * I], []),
        ("lambert_w", t.lambert_w, [r(-1), r(-2)], [r(1), r(-1, 4)], [-1 / E]),
        ("dilog", t.dilog, [r(2), r(3)], [r(-1), r(1, 2)], [r(1)]),
        ("Ei", t.exp_integral_ei, [r(-1), r(-2)], [r(1)], []),
        ("li", t.log_integral, [r(-1), r(1, 2)], [r(2)], []),
        ("Ci", t.cos_integral, [r(-1), r(-1, 2)], [r(2)], []),
        ("Chi", t.cosh_integral, [r(-1)], [r(1)], []),
        ("EllipticK", t.elliptic_k, [r(2), r(3)], [r(1, 2), r(-1)], []),
        ("EllipticE", t.elliptic_e, [r(2), r(3)], [r(1, 2)], [r(1)]),
    ]


def _case(label, e, x, point, direction=None, kind="complex", **kw):
    d = {"label": label, "e": e, "x": x, "point": point, "direction": direction, "kind": kind}
    d.update(kw)
    return d


# ---------------------------------------------------------------- family: compose

def compose_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    table = cut_table(p)
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p))
        h = x - c
        sl, s, _ = rng.choice(small_shapes(p, h))
        kind = rng.choice(["around", "around", "inner", "agree", "agree", "leave"])
        if kind in ("around", "leave"):
            name, f, on, off, _b = rng.choice(table)
            g0 = rng.choice(on if rng.random() < 0.75 else off)
            if kind == "leave":
                s = rng.choice([(1 + I) ** 2 * h, I * h, (I * h) ** 2, I * t.sin(h), (1 - I) ** 2 * h**2, I**3 * h])
                sl = str(s)
            F = f(g0 + s)
            wl, e = rng.choice([
                ("F·e^h + h²", F * t.exp(h) + h**2), ("F + cos h", F + t.cos(h)), ("F·(x + 1)", F * (x + 1)),
                ("F − x²", F - x**2), ("F/(2 + h)", F / (2 + h)), ("F·sin(h + 1)", F * t.sin(h + 1)),
                ("exp(F)", t.exp(F)), ("F³ + F", F**3 + F), ("log F", t.log(F)), ("1/(F + 5)", 1 / (F + 5)),
            ])
            label = f"{wl}, F = {name}({g0} + {sl}) at {cl}"
        elif kind == "inner":
            # an outer cut function of an inner value that lies on the outer cut (or off it)
            inner = rng.choice([
                ("asin(-1/2 + s)", t.asin(p.rational(-1, 2) + s)), ("atanh(-1/2 + s)", t.atanh(p.rational(-1, 2) + s)),
                ("atanh(9/10 + s)", t.atanh(p.rational(9, 10) + s)), ("asin(1/2 + s)", t.asin(p.rational(1, 2) + s)),
                ("log(1/2 + s)", t.log(p.rational(1, 2) + s)), ("log(3 + s)", t.log(3 + s)),
                ("cos(π + s) − 1", t.cos(pi + s) - 1), ("acos(1/2 + s)", t.acos(p.rational(1, 2) + s)),
                ("sqrt(4 + s)", t.sqrt(4 + s)), ("atan(3 + s)", t.atan(3 + s)), ("exp(s) - 3", t.exp(s) - 3),
            ])
            outer = rng.choice([("log", t.log), ("sqrt", t.sqrt), ("asin", t.asin), ("acosh", t.acosh),
                                ("atanh", t.atanh), ("pow1/3", lambda u: u ** p.rational(1, 3)), ("Ei", t.exp_integral_ei)])
            e = outer[1](inner[1])
            if rng.random() < 0.4:
                e = e * t.exp(h) + h
            label = f"{outer[0]}({inner[0]}), s = {sl} at {cl}"
        else:
            # cut functions under functions that take one value on both sides of the cut
            g = lambda v: p.integer(v) + s  # noqa: E731
            label, e = rng.choice([
                ("exp(2·atanh(3 + s))", t.exp(2 * t.atanh(g(3)))), ("tanh(atanh(3 + s))", t.tanh(t.atanh(g(3)))),
                ("cosh(log(-1 + s))", t.cosh(t.log(g(-1)))), ("|√(-1 + s)|", t.abs(t.sqrt(g(-1)))),
                ("re log(-2 + s)", t.re(t.log(g(-2)))), ("sin(asin(2 + s))", t.sin(t.asin(g(2)))),
                ("cos(2·acos(3 + s))", t.cos(2 * t.acos(g(3)))), ("sinh(asinh(2i + s))", t.sinh(t.asinh(2 * I + s))),
                ("W·e^W, W = lambert_w(-1 + s)", t.lambert_w(g(-1)) * t.exp(t.lambert_w(g(-1)))),
                ("exp(log(-2 + s))·x", t.exp(t.log(g(-2))) * x), ("(-1 + s)^(1/3) cubed", (g(-1) ** p.rational(1, 3)) ** 3),
                ("cosh(acosh(-2 + s))", t.cosh(t.acosh(g(-2)))), ("tan(atan(2i + s))", t.tan(t.atan(2 * I + s))),
                ("im log(-2 + s)", t.im(t.log(g(-2)))), ("exp(atanh(3 + s))", t.exp(t.atanh(g(3)))),
                ("cos(log(-1 + s))", t.cos(t.log(g(-1)))), ("sin(acos(3 + s))²", t.sin(t.acos(g(3))) ** 2),
                ("|atanh(3 + s)|", t.abs(t.atanh(g(3)))), ("exp(4·log(-1 + s))", t.exp(4 * t.log(g(-1)))),
            ])
            label = f"{label}, s = {sl} at {cl}"
        out.append(_case(label, e, x, c))
    return out


# ---------------------------------------------------------------- family: branch

def branch_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    E = t.exp(p.integer(1))
    half = p.rational(1, 2)
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p))
        h = x - c
        shapes = [sh for sh in small_shapes(p, h)]
        sl, s, m = rng.choice(shapes)
        # (label, F(s), F at the branch point, order of F − F(b) in s: 1/2 or 1 or log)
        name, F, Fb = rng.choice([
            ("√s", t.sqrt(s), p.integer(0)), ("asin(1 + s)", t.asin(1 + s), pi / 2),
            ("acos(-1 + s)", t.acos(-1 + s), pi), ("acosh(1 + s)", t.acosh(1 + s), p.integer(0)),
            ("lambert_w(-1/e + s)", t.lambert_w(-1 / E + s), p.integer(-1)), ("asinh(i + s)", t.asinh(I + s), I * pi / 2),
            ("dilog(1 + s)", t.dilog(1 + s), pi**2 / 6), ("EllipticE(1 + s)", t.elliptic_e(1 + s), p.integer(1)),
            ("s^(3/2)", s ** p.rational(3, 2), p.integer(0)), ("s^(1/3)", s ** p.rational(1, 3), p.integer(0)),
            ("√(s + s²)", t.sqrt(s + s**2), p.integer(0)), ("atanh(1 + s)", t.atanh(1 + s), None),
            ("log s", t.log(s), None), ("atan(i + s)", t.atan(I + s), None), ("EllipticK(1 + s)", t.elliptic_k(1 + s), None),
        ])
        k = rng.choice([1, 2, 2, 3, 4])
        if Fb is None:
            # logarithmic branch points: F·s^k, F·h^k, exp(F)-type combinations
            label, e = rng.choice([
                (f"F·h^{k}", F * h**k), ("F", F), ("F/log h", F / t.log(h)), ("exp(-F)·(2 + h)", t.exp(-F) * (2 + h)),
                ("F·sin(h)", F * t.sin(h)), ("F − F(2h)", F - F),
            ])
        else:
            D = F - Fb
            # the power of h that makes D^k finite: D ~ s^(1/2) for most, so D^k ~ h^(m·k/2)
            j = rng.choice([0, 1, 2, 3])
            label, e = rng.choice([
                ("F", F), ("F + x", F + x), (f"(F - F(b))^{k}/h^{j}", D**k / h**j), (f"(F - F(b))^{k}", D**k),
                (f"(F - F(b))/(F - F(b) + h)", D / (D + h)), ("(F - F(b))·log h", D * t.log(h)),
                (f"(F - F(b))^{k}·h^{j}·e^h", D**k * h**j * t.exp(h)),
            ])
        out.append(_case(f"{label}, F = {name}, s = {sl} at {cl}", e, x, c))
    return out


# ---------------------------------------------------------------- family: cancel

def cancel_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    table = [row for row in cut_table(p) if row[2]]
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p))
        h = x - c
        sl, s, _ = rng.choice(small_shapes(p, h))
        name, f, on, off, _b = rng.choice(table)
        g0 = rng.choice(on)
        kind = rng.choice(["same", "same", "curve", "opposite", "roots", "vanish", "vanish"])
        expected = None
        if kind == "same":
            # s₂ a function of s with real coefficients: real exactly where s is, so that the two
            # arguments meet the cut along the same curves and always lie on one side of it
            s2l, s2 = rng.choice([("2s", 2 * s), ("s + s²", s + s**2), ("s/(1 + s)", s / (1 + s)), ("s", s),
                                  ("3s − s³", 3 * s - s**3), ("sin s", t.sin(s))])
            w = rng.choice([0, 1])
            e = f(g0 + s) - f(g0 + s2) + (x if w else 0)
            label = f"{name}({g0} + s) − {name}({g0} + {s2l}){' + x' if w else ''}"
        elif kind == "curve":
            # s₂ = s·G(h), G real on the real h-line only: the curves where s and s₂ are real
            # coincide when s is of order 1 with real coefficients in h (then both are real
            # exactly on the real line), and part otherwise, tangent at the point, with a thin
            # region between them where the two arguments lie on opposite sides of the cut
            # (which straight rays miss): there the difference tends to the jump, no limit.
            s2l, s2 = rng.choice([("s·e^h", s * t.exp(h)), ("s/(1 + h)", s / (1 + h)), ("3s + h·s", 3 * s + h * s)])
            e = f(g0 + s) - f(g0 + s2)
            label = f"{name}({g0} + s) − {name}({g0} + {s2l})"
            real_order_one = _real_of_order_one(s, x, c, 1 if name not in ("atan", "asinh") else -1j)
            expected = ("value", mpmath.mpf(0)) if real_order_one else ("none", "the arguments lie on opposite sides of the cut between two tangent curves")
        elif kind == "opposite":
            s2l, s2 = rng.choice([("-s", -s), ("s²", s**2), ("i·s", I * s), ("-2s + s²", -2 * s + s**2), ("s³", s**3)])
            e = f(g0 + s) + rng.choice([-1, 1]) * f(g0 + s2)
            label = f"{name}({g0} + s) ± {name}({g0} + {s2l})"
        elif kind == "roots":
            u = p.integer(rng.choice([-1, -2, -3])) + s
            label, e = rng.choice([
                ("√u·√u", t.sqrt(u) * t.sqrt(u)), ("(√u)²·x", t.sqrt(u) ** 2 * x), ("√u·√(1/u)", t.sqrt(u) * t.sqrt(1 / u)),
                ("√(u²)", t.sqrt(u**2)), ("√(u²)/u", t.sqrt(u**2) / u), ("log u + log(1/u)", t.log(u) + t.log(1 / u)),
                ("log(u²) − 2 log u", t.log(u**2) - 2 * t.log(u)), ("u^(1/3)·u^(2/3)", u ** p.rational(1, 3) * u ** p.rational(2, 3)),
                ("(u^(1/2))^4", (u ** p.rational(1, 2)) ** 4), ("√u·√(4u)", t.sqrt(u) * t.sqrt(4 * u)),
                ("√(u³)/(u·√u)", t.sqrt(u**3) / (u * t.sqrt(u))), ("u^i·u^(-i)", u**I * u ** (-I)),
            ])
            label = f"{label}, u = {u}"
        else:
            F = f(g0 + s)
            label, e = rng.choice([
                ("h·F", h * F), ("sin(h)·F + 1", t.sin(h) * F + 1), ("s·F", s * F), ("(F − F)·x", (F - F) * x),
                ("h²·F²", h**2 * F**2), ("(e^h − 1)·F + x", (t.exp(h) - 1) * F + x), ("h·log(h)·F", h * t.log(h) * F),
                ("F·h/(1 + F·h)", F * h / (1 + F * h)), ("exp(h·F)", t.exp(h * F)),
            ])
            label = f"{label}, F = {name}({g0} + s)"
        out.append(_case(f"{label}, s = {sl} at {cl}", e, x, c, expected=expected))
    return out


def _real_of_order_one(s, x, c, rot):
    """Whether rot·s(x) is real for x = c + t, t real (numerically, at 60 digits), and of order 1
    in t: then it is a real-analytic function of t near 0 with a simple zero."""
    name = x.node()[1]
    with mpmath.workdps(60):
        cv = mpmath.mpmathify(value_of(c))
        t1, t2 = mpmath.mpf(10) ** -6, 2 * mpmath.mpf(10) ** -6
        v1 = rot * mpmath.mpmathify(value_of(s, {name: cv + t1}))
        v2 = rot * mpmath.mpmathify(value_of(s, {name: cv + t2}))
        if abs(mpmath.im(v1)) > mpmath.mpf(10) ** -45 or abs(mpmath.im(v2)) > mpmath.mpf(10) ** -45:
            return False
        return abs(v2 / v1 - 2) < mpmath.mpf(10) ** -3


# ---------------------------------------------------------------- family: poles

def pole_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    half = p.rational(1, 2)
    out = []
    # (name, F, pole p_k as a function of k, residue of F at p_k as an mpmath function of k, order)
    fams = [
        ("tan", t.tan, lambda k: (2 * k + 1) * pi * half),
        ("cot", lambda u: 1 / t.tan(u), lambda k: k * pi),
        ("sec", lambda u: 1 / t.cos(u), lambda k: (2 * k + 1) * pi * half),
        ("csc", lambda u: 1 / t.sin(u), lambda k: k * pi),
        ("tanh", t.tanh, lambda k: (2 * k + 1) * I * pi * half),
        ("coth", lambda u: 1 / t.tanh(u), lambda k: k * I * pi),
        ("sech", lambda u: 1 / t.cosh(u), lambda k: (2 * k + 1) * I * pi * half),
        ("Γ", t.gamma, lambda k: p.integer(-abs(k))),
        ("ψ", t.digamma, lambda k: p.integer(-abs(k))),
        ("ψ'", t.trigamma, lambda k: p.integer(-abs(k))),
    ]
    alphas = [p.integer(1), p.integer(2), -half, I, 1 + I, p.rational(3, 2)]
    betas = [I, -I, 1 + I, half - 2 * I, p.integer(0), 3 * I]
    for _ in range(count):
        name, F, pk = rng.choice(fams)
        k = rng.choice([0, 1, -1, 2])
        al, be = rng.choice(alphas), rng.choice(betas)
        if name in ("Γ", "ψ", "ψ'") and be == 0:
            be = I
        c = (pk(k) - be) / al
        u = al * x + be
        h = x - c
        Fu = F(u)
        j = rng.choice([1, 2])
        label, e = rng.choice([
            ("h·F(u)", h * Fu), ("F(u)", Fu), ("h²·F(u)", h**2 * Fu), ("F(u)·sin(αh)", Fu * t.sin(al * h)),
            ("1/F(u)", 1 / Fu), ("exp(h·F(u))", t.exp(h * Fu)), ("(h·F(u))²", (h * Fu) ** 2),
            ("F(u) + 1/(u − p)", Fu + 1 / (u - pk(k))), ("F(u) − 1/(u − p)", Fu - 1 / (u - pk(k))),
            (f"h^{j}·F(u)·F(u + π/2)", h**j * Fu * F(u + pi / 2)), ("F(u)/F(2u − p)", Fu / F(2 * u - pk(k))),
            ("h·F(u) + x", h * Fu + x), ("F(u)·h/(1 + h·F(u))", Fu * h / (1 + h * Fu)),
            ("h²·F(u)²", h**2 * Fu**2), ("F(u)^(-2)·x", Fu ** (-2) * x), ("(u − p)·F(u) − F(u)·h·α", (u - pk(k)) * Fu - Fu * h * al),
        ])
        out.append(_case(f"{label}, F = {name}, u = {al}·x + {be}, pole {pk(k)}, c = {c}", e, x, c))
    return out


# ---------------------------------------------------------------- family: essential

def essential_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p))
        h = x - c
        m = t.abs(h)
        k = rng.choice([0, 1, 2, -1, 5])
        q = rng.choice([p.integer(1), p.integer(2), p.rational(1, 2)])
        hk = h**k if k else p.integer(1)
        label, e = rng.choice([
            ("e^(1/h)·h^k", t.exp(1 / h) * hk), ("e^(-1/|h|²)·e^(1/h)·h^k", t.exp(-1 / m**2) * t.exp(1 / h) * hk),
            ("e^(-2/|h|)·cos(1/h)", t.exp(-2 / m) * t.cos(1 / h)), ("e^(-1/|h|)·cos(1/h)", t.exp(-1 / m) * t.cos(1 / h)),
            ("e^(-1/|h|)·e^(1/h)", t.exp(-1 / m) * t.exp(1 / h)), ("e^(-2/|h|²)·e^(1/h²)", t.exp(-2 / m**2) * t.exp(1 / h**2)),
            ("e^(-1/|h|²)·e^(1/h²)", t.exp(-1 / m**2) * t.exp(1 / h**2)), ("e^(1/|h|^q)·e^(-1/|h|^(2q))·h^k", t.exp(1 / m**q) * t.exp(-1 / m ** (2 * q)) * hk),
            ("e^(1/|h|²)·e^(-1/|h|)", t.exp(1 / m**2) * t.exp(-1 / m)), ("|h|²/h", m**2 / h), ("conj(h)/h", t.conjugate(h) / h),
            ("h·|h|^i", h * m**I), ("|h|^i", m**I), ("h^k·sin(1/|h|)", hk * t.sin(1 / m)), ("e^(-1/|h|^q)/h^5", t.exp(-1 / m**q) / h**5),
            ("re(h)²/|h|² + im(h)²/|h|²", (t.re(h) ** 2 + t.im(h) ** 2) / m**2), ("re(h)/h", t.re(h) / h),
            ("e^(1/h)·e^(-1/h)·x", t.exp(1 / h) * t.exp(-1 / h) * x), ("e^(1/h + 1/|h|)", t.exp(1 / h + 1 / m)),
            ("h·e^(sin(1/h))", h * t.exp(t.sin(1 / h))), ("e^(-1/|h|)·sin(1/h)^2", t.exp(-1 / m) * t.sin(1 / h) ** 2),
            ("e^(i/|h|)·h", t.exp(I / m) * h), ("e^(i/|h|)", t.exp(I / m)),
        ])
        expected = None
        if label in ("h·|h|^i", "e^(i/|h|)·h"):
            expected = ("value", mpmath.mpf(0))
        elif label in ("|h|^i", "e^(i/|h|)", "h·e^(sin(1/h))"):
            expected = ("none", "it turns around the circle without settling")
        out.append(_case(f"{label}, k = {k}, q = {q} at {cl}", e, x, c, expected=expected))
    return out


# ---------------------------------------------------------------- family: param

_POS = [mpmath.mpf("0.3"), mpmath.mpf("0.77"), mpmath.mpf("1.6"), mpmath.mpf("2.9"), mpmath.mpf("7.25")]
_REAL = [mpmath.mpf("-2.1"), mpmath.mpf("-0.6"), mpmath.mpf("0.45"), mpmath.mpf("1.3"), mpmath.mpf("3.7")]


def param_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    a = p.symbol("a", t.Domain.Positive)
    r = p.symbol("r", t.Domain.Real)
    out = []
    for _ in range(count):
        use_a = rng.random() < 0.6
        q, qn, samples = (a, "a", _POS) if use_a else (r, "r", _REAL)
        envs = [{qn: v} for v in samples]
        where = rng.choice(["complex", "complex", "real"])
        if where == "complex":
            cl, c = rng.choice([("q·i", q * I) if use_a else ("q + i", q + I), ("q + i", q + I), ("1 + q·i", 1 + q * I) if use_a else ("2i", 2 * I),
                                ("i", I), ("q + q·i", q + q * I) if use_a else ("-1 + i/2", -1 + I / 2)])
            h = x - c
            s = rng.choice([h, h**2, I * h, q * h, (1 + q) * h**3])
            label, e = rng.choice([
                ("atanh(q + s)", t.atanh(q + s)), ("asin(q + s)·x", t.asin(q + s) * x), ("log(q + s)", t.log(q + s)),
                ("log(-q + s) + h", t.log(-q + s) + h), ("√(q - 1 + s)", t.sqrt(q - 1 + s)), ("h·atanh(q + s)", h * t.atanh(q + s)),
                ("atanh(3 + q·s)", t.atanh(3 + q * s)), ("atanh(3 + s)·h^2", t.atanh(3 + s) * h**2),
                ("log(q² + 1 + s)", t.log(q**2 + 1 + s)), ("acosh(q + s)", t.acosh(q + s)), ("q·log(-1 - q² + s)", q * t.log(-1 - q**2 + s)),
                ("h·tan(x − c + π/2)", h * t.tan(h + pi / 2)), ("tan(x − q·i)·(x − π/2 − q·i)", t.tan(x - q * I) * (x - pi / 2 - q * I)),
                ("(x − c)/(e^x − e^c)", h / (t.exp(x) - t.exp(c))), ("Γ(x − c − 1)·h", t.gamma(h - 1) * h),
                ("exp(-1/|h|)·h^(-3)", t.exp(-1 / t.abs(h)) * h ** (-3)), ("exp(q/h)", t.exp(q / h)),
                ("dilog(q + s)", t.dilog(q + s)), ("lambert_w(-q + s)", t.lambert_w(-q + s)),
            ])
            out.append(_case(f"{label}, s = {s} at {cl}", e, x, c, params=envs))
        else:
            side = rng.choice(["+", "-", None])
            r0 = rng.choice([p.integer(0), q, p.integer(1)])
            hx = x - r0
            label, e = rng.choice([
                ("asin(q + hx)", t.asin(q + hx)), ("atanh(q + hx)", t.atanh(q + hx)), ("log(q - 1 + hx)", t.log(q - 1 + hx)),
                ("√(q + hx)·hx", t.sqrt(q + hx) * hx), ("log(hx)·hx^q", t.log(hx) * hx**q), ("hx^q·log(hx)²", hx**q * t.log(hx) ** 2),
                ("atanh(q·(1 + hx))", t.atanh(q * (1 + hx))), ("(asin(1 + q·hx) - π/2)/√hx", (t.asin(1 + q * hx) - pi / 2) / t.sqrt(hx)),
                ("acosh(q + hx)", t.acosh(q + hx)), ("atanh(1 + q·hx) + log(hx)/2", t.atanh(1 + q * hx) + t.log(hx) / 2),
                ("(1 + q·hx)^(1/hx)", (1 + q * hx) ** (1 / hx)), ("hx^hx·q", hx**hx * q),
                ("log(q² - 1 + hx²)", t.log(q**2 - 1 + hx**2)), ("√(-q - hx²)", t.sqrt(-q - hx**2)),
            ])
            out.append(_case(f"{label}, hx = x − {r0} at {r0}{side or ''}", e, x, r0, side, kind="real", params=envs))
    return out


# ---------------------------------------------------------------- family: side

def side_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    E = t.exp(p.integer(1))
    out = []
    for _ in range(count):
        r0 = rng.choice([p.integer(0), p.integer(1), p.rational(-1, 2), p.integer(3)])
        X = x - r0
        side = rng.choice(["+", "-", "+", "-", None])
        sx = rng.choice([X, -X, X**2, -(X**3), t.sin(X), X * t.exp(x), 2 * X + X**2, t.tan(X), t.sinh(X)])
        kind = rng.choice(["on", "on", "end", "mixed"])
        if kind == "on":
            name, f, on, _off, _b = rng.choice([row for row in cut_table(p) if row[0] not in ("atan", "asinh")])
            g0 = rng.choice(on)
            F = f(g0 + sx)
            label, e = rng.choice([("F", F), ("F·x + 1", F * x + 1), ("log F", t.log(F)), ("F²", F**2), ("√F", t.sqrt(F)),
                                   ("F − F(g0)", F - f(g0)), ("(F − F(g0))/X", (F - f(g0)) / X)])
            label = f"{label}, F = {name}({g0} + {sx})"
        elif kind == "end":
            label, e = rng.choice([
                ("atanh(1 + X) + log(X)/2", t.atanh(1 + X) + t.log(X) / 2), ("(asin(1 + X) − π/2)/√X", (t.asin(1 + X) - pi / 2) / t.sqrt(X)),
                ("acosh(1 + X)/√X", t.acosh(1 + X) / t.sqrt(X)), ("(W(−1/e + X) + 1)/√X", (t.lambert_w(-1 / E + X) + 1) / t.sqrt(X)),
                ("Ei(X) − log X", t.exp_integral_ei(X) - t.log(X)), ("Ci(X) − log X", t.cos_integral(X) - t.log(X)),
                ("li(1 + X) − log X", t.log_integral(1 + X) - t.log(X)), ("Chi(X) − log X", t.cosh_integral(X) - t.log(X)),
                ("K(1 + X) + log(X)/2", t.elliptic_k(1 + X) + t.log(X) / 2), ("(dilog(1 + X) − π²/6)/(X·log X)", (t.dilog(1 + X) - pi**2 / 6) / (X * t.log(X))),
                ("(acos(1 − X))²/X", t.acos(1 - X) ** 2 / X), ("atanh(1 + X)·X", t.atanh(1 + X) * X), ("(E(1 + X) − 1)/(X·log X)", (t.elliptic_e(1 + X) - 1) / (X * t.log(X))),
                ("asin(1 + X²)", t.asin(1 + X**2)), ("(acosh(X) − iπ/2)/X", (t.acosh(X) - I * pi / 2) / X),
            ])
        else:
            label, e = rng.choice([
                ("log(X) − log(−X)", t.log(X) - t.log(-X)), ("log(X²) − 2 log X", t.log(X**2) - 2 * t.log(X)),
                ("√(X²)/X", t.sqrt(X**2) / X), ("√(X³)/(X·√X)", t.sqrt(X**3) / (X * t.sqrt(X))),
                ("(X^(1/3))³/X", (X ** p.rational(1, 3)) ** 3 / X), ("√X·√(1/X)", t.sqrt(X) * t.sqrt(1 / X)),
                ("X^X", X**X), ("(−X)^X", (-X) ** X), ("X^(i)·X", X**I * X), ("√X·log(X)", t.sqrt(X) * t.log(X)),
                ("log(log(1 + X))/log(X)", t.log(t.log(1 + X)) / t.log(X)), ("atan(1/X)", t.atan(1 / X)),
                ("log(−1 + i·X)", t.log(-1 + I * X)), ("√(−1 + X³·i)", t.sqrt(-1 + I * X**3)),
                ("atanh(2 + X·(1+i)²)", t.atanh(2 + X * (1 + I) ** 2)), ("acos(X)·√X", t.acos(X) * t.sqrt(X)),
                ("log(sin X)", t.log(t.sin(X))), ("log(sin X) − log X", t.log(t.sin(X)) - t.log(X)),
            ])
        out.append(_case(f"{label}, X = x − {r0} at {r0}{side or ''}", e, x, r0, side, kind="real"))
    return out


# ---------------------------------------------------------------- family: cutvalue

def cutvalue_cases(p, count, seed):
    """The special functions whose principal value on their cut is one side's (Ci, Chi, li on the
    negative reals from above, K and E on (1, ∞) from below) or the real function's (Ei on the
    negative reals, li on (0, 1)): at real points, arguments that run along the cut from either
    side or both (the value on the cut and the derivative along it), that reach it from above or
    below (x·i·s, one-sided), and the combinations free of the cut (Ci(u) − log u and
    Chi(u) − log u are entire, li(u) − Ei(log u) is 0) at real points and off the real axis."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    r = lambda n, d=1: _q(p, Fraction(n, d))  # noqa: E731
    table = [
        ("Ci", t.cos_integral, [r(-1), r(-1, 2), r(-3), r(-5, 2)]),
        ("Chi", t.cosh_integral, [r(-1), r(-2), r(-1, 3)]),
        ("li", t.log_integral, [r(-1), r(-2), r(-1, 2), r(1, 2), r(1, 3)]),
        ("Ei", t.exp_integral_ei, [r(-1), r(-2)]),
        ("EllipticK", t.elliptic_k, [r(2), r(3), r(5, 4)]),
        ("EllipticE", t.elliptic_e, [r(2), r(3), r(4, 3)]),
    ]
    entire = [
        ("Ci(u) − log u", lambda u: t.cos_integral(u) - t.log(u)),
        ("Chi(u) − log u", lambda u: t.cosh_integral(u) - t.log(u)),
        ("li(u) − Ei(log u)", lambda u: t.log_integral(u) - t.exp_integral_ei(t.log(u))),
        ("(Ci(u) − log u)·e^u", lambda u: (t.cos_integral(u) - t.log(u)) * t.exp(u)),
        ("Chi(u) − log(u) + Ci(u) − log(u)", lambda u: t.cosh_integral(u) + t.cos_integral(u) - 2 * t.log(u)),
    ]
    out = []
    for _ in range(count):
        kind = rng.choice(["along", "along", "across", "entire", "entire_complex"])
        if kind == "entire_complex":
            cl, c = rng.choice(complex_points(p))
            h = x - c
            sl, sh, _ = rng.choice(small_shapes(p, h))
            g0 = rng.choice([r(-1), r(-2), r(-1, 2)])
            label, F = rng.choice(entire)
            out.append(_case(f"{label}, u = {g0} + {sl} at {cl}", F(g0 + sh), x, c))
            continue
        r0 = rng.choice([r(0), r(1), r(-1, 2)])
        X = x - r0
        side = rng.choice(["+", "-", None])
        if kind == "entire":
            g0 = rng.choice([r(-1), r(-2), r(-1, 2)])
            sx = rng.choice([X, -X, X**2, t.sin(X), I * X, -(X**3) * I, X * (1 + I)])
            label, F = rng.choice(entire)
            out.append(_case(f"{label}, u = {g0} + {sx}, X = x − {r0} at {r0}{side or ''}", F(g0 + sx), x, r0, side,
                             kind="real"))
            continue
        name, f, on = rng.choice(table)
        g0 = rng.choice(on)
        if kind == "along":
            sl, sx = rng.choice([("X", X), ("−X", -X), ("X²", X**2), ("−X²", -(X**2)), ("sin X", t.sin(X)),
                                 ("X·e^x", X * t.exp(x)), ("2X + X²", 2 * X + X**2), ("X³ − X", X**3 - X)])
        else:
            # reaching the cut from one side: the sign of s·X^k decides which, per side of r0
            sl, sx = rng.choice([("i·X", I * X), ("−i·X", -I * X), ("i·X²", I * X**2), ("−i·X²", -I * X**2),
                                 ("i·sin X", I * t.sin(X)), ("i·X + X²", I * X + X**2)])
            side = rng.choice(["+", "-"])
        F = f(g0 + sx)
        fl, e = rng.choice([
            ("F", F), ("F·x + 1", F * x + 1), ("F²", F**2), ("exp(F)", t.exp(F)), ("F − f(g0)", F - f(g0)),
            ("(F − f(g0))/X", (F - f(g0)) / X), ("1/(F + 7)", 1 / (F + 7)), ("F·cos X − x", F * t.cos(X) - x),
        ])
        out.append(_case(f"{fl}, F = {name}({g0} + {sl}), X = x − {r0} at {r0}{side or ''}", e, x, r0, side,
                         kind="real"))
    return out


# ---------------------------------------------------------------- family: late

def late_cases(p, count, seed):
    rng = random.Random(seed)
    x = p.symbol("x")
    inf, zero = p.pos_infinity(), p.integer(0)
    out = []
    for _ in range(count):
        at_zero = rng.random() < 0.4
        u, point, side = (1 / x, zero, "+") if at_zero else (x, inf, None)
        L = t.log(u)
        LL = t.log(L)
        n = rng.randint(2, 60)
        eps = Fraction(1, rng.choice([5, 10, 50, 100, 1000]))
        Kf = Fraction(rng.randint(1, 9), rng.randint(1, 3))
        cf = Fraction(rng.randint(-4, 4), rng.randint(1, 2))
        E, N, K, C = _q(p, eps), p.integer(n), _q(p, Kf), _q(p, cf)
        shape = rng.randrange(21)
        if shape == 0:
            e, want, lab = C + K * t.log(LL) ** N / LL**E, ("value", cf), f"{cf} + {Kf}·log(log(log u))^{n}/log(log u)^{eps}"
        elif shape == 1:
            al = Fraction(rng.choice([1, 2]), 3)
            e, want, lab = K * t.exp(LL ** _q(p, al)) / L**E, ("value", 0), f"{Kf}·exp(log(log u)^{al})/log(u)^{eps}"
        elif shape == 2:
            al = Fraction(rng.choice([3, 2]), 2) if rng.random() < 0.5 else Fraction(2)
            e, want, lab = K * L**E / t.exp(LL ** _q(p, al)), ("value", 0), f"{Kf}·log(u)^{eps}/exp(log(log u)^{al})"
        elif shape == 3:
            e, want, lab = K * t.exp(t.exp(E * u)) / t.exp(u**N), ("inf", 1), f"{Kf}·exp(exp({eps}·u))/exp(u^{n})"
        elif shape == 4:
            e, want, lab = C + K * t.exp(u**N) / t.exp(t.exp(E * u)), ("value", cf), f"{cf} + {Kf}·exp(u^{n})/exp(exp({eps}·u))"
        elif shape == 5:
            al = Fraction(1, rng.choice([2, 3, 4]))
            e, want, lab = K * t.exp(t.exp(L ** _q(p, al))) / u**N, ("inf", 1), f"{Kf}·exp(exp(log(u)^{al}))/u^{n}"
        elif shape == 6:
            al = Fraction(1, rng.choice([2, 3, 4]))
            e, want, lab = C - K * u**N / t.exp(t.exp(L ** _q(p, al))), ("value", cf), f"{cf} - {Kf}·u^{n}/exp(exp(log(u)^{al}))"
        elif shape == 7:
            e = (1 + K / LL) ** LL
            want, lab = ("value", mpmath.exp(mpmath.mpf(Kf.numerator) / Kf.denominator)), f"(1 + {Kf}/log(log u))^log(log u)"
        elif shape == 8:
            e, want, lab = C + L ** (1 / LL), ("value", None), f"{cf} + log(u)^(1/log(log u))"
            want = ("value", mpmath.e + mpmath.mpf(cf.numerator) / cf.denominator)
        elif shape == 9:
            e, want, lab = u ** (1 / t.log(LL)) / L**N, ("inf", 1), f"u^(1/log(log(log u)))/log(u)^{n}"
        elif shape == 10:
            e, want, lab = C + K * t.exp(-t.sqrt(LL)), ("value", cf), f"{cf} + {Kf}·exp(-√log(log u))"
        elif shape == 11:
            e, want, lab = t.log(t.log(t.exp(t.exp(u)) + u)) - u + C, ("value", cf), f"log(log(exp(exp u) + u)) − u + {cf}"
        elif shape == 12:
            cc = Fraction(rng.choice([1, -1, 2, 1]), rng.choice([1, 2]))
            e = t.exp(K * (t.exp(u) - t.exp(u + _q(p, cc) * t.exp(-u))))
            want, lab = ("value", mpmath.exp(-mpmath.mpf(Kf.numerator * cc.numerator) / (Kf.denominator * cc.denominator))), f"exp({Kf}·(e^u − e^(u + {cc}·e^(−u))))"
        elif shape == 13:
            e, want, lab = K * u * (t.log(t.log(u + 1)) - LL) * L, ("value", Kf), f"{Kf}·u·(log(log(u + 1)) − log(log u))·log u"
        elif shape == 14:  # the classic tower that turns far out: its exponent is o(log u)
            e = K * L**2 * t.exp(t.sqrt(L) * LL**2 * t.exp(t.sqrt(LL) * t.log(LL) ** 3)) / t.sqrt(u)
            want, lab = ("value", 0), f"{Kf}·log(u)²·exp(√log u·log(log u)²·exp(√log log u·log(log log u)³))/√u"
        elif shape == 15:
            e = K * t.exp(u) * (t.exp(1 / u - t.exp(-u)) - t.exp(1 / u))
            want, lab = ("value", -Kf), f"{Kf}·e^u·(e^(1/u − e^(−u)) − e^(1/u))"
        elif shape == 16:
            a1, a2 = rng.sample([2, 3, 5, 7, 11], 2)
            e = C + (p.integer(a1) ** u + p.integer(a2) ** u) ** (1 / u)
            want, lab = ("value", cf + max(a1, a2)), f"{cf} + ({a1}^u + {a2}^u)^(1/u)"
        elif shape == 17:
            e = K * t.exp(t.exp(u)) / t.exp(t.exp(u - t.exp(-t.exp(t.exp(u)))))
            want, lab = ("value", Kf), f"{Kf}·e^(e^u)/e^(e^(u − e^(−e^(e^u))))"
        elif shape == 18:
            e = t.log(t.log(u * t.exp(u * t.exp(u)) + 1)) - t.exp(t.exp(LL + 1 / u)) + C
            want, lab = ("value", cf), f"log(log(u·e^(u·e^u) + 1)) − e^(e^(log log u + 1/u)) + {cf}"
        elif shape == 19:
            e = K * (t.exp(u * t.exp(-u) / (t.exp(-u) + t.exp(-2 * u**2 / (u + 1)))) - t.exp(u)) / u
            want = ("value", -mpmath.mpf(Kf.numerator) / Kf.denominator * mpmath.e ** 2)
            lab = f"{Kf}·(e^(u·e^(−u)/(e^(−u) + e^(−2u²/(u + 1)))) − e^u)/u"
        else:
            e = K * u * L * t.log(u * t.exp(u) - u**2) ** 2 / t.log(t.log(u**2 + 2 * t.exp(t.exp(3 * u**3 * L))))
            want, lab = ("value", Kf / 3), f"{Kf}·u·log u·log(u·e^u − u²)²/log(log(u² + 2·e^(e^(3u³·log u))))"
        if want[0] == "value" and isinstance(want[1], (Fraction, int)):
            want = ("value", mpmath.mpf(Fraction(want[1]).numerator) / Fraction(want[1]).denominator)
        out.append(_case(f"{lab} at {'0+' if at_zero else '∞'}", e, x, point, side, kind="late", want=want))
    return out


# ---------------------------------------------------------------- family: special

def special_cases(p, count, seed):
    """Quotients at the points where an elementary function or its inverse takes an exact value
    (acos(0) = π/2, atan(1) = π/4, sin(π/6) = 1/2, log(e) = 1, ...), the value subtracted written
    either as that exact number or as the function at the point, at real points (two-sided and
    one-sided) and at points off the real axis where the function is analytic."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    r = lambda n, d=1: _q(p, Fraction(n, d))  # noqa: E731
    E = t.exp(p.integer(1))
    # (name, f, point, exact value at the point)
    table = [
        ("asin", t.asin, r(0), r(0)), ("asin", t.asin, r(1, 2), pi / 6), ("asin", t.asin, r(-1, 2), -pi / 6),
        ("acos", t.acos, r(0), pi / 2), ("acos", t.acos, r(1, 2), pi / 3), ("acos", t.acos, r(-1, 2), 2 * pi / 3),
        ("atan", t.atan, r(1), pi / 4), ("atan", t.atan, r(-1), -pi / 4), ("atan", t.atan, r(0), r(0)),
        ("asinh", t.asinh, r(0), r(0)), ("atanh", t.atanh, r(0), r(0)), ("sin", t.sin, pi / 6, r(1, 2)),
        ("cos", t.cos, pi / 3, r(1, 2)), ("tan", t.tan, pi / 4, r(1)), ("log", t.log, E, r(1)), ("log", t.log, r(1), r(0)),
        ("exp", t.exp, t.log(r(2)), r(2)), ("sqrt", t.sqrt, r(4), r(2)), ("sinh", t.sinh, t.log(r(2)), r(3, 4)),
        ("atan", t.atan, I / 2, None), ("asin", t.asin, 2 * I, None), ("acos", t.acos, 1 + I, None),
        ("atanh", t.atanh, 2 * I, None), ("log", t.log, 1 + I, None), ("asinh", t.asinh, I / 2, None),
    ]
    out = []
    for _ in range(count):
        name, f, c, v = rng.choice(table)
        value = f(c) if v is None or rng.random() < 0.4 else v
        h = x - c
        g_name, g = rng.choice([("x - c", h), ("sin(x - c)", t.sin(h)), ("e^(x - c) - 1", t.exp(h) - 1),
                                ("2(x - c) + (x - c)²", 2 * h + h**2)])
        k = rng.choice([1, 1, 2])
        label, e = rng.choice([
            ("(f(x) − f(c))/g", (f(x) - value) / g), ("(f(x) − f(c))²/g²", (f(x) - value) ** 2 / g**2),
            ("(f(x) − f(c))/(f(2x − c) − f(c))", (f(x) - value) / (f(2 * x - c) - value)),
            ("f(x)^k·g/(f(x) − f(c))", f(x) ** k * g / (f(x) - value)),
            ("(f(x) − f(c))/g^2", (f(x) - value) / g**2), ("(f(x) − f(c))·e^x/g", (f(x) - value) * t.exp(x) / g),
        ])
        real = v is not None
        d = rng.choice(["+", "-", None]) if real else None
        out.append(_case(f"{label}, f = {name}, c = {c}, f(c) as {value}, g = {g_name}{' ' + d if d else ''}", e, x, c, d,
                         kind="real" if real else "complex"))
    return out


# ---------------------------------------------------------------- family: atanh

def atanh_pole_cases(p, count, seed):
    """atanh(u) with u → ±1, where atanh(u) = (log(1 + u) − log(1 − u))/2 grows like ∓log(1 ∓ u)/2:
    alone, beside the logarithm that cancels that growth, times what vanishes, over a logarithm,
    in differences of two such atanh and in exponentials, at real points from either side (u
    inside or outside (−1, 1), or off the real line), at points off the real axis and at +∞."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    zero, one = p.integer(0), p.integer(1)
    out = []
    for _ in range(count):
        where = rng.choice(["real", "real", "complex", "complex", "infinity"])
        sign = rng.choice([1, -1])
        direction = None
        if where == "real":
            r0, X = rng.choice([(zero, x), (zero, x), (one, x - 1), (p.rational(-1, 2), x + p.rational(1, 2))])
            direction = rng.choice(["+", "-", None])
            sl, s = rng.choice([
                ("X", X), ("−X", -X), ("X²", X**2), ("−X²", -(X**2)), ("sin X", t.sin(X)), ("X·e^X", X * t.exp(X)),
                ("1 − cos X", 1 - t.cos(X)), ("X³ − X²", X**3 - X**2), ("i·X", I * X), ("(1 − i)·X", (1 - I) * X),
            ])
            point, kind, at = r0, "real", f"{r0}{direction or ''}"
        elif where == "complex":
            cl, c = rng.choice(complex_points(p))
            sl, s, _ = rng.choice(small_shapes(p, x - c))
            point, kind, at = c, "complex", cl
        else:
            sl, s = rng.choice([("1/x", 1 / x), ("−1/x", -1 / x), ("−1/x²", -1 / x**2), ("1/√x", 1 / t.sqrt(x)),
                                ("−1/(x + log x)", -1 / (x + t.log(x))), ("i/x", I / x), ("−2/(x + 1)", -2 / (x + 1))])
            point, kind, at = p.pos_infinity(), "infinity", "∞"
        u = sign + s
        ul = f"{sign} + {sl}"
        if rng.random() < 0.2:
            # arguments that reach ±1 without being written as ±1 + s
            if where == "real" and r0 == zero:
                ul, u = rng.choice([("cos x", t.cos(x)), ("−cos x", -t.cos(x)), ("1/(1 + x)", 1 / (1 + x)),
                                    ("e^x", t.exp(x)), ("sech x", 1 / t.cosh(x))])
                sign = 1 if ul in ("cos x", "1/(1 + x)", "e^x", "sech x") else -1
                s, sl = u - sign, f"{ul} − ({sign})"
            elif where == "infinity":
                ul, u = rng.choice([("cos(1/x)", t.cos(1 / x)), ("x/(x + 1)", x / (x + 1)), ("(x + 1)/x", (x + 1) / x),
                                    ("−x/(x + 1)", -x / (x + 1))])
                sign = -1 if ul == "−x/(x + 1)" else 1
                s, sl = u - sign, f"{ul} − ({sign})"
        F = t.atanh(u)
        k = rng.choice([1, 2, 3])
        label, e = rng.choice([
            ("F", F), ("F·s", F * s), (f"F^{k}·s", F**k * s), ("F·s·(2 + x)", F * s * (2 + t.sin(x))),
            ("F + sign·log(s)/2", F + sign * t.log(s) / 2), ("F + sign·log(−s)/2", F + sign * t.log(-s) / 2),
            ("F/log(s)", F / t.log(s)), ("F/log(−s)", F / t.log(-s)), ("F − atanh(sign + 2s)", F - t.atanh(sign + 2 * s)),
            ("F + atanh(sign − s)", F + t.atanh(sign - s)), ("exp(−2·sign·F)/s", t.exp(-2 * sign * F) / s),
            ("F/(1 + F)", F / (1 + F)), ("s·log(s)·F", s * t.log(s) * F), ("F − F·(1 + s)", F - F * (1 + s)),
            ("exp(F/F)", t.exp(F / F)), ("F/atanh(sign + s²)", F / t.atanh(sign + s**2)),
        ])
        # quotients of two logarithmic growths settle like 1/log t, too slowly for the numbers:
        # atanh(±1 + s) = ∓log(∓s)/2 + O(1), so F/log(±s) → ∓1/2, F/atanh(±1 + s²) → 1/2, F/(1 + F) → 1
        half = mpmath.mpf(1) / 2
        expected = {"F/log(s)": ("value", -sign * half), "F/log(−s)": ("value", -sign * half),
                    "F/atanh(sign + s²)": ("value", half), "F/(1 + F)": ("value", mpmath.mpf(1))}.get(label)
        out.append(_case(f"{label}, F = atanh({ul}), s = {sl} at {at}", e, x, point, direction, kind=kind, expected=expected))
    return out


# ---------------------------------------------------------------- family: algebraic branch points

def algebraic_branch_cases(p, count, seed):
    """(F(b + g(h)) − F(b))^k/h^j and products with such factors, where F has a branch point b
    of algebraic type at which it is continuous (√, ∛ at 0, asin and acos at ±1, acosh at 1,
    asinh at ±i, EllipticE at 1, Lambert W at −1/e: F(b + s) − F(b) ~ C·s^(1/2)) or of
    logarithmic type (EllipticK at 1, (s·log s)-like dilog at 1), g(h) vanishing at order 1 to 3,
    h = x − c, at points c off the real axis (two-sided, from every direction) and on it (from
    either side or both): true 0/0 forms whose derivatives keep the singularity."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    E = t.exp(p.integer(1))
    one = p.integer(1)
    out = []
    for _ in range(count):
        real = rng.random() < 0.3
        direction = None
        if real:
            cl, c = rng.choice([("0", p.integer(0)), ("1", one), ("-1/2", p.rational(-1, 2))])
            direction = rng.choice(["+", "-", None])
        else:
            cl, c = rng.choice(complex_points(p))
        h = x - c
        sl, g = rng.choice([
            ("h", h), ("h²", h**2), ("sin(h)²", t.sin(h) ** 2), ("-h", -h), ("i·h", I * h), ("tan h", t.tan(h)),
            ("h³", h**3), ("(1-i)h²", (1 - I) * h**2), ("e^h − 1", t.exp(h) - 1), ("1 − cos h", 1 - t.cos(h)),
            ("h + h²", h + h**2), ("-sin(h)²", -(t.sin(h) ** 2)),
        ])
        # (name, F(b + g), F(b); or None for a logarithmic branch point)
        name, F, Fb = rng.choice([
            ("acos(-1 + g)", t.acos(-1 + g), pi), ("acos(1 - g)", t.acos(1 - g), p.integer(0)),
            ("acos(-1 + g) [π as acos(-1)]", t.acos(-1 + g), t.acos(p.integer(-1))),
            ("asin(1 + g)", t.asin(1 + g), pi / 2), ("asin(-1 + g)", t.asin(-1 + g), -pi / 2),
            ("acosh(1 + g)", t.acosh(1 + g), p.integer(0)), ("asinh(i + g)", t.asinh(I + g), I * pi / 2),
            ("EllipticE(1 + g)", t.elliptic_e(1 + g), one), ("√g", t.sqrt(g), p.integer(0)),
            ("√(4 + g) at its value", t.sqrt(4 + g), p.integer(2)), ("g^(1/3)", g ** p.rational(1, 3), p.integer(0)),
            ("lambert_w(-1/e + g)", t.lambert_w(-1 / E + g), p.integer(-1)),
            ("EllipticK(1 + g)", t.elliptic_k(1 + g), None), ("dilog(1 + g)", t.dilog(1 + g), pi**2 / 6),
        ])
        k = rng.choice([1, 2, 3, 4])
        j = rng.choice([1, 1, 2, 3])
        if Fb is None:
            label, e = rng.choice([
                (f"F·h^{j}", F * h**j), (f"F^{k}·h^{j}/(1 + h)", F**k * h**j / (1 + h)),
                (f"h^{j}/F", h**j / F), ("F·sin(h)/(2 + h)", F * t.sin(h) / (2 + h)),
            ])
        else:
            D = F - Fb
            label, e = rng.choice([
                (f"(F − F(b))^{k}/h^{j}", D**k / h**j), (f"(F − F(b))^{k}/h^{j}", D**k / h**j),
                (f"(F − F(b))^{k}/sin(h)^{j}", D**k / t.sin(h) ** j),
                (f"(F − F(b))^{k}·h^{j}/(F − F(b) + h)", D**k * h**j / (D + h)),
                (f"(F − F(b))^{k}·e^h/(e^h − 1)^{j}", D**k * t.exp(h) / (t.exp(h) - 1) ** j),
                (f"h^{j}·F/(1 + h)", h**j * F / (1 + h)),
                (f"(F − F(b))^{k}·EllipticE(2 + tan h)/h^{j}", D**k * t.elliptic_e(2 + t.tan(h)) / h**j),
                (f"EllipticE(2 + tan h)·h^{j}/(1 + h)·(F − F(b))^{k}", t.elliptic_e(2 + t.tan(h)) * h**j / (1 + h) * D**k),
            ])
        kind = "real" if real else "complex"
        out.append(_case(f"{label}, F = {name}, g = {sl} at {cl}{direction or ''}", e, x, c, direction, kind=kind))
    return out


def odd_root_cases(p, count, seed):
    """Roots of factors that vanish at points c off the real axis, two-sided: R = g^(p/q) (or √g,
    ∛g) of g(h) vanishing at order m, h = x − c, to a power k, over h^j (or sin(h)^j, (e^h − 1)^j)
    with j near k·m·p/q, beside factors with a finite non-zero limit, a second root whose power
    makes it single-valued ((√h)²/h), a second root with a branch of its own (√h), or two roots
    whose cuts meet (√h/√(h + h²)). A single root whose power is no integer, in a product whose
    order is 0, jumps across its cut as the direction of approach turns (√(h²)/h is ±1): no
    limit; order > 0 gives 0 and order < 0 a modulus that grows with a turning phase. The case
    key "single" marks the products with one such root."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p) + [("i", I), ("1+i", 1 + I)])
        h = x - c
        sl, g, m = rng.choice(small_shapes(p, h) + [("h²(1+h)", h**2 * (1 + h), 2), ("(x²-c²)²", (x**2 - c**2) ** 2, 2)])
        form = rng.choice(["pow", "pow", "sqrt", "cbrt"])
        if form == "sqrt":
            pq, R, rl = Fraction(1, 2), t.sqrt(g), f"√({sl})"
        elif form == "cbrt":
            pq, R, rl = Fraction(1, 3), p.func("cbrt", [g]), f"∛({sl})"
        else:
            pq = rng.choice([Fraction(n, d) for n, d in ((1, 2), (3, 2), (5, 2), (-1, 2), (1, 3), (2, 3), (5, 3),
                                                         (-1, 3), (1, 4), (3, 4), (5, 4))])
            R, rl = g ** _q(p, pq), f"({sl})^({pq})"
        k = rng.choice([1, 1, 1, 2, 3])
        order = k * pq * m
        j = round(order) + rng.choice([0, 0, 0, 1, -1])
        cof_l, cof = rng.choice([
            ("1", p.integer(1)), ("e^h", t.exp(h)), ("(2 + h)", 2 + h), ("cos h", t.cos(h)), ("1/(3 - x)", 1 / (3 - x)),
        ])
        den_l, den = rng.choice([(f"h^{j}", h**j), (f"sin(h)^{j}", t.sin(h) ** j), (f"(e^h - 1)^{j}", (t.exp(h) - 1) ** j)])
        label, e = f"({rl})^{k}·{cof_l}/{den_l}", R**k * cof / den
        extra = rng.random()
        single = True
        if extra < 0.2:
            e, label = e * t.sqrt(h) ** 2 / h, label + "·(√h)²/h"
        elif extra < 0.3:
            e, label, single = e * t.sqrt(h) / t.sqrt(h + h**2), label + "·√h/√(h + h²)", False
        elif extra < 0.4:
            e, label, single = e * t.sqrt(h), label + "·√h", False
        out.append(_case(f"{label}, g = {sl}, order {order} - {j} at {cl}", e, x, c, single=single and (k * pq).denominator > 1))
    return out


FAMILIES = {
    "compose": compose_cases, "branch": branch_cases, "cancel": cancel_cases, "poles": pole_cases,
    "essential": essential_cases, "param": param_cases, "side": side_cases, "late": late_cases,
    "special": special_cases, "atanh": atanh_pole_cases, "algebraic": algebraic_branch_cases,
    "cutvalue": cutvalue_cases, "oddroot": odd_root_cases,
}


def run(family, count, seed, shown=10, out=print):
    def judge_case(case):
        return judge_expected(dict(case)) if case.get("expected") is not None else judge(case)

    return run_timed(f"{family} seed {seed}", FAMILIES[family](t.ExprPool(), count, seed), judge_case, shown, out, 2)


def judge_expected(case):
    """judge with the behaviour given by the case (oscillations the numbers cannot settle)."""
    case = dict(case)
    want = case.pop("expected")
    case["kind"] = "late"
    case["want"] = want
    if want[0] != "none":
        return judge(case)
    start = time.perf_counter()
    try:
        got = t.limit(case["e"], case["x"], case["point"])
    except t.LimitError as err:
        return "right", f"{case['label']}: refused: {str(err).splitlines()[0]}", time.perf_counter() - start
    return "wrong", f"{case['label']}: got {got.value}, but {want[1]}", time.perf_counter() - start


def main(argv):
    run_families(argv, FAMILIES, run)


if __name__ == "__main__":
    main(sys.argv)
