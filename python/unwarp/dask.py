"""Rectifying archives of frames on a Dask cluster.

    import dask.array as da
    from distributed import Client
    import unwarp.dask

    client = Client("tcp://scheduler:8786")
    frames = da.from_zarr("frames.zarr")              # (n, h, w) uint8, chunked by frame
    out = unwarp.dask.rectify_array(frames, "calibration.json")
    out.to_zarr("rectified.zarr")

    report = unwarp.dask.rectify_files(["archive/"], "rectified/", "calibration.json",
                                       client=client, progress=True)

The calibration is a calibration file's name or a dict of Rectifier keyword
parameters; keyword options override it. It is checked once, on the
caller's side, before any task is sent, and travels to each worker once as
one piece of the graph. Each worker process builds one Rectifier per
calibration and reuses it for every frame; its pool has as many threads as
the worker has (a worker started with --nthreads 1 rectifies on one
thread), and outside a distributed worker (Dask's local schedulers, which
run blocks on threads of their own) it rectifies on the calling thread.
Every frame gets the bytes Rectifier.rectify (or rectify_mosaic) gives it.

Needs Debian's python3-dask and python3-distributed (the package's "dask"
extra); rectify_files also needs Pillow (python3-pil).
"""
from __future__ import annotations

import json
import os
import re
import threading
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import dask
import dask.array as da
import numpy as np

from . import image_files, output_files
from .calibration_file import read_calibration
from .errors import UnwarpError
from .rectifier import PARAMETERS, Rectifier

Calibration = Union[str, "os.PathLike[str]", Mapping[str, Any]]

IMAGE_EXTENSIONS = (".png", ".pgm", ".jpg", ".jpeg")
# The tool's exit statuses that a file's outcome can carry.
STATUS_UNREADABLE = 3
STATUS_SIZE = 4
STATUS_NOT_WRITTEN = 6


class Recipe(NamedTuple):
    """A checked calibration as workers receive it: `token` names it (equal
    parameters, equal token), `rgb` selects the colour path."""

    token: str
    parameters: Dict[str, Any]
    rgb: bool


class FileOutcome(NamedTuple):
    """What became of one input file: `status` 0 when `output` was written,
    otherwise the unwarp tool's exit status for the failure (3 unreadable or
    unsupported, 4 size differs from the source frame, 6 not rectified or
    not written) with a one-line `message`."""

    input: str
    output: str
    status: int
    message: str


def _file_rgb(path: Union[str, "os.PathLike[str]"]) -> bool:
    """The "rgb" key of a calibration file that read_calibration accepted."""
    with open(path, encoding="utf-8") as file:
        return bool(json.load(file).get("rgb", False))


def make_recipe(calibration: Calibration, **options: Any) -> Tuple[Recipe, Rectifier]:
    """Checks `calibration` with `options` applied over it by building a
    Rectifier on the calling thread (a refused value raises ParameterError,
    a map too large MemoryError), and returns the recipe and that
    Rectifier, which the caller closes."""
    if isinstance(calibration, Mapping):
        parameters = dict(calibration)
        rgb = bool(parameters.pop("rgb", False))
    else:
        parameters = read_calibration(calibration)
        rgb = _file_rgb(calibration)
    rgb = bool(options.pop("rgb", rgb))
    parameters.update(options)
    unknown = sorted(set(parameters) - set(PARAMETERS))
    if unknown:
        raise TypeError(f"unknown Rectifier parameter {unknown[0]!r}; known: "
                        f"{', '.join(PARAMETERS)}, rgb")
    rectifier = Rectifier(threads=1, **parameters)
    if rgb and rectifier.quality != "nearest":
        rectifier.close()
        raise ValueError(f"rgb needs quality 'nearest', not {rectifier.quality!r}: colour "
                         "output exists for nearest sampling only")
    token = dask.base.tokenize(sorted(parameters.items()), rgb)
    return Recipe(token, parameters, rgb), rectifier


# Rectifiers of this process, by calibration token; a few calibrations at
# most are live at once, the oldest is closed beyond that.
_RECTIFIERS: Dict[str, Rectifier] = {}
_RECTIFIERS_LOCK = threading.Lock()
_KEPT_CALIBRATIONS = 4


