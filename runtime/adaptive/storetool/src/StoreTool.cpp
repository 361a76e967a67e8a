/*
 * Installs the key-value pairs of a manifest into one database per instance specifier. run() opens
 * the manifest and passes its storages one by one to install(), which creates, initialises, fills
 * and syncs each. The first failure ends the run; storages synced before it keep their new values.
 */
#include "StoreTool.h"

#include <exception>
#include <memory>

#include <boost/filesystem/operations.hpp>

#include <ara/manifestreader/manifest.h>
#include <ara/per/internal/database_path.h>
#include <ara/per/key_value_storage.h>

namespace storetool {

namespace {

constexpr int kFailed = 255;

using Pairs = std::vector<std::pair<std::string, ara::manifestreader::EncodedManifestValue>>;

void makeFolderOf(const ara::core::InstanceSpecifier& specifier) {
    try {
        const auto folder = boost::filesystem::path(ara::per::internal::getDataBasePath(specifier)).parent_path();
        boost::system::error_code ec;
        // With an error code exists() does not throw; a failed check counts as absent, and
        // create_directories then throws into the catch below.
        if (!boost::filesystem::exists(folder, ec)) boost::filesystem::create_directories(folder);
    } catch (const std::exception&) {
        // Initialize makes the folder too and reports what goes wrong.
    }
}

// Writes one storage; 0, or the exit status after the error was printed.
int install(const std::string& specifierText, const Pairs& pairs, std::vector<std::unique_ptr<ara::per::PerStorage>>& open,
            std::ostream& err) {
    const ara::core::InstanceSpecifier specifier(specifierText);
    makeFolderOf(specifier);
    std::unique_ptr<ara::per::PerStorage> storage;
    try {
        storage = std::make_unique<ara::per::PerStorage>(specifier);
    } catch (const std::exception& e) {
        // The constructor throws instead of returning an error, so this case prints a message
        // where the later ones print a bare code.
        err << "cannot make the storage \"" << specifierText << "\": " << e.what() << "\n";
        return kFailed;
    }
    if (auto initialized = storage->Initialize(); !initialized) {
        err << initialized.Error().Value() << "\n";
        return kFailed;
    }
    for (const auto& [key, value] : pairs) {
        // Only success is tested, so each failed key prints the same code. Returning here also
        // skips the sync below.
        if (!storage->SetValue(key, value)) {
            err << static_cast<int>(ara::per::PerErrc::kStorageFailure) << "\n";
            return kFailed;
        }
    }
    if (auto synced = storage->SyncToStorage(); !synced) {
        err << synced.Error().Value() << "\n";
        return kFailed;
    }
    // Only a synced storage moves into the caller's list; a failed one is destroyed on return.
    open.push_back(std::move(storage));
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& err) {
    if (args.size() != 1) {
        err << "Persistency manifest json path not provided, Usage: ./adaptive_store_tool / /home/user/per.json\n";
        return kFailed;
    }
    auto manifest = ara::manifestreader::OpenManifest(args.front());
    if (!manifest) {
        err << manifest.Error().Value() << "\n";
        return kFailed;
    }
    // When the reader yields no pair list, an empty one takes its place: nothing is installed and
    // the status is 0.
    const auto values =
        manifest.Value()->getValue<ara::manifestreader::PersistencyInstallKeyValues>("").ValueOr(
            ara::manifestreader::PersistencyInstallKeyValues{});
    // Every storage stays open until the end, as an application would hold it.
    std::vector<std::unique_ptr<ara::per::PerStorage>> open;
    for (const auto& [specifier, pairs] : values.keyValuePairs) {
        if (int status = install(specifier, pairs, open, err)) return status;
    }
    return 0;
}

}  // namespace storetool
