"""Frames per second of one unwarp.Rectifier shared by several Python threads,
against one thread on the same Rectifier in the same process.

    UNWARP_LIBRARY=build/gcc/libunwarp.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_thread_scaling.py [rounds] [threads]

Each round rectifies the same batch of frames once on one thread and once
split over the threads; the figure is the median over the rounds of the
one-thread time divided by the threaded time (the ideal is the thread
count, on a machine with that many idle cores). The same figure for bare
ctypes calls of unwarp_image on the Rectifier's context, without the
package's checks and lock, is the reference in the same process.

Then the same on the bench scene (2592 x 1944 -> 2048 x 1536) with the
Rectifier's default pool (one thread per core) against threads=1: the pool
runs one frame at a time, so there the threads take turns and the figure
to read is the milliseconds per frame of each.
"""
import statistics
import sys
import threading
import time
from typing import Any, Dict

import numpy as np

import unwarp

FRAMES = 64


def run(call, frames, threads):
    """Seconds to rectify `frames` split evenly over `threads` threads."""
    chunks = [frames[i::threads] for i in range(threads)]
    start = threading.Barrier(threads + 1)

    def worker(chunk):
        start.wait()
        for frame in chunk:
            call(frame)

    workers = [threading.Thread(target=worker, args=(c,)) for c in chunks]
    for w in workers:
        w.start()
    start.wait()
    begin = time.perf_counter()
    for w in workers:
        w.join()
    return time.perf_counter() - begin


SCENE: Dict[str, Any] = dict(
    origin=(2592, 1944), grid=((180, 120), (2420, 90), (140, 1830), (2470, 1860)),
    perspective=(6, -4, 10, 3), target=(2048, 1536), quality="bilinear")


def measure(r, frames, threads, rounds):
    """(median ratio of one-thread to threaded time, one-thread and threaded
    seconds per frame) for Rectifier.rectify on `r`."""
    local = threading.local()

    def call(frame):
        # inplace and a reused output keep copies out of the figure.
        if not hasattr(local, "out"):
            local.out = np.empty(r.output_shape, np.uint8)
        r.rectify(frame, out=local.out, inplace=True)

    run(call, frames, 1)  # warm-up
    ratios, single, many = [], [], []
    for _ in range(rounds):
        one = run(call, frames, 1)
        split = run(call, frames, threads)
        ratios.append(one / split)
        single.append(one / len(frames))
        many.append(split / len(frames))
    return statistics.median(ratios), statistics.median(single), statistics.median(many)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    r = unwarp.Rectifier(origin=(640, 480), grid=((30, 20), (610, 8), (12, 470), (630, 452)),
                         perspective=(8, -6, 4, 10), target=(512, 384), quality="bilinear",
                         threads=1)
    rng = np.random.default_rng(1)
    frames = [rng.integers(0, 256, r.source_shape, dtype=np.uint8) for _ in range(FRAMES)]
    local = threading.local()

    def call(frame):
        # inplace and a reused output keep copies out of the figure.
        if not hasattr(local, "out"):
            local.out = np.empty(r.output_shape, np.uint8)
        r.rectify(frame, out=local.out, inplace=True)

    lib = unwarp._library.library()

    def bare(frame):
        if not hasattr(local, "out"):
            local.out = np.empty(r.output_shape, np.uint8)
        lib.unwarp_image(r._handle, frame.ctypes.data, local.out.ctypes.data)

    print(f"{threads} threads against 1 on one context, {FRAMES} frames 640x480 -> 512x384 "
          f"bilinear, median of {rounds} rounds:")
    for label, function in (("Rectifier.rectify", call), ("bare ctypes calls", bare)):
        run(function, frames, 1)  # warm-up
        ratios, single = [], []
        for _ in range(rounds):
            one = run(function, frames, 1)
            many = run(function, frames, threads)
            ratios.append(one / many)
            single.append(one / FRAMES)
        print(f"  {label}: {statistics.median(ratios):.2f}x "
              f"(one thread: {statistics.median(single) * 1e3:.3f} ms per frame)")
    r.close()

    scene_frames = [rng.integers(0, 256, (1944, 2592), dtype=np.uint8) for _ in range(16)]
    print(f"{threads} threads against 1 on one Rectifier, {len(scene_frames)} frames "
          f"2592x1944 -> 2048x1536 bilinear, median of {rounds} rounds:")
    for pool in (1, 0):
        with unwarp.Rectifier(**SCENE, threads=pool) as r:
            ratio, one, many = measure(r, scene_frames, threads, rounds)
            print(f"  threads={r.threads}: {ratio:.2f}x (one thread: {one * 1e3:.2f} ms per "
                  f"frame, {threads} threads: {many * 1e3:.2f} ms per frame)")


if __name__ == "__main__":
    main()
