"""Random definite integrals whose moving end meets a pole that moves with the parameter, and
integrands whose leading coefficient in x vanishes at some value of the parameter, judged by
mathematics.

Touching ends: the pole sits at P(a), a polynomial in a, and the moving end is
E(a) = P(a) + s·M(a) with M one of (a − r), (a − r)², (a − r)³, (a − r)²(a − r′), a² − 2,
(a² − 2)²: the pole meets the end exactly at the roots of M, and crosses it only at those of odd
multiplicity (at a root of even multiplicity it touches the end and goes back). The intervals
are the rays [E, ∞) and (−∞, E] (written in either order), [c, E] with a fixed c, and windows
[E, E + w]. The integrands k/((x − P)(x² + 1)), 1/((x − P)²(x² + 1)), (x − c)/((x − P)(x² + 1))
(whose numerator cancels the pole where P = c), and on finite intervals 1/(x − P) and 1/(x − P)².

Vanishing leading coefficients: 1/(q(a)x − r(a)), 1/(q(a)x − r(a))² and e^(q(a)x) with q of a
rational or irrational real root, over windows [a − 1, a + 1], [a, a + 2], [c, a + c′] and fixed
intervals: where q(a) = 0 the integrand changes form (−1/r, a constant), the integral is finite,
and a closed form written for q ≠ 0 has no value there.

Parameter values are exact: rationals, or u + v·√2. Whether the integral converges at a value is
decided exactly (a pole on the closed interval whose order the numerator does not lower to 0
makes it diverge). Examined values: a grid of the domain, the roots of M and of q (±√2 among
them) and neighbours of each at distances 1/8 and 1/1000.

Judgement of a call:

* an answer is wrong where at an examined value its side conditions hold and the integral
  diverges, or the value has no finite value (a closed form 0/0 where the integrand changed form),
  or differs from mpmath's quadrature; its conditions must hold at some examined value where the
  integral converges;
* a refusal that names a value ("This holds at a = …") is wrong when that value is not admissible
  or the integral converges there; other refusals are right where the integral diverges at some
  examined value and count as refused where it converges at every one.

Run as a script: `python3 tests/moving_end_pole_family.py [count] seed…` prints right / wrong /
refused per seed with the wrong and refused cases.
"""
import random
import re
import sys
from fractions import Fraction

import mpmath as mp

import talvoro as t
import budgets
from defint_param_family import compile_mp, compile_mp_at, condition_fn, conditions_hold
from judges import judge_integral_refusal

DPS = 40
QUAD_DPS = 25  # the quadrature's precision; see _quad
DOMAINS = {"real": t.Domain.Real, "integer": t.Domain.Integer, "positive": t.Domain.Positive}
_HOLDS = re.compile(r"This holds at ([^;]*);")


# ----------------------------------------------------------------------------------------------
# exact numbers u + v·√2

class Q2:
    """u + v·√2 with rational u, v."""

    def __init__(self, u, v=0):
        self.u, self.v = Fraction(u), Fraction(v)

    @staticmethod
    def of(z):
        return z if isinstance(z, Q2) else Q2(z)

    def __add__(self, o):
        o = Q2.of(o)
        return Q2(self.u + o.u, self.v + o.v)

    __radd__ = __add__

    def __neg__(self):
        return Q2(-self.u, -self.v)

    def __sub__(self, o):
        return self + (-Q2.of(o))

    def __rsub__(self, o):
        return Q2.of(o) - self

    def __mul__(self, o):
        o = Q2.of(o)
        return Q2(self.u * o.u + 2 * self.v * o.v, self.u * o.v + self.v * o.u)

    __rmul__ = __mul__

    def __truediv__(self, o):
        o = Q2.of(o)
        n = o.u * o.u - 2 * o.v * o.v
        return self * Q2(o.u / n, -o.v / n)

    def __pow__(self, k):
        r = Q2(1)
        for _ in range(k):
            r = r * self
        return r

    def sign(self):
        """The exact sign of u + v√2."""
        su = (self.u > 0) - (self.u < 0)
        sv = (self.v > 0) - (self.v < 0)
        if su == 0 or sv == 0 or su == sv:
            return su or sv
        # opposite signs: compare u² with 2v²
        d = self.u * self.u - 2 * self.v * self.v
        return su if d > 0 else (-su if d < 0 else 0)

    def is_zero(self):
        return self.u == 0 and self.v == 0

    def mp(self):
        return mp.mpf(self.u.numerator) / self.u.denominator + mp.mpf(self.v.numerator) / self.v.denominator * mp.sqrt(2)

    def rational(self):
        return self.u if self.v == 0 else None

    def __repr__(self):
        return str(self.u) if self.v == 0 else f"{self.u}+{self.v}√2"


