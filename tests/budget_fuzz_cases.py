"""Seeded inputs for the cross-kernel budget fuzz (bench/budget_fuzz.py, and a few cases in
tests/test_budget_fuzz.py): per kernel, a generator of huge sparse and moderate dense inputs, and
the child program that runs them under wall budgets.

A case is fixed by (seed, kernel, case index): its random source is seeded by that triple, its
budget drawn from the list given. The child prints one JSON line per case: the case, its budget
in milliseconds, the seconds the call took, its outcome ("answered", a budget code, or the class
of another error) and a text of the input.
"""
import random

PARAMS = "abcd"


def _rng(seed, kernel, case):
    return random.Random(f"{seed}:{kernel}:{case}")


def _dense(p, rng, x, degree, bits):
    return p.add([p.integer(rng.randint(-(2**bits), 2**bits) or 1) * x**j for j in range(degree + 1)])


def _sparse(p, rng, x, top, terms, bits):
    exps = sorted(rng.sample(range(top), terms - 1)) + [top]
    return p.add([p.integer(rng.choice([-1, 1]) * rng.randint(1, 2**bits)) * x**e for e in exps])


def _dense2(p, rng, x, y, degree, bits):
    return p.add([p.integer(rng.randint(-(2**bits), 2**bits)) * x**i * y**j
                  for i in range(degree + 1) for j in range(degree + 1 - i) if rng.random() < 0.6] + [x**degree])


# --- generators: (t, p, rng) → (input text, call) ------------------------------------------------------


