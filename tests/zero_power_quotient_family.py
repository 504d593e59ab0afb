"""Seeded random quotients (x^q − 0^q)/f(x) at 0 from below, from above or both, with q a
positive rational that is no integer and f(x) = x·(1 + O(x)) a real function (sin x, tan x,
sinh x, eˣ − 1, log(1 + x), x + x²). 0^q is 0 (the constructor leaves it standing). Below 0 the
principal power x^q = |x|^q·e^(iπq) is not real, so for q < 1 the modulus |x|^(q−1) grows
without bound off the real axis (no limit), while for q > 1 it tends to 0; above 0 the quotient
is real and tends to +∞ (q < 1) or 0 (q > 1).

The judge: mpmath at x = ±10^-24, ±10^-48 (100 digits) confirms the expected behaviour, and an
answer is "right" (0, +∞, or a refusal where there is no limit, whose reason must say that the
modulus grows and the values are not real), "wrong", or "refused" (a refusal where there is a
limit, or one with another reason); the time of each call is recorded.

    PYTHONPATH=build/python python3 tests/zero_power_quotient_family.py [count] [seed]
"""
import random
import sys
import time
from fractions import Fraction

import mpmath

import talvoro as t
from mp_eval import mp_value

DENOMINATORS = {"sin x": lambda x: t.sin(x), "tan x": lambda x: t.tan(x), "sinh x": lambda x: t.sinh(x),
                "exp(x) - 1": lambda x: t.exp(x) - 1, "log(1 + x)": lambda x: t.log(1 + x), "x + x^2": lambda x: x + x**2}
TRUE_REASON = "grows without bound and it is not real-valued"


def zero_power_cases(p, count, seed):
    rng = random.Random(seed)
    x = p.symbol("x")
    zero = p.integer(0)
    out = []
    for _ in range(count):
        q = Fraction(rng.choice([1, 1, 2, 3, 5]), rng.choice([2, 3, 4]))
        if q.denominator == 1:
            q += Fraction(1, 2)
        Q = p.rational(q.numerator, q.denominator)
        name = rng.choice(sorted(DENOMINATORS))
        e = (x**Q - zero**Q) / DENOMINATORS[name](x)
        direction = rng.choice(["-", "-", "+", None])
        # expected: "0", "inf" or "none"
        if q > 1:
            want = "0"
        else:
            want = "inf" if direction == "+" else "none"
        out.append((f"(x^{q} - 0^{q})/({name}) at 0{direction or ''}", e, x, direction, want, q))
    return out


def mp_confirms(case):
    label, e, x, direction, want, q = case
    with mpmath.workdps(100):
        sides = {"+": [1], "-": [-1]}.get(direction, [1, -1])
        for s in sides:
            ys = [mp_value(e, {"x": s * mpmath.mpf(10) ** -k}) for k in (24, 48)]
            if want == "0" and not abs(ys[1]) < abs(ys[0]) < 1e-5:
                return False
            if want == "inf" and not (mpmath.im(ys[1]) == 0 and ys[1] > ys[0] > 1e5):
                return False
            if want == "none" and s < 0 and not (abs(ys[1]) > abs(ys[0]) > 1e5 and abs(mpmath.im(ys[1])) > 1e5):
                return False
    return True


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 100
    seed = int(argv[2]) if len(argv) > 2 else 1
    tally = {"right": 0, "wrong": 0, "refused": 0}
    times, shown = [], []
    pool = t.ExprPool()
    for case in zero_power_cases(pool, n, seed):
        assert mp_confirms(case), case[0]
        verdict, secs, detail = judge(pool, case)
        tally[verdict] += 1
        times.append(secs)
        if verdict != "right":
            shown.append(detail)
    times.sort()
    print(f"(x^q - 0^q)/f(x) ({n}, seed {seed}): {tally}, median {times[len(times) // 2]:.3f}s, "
          f"slowest {times[-1]:.3f}s")
    for s in shown[:8]:
        print("   " + s)


def judge(pool, case):
    label, e, x, direction, want, q = case
    start = time.perf_counter()
    try:
        got = str(t.limit(e, x, pool.integer(0), direction).value)
    except t.LimitError as err:
        secs = time.perf_counter() - start
        text = str(err).splitlines()[0]
        if want == "none":
            return ("right" if TRUE_REASON in text else "refused"), secs, f"{label}: {text}"
        return "refused", secs, f"{label}: {text}"
    secs = time.perf_counter() - start
    ok = (want == "0" and got == "0") or (want == "inf" and got == "∞")
    return ("right" if ok else "wrong"), secs, f"{label}: got {got}"


if __name__ == "__main__":
    main(sys.argv)
