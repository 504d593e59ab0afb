"""Random families of the polynomial kernels under work budgets and a 4 GiB address space:
resultant, MultiPoly.factor_z, real_roots, cancel and integrate on inputs of many symbols, huge
sparse degrees and dense moderate degrees. Each case runs in a child interpreter, under a wall
budget of 100 ms to 1 s or none, and is classified:

  right     answered, and the answer passes its check (below); or refused with a budget error
            (E-BUDGET-00x) that no unbudgeted run of the same case answers within the budget
  wrong     answered, and the check fails
  lost      refused with a budget error, but the same case without a budget answers within the
            budget's time (the summary tells a refusal by an estimate before the work from a stop
            by the clock, which on a loaded machine can come to a call that answers in time alone)
  overrun   a budgeted call that returns after more than 2 × budget + 100 ms

Times are the lesser of wall-clock and CPU time of the call, as the tests judge them
(tests/stopwatch.py): on a loaded machine a call waits for a core past its bound without working
past it.
  bare      ended with an exception that is neither a budget error nor the area's own error
  abort     the child died by a signal (FLINT's or GMP's allocation failure) or hung (timeout)

Families resultant_powers and resultant_nonmonic are the resultant's structural steps: an operand
with a power x^N of the variable (Res(p, c·x^N) holds p(0)^N), and a small operand whose leading
coefficient is not ±1 against a sparse one of huge degree; their budgets are drawn from 50 ms to
1 s.

Checks, by mathematics: a resultant at random integer points of its other variables equals the
resultant of the specialised polynomials, taken of the operands' degrees before the
specialisation (FLINT's through python-flint where it is importable, else a Euclidean remainder
sequence over Q on their dense forms); a factorisation
multiplies back exactly (its verification record) into factors of positive degree; real roots are
counted by SymPy's count_roots and each isolating interval shows a sign change; a cancelled
fraction agrees with the input at random points; an antiderivative differentiates back to the
integrand at random points (mpmath, 50 digits).

    PYTHONPATH=build/python python3 bench/poly_kernel_limits.py [--seed 1] [--per-family 12] [--jobs 2] [--family …]

The children run under taskset if it is given in the environment of the caller; the figures of a
loaded machine are slower, and an overrun there may be the machine's.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import subprocess
import sys

CHILD = r'''
import json, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
case = json.loads(sys.argv[1])
P = t.ExprPool()
x, y, z = P.symbol("x"), P.symbol("y"), P.symbol("z")
vs = [P.symbol(f"v{i}") for i in range(16)]
env = {"t": t, "P": P, "x": x, "y": y, "z": z, "vs": vs}
if case.get("check"):
    exec(HELPERS, env)
if case.get("setup"):
    exec(case["setup"], env)
call = eval(case["call"], env)
if case["budget"]:
    t.push_budget(wall_ms=case["budget"])
start, cpu = time.monotonic(), time.process_time()
out = {}
try:
    value = call()
    out["outcome"] = "answered"
except t.BudgetExceededError as err:
    out["outcome"] = err.code
    # A refusal before the work (an estimate of its time, or of its size), or a stop by the clock.
    out["estimated"] = "would be passed" in str(err) or err.code in ("E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")
except Exception as err:
    out["outcome"] = "error:" + type(err).__name__ + ":" + (getattr(err, "code", "") or "")
out["elapsed"] = time.monotonic() - start
out["busy"] = min(out["elapsed"], time.process_time() - cpu)
if case["budget"]:
    t.pop_budget()
print(json.dumps(out), flush=True)  # the outcome stands even if the check below times out
if out["outcome"] == "answered" and case.get("check"):
    try:
        out["check"] = bool(eval(case["check"], dict(env, value=value)))
    except Exception as err:
        out["check"] = None
        out["check_error"] = type(err).__name__ + ": " + str(err)[:100]
print(json.dumps(out))
'''

# Checks evaluated in the child with `value` bound to the call's result. _res_ok compares a
# resultant, specialised at integer points of its other variables, with the resultant of the
# specialised polynomials: FLINT's (python-flint) where it is importable, else a Euclidean
# remainder sequence over Q through SymPy's polynomials. SymPy's own resultant is no judge: 1.14
# returns Res(b, a) for Res(a, b) when deg a < deg b, the wrong sign when deg a · deg b is odd
# (Res(x + 1, x³ + 2) = 1, SymPy says −1). The resultant is that of the formal degrees in x of
# the operands before the specialisation: where a leading coefficient vanishes at the point,
# Res_{m,n}(a, b) = (−1)^(k·n)·lc(b)^k·Res(a, b) if a lost k degrees, lc(a)^k·Res(a, b) if b did,
# and 0 if both did (a column of zeros in the Sylvester matrix). _same compares two expressions
# in x at a rational point.
HELPERS = r"""
import sympy as _s
def _sym(e):
    return _s.sympify(str(e).replace("^", "**"))
