"""The value of a talvoro expression in mpmath: an evaluator independent of the library, built
from the expression tree, for tests that check results numerically."""
import mpmath

_MP_FUNCS = {
    "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "exp": mpmath.exp, "log": mpmath.log,
    "sqrt": mpmath.sqrt, "atan": mpmath.atan, "asin": mpmath.asin, "acos": mpmath.acos,
    "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tanh": mpmath.tanh, "asinh": mpmath.asinh,
    "Si": mpmath.si, "Ci": mpmath.ci, "Ei": mpmath.ei, "Shi": mpmath.shi, "Chi": mpmath.chi,
    "li": mpmath.li, "erf": mpmath.erf, "fresnels": mpmath.fresnels, "fresnelc": mpmath.fresnelc,
    "dilog": lambda z: mpmath.polylog(2, z), "lambert_w": mpmath.lambertw, "ln": mpmath.log,
}


def to_mp(e, env, funcs=None):
    """The value of a talvoro expression in mpmath, the symbols bound by `env` (name -> value);
    `funcs` (name -> callable) adds functions to the table or overrides them."""
    table = {**_MP_FUNCS, **funcs} if funcs else _MP_FUNCS
    return _to_mp(e, env, table)


def _to_mp(e, env, funcs):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "float":
        return mpmath.mpf(node[1])
    if tag == "symbol":
        if node[1] in env:
            return env[node[1]]
        if node[1] == "pi":
            return mpmath.pi
        if node[1] == "I":
            return mpmath.mpc(0, 1)
        raise KeyError(node[1])
    if tag == "add":
        return mpmath.fsum(_to_mp(a, env, funcs) for a in node[1])
    if tag == "mul":
        r = mpmath.mpf(1)
        for a in node[1]:
            r *= _to_mp(a, env, funcs)
        return r
    if tag == "pow":
        return mpmath.power(_to_mp(node[1], env, funcs), _to_mp(node[2], env, funcs))
    if tag == "func":
        return funcs[node[1]](*[_to_mp(a, env, funcs) for a in node[2]])
    raise AssertionError(f"unexpected node {node!r}")
