"""unwarp.dask on a real cluster: a scheduler and two one-thread workers,
each a process of its own on 127.0.0.1."""
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import unwarp
from conftest import read_png, sample_frame, tool_arguments, write_pgm

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
pytest.importorskip("PIL")
import unwarp.dask as unwarp_dask  # noqa: E402  (needs dask)
from PIL import Image  # noqa: E402

SOURCE = (120, 160)  # rows, columns
CALIBRATION = dict(origin=(160, 120), grid=((9, 5), (150, 12), (4, 110), (155, 114)),
                   perspective=(6, -4, 10, 3), target=(96, 72), quality="bicubic",
                   filter="smooth", tone=12)
MOSAIC = dict(CALIBRATION, quality="nearest", filter="mosaic")


def _start(command, env):
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def _worker_command(scheduler_file):
    return [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
            str(scheduler_file), "--nthreads", "1", "--no-nanny", "--no-dashboard",
            "--host", "127.0.0.1", "--death-timeout", "30"]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """(client, scheduler file, environment) of a scheduler with two workers."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    env = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False")
    processes = [_start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                         "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file",
                         str(scheduler_file)], env)]
    try:
        deadline = time.monotonic() + 30
        while not scheduler_file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)
        processes += [_start(_worker_command(scheduler_file), env) for _ in range(2)]
        client = distributed.Client(scheduler_file=str(scheduler_file), timeout=30)
        client.wait_for_workers(2, timeout=30)
        yield client, scheduler_file, env
        client.close()
    finally:
        for process in processes:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def _frames(count, seed=0):
    return np.stack([sample_frame(SOURCE, seed + i) for i in range(count)])


def _expected(parameters, frames, rgb=False):
    with unwarp.Rectifier(threads=1, **parameters) as r:
        return np.stack([r.rectify_mosaic(f) if rgb else r.rectify(f) for f in frames])


@pytest.mark.parametrize("parameters, rgb", [(CALIBRATION, False), (MOSAIC, True)],
                         ids=["gray", "mosaic"])
def test_array_gives_the_plain_bytes(cluster, parameters, rgb):
    client = cluster[0]
    frames = _frames(11)
    # Uneven chunks along the frames, and split rows the function must join.
    stack = da.from_array(frames, chunks=((4, 5, 2), (60, 60), (160,)))
    result = unwarp_dask.rectify_array(stack, dict(parameters, rgb=rgb))
    assert result.shape == (11, 72, 96) + ((3,) if rgb else ())
    np.testing.assert_array_equal(client.compute(result).result(),
                                  _expected(parameters, frames, rgb))


def test_each_worker_builds_one_rectifier_on_its_one_thread(cluster):
    client = cluster[0]
    recipe, rectifier = unwarp_dask.make_recipe(CALIBRATION)
    rectifier.close()

    def probe(recipe):
        first = unwarp_dask._rectifier(recipe)
        return id(first) == id(unwarp_dask._rectifier(recipe)), first.threads

    answers = client.run(probe, recipe)
    assert sorted(answers.values()) == [(True, 1), (True, 1)]


def _write_inputs(folder, frames):
    folder.mkdir()
    names = []
    for i, frame in enumerate(frames):
        path = folder / f"frame{i:03d}.{'png' if i % 2 else 'pgm'}"
        if i % 2:
            Image.fromarray(frame).save(path)
        else:
            write_pgm(path, frame)
        names.append(str(path))
    return names


def test_files_give_the_tools_bytes_and_report_each_failure(cluster, tmp_path, build_dir):
    client, scheduler_file, env = cluster
    frames = _frames(6)
    names = _write_inputs(tmp_path / "in", frames)
    (tmp_path / "in" / "frame900.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    Image.fromarray(np.zeros((10, 10), np.uint8)).save(tmp_path / "in" / "frame901.png")
    outcomes = unwarp_dask.rectify_files([tmp_path / "in"], tmp_path / "out", CALIBRATION,
                                         client=client)
    assert [o.input for o in outcomes] == names + [str(tmp_path / "in" / "frame900.png"),
                                                   str(tmp_path / "in" / "frame901.png")]
    assert [o.status for o in outcomes] == [0] * 6 + [3, 4]
    assert "10x10 but the parameters imply a 160x120 source frame" in outcomes[7].message
    expected = _expected(CALIBRATION, frames)
    for outcome, image in zip(outcomes, expected):
        np.testing.assert_array_equal(read_png(outcome.output), image)
    assert sorted(os.listdir(tmp_path / "out")) == [f"frame{i:03d}.png" for i in range(6)]

    # Dask's local scheduler, without a cluster: the same files.
    local = unwarp_dask.rectify_files(names, tmp_path / "local", CALIBRATION)
    assert [o.status for o in local] == [0] * 6
    for outcome, image in zip(local, expected):
        np.testing.assert_array_equal(read_png(outcome.output), image)

    # The same bytes as the unwarp tool's batch.
    tool_out = tmp_path / "tool"
    command = [str(build_dir / "bin" / "unwarp")] + tool_arguments(CALIBRATION, tmp_path)
    subprocess.run(command + ["--quiet"] + names + ["-o", str(tool_out)], check=True)
    for outcome in outcomes[:6]:
        np.testing.assert_array_equal(
            read_png(outcome.output), read_png(tool_out / os.path.basename(outcome.output)))

    # unwarp-batch on the same cluster: the first failure's status.
    (tmp_path / "calibration.json").write_text(
        unwarp.calibration_file.calibration_text(
            {"origin": [160, 120], "grid": [9, 5, 150, 12, 4, 110, 155, 114],
             "perspective": [6, -4, 10, 3], "target": [96, 72], "quality": "bicubic",
             "filter": "smooth", "tone": 12}))
    address = client.scheduler.address
    batch = subprocess.run(
        [sys.executable, "-m", "unwarp.batch_cli", "--scheduler", address, "--calibration",
         str(tmp_path / "calibration.json"), str(tmp_path / "in"), "-o", str(tmp_path / "cli")],
        capture_output=True, text=True, env=env)
    assert batch.returncode == 3, batch.stderr
    assert batch.stderr.count("unwarp-batch: ") == 2 and "frame900.png" in batch.stderr
    for outcome in outcomes[:6]:
        np.testing.assert_array_equal(
            read_png(outcome.output),
            read_png(tmp_path / "cli" / os.path.basename(outcome.output)))


def test_batch_command_on_local_workers(tmp_path):
    names = _write_inputs(tmp_path / "in", _frames(3))
    (tmp_path / "calibration.json").write_text('{"origin": [160, 120], "target": [80, 60]}')
    batch = subprocess.run(
        [sys.executable, "-m", "unwarp.batch_cli", "--workers", "1", "--quiet", "--calibration",
         str(tmp_path / "calibration.json")] + names + ["-o", str(tmp_path / "out")],
        capture_output=True, text=True)
    assert batch.returncode == 0, batch.stderr
    with unwarp.Rectifier(origin=(160, 120), target=(80, 60), threads=1) as r:
        for name, frame in zip(names, _frames(3)):
            output = tmp_path / "out" / (Path(name).stem + ".png")
            np.testing.assert_array_equal(read_png(output), r.rectify(frame))
    refused = subprocess.run(
        [sys.executable, "-m", "unwarp.batch_cli", "--calibration",
         str(tmp_path / "calibration.json"), "--workers", "0"] + names + ["-o", "x"],
        capture_output=True, text=True)
    assert (refused.returncode, refused.stderr) == (
        2, "unwarp-batch: --workers 0: at least 1\n")


def test_refused_calibration_fails_before_any_task(cluster, tmp_path):
    client = cluster[0]
    names = _write_inputs(tmp_path / "in", _frames(2))
    transitions = client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.transition_counter)
    with pytest.raises(unwarp.ParameterError, match="tone=1000"):
        unwarp_dask.rectify_files(names, tmp_path / "out", CALIBRATION, client=client,
                                  tone=1000)
    with pytest.raises(unwarp.ParameterError, match="tone=1000"):
        unwarp_dask.rectify_array(_frames(2), dict(CALIBRATION, tone=1000))
    assert not (tmp_path / "out").exists()
    assert client.run_on_scheduler(
        lambda dask_scheduler: dask_scheduler.transition_counter) == transitions


def test_a_worker_killed_mid_job_leaves_no_partial_output(cluster, tmp_path):
    """A third worker is killed while it holds tasks of a 200-file job: its
    files are done again by the others and the temporary files it left are
    removed."""
    client, scheduler_file, env = cluster
    grid = ((20, 12), (610, 30), (8, 450), (630, 470))
    parameters = dict(CALIBRATION, origin=(640, 480), grid=grid, target=(480, 360))
    (tmp_path / "in").mkdir()
    names = [str(tmp_path / "in" / f"frame{i:03d}.pgm") for i in range(200)]
    for i, name in enumerate(names):
        write_pgm(Path(name), sample_frame((480, 640), i % 7))
    before = set(client.scheduler_info()["workers"])
    victim = _start(_worker_command(scheduler_file), env)
    try:
        client.wait_for_workers(3, timeout=30)
        (address,) = set(client.scheduler_info()["workers"]) - before
        out = tmp_path / "out"
        # What a writer killed in an earlier run left: removed, as it names
        # an output of this job; another job's is kept.
        out.mkdir()
        (out / ".frame005.png.0badcafe.tmp").write_bytes(b"partial")
        (out / ".other.png.0badcafe.tmp").write_bytes(b"partial")
        report = []
        job = threading.Thread(target=lambda: report.extend(
            unwarp_dask.rectify_files(names, out, parameters, client=client)))
        job.start()
        deadline = time.monotonic() + 30
        while len(os.listdir(out)) < 22:
            assert time.monotonic() < deadline, "the job made no progress"
            time.sleep(0.002)
        held = client.processing(workers=[address])[address]
        os.killpg(victim.pid, signal.SIGKILL)
        written_at_kill = len(os.listdir(out))
        job.join(60)
        assert not job.is_alive()
    finally:
        if victim.poll() is None:
            os.killpg(victim.pid, signal.SIGKILL)
        victim.wait()
    assert held and written_at_kill < 202, "the worker was killed with no task of the job"
    assert [o.status for o in report] == [0] * 200
    with unwarp.Rectifier(threads=1, **parameters) as r:
        for i, outcome in enumerate(report):
            np.testing.assert_array_equal(read_png(outcome.output),
                                          r.rectify(sample_frame((480, 640), i % 7)))
    assert sorted(os.listdir(out)) == [".other.png.0badcafe.tmp"] + [
        f"frame{i:03d}.png" for i in range(200)]
