"""Random hypergeometric terms built from factorials, binomial coefficients, Γ at k plus a
rational, Pochhammer symbols, geometric powers of rationals and of closed constants (π^k, √2^k,
e^k), rational functions of k and constant factors (π, √2, e, log 2, Γ(1/3)), some with a
parameter n (binomial(n, k), x^k):

  - "difference": t = g(k + 1) − g(k), which has the antidifference g: sum_indefinite must give
    a G with G(k + 1) − G(k) = t(k) at the integers where both sides are defined, and
    sum_definite(t, k, 0, m) must equal Σ_{k=0}^{m} t(k) at m = 0 … 5; a refusal is untrue;
  - "term": t = g(k) itself, a hypergeometric term: any antidifference given is checked so; a
    refusal must be E-SUM-002 (not Gosper-summable), never E-SUM-001 (not hypergeometric), and
    SymPy's Gosper algorithm, run on the same term, must find no antidifference either;
  - "control": g(k) times a factor whose ratio is no rational function of k (sin k, 2^(k²),
    √k): E-SUM-001 is the true verdict.

Values are exact (fractions) where every number in the term is rational, and mpmath at 50 digits
otherwise, with the parameters at sample integers.

Run as a script for tallies:

    PYTHONPATH=build/python python3 tests/sum_gamma_family.py [count] [seed…]
"""
import math
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import budgets
from mp_eval import FUNCS, mp_value

BUDGET_MS = 20000
DPS = 50


def _factorial(z):
    return mpmath.gamma(z + 1)


MP_FUNCS = dict(FUNCS)
MP_FUNCS.update({"factorial": _factorial, "binomial": mpmath.binomial, "pochhammer": mpmath.rf})


# ---------------------------------------------------------------- exact values

def _exact(e, env):
    """The exact value of e at env (name -> Fraction), or None when a number in it is not
    rational; ZeroDivisionError at a pole."""
    node = e.node()
    kind = node[0]
    if kind == "symbol":
        return env.get(node[1])
    if kind == "integer":
        return Fraction(int(node[1]))
    if kind == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if kind in ("add", "mul"):
        vals = [_exact(a, env) for a in node[1]]
        if any(v is None for v in vals):
            return None
        return sum(vals, Fraction(0)) if kind == "add" else math.prod(vals, start=Fraction(1))
    if kind == "pow":
        b, x = _exact(node[1], env), _exact(node[2], env)
        if b is None or x is None or x.denominator != 1:
            return None
        if b == 0 and x < 0:
            raise ZeroDivisionError
        return b ** int(x)
    if kind == "func":
        name, args = node[1], [_exact(a, env) for a in node[2]]
        if any(a is None for a in args) or any(a.denominator != 1 for a in args):
            return None
        if name == "gamma":
            if args[0] <= 0:
                raise ZeroDivisionError
            return Fraction(math.factorial(int(args[0]) - 1))
        if name == "factorial":
            if args[0] < 0:
                raise ZeroDivisionError
            return Fraction(math.factorial(int(args[0])))
        if name == "binomial":
            a, b = int(args[0]), int(args[1])
            if b < 0:
                return Fraction(0)
            num = math.prod(range(a - b + 1, a + 1)) if b else 1
            return Fraction(num, math.factorial(b))
        return None
    return None


def value(e, env):
    """e at env: exact where it can be, else mpmath; None where undefined."""
    try:
        v = _exact(e, env)
    except ZeroDivisionError:
        return None
    if v is not None:
        return v
    with mpmath.workdps(DPS):
        try:
            w = mp_value(e, {k: mpmath.mpf(x.numerator) / x.denominator for k, x in env.items()}, funcs=MP_FUNCS)
        except (ZeroDivisionError, ValueError, OverflowError):
            return None
        if not mpmath.isfinite(w):
            return None
        return w


def same(a, b):
    if isinstance(a, Fraction) and isinstance(b, Fraction):
        return a == b
    with mpmath.workdps(DPS):
        a = mpmath.mpf(a.numerator) / a.denominator if isinstance(a, Fraction) else a
        b = mpmath.mpf(b.numerator) / b.denominator if isinstance(b, Fraction) else b
        return abs(a - b) <= mpmath.mpf(10) ** (15 - DPS) * max(1, abs(a), abs(b))


# ---------------------------------------------------------------- the terms

