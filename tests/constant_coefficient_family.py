"""Seeded random linear ODEs with constant rational coefficients, and the judgement of dsolve's
answers by exact differentiation.

The characteristic polynomial is a product of random factors with multiplicities: linear ones
λ − r (r an integer or a fraction), quadratic ones with a complex pair α ± iβ (β an integer, a
fraction or a square root), and quadratics with two irrational real roots; its degree is at most
`MAX_ORDER`. The right-hand side is zero, or one product P(x)·e^(a·x)·cos(b·x) (or sin, or
without either factor) with P of degree up to 30; the rate and the frequency are often those of
a characteristic root, so that the ansatz must be raised by the root's multiplicity. Disguises:
the equation is scaled by a rational, or its forcing is left on the other side of a sum, or P is
given as a power of a binomial rather than expanded (and, for given cases, e^(a·x) is written
cosh(a·x) + sinh(a·x)).

An answer is judged by SymPy, from the expression tree only: y(x) and its derivatives are
substituted into the equation and the residual must expand to exactly 0 for symbolic constants;
it must have as many constants as the order and a non-vanishing Wronskian of its homogeneous
part. A residual that is not exactly 0 but vanishes to 1e-12 (an answer that carries Floats)
counts as inexact; OdeError and BudgetExceededError count as refusals, and a refusal that claims
an irreducible factor of degree three or more is wrong here, where every factor has degree at
most two.

Run as a script: `python3 tests/constant_coefficient_family.py [count] [seed] [wide] [surds]` prints the
verdicts and the failures (PYTHONPATH pointing at the build's python directory); `wide` draws
equations up to order 14 whose forcing is a sum of up to three such products, some times a
parameter k, an added P·e^(a·x) written P·(cosh(a·x) + sinh(a·x)); `surds` lets the forcing's
rate and frequency be irrational, those of any characteristic root (α ± √m, β = √m) or a rational
multiple of √m.
"""
import random
import sys
import time
from fractions import Fraction

import mpmath
import sympy

import talvoro as t
import budgets

MAX_ORDER = 10
X = sympy.Symbol("x")
K = sympy.Symbol("k")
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


def random_forcing(rng, roots, surds=False):
    """A sympy forcing P(x)·e^(a·x)·(cos|sin)(b·x), its parts, or 0; with `surds` the rate and
    the frequency may be irrational: those of any characteristic root, or a multiple of √m."""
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
        if surds or (alpha.is_Rational and beta.is_Rational):
            a, b = alpha, beta
            if b != 0:
                trig = rng.choice(["cos", "sin"])
    elif pick < 0.75:
        if rng.random() < 0.6:
            a = sympy.Rational(rng.randint(-4, 4), rng.choice([1, 1, 2, 3]))
        if rng.random() < 0.5:
            b = sympy.Rational(rng.randint(1, 6), rng.choice([1, 1, 2]))
            trig = rng.choice(["cos", "sin"])
        if surds and rng.random() < 0.5:
            root = sympy.sqrt(rng.choice([2, 3, 5, 6, 7, 8, sympy.Rational(1, 2), sympy.Rational(3, 4)]))
            if trig and rng.random() < 0.6:
                b = b * root
            else:
                a = a + sympy.Rational(rng.choice([-1, 1, 2]), rng.choice([1, 2])) * root
    return sympy.Add(*[c * X**k for k, c in enumerate(coefficients)]), (coefficients, a, b, trig)


def random_case(rng, max_order=MAX_ORDER, wide=False, surds=False):
    """One case; `wide` cases go up to order 14 and add to the forcing up to two more products,
    some of them times a parameter k (a symbol the answer must carry along); with `surds` the
    forcing's rates and frequencies may be irrational (random_forcing)."""
    coefficients, factors, roots = random_characteristic(rng, 14 if wide else max_order)
    poly, parts = random_forcing(rng, roots, surds)
    disguise = rng.choice(["plain", "plain", "plain", "scaled", "moved", "binomial"])
    if disguise == "binomial" and parts is not None:
        # P = (x + c)^k, left unexpanded
        k = max(1, sympy.degree(poly, X))
        poly = sympy.Pow(X + sympy.Rational(1 + k % 3, 2), k, evaluate=False)
    extra = []
    if wide:
        for _ in range(rng.choice([0, 1, 1, 2])):
            p2, parts2 = random_forcing(rng, roots, surds)
            if parts2 is not None:
                if rng.random() < 0.4:
                    p2 = K * p2 if rng.random() < 0.7 else K**2 * p2
                extra.append((p2, parts2))
    return {"coefficients": coefficients, "factors": factors, "roots": roots, "poly": poly,
            "parts": parts, "disguise": disguise, "scale": sympy.Rational(rng.choice([2, 3, -5, 7]), rng.choice([3, 4, 11])),
            "extra": extra}


