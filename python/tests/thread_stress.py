"""Run by test_threads.py in a child process, so that a crash fails one test
instead of ending the suite: worker threads rectify and query on one
Rectifier while the main thread assigns parameters and closes it.

usage: thread_stress.py ITERATIONS; prints one line of counts, exits 0 when
every result was the bytes of one of the states the Rectifier went through
and every failure an exception that names what happened."""
import sys
import threading
import time

import numpy as np

import unwarp

BASE = dict(origin=(96, 72), grid=((6, 4), (90, 2), (3, 70), (92, 66)),
            perspective=(6, -4, 4, 8), target=(80, 60), quality="bilinear")
FRAME = np.random.default_rng(3).integers(0, 256, (72, 96), dtype=np.uint8)
WORKERS = 3

# Each scenario: the assignments the main thread makes before closing.
SCENARIOS = {
    "close": [],
    "target": [("target", (150, 110)), ("target", (40, 30))],
    "quality": [("quality", "bicubic"), ("quality", "nearest")],
    "options": [("swap_axes", True), ("mirror_x", True), ("tone", 40), ("filter", "smooth")],
    "references": [("dark", np.full((72, 96), 20, np.uint8)),
                   ("bright", np.full((72, 96), 230, np.uint8))],
    "window-and-origin": [("window", (4, 2, 30, 20)), ("origin", (64, 48)),
                          ("grid", ((1, 1), (60, 2), (2, 45), (62, 46)))],
    # Pools replaced under running frames (each Rectifier starts with one).
    "threads": [("threads", 3), ("threads", 1), ("threads", 2)],
}


def states(assignments):
    """The results of the frame (where it still has the source shape) and
    the query's answers after each prefix of the assignments."""
    frames, queries = set(), set()
    with unwarp.Rectifier(**BASE) as r:
        for i in range(len(assignments) + 1):
            if r.source_shape == FRAME.shape:
                frames.add(r.rectify(FRAME).tobytes())
            queries.add(r.source_position(0, 0))
            if i < len(assignments):
                setattr(r, *assignments[i])
    return frames, queries


def main():
    iterations = int(sys.argv[1])
    expected = {name: states(a) for name, a in SCENARIOS.items()}
    counts = {"results": 0, "refused frames": 0, "closed": 0}
    failures = []
    lock = threading.Lock()

    def worker(r, scenario, started):
        allowed = expected[scenario]
        frames, queries = set(), set()
        first = True
        while True:
            try:
                result = r.rectify(FRAME).tobytes()
                position = r.source_position(0, 0)
                frames.add(result)
                queries.add(position)
            except unwarp.UnwarpError as error:
                if "closed" not in str(error):
                    failures.append(repr(error))
                with lock:
                    counts["closed"] += 1
                break
            except ValueError as error:
                # The frame no longer has the source shape.
                if "frame must be" not in str(error):
                    failures.append(repr(error))
                with lock:
                    counts["refused frames"] += 1
                time.sleep(0)
            if first:
                started.release()
                first = False
        allowed_frames, allowed_queries = allowed
        if not frames <= allowed_frames or not queries <= allowed_queries:
            failures.append(f"{scenario}: a result matches none of the states")
        with lock:
            counts["results"] += len(frames)

    names = list(SCENARIOS)
    for i in range(iterations):
        name = names[i % len(names)]
        r = unwarp.Rectifier(**BASE)
        started = threading.Semaphore(0)
        threads = [threading.Thread(target=worker, args=(r, name, started))
                   for _ in range(WORKERS)]
        for t in threads:
            t.start()
        started.acquire()
        for parameter, value in SCENARIOS[name]:
            setattr(r, parameter, value)
            time.sleep(0)  # lets the workers in between assignments
        r.close()
        for t in threads:
            t.join()
        for _ in range(WORKERS - 1):
            started.acquire(blocking=False)
    print(", ".join(f"{k}: {v}" for k, v in counts.items()))
    if failures:
        print("\n".join(sorted(set(failures))), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
