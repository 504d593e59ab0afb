"""Seeded random limits of three kinds, and their judge by mpmath.

- logarithms and powers of exponentials exp(u) with u not real: Log(exp(u)) is u only while
  Im u stays in (−π, π], and exp(u)^w is exp(w·Log exp(u));
- quotients at points where sin, cos, sinh, cosh or exp of (a multiple of) the variable equals
  an algebraic number, so that f(c·z) − f(c·a) vanishes at the point a (mostly a = iπq):
  poles, removable singularities, derivatives and regular points;
- quotients whose divisor tends to a value that depends on a parameter r and vanishes for one
  value r0 of it: a value found for r in general must say that it needs the divisor ≠ 0.

The judge evaluates the expression in mpmath (principal branches, 150 digits) at points
approaching the limit point (from the side asked, along a few directions at a complex point)
and classifies what it sees: a value, unbounded growth, or neither. An answer is "right" when it
agrees with that, "wrong" otherwise; a LimitError is "refused".

Run as a script to count the verdicts of each family:
    PYTHONPATH=build/python python3 tests/limit_families.py [count] [seed]
"""
import random
import re
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from judges import combine_rays, count_verdicts, is_infinity, settled
from mp_eval import mp_value

TOL = mpmath.mpf(10) ** -8


# ---------------------------------------------------------------- numbers near a point

def _rays_at_infinity():
    return [[mpmath.mpf(10) ** k * (1 + mpmath.mpf(1) / 7) + mpmath.mpf(1) / 3 for k in (9, 13, 17, 21)]]


def _rays_at(point, direction):
    """Sequences of points tending to `point` (an mpmath number): along the real axis from the
    side asked (both for None), or along four directions for a complex point."""
    steps = [mpmath.mpf(10) ** -k for k in (12, 16, 20, 24)]
    if mpmath.im(point) != 0:
        dirs = [1, 1j, mpmath.expjpi(mpmath.mpf(1) / 3), mpmath.expjpi(mpmath.mpf(-3) / 4)]
    else:
        dirs = {"+": [1], "-": [-1]}.get(direction, [1, -1])
    return [[point + d * h for h in steps] for d in dirs]


def behaviour(e, name, rays, env=None):
    """("value", L), ("inf", ±1) for a real unbounded growth of one sign, ("unbounded", None) for
    a modulus without bound otherwise, or (None, None): what e does along every ray."""
    env = dict(env or {})
    seen = []
    # 150 digits: a double zero of a divisor at h = 10⁻²⁴ is a quotient of quantities of size 10⁻⁹⁶.
    with mpmath.workdps(150):
        for ray in rays:
            try:
                vals = [mpmath.mpmathify(mp_value(e, dict(env, **{name: p}))) for p in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            if all(abs(v) > 10**6 for v in vals[-2:]) and abs(vals[-1]) > 100 * abs(vals[0]):
                if all(abs(mpmath.im(v)) < 1e-20 * abs(v) for v in vals[-2:]):
                    s = [int(mpmath.sign(mpmath.re(v))) for v in vals[-2:]]
                    seen.append(("inf", s[0]) if s[0] == s[1] else ("unbounded", None))
                else:
                    seen.append(("unbounded", None))
                continue
            seen.append(settled(vals, TOL))
    return combine_rays(seen, 10 * TOL)


_is_infinity = is_infinity


def judge_value(got, want, env=None):
    """Whether the talvoro value `got` agrees with the behaviour `want`."""
    kind, ref = want
    if kind == "inf":
        return _is_infinity(got, ref)
    if kind != "value":
        return False
    try:
        with mpmath.workdps(40):
            v = mp_value(got, dict(env or {}))
    except (KeyError, ZeroDivisionError, ValueError, AssertionError):
        return False
    return abs(v - ref) <= mpmath.mpf(10) ** -6 * (1 + abs(ref))


# ---------------------------------------------------------------- side conditions as text

_FUNCS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "log": mpmath.log, "sqrt": mpmath.sqrt,
          "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tan": mpmath.tan, "abs": abs}


def condition_value(text, env):
    """The left side of a displayed side condition "D ≠ 0" evaluated at the parameter values
    `env` (names to mpmath numbers), or None when it has another shape."""
    if not text.endswith(" ≠ 0"):
        return None
    body = text[: -len(" ≠ 0")].replace("^", "**")
    if re.search(r"[^\w\s+\-*/().,]", body):
        return None
    scope = dict(_FUNCS, pi=mpmath.pi, I=mpmath.mpc(0, 1), **env)
    try:
        with mpmath.workdps(40):
            return eval(body, {"__builtins__": {}}, scope)  # noqa: S307 - a displayed expression
    except (NameError, SyntaxError, ZeroDivisionError, TypeError):
        return None


