"""Seeded random limits of a power beside an exponential that grows or vanishes: the exponential
decides every one of them, whatever the power, the logarithms and the bounded factors beside it.

Four families, each a list of (label, expression, place, parameter):
- powers: K·X^(p/q)·e^(k/X^m)·g (+ c), with X = x at 0 from either side, −x at 0−, |x| two-sided
  at 0, 1/x at ±∞, −1/x at −∞ (so that X tends to 0 from above or from below), a fractional
  power written as X^(p/q), √(X^p), √X^p or ∛X^p, m = 1, 2, 3 or 1/2, and g a factor with a
  finite non-zero limit or one that vanishes like X (1, 2 + cos X, 1/(1 + X), 2 + sin(1/X),
  sin X, X + X², √(1 + X));
- logarithms: K·e^(k/X^m)·X^p·log(1/X)^r (or (−log X)^r) with X tending to 0 from above and r an
  integer (0 among them, where the logarithm is gone);
- the same two with the rate k·a for a parameter a: real with no assumption (its sign decides
  the limit: the answer is a refusal that names a), real under the assumption a > 0 or a < 0,
  or a positive symbol.

The judge is mpmath alone (principal branches, 40 digits with the wide exponent range that
e^(10^48) needs): the expression is evaluated along three rays towards the point, at X about
10^-6, 10^-12, 10^-24 and 10^-48 (x and its perturbations x·(1 + δ) for two small irrational δ),
on every side asked and at every sample of the parameter. A finite answer is right when every
ray ends close to it, closer than it began; ±∞ when every ray is real, of that sign and growing
past 10^10 over its last three probes. A refusal is right where the values have no limit (they
grow with a phase that is not real, or the sides differ) and, for a parameter whose sign the
limit depends on, where it is E-LIMIT-006 naming the parameter; it is counted as "refused"
where a limit exists (or the values are not decided), and as wrong where it says that no limit
exists although one does.

    PYTHONPATH=build/python python3 tests/power_exp_families.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from cut_family import mp_eval
from judges import count_verdicts, print_details

DIGITS = 40
SCALES = (6, 12, 24, 48)
DELTAS = [mpmath.mpf(0), (mpmath.sqrt(2) - 1) / 10, (mpmath.sqrt(5) - 2) / 3]
# samples of the parameter by its kind; every answer must hold at each
SAMPLES = {
    "real": [mpmath.mpf("0.7"), mpmath.mpf("-0.7"), mpmath.mpf("1.6"), mpmath.mpf("-1.4")],
    "real, a > 0": [mpmath.mpf("0.7"), mpmath.mpf("1.6")],
    "real, a < 0": [mpmath.mpf("-0.7"), mpmath.mpf("-1.4")],
    "positive": [mpmath.mpf("0.3"), mpmath.mpf("2.2")],
    None: [None],
}


def _q(P, f):
    f = Fraction(f)
    return P.integer(f.numerator) if f.denominator == 1 else P.rational(f.numerator, f.denominator)


# where x goes, and X in terms of x: (name, X(x), point, direction, sides), sides the signs s of
# the probes x = s·10^-k (at 0) or x = s·10^k (at ±∞)
def _places(x, positive_only):
    places = [
        ("X = x at 0+", lambda: x, "0", "+", [1]),
        ("X = -x at 0-", lambda: -x, "0", "-", [-1]),
        ("X = |x| at 0", lambda: t.abs(x), "0", None, [1, -1]),
        ("X = 1/x at +oo", lambda: 1 / x, "+inf", None, [1]),
        ("X = -1/x at -oo", lambda: -1 / x, "-inf", None, [-1]),
    ]
    if not positive_only:
        places += [
            ("X = x at 0-", lambda: x, "0", "-", [-1]),
            ("X = 1/x at -oo", lambda: 1 / x, "-inf", None, [-1]),
            ("X = x at 0", lambda: x, "0", None, [1, -1]),
        ]
    return places


def _power(P, X, f, rng):
    """X^f in one of its written forms (all equal for X > 0)."""
    forms = ["pow"]
    if f.denominator == 2:
        forms += ["sqrt of power", "power of sqrt"] if f.numerator > 0 else ["power of sqrt"]
    if f.denominator == 3:
        forms += ["power of cbrt"]
    form = rng.choice(forms)
    if form == "sqrt of power":
        return t.sqrt(X ** P.integer(f.numerator)), f"sqrt(X^{f.numerator})"
    if form == "power of sqrt":
        return t.sqrt(X) ** P.integer(f.numerator), f"sqrt(X)^{f.numerator}"
    if form == "power of cbrt":
        return P.func("cbrt", [X]) ** P.integer(f.numerator), f"cbrt(X)^{f.numerator}"
    return X ** _q(P, f), f"X^({f})"


def _exponential(P, X, rate, m):
    if m == Fraction(1, 2):
        return t.exp(rate / t.sqrt(X)), "1/sqrt(X)"
    return t.exp(rate / X ** P.integer(int(m))), f"1/X^{m}"


def _factor(P, X, rng):
    table = [
        ("1", P.integer(1)), ("1", P.integer(1)), ("2 + cos X", 2 + t.cos(X)), ("1/(1 + X)", 1 / (1 + X)),
        ("2 + sin(1/X)", 2 + t.sin(1 / X)), ("sin X", t.sin(X)), ("X + X^2", X + X**2), ("sqrt(1 + X)", t.sqrt(1 + X)),
    ]
    return rng.choice(table)


def _parameter(P, rng, with_rate):
    """(rate symbol or 1, (name, kind))."""
    if not with_rate:
        return P.integer(1), (None, None)
    kind = rng.choice(["real", "real", "real, a > 0", "real, a < 0", "positive"])
    if kind == "positive":
        return P.symbol("b", t.Domain.Positive), ("b", kind)
    return P.symbol("a", t.Domain.Real), ("a", kind)


def power_cases(P, count, seed, with_rate=False):
    rng = random.Random(seed)
    x = P.symbol("x")
    out = []
    for _ in range(count):
        name, make_X, where, direction, sides = rng.choice(_places(x, False))
        X = make_X()
        f = Fraction(rng.choice([1, 2, 3, 5, -1, -2, -3]), rng.choice([2, 2, 3, 3, 4, 5, 1]))
        k = Fraction(rng.choice([1, 2, -1, -2, 3]), rng.choice([1, 1, 2]))
        m = rng.choice([Fraction(1), Fraction(1), Fraction(2), Fraction(3), Fraction(1, 2)])
        rate, param = _parameter(P, rng, with_rate)
        power, ptext = _power(P, X, f, rng)
        expo, etext = _exponential(P, X, _q(P, k) * rate, m)
        gtext, g = _factor(P, X, rng)
        K = Fraction(rng.choice([1, 1, 2, -1, -3]), rng.choice([1, 1, 2]))
        e = _q(P, K) * power * expo * g
        ctext = ""
        if rng.random() < 0.25:
            c = Fraction(rng.randint(-3, 3), rng.choice([1, 2])) or Fraction(1)
            e = _q(P, c) + e
            ctext = f"{c} + "
        rtext = f"{k}·{param[0]}" if param[0] else f"{k}"
        label = f"{ctext}{K}·{ptext}·exp({rtext}·{etext})·({gtext}), {name}"
        out.append((label, e, (where, direction, sides, make_X), param))
    return out


def log_cases(P, count, seed, with_rate=False):
    rng = random.Random(seed)
    x = P.symbol("x")
    out = []
    for _ in range(count):
        name, make_X, where, direction, sides = rng.choice(_places(x, True))
        X = make_X()
        p = Fraction(rng.choice([1, 2, 3, -1, -2, 5]), rng.choice([1, 2, 2, 3, 4]))
        r = rng.choice([-3, -2, -1, 0, 0, 1, 2, 3])
        k = Fraction(rng.choice([1, 2, -1, -3]), rng.choice([1, 1, 2]))
        m = rng.choice([Fraction(1), Fraction(1), Fraction(2), Fraction(1, 2)])
        rate, param = _parameter(P, rng, with_rate)
        expo, etext = _exponential(P, X, _q(P, k) * rate, m)
        power, ptext = _power(P, X, p, rng)
        if rng.random() < 0.5:
            lg, ltext = t.log(1 / X) ** P.integer(r), f"log(1/X)^{r}"
        else:
            lg, ltext = (-t.log(X)) ** P.integer(r), f"(-log X)^{r}"
        K = Fraction(rng.choice([1, 3, -1, -2]), rng.choice([1, 2]))
        e = _q(P, K) * expo * power * lg
        rtext = f"{k}·{param[0]}" if param[0] else f"{k}"
        label = f"{K}·exp({rtext}·{etext})·{ptext}·{ltext}, {name}"
        out.append((label, e, (where, direction, sides, make_X), param))
    return out


FAMILIES = [
    ("X^(p/q)·e^(k/X^m)·g", lambda P, n, s: power_cases(P, n, s)),
    ("e^(k/X^m)·X^p·log(1/X)^r", lambda P, n, s: log_cases(P, n, s)),
    ("X^(p/q)·e^(k·a/X^m)·g", lambda P, n, s: power_cases(P, n, s, True)),
    ("e^(k·a/X^m)·X^p·log(1/X)^r", lambda P, n, s: log_cases(P, n, s, True)),
]


# ---------------------------------------------------------------- the judge

def _rays(where, sides):
    out = []
    for s in sides:
        for dl in DELTAS:
            if where == "0":
                out.append([s * mpmath.mpf(10) ** -k * (1 + dl) for k in SCALES])
            else:
                out.append([s * mpmath.mpf(10) ** k * (1 + dl) for k in SCALES])
    return out


def _ray_behaviour(vals):
    last3 = vals[-3:]
    mags = [abs(v) for v in last3]
    if mags[0] < mags[1] < mags[2] and mags[2] > 10**10:
        if all(abs(mpmath.im(v)) <= mpmath.mpf(10) ** -20 * abs(v) for v in last3):
            signs = {int(mpmath.sign(mpmath.re(v))) for v in last3}
            if len(signs) == 1:
                return "inf", signs.pop()
        return "unbounded", None
    if abs(vals[-1] - vals[-2]) <= mpmath.mpf(10) ** -9 * (1 + abs(vals[-1])):
        return "value", vals[-1]
    return None, None


def behaviour(e, place, env):
    """("value", L), ("inf", ±1), ("unbounded", None) (no limit: a growing modulus that is not
    real and of one sign, or sides that differ) or (None, None) (undecided) over every ray."""
    where, direction, sides, _ = place
    seen = []
    with mpmath.workdps(DIGITS):
        for ray in _rays(where, sides):
            try:
                vals = [mpmath.mpmathify(mp_eval(e, dict(env, x=v))) for v in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            seen.append(_ray_behaviour(vals))
        kinds = {k for k, _ in seen}
        if kinds == {"value"}:
            first = seen[0][1]
            if all(abs(v - first) <= mpmath.mpf(10) ** -8 * (1 + abs(first)) for _, v in seen):
                return "value", first
            return "unbounded", None  # the rays (the sides) settle apart
        if kinds == {"inf"}:
            signs = {s for _, s in seen}
            return ("inf", signs.pop()) if len(signs) == 1 else ("unbounded", None)
        if None in kinds:
            return None, None
        return "unbounded", None


def approaches(e, place, env, value):
    """Whether every ray ends within 10^-6 of `value` (relative to 1 + |value|), closer at its
    last probe than at its first: a modulus that vanishes while the phase turns (X^(1/3)·
    e^(i/√|X|) for X < 0) settles at 0 so, though its values never stop moving."""
    where, direction, sides, _ = place
    with mpmath.workdps(DIGITS):
        for ray in _rays(where, sides):
            try:
                gaps = [abs(mpmath.mpmathify(mp_eval(e, dict(env, x=v))) - value) for v in ray]
            except (ZeroDivisionError, ValueError, OverflowError):
                return False
            if not (gaps[-1] <= mpmath.mpf(10) ** -6 * (1 + abs(value)) and gaps[-1] <= gaps[0]):
                return False
    return True


def _point(P, where):
    return {"+inf": P.pos_infinity(), "-inf": -P.pos_infinity()}.get(where, P.integer(0))


def _context(P, name, kind):
    if kind not in ("real, a > 0", "real, a < 0"):
        return None
    a, zero = P.symbol(name, t.Domain.Real), P.integer(0)
    ctx = t.Assumptions(P)
    ctx.refine(P.gt(a, zero) if kind == "real, a > 0" else P.gt(zero, a))
    return ctx


def _limit(P, case):
    label, e, place, (name, kind) = case
    x = P.symbol("x")
    where, direction = place[0], place[1]
    ctx = _context(P, name, kind)
    if ctx is None:
        return t.limit(e, x, _point(P, where), direction)
    with t.context(assumptions=ctx):
        return t.limit(e, x, _point(P, where), direction)


def judge(P, case):
    """("right" | "wrong" | "refused", detail)."""
    label, e, place, (name, kind) = case
    envs = [{} if s is None else {name: s} for s in SAMPLES[kind]]
    try:
        got = _limit(P, case).value
    except t.LimitError as err:
        text = str(err).splitlines()[0]
        kinds = [behaviour(e, place, env) for env in envs]
        exists = [k for k, _ in kinds if k in ("value", "inf")]
        if "does not exist" in text and exists:
            return "wrong", f"{label}: {text[:300]}, numerically {kinds}"
        if all(k == "unbounded" for k, _ in kinds):
            return "right", f"{label}: refused, no limit"
        differ = len({(k, str(v) if k == "inf" else mpmath.nstr(v, 8) if k == "value" else None) for k, v in kinds}) > 1
        if kind == "real" and differ:
            if err.code == "E-LIMIT-006" and f"`{name}`" in text:
                return "right", f"{label}: refused naming {name}"
            return "refused", f"{label}: {err.code} {text[:200]} (the sign of {name} decides it)"
        return "refused", f"{label}: {err.code} {text[:200]}, numerically {kinds}"
    text = str(got)
    for env in envs:
        kind_, ref = behaviour(e, place, env)
        if text in ("∞", "(-1 * ∞)", "(∞ * -1)"):
            if kind_ != "inf" or (text == "∞") != (ref > 0):
                return "wrong", f"{label}: got {text}, at {env} numerically {(kind_, ref)}"
            continue
        try:
            with mpmath.workdps(DIGITS):
                v = mpmath.mpmathify(mp_eval(got, env))
        except (KeyError, ZeroDivisionError, ValueError, TypeError):
            return "wrong", f"{label}: got {text}, which has no value at {env}"
        if not approaches(e, place, env, v):
            return "wrong", f"{label}: got {text}, at {env} numerically {(kind_, ref)}"
    return "right", f"{label}: {text}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 1
    for title, make in FAMILIES:
        P = t.ExprPool()
        tally, shown = count_verdicts((judge(P, case) for case in make(P, n, seed)), kept=("wrong", "refused"))
        print(f"{title} ({n}, seed {seed}): {tally}", flush=True)
        print_details(shown, int(argv[3]) if len(argv) > 3 else 8)


if __name__ == "__main__":
    main(sys.argv)
