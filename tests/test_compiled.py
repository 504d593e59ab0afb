"""compile_expr, CompiledFn with its batch methods, CompileCache, numpy_eval.

Both tiers (the evaluation program and native code) and the five call paths (the single-point
call, call_batch_raw, call_batch_raw_par, call_batch_buffer, call_batch_buffer_par) must give the
same bits at every point, and so must eval_expr, evaluate in mode "f64" and the C text of
emit_c_expr compiled by the system's compiler. The values themselves are checked against the math
module.
"""
import array
import ctypes
import math
import os
import shutil
import struct
import subprocess
import threading
from fractions import Fraction

import mpmath
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import talvoro
from talvoro import CompileCache, compile_expr, numpy_eval

RNG = np.random.default_rng(20240611)
N = 5003  # not a multiple of the packed width, to reach the scalar tail of the bulk loop


def same_bits(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))))


def deep(x, depth):
    e = x
    for _ in range(depth):
        e = talvoro.sin(e)
    return e


# (name, expression builder, math reference, whether evaluate's f64 mode covers its functions,
#  input range)
def _cases():
    t = talvoro
    return [
        ("rational", lambda x, y: (x**3 - 2 * x * y + y**2 + 1) / (x**2 + y**2 + 1),
         lambda x, y: (x**3 - 2 * x * y + y**2 + 1) / (x**2 + y**2 + 1), True, (-3, 3)),
        ("libm", lambda x, y: t.sin(x) * t.exp(-x**2) + t.log(1 + y**2) * t.cos(x * y),
         lambda x, y: math.sin(x) * math.exp(-x * x) + math.log(1 + y * y) * math.cos(x * y), True, (-3, 3)),
        ("powers", lambda x, y: sum((k + 1) * x**k * y**(20 - k) for k in range(21)),
         lambda x, y: sum((k + 1) * x**k * y**(20 - k) for k in range(21)), False, (-1.5, 1.5)),
        ("steps", lambda x, y: t.sqrt(t.abs(x)) + t.floor(3 * x) + t.ceil(y) + t.round(x * y) + t.sign(x - y),
         lambda x, y: math.sqrt(abs(x)) + math.floor(3 * x) + math.ceil(y) + round_half_away(x * y)
         + (x > y) - (x < y), False, (-4, 4)),
        ("shared", lambda x, y: (lambda s: s * s + t.sin(s) + 1 / s + t.sqrt(s))(t.sin(x) + y),
         lambda x, y: (lambda s: s * s + math.sin(s) + 1 / s + math.sqrt(s) if s >= 0 else math.nan)(math.sin(x) + y),
         True, (-2, 2)),
        ("hyperbolic", lambda x, y: t.tanh(x) + t.asin(y / 3) + t.atan(x * y) + t.cosh(y / 2) + t.tan(x / 2),
         lambda x, y: math.tanh(x) + math.asin(y / 3) + math.atan(x * y) + math.cosh(y / 2) + math.tan(x / 2),
         False, (-2.9, 2.9)),
        ("real_powers", lambda x, y: t.abs(x) ** y + t.abs(y) ** Fraction(1, 3) + x ** 7,
         lambda x, y: abs(x) ** y + abs(y) ** (1 / 3) + x**7, False, (-2, 2)),
    ]


def round_half_away(v):
    return math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1) if abs(v) % 1 == 0.5 else float(round(v))


CASES = _cases()


@pytest.fixture
def points():
    return RNG.uniform(0.0, 1.0, N), RNG.uniform(0.0, 1.0, N)


def scale(u, lo_hi):
    lo, hi = lo_hi
    return lo + (hi - lo) * u


def all_paths(f, xs, ys):
    """The values of the five call paths, in order."""
    single = np.array([f([a, b]) for a, b in zip(xs.tolist(), ys.tolist())])
    flat = xs.tolist() + ys.tolist()
    raw = np.array(f.call_batch_raw(flat, 2, len(xs)))
    raw_par = np.array(f.call_batch_raw_par(flat, 2, len(xs)))
    buf = np.empty_like(xs)
    f.call_batch_buffer([xs, ys], buf)
    buf_par = np.empty_like(xs)
    f.call_batch_buffer_par([xs, ys], buf_par)
    return [single, raw, raw_par, buf, buf_par]


