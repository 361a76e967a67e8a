/*
 * Writes small XML files into a temporary folder, parses them with LibXML2Utils and checks the
 * text, attribute and child lookups as well as the errors. The last test uses a marker file and a
 * local listener to show that documents cannot pull in other files or addresses. Nodes returned by
 * the lookups belong to the document, so each test keeps doc alive while it uses them.
 */
#include "qv/xmlutils/LibXML2Utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vy/testing/TcpListener.h"
#include "vy/testing/TempDir.h"

using qv::xmlutils::LibXML2Utils;
using qv::xmlutils::XmlReadError;
using testing::HasSubstr;

namespace {

class XmlFiles : public testing::Test {
protected:
    // Returns the full path, ready to be passed to the reader or compared with an error message.
    std::string write(const std::string& name, const std::string& content) {
        vy::testing::writeFile(dir_ / name, content);
        return dir_ / name;
    }
    vy::testing::TempDir dir_{"xml"};
};

TEST_F(XmlFiles, ElementTextJoinsTextAndCdataButNotDeeperElements) {
    auto doc = LibXML2Utils::readDOMDocumentFromFile(
        write("info.xml", "<info><help_location>/help/<b>x</b>pages<![CDATA[/<i>]]></help_location></info>"));
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    ASSERT_NE(root, nullptr);
    // The pieces are "/help/", "pages" and the CDATA "/<i>"; the "x" inside b is left out. The
    // sample has no whitespace between tags, so the root's first child is the element itself.
    EXPECT_EQ(LibXML2Utils::getElemTextValue(root->children), "/help/pages/<i>");
    EXPECT_EQ(LibXML2Utils::getElemTextValue(nullptr), "");
}

TEST_F(XmlFiles, AttributeValueOrEmpty) {
    auto doc = LibXML2Utils::readDOMDocumentFromFile(
        write("helptoc.xml", "<toc version=\"2\"><tocitem target=\"index &amp; more.html\"/></toc>"));
    xmlNodePtr item = xmlDocGetRootElement(doc.get())->children;
    // The parser has already decoded &amp; when the value is read.
    EXPECT_EQ(LibXML2Utils::getAttrTextValue(item, "target"), "index & more.html");
    EXPECT_EQ(LibXML2Utils::getAttrTextValue(item, "missing"), "");
    EXPECT_EQ(LibXML2Utils::getAttrTextValue(nullptr, "target"), "");
}

TEST_F(XmlFiles, FirstChildOfTheRootOnly) {
    auto doc = LibXML2Utils::readDOMDocumentFromFile(
        write("toc.xml", "<toc><x><tocitem target=\"deep\"/></x><tocitem target=\"a\"/><tocitem target=\"b\"/></toc>"));
    // The element with target "deep" comes first in the file but sits one level lower, so "a" is
    // found; "b" loses by order.
    EXPECT_EQ(LibXML2Utils::getAttrTextValue(LibXML2Utils::getFirstChildElementOfRoot(doc.get(), "tocitem"), "target"),
              "a");
    // The root is not its own child, so searching for its name finds nothing.
    EXPECT_EQ(LibXML2Utils::getFirstChildElementOfRoot(doc.get(), "toc"), nullptr);
    EXPECT_EQ(LibXML2Utils::getFirstChildElementOfRoot(nullptr, "tocitem"), nullptr);
}

TEST_F(XmlFiles, UnreadableOrMalformedFilesAreReadErrors) {
    // In turn: no content, a mismatched end tag, no root element, a second root and an entity that
    // was never declared.
    const std::pair<std::string, std::string> cases[] = {
        {"empty.xml", ""},
        {"open.xml", "<info><help_location>x</info>"},
        {"text.xml", "just text"},
        {"two-roots.xml", "<a/><b/>"},
        {"bad-entity.xml", "<a>&undeclared;</a>"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string path = write(name, content);
        // Checks the exception type and that the message names the file.
        EXPECT_THAT([&] { (void)LibXML2Utils::readDOMDocumentFromFile(path); },
                    testing::ThrowsMessage<XmlReadError>(HasSubstr("Failed to read XML file " + path)));
    }
    EXPECT_THROW((void)LibXML2Utils::readDOMDocumentFromFile(dir_ / "absent.xml"), XmlReadError);
}

TEST_F(XmlFiles, ExternalEntitiesAndDtdsAreNeitherLoadedNorExpanded) {
    // Its content is the marker that must not turn up in any parsed text.
    const std::string secret = write("secret.txt", "SECRET");
    vy::testing::TcpListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    // The first three name an external entity by file URL, plain path and HTTP address, the next
    // two do the same for a DTD by path and HTTP address, and the last uses a parameter entity
    // inside the DTD.
    const std::string docs[] = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret + "\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url + "\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + secret + "\"><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + url + "\"><a>text</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a>text</a>",
    };
    for (const auto& content : docs) {
        SCOPED_TRACE(content);
        try {
            auto doc = LibXML2Utils::readDOMDocumentFromFile(write("doc.xml", content));
            const std::string text = LibXML2Utils::getElemTextValue(xmlDocGetRootElement(doc.get()));
            EXPECT_THAT(text, testing::Not(HasSubstr("SECRET")));
        } catch (const XmlReadError&) {
            // Refusing the document is as good as not loading what it names.
        }
    }
    // Checked once after the loop, so it covers every document that names the listener's address.
    EXPECT_EQ(listener.connectionsAccepted(), 0u);
}

}  // namespace
