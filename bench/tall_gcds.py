"""A seeded random family of gcds of operands tall in one or in two variables at once, each case
run in a child interpreter under a 4 GiB address-space limit, without a budget and under wall
budgets, and judged by mathematics.

    PYTHONPATH=build/python python3 bench/tall_gcds.py [--count 30] [--seed 1]
        [--kind one two three] [--method gcd_sparse multipoly_gcd] [--budgets 100 500 1000]
        [--timeout 120] [--references FILE]

Cases (G is the gcd that the construction shares; the operands' cofactors are random and coprime
to each other almost always, which the judge does not assume):

  one    over x, y: h = x^a + (a small dense polynomial in y), a from 2^10 to 2^17; G = h or h
         times a small dense factor; f = G·(small dense)·(x^b ± k), g = G·(small dense), so only x
         is tall (degree up to 2^18).
  two    over x, y: h = x^a + c·y^b + d (sometimes with a term x·y), a and b from 2^10 to 2^16, as
         in x^32768 − 5y^10000 + 1; G = h or h times a small dense factor in x and y;
         f = G·(small dense)·(x^c ± k), g = G·(small dense)·(y^e ± k): tall in x and in y at once.
  three  the same over x, y, z with the small factors in all three and z of low degree.

Each case is called as gcd_sparse(f, g, T, D) (T the terms of G, D its degree in the variables
after the first) and as MultiPoly.gcd, once without a budget (a timeout of --timeout seconds) and
once under each budget of --budgets.

Judging. With python-flint importable (put a directory holding it on PYTHONPATH), an answer is
compared with FLINT's gcd of the pair (a child under 4 GiB and --timeout seconds); where FLINT
does not answer in that time, the answer h is proved the gcd instead: f and g are divided by h
exactly (FLINT's exact division), and for every variable v the cofactors' images at a random
point of the other variables modulo a 62-bit prime keep their degrees in v and have the gcd 1
there (so the cofactors share no factor of positive degree in v), and their integer contents are
coprime. Without python-flint the answers are counted unjudged. --references names a JSON file
that keeps FLINT's gcds (or their absence) between runs, keyed by the case. The content and sign must be the
method's: primitive and positive at the greatest monomial for gcd_sparse, the gcd of the integer
contents for MultiPoly.gcd.

Outcomes: right / wrong / unjudged answers; budget (a BudgetExceededError within 2·budget +
100 ms, its code counted); lost (a refusal, before the budget has passed, of a call that answers
unbudgeted within the budget); overrun (anything after 2·budget + 100 ms, timed as min(wall, CPU) of the child);
error (any other exception); abort (a signal); timeout (unbudgeted only).
"""
import argparse
import collections
import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from huge_degree_gcds import parse_repr  # noqa: E402

NAMES = "xyz"

CHILD = r'''
import json, resource, sys, time
sys.set_int_max_str_digits(0)
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
spec = json.loads(sys.argv[1])
P = t.ExprPool()
syms = [P.symbol(n) for n in spec["names"]]
def build(terms):
    out = []
    for c, e in terms:
        m = P.integer(c)
        for s, k in zip(syms, e):
            if k:
                m = m * s**k
        out.append(m)
    return t.MultiPoly.from_symbolic(P.add(out), syms)
f, g = build(spec["f"]), build(spec["g"])
if spec["method"] == "gcd_sparse":
    call = lambda: t.gcd_sparse(f, g, spec["T"], spec["D"])
else:
    call = lambda: f.gcd(g)
ms = spec["ms"]
if ms:
    t.push_budget(wall_ms=ms)
wall, cpu = time.perf_counter(), time.process_time()
try:
    r = call()
    out = {"outcome": "answered", "value": repr(r)}
except t.BudgetExceededError as e:
    out = {"outcome": "budget", "code": e.code, "what": str(e).split("\n")[0][:160]}
except Exception as e:
    out = {"outcome": "error", "what": type(e).__name__ + ": " + str(e).split("\n")[0][:120]}
wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
out["wall"], out["busy"] = wall, min(wall, cpu)
print(json.dumps(out))
'''

