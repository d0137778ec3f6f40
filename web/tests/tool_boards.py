"""What unwarp-calibrate's detection makes of photos, for the board finder's
tests (web/tests/board.test.js).

Reads a JSON list of cases from standard input, each {"photo": path,
"change": null or "turn" (a quarter turn), "mirror", "crop" (the left
420 columns) or "blank" (a 320 x 240 gray ramp in its place), "pattern":
[columns, rows] or null, "raw": bool}, and writes
for each the photo as the detection saw it (gray, row after row, to
FOLDER/case-K.gray) and a JSON list of answers to standard output:
{"width", "height", "points" (rows of [x, y]) and "detector"} when a board
is found, {"width", "height", "message"} when it is refused; with "raw",
the corners as OpenCV's detectors give them for the pattern, unturned.

usage: python3 tool_boards.py FOLDER < cases.json
"""

import json
import sys
from typing import Any, Dict, Optional, Tuple

import numpy as np

from unwarp.calibrate import detection, errors
from unwarp.calibrate.opencv import cv2


def changed(gray: np.ndarray, change: Optional[str]) -> np.ndarray:
    if change == "turn":
        return np.ascontiguousarray(np.rot90(gray))
    if change == "mirror":
        return np.ascontiguousarray(gray[:, ::-1])
    if change == "crop":
        return np.ascontiguousarray(gray[:, :420])
    if change == "blank":
        y, x = np.mgrid[0:240, 0:320]
        return (40 + (x + y) // 3).astype(np.uint8)
    return gray


def answer(gray: np.ndarray, case: Dict[str, Any]) -> Dict[str, Any]:
    given: Optional[Tuple[int, int]] = None
    if case["pattern"]:
        given = (int(case["pattern"][0]), int(case["pattern"][1]))
    if case.get("raw"):
        assert given is not None
        corners, detector = detection._detect(gray, given)
        return {"corners": None if corners is None else corners.tolist(), "detector": detector}
    try:
        pattern = given if given is not None else detection.find_common_pattern(gray, "photo")
        board = detection.find_board(gray, pattern, "photo")
    except errors.CalibrationError as error:
        return {"message": str(error)}
    return {"points": board.points.tolist(), "detector": board.detector}


def main() -> None:
    folder = sys.argv[1]
    answers = []
    for k, case in enumerate(json.load(sys.stdin)):
        gray = changed(detection.load_photo(case["photo"])[0], case["change"])
        gray.tofile(f"{folder}/case-{k}.gray")
        answers.append({"width": gray.shape[1], "height": gray.shape[0], **answer(gray, case)})
    colour = np.random.default_rng(7).integers(0, 256, (48, 64, 4), dtype=np.uint8)
    colour.tofile(f"{folder}/colour.rgba")
    cv2.cvtColor(colour, cv2.COLOR_RGBA2GRAY).tofile(f"{folder}/colour.gray")
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
