/*
 * Exercises manifest reading from opening a file to converting its contents into scalars, log
 * settings, service ports and persistency pairs. The fixture writes each JSON text to its own file
 * and opens it, and the tests then query the result with getValue. Failures are treated
 * differently by layer: opening returns an error, getValue answers with defaults or empty maps,
 * and Converter, tested directly on a property tree, throws. Tables of cases cover the fallback
 * and number rules.
 */
#include <ara/core/posix_error_domain.h>
#include <ara/manifestreader/manifest.h>
#include <vy/testing/TempDir.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ara::manifestreader;
using vy::testing::TempDir;
using vy::testing::writeFile;

// GoogleTest builds a new fixture object for each test, so the counter restarts and the first file
// opened in a test is m1.json. Two tests below rely on that name.
class ManifestReader : public ::testing::Test {
protected:
    // Writes json to a fresh file and opens it (the test fails if it does not open).
    std::unique_ptr<Manifest> open(const std::string& json) {
        // The number is raised before use, giving m1.json, m2.json and so on, so a test that opens
        // manifests in a loop does not overwrite earlier ones.
        const std::string path = dir_ / ("m" + std::to_string(++count_) + ".json");
        writeFile(path, json);
        auto r = OpenManifest(path);
        EXPECT_TRUE(r.HasValue()) << json;
        // Null lets the caller's ASSERT_TRUE on the pointer end the test before it is
        // dereferenced.
        if (!r.HasValue()) return nullptr;
        // The manifest is held by a unique_ptr, which cannot be copied, so the result is turned
        // into an rvalue to move it out.
        return std::move(r).Value();
    }
    TempDir dir_{"manifest"};
    int count_ = 0;
};

TEST_F(ManifestReader, FailingToOpenIsPosixErrorTwoWhateverTheCause) {
    writeFile(dir_ / "bad.json", "{\"Process\": {");
    writeFile(dir_ / "empty.json", "");
    // Five different causes share one error: a file that does not exist, JSON that breaks off, an
    // empty file, a directory and an empty path. Callers cannot tell them apart by the code.
    const std::vector<std::string> paths = {dir_ / "missing.json", dir_ / "bad.json", dir_ / "empty.json", dir_.path(),
                                            ""};
    for (const auto& path : paths) {
        const auto r = OpenManifest(path);
        ASSERT_FALSE(r.HasValue()) << path;
        EXPECT_EQ(r.Error().Value(), 2) << path;
        EXPECT_EQ(r.Error().SupportData(), 0);
        EXPECT_STREQ(r.Error().Domain().Name(), "Posix");
        // Compares addresses, not just names: the error must refer to the very domain object that
        // GetPosixErrorDomain returns.
        EXPECT_EQ(&r.Error().Domain(), &ara::core::GetPosixErrorDomain());
        EXPECT_THROW((void)r.Value(), ara::core::ResultException);
    }
}

// The reader recurses per level: input nested far beyond any manifest is
// refused instead of overflowing the stack.
TEST_F(ManifestReader, NestingBeyondFiveHundredTwelveLevelsIsRefused) {
    // Builds balanced arrays, so nested(3) is "[[[]]]". Such input is valid JSON, which leaves its
    // depth as the reason for refusing it.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    writeFile(dir_ / "deep.json", std::string(80000, '['));
    writeFile(dir_ / "limit.json", nested(513));
    // The enclosing object plus 511 arrays makes 512 levels, right at the limit. The text in "a"
    // adds seven brackets and an escaped quote; counting those brackets, or taking the quote for
    // the end of the text, would push the depth past the limit.
    writeFile(dir_ / "within.json", "{\"a\": \"[[[[\\\"[[[\", \"b\": " + nested(511) + "}");
    for (const char* name : {"deep.json", "limit.json"}) {
        const auto r = OpenManifest(dir_ / name);
        ASSERT_FALSE(r.HasValue()) << name;
        EXPECT_EQ(r.Error().Value(), 2);
    }
    EXPECT_TRUE(OpenManifest(dir_ / "within.json").HasValue()) << "brackets inside texts do not count";
}

