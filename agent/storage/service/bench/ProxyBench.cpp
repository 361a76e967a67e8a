// One write plus flush of 4 KiB through the direct-call proxy, with its
// tasks on a thread pool limited to 5 as the service runs it, next to the
// same engine operations called directly.
//   agent_store_proxy_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "agent/persistentstorage/PersistentStorageServiceImplProxy.h"
#include "fl/i18n/utf.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace {

using namespace agent::persistentstorage;

fl::filesystem::basic_path u(const std::string& s) { return fl::filesystem::basic_path(fl::i18n::utf8_to_ustring(s)); }

struct Engine {
    std::string base;
    // The id callback may be called from pool threads in the proxy case, and the generator must
    // not be used by two threads at once.
    std::mutex idMutex;
    boost::uuids::random_generator ids;
    // Declared last, so the mutex and the generator its callback uses already exist when it is
    // built. The callback holds this, so an Engine must stay where it was created.
    std::unique_ptr<PersistentStorageServiceImpl> engine;
    Engine() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/storage-proxy-bench-XXXXXX";
        base = mkdtemp(folder);
        engine = std::make_unique<PersistentStorageServiceImpl>(u(base + "/factory"), u(base + "/user"), [this] {
            std::lock_guard<std::mutex> lock(idMutex);
            return ids();
        });
    }
    ~Engine() {
        // The engine goes first, so that it is gone before its folders are removed.
        engine.reset();
        std::filesystem::remove_all(base);
    }
    boost::uuids::uuid open() {
        boost::uuids::uuid id{};
        if (!engine->openStream("bench", "file", std::ios::out | std::ios::binary | std::ios::trunc, StorageRoot::User,
                                id, {}))
            std::abort();
        return id;
    }
};

void DirectWriteFlush(benchmark::State& state) {
    Engine e;
    auto id = e.open();
    const std::vector<std::uint8_t> bytes(4096, 0x5a);
    for (auto _ : state) {
        if (!e.engine->write(id, bytes)) std::abort();
        e.engine->flush(id);
    }
    state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(DirectWriteFlush);

void ProxyWriteFlush(benchmark::State& state) {
    Engine e;
    auto id = e.open();
    foundation::concurrent::threadpool::ThreadPool pool(4);
    // Calls the generator without the mutex, which works because no task has been posted yet.
    const boost::uuids::uuid instance = e.ids();
    pool.setConcurrencyLimit(instance, 5);
    // The proxy gets a raw engine pointer and a reference to the pool; both are declared before it
    // and so outlive it.
    auto proxy = std::make_shared<PersistentStorageServiceImplProxy>(
        [&](std::function<void()> task) { pool.post(instance, std::move(task)); }, e.engine.get());
    const std::vector<std::uint8_t> bytes(4096, 0x5a);
    for (auto _ : state) {
        // Waiting for each result keeps write and flush in order and puts the full trip through
        // the pool into the measured time.
        if (!proxy->write(id, bytes).get()) std::abort();
        proxy->flush(id).get();
    }
    state.SetBytesProcessed(state.iterations() * 4096);
    // Both invalidate calls come before the wait, while the pool and the engine still exist.
    proxy->invalidate();
    proxy->invalidateImpl();
    proxy->wait();
}
BENCHMARK(ProxyWriteFlush);

}  // namespace

BENCHMARK_MAIN();
