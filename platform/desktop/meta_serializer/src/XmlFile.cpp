/*
 * Wraps libxml2 for the serializers and maps paths to their stored form. Reader parses the whole
 * file in its constructor, and the nodes it hands out belong to its document, so they must not be
 * used after the Reader is gone. Writer collects nodes in memory until save() dumps them to a
 * temporary file and renames that over the target. Conversion, parse and file errors are turned
 * into MetadataSerializerException with the file's display name in the message.
 */
#include "XmlFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fl/i18n/utf.h"
#include "qv/metadata/MetadataSerializers.h"
#include "qv/xmlutils/LibXML2Utils.h"

namespace qv::metadata::xml {

namespace {

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Deleter for buffers that libxml2 allocates, which have to go back through xmlFree and not
// delete.
struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};

}  // namespace

std::string display(const fl::filesystem::upath& file) {
    try {
        return fl::i18n::ustring_to_utf8(file.string());
    } catch (const std::invalid_argument&) {
        // Error messages are built with this function, so it returns a placeholder where a
        // conversion error would replace the error being reported.
        return "<path not valid UTF-16>";
    }
}

// file_ is set before anything can go wrong, because fail() puts it into every message.
Reader::Reader(const fl::filesystem::upath& file, const char* rootName) : file_(display(file)) {
    std::string native;
    try {
        native = fl::filesystem::detail::make_native_access_form_i18n(file);
    } catch (const std::invalid_argument&) {
        fail("path is not valid UTF-16");
    }
    // The shared reader: no network, no DTD loading, no entity substitution.
    try {
        doc_ = qv::xmlutils::LibXML2Utils::readDOMDocumentFromFile(native);
    } catch (const qv::xmlutils::XmlReadError& e) {
        throw MetadataSerializerException("Unable to read metadata file " + file_ + ": " + e.what());
    }
    // Any DOCTYPE sets intSubset, so even one that declares no entity is refused. This comes
    // before the root check, so such a file is reported for its DTD whatever its root is.
    if (doc_->intSubset || doc_->extSubset) fail("holds a DTD");
    xmlNode* top = root();
    if (!top) fail("has no root element");
    if (xmlStrcmp(top->name, x(rootName)) != 0)
        fail("has root element " + std::string(reinterpret_cast<const char*>(top->name)) + ", expected " + rootName);
}

void Reader::fail(const std::string& what) const {
    throw MetadataSerializerException("Metadata file " + file_ + " " + what);
}

std::vector<xmlNode*> Reader::children(xmlNode* node, const std::vector<std::string>& allowed) const {
    std::vector<xmlNode*> out;
    for (xmlNode* child = node->children; child; child = child->next) {
        // Thrown and not skipped, since skipping would silently drop whatever the entity stands
        // for.
        if (child->type == XML_ENTITY_REF_NODE) fail("holds an entity reference");
        // Whitespace, comments and other text between elements are passed over, so indented files
        // read like compact ones.
        if (child->type != XML_ELEMENT_NODE) continue;
        std::string name(reinterpret_cast<const char*>(child->name));
        bool known = false;
        for (const auto& a : allowed) known = known || a == name;
        if (!known) fail("holds unexpected element " + name + " in " + reinterpret_cast<const char*>(node->name));
        out.push_back(child);
    }
    return out;
}

// Joins the pieces because CDATA sections and comments split text into several nodes: a, then
// CDATA b, then a comment, then d gives "abd". Whitespace is kept, and an element without children
// gives an empty string.
fl::ustring Reader::text(xmlNode* element) const {
    std::string value;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) value += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            fail("holds unexpected element " + std::string(reinterpret_cast<const char*>(child->name)) + " in " +
                 reinterpret_cast<const char*>(element->name));
        } else if (child->type == XML_ENTITY_REF_NODE) {
            fail("holds an entity reference");
        }
    }
    return utf16(value);
}

fl::ustring Reader::utf16(const std::string& text) const {
    try {
        return fl::i18n::utf8_to_ustring(text);
    } catch (const std::invalid_argument&) {
        fail("holds text that is not UTF-8");
    }
}

// An attribute that is present but empty counts as present, so it passes even when required.
fl::ustring Reader::attribute(xmlNode* element, const char* name, bool required) const {
    xmlChar* value = xmlGetNoNsProp(element, x(name));
    if (!value) {
        if (required)
            fail("lacks attribute " + std::string(name) + " of " + reinterpret_cast<const char*>(element->name));
        return {};
    }
    // xmlGetNoNsProp returns a copy that the caller must free. It is freed before utf16(), which
    // can throw.
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return utf16(text);
}