def _euclidean_resultant(a, b):
    # Res(a, b) = (−1)^(mn)·Res(b, a), and Res(b, a) = lc(b)^(m − k)·Res(b, a mod b) with
    # k = deg(a mod b); Res(a, c) = c^m for a constant c.
    factor = 1
    while True:
        if a.is_zero or b.is_zero:
            return 0
        m, n = a.degree(), b.degree()
        if n == 0:
            return factor * b.LC() ** m
        if m == 0:
            return factor * a.LC() ** n
        r = a.rem(b)
        if r.is_zero:
            return 0
        factor *= (-1) ** (m * n) * b.LC() ** (m - r.degree())
        a, b = b, r
def _univariate_resultant(a, b):
    X = _s.Symbol("x")
    try:
        import flint
    except ImportError:
        return _euclidean_resultant(_s.Poly(a, X, domain="QQ"), _s.Poly(b, X, domain="QQ"))
    fa, fb = (flint.fmpz_poly([int(c) for c in reversed(_s.Poly(e, X).all_coeffs())]) for e in (a, b))
    return int(fa.resultant(fb))
def _formal_resultant(a, b, m, n):
    # The resultant of a and b taken of degrees m ≥ deg a and n ≥ deg b in x.
    X = _s.Symbol("x")
    pa, pb = _s.Poly(a, X), _s.Poly(b, X)
    da = m - (pa.degree() if not pa.is_zero else 0)
    db = n - (pb.degree() if not pb.is_zero else 0)
    if pa.is_zero or pb.is_zero or (da and db):
        return 0
    res = _univariate_resultant(a, b)
    if da:
        return (-1) ** (da * n) * pb.LC() ** da * res
    return pa.LC() ** db * res
def _res_ok(r, p, q, points):
    sub = {eval(name): P.integer(k) for name, k in points}
    got = _sym(t.poly_normal(t.subs(r, sub), []))
    X = _s.Symbol("x")
    m, n = (_s.Poly(_sym(t.poly_normal(e, [x])), X).degree() for e in (p, q))
    a = _sym(t.poly_normal(t.subs(p, sub), [x]))
    b = _sym(t.poly_normal(t.subs(q, sub), [x]))
    return _s.expand(got - _formal_resultant(a, b, m, n)) == 0
def _same(u, v, at):
    a, b = t.eval_expr(u, {x: at, y: 2.0}), t.eval_expr(v, {x: at, y: 2.0})
    return abs(a - b) <= 1e-9 * max(1.0, abs(b))
import re as _re, random as _random
def _parse(text):
    # MultiPoly's text: terms c·x^a·y^b·z^c written "-3x^2yz^3", variables named x, y, z or x0, x1, x2.
    out = {}
    for term in text.replace(" - ", " + -").split(" + "):
        m = _re.match(r"(-?)(\d*)(.*)", term.strip())
        c = (int(m.group(2)) if m.group(2) else 1) * (-1 if m.group(1) else 1)
        e = [0, 0, 0]
        for name, _, k in _re.findall(r"(x\d|[xyz])(\^(\d+))?", m.group(3)):
            i = int(name[1]) if len(name) == 2 else "xyz".index(name)
            e[i] += int(k) if k else 1
        out[tuple(e)] = out.get(tuple(e), 0) + c
    return out
