"""Seeded random limits of exponentials whose rate is imaginary, or complex, only after the
approach: exp(c·R)·G + K with R a power of x that grows at the point and takes values off the
positive reals there (x^(−1/2), 1/√x, x^(−1/4), x^(−1/3), x^(−2/3), x^(−3/2) at 0 from below, √x,
x^(1/4), x^(3/2) at −∞), and the same at 0 from above, at +∞ and with 1/x as controls. At 0⁻,
√x is i·√|x|: exp(a/√x) = exp(−i·a/√|x|) turns round the unit circle for a real a ≠ 0, and
exp(a·x^(−1/4)) grows or vanishes with the sign of a·cos(π/4). The rate c is a real parameter
with no assumption (its samples include 0, where the limit is exp(0)·G + K), a real one under
a > 0 or a < 0, a positive symbol, i times one of them, or a number.

The judge is mathematics on the exponent u = c·R, evaluated by mpmath (50 digits, principal
branches) along rays x = ±10^-k·(1 + δ) (or ±10^k) for k = 6, 12, 24, 48 and three δ, at each
sample of the parameter: Re u → −∞ gives the value K; Re u → +∞ grows (±∞ where the values are
real, no limit otherwise); Re u bounded while |Im u| grows turns without end (no limit); u
settling gives the value of the whole expression. An answer is
- "right": a value that agrees at every sample where its side conditions hold; a refusal that
  says the limit does not exist where no sample has one; E-LIMIT-006 naming the parameter where
  the samples disagree;
- "wrong": a value that disagrees, or a refusal saying that no limit exists where one does;
- "untrue": a refusal that asks for the sign of a quantity that is not real (holding i or a
  root of −1): no assumption on a parameter makes it real, so it is no reason;
- "refused": any other refusal (also one that gives no reason where no limit exists).

    PYTHONPATH=build/python python3 tests/imaginary_rate_family.py [count] [seed] [shown]
"""
import random
import re
import sys
import time
from fractions import Fraction

import mpmath

import talvoro as t
from cut_family import mp_eval
from limit_shape_families import condition_holds, side_conditions

DIGITS = 50
SCALES = (6, 12, 24, 48)
DELTAS = (mpmath.mpf(0), (mpmath.sqrt(2) - 1) / 10, (mpmath.sqrt(5) - 2) / 3)
SAMPLES = {
    "real": [mpmath.mpf(0), mpmath.mpf("0.7"), mpmath.mpf("-0.7"), mpmath.mpf("1.6"), mpmath.mpf("-1.4")],
    "real, a > 0": [mpmath.mpf("0.7"), mpmath.mpf("1.6")],
    "real, a < 0": [mpmath.mpf("-0.7"), mpmath.mpf("-1.4")],
    "positive": [mpmath.mpf("0.3"), mpmath.mpf("2.2")],
    None: [None],
}


def _q(P, f):
    f = Fraction(f)
    return P.integer(f.numerator) if f.denominator == 1 else P.rational(f.numerator, f.denominator)


def _growing(P, x, rng, where):
    """(label, R): a power of x that grows in modulus at the point."""
    if where == "0":
        table = [("x^(-1/2)", x ** _q(P, Fraction(-1, 2))), ("1/√x", 1 / t.sqrt(x)), ("x^(-1/4)", x ** _q(P, Fraction(-1, 4))),
                 ("x^(-1/3)", x ** _q(P, Fraction(-1, 3))), ("x^(-2/3)", x ** _q(P, Fraction(-2, 3))),
                 ("x^(-3/2)", x ** _q(P, Fraction(-3, 2))), ("1/x", 1 / x)]
    else:
        table = [("√x", t.sqrt(x)), ("x^(1/4)", x ** _q(P, Fraction(1, 4))), ("x^(3/2)", x ** _q(P, Fraction(3, 2))),
                 ("x^(1/2)", x ** _q(P, Fraction(1, 2))), ("x", x)]
    return rng.choice(table)


def _rate(P, rng):
    """(label, c, (name, kind))."""
    I = P.imaginary_unit()
    kind = rng.choice(["real", "real", "real, a > 0", "real, a < 0", "positive", None])
    if kind is None:
        label, c = rng.choice([("1", P.integer(1)), ("-2", P.integer(-2)), ("i", I), ("-i/2", -I / 2), ("1+i", 1 + I)])
        return label, c, (None, None)
    name = "b" if kind == "positive" else "a"
    a = P.symbol(name, t.Domain.Positive if kind == "positive" else t.Domain.Real)
    label, c = rng.choice([(name, a), (f"-{name}", -a), (f"2{name}", 2 * a), (f"i·{name}", I * a), (f"-i·{name}", -I * a),
                           (f"(1+i)·{name}", (1 + I) * a)])
    return label, c, (name, kind)


