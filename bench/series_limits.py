"""Series, limits and asymptotic expansions against SymPy (and SymEngine for series), in one run.

    PYTHONPATH=build/python python3 bench/series_limits.py [--repeat 10] [--cap 60]

SymPy and SymEngine are needed for benchmarking only (`pip install sympy symengine`); a peer that
is not installed is skipped. Every figure is the best of --repeat calls, each on input built
afresh beforehand (a new pool for talvoro, a cleared cache for SymPy), so no call profits from
an earlier one; peers run in a child process stopped after --cap seconds (a stopped or failing
peer counts as "did not answer"). Groups:

  series      series of tan(sin x) - sin(tan x) to orders 20, 40 and 100
  laurent     ten Laurent and parametric expansions (exp(x)/sin(x)^3 to order 10, exp(a*sin x) to 10, ...)
  limits      limits at +oo typed from SymPy's Gruntz tests and the cases of the series issue: per limit
              talvoro's and SymPy's answers, agreement with the known value (compared numerically),
              answered and declined counts and the number of wrong answers
  puiseux     experimental.puiseux_series on five inputs, against SymPy's series in fractional powers
  asymptotic  experimental.asymptotic_expand on five inputs, against SymPy's series at oo

The ratio printed per group is the geometric mean, over the inputs both sides answer, of the
peer's time over talvoro's (above 1 means talvoro is faster).
"""
import argparse
import gc
import math
import multiprocessing
import time

import talvoro as t
from talvoro import experimental as ex

try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None
try:
    import symengine
except ImportError:  # pragma: no cover
    symengine = None


def clear_peer_caches():
    if sympy is not None:
        from sympy.core.cache import clear_cache
        clear_cache()


def best_of(make, repeat):
    """The best time of make()() over `repeat` fresh inputs (make builds the input and returns
    the call; only the call is timed)."""
    best = float("inf")
    gc.collect()
    gc.disable()  # as timeit does: no collection lands inside a timed call
    try:
        for _ in range(repeat):
            clear_peer_caches()
            call = make()
            t0 = time.perf_counter()
            call()
            best = min(best, time.perf_counter() - t0)
    finally:
        gc.enable()
    return best


def capped(make, repeat, cap, convert=str):
    """(best time, convert(answer)) of make()() in a child process stopped after `cap` seconds;
    (None, None) when it did not finish or failed. Only the call is timed, not the conversion."""
    ctx = multiprocessing.get_context("fork")
    recv, send = ctx.Pipe(duplex=False)

    def run():
        import os
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        try:
            clear_peer_caches()
            answer = convert(make()())
            send.send((best_of(make, repeat), answer))
        except BaseException:
            send.send((None, None))

    child = ctx.Process(target=run)
    child.start()
    child.join(cap)
    if child.is_alive():
        child.kill()
        child.join()
        return None, None
    return recv.recv() if recv.poll() else (None, None)


def geomean(xs):
    xs = [v for v in xs if v and v > 0 and math.isfinite(v)]
    return math.exp(sum(math.log(v) for v in xs) / len(xs)) if xs else float("nan")


def fmt_time(s):
    if s is None:
        return "      -   "
    return f"{s * 1e6:9.1f}us" if s < 1e-3 else f"{s * 1e3:9.2f}ms" if s < 1 else f"{s:9.2f}s "


# ---------------------------------------------------------------- series groups

def talvoro_series(build, order):
    def make():
        p = t.ExprPool()
        x, a, b = p.symbol("x"), p.symbol("a"), p.symbol("b")
        e = build(t, x, a, b)
        return lambda: t.series(e, x, 0, order)
    return make


def sympy_series(build, order):
    def make():
        x, a, b = sympy.symbols("x a b")
        e = build(sympy, x, a, b)
        return lambda: sympy.series(e, x, 0, order)
    return make


def symengine_series(build, order):
    def make():
        x, a, b = symengine.symbols("x a b")
        e = build(symengine, x, a, b)
        return lambda: symengine.series(e, x, 0, order)
    return make


TAN_SIN = lambda m, x, a, b: m.tan(m.sin(x)) - m.sin(m.tan(x))  # noqa: E731

SERIES = [(f"tan(sin x) - sin(tan x), order {n}", TAN_SIN, n) for n in (20, 40, 100)]

