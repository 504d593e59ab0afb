"""The ExprPool class: pools and their identity, the constructor methods and their refusals,
the pool checks of every binding, and the depth guard."""
import functools
import gc
import operator
import sys
import types
import weakref

import pytest

import talvoro
from talvoro import Domain, Expr, ExprPool, PoolError

bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)

GENERAL = ("build every argument from one ExprPool; an expression's id only has meaning inside the pool that "
           "interned it")
CONSTRUCTOR = ("build every argument from the pool the constructor is called on; an expression's id only has "
               "meaning inside the pool that interned it")
MIXED = ("[E-POOL-001] expressions belong to different ExprPool instances; combine only symbols and values created "
         "from the same pool")


def check_pool_error(info, message, remediation=GENERAL, code="E-POOL-001"):
    exc = info.value
    assert str(exc) == message  # the message alone: no remediation line
    assert exc.args == (message,)
    assert exc.code == code
    assert exc.remediation == remediation
    assert exc.span is None


# ---------------------------------------------------------------- pools and handles

def test_class_properties():
    assert ExprPool.__module__ == "builtins" and Expr.__module__ == "builtins"
    assert ExprPool.__doc__ is None
    assert ExprPool.__text_signature__ == "()"
    for cls in (ExprPool, Expr):
        with pytest.raises(TypeError):
            types.new_class("Sub", (cls,))
    with pytest.raises(TypeError, match=r"^ExprPool\(\) takes no arguments \(1 given\)$"):
        ExprPool(1)
    with pytest.raises(TypeError, match=r"^No constructor defined$"):
        Expr()


def test_pools_compare_and_hash_by_identity():
    a, b = ExprPool(), ExprPool()
    assert a != b and a == a
    assert hash(a) == object.__hash__(a)
    assert repr(a).startswith("<ExprPool object at 0x")
    x_a, x_b = a.symbol("x"), b.symbol("x")
    assert x_a != x_b and x_a == a.symbol("x")
    ref = weakref.ref(a)
    assert ref() is a


def test_an_expression_keeps_its_pool_alive():
    pool = ExprPool()
    ref = weakref.ref(pool)
    x = pool.symbol("x")
    del pool
    gc.collect()
    assert ref() is not None
    assert str(x + 1) == "(x + 1)"
    del x
    gc.collect()
    assert ref() is None


def test_with_block_binds_the_pool_and_lets_exceptions_through():
    pool = ExprPool()
    with pool as bound:
        assert bound is pool
    with pytest.raises(KeyError):
        with pool:
            raise KeyError("inside")
    assert pool.__exit__(None, None, None) is False
    assert str(pool.symbol("x")) == "x"  # still usable after the block
    with pytest.raises(TypeError, match="missing 1 required positional argument: '_exc_tb'"):
        pool.__exit__(None, None)


# ---------------------------------------------------------------- leaves

def test_symbols():
    pool = ExprPool()
    x = pool.symbol("x")
    assert x == pool.symbol("x") == pool.symbol(name="x", domain=None, commutative=None)
    assert x == pool.symbol("x", commutative=True)
    assert x != pool.symbol("x", commutative=False)
    assert x != pool.symbol("x", "positive")
    assert pool.symbol("").node() == ["symbol", ""]
    assert pool.symbol("α₁").node() == ["symbol", "α₁"]


@pytest.mark.parametrize("call, message", [
    (lambda p: p.symbol(5), "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda p: p.symbol(5, domain=5), "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda p: p.symbol("x", domain=5, commutative="yes"),
     "argument 'commutative': 'str' object cannot be converted to 'PyBool'"),
    (lambda p: p.symbol("x", commutative=1), "argument 'commutative': 'int' object cannot be converted to 'PyBool'"),
    (lambda p: p.symbol("x", 5), "domain must be a str (e.g. 'real') or talvoro.Domain"),
])
def test_symbol_refusals(call, message):
    with pytest.raises(TypeError) as info:
        call(ExprPool())
    assert str(info.value) == message


