"""Probability: the nine distribution constructors, Distribution, expectation, expectation_affine,
variance_affine_independent, kl_divergence, cross_entropy, mutual_information_independent and
prob_side_conditions.

Answers are checked against independent truth: scipy.stats for densities, distribution functions,
quantiles, moments and entropies; mpmath quadrature and sums for generating and characteristic
functions, expectations and divergences. Returned expressions are evaluated by walking their tree
in mpmath (complex where they contain I), so a wrong closed form cannot hide behind talvoro's own
evaluator.
"""
import math
import threading

import mpmath
import pytest
import scipy.stats as st

import budgets
import talvoro as tv
from mp_eval import mp_value
from stopwatch import Stopwatch
from talvoro import experimental as ex

mpmath.mp.dps = 30


pr_mp = mp_value


def pr_close(a, b, tol=1e-12):
    return abs(complex(a) - complex(b)) <= tol * max(1.0, abs(complex(b)))


@pytest.fixture
def pp():
    return tv.ExprPool()


def laws(p):
    """The nine families at numeric parameters, with their scipy.stats twins."""
    I, R = p.integer, p.rational
    return {
        "Normal": (tv.Normal(I(1), I(2)), st.norm(loc=1, scale=2)),
        "LogNormal": (tv.LogNormal(R(1, 4), R(1, 2)), st.lognorm(s=0.5, scale=math.exp(0.25))),
        "Uniform": (tv.Uniform(I(-1), I(3)), st.uniform(loc=-1, scale=4)),
        "Exponential": (tv.Exponential(I(2)), st.expon(scale=0.5)),
        "Gamma": (tv.Gamma(I(3), R(4, 5)), st.gamma(a=3, scale=0.8)),
        "Beta": (tv.Beta(I(2), I(3)), st.beta(2, 3)),
        "Bernoulli": (tv.Bernoulli(R(1, 3)), st.bernoulli(1 / 3)),
        "Binomial": (tv.Binomial(I(6), R(2, 5)), st.binom(6, 0.4)),
        "Poisson": (tv.Poisson(R(5, 2)), st.poisson(2.5)),
    }


CONTINUOUS = ["Normal", "LogNormal", "Uniform", "Exponential", "Gamma", "Beta"]
DISCRETE = ["Bernoulli", "Binomial", "Poisson"]


def support_integral(d, f, kinks=()):
    """∫ or Σ of f over the support of d, in mpmath (an integral split at the kinks given)."""
    tag, payload = d.support()
    if tag == "real":
        return mpmath.quad(f, sorted([-mpmath.inf, 0, *kinks, mpmath.inf]))
    if tag == "positive":
        return mpmath.quad(f, sorted([0, 1, *kinks, mpmath.inf]))
    if tag == "interval":
        lo, hi = pr_mp(payload[0]), pr_mp(payload[1])
        return mpmath.quad(f, sorted([lo, *(k for k in kinks if lo < k < hi), hi]))
    if tag == "integers_up_to":
        return mpmath.fsum(f(k) for k in range(payload + 1))
    return mpmath.nsum(f, [0, mpmath.inf])


def density(d, p):
    x = p.symbol("xd")
    e = d.pdf(x)
    return lambda v: pr_mp(e, {"xd": mpmath.mpf(v)})


# ---------------------------------------------------------------- constructors and the class


@pytest.mark.parametrize(
    "build, name, constraint",
    [
        (lambda I, R, s: tv.Normal(I(0), I(0)), "sigma", "> 0"),
        (lambda I, R, s: tv.Normal(I(0), I(-1)), "sigma", "> 0"),
        (lambda I, R, s: tv.Normal(I(0), I(1) - I(1)), "sigma", "> 0"),
        (lambda I, R, s: tv.LogNormal(I(0), I(2) - I(3)), "sigma", "> 0"),
        (lambda I, R, s: tv.Uniform(I(1), I(1)), "b", "a < b"),
        (lambda I, R, s: tv.Uniform(I(2), I(1)), "b", "a < b"),
        (lambda I, R, s: tv.Exponential(I(-2)), "lambda", "> 0"),
        (lambda I, R, s: tv.Gamma(I(-1), I(-1)), "k", "> 0"),
        (lambda I, R, s: tv.Beta(I(1), I(-1)), "beta", "> 0"),
        (lambda I, R, s: tv.Bernoulli(R(3, 2)), "p", "0 ≤ p ≤ 1"),
        (lambda I, R, s: tv.Bernoulli(R(-1, 2)), "p", "0 ≤ p ≤ 1"),
        (lambda I, R, s: tv.Binomial(s, R(1, 2)), "n", "a literal non-negative integer"),
        (lambda I, R, s: tv.Binomial(R(5, 2), R(1, 2)), "n", "a literal non-negative integer"),
        (lambda I, R, s: tv.Binomial(I(4294967296), R(1, 2)), "n", "a literal non-negative integer"),
        (lambda I, R, s: tv.Binomial(I(-1), I(2)), "n", "a literal non-negative integer"),
        (lambda I, R, s: tv.Poisson(I(0)), "lambda", "> 0"),
    ],
)
def test_constructors_refuse_proved_violations(pp, build, name, constraint):
    with pytest.raises(tv.ProbabilityError) as info:
        build(pp.integer, pp.rational, pp.symbol("s"))
    assert info.value.code == "E-PROB-001"
    assert str(info.value).startswith(f"[E-PROB-001] prob: parameter `{name}` violates the constraint {constraint}\n")
    assert info.value.remediation.startswith("pass a parameter inside the distribution's constraint")


