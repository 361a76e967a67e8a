/*
 * Checks the text that a LogStream builds and the moment it passes that text to its context. A
 * stream collects what is appended and emits one line, either on Flush or when it is destroyed, so
 * the tests keep streams in an inner scope and look at the recorded lines after it. The first
 * tests cover how values are rendered, then come the location and tag in front of the message, and
 * the rest deal with a stream's lifetime: flushing, moving and the buffer that successive lines on
 * a thread share.
 */
#include "vy/soa/log/LogStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "LoggerBackend.h"

namespace vy::soa::log {
namespace {

// Takes the place of a back end and keeps each line with its level, in the order of arrival. It
// has no lock, so a test that logs from another thread has to join it before reading lines.
class RecordingContext : public IContextManager {
public:
    bool RegisterContext(const std::string&, const std::string&) override { return true; }
    void UnregisterContext() override {}
    void Log(LogLevel level, const std::string& text) override { lines.emplace_back(level, text); }
    std::vector<std::pair<LogLevel, std::string>> lines;
};

class LogStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingContext> ctx = std::make_shared<RecordingContext>();
    LogStream open(LogLevel level = LogLevel::Info) { return LogStream(ctx, level); }

    // The single line the stream emitted.
    template <class Fill>
    std::string emitted(Fill fill) {
        // Drops the lines recorded so far, so a test that still needs earlier ones has to check
        // them before calling this.
        ctx->lines.clear();
        {
            // The inner scope matters: the stream emits in its destructor, which must have run
            // before the lines are counted.
            auto s = open();
            fill(s);
        }
        EXPECT_EQ(ctx->lines.size(), 1u);
        // The count above is only an EXPECT and does not stop the function, so the empty case
        // needs a value of its own instead of an access past the end.
        return ctx->lines.empty() ? std::string("<nothing>") : ctx->lines[0].second;
    }
};

TEST_F(LogStreamTest, OperatorsRenderEachType) {
    // A null C string adds nothing and does not end the line: the "b" after it still arrives.
    const std::string nullText = emitted([](LogStream& s) { s << "a" << static_cast<const char*>(nullptr) << "b"; });
    EXPECT_EQ(nullText, "ab");
    EXPECT_EQ(emitted([](LogStream& s) { s << true << " " << false; }), "true false");
    // Character types of one byte are treated as numbers, so 65 prints as "65" and not as "A".
    EXPECT_EQ(emitted([](LogStream& s) { s << static_cast<unsigned char>(65) << ","; }), "65,");
    EXPECT_EQ(emitted([](LogStream& s) { s << static_cast<signed char>(-5); }), "-5");
    EXPECT_EQ(emitted([](LogStream& s) {
                  // The smallest int is written as -2147483647 - 1 because the literal 2147483648
                  // does not fit an int and would select the overload for long.
                  s << static_cast<unsigned short>(65535) << " " << static_cast<short>(-32768) << " "
                    << std::numeric_limits<unsigned int>::max() << " " << -2147483647 - 1 << " "
                    << std::numeric_limits<unsigned long>::max() << " " << std::numeric_limits<long>::min();
              }),
              "65535 -32768 4294967295 -2147483648 18446744073709551615 -9223372036854775808");
    // Floating-point values get six significant digits and no trailing zeros, so 3.14159265 is
    // shortened and 100.0 prints as "100".
    EXPECT_EQ(emitted([](LogStream& s) { s << 3.14159265 << " " << 1e10 << " " << 0.5f << " " << 100.0; }),
              "3.14159 1e+10 0.5 100");
    // The text is eight bytes long with a NUL in the middle, so the stream must go by the string's
    // length and not stop at the NUL.
    EXPECT_EQ(emitted([](LogStream& s) { s << std::string("with\0nul", 8); }), std::string("with\0nul", 8));
    EXPECT_EQ(emitted([](LogStream& s) { s << static_cast<const void*>(nullptr); }), "0x0000000000000000");
    // Pointers print as sixteen upper-case hex digits filled with zeros, and null has the same
    // form.
    EXPECT_EQ(emitted([](LogStream& s) { s << reinterpret_cast<const void*>(std::uintptr_t{0xabc}); }),
              "0x0000000000000ABC");
    EXPECT_EQ(emitted([](LogStream& s) {
                  // 0 to 6 are the named levels. 7 and 9 have no name and add nothing, which
                  // leaves the two bars at the end.
                  for (int v = 0; v <= 7; ++v) s << static_cast<LogLevel>(v) << "|";
                  s << static_cast<LogLevel>(9);
              }),
              "OFF|FATAL|ERROR|WARN|INFO|DEBUG|VERBOSE||");
}

TEST_F(LogStreamTest, ThreadIdsRenderAsTheStandardStreamDoes) {
    std::ostringstream expected;
    // The text of a thread id is up to the standard library, so the expected value is taken from
    // an ordinary stream on the same thread.
    expected << std::this_thread::get_id();
    EXPECT_EQ(emitted([](LogStream& s) { s << std::this_thread::get_id(); }), expected.str());
    EXPECT_EQ(emitted([](LogStream& s) { s << "x" << std::thread::id(); }), "xthread::id of a non-executing thread");
}

// Digits in groups of three and a comma for the decimal point.
struct GroupingPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // A single character with the value 3. The last group size repeats, so with this facet an
    // ordinary stream would print 1234567 as "1.234.567".
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(LogStreamTest, NumbersIgnoreTheGlobalLocale) {
    std::ostringstream plainId;
    // Has to be rendered before the global locale changes, because a stream takes the global
    // locale when it is constructed.
    plainId << std::this_thread::get_id();
    // The locale takes ownership of the facet created with new. The previous global locale is
    // returned and kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    const std::string text = emitted([](LogStream& s) {
        s << std::this_thread::get_id() << " " << 1234567.5 << " ";
        s.AppendWithFormat(1234.5, Format{kFixed, 1});
    });
    // Restored before the check, so neither the comparison nor the tests that follow run under the
    // altered locale.
    std::locale::global(previous);
    // 1234567.5 is cut to six significant digits and so gets an exponent. With the facet in effect
    // the last number would read "1.234,5".
    EXPECT_EQ(text, plainId.str() + " 1.23457e+06 1234.5");
}

