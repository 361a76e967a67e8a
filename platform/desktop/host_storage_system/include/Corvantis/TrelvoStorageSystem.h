#pragma once
// The desktop product's storage system, serving "file" addresses from the
// local file system.
//
//   auto storage = Corvantis::TrelvoStorageSystem::GetStorageSystemReference();
//   auto modified = storage->getFileAttributes(iri).getLastModified();

#include <memory>

#include "foundation/storage/provider/StorageSystem.h"

namespace Corvantis {

class TrelvoStorageSystem {
public:
    // The process's one storage system. Its getFileAttributes throws
    // StorageException for another scheme ("No storage provider for scheme
    // <scheme>: <iri>") and for a file it cannot stat ("Cannot read
    // attributes of <iri>: <reason>").
    static std::shared_ptr<const foundation::storage::provider::StorageSystem> GetStorageSystemReference();
};

}  // namespace Corvantis
