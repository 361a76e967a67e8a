/*
 * Tests the two stages of reading a bundle's manifest: turning JSON text into an AnyMap, and
 * finding that text in a zip archive that sits behind other bytes. The good inputs check value
 * types and both ways of storing a member. The bad ones damage the archive, its member names,
 * sizes or JSON one at a time, and all of them must end in std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "vy/testing/ZipBuilder.h"
#include "cppmicroservices/detail/BundleManifest.h"

namespace cppmicroservices {
namespace {

using detail::parseManifestJson;
using detail::readEmbeddedManifest;
using vy::testing::makeZip;
using vy::testing::manifestZip;

// The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
// escape. The filler stands in for library content ahead of an archive.
const std::string kElfLike = std::string("\x7f" "ELF", 4) + std::string(3000, '\x01');

TEST(ManifestJson, MapsEveryJsonKindToItsValue) {
    // Whole numbers become int when they fit: 7 does, while 5000000000 is beyond a 32-bit int and
    // becomes long. null becomes an empty Any, not a missing key.
    AnyMap m = parseManifestJson(
        R"({"o": {"i": 7, "big": 5000000000, "r": 0.25, "s": "t", "b": false, "n": null}, "a": [1, "x", [true]]})");
    const AnyMap& o = ref_any_cast<AnyMap>(m.at("o"));
    EXPECT_EQ(any_cast<int>(o.at("i")), 7);
    EXPECT_EQ(any_cast<long>(o.at("big")), 5000000000L);
    EXPECT_DOUBLE_EQ(any_cast<double>(o.at("r")), 0.25);
    EXPECT_EQ(any_cast<std::string>(o.at("s")), "t");
    EXPECT_FALSE(any_cast<bool>(o.at("b")));
    EXPECT_TRUE(o.at("n").Empty());
    const auto& a = ref_any_cast<std::vector<Any>>(m.at("a"));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(any_cast<int>(a[0]), 1);
    EXPECT_EQ(a[1].ToString(), "x");
    EXPECT_EQ(a[2].ToString(), "[true]");
    // Dotted keys index into nested arrays: element 2 of a is [true], and its element 0 is true.
    EXPECT_EQ(m.AtCompoundKey("a.2.0").ToString(), "true");
}

TEST(ManifestJson, RefusesTextThatIsNotAnObjectOrNestsTooDeep) {
    std::string deep(10000, '[');
    const std::string cases[] = {"", "{", "[1]", "\"text\"", "{\"a\": }", "{} x", "{\"a\":" + deep};
    for (const auto& text : cases) {
        // Shortens the trace, as the last case is over 10000 characters long.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THROW(parseManifestJson(text), std::invalid_argument);
    }
    std::string nested = "{\"a\":";
    // The outer object and kMaxManifestDepth - 2 arrays make kMaxManifestDepth - 1 levels, which
    // has to be accepted.
    for (int i = 0; i < detail::kMaxManifestDepth - 2; ++i) nested += "[";
    nested += std::string(detail::kMaxManifestDepth - 2, ']') + "}";
    EXPECT_NO_THROW(parseManifestJson(nested));
}

TEST(EmbeddedManifest, IsFoundBehindOtherBytesStoredOrDeflated) {
    const std::string json = R"({"bundle.symbolic_name": "b1", "k": [1, 2]})";
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate);
        auto archive = makeZip({{"README", "other member"}, {"b1/manifest.json", json, deflate}});
        // The archive is built on its own, so the offsets inside it count from its own start. The
        // reader has to allow for the bytes put in front, and must also cope with none, as the
        // bare archive below checks.
        auto manifest = readEmbeddedManifest(kElfLike + archive);
        EXPECT_EQ(manifest.symbolicName, "b1");
        EXPECT_EQ(manifest.headers.AtCompoundKey("k.1").ToString(), "2");
        EXPECT_EQ(readEmbeddedManifest(archive).symbolicName, "b1");
    }
}

std::string withByte(std::string bytes, std::size_t pos, char value) {
    // at() throws when the position lies outside the archive, so a wrong position can't write past
    // the end.
    bytes.at(pos) = value;
    return bytes;
}

TEST(EmbeddedManifest, RefusesBrokenArchivesAndManifests) {
    const std::string good = manifestZip("b1", R"({"bundle.symbolic_name": "b1"})");
    // One byte over the size limit, so any manifest containing it is too large once inflated.
    const std::string big(detail::kMaxManifestSize + 1, ' ');
    // A zip local header takes 30 bytes and the name "b1/manifest.json" 16, so without an extra
    // field the data starts at 46 and byte 50 lies within it. Byte 0 belongs to the header's
    // signature. The case with 64 declares a size far below what its data inflates to, so the
    // declared size can't be relied on.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no archive", kElfLike},
        {"empty", ""},
        {"truncated at the front", good.substr(10)},
        {"truncated at the end", good.substr(0, good.size() - 5)},
        {"corrupt data", withByte(good, 50, '\x7f')},
        {"corrupt local header", withByte(good, 0, 'X')},
        {"two manifests", makeZip({{"b1/manifest.json", "{}"}, {"b2/manifest.json", "{}"}})},
        {"no manifest member", makeZip({{"b1/other.json", "{}"}})},
        {"manifest too deep in folders", makeZip({{"a/b1/manifest.json", "{}"}})},
        {"inflates beyond the bound", manifestZip("b1", "{\"bundle.symbolic_name\": \"b1\", \"x\": \"" + big + "\"}")},
        {"inflates beyond its declared size",
         makeZip({{"b1/manifest.json", "{\"bundle.symbolic_name\": \"b1\", \"x\": \"" + big + "\"}", true, 64}})},
        {"not JSON", manifestZip("b1", "bundle.symbolic_name = b1")},
        {"nests too deep", manifestZip("b1", "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}")},
        {"name other than the folder", manifestZip("b1", R"({"bundle.symbolic_name": "b2"})")},
        {"no name", manifestZip("b1", R"({"bundle.vendor": "x"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is placed behind the filler bytes, so a refusal can't come merely from the
        // archive not starting the file; the previous test accepts that layout.
        EXPECT_THROW(readEmbeddedManifest(kElfLike + c.bytes), std::invalid_argument);
    }
}

}  // namespace
}  // namespace cppmicroservices
