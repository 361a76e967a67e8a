/*
 * Turns extensions files into JSON objects and creates and publishes the framework service. Text
 * passes the size and nesting checks before it is parsed, and the parsed tree is then converted to
 * the foundation JSON types. Each refusal goes through one helper, which throws
 * ExtensionMetadataError with the origin and the reason.
 */
#include "Internal.h"
#include "epfwk/ExtensionPointsFramework.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace epfwk {
namespace {

using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;

[[noreturn]] void refuse(const std::string& origin, const std::string& why) {
    throw ExtensionMetadataError("extension metadata file " + origin + ": " + why);
}

// The deepest nesting of arrays and objects outside strings; stops counting
// past the bound so that hostile input costs one pass.
std::size_t nestingDepth(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // For [{"a":"]"}] the depth goes 1, 2, then back to 0; the bracket inside the string
            // is not counted, so the result is 2.
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxDepth) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Recurses once per nesting level, so callers must bound the depth first, as
// parseExtensionsDocument does.
Value toValue(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null: return Value(foundation::json::Null{});
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(static_cast<long>(j.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned: return Value(static_cast<unsigned long>(j.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array a;
        a.reserve(j.size());
        for (const auto& e : j) a.push_back(toValue(e));
        return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        Object o;
        for (auto it = j.begin(); it != j.end(); ++it) o.emplace(it.key(), toValue(it.value()));
        return Value(std::move(o));
    }
    default: return Value();
    }
}

}  // namespace

// Reads the file whole and refuses it when it cannot be opened or read or is over the limit; an
// empty file gives an empty string.
std::string detail::readExtensionsFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) refuse(path, std::string("cannot open: ") + std::strerror(errno));
    std::string data;
    char buf[16384];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Saved now because close may overwrite errno before the message is built.
        if (n < 0) error = errno;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Stops at the first block past the limit, so at most 16384 bytes too many are held. A
        // file of exactly kMaxFileBytes passes.
        if (data.size() > kMaxFileBytes) break;
    }
    ::close(fd);
    if (error) refuse(path, std::string("cannot read: ") + std::strerror(error));
    if (data.size() > kMaxFileBytes) refuse(path, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return data;
}

namespace {}  // namespace

Object parseExtensionsDocument(const std::string& text, const std::string& origin) {
    // Checked here as well, since the text need not come from readExtensionsFile.
    if (text.size() > kMaxFileBytes) refuse(origin, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Must come before the conversion, whose recursion it limits; 64 levels pass and 65 are
    // refused.
    if (nestingDepth(text) > kMaxDepth) refuse(origin, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // With exceptions turned off, bad input, empty text included, yields a discarded value that
    // the next check refuses.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) refuse(origin, "not a JSON document");
    // A document such as [1] is valid JSON but is refused here, with "array" as the type named.
    if (!j.is_object()) refuse(origin, std::string("not a JSON object at top level but ") + j.type_name());
    return toValue(j).getObject();
}

std::shared_ptr<LocalExtensionPointsFramework> makeExtensionPointsFramework() {
    return std::make_shared<LocalExtensionPointsFramework>();
}

cppmicroservices::ServiceRegistration<ExtensionPointsFramework> publishExtensionPointsFramework(
    cppmicroservices::BundleContext context, std::shared_ptr<ExtensionPointsFramework> framework,
    const std::string& property) {
    // The property is a boolean true, so with the default name a lookup by "(user-eventmgr=true)"
    // matches.
    return context.RegisterService<ExtensionPointsFramework>(std::move(framework), {{property, true}});
}

}  // namespace epfwk
