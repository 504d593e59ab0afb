"""The eleven integer-sequence functions against SymPy and against their definitions; caps and
argument errors."""
import math
from fractions import Fraction
from itertools import product

import pytest

import talvoro
from budgets import assert_stops

sympy = pytest.importorskip("sympy")
from sympy.functions.combinatorial.numbers import stirling  # noqa: E402


def test_values_against_sympy():
    for n in list(range(0, 40)) + [97, 200]:
        assert talvoro.partition_number(n) == sympy.functions.combinatorial.numbers.partition(n)
        assert talvoro.bernoulli_number(n) == Fraction(str(sympy.bernoulli(n) if n != 1 else sympy.Rational(-1, 2)))
        assert talvoro.euler_number(n) == sympy.euler(n)
        assert talvoro.harmonic_number(n) == Fraction(str(sympy.harmonic(n)))
    for n, k in product(range(0, 12), repeat=2):
        assert talvoro.stirling_second(n, k) == stirling(n, k, kind=2)
        assert talvoro.stirling_first_unsigned(n, k) == stirling(n, k, kind=1)
        assert talvoro.stirling_first(n, k) == stirling(n, k, kind=1, signed=True)
    for n in range(1, 200):
        assert talvoro.moebius_mu(n) == sympy.mobius(n)
        for k in (0, 1, 3):
            assert talvoro.divisor_sigma(k, n) == sympy.divisor_sigma(n, k)
    for n in (0, 1, 2, 6, 30, 105, 210, 1001):
        x = sympy.symbols("x")
        expected = sympy.Poly(sympy.cyclotomic_poly(n, x), x).all_coeffs()[::-1] if n else [1]
        assert talvoro.cyclotomic_polynomial_coeffs(n) == expected


def brute_force_squares(k, n):
    r = int(n ** 0.5) + 1
    return sum(1 for v in product(range(-r, r + 1), repeat=k) if sum(c * c for c in v) == n)


def test_sums_of_squares_by_counting():
    for k in (1, 2, 3, 4, 6):
        for n in (0, 1, 5, 9, 10, 13):
            assert talvoro.sum_of_squares(k, n) == brute_force_squares(k, n)
    assert talvoro.sum_of_squares(4, 10 ** 30) == 8 * sum(d for d in sympy.divisors(10 ** 30) if d % 4)


def test_result_types_and_text_arguments():
    assert type(talvoro.bernoulli_number(4)) is Fraction and talvoro.bernoulli_number(3) == 0
    assert type(talvoro.harmonic_number(0)) is Fraction
    assert type(talvoro.partition_number(5)) is int and talvoro.partition_number(100) == 190569292
    assert talvoro.moebius_mu("30") == -1 and talvoro.divisor_sigma(1, " 12 ") == 28
    assert talvoro.divisor_sigma(2 ** 64 - 1, 1) == 1
    assert talvoro.stirling_first(3, 2) == -3 and talvoro.euler_number(6) == -61


@pytest.mark.parametrize("call,exc,code,text", [
    (lambda: talvoro.moebius_mu(0), talvoro.ArithmeticError, "E-NT-002", "expected a positive integer"),
    (lambda: talvoro.moebius_mu(-5), talvoro.ArithmeticError, "E-NT-002", "expected a non-negative integer"),
    (lambda: talvoro.moebius_mu(2.5), talvoro.ArithmeticError, "E-NT-001", "invalid decimal integer string"),
    (lambda: talvoro.sum_of_squares(0, "not a number"), talvoro.ArithmeticError, "E-NT-002",
     "the number of squares k must be at least 1"),
    (lambda: talvoro.sum_of_squares(3, 10 ** 12 + 1), talvoro.ArithmeticError, "E-NT-006",
     "sum_of_squares refuses arguments above 1000000000000 here"),
    (lambda: talvoro.stirling_second(10001, 0), talvoro.ArithmeticError, "E-NT-006",
     "stirling_second refuses arguments above 10000"),
    (lambda: talvoro.partition_number(1000001), talvoro.ArithmeticError, "E-NT-006", "partition_number"),
    (lambda: talvoro.euler_number(20001), talvoro.ArithmeticError, "E-NT-006", "euler_number"),
    (lambda: talvoro.cyclotomic_polynomial_coeffs(2 ** 40), talvoro.ArithmeticError, "E-NT-006",
     "cyclotomic_polynomial (degree phi(n)) refuses arguments above 16777216"),
    (lambda: talvoro.divisor_sigma(2 ** 63, 3), talvoro.BudgetExceededError, "E-BUDGET-006", ""),
])
def test_refusals(call, exc, code, text):
    with pytest.raises(exc) as info:
        call()
    assert info.value.code == code and text in str(info.value)


