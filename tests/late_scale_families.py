"""Seeded random limits whose value is known by construction and which a numeric check or a rewriting
of the expression can get wrong:

- log-base powers: c^(log u/log b + k)·u^(-p/q) with c = t^p and b = t^q for a rational t > 0, t ≠ 1.
  The exponent log c/log b is exactly p/q, so the power is u^(p/q)·c^k and the limit is c^k; with
  another power of u beside it, 0 or ±∞.
- late turns: the exponent log u·(1/log log u − c) of e^(log u/log log u)/u^c (and of
  u^(1/log log u)/u^c, or its inverse times a power of log log u) is positive until
  log log u = 1/c and negative after: for c = 1/100 the turn lies at u = e^(e^100), far beyond
  every point a numeric check can reach with ordinary numbers. The limit is 0 or +∞ by the
  comparison of growth classes (a power of u beats e^(log u/log log u) for every power > 0).

- rational functions at ±∞ whose leading terms cancel, of degree up to 40000.
- nested logarithms: quotients of iterated logarithms that come to their values on the scale of
  log log log u, which no probe reaches.

- towers: quotients of towers of exponentials whose inner arguments cancel to leading order.

The first three are taken at +∞ (u = x), at 0+ (u = 1/x) and at 0− (u = −1/x): the limit does
not change. An answer is "right" when it is the value, "wrong" when it is another, "refused by the check"
when the numeric check of the value found refuses it, "refused" otherwise.

"repeat" asks a mix of them twice in one process, in the reverse order in another, and each
alone in a fresh one: the answers ("same") must not depend on what ran before.

Run as a script to count the verdicts:
    PYTHONPATH=build/python python3 tests/late_scale_families.py [family|all] [count] [seed] [shown]
"""
import random
import sys
from fractions import Fraction

import talvoro as t
from judges import LIMIT_VERDICTS, count_verdicts, judge_exact_limit, print_details, run_families


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def _place(p, rng):
    """(label, u, point, direction) for one of the three places where u → +∞."""
    x = p.symbol("x")
    where = rng.choice(["inf", "inf", "0+", "0-"])
    if where == "inf":
        return where, x, p.pos_infinity(), None
    if where == "0+":
        return where, 1 / x, p.integer(0), "+"
    return where, -1 / x, p.integer(0), "-"


def log_base_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for c^(log u/log b + k)·u^r, c = t^pc, b = t^qb."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        t_base = rng.choice([Fraction(2), Fraction(3), Fraction(5), Fraction(6), Fraction(10), Fraction(2, 3),
                             Fraction(1, 7), Fraction(3, 2)])
        pc = rng.choice([-3, -2, -1, 1, 2, 3, 4])
        qb = rng.choice([-2, -1, 1, 2, 3])
        k = rng.randint(-2, 2)
        c, b = t_base**pc, t_base**qb
        rate = Fraction(pc, qb)                          # c^(log u/log b) = u^rate
        # the power beside it: the inverse (a finite limit) or one that leaves a power of u
        extra = Fraction(0) if rng.random() < 0.6 else Fraction(rng.choice([-1, 1]), rng.choice([1, 2, 3, 10]))
        scale = Fraction(rng.randint(1, 5), rng.randint(1, 3))
        where, u, point, direction = _place(p, rng)
        L = t.log(u)
        exponent = L / t.log(_q(p, b)) + p.integer(k) if k else L / t.log(_q(p, b))
        e = _q(p, scale) * _q(p, c) ** exponent * u ** _q(p, -rate + extra)
        if extra == 0:
            want = ("value", scale * c**k)
        else:
            want = ("inf", 1) if extra > 0 else ("value", Fraction(0))
        label = f"{scale}*({c})^(log u/log({b}) + {k})*u^({-rate + extra}) at {where}"
        out.append((label, e, x, point, direction, want))
    return out


