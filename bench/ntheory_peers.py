"""Times talvoro's nt_factorint and nt_isprime against SymPy (factorint, isprime) and
python-flint (fmpz.factor, fmpz.is_prime) on the same 30-, 60- and 90-digit numbers in one run,
and prints the ratios (talvoro's time divided by the peer's: below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/ntheory_peers.py [--repeat 5] [--peer-cap 60]

SymPy and python-flint are needed for benchmarking only (`pip install sympy python-flint`); a
peer that is not installed is skipped. Every case has --repeat different numbers of the same
shape, and each library is timed once on each of them (SymPy remembers the factorisations it
has found, so timing one number twice would time its cache); the figure is the median. A
peer whose call runs past --peer-cap seconds is reported as "> cap" for that case.

SymPy's isprime is a probable-prime test (BPSW); talvoro's nt_isprime and python-flint's
is_prime prove primality, which is much more work on large primes.

The numbers, fixed by a seeded generator:
  factorint   30 digits: a product of two 15-digit primes;
              60 digits: a product of three 20-digit primes;
              90 digits: a product of five 18-digit primes.
  isprime     a prime of the given size (the proving test runs in full), and a product of two
              primes of half the size (refused at once by a probable-prime test).
"""
import argparse
import gc
import random
import statistics
import signal
import time

import talvoro

try:
    import sympy
except ImportError:
    sympy = None
try:
    import flint
except ImportError:
    flint = None


class Timeout(Exception):
    pass


def median_time(fn, numbers, cap):
    """The median of one timed call of fn per number; None when a call passes `cap` seconds."""
    def alarm(signum, frame):
        raise Timeout()

    times = []
    for n in numbers:
        gc.collect()
        old = signal.signal(signal.SIGALRM, alarm)
        signal.setitimer(signal.ITIMER_REAL, cap)
        try:
            t0 = time.perf_counter()
            fn(n)
            times.append(time.perf_counter() - t0)
        except Timeout:
            return None
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)
    return statistics.median(times)


def prime_of_digits(rng, digits):
    while True:
        n = rng.randrange(10 ** (digits - 1), 10**digits)
        p = int(talvoro.nt_nextprime(n))
        if len(str(p)) == digits:
            return p


def product_of(rng, count, digits):
    n = 1
    for _ in range(count):
        n *= prime_of_digits(rng, digits)
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--peer-cap", type=float, default=60.0)
    args = ap.parse_args()
    rng = random.Random(2024)

    r = args.repeat
    factor_cases = {30: [product_of(rng, 2, 15) for _ in range(r)], 60: [product_of(rng, 3, 20) for _ in range(r)],
                    90: [product_of(rng, 5, 18) for _ in range(r)]}
    prime_cases = {d: [prime_of_digits(rng, d) for _ in range(r)] for d in (30, 60, 90)}
    composite_cases = {d: [product_of(rng, 2, d // 2) for _ in range(r)] for d in (30, 60, 90)}

    peers = []
    if sympy is not None:
        peers.append(("sympy", sympy.factorint, sympy.isprime))
    if flint is not None:
        peers.append(("python-flint", lambda n: flint.fmpz(n).factor(), lambda n: flint.fmpz(n).is_prime()))

    rows = []

    def measure(label, ours, numbers, peer_fns):
        rows.append([label, median_time(ours, numbers, 1e6)] +
                    [(name, median_time(fn, numbers, args.peer_cap)) for name, fn in peer_fns])

    for d, ns in factor_cases.items():
        for n in ns:  # the answers agree before anything is timed
            ours = sorted((int(p), e) for p, e in talvoro.nt_factorint(n)[1])
            if flint is not None:
                assert ours == sorted((int(p), int(e)) for p, e in flint.fmpz(n).factor()), d
        measure(f"nt_factorint {d} digits", talvoro.nt_factorint, ns, [(name, f) for name, f, _ in peers])
    for kind, cases in (("prime", prime_cases), ("semiprime", composite_cases)):
        for d, ns in cases.items():
            for n in ns:
                assert talvoro.nt_isprime(n) == (kind == "prime")
            measure(f"nt_isprime {d}-digit {kind}", talvoro.nt_isprime, ns, [(name, f) for name, _, f in peers])

    print(f"{'case':32} {'talvoro':>12}  " + "  ".join(f"{name:>26}" for name, *_ in peers))
    for label, t, *peer_times in rows:
        cells = []
        for name, tp in peer_times:
            if tp is None:
                cells.append(f"> {args.peer_cap:g} s  ratio < {t / args.peer_cap:.3g}")
            else:
                cells.append(f"{tp * 1e3:11.3f} ms  ratio {t / tp:8.3f}")
        print(f"{label:32} {t * 1e3:9.3f} ms  " + "  ".join(f"{c:>26}" for c in cells))


if __name__ == "__main__":
    main()
