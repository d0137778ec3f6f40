// Decodes a fuzzer input into integers. Once the bytes run out every read
// returns 0, so any prefix of an input is itself a valid input.
#ifndef UNWARP_FUZZ_INPUT_READER_H
#define UNWARP_FUZZ_INPUT_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unwarp::fuzz {

// A cursor over bytes it does not own, which must outlive it. Only byte() moves it forward and the
// wider readers are built on byte(), so the order and kind of the reads make up the input format:
// adding or swapping one changes what saved inputs mean.
class InputReader {
public:
    InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }

    uint8_t byte() {
        if (size_ == 0) return 0;
        const uint8_t value = *data_;
        ++data_;
        --size_;
        return value;
    }

    // The first byte read is the most significant, so FF FF FF FE gives -2. memcpy carries the bit
    // pattern over without a narrowing conversion.
    int32_t raw_int32() {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = (bits << 8) | byte();
        int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A value in [low, high]; high - low must be below 2^16.
    int32_t in_range(int32_t low, int32_t high) {
        // At most 65536 when the precondition holds, so the two bytes in pick can reach each
        // value. For in_range(-8, 72) the span is 81, and the bytes 0 and 100 give 100 % 81 = 19,
        // hence 11. An exhausted input gives low.
        const uint32_t span = static_cast<uint32_t>(high - low) + 1u;
        const uint32_t pick = (uint32_t{byte()} << 8) | byte();
        return low + static_cast<int32_t>(pick % span);
    }

    bool flag() { return (byte() & 1u) != 0; }

    // Any 32-bit value, biased towards the boundaries where validation and
    // arithmetic tend to go wrong.
    int32_t any_int32() {
        static constexpr int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1,
                                             -65536,    -361,
                                             -360,      -359,
                                             -181,      -180,
                                             -179,      -91,
                                             -90,       -89,
                                             -65,       -64,
                                             -2,        -1,
                                             0,         1,
                                             2,         3,
                                             4,         5,
                                             63,        64,
                                             89,        90,
                                             91,        179,
                                             180,       181,
                                             359,       360,
                                             361,       46340,
                                             46341,     65535,
                                             65536,     INT32_MAX - 1,
                                             INT32_MAX};
        // The selector picks one of four sources with equal weight. An exhausted input selects
        // case 0 and then entry 0, so the result there is INT32_MIN and not 0.
        const uint8_t selector = byte();
        switch (selector % 4) {
            case 0: return kEdges[byte() % (sizeof kEdges / sizeof kEdges[0])];
            case 1: return in_range(-8, 72);
            case 2: return in_range(-400, 400);
            default: return raw_int32();
        }
    }

private:
    const uint8_t* data_;
    std::size_t size_;
};

}  // namespace unwarp::fuzz

#endif
