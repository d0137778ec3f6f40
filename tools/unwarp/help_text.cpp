// What the tool does, its exit statuses and examples, in words.
#include "help_text.h"

#include "tool_error.h"

namespace unwarp_tools {
namespace {

// Builds the tool's prose once, on the first call of help_text(), and hands out the same constant
// object from then on. build_help_text() fills the parts, and status() turns ExitCode enumerators
// into the numbers a shell sees, so the printed list follows the enum. The strings carry no roff
// markup, because a reader that needs escaping, such as the man page writer, has to add it itself.
int status(ExitCode code) { return static_cast<int>(code); }

HelpText build_help_text() {
    HelpText text;
    text.synopsis = {"unwarp [options] INPUT OUTPUT", "unwarp [options] INPUT... -o DIR",
                     "unwarp --raw W,H [options] - -"};
    // Neighbouring literals join into one string, so this is a single paragraph. A comma between
    // two of them would start another paragraph, and each piece needs its own trailing space to
    // keep words apart.
    text.description = {
        "Rectifies INPUT through libunwarp and writes OUTPUT (grayscale, or RGB with --rgb) as "
        "PNG, PGM or JPEG, as its extension says (.png, .pgm, .jpg or .jpeg; standard output, a "
        "FIFO or a device without one gets PNG). INPUT is a PNG, a binary PGM or a JPEG; a "
        "colour image is converted to gray as 0.299 R + 0.587 G + 0.114 B (alpha is ignored), "
        "and a note on standard error says so. With --rgb, INPUT is a raw GRBG colour mosaic "
        "stored as 8-bit gray. \"-\" reads standard input or writes standard output. Each "
        "option sets the library parameter of the same name."};
    text.details = {
        "The input must have the source-frame size: the full frame of --cut-in when it is "
        "larger than --origin in both directions, otherwise the origin size. Reference images "
        "must have the same size. Outputs appear complete or not at all; an output that is the "
        "same file as an input is refused."};
    // The order here is the order in which the man page prints the statuses.
    text.exit_statuses = {
        {status(ExitCode::ok), "success"},
        {status(ExitCode::usage), "bad command line or calibration file"},
        {status(ExitCode::bad_image),
         "unreadable or unsupported image (or a short or missing raw frame)"},
        {status(ExitCode::size_mismatch), "image size differs from the source-frame size"},
        {status(ExitCode::rejected), "a value the library rejected"},
        {status(ExitCode::failed), "output could not be written or the library failed"},
    };
    text.exit_note = "With -o, the status of the first frame that failed.";
    // Each command is kept as separate lines, with indentation and the continuing backslash as
    // part of the text, since the man page prints them without refilling.
    text.examples = {
        {"One frame, bicubic, into a PNG:",
         {"unwarp --grid 12,8,300,20,4,230,310,236 --target 320,240 \\",
          "       --perspective 0,-6,0,4 --quality bicubic frame.png flat.png"}},
        {"The parameters from unwarp-calibrate --json, every image of a folder:",
         {"unwarp --calibration camera.json frames -o flat"}},
        {"One frame with those parameters into a JPEG of quality 85:",
         {"unwarp --calibration camera.json --jpeg-quality 85 frame.png flat.jpg"}},
        {"A video's gray frames through a pipe, on four threads:",
         {"ffmpeg -i camera.mp4 -f rawvideo -pix_fmt gray - |",
          "  unwarp --raw 640,480 --calibration camera.json -j 4 - - > flat.raw"}},
    };
    return text;
}

}  // namespace

const HelpText& help_text() {
    // A local static is initialised once even when several threads call first, and the returned
    // reference stays valid until the program ends.
    static const HelpText text = build_help_text();
    return text;
}

}  // namespace unwarp_tools
