#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {
class DownloadQueue;
}

namespace orvane::desktop {
class PageFocus;
}

namespace orvane::app {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// What a request holds from the moment its head is read: one part until
// its handler returns, when its answer is made but not yet sent, and one
// until that answer is written.
struct ArrivalHold {
    std::shared_ptr<void> until_handled;
    std::shared_ptr<void> until_answered;
};

struct Route {
    const char* method;
    const char* path;
    Handler handler;
    bool reads_form = false;  // a POST whose body carries form fields
    // Called once the request's head is read, before its body.
    std::function<ArrivalHold()> on_arrival = {};
};

// Every route of the server, in registration order; each serves one method.
// The routes that find, report or fetch tools are bound to `manager`, those
// that queue, run, stop or follow downloads, and the history, to `queue`;
// both must outlive the server.
// POST /page-focus reports to `focus` (which must outlive the server too);
// without one, to a focus nobody reads.
std::vector<Route> route_table(tools::ToolManager& manager, download::DownloadQueue& queue);
std::vector<Route> route_table(tools::ToolManager& manager, download::DownloadQueue& queue,
                               desktop::PageFocus& focus);

// GET /: the page with the remembered folder filled in.
void index(const httplib::Request& request, httplib::Response& response);

}  // namespace orvane::app
