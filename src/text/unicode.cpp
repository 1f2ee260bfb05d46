#include "text/unicode.h"

namespace orvane::text {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return c;
}

namespace {

// Length of the white-space code point starting at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
    std::size_t next = pos;
    return is_unicode_space(decode_utf8(s, next)) ? next - pos : 0;
}

// Length of the white-space code point ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // A code point is at most 4 bytes; find where the last one starts.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto b = static_cast<unsigned char>(s[end - back]);
        if ((b & 0xC0) != 0x80) {
            std::size_t pos = end - back;
            const char32_t c = decode_utf8(s, pos);
            return (pos == end && is_unicode_space(c)) ? back : 0;
        }
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_at_space(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t piece_start = 0;
    while (pos < s.size()) {
        const std::size_t n = space_at(s, pos);
        if (n == 0) {
            std::size_t next = pos;
            decode_utf8(s, next);
            pos = next;
            continue;
        }
        if (pos > piece_start) pieces.push_back(s.substr(piece_start, pos - piece_start));
        pos += n;
        piece_start = pos;
    }
    if (pos > piece_start) pieces.push_back(s.substr(piece_start, pos - piece_start));
    return pieces;
}

}  // namespace orvane::text
