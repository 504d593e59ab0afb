"""Large inputs under an address-space limit, as users meet them: the limit (256 MiB to 4 GiB) is
set before `import talvoro`, lowered after it, or lowered after the large calls have run (under
4 GiB, stopped by a short wall budget), and the calls run on the main thread, on one other
thread, or on two to four threads at once. Each case runs in a child interpreter of its own.

A case is right when the child ends normally (no signal: GMP, FLINT and the C library abort
the interpreter when an allocation fails), every call is answered or refused, an answer bears
its check out where its kernel has one (values at points against the function computed here,
exact values, determinants and products by python-flint), a refusal of address space
(E-BUDGET-005) names the limit in force when it was made, and afterwards a small call in a new
pool answers in the same process under the case's limit, and rightly:
resultant(x² − 2, x − 3, x) = 7. The checks that need memory of their own (python-flint's) run
after the small call with the limit lifted; the soft limit alone is set, so that it can be.

Run as a script to count the outcomes:
    PYTHONPATH=build/python python3 tests/address_space_family.py [count] [seed] [jobs] [kernels]
(kernels: a comma-separated list of the generators to draw from, all by default)
prints, per case, its description and verdict, then the counts of the verdicts (right, crashes,
stuck processes whose small call was refused afterwards, wrong small answers, wrong answers of
the large calls, refusals that name another limit, other errors, children that did not end in
time) and of the calls' outcomes.
"""
import json
import math
import os
import random
import re
import subprocess
import sys

MIB = 1 << 20
# Every call runs under a wall budget: some inputs take minutes whatever the limit (a resultant of
# dense polynomials of degree 800 with 5000-bit coefficients), and the budget's stop (E-BUDGET-001)
# comes long after the allocations that meet the limit.
WALL_MS = 30000
# The wall budget of the calls of a case whose limit is lowered after them: they are stopped
# early, leaving what a stopped call leaves.
STOPPED_WALL_MS = 4000
# Both are scaled as every fixed budget of the tests (tests/budgets.py) by the parent, which passes
# them to the child: the child sets its limit before it imports anything of the library.
LIMITS_MIB = [256, 384, 512, 768, 1024, 2048, 4096]
# The limit under which the calls run where the case's limit is lowered after import or after the
# calls.
HIGH_LIMIT_MIB = 4096


def _dense(p, rng, x, degree, bits):
    return p.add([p.integer(rng.randint(-(2**bits), 2**bits) or 1) * x**j for j in range(degree + 1)])


# ---------------------------------------------------------------- generators: (t, p, rng) → (text, call[, check])
# Inputs whose exact work needs from tens of MiB to several GiB, so that every limit meets some
# of them part-way. A check takes the call's answer and runs on the same thread right after it,
# under the limit: it returns whether the answer is right, or a function of no arguments that
# says so later (after the small call, with the limit lifted), or None where it could not look.

def _relative_error(got, want):
    return abs(got - want) / max(1.0, abs(want))


def _values_agree(t, expr, symbols, points, want, tolerance=1e-9, bits=256):
    """Whether `expr` at each point (a tuple of floats for `symbols`) is want(*point) within a
    relative `tolerance`: the expression is enclosed in ball arithmetic at `bits` bits (no
    overflow of doubles; enough bits for the cancellation of its terms), the wanted value computed
    here. None where the evaluation could not be carried out (refused under the limit)."""
    for point in points:
        bindings = {s: t.ArbBall(v, 0, bits) for s, v in zip(symbols, point)}
        r = t.evaluate(expr, bindings, mode="interval", precision_bits=bits)
        if r.status != "ok":
            return None
        w = want(*point)
        if not (_relative_error(float(r.value.mid), w) < tolerance and float(r.value.rad) < tolerance * max(1.0, abs(w))):
            return False
    return True


def _value(r):
    return getattr(r, "value", r)

