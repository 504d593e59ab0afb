"""DerivedResult: properties, equality and the dictionary / JSON envelope.

No operation of the module returns a result record yet, so records are made by the test module
(_talvoro_bindtest.derived_result) from its own copies of the classes; the code is the module's.
"""
import json

import pytest

import talvoro
from budgets import assert_stops

bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
DepthLimitError = bt.exception_accessors()["DepthLimitError"]

NONZERO, POSITIVE, IN_DOMAIN = 0, 1, 2


@pytest.fixture
def pool():
    return bt.ExprPool()


def chain(pool, depth):
    """An expression of exactly `depth` levels: sin(sin(...(x)))."""
    e = pool.symbol("x")
    for _ in range(depth - 1):
        e = pool.func("sin", [e])
    return e


def test_the_module_registers_the_class():
    cls = talvoro.DerivedResult
    assert cls.SCHEMA_VERSION == 1 and cls.STEPS_SCHEMA_VERSION == 1
    assert cls.SCHEMA_VERSION == talvoro.RESULT_SCHEMA_VERSION
    assert cls.STEPS_SCHEMA_VERSION == talvoro.STEPS_SCHEMA_VERSION
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    assert cls.to_dict.__text_signature__ == '($self, mode="full")'
    assert cls.to_json.__text_signature__ == '($self, mode="full")'


def test_empty_record(pool):
    x = pool.symbol("x")
    r = bt.derived_result(x)
    assert r.value == x and r.value is not x
    assert r.certificate is None
    assert r.derivation == "(no steps)"
    assert r.steps == []
    assert r.verification == {"status": "unverified", "evidence": "none", "externally_verified": False,
                              "artifact_format": None, "side_conditions": [], "method": "derivation_log"}
    assert r.certificate_status == {"certifiable": False, "reason": "withheld_no_derivation",
                                    "blocking_steps": []}
    assert list(r.verification) == ["status", "evidence", "externally_verified", "artifact_format",
                                    "side_conditions", "method"]
    assert r.verification is not r.verification  # a new dict every time
    assert repr(r) == str(r) == "DerivedResult(value=x)"


