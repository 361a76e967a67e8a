// Set-and-sync and open of both stores, each next to the raw cost of the same
// work: one file of that size written, flushed and renamed; one SQLite
// transaction inserting those rows; reading the file or the rows back.
//
//   svc_persist_bench [--benchmark_filter=...]   (files go below $TMPDIR or /tmp)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "JsonKeyValueStorageImpl.h"
#include "KeyValueStorageImpl.h"

namespace fs = std::filesystem;
using vy::soa::per::JsonKeyValueStorageImpl;
using vy::soa::per::KeyValueStorageImpl;
using vy::soa::per::PerErrc;
using vy::soa::per::StorageImpl;

namespace {

// Times the JSON and SQLite key-value stores against plain file and SQLite calls on data of the
// same shape. Each benchmark works in a fresh directory, declared before the store or connection
// that uses it, so the files are closed before the directory is removed. The pair count comes from
// state.range(0), and two helpers turn an index into a key and a value of fixed length, so that
// sizes depend on the count alone. Files that are only read back are written before the timed
// loop. Failures are reported through the benchmark state, or thrown while a directory or a size
// is being prepared.
constexpr std::size_t kValueSize = 32;

// Zero padding keeps byte order equal to numeric order up to 99999: key(7) is "key00007" and sorts
// before key(10), "key00010". The sorted JSON store thus holds the pairs in index order.
std::string key(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "key%05ld", i);
    return buf;
}

// The round makes the text differ between iterations while the length stays at kValueSize:
// value(12, 3) is "3:12" followed by 28 dots.
std::string value(long i, long round) {
    std::string v = std::to_string(round) + ":" + std::to_string(i);
    v.resize(kValueSize, '.');
    return v;
}

