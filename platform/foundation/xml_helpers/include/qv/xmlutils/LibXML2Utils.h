#pragma once
// Reading XML files through libxml2, and the text of elements and attributes.
//
//   auto doc = qv::xmlutils::LibXML2Utils::readDOMDocumentFromFile("/a/info.xml");
//   xmlNodePtr root = xmlDocGetRootElement(doc.get());
//   std::string text = qv::xmlutils::LibXML2Utils::getElemTextValue(root);
//
// Documents are parsed without network access, without substituting
// entities and without loading any DTD: an external entity or a DTD naming a
// local file or a URL is never read, and an entity reference contributes no
// text. The document belongs to the returned pointer and is freed with it.

#include <libxml/tree.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv::xmlutils {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

class XmlReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LibXML2Utils {
public:
    // The parsed document of the file at path (UTF-8). Throws XmlReadError
    // ("Failed to read XML file <path>: <parser's reason>") for a missing or
    // unreadable file and for one that is not well formed.
    static XmlDocPtr readDOMDocumentFromFile(const std::string& path);

    // The document served at url (http or https), fetched through the first
    // HTTP client service of the process's micro-service framework, one
    // fetch at a time. Empty when there is no such service, the request
    // fails, the answer is not 200 or its body exceeds kMaxUrlDocumentBytes;
    // throws XmlReadError for a body that is not well formed.
    static XmlDocPtr readDOMDocumentFromUrl(const std::string& url);
    static constexpr std::size_t kMaxUrlDocumentBytes = 4 * 1024 * 1024;

    // The same for bytes in memory (origin names them in errors).
    static XmlDocPtr readDOMDocumentFromMemory(const std::string& bytes, const std::string& origin);

    // The first element named name among the direct children of the
    // document's root; nullptr without a root or such a child (an element
    // of that name deeper in the tree does not count).
    static const xmlNode* getFirstChildElementOfRoot(const xmlDoc* doc, const std::string& name);

    // The concatenated text and CDATA children of element (not of deeper
    // elements); "" for a null element or one without text.
    static std::string getElemTextValue(const xmlNode* element);

    // The value of element's attribute name; "" when it has none.
    static std::string getAttrTextValue(const xmlNode* element, const std::string& name);
};

}  // namespace qv::xmlutils
