"""Calibration files: one JSON object whose keys are the unwarp tool's long
option names, shared by `unwarp --calibration`, `unwarp-calibrate --json`
and this package."""

import json
import os
from typing import Any, Dict, Mapping, Optional, Tuple, Union

from . import _sheet

# Key: (Rectifier keyword, kind, length of an integer array), from the
# parameter sheet.
_KINDS = {"integers": "integers", "range": "integer", "choice": "string", "flag": "boolean"}
_KEYS = {row.key: (row.name, _KINDS[row.kind], len(row.labels) if row.kind == "integers" else None)
         for row in _sheet.ROWS if row.key}


def _is_integer(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _checked(path: Any, key: str, value: Any) -> Tuple[Optional[str], Any]:
    keyword, kind, length = _KEYS[key]
    if kind == "integers":
        ok = isinstance(value, list) and len(value) == length and all(map(_is_integer, value))
        wanted = f"an array of {length} integers"
    elif kind == "integer":
        ok, wanted = _is_integer(value), "an integer"
    elif kind == "string":
        ok, wanted = isinstance(value, str), "a string"
    else:
        ok, wanted = isinstance(value, bool), "true or false"
    if not ok:
        raise ValueError(f"{path}: \"{key}\" must be {wanted}, not {json.dumps(value)}")
    return keyword, tuple(value) if kind == "integers" else value


def read_calibration(path: Union[str, "os.PathLike[str]"]) -> Dict[str, Any]:
    """The Rectifier keyword parameters stored in a calibration file:

        r = unwarp.Rectifier(**unwarp.read_calibration("calibration.json"))

    Every key is optional; an unknown key or a value of the wrong type or
    length raises ValueError naming the key. "rgb" (frames are colour
    mosaics) is checked but not returned: it selects rectify_mosaic rather
    than a parameter. Values are checked against the library's ranges when
    the Rectifier is made.
    """
    try:
        with open(path, encoding="utf-8") as file:
            content = json.load(file)
    except json.JSONDecodeError as error:
        raise ValueError(f"{path}: not valid JSON: {error}") from None
    if not isinstance(content, dict):
        raise ValueError(f"{path}: a calibration file holds one JSON object")
    unknown = sorted(set(content) - set(_KEYS))
    if unknown:
        raise ValueError(f"{path}: unknown key \"{unknown[0]}\"; known keys: "
                         f"{', '.join(_KEYS)}")
    parameters: Dict[str, Any] = {}
    for key, value in content.items():
        keyword, checked = _checked(path, key, value)
        if keyword is not None:
            parameters[keyword] = checked
    return parameters


def calibration_text(values: Mapping[str, Any]) -> str:
    """The calibration file holding {key: value} (keys as in the file)."""
    for key, value in values.items():
        if key not in _KEYS:
            raise ValueError(f"unknown calibration key \"{key}\"")
        _checked("calibration", key, value)
    lines = [f"  {json.dumps(key)}: {json.dumps(value)}" for key, value in values.items()]
    return "{\n" + ",\n".join(lines) + "\n}\n"


def write_calibration(path: Union[str, "os.PathLike[str]"], values: Mapping[str, Any]) -> None:
    """Writes {key: value} (keys as in the file) as a calibration file."""
    text = calibration_text(values)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