class Builder:
    def __init__(self, pool, rng):
        self.p, self.rng = pool, rng
        self.k = pool.symbol("k")
        self.n = pool.symbol("n")
        self.x = pool.symbol("x")
        self.pi = pool.symbol("pi", t.Domain.Real)

    def num(self, q):
        q = Fraction(q)
        return self.p.integer(q.numerator) if q.denominator == 1 else self.p.rational(q.numerator, q.denominator)

    def constant(self):
        p, rng = self.p, self.rng
        return rng.choice([p.integer(1), self.num(Fraction(3, 2)), self.pi, t.sqrt(p.integer(2)),
                           t.exp(p.integer(1)), t.log(p.integer(2)), t.gamma(p.rational(1, 3))])

    def g(self):
        """g(k) as a function of an index expression j, and the names of its parameters."""
        p, rng = self.p, self.rng
        c = self.constant()
        lin = [(rng.choice([1, 1, 2]), rng.randint(1, 4), rng.choice([1, 1, -1])) for _ in range(rng.choice([0, 1, 2]))]
        base = rng.choice([None, None, 2, Fraction(1, 3), -2, "pi", "sqrt2", "e", "x"])
        pieces = [rng.choice(["fact", "binom_top", "central", "gamma_rat", "inv_gamma_rat", "poch", "binom_N",
                              "binom_n", "none"]) for _ in range(rng.choice([1, 1, 2]))]
        shifts = {
            "fact": rng.randint(0, 2), "binom_top": (rng.randint(0, 3), rng.randint(1, 3)),
            "gamma_rat": rng.choice([Fraction(1, 2), Fraction(1, 3), Fraction(3, 2), Fraction(5, 4)]),
            "inv_gamma_rat": rng.choice([Fraction(1, 2), Fraction(2, 3), Fraction(7, 4)]),
            "poch": rng.choice([Fraction(1, 2), Fraction(1, 3), Fraction(5, 2)]), "binom_N": rng.randint(5, 9),
        }
        # (one parameter is read: n or x, or the constant ratio of a geometric π^k, √2^k, e^k)
        while base in ("x", "pi", "sqrt2", "e") and "binom_n" in pieces:
            pieces.remove("binom_n")
        params = set()
        if base == "x":
            params.add("x")
        if "binom_n" in pieces:
            params.add("n")

        def at(j):
            out = c
            for (a, b, e) in lin:
                out = out * (a * j + b) ** e
            if base is not None:
                b = {"pi": self.pi, "sqrt2": t.sqrt(p.integer(2)), "x": self.x}.get(base)
                if base == "e":
                    out = out * t.exp(j)
                elif b is not None:
                    out = out * b ** j
                else:
                    out = out * self.num(base) ** j
            for piece in pieces:
                if piece == "fact":
                    out = out * p.func("factorial", [j + shifts["fact"]])
                elif piece == "binom_top":
                    a, m = shifts["binom_top"]
                    out = out * p.func("binomial", [j + a, p.integer(m)])
                elif piece == "central":
                    out = out * p.func("binomial", [2 * j, j])
                elif piece == "gamma_rat":
                    out = out * t.gamma(j + self.num(shifts["gamma_rat"]))
                elif piece == "inv_gamma_rat":
                    out = out / t.gamma(j + self.num(shifts["inv_gamma_rat"]))
                elif piece == "poch":
                    out = out * p.func("pochhammer", [self.num(shifts["poch"]), j])
                elif piece == "binom_N":
                    out = out * p.func("binomial", [p.integer(shifts["binom_N"]), j])
                elif piece == "binom_n":
                    out = out * p.func("binomial", [self.n, j])
            return out

        return at, params

    def case(self):
        """(kind, text, summand, parameter names)."""
        at, params = self.g()
        k = self.k
        kind = self.rng.choice(["difference", "difference", "term", "control"])
        if kind == "difference":
            s = at(k + 1) - at(k)
        elif kind == "term":
            s = at(k)
        else:
            bad = self.rng.choice([t.sin(k), self.p.integer(2) ** (k**2), t.sqrt(k + 1)])
            s = at(k) * bad
        return kind, str(s), s, params


# ---------------------------------------------------------------- SymPy as a second judge

def to_sympy(e):
    import sympy
    node = e.node()
    kind = node[0]
    if kind == "symbol":
        return sympy.pi if node[1] == "pi" else sympy.Symbol(node[1])
    if kind == "integer":
        return sympy.Integer(int(node[1]))
    if kind == "rational":
        return sympy.Rational(int(node[1]), int(node[2]))
    if kind == "add":
        return sympy.Add(*[to_sympy(a) for a in node[1]])
    if kind == "mul":
        return sympy.Mul(*[to_sympy(a) for a in node[1]])
    if kind == "pow":
        return sympy.Pow(to_sympy(node[1]), to_sympy(node[2]))
    if kind == "func":
        fs = {"gamma": sympy.gamma, "factorial": sympy.factorial, "binomial": sympy.binomial, "pochhammer": sympy.rf,
              "exp": sympy.exp, "sqrt": sympy.sqrt, "log": sympy.log}
        return fs[node[1]](*[to_sympy(a) for a in node[2]])
    raise ValueError(kind)


