#pragma once
#include <string>

namespace orvane::platform {

// Opens the file manager on the folder holding `item` with `item` selected,
// and waits until the request has been handed over. Failures are silent.
// `item` is an existing, lexically normalised path.
void reveal_in_file_manager(const std::string& item);

}  // namespace orvane::platform
