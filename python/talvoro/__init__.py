"""talvoro: computer algebra in a Python extension module.

The package re-exports every name of its native module ``talvoro.talvoro``; ``__all__`` lists
them in the module's registration order. Beside them it offers the ``context`` manager
(``talvoro._context``) and ``numpy_eval``, which evaluates a compiled function over numpy arrays.
"""

from .talvoro import *  # noqa: F401,F403
from .talvoro import __all__  # noqa: F401
from ._context import context  # noqa: F401


def numpy_eval(f, *arrays):
    """Evaluates the CompiledFn ``f`` over numpy arrays, one array per input of ``f``.

    The arrays (and anything numpy converts, scalars included) are broadcast against each other
    to one shape and read as C-contiguous float64; the points are evaluated in parallel by
    ``f.call_batch_buffer_par`` and the values are returned as a float64 array of that shape
    (NaN where the expression has no value).
    """
    import numpy as np

    columns = np.broadcast_arrays(*[np.asarray(a, dtype=np.float64) for a in arrays])
    shape = columns[0].shape if columns else ()
    columns = [np.ascontiguousarray(c) for c in columns]
    out = np.empty(shape, dtype=np.float64)
    f.call_batch_buffer_par(columns, out)
    return out
