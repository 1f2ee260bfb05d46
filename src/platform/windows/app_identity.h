#pragma once
// The AppUserModelID of the process. Windows ties a notification (and the
// taskbar's grouping) to it, and finds the program's name and icon through
// the Start-menu shortcut that carries the same id: the installer must give
// its shortcut exactly this one.

namespace orvane::platform::windows {

inline constexpr const wchar_t* APP_USER_MODEL_ID = L"Orvane.Orvane";

}  // namespace orvane::platform::windows
