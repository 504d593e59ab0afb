"""Seeded random limits whose answer depends on a parameter, and their judge.

Two families:

- radical coefficients: rational functions of x whose coefficients are D(r), a radical
  expression of a parameter r (Positive or Real) that vanishes at one admissible value r0
  (√r − c, r^(1/3) − c, √(r + c) − d, r − √2, …), or, as a control, cannot vanish at all
  (√r + c, √(r + c) + d, r + √2 for r > 0). The shapes divide by D or let D decide which term
  leads, at ±∞ and at finite points. A value must agree with mpmath at generic admissible r, and
  at r0 it must hold too unless a returned side condition vanishes there (or the value itself is
  undefined there).
- parameter exponents, pole coefficients and oscillations: x^(p + i·q·b)·x^m at +∞ and at 0 from
  above, with b Real, Positive or Complex; poles D/x^k beside a regular part at 0, two-sided,
  with D a parameter expression; b·sin x, sin(b·x), exp(i·b·x), b·sign x, b/(x − 1), … whose
  oscillation or jump vanishes with the parameter. Their truth is known in closed form for each value of the parameter:
  a value, ±∞, or no limit. A value must hold at every admissible parameter value that its side
  conditions leave; a refusal that says the limit does not exist (or that a two-sided limit is
  undefined at a pole) must be true for every admissible value; a refusal naming the parameter
  (E-LIMIT-006) is right when the truth does depend on it.

Verdicts: "right", "wrong", "refused"; a right answer under a side condition that cannot vanish
for any admissible value is also counted as "needless".

Run as a script for the counts:
    PYTHONPATH=build/python python3 tests/radical_parameter_families.py [count] [seed]
"""
import random
import re
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from limit_families import _rays, _rays_at_infinity, behaviour, judge_value, side_conditions
from mp_eval import mp_value

DIGITS = 150


def _q(P, q):
    q = Fraction(q)
    return P.integer(q.numerator) if q.denominator == 1 else P.rational(q.numerator, q.denominator)


def _mpq(q):
    q = Fraction(q)
    return mpmath.mpf(q.numerator) / q.denominator


# ---------------------------------------------------------------- side conditions

_CONDITION_FUNCS = {"sqrt": mpmath.sqrt, "cbrt": mpmath.cbrt, "exp": mpmath.exp, "log": mpmath.log,
                    "sin": mpmath.sin, "cos": mpmath.cos, "abs": abs}


def condition_at(text, env):
    """The left side of a displayed condition "D ≠ 0" at the parameter values `env`, exactly
    enough (numbers read as mpmath numbers), or None for another shape."""
    if not text.endswith(" ≠ 0"):
        return None
    body = text[: -len(" ≠ 0")].replace("^", "**")
    if re.search(r"[^\w\s+\-*/().,]", body):
        return None
    body = re.sub(r"(?<![\w.])(\d+)(?![\w.])", r"mpf(\1)", body)
    scope = dict(_CONDITION_FUNCS, mpf=mpmath.mpf, pi=mpmath.pi, I=mpmath.mpc(0, 1), **env)
    try:
        with mpmath.workdps(60):
            return eval(body, {"__builtins__": {}}, scope)  # noqa: S307 - a displayed expression
    except (NameError, SyntaxError, ZeroDivisionError, TypeError, ValueError):
        return None


def rays_to(point, direction):
    """Sequences of points tending to the point, ±∞ included."""
    if str(point) in ("(-1 * ∞)", "(∞ * -1)"):
        return [[-v for v in ray] for ray in _rays_at_infinity()]
    return _rays(point, direction)


def excluded(conditions, env):
    for c in conditions:
        v = condition_at(c, env)
        if v is not None and abs(v) < mpmath.mpf(10) ** -30:
            return True
    return False


# ---------------------------------------------------------------- family 1: radical coefficients

