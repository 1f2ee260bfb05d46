#include "platform/app_identity.h"

namespace orvane::platform {

void adopt_app_identity() {}

}  // namespace orvane::platform
