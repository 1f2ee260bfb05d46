#pragma once
// What the queue's rooms share: the list and the stream's events under one
// lock, and the two wake-ups. The lock is never held while a child runs, a
// file other than the queue's own and the history is written, or a job's
// progress record is written (its observer takes this lock).

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "download/jobs/queue_events.h"
#include "download/jobs/queue_list.h"

namespace orvane::download {

struct QueueState {
    std::filesystem::path folder;  // beside config.json: queue.json, queue-info/
    std::mutex lock;
    // The scheduler and the lookup thread: something may start, or the queue goes.
    std::condition_variable wake;
    // The streams, /submit's wait and the way out: something changed.
    std::condition_variable changed;
    bool stopping = false;  // the queue goes: its threads end
    bool closed = false;    // on the way out: nothing starts
    QueueList list;
    QueueEvents events;

    // After a change that the list's file does not keep.
    void publish_locked() {
        if (events.publish(list.items())) changed.notify_all();
    }
    // After a change of the list: queue.json written, then the change published.
    void save_and_publish_locked() {
        list.persist();
        publish_locked();
    }
};

}  // namespace orvane::download
