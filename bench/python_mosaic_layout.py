"""Milliseconds of Rectifier.rectify_mosaic on the bench scene (2592 x 1944 ->
2048 x 1536), in each layout, against the bare library call in the same
process:

    UNWARP_LIBRARY=build/gcc/libunwarp.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_mosaic_layout.py [rounds]

For one thread and for the default pool: the library call alone (ctypes,
into three planes), layout="planes", layout="interleaved", and the former
interleaving (the planes assigned transposed at once). Each figure is the
median over the rounds, with its ratio to the library call.
"""
import statistics
import sys
import time
from typing import Any, Dict, List

import numpy as np

import unwarp

SCENE: Dict[str, Any] = dict(
    origin=(2592, 1944), grid=((180, 120), (2420, 90), (140, 1830), (2470, 1860)),
    perspective=(6, -4, 10, 3), target=(2048, 1536))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    frame = np.random.default_rng(5).integers(0, 256, (1944, 2592), dtype=np.uint8)
    lib = unwarp._library.library()
    for threads in (1, 0):
        r = unwarp.Rectifier(**SCENE, threads=threads)
        rows, columns = r.output_shape
        planes = np.empty((3, rows, columns), np.uint8)
        interleaved = np.empty((rows, columns, 3), np.uint8)
        addresses = [plane.ctypes.data for plane in planes]

        def library_call():
            r._call(lib.unwarp_image_to_rgb, lib.unwarp_image_to_rgb_parallel, r._handle,
                    frame.ctypes.data, *addresses)

        def former():
            library_call()
            interleaved[...] = np.moveaxis(planes, 0, -1)

        # The frame is conditioned in place each time, as by the library call.
        calls = {
            "library call": library_call,
            'layout="planes"': lambda: r.rectify_mosaic(frame, out=planes, inplace=True,
                                                        layout="planes"),
            'layout="interleaved"': lambda: r.rectify_mosaic(frame, out=interleaved,
                                                             inplace=True),
            "former interleaving": former,
        }
        times: Dict[str, List[float]] = {name: [] for name in calls}
        for call in calls.values():
            call()
        for _ in range(rounds):
            for name, call in calls.items():  # alternating, one round at a time
                begin = time.perf_counter()
                call()
                times[name].append(time.perf_counter() - begin)
        base = statistics.median(times["library call"])
        print(f"threads={r.threads}, {columns}x{rows} RGB, median of {rounds}:")
        for name, measured in times.items():
            median = statistics.median(measured)
            print(f"  {name:22} {median * 1e3:7.2f} ms  {median / base:5.2f}x the library call")
        r.close()


if __name__ == "__main__":
    main()
