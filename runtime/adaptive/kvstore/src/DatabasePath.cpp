/*
 * Joins HOME, a fixed folder and the specifier into a database path and rejects unusable
 * specifiers before joining; the disk is not touched.
 */
#include <ara/per/internal/database_path.h>

#include <cstdlib>
#include <stdexcept>

#include <boost/filesystem/path.hpp>

namespace ara::per::internal {

std::string getDataBasePath(const ara::core::InstanceSpecifier& specifier) {
    const char* home = std::getenv("HOME");
    if (!home) throw std::runtime_error("HOME is not set: no storage folder");
    const boost::filesystem::path folder = std::string(home) + "/.local/ara/per";

    std::string text(specifier.ToString().data(), static_cast<std::size_t>(specifier.ToString().size()));
    // The added slash gives a one-part specifier a parent: "kvs" becomes "/kvs" with the parent
    // "/", and so passes the empty-parent check below.
    if (!text.empty() && text.front() != '/') text.insert(0, "/");
    const boost::filesystem::path spec(text);
    for (const auto& component : spec) {
        if (component == "..") throw std::runtime_error("instance specifier leaves the storage folder: " + text);
    }
    const boost::filesystem::path parent = spec.parent_path();
    if (parent.empty()) throw std::runtime_error("instance specifier has no path: \"" + text + "\"");

    boost::filesystem::path db = folder;
    db /= parent;
    db /= spec.filename().string() + ".db";
    return db.string();
}

}  // namespace ara::per::internal
