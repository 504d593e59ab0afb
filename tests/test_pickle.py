"""Pickling of pools and expressions, expression-DAG bytes, and pool files written with
save_to and read with load_from."""
import copy
import gc
import os
import pickle
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import dag_bytes as D
import mpmath
from mp_eval import mp_value
import talvoro
from talvoro import Domain, ExprPool, IoError

bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
BT = bt.exception_accessors()


def dag_of(e):
    """The DAG bytes that Expr.__reduce__ hands to the companion module."""
    restore, (pool, data) = e.__reduce__()
    assert type(data) is bytes
    return data


def io_error(info, code, message):
    exc = info.value
    assert exc.code == code
    assert str(exc).split("\n")[0] == f"[{code}] {message}"
    return exc


# ---------------------------------------------------------------- pickling

@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_round_trip_in_the_same_process(protocol):
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y", Domain.Positive)
    exprs = [x, x + y * 2, pool.func("f", [x, pool.rational(-3, 7)]) ** pool.float(0.1, 80),
             pool.forall(x, pool.lt(x, y)), pool.integer(-(10**400))]
    loaded = pickle.loads(pickle.dumps(exprs, protocol))
    assert loaded == exprs
    assert pickle.loads(pickle.dumps(pool, protocol)) is pool
    assert copy.deepcopy(exprs) == exprs and copy.copy(x) == x


def test_the_pool_resolves_to_an_earlier_unpickled_copy():
    pool = ExprPool()
    a, b = pool.symbol("a"), pool.symbol("b")
    data = pickle.dumps([a, a + b])
    del pool, a, b
    gc.collect()
    first = pickle.loads(data)
    second = pickle.loads(data)
    # One new pool for the whole pickle, and the same pool again for the same token.
    assert first == second
    assert str(first[1]) == "(a + b)"
    assert first[1].node()[1][0] == first[0]
    # A pickle of the copy names the copy.
    assert pickle.loads(pickle.dumps(first[0])) == first[0]


def test_a_pickle_from_another_process_lands_in_one_new_pool(tmp_path):
    script = (
        "import pickle, sys, talvoro\n"
        "p = talvoro.ExprPool(); x = p.symbol('x'); y = p.symbol('y')\n"
        "sys.stdout.buffer.write(pickle.dumps({'a': x * y, 'b': [y, x ** 2], 'pool': p}))\n"
    )
    env = dict(os.environ)
    data = subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True).stdout
    loaded = pickle.loads(data)
    a, (y, x2), pool = loaded["a"], loaded["b"], loaded["pool"]
    assert type(pool) is ExprPool
    assert a == pool.symbol("x") * pool.symbol("y")
    assert y == pool.symbol("y") and x2 == pool.symbol("x") ** 2
    assert pickle.loads(data)["pool"] is pool


def test_reduce_values():
    pool = ExprPool()
    restore, args = pool.__reduce__()
    assert restore(*args) is pool
    x = pool.symbol("x")
    restore, (p, data) = x.__reduce__()
    assert p is pool and restore(p, data) == x
    assert ExprPool.__reduce__.__doc__.startswith("Pickling support. A pool pickles as a token")
    assert ExprPool._expr_from_dag.__text_signature__ == "($self, data)"


def test_malformed_pool_tokens_are_refused():
    import talvoro._pickle as companion
    for token in [b"short", "x" * 16, None]:
        with pytest.raises(ValueError, match="malformed ExprPool pickle"):
            companion._restore_pool(token)
    with pytest.raises(TypeError, match="malformed Expr pickle"):
        companion._restore_expr(object(), b"")


def test_companion_failures_propagate(monkeypatch):
    import talvoro._pickle as companion
    pool = ExprPool()

    def boom(*args):
        raise RuntimeError("companion failed")

    monkeypatch.setattr(companion, "_reduce_expr", boom)
    with pytest.raises(RuntimeError, match="companion failed"):
        pool.symbol("x").__reduce__()
    monkeypatch.delattr(companion, "_reduce_pool")
    with pytest.raises(AttributeError):
        pool.__reduce__()


# ---------------------------------------------------------------- derived results

