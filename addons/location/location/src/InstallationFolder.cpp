/*
 * Keeps the installation and registration folders behind one mutex and reports changes to a
 * registered callback on a worker queue. The single instance starts from the user setting and then
 * follows it through a listener, while the setters can change the folders directly. Each new
 * installation folder also goes to the host's record. Functions ending in Locked need mutex_ to be
 * held by the caller, since the mutex cannot be taken twice by one thread. The queue has to be
 * terminated before the instance goes, which forceStop() does.
 */
#include "InstallationFolder.h"

#include <typeinfo>

#include "AddOnsSetting.h"
#include "addons/install_location_api/LocationToInstall.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "settings/core/Settings.h"
#include "settings/in_trelvo/Listener.h"
#include "settings/standalone/SettingsRoot.h"

namespace addons::install_location {

namespace {

foundation::log::diagnostic_logger channel("addons::install_location::InstallationFolder");

constexpr const char16_t* kDefaultFolderName = u"Trelvo Add-Ons";
constexpr const char* kChangeQueueName = "SettingsChange";
constexpr const char* kPreShutdownEvent = "hxutil::qelshutdown::PreShutdownEvent";

void logCaught() {
    FOUNDATION_DIAG_LOG(channel, 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

}  // namespace

InstallationFolder& InstallationFolder::getInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    // Threads that arrive during the first call wait until the constructor is done.
    static InstallationFolder instance;
    return instance;
}

InstallationFolder::InstallationFolder() : changeQueue_(std::make_shared<OrderedWorkQueue>(kChangeQueueName)) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        subscribeToPreShutdown();
        // With an empty setting both folders stay empty and the host's record is left alone; the
        // getters of this class then work out the default folder on each call.
        if (!utils::isInstallationFolderSettingEmpty()) {
            fl::filesystem::upath folder = getInstallationFolderFromSetting();
            // No lock is needed yet, because other callers are still waiting in getInstance().
            installationFolder_ = folder;
            registrationFolder_ = folder;
            addons::install_location_api::setLocationToInstall(folder);
        }
    } catch (...) {
        // The queue never ran; it must still be ended before it goes, or
        // its destruction is fatal. The next getInstance() starts afresh.
        changeQueue_->terminate(false);
        throw;
    }
    // Outside the try, as it logs its own failures: without a listener the instance still works
    // but does not follow the setting.
    updateInstallLocationOnSettingChangedEvent();
}

InstallationFolder::~InstallationFolder() { forceStop(); }

void InstallationFolder::subscribeToPreShutdown() {
    using foundation::msg_svc::eventmgr::EventMgr;
    auto eventMgr =
        foundation::cppmicroservices::getService<EventMgr>(::cppmicroservices::LDAPFilter("(user-eventmgr=true)"));
    // Without an event manager nothing stops the queue early; the destructor still does.
    if (!eventMgr) return;
    auto wrapper = eventMgr->makeCallbackWrapper(
        [this](const foundation::eventmgr::BaseEvent& event) { onPreShutdownEvent(event); }, "InstallationFolder");
    preShutdownConnection_.assign(eventMgr->subscribe(kPreShutdownEvent, std::move(wrapper)));
}

// Goes two levels up from the preferences directory: "/p/q/r" gives "/p/Trelvo Add-Ons". It uses
// no member, so it can be called with or without the lock.
fl::filesystem::upath InstallationFolder::getDefaultInstallLocation() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    fl::filesystem::upath preferences(settings::core::getDefaultPreferencesDirectoryUStr());
    return preferences.parent_path().parent_path() / kDefaultFolderName;
}

fl::filesystem::upath InstallationFolder::folderToInstallLocked() const {
    return installationFolder_.empty() ? getDefaultInstallLocation() : installationFolder_;
}

// Falls back in two steps: to the installation folder, and from there to the default. With only
// "/a" set as installation folder the result is "/a".
fl::filesystem::upath InstallationFolder::folderToRegisterLocked() const {
    return registrationFolder_.empty() ? folderToInstallLocked() : registrationFolder_;
}

// The folder goes to the host's record as given, so an empty one is recorded as empty and not as
// the default.
void InstallationFolder::setFolderToInstallLocked(const fl::filesystem::upath& folder) {
    installationFolder_ = folder;
    // Under the lock, so the host's record ends as the folder does.
    addons::install_location_api::setLocationToInstall(folder);
}

fl::filesystem::upath InstallationFolder::getFolderToInstall() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    return folderToInstallLocked();
}

fl::filesystem::upath InstallationFolder::getFolderToRegister() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    return folderToRegisterLocked();
}

// Reads both under one lock, so the pair belongs together. Two separate calls could have a change
// between them and mix an old folder with a new one.
std::pair<fl::filesystem::upath, fl::filesystem::upath> InstallationFolder::getFoldersToInstallAndRegister() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    return {folderToInstallLocked(), folderToRegisterLocked()};
}

