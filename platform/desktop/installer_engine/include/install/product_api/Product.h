#pragma once
// An installed product of the suite as the installer records it.

#include <cstdint>

#include "fl/ustring.h"

namespace install::product_api {

class Product {
public:
    Product(fl::ustring identifier, fl::ustring version, fl::ustring name, std::int64_t installationDate)
        : identifier_(std::move(identifier)),
          version_(std::move(version)),
          name_(std::move(name)),
          date_(installationDate) {}
    // The base code ("AB").
    const fl::ustring& getIdentifier() const { return identifier_; }
    const fl::ustring& getVersion() const { return version_; }
    const fl::ustring& getName() const { return name_; }
    // Milliseconds since the epoch.
    std::int64_t getInstallationDate() const { return date_; }

private:
    fl::ustring identifier_;
    fl::ustring version_;
    fl::ustring name_;
    std::int64_t date_;
};

}  // namespace install::product_api
