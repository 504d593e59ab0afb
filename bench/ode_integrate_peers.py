"""Numeric ODE integration against SciPy and NumPy, in one run.

    PYTHONPATH=build/python python3 bench/ode_integrate_peers.py [--repeat 5]

SciPy and NumPy are needed (`pip install scipy numpy`). Six problems: the harmonic oscillator,
Van der Pol (mu = 1), Lotka-Volterra, a Kepler orbit of eccentricity 0.5, the pendulum and a
linear chain of 20 states, each over [0, 20] (Lotka-Volterra [0, 15]).

  rk45   talvoro.experimental.ode_integrate_rk45 against scipy.integrate.solve_ivp(method="RK45")
         at equal rtol/atol, 1e-6/1e-9 and 1e-10/1e-12 (h_max unbounded for both sides);
  rk4    talvoro.experimental.ode_integrate_rk4 against a fixed-step RK4 loop over NumPy arrays
         with the same step h = 0.01.

Times include everything a call does: talvoro compiles the vector field inside every call; SciPy
and NumPy call a Python function per stage. The ODE objects and the NumPy right-hand sides are
built outside the timed region. Each line prints the best-of time of both sides, the ratio
peer / talvoro (above 1: talvoro is faster) and the largest deviation of each side's final
state from scipy's DOP853 at rtol = atol = 1e-13.
"""
import argparse
import math
import time

import numpy as np
from scipy.integrate import solve_ivp

import talvoro
from talvoro import experimental as ex


def best_of(repeat, fn):
    best = math.inf
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def problems(pool):
    t = pool.symbol("t")
    out = []

    x, v = pool.symbol("x"), pool.symbol("v")
    out.append(("harmonic oscillator", talvoro.ODE([x, v], [v, -x], t), [1.0, 0.0], 20.0,
                lambda _t, y: np.array([y[1], -y[0]])))

    mu = 1.0
    out.append(("Van der Pol mu=1", talvoro.ODE([x, v], [v, mu * (1 - x**2) * v - x], t), [2.0, 0.0], 20.0,
                lambda _t, y: np.array([y[1], mu * (1 - y[0] ** 2) * y[1] - y[0]])))

    a, b, c, d = 1.5, 1.0, 3.0, 1.0
    u, w = pool.symbol("u"), pool.symbol("w")
    out.append(("Lotka-Volterra", talvoro.ODE([u, w], [a * u - b * u * w, -c * w + d * u * w], t), [10.0, 5.0], 15.0,
                lambda _t, y: np.array([a * y[0] - b * y[0] * y[1], -c * y[1] + d * y[0] * y[1]])))

    e = 0.5
    qx, qy, px, py = (pool.symbol(n) for n in ("qx", "qy", "px", "py"))
    r3 = (qx**2 + qy**2) ** pool.rational(3, 2)

    def kepler(_t, y):
        r = (y[0] ** 2 + y[1] ** 2) ** 1.5
        return np.array([y[2], y[3], -y[0] / r, -y[1] / r])

    out.append(("Kepler e=0.5", talvoro.ODE([qx, qy, px, py], [px, py, -qx / r3, -qy / r3], t),
                [1 - e, 0.0, 0.0, math.sqrt((1 + e) / (1 - e))], 20.0, kepler))

    th, om = pool.symbol("theta"), pool.symbol("omega")
    out.append(("pendulum", talvoro.ODE([th, om], [om, -talvoro.sin(th)], t), [1.0, 0.0], 20.0,
                lambda _t, y: np.array([y[1], -np.sin(y[0])])))

    n = 20
    ys = [pool.symbol(f"y{i}") for i in range(n)]
    rhs = [-ys[0]] + [ys[i - 1] - ys[i] for i in range(1, n)]

    def chain(_t, y):
        dy = -y.copy()
        dy[1:] += y[:-1]
        return dy

    out.append(("linear chain n=20", talvoro.ODE(ys, rhs, t), [1.0] + [0.0] * (n - 1), 20.0, chain))
    return out


def rk4_numpy(f, y0, t0, t1, h):
    y = np.array(y0, dtype=float)
    t = t0
    ts, ys = [t], [y.copy()]
    while t1 > t:
        hs = min(h, t1 - t)
        k1 = f(t, y)
        k2 = f(t + hs / 2, y + hs / 2 * k1)
        k3 = f(t + hs / 2, y + hs / 2 * k2)
        k4 = f(t + hs, y + hs * k3)
        t = t + hs
        y = y + hs / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        ts.append(t)
        ys.append(y.copy())
    return ts, ys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    pool = talvoro.ExprPool()
    rows = []
    print(f"{'problem':<22}{'method':<16}{'talvoro':>11}{'peer':>11}{'ratio':>9}{'dev talvoro':>13}{'dev peer':>11}"
          f"{'steps t/p':>12}")
    for name, ode, y0, t_end, f in problems(pool):
        ref = solve_ivp(f, (0.0, t_end), y0, method="DOP853", rtol=1e-13, atol=1e-13).y[:, -1]
        for rtol, atol in ((1e-6, 1e-9), (1e-10, 1e-12)):
            tt, traj = best_of(args.repeat, lambda: ex.ode_integrate_rk45(
                ode, y0, 0.0, t_end, rtol=rtol, atol=atol, h_max=1e300, max_steps=10**7))
            tp, sol = best_of(args.repeat, lambda: solve_ivp(f, (0.0, t_end), y0, method="RK45", rtol=rtol, atol=atol))
            dev_t = float(np.max(np.abs(np.array(traj.y_final()) - ref)))
            dev_p = float(np.max(np.abs(sol.y[:, -1] - ref)))
            rows.append((tp / tt))
            print(f"{name:<22}{'rk45 ' + format(rtol, '.0e'):<16}{tt * 1e3:>9.3f}ms{tp * 1e3:>9.3f}ms{tp / tt:>8.1f}x"
                  f"{dev_t:>13.2e}{dev_p:>11.2e}{len(traj):>6}/{len(sol.t)}")
        h = 0.01
        tt, traj = best_of(args.repeat, lambda: ex.ode_integrate_rk4(ode, y0, 0.0, t_end, h=h))
        tp, (ts, ys) = best_of(args.repeat, lambda: rk4_numpy(f, y0, 0.0, t_end, h))
        dev_t = float(np.max(np.abs(np.array(traj.y_final()) - ref)))
        dev_p = float(np.max(np.abs(ys[-1] - ref)))
        rows.append(tp / tt)
        print(f"{name:<22}{'rk4 h=0.01':<16}{tt * 1e3:>9.3f}ms{tp * 1e3:>9.3f}ms{tp / tt:>8.1f}x"
              f"{dev_t:>13.2e}{dev_p:>11.2e}{len(traj):>6}/{len(ts)}")
    geo = math.exp(sum(math.log(r) for r in rows) / len(rows))
    print(f"\nslowest ratio {min(rows):.1f}x, geometric mean {geo:.1f}x over {len(rows)} runs")


if __name__ == "__main__":
    main()
