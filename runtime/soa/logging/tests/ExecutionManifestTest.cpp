/*
 * Checks which values the manifest reader takes from the JSON text, which defaults it falls back
 * to and what it prints to stderr. Most tests run in this process: they write a temporary file,
 * call LoadManifest on it and compare the fields and the captured messages. The process-wide
 * instance keeps its first load, so those tests start a small probe program for each case and read
 * the fields from its output. There the working folder and the folder of the executable decide
 * which manifest is found.
 */
#include "ExecutionManifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::manifest_utils {
namespace {

using vy::testing::TempDir;
using vy::testing::writeFile;

// The fields after one load together with what was printed during it, so a test can also require
// silence.
struct Loaded {
    ExecutionManifest manifest;
    std::string err;
};

// Writes the content to a temporary file and loads it into a fresh instance. The folder is gone
// once this returns, so only the loaded fields and the messages can be used afterwards.
Loaded Load(const std::string& content) {
    TempDir dir("manifest");
    const std::string path = dir / "ExecutionManifest.json";
    writeFile(path, content);
    Loaded l;
    ::testing::internal::CaptureStderr();
    l.manifest.LoadManifest(path);
    l.err = ::testing::internal::GetCapturedStderr();
    // Paths differ per run; keep the messages comparable.
    for (auto pos = l.err.find(path); pos != std::string::npos; pos = l.err.find(path)) {
        // Replaces one occurrence per pass and searches again from the start. The loop ends
        // because "PATH" does not contain the path it stands for.
        l.err.replace(pos, path.size(), "PATH");
    }
    return l;
}

// "Other" comes first and has a "Name" too, so the reader must pick "Process" by its key and not
// by position. The key "Unknown" is passed over without a message.
TEST(ExecutionManifestReader, ReadsEveryProcessKeyAsText) {
    const auto l = Load(R"({
      "Other": {"Name": "ignored"},
      "Process": {
        "Name": "pump", "ApplicationID": "PUMP", "LogBackend": "DLT", "LogMode": "File",
        "LogFilePath": "logs/pump.txt", "DefaultLogLevel": "Debug", "LogDescription": "Pump control",
        "PersistencyStorage": "sqlite", "ROS2_NodeName": "node", "ROS2_NodeNamespace": "/ns",
        "Unknown": "x"
      }
    })");
    EXPECT_EQ(l.err, "");
    const auto& m = l.manifest;
    EXPECT_EQ(m.name, "pump");
    EXPECT_EQ(m.applicationId, "PUMP");
    EXPECT_EQ(m.logBackend, "DLT");
    EXPECT_EQ(m.logMode, "File");
    EXPECT_EQ(m.logFilePath, "logs/pump.txt");
    EXPECT_EQ(m.defaultLogLevel, "Debug");
    EXPECT_EQ(m.logDescription, "Pump control");
    EXPECT_EQ(m.persistencyStorage, "sqlite");
    EXPECT_EQ(m.ros2NodeName, "node");
    EXPECT_EQ(m.ros2NodeNamespace, "/ns");
}

TEST(ExecutionManifestReader, FirstOccurrenceWins) {
    // The first "Process" decides even when it is not an object.
    auto l = Load(R"({"Process": [1], "Process": {"Name": "second"}})");
    EXPECT_EQ(l.err, "");
    // The array comes first and settles the matter, so "second" is never read and the name stays
    // empty.
    EXPECT_EQ(l.manifest.name, "");

    l = Load(R"({"Process": {"Name": "first"}, "Process": {"Name": "second"}})");
    EXPECT_EQ(l.manifest.name, "first");

    // A repeated key: the first one, even when it is not a string.
    l = Load(R"({"Process": {"ApplicationID": "AAAA", "ApplicationID": "BBBB", "LogMode": 5, "LogMode": "File"}})");
    EXPECT_EQ(l.manifest.applicationId, "AAAA");
    // The number 5 is the first LogMode and is not a string, so the default applies. The reader
    // does not go on to the later "File".
    EXPECT_EQ(l.manifest.logMode, "");
}

TEST(ExecutionManifestReader, NonStringValuesAndMissingProcessTakeDefaults) {
    // Three shapes with the same outcome: values of the wrong type, a "Process" that is no object,
    // and no "Process" at all. None of them counts as an error, hence the empty stderr.
    for (const char* text : {R"({"Process": {"Name": 5, "LogMode": null, "PersistencyStorage": true}})",
                             R"({"Process": []})", R"({"NoProcess": {}})"}) {
        const auto l = Load(text);
        EXPECT_EQ(l.err, "") << text;
        EXPECT_EQ(l.manifest.name, "") << text;
        EXPECT_EQ(l.manifest.logMode, "") << text;
        // The one field whose default is not empty. A value of true is not a string, so it takes
        // the default silently, unlike a string that is not a known storage.
        EXPECT_EQ(l.manifest.persistencyStorage, "json") << text;
    }
}