@pytest.mark.parametrize("name, build, reference, in_evaluate, domain", CASES, ids=[c[0] for c in CASES])
def test_tiers_and_call_paths_agree(pool, x, y, points, name, build, reference, in_evaluate, domain):
    e = build(x, y)
    xs, ys = scale(points[0], domain), scale(points[1], domain)
    interpreter = compile_expr(e, [x, y])
    native = compile_expr(e, [x, y], expected_evals=100)
    assert native.tier == "asmjit"
    results = all_paths(interpreter, xs, ys) + all_paths(native, xs, ys)
    for r in results[1:]:
        assert same_bits(r, results[0])
    values = results[0]
    # The mathematics: the math module computes the same function (its own rounding order).
    for a, b, v in zip(xs[:400], ys[:400], values[:400]):
        try:
            expect = reference(float(a), float(b))
        except (ValueError, ZeroDivisionError, OverflowError):
            expect = math.nan
        if math.isnan(expect):
            assert math.isnan(v)
        else:
            assert v == pytest.approx(expect, rel=1e-11, abs=1e-11), (a, b)
    # eval_expr, and evaluate in mode "f64" where it knows the functions, give the same bits.
    for a, b, v in zip(xs[:300].tolist(), ys[:300].tolist(), values[:300]):
        if not math.isfinite(v):
            continue
        assert same_bits(talvoro.eval_expr(e, {x: a, y: b}), v)
        if in_evaluate:
            assert same_bits(evaluate_f64(e, x, y, a, b), v)


def evaluate_f64(e, x, y, a, b):
    r = talvoro.evaluate(e, {x: a, y: b}, mode="f64")
    assert r.status == "ok"
    return r.value


# ---------------------------------------------------------------- C compiled by the system compiler

CC = shutil.which("cc") or shutil.which("gcc")


def compile_c(tmp_path, source, symbol, n_vars):
    args = ", ".join(f"x{j}[i]" for j in range(n_vars))
    params = ", ".join(f"const double* x{j}" for j in range(n_vars))
    driver = f"\nvoid run(long n, {params}, double* out) {{ for (long i = 0; i < n; ++i) out[i] = {symbol}({args}); }}\n"
    c = tmp_path / "f.c"
    c.write_text("#include <math.h>\n" + source + driver, encoding="utf-8")
    so = tmp_path / "f.so"
    subprocess.run([CC, "-O2", "-ffp-contract=off", "-fno-fast-math", "-shared", "-fPIC", str(c), "-o", str(so), "-lm"],
                   check=True, capture_output=True)
    return ctypes.CDLL(str(so))


@pytest.mark.skipif(CC is None, reason="no C compiler")
@pytest.mark.parametrize("name, build, reference, in_evaluate, domain",
                         [c for c in CASES if c[0] not in ("hyperbolic",)], ids=[c[0] for c in CASES if c[0] != "hyperbolic"])
def test_emitted_c_gives_the_same_bits(tmp_path, pool, x, y, points, name, build, reference, in_evaluate, domain):
    e = build(x, y)
    xs, ys = scale(points[0], domain), scale(points[1], domain)
    lib = compile_c(tmp_path, talvoro.emit_c_expr(e, [x, y], fn_name="f"), "f", 2)
    out = np.empty_like(xs)
    ptr = ctypes.POINTER(ctypes.c_double)
    lib.run(ctypes.c_long(N), xs.ctypes.data_as(ptr), ys.ctypes.data_as(ptr), out.ctypes.data_as(ptr))
    native = compile_expr(e, [x, y], expected_evals=100)
    buf = np.empty_like(xs)
    native.call_batch_buffer([xs, ys], buf)
    assert same_bits(out, buf)


# ---------------------------------------------------------------- random expressions

