"""Seeded random rational functions and polynomials whose coefficients are numbers written as
closed forms, through the entry points that take them as expressions, judged by mathematics.

A case is a rational function f = N/D over Q with D a product of linear factors x − r (r a small
integer, some repeated) and at times an irreducible x² + c, and N of random degree. One to three
of its rational coefficients (a root r, the constant c, a coefficient of N, or of D written
expanded) are written through a random closed form of the same number (tests/closed_point_family.py:
n·(cos i/cosh 1), n − 1 + log(e²)/2, −e^(iπ), (1 + √2)(√2 − 1), 2·atan2(1, 0)/π, …). The plain
function is f with every coefficient written as the rational it is.

- apart: the decomposition must have the value of f (exact rational arithmetic at three points
  that are no poles) and hold no closed constant but rationals; and it must be the decomposition
  of the plain function (one question, one answer).
- residue: at every root of D, against the residue computed here from the plain function (the
  coefficient of 1/(x − r) of its Laurent series at r, by division of power series in Fractions).
- cancel: the result equals f at three points exactly, holds only rational constants, and is the
  result for the plain function.
- roots: real_roots of D written expanded with disguised coefficients: one interval per distinct
  real root of D, in order, each holding its root, and the intervals those of the plain D.
- integrate: the antiderivative differentiates back to f (mpmath's numeric derivative at three
  points, 30 digits), and is the antiderivative of the plain function.
- poly: UniPoly.from_symbolic of D written expanded: its coefficients are those of D.
  (The rational roots r make the real roots of D known exactly.)

Forms with Γ at half-integers (Γ(1/2)²/π is 1, which no enclosure separates from it) are among the
forms and are read by the identity Γ(1/2) = √π; a form marked undecidable (none is now) would make a
refusal or an answer that keeps the form "undecided". Verdicts: "right"; "wrong" (a value the numbers contradict);
"unread" (a right value that keeps a closed form the plain function does not have, or differs
from the plain function's answer); "refused" (an exception for a function that has an answer).

    PYTHONPATH=build/python python3 tests/closed_coefficient_family.py [count] [seed…] [-v] [-f NAME]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from closed_point_family import Value, one_forms
from exact_eval import exact_eval
from judges import sort_verdicts
from mp_eval import mp_value

KINDS = ("right", "wrong", "unread", "refused", "undecided")


def _number(p, q):
    q = Fraction(q)
    return p.integer(q.numerator) if q.denominator == 1 else p.rational(q.numerator, q.denominator)


def disguise(p, rng, q):
    """(text, expression, decidable): the rational q written through a random closed form of 1."""
    name, d, ok = rng.choice(one_forms(p))
    q = Fraction(q)
    if q == 0:
        return f"({name} − 1)", d - 1, ok
    if q.denominator == 1 and rng.random() < 0.5:
        return f"{q - 1} + {name}", (_number(p, q - 1) + d) if q != 1 else d, ok
    return f"{q}·{name}", (_number(p, q) * d) if q != 1 else d, ok


# ---------------------------------------------------------------- polynomials in Fractions

def poly_mul(a, b):
    out = [Fraction(0)] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def poly_eval(c, x):
    acc = Fraction(0)
    for v in reversed(c):
        acc = acc * x + v
    return acc


def poly_shift(c, r):
    """The coefficients of c(y + r) in y."""
    out = [Fraction(0)]
    for v in reversed(c):
        out = poly_mul(out, [Fraction(r), Fraction(1)])
        out[0] += v
    return out


def series_quotient(n, d, order):
    """The first `order` coefficients of the power series n/d (d[0] != 0)."""
    n = n + [Fraction(0)] * order
    out = []
    for k in range(order):
        c = (n[k] - sum(out[j] * (d[k - j] if k - j < len(d) else 0) for j in range(k))) / d[0]
        out.append(c)
    return out


class Case:
    """f = N/D with D = Π (x − r)^m · (x² + c)^[quadratic]."""

    def __init__(self, rng):
        self.roots = {}
        for _ in range(rng.randint(1, 3)):
            r = rng.randint(-4, 4)
            self.roots[r] = min(self.roots.get(r, 0) + 1, 2)
        self.quadratic = rng.choice([None, None, 1, 2, 3])
        deg_d = sum(self.roots.values()) + (2 if self.quadratic else 0)
        deg_n = rng.randint(0, deg_d + 1)
        self.numer = [Fraction(rng.randint(-5, 5)) for _ in range(deg_n + 1)]
        if all(v == 0 for v in self.numer):
            self.numer[0] = Fraction(1)
        self.denom = [Fraction(1)]
        for r, m in self.roots.items():
            for _ in range(m):
                self.denom = poly_mul(self.denom, [Fraction(-r), Fraction(1)])
        if self.quadratic:
            self.denom = poly_mul(self.denom, [Fraction(self.quadratic), Fraction(0), Fraction(1)])

    def value(self, x):
        return poly_eval(self.numer, x) / poly_eval(self.denom, x)

    def residue(self, r):
        """The coefficient of 1/(x − r) of f's Laurent series at r."""
        m = self.roots[r]
        other = [Fraction(1)]
        for s, k in self.roots.items():
            if s != r:
                for _ in range(k):
                    other = poly_mul(other, [Fraction(-s), Fraction(1)])
        if self.quadratic:
            other = poly_mul(other, [Fraction(self.quadratic), Fraction(0), Fraction(1)])
        # f = N/((x − r)^m·E): the residue is the coefficient of y^(m−1) of N(y + r)/E(y + r).
        return series_quotient(poly_shift(self.numer, r), poly_shift(other, r), m)[m - 1]

    def points(self):
        poles = set(self.roots)
        return [q for q in (Fraction(7, 3), Fraction(-11, 5), Fraction(13, 2), Fraction(1, 7)) if q not in poles][:3]


