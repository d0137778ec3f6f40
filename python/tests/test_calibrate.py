"""Calibration from chessboard photos: recovery of a known calibration, real
photos against OpenCV's homography, the residuals through the library, the
command's outputs and its refusals."""
import os
import re
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")
pytest.importorskip("scipy")

import chessboard_scene  # noqa: E402
import unwarp  # noqa: E402
from conftest import write_pgm  # noqa: E402
from unwarp.calibrate import CalibrationError, calibrate, calibrate_photos, quality  # noqa: E402
from unwarp.calibrate.edge_model import sampling_points  # noqa: E402
from unwarp.calibrate.fit import squared_error  # noqa: E402
from unwarp.calibrate_cli import main  # noqa: E402

DATA = Path(__file__).resolve().parent / "data"
PHOTOS = ("left01.jpg", "left02.jpg", "left04.jpg")


def gray(name):
    return cv2.imread(str(DATA / name), cv2.IMREAD_GRAYSCALE)


@pytest.fixture(scope="module")
def synthetic_photo():
    return chessboard_scene.render()


def test_synthetic_scene_gives_back_its_calibration(synthetic_photo):
    result = calibrate(synthetic_photo, "9x6", target=chessboard_scene.TARGET,
                       margin=chessboard_scene.MARGINS)
    found = result.calibration
    assert np.abs(np.subtract(found.grid, chessboard_scene.GRID)).max() <= 2
    assert np.abs(np.subtract(found.perspective, chessboard_scene.PERSPECTIVE)).max() <= 2
    deviation = quality.grid_deviation(quality.library_rectified(result), result)
    assert deviation.rms < 0.5


def test_demo_scene_rectifies_to_a_regular_grid(build_dir, tmp_path):
    subprocess.run([str(build_dir / "bin" / "unwarp_demo_scene"), str(tmp_path)], check=True,
                   capture_output=True)
    result = calibrate(tmp_path / "scene.png", "7x7")
    assert quality.grid_deviation(quality.library_rectified(result), result).rms < 0.5


# These photos show lens distortion, which neither the edge-tilt model nor a
# homography (exact for a flat board seen by a distortion-free camera) can
# follow: rectified by the homography their corners stay 0.029 ... 0.036
# squares (1.0 ... 1.5 px) RMS off the regular grid. The library's result
# must come within 20 % of the homography's figure and below 0.05 squares.
@pytest.mark.parametrize("name", PHOTOS)
def test_real_photo_rectifies_about_as_well_as_a_homography(name):
    result = calibrate(DATA / name, "9x6")
    ours = quality.grid_deviation(quality.library_rectified(result), result)
    homography = quality.grid_deviation(quality.homography_rectified(result), result)
    assert ours.rms_squares < 0.05
    assert ours.rms < 1.2 * homography.rms


def test_classic_detector_takes_over_when_the_sector_based_one_fails(monkeypatch):
    sector_based = calibrate(DATA / "left02.jpg", "9x6")
    monkeypatch.setattr(cv2, "findChessboardCornersSB", lambda *args, **kwargs: (False, None))
    classic = calibrate(DATA / "left02.jpg", "9x6")
    assert classic.board.detector == "findChessboardCorners + cornerSubPix"
    # The two detectors disagree by up to about a pixel on these photos.
    assert np.abs(classic.board.points - sector_based.board.points).max() < 1.5


def test_library_positions_agree_with_the_continuous_model():
    # A target whose corners fall between output pixels exercises the
    # interpolation between the map's cells as well.
    result = calibrate(DATA / "left04.jpg", "9x6", target=(400, 290))
    c = result.calibration
    x, y = sampling_points(np.r_[c.grid, c.perspective], *result.layout.normalised_corners())
    np.testing.assert_allclose(result.predicted[..., 0], x, atol=0.02)
    np.testing.assert_allclose(result.predicted[..., 1], y, atol=0.02)


