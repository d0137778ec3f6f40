"""Throughput of unwarp.dask on local worker processes of one thread each.

    UNWARP_LIBRARY=build/gcc/libunwarp.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_dask_throughput.py [rounds] [frames] [files]

1. Arrays: `frames` bench-scene frames (2592 x 1944 -> 2048 x 1536, bilinear),
   made on the workers, rectified by rectify_array on 3 workers and on 1;
   the figure is the median over the rounds of the 1-worker time divided by
   the 3-worker time (3 is the ideal on 3 idle cores).
2. Files: `files` PNG files of the bench scene rectified by rectify_files on
   one worker of one thread, against `unwarp --threads 1 -o DIR` (the
   tool's batch, UNWARP_TOOL or build/gcc/bin/unwarp) on the same files;
   the figure is the median ratio of the Dask path's time per frame to the
   tool's.
Rounds alternate the two sides, so both see the same machine load.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import unwarp

SCENE = dict(origin=(2592, 1944), grid=((180, 120), (2420, 90), (140, 1830), (2470, 1860)),
             perspective=(6, -4, 10, 3), target=(2048, 1536), quality="bilinear")


def _frame_block(block_id: tuple) -> np.ndarray:
    """One deterministic bench-scene frame (cheap to make: a tiled ramp)."""
    index = block_id[0]
    row = (np.arange(2592, dtype=np.uint32) * 7 + index * 13).astype(np.uint8)
    return np.broadcast_to(row, (1, 1944, 2592)).copy()


def _array_seconds(client, count: int) -> float:
    import dask.array as da

    import unwarp.dask as unwarp_dask

    frames = da.map_blocks(lambda block_info=None: _frame_block(block_info[None]["chunk-location"]),
                           dtype=np.uint8, chunks=((1,) * count, (1944,), (2592,)))
    # Only a corner of each result travels back.
    corners = unwarp_dask.rectify_array(frames, SCENE)[:, :2, :2]
    begin = time.perf_counter()
    client.compute(corners).result()
    return time.perf_counter() - begin


def main() -> None:
    from distributed import Client, LocalCluster

    import unwarp.dask as unwarp_dask
    from unwarp.image_files import png_bytes

    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    tool = os.environ.get("UNWARP_TOOL", "build/gcc/bin/unwarp")
    clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                dashboard_address=":0") for n in (1, 3)}
    clients = {n: Client(cluster) for n, cluster in clusters.items()}
    scaling, overhead = [], []
    with tempfile.TemporaryDirectory() as folder:
        names = []
        rng = np.random.default_rng(0)
        for i in range(files):
            name = os.path.join(folder, f"in{i:02d}.png")
            frame = (rng.integers(0, 64, (1944, 2592)) + np.arange(2592) % 192).astype(np.uint8)
            with open(name, "wb") as file:
                file.write(png_bytes(frame))
            names.append(name)
        calibration = os.path.join(folder, "calibration.json")
        with open(calibration, "w", encoding="utf-8") as file:
            file.write(unwarp.calibration_file.calibration_text({
                "origin": [2592, 1944], "grid": [180, 120, 2420, 90, 140, 1830, 2470, 1860],
                "perspective": [6, -4, 10, 3], "target": [2048, 1536], "quality": "bilinear"}))
        _array_seconds(clients[3], 3)  # warm-up: workers import and build
        _array_seconds(clients[1], 1)
        for _ in range(rounds):
            one, three = _array_seconds(clients[1], count), _array_seconds(clients[3], count)
            scaling.append(one / three)
            begin = time.perf_counter()
            subprocess.run([tool, "--threads", "1", "--quiet", "--calibration", calibration]
                           + names + ["-o", os.path.join(folder, "tool")], check=True)
            by_tool = time.perf_counter() - begin
            begin = time.perf_counter()
            unwarp_dask.rectify_files(names, os.path.join(folder, "dask"), calibration,
                                      client=clients[1])
            by_dask = time.perf_counter() - begin
            overhead.append(by_dask / by_tool)
            print(f"arrays: 1 worker {one:.2f} s, 3 workers {three:.2f} s ({count} frames); "
                  f"files: tool {by_tool / files * 1e3:.0f} ms, dask {by_dask / files * 1e3:.0f} "
                  "ms a frame", flush=True)
    for client in clients.values():
        client.close()
    for cluster in clusters.values():
        cluster.close()
    print(f"3 workers against 1: {statistics.median(scaling):.2f}x throughput "
          f"(median of {rounds}; {min(scaling):.2f} ... {max(scaling):.2f})")
    print(f"files, one worker against the tool's batch with --threads 1: "
          f"{statistics.median(overhead):.3f}x the time per frame "
          f"({min(overhead):.3f} ... {max(overhead):.3f})")


if __name__ == "__main__":
    main()
