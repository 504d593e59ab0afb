"""Times talvoro's checkpointed primality proof (nt_isprime) against FLINT's one-call proof
(python-flint's fmpz.is_prime, which is fmpz_is_prime), and measures how soon a cancellation
from another thread stops nt_nextprime(10**1000) in its proof phase.

    PYTHONPATH=build/python python3 bench/primality_proof.py [--digits 100 200 300 400 600]
                                                             [--no-cancel]

Numbers, fixed by a seeded generator: the next prime after a random number of each size (the
Jacobi-sum test runs in full), and primes of special shape whose n − 1 or n + 1 is made of
small primes (Mersenne, Proth), proved from that factored part. Each figure is one run; the
ratio is talvoro's time divided by FLINT's (below 1: talvoro is faster). python-flint is needed
(`pip install python-flint`); both answers must agree.
"""
import argparse
import random
import threading
import time

import talvoro

try:
    import flint
except ImportError:
    flint = None


def timed(fn, n):
    t0 = time.perf_counter()
    r = fn(n)
    return r, time.perf_counter() - t0


def random_prime(digits, rng):
    n = rng.randrange(10 ** (digits - 1), 10 ** digits) | 1
    while not flint.fmpz(n).is_probable_prime():
        n += 2
    return n


def compare(label, n):
    ours, t_ours = timed(talvoro.nt_isprime, n)
    theirs, t_flint = timed(lambda m: bool(flint.fmpz(m).is_prime()), n)
    assert ours == theirs, (label, ours, theirs)
    print(f"{label:>24}  {n.bit_length():6d} bits  talvoro {t_ours:8.3f} s  FLINT {t_flint:8.3f} s  "
          f"ratio {t_ours / t_flint:6.2f}", flush=True)


def cancel_latency(delay):
    """Seconds from request_cancel to the budget error of nt_nextprime(10**1000), cancelled
    `delay` seconds after it started (its probable prime is found in about 0.3 s)."""
    out = {}

    def work():
        try:
            talvoro.nt_nextprime(10**1000)
            out["answer"] = True
        except talvoro.BudgetExceededError as e:
            out["stopped"] = time.perf_counter()
            out["code"] = e.code

    worker = threading.Thread(target=work)
    worker.start()
    time.sleep(delay)
    asked = time.perf_counter()
    talvoro.request_cancel()
    worker.join()
    talvoro.clear_cancel()
    if "stopped" not in out:
        return None
    return out["code"], out["stopped"] - asked


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--digits", type=int, nargs="*", default=[100, 200, 300, 400, 600])
    ap.add_argument("--no-cancel", action="store_true")
    args = ap.parse_args()
    if flint is None:
        print("python-flint is not installed: nothing to compare")
        return
    rng = random.Random(44)
    for d in args.digits:
        compare(f"random prime, {d} digits", random_prime(d, rng))
    for e in (1279, 2203, 4423):
        compare(f"2^{e} - 1", 2**e - 1)
    compare("3*2^2208 + 1 (Proth)", 3 * 2**2208 + 1)
    if not args.no_cancel:
        for delay in (1.0, 3.0, 10.0):
            r = cancel_latency(delay)
            print(f"nextprime(10**1000) cancelled after {delay:4.1f} s: "
                  + ("answered first" if r is None else f"{r[0]} after {1000 * r[1]:.1f} ms"), flush=True)


if __name__ == "__main__":
    main()
