"""Random summands g(k + 1) − g(k) of hypergeometric terms g, written in the ways a user writes
them, judged by exact arithmetic.

g is a product of a constant (a rational or a parameter c), a rational function of k, a power
c^(αk + β) of a rational c and powers of Γ(ak + b) (a = 1 or 2, b an integer). The summand is
written as
  - the plain difference g(k + 1) − g(k), each part as built (Γ(k + 3), 2^(k + 1)),
  - the difference scaled, by a number or a parameter, inside or outside the parts,
  - the difference with the shifted part rewritten: Γ(k + b + 1) as (k + b)·Γ(k + b) and
    2^(k + 1) as 2·2^k in one part only,
  - split: the numerator of the rational function distributed, one summand per monomial,
  - mixed: the differences of two terms g₁, g₂ of different classes added,
  - with an extra part: g(k + 1) − g(k) + h with h a term whose sum is no hypergeometric term (Γ(k + 1),
    2^k/k, 1/k); then the verdict must be "not Gosper-summable", or a right antidifference.
An antidifference G must satisfy G(k + 1) − G(k) = t(k) exactly at every integer k in −4..14 where
both sides are defined (at least six of them), and sum_definite over three literal ranges must
equal the brute-force sum of the terms (or be refused with E-SUM-003 exactly when a term of the
range is undefined). A refusal of a summable term counts as refused; a value that fails a check
as wrong.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
from fractions import Fraction

import talvoro as t
from exact_eval import exact_eval as value
from judges import print_seeds, sort_verdicts

C_VALUE = Fraction(5, 2)
K_POINTS = range(-4, 15)


class Builder:
    def __init__(self, pool, rng):
        self.pool, self.rng = pool, rng
        self.k = pool.symbol("k")
        self.c = pool.symbol("c")

    def num(self, q):
        q = Fraction(q)
        return self.pool.integer(q.numerator) if q.denominator == 1 else self.pool.rational(q.numerator, q.denominator)

    def poly_factors(self, count):
        """A list of linear factors α·k + β."""
        rng = self.rng
        return [(rng.choice([1, 1, 1, 2, -1]), rng.randint(-3, 4)) for _ in range(count)]

    def hyper(self):
        """g as a dict of its parts: constant, numerator and denominator factors, geometric base
        and slope, gamma factors (slope, offset, exponent)."""
        rng = self.rng
        g = {
            "const": rng.choice([Fraction(1), Fraction(3, 2), Fraction(-2), Fraction(1, 3), "c"]),
            "num": self.poly_factors(rng.choice([0, 0, 1, 1, 2])),
            "den": self.poly_factors(rng.choice([0, 1, 1, 2])),
            "geo": rng.choice([None, None, (2, 1, 0), (2, 1, 1), (3, 1, 0), (Fraction(1, 2), 1, 0), (-2, 1, 0),
                               (2, 2, 1)]),
            "gamma": [],
        }
        # no numerator factor proportional to a denominator factor: the term as written would be
        # 0/0 at its zero
        g["num"] = [f for f in g["num"] if all(Fraction(f[1], f[0]) != Fraction(d[1], d[0]) for d in g["den"])]
        for _ in range(rng.choice([0, 1, 1, 1, 2])):
            a = rng.choice([1, 1, 1, 2])
            b = rng.randint(1, 3)
            if all((a, b) != (a2, b2) for (a2, b2, _) in g["gamma"]):
                g["gamma"].append((a, b, rng.choice([1, 1, 1, -1])))
        if g["geo"] is None and not g["gamma"]:
            g["geo"] = (2, 1, 0)
        return g

    def expr(self, g, shift=0, rewrite=False, split=False):
        """g(k + shift) as an expression; with `rewrite`, each Γ(ak + b + a·shift) with shift = 1
        written as a product of linear factors times Γ(ak + b), and c^(αk + β + α) as c^α·c^(αk + β);
        with `split`, a list of summands (the numerator distributed)."""
        p, k = self.pool, self.k
        ks = k + shift if shift else k
        factors = []
        const = g["const"]
        factors.append(self.c if const == "c" else self.num(const))
        for (al, be) in g["den"]:
            factors.append((al * ks + be) ** -1)
        if g["geo"]:
            base, alpha, beta = g["geo"]
            if rewrite and shift:
                factors.append(self.num(Fraction(base) ** (alpha * shift)))
                factors.append(self.num(base) ** (alpha * k + beta) if beta else self.num(base) ** (alpha * k))
            else:
                e = alpha * ks + beta
                factors.append(self.num(base) ** e)
        for (a, b, e) in g["gamma"]:
            if rewrite and shift:
                # Γ(a(k+1) + b) = Γ(ak + b)·(ak + b)(ak + b + 1)…(ak + b + a − 1)
                lin = p.integer(1)
                for j in range(a):
                    lin = lin * (a * k + b + j)
                factors.append((lin * t.gamma(a * k + b)) ** e if e != 1 else lin * t.gamma(a * k + b))
            else:
                factors.append(t.gamma(a * ks + b) ** e if e != 1 else t.gamma(a * ks + b))
        rest = factors[0]
        for f in factors[1:]:
            rest = rest * f
        if not split or not g["num"]:
            for (al, be) in g["num"]:
                rest = rest * (al * ks + be)
            return [rest] if split else rest
        # the numerator expanded into monomials, one summand each
        coeffs = [Fraction(1)]
        for (al, be) in g["num"]:
            al_, be_ = Fraction(al), Fraction(be + al * shift)
            nxt = [Fraction(0)] * (len(coeffs) + 1)
            for i, cf in enumerate(coeffs):
                nxt[i] += cf * be_
                nxt[i + 1] += cf * al_
            coeffs = nxt
        return [rest * self.num(cf) * k**i if i else rest * self.num(cf) for i, cf in enumerate(coeffs) if cf]

    def difference(self, g, form):
        if form == "plain":
            return self.expr(g, 1) - self.expr(g, 0)
        if form == "rewritten":
            return self.expr(g, 1, rewrite=True) - self.expr(g, 0)
        if form == "split":
            parts = self.expr(g, 1, split=True) + [-u for u in self.expr(g, 0, split=True)]
            self.rng.shuffle(parts)
            out = parts[0]
            for u in parts[1:]:
                out = out + u
            return out
        s = self.rng.choice([Fraction(3, 2), Fraction(-1, 3), Fraction(2), "c"])
        sv = self.c if s == "c" else self.num(s)
        if form == "scaled inside":
            return sv * self.expr(g, 1) - sv * self.expr(g, 0)
        return sv * (self.expr(g, 1, rewrite=self.rng.random() < 0.5) - self.expr(g, 0))

    def key(self, g):
        """The class of g: its geometric ratio and gamma slopes with total exponents."""
        geo = Fraction(1)
        if g["geo"]:
            base, alpha, _ = g["geo"]
            geo = Fraction(base) ** alpha
        gam = {}
        for (a, _, e) in g["gamma"]:
            gam[a] = gam.get(a, 0) + e
        return geo, tuple(sorted((a, e) for a, e in gam.items() if e))


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    b = Builder(pool, rng)
    out = []
    for _ in range(count):
        kind = rng.choice(["plain", "scaled inside", "scaled outside", "rewritten", "split", "mixed", "extra"])
        g = b.hyper()
        if kind in ("mixed", "extra"):
            term = b.difference(g, rng.choice(["plain", "rewritten", "split"]))
            if kind == "mixed":
                g2 = b.hyper()
                while b.key(g2) == b.key(g):
                    g2 = b.hyper()
                term = term + b.difference(g2, rng.choice(["plain", "rewritten", "split"]))
                out.append((term, True, f"{kind}"))
            else:
                k = b.k
                h = rng.choice([t.gamma(k + 1), pool.integer(2) ** k * k**-1, k**-1, t.gamma(k + 2) * (k + 3) ** -1])
                out.append((term + h, False, f"{kind}"))
            continue
        out.append((b.difference(g, kind), True, kind))
    return b, out


def _at(e, env):
    try:
        return value(e, env)
    except (ZeroDivisionError, ValueError):
        return None


def judge(b, case):
    term, summable, what = case
    k = b.k
    env0 = {"c": C_VALUE}
    try:
        G = t.sum_indefinite(term, k).value
    except t.SumError as err:
        if not summable and err.code == "E-SUM-002":
            return "right", what
        return "refused", f"{what}: {term}: {str(err).splitlines()[0]}"
    checked = 0
    for kv in K_POINTS:
        tv = _at(term, {**env0, "k": Fraction(kv)})
        g1, g0 = _at(G, {**env0, "k": Fraction(kv + 1)}), _at(G, {**env0, "k": Fraction(kv)})
        if tv is None or g1 is None or g0 is None:
            continue
        checked += 1
        if g1 - g0 != tv:
            return "wrong", f"{what}: {term}: G = {G}: G({kv + 1}) − G({kv}) = {g1 - g0}, t({kv}) = {tv}"
    if checked < 6:
        return "wrong", f"{what}: {term}: G = {G} checked at only {checked} integers"
    for lo, hi in ((0, 5), (1, 9), (-2, 3)):
        terms = [_at(term, {**env0, "k": Fraction(j)}) for j in range(lo, hi + 1)]
        try:
            r = t.sum_definite(term, k, b.pool.integer(lo), b.pool.integer(hi)).value
        except t.SumError as err:
            if None in terms and err.code == "E-SUM-003":
                continue
            return "refused", f"{what}: {term} over {lo}..{hi}: {str(err).splitlines()[0]}"
        if None in terms:
            return "wrong", f"{what}: {term} over {lo}..{hi} = {r}, but a term is undefined"
        got = _at(r, env0)
        if got != sum(terms, Fraction(0)):
            return "wrong", f"{what}: {term} over {lo}..{hi} = {r} = {got}, brute force {sum(terms, Fraction(0))}"
    return "right", what


def tally(seed, count):
    pool = t.ExprPool()
    b, cases = random_cases(pool, count, seed)
    return sort_verdicts(judge(b, case) for case in cases)


if __name__ == "__main__":
    print_seeds(tally, 200, 6, 300)
