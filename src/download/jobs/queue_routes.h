#pragma once
// The queue's routes: each reads its request, makes one call to the queue
// and writes the answer.

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

class DownloadQueue;

// POST /cancel: {"cancelled": true} when a running download was stopped,
// {"cancelled": false} when there was none to stop. With `id`, that item's
// job; without, the download that /progress-stream follows.
void cancel(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

// GET /queue, POST /queue, /queue/remove, /queue/move, GET /queue-stream.
void get_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void post_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_remove(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_move(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_stream(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

}  // namespace orvane::download
