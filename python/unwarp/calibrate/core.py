"""From a chessboard photo to the library's parameters, checked through the library."""

from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .. import rules
from . import errors, margins
from .detection import Board, find_board, find_common_pattern, load_photo
from .fit import fit_continuous, integer_parameters
from .layout import BoardLayout
from .library_map import library_positions
from .parameters import Calibration

_CORNER_NAMES = ("top-left", "top-right", "bottom-left", "bottom-right")


@dataclass
class CalibrationResult:
    calibration: Calibration
    photo: np.ndarray  # the photo as gray, (rows, columns) uint8
    note: str  # how the photo was read ("" when used as it is)
    board: Board
    layout: BoardLayout
    predicted: np.ndarray  # where the library's map sends each ideal corner, like board.points

    @property
    def residuals(self):
        """Distance in photo pixels between each detected corner and the library's
        position for it, (rows, columns)."""
        return np.linalg.norm(self.predicted - self.board.points, axis=-1)

    @property
    def rms(self):
        return float(np.sqrt(np.mean(self.residuals ** 2)))

    @property
    def maximum(self):
        return float(self.residuals.max())


@dataclass
class JointCalibration:
    """One calibration fitted to several photos of one camera and board at
    once: `results` holds each photo's CalibrationResult (all with the same
    `calibration`), `names` how each photo is named."""
    results: list
    names: list
    pattern_found: bool  # the pattern was found among the common sizes

    @property
    def calibration(self):
        return self.results[0].calibration

    @property
    def residuals(self):
        """Every photo's residuals, one after another."""
        return np.concatenate([r.residuals.ravel() for r in self.results])

    @property
    def rms(self):
        return float(np.sqrt(np.mean(self.residuals ** 2)))

    @property
    def maximum(self):
        return float(self.residuals.max())


def parse_pattern(pattern):
    """(columns, rows) from "9x6" or a pair; each at least 3."""
    try:
        items = pattern.lower().split("x") if isinstance(pattern, str) else list(pattern)
        values = tuple(int(v) for v in items)
    except (TypeError, ValueError):
        values = ()
    if len(values) != 2 or min(values) < 3:
        raise ValueError(f"pattern {pattern!r}: inner corners as COLUMNSxROWS, each at least 3 "
                         "(9x6 for a board of 10 x 7 squares)")
    return values


def _margins(margin):
    values = (margin,) * 4 if np.ndim(margin) == 0 else tuple(margin)
    if len(values) != 4 or not all(np.isfinite(values)) or min(values) < 0:
        raise ValueError(f"margin {margin!r}: squares, one number or four (left, top, right, "
                         "bottom), none negative")
    return tuple(float(v) for v in values)


def _shown(margins):
    return "/".join(f"{m:g}" for m in margins)


def _outside_error(name, corners, origin, margins):
    """The error for fitted corners that the grid setter would refuse."""
    width, height = origin
    distance = [max(-x, -y, x - width, y - height) for x, y in corners]
    worst = int(np.argmax(distance))
    x, y = corners[worst]
    return errors.CalibrationError(
        f"{name}: the output rectangle (the board's inner corners and a margin of "
        f"{_shown(margins)} squares) reaches outside the {width}x{height} photo: its "
        f"{_CORNER_NAMES[worst]} corner lands at ({x:.0f}, {y:.0f}); use a smaller --margin",
        errors.OUTSIDE)


def _margin_error(name, given, fitting, origin):
    """The error for an explicit margin that reaches outside the photo on
    some sides: each with the largest margin that fits there."""
    sides = [f"{side} (at most {fit:g} there)"
             for side, want, fit in zip(margins.SIDES, given, fitting) if fit < want]
    return errors.CalibrationError(
        f"{name}: a margin of {_shown(given)} squares (left/top/right/bottom) reaches outside "
        f"the {origin[0]}x{origin[1]} photo on the " + ", ".join(sides) + "; use a smaller "
        "--margin, or leave it out for the largest that fits", errors.OUTSIDE)


def _target_for(layout, board, square_pixels, target):
    if target is None:
        square = square_pixels if square_pixels is not None else max(1, round(board.median_square()))
        target = layout.target_for_square(square)
        if rules.cells(target) > rules.MAX_CELLS:
            raise ValueError(f"square_pixels {square}: the {target[0]}x{target[1]} target it "
                             f"gives has more than {rules.MAX_CELLS} cells")
    return (int(target[0]), int(target[1]))


def _fit(boards, margins_, square_pixels, target, origin):
    """(layout, target, continuous parameters, whole-number parameters or
    None), fitted to the corners of every board at once."""
    board = boards[0]
    layout = BoardLayout(board.columns, board.rows, margins_)
    target = _target_for(layout, board, square_pixels, target)
    u, v = layout.normalised_corners()
    # Each photo's corners with the board positions they show, stacked.
    u, v = np.concatenate([u] * len(boards)), np.concatenate([v] * len(boards))
    points = np.concatenate([b.points for b in boards])
    continuous = fit_continuous(u, v, points)
    return layout, target, continuous, integer_parameters(continuous, u, v, points, origin)