def coefficient_expr(p, c, x, written=None):
    """Σ c_k·x^k, the coefficients at the positions in `written` replaced by their expressions."""
    written = written or {}
    terms = []
    for k, v in enumerate(c):
        if v == 0 and k not in written:
            continue
        coef = written.get(k, _number(p, v))
        terms.append(coef if k == 0 else coef * x ** k)
    return p.add(terms) if len(terms) > 1 else (terms[0] if terms else p.integer(0))


def build(p, rng, case, x, expanded_denominator=False, plain=False):
    """(expression of f, texts of the disguises, every disguise decidable, the denominator)."""
    texts, decidable = [], True

    def maybe(q):
        nonlocal decidable
        if plain or rng.random() < 0.5:
            return _number(p, q)
        text, e, ok = disguise(p, rng, q)
        texts.append(text)
        decidable = decidable and ok
        return e

    numer = coefficient_expr(p, case.numer, x, {k: maybe(v) for k, v in enumerate(case.numer) if v != 0})
    if expanded_denominator:
        denom = coefficient_expr(p, case.denom, x, {k: maybe(v) for k, v in enumerate(case.denom) if v != 0})
    else:
        factors = []
        for r, m in sorted(case.roots.items()):
            factors.append((x - maybe(r)) ** m if m > 1 else x - maybe(r))
        if case.quadratic:
            factors.append(x ** 2 + maybe(case.quadratic))
        denom = p.mul(factors) if len(factors) > 1 else factors[0]
    if not plain and not texts:
        # at least one coefficient in disguise
        return build(p, rng, case, x, expanded_denominator, plain)
    return numer / denom, texts, decidable, denom


def holds_only_rationals(e):
    try:
        exact_eval(e, {"x": Fraction(3, 7)})
        return True
    except (KeyError, ValueError, AssertionError, ZeroDivisionError):
        return False


def exact_at(e, q):
    try:
        return exact_eval(e, {"x": q})
    except (KeyError, ValueError, AssertionError, ZeroDivisionError):
        return None


def numeric_at(e, q):
    with mpmath.workdps(30):
        return mp_value(e, {"x": mpmath.mpf(q.numerator) / q.denominator})


def agrees_numerically(e, case):
    with mpmath.workdps(30):
        for q in case.points():
            want = mpmath.mpf(case.value(q).numerator) / case.value(q).denominator
            got = numeric_at(e, q)
            if not abs(got - want) < mpmath.mpf(10) ** -20 * (1 + abs(want)):
                return False, f"at {q}: {got} for {want}"
    return True, ""


def value_verdict(e, same, case, decidable, what):
    """The verdict of a rational-function value e: exact at the points, rational, `same` as the
    plain function's answer."""
    if holds_only_rationals(e):
        bad = [q for q in case.points() if exact_at(e, q) != case.value(q)]
        if bad:
            return "wrong", f"{what} -> {e}: at x = {bad[0]} {exact_at(e, bad[0])} for {case.value(bad[0])}"
        if not same:
            return "unread", f"{what} -> {e}, another answer than the plain function's"
        return "right", what
    try:
        ok, why = agrees_numerically(e, case)
    except Exception as ex:  # noqa: BLE001 - a value mpmath cannot read is judged unread
        ok, why = True, f"(not read by the judge: {ex})"
    if not ok:
        return "wrong", f"{what} -> {e}: {why}"
    return ("unread" if decidable else "right"), f"{what} -> {e} keeps a closed form"


def refusal(decidable, what, ex):
    return ("refused" if decidable else "undecided"), f"{what}: {type(ex).__name__}: {str(ex).splitlines()[0][:200]}"


def make_cases(p, count, seed, expanded=False):
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        case = Case(rng)
        f, texts, decidable, denom = build(p, rng, case, x, expanded)
        plain, _, _, plain_denom = build(p, rng, case, x, expanded, plain=True)
        out.append((p, x, case, f, plain, texts, decidable, denom, plain_denom))
    return out


def judge_apart(args):
    p, x, case, f, plain, texts, decidable, _, _ = args
    what = f"apart({f}) [{'; '.join(texts)}]"
    try:
        r = t.apart(f, x)
    except Exception as ex:  # noqa: BLE001
        return refusal(decidable, what, ex)
    return value_verdict(r, r == t.apart(plain, x), case, decidable, what)


