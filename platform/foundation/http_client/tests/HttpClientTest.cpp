// The libcurl client against the loopback TLS stub.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>
#include <sstream>
#include <stdexcept>

#include "foundation/httpclient_core/HttpClient.h"
#include "vy/testing/DdiStub.h"

namespace {

using namespace foundation::httpclient_core;
using ::testing::HasSubstr;
using vy::testing::DdiRoute;

// Gives the exception's text, or "no exception", so that one substring match covers both outcomes.
// Only std::runtime_error is caught; an exception of another kind leaves the function and fails
// the test.
std::string thrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests start empty. The
// stub is declared before the client and therefore outlives it.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientConfiguration config;
        config.setCertificateFile(stub.caFile());
        // One second is what ends the stalled body in the transport failure test.
        config.setStallTimeoutMs(1000);
        client->setClientConfiguration(config);
    }
    HttpRequest get(const std::string& path) {
        return HttpRequest(HttpMethod::GET, URL::parse(stub.origin() + path), HttpHeaders());
    }
    vy::testing::DdiStub stub;
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
};

TEST_F(HttpClientTest, GetSendsTheHeadersAndReturnsTheBody) {
    stub.setRoute("GET", "/t/controller/v1/dev", {200, R"({"a":1})"});
    auto request = get("/t/controller/v1/dev");
    request.setAccept("application/hal+json");
    request.setHeaderValue("Authorization", "GatewayToken abc");
    auto response = client->sendRequest(request);
    EXPECT_TRUE(isSuccess(response));
    EXPECT_EQ(response.getResponseBodyString(), R"({"a":1})");
    // The name is asked for in lower case because HttpHeaders::get ignores case, whatever spelling
    // the server sent.
    EXPECT_EQ(response.getHeaders().get("content-type").value_or(""), "application/hal+json");
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Accept"), "application/hal+json");
    EXPECT_EQ(seen[0].header("Authorization"), "GatewayToken abc");
}

TEST_F(HttpClientTest, PostCarriesItsBodyAndAnErrorStatusIsNoSuccess) {
    auto request = HttpRequest(HttpMethod::POST, URL::parse(stub.origin() + "/fb"), HttpHeaders());
    request.setHeaderValue("Content-Type", "application/json;charset=UTF-8");
    request.setRequestBody(R"({"id":"1"})");
    // No route is set for /fb, so the stub answers 404. An error status comes back as a response
    // and is not thrown.
    auto response = client->sendRequest(request);
    EXPECT_EQ(response.getStatusCode(), 404);
    EXPECT_FALSE(isSuccess(response));
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"id":"1"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json;charset=UTF-8");
    // A response that was never filled in must not count as a success either.
    EXPECT_FALSE(isSuccess(HttpResponse()));
}

TEST_F(HttpClientTest, TheStreamFactoryGetsTheStatusAndTheBody) {
    stub.setRoute("GET", "/file", {200, "package bytes"});
    stub.setRoute("GET", "/empty", {204, ""});
    // /missing has no route and gives a 404, so the factory is checked for a full body, an empty
    // one and an error.
    for (const char* path : {"/file", "/empty", "/missing"}) {
        SCOPED_TRACE(path);
        auto request = get(path);
        int seenStatus = 0;
        // The unique_ptr made in the factory takes ownership of the sink. The factory must
        // therefore run just once per request: a second call would give the same stream two
        // owners.
        auto* sink = new std::stringstream;
        request.setResponseStreamFactory([&](int status, const std::string&, const HttpHeaders&) {
            seenStatus = status;
            return std::unique_ptr<std::iostream>(sink);
        });
        auto response = client->sendRequest(request);
        EXPECT_EQ(seenStatus, response.getStatusCode());
        // With a factory set the body goes to its stream, so the response's own string stays empty
        // even for /file.
        EXPECT_EQ(response.getResponseBodyString(), "");
    }
}

