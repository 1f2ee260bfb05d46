#pragma once
// The fields of a submitted form, from a URL-encoded or a multipart body.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace orvane::text {

class FormFields {
public:
    // Body fields only: a query string never counts as form data.
    static FormFields from_request(const httplib::Request& request);
    // application/x-www-form-urlencoded: '+' is a blank, %XX a byte.
    static FormFields from_urlencoded(std::string_view body);

    // The first value sent under `name`.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] std::string get_or(std::string_view name, std::string_view fallback) const;

private:
    std::multimap<std::string, std::string, std::less<>> fields_;
};

}  // namespace orvane::text
