// A JSON key-value storage file with arbitrary content, opened and read; a
// file that loads is written back and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "vy/soa/per/KeyValueStorage.h"
#include "vy/testing/FuzzInput.h"

using vy::soa::per::KeyValueStorage;
using vy::soa::per::PerErrc;

namespace {

std::map<std::string, std::string> contentOf(const KeyValueStorage& storage) {
    std::map<std::string, std::string> content;
    for (const auto& key : storage.GetAllKeys()) {
        std::string value;
        if (storage.GetValue(key, value) != PerErrc::kOk) std::abort();
        content[key] = value;
    }
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vy::testing::writeFuzzInput("store.json", data, size);
    std::map<std::string, std::string> loaded;
    {
        KeyValueStorage storage(path, "json");
        if (storage.Initialize() != PerErrc::kOk) return 0;
        loaded = contentOf(storage);
        if (storage.SyncToStorage() != PerErrc::kOk) return 0;
    }
    KeyValueStorage again(path, "json");
    if (again.Initialize() != PerErrc::kOk || contentOf(again) != loaded) std::abort();
    return 0;
}