def _value(terms, pt, p):
    return sum(c * pow(pt[0], e[0], p) * pow(pt[1], e[1], p) * pow(pt[2], e[2], p) for e, c in terms.items()) % p
def _factor_ok(value, mp, sympy_degree=24):
    # The product of the factors equals the input at random points modulo a 61-bit prime (an
    # evaluation of the printed terms, independent of the kernel's arithmetic); every factor has
    # positive degree and no two are equal; on small inputs the factor degrees and multiplicities
    # are SymPy's.
    p = (1 << 61) - 1
    orig = _parse(str(mp))
    facs = [(_parse(str(f)), m) for f, m in value.factor_list()]
    if any(all(sum(e) == 0 for e in f) for f, _ in facs) or len({tuple(sorted(f.items())) for f, _ in facs}) != len(facs):
        return False
    rng = _random.Random(7)
    size = len(orig) + sum(len(f) for f, _ in facs)
    for _ in range(3 if size < 200000 else 1):
        pt = [rng.randrange(p) for _ in range(3)]
        rhs = int(str(value.unit)) % p
        for f, m in facs:
            rhs = rhs * pow(_value(f, pt, p), m, p) % p
        if _value(orig, pt, p) != rhs:
            return False
    if max(sum(e) for e in orig) <= sympy_degree and len(orig) <= 400:
        X = _s.symbols("x y z")
        expr = sum(c * X[0]**e[0] * X[1]**e[1] * X[2]**e[2] for e, c in orig.items())
        _, theirs = _s.factor_list(expr)
        degs = lambda fl: sorted((_s.Poly(f, *X).total_degree(), m) for f, m in fl)
        mine = sorted((max(sum(e) for e in f), m) for f, m in facs)
        if mine != degs(theirs):
            return False
    return True