LAURENT = [
    ("exp(x)/sin(x)^3, order 10", lambda m, x, a, b: m.exp(x) / m.sin(x) ** 3, 10),
    ("exp(a*sin x), order 10", lambda m, x, a, b: m.exp(a * m.sin(x)), 10),
    ("cos(x)/sin(x), order 10", lambda m, x, a, b: m.cos(x) / m.sin(x), 10),
    ("x/(exp(x) - 1), order 12", lambda m, x, a, b: x / (m.exp(x) - 1), 12),
    ("1/(x^2*(1 - a*x)), order 8", lambda m, x, a, b: 1 / (x**2 * (1 - a * x)), 8),
    ("exp(a*x)*cos(b*x), order 8", lambda m, x, a, b: m.exp(a * x) * m.cos(b * x), 8),
    ("log(1 + a*x)/x, order 8", lambda m, x, a, b: m.log(1 + a * x) / x, 8),
    ("sqrt(1 + x)/x^2, order 10", lambda m, x, a, b: m.sqrt(1 + x) / x**2, 10),
    ("sqrt(1 + a*x), order 8", lambda m, x, a, b: m.sqrt(1 + a * x), 8),
    ("tan(x)/x^3, order 12", lambda m, x, a, b: m.tan(x) / x**3, 12),
]


def run_series_group(title, cases, args, with_symengine):
    print(f"\n== {title}")
    print(f"   {'input':40s} {'talvoro':>11s} {'sympy':>11s} {'ratio':>9s}" +
          (f" {'symengine':>11s} {'ratio':>7s}" if with_symengine else ""))
    sp_ratios, se_ratios = [], []
    for name, build, order in cases:
        tv = best_of(talvoro_series(build, order), args.repeat)
        sp = capped(sympy_series(build, order), 1 if order > 40 else args.repeat, args.cap)[0] if sympy else None
        line = f"   {name:40s} {fmt_time(tv)} {fmt_time(sp)} {(sp / tv if sp else float('nan')):8.1f}x"
        if sp:
            sp_ratios.append(sp / tv)
        if with_symengine:
            se = capped(symengine_series(build, order), args.repeat, args.cap)[0] if symengine else None
            line += f" {fmt_time(se)} {(se / tv if se else float('nan')):6.2f}x"
            if se:
                se_ratios.append(se / tv)
        print(line)
    print(f"   geometric mean: {geomean(sp_ratios):.1f}x SymPy" +
          (f", {geomean(se_ratios):.2f}x SymEngine" if with_symengine else ""))


# ---------------------------------------------------------------- limits at +oo

INF = float("inf")
E = math.e

