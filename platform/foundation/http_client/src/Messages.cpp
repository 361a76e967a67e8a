/*
 * Turns URL text into checked parts, keeps header fields under names compared without case, and
 * builds the retry settings a request may carry. URL::parse works from left to right through
 * scheme, authority, host and port, and refuses a bad part with std::invalid_argument quoting the
 * input, so a URL it returns has a non-empty scheme and host. The small status functions judge
 * codes: isSuccess for a response, and defaultIsRetriable as a predicate to hand to
 * defaultRetryStrategy.
 */
#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include "foundation/httpclient_core/HttpClient.h"

namespace foundation::httpclient_core {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int parsePort(const std::string& text, const std::string& url) {
    // With at most five digits std::stoi cannot overflow; the range check below then refuses "0"
    // and "99999".
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        throw std::invalid_argument("bad port in URL " + url);
    int port = std::stoi(text);
    if (port < 1 || port > 65535) throw std::invalid_argument("bad port in URL " + url);
    return port;
}

}  // namespace

URL URL::parse(const std::string& text) {
    URL url;
    url.text_ = text;
    auto sep = text.find("://");
    if (sep == std::string::npos || sep == 0) throw std::invalid_argument("not a URL: " + text);
    url.scheme_ = lower(text.substr(0, sep));
    auto authorityStart = sep + 3;
    auto authorityEnd = text.find_first_of("/?#", authorityStart);
    std::string authority = text.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos) throw std::invalid_argument("user info in URL " + text);
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) throw std::invalid_argument("bad host in URL " + text);
        url.host_ = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') throw std::invalid_argument("bad host in URL " + text);
            portText = authority.substr(close + 2);
            url.port_ = parsePort(portText, text);
        }
    } else {
        auto colon = authority.rfind(':');
        // Without a colon rfind gives npos, and substr then takes the whole authority as host.
        url.host_ = lower(authority.substr(0, colon));
        if (colon != std::string::npos) url.port_ = parsePort(authority.substr(colon + 1), text);
    }
    if (url.host_.empty()) throw std::invalid_argument("no host in URL " + text);
    // parsePort never returns 0, so 0 means no port was written; schemes other than http and https
    // keep it.
    if (url.port_ == 0) url.port_ = url.scheme_ == "https" ? 443 : url.scheme_ == "http" ? 80 : 0;
    return url;
}

// A replaced entry keeps its position and the spelling of its first name.
void HttpHeaders::set(const std::string& name, const std::string& value) {
    for (auto& entry : entries_)
        if (lower(entry.first) == lower(name)) {
            entry.second = value;
            return;
        }
    entries_.emplace_back(name, value);
}

std::optional<std::string> HttpHeaders::get(const std::string& name) const {
    for (const auto& entry : entries_)
        if (lower(entry.first) == lower(name)) return entry.second;
    return std::nullopt;
}

bool isSuccess(const HttpResponse& response) {
    return response.getStatusCode() >= 200 && response.getStatusCode() < 300;
}

std::ostream& operator<<(std::ostream& out, const HttpStatusCode& code) { return out << code.value; }

void HttpRequest::setClientConfiguration(ClientConfiguration configuration) {
    // Each call installs a new immutable object, so holders of the earlier pointer see no change.
    configuration_ = std::make_shared<const ClientConfiguration>(std::move(configuration));
}

bool defaultIsRetriable(int statusCode) { return statusCode == 0 || (statusCode >= 500 && statusCode <= 599); }

RetryStrategy defaultRetryStrategy(int maxRetries, std::chrono::milliseconds initialBackoff,
                                   std::chrono::milliseconds totalTime, IsRetriable isRetriable) {
    RetryStrategy strategy;
    // Negative arguments become zero, which for maxRetries means a single attempt.
    strategy.maxRetries = std::max(0, maxRetries);
    strategy.initialBackoff = std::max(std::chrono::milliseconds(0), initialBackoff);
    strategy.totalTime = std::max(std::chrono::milliseconds(0), totalTime);
    strategy.isRetriable = std::move(isRetriable);
    return strategy;
}

}  // namespace foundation::httpclient_core
