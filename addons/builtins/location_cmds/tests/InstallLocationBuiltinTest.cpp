// Each case runs in a process of its own (CTest), so the install location's
// process-wide folders start unset in every one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addons/install_location/InstallLocation.h"
#include "extension_host/Description.h"
#include "extension_host/ExtensionModule.h"
#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"
#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"
#include "vy/testing/NotOneText.h"

namespace {

namespace il = addons::install_location;
using extension_host::BuiltinFunction;
using extension_host::CallResult;
using fl::filesystem::upath;

constexpr const char* kChannel = "addons::registry::addons_install_location_builtin";

// Makes the call as the host would, from a JSON description. The arrays stay owned by call and
// inputs holds bare pointers to them, so call has to live until f.call returns.
CallResult run(const BuiltinFunction& f, const std::string& json) {
    extension_host::CallDescription call = extension_host::parseDescription(json);
    std::vector<const zqArray_tag*> inputs;
    for (const auto& in : call.inputs) inputs.push_back(in.get());
    return f.call(call.nlhs, inputs);
}

std::string text(const upath& p) { return fl::i18n::ustring_to_utf8(p.string()); }

// Gives each case a settings tree in which the folder setting exists but has no value, so the
// folders come only from what the case itself sets. The three functions under test are looked up
// by name in the extension module.
class LocationBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        if (withSettings_) {
            settings::core::setDefaultPreferencesDirectory(u"/home/u/.cfg/R1");
            auto root = settings::core::Settings::createRoot();
            root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
            settings::standalone::setSettingsRoot(root);
        }
        // The getters log their failures at level 0x10; the channel has to let that level through
        // for the capturing case to see them.
        foundation::log::setLevelMask(kChannel, 0x10);
    }

    // Output 1 of a call that must succeed.
    std::string output(const BuiltinFunction& f, const std::string& json) {
        CallResult r = run(f, json);
        EXPECT_FALSE(r.failed) << r.errorId << " " << r.errorText;
        // "<unset>" covers a failed call, a call without outputs and an empty first slot. A setter
        // that succeeds therefore gives "<unset>" too, and the expectation above tells it from a
        // failure.
        return r.failed || r.outputs.empty() || !r.outputs[0] ? "<unset>" : extension_host::toText(r.outputs[0].get());
    }

    // Read in SetUp, so a derived fixture has to change it earlier, in its constructor.
    bool withSettings_ = true;
    BuiltinFunction getInstall_{LOCATION_CMDS, "addons::getFolderToInstall"};
    BuiltinFunction getRegister_{LOCATION_CMDS, "addons::getFolderToRegister"};
    BuiltinFunction set_{LOCATION_CMDS, "addons::setFolderToInstallAndRegister"};
};

TEST_F(LocationBuiltins, SetFoldersAreWhatTheGettersReturn) {
    // A char row vector and a string scalar; the paths take their native form.
    EXPECT_EQ(output(set_, R"({"nlhs": 0, "inputs": [{"class": "char", "text": "/data//addons/"},
                                                  {"class": "string", "strings": ["/reg/R1"]}]})"),
              "<unset>");
    // Read from the install location directly first, so that a setter fault is not mistaken for a
    // getter fault.
    EXPECT_EQ(text(il::getLocationToInstall()), "/data/addons");
    EXPECT_EQ(text(il::getLocationToRegister()), "/reg/R1");
    // The single quotes come from toText and are not part of the folder.
    EXPECT_EQ(output(getInstall_, R"({"nlhs": 1, "inputs": []})"), "'/data/addons'");
    EXPECT_EQ(output(getRegister_, R"({"nlhs": 1, "inputs": []})"), "'/reg/R1'");
    // With no output asked for the slot is still set.
    EXPECT_EQ(output(getInstall_, R"({"nlhs": 0, "inputs": []})"), "'/data/addons'");
}

TEST_F(LocationBuiltins, EmptyTextsAreEmptyPaths) {
    // Starts from folders that are not empty, so the empty result below can only come from the
    // setter.
    il::setInstallationRootAndRegistrationRoot(u"/x", u"/y");
    output(set_, R"({"nlhs": 0, "inputs": [{"class": "char", "text": ""}, {"class": "string", "strings": [""]}]})");
    // The host's record takes the empty path as it is. Only the registration folder would fall
    // back to the default one here.
    EXPECT_EQ(il::getLocationToInstall(), upath());
    EXPECT_EQ(output(getInstall_, R"({"nlhs": 1, "inputs": []})"), "''");
}