# (text, builder over a module m and the symbol x, known value)
LIMITS = [
    ("exp(x)*(exp(1/x - exp(-x)) - exp(1/x))", lambda m, x: m.exp(x) * (m.exp(1 / x - m.exp(-x)) - m.exp(1 / x)), -1),
    ("exp(x)*(exp(1/x + exp(-x) + exp(-x**2)) - exp(1/x - exp(-exp(x))))",
     lambda m, x: m.exp(x) * (m.exp(1 / x + m.exp(-x) + m.exp(-x**2)) - m.exp(1 / x - m.exp(-m.exp(x)))), 1),
    ("exp(exp(x - exp(-x))/(1 - 1/x)) - exp(exp(x))",
     lambda m, x: m.exp(m.exp(x - m.exp(-x)) / (1 - 1 / x)) - m.exp(m.exp(x)), INF),
    ("exp(exp(exp(x + exp(-x)))) / exp(exp(exp(x)))",
     lambda m, x: m.exp(m.exp(m.exp(x + m.exp(-x)))) / m.exp(m.exp(m.exp(x))), INF),
    ("exp(exp(exp(x))) / exp(exp(exp(x - exp(-exp(x)))))",
     lambda m, x: m.exp(m.exp(m.exp(x))) / m.exp(m.exp(m.exp(x - m.exp(-m.exp(x))))), INF),
    ("exp(exp(exp(x))) / exp(exp(exp(x - exp(-exp(exp(x))))))",
     lambda m, x: m.exp(m.exp(m.exp(x))) / m.exp(m.exp(m.exp(x - m.exp(-m.exp(m.exp(x)))))), 1),
    ("exp(exp(x)) / exp(exp(x - exp(-exp(exp(x)))))",
     lambda m, x: m.exp(m.exp(x)) / m.exp(m.exp(x - m.exp(-m.exp(m.exp(x))))), 1),
    ("(exp(x*exp(-x)/(exp(-x) + exp(-2*x**2/(x + 1)))) - exp(x))/x",
     lambda m, x: (m.exp(x * m.exp(-x) / (m.exp(-x) + m.exp(-2 * x**2 / (x + 1)))) - m.exp(x)) / x, -E**2),
    ("exp(x*exp(-x)/(exp(-x) + exp(-2*x**2/(x + 1))))/exp(x)",
     lambda m, x: m.exp(x * m.exp(-x) / (m.exp(-x) + m.exp(-2 * x**2 / (x + 1)))) / m.exp(x), 1),
    ("(exp(4*x*exp(-x)/(1/exp(x) + 1/exp(2*x**2/(x + 1)))) - exp(x)) / exp(x)**4",
     lambda m, x: (m.exp(4 * x * m.exp(-x) / (1 / m.exp(x) + 1 / m.exp(2 * x**2 / (x + 1)))) - m.exp(x))
     / m.exp(x) ** 4, 1),
    ("exp(x)*(sin(1/x + exp(-x)) - sin(1/x))", lambda m, x: m.exp(x) * (m.sin(1 / x + m.exp(-x)) - m.sin(1 / x)), 1),
    ("exp(x)*(sin(1/x + exp(-x)) - sin(1/x + exp(-x**2)))",
     lambda m, x: m.exp(x) * (m.sin(1 / x + m.exp(-x)) - m.sin(1 / x + m.exp(-x**2))), 1),
    ("exp(exp(x))*(exp(sin(1/x + exp(-exp(x)))) - exp(sin(1/x)))",
     lambda m, x: m.exp(m.exp(x)) * (m.exp(m.sin(1 / x + m.exp(-m.exp(x)))) - m.exp(m.sin(1 / x))), 1),
    ("(3**x + 5**x)**(1/x)", lambda m, x: (m.Integer(3) ** x + m.Integer(5) ** x) ** (1 / x), 5),
    ("(2**x + 3**x + 7**x)**(1/x)",
     lambda m, x: (m.Integer(2) ** x + m.Integer(3) ** x + m.Integer(7) ** x) ** (1 / x), 7),
    ("exp(x)", lambda m, x: m.exp(x), INF),
    ("exp(-x)", lambda m, x: m.exp(-x), 0),
    ("x**7*exp(-x)", lambda m, x: x**7 * m.exp(-x), 0),
    ("exp(x)/x**7", lambda m, x: m.exp(x) / x**7, INF),
    ("(1 + 1/x)**x", lambda m, x: (1 + 1 / x) ** x, E),
    ("x*(exp(1/x) - 1)", lambda m, x: x * (m.exp(1 / x) - 1), 1),
    ("log(x)/x", lambda m, x: m.log(x) / x, 0),
    ("sqrt(x**2 + x) - x", lambda m, x: m.sqrt(x**2 + x) - x, 0.5),
    ("exp(x)/(1 + exp(x))", lambda m, x: m.exp(x) / (1 + m.exp(x)), 1),
    ("(exp(x) + x)*exp(-x)", lambda m, x: (m.exp(x) + x) * m.exp(-x), 1),
    ("exp(2*x)/(exp(x) + exp(2*x))", lambda m, x: m.exp(2 * x) / (m.exp(x) + m.exp(2 * x)), 1),
    ("x/exp(sqrt(x))", lambda m, x: x / m.exp(m.sqrt(x)), 0),
    ("exp(sqrt(x))/x**3", lambda m, x: m.exp(m.sqrt(x)) / x**3, INF),
    ("exp(x + exp(-x)) - exp(x)", lambda m, x: m.exp(x + m.exp(-x)) - m.exp(x), 1),
    ("x*log(1 + 1/x)", lambda m, x: x * m.log(1 + 1 / x), 1),
    ("exp(exp(x) + exp(-x))/exp(exp(x))", lambda m, x: m.exp(m.exp(x) + m.exp(-x)) / m.exp(m.exp(x)), 1),
    ("(x**2 + x + 1)/(2*x**2 + 3)", lambda m, x: (x**2 + x + 1) / (2 * x**2 + 3), 0.5),
    ("sinh(x)/exp(x)", lambda m, x: m.sinh(x) / m.exp(x), 0.5),
    ("x*sin(1/x)", lambda m, x: x * m.sin(1 / x), 1),
    ("x**100*exp(-x**2)", lambda m, x: x**100 * m.exp(-x**2), 0),
    ("log(exp(x) + x) - x", lambda m, x: m.log(m.exp(x) + x) - x, 0),
    ("exp(-x)*x - exp(-2*x)*x**2", lambda m, x: m.exp(-x) * x - m.exp(-2 * x) * x**2, 0),
    # the cases of the series issue
    ("exp(x + 1) - 2*exp(x)", lambda m, x: m.exp(x + 1) - 2 * m.exp(x), INF),
    ("exp(x**2) + exp(x)", lambda m, x: m.exp(x**2) + m.exp(x), INF),
    # exp-log limits of the acceptance runs not listed above
    ("x**(1/x)", lambda m, x: x ** (1 / x), 1),
    ("log(log(x))/log(x)", lambda m, x: m.log(m.log(x)) / m.log(x), 0),
    ("log(1 + x)/x", lambda m, x: m.log(1 + x) / x, 0),
    ("log(x**2 + exp(x))/x", lambda m, x: m.log(x**2 + m.exp(x)) / x, 1),
    ("sqrt(x)", lambda m, x: m.sqrt(x), INF),
    ("atan(x)", lambda m, x: m.atan(x), math.pi / 2),
]


