/*
 * Builds the HTML fragments that answer a download request by joining fixed markup with escaped
 * text, keeping no state between calls.
 */
#include "download/jobs/replies.h"

#include "download/ytdlp/error_messages.h"
#include "text/html.h"

namespace orvane::download {

// The form's target must match the iframe's name at the end: the reply to /open-folder then loads
// there, unseen, and the page stays.
std::string result_fragment(std::string_view filename, std::string_view filepath) {
    return "<p style=\"font-size:14px;color:var(--text-label);margin-top:0;\">Saved file to: <b>" +
           text::html_escape(filename) +
           "</b></p>"
           "<form action=\"/open-folder\" method=\"POST\" target=\"hidden_iframe\" "
           "style=\"display:inline;\">"
           "<input type=\"hidden\" name=\"file_path\" value=\"" +
           text::html_escape(filepath) +
           "\">"
           "<button type=\"submit\" style=\"padding:10px 22px;background-color:#27ae60;"
           "font-family:'Montserrat',sans-serif;\">Open Folder</button>"
           "</form>"
           "<br><br>"
           "<a href=\"/\" style=\"font-size:13px;color:#3498db;text-decoration:none;"
           "font-weight:600;\">Convert Another</a>"
           "<iframe name=\"hidden_iframe\" style=\"display:none;\"></iframe>";
}

// Cancelled outcomes and failures not marked `described` come straight here, with no table lookup.
std::string error_fragment(std::string_view message) {
    return "<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>" +
           text::html_escape(message) + "</code><br><br><a href=\"/\">Try Again</a>";
}

// pre-wrap keeps the line breaks of `details`, such as the "\n" that downloader_failure puts
// before each runtime warning.
std::string error_fragment(std::string_view message, std::string_view details) {
    return "<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>" + text::html_escape(message) +
           "</code><details class=\"error-details\"><summary>Details</summary>"
           "<code style=\"white-space:pre-wrap;\">" +
           text::html_escape(details) + "</code></details><br><br><a href=\"/\">Try Again</a>";
}

// Takes the raw description: the lookup needs the original text, and error_fragment does the
// escaping, so escaping it earlier would show entities to the user.
std::string failure_fragment(std::string_view description) {
    if (const auto plain = plain_error_message(description)) return error_fragment(*plain, description);
    return error_fragment(description);
}

}  // namespace orvane::download
