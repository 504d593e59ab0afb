"""The Domain class: its six members, their texts, comparisons, and their use as symbol domains."""
import pytest

import talvoro
from talvoro import Domain

MEMBERS = [
    ("Real", 0, "real"), ("Complex", 1, "complex"), ("Integer", 2, "integer"),
    ("Positive", 3, "positive"), ("NonNegative", 4, "nonneg"), ("NonZero", 5, "nonzero"),
]


@pytest.mark.parametrize("name, value, short", MEMBERS)
def test_members(name, value, short):
    d = getattr(Domain, name)
    assert type(d) is Domain
    assert getattr(Domain, name) is d  # created once, with the class
    assert int(d) == value
    assert str(d) == short
    assert repr(d) == "Domain." + name
    assert d == value and value == d and not d != value
    assert d == d and not d != d
    for other_name, other_value, _ in MEMBERS:
        other = getattr(Domain, other_name)
        assert (d == other) == (other_value == value)
        assert (d != other) == (other_value != value)


def test_class_properties():
    assert Domain.__module__ == "builtins"
    assert Domain.__name__ == Domain.__qualname__ == "Domain"
    assert "symbol domain" in Domain.__doc__
    with pytest.raises(TypeError, match=r"^No constructor defined$"):
        Domain()
    with pytest.raises(TypeError):
        class Sub(Domain):  # noqa: F841
            pass
    with pytest.raises(AttributeError):
        Domain.Real.extra = 1  # no instance dictionary
    import weakref
    with pytest.raises(TypeError):
        weakref.ref(Domain.Real)


class Index:
    def __index__(self):
        return 3


@pytest.mark.parametrize("other, equal", [
    (True, "Complex"), (False, "Real"), (Index(), "Positive"), (1.0, None), ("real", None), (None, None),
    (2**70, None), (-1, None),
])
def test_equality_with_other_objects(other, equal):
    for name, _, _ in MEMBERS:
        d = getattr(Domain, name)
        assert (d == other) == (name == equal)
        assert (d != other) == (name != equal)


def test_no_ordering_and_no_hash():
    for op in ["__lt__", "__le__", "__gt__", "__ge__"]:
        assert getattr(Domain.Real, op)(Domain.Complex) is NotImplemented
    with pytest.raises(TypeError):
        Domain.Real < Domain.Complex
    with pytest.raises(TypeError):
        Domain.Real >= 0
    assert Domain.__hash__ is None
    with pytest.raises(TypeError):
        hash(Domain.Real)
    with pytest.raises(TypeError):
        {Domain.Real: 1}


@pytest.mark.parametrize("domain, expected", [
    (Domain.Positive, Domain.Positive), ("positive", Domain.Positive), ("complex", Domain.Complex),
    ("integer", Domain.Integer), ("nonneg", Domain.NonNegative), ("nonnegative", Domain.NonNegative),
    ("nonzero", Domain.NonZero), ("real", Domain.Real), ("Positive", Domain.Real), ("bogus", Domain.Real),
    ("", Domain.Real), (None, Domain.Real),
])
def test_domain_arguments(domain, expected):
    pool = talvoro.ExprPool()
    assert pool.symbol("x", domain) == pool.symbol("x", expected)
    assert pool.symbol("x", domain=domain) == pool.symbol("x", domain=expected)


def test_str_of_a_member_gives_the_member_back():
    pool = talvoro.ExprPool()
    for name, _, _ in MEMBERS:
        d = getattr(Domain, name)
        assert pool.symbol("x", str(d)) == pool.symbol("x", d)
    # Six different symbols, although their node lists (which do not show the domain) agree.
    symbols = [pool.symbol("x", getattr(Domain, n)) for n, _, _ in MEMBERS]
    assert all(s != t for i, s in enumerate(symbols) for t in symbols[i + 1:])
    assert all(s.node() == ["symbol", "x"] for s in symbols)


@pytest.mark.parametrize("domain", [5, 1.0, b"real", ["real"]])
def test_domain_argument_refusal(domain):
    with pytest.raises(TypeError, match=r"^domain must be a str \(e\.g\. 'real'\) or talvoro\.Domain$"):
        talvoro.ExprPool().symbol("x", domain)
