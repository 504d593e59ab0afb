"""Factorisations over Z of products of dense polynomials in two variables, which run in steps (an
image's factors lifted in the other variable, then recombined): time of `MultiPoly.factor_z` beside
python-flint's fmpz_mpoly factorisation of the same polynomial, and the longest stretch between two
checkpoints under an ample budget (CPU time).

    PYTHONPATH=build/python python3 bench/factor_bivariate_steps.py [--repeat 3]
"""
import argparse
import os
import random

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")

import flint  # noqa: E402
import talvoro as t  # noqa: E402
from factor_z_steps import _best, _stretch  # noqa: E402

NAMES = ("x", "y")


def _dense(rng, ctx, degree, bits, total=True):
    """Random coefficients on 60 % of the monomials of total degree (or degree in each variable)
    at most `degree`, with x^degree present."""
    terms = {(i, j): rng.randint(-2**bits, 2**bits) for i in range(degree + 1) for j in range(degree + 1)
             if (not total or i + j <= degree) and rng.random() < 0.6}
    terms[(degree, 0)] = rng.randint(1, 2**bits)
    return ctx.from_dict({e: c for e, c in terms.items() if c})


def _cases():
    rng = random.Random(11)
    ctx = flint.fmpz_mpoly_ctx.get(NAMES, "lex")
    out = []
    for name, shape in [("2 × total degree 10, 6 bits", [(10, 6, True)] * 2),
                        ("3 × total degree 25, 6 bits", [(25, 6, True)] * 3),
                        ("2 × total degree 40, 6 bits", [(40, 6, True)] * 2),
                        ("2 × degree 12 in each, 30 bits", [(12, 30, False)] * 2),
                        ("4 × total degree 12, 6 bits", [(12, 6, True)] * 4)]:
        product = ctx.from_dict({(0, 0): 1})
        for degree, bits, total in shape:
            product *= _dense(rng, ctx, degree, bits, total)
        out.append((name, product))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    pool = t.ExprPool()
    xs = [pool.symbol(n) for n in NAMES]
    print(f"{'case':34} {'talvoro':>9} {'flint':>9}  longest stretch")
    for name, product in _cases():
        terms = [pool.integer(int(c)) * xs[0]**i * xs[1]**j for (i, j), c in product.to_dict().items()]
        poly = t.MultiPoly.from_symbolic(pool.add(terms), xs)
        ours = _best(poly.factor_z, args.repeat)
        theirs = _best(product.factor, args.repeat)
        print(f"{name:34} {ours:8.3f}s {theirs:8.3f}s  {_stretch(poly.factor_z)}")


if __name__ == "__main__":
    main()