def test_constructors_accept_symbols_and_boundaries(pp):
    I, R = pp.integer, pp.rational
    a, s, n = pp.symbol("a"), pp.symbol("s"), pp.symbol("n")
    u = tv.Uniform(a, I(1))
    assert [str(c) for c in u.constraints()] == ["(a < 1)"]
    assert tv.Normal(I(0), s).support() == ("real", None)
    assert tv.Normal(I(0), R(1, 10**300)).kind == "Normal"
    assert tv.Bernoulli(I(0)).support() == ("integers_up_to", 1) and tv.Bernoulli(I(1)).kind == "Bernoulli"
    assert tv.Binomial(I(0), s).support() == ("integers_up_to", 0)
    assert tv.Binomial(I(4294967295), R(1, 2)).support() == ("integers_up_to", 4294967295)
    assert [str(c) for c in tv.Binomial(I(3), R(1, 2)).constraints()] == ["(3 ≥ 0)", "(1/2 ≥ 0)", "(1/2 ≤ 1)"]
    beta = tv.Beta(a, s)
    lo, hi = beta.support()[1]
    assert (str(lo), str(hi)) == ("0", "1")
    assert repr(tv.Normal(pp.symbol("mu"), pp.symbol("sigma"))) == "Normal(mu, sigma)"
    assert [str(q) for q in tv.Gamma(a, s).params()] == ["a", "s"]
    assert tv.Poisson(a).support() == ("non_negative_integers", None)
    assert tv.Uniform(a, s).support()[0] == "interval"
    del n


def test_class_and_argument_errors(pp):
    assert tv.Distribution is ex.Distribution and ex.prob_side_conditions is tv.prob_side_conditions
    assert tv.Distribution.__module__ == "talvoro.experimental"
    with pytest.raises(TypeError, match="No constructor defined"):
        tv.Distribution()
    with pytest.raises(TypeError, match="argument 'mu': 'int' object cannot be converted to 'Expr'"):
        tv.Normal(0, 1)
    other = tv.ExprPool()
    with pytest.raises(tv.PoolError) as info:
        tv.Normal(pp.integer(0), other.integer(1))
    assert info.value.code == "E-POOL-001"
    d = tv.Normal(pp.integer(0), pp.integer(1))
    with pytest.raises(tv.PoolError):
        d.cdf(other.symbol("x"))
    with pytest.raises(tv.PoolError):
        tv.expectation(other.symbol("x"), pp.symbol("x"), d)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        d.moment(-1)
    with pytest.raises(OverflowError):
        d.moment(2**32)
    with pytest.raises(TypeError, match="argument 'n'"):
        d.moment(1.5)
    deep = pp.symbol("x")
    for _ in range(2100):
        deep = tv.exp(deep)
    with pytest.raises(tv.DepthLimitError):
        d.cdf(deep)
    with pytest.raises(tv.DepthLimitError):
        tv.Normal(deep, pp.integer(1))
    for name in ("cdf", "moment", "entropy", "characteristic_function"):
        assert getattr(tv.Distribution, name).__text_signature__.startswith("($self")


# ---------------------------------------------------------------- densities


@pytest.mark.parametrize("family", CONTINUOUS + DISCRETE)
def test_densities_match_scipy_and_have_mass_one(pp, family):
    d, ref = laws(pp)[family]
    f = density(d, pp)
    assert pr_close(support_integral(d, f), 1, 1e-15)
    if family in DISCRETE:
        for k in range(2 if family == "Bernoulli" else 5):
            assert pr_close(f(k), ref.pmf(k), 1e-13)
    else:
        lo, hi = ref.support()
        for q in (0.1, 0.35, 0.5, 0.8, 0.97):
            v = ref.ppf(q)
            assert pr_close(f(v), ref.pdf(v), 1e-12), (family, v)


def test_pdf_outside_support_is_zero(pp):
    I, R = pp.integer, pp.rational
    x = pp.symbol("x")
    assert str(tv.Uniform(I(0), I(2)).pdf(I(5))) == "0"
    assert str(tv.Uniform(I(0), I(2)).pdf(I(-1))) == "0"
    assert str(tv.Exponential(I(1)).pdf(I(-3))) == "0"
    assert str(tv.Beta(I(2), I(2)).pdf(R(3, 2))) == "0"
    assert str(tv.Poisson(I(2)).pdf(R(1, 2))) == "0"
    assert str(tv.Poisson(I(2)).pdf(pp.float(2.5))) == "0"
    assert str(tv.Binomial(I(3), R(1, 2)).pdf(I(5))) == "0"
    assert str(tv.Binomial(I(3), R(1, 2)).pdf(I(-1))) == "0"
    # On the support, and at a symbol, the formula.
    assert pr_close(pr_mp(tv.Uniform(I(0), I(2)).pdf(I(1))), 0.5)
    assert pr_close(pr_mp(tv.Binomial(I(3), R(1, 2)).pdf(I(3))), 0.125)
    assert pr_close(pr_mp(tv.Poisson(I(2)).pdf(pp.float(2.0))), 2 * math.exp(-2))
    assert "x" in str(tv.Uniform(I(0), I(2)).pdf(x)) or str(tv.Uniform(I(0), I(2)).pdf(x)) != "0"
    k = pp.symbol("k")
    assert "gamma" in str(tv.Binomial(I(3), pp.symbol("p")).pdf(k))


# ---------------------------------------------------------------- moments


@pytest.mark.parametrize("family", CONTINUOUS + DISCRETE)
def test_moments_match_scipy(pp, family):
    d, ref = laws(pp)[family]
    assert pr_close(pr_mp(d.mean()), ref.mean())
    assert pr_close(pr_mp(d.variance()), ref.var())
    for n in (0, 2, 3, 5):
        # scipy integrates the higher moments of some laws numerically, to about nine digits.
        assert pr_close(pr_mp(d.moment(n)), ref.moment(n), 1e-8), (family, n)
    skew, kurt = ref.stats(moments="sk")
    assert pr_close(pr_mp(d.skewness()), float(skew), 1e-10)
    assert pr_close(pr_mp(d.excess_kurtosis()), float(kurt), 1e-10)
    assert tv.prob_side_conditions() == []


