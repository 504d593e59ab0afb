"""Whether the exponential of a complex ball at huge precision could be made stoppable by
splitting it into a loop of shorter FLINT calls (a checkpoint between them), measured with
python-flint (arb/acb, the same library ComplexBall calls).

    python3 bench/complex_ball_bit_burst.py [--bits 1048576]

The midpoints x + iy are split into pieces of growing length (bits [0, f), [f, 3f), [3f, 7f), …,
the bit-burst decomposition), and exp(x + iy) = ∏ exp(x_k) · ∏ (cos y_k + i sin y_k) is formed
from one arb_exp or arb_sin_cos call per piece, each at the full precision. For each first-piece
length f it prints the total time against acb_exp's one call (ratio), and the longest single
piece, which bounds how soon a stop could be felt. Also the one-call times of log and sqrt.
Caches (log 2, π) are warmed first; both enclosures must overlap.
"""
import argparse
import time

import flint
from flint import acb, arb, arf


def timed(fn):
    t0 = time.perf_counter()
    r = fn()
    return r, time.perf_counter() - t0


def pieces(v, first):
    """Exact arbs summing to the midpoint of v: its mantissa's bits in runs of first, 2·first, …"""
    m, e = v.mid().man_exp()
    m, e = int(m), int(e)
    sign, m = (-1 if m < 0 else 1), abs(m)
    out, k, done, length = [], first, 0, m.bit_length()
    while done < length:
        take = min(k, length - done)
        part = (m >> (length - done - take)) & ((1 << take) - 1)
        out.append(arb(arf((sign * part, e + length - done - take))))
        done += take
        k *= 2
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bits", type=int, default=1 << 20)
    args = ap.parse_args()
    flint.ctx.prec = args.bits
    x = arb.pi() / 7 + arb(1) / 3
    y = arb(2).sqrt() / 5
    z = acb(x.mid(), y.mid())
    z.exp(), z.log()  # constants cached
    whole, t_exp = timed(z.exp)
    _, t_log = timed(z.log)
    _, t_sqrt = timed(z.sqrt)
    print(f"{args.bits} bits, one call: exp {t_exp:.3f} s, log {t_log:.3f} s, sqrt {t_sqrt:.3f} s")
    for first in (1024, 8192, 32768):
        longest = 0.0
        t0 = time.perf_counter()
        r = arb(1)
        for a in pieces(x, first):
            e, t = timed(a.exp)
            longest = max(longest, t)
            r *= e
        c, s = arb(1), arb(0)
        for b in pieces(y, first):
            (sb, cb), t = timed(b.sin_cos)
            longest = max(longest, t)
            c, s = c * cb - s * sb, s * cb + c * sb
        split = acb(r * c, r * s)
        total = time.perf_counter() - t0
        assert split.overlaps(whole)
        print(f"first piece {first:6d} bits: split exp {total:.3f} s, ratio {total / t_exp:.2f}, "
              f"longest piece {longest:.3f} s ({100 * longest / t_exp:.0f}% of the one call)")


if __name__ == "__main__":
    main()
