/*
 * Turns the queue's HTTP requests into calls on DownloadQueue and its results into JSON answers.
 * Input that cannot be used gets 400, an unknown id 404, an item in the wrong state 409, and a
 * change that could not be saved 507. The stream handler differs from the rest: it only installs a
 * provider, which the server goes on calling after the handler has returned, so its state lives on
 * the heap and the queue must outlive every open stream.
 */
#include "download/jobs/queue_routes.h"

#include <httplib.h>

#include <charconv>
#include <memory>

#include "download/jobs/queue.h"
#include "download/jobs/submit.h"
#include "download/ytdlp/error_messages.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"

namespace orvane::download {

namespace fs = std::filesystem;


namespace {

void send_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

std::string error_json(const std::string& message) { return text::JsonObjectWriter().string("error", message).str(); }

constexpr const char* NO_SUCH_ITEM = "There is no such item in the queue.";

// The queue's own notice is preferred; the fixed sentence is used only when there is none.
std::string not_saved(DownloadQueue& queue) { return queue.notice().value_or("The queue could not be saved."); }

}  // namespace

void cancel(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    // With an id, that item's job; without, the download /progress-stream follows.
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    // A missing id and an empty one are treated alike. Finding nothing to stop is no error: the
    // status stays 200 and the flag is false.
    const bool cancelled = id.empty() ? queue.cancel_running() : queue.cancel(id);
    send_json(response, 200, text::JsonObjectWriter().boolean("cancelled", cancelled).str());
}

void get_queue(const httplib::Request&, httplib::Response& response, DownloadQueue& queue) {
    send_json(response, 200, queue.list_json());
}

void post_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    std::string refusal;
    // The reader reports a refusal through the string, so the form may be used only while that
    // string is empty.
    SubmitForm form = read_submit_form(request, refusal);
    if (!refusal.empty()) {
        send_json(response, 400, error_json(refusal));
        return;
    }
    // Tested before the link check, so that an empty field gets its own message.
    if (form.url.empty()) {
        send_json(response, 400, error_json("Enter the link of a video first."));
        return;
    }
    if (const auto not_a_link = not_a_link_refusal(form.url); !not_a_link.empty()) {
        send_json(response, 400, error_json(std::string(not_a_link)));
        return;
    }
    const fs::path folder = destination_folder(form);
    // The folder is checked before it is remembered or any item is added, so a refused one leaves
    // both the settings and the queue as they were.
    if (const std::string folder_refusal = save_folder_refusal(folder); !folder_refusal.empty()) {
        send_json(response, 400, error_json(folder_refusal));
        return;
    }
    // The resolved folder replaces what the form held, as UTF-8 text. The scheduler later turns
    // this same text back into a path for the download.
    form.save_path = platform::path_to_utf8(folder);
    // A folder not remembered is in the page's notice; the link is queued all the same.
    (void)settings::save_new_default_folder(form.save_path);
    const auto added = queue.add(form);
    // The item counts as queued only if the queue could be saved; otherwise the page gets the
    // reason and no id.
    if (added.not_saved) {
        send_json(response, 507, error_json(*added.not_saved));
        return;
    }
    send_json(response, 200,
              text::JsonObjectWriter()
                  .string("id", added.id)
                  .integer("position", static_cast<std::int64_t>(added.position))
                  .str());
}

void queue_remove(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    // Only an unknown id or a failed save is an error here. An item that is not waiting is
    // answered as removed, just like one that was.
    switch (queue.remove(id)) {
    case DownloadQueue::Change::unknown: send_json(response, 404, error_json(NO_SUCH_ITEM)); return;
    case DownloadQueue::Change::not_saved: send_json(response, 507, error_json(not_saved(queue))); return;
    case DownloadQueue::Change::done:
    case DownloadQueue::Change::not_queued: break;
    }
    send_json(response, 200, text::JsonObjectWriter().boolean("removed", true).str());
}

