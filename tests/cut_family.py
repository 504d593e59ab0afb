"""Random functions with branch cuts whose arguments reach a point of the cut as x → 0, and the
mpmath reference values they are judged by.

A case is f(c + i·s·g(x)) (the cut on the real axis) or f(c + s·g(x)) (the cut on the imaginary
axis), with c on the cut, s a non-zero real number and g(0) = 0, possibly inside a wrapper
(conjugate, re, im, abs, a sum or a product). mpmath follows the principal branches talvoro
documents: log, roots and powers continuous onto the negative reals from above, asin, acos and
atanh onto (1, ∞) from below and onto (−∞, −1) from above, acosh onto (−∞, 1) from above, atan
and asinh onto i·(1, ∞) from the right and onto −i·(1, ∞) from the left, Lambert W₀ onto
(−∞, −1/e) from above, the dilogarithm onto (1, ∞) from below, arg in (−π, π], Ci, Chi and li
onto the negative reals from above, K and E onto (1, ∞) from below; on the negative reals Ei, and
li on (0, 1), take the real function's value, the mean of the two sides."""
import random

import mpmath

import talvoro as t
from mp_eval import FUNCS, mp_value

MP_FUNCS = dict(FUNCS)
MP_FUNCS.update({
    "conjugate": mpmath.conj, "re": mpmath.re, "im": mpmath.im, "arg": mpmath.arg,
    "atan2": lambda y, x: mpmath.atan2(mpmath.re(y), mpmath.re(x)), "EllipticK": mpmath.ellipk,
})


def mp_eval(e, env=None):
    """mp_value with the complex wrappers too."""
    saved = dict(FUNCS)
    FUNCS.update(MP_FUNCS)
    try:
        return mp_value(e, env)
    finally:
        FUNCS.clear()
        FUNCS.update(saved)


# g(x) with g(0) = 0: its first term decides the side (x → 0+ and x → 0− alike for even terms).
def _g_table(x):
    return [
        ("x", x, lambda v: v),
        ("sin x", t.sin(x), mpmath.sin),
        ("x^3", x**3, lambda v: v**3),
        ("-x^2", -(x**2), lambda v: -v**2),
        ("x+x^2", x + x**2, lambda v: v + v**2),
        ("x^2-x^3", x**2 - x**3, lambda v: v**2 - v**3),
        ("sin x - x", t.sin(x) - x, lambda v: mpmath.sin(v) - v),
        ("x exp x", x * t.exp(x), lambda v: v * mpmath.exp(v)),
    ]


# name, builder, mp function, axis ("re": the cut on the real axis), points of the cut. A point
# may be a pair (builder of the point from a positive parameter a, its value at a = 2).
A_VALUE = 2


def _f_table(p):
    third = p.rational(1, 3)
    return [
        ("log", t.log, mpmath.log, "re", [-1, -2, mpmath.mpf(-1) / 2, (lambda a: -a, -2)]),
        ("sqrt", t.sqrt, mpmath.sqrt, "re", [-1, -4, (lambda a: -3 * a, -6)]),
        ("pow 1/3", lambda u: u**third, lambda z: mpmath.power(z, mpmath.mpf(1) / 3), "re", [-1, -8]),
        ("pow 3/2", lambda u: u ** p.rational(3, 2), lambda z: mpmath.power(z, mpmath.mpf(3) / 2), "re", [-1, -2]),
        ("arg", t.arg, mpmath.arg, "re", [-1, -3]),
        ("asin", t.asin, mpmath.asin, "re", [2, -2, 3, (lambda a: 1 + a, 3)]),
        ("acos", t.acos, mpmath.acos, "re", [2, -3, (lambda a: -1 - a, -3)]),
        ("atanh", t.atanh, mpmath.atanh, "re", [2, -2]),
        ("acosh", t.acosh, mpmath.acosh, "re", [-2, mpmath.mpf(1) / 2, mpmath.mpf(-1) / 2, (lambda a: 1 - 2 * a, -3)]),
        ("lambert_w", t.lambert_w, mpmath.lambertw, "re", [-1, -2]),
        ("dilog", t.dilog, lambda z: mpmath.polylog(2, z), "re", [2, 3]),
        ("Ei", t.exp_integral_ei, mpmath.ei, "re", [-1, -2]),
        ("Ci", t.cos_integral, mpmath.ci, "re", [-1, -2, (lambda a: -a, -2)]),
        ("Chi", t.cosh_integral, mpmath.chi, "re", [-1, mpmath.mpf(-1) / 2]),
        ("li", t.log_integral, mpmath.li, "re", [-1, -2, mpmath.mpf(1) / 2]),
        ("EllipticK", t.elliptic_k, mpmath.ellipk, "re", [2, 3, (lambda a: 1 + a, 3)]),
        ("EllipticE", t.elliptic_e, mpmath.ellipe, "re", [2, mpmath.mpf(5) / 2]),
        ("atan", t.atan, mpmath.atan, "im", [2, -2, 3, (lambda a: 1 + a, 3)]),
        ("asinh", t.asinh, mpmath.asinh, "im", [2, -3]),
    ]


def _point(p, c):
    """The point as an expression and its mpmath value."""
    if isinstance(c, tuple):
        return c[0](p.symbol("a", t.Domain.Positive)), mpmath.mpf(c[1])
    if isinstance(c, int):
        return p.integer(c), mpmath.mpf(c)
    q = mpmath.mpf(c)
    return p.rational(int(q * 2), 2), q


