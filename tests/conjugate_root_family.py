"""Random real rational integrands N/D whose logarithmic part sums over complex conjugate roots,
judged by mathematics.

D is a product of powers of irreducible polynomials over Q of degree 2 to 8, drawn from shapes
whose residues are complex: random coefficients; P(x^k) for an irreducible P (even and
composed denominators); binomials x^n + c. N is random, or the numerator D'·s(x^k) mod D that
makes the residues lie in a subfield (every residue shared by k roots). A fourth shape is
h'(x)·Q(h(x))/P(h(x)) with h(x) = x − c/x, as (x² + 1)/(x⁴ + 1) is for P = u² + 2: its
logarithms have the arguments x² − γx − c of degree 2 in x, whose complex γ make them cross
the negative real axis at x = 0. Over

  - a finite interval free of the real poles of N/D (about 0, negative, positive, long), and a
    half-line or the whole line where deg N ≤ deg D − 2, the value must agree with mpmath's
    quadrature, split at 0 and at the real roots of D nearby, at 30 and at 50 digits;
  - an interval that holds a real pole of N/D, the call must refuse.

The indefinite integral must differentiate back to N/D at real points, to 30 digits. Root sums
in answers are evaluated over the roots of their polynomials by mpmath's polyroots.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
import sys
from fractions import Fraction

import flint
import mpmath

import talvoro as t
from mp_eval import mp_value

SHAPES = ("random", "composed", "binomial", "reciprocal")


def _num(pool, q):
    q = Fraction(q)
    return pool.integer(q.numerator) if q.denominator == 1 else pool.rational(q.numerator, q.denominator)


def _expr(pool, x, poly):
    """The fmpq_poly `poly` as an expression in x."""
    terms = [_num(pool, Fraction(int(c.p), int(c.q))) * x**i for i, c in enumerate(poly.coeffs()) if c != 0]
    return pool.add(terms) if terms else pool.integer(0)


def _irreducible(p):
    _, factors = p.factor()
    return len(factors) == 1 and factors[0][1] == 1 and factors[0][0].degree() == p.degree()


def _random_irreducible(rng, shape):
    X = flint.fmpq_poly([0, 1])
    for _ in range(200):
        if shape == "binomial":
            n = rng.choice([3, 4, 5, 6, 8])
            p = X**n + rng.choice([1, 2, 3, 5, 7])
        elif shape == "composed":
            k = rng.choice([2, 2, 3])
            m = rng.randint(1, 8 // k)
            inner = flint.fmpq_poly([rng.randint(-4, 6) for _ in range(m)] + [1])
            p = inner(X**k)
        else:
            n = rng.randint(2, 8)
            p = flint.fmpq_poly([rng.randint(-5, 5) for _ in range(n)] + [1])
        if p.degree() >= 2 and _irreducible(flint.fmpz_poly([int(c.p) for c in p.coeffs()])):
            return p
    return X**2 + 1


class Case:
    """N/D with D = Π F_i^{m_i} (total degree at most 10) and its expression."""

    def __init__(self, pool, rng):
        self.pool = pool
        self.x = pool.symbol("x")
        X = flint.fmpq_poly([0, 1])
        shape = rng.choice(SHAPES)
        if shape == "reciprocal":
            self._reciprocal(rng)
            return
        first = _random_irreducible(rng, shape)
        self.factors = [(first, 1)]
        if rng.random() < 0.35 and first.degree() <= 4:
            self.factors = [(first, 2)]  # a repeated factor
        if rng.random() < 0.4:
            other = _random_irreducible(rng, rng.choice(SHAPES))
            if other != first and sum(f.degree() * m for f, m in self.factors) + other.degree() <= 10:
                self.factors.append((other, 1))
        if rng.random() < 0.3:
            linear = X - rng.randint(-3, 3)
            self.factors.append((linear, 1))  # a real pole
        D = flint.fmpq_poly([1])
        for f, m in self.factors:
            D *= f**m
        self.D = D
        n = D.degree()
        if shape == "composed" and len(self.factors) == 1 and self.factors[0][1] == 1 and rng.random() < 0.6:
            # residues in a subfield: N = D'·s(x^k) mod D
            k = 2
            s = flint.fmpq_poly([rng.randint(-3, 3) for _ in range(rng.randint(1, 2))])
            N = (D.derivative() * s(X**k)) % D
        else:
            top = rng.choice([n - 2, n - 2, n - 1]) if n >= 2 else 0
            N = flint.fmpq_poly([rng.randint(-4, 4) for _ in range(max(top, 0) + 1)])
        if N == 0:
            N = flint.fmpq_poly([1])
        self.N = N
        self._finish(rng)

    def _reciprocal(self, rng):
        """h'(x)·Q(h(x))/P(h(x)) for h(x) = x − c/x, c > 0, P irreducible of degree 2 or 3 with
        complex roots and deg Q ≤ deg P − 2: N/D with D = x^(deg P)·P(h(x)) of degree 2·deg P.
        Its residues are shared by the two roots of x² − γx − c for each root γ of P, so its
        logarithms have the arguments x² − γx − c, which cross the negative real axis at x = 0
        for a complex γ ((x² + 1)/(x⁴ + 1) is the one for P = u² + 2, Q = 1, c = 1)."""
        X = flint.fmpq_poly([0, 1])
        c = flint.fmpq(rng.choice([1, 1, 2, 3]), rng.choice([1, 1, 2]))
        while True:
            d = rng.choice([2, 2, 3])
            P = flint.fmpq_poly([rng.randint(-4, 4) for _ in range(d)] + [1])
            if P.degree() == d and _irreducible(flint.fmpz_poly([int(v.p) for v in P.coeffs()])) and (
                    d == 3 or P.coeffs()[1] ** 2 < 4 * P.coeffs()[0]):
                break
        Q = flint.fmpq_poly([rng.choice([-3, -2, -1, 1, 2, 4]) for _ in range(d - 1)])
        lift = lambda F, k: sum((F.coeffs()[i] * (X**2 - c) ** i * X ** (k - i) for i in range(F.degree() + 1)),
                                flint.fmpq_poly([0]))
        D = lift(P, d)
        N = (X**2 + c) * lift(Q, Q.degree()) * X ** (d - Q.degree() - 2)
        self.D, self.N = D, N
        self.factors = [(flint.fmpq_poly(f) / flint.fmpq_poly(f).coeffs()[-1], int(m)) for f, m in
                        flint.fmpz_poly([int(v.p * (D.denom() // v.q)) for v in D.coeffs()]).factor()[1]]
        self._finish(rng)

    def _finish(self, rng):
        pool = self.pool
        self.expr = _expr(pool, self.x, self.N) / self.written_denominator(rng)
        # the poles of N/D in lowest terms
        g = self.N.gcd(self.D)
        self.Nr, self.Dr = self.N / g, self.D / g
        self.pole_factors = [f for f, _ in self.factors if f.gcd(g).degree() < f.degree()]
        self.real_poles = sorted(set(float(r.real) for r in self._roots() if abs(r.imag) < mpmath.mpf(10) ** -40))

    def written_denominator(self, rng):
        P, x = self.pool, self.x
        if rng.random() < 0.5:
            return _expr(P, x, self.D)
        out = P.integer(1)
        for f, m in self.factors:
            out = out * _expr(P, x, f) ** m
        return out

    def _roots(self):
        """The distinct roots of D, from its irreducible factors."""
        out = []
        with mpmath.workdps(60):
            for f in self.pole_factors:
                cs = [mpmath.mpf(int(c.p)) / int(c.q) for c in reversed(f.coeffs())]
                out += [mpmath.mpc(r) for r in mpmath.polyroots(cs, maxsteps=400, extraprec=200)]
        return out

    def value_at(self, v):
        n = mpmath.fsum(mpmath.mpf(int(c.p)) / int(c.q) * v**i for i, c in enumerate(self.Nr.coeffs()))
        d = mpmath.fsum(mpmath.mpf(int(c.p)) / int(c.q) * v**i for i, c in enumerate(self.Dr.coeffs()))
        return n / d

    def converges_at_infinity(self):
        return self.N.degree() <= self.D.degree() - 2


def _poly_coeffs(e, var):
    """The coefficients (constant first, Fractions) of a polynomial expression in the symbol var."""
    node = e._node_exact()
    tag = node[0]
    if tag == "integer":
        return [Fraction(node[1])]
    if tag == "rational":
        return [Fraction(node[1], node[2])]
    if tag == "symbol":
        assert node[1] == var, node
        return [Fraction(0), Fraction(1)]
    if tag == "add":
        out = []
        for a in node[1]:
            c = _poly_coeffs(a, var)
            out += [Fraction(0)] * (len(c) - len(out))
            for i, v in enumerate(c):
                out[i] += v
        return out
    if tag == "mul":
        out = [Fraction(1)]
        for a in node[1]:
            out = _poly_mul(out, _poly_coeffs(a, var))
        return out
    if tag == "pow":
        out = [Fraction(1)]
        for _ in range(node[2]._node_exact()[1]):
            out = _poly_mul(out, _poly_coeffs(node[1], var))
        return out
    raise AssertionError(f"not a polynomial in {var}: {node!r}")


def _poly_mul(a, b):
    out = [Fraction(0)] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def _root_sum_value(node, env, maxsteps=400, extraprec=4):
    """The sum of the body over the roots of the polynomial, with multiplicity; the roots by
    mpmath's polyroots, within `maxsteps` steps at `extraprec` times the working digits more."""
    var = node[2].node()[1]
    coeffs = _poly_coeffs(node[1], var)
    while coeffs and coeffs[-1] == 0:
        coeffs.pop()
    with mpmath.workdps(mpmath.mp.dps + 20):
        roots = mpmath.polyroots([mpmath.mpf(c.numerator) / c.denominator for c in reversed(coeffs)],
                                 maxsteps=maxsteps, extraprec=extraprec * mpmath.mp.dps)
    return mpmath.fsum(mp_value(node[3], {**env, var: r}, nodes=_NODES) for r in roots)


