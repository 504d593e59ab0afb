"""Budgets, cancellation and memory counters as Python sees them."""
import gc
import json
import math
import os
import random
import subprocess
import sys
import threading
import time

import pytest

import address_space_family
import budgets
import talvoro
from stopwatch import CHILD_PATH, Stopwatch


# Every test starts and ends with no budget pushed from Python and no cancellation.
pytestmark = pytest.mark.usefixtures("clean_budget_state")


def test_pop_budget_pairs_with_push_budget():
    assert talvoro.is_budget_active() is False
    assert talvoro.push_budget() is None
    assert talvoro.is_budget_active() is True
    talvoro.push_budget(max_steps=5)
    talvoro.pop_budget()
    assert talvoro.is_budget_active() is True
    assert talvoro.pop_budget() is None
    assert talvoro.is_budget_active() is False
    with pytest.raises(RuntimeError) as info:
        talvoro.pop_budget()
    assert str(info.value) == "pop_budget() called with no active budget on this thread"
    assert type(info.value) is RuntimeError


@pytest.mark.parametrize("kwargs", [
    {},
    {"wall_ms": 0},
    {"wall_ms": -0.0},                      # negative zero is a zero limit
    {"wall_ms": 1.5},
    {"wall_ms": 1e300},                     # capped at 100 years
    {"wall_ms": 250, "max_steps": 10, "seed": 7, "max_bytes": 1 << 20},
    {"max_steps": 0, "seed": 0, "max_bytes": 0},
    {"max_steps": 2**64 - 1, "seed": 2**64 - 1, "max_bytes": 2**64 - 1},
    {"wall_ms": None, "max_steps": None, "seed": None, "max_bytes": None},
    {"wall_ms": True},                      # any number that converts to a float
])
def test_push_budget_accepts(kwargs):
    talvoro.push_budget(**kwargs)
    assert talvoro.is_budget_active() is True
    talvoro.pop_budget()


def test_push_budget_takes_its_limits_by_position_too():
    talvoro.push_budget(10.0, 3, 42, 4096)
    assert talvoro.budget_seed() == 42
    talvoro.pop_budget()


@pytest.mark.parametrize("kwargs, error, text", [
    ({"wall_ms": -1}, ValueError, "wall_ms must be a finite, non-negative number of milliseconds"),
    ({"wall_ms": math.nan}, ValueError, "wall_ms must be a finite, non-negative number of milliseconds"),
    ({"wall_ms": math.inf}, ValueError, "wall_ms must be a finite, non-negative number of milliseconds"),
    ({"wall_ms": -math.inf}, ValueError, "wall_ms must be a finite, non-negative number of milliseconds"),
    ({"wall_ms": "5"}, TypeError, "argument 'wall_ms': must be real number, not str"),
    ({"max_steps": 1.5}, TypeError, "argument 'max_steps': 'float' object cannot be interpreted as an integer"),
    ({"seed": "7"}, TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    ({"max_bytes": -1}, OverflowError, None),
    ({"max_steps": 2**64}, OverflowError, None),
    # Every argument is converted before any range check: the bad integer wins.
    ({"wall_ms": -1, "max_steps": -1}, OverflowError, None),
    ({"wall_ms": math.nan, "seed": "x"}, TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
])
def test_push_budget_refusals_push_nothing(kwargs, error, text):
    with pytest.raises(error) as info:
        talvoro.push_budget(**kwargs)
    if text is not None:
        assert str(info.value) == text
    assert talvoro.is_budget_active() is False


def test_push_budget_argument_errors_of_the_parser():
    with pytest.raises(TypeError, match=r"^push_budget\(\) got an unexpected keyword argument 'steps'$"):
        talvoro.push_budget(steps=1)
    with pytest.raises(TypeError, match=r"^push_budget\(\) takes from 0 to 4 positional arguments but 5 were given$"):
        talvoro.push_budget(1, 2, 3, 4, 5)
    assert talvoro.push_budget.__text_signature__ == "(wall_ms=None, max_steps=None, seed=None, max_bytes=None)"


def test_budget_seed_follows_the_innermost_budget():
    assert talvoro.budget_seed() is None
    talvoro.push_budget()
    assert talvoro.budget_seed() is None
    talvoro.push_budget(seed=7)
    assert talvoro.budget_seed() == 7
    talvoro.push_budget(seed=2**64 - 1)
    assert talvoro.budget_seed() == 2**64 - 1
    talvoro.pop_budget()
    assert talvoro.budget_seed() == 7
    talvoro.pop_budget()
    assert talvoro.budget_seed() is None


def test_budget_bytes_used_is_zero_without_a_budget():
    assert talvoro.budget_bytes_used() == 0
    talvoro.push_budget(max_bytes=1 << 30)
    assert type(talvoro.budget_bytes_used()) is int
    talvoro.pop_budget()
    assert talvoro.budget_bytes_used() == 0


def test_gmp_accounting_is_installed_at_import():
    assert type(talvoro.gmp_live_bytes()) is int and talvoro.gmp_live_bytes() >= 0


def test_cancellation_flag_is_sticky_until_cleared():
    assert talvoro.is_cancelled() is False
    assert talvoro.request_cancel() is None
    assert talvoro.is_cancelled() is True
    talvoro.request_cancel()  # a second request changes nothing
    assert talvoro.is_cancelled() is True
    assert talvoro.clear_cancel() is None
    assert talvoro.is_cancelled() is False
    talvoro.clear_cancel()
    assert talvoro.is_cancelled() is False


def test_cancellation_flag_is_process_wide():
    def other(fn):
        t = threading.Thread(target=fn)
        t.start()
        t.join()

    other(talvoro.request_cancel)
    assert talvoro.is_cancelled() is True
    seen = []
    other(lambda: seen.append(talvoro.is_cancelled()))
    assert seen == [True]
    other(talvoro.clear_cancel)
    assert talvoro.is_cancelled() is False


def test_budgets_belong_to_the_thread_that_pushed_them():
    talvoro.push_budget(seed=1)
    seen = {}

    def worker():
        seen["active"] = talvoro.is_budget_active()
        try:
            talvoro.pop_budget()
        except RuntimeError as e:
            seen["pop"] = str(e)
        talvoro.push_budget(seed=2)
        seen["seed"] = talvoro.budget_seed()
        talvoro.push_budget()  # left open: popped when the thread ends

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert seen == {"active": False, "pop": "pop_budget() called with no active budget on this thread",
                    "seed": 2}
    assert talvoro.budget_seed() == 1
    talvoro.pop_budget()
    assert talvoro.is_budget_active() is False


def test_many_threads_ending_with_open_budgets():
    def worker(n):
        for i in range(n):
            talvoro.push_budget(seed=i)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(1, 17)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert talvoro.is_budget_active() is False


# The measurement of the benchmarks (bench/checkpoint_stretch.py): with TALVORO_CHECKPOINT_STRETCH
# set at import the module gains _checkpoint_stretch, which gives the longest stretches of thread
# CPU time between two checkpoints of budgeted work since the last call and forgets them; without
# it the module has no such attribute.
_STRETCH_PROBE_CHILD = CHILD_PATH + """
import talvoro
from talvoro import talvoro as native
p = talvoro.ExprPool()
x = p.symbol("x")
e = p.add([talvoro.sin(x + k) for k in range(20000)])
print(native._checkpoint_stretch() == (None, None))
import budgets
budgets.push_budget(wall_ms=600000)
talvoro.simplify(e)
talvoro.pop_budget()
for s in native._checkpoint_stretch():
    print(s[0] > 0, all(":" in site and site.split(":")[1].isdigit() for site in s[1:]))
print(native._checkpoint_stretch() == (None, None))
"""


def test_the_stretch_probe_exists_only_when_asked_for_and_reports_sites():
    from talvoro import talvoro as native
    assert "_checkpoint_stretch" not in talvoro.__all__
    if "TALVORO_CHECKPOINT_STRETCH" not in os.environ:
        assert not hasattr(native, "_checkpoint_stretch")
    env = dict(os.environ, TALVORO_CHECKPOINT_STRETCH="1")
    child = subprocess.run([sys.executable, "-c", _STRETCH_PROBE_CHILD], capture_output=True, text=True, timeout=300,
                           env=env)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["True", "True", "True", "True", "True", "True"], child.stdout


bt = None


def bindtest():
    global bt
    if bt is None:
        bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
    return bt


@pytest.mark.parametrize("kind, code, message", [
    ("wall", "E-BUDGET-001", "budget exceeded: wall-clock limit 1.5s elapsed (1.75s elapsed)"),
    ("steps", "E-BUDGET-002", "budget exceeded: step limit 10 reached (11 steps taken)"),
    ("cancelled", "E-BUDGET-003", "budget: operation was cancelled"),
    ("memory", "E-BUDGET-004",
     "budget exceeded: exact-arithmetic memory limit 100 bytes reached (250 bytes held live)"),
    ("address_space", "E-BUDGET-005",
     "budget exceeded: refusing before the process address-space limit (536870912 of 1073741824 bytes "
     "mapped, reserve 268435456 bytes)"),
    ("too_large", "E-BUDGET-006", "refusing a result of about 1048576 bytes"),
])
def test_budget_errors_become_budget_exceeded_error(kind, code, message):
    bt = bindtest()
    cls = bt.exception_accessors()["BudgetExceededError"]
    variants = [False, True] if code in ("E-BUDGET-001", "E-BUDGET-002", "E-BUDGET-003") else [False]
    texts = set()
    for time_type in variants:
        with pytest.raises(cls) as info:
            bt.budget_error(kind, time_type)
        e = info.value
        assert e.code == code and e.span is None
        assert type(e.remediation) is str and e.remediation
        assert str(e).startswith(f"[{code}] {message}")
        assert str(e).endswith("\nRemediation: " + e.remediation)
        assert e.args == (str(e),)
        texts.add(str(e))
    assert len(texts) == 1  # the time-only type converts exactly like the full budget error


def test_parked_budget_error_is_taken_once():
    bt = bindtest()
    assert bt.take_parked_budget_error(False) is None
    exc = bt.take_parked_budget_error(True)
    assert isinstance(exc, bt.exception_accessors()["BudgetExceededError"])
    assert exc.code == "E-BUDGET-003"
    assert bt.take_parked_budget_error(False) is None


# ---------------------------------------------------------------- with core work

@pytest.fixture(scope="module")
def big_pool_file(tmp_path_factory):
    """A pool file of a million records: reading it takes long enough to be interrupted, and
    its reader reaches a budget checkpoint every few thousand records."""
    pool = talvoro.ExprPool()
    for i in range(1_000_000):
        pool.integer(i)
    path = str(tmp_path_factory.mktemp("pools") / "big.tvop")
    pool.save_to(path)
    return path


@pytest.mark.parametrize("limits, code", [
    ({"max_steps": 1}, "E-BUDGET-002"),
    ({"wall_ms": 0}, "E-BUDGET-001"),
    ({"wall_ms": -0.0}, "E-BUDGET-001"),
])
def test_limits_stop_core_work(big_pool_file, limits, code):
    talvoro.push_budget(**limits)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.ExprPool.load_from(big_pool_file)
    assert info.value.code == code
    talvoro.pop_budget()
    talvoro.ExprPool.load_from(big_pool_file)  # without the budget it completes


def test_only_the_innermost_budget_counts(big_pool_file):
    talvoro.push_budget(max_steps=1)
    talvoro.push_budget(max_steps=10**9)
    talvoro.ExprPool.load_from(big_pool_file)
    talvoro.pop_budget()
    with pytest.raises(talvoro.BudgetExceededError):
        talvoro.ExprPool.load_from(big_pool_file)


def test_a_requested_cancellation_stops_core_work_until_cleared(big_pool_file):
    talvoro.request_cancel()
    for _ in range(2):  # sticky
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.ExprPool.load_from(big_pool_file)
        e = info.value
        assert e.code == "E-BUDGET-003"
        assert str(e) == "[E-BUDGET-003] budget: operation was cancelled\nRemediation: " + e.remediation
        assert "clear_cancel()" in e.remediation
    talvoro.clear_cancel()
    talvoro.ExprPool.load_from(big_pool_file)


# The bound on how soon a stopped call stops, the sanitizer build's factor of it and the stop by
# another thread's request are those of tests/budgets.py; other test files import them from here.
LATENCY_SCALE = budgets.LATENCY_SCALE
stop_bound = budgets.stop_bound
cancelled_from_another_thread = budgets.cancelled_from_another_thread


def test_request_cancel_from_a_second_thread_stops_running_core_work(big_pool_file):
    # The read releases the interpreter lock, so the second thread runs while the first is
    # inside the core; were the lock held, the request would come only after the read.
    error = budgets.cancelled_from_another_thread(lambda: talvoro.ExprPool.load_from(big_pool_file), 0.02)
    assert error is not None, "the read always finished before the request"
    assert error.code == "E-BUDGET-003"


@pytest.fixture(scope="module")
def wide_sum():
    """A pool, a sum of 300,000 distinct powers of x in it, its terms and x, y: substituting
    into the sum visits every power, the bulk constructors scan every term, and both reach a
    checkpoint every few thousand nodes."""
    pool = talvoro.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    terms = [x ** i for i in range(300_000)]
    return pool, pool.add(terms), terms, x, y


def long_operation(wide_sum, name):
    pool, wide, terms, x, y = wide_sum
    if name == "subs":
        return lambda: talvoro.subs(wide, {x: y})
    return lambda: getattr(pool, name)(terms)


@pytest.mark.parametrize("name", ["subs", "add", "mul", "_mul_left_fold"])
def test_subs_and_bulk_constructors_stop_at_their_checkpoints(wide_sum, name):
    pool, wide, terms, x, y = wide_sum
    run = long_operation(wide_sum, name)
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError) as info:
        run()
    assert info.value.code == "E-BUDGET-003"
    talvoro.clear_cancel()
    talvoro.push_budget(max_steps=1)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        run()
    assert info.value.code == "E-BUDGET-002"
    talvoro.pop_budget()
    # Unstopped they complete: substituting back gives the sum again, and the bulk sum is it.
    result = run()
    if name == "subs":
        assert talvoro.subs(result, {y: x}) == wide
    elif name == "add":
        assert result == wide


def test_request_cancel_from_a_second_thread_stops_a_running_subs(wide_sum):
    # subs releases the interpreter lock for its walk, so the second thread runs while the
    # first is inside the core; were the lock held, the request would come only after the walk.
    error = budgets.cancelled_from_another_thread(long_operation(wide_sum, "subs"), 0.01)
    assert error is not None, "subs always finished before the request"
    assert error.code == "E-BUDGET-003"


@pytest.mark.serial
@pytest.mark.parametrize("display", [str, repr, lambda e: e.display_unicode(), lambda e: e.display_latex()])
def test_displays_let_other_threads_run_while_they_render(wide_sum, display):
    # A display of the wide sum takes tens of milliseconds in the core. With the interpreter
    # lock held for it, the main thread would wait for the lock that long on every attempt;
    # released, it keeps running. The main thread's CPU time while a worker renders three times,
    # against the worker's own, tells them apart on any machine: about 1 when both threads run
    # (side by side, or in turns on a busy core), near 0 when the main thread waits for the lock
    # (it only wakes to ask for it again, once per switch interval). The main thread gets a
    # few attempts, in case another process takes its core for a while.
    pool, wide, terms, x, y = wide_sum

    def main_thread_share():
        done = threading.Event()
        rendering = []

        def render():
            start = time.thread_time()
            for _ in range(3):
                display(wide)
            rendering.append(time.thread_time() - start)
            done.set()

        worker = threading.Thread(target=render)
        start = time.thread_time()
        worker.start()
        while not done.is_set():
            pass
        running = time.thread_time() - start
        worker.join()
        return running / rendering[0]

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-3)
    try:
        shares = []
        for _ in range(5):
            shares.append(main_thread_share())
            if shares[-1] > 0.5:
                break
    finally:
        sys.setswitchinterval(interval)
    assert max(shares) > 0.5, shares


