"""Seeded random budgeted calls whose work is one long exact computation: linear algebra over the
integers and the rationals (inverse, determinant, rank, reduced row echelon form, null space,
characteristic and minimal polynomial, linear systems through solve) and gcd, cancel and resultant of a
sparse operand of high degree against a short one.

Each "answer" case runs its call twice: without a budget (its time t0 and its value, judged by
mathematics) and under a wall budget B. Under the budget the call must answer rightly or raise
BudgetExceededError, and it must stop within 2·B + 100 ms of work. A refusal is "lost" when the
call answered without a budget well within B (t0 ≤ B/2): a budget that the work fits was refused
on an estimate of its time, a refusal that comes before the budget has passed. With B/2 < t0 ≤ B
such a refusal is "edge" (timing decides it), with t0 > B "refused"; a budget error once the
budget has passed is "stopped".

Each "stop" case is a shape that once ran far past its budget (inverses and determinants of
matrices of 300 to 1000-bit entries, reductions of rank-deficient matrices of large entries,
characteristic polynomials of large entries): it runs only under a budget, and must answer
rightly or stop within the bound.

Values are judged by mathematics and by python-flint: A·A⁻¹ = I, the determinant, rank, reduced
form and characteristic polynomial against fmpq_mat's, a null-space basis by A·v = 0 and its
size, a solution by substitution, a gcd against fmpz_poly's, a cancelled quotient n/d by
n·g = d·f with n and d coprime, a resultant against fmpz_poly's.

    PYTHONPATH=build/python python3 tests/budget_estimate_family.py [count] [seed]
"""
import random
import sys
import time
from fractions import Fraction

import flint
import talvoro as t

from budgets import SCALE, stop_bound
from stopwatch import Stopwatch

sys.set_int_max_str_digits(0)

PRIME = 2305843009213693951  # 2^61 − 1
# The budgets of the cases, in milliseconds, before the factor TALVORO_TEST_BUDGET_SCALE (see
# tests/budgets.py): at scale k a case sees about what a machine k times faster sees at scale 1.
BUDGETS = [50, 100, 200, 300, 500, 1000, 2000]


# ---------------------------------------------------------------- values read back

def number(e):
    node = e.node()
    if node[0] == "integer":
        return Fraction(int(node[1]))
    if node[0] == "rational":
        return Fraction(int(node[1]), int(node[2]))
    raise ValueError(f"not a number: {node[0]}")


def grid(m):
    return [[number(e) for e in row] for row in m.to_list()]


def qmat(rows):
    return flint.fmpq_mat(len(rows), len(rows[0]) if rows else 0,
                          [flint.fmpq(v.numerator, v.denominator) for row in rows for v in row])


def poly_coefficients(e, var):
    """{exponent: Fraction} of a polynomial expression in the symbol named `var`."""
    out = {}

    def term(node):
        kind = node[0]
        if kind in ("integer", "rational"):
            return 0, number_of(node)
        if kind == "symbol":
            assert node[1] == var, node
            return 1, Fraction(1)
        if kind == "pow":
            base, ex = node[1].node(), node[2].node()
            assert base[0] == "symbol" and base[1] == var and ex[0] == "integer", node
            return int(ex[1]), Fraction(1)
        if kind == "mul":
            k, c = 0, Fraction(1)
            for a in node[1]:
                dk, dc = term(a.node())
                k, c = k + dk, c * dc
            return k, c
        raise ValueError(kind)

    node = e.node()
    for a in (node[1] if node[0] == "add" else [e]):
        k, c = term(a.node())
        out[k] = out.get(k, 0) + c
    return {k: c for k, c in out.items() if c}


def symbol_name(e):
    """The name of a symbol of e (the fresh variable of a matrix polynomial)."""
    node = e.node()
    if node[0] == "symbol":
        return node[1]
    for part in node[1:]:
        for a in (part if isinstance(part, list) else [part]):
            if hasattr(a, "node") and (name := symbol_name(a)) is not None:
                return name
    return None


