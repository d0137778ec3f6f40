"""The boards looked for when no pattern is given (no OpenCV needed here,
so that --help can list them)."""

from typing import Sequence, Tuple

from .._sheet import COMMON_PATTERNS


def shown(patterns: Sequence[Tuple[int, int]] = COMMON_PATTERNS) -> str:
    """"11x8, 10x7, ..." for messages."""
    return ", ".join(f"{columns}x{rows}" for columns, rows in patterns)
