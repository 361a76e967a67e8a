#pragma once
// The two process-wide registries of open storages: instance specifier text
// -> weak reference to the shared block that holds the storage.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <ara/core/instance_specifier.h>

namespace ara::per::internal {

// Frees a registry block; destroys the object in it first once one is set.
struct BlockDeleter {
    void (*destroy)(void*) = nullptr;
    void operator()(void* block) const;
};

class Registry {
public:
    // The live block of the specifier, or a new one of blockSize bytes (second
    // true) when there is none or its storage is gone. Empty when the database
    // path cannot be formed or its folder cannot be made.
    // construct, when given, makes the object in a new block while the lock
    // is held, so that no other opener sees the block before; when it fails
    // the block is released again and nothing is handed out.
    std::pair<std::shared_ptr<void>, bool> lookUp(const ara::core::InstanceSpecifier& specifier, std::size_t blockSize,
                                                  const std::function<bool(std::shared_ptr<void>&)>& construct = {});
    // Whether the specifier's storage is alive.
    bool isOpen(const std::string& specifier);
    // Drops the entry of a storage that is gone.
    void forgetIfGone(const std::string& specifier);

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<void>> entries_;
};

std::string toText(const ara::core::InstanceSpecifier& specifier);

Registry& keyValueRegistry();
Registry& fileRegistry();

}  // namespace ara::per::internal