def cmp(a, b):
    return (Q2.of(a) - Q2.of(b)).sign()


def poly_eval(coeffs, a):
    """Σ coeffs[k]·a^k exactly."""
    r = Q2(0)
    for c in reversed(coeffs):
        r = r * a + c
    return r


def poly_expr(pool, coeffs, a):
    e = pool.integer(0)
    for k, c in enumerate(coeffs):
        if c:
            c = Fraction(c)
            q = pool.integer(c.numerator) if c.denominator == 1 else pool.rational(c.numerator, c.denominator)
            e = e + (q if k == 0 else q * a**k)
    return e


def poly_mul(p, q):
    out = [Fraction(0)] * (len(p) + len(q) - 1)
    for i, c in enumerate(p):
        for j, d in enumerate(q):
            out[i + j] += Fraction(c) * d
    return out


def poly_add(p, q):
    n = max(len(p), len(q))
    return [Fraction(p[i] if i < len(p) else 0) + (q[i] if i < len(q) else 0) for i in range(n)]


def poly_scale(p, k):
    return [Fraction(c) * k for c in p]


def _q(pool, v):
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


def admissible(dom, v):
    if dom == "positive":
        return v.sign() > 0
    if dom == "integer":
        return v.v == 0 and v.u.denominator == 1
    return True


# ----------------------------------------------------------------------------------------------
# cases


class Case:
    """∫ f dx from lo(a) to hi(a) as written; poles(a) lists (location, order, cancelled) with
    the location exact (None where the integrand has no pole there at this value)."""

    def __init__(self, pool, x, a, dom, f, lo_e, hi_e, lo_fn, hi_fn, poles_fn, critical, label):
        self.pool, self.x, self.a, self.dom = pool, x, a, dom
        self.f, self.lo_e, self.hi_e = f, lo_e, hi_e
        self.lo_fn, self.hi_fn = lo_fn, hi_fn      # a -> Q2, or ±mp.inf
        self.poles_fn = poles_fn                  # a -> [Q2 location of a pole that is not cancelled]
        self.critical = critical                  # exact values of a to examine with neighbours
        self.label = label

    def ends(self, a):
        lo, hi = self.lo_fn(a), self.hi_fn(a)
        return lo, hi

    def diverges(self, a):
        lo, hi = self.ends(a)
        l_, h_ = (lo, hi)
        if not isinstance(l_, Q2) and not isinstance(h_, Q2):
            return False
        # order the ends
        if isinstance(l_, Q2) and isinstance(h_, Q2):
            if cmp(l_, h_) > 0:
                l_, h_ = h_, l_
        elif isinstance(l_, Q2):
            if h_ < 0:          # (−∞, l]
                l_, h_ = h_, l_
        else:
            if l_ > 0:          # [h, ∞)
                l_, h_ = h_, l_
        for c in self.poles_fn(a):
            above = (not isinstance(l_, Q2)) or cmp(c, l_) >= 0
            below = (not isinstance(h_, Q2)) or cmp(c, h_) <= 0
            if above and below:
                return True
        return False


def _end_fn(coeffs):
    return lambda a, coeffs=coeffs: poly_eval(coeffs, a)


def _const(v):
    return lambda a, v=v: Q2(v)