TEST_F(ManifestReader, PathAndKeyViewsNeedNoTerminator) {
    // Opened for its side effect of writing m1.json, which is opened again below through a view.
    ASSERT_TRUE(open(R"({"Process": {"Name": "pump", "NameX": "wrong"}})"));
    const std::string path = dir_ / "m1.json";
    const std::string padded = path + "-not-this-file";
    // The view ends in the middle of a longer string. Code that treated its data as a C string
    // would look for "m1.json-not-this-file" and fail to open it.
    auto r = OpenManifest(ara::core::StringView(padded.data(), path.size()));
    ASSERT_TRUE(r.HasValue());
    EXPECT_EQ(r.Value()->path(), path);
    const std::string key = "Process.NameX";
    // Cutting off the last character leaves "Process.Name". Reading beyond the view would find the
    // neighbouring "NameX" and return "wrong".
    EXPECT_EQ(r.Value()->getValue<std::string>(ara::core::StringView(key.data(), key.size() - 1)).Value(), "pump");
}

TEST_F(ManifestReader, ConstructorThrowsTheJsonReadersError) {
    // Constructing a Manifest directly reports failure by exception, whereas OpenManifest returns
    // the failure as an error in its result. The exception type is left open here.
    EXPECT_ANY_THROW(Manifest(dir_ / "missing.json"));
    writeFile(dir_ / "bad.json", "[1,");
    EXPECT_ANY_THROW(Manifest(dir_ / "bad.json"));
}

TEST_F(ManifestReader, ScalarsAtDottedKeys) {
    // Dots in a key step down one object level. A value can be asked for in more than one type, as
    // "Count" is read both as the text "42" and as the integer 42, and a boolean may be written as
    // true or as "0".
    auto m = open(R"({"Process": {"Name": "pump", "Count": 42, "Ratio": 0.5, "On": true, "Off": "0"},
                      "Top": "level"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), dir_ / "m1.json");
    EXPECT_EQ(m->getValue<std::string>("Process.Name").Value(), "pump");
    EXPECT_EQ(m->getValue<std::string>("Process.Count").Value(), "42");  // numbers keep their text
    EXPECT_EQ(m->getValue<std::string>("Top").Value(), "level");
    EXPECT_EQ(m->getValue<int>("Process.Count").Value(), 42);
    EXPECT_FLOAT_EQ(m->getValue<float>("Process.Ratio").Value(), 0.5f);
    EXPECT_TRUE(m->getValue<bool>("Process.On").Value());
    EXPECT_FALSE(m->getValue<bool>("Process.Off").Value());
}

TEST_F(ManifestReader, MissingOrUnconvertibleScalarGivesTheDefault) {
    // "12x" starts with a number but does not convert as a whole, so it must give 0 and not 12.
    auto m = open(R"({"Process": {"Name": "pump", "Count": "12x"}})");
    ASSERT_TRUE(m);
    const auto missing = m->getValue<std::string>("Process.Nothing");
    ASSERT_TRUE(missing.HasValue());  // never an error
    EXPECT_EQ(missing.Value(), "");
    EXPECT_EQ(m->getValue<int>("Process.Count").Value(), 0);
    EXPECT_EQ(m->getValue<int>("Process.Name").Value(), 0);
    EXPECT_FALSE(m->getValue<bool>("Process.Name").Value());
    // A key whose parent object is missing as well behaves like a missing member.
    EXPECT_EQ(m->getValue<float>("Nope.Deeper").Value(), 0.0f);
}

// The initializers of expected follow the field order appId, appDescription, defaultLogLevel,
// logMode, logFilePath.
struct LogInfoCase {
    const char* name;
    std::string process;  // members of "Process"
    AppLogInfo expected;
};

