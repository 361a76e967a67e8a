// Writes a known byte sequence through the engine into <user root>/crash/log.bin,
// in chunks of varying size, flushing after each and printing the total
// flushed so far, one line per flush, until it is killed.
//   store_crash_writer <factory root> <user root> <seed>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/persistentstorage/PersistentStorageServiceImpl.h"
#include "fl/i18n/utf.h"

using agent::persistentstorage::PersistentStorageServiceImpl;
using agent::persistentstorage::StorageRoot;

static std::uint8_t sequenceByte(std::uint64_t i) { return static_cast<std::uint8_t>(i * 131 + i / 7); }

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_crash_writer <factory root> <user root> <seed>\n");
        return 2;
    }
    boost::uuids::random_generator ids;
    PersistentStorageServiceImpl engine(fl::i18n::utf8_to_ustring(argv[1]), fl::i18n::utf8_to_ustring(argv[2]),
                                        [&] { return ids(); });
    boost::uuids::uuid id;
    if (!engine.openStream("crash", "log.bin", std::ios::out | std::ios::binary | std::ios::trunc, StorageRoot::User,
                           id, {})) {
        std::fprintf(stderr, "cannot open the stream\n");
        return 1;
    }
    std::uint64_t total = 0;
    std::uint32_t state = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    for (;;) {
        state = state * 1664525u + 1013904223u;
        std::vector<std::uint8_t> chunk(1 + (state >> 8) % 16384);
        for (auto& b : chunk) b = sequenceByte(total++);
        if (!engine.write(id, chunk)) return 1;
        engine.flush(id);
        const std::string line = std::to_string(total) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}