_NODES = {"root_sum": _root_sum_value}


def answer_value(e, env=None):
    return mp_value(e, env or {}, nodes=_NODES)


def intervals(case, rng):
    """(lo, hi, kind) with kind "free" (no real pole on it) or "pole"; ends are Fractions or ±inf."""
    poles = case.real_poles
    out = []
    cands = [(Fraction(0), Fraction(1)), (Fraction(-1), Fraction(0)), (Fraction(-1, 2), Fraction(2)),
             (Fraction(rng.randint(-6, -1), 2), Fraction(rng.randint(1, 6), 3)),
             (Fraction(rng.randint(-8, 0), 3), Fraction(rng.randint(-12, -1), 13)),
             (Fraction(rng.randint(1, 5), 4), Fraction(rng.randint(6, 20), 3)),
             (Fraction(-rng.randint(5, 30)), Fraction(rng.randint(5, 30)))]
    rng.shuffle(cands)
    for lo, hi in cands[:3]:
        inside = any(float(min(lo, hi)) - 1e-12 <= p <= float(max(lo, hi)) + 1e-12 for p in poles)
        out.append((lo, hi, "pole" if inside else "free"))
    if case.converges_at_infinity():
        for lo, hi in [(Fraction(rng.randint(-3, 3), rng.choice([1, 2])), mpmath.inf),
                       (-mpmath.inf, Fraction(rng.randint(-3, 3), rng.choice([1, 3]))),
                       (-mpmath.inf, mpmath.inf)]:
            a = -float("inf") if lo == -mpmath.inf else float(lo)
            b = float("inf") if hi == mpmath.inf else float(hi)
            inside = any(a - 1e-12 <= p <= b + 1e-12 for p in poles)
            out.append((lo, hi, "pole" if inside else "free"))
    return out


