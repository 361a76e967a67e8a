#pragma once
// What a storage system of the desktop product offers for one address:
// the attributes of the file there.
//
//   auto attrs = storage->getFileAttributes("file:///data/a.txt");
//   boost::posix_time::ptime modified = attrs.getLastModified();

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace foundation::storage::provider {

// A storage call that failed: the address and the reason.
class StorageException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileAttributes {
public:
    FileAttributes(boost::posix_time::ptime lastModified, std::uint64_t size, bool directory)
        : lastModified_(lastModified), size_(size), directory_(directory) {}
    // UTC, to the microsecond.
    boost::posix_time::ptime getLastModified() const { return lastModified_; }
    std::uint64_t getSize() const { return size_; }
    bool isDirectory() const { return directory_; }

private:
    boost::posix_time::ptime lastModified_;
    std::uint64_t size_;
    bool directory_;
};

class StorageSystem {
public:
    virtual ~StorageSystem() = default;
    // The attributes of what lies at iri (links followed); StorageException
    // when the scheme is not served or nothing can be read there.
    virtual FileAttributes getFileAttributes(const std::string& iri) const = 0;
};

}  // namespace foundation::storage::provider
