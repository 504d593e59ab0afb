"""Seeded random equations f(α·x + β) = v(a) whose right side is a rational function of one
parameter a with bounded values (s·a/(a² + 1), s·(a² + 2)/(a² + 1), s·(2a − a²), (a + q)/(a² + 1),
s·a/(a² + a + 1)) or s·|a| with a ≠ 0, plus a constant, over a real, non-negative, positive or
non-zero a, solved for a real or positive x. Besides the heads of tests/param_solve_family.py
the left side may be a square (α·x + β)² or −2^(α·x + β).

The answers are judged as in param_solve_family: a returned solution must solve the equation and
lie in the unknown's domain wherever its own side conditions hold (the hypotheses every solution
shares and the membership of its own value in the domain, not those of the other roots), and the
conditions of some solution must hold somewhere; [] must be true, that is v(a) lies outside the image of the unknown's domain at every sample of the
parameter's domain. A SolverError counts as a refusal.

Squares are judged completely. Their image is closed at 0 when u = α·x + β may vanish, and v may
meet an end of it at isolated algebraic values of a only (−(3/2)(a − 1)² = 0 at a = 1, where x = −1
is the one real solution): those values, the real roots of v(a) − end found by SymPy, join the
grid, and there existence follows from whether the end is attained, the side conditions are read
at 60 digits, and the solutions are substituted. At samples of the grid and at those points every
solution of the equation in the unknown's domain (u = ±√v) must be among the returned values
whose own conditions hold there, wherever the shared hypotheses hold: a root that exists somewhere
may not be dropped.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import cmath
import math
from fractions import Fraction

import mpmath
import sympy

import talvoro as t
from judges import conditions_by_solution, count_in_domains, print_runs, root_check, solve_call
from mp_eval import mp_value
from param_solve_family import (CHECKS, DPS, _image, _mp, _names, condition_holds_in, condition_value, image_contains,
                                narrow_windows)

HEADS = ["sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "asin", "acos", "atan", "sq", "neg2pow"]
DOMAINS = ["real", "positive"]
SHAPES = ["a/(a2+1)", "(a2+2)/(a2+1)", "2a-a2", "(a+q)/(a2+1)", "a/(a2+a+1)", "|a|"]
PARAM_DOMAINS = ["real", "nonnegative", "positive", "nonzero"]


def _grid(domain):
    base = sorted({i / 50 for i in range(-500, 501)} | {(i + 0.381966) / 400 for i in range(-4000, 4000)} |
                  {s * 10 ** (i / 20) for i in range(-60, 61) for s in (1, -1)})
    if domain == "real":
        return base
    if domain == "nonnegative":
        return [a for a in base if a >= 0]
    if domain == "positive":
        return [a for a in base if a > 0]
    return [a for a in base if a != 0]


GRIDS = {d: _grid(d) for d in PARAM_DOMAINS}


def random_case(rng, heads=HEADS):
    head = rng.choice(heads)
    shape = rng.choice(SHAPES)
    pdomain = "nonzero" if shape == "|a|" else rng.choice(PARAM_DOMAINS)
    alpha = Fraction(rng.choice([1, 2, -1, -3, 1]), rng.choice([1, 2]))
    beta = Fraction(rng.choice([0, 0, 0, 1, -1, 3]), rng.choice([1, 2]))
    s = Fraction(rng.choice([1, -1, 2, -2, 3]), rng.choice([1, 2]))
    c = Fraction(rng.choice([-3, -2, -1, 0, 1, 1, 2, 3, 4]), rng.choice([1, 2, 4]))
    q = Fraction(rng.choice([-2, -1, 1, 2, 3]), rng.choice([1, 2]))
    return head, shape, pdomain, alpha, beta, s, c, q


# v(a) of each shape, with `absf` the absolute value to use.
RHS = {
    "a/(a2+1)": lambda s, c, q, a, absf: s * a / (a**2 + 1) + c,
    "(a2+2)/(a2+1)": lambda s, c, q, a, absf: s * (a**2 + 2) / (a**2 + 1) + c,
    "2a-a2": lambda s, c, q, a, absf: s * (2 * a - a**2) + c,
    "(a+q)/(a2+1)": lambda s, c, q, a, absf: (a + q) / (a**2 + 1) + c,
    "a/(a2+a+1)": lambda s, c, q, a, absf: s * a / (a**2 + a + 1) + c,
    "|a|": lambda s, c, q, a, absf: s * absf(a) + c,
}


def rhs(shape, s, c, q, a):
    """v as a talvoro expression of the symbol a, or as a number of a number a."""
    return RHS[shape](s, c, q, a, abs if not isinstance(a, t.Expr) else t.abs)


def image(head, alpha, beta, domain):
    """The image of the unknown's domain under f(α·x + β) (intervals, ends taken as open)."""
    inf = math.inf
    al, be = float(alpha), float(beta)
    lo, hi = (-inf, inf) if domain == "real" else ((be, inf) if al > 0 else (-inf, be))
    if head == "sq":
        if lo < 0 < hi:
            return [(0.0, inf)]
        m = min(abs(lo), abs(hi))
        return [(m * m, inf)]
    if head == "neg2pow":
        return [(-(2.0 ** hi) if hi < inf else -inf, -(2.0 ** lo) if lo > -inf else 0.0)]
    return _image(head, alpha, beta, domain)


