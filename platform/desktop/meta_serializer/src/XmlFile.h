#pragma once
// The libxml2 work shared by the serializers: a safe read of one file, the
// walk over its elements, and an all-or-nothing write.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "fl/filesystem/path.h"
#include "qv/xmlutils/LibXML2Utils.h"

namespace qv::metadata::xml {

using Doc = qv::xmlutils::XmlDocPtr;

// The file's display name for messages.
std::string display(const fl::filesystem::upath& file);

// A file read without network, DTD loading or entity substitution, whose
// root element is rootName. Throws MetadataSerializerException.
class Reader {
public:
    Reader(const fl::filesystem::upath& file, const char* rootName);
    xmlNode* root() const { return xmlDocGetRootElement(doc_.get()); }
    // The element children of node; any other element name than those
    // allowed throws.
    std::vector<xmlNode*> children(xmlNode* node, const std::vector<std::string>& allowed) const;
    // The text of an element that holds only text.
    fl::ustring text(xmlNode* element) const;
    // An attribute's value; a missing one throws when required, else is empty.
    fl::ustring attribute(xmlNode* element, const char* name, bool required) const;
    [[noreturn]] void fail(const std::string& what) const;

private:
    fl::ustring utf16(const std::string& text) const;
    std::string file_;
    Doc doc_;
};

class Writer {
public:
    Writer(const fl::filesystem::upath& file, const char* rootName);
    xmlNode* root() const { return root_; }
    xmlNode* addText(xmlNode* parent, const char* name, const fl::ustring& text);
    xmlNode* addEmpty(xmlNode* parent, const char* name);
    void setAttribute(xmlNode* element, const char* name, const fl::ustring& value);
    // Writes beside the file and renames over it. Throws MetadataSerializerException.
    void save() const;

private:
    [[noreturn]] void fail(const std::string& why) const;
    std::string utf8(const fl::ustring& text) const;
    fl::filesystem::upath file_;
    Doc doc_;
    xmlNode* root_;
};

// A path as stored for rootFolder, and back.
fl::ustring relativeTo(const fl::filesystem::upath& path, const fl::filesystem::upath& rootFolder);
fl::filesystem::upath resolvedBelow(const fl::ustring& text, const fl::filesystem::upath& rootFolder);

}  // namespace qv::metadata::xml
