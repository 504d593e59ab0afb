"""horner, emit_c, emit_c_expr, emit_c_vec, plot_svg and plot_dot.

Emitted C is compiled by the system's compiler where the text is meant to compute something, and
its values are compared with the expression's; Horner forms are checked by evaluating both forms.
"""
import ctypes
import math
import re
import shutil
import subprocess
from fractions import Fraction

import pytest

import talvoro
from talvoro import emit_c, emit_c_expr, emit_c_vec, horner, plot_dot, plot_svg

CC = shutil.which("cc") or shutil.which("gcc")


def deep(x, depth):
    e = x
    for _ in range(depth):
        e = talvoro.sin(e)
    return e


def compile_function(tmp_path, source, symbol, argtypes, restype=ctypes.c_double):
    c = tmp_path / "f.c"
    c.write_text("#include <math.h>\n" + source, encoding="utf-8")
    so = tmp_path / "f.so"
    subprocess.run([CC, "-std=c99", "-Wall", "-Werror", "-O2", "-shared", "-fPIC", str(c), "-o", str(so), "-lm"],
                   check=True, capture_output=True)
    fn = getattr(ctypes.CDLL(str(so)), symbol)
    fn.argtypes = argtypes
    fn.restype = restype
    return fn


# ---------------------------------------------------------------- horner and emit_c

def test_horner_is_the_same_polynomial(pool, x):
    p = 3 * x**5 - 2 * x**3 + 7 * x - 11
    h = horner(p, x)
    assert str(h) == "(-11 + (x * (7 + (x * (0 + (x * (-2 + (x * (0 + (x * 3))))))))))"
    for v in (Fraction(1, 3), Fraction(-7, 2), Fraction(5)):
        assert talvoro.evaluate(h, {x: v}).value == talvoro.evaluate(p, {x: v}).value
    with pytest.raises(ValueError, match=r"^function 'sin' cannot appear in a polynomial$"):
        horner(talvoro.sin(x), x)
    y = pool.symbol("y")
    with pytest.raises(ValueError, match=r"^unexpected free symbol 'y' in polynomial expression$"):
        horner(x + y, x)
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] horner\(\): `var` belongs to a different ExprPool than `expr`$"):
        horner(x, talvoro.ExprPool().symbol("x"))
    with pytest.raises(talvoro.DepthLimitError):
        horner(deep(x, 2100), x)


def test_emit_c_texts(pool, x):
    assert emit_c(3 * x**2 - 2, x) == "double eval_poly(double x) {\n    return -2.0 + x * (0.0 + x * (3.0));\n}\n"
    assert emit_c(pool.integer(5), [x]) == "double eval_poly(double x) {\n    return 5.0;\n}\n"
    assert emit_c(pool.integer(0), (x,)) == "double eval_poly(double x) {\n    return 0.0;\n}\n"
    assert "1.152921504606847e18" in emit_c(pool.integer(2**60) * x, x)
    assert emit_c(x + 1, x, var_name="t", fn_name="p") == "double p(double t) {\n    return 1.0 + t * (1.0);\n}\n"
    with pytest.raises(TypeError, match=r"^var must be a single Expr \(or a one-element list/tuple\); got a sequence of length 2\. emit_c only supports univariate polynomials\.$"):
        emit_c(x, [x, pool.symbol("y")])
    with pytest.raises(TypeError, match=r"^var must be an Expr \(the polynomial variable\), or a one-element list/tuple containing one, e\.g\. emit_c\(expr, x\) or emit_c\(expr, \[x\]\)$"):
        emit_c(x, 1)
    with pytest.raises(ValueError, match=r"^function 'exp' cannot appear in a polynomial$"):
        emit_c(talvoro.exp(x), x)
    with pytest.raises(ValueError) as err:
        emit_c(pool.rational(1, 2) * x, x)
    with pytest.raises(ValueError) as same:
        horner(pool.rational(1, 2) * x, x)
    assert type(err.value) is ValueError and str(err.value) == str(same.value)


