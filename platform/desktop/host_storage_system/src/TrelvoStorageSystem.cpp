/*
 * Answers attribute queries for "file" IRIs by turning the IRI into a native path and calling stat
 * on it. Bad schemes, unusable paths and stat failures all reach the caller as StorageException.
 * The single provider object has no data members, so callers share it without a lock.
 */
#include "Corvantis/TrelvoStorageSystem.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "fl/filesystem/path.h"
#include "foundation/storage/vfs/IRI.h"

namespace Corvantis {
namespace {

using foundation::storage::provider::FileAttributes;
using foundation::storage::provider::StorageException;

class LocalFiles : public foundation::storage::provider::StorageSystem {
public:
    FileAttributes getFileAttributes(const std::string& iri) const override {
        const std::string scheme = foundation::storage::vfs::schemeOf(iri);
        if (scheme != "file") throw StorageException("No storage provider for scheme " + scheme + ": " + iri);
        std::string native;
        // A path that cannot be converted is reported like an unreadable file, so callers need to
        // handle only one exception type.
        try {
            native = fl::filesystem::detail::make_native_access_form_i18n(foundation::storage::vfs::pathFromIRI(iri));
        } catch (const std::invalid_argument& e) {
            throw StorageException("Cannot read attributes of " + iri + ": " + e.what());
        }
        struct stat st {};
        // stat follows symbolic links, so the attributes are those of the link's target.
        if (::stat(native.c_str(), &st) != 0)
            throw StorageException("Cannot read attributes of " + iri + ": " + std::strerror(errno));
        // tv_nsec is never negative, so times before the epoch come out right.
        const auto epoch = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
        // The nanoseconds are cut to whole microseconds: 500123999 becomes 500123.
        const auto modified = epoch + boost::posix_time::seconds(static_cast<long>(st.st_mtim.tv_sec)) +
                              boost::posix_time::microseconds(st.st_mtim.tv_nsec / 1000);
        return FileAttributes(modified, static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode));
    }
};

}  // namespace

std::shared_ptr<const foundation::storage::provider::StorageSystem> TrelvoStorageSystem::GetStorageSystemReference() {
    // Created on the first call; the language makes this initialization thread-safe.
    static const auto storage = std::make_shared<const LocalFiles>();
    return storage;
}

}  // namespace Corvantis
