"""Coordinates, the vector-calculus functions and quaternions, through talvoro.experimental.
Results are checked by evaluating them at rational or floating points against the textbook
formulas computed independently here."""

import math
from fractions import Fraction

import pytest

import talvoro
from talvoro import Matrix, PoolError, evaluate
from talvoro.experimental import (
    Coordinates,
    Quaternion,
    cross,
    curl,
    divergence,
    dot,
    gradient,
    laplacian,
    norm,
    vector_laplacian,
)
from talvoro import QuaternionError, VectorError


@pytest.fixture
def pool():
    return talvoro.ExprPool()


def num(e, b=None):
    r = evaluate(e, b or {}, mode="f64")
    assert r.status == "ok", (e, r.reason)
    return r.value


def exact(e, b=None):
    r = evaluate(e, b or {})
    assert r.status == "ok", (e, r.reason)
    return Fraction(r.value)


def test_experimental_reexports_are_the_module_objects():
    import talvoro.experimental as ex

    for name in ("gradient", "divergence", "curl", "laplacian", "vector_laplacian", "dot", "cross", "norm",
                 "Coordinates", "Quaternion"):
        assert getattr(ex, name) is getattr(talvoro, name) and name in ex.__all__
    assert Coordinates.__module__ == Quaternion.__module__ == "talvoro.experimental"


# ---------------------------------------------------------------- coordinates

def test_charts_and_their_refusals(pool):
    x, y, z = (pool.symbol(n) for n in "xyz")
    c = Coordinates.cartesian(x, y, z)
    assert (c.label, repr(c)) == ("cartesian", "Coordinates(cartesian, (x, y, z))")
    assert [str(h) for h in c.scale_factors()] == ["1", "1", "1"] and c.vars() == (x, y, z)
    r, th, ph = (pool.symbol(n) for n in ("r", "theta", "phi"))
    s = Coordinates.spherical(r, th, ph)
    assert [str(h) for h in s.scale_factors()] == ["1", "r", "(r * sin(theta))"]
    cases = [
        (lambda: Coordinates.cartesian(x, x, y), "E-VEC-002", "coordinate `x` appears twice"),
        (lambda: Coordinates.cartesian(x, y, x), "E-VEC-002", "coordinate `x` appears twice"),
        (lambda: Coordinates.cartesian(x, y, y), "E-VEC-002", "coordinate `y` appears twice"),
        (lambda: Coordinates.cylindrical(x, pool.integer(2), y), "E-VEC-003", "`2` is not a symbol"),
        (lambda: Coordinates.cartesian(x, x, pool.integer(2)), "E-VEC-002", "coordinate `x` appears twice"),
        (lambda: Coordinates.spherical(r, th, r), "E-VEC-002", "coordinate `r` appears twice"),
    ]
    for f, code, text in cases:
        with pytest.raises(VectorError) as e:
            f()
        assert e.value.code == code and text in str(e.value)
    with pytest.raises(PoolError):
        Coordinates.cartesian(x, y, talvoro.ExprPool().symbol("z"))
    with pytest.raises(TypeError):
        Coordinates.cartesian(x, y, 3.0)


def test_charts_from_embeddings(pool):
    u, v, w = (pool.symbol(n) for n in "uvw")
    c = Coordinates.from_embedding([u, v, w], [2 * u, 3 * v, w])
    assert [str(h) for h in c.scale_factors()] == ["2", "3", "1"] and c.label == "custom"
    assert Coordinates.from_embedding((u, v, w), (u, v, w), label="polar").label == "polar"
    with pytest.raises(VectorError) as e:
        Coordinates.from_embedding([u, v, w], [u + v, v, w])
    assert e.value.code == "E-VEC-004" and "tangent vectors 0 and 1 have inner product `1`" in str(e.value)
    with pytest.raises(VectorError) as e:
        Coordinates.from_embedding([u, v, w], [0, v, w])
    assert e.value.code == "E-VEC-005" and "scale factor h1 = `sqrt(0)` is identically zero" in str(e.value)
    with pytest.raises(TypeError, match=r"^Coordinates.from_embedding\(coordinates=...\) takes exactly 3 components, got 2$"):
        Coordinates.from_embedding([u, v], [u, v, w])
    with pytest.raises(TypeError, match="could not determine an ExprPool"):
        Coordinates.from_embedding([1, 2, 3], [4, 5, 6])


# ---------------------------------------------------------------- vector calculus

