"""The Rectifier: one libunwarp context with its parameters as properties."""
from __future__ import annotations

import ctypes
import os
import weakref
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

import numpy as np

from . import _memory, _values, rules
from ._library import library, threads_library, wake_pool
from ._rwlock import SharedExclusiveLock
from .errors import E_NOMEM, E_PARAM, OK, ParameterError, UnwarpError, check_status
from . import _sheet
from .rules import FILTERS, FLAGS, QUALITIES

# Four (x, y) pairs, eight integers, or an array of the shapes OpenCV gives
# corners in ((4, 1, 2), (4, 2), (8,); floats rounded, halves up).
Corners = Union[Sequence[Sequence[float]], Sequence[float], np.ndarray]

# Keyword parameters in the order the constructor applies them, the
# sheet's (the setters' order): each setter's checks may depend on values
# stored before it (the origin on the full frame, the grid on the origin,
# the window on the target and swap_axes), and options come before the
# target so that the first map is built once, by the target. Then the
# references.
PARAMETERS = tuple(_sheet.BY_NAME) + ("dark", "bright")

# Parameters whose setters never rebuild the tables.
_NOT_REBUILDING = ("window",)
_INTEGER_SETTERS = {
    "cut_in": "unwarp_cut_in", "origin": "unwarp_size_origin", "grid": "unwarp_grid",
    "target": "unwarp_size_target", "perspective": "unwarp_perspective", "arc": "unwarp_arc",
    "window": "unwarp_cut_out",
}
# More threads than this gain nothing on any machine the package knows of,
# and a typo must not start millions of them.
MAX_THREADS = 1024
# Row bands a frame may be split into per pool thread: threads claim bands
# as they come free, so a thread that starts late or meets slower rows does
# not hold up the frame (nearest on the bench scene at 8 threads: 0.24 ms
# with 4 bands a thread against 0.30 ms with one).
BANDS_PER_THREAD = 4
LAYOUTS = ("interleaved", "planes")
_LAYOUT_RGB = 0  # UNWARP_LAYOUT_RGB (unwarp_parallel.h)
_LABELS = {"cut_in": ("X", "Y", "W", "H"), "origin": ("W", "H"), "target": ("W", "H"),
           "perspective": ("L", "T", "R", "B"), "arc": ("A", "B", "C", "D"),
           "window": ("X", "Y", "W", "H")}


# Rectifiers that have a pool. A forked child has none of the pool's
# workers (freeing the pool there would crash), so after a fork each of
# them drops its pool, unfreed, and runs on the calling thread: the
# processes already share the cores (assign threads to have a pool again).
_WITH_POOLS: "weakref.WeakSet[Rectifier]" = weakref.WeakSet()
# Every Rectifier, for their locks after a fork.
_EVERY: "weakref.WeakSet[Rectifier]" = weakref.WeakSet()


def _after_fork_in_child() -> None:
    """The child has only the forking thread: a frame call another thread
    of the parent was running is not running here, so each lock starts
    afresh (the copied one would count that call for ever and hold every
    setter and close()), and each pool is dropped."""
    for r in list(_EVERY):
        r._lock = SharedExclusiveLock()
    for r in list(_WITH_POOLS):
        if r._pool_finalizer is not None:
            r._pool_finalizer.detach()
        r._pool_finalizer, r._pool, r._tasks = None, None, 1
    _WITH_POOLS.clear()


def _usable_cpus() -> int:
    """The CPUs this process may run on (its affinity mask, as taskset sets
    it), which is what "one thread per core" means."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, min(len(os.sched_getaffinity(0)), MAX_THREADS))
    return max(1, min(os.cpu_count() or 1, MAX_THREADS))


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _free_when_collected(owner: Any, free: Any, pointer: Optional[int]) -> weakref.finalize:
    """Calls free(pointer) when `owner` is collected or the finalizer is
    called, but not at interpreter exit: a daemon thread may be inside a
    frame call on the memory then, and the process's end returns it anyway."""
    finalizer = weakref.finalize(owner, free, pointer)
    finalizer.atexit = False
    return finalizer