class TestAmbientDomain:
    """A symbol made without a domain while a context frame is open takes the context's domain.
    The frame count and the classes are the test module's own copies."""

    @pytest.fixture
    def frame(self, monkeypatch):
        import talvoro._context as context
        bt.note_context(1)
        yield lambda fn: monkeypatch.setattr(context, "active_domain", fn, raising=False)
        bt.note_context(-1)

    def test_context_domain_is_used(self, frame):
        pool = bt.ExprPool()
        frame(lambda: bt.Domain.Integer)
        ambient = pool.symbol("n")
        frame(lambda: None)
        real = pool.symbol("n")
        assert ambient != real
        assert ambient == pool.symbol("n", "integer")
        assert pool.symbol("n", "real") == real
        frame(lambda: "positive")
        assert pool.symbol("n") == pool.symbol("n", bt.Domain.Positive)

    @pytest.mark.parametrize("active_domain", [
        lambda: 1 / 0, lambda: 5, "not callable", lambda x: bt.Domain.Integer,
    ])
    def test_failures_mean_real(self, frame, active_domain):
        pool = bt.ExprPool()
        frame(active_domain)
        assert pool.symbol("n") == pool.symbol("n", "real")

    def test_missing_companion_means_real(self, frame, monkeypatch):
        monkeypatch.setitem(sys.modules, "talvoro._context", None)  # import fails
        pool = bt.ExprPool()
        assert pool.symbol("n") == pool.symbol("n", "real")

    def test_without_frames_the_context_is_not_consulted(self, monkeypatch):
        import talvoro._context as context
        monkeypatch.setattr(context, "active_domain", lambda: Domain.Integer, raising=False)
        pool = ExprPool()
        assert pool.symbol("n") == pool.symbol("n", "real")


def test_constants():
    pool = ExprPool()
    assert pool.imaginary_unit().node() == ["symbol", "I"]
    assert pool.imaginary_unit() == pool.symbol("I", Domain.Complex)
    assert pool.pos_infinity().node() == ["symbol", "∞"]
    assert pool.pos_infinity() == pool.symbol("∞", Domain.Positive)
    assert pool.pred_true().node() == ["predicate", "true", []]
    assert pool.pred_false().node() == ["predicate", "false", []]


@pytest.mark.parametrize("p, q, node", [
    (6, 4, ["rational", 3, 2]), (4, 2, ["integer", 2]), (1, -2, ["rational", -1, 2]), (-3, -9, ["rational", 1, 3]),
    ("6", "-4", ["rational", -3, 2]), (2**100, 3, ["rational", 2**100, 3]), (0, 7, ["integer", 0]),
])
def test_rational(p, q, node):
    assert ExprPool().rational(p, q)._node_exact() == node


def test_rational_refusals():
    pool = ExprPool()
    with pytest.raises(ZeroDivisionError, match=r"^pool\.rational\(p, q\) needs a non-zero denominator$"):
        pool.rational(1, 0)
    with pytest.raises(OverflowError, match=r"^integer literal out of range or invalid: 1\.5$"):
        pool.rational(1.5, 2)
    with pytest.raises(OverflowError, match=r"^integer literal out of range or invalid: q$"):
        pool.rational(1, "q")


@pytest.mark.parametrize("value, prec, text", [
    (0.1, None, "1.0000000000000001e-1"),
    (2.0, 53, "2.0000000000000000"),
    (3.0, 10, "3.0000"),
    # The value passes through a double: one third at 200 bits is the double nearest to it.
    (1 / 3, 200, "3.3333333333333331482961625624739099293947219848632812500000000e-1"),
    (7, 1, "8.0"),  # 1 bit rounds 7 to 8; two digits are shown
    (-0.0, None, "0"),
])
def test_float(value, prec, text):
    assert ExprPool().float(value, prec).node() == ["float", text]


