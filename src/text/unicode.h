#pragma once
// UTF-8 helpers: white space as Unicode defines it (the White_Space property).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

bool is_unicode_space(char32_t c);

// Decodes one code point at `pos` and advances `pos`. A malformed sequence
// yields U+FFFD and consumes one byte, so decoding always makes progress.
char32_t decode_utf8(std::string_view s, std::size_t& pos);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// Pieces of `s` between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_at_space(std::string_view s);

}  // namespace orvane::text
