"""Seeded random limits and definite integrals whose value holds a function next to a region of its
singular set, judged by exact placement and mpmath.

F(φ | 1) = atanh(sin φ) has no finite value for real |φ| ≥ π/2 (the path [0, φ] meets a pole of
sec t), and neither has Π(n; φ | 1): the singular set of F and Π at m = 1 holds the half-lines
|φ| ≥ π/2, a region rather than points. The cases take φ = D(r) + g(x) (g → 0) with a parameter
expression D, so that the value F(D(r) | 1) holds only where |D(r)| < π/2:

- limits at 0 (from either side or both) of c·F(D + g | 1) and c·Π(n₀; D + g | 1) with c one of
  1, x, x + 2 (beside the factor x the expression is still defined for no x near 0 where |D(r)| >
  π/2), and of F(φ₀ | D + g) with |φ₀| past π/2 (singular where D(r) = 1) or inside it (never);
- the definite integral over [0, 1] of x·F(D | 1) (F free of x).

D runs through r, r + 1, 2r − 1, r/3, r², r² − 1, −r − 1/2, atan r (inside the region's
complement for every r: no condition is needed) and r² + 2 (past π/2 for every r: there is no
value, and a refusal is the answer).

The judge samples r on both sides of the region's edges (away from them by 0.05): where the
function is not defined near the point a side condition of the value must fail ("wrong"
otherwise); where it is, a value whose conditions hold must agree with mpmath (a limit along the
rays of limit_families at 150 digits, an integral with F(D | 1)/2), and one whose conditions fail
there is "broad" (right, with a condition more cautious than it need be). A refusal is "right"
for D = r² + 2 and "refused" otherwise.

    PYTHONPATH=build/python python3 tests/singular_region_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import identity_zero_family as izf
import limit_families as lf
import singular_point_family as spf
from judges import sort_verdicts
from mp_eval import mp_value

KINDS = ("right", "broad", "wrong", "refused")
SAMPLES = [mpmath.mpf(v) for v in ("-2.6", "-1.9", "-1.3", "-0.7", "-0.2", "0.3", "0.8", "1.4", "2.1", "3.2")]
HALF_PI = mpmath.pi / 2


def parameter_expressions(p, r):
    """(text, D, the real r with D(r) = 1, whether D is past π/2 for every r)."""
    one, two, q = p.integer(1), p.integer(2), p.rational
    m = mpmath.mpf
    with mpmath.workdps(60):
        return _expressions(p, r, one, two, q, m)


def _expressions(p, r, one, two, q, m):
    return [
        ("r", r, [m(1)], False),
        ("r + 1", r + one, [m(0)], False),
        ("2r − 1", two * r - one, [m(1)], False),
        ("r/3", r / 3, [m(3)], False),
        ("r²", r**2, [m(1), m(-1)], False),
        ("r² − 1", r**2 - one, [mpmath.sqrt(2), -mpmath.sqrt(2)], False),
        ("−r − 1/2", -r - q(1, 2), [m(-3) / 2], False),
        ("atan r", t.atan(r), [mpmath.tan(1)], False),
        ("r² + 2", r**2 + two, [], True),
    ]


def cases(p, count, seed):
    rng = random.Random(seed)
    x, r = p.symbol("x", t.Domain.Real), p.symbol("r", t.Domain.Real)
    pi, one, q = p.symbol("pi", t.Domain.Real), p.integer(1), p.rational
    out = []
    for _ in range(count):
        dtext, D, at_one, nowhere = rng.choice(parameter_expressions(p, r))
        gtext, g = rng.choice([("x", x), ("x²", x**2), ("sin x", t.sin(x)), ("−x", -x)])
        shape = rng.choice(["F(D + g | 1)", "F(D + g | 1)", "Π(n; D + g | 1)", "F(φ | D + g)", "∫ x·F(D | 1)"])
        factor_text, factor = rng.choice([("", one), ("x·", x), ("(x + 2)·", x + 2)])
        direction = rng.choice([None, "+", "-"])
        samples = list(SAMPLES)
        if shape == "F(D + g | 1)":
            e, region = factor * t.elliptic_f(D + g, one), "phi"
        elif shape == "Π(n; D + g | 1)":
            n0 = rng.choice([q(1, 2), p.integer(-1), q(1, 3)])
            e, region = factor * t.elliptic_pi(n0, D + g, one), "phi"
            shape = f"Π({n0}; D + g | 1)"
        elif shape == "F(φ | D + g)":
            phi_q = rng.choice([(2, 3), (-3, 4), (1, 3), (5, 4)])
            e, region = t.elliptic_f(pi * q(*phi_q), D + g), ("m", mpmath.pi * phi_q[0] / phi_q[1])
            shape, factor_text = f"F({phi_q[0]}π/{phi_q[1]} | D + g)", ""
            samples += at_one
        else:
            e, region, factor_text, direction = x * t.elliptic_f(D, one), "integral", "", None
        label = f"{factor_text}{shape} with D = {dtext}, g = {gtext}" + (
            "" if region == "integral" else f", at 0{direction or ''}")
        nowhere = nowhere and not isinstance(region, tuple)
        out.append((label, (e, x, p.integer(0), D, direction, region, samples, nowhere)))
    return out


def defined_near(region, d):
    """Whether the function is defined near the point where D(r) = d."""
    if isinstance(region, tuple):
        return abs(region[1]) < HALF_PI or abs(d - 1) > mpmath.mpf(10) ** -20
    return abs(mpmath.im(d)) < 1e-20 and abs(mpmath.re(d)) < HALF_PI


def _near_edge(region, d):
    return not isinstance(region, tuple) and abs(abs(d) - HALF_PI) < mpmath.mpf("0.05")


def judge(case):
    label, (e, x, zero, D, direction, region, samples, nowhere) = case
    try:
        if region == "integral":
            got = t.integrate_definite(e, x, zero, zero + 1)
        else:
            got = t.limit(e, x, zero, direction)
    except (t.LimitError, t.IntegrationError) as err:
        first = str(err).splitlines()[0]
        return ("right" if nowhere else "refused"), f"{label}: refused ({first[:200]})"
    conditions = spf.conditions_of(got)
    broad = False
    for rv in samples:
        env = {"r": rv}
        with mpmath.workdps(30):
            d = mp_value(D, env)
        if _near_edge(region, d):
            continue
        ex = izf._excluded(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        if not defined_near(region, d):
            if not ex:
                return "wrong", (f"{label}: got {got.value} under {conditions}, which claims it at r = {mpmath.nstr(rv, 6)} "
                                 f"(D = {mpmath.nstr(d, 6)}), where the function is not defined")
            continue
        if ex:
            broad = True
            continue
        if region == "integral":
            with mpmath.workdps(30):
                want = mpmath.ellipf(d, 1) / 2
            ok = spf._agree(spf._value_at(got.value, env), want)
        else:
            want = lf.behaviour(e, "x", lf._rays_at(mpmath.mpf(0), direction), env)
            ok = want[0] is not None and lf.judge_value(got.value, want, env)
        if not ok:
            return "wrong", f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(rv, 6)} numerically {want}"
    if nowhere and not broad:
        return "broad", f"{label}: {got.value} under {conditions}, which no r satisfies (a refusal would say so)"
    return ("broad" if broad else "right"), f"{label}: {got.value} under {conditions}"


def tally(seed, count):
    return sort_verdicts((judge(case) for case in cases(t.ExprPool(), count, seed)), KINDS)


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1, 2, 3]:
        verdicts = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
        for kind in ("wrong", "broad", "refused"):
            for d in verdicts[kind][:6]:
                print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