def given_case(characteristic, poly=0, a=0, b=0, trig=None, disguise="plain"):
    """The case of p(D)·y = poly·e^(a·x)·trig(b·x) for a SymPy polynomial p in LAM."""
    coefficients = [sympy.Rational(c) for c in sympy.Poly(sympy.expand(characteristic), LAM).all_coeffs()[::-1]]
    poly = sympy.sympify(poly)
    parts = None if poly == 0 else (None, sympy.Rational(a), sympy.Rational(b), trig)
    return {"coefficients": coefficients, "factors": [(characteristic, 1)], "roots": {}, "poly": poly,
            "parts": parts, "disguise": disguise, "scale": sympy.Rational(3, 7)}


def forcing_case(characteristic, forcing, disguise="plain"):
    """The case of p(D)·y = forcing for a SymPy polynomial p in LAM and a SymPy forcing in x
    (rationals, π, the parameter k, exp, sin, cos, sinh and cosh), taken as it is written."""
    case = given_case(characteristic, 0, disguise=disguise)
    case["forcing"] = sympy.sympify(forcing)
    return case


def forcing_products(case):
    """The products P·e^(a·x)·(cos|sin)(b·x) of the forcing, as (P, a, b, trig)."""
    out = []
    if case["parts"] is not None:
        out.append((case["poly"], *case["parts"][1:]))
    for p, parts in case.get("extra", []):
        out.append((p, *parts[1:]))
    return out


def case_forcing(case):
    """The sympy forcing g of c_0·y + … + c_m·y^(m) = g."""
    if "forcing" in case:
        return case["forcing"]
    g = sympy.Integer(0)
    for poly, a, b, trig in forcing_products(case):
        term = poly * sympy.exp(a * X)
        if trig:
            term *= getattr(sympy, trig)(b * X)
        g += term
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
    if e is sympy.pi:
        return pool.symbol("pi")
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
    fn = {sympy.exp: t.exp, sympy.sin: t.sin, sympy.cos: t.cos, sympy.sinh: t.sinh, sympy.cosh: t.cosh}[e.func]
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
    names = {"x": x, "k": pool.symbol("k")}
    lhs = pool.integer(0)
    scale = case["scale"] if case["disguise"] == "scaled" else sympy.Integer(1)
    for k, c in enumerate(case["coefficients"]):
        if c != 0:
            lhs = lhs + to_talvoro(pool, c * scale, names) * unknowns[k]
    # An added product P·e^(a·x) of a wide case, and the first one under the disguise
    # "hyperbolic", is written P·(cosh(a·x) + sinh(a·x)).
    products = list(case.get("extra", []))
    first_hyperbolic = case["disguise"] == "hyperbolic" and case["parts"] is not None
    if first_hyperbolic:
        products.append((case["poly"], case["parts"]))
    hyperbolic = [(p, parts) for p, parts in products if parts[1] != 0 and parts[3] is None]
    plain = dict(case, extra=[e for e in case.get("extra", []) if e not in hyperbolic])
    if first_hyperbolic and (case["poly"], case["parts"]) in hyperbolic:
        plain["parts"] = None
    g = to_talvoro(pool, case_forcing(plain) * scale, names)
    for p, parts in hyperbolic:
        ax = to_talvoro(pool, parts[1] * X, names)
        g = g + to_talvoro(pool, p * scale, names) * (t.cosh(ax) + t.sinh(ax))
    if case["disguise"] == "moved":
        return -g + lhs, x, y, derivs
    return lhs - g, x, y, derivs