def _bound(pool, v):
    if v == mpmath.inf:
        return pool.pos_infinity()
    if v == -mpmath.inf:
        return -pool.pos_infinity()
    return _num(pool, v)


def _mpv(v):
    return v if isinstance(v, mpmath.mpf) else mpmath.mpf(v.numerator) / v.denominator


def quadrature(case, lo, hi):
    """The integral by mpmath's quadrature, split at 0, at the real parts of the roots of D (where
    the integrand peaks), one unit beside the real poles, and at ±2^k (k ≤ 5), which cut a long
    interval into pieces each no longer than the distance to the origin."""
    a, b = sorted((_mpv(lo), _mpv(hi)))
    with mpmath.workdps(mpmath.mp.dps + 10):
        peaks = {mpmath.re(r) for r in case._roots()}
    cuts = sorted({mpmath.mpf(0)} | peaks | {mpmath.mpf(p) + s for p in case.real_poles for s in (-1, 1)} |
                  {mpmath.mpf(s) * 2**k for s in (-1, 1) for k in range(6)})
    pts = [a] + [c for c in cuts if a < c < b] + [b]
    value = mpmath.quad(case.value_at, pts)
    return value if _mpv(lo) <= _mpv(hi) else -value


def judge_definite(case, lo, hi, kind):
    """("right" | "wrong" | "refused", text)."""
    name = f"{case.expr} on [{lo}, {hi}]"
    try:
        res = t.integrate_definite(case.expr, case.x, _bound(case.pool, lo), _bound(case.pool, hi))
    except t.TalvoroError as e:
        if kind == "free":
            return "refused", f"{name}: {str(e)[:240]}"
        return "right", name
    if kind != "free":
        return "wrong", f"{name}: {res.value} although a pole of the integrand lies on the interval"
    for dps in (30, 50):
        with mpmath.workdps(dps):
            want = quadrature(case, lo, hi)
            got = answer_value(res.value)
            tol = mpmath.mpf(10) ** (8 - dps) * (1 + abs(want))
            if abs(mpmath.im(got)) > tol or abs(mpmath.re(got) - want) > tol:
                return "wrong", f"{name}: {res.value} = {got} at {dps} digits; quadrature {want}"
    return "right", name


