"""Seeded random budgeted calls across the kernels that decide before some long step whether it can
end in time: is a call refused before its budget has passed although it answers well within it?

Each case runs its call under a wall budget B and, unless it answered, again without a budget
(in a fresh pool, cancelled from a timer once 1.2·B has passed, so t0 is known up to B). Verdicts:
  answered  answered under the budget;
  stopped   a budget error once the budget had passed;
  lost      an error (a budget error or the kernel's refusal of a size) before the budget had
            passed, where the call answers without a budget within B/2;
  edge      the same where it answers within B (timing decides it);
  refused   the same where it does not answer within B;
  overrun   kept working past 2·B + 100 ms;
  other     any other failure under the budget.
The base of the lost share is the calls that answer within their budget without one (answered
under it within B, or t0 ≤ B). An answer under the budget is judged where the kernel has a judge
(a call with a `judge` attribute): factorisations multiplied back and their irreducible factors
counted against python-flint's, powers of sparse polynomials against python-flint's, linear
algebra over GF(q) by multiplication and against python-flint's nmod_mat, series at 0 against
the function's value in mpmath near 0; a refuted answer is
  wrong     answered under the budget with a value that mathematics refutes.
Whether a call answers in time depends on the machine: the lost counts are figures
(bench/early_refusal_lost.py), the tests assert only the bound and the answers.

The inputs are the cross-kernel budget fuzz's (tests/budget_fuzz_cases.py), drawn at other seeds,
and these kernels' own: univariate factorisation (dense products, sparse operands, binomials
times small factors), multivariate products and factorisations of moderate size, powers of sparse
polynomials, lattice reduction of random bases, integer relations among values of constants,
sequences (harmonic and Bernoulli numbers, divisor sums of high powers), linear algebra over
finite fields, constant-coefficient ODEs of high order, and expansions of products.

Each kernel's cases run in a child interpreter with a 4 GiB address space (a child that dies or
hangs is replaced, the case counted as "other").

    PYTHONPATH=build/python python3 tests/early_refusal_family.py [count] [seed] [kernel,kernel,...]
"""
import json
import os
import subprocess
import sys
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import budget_fuzz_cases  # noqa: E402

sys.set_int_max_str_digits(0)
from budgets import SCALE  # noqa: E402

# The budgets of the cases, in milliseconds, before the factor TALVORO_TEST_BUDGET_SCALE (see
# tests/budgets.py): at scale k a case sees about what a machine k times faster sees at scale 1.
BUDGETS = [20, 50, 100, 200, 500, 1000]


# --- judges: whether an answer is right -------------------------------------------------------------

def _judged(call, judge):
    """The call, carrying the judge of its answer: judge(value) → True, False or None (not
    judged)."""
    call.judge = judge
    return call


def _terms_of(text):
    """{exponents: coefficient} of a polynomial written as MultiPoly writes it (x0, x1, ...)."""
    import re
    body = text[text.index("(") + 1:text.rindex(")")]
    out = {}
    for part in body.replace(" - ", " + -").split(" + "):
        m = re.fullmatch(r"(-?)(\d*)((?:x\d+(?:\^\d+)?)*)", part.strip())
        assert m, part
        sign, digits, monomial = m.groups()
        c = int(digits) if digits else 1
        exps = {}
        for var, power in re.findall(r"x(\d+)(?:\^(\d+))?", monomial):
            exps[int(var)] = int(power) if power else 1
        out[tuple(sorted(exps.items()))] = -c if sign else c
    return out


def _flint_mpoly(mp, nvars):
    """A MultiPoly as python-flint's fmpz_mpoly in x0 … x(nvars − 1)."""
    import flint
    ctx = flint.fmpz_mpoly_ctx.get(("x", nvars))
    terms = {}
    for exps, c in _terms_of(repr(mp)).items():
        if c:
            e = [0] * nvars
            for var, power in exps:
                e[var] = power
            terms[tuple(e)] = c
    return ctx.from_dict(terms)


def _judge_factorisation(to_flint, one, original):
    """unit·Π fᵉ equals the input, each f is of positive degree, and the factors counted with
    multiplicity are as many as python-flint's irreducible factors: so each is irreducible.
    `to_flint` takes the kernel's polynomials to python-flint's, `one(c)` is the constant c there."""
    def judge(fac):
        want = to_flint(original)
        product, count = one(int(fac.unit)), 0
        for f, e in fac.factor_list():
            g = to_flint(f)
            if _constant(g):
                return False
            product *= g ** e
            count += e
        if product != want:
            return False
        return count == sum(e for _, e in want.factor()[1])
    return judge


