"""Factorisations over Z through the stepped lifting and lattice recombination, and partial
fractions over a binomial with products modulo a large cyclotomic factor: time beside
python-flint's factorisation of the same polynomial, and the longest stretch between two
checkpoints under an ample budget (thread CPU time).

    PYTHONPATH=build/python python3 bench/factor_z_steps.py [--repeat 3]

The products of dense random polynomials have a few dozen local factors, so that van Hoeij's
recombination decides them; the apart case takes powers of x modulo Φ734007 (degree 489 336).
"""
import argparse
import os
import random
import time

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")

import flint  # noqa: E402
import talvoro as t  # noqa: E402


def _dense(rng, degree, bits):
    return [rng.randint(-2**bits, 2**bits) or 1 for _ in range(degree + 1)]


def _cases():
    rng = random.Random(7)
    out = []
    for name, shape in [("4 × deg 150, 8 bits", [(150, 8)] * 4),
                        ("deg 150, 60, 150, 20, 8 bits", [(150, 8), (60, 8), (150, 8), (20, 8)]),
                        ("6 × deg 150, 30 bits", [(150, 30)] * 6),
                        ("3 × deg 60, 1100 bits", [(60, 1100)] * 3)]:
        product = flint.fmpz_poly([1])
        for degree, bits in shape:
            product *= flint.fmpz_poly(_dense(rng, degree, bits))
        out.append((name, product))
    return out


def _best(call, repeat):
    best = None
    for _ in range(repeat):
        start = time.process_time()
        call()
        spent = time.process_time() - start
        best = spent if best is None else min(best, spent)
    return best


def _stretch(call):
    t.talvoro._checkpoint_stretch()
    t.push_budget(wall_ms=600000)
    try:
        call()
    finally:
        t.pop_budget()
    wall = t.talvoro._checkpoint_stretch()[0]
    return f"{wall[0] * 1e3:.1f} ms ({wall[1]} .. {wall[2]})" if wall else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    pool = t.ExprPool()
    x = pool.symbol("x")
    print(f"{'case':34} {'talvoro':>9} {'flint':>9}  longest stretch")
    for name, product in _cases():
        coeffs = [int(c) for c in product.coeffs()]
        poly = t.UniPoly.from_symbolic(pool.add([pool.integer(c) * x**j for j, c in enumerate(coeffs) if c]), x)
        ours = _best(poly.factor_z, args.repeat)
        theirs = _best(product.factor, args.repeat)
        print(f"{name:34} {ours:8.3f}s {theirs:8.3f}s  {_stretch(poly.factor_z)}")
    e = x**3 / (8 * x**265993 - 8 * x**1000000)
    call = lambda: t.apart(e, x)  # noqa: E731
    print(f"{'apart x^3/(8x^265993 - 8x^10^6)':34} {_best(call, 1):8.3f}s {'':>9}  {_stretch(call)}")


if __name__ == "__main__":
    main()
