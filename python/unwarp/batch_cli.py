"""unwarp-batch: rectify many image files on a Dask cluster, or on local
worker processes, as `unwarp INPUT... -o DIR` does on one machine."""
from __future__ import annotations

import argparse
import os
import sys
import time
from typing import Any, List, Optional

PROGRAM = "unwarp-batch"
MISSING_COMPONENT = 1
BAD_COMMAND_LINE = 2
REFUSED_VALUE = 5
SCHEDULER_FILE_WAIT = 30

_DESCRIPTION = """\
Rectifies every INPUT (a folder stands for its .png, .pgm, .jpg and .jpeg
files) with the parameters of a calibration file, as the unwarp tool's
batch does: each output keeps its input's name with .png, appears only when
complete, and a file that fails is reported by name while the others go on.
The work runs on the Dask cluster whose scheduler --scheduler (or the file
of --scheduler-file) names, or on
--workers local worker processes of one thread each. Input and output paths
are read and written by the workers: on a cluster, give paths that every
worker sees the same way (a shared file system).

exit status: 0 success, 1 Dask, distributed or Pillow missing, 2 bad
command line or calibration file, output names that clash or name an input,
3 an image missing, unreadable or unsupported, 4 an image's size differs
from the source frame, 5 a value the library refuses, 6 an output not
rectified or not written. With several failures, the status of the first
in input order.
"""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=_DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="image files or folders")
    parser.add_argument("-o", dest="out_dir", metavar="DIR", required=True,
                        help="the folder the outputs go to (made when missing)")
    parser.add_argument("--calibration", metavar="FILE", required=True,
                        help="the calibration file (JSON, as unwarp --calibration reads)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the Dask scheduler's address, e.g. tcp://HOST:8786")
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the file a scheduler started with --scheduler-file writes "
                            "(waited for up to 30 s)")
    where.add_argument("--workers", metavar="N", type=int,
                       help="local worker processes of one thread each (default: one per CPU "
                            "this process may use)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    return parser


def _default_workers() -> int:
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def main(argv: Optional[List[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    try:
        from distributed import Client, LocalCluster

        from . import dask as unwarp_dask
        from .image_files import _pillow

        _pillow()
    except ImportError as error:
        print(f"{PROGRAM}: {error} (Debian: python3-dask python3-distributed python3-pil)",
              file=sys.stderr)
        return MISSING_COMPONENT
    from .errors import ParameterError

    if arguments.workers is not None and arguments.workers < 1:
        print(f"{PROGRAM}: --workers {arguments.workers}: at least 1", file=sys.stderr)
        return BAD_COMMAND_LINE
    try:
        # Checked before any worker starts.
        _, rectifier = unwarp_dask.make_recipe(arguments.calibration)
        rectifier.close()
    except ParameterError as error:
        print(f"{PROGRAM}: {arguments.calibration}: {error}", file=sys.stderr)
        return REFUSED_VALUE
    except (OSError, ValueError, TypeError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return BAD_COMMAND_LINE

    cluster: Any = None
    if arguments.scheduler_file is not None:
        deadline = time.monotonic() + SCHEDULER_FILE_WAIT
        while not os.path.exists(arguments.scheduler_file):
            if time.monotonic() > deadline:
                print(f"{PROGRAM}: {arguments.scheduler_file}: no scheduler wrote it within "
                      f"{SCHEDULER_FILE_WAIT} s", file=sys.stderr)
                return BAD_COMMAND_LINE
            time.sleep(0.1)
        client = Client(scheduler_file=arguments.scheduler_file)
    elif arguments.scheduler is not None:
        client = Client(arguments.scheduler)
    else:
        cluster = LocalCluster(n_workers=arguments.workers or _default_workers(),
                               threads_per_worker=1, processes=True, dashboard_address=":0")
        client = Client(cluster)
    try:
        outcomes = unwarp_dask.rectify_files(arguments.inputs, arguments.out_dir,
                                             arguments.calibration, client=client,
                                             progress=not arguments.quiet and sys.stderr.isatty())
    except ParameterError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return REFUSED_VALUE
    except (OSError, ValueError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return BAD_COMMAND_LINE
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    status = 0
    for outcome in outcomes:
        if outcome.status:
            print(f"{PROGRAM}: {outcome.message}", file=sys.stderr)
            status = status or outcome.status
    return status


if __name__ == "__main__":
    sys.exit(main())