# ---------------------------------------------------------------- exact exponential polynomials

def _squarefree(n):
    """(f, m) with n = f²·m, m squarefree."""
    f, m, p = 1, 1, 2
    while p * p <= n:
        while n % (p * p) == 0:
            n //= p * p
            f *= p
        if n % p == 0:
            n //= p
            m *= p
        p += 1
    return f, m * n


class Surd:
    """An exact real number Σ c_m·√m over squarefree m ≥ 1 with rational c_m: the roots of the
    quadratic factors and everything the derivatives make of them."""
    __slots__ = ("terms",)

    def __init__(self, terms=None):
        self.terms = {m: c for m, c in (terms or {}).items() if c != 0}

    @staticmethod
    def rational(q):
        return Surd({1: Fraction(q)})

    @staticmethod
    def sqrt(q):
        q = Fraction(q)
        assert q > 0
        f, m = _squarefree(q.numerator * q.denominator)
        return Surd({m: Fraction(f, q.denominator)})

    def __add__(self, o):
        t = dict(self.terms)
        for m, c in o.terms.items():
            t[m] = t.get(m, 0) + c
        return Surd(t)

    def __neg__(self):
        return Surd({m: -c for m, c in self.terms.items()})

    def __sub__(self, o):
        return self + (-o)

    def __mul__(self, o):
        t = {}
        for m1, c1 in self.terms.items():
            for m2, c2 in o.terms.items():
                f, m = _squarefree(m1 * m2)
                t[m] = t.get(m, 0) + c1 * c2 * f
        return Surd(t)

    def is_zero(self):
        return not self.terms

    def key(self):
        return tuple(sorted(self.terms.items()))

    def value(self):
        return sum(mpmath.mpf(c.numerator) / c.denominator * mpmath.sqrt(m) for m, c in self.terms.items())


class Unreadable(Exception):
    """A tree outside the exponential polynomials read here."""


