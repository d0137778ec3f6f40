"""Milliseconds of the Rectifier's default frame calls on the bench scene
(2592 x 1944 -> 2048 x 1536) against the bare library calls in the same
process:

    UNWARP_LIBRARY=build/gcc/libunwarp.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_default_paths.py [threads] [rounds]

rectify(frame), which reads the caller's frame where it lies, against the
C calls: unwarp_image(_parallel) on a frame the host lets the library
condition (with no conditioning but the background patch, conditioning it
again each round costs what the first time did) and the
unwarp_image_strided(_parallel) call that rectify makes;
rectify_mosaic(frame) in its default (h, w, 3) layout against
layout="planes", the library's planes call and the interleaved call it
makes. The calls of a block alternate round by round; medians, and ratios
to each block's first row.
"""
import statistics
import sys
import time
from typing import Any, Callable, Dict, List

import numpy as np

import unwarp

SCENE: Dict[str, Any] = dict(
    origin=(2592, 1944), grid=((180, 120), (2420, 90), (140, 1830), (2470, 1860)),
    perspective=(6, -4, 10, 3), target=(2048, 1536))


def race(title: str, calls: Dict[str, Callable[[], Any]], rounds: int) -> None:
    times: Dict[str, List[float]] = {name: [] for name in calls}
    for call in calls.values():
        call()
    for _ in range(rounds):
        for name, call in calls.items():
            begin = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - begin)
    base = statistics.median(next(iter(times.values())))
    print(title)
    for name, measured in times.items():
        median = statistics.median(measured)
        print(f"  {name:44} {median * 1e3:7.3f} ms  {median / base:5.2f}x")


def main() -> None:
    threads = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 31
    frame = np.random.default_rng(5).integers(0, 256, (1944, 2592), dtype=np.uint8)
    padded = np.zeros((1944, 2592 + 64), np.uint8)
    padded[:, :2592] = frame
    view = padded[:, :2592]
    scratch = frame.copy()
    lib = unwarp._library.library()

    for quality in ("nearest", "bilinear"):
        r = unwarp.Rectifier(**SCENE, quality=quality, threads=threads)
        out = np.empty(r.output_shape, np.uint8)

        def c_call() -> None:
            r._call(lib.unwarp_image, lib.unwarp_image_parallel, r._handle, scratch.ctypes.data,
                    out.ctypes.data)

        def c_strided() -> None:
            r._call(lib.unwarp_image_strided, lib.unwarp_image_strided_parallel, r._handle,
                    frame.ctypes.data, frame.shape[1], out.ctypes.data, out.shape[1])

        race(f"rectify, {quality}, threads={r.threads}, median of {rounds}", {
            "C call unwarp_image(_parallel)": c_call,
            "C call unwarp_image_strided(_parallel)": c_strided,
            "rectify(frame, out=out)": lambda: r.rectify(frame, out=out),
            "rectify(frame)": lambda: r.rectify(frame),
            "rectify(padded rows view, out=out)": lambda: r.rectify(view, out=out),
        }, rounds)
        r.close()

    r = unwarp.Rectifier(**SCENE, threads=threads)
    rows, columns = r.output_shape
    planes = np.empty((3, rows, columns), np.uint8)
    interleaved = np.empty((rows, columns, 3), np.uint8)
    addresses = [plane.ctypes.data for plane in planes]

    def planes_call() -> None:
        r._call(lib.unwarp_image_to_rgb, lib.unwarp_image_to_rgb_parallel, r._handle,
                frame.ctypes.data, *addresses)

    def interleaved_call() -> None:
        r._call(lib.unwarp_image_to_rgb_interleaved, lib.unwarp_image_to_rgb_interleaved_parallel,
                r._handle, frame.ctypes.data, frame.shape[1], interleaved.ctypes.data,
                3 * columns, 0)

    race(f"rectify_mosaic, threads={r.threads}, median of {rounds}", {
        "C call unwarp_image_to_rgb(_parallel), planes": planes_call,
        "C call unwarp_image_to_rgb_interleaved(_parallel)": interleaved_call,
        'rectify_mosaic(frame, out=planes, layout="planes")':
            lambda: r.rectify_mosaic(frame, out=planes, layout="planes"),
        "rectify_mosaic(frame, out=interleaved)": lambda: r.rectify_mosaic(frame, out=interleaved),
        "rectify_mosaic(frame)": lambda: r.rectify_mosaic(frame),
    }, rounds)
    r.close()


if __name__ == "__main__":
    main()