def worker_threads() -> int:
    """The thread count of the distributed worker running this task, or 1
    outside one."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return 1
    state = getattr(worker, "state", worker)
    return max(1, int(getattr(state, "nthreads", 1)))


def _rectifier(recipe: Recipe) -> Rectifier:
    with _RECTIFIERS_LOCK:
        rectifier = _RECTIFIERS.get(recipe.token)
        if rectifier is None:
            rectifier = Rectifier(threads=worker_threads(), **recipe.parameters)
            _RECTIFIERS[recipe.token] = rectifier
            while len(_RECTIFIERS) > _KEPT_CALIBRATIONS:
                _RECTIFIERS.pop(next(iter(_RECTIFIERS))).close()
        return rectifier


def _rectify_one(rectifier: Rectifier, frame: np.ndarray, rgb: bool,
                 out: Optional[np.ndarray] = None) -> np.ndarray:
    if rgb:
        return rectifier.rectify_mosaic(frame, out=out)
    return rectifier.rectify(frame, out=out)


def _rectify_block(block: np.ndarray, recipe: Recipe) -> np.ndarray:
    rectifier = _rectifier(recipe)
    shape = (block.shape[0],) + rectifier.output_shape + ((3,) if recipe.rgb else ())
    result = np.empty(shape, np.uint8)
    for index in range(block.shape[0]):
        _rectify_one(rectifier, block[index], recipe.rgb, result[index])
    return result


def rectify_array(frames: Any, calibration: Calibration, **options: Any) -> da.Array:
    """Rectifies a stack of frames, (n, h, w) uint8 gray (or GRBG mosaics
    with rgb=True), and returns the lazy dask array of results, (n, rows,
    columns) or, with rgb, (n, rows, columns, 3). `frames` is a dask array
    (chunks along the first axis are kept, each chunk holds whole frames)
    or anything numpy takes, which becomes one chunk per frame.
    `calibration` and `options` as in the module's notes."""
    recipe, rectifier = make_recipe(calibration, **options)
    with rectifier:
        source, output = rectifier.source_shape, rectifier.output_shape
    if not isinstance(frames, da.Array):
        frames = da.from_array(np.asarray(frames), chunks=(1, -1, -1))
    if frames.ndim != 3 or frames.dtype != np.uint8:
        raise ValueError(f"frames must be (n, h, w) uint8, not {frames.ndim}-dimensional "
                         f"{frames.dtype}")
    if tuple(frames.shape[1:]) != source:
        raise ValueError(f"frames are {frames.shape[2]}x{frames.shape[1]} but the parameters "
                         f"imply a {source[1]}x{source[0]} source frame")
    frames = frames.rechunk({1: -1, 2: -1})
    chunks = (frames.chunks[0], (output[0],), (output[1],)) + (((3,),) if recipe.rgb else ())
    shared = dask.delayed(recipe, pure=True, traverse=False)
    return da.map_blocks(_rectify_block, frames, shared, dtype=np.uint8, chunks=chunks,
                         new_axis=[3] if recipe.rgb else None,
                         meta=np.empty((0,) * len(chunks), np.uint8),
                         name="unwarp-rectify-" + recipe.token)


def expand_inputs(paths: Iterable[Union[str, "os.PathLike[str]"]]) -> List[str]:
    """The files named, a folder standing for its .png, .pgm, .jpg and .jpeg
    files in name order, as the unwarp tool expands them."""
    files: List[str] = []
    for path in (os.fspath(p) for p in paths):
        if not os.path.isdir(path):
            files.append(path)
            continue
        found = sorted(entry.path for entry in os.scandir(path)
                       if entry.is_file() and entry.name.lower().endswith(IMAGE_EXTENSIONS))
        if not found:
            raise ValueError(f"{path}: holds no .png, .pgm or .jpg file")
        files += found
    return files


def output_names(inputs: Sequence[str], out_dir: str) -> List[str]:
    """Each input's output in `out_dir`: its name with .png. Two inputs that
    would share an output name raise ValueError naming both."""
    outputs: List[str] = []
    first: Dict[str, str] = {}
    for name in inputs:
        output = os.path.join(out_dir, os.path.splitext(os.path.basename(name))[0] + ".png")
        if output in first:
            raise ValueError(f"{first[output]} and {name} would both be written to {output}")
        first[output] = name
        outputs.append(output)
    return outputs


