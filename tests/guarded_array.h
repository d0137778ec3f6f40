// Arrays that touch an inaccessible page: one element read or written past
// the end (or, placed the other way, before the start) faults at once, in
// every build, not only under a sanitizer.
#ifndef UNWARP_TESTS_GUARDED_ARRAY_H
#define UNWARP_TESTS_GUARDED_ARRAY_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace unwarp_test {

enum class Guard { after, before };

template <typename T>
class GuardedArray {
public:
    // `values` copied into an array that ends at (or starts at) a PROT_NONE page.
    GuardedArray(const std::vector<T>& values, Guard guard) : count_(values.size()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count_ * sizeof(T);
        const std::size_t body = (bytes + page - 1) / page * page;
        mapped_bytes_ = body + 2 * page;
        void* mapped = mmap(nullptr, mapped_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        if (mapped == MAP_FAILED) {
            mapped_ = nullptr;
            return;
        }
        mapped_ = static_cast<uint8_t*>(mapped);
        if (body > 0) {
            EXPECT_EQ(mprotect(mapped_ + page, body, PROT_READ | PROT_WRITE), 0);
        }
        uint8_t* start = guard == Guard::after ? mapped_ + page + body - bytes : mapped_ + page;
        data_ = reinterpret_cast<T*>(start);
        if (bytes > 0) std::memcpy(data_, values.data(), bytes);
    }
    ~GuardedArray() {
        if (mapped_ != nullptr) munmap(mapped_, mapped_bytes_);
    }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    T* data() const { return data_; }
    std::size_t size() const { return count_; }
    std::vector<T> values() const { return std::vector<T>(data_, data_ + count_); }

private:
    uint8_t* mapped_ = nullptr;
    std::size_t mapped_bytes_ = 0;
    T* data_ = nullptr;
    std::size_t count_;
};

}  // namespace unwarp_test

#endif
