"""The Rectifier: one libunwarp context with its parameters as properties."""
import ctypes
import weakref

import numpy as np

from . import _values
from ._library import library
from .errors import E_PARAM, ParameterError, UnwarpError, check_status

QUALITIES = ("nearest", "bilinear", "bicubic")
FILTERS = ("none", "smooth", "impulse", "mosaic")

_FLAGS = ("invert", "swap_axes", "mirror_x", "mirror_y")
_UNSETTABLE = ("cut_in", "origin", "grid", "target", "window")

# Keyword parameters in the order the constructor applies them: each
# setter's checks may depend on values stored before it (the origin on the
# full frame, the grid on the origin, the window on the target and
# swap_axes), and options come before the target so that the first map is
# built once, by the target.
PARAMETERS = ("cut_in", "origin", "grid", "perspective", "arc", "quality", "tone",
              "filter") + _FLAGS + ("target", "window", "dark", "bright")


_SIZE_RULE = f"W > 0, H > 0 and W * H <= {_values.MAX_CELLS}"


class Rectifier:
    """Rectifies 8-bit frames through one libunwarp context.

    Every keyword parameter is named as the `unwarp` tool's option and is
    also a property; assigning a property calls the library's setter, which
    validates the value and rebuilds the sampling map when it changes. A
    refused value raises ParameterError and leaves the context and the
    properties as they were.

    As in the tool, a Rectifier given an origin but no grid calibrates the
    whole origin window, and one given no target rectifies to the origin
    size.

    Threads: the frame calls (rectify, rectify_mosaic) and the source
    position queries release the GIL while the library runs, so several
    Python threads may rectify frames on one Rectifier at the same time,
    each with its own frame and output arrays (with inplace=True the frames
    must be distinct arrays). Assigning a parameter, or closing, must not
    overlap any other call on the same Rectifier.

    The context is released by close(), at the end of a `with` block, or by
    the garbage collector, whichever comes first.
    """

    def __init__(self, **parameters):
        unknown = sorted(set(parameters) - set(PARAMETERS))
        if unknown:
            raise TypeError(f"unknown parameter(s) {', '.join(unknown)}; "
                            f"accepted: {', '.join(PARAMETERS)}")
        self._lib = library()
        handle = ctypes.c_void_p()
        check_status(self._lib.unwarp_init(ctypes.byref(handle)), "unwarp_init")
        self._handle = handle.value
        self._finalizer = weakref.finalize(self, self._lib.unwarp_free, self._handle)
        self._state = {"cut_in": None, "origin": None, "grid": None, "target": None,
                       "window": None, "perspective": (0, 0, 0, 0), "arc": (0, 0, 0, 0),
                       "quality": "nearest", "tone": 0, "filter": "none",
                       "invert": False, "swap_axes": False, "mirror_x": False,
                       "mirror_y": False, "dark": None, "bright": None}

        try:
            origin = parameters.get("origin")
            if origin is not None:
                w, h = _values.integers("origin", origin, ("W", "H"))
                parameters.setdefault("grid", (0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1))
                parameters.setdefault("target", (w, h))
            for name in PARAMETERS:
                if parameters.get(name) is not None:
                    setattr(self, name, parameters[name])
        except BaseException:
            self.close()
            raise

    # ---- life cycle -------------------------------------------------------

    def close(self):
        """Releases the context; further calls raise UnwarpError. Closing
        again does nothing."""
        self._finalizer()
        self._handle = None

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        self._live_handle()
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        if self.closed:
            return "<unwarp.Rectifier closed>"
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in PARAMETERS
                          if name not in ("dark", "bright") and self._state[name] is not None)
        return f"unwarp.Rectifier({shown})"

    def _live_handle(self):
        if self._handle is None:
            raise UnwarpError("this Rectifier is closed")
        return self._handle

    # ---- sizes --------------------------------------------------------------

    def _source_size(self):
        """(Ws, Hs): the full frame when it is larger than the origin window
        in both directions, otherwise the origin window."""
        ow, oh = self._state["origin"] or (0, 0)
        cut_in = self._state["cut_in"]
        if cut_in is not None and cut_in[2] > ow and cut_in[3] > oh:
            return cut_in[2], cut_in[3]
        return ow, oh

    def _output_frame_size(self):
        tw, th = self._state["target"] or (0, 0)
        return (th, tw) if self._state["swap_axes"] else (tw, th)

    @property
    def source_shape(self):
        """(rows, columns) of the frames that rectify takes."""
        ws, hs = self._source_size()
        return (hs, ws)

    @property
    def output_shape(self):
        """(rows, columns) of the rectified result: the window, or the whole
        output frame (the target, exchanged with swap_axes) without one."""
        window = self._state["window"]
        if window is not None:
            return (window[3], window[2])
        ow, oh = self._output_frame_size()
        return (oh, ow)

    # ---- setters ------------------------------------------------------------

    def _refused(self, name):
        s = self._state
        if name == "cut_in":
            return f"X >= 0, Y >= 0, X < W, Y < H, {_SIZE_RULE}"
        if name == "origin":
            rule = _SIZE_RULE
            if s["cut_in"] is not None:
                x, y, fw, fh = s["cut_in"]
                rule += (f", and the window must fit the {fw}x{fh} frame of cut_in at "
                         f"({x}, {y}): W <= {fw - x}, H <= {fh - y}")
            return rule
        if name == "grid":
            ow, oh = s["origin"] or (0, 0)
            return (f"all eight values >= 0, TRX and BRX at most the origin width {ow}, "
                    f"BLY and BRY at most the origin height {oh}")
        if name == "target":
            return _SIZE_RULE
        if name == "window":
            rule = "X >= 0, Y >= 0, W > 0, H > 0, X < W and Y < H"
            if s["swap_axes"]:
                side = min(s["target"] or (0, 0))
                rule += (f"; with swap_axes set the window must lie inside the {side}x{side} "
                         "square of the smaller target side: X + W and Y + H at most "
                         f"{side}")
            return rule
        return "a value the library accepts"

    def _call_setter(self, name, value, status):
        if status == E_PARAM:
            raise ParameterError(name, value, self._refused(name))
        check_status(status, f"setting {name}")

    def _set_integers(self, name, value, labels, function):
        if value is None:
            self._refuse_unset(name)
            return
        converted = _values.integers(name, value, labels)
        self._call_setter(name, value, function(self._live_handle(), *converted))
        self._state[name] = converted

    def _refuse_unset(self, name):
        if self._state[name] is not None:
            raise ParameterError(name, None, "a value; once set it cannot be unset"
                                 + (" (use (0, 0, width, height) for the whole output frame)"
                                    if name == "window" else ""))

    def _set_options(self, name, value):
        options = dict(self._state, **{name: value})
        uniform = options["dark"] is not None or options["bright"] is not None
        status = self._lib.unwarp_option(
            self._live_handle(), int(uniform), FILTERS.index(options["filter"]),
            *(int(options[f]) for f in _FLAGS))
        self._call_setter(name, value, status)
        self._state[name] = value

    @property
    def cut_in(self):
        """(X, Y, W, H): the origin window lies at X, Y in a W x H full frame."""
        return self._state["cut_in"]

    @cut_in.setter
    def cut_in(self, value):
        self._set_integers("cut_in", value, ("X", "Y", "W", "H"), self._lib.unwarp_cut_in)

    @property
    def origin(self):
        """(W, H): size of the origin window the calibration refers to."""
        return self._state["origin"]

    @origin.setter
    def origin(self, value):
        self._set_integers("origin", value, ("W", "H"), self._lib.unwarp_size_origin)

    @property
    def grid(self):
        """Calibration corners ((x, y) top-left, top-right, bottom-left,
        bottom-right) in origin-window pixels."""
        g = self._state["grid"]
        return None if g is None else tuple(zip(g[0::2], g[1::2]))

    @grid.setter
    def grid(self, value):
        if value is None:
            self._refuse_unset("grid")
            return
        corners = _values.corner_points("grid", value)
        self._call_setter("grid", value, self._lib.unwarp_grid(self._live_handle(), *corners))
        self._state["grid"] = corners

    @property
    def target(self):
        """(W, H): size of the sampling map."""
        return self._state["target"]

    @target.setter
    def target(self, value):
        self._set_integers("target", value, ("W", "H"), self._lib.unwarp_size_target)

    @property
    def perspective(self):
        """(L, T, R, B): tilt of the left, top, right and bottom edge in half degrees."""
        return self._state["perspective"]

    @perspective.setter
    def perspective(self, value):
        self._set_integers("perspective", value, ("L", "T", "R", "B"),
                           self._lib.unwarp_perspective)

    @property
    def arc(self):
        """Four arc coefficients; stored by the library, used by no table."""
        return self._state["arc"]

    @arc.setter
    def arc(self, value):
        self._set_integers("arc", value, ("A", "B", "C", "D"), self._lib.unwarp_arc)

    @property
    def window(self):
        """(X, Y, W, H): the part of the output frame that is written, or
        None for the whole output frame."""
        return self._state["window"]

    @window.setter
    def window(self, value):
        self._set_integers("window", value, ("X", "Y", "W", "H"), self._lib.unwarp_cut_out)

    @property
    def quality(self):
        """Sampler: "nearest", "bilinear" or "bicubic"."""
        return self._state["quality"]

    @quality.setter
    def quality(self, value):
        value = _values.choice("quality", value, QUALITIES)
        self._call_setter("quality", value,
                          self._lib.unwarp_quality(self._live_handle(), QUALITIES.index(value)))
        self._state["quality"] = value

    @property
    def tone(self):
        """Tone-curve strength, -64 ... 63; 0 leaves frames untoned."""
        return self._state["tone"]

    @tone.setter
    def tone(self, value):
        value = _values.integer("tone", value, -64, 63)
        self._call_setter("tone", value, self._lib.unwarp_linear(self._live_handle(), value))
        self._state["tone"] = value

    @property
    def filter(self):
        """3x3 filter before sampling: "none", "smooth", "impulse" or
        "mosaic" (locks the map to the green mosaic sites; impulse
        suppression on the colour path)."""
        return self._state["filter"]

    @filter.setter
    def filter(self, value):
        self._set_options("filter", _values.choice("filter", value, FILTERS))

    def _flag_property(name, doc):
        def get(self):
            return self._state[name]

        def set_(self, value):
            self._set_options(name, _values.flag(name, value))

        return property(get, set_, doc=doc)

    invert = _flag_property("invert", "Inverts every output sample.")
    swap_axes = _flag_property(
        "swap_axes", "Exchanges the output frame's width and height; the map is not "
        "transposed: its row order changes and, with a non-square target, its cells are "
        "re-wrapped into the exchanged rows.")
    mirror_x = _flag_property("mirror_x", "Mirrors the output horizontally.")
    mirror_y = _flag_property("mirror_y", "Mirrors the output vertically.")
    del _flag_property

    def _reference_property(name, doc):
        def get(self):
            return self._state[name]

        def set_(self, value):
            self._live_handle()
            if value is not None:
                value = _values.image_copy(name, value, self.source_shape)
                value.setflags(write=False)
            references = dict(self._state, **{name: value})
            # Normalisation is on while at least one reference is set.
            self._set_options(name, value)
            self._lib.unwarp_uniform(self._handle, *(
                None if references[r] is None else references[r].ctypes.data
                for r in ("dark", "bright")))

        return property(get, set_, doc=doc)

    dark = _reference_property(
        "dark", "Black reference image (source shape, uint8) or None; while dark or "
        "bright is set, frames are normalised against them. The Rectifier keeps a copy.")
    bright = _reference_property("bright", "White reference image (source shape, uint8) or None.")
    del _reference_property

    # ---- frames -------------------------------------------------------------

    def _check_ready(self):
        """Raises unless the parameters describe a frame the library can
        rectify, and returns the live handle."""
        handle = self._live_handle()
        if 0 in self.source_shape:
            raise UnwarpError("no origin size set", E_PARAM)
        if self._state["target"] is None:
            raise UnwarpError("no target size set", E_PARAM)
        window = self._state["window"]
        fw, fh = self._output_frame_size()
        if window is not None and (window[0] + window[2] > fw or window[1] + window[3] > fh):
            raise UnwarpError(f"window {window} lies outside the {fw}x{fh} output frame",
                              E_PARAM)
        for name in ("dark", "bright"):
            reference = self._state[name]
            if reference is not None and reference.shape != self.source_shape:
                raise ValueError(f"{name} has shape {reference.shape} but the source frame "
                                 f"is now {self.source_shape}; set {name} again")
        return handle

    def _source(self, frame, inplace):
        shape = self.source_shape
        if inplace:
            return _values.image("frame", frame, shape, writable=True)
        return _values.image_copy("frame", frame, shape)

    @staticmethod
    def _output(out, shape, source):
        if out is None:
            return np.empty(shape, np.uint8)
        _values.image("out", out, shape, writable=True)
        if np.may_share_memory(out, source):
            raise ValueError("out must not overlap frame")
        return out

    def _frame_status(self, status, what):
        if status == E_PARAM:
            raise UnwarpError(
                f"{what}: no usable sampling map (the source frame is too small for the "
                "sampler: bilinear needs 2 rows, bicubic 4; or the last rebuild ran out of "
                "memory)", status)
        check_status(status, what)

    def rectify(self, frame, out=None, inplace=False):
        """Rectifies a grayscale frame (uint8, source_shape) and returns the
        result (uint8, output_shape).

        The library conditions the frame in place (normalisation, a 5x5
        background patch at the top left, tone curve, filter); by default it
        works on a copy and `frame` is left unchanged. With inplace=True the
        caller's array (C-contiguous, writable) is conditioned instead. `out`
        may be an output array of output_shape to reuse.
        """
        handle = self._check_ready()
        source = self._source(frame, inplace)
        result = self._output(out, self.output_shape, source)
        self._frame_status(
            self._lib.unwarp_image(handle, source.ctypes.data, result.ctypes.data), "rectify")
        return result

    def rectify_mosaic(self, frame, out=None, inplace=False):
        """Rectifies a raw GRBG colour-mosaic frame (uint8, source_shape)
        through the colour path and returns an RGB array of output_shape + (3,).

        Needs quality "nearest". `out` and `inplace` as for rectify.
        """
        handle = self._check_ready()
        if self._state["quality"] != "nearest":
            raise ParameterError("quality", self._state["quality"],
                                 "'nearest' for rectify_mosaic: colour output exists for "
                                 "nearest sampling only")
        source = self._source(frame, inplace)
        rows, columns = self.output_shape
        result = self._output(out, (rows, columns, 3), source)
        planes = np.empty((3, rows, columns), np.uint8)
        self._frame_status(
            self._lib.unwarp_image_to_rgb(handle, source.ctypes.data,
                                          *(plane.ctypes.data for plane in planes)),
            "rectify_mosaic")
        result[...] = np.moveaxis(planes, 0, -1)
        return result

    # ---- source positions ---------------------------------------------------

    def source_position(self, x, y):
        """Source-frame (column, row) that output pixel (x, y) samples, as
        stored in the map (without fractions; background cells give (1, 1))."""
        handle = self._check_ready()
        rows, columns = self.output_shape
        for name, value, size in (("x", x, columns), ("y", y, rows)):
            if _values.as_integer(value) is None or not 0 <= value < size:
                raise ValueError(f"{name}={value!r} must be an integer in 0 ... {size - 1} "
                                 f"(output shape {self.output_shape})")
        sx, sy = ctypes.c_int32(), ctypes.c_int32()
        self._frame_status(
            self._lib.unwarp_get_ori_offset(handle, int(x), int(y), ctypes.byref(sx),
                                            ctypes.byref(sy)), "source_position")
        return sx.value, sy.value

    def source_positions(self, step=1):
        """Source columns and rows (xs, ys) of every step-th output pixel in
        both directions, two int32 arrays of shape output_shape (with step 1).

        Each position is one library query; for a sparse grid over a large
        output, pass a step."""
        step = _values.integer("step", step, 1, _values.INT32_MAX)
        handle = self._check_ready()
        rows, columns = self.output_shape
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