def _store(lib: Any, handle: int, name: str, state: Dict[str, Any]) -> int:
    """Passes parameter `name` as it stands in `state` to the library's
    setter and returns the status."""
    if name in _INTEGER_SETTERS:
        return getattr(lib, _INTEGER_SETTERS[name])(handle, *state[name])
    if name == "quality":
        return lib.unwarp_quality(handle, QUALITIES.index(state["quality"]))
    if name == "tone":
        return lib.unwarp_linear(handle, state["tone"])
    # Normalisation is on while at least one reference is set.
    references = [state[r] for r in ("dark", "bright")]
    uniform = any(r is not None for r in references)
    status = lib.unwarp_option(handle, int(uniform), FILTERS.index(state["filter"]),
                               *(int(state[f]) for f in FLAGS))
    if status == OK and name in ("dark", "bright"):
        status = lib.unwarp_uniform(handle, *(None if r is None else r.ctypes.data
                                              for r in references))
    return status


def _replay(lib: Any, handle: int, state: Dict[str, Any]) -> int:
    """Stores every parameter of `state` in a fresh context, in an order in
    which no setter refuses a value that was accepted when it was set: the
    window while swap_axes is still off, the grid against an origin that
    holds it, the origin before the full frame. The target comes last and
    builds the tables once. Returns the first failing status, or 0."""
    steps = []
    if state["window"] is not None:
        steps.append("window")
    grid, origin = state["grid"], state["origin"]
    if grid is not None:
        if origin is not None:
            holding = (max(grid[2], grid[6], 1), max(grid[5], grid[7], 1))
            status = lib.unwarp_size_origin(handle, *holding)
            if status != OK:
                return status
        steps.append("grid")
    steps += [name for name in ("origin", "cut_in") if state[name] is not None]
    steps += ["perspective", "arc", "quality", "tone", "dark"]
    if state["target"] is not None:
        steps.append("target")
    for name in steps:
        status = _store(lib, handle, name, state)
        if status != OK:
            return status
    return OK