def _constant(g):
    return all(d == 0 for d in g.degrees()) if hasattr(g, "degrees") else g.degree() < 1


def _upoly(u):
    import flint
    return flint.fmpz_poly([int(c) for c in u.coefficients()])


def _judge_unipoly_factor(up):
    import flint
    return _judge_factorisation(_upoly, lambda c: flint.fmpz_poly([c]), up)


def _judge_multipoly_factor(mp, nvars):
    import flint
    ctx = flint.fmpz_mpoly_ctx.get(("x", nvars))
    return _judge_factorisation(lambda q: _flint_mpoly(q, nvars), lambda c: ctx.from_dict({(0,) * nvars: c}), mp)


def _gf_judge(t, m, op):
    """The judge of a GF(q) matrix operation: by multiplication, python-flint's nmod_mat over a
    prime field, and over GF(p^k) the characteristic polynomial's value at a random point against
    a determinant."""
    import random
    import flint
    F = m.field
    p, k, n = F.characteristic, F.degree, m.nrows
    rng = random.Random(n * 7919 + p)
    fm = flint.nmod_mat(m.to_list(), p) if k == 1 else None

    def element():
        return rng.randrange(p) if k == 1 else [rng.randrange(p) for _ in range(k)]

    def scalar(e):
        return t.GfMatrix(F, [[e]])

    def judge(value):
        if op == "inverse":
            return m @ value == t.GfMatrix.identity(F, n)
        if op == "mul":
            if fm is not None:
                return value.to_list() == [[int(x) for x in row] for row in (fm * fm).tolist()]
            v = t.GfMatrix(F, [[element()] for _ in range(n)])
            return value @ v == m @ (m @ v)
        if op == "rank":
            if fm is not None:
                return value == fm.rank()
            kernel = m.nullspace()
            return kernel.ncols == n - value and (kernel.ncols == 0 or ((m @ kernel).is_zero() and kernel.rank() == kernel.ncols))
        if op == "rref":
            if value.transform @ m != value.matrix or value.transform.rank() != n:
                return False
            if fm is not None:
                reduced, rank = fm.rref()
                return value.rank == rank and value.matrix.to_list() == [[int(x) for x in row] for row in reduced.tolist()]
            return value.rank == m.rank()
        if op == "determinant":
            if fm is not None:
                return int(value) == int(fm.det())
            c0 = scalar(m.charpoly()[0])
            return scalar(value) == (c0 if n % 2 == 0 else -c0)
        if op == "charpoly":
            if fm is not None:
                return [int(c) for c in value] == [int(c) for c in fm.charpoly().coeffs()]
            lam = element()
            at = scalar([0] * k)
            power = scalar([1] + [0] * (k - 1))
            for c in value:
                at = at + scalar(c) @ power
                power = power @ scalar(lam)
            shifted = t.GfMatrix.from_flat(F, n, n, [lam if i == j else [0] * k for i in range(n) for j in range(n)]) - m
            return scalar(shifted.determinant()) == at
        return None
    return judge