def test_moment_orders_and_symbolic_moments(pp):
    I = pp.integer
    mu, s, lam, k, th, n_ = (pp.symbol(n) for n in ("mu", "s", "lam", "k", "th", "n"))
    normal = tv.Normal(I(0), s)
    assert str(normal.variance()) == "s^2" and tv.prob_side_conditions() == ["s > 0"]
    assert str(tv.Uniform(I(0), I(1)).variance()) == "1/12" and tv.prob_side_conditions() == []
    assert str(normal.moment(0)) == "1"
    assert normal.moment(12) is not None
    with pytest.raises(tv.ProbabilityError) as info:
        normal.moment(13)
    assert info.value.code == "E-PROB-002" and "moment order 13 exceeds MAX_MOMENT_ORDER = 12" in str(info.value)
    assert tv.prob_side_conditions() == []
    cases = [
        (tv.Normal(mu, s).moment(3), lambda e: e["mu"] ** 3 + 3 * e["mu"] * e["s"] ** 2),
        (tv.Gamma(k, th).moment(2), lambda e: e["th"] ** 2 * e["k"] * (e["k"] + 1)),
        (tv.Poisson(lam).moment(3), lambda e: e["lam"] + 3 * e["lam"] ** 2 + e["lam"] ** 3),
        (tv.Binomial(I(3), pp.symbol("p")).moment(2), lambda e: 3 * e["p"] + 6 * e["p"] ** 2),
        (tv.LogNormal(mu, s).skewness(),
         lambda e: (mpmath.exp(e["s"] ** 2) + 2) * mpmath.sqrt(mpmath.exp(e["s"] ** 2) - 1)),
        (tv.Poisson(lam).excess_kurtosis(), lambda e: 1 / e["lam"]),
    ]
    env = {"mu": mpmath.mpf("0.3"), "s": mpmath.mpf("0.7"), "k": mpmath.mpf("2.5"), "th": mpmath.mpf("1.3"),
           "lam": mpmath.mpf("1.7"), "p": mpmath.mpf("0.35")}
    for got, want in cases:
        assert pr_close(pr_mp(got, env), want(env), 1e-20), str(got)
    kurt = tv.Normal(mu, s).excess_kurtosis()
    for m_, s_ in ((0.3, 0.7), (-2, 5)):
        assert pr_close(pr_mp(kurt, {"mu": mpmath.mpf(m_), "s": mpmath.mpf(s_)}), 0, 1e-25)


def test_cumulants_and_factorial_moments(pp):
    I, R = pp.integer, pp.rational
    lam, mu, s, p = (pp.symbol(n) for n in ("lam", "mu", "s", "p"))
    assert str(tv.Poisson(lam).factorial_moment(3)) == "lam^3"
    assert pr_close(pr_mp(tv.Binomial(I(5), p).factorial_moment(2), {"p": mpmath.mpf("0.3")}), 20 * 0.09)
    assert str(tv.Binomial(I(2), p).factorial_moment(3)) == "0"
    assert str(tv.Bernoulli(p).factorial_moment(1)) == "p" and str(tv.Bernoulli(p).factorial_moment(2)) == "0"
    assert str(tv.Poisson(lam).factorial_moment(0)) == "1"
    assert tv.Poisson(lam).factorial_moment(12) is not None
    for call, text in [
        (lambda: tv.Poisson(lam).factorial_moment(13), "factorial moment order 13 exceeds MAX_MOMENT_ORDER = 12"),
        (lambda: tv.Normal(I(0), I(1)).factorial_moment(2), "Normal is not one of them"),
        (lambda: tv.Normal(I(0), I(1)).factorial_moment(13), "Normal is not one of them"),
        (lambda: tv.LogNormal(I(0), I(1)).cumulant(0), "there is no zeroth cumulant"),
        (lambda: tv.LogNormal(I(0), I(1)).cumulant(7), "cumulant order 7 exceeds MAX_CUMULANT_ORDER = 6"),
    ]:
        with pytest.raises(tv.ProbabilityError) as info:
            call()
        assert info.value.code == "E-PROB-002" and text in str(info.value)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.LogNormal(I(0), I(1)).cumulant(2)
    assert info.value.code == "E-PROB-006" and "a log-normal has no cumulants" in str(info.value)
    for n in range(2, 7):
        assert str(tv.Normal(mu, s).cumulant(n)) == ("s^2" if n == 2 else "0")
        assert pr_close(pr_mp(tv.Poisson(lam).cumulant(n), {"lam": mpmath.mpf("1.3")}), 1.3, 1e-20)
    assert str(tv.Normal(mu, s).cumulant(1)) == "mu"
    # Gamma(k, θ): κ_n = k·θ^n·(n − 1)!.
    g = tv.Gamma(R(5, 2), R(3, 2))
    for n in range(1, 7):
        assert pr_close(pr_mp(g.cumulant(n)), 2.5 * 1.5**n * math.factorial(n - 1), 1e-12)
    b = tv.Binomial(I(7), R(1, 3))
    ref = st.binom(7, 1 / 3)
    m, v, sk, ku = ref.stats(moments="mvsk")
    assert pr_close(pr_mp(b.cumulant(3)), float(sk) * float(v) ** 1.5)
    assert pr_close(pr_mp(b.cumulant(4)), float(ku) * float(v) ** 2)


# ---------------------------------------------------------------- distribution functions and quantiles


@pytest.mark.parametrize("family", ["Normal", "LogNormal", "Uniform", "Exponential", "Gamma", "Beta"])
def test_cdf_matches_scipy(pp, family):
    d, ref = laws(pp)[family]
    x = pp.symbol("x")
    F = d.cdf(x)
    for q in (0.05, 0.3, 0.5, 0.8, 0.99):
        v = ref.ppf(q)
        assert pr_close(pr_mp(F, {"x": mpmath.mpf(v)}), q, 1e-12), (family, q)
    conditions = tv.prob_side_conditions()
    if family == "Normal":
        assert conditions == []
    elif family in ("Uniform", "Beta"):
        assert len(conditions) == 2
    else:
        assert conditions == ["x > 0"]


