"""Pickling support for pools and expressions, called by the native module's ``__reduce__``.

A pool pickles as a token that names it, never as its node table: a random 128-bit value,
given to the pool the first time it is pickled and kept in a process-wide weak registry. An
expression pickles as its pool plus the bytes of its reachable DAG.

Unpickling a token yields the live pool that holds it in this process, if there is one (the
pool that was pickled, or a pool made by an earlier unpickling of the same token); otherwise a
new, empty pool, which takes over the token so that later unpicklings of it land there too.
Each expression is then re-interned from its DAG bytes into the pool its token resolved to.
A ``DerivedResult`` pickles the same way: its pool, the DAG bytes of every expression its record
names, and a state of plain values that places them (value, log, variable, certificate source).
Because ``pickle`` memoises the pool object, a pickle reduces and rebuilds its pool once, so
every expression of one pickle lands in one pool, and expressions unpickled in the process
they came from are equal to the originals.

The registry holds pools weakly: a token outlives its pool only as a name that, once the
pool is gone, makes the next unpickling start a new pool.
"""

import secrets
import threading
import weakref

_TOKEN_BYTES = 16

_lock = threading.Lock()
_token_of = weakref.WeakKeyDictionary()    # pool -> token
_pool_of = weakref.WeakValueDictionary()   # token -> pool


def _pool_class():
    from .talvoro import ExprPool
    return ExprPool


def _token_for(pool):
    with _lock:
        token = _token_of.get(pool)
        if token is None:
            token = secrets.token_bytes(_TOKEN_BYTES)
            _token_of[pool] = token
            _pool_of[token] = pool
        return token


def _reduce_pool(pool):
    """The reduce value of an ``ExprPool``: rebuilt by ``_restore_pool`` from its token."""
    return (_restore_pool, (_token_for(pool),))


def _restore_pool(token):
    """The live pool named by ``token``, or a new pool that takes the token over."""
    if type(token) is not bytes or len(token) != _TOKEN_BYTES:
        raise ValueError("malformed ExprPool pickle: the pool token must be %d bytes" % _TOKEN_BYTES)
    with _lock:
        pool = _pool_of.get(token)
        if pool is None:
            pool = _pool_class()()
            _token_of[pool] = token
            _pool_of[token] = pool
        return pool


def _reduce_expr(pool, data):
    """The reduce value of an ``Expr``: its pool (pickled once per pickle) and its DAG bytes."""
    return (_restore_expr, (pool, data))


def _restore_expr(pool, data):
    """Re-interns the expression held by ``data`` into ``pool``."""
    if type(pool) is not _pool_class():
        raise TypeError("malformed Expr pickle: expected an ExprPool, got %s" % type(pool).__name__)
    return pool._expr_from_dag(data)


def _reduce_derived(pool, data, state):
    """The reduce value of a ``DerivedResult``: its pool, the DAG bytes of the expressions of its
    record and the state that places them."""
    return (_restore_derived, (pool, data, state))


def _restore_derived(pool, data, state):
    """Rebuilds the ``DerivedResult`` described by ``data`` and ``state`` in ``pool``."""
    if type(pool) is not _pool_class():
        raise TypeError("malformed DerivedResult pickle: expected an ExprPool, got %s" % type(pool).__name__)
    return pool._derived_from_dag(data, state)
