#pragma once
// Files that earlier versions kept in the working folder (the settings, the
// queue, the history and the queue's kept information), copied into the
// user's own folders on the first start that finds those empty. The
// originals stay as they are.

#include <filesystem>
#include <optional>
#include <string>

#include "settings/data_places.h"

namespace orvane::app {

// Copies what `working_folder` holds into `places` when `places` holds no
// settings, queue or history yet, never over a file that is there. The
// sentence for the page when anything was found (copied, or not all of it);
// nullopt when there was nothing to do.
std::optional<std::string> bring_earlier_files(const std::filesystem::path& working_folder,
                                               const settings::DataPlaces& places);

}  // namespace orvane::app