def cases(P, count, seed):
    """(label, expression, exponent, place, (name, kind)); place = (where, direction, sides)."""
    rng = random.Random(seed)
    x = P.symbol("x")
    places = [("0", "-", [-1]), ("0", "-", [-1]), ("0", "+", [1]), ("-inf", None, [-1]), ("-inf", None, [-1]),
              ("+inf", None, [1])]
    out = []
    for _ in range(count):
        where, direction, sides = rng.choice(places)
        rl, R = _growing(P, x, rng, "0" if where == "0" else "inf")
        cl, c, param = _rate(P, rng)
        gl, G = rng.choice([("1", P.integer(1)), ("(2 + x)", 2 + x), ("cos x", t.cos(x)), ("1/(1 - x)", 1 / (1 - x))])
        if where != "0" and gl != "1":
            gl, G = rng.choice([("(2 + 1/x)", 2 + 1 / x), ("3", P.integer(3))])
        K = Fraction(rng.choice([0, 0, 0, 1, -2]))
        u = c * R
        e = t.exp(u) * G + _q(P, K) if K else t.exp(u) * G
        label = f"{'' if not K else f'{K} + '}exp({cl}·{rl})·{gl} at {where}{direction or ''}"
        out.append((label, e, u, (where, direction, sides), param))
    return out


# ---------------------------------------------------------------- the judge

def _rays(where, sides):
    out = []
    for s in sides:
        for dl in DELTAS:
            out.append([s * mpmath.mpf(10) ** (-k if where == "0" else k) * (1 + dl) for k in SCALES])
    return out


