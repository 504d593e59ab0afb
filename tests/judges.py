"""The judging that the seeded family scripts share: what numbers approaching a point along several
rays show, quadrature split at the poles and removable points of an integrand, exact partial sums,
the reading of a limit or of a solve call against them, and the counting and printing of verdicts.

The values themselves come from mp_eval (mpmath, by walking the tree) and exact_eval (Fractions,
for the exact sums); this module decides what they say. Bench scripts reach it as they reach
mp_eval, by putting tests/ on sys.path.
"""
import random
import sys
import time
from fractions import Fraction

import mpmath

import talvoro as t
from mp_eval import mp_value

VERDICTS = ("right", "wrong", "refused")


# ---------------------------------------------------------------- numbers approaching a point

def settled(vals, tol):
    """("value", last) when the last two values of a ray agree within tol relative to 1 + |last|,
    else (None, None): the ray's values have not come to rest."""
    if abs(vals[-1] - vals[-2]) <= tol * (1 + abs(vals[-1])):
        return "value", vals[-1]
    return None, None


def combine_rays(seen, agree):
    """What the rays say together, from what each said alone (a list of (kind, detail)):
    ("value", L) when every ray settles and the ends agree within `agree` relative to 1 + |L|;
    the one finding of every ray when they all say the same thing of another kind (("inf", ±1),
    ("pole", m), ...); ("unbounded", None) when each ray grows, though not to one signed infinity;
    (None, None) otherwise."""
    kinds = {k for k, _ in seen}
    if kinds == {"value"}:
        first = seen[0][1]
        if all(abs(v - first) <= agree * (1 + abs(first)) for _, v in seen):
            return "value", first
        return None, None
    if len(kinds) == 1 and None not in kinds and len(set(seen)) == 1:
        return seen[0]
    if kinds <= {"inf", "unbounded"}:
        return "unbounded", None
    return None, None


# ---------------------------------------------------------------- far along a ray
#
# Some limits are decided by terms that change only with log|x|: a modulus c·|x|^s with a small s
# and a large c (e^(3π)·|x|^(1/6) is still 10^-3 at |x| = 10^-40), or an argument r·log|x| that
# turns once every e^(2π/r) in |x|. Probes at 10^-10 … 10^-40 cannot tell those from a value or
# a settled limit, so these two readings go out to |x| = 10^-384 and e^-900, with the working
# precision grown with the depth and every value taken at two precisions (digits lost to a
# cancellation show as a disagreement, which decides nothing).

DEEP_DEPTHS = (12, 24, 48, 96, 192, 384)


def _two_precisions(value_at, where, digits):
    """(value_at(where) at `digits`, the same at twice as many digits), or None where mpmath cannot
    evaluate it."""
    try:
        with mpmath.workdps(digits):
            coarse = mpmath.mpmathify(value_at(where))
        with mpmath.workdps(2 * digits):
            fine = mpmath.mpmathify(value_at(where))
    except (ValueError, ZeroDivisionError, OverflowError):
        return None
    return coarse, fine