TEST(ExecutionManifestReader, ReportsFailuresAndKeepsOrResetsFields) {
    struct Case {
        const char* text;
        const char* err;
        const char* storageAfter;  // the instance starts with "sqlite"
    };
    // Invalid JSON leaves the instance alone, while valid JSON with the wrong content resets it.
    // Offsets count bytes from the start of the file, including a byte order mark: the stray brace
    // in the second case is at 15 in the text and at 18 after the three bytes of the mark. The
    // last case shows that storage names are case-sensitive.
    const Case cases[] = {
        {"{\"Process\": {\"Name\": 01}}",
         "Failed to parse ExecutionManifest, path: PATH (number has a leading zero at offset 21)\n", "sqlite"},
        {"\xEF\xBB\xBF{\"Process\": {},}",
         "Failed to parse ExecutionManifest, path: PATH (expected a quoted member name at offset 18)\n", "sqlite"},
        {"[{\"Process\": {}}]", "ExecutionManifest: root of PATH is not a JSON object\n", "json"},
        {R"({"Process": {"PersistencyStorage": "SQLite"}})",
         "ExecutionManifest: invalid PersistencyStorage value 'SQLite', falling back to 'json'\n", "json"},
    };
    for (const auto& c : cases) {
        TempDir dir("manifest");
        const std::string path = dir / "m.json";
        writeFile(path, c.text);
        ExecutionManifest m;
        // Starts from a value other than the default, otherwise a kept field and a reset one would
        // look the same.
        m.persistencyStorage = "sqlite";
        m.name = "before";
        ::testing::internal::CaptureStderr();
        m.LoadManifest(path);
        std::string err = ::testing::internal::GetCapturedStderr();
        // One replacement is enough here, since each expected message names the path at most once.
        if (auto pos = err.find(path); pos != std::string::npos) err.replace(pos, path.size(), "PATH");
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(m.persistencyStorage, c.storageAfter) << c.text;
    }
}

TEST(ExecutionManifestReader, OpenFailureChangesNothing) {
    ExecutionManifest m;
    m.name = "kept";
    ::testing::internal::CaptureStderr();
    // The failure is only printed, nothing is thrown, and the caller keeps the values it had.
    m.LoadManifest("/nonexistent/ExecutionManifest.json");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to open ExecutionManifest, path: /nonexistent/ExecutionManifest.json\n");
    EXPECT_EQ(m.name, "kept");
}

TEST(ExecutionManifestReader, ClearKeepsTheManifestPath) {
    ExecutionManifest m;
    m.name = "n";
    m.ros2NodeName = "r";
    m.persistencyStorage = "sqlite";
    m.manifestPath = "/where/it/was";
    // Calls Clear through the base type, and the fields have to be reset that way too.
    static_cast<Manifest&>(m).Clear();
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.ros2NodeName, "");
    // Clearing restores the default "json" and does not leave the storage empty.
    EXPECT_EQ(m.persistencyStorage, "json");
    // The path records where the manifest came from and is no value read from it, so Clear leaves
    // it alone.
    EXPECT_EQ(m.manifestPath, "/where/it/was");
}

TEST(ExecutionManifestReader, GetStringMemberLooksOnlyAtTheFirstMember) {
    ManifestJsonValue object;
    ManifestJsonError error;
    const std::string text = R"({"k": 1, "k": "late", "s": "a\u0000b"})";
    ASSERT_TRUE(ParseManifestJson(text.data(), text.data() + text.size(), object, error));
    // The first "k" is a number, so the fallback is returned even though a later "k" holds a
    // string.
    EXPECT_EQ(GetStringMember(object, "k", "fb"), "fb");
    // The explicit length of 3 is needed, because a std::string built from the bare literal would
    // end at the NUL.
    EXPECT_EQ(GetStringMember(object, "s", "fb"), std::string("a\0b", 3));
    EXPECT_EQ(GetStringMember(object, "K", "fb"), "fb");
    // The value passed in is the number 1, not an object. The lookup must return the fallback for
    // it too.
    EXPECT_EQ(GetStringMember(object.members[0].value, "k", "fb"), "fb");
}

// Sets only the working folder and leaves the other process options at their defaults.
vy::testing::ProcessOptions InFolder(const std::string& dir) {
    vy::testing::ProcessOptions o;
    o.workingDir = dir;
    return o;
}

