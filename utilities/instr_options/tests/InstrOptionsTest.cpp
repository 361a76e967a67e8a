/*
 * Feeds option texts through real files to both readers and compares the results. Each test is a
 * table of cases: the fixture writes a case to a new file in a temporary folder and hands its path
 * to the reader, with the text traced so that a failure names its case. Missing files and a folder
 * in place of a file are tried besides the tables. Maps are filled before the call, so that
 * entries left over from the caller would be noticed.
 */
#include "coder/xcp/InstrOptions.h"

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vy/testing/TempDir.h"

namespace {

using coder::xcp::getPortFromJsonFile;
using coder::xcp::getSectionIDMapFromJsonFile;
using SectionMap = std::map<unsigned int, unsigned int>;

class OptionFiles : public ::testing::Test {
protected:
    // Numbers the files options1.json, options2.json and so on, so no case sees the text of
    // another. The temporary stream is closed at the end of its statement, before the path is
    // returned, so the reader finds the whole text.
    std::string write(const std::string& text) {
        const std::string path = dir_ / ("options" + std::to_string(++count_) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string write(const nlohmann::json& value) { return write(value.dump()); }

    // A new fixture object is built for each test, so the folder is new and the count starts again
    // from 0.
    vy::testing::TempDir dir_{"instr_options"};
    int count_ = 0;
};

TEST_F(OptionFiles, PortIsTakenOnlyAsAnIntegerFrom1To65535) {
    struct Case {
        std::string text;
        std::uint16_t port;
    };
    // The cases run from accepted values over broken or wrongly shaped JSON to wrong types and
    // ranges. Several would give a plausible port if the number were merely cut to 16 bits: 70000
    // would become 4464, and 18446744073709551615 would become 65535. 8080.0 is refused although
    // it is whole, because the parser stores it as a floating-point number. An explicit 17725
    // looks the same as the fallback.
    const Case cases[] = {
        {nlohmann::json{{"TCPPort", 5555}}.dump(), 5555},
        {nlohmann::json{{"TCPPort", 1}}.dump(), 1},
        {nlohmann::json{{"TCPPort", 65535}, {"Other", "x"}}.dump(), 65535},
        {nlohmann::json{{"TCPPort", 17725}}.dump(), 17725},
        {R"({"TCPPort": 6000} trailing text {)", 6000},
        {R"({"TCPPort": 6001}{"TCPPort": 6002})", 6001},
        {"", 17725},
        {"not json", 17725},
        {R"({"TCPPort": 5555)", 17725},
        {"[5555]", 17725},
        {"5555", 17725},
        {R"({"Port": 5555})", 17725},
        {R"({"TCPPort": "5555"})", 17725},
        {R"({"TCPPort": null})", 17725},
        {R"({"TCPPort": [5555]})", 17725},
        {R"({"TCPPort": 0})", 17725},
        {R"({"TCPPort": 65536})", 17725},
        {R"({"TCPPort": 70000})", 17725},
        {R"({"TCPPort": -1})", 17725},
        {R"({"TCPPort": 8080.9})", 17725},
        {R"({"TCPPort": 8080.0})", 17725},
        {R"({"TCPPort": true})", 17725},
        {R"({"TCPPort": 18446744073709551615})", 17725},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(getPortFromJsonFile(write(c.text)), c.port);
    }
    EXPECT_EQ(getPortFromJsonFile(dir_ / "missing.json"), 17725);
    // A folder can be opened as a stream on Linux and fails only when read, so this takes another
    // way to the fallback than the missing file.
    EXPECT_EQ(getPortFromJsonFile(dir_.path()), 17725);
}

TEST_F(OptionFiles, SectionMapsThatAreRead) {
    struct Case {
        std::string text;
        SectionMap expected;
    };
    // In these initializers {10, 11} becomes a JSON array, while a list of pairs that start with a
    // string becomes an object. With two tasks, section 10 goes to thread 5 and section 11 to
    // thread 6; the key of the map is the thread.
    const Case cases[] = {
        {nlohmann::json{{"NumTasks", 1}, {"SectionIDs", 3}, {"ThreadIDs", 7}}.dump(), {{7, 3}}},
        {nlohmann::json{{"NumTasks", 2}, {"SectionIDs", {10, 11}}, {"ThreadIDs", {5, 6}}}.dump(), {{5, 10}, {6, 11}}},
        // A thread that comes again keeps its last section.
        {nlohmann::json{{"NumTasks", 2}, {"SectionIDs", {10, 11}}, {"ThreadIDs", {5, 5}}}.dump(), {{5, 11}}},
        // Elements past NumTasks are not read.
        {R"({"NumTasks": 2, "SectionIDs": [1, 2, "x"], "ThreadIDs": [3, 4, 5, 6], "Extra": 0})", {{3, 1}, {4, 2}}},
        {R"({"NumTasks": 1, "SectionIDs": 4294967295, "ThreadIDs": 0})", {{0, 4294967295u}}},
        {R"({"NumTasks": 1, "SectionIDs": 1, "ThreadIDs": 2} garbage)", {{2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The old entry 99 must vanish, since the comparison is with the whole map.
        SectionMap map{{99, 99}};
        EXPECT_TRUE(getSectionIDMapFromJsonFile(write(c.text), map));
        EXPECT_EQ(map, c.expected);
    }
}

TEST_F(OptionFiles, SectionMapFailuresLeaveTheMapEmpty) {
    // The cases cover missing members, plain numbers and arrays in the wrong place for the task
    // count, arrays that are too short, and values of the wrong type or range. Where only the
    // second element is bad, as in [1, "2"], the pair 3 to 1 has already been stored when the
    // reader fails, so these cases need the map cleared afterwards as well. 4294967296 would pass
    // as 0 if it were cut to 32 bits.
    const std::string cases[] = {
        "",
        "not json",
        "[1, 2]",
        R"({"SectionIDs": 3, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": 3})",
        R"({"NumTasks": 0, "SectionIDs": 3, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": [3], "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": 3, "ThreadIDs": [7]})",
        R"({"NumTasks": 3, "SectionIDs": [1, 2], "ThreadIDs": [3, 4]})",
        R"({"NumTasks": 2, "SectionIDs": [1, 2], "ThreadIDs": [3]})",
        R"({"NumTasks": 2, "SectionIDs": 1, "ThreadIDs": 3})",
        R"({"NumTasks": 2, "SectionIDs": [1, "2"], "ThreadIDs": [3, 4]})",
        R"({"NumTasks": 2, "SectionIDs": [1, 2], "ThreadIDs": [3, null]})",
        R"({"NumTasks": "1", "SectionIDs": 3, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": -3, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": 3.5, "ThreadIDs": 7})",
        R"({"NumTasks": 1, "SectionIDs": 3, "ThreadIDs": true})",
        R"({"NumTasks": 1, "SectionIDs": 4294967296, "ThreadIDs": 7})",
        R"({"NumTasks": 2, "SectionIDs": [1, 2], "ThreadIDs": [3, 4294967296]})",
        R"({"NumTasks": true, "SectionIDs": 3, "ThreadIDs": 7})",
        R"({"NumTasks": 4294967297, "SectionIDs": [1, 2], "ThreadIDs": [3, 4]})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        SectionMap map{{1, 2}, {3, 4}};
        EXPECT_FALSE(getSectionIDMapFromJsonFile(write(text), map));
        EXPECT_TRUE(map.empty());
    }
    SectionMap map{{1, 2}};
    EXPECT_FALSE(getSectionIDMapFromJsonFile(dir_ / "missing.json", map));
    EXPECT_TRUE(map.empty());
    // Filled again, because the call before has emptied the map and the next check would otherwise
    // prove nothing.
    map = {{1, 2}};
    EXPECT_FALSE(getSectionIDMapFromJsonFile(dir_.path(), map));
    EXPECT_TRUE(map.empty());
}

}  // namespace