def test_cdf_placement_and_refusals(pp):
    I, R = pp.integer, pp.rational
    x, lam, k = pp.symbol("x"), pp.symbol("lam"), pp.symbol("k")
    g = tv.Gamma(I(3), R(4, 5))
    g.cdf(x)
    assert tv.prob_side_conditions() == ["x > 0"]
    g.pdf(x)
    assert tv.prob_side_conditions() == ["x > 0"]
    assert str(g.cdf(I(-5))) == "0" and tv.prob_side_conditions() == []
    u = tv.Uniform(I(0), I(1))
    assert str(u.cdf(I(2))) == "1" and str(u.cdf(I(-1))) == "0" and str(u.cdf(I(1))) == "1"
    assert str(u.cdf(I(0))) == "0"
    assert str(u.cdf(x)) == "x"
    assert sorted(tv.prob_side_conditions()) == sorted(["x > 0", "(1 + (x * -1)) > 0"])
    tv.Exponential(lam).cdf(x)
    assert tv.prob_side_conditions() == ["x > 0", "lam > 0"]
    assert str(tv.Beta(I(2), I(2)).cdf(I(1))) == "1"
    refusals = [
        (lambda: tv.Gamma(R(5, 2), I(1)).cdf(x), "the Gamma CDF with a non-integer shape"),
        (lambda: tv.Gamma(k, I(1)).cdf(x), "the regularised lower incomplete gamma P(k, x)"),
        (lambda: tv.Beta(R(1, 2), I(2)).cdf(x), "the regularised incomplete beta I_x(α, β)"),
        (lambda: tv.Poisson(I(2)).cdf(I(1)), "a discrete CDF"),
        (lambda: tv.Bernoulli(R(1, 2)).cdf(x), "a step function over the integers"),
    ]
    for call, text in refusals:
        tv.Normal(I(0), pp.symbol("s")).variance()
        with pytest.raises(tv.ProbabilityError) as info:
            call()
        assert info.value.code == "E-PROB-004" and text in str(info.value)
        assert "which is not a registered primitive" in str(info.value)
        assert tv.prob_side_conditions() == []


def test_quantiles(pp):
    I, R = pp.integer, pp.rational
    p = pp.symbol("p")
    assert str(tv.Uniform(I(0), I(2)).quantile(R(1, 4))) == "1/2"
    assert pr_close(pr_mp(tv.Exponential(I(1)).quantile(R(1, 2))), math.log(2))
    ref = st.expon(scale=1 / 3)
    for q in (0.1, 0.6, 0.95):
        assert pr_close(pr_mp(tv.Exponential(I(3)).quantile(pp.float(q))), ref.ppf(q), 1e-13)
    assert tv.Uniform(I(0), I(1)).quantile(I(1)) is not None and tv.Uniform(I(0), I(1)).quantile(I(0)) is not None
    assert str(tv.Uniform(I(0), I(1)).quantile(p)) == "p"
    assert tv.prob_side_conditions() == ["p > 0", "(1 + (p * -1)) > 0"]
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Normal(I(0), I(1)).quantile(R(1, 2))
    assert info.value.code == "E-PROB-004" and "erf⁻¹" in str(info.value)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Poisson(I(1)).quantile(R(3, 2))
    assert info.value.code == "E-PROB-001" and "parameter `p` violates the constraint 0 ≤ p ≤ 1" in str(info.value)


# ---------------------------------------------------------------- generating functions


@pytest.mark.parametrize("family", ["Normal", "Uniform", "Exponential", "Gamma", "Bernoulli", "Binomial", "Poisson"])
def test_mgf_and_cgf_against_quadrature(pp, family):
    d, _ = laws(pp)[family]
    t = pp.symbol("t")
    M = d.moment_generating_function(t)
    K = d.cumulant_generating_function(t)
    f = density(d, pp)
    for tv_ in (mpmath.mpf("0.3"), mpmath.mpf("-0.8")):
        want = support_integral(d, lambda v: mpmath.exp(tv_ * v) * f(v))
        assert pr_close(pr_mp(M, {"t": tv_}), want, 1e-12), family
        assert pr_close(mpmath.exp(pr_mp(K, {"t": tv_})), want, 1e-12), family


def test_generating_function_strips_and_refusals(pp):
    I, R = pp.integer, pp.rational
    t, z, lam, k, th = (pp.symbol(n) for n in ("t", "z", "lam", "k", "th"))
    e2 = tv.Exponential(I(2))
    assert pr_close(pr_mp(e2.moment_generating_function(I(1))), 2) and tv.prob_side_conditions() == []
    for arg in (I(2), I(3)):
        with pytest.raises(tv.ProbabilityError) as info:
            e2.moment_generating_function(arg)
        assert info.value.code == "E-PROB-006" and "t < lambda" in str(info.value)
    e2.moment_generating_function(t)
    assert tv.prob_side_conditions() == ["(2 + (t * -1)) > 0"]
    tv.Gamma(k, th).moment_generating_function(t)
    assert tv.prob_side_conditions()[0] == "(1 + (t * th * -1)) > 0"
    tv.Gamma(I(2), I(1)).cumulant_generating_function(R(1, 2))
    assert tv.prob_side_conditions() == []
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Gamma(I(2), I(1)).moment_generating_function(I(1))
    assert "t < 1/theta" in str(info.value)
    n01 = tv.Normal(pp.symbol("mu"), pp.symbol("sigma"))
    n01.moment_generating_function(t)
    assert tv.prob_side_conditions() == ["sigma > 0"]
    assert str(n01.cumulant_generating_function(t)).count("exp") == 0
    ln = tv.LogNormal(I(0), I(1))
    for arg, code in ((I(0), "E-PROB-004"), (I(-1), "E-PROB-004"), (I(1), "E-PROB-006"), (t, "E-PROB-006")):
        with pytest.raises(tv.ProbabilityError) as info:
            ln.moment_generating_function(arg)
        assert info.value.code == code
    for call in (lambda: tv.Beta(I(1), I(2)).moment_generating_function(t),
                 lambda: tv.Beta(I(1), I(2)).cumulant_generating_function(t)):
        with pytest.raises(tv.ProbabilityError) as info:
            call()
        assert info.value.code == "E-PROB-004" and "₁F₁" in str(info.value)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Normal(I(0), I(1)).probability_generating_function(z)
    assert info.value.code == "E-PROB-002" and "Normal is not one of them" in str(info.value)
    G = tv.Poisson(lam).probability_generating_function(z)
    assert pr_close(pr_mp(G, {"lam": mpmath.mpf(2), "z": mpmath.mpf("0.3")}), mpmath.exp(2 * (0.3 - 1)))
    G = tv.Binomial(I(4), R(1, 3)).probability_generating_function(z)
    assert pr_close(pr_mp(G, {"z": mpmath.mpf(3)}), (2 / 3 + 1) ** 4)