@pytest.mark.skipif(CC is None, reason="no C compiler")
def test_emit_c_compiles_to_the_polynomial(tmp_path, pool, x):
    p = 5 * x**6 - 3 * x**4 + x**3 - 2 * x + 9
    fn = compile_function(tmp_path, emit_c(p, x, fn_name="poly"), "poly", [ctypes.c_double])
    for v in (-1.75, 0.0, 0.5, 2.0, 3.25):  # dyadic: every intermediate value is exact
        f = Fraction(v)
        assert fn(v) == 5 * f**6 - 3 * f**4 + f**3 - 2 * f + 9


# ---------------------------------------------------------------- emit_c_expr and emit_c_vec

def test_emit_c_expr_texts(pool, x, y):
    z, w, v = (pool.symbol(n) for n in "zwv")
    assert emit_c_expr(talvoro.sin(x) + x**2, x) == "double f(double x) {\n    return (sin(x) + (x * x));\n}\n"
    # A call of 24 bytes stays inline; one of 28 becomes a local that both uses share.
    assert emit_c_expr(talvoro.sin(x * y + z * w), [x, y, z, w]) == (
        "double f(double x, double y, double z, double w) {\n    return sin(((x * y) + (z * w)));\n}\n")
    s = talvoro.sin(x * y + z * w + v)
    assert emit_c_expr(s * s + s, [x, y, z, w, v]) == (
        "double f(double x, double y, double z, double w, double v) {\n"
        "    double _t0 = sin((v + (x * y) + (z * w)));\n    return (_t0 + (_t0 * _t0));\n}\n")
    assert emit_c_vec([talvoro.sin(x), talvoro.cos(x)], x) == (
        "void eval_vec(double x, double *out) {\n    out[0] = sin(x);\n    out[1] = cos(x);\n}\n")
    text = emit_c_expr(x**-1 + x**5 + x**0.5 + x**(2**53 + 1) + x**(2**54), x)
    for piece in ("(1.0 / x)", "pow(x, 5.0)", "pow(x, 0.5)", "copysign(pow(fabs(x), 9007199254740992.0), x)",
                  "pow(x, 1.8014398509481984e16)"):
        assert piece in text
    assert "1.0" == re.search(r"return (.*);", emit_c_expr(x**0, x)).group(1) or "return 1.0" in emit_c_expr(x**0, x)
    lits = emit_c_expr(sum(pool.float(f) for f in (math.nan, math.inf, -math.inf, 1e-5, 1e15, 2.5, -0.125)) * x, x)
    for piece in ("NAN", "INFINITY", "-INFINITY", "1e-5", "1000000000000000.0", "2.5", "-0.125"):
        assert piece in lits
    assert "fabs(x)" in emit_c_expr(talvoro.abs(x), x) and "tgamma(x)" in emit_c_expr(talvoro.gamma(x), x)
    assert "fmax(x, y)" in emit_c_expr(talvoro.max(x, y), [x, y])
    pw = talvoro.piecewise([(pool.lt(x, pool.integer(0)), y), (pool.gt(x, pool.integer(1)), x)], pool.integer(2))
    assert emit_c_expr(pw, [x, y]) == (
        "double f(double x, double y) {\n    return (((x) < (0.0)) ? (y) : ((((x) > (1.0)) ? (x) : (2.0))));\n}\n")
    # The variables may be any expressions: each occurrence is replaced by its name.
    assert emit_c_expr(talvoro.sin(x + 1) * 2, [x + 1], var_names="u") == (
        "double f(double u) {\n    return (2.0 * sin(u));\n}\n")
    # Default names: the symbol's name, "v" for any other variable.
    assert emit_c_expr(x + 1, [x + 1]) == "double f(double v) {\n    return v;\n}\n"


