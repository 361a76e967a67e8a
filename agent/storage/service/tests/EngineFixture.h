#pragma once
// An engine over a factory and a user root in the test's own folder.

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/persistentstorage/PersistentStorageServiceImpl.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {

using Bytes = std::vector<std::uint8_t>;
using OptId = std::optional<boost::uuids::uuid>;

fl::filesystem::basic_path u(const std::string& utf8);
std::string utf8(const fl::filesystem::basic_path& p);
Bytes bytes(const std::string& s);
std::string text(const Bytes& b);
// A generator of fresh random ids.
PersistentStorageServiceImpl::UuidGenerator randomIds();

class EngineTest : public ::testing::Test {
protected:
    EngineTest();

    // Opens or fails the test.
    boost::uuids::uuid open(const std::string& folder, const std::string& path, std::ios_base::openmode mode,
                            StorageRoot root = StorageRoot::User, const OptId& custom = std::nullopt);
    // Reads the stream to its end.
    std::string readAll(const boost::uuids::uuid& id);

    vy::testing::TempDir dir{"store"};
    std::string factory = dir / "factory";
    std::string user = dir / "user";
    std::unique_ptr<PersistentStorageServiceImpl> engine;
};

}  // namespace agent::persistentstorage::test
