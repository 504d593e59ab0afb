"""Random definite integrals over [v, M(p)] (or [M(p), v]) whose integrand has poles at fixed points
and whose moving end M(p) = s·p + d passes them for some values of the parameter p only.

The integral converges exactly for the p that keep every pole outside the interval. An answer is
judged at samples of p: where its side conditions hold, no pole may lie in the interval and the
value must agree with mpmath's quadrature; the conditions must hold at some sample where the
integral converges. A refusal is wrong when it calls the integral divergent for every p while it
converges for some, or when it leads with a divergence found at one value of p as its verdict
("improper integral: …" while the integral converges for other p) without saying that it holds at
that value only ("… This holds at p = 3.71; the answer would be returned for every value of p, …").
Other refusals count as refusals.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
from fractions import Fraction

import mpmath

import talvoro as t
from judges import print_seeds, quad_split, sort_verdicts
from mp_eval import mp_value

REAL_SAMPLES = [Fraction(i, 4) for i in range(-28, 29, 3)]
POSITIVE_SAMPLES = [Fraction(i, 8) for i in range(1, 80, 5)]


def _mp(q):
    return mpmath.mpf(q.numerator) / q.denominator


def _integrand(rng, pool, x):
    """(f, poles, removable): f, the list of its poles in [−40, 40] as mpmath numbers, and the
    points next to which f is bounded although its terms are not (the quadrature is split there
    and must not evaluate f at them)."""
    pi = mpmath.pi
    kind = rng.choice(["tan", "pow2", "pow3", "sec2", "csc2cot", "quad", "recip", "cot_difference", "sin_difference"])
    c = Fraction(rng.choice([-3, -2, -1, 1, 2, 3, 5]), rng.choice([1, 2]))
    cq = pool.rational(c.numerator, c.denominator) if c.denominator != 1 else pool.integer(c.numerator)
    if kind == "tan":
        al = rng.choice([1, 2, Fraction(1, 2)])
        alq = pool.rational(al.numerator, al.denominator) if isinstance(al, Fraction) else al
        return t.tan(alq * x), [(pi / 2 + k * pi) / _mp(Fraction(al)) for k in range(-30, 30)], []
    if kind == "pow2":
        return 1 / (x - cq) ** 2, [_mp(c)], []
    if kind == "pow3":
        return (x - cq) ** -3, [_mp(c)], []
    if kind == "sec2":
        return 1 / t.cos(x) ** 2, [pi / 2 + k * pi for k in range(-15, 15)], []
    if kind == "csc2cot":
        return t.cos(x) / t.sin(x) ** 2, [k * pi for k in range(-15, 15)], []
    if kind == "quad":
        return 1 / (x**2 - cq**2) ** 2, [_mp(c), -_mp(c)], []
    if kind == "recip":
        return 1 / (x - cq), [_mp(c)], []
    if kind == "cot_difference":
        return 1 / x - t.cos(x) / t.sin(x), [k * pi for k in range(-15, 15) if k != 0], [mpmath.mpf(0)]
    # 1/sin(x − c) − 1/(x − c): its antiderivative's logarithms take quantities that are negative on
    # part of the line, and both terms blow up at c, where their difference is bounded
    return (1 / t.sin(x - cq) - 1 / (x - cq), [_mp(c) + k * pi for k in range(-15, 15) if k != 0], [_mp(c)])


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    x = pool.symbol("x")
    out = []
    for _ in range(count):
        f, poles, removable = _integrand(rng, pool, x)
        domain = rng.choice(["positive", "real"])
        p = pool.symbol("p", domain=domain)
        s = rng.choice([1, 2, -1, Fraction(1, 2)])
        d = Fraction(rng.choice([0, 0, 1, -1, 2]), rng.choice([1, 2]))
        v = Fraction(rng.choice([0, 0, 1, -1, 3]), rng.choice([1, 2]))
        sq = pool.rational(s.numerator, s.denominator) if isinstance(s, Fraction) else s
        moving = sq * p + (pool.rational(d.numerator, d.denominator) if d else 0)
        fixed = pool.rational(v.numerator, v.denominator) if v.denominator != 1 else pool.integer(v.numerator)
        # the fixed end must not be a pole (then no p gives a convergent integral at all)
        if any(abs(c - _mp(v)) < 1e-12 for c in poles):
            fixed = pool.rational(1, 3)
            v = Fraction(1, 3)
        bounds = (fixed, moving) if rng.random() < 0.7 else (moving, fixed)
        out.append((f, poles, bounds, domain, x, p, (s, d, v), removable))
    return out


def _conditions_hold(texts, env):
    scope = dict(pi=mpmath.pi, sin=mpmath.sin, cos=mpmath.cos, log=mpmath.log, **env)
    for text in texts:
        if not text.endswith((" > 0", " ≠ 0")):
            return None
        value = eval(text[:-4].replace("^", "**"), {"__builtins__": {}}, scope)  # noqa: S307
        if not (value > 0 if text.endswith(" > 0") else value != 0):
            return False
    return True


def judge(case):
    f, poles, (a, b), domain, x, p, (s, d, v), removable = case
    samples = POSITIVE_SAMPLES if domain == "positive" else REAL_SAMPLES

    def interval(pv):
        m = _mp(Fraction(s)) * _mp(pv) + _mp(d)
        return sorted([_mp(v), m])

    def converges(pv):
        lo, hi = interval(pv)
        return not any(lo - 1e-12 <= c <= hi + 1e-12 for c in poles)

    some_converge = any(converges(q) for q in samples)
    try:
        r = t.integrate_definite(f, x, a, b)
    except t.IntegrationError as e:
        text = str(e).split("\nRemediation")[0]
        if "divergent integral" in text and some_converge:
            return "wrong", f"{f} on [{a}, {b}]: called divergent for every p: {text[:200]}"
        reason = text.split("not implemented: ", 1)[-1]
        # The probe's refusal states its finding and then that it holds at the probed values only.
        stated_at_one_value = ". This holds at " in reason
        if reason.startswith("improper integral") and some_converge and not stated_at_one_value:
            return "wrong", f"{f} on [{a}, {b}]: a finding at one p as the verdict: {text[:200]}"
        return "refused", f"{f} on [{a}, {b}]: {text[:160]}"
    conditions = [c for step in r.steps for c in step["side_conditions"]]
    held = 0
    with mpmath.workdps(30):
        for q in samples:
            env = {"p": _mp(q)}
            ok = _conditions_hold(conditions, env)
            if ok is None:
                return "wrong", f"{f} on [{a}, {b}]: unreadable conditions {conditions}"
            if not ok:
                continue
            if not converges(q):
                return "wrong", f"{f} on [{a}, {b}]: {r.value} under {conditions} at p = {q}, where it diverges"
            held += 1
            lo, hi = interval(q)
            want = quad_split(lambda u: mp_value(f, {"x": u}), lo, hi, removable)
            if mp_value(a, env) > mp_value(b, env):
                want = -want
            got = mpmath.mpc(mp_value(r.value, env))
            if not abs(got - want) <= mpmath.mpf(10) ** -12 * (1 + abs(want)):
                return "wrong", f"{f} on [{a}, {b}]: {r.value} = {got} at p = {q}, quadrature {want}"
    if held == 0 and some_converge:
        return "wrong", f"{f} on [{a}, {b}]: conditions {conditions} hold at no sample where it converges"
    return "right", f"{f} on [{a}, {b}]"


def tally(seed, count):
    return sort_verdicts(judge(case) for case in random_cases(t.ExprPool(), count, seed))


if __name__ == "__main__":
    print_seeds(tally, 100, {"wrong": 5, "refused": 6}, {"wrong": 400, "refused": 300})
