"""The expression functions of the module: function constructors, logic constructors,
piecewise and subs."""
import fractions

import pytest

import talvoro
import talvoro.experimental
from talvoro import ExprPool, PoolError

# (Python name, interned node name, parameter name)
UNARY = [
    ("sin", "sin"), ("cos", "cos"), ("exp", "exp"), ("log", "log"), ("sqrt", "sqrt"),
    ("conjugate", "conjugate"), ("re", "re"), ("im", "im"), ("arg", "arg"), ("tan", "tan"),
    ("sinh", "sinh"), ("cosh", "cosh"), ("tanh", "tanh"), ("asin", "asin"), ("acos", "acos"),
    ("atan", "atan"), ("asinh", "asinh"), ("acosh", "acosh"), ("atanh", "atanh"), ("erf", "erf"),
    ("erfc", "erfc"), ("exp_integral_ei", "Ei"), ("log_integral", "li"), ("sin_integral", "Si"),
    ("cos_integral", "Ci"), ("sinh_integral", "Shi"), ("cosh_integral", "Chi"), ("abs", "abs"),
    ("sign", "sign"), ("floor", "floor"), ("ceil", "ceil"), ("round", "round"), ("gamma", "gamma"),
    ("lambert_w", "lambert_w"), ("digamma", "digamma"), ("bessel_j0", "bessel_j0"),
    ("bessel_j1", "bessel_j1"), ("trigamma", "trigamma"), ("fresnels", "fresnels"),
    ("fresnelc", "fresnelc"), ("dilog", "dilog"), ("heaviside", "heaviside"),
    ("dirac_delta", "diracdelta"), ("elliptic_k", "EllipticK"),
]


def pool_error_text(fn):
    with pytest.raises(PoolError) as info:
        fn()
    e = info.value
    assert e.code == "E-POOL-001" and e.span is None and "\n" not in str(e)
    return str(e)


@pytest.mark.parametrize("name, node", UNARY)
def test_unary_constructor_builds_the_unevaluated_application(pool, x, name, node):
    fn = getattr(talvoro, name)
    param = "m" if name == "elliptic_k" else "expr"
    assert fn.__text_signature__ == f"({param})"
    e = fn(x)
    assert e.node() == ["func", node, [x]]
    assert fn(**{param: x}) == e            # hash-consed: the same node again
    assert fn(e).node() == ["func", node, [e]]  # nests without simplification
    with pytest.raises(TypeError) as info:
        fn(1.5)
    assert str(info.value) == f"argument '{param}': 'float' object cannot be converted to 'Expr'"
    with pytest.raises(TypeError):
        fn(x, x)


def test_unary_constructors_check_no_arity(pool):
    z = pool.integer(0)
    assert talvoro.sin(z).node() == ["func", "sin", [z]]  # no evaluation of sin(0)
    assert str(talvoro.log(pool.integer(1))) == "log(1)"


@pytest.mark.parametrize("name, doc", [
    ("sin", None), ("abs", None), ("erf", None),
    ("re", "Symbolic real part."), ("im", "Symbolic imaginary part."),
    ("conjugate", "Symbolic complex conjugation."),
    ("trigamma", "E-DIFF-001"), ("dilog", "principal branch"),
    ("cosh_integral", "Chi(x)"), ("elliptic_k", "first kind K(m)"),
])
def test_docstrings(name, doc):
    text = getattr(talvoro, name).__doc__
    if doc is None:
        assert text is None  # the signature only
    else:
        assert doc in text


@pytest.mark.parametrize("name, word", [
    ("lambert_w", "re-exported"), ("digamma", "re-exported"), ("bessel_j0", "re-exported"),
    ("bessel_j1", "re-exported"), ("heaviside", "Surfaced"), ("dirac_delta", "Surfaced"),
])
def test_experimental_re_exports(name, word):
    assert getattr(talvoro.experimental, name) is getattr(talvoro, name)
    assert name in talvoro.experimental.__all__
    assert word in getattr(talvoro, name).__doc__ and "talvoro.experimental" in getattr(talvoro, name).__doc__


# (function, parameter names, interned name, operation name of the pool check)
SEVERAL = [
    ("atan2", ["y", "x"], "atan2", "atan2"),
    ("min", ["a", "b"], "min", "min"),
    ("max", ["a", "b"], "max", "max"),
    ("elliptic_f", ["phi", "m"], "EllipticF", "EllipticF"),
    ("elliptic_e", ["arg1", "arg2"], "EllipticE", "EllipticE"),
    ("elliptic_pi", ["n", "phi", "m"], "EllipticPi", "EllipticPi"),
]