FLINT_GCD = r"""
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import flint
spec = json.loads(sys.argv[1])
ctx = flint.fmpz_mpoly_ctx.get(tuple(spec["names"]))
f = ctx.from_dict({tuple(e): c for c, e in spec["f"]})
g = ctx.from_dict({tuple(e): c for c, e in spec["g"]})
h = f.gcd(g)
print(json.dumps([[int(c), [int(x) for x in e]] for e, c in h.to_dict().items()]))
"""

# The proof of a gcd h of f and g: exact division, and coprime cofactors (see the module's text).
FLINT_PROOF = r"""
import json, math, random, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import flint
spec, h = json.loads(sys.argv[1]), json.loads(sys.argv[2])
n = len(spec["names"])
ctx = flint.fmpz_mpoly_ctx.get(tuple(spec["names"]))
f = ctx.from_dict({tuple(e): c for c, e in spec["f"]})
g = ctx.from_dict({tuple(e): c for c, e in spec["g"]})
H = ctx.from_dict({tuple(e) + (0,) * (n - len(e)): c for c, e in h})
def verdict():
    qf, rf = divmod(f, H)
    qg, rg = divmod(g, H)
    if rf != 0 or rg != 0:
        return "wrong: does not divide"
    df, dg = qf.to_dict(), qg.to_dict()
    cf = math.gcd(*df.values())
    cg = math.gcd(*dg.values())
    if math.gcd(cf, cg) != 1:
        return "wrong: cofactors share an integer"
    p = (1 << 62) - 57
    rng = random.Random(1)
    for v in range(n):
        if not any(e[v] for e in df) or not any(e[v] for e in dg):
            continue
        for attempt in range(3):
            point = [rng.randrange(1, p) for _ in range(n)]
            def image(d):
                out = {}
                for e, c in d.items():
                    t = int(c) % p
                    for u in range(n):
                        if u != v and e[u]:
                            t = t * pow(point[u], int(e[u]), p) % p
                    out[int(e[v])] = (out.get(int(e[v]), 0) + t) % p
                top = max(k for k in out if out[k]) if any(out.values()) else -1
                return out, top
            (a, ta), (b, tb) = image(df), image(dg)
            if ta != max(int(e[v]) for e in df) or tb != max(int(e[v]) for e in dg):
                continue
            A = flint.nmod_poly([a.get(i, 0) for i in range(ta + 1)], p)
            B = flint.nmod_poly([b.get(i, 0) for i in range(tb + 1)], p)
            if A.gcd(B).degree() == 0:
                break
            return "wrong: cofactors share a factor in " + spec["names"][v]
        else:
            return "unjudged"
    return "right"
print(verdict())
"""


# ---------------------------------------------------------------- generation

def padd(*ps):
    out = collections.defaultdict(int)
    for p in ps:
        for e, c in p.items():
            out[e] += c
    return {e: c for e, c in out.items() if c}


def pmul(a, b):
    out = collections.defaultdict(int)
    for ea, ca in a.items():
        for eb, cb in b.items():
            out[tuple(x + y for x, y in zip(ea, eb))] += ca * cb
    return {e: c for e, c in out.items() if c}


def mono(n, c, **powers):
    e = [0] * n
    for name, k in powers.items():
        e[NAMES.index(name)] = k
    return {tuple(e): c}


def small_dense(rng, n, usable, degree, terms):
    """A small polynomial of a few terms of low degree in the variables `usable`, not constant."""
    while True:
        out = {}
        for _ in range(terms):
            e = [0] * n
            for v in usable:
                e[v] = rng.randint(0, degree)
            out[tuple(e)] = out.get(tuple(e), 0) + rng.choice([-1, 1]) * rng.randint(1, 9)
        out = {e: c for e, c in out.items() if c}
        if any(any(e) for e in out):
            return out


