/*
 * Edits links and titles as plain text, without parsing the link or checking that anything is
 * left.
 */
#include "download/ytdlp/media_url.h"

#include "text/unicode.h"

namespace orvane::download {

std::string clean_media_url(std::string_view url) {
    std::string_view cleaned = text::trim(url);
    for (const std::string_view marker : {"&list=", "?list="}) {
        if (const auto at = cleaned.find(marker); at != std::string_view::npos) {
            cleaned = cleaned.substr(0, at);
        }
    }
    return std::string(cleaned);
}

std::string clean_title(std::string_view title) {
    std::string cleaned(title);
    for (char& c : cleaned) {
        // Bytes of non-ASCII UTF-8 letters never match these, so such letters stay whole; "a/b: c"
        // becomes "a_b_ c".
        switch (c) {
        case '/': case '\\': case ':': case '*': case '?':
        case '"': case '<': case '>': case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return cleaned;
}

}  // namespace orvane::download
