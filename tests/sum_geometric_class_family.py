"""Random sums of a geometric part with a symbolic base beside a rational part, judged by exact
partial sums.

A summand adds
  - a geometric part in the base B = a or B = b·a: c·B^(k + j), c·B^k·(B − 1), or
    c·(B^(k + 1) − B^k) (the same written as two terms);
  - a rational part that telescopes: c'/(k + p) − c'/(k + p + q), or c'·q/((k + p)(k + p + q)),
    with p ≥ 1, so no term of a range starting at k ≥ 0 is at a pole;
  - sometimes a polynomial part c₀ + c₁·k.
A sum is linear, so each such sum over lo..hi has a closed form. It is computed over lo..n for
a symbolic n (lo in 0, 1, 2), over a literal range, and over lo..∞. The value over lo..n must
equal the exact partial sums at n = lo − 1 .. lo + 7 for a in 1/3, 2, −3/2, 5/2 and b in 2, −1/2
wherever its side conditions hold (they must hold somewhere); the value over a literal range
the sum of its terms; a value over lo..∞ (only where the geometric part converges and no
polynomial part is present) the limit of the partial sums, numerically at 40 digits. A refusal
counts as refused (over lo..∞ apart), a value that fails a check as wrong.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from sum_class_mix_family import _conditions_hold, evaluate

ENVS = [{"a": Fraction(1, 3), "b": Fraction(2)}, {"a": Fraction(2), "b": Fraction(-1, 2)},
        {"a": Fraction(-3, 2), "b": Fraction(2)}, {"a": Fraction(5, 2), "b": Fraction(-1, 2)}]


class Family:
    def __init__(self, pool, rng):
        self.pool, self.rng = pool, rng
        self.k, self.a, self.b, self.n = (pool.symbol(s) for s in ("k", "a", "b", "n"))

    def num(self, q):
        q = Fraction(q)
        return self.pool.integer(q.numerator) if q.denominator == 1 else self.pool.rational(q.numerator, q.denominator)

    def coefficient(self):
        return self.num(Fraction(self.rng.choice([-3, -2, -1, 1, 2, 3]), self.rng.choice([1, 1, 2, 3])))

    def geometric(self):
        B = self.a if self.rng.random() < 0.6 else self.b * self.a
        c, k = self.coefficient(), self.k
        shape = self.rng.choice(["shifted", "times", "difference"])
        if shape == "shifted":
            return c * B ** (k + self.rng.randint(-1, 2)), "c·B^(k + j)"
        if shape == "times":
            return c * B**k * (B - 1), "c·B^k·(B − 1)"
        return c * (B ** (k + 1) - B**k), "c·(B^(k + 1) − B^k)"

    def rational(self):
        k, c = self.k, self.coefficient()
        p, q = self.rng.randint(1, 4), self.rng.randint(1, 3)
        if self.rng.random() < 0.5:
            return c / (k + p) - c / (k + p + q), "c/(k + p) − c/(k + p + q)"
        return c * q / ((k + p) * (k + p + q)), "c·q/((k + p)(k + p + q))"

    def summand(self):
        g, gw = self.geometric()
        r, rw = self.rational()
        parts = [(g, gw), (r, rw)]
        if self.rng.random() < 0.3:
            parts.append((self.coefficient() + self.coefficient() * self.k, "c₀ + c₁·k"))
        self.rng.shuffle(parts)
        term = parts[0][0]
        for p, _ in parts[1:]:
            term = term + p
        return term, " + ".join(w for _, w in parts), any(w == "c₀ + c₁·k" for _, w in parts)


def _partial(term, env, lo, hi):
    return sum((evaluate(term, {**env, "k": Fraction(j)}) for j in range(lo, hi + 1)), Fraction(0))


def judge(fam, case):
    term, what, has_poly = case
    P, k, n = fam.pool, fam.k, fam.n
    lo = fam.rng.randint(0, 2)
    name = f"{what}: {term} over {lo}..n"
    try:
        r = t.sum_definite(term, k, P.integer(lo), n)
    except t.SumError as err:
        return "refused", f"{name}: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    held = 0
    for env in ENVS:
        for nv in range(lo - 1, lo + 8):
            e = {**env, "n": Fraction(nv)}
            if not _conditions_hold(conditions, e):
                continue
            held += 1
            want = _partial(term, env, lo, nv)
            if evaluate(r.value, e) != want:
                return "wrong", f"{name} = {r.value} under {conditions} fails at {e}: the partial sum is {want}"
    if held == 0:
        return "wrong", f"{name}: the conditions {conditions} hold at no sample"
    hi = lo + fam.rng.randint(2, 6)
    name = f"{what}: {term} over {lo}..{hi}"
    try:
        r = t.sum_definite(term, k, P.integer(lo), P.integer(hi))
    except t.SumError as err:
        return "refused", f"{name}: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    for env in ENVS:
        if _conditions_hold(conditions, env) and evaluate(r.value, env) != _partial(term, env, lo, hi):
            return "wrong", f"{name} = {r.value} under {conditions} fails at {env}"
    return "right", what


def judge_infinite(fam, case):
    """The sum over lo..∞: a value must be the series' value where it converges; a refusal counts
    apart (sums with an infinite bound are evaluated for the even p-series only)."""
    term, what, has_poly = case
    P, k = fam.pool, fam.k
    lo = fam.rng.randint(0, 2)
    name = f"{what}: {term} over {lo}..∞"
    try:
        r = t.sum_definite(term, k, P.integer(lo), P.pos_infinity())
    except t.SumError as err:
        return "refused-infinite", f"{name}: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    for env in ENVS:
        base = abs(env["a"]) if "b" not in str(term) else abs(env["a"] * env["b"])
        if base >= 1 or has_poly or not _conditions_hold(conditions, env):
            continue
        with mpmath.workdps(40):
            want = mpmath.nsum(lambda j: mpmath.mpf(evaluate(term, {**env, "k": Fraction(int(j))})), [lo, mpmath.inf])
            got = evaluate(r.value, env)
            got = mpmath.mpf(got.numerator) / got.denominator if isinstance(got, Fraction) else got
            if abs(got - want) > mpmath.mpf(10) ** -30 * (1 + abs(want)):
                return "wrong", f"{name} = {r.value} fails at {env}: the series is {want}"
    return "right", what


def tally(seed, count):
    rng = random.Random(seed)
    fam = Family(t.ExprPool(), rng)
    out = {"right": [], "wrong": [], "refused": [], "refused-infinite": []}
    for _ in range(count):
        case = fam.summand()
        for verdict, detail in (judge(fam, case), judge_infinite(fam, case)):
            out[verdict].append(detail)
    return out


if __name__ == "__main__":
    seeds = [int(s) for s in sys.argv[1:]] or [1, 2, 3]
    for seed in seeds:
        out = tally(seed, 60)
        print(f"seed {seed}: right {len(out['right'])}, wrong {len(out['wrong'])}, refused {len(out['refused'])}, "
              f"refused over lo..∞ {len(out['refused-infinite'])}")
        for line in out["wrong"][:4]:
            print("   wrong:", line[:400])
        for line in out["refused"][:4] + out["refused-infinite"][:2]:
            print("   refused:", line[:300])