def _radical(P, r, rng, domain):
    """(D, text, r0): a radical expression of r and the admissible value where it vanishes, or
    r0 = None for a control that vanishes nowhere on the domain."""
    c = Fraction(rng.choice((1, 2, 3)), rng.choice((1, 1, 2)))
    kind = rng.choice(["sqrt", "cbrt", "shifted", "irrational", "scaled", "control", "control"])
    if kind == "sqrt":
        return t.sqrt(r) - _q(P, c), f"√r − {c}", _mpq(c) ** 2
    if kind == "cbrt":
        return r ** P.rational(1, 3) - _q(P, c), f"r^(1/3) − {c}", _mpq(c) ** 3
    if kind == "shifted":
        d = rng.choice((2, 3))
        shift = rng.choice((1, 3)) if domain == "Positive" else rng.choice((1, 3, 5, 11))
        return t.sqrt(r + shift) - d, f"√(r + {shift}) − {d}", mpmath.mpf(d * d - shift)
    if kind == "irrational":
        k = rng.choice((2, 3, 5))
        return r - t.sqrt(P.integer(k)), f"r − √{k}", mpmath.sqrt(k)
    if kind == "scaled":
        k = rng.choice((2, 3))
        return (t.sqrt(r) - _q(P, c)) * k, f"{k}(√r − {c})", _mpq(c) ** 2
    shape = rng.choice(["sqrt+", "shifted+", "cbrt+", "sum+"])
    if shape == "sqrt+":
        return t.sqrt(r) + _q(P, c), f"√r + {c}", None
    if shape == "shifted+":
        return t.sqrt(r + 2) + 1, "√(r + 2) + 1", None
    if shape == "cbrt+" and domain == "Positive":
        return r ** P.rational(1, 3) + _q(P, c), f"r^(1/3) + {c}", None
    return r * r + t.sqrt(P.integer(2)), "r² + √2", None


def radical_cases(P, count, seed):
    """(label, expr, x, point, direction, r, r0, domain)."""
    rng = random.Random(seed)
    x, inf, zero, one = P.symbol("x"), P.pos_infinity(), P.integer(0), P.integer(1)
    rp, rr = P.symbol("r", t.Domain.Positive), P.symbol("rr", t.Domain.Real)
    out = []
    for _ in range(count):
        domain = rng.choice(("Positive", "Positive", "Real"))
        r = rp if domain == "Positive" else rr
        with mpmath.workdps(DIGITS):  # r0 = √2 to the digits the judge works at
            D, text, r0 = _radical(P, r, rng, domain)
        shape = rng.choice(["lead", "lead-", "value", "inverse", "vanish", "const", "ratio", "cancel0", "cancel1",
                            "sin", "shift", "product", "exp", "root", "rootinv", "mixed"])
        direction = None
        if shape == "lead":
            e, point = (x + D * x**2) / (1 + D * x**2), inf
        elif shape == "lead-":
            e, point = (x + D * x**2) / (1 + D * x**2), -inf
        elif shape == "value":
            e, point = (D * x**2 + x) / (x**2 + 1), inf
        elif shape == "inverse":
            e, point = (x**3 + 1) / (D * x**3 + x**2), inf
        elif shape == "vanish":
            e, point = x / (D * x**2 + 1), inf
        elif shape == "const":
            e, point = (D * x + 1) / (D * x + 2), inf
        elif shape == "ratio":
            e, point = D * x**2 / (D * x**2 + 1), inf
        elif shape == "cancel0":
            e, point, direction = (D * x + x**2) / (D * x + x**3), zero, "+"
        elif shape == "cancel1":
            h = x - 1
            e, point, direction = (D * h + h**2) / (D * h + h**3), one, rng.choice(("+", "-"))
        elif shape == "sin":
            e, point = t.sin(x) / (x * (x + D)), zero
        elif shape == "shift":
            e, point = (x + 2 * D) / (x + D), zero
        elif shape == "exp":
            e, point = (t.exp(x) + D * t.exp(2 * x)) / (1 + D * t.exp(2 * x)), inf
        elif shape == "root":
            e, point = t.sqrt(D * x**2 + x) / x, inf
        elif shape == "rootinv":
            e, point = x / t.sqrt(D * x**2 + x), inf
        elif shape == "mixed":
            e, point = (D * x + t.sin(x)) / (D * x + x**2), zero
        else:
            e, point = (x**2 + D * x) * (x + 1) / ((D * x**2 + x) * (x + 2)), inf
        where = {"∞": "+∞", "(-1 * ∞)": "−∞", "(∞ * -1)": "−∞"}.get(str(point), str(point))
        out.append((f"{shape} D = {text} ({domain}) at {where}{direction or ''}", e, x, point, direction,
                    r.node()[1], r0, domain))
    return out