def test_emit_c_errors(pool, x, y):
    cases = [
        (lambda: emit_c_expr(x + y, x), "symbol 'y' is not listed in the vars/var_names parameter"),
        (lambda: emit_c_expr(talvoro.dirac_delta(x), x), "function 'diracdelta' has no C math.h equivalent"),
        (lambda: emit_c_expr(talvoro.elliptic_k(x), x), "function 'EllipticK' has no C math.h equivalent"),
        (lambda: emit_c_expr(pool.lt(x, pool.integer(1)), x), "expression node not supported in C emission: Predicate {"),
        (lambda: emit_c_expr(talvoro.piecewise([(x, y)], x), [x, y]),
         "expression node not supported in C emission: expected a Predicate node in condition position"),
        (lambda: emit_c_vec([], x), "emit_c_vec requires at least one expression"),
        (lambda: emit_c_expr(x + y, [x, y], var_names=["a"]), "vars and var_names must have the same length (got 2 and 1)"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError) as err:
            call()
        assert type(err.value) is ValueError and str(err.value).startswith(text)
    with pytest.raises(TypeError, match=r"^vars must be an Expr or a list of Expr$"):
        emit_c_expr(x, "x")
    with pytest.raises(TypeError, match=r"^var_names must be a str or list of str$"):
        emit_c_expr(x, x, var_names=3)
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] emit_c_vec\(\): the elements of `exprs` belong to different ExprPools$"):
        emit_c_vec([x, talvoro.ExprPool().symbol("x")], x)
    with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] emit_c_expr\(\): `e` belongs to a different ExprPool than `expr`$"):
        emit_c_expr(x, talvoro.ExprPool().symbol("x"))
    with pytest.raises(talvoro.DepthLimitError):
        emit_c_vec([x, deep(x, 2100)], x)


# The text is source that users compile: every name that goes into it must be a C identifier.
@pytest.mark.parametrize("call, bad", [
    (lambda x: emit_c_expr(x, x, fn_name="2f"), "2f"),
    (lambda x: emit_c_expr(x, x, fn_name="f(x); int g"), "f(x); int g"),
    (lambda x: emit_c_expr(x, x, var_names="a b"), "a b"),
    (lambda x: emit_c_vec([x], x, fn_name=""), ""),
    (lambda x: emit_c_vec([x], x, var_names=["x-1"]), "x-1"),
    (lambda x: emit_c(x, x, var_name="x)*0+(1"), "x)*0+(1"),
    (lambda x: emit_c(x, x, fn_name="main{"), "main{"),
])
def test_names_must_be_c_identifiers(pool, x, call, bad):
    with pytest.raises(ValueError) as err:
        call(x)
    assert type(err.value) is ValueError and str(err.value) == f"not a C identifier: {bad}"


def test_default_names_must_be_c_identifiers(pool):
    odd = pool.symbol("x'")
    with pytest.raises(ValueError, match=r"^not a C identifier: x'$"):
        emit_c_expr(odd + 1, odd)
    greek = pool.symbol("α")
    assert emit_c_expr(greek * 2, greek) == "double f(double α) {\n    return (α * 2.0);\n}\n"


@pytest.mark.skipif(CC is None, reason="no C compiler")
def test_emitted_vector_function_compiles(tmp_path, pool, x, y):
    s = talvoro.sin(x * y + x + y)
    exprs = [s * s, talvoro.cos(x) + s, talvoro.sqrt(x**2 + y**2), talvoro.piecewise([(pool.lt(x, y), x)], y)]
    fn = compile_function(tmp_path, emit_c_vec(exprs, [x, y]), "eval_vec",
                          [ctypes.c_double, ctypes.c_double, ctypes.POINTER(ctypes.c_double)], None)
    out = (ctypes.c_double * 4)()
    for a, b in ((0.3, 1.7), (-2.0, 0.25), (4.0, -3.0)):
        fn(a, b, out)
        ref = math.sin(a * b + a + b)
        assert list(out) == pytest.approx([ref * ref, math.cos(a) + ref, math.hypot(a, b), min(a, b)], rel=1e-15)
        for k, e in enumerate(exprs):
            assert out[k] == talvoro.eval_expr(e, {x: a, y: b})


# ---------------------------------------------------------------- plots

def polyline_points(svg):
    m = re.search(r'points="([^"]*)"', svg)
    return [tuple(float(c) for c in p.split(",")) for p in m.group(1).split(" ")]


