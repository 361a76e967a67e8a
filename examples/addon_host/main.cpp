// A desktop host's add-on start-up and shut-down: the process context, the
// desktop language's engine, the registration framework, an installer that
// reports two products and a support package, the background registration
// and the list of add-ons.
// With the library of the add-on built-ins given, it also lists them as
// the desktop language does, through getInstalledAddOnsMetadata.
//   addon_host <scratch folder> [built-ins library]
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "SupportPackageRootReader.h"
#include "addons/AddOnsRegistry.h"
#include "addonsmetadatasource/AddOnsMetadataSource.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "extension_host/ExtensionModule.h"
#include "fl/filesystem/path.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/usm/scoped_singletons.h"
#include "install/engine/Engine.h"
#include "qel/Engine.h"
#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"

namespace {

install::engine::InstalledProducts installed(
    std::initializer_list<std::tuple<const char*, const char*, const char*>> items) {
    install::engine::InstalledProducts out;
    for (const auto& [code, version, name] : items) {
        const fl::ustring c = fl::i18n::utf8_to_ustring(code);
        out[c] = std::make_shared<install::product_api::Product>(c, fl::i18n::utf8_to_ustring(version),
                                                                 fl::i18n::utf8_to_ustring(name), 1700000000000);
    }
    return out;
}

// The desktop language's call: records = getInstalledAddOnsMetadata().
bool listThroughBuiltin(const std::string& library, const std::string& scratch) {
    // The registration roots come from the install location, which follows
    // the host's settings tree.
    settings::core::setDefaultPreferencesDirectory(fl::i18n::utf8_to_ustring(scratch + "/prefs/R1"));
    auto root = settings::core::Settings::createRoot();
    root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
    settings::standalone::setSettingsRoot(root);
    extension_host::BuiltinFunction list(library, "addons::getInstalledAddOnsMetadata");
    extension_host::CallResult r = list.call(1, {});
    if (r.failed) {
        std::cerr << "getInstalledAddOnsMetadata: [" << r.errorId << "] " << r.errorText << "\n";
        return false;
    }
    const zqArray_tag* records = r.outputs[0].get();
    std::cout << "-- add-ons listed through getInstalledAddOnsMetadata: struct " << zqGetM(records) << "x"
              << zqGetN(records) << " (addOnType, identifier, version, name, enabled)\n";
    for (zqSize i = 0; i < zqGetNumberOfElements(records); ++i) {
        std::string line;
        for (const char* field : {"addOnType", "identifier", "version", "name", "enabled"}) {
            const zqArray_tag* value = zqGetFieldByNumber(records, i, zqGetFieldNumber(records, field));
            line += (line.empty() ? "" : "  ") + (value ? extension_host::toText(value) : std::string("<unset>"));
        }
        std::cout << line << "\n";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: addon_host <scratch folder> [built-ins library]\n";
        return 2;
    }
    const std::string scratch = argv[1];
    ::mkdir((scratch + "/supportpackages").c_str(), 0755);
    const fl::filesystem::upath supportRoot(fl::i18n::utf8_to_ustring(scratch + "/supportpackages"));

    foundation::usm::ProcessContext context;
    // The registry asks the engine for the installed packages on its thread,
    // as the desktop product's host does.
    qel::Factory::setCurrentLocalQEL(std::make_shared<qel::QEL>(boost::make_shared<cmddistributor::CmdDistributor>()));
    // The service look-ups' own diagnostics are not part of the demo.
    foundation::cppmicroservices::detail::setLogSink([](const std::string&) {});
    foundation::cppmicroservices::startFramework();
    auto framework = epfwk::makeExtensionPointsFramework();
    auto registration = epfwk::publishExtensionPointsFramework(
        foundation::cppmicroservices::getFramework().GetBundleContext(), framework);
    SupportPackageRootReader::setRoot(supportRoot);
    install::engine::Engine::setInstalled(
        fl::filesystem::get_install_path(), false,
        installed({{"SG", "24.1", "Signal Toolbox"}, {"CT", "24.1", "Control Toolbox"}}));
    install::engine::Engine::setInstalled(supportRoot, true, installed({{"USBCAM", "24.1.0", "USB Camera Support"}}));

    std::cout << "-- start-up: registration in the background\n";
    addonsmetadatasource::startup();
    addonsmetadatasource::registerAddOns();
    // The products' and the support packages' workers register one item
    // after another; the list is complete once all three are there.
    std::vector<addons::AddOnManagementMetadata> records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((records = addons::AddOnsRegistry::getAllAddOnManagementMetadata()).size() < 3) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "registration did not finish\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cout << "-- add-ons listed through the registry (type, identifier, version, name)\n";
    for (const auto& record : records)
        std::cout << record.getAddOnType() << "  " << record.getIdentifier() << "  " << record.getVersion() << "  "
                  << record.getAddOnName() << "\n";
    if (argc == 3 && !listThroughBuiltin(argv[2], scratch)) return 1;
    std::cout << "-- shut-down\n";
    addonsmetadatasource::shutdown();
    std::cout << "background registration worker stopped: "
              << (addonsmetadatasource::isRegistrationWorkerArmed() ? "no" : "yes") << "\n";
    registration.Unregister();
    foundation::cppmicroservices::stopFramework();
    qel::Factory::setCurrentLocalQEL(nullptr);
    return 0;
}