TEST_F(ManifestReader, LogSettingsFallBackToTheirSecondKeys) {
    // Each setting falls back on its own, when its first key is missing or holds an empty text.
    // With "DefaultLogLevel" empty and "LogTraceDefaultLogLevel" set to "Info", the level is
    // "Info" while the other four stay empty.
    const std::vector<LogInfoCase> cases = {
        {"first keys",
         R"("ApplicationID": "PUMP", "LogDescription": "pump app", "DefaultLogLevel": "Info",
            "LogMode": "Console", "LogFilePath": "/tmp/x.dlt")",
         {"PUMP", "pump app", "Info", "Console", "/tmp/x.dlt"}},
        {"second keys",
         R"("LogTraceProcessId": "ALT", "LogTraceProcessDesc": "alt", "LogTraceDefaultLogLevel": "Debug",
            "LogTraceLogMode": "File", "LogTraceFilePath": "f.dlt")",
         {"ALT", "alt", "Debug", "File", "f.dlt"}},
        {"empty first key falls back",
         R"("DefaultLogLevel": "", "LogTraceDefaultLogLevel": "Info")",
         {"", "", "Info", "", ""}},
        {"first key wins over second", R"("LogMode": "File", "LogTraceLogMode": "Network")", {"", "", "", "File", ""}},
        {"both missing", R"("Name": "x")", {"", "", "", "", ""}},
        {"both empty", R"("ApplicationID": "", "LogTraceProcessId": "")", {"", "", "", "", ""}},
        // The tree keeps repeated members apart; a lookup finds the first.
        {"repeated key, first occurrence",
         R"("ApplicationID": "ONE", "ApplicationID": "TWO")",
         {"ONE", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        auto m = open("{\"Process\": {" + c.process + "}}");
        ASSERT_TRUE(m) << c.name;
        const AppLogInfo info = m->getValue<AppLogInfo>("").Value();
        EXPECT_EQ(info.appId, c.expected.appId) << c.name;
        EXPECT_EQ(info.appDescription, c.expected.appDescription) << c.name;
        EXPECT_EQ(info.defaultLogLevel, c.expected.defaultLogLevel) << c.name;
        EXPECT_EQ(info.logMode, c.expected.logMode) << c.name;
        EXPECT_EQ(info.logFilePath, c.expected.logFilePath) << c.name;
    }
}

TEST_F(ManifestReader, LogSettingsOfAManifestWithoutProcessAreEmpty) {
    auto m = open("[]");
    ASSERT_TRUE(m);
    const AppLogInfo info = m->getValue<AppLogInfo>("ignored.key").Value();
    // The joined text is empty exactly when all five fields are, so one comparison covers them.
    EXPECT_EQ(info.appId + info.appDescription + info.defaultLogLevel + info.logMode + info.logFilePath, "");
}

// Puts the given members into a single required port, "Req". The other two sections are empty but
// must be present, because a manifest lacking one of them yields three empty maps, and then
// nothing about the port could be checked.
std::string serviceManifest(const std::string& requiredPortMembers) {
    return R"({"RequiredPorts": {"Req": {)" + requiredPortMembers +
           R"(}}, "ProvidedPorts": {}, "InstanceSpecifierToInstanceIdentifiers": {}})";
}