@pytest.mark.parametrize("family", ["Normal", "Uniform", "Exponential", "Gamma", "Bernoulli", "Binomial", "Poisson"])
def test_characteristic_functions_against_quadrature(pp, family):
    d, _ = laws(pp)[family]
    t = pp.symbol("t")
    phi = d.characteristic_function(t)
    assert "I" in str(phi)
    f = density(d, pp)
    for tv_ in (mpmath.mpf("0.7"), mpmath.mpf("-1.9")):
        re = support_integral(d, lambda v: mpmath.cos(tv_ * v) * f(v))
        im = support_integral(d, lambda v: mpmath.sin(tv_ * v) * f(v))
        assert pr_close(pr_mp(phi, {"t": tv_}), mpmath.mpc(re, im), 1e-12), family


def test_characteristic_function_cases(pp):
    I = pp.integer
    t = pp.symbol("t")
    assert pr_close(pr_mp(tv.Normal(I(0), I(1)).characteristic_function(I(1))), math.exp(-0.5))
    for law in (tv.LogNormal(I(0), I(1)), tv.Beta(I(1), I(1))):
        for arg in (t, I(0)):
            with pytest.raises(tv.ProbabilityError) as info:
                law.characteristic_function(arg)
            assert info.value.code == "E-PROB-004"
    mu, s = pp.symbol("mu"), pp.symbol("s")
    phi = tv.Normal(mu, s).characteristic_function(t)
    assert pr_close(pr_mp(phi, {"mu": mpmath.mpf(1), "s": mpmath.mpf(2), "t": mpmath.mpf("0.5")}),
                    mpmath.exp(0.5j - 0.5))
    assert tv.prob_side_conditions() == ["s > 0"]
    # 2^32 − 1 trials: the power is taken by squaring; the 2001-term sum cannot confirm it.
    watch = Stopwatch()
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Binomial(I(4294967295), pp.rational(1, 2)).characteristic_function(t)
    assert info.value.code == "E-PROB-005"
    assert watch.busy() < 10


# ---------------------------------------------------------------- entropy and information


@pytest.mark.parametrize("family", ["Normal", "LogNormal", "Uniform", "Exponential", "Gamma", "Beta", "Bernoulli",
                                    "Binomial"])
def test_entropy_matches_scipy(pp, family):
    d, ref = laws(pp)[family]
    assert pr_close(pr_mp(d.entropy()), float(ref.entropy()), 1e-12)
    assert pr_close(pr_mp(d.entropy(pp.integer(2))), float(ref.entropy()) / math.log(2), 1e-12)


def test_entropy_cases(pp):
    I, R = pp.integer, pp.rational
    b, p, mu, s = (pp.symbol(n) for n in ("b", "p", "mu", "s"))
    assert pr_close(pr_mp(tv.Uniform(I(0), R(1, 2)).entropy()), math.log(0.5))
    assert str(tv.Uniform(I(0), b).entropy()) == "log(b)" and tv.prob_side_conditions() == ["b > 0"]
    for base, constraint in ((I(1), "≠ 1 (log 1 = 0, so there is no such unit)"), (I(0), "> 0"), (I(-2), "> 0")):
        with pytest.raises(tv.ProbabilityError) as info:
            tv.Normal(I(0), I(1)).entropy(base)
        assert info.value.code == "E-PROB-001" and f"parameter `base` violates the constraint {constraint}" in str(
            info.value)
    tv.Normal(I(0), I(1)).entropy(b)
    assert tv.prob_side_conditions() == ["b > 0", "(b + -1) ≠ 0"]
    for law in (tv.Bernoulli(I(0)), tv.Bernoulli(I(1)), tv.Binomial(I(0), p)):
        assert str(law.entropy()) == "0" and tv.prob_side_conditions() == []
    tv.Bernoulli(p).entropy()
    assert tv.prob_side_conditions() == ["p > 0", "(1 + (p * -1)) > 0"]
    h64 = tv.Binomial(I(64), R(1, 3)).entropy()
    assert pr_close(pr_mp(h64), float(st.binom(64, 1 / 3).entropy()), 1e-12)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.Binomial(I(65), p).entropy()
    assert info.value.code == "E-PROB-002" and "n = 65 exceeds MAX_BINOMIAL_ENTROPY_N = 64" in str(info.value)
    for base in (None, I(1)):
        with pytest.raises(tv.ProbabilityError) as info:
            tv.Poisson(I(2)).entropy(base)
        assert info.value.code == "E-PROB-004"
    env = {"mu": mpmath.mpf("0.4"), "s": mpmath.mpf("1.3")}
    gap = pr_mp(tv.LogNormal(mu, s).entropy(), env) - pr_mp(tv.Normal(mu, s).entropy(), env)
    assert pr_close(gap, env["mu"], 1e-25)


def _kl_quad(pd, qd, pp):
    f, g = density(pd, pp), density(qd, pp)
    return support_integral(pd, lambda v: f(v) * mpmath.log(f(v) / g(v)) if f(v) != 0 else 0)


