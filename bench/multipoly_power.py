"""Powers of multivariate polynomials and their expansion by poly_normal: CPU time and the
longest stretch between two checkpoints.

    PYTHONPATH=build/python python3 bench/multipoly_power.py [--repeat 3]

For each base and exponent: the best CPU time of the power alone (MultiPoly.from_symbolic of the
power, which converts the base and forms p^n), of poly_normal (the power and its expression),
and, when the library records stretches (TALVORO_CHECKPOINT_STRETCH, set here), the longest
stretch of poly_normal's work between two checkpoints under an ample budget. Run it against
another build to compare (a build without the stretch record prints "-" for it).
"""
import argparse
import os

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")

import talvoro as t  # noqa: E402
from stretch_timing import best, stretch  # noqa: E402


def cases(p):
    x, y, z, w = (p.symbol(n) for n in "xyzw")
    return [
        ("(x + y + z + 1)^60", (x + y + z + 1) ** 60),
        ("(x + y + z + 1)^120", (x + y + z + 1) ** 120),
        ("(x + y + z + w + 1)^40", (x + y + z + w + 1) ** 40),
        ("(123456789123·x + y^3 + z + 1)^60", (p.integer(123456789123) * x + y**3 + z + 1) ** 60),
        ("(x^100000 + 3x^7 + 2 + y)^40", (x**100000 + 3 * x**7 + 2 + y) ** 40),
        ("(2^100·x·y + 3y^2 − 5x + 7)^30", (p.integer(2**100) * x * y + 3 * y**2 - 5 * x + 7) ** 30),
    ], [x, y, z, w]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    p = t.ExprPool()
    table, vs = cases(p)
    print(f"{'case':40s} {'power':>10s} {'poly_normal':>12s} {'stretch':>10s}  sites")
    for name, e in table:
        power = best(lambda: t.MultiPoly.from_symbolic(e, vs), args.repeat)
        normal = best(lambda: t.poly_normal(e, vs), args.repeat)
        s = stretch(lambda: t.poly_normal(e, vs))
        st = f"{s[0] * 1e3:8.2f}ms  {s[1]} .. {s[2]}" if s else "       -"
        print(f"{name:40s} {power * 1e3:8.1f}ms {normal * 1e3:10.1f}ms {st}")


if __name__ == "__main__":
    main()
