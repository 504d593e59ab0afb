"""Random families of gcds with sparse huge exponents and of polynomial sums, each case run in a
child interpreter under a 4 GiB address-space limit, and judged by mathematics.

    PYTHONPATH=build/python python3 bench/huge_degree_gcds.py [--count 40] [--seed 1]
        [--family gcd_sparse multipoly_gcd gcd_sparse_shapes multipoly_gcd_shapes unipoly_gcd sum_definite]
        [--budgets 50 100 200 500 1000]

Families (every case once without a budget and once under a wall budget drawn from --budgets):

  gcd_sparse     f = A·G and g = B·G over 2 to 5 variables: G a small random polynomial, A with a
                 term x_i^N (N from 10^5 to 10^9) beside a few small terms, B small (sometimes
                 with a tall term of another variable); gcd_sparse(f, g, 40, 36).
  multipoly_gcd  the same pairs, MultiPoly.gcd.
  gcd_sparse_shapes, multipoly_gcd_shapes
                 gcd_sparse(f, g, 40, 36) and MultiPoly.gcd of pairs whose shape settles or
                 eases the gcd, or that are dense: a tall-ish binomial x^a ± 1 (a from 10^3 to
                 7·10^4) times a common factor and a different linear factor in z; monomials with
                 huge exponents; f against f times a small factor; integer multiples of one
                 polynomial with a tall term; x^(s·a) ± 1 against x^(s·b) ± 1 (s up to 10^5)
                 times small factors, which deflate; dense pairs of degree 8 to 60 in two or
                 three variables with a common factor.
  unipoly_gcd    a sparse polynomial of degree 10^5 to 10^7 and a dense one of degree 50 to 2000,
                 sharing x^k ± 1 or a random factor, or nothing; UniPoly.gcd.
  sum_definite   Σ_{k=0}^{n} p(k) for a dense p of degree 500 to 8000 with coefficients to 1000.

Judging: where python-flint is importable (a wheel from PyPI; put its directory on PYTHONPATH),
an answered gcd is compared with FLINT's fmpz_mpoly_gcd of the same pair, computed in a child
process under a 4 GiB limit and 60 s; the two must agree up to the integer content and the sign,
and the content and the sign must be the expected ones. Otherwise, or when FLINT does not answer
in that time, a gcd is right when, for every variable v that both operands hold (unless both hold it
to a huge degree) and two random points of the other variables modulo 2^61 − 1, it agrees
(made monic in v) with the monic gcd of the two operands there, computed by sympy's
galoistools with the long operand reduced modulo the short one by repeated squaring; its
integer content must be the expected one (1 for gcd_sparse, the gcd of the contents for the
methods). A sum is right when its value at n = 0, 1, 2, 3 is the exact sum. Outcomes:

  right / wrong        an answer, judged as above
  budget               a BudgetExceededError (its code counted), within 2·budget + 100 ms
  overrun              an answer or error of a budgeted call after 2·budget + 100 ms
  error                any other exception (type and text counted)
  abort                the child ended by a signal (FLINT or GMP aborted on memory)
"""
import argparse
import collections
import json
import math
import random
import re
import subprocess
import sys

from sympy.polys.domains import ZZ
from sympy.polys.galoistools import gf_gcd, gf_monic, gf_pow_mod, gf_add, gf_mul_ground, gf_from_int_poly

PRIME = 2**61 - 1
TALL = 65536
NAMES = "xyzuw"

CHILD = r'''
import json, resource, sys, time
sys.set_int_max_str_digits(0)
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
spec = json.loads(sys.argv[1])
P = t.ExprPool()
def expr(terms, syms):
    out = []
    for c, e in terms:
        m = P.integer(c)
        for s, k in zip(syms, e):
            if k:
                m = m * s**k
        out.append(m)
    return P.add(out)
family, ms = spec["family"], spec["ms"]
if family.startswith(("gcd_sparse", "multipoly_gcd")):
    syms = [P.symbol(n) for n in spec["names"]]
    f = t.MultiPoly.from_symbolic(expr(spec["f"], syms), syms)
    g = t.MultiPoly.from_symbolic(expr(spec["g"], syms), syms)
    call = (lambda: t.gcd_sparse(f, g, 40, 36)) if family.startswith("gcd_sparse") else (lambda: f.gcd(g))
    show = repr
elif family == "unipoly_gcd":
    x = P.symbol("x")
    a = t.UniPoly.from_symbolic(expr(spec["a"], [x]), x)
    b = t.UniPoly.from_symbolic(expr(spec["b"], [x]), x)
    call = lambda: a.gcd(b)
    show = lambda r: json.dumps(r.coefficients())
else:
    k, n = P.symbol("k"), P.symbol("n")
    term = expr(spec["p"], [k])
    call = lambda: t.sum_definite(term, k, P.integer(0), n).value
    def show(v):
        import exact_eval
        from fractions import Fraction
        return json.dumps([str(exact_eval.exact_eval(v, {"n": Fraction(m)})) for m in range(4)])
if ms:
    t.push_budget(wall_ms=ms)
start = time.monotonic()
try:
    r = call()
    elapsed = time.monotonic() - start
    out = {"outcome": "answered", "value": show(r)}
except t.BudgetExceededError as e:
    elapsed = time.monotonic() - start
    out = {"outcome": "budget", "code": e.code}
except Exception as e:
    elapsed = time.monotonic() - start
    out = {"outcome": "error", "what": type(e).__name__ + ": " + str(e).split("\n")[0][:90]}
out["elapsed"] = elapsed
print(json.dumps(out))
'''


