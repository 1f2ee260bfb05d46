#pragma once
#include <string_view>

namespace orvane::web {

// The page document as assembled at build time from index.html, its style
// sheet and its scripts, in the two pieces around the value of the
// save-location field. Both are plain ASCII; the definitions are generated.
std::string_view page_before_folder();
std::string_view page_after_folder();

}  // namespace orvane::web
