/*
 * Provides the base fixture on which the registry's tests build. Its constructor starts the
 * micro-service framework, publishes a registration framework into it and resets the installer's
 * answers; its destructor undoes the process-wide settings, so that one test's state does not leak
 * into the next. Derived tests put in products, support packages or extension folders, then read
 * back the framework's calls and the captured records.
 */
#pragma once
// The world of the registry's tests: a micro-service framework with the
// registration framework published, an installation root and a support
// package root with the installer's answers for them, folders with
// extension metadata, and captured records of the registry's channels.

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "SupportPackageRootReader.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "install/engine/Engine.h"
#include "vy/testing/TempDir.h"

namespace addons::test {

inline const char* const kRegistryChannels[] = {"addons::ProductsInitializer",
                                                "addons::SupportPackagesInitializer",
                                                "addons::addonmanagementmetadata::utils",
                                                "addons::registry::QVAddOnsRegistrationPoint",
                                                "addons::Registry",
                                                "addons::AddOnManagementMetadata"};

inline fl::filesystem::upath upath(const std::string& p) { return fl::filesystem::upath(fl::i18n::utf8_to_ustring(p)); }

class RegistryWorld : public testing::Test {
protected:
    // The members are initialised before this body runs, so the temporary folder and the install
    // path variable are already in place here. The framework has to be started before the service
    // is published, because publishing needs its bundle context.
    RegistryWorld() {
        ::mkdir((dir_ / "install").c_str(), 0755);
        ::mkdir((dir_ / "supportpackages").c_str(), 0755);
        foundation::cppmicroservices::startFramework();
        fw_ = epfwk::makeExtensionPointsFramework();
        registration_ = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), fw_);
        SupportPackageRootReader::setRoot(upath(dir_ / "supportpackages"));
        install::engine::Engine::clear();
        // Level masks are set per channel for the whole process, so the destructor has to put the
        // default back for the same list of channels.
        for (const char* c : kRegistryChannels) foundation::log::setLevelMask(c, 0x4 | 0x10 | 0x100 | 0x200);
    }
    ~RegistryWorld() override {
        for (const char* c : kRegistryChannels) foundation::log::setLevelMask(c, foundation::log::defaultLevelMask);
        install::engine::Engine::clear();
        foundation::cppmicroservices::stopFramework();
    }

    using Item = std::tuple<std::string, std::string, std::string>;  // base code, version, name
    // Entries are keyed by base code, so a code given twice keeps only its last version and name.
    // Each product gets the same fixed installed time.
    static install::engine::InstalledProducts items(const std::vector<Item>& list) {
        install::engine::InstalledProducts out;
        for (const auto& [code, version, name] : list) {
            const fl::ustring c = fl::i18n::utf8_to_ustring(code);
            out[c] = std::make_shared<install::product_api::Product>(c, fl::i18n::utf8_to_ustring(version),
                                                                     fl::i18n::utf8_to_ustring(name), 1700000000000);
        }
        return out;
    }
    void products(const std::vector<Item>& list) {
        install::engine::Engine::setInstalled(fl::filesystem::get_install_path(), false, items(list));
    }
    // Uses the same root that the constructor gave to SupportPackageRootReader, and passes true
    // where products passes false, which keeps the two sets of answers apart.
    void supportPackages(const std::vector<Item>& list) {
        install::engine::Engine::setInstalled(upath(dir_ / "supportpackages"), true, items(list));
    }
    // A registered folder whose extensions.json holds {"qv.addons": entry}.
    std::string extensionFolder(const std::string& name, const std::string& entry) {
        const std::string folder = dir_ / ("ext-" + name);
        ::mkdir(folder.c_str(), 0755);
        ::mkdir((folder + "/resources").c_str(), 0755);
        // The entry is pasted in as it is, so it has to be valid JSON itself; {"a": 1} gives
        // {"qv.addons": {"a": 1}}.
        vy::testing::writeFile(folder + "/resources/extensions.json", "{\"qv.addons\": " + entry + "}");
        fw_->registerResources({upath(folder)});
        return folder;
    }
    // The level is compared for equality and not as a mask: asking for 0x14 finds neither the 0x4
    // nor the 0x10 records.
    std::vector<std::string> texts(const std::string& channel, std::uint32_t level) const {
        std::vector<std::string> out;
        for (const auto& r : sink_.records())
            if (r.channel == channel && r.level == level) out.push_back(r.text);
        return out;
    }
    // Calls are recorded as an operation, a blank and an argument, and only the argument is
    // returned: "addResourceMetadata AB" gives "AB". The blank is part of the match, so asking for
    // "register" does not pick up "registerResources".
    std::vector<std::string> callsOf(const std::string& operation) const {
        std::vector<std::string> out;
        for (const auto& c : fw_->calls())
            if (c.rfind(operation + " ", 0) == 0) out.push_back(c.substr(operation.size() + 1));
        return out;
    }

    // Has to stay ahead of install_, whose initialiser uses it; members are initialised in the
    // order they are declared.
    vy::testing::TempDir dir_{"registry"};
    vy::testing::ScopedEnv install_{"FL_INSTALL_PATH", dir_ / "install"};
    std::shared_ptr<epfwk::LocalExtensionPointsFramework> fw_;
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration_;
    foundation::log::CaptureSink sink_;
};

}  // namespace addons::test
