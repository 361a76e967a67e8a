// The update-server client against the loopback TLS device-interface stub, in
// a child with its own /opt (a tmpfs in a private mount namespace), the real
// HTTP client service and a real installer queue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>

#include <dlt/dlt.h>
#include <nlohmann/json.hpp>

#include "Dispatcher.h"
#include "OTAClient.h"
#include "UCMConsumer.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "vy/testing/DdiStub.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace vy::daemon::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vy::testing::DdiRoute;
using vy::testing::readFile;
using vy::testing::writeFile;
using json = nlohmann::json;

// Balanced JSON text of that many arrays inside one another: nested(2) gives [[]]. The round
// parentheses matter, as std::string{depth, '['} would be read as a list of two characters instead
// of a count and a character.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The dispatcher needs a sink, but these tests look at the installer queue, the server's record
// and the log, so replies are dropped.
struct NullSink : ResponseSink {
    void publishResponse(std::int32_t, const std::string&) override {}
};

// The token in plain text. The configuration holds only its encrypted form, so this text in a
// request header shows that the client decrypted it, and this text in the output would show that
// it was logged.
constexpr const char* kToken = "gw-4f7c1e9a-secret";
// Carries tenant_id "acme" and name "tgt1" from client(). A change there has to be made here too,
// or the client polls a path without a route.
constexpr const char* kPoll = "/acme/controller/v1/tgt1";
// Begins with kPoll, and the feedback path begins with this one. requestsTo() compares prefixes,
// so its counts for a short path include the requests to the longer ones.
constexpr const char* kBase = "/acme/controller/v1/tgt1/deploymentBase/17";

// What the whole suite shares. SetUpTestSuite() fills it in, and the tests only read it. As the
// first member, dir is destroyed last, after the keys.
struct Keys {
    vy::testing::TempDir dir{"otakeys"};
    vy::testing::TokenKey key;
    vy::testing::TokenKey otherKey;
    std::string encrypted;
};

// A test sets routes on the stub, lets run() fork a child that drives the client, then checks
// three things: the requests the stub recorded, the child's output, and the files the child left
// under work. Nothing else comes back from the child, since it changes only its own copy of the
// test's memory.
class OtaClient : public ::testing::Test {
protected:
    // Two 4096-bit keys for the suite: making them takes a while.
    static void SetUpTestSuite() {
        // Held by a plain pointer so that it is made once and freed in TearDownTestSuite(); the
        // fixture itself is made anew for each test.
        keys = new Keys;
        keys->key = vy::testing::makeTokenKey(keys->dir.path());
        // The second key gets a folder of its own, apart from that of the first.
        fs::create_directories(keys->dir / "other");
        keys->otherKey = vy::testing::makeTokenKey(keys->dir / "other");
        // Encrypted for key alone, which is why the case that gives the child otherKey must end in
        // a decryption error.
        keys->encrypted = vy::testing::encryptToken(keys->key, kToken);
    }
    static void TearDownTestSuite() { delete keys; }

    // A complete, valid client object, from which tests change or erase one entry at a time.
    // Numbers are written as strings, as in poll_interval "1". The paths are those the child sees
    // after run() has filled its /opt. The server address is read from the current stub, so call
    // this after replacing the stub.
    json client() const {
        return {{"name", "tgt1"},
                {"hawkbit_server", stub->host()},
                {"tenant_id", "acme"},
                {"gateway_token", keys->encrypted},
                {"token_key_file", "/opt/token.key"},
                {"download_location", "/opt/compressed"},
                {"poll_interval", "1"},
                {"certificate_filename", "ca.pem"}};
    }
    // The inner braces form a pair that starts with a string, so the JSON library makes an object
    // with the one key "client" and not an array.
    std::string config(const json& c) const { return json{{"client", c}}.dump(); }

