#pragma once
// A download and a yt-dlp update never run at the same time, and neither
// runs twice at once: one gate, taken and released under one lock.

namespace orvane::download {

enum class Activity { none, download, update };

// Takes the gate for `wanted`; returns Activity::none when it was free and is
// now held, otherwise what holds it (the gate stays as it was).
Activity begin_activity(Activity wanted);

// Releases the gate taken by a successful begin_activity.
void end_activity();

// What holds the gate now.
Activity current_activity();

}  // namespace orvane::download
