// Arbitrary bytes as a package's "resources/extensions.json", read through
// the extension-points framework into the package's add-on record: the
// record is built (bad metadata logged), never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "Corvantis/PackageRegistry/PackageRegistry.h"
#include "addons/registry/AddOnPackageMetadataProvider.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/storage/vfs/IRI.h"
#include "vy/testing/FuzzInput.h"

namespace {

// Turns each input into the extension file of a small package on disk and has the provider build
// that package's add-on records from it. The folders and the published framework service are set
// up once for the process and shared by all inputs, while the file and the package registry are
// renewed for each. Keeping the registration as a member holds on to the service handle between
// inputs.
struct Setup {
    Setup() {
        ::mkdir((vy::testing::fuzzInputFolder() + "/pkg").c_str(), 0700);
        ::mkdir((vy::testing::fuzzInputFolder() + "/pkg/resources").c_str(), 0700);
        foundation::cppmicroservices::startFramework();
        registration = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), epfwk::makeExtensionPointsFramework());
    }
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Must come before the write below, which needs the pkg/resources folder to exist.
    static Setup setup;
    const std::string file = vy::testing::writeFuzzInput("pkg/resources/extensions.json", data, size);
    // Cuts the fixed 26-character ending to get the package root:
    // "/t/pkg/resources/extensions.json" becomes "/t/pkg".
    const std::string folder = file.substr(0, file.size() - std::string("/resources/extensions.json").size());
    Corvantis::PackageRegistry::LocalPackage package{
        Corvantis::TrelvoComponents::ComponentIdentifier(u"fuzz", boost::uuids::uuid{},
                                                         Corvantis::TrelvoPackages::SemanticVersion(1, 0, 0)),
        {},
        {},
        0};
    package.metadata.location = foundation::storage::vfs::toAbsoluteIRI(fl::i18n::utf8_to_ustring(folder), "file");
    // A new registry for each input holds just this one package, so nothing registered for an
    // earlier input is read again.
    auto registry = std::make_shared<Corvantis::PackageRegistry::LocalPackageRegistry>();
    registry->add(package);
    (void)addons::registry::addOnPackageMetadataProvider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(
        registry);
    return 0;
}
