import importlib
import os
import subprocess
import sys
import textwrap

import pytest

import talvoro
import talvoro.talvoro as native
from registration_order import FULL_ORDER

# Every name the module has at this stage, in its order.
CURRENT_NAMES = [
    "_decimal_to_int", "version", "evaluate", "VectorError", "QuaternionError", "subs", "sin", "cos", "exp",
    "log", "sqrt", "conjugate", "re", "im", "arg", "tan", "sinh", "cosh", "tanh", "asin",
    "acos", "atan", "asinh", "acosh", "atanh", "erf", "erfc", "exp_integral_ei", "log_integral",
    "sin_integral", "cos_integral", "sinh_integral", "cosh_integral", "abs", "sign", "floor",
    "ceil", "round", "gamma", "lambert_w", "digamma", "bessel_j0", "bessel_j1", "trigamma",
    "fresnels", "fresnelc", "dilog", "heaviside", "dirac_delta", "atan2", "min", "max",
    "elliptic_k", "elliptic_e", "elliptic_f", "elliptic_pi", "Domain", "ExprPool", "Expr",
    "EvaluationResult", "Assumptions", "DerivedResult", "compile_expr", "eval_expr", "jit_is_available",
    "_build_features", "CompiledFn", "CompileCache", "ArbBall", "interval_eval", "horner", "emit_c",
    "emit_c_expr", "emit_c_vec", "piecewise", "And", "Or", "Not", "Forall", "Exists", "plot_svg",
    "plot_dot", "TalvoroError", "ConversionError", "DomainError", "DiffError",
    "PoolError", "AssumptionError", "DepthLimitError", "IntegrationError", "SeriesError",
    "LimitError", "MatrixError", "EigenError", "LinearAlgebraError", "ModularError", "OdeError",
    "DaeError", "JitError", "SolverError", "HomotopyError", "CudaError", "IoError",
    "ParseError", "TransformError", "AsymptoticError", "FpsError", "FactorError",
    "ResultantError", "SparseInterpError", "SparseGcdError", "RealRootError", "LatticeError",
    "PslqError", "CadError", "ValidatedError", "SosError", "SumError", "ProductError",
    "HolonomicError", "ProbabilityError", "NumberTheoryError", "LinearRecurrenceError",
    "RsolveError", "DiophantineError", "ParamGroebnerError", "BudgetExceededError",
    "push_assumptions", "pop_assumptions", "push_budget", "_note_context_push",
    "_note_context_pop", "pop_budget", "is_budget_active", "budget_seed", "budget_bytes_used",
    "gmp_live_bytes", "request_cancel", "clear_cancel", "is_cancelled", "HAS_EGRAPH",
    "GMP_SHARED_WITH_FLINT", "RESULT_SCHEMA_VERSION", "STEPS_SCHEMA_VERSION",
]

NO_ARGUMENT_FUNCTIONS = [
    "version", "_build_features", "jit_is_available", "pop_assumptions", "_note_context_push", "_note_context_pop", "pop_budget",
    "is_budget_active", "budget_seed", "budget_bytes_used", "gmp_live_bytes", "request_cancel",
    "clear_cancel", "is_cancelled",
]


def test_all_follows_the_registration_order():
    names = native.__all__
    assert type(names) is list and all(type(n) is str for n in names)
    assert len(set(names)) == len(names)
    # Every name of the full order is registered, and none besides.
    missing = [n for n in FULL_ORDER if n not in names]
    unknown = [n for n in names if n not in FULL_ORDER]
    assert not missing and not unknown, f"missing {missing}, not in the order {unknown}"
    # In the order of registration.
    positions = [FULL_ORDER.index(n) for n in names]
    assert positions == sorted(positions)
    assert [n for n in names if n in CURRENT_NAMES] == CURRENT_NAMES
    for n in names:
        assert hasattr(native, n)
        assert getattr(talvoro, n) is getattr(native, n)
    assert talvoro.__all__ == names
    assert not any(n.startswith("Py") and n[2:] in names for n in dir(native))


