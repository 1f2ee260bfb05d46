// The JSON writer: its output is ASCII, parses, and reads back as the value
// written (text with malformed UTF-8 as its U+FFFD reading), numbers to the
// last bit.

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/json_writer.h"

namespace {

bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

void check_ascii(const std::string& json) {
    for (const char c : json) {
        if (c < 0x20 || c > 0x7E) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::text;
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(64);
    const double number = std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
    const auto integer = input.ConsumeIntegral<std::int64_t>();
    const std::string value = input.ConsumeRemainingBytesAsString();

    // A text member: the parsed value is the text itself, or, for malformed
    // UTF-8, a reading that the writer writes again the same way.
    const std::string object = JsonObjectWriter().string(key, value).str();
    check_ascii(object);
    const auto parsed = nlohmann::json::parse(object);
    if (!parsed.is_object() || parsed.size() != 1) std::abort();
    const auto member = parsed.begin();
    const std::string& read_key = member.key();
    if (valid_utf8(key) ? read_key != key : json_string(read_key) != json_string(key)) std::abort();
    const auto text = member.value().get<std::string>();
    if (valid_utf8(value) ? text != value : json_string(text) != json_string(value)) std::abort();

    // Numbers, exactly.
    JsonObjectWriter numbers;
    numbers.integer("i", integer).boolean("b", (integer & 1) != 0).null("z");
    if (std::isfinite(number)) {
        numbers.number("d", number);
        const std::string written = json_double(number);
        if (written.find_first_of(".e") == std::string::npos) std::abort();
    }
    const std::string numbers_json = numbers.str();
    check_ascii(numbers_json);
    const auto read_numbers = nlohmann::json::parse(numbers_json);
    if (read_numbers["i"].get<std::int64_t>() != integer) std::abort();
    if (read_numbers["b"].get<bool>() != ((integer & 1) != 0) || !read_numbers["z"].is_null()) std::abort();
    if (std::isfinite(number) &&
        std::bit_cast<std::uint64_t>(read_numbers["d"].get<double>()) != std::bit_cast<std::uint64_t>(number)) {
        std::abort();
    }
    return 0;
}
