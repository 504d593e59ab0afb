"""Seeded random linear systems whose coefficients have degree at most one in six parameters, and
the judgement of an answer by exact arithmetic at rational points of the parameters.

Each coefficient of an unknown, and each constant term, is an affine form c0 + Σ c_p·p in the
parameters a, b, c, d, k, l (a few of them at a time, small integer coefficients); some are zero.
The shapes, for n unknowns:

    square        n independent equations (one solution)
    over          n independent equations and two more that are rational combinations of them
                  (consistent, one solution)
    singular      n − 1 independent equations and one combination of them (a line of solutions)
    under         n − 2 independent equations
    inconsistent  as "over", with the constant term of one combination changed: no solution for
                  generic parameters
    singular_inconsistent
                  as "singular", with the combination's constant term changed

A combination of rows of degree one has degree one, so every shape stays in the family.

An answer is judged at rational points of the parameters at which no recorded side condition
vanishes (the answer claims nothing elsewhere): a solution list must hold one solution that makes
every equation exactly 0 where the system has exactly one; [] must come where the system is
inconsistent; a GroebnerBasis must have, after specialisation, exactly the solutions of the
system: it is then a system of linear equations whose augmented rows span the same space as the
system's. Two points are tried. SolverError and BudgetExceededError count as refusals.
"""
import random
import re
import time
from fractions import Fraction

import talvoro as t
from exact_eval import exact_eval

PARAMS = "abcdkl"
SHAPES = ["square", "over", "singular", "under", "inconsistent", "singular_inconsistent"]


def _affine(rng, zero_probability):
    """An affine form {parameter or None: coefficient}; {} is zero."""
    if rng.random() < zero_probability:
        return {}
    form = {}
    if rng.random() < 0.6:
        form[None] = Fraction(rng.choice([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5]))
    for p in rng.sample(PARAMS, rng.choice([0, 1, 1, 2])):
        form[p] = Fraction(rng.choice([-3, -2, -1, 1, 2, 3]))
    return form or {None: Fraction(rng.choice([-2, -1, 1, 2]))}


def _row(rng, n, zero_probability, unknowns=None):
    """n coefficients and a constant term; at least one coefficient is non-zero. With `unknowns`,
    exactly that many coefficients are non-zero."""
    if unknowns is not None:
        held = set(rng.sample(range(n), min(n, unknowns)))
        return [_affine(rng, 0.0) if j in held else {} for j in range(n)] + [_affine(rng, 0.2)]
    while True:
        row = [_affine(rng, zero_probability) for _ in range(n)] + [_affine(rng, 0.2)]
        if any(row[:n]):
            return row


def _combine(rows, weights):
    out = [{} for _ in rows[0]]
    for row, w in zip(rows, weights):
        for j, form in enumerate(row):
            for key, c in form.items():
                out[j][key] = out[j].get(key, 0) + w * c
    return [{k: c for k, c in form.items() if c} for form in out]


def _combination(rng, rows):
    chosen = rng.sample(range(len(rows)), min(len(rows), rng.choice([2, 2, 3])))
    weights = [Fraction(rng.choice([-3, -2, -1, 1, 2, 3]), rng.choice([1, 1, 2])) for _ in chosen]
    return _combine([rows[i] for i in chosen], weights)


def _perturb(rng, row):
    row = [dict(f) for f in row]
    extra = _affine(rng, 0.0)
    for key, c in extra.items():
        row[-1][key] = row[-1].get(key, 0) + c
    row[-1] = {k: c for k, c in row[-1].items() if c}
    return row


def random_system(rng, shape, n, sparse=False):
    """The rows of a system of the given shape in n unknowns (each row: n affine forms, then the
    constant term). Sparse: each independent row holds two or three unknowns."""
    zero_probability = rng.choice([0.3, 0.45, 0.6])
    independent = {"under": n - 2, "singular": n - 1, "singular_inconsistent": n - 1}.get(shape, n)
    rows = [_row(rng, n, zero_probability, rng.choice([2, 3]) if sparse else None) for _ in range(independent)]
    if shape in ("over", "inconsistent"):
        rows += [_combination(rng, rows) for _ in range(2)]
        if shape == "inconsistent":
            rows[-1] = _perturb(rng, rows[-1])
    elif shape in ("singular", "singular_inconsistent"):
        rows.append(_combination(rng, rows))
        if shape == "singular_inconsistent":
            rows[-1] = _perturb(rng, rows[-1])
    rng.shuffle(rows)
    return rows


