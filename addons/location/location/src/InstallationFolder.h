#pragma once
// The process's installation and registration folders, the change listener
// and the queue it runs on.

#include <memory>
#include <mutex>
#include <utility>

#include "OrderedWorkQueue.h"
#include "addons/install_location/InstallLocation.h"
#include "fl/filesystem/path.h"
#include "foundation/eventmgr/BaseEvent.h"
#include "foundation/msg_svc/eventmgr/EventMgr.h"

namespace addons::install_location {

class InstallationFolder {
public:
    // Built on first use; a construction that throws is tried again by the
    // next call.
    static InstallationFolder& getInstance();

    InstallationFolder(const InstallationFolder&) = delete;
    InstallationFolder& operator=(const InstallationFolder&) = delete;

    fl::filesystem::upath getDefaultInstallLocation() const;
    fl::filesystem::upath getFolderToInstall() const;
    fl::filesystem::upath getFolderToRegister() const;
    // Both, read together.
    std::pair<fl::filesystem::upath, fl::filesystem::upath> getFoldersToInstallAndRegister() const;
    void setFolderToInstall(const fl::filesystem::upath& folder);
    void setFolderToRegister(const fl::filesystem::upath& folder);
    void setLocationToInstallAndRegister(const fl::filesystem::upath& folder);
    void registerInstallLocationChangedCallback(InstallLocationChangedCallback callback);
    // Queues a call of the callback unless none is registered or the
    // installation folder is previousFolder; failures are logged.
    void executeInstallLocationChangedCallbackFcn(const fl::filesystem::upath& previousFolder,
                                                  const fl::filesystem::upath& newFolder);
    // Sets both roots and queues the change as one step, so that concurrent
    // changes reach the callback as a chain of (before, after) pairs.
    void setRootsAndDispatch(const fl::filesystem::upath& installationRoot,
                             const fl::filesystem::upath& registrationRoot);
    void updateInstallLocationOnSettingChangedEvent();
    // Throws std::bad_cast for an event that is not the pre-shutdown event.
    void onPreShutdownEvent(const foundation::eventmgr::BaseEvent& event);
    void forceStop();

private:
    InstallationFolder();
    ~InstallationFolder();
    void subscribeToPreShutdown();
    void onSettingChanged();

    // Callers hold mutex_.
    fl::filesystem::upath folderToInstallLocked() const;
    fl::filesystem::upath folderToRegisterLocked() const;
    void setFolderToInstallLocked(const fl::filesystem::upath& folder);
    void dispatchLocked(const fl::filesystem::upath& previousFolder, const fl::filesystem::upath& newFolder);
    InstallLocationChangedCallback callbackCopy() const;

    foundation::msg_svc::eventmgr::ScopedConnection preShutdownConnection_;
    std::shared_ptr<OrderedWorkQueue> changeQueue_;
    mutable std::mutex mutex_;  // guards the folders and the callback
    fl::filesystem::upath installationFolder_;
    fl::filesystem::upath registrationFolder_;
    InstallLocationChangedCallback changeCallback_;
};

}  // namespace addons::install_location
