/*
 * Exchanges event archives with a second program through files in the test's temporary directory.
 * One test saves here and compares the line printed by the peer, and the other lets the peer save
 * and loads the file here. Both processes build their samples with peerSample and word them with
 * describe, so plain text comparison is enough.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Archives.h"
#include "Describe.h"

namespace trelvo::lang::test {
namespace {

using foundation::eventmgr::BaseEvent;

std::string run(const std::string& command) {
    // The command goes through the shell and only its standard output is captured; the peer's
    // error text is not part of the result.
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "popen failed";
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command to finish, so a file that it writes is complete once run
    // returns.
    const int status = pclose(p);
    // Adding the status makes a failed command differ from the expected text even when it printed
    // nothing.
    if (status != 0) out += " (exit status " + std::to_string(status) + ")";
    return out;
}

// The path comes from a macro that the build has to define as a string.
std::string peer() { return SESSION_EVENTS_PEER; }

TEST(CrossProcess, EventsSavedHereLoadInAnotherProcess) {
    const std::string path = ::testing::TempDir() + "to_peer.archive";
    for (Kind k : kAllKinds) {
        for (int sample = 0; sample < 4; ++sample) {
            SCOPED_TRACE(std::string(name(k)) + " sample " + std::to_string(sample));
            const auto e = peerSample(sample);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the peer opens it.
            std::ofstream(path, std::ios::binary) << savePointer<BaseEvent>(k, e.get());
            EXPECT_EQ(run(peer() + " load " + std::to_string(int(k)) + " " + path), describe(*e) + "\n");
        }
    }
}

TEST(CrossProcess, EventsSavedInAnotherProcessLoadHere) {
    const std::string path = ::testing::TempDir() + "from_peer.archive";
    for (Kind k : kAllKinds) {
        for (int sample = 0; sample < 4; ++sample) {
            SCOPED_TRACE(std::string(name(k)) + " sample " + std::to_string(sample));
            // A successful save prints nothing. Stopping here on failure matters because the path
            // is reused, and the file could still hold the previous sample.
            ASSERT_EQ(run(peer() + " save " + std::to_string(int(k)) + " " + std::to_string(sample) + " " + path), "");
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(describe(*loadPointer<BaseEvent>(k, bytes)), describe(*peerSample(sample)));
        }
    }
}

}  // namespace
}  // namespace trelvo::lang::test