TEST_F(ManifestReader, ServiceBindingsIdsAndInstanceIdentifiers) {
    auto m = open(R"({
      "RequiredPorts": {
        "Speed": {"DomainId": "3", "ServiceID": "0x1234", "MajorVersion": "2", "MinorVersion": 17,
                  "Binding": ["SOMEIP", "DDS"]}
      },
      "ProvidedPorts": {
        "Brake": {"ServiceID": "", "Binding": []},
        "Accel": {"DomainId": "", "ServiceID": "9", "MajorVersion": 255, "MinorVersion": "4294967295",
                  "Binding": ["DDS"]}
      },
      "InstanceSpecifierToInstanceIdentifiers": {
        "App/Port1": {"InstanceIdentifiers": ["a"]},
        "App/Port2": {"InstanceIdentifiers": ["b", "c"]},
        "App/None": {"InstanceIdentifiers": []}
      }})");
    ASSERT_TRUE(m);
    const ServiceManifestInfo info = m->getValue<ServiceManifestInfo>("").Value();

    ASSERT_EQ(info.requiredPorts.size(), 1u);
    // The binding is a tuple: domain id, binding names, service id, then version. The service id
    // stays as text, so "0x1234" is not turned into a number.
    const PortBinding& speed = info.requiredPorts.at("Speed");
    EXPECT_EQ(std::get<0>(speed), "3");
    EXPECT_EQ(std::get<1>(speed), (std::vector<std::string>{"SOMEIP", "DDS"}));
    EXPECT_EQ(std::get<2>(speed), "0x1234");
    // A version is major first, then minor. One is given as a string and the other as a number,
    // and both are accepted.
    EXPECT_EQ(std::get<3>(speed), PortVersion(2, 17));

    ASSERT_EQ(info.providedPorts.size(), 2u);
    const PortBinding& brake = info.providedPorts.at("Brake");
    // The two ids treat an empty text differently: an empty service id becomes "0", while an empty
    // domain id is kept and "0" stands in for a missing one.
    EXPECT_EQ(std::get<0>(brake), "0");  // missing domain id
    EXPECT_TRUE(std::get<1>(brake).empty());
    EXPECT_EQ(std::get<2>(brake), "0");  // empty service id
    EXPECT_EQ(std::get<3>(brake), PortVersion(0, 0));
    const PortBinding& accel = info.providedPorts.at("Accel");
    EXPECT_EQ(std::get<0>(accel), "");  // an empty domain id stays empty
    // These are the largest values accepted: 255 for major and 4294967295 for minor.
    EXPECT_EQ(std::get<3>(accel), PortVersion(255, 4294967295u));

    ASSERT_EQ(info.instanceIds.size(), 3u);
    EXPECT_EQ(info.instanceIds.at("App/Port1"), std::vector<std::string>{"a"});
    EXPECT_EQ(info.instanceIds.at("App/Port2"), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(info.instanceIds.at("App/None").empty());
    EXPECT_EQ(info.instanceIds.begin()->first, "App/None");  // byte-wise key order
}

struct VersionCase {
    std::string member;  // "MajorVersion"/"MinorVersion" members as JSON, or empty
    unsigned major;
    std::uint32_t minor;
};

TEST_F(ManifestReader, VersionTextsThatAreAndAreNotNumbers) {
    // Surrounding white space and leading zeros are accepted. A sign, trailing characters, an
    // empty text or a number that is too large gives 0, with no wrapping or clamping: a major
    // version of "300" must not become 44, the remainder modulo 256, nor 255. Major and minor are
    // judged separately, so one being absent or bad leaves the other intact.
    const std::vector<VersionCase> cases = {
        {R"("MajorVersion": "7")", 7, 0},
        {R"("MajorVersion": " 7 ")", 7, 0},
        {R"("MajorVersion": 7, "MinorVersion": "\t12\n")", 7, 12},
        {R"("MajorVersion": "007")", 7, 0},
        {R"("MajorVersion": "300")", 0, 0},
        {R"("MajorVersion": "256")", 0, 0},
        {R"("MajorVersion": "1.0")", 0, 0},
        {R"("MajorVersion": "7x")", 0, 0},
        {R"("MajorVersion": "-1", "MinorVersion": "-1")", 0, 0},
        {R"("MajorVersion": "+7")", 0, 0},
        {R"("MajorVersion": "", "MinorVersion": " ")", 0, 0},
        {R"("MinorVersion": "4294967296")", 0, 0},
        {R"("MinorVersion": "99999999999999999999999")", 0, 0},
        {R"("MinorVersion": "4294967295")", 0, 4294967295u},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        // "Binding" is added to each case because a port without it would empty all the maps. The
        // comma is added just when a member precedes it, since a leading comma would be invalid
        // JSON.
        const std::string members = c.member.empty() ? R"("Binding": [])" : c.member + R"(, "Binding": [])";
        auto m = open(serviceManifest(members));
        ASSERT_TRUE(m) << c.member;
        const auto info = m->getValue<ServiceManifestInfo>("").Value();
        // Checked before at(), which throws for a missing key and would hide which case failed.
        ASSERT_EQ(info.requiredPorts.count("Req"), 1u) << c.member;
        const PortVersion v = std::get<3>(info.requiredPorts.at("Req"));
        EXPECT_EQ(v.first, c.major) << c.member;
        EXPECT_EQ(v.second, c.minor) << c.member;
    }
}

