#pragma once
// Boost.Iostreams devices over message bytes: a source that reads an
// iterator range of a message or view, and a sink that appends to a message.
//
//   boost::iostreams::stream<agent::core::message::uint8_t_iterator_source> in(view.begin(), view.end());
//   boost::iostreams::stream<agent::core::message::uint8_t_sink> out(message);
//
// The source reads at most the bytes asked for and reports the end (-1) at
// the end iterator; the sink takes every byte.

#include <algorithm>
#include <boost/iostreams/categories.hpp>
#include <cstring>
#include <ios>

#include "agent/core/transport/Message.h"

namespace agent::core::message {

class uint8_t_iterator_source {
public:
    using char_type = char;
    using category = boost::iostreams::source_tag;

    uint8_t_iterator_source(transport::MessageIterator begin, transport::MessageIterator end)
        : next_(begin), end_(end) {}

    std::streamsize read(char* s, std::streamsize n) {
        std::streamsize left = end_ - next_;
        if (left <= 0) return -1;
        std::streamsize k = std::min(n, left);
        std::memcpy(s, next_, static_cast<std::size_t>(k));
        next_ += k;
        return k;
    }

private:
    transport::MessageIterator next_;
    transport::MessageIterator end_;
};

class uint8_t_sink {
public:
    using char_type = char;
    using category = boost::iostreams::sink_tag;

    explicit uint8_t_sink(transport::Message& target) : target_(&target) {}

    std::streamsize write(const char* s, std::streamsize n) {
        target_->append(reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n));
        return n;
    }

private:
    transport::Message* target_;
};

}  // namespace agent::core::message