def test_plot_svg_document(pool, x, y):
    svg = plot_svg(x, x, 0.0, 1.0, n_pts=2)
    assert svg == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400" viewBox="0 0 640 400">\n'
        '  <rect width="640" height="400" fill="#ffffff"/>\n'
        '  <polyline points="10.00,390.00 630.00,10.00" fill="none" stroke="#1f77b4" stroke-width="1.5" '
        'stroke-linejoin="round" stroke-linecap="round"/>\n</svg>')
    assert plot_svg(x + y, x, 0, 1) == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400" viewBox="0 0 640 400">\n'
        '  <rect width="640" height="400" fill="#ffffff"/>\n'
        '  <text x="320" y="200" font-size="12" fill="#888888" text-anchor="middle">no finite values</text>\n</svg>')
    assert 'x="320" y="200"' in plot_svg(x + y, x, 0, 1, width=641)
    # A constant lies along the top margin; 1/x over [-1, 1] leaves out the pole at 0.
    assert {p[1] for p in polyline_points(plot_svg(pool.integer(3), x, 0, 1, n_pts=5))} == {10.0}
    pts = polyline_points(plot_svg(1 / x, x, -1, 1, n_pts=5))
    assert len(pts) == 4 and [p[0] for p in pts] == [10.0, 165.0, 475.0, 630.0]
    # The graph of x^2 on [-2, 2]: every point lies on the parabola through the scaled samples.
    pts = polyline_points(plot_svg(x**2, x, -2, 2, n_pts=101, width=400, height=400, padding=0))
    for px, py in pts:
        u = px / 400 * 4 - 2
        assert py == pytest.approx((4 - u * u) / 4 * 400, abs=0.02)
    # hi below lo: lo still at the left margin.
    assert polyline_points(plot_svg(x, x, 1, 0, n_pts=2)) == [(10.0, 10.0), (630.0, 390.0)]


def test_plot_svg_over_an_empty_interval(pool, x):
    # lo = hi: the interval is drawn as one of width 1, so every point has finite coordinates.
    pts = polyline_points(plot_svg(x * 2, x, 1.5, 1.5, n_pts=4))
    assert pts == [(10.0, 10.0)] * 4
    assert "nan" not in plot_svg(x, x, 0.0, 0.0).lower()


def test_plot_svg_arguments(pool, x):
    assert "polyline" in plot_svg(x, x, 0, 1, n_pts=10_000_000 // 10_000_000)
    with pytest.raises(ValueError, match=r"^n_pts must be at most 10000000 \(got 10000001\)$"):
        plot_svg(x, x, 0, 1, n_pts=10_000_001)
    with pytest.raises(OverflowError):
        plot_svg(x, x, 0, 1, width=-1)
    with pytest.raises(talvoro.PoolError, match=r"plot_svg\(\): `var` belongs to a different ExprPool than `expr`"):
        plot_svg(x, talvoro.ExprPool().symbol("x"), 0, 1)
    with pytest.raises(talvoro.DepthLimitError):
        plot_svg(deep(x, 2100), x, 0, 1)


def test_plot_dot(pool, x):
    assert plot_dot(x) == ('digraph expr {\n  node [shape=box fontname="Courier" fontsize=10];\n'
                           '  n0 [label="sym\\nx"];\n}\n')
    text = plot_dot(talvoro.sin(x) * talvoro.sin(x) + 1)
    assert text.startswith('digraph expr {\n  node [shape=box fontname="Courier" fontsize=10];\n')
    assert text.endswith("}\n")
    with pytest.raises(talvoro.DepthLimitError):
        plot_dot(deep(x, 2100))


def test_emitted_text_beyond_the_memory_budget_is_refused(pool, x):
    # Sums and products are written out at every use: this text doubles with each level.
    e = x
    for _ in range(40):
        e = (e + 1) * (e + 2)
    talvoro.push_budget(max_bytes=10**8)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            emit_c_expr(e, x)
    finally:
        talvoro.pop_budget()


def test_plot_svg_counts_its_memory_against_the_budget(pool, x):
    # 10^7 samples make a document of about 130 MB: refused up front under 16 MiB, drawn when
    # the budget leaves room for the few points asked.
    talvoro.push_budget(max_bytes=16 << 20)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            plot_svg(talvoro.sin(x), x, 0.0, 1.0, n_pts=10**7)
        small = plot_svg(talvoro.sin(x), x, 0.0, 1.0, n_pts=5)
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-004"
    assert small.count(",") == 5
