#include "download/progress/progress_stream.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "text/json_writer.h"

namespace orvane::download {

std::string progress_event(const ProgressRecord& record) {
    text::JsonObjectWriter json;
    json.string("status", record.status);
    if (record.percent.whole) {
        json.integer("percent", static_cast<std::int64_t>(record.percent.value));
    } else {
        json.number("percent", record.percent.value);
    }
    json.string("speed", record.speed).string("eta", record.eta);
    return "data: " + json.str() + "\n\n";
}

void progress_stream(const httplib::Request&, httplib::Response& response,
                     std::function<ProgressRecord()> current) {
    response.set_chunked_content_provider(
        "text/event-stream; charset=utf-8", [current = std::move(current)](std::size_t, httplib::DataSink& sink) {
            // The idle test and the event come from one snapshot, so no event says "idle".
            const ProgressRecord record = current();
            if (record.status == "idle") {
                sink.done();
                return true;
            }
            const std::string event = progress_event(record);
            if (!sink.write(event.data(), event.size())) return false;  // the client has gone
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return true;
        });
}

}  // namespace orvane::download
