/*
 * Carries messages between the services of one process by topic, each service running its tasks on
 * a thread of its own. A publish is queued on the publisher's dispatcher, which looks up the
 * topic's entries in the shared Bus and queues a delivery on the dispatcher of each subscriber.
 * Both queues are first in, first out, so one publisher's messages reach a subscriber in order.
 * The testing functions store outcomes in the same Bus that make operations fail or hold publishes
 * back until they are released.
 */
#include "connector/message_service/MessageService.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/core/diag/terminate.h"

namespace connector::message_service {
namespace {

// A queue and the thread that runs it. The thread holds the core, so a
// service dropped on its own thread (by a handler) cannot pull the queue
// away from under it.
class DispatcherCore : public std::enable_shared_from_this<DispatcherCore> {
public:
    // Needs an object that a shared_ptr already owns, because of shared_from_this, so it cannot be
    // called from a constructor of this class.
    void start(const std::string& name) {
        auto self = shared_from_this();
        thread_ = std::thread([self, name] {
            foundation::core::diag::setCurrentThreadName("msgsvc:" + name);
            self->run();
        });
    }

    // False when the queue has stopped taking tasks.
    bool post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
        return true;
    }

    // Runs what is queued, then ends the thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_one();
        // A thread that joins itself gets a std::system_error, so a stop from inside a task
        // detaches instead, and the loop goes on to drain the queue. From another thread, stop
        // returns only after the last queued task has run.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else if (thread_.joinable())
            thread_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The wait ends with an empty queue only when stopping, so tasks queued before the
            // stop still run.
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The mutex is not recursive: a task that posts to this queue or stops it would
            // deadlock if it ran under the lock.
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A failing handler loses its message; the others still get theirs.
            }
            // Frees the task's captures while unlocked, because dropping the last reference to an
            // entry may run destructors that call back into this queue.
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

struct Entry {
    Handler handler;
    // Weak, so a subscription that outlives its service does not keep the queue alive; route skips
    // an entry whose dispatcher is gone.
    std::weak_ptr<DispatcherCore> dispatcher;
    std::recursive_mutex callMutex;  // recursive: a handler may drop its own subscription
    // Guarded by callMutex; deliveries still queued when the subscription goes find it false and
    // do nothing.
    bool active = true;

    void deliver(const JsonMessage& message) {
        std::lock_guard<std::recursive_mutex> lock(callMutex);
        if (active) handler(message);
    }
};

struct HeldPublish {
    std::string topic;
    JsonMessage message;
    Promise<PublishResult> promise;
    std::weak_ptr<DispatcherCore> dispatcher;
};

struct Outcomes {
    testing::Outcome outcome = testing::Outcome::Normal;
    std::string message;
};

// The process's topics. Never destroyed: services may be dropped during exit.
struct Bus {
    // Guards the four fields below and is released before a task is posted or a promise is set.
    std::mutex mutex;
    std::multimap<std::string, std::shared_ptr<Entry>> entries;
    std::map<std::string, std::size_t> published;
    Outcomes outcomes[3];
    std::vector<HeldPublish> held;

    static Bus& get() {
        static Bus* bus = new Bus;
        return *bus;
    }

    Outcomes outcomeOf(testing::Operation op) {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes[static_cast<int>(op)];
    }

    void route(const std::string& topic, const JsonMessage& message) {
        // Copying the shared pointers lets the posting go on without the bus mutex, and an entry
        // removed meanwhile stays alive until its delivery has checked active.
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto range = entries.equal_range(topic);
            for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
        }
        for (auto& entry : targets)
            if (auto d = entry->dispatcher.lock()) d->post([entry, message] { entry->deliver(message); });
    }

    void remove(const std::shared_ptr<Entry>& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second == entry) {
                entries.erase(it);
                return;
            }
    }
};

// A future that failed the way the test asked, or nullopt for Normal.
template <typename T>
std::optional<Future<T>> madeToFail(testing::Operation op) {
    const Outcomes o = Bus::get().outcomeOf(op);
    switch (o.outcome) {
    case testing::Outcome::Exception: {
        Promise<T> p;
        p.setException(std::make_exception_ptr(std::runtime_error(o.message)));
        return p.getFuture();
    }
    case testing::Outcome::Cancelled: {
        Promise<T> p;
        p.cancel();
        return p.getFuture();
    }
    case testing::Outcome::NoState: return Future<T>();
    // Held ends up here too: publish tests for it itself, and for the other operations it acts
    // like Normal.
    default: return std::nullopt;
    }
}