@pytest.mark.parametrize("name, params, node, operation", SEVERAL)
def test_functions_of_several_arguments(pool, name, params, node, operation):
    fn = getattr(talvoro, name)
    args = [pool.symbol(f"s{i}") for i in range(len(params))]
    e = fn(*args)
    assert e.node() == ["func", node, args]
    assert fn(**dict(zip(params, args))) == e
    labels = ["a", "b", "c"]
    # Each later argument from another pool is refused, naming its label and the first one's.
    for i in range(1, len(params)):
        mixed = list(args)
        mixed[i] = ExprPool().symbol("z")
        assert pool_error_text(lambda: fn(*mixed)) == (
            f"[E-POOL-001] {operation}(): `{labels[i]}` belongs to a different ExprPool than `a`")
    # A Python int or Fraction stands for the number in the pool of the other arguments.
    assert fn(*args[:-1], 2) == fn(*args[:-1], pool.integer(2))
    assert fn(*args[:-1], fractions.Fraction(-3, 4)) == fn(*args[:-1], pool.rational(-3, 4))
    with pytest.raises(TypeError) as info:
        fn(*args[:-1], 2.5)
    assert str(info.value) == f"argument '{params[-1]}': 'float' object cannot be converted to 'Expr'"


def test_elliptic_e_with_one_or_two_arguments(x, y):
    one = talvoro.elliptic_e(x)
    assert one.node() == ["func", "EllipticE", [x]]
    assert talvoro.elliptic_e(x, None) == one
    assert talvoro.elliptic_e(arg1=x, arg2=None) == one
    assert talvoro.elliptic_e(x, y).node() == ["func", "EllipticE", [x, y]]
    assert pool_error_text(lambda: talvoro.elliptic_e(x, ExprPool().symbol("m"))) == (
        "[E-POOL-001] EllipticE(): `b` belongs to a different ExprPool than `a`")
    assert talvoro.elliptic_e.__text_signature__ == "(arg1, arg2=None)"


@pytest.mark.parametrize("name, node", [
    ("And", lambda a, b: ["predicate", "and", [a, b]]),
    ("Or", lambda a, b: ["predicate", "or", [a, b]]),
    ("Forall", lambda a, b: ["forall", a, b]),
    ("Exists", lambda a, b: ["exists", a, b]),
])
def test_binary_logic_constructors(pool, x, y, name, node):
    fn = getattr(talvoro, name)
    # No check that the arguments are predicates or that a bound variable is a symbol.
    assert fn(x, y).node() == node(x, y)
    assert fn(y, x).node() == node(y, x)  # operands in the given order
    gt = pool.gt(x, pool.integer(0))
    assert fn(gt, gt).node() == node(gt, gt)
    other = ExprPool().symbol("x")
    for args in ((x, other), (other, x)):
        assert pool_error_text(lambda: fn(*args)) == "[E-POOL-001] expressions must belong to the same ExprPool"
    with pytest.raises(TypeError, match="^argument '(a|var)': 'bool' object cannot be converted to 'Expr'$"):
        fn(True, x)


def test_not(pool, x):
    assert talvoro.Not(x).node() == ["predicate", "not", [x]]
    assert talvoro.Not(talvoro.Not(x)).node() == ["predicate", "not", [talvoro.Not(x)]]
    assert talvoro.Not.__text_signature__ == "(a)"


def test_logic_displays(pool, x, y):
    zero = pool.integer(0)
    assert str(talvoro.And(pool.gt(x, zero), pool.lt(y, zero))) == "((x > 0) ∧ (y < 0))"
    assert str(talvoro.Forall(x, pool.gt(x, y))) == "∀ x . (x > y)"


def test_piecewise(pool, x, y):
    zero = pool.integer(0)
    cond = pool.gt(x, zero)
    e = talvoro.piecewise([(cond, x), (pool.lt(x, zero), y)], zero)
    assert e.node() == ["piecewise", [(cond, x), (pool.lt(x, zero), y)], zero]
    assert talvoro.piecewise(((cond, x),), default=zero) == talvoro.piecewise([(cond, x)], zero)
    empty = talvoro.piecewise([], y)
    assert empty.node() == ["piecewise", [], y]