def test_divergences_against_quadrature(pp):
    I, R = pp.integer, pp.rational
    pairs = [
        (tv.Normal(I(0), I(1)), tv.Normal(I(1), I(2))),
        (tv.LogNormal(I(0), R(1, 2)), tv.LogNormal(R(1, 3), I(1))),
        (tv.Exponential(I(1)), tv.Exponential(I(4))),
        (tv.Exponential(I(4)), tv.Exponential(I(1))),
        (tv.Gamma(I(2), I(1)), tv.Gamma(I(3), I(2))),
        (tv.Beta(I(2), I(3)), tv.Beta(R(3, 2), I(2))),
        (tv.Uniform(I(0), R(1, 2)), tv.Uniform(I(-1), I(1))),
        (tv.Bernoulli(R(1, 3)), tv.Bernoulli(R(3, 4))),
        (tv.Binomial(I(5), R(1, 3)), tv.Binomial(I(5), R(1, 2))),
        (tv.Poisson(I(2)), tv.Poisson(I(3))),
    ]
    for P, Q in pairs:
        want = _kl_quad(P, Q, pp)
        assert pr_close(pr_mp(tv.kl_divergence(P, Q)), want, 1e-12), repr(P)
        assert pr_close(pr_mp(tv.kl_divergence(P, Q, I(2))), want / mpmath.log(2), 1e-12)
        if P.kind != "Poisson":
            h = pr_mp(P.entropy())
            assert pr_close(pr_mp(tv.cross_entropy(P, Q)), h + want, 1e-12), repr(P)
    assert not pr_close(pr_mp(tv.kl_divergence(*pairs[2])), pr_mp(tv.kl_divergence(*pairs[3])))


def test_divergence_refusals_and_conditions(pp):
    I, R = pp.integer, pp.rational
    b, mu, s, a = (pp.symbol(n) for n in ("b", "mu", "s", "a"))
    cases = [
        (lambda: tv.kl_divergence(tv.Uniform(I(0), I(1)), tv.Uniform(I(0), R(1, 2))), "E-PROB-006", "b₁ ≤ b₂ fails"),
        (lambda: tv.kl_divergence(tv.Bernoulli(R(1, 2)), tv.Bernoulli(I(0))), "E-PROB-006", "q(1) > 0 fails"),
        (lambda: tv.kl_divergence(tv.Normal(I(0), I(1)), tv.Gamma(I(1), I(1))), "E-PROB-002", "D(Normal ‖ Gamma)"),
        (lambda: tv.cross_entropy(tv.Normal(I(0), I(1)), tv.Gamma(I(1), I(1))), "E-PROB-002", "H(Normal, Gamma)"),
        (lambda: tv.kl_divergence(tv.Binomial(I(3), R(1, 2)), tv.Binomial(I(4), R(1, 2))), "E-PROB-002",
         "D(Binomial(3, p₁) ‖ Binomial(4, p₂))"),
        (lambda: tv.cross_entropy(tv.Poisson(I(1)), tv.Poisson(I(2))), "E-PROB-004", "the Poisson entropy"),
        (lambda: tv.kl_divergence(tv.Normal(I(0), I(1)), tv.Normal(I(0), I(2)), I(1)), "E-PROB-001", "`base`"),
        (lambda: tv.mutual_information_independent(tv.Normal(I(0), I(1)), tv.Poisson(I(1)), I(1)), "E-PROB-001",
         "`base`"),
    ]
    for call, code, text in cases:
        with pytest.raises(tv.ProbabilityError) as info:
            call()
        assert info.value.code == code and text in str(info.value), str(info.value)
    assert str(tv.kl_divergence(tv.Uniform(I(0), R(1, 2)), tv.Uniform(I(0), I(1)))) == "log(2)"
    tv.kl_divergence(tv.Uniform(I(0), b), tv.Uniform(I(0), I(1)))
    assert tv.prob_side_conditions()[0] == "(1 + (b * -1)) ∈ NonNegative"
    assert pr_close(pr_mp(tv.kl_divergence(tv.Bernoulli(I(0)), tv.Bernoulli(R(1, 2)))), math.log(2))
    assert tv.prob_side_conditions() == []
    same = tv.Bernoulli(pp.symbol("q"))
    tv.kl_divergence(same, same)
    assert all("q(" not in c for c in tv.prob_side_conditions())
    assert pr_close(pr_mp(tv.cross_entropy(tv.Bernoulli(I(0)), tv.Bernoulli(R(1, 2)))), math.log(2))
    kl = tv.kl_divergence(tv.Normal(mu, s), tv.Normal(I(0), I(1)))
    env = {"mu": mpmath.mpf("0.5"), "s": mpmath.mpf("0.8")}
    want = mpmath.log(1 / env["s"]) + (env["s"] ** 2 + env["mu"] ** 2) / 2 - mpmath.mpf(1) / 2
    assert pr_close(pr_mp(kl, env), want, 1e-25)
    assert str(tv.mutual_information_independent(tv.Normal(mu, s), tv.Uniform(a, b))) == "0"
    assert tv.prob_side_conditions() == ["s > 0", "(b + (a * -1)) > 0"]
    assert str(tv.mutual_information_independent(tv.Normal(I(0), I(1)), tv.Poisson(I(1)))) == "0"
    assert tv.prob_side_conditions() == []
    tv.mutual_information_independent(tv.Normal(I(0), I(1)), tv.Poisson(I(1)), b)
    assert tv.prob_side_conditions() == ["b > 0", "(b + -1) ≠ 0"]


# ---------------------------------------------------------------- expectations


@pytest.mark.parametrize("family", CONTINUOUS + DISCRETE)
def test_expectations_against_quadrature(pp, family):
    d, _ = laws(pp)[family]
    x = pp.symbol("x")
    f = density(d, pp)
    payoffs = [x**2 + 3 * x]
    if family != "Poisson":
        payoffs += [tv.max(x - pp.integer(1), pp.integer(0)), tv.min(x, pp.rational(1, 2))]
    for g in payoffs:
        value = tv.expectation(g, x, d)
        want = support_integral(d, lambda v: pr_mp(g, {"x": mpmath.mpf(v)}) * f(v), kinks=(0.5, 1))
        assert pr_close(pr_mp(value), want, 1e-12), (family, str(g))


