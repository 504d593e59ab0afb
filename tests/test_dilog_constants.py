"""The dilogarithm at 1, −1 and 1/2 in the zero decision of closed constants: Li₂(1) = π²/6,
Li₂(−1) = −π²/12 and Li₂(1/2) = π²/12 − (log 2)²/2 are proved, so a limit whose divisor starts
with such a difference decides the order of its pole instead of refusing. Every identity is
confirmed by mpmath."""
import mpmath
import pytest

import talvoro as t
from mp_eval import mp_value


def _identities(p):
    pi, L, q, n = p.symbol("pi", t.Domain.Real), t.dilog, p.rational, p.integer
    return [
        ("Li₂(1) − π²/6", L(n(1)) - pi ** 2 / 6),
        ("Li₂(−1) + π²/12", L(n(-1)) + pi ** 2 / 12),
        ("Li₂(1/2) − π²/12 + (log 2)²/2", L(q(1, 2)) - pi ** 2 / 12 + t.log(n(2)) ** 2 / 2),
        ("Li₂(1) + 2·Li₂(−1)", L(n(1)) + 2 * L(n(-1))),
        ("Li₂(1/2) + Li₂(1/2) − Li₂(1) + (log 2)²", 2 * L(q(1, 2)) - L(n(1)) + t.log(n(2)) ** 2),
    ]


@pytest.mark.parametrize("index", range(5))
def test_dilogarithm_at_a_table_point_is_decided(pool, index):
    # Z = 0 is a pole of 1/(x + Z) at 0; Z + 10⁻³⁰ is a number whose reciprocal the limit gives.
    name, Z = _identities(pool)[index]
    x = pool.symbol("x", t.Domain.Real)
    with mpmath.workdps(80):
        assert abs(mp_value(Z)) < mpmath.mpf(10) ** -70, name
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x + Z), x, pool.integer(0))
    assert "two-sided limit undefined at this pole" in str(info.value), (name, str(info.value))
    with mpmath.workdps(80):
        got = mp_value(t.limit(1 / (x + Z + pool.rational(1, 10 ** 30)), x, pool.integer(0)).value)
        assert abs(got - mpmath.mpf(10) ** 30) < mpmath.mpf(10) ** -20, (name, got)


def test_a_divisor_starting_at_li2_of_one_gives_its_limit(pool):
    # Li₂(1 + h) − π²/6 = h·(1 − log(−h)) + O(h² log h): its quotient by itself plus h tends to 1,
    # slowly (1 − 1/log(1/|h|) to first order), which mpmath confirms along h = −10⁻ᵏ.
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    a = t.dilog(1 + x) - pi ** 2 / 6
    got = t.limit(a / (a + x), x, pool.integer(0), "-")
    assert got.value == pool.integer(1)
    with mpmath.workdps(60):
        for k in (50, 500):
            h = -mpmath.mpf(10) ** -k
            num = mpmath.polylog(2, 1 + h) - mpmath.pi ** 2 / 6
            assert abs(num / (num + h) - 1) < 2 / (k * mpmath.log(10)), k
