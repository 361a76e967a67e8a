// Arbitrary bytes as an XML file, read as the add-on record reads help
// files: the document, the direct children of its root, their text and the
// "target" attribute. Read or refused with XmlReadError, never a crash.
#include <cstddef>
#include <cstdint>

#include "qv/xmlutils/LibXML2Utils.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qv::xmlutils::LibXML2Utils;
    try {
        auto doc = LibXML2Utils::readDOMDocumentFromFile(vy::testing::writeFuzzInput("info.xml", data, size));
        xmlNodePtr root = xmlDocGetRootElement(doc.get());
        if (!root) return 0;
        for (xmlNodePtr child = root->children; child; child = child->next) {
            (void)LibXML2Utils::getElemTextValue(child);
            (void)LibXML2Utils::getAttrTextValue(child, "target");
        }
    } catch (const qv::xmlutils::XmlReadError&) {
    }
    return 0;
}
