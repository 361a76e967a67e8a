#pragma once
// Stand-in of the host's feature-flag library: named features of the process
// that are on or off, looked up by name, with change callbacks, plus a setter
// through which tests define and switch features.
//
//     auto control = foundation::feature::management::getFeature("A");  // null: unknown
//     boost::signals2::scoped_connection c = control->addCallback([](const IFeature& f) { f.isActive(); });
//
// Callbacks run on the library's own notifier thread, one call at a time:
// once soon after registration with the state then, and once after every
// switch of the control (also one that repeats its state).

#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>
#include <string>

namespace foundation::feature {

// Where a feature's value is kept; this system uses only the process scope.
enum Scope : int {
    kProcessScope = 0,
};

// True when a feature of that name is defined (on or off).
bool hasFeature(const std::string& name);

// A named feature; the derived handle says where its data is found.
class IFeature {
public:
    constexpr explicit IFeature(const char* name) : name_(name) {}
    virtual ~IFeature();

    virtual Scope getScope() const = 0;
    // The feature's data, or null while no feature of this name is defined.
    virtual const void* getDataPtr() const = 0;

    // The name given at construction.
    std::string getName() const;
    // On: the feature is defined and switched on. An undefined feature is off.
    explicit operator bool() const;
    bool isActive() const { return static_cast<bool>(*this); }

    using Callback = std::function<void(const IFeature&)>;
    // Registers callback for this name; disconnecting stops later calls (one
    // already running on the notifier thread finishes).
    boost::signals2::connection addCallback(Callback callback) const;

private:
    const char* name_;
};

namespace management {

// The control of that name, null while no feature of this name is defined.
std::unique_ptr<IFeature> getFeature(const std::string& name);

}  // namespace management

namespace management::process {

// The process-scope data of the named feature, or null when it is not
// defined. A pointer once returned stays valid (and follows later switches)
// until the process ends.
const void* getDataPtr(const std::string& name);

}  // namespace management::process

namespace testing {

// Defines the feature (when new) and switches it on or off.
void setFeature(const std::string& name, bool on);
// Makes the feature undefined again; pointers handed out stay valid and read
// as off.
void removeFeature(const std::string& name);
// Returns once every callback queued so far has run.
void waitForNotifications();

}  // namespace testing

}  // namespace foundation::feature
