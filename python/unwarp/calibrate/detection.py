"""Loading the photo and finding the chessboard's inner corners in it."""

import os
from dataclasses import dataclass

from typing import Any, BinaryIO, List, Optional, Tuple

import numpy as np

from .. import _sheet
from . import errors
from .common_patterns import COMMON_PATTERNS, shown
from .opencv import cv2


@dataclass
class Board:
    points: np.ndarray  # (rows, columns, 2) inner corners in photo pixels, upright
    detector: str  # which OpenCV detector found them

    @property
    def columns(self) -> int:
        return self.points.shape[1]

    @property
    def rows(self) -> int:
        return self.points.shape[0]

    def median_square(self) -> float:
        """Median distance between neighbouring corners, in photo pixels."""
        across = np.linalg.norm(np.diff(self.points, axis=1), axis=-1).ravel()
        down = np.linalg.norm(np.diff(self.points, axis=0), axis=-1).ravel()
        return float(np.median(np.r_[across, down]))


# Photos beyond the sheet's limit are refused from their header: decoding
# and detecting take some 40 bytes a pixel (a 144-megapixel photo took
# 6 GB). The calibration page refuses the same.
MAX_PHOTO_PIXELS = _sheet.MAX_PHOTO_PIXELS
_JPEG_FRAMES = set(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}  # SOFn, not DHT, JPG, DAC
_JPEG_STANDALONE = set(range(0xD0, 0xDA)) | {0x01}  # RSTn, SOI, EOI, TEM


def _jpeg_size(file: BinaryIO) -> Optional[Tuple[int, int]]:
    """(width, height) from a JPEG's frame header, read marker by marker;
    None when it is not reached before the scan data."""
    while True:
        byte = file.read(1)
        while byte == b"\xff":
            marker = file.read(1)
            if marker != b"\xff":
                break
            byte = marker
        else:
            return None
        if not marker:
            return None
        code = marker[0]
        if code in _JPEG_STANDALONE:
            continue
        length = file.read(2)
        if len(length) < 2 or code == 0xDA:
            return None
        if code in _JPEG_FRAMES:
            header = file.read(5)
            return (int.from_bytes(header[3:5], "big"), int.from_bytes(header[1:3], "big")) \
                if len(header) == 5 else None
        file.seek(int.from_bytes(length, "big") - 2, os.SEEK_CUR)


def _pnm_size(file: BinaryIO) -> Optional[Tuple[int, int]]:
    """(width, height) of a binary PGM or PPM, None when malformed."""
    fields: List[int] = []
    text = b""
    while len(fields) < 2:
        byte = file.read(1)
        if byte == b"#":
            file.readline()
        elif byte.isdigit():
            text += byte
        elif byte.isspace() and text:
            fields.append(int(text))
            text = b""
        elif not byte.isspace():
            return None
    return fields[0], fields[1]


def photo_size(path: str) -> Optional[Tuple[int, int]]:
    """(width, height) as the photo's header gives it, for PNG, JPEG, BMP
    and binary PGM/PPM; None for another format or a header it can't read
    (OpenCV then has the say)."""
    with open(path, "rb") as file:
        start = file.read(26)
        if start[:8] == b"\x89PNG\r\n\x1a\n" and start[12:16] == b"IHDR":
            return int.from_bytes(start[16:20], "big"), int.from_bytes(start[20:24], "big")
        if start[:2] == b"BM" and len(start) == 26:
            width = int.from_bytes(start[18:22], "little", signed=True)
            height = int.from_bytes(start[22:26], "little", signed=True)
            return abs(width), abs(height)
        if start[:2] in (b"P5", b"P6"):
            file.seek(2)
            return _pnm_size(file)
        if start[:2] == b"\xff\xd8":
            file.seek(2)
            return _jpeg_size(file)
    return None


def load_photo(path: str) -> Tuple[np.ndarray, Optional[str]]:
    """The photo as an 8-bit gray array, and a note when it had to be converted.
    A photo of more than MAX_PHOTO_PIXELS pixels is refused unread."""
    if not os.path.isfile(path):
        raise errors.CalibrationError(f"{path}: no such file", errors.UNREADABLE)
    size = photo_size(path)
    if size is not None and size[0] * size[1] > MAX_PHOTO_PIXELS:
        raise errors.CalibrationError(
            f"{path}: a {size[0]}x{size[1]} photo ({size[0] * size[1]} pixels); the calibration "
            f"takes at most {MAX_PHOTO_PIXELS} pixels ({MAX_PHOTO_PIXELS / 1e6:g} megapixels)",
            errors.UNREADABLE)
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        raise errors.CalibrationError(f"{path}: not an image file OpenCV can read",
                                      errors.UNREADABLE)
    if image.dtype != np.uint8:
        raise errors.CalibrationError(
            f"{path}: {image.dtype} samples; the library rectifies 8-bit frames",
            errors.UNREADABLE)
    if image.ndim == 2:
        return image, None
    conversion = {3: cv2.COLOR_BGR2GRAY, 4: cv2.COLOR_BGRA2GRAY}.get(image.shape[2])
    if conversion is None:
        raise errors.CalibrationError(f"{path}: {image.shape[2]} channels per pixel",
                                      errors.UNREADABLE)
    return cv2.cvtColor(image, conversion), "colour photo converted to gray"


