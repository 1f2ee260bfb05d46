// A native stand-in for yt-dlp.exe, ffmpeg.exe and explorer.exe under Wine,
// which cannot wait on the Python stand-ins the Linux tests use. One
// program, copied under each name. It appends its command line (raw and as
// the C runtime splits it) to <name>.log beside itself, then follows a
// script file beside itself:
//   yt-dlp.exe: <scenario>.script, the scenario being the URL's last path
//               segment (the argument after "--"); ffmpeg.exe: ffmpeg.script.
// The URL's query may set `title` (the default title), `json_title` (the
// item line's title as raw JSON) and `thumb` (the default thumbnail).
// STANDIN_LOG, when set, names the log file instead. STANDIN_FOUND, when
// set, names a file that yt-dlp.exe fills with where it finds ffmpeg, deno,
// node, bun and qjs on its PATH (as a JSON object; null when not found).
// Script lines, in order:
//   title T     the item's title          ext E      the file's extension
//   progress P  a progress line at P%     file       write the file named by -o
//   item        the after_move line       thumbnail U  the -O line with U
//                                         (no U: the query's, or none)
//   out T / err T  a line on stdout / stderr
//   write-last  write the last argument as a file (FFmpeg's output)
//   part        write the file named by -o plus ".part" and hold it open
//   child S     start a copy of itself that lingers S seconds, and write
//               "<own pid> <child pid>" to the file $STANDIN_PIDS names
//   sleep S     wait S seconds            exit N     end with status N
//   for S       the lines up to the next "for" count only when the last
//               argument ends with S (no S: always)
// A lookup (--skip-download) or a flat listing prints the item's title and
// thumbnail from the query, whatever the scenario, and writes no file.
// Without a script, "-version" (and "--version" for a copy named like deno)
// prints "<name> version stand-in" (the copies a fetch unpacks have none
// beside them).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin_support.h"

namespace {

using standin::json;
using standin::narrow;
using standin::widen;

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string after(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

// Creates the folder first, as yt-dlp does.
void write_file(const std::string& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(widen(path)).parent_path(), ec);
    std::ofstream(std::filesystem::path(widen(path)), std::ios::binary) << content;
}

void line(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The title as yt-dlp puts it into a Windows file name: characters that no
// name may hold become their full-width look-alikes.
std::string file_name_title(std::string title) {
    const char* const swaps[][2] = {{":", "\uff1a"}, {"?", "\uff1f"}, {"|", "\uff5c"}, {"\"", "\uff02"},
                                    {"*", "\uff0a"}, {"<", "\uff1c"}, {">", "\uff1e"}, {"/", "\u29f8"},
                                    {"\\", "\u29f9"}};
    for (const auto& swap : swaps) replace_all(title, swap[0], swap[1]);
    return title;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> query;
    const std::size_t start = url.find('?');
    if (start == std::string::npos) return query;
    std::istringstream pairs(url.substr(start + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) query[pair.substr(0, equals)] = percent_decoded(pair.substr(equals + 1));
    }
    return query;
}

// A copy started by "child": stays for the given seconds, doing nothing.
bool lingered(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "--linger") return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(args[1])));
    return true;
}

