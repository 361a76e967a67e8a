#pragma once
// The registration framework's extension-points service: the extension
// metadata that a registered folder's "extensions.json" declares.
//
//   auto fw = foundation::cppmicroservices::getService<epfwk::ExtensionPointsFramework>(
//       cppmicroservices::LDAPFilter("(user-eventmgr=true)"));
//   boost::optional<foundation::json::Value> addOn = fw->getExtensionMetadata(file, "qv.addons");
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

#include <boost/optional.hpp>
#include <cppmicroservices/Framework.h>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "fl/filesystem/path.h"
#include "foundation/json/Value.h"

namespace epfwk {

class ExtensionMetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kMaxFileBytes = 4 << 20;
constexpr std::size_t kMaxDepth = 64;

class ExtensionPointsFramework {
public:
    virtual ~ExtensionPointsFramework() = default;
    // The entry of that name in the file; none when the file has no such
    // entry. Throws ExtensionMetadataError for a missing, unreadable or
    // refused file.
    virtual boost::optional<foundation::json::Value> getExtensionMetadata(const fl::filesystem::upath& extensionsFile,
                                                                          const std::string& name) const = 0;
};

// The framework of this process over the local file system.
std::shared_ptr<ExtensionPointsFramework> makeExtensionPointsFramework();

// Registers framework in the context with the property "user-eventmgr" =
// true, as the desktop product publishes it.
cppmicroservices::ServiceRegistration<ExtensionPointsFramework> publishExtensionPointsFramework(
    cppmicroservices::BundleContext context, std::shared_ptr<ExtensionPointsFramework> framework);

// The document held in text (origin names it in errors), as read from a file.
foundation::json::Object parseExtensionsDocument(const std::string& text, const std::string& origin);

}  // namespace epfwk