# ---------------------------------------------------------------- displays under the budget

DISPLAYS = [str, repr, talvoro.Expr.display_unicode, talvoro.Expr.display_latex]


def doubling_dag(pool, depth, leaf=None):
    """f(e, e) nested `depth` deep: 2**depth occurrences of the leaf in a pool of depth + 1
    nodes, every one of them written out by the displays."""
    e = pool.symbol("x") if leaf is None else leaf
    for _ in range(depth):
        e = pool.func("f", [e, e])
    return e


@pytest.mark.parametrize("display", DISPLAYS)
@pytest.mark.parametrize("limits, code", [
    ({"max_bytes": 1 << 20}, "E-BUDGET-004"),
    ({"max_steps": 100}, "E-BUDGET-002"),
    # The byte limit only keeps a display that ignored the clock from taking all memory.
    ({"wall_ms": 50, "max_bytes": 1 << 30}, "E-BUDGET-001"),
])
def test_displays_of_a_shared_dag_stop_at_the_budget(display, limits, code):
    pool = talvoro.ExprPool()
    huge = doubling_dag(pool, 40)  # 41 nodes, terabytes of text
    got = budgets.outcome_under(lambda: display(huge), **limits)
    assert got.outcome == code, got
    if got.budget_ms is not None:
        assert got.busy < budgets.stop_bound(got.budget_ms), got
    # The display stopped in time: a small one still works under the same kind of budget.
    budgets.push_budget(**limits)
    assert str(pool.func("f", [pool.symbol("x")])) == "f(x)"


@pytest.mark.parametrize("display", DISPLAYS)
def test_a_long_float_is_counted_before_its_digits_are_made(display):
    # 256 occurrences of a float of 2^22 bits (1.26 million digits each): the fourth would pass
    # the limit of 4 MiB and is refused before it is converted.
    pool = talvoro.ExprPool()
    huge = doubling_dag(pool, 8, pool.float(1 / 3, 1 << 22))
    talvoro.push_budget(max_bytes=4 << 20)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        display(huge)
    assert info.value.code == "E-BUDGET-004"


@pytest.mark.parametrize("display", DISPLAYS)
def test_request_cancel_from_a_second_thread_stops_a_display(display):
    pool = talvoro.ExprPool()
    huge = doubling_dag(pool, 40)

    def run():
        # Budgets belong to their thread: the worker bounds its own memory, in case the
        # request were not heard.
        talvoro.push_budget(max_bytes=1 << 30)
        try:
            display(huge)
        finally:
            talvoro.pop_budget()

    error = budgets.cancelled_from_another_thread(run, 0.05)
    assert error is not None and error.code == "E-BUDGET-003"


@pytest.mark.parametrize("display", DISPLAYS)
def test_displays_within_the_budget_are_unchanged(display):
    pool = talvoro.ExprPool()
    e = doubling_dag(pool, 16, pool.symbol("x") ** -2 + pool.rational(1, 3))
    text = display(e)
    assert len(text) > 500_000  # far past the first checkpoints
    budgets.push_budget(wall_ms=600_000, max_steps=10**9, max_bytes=1 << 30)
    assert display(e) == text


