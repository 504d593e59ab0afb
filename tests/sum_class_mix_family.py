"""Random sums of parts of different classes, each part summable alone, judged by exact
arithmetic (mpmath at 60 digits where Γ is read at a non-integer).

A summand adds two or three pieces of different classes, each a difference g(k + 1) − g(k) of a
term g or a term whose sum is known, written as users write them:
  - rational: c/(k + p) − c/(k + p + q) or c·q/((k + p)(k + p + q)), or the same in the index
    k + a (a parameter);
  - polynomial: c₀ + c₁·k + c₂·k², a coefficient possibly the parameter c;
  - gamma: Γ(k + b + 1) − Γ(k + b), or (k + b)·Γ(k + b) − Γ(k + b), b an integer or a + j, or
    Δ[(k + a)·Γ(k + b)];
  - central binomial: Δ[k·Γ(2k + 1)/(Γ(k + 1)²·4^k)];
  - geometric: q^k, or Δ[(k + β)·q^k] with q in 2, 3, 1/2, −2 and β an integer or a.
A sum is linear, so every such summand is summable. An antidifference G must satisfy
G(k + 1) − G(k) = t(k) at k = 0 .. 10, the sum over 1..n must equal the partial sums at
n = 0 .. 8 wherever its side conditions hold (at some of them), and the sum over a literal range
must equal the sum of its terms; at a = 1/3, 2 and 5/2 and c = 3/2. A refusal counts as refused,
a value that fails a check as wrong.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import math
import random
from fractions import Fraction

import mpmath

import talvoro as t
from judges import print_seeds, range_sum, sort_verdicts
from sum_ranges import condition_holds

ENVS = [{"a": Fraction(1, 3), "c": Fraction(3, 2)}, {"a": Fraction(2), "c": Fraction(3, 2)},
        {"a": Fraction(5, 2), "c": Fraction(-2)}]
TOLERANCE = mpmath.mpf(10) ** -40


def evaluate(e, env):
    """The value of e at env: a Fraction while exact, an mpmath number where Γ is read at a
    non-integer; ZeroDivisionError at a pole."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return Fraction(int(node[1]))
    if tag == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return sum((evaluate(x, env) for x in node[1]), Fraction(0))
    if tag == "mul":
        out = Fraction(1)
        for x in node[1]:
            out = out * evaluate(x, env)
        return out
    if tag == "pow":
        base, ex = evaluate(node[1], env), evaluate(node[2], env)
        if isinstance(ex, Fraction) and ex.denominator == 1:
            if base == 0 and ex < 0:
                raise ZeroDivisionError("0 to a negative power")
            return base ** int(ex)
        return mpmath.power(_mp(base), _mp(ex))
    if tag == "func" and node[1] == "gamma":
        x = evaluate(node[2][0], env)
        if isinstance(x, Fraction) and x.denominator == 1:
            if x <= 0:
                raise ZeroDivisionError("gamma at a pole")
            return Fraction(math.factorial(int(x) - 1))
        return mpmath.gamma(_mp(x))
    raise ValueError(f"no value for {tag} {node[1] if len(node) > 1 else ''}")


def _mp(x):
    return mpmath.mpf(x.numerator) / x.denominator if isinstance(x, Fraction) else x


def close(x, y):
    if isinstance(x, Fraction) and isinstance(y, Fraction):
        return x == y
    x, y = _mp(x), _mp(y)
    return abs(x - y) <= TOLERANCE * max(1, abs(x), abs(y))


