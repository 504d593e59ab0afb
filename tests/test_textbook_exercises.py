"""The table of textbook exercises (tests/textbook_exercises.py), each judged by mathematics: no
answer may be wrong, and every refusal must be one of the known refusals listed with its reason.
A listed exercise that now answers is reported, so that it can move to the answered ones."""
import warnings

import pytest

from textbook_exercises import EXERCISES, KNOWN_REFUSALS, run_exercise


@pytest.mark.parametrize("ex", EXERCISES, ids=[ex.key for ex in EXERCISES])
def test_textbook_exercise(ex):
    outcome, detail = run_exercise(ex)
    assert outcome != "wrong", f"{ex.area} exercise {ex.name!r} answered wrongly: {detail}"
    if outcome == "refused":
        assert ex.key in KNOWN_REFUSALS, f"{ex.area} exercise {ex.name!r} is newly refused: {detail}"
    elif ex.key in KNOWN_REFUSALS:
        warnings.warn(f"{ex.area} exercise {ex.name!r}, a known refusal ({KNOWN_REFUSALS[ex.key]}), now "
                      "answers rightly: move it out of KNOWN_REFUSALS")


def test_every_known_refusal_names_an_exercise():
    names = {ex.key for ex in EXERCISES}
    assert not set(KNOWN_REFUSALS) - names
