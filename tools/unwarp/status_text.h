// The library's status codes in words.
#ifndef UNWARP_TOOLS_STATUS_TEXT_H
#define UNWARP_TOOLS_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace unwarp_tools {

// For example "argument rejected (UNWARP_E_PARAM, -3)".
std::string describe_status(int32_t status);

}  // namespace unwarp_tools

#endif
