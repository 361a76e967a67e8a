/*
 * Turns an instance specifier into instance identifiers with the help of a JSON manifest beside
 * the executable. The manifest is loaded once per process, and its map is then searched on each
 * call. A manifest that cannot be opened or read counts as empty, so the lookup still yields an
 * answer.
 */
#include <ara/com/runtime.h>

#include <climits>
#include <unistd.h>

#include "InstanceIds.h"

namespace ara::com {

// Returned by matchInstanceIds when no manifest entry fits.
const InstanceIdentifier InstanceIdentifier::Any{std::string("NULL")};

namespace runtime {
namespace detail {

ara::manifestreader::ServiceManifestInfo loadServiceManifest(const std::string& path) noexcept {
    try {
        auto opened = ara::manifestreader::OpenManifest(path);
        if (!opened.HasValue()) return {};
        return opened.Value()->getValue<ara::manifestreader::ServiceManifestInfo>("").ValueOr(
            ara::manifestreader::ServiceManifestInfo{});
    } catch (...) {
        return {};  // out of memory while copying the maps: as if there were no manifest
    }
}

InstanceIdentifierContainer matchInstanceIds(const ara::manifestreader::InstanceIdsMap& ids,
                                             std::string_view specifier) {
    InstanceIdentifierContainer found;
    for (const auto& [name, identifiers] : ids) {
        // A substring match, not equality: "Radar" fits both "App/Radar" and "App/RadarRear", and
        // the identifiers of both are collected.
        if (name.find(specifier) == std::string::npos) continue;
        for (const auto& id : identifiers) found.emplace_back(id);
    }
    // Callers thus get at least one element.
    if (found.empty()) found.push_back(InstanceIdentifier::Any);
    return found;
}

}  // namespace detail

namespace {

std::string executableFolder() {
    char buffer[512];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return {};
    // readlink writes no terminating null, so the string is built from the returned length.
    const std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const ara::manifestreader::ServiceManifestInfo& processManifest() {
    // Loaded on the first call and kept; later changes to the file are not seen until the process
    // restarts.
    static const ara::manifestreader::ServiceManifestInfo info =
        detail::loadServiceManifest(executableFolder() + "/ServiceInstanceManifest.json");
    return info;
}

}  // namespace

ara::core::Result<InstanceIdentifierContainer> ResolveInstanceIDs(ara::core::InstanceSpecifier modelName) {
    const auto text = modelName.ToString();
    return ara::core::Result<InstanceIdentifierContainer>(detail::matchInstanceIds(
        processManifest().instanceIds, std::string_view(text.data(), static_cast<std::size_t>(text.size()))));
}

}  // namespace runtime
}  // namespace ara::com
