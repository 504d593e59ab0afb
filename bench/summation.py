"""Sums, products and recurrence solving in talvoro against SymPy, in one run, and the times of
Zeilberger's search and of the recurrence asymptotics.

    PYTHONPATH=build/python python3 bench/summation.py [--repeat N]

Workloads (ratios are SymPy / talvoro, so above 1 means talvoro is faster; the target is a
geometric mean of at least 50 per group). A talvoro figure is the best over N batches of the time
per call, each batch as many calls as fill 20 ms (talvoro keeps nothing between calls); a SymPy
figure is given twice: cold, the best of N single calls with SymPy's cache cleared before each
(SymPy caches the results of its inner functions between calls), and warm, measured like
talvoro's, repeated calls answering partly from that cache.
  sum_indefinite    vs gosper_sum(f, k) on 20 hypergeometric terms (polynomials, geometric and
                    mixed terms, telescoping rational functions, gamma ratios)
  sum_definite      vs summation(f, (k, lo, hi)) on 24 sums: polynomial, geometric, telescoping
                    rational, gamma ratios, symbolic geometric ratio and even zeta values to ∞
  product_definite  vs product(f, (k, 1, n)) on 20 rational terms splitting into linear factors
  rsolve            vs rsolve on 10 recurrences with constant coefficients
  zeilberger        Franel, Delannoy and Apéry terms: times only
  dense polynomials sum_definite of dense polynomials of degree 100, 500 and 2000 from 1 to n:
                    times only (one call each)
  asymptotics       asymptotics_from_recurrence on Fibonacci, central binomials and Apéry
                    numbers with their first terms: times only
Every case is checked numerically: both results are evaluated at several integers and must
agree to 1e-9 relative; a disagreement is printed and the case left out of the ratio.
"""
import argparse
import gc
import math
import time

import talvoro

try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None


def best_of(fn, repeat):
    """The best time per call over `repeat` batches, each batch as many calls as fill 20 ms."""
    t0 = time.perf_counter()
    fn()
    inner = max(1, min(1000, int(0.02 / max(time.perf_counter() - t0, 1e-7))))
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        best = min(best, (time.perf_counter() - t0) / inner)
    return best


def best_of_cold(fn, repeat):
    """SymPy's best single-call time with its cache cleared before every call, so that no call
    answers from the results of the previous one."""
    from sympy.core.cache import clear_cache

    best = float("inf")
    for _ in range(repeat):
        clear_cache()
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def tv_value(expr, env):
    """The value in ball arithmetic (gamma, sqrt and pi included), as a float."""
    r = talvoro.evaluate(expr, {s: talvoro.ArbBall(v) for s, v in env.items()}, mode="interval")
    return float(r.value.mid)


