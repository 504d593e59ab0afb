"""Random definite sums whose bounds depend on a parameter n, judged by exact summation.

Each case is a term with poles (or gamma poles) at integers placed inside, outside or at the edges
of ranges such as [-n, n], [n, 2n], [1, n] and [n - 3, n]. A closed form is judged at every
integer n of a window that n's domain admits: where its side conditions hold, the sum must exist
there and the closed form must be defined and equal to it; where a side condition fails, nothing
is claimed. A refusal that says the range holds a pole for every admissible n is checked against
the same window.

Run as a script to print the counts of wrong, right and refused cases for the fixed seeds.
"""

import random
import re
import sys
from fractions import Fraction

import mpmath

import talvoro
from exact_eval import gamma_at_integer as gamma_exact
from exact_eval import exact_eval as value
from judges import range_sum, sort_verdicts_excluded

# The integers n at which every case is judged (those that n's domain admits).
N_WINDOW = range(-10, 13)

DOMAINS = {
    None: lambda v: True,
    "Integer": lambda v: True,
    "Positive": lambda v: v >= 1,
    "NonNegative": lambda v: v >= 0,
}


_CONDITION = re.compile(r"^(.*) (≠ 0|> 0|∈ (\w+))$")


def _python_text(text):
    """The displayed expression as Python over Fractions: integers as F(...), ^ as **."""
    text = re.sub(r"\d+", lambda m: f"F({m.group(0)})", text)
    return text.replace("^", "**")


def _numeric_value(text, env):
    """The displayed expression at 60 digits, rounded to a Fraction (0 where it is 0 to 50
    digits); None at a pole of Γ or a division by 0."""
    def gamma(z):
        if z == int(z) and z <= 0:
            raise ZeroDivisionError("gamma at a pole")
        return mpmath.gamma(z)

    with mpmath.workdps(60):
        scope = {"F": mpmath.mpf, "gamma": gamma,
                 **{name: mpmath.mpf(q.numerator) / q.denominator for name, q in env.items()}}
        try:
            v = eval(_python_text(text), {"__builtins__": {}}, scope)  # noqa: S307 - test input
        except ZeroDivisionError:
            return None
        if abs(v) < mpmath.mpf(10) ** -50:
            return Fraction(0)
        return Fraction(mpmath.nstr(v, 50, min_fixed=-mpmath.inf, max_fixed=mpmath.inf))


def condition_holds(text, env):
    """Whether a displayed side condition holds under env; a condition that cannot be evaluated
    there (it divides by zero, say) does not hold."""
    m = _CONDITION.match(text)
    assert m, text
    scope = {"F": Fraction, "gamma": gamma_exact, **env}
    try:
        v = eval(_python_text(m.group(1)), {"__builtins__": {}}, scope)  # noqa: S307 - test input
    except ZeroDivisionError:
        return False
    except ValueError:
        # Γ at a non-integer has no rational value: the condition is read at 60 digits instead
        # (1/Γ(a + 1) ≠ 0 at a = 1/3).
        v = _numeric_value(m.group(1), env)
        if v is None:
            return False
    if m.group(2) == "≠ 0":
        return v != 0
    if m.group(2) == "> 0":
        return v > 0
    domain = m.group(3)
    if domain == "NonNegative":
        return v >= 0
    if domain == "Positive":
        return v > 0
    if domain == "Integer":
        return v.denominator == 1
    return True


def _linear(pool, k, roots):
    out = pool.integer(1)
    for r in roots:
        out = out * (k - r)
    return out


