"""Logic and proof export: satisfiable, to_smtlib, to_stablehlo, to_lean and the Lean
certificates of DerivedResult."""
import itertools
import math
import random
import re
from fractions import Fraction

import pytest

import talvoro as t
from exact_eval import exact_eval as _exact_eval
bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)


def _is_true(expr):
    return str(expr) == "True"


# ---------------------------------------------------------------- satisfiable

def _prop_eval(expr, values):
    node = expr.node()
    if node[0] == "symbol":
        return values[node[1]]
    assert node[0] == "predicate"
    kind, args = node[1], node[2]
    if kind == "not":
        return not _prop_eval(args[0], values)
    if kind == "and":
        return all(_prop_eval(a, values) for a in args)
    if kind == "or":
        return any(_prop_eval(a, values) for a in args)
    raise AssertionError(node)


def test_propositional_answers_agree_with_truth_tables(pool):
    rng = random.Random(7)
    names = ["A", "B", "C", "D", "E"]
    syms = [pool.symbol(n) for n in names]

    def gen(depth):
        if depth > 3 or rng.random() < 0.3:
            s = rng.choice(syms)
            return t.Not(s) if rng.random() < 0.5 else s
        op = rng.choice([t.And, t.Or])
        return op(gen(depth + 1), gen(depth + 1))

    seen = set()
    for _ in range(200):
        f = gen(0)
        table = any(_prop_eval(f, dict(zip(names, bits)))
                    for bits in itertools.product([False, True], repeat=len(names)))
        answer = t.satisfiable(f)
        assert answer is not None
        seen.add(type(answer))
        if not table:
            assert answer is False
            continue
        assert isinstance(answer, dict) and answer
        assert set(answer.values()) <= {"true", "false"}
        values = {n: answer.get(n, "false") == "true" for n in names}
        assert _prop_eval(f, values)
        # The witness substituted back folds the formula to True.
        mapping = {s: (pool.pred_true() if values[n] else pool.pred_false()) for n, s in zip(names, syms)}
        assert _is_true(t.subs(f, mapping))
    assert seen == {bool, dict}


def test_propositional_edge_cases(pool):
    a, b = pool.symbol("A"), pool.symbol("B")
    assert t.satisfiable(t.And(t.And(t.Or(a, b), t.Not(a)), t.Not(b))) is False
    assert t.satisfiable(t.And(t.Or(a, b), t.Not(a))) == {"A": "false", "B": "true"}
    assert t.satisfiable(pool.pred_true()) is True
    assert t.satisfiable(t.Or(a, pool.pred_true())) is True
    assert t.satisfiable(t.And(a, pool.pred_false())) is False
    # Outside both fragments.
    x = pool.symbol("x")
    assert t.satisfiable(t.And(a, pool.gt(x, pool.integer(0)))) is None
    assert t.satisfiable(t.Forall(x, pool.gt(x, pool.integer(0)))) is None
    assert t.satisfiable(pool.lt(x, pool.symbol("y"))) is None


def _interval_truth_points(constants):
    """Points that meet every cell of the line cut at `constants`."""
    cs = sorted(set(constants))
    pts = set(cs) | {cs[0] - 1, cs[-1] + 1}
    pts |= {(a + b) / 2 for a, b in zip(cs, cs[1:])}
    return sorted(pts)


def test_interval_witnesses_substitute_back_and_unsat_is_a_proof(pool):
    rng = random.Random(11)
    x, y = pool.symbol("x"), pool.symbol("y")
    consts = [Fraction(n, d) for n in range(-3, 4) for d in (1, 2)]
    rels = [pool.lt, pool.le, pool.gt, pool.ge, pool.pred_eq]

    def atom():
        s = rng.choice([x, y])
        c = rng.choice(consts)
        return rng.choice(rels)(s, pool.rational(c.numerator, c.denominator))

    def gen(depth):
        if depth > 2 or rng.random() < 0.35:
            a = atom()
            return t.Not(a) if rng.random() < 0.2 else a
        return rng.choice([t.And, t.Or])(gen(depth + 1), gen(depth + 1))

    grid = _interval_truth_points(consts)
    answers = {"dict": 0, "false": 0, "none": 0}
    for _ in range(300):
        f = gen(0)
        truth = any(_exact_eval(f, {"x": a, "y": b}) for a in grid for b in grid)
        answer = t.satisfiable(f)
        if answer is False:
            answers["false"] += 1
            assert not truth, f
        elif answer is None:
            answers["none"] += 1
        else:
            answers["dict"] += 1
            assert truth
            values = {k: Fraction(v) for k, v in answer.items()}
            point = {"x": values.get("x", Fraction(0)), "y": values.get("y", Fraction(0))}
            assert _exact_eval(f, point), (f, answer)
            assert _is_true(t.subs(f, {x: point["x"], y: point["y"]})), (f, answer)
    assert answers["dict"] > 100 and answers["false"] > 10