def agree(a, b):
    return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def run_group(name, cases, repeat):
    """cases: (label, talvoro_call, sympy_call, check) with check(tv_result, sp_result) -> bool."""
    ratios, warm = [], []
    print(f"\n{name}")
    for label, tv_call, sp_call, check in cases:
        tv_res = tv_call()
        sp_res = sp_call()
        ok = check(tv_res, sp_res)
        t_tv = best_of(tv_call, repeat)
        t_cold = best_of_cold(sp_call, repeat)
        t_warm = best_of(sp_call, repeat)
        if ok:
            ratios.append(t_cold / t_tv)
            warm.append(t_warm / t_tv)
        print(f"  {label:34s} talvoro {t_tv * 1e3:8.3f} ms   sympy {t_cold * 1e3:8.2f} ms cold, "
              f"{t_warm * 1e3:8.2f} ms warm   ratio {t_cold / t_tv:7.1f} / {t_warm / t_tv:7.1f}"
              f"{'' if ok else '   DISAGREE'}")
    print(f"  geometric mean {geomean(ratios):.1f} (cold) / {geomean(warm):.1f} (warm) over {len(ratios)} cases")
    return geomean(ratios), geomean(warm)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    if sympy is None:
        print("SymPy is not installed; nothing to compare")
        return
    pool = talvoro.ExprPool()
    k, n, x = pool.symbol("k"), pool.symbol("n"), pool.symbol("x")
    g = talvoro.gamma
    sk, sn, sx = sympy.symbols("k n x", integer=False)
    sk, sn = sympy.Symbol("k", integer=True, nonnegative=True), sympy.Symbol("n", integer=True, positive=True)
    sg = sympy.gamma

    # --- sum_indefinite vs gosper_sum(f, k) ------------------------------------------------------
    from sympy.concrete.gosper import gosper_sum

    indefinite = [
        ("k", k, sk),
        ("k^2", k**2, sk**2),
        ("k^3", k**3, sk**3),
        ("k^4 + k", k**4 + k, sk**4 + sk),
        ("k^5", k**5, sk**5),
        ("2^k", pool.integer(2) ** k, 2**sk),
        ("k*2^k", k * pool.integer(2) ** k, sk * 2**sk),
        ("k^2*3^k", k**2 * pool.integer(3) ** k, sk**2 * 3**sk),
        ("(1/2)^k*(k+1)", pool.rational(1, 2) ** k * (k + 1), sympy.Rational(1, 2) ** sk * (sk + 1)),
        ("1/(k(k+1))", (k * (k + 1)) ** -1, 1 / (sk * (sk + 1))),
        ("1/((k+1)(k+2)(k+3))", ((k + 1) * (k + 2) * (k + 3)) ** -1, 1 / ((sk + 1) * (sk + 2) * (sk + 3))),
        ("1/(k(k+2))", (k * (k + 2)) ** -1, 1 / (sk * (sk + 2))),
        ("k*k!", k * g(k + 1), sk * sg(sk + 1)),
        ("(3k+2)*k!*3^k", (3 * k + 2) * g(k + 1) * pool.integer(3) ** k, (3 * sk + 2) * sg(sk + 1) * 3**sk),
        ("k!^2 4^k/(2k+1)!", g(k + 1) ** 2 * pool.integer(4) ** k * g(2 * k + 2) ** -1,
         sg(sk + 1) ** 2 * 4**sk / sg(2 * sk + 2)),
        ("(2k+1)/(k^2(k+1)^2)", (2 * k + 1) * (k**2 * (k + 1) ** 2) ** -1, (2 * sk + 1) / (sk**2 * (sk + 1) ** 2)),
        ("k/(k+1)!", k * g(k + 2) ** -1, sk / sg(sk + 2)),
        ("(1-k)*2^k/(k+1)!", (1 - k) * pool.integer(2) ** k * g(k + 2) ** -1, (1 - sk) * 2**sk / sg(sk + 2)),
        ("k^3*2^k", k**3 * pool.integer(2) ** k, sk**3 * 2**sk),
        ("(k+1)*(1/3)^k", (k + 1) * pool.rational(1, 3) ** k, (sk + 1) * sympy.Rational(1, 3) ** sk),
    ]

    def check_antidifference(term, sterm):
        def check(tv, sp):
            for kv in (3, 5, 8):
                a = tv_value(tv.value, {k: kv + 1}) - tv_value(tv.value, {k: kv})
                b = float(sterm.subs(sk, kv))
                if not agree(a, b):
                    return False
                # SymPy's antidifference must telescope too.
                c = float(sp.subs(sk, kv + 1) - sp.subs(sk, kv))
                if not agree(c, b):
                    return False
            return True

        return check

    cases = [
        (label, (lambda t=t: talvoro.sum_indefinite(t, k)), (lambda s=s: gosper_sum(s, sk)), check_antidifference(t, s))
        for label, t, s in indefinite
    ]
    r1 = run_group("sum_indefinite vs gosper_sum", cases, args.repeat)

    # --- sum_definite vs summation ----------------------------------------------------------------
    one, zero = pool.integer(1), pool.integer(0)
    inf = pool.pos_infinity()
    definite = [
        ("k, 1..n", k, one, n, sk, 1, sn),
        ("k^2, 1..n", k**2, one, n, sk**2, 1, sn),
        ("k^3, 0..n", k**3, zero, n, sk**3, 0, sn),
        ("k^4 - k, 1..n", k**4 - k, one, n, sk**4 - sk, 1, sn),
        ("2^k, 0..n", pool.integer(2) ** k, zero, n, 2**sk, 0, sn),
        ("k 2^k, 0..n", k * pool.integer(2) ** k, zero, n, sk * 2**sk, 0, sn),
        ("(1/3)^k, 0..n", pool.rational(1, 3) ** k, zero, n, sympy.Rational(1, 3) ** sk, 0, sn),
        ("x^k, 0..n", x**k, zero, n, sx**sk, 0, sn),
        ("3 x^(2k+1), 2..n", 3 * x ** (2 * k + 1), pool.integer(2), n, 3 * sx ** (2 * sk + 1), 2, sn),
        ("1/(k(k+1)), 1..n", (k * (k + 1)) ** -1, one, n, 1 / (sk * (sk + 1)), 1, sn),
        ("1/(k(k+2)), 1..n", (k * (k + 2)) ** -1, one, n, 1 / (sk * (sk + 2)), 1, sn),
        ("1/((k+1)(k+2)(k+3)), 0..n", ((k + 1) * (k + 2) * (k + 3)) ** -1, zero, n,
         1 / ((sk + 1) * (sk + 2) * (sk + 3)), 0, sn),
        ("(2k+1)/(k^2(k+1)^2), 1..n", (2 * k + 1) * (k**2 * (k + 1) ** 2) ** -1, one, n,
         (2 * sk + 1) / (sk**2 * (sk + 1) ** 2), 1, sn),
        ("k k!, 0..n", k * g(k + 1), zero, n, sk * sympy.factorial(sk), 0, sn),
        ("k/(k+1)!, 0..n", k * g(k + 2) ** -1, zero, n, sk / sympy.factorial(sk + 1), 0, sn),
        ("k!^2 4^k/(2k+1)!, 0..n", g(k + 1) ** 2 * pool.integer(4) ** k * g(2 * k + 2) ** -1, zero, n,
         sympy.factorial(sk) ** 2 * 4**sk / sympy.factorial(2 * sk + 1), 0, sn),
        ("k^2, 1..100", k**2, one, pool.integer(100), sk**2, 1, 100),
        ("2^k k, 0..60", k * pool.integer(2) ** k, zero, pool.integer(60), sk * 2**sk, 0, 60),
        ("1/k^2, 1..∞", k**-2, one, inf, 1 / sk**2, 1, sympy.oo),
        ("1/k^4, 1..∞", k**-4, one, inf, 1 / sk**4, 1, sympy.oo),
        ("1/k^6, 1..∞", k**-6, one, inf, 1 / sk**6, 1, sympy.oo),
        ("1/k^10, 1..∞", k**-10, one, inf, 1 / sk**10, 1, sympy.oo),
        ("5/k^8, 1..∞", 5 * k**-8, one, inf, 5 / sk**8, 1, sympy.oo),
        ("(k+1)(1/2)^k, 0..n", (k + 1) * pool.rational(1, 2) ** k, zero, n,
         (sk + 1) * sympy.Rational(1, 2) ** sk, 0, sn),
    ]

    def check_definite(sp_hi):
        def check(tv, sp):
            envs = [{}] if not isinstance(sp_hi, sympy.Symbol) else [{n: v} for v in (3, 7, 12)]
            for env in envs:
                env_t = dict(env)
                env_t[x] = 0.75
                a = tv_value(tv.value, env_t)
                senv = {sn: v for v in env.values()}
                senv[sx] = sympy.Rational(3, 4)
                b = float(sp.subs(senv).doit().evalf(30))
                if not agree(a, b):
                    return False
            return True

        return check

    cases = [
        (label, (lambda t=t, lo=lo, hi=hi: talvoro.sum_definite(t, k, lo, hi)),
         (lambda s=s, a=a, b=b: sympy.summation(s, (sk, a, b))), check_definite(b))
        for label, t, lo, hi, s, a, b in definite
    ]
    r2 = run_group("sum_definite vs summation", cases, args.repeat)

    # --- product_definite vs product -------------------------------------------------------------
    products = [
        ("k", k, sk),
        ("k+1", k + 1, sk + 1),
        ("2k", 2 * k, 2 * sk),
        ("2k+1", 2 * k + 1, 2 * sk + 1),
        ("3k+2", 3 * k + 2, 3 * sk + 2),
        ("k+1/2", k + pool.rational(1, 2), sk + sympy.Rational(1, 2)),
        ("k^2", k**2, sk**2),
        ("k^2-1 (k>=2)", k**2 + 3 * k + 2, sk**2 + 3 * sk + 2),
        ("k(k+1)", k * (k + 1), sk * (sk + 1)),
        ("(k+1)/k", (k + 1) * k**-1, (sk + 1) / sk),
        ("(2k+2)/(k+3)", (2 * k + 2) * (k + 3) ** -1, (2 * sk + 2) / (sk + 3)),
        ("k/(k+2)", k * (k + 2) ** -1, sk / (sk + 2)),
        ("(k+3)/(k+1)", (k + 3) * (k + 1) ** -1, (sk + 3) / (sk + 1)),
        ("(2k-1)/(2k)", (2 * k - 1) * (2 * k) ** -1, (2 * sk - 1) / (2 * sk)),
        ("3(k+1)", 3 * (k + 1), 3 * (sk + 1)),
        ("(k+1)^2/k^2", (k + 1) ** 2 * k**-2, (sk + 1) ** 2 / sk**2),
        ("(k+5)/2", (k + 5) * pool.rational(1, 2), (sk + 5) / 2),
        ("k^3", k**3, sk**3),
        ("(4k^2+4k+1)", 4 * k**2 + 4 * k + 1, 4 * sk**2 + 4 * sk + 1),
        ("(k+2)(k+4)/(k+1)^2", (k + 2) * (k + 4) * (k + 1) ** -2, (sk + 2) * (sk + 4) / (sk + 1) ** 2),
    ]

    def check_product(tv, sp):
        for v in (2, 5, 9):
            a = tv_value(tv.value, {n: v})
            b = float(sp.subs(sn, v).doit().evalf(30))
            if not agree(a, b):
                return False
        return True

    cases = [
        (label, (lambda t=t: talvoro.product_definite(t, k, one, n)), (lambda s=s: sympy.product(s, (sk, 1, sn))),
         check_product)
        for label, t, s in products
    ]
    r3 = run_group("product_definite vs product", cases, args.repeat)

    # --- rsolve vs rsolve ------------------------------------------------------------------------
    f = lambda a: pool.func("f", [a])  # noqa: E731
    sf = sympy.Function("f")
    recurrences = [
        ("f(n+1) = 2f(n)", f(n + 1) - 2 * f(n), sf(sn + 1) - 2 * sf(sn), {0: 3}),
        ("f(n+1) = f(n) + n", f(n + 1) - f(n) - n, sf(sn + 1) - sf(sn) - sn, {0: 0}),
        ("f(n+1) = 2f(n) + 1", f(n + 1) - 2 * f(n) - 1, sf(sn + 1) - 2 * sf(sn) - 1, {0: 0}),
        ("f(n+1) = 3f(n) + n^2", f(n + 1) - 3 * f(n) - n**2, sf(sn + 1) - 3 * sf(sn) - sn**2, {0: 1}),
        ("Fibonacci", f(n + 2) - f(n + 1) - f(n), sf(sn + 2) - sf(sn + 1) - sf(sn), {0: 0, 1: 1}),
        ("f(n+2) = 4f(n+1) - 4f(n)", f(n + 2) - 4 * f(n + 1) + 4 * f(n), sf(sn + 2) - 4 * sf(sn + 1) + 4 * sf(sn),
         {0: 1, 1: 3}),
        ("f(n+2) = 3f(n+1) - 2f(n)", f(n + 2) - 3 * f(n + 1) + 2 * f(n), sf(sn + 2) - 3 * sf(sn + 1) + 2 * sf(sn),
         {0: 2, 1: 5}),
        ("f(n+2) = f(n+1) + f(n) + 1", f(n + 2) - f(n + 1) - f(n) - 1, sf(sn + 2) - sf(sn + 1) - sf(sn) - 1,
         {0: 0, 1: 1}),
        ("f(n+2) = 5f(n+1) - 6f(n) + n", f(n + 2) - 5 * f(n + 1) + 6 * f(n) - n,
         sf(sn + 2) - 5 * sf(sn + 1) + 6 * sf(sn) - sn, {0: 1, 1: 1}),
        ("f(n+3) = 6f(n+2) - 11f(n+1) + 6f(n)", f(n + 3) - 6 * f(n + 2) + 11 * f(n + 1) - 6 * f(n),
         sf(sn + 3) - 6 * sf(sn + 2) + 11 * sf(sn + 1) - 6 * sf(sn), None),
    ]

    def check_recurrence(tv, sp):
        for v in (4, 7, 10):
            env = {n: v}
            for c in ("C0", "C1", "C2"):
                env[pool.symbol(c)] = 1.5
            a = tv_value(tv, env)
            senv = {sn: v}
            for s in sp.free_symbols:
                if s.name.startswith("C"):
                    senv[s] = sympy.Rational(3, 2)
            b = complex(sp.subs(senv).evalf(30))
            if not agree(a, b.real) or abs(b.imag) > 1e-9:
                return False
        return True

    cases = []
    for label, eq, seq, init in recurrences:
        tv_init = None if init is None else {i: pool.integer(v) for i, v in init.items()}
        sp_init = None if init is None else {sf(i): v for i, v in init.items()}
        cases.append((label, (lambda eq=eq, ti=tv_init: talvoro.rsolve(eq, n, "f", ti)),
                      (lambda seq=seq, si=sp_init: sympy.rsolve(seq, sf(sn), si)), check_recurrence))
    r4 = run_group("rsolve vs rsolve", cases, args.repeat)

    # --- zeilberger and asymptotics: times --------------------------------------------------------
    print("\nzeilberger (times)")
    b = lambda a, c: pool.func("binomial", [a, c])  # noqa: E731
    for label, term in [("Franel C(n,k)^3", b(n, k) ** 3), ("Delannoy C(n,k)C(n+k,k)", b(n, k) * b(n + k, k)),
                        ("Apéry C(n,k)^2 C(n+k,k)^2", b(n, k) ** 2 * b(n + k, k) ** 2)]:
        cert = talvoro.zeilberger(term, n, k)
        t = best_of(lambda term=term: talvoro.zeilberger(term, n, k), args.repeat)
        print(f"  {label:34s} {t * 1e3:9.2f} ms   order {cert.order}, probes {cert.probes}, boundary {cert.boundary}")
    print("\nsum_definite of dense polynomials from 1 to n (times; target: degree 2000 under 1 s)")
    for degree in (100, 500, 2000):
        term = pool.add([pool.integer((j * 7919) % 1000 + 1) * k**j for j in range(degree + 1)])
        t0 = time.perf_counter()
        talvoro.sum_definite(term, k, pool.integer(1), n)
        print(f"  degree {degree:<27d} {(time.perf_counter() - t0) * 1e3:9.2f} ms")
    print("\nasymptotics_from_recurrence (times)")
    for label, coeffs, terms in [("Fibonacci", [[-1], [-1], [1]], [0, 1]),
                                 ("central binomials", [[-2, -4], [1, 1]], [1]),
                                 ("Apéry", [[1, 3, 3, 1], [-117, -231, -153, -34], [8, 12, 6, 1]], [1, 5])]:
        ra = talvoro.asymptotics_from_recurrence(coeffs, n, terms=terms)
        t = best_of(lambda c=coeffs, tr=terms: talvoro.asymptotics_from_recurrence(c, n, terms=tr), args.repeat)
        print(f"  {label:34s} {t * 1e3:9.2f} ms   rho {ra.growth_rate:.12g}, alpha {ra.polynomial_exponent:.6g}, "
              f"C {ra.connection_constant:.12g}")
    print("\nsummary (geometric means cold / warm, target >= 50): " + ", ".join(
        f"{name} {c:.1f} / {w:.1f}" for name, (c, w) in
        [("sum_indefinite", r1), ("sum_definite", r2), ("product_definite", r3), ("rsolve", r4)]))


if __name__ == "__main__":
    main()
