// The built-ins loaded as the host's function table loads them, over the
// real registry on the in-process registration framework; effects are read
// from the framework's call log and state. Each case runs in a process of
// its own (CTest).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvantis/PackageRegistry/PackageRegistry.h"
#include "addons/AddOnManagementMetadata.h"
#include "addons/install_location/InstallLocation.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "extension_host/Description.h"
#include "extension_host/ExtensionModule.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/json/Value.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/usm/scoped_singletons.h"
#include "hxutil/contextmgr/ContextRegistry.h"
#include "qel/Engine.h"
#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"
#include "vy/testing/TempDir.h"
#include "vy/testing/NotOneText.h"

namespace {

using extension_host::BuiltinFunction;
using extension_host::CallResult;

constexpr const char* kNotBoolean = "addons:registry:EnabledParameterNotBoolean";
constexpr const char* kFailed = "addons:registry:OperationFailed";

// Compared as a whole vector, so the order counts as well as the names. "callback" is absent
// because it belongs to the nested documentation struct.
const std::vector<std::string> kFields = {"identifier",    "version",          "name",
                                          "registrationRoot", "installationRoot", "enabled",
                                          "installedDate", "isEnableDisableSupported", "addOnType",
                                          "includedAppIds", "codeFiles",        "documentation"};

// Builds the JSON description of a char argument. Quotes and backslashes get a backslash in front,
// so a"b is written as a\"b; control characters are not escaped, so callers must not pass them.
std::string charText(const std::string& s) {
    std::string out = "{\"class\": \"char\", \"text\": \"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"}";
}

const std::string kTrue = R"({"class": "logical", "data": [true]})";
const std::string kFalse = R"({"class": "logical", "data": [false]})";

// The inputs are already JSON texts and are joined as they are, which lets a test pass malformed
// argument kinds such as null. With no inputs the result is {"nlhs": 0, "inputs": []}.
std::string call(int nlhs, const std::vector<std::string>& inputs) {
    std::string json = "{\"nlhs\": " + std::to_string(nlhs) + ", \"inputs\": [";
    for (std::size_t i = 0; i < inputs.size(); ++i) json += (i ? ", " : "") + inputs[i];
    return json + "]}";
}

CallResult run(const BuiltinFunction& f, const std::string& json) {
    extension_host::CallDescription d = extension_host::parseDescription(json);
    std::vector<const zqArray_tag*> inputs;
    // These are borrowed pointers into d, which therefore has to stay alive until the call has
    // returned.
    for (const auto& in : d.inputs) inputs.push_back(in.get());
    return f.call(d.nlhs, inputs);
}

std::string field(const zqArray_tag* s, std::size_t index, const std::string& name) {
    const zqArray_tag* v = zqGetFieldByNumber(s, index, zqGetFieldNumber(s, name.c_str()));
    // A field that was never set reads as a null pointer and gets its own marker, so a test can
    // tell it from an empty text.
    return v == nullptr ? "<unset>" : extension_host::toText(v);
}

std::vector<std::string> fieldNames(const zqArray_tag* s) {
    std::vector<std::string> out;
    for (int i = 0; i < zqGetNumberOfFields(s); ++i) out.push_back(zqGetFieldNameByNumber(s, i));
    return out;
}

// The index the package-manager add-ons are read under when no engine
// context is chosen.
Corvantis::pkq::cppmicroservicebridge::PKQIndex packageIndex() {
    using namespace hxutil::contextmgr;
    Corvantis::pkq::cppmicroservicebridge::PKQIndex index;
    // All three members are derived from UndefinedQelID, and the flags are computed by comparison
    // rather than written as constants. The negated less-than means "equal to or above" the
    // blessed identifier.
    index.qelId = v1::UndefinedQelID.getQelIDAsSize_t();
    index.isBlessed = v1::UndefinedQelID == v1::BlessedQelID;
    index.isAtOrAboveBlessed = !(v1::UndefinedQelID < v1::BlessedQelID);
    return index;
}

