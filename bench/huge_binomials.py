"""Times of the polynomial kernels on binomials of huge degree, each case in a child interpreter
under a 4 GiB address-space limit and a wall limit of its own, so that a slow or aborting case
reports its time (or its end) instead of holding up the run:

  apart    1/((x^n − 5)·x) and (x^2 + 1)/((2x^n + 7)·x^3), n = 4 096, 8 191, 8 192, 32 768, 2^20,
           2^23 (x^n − 5 and 2x^n + 7 irreducible: two blocks, the answer has a handful of terms);
           reducible binomials: 1/(x·(x^16384 − 9)), 1/(x·(x^16384 − 1/64)) (two binomial factors),
           1/(x^6·(x^10000 + 4)) (two trinomials), 1/(x·(x^15015 − 1)) and 1/(x·(x^255255 − 1)) (32
           and 64 cyclotomic factors, dense up to degree 5760 and 92160), 1/(x·(x^15015 + 1)²)
           (repeated dense factors); factors written apart whose product has none to read off:
           (2x^13 − 3x)/((x^6480 − 1)·(x + 1)) and −3/((x^12600 + 1000)·(x² + x + 1));
  factor   MultiPoly.factor_z of x^882000 − 7^35 (four factors, whose irreducibility the norms of
           their roots do not decide);
  cancel   (x^8388607 + 2)/(x^1000002 − 3) (coprime) and (x^(2^23) − 1)/(x^(2^21 + 2^20) − 1)
           (gcd x^(2^20) − 1, reduced quotient of 11 terms);
  gcd      MultiPoly.gcd and UniPoly.gcd of y^8388607 − 1 and y^1000002 − 1 (y − 1), and of
           y^4050362 + 1 and y^2666652 − 1 (y² + 1);
  integrate  Σ_{i<n} ((√2² − 2)·x^(i mod 7) + i·x), n = 1 000, 4 000, under a 50 ms budget (the
           time to the stop) and without one.

Prints one line per case: the seconds (wall), and the outcome (answered, a budget code, another
error, or "killed" past the case's limit).

    PYTHONPATH=build/python python3 bench/huge_binomials.py [--limit 60]
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
p = t.ExprPool(); x, y = p.symbol("x"), p.symbol("y")
name = sys.argv[1]
two = p.integer(2)
def long_sum(n):
    return p.add([(t.sqrt(two)**2 - 2) * x**(i % 7) + i * x for i in range(n)])
cases = {}
for n in [4096, 8191, 8192, 32768, 2**20, 2**23]:
    cases[f"apart 1/((x^{n} - 5)x)"] = (lambda n: lambda: t.apart(1 / ((x**n - 5) * x), x))(n)
    cases[f"apart (x^2+1)/((2x^{n} + 7)x^3)"] = (lambda n: lambda: t.apart((x**2 + 1) / ((2 * x**n + 7) * x**3), x))(n)
for label, make in [("1/(x(x^16384 - 9))", lambda: 1 / (x * (x**16384 - 9))),
                    ("1/(x(x^16384 - 1/64))", lambda: 1 / (x * (x**16384 - p.rational(1, 64)))),
                    ("1/(x^6(x^10000 + 4))", lambda: 1 / (x**6 * (x**10000 + 4))),
                    ("1/(x(x^15015 - 1))", lambda: 1 / (x * (x**15015 - 1))),
                    ("1/(x(x^15015 + 1)^2)", lambda: 1 / (x * (x**15015 + 1)**2)),
                    ("1/(x(x^255255 - 1))", lambda: 1 / (x * (x**255255 - 1))),
                    ("(2x^13 - 3x)/((x^6480 - 1)(x + 1))", lambda: (2 * x**13 - 3 * x) / ((x**6480 - 1) * (x + 1))),
                    ("-3/((x^12600 + 1000)(x^2 + x + 1))", lambda: -3 / ((x**12600 + 1000) * (x**2 + x + 1)))]:
    cases[f"apart {label}"] = (lambda make: lambda: t.apart(make(), x))(make)
cases["factor_z x^882000 - 7^35"] = lambda: t.MultiPoly.from_symbolic(x**882000 - p.integer(7**35), [x]).factor_z()
cases["cancel (x^8388607 + 2)/(x^1000002 - 3)"] = lambda: t.cancel((x**8388607 + 2) / (x**1000002 - 3))
cases["cancel (x^(2^23) - 1)/(x^(3*2^20) - 1)"] = lambda: t.cancel((x**(2**23) - 1) / (x**(3 * 2**20) - 1))
for a, b, s1, s2 in [(8388607, 1000002, -1, -1), (4050362, 2666652, 1, -1)]:
    cases[f"MultiPoly.gcd y^{a}{s1:+d}, y^{b}{s2:+d}"] = (lambda a, b, s1, s2: lambda: t.MultiPoly.from_symbolic(y**a + s1, [y]).gcd(
        t.MultiPoly.from_symbolic(y**b + s2, [y])))(a, b, s1, s2)
    cases[f"UniPoly.gcd y^{a}{s1:+d}, y^{b}{s2:+d}"] = (lambda a, b, s1, s2: (lambda f, g: lambda: f.gcd(g))(
        t.UniPoly.from_symbolic(y**a + s1, y), t.UniPoly.from_symbolic(y**b + s2, y)))(a, b, s1, s2)
for n in [1000, 4000]:
    cases[f"integrate long sum n={n}, 50 ms"] = (lambda n: (lambda e: lambda: (t.push_budget(wall_ms=50), t.integrate(e, x)))(long_sum(n)))(n)
    cases[f"integrate long sum n={n}"] = (lambda n: (lambda e: lambda: t.integrate(e, x))(long_sum(n)))(n)
if name == "--list":
    print(json.dumps(list(cases)))
    sys.exit(0)
call = cases[name]
start = time.perf_counter()
try:
    call()
    outcome = "answered"
except t.BudgetExceededError as err:
    outcome = err.code
except Exception as err:
    outcome = type(err).__name__
print(json.dumps({"case": name, "seconds": time.perf_counter() - start, "outcome": outcome}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--limit", type=float, default=60.0, help="seconds per case before it is killed")
    args = ap.parse_args()
    env = dict(os.environ)
    names = json.loads(subprocess.run([sys.executable, "-c", CHILD, "--list"], capture_output=True, text=True,
                                      env=env, check=True).stdout)
    for name in names:
        try:
            out = subprocess.run([sys.executable, "-c", CHILD, name], capture_output=True, text=True, env=env,
                                 timeout=args.limit)
            lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
            if lines:
                r = json.loads(lines[-1])
                print(f"{r['seconds']:9.3f} s  {r['outcome']:<14} {name}", flush=True)
            else:
                print(f"{'':>9}    ended (exit {out.returncode}) {name}", flush=True)
        except subprocess.TimeoutExpired:
            print(f"{'>' + str(int(args.limit)):>9} s  killed         {name}", flush=True)


if __name__ == "__main__":
    main()
