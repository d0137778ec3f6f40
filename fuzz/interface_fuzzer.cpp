// Decodes the input into a sequence of calls over the whole public
// interface and checks each answer against an independent model of the
// parameters (fuzz/parameter_model.h). Every source, reference and output
// buffer is a heap block of exactly the size the current parameters imply,
// so AddressSanitizer reports any access past it. Calls that must fail
// (null or dead handle, null buffer, unusable tables, a window outside the
// output frame, an allocation that fails on demand) must leave every buffer
// they were given unchanged. Every frame call and rebuild that succeeds is
// repeated in row bands through the parallel extension, with a task count
// and order from the input's hash, and must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "band_runner.h"
#include "context/context.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "parameter_model.h"
#include "process/frame_bands.h"
#include "tables/rebuild.h"
#include "unwarp.h"

namespace {

using unwarp::fuzz::Extent;
using unwarp::fuzz::InputReader;
using unwarp::fuzz::Parameters;
using unwarp::fuzz::Window;
namespace model = unwarp::fuzz;

// Sides of accepted sizes stay small so that one input runs in milliseconds.
constexpr int32_t kMaxSide = 64;
// The output frame has at most kMaxSide^2 cells; a larger window can't fit
// it and must be refused, so its buffer need not be larger than this.
constexpr int64_t kMaxWindowBytes = int64_t{kMaxSide} * kMaxSide;
// Bounds the length of one session, because the loop in run() would otherwise go on for as long as
// a large input supplies bytes.
constexpr int kMaxCalls = 200;

// One heap block of exactly `size` bytes with a known pattern.
class Buffer {
public:
    // Relies on size_ being declared first: members are initialised in declaration order, and both
    // allocations read it. The contents depend on size and seed alone, so two buffers built with
    // equal arguments start out identical, which the banded reruns below need.
    Buffer(int64_t size, uint8_t seed)
        : size_(static_cast<std::size_t>(size)),
          bytes_(new uint8_t[size_]),
          expected_(new uint8_t[size_]) {
        // The xorshift steps below would stay at zero for ever if they started there. They can't:
        // bits 16 to 23 of the seed's product are at most 1, while the constant has 0x37 in that
        // place, so the state starts nonzero for each seed.
        uint32_t state = 0x9E3779B9u ^ (uint32_t{seed} * 0x01000193u);
        // The ramp wraps modulo 256: with seed 3 the bytes run 0, 3, 6 and so on, and byte 86 is
        // 258 - 256 = 2. Seed 0 gives a block of zeros. The noise state advances in both cases but
        // is used from seed 64 up.
        for (std::size_t k = 0; k < size_; ++k) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Seeds below 64 give smooth ramps, the rest noise.
            bytes_[k] = seed < 64 ? static_cast<uint8_t>(k * seed) : static_cast<uint8_t>(state);
        }
        // Takes the snapshot that unchanged() compares with, so a fresh buffer counts as unchanged
        // until something writes a different byte.
        remember();
    }

    uint8_t* data() { return bytes_.get(); }
    // The sizes are compared first, so that memcmp never reads past the shorter block.
    bool same_bytes(const Buffer& other) const {
        return size_ == other.size_ && std::memcmp(bytes_.get(), other.bytes_.get(), size_) == 0;
    }
    void remember() { std::memcpy(expected_.get(), bytes_.get(), size_); }
    bool unchanged() const { return std::memcmp(expected_.get(), bytes_.get(), size_) == 0; }

private:
    // Must stay ahead of the two pointers, whose initialisers use it as the array length.
    std::size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
    std::unique_ptr<uint8_t[]> expected_;
};

// A pair of sizes: mostly small and valid, otherwise one the setters must
// reject (a side of zero or less, or more cells than 32 bits hold).
void size_pair(InputReader& in, int32_t& w, int32_t& h) {
    // Remainders 0 to 2 build a pair that must be refused, 3 and 4 take the default branch. Each
    // branch sets both sides, so callers may pass uninitialised variables.
    switch (in.byte() % 5) {
        case 0:
            // The mask clears the sign bit and leaves 0 to INT32_MAX, so the negation can't
            // overflow and the side ends up zero or negative.
            w = -(in.any_int32() & INT32_MAX);
            h = in.any_int32();
            break;
        case 1:
            w = in.any_int32();
            h = in.flag() ? INT32_MIN : -in.in_range(0, 1000);
            break;
        case 2:
            w = in.in_range(2, 65537);
            // INT32_MAX / w + 1 is the smallest height whose product with w exceeds INT32_MAX. For
            // w = 65536 it is 32767 + 1 = 32768, which makes 2^31 cells. The sum itself fits even
            // at w = 2, where it starts from 1073741824.
            h = INT32_MAX / w + 1 + in.in_range(0, 1000);
            break;
        default:
            w = in.in_range(1, kMaxSide);
            h = in.in_range(1, kMaxSide);
            return;
    }
    // Lets the offending side turn up as width or as height. The valid pairs have returned
    // already, since both of their sides come from the same range.
    if (in.flag()) std::swap(w, h);
}

// 0 or 1 most of the time, any value otherwise.
int32_t flag_or_any(InputReader& in) {
    const uint8_t selector = in.byte();
    // The low two bits choose the kind and bit 2 supplies the flag. Selector 6 (binary 110) gives
    // 1, selector 2 gives 0, and selector 4 has both low bits clear, so a full integer is read
    // from the input.
    return (selector & 3u) != 0 ? (selector >> 2) & 1 : in.any_int32();
}