def form_text(form):
    """An affine form as text (valid Python and SymPy)."""
    parts = []
    for key, c in sorted(form.items(), key=lambda kv: (kv[0] is not None, kv[0] or "")):
        coeff = f"({c.numerator}/{c.denominator})" if c.denominator != 1 else f"({c.numerator})"
        parts.append(coeff if key is None else f"{coeff}*{key}")
    return " + ".join(parts) if parts else "0"


def system_texts(rows, n):
    """The equations as text, and the names of the unknowns u0 … u(n−1)."""
    us = [f"u{j}" for j in range(n)]
    eqs = []
    for row in rows:
        terms = [f"({form_text(f)})*{us[j]}" for j, f in enumerate(row[:n]) if f]
        if row[n]:
            terms.append(f"({form_text(row[n])})")
        eqs.append(" + ".join(terms) if terms else "0")
    return eqs, us


def talvoro_system(pool, rows, n):
    """The equations in the pool, the unknowns and the parameters (all six, by name)."""
    us = [pool.symbol(f"u{j}") for j in range(n)]
    ps = {p: pool.symbol(p) for p in PARAMS}

    def form(f):
        out = pool.integer(0)
        for key, c in f.items():
            out = out + (c if key is None else c * ps[key])
        return out

    eqs = []
    for row in rows:
        e = pool.integer(0)
        for j in range(n):
            if row[j]:
                e = e + form(row[j]) * us[j]
        if row[n]:
            e = e + form(row[n])
        eqs.append(e)
    return eqs, us, ps


def _value(form, point):
    return sum((c if key is None else c * point[key] for key, c in form.items()), Fraction(0))


def rank(matrix):
    """The rank of a matrix of Fractions (rows as lists), by elimination."""
    m = [list(r) for r in matrix]
    r = 0
    cols = len(m[0]) if m else 0
    for c in range(cols):
        pivot = next((i for i in range(r, len(m)) if m[i][c] != 0), None)
        if pivot is None:
            continue
        m[r], m[pivot] = m[pivot], m[r]
        for i in range(len(m)):
            if i != r and m[i][c] != 0:
                f = m[i][c] / m[r][c]
                m[i] = [x - f * y for x, y in zip(m[i], m[r])]
        r += 1
    return r


def augmented_at(rows, n, point):
    """[A | b] at the point, for A·u + b = 0."""
    return [[_value(f, point) for f in row] for row in rows]


def _condition_value(text, point):
    assert text.endswith(" ≠ 0"), text
    source = re.sub(r"\d+", lambda m: f"F({m.group(0)})", text[: -len(" ≠ 0")].replace("^", "**"))
    return eval(source, {"__builtins__": {}, "F": Fraction}, dict(point))


def random_point(rng):
    return {p: Fraction(rng.choice([-1, 1]) * rng.randint(1, 40), rng.randint(1, 23)) for p in PARAMS}


class _NotLinear(Exception):
    pass


def _linear_form(expr, names, point):
    """The expression at the point of the parameters as {unknown name or None: Fraction}, read
    structurally; _NotLinear when it has degree above one in the unknowns."""
    node = expr.node()
    kind = node[0]
    if kind == "symbol":
        return {node[1]: Fraction(1)} if node[1] in names else {None: point[node[1]]}
    if kind in ("integer", "rational"):
        return {None: exact_eval(expr, {})}
    if kind == "add":
        out = {}
        for a in node[1]:
            for k, v in _linear_form(a, names, point).items():
                out[k] = out.get(k, 0) + v
        return out
    if kind == "mul":
        out = {None: Fraction(1)}
        for a in node[1]:
            f = _linear_form(a, names, point)
            if set(out) - {None} and set(f) - {None}:
                raise _NotLinear
            if set(f) - {None}:
                out, f = f, out
            c = f.get(None, Fraction(0))
            out = {k: v * c for k, v in out.items()}
        return out
    if kind == "pow":
        base = _linear_form(node[1], names, point)
        exponent = exact_eval(node[2], {})
        if exponent == 1:
            return base
        if set(base) - {None}:
            raise _NotLinear
        return {None: base.get(None, Fraction(0)) ** int(exponent)}
    raise _NotLinear


def _linear_row(expr, us, point):
    """The generator, specialised at the point, as an augmented row [coefficients | constant];
    None when it is not of degree one in the unknowns."""
    names = [str(u) for u in us]
    try:
        form = _linear_form(expr, set(names), point)
    except _NotLinear:
        return None
    return [form.get(u, Fraction(0)) for u in names] + [form.get(None, Fraction(0))]


