#pragma once
// POST /submit: one download run through the queue while nothing else is
// queued or runs, answered with an HTML fragment when it has ended.

#include <string>

#include "download/jobs/job_run.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

class DownloadQueue;

SubmitForm read_submit_form(const httplib::Request& request);

// The HTML answer of /submit for an outcome.
std::string outcome_fragment(const DownloadOutcome& outcome);

// Hands the download to the queue and answers when it has ended; refused, as
// before, while a download runs or a tool is being fetched.
void submit(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

}  // namespace orvane::download
