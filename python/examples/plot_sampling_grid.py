"""Plots the demo's sample scene: the camera frame with the positions the
library samples drawn over it, and the rectified grayscale and colour results.

usage: python3 plot_sampling_grid.py [--scene-tool PATH] [--output FILE]

The scene comes from the demo's generator (`unwarp_demo_scene`, built by
`bash scripts/demo.sh` or any build with tools), which writes the camera's
grayscale and colour-mosaic frames and prints the calibration as `unwarp`
tool options; the options are the Rectifier's keyword parameters.
Needs matplotlib (Debian python3-matplotlib).
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import unwarp  # noqa: E402

CHECKOUT = Path(__file__).resolve().parents[2]
SCENE_TOOL_PLACES = ["build/demo/bin", "build/gcc/bin", "build/bin"]


def find_scene_tool():
    for place in SCENE_TOOL_PLACES:
        tool = CHECKOUT / place / "unwarp_demo_scene"
        if tool.is_file():
            return tool
    sys.exit("unwarp_demo_scene not found in " + ", ".join(SCENE_TOOL_PLACES) +
             " (run bash scripts/demo.sh, or pass --scene-tool)")


def parameters_from_options(text):
    """Rectifier keyword parameters from tool options such as
    '--cut-in 16,12,320,240 --origin 288,216'."""
    words = text.split()
    return {option[2:].replace("-", "_"): tuple(int(v) for v in value.split(","))
            for option, value in zip(words[0::2], words[1::2])}


def read_gray(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("L"))


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    arguments.add_argument("--scene-tool", type=Path, help="the demo's unwarp_demo_scene")
    arguments.add_argument("--output", type=Path, default=CHECKOUT / "docs" / "sampling_grid.png")
    options = arguments.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        tool = options.scene_tool or find_scene_tool()
        printed = subprocess.run([str(tool), folder], check=True, capture_output=True,
                                 text=True).stdout
        frame = read_gray(Path(folder) / "scene.png")
        mosaic = read_gray(Path(folder) / "scene_mosaic.png")
    calibration = parameters_from_options(printed)

    with unwarp.Rectifier(**calibration, quality="bicubic") as r:
        rectified = r.rectify(frame)
        xs, ys = r.source_positions(step=8)
        r.quality = "nearest"  # the colour path samples nearest only
        colour = r.rectify_mosaic(mosaic)

    figure, (left, middle, right) = plt.subplots(
        1, 3, figsize=(13, 3.6),
        gridspec_kw={"width_ratios": [frame.shape[1], rectified.shape[1], colour.shape[1]]})
    left.imshow(frame, cmap="gray", vmin=0, vmax=255)
    left.plot(xs, ys, color="gold", linewidth=0.6)      # one line per output column
    left.plot(xs.T, ys.T, color="gold", linewidth=0.6)  # one line per output row
    left.set_title(f"camera frame {frame.shape[1]}x{frame.shape[0]} and every 8th sampled position")
    middle.imshow(rectified, cmap="gray", vmin=0, vmax=255)
    middle.set_title(f"rectified, bicubic {rectified.shape[1]}x{rectified.shape[0]}")
    right.imshow(colour)
    right.set_title("colour mosaic rectified (nearest)")
    for axes in (left, middle, right):
        axes.set_axis_off()
    figure.tight_layout()
    options.output.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(options.output, dpi=90)
    print(f"wrote {options.output}")


if __name__ == "__main__":
    main()
