// Reading the frames the tool rectifies: PNG, binary PGM and JPEG told apart
// by their first bytes, colour converted to gray.
#include "gray_reader.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "input_stream.h"
#include "jpeg_reader.h"
#include "pgm_reader.h"
#include "png_reader.h"
#include "stream_names.h"

namespace unwarp_tools {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens `path` for reading; with regular_only a pipe is opened without
// waiting for its writer, so that fstat can refuse it.
FilePtr open_image(const std::string& path, ImageFileKinds kinds) {
    const int flags = kinds == ImageFileKinds::regular_only ? O_NONBLOCK : 0;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0) return FilePtr(nullptr, &std::fclose);
    FilePtr file(fdopen(descriptor, "rb"), &std::fclose);
    if (!file) {
        const int reason = errno;
        close(descriptor);
        errno = reason;
    }
    return file;
}

}  // namespace

Image read_gray_image(const std::string& path, std::string* conversion,
                      const RequiredSize* required, ImageFileKinds kinds) {
    if (conversion != nullptr) conversion->clear();
    const std::string name = kinds == ImageFileKinds::readable ? input_name(path) : path;
    const bool standard = kinds == ImageFileKinds::readable && is_standard_stream(path);
    FilePtr file = standard ? FilePtr(
                                  stdin, +[](std::FILE*) { return 0; })
                            : open_image(path, kinds);
    if (!file) throw ImageError(name + ": cannot open (" + std::strerror(errno) + ")");

    struct stat status {};
    std::optional<uint64_t> file_size;
    if (fstat(fileno(file.get()), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw ImageError(name + ": is a folder, not an image");
        if (S_ISREG(status.st_mode)) file_size = static_cast<uint64_t>(status.st_size);
    }
    if (kinds == ImageFileKinds::regular_only && !file_size) {
        throw ImageError(name +
                         ": is not a regular file (a pipe, socket or device); only a file is "
                         "read here");
    }

    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    if (got == 0 && std::ferror(file.get())) {
        throw ImageError(name + ": cannot read (" + std::strerror(errno) + ")");
    }
    if (got == 0) throw ImageError(name + ": is empty, not an image");
    InputStream input(file.get(), magic, got, file_size);
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
        return read_png(input, name, conversion, required);
    }
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        // A regular file is decoded from its start as it is read; other
        // input is taken in whole first, so that its size is known before
        // the decoder allocates for the size the header claims.
        if (file_size && std::fseek(file.get(), 0, SEEK_SET) == 0) {
            return decode_jpeg({file.get(), nullptr, *file_size}, name, conversion, required);
        }
        std::vector<uint8_t> data;
        input.append_all(&data);
        if (std::ferror(file.get())) {
            throw ImageError(name + ": cannot read (" + std::strerror(errno) + ")");
        }
        return decode_jpeg({nullptr, &data, data.size()}, name, conversion, required);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '5') {
        input.get();
        input.get();
        return read_pgm(input, name, required);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '2') {
        throw ImageError(name + ": plain (ASCII) PGM; only binary PGM (P5) is supported");
    }
    throw ImageError(name + ": not a PNG, JPEG or binary PGM image");
}

}  // namespace unwarp_tools
