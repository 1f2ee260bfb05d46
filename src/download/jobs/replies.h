#pragma once
// The three HTML answers of a download request.

#include <string>
#include <string_view>

namespace orvane::download {

inline constexpr std::string_view INVALID_URL_REPLY = "<h3>Error: Invalid URL.</h3>";

// The description in the error fragment of a download that was cancelled.
inline constexpr std::string_view CANCELLED_MESSAGE = "The download was cancelled.";

// "Saved file to: <b>name</b>" with the Open Folder form and the way back.
std::string result_fragment(std::string_view filename, std::string_view filepath);

// "Error:" with the description in a code element and a "Try Again" link.
std::string error_fragment(std::string_view message);

}  // namespace orvane::download