def test_gmp_live_bytes_follow_big_integers():
    gc.collect()
    before = talvoro.gmp_live_bytes()
    pool = talvoro.ExprPool()
    big = pool.integer(2 ** (8 * 1_000_000))  # a million bytes of limbs, held by the pool
    grown = talvoro.gmp_live_bytes() - before
    assert 1_000_000 <= grown < 1_100_000
    del big, pool
    gc.collect()
    assert talvoro.gmp_live_bytes() - before < 100_000


def test_budget_bytes_used_measures_from_the_innermost_push():
    talvoro.push_budget(max_bytes=1 << 40)
    pool = talvoro.ExprPool()
    kept = pool.integer(2 ** (8 * 500_000))
    assert talvoro.budget_bytes_used() >= 500_000
    talvoro.push_budget()
    assert talvoro.budget_bytes_used() < 100_000
    talvoro.pop_budget()
    assert talvoro.budget_bytes_used() >= 500_000
    talvoro.pop_budget()
    assert talvoro.budget_bytes_used() == 0
    del kept


# ---------------------------------------------------------------- the byte budget

MIB = 1 << 20


@pytest.mark.parametrize("make", [
    pytest.param(lambda pool: pool.integer(1 << (8 * 40 * MIB)), id="40 MB integer"),
    pytest.param(lambda pool: pool.float(0.5, prec=1 << 24), id="float of 2^24 bits"),
    pytest.param(lambda pool: [pool.float(0.5 + i, prec=1 << 20) for i in range(64)], id="many 2^20-bit floats"),
    pytest.param(lambda pool: pool._integer_literal("7" * (8 * MIB)), id="8-million-digit literal"),
    pytest.param(lambda pool: talvoro._decimal_to_int("7" * (8 * MIB)), id="8-million-digit string"),
])
def test_big_numbers_count_against_the_byte_budget(make):
    pool = talvoro.ExprPool()
    talvoro.push_budget(max_bytes=MIB)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        make(pool)
    assert info.value.code == "E-BUDGET-004"
    talvoro.pop_budget()


@pytest.fixture(scope="module")
def big_integers_file(tmp_path_factory):
    """A pool file of 30 MB of integers: 600 integers of 50000 digits."""
    pool = talvoro.ExprPool()
    for i in range(600):
        pool._integer_literal(str(i + 1) + "3" * 49_990)
    path = str(tmp_path_factory.mktemp("pools") / "digits.tvop")
    pool.save_to(path)
    return path


def test_loading_big_integers_counts_against_the_byte_budget(big_integers_file):
    talvoro.push_budget(max_bytes=MIB)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.ExprPool.load_from(big_integers_file)
    assert info.value.code == "E-BUDGET-004"
    talvoro.pop_budget()
    talvoro.ExprPool.load_from(big_integers_file)  # without the budget it completes


@pytest.mark.serial
def test_a_huge_literal_is_refused_before_it_is_parsed(tmp_path):
    # One integer record of 40 million digits: refused by its declared length, at once.
    digits = 40_000_000
    header = b"TVOP" + (5).to_bytes(4, "little") + (0).to_bytes(4, "little") + (1).to_bytes(8, "little")
    record = bytes([1]) + digits.to_bytes(4, "little") + b"9" * digits
    path = tmp_path / "huge.tvop"
    path.write_bytes(header + record)
    talvoro.push_budget(max_bytes=MIB)
    watch = Stopwatch()
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.ExprPool.load_from(str(path))
    elapsed = watch.busy()
    assert info.value.code == "E-BUDGET-004"
    talvoro.pop_budget()
    assert elapsed < 5  # far below the time a parse of 40 million digits takes


@pytest.mark.serial
@pytest.mark.parametrize("base, exponent", [(3, 10**9), (7, 6 * 10**8), (-5, 9 * 10**8 + 1)])
def test_a_constant_power_of_a_billion_bits_stops_on_its_budget(base, exponent):
    """A constant b^n of about 1.5·10^9 bits beside x: its power is one GMP call of a minute
    that no checkpoint reaches, formed only when its time fits. A value, if any, is exact."""
    p = talvoro.ExprPool()
    x = p.symbol("x")
    c = p.integer(base) ** p.integer(exponent)
    inf = p.symbol("\u221e", talvoro.Domain.Positive)
    for call, value in [(lambda: talvoro.limit((x + c) / (x + 1), x, inf), p.integer(1)),
                        (lambda: talvoro.limit(x * c / (x * c + 1), x, inf), p.integer(1))]:
        got = budgets.outcome_under(call, catch_other=True, wall_ms=3000)
        if got.answered:
            assert got.value.value == value, got
        else:
            assert isinstance(got.error, (talvoro.BudgetExceededError, talvoro.LimitError)), got
        assert got.busy < budgets.stop_bound(got.budget_ms), got


def test_pool_nodes_count_against_the_byte_budget(big_pool_file):
    # Loading a million nodes grows the new pool by megabytes: the reader's checkpoints see it.
    talvoro.push_budget(max_bytes=MIB)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.ExprPool.load_from(big_pool_file)
    assert info.value.code == "E-BUDGET-004"
    talvoro.pop_budget()


@pytest.fixture(scope="module")
def big_pool():
    pool = talvoro.ExprPool()
    terms = [pool.integer(i) for i in range(300_000)]
    return pool, pool.add(terms)


@pytest.mark.parametrize("stop, code", [
    ("cancel", "E-BUDGET-003"),
    ("steps", "E-BUDGET-002"),
])
def test_writers_poll_cancellation_and_the_budget(big_pool, tmp_path, stop, code):
    import pickle
    pool, expr = big_pool
    for write in (lambda: pool.save_to(str(tmp_path / "p.tvop")), lambda: pickle.dumps(expr)):
        if stop == "cancel":
            talvoro.request_cancel()
        else:
            talvoro.push_budget(max_steps=1)
        with pytest.raises(talvoro.BudgetExceededError) as info:
            write()
        assert info.value.code == code
        if stop == "cancel":
            talvoro.clear_cancel()
        else:
            talvoro.pop_budget()
        write()  # without the stop it completes
    assert not (tmp_path / "p.tvop.tmp").exists()
    assert [p.name for p in tmp_path.iterdir()] == ["p.tvop"]


def test_pickled_bytes_count_against_the_byte_budget(big_pool):
    import pickle
    pool, expr = big_pool
    talvoro.push_budget(max_bytes=MIB)
    with pytest.raises(talvoro.BudgetExceededError) as info:
        pickle.dumps(expr)
    assert info.value.code == "E-BUDGET-004"
    talvoro.pop_budget()


# A child with an 8 GiB address space, in which another thread maps and frees 2 GiB blocks while
# the main thread computes small determinants: the room kept free for the library's work grows
# with the library's own allocations, not with what the rest of the process maps. The blocks are
# anonymous mappings, as a large array's are, left untouched: the address space they take is the
# same, without writing 2 GiB of zeros ten times a second.
_FOREIGN_GROWTH_CHILD = """
import mmap, resource, threading, time, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
p = talvoro.ExprPool()
m = talvoro.Matrix([[p.integer(1), p.integer(2)], [p.integer(3), p.integer(4)]])
m.det()
stop = threading.Event()
def hog():
    while not stop.is_set():
        block = mmap.mmap(-1, 2 << 30)  # mapped by another thread, outside the library
        time.sleep(0.05)
        block.close()
        time.sleep(0.05)
t = threading.Thread(target=hog)
t.start()
failures = 0
end = time.time() + 3
try:
    while time.time() < end:
        try:
            assert str(m.det()) == "-2"
        except talvoro.BudgetExceededError:
            failures += 1
finally:
    stop.set()
    t.join()
print(failures)
"""


# Children that lower their own address-space limit: the sanitizer runtime reserves more than
# any such limit allows.
needs_address_space_limit = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reserves more address space than the limit allows")


def child_output(code, timeout, *args):
    """The words a child interpreter running `code` (with `args` as its arguments) prints; it must
    exit cleanly: an abort ends it by a signal. The child can import the modules of the tests
    (budgets, stopwatch), and sees the budget scale of this process through its environment."""
    child = subprocess.run([sys.executable, "-c", CHILD_PATH + code, *args], capture_output=True, text=True,
                           timeout=timeout)
    assert child.returncode == 0, child.stderr
    return child.stdout.split()


@needs_address_space_limit
def test_address_space_reserve_ignores_another_threads_arrays():
    assert child_output(_FOREIGN_GROWTH_CHILD, 120) == ["0"]


# A child whose address space has no room for the threads that carry a 25 000-deep simplification
# on (a stack of 16 MiB each, all alive at once): the refusal is a budget error, not a fatal
# assertion. (Under 2 GiB they fit since the threads share one arena of the C library, which
# kept 64 MiB of address space per thread before.)
_DEEP_SIMPLIFY_CHILD = """
import resource, talvoro
p = talvoro.ExprPool()
x = p.symbol("x")
e = x
for i in range(25000):
    e = talvoro.sin(e) + 1 if i % 2 else talvoro.cos(e) * 2
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
try:
    talvoro.simplify(e)
    print("answered")
except talvoro.BudgetExceededError as err:
    print(err.code)
except Exception as err:
    print("other", type(err).__name__, str(err)[:80])
"""


@needs_address_space_limit
def test_a_refused_recursion_thread_is_a_budget_error():
    assert child_output(_DEEP_SIMPLIFY_CHILD, 300) == ["E-BUDGET-005"]


