"""Every allocation of a computation made to fail in turn: series, limits, integrals, factorisations
and matrix work, on one thread and on two, unwind from a failed allocation to E-BUDGET-005 (or
MemoryError, from the pools' own allocations) and leave the pool usable.

The builds with debug checks (the sanitizer build among them) can make the N-th allocation through
GMP's and FLINT's memory functions and the pools fail, or every allocation from the N-th on, as
they fail where the address space is exhausted (talvoro.talvoro._arm_allocation_faults). A sweep
of N over a computation walks the unwinding from each of its allocations deterministically; under
AddressSanitizer a block freed twice, or read after it was given up, is reported at once. N runs
over a geometric grid with seeded jitter up to the computation's own count of allocations. After
each failure a small call in the same pool must answer rightly, and so must the computation
itself, checked by its mathematics. Release builds have no fault injection: there the file is
skipped.
"""
import math
import os
import random
import threading
import zlib
from fractions import Fraction as Q

import mpmath
import pytest

import talvoro as t
import talvoro.talvoro as native
from mp_eval import mp_value

_INJECTION = hasattr(native, "_arm_allocation_faults")

pytestmark = pytest.mark.skipif(not _INJECTION, reason="fault injection is compiled into debug builds only")


def test_the_sanitizer_build_has_fault_injection():
    if os.environ.get("TALVORO_SANITIZER_PASS") != "1":
        pytest.skip("the sanitizer pass checks that its build can inject failures")
    assert _INJECTION


# ---------------------------------------------------------------- the computations
# Each makes its inputs in the given pool and returns (run, check): run() computes, check(result)
# holds the result against its mathematics.

def _series(p):
    x = p.symbol("x")
    b, c, d = (p.symbol(s) for s in "bcd")
    order = 24

    def run():
        return t.series(t.exp((1 + b + c + d) * x), x, p.integer(0), order)

    def check(s):
        env = {b: Q(1, 3), c: Q(-2, 5), d: Q(3, 7), x: Q(1, 2)}
        u = (1 + env[b] + env[c] + env[d]) * env[x]
        got = Q(t.evaluate(s.truncated(), env, mode="exact").value)
        assert got == sum(u**k / math.factorial(k) for k in range(order))

    return run, check


def _limit(p):
    x = p.symbol("x")
    e = (t.exp(x) - 1 - x - x**2 / 2) / x**3

    def run():
        return t.limit(e, x, p.integer(0)).value

    def check(v):
        assert Q(t.evaluate(v, {}, mode="exact").value) == Q(1, 6)

    return run, check


def _integral(p):
    x = p.symbol("x")
    f = (x**3 + 2 * x + 7) / ((x**2 + 1) ** 2 * (x - 3) * (x + 2) * (x**2 + x + 5))

    def run():
        return t.integrate(f, x).value

    def check(F):
        for at in ("0.37", "1.42", "-2.9"):
            slope = mpmath.diff(lambda s: mp_value(F, {"x": s}), mpmath.mpf(at))
            assert abs(slope - mp_value(f, {"x": mpmath.mpf(at)})) < 1e-10, at

    return run, check


def _factorisation(p):
    x, y, z = (p.symbol(s) for s in "xyz")
    parts = ((x + 2 * y + z + 1) ** 6 - 3, (x - y + 3 * z) ** 5 + 2 * x, x * y * z + 7)  # irreducible
    product = parts[0] * parts[1] * parts[2]

    def run():
        return t.MultiPoly.from_symbolic(product, [x, y, z]).factor_z()

    def check(fz):
        # Each irreducible part shares its whole degree with exactly one factor found, each
        # factor once, the unit ±1: the factors are the parts up to sign.
        found = fz.factor_list()
        assert [m for _, m in found] == [1, 1, 1] and fz.unit in ("1", "-1")
        for g in (t.MultiPoly.from_symbolic(q, [x, y, z]) for q in parts):
            d = g.total_degree
            assert sum(1 for f, _ in found if f.total_degree == d and f.gcd(g).total_degree == d) == 1

    return run, check


def _exact_det(rows):
    rows = [r[:] for r in rows]
    det = Q(1)
    for i in range(len(rows)):
        pivot = next((k for k in range(i, len(rows)) if rows[k][i] != 0), None)
        if pivot is None:
            return Q(0)
        if pivot != i:
            rows[i], rows[pivot] = rows[pivot], rows[i]
            det = -det
        det *= rows[i][i]
        for k in range(i + 1, len(rows)):
            ratio = rows[k][i] / rows[i][i]
            rows[k] = [a - ratio * b for a, b in zip(rows[k], rows[i])]
    return det


def _determinant(p):
    x = p.symbol("x")
    r = random.Random(5)
    a = [[r.randint(-9, 9) for _ in range(6)] for _ in range(6)]
    m = t.Matrix([[p.integer(a[i][j]) + (x if i == j else 0) for j in range(6)] for i in range(6)])

    def run():
        return m.det()

    def check(det):
        # A polynomial of degree 6 in x, right at eight points.
        for v in range(-3, 5):
            want = _exact_det([[Q(a[i][j] + (v if i == j else 0)) for j in range(6)] for i in range(6)])
            assert Q(t.evaluate(det, {x: v}, mode="exact").value) == want

    return run, check