def late_turn_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for the shapes that turn at log log u = 1/c."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        c = Fraction(1, rng.choice([10, 20, 50, 100, 200, 500, 1000, 10**4, 10**6]))
        m = rng.randint(0, 3)
        scale = Fraction(rng.randint(1, 9), rng.randint(1, 4))
        shape = rng.randrange(6)
        where, u, point, direction = _place(p, rng)
        L = t.log(u)
        LL = t.log(L)
        C, K, M = _q(p, c), _q(p, scale), p.integer(m)
        grow = t.exp(L / LL) if rng.random() < 0.5 else u ** (1 / LL)   # e^(log u/log log u), two ways
        if shape == 0:
            e, want, label = K * grow / u**C, ("value", Fraction(0)), f"grow/u^{c}"
        elif shape == 1:
            e, want, label = K * u**C / grow, ("inf", 1), f"u^{c}/grow"
        elif shape == 2:
            e, want, label = K * LL**M * u**C / grow, ("inf", 1), f"loglog(u)^{m}*u^{c}/grow"
        elif shape == 3:
            e, want, label = -K * grow * LL**M / u**C, ("value", Fraction(0)), f"-grow*loglog(u)^{m}/u^{c}"
        elif shape == 4:
            e, want, label = -K * u**C / (grow * LL**M), ("inf", -1), f"-u^{c}/(grow*loglog(u)^{m})"
        else:
            # a constant beside a term that falls to 0 only after the turn
            a = Fraction(rng.randint(-5, 5), rng.randint(1, 3))
            e, want, label = _q(p, a) + K * grow / u**C, ("value", a), f"{a} + grow/u^{c}"
        out.append((f"{label} at {where}", e, x, point, direction, want))
    return out


def turning_exponent(a, b, c):
    """The logarithm of the modulus of the factor e^(log u·(a/log log u − b/c))·log(u)^j·log(log(u))^m
    as a function of T = log log u: e^T·(a/T − b/c) + j·T + m·log T.

    The bracket a/T − b/c is monotone for T > 0 and vanishes only at T = a·c/b (when a/b > 0): that
    is where the exponent turns, and past it (and past 1) the bracket keeps the sign of its value at
    any larger T, read here exactly at T = 2·max(a·c/b, 1) + 1. The terms j·T + m·log T are o(e^T),
    so the exponent tends to ±∞ with that sign. Returns (sign, turn), turn the T of the turn (0 if
    the bracket does not change sign for T > 0); the sign is confirmed numerically below, far past
    the turn."""
    turn = a * c / b if b != 0 and a * b > 0 else Fraction(0)
    far = 2 * max(turn, Fraction(1)) + 1
    bracket = a / far - (b / c)
    sign = (bracket > 0) - (bracket < 0)
    return sign, turn


def _confirm_turning_exponent(a, b, c, j, m, sign, turn):
    """The exponent evaluated with mpmath past the turn, where it must have the sign found and grow in
    modulus: at T = 2·turn + 40 and twice that, at 30 and 60 digits."""
    import mpmath
    for dps in (30, 60):
        with mpmath.workdps(dps):
            values = []
            for T in (2 * float(turn) + 40, 4 * float(turn) + 80):
                T = mpmath.mpf(T)
                phi = mpmath.exp(T) * (mpmath.mpf(a.numerator) / a.denominator / T - mpmath.mpf(b.numerator) / (b.denominator * c)) \
                    + j * T + m * mpmath.log(T)
                values.append(phi)
            if not (all(mpmath.sign(v) == sign for v in values) and abs(values[1]) > abs(values[0]) > 100):
                return False
    return True