def test_no_unit_step_of_one_parameter_improves_the_fit(synthetic_photo):
    result = calibrate(synthetic_photo, "9x6")
    c = result.calibration
    u, v = result.layout.normalised_corners()
    best = np.r_[c.grid, c.perspective]
    error = squared_error(best, u, v, result.board.points)
    for index in range(best.size):
        for step in (-1, 1):
            candidate = best.copy()
            candidate[index] += step
            assert squared_error(candidate, u, v, result.board.points) >= error


@pytest.mark.parametrize("quarter_turns", range(4))
def test_output_is_upright_as_the_board_appears_in_the_photo(quarter_turns):
    photo = np.ascontiguousarray(np.rot90(gray("left01.jpg"), quarter_turns))
    result = calibrate(photo, "9x6")
    tl, tr, bl, br = np.reshape(result.calibration.grid, (4, 2))
    assert tl[0] < tr[0] and bl[0] < br[0] and tl[1] < bl[1] and tr[1] < br[1]
    width, height = result.calibration.target
    assert (width > height) == (quarter_turns % 2 == 0)


def test_command_writes_outputs_that_the_package_and_the_tool_agree_on(
        build_dir, tmp_path, capsys):
    json_file, overlay, rectified = (tmp_path / n for n in ("c.json", "o.png", "r.png"))
    status = main([str(DATA / "left01.jpg"), "--pattern", "9x6", "--json", str(json_file),
                   "--overlay", str(overlay), "--rectified", str(rectified)])
    report = capsys.readouterr().out
    assert status == 0
    assert "RMS" in report and "unwarp.Rectifier(" in report
    options = report.split("unwarp --origin", 1)[1].split(" INPUT")[0]
    written = cv2.imread(str(rectified), cv2.IMREAD_UNCHANGED)
    photo = gray("left01.jpg")

    with unwarp.Rectifier(**unwarp.read_calibration(json_file)) as r:
        np.testing.assert_array_equal(r.rectify(photo), written)
    write_pgm(tmp_path / "photo.pgm", photo)
    command = [str(build_dir / "bin" / "unwarp"), "--origin"] + options.split()
    subprocess.run(command + [str(tmp_path / "photo.pgm"), str(tmp_path / "tool.png")],
                   check=True)
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "tool.png"),
                                             cv2.IMREAD_UNCHANGED), written)
    # The calibration file carries the same parameters to the tool.
    subprocess.run([str(build_dir / "bin" / "unwarp"), "--calibration", str(json_file),
                    str(tmp_path / "photo.pgm"), str(tmp_path / "from_file.png")], check=True)
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "from_file.png"),
                                             cv2.IMREAD_UNCHANGED), written)
    picture = cv2.imread(str(overlay), cv2.IMREAD_UNCHANGED)
    assert picture.ndim == 3 and picture.shape[0] % photo.shape[0] == 0


def test_colour_photo_is_converted_to_gray_and_said_so(tmp_path, capsys):
    colour = tmp_path / "colour.png"
    cv2.imwrite(str(colour), cv2.cvtColor(gray("left01.jpg"), cv2.COLOR_GRAY2BGR))
    assert main([str(colour), "--pattern", "9x6", "--json", str(tmp_path / "a.json")]) == 0
    assert "converted to gray" in capsys.readouterr().err
    assert main([str(DATA / "left01.jpg"), "--pattern", "9x6",
                 "--json", str(tmp_path / "b.json")]) == 0
    assert (tmp_path / "a.json").read_text() == (tmp_path / "b.json").read_text()


def _text_file(folder):
    path = folder / "notes.png"
    path.write_text("not a picture\n")
    return path


def _blank_photo(folder):
    path = folder / "blank.png"
    cv2.imwrite(str(path), np.full((240, 320), 128, np.uint8))
    return path


def _cropped_board(folder):
    path = folder / "cropped.png"
    cv2.imwrite(str(path), gray("left01.jpg")[:, :420])
    return path


def _png_header(width, height):
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    ihdr = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 0, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"\x78\x9c")