def expressions(pool, x, y):
    t = talvoro
    leaves = st.sampled_from([x, y, pool.integer(2), pool.integer(-3), pool.rational(1, 3), pool.float(0.75)])
    unary = [t.sin, t.cos, t.exp, t.tanh, t.atan, t.abs, t.floor, t.sign, lambda a: a**2, lambda a: a**3,
             lambda a: a**-1, lambda a: a**7, t.sqrt, t.log, t.asinh, t.round, t.ceil]
    binary = [lambda a, b: a + b, lambda a, b: a * b, lambda a, b: a - b, lambda a, b: a / b,
              lambda a, b: t.abs(a) ** b, lambda a, b: t.atan2(a, b), lambda a, b: t.max(a, b)]

    def extend(children):
        return st.one_of(
            st.tuples(st.sampled_from(unary), children).map(lambda p: p[0](p[1])),
            st.tuples(st.sampled_from(binary), children, children).map(lambda p: p[0](p[1], p[2])),
        )

    return st.recursive(leaves, extend, max_leaves=12)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_tiers_agree_on_random_expressions(data):
    pool = talvoro.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    e = data.draw(expressions(pool, x, y))
    xs = np.array(data.draw(st.lists(st.floats(-5, 5), min_size=9, max_size=9)) + [0.0, -0.0, math.inf, -math.inf])
    ys = np.array(data.draw(st.lists(st.floats(-5, 5), min_size=9, max_size=9)) + [-0.0, 0.0, 1.0, -2.0])
    interpreter = compile_expr(e, [x, y], expected_evals=1)
    native = compile_expr(e, [x, y], expected_evals=1000)
    a = np.array([interpreter([p, q]) for p, q in zip(xs.tolist(), ys.tolist())])
    b = np.empty_like(xs)
    native.call_batch_buffer([xs, ys], b)
    assert same_bits(a, b), (str(e), xs, ys, a, b)


# ---------------------------------------------------------------- compile_expr and calls

def test_compile_expr_arguments(pool, x, y):
    with pytest.raises(TypeError, match="argument 'inputs'"):
        compile_expr(x + y, (x, y))
    with pytest.raises(TypeError, match="argument 'expr'"):
        compile_expr(1.0, [x])
    with pytest.raises(OverflowError):
        compile_expr(x, [x], expected_evals=-1)
    with pytest.raises(TypeError, match="argument 'expected_evals'"):
        compile_expr(x, [x], expected_evals=2.5)
    with pytest.raises(talvoro.JitError) as err:
        compile_expr(x * y, [x])
    assert err.value.code == "E-JIT-005"
    assert str(err.value) == (
        "[E-JIT-005] cannot compile: the expression depends on symbol y that the input list does not bind, so the "
        "compiled function would have no value at any point\nRemediation: add every free symbol of the expression "
        "to the input list, or substitute a value for each parameter before compiling")
    other = talvoro.ExprPool().symbol("x")
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] compile_expr\(\): an input belongs to a different ExprPool than the expression$"):
        compile_expr(x, [other])
    with pytest.raises(talvoro.DepthLimitError):
        compile_expr(deep(x, 2100), [x])
    assert talvoro.jit_is_available() is True


def test_tiers_follow_size_and_hint(pool, x, y):
    small = x * y + 1
    assert compile_expr(small, [x, y]).tier == "interpreter"
    assert compile_expr(small, [x, y], expected_evals=16).tier == "interpreter"
    assert compile_expr(small, [x, y], expected_evals=17).tier == "asmjit"
    # 64 distinct nodes stay on the program, 65 go native: x, y, x * y and 61 sines around it.
    e64 = x * y
    for _ in range(61):
        e64 = talvoro.sin(e64)
    assert compile_expr(e64, [x, y]).tier == "interpreter"
    assert compile_expr(talvoro.sin(e64), [x, y]).tier == "asmjit"
    # An integer exponent that no double holds exactly keeps the program, and its parity.
    big = pool.integer(2**60 + 1)
    f = compile_expr(x ** big, [x], expected_evals=1000)
    assert f.tier == "interpreter" and f([-1.0]) == -1.0
    assert repr(compile_expr(x + 1, [x])) == "<CompiledFn n_inputs=1 tier=interpreter>"
    with pytest.raises(TypeError):
        talvoro.CompiledFn()
    with pytest.raises(TypeError):
        talvoro.EvaluationResult()
    assert compile_expr(x + 1, [x]).n_inputs == 1


