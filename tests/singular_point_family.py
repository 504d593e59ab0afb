"""Seeded random cases of functions at their singular points, in limits, definite integrals and
definite sums.

- a constant part that is not defined (Γ(−1), ψ(0), K(1), li(1), tan(π/2), tanh(iπ/2),
  1/(cos(π/3) − 1/2)) beside a factor x·log|x|, in an integrand or in a summand: there is no
  value, and a refusal is the answer;
- a non-real constant that is not 0 (atanh(i) = iπ/4, Γ(i), erf(i), Ei(i)) as a divisor or under
  a logarithm: the value exists and is answered;
- a function with singular points (Γ, ψ, ψ′, K, log, tan, atanh, Ei, li, Ci, Chi) at a parameter
  expression D(r) (r, r − 1, r², 2r + 1, r² − 3): limits of F(D + g(x)) times x^m at 0 or ∞,
  ∫ (c·x^j·F(D) + x^m) dx over a fixed interval, Σ (c·k^j·F(D) + k) over a fixed range. The value
  holds only where D(r) is off the singular points of F, which its side conditions must say.

The judge (mpmath: 150 digits along the rays of limit_families, quadrature at 30 digits, the
exact partial sum): at generic values of r where the side conditions hold, the value agrees with
the numbers; at every value r0 that puts D(r0) on a singular point of F (in closed form), either
a side condition vanishes (the value is not claimed there) or the value agrees with the numbers
there too. A value claimed where the numbers contradict it, or any value of an expression with
an undefined constant, is "wrong"; a refusal of a defined constant, or of a value at a parameter,
is "refused". Conditions that exclude an r0 at which the value holds all the same are counted
apart as "broad" (those answers are right, only more cautious than they need be).

    PYTHONPATH=build/python python3 tests/singular_point_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import limit_families as lf
import mp_eval
from judges import quad_split, sort_verdicts
from mp_eval import mp_value

# K(m) in the parameter convention, as the library writes it.
mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)

# The real singular points of each function (in a window of [−3, 3]) and the arguments at which
# its value is real and off its cuts, where generic parameter values are taken.
SINGULAR = {
    "gamma": ([0, -1, -2, -3], lambda u: True),
    "digamma": ([0, -1, -2, -3], lambda u: True),
    "trigamma": ([0, -1, -2, -3], lambda u: True),
    "EllipticK": ([1], lambda u: u < 1),
    "log": ([0], lambda u: u > 0),
    "Ei": ([0], lambda u: True),
    "Ci": ([0], lambda u: u > 0),
    "Chi": ([0], lambda u: u > 0),
    "li": ([1], lambda u: u > 0),
    "atanh": ([1, -1], lambda u: -1 < u < 1),
    "tan": ([lambda: mpmath.pi / 2, lambda: -mpmath.pi / 2], lambda u: True),
}
FUNCTIONS = {
    "gamma": t.gamma, "digamma": t.digamma, "trigamma": t.trigamma, "EllipticK": t.elliptic_k, "log": t.log,
    "Ei": t.exp_integral_ei, "Ci": t.cos_integral, "Chi": t.cosh_integral, "li": t.log_integral,
    "atanh": t.atanh, "tan": t.tan,
}
GENERIC = [mpmath.mpf(v) for v in ("0.37", "-2.9", "1.7", "2.3", "-0.61", "0.83", "-1.45")]


def _parameter_expressions(p, r):
    """(text, D, the real r0 with D(r0) = c for a number c)."""
    return [
        ("r", r, lambda c: [c]),
        ("r - 1", r - 1, lambda c: [c + 1]),
        ("r^2", r * r, lambda c: [mpmath.sqrt(c), -mpmath.sqrt(c)] if c > 0 else [mpmath.mpf(0)] if c == 0 else []),
        ("2r + 1", 2 * r + 1, lambda c: [(c - 1) / 2]),
        ("r^2 - 3", r * r - 3, lambda c: [mpmath.sqrt(c + 3), -mpmath.sqrt(c + 3)] if c + 3 > 0 else []),
    ]


def _undefined_constants(p):
    I, pi = p.imaginary_unit(), p.symbol("pi", t.Domain.Real)
    return [t.gamma(p.integer(-1)), t.gamma(p.integer(0)), t.digamma(p.integer(0)), t.trigamma(p.integer(-2)),
            t.elliptic_k(p.integer(1)), t.log_integral(p.integer(1)), t.atanh(p.integer(-1)), t.atanh(p.integer(1)),
            t.tan(pi / 2), t.tan(pi / 4 + pi / 4), t.tanh(I * pi / 2), t.exp_integral_ei(p.integer(0)),
            t.cos_integral(p.integer(0)), t.cosh_integral(p.integer(0)), 1 / (t.cos(pi / 3) - p.rational(1, 2)),
            1 / t.sin(pi), t.digamma(p.integer(1) - p.integer(3))]


def _nonzero_constants(p):
    I = p.imaginary_unit()
    return [t.atanh(I), t.atanh(1 + I), t.gamma(I), t.gamma(1 + I), t.asin(I), t.exp_integral_ei(I), t.erf(I),
            t.erf(1 + I), t.digamma(I), t.atan(2 * I), t.log(2 * I), t.asinh(2 * I), t.tanh(1 + I)]


def cases(p, count, seed):
    """(kind, label, payload) for the judge."""
    rng = random.Random(seed)
    x, k = p.symbol("x"), p.symbol("k")
    r = p.symbol("r", t.Domain.Real)
    zero, inf = p.integer(0), p.pos_infinity()
    xlog = x * t.log(t.abs(x))
    out = []
    for _ in range(count):
        kind = rng.choice(["undefined", "nonzero", "limit", "limit", "integral", "sum"])
        if kind == "undefined":
            c = rng.choice(_undefined_constants(p))
            where = rng.choice(["limit", "limit", "integral", "sum"])
            if where == "limit":
                e = rng.choice([c * xlog, xlog + x * c, c + xlog, xlog * (1 + c * x), x + c])
                out.append(("undefined", f"limit of {e} at 0", ("limit", e, x, zero, rng.choice([None, "+"]))))
            elif where == "integral":
                e = rng.choice([x + c, x * c, c * x**2 + 1])
                out.append(("undefined", f"integral of {e} over [0, 1]", ("integral", e, x, zero, p.integer(1))))
            else:
                e = rng.choice([k + c, k * c, c * k**2 + 1])
                out.append(("undefined", f"sum of {e} over k = 1..3", ("sum", e, k, p.integer(1), p.integer(3))))
            continue
        if kind == "nonzero":
            c = rng.choice(_nonzero_constants(p))
            e = rng.choice([x / c, t.log(c) + x, c * xlog, x / c + c, (x + c) / c])
            out.append(("nonzero", f"limit of {e} at 0", (e, x, zero, rng.choice([None, "+"]))))
            continue
        name = rng.choice(list(SINGULAR))
        F = FUNCTIONS[name]
        text, D, inverse = rng.choice(_parameter_expressions(p, r))
        r0s = []
        with mpmath.workdps(60):
            for c in SINGULAR[name][0]:
                r0s.extend(inverse(c() if callable(c) else mpmath.mpf(c)))
        generic = [v for v in GENERIC if SINGULAR[name][1](_real_value(D, v)) and
                   all(abs(v - z) > mpmath.mpf("0.01") for z in r0s)][:2]
        label = f"{name}({text})"
        if kind == "limit":
            g = rng.choice(["x", "x^2", "sin x", "x(1 + x)", "1/x", "exp(-x)"])
            point, direction = zero, rng.choice([None, "+", "-"])
            u = {"x": D + x, "x^2": D + x**2, "sin x": D + t.sin(x), "x(1 + x)": D + x * (1 + x),
                 "1/x": D + 1 / x, "exp(-x)": D + t.exp(-x)}[g]
            if g in ("1/x", "exp(-x)"):
                point, direction = inf, None
            m = rng.choice([0, 0, 1, 2])
            factor = {0: p.integer(1), 1: x, 2: x**2}[m] if point == zero else p.integer(1)
            # F at the parameter expression itself, as a part free of x beside a factor of x
            constant_part = point == zero and rng.random() < 0.25
            e = factor * F(D) + rng.choice([t.sin(x) / x, xlog]) if constant_part else factor * F(u)
            c = rng.choice([1, 2, -3])
            e = e + c if rng.random() < 0.3 else e
            out.append(("limit", f"{label}: limit of {e} at {point}{direction or ''}",
                        (e, x, point, direction, r0s, generic)))
        elif kind == "integral":
            j, m = rng.choice([0, 1, 2]), rng.choice([0, 1])
            c = rng.choice([1, 3, -2])
            e = c * x**j * F(D) + x**m
            lo, hi = rng.choice([(0, 1), (1, 2), (-1, 1)])
            out.append(("integral", f"{label}: integral of {e} over [{lo}, {hi}]",
                        (e, x, p.integer(lo), p.integer(hi), r0s, generic)))
        else:
            j = rng.choice([0, 1, 2])
            c = rng.choice([1, 3, -2])
            e = c * k**j * F(D) + k
            lo, hi = 1, rng.choice([3, 4, 5])
            out.append(("sum", f"{label}: sum of {e} over k = {lo}..{hi}",
                        (e, k, p.integer(lo), p.integer(hi), r0s, generic)))
    return out


def _real_value(D, v):
    with mpmath.workdps(30):
        z = mp_value(D, {"r": v})
    return mpmath.re(z)


# ---------------------------------------------------------------- side conditions

def _gamma_or_infinity(z):
    g = mpmath.rgamma(z)
    return mpmath.inf if g == 0 else 1 / g


_SCOPE = dict(lf._FUNCS, gamma=_gamma_or_infinity, pi=mpmath.pi, I=mpmath.mpc(0, 1))


def conditions_of(result):
    out = []
    for step in result.steps:
        out.extend(step["side_conditions"])
    return out


def excluded_by(conditions, env):
    """Whether a side condition fails at the parameter values `env`; None when one cannot be
    read (a shape this judge does not parse)."""
    for text in conditions:
        for tail, kind in ((" ≠ 0", "nonzero"), (" > 0", "positive")):
            if text.endswith(tail):
                body = text[: -len(tail)].replace("^", "**")
                break
        else:
            return None
        try:
            with mpmath.workdps(60):
                v = eval(body, {"__builtins__": {}}, dict(_SCOPE, **env))  # noqa: S307 - a displayed expression
        except (NameError, SyntaxError, ZeroDivisionError, TypeError, ValueError):
            return None
        if kind == "nonzero" and (abs(v) < 1e-20 or not mpmath.isfinite(abs(v))):
            return True
        if kind == "positive" and not (abs(mpmath.im(v)) < 1e-20 and mpmath.re(v) > 1e-20):
            return True
    return False


# ---------------------------------------------------------------- the numbers

def _quad(e, x, lo, hi, env):
    with mpmath.workdps(30):
        return quad_split(lambda s: mp_value(e, dict(env, **{str(x): s})), int(str(lo)), int(str(hi)))


def _partial_sum(e, k, lo, hi, env):
    with mpmath.workdps(40):
        return mpmath.fsum(mp_value(e, dict(env, **{str(k): mpmath.mpf(j)})) for j in range(lo, hi + 1))


def _value_at(v, env):
    try:
        with mpmath.workdps(40):
            z = mp_value(v, env)
    except (KeyError, ZeroDivisionError, ValueError, OverflowError):
        return None
    return z if mpmath.isfinite(abs(z)) else None


def _agree(a, b):
    return a is not None and b is not None and abs(a - b) <= mpmath.mpf(10) ** -8 * (1 + abs(b))


def _numbers(kind, payload, env):
    """What the numbers give at the parameter values env: ("value", v), or (None, None) where the
    expression has no value (a function at its singular point, a limit that does not exist)."""
    if kind == "limit":
        e, x, point, direction = payload[:4]
        return lf.behaviour(e, "x", lf._rays(point, direction), env)
    e, var, lo, hi = payload[:4]
    try:
        if kind == "integral":
            v = _quad(e, var, lo, hi, env)
        else:
            v = _partial_sum(e, var, int(str(lo)), int(str(hi)), env)
    except (ZeroDivisionError, ValueError, OverflowError):
        return None, None
    return ("value", v) if mpmath.isfinite(abs(v)) else (None, None)


def _holds(kind, got, want, env):
    if kind == "limit":
        return lf.judge_value(got, want, env)
    return want[0] == "value" and _agree(_value_at(got, env), want[1])


def _call(kind, payload):
    if kind == "limit":
        e, x, point, direction = payload[:4]
        return t.limit(e, x, point, direction)
    e, var, lo, hi = payload[:4]
    return (t.integrate_definite if kind == "integral" else t.sum_definite)(e, var, lo, hi)


def judge(case):
    kind, label, payload = case
    if kind == "undefined":
        where = payload[0]
        try:
            got = _call(where, payload[1:])
        except (t.LimitError, t.IntegrationError, t.SumError) as err:
            return "right", f"{label}: refused ({str(err).splitlines()[0][:120]})"
        return "wrong", f"{label}: answered {got.value} though a part of it is not defined"
    if kind == "nonzero":
        e, x, point, direction = payload
        try:
            got = t.limit(e, x, point, direction)
        except t.LimitError as err:
            return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
        want = lf.behaviour(e, "x", lf._rays(point, direction), {})
        if lf.judge_value(got.value, want, {}):
            return "right", f"{label}: {got.value}"
        return "wrong", f"{label}: got {got.value}, numerically {want}"
    r0s, generic = payload[4], payload[5]
    try:
        got = _call(kind, payload)
    except (t.LimitError, t.IntegrationError, t.SumError) as err:
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    conditions = conditions_of(got)
    for rv in generic:
        env = {"r": rv}
        if excluded_by(conditions, env):
            continue
        want = _numbers(kind, payload, env)
        if want[0] is None:
            continue
        if not _holds(kind, got.value, want, env):
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {rv} numerically {want}"
    broad = False
    for r0 in r0s:
        env = {"r": r0}
        ex = excluded_by(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        # An integrand or summand with F(D(r0)) is defined at no point: there is no value.
        want = _numbers(kind, payload, env) if kind == "limit" else (None, None)
        if ex:
            broad = broad or (want[0] is not None and _holds(kind, got.value, want, env))
            continue
        if not _holds(kind, got.value, want, env):
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(r0, 8)} numerically {want}"
    return ("broad" if broad else "right"), f"{label}: {got.value} under {conditions}"


def tally(seed, count):
    return sort_verdicts((judge(case) for case in cases(t.ExprPool(), count, seed)), ("right", "broad", "wrong", "refused"))


def main(tally_of, shown=6):
    """The script's run: `tally_of(seed, count)` with the count and the seeds of the command line
    (100; 1, 2, 3 by default), and the first wrong, refused and broad details."""
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    for seed in [int(s) for s in sys.argv[2:]] or [1, 2, 3]:
        out = tally_of(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in out.items()), flush=True)
        for kind in ("wrong", "refused", "broad"):
            for d in out[kind][:shown]:
                print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(tally)
