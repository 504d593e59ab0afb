"""Fixtures shared by the test files: a fresh pool and two symbols of it, and the reset of the
thread's budget stack and the cancellation flag."""
import gc
import os
import re

import pytest

import talvoro
from talvoro import ExprPool


@pytest.fixture
def pool():
    return ExprPool()


@pytest.fixture
def x(pool):
    return pool.symbol("x")


@pytest.fixture
def y(pool):
    return pool.symbol("y")


@pytest.fixture
def clean_budget_state():
    """The test starts and ends with no budget pushed from Python and no cancellation."""
    def reset():
        while True:
            try:
                talvoro.pop_budget()
            except RuntimeError:
                break
        talvoro.clear_cancel()
    reset()
    yield
    reset()


@pytest.fixture(autouse=True)
def _collected_before_serial(request):
    """A serial test measures how long its calls keep working: the garbage of the tests before it
    (pools of millions of nodes among it) is collected first, so that its destructors do not run
    inside a measured call."""
    if request.node.get_closest_marker("serial") is not None:
        gc.collect()
    yield


# ---------------------------------------------------------------- the sanitizer pass
# The test command runs the Python suite twice: in full against the release build, then against
# the build with AddressSanitizer and UndefinedBehaviorSanitizer (TALVORO_SANITIZER_PASS=1), where
# the instrumented library runs three to twenty times slower and the C++ test programs have
# already run under the same checks. The mathematics is checked in the release pass; the
# sanitizers look for memory and undefined-behaviour faults along the paths a test walks, and
# those faults live where memory changes hands. So the sanitizer pass runs
#   - every test of the files that hand Python's values to the library: the binding layer,
#     conversions, pickles and pool files, errors, budgets and compiled code; and of the sweeps
#     of failed allocations, which only this build can inject;
#   - in the other files, the first case of every test of an error, a refusal, a budget or a
#     stop, cancellation, sizes and limits, threads: the paths that unwind, free and hand memory
#     over. Further cases of a parametrised test walk the same paths with other numbers.
_SANITIZER_FULL_FILES = {
    "test_binding.py", "test_pickle.py", "test_pool.py", "test_exceptions.py", "test_context.py",
    "test_convert.py", "test_module.py", "test_expr.py", "test_budget.py", "test_compiled.py",
    "test_code_emission.py", "test_derived_result.py", "test_domain.py", "test_evaluate.py",
    "test_allocation_faults.py",
}
_SANITIZER_PATHS = re.compile(
    r"budget|stop|cancel|ceiling|max_bytes|refus|error|size|thread|parallel|huge|large|deep|memory|pickle|crash")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("TALVORO_SANITIZER_PASS") != "1":
        return
    kept, dropped, seen = [], [], set()
    for item in items:
        path, _, name = item.nodeid.partition("::")
        function = name.split("[", 1)[0]
        if os.path.basename(path) in _SANITIZER_FULL_FILES or (
                _SANITIZER_PATHS.search(function) and (path, function) not in seen):
            kept.append(item)
        else:
            dropped.append(item)
        seen.add((path, function))
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept
