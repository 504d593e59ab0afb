"""cancel and together of quotients of binomials in a monomial, in two to four variables: answers
in lowest terms by mathematics (tests/binomial_quotient_family.py says how), and stops under wall
budgets within the bound every budgeted call keeps."""
import random

import pytest

import budgets
import talvoro as t
from binomial_quotient_family import (binomial_case, cancel_call, judge_cancel, judge_together, names_of, together_call,
                                      together_case)


def seeded_cases(seed, count, make):
    rng = random.Random(seed)
    return [make(rng, rng.choice([2, 3, 4])) for _ in range(count)]


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_cancel_of_binomial_quotients_is_in_lowest_terms(seed):
    for i, case in enumerate(seeded_cases(seed, 6, lambda rng, n: binomial_case(rng, n, 4096))):
        wrong = judge_cancel(case, cancel_call(case)())
        assert wrong is None, (wrong, case)


@pytest.mark.parametrize("seed", [21, 22])
def test_together_of_sums_of_binomial_quotients_is_in_lowest_terms(seed):
    for i, pair in enumerate(seeded_cases(seed, 4, lambda rng, n: together_case(rng, n, 2048))):
        wrong = judge_together(pair, together_call(pair)(), seed * 100 + i)
        assert wrong is None, (wrong, pair)


def test_a_common_factor_beside_binomials_of_high_degree_cancels():
    # (−14 − x²y³)·((xy)^8192 − 1) over (−14 − x²y³)·((xy)^1000 − 1): the common factor is
    # (−14 − x²y³)·((xy)^8 − 1), and what is left is Σ (xy)^(8k) for k < 1024 over the same sum
    # for k < 125. FLINT's gcd of the pair writes a box of 4 098 × 8 196 cells densely.
    case = (2, (1, 1), [((0, 0), -14), ((2, 3), -1)], (0, 0), (0, 0), 8192, 1, 1000, 1, 8)
    got = cancel_call(case)()
    assert judge_cancel(case, got) is None
    pool = t.ExprPool()
    x, y = (pool.symbol(n) for n in names_of(2))
    num = pool.add([(x * y) ** (8 * k) for k in range(1024)])
    den = pool.add([(x * y) ** (8 * k) for k in range(125)])
    assert str(t.cancel(num / den)) == str(got)


def budgeted_verdict(kind, case, budget_ms, seed):
    """None when the call under the budget answered rightly or stopped with the budget's error
    within the bound, else what went wrong."""
    call = cancel_call(case) if kind == "cancel" else together_call(case)
    got = budgets.outcome_under(call, wall_ms=budget_ms)
    if got.answered:
        return judge_cancel(case, got.value) if kind == "cancel" else judge_together(case, got.value, seed)
    if got.outcome != "E-BUDGET-001":
        return f"{got.outcome}: {str(got.error)[:200]}"
    if got.busy >= budgets.stop_bound(got.budget_ms):
        return f"stopped after {got.busy:.3f} s under {got.budget_ms} ms"
    return None


@pytest.mark.serial
@pytest.mark.parametrize("seed", [31, 32])
def test_binomial_quotients_under_wall_budgets_answer_rightly_or_stop_in_time(seed):
    # Boxes of deflated degrees from hundreds to 10^12 cells, in which FLINT's gcd is one call
    # that polls nothing: the quotients answer in lowest terms or stop within 2·budget + 100 ms.
    rng = random.Random(seed)
    for i in range(8):
        nvars = rng.choice([2, 3, 4])
        kind = rng.choice(["cancel", "cancel", "together"])
        case = binomial_case(rng, nvars) if kind == "cancel" else together_case(rng, nvars)
        for budget_ms in (20, 150):
            wrong = budgeted_verdict(kind, case, budget_ms, seed * 100 + i)
            assert wrong is None, (wrong, kind, budget_ms, case)


@pytest.mark.serial
@pytest.mark.parametrize("kind", ["cancel", "together"])
def test_the_quotient_of_high_degree_binomials_stops_in_time(kind):
    # The common factor beside binomials of degree 8 192 and 1 000 in xy (and for together the
    # sum with a second such quotient): the call answers in tens of milliseconds, so its stop is
    # taken under budgets derived from its own time.
    first = (2, (1, 1), [((0, 0), -14), ((2, 3), -1)], (0, 0), (0, 0), 8192, 1, 1000, 1, 8)
    second = (2, (1, 1), [((0, 0), -14), ((2, 3), -1)], (1, 0), (0, 1), 6144, 1, 1536, 1, 512)

    def make():
        return cancel_call(first) if kind == "cancel" else together_call((first, second))

    budgets.assert_stops(make(), 200, remake=make)