def _lhs_mp(head, u):
    if head == "sq":
        return u**2
    if head == "neg2pow":
        return -mpmath.power(2, u)
    return getattr(mpmath, head)(u)


_A = sympy.Symbol("a", real=True)
# At an algebraic boundary point the side conditions are read at 2·DPS digits, where a quantity
# that is 0 there comes out below 1e-60 even through a square root (√(1e-120)), and one that is
# not stays far above this threshold.
_EPS = mpmath.mpf(10) ** -45


def _sym_rhs(shape, s, c, q):
    """v as a SymPy expression of the real symbol a."""
    R = lambda f: sympy.Rational(f.numerator, f.denominator)  # noqa: E731
    return rhs(shape, R(s), R(c), R(q), _A)


def square_ends(alpha, beta, domain):
    """The finite end of the image of u² over u = α·x + β, x in the domain, and whether it is
    attained: 0 when u may vanish, else β² (not attained)."""
    if domain == "real" or (beta < 0 if alpha > 0 else beta > 0):
        return Fraction(0), True
    return beta * beta, False


def _admissible(pdomain, r):
    return {"real": True, "nonnegative": r >= 0, "positive": r > 0, "nonzero": r != 0}[pdomain]


def boundary_points(shape, s, c, q, pdomain, end):
    """The admissible values of a (SymPy numbers, exact) at which v(a) equals `end`."""
    if shape == "|a|":
        r = (sympy.Rational(end.numerator, end.denominator) - sympy.Rational(c.numerator, c.denominator)) / \
            sympy.Rational(s.numerator, s.denominator)
        roots = [r, -r] if r > 0 else []
    else:
        num = sympy.numer(sympy.together(_sym_rhs(shape, s, c, q) - sympy.Rational(end.numerator, end.denominator)))
        poly = sympy.Poly(sympy.expand(num), _A)
        roots = [] if poly.is_zero or poly.degree() < 1 else list(dict.fromkeys(poly.real_roots()))
    return [r for r in roots if _admissible(pdomain, r)]


def _mp_of(r):
    return mpmath.mpf(str(sympy.N(r, 2 * DPS + 20)))


def condition_holds_mp(cond, amp):
    """Whether the side condition holds at a = amp (read at 2·DPS digits): by more than _EPS
    (times the value's size) for > 0 and ≠ 0, and with an imaginary part within it."""
    rel, code = cond
    try:
        value = mpmath.mpc(eval(code, {**_names(mpmath), "abs": abs, "a": amp}))
    except (ZeroDivisionError, ValueError):
        return False
    eps = _EPS * (1 + abs(value))
    if rel == "ne":
        return abs(value) > eps
    if abs(value.imag) > eps:
        return False
    return {"gt": value.real > eps, "ge": value.real >= -eps, "real": True}[rel]


def square_solutions(alpha, beta, domain, v):
    """The solutions x of (α·x + β)² = v in the unknown's domain (v real; within _EPS of 0 it is
    0); a positive unknown within 1e-30 of 0 is left out, neither side of the question."""
    if abs(v) < _EPS:
        v = mpmath.mpf(0)
    if v < 0:
        return []
    r = mpmath.sqrt(v)
    xs = [(u - _mp(beta)) / _mp(alpha) for u in ((r, -r) if r else (r,))]
    return [xv for xv in xs if domain == "real" or xv > mpmath.mpf(10) ** -30]


def _substitute(sol, x, head, alpha, beta, domain, v, amp):
    """The solution's value at a = amp when it is undefined there ("undefined"), fails the equation
    or lies outside the domain; None when it passes."""
    value, ok = root_check(sol[x], amp, lambda u: _lhs_mp(head, _mp(alpha) * u + _mp(beta)), v, domain)
    if value is None:
        return "undefined"
    return None if ok else value


