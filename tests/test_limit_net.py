"""limit near values that converge slowly, only in the complex plane, or turn late: the values of
the expression itself, ever closer to the point, must not turn a right answer into a refusal.
Slow and complex convergence is judged by mpmath at points 10^-30, 10^-60 and 10^-120 from the
point on every side asked for (±10^30 … ±10^120 at ±∞), where the distance to the answer must
shrink at every probe (or the values grow in size, of the sign claimed); a value that turns late
by mpmath far past its turn (x = e^(10^6), or exp(exp(10^4)) for an iterated logarithm)."""
from fractions import Fraction

import mpmath
import pytest

import late_scale_families
import late_turn_family
import log_log_family
import slow_turn_family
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


def test_parameters_take_sample_values(pool, x):
    # k is probed at sample values; the value k + 1 holds at each of them.
    k = pool.symbol("k")
    r = t.limit(k + t.sin(x) / x, x, pool.integer(0))
    assert str(r.value) in ("(1 + k)", "(k + 1)")


def _far(e, us, log_levels):
    """mpmath values of e at x = exp(u) (log_levels 1) or x = exp(exp(u)) (2), far past the
    probes of the check: mpmath numbers have exponents of any size."""
    with mpmath.workdps(60):
        pts = [mpmath.exp(mpmath.exp(u)) if log_levels == 2 else mpmath.exp(u) for u in us]
        return [mp_value(e, {"x": p}) for p in pts]


def test_values_that_turn_late_are_kept(pool, x, inf):
    # Each value is the one the growth classes give; mpmath confirms the trend far out, where the
    # slower factor has long taken over (past x = e^500, e^10000, and exp(exp(1000)) for the
    # iterated logarithm, which the probes of the check never reach).
    q = pool.rational
    cases = [
        (t.log(x) ** 50 / x ** q(1, 10), (0, 1), (10**4, 10**5, 10**6), 1),
        (x ** q(1, 100) / t.log(x) ** 100, None, (10**5, 10**6, 10**7), 1),
        (q(4, 3) + t.log(x) ** 96 / x ** q(1, 2), (4, 3), (600, 1000, 1500), 1),
        (t.exp(t.sqrt(t.log(x))) / t.log(x) ** 111, None, (10**8, 10**9, 10**10), 1),
        (t.log(t.log(x)) ** 50 / t.log(x) ** q(1, 10), (0, 1), (2000, 5000, 10**4), 2),
        (t.log(x) ** q(1, 2) / t.log(t.log(x)) ** 65, None, (2000, 5000, 10**4), 2),
    ]
    for e, want, us, levels in cases:
        got = t.limit(e, x, inf).value
        assert got == (inf if want is None else q(*want)), (str(e), str(got))
        ys = _far(e, us, levels)
        if want is None:
            assert ys[0] < ys[1] < ys[2] and ys[2] > 10**6, (str(e), ys)
        else:
            with mpmath.workdps(60):
                d = [abs(y - mpmath.mpf(want[0]) / want[1]) for y in ys]
            assert d[0] > d[1] > d[2] and d[2] < mpmath.mpf(10) ** -6, (str(e), d)


def test_a_slow_root_at_zero_is_not_refused_by_double_precision(pool, x):
    # x^(1/1000) is still 0.99 at 10^-4 and 0.84 at 2^-256; its value at 0+ is 0, and so is that
    # of log(1/x)^(-1/50), 0.52 at 2^-(2^48), which the double-precision probes never see move.
    zero = pool.integer(0)
    for e in (x ** pool.rational(1, 1000), 1 / t.log(1 / x) ** pool.rational(1, 50)):
        r = t.limit(e, x, zero, "+")
        assert str(r.value) == "0", str(e)
        with mpmath.workdps(30):
            ys = [mp_value(e, {"x": mpmath.mpf(2) ** -(2**k)}) for k in (100, 1000, 10000)]
        assert ys[0] > ys[1] > ys[2] > 0


def test_late_turn_family_is_answered_or_left_to_the_methods(pool):
    # A seeded sample of the family: no answer is wrong, and none is refused by the numeric
    # checks; what no method computes (0·∞ at 0+ and 1+) is refused as before.
    tally = {"right": 0, "wrong": 0, "refused by the check": 0, "refused": 0}
    details = []
    for case in late_turn_family.late_turn_cases(pool, 40, 7):
        verdict, detail = late_turn_family.judge(case)
        tally[verdict] += 1
        if verdict in ("wrong", "refused by the check"):
            details.append(detail)
    assert details == []
    assert tally["right"] >= 15