def _inverse(p):
    r = random.Random(6)
    k = 10
    a = [[r.randint(-99, 99) for _ in range(k)] for _ in range(k)]
    m = t.Matrix([[p.integer(v) for v in row] for row in a])

    def run():
        return m.inverse()

    def check(inv):
        b = [[Q(t.evaluate(e, {}, mode="exact").value) for e in row] for row in inv.to_list()]
        for i in range(k):
            for j in range(k):
                assert sum(a[i][l] * b[l][j] for l in range(k)) == (1 if i == j else 0)

    return run, check


def _evaluation(p):
    x = p.symbol("x")
    b, c = p.symbol("b"), p.symbol("c")
    e = ((1 + b + c) * x + 2) ** 30 / (1 - b * x) ** 7
    env = {b: Q(1, 3), c: Q(-2, 5), x: Q(3, 7)}

    def run():
        return t.evaluate(e, env, mode="exact").value

    def check(v):
        assert Q(v) == ((1 + env[b] + env[c]) * env[x] + 2) ** 30 / (1 - env[b] * env[x]) ** 7

    return run, check


WORK = {"series": _series, "evaluation": _evaluation, "limit": _limit, "integral": _integral, "factorisation": _factorisation,
        "determinant": _determinant, "inverse": _inverse}


def _small_call_answers(p):
    x = p.symbol("x")
    s = t.series(t.exp(x), x, p.integer(0), 4).truncated()
    assert Q(t.evaluate(s, {x: Q(1, 2)}, mode="exact").value) == 1 + Q(1, 2) + Q(1, 8) + Q(1, 48)


def _outcome(run):
    """('answered', the result), or the refusal the failed allocation unwound to."""
    try:
        return "answered", run()
    except t.BudgetExceededError as e:
        assert e.code == "E-BUDGET-005", str(e)
        return "refused", None
    except MemoryError:
        return "memory", None


def _allocations(name):
    """The allocations the computation makes (counted, none failing), its result checked."""
    run, check = WORK[name](t.ExprPool())
    native._arm_allocation_faults(1 << 62)
    try:
        check(run())
    finally:
        counted, _ = native._disarm_allocation_faults()
    return counted


def _grid(total, ratio, seed):
    """N from 1 to `total` in steps of about `ratio`, each shifted by up to 15 % at random."""
    r = random.Random(zlib.crc32(seed.encode()))
    points, k = set(), 1.0
    while k <= total:
        points.add(min(total, int(k * r.uniform(0.85, 1.15)) + 1))
        k *= ratio
    return sorted(points)


def _sweep(name, every_after, ratio=1.6):
    outcomes = []
    for n in _grid(_allocations(name), ratio, f"{name}/{every_after}"):
        p = t.ExprPool()
        run, check = WORK[name](p)
        native._arm_allocation_faults(n, every_after=every_after)
        try:
            outcome, result = _outcome(run)
        finally:
            _, failed = native._disarm_allocation_faults()
        if result is not None:
            check(result)
        _small_call_answers(p)
        check(run())
        outcomes.append(outcome if failed else "untouched")
    return outcomes


@pytest.mark.parametrize("name", WORK)
def test_every_allocation_from_the_nth_on_failing_unwinds_to_a_refusal(name):
    outcomes = _sweep(name, every_after=True)
    assert "refused" in outcomes, outcomes


@pytest.mark.parametrize("name", ["series", "factorisation", "inverse"])
def test_one_failed_allocation_is_retried_or_refused(name):
    # Without an address-space limit there is no reserve to release: the failed allocation is
    # tried again after the allocator's free memory is given back, and the work answers; the
    # pools, which cannot retry, raise MemoryError.
    outcomes = _sweep(name, every_after=False)
    assert set(outcomes) <= {"answered", "memory", "untouched"}, outcomes


@pytest.mark.parametrize("first, second, one_thread", [
    ("series", "series", False),
    ("series", "factorisation", True),
    ("integral", "determinant", False),
    ("limit", "inverse", True),
])
def test_two_threads_unwind_from_failed_allocations(first, second, one_thread):
    """Two computations at once; the allocations of the first thread fail from the N-th on, or
    those of both threads counted together."""
    total = _allocations(first)
    for n in _grid(total, 1.6, f"{first}+{second}/{one_thread}"):
        outcomes, errors = [None, None], []
        start, armed, done, disarmed = (threading.Barrier(3) for _ in range(4))

        def work(i, name):
            try:
                p = t.ExprPool()
                run, check = WORK[name](p)
                outcomes[i] = threading.get_ident()
                start.wait()
                armed.wait()
                outcome, result = _outcome(run)
                done.wait()
                disarmed.wait()
                if result is not None:
                    check(result)
                _small_call_answers(p)
                check(run())
                outcomes[i] = outcome
            except BaseException as e:  # reported by the main thread, after both ended
                errors.append(e)
                for b in (start, armed, done, disarmed):
                    b.abort()

        threads = [threading.Thread(target=work, args=(0, first)), threading.Thread(target=work, args=(1, second))]
        for th in threads:
            th.start()
        try:
            start.wait()
            native._arm_allocation_faults(n, every_after=True, thread=outcomes[0] if one_thread else 0)
            armed.wait()
            done.wait()
        except threading.BrokenBarrierError:
            pass
        finally:
            native._disarm_allocation_faults()
        try:
            disarmed.wait()
        except threading.BrokenBarrierError:
            pass
        for th in threads:
            th.join()
        if errors:
            raise errors[0]
        assert all(o in ("answered", "refused", "memory") for o in outcomes), (n, outcomes)
        if one_thread:
            assert outcomes[1] == "answered", (n, outcomes)
