// ResolveInstanceIDs reads the manifest beside the running executable, so
// each case copies the probe program and its manifest into a folder of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vy::testing::TempDir;

// Ends with a comma because manifestWith() puts the next section straight behind it.
constexpr const char* kPorts = R"("RequiredPorts": {}, "ProvidedPorts": {},)";

// The argument is the inside of the section's object, so it holds complete "name": {...} entries
// separated by commas.
std::string manifestWith(const std::string& ids) {
    return std::string("{") + kPorts + R"("InstanceSpecifierToInstanceIdentifiers": {)" + ids + "}}";
}

// App/Port2 stands before App/Port1 on purpose: the expected "a,b,c" then shows that results
// follow the order of names and not that of the file.
const std::string kTwoPorts = manifestWith(R"("App/Port2": {"InstanceIdentifiers": ["b", "c"]},
                                              "App/Port1": {"InstanceIdentifiers": ["a"]},
                                              "Other/Thing": {"InstanceIdentifiers": ["z"]})");

// Each specifier becomes one argument of the probe and has its counterpart at the same place in
// lines.
struct ResolveCase {
    const char* name;
    std::optional<std::string> manifest;  // nullopt: no manifest beside the program
    std::vector<std::string> specifiers;
    std::vector<std::string> lines;
};

// Needs an empty folder for each call, because copy_file throws if the target already exists.
std::string runCopiedProbe(const TempDir& dir, const ResolveCase& c) {
    const std::string probe = dir / "resolve_probe";
    fs::copy_file(vy::testing::selfDir() + "/com_resolve_probe", probe);
    fs::permissions(probe, fs::perms::owner_all);
    // Without a value no file is written, which is different from a file with unusable content.
    if (c.manifest) vy::testing::writeFile(dir / "ServiceInstanceManifest.json", *c.manifest);
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), c.specifiers.begin(), c.specifiers.end());
    // Another working folder: the manifest is found beside the program, not here.
    vy::testing::ProcessOptions options;
    options.workingDir = "/";
    const auto result = vy::testing::runProcess(argv, options);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    return result.out;
}

// A specifier matches anywhere in an entry's name: "/Th" finds "Other/Thing", and the empty one
// finds every entry. Where nothing is found, "NULL" is an ordinary identifier in a successful
// result; a failed result would make the probe print "error" and a number.
TEST(ResolveInstanceIds, MatchesSpecifierTextInsideEntryNamesInNameOrder) {
    const ResolveCase cases[] = {
        {"substring of two entries", kTwoPorts, {"App/Port"}, {"a,b,c"}},
        {"one entry", kTwoPorts, {"App/Port2"}, {"b,c"}},
        {"empty specifier matches all", kTwoPorts, {""}, {"a,b,c,z"}},
        {"match in the middle", kTwoPorts, {"/Th"}, {"z"}},
        {"nothing matches", kTwoPorts, {"App/Port3"}, {"NULL"}},
        {"several calls, loaded once", kTwoPorts, {"App/Port1", "Nope", "Other"}, {"a", "NULL", "z"}},
        {"entry without identifiers", manifestWith(R"("App/Empty": {"InstanceIdentifiers": []})"), {"App"}, {"NULL"}},
        {"no manifest", std::nullopt, {"App/Port"}, {"NULL"}},
        {"not JSON", std::string("{ this is not json"), {"App/Port", ""}, {"NULL", "NULL"}},
        {"without the section", std::string(R"({"RequiredPorts": {}, "ProvidedPorts": {}})"), {""}, {"NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("resolve");
        std::string expected;
        // The probe ends each line with a newline, the last one included.
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(runCopiedProbe(dir, c), expected);
    }
}

}  // namespace
