// A zip as the Deno fetch reads it: any content gives a member or a reason,
// never a crash, and never a member larger than the size limit.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tools/zip_member.h"

namespace {
std::filesystem::path folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = std::filesystem::temp_directory_path() / ("orvane-zip-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto zip = folder / "in.zip";
    const auto out = folder / "out";
    {
        std::ofstream file(zip, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char* member : {"deno", "deno.exe", "dynamic", "fixed", "stored", "stored-blocks"}) {
        const std::string problem = orvane::tools::extract_zip_member(zip, member, out);
        std::error_code ec;
        // A member is never longer than the limit, whatever the zip says.
        if (std::filesystem::exists(out, ec) &&
            std::filesystem::file_size(out, ec) > orvane::tools::ZIP_MEMBER_SIZE_LIMIT) {
            std::abort();
        }
        if (problem.empty() && !std::filesystem::exists(out, ec)) std::abort();
        std::filesystem::remove(out, ec);
    }
    return 0;
}
