// The storage message set and the engine's write path.
//   agent_store_bench [--benchmark_filter=...]
// Codec cases report MB/s of message bytes; the engine's write plus flush
// runs next to the same on a plain file stream in the same folder. On a busy
// machine the later of two file cases in one process reads faster, so
// compare them one per process:
//   agent_store_bench --benchmark_filter='^EngineWriteFlush/4096' --benchmark_repetitions=5
//   agent_store_bench --benchmark_filter='^PlainWriteFlush/4096' --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/persistentstorage/PersistentStorageServiceImpl.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "fl/i18n/utf.h"

namespace {

using namespace agent::persistentstorage;
using namespace agent::persistentstorage::messages;
using agent::core::transport::Message;

// A batch of one Write whose payload has the given size; the id stays zero, as nothing looks it up
// when only the codec runs.
std::vector<RequestItem> writeRequest(std::size_t size) {
    std::vector<RequestItem> items(1);
    items[0].set_Write({1, {}, std::vector<std::uint8_t>(size, 0x5a)});
    return items;
}

std::vector<ResponseItem> readResponse(std::size_t size) {
    std::vector<ResponseItem> items(1);
    items[0].set_ReadResponse({1, std::vector<std::uint8_t>(size, 0x5a), false});
    return items;
}

std::vector<ResponseItem> listing(std::size_t entries) {
    response::ListFolderContentsResponse r;
    r.requestId = 1;
    // Every tenth entry is a folder, starting with entry 0, so 10000 entries hold 1000 folders.
    // Names run from 11 to 14 characters.
    for (std::size_t i = 0; i < entries; ++i) r.entries.push_back({"entry-" + std::to_string(i) + ".dat", i % 10 == 0});
    std::vector<ResponseItem> items(1);
    items[0].set_ListFolderContentsResponse(r);
    return items;
}

// A new Message in each round keeps the cost of growing its buffer in the measurement. The items
// never change, so the size of the last message stands for all of them in the MB/s figure.
template <typename Item>
void encode(benchmark::State& state, const std::vector<Item>& items) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        Message m;
        encodeAvroMessage(items, m);
        bytes = m.size();
        benchmark::DoNotOptimize(m.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

template <typename Item>
void decode(benchmark::State& state, const std::vector<Item>& items) {
    // Encoded once, outside the timed loop. The view refers to m, which therefore has to live
    // until the loop ends.
    Message m;
    encodeAvroMessage(items, m);
    const auto view = m.makeView();
    for (auto _ : state) {
        // Starts empty each time, so that allocating the items and their payloads counts as part
        // of decoding.
        std::vector<Item> out;
        decodeAvroMessage(out, view.begin(), view.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
}

// range(0) is the payload size given by Arg below; the listing cases have a fixed size and take
// none.
void EncodeWriteRequest(benchmark::State& s) { encode(s, writeRequest(static_cast<std::size_t>(s.range(0)))); }
void DecodeWriteRequest(benchmark::State& s) { decode(s, writeRequest(static_cast<std::size_t>(s.range(0)))); }
void EncodeReadResponse(benchmark::State& s) { encode(s, readResponse(static_cast<std::size_t>(s.range(0)))); }
void DecodeReadResponse(benchmark::State& s) { decode(s, readResponse(static_cast<std::size_t>(s.range(0)))); }
void EncodeListing(benchmark::State& s) { encode(s, listing(10000)); }
void DecodeListing(benchmark::State& s) { decode(s, listing(10000)); }

// The sizes are 4096 and 1048576 bytes: small messages show the cost per message, large ones that
// of copying the payload.
BENCHMARK(EncodeWriteRequest)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(DecodeWriteRequest)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(EncodeReadResponse)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(DecodeReadResponse)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(EncodeListing);
BENCHMARK(DecodeListing);

// A folder of its own below $TMPDIR, removed at exit.
const std::string& benchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp writes the final name into templ itself, so the string returned is the folder's
        // real path.
        std::string templ = std::string(tmp ? tmp : "/tmp") + "/store-bench-XXXXXX";
        if (!::mkdtemp(templ.data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return templ;
    }();
    return folder;
}

// Rewinds at 64 MiB so that the file stays small.
constexpr std::int64_t kRewindAt = 64 << 20;

void EngineWriteFlush(benchmark::State& state) {
    // Declared before the engine, whose callback refers to it. No lock is needed, as the benchmark
    // runs on one thread.
    boost::uuids::random_generator ids;
    PersistentStorageServiceImpl engine(fl::i18n::utf8_to_ustring(benchFolder() + "/factory"),
                                        fl::i18n::utf8_to_ustring(benchFolder() + "/user"), [&] { return ids(); });
    boost::uuids::uuid id;
    // trunc empties the file, so a run with another size or iteration count does not start on the
    // data of the one before.
    if (!engine.openStream("", "engine.bin", std::ios::out | std::ios::binary | std::ios::trunc, StorageRoot::User, id,
                           {}))
        std::abort();
    const std::vector<std::uint8_t> chunk(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::int64_t written = 0;
    for (auto _ : state) {
        if (!engine.write(id, chunk)) std::abort();
        engine.flush(id);
        // Counts bytes, not rounds: blocks of 4 KiB rewind after 16384 writes, blocks of 1 MiB
        // after 64. The seek falls into the timed part, as it does in PlainWriteFlush, which keeps
        // the two comparable.
        if ((written += state.range(0)) >= kRewindAt) {
            engine.seek(id, 0, std::ios::beg, std::ios::out);
            written = 0;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    engine.closeStream(id);
}

void PlainWriteFlush(benchmark::State& state) {
    std::fstream f(benchFolder() + "/plain.bin", std::ios::out | std::ios::binary | std::ios::trunc);
    const std::vector<char> chunk(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::int64_t written = 0;
    for (auto _ : state) {
        f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        f.flush();
        // One check covers both calls, because a stream that has failed stays failed until it is
        // cleared.
        if (!f) std::abort();
        if ((written += state.range(0)) >= kRewindAt) {
            f.seekp(0);
            written = 0;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Reads of a 64 MiB file block by block, from the start again at its end.
void EngineRead(benchmark::State& state) {
    boost::uuids::random_generator ids;
    PersistentStorageServiceImpl engine(fl::i18n::utf8_to_ustring(benchFolder() + "/factory"),
                                        fl::i18n::utf8_to_ustring(benchFolder() + "/user"), [&] { return ids(); });
    {
        // An ofstream creates no directories, so the user folder has to exist by now, after the
        // engine's constructor has run. The inner scope closes the file, which writes out its
        // buffer before the engine opens it for reading.
        std::ofstream f(benchFolder() + "/user/read.bin", std::ios::binary | std::ios::trunc);
        const std::vector<char> mib(1 << 20, 0x5a);
        for (int i = 0; i < 64; ++i) f.write(mib.data(), static_cast<std::streamsize>(mib.size()));
    }
    boost::uuids::uuid id;
    if (!engine.openStream("", "read.bin", std::ios::in | std::ios::binary, StorageRoot::User, id, {})) std::abort();
    std::vector<std::uint8_t> data;
    for (auto _ : state) {
        // clear keeps the capacity, so the buffer's memory can be used again in the next round.
        data.clear();
        // A true result is taken as the end of the file. The stream is then closed and opened anew
        // to read from the start, with the clock stopped so that only reads are measured; at 4 KiB
        // this happens about once in 16384 rounds.
        if (engine.read(id, static_cast<std::uint64_t>(state.range(0)), data)) {
            state.PauseTiming();
            engine.closeStream(id);
            if (!engine.openStream("", "read.bin", std::ios::in | std::ios::binary, StorageRoot::User, id, {}))
                std::abort();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    engine.closeStream(id);
}
BENCHMARK(EngineRead)->Arg(4 << 10)->Arg(1 << 20);

// Side by side, so that both see the same state of the machine.
BENCHMARK(EngineWriteFlush)->Arg(4 << 10);
BENCHMARK(PlainWriteFlush)->Arg(4 << 10);
BENCHMARK(EngineWriteFlush)->Arg(1 << 20);
BENCHMARK(PlainWriteFlush)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
