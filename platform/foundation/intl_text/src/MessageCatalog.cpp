/*
 * Loads message files into maps of UTF-16 text and fills the numbered holes in a message.
 * openCatalog checks the identifier, joins it to the root, reads the file whole and passes the
 * bytes to parse, which accepts all of it or throws. The static get_message takes that path on
 * every call and then goes through format; nothing is cached, so a changed file or root shows at
 * the next call. The root is the one piece of process-wide state here and has its own mutex, while
 * a finished catalogue offers no way to change it.
 */
#include "fl/i18n/MessageCatalog.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "fl/i18n/utf.h"

namespace fl::i18n {
namespace {

// A function-local static exists from its first use, so the root can be set even while other
// static objects are being initialised.
std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}

// Callers must hold rootMutex() for as long as they use the reference.
std::string& rootSetting() {
    static std::string root;
    return root;
}

bool isPartChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// With neither '/' nor '.' allowed, a part can only be a plain name, and the path built from it
// stays below the catalogue root.
bool isIdPart(const std::string& part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!isPartChar(c)) return false;
    return true;
}

bool isMessageId(const std::string& id) {
    if (id.empty() || !((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z'))) return false;
    for (char c : id)
        if (!isPartChar(c) && c != '.') return false;
    return true;
}

[[noreturn]] void malformed(const std::string& origin, std::size_t line, const std::string& why) {
    throw CatalogError("message catalogue " + origin + ":" + std::to_string(line) + ": " + why);
}

std::string unescape(const std::string& text, const std::string& origin, std::size_t line) {
    std::string out;
    // An escape turns two characters into one, so the result never outgrows this.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 == text.size()) malformed(origin, line, "backslash at the end of the line");
        // Stepping over the second character keeps it from being read again: two backslashes
        // followed by 'n' give one backslash and the letter n, not a line break.
        const char next = text[++i];
        if (next == 'n')
            out.push_back('\n');
        else if (next == '\\')
            out.push_back('\\');
        else
            malformed(origin, line, std::string("unknown escape \\") + next);
    }
    return out;
}

// The file's bytes, read with a bound one past the limit so that a file that
// grows while it is read is refused as well.
std::string readBounded(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw CatalogError("message catalogue " + path + ": cannot open: " + std::strerror(errno));
    std::string data;
    char buf[8192];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal cut the call short before it read anything, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved at once, because close may overwrite errno before the message is built.
            error = errno;
            break;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // The data can pass the limit by up to one buffer; the size check after close refuses it.
        if (data.size() > MessageCatalog::kMaxCatalogBytes) break;
    }
    ::close(fd);
    if (error != 0) throw CatalogError("message catalogue " + path + ": cannot read: " + std::strerror(error));
    if (data.size() > MessageCatalog::kMaxCatalogBytes)
        throw CatalogError("message catalogue " + path + ": larger than " +
                           std::to_string(MessageCatalog::kMaxCatalogBytes) + " bytes");
    return data;
}

}  // namespace

void MessageCatalog::setCatalogRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex());
    rootSetting() = root;
}

void initialize() {}

void MessageCatalog::MessageCatalogInit(const ustring& installRoot) {
    // The conversion runs first, so an install root that is not valid UTF-16 throws and leaves the
    // earlier setting in place.
    setCatalogRoot(ustring_to_utf8(installRoot) + "/resources/msgcat");
}

std::string MessageCatalog::catalogRoot() {
    {
        std::lock_guard<std::mutex> lock(rootMutex());
        // The returned copy is made while the lock is still held.
        if (!rootSetting().empty()) return rootSetting();
    }
    const char* env = std::getenv("FL_I18N_CATALOG_ROOT");
    return env ? env : "";
}

std::shared_ptr<const MessageCatalog> MessageCatalog::openCatalog(const std::string& catalogId) {
    const auto colon = catalogId.find(':');
    const std::string component = catalogId.substr(0, colon);
    // npos + 1 wraps to 0, so without this case a missing colon would yield the whole identifier
    // as the name. A second colon lands in the name, where isIdPart refuses it.
    const std::string name = colon == std::string::npos ? std::string() : catalogId.substr(colon + 1);
    if (colon == std::string::npos || !isIdPart(component) || !isIdPart(name))
        throw std::invalid_argument("not a message catalogue identifier: \"" + catalogId + "\"");
    const std::string root = catalogRoot();
    if (root.empty()) throw CatalogError("message catalogue " + catalogId + ": no catalogue root set");
    const std::string path = root + "/" + component + "/" + name + ".msgcat";
    return std::make_shared<const MessageCatalog>(parse(readBounded(path), path));
}