@pytest.fixture
def two_steps(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    zero, one = pool.integer(0), pool.integer(1)
    s = pool.add([x, zero])
    p = x ** zero
    steps = [
        ("add_zero", s, x, []),
        ("pow_zero", p, one, [(NONZERO, x), (POSITIVE, y), (IN_DOMAIN, y, 4)]),
    ]
    return bt.derived_result(one, steps)


def test_steps_and_derivation(two_steps):
    r = two_steps
    assert r.derivation == ("step 1: add_zero applied to (x + 0) → x\n"
                            "step 2: pow_zero applied to x^0 → 1  [x ≠ 0]  [y > 0]  [y ∈ NonNegative]")
    assert r.steps == [
        {"rule": "add_zero", "before": "(x + 0)", "after": "x", "side_conditions": []},
        {"rule": "pow_zero", "before": "x^0", "after": "1",
         "side_conditions": ["x ≠ 0", "y > 0", "y ∈ NonNegative"]},
    ]
    assert [list(s) for s in r.steps] == [["rule", "before", "after", "side_conditions"]] * 2
    assert r.verification["side_conditions"] == ["x ≠ 0", "y > 0", "y ∈ NonNegative"]
    # Both steps have Lean proofs, so the derivation carries its certificate.
    assert r.certificate_status == {"certifiable": True, "reason": "emitted", "blocking_steps": []}
    assert "-- Step 2: pow_zero\n" in r.certificate


@pytest.mark.parametrize("source, reason", [
    (("tendsto", 3), "withheld_tendsto_shape"),
    (("gosper", 2), "withheld_gosper_shape"),
    (("product", 4), "withheld_product_shape"),
    (("antiderivative", 2), "withheld_integration_shape"),
    (("definite", 4), "withheld_integration_shape"),
])
def test_certificate_status_names_the_withheld_source(pool, source, reason):
    name, n = source
    x = pool.symbol("x")
    ids = [pool.symbol(f"s{i}") for i in range(n)]
    r = bt.derived_result(x, [("add_zero", pool.add([x, pool.integer(0)]), x, [])], source=(name, ids))
    assert r.certificate_status == {"certifiable": False, "reason": reason, "blocking_steps": []}
    assert r.to_dict()["has_certificate"] is False


def test_full_envelope(two_steps):
    d = two_steps.to_dict()
    assert list(d) == ["kind", "schema_version", "steps_schema_version", "value", "verification",
                       "certificate_status", "steps", "has_certificate"]
    assert d["kind"] == "talvoro.derived_result"
    assert d["schema_version"] == 1 and d["steps_schema_version"] == 1
    assert d["value"] == "1"
    assert d["verification"] == two_steps.verification
    assert d["certificate_status"] == two_steps.certificate_status
    assert d["steps"] == two_steps.steps
    assert d["has_certificate"] is True
    assert two_steps.to_dict("full") == d == two_steps.to_dict(mode="full")


def test_compact_envelope(two_steps):
    d = two_steps.to_dict("compact")
    assert d == {
        "kind": "talvoro.derived_result", "schema_version": 1, "steps_schema_version": 1, "value": "1",
        "verification": {"status": "certificate_available", "externally_verified": False},
        "certificate_status": {"certifiable": True, "reason": "emitted"},
        "steps": [{"r": "add_zero"}, {"r": "pow_zero", "s": ["x ≠ 0", "y > 0", "y ∈ NonNegative"]}],
        "has_certificate": True,
    }
    assert list(d["verification"]) == ["status", "externally_verified"]


def test_json_is_dumps_of_the_dict(two_steps):
    for mode in ("full", "compact"):
        text = two_steps.to_json(mode)
        assert text == json.dumps(two_steps.to_dict(mode))
        assert json.loads(text) == two_steps.to_dict(mode)
    assert "\\u2260" in two_steps.to_json() and "≠" not in two_steps.to_json()


@pytest.mark.parametrize("mode, error, text", [
    ("Full", ValueError, "DerivedResult.to_dict/to_json: mode must be 'full' or 'compact', got \"Full\""),
    ("", ValueError, "DerivedResult.to_dict/to_json: mode must be 'full' or 'compact', got \"\""),
    ('a"b\\c\n\t\x01\x7f\x85é', ValueError,
     "DerivedResult.to_dict/to_json: mode must be 'full' or 'compact', got "
     '"a\\"b\\\\c\\n\\t\\u{1}\\u{7f}\\u{85}é"'),
    (None, TypeError, "argument 'mode': 'NoneType' object cannot be converted to 'PyString'"),
    (1, TypeError, "argument 'mode': 'int' object cannot be converted to 'PyString'"),
])
def test_mode_refusals(pool, mode, error, text):
    r = bt.derived_result(pool.symbol("x"))
    for method in (r.to_dict, r.to_json):
        with pytest.raises(error) as info:
            method(mode)
        assert str(info.value) == text


def test_deep_expressions_render_as_placeholders(pool):
    deep = chain(pool, 3000)
    x = pool.symbol("x")
    r = bt.derived_result(x, [("sin_rule", deep, x, [(NONZERO, deep)])])
    placeholder = "<expression too deep to render: depth 3000>"
    assert r.steps[0]["before"] == placeholder and r.steps[0]["after"] == "x"
    assert r.steps[0]["side_conditions"] == [placeholder + " ≠ 0"]
    assert r.derivation == f"step 1: sin_rule applied to {placeholder} → x  [{placeholder} ≠ 0]"
    assert r.to_dict()["steps"][0]["before"] == placeholder  # a shallow value: the envelope works
    assert r.verification["side_conditions"] == [placeholder + " ≠ 0"]


def test_a_deep_value_refuses_display_but_not_the_properties(pool):
    r = bt.derived_result(chain(pool, 2049))
    for call in (str, repr, lambda r: r.to_dict(), lambda r: r.to_json("compact")):
        with pytest.raises(DepthLimitError) as info:
            call(r)
        assert info.value.code == "E-DEPTH-001"
        assert "depth 2049 exceeds the limit of 2048" in str(info.value)
    assert r.derivation == "(no steps)" and r.steps == [] and r.certificate is None
    assert r.value == chain(pool, 2049)
    assert str(bt.derived_result(chain(pool, 2048))).startswith("DerivedResult(value=sin(")


def test_equality_with_results_and_expressions(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    r = bt.derived_result(x)
    other_log = bt.derived_result(x, [("add_zero", pool.add([x, pool.integer(0)]), x, [])], result=y)
    assert r == other_log and not (r != other_log)  # logs and results are not compared
    assert r == x and x == r and not (r != x) and not (x != r)
    assert r != y and bt.derived_result(y) != r
    other_pool = bt.ExprPool()
    assert r != other_pool.symbol("x") and r != bt.derived_result(other_pool.symbol("x"))
    for number in (0, 1.0, "x", None):
        assert (r == number) is False and (r != number) is True
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(r, op)(r) is NotImplemented
    with pytest.raises(TypeError):
        r < r
    with pytest.raises(TypeError):
        {r}
    assert type(r).__hash__ is None


@pytest.mark.parametrize("make, truth", [
    (lambda p: p.integer(0), False),
    (lambda p: p.rational(0, 5), False),
    (lambda p: p.float(0.0), False),
    (lambda p: p.float(-0.0), False),
    (lambda p: p.integer(3), True),
    (lambda p: p.float(float("nan")), True),
    (lambda p: p.symbol("x"), True),
    (lambda p: p.add([p.symbol("x"), -p.symbol("x")]), True),  # vanishes, but is no literal zero
])
def test_truth_value_is_false_only_for_a_literal_zero(pool, make, truth):
    assert bool(bt.derived_result(make(pool))) is truth


def test_a_result_keeps_its_pool_alive():
    import gc
    import weakref
    pool = bt.ExprPool()
    r = bt.derived_result(pool.symbol("x"))
    ref = weakref.ref(pool)
    del pool
    gc.collect()
    assert ref() is not None
    assert str(r.value) == "x"
    del r
    gc.collect()
    assert ref() is None


def test_results_stand_for_their_value_in_pool_conversions(pool):
    x = pool.symbol("x")
    r = bt.derived_result(x)
    assert bt.expr_like(pool, r) == x
    with pytest.raises(bt.exception_accessors()["PoolError"]):
        bt.expr_like(bt.ExprPool(), r)


@pytest.fixture(scope="module")
def long_text_result():
    """simplify_trig of tan(tan(…tan(x) + 1…) + 1) (21 levels): tan u = sin u / cos u names u
    twice, so the value is a small graph whose text is about 10⁸ characters."""
    pool = talvoro.ExprPool()
    e = pool.symbol("x")
    for _ in range(21):
        e = talvoro.tan(e) + 1
    return talvoro.simplify_trig(e)


@pytest.mark.serial
@pytest.mark.parametrize("show", [str, repr, lambda r: r.to_dict()], ids=["str", "repr", "to_dict"])
def test_the_text_of_a_result_stops_at_the_wall_budget(long_text_result, show):
    assert_stops(lambda: show(long_text_result), 20)
