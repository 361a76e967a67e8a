#pragma once
// Where the suite's support packages are installed.
//
// The root of this process is what its host (or a test) set; unset, or
// after failNextReads, getSupportPackageRootNoCreate throws
// std::runtime_error.

#include "fl/filesystem/path.h"

class SupportPackageRootReader {
public:
    // The root, without creating it.
    fl::filesystem::upath getSupportPackageRootNoCreate() const;

    static void setRoot(const fl::filesystem::upath& root);
    static void failNextReads(int count);
};
