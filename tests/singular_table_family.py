"""Seeded random cases of the singular sets that the table of singular points gives functions of
several arguments, of the branch point of li at 0 where the two sides differ, and of indefinite
integrals holding an undefined constant.

- constants: F(φ | 1) at φ = π/2 + kπ, Π(n; φ | m) with n·sin²φ = 1, Π(n; π/2 + kπ | 1) are not
  defined (F and Π diverge there); beside a factor x, x·log|x|, as exp(h·c) at a complex point,
  in an indefinite or a definite integral: a refusal is the answer. Their neighbours off the set
  (F(φ | 1) at other φ, Π with n·sin²φ ≠ 1, E(π/2 | 1) = 1) are defined and answered;
- limits of F(π/2 | D + g), F(D + g | 1), Π(D + g; π/2 | m₀), Π(n₀; π/2 | D + g),
  Π(D + g; π/4 | 1/3) and li(D + g) with a parameter expression D(r) and g(x) → 0 (from either
  side or both): the value holds at generic r, and at each r0 that puts the arguments on the
  singular set (or li's argument at 0 or 1) a side condition fails or the value holds there too;
- ∫ dx/log(u) over a fixed interval with u = s·(x − hi) − q(r) or s·(lo − x) − q(r), q ≥ 0 with
  q(r0) = 0: u ≤ 0 on the interval and touches li's point 0 at an end at r0, where the
  antiderivative tends to iπ rather than li(0) = 0 (judged by quadrature);
- indefinite integrals of c·x^j + x^m with c undefined (refused, the refusal naming c) or
  defined (answered, and the derivative of the answer is the integrand at random points).

The judges are those of singular_point_family (mpmath along the rays of limit_families at 150
digits; quadrature at 30 digits). Verdicts: "right", "broad" (right, with a condition more
cautious than it need be), "wrong", "refused".

    PYTHONPATH=build/python python3 tests/singular_table_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import limit_families as lf
import singular_point_family as spf
from judges import sort_verdicts
from mp_eval import mp_value

GENERIC = [mpmath.mpf(v) for v in ("0.37", "-0.61", "0.83", "-1.45", "0.21")]


def _undefined_several(p, rng):
    """An application of EllipticF or EllipticPi on its singular set."""
    pi = p.symbol("pi", t.Domain.Real)
    k = rng.choice([0, 1, -1, 2])
    odd_half = pi * p.rational(2 * k + 1, 2)
    phi_q = rng.choice([(1, 2), (1, 4), (1, 3), (1, 6), (3, 4), (2, 3)])
    phi = pi * p.rational(*phi_q)
    n_at = {(1, 2): p.integer(1), (1, 4): p.integer(2), (1, 3): p.rational(4, 3), (1, 6): p.integer(4),
            (3, 4): p.integer(2), (2, 3): p.rational(4, 3)}[phi_q]
    m = rng.choice([p.rational(1, 2), p.rational(1, 3), p.integer(0), p.rational(-2, 1)])
    return rng.choice([
        t.elliptic_f(odd_half, p.integer(1)),
        # past ±π/2 the path [0, φ] crosses a zero of cos t, where the integrand sec t of F(φ | 1)
        # is not integrable
        t.elliptic_f(rng.choice([pi * p.rational(2, 3), pi * p.rational(-5, 4), p.integer(2)]), p.integer(1)),
        t.elliptic_pi(n_at, phi, m),
        t.elliptic_pi(rng.choice([p.rational(1, 2), p.integer(3), p.rational(-1, 3)]), odd_half, p.integer(1)),
    ])


def _defined_several(p, rng):
    """A neighbour off the singular set: defined, with a finite value."""
    pi = p.symbol("pi", t.Domain.Real)
    return rng.choice([
        t.elliptic_f(pi * p.rational(*rng.choice([(1, 3), (1, 5), (2, 5), (-1, 3), (3, 7)])), p.integer(1)),
        t.elliptic_f(pi / 2, p.rational(1, rng.choice([2, 3, 5]))),
        t.elliptic_pi(p.rational(1, rng.choice([2, 3, 5])), pi / 4, p.rational(1, 3)),
        t.elliptic_pi(p.rational(1, 2), pi / 2, p.rational(1, 3)),
        t.elliptic_e(pi / 2, p.integer(1)),
        t.elliptic_e(pi * p.rational(1, 3), p.integer(1)),
    ])


def _parameter_expressions(p, r):
    """(text, D, the real r0 with D(r0) = c for a real c)."""
    return [
        ("r", r, lambda c: [c]),
        ("2r - 1", 2 * r - 1, lambda c: [(c + 1) / 2]),
        ("r/3", r / 3, lambda c: [3 * c]),
        ("r + 1", r + 1, lambda c: [c - 1]),
    ]


def cases(p, count, seed):
    rng = random.Random(seed)
    x, h, r = p.symbol("x"), p.symbol("h"), p.symbol("r", t.Domain.Real)
    zero, one = p.integer(0), p.integer(1)
    I = p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    xlog = x * t.log(t.abs(x))
    out = []
    for _ in range(count):
        kind = rng.choice(["undefined", "defined", "limit", "limit", "limit", "integral", "indefinite"])
        if kind in ("undefined", "defined"):
            c = (_undefined_several if kind == "undefined" else _defined_several)(p, rng)
            where = rng.choice(["limit", "limit", "complex", "indefinite", "integral"])
            if where == "limit":
                e = rng.choice([c * x, xlog * c, x + c, xlog * (1 + c * x)])
                payload = ("limit", e, x, zero, rng.choice([None, "+"]))
            elif where == "complex":
                e = t.exp(h * c)
                payload = ("limit", e, h, rng.choice([1 + I, -2 + 3 * I, 2 * I]), None)
            elif where == "indefinite":
                e = rng.choice([x + c, c * x**2 + 1])
                payload = ("indefinite", e, x)
            else:
                e = rng.choice([x + c, c * x**2 + 1])
                payload = ("integral", e, x, zero, one)
            out.append((kind, f"{payload[0]} of {e}", payload))
            continue
        if kind == "indefinite":
            bad = rng.random() < 0.6
            c = rng.choice(spf._undefined_constants(p) if bad else spf._nonzero_constants(p))
            j, m = rng.choice([0, 1, 2]), rng.choice([0, 1, 3])
            e = c * x**j + x**m
            out.append(("indefinite_bad" if bad else "indefinite_good", f"integrate {e}", (e, x, c)))
            continue
        if kind == "integral":
            q_text, q, r0 = rng.choice([("r^2", r * r, 0), ("(r - 1)^2", (r - 1) ** 2, 1), ("r^4", r**4, 0)])
            lo, hi = rng.choice([(0, 1), (1, 2), (-1, 1), (0, 2)])
            s = rng.choice([1, 2, p.rational(1, 2)])
            upper_end = rng.random() < 0.5
            u = s * (x - hi) - q if upper_end else s * (lo - x) - q
            e = 1 / t.log(u)
            out.append(("integral", f"integral of {e} over [{lo}, {hi}] (q = {q_text})",
                        (e, x, p.integer(lo), p.integer(hi), [mpmath.mpf(r0)], GENERIC[:3])))
            continue
        g = rng.choice(["x", "x^2", "sin x", "x e^x"])
        gx = {"x": x, "x^2": x**2, "sin x": t.sin(x), "x e^x": x * t.exp(x)}[g]
        text, D, inverse = rng.choice(_parameter_expressions(p, r))
        u = D + gx
        shape = rng.choice(["F(π/2|u)", "F(u|1)", "Π(u;π/2|m)", "Π(n;π/2|u)", "Π(u;π/4|1/3)", "li(u)", "li(u)"])
        with mpmath.workdps(60):
            if shape == "F(π/2|u)":
                e, points = t.elliptic_f(pi / 2, u), [1]
            elif shape == "F(u|1)":
                e, points = t.elliptic_f(u, one), [mpmath.pi / 2, -mpmath.pi / 2]
            elif shape == "Π(u;π/2|m)":
                e, points = t.elliptic_pi(u, pi / 2, rng.choice([p.rational(1, 2), p.rational(1, 3)])), [1]
            elif shape == "Π(n;π/2|u)":
                e, points = t.elliptic_pi(rng.choice([p.rational(1, 2), p.rational(1, 3)]), pi / 2, u), [1]
            elif shape == "Π(u;π/4|1/3)":
                e, points = t.elliptic_pi(u, pi / 4, p.rational(1, 3)), [2]
            else:
                e, points = t.log_integral(u), [0, 1]
            r0s = [v for c in points for v in inverse(mpmath.mpf(c))]
        # generic values: away from the points, and (for the elliptic shapes) where the arguments
        # are off the cuts, so that the side taken does not matter
        generic = [v for v in GENERIC if all(abs(v - z) > mpmath.mpf("0.05") for z in r0s)
                   and (shape == "li(u)" or mpmath.re(spf._real_value(D, v)) < 0.9)][:2]
        factor = rng.choice([one, one, x, x + 2])
        direction = rng.choice([None, "+", "-"])
        # F and Π diverge like log|g(x)| as their arguments approach the singular set, so at those
        # r0 the limit is 0 beside the factor x and there is none beside 1 or x + 2; li stays
        # finite at 0, and the numbers decide there.
        at_r0 = None if shape == "li(u)" else "zero" if factor is not one and str(factor) == str(x) else "none"
        out.append(("limit", f"{shape} with u = {text} + {g}: limit of {factor * e} at 0{direction or ''}",
                    (factor * e, x, zero, direction, r0s, generic, at_r0)))
    return out


def _defined_value_agrees(payload, got):
    where = payload[0]
    if where == "limit":
        e, v, point, direction = payload[1:5]
        want = lf.behaviour(e, str(v.node()[1]), lf._rays(point, direction), {})
        return lf.judge_value(got.value, want, {}), want
    if where == "integral":
        e, v, lo, hi = payload[1:5]
        want = spf._quad(e, v, lo, hi, {})
        return spf._agree(spf._value_at(got.value, {}), want), want
    return _derivative_is(got.value, payload[1], payload[2]), "d/dx"


def _derivative_is(F, f, x):
    """F′ = f at a few points (mpmath's numerical derivative at 30 digits)."""
    name = str(x.node()[1])
    with mpmath.workdps(30):
        for s in (mpmath.mpf("0.3"), mpmath.mpf("1.7"), mpmath.mpf("-0.9")):
            try:
                d = mpmath.diff(lambda z: mp_value(F, {name: z}), s)
                want = mp_value(f, {name: s})
            except (KeyError, ZeroDivisionError, ValueError, OverflowError):
                return False
            if abs(d - want) > mpmath.mpf(10) ** -12 * (1 + abs(want)):
                return False
    return True


def _call(payload):
    where = payload[0]
    if where == "limit":
        return t.limit(*payload[1:5])
    if where == "integral":
        return t.integrate_definite(*payload[1:5])
    return t.integrate(*payload[1:3])


ERRORS = (t.LimitError, t.IntegrationError)


def judge(case):
    kind, label, payload = case
    if kind in ("undefined", "defined"):
        try:
            got = _call(payload)
        except ERRORS as err:
            first = str(err).splitlines()[0]
            if kind == "undefined":
                return "right", f"{label}: refused ({first[:100]})"
            return "refused", f"{label}: {first[:200]}"
        if kind == "undefined":
            return "wrong", f"{label}: answered {got.value} though a part of it is not defined"
        ok, want = _defined_value_agrees(payload, got)
        return ("right" if ok else "wrong"), f"{label}: {got.value}, numerically {want}"
    if kind in ("indefinite_bad", "indefinite_good"):
        e, x, c = payload
        try:
            got = t.integrate(e, x)
        except t.IntegrationError as err:
            first = str(err).splitlines()[0]
            if kind == "indefinite_bad":
                named = "not defined" in first
                return ("right" if named else "wrong"), f"{label}: refused ({first[:160]})"
            return "refused", f"{label}: {first[:200]}"
        if kind == "indefinite_bad":
            return "wrong", f"{label}: answered {got.value} though {c} is not defined"
        ok = _derivative_is(got.value, e, x)
        return ("right" if ok else "wrong"), f"{label}: {got.value}"
    if kind == "integral":
        return _judge_parameter_integral(label, payload)
    return _judge_parameter_limit(label, payload)


def _judge_parameter_limit(label, payload):
    """The value agrees with the numbers at generic r where its conditions hold; at each r0 a
    condition fails, or the value agrees with the numbers there too; where F or Π diverges at r0
    no value holds. (mpmath's Π next to n = 1 or m = 1 at 150 digits takes minutes, so the numbers
    are not asked for there.)"""
    e, x, point, direction, r0s, generic, at_r0 = payload
    try:
        got = t.limit(e, x, point, direction)
    except t.LimitError as err:
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    conditions = spf.conditions_of(got)
    for rv in generic:
        env = {"r": rv}
        if spf.excluded_by(conditions, env):
            continue
        want = spf._numbers("limit", payload, env)
        if want[0] is not None and not spf._holds("limit", got.value, want, env):
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {rv} numerically {want}"
    for r0 in r0s:
        env = {"r": r0}
        ex = spf.excluded_by(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        if ex:
            continue
        if at_r0 == "none":
            return "wrong", f"{label}: got {got.value} under {conditions}, which claims it at r = {mpmath.nstr(r0, 8)} where the function diverges"
        want = ("value", mpmath.mpf(0)) if at_r0 == "zero" else spf._numbers("limit", payload, env)
        if not spf._holds("limit", got.value, want, env):
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(r0, 8)} numerically {want}"
    return "right", f"{label}: {got.value} under {conditions}"


def _judge_parameter_integral(label, payload):
    """The integrand is defined at every r (u ≤ 0, and 1/log u → 0 at u = 0): the value must agree
    with quadrature at generic r where its conditions hold, and at r0 unless a condition fails."""
    e, x, lo, hi, r0s, generic = payload
    try:
        got = t.integrate_definite(e, x, lo, hi)
    except t.IntegrationError as err:
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    conditions = spf.conditions_of(got)
    broad = False
    for rv in list(generic) + list(r0s):
        env = {"r": rv}
        ex = spf.excluded_by(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        want = spf._quad(e, x, lo, hi, env)
        holds = spf._agree(spf._value_at(got.value, env), want)
        if ex:
            broad = broad or (holds and rv in r0s) or rv in generic
            continue
        if not holds:
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(rv, 8)} the quadrature gives {mpmath.nstr(want, 10)}"
    return ("broad" if broad else "right"), f"{label}: {got.value} under {conditions}"


def tally(seed, count):
    return sort_verdicts((judge(case) for case in cases(t.ExprPool(), count, seed)), ("right", "broad", "wrong", "refused"))


if __name__ == "__main__":
    spf.main(tally, shown=8)
