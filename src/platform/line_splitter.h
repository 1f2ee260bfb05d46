#pragma once
// Splits a child's byte stream into lines for a LineSink. Shared by the
// process implementations of every platform.

#include <string>
#include <string_view>

#include "platform/process.h"

namespace orvane::platform {

class LineSplitter {
public:
    explicit LineSplitter(const LineSink& sink) : sink_(sink) {}

    void feed(const char* data, std::size_t size) {
        pending_.append(data, size);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
            emit(std::string_view(pending_).substr(start, nl - start));
        }
        pending_.erase(0, start);
    }

    // The last line may come without a line end.
    void finish() {
        if (!pending_.empty()) emit(pending_);
        pending_.clear();
    }

private:
    void emit(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (sink_) sink_(line);
    }

    const LineSink& sink_;
    std::string pending_;
};

}  // namespace orvane::platform
