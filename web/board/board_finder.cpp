// The calibration page's board finder: OpenCV's chessboard detectors, called
// with the settings unwarp-calibrate gives them, as C functions for the
// page's worker (web/board.js calls them). Each takes an 8-bit gray
// photo, row after row, and writes corners as x, y pairs in OpenCV's order;
// none throws: an OpenCV error is answered with -1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kNotFound = 0;
constexpr int kSectorBased = 1;  // findChessboardCornersSB
constexpr int kClassic = 2;      // findChessboardCorners + cornerSubPix
constexpr int kFailed = -1;

// The corner refinement's half window: a quarter of the median distance
// between neighbours along the rows, within 2 ... 11 pixels. Single
// precision and the mean of the middle two for an even count, as numpy
// computes it over OpenCV's single-precision corners.
int refinementHalfWindow(const std::vector<cv::Point2f>& corners, int columns, int rows) {
    std::vector<float> across;
    across.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns - 1));
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i + 1 < columns; ++i) {
            const cv::Point2f a = corners[static_cast<std::size_t>(j * columns + i)];
            const cv::Point2f b = corners[static_cast<std::size_t>(j * columns + i + 1)];
            const float dx = b.x - a.x;
            const float dy = b.y - a.y;
            across.push_back(std::sqrt(dx * dx + dy * dy));
        }
    }
    std::sort(across.begin(), across.end());
    const std::size_t middle = across.size() / 2;
    const float median =
        across.size() % 2 == 1 ? across[middle] : (across[middle - 1] + across[middle]) / 2.0f;
    const float quarter = std::min(std::max(median / 4.0f, 2.0f), 11.0f);
    return static_cast<int>(quarter);
}

void writeCorners(const std::vector<cv::Point2f>& corners, double* out) {
    for (std::size_t k = 0; k < corners.size(); ++k) {
        out[2 * k] = corners[k].x;
        out[2 * k + 1] = corners[k].y;
    }
}

cv::Mat grayView(const std::uint8_t* gray, int width, int height) {
    return cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray));
}

}  // namespace

extern "C" {

// Gray from 8-bit RGBA as OpenCV's cvtColor gives it, which is what
// unwarp-calibrate detects in for a colour photo. Returns 0, or -1
// on an OpenCV error.
int board_gray_from_rgba(const std::uint8_t* rgba, int width, int height, std::uint8_t* gray) {
    try {
        const cv::Mat source(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba));
        cv::Mat target(height, width, CV_8UC1, gray);
        cv::cvtColor(source, target, cv::COLOR_RGBA2GRAY);
        return target.data == gray ? 0 : kFailed;
    } catch (const cv::Exception&) {
        return kFailed;
    }
}

// The columns x rows inner corners of a chessboard: the sector-based
// detector at its highest accuracy, or else the classic detector with the
// corner refinement. Writes columns * rows corners and returns which
// detector found them (1 sector-based, 2 classic), 0 when neither did, or
// -1 on an OpenCV error.
int board_find(const std::uint8_t* gray, int width, int height, int columns, int rows,
               double* corners) {
    try {
        const cv::Mat image = grayView(gray, width, height);
        const cv::Size pattern(columns, rows);
        std::vector<cv::Point2f> found;
        if (cv::findChessboardCornersSB(image, pattern, found,
                                        cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_ACCURACY)) {
            writeCorners(found, corners);
            return kSectorBased;
        }
        if (!cv::findChessboardCorners(
                image, pattern, found,
                cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
            return kNotFound;
        }
        const int half = refinementHalfWindow(found, columns, rows);
        cv::cornerSubPix(
            image, found, cv::Size(half, half), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.001));
        writeCorners(found, corners);
        return kClassic;
    } catch (const cv::Exception&) {
        return kFailed;
    }
}

// The board the sector-based detector finds when it may grow past
// columns x rows: writes its corners (at most `capacity` of them) and
// shape = {rows, columns} and returns how many there are; 0 when there is
// no such board, -1 when it has more than `capacity` (or on an OpenCV
// error).
int board_grow(const std::uint8_t* gray, int width, int height, int columns, int rows,
               double* corners, int capacity, int* shape) {
    try {
        std::vector<cv::Point2f> found;
        cv::Mat meta;
        if (!cv::findChessboardCornersSB(grayView(gray, width, height), cv::Size(columns, rows),
                                         found, cv::CALIB_CB_LARGER | cv::CALIB_CB_NORMALIZE_IMAGE,
                                         meta) ||
            meta.empty()) {
            return kNotFound;
        }
        const std::size_t count = found.size();
        if (count != static_cast<std::size_t>(meta.rows) * static_cast<std::size_t>(meta.cols) ||
            count > static_cast<std::size_t>(std::max(capacity, 0))) {
            return kFailed;
        }
        writeCorners(found, corners);
        shape[0] = meta.rows;
        shape[1] = meta.cols;
        return static_cast<int>(count);
    } catch (const cv::Exception&) {
        return kFailed;
    }
}

}  // extern "C"