def _detect(gray: np.ndarray, pattern: Tuple[int, int]) -> Tuple[Any, str]:
    """Corners as found by OpenCV, (count, 2) in its own order, or None."""
    found, corners = cv2.findChessboardCornersSB(
        gray, pattern, flags=cv2.CALIB_CB_NORMALIZE_IMAGE | cv2.CALIB_CB_ACCURACY)
    if found:
        return corners.reshape(-1, 2).astype(float), "findChessboardCornersSB"
    found, corners = cv2.findChessboardCorners(
        gray, pattern, flags=cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE)
    if not found:
        return None, ""
    grid = corners.reshape(pattern[1], pattern[0], 2)
    spacing = np.median(np.linalg.norm(np.diff(grid, axis=1), axis=-1))
    half_window = int(np.clip(spacing / 4, 2, 11))
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 50, 0.001)
    corners = cv2.cornerSubPix(gray, corners, (half_window, half_window), (-1, -1), criteria)
    return corners.reshape(-1, 2).astype(float), "findChessboardCorners + cornerSubPix"


def _upright(grid: np.ndarray) -> np.ndarray:
    """The grid turned so that its columns run left to right and its rows top to bottom."""
    candidates = []
    for g in (grid, grid.transpose(1, 0, 2)):
        candidates += [g, g[::-1], g[:, ::-1], g[::-1, ::-1]]

    def score(g: np.ndarray) -> float:
        across = np.diff(g, axis=1).mean(axis=(0, 1))
        down = np.diff(g, axis=0).mean(axis=(0, 1))
        return across[0] / np.linalg.norm(across) + down[1] / np.linalg.norm(down)

    return np.ascontiguousarray(max(candidates, key=score))


def _grown_board(gray: np.ndarray, probe: Tuple[int, int]) -> Optional[np.ndarray]:
    """What OpenCV's sector-based detector finds when it may grow past `probe`:
    the corners as (rows, columns, 2), or None."""
    found, corners, meta = cv2.findChessboardCornersSBWithMeta(
        gray, probe, cv2.CALIB_CB_LARGER | cv2.CALIB_CB_NORMALIZE_IMAGE)
    if not found or meta is None:
        return None
    return corners.reshape(meta.shape[0], meta.shape[1], 2).astype(float)


def _larger_board(gray: np.ndarray, pattern: Tuple[int, int]) -> Optional[Tuple[int, int]]:
    """The (columns, rows) of a board larger than `pattern` around it, as the
    photo shows it, or None.

    The classic detector also accepts part of a larger board; the grown
    sector-based detection tells the board's real size.
    """
    for probe in (pattern, pattern[::-1]):
        grown = _grown_board(gray, probe)
        if grown is not None and grown.shape[0] * grown.shape[1] > pattern[0] * pattern[1]:
            turned = _upright(grown)
            return turned.shape[1], turned.shape[0]
    return None


def _diagnosis(gray: np.ndarray, pattern: Tuple[int, int], name: str) -> errors.CalibrationError:
    """Why a board of `pattern` was not found: the error to raise."""
    wanted = f"{pattern[0]}x{pattern[1]}"
    seen = [g for g in (_grown_board(gray, probe) for probe in ((3, 3), (5, 5))) if g is not None]
    if seen:
        grid = max(seen, key=lambda g: g.shape[0] * g.shape[1])
        rows, columns = grid.shape[:2]
        points = grid.reshape(-1, 2)
        height, width = gray.shape
        edge_distance = min(points[:, 0].min(), points[:, 1].min(),
                            width - 1 - points[:, 0].max(), height - 1 - points[:, 1].max())
        if (rows * columns < pattern[0] * pattern[1]
                and edge_distance < 1.5 * Board(grid, "").median_square()):
            return errors.CalibrationError(
                f"{name}: the chessboard seems to reach outside the photo: only "
                f"{columns}x{rows} of its {wanted} inner corners are in view, up to the "
                f"photo's edge (if the board has {columns}x{rows} inner corners, pass "
                f"--pattern {columns}x{rows})", errors.OUTSIDE)
        if (sorted((rows, columns)) != sorted(pattern)
                and _detect(gray, (columns, rows))[0] is not None):
            return errors.CalibrationError(
                f"{name}: wrong --pattern {wanted}: the photo shows a chessboard with "
                f"{columns}x{rows} inner corners", errors.NOT_FOUND)
    return errors.CalibrationError(
        f"{name}: no chessboard with {wanted} inner corners found "
        "(--pattern counts inner corners: 9x6 for a board of 10 x 7 squares)",
        errors.NOT_FOUND)


def find_common_pattern(gray: np.ndarray, name: str) -> Tuple[int, int]:
    """The (columns, rows) of the first of COMMON_PATTERNS whose board the
    photo shows whole, for a calibration without a pattern given."""
    for pattern in COMMON_PATTERNS:
        if _detect(gray, pattern)[0] is not None and _larger_board(gray, pattern) is None:
            return pattern
    raise errors.CalibrationError(
        f"{name}: no chessboard of a common size found (inner corners {shown()}); give the "
        "board's inner corners with --pattern COLSxROWS", errors.NOT_FOUND)


def find_board(gray: np.ndarray, pattern: Tuple[int, int], name: str) -> Board:
    """The inner corners of a chessboard with pattern = (columns, rows) inner corners."""
    corners, detector = _detect(gray, pattern)
    if corners is None:
        raise _diagnosis(gray, pattern, name)
    larger = _larger_board(gray, pattern)
    if larger is not None:
        raise errors.CalibrationError(
            f"{name}: wrong --pattern {pattern[0]}x{pattern[1]}: the chessboard has "
            f"{larger[0]}x{larger[1]} inner corners", errors.NOT_FOUND)
    return Board(_upright(corners.reshape(pattern[1], pattern[0], 2)), detector)