def gen_apart(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.3:
        n = rng.choice([20, 100, 400, 1000, 2000, 3000])
        e = 1 / (p.mul([x - i for i in range(1, n + 1)]) + rng.choice([1, 2, -1]))
    elif r < 0.6:
        den = p.mul([_dense(p, rng, x, rng.choice([5, 20, 60, 150]), 8) for _ in range(rng.randint(2, 4))])
        e = _dense(p, rng, x, rng.choice([3, 30]), 8) / den
    elif r < 0.8:
        e = x**rng.randint(0, 5) / _sparse(p, rng, x, rng.choice([10**3, 10**5, 10**6]), rng.randint(2, 3), 4)
    else:
        e = 1 / ((x + 1) ** rng.choice([10, 100, 300]) * (x**2 + 2) ** rng.choice([5, 50, 200]))
    return str(e), lambda: t.apart(e, x)


def gen_cancel(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    r = rng.random()
    if r < 0.35:
        d = rng.choice([20, 100, 400])
        a, b, c = (_dense(p, rng, x, d, 16) for _ in range(3))
        e = (a * b) / (a * c)
    elif r < 0.6:
        d = rng.choice([5, 15, 30])
        a, b, c = (_dense2(p, rng, x, y, d, 8) for _ in range(3))
        e = (a * b) / (a * c)
    elif r < 0.8:
        e = (x ** rng.choice([10**6, 10**7, 2**26]) - 1) / (x ** rng.choice([3, 1000, 10**5]) - 1)
    else:
        e = p.add([1 / (x + i) for i in range(rng.choice([20, 100, 400]))])
    fn = rng.choice([t.cancel, t.together])
    return str(e)[:400], lambda: fn(e)


def gen_poly_normal(t, p, rng):
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    r = rng.random()
    if r < 0.4:
        e = (x + y + z + 1) ** rng.choice([10, 30, 60, 120])
    elif r < 0.7:
        e = p.mul([_dense2(p, rng, x, y, rng.choice([5, 20, 40]), 8) for _ in range(rng.randint(2, 3))])
    else:
        e = (_sparse(p, rng, x, rng.choice([10**5, 10**8]), 3, 8) + y) ** rng.choice([3, 10, 40])
    return str(e)[:400], lambda: t.poly_normal(e, [x, y, z])


def _product_term(p, rng, k):
    parts = []
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.4:
            base = rng.choice([1, 2, 3]) * k + rng.randint(1, 9)
        elif r < 0.6:
            base = k**2 + rng.choice([1, 2, -1])
        elif r < 0.8:
            base = k ** rng.choice([100, 10**5, 12345678]) + rng.choice([1, -1, 3]) * k ** rng.choice([0, 1, 7])
        else:
            base = _dense(p, rng, k, rng.choice([5, 50, 200]), 6)
        parts.append(base ** rng.choice([1, 2, -1, 1000, 2**20, -(2**31 - 1)]))
    return p.mul(parts) if len(parts) > 1 else parts[0]


def gen_product_definite(t, p, rng):
    k, n = p.symbol("k"), p.symbol("n")
    term = _product_term(p, rng, k)
    hi = n if rng.random() < 0.5 else p.integer(rng.choice([10, 1000]))
    return str(term)[:400], lambda: t.product_definite(term, k, p.integer(1), hi)


def _sum_term(p, rng, k):
    r = rng.random()
    if r < 0.4:
        return _dense(p, rng, k, rng.choice([100, 1000, 4000, 8000]), rng.choice([3, 60]))
    if r < 0.6:
        return (k**2 + rng.randint(1, 5)) ** rng.choice([100, 1000, 3000])
    if r < 0.8:
        return p.integer(2) ** k * _dense(p, rng, k, rng.choice([20, 200, 2000]), 4)
    return 1 / (k * (k + rng.randint(1, 9))) * _dense(p, rng, k, rng.choice([2, 30, 300]), 4)


def gen_sum_definite(t, p, rng):
    k, n = p.symbol("k"), p.symbol("n")
    term = _sum_term(p, rng, k)
    hi = n if rng.random() < 0.5 else p.integer(rng.choice([10, 1000, 10**6]))
    return str(term)[:400], lambda: t.sum_definite(term, k, p.integer(1), hi)


def gen_sum_indefinite(t, p, rng):
    k = p.symbol("k")
    term = _sum_term(p, rng, k)
    return str(term)[:400], lambda: t.sum_indefinite(term, k)


def gen_series(t, p, rng):
    x = p.symbol("x")

    def atom():
        r = rng.random()
        d = rng.choice([1, 2, 5, 20, 100, 400])
        if r < 0.25:
            return _dense(p, rng, x, d, rng.choice([2, 10, 60]))
        if r < 0.45:
            return 1 / (_dense(p, rng, x, d, rng.choice([2, 10])) + p.integer(rng.choice([1, 3])))
        if r < 0.6:
            return t.exp(_dense(p, rng, x, rng.choice([1, 2, 3, 8]), 3) * x)
        if r < 0.7:
            return t.log(1 + x * _dense(p, rng, x, rng.choice([1, 2, 5]), 3))
        if r < 0.85:
            return (1 + x * _dense(p, rng, x, rng.choice([1, 3]), 2)) ** rng.choice(
                [p.rational(1, 3), p.integer(-7), p.integer(500), p.rational(-5, 2)])
        return (x + 1) ** rng.choice([1000, 10**5, 10**6]) * x ** rng.choice([0, 3])

    fns = [t.sin, t.cos, t.tan, t.atan, t.exp, t.sinh]
    e = atom()
    for _ in range(rng.choice([0, 1, 2, 3])):
        r = rng.random()
        if r < 0.35:
            e = e * atom()
        elif r < 0.6:
            e = e + atom()
        elif r < 0.8:
            e = rng.choice(fns)(x * e)
        else:
            e = e / (atom() + 2)
    order = rng.choice([5, 20, 100, 500, 2000, 10000, 50000])
    point = rng.choice([p.integer(0)] * 4 + [p.rational(1, 2), p.integer(3), p.pos_infinity()])
    return f"{str(e)[:300]} at {point} to order {order}", lambda: t.series(e, x, point, order)


def gen_series_constants(t, p, rng):
    """Series whose coefficients grow by a large constant at each degree: sin(c·x), exp(c·x),
    (1 + c·x)^r with c of 10 to 3 000 digits, beside factors of huge degree (log(x^N + 1)) and
    small dense ones, to orders up to 4 000."""
    x = p.symbol("x")

    def big():
        return p.integer(rng.choice([1, -1]) * (10 ** rng.choice([10, 100, 300, 1000, 3000]) + rng.randint(1, 99)))

    def atom():
        r = rng.random()
        if r < 0.45:
            return rng.choice([t.sin, t.cos, t.exp, t.atan, t.sinh, t.tan])(big() * x)
        if r < 0.6:
            return (1 + big() * x) ** rng.choice([p.rational(1, 2), p.rational(-1, 3), p.integer(-3), p.integer(7)])
        if r < 0.75:
            return t.log(x ** rng.choice([1000, 10**6, 10**9]) + 1)
        if r < 0.9:
            return t.log(1 + big() * x)
        return _dense(p, rng, x, rng.choice([2, 20]), rng.choice([4, 60]))

    e = atom()
    for _ in range(rng.choice([0, 1, 1, 2])):
        r = rng.random()
        if r < 0.5:
            e = e * atom()
        elif r < 0.75:
            e = e + atom()
        else:
            e = rng.choice([t.sin, t.exp])(x * e)
    order = rng.choice([5, 50, 200, 500, 1000, 2000, 4000])
    point = rng.choice([p.integer(0)] * 5 + [p.rational(1, 2)])

    def call():
        return t.series(e, x, point, order)
    # What a judge of the answer needs (tests/early_refusal_family.py): the function and where
    # and how far it was expanded.
    call.series = (e, x, point, order)
    return f"{str(e)[:300]} at {point} to order {order}", call


def gen_limit(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.4:
        e = _dense(p, rng, x, rng.choice([5, 50, 300]), 8) / _dense(p, rng, x, rng.choice([5, 50, 300]), 8)
        point = rng.choice([p.integer(0), p.pos_infinity(), p.integer(2)])
    elif r < 0.7:
        e = (1 + p.integer(rng.randint(1, 9)) / x) ** (x * rng.randint(1, 5))
        point = p.pos_infinity()
    else:
        m = rng.choice([3, 30, 300])
        e = (t.sin(x**m) - x**m) / x ** (3 * m)
        point = p.integer(0)
    return f"{str(e)[:300]} at {point}", lambda: t.limit(e, x, point)


def gen_real_roots(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.35:
        e = _sparse(p, rng, x, rng.choice([10**5, 10**6, 2**20, 10**7, 2**25, 10**8, 10**9]), rng.randint(2, 5),
                    rng.choice([1, 8, 60]))
    elif r < 0.6:
        e = _dense(p, rng, x, rng.choice([100, 300, 1000, 2000, 4000]), rng.choice([2, 20, 200]))
    elif r < 0.75:
        e = p.mul([x - rng.randint(-50, 50) for _ in range(rng.choice([50, 200, 800]))]) + rng.choice([0, 1])
    elif r < 0.85:
        e = (x**2 + rng.randint(1, 5)) ** rng.choice([100, 1000, 3000]) * (x - 1) ** rng.choice([1, 100])
    else:
        e = (x - p.rational(1, 3)) ** rng.choice([1000, 20000]) + rng.choice([0, 1, -1])
    return str(e)[:400], lambda: t.real_roots(e, x)


def gen_solve(t, p, rng):
    params = [p.symbol(c) for c in "abcdkl"]
    n = rng.randint(6, 16)
    m = n - rng.choice([0, 1, 1, 2])
    us = [p.symbol(f"u{i}") for i in range(n)]

    def coeff():
        r = rng.random()
        a, b = rng.choice(params), rng.choice(params)
        c = p.rational(rng.choice([-1, 1]) * rng.randint(1, 9), rng.randint(1, 7))
        if r < 0.3:
            return c * a
        if r < 0.5:
            return c * a / b
        if r < 0.7:
            return c * (a + rng.randint(-3, 3) * b + rng.randint(-2, 2))
        if r < 0.85:
            return c * a * b
        return c / (a + rng.randint(1, 3))

    eqs = [p.add([coeff() * us[j] for j in rng.sample(range(n), rng.choice([2, 2, 3, 3, 4]))] + [coeff()])
           for _ in range(m)]
    return f"{m} equations in {n} unknowns: {str(eqs[0])[:200]} ...", lambda: t.solve(eqs, us)


def gen_integrate(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.3:
        e = (x + 1) ** rng.choice([100, 1000, 5000]) * _dense(p, rng, x, rng.choice([1, 5]), 4)
    elif r < 0.55:
        e = _dense(p, rng, x, rng.choice([3, 20, 60]), 6) / _dense(p, rng, x, rng.choice([4, 20, 60]), 6)
    elif r < 0.8:
        e = _dense(p, rng, x, rng.choice([10, 200, 2000]), 4) * t.exp(x)
    else:
        e = 1 / (x ** rng.choice([5, 12, 40]) + rng.choice([1, 2]))
    return str(e)[:400], lambda: t.integrate(e, x)


def gen_factor_z(t, p, rng):
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    r = rng.random()
    if r < 0.35:
        e = (x ** rng.choice([1024, 4096, 10**5, 2**20]) + rng.choice([1, -1])) * (y + rng.randint(1, 5)) ** rng.choice([1, 2])
    elif r < 0.7:
        e = p.mul([_dense2(p, rng, x, y, rng.choice([3, 10, 25]), 6) for _ in range(rng.randint(2, 3))])
    else:
        nn, mm = rng.choice([64, 1331, 2048, 4096]), rng.choice([64, 2048, 3993, 8192])
        e = x ** (2 * nn) + x**nn * y**mm + y ** (2 * mm)
    mp = t.MultiPoly.from_symbolic(e, [x, y, z])
    return str(e)[:400], lambda: mp.factor_z()


def _gcd_pair(t, p, rng):
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    r = rng.random()
    if r < 0.5:
        d = rng.choice([3, 8, 20])
        c = _dense2(p, rng, x, y, d, 6) + z
        a, b = _dense2(p, rng, x, y, d, 6), _dense2(p, rng, y, z, d, 6)
    else:
        top = rng.choice([1024, 8192, 10**5, 2**22])
        c = 6 * x**2 * y + x + 2
        a = (x**top + 1) * (z + 2)
        b = (x ** (top * rng.choice([2, 8])) - 1) * (z + 9)
    vs = [x, y, z]
    return t.MultiPoly.from_symbolic(a * c, vs), t.MultiPoly.from_symbolic(b * c, vs), f"({a})·({c}) and ({b})·({c})"


def gen_gcd_sparse(t, p, rng):
    f, g, text = _gcd_pair(t, p, rng)
    return text[:400], lambda: t.gcd_sparse(f, g, 64, 64)


def gen_multipoly_gcd(t, p, rng):
    f, g, text = _gcd_pair(t, p, rng)
    return text[:400], lambda: f.gcd(g)


def gen_unipoly_gcd(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.5:
        d = rng.choice([100, 1000, 3000])
        c = _dense(p, rng, x, d // 2, 30)
        a, b = _dense(p, rng, x, d, 30) * c, _dense(p, rng, x, d, 30) * c
    else:
        top = rng.choice([10**4, 10**6, 2**24])
        a, b = x**top - 1, x ** (top * rng.choice([3, 7]) // 2) - 1
    ua, ub = t.UniPoly.from_symbolic(a, x), t.UniPoly.from_symbolic(b, x)
    return str(a)[:200] + " and " + str(b)[:200], lambda: ua.gcd(ub)


def gen_resultant(t, p, rng):
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    r = rng.random()
    if r < 0.5:
        d = rng.choice([5, 15, 30, 60])
        a, b = _dense2(p, rng, x, y, d, 8), _dense2(p, rng, x, y, d, 8) + z
    else:
        a = x**2 - 3 * x**3 - 13 * y * z
        b = x ** rng.choice([10**4, 10**6, 10**9 + 7]) + 5 * y * x ** rng.choice([3, 237186810 % 10**4]) + 2 * z * x
    return str(a)[:200] + " and " + str(b)[:200], lambda: t.resultant(a, b, x)


def gen_groebner(t, p, rng):
    xs = [p.symbol(v) for v in "xyz"]
    polys = []
    for _ in range(rng.choice([2, 3, 3])):
        terms = [p.integer(rng.randint(-9, 9) or 1) * xs[0] ** rng.randint(0, 3) * xs[1] ** rng.randint(0, 3)
                 * xs[2] ** rng.randint(0, 2) for _ in range(rng.randint(2, 5))]
        polys.append(p.add(terms))
    order = rng.choice(["lex", "grevlex"])
    return f"{[str(q) for q in polys]} {order}", lambda: t.GroebnerBasis.compute(polys, xs, order)


def _param_matrix(t, p, rng):
    ps = [p.symbol(c) for c in PARAMS]
    n = rng.choice([3, 5, 7, 9])

    def entry():
        if rng.random() < 0.3:
            return p.integer(0)
        return p.add([p.integer(rng.randint(-4, 4)) * rng.choice(ps) for _ in range(rng.randint(1, 2))]
                     + [p.integer(rng.randint(-3, 3))])

    return t.Matrix([[entry() for _ in range(n)] for _ in range(n)]), n


def gen_matrix_det(t, p, rng):
    m, n = _param_matrix(t, p, rng)
    return f"{n}×{n} over {PARAMS}", lambda: m.det()


def gen_matrix_inverse(t, p, rng):
    m, n = _param_matrix(t, p, rng)
    return f"{n}×{n} over {PARAMS}", lambda: m.inverse()


KERNELS = {
    "apart": gen_apart,
    "cancel": gen_cancel,
    "poly_normal": gen_poly_normal,
    "product_definite": gen_product_definite,
    "sum_definite": gen_sum_definite,
    "sum_indefinite": gen_sum_indefinite,
    "series": gen_series,
    "series_constants": gen_series_constants,
    "limit": gen_limit,
    "real_roots": gen_real_roots,
    "solve": gen_solve,
    "integrate": gen_integrate,
    "factor_z": gen_factor_z,
    "gcd_sparse": gen_gcd_sparse,
    "multipoly_gcd": gen_multipoly_gcd,
    "unipoly_gcd": gen_unipoly_gcd,
    "resultant": gen_resultant,
    "groebner": gen_groebner,
    "matrix_det": gen_matrix_det,
    "matrix_inverse": gen_matrix_inverse,
}


def build(t, kernel, seed, case, budgets):
    """The budget, the input's text and the call of one case, in a fresh pool."""
    rng = _rng(seed, kernel, case)
    budget = rng.choice(budgets)
    p = t.ExprPool()
    text, call = KERNELS[kernel](t, p, rng)
    return budget, text, call


def describe(kernel, seed, case, budgets):
    """The case's record without running it (for a case whose child died)."""
    import talvoro as t
    budget, text, _ = build(t, kernel, seed, case, budgets)
    return {"case": case, "budget": budget, "input": text}


CHILD = r"""
import json, os, resource, sys, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
import budget_fuzz_cases as cases
kernel, seed, start, stop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
budgets = [float(b) for b in sys.argv[5].split(",")]
for case in range(start, stop):
    budget, text, call = cases.build(t, kernel, seed, case, budgets)
    t.push_budget(wall_ms=budget)
    began, cpu = time.monotonic(), time.process_time()
    estimated = False
    try:
        call()
        outcome = "answered"
    except t.BudgetExceededError as err:
        outcome = err.code
        # refused before the work by an estimate of its time or size, not stopped by the clock
        estimated = "would be passed" in str(err) or err.code in ("E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")
    except Exception as err:
        outcome = type(err).__name__ + " " + (getattr(err, "code", "") or "")
    elapsed = time.monotonic() - began
    # The time the call kept working: the wall-clock time, or the CPU time where a loaded
    # machine made the process wait for a core.
    busy = min(elapsed, time.process_time() - cpu)
    t.pop_budget()
    print(json.dumps({"case": case, "budget": budget, "elapsed": elapsed, "busy": busy, "outcome": outcome,
                      "estimated": estimated, "input": text}), flush=True)
"""