// Describes one add-on to put on disk. The defaults let a test write {"A", "1"} for an add-on with
// no included apps and no documentation.
struct Spec {
    std::string id;
    std::string version;
    std::vector<std::string> included = {};
    std::string callback = "";
};

class RegistryBuiltins : public ::testing::Test {
protected:
    RegistryBuiltins() {
        ::mkdir((dir_ / "install").c_str(), 0755);
        // The preferences directory and the settings root are in place before the framework starts
        // and before any built-in is called.
        settings::core::setDefaultPreferencesDirectory(fl::i18n::utf8_to_ustring(dir_ / "prefs/R1"));
        auto root = settings::core::Settings::createRoot();
        root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
        settings::standalone::setSettingsRoot(root);
        // The framework must be started first, because publishing the extension points below needs
        // its bundle context.
        foundation::cppmicroservices::startFramework();
        fw_ = epfwk::makeExtensionPointsFramework();
        registration_ = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), fw_);
        // The host's engine, whose package manager knows no add-ons.
        engine_ = std::make_shared<qel::QEL>(boost::make_shared<cmddistributor::CmdDistributor>("QelEngine"));
        qel::Factory::setCurrentLocalQEL(engine_);
        // Registered under the same index that packageIndex() computes for the case of no chosen
        // engine context; the destructor uses that index again to remove it.
        Corvantis::PackageRegistry::SetPackageRegistrar(packageIndex(), packages_);
        // Uses the channel name and mask value that logCaught passes, so the log line for a caught
        // registry failure is exercised too.
        foundation::log::setLevelMask("addons::registry::AddOnsRegistryBuiltin", 0x10);
    }
    ~RegistryBuiltins() override {
        // Undoes the constructor's global settings: the current engine and the package registrar
        // are cleared first, and the framework is stopped last.
        qel::Factory::setCurrentLocalQEL(nullptr);
        Corvantis::PackageRegistry::SetPackageRegistrar(packageIndex(), nullptr);
        foundation::cppmicroservices::stopFramework();
    }

    // A folder whose extensions file holds the add-on's record.
    std::string folder(const Spec& spec) {
        // The counter keeps folder names distinct even when one identifier and version are used
        // twice. The first add-on made from {"A", "1"} gets addon-1-A-1.
        const std::string f = dir_ / ("addon-" + std::to_string(++made_) + "-" + spec.id + "-" + spec.version);
        ::mkdir(f.c_str(), 0755);
        ::mkdir((f + "/resources").c_str(), 0755);
        addons::AddOnManagementMetadata record(fl::filesystem::upath(fl::i18n::utf8_to_ustring(f)), spec.id,
                                               spec.version);
        // The listing test expects these fixed values, for example "Name A" for identifier A, so a
        // change here has to be repeated there.
        record.setName("Name " + spec.id).setAddOnType("addon").setEnableDisableSupported(true);
        record.setInstalledDate(1700000000000);
        for (const auto& app : spec.included) record.addIncludedApp(app, app);
        // An empty callback leaves the record without documentation, which later shows up as an
        // unset "callback" field.
        if (!spec.callback.empty()) record.setDocumentationCallback(spec.callback);
        // The record is nested under "addons_core" in resources/extensions.json, not written at
        // the top level.
        foundation::json::Object doc{{"addons_core", foundation::json::Value(record.toJson())}};
        vy::testing::writeFile(f + "/resources/extensions.json",
                               foundation::json::serialize(foundation::json::Value(doc)));
        return f;
    }
    CallResult add(const Spec& spec, bool enable, std::string* madeFolder = nullptr) {
        const std::string f = folder(spec);
        // Set before the call, so the caller knows the folder even if adding fails.
        if (madeFolder) *madeFolder = f;
        return run(add_, call(0, {charText(spec.id), charText(spec.version), enable ? kTrue : kFalse, charText(f)}));
    }
    // Gives the logged arguments of one operation, in call order. The entry "enableResources /x"
    // gives "/x" for "enableResources"; the space in the prefix keeps a longer operation name with
    // the same beginning from matching.
    std::vector<std::string> callsOf(const std::string& operation) const {
        std::vector<std::string> out;
        for (const auto& c : fw_->calls())
            if (c.rfind(operation + " ", 0) == 0) out.push_back(c.substr(operation.size() + 1));
        return out;
    }
    std::string enabled(const std::string& id, const std::string& version) {
        CallResult r = run(isEnabled_, call(1, {charText(id), charText(version)}));
        EXPECT_FALSE(r.failed) << r.errorText;
        // The output is read only after a successful call, since a failed one has no outputs to
        // index.
        return r.failed ? "<failed>" : extension_host::toText(r.outputs[0].get());
    }

    // Declared before install_, whose initializer builds its path from dir_; members are
    // initialized in declaration order.
    vy::testing::TempDir dir_{"builtins"};
    vy::testing::ScopedEnv install_{"FL_INSTALL_PATH", dir_ / "install"};
    foundation::usm::ProcessContext context_;
    std::shared_ptr<epfwk::LocalExtensionPointsFramework> fw_;
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration_;
    std::shared_ptr<Corvantis::PackageRegistry::LocalPackageRegistry> packages_ =
        std::make_shared<Corvantis::PackageRegistry::LocalPackageRegistry>();
    std::shared_ptr<qel::QEL> engine_;
    int made_ = 0;

    BuiltinFunction add_{CATALOG_CMDS, "addons::addAddOnBuiltin"};
    BuiltinFunction remove_{CATALOG_CMDS, "addons::removeAddOnBuiltin"};
    BuiltinFunction enable_{CATALOG_CMDS, "addons::enableAddOnBuiltin"};
    BuiltinFunction disable_{CATALOG_CMDS, "addons::disableAddOnBuiltin"};
    BuiltinFunction isEnabled_{CATALOG_CMDS, "addons::isAddOnEnabledBuiltin"};
    BuiltinFunction list_{CATALOG_CMDS, "addons::getInstalledAddOnsMetadata"};
};

