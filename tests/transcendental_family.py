"""Seeded random equations f(α·w + β) = c in one unknown, and what is exactly true of them.

c is a rational, a Gaussian rational, or such a number plus a rational multiple of π or iπ (the
values on the edges of the principal ranges); for a complex unknown α and β may be Gaussian
rationals too. Whether a solution exists in the unknown's domain is decided from the range of f:
over the complex numbers from the values f takes and the ranges of the principal inverses, over
the reals from f(ℝ), and for a positive unknown from the real solutions themselves (every one of
them for the periodic functions). A returned solution is judged by substitution at high
precision (for log, asin, acos and atan through the forward function and the exact range of the
principal branch, as its argument may lie on a branch cut), an empty list against that decision;
a SolverError counts as a refusal.
"""
from fractions import Fraction

import mpmath

import talvoro as t
from judges import count_in_domains
from mp_eval import mp_value

# "lambert" is u·e^u, "pow2" is 2^u
HEADS = ["sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "asin", "acos", "atan", "lambert", "pow2"]
DOMAINS = ["complex", "real", "positive"]
DPS = 50
# The residual is taken at twice the digits of the solution: near a branch point (acos at 1, say)
# f magnifies an error δ of its argument to √δ.
RESIDUAL_DPS = 2 * DPS


def random_case(rng):
    """(head, α, β, c): α = (re, im) with re ≠ 0, β = (re, im), c = (re, im, π-part of re,
    π-part of im); the imaginary parts of α and β count for a complex unknown only."""
    head = rng.choice(HEADS)
    alpha = (Fraction(rng.choice([1, 2, 3, -1, -2]), rng.choice([1, 2, 3])), Fraction(rng.randint(-2, 2), 2))
    beta = (Fraction(rng.randint(-4, 4), rng.choice([1, 2])), Fraction(rng.randint(-2, 2), 2))
    re = Fraction(rng.randint(-14, 14), rng.choice([1, 2, 3, 4]))
    im = Fraction(0) if rng.random() < 0.7 else Fraction(rng.choice([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5]), rng.choice([1, 2]))
    re_pi = im_pi = Fraction(0)
    r = rng.random()
    if r < 0.08:  # the points where tan, tanh and exp take no value, and the ends of the real images
        re, im = (Fraction(v) for v in rng.choice([(0, 1), (0, -1), (1, 0), (-1, 0), (0, 0)]))
    elif r < 0.2:  # the edges of the principal ranges: ±π/2, π, ±iπ
        re, im = Fraction(rng.choice([0, 0, 1, -1]), 2), Fraction(rng.choice([0, 0, 1]), 2)
        re_pi, im_pi = Fraction(rng.choice([-1, 0, 1, 2]), 2), Fraction(rng.choice([-2, 0, 0, 2]), 2)
    return head, alpha, beta, (re, im, re_pi, im_pi)


def _mp(q):
    return mpmath.mpf(q.numerator) / q.denominator


def c_value(c):
    return mpmath.mpc(_mp(c[0]) + _mp(c[2]) * mpmath.pi, _mp(c[1]) + _mp(c[3]) * mpmath.pi)


def f_mp(head, u):
    if head == "lambert":
        return u * mpmath.exp(u)
    if head == "pow2":
        return mpmath.power(2, u)
    return getattr(mpmath, head)(u)


def _constant(pool, terms):
    """The sum of the given (coefficient, factor) terms with a non-zero coefficient (factor None: 1)."""
    out = pool.integer(0)
    for q, factor in terms:
        if q:
            out = out + (q if factor is None else q * factor)
    return out


def equation(pool, head, alpha, beta, c, w, domain):
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    if domain == "complex":
        arg = _constant(pool, [(alpha[0], None), (alpha[1], i)]) * w + _constant(pool, [(beta[0], None), (beta[1], i)])
    else:
        arg = alpha[0] * w + beta[0]
    if head == "lambert":
        lhs = arg * t.exp(arg)
    elif head == "pow2":
        lhs = pool.integer(2) ** arg
    else:
        lhs = getattr(t, head)(arg)
    return lhs - _constant(pool, [(c[0], None), (c[1], i), (c[2], pi), (c[3], pi * i)])


def _real_preimages(head, c):
    """Every real u with f(u) = c for a real c, one per period for sin, cos and tan (u in [0, 2π)),
    as mpmath numbers; [] when there is none."""
    if head in ("sin", "cos"):
        if abs(c) > 1:
            return []
        u0 = mpmath.asin(c) if head == "sin" else mpmath.acos(c)
        other = mpmath.pi - u0 if head == "sin" else -u0
        return [u % (2 * mpmath.pi) for u in (u0, other)]
    if head == "tan":
        return [mpmath.atan(c) % mpmath.pi]
    if head == "sinh":
        return [mpmath.asinh(c)]
    if head == "cosh":
        return [] if c < 1 else [mpmath.acosh(c), -mpmath.acosh(c)]
    if head == "tanh":
        return [mpmath.atanh(c)] if abs(c) < 1 else []
    if head in ("exp", "pow2"):
        return [mpmath.log(c) / (mpmath.log(2) if head == "pow2" else 1)] if c > 0 else []
    if head == "log":
        return [mpmath.exp(c)]  # and −e^c is a real u with log u = c + iπ, not c
    if head == "asin":
        return [mpmath.sin(c)] if abs(c) <= mpmath.pi / 2 else []
    if head == "acos":
        return [mpmath.cos(c)] if 0 <= c <= mpmath.pi else []
    if head == "atan":
        return [mpmath.tan(c)] if abs(c) < mpmath.pi / 2 else []
    if head == "lambert":
        if c < -1 / mpmath.e:
            return []
        return [mpmath.lambertw(c)] + ([mpmath.lambertw(c, -1)] if c < 0 else [])
    raise AssertionError(head)


def _strip(re, im, lo, hi, real_edge):
    """In the range of a principal branch with lo < Re v < hi; on an edge only the real points are
    decided (real_edge), the rest lies on one side of a branch cut (None)."""
    if lo < re < hi:
        return True
    if re < lo or re > hi:
        return False
    return real_edge if im == 0 else None


def _positive_unknown(u, a, b):
    """Whether w = (u − b)/a > 0 for a real preimage u (an mpmath number at DPS digits) and
    rationals a ≠ 0, b. u is f⁻¹ of a number c = r + qπ with small rationals r, q (cos(π/2),
    asinh 0, log 1, log₂ 4, −e⁰); it equals the rational b only by such an identity, and then
    its 50-digit value may land on either side of b: cos(π/2) comes out as ±10⁻⁵¹. Otherwise u is
    transcendental (Lindemann–Weierstrass, Gelfond–Schneider) and far from a rational of small
    height, so a difference below 10⁻⁴⁰ is the identity u = b, that is w = 0."""
    d = u - b
    if abs(d) < mpmath.mpf(10) ** -40 * (1 + abs(b)):
        return False
    return d / a > 0


def solution_exists(head, alpha, beta, c, domain):
    """True or False, or None where the answer depends on the side of a branch cut."""
    with mpmath.workdps(DPS):
        value = c_value(c)
        re, im = mpmath.re(value), mpmath.im(value)
        pi = mpmath.pi
        if domain == "complex":
            if head in ("sin", "cos", "sinh", "cosh", "lambert"):
                return True
            if head == "tan":
                return not (re == 0 and abs(im) == 1)
            if head == "tanh":
                return not (im == 0 and abs(re) == 1)
            if head in ("exp", "pow2"):
                return not (re == 0 and im == 0)
            if head == "log":
                return -pi < im <= pi
            if head == "asin":
                return _strip(re, im, -pi / 2, pi / 2, True)
            if head == "atan":
                return _strip(re, im, -pi / 2, pi / 2, False)
            if head == "acos":
                return _strip(re, im, 0, pi, True)
        if im != 0:
            # f of a real number is real, but for the logarithm (log|u| + iπ for u < 0) and for
            # asin and acos of u off [−1, 1], on the edges of their ranges.
            if head == "log":
                # u = −e^(Re c), and w = (u − β)/α
                return im == pi and (domain == "real" or _positive_unknown(-mpmath.exp(re), _mp(alpha[0]), _mp(beta[0])))
            if (head == "asin" and abs(re) == pi / 2) or (head == "acos" and re in (0, pi)):
                return None
            return False
        roots = _real_preimages(head, re)
        if domain == "real" or not roots:
            return bool(roots)
        a, b = _mp(alpha[0]), _mp(beta[0])
        if head in ("sin", "cos", "tan"):
            return True  # a periodic family reaches every sign of x
        return any(_positive_unknown(u, a, b) for u in roots)


def in_domain(value, domain):
    if domain == "complex":
        return True
    real = abs(mpmath.im(value)) < mpmath.mpf(10) ** -40
    return real and (domain == "real" or mpmath.re(value) > 0)


def judge(pool, case, domain):
    """("right" | "wrong" | "refused", detail) for solve on the case in an unknown of `domain`."""
    head, alpha, beta, c = case
    w = pool.symbol("w", domain=domain)
    eq = equation(pool, head, alpha, beta, c, w, domain)
    try:
        sols = t.solve([eq], [w])
    except t.SolverError as e:
        return "refused", str(e).split("\n")[0]
    exists = solution_exists(head, alpha, beta, c, domain)
    if not isinstance(sols, list):
        return "wrong", f"{eq}: not a list: {sols!r}"
    if not sols:
        return ("right", "") if exists is False else ("wrong", f"{eq} over {domain}: [] but a solution may exist")
    with mpmath.workdps(RESIDUAL_DPS):
        for s in sols:
            value = mp_value(s[w], {})
            if not solves(head, alpha, beta, c, domain, eq, value) or not in_domain(value, domain):
                return "wrong", f"{eq} over {domain}: {s[w]} = {value}"
    return "right", ""


# The inverse heads and their forward functions
FORWARD = {"log": mpmath.exp, "asin": mpmath.sin, "acos": mpmath.cos, "atan": mpmath.tan}


def solves(head, alpha, beta, c, domain, eq, value):
    """Whether w = value solves f(α·w + β) = c, at RESIDUAL_DPS digits.

    For an inverse function the argument u = α·w + β of a solution is often a point of the
    branch cut (log u = r + iπ at u = −e^r), where the principal value is decided by the sign of
    an imaginary part that is exactly 0: the numerical u carries ±10⁻¹⁰⁰ i and log lands on
    either side. There the equation is read as what it means for the principal branch, which
    has no cut: F⁻¹(u) = c exactly when u = F(c) and c lies in the range of the principal F⁻¹
    (−π < Im c ≤ π for log), the range decided from c's exact parts as solution_exists decides
    it. Where that range leaves the side of a cut open (Re c = π/2 with Im c ≠ 0 for asin), the
    equation is evaluated as written."""
    if head in FORWARD:
        in_range = solution_exists(head, alpha, beta, c, "complex")
        if in_range is not None:
            if domain == "complex":
                u = _constant_mp(alpha) * value + _constant_mp(beta)
            else:
                u = _mp(alpha[0]) * value + _mp(beta[0])
            target = FORWARD[head](c_value(c))
            return in_range and abs(u - target) < mpmath.mpf(10) ** -40 * (1 + abs(target))
    r = mp_value(eq, {"w": value})
    return abs(r) < mpmath.mpf(10) ** -40 * (1 + abs(c_value(c)))


def _constant_mp(z):
    return mpmath.mpc(_mp(z[0]), _mp(z[1]))


def run(seed, count, domains=DOMAINS):
    """Counts of right, wrong and refused answers over `count` cases per domain, and the wrong ones."""
    counts, details = count_in_domains(seed, count, random_case, judge, domains)
    return counts, details["wrong"]