def random_touch_case(rng, pool, x, a, dom):
    """A pole at P(a) and a moving end P(a) + s·M(a)."""
    P = [Fraction(rng.choice([0, 0, 1, -1, 2])), Fraction(rng.choice([0, 1, 2, -1])), Fraction(rng.choice([0, 1, 1, -1]))]
    r = Fraction(rng.choice([1, 1, 2, -1, 0, 3])) / (1 if dom == "integer" else rng.choice([1, 1, 2]))
    r2 = r + rng.choice([1, 2, -1])
    kind = rng.choice(["odd1", "even2", "odd3", "even_odd", "sqrt_odd", "sqrt_even", "even2", "even2"])
    if dom == "integer" and kind.startswith("sqrt"):
        kind = "even2"
    if dom == "positive" and r <= 0:
        r = Fraction(1)
    lin = [-r, Fraction(1)]
    M = {"odd1": lin, "even2": poly_mul(lin, lin), "odd3": poly_mul(poly_mul(lin, lin), lin),
         "even_odd": poly_mul(poly_mul(lin, lin), [-r2, Fraction(1)]), "sqrt_odd": [Fraction(-2), 0, Fraction(1)],
         "sqrt_even": poly_mul([Fraction(-2), 0, Fraction(1)], [Fraction(-2), 0, Fraction(1)])}[kind]
    s = rng.choice([1, -1]) * Fraction(rng.choice([1, 1, 2, 1])) / rng.choice([1, 1, 2])
    E = poly_add(P, poly_scale(M, s))
    crit = {"odd1": [Q2(r)], "even2": [Q2(r)], "odd3": [Q2(r)], "even_odd": [Q2(r), Q2(r2)],
            "sqrt_odd": [Q2(0, 1), Q2(0, -1)], "sqrt_even": [Q2(0, 1), Q2(0, -1)]}[kind]
    Pe, Ee = poly_expr(pool, P, a), poly_expr(pool, E, a)
    where = rng.choice(["up", "down", "up", "down", "fixed", "window"])
    shapes = ["k", "double", "cancel"] + (["simple", "simple_sq"] if where in ("fixed", "window") else [])
    shape = rng.choice(shapes)
    k = rng.choice([1, 3, -2])
    c = Fraction(rng.choice([0, 1, -1, 2]))
    if shape == "k":
        f = k / ((x - Pe) * (x**2 + 1))
    elif shape == "double":
        f = 1 / ((x - Pe) ** 2 * (x**2 + 1))
    elif shape == "cancel":
        f = (x - _q(pool, c)) / ((x - Pe) * (x**2 + 1))
    elif shape == "simple":
        f = 1 / (x - Pe)
    else:
        f = 1 / (x - Pe) ** 2

    def poles(av, P=P, shape=shape, c=c):
        p = poly_eval(P, av)
        if shape == "cancel" and cmp(p, c) == 0:
            return []
        return [p]

    inf = pool.pos_infinity()
    w = Fraction(rng.choice([1, 2, 1])) / rng.choice([1, 2])
    fixed = Fraction(rng.choice([0, -1, 1, 2, -3]))
    if where == "up":
        ends = (Ee, inf, _end_fn(E), lambda av: mp.inf)
    elif where == "down":
        ends = (-inf, Ee, lambda av: -mp.inf, _end_fn(E))
    elif where == "fixed":
        ends = (_q(pool, fixed), Ee, _const(fixed), _end_fn(E))
    else:
        E2 = poly_add(E, [w])
        ends = (Ee, poly_expr(pool, E2, a), _end_fn(E), _end_fn(E2))
    lo_e, hi_e, lo_fn, hi_fn = ends
    if rng.random() < 0.25:     # written the other way round
        lo_e, hi_e, lo_fn, hi_fn = hi_e, lo_e, hi_fn, lo_fn
    label = f"touch {kind} s={s} P={[str(v) for v in P]} {where} {shape}"
    return Case(pool, x, a, dom, f, lo_e, hi_e, lo_fn, hi_fn, poles, crit, label)


def random_lc_case(rng, pool, x, a, dom):
    """An integrand whose leading coefficient q(a) in x vanishes at some a."""
    qs = [([0, 1], [Q2(0)]), ([-1, 1], [Q2(1)]), ([1, 2], [Q2(Fraction(-1, 2))]), ([-1, 0, 1], [Q2(1), Q2(-1)]),
          ([0, -1, 1], [Q2(0), Q2(1)]), ([-2, 0, 1], [Q2(0, 1), Q2(0, -1)]), ([-2, 1], [Q2(2)])]
    qc, crit = rng.choice(qs)
    qc = [Fraction(v) for v in qc]
    if dom == "integer":
        crit = [v for v in crit if v.v == 0]
        if not crit:
            qc, crit = [Fraction(0), Fraction(1)], [Q2(0)]
    rconst = Fraction(rng.choice([1, -1, 2, 3]))
    qe = poly_expr(pool, qc, a)
    shape = rng.choice(["inv", "inv", "inv2", "exp"])
    if shape == "inv":
        f = 1 / (qe * x - _q(pool, rconst))
    elif shape == "inv2":
        f = 1 / (qe * x - _q(pool, rconst)) ** 2
    else:
        f = t.exp(qe * x)

    def poles(av, qc=qc, shape=shape, r=rconst):
        if shape == "exp":
            return []
        qv = poly_eval(qc, av)
        return [] if qv.is_zero() else [Q2(r) / qv]

    c0 = Fraction(rng.choice([0, -1, 1, 2]))
    c1 = Fraction(rng.choice([1, 2, 3]))
    where = rng.choice(["sym", "shift", "fixed_moving", "fixed"])
    if where == "sym":
        ends = (a - 1, a + 1, lambda av: av - 1, lambda av: av + 1)
    elif where == "shift":
        ends = (a, a + 2, lambda av: av, lambda av: av + 2)
    elif where == "fixed_moving":
        ends = (_q(pool, c0), a + _q(pool, c1), _const(c0), lambda av, c1=c1: av + c1)
    else:
        ends = (_q(pool, c0), _q(pool, c0 + c1), _const(c0), _const(c0 + c1))
    lo_e, hi_e, lo_fn, hi_fn = ends
    label = f"lc q={[str(v) for v in qc]} r={rconst} {shape} {where}"
    return Case(pool, x, a, dom, f, lo_e, hi_e, lo_fn, hi_fn, poles, crit, label)


