"""The module that some classes of talvoro report as their home while their API settles.

It also gathers functions whose interface may still change: the special-function constructors
``lambert_w``, ``digamma``, ``bessel_j0``, ``bessel_j1``, ``heaviside`` and ``dirac_delta``, and
the series and asymptotics functions ``puiseux_series``, ``multilimit``, ``asymptotic_expand``,
``euler_maclaurin`` and ``coefficient_asymptotics``, the same objects as the top-level
``talvoro`` functions of these names.
"""

from .talvoro import (
    asymptotic_expand,
    bessel_j0,
    bessel_j1,
    coefficient_asymptotics,
    digamma,
    dirac_delta,
    euler_maclaurin,
    heaviside,
    lambert_w,
    multilimit,
    puiseux_series,
)

__all__ = [
    "lambert_w",
    "digamma",
    "bessel_j0",
    "bessel_j1",
    "heaviside",
    "dirac_delta",
    "puiseux_series",
    "multilimit",
    "asymptotic_expand",
    "euler_maclaurin",
    "coefficient_asymptotics",
]
