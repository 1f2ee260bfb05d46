#include "platform/app_identity.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

// Without it Windows derives an id from the executable's path, which matches
// no shortcut: notifications would then not be shown as Orvane's.
void adopt_app_identity() { SetCurrentProcessExplicitAppUserModelID(windows::widen(APP_USER_MODEL_ID).c_str()); }

}  // namespace orvane::platform
