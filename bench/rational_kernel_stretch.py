"""Time and longest checkpoint stretch of the rational-function kernels on fixed inputs.

    PYTHONPATH=build/python python3 bench/rational_kernel_stretch.py [--repeat 3] [--wall-ms 60000]

Each case runs `--repeat` times under one ample wall budget (so that a stop never cuts it short)
with the stretch probe on (TALVORO_CHECKPOINT_STRETCH, set here before the import); it prints the
best thread-CPU time and the longest stretch between two checkpoints that see the wall clock,
with the source sites before and after it. The cases are the polynomial sums (the antidifference
formed modulo word primes and recovered by remaindering), partial fractions whose input is a long
product (the conversion's product tree) and rational integrands.
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")
import talvoro as t  # noqa: E402


def cases(p):
    k, n, x = p.symbol("k"), p.symbol("n"), p.symbol("x")
    yield "sum_indefinite (k^2 + 5)^1000", lambda: t.sum_indefinite((k**2 + 5) ** 1000, k)
    yield "sum_indefinite (k^2 + 3)^2000", lambda: t.sum_indefinite((k**2 + 3) ** 2000, k)
    yield "sum_definite (k^2 + 1)^1500 on 1..n", lambda: t.sum_definite((k**2 + 1) ** 1500, k, p.integer(1), n)
    dense = p.add([p.integer((j * 7919) % 1000 + 1) * k**j for j in range(4001)])
    yield "sum_definite dense degree 4000 on 1..n", lambda: t.sum_definite(dense, k, p.integer(1), n)
    for m in (1000, 3000):
        e = p.mul([x - i for i in range(1, m + 1)])
        yield f"apart of prod (x - i), i <= {m}", lambda e=e: t.apart(e, x)
    e = (2**200 * x + 1) / ((x**10 - 3) * (x**9 + 2**70 * x + 1))
    yield "apart (2^200 x + 1)/((x^10 - 3)(x^9 + 2^70 x + 1))", lambda: t.apart(e, x)
    r = p.add([p.integer((j * 37) % 19 - 9) * x**j for j in range(41)]) / (x**40 + 2)
    yield "integrate degree-40 numerator / (x^40 + 2)", lambda: t.integrate(r, x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--wall-ms", type=float, default=60000)
    args = ap.parse_args()
    probe = getattr(t.talvoro, "_checkpoint_stretch", None)
    p = t.ExprPool()
    for label, call in cases(p):
        best, longest = float("inf"), None
        for _ in range(args.repeat):
            if probe:
                probe()
            t.push_budget(wall_ms=args.wall_ms)
            start = time.thread_time()
            try:
                call()
                outcome = "answered"
            except Exception as err:  # a refusal is a figure too
                outcome = type(err).__name__
            finally:
                best = min(best, time.thread_time() - start)
                t.pop_budget()
            if probe:
                wall, _ = probe()
                if wall and (longest is None or wall[0] > longest[0]):
                    longest = wall
        where = f"{longest[0] * 1e3:8.2f} ms  {longest[1]} .. {longest[2]}" if longest else "       (no probe)"
        print(f"{label:55s} {best * 1e3:9.1f} ms  {outcome:10s} stretch {where}", flush=True)
    sys.exit(0)


if __name__ == "__main__":
    main()
