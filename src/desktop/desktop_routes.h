#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::desktop {

inline constexpr const char* FILE_CHANGED = "The file has changed since it was saved.";

// GET /select-folder: the native folder dialog; {"path": folder or null}.
void select_folder(const httplib::Request& request, httplib::Response& response);

// GET /select-cookies-file: the native open-file dialog; {"path": file or null}.
void select_cookies_file(const httplib::Request& request, httplib::Response& response);

// POST /open-folder: shows the saved file `file_path` in the file manager; 204.
void open_folder(const httplib::Request& request, httplib::Response& response);

// POST /open-download-folder: opens the download folder the settings
// remember in the file manager. The request names no path, and nothing is
// made: 204 once handed over; 404 with {"error": ...} when it is gone.
void open_download_folder(const httplib::Request& request, httplib::Response& response);

// The file of a finished download that Orvane itself wrote, found by the id
// of its queue item or history entry; nullopt for any other id.
using SavedFileLookup = std::function<std::optional<std::string>(std::string_view id)>;

// POST /open-file: opens the file of the download `id` with the desktop's
// program for it. Only a file that `saved_file` names is ever opened: the
// request carries an id, never a path. 204 once handed over; 404 with
// {"error": ...} for an unknown id or a file that is no longer there; 409
// with FILE_CHANGED when something else (a link, a folder) has its name.
void open_file(const httplib::Request& request, httplib::Response& response,
               const SavedFileLookup& saved_file);

}  // namespace orvane::desktop
