#pragma once
// Letter case as protocols and Windows paths ignore it: ASCII letters only,
// so no locale and no multi-byte character changes the answer.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvane::text {

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace orvane::text