def test_cartesian_operators(pool):
    x, y, z = (pool.symbol(n) for n in "xyz")
    c = Coordinates.cartesian(x, y, z)
    assert exact(divergence([x, y, z], c)) == 3
    assert exact(laplacian(x**2 + y**2 + z**2, c)) == 6
    pt = {x: Fraction(1, 3), y: Fraction(2), z: Fraction(-5, 7)}
    g = gradient(x**2 * y + z, c)
    assert [exact(e, pt) for e in g] == [2 * pt[x] * pt[y], pt[x] ** 2, 1]
    F = [y * z, x * z**2, x**2 * y]
    cu = curl(F, c)
    X, Y, Z = pt[x], pt[y], pt[z]
    assert [exact(e, pt) for e in cu] == [X**2 - 2 * X * Z, Y - 2 * X * Y, Z**2 - Z]
    vl = vector_laplacian(F, c)
    assert [exact(e, pt) for e in vl] == [exact(laplacian(f, c), pt) for f in F]


def test_cylindrical_and_spherical_operators(pool):
    rho, phi, z = pool.symbol("rho", domain="positive"), pool.symbol("phi"), pool.symbol("z")
    cyl = Coordinates.cylindrical(rho, phi, z)
    zero = pool.integer(0)
    assert exact(divergence([rho, zero, zero], cyl), {rho: Fraction(3)}) == 2
    assert [exact(e, {rho: Fraction(5, 2)}) for e in gradient(rho**2, cyl)] == [5, 0, 0]
    # ∇²(0, ρ, 0) = 0 in cylindrical coordinates, although the componentwise Laplacian is 1/ρ.
    pt = {rho: Fraction(7, 3), phi: Fraction(1, 2), z: Fraction(1)}
    assert [exact(e, pt) for e in vector_laplacian([zero, rho, zero], cyl)] == [0, 0, 0]
    assert exact(laplacian(rho, cyl), pt) == 1 / pt[rho]
    r, th, ph = pool.symbol("r", domain="positive"), pool.symbol("theta"), pool.symbol("phi2")
    sph = Coordinates.spherical(r, th, ph)
    spt = {r: 1.7, th: 0.9, ph: 0.3}
    assert abs(num(laplacian(1 / r, sph), spt)) < 1e-12
    assert math.isclose(num(curl([zero, zero, r * talvoro.sin(th)], sph)[0], spt), 2 * math.cos(0.9), rel_tol=1e-12)
    assert math.isclose(num(divergence([pool.integer(1), zero, zero], sph), spt), 2 / 1.7, rel_tol=1e-12)
    assert [num(e, spt) for e in gradient(r**2, sph)] == pytest.approx([3.4, 0, 0])


def test_algebra_and_refusals(pool):
    x = pool.symbol("x")
    one, zero = pool.integer(1), pool.integer(0)
    assert [str(e) for e in cross([one, 0, 0], [0, 1, 0])] == ["0", "0", "1"]
    assert str(norm([pool.integer(3), 4, 0])) == "5"
    assert exact(dot([x, 2, 3], [4, 5, 6]), {x: Fraction(1, 2)}) == 2 + 10 + 18
    with pytest.raises(TypeError, match=r"^dot\(a, b\) could not determine an ExprPool: at least one component must be an Expr$"):
        dot([1, 2, 3], [4, 5, 6])
    with pytest.raises(TypeError, match=r"^cross\(a, b\) takes exactly 3 components, got 2$"):
        cross([x, 1], [1, 2, 3])
    with pytest.raises(PoolError):
        dot([x, 1, 2], [talvoro.ExprPool().symbol("y"), 1, 2])
    c = Coordinates.cartesian(x, pool.symbol("y"), pool.symbol("z"))
    with pytest.raises(TypeError, match=r"^curl\(field=...\) takes exactly 3 components, got 2$"):
        curl([x, x], c)
    f = pool.func("mystery_fn", [x])
    for call in (lambda: gradient(f, c), lambda: divergence([f, zero, zero], c), lambda: laplacian(f, c),
                 lambda: curl([zero, f, zero], c), lambda: vector_laplacian([f, zero, zero], c)):
        with pytest.raises(VectorError) as e:
            call()
        assert e.value.code == "E-VEC-001" and str(e.value).startswith("[E-VEC-001] could not differentiate a field component: ")


# ---------------------------------------------------------------- quaternions

def qnum(q, b=None):
    return [num(e, b) for e in q.components()]


def test_quaternion_algebra(pool):
    i, j, k = (Quaternion(0, 1, 0, 0, pool=pool), Quaternion(0, 0, 1, 0, pool=pool), Quaternion(0, 0, 0, 1, pool=pool))
    one = Quaternion.identity(pool)
    assert i * j == k and j * i == -k and i * i == -one and j * k == i
    assert i * j != j * i and (i != 5) is True and not (i == 5)
    with pytest.raises(TypeError):
        i < j  # noqa: B015
    with pytest.raises(TypeError):
        i + 1
    with pytest.raises(TypeError):
        2 * i
    assert repr(i) == "Quaternion(0, 1, 0, 0)"
    with pytest.raises(TypeError, match="^Quaternion could not determine an ExprPool: pass at least one Expr component, or the pool= keyword$"):
        Quaternion(1, 2, 3, 4)
    with pytest.raises(PoolError):
        i + Quaternion(0, 1, 0, 0, pool=talvoro.ExprPool())
    # |pq|² = |p|²|q|² at a rational point for symbolic components.
    a, b, c, d = (pool.symbol(n) for n in "abcd")
    p, q = Quaternion(a, b, c, d), Quaternion(d, a, 2, b)
    pt = {a: Fraction(1, 2), b: Fraction(-3), c: Fraction(2, 7), d: Fraction(5)}
    assert exact((p * q).norm_squared(), pt) == exact(p.norm_squared(), pt) * exact(q.norm_squared(), pt)
    assert [exact(e, pt) for e in (p * p.inverse()).components()] == [1, 0, 0, 0]
    assert [exact(e, pt) for e in (p - p).components()] == [0, 0, 0, 0]
    assert p.conjugate().w == a  # the scalar part is passed through unchanged


