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
"""
import statistics
import sys
import threading
import time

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


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    r = unwarp.Rectifier(origin=(640, 480), grid=((30, 20), (610, 8), (12, 470), (630, 452)),
                         perspective=(8, -6, 4, 10), target=(512, 384), quality="bilinear")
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


if __name__ == "__main__":
    main()
