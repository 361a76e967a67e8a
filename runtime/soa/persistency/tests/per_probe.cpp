// Runs a list of storage operations given on the command line and prints one
// "@ ..." line per result, so that tests can drive a fresh process (its own
// manifest, HOME and process-wide state) and kill or restart it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "vy/soa/per/KeyValueStorage.h"
#include "vy/soa/per/StorageImpl.h"
#include "vy/soa/per/StorageUtils.h"
#include "vy/testing/Sandbox.h"

using namespace vy::soa::per;

namespace {

// Result lines carry the number of the error code, so tests compare digits and need no names.
int code(PerErrc e) { return static_cast<int>(e); }

// std::endl flushes after each line, so a test reading a pipe sees the line at once and a line
// already reported is not lost when the process is killed.
void say(const std::string& line) { std::cout << "@ " << line << std::endl; }

// Sets inside callbacks and loops have no line of their own; a failed one shows.
void reportFailedSet(PerErrc e) {
    if (e != PerErrc::kOk) say("set-failed " + std::to_string(code(e)));
}

// Sorting a copy makes the output independent of the order in which the storage lists its keys:
// "b" and "a" give "a,b", and no keys give an empty string.
std::string joinSorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
}

}  // namespace

// Walks the arguments from left to right; each command takes its own operands through next(), and
// current and currentName carry the storage from one command to the next. A failed storage
// operation is reported and the run goes on, while a missing argument or an unknown command ends
// the process with status 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::shared_ptr<KeyValueStorage> current;
    std::string currentName;
    std::size_t i = 0;
    // Consumes one argument. std::exit does not destroy the locals of main, so current is not
    // released when an argument is missing.
    auto next = [&]() -> std::string {
        if (i >= args.size()) {
            std::cerr << "per_probe: missing argument" << std::endl;
            std::exit(2);
        }
        return args[i++];
    };
    // Reports "<what> no-storage" and lets the caller skip the operation. Callers read their
    // operands before asking, otherwise a skipped command would leave its operands to be taken for
    // commands.
    auto need = [&](const char* what) {
        if (!current) {
            say(std::string(what) + " no-storage");
            return false;
        }
        return true;
    };
    while (i < args.size()) {
        const std::string cmd = next();
        if (cmd == "path") {
            const std::string name = next();
            const std::string backend = next();
            try {
                say("path " + StorageUtils::getStoragePath(name, backend));
            } catch (const std::exception& e) {
                say(std::string("path-error ") + e.what());
            }
        } else if (cmd == "open") {
            // Set before the open, so open-again uses this name even when the open fails.
            currentName = next();
            // 255 serves as a marker: it is printed if the call returns without assigning a
            // result.
            PerErrc result = static_cast<PerErrc>(255);
            // The new pointer is obtained before the old one is let go, so opening a name again
            // without "release" happens while the earlier pointer is still held.
            current = OpenKeyValueStorage(currentName, result);
            say("open " + std::to_string(code(result)) + " " + (current ? "1" : "0"));
        } else if (cmd == "open-again") {  // a second pointer to the same name, kept apart
            PerErrc result = static_cast<PerErrc>(255);
            auto other = OpenKeyValueStorage(currentName, result);
            // Two null pointers also compare equal and print "same", so the code has to be read
            // along with the word.
            say("open-again " + std::to_string(code(result)) + " " + (other == current ? "same" : "other"));
        } else if (cmd == "open-as") {  // another name, kept apart, compared with the current storage
            PerErrc result = static_cast<PerErrc>(255);
            auto other = OpenKeyValueStorage(next(), result);
            say("open-as " + std::to_string(code(result)) + " " + (other == current ? "same" : "other"));
        } else if (cmd == "race") {  // threads opening one name at once
            const std::string name = next();
            // Has to be at least 1, because got[0] becomes the current storage below.
            const int count = std::stoi(next());
            // Both vectors have their full size before the first thread starts and each thread
            // writes only its own element, so no lock is needed.
            std::vector<std::shared_ptr<KeyValueStorage>> got(count);
            std::vector<PerErrc> results(count, static_cast<PerErrc>(255));
            std::vector<std::thread> threads;
            for (int t = 0; t < count; ++t)
                threads.emplace_back([&, t] { got[t] = OpenKeyValueStorage(name, results[t]); });
            for (auto& t : threads) t.join();
            std::set<KeyValueStorage*> distinct;
            // got still holds all the pointers, so an address cannot be reused and equal addresses
            // mean one object. Null counts as an address too.
            for (const auto& g : got) distinct.insert(g.get());
            // Counts the threads whose result was assigned. Eight threads that share one storage
            // and all get a result print "race 1 8".
            const auto initialized =
                std::count_if(results.begin(), results.end(), [](PerErrc e) { return e != static_cast<PerErrc>(255); });
            say("race " + std::to_string(distinct.size()) + " " + std::to_string(initialized));
            current = got[0];
            currentName = name;
        } else if (cmd == "set") {
            const std::string k = next();
            const std::string v = next();
            if (need("set")) say("set " + std::to_string(code(current->SetValue(k, v))));
        } else if (cmd == "get") {
            const std::string k = next();
            std::string v;
            if (need("get")) {
                // The value is printed whatever the code says, so an empty one leaves the line
                // ending in a space.
                const PerErrc e = current->GetValue(k, v);
                say("get " + std::to_string(code(e)) + " " + v);
            }
        } else if (cmd == "setbig") {  // values too large for one argument
            const std::string k = next();
            const std::size_t size = std::stoul(next());
            if (need("setbig")) say("setbig " + std::to_string(code(current->SetValue(k, std::string(size, 'n')))));
        } else if (cmd == "getsize") {
            const std::string k = next();
            std::string v;
            if (need("getsize")) {
                const PerErrc e = current->GetValue(k, v);
                // Only the length is printed, which keeps the line short for values written by
                // setbig.
                say("getsize " + std::to_string(code(e)) + " " + std::to_string(v.size()));
            }
        } else if (cmd == "exists") {
            const std::string k = next();
            if (need("exists")) say(std::string("exists ") + (current->KeyExists(k) ? "1" : "0"));
        } else if (cmd == "remove") {
            const std::string k = next();
            if (need("remove")) say("remove " + std::to_string(code(current->RemoveKey(k))));
        } else if (cmd == "removeall") {
            if (need("removeall")) say("removeall " + std::to_string(code(current->RemoveAllKeys())));
        } else if (cmd == "sync") {
            if (need("sync")) say("sync " + std::to_string(code(current->SyncToStorage())));
        } else if (cmd == "discard") {
            if (need("discard")) say("discard " + std::to_string(code(current->DiscardPendingChanges())));
        } else if (cmd == "keys") {
            if (need("keys")) say("keys " + joinSorted(current->GetAllKeys()));
        } else if (cmd == "release") {
            // Drops only this pointer and prints nothing. currentName stays, so open-again can
            // still open the same name afterwards.
            current.reset();
        } else if (cmd == "reset") {
            // Takes a name and does not look at current, so it can be given with or without an
            // open storage.
            say("reset " + std::to_string(code(ResetKeyValueStorage(next()))));
        } else if (cmd == "size") {
            say("size " + std::to_string(GetCurrentKeyValueStorageSize(next())));
        } else if (cmd == "callback") {
            RegisterApplicationDataUpdateCallback(
                [](const std::string& name, const std::string& arg) { say("callback " + name + " " + arg); });
        } else if (cmd == "callback-init") {
            // Writes an initial value from inside the callback, as applications do.
            const std::string k = next();
            const std::string v = next();
            // k and v are captured by copy, because the callback can run after this branch and its
            // locals are gone.
            RegisterApplicationDataUpdateCallback([k, v](const std::string& name, const std::string& arg) {
                say("callback " + name + " " + arg);
                PerErrc result = static_cast<PerErrc>(255);
                // Opened by name, since current is not yet assigned if the callback runs in the
                // middle of an open.
                auto same = OpenKeyValueStorage(name, result);
                say("callback-open " + std::to_string(code(result)));
                reportFailedSet(same->SetValue(k, v));
                say("callback-sync " + std::to_string(code(same->SyncToStorage())));
            });
        } else if (cmd == "no-callback") {
            RegisterApplicationDataUpdateCallback({});
        } else if (cmd == "checksum") {
            StorageImpl::SetExpectedChecksum(next());
        } else if (cmd == "fill") {  // count keys "k<n>" with values of the given size
            const int count = std::stoi(next());
            const std::size_t size = std::stoul(next());
            // Both operands are already consumed here, so the loop goes on at the next command.
            if (!need("fill")) continue;
            PerErrc last = PerErrc::kOk;
            // A count of 3 writes k0, k1 and k2. Only the result of the last write is kept for the
            // line.
            for (int n = 0; n < count; ++n) last = current->SetValue("k" + std::to_string(n), std::string(size, 'x'));
            say("fill " + std::to_string(code(last)));
        } else if (cmd == "fillfs") {  // fills the file system of the given file to the last byte
            const auto filled = vy::testing::fillFileSystem(next());
            say(std::string("fillfs ") + (filled ? "done" : "failed " + filled.what()));
        } else if (cmd == "rm") {
            // Deletes the file directly, without going through the storage; std::remove returns 0
            // on success.
            say("rm " + std::to_string(std::remove(next().c_str())));
        } else if (cmd == "syncloop") {
            // Rewrites every key with the round number until killed.
            const int keys = std::stoi(next());
            if (!need("syncloop")) continue;
            // Has no way out, so commands placed after syncloop are not reached.
            for (long round = 1;; ++round) {
                // All keys of a round get the same value, such as "v7" and 200 dots in round 7, so
                // different values found after a kill show that a round was stored only in part.
                const std::string value = "v" + std::to_string(round) + std::string(200, '.');
                for (int n = 0; n < keys; ++n) reportFailedSet(current->SetValue("k" + std::to_string(n), value));
                const PerErrc e = current->SyncToStorage();
                // Printed after the sync has returned. A kill can fall between the two, so the
                // storage may be one round ahead of the last line seen.
                say("synced " + std::to_string(round) + " " + std::to_string(code(e)));
            }
        } else {
            std::cerr << "per_probe: unknown command " << cmd << std::endl;
            return 2;
        }
    }
#if defined(__SANITIZE_THREAD__)
    // libdlt's exit handler now and then deadlocks inside the thread
    // sanitizer's runtime, which would keep the probe from ever ending.
    std::cout.flush();
    // _exit runs no exit handlers and flushes no stdio buffers, so both kinds of output are
    // flushed by hand first.
    std::fflush(nullptr);
    _exit(0);
#endif
    return 0;
}
