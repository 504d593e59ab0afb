"""Exact evaluation of expressions for the tests: the value of a term, or the truth of a formula,
at a point of exact rationals."""
import math
from fractions import Fraction

_RELATIONS = {"lt": lambda a, b: a < b, "le": lambda a, b: a <= b, "gt": lambda a, b: a > b,
              "ge": lambda a, b: a >= b, "eq": lambda a, b: a == b, "ne": lambda a, b: a != b}


def exact_eval(expr, env):
    """The exact value of a term, or the truth of a formula, at `env` (symbol name -> Fraction)."""
    node = expr.node()
    kind = node[0]
    if kind == "symbol":
        return env[node[1]]
    if kind == "integer":
        return Fraction(int(node[1]))
    if kind == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if kind == "add":
        return sum((exact_eval(a, env) for a in node[1]), Fraction(0))
    if kind == "mul":
        return math.prod((exact_eval(a, env) for a in node[1]), start=Fraction(1))
    if kind == "pow":
        return exact_eval(node[1], env) ** int(node[2].node()[1])
    if kind == "func" and node[1] == "abs":
        return abs(exact_eval(node[2][0], env))
    if kind == "piecewise":
        for cond, value in node[1]:
            if exact_eval(cond, env):
                return exact_eval(value, env)
        return exact_eval(node[2], env)
    assert kind == "predicate", node
    op, args = node[1], node[2]
    if op in _RELATIONS:
        return _RELATIONS[op](exact_eval(args[0], env), exact_eval(args[1], env))
    if op == "and":
        return all(exact_eval(a, env) for a in args)
    if op == "or":
        return any(exact_eval(a, env) for a in args)
    if op == "not":
        return not exact_eval(args[0], env)
    return op == "true"