def tends_to(value_at, target, depths=DEEP_DEPTHS):
    """Whether f → target along a ray whose probes are value_at(k), k in depths: the points at
    distance 10^-k from a finite point, or of size 10^k towards ∞.

    Yes when the distance |f − target| falls like a power law c·10^(-s·k): positive local exponents
    s_j = log10(m_j / m_(j+1)) / (k_(j+1) − k_j) that agree within a factor 2 over the last three
    steps (a log factor shifts them by O(1/k); a distance that levels off at a nonzero constant
    sends them to 0), and a last distance below 10^-8·(1 + |target|). A value the two precisions
    do not agree on decides nothing (no). `target` is a number or, where it is not exact (e^(2π)),
    a function of no arguments that computes it at the working precision."""
    mods = []
    for j, k in enumerate(depths):
        # 2k digits cover a cancellation of order 2 at distance 10^-k; a distance that falls as
        # 10^-(s·k) next to a target of size 1 needs s·k more, predicted from the last probe
        digits = 60 + 2 * k
        if mods and mods[-1] > 0:
            with mpmath.workdps(30):
                digits += min(4000, max(0, int(-mpmath.log10(mods[-1]) * k / depths[j - 1])))
        got = _two_precisions(value_at, k, digits)
        if got is None:
            return False
        coarse, fine = got
        with mpmath.workdps(2 * digits):
            goal = target() if callable(target) else target
            gap = abs(fine - goal)
            if abs(coarse - fine) > mpmath.mpf(10) ** -6 * gap:
                return False
        mods.append(gap)
    if callable(target):
        with mpmath.workdps(30):
            target = target()
    if all(m == 0 for m in mods):
        return True
    if any(m == 0 for m in mods):
        return False
    with mpmath.workdps(30):
        rates = [mpmath.log10(a / b) / (kb - ka) for a, b, ka, kb in zip(mods, mods[1:], depths, depths[1:])]
        tail = rates[-3:]
        return (all(r > 0 for r in rates) and min(tail) >= max(tail) / 2
                and mods[-1] <= mpmath.mpf(10) ** -8 * (1 + abs(target)))


TURN_STARTS = (40, 560)
TURN_SPAN = 260
TURN_POINTS = 96


def keeps_moving(value_at, starts=TURN_STARTS, span=TURN_SPAN, points=TURN_POINTS):
    """Whether f keeps moving by the same amount however far along a ray it goes, value_at(t) being
    its value at distance e^-t from a finite point (or of size e^t towards ∞): evidence that no
    limit exists.

    A term B·e^(i·r·log|x|) sweeps the same arc of its circle in every window [T, T + W] of t, so
    the spread of a window's values (their largest distance from the window's mean) is the same
    for every T: |B| once W covers a turn (W = 260 does for rates r down to 0.025), and the same
    fraction of it for slower rates. The step W/N is no rational multiple of π, so no rational rate
    aliases to a standstill. A limit makes the spread shrink as T grows: a power c·|x|^s by
    e^(−s·ΔT), which the windows at T = 40 and 560 see for s above 2·10^-4, even 1/log|x| by
    (T₁/T₀)². So yes when the spread of the deepest window is at least 0.9 of that of the first and
    above 10^-12 of the values' size, every value agreeing at two precisions far below the
    spread."""
    step = mpmath.mpf(span) / points
    spreads = []
    for start in starts:
        # e^-t has t/ln 10 decimal places: a cancellation of order 1 at the point stays exact, and
        # one of higher order shows as a disagreement of the two precisions
        digits = 30 + int((start + span) / 2.3)
        values, noise = [], mpmath.mpf(0)
        for j in range(points):
            got = _two_precisions(value_at, start + j * step, digits)
            if got is None:
                return False
            coarse, fine = got
            with mpmath.workdps(digits):
                noise = max(noise, abs(coarse - fine))
                values.append(fine)
        with mpmath.workdps(digits):
            mean = mpmath.fsum(values) / len(values)
            spread = max(abs(v - mean) for v in values)
            size = max(max(abs(v) for v in values), 1)
            if not spread > max(mpmath.mpf(10) ** -12 * size, 10**6 * noise):
                return False
            spreads.append(spread)
    return spreads[-1] >= spreads[0] * mpmath.mpf(9) / 10


def is_infinity(value, sign):
    """Whether a talvoro value is +∞ (sign > 0) or −∞ (sign < 0)."""
    s = str(value)
    return s == "∞" if sign > 0 else s in ("(-1 * ∞)", "(∞ * -1)")


