#pragma once
#include <string>
#include <string_view>

namespace orvane::download {

// The link trimmed of white space and cut before the first "&list=", then
// before the first "?list=", so a video inside a playlist fetches the video.
std::string clean_media_url(std::string_view url);

// The item title made safe as a file name: / \ : * ? " < > | become "_".
std::string clean_title(std::string_view title);

}  // namespace orvane::download