# ∫ 1/(x⁴¹ + x⁷ + 3) dx is a root sum over a number field of degree 41, whose logarithm
# argument comes from a linear system over Q with coefficients of thousands of bits, and whose
# check values the root sum in ball arithmetic. Both budgets stop it with their own error (the
# wall budget within its bound), and without a budget it is answered, in a child whose address
# space is limited to 4 GiB. Each run is in a new pool, so that none reuses what another built.
_DEGREE_41_ROOT_SUM_CHILD = """
import resource, talvoro
import budgets
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
def integral():
    p = talvoro.ExprPool()
    x = p.symbol("x")
    f = p.integer(1) / (x**41 + x**7 + 3)
    return lambda: talvoro.integrate(f, x)
for stop in ("steps", "wall", None):
    try:
        if stop == "steps":
            print(budgets.outcome_under(integral(), max_steps=200).outcome)
        elif stop == "wall":
            got = budgets.stop_within_budget(integral(), 10, remake=integral)
            print(got.outcome, got.busy < budgets.stop_bound(got.budget_ms))
        else:
            integral()()
            print("answered")
    except Exception as err:
        print("other", type(err).__name__)
"""


@needs_address_space_limit
def test_a_root_sum_over_a_field_of_degree_41_stops_on_either_budget():
    assert child_output(_DEGREE_41_ROOT_SUM_CHILD, 300) == ["E-BUDGET-002", "E-BUDGET-001", "True", "answered"]


# S/(S + 1) + S with S a sum of 30 000 symbols: every term of S stores an exponent vector as long
# as the index of its symbol, so S alone is about 1.8 GB, and its second occurrence is a copy of
# the first one's converted value. Under 4 GiB that copy ran out of address space inside a hash
# map's insertion, and the unwinding freed the half-built entry (SIGSEGV). The child must end
# with an answer or a budget error, never a signal.
_SHARED_LONG_SUM_CHILD = """
import resource, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
s = p.add([p.symbol(f"v{i}") for i in range(30000)])
try:
    talvoro.cancel(s / (s + 1) + s)
    print("answered")
except talvoro.BudgetExceededError as err:
    print(err.code)
"""


@pytest.mark.serial
@needs_address_space_limit
def test_a_shared_sum_over_many_generators_is_refused_under_an_address_space_limit():
    assert child_output(_SHARED_LONG_SUM_CHILD, 300)[0] in ("answered", "E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")


# A child under a 1 GiB address-space limit fills all but `room` MiB of it with arrays of its own,
# then simplifies sums of 120 000 terms (each symbol twice), whose collection of like terms
# builds tables of several MiB. An allocation that failed inside a hash table's growth left the
# table broken, and its destruction aborted the interpreter ("free(): invalid pointer"). Each
# call must end with an answer or a refusal, and once the arrays are freed the interpreter
# must go on working.
_FULL_ADDRESS_SPACE_CHILD = """
import resource, sys, talvoro
room = int(sys.argv[1])
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
syms = [p.symbol(f"v{i}") for i in range(60000)]
s = p.add(syms + syms)
hog = []
try:
    while True:
        hog.append(bytearray(1 << 20))
except MemoryError:
    pass
del hog[len(hog) - room:]
for call in (lambda: talvoro.simplify(s), lambda: talvoro.simplify(s * 3 + s),
             lambda: talvoro.simplify_expanded((x + s) ** 2),
             lambda: talvoro.limit((x + s) ** 2 * talvoro.sin(x) / x, x, p.integer(0))):
    try:
        call()
        print("answered")
    except talvoro.BudgetExceededError as err:
        print(err.code)
    except MemoryError:
        print("MemoryError")
hog.clear()
# A refusal that unwound a limit leaves no state behind: the next limit starts afresh.
print(talvoro.limit(talvoro.sin(x) / x, x, p.integer(0)).value == p.integer(1))
print(talvoro.simplify(syms[0] * 2 + syms[0]).value == 3 * syms[0])
"""


@needs_address_space_limit
@pytest.mark.parametrize("room", [0, 2, 8, 32])
def test_a_full_address_space_ends_in_refusals_not_an_abort(room):
    out = child_output(_FULL_ADDRESS_SPACE_CHILD, 300, str(room))
    assert out[-2:] == ["True", "True"], out
    assert set(out[:-2]) <= {"answered", "E-BUDGET-005", "E-BUDGET-006", "MemoryError"}, out


# A child whose address-space limit is set before the import, or lowered after an import under
# 4 GiB, runs one large call on the main thread, on another thread or on three threads at once,
# then a small call in a new pool. GMP and FLINT aborted the interpreter where an allocation
# failed on a thread, or after the limit was lowered (it was read once, and refusals quoted the
# old one); after one refusal every later call was refused, FLINT's caches of the refused call
# filling the room. It prints one JSON line per call.
_LIMITED_CALL_CHILD = """
import gc, json, resource, sys, threading
when, limit_mib, where, case = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
limit = limit_mib << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit) if when == "before" else (4 << 30, 4 << 30))
import talvoro
if when == "after":
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def big():
    p = talvoro.ExprPool()
    x = p.symbol("x")
    if case == "series_params":
        b, c, d, e = (p.symbol(v) for v in "bcde")
        return talvoro.series(talvoro.exp((1 + b + c + d + e) * x), x, p.integer(0), 60)
    if case == "series":
        return talvoro.series(talvoro.exp(talvoro.sin(x)) / (1 - x - x**2), x, p.integer(0), 4000)
    if case == "real_roots":
        return talvoro.real_roots((x + 1)**20000 - 3 * x**777 - 1, x)
    a = talvoro.UniPoly.from_symbolic((x + 1)**60000 * (x - 2), x)
    return a.gcd(talvoro.UniPoly.from_symbolic((x + 1)**60000 * (x + 3), x))

def outcome(call):
    try:
        call()
        return ["answered", ""]
    except talvoro.BudgetExceededError as err:
        return [err.code, str(err)]

results = []
threads = {"main": 0, "thread": 1, "threads": 3}[where]
if threads == 0:
    results.append(outcome(big))
else:
    workers = [threading.Thread(target=lambda: results.append(outcome(big))) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
gc.collect()
p = talvoro.ExprPool()
x = p.symbol("x")
print(json.dumps({"large": results, "small": str(talvoro.resultant(x**2 - 2, x - 3, x).value)}))
"""


@needs_address_space_limit
@pytest.mark.parametrize("when, limit_mib, where, case", [
    ("before", 512, "thread", "series"),
    ("before", 512, "main", "series"),
    ("before", 1024, "main", "real_roots"),
    ("before", 1024, "threads", "real_roots"),
    ("after", 256, "main", "gcd"),
    ("after", 256, "thread", "gcd"),
    ("after", 1024, "threads", "series"),
    # Threads at once over a series in four parameters: FLINT and GMP aborted the interpreter
    # where one thread's allocation failed after another had taken the allocation reserve.
    ("before", 512, "threads", "series_params"),
    ("after", 256, "threads", "series_params"),
])
def test_large_calls_under_an_address_space_limit_end_in_answers_or_refusals_naming_it(when, limit_mib, where,
                                                                                        case):
    child = subprocess.run([sys.executable, "-c", _LIMITED_CALL_CHILD, when, str(limit_mib), where, case],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-400:]
    out = json.loads(child.stdout)
    assert len(out["large"]) == {"main": 1, "thread": 1, "threads": 3}[where], out
    for code, text in out["large"]:
        assert code in ("answered", "E-BUDGET-005"), (code, text)
        if code == "E-BUDGET-005":
            assert f"of {limit_mib << 20} bytes mapped" in text, text
    assert out["small"] == "7", out


# A child whose address space is full when a thread makes its first call into the library: the
# thread is started first (its stack is mapped), the main thread then fills the address space with
# arrays of its own, gives `room` KiB of them back and lets the thread call. The C library makes a
# thread's blocks of thread-local data at their first use and ends the process where that
# allocation fails ("cannot allocate memory for thread-local data"): with up to 4 KiB of room it
# did. The call must be answered, rightly, or refused as the limit (or, where the interpreter has
# no memory left for the refusal's exception, by its own out-of-memory report).
_FRESH_THREAD_CHILD = """
import json, math, resource, sys, threading
room_kib, call = int(sys.argv[1]), sys.argv[2]
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import talvoro
p = talvoro.ExprPool()
x = p.symbol("x")
go = threading.Event()
out = []

def first_call():
    if call == "series":
        s = talvoro.series(talvoro.exp(x), x, p.integer(0), 6)
        # The polynomial part is the sum of x^k/k! below x^6.
        f = talvoro.compile_expr(s.truncated(), [x])
        return all(abs(f.call_batch_raw([v], 1, 1)[0] - sum(v**k / math.factorial(k) for k in range(6))) < 1e-13
                   for v in (0.5, -1.25))
    if call == "resultant":
        return str(talvoro.resultant(x**2 - 2, x - 3, x).value) == "7"
    if call == "diff":
        return str(talvoro.diff(x**3, x).value) == str((3 * x**2))
    if call == "symbol":
        return str(p.symbol("y") * 2) == str(2 * p.symbol("y"))

def work():
    go.wait()
    try:
        out.append("right" if first_call() else "wrong")
    except talvoro.BudgetExceededError as err:
        out.append(err.code)
    except (MemoryError, talvoro.FatalAssertionError) as err:
        # The interpreter itself found no memory for the exception that reports the refusal.
        interpreter = isinstance(err, MemoryError) or "could not create an exception instance" in str(err)
        out.append("interpreter out of memory" if interpreter else "other " + type(err).__name__ + ": " + str(err))
    except Exception as err:
        out.append("other " + type(err).__name__ + ": " + str(err)[:300])

thread = threading.Thread(target=work)
thread.start()
hog = []
for size in (1 << 20, 64 << 10, 4 << 10, 256, 32):
    try:
        while True:
            hog.append(bytearray(size))
    except MemoryError:
        pass
freed = 0
while freed < room_kib * 1024 and hog:
    freed += len(hog.pop())
go.set()
thread.join()
hog.clear()
print(json.dumps([out, str(talvoro.resultant(x**2 - 2, x - 3, x).value)]))
"""


