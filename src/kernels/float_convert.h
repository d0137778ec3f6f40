// Conversions whose out-of-range results are defined bit for bit.
#ifndef UNWARP_FLOAT_CONVERT_H
#define UNWARP_FLOAT_CONVERT_H

#include <cstdint>
#include <cstring>

namespace unwarp {

// Truncates toward zero. A value that does not fit a signed 32-bit integer,
// or is not a number, gives INT32_MIN (the x86 "integer indefinite" value),
// where a plain cast would be undefined.
inline int32_t truncate_to_int32(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Reinterprets a 32-bit pattern as two's complement.
inline int32_t wrap_to_int32(uint32_t bits) {
    int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace unwarp

#endif