def judge_limit_at_point(label, want, call, tol, pole="a pole"):
    """("right" | "wrong" | "refused" | "undecided", detail) for a limit call against what the
    numbers show, `want` being ("value", L), ("pole", ...) or (None, None): a refused pole is right,
    a value where the numbers show a pole is wrong, a value is right within tol of L relative to
    1 + |L| (both read at 60 digits), and where the numbers decide nothing the case is undecided."""
    try:
        got = call()
    except t.LimitError as err:
        if want[0] == "pole":
            return "right", f"{label}: {pole} refused: {err.code} {str(err).splitlines()[0]}"
        if want[0] is None:
            return "undecided", f"{label}: refused {err.code}"
        return "refused", f"{label}: {err.code} {str(err).splitlines()[0][:160]}, numerically {mpmath.nstr(want[1], 12)}"
    except t.BudgetExceededError as err:
        # out of room (an address-space limit, say): a refusal whatever the numbers show
        return "refused", f"{label}: {err.code} {str(err).splitlines()[0][:160]}"
    if want[0] == "pole":
        return "wrong", f"{label}: got {got.value}, numerically {pole}"
    if want[0] is None:
        return "undecided", f"{label}: got {got.value}, numerically undecided"
    try:
        with mpmath.workdps(60):
            v = mp_value(got.value)
    except (KeyError, ZeroDivisionError, ValueError, AssertionError):
        return "wrong", f"{label}: got {got.value}, numerically {mpmath.nstr(want[1], 12)}"
    with mpmath.workdps(60):
        if abs(v - want[1]) <= tol * (1 + abs(want[1])):
            return "right", f"{label}: {got.value}"
    return "wrong", f"{label}: got {got.value}, numerically {mpmath.nstr(want[1], 12)}"


NUMERIC_REFUSAL = ("is contradicted by the values", "is not confirmed by the values")
LIMIT_VERDICTS = VERDICTS[:2] + ("refused by the check", "refused")


def judge_exact_limit(label, want, call):
    """("right" | "wrong" | "refused by the check" | "refused", detail) for a limit whose value is
    known exactly: want is ("inf", ±1) or ("value", a Fraction), and the answer must print as it."""
    try:
        got = call()
    except t.LimitError as err:
        text = str(err).splitlines()[0]
        kind = "refused by the check" if any(m in text for m in NUMERIC_REFUSAL) else "refused"
        return kind, f"{label}: {text}"
    s = str(got.value)
    kind, ref = want
    if kind == "inf":
        ok = is_infinity(s, ref)
    else:
        expected = str(ref.numerator) if ref.denominator == 1 else f"{ref.numerator}/{ref.denominator}"
        ok = s == expected
    return ("right" if ok else "wrong"), f"{label}: got {s}"


# ---------------------------------------------------------------- quadrature and partial sums

QUAD_MAX_PIECES = 4096


def _graded_points(anchors, piece):
    """Points between consecutive anchors at distances piece·2^k from each anchor of the pair
    (up to their midpoint): about 2·log2(gap/piece) pieces for a gap of any length."""
    pts = list(anchors)
    for u, v in zip(anchors, anchors[1:]):
        mid = (u + v) / 2
        d = mpmath.mpf(piece)
        while u + d < mid:
            pts += [u + d, v - d]
            d *= 2
        pts.append(mid)
    return sorted(set(pts))


def _is_2pi_periodic(f, at):
    """Whether f(t + 2π) agrees with f(t) to 25 digits at seven points of [at, at + 2π] (a
    period of the integrands built from sin, cos and tan of x, and of nothing else here), relative
    to the largest of those values: a function of size 10⁻²⁵ there that only decays slowly
    ((2x + a)/(x² + ax + 1)² at x = −1.9·10⁸ for a = −1.9·10⁸) is no periodic one."""
    with mpmath.workdps(max(mpmath.mp.dps, 30) + 10):
        period = 2 * mpmath.pi
        pairs = []
        try:
            for j in range(7):
                t = at + period * (j + mpmath.mpf(0.3819)) / 7
                u, v = f(t), f(t + period)
                if not (mpmath.isfinite(u) and mpmath.isfinite(v)):
                    return False
                pairs.append((u, v))
        except (ZeroDivisionError, ValueError):
            return False
        scale = max(max(abs(u), abs(v)) for u, v in pairs)
        return all(abs(u - v) <= mpmath.mpf(10) ** -25 * scale for u, v in pairs)