class BenchDir {
public:
    BenchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/perbench-XXXXXX";
        // mkdtemp replaces the X characters inside templ itself, so the name is taken from templ
        // only after the call.
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~BenchDir() {
        std::error_code ec;
        // The error_code overload is used because a destructor must not throw; a directory that
        // cannot be removed is left behind.
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// kNoStoredData counts as success because Initialize returns it for a store in an empty directory.
// SkipWithError only marks the run as failed and does not leave the calling function.
void check(PerErrc code, benchmark::State& state, const char* what) {
    if (code != PerErrc::kOk && code != PerErrc::kNoStoredData) state.SkipWithError(what);
}

template <class Store>
void SetAndSync(benchmark::State& state, const char* file) {
    BenchDir dir;
    Store store(dir / file);
    check(store.Initialize(false), state, "initialize");
    const long n = state.range(0);
    // The texts are made before timing: the store's work is measured, not
    // the formatting of its input. Two value sets change every pair each round.
    std::vector<std::string> keys;
    std::vector<std::string> values[2];
    for (long i = 0; i < n; ++i) {
        keys.push_back(key(i));
        values[0].push_back(value(i, 0));
        values[1].push_back(value(i, 1));
    }
    long round = 0;
    for (auto _ : state) {
        // The first iteration takes set 1, the second set 0, and so on, so a value is never set to
        // what the store already holds.
        const auto& current = values[++round % 2];
        for (long i = 0; i < n; ++i) check(store.SetValue(keys[i], current[i]), state, "set");
        check(store.SyncToStorage(), state, "sync");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A sync of a store that holds n pairs, one of them changed since the last.
template <class Store>
void SyncOnly(benchmark::State& state, const char* file) {
    BenchDir dir;
    Store store(dir / file);
    check(store.Initialize(false), state, "initialize");
    const long n = state.range(0);
    // These pairs are not synced here, so the first timed sync also creates the file. The JSON
    // store writes its whole map at each sync, which is why n items are counted per iteration
    // although one pair changes.
    for (long i = 0; i < n; ++i) check(store.SetValue(key(i), value(i, 0)), state, "set");
    long round = 0;
    for (auto _ : state) {
        ++round;
        // The changed key moves on each time: with n = 10000, round 1 changes key00001 and round
        // 10000 wraps to key00000.
        check(store.SetValue(key(round % n), value(round % n, round)), state, "set");
        check(store.SyncToStorage(), state, "sync");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class Store>
void Open(benchmark::State& state, const char* file) {
    BenchDir dir;
    const long n = state.range(0);
    {
        Store store(dir / file);
        check(store.Initialize(false), state, "initialize");
        for (long i = 0; i < n; ++i) check(store.SetValue(key(i), value(i, 0)), state, "set");
        // The explicit sync is needed because the JSON store's destructor does not write pending
        // pairs. The scope then closes the store, so the timed loop starts from the file.
        check(store.SyncToStorage(), state, "sync");
    }
    for (auto _ : state) {
        Store store(dir / file);
        check(store.Initialize(false), state, "initialize");
        std::string v;
        // Asks for the last key, key09999 for n = 10000, so that each iteration includes a lookup
        // after loading.
        benchmark::DoNotOptimize(store.GetValue(key(n - 1), v));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Size of the store's JSON file for n pairs, to write the same amount raw.
std::size_t jsonFileSize(long n) {
    BenchDir dir;
    JsonKeyValueStorageImpl store(dir / "size.json");
    // Only kNoStoredData will do here: the store must start empty for the size to depend on n
    // alone.
    bool ok = store.Initialize(false) == PerErrc::kNoStoredData;
    for (long i = 0; i < n && ok; ++i) ok = store.SetValue(key(i), value(i, 1)) == PerErrc::kOk;
    // There is no benchmark state to report to here, so a failure is thrown. With no checksum
    // stored, a pair takes 88 bytes and the frame 55, so one pair gives 143 bytes and 10000 give
    // 880055.
    if (!ok || store.SyncToStorage() != PerErrc::kOk) throw std::runtime_error("cannot write a JSON store of the size");
    return fs::file_size(dir / "size.json");
}

void BM_JsonSetAndSync(benchmark::State& state) { SetAndSync<JsonKeyValueStorageImpl>(state, "s.json"); }
void BM_SqliteSetAndSync(benchmark::State& state) { SetAndSync<KeyValueStorageImpl>(state, "s.db"); }
void BM_JsonSync(benchmark::State& state) { SyncOnly<JsonKeyValueStorageImpl>(state, "s.json"); }
void BM_JsonOpen(benchmark::State& state) { Open<JsonKeyValueStorageImpl>(state, "s.json"); }
void BM_SqliteOpen(benchmark::State& state) { Open<KeyValueStorageImpl>(state, "s.db"); }

// The floor of a JSON sync: write, flush and rename one file of the same size.
void BM_RawFileWriteFsyncRename(benchmark::State& state) {
    BenchDir dir;
    // Only the length matters. It is found with a temporary store before the loop, outside the
    // measured time.
    const std::string text(jsonFileSize(state.range(0)), 'x');
    const std::string tmp = dir / "f.tmp";
    const std::string file = dir / "f.json";
    for (auto _ : state) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure too, since the file would then be smaller than the one
        // it is compared with.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
            state.SkipWithError("write");
        ::close(fd);
        // The rename frees the temporary name, so the next iteration creates a new file, and from
        // the second one on it replaces f.json. The folder is not flushed, which the JSON store's
        // sync does in addition.
        if (::rename(tmp.c_str(), file.c_str()) != 0) state.SkipWithError("rename");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

// The floor of a JSON open: read the file of that size into memory.
void BM_RawFileRead(benchmark::State& state) {
    BenchDir dir;
    const std::string file = dir / "f.json";
    { std::ofstream(file, std::ios::binary) << std::string(jsonFileSize(state.range(0)), 'x'); }
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(text.data());
    }
}

// Owns one connection to a database with the table T. IF NOT EXISTS lets the same file be opened
// again with its rows intact. Statements must be finalized before this is destroyed, or
// sqlite3_close_v2 keeps the connection alive until they are.
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS T(KEY TEXT PRIMARY KEY NOT NULL, VALUE BLOB);", nullptr, nullptr,
                     nullptr);
    }
    ~RawDb() { sqlite3_close_v2(db); }
};

// The floor of an SQLite sync: one transaction writing n rows.
void BM_RawSqliteTransaction(benchmark::State& state) {
    BenchDir dir;
    RawDb raw(dir / "raw.db");
    const long n = state.range(0);
    sqlite3_stmt* st = nullptr;
    // Prepared once, outside the timing. REPLACE is needed because every iteration writes the same
    // keys: from the second on, a plain INSERT would violate the primary key.
    sqlite3_prepare_v2(raw.db, "INSERT OR REPLACE INTO T VALUES(?, ?);", -1, &st, nullptr);
    long round = 0;
    for (auto _ : state) {
        ++round;
        // Without an explicit transaction SQLite would commit after each insert, and n commits
        // would be measured instead of one.
        sqlite3_exec(raw.db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
        for (long i = 0; i < n; ++i) {
            const std::string k = key(i);
            const std::string v = value(i, round);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on
            // the lifetime of k and v.
            sqlite3_bind_text(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert");
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(st);
        }
        if (sqlite3_exec(raw.db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit");
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor of an SQLite open: connect and read every row.
void BM_RawSqliteReadAll(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir / "raw.db";
    const long n = state.range(0);
    {
        RawDb raw(path);
        // One transaction for all rows keeps the untimed preparation short.
        sqlite3_exec(raw.db, "BEGIN;", nullptr, nullptr, nullptr);
        for (long i = 0; i < n; ++i) {
            // The texts can be placed between quotes directly, as they hold only letters, digits,
            // colons and dots.
            const std::string sql = "INSERT INTO T VALUES('" + key(i) + "', '" + value(i, 0) + "');";
            sqlite3_exec(raw.db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(raw.db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    for (auto _ : state) {
        RawDb raw(path);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw.db, "SELECT * FROM T;", -1, &st, nullptr);
        long rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Columns count from 0, so 1 is VALUE. Fetching it makes the loop read the content and
            // not just step over rows.
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 1));
            ++rows;
        }
        sqlite3_finalize(st);
        // The count is this benchmark's check: a failed insert, open or prepare shows up as a
        // wrong number of rows.
        if (rows != n) state.SkipWithError("rows");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Each Arg becomes state.range(0) of a separate run. Real time is used because waiting for the
// device in a flush takes hardly any CPU time and would otherwise be missing from the rates.
BENCHMARK(BM_JsonSetAndSync)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JsonSync)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawFileWriteFsyncRename)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteSetAndSync)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawSqliteTransaction)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JsonOpen)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawFileRead)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteOpen)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawSqliteReadAll)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
