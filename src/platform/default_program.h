#pragma once
#include <string>

namespace orvane::platform {

// Opens `file` with the program the desktop has for its type (a player for
// an MP3 or MP4) and returns once that has been handed over; the program
// itself runs on; a folder opens in the file manager. Failures are silent,
// as the reveal's are. `file` is an existing, lexically normalised path.
void open_with_default_program(const std::string& file);

}  // namespace orvane::platform
