"""The Expr class: operators and their operand conversion, equality and hashing, the text
displays, and node inspection."""
import decimal
import struct
from fractions import Fraction

import pytest

import dag_bytes as D
from talvoro import Expr, ExprPool


# ---------------------------------------------------------------- operators

def test_operators_build_the_constructor_nodes(pool, x, y):
    one, two, three, minus = pool.integer(1), pool.integer(2), pool.integer(3), pool.integer(-1)
    cases = [
        (x + 1, pool.add([x, one])),
        (1 + x, pool.add([one, x])),
        (x + y, pool.add([x, y])),
        (x - y, pool.add([x, pool.mul([minus, y])])),
        (2 - x, pool.add([two, pool.mul([minus, x])])),
        (x * 3, pool.mul([x, three])),
        (3 * x, pool.mul([three, x])),
        (x / y, pool.mul([x, y ** -1])),
        (3 / x, pool.mul([three, x ** -1])),
        (x ** 2, x.pow_expr(two)),
        (pow(x, y), x.pow_expr(y)),
        (pow(x, 2, None), x.pow_expr(two)),
        (-x, pool.mul([minus, x])),
    ]
    for built, expected in cases:
        assert built == expected, str(built)
    # No cancellation and no folding: x - x is a sum of two terms.
    assert (x - x).node() == ["add", [x, pool.mul([minus, x])]]
    assert (pool.integer(2) + 3).node() == ["add", [two, three]]


def test_operand_order_is_kept_for_non_commutative_factors(pool):
    A, B = pool.symbol("A", commutative=False), pool.symbol("B", commutative=False)
    assert (B * A).node() == ["mul", [B, A]]
    assert (A * B) != (B * A)
    assert (2 * B).node()[1][-1] == B


@pytest.mark.parametrize("operand, node", [
    (2.0, ["float", "2.0000000000000000"]),
    (Fraction(1, 2), ["rational", 1, 2]),
    (Fraction(4, 2), ["integer", 2]),
    (True, ["integer", 1]),
    (2**100, ["integer", 2**100]),
    (decimal.Decimal("0.1"), ["rational", 1, 10]),
])
def test_python_numbers_become_nodes(pool, x, operand, node):
    forward = (x + operand).node()
    reflected = (operand + x).node()
    for n in (forward, reflected):
        assert n[0] == "add"
        others = [c for c in n[1] if c != x]
        assert len(others) == 1 and others[0]._node_exact() == node


@pytest.mark.parametrize("operand", ["a", 1j, [1], None, object(), b"1"])
def test_operands_that_are_no_numbers(x, operand):
    for method in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                   "__rtruediv__", "__pow__"):
        assert getattr(x, method)(operand) is NotImplemented, method
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+: 'Expr' and "):
        x + operand
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for -: '.*' and 'Expr'"):
        operand - x
    with pytest.raises(TypeError):
        x ** operand


@pytest.mark.parametrize("divisor", [
    0, 0.0, -0.0, False, Fraction(0, 3), decimal.Decimal("0.00"),
    lambda p: p.integer(0), lambda p: p.rational(0, 7), lambda p: p.float(0.0, 200),
])
def test_division_by_a_literal_zero(pool, x, divisor):
    d = divisor(pool) if callable(divisor) else divisor
    with pytest.raises(ZeroDivisionError, match=r"^division by zero$"):
        x / d
    with pytest.raises(ZeroDivisionError, match=r"^division by zero$"):
        1 / pool.integer(0)


def test_division_by_what_merely_vanishes(pool, x):
    assert (x / (x - x)).node()[0] == "mul"
    assert (x / float("nan")).node()[0] == "mul"  # NaN is no literal zero


def test_power_rules(pool, x):
    with pytest.raises(TypeError) as info:
        pow(x, 2, 5)
    assert str(info.value) == ("pow() with a modulus is not supported for Expr; reduce the result with a modular "
                               "primitive instead of passing a third argument")
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for \*\* or pow\(\): 'int' and 'Expr'$"):
        2 ** x
    assert x.__rpow__(2) is NotImplemented
    assert (x ** Fraction(1, 2)).node() == ["pow", x, pool.rational(1, 2)]
    assert x.pow_expr(2) == x.pow_expr(pool.integer(2))
    with pytest.raises(TypeError, match=r"^argument 'exp': 'float' object cannot be converted to 'Expr'$"):
        x.pow_expr(2.0)


