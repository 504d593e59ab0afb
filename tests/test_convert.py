"""Conversions of Python numbers: exact integers and rationals both ways, the decimal integer
syntax, unsigned extraction, and Python numbers where an expression is expected.

The conversion helpers that no module function exposes directly are reached through the
test-only module _talvoro_bindtest, whose ExprPool is its own copy of the class."""
import decimal
import fractions
from fractions import Fraction

import pytest

import talvoro

bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)


class Index:
    """An integer-like object: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class SelfIndex:
    def __index__(self):
        return self


class Ratio:
    """A fraction-like object: numerator and denominator attributes, nothing else."""

    def __init__(self, numerator, denominator):
        self.numerator = numerator
        self.denominator = denominator


class BrokenIndexRatio(Ratio):
    def __index__(self):
        raise RuntimeError("no index")


# ---------------------------------------------------------------- exact integers

BIG = [0, 1, -1, 2**31, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64 - 1, 2**64, -(2**64), -(2**64) - 1,
       2**200, -(2**100), 3**500]


@pytest.mark.parametrize("value", BIG)
def test_integers_cross_exactly_both_ways(value):
    assert bt.int_to_integer(value) == value
    assert type(bt.int_to_integer(value)) is int
    pool = talvoro.ExprPool()
    assert pool.integer(value)._node_exact() == ["integer", value]
    assert pool.integer(value).node() == ["integer", str(value)]


@pytest.mark.parametrize("value, expected", [
    (True, 1), (False, 0), (Index(2**100), 2**100), (Index(-5), -5),
])
def test_int_to_integer_accepts_int_like_objects(value, expected):
    assert bt.int_to_integer(value) == expected


@pytest.mark.parametrize("value, name", [
    (2.0, "builtins.float"), ("12", "builtins.str"), (Fraction(1, 2), "fractions.Fraction"), (None, "builtins.NoneType"),
    # An __index__ that does not give an int could send the conversion round forever.
    (SelfIndex(), "test_convert.SelfIndex"), (Index("7"), "test_convert.Index"),
])
def test_int_to_integer_refuses_other_objects(value, name):
    with pytest.raises(TypeError, match=rf"^expected an int, got {name}$"):
        bt.int_to_integer(value)


def test_integers_of_a_million_digits_both_ways():
    digits = 10**6
    big = 7 * 10**digits + 3
    text = "7" + "0" * (digits - 1) + "3"
    pool = talvoro.ExprPool()
    for value, shown in [(big, text), (-big, "-" + text)]:
        e = pool.integer(value)
        assert e._node_exact()[1] == value
        assert e.node()[1] == shown  # beyond the interpreter's own str() limit
        assert talvoro._decimal_to_int(shown) == value
        assert pool._integer_literal(shown) == e
    assert bt.int_to_integer(big) == big
    assert str(pool.integer(big)) == text


@pytest.mark.parametrize("value, expected", [
    ("12", 12), ("1_000", 1000), (" -7 ", -7), (Index(9), 9), (2**70, 2**70),
])
def test_index_to_integer_reads_text_and_indices(value, expected):
    assert bt.index_to_integer(value) == expected
    assert talvoro.ExprPool().integer(value)._node_exact() == ["integer", expected]


@pytest.mark.parametrize("value, text", [(1.5, "1.5"), ("12x", "12x"), (None, "None"), ([1], "[1]")])
def test_index_to_integer_refusal(value, text):
    message = f"integer literal out of range or invalid: {text}"
    with pytest.raises(OverflowError) as info:
        bt.index_to_integer(value)
    assert str(info.value) == message
    with pytest.raises(OverflowError) as info:
        talvoro.ExprPool().integer(value)
    assert str(info.value) == message


# ---------------------------------------------------------------- decimal syntax

@pytest.mark.parametrize("text, value", [
    ("0", 0), ("0042", 42), ("-0", 0), ("+5", 5), (" \t-  42", -42), ("1_000_000", 10**6), ("12 34", 1234),
    ("5_", 5), ("7 \n", 7), ("9" * 400, 10**400 - 1),
    ("", None), ("  ", None), ("-", None), ("--5", None), ("+-5", None), ("5-", None), ("_5", None),
    ("- _5", None), ("12a", None), ("1.0", None), ("1e3", None), ("0x10", None), ("١٢", None),
    ("\u20035", None),
])
def test_decimal_syntax(text, value):
    assert bt.decimal_syntax(text) == value


def test_decimal_to_int():
    assert talvoro._decimal_to_int(" -0042 ") == -42
    # White space in the Unicode sense is removed around the text, not inside it.
    assert talvoro._decimal_to_int("\u2003 42\u00a0") == 42
    assert talvoro._decimal_to_int.__text_signature__ == "(s)"
    assert talvoro._decimal_to_int.__doc__.startswith("Parses a decimal integer string into an int")
    with pytest.raises(ValueError, match=r"^invalid decimal integer: 12a$"):
        talvoro._decimal_to_int("12a")
    long_text = "x" * 100
    with pytest.raises(ValueError) as info:
        talvoro._decimal_to_int(long_text)
    assert str(info.value) == "invalid decimal integer: " + "x" * 64
    with pytest.raises(TypeError, match=r"^argument 's': 'int' object cannot be converted to 'PyString'$"):
        talvoro._decimal_to_int(12)


# ---------------------------------------------------------------- exact rationals

@pytest.mark.parametrize("value, expected", [
    (7, 7), (Fraction(6, 4), Fraction(3, 2)), (Fraction(-4, 2), -2), (2**70, 2**70), (Ratio(2, -4), Fraction(-1, 2)),
])
def test_exact_binding_value(value, expected):
    result = bt.exact_binding(value)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("value, error, message", [
    (0.5, TypeError, "exact bindings must be int or fractions.Fraction, got builtins.float"),
    ("3", TypeError, "exact bindings must be int or fractions.Fraction, got builtins.str"),
    (Ratio(1, "2"), TypeError, "exact bindings must be int or fractions.Fraction, got test_convert.Ratio"),
    (Ratio(1, 0), ValueError, "exact binding denominator must be non-zero"),
])
def test_exact_binding_value_refusals(value, error, message):
    with pytest.raises(error) as info:
        bt.exact_binding(value)
    assert str(info.value) == message


@pytest.mark.parametrize("value, rational, text", [
    (5, Fraction(5), "5"), (-(2**80), Fraction(-(2**80)), str(-(2**80))), (Fraction(6, -4), Fraction(-3, 2), "-3/2"),
    (Ratio(1, 0), None, "<ratio>"), (Ratio(1.0, 2), None, "<ratio>"), (0.25, None, "0.25"), ("x", None, "x"),
])
def test_exact_to_rational_and_text(value, rational, text, monkeypatch):
    monkeypatch.setattr(Ratio, "__str__", lambda self: "<ratio>", raising=False)
    assert bt.exact_to_rational(value) == rational
    assert bt.exact_to_text(value) == text


@pytest.mark.parametrize("value, text", [(42, "42"), (-(10**30), "-" + "1" + "0" * 30), (True, "1"), (1.5, "1.5"),
                                         ("abc", "abc")])
def test_int_or_str_to_decimal(value, text):
    assert bt.int_or_str_to_decimal(value) == text


@pytest.mark.parametrize("value, expected", [
    (3, Fraction(3)), ((3, 6), Fraction(1, 2)), ((-1, -3), Fraction(1, 3)), (Fraction(4, 6), Fraction(2, 3)),
    (Ratio(2**70, 2), Fraction(2**69)), ("7", Fraction(7)), (" -1_0 ", Fraction(-10)), (2**100, Fraction(2**100)),
])
def test_to_rational(value, expected):
    assert bt.to_rational(value) == expected


@pytest.mark.parametrize("value, error, message", [
    ((1, 0), ZeroDivisionError, "Fps coefficient denominator is zero"),
    (Ratio(1, 0), ZeroDivisionError, "Fps coefficient denominator is zero"),
    (Ratio("a", 1), TypeError, "invalid numerator: expected an int"),
    (Ratio(1, 2.0), TypeError, "invalid denominator: expected an int"),
    ("x", TypeError, "cannot coerce x to a rational"),
    (1.5, TypeError, "cannot coerce 1.5 to a rational"),
    ((1, 2, 3), TypeError, "cannot coerce (1, 2, 3) to a rational"),
])
def test_to_rational_refusals(value, error, message):
    with pytest.raises(error) as info:
        bt.to_rational(value)
    assert str(info.value) == message


def test_fraction_results_are_fractions():
    q = bt.exact_to_rational(Fraction(-(2**90), 3))
    assert type(q) is fractions.Fraction and q == Fraction(-(2**90), 3)


# ---------------------------------------------------------------- machine integers and attributes

@pytest.mark.parametrize("value, u64, u32", [
    (0, 0, 0), (2**32 - 1, 2**32 - 1, 2**32 - 1), (2**32, 2**32, None), (2**64 - 1, 2**64 - 1, None),
    (2**64, None, None), (-1, None, None), (2**70, None, None), (Index(5), 5, 5), (True, 1, 1),
])
def test_unsigned_extraction(value, u64, u32):
    assert bt.u64_or_overflow(value) == u64
    assert bt.u32_or_overflow(value) == u32


@pytest.mark.parametrize("extract", ["u64_or_overflow", "u32_or_overflow"])
def test_unsigned_extraction_reports_non_integers(extract):
    with pytest.raises(TypeError):
        getattr(bt, extract)("3")
    with pytest.raises(TypeError):
        getattr(bt, extract)(1.0)


class Meta(type):
    @property
    def __module__(cls):
        raise RuntimeError("no module")


class Opaque(metaclass=Meta):
    pass


@pytest.mark.parametrize("value, name", [
    (1.0, "builtins.float"), (Fraction(1), "fractions.Fraction"), (decimal.Decimal(1), "decimal.Decimal"),
    (Ratio(1, 2), "test_convert.Ratio"), (Opaque(), "<unknown>"),
])
def test_type_names(value, name):
    assert bt.type_name(value) == name


class RaisingAttribute:
    @property
    def numerator(self):
        raise RuntimeError("boom")


@pytest.mark.parametrize("value, name, expected", [
    (Ratio(2**80, 3), "numerator", 2**80), (Ratio(Index(4), 3), "numerator", 4), (Ratio(1, "x"), "denominator", None),
    (Ratio(1, 2.0), "denominator", None), (object(), "numerator", None), (RaisingAttribute(), "numerator", None),
])
def test_int_attribute_never_fails(value, name, expected):
    assert bt.int_attribute(value, name) == expected


# ---------------------------------------------------------------- Python numbers as expressions

class AsFloat:
    def __float__(self):
        return 0.25


class RatioMethodOnly:
    """Has as_integer_ratio like a Decimal, but is only read through the float protocol."""

    def as_integer_ratio(self):
        return (1, 3)

    def __float__(self):
        return 0.5


def node_of(value):
    e = bt.number_to_expr(bt.ExprPool(), value)
    return None if e is None else e._node_exact()


@pytest.mark.parametrize("value, node", [
    (True, ["integer", 1]),
    (7, ["integer", 7]),
    (2**100, ["integer", 2**100]),
    (Index(-3), ["integer", -3]),
    (2.0, ["float", "2.0000000000000000"]),
    (-0.0, ["float", "0"]),
    (Fraction(6, 4), ["rational", 3, 2]),
    (Fraction(4, 2), ["integer", 2]),
    (Ratio(2, -6), ["rational", -1, 3]),
    (BrokenIndexRatio(3, 4), ["rational", 3, 4]),
    (decimal.Decimal("0.1"), ["rational", 1, 10]),
    (decimal.Decimal("-2.50"), ["rational", -5, 2]),
    (decimal.Decimal(3), ["integer", 3]),
    (decimal.Decimal("NaN"), ["float", "NaN"]),
    (decimal.Decimal("-Infinity"), ["float", "-inf"]),
    (float("nan"), ["float", "NaN"]),
    (float("inf"), ["float", "inf"]),
    (AsFloat(), ["float", "2.5000000000000000e-1"]),
    (RatioMethodOnly(), ["float", "5.0000000000000000e-1"]),
    (Ratio(1.5, 2), None),
    ("1", None), (1j, None), ([1], None), (None, None), (object(), None),
])
def test_number_to_expr(value, node):
    assert node_of(value) == node


def test_number_to_expr_in_numpy_scalars():
    np = pytest.importorskip("numpy")
    assert node_of(np.int64(-4)) == ["integer", -4]
    assert node_of(np.uint64(2**64 - 1)) == ["integer", 2**64 - 1]
    assert node_of(np.float64(0.5)) == ["float", "5.0000000000000000e-1"]
    assert node_of(np.float32(0.5)) == ["float", "5.0000000000000000e-1"]


def test_number_to_expr_zero_denominator():
    with pytest.raises(ZeroDivisionError, match=r"^rational with a zero denominator$"):
        node_of(Ratio(1, 0))
    x = talvoro.ExprPool().symbol("x")
    with pytest.raises(ZeroDivisionError, match=r"^rational with a zero denominator$"):
        x + Ratio(1, 0)


def test_float_nan_is_stored_positive():
    pool = bt.ExprPool()
    negative_nan = -float("nan")
    a = bt.number_to_expr(pool, negative_nan)
    b = bt.number_to_expr(pool, float("nan"))
    assert a == b and a.node() == ["float", "NaN"]
