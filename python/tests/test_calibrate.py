"""Calibration from chessboard photos: recovery of a known calibration, real
photos against OpenCV's homography, the residuals through the library, the
command's outputs and its refusals."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")
pytest.importorskip("scipy")

import chessboard_scene  # noqa: E402
import unwarp  # noqa: E402
from conftest import write_pgm  # noqa: E402
from unwarp.calibrate import CalibrationError, calibrate, quality  # noqa: E402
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


BAD_INPUTS = {
    "missing file": (lambda f: f / "absent.png", [], 3, "no such file"),
    "not an image": (_text_file, [], 3, "not an image"),
    "no board": (_blank_photo, [], 4, "no chessboard with 9x6 inner corners"),
    "wrong pattern": (lambda f: DATA / "left01.jpg", ["--pattern", "8x6"], 4,
                      "wrong --pattern 8x6"),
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