def exponent_turn_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for K·e^(log u·(a/log log u − b/c))·log(u)^j·
    log(log(u))^m (+ A), c an integer in 20 … 1000, the exponential written as one power of u, as
    e^(a·log u/log log u)·u^(−b/c), or as u^(a/log log u)·u^(−b/c). With a/b > 0 the exponent turns
    at log log u = a·c/b, from 20 to 3000 (the probes reach 33): the value is read off the sign of
    the bracket past the turn (turning_exponent), 0 (or A) where it is negative, ±∞ with the sign of
    K where it is positive."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    small = [Fraction(1), Fraction(2), Fraction(3), Fraction(1, 2), Fraction(3, 2)]
    while len(out) < count:
        c = rng.randint(20, 1000)
        a = rng.choice(small) * rng.choice([1, 1, 1, -1])
        b = rng.choice(small) * rng.choice([1, 1, 1, -1]) if rng.random() < 0.9 else Fraction(0)
        j, m = rng.randint(-2, 2), rng.randint(-3, 3)
        K = Fraction(rng.randint(1, 9), rng.randint(1, 4)) * rng.choice([1, -1])
        A = Fraction(rng.randint(-5, 5), rng.randint(1, 3)) if rng.random() < 0.3 else None
        sign, turn = turning_exponent(a, b, Fraction(c))
        if not _confirm_turning_exponent(a, b, c, j, m, sign, turn):
            raise AssertionError(f"the exponent with a={a}, b={b}, c={c}, j={j}, m={m} does not settle")
        where, u, point, direction = _place(p, rng)
        L = t.log(u)
        LL = t.log(L)
        qa, qb = _q(p, a), _q(p, b / c)
        form = rng.randrange(4)
        if form == 0:
            core = t.exp(L * (qa / LL - qb))
        elif form == 1:
            core = t.exp(qa * L / LL) * u ** (-qb)
        elif form == 2:
            core = u ** (qa / LL) * u ** (-qb)
        else:
            core = u ** (qa / LL - qb)
        e = _q(p, K) * core * L ** p.integer(j) * LL ** p.integer(m)
        if sign < 0:
            want = ("value", A if A is not None else Fraction(0))
        else:
            want = ("inf", 1 if K > 0 else -1)
            A = A if A is not None and rng.random() < 0.5 else None
        if A is not None:
            e = _q(p, A) + e
        label = (f"{'' if A is None else f'{A} + '}{K}*exp(log u*(({a})/loglog u - ({b})/{c}))*log(u)^{j}*"
                 f"loglog(u)^{m} [form {form}, turn at loglog u = {turn}] at {where}")
        out.append((label, e, x, point, direction, want))
    return out


