#pragma once
// Writes JSON in one exact form: ", " between members, ": " after keys,
// ASCII only (\uXXXX with lower-case hex, surrogate pairs above U+FFFF),
// integers without a decimal point, doubles in their shortest round-trip form.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::text {

// A JSON string literal, quotes included. Malformed UTF-8 becomes U+FFFD.
std::string json_string(std::string_view utf8);

// A finite double: shortest text that reads back as the same value, with
// ".0" when whole and an exponent outside 1e-4 <= |x| < 1e16
// (100.0, 0.30000000000000004, 1e+16, 1e-07).
std::string json_double(double value);

std::string json_integer(std::int64_t value);

class JsonObjectWriter {
public:
    JsonObjectWriter& string(std::string_view key, std::string_view value);
    JsonObjectWriter& number(std::string_view key, double value);
    JsonObjectWriter& integer(std::string_view key, std::int64_t value);
    JsonObjectWriter& boolean(std::string_view key, bool value);
    JsonObjectWriter& null(std::string_view key);
    // A value already written as JSON text.
    JsonObjectWriter& raw(std::string_view key, std::string_view json);

    [[nodiscard]] std::string str() const { return body_ + "}"; }

private:
    std::string body_ = "{";
};

}  // namespace orvane::text
