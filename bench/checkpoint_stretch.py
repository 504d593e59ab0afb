"""The longest stretches of budgeted work between two checkpoints, in thread CPU time.

    PYTHONPATH=build/python python3 bench/checkpoint_stretch.py [--families a,b,...] [--seeds 1 2]
        [--count N] [--scale 2] [--limit-ms 25] [--top 15]
    PYTHONPATH=build/python python3 bench/checkpoint_stretch.py --serial [-- pytest arguments]

A budget stops work only at a checkpoint (a tick, a poll of the wall clock or of cancellation),
so the longest stretch between two checkpoints bounds how late a budgeted call can stop. The
library records it when the environment variable TALVORO_CHECKPOINT_STRETCH is set at import
(core/src/budget/trace.hpp), in the calling thread's CPU time, which a loaded machine does not
inflate; this script sets it for its children.

The families are those of the budget tests, at `--scale` times the sizes the tests use (twice by
default: a machine twice as slow), each in a child interpreter under a 4 GiB address space:

  long_sums    Σ (Z_i·x^(i mod m) + i·x) with disguised zeros Z_i (tests/long_sum_family.py),
               integrate and integrate_definite, n = 1 000 to 4 000 in the test
  long_kinds   the same family's sums of every kind (disguised zeros, logarithms and square
               roots of integers as coefficients, logarithms and square roots of x + i), n = 2 000
               to 16 000 in the test
  integrate    polynomial powers times elementary factors (bench/integrate_budget_fuzz.py),
               degrees up to 12 000
  towers       large constants times exponential towers beside dense polynomials (the same
               script's family `towers`), degrees up to 50 000
  fuzz         the cross-kernel fuzz (tests/budget_fuzz_cases.py), whose inputs are sized by
               their generators; run at their own sizes, judged against limit / scale
  gcd          the binomial and tall gcd families (tests/gcd_budget_cases.py)
  kernels      the stoppable kernels (bench/stoppable_kernels.py): modular factorisation and
               series composition and reversion
  early        the early-refusal family's kernels whose estimates decide before a long step
               (tests/early_refusal_family.py: linear algebra over GF(q), powers of sparse
               polynomials, series of large constants, factorisations, sequences, expansions, sums
               of polynomials), at their own sizes
  gf           linear algebra over GF(q) at `--scale` times that family's largest matrices (400
               rows over a prime field, 120 over an extension), every operation in turn

Under the families' own budgets (20 ms to 1 s) a call stops before it reaches the stretches that come
late in its work; --wall-ms sets one ample budget for every call, so that they are measured too.

Each line of the report is one call: its longest stretch, the checkpoint sites before and after
it, the family, the case and the outcome. Families at their own sizes are marked "(own size)".

--serial runs the tests marked `serial` (those that bound how soon a budgeted call stops) with
this file as a pytest plugin and reports the longest stretch of each test, judged against
limit / scale since they run at the sizes of the tests.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
ENV_VAR = "TALVORO_CHECKPOINT_STRETCH"


# ---------------------------------------------------------------- the families, in a child

def _take(t):
    """{"wall": (seconds, from, to) or None, "cancel": ...} since the last take."""
    wall, cancel = t.talvoro._checkpoint_stretch()
    return {"wall": wall, "cancel": cancel}


def _timed(t, budget_ms, call):
    """(outcome, busy seconds, longest stretch) of one budgeted call."""
    from stopwatch import Stopwatch
    _take(t)
    t.push_budget(wall_ms=budget_ms)
    watch = Stopwatch()
    try:
        call()
        outcome = "answered"
    except t.BudgetExceededError as err:
        outcome = err.code
    except Exception as err:  # a refusal of the kernel's own
        outcome = type(err).__name__
    finally:
        busy = watch.busy()
        t.pop_budget()
    return outcome, busy, _take(t)


def _scaled(values, scale):
    return tuple(int(v * scale) for v in values)


def family_long_sums(t, seed, count, scale):
    import long_sum_family
    p = t.ExprPool()
    x = p.symbol("x")
    for case in long_sum_family.long_sum_cases(p, count, seed, sizes=_scaled((1000, 2000, 4000), scale),
                                               budgets=(20, 50, 100)):
        label, e, call, n, budget = case
        run = (lambda e=e: t.integrate(e, x)) if call == "integrate" else (
            lambda e=e: t.integrate_definite(e, x, p.integer(0), p.integer(1)))
        yield label, budget, run, True


def family_long_kinds(t, seed, count, scale):
    import long_sum_family
    p = t.ExprPool()
    x = p.symbol("x")
    for case in long_sum_family.long_sum_cases(p, count, seed, sizes=_scaled((2000, 4000, 8000, 16000), scale),
                                               budgets=(20, 50, 100), kinds=long_sum_family.KINDS):
        label, e, call, n, budget = case
        run = (lambda e=e: t.integrate(e, x)) if call == "integrate" else (
            lambda e=e: t.integrate_definite(e, x, p.integer(0), p.integer(1)))
        yield label, budget, run, True


def _integrate_fuzz_calls(t, seed, count, scale, family):
    sys.path.insert(0, HERE)
    import integrate_budget_fuzz as fuzz
    fuzz.DEGREES = list(_scaled(fuzz.DEGREES, scale))
    for i in range(count):
        src, bounds, ms = fuzz.case(seed, i, family)
        P = t.ExprPool()
        x = P.symbol("x")
        env = {"x": x, "exp": t.exp, "sin": t.sin, "cos": t.cos, "log": t.log, "sqrt": t.sqrt, "atan": t.atan,
               "P": P}
        f = eval(src.replace("/", "*P.integer(1)/"), env)

        def num(s, P=P):
            if "/" in s:
                a, b = s.split("/")
                return P.rational(int(a), int(b))
            return P.integer(int(s))

        if bounds is None:
            run = lambda f=f, x=x: t.integrate(f, x)  # noqa: E731
        else:
            lo, hi = num(bounds[0]), num(bounds[1])
            run = lambda f=f, x=x, lo=lo, hi=hi: t.integrate_definite(f, x, lo, hi)  # noqa: E731
        yield f"{seed}:{i} {src[:90]} on {bounds or 'indefinite'}", ms, run, True


def family_integrate(t, seed, count, scale):
    yield from _integrate_fuzz_calls(t, seed, count, scale, "powers")


def family_towers(t, seed, count, scale):
    sys.path.insert(0, HERE)
    import integrate_budget_fuzz as fuzz
    fuzz.TOWER_DEGREES = list(_scaled(fuzz.TOWER_DEGREES, scale))
    yield from _integrate_fuzz_calls(t, seed, count, scale, "towers")


def family_fuzz(t, seed, count, scale):
    import budget_fuzz_cases as cases
    budgets = [50, 100, 200, 500, 1000]
    for kernel in cases.KERNELS:
        for case in range(count):
            budget, text, call = cases.build(t, kernel, seed, case, budgets)
            yield f"{kernel} {seed}:{case} {text[:80]}", budget, call, False


def family_gcd(t, seed, count, scale):
    import gcd_budget_cases as cases
    rng = random.Random(seed)
    p = t.ExprPool()
    for i in range(count):
        f_e, g_e, _, vs, text = cases.binomial_case(p, rng, 4.8, 8.0 + (scale - 1) * 0.3)
        f, g = t.MultiPoly.from_symbolic(f_e, vs), t.MultiPoly.from_symbolic(g_e, vs)
        yield f"binomial {text[:80]}", 100, (lambda f=f, g=g: f.gcd(g)), True
    for i in range(count):
        f, g, _ = cases.tall_case(t, p, rng)
        yield f"tall {i}", rng.choice([50, 100, 200]), (lambda f=f, g=g: f.gcd(g)), False


def family_kernels(t, seed, count, scale):
    rng = random.Random(1)
    prime = 1000003
    coeffs = [rng.randrange(prime) for _ in range(int(6000 * scale))] + [1]
    fps = t.Fps
    n = int(1024 * scale)
    yield "factor_univariate_mod_p", 200, (lambda: t.factor_univariate_mod_p(coeffs, prime)), True
    yield "Fps exp∘sin", 200, (lambda: fps.exp_series().compose(fps.sin_series()).coeffs(n)), True
    yield "Fps revert(sin)", 200, (lambda: fps.sin_series().revert().coeffs(n)), True


def family_early(t, seed, count, scale):
    import early_refusal_family as fam
    for kernel in ("gf_matrix", "sparse_power", "series_constants", "unipoly_factor", "multipoly_factor", "sequence",
                   "expand", "sum_poly"):
        for case in range(count):
            budget, text, call = fam.build(t, kernel, seed, case)
            yield f"{kernel} {seed}:{case} {text[:80]}", budget, call, False


def family_gf(t, seed, count, scale):
    # Linear algebra over GF(q) at `scale` times the largest sizes of the early-refusal family's
    # gf_matrix (400 rows over a prime field, 120 over an extension).
    rng = random.Random(seed)
    ops = ["rref", "determinant", "rank", "inverse", "charpoly", "mul", "nullspace", "solve"]
    for i in range(count):
        k = rng.choice([1, 1, 2, 4, 8])
        prime = rng.choice([2, 3, 101, 65537, 2**31 - 1, 2**61 - 1])
        field = t.FiniteField(prime, k)
        n = int((400 if k == 1 else 120) * scale)

        def el():
            return rng.randrange(prime) if k == 1 else [rng.randrange(prime) for _ in range(k)]
        m = t.GfMatrix(field, [[el() for _ in range(n)] for _ in range(n)])
        op = ops[i % len(ops)]
        call = {"rref": m.rref, "determinant": m.determinant, "rank": m.rank, "charpoly": m.charpoly,
                "inverse": m.inverse, "mul": lambda m=m: m.mul(m), "nullspace": m.nullspace,
                "solve": lambda m=m: m.solve(m)}[op]
        yield f"{op} of {n}x{n} over GF({prime}^{k})", rng.choice([20, 50, 100, 200]), call, True


FAMILIES = {
    "long_sums": family_long_sums,
    "long_kinds": family_long_kinds,
    "integrate": family_integrate,
    "towers": family_towers,
    "fuzz": family_fuzz,
    "gcd": family_gcd,
    "kernels": family_kernels,
    "early": family_early,
    "gf": family_gf,
}


def child(family, seed, count, scale, wall_ms):
    import resource
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    sys.path.insert(0, TESTS)
    import talvoro as t
    if not hasattr(t.talvoro, "_checkpoint_stretch"):
        sys.exit(f"the module has no stretch probe: set {ENV_VAR} before the import")
    # One-time set-up (the primitive registry's tables) outside the budgets.
    p = t.ExprPool()
    x = p.symbol("x")
    t.integrate_definite(t.sin(x) * x, x, p.integer(0), p.integer(1))
    for label, budget, run, scaled in FAMILIES[family](t, seed, count, scale):
        budget = wall_ms or budget
        print(f"CASE {family} {label}", file=sys.stderr, flush=True)
        outcome, busy, stretches = _timed(t, budget, run)
        print(json.dumps({"family": family, "case": label, "budget": budget, "busy": busy, "outcome": outcome,
                          "stretches": stretches, "scaled": scaled}), flush=True)


def run_family(family, seed, count, scale, timeout, wall_ms):
    env = dict(os.environ, **{ENV_VAR: "1"})
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    args = [sys.executable, os.path.abspath(__file__), "--child", family, str(seed), str(count), str(scale),
            str(wall_ms or 0)]
    try:
        proc = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
    except subprocess.TimeoutExpired as err:
        out = err.stdout.decode() if isinstance(err.stdout, bytes) else (err.stdout or "")
        return [json.loads(l) for l in out.splitlines() if l.startswith("{")], "timed out"
    records = [json.loads(l) for l in proc.stdout.splitlines() if l.startswith("{")]
    return records, (None if proc.returncode == 0 else f"exit {proc.returncode}: {proc.stderr.strip()[-300:]}")


# ---------------------------------------------------------------- the serial tests, as a plugin

def pytest_configure(config):
    import talvoro.talvoro as native
    if not hasattr(native, "_checkpoint_stretch"):
        raise RuntimeError(f"the module has no stretch probe: set {ENV_VAR} before the import")


def _plugin_hookwrapper():
    import pytest

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_call(item):
        import talvoro.talvoro as native
        native._checkpoint_stretch()
        yield
        wall, cancel = native._checkpoint_stretch()
        with open(os.environ["TALVORO_STRETCH_LOG"], "a") as log:
            log.write(json.dumps({"family": "serial", "case": item.nodeid,
                                  "stretches": {"wall": wall, "cancel": cancel}, "scaled": False}) + "\n")

    return pytest_runtest_call


if "pytest" in sys.modules and __name__ != "__main__":
    pytest_runtest_call = _plugin_hookwrapper()


def run_serial(extra, limit_ms, scale, top):
    log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"checkpoint_stretch_{os.getpid()}.jsonl")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, **{ENV_VAR: "1", "TALVORO_STRETCH_LOG": log})
    env["PYTHONPATH"] = os.pathsep.join([HERE, TESTS, env.get("PYTHONPATH", "")])
    cmd = [sys.executable, "-m", "pytest", "-q", "-p", "checkpoint_stretch", "-m", "serial", "-p", "no:cacheprovider"]
    cmd += extra or [TESTS]
    subprocess.run(cmd, env=env)
    records = [json.loads(l) for l in open(log)] if os.path.exists(log) else []
    report(records, limit_ms, scale, top)


# ---------------------------------------------------------------- the report

def report(records, limit_ms, scale, top):
    def bound(r):
        return limit_ms if r["scaled"] else limit_ms / scale

    for kind, title in (("wall", "between checkpoints that see the wall clock"),
                        ("cancel", "between checkpoints that see cancellation")):
        measured = [(r, r["stretches"][kind]) for r in records if r.get("stretches", {}).get(kind)]
        measured.sort(key=lambda rs: -rs[1][0])
        over = [(r, s) for r, s in measured if 1000 * s[0] > bound(r)]
        print(f"{title}: {len(measured)} budgeted calls; {len(over)} with a stretch over the bound "
              f"({limit_ms:g} ms at scaled sizes, {limit_ms / scale:g} ms at their own)")
        for r, (secs, before, after) in measured[:top]:
            own = "" if r["scaled"] else " (own size)"
            tail = f" -> {r.get('outcome', '')} after {r['busy']:.3f} s of {r['budget']} ms" if "busy" in r else ""
            print(f"  {1000 * secs:8.2f} ms  {before} .. {after}\n"
                  f"              {r['family']}{own}: {r['case'][:110]}{tail}")
        sites = {}
        for r, (secs, before, after) in over:
            sites[(before, after)] = max(sites.get((before, after), 0), secs)
        if sites:
            print("  sites of the stretches over the bound:")
            for (a, b), secs in sorted(sites.items(), key=lambda kv: -kv[1]):
                print(f"    {1000 * secs:8.2f} ms  {a} .. {b}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child", nargs=5, metavar=("FAMILY", "SEED", "COUNT", "SCALE", "WALL_MS"))
    ap.add_argument("--wall-ms", type=float, help="every call's budget (default: the family's own budgets); an "
                    "ample budget lets the calls reach the stretches that come late in their work")
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--seeds", type=int, nargs="*", default=[1])
    ap.add_argument("--count", type=int, default=12)
    ap.add_argument("--scale", type=float, default=2.0)
    ap.add_argument("--limit-ms", type=float, default=25.0)
    ap.add_argument("--top", type=int, default=15)
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--serial", action="store_true")
    ap.add_argument("--json", help="also write every record to this file")
    ap.add_argument("rest", nargs="*")
    args = ap.parse_args()
    if args.child:
        family, seed, count, scale, wall_ms = args.child
        child(family, int(seed), int(count), float(scale), float(wall_ms))
        return
    if args.serial:
        run_serial(args.rest, args.limit_ms, args.scale, args.top)
        return
    records = []
    for family in args.families.split(","):
        for seed in args.seeds:
            began = time.perf_counter()
            got, failure = run_family(family, seed, args.count, args.scale, args.timeout, args.wall_ms)
            records.extend(got)
            worst = {k: max(((r["stretches"][k] or (0,))[0] for r in got), default=0) for k in ("wall", "cancel")}
            print(f"{family} seed {seed}: {len(got)} calls in {time.perf_counter() - began:.0f} s, longest stretch "
                  f"{1000 * worst['wall']:.2f} ms (wall), {1000 * worst['cancel']:.2f} ms (cancellation)"
                  + (f"; child: {failure}" if failure else ""), flush=True)
    if args.json:
        with open(args.json, "w") as out:
            for r in records:
                out.write(json.dumps(r) + "\n")
    report(records, args.limit_ms, args.scale, args.top)


if __name__ == "__main__":
    main()
