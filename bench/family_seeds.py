"""Every seeded random family of tests/ on seeds of one's choosing, each case in its own child.

    PYTHONPATH=build/python python3 bench/family_seeds.py [--seeds 131 137] [--jobs 4]
        [--timeout 20] [--memory-gib 4] [--scale 1] [--only NAME,...] [--shown 4]

Each family module of tests/ generates its cases and judges them by its own reference (mpmath,
SymPy, python-flint, exact arithmetic). This driver runs a family the way its tests do (its own
`tally`, `run` or `main`, or its case generator and judge), with every judging function of the
family modules replaced by one that runs the call in a forked child under an address-space limit
and a kill timeout; the child's verdict goes back to the family's loop, and the driver keeps its
own record of each one. At most `--jobs` families run at once, each with one child at a time.

Printed per family and seed: cases, right, wrong, refused (with the error codes seen), hangs
(killed at the timeout), crashes (a child that died or exceeded its memory), overruns (a budgeted
call the family found past 2 × budget + 100 ms) and the verdicts the driver does not read as
one of these (`other`). The first details of every non-right verdict are printed below the row.
"""
import argparse
import collections
import contextlib
import io
import os
import pickle
import re
import resource
import select
import signal
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, TESTS)

_IN_CHILD = False
_RECORD = []  # (category, verdict, detail) for every judged case of the family run
_LAST_SHAPE = {}
_OPTIONS = {"timeout": 20.0, "memory": 4 << 30}

RIGHT = ("right", "ok", "answered", "same", "value", "stopped", "in_time")
WRONG = ("wrong", "untrue", "lost", "crash", "differs", "unnoticed", "inexact")
REFUSED = ("refused", "undecided", "unsupported", "broad", "unread", "budget", "edge", "skip", "near")
OVERRUN = ("overrun", "late", "timeout", "stuck")


def _plain(v, depth=0):
    """A picklable copy of a judge's answer: numbers, strings and containers as they are, the
    rest (expressions of a pool that the parent reads as text) as their text."""
    if depth > 6:
        return str(v)
    if v is None or isinstance(v, (bool, int, float, str, bytes)):
        return v
    if isinstance(v, (list, tuple)):
        return type(v)(_plain(u, depth + 1) for u in v) if type(v) in (list, tuple) else [
            _plain(u, depth + 1) for u in v]
    if isinstance(v, dict):
        return {_plain(k, depth + 1): _plain(u, depth + 1) for k, u in v.items()}
    try:
        pickle.dumps(v)
        return v
    except Exception:
        return str(v)


def _verdict_of(res):
    """(verdict word, overrun flag, detail text) of a judge's answer."""
    if isinstance(res, tuple) and len(res) >= 2 and isinstance(res[0], bool) and isinstance(res[1], str):
        return res[1], not res[0], " ".join(str(u) for u in res[2:])
    if isinstance(res, (tuple, list)) and res:
        words = [u for u in res if isinstance(u, str)]
        head = res[0] if isinstance(res[0], str) else (words[0] if words else str(res[0]))
        return head, False, " | ".join(str(u) for u in res[1:])[:2000]
    if isinstance(res, bool):
        return ("right" if res else "wrong"), False, ""
    if isinstance(res, str):
        return res, False, ""
    if isinstance(res, dict):
        for key in ("verdict", "kind", "outcome"):
            if isinstance(res.get(key), str):
                return res[key], False, str(res)[:2000]
    return repr(res)[:80], False, ""


def category(verdict, overrun=False):
    if overrun:
        return "overrun"
    v = verdict.strip().lower()
    for name, words in (("wrong", WRONG), ("overrun", OVERRUN), ("refused", REFUSED), ("right", RIGHT)):
        if any(v == w or v.startswith(w + " ") or v.startswith(w + "-") or v.startswith(w + "_") for w in words):
            return name
    return "other"


