"""talvoro: computer algebra in a Python extension module.

The package re-exports every name of its native module ``talvoro.talvoro``; ``__all__`` lists
them in the module's registration order. Beside them it offers the ``context`` manager
(``talvoro._context``).
"""

from .talvoro import *  # noqa: F401,F403
from .talvoro import __all__  # noqa: F401
from ._context import context  # noqa: F401
