"""Writing a command's output files safely.

No output may be the same file as an input or as another output: the same
device and inode for files that exist (through any link), the same resolved
name for files not yet there. A regular file is written to a new file in
its folder and renamed over the old one, so that readers see the old or the
new content, never a part; a symbolic link keeps pointing where it did and
its target is replaced. FIFOs and devices are written through. New files
get the usual mode under the umask; a replaced file keeps its mode. Either
every output is written or, when one fails, no regular file is touched and
no temporary file is left.
"""
from __future__ import annotations

import os
import secrets
import stat
from typing import Dict, List, Optional, Sequence, Tuple

Named = Tuple[str, str]  # (what it is, e.g. "--json", file name)


class OutputConflict(ValueError):
    """An output names the same file as an input or as another output."""


def _identities(name: str) -> List[tuple]:
    keys: List[tuple] = [("name", os.path.realpath(name))]
    try:
        st = os.stat(name)
    except OSError:
        return keys
    return keys + [("inode", st.st_dev, st.st_ino)]


def check_distinct(inputs: Sequence[Named], outputs: Sequence[Named]) -> None:
    """Raises OutputConflict when an output is the same file as an input or
    an earlier output; one identity per file, so linear in their number."""
    seen: Dict[tuple, Named] = {}
    for role, name in inputs:
        for key in _identities(name):
            seen.setdefault(key, (role, name))
    for role, name in outputs:
        keys = _identities(name)
        for key in keys:
            if key in seen:
                other_role, other = seen[key]
                raise OutputConflict(f"{role} {name} is the same file as {other_role} {other}")
        for key in keys:
            seen[key] = (role, name)


def _temporary_beside(path: str) -> Tuple[str, int]:
    """A new file in the folder of `path`, created with mode 0666 under the umask."""
    folder, base = os.path.split(path)
    while True:
        candidate = os.path.join(folder, f".{base}.{secrets.token_hex(4)}.tmp")
        try:
            return candidate, os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue


def _write_descriptor(descriptor: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def write_all(files: Sequence[Tuple[str, bytes]]) -> None:
    """Writes each (name, content) as described above; an OSError names the file."""
    staged: List[Tuple[str, str]] = []  # (temporary, final path)
    through: List[Tuple[str, str, bytes]] = []  # (name, path, content)
    current = ""
    try:
        for name, data in files:
            current = name
            path = os.path.realpath(name)
            existing: Optional[os.stat_result]
            try:
                existing = os.stat(path)
            except FileNotFoundError:
                existing = None
            if existing is not None and stat.S_ISDIR(existing.st_mode):
                raise IsADirectoryError(21, "is a folder")
            if existing is not None and not stat.S_ISREG(existing.st_mode):
                through.append((name, path, data))
                continue
            temporary, descriptor = _temporary_beside(path)
            staged.append((temporary, path))
            try:
                if existing is not None:
                    os.fchmod(descriptor, stat.S_IMODE(existing.st_mode))
                _write_descriptor(descriptor, data)
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
        for name, path, data in through:
            current = name
            descriptor = os.open(path, os.O_WRONLY)
            try:
                _write_descriptor(descriptor, data)
            finally:
                os.close(descriptor)
        for temporary, path in staged:
            current = path
            os.replace(temporary, path)
        staged = []
    except OSError as error:
        raise OSError(error.errno, f"{current}: {error.strerror or error}") from None
    finally:
        for temporary, _ in staged:
            try:
                os.remove(temporary)
            except FileNotFoundError:
                pass