def derived_results(pool):
    """Results of operations that fill each part of the record: a log with side conditions, the
    variable of a differentiation, and each kind of certificate source."""
    x, k, n, r = pool.symbol("x"), pool.symbol("k"), pool.symbol("n"), pool.symbol("r")
    zero, one = pool.integer(0), pool.integer(1)
    return {
        "antiderivative": talvoro.integrate(x * talvoro.exp(x), x),
        "definite integral": talvoro.integrate_definite(x ** 2, x, zero, one),
        "limit with a side condition": talvoro.limit(x / (x + r), x, zero),
        "indefinite sum": talvoro.sum_indefinite(k, k),
        "definite sum": talvoro.sum_definite(k ** 2, k, one, n),
        "infinite sum": talvoro.sum_definite(1 / k ** 2, k, one, pool.pos_infinity()),
        "product": talvoro.product_definite(k, k, one, pool.integer(5)),
        "derivative": talvoro.diff(talvoro.sin(x) * x, x),
        "simplification": talvoro.simplify_trig(talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2),
    }


def same_record(a, b):
    assert a == b and b == a.value
    assert a.derivation == b.derivation and a.steps == b.steps
    assert a.certificate == b.certificate
    assert a.verification == b.verification and a.certificate_status == b.certificate_status
    assert a.to_dict() == b.to_dict()


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_derived_results_round_trip(protocol):
    pool = ExprPool()
    results = derived_results(pool)
    for name, r in results.items():
        back = pickle.loads(pickle.dumps(r, protocol))
        assert type(back) is type(r), name
        same_record(r, back)
    # one pickle holding several results and their expressions lands in one pool
    loaded = pickle.loads(pickle.dumps((list(results.values()), pool.symbol("x")), protocol))
    for r, back in zip(results.values(), loaded[0]):
        same_record(r, back)
    assert loaded[1] == pool.symbol("x")
    assert copy.deepcopy(results["antiderivative"]) == results["antiderivative"]


def test_a_derived_result_from_another_process_keeps_its_evidence():
    script = (
        "import pickle, sys, talvoro\n"
        "p = talvoro.ExprPool(); x = p.symbol('x')\n"
        "r = talvoro.integrate(x * talvoro.exp(x), x)\n"
        "sys.stdout.buffer.write(pickle.dumps((r, x * talvoro.exp(x), x, r.derivation, r.to_dict())))\n"
    )
    data = subprocess.run([sys.executable, "-c", script], env=dict(os.environ), check=True,
                          capture_output=True).stdout
    r, integrand, x, derivation, envelope = pickle.loads(data)
    assert r.derivation == derivation and r.to_dict() == envelope
    # the antiderivative, now in a pool of this process, differentiates back to the integrand
    residual = talvoro.diff(r.value, x).value - integrand
    for v in (-2, 0.5, 3):
        assert abs(mp_value(residual, {"x": mpmath.mpf(v)})) < 1e-12


@pytest.mark.parametrize("state, message", [
    (None, "6-tuple"),
    ((2, 0, 0, None, (), ()), "version"),
    ((1, 5, 0, None, (), ()), "not one of the pickled roots"),
    ((1, -1, 0, None, (), ()), "not one of the pickled roots"),
    ((1, 0, 0, "x", (), ()), "not one of the pickled roots"),
    ((1, 0, 0, None, (("rule", 0),), ()), "a step must be"),
    ((1, 0, 0, None, ((7, 0, 0, ()),), ()), "a step must be"),
    ((1, 0, 0, None, (("rule", 0, 0, ((9, 0, 0),)),), ()), "side condition"),
    ((1, 0, 0, None, (("rule", 0, 0, ((0, 6, 0),)),), ()), "side condition"),
    ((1, 0, 0, None, (), (("tendsto", (0, 0)),)), "wrong number"),
    ((1, 0, 0, None, (), (("lemma", (0,)),)), "unknown certificate source"),
    ((1, 0, 0, None, (), (("tendsto", (0, 0, 0)), ("tendsto", (0, 0, 0)))), "at most one"),
])
def test_malformed_derived_result_states_are_refused(state, message):
    pool = ExprPool()
    x = pool.symbol("x")
    restore, (p, data, good) = talvoro.integrate(x, x).__reduce__()
    assert p is pool
    data = dag_of(x)
    with pytest.raises(ValueError, match=message):
        restore(p, data, state)
    with pytest.raises(TypeError, match="malformed DerivedResult pickle"):
        restore(object(), data, good)


