"""python -m unwarp --version: the package's version and the library it loads."""
import argparse
import sys
from typing import Optional, Sequence

from . import __version__, library_path


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m unwarp",
                                     description="The Python package of libunwarp.")
    parser.add_argument("--version", action="store_true",
                        help="print the version and where the library was loaded from")
    arguments = parser.parse_args(argv)
    if not arguments.version:
        parser.print_help()
        return 0
    print(f"unwarp {__version__}")
    try:
        print(f"library: {library_path()}")
    except OSError as error:
        print(f"python -m unwarp: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