def random_cases(pool, k, count, seed):
    """(term, lo, hi, n, description) with n a fresh symbol of a random domain per case."""
    rng = random.Random(seed)
    symbols = {d: pool.symbol("n", getattr(talvoro.Domain, d)) if d else pool.symbol("n") for d in DOMAINS}
    shapes = [
        ("[-n+a, n+b]", lambda n, a, b: (-n + a, n + b)),
        ("[n+a, 2n+b]", lambda n, a, b: (n + a, 2 * n + b)),
        ("[1+a, n+b]", lambda n, a, b: (pool.integer(1 + a), n + b)),
        ("[n-3+a, n+b]", lambda n, a, b: (n - 3 + a, n + b)),
        ("[a, -n+b]", lambda n, a, b: (pool.integer(a), -n + b)),
    ]
    cases = []
    for _ in range(count):
        kind = rng.choice(["tele", "pair", "geo", "gamma", "poly"])
        c = pool.integer(rng.choice([1, -2, 3]))
        if kind == "poly":
            term = c * _linear(pool, k, [rng.randint(-3, 3) for _ in range(rng.randint(1, 3))])
        elif kind == "pair":
            r, j = rng.randint(-4, 4), rng.randint(1, 3)
            term = c * _linear(pool, k, [r, r - j]) ** -1
        elif kind == "gamma":
            r = rng.randint(-3, 3)
            term = (k - r) * talvoro.gamma(k - r + 1)
        else:
            num = c * _linear(pool, k, [rng.randint(-3, 3) for _ in range(rng.randint(0, 1))])
            f = num * _linear(pool, k, [rng.randint(-4, 4) for _ in range(rng.randint(1, 2))]) ** -1
            f1 = talvoro.subs(f, {k: k + 1})
            term = talvoro.cancel(f1 - f if kind == "tele" else 2 * f1 - f, [k])
            if kind == "geo":
                term = term * pool.integer(2) ** k
        domain = rng.choice(list(DOMAINS))
        n = symbols[domain]
        name, shape = rng.choice(shapes)
        lo, hi = shape(n, rng.randint(-2, 2), rng.randint(-2, 2))
        cases.append((term, lo, hi, domain, f"{kind} {term} over {name} with n {domain or 'plain'}"))
    return cases


def judge(pool, k, case):
    """('right' | 'wrong' | 'refused', detail, excluded): excluded counts the admissible n where a
    side condition fails although the sum exists there."""
    term, lo, hi, domain, what = case
    admissible = [v for v in N_WINDOW if DOMAINS[domain](v)]

    def brute(v):
        env = {"n": Fraction(v)}
        a, b = value(lo, env), value(hi, env)
        return range_sum(lambda j: value(term, {"k": Fraction(j), **env}), int(a), int(b))

    def exists(v):
        try:
            brute(v)
            return True
        except ZeroDivisionError:
            return False

    try:
        r = talvoro.sum_definite(term, k, lo, hi)
    except talvoro.SumError as err:
        text = str(err).split("Remediation")[0]
        if "for every" in text:
            defined = [v for v in admissible if exists(v)]
            if defined:
                return "wrong", f"{what}: refused as having no value for every n, but n = {defined} have one", 0
        return "refused", f"{what}: {err.code}", 0
    conditions = r.steps[0]["side_conditions"]
    excluded = 0
    for v in admissible:
        env = {"n": Fraction(v)}
        if not all(condition_holds(c, env) for c in conditions):
            excluded += exists(v)
            continue
        try:
            expected = brute(v)
        except ZeroDivisionError:
            expected = None
        try:
            got = value(r.value, env)
        except ZeroDivisionError:
            got = None
        claim = f"{what}: {r.value} under {conditions} at n = {v}"
        if got is None:
            # Undefined where the conditions admit n: a division by zero nobody was told of.
            sum_text = "has no value" if expected is None else "exists"
            return "wrong", f"{claim} is undefined (the sum {sum_text})", excluded
        if expected is None:
            return "wrong", f"{claim} is {got}, where the sum has no value", excluded
        if got != expected:
            return "wrong", f"{claim} is {got}, the sum is {expected}", excluded
    return "right", what, excluded


def tally(seed, count):
    pool = talvoro.ExprPool()
    k = pool.symbol("k")
    return sort_verdicts_excluded(judge(pool, k, case) for case in random_cases(pool, k, count, seed))


if __name__ == "__main__":
    seeds = [int(s) for s in sys.argv[1:]] or [1, 2, 3]
    for seed in seeds:
        out, excluded = tally(seed, 200)
        print(f"seed {seed}: wrong {len(out['wrong'])}, right {len(out['right'])}, refused {len(out['refused'])}; "
              f"defined sums excluded by a condition: {excluded}")
        false_values = [w for w in out["wrong"] if "is undefined" not in w]
        print(f"   of the wrong: {len(false_values)} give a value where the sum has none or another one, "
              f"{len(out['wrong']) - len(false_values)} are undefined at an admitted n")
        for line in out["wrong"][:3]:
            print("   wrong:", line[:400])
