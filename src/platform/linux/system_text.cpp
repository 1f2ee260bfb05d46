#include "platform/system_text.h"

namespace orvane::platform {

std::string system_text_to_utf8(std::string_view bytes) { return std::string(bytes); }

}  // namespace orvane::platform