    // Runs steps in a child with /opt holding the configuration text, the
    // stub's CA, the key file and the download folder; copies /opt to
    // after() and the installer queue, one file a line, to queue.
    vy::testing::ProcessResult run(const std::string& configText, const std::function<void(OTAClient&)>& steps,
                                   bool withHttpClient = true, const std::string& keyHex = "") {
        // The lambda runs in the forked child. It reads the captured variables as they were at the
        // fork, and what it assigns to them never reaches the test, so results travel as files in
        // work or as output. A set-up step that fails ends the child with its own code, which
        // RUN_OR_SKIP then looks at.
        return vy::testing::runInChild([&]() -> int {
            using vy::testing::childExitCode;
            // The private namespace has to come first, so that the mount on /opt that follows is
            // seen by this child alone. The work folder is not hidden by it and serves both
            // processes.
            if (int rc = childExitCode(vy::testing::enterPrivateMounts())) return rc;
            if (int rc = childExitCode(vy::testing::mountTmpfs("/opt", "64m"))) return rc;
            // Set up here, in the child that logs, so the test process forks unthreaded.
            dlt_set_resend_timeout_atexit(100);
            ::setenv(kToolboxRootVariable, (work / "toolbox").c_str(), 1);
            writeFile(kUpdateClientConfigPath, configText);
            fs::copy_file(stub->caFile(), "/opt/ca.pem");
            // An empty keyHex stands for the right key, so a test cannot ask for an empty key file
            // this way.
            writeFile("/opt/token.key", keyHex.empty() ? keys->key.derHex + "\n" : keyHex);
            fs::create_directories(kCompressedFolder);
            // A test may put files in work/preset to have them in /opt before the client starts.
            // The copy joins folders that exist already, such as compressed, but a file name
            // already taken, such as ca.pem, would make it throw, as no overwrite option is given.
            if (fs::exists(work / "preset")) fs::copy(work / "preset", "/opt", fs::copy_options::recursive);
            // The service must be registered before the client is made, because the constructor
            // already looks for it. With false the framework is not started here either, and the
            // client finds no service.
            if (withHttpClient) {
                foundation::cppmicroservices::startFramework();
                foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService(
                    foundation::httpclient_core::makeCurlHttpClient());
            }
            auto dispatcher = std::make_shared<Dispatcher>(kInstallFolder, std::make_shared<NullSink>(), 1);
            UCMConsumer installer(dispatcher);
            {
                // The inner scope destroys the client before the queue is emptied and before the
                // installer goes, which the client was given as a plain pointer.
                OTAClient ota(&installer);
                steps(ota);
            }
            std::ofstream queue(work / "queue");
            // Takes packages in queue order until Pop() returns false. The file is created even
            // when nothing was queued, so queue() then reads an empty text.
            for (UCMPayload p; installer.GetQueue()->Pop(p);) queue << p.packageFileName << "\n";
            // The tmpfs goes away with the child, so its content has to be copied out. cp turns
            // /opt into work/after only while that name is free; once it exists, the copy lands in
            // after/opt. A test that calls run() more than once must remove the folder before it
            // relies on after().
            auto copy = vy::testing::runProcess({"cp", "-a", "/opt", work / "after"});
            return copy.exitCode;
        });
    }
    std::string after(const std::string& rel) const { return work / ("after/" + rel); }
    std::string queue() const { return readFile(work / "queue"); }
    // Names in the download folder that begin with a dot, which the tests take as the mark of an
    // unfinished download. rfind with position 0 compares just the start of the name. The folder
    // must exist in the copy, or the iterator throws.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(after("compressed")))
            if (e.path().filename().string().rfind(".", 0) == 0) names.push_back(e.path().filename());
        return names;
    }
    // Sets up one whole exchange: the poll answer links to deployment 17, that document lists the
    // given artifacts, and the feedback post is accepted. artifacts must be a JSON array. The link
    // ends in ?c=-2129030598 while the route below is for kBase without it, so the client has to
    // cut the query off.
    void offer(const json& artifacts) {
        stub->setRoute("GET", kPoll,
                       {200, R"({"config":{"polling":{"sleep":"00:00:10"}},"_links":{"deploymentBase":)"
                             R"({"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/17?c=-2129030598"}}})"});
        // The extra pair of braces around the chunk makes chunks an array with one object in it.
        // Without them the library would build a plain object from the three pairs.
        json doc = {{"id", "17"},
                    {"deployment", {{"chunks", {{{"part", "os"}, {"version", "1.0"}, {"artifacts", artifacts}}}}}}};
        stub->setRoute("GET", kBase, {200, doc.dump()});
        stub->setRoute("POST", std::string(kBase) + "/feedback", {200, ""});
    }
    // One entry of the artifacts array. The client holds the download to size, so it must match
    // the body of the route: the default 3 suits bodies such as AAA or ODD.
    static json artifact(const std::string& name, const std::string& href, int size = 3) {
        return {{"filename", name}, {"size", size}, {"_links", {{"download-http", {{"href", href}}}}}};
    }
    // Keeps the stub's order. requestsTo(kBase) therefore gives the GET of the deployment first
    // and the feedback POST after it.
    std::vector<vy::testing::DdiRequest> requestsTo(const std::string& pathPrefix) const {
        std::vector<vy::testing::DdiRequest> out;
        for (auto& r : stub->requests())
            if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
        return out;
    }

    static Keys* keys;
    // A pointer, so that a test can put a new stub in its place, with no routes and no recorded
    // requests.
    std::unique_ptr<vy::testing::DdiStub> stub = std::make_unique<vy::testing::DdiStub>();
    vy::testing::TempDir work{"ota"};
};
Keys* OtaClient::keys = nullptr;