MessageCatalog MessageCatalog::parse(const std::string& text, const std::string& origin) {
    if (text.size() > kMaxCatalogBytes)
        throw CatalogError("message catalogue " + origin + ": larger than " + std::to_string(kMaxCatalogBytes) +
                           " bytes");
    std::map<std::string, ustring> messages;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++lineNo;
        // Without a final line break find gives npos, and min makes the end of the text the end of
        // the line. For "a=1\nb=2" the lines end at 3 and 7, and pos = 8 then stops the loop.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Comes before the blank-line test so that an empty line in a file with CRLF endings is
        // skipped too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) malformed(origin, lineNo, "NUL byte");
        // Only the first '=' divides the line: "a=b=c" is message "a" with the text "b=c".
        const auto eq = line.find('=');
        if (eq == std::string::npos) malformed(origin, lineNo, "no '=' after the message identifier");
        const std::string id = line.substr(0, eq);
        if (!isMessageId(id)) malformed(origin, lineNo, "not a message identifier: \"" + id + "\"");
        ustring value;
        // The handler adds file and line to conversion errors. A CatalogError from unescape is a
        // std::runtime_error, so it passes by unchanged.
        try {
            value = utf8_to_ustring(unescape(line.substr(eq + 1), origin, lineNo));
        } catch (const std::invalid_argument& e) {
            malformed(origin, lineNo, std::string("text is not UTF-8 (") + e.what() + ")");
        }
        // emplace leaves an existing entry alone and reports false, which is how a duplicate
        // shows.
        if (!messages.emplace(id, std::move(value)).second)
            malformed(origin, lineNo, "message \"" + id + "\" given twice");
    }
    return MessageCatalog(origin, std::move(messages));
}

ustring MessageCatalog::get_message(const std::string& messageId) const {
    auto it = messages_.find(messageId);
    if (it == messages_.end())
        throw CatalogError("message catalogue " + origin_ + ": no message \"" + messageId + "\"");
    return it->second;
}

namespace {

ustring argumentText(const resource_core::BaseMsgID::Argument& a) {
    struct Visitor {
        ustring operator()(const std::string& s) const { return utf8_to_ustring(s); }
        ustring operator()(const ustring& s) const { return s; }
        ustring operator()(std::int64_t v) const { return utf8_to_ustring(std::to_string(v)); }
        ustring operator()(std::uint64_t v) const { return utf8_to_ustring(std::to_string(v)); }
        ustring operator()(double v) const {
            char buf[32];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, whatever the locale: 0.5 gives "0.5". The longest such text has 24
            // characters, so the buffer suffices.
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            return utf8_to_ustring(std::string(buf, r.ptr));
        }
        ustring operator()(bool v) const { return v ? u"true" : u"false"; }
    };
    return std::visit(Visitor{}, a);
}

}  // namespace

// Makes one pass over the message and never scans inserted text again, so an argument that itself
// contains "{0}" appears as it is.
ustring MessageCatalog::format(const std::string& messageId,
                               const std::vector<resource_core::BaseMsgID::Argument>& arguments) const {
    const ustring text = get_message(messageId);
    ustring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i + 1;
        while (text[i] == u'{' && j < text.size() && text[j] >= u'0' && text[j] <= u'9' && j - i <= 9) ++j;
        if (text[i] != u'{' || j == i + 1 || j >= text.size() || text[j] != u'}') {
            // Only one character is copied before looking again, so "{{0}" with the argument "X"
            // gives "{X".
            out.push_back(text[i++]);
            continue;
        }
        std::size_t index = 0;
        // For "{12}" the index goes from 0 to 1 to 12.
        for (std::size_t k = i + 1; k < j; ++k) index = index * 10 + static_cast<std::size_t>(text[k] - u'0');
        if (index >= arguments.size())
            throw CatalogError("message catalogue " + origin_ + ": message \"" + messageId + "\" has hole {" +
                               std::to_string(index) + "} but " + std::to_string(arguments.size()) + " argument(s)");
        out += argumentText(arguments[index]);
        i = j + 1;
    }
    return out;
}

ustring MessageCatalog::get_message(const resource_core::BaseMsgID& id) {
    // Unlike the member get_message, this always goes through format, so a text with a hole throws
    // when the identifier brings no arguments.
    return openCatalog(id.catalogue())->format(id.key(), id.arguments());
}

}  // namespace fl::i18n