TEST_F(RegistryBuiltins, CountsAreCheckedInOrderBeforeAnyArgumentIsRead) {
    const std::string t = charText("x");
    // A double is not accepted as a text or as a flag. Where a case passes it and still gets a
    // count error, the counts were checked first.
    const std::string bad = R"({"class": "double", "data": [1]})";
    struct Case {
        BuiltinFunction* f;
        int nlhs;
        std::vector<std::string> inputs;
        const char* id;
    };
    // Several cases break two rules at once to pin the order. For example, add_ with one output
    // and no inputs has too many outputs and too few inputs, and the output error wins. list_ has
    // no case for too few inputs because its minimum is 0.
    const std::vector<Case> cases = {
        {&add_, 1, {t, t, bad, t}, zq::errors::kMaxLhsId},
        {&add_, 1, {}, zq::errors::kMaxLhsId},
        {&add_, 0, {t, t, bad, t, t}, zq::errors::kMaxRhsId},
        {&add_, 0, {t, t, bad}, zq::errors::kMinRhsId},
        {&remove_, 1, {t, t}, zq::errors::kMaxLhsId},
        {&remove_, 0, {bad, bad, bad}, zq::errors::kMaxRhsId},
        {&remove_, 0, {bad}, zq::errors::kMinRhsId},
        {&enable_, 1, {bad}, zq::errors::kMaxLhsId},
        {&enable_, 0, {t, t, t}, zq::errors::kMaxRhsId},
        {&enable_, 0, {}, zq::errors::kMinRhsId},
        {&disable_, 2, {t, t}, zq::errors::kMaxLhsId},
        {&disable_, 0, {t, t, t}, zq::errors::kMaxRhsId},
        {&disable_, 0, {t}, zq::errors::kMinRhsId},
        {&isEnabled_, 2, {t, t}, zq::errors::kMaxLhsId},
        {&isEnabled_, 1, {t, t, t}, zq::errors::kMaxRhsId},
        {&isEnabled_, 1, {bad}, zq::errors::kMinRhsId},
        {&list_, 2, {t}, zq::errors::kMaxLhsId},
        {&list_, 1, {t}, zq::errors::kMaxRhsId},
    };
    // Drops whatever was logged during setup, so the final check sees only calls made by the
    // cases.
    fw_->clearCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(call(c.nlhs, c.inputs));
        CallResult r = run(*c.f, call(c.nlhs, c.inputs));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorId, c.id);
        EXPECT_TRUE(r.outputs.empty());
    }
    // An empty log shows that no refused call got as far as the registration framework.
    EXPECT_EQ(fw_->calls(), std::vector<std::string>{});
}

