/*
 * Supplies the engine tests with text, path and byte conversions, a locked id generator, and a
 * fixture that builds an engine on its factory and user roots and offers checked opens and
 * whole-stream reads.
 */
#include "EngineFixture.h"

#include <boost/uuid/random_generator.hpp>
#include <mutex>

#include "fl/i18n/utf.h"

namespace agent::persistentstorage::test {

fl::filesystem::basic_path u(const std::string& s) { return fl::filesystem::basic_path(fl::i18n::utf8_to_ustring(s)); }
std::string utf8(const fl::filesystem::basic_path& p) { return fl::i18n::to_string(p.string()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The generator is stateful and tests open streams from many threads, so a mutex guards it. The
// shared_ptr lets copies of the returned function use one generator and one lock, and makes it
// copyable although a mutex is not.
PersistentStorageServiceImpl::UuidGenerator randomIds() {
    auto state = std::make_shared<std::pair<std::mutex, boost::uuids::random_generator>>();
    return [state] {
        std::lock_guard lock(state->first);
        return state->second();
    };
}

EngineTest::EngineTest() : engine(std::make_unique<PersistentStorageServiceImpl>(u(factory), u(user), randomIds())) {}

boost::uuids::uuid EngineTest::open(const std::string& folder, const std::string& path, std::ios_base::openmode mode,
                                    StorageRoot root, const OptId& custom) {
    boost::uuids::uuid id{};
    EXPECT_TRUE(engine->openStream(folder, path, mode, root, id, custom)) << folder << " " << path;
    EXPECT_FALSE(id.is_nil());
    return id;
}

std::string EngineTest::readAll(const boost::uuids::uuid& id) {
    std::string all;
    Bytes chunk;
    for (;;) {
        const bool eof = engine->read(id, 4096, chunk);
        // Appended before the flag is checked, because the last bytes may arrive together with end
        // of file. An empty chunk also ends the loop, which otherwise might never finish.
        all += text(chunk);
        if (eof || chunk.empty()) return all;
    }
}

}  // namespace agent::persistentstorage::test
