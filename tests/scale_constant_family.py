"""Seeded random cases of rational integrands over a constant c that is far from 1 but not a
rational number: tiny (e^−k, π·10^−k, 1/Γ(k), √2·e^−k, log 2·10^−k, a float 10^−k, which is the
binary number it holds) or huge (e^k, Γ(k), π·10^k), with k up to several hundred, past the
range of doubles.

- "indefinite": ∫ f dx for f among 1/(x² + c), c/(x² + c²), 1/(x² + c)², x/(x² + c),
  1/((x + c)(x + 1)), 1/(x² − c), 1/(c·x² + 1), (x + 1)/(x² + c); the antiderivative F is judged
  by differentiating it in mpmath at points of size 1 and of the size √c that the constant sets
  (where an answer that is wrong by c itself is wrong by its whole size), against f.
- "definite": ∫ₐᵇ f dx for the same shapes on [0, 1], [−1, 1] and [√c/2, 3√c] (1/(x² − c) on
  stretches clear of its poles ±√c), against the closed form of the integral, computed from c in
  mpmath.
- "pole": ∫ over an interval about as wide as c of an integrand with a pole at c (1/(x − c),
  1/(x − c)², 1/((x − c)(x + 1)), 1/(x² − c²), (x + 1)/(x − c)²): on [0, 2c] and [c/2, 3c] it
  must be refused (a value is wrong); on [2c, 3c] and [−c/2, c/3] its value is judged. Also
  1/(x³ + c·x − c³), irreducible, with a real zero in (0, 2c) that no closed form gives, over
  [0, 2c]: refused.

The exact values are computed in mpmath at two precisions, k/ln 10 + 40 and + 80 digits, which
must agree; a value is right when it agrees with them to 10⁻²⁵ relative (10⁻¹² for a float
constant, whose printed digits mpmath reads back to 17 places). A refusal of a case whose value
exists is "refused".

    PYTHONPATH=build/python python3 tests/scale_constant_family.py [count] [seed…]
"""
import random
import sys

import mpmath

import talvoro as t
from judges import print_seeds, sort_verdicts
from mp_eval import mp_value

INDEFINITE = ("inv_quad", "lorentz", "inv_quad_sq", "x_over_quad", "two_lines", "inv_diff_sq", "scaled_quad",
              "affine_over_quad")
POLES = ("simple", "double", "simple_times_line", "difference_of_squares", "affine_over_double", "cubic")


def _constant(p, rng, kind=None):
    """(name, the constant as an expression, its value as a function of the precision in digits,
    its size in decimal digits, whether it is a float)."""
    kind = kind or rng.choice(("exp", "pi_pow10", "inv_gamma", "sqrt2_exp", "log2_pow10", "float", "huge_exp",
                               "gamma", "pi_huge"))
    I = p.integer
    pi = p.symbol("pi", t.Domain.Real)
    if kind == "exp":
        k = rng.randint(25, 900)
        return f"e^-{k}", t.exp(I(-k)), lambda: mpmath.exp(-k), k / 2.3026, False
    if kind == "pi_pow10":
        k = rng.randint(20, 400)
        return f"pi*10^-{k}", pi * I(10) ** (-k), lambda: mpmath.pi * mpmath.mpf(10) ** -k, k, False
    if kind == "inv_gamma":
        k = rng.randint(30, 300)
        return f"1/gamma({k})", I(1) / t.gamma(I(k)), lambda: 1 / mpmath.gamma(k), float(mpmath.log10(mpmath.gamma(k))), False
    if kind == "sqrt2_exp":
        k = rng.randint(25, 800)
        return f"sqrt2*e^-{k}", t.sqrt(I(2)) * t.exp(I(-k)), lambda: mpmath.sqrt(2) * mpmath.exp(-k), k / 2.3026, False
    if kind == "log2_pow10":
        k = rng.randint(20, 400)
        return f"log2*10^-{k}", t.log(I(2)) * I(10) ** (-k), lambda: mpmath.log(2) * mpmath.mpf(10) ** -k, k, False
    if kind == "float":
        k = rng.randint(10, 300)
        v = float(f"1e-{k}")
        return f"float 1e-{k}", p.float(v), lambda: mpmath.mpf(v), k, True
    if kind == "huge_exp":
        k = rng.randint(30, 900)
        return f"e^{k}", t.exp(I(k)), lambda: mpmath.exp(k), k / 2.3026, False
    if kind == "gamma":
        k = rng.randint(30, 300)
        return f"gamma({k})", t.gamma(I(k)), lambda: mpmath.gamma(k), float(mpmath.log10(mpmath.gamma(k))), False
    k = rng.randint(20, 400)
    return f"pi*10^{k}", pi * I(10) ** k, lambda: mpmath.pi * mpmath.mpf(10) ** k, k, False


