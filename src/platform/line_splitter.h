#pragma once
// Splits a child's byte stream into lines for a LineSink. Shared by the
// process implementations of every platform.
//
// "\n", "\r\n" and a lone "\r" each end a line: FFmpeg and other tools
// redraw a status line with carriage returns, and those must arrive as lines
// of their own rather than as one line that grows for the whole run. Every
// byte is looked at once, so the cost stays linear in the stream's length
// however the reads cut it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace orvane::platform {

class LineSplitter {
public:
    explicit LineSplitter(const LineSink& sink) : sink_(sink) {}

    void feed(const char* data, std::size_t size) {
        std::size_t start = 0;
        // The "\n" of a "\r\n" pair that a read cut in two.
        if (after_cr_ && size > 0) {
            after_cr_ = false;
            if (data[0] == '\n') start = 1;
        }
        for (std::size_t i = start; i < size; ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r') continue;
            const std::string_view piece(data + start, i - start);
            if (pending_.empty()) {
                emit(piece);
            } else {
                pending_.append(piece);
                emit(pending_);
                pending_.clear();
            }
            if (c == '\r') {
                if (i + 1 == size) {
                    after_cr_ = true;
                } else if (data[i + 1] == '\n') {
                    ++i;
                }
            }
            start = i + 1;
        }
        pending_.append(data + start, size - start);
    }

    // The last line may come without a line end.
    void finish() {
        if (!pending_.empty()) emit(pending_);
        pending_.clear();
        after_cr_ = false;
    }

private:
    void emit(std::string_view line) {
        if (sink_) sink_(line);
    }

    const LineSink& sink_;
    std::string pending_;
    bool after_cr_ = false;
};

}  // namespace orvane::platform
