#pragma once
#include <string>
#include <string_view>

namespace orvane::web {

// The one page document, with `default_folder` (plain text) escaped into
// the value of the save-location field.
std::string render_index_page(std::string_view default_folder);

}  // namespace orvane::web