def _integrand(p, x, shape, c):
    one = p.integer(1)
    return {
        "inv_quad": lambda: one / (x ** 2 + c),
        "lorentz": lambda: c / (x ** 2 + c ** 2),
        "inv_quad_sq": lambda: one / (x ** 2 + c) ** 2,
        "x_over_quad": lambda: x / (x ** 2 + c),
        "two_lines": lambda: one / ((x + c) * (x + one)),
        "inv_diff_sq": lambda: one / (x ** 2 - c),
        "scaled_quad": lambda: one / (c * x ** 2 + one),
        "affine_over_quad": lambda: (x + one) / (x ** 2 + c),
        "simple": lambda: one / (x - c),
        "double": lambda: one / (x - c) ** 2,
        "simple_times_line": lambda: one / ((x - c) * (x + one)),
        "difference_of_squares": lambda: one / (x ** 2 - c ** 2),
        "affine_over_double": lambda: (x + one) / (x - c) ** 2,
        "cubic": lambda: one / (x ** 3 + c * x - c ** 3),
    }[shape]()


def _f(shape, c):
    """The integrand as a function of an mpmath number."""
    return {
        "inv_quad": lambda u: 1 / (u ** 2 + c),
        "lorentz": lambda u: c / (u ** 2 + c ** 2),
        "inv_quad_sq": lambda u: 1 / (u ** 2 + c) ** 2,
        "x_over_quad": lambda u: u / (u ** 2 + c),
        "two_lines": lambda u: 1 / ((u + c) * (u + 1)),
        "inv_diff_sq": lambda u: 1 / (u ** 2 - c),
        "scaled_quad": lambda u: 1 / (c * u ** 2 + 1),
        "affine_over_quad": lambda u: (u + 1) / (u ** 2 + c),
    }[shape]


def _primitive(shape, c):
    """An antiderivative, real on the intervals the cases use, written from the shape by hand."""
    s = mpmath.sqrt(c)
    return {
        "inv_quad": lambda u: mpmath.atan(u / s) / s,
        "lorentz": lambda u: mpmath.atan(u / c),
        "inv_quad_sq": lambda u: u / (2 * c * (u ** 2 + c)) + mpmath.atan(u / s) / (2 * c * s),
        "x_over_quad": lambda u: mpmath.log(u ** 2 + c) / 2,
        "two_lines": lambda u: (mpmath.log(abs(u + c)) - mpmath.log(abs(u + 1))) / (1 - c),
        "inv_diff_sq": lambda u: (mpmath.log(abs(u - s)) - mpmath.log(abs(u + s))) / (2 * s),
        "scaled_quad": lambda u: mpmath.atan(s * u) / s,
        "affine_over_quad": lambda u: mpmath.log(u ** 2 + c) / 2 + mpmath.atan(u / s) / s,
        "simple": lambda u: mpmath.log(abs(u - c)),
        "double": lambda u: -1 / (u - c),
        "simple_times_line": lambda u: (mpmath.log(abs(u - c)) - mpmath.log(abs(u + 1))) / (1 + c),
        "difference_of_squares": lambda u: (mpmath.log(abs(u - c)) - mpmath.log(abs(u + c))) / (2 * c),
        "affine_over_double": lambda u: mpmath.log(abs(u - c)) - (1 + c) / (u - c),
    }[shape]


def _intervals(shape, c):
    """(name, lo, hi as functions of c, unused)."""
    if shape in POLES:
        return [("[0,2c]", lambda v: 0, lambda v: 2 * v, True), ("[c/2,3c]", lambda v: v / 2, lambda v: 3 * v, True),
                ("[2c,3c]", lambda v: 2 * v, lambda v: 3 * v, False),
                ("[-c/2,c/3]", lambda v: -v / 2, lambda v: v / 3, False)]
    if shape == "inv_diff_sq":
        return [("[2s,3s]", lambda v: 2 * mpmath.sqrt(v), lambda v: 3 * mpmath.sqrt(v), False),
                ("[-s/2,s/2]", lambda v: -mpmath.sqrt(v) / 2, lambda v: mpmath.sqrt(v) / 2, False)]
    out = [("[0,1]", lambda v: 0, lambda v: 1, False), ("[s/2,3s]", lambda v: mpmath.sqrt(v) / 2,
                                                          lambda v: 3 * mpmath.sqrt(v), False)]
    if shape != "two_lines":
        out.append(("[-1,1]", lambda v: -1, lambda v: 1, False))
    return out


def _bound_expr(p, name, c, which):
    """The end of the interval `name` as an expression in c."""
    lo, hi = name.strip("[]").split(",")
    end = lo if which == 0 else hi
    I = p.integer
    table = {"0": I(0), "1": I(1), "-1": I(-1), "2c": I(2) * c, "3c": I(3) * c, "c/2": c / I(2), "-c/2": -c / I(2),
             "c/3": c / I(3), "s/2": t.sqrt(c) / I(2), "3s": I(3) * t.sqrt(c), "2s": I(2) * t.sqrt(c),
             "-s/2": -t.sqrt(c) / I(2)}
    return table[end]


