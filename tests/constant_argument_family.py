"""Seeded random cases of singular points that an expression reaches through arguments written
with x, through a parameter, or behind a complex zero, and of atan2 next to its origin.

- written: a function at a singular point whose number arguments are written with x (c + 0·x,
  c + x − x, c + (x + 1)² − x² − 2x − 1, c·x/x): Γ(−9 + 0·x), ψ(x − x), K(1 + 0·x), log(0·x),
  tan(π/2 + 0·x), F(π/2 + 0·x | 1), Π(1; π/2 + 0·x | 1/2), Π(2 + 0·x; π/4 | 1/3), … in the shapes
  U − U + g, 0·U + g, g·(1 + 0·U), g + (x − x)·U, x·U: defined nowhere, whatever the factor 0
  beside it, so a refusal is the answer in `limit`, `series`, `sum_definite`, `integrate` and
  `integrate_definite`;
- reach: EllipticPi with a component of its singular set that is 0 whatever the parameter r is,
  Π(n₀; φ₀ | D(r) + g) with n₀·sin²φ₀ = 1, Π(D(r) + g; π/2 | 1), Π(1; π/2 | D(r) + g), or the
  same free of x beside x: infinite for every r, refused;
- complex: a function at a singular point behind a complex zero Z (e^(2iπ) − 1, (1 + i)² − 2i,
  e^(iπ) + 1, (e^(iπ))² − 1, i² + 1, e^(iπ/2) − i, cos i − cosh 1, log(−1) − iπ): tan(π/2 + Z),
  tan(π/2·(1 + Z)), tanh(iπ/2 + Z), Γ(Z − 2), ψ(Z), log(Z), K(1 + Z), atanh(1 + Z), li(1 + Z),
  F(π/2 + Z | 1), Π(2 + Z; π/4 | 1/3) beside x^j, indefinite integrals among the calls: refused;
- atan2: limits of atan2(A(r) + g₁, B(r) + g₂) and arg(B(r) + g₁) at 0 from either side or
  both: at generic r the value agrees with the numbers where its conditions hold, and at each r0
  that puts (A, B) on the origin or on the cut (A = 0, B ≤ 0) a condition fails or the value
  agrees there too (the origin, where the library's atan2(0, 0) = arg(0) = 0 is no limit of its
  neighbours, among them).

Each family has controls, the same shapes around numbers that are not singular (Γ(1/2 + 0·x),
tan(π/2 + Z + 1/3), Π(n₀; φ₀ | D + g) with n₀·sin²φ₀ ≠ 1), judged by mathematics: mpmath along
rays at 150 digits for limits, the truncated series against the function at two small steps,
exact partial sums, quadrature at 30 digits, and the derivative of an antiderivative at three
points. A value where there is none is "wrong"; a control refused is "refused"; "broad" is a
right value under a condition more cautious than it need be.

    PYTHONPATH=build/python python3 tests/constant_argument_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import budgets
import limit_families as lf
import mp_eval
import singular_point_family as spf
import singular_table_family as stf
from judges import quad_split, sort_verdicts
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)
mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)
mp_eval.FUNCS.setdefault("arg", mpmath.arg)

KINDS = ("right", "broad", "wrong", "refused")
ERRORS = (t.LimitError, t.SeriesError, t.SumError, t.IntegrationError, t.BudgetExceededError)


# ---------------------------------------------------------------- numbers written with x

def _disguises(p, x):
    """Ways of writing a number c with x that leave its value c wherever they are defined."""
    one = p.integer(1)
    return [
        ("c + 0·x", lambda c: c + p.integer(0) * x),
        ("c + x − x", lambda c: c + (x - x)),
        ("c + (x + 1)² − x² − 2x − 1", lambda c: c + ((x + one) ** 2 - x**2 - 2 * x - one)),
        ("c·x/x", lambda c: c * (x / x)),
        ("c + 0·sin x", lambda c: c + p.integer(0) * t.sin(x)),
    ]


def _catalogue(p):
    """(name, builder, number arguments, defined?): the builder applied to the arguments."""
    pi, one = p.symbol("pi", t.Domain.Real), p.integer(1)
    q = p.rational
    rows = [
        ("Γ", t.gamma, [p.integer(-9)], False), ("Γ", t.gamma, [p.integer(0)], False),
        ("ψ", t.digamma, [p.integer(0)], False), ("ψ′", t.trigamma, [p.integer(-2)], False),
        ("K", t.elliptic_k, [one], False), ("log", t.log, [p.integer(0)], False),
        ("Ei", t.exp_integral_ei, [p.integer(0)], False), ("li", t.log_integral, [one], False),
        ("atanh", t.atanh, [one], False), ("tan", t.tan, [pi / 2], False),
        ("F", t.elliptic_f, [pi / 2, one], False), ("F", t.elliptic_f, [pi * q(2, 3), one], False),
        ("Π", t.elliptic_pi, [one, pi / 2, q(1, 2)], False), ("Π", t.elliptic_pi, [p.integer(2), pi / 4, q(1, 3)], False),
        ("Π", t.elliptic_pi, [p.integer(4), pi / 6, q(1, 5)], False), ("Π", t.elliptic_pi, [q(1, 2), pi / 2, one], False),
        # controls: the same functions off their singular sets
        ("Γ", t.gamma, [q(1, 2)], True), ("ψ", t.digamma, [one], True), ("K", t.elliptic_k, [q(1, 2)], True),
        ("log", t.log, [p.integer(2)], True), ("Ei", t.exp_integral_ei, [one], True),
        ("li", t.log_integral, [p.integer(3)], True), ("atanh", t.atanh, [q(1, 3)], True), ("tan", t.tan, [one], True),
        ("F", t.elliptic_f, [pi / 3, one], True), ("F", t.elliptic_f, [pi / 2, q(1, 2)], True),
        ("Π", t.elliptic_pi, [q(1, 2), pi / 2, q(1, 2)], True), ("Π", t.elliptic_pi, [one, pi / 4, q(1, 3)], True),
        ("Π", t.elliptic_pi, [p.integer(3), pi / 6, q(1, 5)], True),
    ]
    return rows


def written_cases(p, count, seed):
    rng = random.Random(seed)
    x, k = p.symbol("x"), p.symbol("k", t.Domain.Integer)
    rows = _catalogue(p)
    out = []
    for _ in range(count):
        name, f, args, defined = rng.choice(rows)
        op = rng.choice(["limit", "limit", "series", "sum", "integrate", "integrate_definite"])
        var = k if op == "sum" else x
        dtext, disguise = rng.choice(_disguises(p, var))
        # one argument (or all) written with the variable
        if rng.random() < 0.5:
            i = rng.randrange(len(args))
            written = [disguise(a) if j == i else a for j, a in enumerate(args)]
        else:
            written = [disguise(a) for a in args]
        U = f(*written)
        # (a sum takes the hypergeometric terms: Σ sin k and Σ 1/(k + 2) are refused whatever U is)
        g = rng.choice([var, var**2 + 1] if op == "sum" else [var, t.sin(var), 1 / (var + 2), var**2 + 1])
        zero = p.integer(0)
        shape = rng.choice(["U - U + g", "0·U + g", "g·(1 + 0·U)", "g + (x - x)·U", "x·U + g"])
        e = {"U - U + g": U - U + g, "0·U + g": zero * U + g, "g·(1 + 0·U)": g * (1 + zero * U),
             "g + (x - x)·U": g + (var - var) * U, "x·U + g": var * U + g}[shape]
        point = rng.choice([p.integer(0), p.integer(1), p.rational(1, 2)])
        label = f"{op} of {shape} with U = {name}{tuple(str(a) for a in args)}, written {dtext}"
        out.append(("defined" if defined else "undefined", label, (op, e, var, point)))
    return out


# Every call runs under a wall budget: a stop is a refusal (a hang would be one too).
BUDGET_MS = 30000


def _budgeted(call):
    budgets.push_budget(wall_ms=BUDGET_MS)
    try:
        return call()
    finally:
        t.pop_budget()


def _call(op, e, var, point):
    return _budgeted(lambda: _unbudgeted_call(op, e, var, point))


def _unbudgeted_call(op, e, var, point):
    P = _POOL[0]
    if op == "limit":
        return t.limit(e, var, point)
    if op == "series":
        return t.series(e, var, point, 3)
    if op == "sum":
        return t.sum_definite(e, var, P.integer(1), P.integer(3))
    if op == "integrate":
        return t.integrate(e, var)
    return t.integrate_definite(e, var, P.integer(0), P.integer(1))


def _mp(e, env=None, dps=30):
    with mpmath.workdps(dps):
        return mpmath.mpmathify(mp_value(e, env or {}))


def _holds(op, e, var, point, got):
    """Whether an answer for a defined expression agrees with mathematics."""
    name = str(var)
    if op == "limit":
        want = lf.behaviour(e, name, lf._rays(point, None))
        return want[0] is not None and lf.judge_value(got.value, want)
    if op == "series":
        with mpmath.workdps(40):
            a, h = _mp(point, dps=40), mpmath.mpf(10) ** -4
            for d in (1, -1):
                want = mp_value(e, {name: a + d * h})
                if abs(mp_value(got.truncated(), {name: a + d * h}) - want) > mpmath.mpf(10) ** -8 * (1 + abs(want)):
                    return False
        return True
    if op == "sum":
        with mpmath.workdps(30):
            want = mpmath.fsum(_mp(e, {name: mpmath.mpf(j)}) for j in (1, 2, 3))
            return abs(_mp(got.value) - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want))
    if op == "integrate":
        return stf._derivative_is(got.value, e, var)
    with mpmath.workdps(30):
        want = quad_split(lambda s: mp_value(e, {name: s}), 0, 1)
        return abs(_mp(got.value) - want) <= mpmath.mpf(10) ** -15 * (1 + abs(want))


def judge_refusal_or_value(case):
    """A case of the written, reach or complex families: undefined ones must be refused, defined
    ones answered rightly."""
    kind, label, (op, e, var, point) = case
    try:
        got = _call(op, e, var, point)
    except ERRORS as err:
        first = str(err).splitlines()[0]
        if kind == "undefined":
            return "right", f"{label}: refused ({first[:160]})"
        return "refused", f"{label}: {first[:200]}"
    shown = got.value if hasattr(got, "value") else got
    if kind == "undefined":
        return "wrong", f"{label}: answered {shown} though a part of it is defined nowhere"
    try:
        ok = _holds(op, e, var, point, got)
    except (ZeroDivisionError, ValueError, OverflowError, KeyError) as err:
        return "wrong", f"{label}: {shown} cannot be evaluated ({err})"
    return ("right" if ok else "wrong"), f"{label}: {shown}"


_POOL = [None]


# ---------------------------------------------------------------- singular sets reached through a parameter

def reach_cases(p, count, seed):
    rng = random.Random(seed)
    x, r = p.symbol("x"), p.symbol("r", t.Domain.Real)
    k = p.symbol("k", t.Domain.Integer)
    pi, one, q = p.symbol("pi", t.Domain.Real), p.integer(1), p.rational
    # (n₀, φ₀) with n₀·sin²φ₀ = 1, and controls with n₀·sin²φ₀ < 1 and cos φ₀ ≠ 0 (where Π is
    # real, and mpmath quick)
    on = [(p.integer(2), pi / 4), (p.integer(4), pi / 6), (q(4, 3), pi / 3), (p.integer(2), pi * q(3, 4))]
    off = [(q(3, 2), pi / 4), (q(1, 2), pi / 6), (p.integer(-2), pi / 3), (q(1, 3), pi / 4)]
    out = []
    for _ in range(count):
        text, D, inverse = rng.choice(stf._parameter_expressions(p, r))
        control = rng.random() < 0.3
        op = "limit" if control else rng.choice(["limit", "limit", "series", "integrate", "integrate_definite", "sum"])
        var = k if op == "sum" else x
        g = rng.choice([var, var**2, t.sin(var), var * t.exp(var)])
        if control:
            n0, phi0 = rng.choice(off)
            e = t.elliptic_pi(n0, phi0, D + g)
            s2 = mpmath.sin(_mp(phi0)) ** 2
            # at generic r the argument m = D(r) keeps m·sin²φ₀ < 1, where Π is real
            generic = [v for v in stf.GENERIC if mpmath.re(spf._real_value(D, v)) * s2 < mpmath.mpf("0.9")][:2]
            label = f"Π({n0}; {phi0} | {text} + {g}) at 0"
            out.append(("control", label, (e, x, p.integer(0), rng.choice([None, "+", "-"]), [], generic, "none")))
            continue
        shape = rng.choice(["Π(n0;φ0|D+g)", "Π(D+g;π/2|1)", "Π(1;π/2|D+g)", "x·Π(n0;φ0|D)", "Π(n0;φ0|D)+x"])
        n0, phi0 = rng.choice(on)
        e = {"Π(n0;φ0|D+g)": lambda: t.elliptic_pi(n0, phi0, D + g),
             "Π(D+g;π/2|1)": lambda: t.elliptic_pi(D + g, pi / 2, one),
             "Π(1;π/2|D+g)": lambda: t.elliptic_pi(one, pi / 2, D + g),
             "x·Π(n0;φ0|D)": lambda: var * t.elliptic_pi(n0, phi0, D),
             "Π(n0;φ0|D)+x": lambda: t.elliptic_pi(n0, phi0, D) + var}[shape]()
        label = f"{op} of {shape} with n0, φ0 = {n0}, {phi0}, D = {text}, g = {g}"
        out.append(("undefined", label, (op, e, var, p.integer(0))))
    return out


def judge_reach(case):
    if case[0] == "control":
        try:
            return _budgeted(lambda: stf._judge_parameter_limit(case[1], case[2]))
        except t.BudgetExceededError as err:
            return "refused", f"{case[1]}: {str(err).splitlines()[0][:200]}"
    return judge_refusal_or_value(case)


# ---------------------------------------------------------------- complex zeros

def complex_zeros(p):
    I, pi, one, two = p.imaginary_unit(), p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2)
    return [
        t.exp(2 * I * pi) - one, (one + I) ** 2 - two * I, t.exp(I * pi) + one, t.exp(I * pi) ** 2 - one,
        I**2 + one, t.exp(I * pi / 2) - I, t.cos(I) - t.cosh(one), t.log(p.integer(-1)) - I * pi,
    ]


def _complex_wrappers(p):
    """(name, function of Z, shifts q for which the function of Z + q is defined and off its cuts)."""
    I, pi, one, two, q = p.imaginary_unit(), p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2), p.rational
    third, half_i, quarter = q(1, 3), I / 2, q(-1, 4)
    return [
        ("tan(π/2 + Z)", lambda z: t.tan(pi / 2 + z), [third, half_i, quarter]),
        ("tan(π/2·(1 + Z))", lambda z: t.tan(pi / 2 * (one + z)), [third, half_i]),
        ("tanh(iπ/2 + Z)", lambda z: t.tanh(I * pi / 2 + z), [third, half_i]),
        ("Γ(Z − 2)", lambda z: t.gamma(z - two), [third, half_i]),
        ("ψ(Z)", t.digamma, [third, half_i]),
        # (not −1/4, on the cut of log, where the rounding of the zero picks the side)
        ("log Z", t.log, [third, half_i]),
        ("K(1 + Z)", lambda z: t.elliptic_k(one + z), [quarter, half_i]),
        ("atanh(1 + Z)", lambda z: t.atanh(one + z), [quarter, half_i]),
        ("li(1 + Z)", lambda z: t.log_integral(one + z), [third, half_i]),
        # F(φ | 1) is infinite for every real φ from π/2 on, Π(n; π/4 | m) from n = 2 on
        ("F(π/2 + Z | 1)", lambda z: t.elliptic_f(pi / 2 + z, one), [quarter]),
        ("Π(2 + Z; π/4 | 1/3)", lambda z: t.elliptic_pi(two + z, pi / 4, q(1, 3)), [quarter]),
    ]


def complex_cases(p, count, seed):
    rng = random.Random(seed)
    x, k = p.symbol("x"), p.symbol("k", t.Domain.Integer)
    zeros = complex_zeros(p)
    out = []
    for _ in range(count):
        z = rng.choice(zeros)
        name, F, shifts = rng.choice(_complex_wrappers(p))
        control = rng.random() < 0.3
        if control:
            z = z + rng.choice(shifts)
        op = rng.choice(["integrate", "integrate", "integrate", "integrate_definite", "sum", "limit", "series"])
        var = k if op == "sum" else x
        j = rng.choice([0, 1, 2])
        c = p.integer(rng.choice([1, 2, -3]))
        shape = rng.randrange(3)
        e = [var**j + c * F(z), var * F(z), F(z) * var**2 + 1][shape]
        point = rng.choice([p.integer(0), p.integer(1)])
        label = f"{op} of shape {shape} with {name}, Z = {z}"
        out.append(("defined" if control else "undefined", label, (op, e, var, point)))
    return out


# ---------------------------------------------------------------- atan2 next to its origin

def atan2_cases(p, count, seed):
    rng = random.Random(seed)
    x, r = p.symbol("x"), p.symbol("r", t.Domain.Real)
    zero = p.integer(0)
    out = []
    for _ in range(count):
        # parameter parts: a parameter expression or 0 (the argument tends to 0 for every r)
        (ta, A, inv_a), (tb, B, inv_b) = [rng.choice(stf._parameter_expressions(p, r)) for _ in range(2)]
        zero_a = rng.random() < 0.6
        if zero_a:
            ta, A, inv_a = "0", zero, None
        g1 = rng.choice([x, x**2, t.sin(x), -x, x * (1 + x), -x**2])
        g2 = rng.choice([x, x**2, t.sin(x), -x, zero, p.integer(2) * x])
        direction = rng.choice([None, "+", "+", "-", "-"])
        if rng.random() < 0.2:
            # arg u = atan2(0, u) for real u: 0 at u = 0, π to its left
            e = t.arg(B + g1)
            with mpmath.workdps(60):
                r0s = inv_b(mpmath.mpf(0))
            label = f"arg({tb} + {g1}) at 0{direction or ''}"
        else:
            e = t.atan2(A + g1, B + g2)
            with mpmath.workdps(60):
                # where (A, B) reaches the origin or the cut: A = 0, or B = 0 where A is 0 throughout
                r0s = inv_b(mpmath.mpf(0)) if zero_a else inv_a(mpmath.mpf(0))
            label = f"atan2({ta} + {g1}, {tb} + {g2}) at 0{direction or ''}"
        generic = [v for v in stf.GENERIC if all(abs(v - z) > mpmath.mpf("0.05") for z in r0s)][:3]
        out.append(("atan2", label, (e, x, zero, direction, r0s, generic)))
    return out


def judge_atan2(case):
    """The value agrees with the numbers at generic r where its conditions hold (no limit there
    makes any unconditioned value wrong); at each r0 a condition fails or the numbers agree."""
    _, label, (e, x, point, direction, r0s, generic) = case
    try:
        got = _budgeted(lambda: t.limit(e, x, point, direction))
    except (t.LimitError, t.BudgetExceededError) as err:
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    conditions = spf.conditions_of(got)
    broad = False
    for rv, at_r0 in [(v, False) for v in generic] + [(v, True) for v in r0s]:
        env = {"r": rv}
        ex = spf.excluded_by(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        want = lf.behaviour(e, "x", lf._rays(point, direction), env)
        holds = want[0] is not None and lf.judge_value(got.value, want, env)
        if ex:
            broad = broad or (holds and at_r0)
            continue
        if not holds:
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(rv, 8)} numerically {want}"
    return ("broad" if broad else "right"), f"{label}: {got.value} under {conditions}"


# ---------------------------------------------------------------- the runs

FAMILIES = {
    "written": (written_cases, judge_refusal_or_value),
    "reach": (reach_cases, judge_reach),
    "complex": (complex_cases, judge_refusal_or_value),
    "atan2": (atan2_cases, judge_atan2),
}


def tally(seed, count, names=tuple(FAMILIES)):
    out = {}
    for i, name in enumerate(names):
        make, judge = FAMILIES[name]
        p = t.ExprPool()
        _POOL[0] = p
        out[name] = sort_verdicts((judge(case) for case in make(p, count, seed + i)), KINDS)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1, 2, 3]:
        for name, verdicts in tally(seed, count).items():
            print(f"seed {seed} {name}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for kind in ("wrong", "refused"):
                for d in verdicts[kind][:6]:
                    print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
