"""Seeded random limits that converge or turn too slowly for any probe to see the end: a tiny
power (x^(1/10^30) at 0+ is 1 − 2·10^-16 at 2^-(2^48)), a tiny power of a logarithm, an
exponential of a power of the logarithm close to 1 against a small power (exp(log(x)^(9/10)) is
still far larger than x^(1/100) at x = 2^(2^48); it falls behind at x = e^(10^20)), a power
against the exponential of a small root (x^30·exp(−x^(1/1000))), a power of a logarithm beside a
small power written at 0+ (x^(1/100)·log(x)^100), and the sum c + log(x)^n/x^ε, times a factor
(2 + sin x)^0 = 1 now and then.

Each value is the one the comparison of growth classes gives (for ε > 0 and every N:
log(u)^N = o(u^ε), exp(log(u)^α) = o(u^ε) for α < 1, u^N = o(exp(u^ε))), with u → +∞ standing
for x at +∞, −x at −∞, 1/x at 0+, −1/x at 0−, 1/x² at 0 (both sides), 1/(x − 1) at 1+ or
1/(2 − x) at 2−. mpmath confirms it far past every turn,
at log u = e^2000 and e^3000 (e^(10^8) and e^(2·10^8) for the iterated logarithm), from a formula in u written beside the expression: the distance to
the value shrinks between them (to below 10^-6), or the values grow past 10^6 with the sign
claimed; tiny powers of a logarithm need only move the right way.

An answer is "right" when it is that value, "wrong" when it is another, "refused by the check"
when the numeric checks of the value found refuse it, and "refused" otherwise.

    PYTHONPATH=build/python python3 tests/slow_turn_family.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from judges import LIMIT_VERDICTS, count_verdicts, judge_exact_limit, print_details



def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def _mq(f):
    return mpmath.mpf(f.numerator) / f.denominator


def slow_turn_cases(p, count, seed):
    """(label, expr, var, point, direction, want, mp): want is ("value", Fraction) or ("inf", ±1);
    mp(L) is, in mpmath at log u = L, the expression less its value (a finite one), or the
    expression (an infinite one): the difference is formed without the value, which would swamp
    it; for exp(±u^ε) the logarithm of its modulus (mp.log), as the number overflows."""
    rng = random.Random(seed)
    x = p.symbol("x")
    inf = p.pos_infinity()
    out = []
    for _ in range(count):
        place = rng.choice(["inf", "inf", "-inf", "zero", "zero", "zero-", "zero±", "one", "2-"])
        if place == "inf":
            u, point, direction = x, inf, None
        elif place == "-inf":
            u, point, direction = -x, -inf, None
        elif place == "zero":
            u, point, direction = 1 / x, p.integer(0), "+"
        elif place == "zero-":
            u, point, direction = -1 / x, p.integer(0), "-"
        elif place == "zero±":
            u, point, direction = x**-2, p.integer(0), None
        elif place == "one":
            u, point, direction = 1 / (x - 1), p.integer(1), "+"
        else:
            u, point, direction = 1 / (2 - x), p.integer(2), "-"
        L = t.log(u)
        K = Fraction(rng.randint(1, 9), rng.randint(1, 4))
        c = Fraction(rng.randint(-5, 5), rng.randint(1, 3))
        n = rng.randint(1, 120)
        eps = Fraction(1, rng.choice([10, 30, 100, 300, 1000, 3000]))
        tiny = Fraction(1, 10 ** rng.randint(3, 40))
        alpha = Fraction(rng.choice([3, 4, 9, 19, 49]), rng.choice([4, 5, 10, 20, 50]))
        if alpha >= 1:
            alpha = Fraction(9, 10)
        Kq, C, N, Eq, Tq, A = _q(p, K), _q(p, c), p.integer(n), _q(p, eps), _q(p, tiny), _q(p, alpha)
        mK, mc, me, mt, ma = _mq(K), _mq(c), _mq(eps), _mq(tiny), _mq(alpha)
        one = p.integer(1)
        unit = (2 + t.sin(x)) ** p.integer(0) if rng.random() < 0.3 else one
        shape = rng.randrange(13)
        if shape == 0:  # a tiny power
            e, want, label = C + Kq * unit / u**Tq, ("value", c), f"{c} + {K}/u^{tiny}"
            mp = lambda LU: mK * mpmath.exp(-mt * LU)
        elif shape == 1:  # a tiny power of the logarithm
            tl = Fraction(1, 10 ** rng.randint(2, 12))
            Tl = _q(p, tl)
            e, want, label = Kq * unit * L ** (-Tl), ("value", Fraction(0)), f"{K}·log(u)^(-{tl})"
            mp = lambda LU, tl=tl: mK * mpmath.power(LU, -_mq(tl))
            mp.slow = True
        elif shape == 2:  # c + log^n/u^ε
            e, want, label = C + Kq * L**N / u**Eq * unit, ("value", c), f"{c} + {K}·log(u)^{n}/u^{eps}"
            mp = lambda LU: mK * mpmath.power(LU, n) * mpmath.exp(-me * LU)
        elif shape == 3:  # exp(log^α)/u^ε → 0
            e, want, label = Kq * t.exp(L**A) / u**Eq * unit, ("value", Fraction(0)), f"{K}·exp(log(u)^{alpha})/u^{eps}"
            mp = lambda LU: mK * mpmath.exp(mpmath.power(LU, ma) - me * LU)
        elif shape == 4:  # u^ε/exp(log^α) → ∞
            e, want, label = Kq * u**Eq / t.exp(L**A), ("inf", 1), f"{K}·u^{eps}/exp(log(u)^{alpha})"
            mp = lambda LU: mK * mpmath.exp(me * LU - mpmath.power(LU, ma))
        elif shape == 5:  # u^n·exp(−u^ε) → 0
            e, want, label = Kq * u**N * t.exp(-(u**Eq)), ("value", Fraction(0)), f"{K}·u^{n}·exp(-u^{eps})"
            mp = lambda LU: mpmath.log(mK) + n * LU - mpmath.exp(me * LU)
            mp.log, mp.far = True, (50, 100)
        elif shape == 6:  # exp(u^ε)/u^n → −∞ (negated)
            e, want, label = -Kq * t.exp(u**Eq) / u**N, ("inf", -1), f"-{K}·exp(u^{eps})/u^{n}"
            mp = lambda LU: mpmath.log(mK) + mpmath.exp(me * LU) - n * LU
            mp.log, mp.far = True, (50, 100)
        elif shape == 7:  # a small power beside a power of the logarithm, written in x at 0
            if place in ("zero", "zero-"):
                X = x if place == "zero" else -x
                e, label = X**Eq * t.log(X) ** N * unit, f"(±x)^{eps}·log(±x)^{n}"
                mp = lambda LU: mpmath.exp(-me * LU) * (-LU) ** n
            else:
                e, label = L**N / u**Eq, f"log(u)^{n}/u^{eps}"
                mp = lambda LU: mpmath.power(LU, n) * mpmath.exp(-me * LU)
            want = ("value", Fraction(0))
        elif shape == 8:  # c − log(log u)^n/log(u)^ε
            e, want, label = C - Kq * t.log(L) ** N / L**Eq, ("value", c), f"{c} - {K}·log(log(u))^{n}/log(u)^{eps}"
            mp = lambda LU: -mK * mpmath.power(mpmath.log(LU), n) * mpmath.power(LU, -me)
            mp.far = (10**8, 2 * 10**8)  # log(log u)^n falls behind log(u)^ε at log u = e^(10^5) to e^(5·10^6)
        elif shape == 9:  # a tiny power that grows
            if rng.random() < 0.5:
                e, label = Kq * u**Tq, f"{K}·u^{tiny}"
                mp = lambda LU: mK * mpmath.exp(mt * LU)
            else:
                tl = Fraction(1, 10 ** rng.randint(2, 12))
                e, label = Kq * L ** _q(p, tl), f"{K}·log(u)^{tl}"
                mp = lambda LU, tl=tl: mK * mpmath.power(LU, _mq(tl))
                mp.slow = True
            want = ("inf", 1)
        elif shape == 11:  # two slow parts: c + log(u)^n/u^ε − log(log u)^m/log(u)^δ
            m = rng.randint(1, 40)
            dl = Fraction(1, rng.choice([10, 100, 1000]))
            e = C + Kq * L**N / u**Eq - t.log(L) ** p.integer(m) / L ** _q(p, dl)
            want, label = ("value", c), f"{c} + {K}·log(u)^{n}/u^{eps} - log(log(u))^{m}/log(u)^{dl}"

            def mp(LU, m=m, dl=dl):
                # the first part, far below the second out there, is left out once its exponent
                # passes −10^7 (mpmath would form a number with millions of digits in it)
                head = n * mpmath.log(LU) - me * LU
                first = mK * mpmath.exp(head) if head > -(10**7) else 0
                return first - mpmath.power(mpmath.log(LU), m) * mpmath.power(LU, -_mq(dl))

            mp.far = (10**8, 2 * 10**8)
        elif shape == 12:  # a tiny power of u beside a tiny power of its logarithm
            tl = Fraction(1, 10 ** rng.randint(2, 9))
            e = C + Kq * u ** (-Tq) * L ** (-_q(p, tl))
            want, label = ("value", c), f"{c} + {K}·u^(-{tiny})·log(u)^(-{tl})"
            mp = lambda LU, tl=tl: mK * mpmath.exp(-mt * LU) * mpmath.power(LU, -_mq(tl))
            mp.slow = True
        else:  # c + log^n·exp(−log^α)
            e, want, label = C + Kq * L**N / t.exp(L**A), ("value", c), f"{c} + {K}·log(u)^{n}/exp(log(u)^{alpha})"
            mp = lambda LU: mK * mpmath.power(LU, n) * mpmath.exp(-mpmath.power(LU, ma))
        out.append((f"{label} at {place}", e, x, point, direction, want, mp))
    return out


def mp_confirms(case):
    """mpmath at log u = e^2000 and e^3000 (u itself is never formed) agrees with the value."""
    label, e, var, point, direction, want, mp = case
    with mpmath.workdps(50):
        ys = [mp(mpmath.exp(T)) for T in getattr(mp, "far", (2000, 3000))]
        kind, ref = want
        if getattr(mp, "log", False):  # log |f − L| or log |f|: the values themselves overflow
            return ys[1] > ys[0] > 14 if kind == "inf" else ys[1] < ys[0] < -14
        if kind == "inf":
            far = getattr(mp, "slow", False) or ref * ys[1] > 10**6
            return all(mpmath.im(y) == 0 for y in ys) and ref * ys[1] > ref * ys[0] and far
        d = [abs(y) for y in ys]
        return d[1] < d[0] and (d[1] < mpmath.mpf(10) ** -6 or getattr(mp, "slow", False))


def judge(case):
    """("right" | "wrong" | "refused by the check" | "refused", detail)."""
    label, e, var, point, direction, want, mp = case
    return judge_exact_limit(label, want, lambda: t.limit(e, var, point, direction))


def judge_confirmed(case):
    """The verdict on a case whose expected value mpmath confirms first."""
    assert mp_confirms(case), case[0]
    return judge(case)


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 400
    seed = int(argv[2]) if len(argv) > 2 else 1
    tally, shown = count_verdicts((judge_confirmed(case) for case in slow_turn_cases(t.ExprPool(), n, seed)),
                                  LIMIT_VERDICTS, ("wrong", "refused by the check", "refused"))
    print(f"slow turns ({n}, seed {seed}): {tally}")
    print_details(shown, int(argv[3]) if len(argv) > 3 else 12)


if __name__ == "__main__":
    main(sys.argv)
