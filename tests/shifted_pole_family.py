"""Seeded random sums and definite integrals whose poles are moved by constants that are 0 or real
in disguise, judged by mathematics.

- Sums over a range with literal bounds (and some with the upper bound n) of terms whose poles
  sit at the integers j − Z, Z a zero in disguise: real (sin π, log 1, √2² − 2, Γ(1/2)² − π)
  or written with i (e^(2iπ) − 1, (1 + i)² − 2i, e^(iπ) + 1, i² + 1, e^(iπ/2) − i,
  cos i − cosh 1, log(−1) − iπ). The terms are telescoping products 1/(u(u + 1)), differences
  c/u − c/(u + e), (u − 1)·Γ(u) (antidifference Γ(u)), and the first beside 2^k or k², with
  u = k − j + Z. Where a term of the range sits at a pole the sum has no value: the call must
  refuse, naming such a term ("k = m"). The controls put Z + δ in the place of Z (δ = 1/3, −1/2,
  i/3, or 10^-m: poles next to the integers, not on them), and their values must equal the exact
  partial sums computed in mpmath at two precisions. With the upper bound n, a value must equal
  the partial sums at every n = lo − 1 … lo + 7 where its side conditions hold, and no condition
  may hold at an n whose range holds an undefined term.
- Definite integrals of 1/(x − p), (x² + 1)/(x − p), 1/((x − p)(x − d)) and 1/(x − p)² with the pole
  written p = c − Z, Z one of the zeros above, and c at or next to an end of [a, b] (10^-m
  inside or outside, m from 2 to 64, rational or π·10^-m), in the middle, or past an end. A
  pole inside or at an end makes the integral diverge: the call must refuse. Elsewhere the value
  must equal the closed form of the integral (log|x − p|, −1/(x − p), …) evaluated in mpmath
  at two precisions.

A value where a refusal is due, or one that misses the exact value, is "wrong"; a refusal of a
sum or an integral that has a value is "refused"; a refusal of a sum with an undefined term that
names no such term is "wrong".

    PYTHONPATH=build/python python3 tests/shifted_pole_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
from limit_shape_families import condition_holds
from mp_eval import mp_value


def disguised_zeros(p):
    """(name, Z) for the real zeros and those written with i."""
    I, pi, one, two = p.imaginary_unit(), p.symbol("pi", t.Domain.Real), p.integer(1), p.integer(2)
    return [
        ("sin π", t.sin(pi)),
        ("log 1", t.log(one)),
        ("√2² − 2", t.sqrt(two) ** 2 - two),
        ("Γ(1/2)² − π", t.gamma(one / two) ** 2 - pi),
        ("e^(2iπ) − 1", t.exp(two * I * pi) - one),
        ("(1 + i)² − 2i", (one + I) ** 2 - two * I),
        ("e^(iπ) + 1", t.exp(I * pi) + one),
        ("i² + 1", I ** 2 + one),
        ("e^(iπ/2) − i", t.exp(I * pi / two) - I),
        ("cos i − cosh 1", t.cos(I) - t.cosh(one)),
        ("log(−1) − iπ", t.log(p.integer(-1)) - I * pi),
    ]


def _mp(e, dps, env=None):
    with mpmath.workdps(dps):
        return mpmath.mpmathify(mp_value(e, env or {}))


def _close(got, want, dps):
    # Both are exact to far more digits than this at dps digits: 10^-25 relative leaves room for
    # the rounding of a disguised zero (sin π is 10^-dps in mpmath) amplified by a pole 10^-60
    # away.
    with mpmath.workdps(dps):
        return abs(got - want) <= mpmath.mpf(10) ** -25 * (1 + abs(want))


# ---------------------------------------------------------------- sums

SUM_SHAPES = ("product", "difference", "gamma", "with 2^k", "with k^2")


class SumCase:
    def __init__(self, p, rng):
        self.p = p
        self.k, self.n = p.symbol("k", t.Domain.Integer), p.symbol("n", t.Domain.Integer)
        self.zname, z = rng.choice(disguised_zeros(p))
        self.control = rng.random() < 0.35
        self.delta = None
        if self.control:
            self.delta = rng.choice(["1/3", "-1/2", "i/3", "tiny"])
            d = {"1/3": p.integer(1) / p.integer(3), "-1/2": p.integer(-1) / p.integer(2),
                 "i/3": p.imaginary_unit() / p.integer(3)}.get(self.delta)
            if d is None:
                self.tiny = rng.randint(20, 60)
                d = p.integer(rng.choice([1, -1])) * p.integer(10) ** (-self.tiny)
            z = z + d
        self.z = z
        self.j = rng.randint(-2, 3)
        self.shape = rng.choice(SUM_SHAPES)
        self.c = rng.choice([1, 2, -3])
        self.e = rng.randint(1, 3)
        k = self.k
        u = k - self.j + z
        c = p.integer(self.c)
        if self.shape == "difference":
            term = c / u - c / (u + self.e)
        elif self.shape == "gamma":
            term = (u - 1) * t.gamma(u)
        else:
            term = c / (u * (u + 1))
            if self.shape == "with 2^k":
                term = term + p.integer(2) ** k
            elif self.shape == "with k^2":
                term = term + k ** 2
        self.term = term
        self.symbolic = rng.random() < 0.2
        self.lo = self.j + rng.randint(-3, 2)
        self.hi = self.lo + rng.randint(-2, 5) if not self.symbolic else None
        if self.hi is not None and self.hi < self.lo - 1 and rng.random() < 0.5:
            self.hi = self.lo + rng.randint(0, 4)

    def poles(self):
        """The integers k at which the term is undefined when Z is exactly 0 (no control)."""
        if self.control:
            return set()
        j = self.j
        if self.shape == "difference":
            return {j, j - self.e}
        if self.shape == "gamma":
            return {m for m in range(-50, 50) if m - j <= 0}
        return {j, j - 1}

    def undefined_terms(self, lo, hi):
        """The indices of the range (reversed: [hi + 1, lo − 1]) at which the term is undefined."""
        rng_ = range(lo, hi + 1) if hi >= lo else range(hi + 1, lo)
        return [m for m in rng_ if m in self.poles()]

    def digits(self):
        return 60 + (2 * self.tiny if self.delta == "tiny" else 0)

    def term_value(self, m, dps):
        return _mp(self.term, dps, {"k": mpmath.mpf(m)})

    def exact_sum(self, lo, hi, dps):
        """Σ over [lo, hi] (reversed: −Σ over [hi + 1, lo − 1]) in mpmath; None with an undefined
        term."""
        if self.undefined_terms(lo, hi):
            return None
        rng_ = range(lo, hi + 1) if hi >= lo else range(hi + 1, lo)
        with mpmath.workdps(dps):
            s = mpmath.fsum(self.term_value(m, dps) for m in rng_)
            return s if hi >= lo else -s

    def text(self):
        bounds = f"[{self.lo}, {'n' if self.symbolic else self.hi}]"
        zero = self.zname + (f" + {self.delta if self.delta != 'tiny' else '±10^-%d' % self.tiny}" if self.control else "")
        return f"Σ {self.shape} j={self.j} Z={zero}: {self.term} over {bounds}"


def _names_a_term(text, terms):
    return any(f"k = {m}," in text or f"k = {m} " in text for m in terms)


def judge_sum(case):
    p = case.p
    hi_expr = case.n if case.symbolic else p.integer(case.hi)
    try:
        r = t.sum_definite(case.term, case.k, p.integer(case.lo), hi_expr)
    except t.SumError as err:
        text = str(err)
        if case.symbolic:
            return ("refused", case.text()) if case.control else ("right", case.text())
        if not case.undefined_terms(case.lo, case.hi):
            return "refused", f"{case.text()}: {text.splitlines()[0][:160]}"
        if _names_a_term(text, case.undefined_terms(case.lo, case.hi)):
            return "right", case.text()
        return "wrong", f"{case.text()}: refused without naming an undefined term: {text.splitlines()[0][:200]}"
    if not case.symbolic:
        for dps in (case.digits(), 2 * case.digits()):
            want = case.exact_sum(case.lo, case.hi, dps)
            if want is None:
                return "wrong", f"{case.text()}: {r.value} although a term is undefined"
            got = _mp(r.value, dps)
            if not _close(got, want, dps):
                return "wrong", f"{case.text()}: {r.value} = {mpmath.nstr(got, 15)}, the sum is {mpmath.nstr(want, 15)}"
        return "right", case.text()
    conditions = r.steps[0]["side_conditions"]
    held = 0
    for nv in range(case.lo - 1, case.lo + 8):
        env = {"n": mpmath.mpf(nv)}
        verdicts = [condition_holds(c, env) for c in conditions]
        if None in verdicts:
            return "refused", f"{case.text()}: conditions {conditions} not read"
        if not all(verdicts):
            continue
        held += 1
        for dps in (case.digits(), 2 * case.digits()):
            want = case.exact_sum(case.lo, nv, dps)
            if want is None:
                return "wrong", f"{case.text()}: {r.value} under {conditions} at n = {nv}, where a term is undefined"
            got = _mp(r.value, dps, {"n": mpmath.mpf(nv)})
            if not _close(got, want, dps):
                return "wrong", f"{case.text()}: {r.value} at n = {nv} is {mpmath.nstr(got, 15)}, the sum {mpmath.nstr(want, 15)}"
    if held == 0:
        return "wrong", f"{case.text()}: conditions {conditions} hold at no n"
    return "right", case.text()


# ---------------------------------------------------------------- definite integrals

INTEGRANDS = ("1/(x - p)", "(x^2 + 1)/(x - p)", "1/((x - p)(x - d))", "1/(x - p)^2")
PLACES = ("near lo inside", "near hi inside", "near lo outside", "near hi outside", "at lo", "at hi", "middle",
          "past hi")


class IntegralCase:
    def __init__(self, p, rng):
        self.p = p
        self.x = p.symbol("x")
        self.zname, self.z = rng.choice(disguised_zeros(p))
        self.a = rng.choice([0, 0, -1, 2])
        self.w = rng.choice([1, 1, 3])
        self.b = self.a + self.w
        self.place = rng.choice(PLACES)
        self.m = rng.choice([2, 3, 4, 5, 8, 12, 20, 30, 64])
        self.irrational = rng.random() < 0.3
        # the offset 10^-m (or π·10^-m) as an expression and in mpmath
        one = p.integer(1)
        off = (p.symbol("pi", t.Domain.Real) if self.irrational else one) * p.integer(10) ** (-self.m)
        a, b = p.integer(self.a), p.integer(self.b)
        half = p.integer(self.w) / p.integer(2)
        c = {"near lo inside": a + off, "near hi inside": b - off, "near lo outside": a - off,
             "near hi outside": b + off, "at lo": a, "at hi": b, "middle": a + half + off,
             "past hi": b + one + off}[self.place]
        self.c = c
        self.kind = rng.choice(INTEGRANDS)
        self.d = self.b + rng.randint(1, 3)
        x = self.x
        u = x - c + self.z
        if self.kind == "1/(x - p)":
            self.f = one / u
        elif self.kind == "(x^2 + 1)/(x - p)":
            self.f = (x ** 2 + one) / u
        elif self.kind == "1/((x - p)(x - d))":
            self.f = one / (u * (x - self.d))
        else:
            self.f = one / u ** 2

    def diverges(self):
        return self.place in ("near lo inside", "near hi inside", "at lo", "at hi", "middle")

    def exact(self, dps):
        """The integral over [a, b] by its closed form, at dps digits (the pole p off [a, b])."""
        with mpmath.workdps(dps):
            pv = mpmath.re(_mp(self.c, dps))
            a, b = mpmath.mpf(self.a), mpmath.mpf(self.b)
            if self.kind == "1/(x - p)":
                F = lambda v: mpmath.log(abs(v - pv))
            elif self.kind == "(x^2 + 1)/(x - p)":
                F = lambda v: v * v / 2 + pv * v + (pv * pv + 1) * mpmath.log(abs(v - pv))
            elif self.kind == "1/((x - p)(x - d))":
                d = mpmath.mpf(self.d)
                F = lambda v: (mpmath.log(abs(v - pv)) - mpmath.log(abs(v - d))) / (pv - d)
            else:
                F = lambda v: -1 / (v - pv)
            return F(b) - F(a)

    def text(self):
        off = ("π·" if self.irrational else "") + f"10^-{self.m}"
        return f"∫ {self.kind} over [{self.a}, {self.b}], p = c − Z, c {self.place} ({off}), Z = {self.zname}"


def judge_integral(case):
    p = case.p
    try:
        r = t.integrate_definite(case.f, case.x, p.integer(case.a), p.integer(case.b))
    except t.IntegrationError as err:
        if case.diverges():
            return "right", case.text()
        return "refused", f"{case.text()}: {str(err).splitlines()[0][:160]}"
    if case.diverges():
        return "wrong", f"{case.text()}: {r.value} although the pole lies on the interval"
    dps0 = 30 + 2 * case.m
    for dps in (dps0, 2 * dps0):
        want = case.exact(dps)
        got = _mp(r.value, dps)
        if not _close(got, want, dps):
            return "wrong", f"{case.text()}: {r.value} = {mpmath.nstr(got, 15)}, the integral is {mpmath.nstr(want, 15)}"
    return "right", case.text()


# ---------------------------------------------------------------- the run

def tally(count, seed):
    p = t.ExprPool()
    rng = random.Random(seed)
    out = {}
    for name, make, judge in (("sums", SumCase, judge_sum), ("integrals", IntegralCase, judge_integral)):
        counts, details = {}, {}
        for _ in range(count):
            verdict, detail = judge(make(p, rng))
            counts[verdict] = counts.get(verdict, 0) + 1
            details.setdefault(verdict, []).append(detail)
        out[name] = (counts, details)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1]:
        for name, (counts, details) in tally(count, seed).items():
            print(f"seed {seed} {name}: {counts}")
            for verdict in ("wrong", "refused"):
                for d in details.get(verdict, [])[:6]:
                    print(f"   {verdict}: {d}")


if __name__ == "__main__":
    main(sys.argv)
