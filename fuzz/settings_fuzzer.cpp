// config.json as the program reads it: any content gives the saved folder
// or the fallback, never a failure, and a folder read back from the file is
// written and read again unchanged.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "text/json_writer.h"

namespace {
std::string fallback;  // what a missing or unusable file gives
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings file lives in the working directory.
    const auto dir = std::filesystem::temp_directory_path() / "orvane-settings-fuzz";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::filesystem::remove(orvane::settings::CONFIG_FILE);
    fallback = orvane::settings::get_saved_default_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string saved = settings::parse_default_path(content);
    if (!saved.empty()) {
        const std::string written = text::JsonObjectWriter().string("default_path", saved).str();
        if (settings::parse_default_path(written) != saved) std::abort();
    }

    {
        std::ofstream file(settings::CONFIG_FILE, std::ios::binary | std::ios::trunc);
        file << content;
    }
    const std::string folder = settings::get_saved_default_folder();
    if (folder != fallback && folder != saved) std::abort();
    return 0;
}