// Starts a copy of this program that lingers; its process id, or 0.
DWORD start_lingering_copy(const std::string& seconds) {
    std::wstring line = L"\"" + standin::own_path() + L"\" --linger " + widen(seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args[i]));
    if (lingered(args)) return 0;

    std::string self = narrow(standin::own_path());
    const std::string folder = self.substr(0, self.find_last_of('\\') + 1);
    std::string name = self.substr(folder.size());
    name = name.substr(0, name.find_last_of('.'));

    {
        const wchar_t* log_name = _wgetenv(L"STANDIN_LOG");
        const std::filesystem::path log_path =
            log_name && *log_name ? std::filesystem::path(log_name) : std::filesystem::path(widen(folder + name + ".log"));
        std::ofstream log(log_path, std::ios::binary | std::ios::app);
        log << "{\"command_line\": " << json(narrow(GetCommandLineW())) << ", \"args\": [";
        for (std::size_t i = 0; i < args.size(); ++i) log << (i ? ", " : "") << json(args[i]);
        log << "]}\n";
    }

    if (const wchar_t* found_file = _wgetenv(L"STANDIN_FOUND"); found_file && *found_file && name == "yt-dlp") {
        const wchar_t* path_value = _wgetenv(L"PATH");
        std::istringstream path(path_value ? narrow(path_value) : std::string());
        std::vector<std::string> folders;
        for (std::string folder; std::getline(path, folder, ';');) {
            if (!folder.empty()) folders.push_back(folder);
        }
        std::ofstream found(std::filesystem::path(found_file), std::ios::binary);
        found << "{";
        const char* names[] = {"ffmpeg", "deno", "node", "bun", "qjs"};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            std::string where = "null";
            for (const std::string& folder : folders) {
                const std::string candidate = folder + "\\" + names[i] + ".exe";
                std::error_code ec;
                if (std::filesystem::is_regular_file(std::filesystem::path(widen(candidate)), ec)) {
                    where = json(candidate);
                    break;
                }
            }
            found << (i ? ", " : "") << json(names[i]) << ": " << where;
        }
        found << "}";
    }

    std::string scenario = name;
    std::map<std::string, std::string> query;
    if (name == "yt-dlp") {
        std::string url = after(args, "--");
        query = query_of(url);
        url = url.substr(0, url.find('?'));
        scenario = url.substr(url.find_last_of('/') + 1);
    }
    if (name == "yt-dlp" && (std::find(args.begin(), args.end(), "--skip-download") != args.end() ||
                             std::find(args.begin(), args.end(), "--flat-playlist") != args.end())) {
        // A lookup or a listing: the item's title and thumbnail, whatever the
        // scenario; no information file is written.
        const std::string title = query.count("title") ? query["title"] : "Clip";
        const bool listing = std::find(args.begin(), args.end(), "--flat-playlist") != args.end();
        line(stdout, std::string(listing ? "{\"_type\": \"video\", " : "[orvane-item]{") + "\"title\": " + json(title) +
                         (query.count("thumb") ? ", \"thumbnail\": " + json(query["thumb"]) : "") + "}");
        return 0;
    }
    std::ifstream script(std::filesystem::path(widen(folder + scenario + ".script")), std::ios::binary);
    if (!script && args.size() == 1 && (args[0] == "-version" || (args[0] == "--version" && name.find("deno") != std::string::npos))) {
        line(stdout, name + " version stand-in");
        return 0;
    }
    std::string title = query.count("title") ? query["title"] : "Clip", ext = "mp3", written;
    const auto item_title = [&] { return query.count("json_title") ? query["json_title"] : json(title); };
    bool applies = true;
    for (std::string entry; std::getline(script, entry);) {
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        const std::string command = entry.substr(0, entry.find(' '));
        const std::string value = entry.size() > command.size() ? entry.substr(command.size() + 1) : "";
        if (command == "for") {
            applies = value.empty() || (!args.empty() && args.back().ends_with(value));
            continue;
        }
        if (!applies) continue;
        if (command == "title") {
            title = value;
        } else if (command == "ext") {
            ext = value;
        } else if (command == "progress") {
            line(stdout, "[orvane-progress]{\"status\": \"downloading\", \"_percent_str\": \"" + value +
                             "%\", \"_speed_str\": \"1.0MiB/s\", \"_eta_str\": \"00:01\"}");
        } else if (command == "file") {
            written = after(args, "-o");
            replace_all(written, "%(title)s", file_name_title(title));
            replace_all(written, "%(ext)s", ext);
            replace_all(written, "%%", "%");
            write_file(written, "media");
        } else if (command == "item") {
            line(stdout, "[orvane-item]{\"title\": " + item_title() + ", \"filepath\": " + json(written) + "}");
        } else if (command == "thumbnail") {
            const std::string thumbnail = value.empty() ? query["thumb"] : value;
            line(stdout, "[orvane-item]{\"title\": " + item_title() +
                             (thumbnail.empty() ? "" : ", \"thumbnail\": " + json(thumbnail)) + "}");
        } else if (command == "out") {
            line(stdout, value);
        } else if (command == "err") {
            line(stderr, value);
        } else if (command == "write-last" && !args.empty()) {
            write_file(args.back(), "media");
        } else if (command == "part") {
            std::string partial = after(args, "-o");
            replace_all(partial, "%(title)s", file_name_title(title));
            replace_all(partial, "%(ext)s", ext);
            replace_all(partial, "%%", "%");
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(widen(partial)).parent_path(), ec);
            // Held open until the program ends, as a downloader holds its partial file.
            static std::ofstream held;
            held.open(std::filesystem::path(widen(partial + ".part")), std::ios::binary);
            held << "partial" << std::flush;
        } else if (command == "child") {
            const DWORD child = start_lingering_copy(value);
            const wchar_t* pids = _wgetenv(L"STANDIN_PIDS");
            if (pids && *pids) {
                const std::filesystem::path target(pids);
                const std::filesystem::path written = target.wstring() + L".tmp";
                std::ofstream(written, std::ios::binary) << GetCurrentProcessId() << ' ' << child << '\n';
                std::error_code ec;
                std::filesystem::rename(written, target, ec);
            }
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(value)));
        } else if (command == "exit") {
            return std::stoi(value);
        }
    }
    return 0;
}