def _huge_png(folder):
    # A 12000 x 12000 header whose rows never come: refused by its size.
    path = folder / "huge.png"
    path.write_bytes(_png_header(12000, 12000))
    return path


def _huge_jpeg(folder):
    # A real JPEG whose frame header is changed to claim 10000 x 8000, behind
    # an APP segment the header reader has to step over.
    ok, data = cv2.imencode(".jpg", np.full((16, 16), 90, np.uint8))
    data = bytearray(data.tobytes())
    frame = data.find(b"\xff\xc0")
    data[frame + 5:frame + 9] = (8000).to_bytes(2, "big") + (10000).to_bytes(2, "big")
    data[2:2] = b"\xff\xe1" + (66).to_bytes(2, "big") + bytes(64)
    path = folder / "huge.jpg"
    path.write_bytes(bytes(data))
    return path


def _huge_pgm(folder):
    path = folder / "huge.pgm"
    path.write_bytes(b"P5\n# big\n9000 6000\n255\n" + bytes(64))
    return path


BAD_INPUTS = {
    "photo over 50 megapixels": (_huge_png, [], 3,
                                 "a 12000x12000 photo (144000000 pixels); the calibration takes "
                                 "at most 50000000 pixels"),
    "jpeg over 50 megapixels": (_huge_jpeg, [], 3, "a 10000x8000 photo (80000000 pixels)"),
    "pgm over 50 megapixels": (_huge_pgm, [], 3, "a 9000x6000 photo (54000000 pixels)"),
    "missing file": (lambda f: f / "absent.png", [], 3, "no such file"),
    "not an image": (_text_file, [], 3, "not an image"),
    "no board": (_blank_photo, [], 4, "no chessboard with 9x6 inner corners"),
    "wrong pattern": (lambda f: DATA / "left01.jpg", ["--pattern", "8x6"], 4,
                      "wrong --pattern 8x6"),
    # 7x6 lies inside the 9x6 board, whose size is told as the photo shows it.
    "part of a larger board": (lambda f: DATA / "left01.jpg", ["--pattern", "7x6"], 4,
                               "wrong --pattern 7x6: the chessboard has 9x6 inner corners"),
    "board partly outside": (_cropped_board, [], 5, "reach outside the photo"),
    "margin outside": (lambda f: DATA / "left01.jpg", ["--margin", "3"], 5,
                       "use a smaller --margin"),
    "bad pattern": (lambda f: DATA / "left01.jpg", ["--pattern", "9by6"], 2, "--pattern"),
}


@pytest.mark.parametrize("case", BAD_INPUTS)
def test_bad_input_is_refused_and_nothing_is_written(case, tmp_path, capsys):
    make_photo, extra, expected_status, message = BAD_INPUTS[case]
    inputs = tmp_path / "in"
    inputs.mkdir()
    photo = make_photo(inputs)
    outputs = tmp_path / "out"
    outputs.mkdir()
    arguments = [str(photo), "--pattern", "9x6"] + extra + [
        "--json", str(outputs / "c.json"), "--overlay", str(outputs / "o.png"),
        "--rectified", str(outputs / "r.png")]
    try:
        status = main(arguments)
    except SystemExit as exit_:  # argparse refusals
        status = exit_.code
    assert status == expected_status
    assert message in capsys.readouterr().err
    assert list(outputs.iterdir()) == []


def test_refusals_from_the_python_interface_carry_the_exit_status():
    with pytest.raises(CalibrationError) as refused:
        calibrate(np.full((120, 160), 200, np.uint8), "9x6")
    assert refused.value.exit_status == 4


def test_without_opencv_the_command_says_what_to_install(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "cv2", None)
    for name in [m for m in sys.modules if m.startswith("unwarp.calibrate.")] + [
            "unwarp.calibrate"]:
        monkeypatch.delitem(sys.modules, name)
    assert main([str(DATA / "left01.jpg"), "--pattern", "9x6"]) == 1
    assert "python3-opencv" in capsys.readouterr().err


