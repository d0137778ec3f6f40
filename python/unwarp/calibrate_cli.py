"""unwarp-calibrate: library parameters from one photo of a flat chessboard."""

import argparse
import os
import sys
from typing import Callable, NoReturn, Optional, Sequence, Tuple, Union
import textwrap

from . import rules
from .calibrate.common_patterns import shown as _shown_patterns
from .output_files import OutputConflict, check_distinct, write_all

PROGRAM = "unwarp-calibrate"
MISSING_COMPONENT = 1
BAD_COMMAND_LINE = 2
OUTPUT_FAILED = 6
_IMAGE_SUFFIXES = (".png", ".pgm", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff")

SUMMARY = """\
Finds the inner corners of a flat chessboard in a photo and fits the corner
coordinates and edge tilts that make the library rectify the board to a
regular grid. The output rectangle is the board's inner-corner rectangle
widened by --margin squares on each side. Prints a report with the residuals
(measured through the library's own map), the parameters as tool options and
a Python snippet."""
# Each exit status and its meaning, for --help and the man page.
EXIT_STATUSES = (
    (0, "success"),
    (MISSING_COMPONENT, "OpenCV's Python binding, SciPy or libunwarp missing"),
    (BAD_COMMAND_LINE, "bad command line (including values the library refuses and outputs "
                       "that name an input or each other)"),
    (3, "photo missing, not a readable image or larger than 50 megapixels"),
    (4, "no board of the pattern found (or a wrong --pattern)"),
    (5, "the board or its margin reaches outside the photo"),
    (OUTPUT_FAILED, "an output file could not be written"),
)
EXIT_NOTE = "On an error no output is written."
EXAMPLES = (
    ("The parameters of a camera from a photo of a 10 x 7 squares board, as a calibration "
     "file for unwarp --calibration:",
     "unwarp-calibrate --pattern 9x6 --json camera.json board.jpg"),
    ("The same, with a picture of the detected corners and the rectified photo:",
     "unwarp-calibrate --pattern 9x6 --overlay corners.png --rectified flat.png board.jpg"),
)


def _wrapped(text: str, indent: str = "") -> str:
    return textwrap.fill(text, width=76, initial_indent=indent, subsequent_indent=indent)


_DESCRIPTION = "\n\n".join([
    SUMMARY,
    _wrapped("exit status: " + ", ".join(f"{code} {meaning}" for code, meaning in EXIT_STATUSES)
             + ". " + EXIT_NOTE),
    "examples:\n" + "\n".join(f"{_wrapped(what, '  ')}\n    {command}"
                              for what, command in EXAMPLES),
])


def _integers(count: int) -> Callable[[str], Tuple[int, ...]]:
    def parse(text: str) -> Tuple[int, ...]:
        try:
            values = tuple(int(v) for v in text.split(","))
        except ValueError:
            values = ()
        if len(values) != count:
            raise argparse.ArgumentTypeError(f"{count} comma-separated integers expected")
        return values
    return parse


def _target(text: str) -> Tuple[int, int]:
    width, height = _integers(2)(text)
    if min(width, height) < 2 or rules.cells((width, height)) > rules.MAX_CELLS:
        raise argparse.ArgumentTypeError(
            f"W,H each at least 2, with W * H at most {rules.MAX_CELLS}")
    return width, height


def _margin(text: str) -> Union[float, Tuple[float, ...]]:
    try:
        values = tuple(float(v) for v in text.split(","))
    except ValueError:
        values = ()
    if len(values) not in (1, 4) or not all(0 <= v < float("inf") for v in values):
        raise argparse.ArgumentTypeError("one number of squares, or four (left,top,right,"
                                         "bottom), none negative")
    return values[0] if len(values) == 1 else values


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError("a positive integer expected")
    return value


def _version() -> str:
    from . import __version__

    return f"{PROGRAM} {__version__}"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        """A refused command line: one line and the bad-command-line status."""
        self.exit(BAD_COMMAND_LINE, f"{PROGRAM}: {message} (see --help)\n")


def argument_parser() -> argparse.ArgumentParser:
    """The command line's parser (also read by the build to write the man page)."""
    parser = _Parser(prog=PROGRAM, description=_DESCRIPTION,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("photo", nargs="+",
                        help="photo of the chessboard (any image OpenCV reads); several photos "
                        "of the board in one place, seen by one camera, are fitted together")
    parser.add_argument("--pattern", metavar="COLSxROWS",
                        help="inner corners of the board, e.g. 9x6 for 10 x 7 squares (default: "
                        "the first of the common sizes " + _shown_patterns() + " that the first photo "
                        "shows, named in the report)")
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--square-pixels", type=_positive, metavar="N",
                      help="output pixels per square (default: the photo's median square)")
    size.add_argument("--target", type=_target, metavar="W,H", help="output size")
    parser.add_argument("--margin", type=_margin, metavar="SQUARES",
                        help="squares added around the inner corners, or L,T,R,B (default: "
                        "per side the largest up to 1 that keeps the output inside the photo)")
    parser.add_argument("--json", metavar="FILE", help="write the calibration file")
    parser.add_argument("--overlay", metavar="FILE",
                        help="write the (first) photo with detected and fitted corners drawn "
                        "on it")
    parser.add_argument("--rectified", metavar="FILE",
                        help="write the (first) photo rectified with the result")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="also say on standard error which margin was chosen when --margin "
                        "is not given")
    parser.add_argument("--version", action="version", version=_version())
    return parser


