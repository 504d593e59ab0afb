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

Then the same values through talvoro's ComplexBall (the module built in build/python must be on
PYTHONPATH), which from 2^16 bits on computes exp and log (off the branch cut) with its own
bit-burst binary splitting, checkpointed at every node: its time against python-flint's one call
(acb exp, arb exp, arb log), and how soon it stops — a wall budget (the overrun past wall_ms) and
request_cancel from another thread at several offsets into the run (the time from the request
to the BudgetExceededError). The largest of these bounds the gap between two checkpoints.
Run it on a quiet core: taskset -c 0 python3 bench/complex_ball_bit_burst.py
"""
import argparse
import time

import threading

import flint
from flint import acb, arb, arf

try:
    import talvoro
    from talvoro import ComplexBall
except ImportError:  # the split measurement below needs only python-flint
    talvoro = None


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

    if talvoro is not None:
        ours(args.bits)


def best(fn, repeat=3):
    return min(timed(fn)[1] for _ in range(repeat))


def ours(bits):
    """talvoro's stoppable exp/log on full-length midpoints against python-flint's one call."""
    third = ComplexBall(1.0, prec=bits) / 3
    seventh = ComplexBall.pi(prec=bits) / 7
    z = seventh + third + ComplexBall(0.0, 1.0, prec=bits) * (ComplexBall(2.0, prec=bits).sqrt() / 5)
    x = seventh + third  # real, full-length midpoint
    fz = acb(arb.pi() / 7 + arb(1) / 3, arb(2).sqrt() / 5)
    fx = arb.pi() / 7 + arb(1) / 3
    x.exp(), z.exp(), x.log()  # warm
    rows = [
        ("exp, complex", lambda: z.exp(), lambda: fz.exp()),
        ("exp, real", lambda: x.exp(), lambda: fx.exp()),
        ("log, positive real", lambda: x.log(), lambda: fx.log()),
        ("log, complex", lambda: z.log(), lambda: fz.log()),
    ]
    print(f"\ntalvoro's stoppable route at {bits} bits (best of 3) against python-flint's one call:")
    for name, mine, theirs in rows:
        a, b = best(mine), best(theirs)
        print(f"  {name:20s} talvoro {a:.3f} s  python-flint {b:.3f} s  ratio {a / b:.2f}")
    for name, fn in (("exp, complex", lambda: z.exp()), ("log, positive real", lambda: x.log()),
                     ("log, complex", lambda: z.log())):
        total = best(fn, 1)
        overruns = []
        for frac in (0.1, 0.3, 0.5, 0.7, 0.9):
            wall = max(1, int(1000 * total * frac))
            talvoro.push_budget(wall_ms=wall)
            t0 = time.perf_counter()
            try:
                fn()
            except talvoro.BudgetExceededError:
                pass
            finally:
                talvoro.pop_budget()
            overruns.append(1000 * (time.perf_counter() - t0) - wall)
        latencies = []
        for frac in (0.05, 0.2, 0.4, 0.6, 0.8, 0.95):
            stopped = []

            def run():
                try:
                    fn()
                except talvoro.BudgetExceededError:
                    stopped.append(time.perf_counter())

            th = threading.Thread(target=run)
            th.start()
            time.sleep(total * frac)
            asked = time.perf_counter()
            talvoro.request_cancel()
            th.join()
            talvoro.clear_cancel()
            if stopped:
                latencies.append(1000 * (stopped[0] - asked))
        print(f"  {name:20s} wall overrun max {max(overruns):.1f} ms; cancel latency max "
              f"{max(latencies):.1f} ms over {len(latencies)} stops")


if __name__ == "__main__":
    main()
