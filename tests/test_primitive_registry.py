"""PrimitiveRegistry: the fifty named primitives, their capability bits and the coverage report."""
import pytest

import talvoro
from talvoro import PrimitiveRegistry

NAMES = [
    "sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "asinh",
    "acosh", "atanh", "erf", "erfc", "EllipticK", "EllipticE", "EllipticF", "EllipticPi", "abs", "sign",
    "heaviside", "diracdelta", "floor", "ceil", "round", "atan2", "gamma", "lambert_w", "digamma",
    "bessel_j0", "bessel_j1", "min", "max", "conjugate", "re", "im", "arg", "Ei", "li", "Si", "Ci", "Shi",
    "Chi", "fresnels", "fresnelc", "dilog", "trigamma",
]
KEYS = ["simplify", "diff_forward", "diff_reverse", "numeric_f64", "numeric_ball", "lower_llvm",
        "lean_theorem", "taylor_model"]
# The primitives with a Lean lemma for their derivative (tanh has none of its own).
LEAN = {"sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "asin", "atan"}
FORWARD = {"sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "asinh",
           "acosh", "atanh", "erf", "erfc", "EllipticK", "EllipticE", "EllipticF", "EllipticPi", "heaviside",
           "atan2", "gamma", "lambert_w", "digamma", "bessel_j0", "bessel_j1", "Ei", "li", "Si", "Ci", "Shi",
           "Chi", "fresnels", "fresnelc", "dilog"}
REVERSE = FORWARD - {"atan2"}
NO_F64 = {"diracdelta", "conjugate", "re", "im", "arg"}
BALL = {"sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "asinh",
        "acosh", "atanh", "erf", "erfc", "abs", "floor", "ceil", "gamma", "lambert_w", "digamma", "bessel_j0",
        "bessel_j1", "Ei", "li", "Si", "Ci", "Shi", "Chi", "fresnels", "fresnelc", "dilog", "trigamma"}


@pytest.fixture(scope="module")
def registry():
    return PrimitiveRegistry()


def test_names(registry):
    for name in NAMES:
        assert registry.is_registered(name), name
    for name in ("ln", "", "SIN", "Sin", "sin ", "elliptic_k"):
        assert not registry.is_registered(name)
    assert repr(registry) == "PrimitiveRegistry(50 primitives)"
    assert len(registry.coverage_report()) == 50


# The names with a rigorous Taylor-model rule of the validated numerics (one argument each).
TAYLOR = {"exp", "log", "ln", "sin", "cos", "tan", "erf", "erfc", "abs", "sqrt", "asin", "acos", "atan", "sinh",
          "cosh", "tanh", "asinh", "acosh", "atanh", "dilog", "gamma", "digamma", "trigamma", "fresnels",
          "fresnelc", "bessel_j0", "bessel_j1", "lambert_w", "Ei", "li", "Ci", "Chi", "Si", "Shi"}


def test_capability_bits(registry):
    for name in NAMES:
        caps = registry.capabilities(name)
        assert sorted(caps) == sorted(KEYS)
        assert caps["simplify"] is False, name  # the hooks act on numbers, never on the probe symbols
        assert caps["lower_llvm"] is False
        assert caps["lean_theorem"] is (name in LEAN), name
        assert caps["diff_forward"] is (name in FORWARD), name
        assert caps["diff_reverse"] is (name in REVERSE), name
        assert caps["numeric_f64"] is (name not in NO_F64), name
        assert caps["numeric_ball"] is (name in BALL), name
        assert caps["taylor_model"] is (name in TAYLOR), name
    assert registry.capabilities("atan2") == dict.fromkeys(KEYS, False) | {"diff_forward": True, "numeric_f64": True}
    sin = {k for k, v in registry.capabilities("sin").items() if v}
    assert sin == {"diff_forward", "diff_reverse", "numeric_f64", "numeric_ball", "lean_theorem", "taylor_model"}  # 0xDE


def test_unregistered_names_have_no_bits(registry):
    assert registry.capabilities("nope") == dict.fromkeys(KEYS, False)
    assert registry.capabilities("Sin") == dict.fromkeys(KEYS, False)
    with pytest.raises(TypeError, match="name"):
        registry.capabilities(3)
    with pytest.raises(TypeError, match="name"):
        registry.is_registered(None)


def test_markdown_report_agrees_with_the_dicts(registry):
    text = registry.coverage_report_markdown()
    lines = text.split("\n")
    assert not text.endswith("\n")
    assert lines[0] == ("| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm "
                        "| lean | taylor_model |")
    assert lines[1] == "|---|---|---|---|---|---|---|---|---|"
    assert len(lines) == 52
    report = registry.coverage_report()
    names = [row["name"] for row in report]
    assert names[:14] == ["Chi", "Ci", "Ei", "EllipticE", "EllipticF", "EllipticK", "EllipticPi", "Shi", "Si",
                          "abs", "acos", "acosh", "arg", "asin"]
    assert names[-2:] == ["tanh", "trigamma"]
    assert names == sorted(names, key=lambda n: n.encode())
    for line, row in zip(lines[2:], report):
        cells = [c.strip() for c in line.strip("|").split("|")]
        assert cells[0] == row["name"]
        assert cells[1:] == ["\u2713" if row[k] else "\u2717" for k in KEYS]
        assert registry.capabilities(row["name"]) == {k: row[k] for k in KEYS}
    atan2_row = next(line for line in lines if line.startswith("| atan2 |"))
    assert atan2_row == "| atan2 | \u2717 | \u2713 | \u2717 | \u2713 | \u2717 | \u2717 | \u2717 | \u2717 |"


def test_constructor_and_default_registry_agree(registry):
    other = PrimitiveRegistry.default_registry()
    assert isinstance(other, PrimitiveRegistry)
    assert other.coverage_report_markdown() == registry.coverage_report_markdown()
    assert other.coverage_report() == registry.coverage_report()


def test_docstrings():
    assert PrimitiveRegistry.__doc__ == "Python-visible wrapper around [`PrimitiveRegistry`]."
    assert PrimitiveRegistry.default_registry.__doc__ == \
        "Return a registry pre-populated with Talvoro's built-in primitives."
    assert talvoro.grad.__text_signature__ == "(expr, vars)"
    assert talvoro.diff.__text_signature__ == "(expr, var)"
