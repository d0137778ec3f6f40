"""The text report of a calibration from one photo or several."""

import numpy as np


def _residual_line(label, result):
    worst = np.unravel_index(np.argmax(result.residuals), result.residuals.shape)
    return (f"{label}: RMS {result.rms:.2f}, max {result.maximum:.2f} at column {worst[1]}, "
            f"row {worst[0]}")


def report(joint):
    """The report of a JointCalibration: the photos, the pattern, the
    residuals (each photo's, and over all of them when there are several),
    the target, and the parameters as tool options and Python."""
    c = joint.calibration
    first = joint.results[0]
    rows, columns = first.board.rows, first.board.columns
    lines = []
    for name, result in zip(joint.names, joint.results):
        lines.append(f"photo: {name}, {c.origin[0]}x{c.origin[1]}"
                     + (f" ({result.note})" if result.note else ""))
    how = " (no --pattern given: the first common size found)" if joint.pattern_found else ""
    lines += [
        f"pattern: {columns}x{rows} inner corners as seen (columns x rows){how}, found by "
        f"{first.board.detector}; median square {first.board.median_square():.1f} px",
        f"corners used: {rows * columns} of {rows * columns}"
        + (f" in each of {len(joint.results)} photos" if len(joint.results) > 1 else ""),
    ]
    title = "residual (detected corner to the library's map, photo pixels)"
    if len(joint.results) == 1:
        lines.append(_residual_line(title, first))
    else:
        lines.append(f"{title}, one fit to all {len(joint.results)} photos:")
        for name, result in zip(joint.names, joint.results):
            lines.append(_residual_line(f"  {name}", result))
        lines.append(f"  overall: RMS {joint.rms:.2f}, max {joint.maximum:.2f}")
    lines += [
        f"target: {c.target[0]}x{c.target[1]}, margins "
        + "/".join(f"{m:g}" for m in first.layout.margins) + " squares (left/top/right/bottom)",
        "",
        "tool options:",
        "  unwarp " + c.tool_options() + " INPUT OUTPUT.png",
        "",
        "python:",
    ]
    lines += ["  " + line for line in c.python_snippet().splitlines()]
    return "\n".join(lines) + "\n"