def _generic_values(domain):
    if domain == "Positive":
        return [mpmath.mpf("0.37"), mpmath.mpf("2.71"), mpmath.mpf("7.3")]
    return [mpmath.mpf("0.37"), mpmath.mpf("2.71"), mpmath.mpf("-1.3")]


def judge_radical(case):
    """(verdict, detail, needless): needless when a right value carries a condition that cannot
    vanish on the domain (a control coefficient)."""
    label, e, x, point, direction, name, r0, domain = case
    try:
        got = t.limit(e, x, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {err.code} {str(err).splitlines()[0][:140]}", False
    conditions = side_conditions(got)
    rays = rays_to(point, direction)
    for rv in _generic_values(domain):
        if r0 is not None and abs(rv - r0) < mpmath.mpf("0.01"):
            continue
        env = {name: rv}
        if excluded(conditions, env):
            return "wrong", f"{label}: condition {conditions} excludes the generic r = {rv}", False
        want = behaviour(e, "x", rays, env)
        if want[0] is None:
            continue
        if not judge_value(got.value, want, env):
            return "wrong", f"{label}: got {got.value}, at r = {rv} numerically {want}", False
    if r0 is None:
        return "right", f"{label}: {got.value} {conditions}", bool(conditions)
    env = {name: r0}
    if excluded(conditions, env):
        return "right", f"{label}: {got.value} under {conditions}", False
    try:
        with mpmath.workdps(40):
            mp_value(got.value, env)
    except ZeroDivisionError:
        return "right", f"{label}: {got.value} is undefined at r = {r0}", False
    want = behaviour(e, "x", rays, env)
    if judge_value(got.value, want, env):
        return "right", f"{label}: {got.value} holds at r0 = {mpmath.nstr(r0, 8)}", False
    return ("wrong", f"{label}: {got.value} with conditions {conditions}, at r0 = {mpmath.nstr(r0, 8)} numerically "
            f"{want}", False)


# ---------------------------------------------------------------- family 2: exponents and poles

def _power_truth(E, at_infinity):
    """The limit of x^E as x → +∞ (at_infinity) or 0+, for a complex number E."""
    re_e, im_e = mpmath.re(E), mpmath.im(E)
    grows = re_e > 0 if at_infinity else re_e < 0
    if abs(im_e) < 1e-30:
        if abs(re_e) < 1e-30:
            return ("value", mpmath.mpf(1))
        return ("inf", 1) if grows else ("value", mpmath.mpf(0))
    if (re_e < 0) if at_infinity else (re_e > 0):
        return ("value", mpmath.mpf(0))
    return ("dne", None)


def _still(v, value):
    """The truth of a shape that settles at `value` only where the parameter is 0."""
    return ("value", mpmath.mpf(value)) if v == 0 else ("dne", None)


def parameter_cases(P, count, seed):
    """(label, expr, x, point, direction, name, samples, truth): truth(value) is ("value", L),
    ("inf", ±1) or ("dne", None) for the parameter at that value."""
    rng = random.Random(seed)
    x, inf, zero = P.symbol("x"), P.pos_infinity(), P.integer(0)
    I = P.imaginary_unit()
    syms = {"Real": P.symbol("b", t.Domain.Real), "Positive": P.symbol("bp", t.Domain.Positive),
            "Complex": P.symbol("bc", t.Domain.Complex)}
    samples = {"Real": [mpmath.mpf(0), mpmath.mpf("0.7"), mpmath.mpf("-1.3")],
               "Positive": [mpmath.mpf("0.7"), mpmath.mpf("2.1")],
               "Complex": [mpmath.mpf(0), mpmath.mpf("0.7"), mpmath.mpc("-1.3", "0.4"), mpmath.mpc(0, "0.5"),
                           mpmath.mpc(0, -2)]}
    out = []
    for _ in range(count):
        domain = rng.choice(("Real", "Real", "Positive", "Complex"))
        b = syms[domain]
        name = b.node()[1]
        roll = rng.random()
        if roll < 0.2 and domain != "Complex":
            # oscillations and jumps whose amplitude or frequency is the parameter
            one = P.integer(1)
            shapes = [
                ("b·sin x", b * t.sin(x), inf, None, lambda v: _still(v, 0)),
                ("sin(b·x)", t.sin(b * x), inf, None, lambda v: _still(v, 0)),
                ("exp(i·b·x)", t.exp(I * b * x), inf, None, lambda v: _still(v, 1)),
                ("x·sin(b·x)", x * t.sin(b * x), inf, None, lambda v: _still(v, 0)),
                ("exp(b·x)·sin x", t.exp(b * x) * t.sin(x), inf, None,
                 lambda v: ("value", mpmath.mpf(0)) if v < 0 else ("dne", None)),
                ("b·sign x", b * t.sign(x), zero, None, lambda v: _still(v, 0)),
                ("b·heaviside x", b * t.heaviside(x), zero, None, lambda v: _still(v, 0)),
                ("b/(x − 1)", b / (x - 1), one, None, lambda v: _still(v, 0)),
                ("(b − 1)·sin(1/x)", (b - 1) * t.sin(1 / x), zero, "+",
                 lambda v: ("value", mpmath.mpf(0)) if v == 1 else ("dne", None)),
            ]
            label, e, point, direction, truth = rng.choice(shapes)
            # b = 1 is where (b − 1)·sin(1/x) settles
            out.append((f"{label} ({domain})", e, x, point, direction, name, samples[domain] + [mpmath.mpf(1)], truth))
        elif roll < 0.76:
            p = Fraction(rng.randint(-2, 2), rng.choice((1, 1, 2)))
            q = Fraction(rng.choice((-2, -1, 1, 1, 2)), rng.choice((1, 2)))
            m = rng.choice((0, 0, 1, -1, 2))
            square = domain == "Real" and rng.random() < 0.3  # b², whose sign hint says positive
            bb = b * b if square else b
            g = _q(P, p) + _q(P, q) * I * bb if p != 0 else _q(P, q) * I * bb
            e = x**g
            if m:
                e = e * x**m if m > 0 else e / x ** (-m)
            at_inf = rng.random() < 0.7
            point, direction = (inf, None) if at_inf else (zero, "+")

            def truth(bv, p=p, q=q, m=m, at_inf=at_inf, square=square):
                return _power_truth(_mpq(p) + m + _mpq(q) * 1j * (bv * bv if square else bv), at_inf)

            label = f"x^({p} + {q}·i·{name}{'²' if square else ''})·x^{m} at {'+∞' if at_inf else '0+'}"
            out.append((label, e, x, point, direction, name, samples[domain], truth))
        else:
            # D/x^k + f at 0, two-sided: a pole of odd order unless D = 0
            k = rng.choice((1, 3))
            shape = rng.choice(("b", "b-1", "b²-1", "sinb", "b²", "1/(x + b)"))
            if domain == "Complex" or shape == "b":
                D, dv = b, (lambda bv: bv)
            elif shape == "b²":
                D, dv = b * b, (lambda bv: bv * bv)
            elif shape == "b-1":
                D, dv = b - 1, (lambda bv: bv - 1)
            elif shape == "b²-1":
                D, dv = b * b - 1, (lambda bv: bv * bv - 1)
            else:
                D, dv = t.sin(b), mpmath.sin
            f = rng.choice(("cos", "one", "exp"))
            reg = {"cos": t.cos(x), "one": P.integer(1), "exp": t.exp(x)}[f]
            e = D / x**k + reg
            if shape == "1/(x + b)" and domain != "Complex":
                # 1/(x^k·(x + b)): a pole of order k + 1 at b = 0, of order k (odd) otherwise
                e, dv = 1 / (x**k * (x + b)), (lambda bv: bv)
                f = "none"
            extra = {"Real": [mpmath.mpf(1), mpmath.mpf(-1), mpmath.pi], "Positive": [mpmath.mpf(1), mpmath.pi],
                     "Complex": []}[domain]

            def truth(bv, dv=dv, f=f):
                if abs(dv(bv)) >= 1e-30:
                    return ("dne", None)
                return ("inf", 1) if f == "none" else ("value", mpmath.mpf(1))

            out.append((f"{e} at 0 two-sided ({domain})", e, x, zero, None, name,
                        samples[domain] + extra, truth))
    return out


def judge_parameter(case):
    label, e, x, point, direction, name, values, truth = case
    with mpmath.workdps(DIGITS):  # sin(π) is 0 to the digits of the test
        truths = [truth(v) for v in values]
    varies = len({(k, mpmath.nstr(v, 12) if v is not None else None) for k, v in truths}) > 1
    try:
        got = t.limit(e, x, point, direction)
    except t.LimitError as err:
        text = str(err)
        if err.code == "E-LIMIT-006":
            if varies:
                return "right", f"{label}: names the parameter ({text.splitlines()[0][:100]})"
            return "refused", f"{label}: E-LIMIT-006 though the limit does not depend on {name}"
        if "does not exist" in text or err.code == "E-LIMIT-003":
            if any(k != "dne" for k, _ in truths):
                return "wrong", f"{label}: {err.code} '{text.splitlines()[0][:140]}', yet {truths}"
            return "right", f"{label}: no limit, {err.code}"
        return "refused", f"{label}: {err.code} {text.splitlines()[0][:140]}"
    conditions = side_conditions(got)
    for v, (kind, ref) in zip(values, truths):
        env = {name: v}
        if excluded(conditions, env):
            continue
        if kind == "dne" or not judge_value(got.value, (kind, ref), env):
            return "wrong", f"{label}: got {got.value} {conditions}, at {name} = {v} the truth is {kind} {ref}"
    return "right", f"{label}: {got.value} {conditions}"


# ---------------------------------------------------------------- the counts

def tally(cases, judge_one):
    counts = {"right": 0, "wrong": 0, "refused": 0, "needless": 0}
    details = {"wrong": [], "refused": []}
    for c in cases:
        verdict = judge_one(c)
        counts[verdict[0]] += 1
        if len(verdict) > 2 and verdict[2]:
            counts["needless"] += 1
        if verdict[0] in details:
            details[verdict[0]].append(verdict[1])
    return counts, details


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 200
    seed = int(argv[2]) if len(argv) > 2 else 7
    show = "-v" in argv
    mpmath.mp.dps = 30
    for title, make, judge_one in (("radical coefficients", radical_cases, judge_radical),
                                   ("parameter exponents and poles", parameter_cases, judge_parameter)):
        P = t.ExprPool()
        counts, details = tally(make(P, n, seed), judge_one)
        print(f"{title}: {counts}")
        for w in details["wrong"][:15]:
            print("   wrong:", w)
        if show:
            for w in details["refused"][:25]:
                print("   refused:", w)


if __name__ == "__main__":
    main(sys.argv)