def test_machine_arguments():
    with pytest.raises(OverflowError):
        talvoro.euler_number(-1)
    with pytest.raises(TypeError, match="argument 'n'"):
        talvoro.partition_number(1.0)
    assert issubclass(talvoro.ArithmeticError, talvoro.NumberTheoryError)
    assert talvoro.stirling_second(10000, 10000) == 1


def test_sums_of_many_squares_at_the_cap_by_their_divisor_formulas():
    # r_8(n) = 16·Σ_{d | n} (−1)^(n + d)·d³ and r_6(n) = 16·Σ χ(n/d)·d² − 4·Σ χ(d)·d² (χ the
    # character mod 4): their values at n = 10⁵ have a few dozen bits, and they were refused on an
    # estimate of 26 GB that counted n·bits(k) bits for each coefficient of the theta series.
    chi = lambda m: 0 if m % 2 == 0 else (1 if m % 4 == 1 else -1)
    for n in (10 ** 5, 99991, 65536):
        divisors = sympy.divisors(n)
        assert talvoro.sum_of_squares(8, n) == 16 * sum((-1) ** (n + d) * d ** 3 for d in divisors)
        assert talvoro.sum_of_squares(6, n) == 16 * sum(chi(n // d) * d * d for d in divisors) - 4 * sum(
            chi(d) * d * d for d in divisors)


@pytest.mark.serial
@pytest.mark.parametrize("call", [lambda: talvoro.harmonic_number(999983), lambda: talvoro.bernoulli_number(50000),
                                  lambda: talvoro.divisor_sigma(999983, 2**64),
                                  lambda: talvoro.sum_of_squares(3, 10 ** 12), lambda: talvoro.sum_of_squares(5, 10 ** 12)],
                         ids=["harmonic", "bernoulli", "divisor_sigma", "three_squares", "five_squares"])
def test_one_long_flint_call_is_estimated_against_the_wall_budget(call):
    # H_999983 and σ_999983(2⁶⁴) take seconds and B_50000 a few tenths in one FLINT call that no
    # checkpoint reaches; r_3 and r_5 at 10¹² sum 10⁶ terms of seconds in all, each polled.
    assert_stops(call, 20)


def _primes_upto(n):
    sieve = bytearray([1]) * (n + 1)
    sieve[:2] = b"\0\0"
    for p in range(2, int(n ** 0.5) + 1):
        if sieve[p]:
            sieve[p * p::p] = bytearray(len(sieve[p * p::p]))
    return [p for p in range(n + 1) if sieve[p]]


# Large rational results (parts of thousands of bits, which are handed to Fraction as coprime
# without its own gcd): the values by their definitions, and each a Fraction in lowest terms with a
# positive denominator whose equality and hash agree with one built and reduced by Python.
@pytest.mark.parametrize("kind,n", [("harmonic", 3000), ("harmonic", 4001), ("bernoulli", 1500),
                                    ("bernoulli", 2602)])
def test_large_rational_results_are_fractions_in_lowest_terms(kind, n):
    if kind == "harmonic":
        value = talvoro.harmonic_number(n)
        assert value == sum(Fraction(1, k) for k in range(1, n + 1))
    else:
        value = talvoro.bernoulli_number(n)
        # von Staudt–Clausen: B_n + Σ 1/p over the primes p with (p − 1) | n is an integer, and
        # B_n has the sign (−1)^(n/2 + 1).
        assert (value + sum(Fraction(1, p) for p in _primes_upto(n + 1) if n % (p - 1) == 0)).denominator == 1
        assert (value > 0) == ((n // 2) % 2 == 1)
    assert type(value) is Fraction
    num, den = value.numerator, value.denominator
    assert num.bit_length() + den.bit_length() > 8192
    assert den > 0 and math.gcd(num, den) == 1
    rebuilt = Fraction(num * 3, den * 3)
    assert value == rebuilt and hash(value) == hash(rebuilt)
