/*
 * One thread waits in poll on the exchange's socket and on a wake-up descriptor, reads what has
 * arrived in batches and sorts the datagrams: into the input queue, to the published legacy
 * support, or back to the sender as an empty reply. start learns through a promise whether the
 * thread got its descriptor; stop sets a flag and signals the wake-up descriptor to break the
 * wait. A failure while one datagram is handled is logged and the loop goes on. The legacy pointer
 * is shared with whoever publishes it, so using and replacing it meet on one mutex.
 */
#include "ExchangeInputSelector.h"

#include <poll.h>

#include <cerrno>
#include <exception>
#include <future>
#include <stdexcept>

#include "ExchangeLog.h"

namespace agent::nanomsgexchange {

ExchangeInputSelector::ExchangeInputSelector(nanomsg::NanoMessageConnection& socket, ExchangeMessageInputQueue& input,
                                             ExchangeRouting& routing, const ExchangeAdmissionFilter& admission,
                                             const ExchangeMessageDispatcher& dispatcher)
    : socket_(socket), input_(input), routing_(routing), admission_(admission), dispatcher_(dispatcher) {}

ExchangeInputSelector::~ExchangeInputSelector() { stop(); }

void ExchangeInputSelector::start() {
    if (!socket_.is_open()) throw std::runtime_error("Socket must be open before attempting to start");
    if (running_.load()) return;
    // A thread object that is still joinable has to be joined first: assigning a new thread over
    // it would call std::terminate.
    if (thread_.joinable()) thread_.join();
    stopping_.store(false);
    // When run sees stopping_ in its loop condition, the signal from stop stays unread; left set,
    // it would end the first poll of the new run for nothing.
    wake_.unsignal();
    std::promise<void> started;
    auto future = started.get_future();
    thread_ = std::thread([this, &started] {
        running_.store(true);
        int fd = -1;
        try {
            // Fetched once: run polls this same descriptor until it stops. A throw or a negative
            // value reaches the caller of start through the promise.
            fd = socket_.getSelectableSocketDescriptor();
            if (fd < 0) throw std::runtime_error("Socket must be open before attempting to start");
        } catch (...) {
            running_.store(false);
            started.set_exception(std::current_exception());
            return;
        }
        started.set_value();
        run(fd);
    });
    try {
        future.get();
    } catch (...) {
        thread_.join();
        running_.store(false);
        stopping_.store(false);
        throw;
    }
    if (!running_.load()) throw std::runtime_error("Failed to start selector thread");
}

void ExchangeInputSelector::stop() {
    // A second stop returns at once, even while the first is still joining. start clears the flag
    // again.
    if (stopping_.exchange(true)) return;
    wake_.signal();
    if (thread_.joinable()) thread_.join();
}

void ExchangeInputSelector::run(int socketFd) {
    while (!stopping_.load()) {
        try {
            pollfd fds[2] = {{socketFd, POLLIN, 0}, {wake_.getSelectableDescriptor(), POLLIN, 0}};
            // There is no timeout, so on a quiet socket it is the signal from stop that ends the
            // wait.
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno != EINTR) FOUNDATION_DIAG_LOG(exchangeLog(), level::malformed, "Poll Error: " << errno);
                if (fds[1].revents & POLLIN) wake_.unsignal();
            } else {
                if (fds[1].revents & POLLIN) {
                    wake_.unsignal();
                    // Only the wake-up descriptor fired, so there is nothing to read and the loop
                    // condition is looked at again. With ready at 2 the socket has something too,
                    // and the batch is read.
                    if (ready == 1) continue;
                }
                if (fds[0].revents & (POLLERR | POLLNVAL))
                    FOUNDATION_DIAG_LOG(exchangeLog(), level::malformed, "Error from socket during poll");
            }
            if (stopping_.load()) break;
        } catch (...) {
            logCaught();
        }
        handleReadable();
    }
    running_.store(false);
}

void ExchangeInputSelector::logCaught() {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::caught,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

void ExchangeInputSelector::handleReadable() {
    // With 65 datagrams waiting, this pass takes 64 and then drains; the last one is left for the
    // next pass of run. A datagram that throws also uses up one of the 64, so repeated failures
    // cannot hold the thread in this loop.
    for (std::size_t n = 0; n < maxBatch; ++n) {
        try {
            if (!handleOne()) break;
        } catch (...) {
            logCaught();
        }
    }
    if (!drain_) return;
    try {
        drain_();
    } catch (...) {
        logCaught();
    }
}

bool ExchangeInputSelector::handleOne() {
    auto datagram = socket_.recv();
    if (!datagram) return false;
    // Refers into datagram and stays usable after the moves below, which take only the second
    // member, the message.
    auto& envelope = datagram->first;
    // Past the bound on routed paths a new one is not served at all.
    if (!routing_.identifyPeer(envelope)) return true;
    const std::uint32_t peerID = envelope.getPeerID();
    if (admission_.admit(peerID, datagram->second)) {
        switch (input_.tryPush(envelope, std::move(datagram->second), !drain_)) {
        case ExchangeMessageInputQueue::PushResult::Queued: return true;
        case ExchangeMessageInputQueue::PushResult::Duplicate:
            FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                                "Input queue rejected duplicate"
                                    << " msgid 0x" << hex(envelope.getNanoMsgID()) << " peerid 0x" << hex(peerID));
            return true;
        case ExchangeMessageInputQueue::PushResult::Full:
            // Dropped, not answered: an empty reply would tell a client it
            // is unknown; it resends.
            FOUNDATION_DIAG_LOG(
                exchangeLog(), level::warning,
                "Input queue full, msgid 0x" << hex(envelope.getNanoMsgID()) << " peerid 0x" << hex(peerID));
            return true;
        }
        return true;
    }
    // The message may be gone after the offer, but the empty reply needs only the envelope.
    if (!offerToLegacySupport(envelope, std::move(datagram->second))) dispatcher_.sendEmpty(envelope);
    return true;
}

bool ExchangeInputSelector::offerToLegacySupport(const nanomsg::NanoMsgHeader& envelope,
                                                 core::transport::Message message) {
    // Locked before the pointer is loaded: loaded first, it could be replaced and its object
    // destroyed before the call. As the lock is held during handleMessage, support must not call
    // publishLegacySupport from there on this thread.
    std::lock_guard<std::mutex> lock(legacyUse_);
    auto* support = legacy_.load();
    return support && support->handleMessage(envelope, std::move(message));
}

void ExchangeInputSelector::publishLegacySupport(legacyclientsupport::LegacyClientSupport* support) {
    legacy_.store(support);
    // A datagram that loaded the previous pointer finishes with it first.
    std::lock_guard<std::mutex> wait(legacyUse_);
}

}  // namespace agent::nanomsgexchange
