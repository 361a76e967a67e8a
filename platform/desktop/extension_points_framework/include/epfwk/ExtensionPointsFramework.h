#pragma once
// The registration framework's extension-points service: resource folders
// registered with their metadata and state, the registration points told
// about them, and the extension metadata of a folder's "extensions.json".
//
//   auto fw = foundation::cppmicroservices::getService<epfwk::ExtensionPointsFramework>(
//       cppmicroservices::LDAPFilter("(user-eventmgr=true)"));
//   fw->registerResources({folder});
//   fw->enableResources({folder});
//   auto core = fw->getResourcesInformation(regfwkdatastructures::ResourceSpecification{"addons_core", 1});
//
// An "extensions.json" file is one JSON object whose members are the
// extension metadata entries, keyed by the extension point's name:
//
//   { "qv.addons": { "identifier": "...", "gettingStarted": { "url": "..." } },
//     "other.point": [ ... ] }
//
// The file is read whole, at most kMaxFileBytes, and may nest at most
// kMaxDepth arrays and objects; a file that is larger, deeper, not JSON,
// empty or not an object at top level is refused with
// ExtensionMetadataError naming the file and why.
//
// Registering a folder reads its "resources/extensions.json" (when there is
// one) into one metadata entry per member; adding resource metadata stores
// an object as the folder's "addons_core" entry. A resource carries the
// entries of the specifications asked for first, in the order asked.

#include <boost/optional.hpp>
#include <chrono>
#include <cppmicroservices/Framework.h>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fl/filesystem/path.h"
#include "foundation/json/Value.h"
#include "regfwkdatastructures/Resources.h"
#include "regpointapi/RegistrationPoint.h"

namespace epfwk {

class ExtensionMetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kMaxFileBytes = 4 << 20;
constexpr std::size_t kMaxDepth = 64;

using Folders = std::vector<fl::filesystem::upath>;
using Specifications = std::vector<regfwkdatastructures::ResourceSpecification>;

// Keeps a registration point registered; destroying it releases the point.
class RegistrationHandle {
public:
    virtual ~RegistrationHandle() = default;
};
using RegistrationHandles = std::vector<std::unique_ptr<RegistrationHandle>>;

class ExtensionPointsFramework {
public:
    virtual ~ExtensionPointsFramework() = default;

    // The point is told of resources that carry metadata of one of the
    // specifications, on the framework's own thread, until every handle is
    // gone. The point must outlive its handles.
    virtual RegistrationHandles registerRegistrationPoint(const Specifications& specifications,
                                                          regpointapi::RegistrationPoint* point) = 0;
    virtual void registerResources(const Folders& folders) = 0;
    virtual void enableResources(const Folders& folders) = 0;
    virtual void disableResources(const Folders& folders) = 0;
    virtual void unregisterResources(const Folders& folders) = 0;
    // Every resource with metadata of one of the specifications.
    virtual std::vector<regfwkdatastructures::ResourceInformation> getResourcesInformation(
        const Specifications& specifications) const = 0;
    virtual std::vector<regfwkdatastructures::ResourceInformation> getResourcesInformation(
        const regfwkdatastructures::ResourceSpecification& specification) const = 0;
    // The folder's metadata entries of the specifications (none for a
    // folder not registered).
    virtual std::vector<regfwkdatastructures::ResourceMetadata> getResourceMetadata(
        const Specifications& specifications, const fl::filesystem::upath& folder) const = 0;
    virtual void prepareResources(const Folders& folders) = 0;
    // Stores metadata as the folder's "addons_core" entry in that state,
    // registering the folder when it was not.
    virtual void addResourceMetadata(const fl::filesystem::upath& folder, const foundation::json::Object& metadata,
                                     regfwkdatastructures::ResourceState state) = 0;
    // Forgets a folder that has no resources folder of its own.
    virtual void unregisterAddOnWithNoResourcesFolder(const fl::filesystem::upath& folder) = 0;
    // Registers the folder's resources folder (as registerResources).
    virtual void registerResourceFolder(const fl::filesystem::upath& folder) = 0;
    // The entry of that name in an extensions file; none when the file has
    // no such entry. Throws ExtensionMetadataError for a missing, unreadable
    // or refused file.
    virtual boost::optional<foundation::json::Value> getExtensionMetadata(const fl::filesystem::upath& extensionsFile,
                                                                          const std::string& name) const = 0;
    // Brings what the framework holds in line with the folders on disk,
    // dropping what is gone.
    virtual void refresh() = 0;
};

// The framework of this process: resources kept in memory, extension
// metadata read from the local file system. For hosts and tests it keeps a
// log of every call, can be made to fail an operation, and delivers the
// registration points' callbacks on a thread of its own.
class LocalExtensionPointsFramework : public ExtensionPointsFramework {
public:
    LocalExtensionPointsFramework();
    ~LocalExtensionPointsFramework() override;