def random_case(rng, pool, x):
    dom = rng.choice(list(DOMAINS))
    a = pool.symbol("a", DOMAINS[dom])
    if rng.random() < 0.65:
        return random_touch_case(rng, pool, x, a, dom)
    return random_lc_case(rng, pool, x, a, dom)


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    x = pool.symbol("x")
    return [random_case(rng, pool, x) for _ in range(count)]


# ----------------------------------------------------------------------------------------------
# judging


def examined(case):
    if case.dom == "integer":
        grid = [Q2(k) for k in range(-12, 13)]
    else:
        grid = [Q2(Fraction(k, 8)) for k in range(-40, 41)] + [Q2(v) for v in (-20, -9, 9, 20)]
    out = list(grid)
    for c in case.critical:
        out.append(c)
        if case.dom != "integer":
            for d in (Fraction(1, 8), Fraction(1, 1000)):
                out += [c + d, c - d]
        else:
            out += [c + 1, c - 1]
    return [v for v in out if admissible(case.dom, v)]


def _named_value(text):
    """The value of a that a refusal names, as a Q2: a simple rational, ±√2, or the f64 itself."""
    m = _HOLDS.search(text)
    if not m:
        return None
    for part in m.group(1).split(", "):
        if " = " in part:
            k, v = part.split(" = ", 1)
            if k.strip() == "a":
                f = float(v)
                for s in (1, -1):
                    if abs(f - s * 2**0.5) < 1e-12:
                        return Q2(0, s)
                fr = Fraction(f).limit_denominator(1000)
                return Q2(fr) if abs(float(fr) - f) < 1e-12 * (1 + abs(f)) else Q2(Fraction(f))
    return None


def call(case, budget_ms=20000):
    budgets.push_budget(wall_ms=budget_ms)
    try:
        return t.integrate_definite(case.f, case.x, case.lo_e, case.hi_e), None
    except (t.IntegrationError, t.BudgetExceededError) as e:
        return None, str(e).split("\nRemediation")[0]
    except Exception as e:  # noqa: BLE001 - any other exception is reported
        return None, f"EXCEPTION {type(e).__name__}: {e}"
    finally:
        t.pop_budget()


def _mp_end(v):
    return v.mp() if isinstance(v, Q2) else v


def _value_at(case, value, av):
    """The answer at a = av: evaluated, or for a rational av substituted and simplified."""
    try:
        got = value({"a": av.mp()})
        if mp.isfinite(got) and abs(mp.im(got)) < mp.mpf(10) ** -20:
            return mp.re(got)
    except (ZeroDivisionError, ValueError):
        pass
    q = av.rational()
    if q is None:
        return None
    try:
        v = compile_mp(t.simplify(t.subs(case.answer, {case.a: _q(case.pool, q)})).value)({})
    except (ZeroDivisionError, ValueError, KeyError):
        return None
    return v if mp.isfinite(v) else None


