"""Seeded random equations f(α·x + β) = v(a) whose right side v depends on a parameter a of known
range (a² + c, −a² − c, 1/(a² + c), e^a + c, k·a + c and 1/(a + c) with a positive, …), solved for a
real or positive unknown x. The answers are judged by mathematics at sampled admissible values of
a: a returned solution must solve the equation and lie in the domain wherever its side
conditions hold, and its conditions must hold somewhere when a solution exists somewhere; [] must
be true, that is v(a) must lie outside the image of the unknown's domain under f(α·x + β) at every
sample. A SolverError counts as a refusal.
"""
from fractions import Fraction

import mpmath

import talvoro as t
from judges import count_in_domains, root_check, solve_call

HEADS = ["sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "asin", "acos", "atan"]
DOMAINS = ["real", "positive"]
SHAPES = ["a2+c", "-a2-c", "inv", "-inv", "expa", "lin_ap", "inv_ap"]
DPS = 60
# The grids on which existence and the side conditions are read in floating point (a dense
# one: a condition may hold on a narrow window only), and the few points of them at which a
# solution is substituted at high precision.
# (0 and the integers are on the real grid; the other points are off any simple rational.)
def _grids(per_unit):
    real = sorted({i / 100 for i in range(-600, 601)} |
                  {(i + 0.381966) / per_unit for i in range(-6 * per_unit, 6 * per_unit)})
    positive = sorted({i / 4 for i in range(1, 41)} |
                      {10 ** ((i + 0.381966) / (per_unit // 2)) for i in range(-3 * (per_unit // 2), 2 * (per_unit // 2))})
    return real, positive


FINE_GRIDS = _grids(2000)
COARSE_GRIDS = _grids(200)
MARGIN = 1e-9
CHECKS = 8


def _mp(q):
    return mpmath.mpf(q.numerator) / q.denominator


def random_case(rng):
    head = rng.choice(HEADS)
    shape = rng.choice(SHAPES)
    alpha = Fraction(rng.choice([1, 2, -1, -3, 1]), rng.choice([1, 2]))
    beta = Fraction(rng.choice([0, 0, 0, 1, -1, 3]), rng.choice([1, 2]))
    c = Fraction(rng.choice([-3, -2, -1, 0, 0, 1, 1, 2, 3, 4]), rng.choice([1, 2]))
    k = Fraction(rng.choice([1, 2, -1, 3]), rng.choice([1, 2]))
    if shape in ("inv", "-inv", "inv_ap"):
        c = abs(c) + Fraction(1, 2)
    return head, shape, alpha, beta, c, k


def rhs(shape, c, k, a):
    """v as an expression of the parameter a (a talvoro symbol), or as an mpmath number of a."""
    import math
    exp = mpmath.exp if isinstance(a, mpmath.mpf) else math.exp if isinstance(a, float) else t.exp
    return {
        "a2+c": lambda: a**2 + c, "-a2-c": lambda: -a**2 - c, "inv": lambda: 1 / (a**2 + c),
        "-inv": lambda: -1 / (a**2 + c), "expa": lambda: exp(a) + c, "lin_ap": lambda: k * a + c,
        "inv_ap": lambda: 1 / (a + c),
    }[shape]()


def _image(head, alpha, beta, domain):
    """The image of the unknown's domain under u ↦ f(α·x + β) for real v: a list of intervals
    (lo, hi), the ends taken as open (a v within MARGIN of an end is not judged)."""
    import math
    al, be = float(alpha), float(beta)
    inf = math.inf
    lo, hi = (-inf, inf) if domain == "real" else ((be, inf) if al > 0 else (-inf, be))
    if head in ("sin", "cos"):
        return [(-1.0, 1.0)]
    if head == "tan":
        return [(-inf, inf)]
    limits = {"sinh": (-inf, inf), "tanh": (-1.0, 1.0), "exp": (0.0, inf), "atan": (-math.pi / 2, math.pi / 2)}
    if head in limits:
        f = getattr(math, head)
        return [(f(lo) if lo > -inf else limits[head][0], f(hi) if hi < inf else limits[head][1])]
    if head == "cosh":
        if lo < 0 < hi:
            return [(1.0, inf)]
        return [(math.cosh(min(abs(lo), abs(hi))), inf)]
    if head == "log":
        lo2 = max(lo, 0.0)
        if hi <= 0:
            return []
        return [(-inf if lo2 == 0 else math.log(lo2), inf if hi == inf else math.log(hi))]
    if head in ("asin", "acos"):
        lo2, hi2 = max(lo, -1.0), min(hi, 1.0)
        if lo2 >= hi2:
            return []
        f = getattr(math, head)
        return [tuple(sorted((f(lo2), f(hi2))))]
    raise AssertionError(head)


def image_contains(image, v):
    """True / False, or None within MARGIN of an end."""
    for lo, hi in image:
        scale = MARGIN * (1 + abs(v))
        if lo + scale < v < hi - scale:
            return True
        if abs(v - lo) <= scale or abs(v - hi) <= scale:
            return None
    return False


def condition_value(text):
    """(relation, code object) of a side condition text, or None when it cannot be read."""
    for suffix, rel in ((" ≠ 0", "ne"), (" > 0", "gt"), (" ∈ NonNegative", "ge"), (" ∈ Positive", "gt"),
                        (" ∈ Real", "real")):
        if text.endswith(suffix):
            return rel, compile(text[: -len(suffix)].replace("^", "**"), "<condition>", "eval")
    return None


def condition_holds(cond, env, names, robust):
    """Whether the condition holds at env; with `robust`, only by more than MARGIN."""
    return condition_holds_in(cond, {**names, **env}, robust)


def condition_holds_in(cond, scope, robust):
    """condition_holds with the names and the values already in one dict `scope` (a scan over
    many points sets the parameter in it in place of building the dict at every point)."""
    rel, code = cond
    try:
        value = complex(eval(code, scope))
    except (ZeroDivisionError, ValueError, OverflowError, TypeError):
        return False
    margin = MARGIN * (1 + abs(value)) if robust else 0.0
    if rel == "ne":
        return abs(value) > margin
    if abs(value.imag) > MARGIN:
        return False
    return {"gt": value.real > margin, "ge": value.real >= margin, "real": True}[rel]


def _names(lib):
    names = {n: getattr(lib, n) for n in ("sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "asin", "acos",
                                          "atan", "asinh", "acosh", "atanh", "sqrt")}
    names.update(pi=lib.pi, I=1j)
    return names


def _value(cond, av, names):
    """A side condition's value at a = av (a complex number), or None where it is undefined."""
    try:
        return complex(eval(cond[1], {**names, "a": av}))
    except (ZeroDivisionError, ValueError, OverflowError, TypeError):
        return None


def _traits(value):
    """What may change between two points where a condition turns true or false: the sign of its
    value's real part, and whether it is real."""
    return None if value is None else (value.real > 0, abs(value.imag) <= MARGIN)


def narrow_windows(conditions, grid, names):
    """Points of the grid's gaps at which every condition holds, for conditions that hold on a
    window narrower than a gap only (v between 1 and cosh(1/2) for a in [12.98, 13.15), between the
    grid's points 12.59 and 14.13). The ends of such a window are where the real part of a
    condition changes sign or where its value turns real; in each gap where that happens, the
    change is found by bisection, and the points between the changes (and the changes
    themselves, for windows of one point) are read."""
    ordered = [cond for cond in conditions if cond[0] in ("gt", "ge", "real")]
    found = []
    traits = [[_traits(_value(cond, av, names)) for av in grid] for cond in ordered]
    for i in range(len(grid) - 1):
        lo, hi = grid[i], grid[i + 1]
        changes = []
        for cond, row in zip(ordered, traits):
            t0, t1 = row[i], row[i + 1]
            if t0 is None or t1 is None:
                continue
            for which in (0, 1):
                if t0[which] == t1[which]:
                    continue
                left, right = lo, hi
                for _ in range(80):
                    mid = (left + right) / 2
                    tm = _traits(_value(cond, mid, names))
                    if tm is None:
                        break
                    if tm[which] == t0[which]:
                        left = mid
                    else:
                        right = mid
                changes.append((left + right) / 2)
        if not changes:
            continue
        ends = [lo] + sorted(changes) + [hi]
        points = [(p + q) / 2 for p, q in zip(ends, ends[1:])] + sorted(changes)
        found += [av for av in points if all(condition_holds(cond, {"a": av}, names, False) for cond in conditions)]
    return found


def judge(pool, case, domain, grids=FINE_GRIDS):
    import cmath
    head, shape, alpha, beta, c, k = case
    x = pool.symbol("x", domain=domain)
    positive_param = shape in ("lin_ap", "inv_ap")
    a = pool.symbol("a", domain="positive" if positive_param else "real")
    eq = getattr(t, head)(alpha * x + beta) - rhs(shape, c, k, a)
    verdict, answer = solve_call(x, eq, f"{eq} over {domain}", condition_value)
    if verdict:
        return verdict
    sols, texts, conditions = answer
    image = _image(head, alpha, beta, domain)
    grid = grids[1] if positive_param else grids[0]
    names = _names(cmath)
    exists_at, held_at = [], []
    for av in grid:
        try:
            v = float(rhs(shape, float(c), float(k), float(av)))
        except (OverflowError, ZeroDivisionError):
            continue
        if image_contains(image, v):
            exists_at.append(av)
        if sols and all(condition_holds(cond, {"a": av}, names, False) for cond in conditions):
            held_at.append(av)
    if not sols:
        if exists_at:
            return "wrong", f"{eq} over {domain}: [] but at a = {exists_at[0]} a solution exists"
        return "right", ""
    if not held_at:
        # The conditions may hold on a window narrower than the grid's steps: tanh(2x + 3) = a − 3
        # with x > 0 needs 3 + tanh 3 < a < 4, 0.005 wide, where the positive grid steps by 0.009.
        held_at = narrow_windows(conditions, grid, names)
    if not held_at:
        what = "hold nowhere although a solution exists" if exists_at else "are impossible, and no solution exists"
        return "wrong", f"{eq} over {domain}: its conditions {texts} {what}"
    with mpmath.workdps(DPS):
        step = max(1, len(held_at) // CHECKS)
        for av in held_at[::step]:
            amp = mpmath.mpf(av)
            v = rhs(shape, _mp(c), _mp(k), amp)
            for s in sols:
                value, ok = root_check(s[x], amp, lambda u: getattr(mpmath, head)(_mp(alpha) * u + _mp(beta)), v, domain)
                if value is None:
                    return "wrong", f"{eq} over {domain}: {s[x]} undefined at a = {av} under {texts}"
                if not ok:
                    return "wrong", f"{eq} over {domain}: {s[x]} = {value} at a = {av} under {texts}"
    return "right", ""


def run(seed, count, domains=DOMAINS, fine=True):
    """(counts, wrong details) over `count` random cases, each in every domain."""
    grids = FINE_GRIDS if fine else COARSE_GRIDS
    counts, details = count_in_domains(seed, count, random_case, lambda pool, case, domain: judge(pool, case, domain, grids),
                                       domains)
    return counts, details["wrong"]


if __name__ == "__main__":
    import sys
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    counts, wrong = run(seed, n)
    print(counts)
    for w in wrong[:40]:
        print(" ", w)