def test_quaternion_rotations(pool):
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    q = Quaternion(2, 0, 0, 0, pool=pool)
    assert [str(e) for e in q.rotate([x, y, z])] == ["x", "y", "z"]
    theta = pool.rational(1, 3)
    r = Quaternion.from_axis_angle([0, 0, pool.integer(1)], theta)
    v = [num(e) for e in r.rotate([1, 0, 0])]
    assert v == pytest.approx([math.cos(1 / 3), math.sin(1 / 3), 0], abs=1e-15)
    m = r.to_rotation_matrix()
    assert isinstance(m, Matrix) and m.shape() == (3, 3)
    mv = [sum(num(m.get(a, b)) * [1.0, 2.0, -1.0][b] for b in range(3)) for a in range(3)]
    assert mv == pytest.approx([num(e) for e in r.rotate([1, 2, -1])], abs=1e-14)
    back = Quaternion.from_rotation_matrix(m)
    assert qnum(back) == pytest.approx(qnum(r), abs=1e-12)
    axis, angle = Quaternion.from_axis_angle([0, 0, pool.integer(2)], theta).to_axis_angle()
    assert [num(e) for e in axis] == pytest.approx([0, 0, 1])
    assert str(angle).startswith("(2 * atan2(") and str(angle).endswith(", cos(1/6)))")


def test_quaternion_refusals(pool):
    zero = Quaternion(0, 0, 0, 0, pool=pool)
    with pytest.raises(QuaternionError) as e:
        zero.inverse()
    assert e.value.code == "E-QUAT-001" and "[E-QUAT-001] quaternion has zero norm (|q|² = `0`); it has no inverse" in str(e.value)
    x = pool.symbol("x")
    u = Quaternion(talvoro.abs(x) - x, 0, 0, 0)
    for call in (u.inverse, u.normalize, lambda: u.rotate([1, 2, 3]), u.to_rotation_matrix):
        with pytest.raises(QuaternionError, match="could not be shown to be non-zero, and this operation divides by it"):
            call()
    u.norm_squared(), u.conjugate(), u * u  # no division, no refusal
    with pytest.raises(QuaternionError) as e:
        Quaternion.identity(pool).to_axis_angle()
    assert e.value.code == "E-QUAT-002" and str(e.value).startswith("[E-QUAT-002] `1 + 0i + 0j + 0k` has zero vector part")
    with pytest.raises(QuaternionError, match="quaternion has zero norm"):
        Quaternion.from_axis_angle([0, 0, pool.integer(0)], x)
    with pytest.raises(TypeError, match=r"^Quaternion.rotate\(v\) takes exactly 3 components, got 2$"):
        zero.rotate([1, 2])
    i = pool.integer
    cases = [
        (Matrix([[i(1), 0], [0, 1], [0, 0]]), "expected a 3×3 matrix, got 3×2"),
        (Matrix([[i(1), 0, 0], [0, 1, x], [0, 0, 1]]), "entry (1,2) = `x` is not a finite number"),
        (Matrix([[i(2), 0, 0], [0, 1, 0], [0, 0, 1]]), "columns are not orthonormal: worst |RᵀR − I| entry is 3.000e0 (tolerance 1e-9)"),
        (Matrix([[i(1), 0, 0], [0, 1, 0], [0, 0, -1]]), "det R = -1.000000, not +1"),
    ]
    for m, text in cases:
        with pytest.raises(QuaternionError) as e:
            Quaternion.from_rotation_matrix(m)
        assert e.value.code == "E-QUAT-003" and text in str(e.value)
    ident = Quaternion.from_rotation_matrix(Matrix([[i(1), 0, 0], [0, 1, 0], [0, 0, 1]]))
    assert [str(c) for c in ident.components()][0].startswith("1.0") and qnum(ident) == [1.0, 0.0, 0.0, 0.0]
    half = Quaternion.from_rotation_matrix(Matrix([[i(1), 0, 0], [0, -1, 0], [0, 0, -1]]))
    assert qnum(half) == [0.0, 1.0, 0.0, 0.0]