struct IntCase {
    const char* name;
    bool isSigned;
    long value;  // reinterpreted as unsigned long when !isSigned
    std::uint16_t type;
    // For integers this is the least number of digits, not counting the prefix: 255 in hex with 4
    // gives "0x00FF". A width that is too small does not cut, so 5 in binary with 2 is still
    // "0b101".
    std::uint16_t precision;
    const char* expected;
};

class IntegerFormats : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerFormats, RenderPerBaseAndWidth) {
    const auto& c = GetParam();
    auto ctx = std::make_shared<RecordingContext>();
    {
        LogStream s(ctx, LogLevel::Info);
        // Picks the overload for long or for unsigned long. The two follow different rules, so the
        // same format can give different text.
        if (c.isSigned) {
            s.AppendWithFormat(c.value, Format{c.type, c.precision});
        } else {
            s.AppendWithFormat(static_cast<unsigned long>(c.value), Format{c.type, c.precision});
        }
    }
    ASSERT_EQ(ctx->lines.size(), 1u);
    EXPECT_EQ(ctx->lines[0].second, c.expected);
}

const std::string kAllOnes64 = std::string(64, '1');

// In the signed rows only decimal values that are not negative are filled with zeros: 7 with width
// 4 gives "0007", but -7 stays "-7". A negative value in another base prints the bits of its
// 64-bit two's complement, so -1 in hex is sixteen F. With the kFixed type, -1 prints as the
// unsigned number 18446744073709551615. A positive signed value in binary falls back to decimal.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerFormats,
    ::testing::Values(
        IntCase{"UnsignedHexWidth", false, 255, kHex, 4, "0x00FF"},
        IntCase{"UnsignedHexNoWidth", false, 48879, kHex, 0, "0xBEEF"},
        IntCase{"UnsignedBinWidth", false, 5, kBin, 8, "0b00000101"},
        IntCase{"UnsignedBinZero", false, 0, kBin, 0, "0b0"},
        IntCase{"UnsignedBinShortWidth", false, 5, kBin, 2, "0b101"},
        IntCase{"UnsignedOctWidth", false, 8, kOct, 3, "0010"}, IntCase{"UnsignedOctZero", false, 0, kOct, 0, "00"},
        IntCase{"UnsignedDecWidth", false, 42, kDec, 5, "00042"},
        IntCase{"UnsignedDecNoWidth", false, 42, kDec, 0, "42"},
        IntCase{"UnsignedFloatTypeIsDecimal", false, 42, kFixed, 5, "42"},
        IntCase{"UnsignedUnknownType", false, 42, 99, 5, "42"}, IntCase{"SignedBinIsDecimal", true, 5, kBin, 8, "5"},
        IntCase{"SignedNegativeBin", true, -5, kBin, 0,
                "0b1111111111111111111111111111111111111111111111111111111111111011"},
        IntCase{"SignedNegativeHex", true, -1, kHex, 0, "0xFFFFFFFFFFFFFFFF"},
        IntCase{"SignedNegativeOtherType", true, -1, kFixed, 0, "18446744073709551615"},
        IntCase{"SignedHexNoZeroFill", true, 255, kHex, 4, "0xFF"},
        IntCase{"SignedOctNoZeroFill", true, 8, kOct, 4, "010"}, IntCase{"SignedDecWidth", true, 7, kDec, 4, "0007"},
        IntCase{"SignedNegativeDecNoFill", true, -7, kDec, 4, "-7"},
        IntCase{"SignedNegativeDefault", true, -7, 0, 4, "-7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogStreamTest, NarrowIntegersAreWidenedFirst) {
    const std::string text = emitted([](LogStream& s) {
        s.AppendWithFormat(static_cast<unsigned char>(0xAB), Format{kHex, 0});
        s << " ";
        // The sign is extended to 64 bits before formatting, so this prints sixteen F and not
        // "0xFF".
        s.AppendWithFormat(static_cast<signed char>(-1), Format{kHex, 0});
        s << " ";
        // The width of 3 has no effect, as negative decimals are not filled.
        s.AppendWithFormat(static_cast<short>(-2), Format{kDec, 3});
        s << " ";
        s.AppendWithFormat(7u, Format{kBin, 4});
        s << " ";
        s.AppendWithFormat(static_cast<unsigned short>(9), Format{kOct, 0});
        s << " ";
        s.AppendWithFormat(-3, Format{kHex, 0});
    });
    EXPECT_EQ(text, "0xAB 0xFFFFFFFFFFFFFFFF -2 0b0111 011 0xFFFFFFFFFFFFFFFD");
}

TEST_F(LogStreamTest, FloatingPointFormats) {
    struct Case {
        double value;
        std::uint16_t type;
        std::uint16_t precision;
        const char* expected;
    };
    // The meaning of precision depends on the type: digits after the point for kFixed and
    // kScientific, significant digits for kGeneral, and no effect for kHexFloat. 1234.5 lies
    // exactly between 1.234e+03 and 1.235e+03 and is rounded to the even digit. Type 0 and the
    // integer type kHex fall back to the default of six significant digits.
    const Case cases[] = {
        {3.14159, kFixed, 2, "3.14"},          {3.14159, kFixed, 0, "3"},
        {1234.5, kScientific, 3, "1.234e+03"}, {1234.5678, kGeneral, 3, "1.23e+03"},
        {0.000123456, kGeneral, 2, "0.00012"}, {1.0, kHexFloat, 9, "0x1p+0"},
        {3.14159265, 0, 2, "3.14159"},         {3.14159265, kHex, 2, "3.14159"},
    };
    for (const auto& c : cases) {
        const std::string text = emitted([&](LogStream& s) {
            s.AppendWithFormat(c.value, Format{c.type, c.precision});
        });
        EXPECT_EQ(text, c.expected) << c.value << " type " << c.type;
    }
    EXPECT_EQ(emitted([](LogStream& s) { s.AppendWithFormat(0.25f, Format{kFixed, 3}); }), "0.250");
}

TEST_F(LogStreamTest, LocationAndTagComeBeforeTheMessage) {
    struct Case {
        std::string file;
        int line;
        std::string tag;
        const char* expected;
    };
    // The location needs both a file name and a line above zero, otherwise all of it is left out.
    // An empty tag gives no brackets. Neither omission affects the other part.
    const Case cases[] = {
        {"main", 42, "net", "[main:42] [net] sent"},
        {"a", 1, "", "[a:1] sent"},
        {"a", 0, "", "sent"},
        {"a", -3, "t", "[t] sent"},
        {"", 5, "", "sent"},
        {"", 0, "tag", "[tag] sent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emitted([&](LogStream& s) { s.WithLocation(c.file, c.line).WithTag(c.tag) << "sent"; }), c.expected);
    }
    // A second call replaces the earlier tag or location and does not add to it.
    EXPECT_EQ(emitted([](LogStream& s) { s.WithTag("first").WithTag("second") << "m"; }), "[second] m");
    EXPECT_EQ(emitted([](LogStream& s) { s.WithLocation("x", 9).WithLocation("y", 3) << "m"; }), "[y:3] m");
}

TEST_F(LogStreamTest, EmitsOnceAtItsLevel) {
    {
        auto s = open(LogLevel::Warn);
        s << "once";
        // The first Flush emits the line and ends the stream. The text after it, the second Flush
        // and the destructor add nothing.
        s.Flush();
        s << " more";
        s.Flush();
    }
    ASSERT_EQ(ctx->lines.size(), 1u);
    EXPECT_EQ(ctx->lines[0].first, LogLevel::Warn);
    EXPECT_EQ(ctx->lines[0].second, "once");
}

TEST_F(LogStreamTest, EmptyMessageIsNotEmittedAndEndsTheStream) {
    {
        auto s = open();
        // A location and a tag alone do not make a message.
        s.WithLocation("f", 1).WithTag("t");
        // Flushing ends the stream even though nothing was emitted, so the text that follows is
        // lost.
        s.Flush();
        s << "too late";
    }
    EXPECT_TRUE(ctx->lines.empty());
}

TEST_F(LogStreamTest, MovedStreamEmitsOnceFromTheDestination) {
    {
        auto a = open(LogLevel::Error);
        a.WithTag("t") << "moved";
        LogStream b(std::move(a));
        a << "into the source";  // accepted, never emitted
        a.Flush();
        // The line belongs to b now, so flushing the source must not emit it early.
        EXPECT_TRUE(ctx->lines.empty());
        b << " on";
    }
    ASSERT_EQ(ctx->lines.size(), 1u);
    EXPECT_EQ(ctx->lines[0].first, LogLevel::Error);
    // The tag, the level and the text so far all move along, and b can go on appending.
    EXPECT_EQ(ctx->lines[0].second, "[t] moved on");
}

TEST_F(LogStreamTest, DisabledStreamEmitsNothing) {
    // Without a context there is nobody to receive the line, yet each operation must still work.
    LogStream s(nullptr, LogLevel::Info);
    s << "text" << 1 << 2.0 << static_cast<const void*>(nullptr);
    s.AppendWithFormat(255u, Format{kHex, 4});  // formatted, still never emitted
    s.Flush();
    // There is nothing to compare. The test passes if all calls, and the destructor after this
    // line, get by without a context.
    SUCCEED();
}

// A thread hands the buffer of one line to the next; each line must still
// carry exactly its own text, however the lengths before it ran.
TEST_F(LogStreamTest, SuccessiveLinesOnOneThreadCarryOnlyTheirOwnText) {
    // Short lines follow long ones, as with 5000 and then 20, so text left in a reused buffer
    // would show. The 0 checks that an empty line in between does no harm.
    const std::vector<std::size_t> lengths{3, 100, 5000, 20, 4096, 4097, 1, 300, 9000, 16, 0, 60};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + " of " + std::to_string(lengths[i]) + " bytes");
        // Each line uses its own letter, from 'a' to 'l', so leftover text can be traced to the
        // line it came from.
        const std::string text(lengths[i], static_cast<char>('a' + i));
        ctx->lines.clear();
        {
            auto s = open();
            s.WithTag(std::to_string(i)) << text;
        }
        // The tag is set here as well, but without text nothing is emitted.
        if (text.empty()) {
            EXPECT_TRUE(ctx->lines.empty());
            continue;
        }
        ASSERT_EQ(ctx->lines.size(), 1u);
        EXPECT_EQ(ctx->lines[0].second, "[" + std::to_string(i) + "] " + text);
    }
}

