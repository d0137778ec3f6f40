"""unwarp-calibrate: library parameters from one photo of a flat chessboard."""

import argparse
import os
import sys
import tempfile

PROGRAM = "unwarp-calibrate"
MISSING_COMPONENT = 1
OUTPUT_FAILED = 6
_IMAGE_SUFFIXES = (".png", ".pgm", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff")

_DESCRIPTION = """\
Finds the inner corners of a flat chessboard in a photo and fits the corner
coordinates and edge tilts that make the library rectify the board to a
regular grid. The output rectangle is the board's inner-corner rectangle
widened by --margin squares on each side. Prints a report with the residuals
(measured through the library's own map), the parameters as tool options and
a Python snippet.

exit status: 0 success, 1 OpenCV's Python binding, SciPy or libunwarp
missing, 2 bad command
line, 3 photo missing or not a readable image, 4 no board of the pattern
found (or a wrong --pattern), 5 the board or its margin reaches outside the
photo, 6 an output file could not be written. On an error nothing is written.
"""


def _integers(count):
    def parse(text):
        try:
            values = tuple(int(v) for v in text.split(","))
        except ValueError:
            values = ()
        if len(values) != count:
            raise argparse.ArgumentTypeError(f"{count} comma-separated integers expected")
        return values
    return parse


def _margin(text):
    try:
        values = tuple(float(v) for v in text.split(","))
    except ValueError:
        values = ()
    if len(values) not in (1, 4) or min(values) < 0:
        raise argparse.ArgumentTypeError("one number of squares, or four (left,top,right,"
                                         "bottom), none negative")
    return values[0] if len(values) == 1 else values


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError("a positive integer expected")
    return value


def _image_path(text):
    if not text.lower().endswith(_IMAGE_SUFFIXES):
        raise argparse.ArgumentTypeError(f"an image file name ending in one of "
                                         f"{', '.join(_IMAGE_SUFFIXES)}")
    return text


def _parser():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=_DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("photo", help="photo of the chessboard (any image OpenCV reads)")
    parser.add_argument("--pattern", required=True, metavar="COLSxROWS",
                        help="inner corners of the board, e.g. 9x6 for 10 x 7 squares")
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--square-pixels", type=_positive, metavar="N",
                      help="output pixels per square (default: the photo's median square)")
    size.add_argument("--target", type=_integers(2), metavar="W,H", help="output size")
    parser.add_argument("--margin", type=_margin, default=1.0, metavar="SQUARES",
                        help="squares added around the inner corners, or L,T,R,B (default 1)")
    parser.add_argument("--json", metavar="FILE", help="write the calibration file")
    parser.add_argument("--overlay", type=_image_path, metavar="FILE",
                        help="write the photo with detected and fitted corners drawn on it")
    parser.add_argument("--rectified", type=_image_path, metavar="FILE",
                        help="write the photo rectified with the result")
    return parser


def _fail(message, status):
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return status


def _write_all(outputs):
    """Writes {path: write(temporary_path)} so that either every file appears
    complete or none does."""
    staged = []
    try:
        for path, write in outputs.items():
            folder = os.path.dirname(os.path.abspath(path))
            descriptor, temporary = tempfile.mkstemp(
                dir=folder, prefix=".unwarp-calibrate-", suffix=os.path.splitext(path)[1])
            os.close(descriptor)
            staged.append(temporary)
            write(temporary)
        for temporary, path in zip(staged, outputs):
            os.replace(temporary, path)
    finally:
        for temporary in staged:
            if os.path.exists(temporary):
                os.remove(temporary)


def main(argv=None):
    arguments = _parser().parse_args(argv)
    try:
        from . import calibrate as calibration
        from .calibrate.opencv import cv2
        from .calibrate.overlay import draw_overlay
        from .calibrate.report import report
    except ImportError as missing:
        return _fail(missing, MISSING_COMPONENT)
    from .calibration_file import write_calibration

    try:
        pattern = calibration.parse_pattern(arguments.pattern)
    except ValueError as error:
        return _fail(f"--{error}", 2)
    try:
        result = calibration.calibrate(arguments.photo, pattern,
                                       square_pixels=arguments.square_pixels,
                                       target=arguments.target, margin=arguments.margin)
    except calibration.CalibrationError as error:
        return _fail(error, error.exit_status)
    except OSError as error:  # libunwarp not found
        return _fail(error, MISSING_COMPONENT)
    if result.note:
        print(f"{PROGRAM}: note: {result.note}", file=sys.stderr)

    def image_writer(image):
        def write(path):
            if not cv2.imwrite(path, image):
                raise OSError(f"cannot encode {path}")
        return write

    outputs = {}
    if arguments.json:
        outputs[arguments.json] = lambda path: write_calibration(
            path, result.calibration.file_values())
    if arguments.overlay:
        outputs[arguments.overlay] = image_writer(draw_overlay(result))
    if arguments.rectified:
        with result.calibration.rectifier() as rectifier:
            outputs[arguments.rectified] = image_writer(rectifier.rectify(result.photo))
    try:
        _write_all(outputs)
    except OSError as error:
        return _fail(f"output not written: {error}", OUTPUT_FAILED)
    sys.stdout.write(report(result, arguments.photo))
    return 0


if __name__ == "__main__":
    sys.exit(main())
