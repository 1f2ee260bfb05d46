#pragma once
// Variables this process sets for itself before main (settings for the
// libraries it loads) that children must not inherit.

namespace orvane::platform {

// Before any thread starts only. Leaves `name` out of every later snapshot.
void hide_from_children(const char* name);

}  // namespace orvane::platform
