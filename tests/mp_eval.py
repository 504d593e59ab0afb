"""The value of a talvoro expression in mpmath, by walking its tree (`Expr.node()`): independent
numerics for tests that must not evaluate an answer with talvoro's own evaluator."""
import mpmath


def _heaviside(x):
    x = mpmath.re(x)
    return mpmath.mpf(1) if x > 0 else (mpmath.mpf(0) if x < 0 else mpmath.mpf(1) / 2)


def _ellippi(n, phi, m):
    """Π(n; φ, m) as mpmath's ellippi gives it. Past the pole (real 0 < m < 1 < n, 0 < φ < π/2,
    n·sin²φ > 1) mpmath integrates R_J numerically, slowly; there the value is the Cauchy principal
    value from the pairing n ↔ m/n (with c = csc²φ),
        Π(n; φ, m) + Π(m/n; φ, m) = F(φ, m) + √c·R_C((c − 1)(c − m), (c − n)(c − m/n)),
    where m/n < 1 ≤ c puts Π(m/n; φ, m) on the regular side, plus mpmath's constant imaginary part
    −π/(2√((n − 1)(1 − m/n))) (half the residue at the pole)."""
    if all(mpmath.im(v) == 0 for v in (n, phi, m)):
        n, phi, m = mpmath.re(n), mpmath.re(phi), mpmath.re(m)
        if 0 < m < 1 < n and 0 < phi < mpmath.pi / 2 and n * mpmath.sin(phi) ** 2 > 1:
            c, w = 1 / mpmath.sin(phi) ** 2, m / n
            pv = (mpmath.ellipf(phi, m) + mpmath.sqrt(c) * mpmath.elliprc((c - 1) * (c - m), (c - n) * (c - w), pv=True)
                  - mpmath.ellippi(w, phi, m))
            return mpmath.mpc(pv, -mpmath.pi / (2 * mpmath.sqrt((n - 1) * (1 - w))))
    return mpmath.ellippi(n, phi, m)


def _round(x):
    # halves away from 0, as talvoro's round
    half = mpmath.mpf(1) / 2
    return mpmath.floor(x + half) if x >= 0 else -mpmath.floor(-x + half)


FUNCS = {
    "exp": mpmath.exp, "log": mpmath.log, "sqrt": mpmath.sqrt, "erf": mpmath.erf, "gamma": mpmath.gamma,
    "digamma": mpmath.digamma, "trigamma": lambda z: mpmath.psi(1, z), "abs": abs, "heaviside": _heaviside, "max": max, "min": min,
    "sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "atan": mpmath.atan, "asin": mpmath.asin,
    "acos": mpmath.acos, "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tanh": mpmath.tanh, "asinh": mpmath.asinh,
    "atanh": mpmath.atanh, "acosh": mpmath.acosh,
    "Si": mpmath.si, "Ci": mpmath.ci, "Ei": mpmath.ei, "Shi": mpmath.shi, "Chi": mpmath.chi, "li": mpmath.li,
    "fresnels": mpmath.fresnels, "fresnelc": mpmath.fresnelc, "dilog": lambda z: mpmath.polylog(2, z),
    "lambert_w": mpmath.lambertw,
    "floor": mpmath.floor, "ceil": mpmath.ceil, "round": _round, "sign": mpmath.sign,
    # the incomplete elliptic integrals in the parameter convention m = k²
    "EllipticF": mpmath.ellipf, "EllipticE": mpmath.ellipe, "EllipticPi": _ellippi,
    # the real cube root on the real line (negative for a negative argument)
    "cbrt": lambda z: (mpmath.sign(z) * mpmath.cbrt(abs(z)) if mpmath.im(z) == 0 else mpmath.cbrt(z)),
}


def mp_value(e, env=None, funcs=FUNCS, nodes=None):
    """e in mpmath: symbols bound by name in `env`, "pi" and the imaginary unit "I" built in, the
    functions read in `funcs` (a script that judges with other conventions passes its own table);
    `nodes` maps a kind of node that this walk does not read (a sum over the roots of a polynomial)
    to a function of the node and env that gives its value."""
    env = env or {}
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
        return mpmath.fsum(mp_value(a, env, funcs, nodes) for a in node[1])
    if tag == "mul":
        r = mpmath.mpf(1)
        for a in node[1]:
            r *= mp_value(a, env, funcs, nodes)
        return r
    if tag == "pow":
        return mpmath.power(mp_value(node[1], env, funcs, nodes), mp_value(node[2], env, funcs, nodes))
    if tag == "func":
        return funcs[node[1]](*[mp_value(a, env, funcs, nodes) for a in node[2]])
    if tag == "piecewise":
        for condition, branch in node[1]:
            if mp_holds(condition, env, funcs, nodes):
                return mp_value(branch, env, funcs, nodes)
        return mp_value(node[2], env, funcs, nodes)
    if nodes and tag in nodes:
        return nodes[tag](node, env)
    raise AssertionError(f"unexpected node {node!r}")


def mp_holds(p, env=None, funcs=FUNCS, nodes=None):
    """The truth of a predicate in mpmath, its comparisons between real values."""
    node = p.node()
    assert node[0] == "predicate", node
    kind, args = node[1], node[2]
    if kind in ("true", "false"):
        return kind == "true"
    if kind in ("and", "or", "not"):
        values = [mp_holds(a, env, funcs, nodes) for a in args]
        return all(values) if kind == "and" else any(values) if kind == "or" else not values[0]
    u, w = mp_value(args[0], env, funcs, nodes), mp_value(args[1], env, funcs, nodes)
    return {"lt": u < w, "le": u <= w, "gt": u > w, "ge": u >= w, "eq": u == w, "ne": u != w}[kind]