def quad_split(f, lo, hi, cuts=(), piece=None):
    """∫ f from lo to hi (lo ≤ hi) by mpmath's quadrature, the interval split at the points `cuts`
    that lie inside it (poles at an end of a piece, removable points, kinks: each piece is smooth
    inside) and, with `piece`, into stretches no longer than that (an oscillating integrand is not
    resolved by one long piece; past QUAD_MAX_PIECES of them, stretches of that length next to the
    ends and cuts that double away from them); an infinite end is then reached from a finite
    stretch of 64."""
    if piece is None:
        return mpmath.quad(f, [lo] + sorted(c for c in cuts if lo < c < hi) + [hi])
    inner_lo = lo if mpmath.isfinite(lo) else (hi - 32 if mpmath.isfinite(hi) else mpmath.mpf(-32))
    inner_hi = hi if mpmath.isfinite(hi) else inner_lo + 64
    n = max(1, int(mpmath.ceil((inner_hi - inner_lo) / piece)))
    inner_cuts = [c for c in cuts if inner_lo < c < inner_hi]
    if n <= QUAD_MAX_PIECES:
        pts = [inner_lo + (inner_hi - inner_lo) * k / n for k in range(n + 1)]
    elif mpmath.isfinite(lo) and mpmath.isfinite(hi) and not inner_cuts and _is_2pi_periodic(f, lo):
        # graded pieces thousands of periods long do not resolve an oscillating integrand (a
        # stretch of 1.5·10⁶ gave −3327.6 for an integral of 0.21): a 2π-periodic integrand is
        # integrated over whole periods as their count times one period, and over the rest
        # (k periods multiply every error of the one period's ends: at 20 digits, ends near 10⁷
        # rounded to 10⁻¹³ made 2·10⁶ periods 7·10⁻⁹ off, so the ends are formed with the digits
        # of k and of lo to spare)
        k = mpmath.floor((hi - lo) / (2 * mpmath.pi))
        spare = int(mpmath.log10(k + 1) + mpmath.log10(abs(lo) + abs(hi) + 1)) + 10
        with mpmath.workdps(mpmath.mp.dps + spare):
            period = 2 * mpmath.pi
            one = mpmath.quad(f, [lo + period * j / 8 for j in range(9)])
            rest_lo = lo + k * period
            return +(k * one + mpmath.quad(f, [rest_lo + (hi - rest_lo) * j / 8 for j in range(9)]))
    else:
        # an interval of 10⁸ pieces (a parameter of 10⁸ at a moving end) is not cut evenly: the
        # pieces keep their length next to the ends and the cuts, where the integrand varies, and
        # double in length away from them
        pts = _graded_points([inner_lo] + sorted(inner_cuts) + [inner_hi], piece)
    pts = sorted(set(pts + inner_cuts))
    if not mpmath.isfinite(lo):
        pts = [lo] + pts
    if not mpmath.isfinite(hi):
        pts = pts + [hi]
    return mpmath.quad(f, pts)


def range_sum(term, lo, hi):
    """Σ_{j=lo}^{hi} term(j) exactly (term a function of the integer j), with the convention of
    sums over a reversed range: 0 for hi = lo − 1 and −Σ_{j=hi+1}^{lo−1} below that, so that the
    sum over [lo, hi] plus the sum over [hi + 1, m] is the sum over [lo, m] for all integers;
    ZeroDivisionError when a term of it is undefined."""
    if hi >= lo:
        return sum((term(j) for j in range(lo, hi + 1)), Fraction(0))
    return -sum((term(j) for j in range(hi + 1, lo)), Fraction(0))


def judge_integral_refusal(name, text, some_converge, some_diverge):
    """The verdict on a refusal of a parametric definite integral that names no value: calling it
    divergent for every value is wrong where it converges for some; otherwise the refusal is right
    where it diverges for some examined value, and is counted as refused where it converges for
    every one."""
    if "divergent integral" in text and "every value" in text and some_converge:
        return "wrong", f"{name}: called divergent for every value: {text[:300]}"
    if some_diverge:
        return "right", f"{name} (refused: {text[:200]})"
    return "refused", f"{name}: {text[:400]}"