def test_a_hand_made_state_rebuilds_what_it_describes():
    """The state is plain data; one written by hand gives the record it describes."""
    pool = ExprPool()
    x = pool.symbol("x")
    restore, (p, data, _) = talvoro.integrate(x, x).__reduce__()
    r = restore(p, dag_of(x ** 2), (1, 0, 0, None, (("hand_made", 0, 0, ((1, 0, 0),)),), ()))
    assert r == x ** 2
    assert r.steps == [{"rule": "hand_made", "before": "x^2", "after": "x^2", "side_conditions": ["x^2 > 0"]}]


# ---------------------------------------------------------------- DAG bytes

def test_dag_bytes_of_small_expressions():
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    assert dag_of(x) == D.dag([D.symbol("x")], [0])
    assert dag_of(x * x) == D.dag([D.symbol("x"), D.mul(0, 0)], [1])
    # The records follow the walk, not the pool's ids: y comes first although x is older.
    assert dag_of(pool.func("f", [y, x])) == D.dag([D.symbol("y"), D.symbol("x"), D.func("f", 0, 1)], [2])
    assert dag_of(pool.symbol("n", Domain.Integer, False)) == D.dag([D.symbol("n", 2, 0)], [0])
    assert dag_of(pool.lt(x, y)) == D.dag([D.symbol("x"), D.symbol("y"), D.predicate("lt", 0, 1)], [2])
    assert dag_of(pool.float(1.5)) == D.dag([D.float_(53, "1.8000000000000")], [0])
    assert dag_of(pool.rational(-6, 4)) == D.dag([D.rational(-3, 2)], [0])


def test_expr_from_dag_reuses_nodes():
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    data = D.dag([D.symbol("y"), D.symbol("x"), D.add(1, 0), D.pow_(2, 0)], [3])
    e = pool._expr_from_dag(data)
    assert e == (x + y) ** y
    assert pool._expr_from_dag(data) == e
    # A bytes subclass is accepted.
    assert pool._expr_from_dag(type("B", (bytes,), {})(data)) == e


@pytest.mark.parametrize("data", [bytearray(D.dag([D.symbol("x")], [0])), "TVOD", memoryview(b"TVOD"), None])
def test_expr_from_dag_takes_only_bytes(data):
    with pytest.raises(TypeError) as info:
        ExprPool()._expr_from_dag(data)
    assert str(info.value) == f"argument 'data': '{type(data).__qualname__}' object cannot be converted to 'PyBytes'"


@pytest.mark.parametrize("roots", [[], [0, 0], [0, 1]])
def test_expr_from_dag_wants_one_root(roots):
    pool = ExprPool()
    data = D.dag([D.symbol("x"), D.symbol("z")], roots)
    with pytest.raises(talvoro.IoError) as info:
        pool._expr_from_dag(data)
    assert info.value.code == "E-IO-001" and isinstance(info.value, ValueError)
    assert str(info.value) == f"[E-IO-001] io error: expected one pickled expression, found {len(roots)}"
    # The records were interned all the same: z now exists (its DAG holds no new node).
    z = pool._expr_from_dag(D.dag([D.symbol("z")], [0]))
    assert dag_of(z) == D.dag([D.symbol("z")], [0])


def truncations():
    data = D.dag([D.symbol("x"), D.integer(12), D.add(0, 1)], [2])
    return [data[:n] for n in (0, 3, 7, 19, 20, 25, len(data) - 5, len(data) - 1)]