def behaviour(e, u, place, env):
    """("value", L), ("inf", ±1), ("none", why) or (None, None): what exp(u)·G + K does."""
    where, _, sides = place
    seen = []
    with mpmath.workdps(DIGITS):
        for ray in _rays(where, sides):
            try:
                us = [mpmath.mpmathify(mp_eval(u, dict(env, x=v))) for v in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            re_, im_ = [mpmath.re(w) for w in us], [abs(mpmath.im(w)) for w in us]
            if re_[-1] < -100 and re_[-1] < re_[-2] < re_[-3]:
                seen.append(("vanish", None))
            elif re_[-1] > 100 and re_[-1] > re_[-2] > re_[-3]:
                seen.append(("grow", None))
            elif abs(re_[-1] - re_[-2]) < 10**-6 * (1 + abs(re_[-1])) and im_[-1] > 100 and im_[-1] > im_[-2] > im_[-3]:
                seen.append(("turn", None))
            elif abs(us[-1] - us[-2]) < mpmath.mpf(10) ** -9 * (1 + abs(us[-1])):
                seen.append(("settle", None))
            else:
                seen.append((None, None))
        kinds = {k for k, _ in seen}
        if len(kinds) != 1 or None in kinds:
            return None, None
        kind = kinds.pop()
        if kind == "turn":
            return "none", "its exponent's imaginary part grows while the real part stays bounded"
        probes = [dict(env, x=ray[-1]) for ray in _rays(where, sides)]
        try:
            vals = [mpmath.mpmathify(mp_eval(e, b)) for b in probes]
        except (ZeroDivisionError, ValueError, OverflowError):
            return None, None
        if kind in ("vanish", "settle"):
            if max(abs(v - vals[0]) for v in vals) > mpmath.mpf(10) ** -6 * (1 + abs(vals[0])):
                return None, None
            return "value", vals[0]
        # grows: ±∞ where every value is real and of one sign
        if all(abs(mpmath.im(v)) <= mpmath.mpf(10) ** -20 * abs(v) for v in vals):
            signs = {int(mpmath.sign(mpmath.re(v))) for v in vals}
            if len(signs) == 1:
                return "inf", signs.pop()
        return "none", "its modulus grows without bound while its values are not real"


def _context(P, name, kind):
    if kind not in ("real, a > 0", "real, a < 0"):
        return None
    a, zero = P.symbol(name, t.Domain.Real), P.integer(0)
    ctx = t.Assumptions(P)
    ctx.refine(P.gt(a, zero) if kind == "real, a > 0" else P.gt(zero, a))
    return ctx


def _point(P, where):
    return {"+inf": P.pos_infinity(), "-inf": -P.pos_infinity()}.get(where, P.integer(0))


def _limit(P, e, place, name, kind):
    x = P.symbol("x")
    where, direction, _ = place
    ctx = _context(P, name, kind)
    if ctx is None:
        return t.limit(e, x, _point(P, where), direction)
    with t.context(assumptions=ctx):
        return t.limit(e, x, _point(P, where), direction)


_DECIDER = re.compile(r"the sign of `([^`]*)` decides it|the sign of ([^,]*), the")


def untrue_sign(text):
    """The quantity whose sign a refusal asks for, where it is not real; None otherwise."""
    for m in _DECIDER.finditer(text):
        q = m.group(1) or m.group(2)
        if "I" in re.findall(r"\b[A-Za-z_]+\b", q) or "(-1)^" in q or "sqrt(-" in q:
            return q
    return None


def judge(P, case):
    """("right" | "wrong" | "untrue" | "refused", detail, seconds)."""
    label, e, u, place, (name, kind) = case
    envs = [{} if s is None else {name: s} for s in SAMPLES[kind]]
    wants = [behaviour(e, u, place, env) for env in envs]
    start = time.perf_counter()
    try:
        got = _limit(P, e, place, name, kind)
    except t.LimitError as err:
        took = time.perf_counter() - start
        text = str(err).splitlines()[0]
        if (q := untrue_sign(text)) is not None:
            return "untrue", f"{label}: asks for the sign of {q}, which is not real: {text[:250]}", took
        exists = [w for w in wants if w[0] in ("value", "inf")]
        if "does not exist" in text and exists:
            return "wrong", f"{label}: {text[:250]}, numerically {wants}", took
        if all(w[0] == "none" for w in wants) and ("does not exist" in text or "has no limit" in text):
            return "right", f"{label}: refused ({wants[0][1]}): {text[:250]}", took
        differ = len({(w[0], w[1] if w[0] == "inf" else None) for w in wants}) > 1
        if differ and err.code == "E-LIMIT-006" and f"`{name}`" in text:
            return "right", f"{label}: refused naming {name}: {text[:250]}", took
        return "refused", f"{label}: {err.code} {text[:250]}, numerically {wants}", took
    took = time.perf_counter() - start
    conds = side_conditions(got)
    text = str(got.value)
    for env, want in zip(envs, wants):
        held = [condition_holds(c, env) for c in conds]
        if any(h is False for h in held):
            continue
        if want[0] is None:
            continue
        if want[0] == "none":
            return "wrong", f"{label}: got {text} {conds} at {env}, but {want[1]}", took
        if want[0] == "inf":
            if text != ("∞" if want[1] > 0 else "(-1 * ∞)") and not (want[1] < 0 and text == "(∞ * -1)"):
                return "wrong", f"{label}: got {text} {conds} at {env}, numerically {want}", took
            continue
        if text in ("∞", "(-1 * ∞)", "(∞ * -1)"):
            return "wrong", f"{label}: got {text} at {env}, numerically {mpmath.nstr(want[1], 10)}", took
        with mpmath.workdps(DIGITS):
            v = mpmath.mpmathify(mp_eval(got.value, env))
            if abs(v - want[1]) > mpmath.mpf(10) ** -8 * (1 + abs(want[1])):
                return "wrong", f"{label}: got {text} {conds} at {env}, numerically {mpmath.nstr(want[1], 10)}", took
    return "right", f"{label}: {text} {conds or ''}", took


def run(count, seed, shown=10, out=print):
    P = t.ExprPool()
    tally = {"right": 0, "wrong": 0, "untrue": 0, "refused": 0}
    details = {k: [] for k in tally}
    start = time.perf_counter()
    for case in cases(P, count, seed):
        verdict, detail, _ = judge(P, case)
        tally[verdict] += 1
        details[verdict].append(detail)
    out(f"imaginary rates ({count}, seed {seed}): {tally}  ({time.perf_counter() - start:.1f} s)")
    for kind in ("wrong", "untrue", "refused"):
        for d in details[kind][:shown]:
            out(f"   {kind}: {d}")
    return tally, details


if __name__ == "__main__":
    argv = sys.argv
    run(int(argv[1]) if len(argv) > 1 else 200, int(argv[2]) if len(argv) > 2 else 1,
        int(argv[3]) if len(argv) > 3 else 10)
