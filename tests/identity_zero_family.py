"""Seeded random limits and series of functions at singular points that only an identity shows,
beside controls off those points, judged by mathematics.

- identity: a function at a singular point whose argument is a number c written with x through a
  quantity Z that is 0 for every real x: by an identity of the elementary functions (sin²x + cos²x
  − 1, log(eˣ) − x, cosh²x − sinh²x − 1, 2 sin x cos x − sin 2x, eˣ·e⁻ˣ − 1, cos²x − sin²x −
  cos 2x, log(2x) − log 2 − log x, √(x²) − |x|, e^log(1 + x²) − 1 − x²) or by a polynomial one
  (0·x, x − x, (x + 1)² − x² − 2x − 1, x/x − 1). U is Γ(−9 + Z), log Z, 1/Z, tan(π/2 + Z),
  tan(π/2·(1 + Z)), ψ(−2 + Z), K(1 + Z), atanh(1 + Z), li(1 + Z), F(π/2 + Z | 1) or
  Π(2 + Z; π/4 | 1/3), inside U − U + x, 0·U + 1/(x + 2), U⁰ or x^(U − U): U is defined for no x,
  so neither is the expression, and `limit` and `series` must refuse it, naming the part that is
  not defined, whichever way Z is written. The controls take the same functions off their
  singular sets (Γ(1/2 + Z), log(2 + Z), tan(π/3·(1 + Z)), Π(1/2 + Z; π/4 | 1/3), …), also as
  U + x and x·U + 1, and their values must come through.
- parametric: EllipticPi(n; φ₀ + g | m) with g → 0 and n·sin²φ₀ = 1 for every value of the
  parameter a: (n, φ₀) = (1 + w², atan(1/w)), (1/sin²w, w), (1 + 1/w², atan w) or (1/cos²w,
  π/2 − w), w one of a, a − 1, 2a − 1, a², |a| − 1. The point is on the singular set of Π for
  every a, so the limit and the series at 0 are refused, not answered under a condition; the same
  Π free of x beside x (Π + x, x·Π + 1) is defined nowhere and refused too. The controls,
  (1 + w², atan w) (n·sin²φ₀ = w², on the singular set only where w = ±1) and (1/(2 sin²w), w)
  (n·sin²φ₀ = 1/2, n undefined where sin w = 0), must be answered: the value agrees with the
  numbers at generic a, and at each a where the point reaches the singular set (or n is
  undefined) a side condition of the value fails.

The judges: each undefined case is first confirmed by the numbers (Z, or 1 − n·sin²φ₀ at generic
a, vanishes at 30 and at 60 digits to the working precision; the function has no finite value at
c in mpmath); a limit value is held against mpmath along rays from the side asked at 150 digits
(limit_families), a series against the function at two small steps at 40 and at 80 digits.
Verdicts: "right"; "wrong" (a value where there is none, or one that disagrees with the numbers);
"refused" (a control refused, or an undefined case refused without naming why).

    PYTHONPATH=build/python python3 tests/identity_zero_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import budgets
import limit_families as lf
import mp_eval
from judges import sort_verdicts
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)

KINDS = ("right", "wrong", "refused")
ERRORS = (t.LimitError, t.SeriesError, t.BudgetExceededError)
# Every call runs under a wall budget: a stop is a refusal.
BUDGET_MS = 30000
# Generic values of the parameter a.
GENERIC = [mpmath.mpf(v) for v in ("0.37", "-0.61", "0.83", "-1.45", "0.21", "1.27")]


# ---------------------------------------------------------------- numbers written with x

def disguises(p, x):
    """(name, Z): quantities that are 0 for every real x (x ≠ 0 for the logarithm of 2x and for
    x/x), by an identity of the elementary functions or a polynomial one."""
    one, two = p.integer(1), p.integer(2)
    return [
        ("sin²x + cos²x − 1", t.sin(x) ** 2 + t.cos(x) ** 2 - one),
        ("log(eˣ) − x", t.log(t.exp(x)) - x),
        ("cosh²x − sinh²x − 1", t.cosh(x) ** 2 - t.sinh(x) ** 2 - one),
        ("2 sin x cos x − sin 2x", two * t.sin(x) * t.cos(x) - t.sin(two * x)),
        ("eˣ·e⁻ˣ − 1", t.exp(x) * t.exp(-x) - one),
        ("cos²x − sin²x − cos 2x", t.cos(x) ** 2 - t.sin(x) ** 2 - t.cos(two * x)),
        ("log 2x − log 2 − log x", t.log(two * x) - t.log(two) - t.log(x)),
        ("√(x²) − |x|", t.sqrt(x**2) - t.abs(x)),
        ("e^log(1 + x²) − 1 − x²", t.exp(t.log(one + x**2)) - one - x**2),
        ("0·x", p.integer(0) * x),
        ("x − x", x - x),
        ("(x + 1)² − x² − 2x − 1", (x + one) ** 2 - x**2 - two * x - one),
        ("x/x − 1", x / x - one),
    ]


def functions(p):
    """(name, U of Z at a singular point, U of Z off it): the same function both ways."""
    pi, one, q = p.symbol("pi", t.Domain.Real), p.integer(1), p.rational
    return [
        ("Γ", lambda z: t.gamma(p.integer(-9) + z), lambda z: t.gamma(q(1, 2) + z)),
        ("log", lambda z: t.log(z), lambda z: t.log(p.integer(2) + z)),
        ("1/·", lambda z: z ** p.integer(-1), lambda z: (p.integer(3) + z) ** p.integer(-1)),
        ("tan(π/2 + ·)", lambda z: t.tan(pi / 2 + z), lambda z: t.tan(q(1, 3) + z)),
        ("tan(π/2·(1 + ·))", lambda z: t.tan(pi / 2 * (one + z)), lambda z: t.tan(pi / 3 * (one + z))),
        ("ψ", lambda z: t.digamma(p.integer(-2) + z), lambda z: t.digamma(q(1, 2) + z)),
        ("K", lambda z: t.elliptic_k(one + z), lambda z: t.elliptic_k(q(1, 2) + z)),
        ("atanh", lambda z: t.atanh(one + z), lambda z: t.atanh(q(1, 3) + z)),
        ("li", lambda z: t.log_integral(one + z), lambda z: t.log_integral(p.integer(3) + z)),
        ("F", lambda z: t.elliptic_f(pi / 2 + z, one), lambda z: t.elliptic_f(pi / 3 + z, one)),
        ("Π", lambda z: t.elliptic_pi(p.integer(2) + z, pi / 4, q(1, 3)),
         lambda z: t.elliptic_pi(q(1, 2) + z, pi / 4, q(1, 3))),
    ]


def _wrappers(p, x, control):
    zero, two = p.integer(0), p.integer(2)
    out = [
        ("U − U + x", lambda u: u - u + x),
        ("0·U + 1/(x + 2)", lambda u: zero * u + 1 / (x + two)),
        ("U⁰", lambda u: u**zero),
        ("x^(U − U)", lambda u: x ** (u - u)),
    ]
    if control:
        out += [("U + x", lambda u: u + x), ("x·U + 1", lambda u: x * u + 1)]
    return out


# (A series of x^c for a constant c that is no rational literal, x^√2 as much as x^(U − U), is
# beyond the expansion however c is written, and is asked of the controls as a limit only.)
def _ops(control, wname):
    return ["limit"] if control and wname.startswith("x^") else ["limit", "limit", "series"]


def identity_cases(p, count, seed):
    """(kind, label, payload): kind "undefined" or "control"; payload (op, e, x, point,
    direction, Z, U at Z = 0)."""
    rng = random.Random(seed)
    x = p.symbol("x", t.Domain.Real)
    zs, fs = disguises(p, x), functions(p)
    out = []
    for _ in range(count):
        zname, z = rng.choice(zs)
        fname, at, off = rng.choice(fs)
        control = rng.random() < 0.35
        wname, wrap = rng.choice(_wrappers(p, x, control))
        e = wrap((off if control else at)(z))
        # U at Z = 0 exactly: the number c the function is applied to
        at_c = (off if control else at)(p.integer(0))
        op = rng.choice(_ops(control, wname))
        point = rng.choice([p.integer(0), p.integer(1), p.rational(1, 2)])
        direction = rng.choice([None, "+", "-"]) if op == "limit" else None
        label = (f"{op} of {wname} with U = {fname}{' off its singular set' if control else ''}, Z = {zname}, "
                 f"at {point}{direction or ''}")
        out.append(("control" if control else "undefined", label, (op, e, x, point, direction, z, at_c)))
    return out


# ---------------------------------------------------------------- EllipticPi on its singular set

def _parameter_forms(p, a):
    """(text, w, zeros of w ∓ 1, zeros of w): the expressions in a that w runs through."""
    one, two = p.integer(1), p.integer(2)
    m = mpmath.mpf
    return [
        ("a", a, [m(1), m(-1)], [m(0)]),
        ("a − 1", a - one, [m(2), m(0)], [m(1)]),
        ("2a − 1", two * a - one, [m(1), m(0)], [m(1) / 2]),
        ("a²", a**2, [m(1), m(-1)], [m(0)]),
        ("|a| − 1", t.abs(a) - one, [m(2), m(-2), m(0)], [m(1), m(-1)]),
    ]


def parametric_cases(p, count, seed):
    """(kind, label, payload): kind "undefined" or "control"; payload (op, e, x, point,
    direction, D, r0s) with D = 1 − n·sin²φ₀ and r0s the values of a where a control's point
    reaches the singular set or its n is undefined."""
    rng = random.Random(seed)
    x, a = p.symbol("x", t.Domain.Real), p.symbol("a", t.Domain.Real)
    pi, one, two, q = p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2), p.rational
    out = []
    for _ in range(count):
        wtext, w, at_pm1, at_0 = rng.choice(_parameter_forms(p, a))
        m0 = rng.choice([q(1, 2), q(1, 3), p.integer(-1)])
        g, gtext = rng.choice([(x, "x"), (-x**2, "−x²"), (t.sin(x), "sin x"), (x * t.exp(x), "x·eˣ"), (x**2, "x²")])
        control = rng.random() < 0.35
        if control:
            (n, phi, ntext), r0s = rng.choice([
                ((one + w**2, t.atan(w), "(1 + w²; atan w)"), at_pm1),
                ((1 / (two * t.sin(w) ** 2), w, "(1/(2 sin²w); w)"), at_0),
            ])
            op = rng.choice(["limit", "limit", "series"])
            e, shape, point = t.elliptic_pi(n, phi + g, m0), "Π(n; φ₀ + g | m)", p.integer(0)
        else:
            n, phi, ntext = rng.choice([
                (one + w**2, t.atan(1 / w), "(1 + w²; atan(1/w))"),
                (1 / t.sin(w) ** 2, w, "(1/sin²w; w)"),
                (one + 1 / w**2, t.atan(w), "(1 + 1/w²; atan w)"),
                (1 / t.cos(w) ** 2, pi / 2 - w, "(1/cos²w; π/2 − w)"),
            ])
            r0s = []
            op = rng.choice(["limit", "limit", "series"])
            shape = rng.choice(["Π(n; φ₀ + g | m)", "Π(n; φ₀ + g | m)", "Π(n; φ₀ | m) + x", "x·Π(n; φ₀ | m) + 1"])
            e = {"Π(n; φ₀ + g | m)": lambda: t.elliptic_pi(n, phi + g, m0),
                 "Π(n; φ₀ | m) + x": lambda: t.elliptic_pi(n, phi, m0) + x,
                 "x·Π(n; φ₀ | m) + 1": lambda: x * t.elliptic_pi(n, phi, m0) + one}[shape]()
            point = p.integer(0) if shape.startswith("Π(n; φ₀ + g") else rng.choice([p.integer(0), p.integer(1)])
        direction = rng.choice([None, "+", "-"]) if op == "limit" else None
        D = one - n * t.sin(phi) ** 2
        label = (f"{op} of {shape} with (n; φ₀) = {ntext}, w = {wtext}, m = {m0}, g = {gtext}, "
                 f"at {point}{direction or ''}")
        out.append(("control" if control else "undefined", label, (op, e, x, point, direction, D, r0s)))
    return out


# ---------------------------------------------------------------- the judges

def _budgeted(call):
    budgets.push_budget(wall_ms=BUDGET_MS)
    try:
        return call()
    finally:
        t.pop_budget()


def _call(op, e, x, point, direction):
    if op == "limit":
        return _budgeted(lambda: t.limit(e, x, point, direction))
    return _budgeted(lambda: t.series(e, x, point, 3))


def vanishes_identically(z, env_of):
    """Whether z vanishes at three sample points to the working precision at 30 and at 60 digits:
    a quantity that is 0 by an identity (and not merely small) passes at both."""
    for dps in (30, 60):
        with mpmath.workdps(dps):
            for s in ("0.3", "-1.7", "2.9"):
                try:
                    v = mp_value(z, env_of(mpmath.mpf(s)))
                except (ZeroDivisionError, ValueError):
                    return False
                if abs(v) > mpmath.mpf(10) ** (5 - dps):
                    return False
    return True


def has_no_finite_value(u):
    """Whether the number u has no finite value in mpmath: an error or an infinity at 30 or at 60
    digits, or values that move apart as the precision grows (tan at a rounding of π/2 grows like
    10^digits, F(π/2 | 1) and Π at its pole like the digits themselves), where a number has one
    value at both."""
    values = []
    for dps in (30, 60):
        with mpmath.workdps(dps):
            try:
                v = mpmath.mpmathify(mp_value(u))
            except (ZeroDivisionError, ValueError):
                return True
            if not mpmath.isfinite(abs(v)):
                return True
            values.append(v)
    return abs(values[1] - values[0]) > 1


def _excluded(conditions, env):
    """Whether a side condition "D ≠ 0" or "D > 0" fails at the parameter values env; None when
    one cannot be read."""
    scope = dict(mp_eval.FUNCS, pi=mpmath.pi, I=mpmath.mpc(0, 1))
    for text in conditions:
        for tail, kind in ((" ≠ 0", "nonzero"), (" > 0", "positive")):
            if text.endswith(tail):
                body = text[: -len(tail)].replace("^", "**")
                break
        else:
            return None
        try:
            with mpmath.workdps(60):
                v = eval(body, {"__builtins__": {}}, dict(scope, **env))  # noqa: S307 - a displayed expression
        except (ZeroDivisionError, ValueError):
            return True
        except (NameError, SyntaxError, TypeError):
            return None
        if kind == "nonzero" and (abs(v) < 1e-20 or not mpmath.isfinite(abs(v))):
            return True
        if kind == "positive" and not (abs(mpmath.im(v)) < 1e-20 and mpmath.re(v) > 1e-20):
            return True
    return False


def _conditions(got):
    return [c for step in getattr(got, "steps", []) for c in step["side_conditions"]]


def _series_holds(got, e, name, point, env):
    """The truncated series agrees with the function at the point ± 10⁻⁴, at 40 and 80 digits."""
    for dps in (40, 80):
        with mpmath.workdps(dps):
            c, h = mp_value(point), mpmath.mpf(10) ** -4
            for d in (1, -1):
                where = dict(env, **{name: c + d * h})
                want = mp_value(e, where)
                if abs(mp_value(got.truncated(), where) - want) > mpmath.mpf(10) ** -8 * (1 + abs(want)):
                    return False
    return True


def _value_holds(op, got, e, x, point, direction, env):
    name = str(x.node()[1])
    try:
        if op == "series":
            return _series_holds(got, e, name, point, env)
        want = lf.behaviour(e, name, lf._rays(point, direction), env)
        return want[0] is not None and lf.judge_value(got.value, want, env)
    except (ZeroDivisionError, ValueError, OverflowError, KeyError):
        return False


def _refusal(label, err, named):
    first = str(err).splitlines()[0]
    if named(first):
        return "right", f"{label}: refused ({first[:160]})"
    return "refused", f"{label}: refused without naming the undefined part: {first[:200]}"


def judge_identity(case):
    kind, label, (op, e, x, point, direction, z, at_c) = case
    name = str(x.node()[1])
    if not vanishes_identically(z, lambda v: {name: v}) or has_no_finite_value(at_c) != (kind == "undefined"):
        return "wrong", f"{label}: the case is malformed (Z does not vanish, or U at c is not as labelled)"
    try:
        got = _call(op, e, x, point, direction)
    except ERRORS as err:
        if kind == "undefined":
            return _refusal(label, err, lambda text: "not defined" in text)
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    shown = got.value if op == "limit" else got
    if kind == "undefined":
        return "wrong", f"{label}: answered {shown} though U is defined for no x"
    ok = _value_holds(op, got, e, x, point, direction, {})
    return ("right" if ok else "wrong"), f"{label}: {shown}"


def _regular_side(D):
    """The generic a at which the control's Π has n·sin²φ₀ < 0.9 (mpmath's Π is quick there, and
    real), at most three."""
    out = []
    for v in GENERIC:
        with mpmath.workdps(30):
            d = mp_value(D, {"a": v})
        if abs(mpmath.im(d)) < 1e-20 and mpmath.re(d) > mpmath.mpf("0.1"):
            out.append(v)
    return out[:3]


def judge_parametric(case):
    kind, label, (op, e, x, point, direction, D, r0s) = case
    on_set = vanishes_identically(D, lambda v: {"a": v})
    if on_set != (kind == "undefined"):
        return "wrong", f"{label}: the case is malformed, 1 − n·sin²φ₀ {'does not vanish' if kind == 'undefined' else 'vanishes'}"
    try:
        got = _call(op, e, x, point, direction)
    except ERRORS as err:
        if kind == "undefined":
            named = (lambda text: True) if op == "series" and "φ₀ + g" in label else \
                (lambda text: "singular set" in text or "not defined" in text)
            return _refusal(label, err, named)
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    shown = got.value if op == "limit" else got
    if kind == "undefined":
        return "wrong", f"{label}: answered {shown} though the point is on the singular set of Π for every a"
    conditions = _conditions(got)
    generic = _regular_side(D)
    for v in generic:
        env = {"a": v}
        ex = _excluded(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {shown} under {conditions}, which this judge cannot read"
        if ex:
            continue
        if not _value_holds(op, got, e, x, point, direction, env):
            return "wrong", f"{label}: got {shown} under {conditions}, which disagrees with the numbers at a = {v}"
    if op == "limit":
        for r0 in r0s:
            if not _excluded(conditions, {"a": r0}):
                return "wrong", f"{label}: got {shown} under {conditions}, claimed at a = {r0} where Π has no value"
    return "right", f"{label}: {shown} under {conditions}"


# ---------------------------------------------------------------- the runs

FAMILIES = {
    "identity": (identity_cases, judge_identity),
    "parametric": (parametric_cases, judge_parametric),
}


def tally(seed, count, names=tuple(FAMILIES)):
    out = {}
    for i, name in enumerate(names):
        make, judge = FAMILIES[name]
        out[name] = sort_verdicts((judge(case) for case in make(t.ExprPool(), count, seed + i)), KINDS)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1, 2, 3]:
        for name, verdicts in tally(seed, count).items():
            print(f"seed {seed} {name}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for kind in ("wrong", "refused"):
                for d in verdicts[kind][:8]:
                    print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