def test_float_precision_is_part_of_the_node():
    pool = ExprPool()
    assert pool.float(0.5) == pool.float(0.5, 53) != pool.float(0.5, 54)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"prec": 0}, ValueError, "precision must be between 1 and 16777216 bits (got 0)"),
    ({"prec": 16777217}, ValueError, "precision must be between 1 and 16777216 bits (got 16777217)"),
    ({"prec": -1}, OverflowError, "number too small to fit in target type"),
    ({"prec": 2**32}, OverflowError, "number too large to fit in target type"),
    ({"prec": "53"}, TypeError, "argument 'prec': 'str' object cannot be interpreted as an integer"),
    ({"value": "x"}, TypeError, "argument 'value': must be real number, not str"),
])
def test_float_refusals(kwargs, error, message):
    args = {"value": 1.0, **kwargs}
    with pytest.raises(error) as info:
        ExprPool().float(**args)
    assert str(info.value) == message
    with pytest.raises(OverflowError):
        ExprPool().float(1.0, 2**70)


def test_integer_literal():
    pool = ExprPool()
    assert pool._integer_literal("-123_456")._node_exact() == ["integer", -123456]
    assert pool._integer_literal(" 7 ") == pool.integer(7)
    for text in ["12x", "", "\u20035", "1.0"]:
        with pytest.raises(ValueError) as info:
            pool._integer_literal(text)
        assert str(info.value) == "malformed integer literal: " + text



def test_float_literal():
    pool = ExprPool()
    # Up to 17 significant digits the nearest double; beyond, a precision that keeps the digits.
    assert pool._float_literal("0.1") == pool.float(0.1)
    pi = pool._float_literal("3.14159265358979323846")
    assert str(pi) == "3.14159265358979323846"
    assert pi != pool.float(3.141592653589793, 66)
    assert str(pool._float_literal("1.000000000000000000")) == "1.000000000000000000"  # 59 bits, 19 digits
    assert str(pool._float_literal("123456789012345678")) == "123456789012345678.0"
    assert pool._float_literal(text="0.00000000000000000001234") == pool.float(1.234e-20)
    # Beyond the range of a double, 53 bits read by MPFR: the nearest values to 10^400, −10^−400.
    assert str(pool._float_literal("1e400")) == "9.9999999999999997e399"
    assert str(pool._float_literal("-1e-400")) == "-9.9999999999999993e-401"
    for zero in ("0.0", "0e10", "-0.000"):
        assert pool._float_literal(zero) == pool.float(0.0)
    for text in ("inf", "-Infinity", "nan", "NaN", "", "e5", "abc", "1.5x", " 1.5", "1e99999999999999999999"):
        assert pool._float_literal(text) is None, text
    with pytest.raises(TypeError):
        pool._float_literal(1.5)

# ---------------------------------------------------------------- n-ary constructors

def test_sums_and_products():
    pool = ExprPool()
    a, b, c = pool.symbol("a"), pool.symbol("b"), pool.symbol("c")
    assert pool.add([])._node_exact() == ["integer", 0]
    assert pool.mul([])._node_exact() == ["integer", 1]
    assert pool.add([a]) is not a and pool.add([a]) == a
    assert pool.mul((b,)) == b
    assert pool.add([b, a]) == pool.add([a, b]) == a + b
    assert pool.add([pool.add([c, a]), b]).node() == ["add", [a, b, c]]  # flattened, ordered by id
    A, B = pool.symbol("A", commutative=False), pool.symbol("B", commutative=False)
    assert pool.mul([B, A]).node() == ["mul", [B, A]]
    assert pool.mul([B, A]) != pool.mul([A, B])


def test_mul_left_fold_is_the_operator_fold():
    pool = ExprPool()
    eight = pool.integer(8)  # interned before 0, so it has the smaller id
    zero = pool.integer(0)
    B = pool.symbol("B", commutative=False)
    assert pool._mul_left_fold([zero, eight, B]).node() == ["mul", [eight, zero, B]]
    assert pool.mul([zero, eight, B]).node() == ["mul", [zero, eight, B]]
    x, y = pool.symbol("x"), pool.symbol("y")
    C = pool.symbol("C", commutative=False)
    cases = [[], [x], [y, x], [B, y, x], [y, B, x], [y, x, B, C, x], [C, B], [y, x, x * y, B, y * x]]
    for factors in cases:
        folded = functools.reduce(operator.mul, factors) if factors else pool.integer(1)
        assert pool._mul_left_fold(factors) == folded, factors


