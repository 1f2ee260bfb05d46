#pragma once
#include <functional>
#include <string>

#include "download/progress/progress.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

// One server-sent event: "data: {...}\n\n" with the record's four fields.
std::string progress_event(const ProgressRecord& record);

// GET /progress-stream: an event every 0.3 s until the record that
// `current` gives (the running download's) is idle.
void progress_stream(const httplib::Request& request, httplib::Response& response,
                     std::function<ProgressRecord()> current);

}  // namespace orvane::download
