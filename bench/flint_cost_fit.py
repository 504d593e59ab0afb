"""Fits the time estimates of FLINT's factorisation and gcd with cofactors (flint/flint_cost.cpp)
to the measurements of bench/flint_cost_bench.cpp, and reports how measured/estimated spreads,
for the fit and for the estimate the library computes now (the "est" field).

    for s in 21 22 23 24; do build/bench/flint_cost_bench $s 1000 4 > /tmp/cost$s.jsonl & done; wait
    python3 bench/flint_cost_fit.py /tmp/cost*.jsonl

Model: log t = c0 + Σ a_i·log X_i with every a_i ≥ 0 (a larger input is never estimated
faster), fitted by least squares in two stages: first on the calls of 2 ms or more, then (three
rounds) on the calls whose estimate is 5 ms or more (a selection on the estimate, not on the
measured time, so the fit is not biased by the selection) together with the calls stopped at the
limit that the estimate puts below it, counted at the limit: a lower bound on their time, which
keeps the slow tail from pulling the fit down by its absence. The spread is the 99th percentile
of t/estimate over the calls estimated at 5 ms or more, the only ones whose admission a budget
of 50 ms or more can decide, printed by number of variables (the library keeps one spread per
number of variables); the calls stopped at the limit that would raise it are listed.

Features: d1 ≥ d2 ≥ … the spans of the variables (deflated for the gcds); Wd = (bits + d1 +
d2)/64 + 1, the words of the coefficients FLINT lifts to; r the least factor count of the
images; T terms; n the number of variables; W = bits/64 + 1.
"""
import json
import math
import sys

import numpy as np
from scipy.optimize import nnls


def spans(r, k=5):
    return (list(r["spans"]) + [0] * 5)[:k]


def least_image(r):
    v = [x for x in r["images"] if x > 0]
    return min(v) if v else 0


def factor_features_2(r):
    d = spans(r)
    return [d[0] + 1, d[1] + 1, (r["bits"] + d[0] + d[1]) / 64 + 1, max(least_image(r), 2), r["terms"]]


def factor_features_3(r):
    d = spans(r)
    return [math.e ** (len(r["spans"]) - 2), d[0] + 1, d[1] + 1, float(np.prod([v + 1 for v in d[2:]])),
            (r["bits"] + d[0] + d[1]) / 64 + 1, max(least_image(r), 2), r["terms"], r["tdeg"] + 1]


def gcd_features(r):
    # FLINT's gcds write their operands densely in the variable of largest (deflated) span, L =
    # d1 + 1 coefficients, with a half-gcd of L·log L for each image, over as many images as the
    # other variables' box holds points.
    d = list(r["spans"]) or [0]
    return [r["ta"] + r["tb"], r["bits"] / 64 + 1, math.e ** (len(r["spans"]) - 1),
            (d[0] + 1) * math.log2(d[0] + 2), float(np.prod([v + 1 for v in d[1:]]))]


MODELS = {
    "factor, two variables": (lambda r: r["kind"] == "factor" and len(r["spans"]) == 2, factor_features_2,
                              "d1 d2 Wd r T"),
    "factor, three or more": (lambda r: r["kind"] == "factor" and len(r["spans"]) >= 3, factor_features_3,
                              "e^(n-2) d1 d2 Πrest Wd r T tdeg"),
    "gcd with cofactors": (lambda r: r["kind"] == "gcd" and len(r["spans"]) >= 1, gcd_features,
                           "T W e^(n-1) L·log2L rest"),
    "gcd without cofactors": (lambda r: r["kind"] == "cgcd" and len(r["spans"]) >= 1, gcd_features,
                              "T W e^(n-1) L·log2L rest"),
}


def reference_seconds(rows):
    """Divides every time by the machine's speed at its measurement (the "ratio" field, the
    reference factorisation of flint_speed_ratio() timed beside the call), so that the fit is in
    seconds of the reference machine; a record without one (a call stopped at the limit before
    it was written) takes the median of its file."""
    ratios = [r["ratio"] for r in rows if "ratio" in r]
    typical = float(np.median(ratios)) if ratios else 1.0
    for r in rows:
        ratio = r.get("ratio", typical)
        if "t" in r:
            r["t"] = r["t"] / ratio
        if "timeout" in r:
            r["timeout"] = r["timeout"] / ratio
    return rows


