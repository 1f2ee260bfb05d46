#pragma once
#include <string>
#include <string_view>

namespace orvane::text {

// Escapes text for HTML content and double- or single-quoted attribute
// values: & < > by name, " and ' as &#34; and &#39;.
std::string html_escape(std::string_view s);

}  // namespace orvane::text
