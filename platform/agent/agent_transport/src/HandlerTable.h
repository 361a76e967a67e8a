#pragma once
// The handlers of one transport by address, with the wait that lets
// unregisterHandler return only once no call of the handler runs.

#include <boost/uuid/uuid.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "agent/core/transport/Transport.h"

namespace agent::core::transport::detail {

class HandlerTable {
public:
    void add(const Address& at, RequestHandler handler);
    void remove(const Address& at);
    void reject(const boost::uuids::uuid& instance);
    bool has(const Address& at) const;
    // Runs the handler of to; throws TransportException when there is none or
    // its instance is rejected; the handler's own exceptions pass through.
    // source is what currentRequestSource() gives the handler.
    Message invoke(const Address& to, const MessageView& request, const Address* source = nullptr);

private:
    struct Entry {
        RequestHandler handler;
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Address, std::shared_ptr<Entry>> entries_;
    std::set<boost::uuids::uuid> rejected_;
};

}  // namespace agent::core::transport::detail
