// The in-memory registration framework with its call log, failure
// injection and callback thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "Internal.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"

namespace epfwk {

using regfwkdatastructures::ResourceInformation;
using regfwkdatastructures::ResourceMetadata;
using regfwkdatastructures::ResourceSpecification;
using regfwkdatastructures::ResourceState;

// Shared by the framework object, its worker thread and, weakly, the handles. Two locks split it:
// mutex guards the resources, points, call log, failures and delivering, while queueMutex guards
// queue, busy and stopping. The code never holds both at once, and runs callbacks under neither,
// so a callback may call the framework again. Keep both rules when adding a method, as neither
// lock is recursive.
struct LocalExtensionPointsFramework::State {
    struct Point {
        Specifications specifications;
        regpointapi::RegistrationPoint* point;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable callCv;
    // The point the framework's thread is calling right now; a handle that
    // goes waits until that call is over.
    regpointapi::RegistrationPoint* delivering = nullptr;
    // Lets a handle tell whether it is being released on the worker thread; read and written under
    // mutex.
    std::thread::id workerId;
    std::condition_variable deliverCv;
    // Keyed by the folder text, which is also stored as the resource's location.
    std::map<fl::ustring, ResourceInformation> resources;
    std::map<std::size_t, Point> points;
    // Ids only grow, so a handle cannot erase a later registration by mistake.
    std::size_t nextPoint = 1;
    // These two totals never go down; the number of current registrations is points.size().
    std::size_t registered = 0;
    std::size_t released = 0;
    std::vector<std::string> calls;
    // How many more calls of each operation are to throw; zero or less means none.
    std::map<std::string, int> failures;

    // Callbacks run one after another on the framework's thread.
    mutable std::mutex queueMutex;
    // Wakes both the worker and those in waitForCallbacks, hence notify_all throughout: a single
    // wake-up could reach the wrong waiter.
    mutable std::condition_variable queueCv;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool stopping = false;
    std::thread worker;

