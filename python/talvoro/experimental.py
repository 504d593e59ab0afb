"""The module that some classes of talvoro report as their home while their API settles.

It also gathers functions whose interface may still change: the special-function constructors
``lambert_w``, ``digamma``, ``bessel_j0``, ``bessel_j1``, ``heaviside`` and ``dirac_delta``, the
same objects as the top-level ``talvoro`` functions of these names.
"""

from .talvoro import bessel_j0, bessel_j1, digamma, dirac_delta, heaviside, lambert_w

__all__ = ["lambert_w", "digamma", "bessel_j0", "bessel_j1", "heaviside", "dirac_delta"]
