#pragma once
// The suite's installer: which products are installed below a root.
//
//   install::engine::Engine engine;
//   auto products = engine.getInstalledCorvantisProducts(root);   // keyed by base code
//
// The installer of this process reports what its host (or a test) set for
// a root with setInstalled; a root never set has nothing installed.
// failNextQueries makes the given number of later queries throw
// std::runtime_error "installer query failed".

#include <map>
#include <memory>

#include "fl/filesystem/path.h"
#include "install/product_api/Product.h"

namespace install::engine {

using InstalledProducts = std::map<fl::ustring, std::shared_ptr<const product_api::Product>>;

class Engine {
public:
    // The products installed below the installation root.
    InstalledProducts getInstalledCorvantisProducts(const fl::filesystem::upath& root) const;
    // The same for support packages below their root (flag true).
    InstalledProducts getInstalledCorvantisProducts(const fl::filesystem::upath& root, bool supportPackages) const;

    static void setInstalled(const fl::filesystem::upath& root, bool supportPackages, InstalledProducts products);
    static void clear();
    static void failNextQueries(int count);
    static int queries();
};

}  // namespace install::engine