    // Logs the call before it looks for a failure, so a call made to fail still shows in the log
    // and counts for waitForCalls. With a count of 1 the first call throws and leaves 0, and the
    // next one passes.
    void record(const std::string& operation, const std::string& argument) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(operation + " " + argument);
        callCv.notify_all();
        auto it = failures.find(operation);
        if (it != failures.end() && it->second > 0) {
            --it->second;
            throw std::runtime_error(operation + " failed");
        }
    }

    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(fn));
        }
        queueCv.notify_all();
    }

    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                queueCv.wait(lock, [this] { return stopping || !queue.empty(); });
                // Reached with an empty queue only when stopping, so callbacks already queued
                // still run before the thread ends.
                if (queue.empty()) return;
                fn = std::move(queue.front());
                queue.pop_front();
                // Set under the same lock as the pop; otherwise a waiter could see an empty queue
                // and no work while fn is about to run.
                busy = true;
            }
            try {
                fn();
            } catch (...) {
                // A point's failure is its own; the framework goes on.
            }
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                busy = false;
            }
            queueCv.notify_all();
        }
    }

    // Calls fn for point unless the point was released since; its handle
    // waits for the call to end before it lets the point go.
    void deliver(regpointapi::RegistrationPoint* point, const std::function<void()>& fn) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bool present = false;
            // The check and the setting of delivering share one lock. A handle released before it
            // makes this call drop out; one released after it finds delivering set and waits.
            for (const auto& entry : points) present = present || entry.second.point == point;
            if (!present) return;
            delivering = point;
        }
        try {
            fn();
        } catch (...) {
            // A point's failure is its own; the framework goes on.
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivering = nullptr;
        }
        deliverCv.notify_all();
    }

    // The resource as a point (or a query) of these specifications sees it:
    // their entries first, in order, then the others.
    static ResourceInformation viewFor(const ResourceInformation& r, const Specifications& specs) {
        // With specifications for b and metadata a, b, c the view holds b, a, c, so a point can
        // rely on its own entry coming first.
        ResourceInformation view{r.location, r.state, {}};
        for (const auto& s : specs)
            for (const auto& m : r.metadata)
                if (m.name == s.name) view.metadata.push_back(m);
        for (const auto& m : r.metadata) {
            bool asked = false;
            for (const auto& s : specs) asked = asked || m.name == s.name;
            if (!asked) view.metadata.push_back(m);
        }
        return view;
    }

    // Matches by name alone; the kind plays no part. Empty specifications match nothing.
    static bool carries(const ResourceInformation& r, const Specifications& specs) {
        for (const auto& s : specs)
            for (const auto& m : r.metadata)
                if (m.name == s.name) return true;
        return false;
    }

    // Posts the callback to every point that the resource concerns.
    void tell(const fl::ustring& folder, void (regpointapi::RegistrationPoint::*callback)(const ResourceInformation&),
              const ResourceInformation* gone = nullptr) {
        // Views are copied under the lock, so a queued callback reports the resource as it was at
        // this moment, even if it changes before the callback runs.
        std::vector<std::pair<regpointapi::RegistrationPoint*, ResourceInformation>> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = resources.find(folder);
            // An unregistered resource has already left the map, so its caller passes the last
            // copy as gone. Without gone, an unknown folder tells nobody.
            const ResourceInformation* r = gone ? gone : it == resources.end() ? nullptr : &it->second;
            if (!r) return;
            for (const auto& [id, p] : points)
                if (carries(*r, p.specifications)) targets.emplace_back(p.point, viewFor(*r, p.specifications));
        }
        for (auto& target : targets) {
            // Named copies: a lambda cannot capture structured bindings here.
            regpointapi::RegistrationPoint* point = target.first;
            ResourceInformation view = std::move(target.second);
            auto self = this;
            // The lambda owns copies of all it needs except the state, which outlives the queue's
            // worker because the framework's destructor joins it first.
            post([self, point, view, callback] { self->deliver(point, [&] { (point->*callback)(view); }); });
        }
    }

    // Reads and parses the file before it touches the resources, so a refused document throws with
    // the map unchanged. A folder without the file is still stored, only without new entries.
    void readFolder(const fl::filesystem::upath& folder, const LocalExtensionPointsFramework& fw) {
        std::vector<ResourceMetadata> entries;
        const auto file = folder / u"resources" / u"extensions.json";
        if (fl::filesystem::exists(file)) {
            const std::string path = fl::filesystem::detail::make_native_access_form_i18n(file);
            (void)fw;
            for (auto& [name, value] : parseExtensionsDocument(detail::readExtensionsFile(path), path))
                entries.push_back(ResourceMetadata{name, value});
        }
        bool existed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto& r = resources[folder.string()];
            // A fresh map entry has an empty location, which marks the folder as new. A folder
            // already known through addResourceMetadata or putResource therefore gives updated,
            // not registered.
            existed = !r.location.empty();
            r.location = folder.string();
            // Merges by name and removes nothing: stored a=1, b=2 and a file with b=3, c=4 give
            // a=1, b=3, c=4.
            for (auto& e : entries) {
                bool replaced = false;
                for (auto& m : r.metadata)
                    if (m.name == e.name) m = e, replaced = true;
                if (!replaced) r.metadata.push_back(e);
            }
        }
        // Outside the lock above, since tell takes the same mutex.
        tell(folder.string(),
             existed ? &regpointapi::RegistrationPoint::updated : &regpointapi::RegistrationPoint::registered);
    }
};

namespace {

// Folders joined by commas for the call log, whose text the tests compare exactly.
std::string describe(const Folders& folders) {
    std::string text;
    for (const auto& f : folders) text += (text.empty() ? "" : ",") + fl::i18n::ustring_to_utf8(f.string());
    return text;
}

// Written as name/kind, such as "qv.addons/2".
std::string describe(const Specifications& specs) {
    std::string text;
    for (const auto& s : specs) text += (text.empty() ? "" : ",") + s.name + "/" + std::to_string(s.kind);
    return text;
}

// Owning it keeps the point registered; destroying it ends the registration. The weak pointer lets
// a handle outlive the framework, in which case its destructor does nothing.
class Handle : public RegistrationHandle {
public:
    Handle(std::weak_ptr<LocalExtensionPointsFramework::State> state, std::size_t id,
           regpointapi::RegistrationPoint* point)
        : state_(std::move(state)), id_(id), point_(point) {}
    ~Handle() override {
        auto s = state_.lock();
        if (!s) return;
        std::unique_lock<std::mutex> lock(s->mutex);
        // Erasing first makes deliver skip the calls still queued, so at most the running one is
        // left to wait for.
        if (s->points.erase(id_)) ++s->released;
        // A point released from its own callback does not wait for itself.
        if (std::this_thread::get_id() != s->workerId)
            s->deliverCv.wait(lock, [&] { return s->delivering != point_; });
    }

private:
    std::weak_ptr<LocalExtensionPointsFramework::State> state_;
    std::size_t id_;
    regpointapi::RegistrationPoint* point_;
};

}  // namespace

LocalExtensionPointsFramework::LocalExtensionPointsFramework() : state_(std::make_shared<State>()) {
    // The worker gets a plain pointer, so the state must stay alive until the join in the
    // destructor.
    state_->worker = std::thread([s = state_.get()] { s->run(); });
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->workerId = state_->worker.get_id();
}