MALFORMED_DAGS = [
    *[(d, "E-IO-004", "pool file truncated or incomplete") for d in truncations()],
    (D.pool_file([D.symbol("x")]), "E-IO-002", "not an talvoro pool file (bad magic)"),
    (D.dag([D.symbol("x")], [0], version=6), "E-IO-003", "unsupported pool file version 6; run `talvoro migrate-pool`"),
    (D.dag([D.symbol("x")], [0], version=0), "E-IO-003", "unsupported pool file version 0; run `talvoro migrate-pool`"),
    (D.dag([D.symbol("x"), D.root_sum(0, 0, 0)], [1], version=4), "E-IO-007", "pool file has unknown node tag 13"),
    (D.dag([D.symbol("x", version=2), D.big_o(0)], [1], version=2), "E-IO-007", "pool file has unknown node tag 12"),
    (D.dag([b"\x0e"], [0]), "E-IO-007", "pool file has unknown node tag 14"),
    (D.dag([D.symbol("x", domain=6)], [0]), "E-IO-006", "pool file has unknown domain tag 6"),
    (D.dag([D.symbol(b"\xff")], [0]), "E-IO-005", "pool file contains invalid UTF-8"),
    (D.dag([D.symbol("x"), b"\x09\x0b" + D.ids([0])], [1]), "E-IO-008", "pool file has unknown predicate kind 11"),
    (D.dag([D.rational(1, 0)], [0]), "E-IO-009", "pool file has invalid numeric: rational 1/0"),
    (D.dag([D.symbol("x")], [1]), "E-IO-001", "io error: expression DAG root 1 is not one of its 1 nodes"),
    (D.dag([D.symbol("x"), D.add(1, 0)], [1]), "E-IO-001",
     "io error: pool file node 1 refers to node 1, which is not an earlier node"),
    # A header that declares far more records than the bytes could hold.
    (D.header(b"TVOD", 2**40) + b"\x00" * 64, "E-IO-004", "pool file truncated or incomplete"),
    (D.header(b"TVOD", 2**32) + b"\x00" * 16, "E-IO-004", "pool file truncated or incomplete"),
    # A list length far beyond the record.
    (D.header(b"TVOD", 1) + b"\x04" + D.u32(2**31) + D.u32(0), "E-IO-004", "pool file truncated or incomplete"),
]


@pytest.mark.parametrize("data, code, message", MALFORMED_DAGS)
def test_malformed_dag_bytes(data, code, message):
    pool = ExprPool()
    with pytest.raises(IoError) as info:
        pool._expr_from_dag(data)
    io_error(info, code, message)
    # The pool stays usable.
    assert str(pool.symbol("ok") + 1) == "(ok + 1)"


def test_deep_expressions_pickle_without_recursion():
    pool = ExprPool()
    e = pool.symbol("x")
    for i in range(20000):
        e = pool.func("f", [e])
    assert pickle.loads(pickle.dumps(e)) == e
    fresh = ExprPool()
    copy_ = fresh._expr_from_dag(dag_of(e))
    assert copy_.node()[0] == "func"
    with pytest.raises(talvoro.DepthLimitError):
        str(copy_)


# ---------------------------------------------------------------- pool files

def sample_pool():
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y", Domain.NonZero)
    A = pool.symbol("A", commutative=False)
    exprs = [
        x + y * 3, A * x * A, pool.func("g", [x, pool.rational(2**80, 3)]) ** pool.float(-2.5, 100),
        pool.pred_or([pool.lt(x, y), pool.pred_not(pool.pred_eq(x, y))]), pool.exists(x, pool.pred_true()),
        pool.big_o(x ** 2), pool.float(float("inf")), pool.float(float("nan")), pool.imaginary_unit(),
    ]
    return pool, exprs


def test_save_and_load(tmp_path):
    pool, exprs = sample_pool()
    path = tmp_path / "out" / "p.pool"
    path.parent.mkdir()
    assert pool.save_to(str(path)) is None
    assert os.listdir(path.parent) == ["p.pool"]  # no temporary file is left behind
    loaded = ExprPool.load_from(str(path))
    assert type(loaded) is ExprPool and loaded is not pool
    # Same nodes under the same ids: re-saving gives the same bytes, and every expression
    # read into the loaded pool writes the same DAG bytes as the original.
    again = tmp_path / "again.pool"
    loaded.save_to(str(again))
    assert again.read_bytes() == path.read_bytes()
    for e in exprs:
        assert dag_of(loaded._expr_from_dag(dag_of(e))) == dag_of(e)
    # Saving over an existing file replaces it.
    ExprPool().save_to(str(path))
    assert path.read_bytes() == D.pool_file([])


def test_empty_pool_file():
    data = D.pool_file([])
    assert len(data) == 20 and data[:4] == b"TVOP"


def test_load_from_missing_path(tmp_path):
    missing = str(tmp_path / "nope" / "p.pool")
    with pytest.raises(FileNotFoundError) as info:
        ExprPool.load_from(missing)
    assert info.value.args == (f"pool file not found: {missing}",)


def test_load_from_a_directory(tmp_path):
    with pytest.raises(IoError) as info:
        ExprPool.load_from(str(tmp_path))
    io_error(info, "E-IO-004", "pool file truncated or incomplete")


