#include "web/page.h"

#include "text/html.h"
#include "web/page_document.h"

namespace orvane::web {

std::string render_index_page(std::string_view default_folder) {
    // The folder lands inside a double-quoted attribute value; the browser
    // decodes the references, so the field shows the folder exactly.
    const std::string folder = text::html_escape(default_folder);
    const std::string_view before = page_before_folder();
    const std::string_view after = page_after_folder();

    std::string page;
    page.reserve(before.size() + folder.size() + after.size());
    page.append(before).append(folder).append(after);
    return page;
}

}  // namespace orvane::web