// Allocation failure on demand. Contexts allocate their tables and scratch
// memory through a hook; the fuzzer installs one that fails a chosen
// request, its state passed as the hook's opaque pointer.
struct AllocationFault {
    int countdown;     // successful requests left before the failing one; -1: none
    bool fired;        // a request failed since the flag was last cleared
    int64_t requests;  // requests seen so far
};

// A countdown of 2 lets two requests through and fails the third. The failing request is counted
// in `requests` too.
void* allocate_or_fail(void* opaque, std::size_t bytes) {
    AllocationFault& fault = *static_cast<AllocationFault*>(opaque);
    ++fault.requests;
    if (fault.countdown == 0) {
        // Back to -1, so that one armed fault fails exactly one request and later ones succeed
        // again.
        fault.countdown = -1;
        fault.fired = true;
        return nullptr;
    }
    if (fault.countdown > 0) --fault.countdown;
    return std::malloc(bytes);
}

// Counterpart of the malloc in allocate_or_fail. The opaque pointer goes unused because releases
// are not counted.
void release_block(void*, void* block) { std::free(block); }

// The position of an entry is part of the input format: run() takes a byte modulo `count`, so with
// 21 calls byte 23 means `quality`. Inserting or reordering entries changes what saved inputs do.
// `count` must stay last.
enum class Call : uint8_t {
    init,
    free,
    quality,
    linear,
    perspective,
    arc,
    uniform,
    cut_in,
    size_origin,
    grid,
    size_target,
    cut_out,
    option,
    update,
    query,
    image,
    image_to_rgb,
    refused_handle,
    null_buffer,
    scene,
    fail_allocation,
    count
};

// Drives one handle and keeps params_ as the model of what it should hold. A typical call reads
// its arguments from the input, works out the expected status from the model, makes the real call,
// compares, and updates the model only if the call was accepted. The expectation has to come
// first, since several of them depend on the parameters in force before the call.
class Session {
public:
    // The handle may be null here, after release(). The destructor's body runs before the members
    // are destroyed, so fault_ is still valid while the context gives back its blocks.
    ~Session() { unwarp_free(handle_); }

    explicit Session(uint32_t hash) : hash_(hash) {}

    void run(InputReader& in) {
        fault_ = AllocationFault{-1, false, 0};
        FUZZ_CHECK(unwarp_init(&handle_) == UNWARP_OK);
        // The hook is stored inside the context, so it can go in only after unwarp_init has
        // produced one.
        install_fault_hook();
        for (int k = 0; k < kMaxCalls && !in.empty(); ++k) {
            call(static_cast<Call>(in.byte() % static_cast<uint8_t>(Call::count)), in);
            // Runs after refused calls as well, so a setter that stores part of its arguments and
            // then reports an error is caught at once.
            check_stored();
        }
    }

private:
    // Stores the address of fault_ in the context, so a Session must stay where it was constructed
    // while its handle is alive.
    void install_fault_hook() {
        static_cast<UnwarpContext*>(handle_)->allocator =
            unwarp::Allocator{allocate_or_fail, release_block, &fault_};
    }

    void call(Call c, InputReader& in) {
        switch (c) {
            case Call::init: return init();
            case Call::free: return release();
            case Call::quality: return quality(in);
            case Call::linear: return linear(in);
            case Call::perspective: return perspective(in);
            case Call::arc: return arc(in);
            case Call::uniform: return uniform(in);
            case Call::cut_in: return cut_in(in);
            case Call::size_origin: return size_origin(in);
            case Call::grid: return grid(in);
            case Call::size_target: return size_target(in);
            case Call::cut_out: return cut_out(in);
            case Call::option: return option(in);
            case Call::update: return update();
            case Call::query: return query(in);
            case Call::image: return image(in);
            case Call::image_to_rgb: return image_to_rgb(in);
            case Call::refused_handle: return refused_handle(in);
            case Call::null_buffer: return null_buffer(in);
            case Call::scene: return scene(in);
            case Call::fail_allocation: return fail_allocation(in);
            // Out of reach, because the modulo in run() yields values below `count`. It is listed
            // so that the switch names each enumerator.
            case Call::count: break;
        }
    }

    // The handle is null from release() until the next init(). Calls made in between must answer
    // UNWARP_E_HANDLE.
    bool live() const { return handle_ != nullptr; }

    // Two conditions from two sources: whether the tables were built is inferred from the
    // allocations seen, whether the parameters allow their use comes from the model.
    bool tables_usable() const { return tables_present_ && model::tables_usable(params_); }

    // Runs a call that may rebuild the tables and notes whether they exist
    // afterwards: a rebuild that allocated without a failure built them, one
    // whose allocation failed left none.
    template <typename Call>
    int32_t rebuilding(Call&& call) {
        // The flag may still be set from an earlier call. Afterwards it tells whether this call
        // met a failure, which update() reads once this function has returned.
        fault_.fired = false;
        const int64_t before = fault_.requests;
        const int32_t status = call();
        // Tested before the request count, because a failing request also raises the count. If
        // call() made no request at all, neither branch runs and the earlier answer stands, for
        // instance after a setter refused its arguments.
        if (fault_.fired) {
            tables_present_ = false;
        } else if (fault_.requests != before) {
            tables_present_ = true;
        }
        return status;
    }