// A macro because skipping and ASSERT_EQ both return from the function they stand in; inside a
// helper they would leave only the helper, and the test would go on without results.
#define RUN_OR_SKIP(result)           \
    VY_SKIP_IF_NOT_PERMITTED(result); \
    ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

TEST_F(OtaClient, PollsTheConfiguredServerWithTheTokenOverHttpsOnly) {
    // The answer has no deploymentBase link, so one poll makes exactly one request and queues
    // nothing.
    stub->setRoute("GET", kPoll, {200, R"({"config":{"polling":{"sleep":"00:01:00"}}})"});
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    auto seen = stub->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].origin, "origin");
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, kPoll);
    EXPECT_EQ(seen[0].header("Authorization"), std::string("GatewayToken ") + kToken);
    EXPECT_EQ(seen[0].header("Accept"), "application/hal+json");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kToken)));
    // A piece of 64 digits is enough to notice the key in the output, even if it were not printed
    // whole.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(keys->key.derHex.substr(0, 64))));
    EXPECT_EQ(queue(), "");
}

TEST_F(OtaClient, ADeploymentIsDownloadedQueuedAndReportedByteForByte) {
    // Artifact b gets no route, so its download fails between two that succeed; the client must go
    // on to c. Artifact c lies on the stub's second origin, which decides whether the token is
    // sent along.
    offer({artifact("a.tvpkg", "{origin}/artifacts/a"), artifact("b.tvpkg", "{origin}/artifacts/b"),
           artifact("c.tvpkg", "{origin2}/artifacts/c")});
    writeFile(work / "a.bin", "AAA");
    stub->setRoute("GET", "/artifacts/a", DdiRoute::fromFile(work / "a.bin"));
    stub->setRoute("GET", "/artifacts/c", {200, "CCC"});
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("compressed/a.tvpkg")), "AAA");
    EXPECT_EQ(readFile(after("compressed/c.tvpkg")), "CCC");
    EXPECT_FALSE(fs::exists(after("compressed/b.tvpkg")));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(queue(), "a.tvpkg\nc.tvpkg\n");
    EXPECT_THAT(r.out, HasSubstr("Failed to download OTA updates for application  b.tvpkg ."));

    auto deployment = requestsTo(kBase);
    // One GET for the deployment and one POST with the feedback, as both paths begin with kBase.
    ASSERT_EQ(deployment.size(), 2u);
    EXPECT_EQ(deployment[0].path, kBase) << "the deployment URL is cut before ?c=";
    EXPECT_EQ(deployment[0].header("Authorization"), std::string("GatewayToken ") + kToken);
    const auto& feedback = deployment[1];
    EXPECT_EQ(feedback.method, "POST");
    EXPECT_EQ(feedback.path, std::string(kBase) + "/feedback");
    EXPECT_EQ(feedback.header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(feedback.header("Authorization"), std::string("GatewayToken ") + kToken);
    // regex_match needs the whole body to fit, so the order of the fields and the uneven spaces
    // around the colons are fixed as well. The day may be padded with a space, hence [ 123][0-9].
    // One failed artifact of three makes the result "failure", while details tells of all three in
    // a single string.
    std::regex layout(
        R"(\{"id":"17","time":"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}","status": )"
        R"(\{"result": \{"progress": \{"of": 0,"cnt": 0\},"finished" : "failure"\},"execution" : "closed",)"
        R"("details" : \["Successfully downloaded a\.tvpkg\. Failed to download b\.tvpkg\. Successfully downloaded c\.tvpkg\. "\]\}\})");
    EXPECT_TRUE(std::regex_match(feedback.body, layout)) << feedback.body;

    auto foreign = requestsTo("/artifacts/c");
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(foreign[0].origin, "origin2");
    EXPECT_EQ(foreign[0].header("Authorization"), "") << "the token stays with the configured server";
    EXPECT_EQ(requestsTo("/artifacts/a").at(0).header("Authorization"), std::string("GatewayToken ") + kToken);
}

