// Every class of bad input: a one-line message naming the problem, the
// class's exit status, and no output file (nor a temporary one) left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

// One row of the table that drives the parameterised test below: how to set up a bad run, and the
// exit status and message it must end with. The rows are built when the suite is instantiated,
// before a scratch folder exists, so the arguments are kept as a function. The test body writes
// in.png, calls that function, records the folder's entries, runs the tool and compares. Files a
// row needs must therefore be created inside its function, or they would count as left behind.
struct BadInputCase {
    using Arguments = std::function<std::vector<std::string>(const ScratchDir&)>;
    // Having a constructor lets a row stop after the message. The two optional values are
    // positional, so a row that wants only a shell prefix must still pass 0 for the memory, as
    // output_beyond_file_size_limit does.
    BadInputCase(const char* case_name, Arguments make_arguments, int code, std::string text,
                 int memory_mb = 0, std::string prefix = "")
        : name(case_name),
          arguments(std::move(make_arguments)),
          exit_code(code),
          message(std::move(text)),
          memory_limit_mb(memory_mb),
          shell_prefix(std::move(prefix)) {}

    // A borrowed pointer, which the rows fill with string literals, so it stays valid for the
    // whole run. It also becomes the last part of the test's name, so it must be unique within its
    // suite and hold only letters, digits and underscores.
    const char* name;
    // Writes whatever the case needs into the folder (in.png, a valid
    // 16 x 12 input, is always there) and returns the arguments.
    std::function<std::vector<std::string>(const ScratchDir&)> arguments;
    // Compared for equality, so a run that fails for another reason than the intended one shows up
    // even if its message happens to match.
    int exit_code;
    // Searched for anywhere in standard error. A fragment may end in a newline to pin the end of
    // the line: calibration_long_bad_value does so to show that nothing follows the shortened
    // value.
    std::string message;       // part of the one-line message
    // The rows that set it use 256 or 512, to show that a huge input or map is refused without the
    // memory it claims. With 0 the row asks for no cap.
    int memory_limit_mb = 0;   // see RunOptions
    // Shell text such as "ulimit -f 1; trap '' XFSZ; ". The trap matters: a write past the file
    // size limit raises a signal that kills the process by default, and only with the signal
    // ignored does the write fail with an error the tool can report.
    std::string shell_prefix;  // see RunOptions
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInputCase. Without it a failing row would be printed as the raw bytes of the object.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// The arguments for in.png -> out.png with `flags` in front.
std::function<std::vector<std::string>(const ScratchDir&)> with_flags(
    std::vector<std::string> flags) {
    // Captured by value because the function runs long after with_flags has returned. For example,
    // with_flags({"--tone", "64"}) yields --tone, 64, then the paths of in.png and out.png in the
    // folder of the running test.
    return [flags](const ScratchDir& scratch) {
        // The captured vector is const inside the lambda, so the paths are appended to a copy, and
        // a second call would start from the same flags.
        std::vector<std::string> arguments = flags;
        arguments.push_back(scratch.path("in.png"));
        arguments.push_back(scratch.path("out.png"));
        return arguments;
    };
}

// The arguments for `input` (written by `write`) -> out.png.
std::function<std::vector<std::string>(const ScratchDir&)> with_input(
    const std::string& input, std::function<void(const std::string&)> write) {
    // `input` is a bare file name, resolved against the folder only when the test runs. The rows
    // quote that name in the message they expect.
    return [input, write](const ScratchDir& scratch) {
        // The file is written here, while the arguments are being made, so it is already among the
        // entries the test records before the run.
        write(scratch.path(input));
        return std::vector<std::string>{scratch.path(input), scratch.path("out.png")};
    };
}

// The arguments for `flags`, then `input` (written by `write`) -> out.png.
std::function<std::vector<std::string>(const ScratchDir&)> with_input_and_flags(
    const std::string& input, std::vector<std::string> flags,
    std::function<void(const std::string&)> write) {
    // The flags come first and the two paths last, the same order as in with_flags, so the row
    // differs from a plain run only in its flags and its input.
    return [input, flags, write](const ScratchDir& scratch) {
        write(scratch.path(input));
        std::vector<std::string> arguments = flags;
        // Both paths go in with one insert at the end, input before output, since the tool tells
        // the two apart by position.
        arguments.insert(arguments.end(), {scratch.path(input), scratch.path("out.png")});
        return arguments;
    };
}

// The arguments for in.png -> out.png with the calibration file c.json
// holding `text` (none when empty).
std::function<std::vector<std::string>(const ScratchDir&)> with_calibration(
    const std::string& text) {
    // The path of c.json is passed whether or not the file was written. That is how an empty text
    // stands for a missing file, which calibration_missing expects to be reported as one that
    // cannot be opened.
    return [text](const ScratchDir& scratch) {
        if (!text.empty()) write_text_file(scratch.path("c.json"), text);
        return std::vector<std::string>{"--calibration", scratch.path("c.json"),
                                        scratch.path("in.png"), scratch.path("out.png")};
    };
}

// As with_calibration, but c.json is written even when `text` is empty.
std::function<std::vector<std::string>(const ScratchDir&)> with_calibration_text_file(
    const std::string& text) {
    // An empty text here gives a file that exists and holds zero bytes. The tool must tell that
    // apart from a missing one: the expected message is "is empty" and not "cannot open".
    return [text](const ScratchDir& scratch) {
        write_text_file(scratch.path("c.json"), text);
        return std::vector<std::string>{"--calibration", scratch.path("c.json"),
                                        scratch.path("in.png"), scratch.path("out.png")};
    };
}

// A calibration file `levels` deep: the object, then arrays around 1.
std::string grid_nested(std::size_t levels) {
    // The object counts as the first level, so there are levels - 1 arrays: grid_nested(3) is
    // {"grid": [[1]]}. `levels` must be at least 1, because the subtraction is unsigned and 0
    // would wrap round to an enormous count.
    return "{\"grid\": " + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "}";
}

// Uniform noise, which deflate can't shrink.
Image noise_image(int32_t width, int32_t height) {
    // One channel, so there is one sample a pixel: 256 x 128 gives 32768 bytes of noise before
    // compression.
    Image image(width, height, 1);
    // A fixed seed makes the image the same in each run, so a cut at a given byte lands in the
    // same place each time.
    uint32_t state = 7;
    for (uint8_t& sample : image.samples) {
        // A linear congruential step. The arithmetic is unsigned and wraps modulo 2^32 by design;
        // with a signed type the overflow would be undefined.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which deflate could exploit. From the seed 7 the first state is 1025555898, and
        // shifting it right by 24 gives the sample 61.
        sample = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

// A small JPEG whose frame header is changed to the precision and size given.
std::function<void(const std::string&)> jpeg_with_frame(int precision, int width, int height) {
    // Returns a writer of the shape with_input expects. It lets the JPEG writer produce a
    // well-formed file under a second name, reads that back and patches the bytes, so that only
    // the frame header is out of the ordinary.
    return [=](const std::string& p) {
        write_jpeg_file(p + ".small", ramp_image(16, 16));
        std::string bytes = read_text_file(p + ".small");
        // The helper file goes before the entries are recorded, leaving only the patched JPEG and
        // in.png in the folder.
        std::remove((p + ".small").c_str());
        // The two bytes are the marker itself, so the offsets below count from 0xFF. The literal
        // holds no zero byte, which would end it early in this call.
        const std::size_t frame = bytes.find("\xFF\xC0");  // baseline frame header
        // A fatal assertion leaves only the function it stands in, here the lambda. The test would
        // then go on without the file at p, with this failure already recorded.
        ASSERT_NE(frame, std::string::npos);
        // Marker, length (2), precision (1), then height and width (2 each).
        bytes[frame + 4] = static_cast<char>(precision);
        // JPEG stores sizes with the high byte first, and the height before the width, the reverse
        // of this function's parameters. A width of 65535 becomes FF FF and a height of 16 becomes
        // 00 10.
        bytes[frame + 5] = static_cast<char>(height >> 8);
        bytes[frame + 6] = static_cast<char>(height & 0xFF);
        bytes[frame + 7] = static_cast<char>(width >> 8);
        bytes[frame + 8] = static_cast<char>(width & 0xFF);
        // The compressed data still describes 16 x 16 pixels. That doesn't matter to the rows
        // using this, since libjpeg refuses these headers before it decodes a sample.
        write_text_file(p, bytes);
    };
}

// Exit statuses by kind of failure: the command line or calibration file, including outputs that
// would overwrite an input; an input that can't be read as an image or yields no frame; an image
// of the wrong size; parameter values that are refused; and failures while processing or writing.
constexpr int kUsage = 2, kBadImage = 3, kSizeMismatch = 4, kRejected = 5, kFailed = 6;

// The fixture adds nothing of its own. It ties the parameter type to a name, so that the Classes
// and Threads suites below run through the same test body.
class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// The order of the steps matters: in.png first, since rows link to it or name it; then the row's
// function, which may create files; then the record of entries; and only then the tool.
TEST_P(BadInput, ReportsOneLineAndLeavesNoOutput) {
    const BadInputCase& c = GetParam();
    ScratchDir scratch;
    // A ramp of 16 x 12 pixels. The size is part of many expected messages, such as "the
    // parameters imply a 16x12 source frame", and rows choose values just outside it, so changing
    // it means changing those rows.
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    // This call does more than build strings: it also writes the files, folders and links the row
    // needs. It must be made once, and before the entries are recorded.
    const std::vector<std::string> arguments = c.arguments(scratch);
    // Taken as late as possible before the run, so that a difference afterwards comes from the run
    // and not from the setup.
    const std::set<std::string> before = scratch.entries();

    RunOptions options;
    options.memory_limit_mb = c.memory_limit_mb;
    options.shell_prefix = c.shell_prefix;
    const ToolRun run = run_tool(scratch, arguments, options);
    // The checks that can stand alone use EXPECT, so one failing run shows its status, message and
    // leftovers together, with the text of standard error beside them.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    // Starting rfind at position 0 lets it match only at the very start, so this is a test for the
    // prefix: 0 when the line begins with it, npos otherwise.
    EXPECT_EQ(run.err.rfind("unwarp: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // This must stop the test, because the next check would pass by accident on empty text: size()
    // - 1 wraps round to the value of npos, which is also what find returns when there is no
    // newline.
    ASSERT_FALSE(run.err.empty());
    // The first newline must be the last character, which proves two things at once: the line is
    // ended, and there is no second line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    // Keeps long input from being echoed whole. The rows with a 5000-byte key and a 5000-byte
    // value would go past this bound if the tool did not shorten them. Paths in the scratch folder
    // count towards the length too.
    EXPECT_LT(run.err.size(), 400u) << "not a short line";
    // Standard output is where image data goes when the output is "-", so a failed run must leave
    // it empty, or the next program in a pipe would read the start of a frame.
    EXPECT_EQ(run.out, "");
    // Compares the sets of names in both directions, so it notices a leftover temporary file as
    // well as an input that has been removed. File contents are checked in
    // LeavesAnExistingOutputUntouched.
    EXPECT_EQ(scratch.entries(), before) << "a file was created or removed";
}

// Makes one test from each row, named after it, for example
// Classes/BadInput.ReportsOneLineAndLeavesNoOutput/unknown_option. A row should have a single
// fault, or the fault it names must be the one reported first; otherwise its message would depend
// on the order of the tool's checks.
INSTANTIATE_TEST_SUITE_P(
    Classes, BadInput,
    ::testing::Values(
        // Command line.
        BadInputCase{"unknown_option", with_flags({"--frobnicate"}), kUsage,
                     "unknown option --frobnicate"},
        BadInputCase{"malformed_list", with_flags({"--target", "10,x"}), kUsage,
                     "--target expects W,H (2 integers), got '10,x'"},
        BadInputCase{"too_few_values", with_flags({"--grid", "1,2,3"}), kUsage, "--grid expects"},
        BadInputCase{"too_many_values", with_flags({"--origin", "16,12,3"}), kUsage,
                     "--origin expects"},
        BadInputCase{"value_out_of_int32", with_flags({"--tone", "4294967296"}), kUsage,
                     "--tone expects an integer"},
        BadInputCase{"unknown_choice", with_flags({"--quality", "best"}), kUsage,
                     "--quality expects nearest|bilinear|bicubic, got 'best'"},
        BadInputCase{"switch_given_a_value", with_flags({"--invert=1"}), kUsage,
                     "--invert takes no value"},
        BadInputCase{
            "missing_value",
            [](const ScratchDir& s) {
                // The option has to come last for its value to be missing. Put in front, as
                // with_flags does, it would be followed by in.png, which would stand in the place
                // of the value.
                return std::vector<std::string>{s.path("in.png"), s.path("out.png"), "--origin"};
            },
            kUsage, "--origin needs a value"},
        BadInputCase{"missing_output",
                     [](const ScratchDir& s) { return std::vector<std::string>{s.path("in.png")}; },
                     kUsage, "expected an input and an output file, got 1 file argument"},
        BadInputCase{"colour_with_interpolation", with_flags({"--rgb", "--quality", "bilinear"}),
                     kUsage, "--rgb needs --quality nearest"},
        BadInputCase{"cut_in_without_origin", with_flags({"--cut-in", "0,0,20,14"}), kUsage,
                     "--cut-in needs --origin"},
        BadInputCase{"raw_without_standard_streams",
                     with_flags({"--raw", "16,12"}), kUsage, "--raw reads standard input"},
        BadInputCase{"overlay_in_a_batch",
                     [](const ScratchDir& s) {
                         // The form with -o names an output folder for a batch, so a single
                         // overlay file has no one input to belong to. Neither the folder nor the
                         // overlay may exist after the run.
                         return std::vector<std::string>{"--overlay", s.path("o.png"),
                                                         s.path("in.png"), "-o", s.path("out")};
                     },
                     kUsage, "--overlay draws one input and can't go with -o"},
        // Calibration files.
        BadInputCase{"calibration_missing", with_calibration(""), kUsage,
                     "c.json: cannot open (No such file or directory)"},
        BadInputCase{"calibration_not_json", with_calibration("{\"grid\": [1, 2,"), kUsage,
                     "c.json: not valid JSON (parse error at line 1, column 16"},
        BadInputCase{"calibration_not_an_object", with_calibration("[1, 2]"), kUsage,
                     "c.json: must hold one JSON object, got array"},
        BadInputCase{"calibration_duplicate_key",
                     with_calibration("{\"tone\": 5, \"origin\": [16, 12], \"tone\": 6}"), kUsage,
                     "c.json: duplicate key \"tone\"; each key may appear once"},
        BadInputCase{"calibration_unknown_key", with_calibration("{\"dark\": \"d.png\"}"),
                     kUsage, "c.json: unknown key \"dark\" (known keys: cut-in, origin"},
        BadInputCase{"calibration_wrong_length", with_calibration("{\"origin\": [16, 12, 1]}"),
                     kUsage,
                     "c.json: \"origin\" must be an array of 2 integers (W,H), got [16,12,1]"},
        BadInputCase{"calibration_fraction", with_calibration("{\"perspective\": [0, 1.5, 0, 0]}"),
                     kUsage, "c.json: \"perspective\" must be an array of 4 integers"},
        BadInputCase{"calibration_integer_out_of_range",
                     with_calibration("{\"tone\": 4294967296}"), kUsage,
                     "c.json: \"tone\" must be an integer, got 4294967296"},
        BadInputCase{"calibration_unknown_choice", with_calibration("{\"quality\": \"best\"}"),
                     kUsage,
                     "c.json: \"quality\" must be one of \"nearest\", \"bilinear\", "
                     "\"bicubic\", got \"best\""},
        BadInputCase{"calibration_switch_not_boolean", with_calibration("{\"invert\": 1}"),
                     kUsage, "c.json: \"invert\" must be true or false, got 1"},
        // Nesting up to the limit is read and the value then judged; one
        // level more is refused while parsing.
        BadInputCase{"calibration_nested_8_levels", with_calibration(grid_nested(8)), kUsage,
                     "c.json: \"grid\" must be an array of"},
        BadInputCase{"calibration_nested_9_levels", with_calibration(grid_nested(9)), kUsage,
                     "c.json: nested deeper than 8 levels"},
        BadInputCase{"calibration_nested_arrays",
                     with_calibration("{\"grid\": " + std::string(60000, '[') +
                                      std::string(60000, ']') + "}"),
                     kUsage, "c.json: nested deeper than 8 levels"},
        BadInputCase{"calibration_nested_objects",
                     [](const ScratchDir& s) {
                         std::string text = "{\"window\": ";
                         // With the outer object this makes 100001 levels, and the next statement
                         // closes as many braces as were opened. The text is valid JSON, so its
                         // depth is the only reason to refuse it.
                         for (int i = 0; i < 100000; ++i) text += "{\"a\": ";
                         text += "1" + std::string(100000, '}') + "}";
                         write_text_file(s.path("c.json"), text);
                         return std::vector<std::string>{"--calibration", s.path("c.json"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kUsage, "c.json: nested deeper than 8 levels"},
        // Refused by its size before a byte is read, within a small cap.
        BadInputCase{"calibration_huge_sparse_file",
                     [](const ScratchDir& s) {
                         write_text_file(s.path("c.json"), "{");
                         // Grows the file from one byte to 2147483648 without writing the rest, so
                         // the test is quick and needs little disk space. The shift is done in 64
                         // bits because 2 << 30 does not fit a 32-bit int. The 256 MB cap of this
                         // row means the tool could not load the file whole.
                         std::filesystem::resize_file(s.path("c.json"), uint64_t{2} << 30);
                         return std::vector<std::string>{"--calibration", s.path("c.json"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kUsage,
                     "c.json: is 2147483648 bytes; a calibration file holds at most 1048576 bytes",
                     256},
        BadInputCase{"calibration_endless_device", with_flags({"--calibration", "/dev/zero"}),
                     kUsage, "/dev/zero: holds more than 1048576 bytes", 256},
        BadInputCase{"calibration_is_a_folder",
                     [](const ScratchDir& s) {
                         // The folder is made by the row itself and so belongs to the recorded
                         // entries. Opening a folder for reading can succeed on Linux, with only
                         // the read failing, so the message has to come from a check of what the
                         // path is.
                         std::filesystem::create_directory(s.path("settings"));
                         return std::vector<std::string>{"--calibration", s.path("settings"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kUsage, "settings: is a folder, not a calibration file"},
        BadInputCase{"calibration_empty", with_calibration_text_file(""), kUsage,
                     "c.json: is empty, not a calibration file"},
        BadInputCase{"calibration_long_unknown_key",
                     with_calibration_text_file("{\"" + std::string(5000, 'k') + "\": 1}"),
                     kUsage,
                     "c.json: unknown key \"" + std::string(40, 'k') + "\"... (5000 bytes) (known"},
        BadInputCase{"calibration_long_bad_value",
                     with_calibration_text_file("{\"tone\": \"" + std::string(5000, 'v') + "\"}"),
                     kUsage,
                     "\"tone\" must be an integer, got \"" + std::string(39, 'v') + "...\n"},
        BadInputCase{"calibration_and_input_both_standard_input",
                     [](const ScratchDir& s) {
                         // The first "-" is the value of --calibration and the second is the
                         // input. One stream can't be read from the start twice, so the pair is
                         // refused as a usage error.
                         return std::vector<std::string>{"--calibration", "-", "-",
                                                         s.path("out.png")};
                     },
                     kUsage, "standard input (-) can feed only one of INPUT and --calibration"},
        // Raw streams.
        BadInputCase{"raw_frame_beyond_pixel_limit",
                     [](const ScratchDir&) {
                         // Each side is harmless alone, but 65536 x 65536 is 2^32, which would
                         // wrap to 0 in 32-bit arithmetic. The product has to be formed in a wider
                         // type for the message to give 4294967296.
                         return std::vector<std::string>{"--raw", "65536,65536", "-", "-"};
                     },
                     kUsage,
                     "--raw 65536,65536: W x H must be at most 2147483647 pixels, the library's "
                     "limit (65536 x 65536 is 4294967296)"},
        BadInputCase{"raw_side_beyond_32_bits",
                     [](const ScratchDir&) {
                         // The width is 2^32, one more than an unsigned 32-bit integer holds; cut
                         // to 32 bits it would become 0. The area is too large as well, but the
                         // range of the single value is what must be reported.
                         return std::vector<std::string>{"--raw", "4294967296,1", "-", "-"};
                     },
                     kUsage,
                     "--raw expects W,H (2 integers), got '4294967296,1' (W 4294967296 is "
                     "outside the 32-bit range"},
        // An upstream that failed before its first frame must not pass.
        BadInputCase{"raw_stream_without_frames",
                     [](const ScratchDir&) {
                         // The options are well formed, so this counts as a bad image and not as
                         // wrong usage. A frame is one byte a pixel: 16 x 12 = 192 bytes, the
                         // number in the message.
                         return std::vector<std::string>{"--raw", "16,12", "-", "-"};
                     },
                     kBadImage,
                     "standard input: no frames (the stream ended before the first 16x12 frame "
                     "of 192 bytes)"},
        BadInputCase{"calibration_cut_in_without_origin",
                     with_calibration("{\"cut-in\": [0, 0, 20, 14]}"), kUsage,
                     "--cut-in needs --origin"},
        // Images.
        BadInputCase{"missing_input",
                     [](const ScratchDir& s) {
                         // Only the input is missing. The output path is usable, which shows that
                         // it is not created before the input has been opened.
                         return std::vector<std::string>{s.path("absent.png"), s.path("out.png")};
                     },
                     kBadImage, "absent.png: cannot open"},
        BadInputCase{
            "not_an_image",
            with_input("notes.txt", [](const std::string& p) { write_text_file(p, "hello\n"); }),
            kBadImage, "notes.txt: not a PNG, JPEG or binary PGM image"},
        BadInputCase{"truncated_png",
                     with_input("cut.png",
                                [](const std::string& p) {
                                    write_png_file(p + ".full", ramp_image(16, 12));
                                    // The PNG signature takes 8 bytes and the header chunk 25, so
                                    // 60 bytes hold the full header and 27 bytes after it. The
                                    // tool therefore knows there are 12 rows and can say in which
                                    // one the data ended.
                                    write_text_file(p, read_text_file(p + ".full").substr(0, 60));
                                    std::remove((p + ".full").c_str());
                                }),
                     kBadImage,
                     "cut.png: truncated PNG (the data ends after 60 bytes, in row 1 of 12)"},
        BadInputCase{"truncated_interlaced_png",
                     with_input("cut.png",
                                [](const std::string& p) {
                                    // Noise keeps the compressed file well above 20000 bytes. An
                                    // image that compressed to less would pass through substr
                                    // uncut, and the row would then test an intact file.
                                    write_interlaced_png_file(p + ".full", noise_image(256, 128));
                                    const std::string full = read_text_file(p + ".full");
                                    write_text_file(p, full.substr(0, 20000));
                                    std::remove((p + ".full").c_str());
                                }),
                     kBadImage, "cut.png: truncated PNG (the data ends after 20000 bytes, in row "},
        BadInputCase{"empty_input",
                     with_input("empty.png", [](const std::string& p) { write_text_file(p, ""); }),
                     kBadImage, "empty.png: is empty, not an image"},
        BadInputCase{"truncated_jpeg",
                     with_input("cut.jpg",
                                [](const std::string& p) {
                                    write_jpeg_file(p + ".full", ramp_image(64, 48));
                                    const std::string full = read_text_file(p + ".full");
                                    // Half the file keeps the headers and loses the end of the
                                    // scan. libjpeg treats this as a warning and fills in the
                                    // missing part, so the tool must turn the warning into a
                                    // failure or it would write a partly invented image.
                                    write_text_file(p, full.substr(0, full.size() / 2));
                                    std::remove((p + ".full").c_str());
                                }),
                     kBadImage, "cut.jpg: damaged or truncated JPEG (Premature end of JPEG file"},
        // Headers libjpeg refuses: unsupported, not damaged.
        BadInputCase{"jpeg_of_12_bits", with_input("deep.jpg", jpeg_with_frame(12, 16, 16)),
                     kBadImage,
                     "deep.jpg: JPEG with samples of another precision than 8 bits (Unsupported "
                     "JPEG data precision 12); only 8-bit JPEGs are supported"},
        BadInputCase{"jpeg_65535_wide", with_input("wide.jpg", jpeg_with_frame(8, 65535, 16)),
                     kBadImage,
                     "wide.jpg: JPEG wider or higher than libjpeg decodes (Maximum supported image "
                     "dimension is 65500 pixels); not supported"},
        BadInputCase{"colour_image_as_mosaic",
                     with_input_and_flags("colour.png", {"--rgb"},
                                          [](const std::string& p) {
                                              // Three channels but the ordinary size of 16 x 12,
                                              // so the number of channels is the only thing that
                                              // doesn't fit --rgb.
                                              write_png_file(p, Image(16, 12, 3));
                                          }),
                     kBadImage,
                     "colour.png: RGB PNG; --rgb takes a raw colour mosaic stored as 8-bit gray"},
        BadInputCase{
            "sixteen_bit_png",
            with_input("deep.png", [](const std::string& p) { write_16bit_gray_png(p, 16, 12); }),
            kBadImage,
            "deep.png: 16-bit grayscale PNG; only 8-bit samples (or fewer) are supported"},
        BadInputCase{
            "sixteen_bit_pgm",
            with_input("deep.pgm",
                       [](const std::string& p) { write_pgm_file(p, Image(16, 6, 1), 65535); }),
            kBadImage, "deep.pgm: 16-bit PGM"},
        BadInputCase{
            "truncated_pgm",
            with_input("short.pgm",
                       [](const std::string& p) { write_text_file(p, "P5\n16 12\n255\nabc"); }),
            kBadImage, "short.pgm: truncated PGM data"},
        BadInputCase{"pgm_side_beyond_the_library",
                     with_input("long.pgm",
                                [](const std::string& p) {
                                    // Both sides fit a signed 32-bit integer, but their product,
                                    // 4294967294, is above the limit of 2147483647. No pixels
                                    // follow the header, and the expected message is about the
                                    // size, so the size must be judged before the data is looked
                                    // for.
                                    write_text_file(p, "P5\n2147483647 2\n255\n");
                                }),
                     kBadImage,
                     "long.pgm: PGM size 2147483647x2 is out of range (at most 2147483647 "
                     "pixels"},
        BadInputCase{"png_pixels_beyond_the_library",
                     with_input("huge.png",
                                [](const std::string& p) {
                                    // Claims 2^32 pixels without supplying them. The size check
                                    // has to come before the rows are read or a buffer is
                                    // allocated, or the run would end with a message about
                                    // truncation or memory.
                                    write_truncated_png_file(p, 65536, 65536);
                                }),
                     kBadImage, "huge.png: PNG size 65536x65536 is out of range"},
        BadInputCase{
            "ascii_pgm",
            with_input("plain.pgm",
                       [](const std::string& p) { write_text_file(p, "P2\n1 1\n255\n7\n"); }),
            kBadImage, "plain.pgm: plain (ASCII) PGM"},
        BadInputCase{"missing_reference",
                     [](const ScratchDir& s) {
                         // The input is valid, so the message must name the reference and not the
                         // input.
                         return std::vector<std::string>{"--bright", s.path("absent.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kBadImage, "absent.png: cannot open"},
        // Sizes.
        BadInputCase{"input_is_not_the_origin_size", with_flags({"--origin", "20,12"}),
                     kSizeMismatch,
                     "in.png is 16x12 but the parameters imply a 20x12 source frame"},
        BadInputCase{"input_is_not_the_full_frame",
                     with_flags({"--cut-in", "2,2,24,18", "--origin", "16,12"}), kSizeMismatch,
                     "in.png is 16x12 but the parameters imply a 24x18 source frame"},
        BadInputCase{"reference_size",
                     [](const ScratchDir& s) {
                         write_png_file(s.path("dark.png"), ramp_image(8, 8));
                         return std::vector<std::string>{"--dark", s.path("dark.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kSizeMismatch, "dark reference " /* path */},
        // A reference as wide as the frame but not as high: the library
        // would read a shorter one past its end.
        BadInputCase{"reference_one_row_short",
                     [](const ScratchDir& s) {
                         // One row fewer than the 12 of the frame and the same width, so comparing
                         // widths alone would let it through.
                         write_png_file(s.path("dark.png"), ramp_image(16, 11));
                         return std::vector<std::string>{"--dark", s.path("dark.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kSizeMismatch, "dark.png is 16x11 but the parameters imply a 16x12 source"},
        BadInputCase{"reference_one_row_long",
                     [](const ScratchDir& s) {
                         // The opposite side of the same rule: a reference with a row to spare is
                         // refused too, so the sizes must be equal and not merely sufficient.
                         write_png_file(s.path("bright.png"), ramp_image(16, 13));
                         return std::vector<std::string>{"--bright", s.path("bright.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kSizeMismatch, "bright.png is 16x13 but the parameters imply a 16x12 source"},
        // Values the library refuses.
        BadInputCase{"tone_out_of_range", with_flags({"--tone", "64"}), kRejected,
                     "--tone 64: rejected by the library, argument rejected (UNWARP_E_PARAM, -3)"},
        BadInputCase{"grid_past_origin_width", with_flags({"--grid", "0,0,17,0,0,11,15,11"}),
                     kRejected,
                     "--grid 0,0,17,0,0,11,15,11: rejected by the library, argument rejected"},
        BadInputCase{"negative_grid_value", with_flags({"--grid", "-1,0,15,0,0,11,15,11"}),
                     kRejected, "--grid -1,0,15,0,0,11,15,11: rejected by the library"},
        BadInputCase{"cut_in_position_outside_frame",
                     with_flags({"--cut-in", "4,0,4,10", "--origin", "2,2"}), kRejected,
                     "--cut-in 4,0,4,10: rejected by the library"},
        BadInputCase{"origin_does_not_fit_frame",
                     with_flags({"--cut-in", "10,0,20,14", "--origin", "16,12"}), kRejected,
                     "--origin 16,12: rejected by the library"},
        BadInputCase{"target_zero", with_flags({"--target", "0,5"}), kRejected,
                     "--target 0,5: rejected by the library"},
        BadInputCase{"window_offset_not_below_size", with_flags({"--window", "5,0,4,4"}), kRejected,
                     "--window 5,0,4,4: rejected by the library"},
        BadInputCase{"window_outside_output_frame", with_flags({"--window", "2,0,15,4"}), kRejected,
                     "--window 2,0,15,4: lies outside the 16x12 output frame"},
        BadInputCase{"swapped_window_outside_square",
                     with_flags({"--target", "16,8", "--swap-axes", "--window", "0,0,8,16"}),
                     kRejected, "--window 0,0,8,16: rejected by the library"},
        // Processing and writing.
        // Bicubic sampling needs 4 rows: the library has no usable map.
        BadInputCase{"bicubic_on_three_rows",
                     [](const ScratchDir& s) {
                         // Three rows is the largest height below the four that bicubic sampling
                         // needs. The flaw appears only when the frame is processed, hence kFailed
                         // and not kRejected.
                         write_png_file(s.path("flat.png"), ramp_image(16, 3));
                         return std::vector<std::string>{"--quality", "bicubic", s.path("flat.png"),
                                                         s.path("out.png")};
                     },
                     kFailed, "the library could not rectify the frame: argument rejected"},
        BadInputCase{
            "output_folder_missing",
            [](const ScratchDir& s) {
                // The tool must not create the folder on its own: a folder called nowhere would
                // show up in the comparison of entries.
                return std::vector<std::string>{s.path("in.png"), s.path("nowhere/out.png")};
            },
            kFailed, "nowhere/out.png: cannot create"},
        BadInputCase{"overlay_folder_missing",
                     [](const ScratchDir& s) {
                         return std::vector<std::string>{"--overlay", s.path("nowhere/overlay.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kFailed, "nowhere/overlay.png: cannot create"},
        // The overlay is written, then the output can't take its place.
        BadInputCase{"output_is_a_folder_with_overlay",
                     [](const ScratchDir& s) {
                         // The run gets as far as the overlay before it finds that result can't be
                         // replaced. Since the entries must be unchanged afterwards, an overlay
                         // already written has to be taken away again.
                         std::filesystem::create_directory(s.path("result"));
                         return std::vector<std::string>{"--overlay", s.path("overlay.png"),
                                                         s.path("in.png"), s.path("result")};
                     },
                     kFailed, "result: is a folder"},
        // A map of 46000 x 46000 cells can't be allocated within the cap; the
        // small window keeps the output buffer small.
        BadInputCase{"map_allocation_fails",
                     with_flags({"--target", "46000,46000", "--window", "0,0,4,4"}), kFailed,
                     "out of memory building the sampling map for the 46000x46000 target", 512},
        // Rules the library enforces, named in the message.
        BadInputCase{"target_beyond_pixel_limit", with_flags({"--target", "46341,46341"}),
                     kRejected, "--target 46341,46341: rejected by the library, argument "
                                "rejected (UNWARP_E_PARAM, -3); W x H must be at most 2147483647"},
        BadInputCase{"origin_beyond_pixel_limit", with_flags({"--origin", "65536,32768"}),
                     kRejected, "--origin 65536,32768: rejected by the library, argument "
                                "rejected (UNWARP_E_PARAM, -3); W x H must be at most 2147483647"},
        BadInputCase{"cut_in_beyond_pixel_limit",
                     with_flags({"--cut-in", "0,0,65536,32768", "--origin", "16,12"}), kRejected,
                     "; W x H must be at most 2147483647"},
        BadInputCase{"origin_outside_cut_in_frame",
                     with_flags({"--cut-in", "10,0,20,14", "--origin", "16,12"}), kRejected,
                     "; the window must fit inside the --cut-in frame: X + W <= frame width"},
        BadInputCase{"grid_right_corner_past_origin", with_flags({"--grid", "0,0,15,0,0,11,17,11"}),
                     kRejected, "; BRX must be at most the origin width 16"},
        // Writes that fail name the system's reason.
        BadInputCase{"output_device_full",
                     [](const ScratchDir& s) {
                         // A Linux device that accepts being opened and then fails writes with "No
                         // space left on device". The error may surface only when buffered data is
                         // flushed, so the tool must check that step too.
                         return std::vector<std::string>{s.path("in.png"), "/dev/full"};
                     },
                     kFailed, "/dev/full: cannot write (No space left on device)"},
        // 1 KB for files: enough for the message, not for the image (16 KB,
        // more than the C library buffers before it writes).
        BadInputCase{"output_beyond_file_size_limit", with_flags({"--target", "3000,3000"}),
                     kFailed, "out.png: cannot write (File too large)", 0,
                     "ulimit -f 1; trap '' XFSZ; "},
        // Writing over an input, by name or by identity.
        BadInputCase{"output_is_the_input",
                     [](const ScratchDir& s) {
                         return std::vector<std::string>{s.path("in.png"), s.path("in.png")};
                     },
                     kUsage, "in.png' is the same file as the input '"},
        BadInputCase{"output_is_a_hard_link_to_the_input",
                     [](const ScratchDir& s) {
                         // A hard link is a second name for the same file, and neither name points
                         // to the other. Comparing or resolving paths can't reveal it; the
                         // identity the file system gives the file has to be compared.
                         link(s.path("in.png").c_str(), s.path("same.png").c_str());
                         return std::vector<std::string>{s.path("in.png"), s.path("same.png")};
                     },
                     kUsage, "same.png' is the same file as the input '"},
        BadInputCase{"output_is_a_symlink_to_the_input",
                     [](const ScratchDir& s) {
                         // The target of a relative symlink is resolved from the folder the link
                         // lies in, so the bare name in.png is enough here.
                         symlink("in.png", s.path("link.png").c_str());
                         return std::vector<std::string>{s.path("in.png"), s.path("link.png")};
                     },
                     kUsage, "in.png': writing it would overwrite the input"},
        BadInputCase{"output_is_the_dark_reference",
                     [](const ScratchDir& s) {
                         // The reference has the right size and would be accepted as such, so its
                         // use as the output is the only fault.
                         write_png_file(s.path("dark.png"), ramp_image(16, 12));
                         return std::vector<std::string>{"--dark", s.path("dark.png"),
                                                         s.path("in.png"), s.path("dark.png")};
                     },
                     kUsage, "dark.png': writing it would overwrite the input"},
        BadInputCase{"overlay_is_the_output_by_another_name",
                     [](const ScratchDir& s) {
                         // Neither name exists yet, so there is no file identity to compare. The
                         // two can be matched only by working out that ./out.png and out.png lead
                         // to the same place.
                         return std::vector<std::string>{"--overlay", s.path("./out.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kUsage, "are the same file: both outputs would be written to it"},
        BadInputCase{"output_is_the_calibration_file",
                     [](const ScratchDir& s) {
                         // An object without keys sets no parameter, which leaves the clash
                         // between calibration file and output as the thing to report.
                         write_text_file(s.path("c.json"), "{}");
                         return std::vector<std::string>{"--calibration", s.path("c.json"),
                                                         s.path("in.png"), s.path("c.json")};
                     },
                     kUsage, "c.json': writing it would overwrite the input"},
        BadInputCase{"overlay_is_the_input",
                     [](const ScratchDir& s) {
                         // The rule covers the overlay as well as the main output: both are files
                         // the run would write, and in.png is still its source.
                         return std::vector<std::string>{"--overlay", s.path("in.png"),
                                                         s.path("in.png"), s.path("out.png")};
                     },
                     kUsage, "in.png': writing it would overwrite the input"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --threads: a count of threads for this machine, never a calibration key.
#if UNWARP_HOST_THREADS
INSTANTIATE_TEST_SUITE_P(
    Threads, BadInput,
    ::testing::Values(BadInputCase{"threads_negative", with_flags({"--threads", "-1"}), kUsage,
                                   "--threads -1: N must be 0 (one per core) or 1..1024"},
                      BadInputCase{"threads_beyond_the_limit", with_flags({"--threads=1025"}),
                                   kUsage, "--threads 1025: N must be 0 (one per core) or 1..1024"},
                      BadInputCase{"threads_fraction", with_flags({"--threads", "1.5"}), kUsage,
                                   "--threads expects an integer, got '1.5' (not an integer)"},
                      BadInputCase{"threads_word", with_flags({"--threads", "all"}), kUsage,
                                   "--threads expects an integer, got 'all'"},
                      BadInputCase{"threads_empty", with_flags({"--threads="}), kUsage,
                                   "--threads expects an integer, got ''"},
                      BadInputCase{"threads_leading_space", with_flags({"--threads", " 5"}), kUsage,
                                   "--threads expects an integer, got ' 5' (not an integer)"},
                      BadInputCase{"threads_trailing_space", with_flags({"--threads", "5 "}),
                                   kUsage,
                                   "--threads expects an integer, got '5 ' (not an integer)"},
                      BadInputCase{"threads_in_a_calibration_file",
                                   with_calibration("{\"threads\": 2}"), kUsage,
                                   "c.json: unknown key \"threads\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
#else
// Used when UNWARP_HOST_THREADS is 0 or not defined, since an undefined macro counts as 0 in #if.
// The option must then be unknown and not silently ignored. The suite keeps the name Threads, so a
// test filter works for both kinds of build.
INSTANTIATE_TEST_SUITE_P(Threads, BadInput,
                         ::testing::Values(BadInputCase{"threads_without_the_pool",
                                                        with_flags({"--threads", "2"}), kUsage,
                                                        "unknown option --threads"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

// A map larger than the memory the process may have is refused before its
// tables are built, naming the bytes they need (6 a cell, 8 a column) and
// the limit. Sanitizer runtimes reserve more address space than any cap
// (gcc names them by macros, clang by __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define UNWARP_TOOL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature is nested and not joined with && because a preprocessor without it
// can't parse the call, even behind a condition that is already false.
#    define UNWARP_TOOL_UNDER_SANITIZER 1
#  endif
#endif
// Makes the same run as the row map_allocation_fails, but checks the figures in the message, which
// have to be computed and don't fit a plain table entry.
TEST(FailedRun, MapBeyondTheProcesssMemoryIsRefusedUnbuilt) {
#if defined(UNWARP_TOOL_UNDER_SANITIZER)
    // The skip also returns from the test, and the #else keeps the rest from being compiled, so
    // the macro decides the whole body.
    GTEST_SKIP() << "an address-space cap can't be set under a sanitizer";
#else
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    RunOptions options;
    options.memory_limit_mb = 512;
    // 46000 x 46000 is 2116000000 cells, just under the limit of 2147483647, so the size passes
    // the library's rule and only memory stands in the way. The 4 x 4 window keeps the output
    // buffer from being what fails.
    const ToolRun run = run_tool(scratch,
                                 {"--target", "46000,46000", "--window", "0,0,4,4",
                                  scratch.path("in.png"), scratch.path("out.png")},
                                 options);
    // Comes to 12696000000 + 368000 = 12696368000 bytes. The first factor is made 64-bit so that
    // the product with 6 doesn't overflow an int.
    const uint64_t needed = 6 * uint64_t{46000} * 46000 + 8 * 46000;
    EXPECT_EQ(run.exit_code, 6) << run.err;
    // The cap appears in bytes: 512 shifted left by 20 is 536870912. Both figures are searched for
    // as one phrase, so a change in either the table layout or the wording makes this fail.
    EXPECT_NE(run.err.find("its tables need " + std::to_string(needed) + " bytes, more than the " +
                           std::to_string(512u << 20) + " bytes this process may have (RLIMIT_AS)"),
              std::string::npos)
        << run.err;
#endif
}

// A reference of another size is refused from its header: one claiming
// 30000 x 30000 pixels whose rows never come is named by its size, not
// decoded (it would be truncated, or hold 900 MB).
TEST(FailedRun, ReferenceOfAnotherSizeIsRefusedFromItsHeader) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    // The dimensions are in the header and the rows are absent, so a tool that decoded before
    // comparing would report truncation and exit with 3 where 4 is expected.
    write_truncated_png_file(scratch.path("big.png"), 30000, 30000);
    // The same claim as a PGM: 64 bytes follow where the header calls for 900000000. The two
    // formats are read by different code, so each needs its own check.
    write_text_file(scratch.path("big.pgm"), "P5\n30000 30000\n255\n" + std::string(64, 'x'));
    // Four runs in all, two options with two files. The tool should write nothing into the folder,
    // so they can share one.
    for (const char* option : {"--dark", "--bright"}) {
        for (const char* name : {"big.png", "big.pgm"}) {
            const ToolRun run = run_tool(
                scratch,
                {option, scratch.path(name), scratch.path("in.png"), scratch.path("out.png")});
            EXPECT_EQ(run.exit_code, 4) << run.err;
            // substr(2) drops the two dashes, turning --dark into "dark", so the expected text
            // starts "dark reference" followed by the path. The message must say which of the two
            // references is wrong.
            EXPECT_NE(
                run.err.find(std::string(option).substr(2) + " reference " + scratch.path(name) +
                             " is 30000x30000 but the parameters imply a 16x12 source frame"),
                std::string::npos)
                << run.err;
        }
    }
}

// Covers what the comparison of names in BadInput can't show: when out.png exists beforehand, a
// failed run must leave its bytes alone and not just its name.
TEST(FailedRun, LeavesAnExistingOutputUntouched) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    // The text is no image, so the bytes can't be mistaken for a result the tool might have
    // written.
    write_text_file(scratch.path("out.png"), "previous result");
    // The input is valid and the fault lies in the overlay's missing folder. If the output were
    // opened for writing before the overlay was settled, the old contents would already be lost.
    const ToolRun run = run_tool(scratch, {"--overlay", scratch.path("nowhere/overlay.png"),
                                           scratch.path("in.png"), scratch.path("out.png")});
    EXPECT_EQ(run.exit_code, kFailed);
    EXPECT_EQ(read_text_file(scratch.path("out.png")), "previous result");
    // The exact set also rules out a temporary file beside out.png and a newly made folder for the
    // overlay.
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{"in.png", "out.png"}));
}

}  // namespace
}  // namespace unwarp_tools::testing
