#pragma once
// The exchange's one socket: a raw reply socket of libnanomsg.
//
//   NanoMessageConnection connection(pool, true, 8 * 1024 * 1024);
//   connection.bind("ipc:///run/agent/exchange", {});
//   pollfd p{connection.getSelectableSocketDescriptor(), POLLIN, 0};
//   while (auto datagram = connection.recv()) handle(datagram->first, std::move(datagram->second));
//
// recv never blocks: it returns nullopt when nothing is waiting. A datagram
// whose envelope cannot be read (no routing words) is dropped inside recv.
// Datagrams larger than the receive limit are not delivered (nanomsg drops
// the sending connection); the limit counts the requester's 4-byte request
// id with the body, so a body of at most limit - 4 bytes arrives. send never blocks and may be called from any
// thread while another receives; it returns the bytes handed to the socket
// (0 or more) or -1 when the datagram could not be queued (no route, full,
// closed). Principals given to bind are recorded only: nanomsg
// authenticates nobody.

#include <cstddef>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/transport/Message.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace foundation::concurrent::threadpool {
class ThreadPool;
}

namespace agent::nanomsg {

// The group that may connect to the exchange's ipc sockets besides their owner.
inline constexpr const char* ipcGroupVariable = "AGENT_EXCHANGE_IPC_GROUP";

class NanoMessageConnection {
public:
    // raw must be true (the only kind this socket is); maxReceiveSize in bytes.
    // Throws std::runtime_error when the socket cannot be made.
    NanoMessageConnection(foundation::concurrent::threadpool::ThreadPool& pool, bool raw, std::size_t maxReceiveSize);
    ~NanoMessageConnection();
    NanoMessageConnection(const NanoMessageConnection&) = delete;
    NanoMessageConnection& operator=(const NanoMessageConnection&) = delete;

    // Binds one more address ("ipc://...", "tcp://host:port"); throws
    // std::runtime_error with nanomsg's text on failure or after shutdown.
    // An ipc socket file is made mode 0600 once bound, or 0660 and of the
    // group that ipcGroupVariable names when it is set; when that fails
    // (unknown group, no right to change the file) the address is unbound
    // again and the call throws "Cannot restrict <path>: <why>".
    void bind(const std::string& address, const std::set<std::string>& principals);
    // Closes the socket; later calls see it closed. Idempotent.
    void shutdown();
    bool is_open() const;
    // Polls readable while a datagram may be received; -1 once shut down.
    int getSelectableSocketDescriptor() const;

    std::optional<std::pair<NanoMsgHeader, core::transport::Message>> recv();

    int send(const NanoMsgHeader& envelope, const core::transport::Message& message);
    // The messages back to back, as one datagram.
    int send(const NanoMsgHeader& envelope, const std::vector<core::transport::Message>& messages);
    // message must stay alive during the call; null sends nothing (-1).
    int send(const NanoMsgHeader& envelope, const core::transport::Message* message);

    std::set<std::string> principals() const;

private:
    int sendParts(const NanoMsgHeader& envelope, const std::vector<std::pair<const void*, std::size_t>>& parts);

    foundation::concurrent::threadpool::ThreadPool& pool_;
    mutable std::shared_mutex mutex_;  // shared: socket use; exclusive: close
    int socket_ = -1;
    int receiveFd_ = -1;
    bool bound_ = false;
    std::set<std::string> principals_;
};

}  // namespace agent::nanomsg