def _number(e):
    """An Integer, Rational or a power of a positive rational with exponent k/2, as a Surd."""
    node = e.node()
    if node[0] == "integer":
        return Surd.rational(int(node[1]))
    if node[0] == "rational":
        return Surd.rational(Fraction(int(node[1]), int(node[2])))
    if node[0] == "pow":
        base, ex = node[1].node(), node[2].node()
        if ex[0] == "integer":
            b, n = _number(node[1]), int(ex[1])
            if n < 0:
                raise Unreadable("negative power of a number")
            out = Surd.rational(1)
            for _ in range(n):
                out = out * b
            return out
        if ex[0] == "rational" and int(ex[2]) == 2 and base[0] in ("integer", "rational"):
            q = Fraction(int(base[1])) if base[0] == "integer" else Fraction(int(base[1]), int(base[2]))
            k = int(ex[1])
            if q <= 0 or k < 0:
                raise Unreadable("root of a non-positive number")
            return Surd.rational(q ** (k // 2)) * Surd.sqrt(q)
    if node[0] == "func" and node[1] == "sqrt":
        q = _number(node[2][0])
        if set(q.terms) - {1}:
            raise Unreadable("nested root")
        return Surd.sqrt(q.terms.get(1, 0))
    raise Unreadable(f"not a number: {node[0]}")


def _rate(e, x):
    """c for an argument that is c·x."""
    node = e.node()
    terms = node[1] if node[0] == "add" else [e]
    total = Surd()
    for term in terms:
        tn = term.node()
        factors = tn[1] if tn[0] == "mul" else [term]
        seen_x, c = False, Surd.rational(1)
        for f in factors:
            if tuple(f.node()) == ("symbol", x):
                if seen_x:
                    raise Unreadable("argument not linear")
                seen_x = True
            else:
                c = c * _number(f)
        if not seen_x:
            raise Unreadable("argument with a constant part")
        total = total + c
    return total


def read_expo_poly(e, x, constants):
    """{(constant or None, k, rate key, trig, frequency key): (coefficient, rate, frequency)} for
    a sum of terms c·C·x^k·e^(αx)·(cos|sin)(ωx), ω > 0, trig None, "cos" or "sin"."""
    node = e.node()
    terms = node[1] if node[0] == "add" else [e]
    out = {}
    for term in terms:
        tn = term.node()
        factors = tn[1] if tn[0] == "mul" else [term]
        coef, const, k, rate, trig, freq = Surd.rational(1), None, 0, Surd(), None, Surd()
        params = {}
        for f in factors:
            fn = f.node()
            if tuple(fn) == ("symbol", x):
                k += 1
            elif fn[0] == "symbol" and fn[1] in constants:
                if const is not None:
                    raise Unreadable("two constants in a term")
                const = fn[1]
            elif fn[0] == "symbol" and fn[1] not in ("pi", "I"):
                params[fn[1]] = params.get(fn[1], 0) + 1
            elif (fn[0] == "pow" and fn[1].node()[0] == "symbol" and fn[1].node()[1] not in constants
                  and fn[1].node()[1] != x and fn[2].node()[0] == "integer"):
                params[fn[1].node()[1]] = params.get(fn[1].node()[1], 0) + int(fn[2].node()[1])
            elif fn[0] == "pow" and tuple(fn[1].node()) == ("symbol", x) and fn[2].node()[0] == "integer":
                k += int(fn[2].node()[1])
            elif fn[0] == "func" and fn[1] == "exp":
                rate = rate + _rate(fn[2][0], x)
            elif fn[0] == "func" and fn[1] in ("cos", "sin"):
                if trig is not None:
                    raise Unreadable("two trigonometric factors")
                trig, freq = fn[1], _rate(fn[2][0], x)
                if freq.value() < 0:
                    freq = -freq
                    if trig == "sin":
                        coef = -coef
            else:
                coef = coef * _number(f)
        add_term(out, coef, (const, tuple(sorted(params.items()))), k, rate, trig, freq)
    return out


def add_term(poly, coef, const, k, rate, trig, freq):
    """Adds coef·x^k·e^(rate·x)·trig(freq·x) to poly; `const` is the pair (constant or None,
    powers of the parameters) that the term is multiplied by."""
    if coef.is_zero() or k < 0:
        return
    key = (const, k, rate.key(), trig, freq.key() if trig else ())
    old = poly.get(key)
    total = coef if old is None else old[0] + coef
    if total.is_zero():
        poly.pop(key, None)
    else:
        poly[key] = (total, rate, freq)


def derivative(poly):
    """d/dx of an exponential polynomial: x^k·e^(αx)·T(ωx) gives k·x^(k−1)·e·T + α·x^k·e·T
    + x^k·e·T′ with cos′ = −ω·sin and sin′ = ω·cos."""
    out = {}
    for (const, k, _, trig, _), (c, rate, freq) in poly.items():
        if k:
            add_term(out, c * Surd.rational(k), const, k - 1, rate, trig, freq)
        add_term(out, c * rate, const, k, rate, trig, freq)
        if trig == "cos":
            add_term(out, -(c * freq), const, k, rate, "sin", freq)
        elif trig == "sin":
            add_term(out, c * freq, const, k, rate, "cos", freq)
    return out


def _sympy_surd(e):
    """A SymPy number Σ q_i·√r_i (rational q_i, r_i) as a Surd."""
    out = Surd()
    for term in sympy.Add.make_args(sympy.expand(e)):
        c, rest = term.as_coeff_Mul()
        if not c.is_Rational:
            raise Unreadable(f"not a surd: {e}")
        q = Surd.rational(Fraction(int(c.p), int(c.q)))
        if rest == 1:
            out = out + q
        elif rest.is_Pow and rest.exp == sympy.Rational(1, 2) and rest.base.is_Rational and rest.base > 0:
            out = out + q * Surd.sqrt(Fraction(int(rest.base.p), int(rest.base.q)))
        else:
            raise Unreadable(f"not a surd: {e}")
    return out


def forcing_expo_poly(case):
    """The case's forcing g as an exponential polynomial; Unreadable for a forcing given as it is
    written (forcing_case), which SymPy judges."""
    if "forcing" in case:
        raise Unreadable("a forcing as written")
    out = {}
    for poly, a, b, trig in forcing_products(case):
        rate = _sympy_surd(a)
        freq = _sympy_surd(b)
        for (k, kp), c in sympy.Poly(sympy.expand(poly), X, K).terms():
            params = ((("k", kp),) if kp else ())
            add_term(out, Surd.rational(Fraction(int(c.p), int(c.q))), (None, params), k, rate, trig, freq)
    return out


def judge_exactly(case, sol):
    """The verdict by exact differentiation of the answer read as an exponential polynomial;
    Unreadable when it is not one."""
    coefficients = case["coefficients"]
    m = len(coefficients) - 1
    names = [str(c) for c in sol["constants"]]
    y = read_expo_poly(sol["y_of_x"], "x", set(names))
    residual = {}
    for key, (c, rate, freq) in forcing_expo_poly(case).items():
        add_term(residual, -c, key[0], key[1], rate, key[3], freq)
    d = y
    for k, ck in enumerate(coefficients):
        if k:
            d = derivative(d)
        if ck != 0:
            q = Surd.rational(Fraction(int(ck.p), int(ck.q)))
            for key, (c, rate, freq) in d.items():
                add_term(residual, c * q, key[0], key[1], rate, key[3], freq)
    if residual:
        (key, (c, _, _)), = list(residual.items())[:1]
        return "wrong", f"residual has {len(residual)} terms, e.g. {float(c.value()):.3e}·{key[:2]}"
    # The constants' functions: x^k·e^(αx)·cos/sin(ωx) of distinct (k, α, trig, ω) are independent,
    # so the constants' coefficient vectors over them must have rank m.
    functions = sorted({key[1:] for key in y if key[0][0] is not None}, key=repr)
    if any(key[0][0] is not None and key[0][1] for key in y):
        return "wrong", "a constant is multiplied by a parameter"
    rows = []
    for name in names:
        row = [y[((name, ()), *f)][0].value() if ((name, ()), *f) in y else 0 for f in functions]
        rows.append(row)
    if len(functions) < m:
        return "wrong", f"the {m} constants multiply only {len(functions)} independent functions"
    rank = _numeric_rank(rows)
    if rank < m:
        return "wrong", f"the constants' functions are dependent (rank {rank} of {m})"
    return "right", ""


def _numeric_rank(rows):
    rows = [list(r) for r in rows]
    rank, col, n_cols = 0, 0, len(rows[0]) if rows else 0
    while rank < len(rows) and col < n_cols:
        pivot = max(range(rank, len(rows)), key=lambda i: abs(rows[i][col]))
        if abs(rows[pivot][col]) < mpmath.mpf("1e-20"):
            col += 1
            continue
        rows[rank], rows[pivot] = rows[pivot], rows[rank]
        for i in range(rank + 1, len(rows)):
            f = rows[i][col] / rows[rank][col]
            rows[i] = [a - f * b for a, b in zip(rows[i], rows[rank])]
        rank += 1
        col += 1
    return rank


# ---------------------------------------------------------------- the judge

def judge(case, answer):
    """(verdict, detail) of an answer list of dsolve: exactly as an exponential polynomial, or by
    SymPy when the answer is not one (Floats, other functions)."""
    if len(answer) == 1 and answer[0]["y_of_x"] is not None and len(answer[0]["constants"]) == len(case["coefficients"]) - 1:
        try:
            return judge_exactly(case, answer[0])
        except Unreadable:
            pass
    return judge_by_sympy(case, answer)


def judge_by_sympy(case, answer):
    """(verdict, detail) of an answer list of dsolve, by SymPy's differentiation."""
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
    free = ys.free_symbols - {X, K} - set(constants)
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
    if residual.has(sympy.cosh, sympy.sinh):
        residual = residual.rewrite(sympy.exp)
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
        budgets.push_budget(wall_ms=wall_ms)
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


def cases(seed, count, max_order=MAX_ORDER, wide=False, surds=False):
    rng = random.Random(seed)
    return [random_case(rng, max_order, wide, surds) for _ in range(count)]


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 1
    wide = "wide" in argv[3:]
    surds = "surds" in argv[3:]
    tally = {}
    total = 0.0
    slowest = 0.0
    for i, case in enumerate(cases(seed, count, wide=wide, surds=surds)):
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