    // Arms a fault for one of the next eight requests; 0 fails the very next one. It stays armed
    // across calls until a request uses it up, so it may hit a rebuild or the scratch memory of a
    // frame call.
    void fail_allocation(InputReader& in) { fault_.countdown = in.byte() % 8; }

    // Status of a call on the current handle: -1 without a live one.
    int32_t expect(int32_t on_live) const { return live() ? on_live : UNWARP_E_HANDLE; }

    // May run with a live handle or a null one. The model returns to its defaults and the check
    // after the call compares the context with them. An armed allocation fault is left as it is.
    void init() {
        FUZZ_CHECK(unwarp_init(&handle_) == UNWARP_OK);
        FUZZ_CHECK(handle_ != nullptr);
        // Without the hook fault_.requests would stand still, and rebuilding() would never notice
        // that tables were built.
        install_fault_hook();
        params_ = Parameters{};
        tables_present_ = false;
        dark_seed_ = -1;
        bright_seed_ = -1;
    }

    // No expect() here, since freeing a null handle also answers UNWARP_OK. params_ keeps its
    // values: calls on the null handle still size their buffers by them, and init() resets them.
    void release() {
        FUZZ_CHECK(unwarp_free(handle_) == UNWARP_OK);
        handle_ = nullptr;
    }

    void quality(InputReader& in) {
        // Half of the draws stay near the small values where modes are accepted or just refused,
        // the rest cover the full range.
        const int32_t mode = in.flag() ? in.in_range(-1, 3) : in.any_int32();
        const int32_t expected = expect(model::expected_quality(mode));
        // The expected status takes no account of allocation failure: a setter answers by its
        // arguments even if the rebuild it triggers runs out of memory. The loss of the tables
        // shows in tables_present_, and later calls are judged by that.
        FUZZ_CHECK(rebuilding([&] { return unwarp_quality(handle_, mode); }) == expected);
        if (expected == UNWARP_OK) params_.interp_mode = mode;
    }

    void linear(InputReader& in) {
        const int32_t strength = in.any_int32();
        const int32_t expected = expect(model::expected_linear(strength));
        FUZZ_CHECK(rebuilding([&] { return unwarp_linear(handle_, strength); }) == expected);
        if (expected == UNWARP_OK) params_.tone_strength = strength;
    }

    void perspective(InputReader& in) {
        // Separate initialisers are evaluated from left to right, so the input bytes map to l, t,
        // r, b with any compiler. Reads placed directly in a call's argument list would have no
        // fixed order.
        const int32_t l = in.any_int32(), t = in.any_int32(), r = in.any_int32(),
                      b = in.any_int32();
        // Any four integers are acceptable, so a live handle must answer UNWARP_OK.
        FUZZ_CHECK(rebuilding([&] { return unwarp_perspective(handle_, l, t, r, b); }) ==
                   expect(UNWARP_OK));
        if (!live()) return;
        params_.persp_left = l;
        params_.persp_top = t;
        params_.persp_right = r;
        params_.persp_bottom = b;
    }

    void arc(InputReader& in) {
        int32_t a[4];
        for (int32_t& v : a) v = in.any_int32();
        FUZZ_CHECK(rebuilding([&] { return unwarp_arc(handle_, a[0], a[1], a[2], a[3]); }) ==
                   expect(UNWARP_OK));
        if (live()) std::memcpy(params_.arc, a, sizeof a);
    }

    // Chooses which references exist; they are (re)made at the exact source
    // size before every frame call.
    void uniform(InputReader& in) {
        const uint8_t choice = in.byte();
        // A reference's seed byte is read only if its bit is set, so the choice also decides how
        // many input bytes this call uses.
        dark_seed_ = (choice & 1u) != 0 ? in.byte() : -1;
        bright_seed_ = (choice & 2u) != 0 ? in.byte() : -1;
        make_references();
    }

    // Rebuilds both blocks from their seeds, so that a reference follows the current source size
    // and keeps its pattern. The former blocks are freed on the way, which is why the new
    // addresses, or null for an absent reference, are handed over before returning.
    void make_references() {
        const int64_t size = model::source_extent(params_).area();
        dark_.reset(dark_seed_ >= 0 ? new Buffer(size, static_cast<uint8_t>(dark_seed_)) : nullptr);
        bright_.reset(bright_seed_ >= 0 ? new Buffer(size, static_cast<uint8_t>(bright_seed_))
                                        : nullptr);
        const uint8_t* dark = dark_ ? dark_->data() : nullptr;
        const uint8_t* bright = bright_ ? bright_->data() : nullptr;
        FUZZ_CHECK(unwarp_uniform(handle_, dark, bright) == expect(UNWARP_OK));
    }

    void cut_in(InputReader& in) {
        const int32_t x = in.any_int32(), y = in.any_int32();
        int32_t w, h;
        size_pair(in, w, h);
        const int32_t expected = expect(model::expected_cut_in(x, y, w, h));
        FUZZ_CHECK(rebuilding([&] { return unwarp_cut_in(handle_, x, y, w, h); }) == expected);
        // A refused call must leave position and size alone together, so none of the four model
        // fields changes.
        if (expected != UNWARP_OK) return;
        params_.cut_in_x = x;
        params_.cut_in_y = y;
        params_.frame_width = w;
        params_.frame_height = h;
    }