// Streams open at once on one thread: only one can hold the thread's buffer,
// the others build their own, and every buffer ends up kept or freed once.
TEST_F(LogStreamTest, StreamsOpenAtOnceOnOneThreadKeepTheirLinesApart) {
    struct Case {
        const char* name;
        std::size_t outer;
        std::size_t inner;
    };
    // Varies which stream has the longer text, since the buffers grow and are given back in a
    // different order each time. The streams are always opened and closed in the same nesting.
    const Case cases[] = {
        {"both short", 5, 7},
        {"long outer", 200, 7},
        {"long inner", 5, 300},
        {"inner longer than outer", 100, 2000},
        {"outer past the kept size", 6000, 50},
        {"inner past the kept size", 50, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->lines.clear();
        const std::string outerText(c.outer, 'o');
        const std::string innerText(c.inner, 'i');
        {
            auto outer = open(LogLevel::Warn);
            outer << outerText;
            {
                auto inner = open(LogLevel::Error);
                inner << innerText;
                // Locals are destroyed in reverse order, so third emits before inner. The outer
                // stream follows last, which gives the order Debug, Error, Warn checked below.
                auto third = open(LogLevel::Debug);
                third << "third";
            }
            // Appended after the inner streams are gone, to show that the outer text has survived
            // their use of the thread's buffer.
            outer << "!";
        }
        ASSERT_EQ(ctx->lines.size(), 3u);
        EXPECT_EQ(ctx->lines[0], std::make_pair(LogLevel::Debug, std::string("third")));
        EXPECT_EQ(ctx->lines[1], std::make_pair(LogLevel::Error, innerText));
        EXPECT_EQ(ctx->lines[2], std::make_pair(LogLevel::Warn, outerText + "!"));
        // The buffer the thread kept still serves a later line.
        EXPECT_EQ(emitted([](LogStream& s) { s << "after"; }), "after");
    }
}

TEST_F(LogStreamTest, MovedStreamsHandTheirLineOnOnce) {
    const std::string longText(500, 'm');
    for (const std::string& text : {std::string("short"), longText}) {
        SCOPED_TRACE(text.size());
        ctx->lines.clear();
        {
            auto a = open();
            a << text;
            // After both moves only c holds the line, while a and b still have to be destroyed
            // without harm.
            LogStream b(std::move(a));
            LogStream c(std::move(b));
            c << "+";
        }
        // A new stream after the moves must start empty and carry nothing of the moved text.
        EXPECT_EQ(emitted([](LogStream& s) { s << "next"; }), "next");
        ASSERT_EQ(ctx->lines.size(), 1u);
        EXPECT_EQ(ctx->lines[0].second, "next");
    }
}

// Objects of a thread that are destroyed after its line buffer may still log.
TEST_F(LogStreamTest, ThreadLocalDestructorsLogAfterTheThreadsBufferIsGone) {
    struct LogsAtThreadExit {
        RecordingContext* target = nullptr;
        ~LogsAtThreadExit() {
            // The target is set after construction, so an object that never got one stays silent.
            if (target == nullptr) return;
            // Shares ownership with an empty pointer, so it points to the context without owning
            // it and does not delete it. The context therefore has to outlive the thread.
            std::shared_ptr<IContextManager> borrowed(std::shared_ptr<void>(), target);
            // The temporary stream is destroyed at the end of this statement, which emits the line
            // at once. Its text is long, so the stream needs room after the thread's buffer is
            // gone.
            LogStream(borrowed, LogLevel::Info) << std::string(300, 'x') << " at exit";
        }
    };
    auto recorder = std::make_shared<RecordingContext>();
    std::thread([&] {
        // Made before the first line, so destroyed after the buffer's owner.
        thread_local LogsAtThreadExit late;
        // A thread_local object is constructed on first use and destroyed in reverse order of
        // construction, so this has to stay above the line that follows.
        late.target = recorder.get();
        LogStream(recorder, LogLevel::Info) << std::string(200, 'y');
    }).join();
    // join returns only after the thread's thread_local objects are destroyed, so both lines are
    // there and can be read without a lock.
    ASSERT_EQ(recorder->lines.size(), 2u);
    EXPECT_EQ(recorder->lines[0].second, std::string(200, 'y'));
    EXPECT_EQ(recorder->lines[1].second, std::string(300, 'x') + " at exit");
}

}  // namespace
}  // namespace vy::soa::log