def judge(pool, case, domain):
    head, shape, pdomain, alpha, beta, s, c, q = case
    x = pool.symbol("x", domain=domain)
    a = pool.symbol("a", domain=pdomain)
    u = alpha * x + beta
    left = u**2 if head == "sq" else -(pool.integer(2) ** u) if head == "neg2pow" else getattr(t, head)(u)
    eq = left - rhs(shape, s, c, q, a)
    what = f"{eq} over x {domain}, a {pdomain}"
    verdict, answer = solve_call(x, eq, what, condition_value)
    if verdict:
        return verdict
    sols, texts, conditions = answer
    # Each solution is judged where its own conditions hold: the shared hypotheses and the
    # membership of its value in the unknown's domain (x = ±r: r > 0 for the one, −r > 0 for the
    # other), not the memberships of the other solutions.
    per_solution, shared = conditions_by_solution(sols, x, texts, conditions)
    img = image(head, alpha, beta, domain)
    names = {**_names(cmath), "abs": abs}
    exists_at = []
    held_at = [[] for _ in sols]
    fs, fc, fq, v_of = float(s), float(c), float(q), RHS[shape]
    scope = dict(names)
    for av in GRIDS[pdomain]:
        v = float(v_of(fs, fc, fq, av, abs))
        if image_contains(img, v):
            exists_at.append(av)
        scope["a"] = av
        for held, conds in zip(held_at, per_solution):
            if all(condition_holds_in(cond, scope, False) for cond in conds):
                held.append(av)
    # Squares: the algebraic values of a at which v meets the end of the image, exactly.
    special = []
    special_held = [[] for _ in sols]
    if head == "sq":
        end, attained = square_ends(alpha, beta, domain)
        with mpmath.workdps(2 * DPS):
            for r in boundary_points(shape, s, c, q, pdomain, end):
                amp = _mp_of(r)
                special.append((r, amp, attained))
                for held, conds in zip(special_held, per_solution):
                    if all(condition_holds_mp(cond, amp) for cond in conds):
                        held.append((r, amp))
    if not sols:
        if exists_at:
            return "wrong", f"{what}: [] but at a = {exists_at[0]} a solution exists"
        for r, _, attained in special:
            if attained:
                return "wrong", f"{what}: [] but at a = {r} (v at the end of the image) a solution exists"
        return "right", ""
    # A condition can hold on a window narrower than the grid's gaps only (asin(v) > 3/2 needs v in
    # (sin(3/2), 1], a window of width 0.0003 in a): for such solutions the gaps are searched.
    for held, conds in zip(held_at, per_solution):
        if not held and conds:
            held += narrow_windows(conds, GRIDS[pdomain], names)
    if not any(held_at) and not any(special_held):
        exists = exists_at or any(attained for _, _, attained in special)
        why = "hold nowhere although a solution exists" if exists else "are impossible, and no solution exists"
        return "wrong", f"{what}: its conditions {texts} {why}"
    # Solutions are substituted where |a| ≤ 10: far out the values of e^v or of v itself leave
    # the working precision (1 + 2·e^(−2a²) at a = 9 cancels to 1 in 60 digits).
    with mpmath.workdps(4 * DPS):
        for sol, conds, held, held_special in zip(sols, per_solution, held_at, special_held):
            near = [av for av in held if abs(av) <= 10] or held[:1]
            step = max(1, len(near) // CHECKS)
            for label, amp in [(av, mpmath.mpf(av)) for av in near[::step]] + held_special:
                # The ends of a narrow window are read in floating point: at the working precision
                # a point there may fall just outside it (v = 1 + 10^-17 for asin(v)).
                if not all(condition_holds_mp(cond, amp) for cond in conds):
                    continue
                v = rhs(shape, _mp(s), _mp(c), _mp(q), amp)
                bad = _substitute(sol, x, head, alpha, beta, domain, v, amp)
                if bad is not None:
                    return "wrong", f"{what}: {sol[x]} = {bad} at a = {label} under {texts}"
    if head == "sq":
        # Every solution that exists is among the returned values, at a point where the value's
        # own conditions hold: wherever the shared hypotheses hold, a root that the answer keeps
        # behind a membership condition that fails there is lost.
        grid = [av for av in GRIDS[pdomain] if abs(av) <= 10]
        with mpmath.workdps(2 * DPS):
            checks = [(av, mpmath.mpf(av)) for av in grid[:: max(1, len(grid) // (4 * CHECKS))]]
            checks += [(r, amp) for r, amp, _ in special]
            for label, amp in checks:
                if not all(condition_holds_mp(cond, amp) for cond in shared):
                    continue
                v = rhs(shape, _mp(s), _mp(c), _mp(q), amp)
                values = []
                for sol, conds in zip(sols, per_solution):
                    if not all(condition_holds_mp(cond, amp) for cond in conds):
                        continue
                    try:
                        values.append(mp_value(sol[x], {"a": amp}))
                    except (ZeroDivisionError, ValueError):
                        pass
                for xv in square_solutions(alpha, beta, domain, v):
                    if not any(abs(w - xv) < mpmath.mpf(10) ** -25 * (1 + abs(xv)) for w in values):
                        return "wrong", f"{what}: the solution x = {mpmath.nstr(xv, 12)} at a = {label} is missing " \
                                        f"from {[str(sol[x]) for sol in sols]} under {texts}"
    return "right", ""


def run(seed, count, domains=DOMAINS, heads=HEADS):
    """(counts, wrong and refused details) over `count` random cases, each in every domain."""
    return count_in_domains(seed, count, lambda rng: random_case(rng, heads), judge, domains, ("wrong", "refused"))


if __name__ == "__main__":
    print_runs(run, 200, {"wrong": 30, "refused": 5}, 300)