def _cropped_close_to_the_board(folder):
    # left01's board with less than one square between its inner corners and
    # the photo's top and right edges.
    path = folder / "close.png"
    cv2.imwrite(str(path), gray("left01.jpg")[60:, :535])
    return path


def test_default_margin_is_the_largest_that_fits_each_side_and_is_reported(tmp_path, capsys):
    photo = _cropped_close_to_the_board(tmp_path)
    json = str(tmp_path / "c.json")
    # Said on stderr only with --verbose; the report always has it.
    assert main([str(photo), "--pattern", "9x6", "--json", json]) == 0
    assert "margin" not in capsys.readouterr().err
    assert main([str(photo), "--pattern", "9x6", "--json", json, "--verbose"]) == 0
    captured = capsys.readouterr()
    assert "margin 1/0.6/0.45/1 squares (left/top/right/bottom)" in captured.err
    assert "margins 1/0.6/0.45/1 squares" in captured.out
    with unwarp.Rectifier(**unwarp.read_calibration(tmp_path / "c.json")) as r:
        assert r.source_shape == (420, 535)


def test_explicit_margin_that_does_not_fit_names_each_side_and_its_largest(tmp_path, capsys):
    photo = _cropped_close_to_the_board(tmp_path)
    assert main([str(photo), "--pattern", "9x6", "--margin", "1"]) == 5
    message = capsys.readouterr().err
    assert message.count("\n") == 1
    assert ("a margin of 1/1/1/1 squares (left/top/right/bottom) reaches outside the 535x420 "
            "photo on the top (at most 0.6 there), right (at most 0.45 there)") in message


def _photo_copy(folder):
    path = folder / "photo.jpg"
    path.write_bytes((DATA / "left04.jpg").read_bytes())
    return path


def _link(folder, name, target):
    (folder / name).symlink_to(target)
    return str(folder / name)


# Each: the output options for a folder holding photo.jpg, and the refusal.
CONFLICTS = {
    "json is the photo": (lambda f: ["--json", str(f / "photo.jpg")],
                          "--json {f}/photo.jpg is the same file as the photo"),
    "rectified is a link to the photo": (
        lambda f: ["--rectified", _link(f, "r.jpg", "photo.jpg")],
        "--rectified {f}/r.jpg is the same file as the photo"),
    "two outputs of one name": (lambda f: ["--overlay", str(f / "o.png"),
                                           "--rectified", f"{f}/./o.png"],
                                "--rectified {f}/./o.png is the same file as --overlay"),
}


@pytest.mark.parametrize("outputs, refusal", CONFLICTS.values(), ids=CONFLICTS)
def test_outputs_that_name_the_photo_or_each_other_are_refused(outputs, refusal, tmp_path,
                                                               capsys):
    photo = _photo_copy(tmp_path)
    options = outputs(tmp_path)
    before = sorted(tmp_path.iterdir())
    assert main([str(photo), "--pattern", "9x6"] + options) == 2
    assert refusal.format(f=tmp_path) in capsys.readouterr().err
    assert photo.read_bytes() == (DATA / "left04.jpg").read_bytes()
    assert sorted(tmp_path.iterdir()) == before


def test_outputs_go_through_links_and_fifos_with_the_usual_mode(tmp_path, capsys):
    import os
    import stat
    import threading

    photo = _photo_copy(tmp_path)
    (tmp_path / "real").mkdir()
    link = _link(tmp_path, "c.json", "real/calibration.json")
    fifo = tmp_path / "overlay-pipe"
    os.mkfifo(fifo)
    received = []
    # A daemon, so that a reader no writer ever reaches cannot hold up the end.
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    old_umask = os.umask(0o022)
    try:
        status = main([str(photo), "--pattern", "9x6", "--json", link, "--overlay", str(fifo),
                       "--rectified", str(tmp_path / "r.png")])
    finally:
        os.umask(old_umask)
    reader.join(30)
    assert status == 0, capsys.readouterr().err
    assert os.path.islink(link) and stat.S_ISFIFO(fifo.stat().st_mode)
    assert unwarp.read_calibration(tmp_path / "real" / "calibration.json")["origin"] == (640, 480)
    assert received and received[0][:8] == b"\x89PNG\r\n\x1a\n"
    for written in (tmp_path / "real" / "calibration.json", tmp_path / "r.png"):
        assert stat.S_IMODE(written.stat().st_mode) == 0o644
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "c.json", "overlay-pipe", "photo.jpg", "r.png", "real"]