# A law whose parameter sits at an end of its range is a point mass at c: the mass function
# p^k·(1 − p)^(n − k) then meets 0⁰ = 1 at k = c. Every verified answer must be the point mass's.
DEGENERATE = [
    ("Bernoulli(0)", lambda I: tv.Bernoulli(I(0)), 0),
    ("Bernoulli(1)", lambda I: tv.Bernoulli(I(1)), 1),
    ("Binomial(9, 0)", lambda I: tv.Binomial(I(9), I(0)), 0),
    ("Binomial(9, 1)", lambda I: tv.Binomial(I(9), I(1)), 9),
]


@pytest.mark.parametrize("name,build,c", DEGENERATE, ids=[d[0] for d in DEGENERATE])
def test_degenerate_laws_are_point_masses(pp, name, build, c):
    d = build(pp.integer)
    x, t = pp.symbol("x"), pp.symbol("t")
    exact = [
        (d.mean(), c),
        (d.variance(), 0),
        (d.moment(3), c**3),
        (d.factorial_moment(2), c * (c - 1)),
        (d.cumulant(2), 0),
        (tv.expectation(x**2 + 3 * x, x, d), c**2 + 3 * c),
    ]
    for value, want in exact:
        assert pr_mp(value) == want, (name, str(value), want)
    for value, want in [(d.moment_generating_function(t), mpmath.exp(c * mpmath.mpf("0.7"))),
                        (tv.expectation(tv.exp(x), x, d), mpmath.exp(c))]:
        assert pr_close(pr_mp(value, {"t": mpmath.mpf("0.7")}), want, 1e-25), (name, str(value))


def test_exponential_moments_with_a_symbolic_rate(pp):
    x, lam = pp.symbol("x"), pp.symbol("lam")
    d = tv.Exponential(lam)
    for g, want in [(x, lambda l: 1 / l), (x**2, lambda l: 2 / l**2), (x**3, lambda l: 6 / l**3),
                    ((x + 1) ** 2, lambda l: 2 / l**2 + 2 / l + 1)]:
        value = tv.expectation(g, x, d)
        for l in ("0.35", "1", "2.75"):
            assert pr_close(pr_mp(value, {"lam": mpmath.mpf(l)}), want(mpmath.mpf(l)), 1e-25), (str(g), str(value))


def test_black_scholes_and_kinks(pp):
    I, R = pp.integer, pp.rational
    x, mu, K, t = (pp.symbol(n) for n in ("x", "mu", "K", "t"))
    call = tv.expectation(tv.max(x - K, I(0)), x, tv.LogNormal(mu, R(1, 2)))
    assert "K > 0" in tv.prob_side_conditions()
    env = {"mu": mpmath.mpf("0.1"), "K": mpmath.mpf("1.2")}
    s = mpmath.mpf("0.5")
    d1 = (env["mu"] - mpmath.log(env["K"]) + s**2) / s
    d2 = d1 - s
    ncdf = lambda v: (1 + mpmath.erf(v / mpmath.sqrt(2))) / 2
    want = mpmath.exp(env["mu"] + s**2 / 2) * ncdf(d1) - env["K"] * ncdf(d2)
    assert pr_close(pr_mp(call, env), want, 1e-20)
    tv.expectation(tv.max(x - I(100), I(0)), x, tv.LogNormal(mu, R(1, 2)))
    assert "K > 0" not in tv.prob_side_conditions()
    assert str(tv.expectation(tv.max(x - I(1), I(0)), x, tv.Uniform(I(0), I(2)))) == "1/4"
    assert pr_close(pr_mp(tv.expectation(tv.max(x + I(5), I(0)), x, tv.LogNormal(I(0), I(1)))), 5 + math.exp(0.5))
    assert tv.prob_side_conditions() == []
    assert pr_close(pr_mp(tv.expectation(tv.max(x, I(2) * x), x, tv.Normal(I(0), I(1)))), 1 / math.sqrt(2 * math.pi))
    mgf = tv.expectation(tv.exp(t * x), x, tv.Normal(mu, pp.symbol("s")))
    assert pr_close(pr_mp(mgf, {"t": mpmath.mpf("0.3"), "mu": mpmath.mpf(1), "s": mpmath.mpf(2)}),
                    mpmath.exp(0.3 + 0.5 * 0.36), 1e-20)


def test_expectation_refusals(pp):
    I, R = pp.integer, pp.rational
    x, lam = pp.symbol("x"), pp.symbol("lam")
    poisson = tv.Poisson(lam)
    assert str(tv.expectation(I(0), x, poisson)) == "0"
    third = tv.expectation(x**3, x, poisson)
    assert pr_close(pr_mp(third, {"lam": mpmath.mpf(2)}), 2 + 3 * 4 + 8)
    for g, text in ((x**13, "needs f to be a polynomial in the variate"), (tv.exp(x), "over Poisson needs f"),
                    ((x**2) ** 7, "polynomial degree 14 exceeds MAX_MOMENT_ORDER = 12")):
        with pytest.raises(tv.ProbabilityError) as info:
            tv.expectation(g, x, poisson)
        assert info.value.code == "E-PROB-002" and text in str(info.value)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.expectation(1 / x, x, tv.Uniform(I(0), I(1)))
    assert info.value.code == "E-PROB-006" and "E[f(X)] over Uniform does not converge" in str(info.value)
    with pytest.raises(tv.ProbabilityError) as info:
        tv.expectation(tv.log(1 + x**2), x, tv.Normal(I(0), I(1)))
    assert info.value.code == "E-PROB-003" and "∫_{" in str(info.value) and "integrate:" in str(info.value)
    assert tv.prob_side_conditions() == []
    watch = Stopwatch()
    with pytest.raises(tv.ProbabilityError) as info:
        tv.expectation(x, x, tv.Binomial(I(4294967295), R(1, 2)))
    assert info.value.code == "E-PROB-005" and "could not be evaluated" in str(info.value)
    assert watch.busy() < 10
    assert pr_close(pr_mp(tv.expectation(x, x, tv.Binomial(I(3), R(1, 3)))), 1)
    kinks = sum((tv.max(x - I(k), I(0)) for k in range(1, 6)), I(0))
    with pytest.raises(tv.ProbabilityError) as info:
        tv.expectation(kinks, x, tv.Exponential(I(1)))
    assert info.value.code == "E-PROB-002" and "more than 4 kinks" in str(info.value)
    four = sum((tv.max(x - I(k), I(0)) for k in range(1, 5)), I(0))
    assert pr_close(pr_mp(tv.expectation(four, x, tv.Exponential(I(1)))), sum(math.exp(-k) for k in range(1, 5)))