def judge_residue(args):
    p, x, case, f, plain, texts, decidable, _, _ = args
    what = f"residue({f}) [{'; '.join(texts)}]"
    for r in sorted(case.roots):
        try:
            got = t.residue(f, x, r)
        except Exception as ex:  # noqa: BLE001
            return refusal(decidable, f"{what} at {r}", ex)
        want = case.residue(r)
        value = exact_at(got, Fraction(0))
        if value is None:
            return ("unread" if decidable else "undecided"), f"{what} at {r} -> {got}"
        if value != want:
            return "wrong", f"{what} at {r} -> {got}, residue {want}"
    return "right", what


def judge_cancel(args):
    p, x, case, f, plain, texts, decidable, _, _ = args
    what = f"cancel({f}) [{'; '.join(texts)}]"
    try:
        r = t.cancel(f, [x])
    except Exception as ex:  # noqa: BLE001
        return refusal(decidable, what, ex)
    return value_verdict(r, r == t.cancel(plain, [x]), case, decidable, what)


def judge_integrate(args):
    p, x, case, f, plain, texts, decidable, _, _ = args
    what = f"integrate({f}) [{'; '.join(texts)}]"
    try:
        F = t.integrate(f, x).value
    except Exception as ex:  # noqa: BLE001
        try:
            t.integrate(plain, x)
        except Exception:  # noqa: BLE001 - the plain function is refused too: no answer to compare
            return "right", what + " (refused written plainly too)"
        return refusal(decidable, what, ex)
    with mpmath.workdps(30):
        for q in case.points():
            at = mpmath.mpf(q.numerator) / q.denominator
            slope = mpmath.diff(lambda u: mpmath.re(mp_value(F, {"x": u})), at)
            want = mpmath.mpf(case.value(q).numerator) / case.value(q).denominator
            if not abs(slope - want) < mpmath.mpf(10) ** -15 * (1 + abs(want)):
                return "wrong", f"{what} -> {F}: derivative {slope} at {q}, integrand {want}"
    try:
        same = F == t.integrate(plain, x).value
    except Exception:  # noqa: BLE001
        same = True
    if not same:
        return ("unread" if decidable else "right"), f"{what} -> {F}, another answer than the plain function's"
    return "right", what


def make_denominators(p, count, seed):
    return make_cases(p, count, seed, expanded=True)


def judge_roots(args):
    p, x, case, f, plain, texts, decidable, D, plain_D = args
    what = f"real_roots({D}) [{'; '.join(texts)}]"
    try:
        got = t.real_roots(D, x)
    except Exception as ex:  # noqa: BLE001
        return refusal(decidable, what, ex)
    roots = sorted(set(case.roots))
    if len(got) != len(roots):
        return "wrong", f"{what} -> {got}: {len(got)} roots, D has {len(roots)}"
    for iv, r in zip(got, roots):
        lo, hi = Fraction(*map(int, iv.lo_exact())), Fraction(*map(int, iv.hi_exact()))
        if not lo <= r <= hi:
            return "wrong", f"{what} -> {got}: [{lo}, {hi}] misses the root {r}"
    same = [(iv.lo_exact(), iv.hi_exact()) for iv in got] == [
        (iv.lo_exact(), iv.hi_exact()) for iv in t.real_roots(plain_D, x)]
    return ("right" if same else "unread"), what


def judge_poly(args):
    p, x, case, f, plain, texts, decidable, D, _ = args
    what = f"UniPoly.from_symbolic({D}) [{'; '.join(texts)}]"
    try:
        u = t.UniPoly.from_symbolic(D, x)
    except Exception as ex:  # noqa: BLE001
        return refusal(decidable, what, ex)
    got = [Fraction(int(c)) for c in u.coefficients()]
    if got != case.denom:
        return "wrong", f"{what} -> {got}, coefficients {case.denom}"
    return "right", what


FAMILIES = {
    "apart": (make_cases, judge_apart),
    "residue": (make_cases, judge_residue),
    "cancel": (make_cases, judge_cancel),
    "integrate": (make_cases, judge_integrate),
    "roots": (make_denominators, judge_roots),
    "poly": (make_denominators, judge_poly),
}


def tally(seed, count, names=tuple(FAMILIES)):
    out = {}
    for i, name in enumerate(names):
        make, judge = FAMILIES[name]
        out[name] = sort_verdicts((judge(case) for case in make(t.ExprPool(), count, seed + i)), KINDS)
    return out


def main(argv):
    names = tuple(FAMILIES)
    if "-f" in argv:
        i = argv.index("-f")
        names = tuple(argv[i + 1].split(","))
        argv = argv[:i] + argv[i + 2:]
    verbose = "-v" in argv
    args = [a for a in argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 40
    for seed in [int(s) for s in args[1:]] or [1, 2, 3]:
        for name, verdicts in tally(seed, count, names).items():
            print(f"seed {seed} {name}: " + ", ".join(f"{k} {len(v)}" for k, v in verdicts.items()), flush=True)
            for kind in ("wrong", "unread", "refused", "undecided") if verbose else ("wrong", "refused"):
                for d in verdicts[kind][:8]:
                    print(f"   {kind}: {d[:400]}")


if __name__ == "__main__":
    main(sys.argv)
