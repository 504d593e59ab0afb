"""Integer number theory, modular methods, integer relations, LLL rows and factorisation
modulo a prime.

Modular images of polynomials are checked against coefficients reduced by hand, lifts against
every image they come from, and the Mignotte bound against the coefficients of true factors."""
import math
import os
import random
import subprocess
import sys
import threading
import time
from decimal import Decimal, getcontext
from fractions import Fraction

import pytest

import talvoro
from talvoro import (BudgetExceededError, FactorError, LatticeError, ModularError, MultiPoly, NumberTheoryError,
                     PslqError)
import budgets
from test_polynomials import mul_terms, terms_of


@pytest.fixture(autouse=True)
def clean_state():
    talvoro.clear_cancel()
    yield
    talvoro.clear_cancel()
    while talvoro.is_budget_active():
        talvoro.pop_budget()


def raises(exc, fn, *args, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    return info.value


REMEDIATION = {
    "E-NT-001": "pass arbitrary-precision integers as decimal strings without spaces",
    "E-NT-002": "check parity, positivity, and defined ranges",
    "E-NT-003": "verify solvability: residue in ⟨base⟩, or quadratic residue for k=2",
    "E-NT-004": "use a prime field modulus where the FLINT primitives apply",
    "E-NT-005": "use sqrt (k=2) or primes with gcd(k,p−1)=1; Tonelli–Shanks chains are deferred",
}


# (call, code, message)
NT_ERRORS = [
    (lambda: talvoro.nt_isprime(0), "E-NT-002", "isprime expects a positive integer"),
    (lambda: talvoro.nt_isprime(-7), "E-NT-002", "isprime expects a positive integer"),
    (lambda: talvoro.nt_isprime("12a"), "E-NT-001", "invalid decimal integer string"),
    (lambda: talvoro.nt_isprime(7.0), "E-NT-001", "invalid decimal integer string"),
    (lambda: talvoro.nt_isprime("_1"), "E-NT-001", "invalid decimal integer string"),
    (lambda: talvoro.nt_isprime("+-1"), "E-NT-001", "invalid decimal integer string"),
    (lambda: talvoro.nt_factorint(0), "E-NT-002", "factorint(0) is undefined"),
    (lambda: talvoro.nt_totient(0), "E-NT-002", "expected a positive integer"),
    (lambda: talvoro.nt_totient(-5), "E-NT-002", "expected a non-negative integer"),
    (lambda: talvoro.nt_jacobi(2, 4), "E-NT-002", "Jacobi denominator must be odd and greater than 1"),
    (lambda: talvoro.nt_jacobi(2, 1), "E-NT-002", "Jacobi denominator must be odd and greater than 1"),
    (lambda: talvoro.nt_jacobi(2, -3), "E-NT-002", "expected a non-negative integer"),
    (lambda: talvoro.nt_nthroot_mod(4, 0, "x"), "E-NT-001", "root degree must be ≥ 1"),
    (lambda: talvoro.nt_nthroot_mod(3, 2, 7), "E-NT-003", "no discrete logarithm or modular root exists"),
    (lambda: talvoro.nt_nthroot_mod(2, 3, 7), "E-NT-005", "nth root modulo p requires k=2 or gcd(k,p−1)=1"),
    (lambda: talvoro.nt_nthroot_mod(2, 3, 9), "E-NT-004", "operation requires a prime modulus"),
    (lambda: talvoro.nt_nthroot_mod(2, 3, 1), "E-NT-004", "operation requires a prime modulus"),
    (lambda: talvoro.nt_nthroot_mod(2, 3, 0), "E-NT-002", "expected a positive integer"),
    (lambda: talvoro.nt_discrete_log(1, 3, 1), "E-NT-002", "modulus must be at least 2"),
    (lambda: talvoro.nt_discrete_log(1, 3, -2), "E-NT-002", "expected a non-negative integer"),
    (lambda: talvoro.nt_discrete_log(1, 3, 8), "E-NT-004", "operation requires a prime modulus"),
    (lambda: talvoro.nt_discrete_log(3, 0, 7), "E-NT-003", "no discrete logarithm or modular root exists"),
    (lambda: talvoro.nt_discrete_log(3, 1, 7), "E-NT-003", "no discrete logarithm or modular root exists"),
]


@pytest.mark.parametrize("call, code, message", NT_ERRORS)
def test_number_theory_errors(call, code, message):
    e = raises(NumberTheoryError, call)
    assert e.code == code
    assert e.remediation == REMEDIATION[code]
    assert e.span is None
    assert str(e) == f"[{code}] {message}\nRemediation: {REMEDIATION[code]}"


def test_number_theory_values():
    assert talvoro.nt_isprime(1) is False
    assert talvoro.nt_isprime("97") is True and talvoro.nt_isprime(97) is True
    assert talvoro.nt_isprime(2**127 - 1) is True and talvoro.nt_isprime(2**128 + 1) is False
    assert talvoro.nt_isprime(True) is False  # bool is an int: 1
    assert talvoro.nt_factorint(-12) == (-1, [("2", 2), ("3", 1)])
    assert talvoro.nt_factorint(1) == (1, [])
    assert talvoro.nt_factorint(" -1_000 ") == (-1, [("2", 3), ("5", 3)])
    assert talvoro.nt_nextprime(-5) == "2"
    assert talvoro.nt_nextprime(10**30, proved=False) == str(10**30 + 57)
    assert talvoro.nt_totient("10") == "4"
    assert talvoro.nt_jacobi(2, 15) == 1
    assert talvoro.nt_nthroot_mod(4, 2, 7) in ("2", "5")
    assert talvoro.nt_discrete_log(1, 3, 7) == "0"
    assert talvoro.nt_discrete_log(6, 3, 7) == "3"
    assert talvoro.nt_discrete_log(0, 0, 7) == "1"


def test_number_theory_results_check_out():
    # Factorisations multiply back to n and consist of primes, beyond a word too.
    for n in [2**64 + 1, -(3**40) * 7 * (2**61 - 1), 600851475143, 10**25 + 13]:
        sign, factors = talvoro.nt_factorint(n)
        product = sign
        for p, e in factors:
            assert talvoro.nt_isprime(p)
            product *= int(p) ** e
        assert product == n
        assert [int(p) for p, _ in factors] == sorted(int(p) for p, _ in factors)
    # Roots are roots; the discrete logarithm is the smallest exponent.
    p = 10**30 + 57
    for a, k in [(17, 5), (-123456789, 7), (16, 2)]:
        assert pow(int(talvoro.nt_nthroot_mod(a, k, p)), k, p) == a % p
    for p in [101, 1009]:
        for b in [2, 3, 10, p - 1]:
            seen = {}
            for e in range(p - 1):
                seen.setdefault(pow(b, e, p), e)
            for r in range(1, p, 7):
                if r in seen:
                    assert talvoro.nt_discrete_log(r, b, p) == str(seen[r])
                else:
                    raises(NumberTheoryError, talvoro.nt_discrete_log, r, b, p)
    # Totient by its product formula.
    n = (2**61 - 1) ** 2 * 1000003
    assert talvoro.nt_totient(n) == str((2**61 - 1) * (2**61 - 2) * 1000002)


def test_number_theory_argument_conversion():
    e = raises(TypeError, talvoro.nt_nthroot_mod, 4, "2", 7)
    assert str(e).startswith("argument 'k': ")
    raises(OverflowError, talvoro.nt_nthroot_mod, 4, -1, 7)
    e = raises(TypeError, talvoro.nt_nextprime, 7, proved=1)
    assert str(e) == "argument 'proved': 'int' object cannot be converted to 'PyBool'"

    class Exploding:
        def __str__(self):
            raise KeyError("no text")

    raises(KeyError, talvoro.nt_isprime, Exploding())
    assert talvoro.nt_isprime.__text_signature__ == "(n)"
    assert talvoro.nt_nextprime.__text_signature__ == "(n, proved=True)"
    assert talvoro.nt_discrete_log.__text_signature__ == "(residue, base, modulus)"


def test_factorint_with_and_without_a_budget():
    # The same answers inside a frame without limits as without a frame, also for a number
    # beyond 160 bits whose large factors no smooth bound splits: two primes of 82 bits.
    p = int(talvoro.nt_nextprime(2**82))
    q = int(talvoro.nt_nextprime(p))
    numbers = [-12, 2**64 + 1, 3**5 * (2**89 - 1) ** 2, p * q]
    plain = [talvoro.nt_factorint(n) for n in numbers]
    talvoro.push_budget(seed=1)
    try:
        framed = [talvoro.nt_factorint(n) for n in numbers]
    finally:
        talvoro.pop_budget()
    assert framed == plain
    assert plain[-1] == (1, [(str(p), 1), (str(q), 1)])

    talvoro.push_budget(max_steps=2)
    try:
        e = raises(BudgetExceededError, talvoro.nt_factorint, p * q)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-002"


def hard_semiprime_factors():
    """Two primes of about 98 bits: their product has no factor the elliptic curves find, and
    the quadratic sieve takes seconds on it."""
    return int(talvoro.nt_nextprime(2**97 + 12345)), int(talvoro.nt_nextprime(2**99 + 999))


@pytest.mark.serial
def test_factorint_stops_during_the_sieve_and_leaves_no_relation_file():
    """A 196-bit product of two 98-bit primes takes seconds in the quadratic sieve: a cancel from
    another thread or a wall budget stops it with the budget error, and the sieve's relation file
    is removed (serial; a sieve of another test run on the machine keeps its own file open, which
    tells it apart)."""
    import glob

    p, q = hard_semiprime_factors()
    before = set(glob.glob("/tmp/siqs*"))
    for delay in (0.1, 0.6):
        error = budgets.cancelled_from_another_thread(lambda: talvoro.nt_factorint(p * q), delay)
        assert error is not None and error.code == "E-BUDGET-003"
        talvoro.clear_cancel()
    budgets.assert_stops(lambda: talvoro.nt_factorint(p * q), 150)
    assert not [f for f in set(glob.glob("/tmp/siqs*")) - before if not _open_in_another_process(f)]


def _open_in_another_process(path):
    """Whether a process other than this one holds the file open: the relation file of a sieve
    running elsewhere at the same time (another test run on the machine), not one this process
    left behind."""
    import glob
    import os

    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        pid = int(fd.split("/")[2])
        if pid == os.getpid():
            continue
        try:
            if os.readlink(fd) == path:
                return True
        except OSError:
            continue
    return False


def test_factorint_counts_the_sieve_against_the_memory_budget():
    """The sieve's tables (a 2^20-word hash table among them) are checked against max_bytes
    before they are made."""
    p, q = hard_semiprime_factors()
    talvoro.push_budget(max_bytes=1 << 20)
    try:
        e = raises(BudgetExceededError, talvoro.nt_factorint, p * q)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-004"


def test_factorint_of_composites_beyond_the_direct_size():
    """Above 120 bits factorint runs its own steps: elliptic curves, then the sieve. The answers
    are checked against the primes the numbers are built from."""
    a, b = 118302187, 1152464978914411
    c, d = 17571183097204505323, 205907992291359737
    cases = {
        b * b * c: {b: 2, c: 1},                     # a square times a prime, left to the sieve
        3**3 * a * b * b * c * d * d: {3: 3, a: 1, b: 2, c: 1, d: 2},
        (2**31 - 1) * (2**61 - 1) * (2**89 - 1): {2**31 - 1: 1, 2**61 - 1: 1, 2**89 - 1: 1},
        -(a**3) * (2**127 - 1): {a: 3, 2**127 - 1: 1},
    }
    for n, factors in cases.items():
        sign, got = talvoro.nt_factorint(n)
        assert sign == (-1 if n < 0 else 1)
        assert got == [(str(k), v) for k, v in sorted(factors.items())]


def test_discrete_log_stops_on_budget_and_cancellation():
    p = 2**127 - 1  # a search over 2^127 exponents
    talvoro.push_budget(max_steps=20)
    try:
        e = raises(BudgetExceededError, talvoro.nt_discrete_log, 5, 3, p)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-002"

    # The search runs without the interpreter lock, so another thread can cancel it.
    error = budgets.cancelled_from_another_thread(lambda: talvoro.nt_discrete_log(5, 3, p), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


# A child process with an 8 GiB address space: FLINT's own proof of primality of 2^11213 − 1
# needs a table of trial primes beyond that, and an allocation FLINT cannot make aborts the
# interpreter. The proof here (Morrison's theorem, n + 1 being a power of two) needs no table.
_HUGE_PRIME_CHILD = """
import resource, sys, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
n = 2**11213 - 1
answers = [talvoro.nt_isprime(n), talvoro.nt_factorint(n) == (1, [(str(n), 1)]), talvoro.nt_totient(n) == str(n - 1)]
talvoro.push_budget(max_bytes=1 << 30)
answers.append(talvoro.nt_isprime(n))
talvoro.pop_budget()
# What needs no proof still works under the limit: a power of two, a number with a small factor.
assert talvoro.nt_factorint(2**11213) == (1, [("2", 11213)])
assert talvoro.nt_totient(2**11213) == str(2**11212)
assert talvoro.nt_isprime(2**11213 + 1) is False
print(" ".join(map(str, answers)))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves more address space than the limit allows")
def test_primality_proofs_under_a_tight_address_space_do_not_abort():
    child = subprocess.run([sys.executable, "-c", _HUGE_PRIME_CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["True"] * 4


def test_primality_of_a_huge_mersenne_prime_stops_on_the_budget():
    """2^44497 − 1 passes the strong test to base 2; its proof (about a minute) checkpoints
    throughout, so a step budget stops it (and composites are still answered)."""
    n = 2**44497 - 1
    talvoro.push_budget(max_steps=200)
    try:
        e = raises(BudgetExceededError, talvoro.nt_isprime, n)
        assert e.code == "E-BUDGET-002"
    finally:
        talvoro.pop_budget()
    assert (n + 2) % 3 == 0 and talvoro.nt_isprime(n + 2) is False  # 2^44497 + 1


def test_primality_and_totient_agree_with_sympy():
    sympy = pytest.importorskip("sympy")
    numbers = [2**127 - 1, 2**521 - 1, 2**607 - 1, 10**300 + 1, 2**521 + 2, 3**200 + 2, (2**89 - 1) * (2**107 - 1),
               2**200 - 1, 7**90]
    for n in numbers:
        assert talvoro.nt_isprime(n) == sympy.isprime(n), n
    # φ(p) = p − 1, φ(pq) = (p − 1)(q − 1) for the Mersenne primes 2^89 − 1 and 2^107 − 1,
    # φ(7^90) = 6·7^89.
    known = {2**127 - 1: 2**127 - 2, 2**521 - 1: 2**521 - 2, (2**89 - 1) * (2**107 - 1): (2**89 - 2) * (2**107 - 2),
             7**90: 6 * 7**89, 2**200 - 1: sympy.totient(2**200 - 1)}
    for n, phi in known.items():
        assert int(talvoro.nt_totient(n)) == phi, n
    assert int(talvoro.nt_nextprime(10**200)) == sympy.nextprime(10**200)


def test_primality_and_next_prime_stop_on_cancellation():
    """The strong test and the candidate loop of nt_nextprime run without the interpreter lock and
    poll cancellation."""
    results = {}

    def run(name, fn, arg):
        try:
            fn(arg)
            results[name] = "answered"
        except BudgetExceededError as exc:
            results[name] = exc.code

    workers = [threading.Thread(target=run, args=("isprime", talvoro.nt_isprime, 2**44497 - 1)),
               threading.Thread(target=run, args=("nextprime", talvoro.nt_nextprime, 10**1000))]
    for w in workers:
        w.start()
    # Early enough that nextprime is still in its candidate loop (a few tenths of a second here);
    # should a faster machine have left it, the cancel reaches its proof, which takes minutes, as
    # the strong test of isprime takes a minute.
    time.sleep(0.05 * budgets.SCALE)
    talvoro.request_cancel()
    for w in workers:
        w.join(30)
    assert not any(w.is_alive() for w in workers)
    assert results == {"isprime": "E-BUDGET-003", "nextprime": "E-BUDGET-003"}


def test_next_prime_stops_on_cancellation_while_proving():
    """nt_nextprime(10**1000) finds its probable prime in about 0.3 s, then proves it (minutes):
    a cancellation a second later reaches the proof."""
    error = budgets.cancelled_from_another_thread(lambda: talvoro.nt_nextprime(10**1000), 1.5)
    assert error is not None and error.code == "E-BUDGET-003"


def test_primality_of_strong_pseudoprimes_and_carmichael_numbers():
    """Arnault's 397-digit strong pseudoprime to every prime base below 307 (FLINT's own proof
    does not end on it) and Carmichael numbers (6k + 1)(12k + 1)(18k + 1) are composite; their
    prime factors are prime (sympy is the independent truth)."""
    sympy = pytest.importorskip("sympy")
    p1 = int("29674495668685510550154174642905332730771991799853043350995075531276838753171770199594238596428121188"
             "033664754218345562493168782883")
    factors = [p1, 313 * (p1 - 1) + 1, 353 * (p1 - 1) + 1]
    assert talvoro.nt_isprime(math.prod(factors)) is False
    for k in (2**100 + 8580, 2**200):
        carmichael = [6 * k + 1, 12 * k + 1, 18 * k + 1]
        n = math.prod(carmichael)
        assert talvoro.nt_isprime(n) is False
        for f in carmichael:
            assert talvoro.nt_isprime(f) == sympy.isprime(f), f
    for f in factors:
        assert talvoro.nt_isprime(f) is True


# ---------------------------------------------------------------- modular methods

@pytest.mark.parametrize("n, m, expected", [
    (34, 101, ("1", "3")),
    ("34", "101", ("1", "3")),
    (1, 1, None),
    (3, 7, None),
    (50, 101, ("-1", "2")),
    (7, 11, None),
    (0, 11, ("0", "1")),
    (-3 * 76, 101, ("-3", "4")),
    # Half-gcd reaches -2/2 for 3 modulo 8; 2 is not a unit modulo 8 and -1 is not 3 there.
    (3, 8, None),
    (5, " 8 ", None),
])
def test_rational_reconstruction(n, m, expected):
    assert talvoro.modular_rational_reconstruction(n, m) == expected


def test_rational_reconstruction_recovers_fractions():
    m = 2**127 - 1
    for a, b in [(355, 113), (-22, 7), (1, 10**18), (10**18, 3)]:
        n = a * pow(b, -1, m) % m
        got = talvoro.modular_rational_reconstruction(str(n), m)
        assert Fraction(int(got[0]), int(got[1])) == Fraction(a, b)


def test_rational_reconstruction_stops_on_the_budget():
    talvoro.push_budget(max_steps=2)
    try:
        e = raises(BudgetExceededError, talvoro.modular_rational_reconstruction, 2**199000 + 12345, 3**126000)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-002"


@pytest.mark.parametrize("avoid, used, expected", [
    (0, [], 2), (6, [], 5), (0, [2, 3], 5), (-6, [], 5), ("35", [2, 3], 11), (2 * 3 * 5 * 7, (11,), 13),
])
def test_select_lucky_prime(avoid, used, expected):
    assert talvoro.modular_select_lucky_prime(avoid, used) == expected


@pytest.mark.parametrize("call, exc, text", [
    (lambda: talvoro.modular_select_lucky_prime("3x5", []), ValueError, "invalid integer for avoid_divisor"),
    (lambda: talvoro.modular_select_lucky_prime(1.5, []), ValueError, "invalid integer for avoid_divisor"),
    (lambda: talvoro.modular_select_lucky_prime(None, []), ValueError, "invalid integer for avoid_divisor"),
    (lambda: talvoro.modular_rational_reconstruction("n", 7), ValueError, "invalid integer for n"),
    (lambda: talvoro.modular_rational_reconstruction(3, 7.0), ValueError, "invalid integer for m"),
    # `used` is converted before the divisor.
    (lambda: talvoro.modular_select_lucky_prime("bad", "23"), TypeError, "argument 'used': Can't extract `str` to `Vec`"),
    (lambda: talvoro.modular_select_lucky_prime(0, [-1]), OverflowError, None),
])
def test_modular_argument_errors(call, exc, text):
    e = raises(exc, call)
    if text is not None:
        assert str(e) == text


# ---------------------------------------------------------------- modular images of MultiPoly

P64 = 18446744073709551557  # the largest prime below 2^64


def trimmed(e):
    """An exponent tuple without trailing zeros, as MultiPolyFp.terms keys it."""
    e = list(e)
    while e and e[-1] == 0:
        e.pop()
    return tuple(e)


def reduced_by_hand(terms, p):
    return {trimmed(e): c % p for e, c in terms.items() if c % p}


def modular_error(call, code, message):
    e = raises(ModularError, call)
    assert e.code == code
    assert str(e).split("\nRemediation: ")[0] == f"[{code}] {message}"
    return e


@pytest.fixture
def xy(pool):
    return pool.symbol("x"), pool.symbol("y")


def sample_polys(x, y):
    """(MultiPoly, number of variables) pairs with small, negative, huge and vanishing coefficients."""
    return [
        (MultiPoly.from_symbolic(3 * x - 5, [x]), 1),
        (MultiPoly.from_symbolic(x**2 * 14 - 7 * x + 21, [x]), 1),
        (MultiPoly.from_symbolic((2**100 + 3) * x**3 * y - (3**70) * y**2 + 5 * x * y - 1, [x, y]), 2),
        (MultiPoly.from_symbolic((x - 2 * y + 7) ** 5, [x, y]), 2),
        (MultiPoly.from_symbolic(-(2**64) * y + 2**64 - 1, [x, y]), 2),
        (MultiPoly.from_symbolic(x - x, [x, y]), 2),
    ]


def test_modular_reduce_agrees_with_reducing_each_coefficient(xy):
    x, y = xy
    for poly, nvars in sample_polys(x, y):
        terms = terms_of(poly, nvars)
        for p in (2, 3, 7, 65537, 2**61 - 1, P64):
            r = talvoro.modular_reduce(poly, p)
            assert isinstance(r, talvoro.MultiPolyFp) and r.modulus == p
            assert r.terms == reduced_by_hand(terms, p)
            assert all(0 < c < p for c in r.terms.values())
    # The example of the documentation: 3x - 5 modulo 7 has the residues 3 and 2.
    assert talvoro.modular_reduce(MultiPoly.from_symbolic(3 * x - 5, [x]), 7).terms == {(): 2, (1,): 3}
    assert talvoro.modular_reduce(MultiPoly.from_symbolic(14 - 7 * x + x**2, [x]), 7).terms == {(2,): 1}


@pytest.mark.parametrize("p", [0, 1, 8, 2**32 + 1, 2**64 - 1])
def test_modular_reduce_refuses_a_modulus_that_is_not_prime(x, p):
    modular_error(lambda: talvoro.modular_reduce(MultiPoly.from_symbolic(3 * x - 5, [x]), p),
                  "E-MOD-001", f"invalid modulus {p}: must be prime ≥ 2")


def lift_checked(images, primes):
    """The lift of the images, checked against each of them and against the symmetric range."""
    lifted = talvoro.modular_lift_crt(images, primes)
    assert isinstance(lifted, MultiPoly)
    nvars = max([len(e) for im in images for e in im.terms] + [1])
    terms = terms_of(lifted, nvars)
    m = math.lcm(*primes)
    for im, p in zip(images, primes):
        assert reduced_by_hand(terms, p) == im.terms
    assert all(m // 2 - m < c <= m // 2 for c in terms.values())
    return lifted, terms


def test_modular_lift_crt_rebuilds_polynomials_from_their_images(xy):
    x, y = xy
    primes = [1000003, 999983, 2**31 - 1, P64, 65537]
    m = math.prod(primes)
    for poly, nvars in sample_polys(x, y):
        want = {trimmed(e): c for e, c in terms_of(poly, nvars).items()}
        images = [talvoro.modular_reduce(poly, p) for p in primes]
        lifted, terms = lift_checked(images, primes)
        # M exceeds twice every coefficient: the lift is the polynomial itself, named as before.
        assert {trimmed(e): c for e, c in terms.items()} == want
        assert str(lifted) == str(poly)
        # Too few primes: still congruent to every image, but not the polynomial once a
        # coefficient leaves (-M/2, M/2].
        lift_checked(images[:1], primes[:1])
        lift_checked(images[2:4], primes[2:4])
    assert m > 2 * 3**70


def test_modular_lift_crt_examples(x):
    f = MultiPoly.from_symbolic(3 * x - 4, [x])
    five, seven = talvoro.modular_reduce(f, 5), talvoro.modular_reduce(f, 7)
    assert five.terms == {(): 1, (1,): 3} and seven.terms == {(): 3, (1,): 3}
    # The constant combines to 31 modulo 35, and 31 > 17 becomes -4.
    assert str(talvoro.modular_lift_crt([five, seven], [5, 7])) == "-4 + 3x"
    assert str(talvoro.modular_lift_crt((five,), (5,))) == "1 - 2x"
    # Images without a pool give a MultiPoly without one.
    zero = talvoro.sparse_interp(lambda pt: 0, [], 1, 1, 7)
    assert repr(talvoro.modular_lift_crt([zero], [7])) == "MultiPoly(0)"


def test_modular_lift_crt_with_a_repeated_prime(x):
    f = MultiPoly.from_symbolic(3 * x - 4, [x])
    g = MultiPoly.from_symbolic(3 * x + 2, [x])
    five, seven, other_seven = (talvoro.modular_reduce(f, 5), talvoro.modular_reduce(f, 7),
                                talvoro.modular_reduce(g, 7))
    assert seven.terms != other_seven.terms
    # The same image twice counts once: the lift is taken modulo 35, not 245.
    assert str(talvoro.modular_lift_crt([five, seven, seven], [5, 7, 7])) == "-4 + 3x"
    assert str(talvoro.modular_lift_crt([seven, seven], [7, 7])) == "3 + 3x"
    # Two different images under one prime have no common lift.
    modular_error(lambda: talvoro.modular_lift_crt([five, seven, other_seven], [5, 7, 7]),
                  "E-MOD-002", "polynomials have incompatible variable lists or moduli")


def test_modular_lift_crt_errors(xy):
    x, y = xy
    f = MultiPoly.from_symbolic(3 * x - 4, [x])
    five, seven = talvoro.modular_reduce(f, 5), talvoro.modular_reduce(f, 7)
    over_xy = talvoro.modular_reduce(MultiPoly.from_symbolic(3 * x - 4, [x, y]), 7)
    incompatible = "polynomials have incompatible variable lists or moduli"
    # Different variable lists, and an image paired with a prime other than its modulus.
    modular_error(lambda: talvoro.modular_lift_crt([five, over_xy], [5, 7]), "E-MOD-002", incompatible)
    modular_error(lambda: talvoro.modular_lift_crt([five, seven], [5, 11]), "E-MOD-002", incompatible)
    modular_error(lambda: talvoro.modular_lift_crt([seven, five], [5, 7]), "E-MOD-002", incompatible)
    modular_error(lambda: talvoro.modular_lift_crt([], []), "E-MOD-003",
                  "CRT lifting requires at least one modular image")
    with pytest.raises(ValueError) as info:
        talvoro.modular_lift_crt([five, seven], [5])
    assert str(info.value) == "polys and primes must have the same length"
    assert not isinstance(info.value, ModularError)
    for call, exc, text in [
        (lambda: talvoro.modular_lift_crt("ab", [5, 7]), TypeError, "argument 'polys': Can't extract `str` to `Vec`"),
        (lambda: talvoro.modular_lift_crt([five, seven], "57"), TypeError,
         "argument 'primes': Can't extract `str` to `Vec`"),
        (lambda: talvoro.modular_lift_crt([five, f], [5, 7]), TypeError,
         "argument 'polys': 'MultiPoly' object cannot be converted to 'MultiPolyFp'"),
        # polys is converted before primes.
        (lambda: talvoro.modular_lift_crt([five, 3], "x"), TypeError,
         "argument 'polys': 'int' object cannot be converted to 'MultiPolyFp'"),
        (lambda: talvoro.modular_lift_crt([five, seven], [5, -7]), OverflowError, None),
        (lambda: talvoro.modular_lift_crt([five, seven], [5, 2**64]), OverflowError, None),
    ]:
        e = raises(exc, call)
        if text is not None:
            assert str(e) == text


def test_modular_lift_crt_refuses_images_of_two_pools(x):
    other = talvoro.ExprPool().symbol("x")
    mine = talvoro.modular_reduce(MultiPoly.from_symbolic(3 * x - 4, [x]), 5)
    theirs = talvoro.modular_reduce(MultiPoly.from_symbolic(3 * other - 4, [other]), 7)
    with pytest.raises(talvoro.PoolError, match="modular_lift_crt"):
        talvoro.modular_lift_crt([mine, theirs], [5, 7])


def test_modular_lift_crt_stops_on_the_budget(x):
    poly = MultiPoly.from_symbolic(sum((k + 1) * x**k for k in range(20)), [x])
    primes = []
    p = 1000
    while len(primes) < 100:
        p = talvoro.nt_nextprime(p)
        primes.append(int(p))
    images = [talvoro.modular_reduce(poly, q) for q in primes]
    talvoro.push_budget(max_steps=2)
    try:
        e = raises(BudgetExceededError, talvoro.modular_lift_crt, images, primes)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-002"
    assert str(talvoro.modular_lift_crt(images, primes)) == str(poly)


def sub_products(factors, nvars):
    """The term dicts of every product of a sub-multiset of the factors (each a true factor)."""
    products = [{(0,) * nvars: 1}]
    for f in factors:
        products += [mul_terms(q, f) for q in products]
    return products


def test_modular_mignotte_bound_bounds_every_factor(xy):
    x, y = xy
    samples = [
        ([x - 1, x - 2], [x]),
        ([x + 1] * 6 + [x**2 - x + 1], [x]),
        ([x**3 - 2 * x + 7, 5 * x**2 + x - 3, x + 9], [x]),
        ([x + y + 1] * 4 + [x - y, 2 * x * y - 3], [x, y]),
        ([x**2 * y - 3 * y + 2, x + 2 * y**3 - 1, x * y + 1], [x, y]),
    ]
    for factors, vars in samples:
        nvars = len(vars)
        factor_terms = [terms_of(MultiPoly.from_symbolic(f, vars), nvars) for f in factors]
        products = sub_products(factor_terms, nvars)
        whole = MultiPoly.from_symbolic(math.prod(factors[1:], start=factors[0]), vars)
        assert terms_of(whole, nvars) == products[-1]
        bound = int(talvoro.modular_mignotte_bound(whole))
        assert all(abs(c) <= bound for q in products for c in q.values())
    # x^105 - 1 and the products of its irreducible factors, whose coefficients reach beyond 1.
    f = MultiPoly.from_symbolic(x**105 - 1, [x])
    factors = [terms_of(q, 1) for q, _ in f.factor_z().factor_list()]
    products = sub_products(factors, 1)
    assert products[-1] == {(105,): 1, (0,): -1}
    assert max(abs(c) for q in products for c in q.values()) > 1
    bound = int(talvoro.modular_mignotte_bound(f))
    assert all(abs(c) <= bound for q in products for c in q.values())


def test_modular_mignotte_bound_values(xy):
    x, y = xy
    # 2^d · Σ|c| with d the total degree, as decimal text.
    assert talvoro.modular_mignotte_bound(MultiPoly.from_symbolic(x**2 - 3 * x + 2, [x])) == "24"
    assert talvoro.modular_mignotte_bound(MultiPoly.from_symbolic(x - x, [x])) == "1"
    assert talvoro.modular_mignotte_bound(MultiPoly.from_symbolic(-7 + 0 * x, [x])) == "7"
    assert talvoro.modular_mignotte_bound(MultiPoly.from_symbolic(x * y**2 - 2 * x**2, [x, y])) == str(2**3 * 3)
    big = MultiPoly.from_symbolic(-(3**200) * x**70 + 1, [x])
    assert talvoro.modular_mignotte_bound(big) == str(2**70 * (3**200 + 1))
    with pytest.raises(TypeError) as info:
        talvoro.modular_mignotte_bound(talvoro.modular_reduce(big, 5))
    assert str(info.value) == "argument 'poly': 'MultiPolyFp' object cannot be converted to 'MultiPoly'"


# ---------------------------------------------------------------- factorisation modulo p

def expand_mod(unit, factors, p):
    acc = [unit]
    for f, e in factors:
        for _ in range(e):
            out = [0] * (len(acc) + len(f) - 1)
            for i, a in enumerate(acc):
                for j, b in enumerate(f):
                    out[i + j] = (out[i + j] + a * b) % p
            acc = out
    return acc


@pytest.mark.parametrize("coeffs, p, unit, factors", [
    ([-1, 0, 1], 7, 1, [([1, 1], 1), ([6, 1], 1)]),
    ([-1, 0, 1], 5, 1, [([1, 1], 1), ([4, 1], 1)]),
    ([1, 0, 1], 2, 1, [([1, 1], 2)]),
    ([2, 4], 3, 1, [([2, 1], 1)]),
])
def test_factor_univariate_mod_p(coeffs, p, unit, factors):
    f = talvoro.factor_univariate_mod_p(coeffs, p)
    assert type(f).__name__ == "UniPolyFactorModP"
    assert (f.unit, f.modulus, f.factor_list()) == (unit, p, factors)


def test_factor_univariate_mod_p_multiplies_back():
    p = 2**61 - 1
    coeffs = [-(2**63), 5, 0, -1, 2**63 - 1, 12, 1, 3]
    f = talvoro.factor_univariate_mod_p(coeffs, p)
    assert expand_mod(f.unit, f.factor_list(), p) == [c % p for c in coeffs]
    for g, _ in f.factor_list():
        assert g[-1] == 1  # monic
    raises(TypeError, talvoro.UniPolyFactorModP)


def poly_mul_mod(a, b, p):
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] = (out[i + j] + x * y) % p
    return out


def test_factorisation_mod_p_in_checkpointed_steps_is_complete_and_irreducible(clean_state):
    """Under a budget the factors multiply back to the input, are irreducible, and agree with the
    factorisation made without a budget."""
    galois = pytest.importorskip("sympy.polys.galoistools")
    from sympy import ZZ
    rng = random.Random(44)
    p = 10007
    # Repeated factors of several degrees, times a random part.
    parts = [[rng.randrange(p) for _ in range(d)] + [1] for d in (1, 1, 2, 3, 5, 40)]
    coeffs = [rng.randrange(p) for _ in range(300)] + [1]
    for k, part in enumerate(parts):
        for _ in range(1 + k % 3):
            coeffs = poly_mul_mod(coeffs, part, p)
    plain = talvoro.factor_univariate_mod_p(coeffs, p).factor_list()
    talvoro.push_budget(max_steps=10**9)
    try:
        f = talvoro.factor_univariate_mod_p(coeffs, p)
    finally:
        talvoro.pop_budget()
    assert expand_mod(f.unit, f.factor_list(), p) == [c % p for c in coeffs]
    assert f.factor_list() == plain
    for g, _ in f.factor_list():
        assert g[-1] == 1 and galois.gf_irreducible_p(g[::-1], p, ZZ)


def factor_under_budget(coeffs, p, **limits):
    talvoro.push_budget(**limits)
    try:
        return talvoro.factor_univariate_mod_p(coeffs, p)
    finally:
        talvoro.pop_budget()


def test_factorisation_mod_p_stops(clean_state):
    rng = random.Random(1)
    coeffs = [rng.randrange(1000) for _ in range(6000)]
    budgets.assert_stops(lambda: talvoro.factor_univariate_mod_p(coeffs, 1000003), 200)
    error = budgets.cancelled_from_another_thread(lambda: factor_under_budget(coeffs, 1000003, max_steps=10**12), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


def random_monic_mod(rng, degree, p):
    return [rng.randrange(p) for _ in range(degree)] + [1]


def product_mod(parts, p):
    acc = [1]
    for part in parts:
        acc = poly_mul_mod(acc, part, p)
    return acc


def factor_cases():
    """(name, coefficients, p): inputs that take each route of the factoriser. Many factors of
    one degree (equal-degree splitting), p = 2 (the trace in place of the power), a 61-bit p (the
    Frobenius map by composition), a polynomial in x^6 (deflation), repeated factors, short and
    long."""
    rng = random.Random(4401)
    yield "linear and quadratic parts", product_mod(
        [random_monic_mod(rng, 1, 10007) for _ in range(20)] + [random_monic_mod(rng, 2, 10007) for _ in range(8)]
        + [random_monic_mod(rng, 150, 10007)], 10007), 10007
    yield "p = 2", product_mod([random_monic_mod(rng, 350, 2), [1, 1, 1], [1, 1, 1], [1, 1, 1], [1, 0, 0, 1, 1]], 2), 2
    p61 = 2**61 - 1
    yield "61-bit p", product_mod([random_monic_mod(rng, 120, p61)] + [random_monic_mod(rng, 1, p61) for _ in range(5)],
                                  p61), p61
    inner = random_monic_mod(rng, 40, 101)
    deflated = [0] * (6 * len(inner) - 5)
    deflated[::6] = inner
    yield "polynomial in x^6", deflated, 101
    yield "repeated factors", product_mod([random_monic_mod(rng, 60, 65537)] * 2 + [random_monic_mod(rng, 3, 65537)] * 5
                                          + [random_monic_mod(rng, 90, 65537)], 65537), 65537
    # Long enough for the gcds of the squarefree split to run in half-gcd steps (above 1024
    # coefficients), with p-th powers among the parts for p = 3.
    yield "long repeated factors", product_mod([random_monic_mod(rng, 500, 65537)] * 2
                                               + [random_monic_mod(rng, 300, 65537)] * 3
                                               + [random_monic_mod(rng, 200, 65537)], 65537), 65537
    yield "long repeated factors, p = 3", product_mod([random_monic_mod(rng, 400, 3)] * 3
                                                      + [random_monic_mod(rng, 300, 3)] * 2
                                                      + [random_monic_mod(rng, 300, 3)], 3), 3


_FACTOR_CASES = list(factor_cases())


@pytest.mark.parametrize("name, coeffs, p", _FACTOR_CASES, ids=[c[0] for c in _FACTOR_CASES])
def test_factorisation_mod_p_matches_flint(name, coeffs, p):
    """The factors multiply back to the input and are the irreducible factors FLINT finds."""
    flint = pytest.importorskip("flint")
    coeffs = [c * 3 % p or 1 for c in coeffs[:-1]] + [3 % p or 1]  # a leading coefficient other than 1
    f = talvoro.factor_univariate_mod_p(coeffs, p)
    assert expand_mod(f.unit, f.factor_list(), p) == [c % p for c in coeffs]
    unit, theirs = flint.nmod_poly(coeffs, p).factor()
    assert f.unit == int(unit)
    assert sorted(f.factor_list()) == sorted(([int(c) for c in g.coeffs()], e) for g, e in theirs) != []
    assert sorted(f.factor_list(), key=lambda t: (len(t[0]), t[0][::-1], t[1])) == f.factor_list()


def necklace_count(n, q):
    """The number of monic irreducible polynomials of degree n over F_q (Gauss)."""
    def mobius(k):
        out, m, d = 1, k, 2
        while d * d <= m:
            if m % d == 0:
                m //= d
                if m % d == 0:
                    return 0
                out = -out
            d += 1
        return -out if m > 1 else out
    return sum(mobius(d) * q ** (n // d) for d in range(1, n + 1) if n % d == 0) // n


def test_factorisation_of_x_to_the_q_minus_x():
    """x^(3^4) − x is the product of all monic irreducibles over F_3 of degree 1, 2 and 4, each once."""
    coeffs = [0] * 82
    coeffs[81], coeffs[1] = 1, -1
    f = talvoro.factor_univariate_mod_p(coeffs, 3)
    degrees = [len(g) - 1 for g, _ in f.factor_list()]
    assert {e for _, e in f.factor_list()} == {1}
    assert [degrees.count(d) for d in (1, 2, 3, 4)] == [necklace_count(1, 3), necklace_count(2, 3), 0,
                                                        necklace_count(4, 3)]
    assert expand_mod(f.unit, f.factor_list(), 3) == [c % 3 for c in coeffs]


def test_cancellation_reaches_factorisation_mod_p_without_a_budget(clean_state):
    """With no budget pushed, request_cancel from another thread stops a long factorisation."""
    rng = random.Random(2)
    coeffs = random_monic_mod(rng, 4000, 1000003)
    error = budgets.cancelled_from_another_thread(lambda: talvoro.factor_univariate_mod_p(coeffs, 1000003), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


@pytest.mark.parametrize("coeffs, p, code", [
    ([-1, 0, 1], 8, "E-POLY-009"), ([1, 1], 1, "E-POLY-009"), ([1, 1], 0, "E-POLY-009"),
    ([7, 14], 7, "E-POLY-008"), ([], 5, "E-POLY-008"),
])
def test_factor_univariate_mod_p_errors(coeffs, p, code):
    e = raises(FactorError, talvoro.factor_univariate_mod_p, coeffs, p)
    assert e.code == code
    message = {"E-POLY-008": "cannot factor the zero polynomial", "E-POLY-009": "modulus must be a prime p ≥ 2"}[code]
    assert str(e).startswith(f"[{code}] {message}\nRemediation: ")


def test_factor_univariate_mod_p_budget_refusal_is_a_budget_error():
    talvoro.push_budget(max_bytes=1000)
    try:
        e = raises(BudgetExceededError, talvoro.factor_univariate_mod_p, [1] * 100, 101)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-004"
    # The parked error was taken: the next refusal is the factoriser's own.
    assert raises(FactorError, talvoro.factor_univariate_mod_p, [0], 5).code == "E-POLY-008"


def test_factor_univariate_mod_p_argument_errors():
    e = raises(TypeError, talvoro.factor_univariate_mod_p, "123", 5)
    assert str(e) == "argument 'coeffs': Can't extract `str` to `Vec`"
    raises(OverflowError, talvoro.factor_univariate_mod_p, [2**63], 5)
    raises(OverflowError, talvoro.factor_univariate_mod_p, [1], -5)


# ---------------------------------------------------------------- LLL rows

def hermite_rows(rows):
    """The non-zero rows of the Hermite normal form by integer row operations: equal exactly
    when two row lists span the same lattice."""
    m = [list(r) for r in rows]
    out, col = [], 0
    ncols = len(m[0]) if m else 0
    while m and col < ncols:
        m = [r for r in m if any(r)]
        nz = [r for r in m if r[col] != 0]
        if not nz:
            col += 1
            continue
        while len([r for r in m if r[col] != 0]) > 1:
            nz = sorted((r for r in m if r[col] != 0), key=lambda r: abs(r[col]))
            pivot = nz[0]
            for r in nz[1:]:
                q = r[col] // pivot[col]
                for j in range(ncols):
                    r[j] -= q * pivot[j]
        pivot = next(r for r in m if r[col] != 0)
        if pivot[col] < 0:
            pivot[:] = [-v for v in pivot]
        m.remove(pivot)
        out.append(pivot)
        col += 1
    for i, r in enumerate(out):  # reduce entries above the pivots
        c = next(j for j, v in enumerate(r) if v)
        for above in out[:i]:
            q = above[c] // r[c]
            for j in range(ncols):
                above[j] -= q * r[j]
    return out


def test_lll_reduce_rows():
    rows = [[1, 0, 0, 0, 881], [0, 1, 0, 0, 1089], [0, 0, 1, 0, 1529], [0, 0, 0, 1, 2077]]
    reduced = talvoro.lat_lll_reduce_rows(rows)
    assert hermite_rows(reduced) == hermite_rows(rows)
    assert sum(v * v for v in reduced[0]) < sum(v * v for v in rows[0]) + 881**2
    assert talvoro.lat_lll_reduce_rows([[1, 0], [2, 0]]) == [[0, 0], [1, 0]]
    # delta_num alone, or a zero delta_den, run with 3/4 like no delta at all.
    assert talvoro.lat_lll_reduce_rows(rows, 3) == reduced
    assert talvoro.lat_lll_reduce_rows(rows, 1, 0) == reduced
    assert hermite_rows(talvoro.lat_lll_reduce_rows(rows, 99, 100)) == hermite_rows(rows)


@pytest.mark.parametrize("args, code, message", [
    (([[1, 2], [3]],), "E-LAT-002", "row 1 has length 1; expected ambient dimension 2"),
    (([],), "E-LAT-001", "LLL expects at least one basis row"),
    (([[1]], 1, 5), "E-LAT-003", "LLL Lovász factor δ must lie strictly between ¼ and 1"),
    (([[1]], 5, 4), "E-LAT-003", "LLL Lovász factor δ must lie strictly between ¼ and 1"),
])
def test_lll_reduce_rows_errors(args, code, message):
    e = raises(LatticeError, talvoro.lat_lll_reduce_rows, *args)
    assert e.code == code
    assert str(e).startswith(f"[{code}] {message}\nRemediation: ")


def _is_lll_reduced(rows, delta=Fraction(3, 4)):
    """Size reduction |μᵢⱼ| ≤ 1/2 and the Lovász condition, in exact rationals (Gram–Schmidt)."""
    star, mu = [], []
    for i, b in enumerate(rows):
        v = [Fraction(c) for c in b]
        mu.append([])
        for s in star:
            m = sum(Fraction(x) * y for x, y in zip(b, s)) / sum(y * y for y in s)
            mu[i].append(m)
            v = [x - m * y for x, y in zip(v, s)]
        star.append(v)
    norm = [sum(x * x for x in v) for v in star]
    return (all(abs(m) <= Fraction(1, 2) for row in mu for m in row)
            and all(norm[i] >= (delta - mu[i][i - 1] ** 2) * norm[i - 1] for i in range(1, len(rows))))


@pytest.mark.parametrize("rows", [
    [[2**63 - 1, 1], [2**63 - 1, -(2**63)]],  # reduces to an entry of -(2^63 + 1)
    [[2**200, 3], [2**200 + 1, 5]],
    [[1, 0, 0, 3**90], [0, 1, 0, 5**70], [0, 0, 1, 7**60 + 1]],
    [[-(2**64), 2**64 + 1, 7], [2**70, 3, -(2**65)], [11, 13, 2**66 + 17]],
])
def test_lll_reduce_rows_with_entries_beyond_a_word(rows):
    reduced = talvoro.lat_lll_reduce_rows(rows)
    assert all(type(v) is int for row in reduced for v in row)
    assert hermite_rows(reduced) == hermite_rows(rows)  # the same lattice
    assert _is_lll_reduced(reduced)


def test_lll_reduce_rows_refuses_what_is_not_an_integer():
    for bad in ([[1.5, 2]], [[1, "3"]], [[None]]):
        with pytest.raises(TypeError, match="^argument 'rows': '.*' object cannot be interpreted as an integer$"):
            talvoro.lat_lll_reduce_rows(bad)


def test_lll_reduce_rows_stops_on_the_budget():
    talvoro.push_budget(max_steps=2)
    try:
        e = raises(BudgetExceededError, talvoro.lat_lll_reduce_rows, [[1, 2, 3], [4, 5, 6], [7, 8, 9], [2, 4, 6]])
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-002"


# ---------------------------------------------------------------- integer relations

def pi_digits(digits):
    getcontext().prec = digits + 15

    def arctan_inv(n):
        x = Decimal(1) / n
        s, term, k = x, x, 1
        while True:
            term *= -x * x
            k += 2
            if abs(term / k) < Decimal(10) ** -(digits + 12):
                return s
            s += term / k

    return 16 * arctan_inv(5) - 4 * arctan_inv(239)


def test_guess_relation_finds_relations():
    pi = pi_digits(210)
    getcontext().prec = 200
    a, b = str(+pi), str(+(3 * pi))
    r = talvoro.guess_relation([a, b])
    assert r in ([3, -1], [-3, 1])
    assert talvoro.guess_relation([" 1.5e-3 ", "3E-3\n"]) in ([2, -1], [-2, 1])
    assert talvoro.guess_relation([0.5, 1.5]) in ([3, -1], [-3, 1])
    assert talvoro.guess_relation([1, 2]) in ([2, -1], [-2, 1])
    assert talvoro.guess_relation([1, 2], max_abs_coeff=1) is None
    assert talvoro.guess_relation([Fraction(1, 2), True, 1.5]) is not None
    # 1, π, e: no small relation.
    e_text = str(sum(Decimal(1) / math.factorial(k) for k in range(150)))
    assert talvoro.guess_relation(["1", str(+pi), e_text]) is None
    # log 2 + log 3 - log 6 = 0 at 200 digits, checked at 400.
    getcontext().prec = 210
    logs = [str(Decimal(k).ln()) for k in (2, 3, 6)]
    rel = talvoro.guess_relation(logs)
    getcontext().prec = 400
    assert rel is not None and abs(sum(c * Decimal(k).ln() for c, k in zip(rel, (2, 3, 6)))) < Decimal(10) ** -150


@pytest.mark.parametrize("args, kwargs, exc, code, text", [
    (((1, 2),), {}, TypeError, None, "constants must be a list"),
    (([1],), {}, PslqError, "E-PSLQ-001", "[E-PSLQ-001] guess_integer_relation needs at least two floating scalars\n"
                                          "Remediation: pass [x₀,…,x_{n−1}] with n ≥ 2"),
    (([1, 2],), {"precision_bits": 32}, PslqError, "E-PSLQ-003",
     "[E-PSLQ-003] precision_bits (32); require ≥64 MPFR bits\n"
     "Remediation: raise precision_bits — ≈664 bits ≈ 200 decimal digits"),
    (([0, 0.0],), {}, PslqError, "E-PSLQ-002", "[E-PSLQ-002] scaled magnitudes vanished (check precision or literals)\n"
                                               "Remediation: use higher-precision inputs (strings or MPFR literals)"),
    (([1, "abc"],), {}, ValueError, None, "could not parse decimal string as floating constant"),
    (([1, None],), {}, TypeError, None, "each constant must be a float or decimal string"),
    (((1, 2),), {"precision_bits": 0}, ValueError, None, "precision must be between 1 and 16777216 bits (got 0)"),
    (([1, 2],), {"precision_bits": 16777217}, ValueError, None,
     "precision must be between 1 and 16777216 bits (got 16777217)"),
    (([1, 2],), {"max_abs_coeff": -1}, OverflowError, None, None),
    (([1, 2],), {"max_abs_coeff": 2**128}, OverflowError, None, None),
    (([1, 2],), {"max_abs_coeff": 1.5}, TypeError, None, None),
])
def test_guess_relation_errors(args, kwargs, exc, code, text):
    e = raises(exc, talvoro.guess_relation, *args, **kwargs)
    if code is not None:
        assert e.code == code and e.span is None
    if text is not None:
        assert str(e) == text


def test_guess_relation_returns_coefficients_beyond_64_bits():
    """π and e to 20 digits are two rationals; their relation has 20-digit coefficients and holds
    exactly."""
    pi, e = "3.1415926535897932385", "2.7182818284590452354"
    a = talvoro.guess_relation([pi, e])
    assert a is not None and max(abs(c) for c in a) > 2**63
    assert a[0] * Fraction(pi) + a[1] * Fraction(e) == 0


def test_guess_relation_refuses_a_basis_beyond_the_budget():
    talvoro.push_budget(max_bytes=1 << 20)
    try:
        e = raises(BudgetExceededError, talvoro.guess_relation, [float(i) for i in range(1, 3001)], 64)
    finally:
        talvoro.pop_budget()
    assert e.code == "E-BUDGET-004"


def test_guess_relation_precision_bounds():
    assert talvoro.guess_relation([1, 3], precision_bits=64) in ([3, -1], [-3, 1])
    assert talvoro.guess_relation([1, 3], precision_bits=16777216) in ([3, -1], [-3, 1])
    assert talvoro.guess_relation([1, 3], max_abs_coeff=2**128 - 1) in ([3, -1], [-3, 1])


# ---------------------------------------------------------------- DirichletChi

def _jacobi(a, n):
    """The Jacobi symbol (a | n) for odd n > 0 by quadratic reciprocity, written independently of
    the library."""
    a %= n
    result = 1
    while a:
        while a % 2 == 0:
            a //= 2
            if n % 8 in (3, 5):
                result = -result
        a, n = n, a
        if a % 4 == 3 and n % 4 == 3:
            result = -result
        a %= n
    return result if n == 1 else 0


_P89 = 618970019642690137449562111  # the Mersenne prime 2^89 − 1
_CHI_CONDUCTORS = [3, 5, 15, 21, 105, 1155, 3 * 5 * 7 * 11 * 13 * 17 * 19, 2**31 - 1, 3 * _P89]


@pytest.mark.parametrize("q", _CHI_CONDUCTORS)
def test_dirichlet_chi_is_the_jacobi_symbol(q):
    chi = talvoro.DirichletChi(q)
    assert chi.conductor == str(q) and repr(chi) == f"DirichletChi({q})"
    rng = random.Random(q)
    ns = list(range(-2 * min(q, 40), 2 * min(q, 40))) + [q, -q, 2 * q + 1, q * q - 1, 10**60 + 3, -(10**60) - 7]
    ns += [rng.randrange(-(10**80), 10**80) for _ in range(40)]
    for n in ns:
        assert chi.eval(n) == _jacobi(n, q), n
    # Decimal text and objects whose str is a decimal integer are taken as the integer.
    assert chi.eval(str(ns[-1])) == chi.eval(Decimal(ns[-1])) == _jacobi(ns[-1], q)


def test_dirichlet_chi_is_a_character():
    # Completely multiplicative, periodic modulo q, zero exactly off the units, and real.
    q = 3 * 5 * 7 * 11
    chi = talvoro.DirichletChi(str(q))
    values = [chi.eval(n) for n in range(q)]
    for m in range(1, q, 7):
        for n in range(1, q, 11):
            assert chi.eval(m * n) == values[m] * values[n]
            assert chi.eval(n + 5 * q) == values[n] == chi.eval(n - 3 * q)
    assert all((values[n] == 0) == (math.gcd(n, q) > 1) for n in range(q))
    # A non-principal character: its values over a full period sum to 0.
    assert sum(values) == 0


@pytest.mark.parametrize(("conductor", "code", "message"), [
    (-15, "E-NT-002", "expected a non-negative integer"),
    (0, "E-NT-002", "expected a positive integer"),
    (1, "E-NT-002", "quadratic Dirichlet conductor must be odd and ≥ 3"),
    (2, "E-NT-002", "quadratic Dirichlet conductor must be odd and ≥ 3"),
    (30, "E-NT-002", "quadratic Dirichlet conductor must be odd and ≥ 3"),
    (9, "E-NT-002", "conductor must be square-free"),
    (3 * 5 * 7**2, "E-NT-002", "conductor must be square-free"),
    (_P89**2, "E-NT-002", "conductor must be square-free"),
    ("fifteen", "E-NT-001", "invalid decimal integer string"),
    (1.5, "E-NT-001", "invalid decimal integer string"),
])
def test_dirichlet_chi_construction_errors(conductor, code, message):
    with pytest.raises(NumberTheoryError) as info:
        talvoro.DirichletChi(conductor)
    assert info.value.code == code and info.value.span is None
    assert str(info.value).startswith(f"[{code}] {message}\nRemediation: ")


def test_dirichlet_chi_interface():
    chi = talvoro.DirichletChi(conductor=35)
    assert type(chi).__module__ == "talvoro" and type(chi) is talvoro.DirichletChi
    assert talvoro.DirichletChi.__text_signature__ == "(conductor:int)"
    assert talvoro.DirichletChi.eval.__text_signature__ == "($self, n)"
    assert "Jacobi symbol" in talvoro.DirichletChi.__doc__
    with pytest.raises(NumberTheoryError) as info:
        chi.eval("x")
    assert info.value.code == "E-NT-001"
    with pytest.raises(TypeError):
        talvoro.DirichletChi()
    with pytest.raises(AttributeError):
        chi.conductor = "7"


def test_dirichlet_chi_of_a_hard_conductor_stops_on_the_budget_and_on_cancel():
    # The square-free test factors the conductor: a product of two 98-bit primes keeps the
    # factoriser busy for seconds, with the interpreter lock released.
    p, q = hard_semiprime_factors()
    budgets.assert_stops(lambda: talvoro.DirichletChi(p * q), 150)
    error = budgets.cancelled_from_another_thread(lambda: talvoro.DirichletChi(p * q), 0.1)
    talvoro.clear_cancel()
    assert error is not None and error.code == "E-BUDGET-003"
