"""Finding libunwarp and declaring its C interface to ctypes."""
import ctypes
import importlib
import os
from pathlib import Path
from typing import Any, List, Optional, Tuple

SONAME = "libunwarp.so.1"
THREADS_SONAME = "libunwarp_threads.so.1"
_PACKAGE_DIR = Path(__file__).resolve().parent

_int32 = ctypes.c_int32
_handle = ctypes.c_void_p
_buffer = ctypes.c_void_p
_int32_out = ctypes.POINTER(ctypes.c_int32)

# Every exported function with its argument types; each returns an int32 status.
_PROTOTYPES = {
    "unwarp_init": [ctypes.POINTER(ctypes.c_void_p)],
    "unwarp_free": [_handle],
    "unwarp_quality": [_handle, _int32],
    "unwarp_linear": [_handle, _int32],
    "unwarp_perspective": [_handle] + [_int32] * 4,
    "unwarp_arc": [_handle] + [_int32] * 4,
    "unwarp_cut_in": [_handle] + [_int32] * 4,
    "unwarp_size_origin": [_handle] + [_int32] * 2,
    "unwarp_grid": [_handle] + [_int32] * 8,
    "unwarp_size_target": [_handle] + [_int32] * 2,
    "unwarp_option": [_handle] + [_int32] * 6,
    "unwarp_uniform": [_handle, _buffer, _buffer],
    "unwarp_cut_out": [_handle] + [_int32] * 4,
    "unwarp_update": [_handle],
    "unwarp_get_ori_offset": [_handle, _int32, _int32, _int32_out, _int32_out],
    "unwarp_image": [_handle, _buffer, _buffer],
    "unwarp_image_to_rgb": [_handle, _buffer, _buffer, _buffer, _buffer],
    # The parallel extension: the runner is passed as a plain address.
    "unwarp_image_parallel": [_handle, _buffer, _buffer, _buffer, _buffer, ctypes.c_uint32],
    "unwarp_image_to_rgb_parallel": [_handle] + [_buffer] * 6 + [ctypes.c_uint32],
    "unwarp_update_parallel": [_handle, _buffer, _buffer, ctypes.c_uint32],
    # Frames left untouched: a const source with a row stride.
    "unwarp_image_strided": [_handle, _buffer, ctypes.c_size_t, _buffer, ctypes.c_size_t],
    "unwarp_image_strided_parallel": [_handle, _buffer, ctypes.c_size_t, _buffer, ctypes.c_size_t,
                                      _buffer, _buffer, ctypes.c_uint32],
    "unwarp_image_to_rgb_interleaved": [_handle, _buffer, ctypes.c_size_t, _buffer,
                                        ctypes.c_size_t, _int32],
    "unwarp_image_to_rgb_interleaved_parallel": [_handle, _buffer, ctypes.c_size_t, _buffer,
                                                 ctypes.c_size_t, _int32, _buffer, _buffer,
                                                 ctypes.c_uint32],
}

# libunwarp_threads, the default runner: (argument types, result type).
_THREADS_PROTOTYPES = {
    "unwarp_threads_create": ([ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32], ctypes.c_int32),
    "unwarp_threads_free": ([_handle], ctypes.c_int32),
    "unwarp_threads_count": ([_handle], ctypes.c_uint32),
}


def _bundled_candidates() -> Tuple[List[Path], str]:
    """The copy that `pip install` / `pip wheel` built into the package: (paths, note)."""
    bundled = _PACKAGE_DIR / SONAME
    if bundled.is_file():
        return [bundled], ""
    return [], f"no {SONAME} in {_PACKAGE_DIR}"


def _installed_candidates() -> Tuple[List[Path], str]:
    """The library installed together with this package: (paths, note).

    `cmake --install` writes `_install_location.py` holding the path of the
    installed library relative to the package directory.
    """
    try:
        _install_location = importlib.import_module("._install_location", __package__)
    except ImportError:
        return [], "not installed by cmake --install"
    return [Path(os.path.normpath(_PACKAGE_DIR / _install_location.LIBRARY))], ""


def _is_sanitized_build(build_dir: Path) -> bool:
    # A library built with AddressSanitizer cannot be loaded into an
    # interpreter that was not started with the sanitizer runtime.
    cache = build_dir / "CMakeCache.txt"
    try:
        return "UNWARP_SANITIZE:BOOL=ON" in cache.read_text(errors="replace")
    except OSError:
        return False


def _build_tree_candidates() -> Tuple[List[Path], str]:
    """Libraries in the build folders of the checkout this package lies in,
    build/ first, then its subfolders, most recently built first: (paths, note)."""
    checkout = _PACKAGE_DIR.parent.parent
    if not (checkout / "include" / "unwarp.h").is_file():
        return [], "not run from a checkout"
    builds = [checkout / "build"] + sorted(
        (p for p in (checkout / "build").glob("*") if (p / SONAME).exists()),
        key=lambda p: (p / SONAME).stat().st_mtime, reverse=True)
    found = [b / SONAME for b in builds
             if (b / SONAME).exists() and not _is_sanitized_build(b)]
    return found, f"no {SONAME} in {checkout / 'build'} or its subfolders (sanitized builds skipped)"


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, argtypes in _PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = ctypes.c_int32
    return library


