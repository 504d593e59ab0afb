"""Seeded random linear ODEs with constant rational coefficients, and the judgement of dsolve's
answers by exact differentiation.

The characteristic polynomial is a product of random factors with multiplicities: linear ones
λ − r (r an integer or a fraction), quadratic ones with a complex pair α ± iβ (β an integer, a
fraction or a square root), and quadratics with two irrational real roots; its degree is at most
`MAX_ORDER`. The right-hand side is zero, or one product P(x)·e^(a·x)·cos(b·x) (or sin, or
without either factor) with P of degree up to 30; the rate and the frequency are often those of
a characteristic root, so that the ansatz must be raised by the root's multiplicity. Disguises:
the equation is scaled by a rational, or its forcing is left on the other side of a sum, or P is
given as a power of a binomial rather than expanded.

An answer is judged by SymPy, from the expression tree only: y(x) and its derivatives are
substituted into the equation and the residual must expand to exactly 0 for symbolic constants;
it must have as many constants as the order and a non-vanishing Wronskian of its homogeneous
part. A residual that is not exactly 0 but vanishes to 1e-12 (an answer that carries Floats)
counts as inexact; OdeError and BudgetExceededError count as refusals, and a refusal that claims
an irreducible factor of degree three or more is wrong here, where every factor has degree at
most two.

Run as a script: `python3 tests/constant_coefficient_family.py [count] [seed]` prints the
verdicts and the failures (PYTHONPATH pointing at the build's python directory).
"""
import random
import sys
import time
from fractions import Fraction

import sympy

import talvoro as t

MAX_ORDER = 10
X = sympy.Symbol("x")
LAM = sympy.Symbol("lam")


# ---------------------------------------------------------------- the random equations

def _small_fraction(rng, top=6):
    n = rng.randint(-top, top)
    d = rng.choice([1, 1, 1, 2, 3, 4, 5])
    return Fraction(n, d)


def _factor(rng):
    """One factor of the characteristic polynomial as (sympy polynomial in LAM, description,
    roots as (alpha, beta) pairs with beta ≥ 0)."""
    kind = rng.choice(["linear", "linear", "complex", "complex", "complex", "irrational", "surd"])
    if kind == "linear":
        r = _small_fraction(rng, 8) if rng.random() < 0.8 else Fraction(rng.choice([-15, -13, 11, 14]))
        r = sympy.Rational(r.numerator, r.denominator)
        return LAM - r, [(r, sympy.Integer(0))]
    if kind == "complex":
        a = _small_fraction(rng, 4) if rng.random() < 0.6 else Fraction(0)
        b = Fraction(rng.randint(1, 9), rng.choice([1, 1, 1, 2, 3]))
        a, b = sympy.Rational(a.numerator, a.denominator), sympy.Rational(b.numerator, b.denominator)
        return sympy.expand((LAM - a) ** 2 + b**2), [(a, b)]
    if kind == "surd":
        # a complex pair whose imaginary part is a square root: λ² − 2αλ + α² + m
        a = sympy.Rational(rng.randint(-3, 3), rng.choice([1, 2]))
        m = rng.choice([2, 3, 5, 6, 7, 10, 3 * sympy.Rational(1, 4)])
        return sympy.expand((LAM - a) ** 2 + m), [(a, sympy.sqrt(m))]
    a = sympy.Rational(rng.randint(-3, 3), rng.choice([1, 2]))
    m = rng.choice([2, 3, 5, 6, 7, 11])
    return sympy.expand((LAM - a) ** 2 - m), [(a + sympy.sqrt(m), sympy.Integer(0)), (a - sympy.sqrt(m), sympy.Integer(0))]


def random_characteristic(rng, max_order=MAX_ORDER):
    """(coefficients of the characteristic polynomial lowest first as Fractions, list of
    (factor, multiplicity), roots {(alpha, beta): multiplicity})."""
    factors = []
    degree = 0
    target = rng.randint(2, max_order)
    while degree < target:
        f, roots = _factor(rng)
        d = sympy.degree(f, LAM)
        m = rng.choice([1, 1, 1, 2, 2, 3])
        while degree + d * m > max_order and m > 1:
            m -= 1
        if degree + d * m > max_order:
            break
        factors.append((f, m, roots))
        degree += d * m
    if degree == 0:
        factors.append((LAM - 1, 2, [(sympy.Integer(1), sympy.Integer(0))]))
    poly = sympy.Integer(1)
    roots = {}
    for f, m, rs in factors:
        poly *= f**m
        for r in rs:
            roots[r] = roots.get(r, 0) + m
    coefficients = [sympy.Rational(c) for c in sympy.Poly(sympy.expand(poly), LAM).all_coeffs()[::-1]]
    return coefficients, [(f, m) for f, m, _ in factors], roots