def _wrappers(x):
    return [
        ("", lambda e: e, lambda z, v: z),
        ("conjugate", t.conjugate, lambda z, v: mpmath.conj(z)),
        ("re", t.re, lambda z, v: mpmath.re(z)),
        ("im", t.im, lambda z, v: mpmath.im(z)),
        ("abs", t.abs, lambda z, v: abs(z)),
        ("2f+x", lambda e: 2 * e + x, lambda z, v: 2 * z + v),
        ("f*(1+x)", lambda e: e * (1 + x), lambda z, v: z * (1 + v)),
    ]


def random_limit_cases(p, x, count, seed):
    """(label, expression, reference) with reference(v) the mpmath value of the expression at
    the real number v."""
    rng = random.Random(seed)
    I = p.imaginary_unit()
    fs, gs, ws = _f_table(p), _g_table(x), _wrappers(x)
    cases = []
    for _ in range(count):
        name, build, mpf, axis, points = rng.choice(fs)
        c = rng.choice(points)
        s = rng.choice([1, -1, 2, -3])
        gname, g, mpg = rng.choice(gs)
        wname, wrap, mpw = rng.choice(ws)
        cc, c = _point(p, c)
        if axis == "re":
            arg = cc + I * (p.integer(s) * g)
            mparg = lambda v, c=c, s=s, mpg=mpg: mpmath.mpc(c) + 1j * s * mpg(v)
        else:
            arg = I * cc + p.integer(s) * g
            mparg = lambda v, c=c, s=s, mpg=mpg: 1j * c + s * mpg(v)
        e = wrap(build(arg))
        ref = lambda v, mpf=mpf, mparg=mparg, mpw=mpw: mpw(mpf(mparg(v)), v)
        cases.append((f"{wname}[{name}({c} + {s}·{'i·' if axis == 're' else ''}{gname})]", e, ref))
    # atan2(s·g(x), c) with c < 0: the jump of atan2 across the negative x-axis.
    for _ in range(max(1, count // 8)):
        s = rng.choice([1, -1, 2])
        c = rng.choice([-1, -2])
        gname, g, mpg = rng.choice(gs)
        e = t.atan2(p.integer(s) * g, p.integer(c))
        ref = lambda v, s=s, c=c, mpg=mpg: mpmath.atan2(s * mpg(v), c)
        cases.append((f"atan2({s}·{gname}, {c})", e, ref))
    return cases


def judge_limit(p, x, e, ref, direction, value=None, error=None, tol=mpmath.mpf(10) ** -12):
    """'right', 'refused' or 'wrong' for the answer (value, or error) to limit(e, x, 0, direction),
    against ref at x = ±10^-20 (mpmath, 100 digits: a cubic g puts the argument 10^-60 off the cut). A two-sided answer is right only when both
    sides agree with it."""
    with mpmath.workdps(100):
        h = mpmath.mpf(10) ** -20
        sides = {"+": [h], "-": [-h], None: [h, -h]}[direction]
        try:
            near = [ref(v) for v in sides]
        except (ValueError, ZeroDivisionError):
            return "skip"
        if error is not None:
            return "refused"
        got = mp_eval(value, {"a": mpmath.mpf(A_VALUE)})
        return "right" if all(abs(got - n) <= tol * (1 + abs(n)) for n in near) else "wrong"


def random_series_cases(p, x, count, seed):
    """(label, expression, reference): functions with cuts at points of the cut, and atan2 on
    its jump, with arguments reaching the cut at x = 0 from one side, from both, or along it."""
    rng = random.Random(seed)
    I = p.imaginary_unit()
    fs = [f for f in _f_table(p) if f[0] not in ("lambert_w",)]
    gs = _g_table(x)
    cases = []
    for _ in range(count):
        name, build, mpf, axis, points = rng.choice(fs)
        c = rng.choice(points)
        s = rng.choice([1, -1, 2])
        gname, g, mpg = rng.choice(gs)
        along = rng.random() < 0.2
        cc, c = _point(p, c)
        unit = 1 if along else I
        mpunit = 1 if along else 1j
        if axis == "re":
            arg = cc + unit * (p.integer(s) * g)
            mparg = lambda v, c=c, s=s, mpg=mpg, mu=mpunit: mpmath.mpc(c) + mu * s * mpg(v)
        else:
            arg = I * cc + (I if along else 1) * (p.integer(s) * g)
            mparg = lambda v, c=c, s=s, mpg=mpg, mu=(1j if along else 1): 1j * c + mu * s * mpg(v)
        cases.append((f"{name}({c} + {s}·{'along ' if along else ''}{gname})", build(arg),
                      lambda v, mpf=mpf, mparg=mparg: mpf(mparg(v))))
    for _ in range(max(1, count // 6)):
        s = rng.choice([1, -1])
        c = rng.choice([-1, -2])
        gname, g, mpg = rng.choice(gs)
        cases.append((f"atan2({s}·{gname}, {c})", t.atan2(p.integer(s) * g, p.integer(c)),
                      lambda v, s=s, c=c, mpg=mpg: mpmath.atan2(s * mpg(v), c)))
    return cases


def judge_series(x, truncated, ref, order):
    """'right' or 'wrong' for a returned series: its truncation against ref at x = ±10^-4, where
    the remainder is of order 10^(-4·order)."""
    with mpmath.workdps(50):
        for v in (mpmath.mpf(10) ** -4, -mpmath.mpf(10) ** -4):
            try:
                want = ref(v)
            except (ValueError, ZeroDivisionError):
                return "skip"
            got = mp_eval(truncated, {x.node()[1]: v, "a": mpmath.mpf(A_VALUE)})
            if abs(got - want) > mpmath.mpf(10) ** (-4 * order + 4) * (1 + abs(want)):
                return "wrong"
    return "right"