def gen_series(t, p, rng):
    x = p.symbol("x")
    n = rng.choice([500, 1000, 2000, 4000, 8000])
    c = rng.randint(2, 10**6)
    e, f = rng.choice([
        (lambda: t.exp(t.sin(x)) / (1 - x - x**2), lambda v: math.exp(math.sin(v)) / (1 - v - v * v)),
        (lambda: t.tan(x) * t.exp(x) / (1 - 2 * x), lambda v: math.tan(v) * math.exp(v) / (1 - 2 * v)),
        (lambda: t.log(1 + x + x**2) * t.atan(x + x**3), lambda v: math.log(1 + v + v * v) * math.atan(v + v**3)),
        (lambda: (1 + p.integer(c) * x) ** p.rational(1, 3) * t.sinh(x),
         lambda v: (1 + c * v) ** (1 / 3) * math.sinh(v)),
    ])
    e = e()
    # Well inside the radius of convergence, the polynomial part is the function to rounding.
    v = 0.05 if c * 0.05 < 0.5 else 0.25 / c

    def check(s):
        return _values_agree(t, s.truncated(), [x], [(v,), (-v,)], f)
    return f"series({e}, x, 0, {n})", lambda: t.series(e, x, p.integer(0), n), check


def gen_series_params(t, p, rng):
    """Series in x of a function of (1 + the parameters)·x, whose coefficients are polynomials in
    three to six parameters of growing degree: the exponential most often, also sin, cos, the
    geometric series and log(1 + u), and the exponential of u plus x²."""
    x = p.symbol("x")
    params = [p.symbol(v) for v in "bcdefg"[: rng.randint(3, 6)]]
    n = rng.choice([30, 60, 120])
    u = (1 + p.add(params)) * x
    values = [rng.uniform(-0.5, 0.5) for _ in params]
    shape = rng.choice(["exp", "exp", "exp", "sin", "cos", "geometric", "log", "exp_square"])
    e, f, text = {
        "exp": (lambda: t.exp(u), math.exp, "exp(u)"),
        "sin": (lambda: t.sin(u), math.sin, "sin(u)"),
        "cos": (lambda: t.cos(u), math.cos, "cos(u)"),
        "geometric": (lambda: 1 / (1 - u), lambda w: 1 / (1 - w), "1/(1 − u)"),
        "log": (lambda: t.log(1 + u), math.log1p, "log(1 + u)"),
        "exp_square": (lambda: t.exp(u + x**2), None, "exp(u + x²)"),
    }[shape]
    e = e()

    def check(s):
        # At x = 0.05, where |u| < 0.2, the polynomial part is the function to rounding.
        a = 1 + sum(values)
        want = (lambda v, *_: math.exp(a * v + v * v)) if f is None else (lambda v, *_: f(a * v))
        return _values_agree(t, s.truncated(), [x] + params, [(0.05, *values)], want)
    return (f"series({text}, x, 0, {n}) with u = (1 + {' + '.join(map(str, params))})·x",
            lambda: t.series(e, x, p.integer(0), n), check)


