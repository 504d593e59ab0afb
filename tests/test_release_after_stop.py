"""What a stopped call built is freed by the library's release thread: the call returns at once,
and the memory still comes back — at once for a later call that needs it (under an address-space
limit lowered right after the stop), soon for the process's resident size — and nothing breaks at
a fork or at the interpreter's exit while frees are pending."""
import gc
import os
import subprocess
import sys
import textwrap
import threading
from fractions import Fraction

import pytest

import budgets
import talvoro
from stopwatch import CHILD_PATH
from test_budget import needs_address_space_limit

HERE = os.path.dirname(os.path.abspath(__file__))


def expansion(pool, nvars, power):
    xs = [pool.symbol(f"v{i}") for i in range(nvars)]
    return xs, pool.add(xs + [pool.integer(1)]) ** power


def expansion_call(nvars=3, power=120):
    """poly_normal of (v0 + … + 1)^power, in a new pool, as a call of no arguments."""
    p = talvoro.ExprPool()
    xs, e = expansion(p, nvars, power)
    return lambda: talvoro.poly_normal(e, xs)


def stopped_expansion(budget_ms, nvars=3, power=120):
    """The outcome of poly_normal of (v0 + … + 1)^power under `budget_ms` (scaled), and the busy
    seconds."""
    got = budgets.outcome_under(expansion_call(nvars, power), wall_ms=budget_ms)
    return got.outcome, got.busy


def small_resultant():
    """resultant(x² − 2, x − 3, x) = 3² − 2 = 7, in a new pool."""
    p = talvoro.ExprPool()
    x = p.symbol("x")
    r = talvoro.resultant(x**2 - p.integer(2), x - p.integer(3), x)
    return r == p.integer(7)


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [60, 250])
def test_a_stopped_expansion_returns_in_time(budget_ms):
    # (x + y + z + 1)^120 has 302 621 terms of up to four words: a stop in the power or in the
    # building of its expression leaves hundreds of thousands of integers to free.
    budgets.assert_stops(expansion_call(), budget_ms, remake=expansion_call)
    assert small_resultant()


def run_child(body, timeout=120):
    code = CHILD_PATH + f"sys.path.insert(0, {HERE!r})\n" + CHILD_HELPERS + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ))


CHILD_HELPERS = """
import os, resource, time
import budgets, talvoro
from test_release_after_stop import stopped_expansion, small_resultant

def mapped():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
"""


@needs_address_space_limit
def test_memory_of_a_stopped_call_comes_back():
    # The limit is lowered right after the stops, near what the process maps while the release
    # thread still frees: the small call's allocations wait for those frees rather than fail. The
    # resident size then comes back near where it was before the large calls. The baseline is
    # taken after one stopped call has run: the release thread and the allocator's arenas of the
    # library's threads then exist, as in any process that has done such work, and the baseline
    # no longer depends on how much memory the interpreter freed after compiling this module
    # (none where its bytecode is cached: 71 MiB mapped, 88 MiB after compiling).
    res = run_child("""
    assert small_resultant()
    stopped_expansion(300)
    base_mapped, base_resident = mapped(), resident()
    outcomes = [stopped_expansion(b)[0] for b in (150, 300, 450)]
    assert set(outcomes) <= {"answered", "E-BUDGET-001"}, outcomes
    limit = base_mapped + (48 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    ok = small_resultant()
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.getrlimit(resource.RLIMIT_AS)[1]))
    assert ok
    deadline = time.monotonic() + 5
    while resident() > base_resident + (32 << 20) and time.monotonic() < deadline:
        time.sleep(0.05)
    print("resident", base_resident >> 20, resident() >> 20)
    assert resident() <= base_resident + (32 << 20)
    print("done")
    """)
    assert res.returncode == 0 and res.stdout.strip().endswith("done"), (res.returncode, res.stdout, res.stderr[-2000:])


def answered_expansion():
    """poly_normal of (v0 + v1 + v2 + 10^30)^100 without a budget: 176 851 terms of 10–12 words,
    whose integers FLINT keeps on its list of freed ones when the answer is dropped."""
    p = talvoro.ExprPool()
    xs = [p.symbol(f"v{i}") for i in range(3)]
    talvoro.poly_normal(p.add(xs + [p.integer(10**30)]) ** 100, xs)


