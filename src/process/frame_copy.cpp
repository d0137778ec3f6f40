// Claiming the context's kept frame copy, or a block of the call's own.
#include "process/frame_copy.h"

namespace unwarp {

uint8_t* FrameCopy::acquire(std::size_t bytes) {
    int32_t free_value = 0;
    // Acquire ordering pairs with the release store in the destructor, so the new holder sees the
    // block and size left by the previous one.
    if (__atomic_compare_exchange_n(&ctx_.frame_copy_claimed, &free_value, 1, false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        claimed_ = true;
        // A larger block is reused as it is; growing discards the old contents. After a failed
        // allocation the size is 0, and the next claimant tries again.
        if (ctx_.frame_copy == nullptr || ctx_.frame_copy_bytes < bytes) {
            release_frame_copy(ctx_);
            ctx_.frame_copy = static_cast<uint8_t*>(ctx_.allocate(bytes));
            ctx_.frame_copy_bytes = ctx_.frame_copy != nullptr ? bytes : 0;
        }
        return ctx_.frame_copy;
    }
    own_ = static_cast<uint8_t*>(ctx_.allocate(bytes));
    return own_;
}

FrameCopy::~FrameCopy() {
    if (own_ != nullptr) ctx_.release(own_);
    // The kept block stays allocated for later calls.
    if (claimed_) __atomic_store_n(&ctx_.frame_copy_claimed, 0, __ATOMIC_RELEASE);
}

void release_frame_copy(UnwarpContext& ctx) {
    if (ctx.frame_copy != nullptr) ctx.release(ctx.frame_copy);
    ctx.frame_copy = nullptr;
    ctx.frame_copy_bytes = 0;
}

}  // namespace unwarp