def evaluate_at_matrix(f, A):
    """f(A) for an fmpq_poly f and a square fmpq_mat A, by Horner's rule."""
    n = A.nrows()
    one = flint.fmpq_mat(n, n, [int(i == j) for i in range(n) for j in range(n)])
    out = flint.fmpq_mat(n, n)
    for k in range(f.degree(), -1, -1):
        out = out * A + one * f[k]
    return out


def nonzero_at_matrix(f, A):
    """Whether f(A) ≠ 0, shown modulo a prime that divides no denominator (a non-zero image is a
    proof); False when f(A) vanishes modulo each prime tried."""
    n = A.nrows()
    for p in (PRIME, 2**31 - 1, 1000003):
        entries = [A[i, j] for i in range(n) for j in range(n)] + [f[k] for k in range(f.degree() + 1)]
        if any(int(q.q) % p == 0 for q in entries):
            continue

        def mod(q):
            return int(q.p) * pow(int(q.q), -1, p) % p
        Ap = flint.nmod_mat(n, n, [mod(A[i, j]) for i in range(n) for j in range(n)], p)
        out = flint.nmod_mat(n, n, p)
        one = flint.nmod_mat(n, n, [int(i == j) for i in range(n) for j in range(n)], p)
        for k in range(f.degree(), -1, -1):
            out = out * Ap + one * mod(f[k])
        if any(int(out[i, j]) for i in range(n) for j in range(n)):
            return True
    return False


def is_minimal_polynomial(A, f):
    """Whether f is a non-zero multiple of the minimal polynomial μ of A, by mathematics: f(A) = 0,
    so that μ divides f (for f of A's order, f equal to the characteristic polynomial, by
    Cayley–Hamilton), and (f/g)(A) ≠ 0 for every irreducible factor g of f, so that μ is no
    proper divisor of f. python-flint's own minimal polynomial is not used: the FLINT it bundles
    gives a wrong one for some matrices of large entries."""
    n = A.nrows()
    if f.degree() < 1:
        return False
    f = f / f[f.degree()]
    if f.degree() == n:
        if f != A.charpoly():
            return False
    elif f.degree() > n or evaluate_at_matrix(f, A) != flint.fmpq_mat(n, n):
        return False
    return all(nonzero_at_matrix(f / g, A) for g, _ in f.factor()[1])


def number_of(node):
    return Fraction(int(node[1])) if node[0] == "integer" else Fraction(int(node[1]), int(node[2]))


# ---------------------------------------------------------------- the cases