@pytest.mark.parametrize("branches, error, text", [
    ("x>0", TypeError, "argument 'branches': Can't extract `str` to `Vec`"),
    (5, TypeError, "argument 'branches': 'int' object cannot be converted to 'Sequence'"),
    ([[0, 1]], TypeError, "argument 'branches': 'list' object cannot be converted to 'PyTuple'"),
    ([(0.5, 1)], TypeError, "argument 'branches': 'float' object cannot be converted to 'Expr'"),
    ([("c", "v", "w")], TypeError, "argument 'branches': expected a tuple of length 2, got one of length 3"),
])
def test_piecewise_refusals(pool, branches, error, text):
    with pytest.raises(error) as info:
        talvoro.piecewise(branches, pool.integer(0))
    assert str(info.value) == text


def test_piecewise_default_must_be_an_expr(pool, x):
    assert talvoro.piecewise([(x, x)], 0) == talvoro.piecewise([(x, x)], pool.integer(0))
    with pytest.raises(TypeError) as info:
        talvoro.piecewise([(x, x)], "0")
    assert str(info.value) == "argument 'default': 'str' object cannot be converted to 'Expr'"


def test_piecewise_pool_check(pool, x):
    other = ExprPool()
    u = other.symbol("u")
    # The default is the reference; any condition or value of another pool is refused.
    for branches in ([(u, x)], [(x, u)], [(x, x), (x, u)]):
        assert pool_error_text(lambda: talvoro.piecewise(branches, x)) == (
            "[E-POOL-001] piecewise(): `branches` belongs to a different ExprPool than `default`")
    assert pool_error_text(lambda: talvoro.piecewise([(u, u)], x)).startswith("[E-POOL-001] piecewise(): ")


# ---------------------------------------------------------------- subs

def test_subs_replaces_whole_subexpressions(pool, x, y):
    z = pool.symbol("z")
    s = x + y
    assert talvoro.subs(s, {x: y}) == pool.add([y, y])   # a two-element sum, not 2y
    assert talvoro.subs(s, {s: z}) == z
    assert talvoro.subs(s, {x: x + 1}) == pool.add([x + 1, y])  # a replacement is not rewritten again
    assert talvoro.subs(talvoro.sin(x) * x, {x: y}) == talvoro.sin(y) * y
    assert talvoro.subs(s, {}) == s
    assert talvoro.subs(expr=s, mapping={x: y}) == pool.add([y, y])


@pytest.mark.parametrize("value, expected", [
    (3, lambda p: p.integer(3)),
    (2**100, lambda p: p.integer(2**100)),
    (fractions.Fraction(3, 4), lambda p: p.rational(3, 4)),
    (0.5, lambda p: p.float(0.5)),
    (True, lambda p: p.integer(1)),
    ("12", lambda p: p.integer(12)),
])
def test_subs_converts_numbers(pool, x, value, expected):
    assert talvoro.subs(x + pool.symbol("y"), {x: value}) == expected(pool) + pool.symbol("y")


def test_subs_with_number_keys(pool, x):
    three = pool.integer(3)
    e = x * three
    assert talvoro.subs(e, {3: x}) == x * x
    # Two keys of one id: the later item wins.
    assert talvoro.subs(e, {3: pool.integer(5), three: pool.integer(7)}) == x * pool.integer(7)
    assert talvoro.subs(e, {three: pool.integer(7), 3: pool.integer(5)}) == x * pool.integer(5)


def test_subs_respects_binders(pool, x, y):
    body = pool.gt(x, y)
    q = talvoro.Forall(x, body)
    assert talvoro.subs(q, {x: pool.integer(5)}) == q  # x is bound
    renamed = talvoro.subs(q, {y: x})
    assert str(renamed) == "∀ x_1 . (x_1 > x)"
    assert str(talvoro.subs(talvoro.Exists(x, body), {y: x + 1})) == "∃ x_1 . (x_1 > (x + 1))"


@pytest.mark.parametrize("mapping, error, text", [
    ([(0, 1)], TypeError, "argument 'mapping': 'list' object cannot be converted to 'PyDict'"),
    (None, TypeError, "argument 'mapping': 'NoneType' object cannot be converted to 'PyDict'"),
    ({"abc": 1}, OverflowError, "integer literal out of range or invalid: abc"),
    ({1: "nope"}, OverflowError, "integer literal out of range or invalid: nope"),
])
def test_subs_refusals(x, mapping, error, text):
    with pytest.raises(error) as info:
        talvoro.subs(x, mapping)
    assert str(info.value) == text


def test_subs_accepts_dict_subclasses(pool, x):
    class D(dict):
        pass
    assert talvoro.subs(x, D({x: 2})) == pool.integer(2)