    void size_origin(InputReader& in) {
        int32_t w, h;
        size_pair(in, w, h);
        set_size_origin(w, h);
    }

    void set_size_origin(int32_t w, int32_t h) {
        // Judged against the parameters as they stand, so this has to come before the model takes
        // the new size.
        const int32_t expected = expect(model::expected_size_origin(params_, w, h));
        FUZZ_CHECK(rebuilding([&] { return unwarp_size_origin(handle_, w, h); }) == expected);
        if (expected != UNWARP_OK) return;
        params_.origin_width = w;
        params_.origin_height = h;
    }

    void grid(InputReader& in) {
        int32_t g[8];
        for (int32_t& v : g) v = in.flag() ? in.in_range(-2, kMaxSide + 2) : in.any_int32();
        set_grid(g);
    }

    // The reference to an array of eight keeps `sizeof g` at 32 bytes for the copy below. With a
    // plain pointer parameter it would be the size of a pointer.
    void set_grid(const int32_t (&g)[8]) {
        const int32_t expected = expect(model::expected_grid(params_, g));
        FUZZ_CHECK(rebuilding([&] {
                       return unwarp_grid(handle_, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
                   }) == expected);
        if (expected == UNWARP_OK) std::memcpy(params_.grid, g, sizeof g);
    }

    void size_target(InputReader& in) {
        int32_t w, h;
        size_pair(in, w, h);
        set_size_target(w, h);
    }

    void set_size_target(int32_t w, int32_t h) {
        const int32_t expected = expect(model::expected_size_target(w, h));
        FUZZ_CHECK(rebuilding([&] { return unwarp_size_target(handle_, w, h); }) == expected);
        if (expected != UNWARP_OK) return;
        params_.target_width = w;
        params_.target_height = h;
    }

    // A coherent set-up in one step, so that short inputs reach the frame
    // path: an origin size, corners inside it and a target size.
    void scene(InputReader& in) {
        // The origin size goes in first because the corners are judged against the stored
        // parameters. A step that is refused doesn't stop the following ones; each is checked for
        // its own expected answer.
        const int32_t w = in.in_range(1, kMaxSide);
        const int32_t h = in.in_range(1, kMaxSide);
        set_size_origin(w, h);
        int32_t g[8];
        for (int k = 0; k < 8; k += 2) {
            g[k] = in.in_range(0, w);
            g[k + 1] = in.in_range(0, h);
        }
        set_grid(g);
        // Read into a variable first, because two reads inside one argument list could happen in
        // either order and the same input would then mean different sizes.
        const int32_t tw = in.in_range(1, kMaxSide);
        set_size_target(tw, in.in_range(1, kMaxSide));
    }

    void cut_out(InputReader& in) {
        int32_t v[4];
        for (int32_t& x : v) x = in.flag() ? in.in_range(-1, kMaxSide + 1) : in.any_int32();
        const int32_t expected = expect(model::expected_cut_out(params_, v[0], v[1], v[2], v[3]));
        // Called without rebuilding(), unlike the other size setters: the cut-out is not expected
        // to touch the tables, so tables_present_ stays as it was.
        FUZZ_CHECK(unwarp_cut_out(handle_, v[0], v[1], v[2], v[3]) == expected);
        if (expected != UNWARP_OK) return;
        params_.cut_out_x = v[0];
        params_.cut_out_y = v[1];
        params_.cut_out_width = v[2];
        params_.cut_out_height = v[3];
    }

    void option(InputReader& in) {
        const int32_t uniform_enable = in.flag() ? in.byte() % 3 : in.any_int32();
        const int32_t filter = in.flag() ? in.in_range(0, 4) : in.any_int32();
        const int32_t invert = flag_or_any(in), swap = flag_or_any(in);
        const int32_t mirror_x = flag_or_any(in), mirror_y = flag_or_any(in);
        // The model judges the four flags alone. Any uniform_enable and any filter value is
        // therefore expected to be accepted and stored unchanged.
        const int32_t expected = expect(model::expected_option(invert, swap, mirror_x, mirror_y));
        FUZZ_CHECK(rebuilding([&] {
                       return unwarp_option(handle_, uniform_enable, filter, invert, swap, mirror_x,
                                            mirror_y);
                   }) == expected);
        if (expected != UNWARP_OK) return;
        params_.uniform_enable = uniform_enable;
        params_.filter_mode = filter;
        params_.invert = invert;
        params_.swap_axes = swap;
        params_.mirror_x = mirror_x;
        params_.mirror_y = mirror_y;
    }

    void update() {
        const int32_t status = rebuilding([&] { return unwarp_update(handle_); });
        // Has to follow the call, since rebuilding() clears the flag and the rebuild may set it.
        // Unlike the setters, unwarp_update reports a failed allocation.
        const int32_t built = fault_.fired ? UNWARP_E_NOMEM : UNWARP_OK;
        // The order of precedence is handle, then target size, then memory: a null handle answers
        // UNWARP_E_HANDLE whatever the parameters are, and a target width of 0 answers
        // UNWARP_E_PARAM.
        FUZZ_CHECK(status == expect(params_.target_width > 0 ? built : UNWARP_E_PARAM));
        if (status == UNWARP_OK) rebuild_in_bands();
    }

    // The extension's runs take no part in the allocation faults.
    template <typename Call>
    int32_t without_faults(Call&& call) {
        // Saves the whole state, the request count included. If a fault was armed with countdown
        // 3, the banded run may allocate freely and the next ordinary call still finds 3.
        const AllocationFault saved = fault_;
        fault_.countdown = -1;
        const int32_t status = call();
        fault_ = saved;
        return status;
    }

    unwarp::BandRunner bands(unwarp::fuzz::BandRunnerState& runner) {
        // Steps the hash modulo 2^32 for each banded run, so that successive runs get new seeds.
        // No input bytes are spent on this, so the banded checks don't shift how the rest of the
        // input is decoded.
        hash_ = hash_ * 2654435761u + 0x9E3779B9u;
        runner.seed = hash_;
        return unwarp::fuzz::fuzz_bands(runner);
    }

    // The rebuild once more in bands, into the tables it just built.
    void rebuild_in_bands() {
        UnwarpContext& ctx = *static_cast<UnwarpContext*>(handle_);
        const std::size_t cells = static_cast<std::size_t>(ctx.target_width) *
                                  static_cast<std::size_t>(ctx.target_height);
        // Copies are needed because the banded rebuild writes into the very arrays that hold the
        // expected values.
        const std::vector<int32_t> map(ctx.map, ctx.map + cells);
        const std::vector<uint8_t> fx(ctx.frac_x, ctx.frac_x + cells),
            fy(ctx.frac_y, ctx.frac_y + cells);
        const std::vector<uint8_t> tone(ctx.tone_table, ctx.tone_table + 256);
        const int64_t lower = ctx.clamp_lower, upper = ctx.clamp_upper;
        // Overwrites the finished map, so that a row which no band fills keeps 0x7B7B7B7B and
        // fails the comparison instead of passing with its old contents.
        std::memset(ctx.map, 0x7B, cells * sizeof(int32_t));
        unwarp::fuzz::BandRunnerState runner{0};
        const unwarp::BandRunner split = bands(runner);
        FUZZ_CHECK(without_faults([&] { return unwarp::rebuild(ctx, &split); }) == UNWARP_OK);
        FUZZ_CHECK(std::memcmp(map.data(), ctx.map, cells * sizeof(int32_t)) == 0);
        FUZZ_CHECK(std::memcmp(fx.data(), ctx.frac_x, cells) == 0 &&
                   std::memcmp(fy.data(), ctx.frac_y, cells) == 0);
        FUZZ_CHECK(std::memcmp(tone.data(), ctx.tone_table, 256) == 0);
        // The clamp bounds describe the whole map, so splitting the work into bands must not
        // change them.
        FUZZ_CHECK(ctx.clamp_lower == lower && ctx.clamp_upper == upper);
    }

    void query(InputReader& in) {
        const Extent frame = model::output_extent(params_);
        const Window window = model::output_window(params_);
        int32_t x, y;
        if (in.flag()) {
            x = in.in_range(-1, kMaxSide + 1);
            y = in.in_range(-1, kMaxSide + 1);
        } else {
            x = in.any_int32();
            y = in.any_int32();
        }
        // The coordinates count from the window's corner, but the limits are those of the whole
        // output frame. With window.x = 10, x = -1 means column 9 and is still valid.
        const int64_t column = window.x + x;
        const int64_t row = window.y + y;
        const bool inside = column >= 0 && column < frame.width && row >= 0 && row < frame.height;
        const int32_t expected = expect(inside && tables_usable() ? UNWARP_OK : UNWARP_E_PARAM);

        // -7 can't be a real answer, as coordinates must be at least 0, so it shows whether a
        // refused call wrote to the results.
        int32_t src_x = -7, src_y = -7;
        FUZZ_CHECK(unwarp_get_ori_offset(handle_, x, y, &src_x, &src_y) == expected);
        if (expected != UNWARP_OK) {
            FUZZ_CHECK(src_x == -7 && src_y == -7);
            return;
        }
        const Extent source = model::source_extent(params_);
        // The exact source position is not modelled here; the check is that the answer lies inside
        // the source frame.
        FUZZ_CHECK(src_x >= 0 && src_x < source.width);
        FUZZ_CHECK(src_y >= 0 && src_y < source.height);
    }

    // What a frame call on the current parameters must answer once its
    // handle and buffers passed their checks, given whether an allocation
    // failed during it (the filter's scratch memory).
    int32_t expected_frame_status(bool allocation_failed) const {
        // Unusable tables or a bad window take precedence over a failed allocation.
        if (!tables_usable() || !model::window_inside_output(params_)) return UNWARP_E_PARAM;
        return allocation_failed ? UNWARP_E_NOMEM : UNWARP_OK;
    }

    int64_t window_bytes() const {
        const Window w = model::output_window(params_);
        const int64_t area = w.width * w.height;
        // A window of 100 x 100 would need 10000 bytes but gets 4096. That is enough only because
        // prepare_frame_call() checks that so large a window must be refused.
        return area < kMaxWindowBytes ? area : kMaxWindowBytes;
    }

    // Must run before the buffers of a frame call are made. Setters may have changed the source
    // size since the references were last built, and an old block could then be too small or too
    // large.
    void prepare_frame_call() {
        if (live() && (dark_seed_ >= 0 || bright_seed_ >= 0)) make_references();
        const Window w = model::output_window(params_);
        if (w.width * w.height > kMaxWindowBytes)
            FUZZ_CHECK(expected_frame_status(false) != UNWARP_OK);
    }

    void image(InputReader& in) {
        prepare_frame_call();
        const uint8_t src_seed = in.byte();
        const uint8_t dst_seed = in.byte();
        Buffer src(model::source_extent(params_).area(), src_seed);
        Buffer dst(window_bytes(), dst_seed);
        // Cleared by hand, since this call doesn't go through rebuilding() and an earlier failure
        // may have left the flag set.
        fault_.fired = false;
        const int32_t status = unwarp_image(handle_, src.data(), dst.data());
        const int32_t expected = expect(expected_frame_status(fault_.fired));
        FUZZ_CHECK(status == expected);
        // The source must be intact only after a refusal. A successful call may condition it in
        // place, so its final bytes are compared with those of the banded run further down.
        if (expected != UNWARP_OK) {
            FUZZ_CHECK(src.unchanged());
            FUZZ_CHECK(dst.unchanged());
        }
        check_references_unchanged();
        // From here on the window fits the output frame, so window_bytes() is its exact area and
        // not the capped value.
        if (status != UNWARP_OK) return;
        // The same frame in bands.
        Buffer banded_src(model::source_extent(params_).area(), src_seed);
        Buffer banded_dst(window_bytes(), dst_seed);
        unwarp::fuzz::BandRunnerState runner{0};
        const unwarp::BandRunner split = bands(runner);
        FUZZ_CHECK(without_faults([&] {
                       return unwarp::image_in_bands(*static_cast<UnwarpContext*>(handle_),
                                                     banded_src.data(), banded_dst.data(), &split);
                   }) == UNWARP_OK);
        // Equal seeds gave both runs the same starting bytes, so this also covers bytes that a run
        // leaves alone, in the source as well as in the output.
        FUZZ_CHECK(banded_src.same_bytes(src) && banded_dst.same_bytes(dst));
        // The same frame left untouched, through a copy in bands.
        const std::size_t width = static_cast<std::size_t>(model::source_extent(params_).width);
        Buffer untouched_src(model::source_extent(params_).area(), src_seed);
        Buffer untouched_dst(window_bytes(), dst_seed);
        // Reseeds the same runner state for another split. The previous runner is not used after
        // this.
        const unwarp::BandRunner again = bands(runner);
        FUZZ_CHECK(without_faults([&] {
                       return unwarp::image_strided_in_bands(
                           *static_cast<UnwarpContext*>(handle_),
                           unwarp::SourceRows{untouched_src.data(), width},
                           unwarp::OutputRows{
                               untouched_dst.data(),
                               static_cast<std::size_t>(model::output_window(params_).width)},
                           &again);
                   }) == UNWARP_OK);
        // This path must leave the source as it was and still produce the output of the call that
        // works in place.
        FUZZ_CHECK(untouched_src.unchanged() && untouched_dst.same_bytes(dst));
    }

    void image_to_rgb(InputReader& in) {
        prepare_frame_call();
        // A braced list is evaluated from left to right, so the four seeds are read in a fixed
        // order.
        const uint8_t seeds[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        Buffer src(model::source_extent(params_).area(), seeds[0]);
        Buffer red(window_bytes(), seeds[1]);
        Buffer green(window_bytes(), seeds[2]);
        Buffer blue(window_bytes(), seeds[3]);
        fault_.fired = false;
        const int32_t status =
            unwarp_image_to_rgb(handle_, src.data(), red.data(), green.data(), blue.data());
        const int32_t expected = expect(expected_frame_status(fault_.fired));
        FUZZ_CHECK(status == expected);
        if (expected != UNWARP_OK) FUZZ_CHECK(src.unchanged());
        // Colour output exists for nearest sampling only.
        if (expected != UNWARP_OK || params_.interp_mode != 0) {
            FUZZ_CHECK(red.unchanged() && green.unchanged() && blue.unchanged());
        }
        check_references_unchanged();
        if (status != UNWARP_OK) return;
        // The same frame in bands.
        Buffer banded_src(model::source_extent(params_).area(), seeds[0]);
        Buffer banded_red(window_bytes(), seeds[1]);
        Buffer banded_green(window_bytes(), seeds[2]);
        Buffer banded_blue(window_bytes(), seeds[3]);
        unwarp::fuzz::BandRunnerState runner{0};
        const unwarp::BandRunner split = bands(runner);
        FUZZ_CHECK(
            without_faults([&] {
                return unwarp::image_to_rgb_in_bands(
                    *static_cast<UnwarpContext*>(handle_), banded_src.data(),
                    unwarp::PlaneRow{banded_red.data(), banded_green.data(), banded_blue.data()},
                    &split);
            }) == UNWARP_OK);
        FUZZ_CHECK(banded_src.same_bytes(src) && banded_red.same_bytes(red) &&
                   banded_green.same_bytes(green) && banded_blue.same_bytes(blue));
        // The same frame left untouched, the planes interleaved as R G B.
        const std::size_t width = static_cast<std::size_t>(model::source_extent(params_).width);
        const std::size_t pixels = static_cast<std::size_t>(window_bytes());
        Buffer untouched_src(model::source_extent(params_).area(), seeds[0]);
        Buffer interleaved(3 * window_bytes(), seeds[1]);
        const unwarp::BandRunner again = bands(runner);
        FUZZ_CHECK(without_faults([&] {
                       return unwarp::image_to_interleaved_in_bands(
                           *static_cast<UnwarpContext*>(handle_),
                           unwarp::SourceRows{untouched_src.data(), width},
                           unwarp::OutputRows{
                               interleaved.data(),
                               3 * static_cast<std::size_t>(model::output_window(params_).width)},
                           unwarp::PixelOrder::rgb, &again);
                   }) == UNWARP_OK);
        FUZZ_CHECK(untouched_src.unchanged());
        // For the other sampling modes the call succeeds without writing any colour, so the
        // interleaved buffer must still hold its initial pattern.
        if (params_.interp_mode != 0) {
            FUZZ_CHECK(interleaved.unchanged());
            return;
        }
        const uint8_t* written = interleaved.data();
        for (std::size_t k = 0; k < pixels; ++k) {
            // Pixel k occupies bytes 3k to 3k + 2: pixel 2 has red at 6, green at 7 and blue at 8.
            FUZZ_CHECK(written[3 * k] == red.data()[k] && written[3 * k + 1] == green.data()[k] &&
                       written[3 * k + 2] == blue.data()[k]);
        }
    }

    // The references are inputs, so a frame call must not alter them whether it succeeds or fails.
    void check_references_unchanged() const {
        if (dark_) FUZZ_CHECK(dark_->unchanged());
        if (bright_) FUZZ_CHECK(bright_->unchanged());
    }

    static int32_t refused_call(uint8_t which, void* h, Buffer& src, Buffer& out, int32_t& src_x,
                                int32_t& src_y) {
        switch (which) {
            case 0: return unwarp_quality(h, 0);
            case 1: return unwarp_linear(h, 0);
            case 2: return unwarp_perspective(h, 1, 2, 3, 4);
            case 3: return unwarp_arc(h, 1, 2, 3, 4);
            case 4: return unwarp_uniform(h, src.data(), out.data());
            case 5: return unwarp_cut_in(h, 0, 0, 8, 8);
            case 6: return unwarp_size_origin(h, 8, 8);
            case 7: return unwarp_grid(h, 0, 0, 0, 0, 0, 0, 0, 0);
            case 8: return unwarp_size_target(h, 8, 8);
            case 9: return unwarp_cut_out(h, 0, 0, 4, 4);
            case 10: return unwarp_option(h, 0, 0, 0, 0, 0, 0);
            case 11: return unwarp_update(h);
            case 12: return unwarp_get_ori_offset(h, 0, 0, &src_x, &src_y);
            case 13: return unwarp_image(h, src.data(), out.data());
            // Reached for 14, since the caller deals with 15 itself. One block serves as all three
            // planes, as nothing may be written to it.
            default: return unwarp_image_to_rgb(h, src.data(), out.data(), out.data(), out.data());
        }
    }

    // Every function given a null handle, or a record that is not live,
    // answers -1 (unwarp_free: 0) and touches neither the record nor any
    // buffer.
    void refused_handle(InputReader& in) {
        UnwarpContext* dead = nullptr;
        if (in.flag()) {
            // Zeroed memory, so the record's contents are defined before they are copied and
            // compared.
            dead = static_cast<UnwarpContext*>(std::calloc(1, sizeof(UnwarpContext)));
            FUZZ_CHECK(dead != nullptr);
            dead->initialized = in.flag() ? 0 : in.any_int32();
            // 1 is the mark of a live context, which check_stored() relies on, so a random value
            // must not happen to equal it.
            if (dead->initialized == 1) dead->initialized = 2;
        }
        unsigned char dead_copy[sizeof(UnwarpContext)] = {};
        if (dead != nullptr) std::memcpy(dead_copy, dead, sizeof dead_copy);

        Buffer src(kMaxSide, in.byte());
        Buffer out(kMaxSide, in.byte());
        int32_t src_x = -7, src_y = -7;
        void* h = dead;
        const uint8_t which = in.byte() % 16;
        if (which == 15) {
            // Must answer UNWARP_OK without releasing the record, which is still read and freed
            // below.
            FUZZ_CHECK(unwarp_free(h) == UNWARP_OK);
        } else {
            FUZZ_CHECK(refused_call(which, h, src, out, src_x, src_y) == UNWARP_E_HANDLE);
        }
        FUZZ_CHECK(src_x == -7 && src_y == -7);
        FUZZ_CHECK(src.unchanged() && out.unchanged());
        if (dead != nullptr) {
            // Compares the whole record byte by byte, so a change to any field counts.
            FUZZ_CHECK(std::memcmp(dead_copy, dead, sizeof dead_copy) == 0);
            std::free(dead);
        }
    }

    // A null buffer or result pointer is refused with -4 before anything
    // is conditioned or written (a null handle still answers -1 first).
    void null_buffer(InputReader& in) {
        // One selector in eight tests unwarp_init, which has no handle to check and refuses a null
        // result pointer.
        if (in.byte() % 8 == 0) {
            FUZZ_CHECK(unwarp_init(nullptr) == UNWARP_E_BUFFER);
            return;
        }
        prepare_frame_call();
        Buffer src(model::source_extent(params_).area(), in.byte());
        Buffer red(window_bytes(), in.byte());
        Buffer green(window_bytes(), in.byte());
        Buffer blue(window_bytes(), in.byte());
        // Bit k of `missing` makes buffer k null; at least one of them is.
        uint8_t missing = in.byte() & 15u;
        if (missing == 0) missing = 1;
        // With missing = 5 (binary 0101) buffers 0 and 2, the source and green, are passed as null
        // and the other two are real.
        auto pass = [&](int k, Buffer& b) {
            return ((unsigned{missing} >> k) & 1u) != 0 ? nullptr : b.data();
        };
        switch (in.byte() % 3) {
            case 0:
                // UNWARP_E_BUFFER is expected even if the tables or the window would also be
                // refused: buffers are checked after the handle and before the parameters.
                FUZZ_CHECK(unwarp_image_to_rgb(handle_, pass(0, src), pass(1, red), pass(2, green),
                                               pass(3, blue)) == expect(UNWARP_E_BUFFER));
                break;
            case 1:
                // This call takes buffers 0 and 1 only. If neither is marked, red is made null:
                // missing = 8 becomes 10.
                if ((missing & 3u) == 0) missing |= 2u;
                FUZZ_CHECK(unwarp_image(handle_, pass(0, src), pass(1, red)) ==
                           expect(UNWARP_E_BUFFER));
                break;
            default: {
                // Here bits 0 and 1 stand for the two result pointers. At least one must be null,
                // so missing = 4 becomes 5 and the x pointer is dropped.
                if ((missing & 3u) == 0) missing |= 1u;
                int32_t src_x = -7, src_y = -7;
                int32_t* rx = (missing & 1u) != 0 ? nullptr : &src_x;
                int32_t* ry = (missing & 2u) != 0 ? nullptr : &src_y;
                FUZZ_CHECK(unwarp_get_ori_offset(handle_, 0, 0, rx, ry) == expect(UNWARP_E_BUFFER));
                // The pointer that was not null must not have been written either.
                FUZZ_CHECK(src_x == -7 && src_y == -7);
                break;
            }
        }
        FUZZ_CHECK(src.unchanged() && red.unchanged() && green.unchanged() && blue.unchanged());
    }

    // What the context holds must be exactly what the accepted calls set.
    void check_stored() const {
        if (!live()) return;
        const auto& c = *static_cast<const UnwarpContext*>(handle_);
        const Parameters& p = params_;
        FUZZ_CHECK(c.initialized == 1);
        FUZZ_CHECK(c.interp_mode == p.interp_mode && c.tone_strength == p.tone_strength);
        FUZZ_CHECK(c.cut_in_x == p.cut_in_x && c.cut_in_y == p.cut_in_y);
        FUZZ_CHECK(c.frame_width == p.frame_width && c.frame_height == p.frame_height);
        FUZZ_CHECK(c.origin_width == p.origin_width && c.origin_height == p.origin_height);
        FUZZ_CHECK(std::memcmp(c.grid, p.grid, sizeof p.grid) == 0);
        FUZZ_CHECK(c.target_width == p.target_width && c.target_height == p.target_height);
        FUZZ_CHECK(c.cut_out_x == p.cut_out_x && c.cut_out_y == p.cut_out_y);
        FUZZ_CHECK(c.cut_out_width == p.cut_out_width && c.cut_out_height == p.cut_out_height);
        FUZZ_CHECK(c.persp_left == p.persp_left && c.persp_top == p.persp_top);
        FUZZ_CHECK(c.persp_right == p.persp_right && c.persp_bottom == p.persp_bottom);
        FUZZ_CHECK(std::memcmp(c.arc, p.arc, sizeof p.arc) == 0);
        FUZZ_CHECK(c.uniform_enable == p.uniform_enable && c.filter_mode == p.filter_mode);
        FUZZ_CHECK(c.invert == p.invert && c.swap_axes == p.swap_axes);
        FUZZ_CHECK(c.mirror_x == p.mirror_x && c.mirror_y == p.mirror_y);
        // Ties the library's own view of its tables to the one inferred from allocations, so a
        // wrong inference in rebuilding() would also surface here.
        FUZZ_CHECK(unwarp::tables_usable(c) == tables_usable());
    }

    AllocationFault fault_{-1, false, 0};  // outlives handle_, whose hook points here
    void* handle_ = nullptr;
    Parameters params_{};
    // Changed by rebuilding() and init() only. A call that can build or drop the tables must
    // therefore go through rebuilding().
    bool tables_present_ = false;
    uint32_t hash_;  // where the extension's task counts and orders come from
    // -1 means no reference. The type is int because a byte seed may be any value from 0 to 255,
    // which leaves no spare value in uint8_t.
    int dark_seed_ = -1;
    int bright_seed_ = -1;
    // Own the blocks whose addresses unwarp_uniform received, so they have to live until the next
    // make_references() or the end of the session.
    std::unique_ptr<Buffer> dark_;
    std::unique_ptr<Buffer> bright_;
};

}  // namespace

// A new Session for each input keeps state from leaking between runs in the same process, so a
// saved input replays alone. The hash covers the whole input and is taken before any of it is
// decoded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    Session session(unwarp::fuzz::input_hash(data, size));
    session.run(in);
    return 0;
}