"""


def resultant_check(p, q, points):
    return f"_res_ok(value.value, {p}, {q}, {points!r})"


FACTOR_CHECK = "value.verification['status'] == 'exactly_verified' and all(p.total_degree > 0 for p, m in value.factor_list())"
# The factorisation families below build the MultiPoly before the budget and factor it under it.
FACTOR_FAMILY_CHECK = "_factor_ok(value, mp)"


def factor_families(rng, per_family):
    """MultiPoly.factor_z alone, the polynomial made before the budget: homogeneous trinomials and
    binomials of sparse huge degree, binomials times powers of linear factors in another variable,
    sparse univariate polynomials of huge degree, binomials and trinomials in two variables of
    huge degree, and moderate dense ones in two and three variables; and products near the
    exponent cap converted and factored inside the budget. Budgets 50 ms to 1 s."""
    budgets = [50, 100, 200, 500, 1000]
    cases = []

    def add(family, expr):
        cases.append({"family": family, "setup": f"mp = t.MultiPoly.from_symbolic({expr}, [x, y, z])",
                      "call": "lambda: mp.factor_z()", "check": FACTOR_FAMILY_CHECK, "budget": rng.choice(budgets)})

    def degree():
        return rng.choice([rng.randint(2, 60), rng.randint(100, 5000), 2**rng.randint(10, 27),
                           rng.choice([3, 5, 7, 11]) ** rng.randint(2, 8), rng.randint(10**5, 10**8)])

    for _ in range(per_family):
        n, m = degree(), degree()
        c = rng.choice([1, -1, 2, -2, 3])
        shape = rng.randrange(3)
        if shape == 0:
            add("factor_homogeneous", f"x**{2 * n} + {c} * x**{n} * y**{m} + y**{2 * m}")
        elif shape == 1:
            add("factor_homogeneous", f"{rng.choice([1, 3, 4])} * x**{n} + {c} * y**{m}")
        else:
            add("factor_homogeneous", f"x**{3 * n} - {abs(c)} * x**{2 * n} * y**{m} + x**{n} * y**{2 * m} + {c} * y**{3 * m}")
    for _ in range(per_family):
        n = rng.choice([rng.randint(1000, 5000), 2**rng.randint(10, 13), 5**5, 3**7, 2**rng.randint(20, 31)])
        c, a, k = rng.choice([1, -1]), rng.randint(1, 4), rng.randint(1, 4)
        lead = rng.choice(["", "12 * x * ", "x**5 * ", "3 * "])
        add("factor_binomial_linear", f"{lead}(x**{n} + {c}) * (y + {a})**{k}")
    for _ in range(per_family):
        n, m = rng.choice([2**rng.randint(18, 27), rng.randint(10**5, 10**7)]), rng.randint(10**4, 10**6)
        shape = rng.choice([f"x**{n} - {rng.randint(2, 7)}", f"(x**{n} + 1) * (x**{m} - 1)", f"x**{2 * n} + 2 * x**{n} + 1",
                            f"x**{n} + y**{m}", f"x**{n} + y**{m} + 1", f"x**{n} * y + x + 1", f"(x**{n} - 1) * (x**{m} + y)",
                            f"x**{2 * n} + {rng.randint(2, 5)} * x**{n} * y + y**2"])
        add("factor_huge_sparse", shape)
    for _ in range(per_family):
        # Binomials and trinomials in x and y of huge degree, homogeneous or not, often with a
        # common stride g in their exponents (so that they split).
        g = rng.choice([1, 2, 3, 4, 6, 8, 12, 2**rng.randint(4, 20), rng.randint(2, 1000)])
        top = 2**32 // (4 * g)

        def mono():
            return f"x**{g * rng.randint(0, top)} * y**{g * rng.randint(0, top)}"
        coeffs = [rng.choice([1, -1, 2, -3, 4, 9, -8, 16]) for _ in range(3)]
        count = rng.choice([2, 3])
        add("factor_bivariate_sparse", " + ".join(f"{c} * {mono()}" for c in coeffs[:count]))
    for _ in range(per_family):
        # Near the 32-bit exponent cap, the conversion inside the budget: a product whose degree
        # passes the cap is refused (E-POLY-004) before its powers are expanded, and a conversion
        # stopped by the budget reports the budget's error.
        k = rng.randint(10, 150)
        small = rng.choice([f"(x + y + z + 1)**{k}", f"(x + 2*y + 1)**{3 * k}", f"((x + y + 1)**{2 * k} + 1)"])
        big = rng.choice([2**32 - 1 - rng.randint(0, 3 * k), 2**31 + rng.randint(-k, k), 2**32 - 2 * k])
        shape = rng.choice([f"{small} * x**{big}", f"({small}) * (x**{big} + y)", f"({small})**2 * (y**{big // 2} + 1)",
                            f"({small}) * ({small}) * z**{big}"])
        cases.append({"family": "factor_near_the_cap", "call": f"lambda: t.MultiPoly.from_symbolic({shape}, [x, y, z]).factor_z()",
                      "check": FACTOR_FAMILY_CHECK.replace("mp)", f"t.MultiPoly.from_symbolic({shape}, [x, y, z]))"),
                      "budget": rng.choice(budgets)})
    for _ in range(per_family):
        shape = rng.randrange(4)
        if shape == 0:
            dx, dy = rng.randint(2, 300), rng.randint(1, 12)
            a = f"P.add([P.integer(rng.randint(-9, 9)) * x**i * y**j for i in range({dx + 1}) for j in range({dy + 1})]) + x**{dx} * y**{dy}"
            add("factor_dense", f"(lambda rng: {a})(__import__('random').Random({rng.randrange(10**6)}))")
        elif shape == 1:
            d1, d2, d3 = rng.randint(2, 40), rng.randint(2, 40), rng.randint(1, 4)
            a = f"P.add([P.integer(rng.randint(-9, 9)) * x**i * y**j for i in range({d1 + 1}) for j in range({d3 + 1})]) + x**{d1}"
            b = f"P.add([P.integer(rng.randint(-9, 9)) * x**i * y**j for i in range({d2 + 1}) for j in range({d3 + 1})]) + y**{d3}"
            add("factor_dense", f"(lambda rng: ({a}) * ({b}))(__import__('random').Random({rng.randrange(10**6)}))")
        elif shape == 2:
            k = rng.randint(3, 16)
            add("factor_dense", f"(x + y + z + 1)**{k} + {rng.choice(['y', 'x * z', '1'])}")
        else:
            k = rng.randint(2, 12)
            add("factor_dense", f"((x + 2 * y - z)**{k} + z**2 + 1) * ((x - y)**{k} + y * z + 3)")
    return cases


def families(rng, per_family):
    budgets = [None, 100, 200, 500, 1000]
    cases = []

    def add(family, call, check=None):
        cases.append({"family": family, "call": call, "check": check, "budget": rng.choice(budgets)})

    for _ in range(per_family):
        # Many symbols: a linear form in m symbols against a product of D linear factors plus y.
        m, d = rng.randint(2, 12), rng.randint(5, 45)
        coeffs = [rng.randint(1, 3) for _ in range(m)]
        p = f"P.add([{' , '.join(f'{c} * vs[{i}]' for i, c in enumerate(coeffs))}]) * x + 1"
        q = f"P.mul([x - i for i in range({d})]) + y"
        pts = [(f"vs[{i}]", rng.randint(-3, 3)) for i in range(m)] + [("y", rng.randint(-5, 5))]
        add("resultant_symbols", f"lambda: t.resultant({p}, {q}, x)",
            resultant_check(p, q, pts) if m * d <= 60 else None)
    for _ in range(per_family):
        # Sparse huge degree against a small operand of leading coefficient ±1.
        n = rng.choice([10**3, 10**4, 10**5, 10**6, 10**7, 10**9])
        mid = rng.randint(1, n - 1)
        deg = rng.randint(1, 4)
        small = f"{rng.choice([1, -1])} * x**{deg} + " + " + ".join(
            f"{rng.randint(-3, 3)} * y**{rng.randint(0, 2)} * x**{j}" for j in range(deg)) + " + y"
        big = rng.choice([f"x**{n}", f"x**{n} + {rng.randint(1, 5)}", f"x**{n} + y * x**{mid} + 1",
                          f"y * x**{n} - z"])
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        pair = (big, small) if rng.random() < 0.5 else (small, big)
        add("resultant_sparse", f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
            resultant_check(pair[0], pair[1], pts) if n <= 10**3 else None)
    for _ in range(per_family):
        # Dense in x against a dense power in x, y, z.
        deg, k = rng.randint(50, 600), rng.randint(5, 40)
        p = f"P.add([P.integer(j % 17 + 1) * x**j for j in range({deg + 1})])"
        q = f"(x + y + z + 1)**{k} + y"
        add("resultant_dense", f"lambda: t.resultant({p}, {q}, x)")
    for _ in range(per_family):
        n = rng.choice([10**3, 5 * 10**3, 10**4, 10**5, 10**6, 10**7, 10**9])
        shape = rng.choice([f"x**{n} + 1", f"x**{n} - 1", f"(x**{n} + 1) * (y + 1)", f"x**{n} - y**{n}",
                            f"x**{n} * y + 1", f"x**{n} + y", f"(x**{n} + 1) * y", f"x**{n} * y + x * y**{n} + 1",
                            f"x**{n} * y**2 + x * y + {rng.randint(1, 4)}", f"(x**{n} + y) * (x + y**3 + z)"])
        add("factor_z", f"lambda: t.MultiPoly.from_symbolic({shape}, [x, y, z]).factor_z()", FACTOR_CHECK)
    for _ in range(per_family):
        kind = rng.randrange(3)
        if kind == 0:
            e = f"x**{2**rng.randint(20, 31) - 1} * (x + 1)**{rng.randint(100, 3000)} - 1"
            check = None
        elif kind == 1:
            e = f"(x**2 + 1)**{rng.randint(500, 4000)}"
            check = "len(value) == 0"
        else:
            e = f"(x**2 - 2)**{rng.randint(100, 2000)} * (x - 3)"
            check = "len(value) == 3"
        add("real_roots", f"lambda: t.real_roots({e}, x)", check)
    for _ in range(per_family):
        n, k = rng.choice([10**3, 10**5, 10**6, 10**8]), rng.randint(2, 600)
        num = rng.choice([f"t.exp(x**{k}) + x**{n}", f"t.exp(x**{k}) * x + x**{n}", f"t.sin(x) * y + x**{n}"])
        e = f"({num}) / (x + {rng.randint(1, 3)})"
        add("cancel", f"lambda: t.cancel({e})", f"_same(value, {e}, 0.37)" if n <= 10**3 else None)
    for _ in range(per_family):
        n = rng.choice([10**3, 10**4, 10**5, 10**6])
        e = rng.choice([f"(x**{n} + 1) * t.exp(x)", f"x**{n} * t.sin(x)", f"(x + 1)**{rng.randint(10, 1000)} / (x**{2**31 - 1} + 4)",
                        f"(x**{n} + x**{rng.randint(1, 9)}) * t.exp(2 * x)"])
        add("integrate", f"lambda: t.integrate({e}, x)",
            f"_same(t.diff(value.value, x).value, {e}, 0.3)" if n <= 10**3 else None)
    for _ in range(per_family):
        # A power of x in one operand: Res(p, c·x^N·q₁) holds the power p(0)^N (19^(10^8) has
        # 53 MB), formed after the rest and stopped at its budget.
        n = rng.choice([10**2, 10**4, 10**6, 10**7, 10**8])
        c0 = rng.choice([f"{rng.randint(2, 30)}", f"{rng.randint(2, 9)} * y * z", f"(y + {rng.randint(1, 5)})"])
        p = f"{c0} + {rng.randint(-20, 20)} * x * y * z**2 - {rng.randint(1, 20)} * x**{rng.randint(2, 4)} * z**2 + x * y"
        q = rng.choice([f"-3 * y**2 * z * x**{n}", f"x**{n} * (x**2 + y)", f"(x + 2) * x**{n}", f"y * x**{n} + z * x**{n + 1}"])
        pair = (p, q) if rng.random() < 0.5 else (q, p)
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        cases.append({"family": "resultant_powers", "call": f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
                      "check": resultant_check(pair[0], pair[1], pts) if n <= 100 else None,
                      "budget": rng.choice([None, 50, 100, 200, 500, 1000])})
    for _ in range(per_family):
        # A small operand whose leading coefficient in x is not a unit against a sparse one of huge
        # degree: the resultant has degree about N in the small one's other coefficients, or
        # coefficients of about N·log|lc| bits, and is refused by its size unless N is small.
        n = rng.choice([30, 60, 10**3, 10**5, 10**7, 10**9 + 7])
        mid, low = rng.randint(1, n - 1), rng.randint(0, n // 3)
        small = f"{rng.choice([-3, 2, 5, -7])} * x**3 + x**2 - {rng.randint(1, 20)} * y * z"
        big = rng.choice([f"x**{n} + 5 * y * x**{mid} + 2 * z * x**{low}", f"x**{n} + y", f"x**{n} - z * x**{mid} + 1"])
        pair = (small, big) if rng.random() < 0.5 else (big, small)
        pts = [("y", rng.randint(-4, 4)), ("z", rng.randint(-4, 4))]
        cases.append({"family": "resultant_nonmonic", "call": f"lambda: t.resultant({pair[0]}, {pair[1]}, x)",
                      "check": resultant_check(pair[0], pair[1], pts) if n <= 60 else None,
                      "budget": rng.choice([None, 50, 100, 200, 500, 1000])})
    return cases


def run_case(case, python, timeout):
    code = "HELPERS = " + repr(HELPERS) + "\n" + CHILD
    try:
        child = subprocess.run([python, "-c", code, json.dumps(case)], capture_output=True, text=True,
                               timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        # A call that returned before the timeout and whose check ran out of time keeps its outcome.
        partial = (expired.stdout or b"").decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
        lines = [line for line in partial.splitlines() if line.startswith("{")]
        if lines:
            return dict(json.loads(lines[0]), check_error="the check timed out")
        return {"outcome": "timeout", "elapsed": timeout}
    if child.returncode != 0:
        return {"outcome": "signal" if child.returncode < 0 else "exit", "elapsed": None,
                "stderr": child.stderr[-300:]}
    return json.loads(child.stdout.strip().splitlines()[-1])


def classify(case, result, unbudgeted):
    outcome = result["outcome"]
    if outcome in ("timeout", "signal", "exit"):
        return "abort"
    budget = case["budget"]
    if budget and result.get("busy", result["elapsed"]) > 2 * budget / 1000 + 0.1:
        return "overrun"
    if outcome == "answered":
        return "wrong" if result.get("check") is False else "right"
    if outcome.startswith("E-BUDGET"):
        if budget and unbudgeted is not None and unbudgeted["outcome"] == "answered" \
                and unbudgeted.get("busy", unbudgeted["elapsed"]) <= budget / 1000:
            return "lost"
        return "right"
    # The area's own errors: a conversion refusing a degree beyond the dense ceiling, an
    # integral the engines cannot decide.
    if outcome.split(":")[1] in ("PyRealRootError", "PyIntegrationError", "PyConversionError", "PyResultantError"):
        return "right"
    return "bare"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--per-family", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--only", choices=["all", "kernels", "factor"], default="all",
                        help="the kernel families, the factor_z families, or both")
    parser.add_argument("--family", nargs="*", default=None, help="run only these families")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cases = []
    if args.only in ("all", "kernels"):
        cases += families(rng, args.per_family)
    if args.only in ("all", "factor"):
        cases += factor_families(random.Random(args.seed), args.per_family)
    if args.family:
        cases = [c for c in cases if c["family"] in args.family]
    python = sys.executable
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda c: run_case(c, python, args.timeout), cases))
        # A budgeted refusal is weighed against the same case without a budget.
        again = [i for i, (c, r) in enumerate(zip(cases, results))
                 if c["budget"] and r["outcome"].startswith("E-BUDGET")]
        unbudgeted = dict(zip(again, pool.map(lambda i: run_case(dict(cases[i], budget=None, check=None), python,
                                                                  args.timeout), again)))
    table = collections.defaultdict(collections.Counter)
    for i, (case, result) in enumerate(zip(cases, results)):
        verdict = classify(case, result, unbudgeted.get(i))
        table[case["family"]][verdict] += 1
        if args.verbose or verdict not in ("right",):
            again_busy = (unbudgeted.get(i) or {}).get("busy")
            how = " (estimate)" if result.get("estimated") else ""
            print(f"{verdict:8} {case['family']:18} budget={case['budget']} {result['outcome']}{how} "
                  f"{result.get('elapsed')} busy={result.get('busy')} unbudgeted={again_busy} "
                  f"{(case.get('setup') or case['call'])[:140]}", file=sys.stderr)
    # In time or not, answered or refused, per family.
    timing = collections.defaultdict(collections.Counter)
    for case, result in zip(cases, results):
        budget, elapsed = case["budget"], result.get("busy", result.get("elapsed"))
        late = budget and (elapsed is None or elapsed > 2 * budget / 1000 + 0.1)
        timing[case["family"]]["overrun" if late else "in time"] += 1
        timing[case["family"]]["answered" if result["outcome"] == "answered" else "refused"] += 1
    print(f"{'family':24}{'in time':>9}{'overrun':>9}{'answered':>10}{'refused':>9}")
    for family, counts in timing.items():
        print(f"{family:24}{counts['in time']:>9}{counts['overrun']:>9}{counts['answered']:>10}{counts['refused']:>9}")
    stops = sum(1 for c, r in zip(cases, results) if c["budget"] and r["outcome"].startswith("E-BUDGET"))
    lost = sum(counts["lost"] for counts in table.values())
    refused = [i for i in unbudgeted if results[i].get("estimated")
               and classify(cases[i], results[i], unbudgeted[i]) == "lost"]
    print(f"budget stops {stops}, of which lost {lost} ({100.0 * lost / max(stops, 1):.1f} %); "
          f"lost to a refusal before the work (an estimate): {len(refused)}, to the clock: {lost - len(refused)}")
    kinds = ["right", "wrong", "lost", "overrun", "bare", "abort"]
    print(f"{'family':20}" + "".join(f"{k:>9}" for k in kinds))
    for family, counts in table.items():
        print(f"{family:20}" + "".join(f"{counts[k]:>9}" for k in kinds))
    total = collections.Counter()
    for counts in table.values():
        total.update(counts)
    print(f"{'all':20}" + "".join(f"{total[k]:>9}" for k in kinds))


if __name__ == "__main__":
    main()