TEST_F(RegistryBuiltins, ANonLogicalEnableFlagIsRefusedBeforeAnythingElseIsRead) {
    // The folder is a real one, so it cannot be the reason for the refusal.
    const std::string f = folder({"A", "1"});
    fw_->clearCalls();
    // Covers a wrong class with a nonzero and a zero value, a logical array that is not scalar,
    // and a null argument.
    for (const char* flag : {R"({"class": "double", "data": [1]})", R"({"class": "double", "data": [0]})",
                             R"({"class": "logical", "dims": [1, 2], "data": [true, true]})", "null"}) {
        SCOPED_TRACE(flag);
        // The identifier is not a text either: the flag is refused first.
        CallResult r = run(add_, call(0, {"null", charText("1"), flag, charText(f)}));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorId, kNotBoolean);
        EXPECT_EQ(r.errorText, "Enabled parameter is not boolean");
    }
    EXPECT_EQ(fw_->calls(), std::vector<std::string>{});
}

TEST_F(RegistryBuiltins, TextArgumentsThatAreNotOneTextReachNothing) {
    const std::string t = charText("A");
    fw_->clearCalls();
    for (const auto& c : vy::testing::kArgumentsThatAreNotOneText) {
        SCOPED_TRACE(c.argument);
        // All four take identifier and version, so each bad argument is tried in both positions.
        // Asking for no outputs is valid for isEnabled_ too, because the count check sets only an
        // upper limit.
        for (BuiltinFunction* f : {&remove_, &enable_, &disable_, &isEnabled_}) {
            EXPECT_EQ(run(*f, call(0, {c.argument, t})).errorId, c.id);
            EXPECT_EQ(run(*f, call(0, {t, c.argument})).errorId, c.id);
        }
        // The flag is a proper logical, because a bad one would be refused before the folder text
        // is read.
        EXPECT_EQ(run(add_, call(0, {t, t, kTrue, c.argument})).errorId, c.id);
    }
    EXPECT_EQ(fw_->calls(), std::vector<std::string>{});
}