def test_subs_pool_checks(pool, x):
    u = ExprPool().symbol("u")
    for mapping in ({u: 1}, {x: u}):
        assert pool_error_text(lambda: talvoro.subs(x, mapping)) == (
            "[E-POOL-001] expressions belong to different ExprPool instances; combine only symbols and values "
            "created from the same pool")
    # An int alone gives no pool to make it in.
    with pytest.raises(TypeError, match="^argument 'expr': 'int' object cannot be converted to 'Expr': no other "
                                        "argument of this call is an expression"):
        talvoro.subs(1, {})
    assert talvoro.subs(1, {x: 2}) == pool.integer(1)


def test_subs_depth_guard(pool):
    e = pool.symbol("x")
    for _ in range(2048):
        e = talvoro.sin(e)  # depth 2049
    with pytest.raises(talvoro.DepthLimitError) as info:
        talvoro.subs(e, {})
    assert info.value.code == "E-DEPTH-001"
    assert str(info.value).startswith("[E-DEPTH-001] expression nesting depth 2049 exceeds the limit of 2048")
    # The mapping is converted first: its errors come before the depth refusal.
    with pytest.raises(OverflowError):
        talvoro.subs(e, {"bad": 1})
    assert talvoro.subs(e.node()[2][0], {}) == e.node()[2][0]  # depth 2048 passes


class Touching:
    """A key whose conversion (__index__) runs `touch` on the mapping, as a Python loop over the
    mapping would at the same item. Equal hashes make every insertion compare keys, so that an
    __eq__ with side effects takes part as well."""

    def __init__(self, n, touch=None, eq_touch=None):
        self.n, self.touch, self.eq_touch = n, touch, eq_touch

    def __index__(self):
        if self.touch:
            touch, self.touch = self.touch, None
            touch()
        return self.n

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if self.eq_touch:
            touch, self.eq_touch = self.eq_touch, None
            touch()
        return self is other


def mutations(pool):
    """(name, mapping builder): each builder returns a fresh mapping whose first key mutates it."""
    late = pool.symbol("late")

    def grows(m):
        m[Touching(1, lambda: m.__setitem__(late, 0))] = 2
        m[Touching(3)] = 4

    def shrinks(m):
        second = Touching(3)
        m[Touching(1, lambda: m.__delitem__(second))] = 2
        m[second] = 4

    def swaps_itself_for_a_new_key(m):
        first = Touching(1)
        first.touch = lambda: (m.__delitem__(first), m.__setitem__(late, 0))
        m[first] = 2
        m[Touching(3)] = 4

    def replaces_another_key(m):
        second = Touching(3)
        m[Touching(1, lambda: (m.__delitem__(second), m.__setitem__(late, 0)))] = 2
        m[second] = 4

    def eq_mutates_during_an_insert(m):
        # The insertion of `late2` compares it with the keys of equal hash; one of those
        # comparisons removes a key.
        late2 = Touching(9)
        victim = Touching(5)
        m[Touching(1, lambda: m.__setitem__(late2, 0))] = 2
        m[Touching(3, eq_touch=lambda: m.pop(victim, None))] = 4
        m[victim] = 6

    for f in (grows, shrinks, swaps_itself_for_a_new_key, replaces_another_key, eq_mutates_during_an_insert):
        def build(f=f):
            m = {}
            f(m)
            return m
        yield f.__name__, build


def outcome(run):
    try:
        run()
    except BaseException as e:  # a fatal assertion is no Exception: it must not come
        return type(e), str(e)
    return None


def test_subs_refuses_a_mapping_changed_during_the_walk_as_python_does(pool, x):
    # The same side effects at the same items in Python's own loop over the mapping give the
    # outcome subs must give: its RuntimeError with its text, or none.
    seen = set()
    for name, build in mutations(pool):
        def python_loop():
            for key in build():
                if isinstance(key, Touching):
                    key.__index__()
        expected = outcome(python_loop)
        seen.add(expected)
        assert outcome(lambda: talvoro.subs(x, build())) == expected, name
    assert (RuntimeError, "dictionary changed size during iteration") in seen
    assert (RuntimeError, "dictionary keys changed during iteration") in seen
    assert None in seen


def test_subs_survives_a_key_that_deletes_itself(pool, x):
    # The item under conversion is held by its own reference even when the dict drops it.
    mapping = {}

    class Vanishes:
        def __index__(self):
            mapping.clear()
            mapping[pool.symbol("a")] = 1
            return 4

    mapping[Vanishes()] = x
    assert talvoro.subs(x, mapping) == x  # {4: x}: nothing to replace in x
    assert list(mapping.values()) == [1]

