/*
 * Checks the channel masks, their sharing by name and the text built from nested exceptions. A
 * capture sink in the mask tests collects the records in place of stderr. The mask table lasts for
 * the whole process, so the mask tests use different channel names.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/log/DiagnosticLogger.h"

namespace foundation::log::test {
namespace {

TEST(DiagnosticLogger, WritesOnlyLevelsWhoseBitIsSetAndComposesNothingOtherwise) {
    CaptureSink sink;
    diagnostic_logger channel("test::masks", 0x4 | 0x100);
    // Counts how often the message text is built; the macro must not evaluate it for the disabled
    // 0x10.
    int composed = 0;
    auto text = [&] {
        ++composed;
        return "x";
    };
    channel.log(4, "routine");
    channel.log(8, "refusal");
    FOUNDATION_DIAG_LOG(channel, 0x10, text());
    FOUNDATION_DIAG_LOG(channel, 0x100, "warning " << text());
    EXPECT_EQ(sink.texts("test::masks"), (std::vector<std::string>{"routine", "warning x"}));
    EXPECT_EQ(composed, 1);
}

TEST(DiagnosticLogger, AMaskSetByNameReachesChannelsMadeBeforeAndAfter) {
    CaptureSink sink;
    diagnostic_logger before("test::byname");
    EXPECT_EQ(before.levelMask(), defaultLevelMask);
    setLevelMask("test::byname", 0x8);
    diagnostic_logger after("test::byname");
    before.log(8, "a");
    after.log(8, "b");
    // 0x200 belongs to the default mask, but the mask set by name replaced that rather than adding
    // to it.
    after.log(0x200, "c");
    EXPECT_EQ(sink.texts("test::byname"), (std::vector<std::string>{"a", "b"}));
}

TEST(DiagnosticLogger, ExceptionChainListsNestedCausesOutermostFirst) {
    EXPECT_EQ(detail::current_exception_chain_as_string(), "");
    try {
        try {
            throw std::runtime_error("disk full");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("cannot save"));
        }
    } catch (...) {
        EXPECT_EQ(detail::current_exception_chain_as_string(), "cannot save: disk full");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(detail::current_exception_chain_as_string(), "unknown exception");
    }
}

}  // namespace
}  // namespace foundation::log::test
