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

// The same with `details`, the original text, behind a "Details" disclosure
// between the message and the link.
std::string error_fragment(std::string_view message, std::string_view details);

// The error fragment of a failure description: the plain-words message with
// the description as its details where the error table has a row for it,
// else the description itself.
std::string failure_fragment(std::string_view description);

}  // namespace orvane::download
