#pragma once
// Storage addresses (IRIs) of the desktop product's virtual file system.
//
//   std::string iri = foundation::storage::vfs::toAbsoluteIRI(u"/data/a b.txt", "file");
//   // "file:///data/a%20b.txt"
//   fl::filesystem::upath p = foundation::storage::vfs::pathFromIRI(iri);   // back to /data/a b.txt

#include <string>

#include "fl/filesystem/path.h"

namespace foundation::storage::vfs {

// "<scheme>://" followed by the absolute form of path (a relative path is
// taken against the working folder), each byte of its UTF-8 text other than
// ASCII letters, digits, "-._~/" written as %XX. Throws std::invalid_argument
// for an empty path or scheme, or a path that is not valid UTF-16.
std::string toAbsoluteIRI(const fl::filesystem::upath& path, const std::string& scheme);

// The scheme of an IRI ("" when it has none).
std::string schemeOf(const std::string& iri);

// The path of a "file" IRI; std::invalid_argument for another scheme, a bad
// %XX escape or a path that is not UTF-8.
fl::filesystem::upath pathFromIRI(const std::string& iri);

}  // namespace foundation::storage::vfs