def random_entries(rng, rows, cols, bits, rational, rank=None):
    """rows × cols of integers of up to `bits` bits (over 1 to 9 where `rational`); of rank
    `rank` when it is given, as a product of random factors of that inner size."""
    if rank is None:
        ints = [[rng.randint(-2**bits, 2**bits) for _ in range(cols)] for _ in range(rows)]
        if not rational:
            return [[Fraction(v) for v in row] for row in ints]
        return [[Fraction(v, rng.randint(1, 9)) for v in row] for row in ints]
    half = max(1, bits // 2)
    left = [[rng.randint(-2**half, 2**half) for _ in range(rank)] for _ in range(rows)]
    right = [[rng.randint(-2**half, 2**half) for _ in range(cols)] for _ in range(rank)]
    ints = [[sum(left[i][k] * right[k][j] for k in range(rank)) for j in range(cols)] for i in range(rows)]
    # Rows scaled by rationals keep the rank.
    scales = [Fraction(rng.randint(1, 9), rng.randint(1, 9)) if rational else Fraction(1) for _ in range(rows)]
    return [[v * s for v in row] for row, s in zip(ints, scales)]


def sparse_poly(rng, degree, terms, bits):
    exps = sorted(rng.sample(range(1, degree), terms - 2)) + [degree]
    out = {0: rng.randint(1, 2**bits)}
    for e in exps:
        out[e] = rng.choice([-1, 1]) * rng.randint(1, 2**bits)
    return out


def short_poly(rng, degree, bits):
    out = {i: rng.randint(-2**bits, 2**bits) for i in range(degree)}
    out[degree] = rng.randint(1, 2**bits)
    return {k: c for k, c in out.items() if c}


def pmul(a, b):
    out = {}
    for i, c in a.items():
        for j, d in b.items():
            out[i + j] = out.get(i + j, 0) + c * d
    return {k: c for k, c in out.items() if c}


MATRIX_OPS = ["inverse", "det", "rank", "rref", "nullspace", "charpoly", "minpoly", "solve"]
POLY_OPS = ["gcd", "cancel", "resultant"]


def make_case(seed, index):
    """A description of case `index` of `seed`: plain data, so that it can be printed; its budget
    scaled."""
    case = _draw_case(seed, index)
    case["budget"] *= SCALE
    return case


def _draw_case(seed, index):
    rng = random.Random(seed * 1_000_003 + index)
    kind = rng.choices(["answer", "stop"], [5, 1])[0]
    budget = rng.choice(BUDGETS)
    if kind == "stop":
        op = rng.choice(["inverse", "det", "rank", "charpoly", "minpoly"])
        n = rng.randint(30, 100)
        bits = rng.choice([300, 600, 1000])
        rank = rng.randint(n // 3, n - 1) if op == "rank" else None
        return dict(kind=kind, op=op, n=n, bits=bits, rational=rng.random() < 0.3, rank=rank,
                    budget=rng.choice([50, 100, 200, 500]), entropy=rng.getrandbits(32))
    if rng.random() < 0.7:
        op = rng.choice(MATRIX_OPS)
        rational = rng.random() < 0.5
        if op == "det":
            n, bits = rng.randint(20, 160), rng.choice([8, 20, 30, 64, 100])
        elif op == "inverse":
            n = rng.randint(10, 160)
            bits = rng.choice([8, 20, 30] if n > 90 else [8, 20, 30, 64, 100])
        elif op in ("charpoly", "minpoly"):
            n, bits = rng.randint(10, 90), rng.choice([8, 20, 30, 64])
        elif op == "solve":
            n, bits = rng.randint(4, 30), rng.choice([8, 20, 30])
        else:
            n, bits = rng.randint(20, 120), rng.choice([8, 20, 30])
        rank = None
        if op in ("rank", "rref", "nullspace") and rng.random() < 0.6:
            rank = rng.randint(max(1, n // 4), n - 1)
        return dict(kind=kind, op=op, n=n, bits=bits, rational=rational, rank=rank, budget=budget,
                    entropy=rng.getrandbits(32))
    op = rng.choice(POLY_OPS)
    # A resultant's value has about deg(long)·Σ log2|root of the short one| bits: short operands
    # of small coefficients and low degree keep it to millions of bits.
    # A gcd or a cancellation takes milliseconds: budgets of that order are the ones an estimate
    # of its dense work (a half-gcd of the long length, tens of milliseconds) would refuse.
    small = op == "resultant"
    return dict(kind=kind, op=op, degree=rng.choice([5000, 10000, 20000] if small else [10000, 20000, 30000, 50000]),
                terms=rng.randint(3, 8), bits=rng.choice([1, 2] if small else [1, 8, 40, 100]),
                short=rng.randint(1, 8) if small else rng.choice([rng.randint(1, 10), rng.randint(20, 40)]),
                common=rng.random() < 0.5, budget=budget if small else rng.choice([20, 50, 100, 200]),
                entropy=rng.getrandbits(32))


def build(case):
    """(call, judge) for a case: call() gives a value, judge(value) says whether it is right."""
    rng = random.Random(case["entropy"])
    p = t.ExprPool()
    op = case["op"]
    if op in POLY_OPS:
        return build_poly(case, rng, p)
    n = case["n"]
    rows = random_entries(rng, n, n, case["bits"], case["rational"], case.get("rank"))
    if op == "solve":
        xs = [p.symbol(f"x{i}") for i in range(n)]
        rhs = [Fraction(rng.randint(-2**case["bits"], 2**case["bits"])) for _ in range(n)]
        eqs = [p.add([qexpr(p, rows[i][j]) * xs[j] for j in range(n)] + [qexpr(p, -rhs[i])]) for i in range(n)]
        A = qmat(rows)

        def judge_solve(sols):
            if A.rank() < n:
                return None  # judged only on regular systems
            if len(sols) != 1:
                return False
            x = [number(sols[0][v]) for v in xs]
            return all(sum(rows[i][j] * x[j] for j in range(n)) == rhs[i] for i in range(n))
        return (lambda: t.solve(eqs, xs)), judge_solve
    m = t.Matrix([[qexpr(p, v) for v in row] for row in rows])
    A = qmat(rows)
    # The peer's values are taken only when a value is judged: its own reduction of a
    # rank-deficient matrix of large entries takes seconds.
    if op == "inverse":
        def judge_inverse(inv):
            return qmat(grid(inv)) * A == flint.fmpq_mat(n, n, [int(i == j) for i in range(n) for j in range(n)])
        return m.inverse, judge_inverse
    if op == "det":
        return m.det, (lambda d: flint.fmpq(number(d).numerator, number(d).denominator) == A.det())
    if op == "rank":
        return m.rank, (lambda r: r == A.rank())
    if op == "rref":
        return m.rref, (lambda r: qmat(grid(r)) == A.rref()[0])
    if op == "nullspace":
        def judge_null(basis):
            dim = n - A.rank()
            if len(basis) != dim:
                return False
            if dim == 0:
                return True
            cols = [[number(row[0]) for row in v.to_list()] for v in basis]
            V = qmat([[c[i] for c in cols] for i in range(n)])
            return (A * V) == flint.fmpq_mat(n, dim) and V.rank() == dim
        return m.nullspace, judge_null
    if op == "charpoly":
        def judge_charpoly(pair):
            expr, lam = pair
            got = poly_coefficients(expr, str(lam))
            # det(λI − M) against det(M − λI) = (−1)^n det(λI − M): either sign convention.
            coeffs = [flint.fmpq(got.get(k, Fraction(0)).numerator, got.get(k, Fraction(0)).denominator)
                      for k in range(n + 1)]
            mine = flint.fmpq_poly(coeffs)
            want = A.charpoly()
            return mine == want or mine == -want
        return m.characteristic_polynomial_lambda_minus_m, judge_charpoly
    if op == "minpoly":
        def judge_minpoly(expr):
            got = poly_coefficients(expr, symbol_name(expr))
            return is_minimal_polynomial(A, flint.fmpq_poly([flint.fmpq(got.get(k, Fraction(0)).numerator,
                                                                        got.get(k, Fraction(0)).denominator)
                                                             for k in range(max(got) + 1)]))
        return m.minimal_polynomial, judge_minpoly
    raise ValueError(op)


def qexpr(p, v):
    return p.integer(v.numerator) if v.denominator == 1 else p.rational(v.numerator, v.denominator)


def build_poly(case, rng, p):
    x = p.symbol("x")
    f = sparse_poly(rng, case["degree"], case["terms"], case["bits"])
    g = short_poly(rng, case["short"], case["bits"])
    if case["common"]:
        c = short_poly(rng, rng.randint(1, 3), 4)
        f, g = pmul(f, c), pmul(g, c)
    fe = p.add([p.integer(c) * x**k for k, c in f.items()])
    ge = p.add([p.integer(c) * x**k for k, c in g.items()])
    ff = flint.fmpz_poly([f.get(k, 0) for k in range(max(f) + 1)])
    fg = flint.fmpz_poly([g.get(k, 0) for k in range(max(g) + 1)])
    op = case["op"]
    if op == "gcd":
        uf, ug = t.UniPoly.from_symbolic(fe, x), t.UniPoly.from_symbolic(ge, x)
        want = ff.gcd(fg)
        return (lambda: uf.gcd(ug)), (lambda h: flint.fmpz_poly([int(c) for c in h.coefficients()]) in (want, -want))
    if op == "resultant":
        want = ff.resultant(fg)
        return (lambda: t.resultant(fe, ge, x)), (lambda r: int(number(r.value)) == want)
    # cancel: f/g in lowest terms, f = h·f1 and g = h·g1 with h = gcd(f, g).
    h = ff.gcd(fg)
    g1 = fg // h

    def judge_cancel(r):
        node = r.node()
        if node[0] == "mul" and len(node[1]) == 2 and node[1][1].node()[0] == "pow":
            num, den = node[1][0], node[1][1].node()[1]
            assert node[1][1].node()[2].node() == ["integer", "-1"]
        else:
            num, den = r, p.integer(1)
        un = flint.fmpz_poly([int(c) for c in t.UniPoly.from_symbolic(num, x).coefficients()])
        ud = flint.fmpz_poly([int(c) for c in t.UniPoly.from_symbolic(den, x).coefficients()])
        # num/den = f/g with gcd(num, den) = 1: den is ±g1 up to a constant, num·g == den·f.
        return un.gcd(ud).degree() == 0 and ud.degree() == g1.degree() and un * fg == ud * ff
    return (lambda: t.cancel(fe / ge)), judge_cancel


# ---------------------------------------------------------------- running

def timed(call, budget_ms=None):
    """(outcome, value, wall seconds, busy seconds): outcome "answered", a budget code or an
    exception's name and text."""
    watch = Stopwatch()
    if budget_ms is not None:
        t.push_budget(wall_ms=budget_ms)
    try:
        value = call()
        outcome = "answered"
    except t.BudgetExceededError as err:
        value, outcome = None, err.code
    except Exception as err:  # noqa: BLE001 - any other failure is reported as such
        value, outcome = None, f"{type(err).__name__}: {err}"
    finally:
        if budget_ms is not None:
            t.pop_budget()
    return outcome, value, watch.wall(), watch.busy()


def run_case(case):
    """A record of the case: "verdict" one of
      right    answered under the budget, rightly;
      wrong    a value (with or without the budget) that mathematics refutes;
      overrun  kept working past 2·budget + 100 ms;
      stopped  a budget error once the budget had passed;
      lost     a budget error before the budget had passed, where the call answered without a
               budget within half of it;
      edge     the same where it answered without a budget within the budget;
      refused  the same where it did not (or was not run without one);
      error    any other failure;
    and "t0" (seconds without a budget, or None), "wall", "busy", "outcome"."""
    call, judge = build(case)
    budget = case["budget"]
    out = {"t0": None, "wall": None, "busy": None, "outcome": None}
    if case["kind"] == "answer":
        outcome, value, _, out["t0"] = timed(call)
        if outcome != "answered":
            return dict(out, verdict="error", outcome="unbudgeted: " + outcome)
        if judge(value) is False:
            return dict(out, verdict="wrong", outcome="unbudgeted value")
    outcome, value, out["wall"], out["busy"] = timed(call, budget)
    out["outcome"] = outcome
    t0 = out["t0"]
    if out["busy"] > stop_bound(budget):
        return dict(out, verdict="overrun")
    if outcome == "answered":
        return dict(out, verdict="wrong" if judge(value) is False else "right")
    if not outcome.startswith("E-BUDGET-"):
        return dict(out, verdict="error")
    if out["wall"] >= budget / 1000:
        return dict(out, verdict="stopped")
    if t0 is None or t0 > budget / 1000:
        return dict(out, verdict="refused")
    return dict(out, verdict="edge" if t0 > budget / 2000 else "lost")


def describe(case):
    keys = [k for k in case if k not in ("entropy", "kind")]
    return case["kind"] + " " + " ".join(f"{k}={case[k]}" for k in keys)


def tally(seed, count, verbose=False):
    """Verdict counts over the first `count` cases of `seed`, and under "in_time" the number of
    answer cases that answered within their budget without one (the base of the lost share)."""
    counts = {"in_time": 0}
    for index in range(count):
        case = make_case(seed, index)
        record = run_case(case)
        counts[record["verdict"]] = counts.get(record["verdict"], 0) + 1
        if record["t0"] is not None and record["t0"] <= case["budget"] / 1000:
            counts["in_time"] += 1
        if verbose:
            times = " ".join(f"{k}={record[k]:.4f}" for k in ("t0", "wall", "busy") if record[k] is not None)
            print(f"{index:3d} {record['verdict']:8s} {describe(case)} {times} {record['outcome']}", flush=True)
    return counts


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    start = time.perf_counter()
    counts = tally(seed, count, verbose=True)
    print(f"seed {seed}, {count} cases, {time.perf_counter() - start:.0f} s:", counts)
    if counts["in_time"]:
        print(f"lost {counts.get('lost', 0)} of {counts['in_time']} budgeted calls that answer within their budget "
              "unbudgeted")


if __name__ == "__main__":
    main()