@needs_address_space_limit
@pytest.mark.parametrize("room_kib", [0, 4, 64])
@pytest.mark.parametrize("call", ["series", "resultant", "diff", "symbol"])
def test_a_thread_entering_a_full_address_space_makes_its_thread_local_data(room_kib, call):
    child = subprocess.run([sys.executable, "-c", _FRESH_THREAD_CHILD, str(room_kib), call], capture_output=True,
                           text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-400:]
    out, small = json.loads(child.stdout)
    assert out in (["right"], ["E-BUDGET-005"], ["interpreter out of memory"]), out
    assert small == "7"


# Parallel work under an address-space limit, set before the import or lowered after it, on the
# main thread or on three threads at once: the parallel simplification strategies over wide sums
# and the parallel batch of a compiled function. The worker pool starts its threads (16 MiB of
# stack each) when work arrives, and a thread it could not start ended the process
# ("pthread_create has failed" from std::terminate) under 256 MiB. Each answer is judged by
# values: the simplified sum at a point against the sum computed here, the batch against math.
# The list of a batch of 4 million points takes 128 MB of Python floats beside its 32 MB of
# doubles: under 384 MiB the interpreter could not make it, and its MemoryError came out in place
# of the refusal of the limit.
_PARALLEL_UNDER_LIMIT_CHILD = """
import json, math, resource, sys, threading
when, limit_mib, threads, names = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split(",")
limit = limit_mib << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit) if when == "before" else (4 << 30, 4 << 30))
import talvoro
if when == "after":
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def error_of(name):
    p = talvoro.ExprPool()
    x = p.symbol("x")
    if name in ("batch", "long_batch"):
        f = talvoro.compile_expr(talvoro.sin(x) * talvoro.exp(x), [x])
        n = 40000 if name == "batch" else 4000000
        xs = [k / n for k in range(n)]
        ys = f.call_batch_raw_par(xs, 1, len(xs))
        return max(abs(y - math.sin(v) * math.exp(v)) / max(1.0, abs(math.sin(v) * math.exp(v)))
                   for v, y in zip(xs, ys))
    terms = [talvoro.sin(x + k) * talvoro.cos(x - k) + talvoro.exp(x) * (x + k) ** 2 for k in range(120)]
    e = p.add(terms)
    r = (talvoro.simplify_par if name == "par" else talvoro.simplify_auto)(e)
    value = getattr(r, "value", r)
    f = talvoro.compile_expr(value, [x])
    worst = 0.0
    for v in (0.3, 1.7, -2.2):
        want = sum(math.sin(v + k) * math.cos(v - k) + math.exp(v) * (v + k) ** 2 for k in range(120))
        got = f.call_batch_raw([v], 1, 1)[0]
        worst = max(worst, abs(got - want) / max(1.0, abs(want)))
    return worst

def outcome(name):
    try:
        return ["answered", error_of(name)]
    except talvoro.BudgetExceededError as err:
        return [err.code, str(err)]

if threads == 0:
    results = [outcome(n) for n in names]
else:
    results = [None] * threads
    def run(k):
        results[k] = outcome(names[k % len(names)])
    ts = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for th in ts:
        th.start()
    for th in ts:
        th.join()
p = talvoro.ExprPool()
x = p.symbol("x")
print(json.dumps({"calls": results, "small": str(talvoro.resultant(x**2 - 2, x - 3, x).value)}))
"""


@needs_address_space_limit
@pytest.mark.parametrize("when, limit_mib, threads, names", [
    ("before", 160, 0, "par,auto,batch"), ("before", 256, 0, "par,auto,batch"), ("before", 256, 3, "par,auto,batch"),
    ("after", 256, 3, "par,auto,batch"), ("after", 512, 0, "par,auto,batch"), ("before", 1024, 3, "par,auto,batch"),
    ("before", 384, 0, "long_batch"), ("after", 512, 2, "long_batch"),
])
def test_parallel_work_under_an_address_space_limit_is_right_or_refused(when, limit_mib, threads, names):
    child = subprocess.run([sys.executable, "-c", _PARALLEL_UNDER_LIMIT_CHILD, when, str(limit_mib), str(threads),
                            names], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-400:]
    out = json.loads(child.stdout)
    for code, detail in out["calls"]:
        if code == "answered":
            assert detail < 1e-12, out
        else:
            assert code == "E-BUDGET-005" and f"of {limit_mib << 20} bytes mapped" in detail, out
    assert out["small"] == "7", out


# Threads that allocated before the module was imported have arenas of the C library's own (each
# keeps 64 MiB of address space; the module's load makes later threads share the main one), also
# when the environment asks for more arenas. Four such threads run large calls once the limit is
# set (before the import or after it): GMP and FLINT aborted the interpreter there ("GNU MP:
# Cannot allocate memory"). Each call answers rightly or is refused with the limit in force, and
# a small call answers afterwards.
_OWN_ARENA_THREADS_CHILD = """
import json, math, resource, sys, threading
limit_mib, when = int(sys.argv[1]), sys.argv[2]
limit = limit_mib << 20
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
go = threading.Event()
ready = threading.Barrier(5)
results = [None] * 4

def large(t, k):
    p = t.ExprPool()
    x = p.symbol("x")
    if k % 2 == 0:
        b, c, d, e = (p.symbol(v) for v in "bcde")
        s = t.series(t.exp((1 + b + c + d + e) * x), x, p.integer(0), 60)
        # At x = 0.1 and the parameters 0.1, 0.2, 0.3, 0.4: the sum of (2·x)^k/k! below k = 60.
        point = {v: t.ArbBall(w, 0, 256) for v, w in zip((x, b, c, d, e), (0.1, 0.1, 0.2, 0.3, 0.4))}
        got = t.evaluate(s.truncated(), point, mode="interval", precision_bits=256).value.mid
        want = sum((2.0 * 0.1) ** j / math.factorial(j) for j in range(60))
        return abs(float(got) - want) < 1e-12
    g = t.UniPoly.from_symbolic((x + 1) ** 30000 * (x - 2), x).gcd(t.UniPoly.from_symbolic((x + 1) ** 30000 * (x + 3), x))
    return g.degree == 30000 and g.leading_coeff == 1

def worker(k):
    junk = [bytearray(100000) for _ in range(20)]  # an arena of this thread's own
    ready.wait()
    go.wait()
    del junk
    import talvoro as t
    try:
        results[k] = "right" if large(t, k) else "wrong"
    except t.BudgetExceededError as err:
        named = f"of {resource.getrlimit(resource.RLIMIT_AS)[0]} bytes mapped" in str(err)
        results[k] = err.code if named else "other limit: " + str(err)[:200]
    except Exception as err:
        results[k] = "other " + type(err).__name__ + ": " + str(err)[:200]

if when == "before":
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
for th in threads:
    th.start()
ready.wait()
import talvoro
if when == "after":
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
go.set()
for th in threads:
    th.join()
p = talvoro.ExprPool()
x = p.symbol("x")
print(json.dumps({"large": results, "small": str(talvoro.resultant(x**2 - 2, x - 3, x).value)}))
"""


@needs_address_space_limit
@pytest.mark.parametrize("limit_mib, when, arenas", [
    (512, "before", None), (512, "after", None), (1024, "after", None), (512, "before", "8"), (1024, "after", "8"),
])
def test_threads_with_arenas_of_their_own_answer_or_are_refused_under_an_address_space_limit(limit_mib, when,
                                                                                              arenas):
    env = dict(os.environ)
    if arenas is not None:
        env["MALLOC_ARENA_MAX"] = arenas
    child = subprocess.run([sys.executable, "-c", _OWN_ARENA_THREADS_CHILD, str(limit_mib), when],
                           capture_output=True, text=True, timeout=300, env=env)
    assert child.returncode == 0, child.stderr[-400:]
    out = json.loads(child.stdout)
    assert set(out["large"]) <= {"right", "E-BUDGET-005"}, out
    assert out["small"] == "7", out


# Under a 3 GiB limit, a call whose product leaves FLINT's transform buffers and tables behind
# (about twice the memory of the product (x + 1)^12000·(x − 1)^2000 itself), once on the main
# thread and then on four threads in turn: what the call left is given back when it ends, and a
# thread's caches when it exits. They stayed: +198 MiB after the call on the main thread,
# +462 MiB after the first thread, +534 MiB after the second. What a thread may leave is the C
# library's: its stack, kept for the next thread. Under a limit all threads share the main arena
# (another arena would keep 64 MiB of address space for the life of the process).
_GIVEN_BACK_CHILD = """
import gc, resource, threading
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import talvoro
def mapped():
    return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize() >> 20
p = talvoro.ExprPool()
x = p.symbol("x")
e = (x + 1) ** 12000 * (x - 1) ** 2000
talvoro.resultant(x**2 - 2, x - 3, x)
start = mapped()
def work():
    talvoro.UniPoly.from_symbolic(e, x)
for where in ("main", "thread", "thread", "thread", "thread"):
    if where == "main":
        work()
    else:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    gc.collect()
    print(mapped() - start)
"""


