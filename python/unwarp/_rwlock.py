"""A readers-writer lock: many shared holders at once, or one exclusive holder."""
from __future__ import annotations

import threading


class SharedExclusiveLock:
    """Frame calls and queries hold the shared side, so they run side by side;
    setters and close() hold the exclusive side, so they wait for every
    running frame call and keep new ones out until they are done.

    A waiting exclusive holder blocks new shared holders, so a steady stream
    of frames cannot starve a setter. Neither side is re-entrant: a thread
    that holds the lock must not take it again.
    """

    def __init__(self) -> None:
        self._condition = threading.Condition(threading.Lock())
        self._shared = 0
        self._exclusive = False
        self._exclusive_waiting = 0

    def shared(self) -> "SharedExclusiveLock._Shared":
        return self._Shared(self)

    def exclusive(self) -> "SharedExclusiveLock._Exclusive":
        return self._Exclusive(self)

    class _Shared:
        __slots__ = ("lock",)

        def __init__(self, lock: "SharedExclusiveLock") -> None:
            self.lock = lock

        def __enter__(self) -> None:
            lock = self.lock
            with lock._condition:
                while lock._exclusive or lock._exclusive_waiting:
                    lock._condition.wait()
                lock._shared += 1

        def __exit__(self, *exc_info: object) -> None:
            lock = self.lock
            with lock._condition:
                lock._shared -= 1
                if lock._shared == 0 and lock._exclusive_waiting:
                    lock._condition.notify_all()

    class _Exclusive:
        __slots__ = ("lock",)

        def __init__(self, lock: "SharedExclusiveLock") -> None:
            self.lock = lock

        def __enter__(self) -> None:
            lock = self.lock
            with lock._condition:
                lock._exclusive_waiting += 1
                try:
                    while lock._exclusive or lock._shared:
                        lock._condition.wait()
                except BaseException:
                    # Interrupted while waiting: let the shared holders it kept out in.
                    lock._exclusive_waiting -= 1
                    lock._condition.notify_all()
                    raise
                lock._exclusive_waiting -= 1
                lock._exclusive = True

        def __exit__(self, *exc_info: object) -> None:
            lock = self.lock
            with lock._condition:
                lock._exclusive = False
                lock._condition.notify_all()