def test_save_to_failures(tmp_path):
    pool = ExprPool()
    with pytest.raises(IoError) as info:
        pool.save_to(str(tmp_path / "missing" / "p.pool"))
    exc = info.value
    assert exc.code == "E-IO-001" and exc.remediation is None
    assert str(exc).startswith("[E-IO-001] io error: ") and str(exc).endswith("(os error 2)")
    with pytest.raises(TypeError, match=r"^argument 'path': 'PosixPath' object cannot be converted to 'PyString'$"):
        pool.save_to(tmp_path / "p.pool")
    with pytest.raises(TypeError, match=r"^argument 'path': 'bytes' object cannot be converted to 'PyString'$"):
        ExprPool.load_from(b"p.pool")


def test_save_to_replaces_only_regular_files(tmp_path):
    pool = ExprPool()
    pool.symbol("x")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    directory = tmp_path / "dir"
    directory.mkdir()
    link_to_fifo = tmp_path / "link-to-fifo"
    link_to_fifo.symlink_to(fifo)
    for target in (fifo, link_to_fifo, "/dev/null"):
        with pytest.raises(IoError) as info:
            pool.save_to(str(target))
        assert info.value.code == "E-IO-001"
        assert str(info.value) == f"[E-IO-001] io error: save target exists and is not a regular file: {target}"
    with pytest.raises(IoError, match=r"Is a directory \(os error 21\)"):
        pool.save_to(str(directory))
    assert fifo.is_fifo() and directory.is_dir() and os.path.exists("/dev/null")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir", "fifo", "link-to-fifo"]  # no temporary left
    # A regular file is replaced, and so is a link to one (the rename puts the new file at the
    # link's name).
    regular = tmp_path / "regular.pool"
    regular.write_bytes(b"old")
    link = tmp_path / "link.pool"
    link.symlink_to(regular)
    pool.save_to(str(regular))
    pool.save_to(str(link))
    assert regular.read_bytes()[:4] == b"TVOP" and link.read_bytes()[:4] == b"TVOP"
    ExprPool.load_from(str(link))


@pytest.mark.parametrize("data, code, message", [
    (b"TV", "E-IO-004", "pool file truncated or incomplete"),
    (D.dag([D.symbol("x")], [0]), "E-IO-002", "not an talvoro pool file (bad magic)"),
    (D.pool_file([D.symbol("x")], version=6), "E-IO-003", "unsupported pool file version 6; run `talvoro migrate-pool`"),
    (D.pool_file([D.symbol("x", version=1), D.forall(0, 0)], version=1), "E-IO-007", "pool file has unknown node tag 10"),
    (D.pool_file([D.float_(0, "1.8")]), "E-IO-009",
     "pool file has invalid numeric: float precision 0 bits is outside 1..=16777216"),
    (D.pool_file([D.integer("12a")]), "E-IO-009", "pool file has invalid numeric: integer: 12a"),
    (D.pool_file([D.symbol("x")])[:-1], "E-IO-004", "pool file truncated or incomplete"),
])
def test_malformed_pool_files(tmp_path, data, code, message):
    path = tmp_path / "bad.pool"
    path.write_bytes(data)
    with pytest.raises(IoError) as info:
        ExprPool.load_from(str(path))
    io_error(info, code, message)


def test_old_versions_and_trailing_bytes(tmp_path):
    path = tmp_path / "v3.pool"
    path.write_bytes(D.pool_file([D.symbol("x", version=3), D.integer(2), D.add(1, 0), D.big_o(2)], version=3)
                     + b"trailing")
    loaded = ExprPool.load_from(str(path))
    x = loaded.symbol("x")  # a version-3 symbol is commutative
    assert loaded._expr_from_dag(D.dag([D.symbol("x"), D.integer(2), D.add(0, 1), D.big_o(2)], [3])) == \
        loaded.big_o(x + 2)


def test_long_reads_stop_at_cancellation_and_budgets(tmp_path):
    # More records than one poll interval, so the readers reach a checkpoint.
    records = [D.symbol(f"s{i}") for i in range(10000)]
    path = tmp_path / "big.pool"
    path.write_bytes(D.pool_file(records))
    data = D.dag(records, [0])
    stop = BT["BudgetExceededError"]
    try:
        bt.cancel(True)
        with pytest.raises(stop) as info:
            bt.ExprPool.load_from(str(path))
        assert info.value.code == "E-BUDGET-003"
        with pytest.raises(stop) as info:
            bt.ExprPool()._expr_from_dag(data)
        assert info.value.code == "E-BUDGET-003"
    finally:
        bt.cancel(False)
    bt.step_budget(1)
    try:
        with pytest.raises(stop) as info:
            bt.ExprPool.load_from(str(path))
        assert info.value.code == "E-BUDGET-002"
    finally:
        bt.step_budget(None)
    # Without a stop the same file loads, and an ordinary read error is not mistaken for one.
    assert type(bt.ExprPool.load_from(str(path))) is bt.ExprPool
    with pytest.raises(BT["IoError"]):
        bt.ExprPool()._expr_from_dag(data[:-1])