def gen_solve(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    k = rng.choice([6, 10, 16, 24])
    a, b = rng.randint(2, 99), rng.randint(2, 99)
    eqs = [x**k + y - a, y**k + x - b]
    return f"solve([x^{k} + y − {a}, y^{k} + x − {b}], [x, y])", lambda: t.solve(eqs, [x, y])


def gen_apart(t, p, rng):
    x = p.symbol("x")
    n = rng.choice([50, 200, 800])
    a, c = rng.randint(2, 9), rng.randint(1, 9)
    e = 1 / ((x + 1) ** n * (x**2 + c) * (x - a))
    return f"apart(1/((x + 1)^{n}·(x² + {c})·(x − {a})), x)", lambda: t.apart(e, x)


def gen_real_roots(t, p, rng):
    x = p.symbol("x")
    if rng.random() < 0.6:
        n = rng.choice([5000, 10000, 20000])
        e = (x + 1) ** n - 3 * x ** rng.randint(2, n - 1) - 1
    else:
        e = _dense(p, rng, x, rng.choice([1000, 3000]), rng.choice([20, 200, 2000]))
    return f"real_roots({str(e)[:120]})", lambda: t.real_roots(e, x)


def gen_unipoly_gcd(t, p, rng):
    x = p.symbol("x")
    n = rng.choice([10000, 30000, 60000, 100000])
    a, b = rng.sample(range(-9, 10), 2)
    fa, fb = (x + 1) ** n * (x - a), (x + 1) ** n * (x - b)
    text = f"UniPoly.gcd((x + 1)^{n}·(x − {a}), (x + 1)^{n}·(x − {b}))"

    def call():
        return t.UniPoly.from_symbolic(fa, x).gcd(t.UniPoly.from_symbolic(fb, x))

    def check(g):
        # gcd = (x + 1)^n: its degree, and its leading coefficient as the normal form has it.
        return g.degree == n and g.leading_coeff == 1
    return text, call, check


def gen_resultant(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    if rng.random() < 0.5:
        d = rng.choice([200, 800, 2000])
        bits = rng.choice([100, 1000, 5000])
        a, b = _dense(p, rng, x, d, bits), _dense(p, rng, x, d - 1, bits)
    else:
        n = rng.choice([2000, 8000, 30000])
        a, b = (x + 1) ** n - y, x ** rng.randint(2, 40) - 2
    return f"resultant({str(a)[:80]}, {str(b)[:80]}, x)", lambda: t.resultant(a, b, x)


def gen_limit(t, p, rng):
    x = p.symbol("x")
    n = rng.choice([3000, 30000, 100000, 300000])
    e = ((x + 1) ** n - x**n) / x ** (n - 1)
    # (x + 1)^n − x^n = n·x^(n − 1) + lower terms: the limit is n.
    return (f"limit(((x + 1)^{n} − x^{n})/x^{n - 1}, x, oo)", lambda: t.limit(e, x, p.pos_infinity()),
            lambda r: str(_value(r)) == str(n))


def gen_expand(t, p, rng):
    xs = [p.symbol(v) for v in "xyzw"[: rng.randint(2, 4)]]
    k = rng.choice([30, 60, 120, 250])
    c = rng.randint(1, 9)
    e = (p.add(xs) + c) ** k
    point = tuple(rng.uniform(0.001, 0.01) for _ in xs)

    def check(r):
        # At a point of positive coordinates no term cancels another.
        return _values_agree(t, _value(r), xs, [point], lambda *v: (sum(v) + c) ** k)
    return f"simplify_expanded(({' + '.join(map(str, xs))} + c)^{k})", lambda: t.simplify_expanded(e), check


def gen_long_sum(t, p, rng):
    n = rng.choice([20000, 60000, 150000])
    syms = [p.symbol(f"v{i}") for i in range(n)]
    s = p.add(syms + syms)
    kind = rng.choice(["simplify", "cancel", "square"])
    if kind == "simplify":
        return f"simplify(sum of {n} symbols twice)", lambda: t.simplify(s * 3 + s)
    if kind == "cancel":
        return f"cancel(S/(S + 1) + S), S of {n} symbols", lambda: t.cancel(s / (s + 1) + s)
    return f"simplify_expanded(S^2), S of {n // 20} symbols", lambda: t.simplify_expanded(p.add(syms[: n // 20]) ** 2)


def gen_integrate(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.4:
        e = x
        for _ in range(rng.choice([10, 13, 15, 16])):
            e = (e + 1) ** 2
        text = "integrate(nested squares of x + 1)"
    elif r < 0.7:
        n = rng.choice([200, 2000, 20000])
        e = (x + 1) ** n * t.exp(x)
        text = f"integrate((x + 1)^{n}·e^x)"
    else:
        n = rng.choice([20, 41, 80])
        e = 1 / (x**n + x**rng.randint(1, n - 1) + 3)
        text = f"integrate({e})"
    return text, lambda: t.integrate(e, x)


def gen_matrix(t, p, rng):
    n = rng.choice([30, 60, 100])
    bits = rng.choice([16, 300, 1000])
    ints = [[rng.randint(-(2**bits), 2**bits) for _ in range(n)] for _ in range(n)]
    m = t.Matrix([[p.integer(v) for v in row] for row in ints])

    def judged_by_flint(check):
        def later():
            import flint
            return check(flint, flint.fmpz_mat(ints))
        return later

    if rng.random() < 0.5:
        def det_check(d):
            text = str(_value(d))
            return judged_by_flint(lambda flint, a: a.det() == flint.fmpz(text))
        return f"det of {n}×{n} integers of {bits} bits", lambda: m.det(), det_check

    def inverse_check(inv):
        if n * bits > 20000:
            return None  # entries of megabytes: not worth the text
        entries = [[str(v) for v in row] for row in inv.to_list()]
        return judged_by_flint(lambda flint, a: flint.fmpq_mat(entries) * a == flint.fmpq_mat(
            [[int(i == j) for j in range(n)] for i in range(n)]))
    return f"inverse of {n}×{n} integers of {bits} bits", lambda: m.inverse(), inverse_check


def gen_groebner(t, p, rng):
    k = rng.choice([3, 3, 4])
    xs = [p.symbol(f"u{i}") for i in range(k)]
    polys = [p.add([p.integer(rng.randint(-99, 99) or 1) * xs[i] * xs[j] for i in range(k) for j in range(i, k)
                    if rng.random() < 0.5] + [p.integer(rng.randint(1, 9)) * v for v in xs] + [p.integer(-1)])
             for _ in range(k)]
    order = rng.choice(["lex", "grevlex"])
    return f"Groebner basis of {k} quadrics in {k} unknowns, {order}", \
        lambda: t.GroebnerBasis.compute(polys, xs, order)


def gen_factor(t, p, rng):
    x = p.symbol("x")
    n = rng.choice([1000, 3000, 8000])
    m, c = rng.randint(1, n - 1), rng.randint(1, 9)
    e = (x + 1) ** n + x ** m + c

    def check(f):
        # The unit times the product of the factors to their powers is the polynomial.
        unit = int(str(f.unit))
        factors = [([int(v) for v in u.coefficients()], k) for u, k in f.factor_list()]

        def later():
            import flint
            product = flint.fmpz_poly([unit])
            for coefficients, k in factors:
                product *= flint.fmpz_poly(coefficients) ** k
            return product == flint.fmpz_poly([1, 1]) ** n + flint.fmpz_poly([0] * m + [1]) + c
        return later
    return f"factor_z(({str(e)[:80]}))", lambda: t.UniPoly.from_symbolic(e, x).factor_z(), check


def gen_sum(t, p, rng):
    k, n = p.symbol("k"), p.symbol("n")
    m = rng.choice([30, 100, 200])
    c = rng.randint(2, 9)
    e = k ** m * p.integer(c) ** k

    def check(r):
        # The closed form at n = 0 … 3 against the sums themselves. Its terms, of the size of
        # m!·c^(n + 1), cancel to the sum: 4096 bits leave room for m = 200.
        return _values_agree(t, _value(r), [n], [(j,) for j in range(4)],
                             lambda v: float(sum(i**m * c**i for i in range(v + 1))), 1e-12, 4096)
    return f"sum_definite(k^{m}·c^k, k, 0, n)", lambda: t.sum_definite(e, k, p.integer(0), n), check


def gen_parallel(t, p, rng):
    """The work that the shared worker pool spreads: the parallel simplification strategies over
    wide sums, and the parallel batch of a compiled function over many points."""
    x = p.symbol("x")
    if rng.random() < 0.4:
        n_points = rng.choice([10**5, 10**6, 4 * 10**6])
        f = t.compile_expr(t.sin(x) * t.exp(x) + x**3, [x])
        xs = [j / n_points for j in range(n_points)]

        def batch_check(ys):
            step = max(1, n_points // 2000)
            return all(_relative_error(ys[j], math.sin(xs[j]) * math.exp(xs[j]) + xs[j] ** 3) < 1e-13
                       for j in range(0, n_points, step))
        return (f"call_batch_raw_par of sin(x)·e^x + x³ at {n_points} points",
                lambda: f.call_batch_raw_par(xs, 1, n_points), batch_check)
    width = rng.choice([200, 1000, 4000])
    shift = rng.randint(1, 9)
    terms = [t.sin(x + j) * t.cos(x - j) + t.exp(x + shift) * (x + j) ** 2 for j in range(width)]
    e = p.add(terms)
    name = rng.choice(["simplify_par", "simplify_auto"])

    def check(r):
        def want(v):
            return sum(math.sin(v + j) * math.cos(v - j) + math.exp(v + shift) * (v + j) ** 2 for j in range(width))
        return _values_agree(t, _value(r), [x], [(0.3,), (-1.1,)], want)
    return f"{name}(sum of {width} terms in x)", lambda: getattr(t, name)(e), check


KERNELS = {
    "series": gen_series,
    "series_params": gen_series_params,
    "solve": gen_solve,
    "apart": gen_apart,
    "real_roots": gen_real_roots,
    "unipoly_gcd": gen_unipoly_gcd,
    "resultant": gen_resultant,
    "limit": gen_limit,
    "expand": gen_expand,
    "long_sum": gen_long_sum,
    "integrate": gen_integrate,
    "matrix": gen_matrix,
    "groebner": gen_groebner,
    "factor": gen_factor,
    "sum": gen_sum,
    "parallel": gen_parallel,
}


def case_setting(seed, index, only=None):
    """(kernels, limit in MiB, when the limit is set, where the calls run) of one case: "main" and
    "thread" run one call, "threads" two to four at once, "staggered" two to four on threads that
    start their first call into the library one after another (0.4 s apart), while the earlier
    ones work. `only`: the kernels to draw from (a comma-separated list; all by default)."""
    rng = random.Random(f"{seed}:{index}")
    where = rng.choice(["main", "thread", "threads", "threads", "staggered"])
    names = sorted(only.split(",")) if only else sorted(KERNELS)
    kernels = [rng.choice(names) for _ in range(rng.randint(2, 4) if where in ("threads", "staggered") else 1)]
    when = rng.choice(["before", "after", "after-unlimited", "after-calls"])
    return kernels, rng.choice(LIMITS_MIB), when, where


def limit_of_calls(limit_mib, when):
    """The limit in MiB in force while the large calls run."""
    return HIGH_LIMIT_MIB if when == "after-calls" else limit_mib


def build(t, seed, index, slot, kernel):
    """(text, call, check) of the case's call in `slot`; check is None for kernels without one."""
    rng = random.Random(f"{seed}:{index}:{slot}:{kernel}")
    built = KERNELS[kernel](t, t.ExprPool(), rng)
    return built if len(built) == 3 else (*built, None)


# The child: argv = seed, index, kernels, the wall budgets of the calls and of the calls stopped
# early (ms, as pushed). It prints one JSON line per call, then one for the small call.
CHILD = r"""
import gc, json, os, resource, sys, threading, time
seed, index, only = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] or None
wall_ms, stopped_wall_ms = float(sys.argv[4]), float(sys.argv[5])
import address_space_family as fam
kernels, limit_mib, when, where = fam.case_setting(seed, index, only)
limit = limit_mib << 20
high = fam.HIGH_LIMIT_MIB << 20
# The soft limit alone: the checks lift it at the end.
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
def set_limit(bytes_):
    resource.setrlimit(resource.RLIMIT_AS, (bytes_, hard))
if when == "before":
    set_limit(limit)
elif when in ("after", "after-calls"):  # a process started under 4 GiB lowers its limit later
    set_limit(high)
import talvoro as t
if when in ("after", "after-unlimited"):
    set_limit(limit)

def outcome(call, wall_ms=wall_ms):
    t.push_budget(wall_ms=wall_ms)
    try:
        return "answered", "", call()
    except t.BudgetExceededError as err:
        return err.code, str(err), None
    except MemoryError as err:
        return "MemoryError", str(err), None
    except Exception as err:
        return "other " + type(err).__name__, str(err), None
    finally:
        t.pop_budget()

results = [None] * len(kernels)
checks = [None] * len(kernels)
def run(slot):
    if where == "staggered":
        time.sleep(0.4 * slot)
    def work():
        text, call, check = fam.build(t, seed, index, slot, kernels[slot])
        return call(), check
    code, text, answer = outcome(work, stopped_wall_ms if when == "after-calls" else wall_ms)
    if answer is not None:
        value, check = answer
        del answer
        if check is not None:
            # Under the limit, like the call: a refusal here leaves the answer unchecked.
            try:
                checks[slot] = check(value)
            except (t.BudgetExceededError, MemoryError):
                checks[slot] = None
            except Exception as err:
                checks[slot] = "check failed: " + type(err).__name__ + ": " + str(err)[:200]
        del value
    results[slot] = (code, text)

if where == "main":
    run(0)
else:
    threads = [threading.Thread(target=run, args=(s,)) for s in range(len(kernels))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
gc.collect()
if when == "after-calls":
    set_limit(limit)
def small():
    p = t.ExprPool()
    x = p.symbol("x")
    v = t.resultant(x**2 - 2, x - 3, x)
    assert str(getattr(v, "value", v)) == "7", v
small_code, small_text, _ = outcome(small)
# The checks that need memory of their own, with the limit lifted.
set_limit(hard)
for kernel, (code, text), judged in zip(kernels, results, checks):
    if callable(judged):
        try:
            judged = judged()
        except Exception as err:
            judged = "check failed: " + type(err).__name__ + ": " + str(err)[:200]
    print(json.dumps({"kernel": kernel, "outcome": code, "message": text[:600], "judged": judged}), flush=True)
print(json.dumps({"kernel": "small", "outcome": small_code, "message": small_text[:600]}), flush=True)
"""


WHEN_TEXT = {"before": "set before import", "after": "lowered after import from 4 GiB",
             "after-unlimited": "set after import", "after-calls": "lowered after the calls from 4 GiB"}


def describe(seed, index, only=None):
    kernels, limit_mib, when, where = case_setting(seed, index, only)
    return f"{'+'.join(kernels)} under {limit_mib} MiB {WHEN_TEXT[when]}, on {where}"


def run_case(seed, index, timeout=120, only=None):
    """The verdict of one case: ("right" | "crash" | "stuck" | "wrong" | "wrong-answer" |
    "wrong-limit" | "other" | "timeout", outcomes of its calls, detail); "wrong" is a small call
    that answered wrongly, "wrong-answer" a large call whose answer failed its check. A kernel's
    own refusal (LimitError, SeriesError, …) is right; "other" is an error that no refusal should
    be: MemoryError, a broken invariant, SystemError. `timeout` (seconds) is stretched to cover
    calls that run to a wall budget scaled beyond it."""
    from budgets import scaled
    _, limit_mib, when, _ = case_setting(seed, index, only)
    calls_limit_mib = limit_of_calls(limit_mib, when)
    wall_ms, stopped_wall_ms = scaled(WALL_MS), scaled(STOPPED_WALL_MS)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH", "")])
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, str(seed), str(index), only or "", str(wall_ms),
                                str(stopped_wall_ms)], capture_output=True, text=True,
                               timeout=max(timeout, 4 * wall_ms / 1000), env=env)
    except subprocess.TimeoutExpired:
        return "timeout", [], ""
    records = [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]
    outcomes = [r["outcome"] for r in records]
    if child.returncode != 0:
        return "crash", outcomes, child.stderr.strip().splitlines()[-1:] if child.stderr.strip() else child.returncode
    if not records or records[-1]["kernel"] != "small":
        return "crash", outcomes, "no small call"
    if records[-1]["outcome"] == "other AssertionError":
        return "wrong", outcomes, records[-1]["message"][:200]
    if records[-1]["outcome"] != "answered":
        return "stuck", outcomes, records[-1]["message"][:200]
    for r in records[:-1]:
        if r.get("judged") not in (True, None):
            return "wrong-answer", outcomes, f"{r['kernel']}: {r['judged']}"
    for r in records[:-1]:
        if r["outcome"] == "E-BUDGET-005":
            named = re.search(r"of (\d+) bytes mapped", r["message"])
            if named is None or int(named.group(1)) != calls_limit_mib * MIB:
                return "wrong-limit", outcomes, r["message"][:200]
        elif any(word in r["outcome"] for word in ("MemoryError", "Fatal", "SystemError", "RuntimeError")):
            return "other", outcomes, r["message"][:200]
    return "right", outcomes, ""


def tally(count, seed, jobs=2, only=None):
    from concurrent.futures import ThreadPoolExecutor
    counts = {}
    calls = {}
    with ThreadPoolExecutor(jobs) as pool:
        for index, (verdict, outcomes, detail) in zip(range(count),
                                                      pool.map(lambda i: run_case(seed, i, only=only), range(count))):
            counts[verdict] = counts.get(verdict, 0) + 1
            for o in outcomes[:-1] if verdict != "crash" else outcomes:
                calls[o] = calls.get(o, 0) + 1
            print(f"{index:4d} {verdict:12s} {describe(seed, index, only)}: {outcomes} {detail if verdict != 'right' else ''}",
                  flush=True)
    print("cases:", counts)
    print("calls:", calls)
    return counts


if __name__ == "__main__":
    tally(int(sys.argv[1]) if len(sys.argv) > 1 else 40, int(sys.argv[2]) if len(sys.argv) > 2 else 1,
          int(sys.argv[3]) if len(sys.argv) > 3 else 2, sys.argv[4] if len(sys.argv) > 4 else None)