def tall_exponent(rng, low, high):
    return int(2 ** rng.uniform(low, high))


def case(rng, kind):
    n = 3 if kind == "three" else 2
    usable = list(range(n))
    one = (0,) * n
    if kind == "one":
        h = padd(mono(n, 1, x=tall_exponent(rng, 10, 17)), small_dense(rng, n, [1], rng.randint(1, 4), 3))
    else:
        h = padd(mono(n, rng.choice([1, 1, 2, 3]), x=tall_exponent(rng, 10, 16)),
                 mono(n, rng.choice([-1, 1]) * rng.randint(1, 9), y=tall_exponent(rng, 10, 16)),
                 {one: rng.choice([-1, 1]) * rng.randint(1, 9)})
        if rng.random() < 0.3:
            h = padd(h, mono(n, rng.choice([-1, 1]) * rng.randint(1, 5), x=1, y=1))
        if kind == "three":
            h = padd(h, mono(n, rng.randint(1, 5), z=rng.randint(1, 3)))
    common = h
    if rng.random() < 0.5:
        common = pmul(common, small_dense(rng, n, usable, rng.randint(1, 2), rng.randint(2, 4)))
    f = pmul(pmul(common, small_dense(rng, n, usable, rng.randint(1, 3), rng.randint(2, 5))),
             padd(mono(n, 1, x=tall_exponent(rng, 10, 18 if kind == "one" else 16)),
                  {one: rng.choice([-1, 1]) * rng.randint(1, 5)}))
    g = pmul(common, small_dense(rng, n, usable, rng.randint(1, 3), rng.randint(2, 5)))
    if kind != "one":
        g = pmul(g, padd(mono(n, 1, y=tall_exponent(rng, 10, 16)), {one: rng.choice([-1, 1]) * rng.randint(1, 5)}))
    if not f or not g:
        return case(rng, kind)
    terms = len(common)
    degree = max(max(e[1:]) if n > 1 else 0 for e in common)
    return {"names": NAMES[:n], "kind": kind, "T": terms, "D": degree,
            "f": [[c, list(e)] for e, c in f.items()], "g": [[c, list(e)] for e, c in g.items()]}


# ---------------------------------------------------------------- judging

def have_python_flint():
    try:
        import flint  # noqa: F401
        return True
    except ImportError:
        return False


def child(code, args, timeout):
    try:
        r = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return {"abort": r.returncode, "what": (r.stderr.strip().splitlines() or ["?"])[-1][:120]}
    return r.stdout.strip().splitlines()[-1]


def content(p):
    return math.gcd(*p.values()) if p else 0


def same_up_to_content(a, b):
    ca, cb = content(a), content(b)
    if not ca or not cb or set(a) != set(b):
        return False
    k = max(a)
    sign = 1 if (a[k] > 0) == (b[k] > 0) else -1
    return all(a[e] * cb == sign * b[e] * ca for e in a)


def judge(spec, method, text, reference, timeout):
    n = len(spec["names"])
    h = parse_repr(text, n)
    value = [[c, list(e)] for e, c in h.items()]
    f = {tuple(e): c for c, e in spec["f"]}
    g = {tuple(e): c for c, e in spec["g"]}
    want = 1 if method == "gcd_sparse" else math.gcd(content(f), content(g))
    if not h or content(h) != want or h[max(h)] < 0:
        return "wrong"
    if reference is not None:
        return "right" if same_up_to_content(h, reference) else "wrong"
    # The proof is of the gcd with the integer content of the pair (gcd_sparse answers the primitive part).
    scale = math.gcd(content(f), content(g)) // content(h)
    value = [[c * scale, e] for c, e in value]
    r = child(FLINT_PROOF, [json.dumps(spec), json.dumps(value)], timeout)
    if not isinstance(r, str):
        return "unjudged"
    return "right" if r == "right" else ("unjudged" if r == "unjudged" else "wrong")


