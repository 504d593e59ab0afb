"""Fixtures shared by the test files: a fresh pool and two symbols of it, and the reset of the
thread's budget stack and the cancellation flag."""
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
