"""Seeded random definite integrals whose pole moves with a parameter a while the pole's constant
part and the ends of the interval are numbers r + s·π written plainly or as closed forms (π as
atan2(0, −1), Γ(1/2)², −i·log(−1), 4·arg(1 + i), …; 1 as cos i/cosh 1, (1 + i)²/(2i), −e^(iπ), …;
the forms of tests/closed_form_end_family.py).

The pole is φ(a) = c·a + P, a² + P or −a² + P with P = r + s·π, and the integrand 1/(x − φ),
1/(x − φ)², 1/((x − φ)(x − φ − 1)), 1/(x − φ) + 1/(x + 7), (x² + 1)/(x − φ), or the control
1/((x − φ)² + 1); a is real, positive, non-negative, non-zero or an integer. One end is often P
itself, or P moved by ±10⁻⁸, 1/3 or −1, so that the values the pole takes end at an end of the
interval (2a + π over a > 0 against [π − 13/6, π + 1/3]: inside only for 0 < a ≤ 1/6).

Judged by mathematics: every point is r + s·π with rational r and s, placed exactly (s ≠ 0 makes
it irrational), so the set of values of φ over the domain (a half-line, open or closed at P, the
whole line, or the integer points) meets the interval or not exactly.

* a value is wrong where some admissible a puts a pole on the closed interval and no side
  condition leaves it out: at the examined values of a (samples and the rational values at which
  a pole meets an end, with neighbours) where the conditions hold, the pole must stay off the
  interval and the value must equal mpmath's quadrature at 30 digits; the conditions must hold at
  some examined value;
* a refusal that names a value ("This holds at a = …") is wrong when that value is not
  admissible or puts no pole on the closed interval; any other refusal is right when some
  admissible value puts a pole on the interval and counts as refused otherwise.

    PYTHONPATH=build/python python3 tests/closed_parameter_pole_family.py [count] [seed…] [-v]
"""
import random
import re
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from closed_form_end_family import Value, _number, _written
from judges import quad_split
from mp_eval import mp_value

KINDS = ("right", "wrong", "refused")
DOMAINS = {"real": t.Domain.Real, "positive": t.Domain.Positive, "nonnegative": t.Domain.NonNegative,
           "nonzero": t.Domain.NonZero, "integer": t.Domain.Integer}
ADMITS = {"real": lambda v: True, "positive": lambda v: v > 0, "nonnegative": lambda v: v >= 0,
          "nonzero": lambda v: v != 0, "integer": lambda v: v.denominator == 1}
SAMPLES = [Fraction(-7, 2), Fraction(-3, 2), Fraction(-1, 3), Fraction(1, 2), Fraction(5, 4), Fraction(2),
           Fraction(3), Fraction(7), Fraction(-9)]


def compare(u, v):
    """The sign of u − v for two values r + s·π, exactly: π is irrational, so u − v is 0 only where
    both parts are, and otherwise 50 digits decide its sign."""
    d = u - v
    if d.is_zero():
        return 0
    with mpmath.workdps(50):
        return 1 if d.mp() > 0 else -1


class Case:
    def __init__(self, p, rng):
        self.x = x = p.symbol("x")
        self.dom = rng.choice(list(DOMAINS))
        self.a = a = p.symbol("a", DOMAINS[self.dom])
        self.kind = rng.choice(["lin", "lin", "lin", "sq", "nsq"])
        self.c = Fraction(rng.choice([1, -1, 2, -2, 3]), rng.choice([1, 2])) if self.kind == "lin" else Fraction(1)
        self.P = Value(Fraction(rng.randint(-4, 4), rng.choice([1, 2])), rng.choice([0, 1, 1, Fraction(1, 2), -1]))
        p_name, p_expr = _written(p, rng, self.P)
        phi = {"lin": _number(p, self.c) * a + p_expr, "sq": a**2 + p_expr, "nsq": -(a**2) + p_expr}[self.kind]
        w = Fraction(rng.randint(1, 6), rng.choice([1, 2]))
        if rng.random() < 0.6:
            e0 = self.P + Value(rng.choice([0, 0, Fraction(1, 10**8), Fraction(-1, 10**8), Fraction(1, 3), -1]))
        else:
            e0 = Value(Fraction(rng.randint(-6, 6), rng.choice([1, 2])), rng.choice([0, 0, 1, -1]))
        self.lo, self.hi = (e0, e0 + Value(w)) if rng.random() < 0.5 else (e0 - Value(w), e0)
        lo_name, self.lo_expr = _written(p, rng, self.lo) if rng.random() < 0.6 else (repr(self.lo), self.lo.plain(p))
        hi_name, self.hi_expr = _written(p, rng, self.hi) if rng.random() < 0.6 else (repr(self.hi), self.hi.plain(p))
        shape = rng.choice(["simple", "double", "pair", "plus", "num", "control"])
        self.f, self.offsets = {
            "simple": (1 / (x - phi), [Value(0)]),
            "double": (1 / (x - phi) ** 2, [Value(0)]),
            "pair": (1 / ((x - phi) * (x - phi - 1)), [Value(0), Value(1)]),
            "plus": (1 / (x - phi) + 1 / (x + 7), [Value(0)]),
            "num": ((x**2 + 1) / (x - phi), [Value(0)]),
            "control": (1 / ((x - phi) ** 2 + 1), []),
        }[shape]
        self.fixed = [Value(-7)] if shape == "plus" else []
        self.text = (f"{self.f} on [{lo_name}, {hi_name}] (= [{self.lo}, {self.hi}]), a {self.dom}, "
                     f"φ = {self.kind} {self.c}·a + ({p_name})")

    def phi_at(self, u):
        return {"lin": self.P + Value(self.c * u), "sq": self.P + Value(u * u), "nsq": self.P - Value(u * u)}[self.kind]

    def on_interval(self, v):
        return compare(v, self.lo) >= 0 and compare(v, self.hi) <= 0

    def pole_at(self, u):
        """Whether a = u puts a pole on the closed interval (or the interval holds the fixed pole
        −7 of 1/(x + 7))."""
        phi = self.phi_at(u)
        return any(self.on_interval(phi + o) for o in self.offsets) or any(map(self.on_interval, self.fixed))

    def some_pole(self):
        """Whether some admissible a puts a pole on the closed interval: the values of φ over the
        domain are a half-line from P (open or closed there), the line, or the integer points."""
        if any(map(self.on_interval, self.fixed)):
            return True
        for o in self.offsets:
            lo, hi, P = self.lo, self.hi, self.P + o
            if self.dom == "integer":
                if any(self.pole_at(Fraction(j)) for j in range(-400, 401)):
                    return True
                continue
            if self.kind == "lin" and self.dom in ("real", "nonzero"):
                return True
            up = self.c > 0 if self.kind == "lin" else self.kind == "sq"
            closed = self.dom == "nonnegative" if self.kind == "lin" else self.dom in ("real", "nonnegative")
            if up and (compare(hi, P) > 0 or (closed and compare(hi, P) == 0)):
                return True
            if not up and (compare(lo, P) < 0 or (closed and compare(lo, P) == 0)):
                return True
        return False

    def examined(self):
        """The samples of the domain, and the rational values of a at which a pole meets an end,
        with neighbours on both sides."""
        found = set()
        for o in self.offsets:
            for end in (self.lo, self.hi):
                d = end - self.P - o
                if d.s != 0:
                    continue
                if self.kind == "lin":
                    found.add(d.r / self.c)
                    continue
                v = d.r if self.kind == "sq" else -d.r
                n, m = v.numerator, v.denominator
                if v >= 0 and round(n**0.5) ** 2 == n and round(m**0.5) ** 2 == m:
                    found |= {Fraction(round(n**0.5), round(m**0.5)), -Fraction(round(n**0.5), round(m**0.5))}
        near = {v + d for v in found for d in (Fraction(1, 7), Fraction(-1, 7), Fraction(1, 1000), Fraction(-1, 1000))}
        return sorted(v for v in set(SAMPLES) | found | near if ADMITS[self.dom](v))


def conditions_hold(texts, u):
    """Whether the side conditions (texts "… > 0", "… ≠ 0" in a and π) hold at a = u; None for a
    condition of another form."""
    scope = {"a": mpmath.mpf(u.numerator) / u.denominator, "pi": mpmath.pi}
    for text in texts:
        if not text.endswith((" > 0", " ≠ 0")):
            return None
        v = eval(text[:-4].replace("^", "**"), {"__builtins__": {}}, scope)  # noqa: S307
        if not (v > 0 if text.endswith(" > 0") else abs(v) > mpmath.mpf(10) ** -25):
            return False
    return True


def judge(case):
    try:
        r = t.integrate_definite(case.f, case.x, case.lo_expr, case.hi_expr)
    except t.TalvoroError as e:
        text = str(e).split("\nRemediation")[0]
        named = re.search(r"This holds at a = ([-0-9./e]+)", text)
        if named:
            u = Fraction(named.group(1))
            if not ADMITS[case.dom](u) or not case.pole_at(u):
                return "wrong", f"{case.text}: refused naming a = {u}, where no pole lies on the interval: {text[:300]}"
            return "right", case.text
        return ("right", case.text) if case.some_pole() else ("refused", f"{case.text}: {text[:300]}")
    conditions = [c for step in r.steps for c in step["side_conditions"]]
    if case.some_pole() and not conditions:
        return "wrong", f"{case.text}: {r.value} though an admissible a puts a pole on the interval"
    held = 0
    with mpmath.workdps(30):
        lo, hi = case.lo.mp(), case.hi.mp()
        for u in case.examined():
            holds = conditions_hold(conditions, u)
            if holds is None:
                return "wrong", f"{case.text}: unreadable conditions {conditions}"
            if not holds:
                continue
            if case.pole_at(u):
                return "wrong", f"{case.text}: {r.value} under {conditions} at a = {u}, where it diverges"
            held += 1
            env = {"a": mpmath.mpf(u.numerator) / u.denominator, "pi": mpmath.pi}
            want = quad_split(lambda s: mp_value(case.f, {**env, "x": s}), lo, hi)
            try:
                got = mpmath.mpc(mp_value(r.value, env))
            except (ZeroDivisionError, ValueError):
                return "wrong", f"{case.text}: {r.value} has no value at a = {u}"
            if not abs(got - want) <= mpmath.mpf(10) ** -12 * (1 + abs(want)):
                return "wrong", f"{case.text}: {r.value} = {got} at a = {u}; quadrature {want}"
    if held == 0:
        return "wrong", f"{case.text}: conditions {conditions} hold at no examined value"
    return "right", case.text


def tally(count, seed):
    rng, p = random.Random(seed), t.ExprPool()
    out = {k: [] for k in KINDS}
    for _ in range(count):
        verdict, detail = judge(Case(p, rng))
        out[verdict].append(detail)
    return out


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 60
    for seed in [int(a) for a in args[1:]] or [1]:
        out = tally(count, seed)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(out[k])}" for k in KINDS), flush=True)
        for kind in ("wrong", "refused") if "-v" in sys.argv else ("wrong",):
            for d in out[kind]:
                print(f"   {kind}: {d[:700]}")