def cases(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        family = rng.choice(("indefinite", "definite", "pole"))
        shape = rng.choice(POLES if family == "pole" else INDEFINITE)
        out.append((family, shape, rng.randrange(1 << 30)))
    return out


def _precisions(digits):
    d = int(digits) + 40
    return (max(d, 60), max(d, 60) + 40)


def _agree(got, want, tol):
    return abs(got - want) <= tol * max(abs(want), mpmath.mpf(10) ** -mpmath.mp.dps)


def judge(family, shape, sub_seed, p):
    rng = random.Random(sub_seed)
    x = p.symbol("x", t.Domain.Real)
    name, c, value, digits, is_float = _constant(p, rng)
    f = _integrand(p, x, shape, c)
    tol_digits = 12 if is_float else 25
    if family == "indefinite":
        label = f"∫ {shape} dx, c = {name}"
        try:
            r = t.integrate(f, x)
        except t.TalvoroError as e:
            return "refused", f"{label}: {str(e)[:160]}"
        verdicts = []
        # The antiderivative of 1/(x² + c)² holds c^(−3/2): for a tiny c its terms are that large
        # and cancel to the derivative, so the working precision covers their size too.
        for dps in _precisions(digits * 3 / 2 if shape == "inv_quad_sq" else digits):
            with mpmath.workdps(dps):
                cv = value()
                s = mpmath.sqrt(cv)
                points = [mpmath.mpf("0.37"), mpmath.mpf("1.7"), s * mpmath.mpf("0.6"), s * mpmath.mpf("2.3")]
                if shape == "inv_diff_sq":
                    points = [s * mpmath.mpf("0.4"), s * mpmath.mpf("2.7"), s * 5 + 1]
                ok = True
                for u in points:
                    try:
                        d = mpmath.diff(lambda v: mp_value(r.value, {"x": v}), u)
                    except (ZeroDivisionError, ValueError, KeyError, AssertionError):
                        return "refused", f"{label}: the answer {r.value} has no mpmath value"
                    if not _agree(mpmath.re(d), _f(shape, cv)(u), mpmath.mpf(10) ** -tol_digits):
                        ok = False
                verdicts.append(ok)
        if all(verdicts):
            return "right", label
        return "wrong", f"{label}: {r.value}"
    iname, lo_of, hi_of, _ = rng.choice(_intervals(shape, None))
    if shape == "cubic":  # only where its zero lies: its integral has no closed form to judge by
        iname, lo_of, hi_of = "[0,2c]", (lambda v: 0), (lambda v: 2 * v)
    with mpmath.workdps(_precisions(digits)[0]):
        cv = value()
        poles = {"simple": [cv], "double": [cv], "simple_times_line": [cv, -1], "difference_of_squares": [cv, -cv],
                 "affine_over_double": [cv], "two_lines": [-cv, -1], "inv_diff_sq": [mpmath.sqrt(cv), -mpmath.sqrt(cv)]
                 }.get(shape, [])
        pole = any(lo_of(cv) <= q <= hi_of(cv) for q in poles)
        if shape == "cubic":  # increasing, so its one real zero lies where its sign changes
            g = lambda u: u ** 3 + cv * u - cv ** 3
            pole = g(lo_of(cv)) <= 0 <= g(hi_of(cv))
    label = f"∫ {shape} over {iname}, c = {name}"
    a, b = _bound_expr(p, iname, c, 0), _bound_expr(p, iname, c, 1)
    try:
        r = t.integrate_definite(f, x, a, b)
    except t.TalvoroError as e:
        return ("right" if pole else "refused"), f"{label}: {str(e)[:160]}"
    if pole:
        return "wrong", f"{label}: a value {r.value} across a pole"
    wants, gots = [], []
    for dps in _precisions(digits):
        with mpmath.workdps(dps):
            cv = value()
            F = _primitive(shape, cv)
            wants.append(F(hi_of(cv)) - F(lo_of(cv)))
            try:
                gots.append(mp_value(r.value))
            except (ZeroDivisionError, ValueError, KeyError, AssertionError):
                return "refused", f"{label}: the answer {r.value} has no mpmath value"
    with mpmath.workdps(_precisions(digits)[0]):
        tol = mpmath.mpf(10) ** -tol_digits
        assert _agree(wants[0], wants[1], tol), label
        if all(abs(mpmath.im(g)) <= tol * abs(wants[0]) and _agree(mpmath.re(g), wants[0], tol) for g in gots):
            return "right", label
    return "wrong", f"{label}: {r.value}"


def tally(seed, count):
    p = t.ExprPool()
    return sort_verdicts(judge(*case, p) for case in cases(count, seed))


if __name__ == "__main__":
    args = sys.argv[1:]
    n = int(args[0]) if args else 60
    print_seeds(tally, n, shown=12, width=300, argv=[sys.argv[0]] + args[1:])
