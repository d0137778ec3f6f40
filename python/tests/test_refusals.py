"""The refusals every surface words alike (params/refusals.json, read by the
tool's and the page's tests too): the Rectifier names the first broken
check with the sheet's sentence."""
import json
import re
from pathlib import Path

import pytest

import unwarp
from unwarp import rules

CASES = json.loads((Path(__file__).resolve().parents[2] / "params" / "refusals.json")
                   .read_text(encoding="utf-8"))["cases"]
LIMITS = {"TONE_MIN": rules.TONE_MIN, "TONE_MAX": rules.TONE_MAX, "MAX_CELLS": rules.MAX_CELLS}


def value_of(value):
    """A case's value, where a limit may stand for a number ("TONE_MAX+1")."""
    if not isinstance(value, str):
        return tuple(value) if isinstance(value, list) else value
    name, sign, offset = re.fullmatch(r"([A-Z_]+)([+-])(\d+)", value).groups()
    return LIMITS[name] + (int(offset) if sign == "+" else -int(offset))


def sentence(text):
    """The sentence with the limits and the package's parameter names."""
    return re.sub(r"\{(@?)([A-Za-z_]+)\}",
                  lambda m: m.group(2) if m.group(1) else str(LIMITS[m.group(2)]), text)


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_a_refused_value_names_the_first_broken_check(case):
    parameters = {name: value_of(value) for name, value in case["with"].items()}
    parameters[case["parameter"]] = value_of(case["value"])
    with pytest.raises(unwarp.ParameterError) as refused:
        unwarp.Rectifier(**parameters).close()
    assert refused.value.parameter == case["parameter"]
    assert refused.value.accepted == sentence(case["says"])
