"""Seeded random limits of atan2 and arg whose arguments depend on a real parameter r, at points
where the function is continuous for every r, or for every r but a few.

atan2(y, v) is continuous at (y₀, v₀) off its cut {y = 0, v ≤ 0} (the origin included); arg(u)
off the non-positive real axis. Each case is F(Y(r) + g₁, X(r) + g₂), with F = atan2(·, ·) or
the argument of X + g₁ + i·(Y + g₂), g₁ and g₂ tending to 0 at the point (x, x², sin x, …, or 0),
inside a wrapper that is continuous (F, F + h, 2F − h², F·cos h, exp F; h = x − point):

- off: X(r) > 0 for every real r (1, r² + 1, e^r, 2 + sin r, cosh r, r² − r + 1), or Y(r) ≠ 0 for
  every real r (r² + 1, −e^r, −r² − 2): the point stays off the cut for every r, and the limit
  is the value at the point, with no condition;
- meets: Y and X vanish or are negative for some r (r, 2r + 1, r − 1, r³ − r, −1, r − 2): at
  each r0 with Y(r0) = 0 and X(r0) ≤ 0 the point lies on the cut, where the two-sided limit does
  not exist; the value holds for the other r, and a condition must exclude those r0 (or the
  value happen to hold there too, on the side asked: "broad").

The value is judged by mathematics: at generic r and at each r0 where no condition of the answer
fails, the numbers of the expression along the rays towards the point (the side asked, or both),
at two precisions, must settle on the answer's value there. A value they contradict is "wrong";
an answer whose conditions exclude an r where the value holds anyway is "broad" (an "off" case
answered under any condition is broad); a refusal is "refused".

    PYTHONPATH=build/python python3 tests/cut_continuity_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
import budgets
import mp_eval
import singular_point_family as spf
from judges import sort_verdicts
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("atan2", mpmath.atan2)
mp_eval.FUNCS.setdefault("arg", mpmath.arg)

KINDS = ("right", "broad", "wrong", "refused")
GENERIC = [mpmath.mpf(v) for v in ("0.37", "-0.61", "1.7", "-2.3")]
BUDGET_MS = 30000
# Distances from the point along each ray, and the precisions of the two evaluations.
STEPS = (8, 12, 16)
PRECISIONS = (30, 60)
TOL = mpmath.mpf(10) ** -6


def _parts(p, r):
    """(text, expression, its value as a function of r in mpmath, its real zeros), positive,
    negative and vanishing somewhere."""
    one, two = p.integer(1), p.integer(2)
    mp = mpmath
    pos = [("1", one, lambda a: mp.mpf(1), []), ("r^2 + 1", r**2 + one, lambda a: a**2 + 1, []),
           ("exp(r)", t.exp(r), mp.exp, []), ("2 + sin(r)", two + t.sin(r), lambda a: 2 + mp.sin(a), []),
           ("cosh(r)", t.cosh(r), mp.cosh, []), ("r^2 - r + 1", r**2 - r + one, lambda a: a**2 - a + 1, [])]
    neg = [("-r^2 - 2", -(r**2) - two, lambda a: -a**2 - 2, []), ("-exp(r)", -t.exp(r), lambda a: -mp.exp(a), []),
           ("-1", -one, lambda a: mp.mpf(-1), [])]
    any_sign = [("r", r, lambda a: a, [mp.mpf(0)]), ("2r + 1", 2 * r + one, lambda a: 2 * a + 1, [mp.mpf(-1) / 2]),
                ("r - 1", r - one, lambda a: a - 1, [mp.mpf(1)]),
                ("r^3 - r", r**3 - r, lambda a: a**3 - a, [mp.mpf(-1), mp.mpf(0), mp.mpf(1)]),
                ("r - 2", r - two, lambda a: a - 2, [mp.mpf(2)])]
    return pos, neg, any_sign


def cases(p, count, seed):
    """(kind "off" or "meets", label, e, x, point, direction, r0s)."""
    rng = random.Random(seed)
    x, r = p.symbol("x", t.Domain.Real), p.symbol("r", t.Domain.Real)
    I = p.imaginary_unit()
    pos, neg, any_sign = _parts(p, r)
    out = []
    for _ in range(count):
        point = rng.choice([0, 0, 1])
        h = x - p.integer(point) if point else x
        g = [h, h**2, t.sin(h), -h, p.integer(0), 2 * h, h * (1 + h), -(h**2)]
        g1, g2 = rng.choice(g), rng.choice(g)
        kind = rng.choice(["off", "off", "meets"])
        if kind == "off":
            if rng.random() < 0.5:
                (ty, Y, _, y_zeros), (tx, X, fx, _) = rng.choice(any_sign + pos + neg), rng.choice(pos)
            else:
                (ty, Y, _, y_zeros), (tx, X, fx, _) = rng.choice(pos + neg), rng.choice(any_sign + pos + neg)
        else:
            (ty, Y, _, y_zeros), (tx, X, fx, _) = rng.choice(any_sign), rng.choice(any_sign + neg)
        # r0: where (Y, X) lies on the cut (Y = 0, X ≤ 0), the origin included
        with mpmath.workdps(60):
            r0s = [z for z in y_zeros if fx(z) <= 0]
        use_arg = rng.random() < 0.35
        if use_arg:
            F = t.arg(X + g1 + I * (Y + g2))
            text = f"arg({tx} + {g1} + I*({ty} + {g2}))"
        else:
            F = t.atan2(Y + g1, X + g2)
            text = f"atan2({ty} + {g1}, {tx} + {g2})"
        wrap = rng.choice(["F", "F", "F + h", "2F - h^2", "F*cos(h)", "exp(F)"])
        e = {"F": F, "F + h": F + h, "2F - h^2": 2 * F - h**2, "F*cos(h)": F * t.cos(h), "exp(F)": t.exp(F)}[wrap]
        direction = rng.choice([None, None, "+", "-"])
        label = f"{wrap.replace('F', text)} at {point}{direction or ''}"
        out.append((kind, label, e, x, p.integer(point), direction, r0s))
    return out


def numeric_limit(e, point, direction, env):
    """The limit of e at the real `point` from the side asked (both for None), at the parameter
    values env: the values along each ray settle, and agree across rays and at both precisions;
    None otherwise."""
    found = []
    for dps in PRECISIONS:
        with mpmath.workdps(dps):
            ends = []
            for s in {"+": [1], "-": [-1]}.get(direction, [1, -1]):
                try:
                    vals = [mp_value(e, dict(env, x=mpmath.mpf(point) + s * mpmath.mpf(10) ** -k)) for k in STEPS]
                except (ZeroDivisionError, ValueError, OverflowError):
                    return None
                if abs(vals[-1] - vals[-2]) > TOL * (1 + abs(vals[-1])):
                    return None
                ends.append(vals[-1])
            if any(abs(v - ends[0]) > TOL * (1 + abs(ends[0])) for v in ends):
                return None
            found.append(ends[0])
    if abs(found[0] - found[1]) > TOL * (1 + abs(found[1])):
        return None
    return found[1]


def _value(v, env):
    try:
        with mpmath.workdps(40):
            z = mp_value(v, env)
    except (KeyError, ZeroDivisionError, ValueError, OverflowError):
        return None
    return z if mpmath.isfinite(abs(z)) else None


def judge(case):
    kind, label, e, x, point, direction, r0s = case
    budgets.push_budget(wall_ms=BUDGET_MS)
    try:
        got = t.limit(e, x, point, direction)
    except (t.LimitError, t.BudgetExceededError) as err:
        return "refused", f"{label}: {str(err).splitlines()[0][:200]}"
    finally:
        t.pop_budget()
    conditions = spf.conditions_of(got)
    broad = kind == "off" and bool(conditions)
    pt = int(str(point))
    for rv in GENERIC + list(r0s):
        env = {"r": rv}
        ex = spf.excluded_by(conditions, env)
        if ex is None:
            return "wrong", f"{label}: got {got.value} under {conditions}, which this judge cannot read"
        want = numeric_limit(e, pt, direction, env)
        v = _value(got.value, env)
        holds = want is not None and v is not None and abs(v - want) <= TOL * (1 + abs(want))
        if ex:
            broad = broad or holds
            continue
        if not holds:
            return "wrong", (f"{label}: got {got.value} under {conditions}, at r = {mpmath.nstr(rv, 8)} "
                             f"numerically {want}")
    return ("broad" if broad else "right"), f"{label}: {got.value} under {conditions}"


def tally(count, seed):
    """{kind of case: {verdict: [details]}}."""
    out = {}
    for case in cases(t.ExprPool(), count, seed):
        verdict, detail = judge(case)
        out.setdefault(case[0], {k: [] for k in KINDS})[verdict].append(detail)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 40
    for seed in [int(s) for s in argv[2:]] or [1]:
        for kind, verdicts in sorted(tally(count, seed).items()):
            print(f"seed {seed} {kind}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for k in ("wrong", "refused", "broad"):
                for d in verdicts[k][:6]:
                    print(f"   {k}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