# ---------------------------------------------------------------- generation

def small_poly(rng, nvars, usable, terms, degree):
    out = {}
    for _ in range(terms):
        e = [0] * nvars
        for v in rng.sample(usable, rng.randint(1, len(usable))):
            e[v] = rng.randint(0, degree)
        out[tuple(e)] = rng.choice([-1, 1]) * rng.randint(1, 9)
    return out


def mul(a, b):
    out = collections.defaultdict(int)
    for ea, ca in a.items():
        for eb, cb in b.items():
            out[tuple(x + y for x, y in zip(ea, eb))] += ca * cb
    return {e: c for e, c in out.items() if c}


def is_constant(p):
    return all(not any(e) for e in p)


def multipoly_case(rng):
    nvars = rng.randint(2, 5)
    while True:
        common = small_poly(rng, nvars, rng.sample(range(nvars), rng.randint(1, min(3, nvars))), rng.randint(2, 4), 2)
        if not is_constant(common):
            break
    tall_var = rng.randrange(nvars)
    a = small_poly(rng, nvars, list(range(nvars)), rng.randint(1, 3), 2)
    e = [0] * nvars
    e[tall_var] = int(10 ** rng.uniform(5, 9))
    a[tuple(e)] = a.get(tuple(e), 0) + rng.choice([1, 2, -3])
    b = small_poly(rng, nvars, list(range(nvars)), rng.randint(2, 4), 3)
    if nvars > 1 and rng.random() < 0.3:
        other = rng.choice([v for v in range(nvars) if v != tall_var])
        e = [0] * nvars
        e[other] = int(10 ** rng.uniform(5, 8))
        b[tuple(e)] = rng.choice([1, -1])
    f, g = mul(a, common), mul(b, common)
    if not f or not g:
        return multipoly_case(rng)
    return {"names": NAMES[:nvars], "f": [[c, list(e)] for e, c in f.items()],
            "g": [[c, list(e)] for e, c in g.items()]}