def _series_judge(t, e, x, point, order):
    """At 0, the series (its first K terms) against the function's value in mpmath at h = 1/(8C),
    C the largest constant of the function: every function of the family grows its coefficients
    by about C a degree, so the terms fall by about 8 a degree and the sum of the first K is the
    function's value within about 8^−K of its size. K keeps the coefficients read to some 20 000
    digits. Elsewhere not judged."""
    import mpmath
    from mp_eval import mp_value
    if point.node() != ["integer", "0"]:
        return lambda value: None

    def constants(node, out):
        if node[0] == "integer":
            out.append(len(node[1].lstrip("-")))
        for part in node[1:]:
            for a in (part if isinstance(part, list) else [part]):
                if hasattr(a, "node"):
                    constants(a.node(), out)
        return out

    digits = max(constants(e.node(), []) + [1])

    def exponent(term):
        # The power of x in a term of the series: x, x^k, or a product holding one of them.
        node = term.node()
        factors = node[1] if node[0] == "mul" else [term]
        for f in factors:
            fn = f.node()
            if fn[0] == "symbol" and fn[1] == "x":
                return 1
            if fn[0] == "pow" and fn[1].node() == ["symbol", "x"]:
                return int(fn[2].node()[1])
        return 0

    def judge(value):
        K = max(3, min(order, 60, 20000 // digits))
        node = value.expr.node()
        terms = node[1] if node[0] == "add" else [value.expr]
        kept = [a for a in terms if a.node()[0] != "big_o" and exponent(a) < K]
        with mpmath.workprec(int(3.33 * digits) + 64 + 3 * K):
            h = mpmath.mpf(1) / (8 * mpmath.mpf(10) ** digits)
            want = mp_value(e, {"x": h})
            got = mpmath.fsum(mp_value(a, {"x": h}) for a in kept)
            scale = max(abs(want), max((abs(mp_value(a, {"x": h})) for a in kept), default=0), mpmath.mpf(2) ** -64)
            return bool(abs(want - got) <= 16 * mpmath.mpf(8) ** -K * scale)
    return judge


# --- generators of this family: (t, p, rng) → (input text, call) ----------------------------------

def _dense(p, rng, x, degree, bits):
    return p.add([p.integer(rng.randint(-(2**bits), 2**bits) or 1) * x**j for j in range(degree + 1)])


def _sparse(p, rng, x, top, terms, bits):
    exps = sorted(rng.sample(range(1, top), terms - 2)) + [top]
    return p.add([p.integer(rng.randint(1, 2**bits))] +
                 [p.integer(rng.choice([-1, 1]) * rng.randint(1, 2**bits)) * x**e for e in exps])


def gen_unipoly_factor(t, p, rng):
    x = p.symbol("x")
    r = rng.random()
    if r < 0.35:
        e = p.mul([_dense(p, rng, x, rng.choice([5, 20, 60, 150]), rng.choice([4, 30])) for _ in range(rng.randint(2, 4))])
    elif r < 0.55:
        e = _sparse(p, rng, x, rng.choice([1000, 10**4, 10**5, 10**6]), rng.randint(3, 6), rng.choice([1, 8]))
    elif r < 0.8:
        n = rng.choice([60, 210, 1024, 5040, 10**4, 10**5])
        e = (x**n + rng.choice([1, -1, 2, -4])) * _dense(p, rng, x, rng.choice([1, 3, 10]), 4)
    else:
        e = p.mul([(x - rng.randint(-99, 99)) ** rng.randint(1, 3) for _ in range(rng.choice([10, 50, 200]))])
    up = t.UniPoly.from_symbolic(e, x)
    return str(e)[:300], _judged(lambda: up.factor_z(), _judge_unipoly_factor(up))


def _dense3(p, rng, xs, degree, bits, density):
    terms = [p.integer(rng.randint(-(2**bits), 2**bits) or 1) * xs[0]**i * xs[1]**j * xs[2]**k
             for i in range(degree + 1) for j in range(degree + 1 - i) for k in range(degree + 1 - i - j)
             if rng.random() < density]
    return p.add(terms + [xs[0]**degree])


def gen_multipoly_factor(t, p, rng):
    xs = [p.symbol(v) for v in "xyz"]
    r = rng.random()
    if r < 0.5:
        e = p.mul([_dense3(p, rng, xs, rng.choice([2, 4, 6, 9]), rng.choice([3, 20]), rng.choice([0.2, 0.6]))
                   for _ in range(rng.randint(2, 3))])
    elif r < 0.75:
        e = (_dense3(p, rng, xs, rng.choice([2, 3, 5]), 4, 0.5)) ** rng.randint(2, 4) * (xs[1] + rng.randint(1, 9))
    else:
        a = rng.choice([60, 300, 1000, 4000])
        e = (xs[0]**a - xs[1]**rng.choice([2, 3, 30])) * (xs[0] * xs[2] + rng.randint(1, 5)) * (xs[1] + xs[2])
    mp = t.MultiPoly.from_symbolic(e, xs)
    return str(e)[:300], _judged(lambda: mp.factor_z(), _judge_multipoly_factor(mp, 3))


def gen_sparse_power(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    base = _sparse(p, rng, x, rng.choice([100, 10**4, 10**6]), rng.randint(3, 8), rng.choice([1, 20, 100]))
    if rng.random() < 0.3:
        base = base + y * rng.randint(1, 9)
    k = rng.choice([5, 20, 50, 100, 200])
    e = base ** k
    vs = [x, y]

    def judge(power):
        # python-flint's power of the base, converted alone (a sum of a few terms).
        return _flint_mpoly(power, 2) == _flint_mpoly(t.MultiPoly.from_symbolic(base, vs), 2) ** k
    return str(e)[:300], _judged(lambda: t.MultiPoly.from_symbolic(e, vs), judge)


def gen_expand(t, p, rng):
    xs = [p.symbol(f"x{i}") for i in range(rng.choice([3, 6, 12]))]
    r = rng.random()
    if r < 0.5:
        e = p.add([rng.randint(1, 9) * v for v in xs] + [p.integer(1)]) ** rng.choice([4, 8, 12, 20])
    else:
        e = p.mul([p.add([rng.randint(-9, 9) * rng.choice(xs) * rng.choice(xs) for _ in range(rng.randint(2, 6))]
                         + [p.integer(rng.randint(1, 9))]) for _ in range(rng.choice([3, 6, 10, 16]))])
    return str(e)[:300], lambda: t.poly_normal(e, xs)


def gen_lattice(t, p, rng):
    n = rng.choice([5, 10, 20, 40, 60, 80])
    bits = rng.choice([10, 50, 200, 600])
    if rng.random() < 0.5:
        rows = [[rng.randint(-(2**bits), 2**bits) for _ in range(n)] for _ in range(n)]
    else:
        # A knapsack-like basis: identity beside a column of large numbers.
        rows = [[int(i == j) for j in range(n)] + [rng.randint(0, 2**bits)] for i in range(n)]
    return f"{n} rows of {bits} bits", lambda: t.lat_lll_reduce_rows(rows)


def gen_guess_relation(t, p, rng):
    import mpmath
    bits = rng.choice([64, 200, 600, 2000, 6000])
    mpmath.mp.prec = bits + 20
    k = rng.choice([3, 5, 8, 12, 20])
    base = rng.choice([mpmath.pi, mpmath.e, mpmath.sqrt(2), mpmath.log(2), mpmath.zeta(3)])
    if rng.random() < 0.5:
        values = [mpmath.nstr(base**i, int(bits * 0.30103) + 5) for i in range(k)]
    else:
        values = [mpmath.nstr(mpmath.mpf(rng.randint(1, 10**6)).sqrt() if i else 1, int(bits * 0.30103) + 5)
                  for i in range(k)]
    return f"{k} values at {bits} bits", lambda: t.guess_relation(values, precision_bits=bits)


def gen_sequence(t, p, rng):
    r = rng.random()
    if r < 0.35:
        n = rng.choice([1000, 10**4, 5 * 10**4, 10**5, 3 * 10**5, 10**6])
        return f"harmonic_number({n})", lambda: t.harmonic_number(n)
    if r < 0.7:
        n = rng.choice([500, 2000, 5000, 10**4, 2 * 10**4, 5 * 10**4])
        return f"bernoulli_number({n})", lambda: t.bernoulli_number(n)
    if r < 0.85:
        n, k = rng.choice([10**6, 2**40, 10**12 + 39]), rng.choice([10**3, 10**4, 10**5, 10**6])
        return f"divisor_sigma({n}, {k})", lambda: t.divisor_sigma(n, k)
    n = rng.choice([10**4, 10**5, 10**6])
    return f"partition_number({n})", lambda: t.partition_number(n)


def gen_gf_matrix(t, p, rng):
    k = rng.choice([1, 1, 2, 4, 8])
    prime = rng.choice([2, 3, 101, 65537, 2**31 - 1, 2**61 - 1])
    field = t.FiniteField(prime, k)
    n = rng.choice([20, 60, 120, 250, 400]) if k == 1 else rng.choice([10, 30, 60, 120])

    def el():
        return rng.randrange(prime) if k == 1 else [rng.randrange(prime) for _ in range(k)]
    m = t.GfMatrix(field, [[el() for _ in range(n)] for _ in range(n)])
    op = rng.choice(["rref", "determinant", "rank", "inverse", "charpoly", "mul"])
    call = {"rref": m.rref, "determinant": m.determinant, "rank": m.rank, "charpoly": m.charpoly,
            "inverse": lambda: m.inverse(), "mul": lambda: m.mul(m)}[op]
    return f"{op} of {n}×{n} over GF({prime}^{k})", _judged(lambda: call(), _gf_judge(t, m, op))


def gen_dsolve(t, p, rng):
    x, y = p.symbol("x"), p.symbol("y")
    # The characteristic polynomial as a product of factors D − r and D² + b² (repeated roots
    # included), so that the equation is in the class solved.
    poly = [1]
    while len(poly) - 1 < rng.choice([2, 4, 8, 12, 20]):
        factor = [-rng.randint(-4, 4), 1] if rng.random() < 0.6 else [rng.randint(1, 5) ** 2, 0, 1]
        poly = [sum(poly[i] * factor[k - i] for i in range(len(poly)) if 0 <= k - i < len(factor))
                for k in range(len(poly) + len(factor) - 1)]
    order = len(poly) - 1
    ds = [p.symbol(f"d{i}") for i in range(1, order + 1)]
    forcing = rng.choice([p.integer(0), x ** rng.choice([3, 10, 30]), t.exp(2 * x) * x ** rng.choice([1, 5]),
                          t.sin(x) * x ** rng.choice([0, 4])])
    eq = p.add([p.integer(c) * v for c, v in zip(poly, [y] + ds) if c]) - forcing
    return f"order {order} forcing {forcing}", lambda: t.dsolve(eq, x, y, ds)


def gen_sum_poly(t, p, rng):
    k, n = p.symbol("k"), p.symbol("n")
    r = rng.random()
    if r < 0.5:
        term = _dense(p, rng, k, rng.choice([50, 200, 600, 1500, 3000]), rng.choice([2, 30]))
    else:
        term = (k + rng.randint(1, 9)) ** rng.choice([100, 500, 1000, 2000]) * rng.choice([1, k])
    return str(term)[:300], lambda: t.sum_definite(term, k, p.integer(0), n)


KERNELS = dict(budget_fuzz_cases.KERNELS)
KERNELS.update({
    "unipoly_factor": gen_unipoly_factor,
    "multipoly_factor": gen_multipoly_factor,
    "sparse_power": gen_sparse_power,
    "expand": gen_expand,
    "lattice": gen_lattice,
    "guess_relation": gen_guess_relation,
    "sequence": gen_sequence,
    "gf_matrix": gen_gf_matrix,
    "dsolve": gen_dsolve,
    "sum_poly": gen_sum_poly,
})


def build(t, kernel, seed, case):
    """The budget, the input's text and the call of one case, in a fresh pool."""
    rng = budget_fuzz_cases._rng(seed, kernel, case)
    budget = rng.choice(BUDGETS) * SCALE
    p = t.ExprPool()
    text, call = KERNELS[kernel](t, p, rng)
    if hasattr(call, "series"):
        call.judge = _series_judge(t, *call.series)
    return budget, text, call


# --- the child: each case under its budget, then (unless it answered) without one ----------------

CHILD = r"""
import json, os, resource, sys, threading, time
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
import early_refusal_family as fam
from stopwatch import Stopwatch
kernel, seed, start, stop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

answer = [None]

def outcome_of(call):
    try:
        answer[0] = call()
        return "answered", ""
    except t.BudgetExceededError as err:
        return err.code, str(err)[:300]
    except Exception as err:
        return type(err).__name__ + " " + (getattr(err, "code", "") or ""), str(err)[:300]

for case in range(start, stop):
    budget, text, call = fam.build(t, kernel, seed, case)
    t.push_budget(wall_ms=budget)
    watch = Stopwatch()
    try:
        outcome, message = outcome_of(call)
    finally:
        t.pop_budget()
    record = {"case": case, "budget": budget, "wall": watch.wall(), "busy": watch.busy(), "outcome": outcome,
              "message": message, "input": text, "t0": None, "plain": None, "right": None}
    if outcome == "answered" and getattr(call, "judge", None) is not None:
        try:
            record["right"] = call.judge(answer[0])
        except Exception as err:
            record["right"], record["message"] = False, "judge: " + type(err).__name__ + " " + str(err)[:200]
    answer[0] = None
    print("B" + json.dumps(record), flush=True)
    if outcome != "answered":
        _, _, call = fam.build(t, kernel, seed, case)
        timer = threading.Timer(1.2 * budget / 1000 + 0.02, t.request_cancel)
        watch = Stopwatch()
        timer.start()
        try:
            plain, _ = outcome_of(call)
        finally:
            timer.cancel()
            t.clear_cancel()
        record["t0"], record["plain"] = watch.busy(), plain
    print("U" + json.dumps(record), flush=True)
"""


def run_kernel(kernel, seed, count, start=0):
    """The records of cases start … count − 1 of `kernel` at `seed`."""
    records = []
    while start < count:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([HERE, env.get("PYTHONPATH", "")])
        proc = subprocess.Popen([sys.executable, "-c", CHILD, kernel, str(seed), str(start), str(count)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        try:
            out, err = proc.communicate(timeout=60 + (count - start) * (2 * 2 * max(BUDGETS) * SCALE / 1000 + 3))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        done = {}
        for line in out.splitlines():
            if line[:1] in "BU" and line[1:2] == "{":
                r = json.loads(line[1:])
                if line[0] == "U" or r["case"] not in done:
                    done[r["case"]] = (line[0], r)
        for case in sorted(done):
            records.append(done[case][1])
        last = max(done) if done else start - 1
        if last + 1 >= count and all(kind == "U" for kind, _ in done.values()):
            break
        # The case after the last complete one hung or killed the child (its budgeted record,
        # when there is one, is kept without t0).
        if done and done[last][0] == "B":
            records[-1]["plain"] = "child died or hung: " + (err or "").strip()[-160:]
            start = last + 1
        else:
            records.append({"case": last + 1, "budget": None, "wall": None, "busy": None, "t0": None, "message": "",
                            "outcome": "child died or hung: " + (err or "").strip()[-160:], "input": "",
                            "plain": None})
            start = last + 2
    return records


def verdict(r):
    """The verdict of a record, and whether it belongs to the base (answers within its budget
    without one)."""
    budget = r["budget"]
    if budget is None:
        return "other", False
    b = budget / 1000
    if r["busy"] > 2 * b + 0.1:
        return "overrun", False
    t0 = r["t0"] if r["plain"] == "answered" else None
    if r["outcome"] == "answered":
        in_base = r["busy"] <= b or (t0 is not None and t0 <= b)
        return ("wrong" if r.get("right") is False else "answered"), in_base
    in_base = t0 is not None and t0 <= b
    if r["wall"] >= b and r["outcome"].startswith("E-BUDGET"):
        return "stopped", in_base
    if r["wall"] < b and (r["outcome"].startswith("E-BUDGET") or t0 is not None):
        if t0 is not None and t0 <= b / 2:
            return "lost", True
        if t0 is not None and t0 <= b:
            return "edge", True
        return "refused", False
    return "other", in_base


def tally(seed, count, kernels, verbose=True):
    totals = defaultdict(int)
    lost = []
    for kernel in kernels:
        counts = defaultdict(int)
        for r in run_kernel(kernel, seed, count):
            v, base = verdict(r)
            counts[v] += 1
            counts["base"] += base
            if v in ("lost", "edge", "overrun", "wrong", "other"):
                lost.append((kernel, v, r))
        for k, v in counts.items():
            totals[k] += v
        if verbose:
            print(f"{kernel:<18} " + " ".join(f"{k}={counts[k]}" for k in
                                              ("base", "answered", "stopped", "lost", "edge", "refused", "overrun",
                                               "wrong", "other")), flush=True)
    return totals, lost


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    kernels = sys.argv[3].split(",") if len(sys.argv) > 3 else list(KERNELS)
    began = time.perf_counter()
    totals, lost = tally(seed, count, kernels)
    print(f"seed {seed}, {count} cases per kernel, {time.perf_counter() - began:.0f} s: "
          + " ".join(f"{k}={totals[k]}" for k in ("base", "answered", "stopped", "lost", "edge", "refused", "overrun",
                                                  "wrong", "other")))
    for kernel, v, r in lost:
        print(f"{v.upper()} {kernel} seed={seed} case={r['case']} budget={r['budget']} wall={r['wall']:.4f} "
              f"busy={r['busy']:.4f} t0={r['t0']} outcome={r['outcome']} message={r['message'][:160]!r} "
              f"input={r['input'][:200]}")


if __name__ == "__main__":
    main()
