"""The module that some classes of talvoro report as their home while their API settles.

It also gathers functions whose interface may still change: the special-function constructors
``lambert_w``, ``digamma``, ``bessel_j0``, ``bessel_j1``, ``heaviside`` and ``dirac_delta``, the
vector-calculus functions ``gradient``, ``divergence``, ``curl``, ``laplacian``,
``vector_laplacian``, ``dot``, ``cross`` and ``norm``, the classes ``Coordinates`` and
``Quaternion``, and the series and asymptotics functions ``puiseux_series``, ``multilimit``,
``asymptotic_expand``, ``euler_maclaurin`` and ``coefficient_asymptotics``, the Risch–Norman
entry ``integrate_parallel_risch``, the telescoping functions ``q_zeilberger``,
``cyclotomic_polynomial``, ``telescope2d`` and ``telescope_md``, and the recurrence asymptotics
``asymptotics_from_recurrence``: the same objects as the top-level ``talvoro`` names.
"""

from .talvoro import (
    Coordinates,
    Quaternion,
    asymptotic_expand,
    asymptotics_from_recurrence,
    bessel_j0,
    bessel_j1,
    coefficient_asymptotics,
    cross,
    cyclotomic_polynomial,
    curl,
    digamma,
    dirac_delta,
    divergence,
    dot,
    euler_maclaurin,
    gradient,
    integrate_parallel_risch,
    heaviside,
    lambert_w,
    laplacian,
    multilimit,
    norm,
    puiseux_series,
    q_zeilberger,
    telescope2d,
    telescope_md,
    vector_laplacian,
)

__all__ = [
    "lambert_w",
    "digamma",
    "bessel_j0",
    "bessel_j1",
    "heaviside",
    "dirac_delta",
    "gradient",
    "divergence",
    "curl",
    "laplacian",
    "vector_laplacian",
    "dot",
    "cross",
    "norm",
    "Coordinates",
    "Quaternion",
    "puiseux_series",
    "multilimit",
    "asymptotic_expand",
    "euler_maclaurin",
    "coefficient_asymptotics",
    "integrate_parallel_risch",
    "q_zeilberger",
    "cyclotomic_polynomial",
    "telescope2d",
    "telescope_md",
    "asymptotics_from_recurrence",
]
