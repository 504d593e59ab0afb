"""Random definite integrals over a window [A(p), B(p)] both of whose ends move with a parameter p,
judged by mathematics.

The windows are s·p + d + [0, w] of constant width (p + [0, 1], 2p + [0, 1], −p − 1/2 + [0, 1/2],
…) and windows whose width grows with p ([p, 2p], [p/2, p + 1]). The integrands have poles at fixed
points (cot x, tan x, 1/sin x, 1/sin²x, 1/cos²(2x), cos x/sin²x, 1/((x − c₁)(x − c₂)), 1/(x − c)²,
x/(x² − c), eˣ/(eˣ − 2), controls without real poles) or at points that move with p (1/(x − 2p), 1/(x − p − c)²,
tan(x − p), 1/sin(x + p/2)). Every pole is known in closed form here, so whether the integral
converges at a value of p is decided by mpmath at 30 digits: it diverges exactly when a pole lies
on the closed window.

Judgement of a call, at a grid of p in its domain and at the values where a pole meets an end of
the window (with neighbours on both sides):

* an answer is wrong when at some examined value where its side conditions hold the integral
  diverges or differs from mpmath's quadrature over the window; its conditions must hold at some
  examined value where the integral converges;
* a refusal that names a value ("This holds at p = …;") is wrong when that value is not admissible
  or puts no pole on the closed window; a refusal that calls the integral divergent for every value
  while it converges for some is wrong; any other refusal is right when the integral diverges at
  some examined value and counts as refused when it converges at every one.

Run as a script: `python3 tests/window_family.py [count] seed…` prints right / wrong / refused per
seed with the wrong and refused cases.
"""
import random
import re
import sys
from fractions import Fraction

import mpmath as mp

import talvoro as t
import budgets
from defint_param_family import compile_mp_at
from judges import judge_integral_refusal, quad_split, sort_verdicts
from mp_eval import mp_value

DPS = 30
K = 40  # branches k = −K … K of periodic families of poles
_HOLDS = re.compile(r"This holds at ([^;]*);")
_COND = re.compile(r"^(.*) (>|≠) 0$")


def _q(pool, v):
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


def _mp(v):
    v = Fraction(v)
    return mp.mpf(v.numerator) / v.denominator


def _periodic(alpha, first, step):
    """Poles α·p + first + k·step, k = −K … K, as (α, β) pairs: each is the line c(p) = α·p + β."""
    return lambda: [(mp.mpf(alpha), first + k * step) for k in range(-K, K + 1)]


def _fixed(*cs):
    return lambda: [(mp.mpf(0), mp.mpf(c)) for c in cs]


# name: (build(pool, x, p), poles as (α, β) with c(p) = α·p + β, in mpmath numbers)
INTEGRANDS = {
    "cot x": (lambda P, x, p: t.cos(x) / t.sin(x), _periodic(0, mp.mpf(0), mp.pi)),
    "tan x": (lambda P, x, p: t.tan(x), _periodic(0, mp.pi / 2, mp.pi)),
    "1/sin x": (lambda P, x, p: 1 / t.sin(x), _periodic(0, mp.mpf(0), mp.pi)),
    "1/sin^2 x": (lambda P, x, p: 1 / t.sin(x) ** 2, _periodic(0, mp.mpf(0), mp.pi)),
    "1/cos^2(2x)": (lambda P, x, p: 1 / t.cos(2 * x) ** 2, _periodic(0, mp.pi / 4, mp.pi / 2)),
    "cos x/sin^2 x": (lambda P, x, p: t.cos(x) / t.sin(x) ** 2, _periodic(0, mp.mpf(0), mp.pi)),
    "1/((x-3)(x+1))": (lambda P, x, p: 1 / ((x - 3) * (x + 1)), _fixed(3, -1)),
    "1/(x-5/2)^2": (lambda P, x, p: 1 / (x - P.rational(5, 2)) ** 2, _fixed(mp.mpf(5) / 2)),
    "x/(x^2-2)": (lambda P, x, p: x / (x**2 - 2), lambda: [(mp.mpf(0), mp.sqrt(2)), (mp.mpf(0), -mp.sqrt(2))]),
    "e^x/(e^x-2)": (lambda P, x, p: t.exp(x) / (t.exp(x) - 2), _fixed(mp.log(2))),
    "1/(x^2+1)": (lambda P, x, p: 1 / (x**2 + 1), lambda: []),
    "1/(x-2p)": (lambda P, x, p: 1 / (x - 2 * p), lambda: [(mp.mpf(2), mp.mpf(0))]),
    "1/(x-p-3)^2": (lambda P, x, p: 1 / (x - p - 3) ** 2, lambda: [(mp.mpf(1), mp.mpf(3))]),
    "tan(x-p)": (lambda P, x, p: t.tan(x - p), _periodic(1, mp.pi / 2, mp.pi)),
    "1/sin(x+p/2)": (lambda P, x, p: 1 / t.sin(x + p / 2), _periodic(-mp.mpf(1) / 2, mp.mpf(0), mp.pi)),
}

