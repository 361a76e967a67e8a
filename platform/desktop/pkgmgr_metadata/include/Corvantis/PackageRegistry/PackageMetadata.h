#pragma once
// What the package manager records about an installed package.

#include <boost/optional.hpp>
#include <cstdint>
#include <string>

#include "fl/ustring.h"

namespace Corvantis::PackageRegistry {

struct PackageMetadata {
    boost::optional<fl::ustring> displayName;
    boost::optional<fl::ustring> summary;
    boost::optional<fl::ustring> description;
    std::int64_t installationDate = 0;  // milliseconds since the epoch
    fl::ustring createdBy;              // the author's name
    // The package's folder as an absolute storage IRI ("file:///...").
    boost::optional<std::string> location;
};

}  // namespace Corvantis::PackageRegistry