TEST_F(RegistryBuiltins, AddRegistersAndEnablesOnlyWhenAskedAndTheOtherOperationsReachTheRegistry) {
    std::string a, b;
    ASSERT_FALSE(add({"A", "1"}, true, &a).failed);
    ASSERT_FALSE(add({"B", "1"}, false, &b).failed);
    EXPECT_EQ(enabled("A", "1"), "logical[1x1]{1}");
    EXPECT_EQ(enabled("B", "1"), "logical[1x1]{0}");
    // Both add-ons are registered whatever their flag, while the next check finds an enable call
    // for A alone.
    EXPECT_EQ(callsOf("registerResources"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(callsOf("enableResources"), std::vector<std::string>{a});

    // Without this, the enable call made while adding A would still be in the log and the next
    // check would see two entries.
    fw_->clearCalls();
    // The version comes as a string scalar here, which takes the other branch of the text reader
    // than a char row.
    EXPECT_FALSE(run(enable_, call(0, {charText("B"), R"({"class": "string", "strings": ["1"]})"})).failed);
    EXPECT_EQ(callsOf("enableResources"), std::vector<std::string>{b});
    EXPECT_EQ(enabled("B", "1"), "logical[1x1]{1}");
    EXPECT_FALSE(run(disable_, call(0, {charText("A"), charText("1")})).failed);
    EXPECT_EQ(callsOf("disableResources"), std::vector<std::string>{a});
    EXPECT_EQ(enabled("A", "1"), "logical[1x1]{0}");
    EXPECT_FALSE(run(remove_, call(0, {charText("A"), charText("1")})).failed);
    // The removal is given only identifier and version, yet the framework receives the folder that
    // was added under them.
    EXPECT_EQ(callsOf("unregisterResources"), std::vector<std::string>{a});
    // With no output asked for the slot is still set.
    CallResult r = run(isEnabled_, call(0, {charText("B"), charText("1")}));
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(extension_host::toText(r.outputs[0].get()), "logical[1x1]{1}");
}

TEST_F(RegistryBuiltins, AnEmptyFolderTextIsAnEmptyPath) {
    fw_->clearCalls();
    // A zero-length char argument becomes an empty string in getStringArgument and a default path
    // in toPath.
    CallResult r = run(add_, call(0, {charText("E"), charText("1"), kFalse, charText("")}));
    EXPECT_FALSE(r.failed) << r.errorText;
    // The registry was handed the empty path, as it is.
    EXPECT_EQ(callsOf("prepareResources"), std::vector<std::string>{""});
    // One entry holding an empty text means the call was made with an empty path; an empty vector
    // would mean no call was made.
    EXPECT_EQ(callsOf("registerResources"), std::vector<std::string>{""});
}

TEST_F(RegistryBuiltins, AFailingFrameworkCallRaisesTheRegistrysMessage) {
    // A starts enabled and B disabled, so each operation below has a real change to attempt:
    // enabling B, then disabling and removing A.
    ASSERT_FALSE(add({"A", "1"}, true).failed);
    ASSERT_FALSE(add({"B", "1"}, false).failed);
    struct Case {
        const char* operation;
        BuiltinFunction* f;
        const char* id;
        const char* message;
    };
    const Case cases[] = {
        {"enableResources", &enable_, "B",
         "Exception while enabling add-on with identifier B and version 1 using registration framework"},
        {"disableResources", &disable_, "A",
         "Exception while disabling add-on with identifier A and version 1 with registration framework"},
        {"unregisterResources", &remove_, "A", "Exception while removing add-on with identifier A and version 1 from Registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Armed just before its own call, so the two adds above run normally.
        fw_->failOn(c.operation);
        CallResult r = run(*c.f, call(0, {charText(c.id), charText("1")}));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorId, kFailed);
        // Compared in full, which shows that the registry's text passes through OperationFailed
        // without additions.
        EXPECT_EQ(r.errorText, c.message);
    }
    // Adding is tested apart from the table because it takes four arguments and needs a folder
    // with a record.
    fw_->failOn("registerResources");
    CallResult r = add({"C", "1"}, true);
    EXPECT_EQ(r.errorId, kFailed);
    EXPECT_EQ(r.errorText, "Exception while registering add-on with identifier C and version 1 with registration framework");
}

TEST_F(RegistryBuiltins, ListingGivesOneStructElementPerRecordInTheRegistrysOrder) {
    std::string a, b, c;
    // The three add-ons have two, no and one included apps, which gives string rows of 1-by-2,
    // 1-by-0 and 1-by-1 below. Only A has a documentation callback.
    ASSERT_FALSE(add({"A", "1", {"app1", "app2"}, "doc A"}, true, &a).failed);
    ASSERT_FALSE(add({"B", "2"}, false, &b).failed);
    ASSERT_FALSE(add({"C", "3", {"only"}}, true, &c).failed);
    // After the adds, which set the default folders while the setting is empty.
    addons::install_location::setInstallationRootAndRegistrationRoot(fl::i18n::utf8_to_ustring(dir_.path()),
                                                                     u"/registered");
    CallResult r = run(list_, call(1, {}));
    ASSERT_FALSE(r.failed) << r.errorText;
    // Points into r, which keeps ownership of the array for the rest of the test.
    const zqArray_tag* s = r.outputs[0].get();
    ASSERT_TRUE(zqIsStruct(s));
    EXPECT_EQ(zqGetM(s), 3u);
    EXPECT_EQ(zqGetN(s), 1u);
    EXPECT_EQ(fieldNames(s), kFields);
    EXPECT_EQ(field(s, 0, "identifier"), "'A'");
    EXPECT_EQ(field(s, 1, "identifier"), "'B'");
    EXPECT_EQ(field(s, 2, "identifier"), "'C'");
    EXPECT_EQ(field(s, 1, "version"), "'2'");
    EXPECT_EQ(field(s, 0, "name"), "'Name A'");
    EXPECT_EQ(field(s, 0, "installationRoot"), "'" + a + "'");
    // The installation root at the start of the folder is replaced by the registration root: a
    // folder addon-1-A-1 under the temporary directory is expected as /registered/addon-1-A-1.
    EXPECT_EQ(field(s, 0, "registrationRoot"), "'/registered" + a.substr(dir_.path().size()) + "'");
    EXPECT_EQ(field(s, 0, "enabled"), "logical[1x1]{1}");
    EXPECT_EQ(field(s, 1, "enabled"), "logical[1x1]{0}");
    // The date was set as a number but is listed as text, hence the quotes.
    EXPECT_EQ(field(s, 0, "installedDate"), "'1700000000000'");
    EXPECT_EQ(field(s, 0, "isEnableDisableSupported"), "logical[1x1]{1}");
    EXPECT_EQ(field(s, 0, "addOnType"), "'addon'");
    EXPECT_EQ(field(s, 0, "includedAppIds"), "string[1x2]{\"app1\",\"app2\"}");
    EXPECT_EQ(field(s, 1, "includedAppIds"), "string[1x0]{}");
    EXPECT_EQ(field(s, 2, "includedAppIds"), "string[1x1]{\"only\"}");
    EXPECT_EQ(field(s, 0, "codeFiles"), "string[1x0]{}");
    EXPECT_EQ(field(s, 0, "documentation"), "struct[1x1](callback){'doc A'}");
    // Without documentation the field still holds a 1-by-1 struct, and only the callback inside it
    // is unset. Code that reads the listing can therefore access documentation.callback on every
    // element.
    EXPECT_EQ(field(s, 1, "documentation"), "struct[1x1](callback){<unset>}");
}

TEST_F(RegistryBuiltins, NoAddOnsGiveAnEmptyColumnAndAFailingRegistryRaises) {
    // No output is asked for, yet slot 0 is filled, as the size check two lines below confirms.
    CallResult r = run(list_, call(0, {}));
    ASSERT_FALSE(r.failed) << r.errorText;
    ASSERT_EQ(r.outputs.size(), 1u);
    // Zero rows and one column keep the shape of a column of records, and the field names are
    // present even with nothing to list.
    EXPECT_EQ(zqGetM(r.outputs[0].get()), 0u);
    EXPECT_EQ(zqGetN(r.outputs[0].get()), 1u);
    EXPECT_EQ(fieldNames(r.outputs[0].get()), kFields);

    fw_->failOn("getResourcesInformation");
    r = run(list_, call(1, {}));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, kFailed);
    // Searched for rather than compared whole, because only this part of the message matters to
    // the test.
    EXPECT_NE(r.errorText.find("getResourcesInformation failed"), std::string::npos) << r.errorText;
    // A failed listing gives no array at all, so it cannot be mistaken for the empty column above.
    EXPECT_TRUE(r.outputs.empty());
}

}  // namespace
