// Reading integers from text.
#include "number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace unwarp_host {

// Turns text into 32-bit integers: comma_items cuts a list into its pieces, empty ones included,
// and parse_int32 judges one piece, telling text that is no integer from an integer that doesn't
// fit.
IntegerText parse_int32(const std::string& text, int32_t* value) {
    // strtoll skips leading whitespace; trailing whitespace stops it. Both
    // are refused alike.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return IntegerText::not_integer;
    }
    // strtoll leaves errno alone on success, so an old ERANGE would be mistaken for its own.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || end == text.c_str()) return IntegerText::not_integer;
    if (errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max()) {
        return IntegerText::out_of_range;
    }
    *value = static_cast<int32_t>(parsed);
    return IntegerText::ok;
}

std::vector<std::string> comma_items(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // After the last comma the length is npos minus start, which substr clips to the end.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

}  // namespace unwarp_host