@pytest.mark.parametrize("earlier", ["stopped after 300 ms", "stopped after 600 ms", "answered"])
def test_a_memory_budget_counts_from_after_the_frees_of_earlier_work(earlier):
    # A memory budget counts the growth of the process's live memory since its push. Memory that
    # earlier work left and that is freed during the frame would offset what the frame's own work
    # holds: the frees of a stopped call, which the release thread makes after the call has
    # returned (an integer of 7.9 MB read as 0 bytes held), and the integers FLINT keeps after
    # unbudgeted work, which budgeted work releases as it goes (tens of MiB: a limit under 64 MiB
    # met its own ceiling on its nodes first). The frame counts from after those frees. Up to a
    # MiB of small caches of the earlier work may be reused by the frame's.
    big = (1 << 63_000_000) - 1
    size = (big.bit_length() + 7) // 8
    if earlier == "answered":
        answered_expansion()
    else:
        stopped_expansion(int(earlier.split()[2]))
    gc.collect()  # nothing else of this process frees its memory during the frame
    talvoro.push_budget(max_bytes=1 << 30)
    try:
        pool = talvoro.ExprPool()
        n = pool.integer(big)
        ys = [pool.symbol("a"), pool.symbol("b")]
        talvoro.poly_normal((ys[0] + ys[1] + 7) ** 120, ys)  # budgeted work, which polls
        used = talvoro.budget_bytes_used()
    finally:
        talvoro.pop_budget()
    assert used >= size - (1 << 20), (earlier, used, size)
    del n


def test_fork_and_exit_while_frees_are_pending():
    # The fork comes right after a stop, while the release thread frees; the child (which has no
    # such thread) stops a call of its own, answers a small one and exits normally, as does the
    # parent, whose exit frees what is queued and joins the thread.
    res = run_child("""
    for budget in (100, 200):
        assert stopped_expansion(budget)[0] in ("answered", "E-BUDGET-001")
        pid = os.fork()
        if pid == 0:
            ok = stopped_expansion(80)[0] in ("answered", "E-BUDGET-001") and small_resultant()
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        assert small_resultant()
    # An exit while the last stop's structures are still queued.
    stopped_expansion(300)
    print("done")
    """)
    assert res.returncode == 0 and res.stdout.strip().endswith("done"), (res.returncode, res.stdout, res.stderr[-2000:])


def test_stops_on_several_threads_at_once():
    errors = []

    def work(budget_ms):
        try:
            for b in (budget_ms, budget_ms + 90):
                outcome, _ = stopped_expansion(b, nvars=3, power=90)
                assert outcome in ("answered", "E-BUDGET-001"), outcome
                assert small_resultant()
        except BaseException as err:  # reported on the main thread
            errors.append(err)

    threads = [threading.Thread(target=work, args=(40 + 30 * i,)) for i in range(3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors, errors
    assert small_resultant()


@needs_address_space_limit
def test_long_answers_dropped_inside_their_budget_are_freed():
    # gcd(x^(3m) − 1, x^(2m) − 1) = x^m − 1 with m = 2^21: an answer of 2^21 + 1 coefficients,
    # dropped while its budget is still pushed, is freed by the release thread. Thirty of them
    # would hold 480 MiB if one were kept; the small call afterwards answers.
    res = run_child("""
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
    p = talvoro.ExprPool()
    x = p.symbol("x")
    m = 1 << 21
    a = talvoro.UniPoly.from_symbolic(x ** (3 * m) - p.integer(1), x)
    b = talvoro.UniPoly.from_symbolic(x ** (2 * m) - p.integer(1), x)
    c = a.gcd(b).coefficients()
    assert len(c) == m + 1 and c[0] == -1 and c[m] == 1 and not any(c[1:m])
    del c
    assert small_resultant()
    base = mapped()
    for _ in range(30):
        budgets.push_budget(wall_ms=60000)
        try:
            g = a.gcd(b)
            assert g.degree == m
            del g
        finally:
            talvoro.pop_budget()
    assert small_resultant()
    deadline = time.monotonic() + 5
    while mapped() > base + (64 << 20) and time.monotonic() < deadline:
        time.sleep(0.05)
    print("mapped", base >> 20, mapped() >> 20)
    assert mapped() <= base + (64 << 20)
    print("done")
    """)
    assert res.returncode == 0 and res.stdout.strip().endswith("done"), (res.returncode, res.stdout, res.stderr[-2000:])


# ---------------------------------------------------------------- dense conversions of sparse sums

def test_sums_of_monomials_of_high_degree_convert_exactly():
    # Sums of a few monomials of degree above 65 536 become dense polynomials added a stretch at a
    # time; a constant times a power of x is one coefficient. The quotients are exact divisions,
    # checked against the known quotient: (x + 3)·x^70000 and (x^70001 − 1)·5x^70000.
    p = talvoro.ExprPool()
    x = p.symbol("x")
    cases = [
        ((p.rational(1, 2) * x**70001 + p.rational(3, 2) * x**70000) / (x + p.integer(3)),
         p.rational(1, 2) * x**70000),
        ((p.integer(5) * x**140001 - p.integer(5) * x**70000) / (x**70001 - p.integer(1)),
         p.integer(5) * x**70000),
        # Products and powers of monomials with rational coefficients: one coefficient in lowest
        # terms at the top of a long array of zeros.
        ((p.rational(2, 3) * x**70000) * (p.rational(9, 4) * x**3) / x**70002, p.rational(3, 2) * x),
        ((p.rational(3, 2) * x**40000)**2 / x**79999, p.rational(9, 4) * x),
        ((p.rational(-5, 7) * x**70000)**3 / x**210000, p.rational(-125, 343)),
        ((p.rational(6, 35) * x**90000) / ((p.rational(3, 5) * x**89999) * (p.rational(2, 7) * x)), p.integer(1)),
    ]
    for e, quotient in cases:
        assert talvoro.apart(e, x) == quotient


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [100, 400])
def test_a_stopped_dense_partial_fraction_returns_in_time(budget_ms):
    # x^4/(2x^894408 + 7x^925215 + 12x^1000000): dense polynomials of 10^6 rationals built, scaled
    # and freed; the stop is reported once the budget has run out, not after the frees. A run is
    # made in a new pool.
    def partial_fractions():
        p = talvoro.ExprPool()
        x = p.symbol("x")
        den = p.integer(2) * x**894408 + p.integer(7) * x**925215 + p.integer(12) * x**1000000
        e = x**4 / den
        return lambda: talvoro.apart(e, x)

    budgets.assert_stops(partial_fractions(), budget_ms, remake=partial_fractions)
    assert small_resultant()


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [100, 500])
def test_a_stopped_sparse_root_isolation_returns_in_time(budget_ms):
    # Five terms up to x^1048576: the squarefree test runs a remainder sequence modulo a prime on
    # dense arrays of 10^6 words and the integer polynomials of that length beside it; the stop is
    # reported once the budget has run out, their frees are not the caller's. A small call after
    # it still isolates the roots ±√2 (each interval holds a sign change of x² − 2). A run is made
    # in a new pool.
    def isolation():
        p = talvoro.ExprPool()
        x = p.symbol("x")
        terms = [(-79, 52655), (-35, 284946), (159, 354147), (-76, 453828), (-54, 1048576)]
        e = p.add([p.integer(c) * x**k for c, k in terms])
        return lambda: talvoro.real_roots(e, x)

    budgets.assert_stops(isolation(), budget_ms, remake=isolation)
    p = talvoro.ExprPool()
    x = p.symbol("x")
    roots = talvoro.real_roots(x**2 - p.integer(2), x)
    assert len(roots) == 2
    for r in roots:
        lo, hi = (Fraction(int(n), int(d)) for n, d in (r.lo_exact(), r.hi_exact()))
        assert (lo * lo - 2) * (hi * hi - 2) < 0 and (lo < 0) == (hi < 0), (lo, hi)
    assert small_resultant()


