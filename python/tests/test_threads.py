"""One Rectifier used from several threads: frame calls run side by side,
setters and close() wait for them, and nothing a thread does to the
Rectifier while another rectifies can crash the process."""
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import unwarp
from conftest import sample_frame
from test_results_match_tool import TILTED

STRESS = Path(__file__).resolve().parent / "thread_stress.py"
# Generous: the check is that a waiting thread gets through, not how fast.
NEVER = 60


def test_setters_and_close_against_running_frames_end_in_exceptions_only():
    # A child process, so that a crash fails this test and not the suite.
    completed = subprocess.run([sys.executable, str(STRESS), "300"], capture_output=True,
                               text=True, env=dict(os.environ))
    assert completed.returncode == 0, (completed.returncode, completed.stderr[-2000:])
    assert "closed: 900" in completed.stdout  # every worker ended on the closed Rectifier


# The grayscale frame calls, in place and on the caller's frame untouched,
# without and with a thread pool.
FRAME_CALLS = ("unwarp_image", "unwarp_image_parallel", "unwarp_image_strided",
               "unwarp_image_strided_parallel")


class BlockingLibrary:
    """The real library, whose grayscale frame calls wait on `gate` after
    recording that they started; every call is recorded as it starts and
    ends, under the name of the plain function."""

    def __init__(self, real):
        self.real = real
        self.gate = threading.Event()
        self.inside = threading.Semaphore(0)
        self.events = []

    def __getattr__(self, name):
        function = getattr(self.real, name)

        shown = "unwarp_image" if name in FRAME_CALLS else name

        def call(*arguments):
            self.events.append(("start", shown))
            if name in FRAME_CALLS:
                self.inside.release()
                assert self.gate.wait(NEVER)
            status = function(*arguments)
            self.events.append(("end", shown))
            return status

        return call


@pytest.fixture
def blocking(monkeypatch):
    lib = BlockingLibrary(unwarp._library.library())
    monkeypatch.setattr(unwarp.rectifier, "library", lambda: lib)
    return lib


def started(lib):
    assert lib.inside.acquire(timeout=NEVER), "a frame call never reached the library"


def queued_on_the_lock(r, writer):
    """Whether `writer` waits on the exclusive side of r's lock; False as
    soon as it has ended without waiting (it did not wait for the running
    frame call), and at the latest after NEVER seconds."""
    lock = r._lock
    deadline = time.monotonic() + NEVER
    while writer.is_alive() and time.monotonic() < deadline:
        with lock._condition:
            if lock._exclusive_waiting:
                return True
    return False


def test_frame_calls_overlap_on_one_rectifier(blocking):
    with unwarp.Rectifier(**TILTED) as r:
        frame = sample_frame(r.source_shape)
        threads = [threading.Thread(target=r.rectify, args=(frame,)) for _ in range(2)]
        for t in threads:
            t.start()
        # Both are inside the library at once; serialised calls would hang here.
        started(blocking)
        started(blocking)
        blocking.gate.set()
        for t in threads:
            t.join()
    assert [e for e in blocking.events if e[1] == "unwarp_image"][:2] == [
        ("start", "unwarp_image")] * 2


WRITERS = {
    "setter": lambda r: setattr(r, "tone", 12),
    "rebuilding-setter": lambda r: setattr(r, "target", (20, 15)),
    "close": lambda r: r.close(),
}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS)
def test_setter_or_close_waits_for_the_running_frame_and_blocks_new_ones(write, blocking):
    r = unwarp.Rectifier(**TILTED)
    frame = sample_frame(r.source_shape)
    blocking.events.clear()
    running = threading.Thread(target=r.rectify, args=(frame,))
    running.start()
    started(blocking)
    writer = threading.Thread(target=write, args=(r,))
    writer.start()
    queued = queued_on_the_lock(r, writer)
    if not queued:
        blocking.gate.set()
    assert queued, "the writer did not wait for the running frame call"
    later_results = []
    later = threading.Thread(target=lambda: later_results.append(_outcome(r, frame)))
    later.start()
    blocking.gate.set()
    for t in (running, writer, later):
        t.join(NEVER)
    first_write = next(i for i, e in enumerate(blocking.events)
                       if e[0] == "start" and e[1] != "unwarp_image")
    assert blocking.events.index(("end", "unwarp_image")) < first_write
    # The frame call that came while the writer waited ran after it.
    assert later_results == [_outcome(r, frame)]
    r.close()