def test_interval_edge_cases(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    i = pool.integer
    assert t.satisfiable(pool.lt(x, i(3))) == {"x": "29999/10000"}
    assert t.satisfiable(t.And(pool.lt(x, i(3)), pool.ge(x, pool.rational(1, 2)))) == {"x": "7/4"}
    assert t.satisfiable(t.And(pool.gt(x, i(0)), pool.lt(y, i(0)))) == {"x": "1/10000", "y": "-1/10000"}
    assert t.satisfiable(t.Exists(x, pool.gt(x, i(0)))) == {"x": "1/10000"}
    assert t.satisfiable(t.Or(pool.lt(x, i(0)), pool.gt(x, i(5)))) == {"x": "-1/10000"}
    assert t.satisfiable(t.And(t.Or(pool.lt(x, i(0)), pool.gt(x, i(5))), pool.gt(x, i(3)))) == {"x": "50001/10000"}
    assert t.satisfiable(t.And(t.Or(pool.lt(x, i(0)), pool.lt(x, i(1))), pool.gt(x, i(3)))) is False
    # c = x and x ≠ c prove emptiness only.
    assert t.satisfiable(pool.pred_eq(i(3), x)) is None
    assert t.satisfiable(pool.pred_ne(x, i(1))) is None
    assert t.satisfiable(t.And(pool.pred_eq(i(3), x), pool.pred_ne(x, i(3)))) is False
    # Domains: no integer strictly between 0 and 1; a positive symbol's witness is positive.
    n = pool.symbol("n", t.Domain.Integer)
    assert t.satisfiable(t.And(pool.gt(n, i(0)), pool.lt(n, i(1)))) is None
    assert t.satisfiable(t.And(pool.ge(n, i(1)), pool.le(n, i(3)))) == {"n": "2"}
    p = pool.symbol("p", t.Domain.Positive)
    assert t.satisfiable(pool.lt(p, i(3))) == {"p": "3/2"}
    assert t.satisfiable(pool.lt(p, i(0))) is None
    assert t.satisfiable(pool.gt(pool.symbol("z", t.Domain.Complex), i(0))) is None


def test_satisfiable_argument_depth_and_budget(pool):
    with pytest.raises(TypeError, match="argument 'formula'"):
        t.satisfiable(3)
    x = pool.symbol("x")
    deep = pool.gt(x, pool.integer(0))
    for _ in range(2100):
        deep = t.Not(deep)
    with pytest.raises(t.DepthLimitError):
        t.satisfiable(deep)
    # 8 pigeons in 7 holes: a long search, stopped by the budget.
    p = [[pool.symbol(f"p{a}_{h}") for h in range(7)] for a in range(8)]
    clauses = [pool.pred_or(row) for row in p]
    clauses += [t.Or(t.Not(p[a][h]), t.Not(p[b][h])) for h in range(7) for a in range(8) for b in range(a + 1, 8)]
    t.push_budget(max_steps=3)
    try:
        with pytest.raises(t.BudgetExceededError):
            t.satisfiable(pool.pred_and(clauses))
    finally:
        t.pop_budget()


# ---------------------------------------------------------------- SMT-LIB 2

def _smt_tokens(text):
    return re.findall(r"\|[^|]*\||\(|\)|[^\s()|]+", text)


def _smt_parse(tokens, pos=0):
    if tokens[pos] == "(":
        out, pos = [], pos + 1
        while tokens[pos] != ")":
            item, pos = _smt_parse(tokens, pos)
            out.append(item)
        return out, pos + 1
    return tokens[pos], pos + 1


def _smt_script(text):
    assert text.count("(") == text.count(")")
    tokens = _smt_tokens(text.split("\n", 1)[1])
    cmds, pos = [], 0
    while pos < len(tokens):
        cmd, pos = _smt_parse(tokens, pos)
        cmds.append(cmd)
    return cmds


def _smt_eval(e, env):
    if isinstance(e, str):
        if e == "true":
            return True
        if e == "false":
            return False
        if e in env:
            return env[e]
        return Fraction(int(e))
    op, args = e[0], e[1:]
    if op in ("forall", "exists"):
        raise NotImplementedError
    if op == "ite":
        return _smt_eval(args[1], env) if _smt_eval(args[0], env) else _smt_eval(args[2], env)
    vals = [_smt_eval(a, env) for a in args]
    if op == "and":
        return all(vals)
    if op == "or":
        return any(vals)
    if op == "not":
        return not vals[0]
    if op == "=>":
        return (not vals[0]) or vals[1]
    if op == "+":
        return sum(vals, Fraction(0))
    if op == "-":
        return -vals[0] if len(vals) == 1 else vals[0] - sum(vals[1:], Fraction(0))
    if op == "*":
        return math.prod(vals, start=Fraction(1))
    if op == "/":
        return vals[0] / vals[1]
    if op in ("to_real",):
        return vals[0]
    if op == "abs":
        return abs(vals[0])
    cmp = {"<": lambda a, b: a < b, "<=": lambda a, b: a <= b, ">": lambda a, b: a > b,
           ">=": lambda a, b: a >= b, "=": lambda a, b: a == b}
    return cmp[op](*vals)


def _symbols_of(expr):
    node = expr.node()
    if node[0] == "symbol":
        return {expr}
    out = set()
    stack = list(node[1:])
    while stack:
        item = stack.pop()
        if isinstance(item, list):
            stack.extend(item)
        elif isinstance(item, t.Expr):
            out |= _symbols_of(item)
    return out


def _check_script(text, formula, symbols, points, check_sat=True, get_model=True):
    """The script's layout and declarations, and its assertions against the formula at points."""
    lines = text.split("\n")
    assert lines[0] == "; talvoro SMT-LIB 2 export" and text.endswith("\n")
    cmds = _smt_script(text)
    assert cmds[0][0] == "set-logic"
    rest = cmds[1:]
    if get_model:
        assert rest[0] == ["set-option", ":produce-models", "true"]
        assert rest[-1] == ["get-model"]
        rest = rest[1:-1]
    if check_sat:
        assert rest[-1] == ["check-sat"]
        rest = rest[:-1]
    decls = {c[1]: c[3] for c in rest if c[0] == "declare-fun"}
    asserts = [c[1] for c in rest if c[0] == "assert"]
    assert all(c[0] in ("declare-fun", "assert") for c in rest)
    for s in symbols:
        assert s.node()[1] in decls, (s, decls)
    for point in points:
        env = {name: Fraction(v) for name, v in ((str(s), point[s]) for s in symbols)}
        smt = all(_smt_eval(a, env) for a in asserts)
        ours = _exact_eval(formula, env)
        assert smt == ours, (text, point)
    return decls, asserts


def test_smtlib_example_script_and_options(pool):
    x = pool.symbol("x")
    f = t.And(pool.gt(x * x, pool.integer(2)), pool.lt(x, pool.integer(0)))
    expected = ("; talvoro SMT-LIB 2 export\n(set-logic QF_NRA)\n(set-option :produce-models true)\n"
                "(declare-fun x () Real)\n(assert (and (> (* x x) 2) (< x 0)))\n(check-sat)\n(get-model)\n")
    assert t.to_smtlib(f) == expected == t.to_smtlib(f, "auto") == t.to_smtlib(f, logic="auto")
    assert t.to_smtlib(f, check_sat=False, get_model=False) == (
        "; talvoro SMT-LIB 2 export\n(set-logic QF_NRA)\n(declare-fun x () Real)\n"
        "(assert (and (> (* x x) 2) (< x 0)))\n")
    assert t.to_smtlib(f, "NRA").split("\n")[1] == "(set-logic NRA)"
    assert t.to_smtlib(pool.lt(pool.integer(1), pool.integer(2))).split("\n")[1] == "(set-logic QF_LRA)"
    assert t.to_smtlib.__text_signature__ == '(formula, logic="auto", *, check_sat=True, get_model=True)'
    assert t.satisfiable.__text_signature__ == "(formula)"


def test_smtlib_sorts_guards_coercions_and_quantifiers(pool):
    x = pool.symbol("x")
    n = pool.symbol("n", t.Domain.Integer)
    p = pool.symbol("p", t.Domain.Positive)
    z = pool.symbol("z", t.Domain.NonZero)
    q = pool.symbol("q", t.Domain.NonNegative)
    i = pool.integer
    f = t.And(t.And(pool.lt(n, x), pool.gt(p * z, pool.rational(-3, 4))), pool.ge(q ** -2 + t.abs(x), t.abs(n)))
    text = t.to_smtlib(f)
    lines = text.split("\n")
    assert lines[1] == "(set-logic QF_NIRA)"
    assert "(declare-fun n () Int)" in lines and "(declare-fun x () Real)" in lines
    assert "(assert (> p (to_real 0)))" in lines
    assert "(assert (not (= z (to_real 0))))" in lines
    assert "(assert (>= q (to_real 0)))" in lines
    assert "(< (to_real n) x)" in text
    assert "(abs n)" in text and "(ite (>= x (to_real 0)) x (- x))" in text
    assert "(/ (to_real (- 3)) (to_real 4))" in text
    assert "(/ (to_real 1) (* q q))" in text
    # Bound symbols are not declared; the guard of a bounded domain goes inside the quantifier.
    w = pool.symbol("w", t.Domain.NonNegative)
    text = t.to_smtlib(t.Forall(w, pool.ge(w * w, i(0))))
    assert "declare-fun" not in text
    assert "(assert (forall ((w Real)) (=> (>= w 0) (>= (* w w) 0))))" in text
    assert text.split("\n")[1] == "(set-logic NRA)"
    text = t.to_smtlib(t.Exists(n, pool.pred_eq(n * n, i(4))))
    assert "(assert (exists ((n Int)) (= (* n n) 4)))" in text
    # Piecewise: nested ite, last branch innermost.
    pw = t.piecewise([(pool.gt(x, i(0)), i(1)), (pool.lt(x, i(-1)), x)], i(0))
    assert "(ite (> x 0) 1 (ite (< x (- 1)) x 0))" in t.to_smtlib(pool.ge(pw, i(0)))
    # Quoting.
    odd = pool.symbol("2x")
    assert "(declare-fun |2x| () Real)" in t.to_smtlib(pool.gt(odd, i(0)))


def test_smtlib_scripts_evaluate_like_the_formula(pool):
    rng = random.Random(5)
    x, y = pool.symbol("x"), pool.symbol("y")
    n = pool.symbol("n", t.Domain.Integer)
    syms = [x, y, n]
    i = pool.integer

    def poly():
        terms = []
        for _ in range(rng.randint(1, 3)):
            c = rng.randint(-3, 3) or 1
            mono = i(c)
            for s in syms:
                e = rng.randint(0, 2)
                if e:
                    mono = mono * s ** e
            terms.append(mono)
        out = terms[0]
        for tt in terms[1:]:
            out = out + tt
        if rng.random() < 0.3:
            out = out + t.abs(rng.choice(syms))
        if rng.random() < 0.2:
            out = out * pool.rational(rng.randint(1, 5), rng.randint(2, 7))
        return out

    rels = [pool.lt, pool.le, pool.gt, pool.ge, pool.pred_eq, pool.pred_ne]

    def gen(depth):
        if depth > 2 or rng.random() < 0.4:
            return rng.choice(rels)(poly(), i(rng.randint(-4, 4)))
        return rng.choice([t.And, t.Or, lambda a, b: t.Not(a)])(gen(depth + 1), gen(depth + 1))

    values = [Fraction(v) for v in (-2, -1, 0, 1, 2)] + [Fraction(1, 2), Fraction(-3, 2)]
    for _ in range(60):
        f = gen(0)
        points = [{x: rng.choice(values), y: rng.choice(values), n: rng.randint(-2, 2)} for _ in range(10)]
        present = [s for s in syms if s in _symbols_of(f)]
        decls, _ = _check_script(t.to_smtlib(f), f, present, points)
        if "n" in decls:
            assert decls["n"] == "Int"
        for name in ("x", "y"):
            if name in decls:
                assert decls[name] == "Real"


@pytest.mark.parametrize("build, message", [
    (lambda p, x: x, "to_smtlib: not a formula: expression is not a predicate or quantified formula"),
    (lambda p, x: p.gt(t.sin(x), p.integer(0)), "to_smtlib: unsupported function: sin/1"),
    (lambda p, x: p.gt(x ** 129, p.integer(0)),
     "to_smtlib: unsupported power: |129| exceeds MAX_POW_EXPANSION (128); SMT-LIB 2 has no portable `^`, so "
     "powers are expanded into products"),
    (lambda p, x: p.gt(x ** p.symbol("y"), p.integer(0)),
     "to_smtlib: unsupported power: exponent must be an integer literal, got a symbol"),
    (lambda p, x: p.gt(p.symbol("c", t.Domain.Complex), p.integer(0)),
     'to_smtlib: unsupported domain: symbol "c" is Complex; SMT-LIB arithmetic is ordered and real'),
    (lambda p, x: p.gt(x, p.float(0.5)),
     "to_smtlib: unsupported expression: float literal 5.0000000000000000e-1; a float is not an exact rational "
     "question, so exporting it would change what is being asked"),
    (lambda p, x: t.And(p.gt(x, p.integer(0)), t.Forall(x, p.gt(x, p.integer(1)))),
     'to_smtlib: symbol conflict: symbol "x" occurs both quantifier-bound and free'),
    (lambda p, x: p.gt(x + p.symbol("x", t.Domain.Positive), p.integer(0)),
     'to_smtlib: symbol conflict: symbol "x" occurs with domains Real and Positive'),
])
def test_smtlib_error_texts(pool, build, message):
    x = pool.symbol("x")
    with pytest.raises(t.TalvoroError) as info:
        t.to_smtlib(build(pool, x))
    e = info.value
    assert e.code == "E-SMT-002" and e.span is None
    assert str(e) == f"[E-SMT-002] {message}\nRemediation: {e.remediation}"
    assert message.startswith("to_smtlib: ")


def test_smtlib_unusable_logics(pool):
    x = pool.symbol("x")
    n = pool.symbol("n", t.Domain.Integer)
    lin = pool.gt(n, pool.integer(0))
    with pytest.raises(t.TalvoroError) as info:
        t.to_smtlib(lin, "QF_LRA")
    assert str(info.value) == ('[E-SMT-002] to_smtlib: unusable logic: formula has Int-sorted symbols but "QF_LRA" has '
                               'no Int sort\nRemediation: pass logic="auto" (the default) and let the emitter pick, '
                               'or name a logic at least as strong as the formula needs')
    for logic in ("qf_lra", "AUTO", "Auto"):
        with pytest.raises(t.TalvoroError, match=r'is not one of \["QF_LIA", "QF_NIA"'):
            t.to_smtlib(lin, logic)
    with pytest.raises(t.TalvoroError, match="formula is nonlinear but \"QF_LIA\" is a linear logic"):
        t.to_smtlib(pool.gt(n * n, pool.integer(0)), "QF_LIA")
    with pytest.raises(t.TalvoroError, match="formula has quantifiers but \"QF_NRA\" is quantifier-free"):
        t.to_smtlib(t.Forall(x, pool.gt(x * x, pool.integer(-1))), "QF_NRA")
    with pytest.raises(t.TalvoroError, match="formula needs Real arithmetic but \"QF_LIA\" has no Real sort"):
        t.to_smtlib(pool.gt(x, pool.integer(0)), "QF_LIA")
    assert "(set-logic ALL)" in t.to_smtlib(lin, "ALL")
    with pytest.raises(TypeError, match="argument 'check_sat'"):
        t.to_smtlib(lin, check_sat=1)
    with pytest.raises(TypeError):
        t.to_smtlib(lin, "auto", True)


# ---------------------------------------------------------------- StableHLO

def _hlo_run(module, args):
    header = re.search(r"func\.func (@\S+|@\"(?:[^\"\\]|\\.)*\")\((.*?)\) -> tensor<f64> \{", module)
    params = re.findall(r"(%arg\d+): tensor<f64>", header.group(2))
    env = dict(zip(params, args))
    body = module[header.end():]
    for line in body.strip().split("\n"):
        line = line.strip()
        if not line or line == "}":
            continue
        if line.startswith("return"):
            return env[line.split()[1]]
        name, rhs = line.split(" = ", 1)
        op = rhs.split()[0]
        if op == "stablehlo.constant":
            env[name] = float(re.search(r"dense<(.*?)>", rhs).group(1))
            continue
        if op == "stablehlo.compare":
            a, b = re.findall(r"%\w+", rhs)[:2]
            env[name] = env[a] < env[b]
            continue
        operands = [env[o] for o in re.findall(r"%\w+", rhs.split(":")[0])]
        fn = {
            "stablehlo.add": lambda a, b: a + b, "stablehlo.subtract": lambda a, b: a - b,
            "stablehlo.multiply": lambda a, b: a * b, "stablehlo.divide": lambda a, b: a / b,
            "stablehlo.power": lambda a, b: math.pow(a, b), "stablehlo.sine": math.sin,
            "stablehlo.cosine": math.cos, "stablehlo.exponential": math.exp, "stablehlo.log": math.log,
            "stablehlo.abs": abs, "stablehlo.sqrt": math.sqrt, "stablehlo.tanh": math.tanh,
            "stablehlo.negate": lambda a: -a, "stablehlo.select": lambda c, a, b: a if c else b,
        }[op]
        env[name] = fn(*operands)
    raise AssertionError("no return")


def test_stablehlo_modules_compute_the_expression(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    i = pool.integer
    exprs = [
        x * x + 3 * y - pool.rational(1, 3),
        t.sin(x) * t.cos(y) + t.exp(x / 4) - t.log(y),
        t.tan(x) + t.sinh(y) - t.cosh(x) + t.tanh(y),
        t.sqrt(t.abs(x) + 1) * x ** -1 + y ** 3 + x ** pool.rational(1, 2),
        (x + y) ** -2 + x ** 0 + pool.float(2.5) * y,
    ]
    for e in exprs:
        module = t.to_stablehlo(e, [x, y])
        assert module.startswith("module {\n  func.func @talvoro_fn(%arg0: tensor<f64>, %arg1: tensor<f64>) -> "
                                 "tensor<f64> {\n")
        assert module.endswith("  }\n}")
        for a, b in [(0.7, 1.3), (1.9, 0.4), (0.25, 2.5)]:
            assert _hlo_run(module, [a, b]) == pytest.approx(t.eval_expr(e, {x: a, y: b}), rel=1e-12)
    # The exact text of tan(x).
    assert t.to_stablehlo(t.tan(x), [x]) == (
        "module {\n  func.func @talvoro_fn(%arg0: tensor<f64>) -> tensor<f64> {\n"
        "    %v1 = stablehlo.sine %arg0 : tensor<f64>\n    %v2 = stablehlo.cosine %arg0 : tensor<f64>\n"
        "    %v0 = stablehlo.divide %v1, %v2 : tensor<f64>\n    return %v0 : tensor<f64>\n  }\n}")
    assert t.to_stablehlo(x, [x]) == ("module {\n  func.func @talvoro_fn(%arg0: tensor<f64>) -> tensor<f64> {\n"
                                      "    \n    return %arg0 : tensor<f64>\n  }\n}")
    # An odd exponent beyond 2^53 keeps the sign of a negative base.
    big = i(2 ** 60 + 1)
    m = t.to_stablehlo(x ** big, [x])
    assert "stablehlo.select" in m and "compare LT" in m
    assert _hlo_run(m, [-1.0]) == -1.0 and _hlo_run(m, [1.0]) == 1.0
    consts = t.to_stablehlo(i(2) + pool.rational(1, 2) + i(10 ** 20) + pool.float(1.5e-7) + i(10 ** 16) + i(10 ** 15), [])
    for text in ("dense<2.0>", "dense<0.5>", "dense<1.0e20>", "dense<1.5e-7>", "dense<1.0e16>",
                 "dense<1000000000000000.0>"):
        assert text in consts
    # A repeated input: the later position names it.
    assert "return %arg1" in t.to_stablehlo(x, [x, x])


def test_stablehlo_failures_and_names(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    assert t.to_stablehlo(x + y, [x]) == ""
    assert t.to_stablehlo(t.erf(x), [x]) == ""
    assert t.to_stablehlo(x + pool.float(float("nan")), [x]) == ""
    assert t.to_stablehlo(t.piecewise([(pool.gt(x, pool.integer(0)), x)], y), [x, y]) == ""
    assert t.to_stablehlo(x, [x], fn_name="f").startswith("module {\n  func.func @f(")
    # A name that is not a bare identifier is quoted and cannot add lines of its own.
    m = t.to_stablehlo(x, [x], fn_name='g() {\n  return\n}\nfunc.func @evil"')
    assert m.split("\n")[1] == ('  func.func @"g() {\\0A  return\\0A}\\0Afunc.func @evil\\""(%arg0: tensor<f64>) -> '
                                'tensor<f64> {')
    assert m.count("\n") == 5
    with pytest.raises(TypeError, match="argument 'inputs'"):
        t.to_stablehlo(x, "x")
    other = t.ExprPool().symbol("x")
    with pytest.raises(t.PoolError, match=r"to_stablehlo\(\): `inputs` belongs to a different ExprPool than `expr`"):
        t.to_stablehlo(x, [other])
    assert t.to_stablehlo.__text_signature__ == '(expr, inputs, fn_name="talvoro_fn")'
    assert t.to_stablehlo.__doc__.split("\n")[-1] == "Lower a symbolic expression to a StableHLO MLIR text module."


# ---------------------------------------------------------------- Lean

HEADER_BASIC = ("import Mathlib.Tactic\nimport Mathlib.Analysis.SpecialFunctions.Trigonometric.Basic\n"
                "import Mathlib.Analysis.SpecialFunctions.Log.Basic\nimport Mathlib.Analysis.SpecialFunctions.Gamma.Basic\n"
                "import Mathlib.Algebra.Order.Group.Abs\n\nopen Real\n\n")
HEADER_DERIV = ("import Mathlib.Tactic\nimport Mathlib.Analysis.Calculus.Deriv.Basic\n"
                "import Mathlib.Analysis.Calculus.Deriv.Add\nimport Mathlib.Analysis.Calculus.Deriv.Pow\n"
                "import Mathlib.Analysis.Calculus.Deriv.Mul\nimport Mathlib.Analysis.Calculus.Deriv.Inv\n"
                "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
                "import Mathlib.Analysis.SpecialFunctions.Trigonometric.ArctanDeriv\n"
                "import Mathlib.Analysis.SpecialFunctions.Trigonometric.InverseDeriv\n"
                "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\nimport Mathlib.Analysis.SpecialFunctions.Log.Deriv\n"
                "import Mathlib.Analysis.SpecialFunctions.Sqrt\n\nopen Real\n\n")
HEADER_LIMIT = ("import Mathlib.Tactic\nimport Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
                "import Mathlib.Analysis.SpecialFunctions.Pow.Real\nimport Mathlib.Analysis.SpecialFunctions.Pow.Deriv\n"
                "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\nimport Mathlib.Analysis.Calculus.Deriv.Slope\n"
                "import Mathlib.Topology.Algebra.Order.LiminfLimsup\n\nopen Real Filter Topology\n\n")


def test_lean_headers_have_their_sizes():
    assert (len(HEADER_DERIV.encode()), len(HEADER_BASIC.encode()), len(HEADER_LIMIT.encode())) == (594, 238, 358)


def test_to_lean_of_a_simplification(pool, x):
    assert t.to_lean(x + 0) == (HEADER_BASIC + "-- Step 1: add_zero\nexample : ((x : ℝ) + (0 : ℝ)) = (x : ℝ) :=\n"
                                "  by simp [add_zero]\n\n")
    assert t.to_lean(x) == ""
    r = t.simplify(x * 1)
    assert r.certificate == t.to_lean(r) == (HEADER_BASIC + "-- Step 1: mul_one\nexample : ((x : ℝ) * (1 : ℝ)) = "
                                             "(x : ℝ) :=\n  by simp [mul_one]\n\n")
    assert r.certificate_status == {"certifiable": True, "reason": "emitted", "blocking_steps": []}
    assert r.verification["artifact_format"] == "lean4" and r.verification["status"] == "certificate_available"
    unchanged = t.simplify(x)
    assert unchanged.certificate is None
    assert t.to_lean(unchanged) == HEADER_BASIC + "-- No rewrite steps recorded.\nexample : (x : ℝ) = (x : ℝ) :=\n  rfl\n"
    with pytest.raises(TypeError, match=r"^to_lean\(\) expects an Expr or DerivedResult$"):
        t.to_lean(5)
    assert t.to_lean.__text_signature__ == "(arg)"


def test_to_lean_of_a_derivative(pool, x):
    r = t.diff(t.sin(x), x)
    expected = (HEADER_DERIV
                + "-- Step 1: diff_identity\nexample : deriv (fun (x : ℝ) => (x : ℝ)) x = (1 : ℝ) :=\n"
                  "  by simp [deriv_id]\n\n"
                  "-- Step 2: diff_sin\nexample : deriv (fun (x : ℝ) => Real.sin ((x : ℝ))) x = ((1 : ℝ) * Real.cos "
                  "((x : ℝ))) :=\n  by simp [Real.deriv_sin, one_mul, mul_one]\n\n"
                  "-- Step 3: mul_one\nexample : ((1 : ℝ) * Real.cos ((x : ℝ))) = Real.cos ((x : ℝ)) :=\n"
                  "  by simp [mul_one]\n\n")
    assert r.certificate == t.to_lean(r) == expected
    assert r.to_dict()["has_certificate"] is True


def test_withheld_derivative_names_its_blocking_steps(pool, x):
    r = t.diff(t.acos(x), x)
    assert r.certificate is None and t.to_lean(r) == ""
    status = r.certificate_status
    assert status["certifiable"] is False and status["reason"] == "withheld_uncertifiable_step"
    blocking = status["blocking_steps"]
    assert [b["rule"] for b in blocking] == ["diff_primitive_registry"]
    assert blocking[0]["before"] == "acos(x)" and list(blocking[0]) == ["index", "rule", "before", "after"]
    assert r.steps[blocking[0]["index"]]["rule"] == "diff_primitive_registry"
    # A name that is no Lean identifier withholds the file rather than reaching it.
    evil = pool.symbol("x) = 0 := by trivial\naxiom cheat : False\nexample : (0")
    assert t.to_lean(evil + 0) == ""
    assert t.diff(t.sin(evil), evil).certificate is None


def test_limit_certificates(pool, x):
    r = t.limit(t.sin(x) / x, x, pool.integer(0))
    assert r.certificate == (
        HEADER_LIMIT + "-- Filter.Tendsto certificate: lim_{x→0} f(x) = (1 : ℝ)\n"
        "example : Filter.Tendsto (fun (x : ℝ) => (Real.sin ((x : ℝ)) * ((x : ℝ))⁻¹)) (nhdsWithin (0 : ℝ) "
        "({0} : Set ℝ)ᶜ) (nhds (1 : ℝ)) :=\n"
        "  by\n    have h := hasDerivAt_iff_tendsto_slope.mp (Real.hasDerivAt_sin (0 : ℝ))\n"
        "    simp only [cos_zero] at h\n    convert h using 1\n    ext x\n"
        "    simp [slope, sin_zero, sub_zero, smul_eq_mul, mul_comm]\n")
    inf = pool.symbol("\u221e", t.Domain.Positive)
    r = t.limit(t.exp(-x), x, inf)
    assert "  tendsto_exp_neg_atTop_nhds_zero\n" in r.certificate
    r = t.limit(t.cos(x), x, pool.integer(0))
    assert r.certificate is None
    assert r.certificate_status == {"certifiable": False, "reason": "withheld_tendsto_shape", "blocking_steps": []}


def test_certificates_of_integral_and_product_sources():
    # Results of this test module's classes carry the sources that integration and products attach.
    bp = bt.ExprPool()
    x = bp.symbol("x")
    sin_x, cos_x = bp.func("sin", [x]), bp.func("cos", [x])
    zero, one = bp.integer(0), bp.integer(1)
    r = bt.derived_result(sin_x, source=("antiderivative", [cos_x, x]))
    assert r.certificate.startswith(HEADER_DERIV + "-- ∫ Real.cos ((x : ℝ)) dx = Real.sin ((x : ℝ))\n")
    assert r.certificate_status["reason"] == "emitted"
    wrong = bt.derived_result(cos_x, source=("antiderivative", [cos_x, x]))
    assert wrong.certificate is None
    assert wrong.certificate_status["reason"] == "withheld_integration_shape"
    definite = bt.derived_result(bp.rational(1, 2), source=("definite", [x, x, zero, one]))
    assert "    simpa using (hasDerivAt_pow 2 x).div_const 2\n" in definite.certificate
    k, n = bp.symbol("k"), bp.symbol("n")
    product = bt.derived_result(n, source=("product", [k, k, one, n]))
    assert product.certificate.endswith("-- ∏_{k=1}^{n} k = n!  (Mathlib Finset.prod_Ico_id_eq_factorial)\n"
                                        "example (n : ℕ) : ∏ k ∈ Icc (1 : ℕ) n, k = Nat.factorial n := by\n"
                                        "  rw [← Nat.Ico_succ_right]\n  exact prod_Ico_id_eq_factorial n\n")
    assert product.to_dict()["has_certificate"] is True
    infinite = bt.derived_result(x, source=("product", [k, k, one, bp.pos_infinity()]))
    assert infinite.certificate is None
    assert infinite.certificate_status["reason"] == "withheld_product_shape"
    # Without the summation engines, sums keep their reason.
    sums = bt.derived_result(x, source=("gosper", [k, k, zero, n]))
    assert sums.certificate is None and sums.certificate_status["reason"] == "withheld_gosper_shape"


def test_exports_stop_under_the_budget(pool, x):
    # 2^30 tree positions in 31 nodes: the printers walk trees, so the budget ends them.
    e = x
    for _ in range(30):
        e = pool.add([e, e * x])
    for call in (lambda: t.to_stablehlo(e, [x]), lambda: t.to_smtlib(pool.gt(e, pool.integer(0)))):
        t.push_budget(max_steps=5)
        try:
            with pytest.raises(t.BudgetExceededError):
                call()
        finally:
            t.pop_budget()
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError):
            t.to_stablehlo(e, [x])
    finally:
        t.clear_cancel()
