#pragma once
// The error the library's field lists raise for archive content they refuse
// after Boost.Serialization accepted it (a class version other than 1, an
// object whose invariant the content breaks). Boost's own failures stay
// boost::archive::archive_exception.

#include <stdexcept>
#include <string>

namespace trelvo::lang {

class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace trelvo::lang