def test_slow_turn_family_is_answered(pool):
    # Tiny powers, tiny powers of a logarithm, exp(log^α) against a small power, a power against
    # exp(−u^ε), at ±∞, 0 from either side or both, 1+ and 2−: each value is the one the growth
    # classes give (mpmath confirms it far past the turn), and the check refuses none of them.
    details = []
    for case in slow_turn_family.slow_turn_cases(pool, 60, 11):
        assert slow_turn_family.mp_confirms(case), case[0]
        verdict, detail = slow_turn_family.judge(case)
        if verdict != "right":
            details.append(detail)
    assert details == []


def test_values_that_close_in_too_slowly_to_see_are_kept(pool, x, inf):
    # x^(1/10^30) is 1 − 2·10^-16 at 2^-(2^48); log(1/x)^(−1/10^9) is 1 − 3·10^-8 there; the
    # factor (2 + sin x)^0 is 1; exp(log(x)^(9/10)) outgrows x^(1/100) until x = 2^(2^67).
    q, zero = pool.rational, pool.integer(0)
    cases = [
        (x ** q(1, 10**30), zero, "+", zero),
        (t.log(1 / x) ** q(-1, 10**9), zero, "+", zero),
        (q(4, 3) + t.log(x) ** 10 / x ** q(1, 300) * (2 + t.sin(x)) ** pool.integer(0), inf, None, q(4, 3)),
        (t.exp(t.log(x) ** q(9, 10)) / x ** q(1, 100), inf, None, zero),
        (x**30 * t.exp(-(x ** q(1, 1000))), inf, None, zero),
        (x ** q(1, 100) * t.log(x) ** 100, zero, "+", zero),
    ]
    for e, point, direction, want in cases:
        got = t.limit(e, x, point, direction).value
        assert got == want, (str(e), str(got))
    # mpmath, past the turns: the distances to the values fall between log u = e^2000 and e^3000
    with mpmath.workdps(40):
        for L in (mpmath.exp(2000), mpmath.exp(3000)):
            assert mpmath.exp(L ** (mpmath.mpf(9) / 10) - L / 100) < 1e-100
            assert 30 * L - mpmath.exp(L / 1000) < -1e100  # log of x^30·exp(−x^(1/1000))


def _iterated_log_cases(pool, x, inf, count, seed):
    """Seeded quotients of iterated logarithms at +∞ and their values by the growth classes:
    log(a·x + e^(b·log x·log log x)) = b·log x·log log x + o(1), log(c·x + e^(d·x)) = d·x + o(1),
    so log log of the first is log log x + log log log x + O(1), and log log log of the second is
    log log x + o(1); log(p·log x + q·log log x) is log log x + O(1); log log log(x^a + e^(d·x)) is
    log log x + o(1), which log log log x divides to +∞."""
    import random
    from fractions import Fraction as F

    rng = random.Random(seed)
    lg, ex = t.log, t.exp

    def num(f):
        return pool.integer(f.numerator) if f.denominator == 1 else pool.rational(f.numerator, f.denominator)

    def pos():
        return F(rng.choice([1, 2, 3, 5, 7]), rng.choice([1, 2, 3, 4]))

    out = []
    for _ in range(count):
        a, b, c, d = (num(pos()) for _ in range(4))
        k = F(rng.choice([1, 2, -1, 3, -2]), rng.choice([1, 2, 3]))
        top = lg(lg(a * x + ex(b * lg(x) * lg(lg(x)))))
        bottom = lg(lg(lg(c * x + ex(d * x))))
        kind = rng.randrange(7)
        if kind == 0:
            out.append((top / bottom, pool.integer(1)))
        elif kind == 1:
            out.append((ex(top / bottom) ** num(k), ex(num(k))))
        elif kind == 2:
            out.append(((top - bottom) / lg(lg(lg(x))), pool.integer(1)))
        elif kind == 3:
            out.append((lg(a * lg(x) + b * lg(lg(x))) / lg(lg(x)), pool.integer(1)))
        elif kind == 4:
            # log x·log(1 + c·log log x/log x) = c·log log x + o(1)
            out.append((lg(x) * (lg(lg(x) + c * lg(lg(x))) - lg(lg(x))) / lg(lg(x) + lg(lg(lg(x)))), c))
        elif kind == 5:
            out.append((lg(lg(lg(x**a + ex(d * x)))) / lg(lg(x)), pool.integer(1)))
        else:
            out.append((lg(lg(lg(x**a + ex(d * x)))) / lg(lg(lg(x))), inf))
    return out


