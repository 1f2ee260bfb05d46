// A native stand-in for yt-dlp.exe, ffmpeg.exe and explorer.exe under Wine,
// which cannot wait on the Python stand-ins the Linux tests use. One
// program, copied under each name. It appends its command line (raw and as
// the C runtime splits it) to <name>.log beside itself, then follows a
// script file beside itself:
//   yt-dlp.exe: <scenario>.script, the scenario being the URL's last path
//               segment (the argument after "--"); ffmpeg.exe: ffmpeg.script.
// Script lines, in order:
//   title T     the item's title          ext E      the file's extension
//   progress P  a progress line at P%     file       write the file named by -o
//   item        the after_move line       thumbnail U  the -O line with U
//   out T / err T  a line on stdout / stderr
//   write-last  write the last argument as a file (FFmpeg's output)
//   exit N      end with status N
//   sleep MS    wait MS milliseconds
// Without a script, "-version" prints "<name> version stand-in" (the
// FFmpeg copies a fetch unpacks have none beside them).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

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

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args[i]));

    wchar_t module[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
    std::string self = narrow(std::wstring(module, length));
    const std::string folder = self.substr(0, self.find_last_of('\\') + 1);
    std::string name = self.substr(folder.size());
    name = name.substr(0, name.find_last_of('.'));

    {
        std::ofstream log(std::filesystem::path(widen(folder + name + ".log")), std::ios::binary | std::ios::app);
        log << "{\"command_line\": " << json(narrow(GetCommandLineW())) << ", \"args\": [";
        for (std::size_t i = 0; i < args.size(); ++i) log << (i ? ", " : "") << json(args[i]);
        log << "]}\n";
    }

    std::string scenario = name;
    if (name == "yt-dlp") {
        std::string url = after(args, "--");
        url = url.substr(0, url.find('?'));
        scenario = url.substr(url.find_last_of('/') + 1);
    }
    std::ifstream script(std::filesystem::path(widen(folder + scenario + ".script")), std::ios::binary);
    if (!script && args.size() == 1 && args[0] == "-version") {
        line(stdout, name + " version stand-in");
        return 0;
    }
    std::string title = "Clip", ext = "mp3", written;
    for (std::string entry; std::getline(script, entry);) {
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        const std::string command = entry.substr(0, entry.find(' '));
        const std::string value = entry.size() > command.size() ? entry.substr(command.size() + 1) : "";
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
            line(stdout, "[orvane-item]{\"title\": " + json(title) + ", \"filepath\": " + json(written) + "}");
        } else if (command == "thumbnail") {
            line(stdout, "[orvane-item]{\"title\": " + json(title) + ", \"thumbnail\": " + json(value) + "}");
        } else if (command == "out") {
            line(stdout, value);
        } else if (command == "err") {
            line(stderr, value);
        } else if (command == "write-last" && !args.empty()) {
            write_file(args.back(), "media");
        } else if (command == "sleep") {
            Sleep(static_cast<DWORD>(std::stoul(value)));
        } else if (command == "exit") {
            return std::stoi(value);
        }
    }
    return 0;
}