TEST_F(HttpClientTest, TransportFailuresThrowWithLibcurlsText) {
    stub.setRoute("GET", "/drop", DdiRoute::dropped());
    stub.setRoute("GET", "/stall", DdiRoute::stalled("half of this body"));
    auto plain = HttpRequest(HttpMethod::GET, URL::parse("http://127.0.0.1:" + std::to_string(stub.plainPort()) + "/"),
                             HttpHeaders());
    // The client refuses the http scheme itself; the loop at the end of the test confirms that
    // nothing reached the plain port.
    EXPECT_THAT(thrownText([&] { client->sendRequest(plain); }), HasSubstr("Unsupported protocol"));
    auto drop = get("/drop");
    // A dropped connection has no fixed text here; the check is only that some std::runtime_error
    // was thrown.
    EXPECT_THAT(thrownText([&] { client->sendRequest(drop); }), Not(HasSubstr("no exception")));
    auto stall = get("/stall");
    auto start = std::chrono::steady_clock::now();
    // The stub sends part of the body and then goes silent, so the stall time-out from SetUp has
    // to end the request. The ten seconds below leave slack for a loaded machine.
    EXPECT_THAT(thrownText([&] { client->sendRequest(stall); }), HasSubstr("Timeout"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    for (const auto& r : stub.requests()) EXPECT_NE(r.origin, "plain");
}

TEST_F(HttpClientTest, ARequestsStrategyRetriesWhatItsPredicateTakesWithAFreshStreamEachTime) {
    using std::chrono::milliseconds;
    // A thousand failures are far more than all rows together use up (1 + 6 + 2 + 1 = 10), so
    // /busy answers 500 throughout. When the retries run out, that last 500 is returned, not
    // thrown.
    stub.setRoute("GET", "/busy", DdiRoute::failingFirst(1000, {200, ""}));
    stub.setRoute("GET", "/gone", {404, "gone"});
    struct Case {
        const char* what;
        const char* path;
        std::optional<RetryStrategy> strategy;
        // Counts the first try as well, so five retries make six attempts.
        std::size_t attempts;
    };
    const Case cases[] = {
        {"no strategy", "/busy", std::nullopt, 1},
        {"five retries", "/busy", defaultRetryStrategy(5, milliseconds(0), milliseconds(120000), defaultIsRetriable),
         6},
        {"a 404 is final", "/gone", defaultRetryStrategy(5, milliseconds(0), milliseconds(120000), defaultIsRetriable),
         1},
        // Waits 300 ms after the first; the next wait would pass the 500 ms.
        {"out of time", "/busy", defaultRetryStrategy(5, milliseconds(300), milliseconds(500), defaultIsRetriable), 2},
        {"5xx not taken", "/busy", defaultRetryStrategy(5, milliseconds(0), milliseconds(0), [](int) { return false; }),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stub keeps its requests across rows, so each row counts only the difference.
        const std::size_t before = stub.requests().size();
        auto request = get(c.path);
        if (c.strategy) {
            // Names no certificate file, yet the request still has to pass the TLS handshake, so
            // the client's settings must go on supplying what the request's own leave unset.
            ClientConfiguration own;
            own.setRetryStrategy(*c.strategy);
            request.setClientConfiguration(own);
        }
        // Holds plain pointers for counting only. The streams belong to the unique_ptrs handed out
        // and may be gone once sendRequest returns, so they must not be dereferenced afterwards.
        std::vector<std::stringstream*> streams;
        request.setResponseStreamFactory([&](int, const std::string&, const HttpHeaders&) {
            // A new stream per attempt keeps the body of a failed attempt out of the next one's.
            streams.push_back(new std::stringstream);
            return std::unique_ptr<std::iostream>(streams.back());
        });
        auto response = client->sendRequest(request);
        EXPECT_EQ(stub.requests().size() - before, c.attempts);
        EXPECT_EQ(streams.size(), c.attempts);
        std::ostringstream code;
        // Goes through operator<< for HttpStatusCode, so its printed form is tested along with the
        // value.
        code << response.getResponseCode();
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(code.str(), c.path == std::string("/gone") ? "404" : "500");
    }
}

TEST_F(HttpClientTest, AnAttemptTimeOutCutsABodyThatKeepsComing) {
    stub.setRoute("GET", "/slow", DdiRoute::slow(std::string(8000, 'x'), 200));
    auto request = get("/slow");
    ClientConfiguration own;
    // Bytes keep arriving, so the one-second stall time-out need not fire; this limit covers the
    // whole attempt, however lively the transfer is.
    own.setRequestTimeout(std::chrono::milliseconds(300));
    request.setClientConfiguration(own);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(thrownText([&] { client->sendRequest(request); }), HasSubstr("Timeout"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

TEST_F(HttpClientTest, ARequestsBoundsEndBodiesThatAreTooLongTooSlowOrTooLate) {
    using std::chrono::milliseconds;
    stub.setRoute("GET", "/endless", DdiRoute::endless("endless body "));
    stub.setRoute("GET", "/long", {200, std::string(5000, 'l')});
    stub.setRoute("GET", "/trickle", DdiRoute::trickle(50));
    stub.setRoute("GET", "/busy", DdiRoute::failingFirst(1000, {200, ""}));
    // The wait doubles from 200 to 400 ms. A total time of zero sets no bound of its own, which
    // leaves the row's request time-out to stop the retries.
    auto retried = [] { return defaultRetryStrategy(5, milliseconds(200), milliseconds(0), defaultIsRetriable); };
    struct Case {
        const char* what;
        const char* path;
        std::function<void(ClientConfiguration&)> bound;
        const char* thrown;
        // The rows for bodies that are too long allow retries and still expect one attempt:
        // passing the size bound is final.
        bool retried;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"endless body past the bound", "/endless", [](ClientConfiguration& c) { c.setMaxBodyBytes(1 << 20); },
         "larger than 1048576 bytes", true, 1},
        {"announced length past the bound", "/long", [](ClientConfiguration& c) { c.setMaxBodyBytes(4999); },
         "larger than 4999 bytes", true, 1},
        {"body under the floor rate", "/trickle",
         [](ClientConfiguration& c) { c.setLowSpeedLimit(1024, std::chrono::seconds(1)); }, "too slow", false, 1},
        // Attempts at 0 and 200 ms; the next, at 600 ms, would pass the 500 ms.
        {"time-out across retries", "/busy", [](ClientConfiguration& c) { c.setRequestTimeout(milliseconds(500)); },
         "no exception", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = stub.requests().size();
        ClientConfiguration own;
        if (c.retried) own.setRetryStrategy(retried());
        c.bound(own);
        // Each bound must hold both when the body is collected in the response and when it goes to
        // a caller's stream.
        for (bool streamed : {false, true}) {
            auto request = get(c.path);
            request.setClientConfiguration(own);
            if (streamed)
                request.setResponseStreamFactory([](int, const std::string&, const HttpHeaders&) {
                    return std::unique_ptr<std::iostream>(new std::stringstream);
                });
            auto start = std::chrono::steady_clock::now();
            EXPECT_THAT(thrownText([&] { client->sendRequest(request); }), HasSubstr(c.thrown));
            // An endless body would never return without its bound, so this also shows that the
            // transfer was cut.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
        // The count was taken before both runs, plain and streamed, so the time-out row expects 2
        // * 2 = 4 requests.
        EXPECT_EQ(stub.requests().size() - before, 2 * c.attempts);
    }
}

TEST(HttpClientTls, AServerSignedByAnotherCaIsRefused) {
    // Stands outside the fixture because it needs a stub whose certificate does not chain to the
    // CA file it hands out.
    vy::testing::DdiStub stub(true);
    auto client = makeCurlHttpClient();
    ClientConfiguration config;
    config.setCertificateFile(stub.caFile());
    client->setClientConfiguration(config);
    auto request = HttpRequest(HttpMethod::GET, URL::parse(stub.origin() + "/"), HttpHeaders());
    EXPECT_THAT(thrownText([&] { client->sendRequest(request); }), HasSubstr("certificate"));
    // The handshake fails before any HTTP is sent, so the stub has nothing recorded.
    EXPECT_TRUE(stub.requests().empty());
}

TEST(URL, ParsesOriginsAndRejectsNonUrls) {
    auto a = URL::parse("https://127.0.0.1:8443/t/controller/v1/dev?c=1");
    EXPECT_EQ(a.getScheme(), "https");
    EXPECT_EQ(a.getHost(), "127.0.0.1");
    EXPECT_EQ(a.getPort(), 8443);
    // Holds because parse lower-cases the scheme, and because path and query play no part in the
    // origin.
    EXPECT_TRUE(a.sameOrigin(URL::parse("HTTPS://127.0.0.1:8443")));
    EXPECT_FALSE(a.sameOrigin(URL::parse("https://127.0.0.1:8444/t")));
    EXPECT_FALSE(a.sameOrigin(URL::parse("http://127.0.0.1:8443/t")));
    EXPECT_EQ(URL::parse("https://host/x").getPort(), 443);
    EXPECT_EQ(URL::parse("https://[::1]:9/x").getHost(), "[::1]");
    // The entries reach different checks: a missing or empty scheme, an empty host, a port that is
    // zero, too large or not a number, and user info before the host.
    for (const char* bad : {"", "host/x", "https://", "https://:80/", "https://h:0/", "https://h:99999/",
                            "https://h:x/", "https://u@h/", "://h"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(URL::parse(bad), std::invalid_argument);
    }
}

}  // namespace
