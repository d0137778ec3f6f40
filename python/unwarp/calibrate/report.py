"""The text report of a calibration."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .core import CalibrationResult

import numpy as np


def report(result: CalibrationResult, name: str) -> str:
    c = result.calibration
    rows, columns = result.board.rows, result.board.columns
    worst = np.unravel_index(np.argmax(result.residuals), result.residuals.shape)
    lines = [
        f"photo: {name}, {c.origin[0]}x{c.origin[1]}" + (f" ({result.note})" if result.note else ""),
        f"pattern: {columns}x{rows} inner corners as seen (columns x rows), found by "
        f"{result.board.detector}; median square {result.board.median_square():.1f} px",
        f"corners used: {rows * columns} of {rows * columns}",
        f"residual (detected corner to the library's map, photo pixels): RMS {result.rms:.2f}, "
        f"max {result.maximum:.2f} at column {worst[1]}, row {worst[0]}",
        f"target: {c.target[0]}x{c.target[1]}, margins "
        + "/".join(f"{m:g}" for m in result.layout.margins) + " squares (left/top/right/bottom)",
        "",
        "tool options:",
        "  unwarp " + c.tool_options() + " INPUT OUTPUT.png",
        "",
        "python:",
    ]
    lines += ["  " + line for line in c.python_snippet().splitlines()]
    return "\n".join(lines) + "\n"