@needs_address_space_limit
def test_the_memory_a_call_leaves_is_given_back_under_an_address_space_limit():
    after_main, *after_threads = map(int, child_output(_GIVEN_BACK_CHILD, 300))
    assert after_main < 100, (after_main, after_threads)
    # A thread adds one stack at most (8 MiB), where its caches took 264 MiB.
    steps = [b - a for a, b in zip([after_main] + after_threads, after_threads)]
    assert max(steps) < 100 and max(after_threads) < after_main + 200, (after_main, after_threads)


# A large integral stopped by its wall budget without a limit, after which the limit is lowered
# to 256 MiB: the memory the call used is given back when it ends, so that a small call answers.
# FLINT's caches of the stopped call (its transform buffers and cached integers) stayed, 1.5 GiB
# mapped where 54 MiB were after the import, and the small call was refused. A run that answers
# inside the budget is made again in a new pool under a budget of a fifth of its time.
_STOPPED_CALL_CHILD = """
import gc, resource
import talvoro
import budgets
def mapped():
    return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize() >> 20
def integral():
    p = talvoro.ExprPool()
    x = p.symbol("x")
    e = x
    for _ in range(15):
        e = (e + 1) ** 2
    return lambda: talvoro.integrate(e, x)
print(budgets.stop_within_budget(integral(), 2000, remake=integral).outcome)
gc.collect()
print(mapped())
resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
q = talvoro.ExprPool()
y = q.symbol("y")
print(talvoro.resultant(y**2 - 2, y - 3, y).value)
"""


@needs_address_space_limit
def test_a_stopped_call_gives_its_memory_back():
    stop, mapped_mib, small = child_output(_STOPPED_CALL_CHILD, 300)
    assert stop == "E-BUDGET-001", stop
    assert small == "7", (stop, mapped_mib, small)


# A budget stop that unwinds the core is raised at the boundary as a BudgetExceededError, from a
# conversion where nothing may unwind. When the instance cannot be made (the interpreter out of
# memory; here its class refuses to be instantiated) the conversion's failure escaped there and
# ended the process (std::terminate). A child stops calls by their wall budget with the class's
# __init__ raising MemoryError: each call ends in a Python exception, and the process goes on.
_UNMAKEABLE_REFUSAL_CHILD = """
import sys, talvoro
import budgets
from stopwatch import Stopwatch
p = talvoro.ExprPool()
x = p.symbol("x")
def refuse(self, *args):
    raise MemoryError("no memory for the exception")
talvoro.BudgetExceededError.__init__ = refuse
def nested(k):
    e = x
    for _ in range(k):
        e = (e + 1) ** 2
    return e
calls = {
    "series": lambda: talvoro.series(talvoro.exp(talvoro.sin(x)) / (1 - x - x**2), x, p.integer(0), 3000),
    "integrate": lambda: talvoro.integrate(nested(13), x),
    "gcd": lambda: talvoro.UniPoly.from_symbolic((x + 1) ** 30000 * (x - 2), x).gcd(
        talvoro.UniPoly.from_symbolic((x + 1) ** 30000 * (x + 3), x)),
}
# A call that answers inside the budget runs again under a fifth of its own time (the budget's
# error is not made for it to be caught by budgets.stop_within_budget), up to three runs.
budget_ms, took = budgets.scaled(20), []
for _ in range(3):
    watch = Stopwatch()
    talvoro.push_budget(wall_ms=budget_ms)
    try:
        calls[sys.argv[1]]()
        outcome = "answered"
    except talvoro.FatalAssertionError as err:
        outcome = "FatalAssertionError" if "could not create an exception instance" in str(err) else str(err)
    except MemoryError:
        outcome = "MemoryError"
    finally:
        talvoro.pop_budget()
    if outcome != "answered":
        break
    took.append(watch.busy())
    budget_ms = budgets.MEASURED_SHARE * 1000 * min(took)
print(outcome)
del talvoro.BudgetExceededError.__init__
print(talvoro.resultant(x**2 - 2, x - 3, x).value)
"""


@pytest.mark.parametrize("case", ["series", "integrate", "gcd"])
def test_a_refusal_whose_exception_cannot_be_made_is_reported_not_an_abort(case):
    out = child_output(_UNMAKEABLE_REFUSAL_CHILD, 300, case)
    assert out[0] in ("FatalAssertionError", "MemoryError") and out[1:] == ["7"], out


# A few cases of the seeded family (tests/address_space_family.py): large inputs of every module
# under limits of 256 MiB to 4 GiB, set before the import, lowered after it or after the large
# calls, on the main thread, one thread or two to four at once, each in a child of its own, and
# a small call afterwards.
# Beside the first cases of one seed, cases that ended the interpreter or failed: the worker pool's
# threads under 256 to 512 MiB (52:2, 56:23), a series in four parameters beside other threads
# (53:19), a batch's list of values that the interpreter could not make (55:0, 55:30), and a
# small call refused after stopped calls left their memory mapped (56:5).
ADDRESS_SPACE_CASES = [(11, index) for index in range(8)] + [(52, 2), (53, 19), (55, 0), (55, 30), (56, 23), (56, 5)]


@needs_address_space_limit
@pytest.mark.parametrize("seed, index", ADDRESS_SPACE_CASES)
def test_large_inputs_under_address_space_limits_end_in_answers_or_refusals(seed, index):
    verdict, outcomes, detail = address_space_family.run_case(seed, index, timeout=300)
    assert verdict == "right", (address_space_family.describe(seed, index), outcomes, detail)


def test_an_integral_of_a_long_sum_of_logarithms_stops_on_its_wall_budget():
    # Integration by parts meets a rational function of degree 200 whose Rothstein–Trager
    # resultant is interpolated from 201 resultants of about a second each; the stop must come
    # between the primes of one of them, within the bound.
    def integral():
        pool = talvoro.ExprPool()
        x = pool.symbol("x")
        f = sum(talvoro.log(x + k) for k in range(1, 201))
        return lambda: talvoro.integrate(f, x)

    budgets.assert_stops(integral(), 300, remake=integral)


def test_fatal_assertion_error_is_an_exported_talvoro_error():
    assert issubclass(talvoro.FatalAssertionError, talvoro.TalvoroError)
    assert issubclass(talvoro.FatalAssertionError, Exception)
    assert "FatalAssertionError" in talvoro.__all__
def test_byte_budget_bounds_expressions_built_with_operators():
    # s = s + v over fresh symbols stores a new sum of every length: quadratic growth that no
    # engine ticks for. The pool's growth counts against the innermost frame's byte limitalvoro.
    import resource
    pool = talvoro.ExprPool()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    talvoro.push_budget(max_bytes=8 << 20)
    s = pool.integer(0)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            for i in range(30000):
                s = s + pool.symbol(f"v{i}")
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-004"
    assert i < 30000
    # Stopped near the limit, not after gigabytes (ru_maxrss is in KiB).
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 512 * 1024
    # Without a budget the same operators go on as before; the value reached so far is whole.
    s = s + pool.symbol("w") - pool.symbol("w")
    assert str(s).count("v") == i


def long_exact_call(name):
    pool = talvoro.ExprPool()
    x = pool.symbol("x")
    if name == "modular_rational_reconstruction":
        return lambda: talvoro.modular_rational_reconstruction(2**1990000 + 12345, 3**1260000)
    if name == "plot_svg":
        return lambda: talvoro.plot_svg(talvoro.sin(x), x, 0.0, 1.0, n_pts=10**7)
    if name == "gcd_sparse":
        # gcd(g·a, g·b) of three-variable polynomials of 40 terms each: about 2 s in full.
        y, z = pool.symbol("y"), pool.symbol("z")
        rng = random.Random(1)

        def poly():
            terms = [pool.integer(rng.randint(-9, 9)) * x ** rng.randint(0, 12) * y ** rng.randint(0, 12)
                     * z ** rng.randint(0, 12) for _ in range(40)]
            return talvoro.MultiPoly.from_symbolic(pool.add(terms), [x, y, z])

        g = poly()
        f1, f2 = g * poly(), g * poly()
        return lambda: talvoro.gcd_sparse(f1, f2, 40, 36)
    e = pool.add([talvoro.sin(x * pool.integer(k + 1)) * talvoro.cos(x + pool.integer(k)) for k in range(40000)])
    return lambda: talvoro.compile_expr(e, [x], expected_evals=10**6)


@pytest.mark.parametrize("name, delay", [
    ("modular_rational_reconstruction", 0.1), ("plot_svg", 0.1), ("gcd_sparse", 0.1),
    # 40 000 products get the evaluation program, built in about 0.1 s.
    ("compile_expr", 0.005),
])
def test_long_calls_release_the_lock_so_a_cancellation_arrives(name, delay):
    error = budgets.cancelled_from_another_thread(long_exact_call(name), delay)
    assert error is not None, "the call always finished before the request"
    assert error.code == "E-BUDGET-003"


# ---------------------------------------------------------------- exact products beyond memory