void InstallationFolder::setFolderToInstall(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    setFolderToInstallLocked(folder);
}

void InstallationFolder::setFolderToRegister(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    registrationFolder_ = folder;
}

// Sets both folders in one step but queues no change for the callback.
void InstallationFolder::setLocationToInstallAndRegister(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    setFolderToInstallLocked(folder);
    registrationFolder_ = folder;
}

// An empty callback stops later changes from being queued.
void InstallationFolder::registerInstallLocationChangedCallback(InstallLocationChangedCallback callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    changeCallback_ = std::move(callback);
}

// Takes the lock itself, so it must not be called with mutex_ held. The copy lets the callback run
// without the lock and stay alive if it is replaced meanwhile.
InstallLocationChangedCallback InstallationFolder::callbackCopy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changeCallback_;
}

// Call it after the new folder has been set, as it compares previousFolder with the folder that
// applies now.
void InstallationFolder::dispatchLocked(const fl::filesystem::upath& previousFolder,
                                        const fl::filesystem::upath& newFolder) {
    // A change made while no callback is registered is not kept for a later one.
    if (!changeCallback_) return;
    // Compares the folders that apply, so going from an empty folder to the default one is no
    // change.
    if (previousFolder == folderToInstallLocked()) return;
    // The callback is looked up when the item runs, so a replacement also
    // reaches changes already queued; it is called without the lock.
    (void)changeQueue_->pushWithFuture([this, previousFolder, newFolder] {
        // Runs later on the worker thread, which is why both paths are captured by value.
        InstallLocationChangedCallback callback = callbackCopy();
        callback(previousFolder, newFolder);
    });
}

// Takes the lock for dispatchLocked, so the caller must not hold it. Failures are logged and go no
// further.
void InstallationFolder::executeInstallLocationChangedCallbackFcn(const fl::filesystem::upath& previousFolder,
                                                                  const fl::filesystem::upath& newFolder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        dispatchLocked(previousFolder, newFolder);
    } catch (...) {
        logCaught();
    }
}

void InstallationFolder::setRootsAndDispatch(const fl::filesystem::upath& installationRoot,
                                             const fl::filesystem::upath& registrationRoot) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // Has to be read before the folders are overwritten, or no change would ever be seen.
        fl::filesystem::upath previous = folderToInstallLocked();
        registrationFolder_ = registrationRoot;
        setFolderToInstallLocked(installationRoot);
        // The callback gets installationRoot as passed: an empty root arrives as an empty path,
        // not as the default folder.
        dispatchLocked(previous, installationRoot);
    } catch (...) {
        // The caller sees a normal return even when this fails; the log is the only trace.
        logCaught();
    }
}

void InstallationFolder::updateInstallLocationOnSettingChangedEvent() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        auto root = settings::standalone::getSettingsRoot();
        if (!root) throw std::runtime_error("Unable to fetch settings root");
        // The handle is dropped: the listener lives as long as the tree.
        (void)settings::in_trelvo::addListener(
            root->getSettingsByFullName(kInstallationFolderSetting),
            [this](const settings::core::SettingsValueChangeEvent&) { onSettingChanged(); });
    } catch (...) {
        logCaught();
    }
}

void InstallationFolder::onSettingChanged() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        auto group = getAddOnsSetting();
        if (!group) throw std::runtime_error("Setting trelvo.addons does not exist");
        // Read before the lock is taken, so other threads are not held up by this lookup.
        fl::ustring value = group->get<fl::ustring>(kInstallationFolderKey, "");
        std::lock_guard<std::mutex> lock(mutex_);
        fl::filesystem::upath previous = folderToInstallLocked();
        // An emptied setting stores the default folder explicitly, so the host's record gets it
        // too.
        fl::filesystem::upath folder = value.empty() ? getDefaultInstallLocation() : fl::filesystem::upath(value);
        setFolderToInstallLocked(folder);
        // The registration folder follows the setting as well, which replaces one that was set
        // separately.
        registrationFolder_ = folder;
        // Both folders are the same at this point, so this is also the new installation folder.
        dispatchLocked(previous, folderToRegisterLocked());
    } catch (...) {
        logCaught();
    }
}

void InstallationFolder::onPreShutdownEvent(const foundation::eventmgr::BaseEvent& event) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    // Thrown to the event manager's side, as there is no try here; the queue keeps running then.
    if (!event.isKindOf(kPreShutdownEvent)) throw std::bad_cast();
    forceStop();
}

// Called on the pre-shutdown event and by the destructor, so it can run twice for one instance. It
// lets no exception out, since one that leaves a destructor ends the program.
void InstallationFolder::forceStop() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    try {
        // Disconnected first, so that no further event calls into an instance that is going away.
        preShutdownConnection_.disconnect();
        // Joins the worker: the callback that runs now finishes first.
        changeQueue_->terminate(false);
    } catch (...) {
        logCaught();
    }
}

}  // namespace addons::install_location
