// Opening a file with the desktop's program for it: xdg-open, which asks
// the desktop environment (or its own MIME table) which program that is.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/default_program.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::platform {

namespace {

// xdg-open is waited for up to this long; one still running then (the
// player started in its place) has been handed the file.
constexpr std::chrono::seconds OPENER_WAIT{10};

}  // namespace

void open_with_default_program(const std::string& file) {
    std::error_code ec;
    // Absolute, so that a name starting with "-" never reads as an option
    // and one holding ":" never as an address. A Linux path is its UTF-8
    // text as it stands.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return;
    const auto opener = find_on_path("xdg-open");
    if (!opener) return;
    start_detached({opener->string(), absolute.lexically_normal().string()}, OPENER_WAIT);
}

}  // namespace orvane::platform