def nested_log_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for quotients of iterated logarithms, which come to
    their values on the scale of log log log u (3.5 at u = 2^(2^48)): log(a·u + e^(b·log u·log log u))
    = b·log u·log log u + o(1) and log(c·u + e^(d·u)) = d·u + o(1), so log log of the first is
    log log u + log log log u + O(1) and log log log of the second log log u + o(1); log(q·log u +
    r·log log u) is log log u + O(1); log log log(u^a + e^(d·u)) is log log u + o(1)."""
    rng = random.Random(seed)
    x = p.symbol("x")
    lg, ex = t.log, t.exp
    out = []

    def pos():
        return Fraction(rng.choice([1, 2, 3, 5, 7]), rng.choice([1, 2, 3, 4]))

    for _ in range(count):
        where, u, point, direction = _place(p, rng)
        a, b, c, d = (_q(p, pos()) for _ in range(4))
        k = Fraction(rng.choice([1, 2, -1, 3, -2]), rng.choice([1, 2, 3]))
        top = lg(lg(a * u + ex(b * lg(u) * lg(lg(u)))))
        bottom = lg(lg(lg(c * u + ex(d * u))))
        kind = rng.randrange(7)
        if kind == 0:
            e, want, label = top / bottom, ("value", Fraction(1)), "top/bottom"
        elif kind == 1:
            e, want, label = (top / bottom) ** _q(p, k) + _q(p, k), ("value", 1 + k), f"(top/bottom)^{k} + {k}"
        elif kind == 2:
            e, want, label = (top - bottom) / lg(lg(lg(u))), ("value", Fraction(1)), "(top - bottom)/logloglog u"
        elif kind == 3:
            e, want, label = lg(a * lg(u) + b * lg(lg(u))) / lg(lg(u)), ("value", Fraction(1)), "log(a log u + b loglog u)/loglog u"
        elif kind == 4:
            e, want, label = lg(lg(lg(u ** a + ex(d * u)))) / lg(lg(u)), ("value", Fraction(1)), "logloglog(u^a + e^du)/loglog u"
        elif kind == 5:
            e, want, label = lg(lg(lg(u ** a + ex(d * u)))) / lg(lg(lg(u))), ("inf", 1), "logloglog(u^a + e^du)/logloglog u"
        else:
            e, want, label = -top / bottom, ("value", Fraction(-1)), "-top/bottom"
        out.append((f"{label} at {where}", e, x, point, direction, want))
    return out


def _poly_mul(a, b):
    out = {}
    for i, u in a.items():
        for j, v in b.items():
            out[i + j] = out.get(i + j, 0) + u * v
    return {k: v for k, v in out.items() if v != 0}


def _poly_pow(a, n):
    out = {0: Fraction(1)}
    for _ in range(n):
        out = _poly_mul(out, a)
    return out


def _poly_add(a, b, sign=1):
    out = dict(a)
    for k, v in b.items():
        out[k] = out.get(k, 0) + sign * v
    return {k: v for k, v in out.items() if v != 0}


def rational_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for rational functions at ±∞ whose leading terms
    cancel: ((x + a)^n − x^n − n·a·x^(n−1))/x^(n−2) → C(n, 2)·a² for n up to 40000, and random
    products of powers of binomials minus their leading part, over a power of x (expanded here in
    Fractions, degree at most 40)."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        side = rng.choice([1, 1, -1])
        point = p.pos_infinity() if side > 0 else -p.pos_infinity()
        if rng.random() < 0.4:
            n = rng.choice([3, 10, 100, 1000, 30000, 40000]) + rng.randint(0, 5)
            a = Fraction(rng.randint(-4, 4) or 1, rng.randint(1, 3))
            A = _q(p, a)
            if rng.random() < 0.5:
                e = ((x + A) ** n - x**n) / x ** (n - 1)
                want, label = n * a, f"((x + {a})^{n} - x^{n})/x^{n - 1}"
            else:
                e = ((x + A) ** n - x**n - n * A * x ** (n - 1)) / x ** (n - 2)
                want, label = Fraction(n * (n - 1), 2) * a * a, f"((x + {a})^{n} - x^{n} - {n}·{a}·x^{n - 1})/x^{n - 2}"
            out.append((f"{label} at {'+' if side > 0 else '-'}oo", e, x, point, None, ("value", want)))
            continue
        # a product of powers of binomials c·x + d, less its terms of degree ≥ m, over x^r
        factors = [(Fraction(rng.choice([1, 2, 3, -1, -2])), Fraction(rng.randint(-3, 3), rng.randint(1, 2)),
                    rng.randint(1, 8)) for _ in range(rng.randint(1, 3))]
        e, poly = p.integer(1), {0: Fraction(1)}
        for c, d, k in factors:
            e = e * (_q(p, c) * x + _q(p, d)) ** k
            poly = _poly_mul(poly, _poly_pow({1: c, 0: d} if d != 0 else {1: c}, k))
        deg = max(poly)
        m = rng.randint(max(deg - 3, 1), deg)      # drop the terms of degree ≥ m: they are exact here
        head = {k: v for k, v in poly.items() if k >= m}
        for k, v in sorted(head.items()):
            e = e - _q(p, v) * x**k
        rest = _poly_add(poly, head, -1)
        r = rng.randint(0, m)
        e = e / x**r
        if not rest:
            want = ("value", Fraction(0))
        else:
            top = max(rest)
            lead = rest[top]
            if top > r:
                sign = (1 if lead > 0 else -1) * (1 if side > 0 or (top - r) % 2 == 0 else -1)
                want = ("inf", sign)
            elif top == r:
                want = ("value", lead)
            else:
                want = ("value", Fraction(0))
        out.append((f"product of {factors} less degree >= {m}, over x^{r} at {'+' if side > 0 else '-'}oo",
                    e, x, point, None, want))
    return out


def tower_cases(p, count, seed):
    """(label, expr, var, point, direction, want) for quotients of towers of exponentials whose
    arguments cancel to leading order (a peer's regression test among them):
    e^(e^(a·log(x^5 + x)·log log x))/e^(e^(5a·log x·log log x)) → +∞, the inner exponent of the
    numerator being larger by a·log log x·log(1 + x^(−4)) > 0; with the roles swapped, → 0."""
    rng = random.Random(seed)
    x = p.symbol("x")
    lg, ex = t.log, t.exp
    out = []
    for _ in range(count):
        a = Fraction(rng.choice([1, 2, 3]), rng.choice([1, 2]))
        k = rng.choice([5, 3, 2])
        A, B = _q(p, a), _q(p, a * k)
        top = ex(ex(A * lg(x**k + x) * lg(lg(x))))
        bottom = ex(ex(B * lg(x) * lg(lg(x))))
        if rng.random() < 0.5:
            out.append((f"e^e^({a} log(x^{k}+x) loglog x)/e^e^({a * k} log x loglog x)", top / bottom, x,
                        p.pos_infinity(), None, ("inf", 1)))
        else:
            out.append((f"e^e^({a * k} log x loglog x)/e^e^({a} log(x^{k}+x) loglog x)", bottom / top, x,
                        p.pos_infinity(), None, ("value", Fraction(0))))
    return out


FAMILIES = {"log_base": log_base_cases, "late_turn": late_turn_cases, "exponent_turn": exponent_turn_cases,
            "nested_log": nested_log_cases,
            "rational": rational_cases, "tower": tower_cases}


# ---------------------------------------------------------------- the same answer, whatever ran before

def repeat_cases(p, count, seed):
    """A mix of the families above, the heavy ones (degree 30000, towers) among them."""
    rng = random.Random(seed)
    out = []
    for i in range(count):
        family = rng.choice(["log_base", "late_turn", "nested_log", "rational", "rational", "tower", "tower"])
        out.extend(FAMILIES[family](p, 1, seed * 1000 + i))
    return out


def outcome(case):
    """The answer of one limit call as text: its value, or the code and first line of its refusal."""
    label, e, var, point, direction, want = case
    try:
        return "value " + str(t.limit(e, var, point, direction).value)
    except t.LimitError as err:
        return f"refused {err.code} {str(err).splitlines()[0]}"
    except t.BudgetExceededError as err:
        return f"out of room {err.code}"


def child_outcomes(count, seed, order, passes):
    """The outcomes of repeat_cases(count, seed) taken in `order` (indices), `passes` times over, in
    a fresh interpreter: {index: [outcome of each pass]}."""
    import json
    import os
    import subprocess
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import json, sys; sys.path.insert(0, %r); import talvoro as t, late_scale_families as f; "
            "cases = f.repeat_cases(t.ExprPool(), %d, %d); out = {}\n"
            "for _ in range(%d):\n"
            "    for i in %r: out.setdefault(i, []).append(f.outcome(cases[i]))\n"
            "print(json.dumps(out))") % (here, count, seed, passes, list(order))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=3600)
    return {int(k): v for k, v in json.loads(r.stdout.strip().splitlines()[-1]).items()}


def repeat_verdicts(count, seed, alone=None):
    """("same" | "differs", detail) per case: taken twice in one process in order, once in the
    reverse order in another, and alone in a fresh process (the first `alone` cases; all by
    default)."""
    forward = child_outcomes(count, seed, range(count), 2)
    backward = child_outcomes(count, seed, range(count - 1, -1, -1), 1)
    cases = repeat_cases(t.ExprPool(), count, seed)
    for i, case in enumerate(cases):
        seen = forward[i] + backward[i]
        if alone is None or i < alone:
            seen += child_outcomes(count, seed, [i], 1)[i]
        same = len(set(seen)) == 1
        yield ("same" if same else "differs"), f"{case[0]}: {seen if not same else seen[0]}"


def run(family, count, seed, shown):
    if family == "repeat":
        tally, details = count_verdicts(repeat_verdicts(count, seed), ("same", "differs"), ("differs",))
        print(f"repeat ({count}, seed {seed}): {tally}")
        print_details(details, shown)
        return
    tally, details = count_verdicts((judge(case) for case in FAMILIES[family](t.ExprPool(), count, seed)),
                                    LIMIT_VERDICTS, ("wrong", "refused by the check", "refused"))
    print(f"{family} ({count}, seed {seed}): {tally}")
    print_details(details, shown)


def judge(case):
    """("right" | "wrong" | "refused by the check" | "refused", detail)."""
    label, e, var, point, direction, want = case
    return judge_exact_limit(label, want, lambda: t.limit(e, var, point, direction))


if __name__ == "__main__":
    run_families(sys.argv, list(FAMILIES) + ["repeat"], run)
