#pragma once
// The browser connector's message service: JSON messages published on
// topics and handed to the subscribers of each topic.
//
//   auto service = connector::message_service::createMessageService("shared", {}).getValidState()->getResult();
//   auto sub = service->subscribe("/a", [](const JsonMessage& m) { ... }).getValidState()->getResult();
//   service->publish("/a", JsonMessage("{}"));
//
// Every service of the process reaches every subscriber of a topic. Each
// service has a dispatch thread of its own: a published message is routed
// on the publishing service's thread and handed to each handler on the
// thread of the service that subscribed it, never on the publishing thread.
// A handler sees the messages of one service in the order they were
// published. A handler that throws loses that message only. Dropping the
// last handle of a subscription stops its deliveries; it waits for a
// delivery in progress unless called from that very handler.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "connector/Future.h"

namespace connector::message_service {

// One JSON text (not checked); an empty message carries no text.
class JsonMessage {
public:
    JsonMessage() = default;
    explicit JsonMessage(std::string text) : text_(std::move(text)), hasText_(true) {}
    JsonMessage(const char* data, std::size_t length) : text_(data, length), hasText_(data != nullptr) {}

    bool empty() const { return !hasText_; }
    // The text's bytes: null for an empty message.
    const char* data() const { return hasText_ ? text_.data() : nullptr; }
    std::size_t size() const { return text_.size(); }

private:
    std::string text_;
    bool hasText_ = false;
};

struct PublishResult {};

// The handle of one subscription; releasing the last one unsubscribes.
class Subscription {
public:
    virtual ~Subscription() = default;
    virtual const std::string& topic() const = 0;
};

using Handler = std::function<void(const JsonMessage&)>;

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual const std::string& name() const = 0;
    // The future ends with the handle once the handler is registered.
    virtual Future<std::shared_ptr<Subscription>> subscribe(const std::string& topic, Handler handler) = 0;
    // The future ends once the message has been handed to the queues of the
    // topic's subscribers (not when they have run).
    virtual Future<PublishResult> publish(const std::string& topic, const JsonMessage& message) = 0;
};

// A new service of that name. The future ends with it at once.
Future<std::shared_ptr<MessageService>> createMessageService(const std::string& name,
                                                             const std::unordered_map<std::string, std::string>& options);

namespace testing {

enum class Operation { Create, Subscribe, Publish };
enum class Outcome {
    Normal,     // the operation takes place
    Exception,  // the future holds std::runtime_error(message); nothing happens
    Cancelled,  // the future is cancelled; nothing happens
    NoState,    // the future holds no shared state; nothing happens
    Held,       // publish only: the message waits until releaseHeld()
};

// The outcome of every later call of the operation, until changed or reset().
void setOutcome(Operation operation, Outcome outcome, const std::string& message = "message service failure");
// Routes the held messages (in order) and ends their futures.
void releaseHeld();
// Every operation back to Normal; held messages are released.
void reset();
// How many messages were published on the topic in this process (routed or held).
std::size_t publishedCount(const std::string& topic);

}  // namespace testing

}  // namespace connector::message_service