TEST_F(OtaClient, NamesLeadingOutOfTheFolderAreNotFetchedAndOddNamesStayValidJson) {
    // A quote and a backslash are allowed in a Linux file name but must be escaped inside JSON, so
    // this name shows whether the feedback body is built properly.
    const std::string odd = "we\"ird\\name.tvpkg";
    // The five refused names share one link, so an empty record for /artifacts/x proves that none
    // of them was fetched.
    offer({artifact("", "{origin}/artifacts/x"), artifact(".", "{origin}/artifacts/x"),
           artifact("..", "{origin}/artifacts/x"), artifact("../escape.tvpkg", "{origin}/artifacts/x"),
           artifact("sub/a.tvpkg", "{origin}/artifacts/x"), artifact(odd, "{origin}/artifacts/odd")});
    stub->setRoute("GET", "/artifacts/odd", {200, "ODD"});
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    EXPECT_TRUE(requestsTo("/artifacts/x").empty());
    EXPECT_FALSE(fs::exists(work / "escape.tvpkg"));
    EXPECT_EQ(readFile(after("compressed/" + odd)), "ODD");
    EXPECT_EQ(queue(), odd + "\n");
    auto feedback = requestsTo(std::string(kBase) + "/feedback");
    ASSERT_EQ(feedback.size(), 1u);
    auto doc = json::parse(feedback[0].body);
    EXPECT_EQ(doc["status"]["result"]["finished"], "failure");
    // Names are repeated as they came, each followed by a full stop and a space: the empty name
    // gives "Failed to download . ", the name "." gives two dots and ".." gives three. Parsing the
    // body first undoes the escapes, so the odd name appears here in its plain form.
    EXPECT_EQ(doc["status"]["details"][0],
              "Failed to download . Failed to download .. Failed to download ... Failed to download ../escape.tvpkg. "
              "Failed to download sub/a.tvpkg. Successfully downloaded " +
                  odd + ". ");
}

TEST_F(OtaClient, AFailedOrCutDownloadLeavesNoPartialFileAndKeepsTheEarlierOne) {
    offer({artifact("a.tvpkg", "{origin}/artifacts/a"), artifact("b.tvpkg", "{origin}/artifacts/b")});
    // An error status with a body: these bytes must not be stored as if they were the package.
    stub->setRoute("GET", "/artifacts/a", {500, "partial body of an error"});
    stub->setRoute("GET", "/artifacts/b", DdiRoute::dropped());
    // run() copies this into /opt before the client starts, so a.tvpkg is already there when its
    // new download fails.
    writeFile(work / "preset/compressed/a.tvpkg", "earlier");
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("compressed/a.tvpkg")), "earlier");
    EXPECT_FALSE(fs::exists(after("compressed/b.tvpkg")));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(queue(), "");
    // A broken connection is logged with " : " and a reason, unlike the download without a route
    // in the deployment test, whose line ends in " .".
    EXPECT_THAT(r.out, HasSubstr("Failed to download OTA updates for application  b.tvpkg  : "));
}

