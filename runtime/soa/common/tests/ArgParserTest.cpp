/*
 * Checks which arguments end up in the three manifest paths, what repeated calls keep, and how a
 * missing value ends the process. Most cases go through a helper that builds an argument array
 * like the one main receives. The fatal cases run in a child process, whose exit status and error
 * text are compared.
 */
#include <vy/soa/common/ArgParser.h>
#include <vy/testing/Process.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vy::soa::common::ArgParser;

// Parses "prog" followed by args.
void parse(ArgParser& p, std::vector<std::string> args) {
    // The pointers collected below refer to these strings, so the list must not change after this
    // insertion.
    args.insert(args.begin(), "prog");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // Ends the array as main's argv does. The count passed on comes from args and leaves this
    // entry out.
    argv.push_back(nullptr);
    p.Parse(static_cast<std::int32_t>(args.size()), argv.data());
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string service, execution, persistency;
};

// A value is taken unseen: in {"-e", "-p", "path"} the "-p" becomes the execution path, and "path"
// is then skipped as an unknown argument. A trailing option is tolerated only if its field is
// already filled.
TEST(ArgParser, PicksTheManifestOptions) {
    const std::vector<ParseCase> cases = {
        {"no arguments", {}, "", "", ""},
        {"daemon launch", {"-s", "ServiceInstanceManifest.json"}, "ServiceInstanceManifest.json", "", ""},
        {"short forms", {"-s", "si.json", "-e", "em.json", "-p", "pm.json"}, "si.json", "em.json", "pm.json"},
        {"long forms",
         {"--service-instance-manifest", "a", "--execution-manifest", "b", "--persistency-manifest", "c"},
         "a",
         "b",
         "c"},
        {"flag taken as the value of a flag", {"-e", "-p", "path"}, "", "-p", ""},
        {"later occurrence wins", {"-s", "first", "-s", "second"}, "second", "", ""},
        {"unrelated argument skipped", {"-v", "-s", "path"}, "path", "", ""},
        {"equals form not recognised", {"--execution-manifest=em.json", "x"}, "", "", ""},
        {"case-sensitive", {"-S", "a", "--Execution-Manifest", "b"}, "", "", ""},
        {"option as last argument after a value", {"-p", "pm.json", "-p"}, "", "", "pm.json"},
        {"last option with value stops parsing",
         {
             "-e",
             "em.json",
             "-e",
         },
         "",
         "em.json",
         ""},
    };
    for (const auto& c : cases) {
        ArgParser p;
        parse(p, c.args);
        EXPECT_EQ(p.serviceInstanceManifestPath, c.service) << c.name;
        EXPECT_EQ(p.executionManifestPath, c.execution) << c.name;
        EXPECT_EQ(p.persistencyManifestPath, c.persistency) << c.name;
    }
}

TEST(ArgParser, ProgramNameIsNeverExamined) {
    ArgParser p;
    const char* argv[] = {"-s", "x", nullptr};
    p.Parse(2, argv);  // "-s" is argument 0, "x" an unrecognised argument
    EXPECT_EQ(p.serviceInstanceManifestPath, "");
    // With a count of 1 or 0 there is nothing after the program name, so the call returns without
    // touching the fields.
    p.Parse(1, argv);
    p.Parse(0, argv);
    EXPECT_EQ(p.serviceInstanceManifestPath, "");
}

TEST(ArgParser, KeepsValuesAcrossCallsUntilCleared) {
    ArgParser p;
    parse(p, {"-s", "si.json"});
    parse(p, {"-e", "em.json"});
    EXPECT_EQ(p.serviceInstanceManifestPath, "si.json");
    EXPECT_EQ(p.executionManifestPath, "em.json");

    // An earlier call's value lets the option stand alone at the end.
    parse(p, {"-s"});
    EXPECT_EQ(p.serviceInstanceManifestPath, "si.json");

    p.Clear();
    // No known option appears here, so a value that survived Clear would show up in the checks
    // below.
    parse(p, {"-v", "other"});
    EXPECT_EQ(p.serviceInstanceManifestPath, "");
    EXPECT_EQ(p.executionManifestPath, "");
    EXPECT_EQ(p.persistencyManifestPath, "");
}

struct FailCase {
    std::vector<std::string> args;
    std::string message;
};

// Covers a lone option, an empty value, and a trailing option whose own field is empty although
// another is filled. In the last row the empty value ends the process before "-e" is reached. The
// message repeats the spelling used on the command line.
TEST(ArgParser, MissingValueEndsTheProcessWithAMessage) {
    const std::vector<FailCase> cases = {
        {{"--execution-manifest"}, "Arguments to --execution-manifest must be passed to the application.\n"},
        {{"-p", ""}, "Arguments to -p must be passed to the application.\n"},
        {{"-s", "a", "-e"}, "Arguments to -e must be passed to the application.\n"},
        {{"--service-instance-manifest", "", "-e", "x"},
         "Arguments to --service-instance-manifest must be passed to the application.\n"},
    };
    for (const auto& c : cases) {
        // The parser ends the process it runs in, which would otherwise be the test program
        // itself.
        auto r = vy::testing::runInChild([&] {
            ArgParser p;
            parse(p, c.args);
            return 0;  // not reached when the parser ends the process
        });
        ASSERT_FALSE(r.timedOut);
        // The child must have ended through a regular exit. Had Parse returned, the child's exit
        // code would be 0 and the next check would fail.
        EXPECT_TRUE(r.exited) << c.message;
        EXPECT_NE(r.exitCode, 0) << c.message;
        // Compared as a whole, so nothing else may be written to standard error.
        EXPECT_EQ(r.err, c.message);
    }
}

}  // namespace
