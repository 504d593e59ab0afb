"""Products of long polynomials in one variable with large coefficients: CPU time and the longest
stretch between two checkpoints.

    PYTHONPATH=build/python python3 bench/univariate_product_steps.py [--repeat 3]

Each case multiplies two expanded polynomials A and B (MultiPoly.from_symbolic of A·B); the time
of converting A and B alone is subtracted, so what is left is the product. python-flint's
fmpz_poly product of the same operands is printed beside it (FLINT's one call), and, when the
library records stretches (TALVORO_CHECKPOINT_STRETCH, set here), the longest stretch of the
product's work between two checkpoints under an ample budget. Run it against another build to
compare (a build without the stretch record prints "-" for it).
"""
import argparse
import os
import random

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")

import flint  # noqa: E402
import talvoro as t  # noqa: E402
from stretch_timing import best, stretch  # noqa: E402


def operands():
    X = flint.fmpz_poly([0, 1])
    rng = random.Random(5)

    def rand(n, bits):
        return flint.fmpz_poly([rng.randrange(-(1 << bits), 1 << bits) for _ in range(n)])

    return [
        ("(2x − 3)^3000 · (x + 2)^150", (2 * X - 3) ** 3000, (X + 2) ** 150),
        ("(2x − 3)^6000 · (x + 2)^300", (2 * X - 3) ** 6000, (X + 2) ** 300),
        ("(2x − 3)^12000 · (x + 2)^600", (2 * X - 3) ** 12000, (X + 2) ** 600),
        ("(x + 1)^10000 · (x + 2)^40", (X + 1) ** 10000, (X + 2) ** 40),
        ("2000 × 2000 terms of 1000 bits", rand(2000, 1000), rand(2000, 1000)),
        ("20000 × 20000 terms of 200 bits", rand(20000, 200), rand(20000, 200)),
        ("20000 × 20000 terms of 60 bits (FLINT's)", rand(20000, 60), rand(20000, 60)),
    ]


def to_expr(p, x, poly):
    return p.add([p.integer(int(c)) * x ** i for i, c in enumerate(poly.coeffs()) if c != 0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print(f"{'case':44s} {'product':>10s} {'FLINT':>10s} {'stretch':>10s}  sites")
    for name, A, B in operands():
        p = t.ExprPool()
        x = p.symbol("x")
        a, b = to_expr(p, x, A), to_expr(p, x, B)
        ab = p.mul([a, b])
        conv = best(lambda: (t.MultiPoly.from_symbolic(a, [x]), t.MultiPoly.from_symbolic(b, [x])), args.repeat)
        whole = best(lambda: t.MultiPoly.from_symbolic(ab, [x]), args.repeat)
        ref = best(lambda: A * B, args.repeat)
        s = stretch(lambda: t.MultiPoly.from_symbolic(ab, [x]))
        st = f"{s[0] * 1e3:8.2f}ms  {s[1]} .. {s[2]}" if s else "       -"
        print(f"{name:44s} {(whole - conv) * 1e3:8.1f}ms {ref * 1e3:8.1f}ms {st}", flush=True)


if __name__ == "__main__":
    main()