TEST_F(OtaClient, AnEmptyChunkListReportsSuccessWithOneEmptyDetail) {
    // json::array() and not json(), which would be null. The chunk is there but has no artifacts;
    // nothing failed, so the result is "success", and details holds one empty string and is not
    // itself empty.
    offer(json::array());
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    auto feedback = requestsTo(std::string(kBase) + "/feedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_THAT(feedback[0].body, HasSubstr(R"("finished" : "success"},"execution" : "closed","details" : [""]}})"));
}

TEST_F(OtaClient, BadServerAnswersAreLoggedAndThePollEnds) {
    // Each case gives the answers to the poll and to the deployment request, a text the log must
    // contain and whether feedback is sent. An empty deployment route stands where the poll answer
    // yields no usable link. In the two cases nested 600 deep the rest of the document is in
    // order, so only the depth can make the client give up.
    struct Case {
        const char* what;
        DdiRoute poll;
        DdiRoute deployment;
        const char* line;
        bool feedback;
    } cases[] = {
        {"404", {404, "no"}, {}, "Polling OTA server failed.", false},
        {"500", {500, "no"}, {}, "Polling OTA server failed.", false},
        {"dropped", DdiRoute::dropped(), {}, "Failed to poll OTA Server: ", false},
        {"not JSON", {200, "<html>"}, {}, "Error parsing json data, error: ", false},
        {"href not a string", {200, R"({"_links":{"deploymentBase":{"href":5}}})"}, {}, "type must be string", false},
        {"chunks not an array",
         {200, R"({"_links":{"deploymentBase":{"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/17"}}})"},
         {200, R"({"deployment":{"chunks":{}}})"},
         "Error in parsing deployment info.",
         true},
        {"deployment not JSON",
         {200, R"({"_links":{"deploymentBase":{"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/17"}}})"},
         {200, "not json"},
         "parse error",
         false},
        {"poll nested too deep",
         {200, R"({"_links":{"deploymentBase":{"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/17"}},"x":)" +
                   nested(600) + "}"},
         {200, R"({"deployment":{"chunks":[]}})"},
         "Error parsing json data, error:  JSON nested deeper than 512 levels",
         false},
        {"deployment nested too deep",
         {200, R"({"_links":{"deploymentBase":{"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/17"}}})"},
         {200, R"({"deployment":{"chunks":[]},"x":)" + nested(600) + "}"},
         "JSON nested deeper than 512 levels",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new stub for each case, so that requests and routes of the case before do not count.
        // It has to come before client(), which reads its address.
        stub = std::make_unique<vy::testing::DdiStub>();
        stub->setRoute("GET", kPoll, c.poll);
        stub->setRoute("GET", kBase, c.deployment);
        stub->setRoute("POST", std::string(kBase) + "/feedback", {200, ""});
        // Two polls, because the first bad answer must leave the client able to poll again.
        auto r = run(config(client()), [](OTAClient& ota) {
            ota.PollOnce();
            ota.PollOnce();
        });
        RUN_OR_SKIP(r);
        EXPECT_THAT(r.out, HasSubstr(c.line));
        // The count for kPoll includes what went to kBase, so the difference is the polls alone.
        // With feedback, for example, two rounds make 2 polls, 2 GETs and 2 POSTs: 6 - 4 = 2.
        EXPECT_EQ(requestsTo(kPoll).size() - requestsTo(kBase).size(), 2u) << "the next poll still happens";
        EXPECT_EQ(requestsTo(std::string(kBase) + "/feedback").size(), c.feedback ? 2u : 0u);
    }
}

TEST(OtaAnswers, ContainersMayNest512Deep) {
    // Runs in a child because the reader logs, which would start threads in the test process. It
    // mounts nothing, so there is no need to skip.
    auto r = vy::testing::runInChild([] {
        dlt_set_resend_timeout_atexit(100);
        // The object and 511 arrays inside it; then one level more.
        std::cout << GetJsonValue(R"({"a":)" + nested(511) + "}", "/a").is_null() << "|";
        // The object counts as a level too: with 511 arrays the depth is 512 and a value comes
        // back, printed as 0; with 512 arrays it is 513, the text is refused and the null result
        // prints 1.
        std::cout << GetJsonValue(R"({"a":)" + nested(512) + "}", "/a").is_null() << "|";
        return 0;
    });
    EXPECT_THAT(r.out, HasSubstr("0|"));
    EXPECT_THAT(r.out, HasSubstr("Error parsing json data, error:  JSON nested deeper than 512 levels"));
    EXPECT_THAT(r.out, HasSubstr("1|"));
}

TEST_F(OtaClient, AnArtifactMustBeAsLongAsTheDeploymentAnnounces) {
    // The first three announce the default 3 bytes and the last one 10. The bodies below are 3
    // bytes, endless, 6 bytes and 3 bytes, so only the first matches.
    offer({artifact("exact.tvpkg", "{origin}/artifacts/exact"), artifact("endless.tvpkg", "{origin}/artifacts/endless"),
           artifact("longer.tvpkg", "{origin}/artifacts/longer"),
           artifact("shorter.tvpkg", "{origin}/artifacts/shorter", 10)});
    stub->setRoute("GET", "/artifacts/exact", {200, "EEE"});
    // This body never ends by itself; the download returns only because the client stops once more
    // than 3 bytes have come.
    stub->setRoute("GET", "/artifacts/endless", DdiRoute::endless("package bytes "));
    stub->setRoute("GET", "/artifacts/longer", {200, "LONGER"});
    stub->setRoute("GET", "/artifacts/shorter", {200, "AAA"});
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("compressed/exact.tvpkg")), "EEE");
    for (const char* name : {"endless.tvpkg", "longer.tvpkg", "shorter.tvpkg"})
        EXPECT_FALSE(fs::exists(after(std::string("compressed/") + name))) << name;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(queue(), "exact.tvpkg\n");
    EXPECT_THAT(r.out, HasSubstr("endless.tvpkg  :  response body larger than 3 bytes"));
    EXPECT_THAT(r.out, HasSubstr("longer.tvpkg  :  response body larger than 3 bytes"));
    EXPECT_THAT(r.out, HasSubstr("shorter.tvpkg  :  only 3 of the 10 bytes announced"));
    auto feedback = requestsTo(std::string(kBase) + "/feedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(json::parse(feedback[0].body)["status"]["details"][0],
              "Successfully downloaded exact.tvpkg. Failed to download endless.tvpkg. Failed to download longer.tvpkg. "
              "Failed to download shorter.tvpkg. ");
}