def side_conditions(result):
    out = []
    for step in result.steps:
        out.extend(step["side_conditions"])
    return out


# ---------------------------------------------------------------- family 1: Log and powers of exp

def _principal_imag(q):
    """q − 2πk in (−π, π]."""
    k = mpmath.ceil((q - mpmath.pi) / (2 * mpmath.pi))
    return q - 2 * mpmath.pi * k


def log_exp_cases(p, count, seed):
    """(label, expr, var, point, direction): Log(exp(u)) and exp(u)^w with u = c + i·q + g(x),
    g → 0, at +∞ and at 0 from either side; Log(exp(i·a·x))·h and exp(i·a·x)^(b/x) with h → 0
    at +∞; exp(i·a·x)^w with w not an integer (no limit)."""
    rng = random.Random(seed)
    x, I, inf, zero = p.symbol("x"), p.imaginary_unit(), p.pos_infinity(), p.integer(0)
    frac = lambda f: p.rational(f.numerator, f.denominator)  # noqa: E731
    small_at_inf = [1 / x, 1 / x**2, t.exp(-x), t.sin(1 / x), 3 / (x + 1)]
    small_at_0 = [x, x**2, t.sin(x), x * t.exp(x), -3 * x]
    powers = [p.rational(1, 2), p.rational(1, 3), p.rational(-1, 2), p.rational(3, 2), I, 1 + I,
              p.rational(2, 3) - I / 2]
    out = []
    for _ in range(count):
        kind = rng.choice(["log", "log", "pow", "pow", "sqrt", "bounded", "root", "turning", "bounded0", "root0",
                           "sum", "scaled", "nested"])
        q = Fraction(rng.randint(-40, 40), rng.choice((1, 2, 3, 4)))
        c = Fraction(rng.choice((0, 0, 1, -2)), rng.choice((1, 3)))
        at_inf = rng.random() < 0.6
        point, direction = (inf, None) if at_inf else (zero, rng.choice(["+", "-", None]))
        g = rng.choice(small_at_inf if at_inf else small_at_0)
        u = frac(c) + frac(q) * I + g
        a = frac(Fraction(rng.choice((1, -1, 2, -3)), rng.choice((1, 2))))
        if kind == "log":
            out.append((f"log(exp({c} + {q}i + g))", t.log(t.exp(u)), x, point, direction))
        elif kind == "pow":
            w = rng.choice(powers)
            out.append((f"exp({c} + {q}i + g)^{w}", t.exp(u) ** w, x, point, direction))
        elif kind == "sqrt":
            out.append((f"sqrt(exp({c} + {q}i + g))", t.sqrt(t.exp(u)), x, point, direction))
        elif kind == "bounded":
            h = rng.choice([1 / x, 1 / x**2, t.exp(-x)])
            out.append((f"log(exp({a}ix + {c}))·h", t.log(t.exp(a * I * x + frac(c))) * h, x, inf, None))
        elif kind == "root":
            b = frac(Fraction(rng.choice((1, -1, 3)), rng.choice((1, 2))))
            out.append((f"exp({a}ix)^({b}/x)", t.exp(a * I * x) ** (b / x), x, inf, None))
        elif kind == "turning":
            w = rng.choice(powers)
            out.append((f"exp({a}ix)^{w}", t.exp(a * I * x) ** w, x, inf, None))
        elif kind == "bounded0":
            m = rng.randint(1, 2)
            out.append((f"log(exp({a}i/x + {c}))·x^{m}", t.log(t.exp(a * I / x + frac(c))) * x**m, x, zero,
                        rng.choice(["+", "-", None])))
        elif kind == "root0":
            b = frac(Fraction(rng.choice((1, -1, 3)), rng.choice((1, 2))))
            out.append((f"exp({a}i/x)^({b}x)", t.exp(a * I / x) ** (b * x), x, zero, rng.choice(["+", "-", None])))
        elif kind == "sum":
            out.append((f"Log exp(u) + Log exp(-u), u = {c} + {q}i + g", t.log(t.exp(u)) + t.log(t.exp(-u)), x, point,
                        direction))
        elif kind == "scaled":
            e = x * (t.log(t.exp(frac(q) * I + 1 / x)) - frac(q) * I)
            out.append((f"x·(Log exp({q}i + 1/x) − {q}i)", e, x, inf, None))
        else:
            w1, w2 = rng.choice(powers), rng.choice(powers)
            out.append((f"(exp({c} + {q}i + g)^{w1})^{w2}", (t.exp(u) ** w1) ** w2, x, point, direction))
    return out


