"""The ``talvoro.context`` manager and the ambient domain it provides to the native module.

A context frame bundles, for the length of a ``with`` block on one thread:

* ``domain``: the domain of symbols made without an explicit one (``ExprPool.symbol`` asks
  :func:`active_domain` while any frame is open in the process);
* ``budget``: a work budget, the keyword arguments of ``push_budget`` as a dict;
* ``assumptions``: an ``Assumptions`` object made ambient for the core engines of the thread;
* ``simplify``: whether results handed to :func:`postprocess` are simplified.

Frames nest; the innermost frame that sets a domain decides it, and likewise for ``simplify``. The budget and assumption
scopes are pushed on entry and popped on exit, also when the block raises. The native module
counts open frames process-wide (``_note_context_push`` / ``_note_context_pop``) so that it can
skip this module entirely while no frame is open.
"""

import threading

from . import talvoro as _native

__all__ = ["context", "active_domain", "postprocess"]

_BUDGET_KEYS = ("wall_ms", "max_steps", "seed", "max_bytes")

_local = threading.local()


def _frames():
    frames = getattr(_local, "frames", None)
    if frames is None:
        frames = _local.frames = []
    return frames


class _Frame:
    __slots__ = ("domain", "simplify", "budget_pushed", "assumptions_pushed")

    def __init__(self, domain, simplify):
        self.domain = domain
        self.simplify = simplify
        self.budget_pushed = False
        self.assumptions_pushed = False


def _check_domain(domain):
    if domain is None or isinstance(domain, str):
        return
    domain_class = getattr(_native, "Domain", None)
    if domain_class is not None and isinstance(domain, domain_class):
        return
    raise TypeError("domain must be a str (e.g. 'real') or talvoro.Domain")


class context:
    """context(domain=None, budget=None, assumptions=None, simplify=None)

    A ``with`` block with a default symbol domain, a work budget, ambient assumptions and
    simplification of results, each only when given (None leaves the enclosing frame's domain
    and simplification in force). ``budget`` is a dict of the keyword
    arguments of ``push_budget`` (``wall_ms``, ``max_steps``, ``seed``, ``max_bytes``). The
    frame belongs to the thread that enters it and must be left on that thread. One object
    may be entered again, also while it is open: every entry opens a frame of its own.
    """

    __slots__ = ("domain", "budget", "assumptions", "simplify")

    def __init__(self, domain=None, budget=None, assumptions=None, simplify=None):
        _check_domain(domain)
        if budget is not None:
            if not isinstance(budget, dict):
                raise TypeError("budget must be a dict of push_budget keyword arguments")
            unknown = [k for k in budget if k not in _BUDGET_KEYS]
            if unknown:
                raise TypeError(f"budget has no limit named {unknown[0]!r}")
            budget = dict(budget)
        if simplify is not None and type(simplify) is not bool:
            raise TypeError("simplify must be a bool or None")
        if simplify and not hasattr(_native, "_derived_result_context_simplify"):
            raise NotImplementedError("simplify=True needs a talvoro build with result simplification")
        self.domain = domain
        self.budget = budget
        self.assumptions = assumptions
        self.simplify = simplify

    def __enter__(self):
        frame = _Frame(self.domain, self.simplify)
        try:
            if self.budget is not None:
                _native.push_budget(**self.budget)
                frame.budget_pushed = True
            if self.assumptions is not None:
                _native.push_assumptions(self.assumptions)
                frame.assumptions_pushed = True
        except BaseException:
            _undo(frame)
            raise
        _frames().append(frame)
        _native._note_context_push()
        return self

    def __exit__(self, exc_type, exc, tb):
        frames = _frames()
        if not frames:
            raise RuntimeError("talvoro.context exited on a thread where it is not open")
        frame = frames.pop()
        _native._note_context_pop()
        _undo(frame)
        return False

    def __repr__(self):
        return (f"context(domain={self.domain!r}, budget={self.budget!r}, "
                f"assumptions={self.assumptions!r}, simplify={self.simplify!r})")


def _undo(frame):
    # Assumptions were pushed after the budget, so they go first.
    try:
        if frame.assumptions_pushed:
            frame.assumptions_pushed = False
            _native.pop_assumptions()
    finally:
        if frame.budget_pushed:
            frame.budget_pushed = False
            _native.pop_budget()


def active_domain():
    """The domain of the innermost open frame of this thread that sets one, else None."""
    for frame in reversed(_frames()):
        if frame.domain is not None:
            return frame.domain
    return None


def postprocess(result):
    """``result`` as the open frames of this thread ask: simplified when the innermost frame that
    sets ``simplify`` sets it to True and the result is a ``DerivedResult``, else unchanged."""
    wanted = next((f.simplify for f in reversed(_frames()) if f.simplify is not None), False)
    if not wanted:
        return result
    derived_result = getattr(_native, "DerivedResult", None)
    if derived_result is None or not isinstance(result, derived_result):
        return result
    return _native._derived_result_context_simplify(result)
