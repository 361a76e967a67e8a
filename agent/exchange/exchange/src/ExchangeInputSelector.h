#pragma once
// The thread that reads the exchange's socket: admitted datagrams go to the
// input queue, everything else gets an empty reply.
//
//   ExchangeInputSelector selector(socket, input, admission, dispatcher);
//   selector.start();   // throws when the socket is closed
//   selector.stop();    // also done by the destructor; start may follow

#include <atomic>
#include <thread>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "agent/nanomsg/NanoMessageConnection.h"
#include "agent/utils/SignallableSelectItem.h"

namespace agent::nanomsgexchange {

class ExchangeInputSelector {
public:
    ExchangeInputSelector(nanomsg::NanoMessageConnection& socket, ExchangeMessageInputQueue& input,
                          const ExchangeAdmissionFilter& admission, const ExchangeMessageDispatcher& dispatcher);
    ~ExchangeInputSelector();
    ExchangeInputSelector(const ExchangeInputSelector&) = delete;
    ExchangeInputSelector& operator=(const ExchangeInputSelector&) = delete;

    void start();
    void stop();
    bool running() const { return running_; }

private:
    void run(int socketFd);
    void handleOne();

    nanomsg::NanoMessageConnection& socket_;
    ExchangeMessageInputQueue& input_;
    const ExchangeAdmissionFilter& admission_;
    const ExchangeMessageDispatcher& dispatcher_;
    utils::SignallableSelectItem wake_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace agent::nanomsgexchange