# ---------------------------------------------------------------- family 2: disguised zeros at points

# exact values at πq for q = k/12 with k in the table: (cos, sin) as talvoro builders
def _cos_sin(p, q):
    """cos(πq) and sin(πq) as exact talvoro numbers, q a Fraction with denominator 1, 2, 3, 4 or 6."""
    half = p.rational(1, 2)
    s2, s3 = t.sqrt(p.integer(2)) / 2, t.sqrt(p.integer(3)) / 2
    turn = q % 2
    table = {Fraction(0): (1, 0), Fraction(1, 6): (s3, half), Fraction(1, 4): (s2, s2), Fraction(1, 3): (half, s3),
             Fraction(1, 2): (0, 1)}
    sign_c, sign_s, r = 1, 1, turn
    if r >= 1:
        r -= 1
        sign_c, sign_s = -1, -1
    if r > Fraction(1, 2):
        r = 1 - r
        sign_c = -sign_c
    c, s = table[r]
    as_expr = lambda v: p.integer(v) if isinstance(v, int) else v  # noqa: E731
    return sign_c * as_expr(c), sign_s * as_expr(s)


def disguised_zero_cases(p, count, seed):
    """(label, expr, var, point, None): f(c·z) − f(c·a) over or beside (z − a) powers, at a = iπq
    for sinh, cosh and exp (c = 1, or c = i for sin, cos and exp at a real point πq)."""
    rng = random.Random(seed)
    z, I, pi = p.symbol("z"), p.imaginary_unit(), p.symbol("pi", t.Domain.Real)
    qs = [Fraction(k, d) for k, d in ((1, 2), (1, 1), (3, 2), (1, 3), (1, 4), (1, 6), (-1, 2), (2, 3), (5, 6), (0, 1))]
    out = []
    for _ in range(count):
        q = rng.choice(qs)
        name = rng.choice(["sinh", "cosh", "exp", "sin", "cos", "expi"])
        cq, sq = _cos_sin(p, q)
        if name in ("sinh", "cosh", "exp"):
            a = I * pi * p.rational(q.numerator, q.denominator)
            arg = z
            value = {"sinh": I * sq, "cosh": cq, "exp": cq + I * sq}[name]
            f = {"sinh": t.sinh, "cosh": t.cosh, "exp": t.exp}[name]
        else:
            # sin(i·z), cos(i·z), exp(i·z) at the real point z = −iπq·i... written at a = πq with
            # argument i·z: sin(iπq) is i·sinh(πq), not algebraic; use the argument −i·(i·z) = z on
            # the complex point i·πq instead for sin and cos: sin(z) at z = πq is real and exact.
            a = pi * p.rational(q.numerator, q.denominator)
            if name == "expi":
                arg, f, value = I * z, t.exp, cq + I * sq
            else:
                arg, f = z, (t.sin if name == "sin" else t.cos)
                value = sq if name == "sin" else cq
        D = f(arg) - value
        m = rng.randint(0, 3)
        shape = rng.choice(["over", "over", "under", "derivative", "regular", "square"])
        if shape == "over":
            e = (z - a) ** m / D
        elif shape == "under":
            e = D / (z - a) ** max(m, 1)
        elif shape == "square":
            e = (z - a) ** m / D**2
        elif shape == "derivative":
            e = t.diff((z - a) ** 2 * z * (z - 2 * pi * I) / D, z).value
        else:
            e = 1 / (f(arg) - value - 1)
        where = "iπ" if name in ("sinh", "cosh", "exp") else "π"
        out.append((f"{shape} {name} at {q}·{where}, m={m}", e, z, a, None))
    return out


# ---------------------------------------------------------------- family 3: parameter divisors