def test_version():
    assert talvoro.version() == "3.12.0"
    assert talvoro.version.__doc__ == "Returns the talvoro-core version string."
    assert talvoro.version.__text_signature__ == "()"


def test_module_functions_are_bound_to_the_module():
    for name in NO_ARGUMENT_FUNCTIONS:
        fn = getattr(native, name)
        assert fn.__self__ is native
        assert fn.__module__ == native.__name__ == "talvoro.talvoro"
        assert fn.__name__ == name


def test_build_features():
    features = talvoro._build_features()
    assert type(features) is dict
    assert set(features) == {"egraph", "groebner", "jit", "asmjit", "llvm_jit", "asmjit_jit",
                             "parallel", "cuda", "arb_backend", "riemann_theta"}
    assert all(type(v) is bool for v in features.values())
    assert features["jit"] is False
    assert features["groebner"] is True  # core/src/groebner exists
    assert features["llvm_jit"] is False and features["cuda"] is False
    # FLINT's ball layer works in this build.
    assert features["arb_backend"] is True
    assert talvoro._build_features() is not features  # a new dict each call


# A facility of _build_features and a name through which a caller reaches it.
FACILITY_ENTRY_POINTS = {
    "egraph": "simplify_egraph",
    "groebner": "GroebnerBasis",
    "asmjit": "compile_expr",
    "asmjit_jit": "CompiledFn",
    # The parallel batch calls of compiled functions run on the shared worker pool.
    "parallel": "CompiledFn",
    "riemann_theta": "riemann_theta",
}


@pytest.mark.parametrize("facility, entry_point", FACILITY_ENTRY_POINTS.items())
def test_build_features_report_only_reachable_facilities(facility, entry_point):
    # True exactly when the facility is compiled in and a caller can reach it; until its area
    # exists the key stays and says False.
    assert talvoro._build_features()[facility] is hasattr(talvoro, entry_point)
    if facility == "egraph":
        assert talvoro.HAS_EGRAPH is talvoro._build_features()["egraph"]


@pytest.mark.parametrize("name", NO_ARGUMENT_FUNCTIONS)
def test_no_argument_functions_refuse_arguments(name):
    fn = getattr(talvoro, name)
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes no arguments \(1 given\)$"):
        fn(1)
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes no arguments \(2 given\)$"):
        fn(None, None)
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes no keyword arguments$"):
        fn(x=1)


def test_constants():
    assert type(talvoro.HAS_EGRAPH) is bool
    assert talvoro.GMP_SHARED_WITH_FLINT is True
    for name in ("RESULT_SCHEMA_VERSION", "STEPS_SCHEMA_VERSION"):
        value = getattr(talvoro, name)
        assert type(value) is int and value == 1


def test_module_doc_is_empty():
    assert native.__doc__ == ""


def test_importing_again_gives_the_same_module():
    again = importlib.import_module("talvoro.talvoro")
    assert again is native
    saved = sys.modules.pop("talvoro.talvoro")
    try:
        reloaded = importlib.import_module("talvoro.talvoro")
        assert reloaded is saved
        assert reloaded.__all__ == native.__all__
    finally:
        sys.modules["talvoro.talvoro"] = saved


def test_star_import_shadows_builtins_named_in_all():
    namespace = {}
    exec("from talvoro import *", namespace)
    assert namespace["PoolError"] is talvoro.PoolError
    assert set(native.__all__) <= set(namespace)
    if "ArithmeticError" in native.__all__:
        assert namespace["ArithmeticError"] is not ArithmeticError


def test_sub_interpreter_import_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = {sys.path!r}
        import talvoro
    """)
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError.*sub-interpreters"):
            interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)
    # The first interpreter keeps its module.
    assert talvoro.version() == "3.12.0"


def test_only_the_entry_point_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", native.__file__], capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm is not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_talvoro"]


def test_the_package_exposes_its_companion_modules():
    for name in ("_context", "_pickle", "experimental"):
        module = importlib.import_module(f"talvoro.{name}")
        assert os.path.dirname(module.__file__) == os.path.dirname(talvoro.__file__)
