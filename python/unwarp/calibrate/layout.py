"""Where each inner corner of the board belongs in the rectified output.

The output rectangle is the board's inner-corner rectangle widened by a
margin, in squares, on each side. Output pixel j of a W-pixel-wide target
sits at u = j / (W - 1), so with S output pixels per square and whole-square
margins the target is S * squares + 1 pixels wide and every inner corner
falls on a whole output pixel.
"""

from dataclasses import dataclass

from typing import List, Sequence, Tuple

import numpy as np


@dataclass(frozen=True)
class BoardLayout:
    columns: int  # inner corners across, as the board appears in the photo
    rows: int  # inner corners down
    margins: tuple  # squares added on the left, top, right and bottom

    @property
    def squares_across(self) -> float:
        return self.columns - 1 + self.margins[0] + self.margins[2]

    @property
    def squares_down(self) -> float:
        return self.rows - 1 + self.margins[1] + self.margins[3]

    def target_for_square(self, square_pixels: float) -> Tuple[int, int]:
        """The target size (W, H) at square_pixels output pixels per square."""
        return (int(round(square_pixels * self.squares_across)) + 1,
                int(round(square_pixels * self.squares_down)) + 1)

    def normalised_corners(self) -> List[np.ndarray]:
        """(u, v) of every inner corner, arrays of shape (rows, columns)."""
        u = (self.margins[0] + np.arange(self.columns)) / self.squares_across
        v = (self.margins[1] + np.arange(self.rows)) / self.squares_down
        return np.meshgrid(u, v)

    def output_corners(self, target: Sequence[int]) -> Tuple[np.ndarray, np.ndarray]:
        """Output-pixel coordinates (X, Y) of every inner corner for a target (W, H)."""
        u, v = self.normalised_corners()
        return u * (target[0] - 1), v * (target[1] - 1)