# (label, A(p) as (s, d), width w or None for the growing windows given by B(p) = (s2, d2))
WINDOWS = [
    ("[p, p+1]", (1, 0), (1, 1)),
    ("[p, p+1/2]", (1, 0), (1, Fraction(1, 2))),
    ("[p+1/4, p+3/4]", (1, Fraction(1, 4)), (1, Fraction(3, 4))),
    ("[2p, 2p+1]", (2, 0), (2, 1)),
    ("[-p-1/2, -p]", (-1, Fraction(-1, 2)), (-1, 0)),
    ("[p/2-1, p/2+1]", (Fraction(1, 2), -1), (Fraction(1, 2), 1)),
    ("[p, 2p]", (1, 0), (2, 0)),
    ("[p/2, p+1]", (Fraction(1, 2), 0), (1, 1)),
    ("[p-3, p+1/3]", (1, -3), (1, Fraction(1, 3))),
]


class Case:
    def __init__(self, pool, x, p, domain, name, window):
        self.pool, self.x, self.p, self.domain = pool, x, p, domain
        self.name = name
        self.label, (s1, d1), (s2, d2) = window
        self.ends = ((Fraction(s1), Fraction(d1)), (Fraction(s2), Fraction(d2)))
        build, self.poles = INTEGRANDS[name]
        self.f = build(pool, x, p)
        self.a = _q(pool, s1) * p + _q(pool, d1) if d1 else _q(pool, s1) * p
        self.b = _q(pool, s2) * p + _q(pool, d2) if d2 else _q(pool, s2) * p

    def window(self, pv):
        (s1, d1), (s2, d2) = self.ends
        u, v = _mp(s1) * pv + _mp(d1), _mp(s2) * pv + _mp(d2)
        return (u, v) if u <= v else (v, u)

    def admissible(self, pv):
        return pv > 0 if self.domain == "positive" else True

    def diverges(self, pv, tol=None):
        lo, hi = self.window(pv)
        tol = mp.mpf(10) ** -(DPS - 5) if tol is None else tol
        for alpha, beta in self.poles():
            c = alpha * pv + beta
            if lo - tol * (1 + abs(c)) <= c <= hi + tol * (1 + abs(c)):
                return True
        return False

    def examined(self):
        """Values of p: a grid of the domain, and next to each value at which a pole meets an end
        of the window (c(p) = s·p + d, solved exactly for the line c) the values 10⁻³ to both
        sides."""
        grid = [mp.mpf(k) / 8 for k in range(-80, 81)] + [mp.mpf(v) for v in (13, 20, 35, -13, -20)]
        vals = [g for g in grid if self.admissible(g)]
        for s, d in self.ends:
            for alpha, beta in self.poles():
                if _mp(s) == alpha:
                    continue
                c = (beta - _mp(d)) / (_mp(s) - alpha)
                if abs(c) > 40:
                    continue
                for off in (mp.mpf(-1) / 1000, mp.mpf(1) / 1000):
                    if self.admissible(c + off):
                        vals.append(c + off)
        return vals


def random_case(rng, pool, x):
    domain = rng.choice(["positive", "real"])
    p = pool.symbol("p", t.Domain.Positive if domain == "positive" else t.Domain.Real)
    return Case(pool, x, p, domain, rng.choice(list(INTEGRANDS)), rng.choice(WINDOWS))


