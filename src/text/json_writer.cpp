#include "text/json_writer.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "text/unicode.h"

namespace orvane::text {

namespace {

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(unit >> 12) & 0xF];
    out += digits[(unit >> 8) & 0xF];
    out += digits[(unit >> 4) & 0xF];
    out += digits[unit & 0xF];
}

}  // namespace

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    out.reserve(utf8.size() + 2);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t c = decode_utf8(utf8, pos);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else if (c <= 0xFFFF) {
                append_u_escape(out, static_cast<unsigned>(c));
            } else {
                const char32_t v = c - 0x10000;
                append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            }
        }
    }
    out += '"';
    return out;
}

std::string json_double(double value) {
    // Shortest round-trip digits in scientific form, e.g. "1.2345e+20".
    std::array<char, 64> buf{};
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (result.ec != std::errc()) throw std::runtime_error("json_double: cannot format");
    const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
    if (sci.find_first_of("ni") != std::string_view::npos) {
        throw std::invalid_argument("json_double: not a finite number");
    }

    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string_view exponent_text = sci.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }

    // The position of the decimal point relative to the digits decides the
    // form, as in the reference float repr: fixed for -4 < point <= 16.
    const int point = exponent + 1;
    std::string out = sign;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

std::string json_integer(std::int64_t value) { return std::to_string(value); }

JsonObjectWriter& JsonObjectWriter::raw(std::string_view key, std::string_view json) {
    if (body_.size() > 1) body_ += ", ";
    body_ += json_string(key);
    body_ += ": ";
    body_ += json;
    return *this;
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view key, std::string_view value) {
    return raw(key, json_string(value));
}

JsonObjectWriter& JsonObjectWriter::number(std::string_view key, double value) {
    return raw(key, json_double(value));
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view key, std::int64_t value) {
    return raw(key, json_integer(value));
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}

JsonObjectWriter& JsonObjectWriter::null(std::string_view key) { return raw(key, "null"); }

}  // namespace orvane::text