def _outcome(r, frame):
    try:
        return r.rectify(frame).tobytes()
    except unwarp.UnwarpError as error:
        return str(error)


# The interpreter exits while a daemon thread is inside a frame call: the
# context (and the pool) must outlive the call, so the exit never crashes.
EXIT_DURING_FRAMES = (
    "import sys, threading, time, numpy, unwarp\n"
    "r = unwarp.Rectifier(origin=(640, 480), target=(512, 384), quality='bilinear',\n"
    "                     threads=int(sys.argv[1]))\n"
    "frame = numpy.zeros((480, 640), numpy.uint8)\n"
    "started = threading.Event()\n"
    "def frames():\n"
    "    started.set()\n"
    "    while True:\n"
    "        r.rectify(frame)\n"
    "threading.Thread(target=frames, daemon=True).start()\n"
    "started.wait()\n"
    "time.sleep(0.01)\n")


@pytest.mark.parametrize("threads", [1, 2])
def test_interpreter_exit_during_a_frame_call_never_crashes(threads):
    # Ten exits at once, in child processes: the crash came in half of them.
    children = [subprocess.Popen([sys.executable, "-c", EXIT_DURING_FRAMES, str(threads)],
                                 stderr=subprocess.PIPE, text=True) for _ in range(10)]
    results = [(child.wait(timeout=NEVER), child.stderr.read()) for child in children]
    for child in children:
        child.stderr.close()
    assert [code for code, _ in results] == [0] * 10, [err[-500:] for _, err in results]


# A fork while another thread of the parent is inside a frame call: in the
# child, the lock no longer counts that call, so setters and close() go on.
FORK_DURING_FRAMES = (
    "import os, signal, threading, numpy, unwarp\n"
    "r = unwarp.Rectifier(origin=(640, 480), target=(512, 384), quality='bicubic', threads=1)\n"
    "frame = numpy.zeros((480, 640), numpy.uint8)\n"
    "expected = r.rectify(frame)\n"
    "running = threading.Event()\n"
    "stop = False\n"
    "def frames():\n"
    "    while not stop:\n"
    "        running.set()\n"
    "        r.rectify(frame)\n"
    "worker = threading.Thread(target=frames)\n"
    "worker.start()\n"
    "running.wait()\n"
    "codes = []\n"
    "for _ in range(10):\n"
    "    child = os.fork()\n"
    "    if child == 0:\n"
    "        signal.alarm(30)  # a child that hangs ends, as a failure\n"
    "        r.threads = 1\n"
    "        r.tone = 5\n"
    "        r.tone = 0\n"
    "        same = (r.rectify(frame) == expected).all()\n"
    "        r.close()\n"
    "        os._exit(0 if same else 3)\n"
    "    codes.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))\n"
    "stop = True\n"
    "worker.join()\n"
    "print(codes)\n")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
def test_child_forked_during_a_frame_call_can_set_values_and_close():
    # Ten forks from a parent that rectifies all the while; a child that
    # hangs holds its parent, which the limit then ends.
    completed = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c",
                                FORK_DURING_FRAMES], capture_output=True, text=True,
                               timeout=NEVER)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.split("\n")[0] == str([0] * 10)


def test_threads_setter_waits_for_the_running_frame(blocking):
    # The pool a running frame call uses must not be replaced under it: the
    # setter queues on the exclusive side until the frame call is done.
    r = unwarp.Rectifier(**TILTED)
    frame = sample_frame(r.source_shape)
    running_results = []
    running = threading.Thread(target=lambda: running_results.append(r.rectify(frame).tobytes()))
    running.start()
    started(blocking)
    writer = threading.Thread(target=setattr, args=(r, "threads", 1))
    writer.start()
    queued = queued_on_the_lock(r, writer)
    blocking.gate.set()
    for t in (running, writer):
        t.join(NEVER)
    assert queued, "the threads setter ran beside a running frame call"
    assert r.threads == 1
    # The frame call that ran first gave the bytes of the one after.
    assert running_results == [r.rectify(frame).tobytes()]
    r.close()