def run(spec, method, ms, timeout):
    r = child(CHILD, [json.dumps(dict(spec, method=method, ms=ms))], timeout)
    if r is None:
        return {"outcome": "timeout"}
    if isinstance(r, dict):
        return {"outcome": "abort" if r["abort"] < 0 else "error", "what": r["what"]}
    return json.loads(r)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=30)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kind", nargs="*", default=["one", "two", "three"])
    parser.add_argument("--method", nargs="*", default=["gcd_sparse", "multipoly_gcd"])
    parser.add_argument("--budgets", nargs="*", type=int, default=[100, 500, 1000])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--references", default=None)
    args = parser.parse_args()
    kept = {}
    if args.references and os.path.exists(args.references):
        with open(args.references) as fh:
            kept = json.load(fh)
    use_flint = have_python_flint()
    print(f"judge: {'FLINT (python-flint)' if use_flint else 'none (answers unjudged)'}", flush=True)
    for kind in args.kind:
        specs = [case(random.Random(f"tall-{kind}-{args.seed}-{i}"), kind) for i in range(args.count)]
        references = {}
        for method in args.method:
            tally = collections.Counter()
            details = collections.Counter()
            times = []
            for i, spec in enumerate(specs):
                if use_flint and i not in references:
                    key = json.dumps([spec["f"], spec["g"]])
                    if key not in kept:
                        r = child(FLINT_GCD, [json.dumps(spec)], args.timeout)
                        kept[key] = json.loads(r) if isinstance(r, str) else None
                        if args.references:
                            with open(args.references, "w") as fh:
                                json.dump(kept, fh)
                    references[i] = {tuple(e): c for c, e in kept[key]} if kept[key] is not None else None
                reference = references.get(i)
                unbudgeted = None
                for ms in [0] + args.budgets:
                    r = run(spec, method, ms, args.timeout)
                    outcome = r["outcome"]
                    label = outcome
                    if ms and "busy" in r and r["busy"] > 2 * ms / 1000 + 0.1:
                        label = "overrun"
                        details[f"overrun {outcome} {r['busy']:.2f}s on {ms} ms (case {i})"] += 1
                    elif outcome == "answered":
                        label = judge(spec, method, r["value"], reference, args.timeout) if use_flint else "unjudged"
                        if label == "wrong":
                            details[f"wrong case {i} ms={ms}"] += 1
                    elif outcome == "budget":
                        details[f"{r['code']} {r['what'][:90]}"] += 1
                        # A refusal before the budget has passed (a stop by the clock after it is
                        # not one) of what the unbudgeted call answers within the budget.
                        if (unbudgeted and unbudgeted["outcome"] == "answered"
                                and unbudgeted["busy"] <= ms / 1000 and r["wall"] < ms / 1000):
                            label = "lost"
                            details[f"lost case {i}: {r['busy']:.3f}s on {ms} ms, "
                                    f"unbudgeted {unbudgeted['busy']:.3f}s"] += 1
                    elif outcome in ("error", "abort"):
                        details[f"{outcome}: {r.get('what')}"] += 1
                    elif outcome == "timeout":
                        details[f"timeout unbudgeted (case {i})"] += 1
                    if not ms:
                        unbudgeted = r
                        if "busy" in r:
                            times.append(r["busy"])
                    tally[(ms, label)] += 1
            print(f"== {kind} / {method}: {args.count} cases", flush=True)
            for ms in [0] + args.budgets:
                row = {k[1]: v for k, v in tally.items() if k[0] == ms}
                print(f"  {'no budget' if not ms else f'{ms} ms':>9}: " +
                      ", ".join(f"{k} {v}" for k, v in sorted(row.items())), flush=True)
            if times:
                times.sort()
                print(f"  unbudgeted busy seconds: median {times[len(times) // 2]:.2f}, max {times[-1]:.2f}")
            for k, v in sorted(details.items()):
                print(f"    {v:3d}  {k}")


if __name__ == "__main__":
    main()
