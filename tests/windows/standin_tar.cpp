// A native stand-in for Windows' own tar.exe, for Wine prefixes that have
// none. It accepts only the form Orvane uses to take members out of a zip,
//   tar.exe -x -f ZIP -C FOLDER MEMBER...
// reads zips whose entries are stored (not compressed), which is what the
// tests make, and like tar exits 1 when a named member is not in the
// archive. Each call is logged as a JSON array of its arguments to tar.log
// beside itself, with argument 0 as the full path it was started as.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "standin_support.h"

namespace {

using standin::json;
using standin::narrow;

std::uint32_t read_le(const std::string& data, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

// name -> content of every stored entry, from the local headers.
bool read_zip(const std::string& data, std::map<std::string, std::string>& entries) {
    std::size_t at = 0;
    while (at + 30 <= data.size() && read_le(data, at, 4) == 0x04034b50) {
        const auto flags = read_le(data, at + 6, 2);
        const auto method = read_le(data, at + 8, 2);
        const auto size = read_le(data, at + 18, 4);
        const auto name_length = read_le(data, at + 26, 2);
        const auto extra_length = read_le(data, at + 28, 2);
        if (method != 0 || (flags & 8) != 0) return false;
        const std::size_t start = at + 30 + name_length + extra_length;
        if (start + size > data.size()) return false;
        entries[data.substr(at + 30, name_length)] = data.substr(start, size);
        at = start + size;
    }
    return !entries.empty();
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));

    const std::filesystem::path self(standin::own_path());
    {
        std::ofstream log(self.parent_path() / L"tar.log", std::ios::binary | std::ios::app);
        log << "[";
        for (std::size_t i = 0; i < args.size(); ++i) log << (i ? ", " : "") << json(args[i]);
        log << "]\n";
    }

    if (args.size() < 7 || args[1] != "-x" || args[2] != "-f" || args[4] != "-C") {
        std::fputs("tar: usage: tar -x -f ZIP -C FOLDER MEMBER...\n", stderr);
        return 2;
    }
    std::ifstream in(std::filesystem::path(wide[3]), std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    std::map<std::string, std::string> entries;
    if (!read_zip(data, entries)) {
        std::fputs("tar: Error opening archive: Unrecognized archive format\n", stderr);
        return 1;
    }
    const std::filesystem::path folder(wide[5]);
    int status = 0;
    for (int i = 6; i < count; ++i) {
        const auto entry = entries.find(args[static_cast<std::size_t>(i)]);
        if (entry == entries.end()) {
            std::fprintf(stderr, "tar: %s: Not found in archive\n", args[static_cast<std::size_t>(i)].c_str());
            status = 1;
            continue;
        }
        const std::filesystem::path target = folder / std::filesystem::path(wide[i]);
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << entry->second;
    }
    return status;
}