TEST_F(ManifestReader, IncompleteServiceManifestYieldsThreeEmptyMaps) {
    // Reading is all or nothing: one missing section, one port without "Binding" or one specifier
    // without "InstanceIdentifiers" discards the parts that could be read too.
    const std::vector<std::string> manifests = {
        serviceManifest(R"("DomainId": "1")"),  // a port without "Binding"
        R"({"RequiredPorts": {}, "ProvidedPorts": {}})",
        R"({"RequiredPorts": {}, "InstanceSpecifierToInstanceIdentifiers": {}})",
        R"({"RequiredPorts": {}, "ProvidedPorts": {},
            "InstanceSpecifierToInstanceIdentifiers": {"App/P": {"Ids": []}}})",
        "{}",
    };
    for (const auto& json : manifests) {
        auto m = open(json);
        ASSERT_TRUE(m);
        const auto r = m->getValue<ServiceManifestInfo>("");
        // The call itself still succeeds, so a caller sees an incomplete manifest as one without
        // ports, not as an error.
        ASSERT_TRUE(r.HasValue());
        EXPECT_TRUE(r.Value().requiredPorts.empty()) << json;
        EXPECT_TRUE(r.Value().providedPorts.empty()) << json;
        EXPECT_TRUE(r.Value().instanceIds.empty()) << json;
    }
}

// The tree keeps repeated and nameless members apart; the maps keep the last.
TEST_F(ManifestReader, RepeatedPortNamesAndArraysResolveToTheLastMember) {
    // A property tree stores array elements as children with an empty name. Both required ports
    // therefore map to the key "", and the second, with service id "2", replaces the first. This
    // is the reverse of the log settings, where a lookup finds the first of two equal keys.
    auto m = open(R"({
      "RequiredPorts": [{"ServiceID": "1", "Binding": []}, {"ServiceID": "2", "Binding": []}],
      "ProvidedPorts": {"P": {"ServiceID": "first", "Binding": []}, "P": {"ServiceID": "second", "Binding": []}},
      "InstanceSpecifierToInstanceIdentifiers": {"S": {"InstanceIdentifiers": ["x"]},
                                                 "S": {"InstanceIdentifiers": ["y"]}}})");
    ASSERT_TRUE(m);
    const auto info = m->getValue<ServiceManifestInfo>("").Value();
    ASSERT_EQ(info.requiredPorts.size(), 1u);
    EXPECT_EQ(std::get<2>(info.requiredPorts.at("")), "2");
    ASSERT_EQ(info.providedPorts.size(), 1u);
    EXPECT_EQ(std::get<2>(info.providedPorts.at("P")), "second");
    EXPECT_EQ(info.instanceIds.at("S"), std::vector<std::string>{"y"});
}