// Blocks until the queued callbacks have run. It must not run on the worker, that is, from a
// callback, because a thread cannot join itself.
LocalExtensionPointsFramework::~LocalExtensionPointsFramework() {
    {
        std::lock_guard<std::mutex> lock(state_->queueMutex);
        state_->stopping = true;
    }
    state_->queueCv.notify_all();
    state_->worker.join();
}

RegistrationHandles LocalExtensionPointsFramework::registerRegistrationPoint(const Specifications& specifications,
                                                                             regpointapi::RegistrationPoint* point) {
    state_->record("registerRegistrationPoint", describe(specifications));
    if (!point) throw std::invalid_argument("registerRegistrationPoint: no registration point");
    std::size_t id;
    std::vector<ResourceInformation> initial;
    {
        // Adding the point and collecting the list under one lock means that a resource stored by
        // another thread cannot fall between the two and go unreported.
        std::lock_guard<std::mutex> lock(state_->mutex);
        id = state_->nextPoint++;
        state_->points[id] = State::Point{specifications, point};
        ++state_->registered;
        for (const auto& [folder, r] : state_->resources)
            if (State::carries(r, specifications)) initial.push_back(State::viewFor(r, specifications));
    }
    // Posted even when the list is empty, so a point hears initialListReceived in any case. The
    // call comes on the worker thread, possibly before this method returns.
    state_->post([point, initial, s = state_.get()] { s->deliver(point, [&] { point->initialListReceived(initial); }); });
    RegistrationHandles handles;
    handles.push_back(std::make_unique<Handle>(state_, id, point));
    return handles;
}

// Logged once for the whole list. A folder that throws ends the loop: those before it stay
// registered and those after it are not read.
void LocalExtensionPointsFramework::registerResources(const Folders& folders) {
    state_->record("registerResources", describe(folders));
    for (const auto& f : folders) state_->readFolder(f, *this);
}

// The log entry is "refresh " with its trailing space, which waitForCalls needs for its match.
void LocalExtensionPointsFramework::refresh() { state_->record("refresh", ""); }

void LocalExtensionPointsFramework::registerResourceFolder(const fl::filesystem::upath& folder) {
    state_->record("registerResourceFolder", describe(Folders{folder}));
    state_->readFolder(folder, *this);
}

namespace {
// Skips unknown folders without an error. It does not compare with the old state, so enabling an
// enabled resource calls the points again.
void setState(LocalExtensionPointsFramework::State& s, const Folders& folders, ResourceState state,
              void (regpointapi::RegistrationPoint::*callback)(const ResourceInformation&)) {
    for (const auto& f : folders) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.resources.find(f.string());
            if (it == s.resources.end()) continue;
            it->second.state = state;
        }
        s.tell(f.string(), callback);
    }
}
}  // namespace

void LocalExtensionPointsFramework::enableResources(const Folders& folders) {
    state_->record("enableResources", describe(folders));
    setState(*state_, folders, regfwkdatastructures::Enabled, &regpointapi::RegistrationPoint::enabled);
}

void LocalExtensionPointsFramework::disableResources(const Folders& folders) {
    state_->record("disableResources", describe(folders));
    setState(*state_, folders, regfwkdatastructures::Disabled, &regpointapi::RegistrationPoint::disabled);
}

void LocalExtensionPointsFramework::unregisterResources(const Folders& folders) {
    state_->record("unregisterResources", describe(folders));
    for (const auto& f : folders) {
        ResourceInformation gone;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            auto it = state_->resources.find(f.string());
            if (it == state_->resources.end()) continue;
            // The copy is taken before the erase because tell picks the points by the metadata of
            // the lost resource.
            gone = it->second;
            state_->resources.erase(it);
        }
        state_->tell(f.string(), &regpointapi::RegistrationPoint::unregistered, &gone);
    }
}

// Unlike unregisterResources, this drops the resource without telling any point.
void LocalExtensionPointsFramework::unregisterAddOnWithNoResourcesFolder(const fl::filesystem::upath& folder) {
    state_->record("unregisterAddOnWithNoResourcesFolder", describe(Folders{folder}));
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->resources.erase(folder.string());
}

// Returns copies in the order of the folder text. With empty specifications only the resources
// without metadata are listed.
std::vector<ResourceInformation> LocalExtensionPointsFramework::getResourcesInformation(
    const Specifications& specifications) const {
    state_->record("getResourcesInformation", describe(specifications));
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<ResourceInformation> out;
    // A resource without any metadata entry is listed for every query.
    for (const auto& [folder, r] : state_->resources)
        if (r.metadata.empty() || State::carries(r, specifications)) out.push_back(State::viewFor(r, specifications));
    return out;
}

