#include "download/jobs/file_names.h"

#include <array>

#include "platform/paths.h"

namespace orvane::download {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

// UTF-16 units of UTF-8 text: two for a four-byte sequence.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(text[at]));
        units += n == 4 ? 2 : 1;
        at += n;
    }
    return units;
}

// The stem without its last character.
void drop_last_character(std::string& stem) {
    std::size_t at = stem.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(stem[at]) & 0xC0) == 0x80) --at;
    stem.resize(at);
}

bool fits(std::string_view name, const NameLimits& limits) {
    if (name.size() > limits.max_bytes) return false;
    return !limits.max_path_units || limits.folder_units + 1 + utf16_units(name) <= *limits.max_path_units;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 and the superscript digits ¹ ² ³.
bool reserved_device(std::string_view base) {
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (const char c : base) upper += ascii_upper(c);
    for (const std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
        if (upper == name) return true;
    }
    if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
    const std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

void trim_trailing_dots_and_spaces(std::string& stem) {
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
}

}  // namespace

std::string safe_stem(std::string_view stem, text::PathRules rules) {
    std::string safe(stem);
    if (rules == text::PathRules::windows) {
        for (char& c : safe) {
            if (static_cast<unsigned char>(c) < 0x20) c = '_';
        }
        trim_trailing_dots_and_spaces(safe);
        const std::size_t dot = safe.find('.');
        if (reserved_device(std::string_view(safe).substr(0, dot))) {
            safe.insert(dot == std::string::npos ? safe.size() : dot, "_");
        }
    }
    return safe.empty() ? "Converted_Video" : safe;
}

std::string numbered_name(std::string_view stem, std::string_view ext, unsigned n, const NameLimits& limits) {
    const std::string tail = (n == 0 ? std::string() : " (" + std::to_string(n) + ")") + std::string(ext);
    std::string cut(stem);
    while (!cut.empty() && !fits(cut + tail, limits)) drop_last_character(cut);
    // Nothing fits: the shortest name tried, and the move says why it fails.
    if (cut.empty() && !stem.empty()) cut = std::string(stem.substr(0, sequence_length(static_cast<unsigned char>(stem[0]))));
    return cut + tail;
}

NameLimits name_limits(const std::filesystem::path& folder) {
    NameLimits limits;
    limits.max_path_units = platform::path_length_limit(folder);
    if (limits.max_path_units) limits.folder_units = utf16_units(platform::path_to_utf8(folder));
    return limits;
}

PlacedFile move_to_free_name(const std::filesystem::path& file, const std::filesystem::path& folder,
                             std::string_view stem, std::string_view ext, const BeforeMove& before_move) {
    // As far as anyone would count by hand; past that something is wrong.
    constexpr unsigned ATTEMPTS = 10000;
    const NameLimits limits = name_limits(folder);
    std::string last_error = "every name up to (" + std::to_string(ATTEMPTS - 1) + ") is taken";
    for (unsigned n = 0; n < ATTEMPTS; ++n) {
        const std::filesystem::path target = folder / platform::path_from_utf8(numbered_name(stem, ext, n, limits));
        if (before_move) {
            // Told only of a name that is free: a taken one is never the file's.
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
            before_move(target);
        }
        const platform::MoveOutcome moved = platform::move_without_replacing(file, target);
        if (moved.result == platform::MoveResult::moved) return {target, {}};
        if (moved.result == platform::MoveResult::failed) return {{}, moved.error};
    }
    return {{}, last_error};
}

}  // namespace orvane::download