# A child with a limited address space runs one call whose exact products, powers or expansions
# would not fit (GMP and FLINT abort the interpreter when an allocation fails) and prints the
# code it ends with. ((x + 1)^2 + 1)^2 … nested 16 times has degree 65536 and coefficients of
# about 77 000 bits: its last squaring alone is about 630 MB, with FFT buffers of several GB.
_REFUSED_PRODUCT_CHILD = """
import resource, sys, talvoro
import talvoro.experimental as ex
case, max_bytes, limit_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (limit_mib << 20, limit_mib << 20))
p = talvoro.ExprPool()
x, y, a = p.symbol("x"), p.symbol("y"), p.symbol("a")
def nested(k, v=x):
    e = v
    for _ in range(k):
        e = (e + 1) ** 2
    return e
one, zero = p.integer(1), p.integer(0)
calls = {
    "integrate": lambda: talvoro.integrate(nested(16), x),
    "integrate_definite": lambda: talvoro.integrate_definite(nested(16), x, zero, one),
    "integrate_parallel_risch": lambda: ex.integrate_parallel_risch(nested(16), x),
    "expectation": lambda: talvoro.expectation(nested(16), x, talvoro.Normal(zero, one)),
    "dsolve": lambda: ex.dsolve(p.symbol("dy") - y, nested(16), y, [p.symbol("dy")]),
    "dsolve_system": lambda: ex.dsolve_system(talvoro.ODE([y], [y], nested(16))),
    "routh_hurwitz": lambda: talvoro.routh_hurwitz(x**2 + nested(30, a) * x + 1, x),
    "routh_hurwitz_long_sum": lambda: talvoro.routh_hurwitz(
        x**3 + p.add([p.symbol(f"v{i}") for i in range(50000)]) * x**2 + 2 * x + 1, x),
    "series_solve": lambda: ex.series_solve(x, one, zero, one, zero, 100000),
    "series_solve_million": lambda: ex.series_solve(x, one, zero, one, zero, 10**6),
    "series_solve_power": lambda: ex.series_solve(x, one, x**100000, one, zero, 100000),
    # A pole at a sum of 50 000 parameters: the partial fractions over the rational functions
    # in them.
    "inverse_z_transform": lambda: ex.inverse_z_transform(
        p.symbol("z") / ((p.symbol("z") - p.add([p.symbol(f"v{i}") for i in range(50000)])) * (p.symbol("z") - 2)),
        p.symbol("z"), p.symbol("n")),
    # Degree 300 000: the factorisations modulo p of the Zassenhaus search hold about √n·n words,
    # some 5 GB (the polynomial is squarefree modulo a prime at once).
    "factor_z": lambda: talvoro.UniPoly.from_symbolic(a**300000 + a + 1, a).factor_z(),
    "dsolve_long_forcing": lambda: ex.dsolve(
        p.symbol("d2y") + 3 * p.symbol("dy") + 2 * y - p.add([p.integer(k % 7 + 1) * x**k for k in range(20000)]),
        x, y, [p.symbol("dy"), p.symbol("d2y")]),
    "dsolve_long_sum": lambda: ex.dsolve(
        p.symbol("dy") - p.add([p.symbol(f"v{i}") for i in range(50000)]) * y, x, y, [p.symbol("dy")]),
    "compute_f5": lambda: talvoro.GroebnerBasis.compute_f5(
        [x * y - 1, x + y - 3] + [p.symbol(f"v{i}") - 1 for i in range(100)],
        [x, y] + [p.symbol(f"v{i}") for i in range(1500000)]),
}
if max_bytes:
    talvoro.push_budget(max_bytes=max_bytes)
try:
    calls[case]()
    print("answered")
except talvoro.BudgetExceededError as err:
    print(err.code)
except Exception as err:
    print("other", type(err).__name__, str(err)[:100].replace(" ", "_"))
"""

_REFUSED_PRODUCT_CASES = ["integrate", "integrate_definite", "integrate_parallel_risch", "expectation", "dsolve",
                          "dsolve_system", "routh_hurwitz", "routh_hurwitz_long_sum", "series_solve",
                          "series_solve_million", "series_solve_power", "inverse_z_transform", "factor_z",
                          "dsolve_long_forcing", "dsolve_long_sum",
                          "compute_f5"]


# The child's address-space limit in MiB. What is checked is that a call whose products exceed
# the limit in force ends in a refusal, not an abort: none of these products fits in 4 GiB, and
# under 1 GiB the same checks refuse them a step earlier (the squaring before the last, fewer
# coefficients of a series), without the seconds of work that fits in 4 GiB and is thrown away.
# Under 1 GiB, compute_f5 (1.5 million symbols, an exponent vector of 6 MB per term) meets the
# address space before its byte budget of 256 MiB: 2 GiB keeps that case a test of the byte budget.
_REFUSED_PRODUCT_LIMIT_MIB = {"compute_f5": 2048}


def refused_product_code(case, max_bytes=0):
    limit_mib = _REFUSED_PRODUCT_LIMIT_MIB.get(case, 1024)
    child = subprocess.run([sys.executable, "-c", _REFUSED_PRODUCT_CHILD, case, str(max_bytes), str(limit_mib)],
                           capture_output=True, text=True, timeout=600)
    # An abort (FLINT's or GMP's allocation failure) ends the child by a signal.
    assert child.returncode == 0, (child.returncode, child.stderr[-400:])
    return child.stdout.split()


@needs_address_space_limit
@pytest.mark.parametrize("case", _REFUSED_PRODUCT_CASES)
def test_products_beyond_the_address_space_are_budget_errors(case):
    assert refused_product_code(case) in (["E-BUDGET-005"], ["E-BUDGET-006"])


@needs_address_space_limit
@pytest.mark.parametrize("case", _REFUSED_PRODUCT_CASES)
def test_products_beyond_the_byte_budget_are_budget_errors(case):
    assert refused_product_code(case, 256 << 20) == ["E-BUDGET-004"]


# The head of a child that times calls, with tests/budgets.py imported as `budgets`:
# outcome_of(call, **limits) runs `call` under a budget with `limits` as given (none without
# them; a wall limit the parent passes is scaled there, once) and is ("answered" or the class or
# code of the exception, wall-clock seconds, busy seconds (Stopwatch.busy)), both counted from
# before the budget began. stop_of(make, budget_ms, **limits) is the run that a wall budget
# stopped of the call make() returns, by budgets.stop_within_budget (the test's budget scaled; a
# call that answers first is made again by make() and runs under a fifth of its own time): (its
# code, wall-clock and busy seconds, the wall limit in ms it ran under).
TIMED_CHILD_HEAD = CHILD_PATH + """
import resource, sys, time, talvoro
import budgets
from stopwatch import Stopwatch
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

def stop_of(make, budget_ms, **limits):
    got = budgets.stop_within_budget(make(), budget_ms, remake=make, **limits)
    return got.outcome, got.wall, got.busy, got.budget_ms

def outcome_of(call, **limits):
    watch = Stopwatch()
    if limits:
        talvoro.push_budget(**limits)
    try:
        call()
        outcome = "answered"
    except talvoro.BudgetExceededError as err:
        outcome = err.code
    except Exception as err:
        outcome = type(err).__name__
    finally:
        if limits:
            talvoro.pop_budget()
    return outcome, watch.wall(), watch.busy()
"""


# A child with a 4 GiB address space runs polynomial calls of huge degree under a wall budget
# (milliseconds, as pushed), a byte budget or none (0), and prints each call's outcome and time,
# whether an answer is right, and at the end its peak resident size (VmHWM, KiB: the getrusage
# figure of a child keeps its parent's peak across the exec). FLINT's gcd
# wrote x^(10^9) + 1 densely and aborted the interpreter; the coprime fractions are answered
# without that dense form, the others refused before it. An answer is right when it has the
# value of its argument at x = 1 + 2^-30, where x^(10^9) is about e^0.93: in ball arithmetic of
# 256 bits against mpmath's value of the argument at 60 digits.
_HUGE_DEGREE_CHILD = TIMED_CHILD_HEAD + """
import mpmath
limit, wall_ms, max_bytes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
p = talvoro.ExprPool()
x = p.symbol("x")
g = 10**9
mpmath.mp.dps = 60
x0 = 1 + mpmath.mpf(2) ** -30
arguments = {
    "together": (talvoro.together, x**g + 1 / (x + 1), x0**g + 1 / (x0 + 1)),
    "cancel": (talvoro.cancel, (x**g + 1) / (x + 1), (x0**g + 1) / (x0 + 1)),
    "together_1e8": (talvoro.together, x**(10**8) + 1 / (x + 1), x0**(10**8) + 1 / (x0 + 1)),
    "cancel_common_factor": (talvoro.cancel, (x**(g + 1) + 1) / (x + 1), None),
}
limits = {"wall": {"wall_ms": wall_ms}, "bytes": {"max_bytes": max_bytes}, "none": {}}[limit]

def right(result, want):
    ball = talvoro.evaluate(getattr(result, "value", result), {x: talvoro.ArbBall(float(x0), 0, 256)},
                            mode="interval", precision_bits=256).value
    return abs(ball.mid - float(want)) <= 1e-12 * abs(float(want)) and ball.rad < 1e-12

for name, (call, argument, want) in arguments.items():
    got = {}
    outcome, wall, busy = outcome_of(lambda: got.setdefault("r", call(argument)), **limits)
    verdict = "-" if "r" not in got or want is None else ("right" if right(got["r"], want) else "wrong")
    print(name, outcome, wall, busy, verdict)
print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
"""