def _quad(f, lo, hi, cuts):
    """∫ f from lo to hi (lo < hi, either end may be infinite), split at the cuts and at points
    of growing size, where a rational integrand's tail is resolved piece by piece."""
    marks = [mp.mpf(s * 10**k) for k in range(0, 5) for s in (1, -1)] + [mp.mpf(0)] + list(cuts)
    inner = sorted({m for m in marks if lo < m < hi})
    # Values are compared to 10^-10: a quadrature at QUAD_DPS digits whose own error estimate is
    # below 10^-15 is a reference far beyond that; where it is not, the full working precision.
    with mp.workdps(QUAD_DPS):
        v, err = mp.quad(f, [lo] + inner + [hi], error=True)
        if err <= mp.mpf(10) ** -15 * (1 + abs(v)):
            return v
    return mp.quad(f, [lo] + inner + [hi])


def judge(case, budget_ms=20000):
    name = f"{case.label}: ∫ {case.f} dx over [{case.lo_e}, {case.hi_e}] (a {case.dom})"
    values = examined(case)
    verdicts = [(av, case.diverges(av)) for av in values]
    some_diverge = any(d for _, d in verdicts)
    some_converge = any(not d for _, d in verdicts)
    r, text = call(case, budget_ms)
    if r is None:
        if text.startswith("EXCEPTION"):
            return "wrong", f"{name}: {text}"
        named = _named_value(text)
        if named is not None:
            if not admissible(case.dom, named):
                return "wrong", f"{name}: refused at an inadmissible value: {text[:300]}"
            if not case.diverges(named):
                return "wrong", f"{name}: refused at a value where the integral converges: {text[:300]}"
            return "right", f"{name} (refused at a value with a pole)"
        return judge_integral_refusal(name, text, some_converge, some_diverge)
    case.answer = r.value
    conds = [c for s in r.steps for c in s["side_conditions"]]
    fns = []
    for c in conds:
        fn = condition_fn(c)
        if fn is None:
            return "wrong", f"{name}: unreadable condition {c!r}"
        fns.append(fn)
    try:
        value = compile_mp(r.value)
    except (ValueError, KeyError) as e:
        return "wrong", f"{name}: value {r.value} not evaluable here ({e})"
    holding = 0
    with mp.workdps(DPS):
        for av, dv in verdicts:
            if not conditions_hold(fns, {"a": av.mp()}):
                continue
            if dv:
                return "wrong", f"{name}: {r.value} under {conds} at a = {av}, where the integral diverges"
            holding += 1
            got = _value_at(case, value, av)
            if got is None:
                return "wrong", f"{name}: {r.value} under {conds} has no value at a = {av}, where they hold"
            lo, hi = case.ends(av)
            lo, hi = _mp_end(lo), _mp_end(hi)
            sign = 1
            if lo > hi:
                lo, hi, sign = hi, lo, -1
            cuts = [p.mp() for p in case.poles_fn(av)]
            if any(mp.isfinite(e) and abs(c - e) < mp.mpf(10) ** -8 for c in cuts for e in (lo, hi)):
                continue
            if abs(av.mp()) > 10:
                continue
            try:
                want = sign * _quad(compile_mp_at(case.f, "x", {"a": av.mp()}), lo, hi, cuts)
            except (ZeroDivisionError, ValueError):
                continue
            if not mp.isfinite(want):
                continue
            if not abs(got - want) <= mp.mpf(10) ** -10 * (1 + abs(want)):
                return "wrong", f"{name}: {r.value} under {conds} = {mp.nstr(got, 12)} at a = {av}; quadrature {mp.nstr(want, 12)}"
    if some_converge and not holding:
        return "wrong", f"{name}: {r.value} under {conds}, which hold at no examined value where it converges"
    return "right", f"{name} (answered under {conds})"


def tally(seed, count, budget_ms=20000, verbose=False):
    pool = t.ExprPool()
    out = {"right": [], "wrong": [], "refused": []}
    for i, case in enumerate(random_cases(pool, count, seed)):
        verdict, detail = judge(case, budget_ms)
        if verbose:
            print(f"  [{i}] {verdict}: {detail[:300]}", flush=True)
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = [s for s in sys.argv[1:] if not s.startswith("-")]
    count = int(args[0]) if args else 100
    for seed in [int(s) for s in args[1:]] or [1, 2, 3]:
        out = tally(seed, count, verbose="-v" in sys.argv)
        answered = sum(1 for d in out["right"] if "(answered " in d)
        print(f"seed {seed}: right {len(out['right'])} (answered {answered}), wrong {len(out['wrong'])}, "
              f"refused {len(out['refused'])}", flush=True)
        for w in out["wrong"]:
            print("   wrong:", w[:700])
        for w in out["refused"]:
            print("   refused:", w[:400])