    RegistrationHandles registerRegistrationPoint(const Specifications& specifications,
                                                  regpointapi::RegistrationPoint* point) override;
    void registerResources(const Folders& folders) override;
    void enableResources(const Folders& folders) override;
    void disableResources(const Folders& folders) override;
    void unregisterResources(const Folders& folders) override;
    std::vector<regfwkdatastructures::ResourceInformation> getResourcesInformation(
        const Specifications& specifications) const override;
    std::vector<regfwkdatastructures::ResourceInformation> getResourcesInformation(
        const regfwkdatastructures::ResourceSpecification& specification) const override;
    std::vector<regfwkdatastructures::ResourceMetadata> getResourceMetadata(
        const Specifications& specifications, const fl::filesystem::upath& folder) const override;
    void prepareResources(const Folders& folders) override;
    void addResourceMetadata(const fl::filesystem::upath& folder, const foundation::json::Object& metadata,
                             regfwkdatastructures::ResourceState state) override;
    void unregisterAddOnWithNoResourcesFolder(const fl::filesystem::upath& folder) override;
    void registerResourceFolder(const fl::filesystem::upath& folder) override;
    boost::optional<foundation::json::Value> getExtensionMetadata(const fl::filesystem::upath& extensionsFile,
                                                                  const std::string& name) const override;
    // Holds nothing beside the registered folders; only recorded.
    void refresh() override;

    // Every call so far, in order: "<operation> <folder>[,<folder>...]" or
    // "<operation> <specification>" (names of the operations above).
    std::vector<std::string> calls() const;
    void clearCalls();
    // Waits until the operation has been called count times in all; false
    // when the time-out came first.
    bool waitForCalls(const std::string& operation, std::size_t count, std::chrono::milliseconds timeout) const;
    // The next count calls of the operation throw std::runtime_error
    // "<operation> failed".
    void failOn(const std::string& operation, int count = 1);
    // Puts a resource in place as it is (for resources no operation makes).
    void putResource(const regfwkdatastructures::ResourceInformation& resource);
    // Tells the registration points of the folder's resource, on the
    // framework's thread, that it was enabled or updated.
    void notifyEnabled(const fl::filesystem::upath& folder);
    void notifyUpdated(const fl::filesystem::upath& folder);
    // Returns once every callback posted so far has been delivered.
    void waitForCallbacks() const;
    std::size_t registrationPointCount() const;
    // How many registration points were ever registered and released.
    std::size_t registrationPointsRegistered() const;
    std::size_t registrationPointsReleased() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The framework of this process, as the desktop product starts it.
std::shared_ptr<LocalExtensionPointsFramework> makeExtensionPointsFramework();

// Registers framework in the context with the property <property> = true;
// the desktop product publishes one with "user-eventmgr" and one with
// "no-eventmgr".
cppmicroservices::ServiceRegistration<ExtensionPointsFramework> publishExtensionPointsFramework(
    cppmicroservices::BundleContext context, std::shared_ptr<ExtensionPointsFramework> framework,
    const std::string& property = "user-eventmgr");

// The document held in text (origin names it in errors), as read from a file.
foundation::json::Object parseExtensionsDocument(const std::string& text, const std::string& origin);

}  // namespace epfwk