def _standin(fn_name, verdict):
    """What a judge that could not answer gives its family's loop, shaped like its last answer
    (the verdict in its place, zeros and empty texts elsewhere)."""
    shape = _LAST_SHAPE.get(fn_name, ("tuple", (str, str)))
    if shape[0] == "str":
        return verdict
    blank = {float: 0.0, int: 0, str: "", bool: True, list: [], dict: {}, tuple: ()}
    fill = [blank.get(k, None) for k in shape[1]]
    where = 1 if shape[0] == "booltuple" else 0
    fill[where] = verdict
    return tuple(fill)


def _remember_shape(fn_name, res):
    if isinstance(res, str):
        _LAST_SHAPE[fn_name] = ("str",)
    elif isinstance(res, tuple) and len(res) >= 2 and isinstance(res[0], bool):
        _LAST_SHAPE[fn_name] = ("booltuple", tuple(type(u) for u in res))
    elif isinstance(res, tuple) and res:
        _LAST_SHAPE[fn_name] = ("tuple", tuple(type(u) for u in res))


def forked(fn_name, fn, *args, **kwargs):
    """fn(*args, **kwargs) in a forked child with the address-space limit and the kill timeout;
    the answer is recorded and handed back (a stand-in verdict where the child gave none)."""
    global _IN_CHILD
    if _IN_CHILD:
        return fn(*args, **kwargs)
    sys.stdout.flush()
    sys.stderr.flush()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        _IN_CHILD = True
        os.close(r)
        code = 0
        try:
            resource.setrlimit(resource.RLIMIT_AS, (_OPTIONS["memory"], _OPTIONS["memory"]))
            try:
                out = ("ok", _plain(fn(*args, **kwargs)))
            except MemoryError:
                out = ("memory", "MemoryError")
            except BaseException as err:  # the family's loop would have stopped here
                out = ("raise", f"{type(err).__name__}: {str(err)[:600]}",
                       "".join(traceback.format_exception(err))[-1500:])
            data = pickle.dumps(out)
            with os.fdopen(w, "wb") as f:
                f.write(data)
        except BaseException:
            code = 3
        os._exit(code)
    os.close(w)
    chunks, start, killed = [], time.monotonic(), False
    while True:
        left = _OPTIONS["timeout"] - (time.monotonic() - start)
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            killed = True
            break
        ready, _, _ = select.select([r], [], [], min(left, 1.0))
        if ready:
            chunk = os.read(r, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    os.close(r)
    _, status = os.waitpid(pid, 0)
    secs = time.monotonic() - start
    if killed:
        _RECORD.append(("hang", "hang", f"{fn_name}: killed after {secs:.0f} s; {_describe(args)}"))
        return _standin(fn_name, "refused")
    try:
        out = pickle.loads(b"".join(chunks))
    except Exception:
        sig = os.WTERMSIG(status) if os.WIFSIGNALED(status) else None
        _RECORD.append(("crash", "crash", f"{fn_name}: child died (signal {sig}, status {status}); "
                                          f"{_describe(args)}"))
        return _standin(fn_name, "refused")
    if out[0] == "memory":
        _RECORD.append(("crash", "memory", f"{fn_name}: MemoryError under the limit; {_describe(args)}"))
        return _standin(fn_name, "refused")
    if out[0] == "raise":
        _RECORD.append(("raised", "raised", f"{fn_name}: {out[1]}; {_describe(args)}\n{out[2]}"))
        return _standin(fn_name, "refused")
    res = out[1]
    _remember_shape(fn_name, res)
    verdict, overrun, detail = _verdict_of(res)
    if len(detail) < 12:
        detail = f"{detail} {_describe(args)}"
    _RECORD.append((category(verdict, overrun), verdict, f"{fn_name}: {detail}"[:1500]))
    return res


def _describe(args):
    parts = []
    for a in args:
        s = a if isinstance(a, str) else None
        if s is None and isinstance(a, (tuple, list)) and a and isinstance(a[0], str):
            s = a[0]
        if s is None and hasattr(a, "__dict__") and not callable(a):
            s = " ".join(f"{k}={v}" for k, v in list(vars(a).items())[:8]
                         if isinstance(v, str) or type(v).__module__.startswith("talvoro"))
        if s is None:
            s = str(a)
        if not s.startswith("<"):
            parts.append(s[:300])
    return "; ".join(parts)[:600]


def _wrapper(name, fn):
    def judged(*args, **kwargs):
        return forked(name, fn, *args, **kwargs)
    judged.__wrapped__ = fn
    judged.__name__ = fn.__name__
    return judged


JUDGE_NAMES = re.compile(r"^(judge\w*|solve_and_judge|run_case)$")
# Families whose cases run in children of their own, read through the function giving the verdict.
EXTRA_JUDGES = {"early_refusal_family": ("verdict",),
                "reducible_binomial_apart_family": ("run",), "cofactor_binomial_family": ("run",)}


def _swap(v, table):
    """v with every judging function in it replaced, through the containers of a module."""
    if callable(v) and v in table:
        return table[v]
    if isinstance(v, tuple):
        new = tuple(_swap(u, table) for u in v)
        return new if any(a is not b for a, b in zip(new, v)) else v
    if isinstance(v, list):
        v[:] = [_swap(u, table) for u in v]
    elif isinstance(v, dict):
        for k in list(v):
            v[k] = _swap(v[k], table)
    return v


def install(modules):
    """Every module-level judge of the modules (and the tables that hold one) goes through a
    child of its own."""
    table = {}
    for mod in modules:
        for name, fn in list(vars(mod).items()):
            if (JUDGE_NAMES.match(name) or name in EXTRA_JUDGES.get(mod.__name__, ())) and callable(fn) and getattr(fn, "__module__", None) == mod.__name__:
                table[fn] = _wrapper(f"{mod.__name__}.{name}", fn)
    for mod in modules:
        for name, v in list(vars(mod).items()):
            if name.startswith("__"):
                continue
            if callable(v) and v in table:
                setattr(mod, name, table[v])
            elif isinstance(v, (tuple, list, dict)):
                setattr(mod, name, _swap(v, table))
    return table


def _main(mod, count, seed, *rest):
    mod.main([mod.__name__, str(count), str(seed), *[str(r) for r in rest]])


def _sys_main(mod, count, seed, call=None):
    saved = sys.argv
    sys.argv = [mod.__name__, str(count), str(seed)]
    try:
        (call or mod.main)()
    finally:
        sys.argv = saved


def _complex_powers(mod, count, seed):
    import talvoro as t
    P = t.ExprPool()
    x = P.symbol("x", t.Domain.Real)
    for build in (mod.complex_exponent_cases, mod.complex_constant_cases, mod.root_cases):
        for label, e, point, d in build(P, x, count, seed):
            forked("complex_power_families.case", _complex_power_case, mod, P, x, label, e, point, d)


def _complex_power_case(mod, P, x, label, e, point, d):
    import talvoro as t
    try:
        got = t.limit(e, x, point, d).value
    except t.LimitError as err:
        if "does not exist" in str(err) and not mod.unsettled(P, x, e, point, d):
            return "untrue", f"{label}: {err}"
        return "refused", f"{label}: {err}"
    return mod.judge(P, x, e, point, d, value=got), f"{label} = {got}"


def _cut_limits(mod, count, seed):
    import talvoro as t
    pool = t.ExprPool()
    x = pool.symbol("x", t.Domain.Real)
    for label, e, ref in mod.random_limit_cases(pool, x, count, seed):
        for d in ("+", "-", None):
            forked("cut_family.limit", _cut_limit_case, mod, pool, x, label, e, ref, d)
    for label, e, ref in mod.random_series_cases(pool, x, count, seed):
        forked("cut_family.series", _cut_series_case, mod, pool, x, label, e, ref)


def _cut_limit_case(mod, pool, x, label, e, ref, d):
    import talvoro as t
    try:
        r = t.limit(e, x, pool.integer(0), d)
    except t.LimitError as err:
        return mod.judge_limit(pool, x, e, ref, d, error=err), f"{label} dir={d}: {err}"
    return mod.judge_limit(pool, x, e, ref, d, value=r.value), f"{label} dir={d} = {r.value}"


def _cut_series_case(mod, pool, x, label, e, ref):
    import talvoro as t
    try:
        s = t.series(e, x, pool.integer(0), 4)
    except t.SeriesError as err:
        ok = err.code in ("E-SERIES-004", "E-SERIES-001")
        return ("refused" if ok else "unexpected"), f"{label}: {err}"
    return mod.judge_series(x, s.truncated(), ref, 4), f"{label} = {s}"


def _direct(make):
    """A family whose verdicts come from a generator that runs each case itself in a child of its
    own (or compares repeated calls): every verdict it yields is recorded as it comes."""
    def go(mod, count, seed):
        for res in make(mod, count, seed):
            verdict, overrun, detail = _verdict_of(res)
            _RECORD.append((category(verdict, overrun), verdict, f"{mod.__name__}: {detail}"[:1500]))
    return go


def _linear(mod, count, seed):
    for index, (shape, n, rows) in enumerate(mod.cases(seed, count)):
        mod.solve_and_judge(rows, n, seed * 1000 + index)


def _calls(mod_name, fn_name, *args, **kwargs):
    def go(mod, count, seed):
        getattr(mod, fn_name)(*[seed if a == "SEED" else count if a == "COUNT" else a for a in args], **kwargs)
    return go


def _each(*builders, judge="judge", pool_first=True, with_pool=False):
    """Cases from `builders(pool, count, seed)`, each judged by `judge(case)` (or judge(pool, case))."""
    def go(mod, count, seed):
        import talvoro as t
        for b in builders:
            P = t.ExprPool()
            for case in getattr(mod, b)(P, count, seed):
                if with_pool:
                    getattr(mod, judge)(P, case)
                else:
                    getattr(mod, judge)(case)
    return go


# family module: (how to run it, count per seed). The counts are those of the tests or larger.
FAMILIES = {
    "address_space_family": (lambda m, n, s: m.tally(n, s, jobs=1), 12),
    "binomial_kernel_family": (_main, 60),
    "bounded_factor_families": (_main, 40),
    "budget_estimate_family": (lambda m, n, s: m.tally(s, n), 30),
    "closed_coefficient_family": (lambda m, n, s: m.tally(s, n), 20),
    "closed_constant_rational_family": (lambda m, n, s: m.tally(s, n), 25),
    "closed_constant_solve_family": (lambda m, n, s: m.run(s, n), 30),
    "closed_form_end_family": (lambda m, n, s: m.tally(n, s), 60),
    "closed_parameter_pole_family": (lambda m, n, s: m.tally(n, s), 40),
    "closed_point_family": (lambda m, n, s: m.tally(s, n), 30),
    "cofactor_binomial_family": (_main, 40),
    "complex_point_families": (_main, 40),
    "complex_power_families": (_complex_powers, 40),
    "composed_families": (_main, 40),
    "conjugate_root_family": (lambda m, n, s: m.tally(s, n), 10),
    "constant_argument_family": (lambda m, n, s: m.tally(s, n), 30),
    "constant_coefficient_family": (_main, 40),
    "constant_part_series_family": (lambda m, n, s: m.tally(s, n), 25),
    "cut_continuity_family": (lambda m, n, s: m.tally(n, s), 25),
    "cut_family": (_cut_limits, 40),
    "cut_point_families": (_main, 100),
    "defint_param_family": (lambda m, n, s: m.tally(s, n), 30),
    "distance_phase_families": (lambda m, n, s: [m.run(f, n, s, 4) for f in m.FAMILIES], 40),
    "early_refusal_family": (lambda m, n, s: _sys_main(m, n, s), 10),
    "exp_power_family": (_each("exp_power_cases", judge="judge_confirmed"), 60),
    "float_gap_family": (lambda m, n, s: m.tally(n, s), 40),
    "gamma_rational_family": (lambda m, n, s: m.tally(s, n), 30),
    "huge_constant_family": (lambda m, n, s: m.tally(s, n), 12),
    "identity_zero_family": (lambda m, n, s: m.tally(s, n), 30),
    "imaginary_rate_family": (lambda m, n, s: m.run(n, s), 40),
    "late_scale_families": (lambda m, n, s: [m.run(f, n, s, 4) for f in m.FAMILIES], 40),
    "late_scale_families.repeat": (_direct(lambda m, n, s: m.repeat_verdicts(n, s, alone=3)), 8),
    "late_turn_family": (_each("late_turn_cases"), 60),
    "limit_families": (_main, 60),
    "limit_shape_families": (lambda m, n, s: [m.run(f, n, s, 4) for f in m.FAMILIES], 30),
    "linear_family": (_linear, 2),
    "local_zero_family": (lambda m, n, s: m.tally(s, n), 20),
    "log_log_family": (lambda m, n, s: m.tally(n, s), 30),
    "long_sum_family": (_main, 12),
    "moving_end_pole_family": (lambda m, n, s: m.tally(s, n), 24),
    "near_end_family": (lambda m, n, s: m.tally(n, s), 60),
    "param_integral_family": (lambda m, n, s: m.tally(s, n), 16),
    "param_pole_family": (lambda m, n, s: m.tally(s, n), 30),
    "param_radical_family": (lambda m, n, s: m.run(s, n), 20),
    "param_range_family": (lambda m, n, s: m.run(s, n), 30),
    "param_solve_family": (lambda m, n, s: m.run(s, n), 40),
    "power_exp_families": (_main, 40),
    "radical_parameter_families": (_main, 36),
    "radical_point_family": (_main, 12),
    "rational_pole_family": (lambda m, n, s: m.tally(s, n), 30),
    "reducible_binomial_apart_family": (_main, 30),
    "removable_point_family": (_main, 40),
    "repeat_answer_family": (_direct(lambda m, n, s: m.verdicts(n, s, alone=min(8, 4 * n))), 6),
    "root_zero_family": (lambda m, n, s: m.tally(s, n), 30),
    "scale_constant_family": (lambda m, n, s: m.tally(s, n), 60),
    "shifted_pole_family": (lambda m, n, s: m.tally(n, s), 30),
    "singular_parameter_family": (_each("singular_parameter_cases"), 40),
    "singular_point_family": (lambda m, n, s: m.tally(s, n), 30),
    "singular_region_family": (lambda m, n, s: m.tally(s, n), 20),
    "singular_table_family": (lambda m, n, s: m.tally(s, n), 40),
    "slow_turn_family": (_each("slow_turn_cases", judge="judge_confirmed"), 60),
    "sum_class_mix_family": (lambda m, n, s: m.tally(s, n), 14),
    "sum_geometric_class_family": (lambda m, n, s: m.tally(s, n), 25),
    "sum_hyper_family": (lambda m, n, s: m.tally(s, n), 40),
    "sum_param_family": (lambda m, n, s: m.tally(s, n, quick=True), 20),
    "sum_pole_param_family": (lambda m, n, s: m.tally(s, n), 16),
    "tiny_constant_family": (lambda m, n, s: m.tally(n, s), 40),
    "transcendental_family": (lambda m, n, s: m.run(s, n), 100),
    "transcendental_ray_family": (lambda m, n, s: m.tally(s, n), 40),
    "undefined_constant_family": (lambda m, n, s: m.tally(n, s), 30),
    "wide_eval_family": (lambda m, n, s: m.tally(s, n), 80),
    "window_family": (lambda m, n, s: m.tally(s, n), 10),
    "zero_power_quotient_family": (_main, 30),
    "zeroth_power_family": (_main, 40),
}


def run_family(name, seed, scale, out_path):
    """One family on one seed in this (job) process; the record goes to out_path."""
    import importlib
    mods = []
    for f in sorted(os.listdir(TESTS)):
        if f.endswith(".py") and "famil" in f and not f.startswith("test_"):
            with contextlib.suppress(Exception):
                mods.append(importlib.import_module(f[:-3]))
    install(mods)
    mod = importlib.import_module(name.split(".")[0])
    how, count = FAMILIES[name]
    log = io.StringIO()
    error = None
    start = time.monotonic()
    try:
        with contextlib.redirect_stdout(log):
            how(mod, max(1, int(count * scale)), seed)
    except BaseException as err:
        error = f"{type(err).__name__}: {str(err)[:300]}\n" + traceback.format_exc()[-1200:]
    with open(out_path, "wb") as f:
        pickle.dump({"record": _RECORD, "error": error, "secs": time.monotonic() - start}, f)


CODE = re.compile(r"E-[A-Z]+-\d+")


def summarise(name, seed, data, shown):
    counts = collections.Counter(c for c, _, _ in data["record"])
    codes = collections.Counter()
    for c, _, d in data["record"]:
        if c in ("refused", "raised"):
            m = CODE.search(d)
            codes[m.group(0) if m else "-"] += 1
    cols = ["right", "wrong", "refused", "raised", "hang", "crash", "overrun", "other"]
    row = f"{name:34s} {seed:5d} {len(data['record']):6d} " + " ".join(f"{counts[c]:6d}" for c in cols)
    row += f" {data['secs']:6.0f}s"
    if codes:
        row += "  codes " + ",".join(f"{k}×{v}" for k, v in codes.most_common())
    lines = [row]
    if data["error"]:
        lines.append(f"    driver: the family's run stopped: {data['error'].splitlines()[0]}")
    for c in ("wrong", "hang", "crash", "raised", "overrun", "other", "refused"):
        items = [(v, d) for k, v, d in data["record"] if k == c]
        for v, d in items[:shown]:
            lines.append(f"    {c} [{v}]: {d[:500]}".replace("\n", " ⏎ "))
    return lines, counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, nargs="*", default=[131, 137])
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--memory-gib", type=float, default=4.0)
    ap.add_argument("--scale", type=float, default=1.0, help="times the per-family case count")
    ap.add_argument("--only", default="", help="comma-separated family modules")
    ap.add_argument("--shown", type=int, default=4)
    ap.add_argument("--family-timeout", type=float, default=1800.0)
    ap.add_argument("--one", nargs=2, metavar=("FAMILY", "SEED"), help=argparse.SUPPRESS)
    ap.add_argument("--out", help=argparse.SUPPRESS)
    args = ap.parse_args()
    _OPTIONS["timeout"] = args.timeout
    _OPTIONS["memory"] = int(args.memory_gib * (1 << 30))
    if args.one:
        run_family(args.one[0], int(args.one[1]), args.scale, args.out)
        return
    import subprocess
    import tempfile
    names = [n for n in FAMILIES if not args.only or n in args.only.split(",")]
    work = [(n, s) for n in names for s in args.seeds]
    tmp = tempfile.mkdtemp(prefix="family_seeds_")
    running, totals = {}, collections.Counter()
    print(f"{'family':34s} {'seed':>5s} {'cases':>6s} " + " ".join(
        f"{c:>6s}" for c in ["right", "wrong", "refus", "raised", "hang", "crash", "overr", "other"]), flush=True)
    while work or running:
        while work and len(running) < args.jobs:
            n, s = work.pop(0)
            out = os.path.join(tmp, f"{n}.{s}.pickle")
            cmd = [sys.executable, os.path.abspath(__file__), "--one", n, str(s), "--out", out,
                   "--timeout", str(args.timeout), "--memory-gib", str(args.memory_gib), "--scale", str(args.scale)]
            p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            running[p] = (n, s, out, time.monotonic())
        time.sleep(0.2)
        for p, (n, s, out, t0) in list(running.items()):
            if p.poll() is None and time.monotonic() - t0 > args.family_timeout:
                p.kill()
            if p.poll() is None:
                continue
            err = p.stderr.read().decode(errors="replace")
            del running[p]
            try:
                with open(out, "rb") as f:
                    data = pickle.load(f)
            except Exception:
                data = {"record": [], "error": f"job exited {p.returncode}: {err[-400:]}",
                        "secs": time.monotonic() - t0}
            lines, counts = summarise(n, s, data, args.shown)
            totals.update(counts)
            print("\n".join(lines), flush=True)
    print("total: " + ", ".join(f"{k} {v}" for k, v in sorted(totals.items())), flush=True)


if __name__ == "__main__":
    main()