def test_affine_forms(pp):
    I = pp.integer
    X, Y, a, s = (pp.symbol(n) for n in ("X", "Y", "a", "s"))
    variates = [(X, tv.Normal(I(1), I(2))), (Y, tv.Poisson(I(4)))]
    tv.Normal(I(0), s).variance()
    before = tv.prob_side_conditions()
    assert str(tv.expectation_affine(2 * X + 3 * Y + 5, variates)) == "19"
    assert str(tv.variance_affine_independent(2 * X + 3 * Y + 5, variates)) == "52"
    assert tv.prob_side_conditions() == before
    normal_s = [(X, tv.Normal(I(0), s))]
    assert str(tv.expectation_affine(a * X, normal_s)) == "0"
    assert pr_close(pr_mp(tv.variance_affine_independent(a * X, normal_s), {"a": 3, "s": 2}), 36)
    assert str(tv.expectation_affine(a + 1, [])) == str(tv.simplify(a + 1).value)
    assert str(tv.variance_affine_independent(a + 1, variates)) == "0"
    unused = [(X, tv.Normal(I(0), I(1))), (Y, tv.Normal(I(0), I(1)))]
    assert str(tv.expectation_affine(X + 1, unused)) == "1"
    for expr, vs, text in ((X * Y, variates, "involves more than one variate"), (X**2, variates, "is not affine in `X`"),
                           (tv.exp(X), variates, "is not affine in `X`"),
                           (X + 1, [(X, tv.Normal(I(0), I(1))), (X, tv.Normal(I(0), I(1)))], "more than one variate")):
        with pytest.raises(tv.ProbabilityError) as info:
            tv.expectation_affine(expr, vs)
        assert info.value.code == "E-PROB-002" and text in str(info.value)
    with pytest.raises(TypeError, match="argument 'variates'"):
        tv.expectation_affine(X, "XY")
    with pytest.raises(ValueError) as info:
        tv.expectation_affine(X, [(X, tv.Normal(I(0), I(1)), 3)])
    assert str(info.value) == "expected tuple of length 2, but got tuple of length 3"
    with pytest.raises(TypeError, match="argument 'variates'"):
        tv.variance_affine_independent(X, [(X, 3)])
    other = tv.ExprPool()
    with pytest.raises(tv.PoolError, match="variates"):
        tv.expectation_affine(X, [(other.symbol("X"), tv.Normal(other.integer(0), other.integer(1)))])


# ---------------------------------------------------------------- the channel, budgets, cancellation


def test_channel_is_per_thread_and_replaced_by_each_call(pp):
    I = pp.integer
    x = pp.symbol("x")
    seen = []
    worker = threading.Thread(target=lambda: seen.append(tv.prob_side_conditions()))
    worker.start()
    worker.join()
    assert seen == [[]]
    g = tv.Gamma(I(3), pp.rational(4, 5))
    g.cdf(x)
    assert tv.prob_side_conditions() == tv.prob_side_conditions() == ["x > 0"]
    worker = threading.Thread(target=lambda: seen.append(tv.prob_side_conditions()))
    worker.start()
    worker.join()
    assert seen[-1] == []
    with pytest.raises(TypeError):
        g.cdf(3)
    assert tv.prob_side_conditions() == ["x > 0"]
    g.cdf(I(1))
    assert tv.prob_side_conditions() == []
    g.cdf(x)
    with pytest.raises(tv.ProbabilityError):
        tv.Poisson(I(1)).cdf(x)
    assert tv.prob_side_conditions() == []


def test_budget_and_cancellation(pp):
    I = pp.integer
    x, s, t = pp.symbol("x"), pp.symbol("s"), pp.symbol("t")
    tv.Gamma(I(3), I(1)).cdf(x)
    tv.push_budget(max_steps=2000)
    try:
        with pytest.raises(tv.BudgetExceededError) as info:
            tv.Normal(I(0), s).variance()
    finally:
        tv.pop_budget()
    assert info.value.code == "E-BUDGET-002"
    assert tv.prob_side_conditions() == []
    tv.push_budget(max_steps=3000)
    try:
        with pytest.raises(tv.BudgetExceededError):
            tv.expectation(tv.max(x - pp.symbol("K"), I(0)), x, tv.LogNormal(pp.symbol("mu"), I(1)))
    finally:
        tv.pop_budget()
    assert tv.prob_side_conditions() == []
    with pytest.raises(tv.BudgetExceededError) as info:
        tv.Beta(I(4294967295), I(4294967295)).cdf(x)
    assert info.value.code == "E-BUDGET-002"
    # The channel is the thread's own: the cancelled thread reads it.
    left = []

    def run():
        try:
            for _ in range(200):
                tv.Gamma(pp.symbol("k"), pp.symbol("th")).characteristic_function(t)
        finally:
            left.append(tv.prob_side_conditions())

    error = budgets.cancelled_from_another_thread(run, 0.05)
    assert error is not None and error.code == "E-BUDGET-003", error
    assert left[-1] == []
    assert str(tv.Normal(I(0), s).variance()) == "s^2"
