// An output's format by its name, refused with a message when unknown.
#include "output_encoding.h"

#include <filesystem>
#include <optional>

#include "tool_error.h"

namespace unwarp_tools {

// Chooses an output's format from its name alone, without opening the file, and joins it with the
// JPEG quality from the options. An unknown name or a colour image bound for PGM ends in a usage
// error.
EncodeSettings output_encoding(const CliOptions& options, const std::string& destination,
                               const std::string& role, bool colour) {
    const std::optional<ImageFormat> format = output_format_for(destination);
    if (!format) {
        // The extension keeps its dot, so "flat.bmp" is reported as '.bmp'. A name without one
        // gets its own wording.
        const std::string extension = std::filesystem::path(destination).extension().string();
        throw ToolError(
            ExitCode::usage,
            role + " " + destination + ": " +
                (extension.empty() ? "no extension" : "unknown extension '" + extension + "'") +
                "; the format follows the name: " + known_output_extensions());
    }
    if (*format == ImageFormat::pgm && colour) {
        throw ToolError(ExitCode::usage,
                        role + " " + destination +
                            ": PGM holds grayscale only, and this image is RGB (name it .png or "
                            ".jpg)");
    }
    // The quality is passed on whatever the format.
    return EncodeSettings{*format, options.jpeg_quality};
}

}  // namespace unwarp_tools