def _classic_iterated_logs(pool, u, inf):
    """Gruntz's classic examples whose values come on the scale of log log log u, in u → +∞."""
    lg, ex, sq = t.log, t.exp, t.sqrt
    one, zero = pool.integer(1), pool.integer(0)
    e1 = ex(one)
    q = lg(lg(u + ex(lg(u) * lg(lg(u))))) / lg(lg(lg(u + ex(u))))
    return [
        (q, one),
        (ex(q), e1),
        (ex(lg(lg(u + ex(lg(u) * lg(lg(u))))) / lg(lg(lg(ex(u) + u + lg(u))))), e1),
        (lg(u) * (lg(lg(u) + lg(lg(u))) - lg(lg(u))) / lg(lg(u) + lg(lg(lg(u)))), one),
        # rises up to 2^(2^12) and beyond every probe, and tends to 0
        (lg(u) ** 2 * ex(sq(lg(u)) * lg(lg(u)) ** 2 * ex(sq(lg(lg(u))) * lg(lg(lg(u))) ** 3)) / sq(u), zero),
        (lg(lg(u * ex(u * ex(u)) + 1)) - ex(ex(lg(lg(u)) + 1 / u)), zero),
        (ex(u) * (ex(1 / u - ex(-u)) - ex(1 / u)), pool.integer(-1)),
        (lg(u) ** lg(lg(u) ** lg(u)) / u ** lg(lg(u)), inf),
        (lg(lg(lg(u + ex(u)))) / lg(lg(lg(u))), inf),
    ]


@pytest.mark.parametrize("where", ["+inf", "0+", "0-"])
def test_iterated_logarithms_keep_their_values(pool, x, inf, where):
    # Quotients of iterated logarithms come to their values on the scale of log log log x, which
    # no probe reaches (3.5 at 2^(2^48)): their values move away from 2^4 to 2^32 (log log(x +
    # e^(log x·log log x))/log log log(x + e^x) from 1.02 to 1.36), and the check must not read
    # that as a contradiction. Gruntz's classic examples of that kind, then a seeded family; the
    # same with x → 1/x at 0+ and x → −1/x at 0−, where values at 10^-1 … 10^-4 from 0 say as
    # little of them as the values at 10^4 do at +∞.
    u, point, direction = {"+inf": (x, inf, None), "0+": (1 / x, pool.integer(0), "+"),
                           "0-": (-1 / x, pool.integer(0), "-")}[where]
    cases = _classic_iterated_logs(pool, u, inf)
    if where == "+inf":
        cases += _iterated_log_cases(pool, x, inf, 60, 74)
    for e, want in cases:
        got = t.limit(e, x, point, direction).value
        if want == inf:
            assert got == inf, (str(e), str(got))
        else:
            diff = t.evaluate(got - want, {}, mode="f64").value
            assert abs(complex(diff)) < 1e-12, (str(e), str(got), str(want))


@pytest.mark.parametrize("family", ["late_turn", "exponent_turn", "nested_log"])
def test_values_that_settle_past_every_probe_at_infinity_and_zero(pool, family):
    # e^(log u/log log u)/u^c and its kin turn at log log u = 1/c (u = e^(e^100) for c = 1/100),
    # beyond every probe, and e^(log u·(a/log log u − b/c)) at log log u = a·c/b, up to 3000, its
    # value read off the sign of the bracket past the turn; iterated logarithms settle on the scale
    # of log log log u. At +∞, at 0+ (u = 1/x) and at 0− (u = −1/x) the values known by
    # construction come through: the far probes, at u = e^(e^t) up to t = 2^56 and carried as
    # logarithms, bear them out.
    for case in late_scale_families.FAMILIES[family](pool, 60, 9):
        verdict, detail = late_scale_families.judge(case)
        assert verdict == "right", detail


def test_exponents_that_turn_at_log_log_x_100_are_answered(pool, x, inf):
    lg, ex = t.log, t.exp
    c = pool.rational(1, 100)
    grow = ex(lg(x) / lg(lg(x)))
    assert t.limit(grow / x**c, x, inf).value == pool.integer(0)
    assert t.limit(x ** (1 / lg(lg(x))) / x**c, x, inf).value == pool.integer(0)
    assert t.limit(lg(lg(x)) / grow * x**c, x, inf).value == inf
    # the same far out, where the exponent log x·(1/log log x − 1/100) is e^t·(1/t − 1/100):
    # past its turn at t = 100 it falls without bound
    with mpmath.workdps(30):
        assert all(mpmath.exp(T) * (1 / T - mpmath.mpf(1) / 100) < -1e40 for T in (200, 1000, 10**6))


