import builtins

import pytest

import talvoro

# The exception classes the start-up adds itself, in its order.
MODULE_CLASSES = [
    "VectorError", "QuaternionError",
    "TalvoroError", "ConversionError", "DomainError", "DiffError", "PoolError", "AssumptionError",
    "DepthLimitError", "IntegrationError", "SeriesError", "LimitError", "MatrixError", "EigenError",
    "LinearAlgebraError", "ModularError", "OdeError", "DaeError", "JitError", "SolverError",
    "HomotopyError", "CudaError", "IoError", "ParseError", "TransformError", "AsymptoticError",
    "FpsError", "FactorError", "ResultantError", "SparseInterpError", "SparseGcdError",
    "RealRootError", "LatticeError", "PslqError", "CadError", "ValidatedError", "SosError",
    "SumError", "ProductError", "HolonomicError", "ProbabilityError", "NumberTheoryError",
    "LinearRecurrenceError", "RsolveError", "DiophantineError", "ParamGroebnerError",
    "BudgetExceededError",
]

# The classes that per-domain registrations add; until those exist, the test module's copies of
# the same accessors stand in for them.
DOMAIN_CLASSES = [
    "GroupError", "CharacterError", "CodingError", "FiniteFieldError", "FpGroupError",
    "LatticeGeometryError", "MatGroupError", "FunctionFieldError", "StabilizerError",
    "NumberFieldError", "ArithmeticError", "ThetaError",
]

# Direct bases other than TalvoroError.
SPECIAL_BASES = {
    "TalvoroError": "ValueError",
    "LatticeGeometryError": "LatticeError",
    "EigenError": "MatrixError",
    "LinearAlgebraError": "MatrixError",
    "ArithmeticError": "NumberTheoryError",
}


def check_class(name, cls, classes):
    assert cls.__name__ == cls.__qualname__ == "Py" + name
    assert cls.__module__ == "talvoro"
    assert cls.__doc__ is None
    assert issubclass(cls, ValueError)
    assert not issubclass(cls, OSError)
    assert not issubclass(cls, builtins.ArithmeticError)
    base = SPECIAL_BASES.get(name, "TalvoroError")
    expected = ValueError if base == "ValueError" else classes[base]
    assert cls.__bases__ == (expected,)
    if name != "TalvoroError":
        assert issubclass(cls, classes["TalvoroError"])


def test_module_classes():
    assert len(MODULE_CLASSES) + len(DOMAIN_CLASSES) == 59
    classes = {name: getattr(talvoro, name) for name in MODULE_CLASSES}
    for name, cls in classes.items():
        check_class(name, cls, classes)
        assert not hasattr(talvoro, "Py" + name)
        assert not hasattr(talvoro.talvoro, "Py" + name)


def test_domain_classes():
    bindtest = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
    classes = bindtest.exception_accessors()
    assert bindtest.exception_accessors() == classes  # an accessor returns the same class every time
    for name in DOMAIN_CLASSES:
        check_class(name, classes[name], classes)


def test_handlers_catch_subclasses():
    with pytest.raises(talvoro.MatrixError):
        raise talvoro.EigenError("x")
    with pytest.raises(talvoro.MatrixError):
        raise talvoro.LinearAlgebraError("x")
    with pytest.raises(ValueError):
        raise talvoro.BudgetExceededError("x")
    with pytest.raises(talvoro.TalvoroError):
        raise talvoro.IoError("x")


def test_builtin_arithmetic_error_does_not_catch_the_modules():
    bindtest = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
    classes = bindtest.exception_accessors()
    ours = classes["ArithmeticError"]
    with pytest.raises(classes["NumberTheoryError"]):
        try:
            raise ours("overflowing sequence")
        except builtins.ArithmeticError:
            pytest.fail("the built-in ArithmeticError caught the module's")
    with pytest.raises(classes["LatticeError"]):
        raise classes["LatticeGeometryError"]("x")


def test_python_code_can_raise_them():
    e = talvoro.PoolError("a", 2)
    assert e.args == ("a", 2)
    for attribute in ("code", "remediation", "span"):
        assert not hasattr(e, attribute)
    with pytest.raises(talvoro.PoolError):
        raise e