@pytest.mark.parametrize("name, count, message", [
    ("sin", 2, "sin takes 1 argument, got 2"),
    ("sqrt", 0, "sqrt takes 1 argument, got 0"),
    ("min", 1, "min takes at least 2 arguments, got 1"),
    ("EllipticPi", 1, "EllipticPi takes 3 arguments, got 1"),
])
def test_func_arity_refusals(name, count, message):
    pool = ExprPool()
    x = pool.symbol("x")
    with pytest.raises(PoolError) as info:
        pool.func(name, [x] * count)
    check_pool_error(info, "[E-POOL-002] pool.func(): " + message, code="E-POOL-002",
                     remediation="a built-in function name has a fixed number of arguments; use a different name "
                                 "for a user-defined function of another arity")


def test_func():
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    assert pool.func("f", [x, y, x]).node() == ["func", "f", [x, y, x]]
    assert pool.func("f", []).node() == ["func", "f", []]
    assert pool.func("", (x,)).node() == ["func", "", [x]]
    assert pool.func("sin", [x]) == pool.func(name="sin", args=[x])
    with pytest.raises(TypeError, match=r"^argument 'args': Can't extract `str` to `Vec`$"):
        pool.func("f", "xy")
    with pytest.raises(TypeError, match=r"^argument 'args': 'int' object cannot be converted to 'Expr'$"):
        pool.func("f", [x, 1])
    with pytest.raises(TypeError, match=r"^argument 'args': 'int' object cannot be converted to 'Sequence'$"):
        pool.add(3)


def test_predicates_and_quantifiers():
    pool = ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    for method, kind in [("lt", "lt"), ("le", "le"), ("gt", "gt"), ("ge", "ge"), ("pred_eq", "eq"), ("pred_ne", "ne")]:
        assert getattr(pool, method)(x, y).node() == ["predicate", kind, [x, y]]
    p, q = pool.lt(x, y), pool.gt(x, y)
    assert pool.pred_and([q, p, q]).node() == ["predicate", "and", [q, p, q]]  # neither sorted nor deduplicated
    assert pool.pred_or([]).node() == ["predicate", "or", []]
    assert pool.pred_not(p).node() == ["predicate", "not", [p]]
    assert pool.forall(x, p).node() == ["forall", x, p]
    assert pool.exists(var=x, body=p).node() == ["exists", x, p]
    assert pool.big_o(x).node() == ["big_o", x]
    with pytest.raises(TypeError, match=r"^argument 'b': 'int' object cannot be converted to 'Expr'$"):
        pool.lt(x, 0)


# ---------------------------------------------------------------- pool checks

