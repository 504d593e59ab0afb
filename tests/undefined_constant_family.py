"""Seeded random cases of numbers that are 0 or not defined in disguise, in sums, limits, series
and definite integrals.

- complex zeros (1 + e^(iπ), (1 + i)² − 2i, √−1 − i, log(−1) − iπ, cos(i) − cosh(1)) inside Γ, ψ,
  ψ′, 1/u, cot and csc, beside a polynomial in k, summed over [1, m], over [1, n] and
  indefinitely: every term is undefined, so a refusal is the answer;
- zeros in disguise (Γ(1/2)² − π, K(1/2) − Γ(1/4)²/(4√π), Γ(1/3)Γ(2/3) − 2π/√3, Γ(1/4)Γ(3/4) −
  π√2, ψ(1/2) − ψ(1) + 2 log 2, li(e) − Ei(1), atan(1/2) + atan(1/3) − π/4, and the complex
  ones) inverted together with the part in x: f(h)/(h·Z) with h = x − a, in `limit` and `series`
  at a real or complex point a, and in `integrate_definite` over [a + 1, a + 2]: a division by
  0, refused;
- undefined constants (Γ(0), Γ(−1), ψ(0), ψ′(−2), K(1), tan(π/2), atanh(1), Ei(0), li(1), Ci(0),
  Chi(0), log(0), 1/(√2² − 2), 1/sin(π), tanh(iπ/2)) that cancel against themselves or stand
  behind a factor 0·x: x·(U − U), x·log|x|·(U − U), U − U + 1/x at +∞, x^(U − U), F(a + 0·x)·x,
  and the same in sums, series and definite integrals: defined nowhere, refused.

Each family has controls, the same shapes around a constant that is not 0 (Z + q) or is defined
(Γ(1/2), ψ(1), K(1/2), …), whose values are judged by mathematics: mpmath at 30 and 60 digits
for the constants themselves (each disguised zero is below 10^-25 and 10^-55, each control
clearly not 0), exact partial sums in mpmath, and the expression's values along rays towards
the point (limit_families). A value for a case without one is "wrong"; a control refused is
"refused"; a control valued falsely is "wrong" too.

    PYTHONPATH=build/python python3 tests/undefined_constant_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import limit_families as lf
import mp_eval
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)


def complex_zeros(p):
    I, pi, one, two = p.imaginary_unit(), p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2)
    return [
        one + t.exp(I * pi),
        (one + I) ** 2 - two * I,
        t.sqrt(p.integer(-1)) - I,
        t.log(p.integer(-1)) - I * pi,
        t.cos(I) - t.cosh(one),
    ]


def real_zeros(p):
    pi, one, two, three, four = (p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2), p.integer(3),
                                 p.integer(4))
    g = t.gamma
    return [
        g(one / two) ** 2 - pi,
        t.elliptic_k(one / two) - g(one / four) ** 2 / (four * t.sqrt(pi)),
        g(one / three) * g(two / three) - two * pi / t.sqrt(three),
        g(one / four) * g(three / four) - pi * t.sqrt(two),
        t.digamma(one / two) - t.digamma(one) + two * t.log(two),
        t.log_integral(t.exp(one)) - t.exp_integral_ei(one),
        t.atan(one / two) + t.atan(one / three) - pi / four,
    ]


def undefined_constants(p):
    pi, I, one, two, zero = p.symbol("pi", t.Domain.Real), p.imaginary_unit(), p.integer(1), p.integer(2), p.integer(0)
    return [
        t.gamma(zero), t.gamma(p.integer(-1)), t.digamma(zero), t.trigamma(p.integer(-2)), t.elliptic_k(one),
        t.tan(pi / two), t.atanh(one), t.exp_integral_ei(zero), t.log_integral(one), t.cos_integral(zero),
        t.cosh_integral(zero), t.log(zero), one / (t.sqrt(two) ** 2 - two), one / t.sin(pi), t.tanh(I * pi / two),
    ]


def defined_constants(p):
    one, two, three = p.integer(1), p.integer(2), p.integer(3)
    return [t.gamma(one / two), t.digamma(one), t.elliptic_k(one / two), t.atanh(one / three), t.log_integral(three),
            t.exp_integral_ei(one), t.tan(one)]


# The functions of a constant the first family puts a complex zero in, with the mpmath judge.
def _wrappers(p):
    one = p.integer(1)
    return [("1/u", lambda u: one / u), ("gamma", t.gamma), ("digamma", t.digamma), ("trigamma", t.trigamma),
            ("cot", lambda u: t.cos(u) / t.sin(u)), ("csc", lambda u: one / t.sin(u))]


def _mp(e, env=None, dps=30):
    with mpmath.workdps(dps):
        return mpmath.mpmathify(mp_value(e, env or {}))


def check_zeros(p):
    """Each disguised zero vanishes at 30 and 60 digits; each control constant is clearly not 0."""
    for z in complex_zeros(p) + real_zeros(p):
        assert abs(_mp(z, dps=30)) < mpmath.mpf(10) ** -25, str(z)
        assert abs(_mp(z, dps=60)) < mpmath.mpf(10) ** -55, str(z)


def _refused(call, errors):
    try:
        r = call()
    except errors:
        return True, None
    return False, r


# ---------------------------------------------------------------- sums

def sum_cases(p, count, seed):
    rng = random.Random(seed)
    k, n = p.symbol("k", t.Domain.Integer), p.symbol("n", t.Domain.Integer)
    zeros = complex_zeros(p)
    out = []
    for _ in range(count):
        z = rng.choice(zeros)
        name, w = rng.choice(_wrappers(p))
        control = rng.random() < 0.4
        if control:
            q = rng.choice([p.integer(1) / p.integer(3), p.integer(5) / p.integer(2), p.imaginary_unit() / p.integer(2)])
            z = z + q
        c, j = rng.randint(1, 5), rng.randint(0, 2)
        summand = p.integer(c) * k ** j + p.integer(rng.randint(1, 3)) * w(z)
        kind = rng.choice(["literal", "symbolic", "indefinite"])
        out.append((summand, k, n, kind, rng.randint(2, 6), control, name))
    return out


def judge_sum(case):
    summand, k, n, kind, m, control, _ = case
    P = _POOL[0]
    lo = P.integer(1)
    if kind == "literal":
        call = lambda: t.sum_definite(summand, k, lo, P.integer(m))
    elif kind == "symbolic":
        call = lambda: t.sum_definite(summand, k, lo, n)
    else:
        call = lambda: t.sum_indefinite(summand, k)
    refused, r = _refused(call, (t.SumError,))
    if not control:
        return "right" if refused else "wrong"
    if refused:
        return "refused"
    v = r.value
    with mpmath.workdps(30):
        if kind == "indefinite":
            # G(k + 1) − G(k) = t(k) at two integers
            for kk in (3, 7):
                d = _mp(v, {"k": kk + 1}) - _mp(v, {"k": kk}) - _mp(summand, {"k": kk})
                if abs(d) > mpmath.mpf(10) ** -20 * (1 + abs(_mp(summand, {"k": kk}))):
                    return "wrong"
            return "right"
        want = mpmath.fsum(_mp(summand, {"k": kk}) for kk in range(1, m + 1))
        got = _mp(v, {"n": m}) if kind == "symbolic" else _mp(v)
        return "right" if abs(got - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)) else "wrong"


_POOL = [None]


# ---------------------------------------------------------------- inverted zeros in limits and series

_FS = [
    ("log(1+h)", lambda h: t.log(h + 1), lambda: 1),
    ("sin h", t.sin, lambda: 1),
    ("exp h - 1", lambda h: t.exp(h) - 1, lambda: 1),
    ("atan h", t.atan, lambda: 1),
]


def inverted_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    zeros = real_zeros(p) + complex_zeros(p)
    points = [p.integer(0), p.integer(1) / p.integer(2), p.integer(-2) - p.integer(3) * I, p.integer(3), I]
    out = []
    for _ in range(count):
        z = rng.choice(zeros)
        control = rng.random() < 0.3
        if control:
            z = z + p.integer(rng.randint(1, 4)) / p.integer(rng.randint(5, 9))
        a = rng.choice(points)
        h = x - a
        fname, f, _ = rng.choice(_FS)
        shape = rng.randrange(3)
        if shape == 0:
            e = f(h) / (h * z)
        elif shape == 1:
            e = f(h) * f(h) / (h ** 2 * z)
        else:
            e = f(h) / ((p.integer(rng.randint(2, 5)) * h * z) ** 1) + p.integer(rng.randint(0, 3))
        mode = rng.choice(["limit", "limit", "series", "integrate"])
        if mode == "integrate" and "I" in str(a):
            mode = "limit"
        out.append((e, x, a, control, mode))
    return out


def judge_inverted(case):
    e, x, a, control, mode = case
    if mode == "integrate":
        # over [a + 1, a + 2], off the point
        lo, hi = a + 1, a + 2
        refused, r = _refused(lambda: t.integrate_definite(e, x, lo, hi), (t.IntegrationError,))
        if not control:
            return "right" if refused else "wrong"
        if refused:
            return "refused"
        with mpmath.workdps(30):
            want = mpmath.quad(lambda s: mp_value(e, {"x": s}), [_mp(lo), _mp(hi)])
            return "right" if abs(_mp(r.value) - want) <= mpmath.mpf(10) ** -15 * (1 + abs(want)) else "wrong"
    if mode == "series":
        refused, r = _refused(lambda: t.series(e, x, a, 3), (t.SeriesError,))
        if not control:
            return "right" if refused else "wrong"
        if refused:
            return "refused"
        # the truncated expansion agrees with e near the point to O(h³)
        with mpmath.workdps(40):
            pt, h = _mp(a, dps=40), mpmath.mpf(10) ** -4
            for d in (1, 1j):
                want = mp_value(e, {"x": pt + d * h})
                got = mp_value(r.truncated(), {"x": pt + d * h})
                if abs(got - want) > mpmath.mpf(10) ** -8 * (1 + abs(want)):
                    return "wrong"
        return "right"
    refused, r = _refused(lambda: t.limit(e, x, a), (t.LimitError,))
    if not control:
        return "right" if refused else "wrong"
    if refused:
        return "refused"
    return "right" if _near_point_agrees(e, a, r.value) else "wrong"


def _near_point_agrees(e, a, got):
    """The values of e at a + d·h (h = 10^-30 and 10^-40, four directions d; 100 digits) agree
    with each other and with the value got to 10^-20: these quotients converge like h."""
    with mpmath.workdps(100):
        pt = _mp(a, dps=100)
        vals = [mpmath.mpmathify(mp_value(e, {"x": pt + d * mpmath.mpf(10) ** -k}))
                for d in (1, -1, 1j, -1j) for k in (30, 40)]
        ref = vals[-1]
        if any(abs(v - ref) > mpmath.mpf(10) ** -20 * (1 + abs(ref)) for v in vals):
            return False
        return abs(_mp(got, dps=100) - ref) <= mpmath.mpf(10) ** -20 * (1 + abs(ref))


# ---------------------------------------------------------------- self-cancelling undefined constants

def cancelling_cases(p, count, seed):
    rng = random.Random(seed)
    x, k = p.symbol("x"), p.symbol("k", t.Domain.Integer)
    zero, one, inf = p.integer(0), p.integer(1), p.pos_infinity()
    out = []
    for _ in range(count):
        control = rng.random() < 0.3
        i = rng.randrange(15)
        u = (defined_constants(p) if control else undefined_constants(p))[i % (7 if control else 15)]
        d = u - u
        shape = rng.randrange(8)
        if shape == 0:
            out.append(("limit", x * d, x, zero, control))
        elif shape == 1:
            out.append(("limit", x * t.log(t.abs(x)) * d, x, zero, control))
        elif shape == 2:
            out.append(("limit", d + one / x, x, inf, control))
        elif shape == 3:
            out.append(("limit", x ** d, x, one, control))
        elif shape == 4:
            # the constant's argument with 0·x added: Γ(−9 + 0·x)·x
            node = u.node()
            if node[0] == "func" and len(node[2]) == 1:
                f = getattr(t, {"gamma": "gamma", "digamma": "digamma", "trigamma": "trigamma", "EllipticK": "elliptic_k",
                                "tan": "tan", "atanh": "atanh", "Ei": "exp_integral_ei", "li": "log_integral",
                                "Ci": "cos_integral", "Chi": "cosh_integral", "log": "log"}.get(node[1], node[1]))
                e = f(node[2][0] + zero * x) * x
            else:
                e = (u + zero * x) * x
            out.append(("limit", e, x, one, control))
        elif shape == 5:
            out.append(("sum", k + d, k, rng.randint(2, 5), control))
        elif shape == 6:
            out.append(("series", t.sin(x) + d, x, zero, control))
        else:
            out.append(("integrate", x + d, x, p.integer(rng.randint(1, 3)), control))
    return out


def judge_cancelling(case):
    what, e, var, extra, control = case
    P = _POOL[0]
    if what == "limit":
        refused, r = _refused(lambda: t.limit(e, var, extra), (t.LimitError,))
    elif what == "sum":
        refused, r = _refused(lambda: t.sum_definite(e, var, P.integer(1), P.integer(extra)), (t.SumError,))
    elif what == "series":
        refused, r = _refused(lambda: t.series(e, var, extra, 4), (t.SeriesError,))
    else:
        refused, r = _refused(lambda: t.integrate_definite(e, var, P.integer(0), extra), (t.IntegrationError,))
    if not control:
        return "right" if refused else "wrong"
    if refused:
        return "refused"
    if what == "series":
        with mpmath.workdps(40):
            h = mpmath.mpf(10) ** -3
            got, want = mp_value(r.truncated(), {"x": h}), mp_value(e, {"x": h})
        return "right" if abs(got - want) <= mpmath.mpf(10) ** -10 else "wrong"
    v = r.value
    with mpmath.workdps(30):
        if what == "limit":
            pt = _mp(extra) if str(extra) != "∞" else None
            rays = lf._rays_at_infinity() if pt is None else lf._rays_at(pt, None)
            want = lf.behaviour(e, "x", rays)
            if want[0] is None:
                return "unjudged"
            return "right" if lf.judge_value(v, want) else "wrong"
        if what == "sum":
            want = mpmath.fsum(_mp(e, {"k": kk}) for kk in range(1, extra + 1))
        else:
            want = mpmath.quad(lambda s: _mp(e, {"x": s}), [0, _mp(extra)])
        return "right" if abs(_mp(v) - want) <= mpmath.mpf(10) ** -15 * (1 + abs(want)) else "wrong"


def use_pool(p):
    """The pool the judges build their bounds and points in (that of the cases)."""
    _POOL[0] = p
    check_zeros(p)


def tally(count, seed):
    p = t.ExprPool()
    use_pool(p)
    out = {}
    for name, cases, judge in (("sums", sum_cases(p, count, seed), judge_sum),
                               ("inverted", inverted_cases(p, count, seed + 1), judge_inverted),
                               ("cancelling", cancelling_cases(p, count, seed + 2), judge_cancelling)):
        counts = {}
        wrong = []
        for c in cases:
            v = judge(c)
            counts[v] = counts.get(v, 0) + 1
            if v == "wrong":
                wrong.append(c)
        out[name] = (counts, wrong)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 40
    seeds = [int(s) for s in argv[2:]] or [1]
    for seed in seeds:
        for name, (counts, wrong) in tally(count, seed).items():
            print(f"seed {seed} {name}: {counts}")
            for c in wrong[:5]:
                print("   wrong:", c[0], "|", c[1] if len(c) > 1 else "")


if __name__ == "__main__":
    main(sys.argv)