class SubscriptionImpl : public Subscription {
public:
    SubscriptionImpl(std::string topic, std::shared_ptr<Entry> entry)
        : topic_(std::move(topic)), entry_(std::move(entry)) {}
    // Leaves the bus first so that no later route finds the entry, then takes callMutex, which
    // waits for a delivery running on another thread. The handler is not called again once this
    // returns, but the caller must not hold a lock that the handler needs.
    ~SubscriptionImpl() override {
        Bus::get().remove(entry_);
        std::lock_guard<std::recursive_mutex> lock(entry_->callMutex);
        entry_->active = false;
    }
    const std::string& topic() const override { return topic_; }

private:
    std::string topic_;
    std::shared_ptr<Entry> entry_;
};

class ServiceImpl : public MessageService {
public:
    explicit ServiceImpl(std::string name) : name_(std::move(name)), dispatcher_(std::make_shared<DispatcherCore>()) {
        dispatcher_->start(name_);
    }
    ~ServiceImpl() override { dispatcher_->stop(); }

    const std::string& name() const override { return name_; }

    Future<std::shared_ptr<Subscription>> subscribe(const std::string& topic, Handler handler) override {
        if (auto failed = madeToFail<std::shared_ptr<Subscription>>(testing::Operation::Subscribe)) return *failed;
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        entry->dispatcher = dispatcher_;
        {
            Bus& bus = Bus::get();
            std::lock_guard<std::mutex> lock(bus.mutex);
            bus.entries.emplace(topic, entry);
        }
        Promise<std::shared_ptr<Subscription>> p;
        p.setValue(std::make_shared<SubscriptionImpl>(topic, entry));
        return p.getFuture();
    }

    Future<PublishResult> publish(const std::string& topic, const JsonMessage& message) override {
        if (auto failed = madeToFail<PublishResult>(testing::Operation::Publish)) return *failed;
        Bus& bus = Bus::get();
        Promise<PublishResult> p;
        {
            // The test for Held and the push share one lock, so setOutcome cannot leave Held
            // between them, and the releaseHeld that follows it finds this message.
            std::lock_guard<std::mutex> lock(bus.mutex);
            ++bus.published[topic];
            if (bus.outcomes[static_cast<int>(testing::Operation::Publish)].outcome == testing::Outcome::Held) {
                bus.held.push_back({topic, message, p, dispatcher_});
                return p.getFuture();
            }
        }
        // The future ends once the deliveries are queued, not once the handlers have run, so
        // whoever needs a handler's effect has to wait for that separately.
        dispatcher_->post([topic, message, p] {
            Bus::get().route(topic, message);
            p.setValue(PublishResult{});
        });
        return p.getFuture();
    }

private:
    std::string name_;
    std::shared_ptr<DispatcherCore> dispatcher_;
};

}  // namespace

Future<std::shared_ptr<MessageService>> createMessageService(const std::string& name,
                                                             const std::unordered_map<std::string, std::string>&) {
    if (auto failed = madeToFail<std::shared_ptr<MessageService>>(testing::Operation::Create)) return *failed;
    Promise<std::shared_ptr<MessageService>> p;
    p.setValue(std::make_shared<ServiceImpl>(name));
    return p.getFuture();
}

namespace testing {

void setOutcome(Operation operation, Outcome outcome, const std::string& message) {
    Bus& bus = Bus::get();
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        bus.outcomes[static_cast<int>(operation)] = Outcomes{outcome, message};
    }
    // Comes after the block above because releaseHeld takes the same non-recursive mutex.
    if (operation == Operation::Publish && outcome != Outcome::Held) releaseHeld();
}

void releaseHeld() {
    Bus& bus = Bus::get();
    std::vector<HeldPublish> held;
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        held.swap(bus.held);
    }
    for (auto& h : held) {
        auto route = [topic = h.topic, message = h.message, p = h.promise] {
            Bus::get().route(topic, message);
            p.setValue(PublishResult{});
        };
        // A held future always ends, even when its service has gone meanwhile.
        auto d = h.dispatcher.lock();
        // post receives a copy, so route can still run here, on the caller's thread, when the
        // queue is gone or refuses it.
        if (!d || !d->post(route)) route();
    }
}

// Setting Publish back also routes the messages still held. The published counts stay and go on
// adding up over the whole process.
void reset() {
    for (Operation op : {Operation::Create, Operation::Subscribe, Operation::Publish}) setOutcome(op, Outcome::Normal);
}

std::size_t publishedCount(const std::string& topic) {
    Bus& bus = Bus::get();
    std::lock_guard<std::mutex> lock(bus.mutex);
    auto it = bus.published.find(topic);
    return it == bus.published.end() ? 0 : it->second;
}

}  // namespace testing

}  // namespace connector::message_service