def _load() -> Tuple[ctypes.CDLL, str]:
    """Loads the library: UNWARP_LIBRARY, the copy inside the package, the
    copy installed by cmake --install, the build tree, then the system's
    loader. Returns (library, path)."""
    explicit = os.environ.get("UNWARP_LIBRARY")
    if explicit:
        # An explicit choice is never replaced by another copy.
        try:
            return _declare(ctypes.CDLL(explicit)), explicit
        except (OSError, AttributeError) as error:
            raise OSError(f"cannot load libunwarp from UNWARP_LIBRARY={explicit}: {error}") from None

    tried = ["UNWARP_LIBRARY: not set"]
    for label, (candidates, note) in (("inside the package", _bundled_candidates()),
                                      ("installed with the package", _installed_candidates()),
                                      ("build tree", _build_tree_candidates())):
        if not candidates:
            tried.append(f"{label}: {note}")
        for path in candidates:
            try:
                return _declare(ctypes.CDLL(str(path))), str(path)
            except (OSError, AttributeError) as error:
                tried.append(f"{label}: {path}: {error}")
    try:
        return _declare(ctypes.CDLL(SONAME)), SONAME
    except (OSError, AttributeError) as error:
        tried.append(f"system loader: {SONAME}: {error}")
    raise OSError("cannot find libunwarp; looked in:\n  " + "\n  ".join(tried))


_loaded: Optional[Tuple[ctypes.CDLL, str]] = None


def _loaded_library() -> Tuple[ctypes.CDLL, str]:
    global _loaded
    if _loaded is None:
        _loaded = _load()
    return _loaded


def library() -> Any:
    """The loaded library (loaded on first use)."""
    return _loaded_library()[0]


def library_path() -> str:
    """Where the loaded library came from."""
    return _loaded_library()[1]


def _threads_candidates(loaded: str) -> List[Path]:
    """Where libunwarp_threads may lie, given the path libunwarp was loaded
    from: beside it (inside the package, installed, or UNWARP_LIBRARY's
    folder), or in src/threads/ of the CMake build folder it lies in."""
    if os.sep not in loaded:
        return []  # found by the system's loader: ask it for this one too
    folder = Path(loaded).parent
    candidates = [folder / THREADS_SONAME]
    if (folder / "CMakeCache.txt").is_file():
        candidates.append(folder / "src" / "threads" / THREADS_SONAME)
    return candidates


def _load_threads() -> Tuple[ctypes.CDLL, str, Optional[int]]:
    """Loads libunwarp_threads: UNWARP_THREADS_LIBRARY, else beside the loaded
    libunwarp, then the system's loader. Returns (library, path, runner
    address), or raises OSError listing where it looked."""
    explicit = os.environ.get("UNWARP_THREADS_LIBRARY")
    if explicit:
        attempts = [("UNWARP_THREADS_LIBRARY", explicit)]
    else:
        attempts = [("beside libunwarp", str(p)) for p in _threads_candidates(library_path())]
        attempts.append(("system loader", THREADS_SONAME))
    tried = [] if explicit else ["UNWARP_THREADS_LIBRARY: not set"]
    for label, path in attempts:
        if os.sep in path and not Path(path).exists():
            tried.append(f"{label}: {path}: no such file")
            continue
        try:
            threads = ctypes.CDLL(path)
            for name, (argtypes, restype) in _THREADS_PROTOTYPES.items():
                function = getattr(threads, name)
                function.argtypes = argtypes
                function.restype = restype
            runner = ctypes.cast(threads.unwarp_threads_run, ctypes.c_void_p).value
            # The wake-up hint, where the library has it (1.0.0 had not).
            wake = getattr(threads, "unwarp_threads_wake", None)
            if wake is not None:
                wake.argtypes = [_handle]
                wake.restype = ctypes.c_int32
            return threads, path, runner
        except (OSError, AttributeError) as error:
            tried.append(f"{label}: {path}: {error}")
    raise OSError(f"cannot find {THREADS_SONAME}, the thread pool for threads > 1; looked in:\n  "
                  + "\n  ".join(tried))


_threads_loaded: Optional[Tuple[ctypes.CDLL, str, Optional[int]]] = None


def threads_library() -> Tuple[Any, Optional[int]]:
    """(libunwarp_threads, the address of its runner unwarp_threads_run),
    loaded on first use; OSError when it cannot be found."""
    threads, _, runner = _loaded_threads()
    return threads, runner


def _loaded_threads() -> Tuple[ctypes.CDLL, str, Optional[int]]:
    global _threads_loaded
    if _threads_loaded is None:
        _threads_loaded = _load_threads()
    return _threads_loaded


def wake_pool(pool: Any) -> None:
    """Tells the pool's threads a frame call is coming (unwarp_threads_wake),
    so they are awake when it starts; nothing where the library lacks it."""
    wake = getattr(threads_library()[0], "unwarp_threads_wake", None)
    if wake is not None:
        wake(pool)


def threads_library_path() -> str:
    """Where the loaded libunwarp_threads came from."""
    return _loaded_threads()[1]
