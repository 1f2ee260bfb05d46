#include "text/decimal.h"

#include <charconv>
#include <system_error>

namespace orvane::text {

std::optional<double> read_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t exponent_start = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == exponent_start) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes no leading '+'.
    const std::string_view number = s.substr(s[0] == '+' ? 1 : 0);
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        return std::nullopt;  // beyond double range: not a usable figure
    }
    if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace orvane::text