TEST_F(LocationBuiltins, CountsAreCheckedInOrderBeforeAnyArgumentIsRead) {
    il::setInstallationRootAndRegistrationRoot(u"/before", u"/before-reg");
    const std::string a = R"({"class": "char", "text": "/a"})";
    // Reading this as a folder would raise an argument error, so the rows that use it prove that
    // the counts are checked first.
    const std::string bad = R"({"class": "double", "data": [1]})";
    // A row may break several rules at once; id names the one that must be reported. Too many
    // outputs comes before any input count, so set_ with one output and no inputs gives kMaxLhsId,
    // not kMinRhsId.
    struct Case {
        BuiltinFunction* f;
        int nlhs;
        std::vector<std::string> inputs;
        const char* id;
    };
    const Case cases[] = {
        {&getInstall_, 2, {}, zq::errors::kMaxLhsId},
        {&getInstall_, 2, {bad}, zq::errors::kMaxLhsId},
        {&getInstall_, 1, {a}, zq::errors::kMaxRhsId},
        {&getRegister_, 2, {}, zq::errors::kMaxLhsId},
        {&getRegister_, 0, {a, a}, zq::errors::kMaxRhsId},
        {&set_, 1, {a, a}, zq::errors::kMaxLhsId},
        {&set_, 1, {}, zq::errors::kMaxLhsId},
        {&set_, 0, {a, a, a}, zq::errors::kMaxRhsId},
        {&set_, 0, {bad, bad, bad}, zq::errors::kMaxRhsId},
        {&set_, 0, {a}, zq::errors::kMinRhsId},
        {&set_, 0, {}, zq::errors::kMinRhsId},
    };
    for (const auto& c : cases) {
        std::string json = "{\"nlhs\": " + std::to_string(c.nlhs) + ", \"inputs\": [";
        // The comma goes before each input but the first, so an empty list gives "[]".
        for (std::size_t i = 0; i < c.inputs.size(); ++i) json += (i ? ", " : "") + c.inputs[i];
        json += "]}";
        SCOPED_TRACE(json);
        CallResult r = run(*c.f, json);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorId, c.id);
        EXPECT_TRUE(r.outputs.empty());
    }
    // None of the refused calls may have reached the install location.
    EXPECT_EQ(text(il::getLocationToInstall()), "/before");
    EXPECT_EQ(text(il::getLocationToRegister()), "/before-reg");
}

TEST_F(LocationBuiltins, ArgumentsThatAreNotOneTextSetNothing) {
    il::setInstallationRootAndRegistrationRoot(u"/before", u"/before-reg");
    const std::string good = R"({"class": "char", "text": "/good"})";
    // Each entry of the shared table holds an argument in JSON and the error identifier expected
    // for it.
    for (const auto& c : vy::testing::kArgumentsThatAreNotOneText) {
        // As the first argument, and as the second after the first was read.
        for (const std::string& json : {"{\"nlhs\": 0, \"inputs\": [" + std::string(c.argument) + ", " + good + "]}",
                                        "{\"nlhs\": 0, \"inputs\": [" + good + ", " + c.argument + "]}"}) {
            SCOPED_TRACE(json);
            CallResult r = run(set_, json);
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.errorId, c.id);
        }
    }
    // This also covers the calls with a good first argument: "/good" must not be set when the
    // second one is refused.
    EXPECT_EQ(text(il::getLocationToInstall()), "/before");
    EXPECT_EQ(text(il::getLocationToRegister()), "/before-reg");
}

// Without a settings tree the install location's single instance cannot be created. Each call
// tries again and fails in the same way, so the calls in one case do not depend on each other.
class LocationBuiltinsWithoutSettings : public LocationBuiltins {
protected:
    LocationBuiltinsWithoutSettings() { withSettings_ = false; }
};

TEST_F(LocationBuiltinsWithoutSettings, AFailingInstallLocationReachesTheHostAndIsLogged) {
    // Has to exist before the calls, as it collects the records they write.
    foundation::log::CaptureSink sink;
    for (BuiltinFunction* getter : {&getInstall_, &getRegister_}) {
        CallResult r = run(*getter, R"({"nlhs": 1, "inputs": []})");
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, "Unable to fetch settings root");
        EXPECT_TRUE(r.outputs.empty());
    }
    // The setter logs nothing on this channel when it fails. The error still reaches the host
    // because it arises while the instance is created, before the code that catches and logs
    // failures of the change itself.
    CallResult r =
        run(set_, R"({"nlhs": 0, "inputs": [{"class": "char", "text": "/a"}, {"class": "char", "text": "/b"}]})");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorText, "Unable to fetch settings root");
    // The getters keep their record of what ended them; count errors too.
    run(getInstall_, R"({"nlhs": 2, "inputs": []})");
    std::vector<std::string> caught;
    // rfind from position 0 matches only at the start of the text, which leaves out other records
    // of the channel, such as traces.
    for (const auto& t : sink.texts(kChannel))
        if (t.rfind("Exception caught: ", 0) == 0) caught.push_back(t);
    // One record for each getter and one for the count error. An ASSERT, because the lines below
    // index up to caught[2].
    ASSERT_EQ(caught.size(), 3u);
    EXPECT_NE(caught[0].find("Unable to fetch settings root"), std::string::npos) << caught[0];
    EXPECT_NE(caught[2].find(zq::errors::kMaxLhsText), std::string::npos) << caught[2];
}

}  // namespace