# ---------------------------------------------------------------- a limit lowered after a stop

@needs_address_space_limit
@pytest.mark.parametrize("squarings, budget_ms", [(15, 1000), (16, 2000)])
def test_a_small_call_answers_under_a_limit_just_above_the_footprint_after_a_stopped_integral(squarings, budget_ms):
    # The footprint is what the process maps after its first small call. A large integral, of
    # ((x + 1)² + 1)²… squared 15 or 16 times, is stopped by its wall budget and dropped;
    # the limit is then lowered to the footprint and 64 MiB: the library's own room under a limit
    # (an allocation reserve of 16 MiB and 32 MiB kept free for any work) and 16 MiB beside. The
    # small call answers, and what the process maps after it fits under the limit: the stopped
    # call's memory is given back, not merely counted as free. 110 to 240 MiB of heap stayed mapped
    # with 4 MiB of it in use, pinned by freed small blocks that the threads kept for reuse, and
    # the stack of a finished deep-recursion worker stayed mapped in the threads library's cache.
    res = run_child(f"""
    import gc
    from test_release_after_stop import integral_of_squarings
    assert small_resultant()
    footprint = mapped()
    stop = budgets.stop_within_budget(integral_of_squarings({squarings}), {budget_ms},
                                      remake=lambda: integral_of_squarings({squarings}))
    outcome = stop.outcome
    del stop
    gc.collect()
    assert outcome == "E-BUDGET-001", outcome
    limit = footprint + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    try:
        ok = small_resultant()
        after = mapped()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.getrlimit(resource.RLIMIT_AS)[1]))
    print("mapped", footprint >> 20, after >> 20)
    assert ok
    assert after <= limit, (footprint >> 20, after >> 20)
    print("done")
    """)
    assert res.returncode == 0 and res.stdout.strip().endswith("done"), (res.returncode, res.stdout, res.stderr[-2000:])


def integral_of_squarings(n):
    """integrate of ((x + 1)² + 1)²…, n squarings deep, in a new pool, as a call of no arguments."""
    p = talvoro.ExprPool()
    x = p.symbol("x")
    e = x
    for _ in range(n):
        e = (e + 1) ** 2
    return lambda: talvoro.integrate(e, x)