def test_quotients_of_log_and_log_log_powers_come_through_the_check(pool, x, inf):
    # A = (log x)^(1/100) outgrows B = (log log x)^28 only past log log x ≈ 2.8·10⁴: every probe
    # sees (A + B)/(A − B) near −1, and "the values settle near a different number" refused its
    # limit 1. The far probes bear it out once they read the distance to the claim over the
    # divisor, where the leading parts cancel. Far out, by mpmath: log log x = 10⁵, 10⁶.
    A, B = t.log(x) ** pool.rational(1, 100), t.log(t.log(x)) ** 28
    q = (A + B) / (A - B)
    assert t.limit(q, x, inf).value == pool.integer(1)
    assert t.limit(3 * q + 1 / t.log(x), x, inf).value == pool.integer(3)
    with mpmath.workdps(60):
        for T in (mpmath.mpf(10) ** 5, mpmath.mpf(10) ** 6):
            a, b = mpmath.exp(T / 100), T**28
            assert abs((a + b) / (a - b) - 1) < mpmath.mpf(10) ** -30


@pytest.mark.parametrize("where", ["+inf", "-inf", "0+", "0-"])
def test_log_log_quotients_one_logarithm_further_out_come_through_the_check(pool, x, inf, where):
    # With A = (log log u)^(1/100) and B = (log log log u)^m, A outgrows B only past
    # log log log u ≈ 2.8·10⁴ (m = 28), beyond the far probes of x (log log x = 2^56): the values
    # near −1 contradicted the limit 1 found. As a function of log u the quotient is one of those
    # above, whose far probes reach the turn. The values are those of the construction:
    # (αA + βB)/(γA + δB) → α/γ, B/(A + B) → 0; u → +∞ as x → +∞, −∞, 0+, 0−.
    u, point, direction = {"+inf": (x, inf, None), "-inf": (-x, pool.mul([pool.integer(-1), inf]), None),
                           "0+": (1 / x, pool.integer(0), "+"), "0-": (-1 / x, pool.integer(0), "-")}[where]
    LL = t.log(t.log(u))
    A = LL ** pool.rational(1, 100)
    for m, (alpha, beta, gamma, delta) in [(28, (1, 1, 1, -1)), (40, (3, 2, 2, -1)), (20, (-1, 7, 5, 3))]:
        B = t.log(LL) ** m
        q = (alpha * A + beta * B) / (gamma * A + delta * B)
        want = Fraction(alpha, gamma)
        want = pool.integer(want.numerator) if want.denominator == 1 else pool.rational(want.numerator, want.denominator)
        assert t.limit(q, x, point, direction).value == want, (m, alpha, gamma)
        assert t.limit(B / (A + B), x, point, direction).value == pool.integer(0), m
    # far out, by mpmath: log log log u = 10⁵, 10⁶
    with mpmath.workdps(60):
        for T in (mpmath.mpf(10) ** 5, mpmath.mpf(10) ** 6):
            a, b = mpmath.exp(T / 100), T**28
            assert abs((a + b) / (a - b) - 1) < mpmath.mpf(10) ** -30


@pytest.mark.parametrize("seed", [6, 7])
def test_random_log_log_quotients_at_infinity_and_zero(pool, seed):
    # s·(αA + βB)/(γA + δB) [+ 1/log u] → s·α/γ at ±∞ and 0± (u = ±x, ±1/x), the probes seeing
    # s·β/δ throughout.
    for case in log_log_family.cases(pool, 30, seed):
        verdict, detail = log_log_family.judge(case)
        assert verdict == "right", detail


@pytest.mark.parametrize("seed", [1, 2])
def test_tiny_powers_beside_the_point_keep_their_limits(pool, x, seed):
    """T = b^(-e), a positive number far below every double, beside the point 0: the expressions'
    poles and zeros at ±T lie between the probes, or on one (T = 2^(-2^16), 2^(-2^20), … are
    probes), and beyond them, nearer 0, the values settle to the limit, which is exact: the
    expression is continuous at 0 (T ≠ 0)."""
    import random
    rng = random.Random(seed)
    for _ in range(6):
        base = rng.choice([2, 3, 4, 5, 7, 10])
        scale = rng.choice([16, 20, 24, 28])
        e = rng.choice([2 ** scale, 2 ** scale + 1, 3 * 2 ** (scale - 1), 2 ** scale - 1]) // (2 if base == 4 else 1)
        T = pool.integer(base) ** pool.integer(-e)
        c = pool.integer(rng.randrange(1, 5))
        # (expression, exact value at 0)
        for f, value in [(x / (x + T), pool.integer(0)),
                         (c * x / (x - c * T), pool.integer(0)),
                         (T / (x + T), pool.integer(1)),
                         ((x + T) / (T + x * x), pool.integer(1)),
                         (t.sin(x) / (x + T) + c, c)]:
            for direction in ("+", "-", None):
                r = t.limit(f, x, pool.integer(0)) if direction is None else t.limit(f, x, pool.integer(0), direction)
                assert r.value == value, (str(f)[:60], direction, r)