def test_single_point_call_errors(pool, x, y):
    f = compile_expr(x + y, [x, y])
    for args in ((), ([1.0], [2.0])):
        with pytest.raises(TypeError) as err:
            f(*args)
        assert str(err.value) == (
            f"CompiledFn takes one argument: the 2 input value(s) as a single sequence, e.g. f([1.0, 2.0]) — got "
            f"{len(args)} positional arguments. To evaluate over arrays of points use talvoro.numpy_eval(f, xs, ys), "
            f"which does take one argument per input variable.")
    for arg, name in ((1.5, "float"), ("ab", "str"), ([1.0, "a"], "list")):
        with pytest.raises(TypeError) as err:
            f(arg)
        assert str(err.value) == (
            f"CompiledFn takes the 2 input value(s) as a single sequence, e.g. f([1.0, 2.0]); got {name}. To "
            f"evaluate over arrays of points use talvoro.numpy_eval(f, xs, ys).")
    g = compile_expr(x + 1, [x])
    with pytest.raises(ValueError, match=r"^expected 1 inputs, got 2; CompiledFn evaluates one point per call"):
        g([1.0, 2.0])
    with pytest.raises(TypeError):
        g([1.0], extra=1)
    # Any sequence of numbers: tuples, numpy arrays, ints.
    assert f((1, 2)) == 3.0 and f(np.array([0.5, 0.25])) == 0.75
    # No inputs: an empty sequence.
    assert compile_expr(pool.integer(3) / 4, []).__call__([]) == 0.75


def test_batch_list_methods(pool, x, y):
    f = compile_expr(x * y, [x, y])
    assert f.call_batch_raw([], 2, 0) == [] and f.call_batch_raw_par([], 2, 0) == []
    with pytest.raises(ValueError, match=r"^inputs_flat length 5 != n_vars\(2\) \* n_points\(3\)$"):
        f.call_batch_raw([1.0] * 5, 2, 3)
    with pytest.raises(ValueError, match=r"^expected 2 variables, got 1$"):
        f.call_batch_raw([1.0] * 3, 1, 3)
    with pytest.raises(ValueError, match=r"^inputs_flat length 1 != n_vars\(18446744073709551615\)"):
        f.call_batch_raw([1.0], 2**64 - 1, 2)
    with pytest.raises(OverflowError):
        f.call_batch_raw([], -1, 0)
    with pytest.raises(TypeError, match="argument 'inputs_flat'"):
        f.call_batch_raw("ab", 1, 2)
    c = compile_expr(pool.integer(5), [])
    assert c.call_batch_raw([], 0, 5) == [5.0] * 5
    # Outputs beyond the budget are refused before anything is allocated.
    n = 70000
    talvoro.push_budget(max_bytes=1000)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            compile_expr(x, [x]).call_batch_raw([0.0] * n, 1, n)
    finally:
        talvoro.pop_budget()


def test_batch_upgrade_settles_once(pool, x, y):
    f = compile_expr(x * y + 1, [x, y])
    assert f.tier == "interpreter" and f._batch_tier is None
    f.call_batch_raw([1.0] * 8190, 2, 4095)
    assert f._batch_tier is None
    out = np.empty(4096)
    f.call_batch_buffer([np.ones(4096), np.ones(4096)], out)
    assert f._batch_tier == "asmjit" and f.tier == "interpreter"
    f.call_batch_raw([2.0, 3.0], 2, 1)
    assert f._batch_tier == "asmjit"
    # Native from the start: never settles. A recompilation that stays on the program settles on it.
    g = compile_expr(x * y + 1, [x, y], expected_evals=100)
    g.call_batch_buffer([np.ones(5000), np.ones(5000)], np.empty(5000))
    assert g._batch_tier is None
    h = compile_expr(talvoro.erf(x), [x])
    h.call_batch_buffer([np.ones(5000)], np.empty(5000))
    assert h._batch_tier == "interpreter"