# Each refused value: its options and the message's core; status 2, one line.
REFUSED_VALUES = {
    "target zero": (["--target", "0,5"], "argument --target: W,H each at least 2"),
    "target beyond the cells": (["--target", "70000,70000"], "W * H at most 2147483647"),
    "square pixels beyond the cells": (["--square-pixels", "100000"],
                                       "more than 2147483647 cells"),
    "square pixels zero": (["--square-pixels", "0"], "a positive integer expected"),
    "negative margin": (["--margin", "-1"], "none negative"),
    "margin not a number": (["--margin", "nan"], "none negative"),
    "overlay not an image name": (["--overlay", "notes.txt"],
                                  "--overlay notes.txt: an image file name ending in"),
    "bad pattern": (["--pattern", "9by6"], "--pattern '9by6'"),
}


@pytest.mark.parametrize("options, message", REFUSED_VALUES.values(), ids=REFUSED_VALUES)
def test_refused_values_get_one_line_and_the_bad_command_line_status(options, message, capsys):
    try:
        status = main([str(DATA / "left04.jpg"), "--pattern", "9x6"] + options)
    except SystemExit as exit_:  # argparse refusals
        status = exit_.code
    error = capsys.readouterr().err
    assert status == 2
    assert error.startswith("unwarp-calibrate: ") and error.count("\n") == 1, error
    assert message in error


def test_target_too_large_for_the_memory_is_a_one_line_refusal():
    # The limit leaves 1 GiB above what the process maps once OpenCV is loaded:
    # enough for the photo and the board's detection, never for the 20000 x
    # 20000 map's 2.4 GB of tables. One OpenCV thread and one malloc arena keep
    # the address space the same on any number of cores.
    script = ("import resource, sys\n"
              "import cv2\n"
              "cv2.setNumThreads(1)\n"
              "from unwarp.calibrate_cli import main\n"
              "with open('/proc/self/status') as status:\n"
              "    used = next(int(line.split()[1]) * 1024 for line in status\n"
              "                if line.startswith('VmSize'))\n"
              "resource.setrlimit(resource.RLIMIT_AS, (used + 2**30, resource.RLIM_INFINITY))\n"
              f"sys.exit(main([{str(DATA / 'left04.jpg')!r}, '--pattern', '9x6', "
              "'--target', '20000,20000']))\n")
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               env={**os.environ, "MALLOC_ARENA_MAX": "1"})
    assert completed.returncode == 2, completed.stderr
    assert completed.stderr.count("\n") == 1
    # Refused before it is built (more than the process may have), or when
    # the library's allocation fails: either way, one line naming the map.
    assert "the tables of a 20000x20000 map" in completed.stderr


@pytest.mark.parametrize("option, expected", [("--help", "usage: unwarp-calibrate"),
                                              ("--version", f"unwarp-calibrate {unwarp.__version__}")])
