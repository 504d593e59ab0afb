"""A tour of talvoro: build expressions in a pool, print them, bound and cancel work, and keep
them in pool files and pickles."""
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