// The poll returns, so the polling loop goes on.
TEST_F(OtaClient, ATricklingOrOverlongDownloadIsGivenUpAndThePollReturns) {
    // Two separate limits: a transfer that stays below 1024 bytes a second for 1 second is given
    // up, and so is one that takes longer than 2 seconds in all. Small values keep the test short.
    json c = client();
    c["download_low_speed_limit"] = "1024";
    c["download_low_speed_time"] = "1";
    c["download_timeout"] = "2";
    // The sizes are large enough that neither download is stopped by the length check before its
    // time limit is reached. The slow one announces exactly the 8000 bytes it would send, and
    // after 2 seconds about 5000 of them have come.
    offer({artifact("trickle.tvpkg", "{origin}/artifacts/trickle", 1000),
           artifact("slow.tvpkg", "{origin}/artifacts/slow", 8000)});
    stub->setRoute("GET", "/artifacts/trickle", DdiRoute::trickle(50));
    // 2.5 KB/s, above the floor rate, but 3.2 s in all.
    stub->setRoute("GET", "/artifacts/slow", DdiRoute::slow(std::string(8000, 's'), 400));
    auto r = run(config(c), [](OTAClient& ota) { ota.PollOnce(); });
    RUN_OR_SKIP(r);
    // The two texts tell the limits apart: this one is the floor rate, the next one the total
    // time.
    EXPECT_THAT(r.out, HasSubstr("trickle.tvpkg  :  Timeout was reached: Operation too slow"));
    EXPECT_THAT(r.out, HasSubstr("slow.tvpkg  :  Timeout was reached: Operation timed out after"));
    auto feedback = requestsTo(std::string(kBase) + "/feedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(json::parse(feedback[0].body)["status"]["details"][0],
              "Failed to download trickle.tvpkg. Failed to download slow.tvpkg. ");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(queue(), "");
}