def _rectify_file(source: str, target: str, recipe: Recipe) -> FileOutcome:
    def failed(status: int, message: str) -> FileOutcome:
        return FileOutcome(source, target, status, message)

    try:
        frame = image_files.read_gray(source)
    except image_files.ImageFileError as error:
        return failed(error.status, str(error))
    rectifier = _rectifier(recipe)
    rows, columns = rectifier.source_shape
    if frame.shape != (rows, columns):
        return failed(STATUS_SIZE, f"{source} is {frame.shape[1]}x{frame.shape[0]} but the "
                      f"parameters imply a {columns}x{rows} source frame")
    try:
        result = _rectify_one(rectifier, frame, recipe.rgb)
    except (UnwarpError, MemoryError) as error:
        return failed(STATUS_NOT_WRITTEN, f"{source}: not rectified ({error})")
    try:
        # A new file beside the output, renamed over it when complete.
        output_files.write_all([(target, image_files.png_bytes(result))])
    except OSError as error:
        return failed(STATUS_NOT_WRITTEN, f"{target}: not written ({error.strerror or error})")
    return FileOutcome(source, target, 0, "")


def remove_stale_temporaries(outputs: Sequence[str]) -> int:
    """Removes the temporary files that writers of `outputs` killed before
    their rename left beside them; returns how many it removed."""
    removed = 0
    by_folder: Dict[str, List[str]] = {}
    for output in outputs:
        folder, base = os.path.split(os.path.realpath(output))
        by_folder.setdefault(folder, []).append(re.escape(base))
    for folder, bases in by_folder.items():
        pattern = re.compile(r"\.(?:%s)\.[0-9a-f]{8}\.tmp" % "|".join(bases))
        for entry in os.scandir(folder):
            if pattern.fullmatch(entry.name):
                try:
                    os.remove(entry.path)
                    removed += 1
                except FileNotFoundError:
                    pass
    return removed


def rectify_files(paths: Iterable[Union[str, "os.PathLike[str]"]],
                  out_dir: Union[str, "os.PathLike[str]"], calibration: Calibration,
                  client: Any = None, *, progress: bool = False,
                  **options: Any) -> List[FileOutcome]:
    """Rectifies image files into `out_dir` as `unwarp INPUT... -o DIR`
    does: each output keeps its input's name with .png (gray, RGB with
    rgb=True), appears under its final name only when complete, and a file
    that fails is reported while the others go on. Returns one FileOutcome
    per input, in input order.

    Runs on `client` (a distributed.Client), else on Dask's current
    scheduler. The calibration is checked, the inputs listed and the output
    names checked (none shared, none the same file as an input) before any
    task is sent. A worker lost during the job has its files done again by
    another (Dask's retries); the temporary files it left are removed
    before this returns. With progress=True, Dask's progress bar shows the
    files done.
    """
    out_dir = os.fspath(out_dir)
    recipe, rectifier = make_recipe(calibration, **options)
    rectifier.close()
    inputs = expand_inputs(paths)
    outputs = output_names(inputs, out_dir)
    output_files.check_distinct([("input", name) for name in inputs],
                                [("output", name) for name in outputs])
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise NotADirectoryError(f"{out_dir}: is not a folder")
    os.makedirs(out_dir, exist_ok=True)
    if not inputs:
        return []
    shared = dask.delayed(recipe, pure=True, traverse=False)
    # Not pure: a file is read and written each time it is asked for.
    rectify = dask.delayed(_rectify_file, pure=False)
    tasks = [rectify(source, target, shared) for source, target in zip(inputs, outputs)]
    if client is None:
        if progress:
            from dask.diagnostics import ProgressBar

            with ProgressBar():
                outcomes = dask.compute(*tasks)
        else:
            outcomes = dask.compute(*tasks)
        remove_stale_temporaries(outputs)
        return list(outcomes)
    futures = client.compute(tasks)
    if progress:
        from distributed import progress as progress_bar

        progress_bar(futures)
    outcomes = client.gather(futures)
    # Where the outputs lie is known to the workers, not always to the caller.
    client.submit(remove_stale_temporaries, outputs, pure=False).result()
    return list(outcomes)