def test_batch_buffer_checks_and_in_place_writes(pool, x, y):
    f = compile_expr(x + 2 * y, [x, y])
    xs, ys = np.arange(6.0), np.arange(6.0) * 10
    with pytest.raises(ValueError, match=r"^expected 2 input array\(s\), got 1$"):
        f.call_batch_buffer([xs], np.empty(6))
    with pytest.raises(ValueError, match=r"^all input arrays must have length 6, got 5$"):
        f.call_batch_buffer([xs, ys[:5]], np.empty(6))
    with pytest.raises(ValueError, match=r"^input arrays must be C-contiguous \(use np.ascontiguousarray\)$"):
        f.call_batch_buffer([np.arange(12.0)[::2], ys], np.empty(6))
    for bad in (np.arange(6, dtype=np.float32), np.arange(6, dtype=np.int64), np.arange(6.0).astype(">f8"), [1.0] * 6):
        with pytest.raises(TypeError, match="argument 'inputs'"):
            f.call_batch_buffer([bad, ys], np.empty(6))
    with pytest.raises(TypeError, match="argument 'output'"):
        f.call_batch_buffer([xs, ys], np.empty(6, dtype=np.float32))
    # A read-only output is refused before anything runs and stays as it was.
    ro = np.full(6, 7.0)
    ro.flags.writeable = False
    with pytest.raises(ValueError, match=r"^failed to write output buffer: BufferError: cannot write to read-only buffer$"):
        f.call_batch_buffer([xs, ys], ro)
    assert (ro == 7.0).all() and f._batch_tier is None
    # Any shape of input and output with the right number of items; array.array and memoryview.
    out2d = np.empty((2, 3))
    f.call_batch_buffer([xs.reshape(2, 3), ys], out2d)
    assert (out2d.ravel() == xs + 2 * ys).all()
    arr = array.array("d", [0.0] * 6)
    f.call_batch_buffer_par([memoryview(array.array("d", xs.tolist())), array.array("d", ys.tolist())], arr)
    assert list(arr) == (xs + 2 * ys).tolist()
    # The output may be one of the inputs.
    a = np.arange(10000.0)
    b = np.ones(10000)
    f.call_batch_buffer([a, b], a)
    assert (a == np.arange(10000.0) + 2).all()
    # An input overlapping the output at another offset is read before it is overwritten.
    base = np.arange(10001.0)
    expect = base[:-1] + 2 * base[1:]
    f.call_batch_buffer_par([base[:-1], base[1:]], base[1:])
    assert (base[1:] == expect).all()
    # An output that is not C-contiguous is filled in C order.
    strided = np.zeros(12)
    f.call_batch_buffer([xs, ys], strided[::2])
    assert (strided[::2] == xs + 2 * ys).all() and (strided[1::2] == 0).all()
    fortran = np.zeros((2, 3), order="F")
    f.call_batch_buffer([xs, ys], fortran)
    assert (fortran == (xs + 2 * ys).reshape(2, 3)).all()
    # No points: nothing written, no upgrade.
    fresh = compile_expr(x - y, [x, y])
    fresh.call_batch_buffer([np.empty(0), np.empty(0)], np.empty(0))
    assert fresh._batch_tier is None


@pytest.mark.serial
def test_parallel_batches_release_the_interpreter_lock(pool, x):
    f = compile_expr(talvoro.sin(x) ** 7, [x], expected_evals=10**6)
    xs = np.linspace(0, 1, 2_000_000)
    out = np.empty_like(xs)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)

    worker = threading.Thread(target=tick)
    worker.start()
    try:
        before = len(ticks)
        f.call_batch_buffer_par([xs], out)
        f.call_batch_buffer([xs], out)
        after = len(ticks)
    finally:
        stop.set()
        worker.join()
    assert after > before
    assert out[-1] == math.sin(1.0) ** 7 or out[-1] == pytest.approx(math.sin(1.0) ** 7, rel=1e-15)


def test_cancelled_batches_raise(pool, x):
    f = compile_expr(x * x, [x], expected_evals=100)
    talvoro.request_cancel()
    try:
        with pytest.raises(talvoro.BudgetExceededError, match="E-BUDGET-003"):
            f.call_batch_buffer([np.ones(10000)], np.empty(10000))
    finally:
        talvoro.clear_cancel()


def test_numpy_eval_broadcasts(pool, x, y):
    f = compile_expr(x * y + 1, [x, y])
    grid = numpy_eval(f, np.arange(3.0).reshape(3, 1), np.arange(4.0))
    assert grid.shape == (3, 4)
    assert (grid == np.arange(3.0).reshape(3, 1) * np.arange(4.0) + 1).all()
    assert numpy_eval(f, 2, 3).shape == () and float(numpy_eval(f, 2, 3)) == 7.0
    with pytest.raises(ValueError, match=r"expected 2 input array\(s\), got 1"):
        numpy_eval(f, [1.0])