def test_no_other_protocols(x):
    for op in [lambda: x // 2, lambda: x % 2, lambda: +x, lambda: abs(x), lambda: int(x), lambda: float(x),
               lambda: complex(x), lambda: len(x), lambda: iter(x), lambda: x[0], lambda: divmod(x, 2)]:
        with pytest.raises(TypeError):
            op()
    assert bool(x) is True and bool(x - x) is True
    with pytest.raises(AttributeError):
        x.pool  # noqa: B018 - the pool and the id are not attributes
    with pytest.raises(AttributeError):
        x.id  # noqa: B018


# ---------------------------------------------------------------- equality and hashing

def test_equality(pool, x, y):
    assert x == pool.symbol("x") and not x != pool.symbol("x")
    assert x != y and not x == y
    assert pool.integer(3) != 3 and not pool.integer(3) == 3
    assert x.__eq__(3) is NotImplemented
    other = ExprPool().symbol("x")
    assert x != other and not x == other
    assert (x + 1) == (1 + x)  # the sum orders its children


def test_no_ordering(x, y):
    for method in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(x, method)(y) is NotImplemented
    for op in [lambda: x < y, lambda: x <= y, lambda: x > 1, lambda: 1 >= x]:
        with pytest.raises(TypeError):
            op()


def siphash13(data, k0=0, k1=0):
    mask = (1 << 64) - 1

    def rotl(v, b):
        return ((v << b) | (v >> (64 - b))) & mask

    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    n = len(data) - len(data) % 8
    for i in range(0, n, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v[3] ^= m; sip_round(); v[0] ^= m
    last = (len(data) << 56 & mask) | int.from_bytes(data[n:], "little")
    v[3] ^= last; sip_round(); v[0] ^= last
    v[2] ^= 0xff
    for _ in range(3):
        sip_round()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def test_siphash_reference():
    # The published SipHash-1-3 vector for the empty input under the key 00 01 02 ... 0f.
    k0 = int.from_bytes(bytes(range(8)), "little")
    k1 = int.from_bytes(bytes(range(8, 16)), "little")
    assert siphash13(b"", k0, k1) == 0xabac0158050fc4dc


def test_hash_is_siphash_of_id_and_pool_address():
    for _ in range(5):
        pool = ExprPool()
        e = pool.symbol("first")  # the first node of a pool has id 0
        h = siphash13(struct.pack("<IQ", 0, id(pool)))
        h = h - (1 << 64) if h >= 1 << 63 else h
        assert hash(e) == (-2 if h == -1 else h)
        # The value is kept by the object after the first call: later calls and a fresh handle
        # of the same node give it again, another node of the pool another value.
        assert hash(e) == hash(pool.symbol("first")) == (-2 if h == -1 else h)
        other = siphash13(struct.pack("<IQ", 1, id(pool)))
        other = other - (1 << 64) if other >= 1 << 63 else other
        assert hash(pool.symbol("second")) == (-2 if other == -1 else other)


def test_hash_follows_equality(pool, x, y):
    assert hash(x) == hash(pool.symbol("x"))
    assert len({x, pool.symbol("x"), y, x + 1, 1 + x}) == 3
    table = {x: "x", x + y: "sum"}
    assert table[pool.symbol("x")] == "x" and table[y + x] == "sum"


# ---------------------------------------------------------------- displays

@pytest.mark.parametrize("build, plain, unicode, latex", [
    (lambda p, x, y: x + 1, "(x + 1)", "x + 1", "x + 1"),
    (lambda p, x, y: x - y, "(x + (y * -1))", "x - y", "x - y"),
    (lambda p, x, y: x / y, "(x * y^-1)", "x/y", r"\frac{x}{y}"),
    (lambda p, x, y: x ** 2, "x^2", "x²", "x^2"),
    (lambda p, x, y: p.func("sin", [x]), "sin(x)", "sin(x)", r"\sin\!\left(x\right)"),
    (lambda p, x, y: p.symbol("alpha"), "alpha", "α", r"\alpha"),
    (lambda p, x, y: p.lt(x, y), "(x < y)", "x < y", "x < y"),
    (lambda p, x, y: p.float(0.5), "5.0000000000000000e-1", "5.0000000000000000e-1", r"5.0000000000000000 \times 10^{-1}"),
    (lambda p, x, y: p.float(2.0), "2.0000000000000000", None, None),
    (lambda p, x, y: p.float(1e16), "10000000000000000.0", None, None),
    (lambda p, x, y: p.rational(-3, 4), "-3/4", None, None),
    (lambda p, x, y: p.integer(-(10**40)), "-1" + "0" * 40, None, None),
])
def test_displays(pool, x, y, build, plain, unicode, latex):
    e = build(pool, x, y)
    assert str(e) == repr(e) == plain
    if unicode is not None:
        assert e.display_unicode() == unicode
        assert e.display_latex() == latex


# ---------------------------------------------------------------- node inspection

def test_node_lists_of_every_kind(pool, x, y):
    p = pool.lt(x, y)
    cases = [
        (x, ["symbol", "x"]),
        (pool.integer(-12), ["integer", "-12"]),
        (pool.rational(6, -4), ["rational", "-3", "2"]),
        (pool.float(1.5), ["float", "1.5000000000000000"]),
        (pool.float(1e16), ["float", "10000000000000000"]),  # no ".0" completes the digits here
        (pool.add([y, x, y]), ["add", [x, y, y]]),
        (pool.mul([y, x]), ["mul", [x, y]]),
        (x ** y, ["pow", x, y]),
        (pool.func("f", [y, x]), ["func", "f", [y, x]]),
        (p, ["predicate", "lt", [x, y]]),
        (pool.pred_and([p, p]), ["predicate", "and", [p, p]]),
        (pool.forall(x, p), ["forall", x, p]),
        (pool.exists(x, p), ["exists", x, p]),
        (pool.big_o(x), ["big_o", x]),
    ]
    for e, expected in cases:
        assert e.node() == expected
        node = e.node()
        assert type(node) is list and all(type(part) is not tuple for part in node)


def test_node_of_piecewise_and_root_sum(pool, x, y):
    # No constructor of these kinds is bound yet: they come in through DAG bytes.
    data = D.dag([D.symbol("x"), D.symbol("y"), D.predicate("lt", 0, 1), D.integer(0),
                  D.piecewise([(2, 0), (2, 1)], 3)], [4])
    pw = pool._expr_from_dag(data)
    lt, zero = pool.lt(x, y), pool.integer(0)
    assert pw.node() == ["piecewise", [(lt, x), (lt, y)], zero]
    assert all(type(b) is tuple for b in pw.node()[1])
    assert str(pw) == "Piecewise(((x < y), x), ((x < y), y); default=0)"
    rs = pool._expr_from_dag(D.dag([D.symbol("x"), D.symbol("y"), D.root_sum(0, 1, 1)], [2]))
    assert rs.node() == ["root_sum", x, y, y]
    assert rs.node_tag() == "other"


def test_node_exact(pool, x):
    big = -(10**5000) - 1
    assert pool.integer(big)._node_exact() == ["integer", big]
    assert pool.integer(big).node() == ["integer", "-1" + "0" * 4999 + "1"]
    assert pool.rational(2**200, 3)._node_exact() == ["rational", 2**200, 3]
    assert pool.rational(2**200, 3).node() == ["rational", str(2**200), "3"]
    s = pool.add([x, pool.integer(7)])
    assert s._node_exact() == s.node()  # only numbers differ
    assert pool.float(0.5)._node_exact() == ["float", "5.0000000000000000e-1"]


def test_node_children_are_new_handles_of_the_same_pool(pool, x):
    child = (x + 1).node()[1][0]
    assert child == x and child is not x
    assert child + 1 == x + 1


@pytest.mark.parametrize("build, tag", [
    (lambda p: p.symbol("x"), "symbol"), (lambda p: p.integer(3), "integer"), (lambda p: p.rational(1, 2), "other"),
    (lambda p: p.float(1.0), "other"), (lambda p: p.symbol("x") + 1, "other"), (lambda p: p.pred_true(), "other"),
])
def test_node_tag(pool, build, tag):
    assert build(pool).node_tag() == tag


def test_method_signatures():
    assert Expr.node.__text_signature__ == "($self)"
    assert Expr.pow_expr.__text_signature__ == "($self, exp)"
    assert Expr.__reduce__.__text_signature__ == "($self)"
    assert Expr._node_exact.__doc__.startswith("The internal variant of node()")
