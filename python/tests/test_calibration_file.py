"""Calibration files: what read_calibration returns and what it refuses."""
import json

import pytest

import unwarp
from unwarp.calibration_file import write_calibration

EVERY_KEY = {
    "cut-in": [16, 12, 320, 240], "origin": [288, 216],
    "grid": [30, 14, 248, 40, 18, 196, 240, 174], "target": [240, 160],
    "perspective": [4, -14, -4, -10], "window": [0, 0, 200, 100], "tone": 12,
    "quality": "bicubic", "filter": "smooth", "invert": True, "swap-axes": False,
    "mirror-x": True, "mirror-y": False, "rgb": False,
}


def test_every_key_becomes_the_rectifier_parameter_of_the_same_name(tmp_path):
    path = tmp_path / "calibration.json"
    write_calibration(path, EVERY_KEY)
    parameters = unwarp.read_calibration(path)
    assert "rgb" not in parameters
    with unwarp.Rectifier(**parameters) as r:
        for key, value in EVERY_KEY.items():
            if key != "rgb":
                got = getattr(r, key.replace("-", "_"))
                assert (tuple(sum(got, ())) if key == "grid" else got) == (
                    tuple(value) if isinstance(value, list) else value)


BAD_FILES = {
    "unknown key": ('{"origin": [640, 480], "zoom": 2}', '"zoom"'),
    "short array": ('{"grid": [1, 2, 3]}', '"grid" must be an array of 8 integers'),
    "string array": ('{"target": "640,480"}', '"target" must be an array of 2 integers'),
    "fraction in array": ('{"origin": [640.5, 480]}', '"origin"'),
    "boolean as integer": ('{"tone": true}', '"tone" must be an integer'),
    "number as string": ('{"quality": 1}', '"quality" must be a string'),
    "integer as boolean": ('{"invert": 1}', '"invert" must be true or false'),
    "not an object": ("[1, 2]", "one JSON object"),
    "broken JSON": ('{"origin": [640, 480]', "not valid JSON"),
}


@pytest.mark.parametrize("case", BAD_FILES)
def test_bad_file_is_refused_naming_the_key(case, tmp_path):
    text, message = BAD_FILES[case]
    path = tmp_path / "calibration.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        unwarp.read_calibration(path)


def test_written_file_is_plain_json_with_the_given_keys(tmp_path):
    path = tmp_path / "calibration.json"
    values = {"origin": [640, 480], "quality": "bilinear"}
    write_calibration(path, values)
    assert json.loads(path.read_text()) == values