def random_forcing(rng, roots):
    """A sympy forcing P(x)·e^(a·x)·(cos|sin)(b·x), its parts, or 0."""
    if rng.random() < 0.12:
        return sympy.Integer(0), None
    degree = rng.choice([0, 0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30])
    coefficients = [sympy.Integer(0)] * (degree + 1)
    coefficients[degree] = sympy.Integer(rng.choice([-3, -2, -1, 1, 1, 2, 5]))
    for k in range(degree):
        if rng.random() < 0.35:
            coefficients[k] = sympy.Rational(rng.randint(-9, 9), rng.choice([1, 1, 2, 7]))
    a, b = sympy.Integer(0), sympy.Integer(0)
    trig = None
    pick = rng.random()
    root_list = list(roots)
    if pick < 0.35 and root_list:
        # resonant with a root: its own rate (and frequency, when it is a pair)
        alpha, beta = rng.choice(root_list)
        if alpha.is_Rational and beta.is_Rational:
            a, b = alpha, beta
            if b != 0:
                trig = rng.choice(["cos", "sin"])
    elif pick < 0.75:
        if rng.random() < 0.6:
            a = sympy.Rational(rng.randint(-4, 4), rng.choice([1, 1, 2, 3]))
        if rng.random() < 0.5:
            b = sympy.Rational(rng.randint(1, 6), rng.choice([1, 1, 2]))
            trig = rng.choice(["cos", "sin"])
    return sympy.Add(*[c * X**k for k, c in enumerate(coefficients)]), (coefficients, a, b, trig)


def random_case(rng, max_order=MAX_ORDER):
    coefficients, factors, roots = random_characteristic(rng, max_order)
    poly, parts = random_forcing(rng, roots)
    disguise = rng.choice(["plain", "plain", "plain", "scaled", "moved", "binomial"])
    if disguise == "binomial" and parts is not None:
        # P = (x + c)^k, left unexpanded
        k = max(1, sympy.degree(poly, X))
        poly = sympy.Pow(X + sympy.Rational(1 + k % 3, 2), k, evaluate=False)
    return {"coefficients": coefficients, "factors": factors, "roots": roots, "poly": poly,
            "parts": parts, "disguise": disguise, "scale": sympy.Rational(rng.choice([2, 3, -5, 7]), rng.choice([3, 4, 11]))}


def case_forcing(case):
    """The sympy forcing g of c_0·y + … + c_m·y^(m) = g."""
    if case["parts"] is None:
        return sympy.Integer(0)
    _, a, b, trig = case["parts"]
    g = case["poly"] * sympy.exp(a * X)
    if trig:
        g *= getattr(sympy, trig)(b * X)
    return g


def case_text(case):
    m = len(case["coefficients"]) - 1
    lhs = " + ".join(f"({c})·y^({k})" for k, c in enumerate(case["coefficients"]) if c != 0)
    return f"order {m}, [{', '.join(f'({f})^{e}' for f, e in case['factors'])}]: {lhs} = {case_forcing(case)} ({case['disguise']})"


# ---------------------------------------------------------------- to and from talvoro

def to_talvoro(pool, e, names):
    """A sympy expression (in x, rationals, exp, sin, cos) built in the pool."""
    if e.is_Integer:
        return pool.integer(int(e))
    if e.is_Rational:
        return pool.rational(int(e.p), int(e.q))
    if e.is_Symbol:
        return names[e.name]
    if e.is_Add:
        out = pool.integer(0)
        for a in e.args:
            out = out + to_talvoro(pool, a, names)
        return out
    if e.is_Mul:
        out = pool.integer(1)
        for a in e.args:
            out = out * to_talvoro(pool, a, names)
        return out
    if e.is_Pow:
        return to_talvoro(pool, e.base, names) ** to_talvoro(pool, e.exp, names)
    fn = {sympy.exp: t.exp, sympy.sin: t.sin, sympy.cos: t.cos}[e.func]
    return fn(to_talvoro(pool, e.args[0], names))


_FUNCS = {"exp": sympy.exp, "sin": sympy.sin, "cos": sympy.cos, "sqrt": sympy.sqrt, "log": sympy.log,
          "sinh": sympy.sinh, "cosh": sympy.cosh, "tan": sympy.tan, "atan": sympy.atan}


