"""limit near values that converge slowly, or only in the complex plane: the values of the
expression itself, ever closer to the point, must not turn a right answer into a refusal. Each
answer is judged by mpmath at points 10^-30, 10^-60 and 10^-120 from the point on every side
asked for (±10^30 … ±10^120 at ±∞), where the distance to the answer must shrink at every probe (or
the values grow in size, of the sign claimed)."""
import mpmath
import pytest

import talvoro as t
from mp_eval import mp_value

EXPONENTS = (30, 60, 120)


def _sides(point, direction):
    if point in ("+inf", "-inf"):
        s = 1 if point == "+inf" else -1
        return [[s * mpmath.mpf(10) ** k for k in EXPONENTS]]
    signs = {"+": [1], "-": [-1]}.get(direction, [-1, 1])
    return [[point + s * mpmath.mpf(10) ** -k for k in EXPONENTS] for s in signs]


def _judge(e, value, point, direction, inf, env=None):
    env = dict(env or {})
    with mpmath.workdps(600):  # 1 − cos(10^-120) needs 240 digits before the first one that counts
        for xs in _sides(point, direction):
            ys = [mp_value(e, {**env, "x": v}) for v in xs]
            if value == inf or value == -inf:
                s = 1 if value == inf else -1
                # real, and moving towards s·∞ at every probe (log log x − 10 is still
                # negative at 10^120, but growing)
                assert all(abs(mpmath.im(y)) < 1e-20 * (1 + abs(y)) for y in ys)
                assert s * mpmath.re(ys[0]) < s * mpmath.re(ys[1]) < s * mpmath.re(ys[2])
            else:
                L = mp_value(value, env)
                d = [abs(y - L) for y in ys]
                # closer at every probe, and either close at the last one or still closing in
                # at a rate a log-log convergence keeps (1/log log(1/x): 0.24, 0.20, 0.18)
                assert d[0] >= d[1] >= d[2]
                assert d[2] < mpmath.mpf(1) / 100 or d[2] <= d[0] * 0.9


@pytest.fixture
def inf(pool):
    return pool.pos_infinity()


def test_slow_and_complex_convergence_keeps_its_value(pool, x, inf):
    I = pool.imaginary_unit()
    zero = pool.integer(0)
    cases = [
        # logarithmic convergence, at 0 and at +∞
        (1 / t.log(x), zero, "+", "0"),
        (1 / t.log(t.log(1 / x)), zero, "+", "0"),
        (1 / t.log(t.log(x)), inf, None, "0"),
        (1 / t.sqrt(t.log(x)), inf, None, "0"),
        # slow growth of a sign
        (t.log(t.log(x)), inf, None, "inf"),
        (t.log(t.log(x)) - 10, inf, None, "inf"),  # negative at every probe here, but growing
        # classical forms
        ((1 + 1 / x) ** x, inf, None, None),
        (x ** (1 / x), inf, None, None),
        (x**x, zero, "+", None),
        ((1 - t.cos(x)) / x**2, zero, None, None),
        (t.sin(x) / x, zero, None, None),
        (t.atan(1 / x), zero, "+", None),
        # values off the real axis on one side that still tend to the value
        (x * t.log(x), zero, None, "0"),
        (t.sqrt(x), zero, None, "0"),
        (t.log(-1 + x), zero, "-", None),
        ((x + I) ** 2, zero, None, None),
    ]
    for e, point, direction, kind in cases:
        r = t.limit(e, x, point, direction) if direction else t.limit(e, x, point)
        where = "+inf" if point == inf else mpmath.mpf(0)
        _judge(e, r.value, where, direction, inf)
        if kind == "0":
            assert r.value == zero, str(e)
        elif kind == "inf":
            assert r.value == inf, str(e)


def test_parameters_are_not_probed(pool, x):
    # No sample values for k: the value k stands without a numeric verdict.
    k = pool.symbol("k")
    r = t.limit(k + t.sin(x) / x, x, pool.integer(0))
    assert str(r.value) in ("(1 + k)", "(k + 1)")