def judge_indefinite(case):
    """("right" | "wrong" | "refused", text): F' = N/D at real points away from the poles."""
    name = f"∫ {case.expr}"
    try:
        F = t.integrate(case.expr, case.x).value
    except t.TalvoroError as e:
        return "refused", f"{name}: {str(e)[:200]}"
    with mpmath.workdps(50):
        for p in ("0.3719", "-0.9137", "1.7231", "-2.4117", "3.1"):
            v = mpmath.mpf(p)
            if any(abs(v - q) < 0.05 for q in case.real_poles):
                continue
            want = case.value_at(v)
            got = mpmath.diff(lambda s: answer_value(F, {"x": s}), v)
            if abs(got - want) > mpmath.mpf(10) ** -30 * (1 + abs(want)):
                return "wrong", f"{name} = {F}: F'({p}) = {got}, integrand {want}"
    return "right", name


def tally(seed, count):
    rng = random.Random(seed)
    pool = t.ExprPool()
    out = {"right": 0, "wrong": [], "refused": []}
    for _ in range(count):
        case = Case(pool, rng)
        verdicts = [judge_indefinite(case)] + [judge_definite(case, lo, hi, kind) for lo, hi, kind in intervals(case, rng)]
        for verdict, text in verdicts:
            if verdict == "right":
                out["right"] += 1
            else:
                out[verdict].append(text)
    return out


if __name__ == "__main__":
    seeds = [int(s) for s in sys.argv[1:]] or [1, 2, 3]
    for seed in seeds:
        r = tally(seed, 40)
        print(f"seed {seed}: right {r['right']}, wrong {len(r['wrong'])}, refused {len(r['refused'])}")
        for w in r["wrong"][:6]:
            print("  WRONG", w[:400])
        for w in r["refused"][:6]:
            print("  REFUSED", w[:400])
