#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "qv/xmlutils/LibXML2Utils.h"

namespace qv::xmlutils {

namespace {

using namespace foundation::httpclient_core;

// Keeps at most limit bytes; a byte more puts the stream in the failed
// state, which makes the client give up on the answer.
class BoundedBuffer : public std::streambuf {
public:
    explicit BoundedBuffer(std::size_t limit) : limit_(limit) {}
    std::string& bytes() { return bytes_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (bytes_.size() + static_cast<std::size_t>(n) > limit_) return 0;
        bytes_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::size_t limit_;
    std::string bytes_;
};

class BodyStream : public std::iostream {
public:
    explicit BodyStream(std::shared_ptr<BoundedBuffer> buffer) : std::iostream(buffer.get()), buffer_(buffer) {}

private:
    std::shared_ptr<BoundedBuffer> buffer_;
};

std::shared_ptr<HttpClient> httpClientService() {
    auto framework = foundation::cppmicroservices::getFramework();
    if (!framework) return nullptr;
    auto context = framework.GetBundleContext();
    for (auto& reference : context.GetServiceReferences<HttpClient>())
        if (auto client = context.GetService(reference)) return client;
    return nullptr;
}

// The service is a single client object that takes one request at a time.
std::mutex& fetchMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

XmlDocPtr LibXML2Utils::readDOMDocumentFromUrl(const std::string& url) {
    std::string body;
    try {
        URL parsed = URL::parse(url);
        if (parsed.getScheme() != "http" && parsed.getScheme() != "https") return nullptr;
        auto client = httpClientService();
        if (!client) return nullptr;
        HttpRequest request(HttpMethod::GET, parsed, HttpHeaders());
        auto buffer = std::make_shared<BoundedBuffer>(kMaxUrlDocumentBytes);
        request.setResponseStreamFactory([buffer](int, const std::string&, const HttpHeaders&) {
            buffer->bytes().clear();  // a retried answer starts afresh
            return std::unique_ptr<std::iostream>(new BodyStream(buffer));
        });
        std::lock_guard<std::mutex> lock(fetchMutex());
        HttpResponse response = client->sendRequest(request);
        if (response.getStatusCode() != 200) return nullptr;
        body = std::move(buffer->bytes());
    } catch (const std::exception&) {
        return nullptr;  // no answer, a refused address or a body past the bound
    }
    return readDOMDocumentFromMemory(body, url);
}

}  // namespace qv::xmlutils