def shape_case(rng):
    """A pair whose shape settles or eases its gcd, or a dense pair (see the module's text)."""
    kind = rng.randrange(6)
    nvars = 3
    X, Y, Z = (1, 0, 0), (0, 1, 0), (0, 0, 1)

    def mono(c, e):
        return {tuple(e): c}

    def add(*ps):
        out = collections.defaultdict(int)
        for p in ps:
            for e, c in p.items():
                out[e] += c
        return {e: c for e, c in out.items() if c}

    def power(v, k):
        return tuple(k * x for x in v)

    one = (0, 0, 0)
    common = small_poly(rng, nvars, [0, 1], rng.randint(2, 3), 2)
    while is_constant(common):
        common = small_poly(rng, nvars, [0, 1], rng.randint(2, 3), 2)
    if kind == 0:
        a = rng.randint(1000, 70000)
        b = rng.choice([rng.randint(a, 8 * a), a * rng.randint(2, 9)])
        f = mul(mul(add(mono(1, power(X, a)), mono(rng.choice([1, -1]), one)), common),
                add(mono(1, Z), mono(rng.randint(1, 9), one)))
        g = mul(mul(add(mono(1, power(X, b)), mono(rng.choice([1, -1]), one)), common),
                add(mono(1, Z), mono(rng.randint(1, 9), one)))
    elif kind == 1:
        def big_mono():
            return {tuple(rng.choice([0, rng.randint(1, 9), int(10 ** rng.uniform(3, 8))]) for _ in range(nvars)):
                    rng.choice([1, -1]) * rng.randint(1, 12)}
        f, g = big_mono(), big_mono()
        if rng.random() < 0.5:
            f = add(f, {tuple(rng.randint(0, 3) for _ in range(nvars)): rng.randint(1, 5)})
    elif kind == 2:
        n = int(10 ** rng.uniform(4, 8.3))
        base = mul(add(mono(1, power(Y, n)), mono(-1, one)), common)
        f = mul(base, {one: rng.randint(1, 4)})
        g = mul(base, add(mono(1, Z), mono(rng.randint(1, 9), one)))
        if rng.random() < 0.5:
            f, g = g, f
    elif kind == 3:
        n = int(10 ** rng.uniform(4, 8.3))
        base = add(mul(common, mono(1, power(X, n))), mono(-1, one), mono(3, (2, 1, 0)))
        f = mul(base, {one: rng.randint(1, 6)})
        g = mul(base, {one: -rng.randint(1, 6)})
    elif kind == 4:
        s = rng.randint(1000, 100000)
        a, b = rng.randint(1, 6), rng.randint(1, 60)
        f = mul(add(mono(1, power(X, s * a)), mono(rng.choice([1, -1]), one)), add(mono(1, Y), mono(rng.randint(1, 5), Z)))
        g = mul(add(mono(1, power(X, s * b)), mono(rng.choice([1, -1]), one)), add(mono(1, Y), mono(2, one)))
    else:
        nv = rng.choice([2, 3])
        d = rng.randint(8, 60 if nv == 2 else 14)
        usable = list(range(nv))
        common = small_poly(rng, nvars, usable, rng.randint(2, 6), max(1, d // 4))
        while is_constant(common):
            common = small_poly(rng, nvars, usable, rng.randint(2, 6), max(1, d // 4))
        f = mul(small_poly(rng, nvars, usable, d * 2, d), common)
        g = mul(small_poly(rng, nvars, usable, d * 2, d), common)
    if not f or not g:
        return shape_case(rng)
    return {"names": NAMES[:nvars], "kind": kind, "f": [[c, list(e)] for e, c in f.items()],
            "g": [[c, list(e)] for e, c in g.items()]}


def unipoly_case(rng):
    long_one = {int(10 ** rng.uniform(5, 7)): rng.choice([1, 2, -1])}
    for _ in range(rng.randint(1, 3)):
        long_one[rng.randint(0, 1000)] = rng.randint(-9, 9) or 1
    short_one = {j: rng.randint(-2**rng.choice([4, 40]), 2**40) for j in range(rng.randint(50, 2000) + 1)}
    kind = rng.randrange(3)
    if kind == 0:
        k = rng.randint(1, 6)
        common = {k: 1, 0: rng.choice([1, -1])}
    elif kind == 1:
        common = {j: rng.randint(-5, 5) for j in range(rng.randint(1, 4))}
        common[len(common)] = 1
    else:
        common = {0: 1}

    def umul(p, q):
        out = collections.defaultdict(int)
        for i, c in p.items():
            for j, d in q.items():
                out[i + j] += c * d
        return {e: c for e, c in out.items() if c}
    a, b = umul(long_one, common), umul(short_one, common)
    return {"a": [[c, [e]] for e, c in a.items()], "b": [[c, [e]] for e, c in b.items()]}


def sum_case(rng):
    d = rng.choice([500, 1000, 2000, 4000, 8000])
    return {"p": [[rng.randint(1, 1000), [j]] for j in range(d + 1)]}


# ---------------------------------------------------------------- judging

def parse_repr(text, nvars):
    """The terms of a MultiPoly repr "MultiPoly(5 - 2x0 + 3x0^2x1)" as {exponents: coefficient}."""
    body = text[len("MultiPoly("):-1].strip()
    out = {}
    for sign, term in re.findall(r"([+-]?)\s*([^+-]+)", body.replace(" - ", " + -").replace("+ -", "-")):
        term = term.strip()
        if not term:
            continue
        m = re.match(r"^(\d*)((?:x\d+(?:\^\d+)?)*)$", term)
        assert m, (term, text)
        c = int(m.group(1)) if m.group(1) else 1
        e = [0] * nvars
        for var, k in re.findall(r"x(\d+)(?:\^(\d+))?", m.group(2)):
            e[int(var)] = int(k) if k else 1
        out[tuple(e)] = -c if sign == "-" else c
    return out


def univariate_at(poly, v, point):
    """{exponent of v: coefficient mod PRIME} of poly with the other variables at `point`."""
    out = collections.defaultdict(int)
    for e, c in poly.items():
        t = c % PRIME
        for u, k in enumerate(e):
            if u != v and k:
                t = t * pow(point[u], k, PRIME) % PRIME
        out[e[v]] = (out[e[v]] + t) % PRIME
    return {k: c for k, c in out.items() if c}


def dense(p):
    top = max(p) if p else 0
    return [p.get(i, 0) for i in range(top, -1, -1)]


def gcd_mod_p(a, b):
    """The monic gcd over F_p of two polynomials given as {exponent: coefficient}, the longer one
    reduced modulo the shorter term by term; None when both are too long to check."""
    if not a:
        return gf_monic(dense(b), PRIME, ZZ)[1] if b else []
    if not b:
        return gf_monic(dense(a), PRIME, ZZ)[1]
    if max(a) < max(b):
        a, b = b, a
    if max(b) >= TALL:
        return None
    s = dense(b)
    if max(a) < TALL:
        r = dense(a)
    else:
        r = []
        for e, c in a.items():
            r = gf_add(r, gf_mul_ground(gf_pow_mod([1, 0], e, s, PRIME, ZZ), c, PRIME, ZZ), PRIME, ZZ)
    g = gf_gcd(s, r, PRIME, ZZ)
    return gf_monic(g, PRIME, ZZ)[1]


def monic_of(p):
    d = dense({e: c % PRIME for e, c in p.items() if c % PRIME})
    return gf_monic(d, PRIME, ZZ)[1] if any(d) else []


def content(p):
    return math.gcd(*p.values()) if p else 0


def judge_multipoly(spec, h, family, rng):
    nvars = len(spec["names"])
    f = {tuple(e): c for c, e in spec["f"]}
    g = {tuple(e): c for c, e in spec["g"]}
    want_content = 1 if family.startswith("gcd_sparse") else math.gcd(content(f), content(g))
    if content(h) != want_content or h[max(h)] < 0:
        return False
    for v in range(nvars):
        if not any(e[v] for e in f) or not any(e[v] for e in g):
            if any(e[v] for e in h):
                return False
            continue
        for _ in range(2):
            point = [rng.randrange(1, PRIME) for _ in range(nvars)]
            want = gcd_mod_p(univariate_at(f, v, point), univariate_at(g, v, point))
            if want is None:
                continue
            if monic_of(univariate_at(h, v, point)) != want:
                return False
    return True


FLINT_CHILD = r"""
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


def have_python_flint():
    try:
        import flint  # noqa: F401
        return True
    except ImportError:
        return False


def flint_gcd(spec, timeout=60):
    """FLINT's gcd of the pair as {exponents: coefficient}, or None when it does not answer."""
    try:
        child = subprocess.run([sys.executable, "-c", FLINT_CHILD, json.dumps(spec)], capture_output=True, text=True,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if child.returncode != 0:
        return None
    return {tuple(e): c for c, e in json.loads(child.stdout)}


def same_up_to_content(a, b):
    ca, cb = content(a), content(b)
    if not ca or not cb or set(a) != set(b):
        return False
    k = max(a)
    sign = 1 if (a[k] > 0) == (b[k] > 0) else -1
    return all(a[e] * cb == sign * b[e] * ca for e in a)


def judge_by_flint(spec, h, family, reference):
    f = {tuple(e): c for c, e in spec["f"]}
    g = {tuple(e): c for c, e in spec["g"]}
    want_content = 1 if family.startswith("gcd_sparse") else math.gcd(content(f), content(g))
    width = len(spec["names"])
    h = {tuple(list(e) + [0] * (width - len(e))): c for e, c in h.items()}
    return content(h) == want_content and h[max(h)] > 0 and same_up_to_content(h, reference)


def judge_unipoly(spec, coefficients):
    a = {e[0]: c for c, e in spec["a"]}
    b = {e[0]: c for c, e in spec["b"]}
    h = {i: c for i, c in enumerate(coefficients) if c}
    if not h or h[max(h)] < 0 or content(h) != math.gcd(content(a), content(b)):
        return False
    return monic_of(h) == gcd_mod_p({e: c % PRIME for e, c in a.items()}, {e: c % PRIME for e, c in b.items()})


def judge_sum(spec, values):
    from fractions import Fraction
    sys.set_int_max_str_digits(0)
    p = [c for c, e in spec["p"]]
    for n, got in enumerate(values):
        want = sum(sum(c * k**j for j, c in enumerate(p)) for k in range(n + 1))
        if Fraction(got) != want:
            return False
    return True


# ---------------------------------------------------------------- driver

def run_case(family, spec, ms, timeout):
    payload = dict(spec, family=family, ms=ms)
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(payload)], capture_output=True, text=True,
                               timeout=timeout, env=None, cwd=None)
    except subprocess.TimeoutExpired:
        return {"outcome": "timeout"}
    if child.returncode != 0:
        return {"outcome": "abort" if child.returncode < 0 else "error",
                "what": (child.stderr.strip().splitlines() or ["?"])[-1][:90]}
    return json.loads(child.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--family", nargs="*", default=["gcd_sparse", "multipoly_gcd", "gcd_sparse_shapes",
                                                        "multipoly_gcd_shapes", "unipoly_gcd", "sum_definite"])
    parser.add_argument("--budgets", nargs="*", type=int, default=[50, 100, 200, 500, 1000])
    args = parser.parse_args()
    use_flint = have_python_flint()
    print(f"judge: {'FLINT (python-flint)' if use_flint else 'evaluation modulo 2^61 - 1'}")
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    os.environ["PYTHONPATH"] = os.environ.get("PYTHONPATH", "") + os.pathsep + os.path.join(here, "..", "tests")
    for family in args.family:
        rng = random.Random(f"{family}-{args.seed}")
        tally = collections.Counter()
        details = collections.Counter()
        slowest = 0.0
        for i in range(args.count):
            reference = None
            if family in ("gcd_sparse", "multipoly_gcd"):
                spec = multipoly_case(random.Random(f"mp-{args.seed}-{i}"))
            elif family in ("gcd_sparse_shapes", "multipoly_gcd_shapes"):
                spec = shape_case(random.Random(f"shape-{args.seed}-{i}"))
            elif family == "unipoly_gcd":
                spec = unipoly_case(rng)
            else:
                spec = sum_case(rng)
            if use_flint and family.startswith(("gcd_sparse", "multipoly_gcd")):
                reference = flint_gcd(spec)
                if reference is None:
                    details["FLINT gave no answer (judged by evaluation)"] += 1
            unbudgeted = None
            for ms in (0, rng.choice(args.budgets)):
                r = run_case(family, spec, ms, args.timeout)
                if not ms:
                    unbudgeted = r
                outcome = r["outcome"]
                label = outcome
                if ms and "elapsed" in r and r["elapsed"] > 2 * ms / 1000 + 0.1:
                    label = "overrun"
                    details[f"overrun {outcome} {r['elapsed']:.2f}s on {ms} ms (case {i} {spec.get('kind', '')})"] += 1
                elif outcome == "answered":
                    value = r["value"]
                    if family.startswith(("gcd_sparse", "multipoly_gcd")):
                        h = parse_repr(value, len(spec["names"]))
                        if reference is not None:
                            ok = judge_by_flint(spec, h, family, reference)
                        else:
                            ok = judge_multipoly(spec, h, family, random.Random(i))
                    elif family == "unipoly_gcd":
                        ok = judge_unipoly(spec, json.loads(value))
                    else:
                        ok = judge_sum(spec, json.loads(value))
                    label = "right" if ok else "wrong"
                    if not ok:
                        details[f"wrong case {i} ({spec.get('kind', '')}) ms={ms}"] += 1
                elif outcome == "budget":
                    details[r["code"]] += 1
                    # A refusal of what the unbudgeted run answers within the budget's time.
                    if unbudgeted and unbudgeted["outcome"] == "answered" and unbudgeted["elapsed"] <= ms / 1000:
                        label = "lost"
                        details[f"lost case {i} ({spec.get('kind', '')}) {r.get('elapsed', 0):.3f}s on {ms} ms, "
                                f"unbudgeted {unbudgeted['elapsed']:.3f}s"] += 1
                elif outcome in ("error", "abort"):
                    details[f"{outcome}: {r.get('what')}"] += 1
                tally[(label, "budget" if ms else "none")] += 1
                if not ms and "elapsed" in r:
                    slowest = max(slowest, r["elapsed"])
        print(f"== {family}: {args.count} cases, each without a budget and with one")
        for budget in ("none", "budget"):
            row = {k[0]: v for k, v in tally.items() if k[1] == budget}
            print(f"  {'no budget' if budget == 'none' else 'budgeted '}: " +
                  ", ".join(f"{k} {v}" for k, v in sorted(row.items())))
        print(f"  slowest unbudgeted call: {slowest:.2f} s")
        for k, v in sorted(details.items()):
            print(f"    {v:3d}  {k}")


if __name__ == "__main__":
    main()
