// Integers as the hosts take them in text: option values, property values
// ("X,Y,W,H").
#ifndef UNWARP_HOST_NUMBER_TEXT_H
#define UNWARP_HOST_NUMBER_TEXT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace unwarp_host {

enum class IntegerText { ok, not_integer, out_of_range };

// A decimal 32-bit integer, the whole of `text` (no space before or after);
// *value is set only on ok.
IntegerText parse_int32(const std::string& text, int32_t* value);

// `text` cut at every comma ("1,,2" gives "1", "", "2").
std::vector<std::string> comma_items(const std::string& text);

// Exactly N integers separated by commas; false for anything else.
template <std::size_t N>
bool parse_integers(const std::string& text, std::array<int32_t, N>* out) {
    const std::vector<std::string> items = comma_items(text);
    if (items.size() != N) return false;
    std::array<int32_t, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        if (parse_int32(items[i], &values[i]) != IntegerText::ok) return false;
    }
    *out = values;
    return true;
}

// "3,4": the values as the hosts take them.
template <typename Values>
std::string integers_text(const Values& values) {
    std::string text;
    for (const auto v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

}  // namespace unwarp_host

#endif
