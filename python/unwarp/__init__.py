"""Geometric rectification of 8-bit camera frames with libunwarp.

    import unwarp
    r = unwarp.Rectifier(origin=(2592, 1944),
                         grid=((180, 120), (2420, 90), (140, 1830), (2470, 1860)),
                         perspective=(6, -4, 10, 3), target=(2048, 1536),
                         quality="bilinear")
    out = r.rectify(frame)   # uint8 (1944, 2592) -> (1536, 2048)

The shared library is found, in this order, through UNWARP_LIBRARY, the
copy inside this package (pip install), the copy installed with it (cmake
--install), the build tree of a checkout, or the system's loader. Its thread
pool, libunwarp_threads, comes from UNWARP_THREADS_LIBRARY or from beside it.
"""
from ._library import library_path
from .calibration_file import read_calibration
from .errors import ParameterError, UnwarpError
from .rectifier import PARAMETERS, Rectifier
from .rules import FILTERS, QUALITIES

__all__ = ["Rectifier", "ParameterError", "UnwarpError", "library_path", "read_calibration",
           "PARAMETERS", "QUALITIES", "FILTERS"]
__version__ = "1.0.0"
