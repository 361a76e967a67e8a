// Set and sync of 1, 100 and 10 000 pairs through PerStorage, next to one raw
// SQLite transaction writing the same rows with a prepared statement, in the
// same folder with the same (default) journal mode and synchronous setting.
//
//   build/runtime/adaptive/kvstore/adaptive_kvstore_bench
//
// The ratio of the two times per size is the figure to watch (floor 1.2x).
// RawSelectUpdate runs the storage's own statements (key query, then update
// or insert) on the raw connection: next to RawSqliteTransaction it shows
// what the statements cost, next to PerStorageSetAndSync what the cache and
// the SQL interface add.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <ara/per/key_value_storage.h>

namespace {

// A HOME of the run below TMPDIR (or /tmp), removed at the end.
class BenchHome {
public:
    BenchHome() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvbench-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, terminated buffer
        // instead of the string's c_str().
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        path_ = buf.data();
        // The 1 replaces an existing HOME, so anything that looks it up from here on gets the
        // temporary folder.
        setenv("HOME", path_.c_str(), 1);
        std::filesystem::create_directories(path_ + "/.local/ara/per");
    }
    ~BenchHome() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Built on the first call and destroyed after main returns, when the folder is removed.
BenchHome& home() {
    static BenchHome h;
    return h;
}

std::string key(int i) { return "key" + std::to_string(i); }
// The round is part of the text, so each iteration writes fresh values under the same keys:
// value(3, 2) is "value-2-3-AQAl".
std::string value(int i, int round) { return "value-" + std::to_string(round) + "-" + std::to_string(i) + "-AQAl"; }

void PerStorageSetAndSync(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    // One specifier per size, such as "bench/kv100", keeps the runs of different sizes apart.
    const std::string spec = "bench/kv" + std::to_string(pairs);
    ara::per::PerStorage storage{ara::core::InstanceSpecifier(spec)};
    if (!storage.Initialize()) {
        state.SkipWithError("Initialize failed");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Building the strings is timed here and in both raw loops, so it weighs on all three
        // alike.
        for (int i = 0; i < pairs; ++i) (void)storage.SetValue(key(i), value(i, round));
        if (!storage.SyncToStorage()) state.SkipWithError("sync failed");
    }
    // Counts pairs, not iterations, which makes the rates of the three sizes comparable.
    state.SetItemsProcessed(state.iterations() * pairs);
}

// Accepts the success codes of all its callers: OK from exec, DONE or ROW from a step. Call it
// right after the SQLite call it judges, because the message is that of the connection's latest
// failure.
void check(int rc, sqlite3* db, benchmark::State& state) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

// The baseline: one upsert per pair, with opening, table creation and preparation kept outside the
// timed loop.
void RawSqliteTransaction(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const std::string path = home().path() + "/.local/ara/per/bench/raw" + std::to_string(pairs) + ".db";
    // SQLITE_OPEN_CREATE makes the database file but not the folders above it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The library may run this function several times while it settles the iteration count, so the
    // table and its rows can already exist.
    check(sqlite3_exec(db,
                       "CREATE TABLE IF NOT EXISTS DEFAULTKEYVALUETABLE(KEY  TEXT    PRIMARY KEY  NOT NULL,VALUE      "
                       "BLOB );",
                       nullptr, nullptr, nullptr),
          db, state);
    sqlite3_stmt* write = nullptr;
    // REPLACE is needed because the keys repeat from the second round on; a plain INSERT would
    // break the primary key.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO DEFAULTKEYVALUETABLE VALUES(?, ?);", -1, &write, nullptr);
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Takes the write lock at once. One transaction spans all pairs, so an iteration pays for
        // a single commit, not one per row.
        check(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), db, state);
        for (int i = 0; i < pairs; ++i) {
            const std::string k = key(i), v = value(i, round);
            // SQLITE_TRANSIENT makes SQLite copy the bytes. The statement keeps its bindings after
            // a reset, while k and v die at the end of each pass.
            sqlite3_bind_text(write, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(write, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(write), db, state);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(write);
        }
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, state);
    }
    // Finalize before closing: sqlite3_close refuses with SQLITE_BUSY while a statement is still
    // open.
    sqlite3_finalize(write);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * pairs);
}

}  // namespace

// Looks each key up before writing it. On a fresh file the first round takes the insert branch for
// all pairs; later rounds find the keys and update.
void RawSelectUpdate(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const std::string path = home().path() + "/.local/ara/per/bench/rawsu" + std::to_string(pairs) + ".db";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    check(sqlite3_exec(db,
                       "CREATE TABLE IF NOT EXISTS DEFAULTKEYVALUETABLE(KEY  TEXT    PRIMARY KEY  NOT NULL,VALUE      "
                       "BLOB );",
                       nullptr, nullptr, nullptr),
          db, state);
    sqlite3_stmt *sel = nullptr, *upd = nullptr, *ins = nullptr;
    sqlite3_prepare_v2(db, "SELECT KEY FROM DEFAULTKEYVALUETABLE WHERE KEY=? ;", -1, &sel, nullptr);
    sqlite3_prepare_v2(db, "UPDATE DEFAULTKEYVALUETABLE SET VALUE = ? WHERE KEY = ?;", -1, &upd, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO DEFAULTKEYVALUETABLE VALUES( ?, ? );", -1, &ins, nullptr);
    int round = 0;
    for (auto _ : state) {
        ++round;
        check(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), db, state);
        for (int i = 0; i < pairs; ++i) {
            const std::string k = key(i), v = value(i, round);
            sqlite3_bind_text(sel, 1, k.data(), (int)k.size(), SQLITE_TRANSIENT);
            // Only the presence of a row matters; the returned key is never read.
            const bool found = sqlite3_step(sel) == SQLITE_ROW;
            // Ends the read before the write starts and readies the query for the next key.
            sqlite3_reset(sel);
            sqlite3_stmt* w = found ? upd : ins;
            // The two statements number their parameters differently: UPDATE takes value 1 and key
            // 2, INSERT takes key 1 and value 2. Changing either SQL text means changing these
            // indexes.
            sqlite3_bind_blob(w, found ? 1 : 2, v.data(), (int)v.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(w, found ? 2 : 1, k.data(), (int)k.size(), SQLITE_TRANSIENT);
            check(sqlite3_step(w), db, state);
            sqlite3_reset(w);
        }
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, state);
    }
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
    sqlite3_finalize(ins);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * pairs);
}

// Each Arg is the pair count read through state.range(0). Real time is measured because waiting
// for the disk at commit uses hardly any CPU time and would otherwise go unseen.
BENCHMARK(PerStorageSetAndSync)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawSqliteTransaction)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawSelectUpdate)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Must come first: it points HOME at the temporary folder before any storage is opened, so the
    // benchmark stays out of the user's own.
    home();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
