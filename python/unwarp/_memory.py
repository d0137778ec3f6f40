"""The memory this process may have, and what the library's tables for a
target need: a map that can't fit is refused before it is built, since an
allocation the kernel overcommits ends in its out-of-memory killer rather
than in a failed allocation."""
from __future__ import annotations

import os
from typing import Optional, Sequence, Tuple

try:
    import resource
except ImportError:  # not on every platform
    resource = None  # type: ignore[assignment]


def table_bytes(target: Sequence[int]) -> int:
    """Bytes of the tables a (W, H) target builds: a source index and two
    fractions for each cell (4 + 1 + 1 bytes), two edge profiles of floats
    for each column."""
    width, height = int(target[0]), int(target[1])
    return 6 * width * height + 8 * width


def smallest_limit(physical: Optional[int], cgroup_max: Optional[str],
                   address_space: Optional[int],
                   data: Optional[int]) -> Tuple[Optional[int], str]:
    """The smallest of the limits given, and what sets it: physical memory,
    the text of a cgroup v2 memory.max file ("max": none), RLIMIT_AS and
    RLIMIT_DATA (None: none). (None, "") when there is none."""
    limits = []
    if physical:
        limits.append((physical, "physical memory"))
    text = (cgroup_max or "").strip()
    if text.isdigit():
        limits.append((int(text), "the cgroup's memory.max"))
    for value, name in ((address_space, "RLIMIT_AS"), (data, "RLIMIT_DATA")):
        if value is not None:
            limits.append((value, name))
    if not limits:
        return None, ""
    return min(limits, key=lambda limit: limit[0])


def _physical() -> Optional[int]:
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):
        return None


def _cgroup_memory_max() -> Optional[str]:
    try:
        with open("/proc/self/cgroup", encoding="utf-8") as groups:
            for line in groups:
                if line.startswith("0::"):
                    path = "/sys/fs/cgroup" + line[3:].strip() + "/memory.max"
                    with open(path, encoding="utf-8") as limit:
                        return limit.read()
    except OSError:
        pass
    return None


def _resource_limit(name: str) -> Optional[int]:
    if resource is None or not hasattr(resource, name):
        return None
    soft = resource.getrlimit(getattr(resource, name))[0]
    return None if soft == resource.RLIM_INFINITY else soft


def process_memory_limit() -> Tuple[Optional[int], str]:
    """This process's limit: physical memory, its cgroup's memory.max and
    its RLIMIT_AS and RLIMIT_DATA, the smallest of them."""
    return smallest_limit(_physical(), _cgroup_memory_max(), _resource_limit("RLIMIT_AS"),
                          _resource_limit("RLIMIT_DATA"))