void queue_retry_subtitles(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    std::string error;
    // Two results come back: the returned value tells whether the fetch was made at all, and the
    // string how it ended. A fetch that ran and failed is therefore still a 200, with
    // subtitles_failed true and the message in error.
    switch (queue.retry_subtitles(id, error)) {
    case DownloadQueue::Retry::unknown: send_json(response, 404, error_json(NO_SUCH_ITEM)); return;
    case DownloadQueue::Retry::not_failed:
        send_json(response, 409, error_json("Only a saved download whose subtitles failed can fetch them again."));
        return;
    case DownloadQueue::Retry::busy:
        send_json(response, 409, error_json("Its subtitles are being fetched already."));
        return;
    case DownloadQueue::Retry::retried: break;
    }
    text::JsonObjectWriter json;
    json.boolean("retried", true).boolean("subtitles_failed", !error.empty());
    if (error.empty()) {
        // The key is written on success too, so the page finds error in every 200 answer.
        json.null("error");
    } else {
        json.string("error", error);
    }
    send_json(response, 200, json.str());
}

void queue_move(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    const auto form = text::FormFields::from_request(request);
    const std::string id = form.get_or("id", "");
    // Surrounding blanks are dropped first, because from_chars skips none itself.
    const std::string position_text(text::trim(form.get_or("position", "")));
    std::size_t position = 0;
    const auto [end, error] =
        std::from_chars(position_text.data(), position_text.data() + position_text.size(), position);
    // All of the text must be used up: "3x" parses as 3 but stops at the x and is refused. "-1"
    // fails because the type is unsigned, and a number too large for it comes back as a range
    // error.
    if (position_text.empty() || error != std::errc() || end != position_text.data() + position_text.size()) {
        send_json(response, 400, error_json("The position must be a whole number from 0."));
        return;
    }
    std::size_t placed = 0;
    switch (queue.move(id, position, placed)) {
    case DownloadQueue::Change::unknown: send_json(response, 404, error_json(NO_SUCH_ITEM)); return;
    case DownloadQueue::Change::not_queued:
        send_json(response, 409, error_json("Only a download that is still waiting can be moved."));
        return;
    case DownloadQueue::Change::not_saved: send_json(response, 507, error_json(not_saved(queue))); return;
    case DownloadQueue::Change::done: break;
    }
    // The position answered is the one the queue reports in placed, not the one the request asked
    // for.
    send_json(response, 200,
              text::JsonObjectWriter().string("id", id).integer("position", static_cast<std::int64_t>(placed)).str());
}

void queue_stream(const httplib::Request&, httplib::Response& response, DownloadQueue& queue) {
    // Shared pointers, because the provider runs again and again after this function's locals are
    // gone, and each call must see what the last one left. They are made per request, so no two
    // clients share a place in the events.
    auto seen = std::make_shared<std::uint64_t>(0);
    auto quiet_since = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto opened = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream; charset=utf-8", [&queue, seen, quiet_since, opened](std::size_t, httplib::DataSink& sink) {
            if (!*opened) {
                // At once, also for a queue where nothing happens: the
                // headers go with it, and the client sees the stream open.
                static constexpr char hello[] = ": open\n\n";
                // A line that starts with a colon is a comment in an event stream, which the
                // browser skips. The size less one leaves out the string's closing null: 8 bytes
                // are sent, not 9.
                if (!sink.write(hello, sizeof hello - 1)) return false;
                *opened = true;
            }
            const auto events = queue.events_after(*seen, PROGRESS_EVENT_GAP);
            for (const auto& event : events) {
                if (!sink.write(event.data(), event.size())) return false;  // the client has gone
            }
            const auto now = std::chrono::steady_clock::now();
            // Any event restarts the quiet time. With none, the ping goes out on the first pass
            // more than 15 seconds after the last write, and the count then starts again.
            if (!events.empty()) {
                *quiet_since = now;
            } else if (now - *quiet_since > std::chrono::seconds(15)) {
                // A comment now and then: a client that has gone is noticed.
                static constexpr char ping[] = ":\n\n";
                // With no events there is no other write that could fail, so without this one a
                // closed connection would go unseen and its provider would keep running.
                if (!sink.write(ping, sizeof ping - 1)) return false;
                *quiet_since = now;
            }
            // True asks the server to call the provider again; the stream ends only when a write
            // fails or the server stops.
            return true;
        });
}

}  // namespace orvane::download