def to_sympy(e):
    """A talvoro expression as SymPy, from its tree alone."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return sympy.Integer(int(node[1]))
    if tag == "rational":
        return sympy.Rational(int(node[1]), int(node[2]))
    if tag == "float":
        return sympy.Float(node[1], 30)
    if tag == "symbol":
        if node[1] == "pi":
            return sympy.pi
        if node[1] == "I":
            return sympy.I
        return sympy.Symbol(node[1])
    if tag == "add":
        return sympy.Add(*[to_sympy(a) for a in node[1]])
    if tag == "mul":
        return sympy.Mul(*[to_sympy(a) for a in node[1]])
    if tag == "pow":
        return sympy.Pow(to_sympy(node[1]), to_sympy(node[2]))
    if tag == "func":
        return _FUNCS[node[1]](*[to_sympy(a) for a in node[2]])
    raise ValueError(f"unexpected node {tag}")


def build_equation(pool, case):
    """(equation, x, y, derivative symbols) of the case in the pool."""
    x, y = pool.symbol("x"), pool.symbol("y")
    m = len(case["coefficients"]) - 1
    derivs = [pool.symbol(f"y{k}") for k in range(1, m + 1)]
    unknowns = [y] + derivs
    names = {"x": x}
    lhs = pool.integer(0)
    scale = case["scale"] if case["disguise"] == "scaled" else sympy.Integer(1)
    for k, c in enumerate(case["coefficients"]):
        if c != 0:
            lhs = lhs + to_talvoro(pool, c * scale, names) * unknowns[k]
    g = case_forcing(case) * scale
    if case["disguise"] == "moved":
        return -to_talvoro(pool, g, names) + lhs, x, y, derivs
    return lhs - to_talvoro(pool, g, names), x, y, derivs


# ---------------------------------------------------------------- the judge

def judge(case, answer):
    """(verdict, detail) of an answer list of dsolve."""
    if len(answer) != 1:
        return "wrong", f"{len(answer)} answers"
    sol = answer[0]
    if sol["y_of_x"] is None:
        return "wrong", "no explicit solution"
    coefficients = case["coefficients"]
    m = len(coefficients) - 1
    constants = [sympy.Symbol(str(c)) for c in sol["constants"]]
    if len(constants) != m:
        return "wrong", f"{len(constants)} constants for order {m}"
    ys = to_sympy(sol["y_of_x"])
    free = ys.free_symbols - {X} - set(constants)
    if free:
        return "wrong", f"free symbols {free}"
    g = case_forcing(case)
    # the residual Σ c_k·y^(k) − g, with derivatives taken one after another
    residual = -g
    d = ys
    for k, c in enumerate(coefficients):
        if k > 0:
            d = sympy.diff(d, X)
        if c != 0:
            residual += c * d
    inexact = ys.has(sympy.Float)
    r = sympy.expand(residual)
    if r != 0 and not inexact:
        r = sympy.expand(sympy.simplify(r))
    if r != 0:
        # how far from 0: the largest value at a few points, the constants at 1
        at = {c: sympy.Rational(1) for c in constants}
        worst = max(abs(sympy.N(r.subs(at).subs(X, sympy.Rational(p, 10)), 40)) for p in (3, 7, 11))
        if inexact and worst < 1e-12:
            return "inexact", f"residual {float(worst):.1e} of an answer with Floats"
        return "wrong", f"residual {float(worst):.3e}"
    # the homogeneous part: the coefficient of each constant; its Wronskian at a point
    basis = [sympy.diff(ys, c) for c in constants]
    if any(b.free_symbols & set(constants) for b in basis):
        return "wrong", "a constant does not enter linearly"
    x0 = sympy.Rational(3, 10)
    rows = []
    cur = basis
    for k in range(m):
        rows.append([sympy.N(b.subs(X, x0), 50) for b in cur])
        cur = [sympy.diff(b, X) for b in cur]
    w = sympy.Matrix(rows).det(method="berkowitz") if m <= 4 else sympy.Matrix(rows).det()
    if abs(sympy.N(w, 30)) < 1e-25:
        return "wrong", "the constants' functions are dependent (Wronskian 0)"
    return ("inexact", "Floats in an exact answer") if inexact else ("right", "")


def refusal_verdict(case, message):
    if "irreducible factor of degree ≥ 3" in message:
        return "wrong", "refused for a factor of degree ≥ 3, yet every factor has degree ≤ 2: " + message
    return "refused", message


def solve_and_judge(case, wall_ms=None):
    """(verdict, detail, seconds) for one case: right, inexact, wrong or refused."""
    pool = t.ExprPool()
    eq, x, y, derivs = build_equation(pool, case)
    if wall_ms is not None:
        t.push_budget(wall_ms=wall_ms)
    start = time.process_time()
    try:
        answer = t.dsolve(eq, x, y, derivs)
    except t.OdeError as e:
        return (*refusal_verdict(case, str(e).split("\n")[0]), time.process_time() - start)
    except t.BudgetExceededError as e:
        return "refused", "budget: " + str(e).split("\n")[0], time.process_time() - start
    finally:
        if wall_ms is not None:
            t.pop_budget()
    seconds = time.process_time() - start
    try:
        verdict, detail = judge(case, answer)
    except Exception as e:  # a tree the judge cannot read is a fault of the answer
        verdict, detail = "wrong", f"unreadable answer: {e!r}"
    return verdict, detail, seconds


def cases(seed, count, max_order=MAX_ORDER):
    rng = random.Random(seed)
    return [random_case(rng, max_order) for _ in range(count)]


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 1
    tally = {}
    total = 0.0
    slowest = 0.0
    for i, case in enumerate(cases(seed, count)):
        text = case_text(case)
        verdict, detail, seconds = solve_and_judge(case, wall_ms=60000)
        total += seconds
        slowest = max(slowest, seconds)
        tally[verdict] = tally.get(verdict, 0) + 1
        if verdict != "right":
            print(f"[{i}] {verdict}: {detail[:300]}\n    {text[:400]}")
    print(f"seed {seed}: " + ", ".join(f"{k} {v}" for k, v in sorted(tally.items()))
          + f"; dsolve {total:.1f} s CPU, slowest {slowest:.2f} s")


if __name__ == "__main__":
    main(sys.argv)