def nonnegative_fit(X, y):
    c0 = float(np.mean(y))
    coef = np.zeros(X.shape[1])
    for _ in range(80):
        coef, _ = nnls(X, y - c0)
        c0 = float(np.mean(y - X @ coef))
    return c0, coef


def quantiles(v):
    return "q50 %.2f  q95 %.2f  q99 %.2f  max %.2f  (n=%d)" % (*np.quantile(v, [0.5, 0.95, 0.99, 1.0]), len(v))


def main(paths):
    rows = []
    for p in paths:
        rows += reference_seconds([json.loads(line) for line in open(p) if line.strip()])
    # The calls that reach FLINT's factoriser in the factorisation: images that split (so the
    # polynomial went through the checks unsplit), squarefree inputs (the powers go through Yun).
    def reaches(r):
        return r["kind"] in ("gcd", "cgcd") or (least_image(r) >= 2 and r["fam"] != "power")
    for name, (select, features, labels) in MODELS.items():
        rs = [r for r in rows if select(r) and reaches(r)]
        timed = [r for r in rs if "t" in r]
        cut = [r for r in rs if "timeout" in r]
        logf = lambda r: np.log(features(r))
        stage1 = [r for r in timed if r["t"] >= 2e-3]
        if len(stage1) < 10:
            continue
        c0, coef = nonnegative_fit(np.array([logf(r) for r in stage1]), np.log([r["t"] for r in stage1]))
        est = lambda r, c0=c0, coef=coef: math.exp(c0 + float(logf(r) @ coef))
        for _ in range(3):
            stage2 = [r for r in timed if est(r) >= 5e-3]
            lifted = [r for r in cut if est(r) < r["timeout"]]
            if len(stage2) > 30:
                c0, coef = nonnegative_fit(np.array([logf(r) for r in stage2 + lifted]),
                                           np.log([r["t"] for r in stage2] + [r["timeout"] for r in lifted]))
                est = lambda r, c0=c0, coef=coef: math.exp(c0 + float(logf(r) @ coef))
        print(f"{name}: log t = {c0:.3f} + " + " + ".join(f"{a:.3f}·log {l}" for a, l in zip(coef, labels.split())))
        ratio = [r["t"] / est(r) for r in timed if est(r) >= 5e-3]
        print("   fit, estimated ≥ 5 ms:   " + quantiles(ratio))
        for lo, hi in [(5e-3, 5e-2), (5e-2, 0.5), (0.5, 100.0)]:
            part = [r["t"] / est(r) for r in timed if lo <= est(r) < hi]
            if part:
                print(f"      estimated in [{lo:g}, {hi:g}) s: " + quantiles(part))
        for n in sorted({len(r["spans"]) for r in timed}):
            part = [r["t"] / est(r) for r in timed if est(r) >= 5e-3 and len(r["spans"]) == n]
            if part:
                print(f"      in {n} variables: " + quantiles(part))
        spread = float(np.quantile(ratio, 0.99)) if ratio else 1.0
        over = sorted(((r["timeout"] / est(r), r["fam"], r["spans"]) for r in cut if r["timeout"] / est(r) > spread),
                      reverse=True)
        print(f"   stopped at the limit: {len(cut)}, of which {len(over)} beyond the spread", over[:5])
        lib = [r["t"] / r["est"] for r in timed if r.get("est", -1) > 0 and r["est"] >= 5e-3]
        if lib:
            print("   library estimate, estimated ≥ 5 ms: " + quantiles(lib))
            print("   library estimate, all calls:       " + quantiles([r["t"] / r["est"] for r in timed if r.get("est", -1) > 0]))
            small = [r for r in timed if 0 < r.get("est", -1) * r.get("spread", 1) < 2e-3 and r["t"] > 2e-2]
            print(f"   library upper estimate < 2 ms but t > 20 ms: {len(small)}")


if __name__ == "__main__":
    main(sys.argv[1:])