Writer::Writer(const fl::filesystem::upath& file, const char* rootName) : file_(file), doc_(xmlNewDoc(x("1.0"))) {
    if (!doc_) throw std::bad_alloc();
    // Once set as the root element, the node belongs to the document and is released with it.
    root_ = xmlNewDocNode(doc_.get(), nullptr, x(rootName), nullptr);
    xmlDocSetRootElement(doc_.get(), root_);
}

void Writer::fail(const std::string& why) const {
    throw MetadataSerializerException("Unable to write metadata file " + display(file_) + ": " + why);
}

std::string Writer::utf8(const fl::ustring& text) const {
    try {
        return fl::i18n::ustring_to_utf8(text);
    } catch (const std::invalid_argument&) {
        fail("text is not valid UTF-16");
    }
}

xmlNode* Writer::addText(xmlNode* parent, const char* name, const fl::ustring& text) {
    // xmlNewTextChild escapes the content.
    return xmlNewTextChild(parent, nullptr, x(name), x(utf8(text).c_str()));
}

xmlNode* Writer::addEmpty(xmlNode* parent, const char* name) { return xmlNewChild(parent, nullptr, x(name), nullptr); }

// Setting the same name again replaces the value. The temporary UTF-8 string lives until the call
// returns, and libxml2 keeps its own copy.
void Writer::setAttribute(xmlNode* element, const char* name, const fl::ustring& value) {
    xmlSetProp(element, x(name), x(utf8(value).c_str()));
}

void Writer::save() const {
    std::string native;
    try {
        native = fl::filesystem::detail::make_native_access_form_i18n(file_);
    } catch (const std::invalid_argument&) {
        fail("path is not valid UTF-16");
    }
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc_.get(), &bytes, &size, "UTF-8", 1);
    if (!bytes) fail("out of memory");
    // Frees the dump on every way out, including the throws from fail() below.
    std::unique_ptr<xmlChar, XmlFree> held(bytes);
    static std::atomic<unsigned> counter{0};
    // Process id plus a counter shared by all Writers keeps the names of parallel saves apart, as
    // in core.xml.tmp.4711.1. The file lies beside the target because rename cannot cross file
    // systems.
    std::string temp = native + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    // open, not mkstemp: the file gets the mode the umask gives a new file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(std::strerror(errno));
    const char* at = reinterpret_cast<const char*>(bytes);
    std::size_t left = static_cast<std::size_t>(size);
    int error = 0;
    // write may take only part of the data: if 60 of 100 bytes go out, the next round starts at
    // byte 60 with 40 left. An interrupted call is repeated.
    while (left > 0 && error == 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
        } else {
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The data is flushed before the rename, so that the target name does not come to point at
    // contents not yet on disk. close runs even after an error, and the first error is the one
    // kept.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), native.c_str()) != 0) error = errno;
    // The cause was saved in error, so the unlink cannot change what is reported.
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(std::strerror(error));
    }
}

fl::ustring relativeTo(const fl::filesystem::upath& path, const fl::filesystem::upath& rootFolder) {
    fl::ustring root = rootFolder.string();
    while (root.size() > 1 && root.back() == u'/') root.pop_back();
    const fl::ustring& p = path.string();
    // A matching prefix is not enough: for root /root, the path /rootx/y also passes this test and
    // is returned whole further down, because the character after the prefix is not a slash.
    if (root.empty() || p.compare(0, root.size(), root) != 0) return p;
    if (p.size() == root.size()) return u".";
    // Needs its own case, before the separator test: the slash is the whole root here, so in /lib
    // the next character already belongs to the name.
    if (root == u"/") return p.substr(1);
    if (p[root.size()] != u'/') return p;
    fl::ustring rest = p.substr(root.size() + 1);
    return rest.empty() ? fl::ustring(u".") : rest;
}

// Reverses relativeTo: below /root, "lib" gives /root/lib and a dot gives /root. With an empty
// root folder the text is kept as it stands, even a dot.
fl::filesystem::upath resolvedBelow(const fl::ustring& text, const fl::filesystem::upath& rootFolder) {
    if (rootFolder.empty() || text.empty() || text.front() == u'/') return fl::filesystem::upath(text);
    if (text == u".") return rootFolder;
    return rootFolder / text;
}

}  // namespace qv::metadata::xml