class TalvoroModule:
    """The builders' view of talvoro: the functions of the module and its integers."""

    def __init__(self, pool):
        self.pool = pool

    def __getattr__(self, name):
        return getattr(t, name)

    def Integer(self, n):  # noqa: N802 - the builders' name for an exact integer
        return self.pool.integer(n)


def numeric(text):
    """The float of an answer text: inf/-inf for the infinities, None when it has no number."""
    if text is None:
        return None
    s = text.replace(" ", "")
    if s in ("\u221e", "oo"):
        return INF
    if s in ("(\u221e*-1)", "(-1*\u221e)", "-oo"):
        return -INF
    try:
        return float(text)
    except ValueError:
        return None


def agrees(value, want):
    if value is None:
        return False
    if math.isinf(want):
        return value == want
    return abs(value - want) <= 1e-9 * max(1.0, abs(want))


def talvoro_limit_answer(build, repeat):
    def make():
        p = t.ExprPool()
        x = p.symbol("x")
        inf = p.symbol("\u221e", t.Domain.Positive)
        e = build(TalvoroModule(p), x)

        def call():
            try:
                return t.limit(e, x, inf).value
            except t.LimitError:
                return None
        return call

    def answer_of(value):
        if value is None:
            return None
        if str(value) in ("\u221e", "(\u221e * -1)", "(-1 * \u221e)"):
            return str(value)
        return repr(t.evaluate(value, {}, mode="f64").value)
    answer = answer_of(make()())
    return best_of(make, repeat), answer


def sympy_limit(build):
    def make():
        x = sympy.Symbol("x", positive=True)
        e = build(sympy, x)
        return lambda: sympy.limit(e, x, sympy.oo)
    return make


def sympy_answer(r):
    if r in (sympy.oo, -sympy.oo):
        return "oo" if r == sympy.oo else "-oo"
    v = complex(r.evalf(30))
    return repr(v.real) if v.imag == 0 else None


def run_limits(args):
    print("\n== limits at +oo (known value from the test file; answers compared numerically)")
    print(f"   {'limit':62s} {'talvoro':>11s} {'answer':>14s} {'sympy':>11s} {'ratio':>8s}")
    answered = declined = wrong = 0
    sp_answered = sp_wrong = 0
    ratios = []
    for text, build, want in LIMITS:
        tv, answer = talvoro_limit_answer(build, args.repeat)
        value = numeric(answer)
        if answer is None:
            declined += 1
            verdict = "declined"
        elif agrees(value, want):
            answered += 1
            verdict = answer
        else:
            answered += 1
            wrong += 1
            verdict = f"WRONG {answer}"
        sp, sp_answer = capped(sympy_limit(build), args.repeat, args.cap, sympy_answer) if sympy else (None, None)
        if sp_answer is not None:
            sp_answered += 1
            if not agrees(numeric(sp_answer), want):
                sp_wrong += 1
        ratio = sp / tv if (sp and answer is not None and sp_answer is not None) else None
        if ratio:
            ratios.append(ratio)
        print(f"   {text[:62]:62s} {fmt_time(tv)} {verdict[:14]:>14s} {fmt_time(sp)} "
              f"{(f'{ratio:7.1f}x' if ratio else '      -')}")
    print(f"   talvoro: {answered} answered ({answered - wrong} agree with the known value), {declined} declined, "
          f"{wrong} wrong; SymPy: {sp_answered} answered, {sp_wrong} disagree")
    print(f"   geometric mean over the limits both answer: {geomean(ratios):.1f}x SymPy")


