#include "desktop/desktop_routes.h"

#include <httplib.h>

#include <filesystem>

#include "platform/default_program.h"
#include "platform/files.h"
#include "platform/file_manager.h"
#include "platform/folder_dialog.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::desktop {

namespace {

// A dialog that cannot be shown here (no desktop, no dialog library) ends
// the request with a 500 in words the page shows; the reason itself stays
// with the server.
void dialog_unavailable(httplib::Response& response, std::string_view what) {
    response.status = 500;
    response.set_content(text::JsonObjectWriter()
                             .string("error", "The window to choose " + std::string(what) +
                                                  " cannot open here. Type or paste its path into the field "
                                                  "instead.")
                             .str(),
                         "application/json");
}

}  // namespace

void select_folder(const httplib::Request&, httplib::Response& response) {
    std::optional<std::string> folder;
    try {
        folder = platform::choose_folder("Select Download Destination Folder", settings::get_saved_default_folder());
    } catch (const std::exception&) {
        dialog_unavailable(response, "a folder");
        return;
    }
    text::JsonObjectWriter json;
    if (folder && !folder->empty()) {
        json.string("path", *folder);
    } else {
        json.null("path");
    }
    response.set_content(json.str(), "application/json");
}

void select_cookies_file(const httplib::Request&, httplib::Response& response) {
    // Opened where the chosen file is, else in the home folder.
    const std::string current = settings::get_cookies_from();
    std::string start = platform::path_to_utf8(platform::home_folder());
    if (current.starts_with("file:")) {
        start = platform::path_to_utf8(platform::path_from_utf8(current.substr(5)).parent_path());
    }
    std::optional<std::string> file;
    try {
        file = platform::choose_file("Select a cookies.txt File", start);
    } catch (const std::exception&) {
        dialog_unavailable(response, "a cookies.txt file");
        return;
    }
    text::JsonObjectWriter json;
    if (file && !file->empty()) {
        json.string("path", *file);
    } else {
        json.null("path");
    }
    response.set_content(json.str(), "application/json");
}

void open_folder(const httplib::Request& request, httplib::Response& response) {
    const std::string file_path = text::FormFields::from_request(request).get_or("file_path", "");
    std::error_code ec;
    // No file name holds a NUL byte, and the system calls would stop reading
    // the path at the first one: "/etc\0x" would be tested as "/etc".
    const bool nameable = !file_path.empty() && file_path.find('\0') == std::string::npos;
    if (nameable && std::filesystem::exists(platform::path_from_utf8(file_path), ec)) {
        platform::reveal_in_file_manager(platform::normalised_path(file_path));
    }
    response.status = 204;
}

void open_download_folder(const httplib::Request&, httplib::Response& response) {
    const std::string folder = settings::get_saved_default_folder();
    std::error_code ec;
    const bool nameable = !folder.empty() && folder.find('\0') == std::string::npos;
    if (!nameable || !std::filesystem::is_directory(platform::path_from_utf8(folder), ec)) {
        response.status = 404;
        response.set_content(text::JsonObjectWriter()
                                 .string("error", "The download folder is no longer there. Choose another "
                                                  "with Browse.")
                                 .str(),
                             "application/json");
        return;
    }
    platform::open_with_default_program(platform::normalised_path(folder));
    response.status = 204;
}

void open_file(const httplib::Request& request, httplib::Response& response,
               const SavedFileLookup& saved_file) {
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    const auto file = id.empty() ? std::nullopt : saved_file(id);
    const auto refuse = [&response](std::string_view message) {
        response.status = 404;
        response.set_content(text::JsonObjectWriter().string("error", message).str(), "application/json");
    };
    if (!file) return refuse("Orvane has no download with that id.");
    std::error_code ec;
    const bool nameable = !file->empty() && file->find('\0') == std::string::npos;
    const auto path = platform::path_from_utf8(nameable ? *file : std::string());
    if (!nameable || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return refuse("The file is no longer there.");
    }
    // Only the regular file itself: a link put in its place (to a program,
    // say) would hand the opener something Orvane never saved.
    if (!platform::regular_file_identity(path)) {
        response.status = 409;
        response.set_content(text::JsonObjectWriter().string("error", FILE_CHANGED).str(), "application/json");
        return;
    }
    platform::open_with_default_program(platform::normalised_path(*file));
    response.status = 204;
}

}  // namespace orvane::desktop