def pool_method_cases():
    """(call, message, remediation) for every pool method fed one foreign expression."""
    def general(text):
        return "[E-POOL-001] " + text, GENERAL

    def constructor(text):
        return "[E-POOL-001] " + text, CONSTRUCTOR

    return [
        (lambda p, x, f: p.add([x, f]), *constructor("pool.add(): argument 1 belongs to a different ExprPool")),
        (lambda p, x, f: p.mul([x, x, f]), *constructor("pool.mul(): argument 2 belongs to a different ExprPool")),
        (lambda p, x, f: p.func("g", [f]), *constructor("pool.func(): argument 0 belongs to a different ExprPool")),
        (lambda p, x, f: p.func("sin", [x, f]),
         *constructor("pool.func(): argument 1 belongs to a different ExprPool")),  # pools before arity
        (lambda p, x, f: p._mul_left_fold([x, f]),
         *constructor("pool._mul_left_fold(): argument 1 belongs to a different ExprPool")),
        (lambda p, x, f: p.lt(x, f),
         *general("pool.lt(): `b` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.ge(f, x),
         *general("pool.ge(): `a` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.pred_eq(x, f),
         *general("pool.pred_eq(): `b` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.pred_not(f),
         *general("pool.pred_not(): `a` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.big_o(f),
         *general("pool.big_o(): `arg` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.forall(x, f),
         *general("pool.forall(): `body` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.exists(f, x),
         *general("pool.exists(): `var` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.pred_or([x, f]),
         *general("pool.pred_or(): `args` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: p.pred_and([f]),
         *general("pool.pred_and(): `args` belongs to a different ExprPool than the pool it was called on")),
        (lambda p, x, f: x.pow_expr(f),
         *general("Expr.pow_expr(): `exp` belongs to a different ExprPool than the receiver")),
        (lambda p, x, f: x + f, MIXED, GENERAL),
        (lambda p, x, f: f - x, MIXED, GENERAL),
        (lambda p, x, f: x / f, MIXED, GENERAL),
        (lambda p, x, f: x ** f, MIXED, GENERAL),
    ]


@pytest.mark.parametrize("call, message, remediation", pool_method_cases())
def test_foreign_expressions_are_refused(call, message, remediation):
    pool, other = ExprPool(), ExprPool()
    x, foreign = pool.symbol("x"), other.symbol("x")
    with pytest.raises(PoolError) as info:
        call(pool, x, foreign)
    check_pool_error(info, message, remediation)
    assert isinstance(info.value, talvoro.TalvoroError)


def test_foreign_expressions_are_unequal_but_not_refused():
    x, y = ExprPool().symbol("x"), ExprPool().symbol("x")
    assert x != y and not x == y


BT_POOL_ERROR = bt.exception_accessors()["PoolError"]


class Held:
    """An expression of the test module's pools together with its pool."""

    def __init__(self, pool, name):
        self.pool = pool
        self.expr = pool.symbol(name)


def unwrap(value):
    if isinstance(value, Held):
        return value.expr
    if isinstance(value, list):
        return [unwrap(v) for v in value]
    return value


@pytest.mark.parametrize("entries, message", [
    # The first pool reported is the reference; descriptions of labels.
    (lambda a, b: [("expr", a), ("var", b)], "`var` belongs to a different ExprPool than `expr`"),
    (lambda a, b: [("slf", a.pool), ("a", a), ("b", b)],
     "`b` belongs to a different ExprPool than the pool it was called on"),
    (lambda a, b: [("self", a.pool), ("r#type", b)],
     "`type` belongs to a different ExprPool than the pool it was called on"),
    (lambda a, b: [("r#r#in", b), ("self.inner", a)], "the receiver belongs to a different ExprPool than `in`"),
    # Two elements of one list, or two labels with one description.
    (lambda a, b: [("exprs", [a, a, b])], "the elements of `exprs` belong to different ExprPools"),
    (lambda a, b: [("self", a.pool), ("slf", b.pool)], "the elements of the pool it was called on belong to "
                                                       "different ExprPools"),
    # An absent optional argument takes no part; the others are still compared.
    (lambda a, b: [("lower", None), ("expr", a), ("upper", None), ("var", b)],
     "`var` belongs to a different ExprPool than `expr`"),
    (lambda a, b: [("exprs", []), ("x", b), ("y", a)], "`y` belongs to a different ExprPool than `x`"),
])
def test_check_same_pool_messages(entries, message):
    a, b = Held(bt.ExprPool(), "a"), Held(bt.ExprPool(), "b")
    args = [(label, unwrap(value)) for label, value in entries(a, b)]
    with pytest.raises(BT_POOL_ERROR) as info:
        bt.same_pool("integrate", args)
    check_pool_error(info, "[E-POOL-001] integrate(): " + message)


def test_check_same_pool_passes():
    a = Held(bt.ExprPool(), "a")
    assert bt.same_pool("f", []) is None
    assert bt.same_pool("f", [("x", None)]) is None
    assert bt.same_pool("f", [("slf", a.pool), ("xs", [a.expr, a.pool.symbol("b")]), ("y", None), ("z", a.expr)]) is None


def test_pool_conversions_of_single_arguments():
    pool, other = bt.ExprPool(), bt.ExprPool()
    x, foreign = pool.symbol("x"), other.symbol("x")
    assert bt.expr_in_pool(x, pool, "f", "an input") is x
    with pytest.raises(BT_POOL_ERROR) as info:
        bt.expr_in_pool(foreign, pool, "f", "an input")
    check_pool_error(info, "[E-POOL-001] f(): an input belongs to a different ExprPool than the expression")
    assert bt.expr_in_pool(1, pool, "f", "an input") == 1  # an int is made in the call's pool
    with pytest.raises(TypeError, match=r"^'float' object cannot be converted to 'Expr'$"):
        bt.expr_in_pool(1.5, pool, "f", "an input")

    assert bt.expr_or_int(pool, x, "k") == x
    assert bt.expr_or_int(pool, 2**100, "k")._node_exact() == ["integer", 2**100]
    assert bt.expr_or_int(pool, True, "k")._node_exact() == ["integer", 1]
    with pytest.raises(BT_POOL_ERROR) as info:
        bt.expr_or_int(pool, foreign, "k")
    check_pool_error(info, "[E-POOL-001] k belongs to a different ExprPool than the term")
    for value, shown in [(1.0, "<class 'float'>"), ("3", "<class 'str'>")]:
        with pytest.raises(TypeError) as info:
            bt.expr_or_int(pool, value, "k")
        assert str(info.value) == f"k must be an talvoro Expr or an int, got {shown}"

    assert bt.expr_like(pool, x) == x
    assert bt.expr_like(pool, "12")._node_exact() == ["integer", 12]
    assert bt.expr_like(pool, 0.5).node() == ["float", "5.0000000000000000e-1"]
    with pytest.raises(BT_POOL_ERROR) as info:
        bt.expr_like(pool, foreign)
    check_pool_error(info, MIXED)
    with pytest.raises(OverflowError, match=r"^integer literal out of range or invalid: abc$"):
        bt.expr_like(pool, "abc")


def test_pool_func_node():
    pool = bt.ExprPool()
    x = pool.symbol("x")
    assert bt.func_node("sin", x) == pool.func("sin", [x])
    # Neither the arity of a built-in name nor the depth is checked.
    assert bt.func_node("atan2", x).node() == ["func", "atan2", [x]]


# ---------------------------------------------------------------- depth guard

def nested(pool, depth):
    e = pool.symbol("x")
    for _ in range(depth - 1):
        e = pool.func("f", [e])
    return e


DISPLAYS = [str, repr, Expr.display_latex, Expr.display_unicode]


@pytest.mark.parametrize("display", DISPLAYS)
def test_depth_guard_at_the_limit(display):
    pool = ExprPool()
    ok = nested(pool, 2048)
    assert display(ok).count("x") == 1
    deep = pool.func("f", [ok])
    with pytest.raises(talvoro.DepthLimitError) as info:
        display(deep)
    exc = info.value
    assert exc.code == "E-DEPTH-001"
    assert str(exc) == ("[E-DEPTH-001] expression nesting depth 2049 exceeds the limit of 2048; recursing over it "
                        "would overflow the stack\nRemediation: " + exc.remediation)
    assert exc.remediation
    # Node inspection lists one level only and needs no guard.
    assert deep.node() == ["func", "f", [ok]]


def test_depth_guard_of_lists():
    pool = bt.ExprPool()
    ok, deep = nested(pool, 2048), nested(pool, 2049)
    deeper = pool.func("g", [deep])
    assert bt.depth_all([ok, ok]) is None
    assert bt.depth_all([ok, deeper, deep]) == (2050, 2048)
    assert bt.depth_all([deep]) == (2049, 2048)