# ---------------------------------------------------------------- solve

def solve_call(x, eq, what, condition_value):
    """(verdict, None) where the solve call decides the case by itself (a refusal, the ideal in
    place of the roots, a side condition that condition_value cannot read), else (None, (solutions,
    condition texts, conditions read by condition_value))."""
    try:
        sols = t.solve([eq], [x])
    except t.SolverError as e:
        return ("refused", f"{what}: {str(e).splitlines()[0]}"), None
    if isinstance(sols, t.GroebnerBasis):
        # The roots lie in x's domain for different values of the parameter: the ideal is the
        # answer, and no root is claimed.
        return ("refused", f"{what}: the ideal, its roots in x's domain not listed"), None
    texts = t.solve_side_conditions()
    conditions = [condition_value(text) for text in texts]
    if None in conditions:
        return ("wrong", f"{what}: unreadable condition in {texts}"), None
    return None, (sols, texts, conditions)


def conditions_by_solution(sols, x, texts, conditions):
    """The side conditions (as condition_value read them) that each solution rests on, in the order
    of `sols`, and those that no solution names. solve reports one list for the whole call: the
    hypotheses it divided by, which every solution shares, and the memberships of solution values
    in the unknown's domain ("v > 0", "v ∈ Real"), each of which speaks of the one solution whose
    value v it names. The roots ±r of a square are two answers, each valid where its own sign
    condition holds; their conditions joined would hold nowhere."""
    values = [str(sol[x]) for sol in sols]
    own = [[] for _ in sols]
    shared = []
    for text, cond in zip(texts, conditions):
        quantity = _condition_quantity(text)
        owners = [i for i, v in enumerate(values) if quantity in (v, f"({v})")]
        for i in owners:
            own[i].append(cond)
        if not owners:
            shared.append(cond)
    return [shared + mine for mine in own], shared


def _condition_quantity(text):
    """The quantity whose sign or membership a side condition text states."""
    for suffix in (" ≠ 0", " > 0", " ∈ NonNegative", " ∈ Positive", " ∈ Real"):
        if text.endswith(suffix):
            return text[: -len(suffix)]
    return text


def root_check(sol, amp, lhs, v, domain):
    """(the value of the solution `sol`, an expression in a, at a = amp; whether it solves
    lhs(x) = v there within 10^-25 relative to 1 + |v|, real and, for a positive unknown, above 0);
    (None, False) where the solution or the left side is undefined. A residual above the bound is
    read again from the solution evaluated at four times the digits: an argument of the left side
    that cancels to 10^-41 (x/2 + 1 at x = 2·(e^(-93.5) − 1)) keeps only 19 of 60 digits, and its
    logarithm is off by 10^-19 although the solution is exact."""
    def read():
        value = mp_value(sol, {"a": amp})
        return value, abs(lhs(value) - v)

    bound = mpmath.mpf(10) ** -25 * (1 + abs(v))
    try:
        value, r = read()
        if not r < bound:
            with mpmath.workdps(4 * mpmath.mp.dps):
                value, r = read()
    except (ZeroDivisionError, ValueError):
        return None, False
    real = abs(mpmath.im(value)) < mpmath.mpf(10) ** -25
    inside = real and (domain == "real" or mpmath.re(value) > 0)
    return value, bool(r < bound) and inside


# ---------------------------------------------------------------- counting and printing

def count_verdicts(verdicts, kinds=VERDICTS, kept=("wrong",)):
    """(counts of each verdict, details of the verdicts in `kept`) over (verdict, detail) pairs."""
    counts = {k: 0 for k in kinds}
    details = {k: [] for k in kept}
    for verdict, detail in verdicts:
        counts[verdict] += 1
        if verdict in details:
            details[verdict].append(detail)
    return counts, details


def sort_verdicts(verdicts, kinds=VERDICTS):
    """{verdict: [details]} over (verdict, detail) pairs."""
    out = {k: [] for k in kinds}
    for verdict, detail in verdicts:
        out[verdict].append(detail)
    return out