@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("limit", ["wall", "bytes", "none"])
def test_fractions_of_huge_degree_end_without_an_abort(limit):
    budget_ms = budgets.scaled(1000)
    words = child_output(_HUGE_DEGREE_CHILD, 300, limit, str(budget_ms), str(256 << 20))
    peak_kib, words = int(words[-1]), words[:-1]
    outcomes = {name: (outcome, float(busy), verdict)
                for name, outcome, _, busy, verdict in zip(*(words[k::5] for k in range(5)))}
    # The coprime fractions are answered, rightly; under a wall budget a machine may also run out
    # of it first.
    for name in ("together", "cancel", "together_1e8"):
        outcome, _, verdict = outcomes[name]
        assert outcome == "answered" or (limit == "wall" and outcome == "E-BUDGET-001"), outcomes
        assert verdict == ("right" if outcome == "answered" else "-"), outcomes
    assert outcomes["cancel_common_factor"][0] in ("E-BUDGET-001", "E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")
    # No dense form of degree 10^9 (8 GB of coefficients at least) was begun: the process never
    # held a gigabyte.
    assert peak_kib < 1 << 20, (peak_kib, outcomes)
    if limit == "wall":
        assert max(busy for _, busy, _ in outcomes.values()) < budgets.stop_bound(budget_ms), outcomes


# Single FLINT calls that no checkpoint reaches, each estimated before it is begun: the squarefree
# part of (x + 1)^20000·x^100003 for its real roots and for the decomposition (a modular gcd of
# about 20 s; its product with x^100003 was a Kronecker product of seconds too) and the resultant
# of a dense polynomial of degree 6000 with coefficients of 3000 bits and x^3 + y (FLINT's
# subresultant chain over Z[y], about 10 s). Each run is in a new pool. A budget long enough for
# an estimate to admit the work (as at a large budget scale) may see it stopped by the child's
# address-space limit instead, a refusal as prompt and as true.
_LONG_EXACT_CALL_CHILD = TIMED_CHILD_HEAD + """
def make(k):
    p = talvoro.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    repeated = (x + 1)**20000 * x**100003
    if k == 0:
        return lambda: talvoro.real_roots(repeated, x)
    if k == 1:
        return lambda: talvoro.cad_lift([repeated], x)
    if k == 2:
        return lambda: talvoro.decide(talvoro.Exists(x, p.lt(repeated, p.integer(0))))
    dense = p.add([p.integer(j % 17 + 1) * x**j for j in range(501)])
    return lambda: talvoro.resultant((x**2 + 1)**3000 + dense, x**3 + y, x)
for k in range(4):
    got = budgets.stop_within_budget(make(k), 1000, remake=lambda: make(k))
    named = got.outcome != "E-BUDGET-005" or f"of {4 << 30} bytes mapped" in str(got.error)
    print(got.outcome, got.busy, got.budget_ms, named)
"""


@pytest.mark.serial
@needs_address_space_limit
def test_long_exact_calls_are_refused_within_their_wall_budget():
    words = child_output(_LONG_EXACT_CALL_CHILD, 300)
    outcomes = [(outcome, float(busy), float(budget_ms), named)
                for outcome, busy, budget_ms, named in zip(*(words[k::4] for k in range(4)))]
    assert len(outcomes) == 4 and all(o in ("E-BUDGET-001", "E-BUDGET-005") and named == "True"
                                      for o, _, _, named in outcomes), outcomes
    assert all(busy < budgets.stop_bound(budget_ms) for _, busy, budget_ms, _ in outcomes), outcomes


# The CAD entries convert their polynomials under the size checks of the polynomial types: a
# product or power that a check refuses (beyond the byte budget, or its time estimated past the
# wall budget left) is the budget's error, as for real_roots, not a degree "too large to
# represent". Seeded products (x + a)^m·x^n of degree 24 000 to 120 000 under a byte budget of a
# MiB; without a budget, small ones are answered: the lift isolates the roots −a and 0, and
# (x + a)^m·x^n < 0 somewhere exactly when m or n is odd, at the witness given.
def test_cad_conversions_refused_by_their_size_checks_are_budget_errors():
    from fractions import Fraction
    rng = random.Random(20261226)
    for _ in range(6):
        a, m, n = rng.randint(1, 9), rng.randint(4000, 20000), rng.randint(20000, 100003)
        p = talvoro.ExprPool()
        x = p.symbol("x")
        e = (x + a) ** m * x ** n
        for call in (lambda: talvoro.cad_lift([e], x),
                     lambda: talvoro.decide(talvoro.Exists(x, p.lt(e, p.integer(0)))),
                     lambda: talvoro.decide(talvoro.Forall(x, p.le(e * e, p.integer(0))))):
            got = budgets.outcome_under(call, catch_other=True, max_bytes=1 << 20)
            assert got.outcome == "E-BUDGET-004", (a, m, n, got.outcome, str(got.error)[:200])
    for _ in range(6):
        a, m, n = rng.randint(1, 9), rng.randint(1, 8), rng.randint(1, 8)
        p = talvoro.ExprPool()
        x = p.symbol("x")
        e = (x + a) ** m * x ** n
        cells = [tuple(Fraction(int(u), int(v)) for u, v in (r.lo_exact(), r.hi_exact()))
                 for r in talvoro.cad_lift([e], x)]
        assert len(cells) == 2 and cells[0][0] <= -a <= cells[0][1] < cells[1][0] <= 0 <= cells[1][1], (a, m, n, cells)
        negative, witness = talvoro.decide(talvoro.Exists(x, p.lt(e, p.integer(0))))
        assert negative == (m % 2 == 1 or n % 2 == 1), (a, m, n)
        if negative:
            w = Fraction(witness["x"])
            assert (w + a) ** m * w ** n < 0, (a, m, n, w)
        assert talvoro.decide(talvoro.Forall(x, p.le(e * e, p.integer(0))))[0] is False


def test_series_solve_stops_at_its_byte_budget():
    # The Taylor coefficients of cos and sin, 1/k!, hold about n²·log2(n)/2 bits together: some
    # 750 MB at order 30 000, and the exact residual check needs several times that. They grow
    # one at a time and are counted as they grow.
    import resource
    pool = talvoro.ExprPool()
    x, one, zero = pool.symbol("x"), pool.integer(1), pool.integer(0)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    talvoro.push_budget(max_bytes=64 << 20)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.series_solve(x, one, zero, one, zero, 30000)
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-004"
    # Stopped near the limit, not after most of a gigabyte (ru_maxrss is in KiB).
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 384 * 1024


# ---------------------------------------------------------------- long polynomials under every stop

# A child with a 4 GiB address space runs, under one kind of stop, calls whose work grows with a
# polynomial of thousands of terms, and prints each call's code and time: series_solve with a
# 30 000-term coefficient in each slot (the dense conversion for its derivatives held a
# polynomial per term, n²/2 coefficients, and aborted the interpreter after 3.5 s whatever the
# budget), factor_z of a^3000 + a + 1 (one FLINT call of 1.3 s; 15 s at degree 10 000), and
# the inverse Z and Laplace transforms of a pole at a 3000-term polynomial in a parameter (the
# factorisation of its side condition: 1.3 s; 20 s at 10 000 terms). Each call is made in a new
# pool, and made again for a run that must stop sooner (a wall budget or a cancellation that came
# after the call had answered: the next run's is a fifth of the call's own time). A line is
# (code, wall-clock and busy seconds, the wall limit or the delay of the request in ms).
_LONG_POLYNOMIAL_CHILD = TIMED_CHILD_HEAD + """
import threading
import talvoro.experimental as ex
stop, limit = sys.argv[1], float(sys.argv[2])

def make(k):
    p = talvoro.ExprPool()
    x, a, z, s, n = (p.symbol(v) for v in "xazsn")
    one, zero = p.integer(1), p.integer(0)
    def dense(terms):
        return p.add([p.integer(j + 1) * x**j for j in range(terms)])
    if k < 3:
        slots = [one, zero, one]
        slots[k] = dense(30000)
        return lambda: ex.series_solve(x, *slots, zero, 6)
    if k == 3:
        return lambda: talvoro.UniPoly.from_symbolic(a**3000 + a + 1, a).factor_z()
    parameter = dense(3000)
    if k == 4:
        return lambda: ex.inverse_z_transform(z / ((z - parameter) * (z - 2)), z, n)
    return lambda: ex.inverse_laplace_transform(1 / ((s - parameter) * (s - 2)), s, n)

def cancelled_of(make, delay_ms, tries=3):
    delay_ms, took = budgets.scaled(delay_ms), []
    for _ in range(tries):
        call = make()
        timer = threading.Timer(delay_ms / 1000, talvoro.request_cancel)
        timer.start()
        outcome, wall, busy = outcome_of(call)
        timer.join()
        talvoro.clear_cancel()
        if outcome != "answered":
            return outcome, wall, busy, delay_ms
        took.append(busy)
        delay_ms = budgets.MEASURED_SHARE * 1000 * min(took)
    raise budgets.CannotStop(f"the call answered before every request, the last after {delay_ms:.1f} ms")

for k in range(6):
    if stop == "cancel_ms":
        print(*cancelled_of(lambda: make(k), limit))
    elif stop == "wall_ms":
        print(*stop_of(lambda: make(k), limit))
    else:
        print(*outcome_of(make(k), max_steps=int(limit)), 0)
"""


@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("stop, limit, code", [
    ("wall_ms", 300, "E-BUDGET-001"), ("cancel_ms", 300, "E-BUDGET-003"), ("max_steps", 2000, "E-BUDGET-002")])
def test_long_polynomials_stop_at_every_budget(stop, limit, code):
    words = child_output(_LONG_POLYNOMIAL_CHILD, 300, stop, str(limit))
    outcomes = [(outcome, float(busy), float(ms)) for outcome, _, busy, ms in zip(*(words[k::4] for k in range(4)))]
    assert [outcome for outcome, _, _ in outcomes] == [code] * 6, outcomes
    if stop != "max_steps":
        # Within twice the budget and 100 ms; a cancellation counts from its request's time.
        assert all(busy < budgets.stop_bound(ms) for _, busy, ms in outcomes), outcomes