def test_module_runs_as_the_command(option, expected):
    completed = subprocess.run([sys.executable, "-m", "unwarp.calibrate", option],
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.startswith(expected)


# Without --pattern the first common size the photo shows is taken, and
# the report says so; the result is the one --pattern gives.
@pytest.mark.parametrize("photo, pattern", [("left01.jpg", "9x6"), ("scene", "7x7")])
def test_the_pattern_is_found_among_the_common_sizes(photo, pattern, build_dir, tmp_path,
                                                     capsys):
    if photo == "scene":
        subprocess.run([str(build_dir / "bin" / "unwarp_demo_scene"), str(tmp_path)],
                       check=True, capture_output=True)
        path = tmp_path / "scene.png"
    else:
        path = DATA / photo
    assert main([str(path), "--json", str(tmp_path / "found.json")]) == 0
    report = capsys.readouterr().out
    assert f"pattern: {pattern} inner corners" in report
    assert "no --pattern given: the first common size found" in report
    assert main([str(path), "--pattern", pattern, "--json", str(tmp_path / "given.json")]) == 0
    capsys.readouterr()
    assert (tmp_path / "found.json").read_text() == (tmp_path / "given.json").read_text()


def _residual_lines(report):
    """{name: (rms, max)} of the report's per-photo and overall lines."""
    found = re.findall(r"^  (\S+): RMS ([0-9.]+), max ([0-9.]+)", report, re.M)
    return {name: (float(rms), float(maximum)) for name, rms, maximum in found}


def test_several_photos_are_fitted_together(tmp_path, capsys):
    one = calibrate_photos([DATA / "left01.jpg"], "9x6")
    # The same photo twice: the same corners twice, the same fit.
    twice = calibrate_photos([DATA / "left01.jpg", DATA / "left01.jpg"], "9x6")
    assert twice.calibration == one.calibration
    assert twice.rms == pytest.approx(one.rms)
    # Two copies with their own noise: one fit to both, each photo's
    # residuals and the overall ones, which are the two photos' together.
    rng = np.random.default_rng(5)
    paths = []
    for i in range(2):
        noisy = np.clip(gray("left01.jpg") + rng.normal(0, 6, (480, 640)), 0, 255)
        paths.append(tmp_path / f"noisy{i}.png")
        cv2.imwrite(str(paths[-1]), noisy.astype(np.uint8))
    joint = calibrate_photos(paths, "9x6")
    each = [calibrate(p, "9x6").calibration for p in paths]
    assert all(r.calibration == joint.calibration for r in joint.results)
    # Fitted to both, the parameters lie within a step of each photo's own.
    for own in each:
        assert np.abs(np.subtract(own.grid, joint.calibration.grid)).max() <= 2
    overall = np.sqrt(np.mean([r.rms ** 2 for r in joint.results]))
    assert joint.rms == pytest.approx(overall)
    assert main([str(p) for p in paths] + ["--pattern", "9x6"]) == 0
    lines = _residual_lines(capsys.readouterr().out)
    assert set(lines) == {str(paths[0]), str(paths[1]), "overall"}
    for path, result in zip(paths, joint.results):
        assert lines[str(path)][0] == pytest.approx(result.rms, abs=0.005)
    assert lines["overall"][0] == pytest.approx(joint.rms, abs=0.005)


# (photos, exit status, part of the message): refusals of the new forms.
SEVERAL_REFUSED = {
    "no board of a common size": (lambda f: [_blank_photo(f)], 4,
                                  "no chessboard of a common size found (inner corners 11x8"),
    "photos of two sizes": (lambda f: [DATA / "left01.jpg", _cropped_board(f)], 2,
                            "the photos of one calibration come from one camera"),
    "one photo without the board": (lambda f: [DATA / "left01.jpg", _blank_photo(f)], 4,
                                    "no chessboard with 9x6 inner corners"),
}


@pytest.mark.parametrize("case", SEVERAL_REFUSED)
def test_several_photos_or_no_pattern_refused(case, tmp_path, capsys):
    make_photos, expected_status, message = SEVERAL_REFUSED[case]
    photos = [str(p) for p in make_photos(tmp_path)]
    if case == "one photo without the board":
        photos[1] = str(Path(photos[1]).with_name("blank_640.png"))
        cv2.imwrite(photos[1], np.full((480, 640), 128, np.uint8))
    assert main(photos + ["--json", str(tmp_path / "c.json")]) == expected_status
    assert message in capsys.readouterr().err
    assert not (tmp_path / "c.json").exists()