def _fail(message: object, status: int) -> int:
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return status


def _image_format(option: str, name: str) -> str:
    """The encoder suffix for an image output: from its name, or PNG for a
    FIFO or device whose name has none."""
    suffix = os.path.splitext(name)[1].lower()
    if suffix in _IMAGE_SUFFIXES:
        return suffix
    if os.path.exists(name) and not os.path.isfile(name) and not os.path.isdir(name):
        return ".png"
    raise ValueError(f"{option} {name}: an image file name ending in one of "
                     f"{', '.join(_IMAGE_SUFFIXES)}")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command on argv (default: sys.argv[1:]) and returns its exit status."""
    try:
        return _main(argv)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130


def _main(argv: Optional[Sequence[str]]) -> int:
    arguments = argument_parser().parse_args(argv)
    outputs = [(f"--{option}", getattr(arguments, option))
               for option in ("json", "overlay", "rectified") if getattr(arguments, option)]
    try:
        formats = {option: _image_format(option, name) for option, name in outputs
                   if option != "--json"}
        check_distinct([("the photo", photo) for photo in arguments.photo], outputs)
    except (OutputConflict, ValueError) as error:
        return _fail(error, BAD_COMMAND_LINE)

    try:
        from . import calibrate as calibration
        from .calibrate.opencv import cv2
        from .calibrate.overlay import draw_overlay
        from .calibrate.report import report
    except ImportError as missing:
        return _fail(missing, MISSING_COMPONENT)
    from .calibration_file import calibration_text

    try:
        pattern = None if arguments.pattern is None else calibration.parse_pattern(
            arguments.pattern)
    except ValueError as error:
        return _fail(f"--{error}", BAD_COMMAND_LINE)
    try:
        joint = calibration.calibrate_photos(arguments.photo, pattern,
                                             square_pixels=arguments.square_pixels,
                                             target=arguments.target, margin=arguments.margin)
        result = joint.results[0]
        rendered = {}
        if arguments.overlay:
            rendered["--overlay"] = draw_overlay(result)
        if arguments.rectified:
            with result.calibration.rectifier() as rectifier:
                rendered["--rectified"] = rectifier.rectify(result.photo)
    except calibration.CalibrationError as error:
        return _fail(error, error.exit_status)
    except ValueError as error:  # a value the calibration or the library refuses
        return _fail(error, BAD_COMMAND_LINE)
    except MemoryError as error:
        return _fail(f"{error}: use a smaller --target or --square-pixels", BAD_COMMAND_LINE)
    except OSError as error:  # libunwarp not found
        return _fail(error, MISSING_COMPONENT)
    for name, each in zip(joint.names, joint.results):
        if each.note:
            print(f"{PROGRAM}: note: {name}: {each.note}", file=sys.stderr)
    if arguments.margin is None and arguments.verbose:
        print(f"{PROGRAM}: margin {'/'.join(f'{m:g}' for m in result.layout.margins)} "
              "squares (left/top/right/bottom): per side the largest up to 1 that keeps the "
              "output inside the photo", file=sys.stderr)

    contents = []
    for option, name in outputs:
        if option == "--json":
            data = calibration_text(result.calibration.file_values()).encode()
        else:
            encoded, buffer = cv2.imencode(formats[option], rendered[option])
            if not encoded:
                return _fail(f"output not written: cannot encode {name}", OUTPUT_FAILED)
            data = buffer.tobytes()
        contents.append((name, data))
    try:
        write_all(contents)
    except OSError as error:
        return _fail(f"output not written: {error.strerror}", OUTPUT_FAILED)
    sys.stdout.write(report(joint))
    return 0


if __name__ == "__main__":
    sys.exit(main())
