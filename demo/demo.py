"""A tour of talvoro: build expressions in a pool, print them, simplify, differentiate, expand
and take limits, work with exact matrices, enclose values rigorously, compile to native code,
bound and cancel work, and keep expressions in pool files and pickles."""
import os
import pickle
import sys
import tempfile

import talvoro as tv

pool = tv.ExprPool()
x = pool.symbol("x")
alpha = pool.symbol("alpha", "positive")
n = pool.symbol("n", tv.Domain.Integer)
zero = pool.integer(0)


def show(title, e):
    print(f"{title}\n  text:    {e}\n  unicode: {e.display_unicode()}\n  latex:   {e.display_latex()}")


# Hash-consing: equal expressions are one node, so equality is a comparison of ids.
identity = tv.sin(x) ** 2 + tv.cos(x) ** 2
again = tv.cos(x) ** 2 + tv.sin(x) ** 2
print(f"sin(x)^2 + cos(x)^2 built twice is one node: {identity == again}\n")

show("identity", identity)
show("quotient", (x + pool.rational(1, 2) * n) / (alpha - x))
show("gaussian", tv.exp(-x ** 2) * tv.sqrt(alpha))
show("absolute value", tv.piecewise([(pool.ge(x, zero), x)], -x))
show("statement", tv.Forall(x, pool.ge(x ** 2, zero)))
show("x -> alpha + 1 in the quotient", tv.subs((x + n) / (alpha - x), {x: alpha + 1}))

# Exact numbers of any size, floats of any precision.
print(f"\nexact integers of any size: 2^200 = {pool.integer(2 ** 200)}")
print(f"0.1 as a float of 100 bits: {pool.float(0.1, 100)}")

# Simplification and differentiation return the value with the log of the steps taken.
print(f"\nsin(x)^2 + cos(x)^2 simplifies to {tv.simplify_trig(identity).value}")
print(f"(x + 1)^3 expanded: {tv.simplify_expanded((x + 1) ** 3).value}")
derivative = tv.diff(tv.exp(x) * tv.sin(x), x)
print(f"d/dx exp(x) sin(x) = {derivative.value}")

# Series with exact coefficients, and limits (at +infinity by comparing exponential growth).
print(f"tan(sin x) - sin(tan x) = {tv.series(tv.tan(tv.sin(x)) - tv.sin(tv.tan(x)), x, zero, 10)}")
infinity = pool.pos_infinity()
print(f"limit of x (exp(1/x) - 1) at +infinity: {tv.limit(x * (tv.exp(1 / x) - 1), x, infinity).value}")
print(f"limit of exp(x + 1) - 2 exp(x) at +infinity: {tv.limit(tv.exp(x + 1) - 2 * tv.exp(x), x, infinity).value}")
print(f"integral of x^2 exp(-x) over [0, +infinity): {tv.integrate_definite(x ** 2 * tv.exp(-x), x, zero, infinity).value}")

# Exact linear algebra.
m = tv.Matrix([[pool.integer(2), pool.integer(1)], [pool.integer(1), pool.integer(2)]])
print(f"det {m} = {m.det()}, eigenvalues with multiplicities {m.eigenvals()}")

# Validated numerics: every enclosure is a theorem, not an estimate.
print(f"integral of exp(-x^2) over [0, 1] lies in {tv.verified_integral(tv.exp(-x ** 2), x, 0, 1)}")
print(f"x^2 - x + 1 > 0 on [-10, 10]: {tv.verified_sign(x ** 2 - x + 1, [(x, -10, 10)], 'positive')}")

# Compiled evaluation.
compiled = tv.compile_expr(tv.sin(x) * tv.exp(-x), [x], expected_evals=1000)
print(f"compiled sin(x) exp(-x) at 0.5 ({compiled}): {compiled([0.5])}")

# Errors carry a stable code and a remediation.
try:
    x + tv.ExprPool().symbol("x")
except tv.PoolError as err:
    print(f"\nmixing pools is refused: {str(err).splitlines()[0]}")
    print(f"  remediation: {err.remediation}")

with tempfile.TemporaryDirectory() as tmp:
    # A pool file holds the whole pool; saving is atomic.
    path = os.path.join(tmp, "demo.pool")
    big = pool.add([pool.integer(k) * x ** k for k in range(1, 50001)])
    pool.save_to(path)
    loaded = tv.ExprPool.load_from(path)
    print(f"\nsaved a pool holding a sum of {len(big.node()[1])} terms and loaded it into a new pool")

    # Long work stops at its next checkpoint when cancellation is requested (from any thread).
    tv.request_cancel()
    try:
        tv.ExprPool.load_from(path)
    except tv.BudgetExceededError as err:
        print(f"a cancelled load stops with {err.code}: {str(err).splitlines()[0]}")
    finally:
        tv.clear_cancel()

    # ... and when the thread's budget runs out.
    tv.push_budget(max_steps=2)
    try:
        tv.ExprPool.load_from(path)
    except tv.BudgetExceededError as err:
        print(f"a load under a step budget stops with {err.code}")
    finally:
        tv.pop_budget()

# A pickle carries only the expression's own nodes and lands back in the live pool.
restored = pickle.loads(pickle.dumps(identity))
print(f"\npickled and restored: {restored == identity}")
print(f"talvoro {tv.version()} on Python {sys.version.split()[0]}")