class Pieces:
    def __init__(self, pool, rng):
        self.pool, self.rng = pool, rng
        self.k, self.a, self.c = pool.symbol("k"), pool.symbol("a"), pool.symbol("c")

    def num(self, q):
        q = Fraction(q)
        return self.pool.integer(q.numerator) if q.denominator == 1 else self.pool.rational(q.numerator, q.denominator)

    def difference(self, g):
        """g(k + 1) − g(k), the shifted part as substituted."""
        return t.subs(g, {self.k: self.k + 1}) - g

    def rational(self):
        rng, k = self.rng, self.k
        p, q = rng.randint(1, 3), rng.randint(1, 2)
        c = self.num(rng.choice([1, -2, Fraction(1, 3)])) if rng.random() < 0.7 else self.c
        base = k + self.a + p if rng.random() < 0.4 else k + p
        if rng.random() < 0.3:
            return c * q / (base * (base + q)), "rational"
        return c / base - c / (base + q), "rational"

    def polynomial(self):
        rng, k = self.rng, self.k
        cs = [self.num(rng.choice([1, 2, -3, Fraction(1, 2)])) for _ in range(3)]
        if rng.random() < 0.4:
            cs[rng.randrange(3)] = self.c
        return cs[0] + cs[1] * k + cs[2] * k**2, "polynomial"

    def gamma(self):
        rng, k = self.rng, self.k
        b = self.a + rng.randint(0, 2) if rng.random() < 0.5 else self.num(rng.randint(1, 3))
        if rng.random() < 0.25:
            return self.difference((k + self.a) * t.gamma(k + self.num(rng.randint(1, 2)))), "gamma"
        if rng.random() < 0.5:
            return t.gamma(k + b + 1) - t.gamma(k + b), "gamma"
        return (k + b) * t.gamma(k + b) - t.gamma(k + b), "gamma"

    def central(self):
        k = self.k
        g = k * t.gamma(2 * k + 1) / (t.gamma(k + 1) ** 2 * self.pool.integer(4) ** k)
        return self.difference(g), "central binomial"

    def geometric(self):
        rng, k = self.rng, self.k
        q = self.num(rng.choice([2, 3, Fraction(1, 2), -2]))
        if rng.random() < 0.4:
            return q**k, "geometric"
        shift = self.a if rng.random() < 0.3 else self.num(rng.randint(-1, 2))
        return self.difference((k + shift) * q**k), "geometric"

    def summand(self):
        makers = [self.rational, self.polynomial, self.gamma, self.central, self.geometric]
        chosen = self.rng.sample(makers, self.rng.choice([2, 2, 3]))
        parts = [m() for m in chosen]
        term = parts[0][0]
        for p, _ in parts[1:]:
            term = term + p
        return term, " + ".join(w for _, w in parts)


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    b = Pieces(pool, rng)
    return b, [b.summand() for _ in range(count)]


def _conditions_hold(conditions, env):
    try:
        return all(condition_holds(c, env) for c in conditions)
    except (ValueError, TypeError, NameError):
        return False


def judge(b, case):
    term, what = case
    k, pool = b.k, b.pool
    try:
        G = t.sum_indefinite(term, k).value
    except t.SumError as err:
        return "refused", f"{what}: indefinite {term}: {str(err).splitlines()[0]}"
    for env in ENVS:
        for kv in range(0, 11):
            e0 = {**env, "k": Fraction(kv)}
            got = evaluate(G, {**env, "k": Fraction(kv + 1)}) - evaluate(G, e0)
            if not close(got, evaluate(term, e0)):
                return "wrong", f"{what}: {term}: G = {G} fails G(k + 1) − G(k) = t(k) at {e0}"
    n = pool.symbol("n")
    try:
        r = t.sum_definite(term, k, pool.integer(1), n)
    except t.SumError as err:
        return "refused", f"{what}: {term} over 1..n: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    held = 0
    for env in ENVS:
        partial = Fraction(0)
        for nv in range(0, 9):
            if nv >= 1:
                partial = partial + evaluate(term, {**env, "k": Fraction(nv)})
            e = {**env, "n": Fraction(nv)}
            if not _conditions_hold(conditions, e):
                continue
            held += 1
            if not close(evaluate(r.value, e), partial):
                return "wrong", f"{what}: {term} over 1..n = {r.value} under {conditions} fails at {e}"
    if held == 0:
        return "wrong", f"{what}: {term} over 1..n: conditions {conditions} hold at no sample"
    try:
        r = t.sum_definite(term, k, pool.integer(0), pool.integer(6))
    except t.SumError as err:
        return "refused", f"{what}: {term} over 0..6: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    for env in ENVS:
        if not _conditions_hold(conditions, env):
            continue
        want = range_sum(lambda j: evaluate(term, {**env, "k": Fraction(j)}), 0, 6)
        if not close(evaluate(r.value, env), want):
            return "wrong", f"{what}: {term} over 0..6 = {r.value} under {conditions} fails at {env}"
    return "right", what


def tally(seed, count):
    pool = t.ExprPool()
    b, cases = random_cases(pool, count, seed)
    with mpmath.workdps(60):
        return sort_verdicts(judge(b, case) for case in cases)


if __name__ == "__main__":
    print_seeds(tally, 200, {"wrong": 4, "refused": 6}, {"wrong": 400, "refused": 300})
