#pragma once
#include <functional>
#include <span>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::app {

using Handler = void (*)(const httplib::Request&, httplib::Response&);

struct Route {
    const char* method;
    const char* path;
    Handler handler;
    bool reads_form = false;  // a POST whose body carries form fields
};

// Every route of the server, in registration order; each serves one method.
std::span<const Route> route_table();

// GET /: the page with the remembered folder filled in.
void index(const httplib::Request& request, httplib::Response& response);

}  // namespace orvane::app
