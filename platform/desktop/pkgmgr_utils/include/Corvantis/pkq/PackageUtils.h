#pragma once
// Helpers of the package manager: where a package came from, and the path
// text of a storage IRI.

#include <boost/optional.hpp>
#include <string>

#include "Corvantis/PackageRegistry/PackageRegistry.h"
#include "fl/ustring.h"

namespace Corvantis::pkq::util {

// The repository the package was installed from: the storage property
// "originatingRepository" (a storage IRI or a path, UTF-8 or UTF-16 text);
// none when it is absent or empty.
boost::optional<fl::ustring> GetOriginatingRepositoryFromStorage(const PackageRegistry::StorageProperties& storage);

}  // namespace Corvantis::pkq::util

namespace Corvantis::PathManagement {

// The path of a "file" IRI (%XX escapes decoded); a text without a scheme
// is taken as a path already. Throws std::invalid_argument for another
// scheme or a bad escape.
fl::ustring GetStringFromIRI(const std::string& iri);

}  // namespace Corvantis::PathManagement
