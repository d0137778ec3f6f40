"""Calibration files: one JSON object whose keys are the unwarp tool's long
option names, shared by `unwarp --calibration`, `unwarp-calibrate --json`
and this package."""

import json
import os
import re
import stat
from typing import Any, Dict, List, Mapping, Optional, Tuple, Union

from . import _sheet

# The bounds of the tool's reader, from the parameter sheet: a calibration
# is a few hundred bytes, and an object of arrays is two levels deep.
MAX_BYTES = _sheet.CALIBRATION_BYTES
MAX_DEPTH = _sheet.CALIBRATION_DEPTH
_MEGABYTES = f"{MAX_BYTES >> 20} MB"
_LIMIT = f"a calibration file holds at most {MAX_BYTES} bytes ({_MEGABYTES})"
# JSON strings (whose brackets don't nest) and the brackets that do.
_STRING_OR_BRACKET = re.compile(r'"(?:[^"\\]|\\.)*"|[\[\]{}]')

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


def _unique(path: Any, pairs: List[Tuple[str, Any]]) -> Dict[str, Any]:
    """An object's keys and values, refused when a key appears twice (JSON
    would keep the last silently)."""
    seen = set()
    for key, _ in pairs:
        if key in seen:
            raise ValueError(f"{path}: duplicate key {json.dumps(key[:40])}; each key may "
                             "appear once")
        seen.add(key)
    return dict(pairs)


def _read_bounded(path: Union[str, "os.PathLike[str]"]) -> str:
    """The file's text, read within MAX_BYTES: a larger regular file is
    refused unread, a pipe or device after MAX_BYTES + 1 bytes."""
    if os.path.isdir(path):
        raise ValueError(f"{path}: is a folder, not a calibration file")
    with open(path, "rb") as file:
        status = os.fstat(file.fileno())
        if stat.S_ISREG(status.st_mode) and status.st_size > MAX_BYTES:
            raise ValueError(f"{path}: is {status.st_size} bytes; {_LIMIT}")
        data = file.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise ValueError(f"{path}: holds more than {_MEGABYTES}; {_LIMIT}")
    if not data:
        raise ValueError(f"{path}: is empty, not a calibration file")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError(f"{path}: not valid JSON (not UTF-8 text: {error})") from None


def _check_depth(path: Any, text: str) -> None:
    """Refuses nesting deeper than MAX_DEPTH before the text is parsed (the
    parser recurses once per level)."""
    depth = 0
    for match in _STRING_OR_BRACKET.finditer(text):
        bracket = match.group()
        if bracket in "[{":
            depth += 1
            if depth > MAX_DEPTH:
                raise ValueError(f"{path}: nested deeper than {MAX_DEPTH} levels; a calibration "
                                 "is one object of arrays and values")
        elif bracket in "]}":
            depth -= 1


def read_calibration(path: Union[str, "os.PathLike[str]"]) -> Dict[str, Any]:
    """The Rectifier keyword parameters stored in a calibration file:

        r = unwarp.Rectifier(**unwarp.read_calibration("calibration.json"))

    Every key is optional; an unknown key or a value of the wrong type or
    length raises ValueError naming the key, as does a file the unwarp tool
    refuses: a folder, an empty file, more than 1 MB, nesting deeper than
    8 levels, a key that appears twice. "rgb" (frames are colour
    mosaics) is checked but not returned: it selects rectify_mosaic rather
    than a parameter. Values are checked against the library's ranges when
    the Rectifier is made.
    """
    text = _read_bounded(path)
    _check_depth(path, text)
    try:
        content = json.loads(text, object_pairs_hook=lambda pairs: _unique(path, pairs))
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