def _condition(text):
    m = _COND.match(text)
    if not m:
        return None
    body = re.sub(r"(?<![\w.])(\d+)(?![\w.])", r"mpf(\1)", m.group(1).replace("^", "**"))
    scope = {"mpf": mp.mpf, "sin": mp.sin, "cos": mp.cos, "tan": mp.tan, "exp": mp.exp, "sqrt": mp.sqrt, "log": mp.log,
             "abs": abs, "pi": +mp.pi}
    code = compile(body, "<condition>", "eval")
    return lambda pv: (lambda v: v > 0 if m.group(2) == ">" else v != 0)(eval(code, {"__builtins__": {}},
                                                                          {**scope, "p": pv}))


def judge(case, budget_ms=20000):
    name = f"{case.name} on {case.label} ({case.domain})"
    with mp.workdps(DPS):
        values = case.examined()
        verdicts = [(pv, case.diverges(pv)) for pv in values]
    some_diverge = any(d for _, d in verdicts)
    some_converge = any(not d for _, d in verdicts)
    budgets.push_budget(wall_ms=budget_ms)
    try:
        r = t.integrate_definite(case.f, case.x, case.a, case.b)
        text = None
    except (t.IntegrationError, t.BudgetExceededError) as e:
        r, text = None, str(e).split("\nRemediation")[0]
    finally:
        t.pop_budget()
    if r is None:
        m = _HOLDS.search(text)
        if m:
            named = dict(part.split(" = ", 1) for part in m.group(1).split(", "))
            pv = mp.mpf(named.get("p", "nan"))
            if not case.admissible(pv):
                return "wrong", f"{name}: refused at an inadmissible value: {text[:300]}"
            with mp.workdps(DPS):
                if not case.diverges(pv, tol=mp.mpf(10) ** -9):
                    return "wrong", f"{name}: refused at a value with no pole on the window: {text[:300]}"
            return "right", f"{name} (refused at a value with a pole)"
        return judge_integral_refusal(name, text, some_converge, some_diverge)
    conds = [c for s in r.steps for c in s["side_conditions"]]
    fns = [_condition(c) for c in conds]
    if any(fn is None for fn in fns):
        return "wrong", f"{name}: unreadable conditions {conds}"
    held = 0
    with mp.workdps(DPS):
        for pv, div in verdicts:
            try:
                ok = all(fn(pv) for fn in fns)
            except (ZeroDivisionError, ValueError):
                continue
            if not ok:
                continue
            if div:
                return "wrong", f"{name}: {r.value} under {conds} at p = {mp.nstr(pv, 12)}, where it diverges"
            held += 1
            # The quadrature at every fifth value and at those next to a crossing.
            if held % 5 and pv * 8 == int(pv * 8):
                continue
            lo, hi = case.window(pv)
            # (the integrand as mp_value gives it, its parts free of x evaluated once)
            want = quad_split(compile_mp_at(case.f, "x", {"p": pv}), lo, hi, [(lo + hi) / 2])
            (s1, d1), (s2, d2) = case.ends
            if _mp(s1) * pv + _mp(d1) > _mp(s2) * pv + _mp(d2):
                want = -want
            try:
                got = mp.mpc(mp_value(r.value, {"p": pv}))
            except (ZeroDivisionError, ValueError):
                return "wrong", f"{name}: {r.value} undefined at p = {mp.nstr(pv, 12)}; quadrature {want}"
            if not abs(got - want) <= mp.mpf(10) ** -12 * (1 + abs(want)):
                return "wrong", f"{name}: {r.value} = {got} at p = {mp.nstr(pv, 12)}; quadrature {want}"
    if held == 0 and some_converge:
        return "wrong", f"{name}: conditions {conds} hold at no examined value where it converges"
    return "right", f"{name} (answered {r.value} under {conds})"


def tally(seed, count):
    rng = random.Random(seed)
    pool = t.ExprPool()
    x = pool.symbol("x")
    return sort_verdicts(judge(random_case(rng, pool, x)) for _ in range(count))


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    count = args[0] if args else 60
    for seed in args[1:] or [1, 2, 3]:
        out = tally(seed, count)
        answered = sum(1 for d in out["right"] if "(answered " in d)
        print(f"seed {seed}: right {len(out['right'])} (answered {answered}), wrong {len(out['wrong'])}, "
              f"refused {len(out['refused'])}", flush=True)
        for w in out["wrong"]:
            print("   wrong:", w[:500])
        for w in out["refused"]:
            print("   refused:", w[:400])
