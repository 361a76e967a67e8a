/*
 * Holds the process's features in one table and runs their callbacks on one notifier thread. A
 * switch stores the new state in the feature's entry and queues a call of its signal; a
 * registration connects to the signal and queues a first call for the new callback alone.
 * Callbacks get a handle and read the state when they run, not when they were queued, so two quick
 * switches may both show the later one. Handles and queued calls point straight into table
 * entries, which is why removal only marks an entry undefined.
 */
#include "foundation/feature/FeatureFlags.h"

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace foundation::feature {

namespace {

struct FeatureData {
    explicit FeatureData(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::atomic<bool> defined{false};
    std::atomic<bool> on{false};
    boost::signals2::signal<void(const IFeature&)> changed;
};

// Entries are never erased: handles cache the data pointers.
struct FeatureTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<FeatureData>> features;

    FeatureData* find(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = features.find(name);
        return it == features.end() ? nullptr : it->second.get();
    }
    // Creates a missing entry undefined and off, so callbacks can be registered before the feature
    // exists.
    FeatureData& entry(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& slot = features[name];
        if (!slot) slot = std::make_unique<FeatureData>(name);
        return *slot;
    }
};

// Never freed: the notifier thread may still run a callback while the
// process exits.
FeatureTable& Table() {
    static FeatureTable* table = new FeatureTable;
    return *table;
}

const FeatureData* DefinedData(const std::string& name) {
    const FeatureData* data = Table().find(name);
    return data && data->defined.load() ? data : nullptr;
}

// A control found by name; its name lives in the table's entry.
class ProcessFeature : public IFeature {
public:
    // The base keeps only the pointer, which stays good because name is const and the entry is
    // never erased.
    explicit ProcessFeature(const FeatureData& data) : IFeature(data.name.c_str()), data_(data) {}
    Scope getScope() const override { return kProcessScope; }
    const void* getDataPtr() const override { return data_.defined.load() ? &data_ : nullptr; }

private:
    const FeatureData& data_;
};

// One detached thread runs every callback in order. Its state is never
// freed, so that callbacks queued at exit find it intact.
struct Notifier {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool started = false;

    void post(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(call));
        // Tested under the mutex, so only one thread is started.
        if (!started) {
            started = true;
            std::thread([this] { run(); }).detach();
        }
        wake.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !queue.empty(); });
            auto call = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // Callbacks run without the lock, so they may themselves switch features or register
            // callbacks, which calls post.
            lock.unlock();
            try {
                call();
            } catch (...) {
                // A throwing callback does not stop the others.
            }
            lock.lock();
            busy = false;
            if (queue.empty()) idle.notify_all();
        }
    }
    void drain() {
        std::unique_lock<std::mutex> lock(mutex);
        // An empty queue is not enough: the last call has left it but may still be running.
        // Calling this from a callback would wait forever, as busy stays true until that callback
        // returns.
        idle.wait(lock, [&] { return queue.empty() && !busy; });
    }
};

Notifier& notifier() {
    static Notifier* instance = new Notifier;
    return *instance;
}

void notify(FeatureData& data) {
    notifier().post([&data] {
        ProcessFeature control(data);
        data.changed(control);
    });
}

}  // namespace

bool hasFeature(const std::string& name) { return DefinedData(name) != nullptr; }

IFeature::~IFeature() = default;

std::string IFeature::getName() const { return name_ ? name_ : ""; }

IFeature::operator bool() const {
    // Overrides of getDataPtr must return a FeatureData or null, since the void pointer is cast
    // back unchecked.
    const auto* data = static_cast<const FeatureData*>(getDataPtr());
    return data && data->defined.load() && data->on.load();
}

boost::signals2::connection IFeature::addCallback(Callback callback) const {
    FeatureData& data = Table().entry(getName());
    auto connection = data.changed.connect(callback);
    notifier().post([&data, connection, callback] {
        // A callback disconnected before its first call came up is not called at all.
        if (!connection.connected()) return;
        ProcessFeature control(data);
        callback(control);
    });
    return connection;
}

namespace management {

std::unique_ptr<IFeature> getFeature(const std::string& name) {
    FeatureData* data = Table().find(name);
    if (!data || !data->defined.load()) return nullptr;
    return std::make_unique<ProcessFeature>(*data);
}

}  // namespace management

namespace management::process {

const void* getDataPtr(const std::string& name) { return DefinedData(name); }

}  // namespace management::process

namespace testing {

void setFeature(const std::string& name, bool on) {
    FeatureData& data = Table().entry(name);
    // Stored before defined, so that a reader who finds a new feature defined does not read the
    // old off state.
    data.on.store(on);
    data.defined.store(true);
    notify(data);
}

void removeFeature(const std::string& name) {
    if (FeatureData* data = Table().find(name)) {
        data->defined.store(false);
        notify(*data);
    }
}

void waitForNotifications() { notifier().drain(); }

}  // namespace testing

}  // namespace foundation::feature
