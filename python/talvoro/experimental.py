"""The module that some classes of talvoro report as their home while their API settles.

It also gathers functions whose interface may still change: the special-function constructors
``lambert_w``, ``digamma``, ``bessel_j0``, ``bessel_j1``, ``heaviside`` and ``dirac_delta``, the
vector-calculus functions ``gradient``, ``divergence``, ``curl``, ``laplacian``,
``vector_laplacian``, ``dot``, ``cross`` and ``norm``, and the classes ``Coordinates`` and
``Quaternion``: the same objects as the top-level ``talvoro`` names.
"""

from .talvoro import (
    Coordinates,
    Quaternion,
    bessel_j0,
    bessel_j1,
    cross,
    curl,
    digamma,
    dirac_delta,
    divergence,
    dot,
    gradient,
    heaviside,
    lambert_w,
    laplacian,
    norm,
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
]
