"""Seeded random limits of powers of exponentials with complex exponents: K·x^k·exp(m·x)·exp(u)^w
with u = (α + βi)·x + γ, β ≠ 0, w = p + qi not an integer, at ±∞ (and the same in 1/x at 0 from
either side). On the principal branch exp(u)^w = exp(w·(Re u + iθ)) with θ = arg exp(u) in
(−π, π], turning without bound, so |exp(u)^w| = exp(p·Re u − q·θ): exp(p·Re u) times a factor
between exp(−|q|·π) and exp(|q|·π). The whole tends to 0 exactly when its modulus does, which
the rate R = m + p·α of the exponential part decides (and k when R = 0); otherwise its modulus
grows, or stays bounded away from 0, while its argument or modulus keeps turning: no limit, and
a refusal is the right answer.

mpmath (60 digits, principal branches) confirms each case with |v| = 40, 80, 160 and 10^12: the
modulus lies below |K|·|v|^k·exp(−|R|·|v| + |p| + |q|·π), a bound that tends to 0 (below 10^-3
at the last probe), or, for a case without a limit, the values near |v| = 160 do not settle.

    PYTHONPATH=build/python python3 tests/exp_power_family.py [count] [seed]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from judges import VERDICTS, count_verdicts, print_details
from mp_eval import mp_value


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def exp_power_cases(p, count, seed):
    """(label, expr, point, direction, tends_to_zero, env_point): the point is "+inf", "-inf",
    "0+" or "0-"; env_point(t) is x at the probe t → ∞."""
    rng = random.Random(seed)
    x = p.symbol("x")
    I = p.imaginary_unit()
    out = []
    for _ in range(count):
        place = rng.choice(["+inf", "+inf", "-inf", "0+", "0-"])
        v = x if place in ("+inf", "-inf") else 1 / x  # the variable that tends to ±∞
        sv = 1 if place in ("+inf", "0+") else -1      # its sign there
        alpha = Fraction(rng.choice([-2, -1, 1, 2, 3]), rng.choice([1, 1, 2]))
        beta = Fraction(rng.choice([-3, -1, 1, 2]), rng.choice([1, 2]))
        gamma = rng.choice([0, 0, 1, "i"])
        pw = Fraction(rng.choice([-2, -1, 1, 2, 3]), rng.choice([1, 2, 3]))
        qw = Fraction(rng.choice([-2, -1, 0, 1, 2]), rng.choice([1, 2]))
        if qw == 0 and pw.denominator == 1:
            pw += Fraction(1, 2)
        m = rng.choice([0, 0, 0, 1, -1, 2]) * Fraction(rng.choice([1, 1, 2]), rng.choice([1, 2]))
        k = rng.randint(-3, 5)
        K = Fraction(rng.randint(1, 9), rng.randint(1, 3)) * rng.choice([1, -1])
        u = (_q(p, alpha) + _q(p, beta) * I) * v
        if gamma == 1:
            u = u + 1
        elif gamma == "i":
            u = u + I
        w = _q(p, pw) + _q(p, qw) * I
        power = t.sqrt(t.exp(u)) if (pw, qw) == (Fraction(1, 2), 0) and rng.random() < 0.5 else t.exp(u) ** w
        e = _q(p, K) * v ** p.integer(k) * t.exp(_q(p, m) * v) * power
        # log|e| = k·log|v| + (m + pw·α)·v + bounded: to 0 when that tends to −∞
        R = m + pw * alpha
        growth = R * sv
        zero = growth < 0 or (growth == 0 and k < 0)  # |v|^k decides when R = 0
        label = f"{K}·v^{k}·exp({m}·v)·exp(({alpha} + {beta}i)·v + {gamma})^({pw} + {qw}i) at {place}"
        point = {"+inf": p.pos_infinity(), "-inf": -p.pos_infinity(), "0+": p.integer(0), "0-": p.integer(0)}[place]
        direction = {"0+": "+", "0-": "-"}.get(place)
        at = {"+inf": lambda s: s, "-inf": lambda s: -s, "0+": lambda s: 1 / s, "0-": lambda s: -1 / s}[place]
        out.append((label, e, x, point, direction, zero, at, (R, k, pw, qw, K)))
    return out


def mp_confirms(case):
    label, e, x, point, direction, zero, at, (R, k, pw, qw, K) = case
    with mpmath.workdps(60):
        if zero:
            # |e| ≤ |K|·|v|^k·exp(R·v + |p| + |q|·π) at every probe (|v| = s), and the bound
            # itself is below 10^-3 at the last one
            def bound(s):
                return abs(mpmath.mpf(K.numerator) / K.denominator) * mpmath.mpf(s) ** k * mpmath.exp(
                    -abs(mpmath.mpf(R.numerator) / R.denominator) * s + abs(mpmath.mpf(pw.numerator) / pw.denominator) + abs(mpmath.mpf(qw.numerator) / qw.denominator) * mpmath.pi)
            ss = (40, 80, 160, 10**12)
            ok = all(abs(mp_value(e, {"x": at(mpmath.mpf(s))})) <= bound(s) * (1 + mpmath.mpf(10) ** -20) for s in ss)
            return ok and bound(ss[-1]) < mpmath.mpf(10) ** -3
        # no limit: the values near v = 160 do not settle, or the modulus grows
        far = [mp_value(e, {"x": at(mpmath.mpf(160) + j / mpmath.mpf(7))}) for j in range(8)]
        spread = max(abs(a - b) for a in far for b in far)
        return spread > mpmath.mpf(10) ** -6 * (1 + min(abs(f) for f in far))


def judge(case):
    """("right" | "wrong" | "refused with a limit", detail)."""
    label, e, x, point, direction, zero, at, _ = case
    try:
        got = t.limit(e, x, point, direction)
    except t.LimitError as err:
        text = str(err).splitlines()[0]
        return ("refused with a limit" if zero else "right"), f"{label}: {text}"
    s = str(got.value)
    return ("right" if zero and s == "0" else "wrong"), f"{label}: got {s}"


def judge_confirmed(case):
    """The verdict on a case whose vanishing mpmath confirms first."""
    assert mp_confirms(case), case[0]
    return judge(case)


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 300
    seed = int(argv[2]) if len(argv) > 2 else 1
    kept = ("wrong", "refused with a limit")
    tally, shown = count_verdicts((judge_confirmed(case) for case in exp_power_cases(t.ExprPool(), n, seed)),
                                  VERDICTS[:2] + kept[1:], kept)
    print(f"powers of exponentials ({n}, seed {seed}): {tally}")
    print_details(shown, int(argv[3]) if len(argv) > 3 else 8)


if __name__ == "__main__":
    main(sys.argv)
