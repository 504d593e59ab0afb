"""Exact evaluation of expressions for the tests: the value of a term, or the truth of a formula,
at a point of exact rationals. A division by zero, or gamma at a pole, raises ZeroDivisionError."""
import math
from fractions import Fraction

_RELATIONS = {"lt": lambda a, b: a < b, "le": lambda a, b: a <= b, "gt": lambda a, b: a > b,
              "ge": lambda a, b: a >= b, "eq": lambda a, b: a == b, "ne": lambda a, b: a != b}


def gamma_at_integer(x):
    """Γ at an integer: (x - 1)! above 0, a pole (ZeroDivisionError) at 0 and below."""
    if x.denominator != 1:
        raise ValueError("gamma at a non-integer has no exact rational value")
    if x <= 0:
        raise ZeroDivisionError("gamma at a pole")
    return Fraction(math.factorial(int(x) - 1))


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
        exponent = exact_eval(node[2], env)
        if exponent.denominator != 1:
            raise ValueError("a power with a non-integer exponent has no exact rational value")
        return exact_eval(node[1], env) ** int(exponent)
    if kind == "func" and node[1] == "abs":
        return abs(exact_eval(node[2][0], env))
    if kind == "func" and node[1] == "gamma":
        return gamma_at_integer(exact_eval(node[2][0], env))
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