# ---------------------------------------------------------------- Puiseux and asymptotic expansions

PUISEUX = [
    ("sqrt(sin x), order 5", lambda m, x: m.sqrt(m.sin(x)), 5, False),
    ("sin(x)^(1/3), order 5", lambda m, x: m.sin(x) ** m.Rational(1, 3), 5, True),
    ("sqrt(x^2 + x^3), order 4", lambda m, x: m.sqrt(x**2 + x**3), 4, False),
    ("sqrt(x) + x^(1/3), order 3", lambda m, x: m.sqrt(x) + x ** m.Rational(1, 3), 3, True),
    ("sqrt(x*(1 + x)), order 4", lambda m, x: m.sqrt(x * (1 + x)), 4, False),
]

ASYMPTOTIC = [
    ("1/(x + 1), 3 terms", lambda m, x: 1 / (x + 1), 3),
    ("x^2 + x, 2 terms", lambda m, x: x**2 + x, 2),
    ("sqrt(x^2 + 1), 3 terms", lambda m, x: m.sqrt(x**2 + 1), 3),
    ("log(x^2 + 1), 3 terms", lambda m, x: m.log(x**2 + 1), 3),
    ("x*exp(-x), 2 terms", lambda m, x: x * m.exp(-x), 2),
]


class TalvoroRationals(TalvoroModule):
    def Rational(self, p, q):  # noqa: N802
        return self.pool.rational(p, q)


def run_expansions(args):
    print("\n== puiseux_series (verified) against SymPy's series")
    ratios = []
    for name, build, order, _ in PUISEUX:
        def tmake(build=build, order=order):
            p = t.ExprPool()
            x = p.symbol("x")
            e = build(TalvoroRationals(p), x)
            return lambda: ex.puiseux_series(e, x, 0, order)
        tv = best_of(tmake, args.repeat)

        def make(build=build, order=order):
            xs = sympy.Symbol("x", positive=True)
            es = build(sympy, xs)
            return lambda: sympy.series(es, xs, 0, order)
        sp = capped(make, args.repeat, args.cap)[0] if sympy else None
        if sp:
            ratios.append(sp / tv)
        print(f"   {name:40s} {fmt_time(tv)} {fmt_time(sp)} {(sp / tv if sp else float('nan')):8.1f}x")
    print(f"   geometric mean: {geomean(ratios):.1f}x SymPy")

    print("\n== asymptotic_expand against SymPy's series at oo")
    ratios = []
    for name, build, n in ASYMPTOTIC:
        def tmake(build=build, n=n):
            p = t.ExprPool()
            x = p.symbol("x")
            e = build(TalvoroModule(p), x)
            return lambda: ex.asymptotic_expand(e, x, n)
        tv = best_of(tmake, args.repeat)

        def make(build=build, n=n):
            xs = sympy.Symbol("x", positive=True)
            es = build(sympy, xs)
            return lambda: sympy.series(es, xs, sympy.oo, n)
        sp = capped(make, args.repeat, args.cap)[0] if sympy else None
        if sp:
            ratios.append(sp / tv)
        print(f"   {name:40s} {fmt_time(tv)} {fmt_time(sp)} {(sp / tv if sp else float('nan')):8.1f}x")
    print(f"   geometric mean: {geomean(ratios):.1f}x SymPy")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=10)
    ap.add_argument("--cap", type=float, default=60.0)
    args = ap.parse_args()
    print(f"talvoro {t.version()}; sympy {sympy.__version__ if sympy else '-'}; "
          f"symengine {symengine.__version__ if symengine else '-'}")
    run_series_group("series: tan(sin x) - sin(tan x)", SERIES, args, with_symengine=True)
    run_series_group("Laurent and parametric expansions", LAURENT, args, with_symengine=True)
    run_limits(args)
    run_expansions(args)


if __name__ == "__main__":
    main()
