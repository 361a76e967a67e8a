/*
 * Supplies a single connector that always reports itself running and converts local paths to file
 * addresses. The query count is kept outside it, for the whole process.
 */
#include "connector/Connector.h"

#include <atomic>

#include "foundation/storage/vfs/IRI.h"

namespace connector {
namespace {

std::atomic<std::size_t>& queries() {
    static std::atomic<std::size_t> count{0};
    return count;
}

class LocalConnector : public Connector {
public:
    bool isRunning() const override {
        // Atomic, since threads sharing the one connector may ask at once.
        ++queries();
        return true;
    }
    std::string pathToUri(const fl::filesystem::upath& path) const override {
        return foundation::storage::vfs::toAbsoluteIRI(path, "file");
    }
};

}  // namespace

std::shared_ptr<const Connector> getConnector() {
    static const auto instance = std::make_shared<const LocalConnector>();
    return instance;
}

std::size_t queryCount() { return queries().load(); }

}  // namespace connector
