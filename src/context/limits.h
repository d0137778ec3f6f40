// Bounds of every validated parameter: the setters check against them, and
// the fuzzers take them for the parameters they generate and for their
// model of the setters. The unit tests spell the same values out as the
// public header documents them, so that a wrong bound here fails a test.
#ifndef UNWARP_LIMITS_H
#define UNWARP_LIMITS_H

#include <cstdint>

namespace unwarp::limits {

constexpr int32_t kInterpNearest = 0;
constexpr int32_t kInterpBilinear = 1;
constexpr int32_t kInterpBicubic = 2;

constexpr int32_t kToneMin = -64;
constexpr int32_t kToneMax = 63;

constexpr int32_t kFilterNone = 0;
constexpr int32_t kFilterSmooth = 1;
constexpr int32_t kFilterImpulse = 2;
constexpr int32_t kFilterMosaicLock = 3;

// Map indices and source offsets are signed 32-bit values, so no frame or
// map may hold more cells than that type can address.
constexpr int64_t kMaxCells = INT32_MAX;

constexpr bool is_flag(int32_t v) { return v == 0 || v == 1; }

}  // namespace unwarp::limits

#endif