TEST_F(OtaClient, AServerCertifiedByAnotherCaIsRefused) {
    stub = std::make_unique<vy::testing::DdiStub>(true);
    auto r = run(config(client()), [](OTAClient& c) { c.PollOnce(); });
    RUN_OR_SKIP(r);
    EXPECT_THAT(r.out, HasSubstr("Failed to poll OTA Server: "));
    // The connection fails before any HTTP request is made, so the token has not left the client.
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(OtaClient, BadConfigurationIsReportedAndNothingIsSent) {
    // The cases fail at different stages: this one while the configuration is read, noKeyFile only
    // when the token is to be decrypted.
    json notString = client();
    notString["tenant_id"] = 5;
    json noKeyFile = client();
    noKeyFile.erase("token_key_file");
    struct Case {
        const char* what;
        std::string configText;
        std::string keyHex;
        const char* line;
    } cases[] = {
        {"not JSON", "{client:", "",
         "Exception in OTAClientConfig class: Error while parsing hawkbit_client_config.json file."},
        {"no client", R"({"other":{}})", "", "Exception in OTAClientConfig class: "},
        {"not a string", config(notString), "", "Exception in OTAClientConfig class: "},
        {"no key file", config(noKeyFile), "", "Failed to decrypt gateway token: "},
        {"key not hex", config(client()), "zz", "Failed to decrypt gateway token: "},
        {"another key", config(client()), keys->otherKey.derHex, "Failed to decrypt gateway token: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls Run() and not PollOnce(): with a configuration it cannot use, Run() has to return
        // by itself, or the child would go on polling.
        auto r = run(
            c.configText, [](OTAClient& ota) { ota.Run(); }, true, c.keyHex);
        RUN_OR_SKIP(r);
        EXPECT_THAT(r.out + r.err, HasSubstr(c.line));
        EXPECT_THAT(r.out, HasSubstr("Hawkbit client configuration is not initialized correctly."));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(kToken)));
    }
    // Once after the loop is enough, as all cases use the same stub.
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(OtaClient, AMissingConfigurationIsReported) {
    auto r = vy::testing::runInChild([&]() -> int {
        dlt_set_resend_timeout_atexit(100);
        // The installer pointer may be null here because Run() returns before there is a package
        // to queue.
        OTAClient ota(nullptr, (work / "absent.json"));
        ota.Run();
        return 0;
    });
    EXPECT_THAT(r.err, HasSubstr("Exception in OTAClientConfig class: hawkbit_client_config.json file doesn't exist."));
    EXPECT_THAT(r.out, HasSubstr("Hawkbit client configuration is not initialized correctly."));
}

TEST_F(OtaClient, APollIntervalThatIsNotPositiveOrNotANumberMeansNoPolling) {
    // "0" and "-5" are numbers but not positive. The others are not whole numbers from end to end:
    // "1e3" and "5abc" start with digits, and a parser that stopped at the first other character
    // would poll every 1 or 5 seconds.
    for (const char* interval : {"0", "-5", "soon", "", "1e3", "5abc"}) {
        SCOPED_TRACE(interval);
        json c = client();
        c["poll_interval"] = interval;
        auto r = run(config(c), [](OTAClient& ota) { ota.Run(); });
        RUN_OR_SKIP(r);
        bool number = std::string(interval) == "0" || std::string(interval) == "-5";
        // The output names poll_interval only when the text is not a number, so "not found" must
        // be true exactly for "0" and "-5".
        EXPECT_EQ(r.out.find("poll_interval") == std::string::npos, number) << r.out;
    }
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(OtaClient, WithoutHttpClientServiceNothingIsSent) {
    auto r = run(
        config(client()), [](OTAClient& ota) { ota.Run(); }, false);
    RUN_OR_SKIP(r);
    std::string line = "Http client creation failed.";
    auto first = r.out.find(line);
    ASSERT_NE(first, std::string::npos) << r.out;
    // The search starts one character after the first hit, so it finds only a second copy of the
    // line.
    EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << "from the constructor and from Run";
    EXPECT_TRUE(stub->requests().empty());
}

}  // namespace
}  // namespace vy::daemon::test