def test_functions_outlive_their_cache_and_pool(x):
    f = compile_expr(talvoro.sin(x) + 1, [x], expected_evals=100)
    del x
    assert f([0.0]) == 1.0


# ---------------------------------------------------------------- CompileCache

def test_compile_cache(pool, x, y):
    cache = CompileCache()
    assert repr(cache) == "<CompileCache len=0 hits=0 compiles=0>"
    assert cache.contains(x**2, [x]) is False
    f = cache.compile(x**2 + y, [x, y])
    g = cache.compile(x**2 + y, [x, y])
    assert f is not g and f([3.0, 1.0]) == g([3.0, 1.0]) == 10.0
    assert cache.stats() == {"len": 1, "compiles": 1, "hits": 1, "hit_rate": 0.5}
    cache.compile(x**2 + y, [y, x])
    assert cache.len == 2 and cache.is_empty is False
    with pytest.raises(talvoro.JitError):
        cache.compile(x * y, [x])
    assert cache.stats()["compiles"] == 3 and cache.len == 2
    other = talvoro.ExprPool()
    u = other.symbol("u")
    assert cache.contains(u, [u]) is False
    with pytest.raises(talvoro.PoolError) as err:
        cache.compile(u, [u])
    assert str(err.value) == ("[E-POOL-001] CompileCache.compile(): this cache holds functions compiled from a "
                              "different ExprPool; use one CompileCache per pool (or clear() it)")
    assert err.value.code == "E-POOL-001"
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] CompileCache.compile\(\): an input belongs"):
        cache.compile(x, [u])
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] CompileCache.contains\(\): an input belongs"):
        cache.contains(x, [u])
    cache.clear()
    assert cache.len == 0 and cache.is_empty and cache.stats()["compiles"] == 3
    assert f([1.0, 1.0]) == 2.0
    assert cache.compile(u + 1, [u])([1.0]) == 2.0  # another pool after clear()
    assert repr(cache) == "<CompileCache len=1 hits=1 compiles=4>"
    with pytest.raises(TypeError, match="argument 'inputs'"):
        cache.compile(u, (u,))


def test_compile_cache_depth_guard_counts_and_binds_nothing(pool, x):
    cache = CompileCache()
    with pytest.raises(talvoro.DepthLimitError):
        cache.compile(deep(x, 2100), [x])
    assert cache.stats() == {"len": 0, "compiles": 0, "hits": 0, "hit_rate": 0.0}
    # Unbound: another pool is still accepted.
    other = talvoro.ExprPool().symbol("v")
    assert cache.compile(other * 2, [other])([2.0]) == 4.0


# The special functions whose f64 values are the nearest doubles to the exact values: compiled
# functions (whichever tier they pick) and eval_expr give those bits, checked against mpmath at
# 200 bits.
SPECIAL = [
    ("digamma", lambda v: mpmath.digamma(v), (-8.5, 25)),
    ("trigamma", lambda v: mpmath.psi(1, v), (0.01, 25)),
    ("bessel_j0", lambda v: mpmath.besselj(0, v), (-35, 35)),
    ("bessel_j1", lambda v: mpmath.besselj(1, v), (-35, 35)),
    ("fresnels", lambda v: mpmath.fresnels(v), (-12, 12)),
    ("fresnelc", lambda v: mpmath.fresnelc(v), (-12, 12)),
]


@pytest.mark.parametrize("name, reference, domain", SPECIAL, ids=[c[0] for c in SPECIAL])
def test_special_functions_are_correctly_rounded_on_every_path(pool, x, y, name, reference, domain):
    e = getattr(talvoro, name)(x)
    xs = scale(RNG.uniform(0.0, 1.0, 300), domain)
    paths = [compile_expr(e, [x, y]), compile_expr(e, [x, y], expected_evals=100)]
    with mpmath.workprec(200):
        for a in xs.tolist():
            if a <= 0 and a == math.floor(a):
                continue
            expect = float(reference(mpmath.mpf(a)))
            for f in paths:
                assert same_bits(f([a, 0.0]), expect), (name, a)
            assert same_bits(talvoro.eval_expr(e, {x: a}), expect), (name, a)
