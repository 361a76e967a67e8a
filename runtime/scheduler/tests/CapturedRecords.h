/*
 * Hooks a sink into the global logging core for the lifetime of one object. Logging threads feed
 * the backend, which copies channel, severity and text into a vector; the test reads copies of
 * that vector under the same mutex. Records logged before construction are not seen.
 */
#pragma once
// Collects the records that reach the Boost.Log core while it is alive, so a
// test can assert on the runner's log without parsing the console.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include "vy/scheduler/Logger.h"
#include "vy/testing/Process.h"

namespace vy::scheduler::test {

struct CapturedRecord {
    // The defaults stay in place when a record lacks the attribute, so -1 marks a record without a
    // channel.
    int channel = -1;
    SeverityLevel severity = SeverityLevel::trace;
    std::string message;
};

class CapturedRecords {
public:
    // The sink is registered with the process-wide core, so records from any thread arrive here,
    // not just those of the test's own thread.
    CapturedRecords() : backend(boost::make_shared<Backend>()), sink(boost::make_shared<Sink>(backend)) {
        boost::log::core::get()->add_sink(sink);
    }
    ~CapturedRecords() { boost::log::core::get()->remove_sink(sink); }
    CapturedRecords(const CapturedRecords&) = delete;
    CapturedRecords& operator=(const CapturedRecords&) = delete;

    std::vector<CapturedRecord> records() const {
        std::lock_guard<std::mutex> lock(backend->mutex);
        // Returns a copy made under the lock, so the caller can iterate while other threads go on
        // logging.
        return backend->records;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : records()) {
            out.push_back(r.message);
        }
        return out;
    }

    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // Checks every millisecond and accepts more than count records; false means the time ran
        // out first.
        return vy::testing::waitFor([&] { return records().size() >= count; }, timeout, std::chrono::milliseconds(1));
    }

private:
    // With synchronized feeding the frontend serialises calls to consume. The backend still needs
    // its own mutex, because records() reads the vector without going through the frontend.
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& rec) {
            CapturedRecord r;
            // extract yields an empty reference when the attribute is missing or has another type,
            // so each value is tested before it is read.
            if (auto channel = boost::log::extract<int>("Channel", rec)) {
                r.channel = *channel;
            }
            if (auto severity = boost::log::extract<SeverityLevel>("Severity", rec)) {
                r.severity = *severity;
            }
            if (auto message = boost::log::extract<std::string>("Message", rec)) {
                r.message = *message;
            }
            // The record is built before locking, which keeps the time readers are shut out down
            // to the append.
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(r));
        }
        mutable std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> backend;
    boost::shared_ptr<Sink> sink;
};

}  // namespace vy::scheduler::test
