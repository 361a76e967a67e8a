/*
 * Checks the text that records, session details and file headers turn into, without touching any
 * file. Most tests build a Record with the helpers, format it with a fixed pid and session, and
 * compare either whole lines or the fields between tabs. The default time is the epoch, so the
 * whole line is predictable. The length tests rely on measuring a formatted line first and then
 * padding the detail to reach an exact size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JournalFiles.h"
#include "settings/synclog/Record.h"

namespace settings::synclog::test {
namespace {

using namespace std::chrono_literals;

Record recordAt(RecordTime time, fl::ustring subject = {}, std::string detail = {}) {
    Record r;
    r.time = time;
    r.function = SyncFunction::SetSyncedSettings;
    r.action = SyncAction::Compare;
    r.result = SyncResult::OutOfSync;
    r.subject = std::move(subject);
    r.detail = std::move(detail);
    return r;
}

Record recordWith(fl::ustring subject, std::string detail) {
    return recordAt(RecordTime{}, std::move(subject), std::move(detail));
}

std::vector<std::string> fields(const std::string& line) { return splitFields(line); }

std::string line(const Record& r, std::uint64_t limit = 1024) { return formatRecordLine(r, 4242, "0a1b2c3d", limit); }

TEST(RecordNames, EveryValueHasItsTextAndOthersAreUnknown) {
    EXPECT_STREQ(syncFunctionName(SyncFunction::Session), "session");
    EXPECT_STREQ(syncFunctionName(SyncFunction::ApplyCachedCloudValuesOnLoad), "applyCachedCloudValuesOnLoad");
    EXPECT_STREQ(syncFunctionName(SyncFunction::Logger), "logger");
    EXPECT_STREQ(syncActionName(SyncAction::None), "-");
    EXPECT_STREQ(syncActionName(SyncAction::RegisterSynchronizableNode), "RegisterSynchronizableNode");
    EXPECT_STREQ(syncResultName(SyncResult::Begin), "Begin");
    EXPECT_STREQ(syncResultName(SyncResult::NotLoadedNoNode), "NotLoadedNoNode");
    EXPECT_STREQ(syncResultName(SyncResult::Emitted), "Emitted");
    // The casts produce values without an enumerator, which must give a text and not a null
    // pointer or a read outside a table.
    EXPECT_STREQ(syncFunctionName(static_cast<SyncFunction>(8)), "UNKNOWN");
    EXPECT_STREQ(syncActionName(static_cast<SyncAction>(200)), "UNKNOWN");
    EXPECT_STREQ(syncResultName(static_cast<SyncResult>(17)), "UNKNOWN");
    EXPECT_STREQ(syncResultName(static_cast<SyncResult>(255)), "UNKNOWN");
}

TEST(RecordLine, UnknownValuesStillMakeALine) {
    Record r = recordWith(u"", "");
    r.function = static_cast<SyncFunction>(8);
    r.action = static_cast<SyncAction>(200);
    r.result = static_cast<SyncResult>(17);
    // Six fields and no tab at the end, as both subject and detail are empty.
    EXPECT_EQ(line(r), "1970-01-01T00:00:00.000Z\tpid=4242\tsess=0a1b2c3d\tUNKNOWN\tUNKNOWN\tUNKNOWN");
}

// An empty part takes its tab with it. A lone detail therefore stands in field 6, where a subject
// would be, so the position alone does not tell a reader which of the two it is.
TEST(RecordLine, EmptySubjectOrDetailLeavesNoEmptyField) {
    struct Case {
        fl::ustring subject;
        std::string detail;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {u"", "", {}},
        {u"editor.font", "", {"editor.font"}},
        {u"", "cloud=12", {"cloud=12"}},
        {u"editor.font", "cloud=12", {"editor.font", "cloud=12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        auto f = fields(line(recordWith(c.subject, c.detail)));
        ASSERT_EQ(f.size(), 6 + c.tail.size());
        EXPECT_EQ(f[0], "1970-01-01T00:00:00.000Z");
        EXPECT_EQ(f[1], "pid=4242");
        EXPECT_EQ(f[2], "sess=0a1b2c3d");
        EXPECT_EQ(f[3], "setSyncedSettings");
        EXPECT_EQ(f[4], "Compare");
        EXPECT_EQ(f[5], "OutOfSync");
        EXPECT_EQ(std::vector<std::string>(f.begin() + 6, f.end()), c.tail);
    }
}

TEST(RecordLine, TimeFieldIsUtcWithMillisecondsNeverRoundedUp) {
    struct Case {
        RecordTime time;
        const char* text;
    };
    // Times are rounded towards the past, also before the epoch. 1.9996 s gives 01.999. The
    // earliest time, -9223372036.8547... s, goes down to -9223372036.855, which is 145 ms after
    // the whole second below it; cutting towards zero would give 146.
    const Case cases[] = {
        {RecordTime{}, "1970-01-01T00:00:00.000Z"},
        {RecordTime{1999600000ns}, "1970-01-01T00:00:01.999Z"},
        {RecordTime{1798329601123456789ns}, "2026-12-27T00:00:01.123Z"},
        {RecordTime{-500000000ns}, "1969-12-31T23:59:59.500Z"},
        // the ends of the clock's range (the earliest once overflowed)
        {RecordTime::min(), "1677-09-21T00:12:43.145Z"},
        {RecordTime::max(), "2262-04-11T23:47:16.854Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fields(line(recordAt(c.time)))[0], c.text);
    }
}

TEST(RecordLine, LineBreakingBytesBecomeSpacesAndOtherBytesStay) {
    // Holds control bytes, a byte that is never valid in UTF-8 and a two-byte character: the
    // detail is passed through without being checked as text.
    const std::string odd = std::string("a\x01") + "\x7f" + "\xff\xc3\xa9";
    auto f = fields(line(recordWith(u"a\tb", "x\r\n" + odd + "\r\n")));
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6], "a b");
    // Each carriage return and line feed becomes its own space, so the pair gives two and the
    // length stays the same.
    EXPECT_EQ(f[7], "x  " + odd + "  ");
}

TEST(RecordLine, SubjectIsWrittenAsUtf8WithBadSurrogatesReplaced) {
    // D83D and DE00 form the pair for U+1F600, four bytes in UTF-8. D800 without a low half and
    // DC00 without a high half each become U+FFFD, the bytes EF BF BD, and the text after them
    // goes on.
    const fl::ustring subject = {u'K', 0xD83D, 0xDE00, u'-', 0xD800, u'-', 0xDC00, 0x00E9};
    auto f = fields(line(recordWith(subject, "")));
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[6], "K\xF0\x9F\x98\x80-\xEF\xBF\xBD-\xEF\xBF\xBD\xC3\xA9");
}

// The detail that makes a line of exactly n bytes of ASCII.
std::string detailForLength(std::size_t n) {
    // Measured with a detail of one character, because an empty one would also drop the tab before
    // it. The length n must be larger than base, as the subtraction is unsigned.
    const std::size_t base = line(recordWith(u"", "x")).size() - 1;
    return std::string(n - base, 'd');
}

TEST(RecordLine, LongLinesAreCutAtACharacterBoundaryBeforeTheMarker) {
    EXPECT_EQ(line(recordWith(u"", detailForLength(1024))).size(), 1024u);

    const std::string cut = line(recordWith(u"", detailForLength(1025)));
    ASSERT_EQ(cut.size(), 1024u);
    // The marker is 14 bytes long and counts towards the limit, so 1024 - 14 = 1010 bytes of the
    // line remain.
    EXPECT_EQ(cut.substr(1010), kTruncationMarker);
    EXPECT_EQ(cut.substr(0, 1010), line(recordWith(u"", detailForLength(1025))).substr(0, 1010));

    // A four-byte character at 1008..1011 straddles the cut at 1010.
    std::string detail = detailForLength(1008);
    detail += "\xF0\x9F\x98\x80";
    detail += std::string(40, 'z');
    const std::string boundary = line(recordWith(u"", detail));
    // The cut moves back from 1010 to 1008 to keep the character whole, and 1008 + 14 gives 1022,
    // two bytes short of the limit.
    ASSERT_EQ(boundary.size(), 1022u);
    EXPECT_EQ(boundary.substr(1008), kTruncationMarker);
    EXPECT_EQ(boundary.substr(0, 1008), line(recordWith(u"", detailForLength(1008))));
}

TEST(RecordLine, LimitsBelowTheMarkerNeverExceedTheLimit) {
    const Record r = recordWith(u"", "detail");
    for (std::uint64_t limit : {0u, 1u, 2u, 3u, 13u, 14u, 15u}) {
        SCOPED_TRACE(limit);
        const std::string cut = line(r, limit);
        EXPECT_LE(cut.size(), limit);
        const std::string marker = kTruncationMarker;
        // From 14 bytes up the line ends with the whole marker; below that, the result is only the
        // beginning of the marker.
        EXPECT_EQ(cut.substr(cut.size() >= 14 ? cut.size() - 14 : 0),
                  marker.substr(0, std::min<std::size_t>(cut.size(), 14)));
    }
    // The marker starts with a three-byte ellipsis, which is not split: a limit of 2 leaves
    // nothing and 3 fits it exactly.
    EXPECT_EQ(line(r, 2), "");
    EXPECT_EQ(line(r, 3), "\xE2\x80\xA6");
    EXPECT_EQ(line(r, 14), kTruncationMarker);
}

TEST(SessionText, NamesTheReleaseAndEveryLimit) {
    EXPECT_EQ(composeSessionText("R2026b", Limits{}),
              "release=R2026b maxFileBytes=131072 maxFiles=5 maxAgeDays=30 maxRecordBytes=1024 maxQueuedRecords=1000");
    // Filled in declaration order, which differs from the order in the text: the first value, 7,
    // is maxQueuedRecords and is printed last.
    Limits other{7, 8, 9, 10, 11};
    EXPECT_EQ(composeSessionText("", other),
              "release=unknown maxFileBytes=8 maxFiles=9 maxAgeDays=10 maxRecordBytes=11 maxQueuedRecords=7");
}

// The header brings its own line feed, unlike a record line. Three digits are a minimum width: 7
// becomes 007 and 1000 stays whole.
TEST(HeaderLine, CarriesTheSessionAndAThreeDigitIndex) {
    EXPECT_EQ(formatHeaderLine(42, "0a1b2c3d", "20261226-193549", "R2026b", 7),
              "# pid=42 sess=0a1b2c3d start=20261226-193549 release=R2026b seq=007\n");
    EXPECT_EQ(formatHeaderLine(42, "0a1b2c3d", "20261226-193549", "", 1000),
              "# pid=42 sess=0a1b2c3d start=20261226-193549 release=unknown seq=1000\n");
}

}  // namespace
}  // namespace settings::synclog::test
