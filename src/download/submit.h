#pragma once
// POST /submit: one whole download, from reset to reply, on its request thread.

#include <nlohmann/json.hpp>

#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

void submit(const httplib::Request& request, httplib::Response& response);

// The item's title as text: "Converted_Video" when absent, the first element
// of a list, the generic printed form of any other value.
std::string title_text(const nlohmann::json& item);

}  // namespace orvane::download
