/*
 * Runs the signature check and the loader on prepared plug-in files and on files damaged on the
 * spot. The fixture sets the trusted root, switches on level 8 logging and names a marker file
 * that a plug-in writes when its code runs; a missing marker therefore proves that nothing ran.
 * Tables of Refused cases go through expectRefusedAndNeverRun, which checks verdict, log record
 * and exception text. Further tests hold, drop and reload several plug-ins to show that each
 * reference reaches its own library, and a strategy stub shows who owns the strategy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"
#include "foundation/log/DiagnosticLogger.h"
#include "modtrust/CodeSignedVerificationStrategy.h"
#include "vy/testing/TempDir.h"

namespace modtrust::test {
namespace {

namespace cv = foundation::codesigning_verifier;
using foundation::log::CaptureSink;

const char* const channelName = "modtrust::VerificationStrategy";

std::string pluginDir() { return std::getenv("VY_TEST_PLUGINS"); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

std::string copyOf(const std::string& name) { return pluginDir() + "/" + name; }

// What the loaded plug-in's markerPluginAnswer returns; -1 when it has none.
int answerOf(const PluginReference& reference) {
    // -1 differs from both real answers, 42 and 666, so a missing symbol cannot pass for either
    // library.
    auto answer = reinterpret_cast<int (*)()>(reference.symbol("markerPluginAnswer"));
    return answer == nullptr ? -1 : answer();
}

// One file that must be refused. errorCode is the number expected in the log record, which is how
// a case shows that it failed for its own reason and not for another.
struct Refused {
    const char* name;
    // Writes the file to check into dir and returns its path.
    std::string (*make)(const std::string& dir);
    int errorCode;
};

class CodeSignedPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // Set anew for each test, so a test that points the default elsewhere does not affect
        // those after it.
        foundation::certificates::TrustStore::setDefaultAnchorFile(std::getenv("VY_TEST_CA"));
        // The mask is combined with the default so that the usual levels stay on as well.
        foundation::log::setLevelMask(channelName, 8 | foundation::log::defaultLevelMask);
    }
    // The mask belongs to the channel and not to the fixture, so it would otherwise carry over
    // into later tests.
    void TearDown() override { foundation::log::setLevelMask(channelName, foundation::log::defaultLevelMask); }

    std::string marker() const { return dir_ / "marker"; }

    // Neither verifies nor loads, with the one record and the refusal text.
    void expectRefusedAndNeverRun(const Refused& c) {
        // Several cases share one fixture, and the records of the previous case would spoil the
        // exact comparison below.
        sink_.clear();
        const std::string file = c.make(dir_.path());
        const std::u16string path = fl::i18n::utf8_to_ustring(file);

        CodeSignedVerificationStrategy strategy;
        EXPECT_FALSE(strategy.verifyPlugin(path));
        // Compared as a whole list, so a second record fails too. This has to come before
        // loadPlugin, which verifies again and logs again.
        EXPECT_EQ(sink_.texts(channelName),
                  std::vector<std::string>{"Failed to verify plugin " + file + " with error code " +
                                           std::to_string(c.errorCode)});

        CodeSignedPluginFactory factory;
        try {
            (void)factory.loadPlugin(path, "marker", false, u"");
            ADD_FAILURE() << "loaded a refused plug-in";
        } catch (const ModTrustException& e) {
            EXPECT_EQ(e.identifier(), "benchkit:plugin:codesignVerificationFailed");
            EXPECT_EQ(std::string(e.what()), "Failure to verify plugin is codesigned: " + file);
        }
        // Checked last, so it covers both the verification and the attempted load.
        EXPECT_FALSE(exists(marker()));
    }

    // Must be declared before markerEnv_, whose initialiser uses it.
    vy::testing::TempDir dir_{"signedplugin"};
    vy::testing::ScopedEnv markerEnv_{"VY_PLUGIN_MARKER", dir_ / "marker"};
    CaptureSink sink_;
};

TEST_F(CodeSignedPlugins, SignedPluginVerifiesAndLoadsWithoutRecord) {
    const std::u16string path = fl::i18n::utf8_to_ustring(pluginDir() + "/signed.so");
    CodeSignedVerificationStrategy strategy;
    EXPECT_TRUE(strategy.verifyPlugin(path));
    // The marker must still be missing here, because the load further down creates it.
    EXPECT_FALSE(exists(marker())) << "verifying must not run plug-in code";

    CodeSignedPluginFactory factory;
    auto reference = factory.loadPlugin(path, "marker", false, u"");
    ASSERT_TRUE(reference && reference->loaded());
    // Looked for before any function of the plug-in is called: loading alone runs its code.
    EXPECT_TRUE(exists(marker()));
    auto answer = reinterpret_cast<int (*)()>(reference->symbol("markerPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Level 8 is on in this fixture, so an empty list means that success logs nothing, not that
    // records were filtered out.
    EXPECT_TRUE(sink_.texts(channelName).empty());
}

// The plug-ins answer 42 (signed.so) and 666 (other.so, which stays loaded
// after dlclose): a load that got another library's answer shows it.
TEST_F(CodeSignedPlugins, TwoPluginsHeldAtOnceEachGetTheirOwnLibrary) {
    CodeSignedPluginFactory factory;
    auto first = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("signed.so")), "first", false, u"");
    auto second = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("other.so")), "second", false, u"");
    // Both references are alive at this point, so mixing up the two handles would show as a wrong
    // number.
    EXPECT_EQ(answerOf(*first), 42);
    EXPECT_EQ(answerOf(*second), 666);
}

TEST_F(CodeSignedPlugins, PluginLoadedAfterOneThatCannotBeUnloadedGetsItsOwnLibrary) {
    CodeSignedPluginFactory factory;
    auto resident = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("other.so")), "resident", false, u"");
    ASSERT_EQ(answerOf(*resident), 666);
    // Drops the reference while other.so itself stays in the process. The next load must not take
    // that leftover library for its own.
    resident.reset();
    auto next = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("signed.so")), "next", false, u"");
    EXPECT_EQ(answerOf(*next), 42);
    // A correct answer alone is not enough: the marker shows that signed.so really was loaded and
    // run.
    EXPECT_TRUE(exists(marker())) << "the verified plug-in's own code never ran";
}

TEST_F(CodeSignedPlugins, PluginLoadedAfterASecondLoadOfAnotherWasDroppedGetsItsOwnLibrary) {
    CodeSignedPluginFactory factory;
    auto first = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("signed.so")), "first", false, u"");
    auto again = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("signed.so")), "again", false, u"");
    EXPECT_EQ(answerOf(*again), 42);
    // first still uses signed.so, so dropping the second reference must neither unload it nor
    // confuse the next load. The last check asks first again for that reason.
    again.reset();
    auto next = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf("other.so")), "next", false, u"");
    EXPECT_EQ(answerOf(*next), 666);
    EXPECT_EQ(answerOf(*first), 42);
}

TEST_F(CodeSignedPlugins, LoadsFromSeveralThreadsEachGetTheirOwnLibrary) {
    CodeSignedPluginFactory factory;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Thread 0 loads signed, other, signed, other, signed, and thread 1 the reverse,
                // so neighbouring threads want different libraries in the same round. The 20 loads
                // split evenly, 10 for each file.
                const bool other = (t + i) % 2 == 1;
                auto reference = factory.loadPlugin(fl::i18n::utf8_to_ustring(copyOf(other ? "other.so" : "signed.so")),
                                                    "plugin", false, u"");
                // The threads only count mismatches in an atomic; the single expectation runs
                // after all of them have been joined.
                if (answerOf(*reference) != (other ? 666 : 42)) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

std::string truncatedTo(const std::string& dir, std::size_t size) {
    // Size 0 gives an empty file and 64 exactly the ELF64 header, whose section table then lies
    // beyond the end of the file. All the sizes used below are expected to give NotElf and not a
    // read failure.
    writeFile(dir + "/cut.so", readFile(copyOf("signed.so")).substr(0, size));
    return dir + "/cut.so";
}

// Cases with a prepared file ignore dir, while the others write into it. The codes differ by the
// stage that fails: not ELF at all, no signature sections, a signature that does not match, an
// untrusted chain, or rejected attributes.
const Refused refusedCases[] = {
    {"tampered", [](const std::string&) { return copyOf("tampered.so"); }, cv::ErrorCode::SignatureMismatch},
    {"unsigned", [](const std::string&) { return copyOf("unsigned.so"); }, cv::ErrorCode::MissingSection},
    {"foreign CA", [](const std::string&) { return copyOf("foreign.so"); }, cv::ErrorCode::UntrustedChain},
    {"no attribute lines", [](const std::string&) { return copyOf("no-attributes.so"); },
     cv::ErrorCode::AttributeRejected},
    {"not ELF",
     [](const std::string& dir) {
         writeFile(dir + "/text.so", "#!/bin/sh\necho hello\n");
         return dir + "/text.so";
     },
     cv::ErrorCode::NotElf},
    {"empty file", [](const std::string& dir) { return truncatedTo(dir, 0); }, cv::ErrorCode::NotElf},
    {"header only", [](const std::string& dir) { return truncatedTo(dir, 64); }, cv::ErrorCode::NotElf},
    {"cut before section table", [](const std::string& dir) { return truncatedTo(dir, 4096); }, cv::ErrorCode::NotElf},
};

// Signed under the trusted root, but by a certificate not meant to sign code:
// the signer writes its "Purpose" attribute line itself.
const Refused wrongSignerCases[] = {
    {"TLS server certificate", [](const std::string&) { return copyOf("signed-by-tls-server.so"); },
     cv::ErrorCode::NotCodeSigning},
    {"intermediate CA key", [](const std::string&) { return copyOf("signed-by-intermediate.so"); },
     cv::ErrorCode::NotCodeSigning},
    {"root CA key", [](const std::string&) { return copyOf("signed-by-root.so"); }, cv::ErrorCode::NotCodeSigning},
    {"no code-signing extended usage", [](const std::string&) { return copyOf("signed-by-no-eku.so"); },
     cv::ErrorCode::NotCodeSigning},
    {"no digitalSignature key usage", [](const std::string&) { return copyOf("signed-by-no-digsig.so"); },
     cv::ErrorCode::NotCodeSigning},
};

TEST_F(CodeSignedPlugins, AlteredOrForeignPluginsAreRefusedAndNeverRun) {
    for (const Refused& c : refusedCases) {
        SCOPED_TRACE(c.name);
        expectRefusedAndNeverRun(c);
    }
}

TEST_F(CodeSignedPlugins, SignersNotMeantForCodeSigningAreRefusedAndNeverRun) {
    // These files are expected to fail with NotCodeSigning and not UntrustedChain: their chain is
    // accepted, and the signer's certificate is what rules them out.
    for (const Refused& c : wrongSignerCases) {
        SCOPED_TRACE(c.name);
        expectRefusedAndNeverRun(c);
    }
}

TEST_F(CodeSignedPlugins, UnreadableFileCountsAsFailedVerification) {
    CodeSignedVerificationStrategy strategy;
    // A file that cannot be read makes the verifier throw, so it takes the catch branch and its
    // other wording. An empty path ends the same way.
    EXPECT_FALSE(strategy.verifyPlugin(fl::i18n::utf8_to_ustring(dir_ / "missing.so")));
    EXPECT_FALSE(strategy.verifyPlugin(u""));
    const std::string expected =
        "CodesigningException " + std::to_string(cv::ErrorCode::ReadFailed) + " -- Treating as failed verification.";
    // That wording does not include the path, so the two different files leave identical records.
    EXPECT_EQ(sink_.texts(channelName), (std::vector<std::string>{expected, expected}));
}

TEST_F(CodeSignedPlugins, NoRecordWhenLevelEightIsOff) {
    // Undoes what SetUp switched on. The two files cover both places that log: unsigned.so fails
    // by its status, the missing file by an exception.
    foundation::log::setLevelMask(channelName, foundation::log::defaultLevelMask);
    CodeSignedVerificationStrategy strategy;
    EXPECT_FALSE(strategy.verifyPlugin(fl::i18n::utf8_to_ustring(copyOf("unsigned.so"))));
    EXPECT_FALSE(strategy.verifyPlugin(fl::i18n::utf8_to_ustring(dir_ / "missing.so")));
    EXPECT_TRUE(sink_.texts(channelName).empty());
}

TEST_F(CodeSignedPlugins, EmptyTrustStoreTrustsNothing) {
    // Nothing creates this file in the fresh directory, so there are no anchors. signed.so,
    // accepted elsewhere in this fixture, must now be refused.
    foundation::certificates::TrustStore::setDefaultAnchorFile(dir_ / "no-anchors.pem");
    CodeSignedVerificationStrategy strategy;
    EXPECT_FALSE(strategy.verifyPlugin(fl::i18n::utf8_to_ustring(copyOf("signed.so"))));
}

TEST(CodeSignedStrategy, GetExceptionReturnsTheRefusalWithoutThrowing) {
    CodeSignedVerificationStrategy strategy;
    // The accented letter checks the conversion from UTF-16 to UTF-8; the text expected below
    // contains the same letter as a narrow literal.
    ModTrustException e = strategy.getException(u"/opt/plug-ins/libé.so");
    EXPECT_EQ(e.identifier(), "benchkit:plugin:codesignVerificationFailed");
    EXPECT_EQ(std::string(e.what()), "Failure to verify plugin is codesigned: /opt/plug-ins/libé.so");
}

// Counts its own destruction and refuses everything.
struct CountingStrategy : IVerificationStrategy {
    explicit CountingStrategy(int& destroyed) : destroyed_(destroyed) {}
    ~CountingStrategy() override { ++destroyed_; }
    bool verifyPlugin(const std::u16string&) override { return false; }
    ModTrustException getException(const std::u16string&) override {
        return ModTrustException("test:refused", "refused %d", 1);
    }
    // Refers to the test's own counter, which must outlive the strategy so that the count can be
    // read after its destruction.
    int& destroyed_;
};

TEST(PluginReferenceLoad, RefusalThrowsAndTheOwnedStrategyDiesWithTheReference) {
    vy::testing::TempDir dir("pluginref");
    vy::testing::ScopedEnv env("VY_PLUGIN_MARKER", dir / "marker");
    int destroyed = 0;
    {
        PluginReference reference(false, std::make_unique<CountingStrategy>(destroyed));
        // signed.so would pass the real check, so the refusal can only come from the strategy
        // handed in.
        EXPECT_THROW(reference.load(fl::i18n::utf8_to_ustring(copyOf("signed.so")), "marker", u""), ModTrustException);
        EXPECT_FALSE(reference.loaded());
        // A failed load does not discard the strategy; it lives until the reference goes at the
        // end of this block.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    // Shows that the refused library was never loaded, since loading it would have written the
    // marker.
    EXPECT_FALSE(exists(dir / "marker"));
}

}  // namespace
}  // namespace modtrust::test