def sort_verdicts_excluded(verdicts):
    """({verdict: [details]}, the sum of the counts) over (verdict, detail, count) triples: the
    count of a sum judge is that of the defined sums a side condition excluded."""
    out = {k: [] for k in VERDICTS}
    excluded = 0
    for verdict, detail, ex in verdicts:
        out[verdict].append(detail)
        excluded += ex
    return out, excluded


def count_in_domains(seed, count, make_case, judge, domains, kept=("wrong",)):
    """count_verdicts over `count` random cases (make_case(rng) from one generator seeded with
    `seed`), each judged as judge(pool, case, domain) in every domain with one pool."""
    rng, pool = random.Random(seed), t.ExprPool()

    def verdicts():
        for _ in range(count):
            case = make_case(rng)
            for domain in domains:
                yield judge(pool, case, domain)

    return count_verdicts(verdicts(), kept=kept)


def print_runs(run, count, shown, width, argv=None):
    """The script's run: the counts of `run(seed, count)` for each seed on the command line (1, 2,
    3 by default), and its first details."""
    argv = sys.argv if argv is None else argv
    for seed in [int(s) for s in argv[1:]] or [1, 2, 3]:
        counts, details = run(seed, count)
        print(f"seed {seed}: {counts}")
        print_details(details, shown, width)


def print_details(details, shown, width=None, out=print):
    """The first `shown` details of each kind (a number, or {kind: number}), cut to `width`
    characters (a number, None, or {kind: number})."""
    for kind, lines in details.items():
        n = shown.get(kind, 0) if isinstance(shown, dict) else shown
        w = width.get(kind) if isinstance(width, dict) else width
        for line in lines[:n]:
            out(f"   {kind}: {line if w is None else line[:w]}")


def print_seeds(tally, count, shown, width, argv=None, excluded=False):
    """The script's run: right / wrong / refused of `tally(seed, count)` for each seed on the
    command line (1, 2, 3 by default), and the first wrong and refused details; with `excluded`,
    tally gives (verdicts, the number of defined sums that a side condition excluded)."""
    argv = sys.argv if argv is None else argv
    for seed in [int(s) for s in argv[1:]] or [1, 2, 3]:
        out = tally(seed, count)
        out, n_excluded = out if excluded else (out, None)
        line = f"seed {seed}: right {len(out['right'])}, wrong {len(out['wrong'])}, refused {len(out['refused'])}"
        print(line if n_excluded is None else f"{line}; defined sums excluded by a condition: {n_excluded}")
        print_details({k: out[k] for k in ("wrong", "refused")}, shown, width)


def run_timed(title, cases, judge, shown, out=print, slowest=0):
    """(counts, details by verdict) of judge(case) -> (verdict, detail, seconds) over the cases,
    printed under `title` with the first `shown` wrong, refused and undecided details and the
    `slowest` slowest cases."""
    tally = {k: 0 for k in VERDICTS + ("undecided",)}
    details = {k: [] for k in tally}
    slow = []
    start = time.perf_counter()
    for case in cases:
        verdict, detail, took = judge(case)
        tally[verdict] += 1
        details[verdict].append(detail)
        slow.append((took, detail))
    slow.sort(key=lambda s: -s[0])
    out(f"{title}: {tally}  ({time.perf_counter() - start:.1f} s, slowest {slow[0][0]:.2f} s)")
    print_details({k: details[k] for k in ("wrong", "refused", "undecided")}, shown, out=out)
    for took, d in slow[:slowest]:
        out(f"   slow {took:.2f} s: {d}")
    return tally, details


def run_families(argv, families, run):
    """The script's run over named families: `[family|all] [count] [seed] [shown]`."""
    family = argv[1] if len(argv) > 1 else "all"
    count = int(argv[2]) if len(argv) > 2 else 100
    seed = int(argv[3]) if len(argv) > 3 else 1
    shown = int(argv[4]) if len(argv) > 4 else 10
    for fam in (families if family == "all" else [family]):
        run(fam, count, seed, shown)
