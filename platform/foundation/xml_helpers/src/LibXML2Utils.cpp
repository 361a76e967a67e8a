/*
 * Parses XML from a file or from memory with libxml2 and reads text out of the resulting tree.
 * Both readers create a parser context, parse with the same options and let finish turn the result
 * into an owned document or an XmlReadError. The lookup functions only walk the tree and return
 * copied strings or a pointer into the document, which must outlive that pointer.
 */
#include "qv/xmlutils/LibXML2Utils.h"

#include <climits>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace qv::xmlutils {
namespace {

// No network, no entity substitution, no DTD loading or validation, and the
// parser's own size limits kept (no XML_PARSE_HUGE). Errors are collected
// rather than printed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

std::string lastError(xmlParserCtxt* ctxt) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    if (!e || !e->message) return "not a well-formed document";
    std::string text = e->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text + " (line " + std::to_string(e->line) + ")";
}

struct CtxtFree {
    // Frees the context but not the document parsed with it, which finish has already taken over.
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

XmlDocPtr finish(xmlParserCtxt* ctxt, xmlDoc* doc, const std::string& origin) {
    // Ownership is taken before the check, so the document is freed when the throw happens.
    XmlDocPtr owned(doc);
    if (!owned || !ctxt->wellFormed) throw XmlReadError("Failed to read XML file " + origin + ": " + lastError(ctxt));
    return owned;
}

}  // namespace

XmlDocPtr LibXML2Utils::readDOMDocumentFromFile(const std::string& path) {
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw XmlReadError("Failed to read XML file " + path + ": out of memory");
    return finish(ctxt.get(), xmlCtxtReadFile(ctxt.get(), path.c_str(), nullptr, kParseOptions), path);
}

XmlDocPtr LibXML2Utils::readDOMDocumentFromMemory(const std::string& bytes, const std::string& origin) {
    // libxml2 takes the size as an int; this check keeps the cast below from overflowing.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw XmlReadError("Failed to read XML file " + origin + ": too large");
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw XmlReadError("Failed to read XML file " + origin + ": out of memory");
    return finish(ctxt.get(),
                  xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), origin.c_str(), nullptr,
                                    kParseOptions),
                  origin);
}

const xmlNode* LibXML2Utils::getFirstChildElementOfRoot(const xmlDoc* doc, const std::string& name) {
    // The cast is needed because xmlDocGetRootElement takes a non-const document; nothing is
    // modified here.
    const xmlNode* root = doc ? xmlDocGetRootElement(const_cast<xmlDoc*>(doc)) : nullptr;
    if (!root) return nullptr;
    // Whitespace between elements appears as text nodes, hence the type check.
    for (const xmlNode* child = root->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && child->name && name == reinterpret_cast<const char*>(child->name))
            return child;
    return nullptr;
}

std::string LibXML2Utils::getElemTextValue(const xmlNode* element) {
    std::string text;
    if (!element) return text;
    // For <a>x<b>y</b>z</a> the result is "xz": b is a child of another type and is not entered.
    for (const xmlNode* child = element->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            text += reinterpret_cast<const char*>(child->content);
    }
    return text;
}

std::string LibXML2Utils::getAttrTextValue(const xmlNode* element, const std::string& name) {
    // Only element nodes carry the attribute list read below, so other node types must be turned
    // away first.
    if (!element || element->type != XML_ELEMENT_NODE) return {};
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next) {
        if (!attr->name || name != reinterpret_cast<const char*>(attr->name)) continue;
        std::string value;
        for (const xmlNode* child = attr->children; child; child = child->next)
            if (child->type == XML_TEXT_NODE && child->content) value += reinterpret_cast<const char*>(child->content);
        // An attribute with an empty value also gives "", so callers cannot tell it from a missing
        // one.
        return value;
    }
    return {};
}

}  // namespace qv::xmlutils