// Logs nothing itself; the call it forwards to makes the one log entry.
std::vector<ResourceInformation> LocalExtensionPointsFramework::getResourcesInformation(
    const ResourceSpecification& specification) const {
    return getResourcesInformation(Specifications{specification});
}

// The entries follow the order of the specifications, not that of the resource. An unknown folder
// gives an empty list.
std::vector<ResourceMetadata> LocalExtensionPointsFramework::getResourceMetadata(
    const Specifications& specifications, const fl::filesystem::upath& folder) const {
    state_->record("getResourceMetadata", describe(specifications) + " " + describe(Folders{folder}));
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<ResourceMetadata> out;
    auto it = state_->resources.find(folder.string());
    if (it == state_->resources.end()) return out;
    for (const auto& s : specifications)
        for (const auto& m : it->second.metadata)
            if (m.name == s.name) out.push_back(m);
    return out;
}

// Has no effect beyond the log entry and a failure set with failOn.
void LocalExtensionPointsFramework::prepareResources(const Folders& folders) {
    state_->record("prepareResources", describe(folders));
}

// Creates the resource when the folder is unknown, overwrites its state in either case and keeps a
// single addons_core entry by replacing its value. No callback is posted.
void LocalExtensionPointsFramework::addResourceMetadata(const fl::filesystem::upath& folder,
                                                        const foundation::json::Object& metadata, ResourceState state) {
    state_->record("addResourceMetadata", describe(Folders{folder}));
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& r = state_->resources[folder.string()];
    r.location = folder.string();
    r.state = state;
    for (auto& m : r.metadata) {
        if (m.name != "addons_core") continue;
        m.value = foundation::json::Value(metadata);
        return;
    }
    r.metadata.push_back(ResourceMetadata{"addons_core", foundation::json::Value(metadata)});
}

// Reads the file anew on each call and ignores the registered resources. A name that is absent
// gives none, whereas a file that cannot be read or parsed throws.
boost::optional<foundation::json::Value> LocalExtensionPointsFramework::getExtensionMetadata(
    const fl::filesystem::upath& extensionsFile, const std::string& name) const {
    const std::string path = fl::filesystem::detail::make_native_access_form_i18n(extensionsFile);
    state_->record("getExtensionMetadata", path);
    foundation::json::Object document = parseExtensionsDocument(detail::readExtensionsFile(path), path);
    auto it = document.find(name);
    if (it == document.end()) return boost::none;
    return std::move(it->second);
}

std::vector<std::string> LocalExtensionPointsFramework::calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
}

// Counts the calls logged since the last clearCalls, including those from before the wait. Returns
// false if the timeout passes with fewer than count.
bool LocalExtensionPointsFramework::waitForCalls(const std::string& operation, std::size_t count,
                                                 std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->callCv.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        // A starts-with test. The added space demands the whole operation name, so
        // "registerResource" counts neither "registerResources /x" nor "registerResourceFolder
        // /x".
        for (const auto& c : state_->calls) n += c.rfind(operation + " ", 0) == 0;
        return n >= count;
    });
}

void LocalExtensionPointsFramework::clearCalls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
}

// Replaces what is left of an earlier count, and 0 switches the failure off. The operation must be
// spelled as record receives it.
void LocalExtensionPointsFramework::failOn(const std::string& operation, int count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failures[operation] = count;
}

// Stores the resource as given, replacing one of the same location, with neither a log entry nor a
// callback.
void LocalExtensionPointsFramework::putResource(const ResourceInformation& resource) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->resources[resource.location] = resource;
}

// Only sends the callback: the stored state stays as it is and the call log gets no entry.
void LocalExtensionPointsFramework::notifyEnabled(const fl::filesystem::upath& folder) {
    state_->tell(folder.string(), &regpointapi::RegistrationPoint::enabled);
}

void LocalExtensionPointsFramework::notifyUpdated(const fl::filesystem::upath& folder) {
    state_->tell(folder.string(), &regpointapi::RegistrationPoint::updated);
}

// Needs both conditions, since the queue is already empty while the last callback runs. Called
// from a callback it would wait forever, because busy stays set until that callback returns.
void LocalExtensionPointsFramework::waitForCallbacks() const {
    std::unique_lock<std::mutex> lock(state_->queueMutex);
    state_->queueCv.wait(lock, [this] { return state_->queue.empty() && !state_->busy; });
}

std::size_t LocalExtensionPointsFramework::registrationPointCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->points.size();
}

std::size_t LocalExtensionPointsFramework::registrationPointsRegistered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->registered;
}

std::size_t LocalExtensionPointsFramework::registrationPointsReleased() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->released;
}

}  // namespace epfwk
