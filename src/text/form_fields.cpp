#include "text/form_fields.h"

#include <httplib.h>

#include "text/ascii_case.h"

namespace orvane::text {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += c;  // a stray '%' stays as it is
        }
    }
    return out;
}

}  // namespace

FormFields FormFields::from_urlencoded(std::string_view body) {
    FormFields form;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string_view key = pair.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            form.fields_.emplace(percent_decode(key), percent_decode(value));
        }
        start = end + 1;
    }
    return form;
}

FormFields FormFields::from_request(const httplib::Request& request) {
    const std::string content_type = request.get_header_value("Content-Type");
    if (starts_with_ignoring_case(content_type, "multipart/form-data")) {
        FormFields form;
        // httplib has parsed the parts already; plain fields have no filename.
        for (const auto& [name, part] : request.files) {
            form.fields_.emplace(name, part.content);
        }
        return form;
    }
    if (starts_with_ignoring_case(content_type, "application/x-www-form-urlencoded")) {
        return from_urlencoded(request.body);
    }
    return {};
}

std::optional<std::string> FormFields::get(std::string_view name) const {
    // Equal keys keep their arrival order, so lower_bound is the first sent.
    const auto it = fields_.lower_bound(name);
    if (it == fields_.end() || it->first != name) return std::nullopt;
    return it->second;
}

std::string FormFields::get_or(std::string_view name, std::string_view fallback) const {
    auto value = get(name);
    return value ? std::move(*value) : std::string(fallback);
}

}  // namespace orvane::text
