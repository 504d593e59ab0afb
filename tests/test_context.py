"""The talvoro.context manager (talvoro._context) and the context-frame count."""
import gc
import threading
import time
import weakref

import pytest

import talvoro
from talvoro import _context


@pytest.fixture(autouse=True)
def no_open_state():
    yield
    assert _context.active_domain() is None
    assert talvoro.is_budget_active() is False


def test_the_package_offers_the_manager():
    assert talvoro.context is _context.context
    assert "context" not in talvoro.__all__  # __all__ is the native module's list


def test_domain_of_the_innermost_frame_that_sets_one():
    assert _context.active_domain() is None
    with talvoro.context(domain="integer"):
        assert _context.active_domain() == "integer"
        with talvoro.context(domain="positive"):
            assert _context.active_domain() == "positive"
            with talvoro.context():
                assert _context.active_domain() == "positive"
        assert _context.active_domain() == "integer"
    assert _context.active_domain() is None


def test_budget_is_pushed_for_the_block_and_popped_after():
    with talvoro.context(budget={"seed": 11, "max_steps": 1000}) as ctx:
        assert isinstance(ctx, talvoro.context)
        assert talvoro.is_budget_active() is True
        assert talvoro.budget_seed() == 11
        with talvoro.context(budget={"seed": 12}):
            assert talvoro.budget_seed() == 12
        with talvoro.context(domain="integer"):  # no budget of its own: the outer one stays
            assert talvoro.budget_seed() == 11
        assert talvoro.budget_seed() == 11
    assert talvoro.is_budget_active() is False


def test_frames_are_left_when_the_block_raises():
    with pytest.raises(KeyError):
        with talvoro.context(domain="nonzero", budget={"seed": 3}):
            raise KeyError("inside")
    assert talvoro.budget_seed() is None


def test_a_refused_budget_opens_no_frame():
    with pytest.raises(ValueError, match="wall_ms must be a finite"):
        with talvoro.context(domain="integer", budget={"wall_ms": -1}):
            pass  # pragma: no cover


def test_a_failing_assumption_push_pops_the_budget_again():
    with pytest.raises(TypeError) as info:
        with talvoro.context(budget={"seed": 1}, assumptions=object()):
            pass  # pragma: no cover
    assert str(info.value) == "argument 'assumptions': 'object' object cannot be converted to 'Assumptions'"


def test_one_object_may_be_entered_repeatedly_and_nested():
    ctx = talvoro.context(domain="complex", budget={"seed": 5})
    with ctx:
        with ctx:
            assert talvoro.budget_seed() == 5
        # The inner entry popped its own budget only.
        assert talvoro.budget_seed() == 5
        assert _context.active_domain() == "complex"
    assert talvoro.is_budget_active() is False
    with ctx:
        assert _context.active_domain() == "complex"


@pytest.mark.parametrize("kwargs, error, text", [
    ({"domain": 3}, TypeError, "domain must be a str (e.g. 'real') or talvoro.Domain"),
    ({"budget": [("seed", 1)]}, TypeError, "budget must be a dict of push_budget keyword arguments"),
    ({"budget": {"steps": 1}}, TypeError, "budget has no limit named 'steps'"),
    ({"simplify": 1}, TypeError, "simplify must be a bool or None"),
])
def test_arguments_are_checked_when_the_manager_is_made(kwargs, error, text):
    with pytest.raises(error) as info:
        talvoro.context(**kwargs)
    assert str(info.value) == text


def test_frames_belong_to_their_thread():
    seen = []
    inside = threading.Event()
    done = threading.Event()

    def other():
        inside.wait()
        seen.append(_context.active_domain())
        with talvoro.context(domain="positive"):
            seen.append(_context.active_domain())
        done.set()

    t = threading.Thread(target=other)
    t.start()
    with talvoro.context(domain="integer"):
        inside.set()
        done.wait()
        assert _context.active_domain() == "integer"
    t.join()
    assert seen == [None, "positive"]


def test_exit_without_entry_is_refused():
    with pytest.raises(RuntimeError, match="not open"):
        talvoro.context().__exit__(None, None, None)


def test_postprocess_leaves_results_alone_unless_asked():
    marker = object()
    assert _context.postprocess(marker) is marker
    with talvoro.context(simplify=False):
        assert _context.postprocess(marker) is marker


def test_note_context_pop_saturates_at_zero():
    # The count itself is observed through ExprPool.symbol in the tests of the pool; here only
    # that unbalanced calls are harmless.
    for _ in range(3):
        assert talvoro._note_context_pop() is None
    assert talvoro._note_context_push() is None
    assert talvoro._note_context_pop() is None


# ---------------------------------------------------------------- with the native module