def judge(rows, n, answer, conditions, rng):
    """("right" | "wrong", detail) for an answer (a list of solution dicts, or a GroebnerBasis) and
    the side conditions that came with it."""
    points = []
    for _ in range(60):
        point = random_point(rng)
        try:
            if all(_condition_value(c, point) != 0 for c in conditions):
                points.append(point)
        except ZeroDivisionError:
            continue
        if len(points) == 2:
            break
    if len(points) < 2:
        return "wrong", f"side conditions that hold nowhere tried: {conditions}"
    for point in points:
        aug = augmented_at(rows, n, point)
        r_a, r_ab = rank([row[:n] for row in aug]), rank(aug)
        if isinstance(answer, list):
            if not answer:
                if r_ab == r_a:
                    return "wrong", "[] for a consistent system"
                continue
            if len(answer) != 1 or r_a != n or r_ab != n:
                return "wrong", f"{len(answer)} solutions, rank {r_a}/{r_ab} of {n}"
            [sol] = answer
            us = list(sol)
            try:
                values = [exact_eval(sol[u], point) for u in us]
            except ZeroDivisionError:
                return "wrong", "a value has a pole where the conditions hold"
            for row in aug:
                if sum(c * v for c, v in zip(row, values)) + row[n] != 0:
                    return "wrong", "a solution fails an equation"
            continue
        if not isinstance(answer, t.GroebnerBasis):
            return "wrong", f"unexpected answer {answer!r}"
        if r_a != r_ab:
            return "wrong", "a basis for an inconsistent system"
        us = [v for v in answer.variables()][:n]
        exprs = answer.to_exprs()
        generators = []
        for g in exprs:
            try:
                row = _linear_row(g, us, point)
            except ZeroDivisionError:
                return "wrong", "a generator has a pole where the conditions hold"
            if row is None:
                generators = None
                break
            generators.append(row)
        if generators is None:
            # a basis of the ideal over the parameters as ring variables may hold products of
            # unknowns: judged by its zero set at the point
            verdict = _judge_nonlinear_basis(aug, n, exprs, us, point)
            if verdict:
                return "wrong", verdict
        elif rank(generators) != r_ab or rank(aug + generators) != r_ab:
            return "wrong", f"basis of rank {rank(generators)} spans another space (system rank {r_ab})"
    return "right", ""


def _judge_nonlinear_basis(aug, n, exprs, us, point):
    """None when the generators, specialised at the point, have exactly the solutions of the
    system there (they vanish on its solution space, and every equation lies in their ideal);
    else the reason."""
    import sympy
    su = sympy.symbols([str(u) for u in us])
    names = {**{str(u): s for u, s in zip(us, su)}, **{p: sympy.Rational(v.numerator, v.denominator)
                                                      for p, v in point.items()}}
    gens = [sympy.expand(sympy.sympify(str(g).replace("^", "**"), locals=names)) for g in exprs]
    equations = [sum(sympy.Rational(c.numerator, c.denominator) * s for c, s in zip(row[:n], su))
                 + sympy.Rational(row[n].numerator, row[n].denominator) for row in aug]
    solution = sympy.linsolve(equations, su)
    [values] = list(solution)
    for g in gens:
        if sympy.expand(g.subs(dict(zip(su, values)), simultaneous=True)) != 0:
            return "a generator does not vanish on the solutions"
    basis = sympy.groebner([g for g in gens if g != 0], *su, order="lex")
    for e in equations:
        if basis.reduce(e)[1] != 0:
            return "an equation is not in the ideal of the basis"
    return None


def cases(seed, count, sizes=(4, 5, 6, 7, 8), shapes=SHAPES, sparse=False):
    """count systems per (shape, size): (shape, n, rows)."""
    rng = random.Random(seed)
    out = []
    for shape in shapes:
        for n in sizes:
            for _ in range(count):
                out.append((shape, n, random_system(rng, shape, n, sparse)))
    return out


def solve_and_judge(rows, n, seed, wall_ms=None):
    """The verdict ("right", "wrong" or "refused"), its detail and the seconds solve took, for
    one system."""
    pool = t.ExprPool()
    eqs, us, _ = talvoro_system(pool, rows, n)
    if wall_ms is not None:
        t.push_budget(wall_ms=wall_ms)
    start = time.perf_counter()
    try:
        answer = t.solve(eqs, us)
    except (t.SolverError, t.BudgetExceededError) as e:
        return "refused", str(e).split("\n")[0], time.perf_counter() - start
    finally:
        if wall_ms is not None:
            t.pop_budget()
    seconds = time.perf_counter() - start
    return (*judge(rows, n, answer, t.solve_side_conditions(), random.Random(seed)), seconds)