TEST(Converter, FillsMapsFromAnyKeyReplacingExistingEntries) {
    std::istringstream json(R"({"Other": {"Port": {"Binding": ["X"]}},
                                "Ids": {"A/B": {"InstanceIdentifiers": ["1", "2"]}}})");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(json, tree);
    const Converter converter("", &tree);

    // Starts with filled entries to show both effects: the list of "A/B" is replaced, not
    // extended, and "keep" survives because the tree does not mention it.
    InstanceIdsMap ids{{"A/B", {"old"}}, {"keep", {"k"}}};
    converter.getIdsMap("Ids", ids);
    EXPECT_EQ(ids, (InstanceIdsMap{{"A/B", {"1", "2"}}, {"keep", {"k"}}}));

    PortBindingsMap bindings;
    converter.getBindingsMap("Other", bindings);
    ASSERT_EQ(bindings.count("Port"), 1u);
    EXPECT_EQ(std::get<1>(bindings.at("Port")), std::vector<std::string>{"X"});

    // Called directly, the converter lets the property tree's exceptions through, where getValue
    // gives empty maps for the same kind of gap.
    EXPECT_THROW(converter.getIdsMap("Missing", ids), boost::property_tree::ptree_bad_path);
    // "Ids" exists, but its entry has no "Binding", which counts as a bad path just like a missing
    // section.
    EXPECT_THROW(converter.getBindingsMap("Ids", bindings), boost::property_tree::ptree_bad_path);
    // An array node has children but no text of its own. That cannot be converted to an int and
    // throws, while the string conversion on the next line gives the empty text.
    EXPECT_THROW((void)static_cast<int>(Converter("Other.Port.Binding", &tree)), boost::property_tree::ptree_bad_data);
    EXPECT_EQ(static_cast<std::string>(Converter("Ids.A/B.InstanceIdentifiers", &tree)), "");
}

TEST_F(ManifestReader, PersistencyPairsGroupedBySpecifierInManifestOrder) {
    // Pairs are collected in a list per specifier, so a repeated key is kept and not overwritten:
    // "speed" appears twice under "App/Kvs", first as 300 and then as 7. An entry of another
    // specifier in between does not disturb the order.
    auto m = open(R"({"PersistencyKeyValuePairs": [
        {"InstanceSpecifier": "App/Kvs", "Key": "speed", "ValueType": "uint16_t", "Value": 300},
        {"InstanceSpecifier": "App/Other", "Key": "on", "ValueType": "bool", "Value": true},
        {"InstanceSpecifier": "App/Kvs", "Key": "name", "ValueType": "string", "Value": "x"},
        {"InstanceSpecifier": "App/Kvs", "Key": "speed", "ValueType": "uint8_t", "Value": 7}
      ]})");
    ASSERT_TRUE(m);
    const auto kv = m->getValue<PersistencyInstallKeyValues>("").Value().keyValuePairs;
    ASSERT_EQ(kv.size(), 2u);
    using Pairs = std::vector<std::pair<std::string, EncodedManifestValue>>;
    // The "string" entry keeps its place with an empty value, as its type has no encoding.
    EXPECT_EQ(kv.at("App/Kvs"), (Pairs{{"speed", "LAEl"}, {"name", ""}, {"speed", "Bwl"}}));
    EXPECT_EQ(kv.at("App/Other"), (Pairs{{"on", "AQl"}}));
}

TEST_F(ManifestReader, IncompletePersistencyManifestYieldsNoPairs) {
    // A missing list, an entry without "Key" or "InstanceSpecifier" and a list that is simply
    // empty all end in a successful result with no pairs, so callers cannot tell these apart.
    const std::vector<std::string> manifests = {
        R"({"Other": []})",
        R"({"PersistencyKeyValuePairs": [{"InstanceSpecifier": "A", "ValueType": "bool", "Value": true}]})",
        R"({"PersistencyKeyValuePairs": [{"Key": "k", "ValueType": "bool", "Value": true}]})",
        R"({"PersistencyKeyValuePairs": []})",
    };
    for (const auto& json : manifests) {
        auto m = open(json);
        ASSERT_TRUE(m);
        const auto r = m->getValue<PersistencyInstallKeyValues>("");
        ASSERT_TRUE(r.HasValue());
        EXPECT_TRUE(r.Value().keyValuePairs.empty()) << json;
    }
}

}  // namespace
