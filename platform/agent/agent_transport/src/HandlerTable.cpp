/*
 * Maps addresses to request handlers and runs them, counting the calls inside each one. invoke
 * finds and counts under the table lock, then runs the handler with no lock held; remove takes the
 * entry out first and then waits for its count to reach zero. Where both locks are held, the
 * table's is taken first.
 */
#include "HandlerTable.h"

#include <boost/uuid/uuid_io.hpp>
#include <stdexcept>

namespace agent::core::transport {
namespace {
// Borrowed from the caller of invoke while the handler runs on this thread; null when there is no
// source.
thread_local const Address* requestSource = nullptr;
}  // namespace

std::optional<Address> currentRequestSource() {
    if (!requestSource) return std::nullopt;
    return *requestSource;
}

namespace detail {

void HandlerTable::add(const Address& at, RequestHandler handler) {
    auto entry = std::make_shared<Entry>();
    entry->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace keeps an existing entry, so on a duplicate the first handler goes on serving.
    if (!entries_.emplace(at, std::move(entry)).second)
        throw std::invalid_argument("Address already has a handler: " + at.toString());
}

void HandlerTable::remove(const Address& at) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(at);
        if (it == entries_.end()) return;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    // The table lock is released by now, so other addresses stay usable during the wait. A handler
    // must not remove its own address, as its own call keeps the count above zero.
    std::unique_lock<std::mutex> lock(entry->mutex);
    entry->idle.wait(lock, [&] { return entry->running == 0; });
}

void HandlerTable::reject(const boost::uuids::uuid& instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    rejected_.insert(instance);
}

bool HandlerTable::has(const Address& at) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.count(at) != 0;
}

Message HandlerTable::invoke(const Address& to, const MessageView& request, const Address* source) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked before the lookup, so rejection wins over a registered handler.
        if (rejected_.count(to.getServiceInstance()))
            throw TransportException("Requests rejected for " + boost::uuids::to_string(to.getServiceInstance()));
        auto it = entries_.find(to);
        if (it == entries_.end()) throw TransportException("No handler at " + to.toString());
        entry = it->second;
        // counted under the table's lock, so remove() cannot miss this call
        std::lock_guard<std::mutex> entryLock(entry->mutex);
        ++entry->running;
    }
    // The destructor also runs when the handler throws; without that, remove would wait forever.
    struct Done {
        Entry& e;
        ~Done() {
            std::lock_guard<std::mutex> lock(e.mutex);
            if (--e.running == 0) e.idle.notify_all();
        }
    } done{*entry};
    // A handler may serve a nested request on this thread: the outer source comes back after it.
    struct Source {
        const Address* outer = requestSource;
        explicit Source(const Address* s) { requestSource = s; }
        ~Source() { requestSource = outer; }
    } scope{source};
    return entry->handler(request);
}

}  // namespace detail
}  // namespace agent::core::transport
