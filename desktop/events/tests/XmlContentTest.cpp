/*
 * Saves sample objects in several archive kinds and checks the stored form itself, not just that
 * it loads again. For the XML kinds libxml2 parses the bytes into a tree, and small helpers step
 * from the root to the saved object and its fields to compare names, order and text. The nodes
 * they return belong to the parsed document, so the Doc must outlive them. For text and binary
 * kinds the raw bytes are searched instead.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "Archives.h"
#include "Samples.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace trelvo::lang::test {
namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The file name serves for messages and is not opened, and XML_PARSE_NONET forbids network access.
// Malformed input gives a null Doc.
Doc parse(const std::string& xml) {
    return Doc(xmlReadMemory(xml.data(), int(xml.size()), "archive.xml", nullptr, XML_PARSE_NONET), &xmlFreeDoc);
}

// Skips the text nodes that line breaks and indentation produce. A null parent gives an empty
// list, so a chain of lookups through a missing element ends empty and does not crash.
std::vector<xmlNode*> elements(xmlNode* parent) {
    std::vector<xmlNode*> out;
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) out.push_back(n);
    return out;
}

std::vector<std::string> names(xmlNode* parent) {
    std::vector<std::string> out;
    for (xmlNode* n : elements(parent)) out.emplace_back(reinterpret_cast<const char*>(n->name));
    return out;
}

// Looks at direct children and returns the first match, or null if there is none.
xmlNode* child(xmlNode* parent, const std::string& name) {
    for (xmlNode* n : elements(parent))
        if (name == reinterpret_cast<const char*>(n->name)) return n;
    return nullptr;
}

// libxml2 joins the text below the node with entities already resolved and hands over a buffer
// that the caller must free. A null node gives "", the same as an empty element.
std::string content(xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

// The saved object: the one element under the archive's root.
xmlNode* object(const Doc& doc) {
    xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "boost_serialization");
    return child(root, "object");
}

// The 16-bit units a typed archive lists for a string field.
std::vector<std::string> units(xmlNode* field) {
    std::vector<std::string> out;
    // Other children, such as count, are passed over, so positions in the result are unit indexes.
    for (xmlNode* n : elements(field))
        if (std::string(reinterpret_cast<const char*>(n->name)) == "item") out.push_back(content(n));
    return out;
}

TEST(XmlContent, AStackFrameHoldsFileNameAndLineInOrder) {
    const StackFrame frame(kOutsideBmp, u"f", 9);
    for (Kind k : {Kind::Xml, Kind::PolymorphicXml}) {
        SCOPED_TRACE(name(k));
        Doc doc = parse(save(k, frame));
        ASSERT_TRUE(doc);
        // Comparing whole lists catches a missing, an extra or a swapped field.
        EXPECT_EQ(names(object(doc)), (std::vector<std::string>{"file", "name", "line"}));
        EXPECT_EQ(content(child(object(doc), "line")), "9");
    }
}

TEST(XmlContent, TypedArchivesListUnitsAndPolymorphicOnesHoldUtf8) {
    const StackFrame frame(kOutsideBmp, u"", 0);
    const std::string typed = save(Kind::Xml, frame);
    const std::string polymorphic = save(Kind::PolymorphicXml, frame);
    EXPECT_NE(typed, polymorphic);

    Doc t = parse(typed);
    xmlNode* file = child(object(t), "file");
    EXPECT_EQ(names(file).front(), "count");
    EXPECT_EQ(content(child(file, "count")), std::to_string(kOutsideBmp.size()));
    std::vector<std::string> expected;
    // Units are listed as decimal numbers; U+1F600 gives the pair 55357 and 56832.
    for (char16_t u : kOutsideBmp) expected.push_back(std::to_string(unsigned(u)));
    EXPECT_EQ(units(file), expected);  // the surrogate pair stays two units
    EXPECT_EQ(units(child(object(t), "name")), std::vector<std::string>{});

    Doc p = parse(polymorphic);
    EXPECT_TRUE(names(child(object(p), "file")).empty());
    // Here the same character is a single four-byte UTF-8 sequence, and the parser has already
    // turned the escaped special characters back into <&>.
    EXPECT_EQ(content(child(object(p), "file")), "x\xF0\x9F\x98\x80<&>\xC3\xA9");
    EXPECT_EQ(content(child(object(p), "name")), "");
}

TEST(XmlContent, AWarningHoldsItsSevenFieldsInArchiveOrder) {
    for (Kind k : {Kind::Xml, Kind::PolymorphicXml}) {
        SCOPED_TRACE(name(k));
        Doc doc = parse(save(k, sampleWarning()));
        EXPECT_EQ(names(object(doc)), (std::vector<std::string>{"identifier", "format", "arguments", "message", "stack",
                                                                "wasDisabled", "datenum"}));
        EXPECT_EQ(content(child(object(doc), "identifier")), "TRELVO:demo:Sample");
        // The count matches the two frames of the sample warning.
        EXPECT_EQ(content(child(child(object(doc), "stack"), "count")), "2");
    }
}

TEST(XmlContent, AnEnabledWarningEventNestsTwoIssuedWarningEventElements) {
    diagnostic::Warning w = sampleWarning();
    // The sample warning is disabled, so the flag is cleared for the enabled event.
    w.setWasDisabled(false);
    const diagnostic::IssuedEnabledWarningEvent e(diagnostic::IssuedWarningEvent::IDType{}, w);
    for (Kind k : {Kind::Xml, Kind::PolymorphicXml}) {
        SCOPED_TRACE(name(k));
        Doc doc = parse(save(k, e));
        EXPECT_EQ(names(object(doc)), std::vector<std::string>{"IssuedWarningEvent"});
        xmlNode* outer = child(object(doc), "IssuedWarningEvent");
        EXPECT_EQ(names(outer),
                  (std::vector<std::string>{"IssuedWarningEvent", "IssuedWarningEvent_RequestIdAdapter", "Warning"}));
        // The inner element has the same name as the outer one; child searches one level down, so
        // this reaches the inner one.
        EXPECT_EQ(names(child(outer, "IssuedWarningEvent")), std::vector<std::string>{"sequence"});
        EXPECT_TRUE(load<diagnostic::IssuedEnabledWarningEvent>(k, save(k, e)) == e);
    }
}

TEST(XmlContent, TextAndBinaryArchivesCarryTheEntriesWithoutNames) {
    const diagnostic::IssuedWarningEvent e(diagnostic::IssuedWarningEvent::IDType{}, sampleWarning());
    for (Kind k : {Kind::Text, Kind::Binary, Kind::PolymorphicText, Kind::PolymorphicBinary}) {
        SCOPED_TRACE(name(k));
        const std::string bytes = save(k, e);
        // These words must not occur in the sample's own texts, or the search would find them
        // there.
        for (const char* n : {"IssuedWarningEvent_RequestIdAdapter", "Warning", "identifier", "datenum", "item"})
            EXPECT_EQ(bytes.find(n), std::string::npos) << n;
        // The identifier is a narrow string, so its characters stand next to each other in the
        // bytes.
        EXPECT_NE(bytes.find("TRELVO:demo:Sample"), std::string::npos);
        EXPECT_TRUE(load<diagnostic::IssuedWarningEvent>(k, bytes) == e);
    }
}

}  // namespace
}  // namespace trelvo::lang::test
