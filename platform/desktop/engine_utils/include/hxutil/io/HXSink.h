#pragma once
// A text sink of the engine: where a request's output or error text goes.

#include <mutex>
#include <string>

namespace hxutil::io {

class HXSink {
public:
    virtual ~HXSink() = default;
    virtual void write(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace hxutil::io
