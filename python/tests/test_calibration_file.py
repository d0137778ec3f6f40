"""Calibration files: what read_calibration returns and what it refuses."""
import json
import re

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
    "duplicate key": ('{"tone": 5, "origin": [640, 480], "tone": 6}',
                      'duplicate key "tone"; each key may appear once'),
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


def _sparse(path, size):
    with open(path, "wb") as file:
        file.truncate(size)
    return path


# Files beyond the tool's bounds, refused with the tool's messages and
# without reading them whole.
BEYOND_BOUNDS = {
    "2 GB sparse file": (lambda d: _sparse(d / "big.json", 2 << 30),
                         "is 2147483648 bytes; a calibration file holds at most 1048576 bytes"),
    "one byte over 1 MB": (lambda d: _sparse(d / "over.json", (1 << 20) + 1),
                           "is 1048577 bytes; a calibration file holds at most 1048576 bytes"),
    "endless device": (lambda d: "/dev/zero",
                       "holds more than 1 MB; a calibration file holds at most 1048576 bytes"),
    "empty": (lambda d: _sparse(d / "empty.json", 0), "is empty, not a calibration file"),
    "folder": (lambda d: d, "is a folder, not a calibration file"),
    "deep arrays": (lambda d: _text(d, '{"grid": ' + "[" * 100000 + "]" * 100000 + "}"),
                    "nested deeper than 8 levels"),
    "deep objects": (lambda d: _text(d, '{"window": ' + '{"a": ' * 100000 + "1"
                                     + "}" * 100001), "nested deeper than 8 levels"),
    "nine levels": (lambda d: _text(d, '{"grid": ' + "[" * 8 + "]" * 8 + "}"),
                    "nested deeper than 8 levels"),
}


def _text(folder, text):
    path = folder / "calibration.json"
    path.write_text(text)
    return path


@pytest.mark.parametrize("case", BEYOND_BOUNDS)
def test_file_beyond_the_tools_bounds_is_refused_with_its_message(case, tmp_path):
    make, message = BEYOND_BOUNDS[case]
    path = make(tmp_path)
    with pytest.raises(ValueError, match=re.escape(f"{path}: {message}")):
        unwarp.read_calibration(path)


def test_brackets_inside_strings_and_eight_levels_are_read(tmp_path):
    # Eight levels are the limit, and brackets in a string don't nest.
    path = _text(tmp_path, '{"quality": "[[[[[[[[[{{{{\\"["}')
    assert unwarp.read_calibration(path) == {"quality": '[[[[[[[[[{{{{"['}
    path = _text(tmp_path, '{"grid": ' + "[" * 7 + "]" * 7 + "}")
    with pytest.raises(ValueError, match='"grid" must be an array of 8 integers'):
        unwarp.read_calibration(path)


def test_written_file_is_plain_json_with_the_given_keys(tmp_path):
    path = tmp_path / "calibration.json"
    values = {"origin": [640, 480], "quality": "bilinear"}
    write_calibration(path, values)
    assert json.loads(path.read_text()) == values
