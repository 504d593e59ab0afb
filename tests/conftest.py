"""Fixtures shared by the test files: a fresh pool and two symbols of it."""
import pytest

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
