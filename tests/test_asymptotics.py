"""experimental.asymptotic_expand, coefficient_asymptotics, euler_maclaurin and AsymptoticReport."""
import math

import pytest

import talvoro as t
from talvoro import experimental as ex


def f64(e, bindings):
    return t.evaluate(e, bindings, mode="f64").value


def test_reexports_are_the_same_objects():
    for name in ("puiseux_series", "multilimit", "asymptotic_expand", "euler_maclaurin", "coefficient_asymptotics"):
        assert getattr(ex, name) is getattr(t, name)
        assert name in ex.__all__


def test_asymptotic_expand(pool, x):
    terms = ex.asymptotic_expand(1 / (x + 1), x, 3)
    assert [f64(e, {x: 50.0}) for e in terms] == pytest.approx([1 / 50, -1 / 2500, 1 / 125000], rel=1e-14)
    terms = ex.asymptotic_expand(x**2 + x, x, 2)
    assert [f64(e, {x: 7.0}) for e in terms] == [49.0, 7.0]
    # each prefix of sqrt(x^2 + 1) approximates it better at large x
    terms = ex.asymptotic_expand(t.sqrt(x**2 + 1), x, 3)
    assert f64(terms[0], {x: 1e3}) == pytest.approx(1e3)
    terms = ex.asymptotic_expand(t.log(x**2 + 1), x, 3)
    assert f64(terms[0], {x: 10.0}) == pytest.approx(2 * math.log(10.0))
    assert len(ex.asymptotic_expand(x * t.exp(-x), x, 2)) == 1
    assert len(ex.asymptotic_expand(1 / (x + 1), x, 1)) == 1


@pytest.mark.parametrize("build, code", [
    (lambda x: t.sin(x), "E-ASYMPT-005"),
    (lambda x: t.exp(x), "E-ASYMPT-005"),
    (lambda x: x**x, "E-ASYMPT-005"),
])
def test_asymptotic_expand_refusals(pool, x, build, code):
    with pytest.raises(t.AsymptoticError) as info:
        ex.asymptotic_expand(build(x), x, 2)
    assert info.value.code == code


def test_asymptotic_expand_arguments(pool, x):
    with pytest.raises(t.AsymptoticError) as info:
        ex.asymptotic_expand(x, x, 0)
    assert str(info.value) == "[E-ASYMPT-001] n_terms must be >= 1\nRemediation: pass n_terms >= 1"
    with pytest.raises(OverflowError):
        ex.asymptotic_expand(x, x, -1)


def test_coefficient_asymptotics(pool):
    z, n = pool.symbol("z"), pool.symbol("n")
    r = ex.coefficient_asymptotics(1 / (1 - z - z**2), z, n)
    assert r.method == "singularity-analysis" and r.rigor == "numerically_consistent"
    phi = (1 + 5**0.5) / 2
    assert f64(r.leading, {n: 30.0}) == pytest.approx(phi**31 / 5**0.5, rel=1e-9)
    assert [s for s, _ in r.hypotheses] == ["checked", "checked", "assumed", "assumed"]
    assert r.all_hypotheses_checked is False
    assert len(r.verification) == 4 and all(len(row) == 4 for row in r.verification)
    assert r.max_relative_error < 1e-9
    assert r.derivation[0] == "dominant pole at z \u2248 0.618033988750 with multiplicity 1"
    assert repr(r) == 'AsymptoticReport(method="singularity-analysis", terms=1, rigor="numerically_consistent")'
    for gf in (1 / (1 - z**2), 1 / (1 + z**2), 1 / z, 1 + z, t.exp(z)):
        with pytest.raises(t.AsymptoticError) as info:
            ex.coefficient_asymptotics(gf, z, n)
        assert info.value.code == "E-ASYMPT-005"
    with pytest.raises(t.AsymptoticError) as info:
        ex.coefficient_asymptotics(1 / (1 - z), z, z)
    assert info.value.code == "E-ASYMPT-001"
    with pytest.raises(t.PoolError, match="coefficient_asymptotics"):
        ex.coefficient_asymptotics(1 / (1 - z), z, t.ExprPool().symbol("n"))
    with pytest.raises(TypeError):
        type(r)()


def test_euler_maclaurin_arguments(pool):
    k, n = pool.symbol("k"), pool.symbol("n")
    with pytest.raises(TypeError):
        t.euler_maclaurin(1 / k, k, 1, n, 2)  # corrections is keyword-only
    with pytest.raises(OverflowError):
        t.euler_maclaurin(1 / k, k, 1, n, corrections=-1)
    with pytest.raises(t.AsymptoticError) as info:
        t.euler_maclaurin(1 / k, k, 1, n, corrections=9)
    assert info.value.code == "E-ASYMPT-001"
    with pytest.raises(t.AsymptoticError) as info:
        t.euler_maclaurin(1 / k, k, 1, k)
    assert info.value.code == "E-ASYMPT-001"


def test_euler_maclaurin_harmonic_numbers(pool):
    k, n = pool.symbol("k", t.Domain.Positive), pool.symbol("n", t.Domain.Positive)
    # The antiderivative log(k) comes from the integration engine.
    r = t.euler_maclaurin(1 / k, k, 1, n)
    assert r.method == "euler-maclaurin" and r.rigor == "numerically_consistent"
    assert f64(r.leading, {n: 100.0}) == pytest.approx(math.log(100.0))