def sympy_finds_antidifference(s):
    """Whether SymPy's Gosper algorithm finds a hypergeometric antidifference of s."""
    import sympy
    from sympy.concrete.gosper import gosper_term
    try:
        return gosper_term(to_sympy(s), sympy.Symbol("k")) is not None
    except Exception:  # a term SymPy does not read: no second verdict
        return False


# ---------------------------------------------------------------- the verdicts

def _envs(params):
    """Sample values of the parameters."""
    out = [{}]
    if "n" in params:
        out = [{"n": Fraction(v)} for v in (4, 7)]
    if "x" in params:
        out = [dict(e, x=Fraction(v)) for e in out for v in (Fraction(5, 2), Fraction(-1, 3))]
    return out


def _check_antidifference(G, s, params):
    for env in _envs(params):
        seen = 0
        for kv in range(0, 9):
            e0, e1 = dict(env, k=Fraction(kv)), dict(env, k=Fraction(kv + 1))
            lhs0, lhs1, rhs = value(G, e0), value(G, e1), value(s, e0)
            if lhs0 is None or lhs1 is None or rhs is None:
                continue
            seen += 1
            if not same(lhs1 - lhs0, rhs):
                return f"G(k+1) − G(k) ≠ t(k) at k = {kv}, {env}"
        if seen < 4:
            return f"the antidifference is defined at only {seen} points"
    return None


def _check_definite(S, s, params, conditions, m_name="m"):
    """The closed form against the added terms; where it has no value, a side condition must
    say that it holds only elsewhere (a divisor that vanishes there, a gamma argument that must
    stay positive)."""
    for env in _envs(params):
        total = Fraction(0)
        for mv in range(0, 6):
            tv = value(s, dict(env, k=Fraction(mv)))
            if tv is None:
                return None  # a term of the range is undefined: no sum to compare with
            total = total + tv
            got = value(S, dict(env, **{m_name: Fraction(mv)}))
            if got is None and conditions:
                continue
            if got is None or not same(got, total):
                return f"Σ_(k=0)^{mv} is {got}, the terms add up to {total} ({env})"
    return None


def run_case(pool, kind, text, s, params):
    k, m = pool.symbol("k"), pool.symbol("m")
    out = []
    for which in ("indefinite", "definite"):
        try:
            with budgets.budget(wall_ms=BUDGET_MS):
                r = t.sum_indefinite(s, k) if which == "indefinite" else t.sum_definite(s, k, pool.integer(0), m)
        except t.BudgetExceededError as err:
            out.append(("budget", f"{which} {text}: {str(err).splitlines()[0]}"))
            continue
        except t.SumError as err:
            code = err.code
            line = f"{which} {text}: {str(err).splitlines()[0]}"
            if kind == "control":
                out.append(("right" if code == "E-SUM-001" else "wrong", line))
            elif code == "E-SUM-001" or kind == "difference":
                out.append(("untrue", line))
            elif which == "indefinite" and sympy_finds_antidifference(s):
                out.append(("untrue", line + " (SymPy's Gosper algorithm finds one)"))
            else:
                out.append(("refused", line))
            continue
        if kind == "control":
            out.append(("wrong", f"{which} {text}: answered {r.value} for a term that is not hypergeometric"))
            continue
        conditions = [c for step in r.steps for c in step["side_conditions"]]
        why = (_check_antidifference(r.value, s, params) if which == "indefinite"
               else _check_definite(r.value, s, params, conditions))
        out.append(("wrong", f"{which} {text}: {r.value}: {why}") if why else ("right", f"{which} {text}"))
    return out


def tally(seed, count):
    rng = random.Random(seed)
    res = {"right": [], "wrong": [], "untrue": [], "refused": [], "budget": []}
    with mpmath.workdps(DPS):
        for _ in range(count):
            pool = t.ExprPool()
            kind, text, s, params = Builder(pool, rng).case()
            if "-v" in sys.argv:
                print("  case:", kind, text[:200], flush=True)
            for verdict, detail in run_case(pool, kind, text, s, params):
                res[verdict].append(detail)
    return res


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "-v"]
    count = int(args[0]) if args else 40
    for seed in [int(s) for s in args[1:]] or [1, 2, 3]:
        out = tally(seed, count)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in out.items()))
        for key in ("wrong", "untrue", "refused", "budget"):
            for d in out[key]:
                print(f"  {key}: {d[:400]}")
