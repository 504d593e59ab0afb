"""Seeded random limits whose values turn late: a power of a logarithm against a small power, an
iterated logarithm against a small power of the logarithm, an exponential of a root of the
logarithm against a power of it. The slower factor dominates far beyond where a few probes
look (log(x)^50/x^(1/10) grows until x = e^500 before it falls to 0), so a numeric check that
stops early sees the wrong trend.

Each limit is known by construction, from the comparison of growth classes: for every ε > 0
and N, log(x)^N = o(x^ε), log(log(x))^N = o(log(x)^ε), log(x)^N = o(exp(log(x)^α)) for
0 < α < 1 and exp(log(x)^α) = o(x^ε); at 0+ the same with x replaced by 1/x, and at 1+ with x
replaced by 1/(x − 1). An answer is "right" when it is that value, "wrong" when it is another,
"refused" when a LimitError is raised; a refusal by the numeric cross-checks of the value found
(its message says the value is contradicted, or not confirmed, by the values near the point) is
counted apart from one where no method found a value.

Run as a script to count the verdicts:
    PYTHONPATH=build/python python3 tests/late_turn_family.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import talvoro as t
from judges import LIMIT_VERDICTS, count_verdicts, judge_exact_limit, print_details


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def late_turn_cases(p, count, seed):
    """(label, expr, var, point, direction, want): want is ("value", Fraction) or ("inf", ±1)."""
    rng = random.Random(seed)
    x = p.symbol("x")
    inf = p.pos_infinity()
    zero, one = p.integer(0), p.integer(1)
    out = []
    for _ in range(count):
        n = rng.randint(3, 120)
        eps = Fraction(1, rng.choice([2, 3, 5, 10, 20, 50, 100, 200]))
        alpha = Fraction(rng.choice([1, 1, 2]), 3) if rng.random() < 0.5 else Fraction(1, 2)
        c = Fraction(rng.randint(-5, 5), rng.randint(1, 3))
        scale = Fraction(rng.randint(1, 9), rng.randint(1, 4))
        shape = rng.randrange(10)
        # the variable u that tends to +∞, and where x goes: x → ∞, x → 0+ (u = 1/x), x → 1+
        place = rng.choice(["inf", "inf", "zero", "one"])
        if place == "inf":
            u, point, direction = x, inf, None
        elif place == "zero":
            u, point, direction = 1 / x, zero, "+"
        else:
            u, point, direction = 1 / (x - 1), one, "+"
        L = t.log(u)
        LL = t.log(t.log(u))
        E, N, K, A, C = _q(p, eps), p.integer(n), _q(p, scale), _q(p, alpha), _q(p, c)
        if shape == 0:
            e, want, label = K * L**N / u**E, ("value", Fraction(0)), f"log(u)^{n}/u^{eps}"
        elif shape == 1:
            e, want, label = K * u**E / L**N, ("inf", 1), f"u^{eps}/log(u)^{n}"
        elif shape == 2:
            e, want, label = C + K * L**N / u**E, ("value", c), f"{c} + log(u)^{n}/u^{eps}"
        elif shape == 3:
            e, want, label = -K * u**E / L**N, ("inf", -1), f"-u^{eps}/log(u)^{n}"
        elif shape == 4:
            e, want, label = K * LL**N / L**E, ("value", Fraction(0)), f"log(log(u))^{n}/log(u)^{eps}"
        elif shape == 5:
            e, want, label = K * L**E / LL**N, ("inf", 1), f"log(u)^{eps}/log(log(u))^{n}"
        elif shape == 6:
            e, want, label = K * t.exp(L**A) / L**N, ("inf", 1), f"exp(log(u)^{alpha})/log(u)^{n}"
        elif shape == 7:
            e, want, label = C + K * L**N / t.exp(L**A), ("value", c), f"{c} + log(u)^{n}/exp(log(u)^{alpha})"
        elif shape == 8:
            e, want, label = K * t.exp(L**A) / u**E, ("value", Fraction(0)), f"exp(log(u)^{alpha})/u^{eps}"
        else:
            e, want, label = K * u**E / t.exp(L**A), ("inf", 1), f"u^{eps}/exp(log(u)^{alpha})"
        out.append((f"{label} at {place}", e, x, point, direction, want))
    return out



def judge(case):
    """("right" | "wrong" | "refused by the check" | "refused", detail)."""
    label, e, var, point, direction, want = case
    return judge_exact_limit(label, want, lambda: t.limit(e, var, point, direction))


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 400
    seed = int(argv[2]) if len(argv) > 2 else 1
    tally, shown = count_verdicts((judge(case) for case in late_turn_cases(t.ExprPool(), n, seed)),
                                  LIMIT_VERDICTS, ("wrong", "refused by the check"))
    print(f"late turns ({n}, seed {seed}): {tally}")
    print_details(shown, 10)


if __name__ == "__main__":
    main(sys.argv)
