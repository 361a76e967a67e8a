/*
 * Checks a scope object that logs one record when a function is entered and one when it is left,
 * and that keeps a nesting depth for each thread. A sink captures the records, which are compared
 * by level, text and indent; level 32 marks the entry and 64 the exit. The depth outlives a test,
 * so the fixture sets it to zero before each one.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "foundation/log/function_trace_scope.h"

namespace foundation::log {
namespace {

struct Seen {
    std::uint32_t level;
    std::string text;
    std::int64_t indent;
    bool operator==(const Seen& o) const { return level == o.level && text == o.text && indent == o.indent; }
};

class TraceScope : public ::testing::Test {
protected:
    void SetUp() override { detail::get_indent_level() = 0; }
    // One test switches logging off for the whole process; this turns it on again even if that
    // test fails.
    void TearDown() override { core::set_logging_enabled(true); }

    std::vector<Seen> seen() const {
        std::vector<Seen> out;
        for (const auto& r : sink.records())
            if (r.channel == channel.name()) out.push_back({r.level, r.text, r.indent});
        return out;
    }

    CaptureSink sink;
    // The mask holds 0x20, the entry level, but not 64, the exit level. Exit records still appear,
    // because the decision made at entry covers both.
    diagnostic_logger channel{"test::trace", 0x20 | 0x10};
};

TEST_F(TraceScope, NestedCallsShareTheirIndentAndRestoreTheDepth) {
    {
        function_trace_scope a(channel, "void a()", "Trace", 1, "");
        {
            function_trace_scope b(channel, "void b()", "Trace", 2, "with note");
            function_trace_scope c(channel, "void c()", "Trace", 3, "");
        }
    }
    // Scopes end in reverse order, and each exit record has the indent of its own entry: b is at 1
    // both times.
    EXPECT_EQ(seen(), (std::vector<Seen>{{32, "void a()", 0},
                                         {32, "void b() with note", 1},
                                         {32, "void c()", 2},
                                         {64, "void c()", 2},
                                         {64, "void b()", 1},
                                         {64, "void a()", 0}}));
    EXPECT_EQ(detail::get_indent_level(), 0);
}

TEST_F(TraceScope, ThrowIsMarkedOnlyWhenTheCountRose) {
    try {
        function_trace_scope s(channel, "void thrower()", "Trace", 1, "");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
        // Entered while an exception is handled, left normally.
        function_trace_scope s(channel, "void inCatch()", "Trace", 2, "");
    }
    struct Unwinder {
        diagnostic_logger& ch;
        // This scope begins and ends while an exception is already in flight. The count of
        // uncaught exceptions is 1 at both ends, so no [throw] mark is added. In thrower() it goes
        // from 0 to 1.
        ~Unwinder() { function_trace_scope s(ch, "void duringUnwind()", "Trace", 3, ""); }
    };
    try {
        Unwinder u{channel};
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(seen(), (std::vector<Seen>{{32, "void thrower()", 0},
                                         {64, "void thrower() [throw]", 0},
                                         {32, "void inCatch()", 0},
                                         {64, "void inCatch()", 0},
                                         {32, "void duringUnwind()", 0},
                                         {64, "void duringUnwind()", 0}}));
}

TEST_F(TraceScope, TheMaskIsSampledAtEntry) {
    {
        channel.setLevelMask(0);
        function_trace_scope s(channel, "void off()", "Trace", 1, "");
        // Opening the mask now comes too late: the scope was silent at entry, so it neither raised
        // the depth nor logs its exit.
        channel.setLevelMask(0x20);
        EXPECT_EQ(detail::get_indent_level(), 0);
    }
    {
        function_trace_scope s(channel, "void on()", "Trace", 2, "");
        channel.setLevelMask(0);
    }
    EXPECT_EQ(seen(), (std::vector<Seen>{{32, "void on()", 0}, {64, "void on()", 0}}));
    EXPECT_EQ(detail::get_indent_level(), 0);
}

TEST_F(TraceScope, CoreSwitchStopsRecordsButNotTheDepth) {
    {
        function_trace_scope s(channel, "void f()", "Trace", 1, "");
        core::set_logging_enabled(false);
        // The depth went up at entry and has to come down again although the exit record is
        // suppressed; otherwise later records would be indented too far.
        EXPECT_EQ(detail::get_indent_level(), 1);
    }
    EXPECT_EQ(seen(), (std::vector<Seen>{{32, "void f()", 0}}));
    EXPECT_EQ(detail::get_indent_level(), 0);
}

TEST_F(TraceScope, DepthNeverGoesBelowZeroAndIsPerThread) {
    // Allocated on the heap so that the test can end the scope at a chosen moment, after the depth
    // has been reset under it.
    auto* early = new function_trace_scope(channel, "void early()", "Trace", 1, "");
    detail::get_indent_level() = 0;  // out of step, as a scope ended elsewhere would leave it
    delete early;
    EXPECT_EQ(detail::get_indent_level(), 0);

    function_trace_scope outer(channel, "void outer()", "Trace", 2, "");
    std::int64_t other = -1;
    std::thread t([&] {
        function_trace_scope s(channel, "void onThread()", "Trace", 3, "");
        other = detail::get_indent_level();
    });
    t.join();
    // The outer scope has this thread at depth 1. The new thread starts from 0 and so reads 1; a
    // shared counter would have given 2.
    EXPECT_EQ(other, 1);
    EXPECT_EQ(detail::get_indent_level(), 1);
}

TEST_F(TraceScope, MacroNamesTheEnclosingFunction) {
    struct Local {
        static void run(diagnostic_logger& ch) { FOUNDATION_FUNCTION_TRACE_SCOPE(ch); }
    };
    Local::run(channel);
    auto s = seen();
    ASSERT_EQ(s.size(), 2u);
    // Looks only for the name, since the rest of the signature's spelling is up to the macro.
    EXPECT_NE(s[0].text.find("run("), std::string::npos) << s[0].text;
}

}  // namespace
}  // namespace foundation::log
