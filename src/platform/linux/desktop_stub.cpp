// Desktop facilities before the GTK implementation lands: no tray, no dialog.
#include <stdexcept>

#include "platform/file_manager.h"
#include "platform/folder_dialog.h"
#include "platform/tray.h"

namespace orvane::platform {

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec&) {
    throw std::runtime_error("no tray facility");
}

std::optional<std::string> choose_folder(const std::string&) {
    throw std::runtime_error("no folder dialog");
}

void reveal_in_file_manager(const std::string&) {}

}  // namespace orvane::platform
