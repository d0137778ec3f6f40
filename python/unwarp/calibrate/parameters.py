"""The calibration's result: the values the library's setters take."""

from dataclasses import dataclass

from typing import Any, Dict, Sequence

from ..rectifier import Rectifier


@dataclass(frozen=True)
class Calibration:
    origin: tuple  # (W, H): the photo's size
    grid: tuple  # eight integers TLX, TLY, TRX, TRY, BLX, BLY, BRX, BRY
    perspective: tuple  # (L, T, R, B) in half degrees
    target: tuple  # (W, H)
    quality: str = "bilinear"

    def keywords(self) -> Dict[str, Any]:
        """Rectifier keyword parameters."""
        return {"origin": self.origin, "grid": self.grid, "perspective": self.perspective,
                "target": self.target, "quality": self.quality}

    def rectifier(self, **overrides: Any) -> Rectifier:
        return Rectifier(**{**self.keywords(), **overrides})

    def file_values(self) -> Dict[str, Any]:
        """The calibration file's keys (the tool's option names) and values."""
        return {"origin": list(self.origin), "grid": list(self.grid),
                "perspective": list(self.perspective), "target": list(self.target),
                "quality": self.quality}

    def tool_options(self) -> str:
        def joined(values: Sequence[int]) -> str:
            return ",".join(str(v) for v in values)

        return (f"--origin {joined(self.origin)} --grid {joined(self.grid)} "
                f"--perspective {joined(self.perspective)} --target {joined(self.target)} "
                f"--quality {self.quality}")

    def python_snippet(self) -> str:
        g = self.grid
        corners = ", ".join(f"({g[i]}, {g[i + 1]})" for i in range(0, 8, 2))
        return ("import unwarp\n"
                f"r = unwarp.Rectifier(origin={tuple(self.origin)},\n"
                f"                     grid=({corners}),\n"
                f"                     perspective={tuple(self.perspective)}, "
                f"target={tuple(self.target)},\n"
                f"                     quality={self.quality!r})\n"
                "rectified = r.rectify(frame)  # frame: uint8 array of shape "
                f"({self.origin[1]}, {self.origin[0]})")