def parameter_divisor_cases(p, count, seed):
    """(label, expr, var, point, direction, r0): a quotient whose divisor at the point is a
    parameter expression D(r) with D(r0) = 0 (for x·tan(x + d), cos d)."""
    rng = random.Random(seed)
    x, r, inf, zero = p.symbol("x"), p.symbol("r", t.Domain.Real), p.pos_infinity(), p.integer(0)
    out = []
    for _ in range(count):
        k = Fraction(rng.randint(-3, 3), rng.choice((1, 2)))
        kk = p.rational(k.numerator, k.denominator)
        d = r - kk  # vanishes at r0 = k
        m = rng.randint(1, 2)
        shape = rng.choice(["x/(x+d)", "sin", "cancel", "const", "inf", "inf2", "exp", "square", "tan"])
        r0 = mpmath.mpf(k.numerator) / k.denominator
        if shape == "x/(x+d)":
            e, point = x**m / (x + d), zero
        elif shape == "sin":
            e, point = t.sin(x) / (x * (x + d)), zero
        elif shape == "cancel":
            e, point = x ** (m + 1) / (x ** (m + 1) + d * x**m), zero
        elif shape == "const":
            e, point = (x + 2 * d) / (x + d), zero
        elif shape == "inf":
            e, point = x / (d * x**2 + 1), inf
        elif shape == "inf2":
            e, point = (x + 1) / (d * x + 1), inf
        elif shape == "exp":
            e, point = (t.exp(x) - 1) / (x + d), zero
        elif shape == "square":
            e, point = x / (x + d) ** 2, zero
        else:  # tan(x + d) = sin/cos: at r0 = k + π/2 the quotient is −x·cot x → −1, not 0
            e, point = x * t.tan(x + d), zero
            with mpmath.workdps(150):
                r0 = r0 + mpmath.pi / 2
        direction = rng.choice(["+", "-", None]) if point is zero else None
        out.append((f"{shape} with r0 = {mpmath.nstr(r0, 6)}", e, x, point, direction, r0))
    return out


# ---------------------------------------------------------------- judging

def _rays(point, direction):
    with mpmath.workdps(150):
        if str(point) == "∞":
            return _rays_at_infinity()
        return _rays_at(mp_value(point), direction)


def judge(case, env=None):
    """("right" | "wrong" | "refused", detail) for one (label, expr, var, point, direction). At a
    complex point a value is checked along four directions, and ±∞ is wrong: the variable runs
    through complex values there, and a pole has no sign."""
    label, e, var, point, direction = case[:5]
    name = var.node()[1]
    want = behaviour(e, name, _rays(point, direction), env)
    try:
        got = t.limit(e, var, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {err.code}"
    if str(got.value) in ("∞", "(-1 * ∞)", "(∞ * -1)") and str(point) != "∞":
        with mpmath.workdps(150):
            a = mp_value(point)
            if mpmath.im(a) != 0:
                return "wrong", f"{label}: got {got.value} at a point off the real axis, numerically {want}"
            steps = [mpmath.mpf(10) ** -k for k in (12, 16, 20, 24)]
            sides = {"+": [1], "-": [-1]}.get(direction, [1, -1])
            rays = [[a + s * h for h in steps] for s in sides]
        want = behaviour(e, name, rays, env)
    ok = judge_value(got.value, want, env)
    return ("right" if ok else "wrong"), f"{label}: got {got.value}, numerically {want}"


def judge_parameter_case(case):
    """A value must agree with mpmath at generic values of r, and at r0 unless a side condition
    excludes r0 (or the value itself is undefined there)."""
    label, e, var, point, direction, r0 = case
    name = var.node()[1]
    try:
        got = t.limit(e, var, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {err.code}"
    for rv in (mpmath.mpf("0.37"), mpmath.mpf("-1.3"), mpmath.mpf("2.71")):
        if abs(rv - r0) < 0.01:
            continue
        want = behaviour(e, name, _rays(point, direction), {"r": rv})
        if not judge_value(got.value, want, {"r": rv}):
            return "wrong", f"{label}: got {got.value}, at r = {rv} numerically {want}"
    conditions = side_conditions(got)
    for c in conditions:
        v = condition_value(c, {"r": r0})
        if v is not None and abs(v) < 1e-20:
            return "right", f"{label}: {got.value} under {conditions}"
    want = behaviour(e, name, _rays(point, direction), {"r": r0})
    try:
        with mpmath.workdps(40):
            mp_value(got.value, {"r": r0})
    except ZeroDivisionError:
        return "right", f"{label}: {got.value} is undefined at r = {r0}"
    if judge_value(got.value, want, {"r": r0}):
        return "right", f"{label}: {got.value} holds at r = {r0} too"
    return "wrong", f"{label}: {got.value} without a condition, at r = {r0} numerically {want}"


def count(cases, judge_one):
    tally, details = count_verdicts(judge_one(c) for c in cases)
    return tally, details["wrong"]


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 60
    families = [
        ("log/powers of exp", lambda p: log_exp_cases(p, n, seed), judge),
        ("disguised zeros at points", lambda p: disguised_zero_cases(p, n, seed), judge),
        ("parameter divisors", lambda p: parameter_divisor_cases(p, n, seed), judge_parameter_case),
    ]
    for title, make, judge_one in families:
        tally, wrong = count(make(t.ExprPool()), judge_one)
        print(f"{title}: {tally}")
        for w in wrong[:12]:
            print("   wrong:", w)


if __name__ == "__main__":
    main(sys.argv)