def calibrate(photo, pattern=None, square_pixels=None, target=None, margin=None):
    """Calibrates from one photo of a flat chessboard.

    photo: a file name, or an 8-bit gray image as a 2-D uint8 array.
    pattern: inner corners as "9x6" or (9, 6), counted as printed; the board
      may appear in any orientation. None: the first of the common sizes
      (detection.COMMON_PATTERNS) whose board the photo shows.
    square_pixels: output pixels per square (default: the photo's median
      square size, rounded); or target: the output size (W, H) directly.
    margin: squares of output beyond the outer inner corners, one number or
      (left, top, right, bottom); by default, per side the largest up to one
      square that keeps the output inside the photo (the result's
      `layout.margins` says which).

    Returns a CalibrationResult; raises CalibrationError when the photo
    cannot be calibrated and ValueError for a bad argument.
    """
    return calibrate_photos([photo], pattern, square_pixels, target, margin).results[0]


def _photo(photo):
    """(name, gray, note) of a file name or a gray array."""
    if isinstance(photo, (str, Path)):
        name = str(photo)
        gray, note = load_photo(name)
        return name, gray, note or ""
    gray = np.asarray(photo)
    if gray.dtype != np.uint8 or gray.ndim != 2:
        raise ValueError(f"photo: a 2-D uint8 array, not {gray.dtype} of shape {gray.shape}")
    return "photo", gray, ""


def calibrate_photos(photos, pattern=None, square_pixels=None, target=None, margin=None):
    """Calibrates from several photos of one board seen by one camera in one
    place (say, to average out the detection's noise): one set of
    parameters fitted to the corners of all photos at once. Arguments as
    for calibrate(); every photo must have the first one's size, and
    without a pattern the first photo's common size is looked for in all.
    The margin that fits is the smallest over the photos, per side.

    Returns a JointCalibration with each photo's residuals."""
    if pattern is not None:
        pattern = parse_pattern(pattern)
    given = None if margin is None else _margins(margin)
    if square_pixels is not None and target is not None:
        raise ValueError("give square_pixels or target, not both")
    if square_pixels is not None and not square_pixels > 0:
        raise ValueError(f"square_pixels {square_pixels!r}: must be positive")
    if target is not None and (len(target) != 2 or min(target) < 2
                               or rules.cells(target) > rules.MAX_CELLS):
        raise ValueError(f"target {target!r}: (W, H), each at least 2, with at most "
                         f"{rules.MAX_CELLS} cells")
    photos = list(photos)
    if not photos:
        raise ValueError("photos: at least one")

    loaded = [_photo(photo) for photo in photos]
    first_name, first_gray = loaded[0][:2]
    for name, gray, _ in loaded[1:]:
        if gray.shape != first_gray.shape:
            raise ValueError(
                f"{name} is {gray.shape[1]}x{gray.shape[0]}, but {first_name} is "
                f"{first_gray.shape[1]}x{first_gray.shape[0]}: the photos of one calibration "
                "come from one camera")
    pattern_found = pattern is None
    if pattern is None:
        pattern = find_common_pattern(first_gray, first_name)
    boards = [find_board(gray, pattern, name) for name, gray, _ in loaded]
    name = first_name if len(loaded) == 1 else f"the {len(loaded)} photos"
    origin = (first_gray.shape[1], first_gray.shape[0])
    caps = given or (1.0,) * 4
    each = [margins.fitting_margins(b.points, origin, caps) for b in boards]
    fitting = tuple(min(m[side] for m in each) for side in range(4))

    if given is not None:
        layout, target, continuous, best = _fit(boards, given, square_pixels, target, origin)
        if best is None:
            if fitting != given:
                raise _margin_error(name, given, fitting, origin)
            raise _outside_error(name, continuous[:8].reshape(4, 2), origin, given)
    else:
        # The homography only estimates where the model's corners land: step
        # the margins down until the fitted corners are inside too.
        chosen = fitting
        while True:
            layout, target, continuous, best = _fit(boards, chosen, square_pixels, target,
                                                    origin)
            if best is not None or max(chosen) == 0:
                break
            chosen = tuple(max(0.0, round(m - margins.STEP, 2)) for m in chosen)
        if best is None:
            raise _outside_error(name, continuous[:8].reshape(4, 2), origin, chosen)
    calibration = Calibration(origin=origin, grid=tuple(int(g) for g in best[:8]),
                              perspective=tuple(int(t) for t in best[8:]), target=target)

    with calibration.rectifier() as rectifier:
        x, y = layout.output_corners(target)
        sx, sy = library_positions(rectifier, x, y)
    predicted = np.stack([sx, sy], axis=-1)
    results = [CalibrationResult(calibration, gray, note, board, layout, predicted)
               for (_, gray, note), board in zip(loaded, boards)]
    return JointCalibration(results, [n for n, _, _ in loaded], pattern_found)