// The process-wide instance, seen through a small program built from the
// same reader sources (a fresh process per case).
class ProcessWideManifest : public ::testing::Test {
protected:
    // The probe programs are expected in the same folder as the test executable.
    std::string probe(const char* name = "svc_manifest_probe") { return vy::testing::selfDir() + "/" + name; }

    // The probe copied into a folder of its own, so a manifest can sit beside it.
    std::string probeCopy(const TempDir& dir, const char* name = "svc_manifest_probe") {
        const std::string copy = dir / name;
        // copy_file fails if the target exists, so a folder can take one copy per probe name.
        std::filesystem::copy_file(probe(name), copy);
        ::chmod(copy.c_str(), 0755);
        return copy;
    }
};

TEST_F(ProcessWideManifest, NoManifestAnywherePrintsLocateAndOpenFailures) {
    TempDir bin("bin");
    TempDir cwd("cwd");
    const std::string exe = probeCopy(bin);
    const auto r = vy::testing::runProcess({exe}, InFolder(cwd.path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared as a whole, so no further message may appear. The folder named is that of the
    // copied executable, not the working folder.
    EXPECT_EQ(r.err,
              "Failed to locate manifest 'ExecutionManifest.json' in the current directory or the executable "
              "directory (" +
                  bin.path() + ")\nFailed to open ExecutionManifest, path: \n");
    // The program still exits with 0 and reports defaults: everything is empty except the storage.
    EXPECT_EQ(r.out,
              "name=\napplicationId=\nlogBackend=\nlogMode=\nlogFilePath=\ndefaultLogLevel=\nlogDescription=\n"
              "persistencyStorage=json\nros2NodeName=\nros2NodeNamespace=\nmanifestPath=\n");
}

TEST_F(ProcessWideManifest, CurrentFolderComesBeforeTheExecutableFolder) {
    TempDir bin("bin");
    TempDir cwd("cwd");
    const std::string exe = probeCopy(bin);
    // At first only the executable's folder has a manifest, so the reader has to fall through to
    // it.
    writeFile(bin / "ExecutionManifest.json", R"({"Process": {"Name": "beside"}})");

    auto r = vy::testing::runProcess({exe}, InFolder(cwd.path()));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Manifest retrieved from executable directory: " + bin.path() + "/ExecutionManifest.json\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("name=beside\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("manifestPath=" + bin.path() + "/ExecutionManifest.json\n"), std::string::npos);

    // The manifest beside the executable stays in place, so this run shows which of the two is
    // preferred.
    writeFile(cwd / "ExecutionManifest.json", R"({"Process": {"Name": "here"}})");
    r = vy::testing::runProcess({exe}, InFolder(cwd.path()));
    EXPECT_NE(r.out.find("Manifest retrieved from current directory: ExecutionManifest.json\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("name=here\n"), std::string::npos) << r.out;
    // A manifest from the working folder is recorded by its bare name, whereas one beside the
    // executable is recorded with its folder.
    EXPECT_NE(r.out.find("manifestPath=ExecutionManifest.json\n"), std::string::npos);
}

TEST_F(ProcessWideManifest, FirstLoadWinsOverALaterPath) {
    TempDir dir("m");
    writeFile(dir / "a.json", R"({"Process": {"Name": "a"}})");
    writeFile(dir / "b.json", R"({"Process": {"Name": "b"}})");
    // The probe loads its first argument, then asks again with each further one.
    const auto r = vy::testing::runProcess({probe(), dir / "a.json", dir / "a.json", dir / "b.json"});
    // Asking again for a.json prints nothing. Only the different path b.json is reported, and the
    // values from a.json remain.
    EXPECT_EQ(r.err, "GetExecutionManifest: path '" + (dir / "b.json") + "' ignored; manifest already loaded from '" +
                         (dir / "a.json") + "'\n");
    EXPECT_NE(r.out.find("name=a\n"), std::string::npos) << r.out;
}

TEST_F(ProcessWideManifest, ReaderBuiltWithoutRos2KeysReadsTheRest) {
    TempDir cwd("cwd");
    writeFile(cwd / "ExecutionManifest.json",
              R"({"Process": {"ApplicationID": "PERS", "PersistencyStorage": "sqlite", "ROS2_NodeName": "n"}})");
    // This variant of the probe has no ROS 2 fields. The ROS2_NodeName in the manifest is then an
    // unknown key and is skipped without a message.
    const auto r = vy::testing::runProcess({probe("svc_manifest_probe_noros2")}, InFolder(cwd.path()));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("applicationId=PERS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("persistencyStorage=sqlite\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ros2"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vy::soa::manifest_utils
