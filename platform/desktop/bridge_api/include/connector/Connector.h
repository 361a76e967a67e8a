#pragma once
// The desktop product's browser connector: the bridge through which pages
// shown in the product reach local files.
//
//   auto c = connector::getConnector();
//   std::string uri = c->pathToUri(u"/addons/a/resources/icon.png");

#include <cstddef>
#include <memory>
#include <string>

#include "fl/filesystem/path.h"

namespace connector {

class Connector {
public:
    virtual ~Connector() = default;
    // Whether the connector is up. Only asks; every call is counted
    // (queryCount) so tests can see who asks.
    virtual bool isRunning() const = 0;
    // The address under which pages reach a local file: its "file" IRI
    // (foundation::storage::vfs::toAbsoluteIRI). Throws std::invalid_argument
    // for an empty path.
    virtual std::string pathToUri(const fl::filesystem::upath& path) const = 0;
};

// The process's connector.
std::shared_ptr<const Connector> getConnector();

// How many times isRunning was asked in this process.
std::size_t queryCount();

}  // namespace connector