# ---------------------------------------------------------------- property: random expressions

NAMES = ["x", "y", "z", "α", "Q"]
leaf = st.one_of(
    st.tuples(st.just("symbol"), st.sampled_from(NAMES), st.sampled_from(list(range(6))), st.booleans()),
    st.tuples(st.just("integer"), st.integers(min_value=-(10**30), max_value=10**30)),
    st.tuples(st.just("rational"), st.integers(-10**20, 10**20), st.integers(1, 10**20)),
    st.tuples(st.just("float"), st.floats(allow_nan=True, allow_infinity=True), st.integers(1, 300)),
    st.just(("pos_infinity",)),
    st.just(("imaginary_unit",)),
)


def extend(children):
    some = st.lists(children, min_size=0, max_size=4)
    return st.one_of(
        st.tuples(st.just("add"), some),
        st.tuples(st.just("mul"), some),
        st.tuples(st.just("pow"), children, children),
        st.tuples(st.just("func"), st.sampled_from(["f", "g", "sin", "atan2"]), some),
        st.tuples(st.just("pred"), st.sampled_from(["lt", "le", "gt", "ge", "pred_eq", "pred_ne"]), children, children),
        st.tuples(st.just("logic"), st.sampled_from(["pred_and", "pred_or"]), some),
        st.tuples(st.just("pred_not"), children),
        st.tuples(st.just("quantifier"), st.sampled_from(["forall", "exists"]), children, children),
        st.tuples(st.just("big_o"), children),
    )


trees = st.recursive(leaf, extend, max_leaves=25)

BUILTIN_ARITY = {"sin": 1, "atan2": 2}


def build(pool, tree):
    tag = tree[0]
    if tag == "symbol":
        domain = ["Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero"][tree[2]]
        return pool.symbol(tree[1], getattr(Domain, domain), tree[3])
    if tag == "integer":
        return pool.integer(tree[1])
    if tag == "rational":
        return pool.rational(tree[1], tree[2])
    if tag == "float":
        return pool.float(tree[1], tree[2])
    if tag in ("pos_infinity", "imaginary_unit"):
        return getattr(pool, tag)()
    if tag in ("add", "mul"):
        return getattr(pool, tag)([build(pool, c) for c in tree[1]])
    if tag == "pow":
        return build(pool, tree[1]) ** build(pool, tree[2])
    if tag == "func":
        args = [build(pool, c) for c in tree[2]]
        arity = BUILTIN_ARITY.get(tree[1])
        if arity is not None:
            args = (args + [pool.integer(0)] * arity)[:arity]
        return pool.func(tree[1], args)
    if tag in ("pred", "quantifier"):
        return getattr(pool, tree[1])(build(pool, tree[2]), build(pool, tree[3]))
    if tag == "logic":
        return getattr(pool, tree[1])([build(pool, c) for c in tree[2]])
    return getattr(pool, tag)(build(pool, tree[1]))


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(trees, min_size=1, max_size=3))
def test_random_expressions_survive_pickling_and_pool_files(tmp_path_factory, forest):
    pool = ExprPool()
    exprs = [build(pool, t) for t in forest]
    # Pickling within the process gives the same expressions back.
    assert pickle.loads(pickle.dumps(exprs)) == exprs
    # Through another pool and back: re-interning restores the canonical nodes exactly.
    other = ExprPool()
    for e in exprs:
        moved = other._expr_from_dag(dag_of(e))
        assert pool._expr_from_dag(dag_of(moved)) == e
    # Through a pool file: the same ids, so the same bytes.
    path = tmp_path_factory.mktemp("pools") / "random.pool"
    pool.save_to(str(path))
    loaded = ExprPool.load_from(str(path))
    for e in exprs:
        assert dag_of(loaded._expr_from_dag(dag_of(e))) == dag_of(e)
    again = path.with_suffix(".again")
    loaded.save_to(str(again))
    assert again.read_bytes() == path.read_bytes()