class Rectifier:
    """Rectifies 8-bit frames through one libunwarp context.

    Every keyword parameter is named as the `unwarp` tool's option and is
    also a property; assigning a property calls the library's setter, which
    validates the value and rebuilds the sampling map when it changes. A
    refused value raises ParameterError, and a map too large for the memory
    raises MemoryError; both leave the context and the properties as they
    were. A map whose tables need more than the memory the process may
    have (physical memory, its cgroup's memory.max, RLIMIT_AS, RLIMIT_DATA)
    is refused before it is built, the MemoryError naming the bytes.

    As in the tool, a Rectifier given an origin but no grid calibrates the
    whole origin window, and one given no target rectifies to the origin
    size.

    Threads: the frame calls (rectify, rectify_mosaic) and the source
    position queries release the GIL while the library runs, so several
    Python threads may rectify frames on one Rectifier at the same time,
    each with its own frame and output arrays (with inplace=True the frames
    must be distinct arrays). Assigning a parameter or closing waits until
    the running frame calls are done, and frame calls that start meanwhile
    wait for it.

    `threads` spreads each frame over a pool of threads of its own
    (libunwarp_threads) with the same bytes as one thread: 0 for one per
    core, 1 for the calling thread alone, n for n threads. Without the
    keyword it is one per core when libunwarp_threads is found and 1 when
    it is not (the `threads` property says which); asking for 0 or n > 1
    without the library raises OSError. Each Rectifier has its own pool,
    which runs one frame at a time: frame calls from several Python threads
    on one Rectifier take turns on it (each on every core), while distinct
    Rectifiers never wait for one another. In a process forked from this
    one (multiprocessing), a Rectifier starts with threads=1, and frame
    calls other threads of the parent were running at the fork hold up
    nothing there. Interpreter exit leaves a context that a daemon thread
    may still be rectifying on to the process's end.

    The context is released by close(), at the end of a `with` block, or by
    the garbage collector, whichever comes first.
    """

    def __init__(self, *, cut_in: Optional[Sequence[int]] = None,
                 origin: Optional[Sequence[int]] = None, grid: Optional[Corners] = None,
                 perspective: Optional[Sequence[int]] = None,
                 arc: Optional[Sequence[int]] = None, quality: Optional[str] = None,
                 tone: Optional[int] = None, filter: Optional[str] = None,
                 invert: Optional[bool] = None, swap_axes: Optional[bool] = None,
                 mirror_x: Optional[bool] = None, mirror_y: Optional[bool] = None,
                 target: Optional[Sequence[int]] = None, window: Optional[Sequence[int]] = None,
                 dark: Optional[np.ndarray] = None, bright: Optional[np.ndarray] = None,
                 threads: Optional[int] = None) -> None:
        parameters = dict(cut_in=cut_in, origin=origin, grid=grid, perspective=perspective,
                          arc=arc, quality=quality, tone=tone, filter=filter, invert=invert,
                          swap_axes=swap_axes, mirror_x=mirror_x, mirror_y=mirror_y,
                          target=target, window=window, dark=dark, bright=bright)
        self._lock = SharedExclusiveLock()
        self._handle: Optional[int] = None
        self._lib = library()
        handle = ctypes.c_void_p()
        check_status(self._lib.unwarp_init(ctypes.byref(handle)), "unwarp_init")
        self._handle = handle.value
        self._finalizer = _free_when_collected(self, self._lib.unwarp_free, self._handle)
        # What a fresh context holds: the sheet's defaults, no references.
        self._state: Dict[str, Any] = {name: row.default for name, row in _sheet.BY_NAME.items()}
        self._state.update(dark=None, bright=None)
        self._tables_lost = False
        self._pool: Optional[int] = None
        self._pool_finalizer: Optional[weakref.finalize] = None
        self._tasks = 1
        self._runner: Optional[int] = None
        _EVERY.add(self)

        try:
            self._set_threads(threads, default=threads is None)
            if origin is not None:
                w, h = _values.integers("origin", origin, ("W", "H"))
                if grid is None:
                    parameters["grid"] = (0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1)
                if target is None:
                    parameters["target"] = (w, h)
            for name in PARAMETERS:
                if parameters[name] is not None:
                    setattr(self, name, parameters[name])
        except BaseException:
            self.close()
            raise

    # ---- life cycle -------------------------------------------------------

    def close(self) -> None:
        """Releases the context, after any frame call still running on it;
        further calls raise UnwarpError. Closing again does nothing."""
        with self._lock.exclusive():
            self._finalizer()
            self._handle = None
            self._replace_pool(None, 1)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Rectifier":
        self._live_handle()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return "<unwarp.Rectifier closed>"
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in PARAMETERS
                          if name not in ("dark", "bright") and self._state[name] is not None)
        return f"unwarp.Rectifier({shown})"

    def _live_handle(self) -> int:
        handle = self._handle
        if handle is None:
            raise UnwarpError("this Rectifier is closed")
        return handle

    # ---- sizes (callers hold the lock) ----------------------------------------

    def _source_shape(self) -> Tuple[int, int]:
        ws, hs = rules.source_size(self._state["origin"], self._state["cut_in"])
        return (hs, ws)

    def _output_shape(self) -> Tuple[int, int]:
        s = self._state
        return rules.output_shape(s["window"], s["target"], s["swap_axes"])

    @property
    def source_shape(self) -> Tuple[int, int]:
        """(rows, columns) of the frames that rectify takes: the full frame
        of cut_in when it is larger than the origin window in both
        directions, otherwise the origin window."""
        with self._lock.shared():
            return self._source_shape()

    @property
    def output_shape(self) -> Tuple[int, int]:
        """(rows, columns) of the rectified result: the window, or the whole
        output frame (the target, exchanged with swap_axes) without one."""
        with self._lock.shared():
            return self._output_shape()

    # ---- threads ------------------------------------------------------------

    @property
    def threads(self) -> int:
        """Threads that each frame call runs on (1: the calling thread
        alone). Assigning 0 (one per core), 1 or n replaces the pool, after
        the running frame calls; see the class's notes."""
        return self._tasks

    @threads.setter
    def threads(self, value: int) -> None:
        with self._lock.exclusive():
            self._live_handle()
            self._set_threads(value, default=False)

    def _set_threads(self, value: Optional[int], default: bool) -> None:
        """Makes the pool for `value` threads (None: the default) and then
        frees the previous one, so a failure leaves it in place. Callers hold
        the lock exclusively (or construct)."""
        count = 0 if value is None and default else _values.as_integer(value)
        if count is None or not 0 <= count <= MAX_THREADS:
            raise ParameterError("threads", value, f"an integer in 0 ... {MAX_THREADS}: 0 for "
                                 "one thread per core, 1 for the calling thread alone")
        if count == 0:
            count = _usable_cpus()
        if count == 1:
            self._replace_pool(None, 1)
            return
        try:
            threads_lib, runner = threads_library()
        except OSError as error:
            if default:
                self._replace_pool(None, 1)
                return
            raise OSError(f"threads={value!r} needs libunwarp_threads: {error}\n(threads=1 "
                          "runs on the calling thread without it)") from None
        pool = ctypes.c_void_p()
        check_status(threads_lib.unwarp_threads_create(ctypes.byref(pool), count),
                     f"threads={value!r}: unwarp_threads_create")
        tasks = threads_lib.unwarp_threads_count(pool.value)
        if tasks <= 1:  # one core: the pool would only add its overhead
            threads_lib.unwarp_threads_free(pool.value)
            self._replace_pool(None, 1)
            return
        self._runner = runner
        self._replace_pool(pool.value, tasks)

    def _replace_pool(self, pool: Optional[int], tasks: int) -> None:
        if self._pool_finalizer is not None:
            self._pool_finalizer()
        self._pool, self._tasks = pool, tasks
        self._pool_finalizer = None
        _WITH_POOLS.discard(self)
        if pool is not None:
            self._pool_finalizer = _free_when_collected(
                self, threads_library()[0].unwarp_threads_free, pool)
            _WITH_POOLS.add(self)

    def _expect_frame(self) -> None:
        """Wakes the pool's threads for the frame call that follows, while
        the frame's checks and copies run. Callers hold the lock."""
        if self._pool is not None:
            wake_pool(self._pool)

    def _call(self, plain: Any, parallel: Any, *arguments: Any) -> int:
        """Calls the library's function `plain`, or its parallel form on the
        pool when there is one. Callers hold the lock, so the pool outlives
        the call."""
        if self._pool is None:
            return int(plain(*arguments))
        return int(parallel(*arguments, self._runner, self._pool,
                            BANDS_PER_THREAD * self._tasks))

    # ---- setters ------------------------------------------------------------

    def _assign(self, name: str, value: Any, shown: Any,
                check: Optional[Callable[[], Any]] = None) -> None:
        """Stores the checked `value` of parameter `name` through the
        library's setter; `shown` is the value as the caller gave it, for
        errors. `check`, run under the lock, returns the value to store."""
        with self._lock.exclusive():
            handle = self._live_handle()
            if check is not None:
                value = check()
            state = dict(self._state, **{name: value})
            # The sheet's checks first, so that the package takes what the
            # sheet says; then the library's own, which are the same.
            broken = rules.first_broken_rule(name, state) if name in _sheet.BY_NAME else ""
            if (not broken and state["target"] is not None
                    and state["target"] != self._state["target"]):
                self._refuse_beyond_memory(name, shown, state["target"])
            status = E_PARAM if broken else _store(self._lib, handle, name, state)
            if status == E_PARAM:
                raise ParameterError(name, shown, broken or "a value the library accepts")
            check_status(status, f"setting {name}")
            if (name not in _NOT_REBUILDING and state["target"] is not None
                    and self._rebuild_ran_out(handle)):
                self._restore(name, shown, state)
            self._state = state
            self._tables_lost = False

    @staticmethod
    def _refuse_beyond_memory(name: str, shown: Any, target: Sequence[int]) -> None:
        """Raises MemoryError, before anything is built, when the tables of
        a `target` map need more than the memory this process may have. A
        size the library refuses is left to its rule."""
        if min(target) <= 0 or rules.cells(target) > rules.MAX_CELLS:
            return
        needed = _memory.table_bytes(target)
        limit, source = _memory.process_memory_limit()
        if limit is not None and needed > limit:
            width, height = target
            raise MemoryError(f"{name}={shown!r}: the tables of a {width}x{height} map need "
                              f"{needed} bytes, more than the {limit} bytes this process may "
                              f"have ({source})")

    def _rebuild_ran_out(self, handle: int) -> bool:
        """Whether the tables of `handle` are missing because the last
        rebuild could not allocate them. A query that finds a map is the
        cheap proof that they exist; otherwise a rebuild tells."""
        sx, sy = ctypes.c_int32(), ctypes.c_int32()
        if self._lib.unwarp_get_ori_offset(handle, 0, 0, ctypes.byref(sx),
                                           ctypes.byref(sy)) == OK:
            return False
        return bool(self._call(self._lib.unwarp_update, self._lib.unwarp_update_parallel,
                               handle) == E_NOMEM)

    def _restore(self, name: str, shown: Any, failed: Dict[str, Any]) -> None:
        """After `name` = `shown` left the context without tables for lack of
        memory: moves the previous parameters into a fresh context (a
        setter cannot unset a value, so the old context cannot be turned
        back) and raises MemoryError."""
        width, height = failed["target"]
        message = (f"{name}={shown!r}: not enough memory for the tables of a {width}x{height} "
                   f"map ({rules.cells((width, height))} cells)")
        fresh = ctypes.c_void_p()
        if self._lib.unwarp_init(ctypes.byref(fresh)) != OK or fresh.value is None:
            # Nothing to move the old values into: the new one stays.
            self._state = failed
            self._tables_lost = True
            raise MemoryError(message + f"; {name} is stored, without tables")
        status = _replay(self._lib, fresh.value, self._state)
        if status != OK:
            self._lib.unwarp_free(fresh.value)
            self._state = failed
            self._tables_lost = True
            raise MemoryError(message + f"; {name} is stored, without tables "
                              f"(the previous parameters could not be restored: status {status})")
        lost = self._state["target"] is not None and self._rebuild_ran_out(fresh.value)
        self._finalizer.detach()
        self._lib.unwarp_free(self._handle)
        self._handle = fresh.value
        self._finalizer = _free_when_collected(self, self._lib.unwarp_free, self._handle)
        self._tables_lost = lost
        raise MemoryError(message + "; the previous parameters are kept" + (
            ", but their tables could not be rebuilt either" if lost else ""))

    def _set_integers(self, name: str, value: Any) -> None:
        if value is None:
            self._refuse_unset(name)
            return
        self._assign(name, _values.integers(name, value, _LABELS[name]), value)

    def _refuse_unset(self, name: str) -> None:
        if self._state[name] is not None:
            raise ParameterError(name, None, "a value; once set it cannot be unset"
                                 + (" (use (0, 0, width, height) for the whole output frame)"
                                    if name == "window" else ""))

    @property
    def cut_in(self) -> Optional[Tuple[int, int, int, int]]:
        """(X, Y, W, H): the origin window lies at X, Y in a W x H full frame."""
        return self._state["cut_in"]

    @cut_in.setter
    def cut_in(self, value: Optional[Sequence[int]]) -> None:
        self._set_integers("cut_in", value)

    @property
    def origin(self) -> Optional[Tuple[int, int]]:
        """(W, H): size of the origin window the calibration refers to."""
        return self._state["origin"]

    @origin.setter
    def origin(self, value: Optional[Sequence[int]]) -> None:
        self._set_integers("origin", value)

    @property
    def grid(self) -> Optional[Tuple[Tuple[int, int], ...]]:
        """Calibration corners ((x, y) top-left, top-right, bottom-left,
        bottom-right) in origin-window pixels. Assigned as four pairs,
        eight integers, or an array of shape (4, 1, 2), (4, 2) or (8,) as
        OpenCV returns corners; float coordinates are rounded to the
        nearest integer, halves up (floor(v + 0.5))."""
        g = self._state["grid"]
        return None if g is None else tuple(zip(g[0::2], g[1::2]))

    @grid.setter
    def grid(self, value: Optional[Corners]) -> None:
        if value is None:
            self._refuse_unset("grid")
            return
        self._assign("grid", _values.corner_points("grid", value), value)

    @property
    def target(self) -> Optional[Tuple[int, int]]:
        """(W, H): size of the sampling map."""
        return self._state["target"]

    @target.setter
    def target(self, value: Optional[Sequence[int]]) -> None:
        self._set_integers("target", value)

    @property
    def perspective(self) -> Tuple[int, int, int, int]:
        """(L, T, R, B): tilt of the left, top, right and bottom edge in half degrees."""
        return self._state["perspective"]

    @perspective.setter
    def perspective(self, value: Sequence[int]) -> None:
        self._set_integers("perspective", value)

    @property
    def arc(self) -> Tuple[int, int, int, int]:
        """Four arc coefficients; stored by the library, used by no table."""
        return self._state["arc"]

    @arc.setter
    def arc(self, value: Sequence[int]) -> None:
        self._set_integers("arc", value)

    @property
    def window(self) -> Optional[Tuple[int, int, int, int]]:
        """(X, Y, W, H): the part of the output frame that is written, or
        None for the whole output frame."""
        return self._state["window"]

    @window.setter
    def window(self, value: Optional[Sequence[int]]) -> None:
        self._set_integers("window", value)

    @property
    def quality(self) -> str:
        """Sampler: "nearest", "bilinear" or "bicubic"."""
        return self._state["quality"]

    @quality.setter
    def quality(self, value: str) -> None:
        self._assign("quality", _values.choice("quality", value, QUALITIES), value)

    def _get_tone(self) -> int:
        return self._state["tone"]

    def _set_tone(self, value: int) -> None:
        self._assign("tone", _values.integer("tone", value, rules.INT32_MIN, rules.INT32_MAX),
                     value)

    tone = property(_get_tone, _set_tone, doc=f"Tone-curve strength, {rules.TONE_MIN}.."
                    f"{rules.TONE_MAX}; 0 leaves frames untoned.")
    del _get_tone, _set_tone

    @property
    def filter(self) -> str:
        """3x3 filter before sampling: "none", "smooth", "impulse" or
        "mosaic" (locks the map to the green mosaic sites; impulse
        suppression on the colour path)."""
        return self._state["filter"]

    @filter.setter
    def filter(self, value: str) -> None:
        self._assign("filter", _values.choice("filter", value, FILTERS), value)

    def _flag_property(name: str, doc: str) -> property:  # type: ignore[misc]
        def get(self: "Rectifier") -> bool:
            return bool(self._state[name])

        def set_(self: "Rectifier", value: bool) -> None:
            self._assign(name, _values.flag(name, value), value)

        return property(get, set_, doc=doc)

    invert = _flag_property("invert", "Inverts every output sample.")
    swap_axes = _flag_property(
        "swap_axes", "Exchanges the output frame's width and height; the map is not "
        "transposed: its row order changes and, with a non-square target, its cells are "
        "re-wrapped into the exchanged rows.")
    mirror_x = _flag_property("mirror_x", "Mirrors the output horizontally.")
    mirror_y = _flag_property("mirror_y", "Mirrors the output vertically.")
    del _flag_property

    def _reference_property(name: str, doc: str) -> property:  # type: ignore[misc]
        def get(self: "Rectifier") -> Optional[np.ndarray]:
            return self._state[name]

        def set_(self: "Rectifier", value: Optional[np.ndarray]) -> None:
            def checked() -> Optional[np.ndarray]:
                if value is None:
                    return None
                copy = _values.image_copy(name, value, self._source_shape())
                copy.setflags(write=False)
                return copy

            self._assign(name, None, value, checked)

        return property(get, set_, doc=doc)

    dark = _reference_property(
        "dark", "Black reference image (source shape, uint8) or None; while dark or "
        "bright is set, frames are normalised against them. The Rectifier keeps a copy.")
    bright = _reference_property("bright", "White reference image (source shape, uint8) or None.")
    del _reference_property

    # ---- frames (callers hold the shared lock) ---------------------------------

    def _check_ready(self) -> int:
        """Raises unless the parameters describe a frame the library can
        rectify, and returns the live handle."""
        handle = self._live_handle()
        s = self._state
        if 0 in self._source_shape():
            raise UnwarpError("no origin size set", E_PARAM)
        if s["target"] is None:
            raise UnwarpError("no target size set", E_PARAM)
        outside = rules.window_outside(s["window"], s["target"], s["swap_axes"])
        if outside:
            raise UnwarpError(outside, E_PARAM)
        for name in ("dark", "bright"):
            reference = s[name]
            if reference is not None and reference.shape != self._source_shape():
                raise ValueError(f"{name} has shape {reference.shape} but the source frame "
                                 f"is now {self._source_shape()}; set {name} again")
        return handle

    def _source(self, frame: Any, inplace: bool, colour: bool = False,
                gray: Optional[str] = None) -> np.ndarray:
        """The frame the library conditions; with `colour` (gray frames
        only, not mosaics) a colour frame converted by `gray`."""
        shape = self._source_shape()
        if colour:
            converted = _values.colour_to_gray("frame", frame, gray, inplace)
            if converted is not frame:
                return _values.image("frame", converted, shape, writable=True)
        if inplace:
            return _values.image("frame", frame, shape, writable=True)
        return _values.image_copy("frame", frame, shape)

    @staticmethod
    def _output(out: Optional[np.ndarray], shape: Tuple[int, ...],
                source: np.ndarray) -> np.ndarray:
        if out is None:
            return np.empty(shape, np.uint8)
        _values.image("out", out, shape, writable=True)
        if np.may_share_memory(out, source):
            raise ValueError("out must not overlap frame")
        return out

    def _frame_status(self, status: int, what: str) -> None:
        if status == E_PARAM:
            if self._tables_lost:
                reason = "the last rebuild ran out of memory; assign a parameter to retry"
            else:
                rows = rules.ROWS_NEEDED[self._state["quality"]]
                reason = (f"the source frame is too small for the sampler: {self._state['quality']} "
                          f"needs {rows} row{'s' if rows > 1 else ''}")
            raise UnwarpError(f"{what}: no usable sampling map ({reason})", status)
        check_status(status, what)

    def rectify(self, frame: np.ndarray, out: Optional[np.ndarray] = None,
                inplace: bool = False, gray: Optional[str] = None) -> np.ndarray:
        """Rectifies a grayscale frame (uint8, source_shape) and returns the
        result (uint8, output_shape).

        A colour frame (uint8, source_shape + (3,)) is taken only with
        gray="bgr" (OpenCV's channel order) or gray="rgb", and converted
        to gray first as 0.299 R + 0.587 G + 0.114 B (15-bit fixed point,
        rounded to nearest, as the tool and cv2.cvtColor convert); without
        it a colour frame is a ValueError saying how to convert.

        The library conditions the frame (normalisation, a 5x5 background
        patch at the top left, tone curve, filter). By default it reads
        `frame` where it lies (any row stride; a copy only for an array
        whose samples are not side by side in a row) and conditions a copy
        of its own, spread over the pool's threads, so `frame` is left
        unchanged. With inplace=True the caller's array (C-contiguous,
        writable) is conditioned instead. `out` may be an output array of
        output_shape to reuse.
        """
        with self._lock.shared():
            self._expect_frame()
            handle = self._check_ready()
            if inplace:
                source = self._source(frame, inplace, colour=True, gray=gray)
                result = self._output(out, self._output_shape(), source)
                status = self._call(self._lib.unwarp_image, self._lib.unwarp_image_parallel,
                                    handle, source.ctypes.data, result.ctypes.data)
            else:
                gray_frame = _values.colour_to_gray("frame", frame, gray, inplace)
                source, stride = _values.image_rows("frame", gray_frame, self._source_shape())
                result = self._output(out, self._output_shape(), source)
                status = self._call(self._lib.unwarp_image_strided,
                                    self._lib.unwarp_image_strided_parallel, handle,
                                    source.ctypes.data, stride, result.ctypes.data,
                                    result.shape[1])
            self._frame_status(status, "rectify")
            return result

    def rectify_mosaic(self, frame: np.ndarray, out: Optional[np.ndarray] = None,
                       inplace: bool = False, layout: str = "interleaved") -> np.ndarray:
        """Rectifies a raw GRBG colour-mosaic frame (uint8, source_shape)
        through the colour path and returns an RGB array of output_shape + (3,).

        With layout="planes" it returns the red, green and blue planes as
        one array of shape (3,) + output_shape instead, which the library
        writes directly. Needs quality "nearest". `out` (of the layout's
        shape) and `inplace` as for rectify. By default the library reads
        the frame where it lies (any row stride) and writes the interleaved
        result itself; layout="planes" works on a copy of the frame, and
        inplace=True conditions the caller's frame (its interleaved result
        is assembled from the planes here).
        """
        layout = _values.choice("layout", layout, LAYOUTS)
        with self._lock.shared():
            self._expect_frame()
            handle = self._check_ready()
            if self._state["quality"] != "nearest":
                raise ParameterError("quality", self._state["quality"],
                                     "'nearest' for rectify_mosaic: colour output exists for "
                                     "nearest sampling only")
            rows, columns = self._output_shape()
            if layout == "interleaved" and not inplace:
                source, stride = _values.image_rows("frame", frame, self._source_shape())
                result = self._output(out, (rows, columns, 3), source)
                self._frame_status(
                    self._call(self._lib.unwarp_image_to_rgb_interleaved,
                               self._lib.unwarp_image_to_rgb_interleaved_parallel, handle,
                               source.ctypes.data, stride, result.ctypes.data, 3 * columns,
                               _LAYOUT_RGB), "rectify_mosaic")
                return result
            source = self._source(frame, inplace)
            if layout == "planes":
                result = planes = self._output(out, (3, rows, columns), source)
            else:
                result = self._output(out, (rows, columns, 3), source)
                planes = np.empty((3, rows, columns), np.uint8)
            self._frame_status(
                self._call(self._lib.unwarp_image_to_rgb, self._lib.unwarp_image_to_rgb_parallel,
                           handle, source.ctypes.data, *(plane.ctypes.data for plane in planes)),
                "rectify_mosaic")
            if result is not planes:
                # The caller's frame conditioned in place: the library writes
                # planes, interleaved here with one strided copy per colour.
                for colour in range(3):
                    result[..., colour] = planes[colour]
            return result

    # ---- source positions ---------------------------------------------------

    def source_position(self, x: int, y: int) -> Tuple[int, int]:
        """Source-frame (column, row) that output pixel (x, y) samples, as
        stored in the map (without fractions; background cells give (1, 1))."""
        with self._lock.shared():
            handle = self._check_ready()
            rows, columns = shape = self._output_shape()
            for name, value, size in (("x", x, columns), ("y", y, rows)):
                if _values.as_integer(value) is None or not 0 <= value < size:
                    raise ValueError(f"{name}={value!r} must be an integer in 0 ... {size - 1} "
                                     f"(output shape {shape})")
            sx, sy = ctypes.c_int32(), ctypes.c_int32()
            self._frame_status(
                self._lib.unwarp_get_ori_offset(handle, int(x), int(y), ctypes.byref(sx),
                                                ctypes.byref(sy)), "source_position")
            return sx.value, sy.value

    def source_positions(self, step: int = 1) -> Tuple[np.ndarray, np.ndarray]:
        """Source columns and rows (xs, ys) of every step-th output pixel in
        both directions, two int32 arrays of shape output_shape (with step 1).

        Each position is one library query; for a sparse grid over a large
        output, pass a step."""
        step = _values.integer("step", step, 1, rules.INT32_MAX)
        with self._lock.shared():
            handle = self._check_ready()
            rows, columns = self._output_shape()
            ys = range(0, rows, step)
            xs = range(0, columns, step)
            positions = np.empty((2, len(ys), len(xs)), np.int32)
            sx, sy = ctypes.c_int32(), ctypes.c_int32()
            sx_ref, sy_ref = ctypes.byref(sx), ctypes.byref(sy)
            query = self._lib.unwarp_get_ori_offset
            for i, y in enumerate(ys):
                for j, x in enumerate(xs):
                    status = query(handle, x, y, sx_ref, sy_ref)
                    if status:
                        self._frame_status(status, "source_positions")
                    positions[0, i, j] = sx.value
                    positions[1, i, j] = sy.value
            return positions[0], positions[1]
