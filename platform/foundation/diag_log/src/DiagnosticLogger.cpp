/*
 * Keeps one table of masks by channel name and one list of capture sinks, both behind a single
 * registry mutex, and passes records from channels to the sinks or to stderr. A channel holds only
 * its name and looks its mask up at each test, which is how a change by name reaches it at once.
 * log tests the mask and hands over to push_record, which tests only the core switch. The registry
 * mutex is not recursive, so the mask lookup has to release it before a record is written.
 */
#include "foundation/log/DiagnosticLogger.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>

namespace foundation::log {

struct CaptureSink::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::uint32_t> masks;
    std::vector<CaptureSink::State*> sinks;
};

std::atomic<bool> g_coreEnabled{true};

// Leaked on purpose: channels of libraries are destroyed at exit in any order.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

template <typename Char>
basic_diagnostic_logger<Char>::basic_diagnostic_logger(std::string name) : name_(std::move(name)) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace leaves an existing entry alone, so a mask set for this name earlier survives.
    r.masks.emplace(name_, defaultLevelMask);
}

template <typename Char>
basic_diagnostic_logger<Char>::basic_diagnostic_logger(std::string name, std::uint32_t mask) : name_(std::move(name)) {
    // Replaces the mask for all channels of this name, not just this one.
    setLevelMask(mask);
}

template <typename Char>
std::uint32_t basic_diagnostic_logger<Char>::levelMask() const {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.masks.find(name_);
    return it == r.masks.end() ? defaultLevelMask : it->second;
}

template <typename Char>
void basic_diagnostic_logger<Char>::setLevelMask(std::uint32_t mask) {
    foundation::log::setLevelMask(name_, mask);
}

template <typename Char>
void basic_diagnostic_logger<Char>::log(std::uint32_t level, const std::basic_string<Char>& text) const {
    if (!enabled(level)) return;
    push_record(level, text);
}

template <typename Char>
void basic_diagnostic_logger<Char>::push_record(std::uint32_t level, const std::basic_string<Char>& text) const {
    if (!core::logging_enabled()) return;
    const std::int64_t indent = detail::get_indent_level();
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sinks.empty()) {
        // Two spaces per nesting level, so depth 3 gives six; a negative depth counts as 0, since
        // the cast to size_t would make it huge.
        std::cerr << "[" << name_ << "] " << std::hex << level << std::dec << ": "
                  << std::string(static_cast<std::size_t>(std::max<std::int64_t>(indent, 0)) * 2, ' ') << text
                  << std::endl;
        return;
    }
    for (auto* sink : r.sinks) {
        // The registry lock is taken before a sink's, and records() and clear() take the sink's
        // alone, so the two cannot deadlock.
        std::lock_guard<std::mutex> sinkLock(sink->mutex);
        sink->records.push_back(Record{name_, level, text, indent});
    }
}

namespace core {
void set_logging_enabled(bool enabled) { g_coreEnabled.store(enabled, std::memory_order_relaxed); }
bool logging_enabled() { return g_coreEnabled.load(std::memory_order_relaxed); }
}  // namespace core

template class basic_diagnostic_logger<char>;

void setLevelMask(const std::string& channel, std::uint32_t mask) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.masks[channel] = mask;
}

CaptureSink::CaptureSink() : state_(new State) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks.push_back(state_);
}

CaptureSink::~CaptureSink() {
    {
        // Unregister under the lock first: push_record writes to sinks while holding it, so after
        // this block none can still use state_.
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), state_), r.sinks.end());
    }
    delete state_;
}

std::vector<Record> CaptureSink::records() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records;
}

std::vector<std::string> CaptureSink::texts(const std::string& channel) const {
    std::vector<std::string> out;
    for (const auto& rec : records())
        if (rec.channel == channel) out.push_back(rec.text);
    return out;
}

void CaptureSink::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}

namespace detail {
namespace {

void appendChain(const std::exception_ptr& e, std::string& out) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        if (!out.empty()) out += ": ";
        out += ex.what();
        // Throws only when ex carries a nested exception; the recursion then appends it, so
        // "cannot save" grows to "cannot save: disk full" and stops there when no cause is left.
        try {
            std::rethrow_if_nested(ex);
        } catch (...) {
            appendChain(std::current_exception(), out);
        }
    } catch (...) {
        if (!out.empty()) out += ": ";
        out += "unknown exception";
    }
}

}  // namespace

std::int64_t& get_indent_level() {
    thread_local std::int64_t level = 0;
    return level;
}

std::string current_exception_chain_as_string() {
    auto e = std::current_exception();
    if (!e) return {};
    std::string out;
    appendChain(e, out);
    return out;
}

}  // namespace detail
}  // namespace foundation::log
