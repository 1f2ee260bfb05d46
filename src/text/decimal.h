#pragma once
// Numbers in text that tools print (yt-dlp's JSON, ffprobe, FFmpeg), read
// without the C locale.

#include <optional>
#include <string_view>

namespace orvane::text {

// The whole of `s` as a decimal number: an optional sign, digits with an
// optional point, an optional exponent ("1.5", "-3", "5.07e+03"). Nothing
// else, no spaces, and no value beyond a double's range.
std::optional<double> read_decimal(std::string_view s);

}  // namespace orvane::text