def test_symbols_take_the_domain_of_the_open_frames():
    pool = talvoro.ExprPool()
    real = pool.symbol("n")
    with talvoro.context(domain="integer"):
        assert pool.symbol("n") == pool.symbol("n", "integer") != real
        assert pool.symbol("n", "real") == real  # an explicit domain wins
        with talvoro.context(domain=talvoro.Domain.Positive):
            assert pool.symbol("n") == pool.symbol("n", talvoro.Domain.Positive)
        with talvoro.context(budget={"seed": 1}):
            assert pool.symbol("n") == pool.symbol("n", "integer")
    assert pool.symbol("n") == real


def test_another_thread_with_open_frames_leaves_this_one_real():
    pool = talvoro.ExprPool()
    inside, done = threading.Event(), threading.Event()

    def other():
        with talvoro.context(domain="integer"):
            inside.set()
            done.wait()

    t = threading.Thread(target=other)
    t.start()
    inside.wait()
    try:
        # The frame count is process-wide, so the module asks this thread's frames: none.
        assert pool.symbol("k") == pool.symbol("k", "real")
    finally:
        done.set()
        t.join()


def test_the_frame_count_saturates_at_zero(monkeypatch):
    pool = talvoro.ExprPool()
    monkeypatch.setattr(_context, "active_domain", lambda: talvoro.Domain.Integer)
    assert pool.symbol("n") == pool.symbol("n", "real")  # no frame: not consulted
    for _ in range(3):
        talvoro._note_context_pop()
    assert pool.symbol("n") == pool.symbol("n", "real")  # still zero, not wrapped around
    talvoro._note_context_push()
    try:
        assert pool.symbol("n") == pool.symbol("n", "integer")
    finally:
        talvoro._note_context_pop()
    assert pool.symbol("n") == pool.symbol("n", "real")


def test_assumptions_scope_keeps_its_pool_alive_until_popped():
    pool = talvoro.ExprPool()
    ref = weakref.ref(pool)
    ctx = talvoro.context(assumptions=talvoro.Assumptions(pool))
    del pool
    with ctx:
        ctx.assumptions = None  # the manager holds nothing now; the scope does
        gc.collect()
        assert ref() is not None
    gc.collect()
    assert ref() is None
    with pytest.raises(RuntimeError):
        talvoro.pop_assumptions()


def test_push_and_pop_assumptions():
    pool = talvoro.ExprPool()
    ref = weakref.ref(pool)
    talvoro.push_assumptions(talvoro.Assumptions(pool))
    talvoro.push_assumptions(assumptions=talvoro.Assumptions(talvoro.ExprPool()))
    del pool
    talvoro.pop_assumptions()
    gc.collect()
    assert ref() is not None  # the outer scope still holds it
    talvoro.pop_assumptions()
    gc.collect()
    assert ref() is None
    with pytest.raises(RuntimeError) as info:
        talvoro.pop_assumptions()
    assert str(info.value) == "pop_assumptions() called with no active assumption scope on this thread"
    with pytest.raises(TypeError) as info:
        talvoro.push_assumptions(talvoro.ExprPool())
    assert str(info.value) == "argument 'assumptions': 'ExprPool' object cannot be converted to 'Assumptions'"


def test_assumptions_objects():
    with pytest.raises(TypeError) as info:
        talvoro.Assumptions(3)
    assert str(info.value) == "argument 'pool': 'int' object cannot be converted to 'ExprPool'"
    with pytest.raises(TypeError):
        talvoro.Assumptions()
    assert talvoro.Assumptions.__text_signature__ == "(pool)"
    assert talvoro.Assumptions.__doc__.startswith("Pool-scoped assumptions for conservative simplification")


def test_scopes_left_open_by_an_ending_thread_release_their_pool():
    pool = talvoro.ExprPool()
    ref = weakref.ref(pool)
    seen = []

    def worker(assumptions):
        talvoro.push_assumptions(assumptions)
        talvoro.push_budget(seed=9)
        seen.append(talvoro.budget_seed())

    t = threading.Thread(target=worker, args=(talvoro.Assumptions(pool),))
    del pool
    t.start()
    t.join()
    assert seen == [9]
    # The thread's native objects are destroyed when the operating-system thread exits, which
    # join() does not wait for; the first entry into the module after that releases the pool.
    deadline = time.monotonic() + 10.0
    while True:
        talvoro.is_cancelled()
        gc.collect()
        if ref() is None or time.monotonic() > deadline:
            break
        time.sleep(0.001)
    assert ref() is None
    with pytest.raises(RuntimeError):
        talvoro.pop_assumptions()  # this thread never had the scope


def test_simplifying_results_needs_the_simplifier_hook():
    if hasattr(talvoro, "_derived_result_context_simplify"):
        pytest.skip("the module simplifies results")
    with pytest.raises(NotImplementedError):
        talvoro.context(simplify=True)
