"""The module's documentation as a newcomer reads it with help(): every public function whose
documentation is more than its signature line says what it does and shows a short example, and
every example runs and prints what its docstring says it prints (doctest)."""
import doctest
import inspect

import pytest

import talvoro

# Functions documented by their signature line alone: the elementary function constructors (whose
# meaning is their mathematical name) and the entry points whose documentation is kept to it.
SIGNATURE_ONLY = {
    "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "exp",
    "log", "sqrt", "abs", "sign", "floor", "ceil", "round", "erf", "erfc", "gamma",
    "diff", "diff_forward", "integrate_definite", "apart", "residue", "sum_indefinite", "sum_definite",
    "product_indefinite", "product_definite", "verify_wz_pair", "rsolve", "solve_linear_recurrence_homogeneous",
    "simplify_egraph", "cad_lift", "dae_index_reduce", "solve_numerical", "primary_decomposition",
}
# Documented by one fixed sentence, which says what it returns.
FIXED_SENTENCE = {"version", "to_stablehlo"}


def public_functions():
    for name in talvoro.__all__:
        obj = getattr(talvoro, name)
        if not name.startswith("_") and callable(obj) and not inspect.isclass(obj):
            yield name, obj


DOCUMENTED = [(n, f) for n, f in public_functions() if n not in SIGNATURE_ONLY | FIXED_SENTENCE]


@pytest.mark.parametrize("name, fn", DOCUMENTED, ids=[n for n, _ in DOCUMENTED])
def test_a_public_function_says_what_it_does_and_shows_it(name, fn):
    doc = inspect.getdoc(fn) or ""
    prose = doc.split(">>>")[0].strip()
    assert prose, f"{name} has no description before its example"
    examples = doctest.DocTestParser().get_examples(doc)
    assert examples, f"{name} shows no example"


@pytest.mark.parametrize("name, fn", DOCUMENTED, ids=[n for n, _ in DOCUMENTED])
def test_the_examples_run_as_shown(name, fn):
    test = doctest.DocTestParser().get_doctest(inspect.getdoc(fn) or "", {}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    out = []
    try:
        runner.run(test, out=out.append)
    finally:
        # an example that pushes a budget, assumptions or a cancellation undoes it itself; a
        # failure part way must not leave them behind for the next test
        talvoro.clear_cancel()
        while talvoro.is_budget_active():
            try:
                talvoro.pop_budget()
            except RuntimeError:
                break
    assert runner.failures == 0, "".join(out)


def test_every_exempt_name_is_a_public_function():
    assert SIGNATURE_ONLY | FIXED_SENTENCE <= {n for n, _ in public_functions()}
